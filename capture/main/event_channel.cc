#include "capture/main/event_channel.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <optional>
#include <string>
#include <thread>

#include "platform/thread_name.h"

namespace tavolu {
namespace {

enum class Kind { preview, telemetry, lifecycle };

// Queued previews: a few seconds of them at the recording preview rate.
constexpr size_t kPreviewBytes = 4u << 20;
// Queued telemetry: hours of cursor and key events; only a host that never reads reaches it.
constexpr size_t kTelemetryBytes = 64u << 20;

Kind kindOf(const Json& event) {
  auto it = event.find("event");
  if (it == event.end() || !it->is_string()) return Kind::lifecycle;
  const std::string& name = it->get_ref<const std::string&>();
  if (name == "camera-preview" || name == "frame") return Kind::preview;
  if (name == "cursor-click" || name == "cursor-shape" || name == "key") return Kind::telemetry;
  return Kind::lifecycle;
}

void writeAll(int fd, const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // reader gone: the line is lost, the process goes on
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Lines wait here for the one writer thread; emitting threads never block on the host.
class EventQueue {
 public:
  static EventQueue& instance() {
    static EventQueue* queue = new EventQueue;  // lives until the process ends
    return *queue;
  }

  // `final`: the line the process ends on; previews and telemetry after it are not sent.
  void push(std::string line, Kind kind, bool final = false) {
    std::unique_lock lock(mutex_);
    if (ended_ && kind != Kind::lifecycle) return;
    if (final) ended_ = true;
    if (kind == Kind::preview && previewBytes_ + line.size() > kPreviewBytes) {
      ++dropped_.previews;
      return;
    }
    if (kind == Kind::telemetry && queuedBytes_ - previewBytes_ + line.size() > kTelemetryBytes) {
      ++dropped_.telemetry;
      return;
    }
    if (kind == Kind::preview) previewBytes_ += line.size();
    queuedBytes_ += line.size();
    lines_.push_back({std::move(line), kind, fd_});
    if (!started_) {
      started_ = true;
      std::thread([this] {
        nameThisThread("events out");
        writeLoop();
      }).detach();
    }
    wake_.notify_one();
  }

  bool flush(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    for (;;) {
      uint64_t before = writtenLines_;
      if (idle_.wait_for(lock, patience, [this] { return lines_.empty() && !writing_; }))
        return true;
      if (writtenLines_ == before) return false;  // no progress: the host does not read
    }
  }

  void setOutput(int fd) {
    std::lock_guard lock(mutex_);
    fd_ = fd;
    ended_ = false;
  }

  DroppedEvents dropped() {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

 private:
  struct Line {
    std::string text;
    Kind kind;
    int fd;
  };

  void writeLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !lines_.empty(); });
      Line line = std::move(lines_.front());
      lines_.pop_front();
      queuedBytes_ -= line.text.size();
      if (line.kind == Kind::preview) previewBytes_ -= line.text.size();
      writing_ = true;
      DroppedEvents dropped = dropped_;
      lock.unlock();
      {
        std::lock_guard guard(outputLock());
        writeAll(line.fd, line.text);
      }
      reportDrops(dropped);
      lock.lock();
      writing_ = false;
      ++writtenLines_;
      idle_.notify_all();
    }
  }

  // Says once per new batch of drops, on standard error, that the host fell behind.
  void reportDrops(const DroppedEvents& now) {
    if (now.previews == reported_.previews && now.telemetry == reported_.telemetry) return;
    std::string text = "[events] standard output was not read: " +
                       std::to_string(now.previews - reported_.previews) + " previews and " +
                       std::to_string(now.telemetry - reported_.telemetry) +
                       " telemetry events dropped\n";
    reported_ = now;
    writeAll(STDERR_FILENO, text);
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Line> lines_;
  size_t queuedBytes_ = 0, previewBytes_ = 0;
  bool started_ = false, writing_ = false, ended_ = false;
  uint64_t writtenLines_ = 0;
  int fd_ = STDOUT_FILENO;
  DroppedEvents dropped_;
  DroppedEvents reported_;  // writer thread only
};

}  // namespace

std::mutex& outputLock() {
  static std::mutex lock;
  return lock;
}

void setEventOutputForTesting(int fd) {
  EventQueue::instance().flush(std::chrono::seconds(10));
  EventQueue::instance().setOutput(fd);
}

bool flushEvents(std::chrono::milliseconds patience) {
  return EventQueue::instance().flush(patience);
}

DroppedEvents droppedEvents() { return EventQueue::instance().dropped(); }

namespace {

// The event as one line; nothing when it cannot be serialised.
std::optional<std::string> lineOf(const Json& event) {
  std::string line;
  try {
    // nlohmann's object type is an ordered map, so every level comes out in ascending key order.
    // Text from the system (window titles, device names) is not always valid UTF-8; invalid
    // bytes become U+FFFD instead of the whole event being lost.
    line = event.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  line.push_back('\n');
  return line;
}

}  // namespace

void emit(const Json& event) {
  if (auto line = lineOf(event)) EventQueue::instance().push(std::move(*line), kindOf(event));
}

void emitFinal(const Json& event) {
  if (auto line = lineOf(event))
    EventQueue::instance().push(std::move(*line), kindOf(event), /*final=*/true);
}

Json rect(double x, double y, double width, double height) {
  return Json{{"x", x}, {"y", y}, {"width", std::fabs(width)}, {"height", std::fabs(height)}};
}

}  // namespace tavolu
