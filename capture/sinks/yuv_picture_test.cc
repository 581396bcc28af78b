#include "capture/sinks/yuv_picture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tavolu {
namespace {

std::shared_ptr<PixelBuffer> solid(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
  auto p = PixelBuffer::make(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* px = p->row(y) + 4 * x;
      px[0] = b, px[1] = g, px[2] = r, px[3] = 255;
    }
  return p;
}

// BT.601 limited range, as the track is tagged: white 235, black 16, grey 128 chroma.
TEST(ConvertToYuv, GivesLimitedRangeBt601AndScalesOtherSizes) {
  struct Case {
    int width, height;  // of the BGRA picture; the YUV picture is 64x32
    uint8_t b, g, r;
    int y, u, v;
  } cases[] = {
      {64, 32, 255, 255, 255, 235, 128, 128},  {64, 32, 0, 0, 0, 16, 128, 128},
      {64, 32, 0, 0, 255, 82, 90, 240},         // red
      {128, 48, 255, 255, 255, 235, 128, 128},  // scaled down
      {30, 20, 0, 0, 0, 16, 128, 128},          // scaled up
  };
  YuvPicturePool pool(64, 32);
  PixelBuffer scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto picture = pool.acquire();
    convertToYuv(*solid(c.width, c.height, c.b, c.g, c.r), *picture, scratch);
    const AVFrame* f = picture->frame.get();
    ASSERT_EQ(picture->width(), 64);
    ASSERT_EQ(picture->height(), 32);
    for (auto [x, y] : {std::pair{0, 0}, {63, 31}, {31, 15}}) {
      EXPECT_NEAR(f->data[0][y * f->linesize[0] + x], c.y, 2);
      EXPECT_NEAR(f->data[1][y / 2 * f->linesize[1] + x / 2], c.u, 2);
      EXPECT_NEAR(f->data[2][y / 2 * f->linesize[2] + x / 2], c.v, 2);
    }
  }
}

// A picture comes back once nobody holds it, also not libav (a reference taken by the encoder).
TEST(YuvPicturePool, ReusesOnlyPicturesNobodyHolds) {
  YuvPicturePool pool(16, 16);
  auto a = pool.acquire();
  auto b = pool.acquire();
  EXPECT_NE(a, b);
  const YuvPicture* first = a.get();
  a.reset();
  auto c = pool.acquire();
  EXPECT_EQ(c.get(), first);

  AVFrame* held = av_frame_alloc();
  ASSERT_EQ(av_frame_ref(held, c->frame.get()), 0);
  c.reset();
  auto d = pool.acquire();
  EXPECT_NE(d.get(), first) << "libav still holds its buffers";
  av_frame_free(&held);
  d.reset();
  b.reset();
  EXPECT_EQ(pool.size(), 3u);
  pool.acquire();
  EXPECT_EQ(pool.size(), 3u);
}

}  // namespace
}  // namespace tavolu
