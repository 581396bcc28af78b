// Writes one H.264 video track to a fragmented MPEG-4 file from BGRA pictures stamped on the
// host clock. Appending never waits: an accepted picture is turned into the encoder's I420
// form at once (so the sink keeps no BGRA frame) and passes a bounded queue to an encoder
// thread; a full queue counts a dropped frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/sinks/encoder_queue.h"
#include "capture/sinks/fragmented_mp4_writer.h"
#include "capture/sinks/h264_encoder.h"
#include "capture/sinks/output_file.h"
#include "capture/sinks/yuv_picture.h"
#include "platform/error.h"
#include "platform/media_time.h"
#include "platform/pixel_buffer.h"
#include "platform/screen_stream.h"

namespace tavolu {

class VideoSink {
 public:
  // Pictures that may wait for the encoder: a quarter of a second at 30 fps.
  static constexpr size_t kQueueCapacity = 8;
  // Free disk space kept back, in seconds of the track's bit rate.
  static constexpr int kFreeSpaceMarginSeconds = 5;

  // Creates the file at `path` for width x height pictures at `fps`, its timeline starting at
  // `origin`. `encodersAtOnce` video files are encoded at the same time (the screen's and the
  // camera's: 2), and their encoders share the cores out. Throws the writer's error when the
  // file cannot be created or started.
  VideoSink(const std::string& path, int width, int height, int fps, MediaTime origin,
            size_t queueCapacity = kQueueCapacity, int encodersAtOnce = 1);
  // The same, writing into a file created beforehand.
  VideoSink(std::unique_ptr<OutputFile> file, int width, int height, int fps, MediaTime origin,
            size_t queueCapacity = kQueueCapacity, int encodersAtOnce = 1);
  // Stops the encoder thread; without finish() the file keeps the fragments written so far.
  ~VideoSink();
  VideoSink(const VideoSink&) = delete;
  VideoSink& operator=(const VideoSink&) = delete;

  // Queues a picture at `pts`. A time not later than the last accepted one (or before the
  // origin) is ignored and counted nowhere; a full queue counts a dropped frame. `changes`,
  // where the stream gives them, say where the picture differs from the stream's frame before
  // it: when that frame is the last one accepted, only those areas are converted.
  void append(PixelBufferRef frame, MediaTime pts, const FrameChanges* changes = nullptr);
  // Repeats the last picture one frame before `end` when it is older, ends the timeline
  // exactly at `end` and closes the file; waits for the encoder. Throws when the file did not
  // complete ("Capture" 12 when the encoder reported nothing of its own).
  void finish(MediaTime end, int fps);

  // Called once, from the encoder thread (or from append() when no memory is left for a
  // picture), when the file can no longer be written; the file has then been cut back to its
  // last complete fragment.
  void onFailure(std::function<void(const Error&)> handler);

  int64_t frames() const { return frames_; }
  int64_t dropped() const { return dropped_; }
  const std::string& path() const { return path_; }

  // Test seams: hold the encoder thread so the queue fills; let it go on; wait until it
  // has encoded everything queued.
  void holdEncoderForTesting() { queue_.hold(); }
  void releaseEncoderForTesting() { queue_.release(); }
  void waitEncodedForTesting() { queue_.waitIdle(); }

 private:
  struct QueuedFrame {
    YuvPictureRef picture;
    int64_t pts;  // in the track's time base
    // Where the picture differs from the one queued before it, when known.
    std::optional<std::vector<PixelRect>> changed;
  };

  // Ticks of `pts` on the track's clock, when it may follow the last accepted picture.
  std::optional<int64_t> nextTicks(MediaTime pts) const;
  // False when the queue had no room (a dropped frame).
  bool accept(std::shared_ptr<YuvPicture> picture, MediaTime pts, int64_t ticks,
              std::optional<std::vector<PixelRect>> changed);
  void encodeLoop();
  void writePacket(AVPacket* packet);
  void fail(const Error& error);

  std::string path_;
  MediaTime origin_;
  AVRational timeBase_;
  std::unique_ptr<FragmentedMp4Writer> writer_;
  std::unique_ptr<H264Encoder> encoder_;

  // Capture side (one caller at a time).
  std::unique_ptr<YuvPicturePool> pictures_;
  PixelBuffer scaled_;                // scratch for pictures of another size
  std::shared_ptr<YuvPicture> last_;  // also still queued or being encoded, until onlyHeldBy()
  uint64_t lastNumber_ = 0;  // the stream's number of the last accepted picture; 0: unknown
  MediaTime lastPTS_ = MediaTime::invalid();
  int64_t lastTicks_ = -1;
  std::atomic<int64_t> frames_{0};
  std::atomic<int64_t> dropped_{0};
  bool finished_ = false;

  // Encoder side.
  av::PacketPtr pending_;  // held back until the next packet (or the end) gives its duration
  bool hasPending_ = false;
  int64_t endTicks_ = INT64_MAX;
  int64_t written_ = 0;
  std::atomic<bool> failed_{false};
  std::mutex failureMutex_;
  std::optional<Error> failure_;
  std::function<void(const Error&)> failureHandler_;

  EncoderQueue<QueuedFrame> queue_;
  std::thread thread_;
};

}  // namespace tavolu
