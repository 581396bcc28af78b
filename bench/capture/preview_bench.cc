// Cost and picture quality of camera previews (1920x1080 BGRA -> JPEG: Lanczos scaling, JPEG,
// base64) next to ffmpeg doing the same work on the same frames (scale=...:lanczos and the MJPEG
// encoder, one thread each), for both uses (the recording preview, 960x540 at quality 0.82, and
// the camera preview mode, 1280x720 at 0.8) on two kinds of picture (a noisy synthetic gradient
// and a photograph of a person). Quality is the PSNR of each JPEG's own samples against
// libswscale's accurate Lanczos of the frame at the preview size, without JPEG.
//
//   capture_preview_bench [--frames N] [--photo PNG]
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "capture/preview/camera_preview.h"
#include "capture/preview/jpeg_plane_coder.h"
#include "capture/preview/preview_frame_encoder.h"
#include "capture/preview/recording_preview.h"
#include "capture/preview/yuv420_image.h"

extern "C" {
#include <libswscale/swscale.h>
}

using namespace tavolu;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kDistinct = 4, kRounds = 3;

struct Content {
  std::string name;
  std::vector<std::shared_ptr<PixelBuffer>> frames;  // kDistinct of them
};

struct Use {
  std::string name;
  int cap;
  double quality;
};

// A noisy diagonal gradient with a moving block: detail that JPEG cannot flatten.
std::shared_ptr<PixelBuffer> makeGradient(int index) {
  auto frame = PixelBuffer::make(kWidth, kHeight);
  uint32_t seed = 12345u + static_cast<uint32_t>(index);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = frame->row(y);
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      int noise = static_cast<int>(seed >> 28) - 8;
      bool block = x >= 300 + index * 40 && x < 700 + index * 40 && y >= 300 && y < 700;
      row[x * 4 + 0] =
          static_cast<uint8_t>(std::clamp((x + index * 16) * 255 / kWidth + noise, 0, 255));
      row[x * 4 + 1] = static_cast<uint8_t>(std::clamp(y * 255 / kHeight + noise, 0, 255));
      row[x * 4 + 2] = static_cast<uint8_t>(
          block ? 230 : std::clamp((x + y) * 255 / (kWidth + kHeight) + noise, 0, 255));
      row[x * 4 + 3] = 255;
    }
  }
  return frame;
}

std::string readCommand(const std::string& command, bool* ok) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *ok = false;
    return text;
  }
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  *ok = pclose(pipe) == 0;
  return text;
}

// The photograph filling 1920x1080 frames (scaled to 1920 wide, Lanczos), a different crop in
// each: a camera picture panning over a person.
bool loadPhoto(const std::string& png, Content& content) {
  bool ok = false;
  std::string raw = readCommand(
      "ffmpeg -hide_banner -loglevel error -nostdin -loop 1 -i '" + png +
          "' -vf \"scale=1920:1920:flags=lanczos,crop=1920:1080:0:'120+160*n',format=bgra\" "
          "-frames:v " +
          std::to_string(kDistinct) + " -f rawvideo -",
      &ok);
  size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 4;
  if (!ok || raw.size() != frameBytes * kDistinct) return false;
  for (int i = 0; i < kDistinct; ++i) {
    auto frame = PixelBuffer::make(kWidth, kHeight);
    std::memcpy(frame->bytes.data(), raw.data() + frameBytes * i, frameBytes);
    content.frames.push_back(frame);
  }
  return true;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The JPEG's own Y, Cb and Cr samples (4:2:0), without colour conversion or upsampling.
bool decodePlanes(const std::vector<uint8_t>& jpeg, Yuv420Image& image) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  bool ok = handle &&
            tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                                &colourspace) == 0 &&
            subsampling == TJSAMP_420;
  if (ok) {
    image.resize(width, height);
    unsigned char* planes[3] = {image.plane(0), image.plane(1), image.plane(2)};
    int strides[3] = {image.stride(0), image.stride(1), image.stride(2)};
    ok = tjDecompressToYUVPlanes(handle, jpeg.data(), jpeg.size(), planes, width, strides, height,
                                 0) == 0;
  }
  if (handle) tjDestroy(handle);
  return ok;
}

