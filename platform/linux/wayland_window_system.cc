#include "platform/linux/wayland_window_system.h"

#include "platform/error.h"
#include "platform/linux/portal_screen_cast.h"
#include "platform/linux/wayland_outputs.h"

namespace tavolu {

WaylandWindowSystem::WaylandWindowSystem(std::shared_ptr<WindowSystem> xwayland)
    : xwayland_(std::move(xwayland)) {}

bool WaylandWindowSystem::screenCaptureAccess() { return PortalScreenCast::available(); }

bool WaylandWindowSystem::inputMonitoringAccess(bool) { return false; }

ShareableContent WaylandWindowSystem::shareableContent() {
  auto outputs = listWaylandOutputs();
  if (!outputs) {
    const char* d = std::getenv("WAYLAND_DISPLAY");
    throw Error("Wayland", 1,
                std::string("The Wayland compositor could not be reached (WAYLAND_DISPLAY=") +
                    (d ? d : "unset") + ").");
  }
  ShareableContent content;
  for (const WaylandOutput& o : *outputs) content.displays.push_back(waylandDisplay(o));
  return content;
}

std::optional<std::vector<Window>> WaylandWindowSystem::windowList() {
  if (!xwayland_) return std::nullopt;
  return xwayland_->windowList();
}

}  // namespace tavolu
