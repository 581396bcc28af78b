// Which window system backend the process uses, chosen once: Wayland where the session is a
// Wayland one (WAYLAND_DISPLAY set and the ScreenCast portal answers), X11 otherwise;
// TAVOLU_BACKEND=x11 or =wayland forces one. Builds that backend's window system and screen
// capture.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/input.h"
#include "platform/screen_stream.h"
#include "platform/window_system.h"

namespace tavolu {

enum class LinuxBackend { x11, wayland };

// The choice from the forced name (may be null), whether WAYLAND_DISPLAY is set, and a probe
// of the portal (asked only when it decides).
LinuxBackend decideBackend(const char* forced, bool waylandDisplay,
                           const std::function<bool()>& portalAnswers);

// The process's backend, decided on first use from the environment.
LinuxBackend chosenBackend();

// "x11" or "wayland".
std::string backendName(LinuxBackend backend);

struct LinuxPlatform {
  LinuxBackend backend = LinuxBackend::x11;
  std::shared_ptr<WindowSystem> windows;
  std::unique_ptr<ScreenCapture> screen;
  // Wayland: the pointer as the screen streams report it. X11: none; the program opens its own
  // X connection for input (X11Input) where it needs one.
  std::shared_ptr<Input> input;
};

// The chosen backend's window system and screen capture.
LinuxPlatform makeLinuxPlatform();

}  // namespace tavolu
