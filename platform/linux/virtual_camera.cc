#include "platform/linux/virtual_camera.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/camera_frame_delivery.h"
#include "platform/linux/camera_frame_decoder.h"
#include "platform/linux/pixel_buffer_pool.h"
#include "platform/thread_name.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

namespace tavolu {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the host clock

constexpr int kPatternWidth = 1920;
constexpr int kPatternHeight = 1080;
constexpr auto kPatternInterval = std::chrono::nanoseconds(1'000'000'000 / 30);

std::string avErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

MediaTime hostTime(Clock::time_point t) {
  return MediaTime::fromNanos(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// A thread that produces frames until stopped; the subclass says how.
class VirtualCameraSession : public CameraSession {
 public:
  explicit VirtualCameraSession(CameraDelegate delegate) : delivery_(std::move(delegate)) {}
  ~VirtualCameraSession() override { stopRunning(); }

  void startRunning() override {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || stopped_) return;
    running_ = true;
    thread_ = std::thread([this] {
      nameThisThread("camera");
      run();
    });
  }
  bool isRunning() const override { return running_; }
  void stopRunning() override {
    delivery_.stop();
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    running_ = false;
  }

 protected:
  virtual void run() = 0;
  // Waits until `deadline`; false when the session was stopped meanwhile.
  bool waitUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_until(lock, deadline, [this] { return stopped_; });
  }
  void fail(const Error& error) {
    running_ = false;
    delivery_.runtimeError(error);
  }

  CameraFrameDelivery delivery_;
  PixelBufferPool pool_;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

class PatternSession : public VirtualCameraSession {
 public:
  using VirtualCameraSession::VirtualCameraSession;

 private:
  void run() override {
    auto deadline = Clock::now();
    for (int64_t index = 0;; ++index) {
      if (delivery_.wantsFrame()) {
        auto frame = pool_.acquire(kPatternWidth, kPatternHeight);
        drawTestPattern(*frame, index);
        // Stamped with the moment the frame stands for, as a camera stamps the moment of
        // exposure: a late thread delays the frame, not its time.
        delivery_.deliver(std::move(frame), hostTime(deadline));
      }
      deadline += kPatternInterval;
      // After a stall, continue from now rather than catching up with a burst.
      if (auto now = Clock::now(); deadline < now - kPatternInterval) deadline = now;
      if (!waitUntil(deadline)) return;
    }
  }
};

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

class FileSession : public VirtualCameraSession {
 public:
  FileSession(const std::string& path, CameraDelegate delegate)
      : VirtualCameraSession(std::move(delegate)), path_(path) {}

  void open() {
    AVFormatContext* format = nullptr;
    if (int rc = avformat_open_input(&format, path_.c_str(), nullptr, nullptr); rc < 0)
      throw failure("cannot be opened", rc);
    format_.reset(format);
    if (int rc = avformat_find_stream_info(format_.get(), nullptr); rc < 0)
      throw failure("cannot be read", rc);
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0) throw failure("has no video track", stream_);
    packet_.reset(av_packet_alloc());
    if (!packet_) throw failure("cannot be read", AVERROR(ENOMEM));
    // Motion JPEG is what USB cameras send at full HD: its frames go through the decoder a V4L2
    // camera's frames go through, so that the stand-in costs what a real camera costs.
    if (format_->streams[stream_]->codecpar->codec_id == AV_CODEC_ID_MJPEG) {
      jpeg_ = std::make_unique<CameraFrameDecoder>();
      return;
    }
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) throw failure("cannot be decoded", AVERROR(ENOMEM));
    if (int rc = avcodec_parameters_to_context(decoder_.get(), format_->streams[stream_]->codecpar);
        rc < 0)
      throw failure("cannot be decoded", rc);
    // One decoding thread: a camera plays in real time, far below what one core decodes, and
    // each extra frame thread keeps pictures of its own (about 10 MB more for a 1080p file).
    decoder_->thread_count = 1;
    if (int rc = avcodec_open2(decoder_.get(), codec, nullptr); rc < 0)
      throw failure("cannot be decoded", rc);
    frame_.reset(av_frame_alloc());
    if (!frame_) throw failure("cannot be decoded", AVERROR(ENOMEM));
  }

 private:
  Error failure(const std::string& what, int rc) const {
    return cameraError(
        CameraErrorCode::failed,
        "The virtual camera file " + path_ + " " + what + " (" + avErrorText(rc) + ").",
        {{"file", path_}});
  }

  void run() override {
    AVStream* stream = format_->streams[stream_];
    timeBase_ = av_q2d(stream->time_base);
    fallbackStep_ =
        stream->avg_frame_rate.num > 0 ? 1.0 / av_q2d(stream->avg_frame_rate) : 1.0 / 30;
    start_ = Clock::now();
    for (;;) {
      int rc = av_read_frame(format_.get(), packet_.get());
      bool endOfFile = rc == AVERROR_EOF && jpeg_;  // JPEG frames need no draining
      if (rc == AVERROR_EOF) {
        if (decoder_) avcodec_send_packet(decoder_.get(), nullptr);  // drain
      } else if (rc < 0) {
        fail(failure("cannot be read", rc));
        return;
      } else if (packet_->stream_index != stream_) {
        av_packet_unref(packet_.get());
        continue;
      } else if (jpeg_) {
        int64_t pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
        bool going = present(pts, [this] {
          // A damaged frame gives nothing, as a camera's does.
          return jpeg_->decodeMjpeg(packet_->data, static_cast<size_t>(packet_->size));
        });
        av_packet_unref(packet_.get());
        if (!going) return;
        continue;
      } else {
        rc = avcodec_send_packet(decoder_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (rc < 0 && rc != AVERROR(EAGAIN)) {
          fail(failure("cannot be decoded", rc));
          return;
        }
      }
      while (decoder_) {
        int got = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (got == AVERROR(EAGAIN)) break;
        if (got == AVERROR_EOF) {
          endOfFile = true;
          break;
        }
        if (got < 0) {
          fail(failure("cannot be decoded", got));
          return;
        }
        bool going = present(frame_->best_effort_timestamp, [this] { return convert(*frame_); });
        av_frame_unref(frame_.get());
        if (!going) return;
      }
      if (rc == AVERROR_EOF || endOfFile) {
        if (!decodedThisLoop_) {
          fail(failure("has no pictures", AVERROR_INVALIDDATA));
          return;
        }
        // Loop: the next pass starts one frame after the last picture of this one.
        loopOffset_ += lastSeconds_ + fallbackStep_;
        lastSeconds_ = -1;
        decodedThisLoop_ = false;
        if (decoder_) avcodec_flush_buffers(decoder_.get());
        if (int seek = av_seek_frame(format_.get(), stream_,
                                     stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time,
                                     AVSEEK_FLAG_BACKWARD);
            seek < 0) {
          fail(failure("cannot be looped", seek));
          return;
        }
      }
    }
  }

  // Waits for the moment of the picture stamped `pts` in the clip's real-time play and hands
  // over what `picture` makes, when a frame is wanted; false when the session was stopped.
  template <typename MakePicture>
  bool present(int64_t pts, MakePicture picture) {
    double seconds = pts == AV_NOPTS_VALUE ? lastSeconds_ + fallbackStep_ : pts * timeBase_;
    if (std::isnan(firstPts_)) firstPts_ = seconds;
    seconds = std::max(seconds - firstPts_, lastSeconds_ < 0 ? 0.0 : lastSeconds_);
    lastSeconds_ = seconds;
    decodedThisLoop_ = true;
    auto due = start_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(loopOffset_ + seconds));
    if (!waitUntil(due)) return false;
    if (delivery_.wantsFrame()) {
      // The picture's own moment in the clip's real-time play, however late this thread got
      // to it.
      if (auto made = picture()) delivery_.deliver(made, hostTime(due));
    }
    return true;
  }

  std::shared_ptr<PixelBuffer> convert(const AVFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0) return nullptr;
    scaler_.reset(sws_getCachedContext(
        scaler_.release(), frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
        frame.width, frame.height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) return nullptr;
    auto picture = pool_.acquire(frame.width, frame.height);
    uint8_t* dst[1] = {picture->bytes.data()};
    int dstStride[1] = {picture->stride};
    if (sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, dst, dstStride) !=
        frame.height)
      return nullptr;
    return picture;
  }

