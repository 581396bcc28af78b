/*
 * Tests drive a Capture through fake screen, window and camera services, stamp samples on the host
 * clock relative to a base time taken at set-up, and check the emitted events, written files,
 * recorded exit statuses and stream configuration. The fixture builds the Capture lazily with
 * callbacks that record sleeps, exits and diagnostic lines instead of acting on them. deliver()
 * pushes a sample through the stream made by the latest start and then waits for the capture
 * queue, so checks that follow see its effect. Tests that loop over cases reset capture_ to get a
 * fresh recorder.
 */
#include "capture/session/capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture/preview/event_capture_for_test.h"
#include "capture/session/fake_screen_capture.h"
#include "capture/sinks/h264_encoder.h"
#include "capture/sinks/media_probe.h"
#include "capture/utility/fake_window_system.h"
#include "platform/fake_camera.h"
#include "platform/thread_name.h"
#include "tests/support/thread_count.h"

namespace tavolu {
namespace {

namespace fs = std::filesystem;
// Nanoseconds per millisecond: frame(30) is stamped base_ + 30,000,000 ns.
constexpr int64_t kMs = 1'000'000;

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep the folders of concurrent test runs and of different tests
    // apart.
    dir_ = fs::temp_directory_path() /
           ("capture-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // One 320x240 display, the same size as the pixel buffers frame() makes.
    screen_.content.displays = {Display{1, 320, 240, {0, 0, 320, 240}}};
    Window w;
    // Window 7730 is the only window; the include test asks for 7730 and 5021 and expects only
    // 7730 to be found.
    w.id = 7730;
    w.frame = {10, 10, 200, 100};
    w.layer = 0;
    screen_.content.windows = {w};
    // "cam1" is the only device, so a start naming "nope" fails with code 4.
    cameras_.setDevices({{"cam1", "Test Camera"}});
    // Every sample time is an offset from this host-clock reading.
    base_ = hostTimeNow().value;
  }
  void TearDown() override {
    capture_.reset();
    fs::remove_all(dir_);
  }

  Capture& capture() {
    // Built on first use, so a test can set microphoneGranted_ or screen_.picker beforehand, and
    // capture_.reset() followed by capture() yields a new recorder. mainLoop and input stay unset.
    if (!capture_) {
      CaptureServices s;
      s.screen = &screen_;
      s.windows = &windows_;
      s.cameras = &cameras_;
      // Reads microphoneGranted_ at call time, so each case can change it before starting.
      s.requestMicrophoneAccess = [this] { return microphoneGranted_; };
      s.sleepSeconds = [this](int64_t n) { sleeps_.push_back(n); };
      // The status is recorded instead of ending the test process; a failure is expected to push
      // 1.
      s.exitProcess = [this](int status) { exits_.push_back(status); };
      s.writeDiagnostic = [this](const std::string& l) { diagnostics_.push_back(l); };
      capture_ = std::make_unique<Capture>(std::move(s));
    }
    return *capture_;
  }
  std::string path(const std::string& name) { return (dir_ / name).string(); }
  Json startCommand(Json extra = Json::object()) {
    // A null in extra, such as {"source", nullptr}, replaces the default, which is how the error
    // cases remove a key.
    Json c = {{"command", "start"}, {"source", "screen:1"}, {"video", path("rec.mp4")}};
    c.update(extra);
    return c;
  }
  // A screen sample `ms` after the test's start on the host clock.
  StreamSample frame(int64_t ms, int64_t status = 0) {
    StreamSample s;
    s.pts = MediaTime::fromNanos(base_ + ms * kMs);
    s.pixels = PixelBuffer::make(320, 240);
    // 0 is a complete frame; the tests pass 1 for idle frames.
    s.status = status;
    return s;
  }
  // An audio sample of `frames` frames at 48 kHz (10 ms unless told) `ms` after the start.
  StreamSample audio(int64_t ms, int64_t frames = 480) {
    StreamSample s;
    s.pts = MediaTime::fromNanos(base_ + ms * kMs);
    AudioSampleBuffer b;
    // 480 frames at 48 kHz are 10 ms; 5280 frames are 110 ms.
    b.format = AudioFormat::floatInterleaved(48000, 2);
    b.pts = s.pts;
    b.frames = frames;
    // Two interleaved channels at a constant 0.1, the level the probe later measures.
    b.samples.assign(size_t(frames) * 2, 0.1f);
    s.audio = b;
    return s;
  }
  void deliver(StreamSample s, StreamOutputType t = StreamOutputType::screen) {
    // A start must have run first, since lastStream is the stream it created; the empty sync
    // returns only once the queue has handled what came before it.
    screen_.lastStream->deliver(std::move(s), t);
    capture().queue().sync([] {});
  }
  // Every event of the test so far.
  const std::vector<Json>& events() {
    // Newly captured events are appended to seen_, so later calls still return earlier ones;
    // clearing seen_ starts the count afresh, as the still-screen test does per case.
    for (auto& e : events_.events()) seen_.push_back(std::move(e));
    return seen_;
  }
  std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    for (auto& e : events()) names.push_back(e["event"]);
    return names;
  }
  Json lastEvent(const std::string& name) {
    Json found;
    for (auto& e : events())
      if (e["event"] == name) found = e;
    return found;
  }

