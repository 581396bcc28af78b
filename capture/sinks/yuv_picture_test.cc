#include "capture/sinks/yuv_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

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

std::shared_ptr<PixelBuffer> noise(int width, int height, uint32_t seed) {
  auto p = PixelBuffer::make(width, height);
  for (auto& byte : p->bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  return p;
}

bool samePlanes(const YuvPicture& a, const YuvPicture& b) {
  const AVFrame *fa = a.frame.get(), *fb = b.frame.get();
  for (int plane = 0; plane < 3; ++plane) {
    int rows = plane ? fa->height / 2 : fa->height, bytes = plane ? fa->width / 2 : fa->width;
    for (int y = 0; y < rows; ++y)
      if (std::memcmp(fa->data[plane] + y * fa->linesize[plane],
                      fb->data[plane] + y * fb->linesize[plane], bytes) != 0)
        return false;
  }
  return true;
}

// Bringing the last picture up to date from the changed areas gives exactly the picture a whole
// conversion gives, wherever the areas lie; it declines what it cannot do that way.
TEST(UpdateYuv, EqualsAWholeConversionOrDeclines) {
  constexpr int kWidth = 96, kHeight = 64;
  struct Case {
    const char* name;
    std::vector<PixelRect> changed;  // where the new picture differs, and what is reported
    bool updated;
  } cases[] = {
      {"nothing", {}, true},
      {"one row band, odd edges", {{0, 7, kWidth, 3}}, true},
      {"odd corners and sizes", {{5, 3, 7, 9}, {33, 40, 1, 1}}, true},
      {"overlapping", {{10, 10, 20, 20}, {20, 20, 20, 20}}, true},
      {"at the far edges", {{kWidth - 1, kHeight - 1, 1, 1}, {-4, -4, 6, 6}}, true},
      {"partly outside", {{90, 60, 50, 50}}, true},
      {"empty and outside ones", {{10, 10, 0, 5}, {200, 10, 5, 5}, {3, 3, 2, 2}}, true},
      {"most of the picture", {{0, 0, kWidth, 40}}, false},
  };
  YuvPicturePool pool(kWidth, kHeight);
  PixelBuffer scratch;
  auto before = noise(kWidth, kHeight, 1);
  auto previous = pool.acquire();
  convertToYuv(*before, *previous, scratch);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto after = std::make_shared<PixelBuffer>(*before);
    auto fresh = noise(kWidth, kHeight, 2);
    for (const PixelRect& r : c.changed)
      for (int y = std::max(0, r.y); y < std::min(kHeight, r.bottom()); ++y)
        for (int x = std::max(0, r.x); x < std::min(kWidth, r.right()); ++x)
          std::memcpy(after->row(y) + 4 * x, fresh->row(y) + 4 * x, 4);
    auto whole = pool.acquire();
    convertToYuv(*after, *whole, scratch);
    auto updated = pool.acquire();
    ASSERT_EQ(updateYuv(*after, *previous, c.changed, *updated), c.updated);
    if (c.updated) {
      EXPECT_TRUE(samePlanes(*updated, *whole));
    }
  }
  // Pictures of another size than the track's are scaled whole.
  auto small = pool.acquire();
  EXPECT_FALSE(updateYuv(*noise(48, 32, 3), *previous, {}, *small));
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

// The sink's last picture may be written again only when nobody else (the encoder's queue, or
// libav) still holds it.
TEST(YuvPicturePool, TellsWhenAHolderIsTheOnlyOneLeft) {
  YuvPicturePool pool(16, 16);
  auto last = pool.acquire();
  EXPECT_TRUE(pool.onlyHeldBy(last));
  {
    YuvPictureRef queued = last;
    EXPECT_FALSE(pool.onlyHeldBy(last));
  }
  AVFrame* held = av_frame_alloc();
  ASSERT_EQ(av_frame_ref(held, last->frame.get()), 0);
  EXPECT_FALSE(pool.onlyHeldBy(last)) << "libav still holds its buffers";
  av_frame_free(&held);
  EXPECT_TRUE(pool.onlyHeldBy(last));

  YuvPicturePool other(16, 16);
  EXPECT_FALSE(other.onlyHeldBy(last)) << "another pool's picture";
  EXPECT_FALSE(pool.onlyHeldBy(nullptr));
}

}  // namespace
}  // namespace tavolu
