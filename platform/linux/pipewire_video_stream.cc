/*
 * Runs a PipeWire capture stream on its own thread loop. The constructor connects to the portal's
 * remote, offers raw BGRx/BGRA formats, and listens for core errors, node removal and stream
 * events. Once a format is fixed, onParamChanged asks for buffers and metadata. onProcess drains
 * the queued buffers, and handle turns each one into a PipeWireBuffer for the frame callback. A
 * timer reconnects while no picture has come, end reports the first termination only once, and
 * stop tears everything down under the loop lock.
 */
#include "platform/linux/pipewire_video_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/error.h"

namespace tavolu {
namespace {

// Sets the upper end of the damage metadata size asked for in onParamChanged: room for this many
// regions per buffer.
constexpr int kDamageRegions = 16;
// This is the highest buffer count offered to the producer and also the size of onProcess's array,
// so one callback drains at most this many.
constexpr int kMaxBuffers = 16;
// A compositor records a picture when a consumer starts streaming and then only when the
// source changes. That first picture can be lost (GNOME Shell was seen to send only pointer
// updates to a consumer that connected right after another one left), and a still window would
// then never send one. A stream that has had no picture this long connects again, which makes
// the compositor record anew.
constexpr int64_t kFirstPictureRetryNs = 1'000'000'000;
// With the one-second interval, the stream reconnects at most eight times. The ninth firing stops
// the retries, and the stream stays open without a picture.
constexpr int kFirstPictureRetries = 8;

int64_t monotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Error pipewireError(const std::string& what) {
  return Error("PipeWire", 1, "The screen stream could not be opened: " + what + ".");
}

}  // namespace

int64_t bufferHostTime(int64_t bufferPtsNs, int64_t nowNs) {
  constexpr int64_t kSecond = 1'000'000'000;
  // Keeps pts only within (now − 1 s, now]. For example, with now at 100 s, a pts of 99.995 s is
  // kept, while 0 or −1 means none.
  if (bufferPtsNs > 0 && bufferPtsNs <= nowNs && nowNs - bufferPtsNs < kSecond) return bufferPtsNs;
  return nowNs;
}

struct PipeWireVideoStream::Impl {
  Callbacks callbacks;
  int maxFps = 30;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  pw_registry* registry = nullptr;
  uint32_t node = 0;
  spa_hook coreListener{};
  spa_hook registryListener{};
  spa_hook streamListener{};
  spa_video_info_raw format{};
  bool pictureSeen = false;  // loop thread only, like the three below
  // Set only around onRetry's own disconnect, so the UNCONNECTED state that disconnect causes is
  // not reported as an end.
  bool reconnecting = false;
  int retries = 0;
  spa_source* retryTimer = nullptr;
  // These are atomic because stop sets stopped on the caller's thread while the loop thread reads
  // it in handle and end.
  std::atomic<bool> stopped{false};
  std::atomic<bool> endReported{false};

  void end(const std::string& reason) {
    // Nothing is reported after stop, and exchange lets only the first caller through even when
    // two threads end at once.
    if (stopped || endReported.exchange(true)) return;
    if (callbacks.ended) callbacks.ended(reason);
  }

  static void onCoreError(void* data, uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<Impl*>(data);
    // Errors on other proxies are ignored; only the core's own error ends the stream.
    if (id == PW_ID_CORE)
      self->end(std::string("PipeWire connection failed: ") + (message ? message : "") + " (" +
                spa_strerror(res) + ")");
  }

  // The producer's node leaving the graph (the compositor quit) leaves a linked stream merely
  // paused: the registry says so.
  static void onGlobalRemoved(void* data, uint32_t id) {
    auto* self = static_cast<Impl*>(data);
    if (id == self->node) self->end("the screen's stream went away");
  }

  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                             const char* error) {
    auto* self = static_cast<Impl*>(data);
    // The UNCONNECTED state caused by stop's own disconnect also reaches end, where the stopped
    // flag, already set, drops it.
    if (state == PW_STREAM_STATE_ERROR)
      self->end(std::string("the screen stream failed: ") + (error ? error : "unknown error"));
    else if (state == PW_STREAM_STATE_UNCONNECTED && !self->reconnecting)
      self->end("the screen stream was disconnected");
  }