  fs::path dir_;
  int64_t base_ = 0;
  FakeScreenCapture screen_;
  FakeWindowSystem windows_;
  FakeCameras cameras_;
  bool microphoneGranted_ = true;
  std::vector<int> exits_;
  std::vector<int64_t> sleeps_;
  std::vector<std::string> diagnostics_;
  test::EventCapture events_;
  std::vector<Json> seen_;
  std::unique_ptr<Capture> capture_;
};

// The encoder of `file` runs x264 threads of its own besides the sink's thread when it encodes
// each picture in more than one slice.
void expectEncoderSlices(const std::string& file, int slices) {
  // One named thread means only the sink's thread runs for that file; more means the encoder runs
  // slice threads too.
  int threads = test::threadsNamed(threadNameFor("h264 " + file));
  if (slices == 1)
    EXPECT_EQ(threads, 1) << file;
  else
    EXPECT_GT(threads, 1) << file;
}

TEST_F(CaptureTest, OriginIsTheFirstCompleteFrameAndAudioStartsThere) {
  // A countdown of 9 is expected to reach sleepSeconds as a single wait of 5.
  capture().start(startCommand({{"systemAudio", true}, {"countdown", 9}}));
  auto* stream = screen_.lastStream;
  EXPECT_EQ(stream->outputs,
            (std::vector<StreamOutputType>{StreamOutputType::screen, StreamOutputType::audio}));
  EXPECT_EQ(sleeps_, std::vector<int64_t>{5});
  EXPECT_TRUE(stream->running);

  deliver(frame(0, 1));                         // idle: not recorded
  deliver(audio(10), StreamOutputType::audio);  // before the origin: dropped
  EXPECT_EQ(eventNames(), std::vector<std::string>{"prepared"});
  // The first complete frame: it sets the origin at 30 ms and brings the "started" event.
  deliver(frame(30));
  deliver(audio(30), StreamOutputType::audio);  // exactly at the origin: recorded
  capture().queue().sync([] {});
  expectEncoderSlices("rec.mp4", h264SliceThreads(1));  // alone: all the cores
  deliver(frame(63));
  deliver(frame(63));  // the same time again: ignored by the writer
  capture().stop();

  EXPECT_EQ(eventNames(), (std::vector<std::string>{"prepared", "started", "finished"}));
  Json finished = lastEvent("finished");
  EXPECT_EQ(finished["systemAudio"], path("rec.mp4.system.m4a"));
  EXPECT_EQ(finished["microphoneAudio"], "");
  EXPECT_EQ(finished["camera"], "");
  // The frames at 30 and 63 ms; the repeated 63 ms frame adds nothing.
  EXPECT_GE(finished["frames"].get<int>(), 2);
  EXPECT_TRUE(fs::exists(path("rec.mp4")));
  EXPECT_TRUE(fs::exists(path("rec.mp4.system.m4a")));
  std::stringstream sidecar;
  sidecar << std::ifstream(path("rec.mp4.json")).rdbuf();
  // The sidecar next to the video holds exactly the "finished" event.
  EXPECT_EQ(Json::parse(sidecar.str()), finished);
  EXPECT_TRUE(exits_.empty());

  capture().stop();  // a second stop does nothing
  EXPECT_EQ(eventNames().size(), 3u);
}

