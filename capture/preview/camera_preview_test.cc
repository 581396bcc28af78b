/*
 * Tests CameraPreview against fake cameras and a scripted renderer by comparing the JSON events it
 * sends: "preview-log" lines, "preview" state changes and "frame" events. Requests are handed to a
 * queue and each one queues its access step, so settle flushes twice before reading the events.
 * Frames come from fake feeds and go to the renderer on another thread, so frame tests wait on the
 * renderer's call count or on the captured events. A subclass shortens the one preview option from
 * an hour to 50 ms, so the silent-camera checks fire within a test.
 */
#include "capture/preview/camera_preview.h"

#include <gtest/gtest.h>

#include "capture/preview/event_capture_for_test.h"
#include "capture/preview/preview_test_doubles.h"
#include "platform/fake_camera.h"

namespace tavolu {
namespace {

using std::chrono::milliseconds;

// Builds a state event with any extra fields merged in. For example, state("starting", {{"name",
// "Cam A"}}) gives {"name": "Cam A", "event": "preview", "state": "starting"}.
Json log(const std::string& message) { return {{"event", "preview-log"}, {"message", message}}; }
Json state(const std::string& s, Json extra = Json::object()) {
  extra["event"] = "preview";
  extra["state"] = s;
  return extra;
}
// The events of a camera that opens normally.
std::vector<Json> opening(const std::string& id, const std::string& name) {
  // Six events: the request with its authorization, the access answer, "starting" with the device
  // name, the device line, and the two startRunning lines.
  return {
      log("set " + id + " auth=3"),        log("access true"),
      state("starting", {{"name", name}}), log("device " + name + " inUse=false suspended=false"),
      log("startRunning\u2026"),           log("startRunning returned running=true")};
}
// `a` is taken by value, so the caller's vector stays unchanged.
std::vector<Json> concat(std::vector<Json> a, const std::vector<Json>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CameraPreviewTest : public ::testing::Test {
 protected:
  // With the default of one hour, none of the base tests lives long enough to see a "no-picture"
  // state.
  explicit CameraPreviewTest(CameraPreview::Options options = {std::chrono::hours(1)}) {
    cameras.setDevices({{"A", "Cam A"}, {"B", "Cam B"}});
    auto r = std::make_unique<test::ScriptedRenderer>();
    // A raw pointer for inspection; the preview owns the renderer, so the pointer is valid only
    // while `preview` lives.
    renderer = r.get();
    preview = std::make_unique<CameraPreview>(cameras, std::move(r), options);
  }
  // The events so far, once every request handed over has been handled.
  std::vector<Json> settle() {
    preview->flush();  // the requests, which hand their access step to the queue
    preview->flush();  // the access steps
    return events.events();
  }
  void request(std::optional<std::string> camera) { preview->set(std::move(camera)); }

  // `preview` is declared last, so it is destroyed first, while the fake cameras and the event
  // capture it writes to still exist.
  test::EventCapture events;
  FakeCameras cameras;
  test::ScriptedRenderer* renderer;
  std::unique_ptr<CameraPreview> preview;
};

// The access step runs even for an unknown id; only the open is skipped.
TEST_F(CameraPreviewTest, MissingIdLogsTheRequestAndAccessThenMissing) {
  request("X");
  EXPECT_EQ(settle(),
            (std::vector<Json>{log("set X auth=3"), log("access true"), state("missing")}));
  EXPECT_EQ(cameras.openCount(), 0);
}

TEST_F(CameraPreviewTest, RefusedAccessIsDenied) {
  cameras.setAuthorization(CameraAuthorization::denied, false);
  request("A");
  EXPECT_EQ(settle(),
            (std::vector<Json>{log("set A auth=2"), log("access false"), state("denied")}));
  EXPECT_EQ(cameras.openCount(), 0);
}

TEST_F(CameraPreviewTest, OpensGoesLiveOnTheFirstFrameAndSendsFrames) {
  request("A");
  EXPECT_EQ(settle(), opening("A", "Cam A"));
  auto feed = cameras.feed("A");
  ASSERT_TRUE(feed && feed->started());
  events.clear();

  ASSERT_TRUE(feed->deliverFrame(1920, 1080));
  renderer->waitForCalls(1);
  preview->flush();  // the first frame has been handled, so the next one is not discarded
  ASSERT_TRUE(feed->deliverFrame(1920, 1080));
  auto isFrame = [](const Json& e) { return e["event"] == "frame"; };
  ASSERT_TRUE(events.waitForCount(isFrame, 2));
  auto lines = events.events();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], state("live"));
  EXPECT_EQ(lines[1], log("first frame 1920x1080"));
  // The encode job writes its own line; the "live" and log lines come first.
  EXPECT_EQ(lines[2], (Json{{"event", "frame"}, {"jpeg", "AQID"}}));
  EXPECT_EQ(lines[3], lines[2]);
  EXPECT_EQ(renderer->lastCap, 720);
  EXPECT_DOUBLE_EQ(renderer->lastQuality, 0.8);
}

// A repeat request for the camera already open sends nothing and opens nothing; "off" is sent only
// once, when a camera is actually stopped.
TEST_F(CameraPreviewTest, RepeatingTheOpenCameraDoesNothingAndOffIsReportedOnce) {
  request("A");
  settle();
  events.clear();
  request("A");
  EXPECT_TRUE(settle().empty());
  EXPECT_EQ(cameras.openCount(), 1);

  request(std::nullopt);
  EXPECT_EQ(settle(), std::vector<Json>{state("off")});
  EXPECT_TRUE(cameras.feed("A")->stopped());
  request(std::nullopt);
  EXPECT_TRUE(settle().empty());
}

// Both inUse and failed open errors become "in-use"; denied becomes "denied" and disconnected
// becomes "missing".
TEST_F(CameraPreviewTest, OpenFailuresAreReportedAndARepeatRetries) {
  struct Case {
    Error error;
    Json expected;
  } cases[] = {
      {cameraError(CameraErrorCode::inUse, "The camera Cam A is in use by another application."),
       state("in-use", {{"message", "The camera Cam A is in use by another application."}})},
      {cameraError(CameraErrorCode::failed, "The camera Cam A could not be started (x)."),
       state("in-use", {{"message", "The camera Cam A could not be started (x)."}})},
      {cameraError(CameraErrorCode::denied, "Access refused."), state("denied")},
      {cameraError(CameraErrorCode::disconnected, "The selected camera is disconnected."),
       state("missing")},
  };
  for (const auto& c : cases) {
    cameras.setOpenError("A", c.error);
    request("A");
    auto lines = settle();
    ASSERT_EQ(lines.size(), 5u) << c.expected;
    EXPECT_EQ(lines[0], log("set A auth=3"));  // a failed camera is tried again from the start
    EXPECT_EQ(lines[2], state("starting", {{"name", "Cam A"}}));
    EXPECT_EQ(lines[4], c.expected);
    events.clear();
  }
  cameras.setOpenError("A", std::nullopt);
  request("A");
  EXPECT_EQ(settle(), opening("A", "Cam A"));
}

TEST_F(CameraPreviewTest, SwitchingBeforeTheAccessAnswerOpensOnlyTheNewCamera) {
  // Access answers are held back, so A and B are both requested before either answer arrives.
  cameras.holdAccessAnswers(true);
  request("A");
  request("B");
  preview->flush();
  cameras.releaseAccess();
  auto lines = settle();
  auto expected =
      concat({log("set A auth=3"), log("set B auth=3"), log("access true")}, opening("B", "Cam B"));
  // After erasing the duplicate, two "access true" lines remain, one for each request's access
  // step, yet only B's is followed by an open.
  expected.erase(expected.begin() + 3);  // B's own "set" line is already listed
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(cameras.openCount(), 1);
  EXPECT_FALSE(cameras.feed("A"));
}

TEST_F(CameraPreviewTest, SwitchingCamerasStopsTheFirstAndIgnoresItsLateFrames) {
  request("A");
  settle();
  auto a = cameras.feed("A");
  request("B");
  settle();
  EXPECT_TRUE(a->stopped());
  // A stopped feed refuses frames, and A's later disconnection adds no "missing", so the first
  // event after the switch is B's "live".
  EXPECT_FALSE(a->deliverFrame(640, 480));
  a->disconnect();
  events.clear();
  ASSERT_TRUE(cameras.feed("B")->deliverFrame(640, 480));
  renderer->waitForCalls(1);
  auto lines = settle();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], state("live"));
  EXPECT_EQ(lines[1], log("first frame 640x480"));
}

