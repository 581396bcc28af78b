// The screen stream against the test run's real X server, with real windows.
#include "platform/linux/x11_screen_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/linux/frame_compositing.h"
#include "platform/linux/screen_capture_test_support.h"
#include "platform/linux/x11_frame_source.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_window_system.h"
#include "tests/support/test_window_client.h"

namespace tavolu {
namespace {

using test::RecordingDelegate;
using test::rgbAt;
using test::screenFrames;
using test::TestWindow;
using Entries = std::vector<RecordingDelegate::Entry>;
using Stops = std::vector<Error>;

bool isComplete(const StreamSample& s) {
  return s.status && *s.status == static_cast<int64_t>(FrameStatus::complete);
}

class X11ScreenStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
  }

  Window windowOf(const TestWindow& w) {
    for (const Window& x : capture.shareableContent().windows)
      if (x.id == w.id()) return x;
    ADD_FAILURE() << "window " << w.id() << " not listed";
    return {};
  }

  StreamConfiguration config(int width, int height, bool cursor = false) {
    StreamConfiguration c;
    c.width = width;
    c.height = height;
    c.showsCursor = cursor;
    return c;
  }

  std::unique_ptr<ScreenStream> start(const ContentFilter& filter, const StreamConfiguration& c) {
    auto stream = capture.createStream(filter, c, delegate, queue.post());
    stream->addOutput(StreamOutputType::screen);
    stream->startCapture();
    return stream;
  }

  // The first screen frame after `from` that satisfies `pred`, or none on time-out.
  template <typename Pred>
  std::optional<StreamSample> frameAfter(size_t from, Pred pred) {
    std::optional<StreamSample> found;
    delegate.waitFor([&](const Entries& e, const Stops&) {
      auto frames = screenFrames(e);
      for (size_t i = from; i < frames.size(); ++i)
        if (pred(frames[i])) {
          found = frames[i];
          return true;
        }
      return false;
    });
    return found;
  }
  size_t frameCount() { return screenFrames(delegate.entries()).size(); }

  X11ScreenCapture capture{std::make_shared<X11WindowSystem>()};
  RecordingDelegate delegate;
  test::TestQueue queue;
};

TEST_F(X11ScreenStreamTest, CoveredWindowIsCapturedWholeIdleWhileStillCompleteWhenChanged) {
  TestWindow target(
      {"--x", "400", "--y", "300", "--width", "320", "--height", "240", "--color", "ff0000"});
  TestWindow cover(
      {"--x", "350", "--y", "250", "--width", "500", "--height", "400", "--color", "0000ff"});
  auto stream = start(capture.windowFilter(windowOf(target)), config(320, 240));

  ASSERT_TRUE(delegate.waitFor([](const Entries& e, const Stops&) { return e.size() >= 5; }));
  auto frames = screenFrames(delegate.entries());
  ASSERT_TRUE(isComplete(frames[0]));
  for (size_t i = 1; i < 5; ++i) EXPECT_FALSE(isComplete(frames[i])) << "frame " << i;
  const PixelBuffer& first = *frames[0].pixels;
  ASSERT_EQ(first.width, 320);
  ASSERT_EQ(first.height, 240);
  for (auto [x, y] : {std::pair{0, 0}, {160, 120}, {319, 239}})
    EXPECT_EQ(rgbAt(first, x, y), 0xff0000u) << x << "," << y;
  EXPECT_EQ(*frames[0].screenRect, (Rect{400, 300, 320, 240}));
  EXPECT_GT(frames[1].pts, frames[0].pts);

  // Drawing in the covered window makes a complete frame with the new picture.
  size_t seen = frameCount();
  target.command("color 00ff00");
  auto changed = frameAfter(seen, isComplete);
  ASSERT_TRUE(changed);
  EXPECT_EQ(rgbAt(*changed->pixels, 160, 120), 0x00ff00u);

  // Moving it gives a complete frame with its new place on screen (for window following).
  seen = frameCount();
  target.command("move 500 400");
  auto moved = frameAfter(seen, [](const StreamSample& s) {
    return isComplete(s) && s.screenRect && s.screenRect->x == 500;
  });
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved->screenRect, (Rect{500, 400, 320, 240}));
}

