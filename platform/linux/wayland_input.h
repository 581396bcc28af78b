// Input on a Wayland session as far as an ordinary client can know it: the pointer's position
// and look as the running screen stream's cursor metadata reports them. Wayland gives no global
// buttons, keys or keyboard layout to such a client, so those read as nothing.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/input.h"

namespace tavolu {

class WaylandInput : public Input {
 public:
  // The pointer as a stream sees it now (any thread): its global location, and its look (none
  // when hidden).
  void report(Point location, std::shared_ptr<const CursorImage> image);
  // No stream reports the pointer any more.
  void forget();

  // The reported location; buttons always up. Nothing before a stream has reported.
  std::optional<PointerState> pointer() override;
  uint64_t modifiers() override { return 0; }
  std::optional<Keymap> keymap() override { return std::nullopt; }
  // The reported look; nothing while hidden or unknown.
  std::optional<CursorImage> cursorImage() override;
  std::unique_ptr<KeyboardLayout> currentLayout() override { return nullptr; }

 private:
  std::mutex mutex_;
  std::optional<Point> location_;
  std::shared_ptr<const CursorImage> image_;
};

}  // namespace tavolu