TEST_F(CameraPreviewTest, DisconnectionIsMissingAndTheSameRequestReopens) {
  request("A");
  settle();
  events.clear();
  auto feed = cameras.feed("A");
  feed->disconnect();
  // A disconnection stops the session and reports "missing"; the next identical request opens the
  // camera again, which makes two opens.
  EXPECT_EQ(settle(), std::vector<Json>{state("missing")});
  EXPECT_TRUE(feed->stopped());
  request("A");
  EXPECT_EQ(settle(), opening("A", "Cam A"));
  EXPECT_EQ(cameras.openCount(), 2);
}

TEST_F(CameraPreviewTest, RuntimeErrorsReportStartingOrInUse) {
  request("A");
  settle();
  events.clear();
  cameras.feed("A")->runtimeError();
  // A runtime error reports "starting", or "in-use" when the device is held elsewhere. Either way
  // the session keeps running.
  EXPECT_EQ(settle(), std::vector<Json>{state("starting")});
  cameras.setInUse("A", true);
  cameras.feed("A")->runtimeError();
  EXPECT_EQ(settle(), std::vector<Json>{state("in-use")});
  EXPECT_FALSE(cameras.feed("A")->stopped());  // the session is left alone
}

TEST_F(CameraPreviewTest, BusyEncoderDropsFrames) {
  request("A");
  settle();
  auto feed = cameras.feed("A");
  // A held renderer keeps the first frame's encode busy, so the second frame finds the gate closed
  // and is dropped rather than queued.
  renderer->hold();
  ASSERT_TRUE(feed->deliverFrame(64, 48));
  renderer->waitForCalls(1);
  preview->flush();
  ASSERT_TRUE(feed->deliverFrame(64, 48));  // handled on the queue, gate busy: dropped
  preview->flush();
  renderer->release();
  preview->drainForTesting();
  EXPECT_EQ(renderer->calls(), 1);
  // Once the encoder is free again, the next frame is encoded, bringing the total to two calls.
  ASSERT_TRUE(feed->deliverFrame(64, 48));
  renderer->waitForCalls(2);
  EXPECT_EQ(renderer->calls(), 2);
  preview.reset();  // waits for the encoder; the renderer goes with it
}