TEST_F(X11ScreenStreamTest, DisplayRegionIsCroppedAndScaledAndShowsChanges) {
  TestWindow w(
      {"--x", "600", "--y", "500", "--width", "200", "--height", "200", "--color", "00ffff"});
  Display display = capture.shareableContent().displays.at(0);
  StreamConfiguration c = config(100, 100);
  c.sourceRect = Rect{600 - display.frame.x, 500 - display.frame.y, 200, 200};
  auto stream = start(capture.displayFilter(display, {}, {}), c);

  auto first = frameAfter(0, isComplete);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pixels->width, 100);
  EXPECT_EQ(first->pixels->height, 100);
  EXPECT_EQ(*first->screenRect, (Rect{600, 500, 200, 200}));
  EXPECT_EQ(rgbAt(*first->pixels, 50, 50), 0x00ffffu);

  // Drawing outside the region changes nothing in it.
  TestWindow outside({"--x", "1000", "--y", "500", "--width", "100", "--height", "100"});
  size_t seen = frameCount();
  outside.command("color ffffff");
  ASSERT_TRUE(frameAfter(seen + 3, [](const StreamSample&) { return true; }));
  auto frames = screenFrames(delegate.entries());
  for (size_t i = seen; i < frames.size(); ++i) EXPECT_FALSE(isComplete(frames[i])) << i;

  seen = frameCount();
  w.command("color ffff00");
  auto changed = frameAfter(seen, [](const StreamSample& s) {
    return isComplete(s) && rgbAt(*s.pixels, 50, 50) == 0xffff00u;
  });
  EXPECT_TRUE(changed);
}

TEST_F(X11ScreenStreamTest, ExcludedApplicationIsHiddenExceptItsExceptingWindows) {
  // A window partly beneath the host's: it shows through where the host's window is.
  TestWindow under(
      {"--x", "1160", "--y", "60", "--width", "100", "--height", "100", "--color", "00ff00"});
  TestWindow host({"--x", "1200", "--y", "100", "--width", "100", "--height", "100", "--color",
                   "ff00ff", "--app-id", "com.orvenda.studio"});
  TestWindow kept({"--x", "1350", "--y", "100", "--width", "100", "--height", "100", "--color",
                   "ff00ff", "--app-id", "com.orvenda.studio"});
  ShareableContent content = capture.shareableContent();
  std::vector<Application> excluded;
  for (const Application& a : content.applications)
    if (a.bundleId == "com.orvenda.studio") excluded.push_back(a);
  ASSERT_FALSE(excluded.empty());
  const Display& display = content.displays.at(0);
  StreamConfiguration c = config(400, 200);
  c.sourceRect = Rect{1150 - display.frame.x, 50 - display.frame.y, 400, 200};
  auto stream = start(capture.displayFilter(display, excluded, {windowOf(kept)}), c);
  auto first = frameAfter(0, isComplete);
  ASSERT_TRUE(first);
  EXPECT_EQ(rgbAt(*first->pixels, 80, 80), 0x00ff00u);    // the host window, looked through
  EXPECT_EQ(rgbAt(*first->pixels, 130, 130), 0x000000u);  // the desktop (no wallpaper) there
  EXPECT_EQ(rgbAt(*first->pixels, 250, 100), 0xff00ffu);  // the excepted window, kept

  // Drawing beneath the hidden window is a change of the picture, though not of the screen.
  size_t seen = frameCount();
  under.command("color 0000ff");
  auto redrawn = frameAfter(seen, [](const StreamSample& f) {
    return isComplete(f) && rgbAt(*f.pixels, 80, 80) == 0x0000ffu;
  });
  EXPECT_TRUE(redrawn);
}

TEST_F(X11ScreenStreamTest, PointerIsDrawnAndItsMovesMakeCompleteFrames) {
  TestWindow w(
      {"--x", "900", "--y", "600", "--width", "200", "--height", "200", "--color", "ffffff"});
  ASSERT_EQ(std::system("xdotool mousemove 0 0"), 0);  // away from the window
  auto stream = start(capture.windowFilter(windowOf(w)), config(200, 200, true));
  ASSERT_TRUE(frameAfter(0, isComplete));
  size_t seen = frameCount();
  ASSERT_EQ(std::system("xdotool mousemove 1000 700"), 0);
  // The pointer's image differs from the white window somewhere around its hot spot.
  auto drawn = frameAfter(seen, [](const StreamSample& s) {
    if (!isComplete(s)) return false;
    for (int y = 84; y < 116; ++y)
      for (int x = 84; x < 116; ++x)
        if (rgbAt(*s.pixels, x, y) != 0xffffffu) return true;
    return false;
  });
  EXPECT_TRUE(drawn);
}

