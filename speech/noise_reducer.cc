#include "speech/noise_reducer.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "capture/sinks/libav_ptr.h"
#include "platform/error.h"
#include "speech/audio_decoder.h"

namespace tavolu::speech {
namespace {

// Reduction in dB. On read speech under white noise 20 dB below it (two noise draws, 142 words),
// 8 to 21 dB all cut the word errors, 15 and 18 the most (61 -> 49); more takes words away.
constexpr int kReductionDb = 15;
// The energy of a full-scale frame in the segmenter's scale (dB over one LSB squared).
const double kFullScaleDb = 20 * std::log10(32768.0);

struct GraphFreer {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};

[[noreturn]] void fail(const std::string& step, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  throw Error("Speech", 3, "Noise reduction failed while " + step + ": " + text + ".",
              {{"AVError", text}});
}

void check(int rc, const std::string& step) {
  if (rc < 0) fail(step, rc);
}

AVFilterContext* addFilter(AVFilterGraph* graph, const char* filter, const char* name,
                           const std::string& args) {
  const AVFilter* f = avfilter_get_by_name(filter);
  if (!f) fail(std::string("looking for FFmpeg's ") + filter + " filter", AVERROR_FILTER_NOT_FOUND);
  AVFilterContext* context = nullptr;
  check(avfilter_graph_create_filter(&context, f, name, args.empty() ? nullptr : args.c_str(),
                                     nullptr, graph),
        std::string("setting up the ") + filter + " filter");
  return context;
}

// What the denoiser makes of `samples` (not empty), placed by the filtered frames' time stamps.
std::vector<int16_t> filtered(std::span<const int16_t> samples, double floorDbfs) {
  std::vector<int16_t> out(samples.size(), 0);
  const int rate = AudioDecoder::kSampleRate;
  std::unique_ptr<AVFilterGraph, GraphFreer> graph(avfilter_graph_alloc());
  if (!graph) fail("allocating the filter graph", AVERROR(ENOMEM));
  graph->nb_threads = 1;

  AVFilterContext* source =
      addFilter(graph.get(), "abuffer", "in",
                "sample_rate=" + std::to_string(rate) +
                    ":sample_fmt=s16:channel_layout=mono:time_base=1/" + std::to_string(rate));
  AVFilterContext* denoiser = addFilter(
      graph.get(), "afftdn", "denoise",
      "nr=" + std::to_string(kReductionDb) + ":nf=" + std::to_string(floorDbfs) + ":nt=w");
  AVFilterContext* format =
      addFilter(graph.get(), "aformat", "format",
                "sample_fmts=s16:sample_rates=" + std::to_string(rate) + ":channel_layouts=mono");
  AVFilterContext* sink = addFilter(graph.get(), "abuffersink", "out", "");
  check(avfilter_link(source, 0, denoiser, 0), "linking the filters");
  check(avfilter_link(denoiser, 0, format, 0), "linking the filters");
  check(avfilter_link(format, 0, sink, 0), "linking the filters");
  check(avfilter_graph_config(graph.get(), nullptr), "configuring the filters");

  av::FramePtr frame(av_frame_alloc());
  if (!frame) fail("allocating a frame", AVERROR(ENOMEM));
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = rate;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  check(av_channel_layout_copy(&frame->ch_layout, &mono), "describing the samples");
  frame->nb_samples = static_cast<int>(samples.size());
  frame->pts = 0;
  check(av_frame_get_buffer(frame.get(), 0), "allocating a frame");
  std::memcpy(frame->data[0], samples.data(), samples.size() * sizeof(int16_t));
  check(av_buffersrc_add_frame(source, frame.get()), "filtering");
  check(av_buffersrc_add_frame(source, nullptr), "filtering");

  const AVRational timeBase = av_buffersink_get_time_base(sink);
  for (;;) {
    av_frame_unref(frame.get());
    int rc = av_buffersink_get_frame(sink, frame.get());
    if (rc == AVERROR_EOF) break;
    check(rc, "filtering");
    const int64_t at = av_rescale_q(frame->pts, timeBase, AVRational{1, rate});
    const auto* data = reinterpret_cast<const int16_t*>(frame->data[0]);
    for (int i = 0; i < frame->nb_samples; ++i) {
      const int64_t j = at + i;
      if (j >= 0 && j < static_cast<int64_t>(out.size())) out[static_cast<size_t>(j)] = data[i];
    }
  }
  return out;
}

// The denoiser hands out each sample a fixed time after it took it in (a window of its FFT;
// 400 samples at 16 kHz with FFmpeg 5.1), while the time stamps say no such thing. Measured once
// on a burst of noise, so word times stay right whatever window a version of FFmpeg uses.
int denoiserDelay() {
  static const int delay = [] {
    constexpr int kLead = 1000, kBurst = 4000, kLongest = 4096;
    std::vector<int16_t> burst(kLead + kBurst + kLongest, 0);
    uint32_t state = 1;
    for (int i = kLead; i < kLead + kBurst; ++i) {
      state = state * 1664525u + 1013904223u;  // a fixed pseudo-random sequence
      burst[static_cast<size_t>(i)] =
          static_cast<int16_t>(static_cast<int>(state >> 20) - 2048) * 4;
    }
    const std::vector<int16_t> out = filtered(burst, -50);
    int best = 0;
    double bestSum = 0;
    for (int lag = 0; lag < kLongest; ++lag) {
      double sum = 0;
      for (int i = kLead; i < kLead + kBurst; ++i)
        sum +=
            static_cast<double>(burst[static_cast<size_t>(i)]) * out[static_cast<size_t>(i + lag)];
      if (sum > bestSum) bestSum = sum, best = lag;
    }
    return best;
  }();
  return delay;
}

}  // namespace

bool worthReducingNoise(const Utterance& u) { return u.loudDb - u.noiseFloorDb < kNoisyBelowDb; }

std::vector<int16_t> reduceNoise(std::span<const int16_t> samples, double noiseFloorDb) {
  if (samples.empty()) return {};
  // The denoiser is told the measured floor (in dB of full scale, within its range) and takes
  // the noise as white; left to track the floor itself, it lowered the noise far less. The
  // input is lengthened by the filter's delay, so the last samples come out too, and the output
  // is taken from there.
  const double floorDbfs = std::clamp(noiseFloorDb - kFullScaleDb, -80.0, -20.0);
  const size_t delay = static_cast<size_t>(denoiserDelay());
  std::vector<int16_t> padded(samples.begin(), samples.end());
  padded.resize(samples.size() + delay, 0);
  std::vector<int16_t> out = filtered(padded, floorDbfs);
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(delay));
  return out;
}

}  // namespace tavolu::speech
