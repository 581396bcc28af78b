/*
 * Creates a new media file exclusively and serves as the byte sink behind a libavformat
 * AVIOContext. create() opens the path with O_EXCL and O_NOFOLLOW and records the device and
 * inode, so that remove() unlinks only that same file. The muxer's writes and seeks arrive through
 * the static callbacks in write() and seek(). Those keep their own position and size and use
 * pwrite at explicit offsets. markComplete() records a size that seal() truncates back to, and
 * every live object sits in a process-wide registry so sealAll() can reach it.
 */
#include "capture/sinks/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace tavolu {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// Function-local statics are created on first use, so the registry exists before any OutputFile
// registers.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::set<OutputFile*>& registry() {
  static std::set<OutputFile*> files;
  return files;
}

Error fileError(int code, const std::string& message) {
  return Error(kFileErrorDomain, code, message);
}

// Why nothing can be created at `path`, from what is there now (only for the message: the
// open itself already refused without following or touching it).
Error existingPathError(const std::string& path) {
  struct stat st {};
  const char* choose = " Choose a new file name for the recording.";
  // If lstat fails (the entry vanished after the open refused it), the message still says the path
  // existed.
  if (lstat(path.c_str(), &st) != 0) return fileError(EEXIST, path + " already exists." + choose);
  if (S_ISDIR(st.st_mode)) return fileError(EISDIR, path + " is a folder, not a file." + choose);
  if (S_ISLNK(st.st_mode)) return fileError(EEXIST, path + " is a symbolic link." + choose);
  if (S_ISREG(st.st_mode)) return fileError(EEXIST, path + " already exists." + choose);
  return fileError(EEXIST, path + " is not a regular file (a device, pipe or socket)." + choose);
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path) {
  if (path.empty()) throw fileError(ENOENT, "No file name was given for the recording.");
  // O_EXCL never opens what exists (a FIFO would block, a device would be written, a file
  // overwritten) and, with O_CREAT, never follows a symbolic link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    if (e == EEXIST) throw existingPathError(path);
    throw fileError(e, "Could not create " + path + ": " + std::strerror(e));
  }
  struct stat st {};
  // The descriptor is closed before throwing, so a refused path leaks nothing.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw fileError(EINVAL, path + " is not a regular file.");
  }
  // The device and inode identify this file for remove().
  return std::unique_ptr<OutputFile>(new OutputFile(path, fd, st.st_dev, st.st_ino));
}

OutputFile::OutputFile(std::string path, int fd, dev_t device, ino_t inode)
    : path_(std::move(path)), fd_(fd), device_(device), inode_(inode) {
  std::lock_guard lock(registryMutex());
  // Registration lets sealAll() reach every live file; the destructor unregisters before closing.
  registry().insert(this);
}

OutputFile::~OutputFile() {
  {
    std::lock_guard lock(registryMutex());
    registry().erase(this);
  }
  if (io_) {
    // The context's current buffer is freed separately, because avio_context_free releases only
    // the context.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::setFreeSpaceMargin(int64_t bytes) {
  std::lock_guard lock(mutex_);
  margin_ = bytes;
}

AVIOContext* OutputFile::io() {
  // The context is built once, lazily; later calls return the same one.
  if (io_) return io_;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (!buffer) throw fileError(ENOMEM, "Could not set up writing to " + path_);
  io_ = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &OutputFile::writeCallback,
                           &OutputFile::seekCallback);
  if (!io_) {
    av_free(buffer);
    throw fileError(ENOMEM, "Could not set up writing to " + path_);
  }
  return io_;
}

int OutputFile::writeCallback(void* opaque, uint8_t* data, int size) {
  return static_cast<OutputFile*>(opaque)->write(data, size);
}

int64_t OutputFile::seekCallback(void* opaque, int64_t offset, int whence) {
  return static_cast<OutputFile*>(opaque)->seek(offset, whence);
}

