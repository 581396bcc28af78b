/*
 * Reads lines with getline until end of input or a read error, strips one trailing newline and
 * hands each parsed request to the preview; lines that do not parse are skipped.
 */
#include "capture/preview/camera_commands.h"

#include <cstdlib>

#include "capture/preview/camera_preview.h"

namespace tavolu {

void readCameraCommands(CameraPreview& preview, std::FILE* input) {
  char* buffer = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = ::getline(&buffer, &capacity, input)) >= 0) {
    std::string_view line(buffer, static_cast<size_t>(length));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (auto request = parseCameraRequest(line)) preview.set(*request);
  }
  std::free(buffer);
  // Ending input switches the camera off, and flush waits for that.
  preview.set(std::nullopt);
  preview.flush();
}

}  // namespace tavolu
