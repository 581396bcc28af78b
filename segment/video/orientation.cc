#include "segment/video/orientation.h"

#include <cmath>

namespace tavolu::segment {
namespace {

int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The 2x2 part (a b / c d, points as row vectors) of a mirror followed by a clockwise turn, in
// picture coordinates (y down): a quarter turn sends (x, y) to (-y, x).
struct Matrix {
  int a, b, c, d;
  friend bool operator==(const Matrix&, const Matrix&) = default;
};

Matrix matrixOf(const Orientation& o) {
  Matrix m = o.mirrored ? Matrix{-1, 0, 0, 1} : Matrix{1, 0, 0, 1};
  for (int turn = 0; turn < o.clockwise / 90; ++turn) m = {-m.b, m.a, -m.d, m.c};
  return m;
}

}  // namespace

Orientation orientationOf(const AffineTransform& t) {
  // Keep the dominant pair: a turn by a whole quarter has either a, d or b, c at zero.
  const bool straight = std::fabs(t.a) + std::fabs(t.d) >= std::fabs(t.b) + std::fabs(t.c);
  const Matrix wanted =
      straight ? Matrix{sign(t.a), 0, 0, sign(t.d)} : Matrix{0, sign(t.b), sign(t.c), 0};
  for (bool mirrored : {false, true})
    for (int clockwise : {0, 90, 180, 270})
      if (matrixOf({clockwise, mirrored}) == wanted) return {clockwise, mirrored};
  return {};
}

}  // namespace tavolu::segment
