// Left and right button changes on X11, from XInput 2 raw button events on the root window. Raw
// events reach us whichever window is under the pointer and whatever grabs are active, and cost
// nothing while no button moves.
#pragma once

#include <memory>
#include <vector>

#include "platform/input.h"
#include "platform/linux/x11_event_thread.h"

namespace tavolu {

class X11ButtonWatch : public InputWatch {
 public:
  // Starts watching the named display (nullptr: $DISPLAY); nothing when it cannot be reached or
  // its server lacks XInput 2.1 (2.0 withholds raw events during grabs, so releases in a drag
  // would go unseen).
  static std::unique_ptr<X11ButtonWatch> start(const char* displayName, ButtonChange onChange);

 private:
  X11ButtonWatch(uint8_t opcode, ButtonChange onChange)
      : opcode_(opcode), onChange_(std::move(onChange)) {}
  // Event thread: a raw press or release, or a new button mapping.
  void handle(x11::Connection& connection, const xcb_generic_event_t& event);
  // Applies one raw press or release of a device button.
  void apply(uint32_t deviceButton, bool down);
  // Reads the server's button mapping (device button to the button clients see).
  void readMapping(x11::Connection& connection);

  uint8_t opcode_;  // XInput's major opcode, which its events carry
  ButtonChange onChange_;
  // Event thread, once started.
  std::vector<uint8_t> mapping_;
  bool left_ = false;
  bool right_ = false;
  std::unique_ptr<X11EventThread> events_;  // last: stopped before the rest goes
};

}  // namespace tavolu
