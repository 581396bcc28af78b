/*
 * Tests findModel, modelRoots and modelRoot against model roots built in the temporary folder.
 * ModelRoot lays out folders in the packaged shape, with a phonetic language model and optionally
 * no dictionary. The tests check which locale spellings reach which folder, that incomplete models
 * are passed over and that earlier roots win. One test reads the real packaged root, so it needs
 * the US English model installed there.
 */
#include "speech/model_locator.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace tavolu::speech {
namespace {

// A model root with the packaged layout: <root>/<tag>/{<tag>/mdef, <tag>.lm.bin, x.dict}.
class ModelRoot {
 public:
  // The pid keeps concurrent runs apart, and the folder is removed first so leftovers from an
  // earlier process with the same pid cannot add models.
  explicit ModelRoot(const std::string& name = "models")
      : root_(fs::temp_directory_path() / ("tavolu-" + name + "-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
  }
  ~ModelRoot() { fs::remove_all(root_); }
  // Writes an acoustic folder, phonetic and word language models and, when complete, a dictionary.
  // Without the dictionary, modelIn finds no complete model.
  void add(const std::string& tag, bool complete = true) {
    fs::create_directories(root_ / tag / tag);
    touch(root_ / tag / tag / "mdef");
    // By name, "<tag>-phone.lm.bin" sorts before "<tag>.lm.bin" because '-' is below '.', so the
    // phonetic model is met first and must really be skipped.
    touch(root_ / tag / (tag + "-phone.lm.bin"));
    touch(root_ / tag / (tag + ".lm.bin"));
    if (complete) touch(root_ / tag / ("cmudict-" + tag + ".dict"));
  }
  const fs::path& path() const { return root_; }

 private:
  // One byte of content is enough, since the locator checks only names and file types.
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  fs::path root_;
};

TEST(FindModel, LocaleSpellingsSelectTheModelOfTheirLanguage) {
  ModelRoot root;
  // Only a regional English folder exists, so "en" and "en-Latn" reach it through the
  // first-regional-folder fallback.
  root.add("en-us");
  // A bare "de" folder serves only "de": "de-DE" looks for "de-de" and never falls back to the
  // bare language.
  root.add("de");
  // fr-fr lacks its dictionary, so "fr-FR" and "fr" find nothing even though the folder exists.
  root.add("fr-fr", /*complete=*/false);
  struct Case {
    const char* locale;
    const char* folder;  // nullptr: no model
  } cases[] = {
      {"en-US", "en-us"},
      {"en_US", "en-us"},
      {"en", "en-us"},
      {"EN-us", "en-us"},
      {"de", "de"},
      {"de-DE", nullptr},
      {"en-GB", nullptr},
      {"fr-FR", nullptr},
      {"fr", nullptr},
      {"", nullptr},
      {"../en-us", nullptr},
      {"en-us/..", nullptr},
      {"-", nullptr},
      {"e", nullptr},
      // Longer spellings of US English: script, keywords, code set, variants, extensions.
      {"en-Latn-US", "en-us"},
      {"en-US@calendar=gregorian", "en-us"},
      {"en_US.UTF-8", "en-us"},
      {"en_US.utf8@euro", "en-us"},
      {"en-US-POSIX", "en-us"},
      {"en-US-u-ca-gregory", "en-us"},
      {"en-Latn", "en-us"},
      {"en-US-x-tavolu", "en-us"},
      // English in another script or region, or malformed, has no model.
      {"en-Cyrl-US", nullptr},
      {"en-Latn-GB", nullptr},
      {"en_GB.UTF-8", nullptr},
      {"en-US@", nullptr},
      {"en_US.", nullptr},
      {"en--US", nullptr},
      {"en US", nullptr},
  };
  for (const Case& c : cases) {
    auto m = findModel(c.locale, root.path());
    if (!c.folder) {
      EXPECT_FALSE(m) << c.locale;
      continue;
    }
    ASSERT_TRUE(m) << c.locale;
    // acousticModel is <root>/<tag>/<tag>, so its parent is the chosen folder.
    EXPECT_EQ(m->acousticModel.parent_path(), root.path() / c.folder) << c.locale;
    EXPECT_EQ(m->languageModel.filename().string().find("-phone"), std::string::npos);
    EXPECT_EQ(m->dictionary.extension(), ".dict");
  }
}

// Reads the packaged root, so this test passes only where the US English model is installed at
// kPackagedModelRoot.
TEST(FindModel, ThePackagedUsEnglishModelIsFound) {
  auto m = findModel("en-US", modelRoot(nullptr));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->acousticModel, fs::path(kPackagedModelRoot) / "en-us/en-us");
  EXPECT_EQ(m->languageModel, fs::path(kPackagedModelRoot) / "en-us/en-us.lm.bin");
  EXPECT_EQ(m->dictionary, fs::path(kPackagedModelRoot) / "en-us/cmudict-en-us.dict");
}

TEST(FindModel, TheFirstRootWithAModelOfTheLocaleWins) {
  ModelRoot first("first"), second("second");
  first.add("de");
  // The incomplete en-us in the first root makes "en-US" fall through to the second root.
  first.add("en-us", /*complete=*/false);
  second.add("en-us");
  second.add("de");
  // The missing root in the middle yields no model rather than an error, and the search moves on.
  const std::vector<fs::path> roots = {first.path(), "/no/such/root", second.path()};
  struct Case {
    const char* locale;
    const ModelRoot* root;  // nullptr: no model
  } cases[] = {{"de-DE", nullptr}, {"de", &first}, {"en-US", &second}, {"fr", nullptr}};
  for (const Case& c : cases) {
    auto m = findModel(c.locale, roots);
    ASSERT_EQ(bool(m), c.root != nullptr) << c.locale;
    if (m) {
      // Two levels up from <root>/<tag>/<tag> is the root that won.
      EXPECT_EQ(m->acousticModel.parent_path().parent_path(), c.root->path()) << c.locale;
    }
  }
  EXPECT_FALSE(findModel("en-US", std::vector<fs::path>{}));
}

TEST(ModelRoots, InstalledFoldersThenTheVariableThenThePackagedFolder) {
  const std::vector<fs::path> installed = {"/opt/app/share/tavolu", "/usr/share/tavolu"};
  // Each installed folder gets pocketsphinx/ appended and keeps its order, ahead of the variable's
  // folder and the packaged one.
  const std::vector<fs::path> withVariable = {"/opt/app/share/tavolu/pocketsphinx",
                                              "/usr/share/tavolu/pocketsphinx", "/opt/models",
                                              kPackagedModelRoot};
  EXPECT_EQ(modelRoots(installed, "/opt/models"), withVariable);
  const std::vector<fs::path> packagedOnly = {kPackagedModelRoot};
  EXPECT_EQ(modelRoots({}, nullptr), packagedOnly);
  // An empty variable counts as unset and adds no root.
  EXPECT_EQ(modelRoots({}, ""), packagedOnly);
}

TEST(ModelRoot, VariableOverridesThePackagedFolder) {
  EXPECT_EQ(modelRoot(nullptr), kPackagedModelRoot);
  EXPECT_EQ(modelRoot(""), kPackagedModelRoot);
  EXPECT_EQ(modelRoot("/opt/models"), "/opt/models");
}

}  // namespace
}  // namespace tavolu::speech
