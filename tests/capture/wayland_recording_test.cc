// tavolu-capture on the test run's headless GNOME Wayland session (scripts/lib/wayland.sh):
// sources from the compositor, recordings through the ScreenCast portal and its share dialog
// (typed into through mutter's remote desktop interface), read back with ffprobe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"

namespace tavolu::test {
namespace {

using Json = nlohmann::json;

std::string shellOutput(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), &pclose);
  char buf[4096];
  size_t n;
  while (pipe && (n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

Json probe(const std::string& path) {
  return Json::parse(
      shellOutput("ffprobe -v error -show_format -show_streams -of json '" + path + "'"), nullptr,
      false);
}

class Wayland : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* run = std::getenv("TAVOLU_WAYLAND_RUN");
    const char* keys = std::getenv("TAVOLU_WAYLAND_KEYS");
    if (!run || !keys) GTEST_SKIP() << "needs the test run's Wayland session (scripts/test)";
    run_ = run;
    keys_ = keys;
    // The session's user writes the recordings and its grants here.
    chmod(dir_.path().c_str(), 0777);
    state_ = dir_.file("state");
  }

  // tavolu-capture in the session, with its own grant store.
  std::unique_ptr<ChildProcess> capture(std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {run_, "XDG_STATE_HOME=" + state_,
                                     programPath("tavolu-capture")};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv);
  }

  // Types `keys` into the share dialog once the portal has been asked to show it.
  std::unique_ptr<ChildProcess> answerDialog(std::vector<std::string> keys) {
    std::vector<std::string> argv = {keys_, "--wait-dialog"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    auto typist = std::make_unique<ChildProcess>(argv);
    // dbus-monitor must be listening before the recording asks the portal.
    std::this_thread::sleep_for(milliseconds(700));
    return typist;
  }

  static Json next(ChildProcess& p, milliseconds timeout = milliseconds(60000)) {
    for (;;) {
      auto line = p.readLine(timeout);
      if (!line) {
        ADD_FAILURE() << "no event; stderr: " << p.stderrText();
        return Json::object();
      }
      Json e = Json::parse(*line, nullptr, false);
      static const std::set<std::string> live = {"cursor-shape", "cursor-click", "key"};
      if (!e.is_object() || !live.count(e.value("event", ""))) return e;
    }
  }

  std::string firstDisplay() {
    auto list = capture({"--list"});
    Json sources = Json::parse(list->readLine(milliseconds(20000)).value_or("{}"), nullptr, false);
    return sources["sources"][0].value("id", "");
  }

  // The next event of `kind`, skipping all others; null when no line comes within `timeout`.
  static Json eventOf(ChildProcess& p, const std::string& kind, milliseconds timeout) {
    for (;;) {
      auto line = p.readLine(timeout);
      if (!line) return nullptr;
      Json e = Json::parse(*line, nullptr, false);
      if (e.is_object() && e.value("event", "") == kind) return e;
    }
  }

  // The next event of `kind`, skipping all others; a failure when none comes.
  static Json nextOf(ChildProcess& p, const std::string& kind,
                     milliseconds timeout = milliseconds(20000)) {
    Json e = eventOf(p, kind, timeout);
    if (!e.is_null()) return e;
    ADD_FAILURE() << "no " << kind << " event; stderr: " << p.stderrText();
    return Json::object();
  }

  // Runs the session's input tool (keys, pointer moves and clicks) to its end.
  void input(std::vector<std::string> steps) {
    steps.insert(steps.begin(), keys_);
    ChildProcess typist(steps);
    EXPECT_EQ(typist.wait(milliseconds(30000)), 0) << typist.stderrText();
  }

  static Json sidecar(const std::string& video) {
    std::stringstream s;
    s << std::ifstream(video + ".json").rdbuf();
    return Json::parse(s.str(), nullptr, false);
  }

  std::string run_, keys_, state_;
  TempDir dir_;
};

TEST_F(Wayland, ListShowsTheVirtualMonitorAndNoWindows) {
  auto list = capture({"--list"});
  Json sources = Json::parse(list->readLine(milliseconds(20000)).value_or("{}"), nullptr, false);
  ASSERT_TRUE(sources.is_object()) << list->stderrText();
  EXPECT_EQ(sources["event"], "sources");
  ASSERT_EQ(sources["sources"].size(), 1u) << sources.dump();
  const Json& display = sources["sources"][0];
  EXPECT_EQ(display["bounds"],
            (Json{{"x", 0.0}, {"y", 0.0}, {"width", 1920.0}, {"height", 1080.0}}));
  EXPECT_EQ(display["id"], "screen:" + display["displayId"].get<std::string>());
  EXPECT_EQ(list->wait(), 0);
  // The same output keeps its number.
  EXPECT_EQ(firstDisplay(), display["id"]);
}

TEST_F(Wayland, NoInputMonitoringAndNoClipboardWithoutXwayland) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  std::ofstream(dir_.file("f.txt")) << "x";
  const Case cases[] = {
      {{"--input-monitoring"}, "{\"granted\":false}\n", 0},
      {{"--input-monitoring", "request"}, "{\"granted\":false}\n", 0},
      {{"--copy-file", dir_.file("f.txt")}, "{\"copied\":false}\n", 1},
  };
  for (const Case& c : cases) {
    auto p = capture(c.args);
    EXPECT_EQ(p->readToEnd(milliseconds(20000)), c.out) << c.args[0];
    EXPECT_EQ(p->wait(), c.status) << c.args[0];
  }
}