// Audio buffers stamped before the origin that arrive once it is set: one that ends by the
// origin is ignored, one that runs past it starts the file with its part after the origin.
TEST_F(CaptureTest, AudioRunningPastTheOriginIsKeptFromTheOrigin) {
  // The origin is at 30 ms: 10 ms + 480 frames ends at 20 ms, 20 ms + 480 frames ends at exactly
  // 30 ms, and 20 ms + 5280 frames ends at 130 ms, 100 ms past the origin.
  struct Case {
    const char* name;
    int64_t ms, frames;  // the buffer's start and length (48 kHz)
    bool kept;
  } cases[] = {
      {"ends before the origin", 10, 480, false},
      {"ends exactly at the origin", 20, 480, false},
      {"runs 100 ms past the origin", 20, 5280, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.reset();  // a process of its own per case
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    capture().start(startCommand({{"systemAudio", true}}));
    deliver(frame(30));  // the origin
    deliver(audio(c.ms, c.frames), StreamOutputType::audio);
    deliver(frame(230));
    capture().stop();
    Json finished = lastEvent("finished");
    ASSERT_EQ(finished["event"], "finished");
    EXPECT_EQ(finished["systemAudio"], c.kept ? path("rec.mp4.system.m4a") : "");
    if (!c.kept) continue;
    auto track = test::probeFile(path("rec.mp4.system.m4a"), true);
    ASSERT_FALSE(track.samples.empty());
    // 100 ms of sound from the origin (AAC smooths its edges), then silence to the end.
    auto level = [&](double from, double to) {
      double sum = 0;
      size_t n = 0;
      for (size_t i = size_t(from * 48000); i < size_t(to * 48000) && i < track.samples[0].size();
           ++i, ++n)
        sum += std::fabs(track.samples[0][i]);
      return n ? sum / n : 0.0;
    };
    EXPECT_GT(level(0.005, 0.095), 0.05);
    EXPECT_LT(level(0.11, 0.19), 0.01);
  }
}

TEST_F(CaptureTest, RecordingWaitsForTheCameraAndStartsItAtTheOrigin) {
  capture().start(startCommand({{"camera", "cam1"}, {"cameraPath", path("cam.mp4")}}));
  auto feed = cameras_.feed("cam1");
  ASSERT_TRUE(feed);
  // A complete frame with no camera frame yet does not set the origin.
  deliver(frame(0));  // complete, but no camera frame yet: dropped
  EXPECT_EQ(eventNames(), std::vector<std::string>{"prepared"});
  // This camera frame at 20 ms waits; the screen frame at 40 ms then becomes the origin and writes
  // it there, and the camera frame at 60 ms is the second camera frame.
  feed->deliverFrame(PixelBuffer::make(160, 120), MediaTime::fromNanos(base_ + 20 * kMs));
  capture().queue().sync([] {});
  deliver(frame(40));
  auto recorded = PixelBuffer::make(160, 120);
  feed->deliverFrame(recorded, MediaTime::fromNanos(base_ + 60 * kMs));
  capture().queue().sync([] {});
  // Two files are encoded at once: their encoders share the cores out.
  expectEncoderSlices("rec.mp4", h264SliceThreads(2));
  expectEncoderSlices("cam.mp4", h264SliceThreads(2));
  // Recorded, and too soon after the last preview to be one: nothing keeps the frame, so the
  // camera may write its next picture into it.
  EXPECT_EQ(recorded.use_count(), 1);
  capture().stop();
  Json finished = lastEvent("finished");
  EXPECT_EQ(finished["camera"], path("cam.mp4"));
  EXPECT_GE(finished["cameraFrames"].get<int>(),
            2);  // the waiting frame at the origin, then its own
  EXPECT_TRUE(feed->stopped());
}

// A still screen delivers one complete frame and then only idle ones: when that frame came
// before the camera's first, the next idle frame opens the recording. Without a skipped
// complete frame, idle frames never do.
TEST_F(CaptureTest, AStillScreenStartsOnceTheLateCameraDelivers) {
  struct Case {
    const char* name;
    bool completeFirst;
    bool starts;
  } cases[] = {{"complete frame skipped", true, true}, {"idle frames only", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.completeFirst ? "skipped" : "idle";
    capture().start(startCommand({{"video", path(name + ".mp4")},
                                  {"camera", "cam1"},
                                  {"cameraPath", path(name + "-cam.mp4")}}));
    auto feed = cameras_.feed("cam1");
    ASSERT_TRUE(feed);
    // In the first case the complete frame at 0 ms is skipped for lack of a camera frame; in the
    // second every screen frame is idle.
    deliver(frame(0, c.completeFirst ? 0 : 1));
    deliver(frame(33, 1));  // idle before the camera: nothing
    feed->deliverFrame(PixelBuffer::make(160, 120), MediaTime::fromNanos(base_ + 50 * kMs));
    capture().queue().sync([] {});
    // With a skipped complete frame behind it, this idle frame after the camera's frame at 50 ms
    // opens the recording, so the origin is 66 ms.
    deliver(frame(66, 1));
    deliver(frame(100, 1));
    capture().queue().sync([] {});
    auto names = eventNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "started"), c.starts ? 1 : 0);
    EXPECT_EQ(capture().origin().has_value(), c.starts);
    if (c.starts) {
      EXPECT_EQ(*capture().origin(), MediaTime::fromNanos(base_ + 66 * kMs));
    }
    // The same Capture serves the next case, after this stop has ended; the event history is
    // drained and cleared so counts start again.
    capture().stop();  // without an origin: "No frames were received", the last case
    events();
    seen_.clear();
  }
}

