// H.264 encoding of I420 pictures with x264: High profile, average bit rate, a key frame at
// least every two seconds, no B-frames. x264 is driven directly rather than through libavcodec
// so that a picture can carry which of its macroblocks are unchanged since the one before: a
// screen that changed in a few rows is then encoded for the cost of those rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/sinks/libav_ptr.h"
#include "capture/sinks/yuv_picture.h"
#include "platform/geometry.h"

typedef struct x264_t x264_t;
typedef struct x264_nal_t x264_nal_t;
typedef struct x264_picture_t x264_picture_t;

namespace tavolu {

// Average bit rate for a picture size and frame rate: 0.24 bit per pixel and frame, at least
// 12 Mbit/s and at most 120 Mbit/s.
int64_t h264BitRate(int width, int height, int fps);

// x264 speed preset: fast enough for 1920x1080 at 30 fps in real time on two cores.
inline constexpr const char* kH264Preset = "superfast";

// Threads that share the encoding of one picture (x264's sliced threads, one slice each) for
// one of `encoders` encoders that run at once on `cores` cores: the cores shared out between
// the encoders, 1 to 4 each. Slices rather than frame threads: x264 then holds no pictures of
// its own in flight (a 1080p frame thread costs about 23 MB and a frame of delay), and a
// picture is done when encode() returns. Not more slices than a share of the cores: the slices
// of a picture wait for each other, and on full cores one of them is often waiting for a core.
int h264SliceThreads(int encoders = 1, unsigned cores = std::thread::hardware_concurrency());

// Macroblock hints for one picture: X264_MBINFO_CONSTANT for each 16x16 block of a
// width x height picture that no rectangle of `changed` touches, 0 for the others.
std::vector<uint8_t> unchangedMacroblocks(int width, int height,
                                          const std::vector<PixelRect>& changed);

class H264Encoder {
 public:
  using PacketSink = std::function<void(AVPacket*)>;

  // Opens the encoder for pictures of width x height (rounded down to even numbers, at least
  // 2) at `fps`, with times counted in `timeBase`, encoding each picture in `threads` slices;
  // `name` names the file in error messages.
  H264Encoder(int width, int height, int fps, AVRational timeBase, const std::string& name,
              int threads);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // The track's description: codec, size, colour, bit rate and the SPS/PPS as extradata.
  const AVCodecParameters* parameters() const { return parameters_.get(); }
  AVRational timeBase() const { return timeBase_; }
  int width() const { return parameters_->width; }
  int height() const { return parameters_->height; }

  // Encodes one picture of the encoded size at `pts` (in the time base). `changed`, when
  // given, holds every area where the picture differs from the one encoded before it (empty:
  // the same picture again); x264 then skips the analysis of the untouched macroblocks. Each
  // finished packet goes to `sink`. Throws on an encoder failure.
  void encode(const YuvPicture& picture, int64_t pts, const PacketSink& sink,
              const std::vector<PixelRect>* changed = nullptr);
  // Drains the pictures the encoder still holds.
  void flush(const PacketSink& sink);

 private:
  // Hands the NAL units of one encoded picture to `sink` as one packet.
  void deliver(const x264_nal_t* nals, int count, int size, const x264_picture_t& encoded,
               const PacketSink& sink);

  std::string name_;
  AVRational timeBase_;
  struct Closer {
    void operator()(x264_t* encoder) const;
  };
  std::unique_ptr<x264_t, Closer> encoder_;
  av::CodecParametersPtr parameters_;
  std::vector<uint8_t> sei_;  // x264's settings message, sent ahead of the first picture
  av::PacketPtr packet_;
};

}  // namespace tavolu
