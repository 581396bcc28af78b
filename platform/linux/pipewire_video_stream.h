// A PipeWire video stream read from a remote the portal handed over: negotiates 32-bit
// BGRx/BGRA pictures in shared memory at most `maxFps` per second, and passes every buffer that
// brings a picture or news about the pointer, with its damage, crop, cursor and time, to a
// callback on PipeWire's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/pipewire_frame_converter.h"

namespace tavolu {

class PipeWireVideoStream {
 public:
  struct Callbacks {
    // A buffer; `ptsNs` is its time on the host clock (CLOCK_MONOTONIC). PipeWire's thread.
    std::function<void(const PipeWireBuffer& buffer, int64_t ptsNs)> frame;
    // The stream ended on its own (the producer went away or failed). Called at most once.
    std::function<void(const std::string& reason)> ended;
  };

  // Connects on `fd` (taken over) to node `node`; throws Error when PipeWire refuses.
  PipeWireVideoStream(int fd, uint32_t node, int maxFps, Callbacks callbacks);
  ~PipeWireVideoStream();
  PipeWireVideoStream(const PipeWireVideoStream&) = delete;
  PipeWireVideoStream& operator=(const PipeWireVideoStream&) = delete;

  // Ends the stream; no callback runs once this returns.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The valid part of the first picture of node `node` on `fd` (taken over), waiting at most
// `timeout`; none when no picture came. Window streams report only the largest size they may
// reach: their first picture's crop is the window's own size.
std::optional<PixelRect> firstPictureArea(int fd, uint32_t node, std::chrono::milliseconds timeout);

// The host time of a buffer: its own presentation time when that is a plausible host clock
// reading (within a second of `nowNs`), else `nowNs`.
int64_t bufferHostTime(int64_t bufferPtsNs, int64_t nowNs);

}  // namespace tavolu
