#include "segment/matte/temporal_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace tavolu::segment {
namespace {

constexpr int kW = 64, kH = 36;  // the mask's size, as the model's output is small too

// A random texture with detail a few samples across, as a camera picture has at the model's
// size, so that every shift of it looks different.
uint8_t texture(int x, int y, unsigned seed) {
  auto lattice = [seed](int i, int j) {
    unsigned h = static_cast<unsigned>(i) * 73856093u ^ static_cast<unsigned>(j) * 19349663u ^
                 seed * 83492791u;
    h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
    return static_cast<double>(40 + h % 176);
  };
  constexpr int kCell = 2;
  const int i = static_cast<int>(std::floor(x / double(kCell)));
  const int j = static_cast<int>(std::floor(y / double(kCell)));
  const double fx = x / double(kCell) - i, fy = y / double(kCell) - j;
  const double top = lattice(i, j) * (1 - fx) + lattice(i + 1, j) * fx;
  const double bottom = lattice(i, j + 1) * (1 - fx) + lattice(i + 1, j + 1) * fx;
  return static_cast<uint8_t>(top * (1 - fy) + bottom * fy + 0.5);
}

// A picture of w x h, 4 bytes per pixel, whose grey value at (x, y) is `grey(x, y)`.
std::vector<uint8_t> picture(int w, int h, const std::function<uint8_t(int, int)>& grey) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = px.data() + (static_cast<size_t>(y) * w + x) * 4;
      p[0] = p[1] = p[2] = grey(x, y);
      p[3] = 255;
    }
  return px;
}

std::vector<uint8_t> mask(const std::function<uint8_t(int, int)>& value) {
  std::vector<uint8_t> m(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) m[static_cast<size_t>(y) * kW + x] = value(x, y);
  return m;
}

void apply(TemporalFilter& filter, const std::vector<uint8_t>& pic, std::vector<uint8_t>& m) {
  filter.apply(pic.data(), kW, kH, kW * 4, m.data(), kW, kH);
}

uint8_t at(const std::vector<uint8_t>& m, int x, int y) {
  return m[static_cast<size_t>(y) * kW + x];
}

TEST(TemporalFilter, FirstFrameAndNewSizesPassUnchanged) {
  TemporalFilter filter;
  const auto pic = picture(kW, kH, [](int x, int y) { return texture(x, y, 1); });
  const auto original = mask([](int x, int y) { return static_cast<uint8_t>(x * 4); });
  auto m = original;
  apply(filter, pic, m);
  EXPECT_EQ(m, original);
  // Settle on a plain mask, then a picture of another size starts afresh.
  for (int i = 0; i < 5; ++i) {
    auto plain = mask([](int, int) { return uint8_t{0}; });
    apply(filter, pic, plain);
  }
  const auto bigger = picture(2 * kW, 2 * kH, [](int x, int y) { return texture(x, y, 1); });
  m = original;
  filter.apply(bigger.data(), 2 * kW, 2 * kH, 2 * kW * 4, m.data(), kW, kH);
  EXPECT_EQ(m, original);
}

// The model wavers on a spot of a picture that does not change: the filter averages it out.
TEST(TemporalFilter, WaveringOnAStillPictureIsSteadied) {
  TemporalFilter filter;
  const auto pic = picture(kW, kH, [](int x, int y) { return texture(x, y, 2); });
  int lowest = 255, highest = 0;
  for (int frame = 0; frame < 40; ++frame) {
    // A blob that the model calls person on even frames and background on odd ones.
    auto m = mask([&](int x, int y) {
      const bool blob = x >= 10 && x < 20 && y >= 10 && y < 20;
      return static_cast<uint8_t>(blob && frame % 2 == 0 ? 220 : 20);
    });
    apply(filter, pic, m);
    if (frame >= 20) {
      lowest = std::min<int>(lowest, at(m, 15, 15));
      highest = std::max<int>(highest, at(m, 15, 15));
    }
    EXPECT_EQ(at(m, 40, 20), 20) << "steady places stay as they are";
  }
  EXPECT_LT(highest - lowest, 30) << "the model swings by 200";
  EXPECT_NEAR((highest + lowest) / 2, 120, 15) << "the steadied value is the average";
}

