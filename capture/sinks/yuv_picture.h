// The encoder's input pictures: 4:2:0 planar (I420), BT.601 limited range, made from BGRA
// frames as soon as a sink accepts them. A queued I420 picture takes 3/8 of the memory of the
// BGRA frame, and the frame goes back to its producer's pool at once.
#pragma once

#include <memory>
#include <vector>

#include "capture/sinks/libav_ptr.h"
#include "platform/geometry.h"
#include "platform/pixel_buffer.h"

namespace tavolu {

struct YuvPicture {
  av::FramePtr frame;  // AV_PIX_FMT_YUV420P; its buffers are owned by the frame
  int width() const { return frame->width; }
  int height() const { return frame->height; }
};

using YuvPictureRef = std::shared_ptr<const YuvPicture>;

// Converts `bgra` into `out` (whose size it keeps), scaling first when the sizes differ;
// `scratch` holds the scaled BGRA picture between calls.
void convertToYuv(const PixelBuffer& bgra, YuvPicture& out, PixelBuffer& scratch);

// Makes `out` the conversion of `bgra` by copying `previous` (the conversion of a picture that
// differs from `bgra` only inside `changed`) and converting the changed areas alone, widened to
// whole 2x2 chroma blocks: the result equals convertToYuv()'s. `out` may be `previous` itself:
// then nothing is copied. False, leaving `out` as it was, when the sizes differ or so much
// changed that converting all of it costs no more.
bool updateYuv(const PixelBuffer& bgra, const YuvPicture& previous,
               const std::vector<PixelRect>& changed, YuvPicture& out);

// Recycles pictures that nobody holds any more. Used from one thread at a time (the one that
// fills the pictures); other threads may only release their references.
class YuvPicturePool {
 public:
  YuvPicturePool(int width, int height) : width_(width), height_(height) {}

  // A picture of the pool's size that nobody else holds; its contents are unspecified.
  // Throws Error when no memory can be had.
  std::shared_ptr<YuvPicture> acquire();

  // True when `holder` and the pool are the only holders of the picture and libav keeps no
  // reference to it: whoever else used it (an encoder thread) is done with it.
  bool onlyHeldBy(const std::shared_ptr<YuvPicture>& holder) const;

  // Pictures made so far (tests).
  size_t size() const { return pictures_.size(); }

 private:
  int width_, height_;
  std::vector<std::shared_ptr<YuvPicture>> pictures_;
};

}  // namespace tavolu
