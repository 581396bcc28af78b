#include "capture/sinks/video_sink.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "capture/sinks/full_disk_child.h"
#include "capture/sinks/h264_encoder.h"
#include "capture/sinks/media_probe.h"
#include "platform/thread_name.h"
#include "tests/support/child_process.h"
#include "tests/support/thread_count.h"

namespace tavolu {
namespace {

using test::ffprobeDuration;
using test::probeFile;
using test::TempDir;
using test::threadsNamed;

const MediaTime kOrigin = MediaTime::fromNanos(100'000'000'000);

// The host-clock time `frames` frame intervals after the origin.
MediaTime at(double frames, int fps) {
  return kOrigin + MediaTime::fromNanos(std::llround(frames * 1e9 / fps));
}

// A picture whose content moves with `n`, so the encoder sees motion.
PixelBufferRef picture(int width, int height, int n) {
  auto p = PixelBuffer::make(width, height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = p->row(y);
    for (int x = 0; x < width; ++x) {
      row[4 * x + 0] = static_cast<uint8_t>(x + 3 * n);
      row[4 * x + 1] = static_cast<uint8_t>(y + n);
      row[4 * x + 2] = static_cast<uint8_t>((x ^ y) + 5 * n);
      row[4 * x + 3] = 255;
    }
  }
  return p;
}

TEST(VideoBitRate, ScalesWithPixelsPerSecondBetweenFloorAndCeiling) {
  struct Case {
    int width, height, fps;
    int64_t bitRate;
  } cases[] = {
      {1920, 1080, 30, 14'929'920},  {3840, 2160, 60, 119'439'360},
      {1280, 720, 30, 12'000'000},    // floor
      {5120, 2880, 60, 120'000'000},  // ceiling
      {2, 2, 1, 12'000'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(h264BitRate(c.width, c.height, c.fps), c.bitRate)
        << c.width << "x" << c.height << "@" << c.fps;
}

// The settings the file carries: codec, profile, size, bit rate, key-frame interval, no
// B-frames, one packet per accepted frame, a timeline from the origin to the end.
TEST(VideoSink, WritesHighProfileH264WithTheFixedSettings) {
  struct Case {
    int width, height, fps;
    int frames;
  } cases[] = {
      {320, 240, 30, 130},  // three key-frame intervals of 60
      {320, 180, 60, 130},  // two key-frame intervals of 120
      {1280, 720, 25, 10},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                 std::to_string(c.fps));
    TempDir caseDir;  // every file is new: the sink never writes over one
    std::string path = caseDir.file("settings.mp4");
    VideoSink sink(path, c.width, c.height, c.fps, kOrigin, c.frames);
    for (int n = 0; n < c.frames; ++n) sink.append(picture(c.width, c.height, n), at(n, c.fps));
    sink.finish(at(c.frames, c.fps), c.fps);
    EXPECT_EQ(sink.frames(), c.frames);
    EXPECT_EQ(sink.dropped(), 0);

    auto track = probeFile(path, true);
    EXPECT_EQ(track.codec, "h264");
    EXPECT_EQ(track.profile, 100);  // High
    EXPECT_EQ(track.width, c.width);
    EXPECT_EQ(track.height, c.height);
    EXPECT_EQ(track.videoDelay, 0);
    // Tagged as what the BGRA conversion produces (BT.601, limited range), so players do not
    // decode HD sizes with the BT.709 matrix they would otherwise assume.
    EXPECT_EQ(track.colorSpace, AVCOL_SPC_SMPTE170M);
    EXPECT_EQ(track.colorRange, AVCOL_RANGE_MPEG);
    int64_t kbps = h264BitRate(c.width, c.height, c.fps) / 1000;
    EXPECT_NE(track.encoderSettings.find(" bitrate=" + std::to_string(kbps) + " "),
              std::string::npos)
        << track.encoderSettings;
    EXPECT_NE(track.encoderSettings.find(" keyint=" + std::to_string(2 * c.fps) + " "),
              std::string::npos);
    EXPECT_NE(track.encoderSettings.find(" bframes=0 "), std::string::npos);

    ASSERT_EQ(track.packets.size(), static_cast<size_t>(c.frames));
    EXPECT_EQ(track.pictureTypes.size(), static_cast<size_t>(c.frames));
    for (char type : track.pictureTypes) EXPECT_NE(type, 'B');
    int sinceKey = 0;
    for (const auto& p : track.packets) {
      sinceKey = p.key ? 0 : sinceKey + 1;
      EXPECT_LT(sinceKey, 2 * c.fps);
    }
    EXPECT_TRUE(track.packets.front().key);
    EXPECT_EQ(track.startSeconds, 0.0);
    double frameTicks = 1.0 / c.fps / av_q2d(track.timeBase);
    EXPECT_EQ(track.packets.back().pts, std::llround((c.frames - 1) * frameTicks));
    EXPECT_NEAR(track.durationSeconds, static_cast<double>(c.frames) / c.fps, 1e-6);
    if (&c == &cases[0]) {
      EXPECT_NEAR(ffprobeDuration(path), 130.0 / 30, 1e-6);
    }
  }
}

// Presentation times: strictly increasing (others ignored, counted nowhere), and the last
// picture repeated one frame before the end when it is older.
TEST(VideoSink, KeepsTimesIncreasingAndEndsExactlyAtTheEnd) {
  struct Case {
    const char* name;
    std::vector<double> times;  // in frames after the origin
    double end;
    std::vector<double> written;  // presentation times in the file, in frames
  } cases[] = {
      {"duplicate time ignored", {0, 1, 1, 2}, 3, {0, 1, 2}},
      {"earlier time ignored", {0, 2, 1, 3}, 4, {0, 2, 3}},
      {"before the origin ignored", {-1, 0, 1}, 2, {0, 1}},
      {"still picture repeated before the end", {0, 1}, 10, {0, 1, 9}},
      {"end one frame after the last", {0, 1, 2}, 3, {0, 1, 2}},
      {"end less than a frame after the last", {0, 1, 2.5}, 3, {0, 1, 2.5}},
      {"stopped 0.95 s after the origin",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       29,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 28}},
  };
  const int fps = 30;
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir caseDir;  // every file is new: the sink never writes over one
    std::string path = caseDir.file("times.mp4");
    VideoSink sink(path, 64, 48, fps, kOrigin, 64);
    int n = 0;
    for (double t : c.times) sink.append(picture(64, 48, n++), at(t, fps));
    sink.finish(at(c.end, fps), fps);
    EXPECT_EQ(sink.frames(), static_cast<int64_t>(c.written.size()));
    EXPECT_EQ(sink.dropped(), 0);

    auto track = probeFile(path);
    ASSERT_EQ(track.packets.size(), c.written.size());
    double frameTicks = 1.0 / fps / av_q2d(track.timeBase);
    for (size_t i = 0; i < c.written.size(); ++i)
      EXPECT_EQ(track.packets[i].pts, std::llround(c.written[i] * frameTicks)) << i;
    EXPECT_NEAR(track.durationSeconds, c.end / fps, 1e-6);
  }
}

TEST(VideoSink, CountsDroppedFramesWhenTheEncoderQueueIsFull) {
  TempDir dir;
  std::string path = dir.file("busy.mp4");
  VideoSink sink(path, 64, 48, 30, kOrigin, 2);
  sink.holdEncoderForTesting();
  for (int n = 0; n < 5; ++n) sink.append(picture(64, 48, n), at(n, 30));
  EXPECT_EQ(sink.frames(), 2);
  EXPECT_EQ(sink.dropped(), 3);
  sink.releaseEncoderForTesting();
  sink.waitEncodedForTesting();
  // A dropped frame does not move the last accepted time: frame 2's time is still free.
  sink.append(picture(64, 48, 2), at(2, 30));
  sink.finish(at(3, 30), 30);
  EXPECT_EQ(sink.frames(), 3);
  EXPECT_EQ(sink.dropped(), 3);
  EXPECT_EQ(probeFile(path).packets.size(), 3u);
}

// In a profile the encoder's threads, x264's own among them, show the file they encode, and the
// thread that opened the sink keeps its own name.
TEST(VideoSink, ItsThreadsAreNamedAfterTheFile) {
  TempDir dir;
  std::thread([&] {
    nameThisThread("opener");
    {
      VideoSink sink(dir.file("clip.mp4"), 320, 240, 30, kOrigin);
      EXPECT_EQ(thisThreadName(), "opener");
      EXPECT_GE(threadsNamed("h264 clip.mp4"), h264SliceThreads() > 1 ? 2 : 1);
      // Sharing the cores with another encoder: one slice on two cores, no x264 thread.
      VideoSink shared(dir.file("half.mp4"), 320, 240, 30, kOrigin, VideoSink::kQueueCapacity, 2);
      if (h264SliceThreads(2) == 1)
        EXPECT_EQ(threadsNamed("h264 half.mp4"), 1);
      else
        EXPECT_GT(threadsNamed("h264 half.mp4"), 1);
      sink.append(picture(320, 240, 0), at(0, 30));
      sink.finish(at(1, 30), 30);
    }
    EXPECT_EQ(threadsNamed("h264 clip.mp4"), 0);
  }).join();
}

// Queued pictures are the encoder's own 4:2:0 copies: the frame handed in goes back to its
// producer at once, also while the encoder is busy, and the last one is still repeated at the
// end.
TEST(VideoSink, KeepsNoFrameItWasHanded) {
  TempDir dir;
  std::string path = dir.file("copies.mp4");
  VideoSink sink(path, 64, 48, 30, kOrigin, 4);
  sink.holdEncoderForTesting();
  for (int n = 0; n < 3; ++n) {
    PixelBufferRef frame = picture(64, 48, n);
    sink.append(frame, at(n, 30));
    EXPECT_EQ(frame.use_count(), 1) << "frame " << n;
  }
  sink.releaseEncoderForTesting();
  sink.finish(at(10, 30), 30);
  EXPECT_EQ(sink.frames(), 4);  // the last picture again, one frame before the end
  auto track = probeFile(path);
  ASSERT_EQ(track.packets.size(), 4u);
  EXPECT_NEAR(track.durationSeconds, 10.0 / 30, 1e-6);
}

TEST(VideoSink, ScalesPicturesOfAnotherSizeAndIgnoresMalformedOnes) {
  TempDir dir;
  std::string path = dir.file("sizes.mp4");
  VideoSink sink(path, 160, 90, 30, kOrigin);
  sink.append(picture(160, 90, 0), at(0, 30));
  sink.append(picture(320, 200, 1), at(1, 30));  // scaled to 160x90
  auto torn = std::make_shared<PixelBuffer>(*picture(160, 90, 2));
  torn->bytes.resize(100);  // fewer bytes than its size says
  sink.append(torn, at(2, 30));
  sink.append(nullptr, at(3, 30));
  sink.finish(at(2, 30), 30);
  EXPECT_EQ(sink.frames(), 2);
  auto track = probeFile(path);
  EXPECT_EQ(track.width, 160);
  EXPECT_EQ(track.height, 90);
  EXPECT_EQ(track.packets.size(), 2u);
}

// The mean luma of every picture of the file, decoded by ffmpeg.
// The file's pictures as ffmpeg decodes them, full-range luma only, one string per picture.
std::vector<std::string> lumaPictures(const std::string& path, int width, int height) {
  test::ChildProcess decoder({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-fps_mode",
                              "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  std::string bytes = decoder.readToEnd();
  EXPECT_EQ(decoder.wait(), 0) << decoder.stderrText();
  std::vector<std::string> pictures;
  const size_t size = size_t(width) * height;
  for (size_t at = 0; at + size <= bytes.size(); at += size)
    pictures.push_back(bytes.substr(at, size));
  return pictures;
}

std::vector<double> lumaMeans(const std::string& path, int width, int height) {
  std::vector<double> means;
  for (const std::string& p : lumaPictures(path, width, height)) {
    double sum = 0;
    for (char c : p) sum += static_cast<uint8_t>(c);
    means.push_back(sum / p.size());
  }
  return means;
}

PixelBufferRef grey(int width, int height, uint8_t level) {
  auto p = PixelBuffer::make(width, height);
  std::fill(p->bytes.begin(), p->bytes.end(), level);
  return p;
}

// Stated changes are taken only from the frame that follows the last picture taken: a frame
// the stream numbered in between, or one the sink itself dropped, makes the next one whole.
// Each frame below claims that nothing changed, so a picture taken as claimed keeps the last
// one's content.
TEST(VideoSink, TakesStatedChangesOnlyFromTheNextFrame) {
  TempDir dir;
  std::string path = dir.file("changes.mp4");
  VideoSink sink(path, 64, 48, 30, kOrigin, 1);
  int n = 0;
  // Appends a grey picture with its stated changes (none: unnumbered) and lets it be encoded.
  auto put = [&](uint8_t level, std::optional<FrameChanges> changes, bool wait = true) {
    sink.append(grey(64, 48, level), at(n++, 30), changes ? &*changes : nullptr);
    if (wait) sink.waitEncodedForTesting();
  };
  auto nothing = [](uint64_t number) { return FrameChanges{number, std::vector<PixelRect>{}}; };
  put(255, FrameChanges{1, std::nullopt});  // changes unknown: white
  put(0, nothing(2));                       // follows: still white
  put(0, nothing(4));                       // after a gap: black
  sink.holdEncoderForTesting();
  put(128, nothing(5), false);  // follows: still black
  put(255, nothing(6), false);  // no room: dropped
  sink.releaseEncoderForTesting();
  sink.waitEncodedForTesting();
  put(128, nothing(7));    // after the dropped one: grey
  put(255, std::nullopt);  // unnumbered: white
  sink.finish(at(n, 30), 30);
  EXPECT_EQ(sink.dropped(), 1);

  auto means = lumaMeans(path, 64, 48);
  ASSERT_EQ(means.size(), 6u);
  const double expected[] = {255, 255, 0, 0, 128, 255};  // as ffmpeg shows them, full range
  for (size_t i = 0; i < means.size(); ++i) EXPECT_NEAR(means[i], expected[i], 4) << "frame " << i;
}

// A still screen where each frame adds one small square and states just that square as
// changed: the encoder analyses only the macroblocks the squares touch, and every picture is
// recorded as it was, squares that straddle macroblock borders included. The last picture is
// updated in place once it is encoded, and copied first while the encoder still holds it.
TEST(VideoSink, PicturesWithStatedChangesAreRecordedAsTheyWere) {
  TempDir dir;
  std::string path = dir.file("stated.mp4");
  const int width = 96, height = 64;  // 6 x 4 macroblocks
  const PixelRect squares[] = {{14, 14, 4, 4}, {30, 46, 4, 4}, {62, 31, 3, 3}, {79, 0, 2, 5},
                               {0, 60, 4, 4},  {92, 60, 4, 4}, {47, 15, 2, 34}};
  VideoSink sink(path, width, height, 30, kOrigin, std::size(squares) + 1);
  auto screen = grey(width, height, 64);
  sink.append(screen, at(0, 30), nullptr);
  uint64_t number = 1;
  std::vector<std::string> expected{std::string(size_t(width) * height, char(64))};
  for (const PixelRect& square : squares) {
    const auto index = &square - squares;
    if (index == 3) sink.holdEncoderForTesting();  // squares 3 and 4 wait in the queue
    if (index == 5) sink.releaseEncoderForTesting();
    if (index < 3) sink.waitEncodedForTesting();
    auto next = PixelBuffer::make(width, height);
    next->bytes = screen->bytes;
    for (int y = square.y; y < square.bottom(); ++y)
      std::fill_n(next->row(y) + 4 * square.x, 4 * square.width, uint8_t{240});
    screen = next;
    FrameChanges changes{++number, std::vector<PixelRect>{square}};
    sink.append(screen, at(double(number - 1), 30), &changes);
    std::string luma = expected.back();
    for (int y = square.y; y < square.bottom(); ++y)
      std::fill_n(luma.begin() + y * width + square.x, square.width, char(240));
    expected.push_back(luma);
  }
  sink.finish(at(double(number), 30), 30);
  EXPECT_EQ(sink.dropped(), 0);

  auto pictures = lumaPictures(path, width, height);
  ASSERT_EQ(pictures.size(), expected.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    int worst = 0, worstAt = 0;
    for (int p = 0; p < width * height; ++p) {
      int off = std::abs(int(uint8_t(pictures[i][p])) - int(uint8_t(expected[i][p])));
      if (off > worst) worst = off, worstAt = p;
    }
    EXPECT_LE(worst, 12) << "picture " << i << " at (" << worstAt % width << ", " << worstAt / width
                         << ")";
  }
}

TEST(VideoSink, OddSizesAreEncodedRoundedDownToEven) {
  TempDir dir;
  std::string path = dir.file("odd.mp4");
  VideoSink sink(path, 161, 91, 30, kOrigin);
  sink.append(picture(161, 91, 0), at(0, 30));
  sink.finish(at(1, 30), 30);
  auto track = probeFile(path);
  EXPECT_EQ(track.width, 160);
  EXPECT_EQ(track.height, 90);
}

TEST(VideoSink, ReportsFilesThatCannotBeCreatedOrStarted) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    int width;
    std::string domain, message;
  } cases[] = {
      {"missing folder", dir.file("missing/rec.mp4"), 64, "NSPOSIXErrorDomain",
       "Could not create " + dir.file("missing/rec.mp4") + ": No such file or directory"},
      {"no size", dir.file("empty.mp4"), 0, "FFmpeg",
       "Invalid video size 0x48 at 30 fps for " + dir.file("empty.mp4") + ": Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      VideoSink sink(c.path, c.width, 48, 30, kOrigin);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.domain(), c.domain);
      EXPECT_EQ(e.localizedDescription(), c.message);
    }
  }
  EXPECT_NE(access(dir.file("empty.mp4").c_str(), F_OK), 0) << "a failed start leaves no file";
}

// A disk that fills up during the recording: finish reports the write error.
TEST(VideoSink, FinishReportsAFileThatCouldNotBeWritten) {
  TempDir dir;
  std::string path = dir.file("full.mp4");
  std::string outcome = test::runWithFileSizeLimit(8000, [&]() -> std::string {
    try {
      VideoSink sink(path, 160, 120, 30, kOrigin, 200);
      for (int n = 0; n < 150; ++n) sink.append(picture(160, 120, n), at(n, 30));
      sink.finish(at(150, 30), 30);
      return "no error";
    } catch (const Error& e) {
      return e.domain() + " " + e.localizedDescription();
    }
  });
  EXPECT_EQ(outcome.rfind("NSPOSIXErrorDomain Could not write to " + path + ": File too large", 0),
            0u)
      << outcome;
}

// A write that fails is reported at once, not at finish, and the file is cut back to its last
// whole fragment: everything in it decodes and its length is what it holds.
TEST(VideoSink, AFailedWriteIsReportedAtOnceAndTheFileKeepsWholeFragments) {
  TempDir dir;
  const int frames = 300;  // five fragments of 60 frames
  auto record = [&](const std::string& path) {
    VideoSink sink(path, 160, 120, 30, kOrigin, frames);
    std::string failure = "none";
    std::mutex m;
    sink.onFailure([&](const Error& e) {
      std::lock_guard lock(m);
      failure = e.localizedDescription();
    });
    for (int n = 0; n < frames; ++n) sink.append(picture(160, 120, n), at(n, 30));
    sink.waitEncodedForTesting();
    std::lock_guard lock(m);
    return failure;
  };
  std::string whole = dir.file("whole.mp4");
  ASSERT_EQ(record(whole), "none");
  struct stat st {};
  ASSERT_EQ(stat(whole.c_str(), &st), 0);

  std::string path = dir.file("full.mp4");
  std::string outcome =
      test::runWithFileSizeLimit(st.st_size * 6 / 10, [&] { return record(path); });
  EXPECT_EQ(outcome, "Could not write to " + path + ": File too large");
  auto track = probeFile(path, true);
  ASSERT_FALSE(track.packets.empty());
  EXPECT_EQ(track.packets.size() % 60, 0u) << "only whole fragments";
  EXPECT_LT(track.packets.size(), size_t(frames));
  EXPECT_EQ(track.pictureTypes.size(), track.packets.size()) << "every picture decodes";
  EXPECT_NEAR(ffprobeDuration(path), track.packets.size() / 30.0, 0.04);
}

TEST(VideoSink, FinishWithoutFramesReportsTheWriterDidNotFinish) {
  TempDir dir;
  VideoSink sink(dir.file("none.mp4"), 64, 48, 30, kOrigin);
  try {
    sink.finish(at(30, 30), 30);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.domain(), "Capture");
    EXPECT_EQ(e.code(), 12);
    EXPECT_EQ(e.localizedDescription(), "Video writer did not finish.");
  }
}

// A recording killed mid-way leaves a file that opens, holding every finished fragment.
TEST(VideoSink, FileOfAKilledRecordingStillOpens) {
  TempDir dir;
  std::string path = dir.file("killed.mp4");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    VideoSink sink(path, 160, 120, 30, kOrigin, 300);
    for (int n = 0; n < 150; ++n) sink.append(picture(160, 120, n), at(n, 30));
    sink.waitEncodedForTesting();
    (void)!write(ready[1], "k", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto track = probeFile(path, true);
  EXPECT_EQ(track.codec, "h264");
  // Fragments start at the key frames 0 and 60 (and 120 once its successor arrived).
  EXPECT_GE(track.packets.size(), 60u);
  EXPECT_LE(track.packets.size(), 150u);
  EXPECT_EQ(track.pictureTypes.size(), track.packets.size());
  EXPECT_EQ(track.packets.front().pts, 0);
  EXPECT_GT(ffprobeDuration(path), 1.9);
}

}  // namespace
}  // namespace tavolu
