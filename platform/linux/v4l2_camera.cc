/*
 * Lists V4L2 capture nodes and runs capture sessions on them. Listing walks videoN nodes in
 * numeric order. It keeps a node that opens and reports capture with streaming, or one refused for
 * permission whose sysfs entry marks it as a primary node; each gets an id from a by-id link or
 * from bus information. A session's `open` picks MJPEG or YUYV, asks for 1920x1080 at 30 frames
 * per second, and maps the driver's buffers. `startRunning` queues those buffers, turns streaming
 * on, and starts a thread that polls the device and an eventfd, dequeues, decodes wanted frames
 * and requeues. `stopRunning` signals the eventfd, joins the thread, then turns streaming off.
 */
#include "platform/linux/v4l2_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/camera_frame_delivery.h"
#include "platform/linux/camera_frame_decoder.h"
#include "platform/thread_name.h"

namespace fs = std::filesystem;

namespace tavolu {
namespace {

constexpr int kWantedWidth = 1920;
constexpr int kWantedHeight = 1080;
constexpr unsigned kBufferCount = 4;

// Retries a call cut short by a signal, so callers never see EINTR as a failure. The errno of the
// last attempt is left for them.
int xioctl(int fd, unsigned long request, void* arg) {
  int rc;
  do rc = ::ioctl(fd, request, arg);
  while (rc < 0 && errno == EINTR);
  return rc;
}

// `card` is a fixed array that may fill it without a terminating NUL, so strnlen bounds the read
// to the array.
std::string cardName(const v4l2_capability& caps) {
  return std::string(reinterpret_cast<const char*>(caps.card),
                     strnlen(reinterpret_cast<const char*>(caps.card), sizeof caps.card));
}

std::string busInfo(const v4l2_capability& caps) {
  return std::string(reinterpret_cast<const char*>(caps.bus_info),
                     strnlen(reinterpret_cast<const char*>(caps.bus_info), sizeof caps.bus_info));
}

bool canCapture(const v4l2_capability& caps) {
  // With V4L2_CAP_DEVICE_CAPS set, `device_caps` describes this node rather than the whole device.
  // Both capture and streaming are required, because sessions use mmap streaming.
  uint32_t c = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
  return (c & V4L2_CAP_VIDEO_CAPTURE) && (c & V4L2_CAP_STREAMING);
}

// The camera error for a failed system call on the device.
Error deviceError(int err, const std::string& what, const V4l2Node& node) {
  // `info` keeps the path and the raw system reason, while the message is chosen by errno.
  std::map<std::string, std::string> info{{"device", node.path},
                                          {"reason", what + ": " + std::strerror(err)}};
  switch (err) {
    case EACCES:
    case EPERM:
      return cameraError(CameraErrorCode::denied,
                         "Access to the camera " + node.name + " was refused (" + node.path +
                             " cannot be opened by this user).",
                         info);
    case EBUSY:
      return cameraError(CameraErrorCode::inUse,
                         "The camera " + node.name + " is in use by another application.", info);
    case ENODEV:
    case ENOENT:
    case ENXIO:
      return cameraError(CameraErrorCode::disconnected, "The selected camera is disconnected.",
                         info);
    default:
      return cameraError(CameraErrorCode::failed,
                         "The camera " + node.name + " could not be started (" + what + ": " +
                             std::strerror(err) + ").",
                         info);
  }
}

// Owns one descriptor and closes it on destruction. Copying is deleted so the descriptor is closed
// exactly once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// MAP_FAILED marks a buffer that was never mapped, so a partly mapped set unmaps only what
// succeeded.
struct MappedBuffer {
  void* start = MAP_FAILED;
  size_t length = 0;
  ~MappedBuffer() {
    if (start != MAP_FAILED) ::munmap(start, length);
  }
};

class V4l2CameraSession : public CameraSession {
 public:
  V4l2CameraSession(const V4l2Node& node, CameraDelegate delegate, std::function<void()> onClose)
      : node_(node), delivery_(std::move(delegate)), onClose_(std::move(onClose)) {}

  // The capture thread is joined before `onClose_` runs and before members are destroyed.
  ~V4l2CameraSession() override {
    stopRunning();
    if (onClose_) onClose_();
  }

