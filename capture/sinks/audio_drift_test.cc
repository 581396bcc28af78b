// The sound clock and the file's audio timeline together, over an hour of simulated capture
// (8 kHz mono, so that an hour takes a moment): a sound card whose clock runs fast or slow
// against the host clock, timing reports with jitter and outliers, and sound lost in between.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "capture/sinks/audio_timeline.h"
#include "platform/linux/audio_clock.h"

namespace tavolu {
namespace {

constexpr int kRate = 8000;
constexpr int64_t kFrames = 160;  // 20 ms buffers
constexpr int64_t kHour = int64_t{3600} * kRate;

struct Result {
  double worstOffset = 0;           // seconds between where a frame lands and its true time
  double worstStep = 0;             // seconds a buffer moved against the one before
  double worstOffsetAfterLoss = 0;  // from 5 s after the loss on
  int64_t silence = 0, skip = 0;
};

// A card `ppm` fast (negative: slow); `lostAt`/`lostMs`: the server loses that much sound
// at that frame. Reports come every 100 ms with +-0.3 ms of jitter and a 4 ms outlier now and
// then; the recording's origin is the time of the first frame.
Result simulate(double ppm, int64_t lostAt = -1, int64_t lostMs = 0) {
  const double period = 1e9 / kRate / (1 + ppm * 1e-6);
  const int64_t t0 = 5'000'000'000'000;
  auto truth = [&](int64_t frame) {
    double t = t0 + frame * period;
    if (lostAt >= 0 && frame >= lostAt) t += lostMs * 1e6;
    return t;
  };
  AudioClock clock(kRate);
  AudioTimeline timeline(1, kRate, kRate);
  av::AudioFifoPtr fifo(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, 4096));
  std::vector<float> samples(kFrames, 0.1f);
  uint32_t noise = 12345;
  int reports = 0;
  auto report = [&](int64_t frame) {
    noise = noise * 1664525 + 1013904223;
    double jitter = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.6e6;
    if (++reports % 37 == 0) jitter += 4e6;
    clock.observe(frame, std::llround(truth(frame) + jitter));
  };

  Result r;
  double previousLanding = 0;
  bool first = true;
  int64_t origin = 0;
  for (int64_t k = 0; k < kHour; k += kFrames) {
    // The frames of this buffer were captured; the server says where it stands.
    if ((k / kFrames) % 5 == 0 || !clock.anchored()) report(k + kFrames);
    if (!clock.anchored()) {
      report(k + kFrames);
      report(k + kFrames);
    }
    int64_t pts = clock.timeOf(k);
    if (first) origin = pts;
    double before = timeline.positionSeconds();
    auto p = timeline.add(samples.data(), kFrames, pts - origin, fifo.get());
    av_audio_fifo_drain(fifo.get(), av_audio_fifo_size(fifo.get()));
    double landing = before + static_cast<double>(p.silence - p.skip) / kRate;
    double offset = landing - (truth(k) - truth(0)) / 1e9;
    r.worstOffset = std::max(r.worstOffset, std::fabs(offset));
    if (lostAt >= 0 && k > lostAt + 5 * kRate)
      r.worstOffsetAfterLoss = std::max(r.worstOffsetAfterLoss, std::fabs(offset));
    if (!first && p.silence == 0)
      r.worstStep =
          std::max(r.worstStep, std::fabs(landing - previousLanding - double(kFrames) / kRate));
    r.silence += p.silence;
    r.skip += p.skip;
    previousLanding = landing;
    first = false;
  }
  return r;
}

TEST(AudioDrift, ADriftingCardStaysInStepForAnHourWithoutJumps) {
  for (double ppm : {150.0, -150.0, 0.0}) {
    SCOPED_TRACE(ppm);
    Result r = simulate(ppm);
    EXPECT_LT(r.worstOffset, 0.020);
    EXPECT_LT(r.worstStep, 0.001);
    EXPECT_EQ(r.silence, 0);
    EXPECT_EQ(r.skip, 0);
  }
}

TEST(AudioDrift, SoundLostByTheServerIsAGapOfItsLength) {
  Result r = simulate(100, kHour / 2, 200);
  EXPECT_NEAR(r.silence, 200 * kRate / 1000, 2 * kRate / 1000);
  EXPECT_EQ(r.skip, 0);
  // In step again right after the gap.
  EXPECT_LT(r.worstOffset, 0.25);
  EXPECT_LT(r.worstOffsetAfterLoss, 0.002);
}

}  // namespace
}  // namespace tavolu
