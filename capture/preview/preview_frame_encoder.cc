/*
 * Turns one camera frame into a base64 JPEG preview event. previewSize picks the output size, and
 * JpegPreviewRenderer converts the BGRA frame to full-range 4:2:0 with libyuv. It scales the
 * result only when that size differs, then compresses preview_. encodePreviewFrame runs any
 * PreviewRenderer, drops the frame on an empty result or a std::exception, and emits the rest. The
 * caller's gate is released on every return.
 */
#include "capture/preview/preview_frame_encoder.h"

#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "capture/main/event_channel.h"
#include "platform/error.h"

extern "C" {
#include <libavutil/base64.h>
}

namespace tavolu {
namespace {

// The largest width or height a JPEG can have.
constexpr int kJpegMaxSide = 65535;

// Releases the gate when the encode job ends, however it ends.
struct GateRelease {
  // Held by reference, and released in the destructor, so an early return or unwinding also frees
  // the gate.
  PreviewGate& gate;
  ~GateRelease() { gate.release(); }
};

Error renderError(const std::string& what) {
  return Error("Preview", 2, "The camera preview could not be made: " + what + ".");
}

}  // namespace

PreviewSize previewSize(int width, int height, int cap) {
  if (width <= 0 || height <= 0) return {};
  // The shorter side sets the scale, capped at 1 so frames are never enlarged: 1920x1080 with cap
  // 540 gives 540/1080 = 0.5, so 960x540, while 640x480 gives min(1.125, 1) = 1.
  double scale = std::min(static_cast<double>(cap) / std::min(width, height), 1.0);
  auto side = [scale](int n) { return std::max(1, static_cast<int>(std::lround(n * scale))); };
  return {side(width), side(height)};
}

JpegPreviewRenderer::JpegPreviewRenderer() = default;
JpegPreviewRenderer::~JpegPreviewRenderer() = default;

std::vector<uint8_t> JpegPreviewRenderer::renderJpeg(const PixelBuffer& frame, int cap,
                                                     double quality) {
  // The stride check uses 64 bits so width * 4 cannot overflow. The bytes must cover stride times
  // height, including the last row's padding.
  if (frame.width <= 0 || frame.height <= 0 || cap <= 0 ||
      frame.stride < static_cast<int64_t>(frame.width) * 4 ||
      frame.bytes.size() < static_cast<size_t>(frame.stride) * frame.height)
    return {};
  PreviewSize out = previewSize(frame.width, frame.height, cap);
  // An unscaled frame keeps its size, so a 70000x3 frame stays too wide and is refused here.
  if (out.width > kJpegMaxSide || out.height > kJpegMaxSide) return {};
  bool scaled = out.width != frame.width || out.height != frame.height;

  // libyuv's "ARGB" is B, G, R, A in memory (our BGRA); its J420 is JPEG's full-range BT.601.
  // Chroma is averaged over two by two pixels, centred as JPEG places it.
  Yuv420Image& converted = scaled ? frame_ : preview_;
  converted.resize(frame.width, frame.height);
  if (libyuv::ARGBToJ420(frame.bytes.data(), frame.stride, converted.plane(0), converted.stride(0),
                         converted.plane(1), converted.stride(1), converted.plane(2),
                         converted.stride(2), frame.width, frame.height) != 0)
    throw renderError("libyuv refused a " + std::to_string(frame.width) + "x" +
                      std::to_string(frame.height) + " frame");
  if (scaled) {
    preview_.resize(out.width, out.height);
    scaler_.scale(frame_, preview_);
  }
  std::vector<uint8_t> jpeg;
  coder_.compress(preview_, static_cast<int>(std::lround(quality * 100)), jpeg);
  return jpeg;
}

std::string base64Encode(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > static_cast<size_t>((INT32_MAX / 4) * 3 - 3)) return {};
  std::string out(AV_BASE64_SIZE(bytes.size()), '\0');
  if (!av_base64_encode(out.data(), static_cast<int>(out.size()), bytes.data(),
                        static_cast<int>(bytes.size())))
    return {};
  // The buffer counts a terminator, so trimming at the first NUL drops it. Empty input gives "".
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

void encodePreviewFrame(const PixelBufferRef& frame, PreviewRenderer& context, PreviewGate& gate,
                        int cap, double quality, const std::string& eventName) {
  GateRelease release{gate};
  if (!frame) return;
  std::vector<uint8_t> jpeg;
  try {
    jpeg = context.renderJpeg(*frame, cap, quality);
  } catch (const std::exception&) {
    return;  // no JPEG: no event
  }
  if (jpeg.empty()) return;
  emit(Json{{"event", eventName}, {"jpeg", base64Encode(jpeg)}});
}

}  // namespace tavolu
