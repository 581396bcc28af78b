// Lanczos downscaling (two lobes) of full-range 4:2:0 pictures, all three planes in one pass
// (libswscale).
#pragma once

#include <memory>

#include "capture/preview/yuv420_image.h"

struct SwsContext;

namespace tavolu {

class Yuv420Scaler {
 public:
  Yuv420Scaler();
  ~Yuv420Scaler();
  Yuv420Scaler(const Yuv420Scaler&) = delete;
  Yuv420Scaler& operator=(const Yuv420Scaler&) = delete;

  // Scales the whole of `source` to the size `target` has; throws Error when libswscale cannot
  // scale between the two sizes.
  void scale(const Yuv420Image& source, Yuv420Image& target);

 private:
  struct ContextFree {
    void operator()(SwsContext* context) const;
  };
  // Made again only when a size changes: its filters are computed for one pair of sizes.
  std::unique_ptr<SwsContext, ContextFree> context_;
  int sourceWidth_ = 0, sourceHeight_ = 0, targetWidth_ = 0, targetHeight_ = 0;
};

}  // namespace tavolu
