/*
 * Turns each decoded frame into an upright luma guide and an upright R, G, B, unused model
 * picture. scale sizes both outputs, tries the libyuv path for planar 4:2:0, and otherwise runs
 * libswscale twice with cached contexts. Each conversion writes into the buffer stage() hands out,
 * which is the output itself when no turn is needed and otherwise staging_ at the size before
 * turning; turn() then mirrors and rotates it into the output, passing through mirrored_ when both
 * are needed. staging_ serves the guide and then the model, so each conversion must finish its
 * turn before the next one stages.
 */
#include "segment/video/frame_scaler.h"

extern "C" {
#include <libavutil/pixdesc.h>
}
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/rotate_argb.h>
#include <libyuv/scale.h>

#include <algorithm>

namespace tavolu::segment {

void Image::resize(int w, int h, int c) {
  width = w, height = h, channels = c;
  // Rows are rounded up to a multiple of 64 bytes: a width of 100 at 4 channels gives 400 bytes,
  // stored as 448; 64 spare bytes follow the last row.
  stride = (w * c + 63) & ~63;  // aligned rows for the vector code of libswscale and libyuv
  pixels.resize(static_cast<size_t>(stride) * h + 64);
}

FrameScaler::FrameScaler(Orientation orientation, int guideWidth, int guideHeight, int modelWidth,
                         int modelHeight)
    : orientation_(orientation),
      guideWidth_(guideWidth),
      guideHeight_(guideHeight),
      modelWidth_(modelWidth),
      modelHeight_(modelHeight) {
  // Maps video-range luma to full range: 16 gives 0, 235 gives 255, 126 gives 128, and values
  // outside 16..235 clamp to 0 or 255.
  for (int v = 0; v < 256; ++v)
    fullRangeLuma_[v] = static_cast<uint8_t>(std::clamp((v - 16) * 255 / 219, 0, 255));
}

Image& FrameScaler::stage(Image& upright) {
  if (orientation_.identity()) return upright;
  const bool sideways = orientation_.sideways();
  // A quarter turn swaps the sides: an upright 8 x 16 picture is staged as 16 x 8.
  staging_.resize(sideways ? upright.height : upright.width,
                  sideways ? upright.width : upright.height, upright.channels);
  return staging_;
}

void FrameScaler::turn(Image& staged, Image& upright) {
  if (orientation_.identity()) return;
  Image* source = &staged;
  if (orientation_.mirrored) {
    // A mirror alone writes straight into the output; with a turn as well, the turn reads the
    // mirrored copy and writes the output.
    Image& target = orientation_.clockwise == 0 ? upright : mirrored_;
    if (&target == &mirrored_) mirrored_.resize(staged.width, staged.height, staged.channels);
    if (staged.channels == 1)
      libyuv::MirrorPlane(staged.pixels.data(), staged.stride, target.pixels.data(), target.stride,
                          staged.width, staged.height);
    else
      libyuv::ARGBMirror(staged.pixels.data(), staged.stride, target.pixels.data(), target.stride,
                         staged.width, staged.height);
    source = &target;
  }
  if (orientation_.clockwise == 0) return;
  // libyuv's rotation modes are the angles in degrees, so 90, 180 and 270 cast directly.
  const auto mode = static_cast<libyuv::RotationMode>(orientation_.clockwise);
  if (upright.channels == 1)
    libyuv::RotatePlane(source->pixels.data(), source->stride, upright.pixels.data(),
                        upright.stride, source->width, source->height, mode);
  else
    libyuv::ARGBRotate(source->pixels.data(), source->stride, upright.pixels.data(), upright.stride,
                       source->width, source->height, mode);
}

void FrameScaler::scaleOne(const AVFrame* frame, SwsPtr& context, AVPixelFormat format, int flags,
                           Image& upright) {
  Image& target = stage(upright);
  // sws_getCachedContext takes over the old context, reusing it when the sizes and formats match,
  // so ownership is released into the call and the result held again.
  context.reset(sws_getCachedContext(context.release(), frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), target.width,
                                     target.height, format, flags, nullptr, nullptr, nullptr));
  if (!context)
    throw Error("FFmpeg", AVERROR(EINVAL),
                std::string("Cannot convert ") +
                    (av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)) ?: "unknown") +
                    " pictures for segmentation.");
  // GRAY8 and RGB0 are single packed planes, so only the first destination plane is set.
  uint8_t* dst[4] = {target.pixels.data()};
  int dstStride[4] = {target.stride};
  avCheck(sws_scale(context.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride),
          "Cannot scale a video picture");
  turn(target, upright);
}

bool FrameScaler::scaleYuv420(const AVFrame* frame, Image& guide, Image& model) {
  if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) return false;
  // Pictures stored bottom-up have negative strides; those go through libswscale.
  if (frame->linesize[0] < 0 || frame->linesize[1] < 0 || frame->linesize[2] < 0) return false;
  const bool fullRange =
      frame->format == AV_PIX_FMT_YUVJ420P || frame->color_range == AVCOL_RANGE_JPEG;

  // Luma straight from the Y plane, stretched to full range where the video stores 16..235.
  Image& g = stage(guide);
  libyuv::ScalePlane(frame->data[0], frame->linesize[0], frame->width, frame->height,
                     g.pixels.data(), g.stride, g.width, g.height, libyuv::kFilterBilinear);
  // Stretching the small staged luma costs one lookup per output sample, before the turn only
  // moves bytes.
  if (!fullRange) {
    for (int y = 0; y < g.height; ++y) {
      uint8_t* row = g.row(y);
      for (int x = 0; x < g.width; ++x) row[x] = fullRangeLuma_[row[x]];
    }
  }
  turn(g, guide);

  // Colour: shrink the three planes first, then convert only the small picture.
  Image& m = stage(model);
  // Chroma planes round up: a model width of 65 gives 33 chroma samples per row.
  const int mw = m.width, mh = m.height, cw = (mw + 1) / 2, ch = (mh + 1) / 2;
  small_.resize(static_cast<size_t>(mw) * mh + 2 * static_cast<size_t>(cw) * ch);
  uint8_t* sy = small_.data();
  uint8_t* su = sy + static_cast<size_t>(mw) * mh;
  uint8_t* sv = su + static_cast<size_t>(cw) * ch;
  // On failure the guide is already written; the libswscale path in scale then fills both outputs
  // again.
  if (libyuv::I420Scale(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                        frame->data[2], frame->linesize[2], frame->width, frame->height, sy, mw, su,
                        cw, sv, cw, mw, mh, libyuv::kFilterBox) != 0)
    return false;
  // libyuv's "ABGR" is R, G, B, A in memory order.
  (fullRange ? libyuv::J420ToABGR : libyuv::I420ToABGR)(sy, mw, su, cw, sv, cw, m.pixels.data(),
                                                        m.stride, mw, mh);
  turn(m, model);
  return true;
}

void FrameScaler::scale(const AVFrame* frame, Image& guide, Image& model) {
  // Outputs are sized to the upright results on every frame; stage and turn read these sizes.
  guide.resize(guideWidth_, guideHeight_, 1);
  model.resize(modelWidth_, modelHeight_, 4);
  if (scaleYuv420(frame, guide, model)) return;
  scaleOne(frame, lumaContext_, AV_PIX_FMT_GRAY8, SWS_BILINEAR, guide);
  scaleOne(frame, colourContext_, AV_PIX_FMT_RGB0, SWS_AREA, model);
}

}  // namespace tavolu::segment