  static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    // Only a video/raw format that parses is acted on; anything else leaves the previous format
    // and params in place.
    if (!param || id != SPA_PARAM_Format) return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
      return;
    if (spa_format_video_raw_parse(param, &self->format) < 0) return;

    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[5];
    int n = 0;
    // Asks for 2 to kMaxBuffers buffers (8 preferred), each with one data block in plain memory or
    // a memfd. MAP_BUFFERS maps them so handle can read d.data.
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, kMaxBuffers), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    // The damage metadata may be as small as one region, up to kDamageRegions regions.
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * kDamageRegions, sizeof(spa_meta_region),
                                 sizeof(spa_meta_region) * kDamageRegions)));
    // The pointer, where the portal session sends it beside the picture.
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(int(cursorMetaSize(64)), int(cursorMetaSize(1)),
                                 int(cursorMetaSize(1024)))));
    pw_stream_update_params(self->stream, params, n);
  }

  static void onProcess(void* data) {
    auto* self = static_cast<Impl*>(data);
    std::array<pw_buffer*, kMaxBuffers> waiting;
    size_t count = 0;
    // Drains all waiting buffers, up to kMaxBuffers, so the picture passed on is the newest one
    // rather than the oldest.
    while (count < waiting.size()) {
      pw_buffer* b = pw_stream_dequeue_buffer(self->stream);
      if (!b) break;
      waiting[count++] = b;
    }
    // Only the newest picture matters, but every buffer's news about the pointer does: a
    // look is sent once, and later buffers may carry only positions.
    size_t newestPicture = count;
    for (size_t i = 0; i < count; ++i)
      if (hasPicture(waiting[i]->buffer)) newestPicture = i;
    for (size_t i = 0; i < count; ++i) {
      self->handle(waiting[i]->buffer, i == newestPicture);
      // Each buffer goes back to the producer right after handle, so buffer.data is only readable
      // during the frame callback.
      pw_stream_queue_buffer(self->stream, waiting[i]);
    }
  }

  static bool hasPicture(const spa_buffer* sb) {
    return sb->n_datas >= 1 && sb->datas[0].data && sb->datas[0].chunk &&
           sb->datas[0].chunk->size > 0;
  }

  // Asks the compositor for 32-bit pictures of any size at up to maxFps. Loop locked.
  int connect() {
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    // 1920x1080 is only the preferred size; anything from 1x1 to 16384x16384 is accepted.
    spa_rectangle defSize{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
    spa_fraction zero{0, 1}, maxRate{uint32_t(maxFps), 1};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&zero), SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &zero, &maxRate)));
    return pw_stream_connect(
        stream, PW_DIRECTION_INPUT, node,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  }

  // Arms the first-picture check `ns` from now. Loop locked.
  void armRetry(int64_t ns) {
    // Splits ns into seconds and nanoseconds, so 1'000'000'000 gives {1, 0}. With no interval the
    // timer fires once, and onRetry re-arms it.
    timespec value{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), retryTimer, &value, nullptr, false);
  }

  static void onRetry(void* data, uint64_t) {
    auto* self = static_cast<Impl*>(data);
    // retries is counted before the check, so the ninth firing returns without reconnecting or
    // re-arming.
    if (self->pictureSeen || self->stopped || !self->stream ||
        ++self->retries > kFirstPictureRetries)
      return;
    // Keeps onStateChanged from reporting the disconnect below as the stream's end.
    self->reconnecting = true;
    pw_stream_disconnect(self->stream);
    int r = self->connect();
    self->reconnecting = false;
    if (r < 0) {
      self->end(std::string("the screen stream did not connect again (") + spa_strerror(r) + ")");
      return;
    }
    self->armRetry(kFirstPictureRetryNs);
  }

  void handle(spa_buffer* sb, bool readPicture) {
    int64_t now = monotonicNow();
    auto* header = static_cast<spa_meta_header*>(
        spa_buffer_find_meta_data(sb, SPA_META_Header, sizeof(spa_meta_header)));
    if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return;
    PipeWireBuffer buffer;
    // Width and height come from the negotiated format even when no picture is read, so a
    // cursor-only buffer still carries the stream size.
    buffer.width = int(format.size.width);
    buffer.height = int(format.size.height);
    if (readPicture && hasPicture(sb)) {
      const spa_data& d = sb->datas[0];
      // A chunk stride of zero or less is taken as tightly packed rows of width × 4 bytes.
      int stride = d.chunk->stride > 0 ? d.chunk->stride : buffer.width * 4;
      // Counts bytes up to the end of the last row's pixels, not the last full stride. For
      // example, 100 rows of 200 pixels at stride 816 need 816 × 99 + 800 = 81584 bytes.
      uint64_t need =
          uint64_t(stride) * uint64_t(std::max(buffer.height - 1, 0)) + uint64_t(buffer.width) * 4;
      // A short or damaged buffer is not read.
      bool whole = !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) && stride >= buffer.width * 4 &&
                   uint64_t(d.chunk->offset) + need <= d.maxsize;
      if (whole) {
        buffer.data = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
        buffer.stride = stride;
      }
    }
    auto* crop = static_cast<spa_meta_region*>(
        spa_buffer_find_meta_data(sb, SPA_META_VideoCrop, sizeof(spa_meta_region)));
    // A crop of zero size is not valid, so it leaves crop unset and the whole buffer counts.
    if (crop && spa_meta_region_is_valid(crop))
      buffer.crop = PixelRect{crop->region.position.x, crop->region.position.y,
                              int(crop->region.size.width), int(crop->region.size.height)};
    if (spa_meta* damage = spa_buffer_find_meta(sb, SPA_META_VideoDamage)) {
      std::vector<PixelRect> rects;
      spa_meta_region* r;
      spa_meta_for_each(r, damage) {
        // The region list ends at the first invalid entry; later slots are not read.
        if (!spa_meta_region_is_valid(r)) break;
        rects.push_back({r->region.position.x, r->region.position.y, int(r->region.size.width),
                         int(r->region.size.height)});
      }
      // A picture without any damage listed has unknown changes: taken as changed all over.
      if (!rects.empty()) buffer.damage = std::move(rects);
    }
    if (spa_meta* cursor = spa_buffer_find_meta(sb, SPA_META_Cursor))
      buffer.cursor = readCursorMeta(cursor->data, cursor->size);
    if (!buffer.data && !buffer.cursor) return;
    // Only a readable picture stops the first-picture retries; cursor news alone does not.
    if (buffer.data) pictureSeen = true;
    int64_t pts = bufferHostTime(header ? header->pts : -1, now);
    if (callbacks.frame && !stopped) callbacks.frame(buffer, pts);
  }
};

