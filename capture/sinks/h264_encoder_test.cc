#include "capture/sinks/h264_encoder.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <x264.h>
}

namespace tavolu {
namespace {

// The hints drawn row by row: '.' for an unchanged macroblock, 'X' for one to analyse.
std::string drawn(const std::vector<uint8_t>& flags, int columns) {
  std::string out;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (i && i % columns == 0) out += '/';
    out += flags[i] == X264_MBINFO_CONSTANT ? '.' : 'X';
  }
  return out;
}

// Every macroblock a changed pixel lies in is analysed, and only those: areas are clipped to
// the picture, and the last row and column of macroblocks may be partly outside it.
TEST(H264SliceThreads, TheCoresAreSharedOutBetweenTheEncodersOneToFourEach) {
  struct Case {
    int encoders;
    unsigned cores;
    int slices;
  } cases[] = {
      {1, 1, 1}, {1, 2, 2}, {1, 8, 4},  // alone: every core, at most 4
      {2, 2, 1}, {2, 3, 1}, {2, 4, 2},  // the screen and the camera: half each
      {2, 1, 1}, {1, 0, 1}, {0, 2, 2},  // too few cores or none known: 1; no encoder counts as 1
  };
  for (const auto& c : cases)
    EXPECT_EQ(h264SliceThreads(c.encoders, c.cores), c.slices)
        << c.encoders << " encoders, " << c.cores << " cores";
}

TEST(UnchangedMacroblocks, MarksEveryMacroblockAChangeTouches) {
  struct Case {
    const char* name;
    int width, height;
    std::vector<PixelRect> changed;
    const char* expected;
  } cases[] = {
      {"nothing changed", 48, 32, {}, ".../..."},
      {"across four corners", 48, 32, {{15, 15, 2, 2}}, "XX./XX."},
      {"exactly one macroblock", 48, 32, {{16, 0, 16, 16}}, ".X./..."},
      {"one pixel past a boundary", 48, 32, {{16, 0, 17, 16}}, ".XX/..."},
      {"partly left of and above the picture", 48, 32, {{-5, -5, 10, 10}}, "X../..."},
      {"partly past the far corner", 48, 32, {{40, 20, 100, 100}}, ".../..X"},
      {"outside the picture", 48, 32, {{100, 100, 5, 5}, {-9, 0, 9, 4}}, ".../..."},
      {"empty", 48, 32, {{10, 10, 0, 5}}, ".../..."},
      {"a picture not a multiple of 16", 40, 20, {{33, 17, 1, 1}}, ".../..X"},
      {"two areas", 48, 32, {{0, 0, 1, 1}, {47, 31, 1, 1}}, "X../..X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int columns = (c.width + 15) / 16;
    EXPECT_EQ(drawn(unchangedMacroblocks(c.width, c.height, c.changed), columns), c.expected);
  }
}

}  // namespace
}  // namespace tavolu
