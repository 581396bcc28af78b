#include "platform/linux/virtual_camera.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace tavolu {
namespace {

// Collects delivered frames; the callbacks run on the producer's thread (post runs at once).
struct Collector {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<PixelBufferRef, MediaTime>> frames;
  std::vector<std::string> errors;

  CameraDelegate delegate() {
    CameraDelegate d;
    d.post = [](std::function<void()> fn) { fn(); };
    d.onFrame = [this](PixelBufferRef f, MediaTime t) {
      std::lock_guard lock(mutex);
      frames.emplace_back(std::move(f), t);
      changed.notify_all();
    };
    d.onRuntimeError = [this](const Error& e) {
      std::lock_guard lock(mutex);
      errors.push_back(e.description());
      changed.notify_all();
    };
    return d;
  }
  bool waitForFrames(size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] {
      return frames.size() >= n || !errors.empty();
    }) && frames.size() >= n;
  }
};

TEST(VirtualCamera, DeviceFromTheVariable) {
  EXPECT_FALSE(virtualCameraDevice(nullptr));
  EXPECT_FALSE(virtualCameraDevice(""));
  auto pattern = virtualCameraDevice("virtual:pattern");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->uniqueId, "virtual:pattern");
  EXPECT_EQ(pattern->name, "Tavolu Virtual Camera");
  auto file = virtualCameraDevice("/videos/clip.mp4");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->uniqueId, "virtual:file");
  EXPECT_EQ(file->name, "Tavolu Virtual Camera (clip.mp4)");
}

TEST(VirtualCamera, PatternDeliversMovingFullHdFramesOnTheHostClock) {
  Collector collector;
  MediaTime before = hostTimeNow();
  auto session = openVirtualCamera("virtual:pattern", collector.delegate());
  EXPECT_FALSE(session->isRunning());
  session->startRunning();
  EXPECT_TRUE(session->isRunning());
  ASSERT_TRUE(collector.waitForFrames(3));
  session->stopRunning();
  EXPECT_FALSE(session->isRunning());
  MediaTime after = hostTimeNow();

  std::lock_guard lock(collector.mutex);
  size_t delivered = collector.frames.size();
  auto& [first, t0] = collector.frames[0];
  auto& [second, t1] = collector.frames[1];
  EXPECT_EQ(first->width, 1920);
  EXPECT_EQ(first->height, 1080);
  EXPECT_TRUE(before <= t0 && t0 < t1 && t1 <= after);
  EXPECT_NE(first->bytes, second->bytes);         // the picture moves
  EXPECT_EQ(collector.frames.size(), delivered);  // nothing after stopRunning
}

TEST(VirtualCamera, PatternFramesDiffer) {
  auto a = PixelBuffer::make(320, 180), b = PixelBuffer::make(320, 180);
  drawTestPattern(*a, 0);
  drawTestPattern(*b, 5);
  EXPECT_NE(a->bytes, b->bytes);
  EXPECT_EQ(a->row(0)[3], 255);
}

class VirtualFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(std::filesystem::temp_directory_path() /
                           ("tavolu-virtual-" + std::to_string(getpid())));
    std::filesystem::create_directories(*dir_);
    // A third of a second at 30 fps, 160x120: H.264, and motion JPEG as USB cameras send.
    std::string source = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=30 -t 0.334 ";
    ready_ =
        std::system((source + "-pix_fmt yuv420p " + *dir_ + "/clip.mp4").c_str()) == 0 &&
        std::system((source + "-c:v mjpeg -pix_fmt yuvj422p " + *dir_ + "/clip.mkv").c_str()) == 0;
  }
  static std::vector<std::string> clips() { return {*dir_ + "/clip.mp4", *dir_ + "/clip.mkv"}; }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  static std::string* dir_;
  static bool ready_;
};
std::string* VirtualFile::dir_ = nullptr;
bool VirtualFile::ready_ = false;

