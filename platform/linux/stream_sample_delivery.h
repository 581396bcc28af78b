// The one road from a screen stream's threads to its delegate. Every sample and the stop report
// travel through `post` and are handed over only while the delivery is open; closing it waits
// for a handover in progress (unless the delegate itself closes it from inside one), so after
// close() the delegate hears nothing more. The stream's own threads never wait for the lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/linux/frame_queue_limit.h"
#include "platform/screen_stream.h"

namespace tavolu {

class StreamSampleDelivery : public std::enable_shared_from_this<StreamSampleDelivery> {
 public:
  StreamSampleDelivery(StreamDelegate& delegate, QueuePost post, int depth)
      : delegate_(&delegate), post_(std::move(post)), limit_(depth) {}

  // A screen frame; false when `depth` frames already wait (the frame is dropped).
  bool offerFrame(StreamSample sample) {
    if (!limit_.tryEnter()) return false;
    post_([self = shared_from_this(), sample = std::move(sample)] {
      self->limit_.leave();
      self->hand([&](StreamDelegate& d) { d.streamDidOutput(sample, StreamOutputType::screen); });
    });
    return true;
  }

  // An audio or microphone buffer.
  void offerAudio(StreamSample sample, StreamOutputType type) {
    post_([self = shared_from_this(), sample = std::move(sample), type] {
      self->hand([&](StreamDelegate& d) { d.streamDidOutput(sample, type); });
    });
  }

  // The stream ended on its own: reported once, and not at all after close().
  void stopped(const Error& error) {
    if (closed_.load() || stopReported_.exchange(true)) return;
    post_([self = shared_from_this(), error] {
      self->hand([&](StreamDelegate& d) {
        self->closed_ = true;  // nothing follows the stop report
        d.streamDidStop(error);
      });
    });
  }

  // Nothing reaches the delegate after this returns.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

  // Frames dropped because the queue was full.
  uint64_t dropped() const { return limit_.dropped(); }

 private:
  template <typename Fn>
  void hand(Fn fn) {
    std::lock_guard lock(mutex_);
    if (!closed_) fn(*delegate_);
  }

  StreamDelegate* delegate_;
  QueuePost post_;
  FrameQueueLimit limit_;
  std::recursive_mutex mutex_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> stopReported_{false};
};

}  // namespace tavolu
