// Input on X11: pointer and buttons from QueryPointer, button changes from XInput 2 raw events,
// keys from QueryKeymap, the cursor and its changes from XFixes, the keyboard layout through
// xkbcommon. Uses a connection of its own (the watches each have one more); every method may be
// called from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/input.h"
#include "platform/linux/x11_connection.h"

struct xkb_context;

namespace tavolu {

class X11Input : public Input {
 public:
  // Connects to the named display (nullptr: $DISPLAY); throws Error when it cannot.
  static std::shared_ptr<X11Input> open(const char* displayName = nullptr);
  ~X11Input() override;
  X11Input(const X11Input&) = delete;
  X11Input& operator=(const X11Input&) = delete;

  std::optional<PointerState> pointer() override;
  uint64_t modifiers() override;
  std::optional<Keymap> keymap() override;
  std::optional<CursorImage> cursorImage() override;
  std::unique_ptr<KeyboardLayout> currentLayout() override;
  std::unique_ptr<InputWatch> watchButtons(ButtonChange onChange) override;
  std::unique_ptr<InputWatch> watchCursor(std::function<void()> onChange) override;

 private:
  explicit X11Input(std::unique_ptr<x11::Connection> connection);

  std::unique_ptr<x11::Connection> connection_;  // our own, not shared with other backends
  xcb_connection_t* conn_;
  xcb_window_t root_;
  bool xfixes_ = false;
  std::string displayName_;  // as opened; empty for $DISPLAY
  // Cursor reads: the connection that reads (ours unless a later one had to take over),
  // whether XFixes told of a change since the last refused read, and the last image read, which
  // stands until XFixes tells of a change.
  std::mutex cursorMutex_;
  std::unique_ptr<x11::Connection> cursorReader_;
  bool watchingCursor_ = false;
  bool cursorChanged_ = true;
  std::optional<CursorImage> lastCursor_;
  // Set by cursor watches when they hear of a change: our own connection may not have read its
  // notification yet when the watcher asks for the new image.
  std::shared_ptr<std::atomic<bool>> cursorNotified_ = std::make_shared<std::atomic<bool>>(false);
  bool xkb_ = false;
  int32_t keyboardDevice_ = -1;
  std::mutex xkbMutex_;  // the xkbcommon context is not thread-safe
  xkb_context* xkbContext_ = nullptr;
};

}  // namespace tavolu
