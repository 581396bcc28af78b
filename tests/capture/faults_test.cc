// tavolu-capture under faults, from the outside: output paths that cannot hold a recording, a
// closed standard output, a host that stops reading, a disk that fills up, and a start and a
// stop that meet. Nothing is lost or destroyed, and every run ends in a specified outcome.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/test_window_client.h"

namespace tavolu::test {
namespace {

using Json = nlohmann::json;

std::string run(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), &pclose);
  char buf[4096];
  size_t n;
  while (pipe && (n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

std::string contents(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

// Presentation times of the decoded pictures of a video file, in seconds.
std::vector<double> decodedTimes(const std::string& path) {
  std::istringstream lines(
      run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time "
          "-of csv=p=0 '" +
          path + "'"));
  std::vector<double> times;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) times.push_back(std::stod(line));
  return times;
}

double formatDuration(const std::string& path) {
  std::string out =
      run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
  return out.empty() ? -1 : std::stod(out);
}

// Errors ffmpeg reports while decoding the whole file (empty when it decodes cleanly).
std::string decodeErrors(const std::string& path) {
  return run("ffprobe -v error -show_frames -of csv=p=0 '" + path + "' 2>&1 >/dev/null");
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER"))
      GTEST_SKIP() << "needs the test run's X server and sound server (scripts/test)";
  }
  void launch(ChildDescriptors descriptors = {}) {
    capture_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{programPath("tavolu-capture")},
        std::map<std::string, std::string>{{"TAVOLU_VIRTUAL_CAMERA", "virtual:pattern"}},
        descriptors);
  }
  std::string firstDisplay() {
    ChildProcess list({programPath("tavolu-capture"), "--list"});
    auto line = list.readLine(milliseconds(20000));
    return Json::parse(line.value_or("{}"))["sources"][0]["id"];
  }
  void send(const Json& command) { capture_->write(command.dump() + "\n"); }
  // The next event that is not live telemetry or a preview (those are collected).
  Json next(milliseconds timeout = milliseconds(30000)) {
    for (;;) {
      auto line = capture_->readLine(timeout);
      if (!line) return Json::object();
      Json e = Json::parse(*line);
      std::string kind = e["event"];
      if (kind == "cursor-click") clicks_.push_back(e);
      if (kind == "camera-preview") ++previews_;
      if (kind != "camera-preview" && kind != "cursor-shape" && kind != "cursor-click" &&
          kind != "key")
        return e;
    }
  }
  Json startCommand(const std::string& video, Json extra = Json::object()) {
    Json c = {{"command", "start"}, {"source", firstDisplay()}, {"video", video}};
    c.update(extra);
    return c;
  }

  TempDir dir_;
  std::unique_ptr<ChildProcess> capture_;
  std::vector<Json> clicks_;
  int previews_ = 0;
};

// Each path names something that cannot take a new recording. The start ends in one "error"
// and exit status 1 before anything is written, and what was there is still there, unchanged.
TEST_F(Faults, OutputPathsThatCannotHoldARecordingAreRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;  // false: cannot be made here (skipped)
    bool camera;                                   // the same path is also given as "cameraPath"
    std::string message;
  };
  const Case cases[] = {
      {"copy of /dev/full",
       [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; },
       false, " is not a regular file (a device, pipe or socket)."},
      {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }, false,
       " is not a regular file (a device, pipe or socket)."},
      {"socket",
       [](const std::string& p) {
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         p.copy(a.sun_path, sizeof a.sun_path - 1);
         bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
         close(s);
         return ok;
       },
       false, " is not a regular file (a device, pipe or socket)."},
      {"directory", [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }, false,
       " is a folder, not a file."},
      {"existing file",
       [](const std::string& p) { return bool(std::ofstream(p) << "an earlier recording"); }, false,
       " already exists."},
      {"video and camera on one path", [](const std::string&) { return true; }, true, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.file("out" + std::to_string(n++) + ".mp4");
    if (!c.make(path)) {
      std::printf("skipped %s: cannot be made here\n", c.name);
      continue;
    }
    struct stat before {};
    bool existed = lstat(path.c_str(), &before) == 0;
    launch();
    Json extra =
        c.camera ? Json{{"camera", "virtual:pattern"}, {"cameraPath", path}} : Json::object();
    send(startCommand(path, extra));
    Json error = next();
    EXPECT_EQ(error["event"], "error") << error.dump();
    std::string message = error.value("message", "");
    if (c.camera)
      EXPECT_EQ(message, "The screen video and the camera video would both be written to " + path +
                             ". Choose a different file for each.");
    else
      EXPECT_EQ(message, path + c.message + " Choose a new file name for the recording.");
    EXPECT_EQ(capture_->wait(milliseconds(10000)), 1);
    EXPECT_EQ(capture_->readToEnd(milliseconds(1000)), "") << "one event only";
    struct stat after {};
    if (existed) {
      ASSERT_EQ(lstat(path.c_str(), &after), 0) << "still there";
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_rdev, before.st_rdev);
    } else {
      EXPECT_NE(lstat(path.c_str(), &after), 0) << "nothing was written";
    }
  }
  EXPECT_EQ(contents(dir_.file("out4.mp4")), "an earlier recording");
}

