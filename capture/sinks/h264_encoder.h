// H.264 encoding of I420 pictures with libx264: High profile, average bit rate, a key frame at
// least every two seconds, no B-frames.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "capture/sinks/libav_ptr.h"
#include "capture/sinks/yuv_picture.h"

namespace tavolu {

// Average bit rate for a picture size and frame rate: 0.24 bit per pixel and frame, at least
// 12 Mbit/s and at most 120 Mbit/s.
int64_t h264BitRate(int width, int height, int fps);

// x264 speed preset: fast enough for 1920x1080 at 30 fps in real time on two cores.
inline constexpr const char* kH264Preset = "superfast";

// Threads that share the encoding of one picture (x264's sliced threads, one slice each).
// Slices rather than frame threads: x264 then holds no pictures of its own in flight (a 1080p
// frame thread costs about 23 MB and a frame of delay), and a picture is done when encode()
// returns.
int h264SliceThreads();

class H264Encoder {
 public:
  using PacketSink = std::function<void(AVPacket*)>;

  // Opens the encoder for pictures of width x height (rounded down to even numbers, at least
  // 2) at `fps`, with times counted in `timeBase`; `name` names the file in error messages.
  H264Encoder(int width, int height, int fps, AVRational timeBase, const std::string& name);

  // The opened encoder (its parameters describe the track).
  const AVCodecContext* context() const { return context_.get(); }
  int width() const { return context_->width; }
  int height() const { return context_->height; }

  // Encodes one picture of the encoded size at `pts` (in the time base). Each finished packet
  // goes to `sink`. Throws on an encoder failure.
  void encode(const YuvPicture& picture, int64_t pts, const PacketSink& sink);
  // Drains the pictures the encoder still holds.
  void flush(const PacketSink& sink);

 private:
  void receive(const PacketSink& sink);

  std::string name_;
  av::CodecContextPtr context_;
  av::FramePtr frame_;  // refers to the picture being sent
  av::PacketPtr packet_;
};

}  // namespace tavolu