TEST_F(CaptureTest, StartErrorsCarryTheirCodes) {
  struct Case {
    const char* name;
    Json options;
    int code;
    bool microphone = true;
  };
  // Codes: 7 for the source, 8 for the region, 4 for an unknown camera, 2 for a refused
  // microphone.
  const Case cases[] = {
      {"no source", {{"source", nullptr}}, 7},
      {"unknown window", {{"source", "window:99"}}, 7},
      {"bad display number", {{"source", "screen:abc"}}, 7},
      {"region too small", {{"region", {{"width", 63}, {"height", 100}}}}, 8},
      {"region past the edge", {{"region", {{"x", 100}}}}, 8},
      {"missing camera", {{"camera", "nope"}}, 4},
      {"microphone refused", {{"microphone", "default"}, {"camera", "cam1"}}, 2, false},
  };
  for (const auto& c : cases) {
    microphoneGranted_ = c.microphone;
    capture_.reset();
    try {
      capture().start(startCommand(c.options));
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(e.domain(), "Capture") << c.name;
      EXPECT_EQ(e.code(), c.code) << c.name;
    }
  }
  // Checked across all cases, including the refused microphone case that also names cam1.
  EXPECT_EQ(cameras_.openCount(), 0);  // the camera is never opened after a refused microphone

  // A denied camera authorization fails the start with code 3 and a settings hint.
  cameras_.setAuthorization(CameraAuthorization::denied, false);
  capture_.reset();
  try {
    capture().start(startCommand({{"camera", "cam1"}}));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 3);
    EXPECT_EQ(e.localizedDescription(), "Enable camera access for Tavolu in System Settings.");
  }
}

TEST_F(CaptureTest, PreparedEventAndDiagnosticLine) {
  // 5021 is not an on-screen window, so the diagnostic line lists both requested ids sorted and
  // only 7730 as found.
  capture().start(
      startCommand({{"includeWindows", {7730, 5021}},
                    {"cursorMode", "smooth"},
                    {"keys", true},
                    {"region", {{"x", 10}, {"y", 20}, {"width", 100}, {"height", 80}}}}));
  EXPECT_EQ(diagnostics_, std::vector<std::string>{
                              "[capture] display 1: include [5021, 7730] \u2192 found [7730]\n"});
  EXPECT_EQ(lastEvent("prepared"), (Json{{"event", "prepared"},
                                         {"bounds", rect(10, 20, 100, 80)},
                                         {"cursorTelemetry", true},
                                         {"clickTelemetry", true},
                                         {"keyTelemetry", true},
                                         {"cursorMode", "smooth"}}));
  auto& config = screen_.lastStream->config;
  // The smooth cursor mode turns the stream's own cursor off.
  EXPECT_FALSE(config.showsCursor);
  EXPECT_EQ(config.width, 100);
  EXPECT_EQ(config.height, 80);
  ASSERT_TRUE(config.sourceRect);
  EXPECT_EQ(*config.sourceRect, (Rect{10, 20, 100, 80}));
  EXPECT_EQ(screen_.lastStream->filter.exceptingWindows.size(), 1u);
}

TEST_F(CaptureTest, StopWithoutFramesFailsWithoutSidecar) {
  // A stop with no origin fails: an error event whose diagnostic carries Code=10, exit status 1,
  // no sidecar, and the empty video made at start removed.
  capture().start(startCommand());
  capture().stop();
  Json error = lastEvent("error");
  EXPECT_EQ(error["message"], "No frames were received. Check the selected source and camera.");
  EXPECT_NE(error["diagnostic"].get<std::string>().find("Code=10"), std::string::npos);
  EXPECT_EQ(exits_, std::vector<int>{1});
  EXPECT_FALSE(fs::exists(path("rec.mp4.json")));
  EXPECT_FALSE(fs::exists(path("rec.mp4"))) << "the empty file made at start is removed";
}

