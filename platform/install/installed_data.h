// Where a program finds the data installed with it (the share/tavolu folder), wherever the
// installation was put: beside its own executable first, then under the configured prefix.
#pragma once

#include <filesystem>
#include <vector>

namespace tavolu::install {

// The running program's executable file with symbolic links resolved; empty when unknown.
std::filesystem::path executablePath();

// The data folders of an installation, most specific first: `fromPrograms` (the data folder
// as seen from the program folder, e.g. ../share/tavolu) taken from the folder of
// `executable`, then `configured`. Empty inputs and repeats are left out.
std::vector<std::filesystem::path> dataFolders(const std::filesystem::path& executable,
                                               const std::filesystem::path& fromPrograms,
                                               const std::filesystem::path& configured);

// The data folders of this program, with the layout and prefix it was configured with.
std::vector<std::filesystem::path> installedDataFolders();

}  // namespace tavolu::install
