#include "capture/sinks/audio_sink.h"

#include <algorithm>
#include <cmath>

#include "capture/sinks/aac_settings.h"
#include "capture/sinks/libav_error.h"
#include "platform/thread_name.h"

namespace tavolu {
namespace {

std::string lastComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a sound file holds, for its encoder thread's name: "system" for rec.mp4.system.m4a,
// "microphone" for rec.mp4.microphone.m4a (the 15 bytes a name keeps would show "rec.mp4.").
std::string contentsOf(const std::string& fileName) {
  std::string stem = fileName.substr(0, fileName.find_last_of('.'));
  return stem.substr(stem.find_last_of('.') + 1);
}

bool sameFormat(const AudioFormat& a, const AudioFormat& b) {
  return a.sampleRate == b.sampleRate && a.formatId == b.formatId &&
         a.formatFlags == b.formatFlags && a.channelsPerFrame == b.channelsPerFrame &&
         a.bitsPerChannel == b.bitsPerChannel;
}

// Nanoseconds from the origin to `t`.
int64_t nanosSince(MediaTime origin, MediaTime t) {
  MediaTime d = t - origin;
  return static_cast<int64_t>(static_cast<__int128>(d.value) * 1'000'000'000 / d.timescale);
}

// Frames from the origin to `t` at `rate`.
int64_t framesSince(MediaTime origin, MediaTime t, double rate) {
  MediaTime d = t - origin;
  return std::llround(static_cast<double>(d.value) / d.timescale * rate);
}

}  // namespace

double AudioSink::encodeRate(double sourceRate, int) {
  return chooseSampleRate(sourceRate, aacEncoderSampleRates());
}

AudioSink::AudioSink(const std::string& path, MediaTime origin, const AudioSampleBuffer& first,
                     size_t queueCapacity)
    : AudioSink(OutputFile::create(path), origin, first, queueCapacity) {}

AudioSink::AudioSink(std::unique_ptr<OutputFile> file, MediaTime origin,
                     const AudioSampleBuffer& first, size_t queueCapacity)
    : path_(file->path()), name_(lastComponent(path_)), origin_(origin), queue_(queueCapacity) {
  av::quietLibavLogs();
  if (!first.format) {
    file->remove();
    throw Error(
        "Capture.Audio", 13,
        "Audio encoder could not start for " + name_ + " (the first buffer has no format).");
  }
  source_ = *first.format;
  const uint32_t channels = source_.channelsPerFrame;

  FragmentedMp4Writer::Options options;
  options.format = "ipod";  // M4A
  options.headerWithFirstFragment = true;
  options.maxFragmentMicros = 2'000'000;
  // The AAC rate is at most 192,000 bit/s.
  file->setFreeSpaceMargin(192'000 / 8 * kFreeSpaceMarginSeconds);
  writer_ = std::make_unique<FragmentedMp4Writer>(std::move(file), options);
  try {
    if (channels >= 3) {
      auto unsupported = [&](const std::string& reason) {
        return Error("Capture.Audio", 14,
                     "Unsupported " + std::to_string(channels) + "-channel audio format for " +
                         name_ + " (" + std::to_string(source_.bitsPerChannel) + "-bit, flags " +
                         std::to_string(source_.formatFlags) + ").",
                     {{"reason", reason}});
      };
      // The capture delivers interleaved 32-bit float; nothing else can be mixed down.
      if (!source_.isInterleavedFloat() || !(source_.sampleRate >= 1))
        throw unsupported("only interleaved 32-bit float linear PCM is mixed down");
      try {
        mixer_ = std::make_unique<DownMixer>(static_cast<int>(channels), source_.sampleRate);
      } catch (const Error& e) {
        throw unsupported(e.localizedDescription());
      }
    }
    outputChannels_ = mixer_ ? 1 : static_cast<int>(channels);
    encodeRate_ = encodeRate(source_.sampleRate, outputChannels_);
    bitRate_ = aacBitRate(encodeRate_, outputChannels_);
    try {
      if (!mixer_ && !source_.isInterleavedFloat())
        throw av::error("The source is not interleaved 32-bit float linear PCM", AVERROR(EINVAL));
      encoder_ = std::make_unique<AacEncoder>(outputChannels_, source_.sampleRate, encodeRate_,
                                              bitRate_, *writer_);
      writer_->addTrack(encoder_->context());
      writer_->start();
    } catch (const Error& e) {
      throw Error("Capture.Audio", 13,
                  "Audio encoder could not start for " + name_ + " (" +
                      std::to_string(static_cast<int64_t>(source_.sampleRate)) + " Hz, " +
                      std::to_string(channels) + " channels).",
                  {{"NSUnderlyingError", e.description()}});
    }
  } catch (...) {
    encoder_.reset();
    writer_->discard();
    throw;
  }
  ScopedThreadName naming("aac " + contentsOf(name_));  // inherited by the encoder thread
  thread_ = std::thread([this] { encodeLoop(); });
}

AudioSink::~AudioSink() {
  if (thread_.joinable()) {
    queue_.clear();
    queue_.close();
    thread_.join();
  }
}

void AudioSink::append(const AudioSampleBuffer& buffer) {
  if (finished_) return;
  const AudioFormat& format = buffer.format ? *buffer.format : source_;
  bool usable =
      sameFormat(format, source_) && buffer.pts.valid() && buffer.frames >= 0 &&
      buffer.samples.size() >= static_cast<size_t>(buffer.frames) * format.channelsPerFrame;
  // A buffer that cannot be placed or read is lost like one that fails to mix down.
  if (!usable || (mixer_ && buffer.frames < 1)) {
    ++dropped_;
    return;
  }
  if (failed_) return;  // the writer failed; finish() reports it
  if (!queue_.tryPush(buffer)) {
    ++dropped_;
    return;
  }
  ++samples_;
}

void AudioSink::finish(MediaTime end) {
  if (finished_) return;
  queue_.release();  // a held encoder thread must drain before the end
  finished_ = true;
  endNs_ = end.valid() ? std::max<int64_t>(0, nanosSince(origin_, end)) : 0;
  queue_.close();
  thread_.join();
  if (!failed_) {
    try {
      int64_t total =
          end.valid() ? std::max<int64_t>(0, framesSince(origin_, end, encodeRate_)) : 0;
      encoder_->finish(total);
      writer_->finish();
    } catch (const Error& e) {
      fail(e);
    }
  }
  if (failure_) throw *failure_;
}

void AudioSink::encodeLoop() {
  while (auto buffer = queue_.pop()) {
    if (!failed_) {
      try {
        encodeBuffer(*buffer);
      } catch (const Error& e) {
        fail(e);
      } catch (const std::exception& e) {
        fail(Error("Capture", 13, {}, {{"reason", e.what()}}));
      }
    }
    buffer.reset();
    queue_.done();
  }
}

void AudioSink::encodeBuffer(const AudioSampleBuffer& buffer) {
  const float* data = buffer.samples.data();
  std::optional<std::vector<float>> mono;
  if (mixer_) {
    mono = mixer_->mix(data, buffer.frames);
    if (!mono) {
      ++dropped_;
      return;
    }
    data = mono->data();
  }
  // Silence is never made past the end once finish() has named it: a buffer stamped far in
  // the future cannot keep the encoder busy.
  encoder_->push(data, buffer.frames, nanosSince(origin_, buffer.pts), endNs_.load());
}

void AudioSink::onFailure(std::function<void(const Error&)> handler) {
  std::lock_guard lock(failureMutex_);
  failureHandler_ = std::move(handler);
}

void AudioSink::fail(const Error& error) {
  std::function<void(const Error&)> handler;
  {
    std::lock_guard lock(failureMutex_);
    if (failure_) return;
    failure_ = error;
    failed_ = true;
    handler = failureHandler_;
  }
  // Nothing more reaches the file: it keeps its complete fragments only.
  writer_->file().seal();
  if (handler) handler(error);
}

}  // namespace tavolu
