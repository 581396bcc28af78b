// Screen capture on Wayland through the desktop portal: display filters over the compositor's
// outputs, streams that ask the portal for the display (once; later with the kept grant), and
// the portal's share dialog as the picker.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/linux/portal_grant_store.h"
#include "platform/linux/wayland_screen_stream.h"
#include "platform/screen_stream.h"
#include "platform/window_system.h"

namespace tavolu {

class WaylandInput;

class WaylandScreenCapture : public ScreenCapture {
 public:
  // `input` (may be null) hears the pointer of each stream that runs.
  WaylandScreenCapture(std::shared_ptr<WindowSystem> windows,
                       std::shared_ptr<WaylandInput> input = nullptr,
                       PortalGrantStore grants = PortalGrantStore());

  ShareableContent shareableContent() override;
  ContentFilter displayFilter(const Display& display, const std::vector<Application>& excluded,
                              const std::vector<Window>& excepting) override;
  ContentFilter windowFilter(const Window& window) override;
  // The portal's dialog with monitors and windows; Error "Capture" 9 when cancelled.
  ContentFilter pick(const std::string& excludedBundleId) override;
  std::unique_ptr<ScreenStream> createStream(const ContentFilter& filter,
                                             const StreamConfiguration& config,
                                             StreamDelegate& delegate, QueuePost post) override;

 private:
  std::shared_ptr<WindowSystem> windows_;
  std::shared_ptr<WaylandInput> input_;
  PortalGrantStore grants_;
  std::mutex mutex_;
  // What the dialog shared, until a stream takes it; then its token for later streams.
  struct Picked {
    std::shared_ptr<PortalScreenCast> session;
    std::optional<PortalScreenCast::Started> started;
    std::optional<std::string> token;
  };
  std::map<uint32_t, Picked> pickedWindows_;
  std::map<uint32_t, Picked> pickedDisplays_;
};

}  // namespace tavolu
