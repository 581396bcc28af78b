#include "segment/matte/temporal_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tavolu::segment {

namespace {

// Chosen on clips of a panning photograph (steadiness) and of a person sliding and jumping over
// a still background (no trail), at the model's 256 x 144 output.
// Share of the model's new value taken where the picture matches the past.
constexpr float kFloor = 0.1f;
// Picture difference (grey levels of the colour that changed most) at which all of it is taken.
constexpr float kFullChange = 64.0f;
// The largest shift looked for, in samples along each axis.
constexpr int kSearch = 4;
// Mean picture difference at which a frame starts afresh.
constexpr double kCut = 32.0;
// A fraction of a sample is believed when it is at least this large (the estimate is good to
// about 0.03), and when the surface it comes from saves at most this share more than the whole
// shift costs (a true minimum saves less: the rest is noise).
constexpr double kLeastFraction = 0.05, kPlausibleSaving = 1.2;
// Grey levels by which a sample may differ at the best whole shift and still count as moving
// with the picture (half a sample off on an edge of 48 levels).
constexpr int kInlier = 24;
// Share of the picture that must match at a whole shift for the picture to count as moved.
constexpr double kTogether = 0.75;

// Largest value within one sample along rows (step 1) or columns (step = width).
void spreadMax(const uint8_t* in, uint8_t* out, int count, int lines, int step, int lineStep) {
  for (int l = 0; l < lines; ++l) {
    const uint8_t* src = in + static_cast<size_t>(l) * lineStep;
    uint8_t* dst = out + static_cast<size_t>(l) * lineStep;
    if (count == 1) {
      dst[0] = src[0];
      continue;
    }
    dst[0] = std::max(src[0], src[step]);
    for (int i = 1; i + 1 < count; ++i) {
      const size_t at = static_cast<size_t>(i) * step;
      dst[at] = std::max({src[at - step], src[at], src[at + step]});
    }
    const size_t last = static_cast<size_t>(count - 1) * step;
    dst[last] = std::max(src[last - step], src[last]);
  }
}

// Where a sample came from along one axis, for a shift of `shift` samples: the sample i takes
// (1 - t) of index i + offset and t of index i + offset + 1.
struct AxisSource {
  int offset;
  float t;
  explicit AxisSource(float shift)
      : offset(static_cast<int>(std::floor(-shift))), t(-shift - std::floor(-shift)) {}
  bool inside(int i, int size) const { return i + offset >= 0 && i + offset + (t > 0) <= size - 1; }
};

}  // namespace

void TemporalFilter::sample(const uint8_t* picture, int pw, int ph, int pictureStride) {
  const size_t samples = static_cast<size_t>(mw_) * mh_;
  current_.resize(samples * 3);
  currentGrey_.resize(samples);
  for (int y = 0; y < mh_; ++y) {
    const uint8_t* row =
        picture + static_cast<size_t>((2 * y + 1) * ph / (2 * mh_)) * pictureStride;
    uint8_t* rgb = current_.data() + static_cast<size_t>(y) * mw_ * 3;
    uint8_t* grey = currentGrey_.data() + static_cast<size_t>(y) * mw_;
    for (int x = 0; x < mw_; ++x) {
      const uint8_t* px = row + 4 * ((2 * x + 1) * pw / (2 * mw_));
      rgb[3 * x] = px[0], rgb[3 * x + 1] = px[1], rgb[3 * x + 2] = px[2];
      grey[x] = static_cast<uint8_t>((px[0] + 2 * px[1] + px[2] + 2) / 4);
    }
  }
}

long TemporalFilter::mismatch(int dx, int dy, bool inliersOnly) const {
  const int r = kSearch, w = mw_, h = mh_, span = w - 2 * r;
  long sum = 0;
  for (int y = r; y < h - r; y += 2) {
    const size_t at = static_cast<size_t>(y) * w + r;
    const uint8_t* now = currentGrey_.data() + at;
    const uint8_t* before = previousGrey_.data() + static_cast<size_t>(y - dy) * w + (r - dx);
    const uint8_t* use = inliers_.data() + at;
    int row = 0;  // at most 255 * 255 * w: 32 bits suffice for any width up to 33000
    if (inliersOnly) {
      for (int x = 0; x < span; ++x) {
        const int d = now[x] - before[x];
        row += use[x] * d * d;
      }
    } else {
      for (int x = 0; x < span; ++x) {
        const int d = now[x] - before[x];
        row += d * d;
      }
    }
    sum += row;
  }
  return sum;
}