TEST_F(Wayland, DisplayRecordingAsksOnceThenUsesTheKeptGrant) {
  // A real Wayland client drawing on the monitor.
  ChildProcess foot({run_, "foot", "--", "sh", "-c",
                     "i=0; while :; do i=$((i+1)); echo line $i; sleep 0.1; done"});
  std::string source = firstDisplay();
  ASSERT_FALSE(source.empty());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first recording: the share dialog" : "second: the kept grant");
    std::unique_ptr<ChildProcess> typist;
    // Down to "Remember this selection" (kept checked), down to the monitor, select it, Share.
    if (round == 0) typist = answerDialog({"Down", "Down", "space", "Tab", "Tab", "Tab", "Return"});
    auto rec = capture();
    std::string video = dir_.file("display" + std::to_string(round) + ".mp4");
    rec->write(Json{{"command", "start"}, {"source", source}, {"video", video}}.dump() + "\n");
    Json prepared = next(*rec);
    EXPECT_EQ(prepared["event"], "prepared") << prepared.dump();
    EXPECT_EQ(prepared["clickTelemetry"], false);
    EXPECT_EQ(prepared["keyTelemetry"], false);
    // Without the dialog the start must not wait for anyone.
    Json started = next(*rec, milliseconds(round == 0 ? 60000 : 15000));
    ASSERT_EQ(started["event"], "started") << started.dump() << rec->stderrText();
    std::this_thread::sleep_for(milliseconds(2500));  // the recording's length
    rec->write("{\"command\":\"stop\"}\n");
    Json finished = next(*rec);
    ASSERT_EQ(finished["event"], "finished") << finished.dump();
    EXPECT_EQ(finished, sidecar(video));
    EXPECT_GT(finished["frames"].get<int>(), 1);
    Json p = probe(video);
    ASSERT_TRUE(p.is_object()) << video;
    EXPECT_EQ(p["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(p["streams"][0]["profile"], "High");
    EXPECT_EQ(p["streams"][0]["width"], 1920);
    EXPECT_EQ(p["streams"][0]["height"], 1080);
    EXPECT_NEAR(std::stod(p["format"]["duration"].get<std::string>()),
                finished["duration"].get<double>(), 0.002);
    EXPECT_NE(rec->stderrText().find("(backend wayland)"), std::string::npos) << rec->stderrText();
    rec->closeStdin();
    EXPECT_EQ(rec->wait(milliseconds(20000)), 0);
    if (typist) {
      EXPECT_EQ(typist->wait(milliseconds(30000)), 0) << typist->stderrText();
    }
  }
}

TEST_F(Wayland, CancellingTheDialogGivesCode9) {
  std::string source = firstDisplay();
  // Down to the monitor, select it, then Cancel instead of Share.
  auto typist = answerDialog({"Down", "Down", "space", "Tab", "Tab", "Return"});
  auto rec = capture();
  rec->write(Json{{"command", "start"}, {"source", source}, {"video", dir_.file("c.mp4")}}.dump() +
             "\n");
  EXPECT_EQ(next(*rec)["event"], "prepared");
  Json error = next(*rec);
  EXPECT_EQ(error["event"], "error") << error.dump();
  EXPECT_EQ(error["message"], "Screen selection was cancelled.");
  EXPECT_EQ(rec->wait(milliseconds(20000)), 1);
  EXPECT_EQ(typist->wait(milliseconds(30000)), 0) << typist->stderrText();
  // Nothing was granted, so nothing was kept.
  EXPECT_FALSE(std::ifstream(state_ + "/tavolu/screencast-display-" + source.substr(7)));
}

TEST_F(Wayland, SystemAudioThroughPipeWiresPulseServer) {
  // A tone into the session's default output (PipeWire's pulse server).
  ChildProcess tone({run_, "sh", "-c",
                     "ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=20 -f s16le "
                     "-ac 2 -ar 48000 - | pacat --format=s16le --channels=2 --rate=48000"});
  std::string source = firstDisplay();
  auto typist = answerDialog({"Down", "Down", "space", "Tab", "Tab", "Tab", "Return"});
  auto rec = capture();
  std::string video = dir_.file("audio.mp4");
  rec->write(Json{{"command", "start"}, {"source", source}, {"video", video}, {"systemAudio", true}}
                 .dump() +
             "\n");
  EXPECT_EQ(next(*rec)["event"], "prepared");
  ASSERT_EQ(next(*rec)["event"], "started") << rec->stderrText();
  std::this_thread::sleep_for(milliseconds(2500));  // the recording's length
  rec->write("{\"command\":\"stop\"}\n");
  Json finished = next(*rec);
  ASSERT_EQ(finished["event"], "finished") << finished.dump();
  EXPECT_EQ(finished["systemAudio"], video + ".system.m4a");
  Json audio = probe(video + ".system.m4a");
  ASSERT_TRUE(audio.is_object());
  EXPECT_EQ(audio["streams"][0]["codec_name"], "aac");
  EXPECT_EQ(audio["streams"][0]["sample_rate"], "48000");
  EXPECT_NEAR(std::stod(audio["format"]["duration"].get<std::string>()),
              finished["duration"].get<double>(), 0.05);
  // The tone is there: far louder than silence.
  std::string volume = shellOutput("ffmpeg -v info -i '" + video +
                                   ".system.m4a' -af volumedetect -f null - 2>&1 | sed -n "
                                   "'s/.*mean_volume: \\(-*[0-9.]*\\) dB.*/\\1/p'");
  ASSERT_FALSE(volume.empty());
  EXPECT_GT(std::stod(volume), -40.0) << volume;
  rec->closeStdin();
  EXPECT_EQ(rec->wait(milliseconds(20000)), 0);
  typist->wait(milliseconds(20000));
}

// The mean red, green and blue of a w x h area at (x, y) of the frame `seconds` into `video`
// (negative: from its end).
std::array<double, 3> meanColour(const std::string& video, double seconds, int x, int y, int w,
                                 int h) {
  std::string seek =
      seconds < 0 ? "-sseof " + std::to_string(seconds) : "-ss " + std::to_string(seconds);
  std::string rgb =
      shellOutput("ffmpeg -v error " + seek + " -i '" + video +
                  "' -frames:v 1 -vf crop=" + std::to_string(w) + ":" + std::to_string(h) + ":" +
                  std::to_string(x) + ":" + std::to_string(y) + " -f rawvideo -pix_fmt rgb24 -");
  std::array<double, 3> sum{};
  EXPECT_EQ(rgb.size(), size_t(w) * h * 3) << "no frame read from " << video;
  for (size_t i = 0; i < rgb.size(); ++i) sum[i % 3] += uint8_t(rgb[i]);
  for (double& c : sum) c /= std::max<size_t>(1, rgb.size() / 3);
  return sum;
}

// The PSNR (dB, all planes) of the last frame of `video` against the picture `png`.
double psnrOfLastFrame(const std::string& video, const std::string& png) {
  std::string out = shellOutput(
      "ffmpeg -v info -sseof -0.2 -i '" + video + "' -i '" + png +
      "' -filter_complex '[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr' -frames:v 1 -f "
      "null - 2>&1 | sed -n 's/.*PSNR.* average:\\([0-9.inf]*\\).*/\\1/p' | tail -n 1");
  if (out.rfind("inf", 0) == 0) return 100;
  return out.empty() ? 0 : std::stod(out);
}

// Where the pointer tests put the pointer: on the desktop, clear of the top bar, the shell's
// hot corner and the share dialog.
constexpr int kPointerX = 1500, kPointerY = 800;

TEST_F(Wayland, PointerComesFromTheStreamAndIsDrawnOnlyWhenAsked) {
  std::string source = firstDisplay();
  input({"point:" + std::to_string(kPointerX) + "," + std::to_string(kPointerY)});
  std::string shown = dir_.file("shown.mp4"), hidden = dir_.file("hidden.mp4");
  Json arrow;
  {
    SCOPED_TRACE("pointer shown: drawn into the frames from the stream's metadata");
    auto typist = answerDialog({"Down", "Down", "space", "Tab", "Tab", "Tab", "Return"});
    auto rec = capture();
    rec->write(Json{{"command", "start"}, {"source", source}, {"video", shown}}.dump() + "\n");
    EXPECT_EQ(next(*rec)["event"], "prepared");
    // The look at the start, where the pointer is: the shape events follow the stream.
    arrow = nextOf(*rec, "cursor-shape", milliseconds(60000));
    EXPECT_NEAR(arrow.value("x", 0.0) * 1920, kPointerX, 1) << arrow.dump();
    EXPECT_NEAR(arrow.value("y", 0.0) * 1080, kPointerY, 1) << arrow.dump();
    EXPECT_GT(arrow.value("width", 0.0), 0);
    EXPECT_FALSE(arrow.value("image", "").empty());
    std::this_thread::sleep_for(milliseconds(1500));
    rec->write("{\"command\":\"stop\"}\n");
    ASSERT_EQ(nextOf(*rec, "finished")["event"], "finished");
    rec->closeStdin();
    EXPECT_EQ(rec->wait(milliseconds(20000)), 0);
    typist->wait(milliseconds(20000));
    // The arrow below and right of its tip stands out from the plain desktop beside it.
    auto pointer = meanColour(shown, -0.2, kPointerX, kPointerY, 12, 16);
    auto desktop = meanColour(shown, -0.2, kPointerX + 60, kPointerY, 12, 16);
    double most = 0;
    for (int i = 0; i < 3; ++i) most = std::max(most, std::abs(pointer[i] - desktop[i]));
    EXPECT_GT(most, 25) << "the pointer is not in the picture";
  }
  {
    SCOPED_TRACE("pointer not shown (the kept grant); a new look is still reported");
    auto rec = capture();
    rec->write(Json{{"command", "start"}, {"source", source}, {"video", hidden}, {"cursor", false}}
                   .dump() +
               "\n");
    EXPECT_EQ(next(*rec)["event"], "prepared");
    ASSERT_EQ(next(*rec)["event"], "started") << rec->stderrText();
    // The compositor tells a new stream about the pointer once it moves.
    input({"point:" + std::to_string(kPointerX) + "," + std::to_string(kPointerY)});
    EXPECT_EQ(nextOf(*rec, "cursor-shape")["image"], arrow["image"]);
    // A terminal over the whole screen, with its own pointer once the pointer moves over it.
    ChildProcess foot({run_, "foot", "--fullscreen", "--", "sh", "-c",
                       "printf 'Tavolu records Wayland\\n'; exec sleep 1000"});
    // The terminal may take a while to show on a busy machine, and the compositor tells of a
    // new look only when the pointer moves: move it between two places until it does.
    const int places[2][2] = {{kPointerX - 100, kPointerY - 100}, {kPointerX, kPointerY}};
    Json beam;
    for (auto until = std::chrono::steady_clock::now() + milliseconds(60000);
         beam.is_null() && std::chrono::steady_clock::now() < until;)
      for (const auto& place : places) {
        input({"point:" + std::to_string(place[0]) + "," + std::to_string(place[1])});
        Json shape = eventOf(*rec, "cursor-shape", milliseconds(1000));
        if (!shape.is_null() && shape["image"] != arrow["image"]) {
          beam = shape;
          break;
        }
      }
    ASSERT_FALSE(beam.is_null()) << "no new look over the terminal; " << rec->stderrText()
                                 << "\nterminal: " << foot.stderrText();
    // Reported where the pointer was placed when the look changed.
    EXPECT_TRUE(std::any_of(std::begin(places), std::end(places), [&](const int* place) {
      return std::fabs(beam.value("x", 0.0) * 1920 - place[0]) <= 1 &&
             std::fabs(beam.value("y", 0.0) * 1080 - place[1]) <= 1;
    })) << beam.dump();
    std::this_thread::sleep_for(milliseconds(1000));
    // What the compositor itself shows now, without the pointer.
    std::string shot = dir_.file("shot.png");
    ChildProcess shooter({run_, programPath("tavolu-wayland-shot"), shot});
    EXPECT_EQ(shooter.wait(milliseconds(20000)), 0) << shooter.stderrText();
    std::this_thread::sleep_for(milliseconds(500));
    rec->write("{\"command\":\"stop\"}\n");
    ASSERT_EQ(nextOf(*rec, "finished")["event"], "finished");
    rec->closeStdin();
    EXPECT_EQ(rec->wait(milliseconds(20000)), 0);
    // The recording shows what the screen showed, and no pointer where the pointer was.
    EXPECT_GT(psnrOfLastFrame(hidden, shot), 30);
    auto recorded = meanColour(hidden, -0.2, kPointerX - 8, kPointerY - 12, 16, 24);
    auto screen = meanColour(shot, 0, kPointerX - 8, kPointerY - 12, 16, 24);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(recorded[i], screen[i], 8) << "channel " << i;
  }
}

TEST_F(Wayland, PickerRecordsTheChosenWindowAtItsOwnSize) {
  // Two terminals of different sizes; the share dialog lists both.
  ChildProcess alpha({run_, "foot", "--title", "Alpha", "--window-size-pixels", "640x400", "--",
                      "sh", "-c", "echo alpha; exec sleep 1000"});
  ChildProcess beta({run_, "foot", "--title", "Beta", "--window-size-pixels", "800x500", "--", "sh",
                     "-c", "echo beta; exec sleep 1000"});
  std::this_thread::sleep_for(milliseconds(2000));
  // The dialog sits in the middle of the screen: its "Single Window" tab, the first window of
  // the list it then shows, and Share.
  auto typist =
      answerDialog({"click:888,428", "pause:1", "click:810,581", "pause:1", "click:1172,428"});
  auto rec = capture();
  std::string video = dir_.file("window.mp4");
  rec->write(Json{{"command", "start"}, {"source", "picker"}, {"video", video}}.dump() + "\n");
  Json prepared = next(*rec, milliseconds(60000));
  ASSERT_EQ(prepared["event"], "prepared") << prepared.dump() << rec->stderrText();
  // A window's own size, not the largest one its stream might reach.
  double width = prepared["bounds"].value("width", 0.0);
  double height = prepared["bounds"].value("height", 0.0);
  EXPECT_TRUE((width < 1000 && height < 700)) << prepared.dump();
  EXPECT_EQ(prepared["cursorTelemetry"], false);
  ASSERT_EQ(next(*rec)["event"], "started") << rec->stderrText();
  std::this_thread::sleep_for(milliseconds(1500));
  rec->write("{\"command\":\"stop\"}\n");
  Json finished = next(*rec);
  ASSERT_EQ(finished["event"], "finished") << finished.dump();
  Json p = probe(video);
  ASSERT_TRUE(p.is_object());
  EXPECT_EQ(p["streams"][0]["width"], int(width) / 2 * 2);
  EXPECT_EQ(p["streams"][0]["height"], int(height) / 2 * 2);
  // The terminal fills the picture: dark, not the blue desktop.
  auto c = meanColour(video, -0.2, 0, int(height) / 2, int(width) / 2 * 2, 8);
  EXPECT_LT(std::max({c[0], c[1], c[2]}), 60) << c[0] << " " << c[1] << " " << c[2];
  rec->closeStdin();
  EXPECT_EQ(rec->wait(milliseconds(20000)), 0);
  EXPECT_EQ(typist->wait(milliseconds(30000)), 0) << typist->stderrText();
}

// A Wayland session of the test's own, so that its compositor can be made to quit.
class OwnSession {
 public:
  // `monitors`: the virtual monitors' sizes, separated by commas.
  explicit OwnSession(const std::string& monitors = "1280x720")
      : shell_({"/bin/bash", "-c",
                "source '" TAVOLU_SOURCE_DIR "/scripts/lib/wayland.sh'; start_wayland " + monitors +
                    " || exit 1; echo \"$TAVOLU_WAYLAND_RUN\"; echo \"$TAVOLU_WAYLAND_KEYS\"; "
                    "echo \"$_tavolu_wayland_dir\"; read -r _; stop_wayland"}) {
    // A start that stalls is tried once more after 60 s.
    for (std::string* line : {&run, &keys, &dir})
      *line = shell_.readLine(milliseconds(150000)).value_or("");
  }
  // Ends the session (the shell stops it once its input closes).
  ~OwnSession() {
    shell_.closeStdin();
    shell_.wait(milliseconds(20000));
  }
  bool ready() const { return !dir.empty(); }
  std::string stderrText() const { return shell_.stderrText(); }
  std::string run, keys, dir;

 private:
  ChildProcess shell_;
};

TEST_F(Wayland, TwoMonitorsOfOneModelAreTwoDisplaysInTheirPlaces) {
  // Virtual monitors share their make and model; each has a connector name of its own.
  OwnSession session("1280x720,800x600");
  ASSERT_TRUE(session.ready()) << session.stderrText();
  run_ = session.run;
  auto list = capture({"--list"});
  Json sources = Json::parse(list->readLine(milliseconds(20000)).value_or("{}"), nullptr, false);
  ASSERT_EQ(sources["sources"].size(), 2u) << sources.dump();
  const Json& first = sources["sources"][0];
  const Json& second = sources["sources"][1];
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(first["bounds"], (Json{{"x", 0.0}, {"y", 0.0}, {"width", 1280.0}, {"height", 720.0}}));
  EXPECT_EQ(second["bounds"],
            (Json{{"x", 1280.0}, {"y", 0.0}, {"width", 800.0}, {"height", 600.0}}));
  EXPECT_EQ(list->wait(), 0);
}

TEST_F(Wayland, CompositorQuittingEndsTheRecordingWithOneError) {
  OwnSession session;
  ASSERT_TRUE(session.ready()) << session.stderrText();
  run_ = session.run;
  keys_ = session.keys;
  std::string source = firstDisplay();
  auto typist = answerDialog({"Down", "Down", "space", "Tab", "Tab", "Tab", "Return"});
  auto rec = capture();
  rec->write(Json{{"command", "start"}, {"source", source}, {"video", dir_.file("q.mp4")}}.dump() +
             "\n");
  EXPECT_EQ(next(*rec)["event"], "prepared");
  ASSERT_EQ(next(*rec)["event"], "started") << rec->stderrText();
  std::this_thread::sleep_for(milliseconds(1000));
  std::string pid = shellOutput("cat '" + session.dir + "/state/compositor.pid'");
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(std::system(("kill " + pid).c_str()), 0);
  Json error = next(*rec);
  EXPECT_EQ(error["event"], "error") << error.dump();
  EXPECT_EQ(rec->wait(milliseconds(20000)), 1);
  EXPECT_EQ(rec->readToEnd(milliseconds(1000)), "");  // one error, nothing after it
  typist->wait(milliseconds(20000));
}

}  // namespace
}  // namespace tavolu::test
