/*
 * Tracks the pointer a screen stream reports beside its pictures and paints it into copies of
 * frames. `apply` folds each update into the position and a shared image, and reports whether a
 * frame would now look different. `drawPointer` copies the frame into a buffer from the pool. It
 * then maps the hot spot from stream pixels into the frame through `area` and `layout`, scales the
 * image by the same factors when the frame is scaled, and hands the result to `drawCursor`.
 */
#include "platform/linux/stream_pointer.h"

#include <libyuv/scale_argb.h>

#include <cmath>
#include <cstring>

#include "platform/linux/frame_compositing.h"

namespace tavolu {

bool StreamPointer::apply(const PipeWireCursorUpdate& update) {
  // The first update always counts as a change, because nothing was shown before it.
  bool changed = !known || x != update.x || y != update.y;
  known = true;
  x = update.x;
  y = update.y;
  switch (update.look) {
    case PipeWireCursorUpdate::Look::unchanged:
      break;
    case PipeWireCursorUpdate::Look::hidden:
      changed |= image != nullptr;
      image.reset();
      break;
    case PipeWireCursorUpdate::Look::image: {
      const CursorImage& n = update.image;
      // Comparing every pixel means a resent identical image neither counts as a change nor
      // replaces the shared image.
      bool same = image && image->width == n.width && image->height == n.height &&
                  image->hotSpot.x == n.hotSpot.x && image->hotSpot.y == n.hotSpot.y &&
                  image->argb == n.argb;
      if (!same) image = std::make_shared<const CursorImage>(n);
      changed |= !same;
      break;
    }
  }
  return changed;
}

std::shared_ptr<PixelBuffer> drawPointer(const PixelBuffer& frame, const PixelRect& area,
                                         const FrameLayout& layout, const StreamPointer& pointer,
                                         PixelBufferPool& pool) {
  auto out = pool.acquire(frame.width, frame.height);
  for (int y = 0; y < frame.height; ++y)
    std::memcpy(out->row(y), frame.row(y), size_t(frame.width) * 4);
  if (!pointer.drawable() || area.empty()) return out;
  const CursorImage& cursor = *pointer.image;
  ImageView view{out->bytes.data(), out->width, out->height, out->stride};

  // Example: a 64x48 area shown in a 32x24 frame gives sx = sy = 0.5. An unscaled layout keeps
  // both factors at 1.
  double sx = layout.scaled ? double(layout.dest.width) / area.width : 1;
  double sy = layout.scaled ? double(layout.dest.height) / area.height : 1;
  // Where the hot spot is in the frame, and the image's top-left corner from there.
  double hotX = layout.dest.x + (pointer.x - area.x) * sx;
  double hotY = layout.dest.y + (pointer.y - area.y) * sy;
  const CursorImage* drawn = &cursor;
  CursorImage scaled;
  if (sx != 1 || sy != 1) {
    // `max(1, …)` keeps an image shrunk below half a pixel at least one pixel wide and tall, so
    // ARGBScale never gets an empty destination.
    scaled.width = std::max(1, int(std::lround(cursor.width * sx)));
    scaled.height = std::max(1, int(std::lround(cursor.height * sy)));
    scaled.hotSpot = {cursor.hotSpot.x * sx, cursor.hotSpot.y * sy};
    scaled.argb.resize(size_t(scaled.width) * scaled.height);
    libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(cursor.argb.data()), cursor.width * 4,
                      cursor.width, cursor.height, reinterpret_cast<uint8_t*>(scaled.argb.data()),
                      scaled.width * 4, scaled.width, scaled.height, libyuv::kFilterBilinear);
    drawn = &scaled;
  }
  // Example: pointer (30, 20) at factor 0.5 puts the hot spot at (15, 10). A 3x2 image with hot
  // spot (1, 1) scales to 2x1 with hot spot (0.5, 0.5), so its top-left is lround(14.5) = 15 and
  // lround(9.5) = 10.
  drawCursor(view, *drawn, int(std::lround(hotX - drawn->hotSpot.x)),
             int(std::lround(hotY - drawn->hotSpot.y)));
  return out;
}

}  // namespace tavolu
