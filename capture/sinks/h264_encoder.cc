/*
 * Turns I420 pictures into H.264 packets through x264 and describes the resulting track for a
 * libav muxer. The constructor configures and opens x264 and fills the codec parameters from the
 * settings x264 accepted. It then splits x264's stream headers into the track's extradata and a
 * settings SEI kept in sei_. encode() points x264 at the picture's planes, can attach
 * per-macroblock hints from unchangedMacroblocks(), and passes any finished output to deliver().
 * deliver() puts the pending SEI in front once and hands a reused packet to the sink; flush()
 * drains delayed pictures the same way.
 */
#include "capture/sinks/h264_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "capture/sinks/libav_error.h"

extern "C" {
#include <x264.h>
}

namespace tavolu {

int64_t h264BitRate(int width, int height, int fps) {
  int64_t pixelsPerSecond = static_cast<int64_t>(width) * height * fps;
  // The product is computed in 64 bits so large sizes cannot overflow. Example: 1920x1080 at 30
  // fps is 62,208,000 pixels per second, or 14,929,920 bit/s, inside the clamp. 1280x720 at 30 fps
  // gives 6,635,520, which is raised to the 12,000,000 floor.
  auto rate = static_cast<int64_t>(static_cast<double>(pixelsPerSecond) * 0.24);
  return std::clamp<int64_t>(rate, 12'000'000, 120'000'000);
}

// Integer division of the cores by the encoders, with fewer than 1 encoder counted as 1. Example:
// 2 encoders on 8 cores give 4, and 2 on 3 cores give 1; 0 cores (unknown) still give 1.
int h264SliceThreads(int encoders, unsigned cores) {
  // More slices than 4 cost compression for little speed at the sizes recorded.
  return static_cast<int>(std::clamp(cores / static_cast<unsigned>(std::max(1, encoders)), 1u, 4u));
}

std::vector<uint8_t> unchangedMacroblocks(int width, int height,
                                          const std::vector<PixelRect>& changed) {
  // Macroblock counts round up, so a partial last row or column still gets a flag: 40x20 gives 3
  // columns and 2 rows.
  const int columns = (width + 15) / 16, rows = (height + 15) / 16;
  std::vector<uint8_t> flags(size_t(std::max(0, columns)) * std::max(0, rows),
                             X264_MBINFO_CONSTANT);
  for (const PixelRect& r : changed) {
    // Each rectangle is clipped to the picture first. One lying wholly outside it leaves x1 <= x0
    // or y1 <= y0 and is skipped.
    int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    int x1 = std::min(width, r.right()), y1 = std::min(height, r.bottom());
    if (r.empty() || x1 <= x0 || y1 <= y0) continue;
    // The -1 keeps an edge that sits exactly on a boundary from marking the next block. Example:
    // x0=15, x1=17 marks columns 0 and 1, while x0=16, x1=32 marks column 1 only.
    for (int my = y0 / 16; my <= (y1 - 1) / 16; ++my)
      std::fill_n(flags.begin() + size_t(my) * columns + x0 / 16, (x1 - 1) / 16 - x0 / 16 + 1,
                  uint8_t{0});
  }
  return flags;
}

void H264Encoder::Closer::operator()(x264_t* encoder) const { x264_encoder_close(encoder); }

H264Encoder::H264Encoder(int width, int height, int fps, AVRational timeBase,
                         const std::string& name, int threads)
    : name_(name), timeBase_(timeBase) {
  if (width <= 0 || height <= 0 || fps <= 0 || timeBase.num <= 0 || timeBase.den <= 0)
    throw av::error("Invalid video size " + std::to_string(width) + "x" + std::to_string(height) +
                        " at " + std::to_string(fps) + " fps for " + name,
                    AVERROR(EINVAL));
  const int64_t bitRate = h264BitRate(width, height, fps);
  x264_param_t p;
  // The preset is applied first, so every assignment below overrides it.
  if (x264_param_default_preset(&p, kH264Preset, nullptr) < 0)
    throw av::error("The H.264 encoder (x264) does not know the preset " +
                        std::string(kH264Preset) + " for " + name,
                    AVERROR(EINVAL));
  p.i_log_level = X264_LOG_ERROR;
  p.i_csp = X264_CSP_I420;
  p.rc.i_rc_method = X264_RC_ABR;
  // x264 takes kbit/s, so the rate is truncated to whole kbit: 14,929,920 bit/s becomes 14929, and
  // par->bit_rate then reports 14,929,000.
  p.rc.i_bitrate = static_cast<int>(bitRate / 1000);  // kbit/s
  // A key frame at least every two seconds: every 60 pictures at 30 fps.
  p.i_keyint_max = 2 * fps;
  p.i_bframe = 0;
  // 4:2:0 needs even sizes.
  p.i_width = std::max(2, width / 2 * 2);
  // Example: 1921x1081 becomes 1920x1080, and a width of 1 becomes 2. width() and height() report
  // these sizes, and encode() requires them of every picture.
  p.i_height = std::max(2, height / 2 * 2);
  p.i_fps_num = static_cast<uint32_t>(fps);
  p.i_fps_den = 1;
  p.i_timebase_num = static_cast<uint32_t>(timeBase.num);
  p.i_timebase_den = static_cast<uint32_t>(timeBase.den);
  p.i_threads = std::max(1, threads);
  p.b_sliced_threads = 1;
  // libyuv's conversion produces BT.601 limited-range YUV.
  p.vui.i_colmatrix = AVCOL_SPC_SMPTE170M;  // the same numbers as H.264's VUI
  p.vui.b_fullrange = 0;
  p.b_repeat_headers = 0;  // MPEG-4 keeps SPS/PPS in the track header
  // Lets x264 read the prop.mb_info hints that encode() attaches.
  p.analyse.b_mb_info = 1;
  // The profile is applied after the settings, so it checks them as they are finally set.
  if (x264_param_apply_profile(&p, "high") < 0)
    throw av::error("The H.264 encoder (x264) cannot encode High profile for " + name,
                    AVERROR(EINVAL));
  encoder_.reset(x264_encoder_open(&p));
  if (!encoder_) throw av::error("Could not start the H.264 encoder for " + name, AVERROR_EXTERNAL);

  parameters_.reset(avcodec_parameters_alloc());
  packet_.reset(av_packet_alloc());
  if (!parameters_ || !packet_)
    throw av::error("Could not set up the H.264 encoder", AVERROR(ENOMEM));
  AVCodecParameters* par = parameters_.get();
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_H264;
  par->format = AV_PIX_FMT_YUV420P;
  par->width = p.i_width;
  par->height = p.i_height;
  par->bit_rate = int64_t{p.rc.i_bitrate} * 1000;
  par->sample_aspect_ratio = AVRational{0, 1};
  par->color_space = AVCOL_SPC_SMPTE170M;
  par->color_range = AVCOL_RANGE_MPEG;

  // SPS and PPS go to the track header; the SEI with x264's settings ahead of the first picture.
  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(encoder_.get(), &nals, &count) < 0)
    throw av::error("The H.264 encoder gave no stream headers for " + name, AVERROR_EXTERNAL);
  std::vector<uint8_t> headers;
  for (int i = 0; i < count; ++i) {
    const uint8_t* begin = nals[i].p_payload;
    // SEI units are kept for the first packet; the rest (SPS and PPS) become the extradata.
    auto& to = nals[i].i_type == NAL_SEI ? sei_ : headers;
    to.insert(to.end(), begin, begin + nals[i].i_payload);
  }
  // The padding is zeroed, because libav readers may read past extradata_size.
  par->extradata = static_cast<uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) throw av::error("Could not set up the H.264 encoder", AVERROR(ENOMEM));
  std::memcpy(par->extradata, headers.data(), headers.size());
  par->extradata_size = static_cast<int>(headers.size());
}

