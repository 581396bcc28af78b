// Host-clock times of captured audio, derived from the sound itself. Every frame of a stream
// has an index (frames delivered plus frames lost in holes); its time follows from that index
// through a line anchored on the host clock by the server's timing reports ("frame f was being
// captured at host time T"). Reports only steer the line, they never stamp a buffer directly,
// so jitter in read times or reports never becomes a gap, an overlap or a cut.
//
// The line follows the sound card's clock as it drifts against CLOCK_MONOTONIC with a
// proportional-integral loop: its slope changes smoothly and stays within kMaxSlewPpm of the
// nominal rate, so consecutive buffers always join. Only a lasting offset beyond kJumpNs (data
// lost by the server, a suspended source) moves the line at once, by exactly the offset, so a
// real gap keeps its length.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tavolu {

class AudioClock {
 public:
  static constexpr int64_t kJumpNs = 10'000'000;  // lasting offsets beyond this are gaps
  static constexpr double kMaxSlewPpm = 1000;     // the line's slope stays this near nominal
  static constexpr double kLoopSeconds = 2.0;     // time constant of the drift loop
  static constexpr int kMedianOf = 5;             // reports filtered together
  static constexpr int kAnchorReports = 3;        // reports needed before the first time

  explicit AudioClock(int sampleRate);

  // A timing report: frame `frame` of the stream was being captured at host time `hostNs`.
  // The first kAnchorReports anchor the stream (their median); later ones steer it.
  void observe(int64_t frame, int64_t hostNs);
  // Whether a report has anchored the stream on the host clock.
  bool anchored() const { return anchored_; }
  // Host time (ns) of stream frame `frame`. Frames are asked for in increasing order (a
  // buffer's first frame); the line changes only at the last frame asked for, so times
  // never step back or jump except for a gap. Requires anchored().
  int64_t timeOf(int64_t frame);

  // The line's current slope against the nominal rate, in parts per million (for tests).
  double slopePpm() const { return (period_ / nominal_ - 1) * 1e6; }

 private:
  // Time of `frame` on the current line, without moving it.
  double lineAt(int64_t frame) const { return baseTime_ + (frame - baseFrame_) * period_; }
  // Restarts the line at the last frame handed out, keeping the time there.
  void rebase();
  // Median offset of the recent reports from the current line.
  double medianResidual() const;

  double nominal_;  // ns per frame at the nominal rate
  bool anchored_ = false;
  int64_t baseFrame_ = 0;
  double baseTime_ = 0;
  double period_;         // ns per frame of the current line
  double drift_ = 0;      // integral term: ns per frame
  int64_t position_ = 0;  // last frame handed out
  struct Report {
    int64_t frame;
    int64_t hostNs;
  };
  std::array<Report, kMedianOf> reports_{};  // the most recent reports, oldest first
  int reportCount_ = 0;
};

}  // namespace tavolu
