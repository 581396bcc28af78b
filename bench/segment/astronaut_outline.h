// The person in the astronaut photograph (512 x 512), outlined by hand: hair, face, the neck
// ring, the suit and the helmet she holds, which belongs to the foreground as much as her hands
// do; and the helmet on its own, a dark glossy object a segmentation model is unsure of, so
// that figures can be given with it left out. A reference for matte quality that owes nothing
// to the segmentation model; traced on a 3x enlargement, so good to about 2 photograph pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace tavolu::bench {

class AstronautOutline {
 public:
  static constexpr int kPhotoSize = 512;

  AstronautOutline();
  // Whether the photograph point (u, v) (pixel units, (0, 0) the top-left corner of the top-left
  // pixel) lies inside the person's outline, helmet included.
  bool inside(double u, double v) const { return at(person_, u, v); }
  // Whether it lies on the helmet.
  bool onHelmet(double u, double v) const { return at(helmet_, u, v); }
  // How much of photograph pixel (x, y) the person's outline covers, 0 to 255.
  uint8_t coverage(int x, int y) const;

 private:
  static constexpr int kOversample = 4;
  bool at(const std::vector<uint8_t>& raster, double u, double v) const;
  // Polygons filled at kOversample x the photograph's size.
  std::vector<uint8_t> person_, helmet_;
};

}  // namespace tavolu::bench
