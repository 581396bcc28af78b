// The file's audio timeline: converts buffers of interleaved float at the source rate to the
// encoder's planar float and rate (libswresample) and places each buffer at its presentation
// time. The first buffer lands exactly at its time. After that, small disagreements between
// buffer times and what was written (a sound card's clock drifting against the host clock)
// are taken up smoothly by stretching or squeezing the sound by at most kMaxStretch of its
// speed, never by a jump; only a gap or overlap beyond kHardSeconds (sound really lost, or
// a clock that was re-anchored) becomes silence of exactly its length or a cut.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/sinks/libav_ptr.h"

namespace tavolu {

class AudioTimeline {
 public:
  static constexpr double kHardSeconds = 0.005;   // beyond this: silence or a cut
  static constexpr double kMaxStretch = 0.0015;   // largest change of speed while following
  static constexpr double kCatchUpSeconds = 1.0;  // an offset is taken up over about this

  struct Placement {
    double offsetSeconds = 0;  // buffer time minus timeline position before placing
    int64_t silence = 0;       // source frames of silence written before the buffer
    int64_t skip = 0;          // source frames cut from the start of the buffer
    int stretch = 0;           // output frames added (or, negative, removed) over a second
  };

  // Throws an FFmpeg error when the converter cannot be set up.
  AudioTimeline(int channels, double sourceRate, int outputRate);

  // Places `frames` interleaved frames whose first frame is `startNs` after the origin and
  // appends the converted sound to `out`. Silence is written at most up to `limitNs`.
  Placement add(const float* interleaved, int64_t frames, int64_t startNs, AVAudioFifo* out,
                int64_t limitNs = INT64_MAX);
  // Appends to `out` what the converter still holds.
  void flush(AVAudioFifo* out);

  // Where the next frame would land, in seconds after the origin.
  double positionSeconds() const;

 private:
  void convert(const float* interleaved, int64_t frames, AVAudioFifo* out);

  int channels_;
  int64_t inRate_, outRate_;
  av::SwrPtr swr_;
  int64_t produced_ = 0;  // output frames appended so far
  bool started_ = false;
  std::vector<std::vector<float>> planes_;
  std::vector<uint8_t*> planePointers_;
  std::vector<float> zeros_;
};

}  // namespace tavolu
