// Changes of the cursor shown on X11, from XFixes cursor notifications on the root window: one
// for every new cursor image, none while the cursor stays as it is.
#pragma once

#include <functional>
#include <memory>

#include "platform/input.h"
#include "platform/linux/x11_event_thread.h"

namespace tavolu {

class X11CursorWatch : public InputWatch {
 public:
  // Starts watching the named display (nullptr: $DISPLAY); nothing when it cannot be reached or
  // lacks XFixes.
  static std::unique_ptr<X11CursorWatch> start(const char* displayName,
                                               std::function<void()> onChange);

 private:
  X11CursorWatch() = default;
  std::unique_ptr<X11EventThread> events_;
};

}  // namespace tavolu
