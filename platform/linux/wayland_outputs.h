// The compositor's outputs (wl_output, with xdg-output for their logical position and size):
// name, logical position and size, scale. A display's id is derived from the output's name,
// which the compositor keeps for its lifetime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_system.h"

namespace tavolu {

struct WaylandOutput {
  std::string name;           // e.g. "Meta-0"; make and model where the compositor gives no name
  int x = 0, y = 0;           // logical position
  int width = 0, height = 0;  // logical size
  int scale = 1;
};

// The outputs of the compositor at $WAYLAND_DISPLAY; none when it cannot be reached.
std::optional<std::vector<WaylandOutput>> listWaylandOutputs();

// The display entry of an output: a stable nonzero id from its name, frame in points.
Display waylandDisplay(const WaylandOutput& output);

}  // namespace tavolu
