#include "speech/noise_reducer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace tavolu::speech {
namespace {

double energyDb(std::span<const int16_t> s) { return UtteranceSegmenter::frameEnergyDb(s); }

TEST(NoiseReducer, OnlyNoisyUtterancesAreWorthIt) {
  struct Case {
    double loudDb, floorDb;
    bool noisy;
  } cases[] = {
      {70.5, 35.8, false},  // clean read speech
      {67.6, 33.5, false},  // the same at telephone bandwidth
      {60, 0, false},       // after digital silence
      {70.5, 46.7, true},   // under white noise 20 dB below the speech's power
      {70, 40.5, true},
  };
  for (const Case& c : cases) {
    Utterance u;
    u.loudDb = c.loudDb;
    u.noiseFloorDb = c.floorDb;
    EXPECT_EQ(worthReducingNoise(u), c.noisy) << c.loudDb << " over " << c.floorDb;
  }
}

TEST(NoiseReducer, LowersTheNoiseAndKeepsTheSoundInPlace) {
  // 2 s of white noise (52 dB) with a loud burst of other noise (74 dB) from 0.8 s to 1.4 s:
  // broadband, like speech, and with one place where it lines up with itself.
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 400), loud(0, 5000);
  std::vector<int16_t> in;
  const int burstFrom = 12800, burstTo = 22400;
  for (int i = 0; i < 32000; ++i) {
    double v = noise(rng);
    if (i >= burstFrom && i < burstTo) v += loud(rng);
    in.push_back(static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L)));
  }
  auto out = reduceNoise(in, energyDb(std::span(in).first(4000)));
  ASSERT_EQ(out.size(), in.size());

  // The noise between 0.3 s and 0.7 s (past the denoiser's first windows) is at least 6 dB
  // quieter; the burst keeps its strength within 1 dB.
  auto part = [](const std::vector<int16_t>& s, int from, int to) {
    return energyDb(std::span(s).subspan(from, to - from));
  };
  EXPECT_LT(part(out, 4800, 11200), part(in, 4800, 11200) - 6);
  EXPECT_NEAR(part(out, burstFrom + 1600, burstTo - 1600),
              part(in, burstFrom + 1600, burstTo - 1600), 1);

  // The burst is where it was: the output lines up with the input at no shift (FFmpeg's
  // denoiser alone hands it out 25 ms late), and the burst's last samples come out too.
  int bestLag = 0;
  double best = -1e300;
  for (int lag = -800; lag <= 800; ++lag) {
    double sum = 0;
    for (int i = burstFrom + 1600; i < burstTo - 1600; i += 2)
      sum += static_cast<double>(in[static_cast<size_t>(i)]) * out[static_cast<size_t>(i + lag)];
    if (sum > best) best = sum, bestLag = lag;
  }
  EXPECT_EQ(bestLag, 0);
  EXPECT_NEAR(part(out, burstTo - 320, burstTo), part(in, burstTo - 320, burstTo), 1);
  EXPECT_LT(part(out, burstTo + 160, burstTo + 480), 60);
}

TEST(NoiseReducer, NothingInNothingOut) { EXPECT_TRUE(reduceNoise({}, 40).empty()); }

}  // namespace
}  // namespace tavolu::speech
