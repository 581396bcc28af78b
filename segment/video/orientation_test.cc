#include "segment/video/orientation.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
}

namespace tavolu::segment {
namespace {

// The transform the reader takes from a display matrix as FFmpeg builds it.
AffineTransform fromDisplayMatrix(const int32_t* m) {
  return {m[0] / 65536.0, m[1] / 65536.0, m[3] / 65536.0, m[4] / 65536.0, 0, 0};
}

TEST(Orientation, ReadsAllEightFromFfmpegDisplayMatrices) {
  // av_display_rotation_set turns counterclockwise in a y-up frame, so -90 shows the stored
  // picture turned three quarters clockwise; its flips mirror the shown picture.
  struct Case {
    double angle;  // as av_display_rotation_set takes it
    bool hflip, vflip;
    Orientation expected;
  } cases[] = {
      {0, false, false, {0, false}},     {-90, false, false, {270, false}},
      {180, false, false, {180, false}}, {90, false, false, {90, false}},
      {0, true, false, {0, true}},       {-90, true, false, {90, true}},
      {180, true, false, {180, true}},   {90, true, false, {270, true}},
      {0, false, true, {180, true}},     {0, true, true, {180, false}},
  };
  for (const Case& c : cases) {
    int32_t m[9];
    av_display_rotation_set(m, c.angle);
    av_display_matrix_flip(m, c.hflip, c.vflip);
    Orientation o = orientationOf(fromDisplayMatrix(m));
    EXPECT_EQ(o, c.expected) << c.angle << (c.hflip ? " hflip" : "") << (c.vflip ? " vflip" : "")
                             << " gave " << o.clockwise << (o.mirrored ? " mirrored" : "");
  }
  // Scaled matrices keep their orientation; a degenerate one shows the picture as stored.
  EXPECT_EQ(orientationOf({0, 2, -2, 0, 0, 0}), (Orientation{90, false}));
  EXPECT_EQ(orientationOf({0, 0, 0, 0, 0, 0}), Orientation{});
}

}  // namespace
}  // namespace tavolu::segment