int OutputFile::write(const uint8_t* data, int size) {
  std::lock_guard lock(mutex_);
  if (sealed_) return AVERROR(EIO);
  // After the first failure, every later write returns the same errno instead of writing past a
  // gap.
  if (failure_) return AVERROR(failure_->code());
  // Set before the margin check, so even a refused write counts as written for sealAll().
  written_ = true;
  if (margin_ > 0) {
    struct statvfs fs {};
    if (fstatvfs(fd_, &fs) == 0) {
      int64_t free = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
      // Example: with 150 MB free, a 64 KiB write and a 200 MB margin, the write is refused. If
      // fstatvfs itself fails, the write goes ahead unchecked.
      if (free - size < margin_) {
        failure_ = fileError(ENOSPC, "The disk is almost full: the recording was stopped while " +
                                         std::to_string(free / (1024 * 1024)) +
                                         " MB were still free, to keep " + path_ +
                                         " whole. Free some space and record again.");
        return AVERROR(ENOSPC);
      }
    }
  }
  int64_t at = position_;
  // pwrite may write less than asked, so the loop continues. EINTR retries, and a zero return is
  // treated as EIO.
  for (int done = 0; done < size;) {
    ssize_t n = ::pwrite(fd_, data + done, static_cast<size_t>(size - done), at + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      failure_ = fileError(e, "Could not write to " + path_ + ": " + std::strerror(e));
      return AVERROR(e);
    }
    done += static_cast<int>(n);
  }
  // size_ only grows, so seeking back to rewrite a header does not shrink the file.
  position_ = at + size;
  if (position_ > size_) size_ = position_;
  return size;
}

int64_t OutputFile::seek(int64_t offset, int whence) {
  std::lock_guard lock(mutex_);
  int64_t to = -1;
  // AVSEEK_FORCE is masked off; any seek only moves position_.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      // Reports the logical size without moving the position.
      return size_;
    case SEEK_SET:
      to = offset;
      break;
    case SEEK_CUR:
      to = position_ + offset;
      break;
    case SEEK_END:
      to = size_ + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // Only negative targets are refused; a position past the end is allowed, and the next pwrite
  // writes there.
  if (to < 0) return AVERROR(EINVAL);
  position_ = to;
  return to;
}

void OutputFile::markComplete() {
  std::lock_guard lock(mutex_);
  // Ignored after sealing or a failure, so complete_ never moves past data written before a failed
  // write.
  if (!sealed_ && !failure_) complete_ = size_;
}

std::optional<Error> OutputFile::writeFailure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void OutputFile::seal() {
  std::lock_guard lock(mutex_);
  sealLocked();
}

void OutputFile::sealLocked() {
  if (sealed_) return;
  // Sealing is one-way: every later write gets EIO. If ftruncate fails, size_ stays unchanged.
  sealed_ = true;
  // A half-written fragment at the end would make players read past what decodes.
  if (size_ > complete_ && ftruncate(fd_, complete_) == 0) size_ = complete_;
}

void OutputFile::remove() {
  std::lock_guard lock(mutex_);
  // Sealing first refuses any later write from the muxer.
  sealLocked();
  // lstat looks at the entry itself, not a link's target. A different file put at the path has
  // another inode and is left alone.
  struct stat st {};
  // Only while the path still names the file this object created.
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
    ::unlink(path_.c_str());
}

void OutputFile::sealAll() {
  std::lock_guard lock(registryMutex());
  // The registry lock is held for the whole loop, so no file is registered or unregistered
  // meanwhile.
  for (OutputFile* file : registry()) {
    bool unused;
    {
      std::lock_guard fileLock(file->mutex_);
      // written_ is read under the file's lock, which is released before remove() or seal() lock
      // it again.
      unused = !file->written_;
    }
    if (unused)
      file->remove();
    else
      file->seal();
  }
}

}  // namespace tavolu
