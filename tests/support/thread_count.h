// Counts this process's threads by name, for tests of what a profiler would show.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace tavolu::test {

// The threads of this process that carry `name`.
inline int threadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    count += comm == name;
  }
  return count;
}

}  // namespace tavolu::test