  std::string path_;
  std::unique_ptr<AVFormatContext, FormatCloser> format_;
  std::unique_ptr<AVCodecContext, CodecFreer> decoder_;
  std::unique_ptr<AVFrame, FrameFreer> frame_;
  std::unique_ptr<AVPacket, PacketFreer> packet_;
  std::unique_ptr<SwsContext, ScalerFreer> scaler_;
  std::unique_ptr<CameraFrameDecoder> jpeg_;  // set for motion-JPEG files instead of decoder_
  int stream_ = -1;
  // Real-time play: the clip's time base and frame step, when play started, where the current
  // pass starts in it, and the last picture's time in the pass.
  double timeBase_ = 0, fallbackStep_ = 1.0 / 30;
  Clock::time_point start_;
  double loopOffset_ = 0, lastSeconds_ = -1, firstPts_ = NAN;
  bool decodedThisLoop_ = false;
};

}  // namespace

std::optional<CaptureDevice> virtualCameraDevice(const char* value) {
  if (!value || !*value) return std::nullopt;
  if (std::string(value) == kVirtualPatternId)
    return CaptureDevice{kVirtualPatternId, "Tavolu Virtual Camera"};
  return CaptureDevice{kVirtualFileId, "Tavolu Virtual Camera (" +
                                           std::filesystem::path(value).filename().string() + ")"};
}

