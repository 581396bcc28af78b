// libFuzzer target: arbitrary bytes as the lines tavolu-capture reads from its host, both the
// command lines of recording mode (with the start options read from them) and the camera
// requests of the camera preview mode. Any input must be ignored or understood, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture/main/command_channel.h"
#include "capture/preview/camera_request.h"
#include "capture/session/start_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start <= input.size();) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    if (auto command = tavolu::parseCommand(line)) {
      auto name = command->find("command");
      if (name != command->end() && *name == "start") (void)tavolu::parseStartOptions(*command);
    }
    (void)tavolu::parseCameraRequest(line);
    start = end + 1;
  }
  return 0;
}
