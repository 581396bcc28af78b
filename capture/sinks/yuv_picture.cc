#include "capture/sinks/yuv_picture.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <atomic>

#include "capture/sinks/libav_error.h"

namespace tavolu {

void convertToYuv(const PixelBuffer& bgra, YuvPicture& out, PixelBuffer& scratch) {
  AVFrame* f = out.frame.get();
  const uint8_t* src = bgra.bytes.data();
  int stride = bgra.stride;
  if (bgra.width != f->width || bgra.height != f->height) {
    if (scratch.width != f->width || scratch.height != f->height)
      scratch = *PixelBuffer::make(f->width, f->height);
    libyuv::ARGBScale(bgra.bytes.data(), bgra.stride, bgra.width, bgra.height, scratch.bytes.data(),
                      scratch.stride, f->width, f->height, libyuv::kFilterBilinear);
    src = scratch.bytes.data();
    stride = scratch.stride;
  }
  // libyuv's "ARGB" is B, G, R, A in memory: our BGRA. The result is BT.601 limited range.
  libyuv::ARGBToI420(src, stride, f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                     f->data[2], f->linesize[2], f->width, f->height);
}

bool updateYuv(const PixelBuffer& bgra, const YuvPicture& previous,
               const std::vector<PixelRect>& changed, YuvPicture& out) {
  AVFrame* f = out.frame.get();
  const int width = f->width, height = f->height;  // even: the encoder's size
  if (bgra.width != width || bgra.height != height || previous.width() != width ||
      previous.height() != height || width % 2 || height % 2)
    return false;
  std::vector<PixelRect> blocks;
  int64_t pixels = 0;
  for (const PixelRect& r : changed) {
    int x0 = std::max(0, r.x) & ~1, y0 = std::max(0, r.y) & ~1;
    int x1 = std::min(width, (std::min(width, r.right()) + 1) & ~1);
    int y1 = std::min(height, (std::min(height, r.bottom()) + 1) & ~1);
    if (r.empty() || x1 <= x0 || y1 <= y0) continue;
    blocks.push_back({x0, y0, x1 - x0, y1 - y0});
    pixels += int64_t(x1 - x0) * (y1 - y0);
  }
  // Beyond half the picture the copy of the rest saves too little to pay for itself.
  if (pixels * 2 > int64_t(width) * height) return false;
  if (&out != &previous && av_frame_copy(f, previous.frame.get()) < 0) return false;
  for (const PixelRect& b : blocks) {
    const uint8_t* src = bgra.row(b.y) + size_t(b.x) * 4;
    libyuv::ARGBToI420(src, bgra.stride, f->data[0] + b.y * f->linesize[0] + b.x, f->linesize[0],
                       f->data[1] + b.y / 2 * f->linesize[1] + b.x / 2, f->linesize[1],
                       f->data[2] + b.y / 2 * f->linesize[2] + b.x / 2, f->linesize[2], b.width,
                       b.height);
  }
  return true;
}

bool YuvPicturePool::onlyHeldBy(const std::shared_ptr<YuvPicture>& holder) const {
  if (!holder || holder.use_count() != 2 || !av_frame_is_writable(holder->frame.get()))
    return false;
  std::atomic_thread_fence(std::memory_order_acquire);  // the other reader is done with it
  return std::any_of(pictures_.begin(), pictures_.end(),
                     [&](const auto& p) { return p == holder; });
}

std::shared_ptr<YuvPicture> YuvPicturePool::acquire() {
  for (auto& p : pictures_) {
    // Only the pool hands out references, from this thread, so a picture that only the pool
    // holds (and that libav no longer references) stays free until it is handed out again.
    if (p.use_count() == 1 && av_frame_is_writable(p->frame.get())) {
      std::atomic_thread_fence(std::memory_order_acquire);  // the last reader is done with it
      return p;
    }
  }
  auto p = std::make_shared<YuvPicture>();
  p->frame.reset(av_frame_alloc());
  if (!p->frame) throw av::error("Could not allocate a video picture", AVERROR(ENOMEM));
  p->frame->format = AV_PIX_FMT_YUV420P;
  p->frame->width = width_;
  p->frame->height = height_;
  av::check(av_frame_get_buffer(p->frame.get(), 0), "Could not allocate a video picture");
  pictures_.push_back(p);
  return p;
}

}  // namespace tavolu
