/*
 * Checks PipeWireFrameConverter against synthetic buffers whose pixels encode their own
 * coordinates, so every delivered pixel shows where it was read. Also checks bufferHostTime
 * against a table of timestamps.
 */
#include "platform/linux/pipewire_frame_converter.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/pipewire_video_stream.h"

namespace tavolu {
namespace {

// A recorded buffer: a BGRx picture where pixel (x, y) holds blue = x, green = y, with a
// stride wider than the row, as compositors hand them out.
struct Recorded {
  int width, height, stride;
  std::vector<uint8_t> bytes;
  Recorded(int w, int h, int padding = 16) : width(w), height(h), stride(w * 4 + padding) {
    // The 0xee padding past each row would show up instead of coordinates if a read ran past a
    // row's width.
    bytes.assign(size_t(stride) * h, 0xee);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &bytes[size_t(y) * stride + size_t(x) * 4];
        p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 0x40, p[3] = 0;
      }
  }
  PipeWireBuffer buffer() const { return {bytes.data(), width, height, stride, {}, {}, {}}; }
};

uint8_t blue(const PixelBuffer& b, int x, int y) { return b.row(y)[x * 4]; }
uint8_t green(const PixelBuffer& b, int x, int y) { return b.row(y)[x * 4 + 1]; }

TEST(PipeWireFrameConverter, DamageDecidesWhetherTheReadAreaChanged) {
  Recorded rec(200, 100);
  PipeWireFrameConverter conv(Rect{50, 20, 100, 60}, 0, 0);
  struct Step {
    const char* what;
    std::optional<std::vector<PixelRect>> damage;
    bool changed;
  };
  // The steps share one converter, so each result depends on the area remembered from the step
  // before. The first step counts as changed even though its damage lies outside.
  const Step steps[] = {
      {"first buffer, damage outside", std::vector<PixelRect>{{0, 0, 10, 10}}, true},
      {"damage outside the read area", std::vector<PixelRect>{{0, 0, 49, 100}}, false},
      {"damage touching one pixel of it", std::vector<PixelRect>{{149, 79, 5, 5}}, true},
      {"several regions, none inside", std::vector<PixelRect>{{0, 0, 10, 10}, {160, 0, 40, 100}},
       false},
      {"no damage listed: unknown, taken as changed", std::nullopt, true},
  };
  for (const Step& s : steps) {
    PipeWireBuffer b = rec.buffer();
    b.damage = s.damage;
    auto frame = conv.convert(b);
    EXPECT_EQ(frame.pixels != nullptr, s.changed) << s.what;
    // With no crop, the area is the source rectangle itself. Its last pixel, (149,79), is the one
    // the third step's damage {149,79,5,5} touches.
    EXPECT_EQ(frame.area, (PixelRect{50, 20, 100, 60})) << s.what;
  }
}

TEST(PipeWireFrameConverter, CropAndSourceRectPickThePixels) {
  Recorded rec(200, 100);
  PipeWireBuffer b = rec.buffer();
  b.crop = PixelRect{20, 10, 160, 80};
  PipeWireFrameConverter conv(Rect{10, 5, 64, 64}, 0, 0);
  auto frame = conv.convert(b);
  ASSERT_TRUE(frame.pixels);
  // The crop origin (20,10) plus the source origin (10,5) gives (30,15). Pixel (63,63) then comes
  // from source (93,78).
  EXPECT_EQ(frame.area, (PixelRect{30, 15, 64, 64}));
  ASSERT_EQ(frame.pixels->width, 64);
  ASSERT_EQ(frame.pixels->height, 64);
  EXPECT_EQ(blue(*frame.pixels, 0, 0), 30);
  EXPECT_EQ(green(*frame.pixels, 0, 0), 15);
  EXPECT_EQ(blue(*frame.pixels, 63, 63), 93);
  EXPECT_EQ(green(*frame.pixels, 63, 63), 78);
  // A crop that moves changes what is read, even without damage there.
  b.crop = PixelRect{21, 10, 160, 80};
  b.damage = std::vector<PixelRect>{{0, 0, 1, 1}};
  frame = conv.convert(b);
  ASSERT_TRUE(frame.pixels);
  EXPECT_EQ(blue(*frame.pixels, 0, 0), 31);
}

TEST(PipeWireFrameConverter, ScalesToTheConfiguredSize) {
  Recorded rec(200, 100);
  PipeWireFrameConverter conv(std::nullopt, 100, 50);
  auto frame = conv.convert(rec.buffer());
  ASSERT_TRUE(frame.pixels);
  EXPECT_EQ(frame.pixels->width, 100);
  EXPECT_EQ(frame.pixels->height, 50);
  // Half size: pixel (50, 25) shows about source (100, 50).
  EXPECT_NEAR(blue(*frame.pixels, 50, 25), 100, 2);
  EXPECT_NEAR(green(*frame.pixels, 50, 25), 50, 2);
}

TEST(PipeWireFrameConverter, BuffersWithoutAPictureGiveNothing) {
  Recorded rec(200, 100);
  PipeWireFrameConverter conv(std::nullopt, 0, 0);
  struct Case {
    const char* what;
    PipeWireBuffer buffer;
  };
  PipeWireBuffer noData = rec.buffer();
  noData.data = nullptr;  // a cursor-only update
  PipeWireBuffer narrow = rec.buffer();
  narrow.stride = 100;  // shorter than a row
  PipeWireBuffer outside = rec.buffer();
  outside.crop = PixelRect{300, 0, 10, 10};
  PipeWireBuffer empty = rec.buffer();
  empty.width = 0;
  for (const Case& c : {Case{"no data", noData}, Case{"stride too small", narrow},
                        Case{"crop outside", outside}, Case{"no size", empty}})
    EXPECT_FALSE(conv.convert(c.buffer).pixels) << c.what;
  // None of the rejected buffers set the remembered area, since each returns before it is stored.
  EXPECT_TRUE(conv.convert(rec.buffer()).pixels);
}

TEST(PipeWireFrameConverter, PicturesStillHeldAreNotOverwritten) {
  Recorded a(64, 64), b(64, 64);
  for (size_t i = 0; i < b.bytes.size(); i += 4) b.bytes[i] = 0x99;
  PipeWireFrameConverter conv(std::nullopt, 0, 0);
  auto first = conv.convert(a.buffer()).pixels;
  ASSERT_TRUE(first);
  uint8_t before = blue(*first, 5, 5);
  // No damage is listed, so each of the twenty conversions renders a picture, more than the pool's
  // size of 12. A pool that handed out a held buffer would overwrite first.
  for (int i = 0; i < 20; ++i) conv.convert(b.buffer());
  EXPECT_EQ(blue(*first, 5, 5), before);
}

TEST(BufferHostTime, UsesTheBuffersTimeWhenItIsAHostClockReading) {
  constexpr int64_t s = 1'000'000'000;
  struct Case {
    int64_t pts, now, expected;
  };
  // Only a positive time at or before now and under a second old is kept. 98 s is two seconds old
  // and 100 s + 1 ns lies ahead, so both fall back to now.
  for (Case c : {Case{100 * s - 5'000'000, 100 * s, 100 * s - 5'000'000},  // 5 ms old
                 Case{-1, 100 * s, 100 * s},                               // none
                 Case{0, 100 * s, 100 * s},                                // none
                 Case{100 * s + 1, 100 * s, 100 * s},                      // in the future
                 Case{98 * s, 100 * s, 100 * s},  // another clock, or stale
                 Case{5 * s, 100 * s, 100 * s}})
    EXPECT_EQ(bufferHostTime(c.pts, c.now), c.expected) << c.pts;
}

}  // namespace
}  // namespace tavolu