H264Encoder::~H264Encoder() = default;

void H264Encoder::encode(const YuvPicture& picture, int64_t pts, const PacketSink& sink,
                         const std::vector<PixelRect>* changed) {
  if (picture.width() != width() || picture.height() != height())
    throw av::error("A " + std::to_string(picture.width()) + "x" +
                        std::to_string(picture.height()) + " picture cannot be encoded into " +
                        name_ + " (" + std::to_string(width()) + "x" + std::to_string(height()) +
                        ")",
                    AVERROR(EINVAL));
  x264_picture_t in, out;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  for (int i = 0; i < 3; ++i) {
    in.img.plane[i] = picture.frame->data[i];
    in.img.i_stride[i] = picture.frame->linesize[i];
  }
  in.i_pts = pts;
  if (changed) {
    // x264 copies the picture at once but reads the hints until the picture is encoded, and
    // frees them with the callback.
    std::vector<uint8_t> flags = unchangedMacroblocks(width(), height(), *changed);
    in.prop.mb_info = static_cast<uint8_t*>(std::malloc(flags.size()));
    // If the allocation fails, the picture is still encoded, just without hints.
    if (in.prop.mb_info) {
      std::memcpy(in.prop.mb_info, flags.data(), flags.size());
      in.prop.mb_info_free = std::free;
    }
  }
  x264_nal_t* nals = nullptr;
  int count = 0;
  int size = x264_encoder_encode(encoder_.get(), &nals, &count, &in, &out);
  if (size < 0)
    throw av::error("The H.264 encoder failed on a picture for " + name_, AVERROR_EXTERNAL);
  // A size of 0 means x264 produced nothing for this picture.
  if (size > 0) deliver(nals, count, size, out, sink);
}

void H264Encoder::flush(const PacketSink& sink) {
  while (x264_encoder_delayed_frames(encoder_.get()) > 0) {
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int size = x264_encoder_encode(encoder_.get(), &nals, &count, nullptr, &out);
    if (size < 0)
      throw av::error("Could not drain the H.264 encoder for " + name_, AVERROR_EXTERNAL);
    if (size > 0) deliver(nals, count, size, out, sink);
  }
}

void H264Encoder::deliver(const x264_nal_t* nals, int count, int size, const x264_picture_t& out,
                          const PacketSink& sink) {
  // With no NAL units, no packet is made at all.
  if (count <= 0) return;
  AVPacket* packet = packet_.get();
  av::check(av_new_packet(packet, static_cast<int>(sei_.size()) + size),
            "Could not keep an encoded frame of " + name_);
  // x264 lays the NAL units of one picture out one after the other.
  std::memcpy(packet->data, sei_.data(), sei_.size());
  std::memcpy(packet->data + sei_.size(), nals[0].p_payload, size_t(size));
  // Cleared after the first packet, so the SEI precedes only the first picture.
  sei_.clear();
  packet->pts = out.i_pts;
  packet->dts = out.i_dts;
  if (out.b_keyframe) packet->flags |= AV_PKT_FLAG_KEY;
  sink(packet);
  // The same packet is reused for every picture. A sink that keeps it past its return must take
  // its own reference, because the data is released here.
  av_packet_unref(packet);
}

}  // namespace tavolu