// Started as `tavolu-capture >&-`: the events go nowhere, but the recording is made and the
// process ends at the end of its input.
TEST_F(Faults, AClosedStandardOutputStillRecordsAndExits) {
  std::string video = dir_.file("closed.mp4");
  std::string start = startCommand(video).dump();
  launch(ChildDescriptors{.stdoutClosed = true});
  capture_->write(start + "\n");
  TestWindow window({"--title", "Busy", "--width", "300", "--height", "200"});
  for (int i = 0; i < 10; ++i) {
    window.command(std::string("color ") + (i % 2 ? "ff0000" : "00ff00"));
    usleep(150000);  // the recording's pace, not a synchronisation
  }
  send({{"command", "stop"}});
  capture_->closeStdin();
  EXPECT_EQ(capture_->wait(milliseconds(20000)), 0) << capture_->stderrText();
  Json sidecar = Json::parse(contents(video + ".json"), nullptr, false);
  ASSERT_TRUE(sidecar.is_object()) << capture_->stderrText();
  EXPECT_EQ(sidecar["event"], "finished");
  EXPECT_GT(sidecar["frames"].get<int>(), 0);
  EXPECT_EQ(decodeErrors(video), "");
}

// The host stops reading for 20 s while the screen changes, a click happens and camera
// previews flow. The recording goes on without a hole, the click arrives later, and stop
// finishes everything.
TEST_F(Faults, AHostThatPausesReadingNeverHoldsUpTheRecording) {
  TestWindow window({"--title", "Busy", "--width", "300", "--height", "200", "--x", "100"});
  std::string video = dir_.file("paused.mp4"), camera = dir_.file("paused.camera.mp4");
  launch();
  send(startCommand(video, {{"camera", "virtual:pattern"}, {"cameraPath", camera}}));
  ASSERT_EQ(next()["event"], "prepared");
  ASSERT_EQ(next()["event"], "started");
  // Not reading from here on: the pipe fills with previews within a few seconds.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
    window.command(std::string("color ") + (i % 2 ? "ff0000" : "0000ff"));
    if (i == 50) {
      EXPECT_EQ(std::system("xdotool mousemove 200 150 mousedown 1 sleep 0.2 mouseup 1"), 0);
    }
    usleep(100000);
  }
  send({{"command", "stop"}});
  Json finished = next();
  ASSERT_EQ(finished["event"], "finished") << finished.dump();
  EXPECT_EQ(clicks_.size(), 1u) << "the click was kept while the host did not read";
  EXPECT_GT(previews_, 0);
  for (const std::string& file : {video, camera}) {
    SCOPED_TRACE(file);
    std::vector<double> times = decodedTimes(file);
    ASSERT_GT(times.size(), 10u);
    double gap = 0;
    for (size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
    EXPECT_LT(gap, 1.0) << "no hole in the recording";
    EXPECT_GT(times.back(), 19.0);
  }
  capture_->closeStdin();
  EXPECT_EQ(capture_->wait(milliseconds(20000)), 0);
}

// A host that never reads again: stop still finishes the files and the sidecar.
TEST_F(Faults, StopFinishesTheFilesWhenTheHostNeverReadsAgain) {
  std::string video = dir_.file("unread.mp4"), camera = dir_.file("unread.camera.mp4");
  launch();
  send(startCommand(video, {{"camera", "virtual:pattern"}, {"cameraPath", camera}}));
  ASSERT_EQ(next()["event"], "prepared");
  ASSERT_EQ(next()["event"], "started");
  std::this_thread::sleep_for(std::chrono::seconds(6));  // previews fill the pipe meanwhile
  send({{"command", "stop"}});
  // The sidecar is written before "finished" is queued; wait for it without reading events.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (access((video + ".json").c_str(), F_OK) != 0 &&
         std::chrono::steady_clock::now() < deadline)
    usleep(100000);
  Json sidecar = Json::parse(contents(video + ".json"), nullptr, false);
  ASSERT_TRUE(sidecar.is_object()) << "stop did not finish while the host did not read";
  EXPECT_EQ(sidecar["camera"], camera);
  EXPECT_EQ(decodeErrors(video), "");
  EXPECT_EQ(decodeErrors(camera), "");
  capture_->closeStdin();
  EXPECT_TRUE(capture_->wait(milliseconds(30000))) << "the process ends at the end of input";
}

// Gives this test process (and the programs it starts) a private mount of a small tmpfs at
// `path`. False when the system does not allow it.
bool mountSmallDisk(const std::string& path, const std::string& size) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Nothing mounted here may reach the rest of the system.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