// Keeps only a copy of the latest complete frame, so the stream recycles its buffers and
// brings them up to date from what changed since they were last used. Checks each frame's
// stated changes against the frame before it: no pixel outside them may differ.
class LatestFrameDelegate : public StreamDelegate {
 public:
  void streamDidOutput(const StreamSample& sample, StreamOutputType type) override {
    if (type != StreamOutputType::screen || !isComplete(sample)) return;
    auto copy = std::make_shared<PixelBuffer>(*sample.pixels);
    std::lock_guard lock(mutex_);
    if (sample.changes && sample.changes->areas && latest_ &&
        sample.changes->number == latestNumber_ + 1) {
      ++stated_;
      const auto& areas = *sample.changes->areas;
      for (int y = 0; y < copy->height; ++y)
        for (int x = 0; x < copy->width; ++x) {
          bool inside = false;
          for (const PixelRect& r : areas)
            inside = inside || (x >= r.x && x < r.right() && y >= r.y && y < r.bottom());
          if (!inside && std::memcmp(copy->row(y) + 4 * x, latest_->row(y) + 4 * x, 4) != 0)
            ++unstated_;
        }
    }
    latestNumber_ = sample.changes ? sample.changes->number : 0;
    latest_ = std::move(copy);
    ++complete_;
    changed_.notify_all();
  }
  // Frames whose changes were stated against the frame before, and pixels that changed
  // outside them.
  std::pair<int, int64_t> statedAndUnstated() {
    std::lock_guard lock(mutex_);
    return {stated_, unstated_};
  }
  void streamDidStop(const Error&) override {}

  // Waits for a complete frame after the `seen`-th; its number, or 0 on time-out.
  size_t waitAfter(size_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return complete_ > seen; });
    return complete_ > seen ? complete_ : 0;
  }
  std::shared_ptr<PixelBuffer> latest() {
    std::lock_guard lock(mutex_);
    return latest_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<PixelBuffer> latest_;
  uint64_t latestNumber_ = 0;
  size_t complete_ = 0;
  int stated_ = 0;
  int64_t unstated_ = 0;
};

TEST_F(X11ScreenStreamTest, FramesBuiltFromTheChangedRowsShowTheWholeScreen) {
  TestWindow a(
      {"--x", "100", "--y", "100", "--width", "200", "--height", "150", "--color", "ff0000"});
  TestWindow b(
      {"--x", "1200", "--y", "700", "--width", "300", "--height", "100", "--color", "00ff00"});
  Display display = capture.shareableContent().displays.at(0);
  int width = int(display.frame.width), height = int(display.frame.height);
  LatestFrameDelegate latest;
  StreamConfiguration withClicks = config(width, height, true);
  withClicks.showMouseClicks = true;
  auto stream = capture.createStream(capture.displayFilter(display, {}, {}), withClicks, latest,
                                     queue.post());
  stream->addOutput(StreamOutputType::screen);
  stream->startCapture();
  ASSERT_TRUE(latest.waitAfter(0));

  // More changes than the stream has buffers: colours, a window moving away from where it was,
  // and the pointer (drawn into the frames, with a ring while a button is held) moving over
  // both.
  const char* colors[] = {"0000ff", "ffff00", "ff00ff", "00ffff"};
  int px = 0, py = 0;
  for (int i = 0; i < 30; ++i) {
    size_t seen = latest.waitAfter(0);
    a.command(std::string("color ") + colors[i % 4]);
    if (i % 5 == 4)
      b.command("move " + std::to_string(1200 - 40 * i) + " " + std::to_string(700 - 10 * i));
    px = 150 + 20 * i, py = 120 + 15 * i;
    std::string button = i % 3 == 0 ? " mousedown 1" : " mouseup 1";
    ASSERT_EQ(
        std::system(("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py) + button)
                        .c_str()),
        0);
    ASSERT_TRUE(latest.waitAfter(seen));
  }
  ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
  // Once still, the latest frame is the screen as the server shows it, the pointer aside.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto frame = latest.latest();
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, width);
  ASSERT_EQ(frame->height, height);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* image = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, width, height, ~0u), nullptr);
  ASSERT_TRUE(image);
  const uint32_t* screen = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
  int wrong = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (std::abs(x - px) < 64 && std::abs(y - py) < 64) continue;  // the pointer
      if ((screen[size_t(y) * width + x] & 0xffffff) != rgbAt(*frame, x, y) && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y;
    }
  EXPECT_EQ(wrong, 0);
  free(image);
  xcb_disconnect(c);
  auto [stated, unstated] = latest.statedAndUnstated();
  EXPECT_GT(stated, 20);
  EXPECT_EQ(unstated, 0);
}

