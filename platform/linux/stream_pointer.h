// The pointer of a screen stream whose pictures leave it out (the compositor sends it as
// cursor metadata instead), and frames with that pointer drawn in.
#pragma once

#include <memory>

#include "platform/input.h"
#include "platform/linux/frame_geometry.h"
#include "platform/linux/pipewire_cursor.h"
#include "platform/linux/pixel_buffer_pool.h"
#include "platform/pixel_buffer.h"

namespace tavolu {

struct StreamPointer {
  bool known = false;                        // a position has been reported
  int x = 0, y = 0;                          // the hot spot, in the stream's pixels
  std::shared_ptr<const CursorImage> image;  // none: hidden, or no look reported yet

  // Takes one update in; true when a frame showing the pointer would now look different.
  bool apply(const PipeWireCursorUpdate& update);
  // Whether there is anything to draw.
  bool drawable() const { return known && image != nullptr; }
};

// A copy of `frame` with `pointer` drawn over it, from `pool`. `frame` shows `area` of the
// stream's pixels laid in as `layout` says, so the pointer lands where it is in the picture and
// is scaled with it.
std::shared_ptr<PixelBuffer> drawPointer(const PixelBuffer& frame, const PixelRect& area,
                                         const FrameLayout& layout, const StreamPointer& pointer,
                                         PixelBufferPool& pool);

}  // namespace tavolu
