#include "capture/preview/yuv420_scaler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace tavolu {
namespace {

using Sample = std::function<uint8_t(int x, int y)>;

Yuv420Image picture(int width, int height, Sample y, Sample cb, Sample cr) {
  Yuv420Image image;
  image.resize(width, height);
  const Sample* samples[3] = {&y, &cb, &cr};
  for (int p = 0; p < 3; ++p) {
    int w = p == 0 ? width : image.chromaWidth(), h = p == 0 ? height : image.chromaHeight();
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) image.plane(p)[row * image.stride(p) + x] = (*samples[p])(x, row);
  }
  return image;
}

Sample flat(uint8_t value) {
  return [value](int, int) { return value; };
}

// Largest difference between every sample of plane `p` and `expected`.
int worst(const Yuv420Image& image, int p, Sample expected) {
  int w = p == 0 ? image.width() : image.chromaWidth();
  int h = p == 0 ? image.height() : image.chromaHeight();
  int most = 0;
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x)
      most = std::max(most, std::abs(image.plane(p)[row * image.stride(p) + x] - expected(x, row)));
  return most;
}

TEST(Yuv420Scaler, FlatPlanesKeepTheirFullRangeValuesToTheLastRowAndColumn) {
  // Limited-range handling would pull 0 and 255 towards 16 and 235; odd sizes have a last
  // chroma column and row that cover a single luma column and row.
  struct Case {
    int sw, sh, tw, th;
    uint8_t y, cb, cr;
  } cases[] = {
      {1920, 1080, 960, 540, 0, 255, 0},    {1920, 1080, 1280, 720, 255, 0, 255},
      {1921, 1081, 960, 540, 16, 128, 240}, {1081, 1921, 541, 961, 235, 16, 128},
      {7, 5, 3, 2, 255, 255, 255},          {4000, 3, 1333, 1, 0, 0, 0},
  };
  Yuv420Scaler scaler;
  for (const auto& c : cases) {
    Yuv420Image source = picture(c.sw, c.sh, flat(c.y), flat(c.cb), flat(c.cr));
    Yuv420Image target;
    target.resize(c.tw, c.th);
    scaler.scale(source, target);
    // libswscale's rounding may move a sample by one.
    EXPECT_LE(worst(target, 0, flat(c.y)), 1) << c.sw << "x" << c.sh << " -> " << c.tw;
    EXPECT_LE(worst(target, 1, flat(c.cb)), 1) << c.sw << "x" << c.sh << " -> " << c.tw;
    EXPECT_LE(worst(target, 2, flat(c.cr)), 1) << c.sw << "x" << c.sh << " -> " << c.tw;
  }
}

TEST(Yuv420Scaler, EdgesStayInPlaceAndPlanesStaySeparate) {
  // Luma dark on the left, chroma split top and bottom with opposite signs: a swapped or
  // shifted plane puts an edge in the wrong place.
  Yuv420Image source = picture(
      1920, 1080, [](int x, int) -> uint8_t { return x < 640 ? 20 : 220; },
      [](int, int y) -> uint8_t { return y < 270 ? 60 : 200; },
      [](int, int y) -> uint8_t { return y < 270 ? 200 : 60; });
  Yuv420Image target;
  target.resize(960, 540);
  Yuv420Scaler scaler;
  scaler.scale(source, target);
  // Lanczos rings next to an edge; a few samples away it has settled.
  auto settled = [](int v, int edge) { return std::abs(v - edge) > 4; };
  for (int y = 0; y < 540; y += 7)
    for (int x = 0; x < 960; x += 5) {
      if (!settled(x, 320)) continue;
      EXPECT_NEAR(target.plane(0)[y * target.stride(0) + x], x < 320 ? 20 : 220, 1) << x;
    }
  for (int y = 0; y < 270; ++y) {
    if (!settled(y, 135)) continue;
    EXPECT_NEAR(target.plane(1)[y * target.stride(1) + 100], y < 135 ? 60 : 200, 1) << y;
    EXPECT_NEAR(target.plane(2)[y * target.stride(2) + 100], y < 135 ? 200 : 60, 1) << y;
  }
}

TEST(Yuv420Scaler, ANewSizeGetsFiltersOfItsOwn) {
  // One scaler, sizes changing between calls (the two preview uses, or a camera that changes
  // its size): each result must equal that of a scaler made for it.
  Sample ramp = [](int x, int y) -> uint8_t { return static_cast<uint8_t>((x * 3 + y * 5) % 256); };
  struct Size {
    int sw, sh, tw, th;
  } sizes[] = {
      {640, 480, 320, 240}, {1920, 1080, 960, 540}, {640, 480, 480, 360}, {640, 480, 320, 240}};
  Yuv420Scaler reused;
  for (const auto& s : sizes) {
    Yuv420Image source = picture(s.sw, s.sh, ramp, flat(90), flat(160));
    Yuv420Image once, fresh;
    once.resize(s.tw, s.th);
    fresh.resize(s.tw, s.th);
    reused.scale(source, once);
    Yuv420Scaler().scale(source, fresh);
    EXPECT_EQ(worst(once, 0, [&](int x, int y) { return fresh.plane(0)[y * fresh.stride(0) + x]; }),
              0)
        << s.sw << "x" << s.sh << " -> " << s.tw << "x" << s.th;
  }
}

TEST(Yuv420Image, ResizingKeepsLargeEnoughMemoryAndAlignsRows) {
  Yuv420Image image;
  image.resize(1921, 1081);
  EXPECT_EQ(image.chromaWidth(), 961);
  EXPECT_EQ(image.chromaHeight(), 541);
  const uint8_t* first = image.plane(0);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.plane(p)) % 64, 0u) << p;
    EXPECT_EQ(image.stride(p) % 64, 0) << p;
    EXPECT_GE(image.stride(p), p == 0 ? 1921 : 961) << p;
  }
  EXPECT_GE(image.plane(1), image.plane(0) + image.stride(0) * 1082);  // room for row 1081
  EXPECT_GE(image.plane(2), image.plane(1) + image.stride(1) * 541);
  EXPECT_GE(image.stride(0), 1922);  // and for column 1921

  // Rows hold whole JPEG blocks: 16 luma and 8 chroma samples.
  EXPECT_GE(image.stride(0), 1936);
  EXPECT_GE(image.stride(1), 968);

  image.resize(960, 540);
  EXPECT_EQ(image.plane(0), first);
  EXPECT_EQ(image.width(), 960);
  EXPECT_EQ(image.chromaHeight(), 270);
}

}  // namespace
}  // namespace tavolu