  void open() {
    // O_NONBLOCK makes VIDIOC_DQBUF return EAGAIN instead of blocking. Waiting is left to poll in
    // the capture loop.
    int fd = ::open(node_.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw deviceError(errno, "open", node_);
    fd_ = std::make_unique<FileDescriptor>(fd);

    v4l2_capability caps{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &caps) < 0) throw deviceError(errno, "VIDIOC_QUERYCAP", node_);
    if (!canCapture(caps))
      throw cameraError(CameraErrorCode::failed,
                        "The device " + node_.path + " cannot capture video.");

    uint32_t pixelFormat = choosePixelFormat(fd);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = kWantedWidth;
    format.fmt.pix.height = kWantedHeight;
    format.fmt.pix.pixelformat = pixelFormat;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    // The driver may change the size and format it accepts and writes its choice back into
    // `format`, so the values are read back from it.
    if (xioctl(fd, VIDIOC_S_FMT, &format) < 0) throw deviceError(errno, "VIDIOC_S_FMT", node_);
    if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_MJPEG &&
        format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV)
      throw cameraError(CameraErrorCode::failed,
                        "The camera " + node_.name + " offers neither MJPEG nor YUYV frames.");
    pixelFormat_ = format.fmt.pix.pixelformat;
    width_ = static_cast<int>(format.fmt.pix.width);
    height_ = static_cast<int>(format.fmt.pix.height);
    // YUYV takes two bytes per pixel, so each row is at least `width_ * 2` (3840 at 1920 wide),
    // even when `bytesperline` reports less, such as zero.
    stride_ = std::max(static_cast<int>(format.fmt.pix.bytesperline), width_ * 2);

    // 30 frames per second where the driver lets us choose; the nearest rate otherwise.
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The rate is set only when the driver reports TIMEPERFRAME. The S_PARM result is ignored, so
    // a refused rate leaves the driver's own.
    if (xioctl(fd, VIDIOC_G_PARM, &parm) == 0 &&
        (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
      parm.parm.capture.timeperframe = {1, 30};
      xioctl(fd, VIDIOC_S_PARM, &parm);
    }

    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // The driver may grant a different count than asked for. `request.count` then holds the
    // granted number, and buffers_ is sized by it.
    if (xioctl(fd, VIDIOC_REQBUFS, &request) < 0) throw deviceError(errno, "VIDIOC_REQBUFS", node_);
    if (request.count == 0)
      throw cameraError(CameraErrorCode::failed,
                        "The camera " + node_.name + " gave no capture buffers.");
    // buffers_ is sized before mapping, so each mapping is owned as soon as it exists and is
    // unmapped if a later step throws.
    buffers_ = std::vector<MappedBuffer>(request.count);
    for (unsigned i = 0; i < request.count; ++i) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      if (xioctl(fd, VIDIOC_QUERYBUF, &buffer) < 0)
        throw deviceError(errno, "VIDIOC_QUERYBUF", node_);
      buffers_[i].length = buffer.length;
      buffers_[i].start =
          ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
      if (buffers_[i].start == MAP_FAILED) throw deviceError(errno, "mmap", node_);
    }
    // The eventfd is the capture loop's second poll source; `stopRunning` writes to it to wake the
    // thread.
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) throw deviceError(errno, "eventfd", node_);
    wake_ = std::make_unique<FileDescriptor>(wake);
  }