PipeWireVideoStream::PipeWireVideoStream(int fd, uint32_t node, int maxFps, Callbacks callbacks)
    : impl_(std::make_unique<Impl>()) {
  static std::once_flag init;
  std::call_once(init, [] { pw_init(nullptr, nullptr); });
  Impl& d = *impl_;
  d.callbacks = std::move(callbacks);
  // The clamped value is what connect offers as the rate ceiling.
  d.maxFps = std::clamp(maxFps, 1, 240);
  d.loop = pw_thread_loop_new("tavolu-screen", nullptr);
  // The fd is taken over, so each failure path before the connect closes it here.
  if (!d.loop) {
    ::close(fd);
    throw pipewireError("no PipeWire loop");
  }
  d.context = pw_context_new(pw_thread_loop_get_loop(d.loop), nullptr, 0);
  if (!d.context) {
    ::close(fd);
    pw_thread_loop_destroy(d.loop);
    d.loop = nullptr;
    throw pipewireError("no PipeWire context");
  }
  // The throw skips the destructor, so stop frees whatever exists so far.
  if (pw_thread_loop_start(d.loop) < 0) {
    ::close(fd);
    stop();
    throw pipewireError("the PipeWire thread did not start");
  }
  pw_thread_loop_lock(d.loop);
  d.core = pw_context_connect_fd(d.context, fd, nullptr, 0);
  if (!d.core) {
    pw_thread_loop_unlock(d.loop);
    stop();
    throw pipewireError("the portal's PipeWire remote refused the connection");
  }
  // These event tables are static, so all streams share one of each, with each stream's Impl
  // passed as the data pointer.
  static const pw_core_events coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = &Impl::onCoreError;
    return e;
  }();
  pw_core_add_listener(d.core, &d.coreListener, &coreEvents, &d);
  d.node = node;
  d.registry = pw_core_get_registry(d.core, PW_VERSION_REGISTRY, 0);
  // Without a registry, the producer leaving is not seen as a global removal; the stream can still
  // end through its state or a core error.
  if (d.registry) {
    static const pw_registry_events registryEvents = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global_remove = &Impl::onGlobalRemoved;
      return e;
    }();
    pw_registry_add_listener(d.registry, &d.registryListener, &registryEvents, &d);
  }
  d.stream = pw_stream_new(d.core, "tavolu-screen",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!d.stream) {
    pw_thread_loop_unlock(d.loop);
    stop();
    throw pipewireError("no stream");
  }
  static const pw_stream_events streamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &Impl::onStateChanged;
    e.param_changed = &Impl::onParamChanged;
    e.process = &Impl::onProcess;
    return e;
  }();
  pw_stream_add_listener(d.stream, &d.streamListener, &streamEvents, &d);

  // The retry timer is armed only after a successful connect. If the timer cannot be made, no
  // retries happen.
  int r = d.connect();
  if (r >= 0) {
    d.retryTimer = pw_loop_add_timer(pw_thread_loop_get_loop(d.loop), &Impl::onRetry, &d);
    if (d.retryTimer) d.armRetry(kFirstPictureRetryNs);
  }
  pw_thread_loop_unlock(d.loop);
  if (r < 0) {
    stop();
    throw pipewireError(std::string("the stream did not connect (") + spa_strerror(r) + ")");
  }
}