// A person (a patch of another texture) moves over a still background and the model follows
// her: so does the filter, at once, leaving nothing where she was, not even the soft rim the
// model draws around her over background that did not change.
TEST(TemporalFilter, AMovingPersonIsFollowedWithoutTrail) {
  // Small or large against the background, she does not take the background along: the
  // picture counts as still (but for the frame of the jump, where nothing matches) and the
  // matte follows her exactly.
  struct Case {
    const char* name;
    int step, width, height;  // samples a frame; her size
  } cases[] = {{"slow", 1, 8, 10},         {"fast", 3, 8, 10},         {"jump", 20, 8, 10},
               {"large, slow", 1, 16, 20}, {"large, fast", 3, 16, 20}, {"large, jump", 20, 16, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporalFilter filter;
    for (int frame = 0; frame < 8; ++frame) {
      const int left = 4 + (c.step == 20 ? (frame >= 4 ? 20 : 0) : c.step * frame);
      auto inside = [&](int x, int y) {
        return x >= left && x < left + c.width && y >= 8 && y < 8 + c.height;
      };
      // Darker than anything behind her: every step she takes changes the picture.
      const auto pic = picture(kW, kH, [&](int x, int y) {
        return static_cast<uint8_t>(inside(x, y) ? texture(x - left, y, 3) / 4
                                                 : 120 + (texture(x, y, 4) - 40) * 3 / 4);
      });
      // The model's edge is softer than the picture's: half grey for a sample around her.
      const auto model = mask([&](int x, int y) {
        if (inside(x, y)) return uint8_t{255};
        const bool next =
            inside(x - 1, y) || inside(x + 1, y) || inside(x, y - 1) || inside(x, y + 1);
        return uint8_t(next ? 128 : 0);
      });
      auto m = model;
      apply(filter, pic, m);
      if (c.step != 20) {
        EXPECT_EQ(filter.shiftX(), 0) << "frame " << frame;
        EXPECT_EQ(filter.shiftY(), 0) << "frame " << frame;
      }
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          ASSERT_EQ(at(m, x, y), at(model, x, y)) << "frame " << frame << " at " << x << "," << y;
    }
  }
}

// The whole picture moves (a pan, a hand-held camera) and the mask moves with it: the filter
// finds the shift, keeps its history in step with the picture and so still steadies wavering.
TEST(TemporalFilter, APanIsFollowedAndStillSteadied) {
  struct Case {
    int dx, dy;  // samples a frame
  } cases[] = {{0, 0}, {1, 0}, {0, -1}, {2, 1}, {-3, 2}, {4, -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
    TemporalFilter filter;
    int lowest = 255, highest = 0;
    for (int frame = 0; frame < 8; ++frame) {
      // Content at (u, v) of the scene shows at (u + ox, v + oy) of the frame.
      const int ox = c.dx * frame, oy = c.dy * frame;
      const auto pic = picture(kW, kH, [&](int x, int y) { return texture(x - ox, y - oy, 5); });
      auto person = [&](int x, int y) {
        const int u = x - ox - 30, v = y - oy - 18;
        return u * u + v * v < 64;
      };
      auto m = mask([&](int x, int y) {
        if (person(x, y)) return uint8_t{255};
        // Wavering on a patch of the scene that moves with it.
        const int u = x - ox, v = y - oy;
        const bool patch = u >= 8 && u < 16 && v >= 8 && v < 16;
        return static_cast<uint8_t>(patch && frame % 2 == 0 ? 200 : 0);
      });
      apply(filter, pic, m);
      if (frame > 0) {
        EXPECT_NEAR(filter.shiftX(), c.dx, 0.05);
        EXPECT_NEAR(filter.shiftY(), c.dy, 0.05);
      }
      auto shown = [](int x, int y) { return x >= 0 && x < kW && y >= 0 && y < kH; };
      if (shown(30 + ox, 18 + oy)) {
        EXPECT_EQ(at(m, 30 + ox, 18 + oy), 255) << "frame " << frame;
      }
      const int px = 12 + ox, py = 12 + oy;
      if (frame >= 4 && shown(px, py)) {
        lowest = std::min<int>(lowest, at(m, px, py));
        highest = std::max<int>(highest, at(m, px, py));
      }
    }
    if (highest > 0) {
      EXPECT_LT(highest - lowest, 40) << "the model swings by 200";
    }
  }
}

// A smooth picture moving by fractions of a sample, as a slow pan looks at the model's size.
TEST(TemporalFilter, ShiftsOfAFractionOfASampleAreFound) {
  struct Case {
    double dx, dy;
  } cases[] = {{0.5, 0}, {0, -0.7}, {1.4, 0.3}, {-2.25, -1.6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
    TemporalFilter filter;
    for (int frame = 0; frame < 3; ++frame) {
      const auto pic = picture(kW, kH, [&](int x, int y) {
        const double u = x - c.dx * frame, v = y - c.dy * frame;
        return static_cast<uint8_t>(128 + 60 * std::sin(0.3 * u) * std::cos(0.25 * v) +
                                    30 * std::sin(0.11 * u + 0.13 * v + 0.7));
      });
      auto m = mask([](int, int) { return uint8_t{0}; });
      apply(filter, pic, m);
    }
    EXPECT_NEAR(filter.shiftX(), c.dx, 0.1);
    EXPECT_NEAR(filter.shiftY(), c.dy, 0.1);
  }
}

// A cut to another picture, or a shift larger than the filter looks for: nothing of the old
// mask may survive.
TEST(TemporalFilter, UnmatchedPicturesTakeTheNewMask) {
  struct Case {
    const char* name;
    std::function<uint8_t(int, int)> next;
  } cases[] = {
      {"cut", [](int x, int y) { return texture(x, y, 7); }},
      {"shift beyond the search", [](int x, int y) { return texture(x - 9, y + 7, 6); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporalFilter filter;
    const auto first = picture(kW, kH, [](int x, int y) { return texture(x, y, 6); });
    for (int i = 0; i < 5; ++i) {
      auto full = mask([](int, int) { return uint8_t{255}; });
      apply(filter, first, full);
    }
    const auto model = mask([](int x, int) { return uint8_t(x < 32 ? 0 : 255); });
    auto m = model;
    apply(filter, picture(kW, kH, c.next), m);
    EXPECT_EQ(m, model);
  }
}

// A model whose output is not the size of its input: the picture is read where the mask's
// samples sit, here at half its resolution, and a shift is found in mask samples.
TEST(TemporalFilter, PictureOfAnotherSizeThanTheMask) {
  TemporalFilter filter;
  for (int frame = 0; frame < 3; ++frame) {
    const auto pic = picture(2 * kW, 2 * kH, [&](int x, int y) {
      return texture(x / 2 - 2 * frame, y / 2, 8);  // two mask samples right each frame
    });
    auto m = mask([](int, int) { return uint8_t{0}; });
    filter.apply(pic.data(), 2 * kW, 2 * kH, 2 * kW * 4, m.data(), kW, kH);
  }
  EXPECT_NEAR(filter.shiftX(), 2, 0.05);
  EXPECT_NEAR(filter.shiftY(), 0, 0.05);
}

}  // namespace
}  // namespace tavolu::segment