// The source writes its last picture again once only it holds that picture, so a consumer that
// lets go of each frame at once keeps one buffer in use; a picture someone holds is never
// written.
TEST_F(X11ScreenStreamTest, APictureIsWrittenAgainOnlyOnceNobodyElseHoldsIt) {
  TestWindow a(
      {"--x", "100", "--y", "100", "--width", "200", "--height", "150", "--color", "ff0000"});
  Display display = capture.shareableContent().displays.at(0);
  X11FrameSource source(capture.displayFilter(display, {}, {}),
                        config(int(display.frame.width), int(display.frame.height)));
  // Damage reaches the source when the server sends it: ask at a frame rate until it shows.
  auto nextComplete = [&]() -> PixelBufferRef {
    for (int i = 0; i < 500; ++i) {
      X11FrameSource::Frame frame = source.next();
      if (frame.status == FrameStatus::complete) return frame.pixels;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no complete frame";
    return nullptr;
  };
  auto shows = [&](const PixelBufferRef& picture, uint32_t color) {
    return picture && rgbAt(*picture, 150, 150) == color;
  };
  auto recolor = [&](const char* color, uint32_t rgb) {
    a.command(std::string("color ") + color);
    PixelBufferRef picture = nextComplete();
    while (picture && !shows(picture, rgb)) picture = nextComplete();
    return picture;
  };

  PixelBufferRef first = nextComplete();
  ASSERT_TRUE(first);
  const PixelBuffer* firstBuffer = first.get();
  first.reset();  // let go at once
  PixelBufferRef second = recolor("0000ff", 0x0000ff);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.get(), firstBuffer);

  // Held: the next picture goes elsewhere and the held one keeps what it showed.
  PixelBufferRef third = recolor("00ff00", 0x00ff00);
  ASSERT_TRUE(third);
  EXPECT_NE(third.get(), second.get());
  EXPECT_TRUE(shows(second, 0x0000ff));

  // Both let go: the last picture is brought up to date in place.
  const PixelBuffer* thirdBuffer = third.get();
  second.reset();
  third.reset();
  PixelBufferRef fourth = recolor("ff00ff", 0xff00ff);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth.get(), thirdBuffer);
}

TEST_F(X11ScreenStreamTest, AHeldButtonIsShownAsARingWhenClicksAreShown) {
  TestWindow w(
      {"--x", "1300", "--y", "600", "--width", "200", "--height", "200", "--color", "ffffff"});
  StreamConfiguration c = config(200, 200);
  c.showMouseClicks = true;
  auto stream = start(capture.windowFilter(windowOf(w)), c);
  ASSERT_EQ(std::system("xdotool mousemove 1400 700"), 0);
  ASSERT_TRUE(frameAfter(0, isComplete));
  size_t seen = frameCount();
  ASSERT_EQ(std::system("xdotool mousedown 1"), 0);
  auto ring = frameAfter(seen, [](const StreamSample& s) {
    return isComplete(s) && rgbAt(*s.pixels, 100 + kClickRingRadius, 100) != 0xffffffu;
  });
  std::system("xdotool mouseup 1");
  ASSERT_TRUE(ring);
  EXPECT_EQ(rgbAt(*ring->pixels, 100, 100), 0xffffffu);  // the pointer itself is not drawn
}

TEST_F(X11ScreenStreamTest, ClosedWindowEndsTheStreamOnceWithAnError) {
  TestWindow w({"--x", "50", "--y", "50", "--width", "100", "--height", "100"});
  auto stream = start(capture.windowFilter(windowOf(w)), config(100, 100));
  ASSERT_TRUE(frameAfter(0, isComplete));
  w.close();
  ASSERT_TRUE(delegate.waitFor([](const Entries&, const Stops& s) { return !s.empty(); }));
  stream->stopCapture();
  queue.drain();
  auto stops = delegate.stops();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].domain(), "Capture");
  EXPECT_EQ(stops[0].code(), 7);
}

TEST_F(X11ScreenStreamTest, NothingIsDeliveredAfterStopCapture) {
  TestWindow w({"--x", "50", "--y", "400", "--width", "100", "--height", "100"});
  auto stream = start(capture.windowFilter(windowOf(w)), config(100, 100));
  ASSERT_TRUE(frameAfter(2, [](const StreamSample&) { return true; }));
  stream->stopCapture();
  size_t count = delegate.entries().size();
  w.close();  // would end a running stream
  queue.drain();
  EXPECT_EQ(delegate.entries().size(), count);
  EXPECT_TRUE(delegate.stops().empty());
  stream->stopCapture();  // idempotent
}

