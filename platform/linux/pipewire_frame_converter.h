// Turns the buffers of a PipeWire screen stream into delivered BGRA frames: what of the buffer
// is valid (crop), what of it is read (the configured source rectangle), whether anything in
// that area changed (damage), and the picture scaled to the configured size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/frame_geometry.h"
#include "platform/linux/pipewire_cursor.h"
#include "platform/linux/pixel_buffer_pool.h"
#include "platform/screen_stream.h"

namespace tavolu {

// One buffer as PipeWire hands it over: 32-bit pixels, blue first, and its metadata.
struct PipeWireBuffer {
  const uint8_t* data = nullptr;  // none: the buffer holds no picture (a cursor-only update)
  int width = 0, height = 0, stride = 0;
  std::optional<PixelRect> crop;                 // the valid part; none: all of it
  std::optional<std::vector<PixelRect>> damage;  // what changed; none: unknown (all of it)
  std::optional<PipeWireCursorUpdate> cursor;    // news about the pointer, if any
};

class PipeWireFrameConverter {
 public:
  // `sourceRect`: the part of the valid picture to read (points = pixels), none for all;
  // `width` x `height`: the delivered size (0: the read part's own size).
  PipeWireFrameConverter(std::optional<Rect> sourceRect, int width, int height);

  struct Frame {
    std::shared_ptr<PixelBuffer> pixels;  // the new picture; none when nothing changed
    PixelRect area;                       // what was read, in buffer pixels (crop applied)
  };

  // The picture of `buffer` when something in the read area changed since the previous one
  // (the first buffer always counts as changed), else a frame without pixels.
  Frame convert(const PipeWireBuffer& buffer);

 private:
  std::optional<Rect> sourceRect_;
  int width_, height_;
  std::optional<PixelRect> lastArea_;
  PixelBufferPool pool_{12};
};

}  // namespace tavolu
