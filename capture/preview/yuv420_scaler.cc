#include "capture/preview/yuv420_scaler.h"

#include <string>

#include "platform/error.h"

extern "C" {
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

namespace tavolu {
namespace {

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

Error scalerError(const std::string& what) {
  return Error("Preview", 1, "The camera preview could not be scaled: " + what + ".");
}

}  // namespace

void Yuv420Scaler::ContextFree::operator()(SwsContext* context) const { sws_freeContext(context); }

Yuv420Scaler::Yuv420Scaler() = default;
Yuv420Scaler::~Yuv420Scaler() = default;

void Yuv420Scaler::scale(const Yuv420Image& source, Yuv420Image& target) {
  if (!context_ || sourceWidth_ != source.width() || sourceHeight_ != source.height() ||
      targetWidth_ != target.width() || targetHeight_ != target.height()) {
    // Two lobes rather than libswscale's default three: a third fewer taps, less ringing for
    // the JPEG to spend bytes on, and after JPEG at least as close to a three-lobe reference.
    const double lobes[2] = {2, SWS_PARAM_DEFAULT};
    context_.reset(sws_getContext(source.width(), source.height(), AV_PIX_FMT_YUV420P,
                                  target.width(), target.height(), AV_PIX_FMT_YUV420P, SWS_LANCZOS,
                                  nullptr, nullptr, lobes));
    if (!context_)
      throw scalerError("libswscale has no scaler from " +
                        sizeText(source.width(), source.height()) + " to " +
                        sizeText(target.width(), target.height()));
    // Both sides are full-range JPEG samples: no range conversion, values pass through as
    // they are.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    if (sws_setColorspaceDetails(context_.get(), coefficients, 1, coefficients, 1, 0, 1 << 16,
                                 1 << 16) < 0) {
      context_.reset();
      throw scalerError("libswscale cannot keep full-range samples");
    }
    sourceWidth_ = source.width();
    sourceHeight_ = source.height();
    targetWidth_ = target.width();
    targetHeight_ = target.height();
  }
  int rows = sws_scale(context_.get(), source.planes(), source.strides(), 0, source.height(),
                       target.planes(), target.strides());
  if (rows < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rows, text, sizeof text);
    throw scalerError(std::string("libswscale failed (") + text + ")");
  }
  if (rows != target.height())
    throw scalerError("libswscale wrote " + std::to_string(rows) + " of " +
                      std::to_string(target.height()) + " rows");
}

}  // namespace tavolu
