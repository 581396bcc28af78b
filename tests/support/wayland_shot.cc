// A screenshot of the headless GNOME session's monitor taken through the compositor's own
// screen cast interface (not the desktop portal): tavolu-wayland-shot [--pointer] OUT.png. Mutter
// shares the monitor as a PipeWire stream, and GStreamer writes its first picture as PNG, without
// the pointer. Tests compare it with what tavolu-capture recorded through the portal.
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kDest = "org.gnome.Mutter.ScreenCast";

int fail(const char* what, int r, const sd_bus_error* e) {
  std::fprintf(stderr, "shot: %s failed: %s\n", what,
               e && e->message ? e->message : std::strerror(-r));
  return 1;
}

// Reads the object path of a reply and releases it.
std::string readPath(sd_bus_message* reply) {
  const char* path = nullptr;
  if (sd_bus_message_read(reply, "o", &path) < 0 || !path) path = "";
  std::string out = path;
  sd_bus_message_unref(reply);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool pointer = argc == 3 && std::strcmp(argv[1], "--pointer") == 0;
  if (argc != 2 && !pointer) {
    std::fprintf(stderr, "usage: %s [--pointer] OUT.png\n", argv[0]);
    return 2;
  }
  const char* out = argv[argc - 1];
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) return fail("connecting to the session bus", r, nullptr);
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call_method(bus, kDest, "/org/gnome/Mutter/ScreenCast", kDest, "CreateSession", &err,
                         &reply, "a{sv}", 0);
  if (r < 0) return fail("CreateSession", r, &err);
  std::string session = readPath(reply);
  const std::string sessionIface = std::string(kDest) + ".Session";
  // The primary monitor, without the pointer (cursor-mode 0: hidden) unless asked (1: drawn).
  r = sd_bus_call_method(bus, kDest, session.c_str(), sessionIface.c_str(), "RecordMonitor", &err,
                         &reply, "sa{sv}", "", 1, "cursor-mode", "u", pointer ? 1u : 0u);
  if (r < 0) return fail("RecordMonitor", r, &err);
  std::string stream = readPath(reply);
  std::string match =
      "type='signal',interface='org.gnome.Mutter.ScreenCast.Stream',"
      "member='PipeWireStreamAdded',path='" +
      stream + "'";
  r = sd_bus_add_match(bus, nullptr, match.c_str(), nullptr, nullptr);
  if (r < 0) return fail("watching the stream", r, nullptr);
  r = sd_bus_call_method(bus, kDest, session.c_str(), sessionIface.c_str(), "Start", &err, nullptr,
                         "");
  if (r < 0) return fail("Start", r, &err);

  uint32_t node = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!node && std::chrono::steady_clock::now() < deadline) {
    sd_bus_message* m = nullptr;
    r = sd_bus_process(bus, &m);
    if (r < 0) return fail("reading the bus", r, nullptr);
    if (m &&
        sd_bus_message_is_signal(m, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded"))
      sd_bus_message_read(m, "u", &node);
    sd_bus_message_unref(m);
    if (r == 0 && !node) sd_bus_wait(bus, 200000);
  }
  if (!node) return fail("waiting for the stream", -ETIMEDOUT, nullptr);

  pid_t child = fork();
  if (child == 0) {
    std::string path = "path=" + std::to_string(node);
    std::string location = std::string("location=") + out;
    execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "pipewiresrc", path.c_str(), "num-buffers=1",
           "!", "videoconvert", "!", "pngenc", "!", "filesink", location.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  sd_bus_call_method(bus, kDest, session.c_str(), sessionIface.c_str(), "Stop", &err, nullptr, "");
  sd_bus_error_free(&err);
  sd_bus_flush_close_unref(bus);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
