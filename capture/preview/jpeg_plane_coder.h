// Baseline JPEG of a full-range 4:2:0 picture, compressed from its planes as they are (libjpeg),
// with quantisation and Huffman tables chosen for the most picture per byte.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/preview/yuv420_image.h"

namespace tavolu {

// Keeps libjpeg's compressor and the Huffman tables learnt from recent pictures; used on one
// queue at a time.
class JpegPlaneCoder {
 public:
  JpegPlaneCoder();
  ~JpegPlaneCoder();
  JpegPlaneCoder(const JpegPlaneCoder&) = delete;
  JpegPlaneCoder& operator=(const JpegPlaneCoder&) = delete;

  // Compresses `picture` at `quality` (1...100, clamped) into `out`. The room past the
  // picture's width in each row is overwritten with the row's last sample. Throws Error when
  // libjpeg fails.
  void compress(Yuv420Image& picture, int quality, std::vector<uint8_t>& out);

  struct State;  // libjpeg's compressor (made on first use) and its output buffer

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tavolu
