/*
 * Picks the model folder for tavolu-segment by probing candidates for both model files: each
 * installed data folder's selfie_segmentation/, then the environment variable's folder.
 */
#include "segment/main/model_location.h"

#include <cstdlib>
#include <system_error>

#include "platform/install/installed_data.h"

namespace fs = std::filesystem;

namespace tavolu::segment {
namespace {

bool holdsModel(const fs::path& dir) {
  // The error_code overloads make a missing or unreadable path count as absent instead of
  // throwing.
  std::error_code ec;
  return fs::is_regular_file(dir / "selfie_segmentation.tflite", ec) &&
         fs::is_regular_file(dir / "selfie_segmentation_landscape.tflite", ec);
}

}  // namespace

std::string modelDirectoryAmong(const std::vector<fs::path>& installed, const char* variable) {
  // Null and empty both mean the variable is unset.
  const bool hasVariable = variable && *variable;
  std::vector<fs::path> candidates;
  for (const fs::path& data : installed) candidates.push_back(data / "selfie_segmentation");
  if (hasVariable) candidates.emplace_back(variable);
  for (const fs::path& dir : candidates)
    if (holdsModel(dir)) return dir.string();
  if (hasVariable) return variable;
  // Empty only when no data folder is installed and no variable is set.
  return candidates.empty() ? std::string() : candidates.front().string();
}

std::string modelDirectory() {
  return modelDirectoryAmong(install::installedDataFolders(),
                             std::getenv("TAVOLU_SEGMENT_MODEL_DIR"));
}

}  // namespace tavolu::segment