PipeWireVideoStream::~PipeWireVideoStream() { stop(); }

std::optional<PixelRect> firstPictureArea(int fd, uint32_t node,
                                          std::chrono::milliseconds timeout) {
  std::mutex mutex;
  std::condition_variable seen;
  std::optional<PixelRect> area;
  bool ended = false;
  PipeWireVideoStream::Callbacks callbacks;
  // Runs on PipeWire's thread. Only the first picture's valid area is kept; later calls just
  // notify again.
  callbacks.frame = [&](const PipeWireBuffer& b, int64_t) {
    if (!b.data) return;
    PixelRect whole{0, 0, b.width, b.height};
    std::lock_guard lock(mutex);
    if (!area) area = b.crop ? intersect(*b.crop, whole) : whole;
    seen.notify_all();
  };
  // Lets the wait return early when the stream fails before any picture arrives.
  callbacks.ended = [&](const std::string&) {
    std::lock_guard lock(mutex);
    ended = true;
    seen.notify_all();
  };
  PipeWireVideoStream stream(fd, node, 30, std::move(callbacks));
  std::unique_lock lock(mutex);
  seen.wait_for(lock, timeout, [&] { return area || ended; });
  std::optional<PixelRect> result = area;
  // The mutex is released before stop, because stop waits on the loop thread, whose callbacks take
  // this same mutex.
  lock.unlock();
  stream.stop();
  // A crop that misses the buffer gives an empty area, which is reported as none.
  if (result && result->empty()) return std::nullopt;
  return result;
}

void PipeWireVideoStream::stop() {
  Impl& d = *impl_;
  d.stopped = true;
  if (d.loop) {
    pw_thread_loop_lock(d.loop);
    if (d.retryTimer) {
      pw_loop_destroy_source(pw_thread_loop_get_loop(d.loop), d.retryTimer);
      d.retryTimer = nullptr;
    }
    if (d.stream) {
      pw_stream_disconnect(d.stream);
      pw_stream_destroy(d.stream);
      d.stream = nullptr;
    }
    if (d.registry) {
      spa_hook_remove(&d.registryListener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(d.registry));
      d.registry = nullptr;
    }
    if (d.core) {
      pw_core_disconnect(d.core);
      d.core = nullptr;
    }
    // The loop must be unlocked before pw_thread_loop_stop, which waits for the thread to finish.
    pw_thread_loop_unlock(d.loop);
    pw_thread_loop_stop(d.loop);
  }
  // The context and loop are freed only after the thread has stopped. Each handle is nulled, so a
  // second stop, such as the destructor's after firstPictureArea's own call, does nothing.
  if (d.context) {
    pw_context_destroy(d.context);
    d.context = nullptr;
  }
  if (d.loop) {
    pw_thread_loop_destroy(d.loop);
    d.loop = nullptr;
  }
}

}  // namespace tavolu