  void startRunning() override {
    // Once stopped, a session never starts again, and a repeated start is ignored.
    if (running_ || stopped_) return;
    int fd = fd_->get();
    for (unsigned i = 0; i < buffers_.size(); ++i) {
      // Every buffer must be queued before STREAMON. On failure, `queueBuffer` has already
      // reported to the delegate.
      if (!queueBuffer(i)) return;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_STREAMON, &type) < 0) {
      reportFailure(errno, "VIDIOC_STREAMON");
      return;
    }
    // `streaming_` is set only after STREAMON succeeds, so `stopRunning` issues STREAMOFF only for
    // a stream that was on.
    streaming_ = true;
    running_ = true;
    thread_ = std::thread([this] {
      nameThisThread("camera");
      captureLoop();
    });
  }

  bool isRunning() const override { return running_; }

  void stopRunning() override {
    // Delivery stops first, then the eventfd write makes poll return. The join finishes before
    // STREAMOFF, so the thread is no longer dequeuing when streaming ends.
    delivery_.stop();
    stopped_ = true;
    if (thread_.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_->get(), &one, sizeof one);
      thread_.join();
    }
    if (streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(fd_->get(), VIDIOC_STREAMOFF, &type);
      streaming_ = false;
    }
    running_ = false;
  }

 private:
  uint32_t choosePixelFormat(int fd) {
    bool mjpeg = false, yuyv = false;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // VIDIOC_ENUM_FMT fails once the index passes the last format, which ends the loop.
    for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
      mjpeg |= desc.pixelformat == V4L2_PIX_FMT_MJPEG;
      yuyv |= desc.pixelformat == V4L2_PIX_FMT_YUYV;
    }
    // MJPEG reaches full HD at full frame rate on USB cameras; YUYV usually does not.
    if (mjpeg) return V4L2_PIX_FMT_MJPEG;
    if (yuyv) return V4L2_PIX_FMT_YUYV;
    throw cameraError(CameraErrorCode::failed,
                      "The camera " + node_.name + " offers neither MJPEG nor YUYV frames.");
  }

  bool queueBuffer(unsigned index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (xioctl(fd_->get(), VIDIOC_QBUF, &buffer) < 0) {
      reportFailure(errno, "VIDIOC_QBUF");
      return false;
    }
    return true;
  }

  void reportFailure(int err, const std::string& what) {
    // ENODEV is reported as a disconnection rather than a runtime error. `running_` is cleared so
    // `isRunning` shows the failure.
    running_ = false;
    if (err == ENODEV)
      delivery_.disconnected();
    else
      delivery_.runtimeError(deviceError(err, what, node_));
  }

  void captureLoop() {
    int fd = fd_->get();
    // Entry 0 is the device and entry 1 the wake eventfd. The timeout of -1 waits until one of
    // them is ready.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_->get(), POLLIN, 0}};
    while (!stopped_) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        reportFailure(errno, "poll");
        return;
      }
      // The wake is checked before dequeuing, so a stop wins even when a frame is ready.
      if (fds[1].revents) return;  // stopRunning
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (xioctl(fd, VIDIOC_DQBUF, &buffer) < 0) {
        // The descriptor is non-blocking, so a wake with no buffer ready gives EAGAIN and the loop
        // polls again.
        if (errno == EAGAIN) continue;
        reportFailure(errno, "VIDIOC_DQBUF");
        return;
      }
      MediaTime time = hostTimeNow();
      // Example: tv_sec 12 with tv_usec 500000 gives 12,500,000,000 ns. Without a monotonic driver
      // stamp, the time of dequeuing is used.
      if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
        time = MediaTime::fromNanos(static_cast<int64_t>(buffer.timestamp.tv_sec) * 1'000'000'000 +
                                    static_cast<int64_t>(buffer.timestamp.tv_usec) * 1000);
      // A frame the delegate could not take now is never decoded: late frames are discarded.
      if (delivery_.wantsFrame() && !(buffer.flags & V4L2_BUF_FLAG_ERROR) &&
          buffer.index < buffers_.size()) {
        auto* data = static_cast<const uint8_t*>(buffers_[buffer.index].start);
        // `bytesused` is capped at the mapped length, so a decoder never reads past the mapping.
        size_t size = std::min<size_t>(buffer.bytesused, buffers_[buffer.index].length);
        std::shared_ptr<PixelBuffer> frame =
            pixelFormat_ == V4L2_PIX_FMT_MJPEG
                ? decoder_.decodeMjpeg(data, size)
                : decoder_.decodeYuyv(data, size, width_, height_, stride_);
        if (frame) delivery_.deliver(std::move(frame), time);
      }
      // Every dequeued buffer goes back to the driver, delivered or not; otherwise capture would
      // stop once all buffers were held.
      if (!queueBuffer(buffer.index)) return;
    }
  }

  V4l2Node node_;
  CameraFrameDelivery delivery_;
  std::function<void()> onClose_;
  std::unique_ptr<FileDescriptor> fd_;
  std::unique_ptr<FileDescriptor> wake_;
  std::vector<MappedBuffer> buffers_;
  uint32_t pixelFormat_ = 0;
  int width_ = 0, height_ = 0, stride_ = 0;
  CameraFrameDecoder decoder_;
  bool streaming_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

