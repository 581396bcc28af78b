/*
 * Checks how names are cut to Linux's 15-byte limit, and that ScopedThreadName restores the old
 * name while threads started inside its scope keep the one it set.
 */
#include "platform/thread_name.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavolu {
namespace {

TEST(ThreadName, LongNamesAreCutAtFifteenBytesOnACharacterBoundary) {
  struct Case {
    std::string name, kept;
  } cases[] = {
      {"capture", "capture"},
      {"", ""},
      {"exactly-15-byte", "exactly-15-byte"},
      {"h264 studio-camera.mp4", "h264 studio-cam"},
      // "é" would take bytes 15 and 16: the whole character goes rather than half of it.
      {"h264 aaaaaaaaa\xC3\xA9t.mp4", "h264 aaaaaaaaa"},
      {"h264 aaaaaaaa\xC3\xA9t.mp4", "h264 aaaaaaaa\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(threadNameFor(c.name), c.kept) << c.name;
}

TEST(ThreadName, AScopedNameIsInheritedByThreadsStartedMeanwhileAndThenGivenBack) {
  // A fresh thread, so the renames never touch the name of the thread running the test.
  std::thread([] {
    nameThisThread("outer");
    std::string inherited;
    {
      // 22 bytes, cut to the first 15: "h264 clip.mp4 a".
      ScopedThreadName scope("h264 clip.mp4 and more");
      EXPECT_EQ(thisThreadName(), "h264 clip.mp4 a");
      std::thread([&] { inherited = thisThreadName(); }).join();
    }
    EXPECT_EQ(inherited, "h264 clip.mp4 a");
    EXPECT_EQ(thisThreadName(), "outer");
  }).join();
}

}  // namespace
}  // namespace tavolu
