/*
 * Converts interleaved float buffers to planar float at the output rate with one libswresample
 * context, and places each buffer on the output timeline. add() compares a buffer's start time
 * with positionSeconds(), which is the output already appended plus what the converter still
 * holds. From that offset it chooses one of three actions before converting: write silence, cut
 * the buffer's start, or set a clock compensation. convert() and flush() both append to the
 * caller's FIFO and advance produced_, so the position tracks what was written. flush() empties
 * the converter after the last add().
 */
#include "capture/sinks/audio_timeline.h"

#include <algorithm>
#include <cmath>

#include "capture/sinks/libav_error.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace tavolu {

AudioTimeline::AudioTimeline(int channels, double sourceRate, int outputRate)
    : channels_(channels),
      inRate_(std::lround(sourceRate)),
      outRate_(outputRate),
      zeros_(size_t(4096) * std::max(channels, 1)) {
  if (channels < 1 || inRate_ < 1 || outRate_ < 1)
    throw av::error("The audio converter takes channels at a positive rate", AVERROR(EINVAL));
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  SwrContext* raw = nullptr;
  // Input and output share the same layout, so only the sample format (packed to planar) and the
  // rate change.
  int rc = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLTP, int(outRate_), &layout,
                               AV_SAMPLE_FMT_FLT, int(inRate_), 0, nullptr);
  swr_.reset(raw);
  av_channel_layout_uninit(&layout);
  av::check(rc, "Could not set up the audio converter");
  // Resampling from the start, so that following a drifting clock never re-initialises the
  // converter in the middle of the sound.
  av::check(av_opt_set_int(swr_.get(), "flags", SWR_FLAG_RESAMPLE, 0),
            "Could not set up the audio converter");
  av::check(swr_init(swr_.get()), "Could not start the audio converter");
  planes_.resize(channels);
  planePointers_.resize(channels);
}

double AudioTimeline::positionSeconds() const {
  // Output written plus what the converter holds, counted in output time.
  int64_t delay = swr_get_delay(swr_.get(), inRate_ * outRate_);
  return (static_cast<double>(produced_) * inRate_ + static_cast<double>(delay)) /
         (static_cast<double>(inRate_) * outRate_);
}

void AudioTimeline::convert(const float* interleaved, int64_t frames, AVAudioFifo* out) {
  while (frames > 0) {
    // Works in chunks of at most 16384 frames, so the int counts passed to libswresample stay
    // bounded and the plane buffers stay small.
    int n = static_cast<int>(std::min<int64_t>(frames, 1 << 14));
    int room = av::check(swr_get_out_samples(swr_.get(), n), "The audio converter failed");
    for (int i = 0; i < channels_; ++i) {
      // Keeps at least one element, so each plane pointer refers to storage even when the
      // converter reports no room.
      planes_[i].resize(std::max(room, 1));
      planePointers_[i] = reinterpret_cast<uint8_t*>(planes_[i].data());
    }
    const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(interleaved)};
    int got = av::check(swr_convert(swr_.get(), planePointers_.data(), room, in, n),
                        "The audio converter failed");
    if (got > 0)
      av::check(av_audio_fifo_write(out, reinterpret_cast<void**>(planePointers_.data()), got),
                "Could not queue audio for the encoder");
    // produced_ counts output frames, which positionSeconds() reads.
    produced_ += got;
    frames -= n;
    interleaved += static_cast<size_t>(n) * channels_;
  }
}

AudioTimeline::Placement AudioTimeline::add(const float* interleaved, int64_t frames,
                                            int64_t startNs, AVAudioFifo* out, int64_t limitNs) {
  Placement p;
  double position = positionSeconds();
  // A positive offset means a gap before the buffer; a negative offset means the buffer overlaps
  // sound already placed.
  p.offsetSeconds = static_cast<double>(startNs) / 1e9 - position;
  // The first buffer gets a threshold of zero, so it lands exactly. A start 100 ms late gives 4800
  // frames of silence at 48 kHz, and a start 2 ms early cuts 96 frames.
  double hard = started_ ? kHardSeconds : 0;
  started_ = true;
  if (p.offsetSeconds > hard) {
    // A gap: silence of exactly its length, but never past the limit.
    double room = static_cast<double>(limitNs) / 1e9 - position;
    // The silence is measured in source frames and capped at the limit. At position 0.01 s with a
    // 1 s limit, a 3600 s gap gives 0.99·48000 = 47520 frames.
    p.silence = std::llround(std::min(p.offsetSeconds, std::max(room, 0.0)) * inRate_);
    for (int64_t left = p.silence; left > 0;) {
      int64_t n = std::min<int64_t>(left, 4096);
      convert(zeros_.data(), n, out);
      left -= n;
    }
  } else if (p.offsetSeconds < -hard) {
    // The cut is capped at the buffer's length, so a buffer that lies wholly before the position
    // is dropped. At -20 ms, 960 frames are wanted but 480 are skipped.
    p.skip = std::min<int64_t>(frames, std::llround(-p.offsetSeconds * inRate_));
  } else {
    // Follow: take the offset up over about kCatchUpSeconds, never faster than kMaxStretch.
    double speed = std::clamp(p.offsetSeconds / kCatchUpSeconds, -kMaxStretch, kMaxStretch);
    p.stretch = static_cast<int>(std::lround(speed * outRate_));
    av::check(swr_set_compensation(swr_.get(), p.stretch, int(outRate_)),
              "The audio converter could not follow the clock");
  }
  if (frames > p.skip)
    convert(interleaved + static_cast<size_t>(p.skip) * channels_, frames - p.skip, out);
  return p;
}

// Called after the last add(). Each pass asks how much output is still pending, drains it with
// null input, and stops once the converter reports or returns nothing.
void AudioTimeline::flush(AVAudioFifo* out) {
  for (;;) {
    int room = av::check(swr_get_out_samples(swr_.get(), 0), "The audio converter failed");
    if (room <= 0) return;
    for (int i = 0; i < channels_; ++i) {
      planes_[i].resize(room);
      planePointers_[i] = reinterpret_cast<uint8_t*>(planes_[i].data());
    }
    int got = av::check(swr_convert(swr_.get(), planePointers_.data(), room, nullptr, 0),
                        "The audio converter failed");
    if (got <= 0) return;
    av::check(av_audio_fifo_write(out, reinterpret_cast<void**>(planePointers_.data()), got),
              "Could not queue audio for the encoder");
    produced_ += got;
  }
}

}  // namespace tavolu
