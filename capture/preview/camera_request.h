// One request line of the camera preview mode: a JSON object naming the camera to show.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavolu {

// What one input line asks for: nothing (the line is ignored), or a request whose value is the
// camera's unique id, or no camera.
std::optional<std::optional<std::string>> parseCameraRequest(std::string_view line);

}  // namespace tavolu