std::unique_ptr<CameraSession> openVirtualCamera(const std::string& value,
                                                 CameraDelegate delegate) {
  if (value == kVirtualPatternId) return std::make_unique<PatternSession>(std::move(delegate));
  auto session = std::make_unique<FileSession>(value, std::move(delegate));
  session->open();
  return session;
}

void drawTestPattern(PixelBuffer& frame, int64_t index) {
  // Eight vertical colour bars (white, yellow, cyan, green, magenta, red, blue, black), BGRA.
  static constexpr uint8_t kBars[8][4] = {
      {235, 235, 235, 255}, {16, 235, 235, 255}, {235, 235, 16, 255}, {16, 235, 16, 255},
      {235, 16, 235, 255},  {16, 16, 235, 255},  {235, 16, 16, 255},  {16, 16, 16, 255}};
  const int w = frame.width, h = frame.height;
  if (w <= 0 || h <= 0) return;
  // The first row is built once, then copied to every row.
  uint8_t* first = frame.row(0);
  for (int x = 0; x < w; ++x) std::memcpy(first + x * 4, kBars[x * 8 / w], 4);
  for (int y = 1; y < h; ++y) std::memcpy(frame.row(y), first, static_cast<size_t>(w) * 4);

  // A grey box that bounces left and right and moves down one row per frame.
  const int box = std::max(1, h / 5);
  const int span = std::max(1, w - box);
  int64_t step = (index * 16) % (2 * span);
  int x0 = static_cast<int>(step < span ? step : 2 * span - step);
  int y0 = static_cast<int>(index % std::max(1, h - box));
  for (int y = y0; y < std::min(h, y0 + box); ++y) {
    uint8_t* row = frame.row(y);
    for (int x = x0; x < std::min(w, x0 + box); ++x) {
      row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 128;
      row[x * 4 + 3] = 255;
    }
  }
}

}  // namespace tavolu
