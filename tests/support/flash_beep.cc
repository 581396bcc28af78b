// A stimulus for timing tests: plays sound into the default PulseAudio sink and, at the
// instant a chosen sample is heard, turns a full-screen X11 window from black to white.
//
//   tavolu-flash-beep [--beep-at SECONDS] [--every SECONDS --count N] [--clicks FILE]
//
// The played sound is silence with 1 kHz beeps of 50 ms, the first at --beep-at (default 1.0)
// seconds of playback and then every --every seconds, --count in all (default 1); or, with
// --clicks, the clicks listed in FILE (one start frame per line at 48 kHz, 1 ms each). Without
// --clicks the window turns white with the first beep, black with the second, and so on; with
// it, no window is shown. On exit a JSON line on standard output gives the host-clock
// (CLOCK_MONOTONIC) nanoseconds at which playback frame 0 was heard ("heardZero"), and arrays
// of the flashes ("flashes") and beeps ("beeps"). A flash is timed at the middle of the span
// within which the server is known to have painted it (see Flash::paint); "flashSpans" gives
// each span's length. "steady" is false when the estimates before and after a beep disagreed
// (the player ran dry on a loaded machine), so that its flash was off, or when the paint's
// time is known to no better than 4 ms ("steadyEach": 1 or 0 for each beep). Times of heard sound
// come from the sound server's raw timing reports: at report time T the server had taken
// `read_index` bytes from the stream and the sink held `sink_usec` more, so frame f is heard at T +
// sink_usec + (f - read_index / 4) / 48000.
#include <pulse/pulseaudio.h>
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