// What a perfect preview would be: libswscale's Lanczos (three lobes, as ffmpeg's scale filter
// uses) of the BGRA frame straight to full-range BT.601 4:2:0 at the preview size, with its most
// accurate rounding and chroma from every pixel, and no JPEG.
Yuv420Image reference(const PixelBuffer& frame, int width, int height) {
  Yuv420Image image;
  image.resize(width, height);
  SwsContext* scaler = sws_getContext(
      frame.width, frame.height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
      SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(scaler, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
  const uint8_t* source[1] = {frame.bytes.data()};
  int stride[1] = {frame.stride};
  sws_scale(scaler, source, stride, 0, frame.height, image.planes(), image.strides());
  sws_freeContext(scaler);
  return image;
}

struct SquaredError {
  double luma = 0, all = 0;
  long lumaSamples = 0, allSamples = 0;
  void add(const Yuv420Image& want, const Yuv420Image& got) {
    for (int p = 0; p < 3; ++p) {
      int w = p ? want.chromaWidth() : want.width(), h = p ? want.chromaHeight() : want.height();
      double sum = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          double d =
              double(want.plane(p)[y * want.stride(p) + x]) - got.plane(p)[y * got.stride(p) + x];
          sum += d * d;
        }
      if (p == 0) luma += sum, lumaSamples += static_cast<long>(w) * h;
      all += sum;
      allSamples += static_cast<long>(w) * h;
    }
  }
  static double psnr(double sum, long n) { return 10 * std::log10(255.0 * 255.0 * n / sum); }
  double lumaPsnr() const { return psnr(luma, lumaSamples); }
  double allPsnr() const { return psnr(all, allSamples); }
};

struct Run {
  double seconds = 0, cpu = 0;
  long bytes = 0;  // of all frames
  bool ok = false;
  // Keeps the fastest of repeated runs: the one least disturbed by other work on the machine.
  void keepFaster(const Run& other) {
    if (!ok || (other.ok && other.cpu < cpu)) *this = other;
  }
};

Run runOurs(JpegPreviewRenderer& renderer, const Content& content, const Use& use, int frames) {
  Run run;
  size_t base64Chars = 0;
  double cpu = threadCpuSeconds();
  auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    auto jpeg = renderer.renderJpeg(*content.frames[i % kDistinct], use.cap, use.quality);
    base64Chars += base64Encode(jpeg).size();  // the event carries it as base64
    run.bytes += static_cast<long>(jpeg.size());
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpu = threadCpuSeconds() - cpu;
  run.ok = base64Chars > 0;
  return run;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// ffmpeg on the raw frames, `loops` passes over them, with `work` (filters, encoder and output);
// one thread for filtering and one for encoding (-threads after the input is the encoder's).
Run runFfmpeg(const std::string& raw, int loops, const std::string& work) {
  std::string command = "ffmpeg -hide_banner -nostdin -benchmark -filter_threads 1 -stream_loop " +
                        std::to_string(loops - 1) +
                        " -f rawvideo -pix_fmt bgra -s 1920x1080 -r 30 -i " + raw + " -threads 1 " +
                        work + " 2>&1";
  Run run;
  std::string text = readCommand(command, &run.ok);
  std::smatch m;
  if (std::regex_search(text, m,
                        std::regex("utime=([0-9.]+)s stime=([0-9.]+)s rtime=([0-9.]+)s"))) {
    run.cpu = std::stod(m[1]) + std::stod(m[2]);
    run.seconds = std::stod(m[3]);
  } else {
    run.ok = false;
  }
  if (!run.ok) std::fprintf(stderr, "ffmpeg failed:\n%s\n", text.c_str());
  return run;
}

std::string ffmpegScale(PreviewSize size) {
  return "-vf scale=" + std::to_string(size.width) + ":" + std::to_string(size.height) +
         ":flags=lanczos,format=yuvj420p";
}

std::string ffmpegMjpeg(int qscale) { return "-c:v mjpeg -qmin 1 -q:v " + std::to_string(qscale); }

struct Quality {
  double luma = 0, all = 0;
  bool ok = false;
};

Quality measure(const std::vector<std::vector<uint8_t>>& jpegs,
                const std::vector<Yuv420Image>& references) {
  SquaredError error;
  Yuv420Image decoded;
  for (size_t i = 0; i < references.size(); ++i) {
    if (i >= jpegs.size() || !decodePlanes(jpegs[i], decoded) ||
        decoded.width() != references[i].width() || decoded.height() != references[i].height())
      return {};
    error.add(references[i], decoded);
  }
  return {error.lumaPsnr(), error.allPsnr(), true};
}

// One MJPEG quantiser of ffmpeg: JPEG size and quality on the distinct frames.
struct Probe {
  int qscale = 0;
  double bytes = 0;  // per JPEG
  Quality quality;
};

// ffmpeg's picture (its libswscale scaling to full-range 4:2:0) compressed by our JPEG coder
// at our quality: the difference to ours is the picture path alone.
bool ffmpegPictureOurCoder(const std::string& raw, PreviewSize size, const Use& use,
                           const std::string& dir, const std::vector<Yuv420Image>& references,
                           Quality& quality, double& bytes) {
  std::string yuv = dir + "/scaled.yuv";
  if (!runFfmpeg(raw, 1, ffmpegScale(size) + " -f rawvideo -y " + yuv).ok) return false;
  std::vector<uint8_t> planes = readFile(yuv);
  Yuv420Image image;
  image.resize(size.width, size.height);
  size_t frameBytes = static_cast<size_t>(size.width) * size.height +
                      2 * static_cast<size_t>(image.chromaWidth()) * image.chromaHeight();
  if (planes.size() != frameBytes * kDistinct) return false;
  JpegPlaneCoder coder;
  std::vector<std::vector<uint8_t>> jpegs(kDistinct);
  const uint8_t* next = planes.data();
  bytes = 0;
  for (int i = 0; i < kDistinct; ++i) {
    for (int p = 0; p < 3; ++p) {
      int w = p ? image.chromaWidth() : size.width, h = p ? image.chromaHeight() : size.height;
      for (int y = 0; y < h; ++y, next += w)
        std::memcpy(image.plane(p) + y * image.stride(p), next, w);
    }
    coder.compress(image, static_cast<int>(std::lround(use.quality * 100)), jpegs[i]);
    bytes += static_cast<double>(jpegs[i].size()) / kDistinct;
  }
  quality = measure(jpegs, references);
  return quality.ok;
}

bool compare(const Content& content, const Use& use, int frames, const std::string& dir) {
  PreviewSize size = previewSize(kWidth, kHeight, use.cap);
  std::string raw = dir + "/frames.bgra";
  {
    std::ofstream file(raw, std::ios::binary);
    for (auto& f : content.frames)
      file.write(reinterpret_cast<const char*>(f->bytes.data()), f->bytes.size());
  }
  std::vector<Yuv420Image> references;
  for (auto& f : content.frames) references.push_back(reference(*f, size.width, size.height));

  JpegPreviewRenderer renderer;
  std::vector<std::vector<uint8_t>> ourJpegs;  // also the warm-up
  for (auto& frame : content.frames)
    ourJpegs.push_back(renderer.renderJpeg(*frame, use.cap, use.quality));
  Quality ourQuality = measure(ourJpegs, references);
  if (!ourQuality.ok) {
    std::fprintf(stderr, "our JPEGs could not be decoded for the quality figures\n");
    return false;
  }
  double ourBytes = 0;
  for (auto& jpeg : ourJpegs) ourBytes += static_cast<double>(jpeg.size()) / kDistinct;

  // Every MJPEG quantiser of interest, for size and quality; the one nearest ours in size is
  // timed on all frames.
  std::vector<Probe> probes;
  const Probe* nearest = nullptr;
  for (int q = 1; q <= 8; ++q) {
    std::string jpegDir = dir + "/q" + std::to_string(q);
    std::system(("mkdir -p " + jpegDir).c_str());
    if (!runFfmpeg(
             raw, 1,
             ffmpegScale(size) + " " + ffmpegMjpeg(q) + " -f image2 -y " + jpegDir + "/%d.jpg")
             .ok)
      return false;
    Probe probe;
    probe.qscale = q;
    std::vector<std::vector<uint8_t>> jpegs;
    for (int i = 1; i <= kDistinct; ++i) {
      jpegs.push_back(readFile(jpegDir + "/" + std::to_string(i) + ".jpg"));
      probe.bytes += static_cast<double>(jpegs.back().size()) / kDistinct;
    }
    probe.quality = measure(jpegs, references);
    if (!probe.quality.ok) return false;
    probes.push_back(probe);
  }
  for (const Probe& p : probes)
    if (!nearest || std::fabs(p.bytes - ourBytes) < std::fabs(nearest->bytes - ourBytes))
      nearest = &p;
  // ffmpeg's quality at exactly our JPEG size: between the two quantisers whose sizes enclose
  // ours, linear in the logarithm of the size (the nearest one's when none enclose it).
  Quality atOurSize = nearest->quality;
  int lowerQ = nearest->qscale, upperQ = nearest->qscale;
  for (size_t i = 0; i + 1 < probes.size(); ++i) {
    const Probe &larger = probes[i], &smaller = probes[i + 1];
    if (larger.bytes >= ourBytes && ourBytes >= smaller.bytes && larger.bytes > smaller.bytes) {
      double t = std::log(ourBytes / smaller.bytes) / std::log(larger.bytes / smaller.bytes);
      atOurSize.luma = smaller.quality.luma + t * (larger.quality.luma - smaller.quality.luma);
      atOurSize.all = smaller.quality.all + t * (larger.quality.all - smaller.quality.all);
      lowerQ = larger.qscale, upperQ = smaller.qscale;
      break;
    }
  }
  // Timed runs, taken in turns so that both see the same load; the fastest of each counts.
  Run ours, ffmpeg, reading;
  for (int round = 0; round < kRounds; ++round) {
    ours.keepFaster(runOurs(renderer, content, use, frames));
    ffmpeg.keepFaster(runFfmpeg(raw, frames / kDistinct,
                                ffmpegScale(size) + " " + ffmpegMjpeg(nearest->qscale) +
                                    " -f image2pipe -y " + dir + "/out.mjpeg"));
    // What ffmpeg spends on reading the raw frames alone, which ours does not do.
    reading.keepFaster(runFfmpeg(raw, frames / kDistinct, "-f null -"));
  }
  Quality pictureOnly;
  double pictureOnlyBytes = 0;
  if (!ours.ok || !ffmpeg.ok || !reading.ok ||
      !ffmpegPictureOurCoder(raw, size, use, dir, references, pictureOnly, pictureOnlyBytes))
    return false;

  auto ms = [frames](double seconds) { return seconds * 1000 / frames; };
  std::printf("%s (cap %d, quality %.2f), %s: %d frames 1920x1080 BGRA -> %dx%d JPEG\n",
              use.name.c_str(), use.cap, use.quality, content.name.c_str(), frames, size.width,
              size.height);
  std::printf(
      "  ours            %6.2f ms/frame, CPU %6.2f ms  %6.1f kB/JPEG  PSNR luma %5.2f dB, "
      "all planes %5.2f dB\n",
      ms(ours.seconds), ms(ours.cpu), ourBytes / 1024, ourQuality.luma, ourQuality.all);
  std::printf(
      "  ffmpeg -q:v %d   %6.2f ms/frame, CPU %6.2f ms  %6.1f kB/JPEG  PSNR luma %5.2f dB, "
      "all planes %5.2f dB\n",
      nearest->qscale, ms(ffmpeg.seconds), ms(ffmpeg.cpu), nearest->bytes / 1024,
      nearest->quality.luma, nearest->quality.all);
  std::printf("    of which reading the raw frames: CPU %.2f ms\n", ms(reading.cpu));
  std::printf(
      "  ffmpeg at our JPEG size (-q:v %d..%d)              PSNR luma %5.2f dB, all planes "
      "%5.2f dB\n",
      lowerQ, upperQ, atOurSize.luma, atOurSize.all);
  std::printf(
      "  ffmpeg's scaling, our JPEG coder       %6.1f kB/JPEG  PSNR luma %5.2f dB, all "
      "planes %5.2f dB\n",
      pictureOnlyBytes / 1024, pictureOnly.luma, pictureOnly.all);
  double ratio = ours.cpu / (ffmpeg.cpu - reading.cpu);
  std::printf(
      "  time ratio %.2f (ours / ffmpeg: CPU, ffmpeg's reading left out; wall %.2f, CPU "
      "%.2f)\n",
      ratio, ours.seconds / ffmpeg.seconds, ours.cpu / ffmpeg.cpu);
  double luma = ourQuality.luma - atOurSize.luma, all = ourQuality.all - atOurSize.all;
  double pictureLuma = ourQuality.luma - pictureOnly.luma,
         pictureAll = ourQuality.all - pictureOnly.all;
  bool timeMet = ratio <= 0.4, jpegMet = luma >= -0.5 && all >= -0.5,
       pictureMet = pictureLuma >= -0.5 && pictureAll >= -0.5;
  std::printf("  goal: time ratio <= 0.4: %.2f, %s\n", ratio, timeMet ? "met" : "NOT met");
  std::printf(
      "  goal: PSNR within 0.5 dB: of ffmpeg's JPEG at our size: luma %+.2f dB, all planes "
      "%+.2f dB, %s; of ffmpeg's scaling through our JPEG coder: luma %+.2f dB, all planes "
      "%+.2f dB, %s\n",
      luma, all, jpegMet ? "met" : "NOT met", pictureLuma, pictureAll,
      pictureMet ? "met" : "NOT met");
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 120;
  std::string photo = ".cache/segment-fixtures/astronaut.png";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(kDistinct, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--photo") == 0) photo = argv[i + 1];
  }
  frames = frames / kDistinct * kDistinct;

  std::vector<Content> contents(1);
  contents[0].name = "noisy gradient";
  for (int i = 0; i < kDistinct; ++i) contents[0].frames.push_back(makeGradient(i));
  Content person{"photograph of a person", {}};
  if (loadPhoto(photo, person))
    contents.push_back(std::move(person));
  else
    std::fprintf(stderr, "no photograph frames from %s (scripts/setup fetches it)\n",
                 photo.c_str());
  const Use uses[] = {
      {"recording preview", RecordingPreview::kCap, RecordingPreview::kQuality},
      {"camera preview mode", CameraPreview::kCap, CameraPreview::kQuality},
  };

  char dir[] = "/tmp/tavolu-preview-bench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::printf(
      "Camera previews, one thread each. Time per frame, wall and CPU, the fastest of %d runs "
      "taken in turns (ours: scaling,\nJPEG and base64 of frames in memory; ffmpeg: its "
      "-benchmark figures for the whole run). PSNR of each JPEG's samples\nagainst libswscale's "
      "accurate Lanczos of the frame at the preview size without JPEG: luma = the Y plane,\nall "
      "planes = Y, Cb and Cr (4:2:0).\n",
      kRounds);
  bool ok = true;
  for (const Use& use : uses)
    for (const Content& content : contents) ok = compare(content, use, frames, dir) && ok;
  std::system((std::string("rm -rf ") + dir).c_str());
  return ok ? 0 : 1;
}