TEST_F(VirtualFile, PlaysInRealTimeAndLoops) {
  ASSERT_TRUE(ready_) << "ffmpeg could not make the test clips";
  for (const std::string& clip : clips()) {
    SCOPED_TRACE(clip);
    Collector collector;
    auto session = openVirtualCamera(clip, collector.delegate());
    session->startRunning();
    // 10 frames per pass: 25 frames means the clip looped at least twice.
    ASSERT_TRUE(collector.waitForFrames(25));
    session->stopRunning();
    std::lock_guard lock(collector.mutex);
    EXPECT_TRUE(collector.errors.empty());
    EXPECT_EQ(collector.frames[0].first->width, 160);
    EXPECT_EQ(collector.frames[0].first->height, 120);
    double span = (collector.frames[24].second - collector.frames[0].second).seconds();
    EXPECT_GT(span, 0.7);  // played at its own pace, not as fast as it decodes
    for (size_t i = 1; i < collector.frames.size(); ++i)
      EXPECT_LT(collector.frames[i - 1].second, collector.frames[i].second);
  }
}

TEST_F(VirtualFile, MotionJpegGivesTheSamePictureAsH264) {
  ASSERT_TRUE(ready_) << "ffmpeg could not make the test clips";
  std::vector<PixelBufferRef> firsts;
  for (const std::string& clip : clips()) {
    Collector collector;
    auto session = openVirtualCamera(clip, collector.delegate());
    session->startRunning();
    ASSERT_TRUE(collector.waitForFrames(1)) << clip;
    session->stopRunning();
    std::lock_guard lock(collector.mutex);
    firsts.push_back(collector.frames[0].first);
  }
  // Both are the same test picture, apart from each codec's loss (a mean difference of 3 to 7
  // on this small, detailed picture): blue, green and red in that order, and opaque. With red
  // and blue swapped the difference would be 126.
  const PixelBuffer &h264 = *firsts[0], &jpeg = *firsts[1];
  ASSERT_EQ(h264.width, jpeg.width);
  ASSERT_EQ(h264.height, jpeg.height);
  double difference[4] = {};
  for (int y = 0; y < h264.height; ++y)
    for (int x = 0; x < h264.width * 4; ++x)
      difference[x % 4] += std::abs(h264.row(y)[x] - jpeg.row(y)[x]);
  for (int c = 0; c < 4; ++c)
    EXPECT_LT(difference[c] / (h264.width * h264.height), 10.0) << "channel " << c;
  EXPECT_EQ(jpeg.row(0)[3], 255);
}

TEST_F(VirtualFile, AFrameHandedOverLateKeepsItsOwnMoment) {
  ASSERT_TRUE(ready_) << "ffmpeg could not make the test clips";
  for (const std::string& clip : clips()) {
    SCOPED_TRACE(clip);
    Collector collector;
    CameraDelegate delegate = collector.delegate();
    // A busy consumer holds the camera's thread for 80 ms at the third frame (post runs at
    // once), so the frames after it are handed over late.
    int seen = 0;
    delegate.onFrame = [inner = delegate.onFrame, &seen](PixelBufferRef f, MediaTime t) {
      if (++seen == 3) std::this_thread::sleep_for(std::chrono::milliseconds(80));
      inner(std::move(f), t);
    };
    auto session = openVirtualCamera(clip, std::move(delegate));
    session->startRunning();
    ASSERT_TRUE(collector.waitForFrames(12));
    session->stopRunning();
    std::lock_guard lock(collector.mutex);
    ASSERT_TRUE(collector.errors.empty());
    // Each time is the frame's place in the clip's 30 fps play, across the loop as well.
    for (size_t i = 1; i < collector.frames.size(); ++i) {
      double since = (collector.frames[i].second - collector.frames[0].second).seconds();
      double frames = since * 30;
      EXPECT_NEAR(frames, std::round(frames), 0.03) << "frame " << i << " at " << since << " s";
      EXPECT_LT(collector.frames[i - 1].second, collector.frames[i].second);
    }
  }
}

TEST_F(VirtualFile, UnplayableFilesAreCameraErrorsWithTheReason) {
  std::string notVideo = *dir_ + "/notes.txt";
  FILE* f = std::fopen(notVideo.c_str(), "w");
  std::fputs("not a video", f);
  std::fclose(f);
  for (const std::string& path : {*dir_ + "/missing.mp4", notVideo}) {
    try {
      openVirtualCamera(path, CameraDelegate{});
      ADD_FAILURE() << path;
    } catch (const Error& error) {
      EXPECT_EQ(cameraErrorCode(error), CameraErrorCode::failed);
      EXPECT_NE(error.localizedDescription().find(path), std::string::npos)
          << error.localizedDescription();
    }
  }
}

}  // namespace
}  // namespace tavolu
