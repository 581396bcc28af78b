// Sound in step with the picture, tried with real sound: clicks and beeps played into the test
// run's null sink (and, through a remapped monitor, its "microphone"), a screen flash at the
// instant a beep is heard, and the recorded files read back with ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/support/child_process.h"

namespace tavolu::test {
namespace {

using Json = nlohmann::json;
constexpr int kRate = 48000;

std::string run(const std::string& command) { return commandOutput(command); }

std::vector<float> floats(const std::string& bytes) {
  std::vector<float> s(bytes.size() / sizeof(float));
  std::memcpy(s.data(), bytes.data(), s.size() * sizeof(float));
  return s;
}

// Times (s) where the sound first rises above `level`, at least `gap` seconds apart.
std::vector<double> onsets(const std::vector<float>& s, double start, double level = 0.3,
                           double gap = 0.06) {
  std::vector<double> t;
  for (size_t i = 0; i < s.size(); ++i)
    if (std::fabs(s[i]) > level) {
      t.push_back(start + double(i) / kRate);
      i += size_t(gap * kRate);
    }
  return t;
}

// The decoded sound of a file, mono at 48 kHz, placed by the file's own start time (the AAC
// priming sits before 0).
std::vector<double> fileOnsets(const std::string& path) {
  std::string start =
      run("ffprobe -v error -select_streams a:0 -show_entries stream=start_time "
          "-of csv=p=0 '" +
          path + "'");
  auto samples = floats(run("ffmpeg -v error -i '" + path + "' -ac 1 -ar 48000 -f f32le -"));
  return onsets(samples, std::atof(start.c_str()));
}

// Each frame's presentation time (s) and whether its mean brightness is above half way, read
// in one pass so that every time belongs to its own picture.
struct Shown {
  double time;
  bool bright;
};
std::vector<Shown> brightness(const std::string& path) {
  std::istringstream lines(
      run("ffprobe -v error -f lavfi -i \"movie='" + path +
          "',signalstats\" -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG "
          "-of csv=p=0"));
  std::vector<Shown> frames;
  for (std::string line; std::getline(lines, line);) {
    double time, luma;
    if (std::sscanf(line.c_str(), "%lf,%lf", &time, &luma) == 2)
      frames.push_back({time, luma > 128});
  }
  return frames;
}

class SoundSync : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER"))
      GTEST_SKIP() << "needs the test run's X server and sound server (scripts/test)";
    // A microphone that hears what the null sink plays.
    module_ =
        run("pactl load-module module-remap-source source_name=tavolu_sync_mic "
            "master=$(pactl get-default-sink).monitor");
    ASSERT_FALSE(module_.empty());
  }
  void TearDown() override {
    if (!module_.empty()) run("pactl unload-module " + module_);
  }
  std::string firstDisplay() {
    ChildProcess list({programPath("tavolu-capture"), "--list"});
    auto line = list.readLine(milliseconds(20000));
    return Json::parse(line.value_or("{}"))["sources"][0]["id"];
  }
  // Records with `options` while `during` runs; returns "finished".
  Json record(Json options, const std::function<void()>& during) {
    ChildProcess capture({programPath("tavolu-capture")});
    Json start = {{"command", "start"}, {"source", firstDisplay()}};
    start.update(options);
    capture.write(start.dump() + "\n");
    Json last;
    auto until = [&](const std::string& name) {
      for (;;) {
        auto line = capture.readLine(milliseconds(30000));
        if (!line) return false;
        last = Json::parse(*line);
        if (last["event"] == name || last["event"] == "error") return last["event"] == name;
      }
    };
    EXPECT_TRUE(until("started")) << last.dump() << capture.stderrText();
    during();
    capture.write("{\"command\":\"stop\"}\n");
    EXPECT_TRUE(until("finished")) << last.dump() << capture.stderrText();
    return last;
  }

  std::string module_;
  TempDir dir_;
};

