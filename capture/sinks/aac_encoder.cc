/*
 * Encodes timed float audio to AAC with libavcodec's native encoder and hands each packet to the
 * fragmented MP4 writer. push() lets the AudioTimeline convert and place samples into a planar
 * float FIFO, then encodes whole encoder frames while holding back a quarter second. finish()
 * flushes the timeline, then pads with silence or stops short so that exactly totalFrames are
 * encoded. It then sends end of stream and drains the remaining packets. Timestamps count
 * encoder-rate samples, matching the 1/rate time base.
 */
#include "capture/sinks/aac_encoder.h"

#include <algorithm>
#include <cmath>

#include "capture/sinks/libav_error.h"

namespace tavolu {
namespace {

int checkedChannels(int channels, double sourceRate, double encodeRate) {
  // The !(x >= 1) form also rejects NaN rates. The INT32_MAX bound matters because the encode rate
  // is later cast to int.
  if (channels < 1 || channels > 2 || !(sourceRate >= 1) || !(encodeRate >= 1) ||
      sourceRate > INT32_MAX || encodeRate > INT32_MAX)
    throw av::error("The AAC encoder takes one or two channels at a positive rate",
                    AVERROR(EINVAL));
  return channels;
}

}  // namespace

AacEncoder::AacEncoder(int channels, double sourceRate, double encodeRate, int64_t bitRate,
                       FragmentedMp4Writer& writer)
    : writer_(writer),
      channels_(channels),
      timeline_(checkedChannels(channels, sourceRate, encodeRate), sourceRate,
                static_cast<int>(encodeRate)) {
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) throw av::error("The AAC encoder is not available", AVERROR_ENCODER_NOT_FOUND);
  context_.reset(avcodec_alloc_context3(codec));
  if (!context_) throw av::error("Could not set up the AAC encoder", AVERROR(ENOMEM));
  AVCodecContext* c = context_.get();
  int rate = static_cast<int>(encodeRate);
  c->sample_rate = rate;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->bit_rate = bitRate;
  c->time_base = AVRational{1, rate};
  if (channels == 1)
    c->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  else
    c->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
  // Puts the codec configuration in the context's extradata, which the MP4 track header takes from
  // the context.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av::check(avcodec_open2(c, codec, nullptr), "Could not open the AAC encoder");

  // The FIFO starts with room for four encoder frames; av_audio_fifo_write enlarges it as needed.
  fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, c->frame_size * 4));
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!fifo_ || !frame_ || !packet_)
    throw av::error("Could not set up the AAC encoder", AVERROR(ENOMEM));
  // At 48000 Hz this keeps 12000 frames back, so finish() can still cut a tail up to that long.
  holdBack_ = rate / 4;
}

AudioTimeline::Placement AacEncoder::push(const float* interleaved, int64_t frames, int64_t startNs,
                                          int64_t limitNs) {
  AudioTimeline::Placement p = timeline_.add(interleaved, frames, startNs, fifo_.get(), limitNs);
  encodeReady(holdBack_);
  return p;
}

void AacEncoder::finish(int64_t totalFrames) {
  timeline_.flush(fifo_.get());  // what the converter still holds
  int64_t have = encoded_ + av_audio_fifo_size(fifo_.get());
  // The gap is filled with zero samples, queued in chunks of at most 4096 frames.
  if (have < totalFrames) {
    int64_t missing = totalFrames - have;
    std::vector<std::vector<float>> zeros(channels_, std::vector<float>(4096, 0.0f));
    std::vector<void*> planes(channels_);
    for (int i = 0; i < channels_; ++i) planes[i] = zeros[i].data();
    while (missing > 0) {
      int n = static_cast<int>(std::min<int64_t>(missing, 4096));
      av::check(av_audio_fifo_write(fifo_.get(), planes.data(), n),
                "Could not queue audio for the encoder");
      missing -= n;
    }
  }
  // The last frame may be shorter than frame_size. Anything queued beyond totalFrames stays
  // unread, which is how the tail is cut.
  while (encoded_ < totalFrames && av_audio_fifo_size(fifo_.get()) > 0)
    encodeFrame(static_cast<int>(
        std::min<int64_t>({static_cast<int64_t>(context_->frame_size), totalFrames - encoded_,
                           static_cast<int64_t>(av_audio_fifo_size(fifo_.get()))})));
  // A null frame starts the flush; EOF means the encoder was already flushed.
  int rc = avcodec_send_frame(context_.get(), nullptr);
  if (rc != AVERROR_EOF) av::check(rc, "Could not drain the AAC encoder");
  drainPackets();
}

void AacEncoder::encodeReady(int64_t keep) {
  // With frame_size 1024 and keep 12000, a frame is encoded only while at least 13024 frames are
  // queued.
  while (av_audio_fifo_size(fifo_.get()) >= context_->frame_size + keep)
    encodeFrame(context_->frame_size);
}

void AacEncoder::encodeFrame(int frames) {
  av_frame_unref(frame_.get());
  frame_->nb_samples = frames;
  frame_->format = context_->sample_fmt;
  frame_->sample_rate = context_->sample_rate;
  av::check(av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout),
            "Could not describe an audio frame");
  av::check(av_frame_get_buffer(frame_.get(), 0), "Could not allocate an audio frame");
  // Reads straight into the frame's per-channel planes; a short read means the FIFO size was
  // misjudged.
  if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->extended_data), frames) !=
      frames)
    throw av::error("Could not take audio for the encoder", AVERROR_BUG);
  // The pts is the count of samples already encoded, in the 1/rate time base.
  frame_->pts = encoded_;
  encoded_ += frames;
  av::check(avcodec_send_frame(context_.get(), frame_.get()), "The AAC encoder refused audio");
  drainPackets();
}

void AacEncoder::drainPackets() {
  for (;;) {
    int rc = avcodec_receive_packet(context_.get(), packet_.get());
    // EAGAIN means the encoder needs more input; EOF follows the flush in finish().
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
    av::check(rc, "The AAC encoder failed");
    writer_.write(packet_.get(), context_->time_base);
    // Frees the packet's data so the same packet can receive the next one.
    av_packet_unref(packet_.get());
  }
}

}  // namespace tavolu
