// Which parts of the captured picture changed, frame by frame, so that a recycled frame buffer
// can be brought up to date by copying only those parts from the persistent picture (the
// canvas) instead of the whole screen.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/linux/frame_geometry.h"

namespace tavolu {

// The row ranges of the picture that `rects` touch, merged, sorted, clipped to [0, height):
// what is read from the server (whole rows, so the canvas and its record stay exact).
std::vector<PixelRect> dirtyRows(const std::vector<PixelRect>& rects, int width, int height);

class FrameDamageHistory {
 public:
  // Canvas updates remembered; a buffer that shows an older one is copied whole.
  static constexpr size_t kDepth = 16;

  // Forgets everything (the canvas was read whole or is gone): every buffer is copied whole.
  void reset();

  // Records that the canvas changed in `rects` (canvas coordinates) for a new frame; returns
  // the frame's number.
  uint64_t record(std::vector<PixelRect> rects);

  // The canvas areas to copy into a buffer that showed the canvas of frame `shown` so that it
  // shows the latest one; nothing when the buffer must be copied whole (it never showed the
  // canvas, or showed one too old or from before a reset).
  std::optional<std::vector<PixelRect>> since(std::optional<uint64_t> shown) const;

 private:
  struct Entry {
    uint64_t frame;
    std::vector<PixelRect> rects;
  };
  uint64_t next_ = 1;
  uint64_t resetAt_ = 0;  // frames up to this one predate the last reset
  std::deque<Entry> entries_;
};

}  // namespace tavolu
