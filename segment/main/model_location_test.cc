/*
 * Builds four data folders under the temporary directory: "complete" and "variable" hold both
 * model files, "half" holds one and "none" holds neither. It then checks which folder
 * modelDirectoryAmong picks for each list of installed folders and each variable value.
 */
#include "segment/main/model_location.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

namespace tavolu::segment {
namespace {

// Three data folders: one with the model, one with half of it, one without.
class DataFolders : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and remove_all clears what an interrupted run
    // left.
    root_ = fs::temp_directory_path() / ("tavolu-model-location-" + std::to_string(getpid()));
    fs::remove_all(root_);
    for (const char* name : {"complete", "half", "none", "variable"})
      fs::create_directories(root_ / name / "selfie_segmentation");
    touch(root_ / "complete/selfie_segmentation/selfie_segmentation.tflite");
    touch(root_ / "complete/selfie_segmentation/selfie_segmentation_landscape.tflite");
    touch(root_ / "half/selfie_segmentation/selfie_segmentation.tflite");
    touch(root_ / "variable/selfie_segmentation/selfie_segmentation.tflite");
    touch(root_ / "variable/selfie_segmentation/selfie_segmentation_landscape.tflite");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path data(const char* name) const { return root_ / name; }
  // The selfie_segmentation/ folder itself, in the form modelDirectoryAmong returns.
  std::string models(const char* name) const { return (root_ / name / "selfie_segmentation"); }

 private:
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  fs::path root_;
};

TEST_F(DataFolders, TheFirstFolderHoldingBothFilesWinsAndTheVariableComesLast) {
  const std::string variable = models("variable");
  // Traced: with ["half", "complete"] and the variable set, "half" lacks the landscape file, so
  // "complete" wins before the variable is tried; with ["none", "half"] no installed folder
  // qualifies and the variable's complete folder is taken; an empty variable counts as unset.
  struct Case {
    std::vector<fs::path> installed;
    const char* variable;
    std::string expected;
  } cases[] = {
      {{data("complete"), data("none")}, nullptr, models("complete")},
      {{data("none"), data("complete")}, nullptr, models("complete")},
      {{data("half"), data("complete")}, variable.c_str(), models("complete")},
      {{data("none"), data("half")}, variable.c_str(), variable},
      // Nothing holds the model: the failure names the variable's folder, else the first one.
      {{data("none"), data("half")}, nullptr, models("none")},
      {{data("none")}, "", models("none")},
      {{data("none")}, "/no/such/folder", "/no/such/folder"},
      {{}, "/no/such/folder", "/no/such/folder"},
  };
  for (const Case& c : cases) {
    // Several cases share inputs, so each failure is labelled with the path it expected.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(modelDirectoryAmong(c.installed, c.variable), c.expected);
  }
}

}  // namespace
}  // namespace tavolu::segment
