/*
 * Checks how dataFolders orders and filters candidate folders, and that executablePath resolves to
 * the running test binary.
 */
#include "platform/install/installed_data.h"

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;

namespace tavolu::install {
namespace {

TEST(DataFolders, BesideTheExecutableComesBeforeTheConfiguredPrefix) {
  struct Case {
    const char *executable, *fromPrograms, *configured;
    std::vector<fs::path> expected;
  } cases[] = {
      {"/opt/app/bin/tavolu-segment",
       "../share/tavolu",
       "/usr/local/share/tavolu",
       {"/opt/app/share/tavolu", "/usr/local/share/tavolu"}},
      // Programs in a libexec folder of the host application.
      {"/usr/libexec/studio/tavolu-speech",
       "../../share/tavolu",
       "/usr/share/tavolu",
       {"/usr/share/tavolu"}},
      {"/home/u/moved/libexec/studio/tavolu-speech",
       "../../share/tavolu",
       "/usr/share/tavolu",
       {"/home/u/moved/share/tavolu", "/usr/share/tavolu"}},
      // An executable that cannot be found, or a relative one, leaves only the prefix.
      {"", "../share/tavolu", "/usr/share/tavolu", {"/usr/share/tavolu"}},
      {"bin/tavolu-segment", "../share/tavolu", "/usr/share/tavolu", {"/usr/share/tavolu"}},
      {"/usr/bin/tavolu-segment", "", "/usr/share/tavolu", {"/usr/share/tavolu"}},
  };
  // In the second case /usr/libexec/studio/../../share/tavolu normalizes to /usr/share/tavolu,
  // which equals the configured folder, so the repeat is dropped and one folder remains.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(dataFolders(c.executable, c.fromPrograms, c.configured), c.expected);
  }
}

// Depends on /proc/self/exe being readable and on this test binary being named
// installed_data_test.
TEST(ExecutablePath, IsThisTestProgram) {
  const fs::path exe = executablePath();
  ASSERT_TRUE(exe.is_absolute());
  EXPECT_EQ(exe.filename(), "installed_data_test");
  EXPECT_TRUE(fs::is_regular_file(exe));
}

}  // namespace
}  // namespace tavolu::install
