// Rectangles and points in global display coordinates (origin top-left, y down, points), and
// rectangles of whole pixels in a picture.
#pragma once

namespace tavolu {

struct Point {
  double x = 0, y = 0;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;

  double minX() const { return width < 0 ? x + width : x; }
  double minY() const { return height < 0 ? y + height : y; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;

  bool empty() const { return width <= 0 || height <= 0; }
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

}  // namespace tavolu
