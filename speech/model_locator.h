// Finds the installed PocketSphinx model of a locale.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef TAVOLU_POCKETSPHINX_MODEL_DIR
#define TAVOLU_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model"
#endif

namespace tavolu::speech {

// Where PocketSphinx's packaged models live (pocketsphinx-en-us): one folder per language tag,
// e.g. en-us/.
inline constexpr const char* kPackagedModelRoot = TAVOLU_POCKETSPHINX_MODEL_DIR;
// Points at another folder of the same layout (for models of other languages).
inline constexpr const char* kModelRootVariable = "TAVOLU_SPEECH_MODELS";
// The folder of the same layout inside the data folder installed with the program.
inline constexpr const char* kInstalledModelFolder = "pocketsphinx";

struct ModelPaths {
  std::filesystem::path acousticModel;  // the folder holding mdef, means, ...
  std::filesystem::path languageModel;  // *.lm.bin, *.lm.dmp or *.lm
  std::filesystem::path dictionary;     // *.dict or *.dic
  std::filesystem::path wordList;       // the language's word list with case, or empty
};

// The model root to search: `override` (the variable above) when set, else the packaged one.
std::filesystem::path modelRoot(const char* override);

// The roots searched for a locale's model, in order: the pocketsphinx/ folder of each data
// folder installed with the program (`installed`, most specific first), the folder named by the
// variable above (`override`), the packaged one.
std::vector<std::filesystem::path> modelRoots(const std::vector<std::filesystem::path>& installed,
                                              const char* override);

// The model for a locale identifier ("en-US", "en_US.UTF-8", "en-Latn-US",
// "en-US@calendar=gregorian", "en"): chosen by language and region, the folder named
// "<language>-<region>" in lower case, or for a bare language the folder of that language or its
// first regional folder. Variants and keywords do not change the model; a script other than the
// one the language is usually written in has none. A locale with another region (en-GB) has no
// model unless one is installed for it. Nothing when no complete model is there.
std::optional<ModelPaths> findModel(const std::string& locale, const std::filesystem::path& root);
// The same in each root in turn: the first root with a model of the locale wins.
std::optional<ModelPaths> findModel(const std::string& locale,
                                    const std::vector<std::filesystem::path>& roots);

}  // namespace tavolu::speech
