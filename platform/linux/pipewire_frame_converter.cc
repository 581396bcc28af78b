/*
 * Cuts each PipeWire buffer down to the part it reads and renders that part into a pooled buffer
 * of the configured size. convert clips the buffer to its crop, then picks the read part with
 * grabRect, and skips rendering when the area is unchanged and no damage rectangle touches it.
 * lastArea_ carries the previous area from one call to the next.
 */
#include "platform/linux/pipewire_frame_converter.h"

#include "platform/linux/frame_compositing.h"

namespace tavolu {

PipeWireFrameConverter::PipeWireFrameConverter(std::optional<Rect> sourceRect, int width,
                                               int height)
    : sourceRect_(std::move(sourceRect)), width_(width), height_(height) {}

PipeWireFrameConverter::Frame PipeWireFrameConverter::convert(const PipeWireBuffer& buffer) {
  Frame frame;
  if (!buffer.data || buffer.width <= 0 || buffer.height <= 0 || buffer.stride < buffer.width * 4)
    return frame;
  PixelRect whole{0, 0, buffer.width, buffer.height};
  PixelRect valid = buffer.crop ? intersect(*buffer.crop, whole) : whole;
  if (valid.empty()) return frame;
  PixelRect g = grabRect(valid.width, valid.height, sourceRect_);
  if (g.empty()) return frame;
  // The source rectangle is relative to the valid part: a crop at (20,10) with a source origin of
  // (10,5) reads from buffer pixel (30,15).
  PixelRect area{valid.x + g.x, valid.y + g.y, g.width, g.height};
  frame.area = area;

  // A moved or resized area shows other pixels even where the compositor drew nothing.
  bool changed = !lastArea_ || *lastArea_ != area || !buffer.damage;
  if (!changed)
    for (const PixelRect& d : *buffer.damage) changed |= !intersect(d, area).empty();
  if (!changed) return frame;
  lastArea_ = area;

  int outW = width_ > 0 ? width_ : area.width;
  int outH = height_ > 0 ? height_ : area.height;
  auto out = pool_.acquire(outW, outH);
  ImageView view{
      const_cast<uint8_t*>(buffer.data) + size_t(area.y) * buffer.stride + size_t(area.x) * 4,
      area.width, area.height, buffer.stride};
  renderFrame(view, frameLayout(area.width, area.height, outW, outH), *out);
  frame.pixels = out;
  return frame;
}

}  // namespace tavolu
