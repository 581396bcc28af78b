#include "capture/preview/jpeg_plane_coder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <random>
#include <string>

namespace tavolu {
namespace {

// A picture of one kind: flat grey, noise, or a smooth gradient with fine stripes.
Yuv420Image picture(int width, int height, const std::string& kind, unsigned seed = 1) {
  Yuv420Image image;
  image.resize(width, height);
  std::mt19937 random(seed);
  for (int p = 0; p < 3; ++p) {
    int w = p ? image.chromaWidth() : width, h = p ? image.chromaHeight() : height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int v = 128;
        if (kind == "noise") v = static_cast<int>(random() % 256);
        if (kind == "gradient") v = (x * 255 / w + y * 64 / h + (x % 3) * 20 + p * 40) % 256;
        image.plane(p)[static_cast<size_t>(y) * image.stride(p) + x] = static_cast<uint8_t>(v);
      }
  }
  return image;
}

// PSNR of the JPEG's decoded planes against `source`; -1 when it does not decode cleanly.
double psnr(const std::vector<uint8_t>& jpeg, const Yuv420Image& source) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colours = 0;
  double result = -1;
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                          &colours) == 0 &&
      width == source.width() && height == source.height() && subsampling == TJSAMP_420) {
    Yuv420Image decoded;
    decoded.resize(width, height);
    unsigned char* planes[3] = {decoded.plane(0), decoded.plane(1), decoded.plane(2)};
    int strides[3] = {decoded.stride(0), decoded.stride(1), decoded.stride(2)};
    if (tjDecompressToYUVPlanes(handle, jpeg.data(), jpeg.size(), planes, width, strides, height,
                                0) == 0) {
      double sum = 0;
      long n = 0;
      for (int p = 0; p < 3; ++p) {
        int w = p ? source.chromaWidth() : width, h = p ? source.chromaHeight() : height;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x, ++n) {
            double d = decoded.plane(p)[static_cast<size_t>(y) * decoded.stride(p) + x] -
                       source.plane(p)[static_cast<size_t>(y) * source.stride(p) + x];
            sum += d * d;
          }
      }
      result = sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
    }
  }
  tjDestroy(handle);
  return result;
}

TEST(JpegPlaneCoder, TablesLearntFromOnePictureCodeEveryLaterOne) {
  // Huffman tables are measured on one picture and reused: measured on a flat picture (a
  // handful of symbols), they must still code noise and stripes, which use nearly all of them.
  // Sizes change on the way, including ones that are not whole blocks.
  struct Step {
    int width, height;
    const char* kind;
    int quality;
    double minPsnr;
  } steps[] = {
      {640, 360, "flat", 82, 45},  {640, 360, "noise", 82, 20},    {640, 360, "gradient", 82, 30},
      {640, 360, "noise", 82, 20}, {640, 360, "gradient", 82, 30}, {640, 360, "noise", 82, 20},
      {640, 360, "flat", 82, 45},  {640, 360, "noise", 82, 20},    {640, 360, "gradient", 82, 30},
      {640, 360, "noise", 82, 20}, {33, 17, "flat", 80, 45},       {33, 17, "noise", 80, 20},
      {1, 1, "noise", 80, 20},     {961, 541, "gradient", 5, 15},  {961, 541, "noise", 100, 30},
  };
  JpegPlaneCoder coder;
  std::vector<uint8_t> jpeg;
  unsigned seed = 1;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " " + s.kind + " at " +
                 std::to_string(s.quality));
    Yuv420Image image = picture(s.width, s.height, s.kind, ++seed);
    Yuv420Image source = picture(s.width, s.height, s.kind, seed);  // the coder pads `image`
    coder.compress(image, s.quality, jpeg);
    EXPECT_GE(psnr(jpeg, source), s.minPsnr);
  }
}

TEST(JpegPlaneCoder, ReusedTablesCostLittleOverTablesMadeForThePicture) {
  // The first picture gets tables made for it; the same picture again is coded with those
  // tables completed for every symbol, which must stay close in size.
  std::vector<uint8_t> fresh, reused;
  for (const char* kind : {"gradient", "noise"}) {
    SCOPED_TRACE(kind);
    Yuv420Image image = picture(960, 540, kind);
    JpegPlaneCoder own;
    own.compress(image, 82, fresh);
    own.compress(image, 82, reused);
    EXPECT_LE(reused.size(), fresh.size() * 1.02);
    EXPECT_EQ(psnr(reused, picture(960, 540, kind)), psnr(fresh, picture(960, 540, kind)));
  }
}

}  // namespace
}  // namespace tavolu
