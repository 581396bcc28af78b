/*
 * Checks AudioTimeline by feeding buffer start times and comparing the returned Placement for each
 * one. It also tests the cap on silence and that a 44.1 kHz to 48 kHz conversion keeps one second
 * as about 48000 frames. Each case builds a new timeline, so its first buffer is always placed
 * exactly.
 */
#include "capture/sinks/audio_timeline.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavolu {
namespace {

constexpr int64_t kMs = 1'000'000;

// Wraps a planar float FIFO. drain() throws away what is queued but adds it to total, so output
// can be counted without keeping it.
struct Fifo {
  explicit Fifo(int channels) : fifo(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, 4096)) {}
  int64_t drain() {
    int64_t n = av_audio_fifo_size(fifo.get());
    av_audio_fifo_drain(fifo.get(), int(n));
    total += n;
    return n;
  }
  av::AudioFifoPtr fifo;
  int64_t total = 0;
};

// Buffer times decide where the sound lands: the first exactly, gaps and overlaps beyond the
// hard limit as silence of their length or a cut, anything smaller taken up by stretching.
TEST(AudioTimeline, PlacesBuffersAtTheirTimes) {
  struct Step {
    int64_t startMs, frames;
    int64_t silence, skip;
    bool stretched;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"contiguous", {{0, 480, 0, 0, false}, {10, 480, 0, 0, false}, {20, 480, 0, 0, false}}},
      {"first buffer after the origin starts with silence", {{100, 480, 4800, 0, false}}},
      {"first buffer before the origin is cut", {{-2, 480, 0, 96, false}}},
      {"first buffer wholly before the origin", {{-20, 480, 0, 480, false}, {0, 480, 0, 0, false}}},
      {"a gap beyond the limit is kept at its length",
       {{0, 480, 0, 0, false}, {110, 480, 4800, 0, false}}},
      {"an overlap beyond the limit is cut", {{0, 4800, 0, 0, false}, {60, 4800, 0, 1920, false}}},
      {"a small offset is stretched away, not filled",
       {{0, 480, 0, 0, false}, {13, 480, 0, 0, true}}},
      {"a small overlap is squeezed away, not cut", {{0, 480, 0, 0, false}, {8, 480, 0, 0, true}}},
  };
  std::vector<float> samples(4800 * 2, 0.25f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioTimeline timeline(2, 48000, 48000);
    Fifo out(2);
    for (const auto& s : c.steps) {
      // In the overlap case, 4800 frames put the position at 100 ms, so a buffer at 60 ms is 40 ms
      // early and 1920 frames are cut. A buffer at 13 ms is only 3 ms late, which is within
      // kHardSeconds, so it is stretched instead.
      auto p = timeline.add(samples.data(), s.frames, s.startMs * kMs, out.fifo.get());
      EXPECT_EQ(p.silence, s.silence) << s.startMs;
      EXPECT_EQ(p.skip, s.skip) << s.startMs;
      EXPECT_EQ(p.stretch != 0, s.stretched) << s.startMs;
      // At 48 kHz the stretch can never exceed lround(0.0015·48000) = 72 frames.
      EXPECT_LE(std::abs(p.stretch), std::lround(AudioTimeline::kMaxStretch * 48000));
    }
  }
}

TEST(AudioTimeline, SilenceNeverReachesPastTheLimit) {
  AudioTimeline timeline(1, 48000, 48000);
  Fifo out(1);
  std::vector<float> samples(480, 0.5f);
  timeline.add(samples.data(), 480, 0, out.fifo.get());
  // After 10 ms of sound, a gap of an hour would be filled only up to the 1 s limit. The tolerance
  // of 50 frames allows for what the converter holds when the position is read.
  auto p = timeline.add(samples.data(), 480, 3600'000 * kMs, out.fifo.get(), 1000 * kMs);
  EXPECT_NEAR(p.silence, 48000 - 480, 50);
}

TEST(AudioTimeline, ConvertsTheRateAndKeepsTheDuration) {
  AudioTimeline timeline(2, 44100, 48000);
  Fifo out(2);
  std::vector<float> samples(441 * 2, 0.1f);
  for (int i = 0; i < 100; ++i) {
    // 441 frames at 44.1 kHz last exactly 10 ms, and each buffer starts 10 ms after the last, so
    // every add follows without silence or a cut.
    auto p = timeline.add(samples.data(), 441, i * 10 * kMs, out.fifo.get());
    ASSERT_EQ(p.silence + p.skip, 0) << i;
    out.drain();
  }
  // Without the flush, the frames still held in the converter would be missing. The tolerance of
  // 48 frames is 1 ms.
  timeline.flush(out.fifo.get());
  out.drain();
  EXPECT_NEAR(out.total, 48000, 48);
}

}  // namespace
}  // namespace tavolu
