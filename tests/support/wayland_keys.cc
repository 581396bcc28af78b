// Types keys into a GNOME Wayland session through mutter's remote desktop interface, 0.3 s
// apart: tavolu-wayland-keys KEY... (Down Up Left Right Tab space Return Escape). The session
// belongs to this connection, so one process does it all.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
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
  for (int i = 1; i < argc; ++i)
    if (!keysyms.count(argv[i])) {
      std::fprintf(stderr, "keys: unknown key %s\n", argv[i]);
      return 2;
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
