/*
 * Drives libavformat's MPEG-4 muxer over the byte sink of an OutputFile. The calls run in order:
 * the constructor, one addTrack, start() for the header with fragment flags, write() for each
 * packet, then finish() for the trailer. Each step flushes the byte sink and marks the file
 * complete once it succeeds. A failing step throws, preferring the file's own recorded write
 * failure to libav's code. discard() detaches the muxer and deletes the file.
 */
#include "capture/sinks/fragmented_mp4_writer.h"

#include "capture/sinks/libav_error.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace tavolu {

FragmentedMp4Writer::FragmentedMp4Writer(std::unique_ptr<OutputFile> file, const Options& options)
    : path_(file->path()), file_(std::move(file)), options_(options) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_alloc_output_context2(&raw, nullptr, options.format, path_.c_str());
  if (rc < 0) {
    // Removing the file here means a writer that cannot be set up leaves nothing on disk.
    file_->remove();
    throw av::error("Could not set up an MPEG-4 writer for " + path_, rc);
  }
  context_.reset(raw);
  context_->pb = file_->io();
  // Custom IO tells libavformat the byte sink is the caller's, so libavformat does not open or
  // close it itself.
  context_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Every completed fragment goes to the file at once instead of waiting in a buffer.
  context_->flush_packets = 1;
}

FragmentedMp4Writer::~FragmentedMp4Writer() {
  // The byte sink belongs to the file, not to the muxer.
  if (context_) context_->pb = nullptr;
}

void FragmentedMp4Writer::throwWriteError(const std::string& what, int rc) {
  if (auto failure = file_->writeFailure()) throw *failure;
  throw av::error(what, rc);
}

void FragmentedMp4Writer::addTrack(const AVCodecContext* encoder) {
  av::CodecParametersPtr parameters(avcodec_parameters_alloc());
  if (!parameters) throw av::error("Could not add a track to " + path_, AVERROR(ENOMEM));
  av::check(avcodec_parameters_from_context(parameters.get(), encoder),
            "Could not describe the track of " + path_);
  addTrack(parameters.get(), encoder->time_base);
}

void FragmentedMp4Writer::addTrack(const AVCodecParameters* parameters, AVRational timeBase) {
  stream_ = avformat_new_stream(context_.get(), nullptr);
  if (!stream_) throw av::error("Could not add a track to " + path_, AVERROR(ENOMEM));
  av::check(avcodec_parameters_copy(stream_->codecpar, parameters),
            "Could not describe the track of " + path_);
  // write() rescales packets into stream_->time_base. It reads the value at write time because
  // libavformat may change it while writing the header.
  stream_->time_base = timeBase;
}

void FragmentedMp4Writer::start() {
  // delay_moov holds the header back until the first fragment, while empty_moov writes a
  // sample-free header at once. frag_duration caps each fragment, for example at 2 s.
  std::string flags = "+default_base_moof";
  flags += options_.headerWithFirstFragment ? "+delay_moov" : "+empty_moov";
  if (options_.fragmentAtKeyFrames) flags += "+frag_keyframe";
  AVDictionary* settings = nullptr;
  av_dict_set(&settings, "movflags", flags.c_str(), 0);
  av_dict_set_int(&settings, "frag_duration", options_.maxFragmentMicros, 0);
  int rc = avformat_write_header(context_.get(), &settings);
  av_dict_free(&settings);
  if (rc >= 0) avio_flush(context_->pb);
  if (rc < 0) throwWriteError("Could not start writing " + path_, rc);
  if (context_->pb->error < 0) throwWriteError("Could not write " + path_, context_->pb->error);
  // Once the header is on disk, the file ends at a whole boundary.
  file_->markComplete();
}

void FragmentedMp4Writer::write(AVPacket* packet, AVRational timeBase) {
  // Packet times move from the caller's time base, for example 1/48000, into the stream's time
  // base.
  av_packet_rescale_ts(packet, timeBase, stream_->time_base);
  packet->stream_index = stream_->index;
  int rc = av_write_frame(context_.get(), packet);
  if (rc >= 0) avio_flush(context_->pb);
  if (rc < 0) throwWriteError("Could not write to " + path_, rc);
  // The muxer does not pass on failed file writes; the file's own error state has them.
  if (context_->pb->error < 0) throwWriteError("Could not write to " + path_, context_->pb->error);
  // Fragments leave the muxer whole, so the file now ends at the end of one.
  file_->markComplete();
}

void FragmentedMp4Writer::finish() {
  int rc = av_write_trailer(context_.get());
  // The flush runs even when the trailer fails, so both error sources are checked afterwards.
  avio_flush(context_->pb);
  if (rc < 0) throwWriteError("Could not complete " + path_, rc);
  if (context_->pb->error < 0) throwWriteError("Could not complete " + path_, context_->pb->error);
  file_->markComplete();
}

void FragmentedMp4Writer::discard() {
  // pb is cleared before the context is freed, leaving the byte sink to the file, which is then
  // removed.
  context_->pb = nullptr;
  context_.reset();
  file_->remove();
}

}  // namespace tavolu
