// The window system of a Wayland session as an ordinary client sees it: displays from the
// compositor's outputs, no window list of other clients (windows of an Xwayland server where
// one is reachable), and no input monitoring.
#pragma once

#include <memory>

#include "platform/window_system.h"

namespace tavolu {

class WaylandWindowSystem : public WindowSystem {
 public:
  // `xwayland`: the X11 window system of the session's Xwayland server, if any.
  explicit WaylandWindowSystem(std::shared_ptr<WindowSystem> xwayland = nullptr);

  // The portal decides per session; reading the screen is possible where it answers.
  bool screenCaptureAccess() override;
  // Wayland gives ordinary clients no global input: always false, never asks.
  bool inputMonitoringAccess(bool request) override;
  // The outputs as displays; no windows or applications. Throws Error without a compositor.
  ShareableContent shareableContent() override;
  // Xwayland's windows where reachable, else nothing.
  std::optional<std::vector<Window>> windowList() override;

 private:
  std::shared_ptr<WindowSystem> xwayland_;
};

}  // namespace tavolu
