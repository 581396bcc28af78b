// How a decoded picture is turned to be shown upright: one of the eight orientations a display
// matrix can give (four quarter turns, each with or without a left-right mirror).
#pragma once

#include "segment/matte/frame_rules.h"

namespace tavolu::segment {

struct Orientation {
  int clockwise = 0;      // 0, 90, 180 or 270, applied after the mirror
  bool mirrored = false;  // left and right swapped first
  bool identity() const { return clockwise == 0 && !mirrored; }
  bool sideways() const { return clockwise == 90 || clockwise == 270; }
  friend bool operator==(const Orientation&, const Orientation&) = default;
};

// The orientation nearest to a display matrix's 2x2 part (scale and translation ignored;
// a matrix of no known orientation, such as all zeros, shows the picture as stored).
Orientation orientationOf(const AffineTransform& transform);

}  // namespace tavolu::segment
