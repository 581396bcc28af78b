/*
 * Parses the line as JSON without throwing exceptions; anything that is not an object is ignored.
 */
#include "capture/preview/camera_request.h"

#include "capture/main/event_channel.h"

namespace tavolu {

std::optional<std::optional<std::string>> parseCameraRequest(std::string_view line) {
  Json object = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;  // invalid JSON, arrays and bare values
  auto camera = object.find("camera");
  if (camera != object.end() && camera->is_string())
    return std::optional<std::string>(camera->get<std::string>());
  // An object without a string "camera", such as {"camera": null}, asks for no camera.
  return std::optional<std::string>();
}

}  // namespace tavolu
