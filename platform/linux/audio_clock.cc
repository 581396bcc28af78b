#include "platform/linux/audio_clock.h"

#include <algorithm>
#include <cmath>

namespace tavolu {

AudioClock::AudioClock(int sampleRate)
    : nominal_(1e9 / (sampleRate > 0 ? sampleRate : 1)), period_(nominal_) {}

double AudioClock::medianResidual() const {
  std::array<double, kMedianOf> r{};
  for (int i = 0; i < reportCount_; ++i)
    r[i] = static_cast<double>(reports_[i].hostNs) - lineAt(reports_[i].frame);
  std::sort(r.begin(), r.begin() + reportCount_);
  return reportCount_ % 2 ? r[reportCount_ / 2]
                          : (r[reportCount_ / 2 - 1] + r[reportCount_ / 2]) / 2;
}

void AudioClock::rebase() {
  if (position_ <= baseFrame_) return;
  baseTime_ = lineAt(position_);
  baseFrame_ = position_;
}

void AudioClock::observe(int64_t frame, int64_t hostNs) {
  if (frame < 0) return;
  int64_t previous = reportCount_ ? reports_[reportCount_ - 1].frame : frame;
  if (reportCount_ == kMedianOf) {
    std::rotate(reports_.begin(), reports_.begin() + 1, reports_.end());
    --reportCount_;
  }
  reports_[reportCount_++] = {frame, hostNs};

  if (!anchored_) {
    if (reportCount_ < kAnchorReports) return;
    // The line at the nominal rate through the median of the first reports.
    baseFrame_ = frame;
    baseTime_ = static_cast<double>(hostNs);
    baseTime_ += medianResidual();
    position_ = baseFrame_;
    anchored_ = true;
    return;
  }

  double error = medianResidual();
  rebase();
  if (std::fabs(error) > kJumpNs) {
    // Sound lost or held back: the line moves by the offset at once; the drift estimate stays.
    baseTime_ += error;
    return;
  }
  // Proportional-integral loop, critically damped with time constant kLoopSeconds: the
  // integral learns the card's rate, the proportional term pulls the line onto the reports.
  const double rate = 1e9 / nominal_;
  double dt = std::clamp(static_cast<double>(frame - previous) / rate, 0.0, 1.0);
  const double kp = 2.0 / kLoopSeconds, ki = 1.0 / (kLoopSeconds * kLoopSeconds);
  const double limit = nominal_ * kMaxSlewPpm * 1e-6;
  drift_ = std::clamp(drift_ + ki * error * dt / rate, -limit, limit);
  period_ = nominal_ + std::clamp(drift_ + kp * error / rate, -limit, limit);
}

int64_t AudioClock::timeOf(int64_t frame) {
  if (frame > position_) position_ = frame;
  return std::llround(lineAt(frame));
}

}  // namespace tavolu