TEST_F(X11ScreenStreamTest, TheDelegateCanStopTheStreamFromInsideADelivery) {
  // Stopping from the capture queue while the capture thread keeps producing frames (and
  // here also meets the closed window) must neither deadlock nor deliver anything afterwards.
  struct StoppingDelegate : RecordingDelegate {
    ScreenStream* stream = nullptr;
    test::TestWindow* window = nullptr;
    void streamDidOutput(const StreamSample& sample, StreamOutputType type) override {
      RecordingDelegate::streamDidOutput(sample, type);
      if (entries().size() == 3) {
        window->close();
        stream->stopCapture();
      }
    }
  } stopping;
  TestWindow w({"--x", "50", "--y", "700", "--width", "100", "--height", "100"});
  stopping.window = &w;
  auto stream = capture.createStream(capture.windowFilter(windowOf(w)), config(100, 100), stopping,
                                     queue.post());
  stopping.stream = stream.get();
  stream->addOutput(StreamOutputType::screen);
  stream->startCapture();
  ASSERT_TRUE(stopping.waitFor([](const Entries& e, const Stops&) { return e.size() >= 3; }));
  queue.drain();
  EXPECT_EQ(stopping.entries().size(), 3u);
  EXPECT_TRUE(stopping.stops().empty());
}

// A private X server of its own, which the test can kill. Display numbers are tried from a
// per-process start, because another server (also of another user of the machine) may hold
// one through its abstract socket.
class PrivateXServer {
 public:
  PrivateXServer() {
    for (int attempt = 0; attempt < 10 && display_.empty(); ++attempt) {
      std::string name = ":" + std::to_string(200 + (getpid() * 7 + attempt * 13) % 700);
      if (start(name)) display_ = name;
    }
  }
  ~PrivateXServer() { kill(); }
  const std::string& display() const { return display_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // Starts Xvfb on `name`; true once a client can connect.
  bool start(const std::string& name) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", "3", "-screen", "0", "640x480x24",
             "-nolisten", "tcp", "-noreset", "+extension", "DAMAGE", "+extension", "MIT-SHM",
             "+extension", "XFIXES", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    bool ready = read(fds[0], buf, sizeof buf - 1) > 0;  // written once it listens
    close(fds[0]);
    if (ready) {
      xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
      ready = !xcb_connection_has_error(c);
      xcb_disconnect(c);
    }
    if (!ready) kill();
    return ready;
  }

  pid_t pid_ = -1;
  std::string display_;
};

TEST_F(X11ScreenStreamTest, ALostXServerEndsTheStreamOnceWithAnError) {
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  // The stream connects to the display named when it starts.
  struct DisplayOverride {
    std::string previous = std::getenv("DISPLAY");
    explicit DisplayOverride(const std::string& d) { setenv("DISPLAY", d.c_str(), 1); }
    ~DisplayOverride() { setenv("DISPLAY", previous.c_str(), 1); }
  };
  Display display{1, 640, 480, {0, 0, 640, 480}};
  auto stream = capture.createStream(capture.displayFilter(display, {}, {}), config(640, 480),
                                     delegate, queue.post());
  stream->addOutput(StreamOutputType::screen);
  {
    DisplayOverride on(server.display());
    stream->startCapture();
  }
  ASSERT_TRUE(frameAfter(0, isComplete));
  server.kill();
  ASSERT_TRUE(delegate.waitFor([](const Entries&, const Stops& s) { return !s.empty(); }));
  stream->stopCapture();
  queue.drain();
  auto stops = delegate.stops();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].domain(), "X11");
  EXPECT_EQ(stops[0].code(), 2);
}

TEST_F(X11ScreenStreamTest, GoneSourcesAreRefusedAtStart) {
  Window gone;
  gone.id = 0x7fffff01;  // no such window
  auto stream =
      capture.createStream(capture.windowFilter(gone), config(100, 100), delegate, queue.post());
  stream->addOutput(StreamOutputType::screen);
  try {
    stream->startCapture();
    FAIL() << "started on a window that does not exist";
  } catch (const Error& e) {
    EXPECT_EQ(e.domain(), "Capture");
    EXPECT_EQ(e.code(), 7);
  }
}

}  // namespace
}  // namespace tavolu
