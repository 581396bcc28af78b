/*
 * Checks that `StreamPointer::apply` reports a change only when a drawn frame would differ, over
 * one scripted series of updates. Checks that `drawPointer` places the pointer at its hot spot for
 * a whole frame, a cropped region and a half-size frame, leaves the source frame as it was, and
 * gives a plain copy when the pointer is hidden.
 */
#include "platform/linux/stream_pointer.h"

#include <gtest/gtest.h>

namespace tavolu {
namespace {

using Look = PipeWireCursorUpdate::Look;

// With an image look, the update carries a 3x2 picture of one colour with hot spot (1, 1). It
// therefore covers from one column left to one column right of the position, and from one row
// above down to the position's own row.
PipeWireCursorUpdate at(int x, int y, Look look = Look::unchanged, uint32_t colour = 0) {
  PipeWireCursorUpdate u;
  u.x = x, u.y = y, u.look = look;
  if (look == Look::image) {
    u.image.width = 3, u.image.height = 2;
    u.image.hotSpot = {1, 1};
    u.image.argb.assign(6, colour);
  }
  return u;
}

TEST(StreamPointer, ChangesAreWhatAFrameWouldShowDifferently) {
  StreamPointer p;
  struct Step {
    const char* what;
    PipeWireCursorUpdate update;
    bool changed;
    bool drawable;
  };
  const Step steps[] = {
      {"first position, no look yet", at(5, 5), true, false},
      {"the same position again", at(5, 5), false, false},
      {"a look", at(5, 5, Look::image, 0xff0000ff), true, true},
      {"the same look again", at(5, 5, Look::image, 0xff0000ff), false, true},
      {"a move", at(6, 5), true, true},
      {"another look", at(6, 5, Look::image, 0xffff0000), true, true},
      {"hidden", at(6, 5, Look::hidden), true, false},
      {"still hidden", at(6, 5, Look::hidden), false, false},
  };
  // All steps share one StreamPointer, so each expectation depends on the updates applied before
  // it.
  for (const Step& s : steps) {
    EXPECT_EQ(p.apply(s.update), s.changed) << s.what;
    EXPECT_EQ(p.drawable(), s.drawable) << s.what;
  }
}

// A grey frame of w x h.
std::shared_ptr<PixelBuffer> grey(int w, int h) {
  auto f = PixelBuffer::make(w, h);
  std::fill(f->bytes.begin(), f->bytes.end(), 0x40);
  return f;
}

// Blue over the grey (scaling may soften the pointer's edges by a step or two).
bool blueAt(const PixelBuffer& f, int x, int y) {
  const uint8_t* p = f.row(y) + x * 4;
  // The first byte must be high and the next two low. The tolerances allow for bilinear softening
  // where the image was scaled.
  return p[0] >= 0xf0 && p[1] <= 0x10 && p[2] <= 0x10;
}

TEST(StreamPointer, DrawnAtItsHotSpotInACopyOfTheFrame) {
  PixelBufferPool pool;
  StreamPointer p;
  p.apply(at(30, 20, Look::image, 0xff0000ff));  // opaque blue, hot spot (1, 1)
  struct Case {
    const char* what;
    PixelRect area;  // what of the stream the frame shows
    int frameW, frameH;
    int left, top, right, bottom;  // where the blue must be, inclusive
  };
  // Expected boxes, worked out. Pointer (30, 20) minus hot spot (1, 1) gives columns 29–31 and
  // rows 19–20. An area starting at (10, 10) shifts this to 19–21 and 9–10. At half size the image
  // becomes 2x1 at (15, 10), so it covers 15–16 and row 10.
  const Case cases[] = {
      {"whole picture, same size", {0, 0, 64, 48}, 64, 48, 29, 19, 31, 20},
      {"a region of it", {10, 10, 40, 30}, 40, 30, 19, 9, 21, 10},
      {"scaled to half", {0, 0, 64, 48}, 32, 24, 15, 10, 16, 10},
  };
  for (const Case& c : cases) {
    auto frame = grey(c.frameW, c.frameH);
    auto out = drawPointer(*frame, c.area,
                           frameLayout(c.area.width, c.area.height, c.frameW, c.frameH), p, pool);
    // Every pixel is checked, so blue outside the box fails the test just as missing blue inside
    // it does.
    for (int y = 0; y < c.frameH; ++y)
      for (int x = 0; x < c.frameW; ++x) {
        bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
        ASSERT_EQ(blueAt(*out, x, y), inside) << c.what << " at " << x << "," << y;
      }
    EXPECT_EQ(frame->row(c.frameH / 2)[0], 0x40) << c.what << ": the source frame is untouched";
  }
}

TEST(StreamPointer, AHiddenPointerLeavesAPlainCopy) {
  PixelBufferPool pool;
  StreamPointer p;
  p.apply(at(3, 3, Look::image, 0xff0000ff));
  p.apply(at(3, 3, Look::hidden));
  auto frame = grey(8, 8);
  auto out = drawPointer(*frame, {0, 0, 8, 8}, frameLayout(8, 8, 8, 8), p, pool);
  // The copy must equal the source byte for byte when nothing is drawable.
  EXPECT_EQ(out->bytes, frame->bytes);
}

}  // namespace
}  // namespace tavolu
