#include "capture/main/event_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace tavolu {
namespace {

// Captures what emit writes through a pipe.
class EmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    setEventOutputForTesting(fds_[1]);
  }
  void TearDown() override {
    setEventOutputForTesting(STDOUT_FILENO);
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  // Everything written, once the queued events have been delivered.
  std::string drain() {
    std::string out;
    std::thread reader([&] {
      char buf[65536];
      ssize_t n;
      while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, n);
    });
    EXPECT_TRUE(flushEvents(std::chrono::seconds(10)));
    close(fds_[1]);
    fds_[1] = -1;
    reader.join();
    return out;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(EmitTest, SortsKeysAtEveryLevelAndWritesOneCompactLine) {
  Json event = {{"video", "/x/a b.mp4"},
                {"event", "finished"},
                {"nested", {{"z", 1}, {"a", {{"y", true}, {"b", 0.5}}}}},
                {"list", {3, "two"}}};
  emit(event);
  EXPECT_EQ(drain(),
            R"({"event":"finished","list":[3,"two"],"nested":{"a":{"b":0.5,"y":true},"z":1},)"
            R"("video":"/x/a b.mp4"})"
            "\n");
}

TEST_F(EmitTest, InvalidUtf8InATextIsReplacedNotLost) {
  emit(Json{{"event", "sources"}, {"name", std::string("Caf\xe9")}});
  EXPECT_EQ(Json::parse(drain())["name"], "Caf\uFFFD");
}

TEST_F(EmitTest, ConcurrentEventsNeverInterleave) {
  const std::string big(100000, 'x');  // larger than a pipe buffer: several write calls
  std::string out;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, n);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) emit(Json{{"event", "sources"}, {"jpeg", big}, {"t", t}});
    });
  for (auto& w : writers) w.join();
  EXPECT_TRUE(flushEvents(std::chrono::seconds(10)));
  close(fds_[1]);
  fds_[1] = -1;
  reader.join();
  size_t lines = 0, pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    Json parsed = Json::parse(out.substr(pos, nl - pos));
    EXPECT_EQ(parsed["jpeg"].get<std::string>().size(), big.size());
    pos = nl + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 80u);
}

TEST_F(EmitTest, ClosedReaderIsIgnored) {
  close(fds_[0]);
  fds_[0] = open("/dev/null", O_RDONLY);
  signal(SIGPIPE, SIG_IGN);
  emit(Json{{"event", "lost"}});  // returns normally
  SUCCEED();
}

// A host that stops reading: emit never waits for it. Previews give way, telemetry and the
// lifecycle events all arrive, in order, once the host reads again.
TEST_F(EmitTest, AHostThatDoesNotReadDropsPreviewsButKeepsEveryOtherEvent) {
  const std::string jpeg(50000, 'j');
  const DroppedEvents before = droppedEvents();
  // The pipe fills after a few previews; everything after waits in the queue or is dropped.
  emit(Json{{"event", "started"}});
  for (int i = 0; i < 400; ++i) {
    emit(Json{{"event", "camera-preview"}, {"jpeg", jpeg}});
    if (i % 40 == 0) emit(Json{{"event", "cursor-click"}, {"n", i}});
  }
  emit(Json{{"event", "finished"}});
  const DroppedEvents after = droppedEvents();
  EXPECT_GT(after.previews, before.previews);
  EXPECT_EQ(after.telemetry, before.telemetry);

  std::vector<std::string> kept;
  int previews = 0;
  std::string out = drain();
  for (size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    Json e = Json::parse(out.substr(pos, nl - pos));
    if (e["event"] == "camera-preview")
      ++previews;
    else
      kept.push_back(e["event"] == "cursor-click" ? "click " + e["n"].dump()
                                                  : e["event"].get<std::string>());
  }
  EXPECT_EQ(previews + (after.previews - before.previews), 400);
  std::vector<std::string> expected = {"started"};
  for (int i = 0; i < 400; i += 40) expected.push_back("click " + std::to_string(i));
  expected.push_back("finished");
  EXPECT_EQ(kept, expected);
}

// A recording that fails ends on its "error": previews and telemetry still on their way from
// other threads are not written after it; the next output starts afresh.
TEST_F(EmitTest, NoPreviewOrTelemetryFollowsTheFinalEvent) {
  const DroppedEvents before = droppedEvents();
  emit(Json{{"event", "camera-preview"}, {"jpeg", "a"}});
  emitFinal(Json{{"event", "error"}, {"message", "m"}});
  emit(Json{{"event", "camera-preview"}, {"jpeg", "b"}});
  emit(Json{{"event", "cursor-click"}, {"button", 0}});
  emit(Json{{"event", "key"}});
  emit(Json{{"event", "finished"}});
  EXPECT_EQ(drain(),
            "{\"event\":\"camera-preview\",\"jpeg\":\"a\"}\n"
            "{\"event\":\"error\",\"message\":\"m\"}\n"
            "{\"event\":\"finished\"}\n");
  EXPECT_EQ(droppedEvents().previews, before.previews);  // not the host's doing
  EXPECT_EQ(droppedEvents().telemetry, before.telemetry);

  int again[2];
  ASSERT_EQ(pipe(again), 0);
  setEventOutputForTesting(again[1]);
  emit(Json{{"event", "camera-preview"}, {"jpeg", "c"}});
  ASSERT_TRUE(flushEvents(std::chrono::seconds(10)));
  setEventOutputForTesting(STDOUT_FILENO);
  close(again[1]);
  char buf[256];
  ssize_t n = read(again[0], buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            "{\"event\":\"camera-preview\",\"jpeg\":\"c\"}\n");
  close(again[0]);
}

TEST(Rect, ExtentsAreNonNegativeAndOriginUnchanged) {
  EXPECT_EQ(rect(10, 20, -30, 40),
            (Json{{"x", 10.0}, {"y", 20.0}, {"width", 30.0}, {"height", 40.0}}));
}

}  // namespace
}  // namespace tavolu