// Paths that cannot hold the recording end the start before "prepared", and whatever was at
// them is left alone.
TEST_F(CaptureTest, UnusableOutputPathsAreRefusedBeforeAnythingIsWritten) {
  // Entries placed beforehand: a folder with a video name, an earlier recording, and an audio file
  // the last case would collide with.
  fs::create_directories(path("folder.mp4"));
  std::ofstream(path("old.mp4")) << "an earlier recording";
  std::ofstream(path("new.mp4.system.m4a")) << "kept";
  struct Case {
    const char* name;
    Json options;
    std::string message;
  };
  const Case cases[] = {
      {"missing folder",
       {{"video", "/nonexistent-dir/rec.mp4"}},
       "Could not create /nonexistent-dir/rec.mp4: No such file or directory"},
      {"no video path", {{"video", nullptr}}, "No file name was given for the recording."},
      {"existing file",
       {{"video", path("old.mp4")}},
       path("old.mp4") + " already exists. Choose a new file name for the recording."},
      {"folder",
       {{"video", path("folder.mp4")}},
       path("folder.mp4") + " is a folder, not a file. Choose a new file name for the recording."},
      {"camera on the screen video",
       {{"video", path("new.mp4")}, {"camera", "cam1"}, {"cameraPath", path("./new.mp4")}},
       "The screen video and the camera video would both be written to " + path("./new.mp4") +
           ". Choose a different file for each."},
      {"existing audio file",
       {{"video", path("new.mp4")}, {"systemAudio", true}},
       path("new.mp4.system.m4a") + " already exists. Choose a new file name for the recording."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.reset();
    try {
      capture().start(startCommand(c.options));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.localizedDescription(), c.message);
    }
  }
  EXPECT_EQ(lastEvent("prepared"), Json()) << "nothing was prepared";
  std::stringstream old;
  old << std::ifstream(path("old.mp4")).rdbuf();
  EXPECT_EQ(old.str(), "an earlier recording");
  EXPECT_TRUE(fs::is_directory(path("folder.mp4")));
  // new.mp4 is made in the cases whose refusal comes later, such as the existing audio file, and
  // must be gone afterwards.
  EXPECT_FALSE(fs::exists(path("new.mp4"))) << "a file made before the refusal is removed";
}

TEST_F(CaptureTest, StreamEndingOnItsOwnFailsButNotDuringStop) {
  capture().start(startCommand());
  deliver(frame(0));
  // Called directly while recording, not through stop(), so the stream's error ends the process.
  capture().streamDidStop(Error("X11", 3, "The recorded window was closed."));
  EXPECT_EQ(lastEvent("error")["message"], "The recorded window was closed.");
  EXPECT_EQ(exits_, std::vector<int>{1});
}

TEST_F(CaptureTest, PickerChoiceIsReusedAndWindowIsFollowed) {
  // The picker returns the filter of window 7730, whose frame gives the prepared bounds; a picked
  // source reports no cursor telemetry.
  screen_.picker = [this] { return screen_.windowFilter(screen_.content.windows[0]); };
  capture().start(startCommand({{"source", "picker"}}));
  EXPECT_EQ(lastEvent("prepared")["cursorTelemetry"], false);
  EXPECT_EQ(lastEvent("prepared")["bounds"], rect(10, 10, 200, 100));
  StreamSample moved = frame(0);
  moved.screenRect = Rect{50, 60, 200, 100};
  deliver(moved);
  capture().queue().sync([&] { EXPECT_EQ(capture().captureBounds(), (Rect{50, 60, 200, 100})); });
  StreamSample thin = frame(40);
  // A 1-pixel-wide rectangle is not taken as the window's new bounds.
  thin.screenRect = Rect{0, 0, 1, 100};  // not a usable rectangle: bounds stay
  deliver(thin);
  capture().queue().sync([&] { EXPECT_EQ(capture().captureBounds(), (Rect{50, 60, 200, 100})); });

  // A start during a recording is ignored, so the picker is still shown once; after stop(), the
  // next picker start reuses the earlier choice.
  capture().start(startCommand({{"source", "picker"}}));  // while recording: ignored
  EXPECT_EQ(screen_.pickerShown, 1);
  capture().stop();
  capture().start(startCommand({{"source", "picker"}, {"video", path("second.mp4")}}));
  EXPECT_EQ(screen_.pickerShown, 1);  // the first choice is reused
  auto names = eventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "prepared"), 2);

  // A cancelled picker fails the start with code 9; the fresh Capture holds no earlier choice to
  // fall back on.
  screen_.picker = []() -> ContentFilter {
    throw Error("Capture", 9, "Screen selection was cancelled.");
  };
  capture_.reset();
  try {
    capture().start(startCommand({{"source", "picker"}}));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 9);
  }
}

}  // namespace
}  // namespace tavolu
