/*
 * Tests CommandChannel by piping text into readCommands, with a FakeRecorder that logs each
 * recorder call as a string under a mutex. The run helper closes the write end so reading reaches
 * end of input, then joins the pool so every posted task, finishInput included, has run before the
 * log is checked.
 */
#include "capture/main/command_channel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tavolu {
namespace {

class FakeRecorder : public Recorder {
 public:
  std::mutex mutex;
  std::vector<std::string> calls;
  bool failStart = false, done = true, stream = false;

  std::atomic<bool> starting{false};
  std::atomic<int> overlaps{0};
  std::chrono::milliseconds startTime{0};

  void start(const Json& c) override {
    // exchange returns the previous flag, so a second start that enters before the first clears it
    // counts as an overlap.
    if (starting.exchange(true)) ++overlaps;
    record("start " + c.value("source", ""));
    std::this_thread::sleep_for(startTime);  // a slow start, so an overlap would show
    starting = false;
    // The flag is cleared before the throw, so a failed start never leaves it set.
    if (failStart) throw Error("Capture", 7, "no source");
  }
  void stop() override {
    if (starting) ++overlaps;
    record("stop");
  }
  void fail(const Error& e) override { record("fail " + std::to_string(e.code())); }
  void waitForStop() override {}
  // With the defaults (done true), finishInput never calls stop.
  bool screenDone() const override { return done; }
  bool hasStream() const override { return stream; }

 private:
  void record(std::string s) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(s));
  }
};

// Feeds `input` through a pipe to readCommands and waits for every task.
std::vector<std::string> run(FakeRecorder& recorder, const std::string& input, int* exitStatus,
                             int workers = 1) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
  // Closing the write end makes read return 0 once the input is consumed, which ends readCommands'
  // loop.
  close(fds[1]);
  asio::thread_pool tasks(workers);
  CommandChannel channel(recorder, tasks, [&](int s) { *exitStatus = s; });
  channel.readCommands(fds[0]);
  // join returns only after the posted tasks, including finishInput that sets the status, have
  // run.
  tasks.join();
  close(fds[0]);
  return recorder.calls;
}

TEST(CommandChannel, OnlyObjectsWithAKnownCommandDoAnything) {
  FakeRecorder recorder;
  int status = -1;
  auto calls = run(recorder,
                   "\n"
                   "[1,2]\n"
                   "42\n"
                   "plain text\n"
                   "{\"command\":\"START\"}\n"
                   "{\"command\":1}\n"
                   "{\"source\":\"screen:1\"}\n"
                   "{\"command\":\"start\",\"source\":\"screen:1\"}\r\n"
                   "{\"command\":\"stop\"}",  // last line without a line feed
                   &status);
  // "START" differs in case, 1 is not a string and the source-only object has no command, so only
  // the last two lines act; the trailing "\r" is stripped.
  EXPECT_EQ(calls, (std::vector<std::string>{"start screen:1", "stop"}));
  EXPECT_EQ(status, 0);
}

TEST(CommandChannel, FailedStartIsReportedThroughFail) {
  FakeRecorder recorder;
  recorder.failStart = true;
  int status = -1;
  auto calls = run(recorder, "{\"command\":\"start\"}\n", &status);
  // No "source" key gives value's default "", hence "start "; code 7 comes through the Error catch
  // unchanged.
  EXPECT_EQ(calls, (std::vector<std::string>{"start ", "fail 7"}));
}

// However many workers the pool has, commands and the end of input run in line order and
// never overlap: a stop cannot meet a start half-way through.
TEST(CommandChannel, CommandsRunOneAfterAnotherInLineOrder) {
  FakeRecorder recorder;
  recorder.startTime = std::chrono::milliseconds(20);
  recorder.done = false;
  recorder.stream = true;
  int status = -1;
  std::string input;
  for (int i = 0; i < 5; ++i)
    input += "{\"command\":\"start\",\"source\":\"s" + std::to_string(i) +
             "\"}\n{\"command\":\"stop\"}\n";
  auto calls = run(recorder, input, &status, 4);
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) {
    expected.push_back("start s" + std::to_string(i));
    expected.push_back("stop");
  }
  // done false and stream true make finishInput call stop once more.
  expected.push_back("stop");  // the end of input stops the recording that still runs
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(recorder.overlaps, 0);
  EXPECT_EQ(status, 0);
}

TEST(CommandChannel, EndOfInputStopsARunningRecordingFirst) {
  struct Case {
    bool done, stream;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {true, false, {}},
      {false, false, {}},  // still preparing: nothing to stop
      {false, true, {"stop"}},
  };
  for (const auto& c : cases) {
    FakeRecorder recorder;
    recorder.done = c.done;
    recorder.stream = c.stream;
    int status = -1;
    EXPECT_EQ(run(recorder, "", &status), c.calls);
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace tavolu
