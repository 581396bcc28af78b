// Steadies the model's mask from one frame to the next. The picture's overall shift since the
// previous frame (a pan, a hand-held camera: most of the picture moving together) is estimated
// first and the previous frame moved along with it. Then each mask sample moves toward the
// model's new value by a share that grows with how much the picture still differs around it:
// where it matches (a still background, the rigidly moving picture of a pan) the model's
// wavering is averaged away; where it does not (a person moving, newly uncovered picture) the
// new value is taken at once, so the matte does not trail a moving person. A frame that matches
// the previous one nowhere (a cut, a shift larger than the filter looks for, the lights going
// on) starts afresh.
#pragma once

#include <cstdint>
#include <vector>

namespace tavolu::segment {

class TemporalFilter {
 public:
  // picture: the frame the mask was made from, pw x ph, 4 bytes per pixel (R, G, B, unused);
  // mask: mw x mh (rows packed), 0 background to 255 person, replaced by the steadied mask. The
  // first frame, and any frame whose sizes differ from the previous one's, passes unchanged.
  void apply(const uint8_t* picture, int pw, int ph, int pictureStride, uint8_t* mask, int mw,
             int mh);

  // The shift found between the last two pictures, in mask samples: what was at (x, y) is
  // now at (x + dx, y + dy).
  float shiftX() const { return shiftX_; }
  float shiftY() const { return shiftY_; }

 private:
  // Fills current_ and currentGrey_ from the picture at the mask's grid.
  void sample(const uint8_t* picture, int pw, int ph, int pictureStride);
  // Sum of squared grey differences between current_ and previous_ shifted by (dx, dy), over
  // every other row, only where inliers_ is set if `inliersOnly`.
  long mismatch(int dx, int dy, bool inliersOnly) const;
  // The shift of current_ against previous_ that matches them best: whole samples, then a
  // fraction where a quadratic surface through the neighbouring costs clearly calls for one.
  void estimateShift();
  // Moves the previous picture and steadied mask along with the shift into moved_ and change_;
  // what the shift brings into view has no history and counts as fully changed.
  void compare(const uint8_t* mask);
  // Whether the picture changed so much on the whole that nothing of the past applies.
  bool newScene() const;
  // Moves each steadied sample toward the model's by a share that grows with the change
  // around it, and writes the result into `mask`.
  void blend(uint8_t* mask);

  int mw_ = 0, mh_ = 0, pw_ = 0, ph_ = 0;
  float shiftX_ = 0, shiftY_ = 0;
  std::vector<float> steady_, moved_;        // the steadied mask, 0..255, and it shifted
  std::vector<uint8_t> previous_, current_;  // R, G, B per mask sample
  std::vector<uint8_t> previousGrey_, currentGrey_;
  std::vector<uint8_t> change_, spread_;  // largest colour difference per sample
  std::vector<uint8_t> inliers_;          // samples that match at the best whole shift
};

}  // namespace tavolu::segment
