#include "platform/linux/audio_clock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavolu {
namespace {

constexpr int64_t kMs = 1'000'000;

TEST(AudioClock, AnchorsOnTheMedianOfTheFirstReports) {
  AudioClock clock(48000);
  clock.observe(480, 1010 * kMs);
  clock.observe(960, 1024 * kMs);  // a late report
  EXPECT_FALSE(clock.anchored());
  clock.observe(1440, 1030 * kMs);
  ASSERT_TRUE(clock.anchored());
  // Frame 0 is 10 ms before the 480th; the late report moves nothing.
  EXPECT_EQ(clock.timeOf(0), 1000 * kMs);
  EXPECT_EQ(clock.timeOf(480), 1010 * kMs);
  // Rates whose frame duration is no whole number of nanoseconds do not accumulate error.
  AudioClock odd(44100);
  for (int i = 1; i <= 3; ++i) odd.observe(i * 441, i * 10 * kMs);
  for (int64_t i = 0; i < 100000; ++i)
    ASSERT_NEAR(odd.timeOf(i * 512), double(i) * 512 * 1e9 / 44100, 1) << i;
}

// Reports that wander within the jump limit never move a buffer against the one before by
// more than the slope limit allows; a lasting offset beyond it moves the line at once.
TEST(AudioClock, JitterBendsTheLineSmoothlyAndALastingOffsetIsAGap) {
  AudioClock clock(48000);
  for (int i = 1; i <= 3; ++i) clock.observe(i * 480, i * 10 * kMs);
  int64_t previous = clock.timeOf(0);
  int64_t frame = 0;
  auto next = [&] {
    frame += 480;
    int64_t t = clock.timeOf(frame);
    int64_t step = t - previous - 10 * kMs;
    previous = t;
    return step;
  };
  // Reports alternately 8 ms early and late.
  for (int i = 0; i < 200; ++i) {
    clock.observe(frame + 480, (frame + 480) * 1'000'000 / 48 + (i % 2 ? 8 : -8) * kMs);
    EXPECT_LE(std::abs(next()), 10 * kMs * AudioClock::kMaxSlewPpm * 1e-6 + 1) << i;
  }
  // From here on the sound arrives 300 ms later than its frames say: after a few reports the
  // times jump by exactly that, and no more.
  std::vector<int64_t> steps;
  for (int i = 0; i < 10; ++i) {
    clock.observe(frame + 480, (frame + 480) * 1'000'000 / 48 + 300 * kMs);
    steps.push_back(next());
  }
  int64_t jumped = 0;
  for (int64_t s : steps) jumped += std::llabs(s) > kMs ? s : 0;
  EXPECT_NEAR(jumped, 300 * kMs, 9 * kMs);
}

TEST(AudioClock, LearnsTheCardsRate) {
  for (double ppm : {120.0, -120.0}) {
    SCOPED_TRACE(ppm);
    AudioClock clock(48000);
    double period = 1e9 / 48000 / (1 + ppm * 1e-6);
    for (int64_t f = 4800; f < 48000 * 600; f += 4800) {
      clock.observe(f, std::llround(f * period));
      clock.timeOf(f);
    }
    EXPECT_NEAR(clock.slopePpm(), -ppm, 5);
  }
}

}  // namespace
}  // namespace tavolu
