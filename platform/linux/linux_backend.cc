/*
 * Picks the window system backend once per process and assembles its window system, input and
 * screen capture. A forced name wins; otherwise Wayland needs both a non-empty WAYLAND_DISPLAY and
 * a portal that answers.
 */
#include "platform/linux/linux_backend.h"

#include <cstdlib>
#include <cstring>

#include "platform/linux/portal_screen_cast.h"
#include "platform/linux/wayland_input.h"
#include "platform/linux/wayland_screen_capture.h"
#include "platform/linux/wayland_window_system.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_window_system.h"

namespace tavolu {

LinuxBackend decideBackend(const char* forced, bool waylandDisplay,
                           const std::function<bool()>& portalAnswers) {
  if (forced && std::strcmp(forced, "x11") == 0) return LinuxBackend::x11;
  if (forced && std::strcmp(forced, "wayland") == 0) return LinuxBackend::wayland;
  // The && chain keeps the portal probe from running without a Wayland display or without a probe
  // function.
  if (waylandDisplay && portalAnswers && portalAnswers()) return LinuxBackend::wayland;
  return LinuxBackend::x11;
}

LinuxBackend chosenBackend() {
  // The function-local static runs the environment checks and the portal probe once; later calls
  // return that same choice even if the environment changes.
  static const LinuxBackend backend = [] {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return decideBackend(std::getenv("TAVOLU_BACKEND"), wayland && *wayland,
                         [] { return PortalScreenCast::available(); });
  }();
  return backend;
}

std::string backendName(LinuxBackend backend) {
  return backend == LinuxBackend::wayland ? "wayland" : "x11";
}

LinuxPlatform makeLinuxPlatform() {
  LinuxPlatform p;
  p.backend = chosenBackend();
  if (p.backend == LinuxBackend::wayland) {
    // Xwayland, where the session has one, still serves the window list.
    const char* display = std::getenv("DISPLAY");
    std::shared_ptr<WindowSystem> xwayland;
    if (display && *display) xwayland = std::make_shared<X11WindowSystem>();
    p.windows = std::make_shared<WaylandWindowSystem>(xwayland);
    auto input = std::make_shared<WaylandInput>();
    p.input = input;
    // The capture gets the same WaylandInput object that the platform exposes as its input.
    p.screen = std::make_unique<WaylandScreenCapture>(p.windows, input);
  } else {
    p.windows = std::make_shared<X11WindowSystem>();
    p.screen = std::make_unique<X11ScreenCapture>(p.windows);
  }
  return p;
}

}  // namespace tavolu
