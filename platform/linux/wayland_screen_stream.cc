#include "platform/linux/wayland_screen_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/linux/frame_pacer.h"
#include "platform/linux/frame_status_tracker.h"
#include "platform/linux/pipewire_frame_converter.h"
#include "platform/linux/pipewire_video_stream.h"
#include "platform/linux/portal_screen_cast.h"
#include "platform/linux/pulse_audio_capture.h"
#include "platform/linux/stream_sample_delivery.h"
#include "platform/linux/wayland_input.h"
#include "platform/thread_name.h"

namespace tavolu {
namespace {

Error streamEnded(const std::string& reason) {
  return Error("Wayland", 2, "The screen stream ended: " + reason + ".", {{"reason", reason}});
}

Error otherSourceGranted(const std::string& what) {
  return Error("Capture", 7,
               "The selected screen or window is no longer available. Refresh sources and "
               "choose again.",
               {{"reason", what}});
}

MediaTime hostTime(int64_t ns) { return MediaTime::fromNanos(ns); }

}  // namespace

WaylandScreenStream::WaylandScreenStream(ContentFilter filter, StreamConfiguration config,
                                         StreamDelegate& delegate, QueuePost post,
                                         PortalGrant grant, std::shared_ptr<WaylandInput> input)
    : filter_(std::move(filter)),
      config_(std::move(config)),
      grant_(std::move(grant)),
      input_(std::move(input)),
      delivery_(
          std::make_shared<StreamSampleDelivery>(delegate, std::move(post), config_.queueDepth)) {}

WaylandScreenStream::~WaylandScreenStream() {
  try {
    stopCapture();
  } catch (...) {
  }
}

void WaylandScreenStream::addOutput(StreamOutputType type) {
  std::lock_guard lifecycle(lifecycle_);
  if (state_ != State::idle)
    throw Error("Wayland", 4, "Outputs can only be added before the stream starts.");
  if (type == StreamOutputType::screen) {
    screen_ = true;
    return;
  }
  PulseAudioCapture::Options options;
  if (type == StreamOutputType::audio) {
    options.source = PulseAudioCapture::Source::systemAudio;
    options.sampleRate = config_.sampleRate;
    options.channels = config_.channelCount;
  } else if (type == StreamOutputType::microphone) {
    options.source = PulseAudioCapture::Source::microphone;
    options.device = config_.microphoneCaptureDeviceId;
  } else {
    throw Error("Wayland", 4, "Unknown stream output type " + std::to_string(int(type)) + ".");
  }
  std::weak_ptr<StreamSampleDelivery> delivery = delivery_;
  audio_.push_back(std::make_unique<PulseAudioCapture>(
      options,
      [delivery, type](AudioSampleBuffer buffer) {
        if (auto d = delivery.lock()) {
          StreamSample sample;
          sample.pts = buffer.pts;
          sample.audio = std::move(buffer);
          d->offerAudio(std::move(sample), type);
        }
      },
      [delivery](const Error& error) {
        if (auto d = delivery.lock()) d->stopped(error);
      }));
}

void WaylandScreenStream::startScreen() {
  bool window = filter_.style == ContentFilter::Style::window;
  if (!window && !filter_.display) throw otherSourceGranted("the filter names no display");
  PortalScreenCast::Started started;
  if (grant_.session && grant_.started) {
    portal_ = std::move(grant_.session);
    started = *grant_.started;
  } else {
    portal_ = PortalScreenCast::connect();
    PortalScreenCast::Selection selection;
    selection.types = window ? PortalScreenCast::window : PortalScreenCast::monitor;
    selection.cursorMode =
        PortalScreenCast::cursorModeFor(portal_->availableCursorModes(), config_.showsCursor);
    if (grant_.load) selection.restoreToken = grant_.load();
    started = portal_->start(selection);
  }
  const PortalScreenCast::Stream& stream = started.streams.front();
  drawsPointer_ = config_.showsCursor && started.cursorMode == PortalScreenCast::metadata;

  if (!window) {
    // The portal cannot be told which monitor: the one granted must be the one asked for,
    // and only then is its grant kept for this display.
    const Rect& f = filter_.display->frame;
    bool same = (!stream.position || (stream.position->first == std::lround(f.x) &&
                                      stream.position->second == std::lround(f.y))) &&
                (!stream.size || (stream.size->first == std::lround(f.width) &&
                                  stream.size->second == std::lround(f.height)));
    if (!same) throw otherSourceGranted("another display was shared");
    screenRect_ = f;
  }
  if (started.restoreToken && grant_.keep) grant_.keep(*started.restoreToken);
  if (window && stream.size) {
    screenRect_ = {0, 0, double(stream.size->first), double(stream.size->second)};
  }

  converter_ =
      std::make_unique<PipeWireFrameConverter>(config_.sourceRect, config_.width, config_.height);
  double seconds =
      config_.minimumFrameInterval.valid() && config_.minimumFrameInterval.seconds() > 0
          ? config_.minimumFrameInterval.seconds()
          : 1.0 / 30;
  int fps = int(std::ceil(1.0 / std::clamp(seconds, 1.0 / 240, 1.0)));
  std::weak_ptr<StreamSampleDelivery> delivery = delivery_;
  PipeWireVideoStream::Callbacks callbacks;
  callbacks.frame = [this](const PipeWireBuffer& buffer, int64_t pts) {
    PipeWireFrameConverter::Frame frame = converter_->convert(buffer);
    std::lock_guard lock(mutex_);
    if (frame.pixels) {
      latest_ = frame.pixels;
      latestArea_ = frame.area;
      latestChanged_ = true;
      latestPts_ = pts;
      if (filter_.style == ContentFilter::Style::display)
        screenRect_ = {filter_.display->frame.x + frame.area.x,
                       filter_.display->frame.y + frame.area.y, double(frame.area.width),
                       double(frame.area.height)};
      else
        screenRect_ = {0, 0, double(frame.area.width), double(frame.area.height)};
    }
    if (buffer.cursor && pointer_.apply(*buffer.cursor)) {
      if (drawsPointer_) {
        pointerChanged_ = true;
        if (!frame.pixels) latestPts_ = pts;
      }
      if (input_) input_->report(globalLocation(pointer_.x, pointer_.y), pointer_.image);
    }
  };
  callbacks.ended = [delivery](const std::string& reason) {
    if (auto d = delivery.lock()) d->stopped(streamEnded(reason));
  };
  int fd = portal_->openPipeWireRemote();
  video_ = std::make_unique<PipeWireVideoStream>(fd, stream.node, fps, std::move(callbacks));
  portal_->watch([delivery] {
    if (auto d = delivery.lock())
      d->stopped(streamEnded("the portal closed the screen cast session"));
  });
}

void WaylandScreenStream::startCapture() {
  std::lock_guard lifecycle(lifecycle_);
  if (state_ == State::running) return;
  if (state_ == State::stopped)
    throw Error("Wayland", 4, "A stopped stream cannot be started again.");
  try {
    if (screen_) startScreen();
    for (auto& a : audio_) a->start();
  } catch (...) {
    for (auto& a : audio_) a->stop();
    video_.reset();
    portal_.reset();
    throw;
  }
  state_ = State::running;
  if (screen_)
    thread_ = std::thread([this] {
      nameThisThread("screen");
      run();
    });
}

void WaylandScreenStream::stopCapture() {
  delivery_->close();
  std::lock_guard lifecycle(lifecycle_);
  if (state_ == State::stopped) return;
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (auto& a : audio_) a->stop();
  if (video_) video_->stop();
  if (portal_) portal_->close();
  video_.reset();
  portal_.reset();
  if (input_) input_->forget();
  state_ = State::stopped;
}

Point WaylandScreenStream::globalLocation(int x, int y) const {
  // Display pictures are the display pixel for point; a window's own picture is its frame.
  if (filter_.style == ContentFilter::Style::display && filter_.display)
    return {filter_.display->frame.x + x, filter_.display->frame.y + y};
  return {double(x - latestArea_.x), double(y - latestArea_.y)};
}

WaylandScreenStream::Statistics WaylandScreenStream::statistics() const {
  std::lock_guard lock(statsMutex_);
  Statistics s = stats_;
  s.dropped = delivery_->dropped();
  return s;
}

// At each frame deadline: the newest picture when it changed since the previous frame
// (complete), else the previous picture again (idle), or nothing before the first picture.
void WaylandScreenStream::run() {
  using Clock = FramePacer::Clock;
  MediaTime interval = config_.minimumFrameInterval;
  double seconds = interval.valid() && interval.seconds() > 0 ? interval.seconds() : 1.0 / 30;
  auto step = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::clamp(seconds, 0.001, 3600.0)));
  FramePacer pacer(step, Clock::now());
  FrameStatusTracker tracker;
  PixelBufferRef shown;
  int64_t lastPts = 0;

  std::unique_lock lock(mutex_);
  while (!wake_.wait_until(lock, pacer.deadline(), [this] { return stopRequested_; })) {
    bool changed = latestChanged_ || pointerChanged_;
    PixelBufferRef latest = latest_;
    PixelRect area = latestArea_;
    int64_t pts = latestPts_;
    Rect rect = screenRect_;
    std::optional<StreamPointer> pointer;
    if (drawsPointer_ && pointer_.drawable()) pointer = pointer_;
    latestChanged_ = pointerChanged_ = false;
    lock.unlock();

    if (latest) {
      FrameStatus status = tracker.next({changed, false, false});
      if (status == FrameStatus::complete && pointer)
        latest = drawPointer(*latest, area,
                             frameLayout(area.width, area.height, latest->width, latest->height),
                             *pointer, pointerFrames_);
      int64_t now = hostTimeNow().value;
      // Frames are stamped when their picture was made, never before the previous frame.
      int64_t stamp = status == FrameStatus::complete ? pts : now;
      stamp = std::max(stamp, lastPts + 1);
      StreamSample sample;
      sample.pts = hostTime(stamp);
      sample.pixels = status == FrameStatus::complete ? latest : (shown ? shown : latest);
      sample.status = static_cast<int64_t>(status);
      sample.screenRect = rect;
      bool taken = delivery_->offerFrame(sample);
      if (taken) {
        lastPts = stamp;
        if (status == FrameStatus::complete) shown = latest;
      } else {
        tracker.dropped(status);
      }
      std::lock_guard statsLock(statsMutex_);
      if (taken) (status == FrameStatus::complete ? stats_.complete : stats_.idle)++;
    }
    lock.lock();
    pacer.advance(Clock::now());
  }
}

}  // namespace tavolu
