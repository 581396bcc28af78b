#include "platform/install/installed_data.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace tavolu::install {

fs::path executablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

std::vector<fs::path> dataFolders(const fs::path& executable, const fs::path& fromPrograms,
                                  const fs::path& configured) {
  std::vector<fs::path> folders;
  auto add = [&](const fs::path& p) {
    if (p.empty()) return;
    const fs::path normal = p.lexically_normal();
    if (std::find(folders.begin(), folders.end(), normal) == folders.end())
      folders.push_back(normal);
  };
  // A relative executable path would depend on the working directory, which says nothing
  // about where the program was installed.
  if (executable.is_absolute() && !fromPrograms.empty())
    add(executable.parent_path() / fromPrograms);
  add(configured);
  return folders;
}

std::vector<fs::path> installedDataFolders() {
  return dataFolders(executablePath(), TAVOLU_DATA_FROM_PROGRAMS, TAVOLU_CONFIGURED_DATADIR);
}

}  // namespace tavolu::install
