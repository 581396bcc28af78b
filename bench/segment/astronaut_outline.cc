/*
 * Fills two hand-drawn polygons, the person's outline and the helmet alone, into 0/1 rasters
 * kOversample times finer than the 512-pixel photograph, once, in the constructor. Point queries
 * then read the single raster cell under a photograph point. coverage averages the kOversample x
 * kOversample cells of one photograph pixel of the person raster into 0 to 255.
 */
#include "bench/segment/astronaut_outline.h"

#include <algorithm>
#include <cmath>

namespace tavolu::bench {

namespace {

struct Point {
  double x, y;
};

// Clockwise from the top of the hair; photograph pixels.
constexpr Point kOutline[] = {
    // hair and face, right side
    {233, 15},
    {256, 22},
    {276, 40},
    {293, 60},
    {301, 80},
    {299, 100},
    {292, 120},
    {283, 130},
    {271, 136},
    {266, 147},
    {259, 163},
    // neck ring and right shoulder
    {262, 170},
    {276, 187},
    {293, 207},
    {303, 233},
    {305, 239},
    {319, 243},
    {330, 248},
    {336, 256},
    {342, 270},
    {349, 290},
    {356, 310},
    {360, 330},
    {363, 343},
    // the helmet's crown, down to the picture's right and bottom edges
    {366, 348},
    {396, 343},
    {423, 348},
    {449, 359},
    {469, 376},
    {486, 399},
    {494, 429},
    {498, 449},
    {503, 456},
    {512, 460},
    {512, 512},
    // the left arm along the flag
    {30, 512},
    {27, 489},
    {25, 469},
    {23, 443},
    {22, 416},
    {22, 389},
    {25, 356},
    {27, 333},
    {33, 306},
    {47, 273},
    // left shoulder, neck ring, face and hair, left side
    {63, 250},
    {83, 230},
    {110, 208},
    {118, 200},
    {123, 187},
    {133, 167},
    {160, 152},
    {185, 150},
    {183, 140},
    {180, 134},
    {172, 124},
    {162, 112},
    {157, 97},
    {154, 80},
    {155, 67},
    {167, 50},
    {192, 32},
};

// The helmet, clockwise from where its left edge meets the bottom of the picture.
constexpr Point kHelmet[] = {
    {276, 512}, {276, 469}, {279, 436}, {289, 409}, {306, 383}, {323, 366},
    {345, 352}, {366, 348}, {396, 343}, {423, 348}, {449, 359}, {469, 376},
    {486, 399}, {494, 429}, {498, 449}, {503, 456}, {512, 460}, {512, 512},
};

// Scanline fill by the even-odd rule: each raster row is sampled at its centre, in photograph
// units, where the polygon's edges cross it are sorted, and cells are filled between alternate
// pairs of crossings.
template <size_t n>
std::vector<uint8_t> fill(const Point (&polygon)[n], int oversample) {
  const int size = AstronautOutline::kPhotoSize * oversample;
  std::vector<uint8_t> raster(static_cast<size_t>(size) * size, 0);
  std::vector<double> crossings;
  for (int row = 0; row < size; ++row) {
    const double y = (row + 0.5) / oversample;
    crossings.clear();
    for (size_t i = 0; i < n; ++i) {
      const Point a = polygon[i], b = polygon[(i + 1) % n];
      // The half-open test counts a vertex lying on the scanline for only one of its two edges. A
      // horizontal edge never passes, so the division below never sees a zero height.
      if ((a.y <= y) != (b.y <= y))
        crossings.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
    }
    std::sort(crossings.begin(), crossings.end());
    uint8_t* line = raster.data() + static_cast<size_t>(row) * size;
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      // Takes the first cell whose centre is at or right of the crossing. For example, a crossing
      // at 10.3 with oversample 4 gives 41.2 - 0.5 = 40.7, rounded up to 41; cell 41's centre
      // 10.375 lies inside, cell 40's centre 10.125 does not.
      const int from = std::max(0, static_cast<int>(std::ceil(crossings[i] * oversample - 0.5)));
      const int to =
          std::min(size, static_cast<int>(std::ceil(crossings[i + 1] * oversample - 0.5)));
      // The max keeps the span empty when clipping leaves to below from.
      std::fill(line + from, line + std::max(from, to), 1);
    }
  }
  return raster;
}

}  // namespace

AstronautOutline::AstronautOutline()
    : person_(fill(kOutline, kOversample)), helmet_(fill(kHelmet, kOversample)) {}

bool AstronautOutline::at(const std::vector<uint8_t>& raster, double u, double v) const {
  const int size = kPhotoSize * kOversample;
  const int x = static_cast<int>(std::floor(u * kOversample));
  const int y = static_cast<int>(std::floor(v * kOversample));
  // Points off the photograph are outside both shapes.
  if (x < 0 || y < 0 || x >= size || y >= size) return false;
  return raster[static_cast<size_t>(y) * size + x] != 0;
}

uint8_t AstronautOutline::coverage(int x, int y) const {
  const int size = kPhotoSize * kOversample;
  int covered = 0;
  // x and y must lie in 0 to kPhotoSize - 1, since the index is not checked.
  for (int j = 0; j < kOversample; ++j)
    for (int i = 0; i < kOversample; ++i)
      covered += person_[static_cast<size_t>(y * kOversample + j) * size + x * kOversample + i];
  // Rounds to nearest: 8 of 16 cells gives (2040 + 8) / 16 = 128.
  return static_cast<uint8_t>((covered * 255 + kOversample * kOversample / 2) /
                              (kOversample * kOversample));
}

}  // namespace tavolu::bench