// Clicks at irregular, known places, already sounding when the recording starts: in both
// files every click after the first 100 ms is there, where an independent parec of the same
// sound puts it (to within 2 ms, after one common offset), and the two files agree.
TEST_F(SoundSync, ClicksLandWhereTheyWerePlayedFromTheFirstTenthOfASecond) {
  std::vector<int64_t> clicks;
  uint32_t seed = 7;
  for (int64_t f = kRate / 10; f < 5 * kRate;) {
    clicks.push_back(f);
    seed = seed * 1664525 + 1013904223;
    f += kRate / 10 + (seed >> 8) % (kRate / 7);
  }
  std::string list = dir_.file("clicks.txt");
  {
    std::ofstream out(list);
    for (int64_t f : clicks) out << f << "\n";
  }
  std::string reference = dir_.file("reference.raw");
  ChildProcess parec({"/bin/sh", "-c",
                      "exec parec -d \"$(pactl get-default-sink).monitor\" --format=float32le "
                      "--rate=48000 --channels=1 --latency-msec=10 > '" +
                          reference + "'"});
  // The reference records before the first click is played.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    if (std::filesystem::file_size(reference, ec) >= kRate * sizeof(float) / 20 && !ec) break;
    usleep(10000);
  }
  ChildProcess player({programPath("tavolu-flash-beep"), "--clicks", list});
  usleep(400000);  // the clicks are sounding before the recording starts
  std::string video = dir_.file("clicks.mp4");
  Json finished =
      record({{"video", video}, {"systemAudio", true}, {"microphone", "tavolu_sync_mic"}},
             [&] { EXPECT_TRUE(player.wait(milliseconds(20000))); });
  parec.signal(SIGTERM);
  parec.wait();
  ASSERT_EQ(finished["event"], "finished");
  double duration = finished["duration"];

  std::ifstream in(reference, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> heard = onsets(floats(bytes), 0);
  ASSERT_GE(heard.size(), clicks.size()) << "parec heard too few clicks";

  std::vector<double> offsets;
  for (const std::string& path : {video + ".system.m4a", video + ".microphone.m4a"}) {
    SCOPED_TRACE(path);
    std::vector<double> got = fileOnsets(path);
    ASSERT_FALSE(got.empty());
    // The offset between the reference and the file that lines up the most clicks.
    double best = 0;
    size_t bestCount = 0;
    for (double h : heard)
      for (double g : got) {
        size_t n = 0;
        for (double x : heard)
          for (double y : got) n += std::fabs(x + g - h - y) < 0.002;
        if (n > bestCount) bestCount = n, best = g - h;
      }
    // That pair may lie anywhere within the 2 ms the clicks were matched by: the file's offset,
    // to compare the files by, is the median of all the matched pairs.
    std::vector<double> matched;
    for (double h : heard)
      for (double g : got)
        if (std::fabs(g - h - best) < 0.002) matched.push_back(g - h);
    std::nth_element(matched.begin(), matched.begin() + matched.size() / 2, matched.end());
    offsets.push_back(matched[matched.size() / 2]);
    size_t expected = 0;
    for (double h : heard) {
      double at = h + best;
      if (at < 0.1 || at > duration - 0.05) continue;
      ++expected;
      double nearest = 1e9;
      for (double g : got) nearest = std::min(nearest, std::fabs(g - at));
      EXPECT_LT(nearest, 0.002) << "click at " << at << " s";
    }
    size_t inFile = std::count_if(got.begin(), got.end(), [&](double g) {
      return g >= 0.1 + 0.002 && g <= duration - 0.05 - 0.002;
    });
    EXPECT_GE(expected, 15u);
    EXPECT_LE(inFile, expected) << "clicks that were never played";
  }
  std::printf("the files are %.1f ms apart\n", (offsets[0] - offsets[1]) * 1000);
  // Each file is anchored on its own stream's latency reports, which a busy machine delays
  // a little differently (up to 8 ms apart was seen with five busy loops beside the suite): in
  // step means the two sounds are within one frame at the highest frame rate, 60 fps.
  EXPECT_NEAR(offsets[0], offsets[1], 1.0 / 60) << "the two files are out of step";
}

// A beep and a flash at the same instant land within one frame (at 30 fps) of each other,
// in five recordings in a row: the first frame that shows the flash is stamped no earlier than
// the flash, and the frame before it, still dark, no later. On a machine too busy to grab 60
// frames a second the two frames lie further apart, each still stamped when it was grabbed.
TEST_F(SoundSync, AFlashAndItsBeepLandWithinOneFrame) {
  int disturbed = 0;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // A recording never overwrites a file: each attempt, retries too, gets a name of its own.
    std::string video = dir_.file("flash" + std::to_string(i + disturbed) + ".mp4");
    std::string out;
    Json finished = record({{"video", video}, {"systemAudio", true}, {"fps", 60}}, [&] {
      ChildProcess stimulus({programPath("tavolu-flash-beep"), "--beep-at", "0.5"});
      out = stimulus.readToEnd(milliseconds(20000));
    });
    ASSERT_EQ(finished["event"], "finished");
    Json stimulus = Json::parse(out, nullptr, false);
    ASSERT_TRUE(stimulus.is_object()) << out;
    // A stimulus whose own sound or paint was held up on a loaded machine proves little: again.
    if (!stimulus["steady"].get<bool>() && ++disturbed <= 3) {
      --i;
      continue;
    }
    double truth =
        (stimulus["beeps"][0].get<double>() - stimulus["flashes"][0].get<double>()) / 1e9;
    // The server painted somewhere within the span the stimulus states, timed at its middle.
    double paintDoubt = stimulus["flashSpans"][0].get<double>() / 2e9;
    auto frames = brightness(video);
    auto beeps = fileOnsets(video + ".system.m4a");
    auto lit = std::find_if(frames.begin(), frames.end(), [](const Shown& f) { return f.bright; });
    ASSERT_NE(lit, frames.end()) << "no frame shows the flash";
    ASSERT_NE(lit, frames.begin()) << "the recording starts with the flash";
    ASSERT_EQ(beeps.size(), 1u);
    // Where the flash belongs on the file's timeline, going by its beep.
    double expected = beeps[0] - truth, slack = 1.0 / 30 + paintDoubt;
    double dark = std::prev(lit)->time;
    std::string where = "beep at " + std::to_string(beeps[0]) + " s, so the flash at " +
                        std::to_string(expected) + " s (within " + std::to_string(paintDoubt) +
                        " s); last dark frame at " + std::to_string(dark) +
                        " s, first lit frame at " + std::to_string(lit->time) + " s";
    EXPECT_GE(lit->time, expected - slack) << where;
    EXPECT_LE(dark, expected + slack) << where;
  }
}

}  // namespace
}  // namespace tavolu::test
