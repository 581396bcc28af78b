// A screen stream on Wayland: a ScreenCast portal session for the filter's monitor or window,
// its PipeWire stream turned into BGRA frames (complete when the compositor reported damage in
// the captured area, else idle) at the configured frame interval, at most `queueDepth`
// waiting; system audio and microphone from the PulseAudio client (PipeWire's pulse server).
// Where the portal sends the pointer as metadata, the stream draws it when the configuration
// shows it (a move or a new look makes a frame complete) and reports it to the session's input.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/pixel_buffer_pool.h"
#include "platform/linux/portal_screen_cast.h"
#include "platform/linux/stream_pointer.h"
#include "platform/screen_stream.h"

namespace tavolu {

class PipeWireFrameConverter;
class PipeWireVideoStream;
class PulseAudioCapture;
class StreamSampleDelivery;
class WaylandInput;

// The platform's grant for one source: the portal's restore token, kept between sessions, or
// a session the user has just started in the share dialog.
struct PortalGrant {
  std::function<std::optional<std::string>()> load;  // the kept token, if any
  std::function<void(const std::string&)> keep;      // the token of the latest session
  std::shared_ptr<PortalScreenCast> session;         // started already: used as it is
  std::optional<PortalScreenCast::Started> started;  // what that session shares
};

class WaylandScreenStream : public ScreenStream {
 public:
  // `input` (may be null) hears where the pointer is and how it looks while the stream runs.
  WaylandScreenStream(ContentFilter filter, StreamConfiguration config, StreamDelegate& delegate,
                      QueuePost post, PortalGrant grant,
                      std::shared_ptr<WaylandInput> input = nullptr);
  ~WaylandScreenStream() override;

  void addOutput(StreamOutputType type) override;
  void startCapture() override;
  void stopCapture() override;

  struct Statistics {
    uint64_t complete = 0, idle = 0;  // frames handed to the capture queue
    uint64_t dropped = 0;             // frames dropped because the queue was full
  };
  Statistics statistics() const;

 private:
  void startScreen();
  void run();
  // The global location of a point of the stream's picture (mutex_ held).
  Point globalLocation(int x, int y) const;

  ContentFilter filter_;
  StreamConfiguration config_;
  PortalGrant grant_;
  std::shared_ptr<WaylandInput> input_;
  std::shared_ptr<StreamSampleDelivery> delivery_;
  bool screen_ = false;
  std::vector<std::unique_ptr<PulseAudioCapture>> audio_;
  enum class State { idle, running, stopped } state_ = State::idle;

  std::mutex lifecycle_;
  std::shared_ptr<PortalScreenCast> portal_;
  std::unique_ptr<PipeWireFrameConverter> converter_;
  std::unique_ptr<PipeWireVideoStream> video_;
  std::thread thread_;

  // The newest picture from PipeWire's thread, taken by the frame thread.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopRequested_ = false;
  PixelBufferRef latest_;
  bool latestChanged_ = false;
  int64_t latestPts_ = 0;
  PixelRect latestArea_;  // what of the stream's picture `latest_` shows
  Rect screenRect_;
  bool drawsPointer_ = false;  // the pointer comes as metadata and frames show it
  StreamPointer pointer_;
  bool pointerChanged_ = false;

  PixelBufferPool pointerFrames_{8};  // frame thread only

  mutable std::mutex statsMutex_;
  Statistics stats_;
};

}  // namespace tavolu
