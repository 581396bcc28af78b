/*
 * Tests OutputFile against real paths in a temporary folder. They check that create() refuses
 * anything already at a path and leaves it untouched, and that remove() deletes only the file it
 * made. They also check that sealing, the free-space margin and sealAll() leave exactly the bytes
 * marked complete. Bytes go through the AVIOContext from io() via put(), the same path a muxer
 * uses, and contents() reads the file back.
 */
#include "capture/sinks/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/child_process.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace tavolu {
namespace {

using test::TempDir;

std::string contents(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

// Whatever is at a path that cannot hold a recording is refused before it is opened for
// writing, and is still there, unchanged, afterwards.
TEST(OutputFile, RefusesEveryPathThatAlreadyNamesSomething) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string message;  // after the path
  } cases[] = {
      {"existing file", [](const std::string& p) { std::ofstream(p) << "keep me"; },
       " already exists. Choose a new file name for the recording."},
      {"folder", [](const std::string& p) { mkdir(p.c_str(), 0755); },
       " is a folder, not a file. Choose a new file name for the recording."},
      {"pipe", [](const std::string& p) { mkfifo(p.c_str(), 0644); },
       " is not a regular file (a device, pipe or socket). Choose a new file name for the "
       "recording."},
      {"socket",
       [](const std::string& p) {
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         // copy stops one byte short, so the zeroed sun_path stays terminated. bind creates the
         // socket's entry on disk, and that entry remains after close.
         p.copy(a.sun_path, sizeof a.sun_path - 1);
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         close(s);
       },
       " is not a regular file (a device, pipe or socket). Choose a new file name for the "
       "recording."},
      {"link to a file",
       [&](const std::string& p) {
         // The target holds known contents, so the test can show that it was never written through
         // the link.
         std::ofstream(dir.file("target")) << "keep me";
         ASSERT_EQ(symlink(dir.file("target").c_str(), p.c_str()), 0);
       },
       " is a symbolic link. Choose a new file name for the recording."},
      {"dangling link",
       [&](const std::string& p) { ASSERT_EQ(symlink(dir.file("nowhere").c_str(), p.c_str()), 0); },
       " is a symbolic link. Choose a new file name for the recording."},
  };
  // The counter gives each case its own path; out0.mp4 is the existing-file case checked after the
  // loop.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("out" + std::to_string(n++) + ".mp4");
    c.make(path);
    struct stat before {};
    // lstat is used before and after, so each case compares the entry itself and never a link's
    // target.
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    try {
      OutputFile::create(path);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.domain(), kFileErrorDomain);
      EXPECT_EQ(e.localizedDescription(), path + c.message);
    }
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    // The same inode and mode show the entry was neither replaced nor changed in type.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  EXPECT_EQ(contents(dir.file("out0.mp4")), "keep me");
  EXPECT_EQ(contents(dir.file("target")), "keep me");
  // The dangling link's target must still not exist; following the link would have created it.
  EXPECT_FALSE(std::ifstream(dir.file("nowhere")).good()) << "a link is never followed";
}

// A copy of /dev/full: writing would fail, and a writer that gives up must not delete it.
TEST(OutputFile, RefusesADeviceNodeAndLeavesIt) {
  TempDir dir;
  std::string path = dir.file("full");
  // Skipped without the privilege to make device nodes. Otherwise create() must throw, because the
  // node already exists, and the node must stay a character device.
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "creating a device node needs privileges";
  EXPECT_THROW(OutputFile::create(path), Error);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(OutputFile, RemovesOnlyTheFileItCreated) {
  TempDir dir;
  std::string path = dir.file("rec.mp4");
  auto file = OutputFile::create(path);
  // Someone else puts a file of their own at the path.
  ASSERT_EQ(rename(path.c_str(), dir.file("moved.mp4").c_str()), 0);
  std::ofstream(path) << "theirs";
  file->remove();
  EXPECT_EQ(contents(path), "theirs");

  // The plain case: the path still names the created file, so it is deleted.
  auto other = OutputFile::create(dir.file("mine.mp4"));
  other->remove();
  EXPECT_FALSE(std::ifstream(dir.file("mine.mp4")).good());
}

// Writes through the muxer's byte sink, as libavformat does.
void put(OutputFile& file, const std::string& bytes) {
  avio_write(file.io(), reinterpret_cast<const unsigned char*>(bytes.data()),
             static_cast<int>(bytes.size()));
  // Without the flush, the bytes could sit in the context's buffer and not yet reach write().
  avio_flush(file.io());
}

TEST(OutputFile, SealingCutsBackToTheLastCompletePiece) {
  TempDir dir;
  std::string path = dir.file("rec.mp4");
  auto file = OutputFile::create(path);
  put(*file, "header");
  file->markComplete();
  put(*file, "fragment1");
  file->markComplete();
  // Written after the last markComplete(), so seal() cuts it off.
  put(*file, "half a fragm");
  file->seal();
  EXPECT_EQ(contents(path), "headerfragment1");
  // Refused with EIO inside write(), so the contents stay the same.
  put(*file, "more");
  EXPECT_EQ(contents(path), "headerfragment1") << "nothing is written after the seal";
}

TEST(OutputFile, KeepsAMarginOfFreeSpace) {
  TempDir dir;
  std::string path = dir.file("rec.mp4");
  auto file = OutputFile::create(path);
  put(*file, "header");
  file->markComplete();
  // Real free space minus any write falls below this margin, so the next write fails with ENOSPC.
  file->setFreeSpaceMargin(INT64_MAX / 2);  // more than any disk has
  put(*file, "fragment");
  auto failure = file->writeFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), ENOSPC);
  EXPECT_NE(failure->localizedDescription().find("The disk is almost full"), std::string::npos);
  file->seal();
  // The failure kept complete_ at the end of the header, which is where seal() truncates.
  EXPECT_EQ(contents(path), "header");
}

TEST(OutputFile, SealAllRemovesFilesThatWereNeverWritten) {
  TempDir dir;
  // Never written, so sealAll() deletes it.
  auto unused = OutputFile::create(dir.file("camera.mp4"));
  auto used = OutputFile::create(dir.file("screen.mp4"));
  put(*used, "header");
  used->markComplete();
  // Written after the mark, so sealAll() cuts it back to the header.
  put(*used, "partial");
  OutputFile::sealAll();
  EXPECT_FALSE(std::ifstream(dir.file("camera.mp4")).good());
  EXPECT_EQ(contents(dir.file("screen.mp4")), "header");
}

}  // namespace
}  // namespace tavolu
