/*
 * Tests readCursorMeta on hand-built metadata blocks: a cursor header followed by a bitmap header
 * and padded pixels. One test alters one field per case and checks whether an update comes back,
 * its position and its look; another checks the byte-to-ARGB mapping and the hot spot for each
 * readable format.
 */
#include "platform/linux/pipewire_cursor.h"

#include <gtest/gtest.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <cstring>
#include <vector>

namespace tavolu {
namespace {

// Cursor metadata as a compositor lays it out: the cursor header, then (optionally) a bitmap
// header and its pixels, in one block of `size` bytes.
struct Meta {
  // The contiguous block handed to readCursorMeta, filled by build from the three parts below.
  std::vector<uint8_t> bytes;
  spa_meta_cursor cursor{};
  spa_meta_bitmap bitmap{};
  std::vector<uint8_t> pixels;

  // A 2 x 2 bitmap in `format` with a padded stride: pixel i holds bytes 10i+1 ... 10i+4.
  static Meta withBitmap(uint32_t format) {
    Meta m;
    // A nonzero id makes the metadata valid, the position is (100, 50), the hot spot is (3, 4),
    // and the bitmap header starts right after the cursor header.
    m.cursor = {7, 0, {100, 50}, {3, 4}, uint32_t(sizeof(spa_meta_cursor))};
    // 2 by 2 pixels with a 12-byte stride, which leaves 4 bytes of padding per row; the pixels
    // start right after the bitmap header.
    m.bitmap = {format, {2, 2}, 12, uint32_t(sizeof(spa_meta_bitmap))};
    m.pixels.assign(24, 0xee);
    for (int i = 0; i < 4; ++i)
      for (int b = 0; b < 4; ++b)
        m.pixels[(i / 2) * 12 + (i % 2) * 4 + b] = uint8_t(10 * i + b + 1);
    return m;
  }
  std::vector<uint8_t>& build() {
    // Sized to exactly the three parts, so the bounds checks against the block size have no slack.
    bytes.assign(sizeof cursor + sizeof bitmap + pixels.size(), 0);
    std::memcpy(bytes.data(), &cursor, sizeof cursor);
    std::memcpy(bytes.data() + sizeof cursor, &bitmap, sizeof bitmap);
    if (!pixels.empty())
      std::memcpy(bytes.data() + sizeof cursor + sizeof bitmap, pixels.data(), pixels.size());
    return bytes;
  }
};

using Look = PipeWireCursorUpdate::Look;

TEST(PipeWireCursor, PositionAndLookAsTheMetadataSays) {
  struct Case {
    const char* what;
    void (*change)(Meta&);
    bool update;
    Look look;
  };
  const Case cases[] = {
      {"a bitmap", [](Meta&) {}, true, Look::image},
      {"id 0: no news at all", [](Meta& m) { m.cursor.id = 0; }, false, Look::unchanged},
      {"no bitmap offset: a move only", [](Meta& m) { m.cursor.bitmap_offset = 0; }, true,
       Look::unchanged},
      {"bitmap format 0: no new look", [](Meta& m) { m.bitmap.format = 0; }, true, Look::unchanged},
      {"bitmap without pixels: hidden", [](Meta& m) { m.bitmap.offset = 0; }, true, Look::hidden},
      {"empty bitmap: hidden",
       [](Meta& m) {
         // Zero width and height count as a hidden pointer.
         m.bitmap.size = {0, 0};
       },
       true, Look::hidden},
      {"a format we cannot read", [](Meta& m) { m.bitmap.format = SPA_VIDEO_FORMAT_I420; }, true,
       Look::unchanged},
      {"pixels said to reach past the block",
       [](Meta& m) {
         // Three rows at stride 12 need 12*2+8 = 32 bytes, but only 24 follow the bitmap header.
         m.bitmap.size = {2, 3};
       },
       true, Look::unchanged},
      {"a stride shorter than a row", [](Meta& m) { m.bitmap.stride = 4; }, true, Look::unchanged},
      {"a bitmap offset past the block", [](Meta& m) { m.cursor.bitmap_offset = 4096; }, true,
       Look::unchanged},
  };
  for (const Case& c : cases) {
    Meta m = Meta::withBitmap(SPA_VIDEO_FORMAT_RGBA);
    c.change(m);
    auto& bytes = m.build();
    auto u = readCursorMeta(bytes.data(), bytes.size());
    ASSERT_EQ(u.has_value(), c.update) << c.what;
    if (!u) continue;
    EXPECT_EQ(u->x, 100) << c.what;
    EXPECT_EQ(u->y, 50) << c.what;
    EXPECT_EQ(u->look, c.look) << c.what;
  }
  EXPECT_FALSE(readCursorMeta(nullptr, 0));
  Meta m = Meta::withBitmap(SPA_VIDEO_FORMAT_RGBA);
  // Shorter than the cursor header: refused before any field is read.
  EXPECT_FALSE(readCursorMeta(m.build().data(), sizeof(spa_meta_cursor) - 1)) << "truncated";
}

TEST(PipeWireCursor, BitmapBytesBecomeArgbWordsWithTheHotSpot) {
  struct Case {
    uint32_t format;
    int a, r, g, b;  // which byte of a pixel holds each channel
  };
  const Case cases[] = {{SPA_VIDEO_FORMAT_RGBA, 3, 0, 1, 2},
                        {SPA_VIDEO_FORMAT_BGRA, 3, 2, 1, 0},
                        {SPA_VIDEO_FORMAT_ARGB, 0, 1, 2, 3},
                        {SPA_VIDEO_FORMAT_ABGR, 0, 3, 2, 1}};
  for (const Case& c : cases) {
    Meta m = Meta::withBitmap(c.format);
    auto& bytes = m.build();
    auto u = readCursorMeta(bytes.data(), bytes.size());
    ASSERT_TRUE(u && u->look == Look::image) << c.format;
    EXPECT_EQ(u->image.width, 2);
    EXPECT_EQ(u->image.height, 2);
    EXPECT_EQ(u->image.hotSpot.x, 3);
    EXPECT_EQ(u->image.hotSpot.y, 4);
    ASSERT_EQ(u->image.argb.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      // Byte k of pixel i was written as 10i+k+1, so the expected word picks bytes at the case's
      // channel positions.
      auto byte = [&](int k) { return uint32_t(10 * i + k + 1); };
      uint32_t want = byte(c.a) << 24 | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
      EXPECT_EQ(u->image.argb[i], want) << "format " << c.format << " pixel " << i;
    }
  }
}

}  // namespace
}  // namespace tavolu
