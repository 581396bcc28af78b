// Types keys into a GNOME Wayland session through mutter's remote desktop interface, 0.3 s
// apart, and moves its pointer: tavolu-wayland-keys STEP..., where a step is a key (Down Up
// Left Right Tab space Return Escape), move:DX,DY (the pointer by that many pixels),
// point:X,Y (the pointer to that place of the 1920x1080 screen), click:X,Y (there, and a left
// click) or pause:SECONDS. The session, and with it
// the pointer and keyboard it adds to the compositor, belongs to this connection, so one process
// does it all.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr const char* kDest = "org.gnome.Mutter.RemoteDesktop";

int fail(const char* what, int r, const sd_bus_error* e) {
  std::fprintf(stderr, "keys: %s failed: %s\n", what,
               e && e->message ? e->message : std::strerror(-r));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, uint32_t> keysyms = {
      {"Down", 0xff54}, {"Up", 0xff52},  {"Left", 0xff51},   {"Right", 0xff53},
      {"Tab", 0xff09},  {"space", 0x20}, {"Return", 0xff0d}, {"Escape", 0xff1b}};
  auto isMove = [](const char* a, double* dx, double* dy) {
    return std::sscanf(a, "move:%lf,%lf", dx, dy) == 2;
  };
  auto isPause = [](const char* a, double* s) { return std::sscanf(a, "pause:%lf", s) == 1; };
  auto isPlace = [](const char* a, double* x, double* y, bool* click) {
    *click = std::sscanf(a, "click:%lf,%lf", x, y) == 2;
    return *click || std::sscanf(a, "point:%lf,%lf", x, y) == 2;
  };
  for (int i = 1; i < argc; ++i) {
    double a, b;
    bool c;
    if (!keysyms.count(argv[i]) && !isMove(argv[i], &a, &b) && !isPause(argv[i], &a) &&
        !isPlace(argv[i], &a, &b, &c)) {
      std::fprintf(stderr, "keys: unknown step %s\n", argv[i]);
      return 2;
    }
  }
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) return fail("connecting to the session bus", r, nullptr);
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call_method(bus, kDest, "/org/gnome/Mutter/RemoteDesktop", kDest, "CreateSession",
                         &err, &reply, "");
  if (r < 0) return fail("CreateSession", r, &err);
  const char* path = nullptr;
  r = sd_bus_message_read(reply, "o", &path);
  if (r < 0) return fail("reading the session", r, nullptr);
  std::string session = path;
  sd_bus_message_unref(reply);
  const std::string iface = "org.gnome.Mutter.RemoteDesktop.Session";
  r = sd_bus_call_method(bus, kDest, session.c_str(), iface.c_str(), "Start", &err, nullptr, "");
  if (r < 0) return fail("Start", r, &err);
  for (int i = 1; i < argc; ++i) {
    double dx, dy, seconds;
    bool click;
    auto motion = [&](double x, double y) {
      return sd_bus_call_method(bus, kDest, session.c_str(), iface.c_str(),
                                "NotifyPointerMotionRelative", &err, nullptr, "dd", x, y);
    };
    if (isPlace(argv[i], &dx, &dy, &click)) {
      // Relative moves only (absolute ones need a stream of this session): first into the
      // bottom-right corner of the 1920x1080 monitor, where the pointer stops (the top-left one
      // opens the shell's overview), then to the place.
      if ((r = motion(100000, 100000)) < 0 || (r = motion(dx - 1919, dy - 1079)) < 0)
        return fail("NotifyPointerMotionRelative", r, &err);
      usleep(300000);
      for (int pressed : {1, 0}) {
        if (!click) break;
        r = sd_bus_call_method(bus, kDest, session.c_str(), iface.c_str(), "NotifyPointerButton",
                               &err, nullptr, "ib", 0x110 /* BTN_LEFT */, pressed);
        if (r < 0) return fail("NotifyPointerButton", r, &err);
        usleep(pressed ? 50000 : 300000);
      }
      continue;
    }
    if (isPause(argv[i], &seconds)) {
      usleep(useconds_t(seconds * 1e6));
      continue;
    }
    if (isMove(argv[i], &dx, &dy)) {
      if ((r = motion(dx, dy)) < 0) return fail("NotifyPointerMotionRelative", r, &err);
      usleep(300000);
      continue;
    }
    uint32_t sym = keysyms.at(argv[i]);
    for (int pressed : {1, 0}) {
      r = sd_bus_call_method(bus, kDest, session.c_str(), iface.c_str(), "NotifyKeyboardKeysym",
                             &err, nullptr, "ub", sym, pressed);
      if (r < 0) return fail("NotifyKeyboardKeysym", r, &err);
      usleep(pressed ? 50000 : 300000);
    }
  }
  sd_bus_call_method(bus, kDest, session.c_str(), iface.c_str(), "Stop", &err, nullptr, "");
  sd_bus_error_free(&err);
  sd_bus_flush_close_unref(bus);
  return 0;
}