void TemporalFilter::estimateShift() {
  shiftX_ = shiftY_ = 0;
  const int r = kSearch, w = mw_, h = mh_;
  if (w <= 4 * r || h <= 4 * r) return;
  // The whole shift that matches best, over every other row of the part of the picture that
  // every candidate keeps in view.
  int bx = 0, by = 0;  // no shift wins ties
  long best = mismatch(0, 0, false);
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      if (const long c = mismatch(dx, dy, false); c < best) best = c, bx = dx, by = dy;

  // The samples that this shift matches well. The fraction of a sample comes from them alone,
  // so that what moves on its own (a person in front of a still background, her high contrast
  // weighing most) does not tilt it.
  inliers_.assign(static_cast<size_t>(w) * h, 0);
  long inliers = 0, compared = 0;
  for (int y = r; y < h - r; y += 2)
    for (int x = r; x < w - r; ++x) {
      const size_t at = static_cast<size_t>(y) * w + x;
      const int d = currentGrey_[at] - previousGrey_[static_cast<size_t>(y - by) * w + (x - bx)];
      inliers_[at] = std::abs(d) <= kInlier;
      inliers += inliers_[at], ++compared;
    }
  // The picture counts as moved only when most of it moves together: a person moving in front
  // of a still camera pulls the best match toward her without carrying the background along.
  if (inliers < kTogether * compared) return;
  shiftX_ = static_cast<float>(bx), shiftY_ = static_cast<float>(by);
  if (std::abs(bx) == r || std::abs(by) == r) return;
  long cost[3][3];
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) cost[j + 1][i + 1] = mismatch(bx + i, by + j, true);
  auto at = [&](int i, int j) { return static_cast<double>(cost[j + 1][i + 1]); };
  // The lowest point of the quadratic surface through these costs.
  const double c0 = at(0, 0);
  const double gx = (at(1, 0) - at(-1, 0)) / 2, gy = (at(0, 1) - at(0, -1)) / 2;
  const double xx = at(1, 0) + at(-1, 0) - 2 * c0, yy = at(0, 1) + at(0, -1) - 2 * c0;
  const double xy = (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / 4;
  const double det = xx * yy - xy * xy;
  if (xx <= 0 || det <= 0) return;
  const double fx = (xy * gy - yy * gx) / det, fy = (xy * gx - xx * gy) / det;
  // A surface whose lowest point lies beyond the neighbouring shifts, or below nothing (it
  // promises to save more than the whole shift costs), fits no smooth minimum: detail finer
  // than a sample, a picture that did not move at all. Fractions below kLeastFraction are not
  // believed either. Moving the history by such fractions every frame would let it drift.
  const double saving = -(gx * fx + gy * fy) / 2;
  if (std::fabs(fx) > 0.5 || std::fabs(fy) > 0.5 || saving > kPlausibleSaving * c0) return;
  if (std::fabs(fx) >= kLeastFraction) shiftX_ += static_cast<float>(fx);
  if (std::fabs(fy) >= kLeastFraction) shiftY_ += static_cast<float>(fy);
}

void TemporalFilter::compare(const uint8_t* mask) {
  const int mw = mw_, mh = mh_;
  const size_t samples = static_cast<size_t>(mw) * mh;
  const AxisSource sx(shiftX_), sy(shiftY_);
  moved_.resize(samples);
  change_.resize(samples);
  for (int y = 0; y < mh; ++y) {
    const bool rowInside = sy.inside(y, mh);
    const int y0 = std::clamp(y + sy.offset, 0, mh - 1), y1 = std::min(y0 + 1, mh - 1);
    for (int x = 0; x < mw; ++x) {
      const size_t i = static_cast<size_t>(y) * mw + x;
      if (!rowInside || !sx.inside(x, mw)) {
        moved_[i] = mask[i];
        change_[i] = 255;
        continue;
      }
      const int x0 = x + sx.offset, x1 = std::min(x0 + 1, mw - 1);
      const size_t a = static_cast<size_t>(y0) * mw + x0, b = static_cast<size_t>(y0) * mw + x1,
                   c = static_cast<size_t>(y1) * mw + x0, d = static_cast<size_t>(y1) * mw + x1;
      const float wa = (1 - sx.t) * (1 - sy.t), wb = sx.t * (1 - sy.t), wc = (1 - sx.t) * sy.t,
                  wd = sx.t * sy.t;
      moved_[i] = wa * steady_[a] + wb * steady_[b] + wc * steady_[c] + wd * steady_[d];
      float most = 0;
      for (int k = 0; k < 3; ++k) {
        const float was = wa * previous_[3 * a + k] + wb * previous_[3 * b + k] +
                          wc * previous_[3 * c + k] + wd * previous_[3 * d + k];
        most = std::max(most, std::fabs(current_[3 * i + k] - was));
      }
      change_[i] = static_cast<uint8_t>(std::min(most + 0.5f, 255.0f));
    }
  }
}

bool TemporalFilter::newScene() const {
  long total = 0;
  for (uint8_t c : change_) total += c;
  return total >= kCut * static_cast<double>(change_.size());
}

void TemporalFilter::blend(uint8_t* mask) {
  // A moving edge changes the picture on either side of where it was, and the model's soft
  // mask edge reaches a sample further: a difference counts for the samples next to it too.
  spread_.resize(change_.size());
  spreadMax(change_.data(), spread_.data(), mw_, mh_, 1, mw_);
  spreadMax(spread_.data(), change_.data(), mh_, mw_, mw_, 1);
  constexpr float gain = (1 - kFloor) / kFullChange;
  for (size_t i = 0; i < change_.size(); ++i) {
    const float share = std::min(1.0f, kFloor + gain * change_[i]);
    steady_[i] = moved_[i] + share * (mask[i] - moved_[i]);
    mask[i] = static_cast<uint8_t>(steady_[i] + 0.5f);
  }
}

void TemporalFilter::apply(const uint8_t* picture, int pw, int ph, int pictureStride, uint8_t* mask,
                           int mw, int mh) {
  if (mw <= 0 || mh <= 0 || pw <= 0 || ph <= 0) return;
  const bool continues = !steady_.empty() && mw == mw_ && mh == mh_ && pw == pw_ && ph == ph_;
  mw_ = mw, mh_ = mh, pw_ = pw, ph_ = ph;
  sample(picture, pw, ph, pictureStride);
  shiftX_ = shiftY_ = 0;
  if (continues) {
    estimateShift();
    compare(mask);
  }
  if (continues && !newScene())
    blend(mask);
  else
    steady_.assign(mask, mask + static_cast<size_t>(mw) * mh);
  previous_.swap(current_);
  previousGrey_.swap(currentGrey_);
}

}  // namespace tavolu::segment
