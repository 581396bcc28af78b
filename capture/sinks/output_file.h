// One media file that this process creates and writes. It is created new (never over anything
// that exists, never through a symbolic link), so removing or cutting it back can only touch
// what this run wrote. It remembers the end of the last complete piece the muxer wrote, so a
// recording that ends on a failure is cut back to whole fragments, and it refuses to fill the
// disk beyond a margin of free space.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/error.h"

struct AVIOContext;

namespace tavolu {

// Domain of the file errors of the writers: the code is the errno value.
inline constexpr const char* kFileErrorDomain = "NSPOSIXErrorDomain";

class OutputFile {
 public:
  // Creates the file; throws an error naming the path when something exists there (a file,
  // a folder, a device, a pipe, a socket or a link) or the file cannot be created.
  static std::unique_ptr<OutputFile> create(const std::string& path);
  ~OutputFile();  // closes the file as it is
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }

  // Writes go to the disk only while at least `bytes` stay free after them.
  void setFreeSpaceMargin(int64_t bytes);
  // The byte sink a libavformat muxer writes through (owned by this object).
  AVIOContext* io();
  // What the muxer wrote so far is whole: a failed run is cut back to here.
  void markComplete();
  // The error that made a write fail, if one did.
  std::optional<Error> writeFailure() const;
  // Cuts the file back to its last complete piece and refuses every later write.
  void seal();
  // Deletes the file, if the path still names it (a writer that failed to start).
  void remove();

  // Seals every open output file of the process, and deletes those that were never written:
  // the process is about to end on a failure.
  static void sealAll();

 private:
  OutputFile(std::string path, int fd, dev_t device, ino_t inode);
  static int writeCallback(void* opaque, uint8_t* data, int size);
  static int64_t seekCallback(void* opaque, int64_t offset, int whence);
  int write(const uint8_t* data, int size);
  int64_t seek(int64_t offset, int whence);
  void sealLocked();

  std::string path_;
  int fd_ = -1;
  dev_t device_;
  ino_t inode_;
  AVIOContext* io_ = nullptr;

  mutable std::mutex mutex_;  // one write, seek or seal at a time
  int64_t position_ = 0;
  int64_t size_ = 0;
  int64_t complete_ = 0;
  int64_t margin_ = 0;
  bool written_ = false;
  bool sealed_ = false;
  std::optional<Error> failure_;
};

}  // namespace tavolu
