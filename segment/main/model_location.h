// Where tavolu-segment finds the model files: selfie_segmentation/ in the data folder installed
// with the program (beside its executable, then under the configured prefix), then the folder
// named by TAVOLU_SEGMENT_MODEL_DIR.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavolu::segment {

// The first of `installed` (data folders, most specific first) whose selfie_segmentation/
// holds both model files, else `variable` (the variable's value) when set. When none holds
// them: `variable` when set, else the first installed one, so the failure names the folder
// the model was expected in.
std::string modelDirectoryAmong(const std::vector<std::filesystem::path>& installed,
                                const char* variable);

// The model folder of this program.
std::string modelDirectory();

}  // namespace tavolu::segment
