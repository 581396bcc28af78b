// Turns one camera frame into a small JPEG preview event: scale down, JPEG, base64, emit.
#pragma once

#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "capture/preview/jpeg_plane_coder.h"
#include "capture/preview/yuv420_image.h"
#include "capture/preview/yuv420_scaler.h"
#include "platform/pixel_buffer.h"

namespace tavolu {

// At most one preview frame queued or encoding; taken without waiting, released by the encoder.
using PreviewGate = std::counting_semaphore<1>;

// The rendering context of a preview queue: turns a frame into JPEG bytes. Used on one queue.
class PreviewRenderer {
 public:
  virtual ~PreviewRenderer() = default;
  // JPEG of `frame` with its shorter side brought down to at most `cap` pixels (never enlarged,
  // aspect ratio kept) at `quality` (0...1); empty when no JPEG could be made.
  virtual std::vector<uint8_t> renderJpeg(const PixelBuffer& frame, int cap, double quality) = 0;
};

struct PreviewSize {
  int width = 0;
  int height = 0;
};
// The preview size of a width x height frame: scale min(cap / shorter side, 1), rounded to whole
// pixels, at least 1.
PreviewSize previewSize(int width, int height, int cap);

// Converts the frame to full-range BT.601 4:2:0 at its own size (libyuv), scales the three
// planes with Lanczos (libswscale) and compresses them as they are (JpegPlaneCoder), so colour
// is converted once, and on the frame's own pixels. Buffers are kept from frame to frame.
class JpegPreviewRenderer : public PreviewRenderer {
 public:
  JpegPreviewRenderer();
  ~JpegPreviewRenderer() override;
  JpegPreviewRenderer(const JpegPreviewRenderer&) = delete;
  JpegPreviewRenderer& operator=(const JpegPreviewRenderer&) = delete;

  // Empty for a frame without pixels, with fewer bytes than its size and stride need, or whose
  // preview would be too large for a JPEG; throws Error when a library fails.
  std::vector<uint8_t> renderJpeg(const PixelBuffer& frame, int cap, double quality) override;

 private:
  Yuv420Image frame_;    // the frame at its own size, when it has to be scaled
  Yuv420Image preview_;  // the picture that is compressed
  Yuv420Scaler scaler_;
  JpegPlaneCoder coder_;
};

// Standard base64 (A-Z a-z 0-9 + /, "=" padding, no line breaks).
std::string base64Encode(const std::vector<uint8_t>& bytes);

// Renders `frame` with `context` and emits {"event": eventName, "jpeg": base64} when a JPEG came
// out; releases `gate` in every case.
void encodePreviewFrame(const PixelBufferRef& frame, PreviewRenderer& context, PreviewGate& gate,
                        int cap, double quality, const std::string& eventName);

}  // namespace tavolu