// The number of /dev/videoN, for ordering; -1 for other names.
int nodeNumber(const std::string& name) {
  // Examples: "video12" gives 12, while "video", "video1a" and "media0" give -1. The `n > 100000`
  // check stops the value growing before it can overflow.
  if (name.rfind("video", 0) != 0 || name.size() == 5) return -1;
  int n = 0;
  for (char c : name.substr(5)) {
    if (c < '0' || c > '9' || n > 100000) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// Links are tried in sorted order, so the first match is stable. A link matches when its canonical
// target equals the node's canonical path. With no readable directory or no match, the id falls
// back to "v4l2:" plus `busInfo`.
std::string v4l2UniqueId(const std::string& nodePath, const std::string& byIdDir,
                         const std::string& busInfo) {
  std::error_code ec;
  fs::path node = fs::weakly_canonical(nodePath, ec);
  std::vector<fs::path> links;
  for (fs::directory_iterator it(byIdDir, ec), end; !ec && it != end; it.increment(ec))
    links.push_back(it->path());
  std::sort(links.begin(), links.end());
  for (const auto& link : links) {
    std::error_code linkEc;
    fs::path target = fs::canonical(link, linkEc);
    if (!linkEc && target == node) return link.filename().string();
  }
  return "v4l2:" + busInfo;
}

std::optional<V4l2Node> v4l2NodeFromSysfs(const std::string& nodePath, const std::string& byIdDir,
                                          const std::string& sysfsDir) {
  // The sysfs entry is named after the node's file name; for example, /dev/video2 maps to
  // sysfsDir/video2.
  fs::path entry = fs::path(sysfsDir) / fs::path(nodePath).filename();
  auto firstLine = [](const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
  };
  // A missing file reads as an empty line, so a node without an index is excluded as well.
  if (firstLine(entry / "index") != "0") return std::nullopt;  // metadata and other extra nodes
  std::string name = firstLine(entry / "name");
  if (name.empty()) return std::nullopt;
  std::error_code ec;
  fs::path device = fs::canonical(entry / "device", ec);
  // The owner is the name of the directory the `device` link resolves to, or the node's own file
  // name when that fails. It stands in for bus information in the id.
  std::string owner = ec ? fs::path(nodePath).filename().string() : device.filename().string();
  return V4l2Node{nodePath, v4l2UniqueId(nodePath, byIdDir, owner), name};
}

std::vector<V4l2Node> listV4l2Cameras(const std::string& devDir, const std::string& byIdDir,
                                      const std::string& sysfsDir) {
  std::vector<std::pair<int, std::string>> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(devDir, ec), end; !ec && it != end; it.increment(ec)) {
    int n = nodeNumber(it->path().filename().string());
    if (n >= 0) candidates.emplace_back(n, it->path().string());
  }
  // Pairs sort by number first, so video2 comes before video10.
  std::sort(candidates.begin(), candidates.end());
  std::vector<V4l2Node> nodes;
  for (const auto& [number, path] : candidates) {
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      // A node this user may not open is still listed from sysfs, and opening it later gives the
      // denied error. Other open failures skip the node.
      if (errno == EACCES || errno == EPERM)
        if (auto node = v4l2NodeFromSysfs(path, byIdDir, sysfsDir)) nodes.push_back(*node);
      continue;
    }
    v4l2_capability caps{};
    if (xioctl(fd.get(), VIDIOC_QUERYCAP, &caps) < 0 || !canCapture(caps)) continue;
    nodes.push_back({path, v4l2UniqueId(path, byIdDir, busInfo(caps)), cardName(caps)});
  }
  return nodes;
}

bool v4l2NodeBusy(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  // Only an open that fails with EBUSY counts as busy; any other open failure does not.
  if (fd.get() < 0) return errno == EBUSY;
  // Asking for no buffers changes nothing, but fails with EBUSY while another file owns them.
  v4l2_requestbuffers request{};
  request.count = 0;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  // A successful request, or a failure other than EBUSY, counts as not busy.
  return xioctl(fd.get(), VIDIOC_REQBUFS, &request) < 0 && errno == EBUSY;
}

std::unique_ptr<CameraSession> openV4l2Camera(const V4l2Node& node, CameraDelegate delegate,
                                              std::function<void()> onClose) {
  auto session = std::make_unique<V4l2CameraSession>(node, std::move(delegate), std::move(onClose));
  // If `open` throws, the unique_ptr destroys the session, whose destructor still calls `onClose`.
  session->open();
  return session;
}

}  // namespace tavolu
