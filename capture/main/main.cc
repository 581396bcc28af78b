// tavolu-capture: records the screen, camera and sound; lists sources; previews cameras;
// watches the front window; copies a file to the clipboard. See README.md.
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/main/command_channel.h"
#include "capture/main/command_line.h"
#include "capture/main/event_channel.h"
#include "capture/main/process_exit.h"
#include "capture/preview/camera_preview_mode.h"
#include "capture/session/capture.h"
#include "capture/sources/list_sources.h"
#include "capture/utility/utility_modes.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/linux_cameras.h"
#include "platform/linux/linux_device_discovery.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_input.h"
#include "platform/standard_descriptors.h"
#include "platform/thread_name.h"

using namespace tavolu;

int main(int argc, char** argv) {
  // Pictures (megabytes each, made and freed on several threads) are mapped on their own and
  // given back to the system when freed. Left to itself, the allocator raises this threshold
  // after the first such free and keeps later pictures in per-thread arenas, which hold on to
  // the memory of every picture that was ever queued.
  mallopt(M_MMAP_THRESHOLD, 2 << 20);
  // The H.264 encoder asks for huge pages for its large buffers, of which it touches only a
  // part: each touch then makes the kernel clear 2 MB, costing memory and start-up time.
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  tavolu::openClosedStandardDescriptors();
  // A reader that went away makes writes fail instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  outputLock();

  const CommandLine cl = parseCommandLine(std::vector<std::string>(argv, argv + argc));
  asio::io_context mainLoop;
  auto keepAlive = asio::make_work_guard(mainLoop);

  if (cl.mode == CommandLine::Mode::cameraPreview) runCameraPreviewMode(mainLoop);

  // X11 or Wayland, chosen once for the process.
  LinuxPlatform platform = makeLinuxPlatform();
  std::shared_ptr<WindowSystem> windows = platform.windows;
  switch (cl.mode) {
    case CommandLine::Mode::inputMonitoring:
      exitProcess(runInputMonitoring(*windows, cl.requestAccess));
    case CommandLine::Mode::copyFile: {
      X11Clipboard clipboard;
      exitProcess(runCopyFile(cl.copyPath, clipboard));
    }
    case CommandLine::Mode::watchWindows:
      runWindowWatch(*windows, cl.excludedPid, mainLoop);
      exitProcess(0);
    default:
      break;
  }

  // Source listing and recording: the one recording session of the process.
  LinuxCameras cameras;
  LinuxDeviceDiscovery discovery(cameras);
  // Wayland's pointer comes from the screen streams; X11 input is read on a connection of its own.
  std::shared_ptr<Input> input = platform.input;
  try {
    if (!input) input = X11Input::open();
  } catch (const Error&) {
    // Without an X display there is nothing to record; starts fail on their own.
  }
  CaptureServices services;
  services.screen = platform.screen.get();
  services.windows = windows.get();
  services.cameras = &cameras;
  services.input = input;
  services.mainLoop = &mainLoop;
  services.sleepSeconds = [](int64_t s) { std::this_thread::sleep_for(std::chrono::seconds(s)); };
  services.exitProcess = [](int status) { exitProcess(status); };
  // The display line also names the backend.
  services.writeDiagnostic = [backend = backendName(platform.backend)](std::string line) {
    if (!line.empty() && line.back() == '\n')
      line.insert(line.size() - 1, " (backend " + backend + ")");
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
    }
  };
  Capture recorder(std::move(services));
  asio::thread_pool tasks(4);
  CommandChannel commands(recorder, tasks, [](int status) { exitProcess(status); });

  if (cl.mode == CommandLine::Mode::list) {
    asio::post(tasks, [&] {
      try {
        listSources(*windows, discovery);
        exitProcess(0);
      } catch (const Error& e) {
        recorder.fail(e);
      }
    });
  } else {
    std::thread([&] {
      nameThisThread("commands");
      commands.readCommands(STDIN_FILENO);
    }).detach();
  }
  mainLoop.run();
  exitProcess(0);
}