// The disk fills up during a recording: the recording ends at once with one "error" and
// status 1, before the disk is full, and the video plays to its end without a decoding error.
// The duration a video claims ends one frame's time after its last decoded frame. The file
// ends at a complete fragment, and its last frame lasts until the next one, which was cut
// away with the fragment after it: on a loaded machine that frame may follow some hundred
// milliseconds later, longer than any gap inside the file. A file that claimed the time it
// lost (seconds, up to the moment the disk filled) would be far beyond this bound.
void expectDurationEndsWithTheLastFrame(const std::string& video,
                                        const std::vector<double>& times) {
  double gap = 0.5;
  for (size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
  double claimed = formatDuration(video);
  EXPECT_GE(claimed, times.back()) << video;
  EXPECT_LE(claimed, times.back() + gap + 0.002)
      << video << ": the last frame is at " << times.back() << " s";
}

TEST_F(Faults, AFillingDiskEndsTheRecordingAtOnceWithWholeFiles) {
  std::string disk = dir_.file("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  if (!mountSmallDisk(disk, "48m")) GTEST_SKIP() << "no private tmpfs can be mounted here";
  // Leave a little more than the screen writer's margin (5 s of 1920x1080 at 30 fps) free.
  struct statvfs fs {};
  ASSERT_EQ(statvfs(disk.c_str(), &fs), 0);
  const int64_t margin = 14'929'920 / 8 * 5;
  const int64_t filler = int64_t(fs.f_bavail) * fs.f_frsize - margin - (400 << 10);
  ASSERT_GT(filler, 0);
  ASSERT_EQ(std::system(
                ("head -c " + std::to_string(filler) + " /dev/zero > " + disk + "/filler").c_str()),
            0);

  TestWindow window({"--title", "Busy", "--width", "600", "--height", "400"});
  std::string video = disk + "/rec.mp4";
  launch();
  std::string camera = disk + "/rec.camera.mp4";  // the moving pattern fills the disk
  send(startCommand(
      video, {{"systemAudio", true}, {"camera", "virtual:pattern"}, {"cameraPath", camera}}));
  ASSERT_EQ(next()["event"], "prepared");
  ASSERT_EQ(next()["event"], "started");
  Json error;
  auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 900 && !error.contains("event"); ++i) {
    char color[8];
    std::snprintf(color, sizeof color, "%06x", (i * 2654435761u) & 0xffffff);
    window.command(std::string("color ") + color);
    window.command("move " + std::to_string(100 + (i * 37) % 900) + " " +
                   std::to_string(100 + (i * 53) % 500));
    error = next(milliseconds(50));  // the host keeps reading meanwhile
  }

  std::printf("the recording ended after %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  ASSERT_EQ(error["event"], "error")
      << "no error before the disk was full: " << error.dump() << " status "
      << capture_->wait(milliseconds(0)).value_or(-1) << " " << capture_->stderrText()
      << run("ls -l " + disk + "; df " + disk);
  EXPECT_NE(error["message"].get<std::string>().find("The disk is almost full"), std::string::npos)
      << error.dump();
  EXPECT_EQ(capture_->wait(milliseconds(10000)), 1);
  ASSERT_EQ(statvfs(disk.c_str(), &fs), 0);
  EXPECT_GT(int64_t(fs.f_bavail) * fs.f_frsize, 0) << "the disk was never filled";

  std::vector<double> times = decodedTimes(video);
  ASSERT_GT(times.size(), 0u);
  EXPECT_EQ(decodeErrors(video), "");
  // What the file claims is what decodes, up to its last frame's own length.
  expectDurationEndsWithTheLastFrame(video, times);
  EXPECT_EQ(decodeErrors(video + ".system.m4a"), "");
  EXPECT_EQ(decodeErrors(camera), "");
  times = decodedTimes(camera);
  ASSERT_GT(times.size(), 0u);
  expectDurationEndsWithTheLastFrame(camera, times);
}

// A start and a stop written together, or a start and the end of input, in a loop: each run
// ends in one of the specified outcomes, never an "error" with status 0, never a hang.
TEST_F(Faults, OverlappingStartAndStopAlwaysEndInASpecifiedOutcome) {
  const std::string display = firstDisplay();
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    std::string video = dir_.file("overlap" + std::to_string(i) + ".mp4");
    launch();
    Json start = {{"command", "start"}, {"source", display}, {"video", video}};
    if (i % 2) start["camera"] = "virtual:pattern", start["cameraPath"] = video + ".camera.mp4";
    std::string lines = start.dump() + "\n";
    if (i % 3 != 2) lines += "{\"command\":\"stop\"}\n";
    capture_->write(lines);
    capture_->closeStdin();
    std::vector<std::string> kinds;
    std::string out = capture_->readToEnd(milliseconds(30000));
    std::istringstream events(out);
    for (std::string line; std::getline(events, line);)
      kinds.push_back(Json::parse(line)["event"].get<std::string>());
    auto status = capture_->wait(milliseconds(30000));
    ASSERT_TRUE(status) << "the process did not end";
    std::erase(kinds, "camera-preview");
    std::erase(kinds, "cursor-shape");
    if (*status == 0) {
      EXPECT_EQ(kinds, (std::vector<std::string>{"prepared", "started", "finished"})) << out;
      EXPECT_TRUE(std::ifstream(video + ".json").good());
    } else {
      EXPECT_EQ(*status, 1);
      ASSERT_FALSE(kinds.empty());
      EXPECT_EQ(kinds.back(), "error") << out;
      EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "error"), 1);
      EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "finished"), 0);
    }
  }
}

}  // namespace
}  // namespace tavolu::test