int64_t clockNs(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Player {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::vector<float> sound;
  size_t written = 0;              // frames written
  std::vector<int64_t> zeroTimes;  // estimates of when frame 0 is heard
  timeval lastReport{};
  bool drained = false;

  static void onWrite(pa_stream* s, size_t bytes, void* self) {
    auto* p = static_cast<Player*>(self);
    size_t frames = bytes / sizeof(float);
    std::vector<float> chunk(frames, 0.0f);
    for (size_t i = 0; i < frames && p->written + i < p->sound.size(); ++i)
      chunk[i] = p->sound[p->written + i];
    p->written += frames;
    pa_stream_write(s, chunk.data(), frames * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
  }
  static void onTiming(pa_stream* s, void* self) {
    auto* p = static_cast<Player*>(self);
    const pa_timing_info* i = pa_stream_get_timing_info(s);
    if (!i || i->read_index_corrupt || i->read_index <= 0) return;
    if (i->timestamp.tv_sec == p->lastReport.tv_sec &&
        i->timestamp.tv_usec == p->lastReport.tv_usec)
      return;
    p->lastReport = i->timestamp;
    int64_t before = clockNs(CLOCK_MONOTONIC), wall = clockNs(CLOCK_REALTIME),
            after = clockNs(CLOCK_MONOTONIC);
    int64_t report = int64_t(i->timestamp.tv_sec) * 1'000'000'000 +
                     int64_t(i->timestamp.tv_usec) * 1000 + before + (after - before) / 2 - wall;
    int64_t frame = i->read_index / int64_t(sizeof(float));
    p->zeroTimes.push_back(report + int64_t(i->sink_usec) * 1000 - frame * 1'000'000'000 / kRate);
    pa_threaded_mainloop_signal(p->loop, 0);
  }

  void start() {
    loop = pa_threaded_mainloop_new();
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "tavolu-flash-beep");
    pa_context_set_state_callback(
        context,
        [](pa_context*, void* l) { pa_threaded_mainloop_signal((pa_threaded_mainloop*)l, 0); },
        loop);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) die("connect");
    pa_threaded_mainloop_lock(loop);
    pa_threaded_mainloop_start(loop);
    while (pa_context_get_state(context) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) die("connect");
      pa_threaded_mainloop_wait(loop);
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
    stream = pa_stream_new(context, "flash-beep", &spec, nullptr);
    pa_stream_set_write_callback(stream, onWrite, this);
    pa_stream_set_latency_update_callback(stream, onTiming, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    // A generous buffer: the stimulus's latency does not matter, only that it never runs dry.
    attr.tlength = uint32_t(pa_usec_to_bytes(500'000, &spec));
    attr.minreq = uint32_t(pa_usec_to_bytes(50'000, &spec));
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
      die("playback");
    pa_threaded_mainloop_unlock(loop);
  }

  // The median of the newest five estimates of when frame 0 is heard, asked for afresh, so
  // that a player held up on a loaded machine is followed.
  int64_t heardZero() {
    pa_threaded_mainloop_lock(loop);
    for (size_t want = zeroTimes.size() + 5; zeroTimes.size() < want;) {
      pa_operation* op = pa_stream_update_timing_info(stream, nullptr, nullptr);
      if (op) pa_operation_unref(op);
      pa_threaded_mainloop_wait(loop);
    }
    std::vector<int64_t> t(zeroTimes.end() - 5, zeroTimes.end());
    pa_threaded_mainloop_unlock(loop);
    std::sort(t.begin(), t.end());
    return t[2];
  }

  // Stops the sound server's thread, so that none of its callbacks outlives the player.
  void stop() {
    pa_threaded_mainloop_stop(loop);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
  }

  [[noreturn]] static void die(const char* what) {
    std::fprintf(stderr, "tavolu-flash-beep: sound server: %s failed\n", what);
    std::exit(1);
  }
};

struct Flash {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  xcb_atom_t mark = XCB_ATOM_NONE;
  uint32_t white = 0, black = 0;

  void open() {
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      std::fprintf(stderr, "tavolu-flash-beep: no X display\n");
      std::exit(1);
    }
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    white = s->white_pixel;
    black = s->black_pixel;
    window = xcb_generate_id(c);
    uint32_t values[] = {black, 1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, s->root, 0, 0, s->width_in_pixels,
                      s->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const char name[] = "TAVOLU_FLASH_MARK";
    if (auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr)) {
      mark = r->atom;
      free(r);
    }
    xcb_map_window(c, window);
    sync();
    serverTimes();  // nothing of the set-up is taken for a paint's mark
  }
  void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
  void close() {
    if (c) xcb_disconnect(c);
  }
  // Stamps the server's time (ms) into the queue of events: a property change.
  void markTime() {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, mark, XCB_ATOM_INTEGER, 32, 0, nullptr);
  }
  // The server times of the property changes queued so far, in order.
  std::vector<uint32_t> serverTimes() {
    std::vector<uint32_t> times;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
        times.push_back(reinterpret_cast<xcb_property_notify_event_t*>(e)->time);
      free(e);
    }
    return times;
  }
  // Turns the window white or black. The server painted at some host time within [at - span/2,
  // at + span/2]: within the round trip, and, where the X server stamps events with this host's
  // monotonic clock in milliseconds (Xorg and Xvfb do), within the times of two property
  // changes made just before and just after the paint. On a busy server a round trip may last
  // tens of milliseconds while those stamps stay a millisecond or two apart.
  struct Paint {
    int64_t at, span;
  };
  Paint paint(bool toWhite) {
    int64_t before = clockNs(CLOCK_MONOTONIC);
    markTime();
    xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, toWhite ? &white : &black);
    xcb_clear_area(c, 0, window, 0, 0, 0, 0);
    markTime();
    sync();
    int64_t after = clockNs(CLOCK_MONOTONIC);
    int64_t lo = before, hi = after;
    std::vector<uint32_t> times = serverTimes();
    if (times.size() == 2) {
      // The server's 32-bit milliseconds, placed next to the host's time in milliseconds.
      auto host = [&](uint32_t ms) {
        int64_t near = before / 1'000'000;
        return (near - int64_t(int32_t(uint32_t(near) - ms))) * 1'000'000;
      };
      // A stamp is the clock rounded down, from a clock up to a millisecond coarse.
      int64_t first = host(times[0]), last = host(times[1]) + 2'000'000;
      // Stamps from another clock fall outside the round trip: then it alone counts.
      bool plausible = first >= before - 5'000'000 && last <= after + 5'000'000;
      if (plausible && std::max(lo, first) <= std::min(hi, last))
        lo = std::max(lo, first), hi = std::min(hi, last);
    }
    return {lo + (hi - lo) / 2, hi - lo};
  }
};

void sleepUntil(int64_t ns) {
  timespec ts{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  double beepAt = 1.0, every = 1.0, length = -1;
  int count = 1;
  std::string clicks;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--beep-at")
      beepAt = std::atof(argv[i + 1]);
    else if (a == "--every")
      every = std::atof(argv[i + 1]);
    else if (a == "--count")
      count = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--clicks")
      clicks = argv[i + 1];
  }
  Player player;
  std::vector<int64_t> beepFrames;
  if (clicks.empty()) {
    for (int k = 0; k < count; ++k)
      beepFrames.push_back(std::llround((beepAt + k * every) * kRate));
    length = double(beepFrames.back()) / kRate + 1.0;
    player.sound.assign(size_t(length * kRate), 0.0f);
    for (int64_t f : beepFrames)
      for (int i = 0; i < kRate / 20; ++i)
        player.sound[f + i] = 0.8f * float(std::sin(2 * M_PI * 1000.0 * i / kRate));
  } else {
    std::ifstream in(clicks);
    std::vector<int64_t> starts;
    for (int64_t f; in >> f;) starts.push_back(f);
    int64_t end = starts.empty() ? 0 : starts.back() + kRate / 2;
    if (length < 0) length = double(end) / kRate;
    player.sound.assign(size_t(length * kRate), 0.0f);
    for (int64_t f : starts)
      for (int i = 0; i < kRate / 1000 && f + i < int64_t(player.sound.size()); ++i)
        player.sound[f + i] = 0.8f;
  }

  Flash flash;
  if (clicks.empty()) flash.open();
  player.start();
  // Each beep's flash is timed by the newest estimate; once the beep has been heard, a fresh
  // estimate gives its true time. A beep whose two estimates disagree was moved by the
  // player running dry: it is not steady.
  std::vector<int64_t> flashes, flashSpans, beeps, steadyEach;
  bool steady = true;
  int64_t zero = player.heardZero();
  for (int64_t f : beepFrames) {
    int64_t before = player.heardZero();
    int64_t at = before + f * 1'000'000'000 / kRate;
    sleepUntil(at);
    Flash::Paint painted = flash.paint(flashes.size() % 2 == 0);
    flashes.push_back(painted.at);
    flashSpans.push_back(painted.span);
    sleepUntil(at + 200'000'000);
    zero = player.heardZero();
    beeps.push_back(zero + f * 1'000'000'000 / kRate);
    steadyEach.push_back(std::llabs(zero - before) < 2'000'000 && painted.span < 4'000'000);
    steady = steady && steadyEach.back();
  }
  sleepUntil(zero + int64_t(length * 1e9) + 100'000'000);
  if (beepFrames.empty()) zero = player.heardZero();
  auto list = [](const std::vector<int64_t>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
  };
  player.stop();
  flash.close();
  std::printf(
      "{\"heardZero\":%lld,\"steady\":%s,\"flashes\":%s,\"flashSpans\":%s,\"beeps\":%s,"
      "\"steadyEach\":%s}\n",
      (long long)zero, steady ? "true" : "false", list(flashes).c_str(), list(flashSpans).c_str(),
      list(beeps).c_str(), list(steadyEach).c_str());
  return 0;
}