class CameraPreviewFirstFrameTest : public CameraPreviewTest {
 protected:
  // The 50 ms option lets the silent-camera check run during the test.
  CameraPreviewFirstFrameTest() : CameraPreviewTest({milliseconds(50)}) {}
  bool waitForState(const std::string& s) {
    return events.waitFor([&](const Json& e) { return e == state(s); });
  }
};

TEST_F(CameraPreviewFirstFrameTest, SilentCameraIsNoPictureThenLiveWhenFramesCome) {
  request("A");
  ASSERT_TRUE(waitForState("no-picture"));
  ASSERT_TRUE(cameras.feed("A")->deliverFrame(320, 240));
  ASSERT_TRUE(waitForState("live"));
}

TEST_F(CameraPreviewFirstFrameTest, SilentCameraHeldElsewhereIsInUse) {
  // When a camera that sends no frames is in use elsewhere, the check reports "in-use" instead of
  // "no-picture".
  cameras.setInUse("A", true);
  request("A");
  ASSERT_TRUE(waitForState("in-use"));
  auto lines = events.events();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), state("no-picture")), 0);
}

TEST_F(CameraPreviewFirstFrameTest, TheCheckOfAnEarlierCameraStaysQuiet) {
  // A is replaced by B straight away, so A's pending check has to stay silent. Resetting the
  // preview lets the count include any late event.
  request("A");
  request("B");
  ASSERT_TRUE(waitForState("no-picture"));
  // A's check was due first; it must have found its generation gone.
  preview.reset();
  auto lines = events.events();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), state("no-picture")), 1);
}

}  // namespace
}  // namespace tavolu
