// Left and right button changes on X11, from XInput 2 raw button events on the root window. Raw
// events reach us whichever window is under the pointer and whatever grabs are active, and cost
// nothing while no button moves; a thread of the watch's own waits for them on a connection of
// its own.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/input.h"
#include "platform/linux/x11_connection.h"

namespace tavolu {

class X11ButtonWatch : public ButtonWatch {
 public:
  // Starts watching the named display (nullptr: $DISPLAY); nothing when it cannot be reached or
  // its server lacks XInput 2.1 (2.0 withholds raw events during grabs, so releases in a drag
  // would go unseen).
  static std::unique_ptr<X11ButtonWatch> start(const char* displayName, ButtonChange onChange);
  ~X11ButtonWatch() override;
  X11ButtonWatch(const X11ButtonWatch&) = delete;
  X11ButtonWatch& operator=(const X11ButtonWatch&) = delete;

 private:
  X11ButtonWatch(std::unique_ptr<x11::Connection> connection, uint8_t opcode, int stopFd,
                 ButtonChange onChange);
  // Watch thread: waits for events until told to stop or the connection breaks.
  void run();
  // Watch thread: applies one raw press or release of a device button.
  void apply(uint32_t deviceButton, bool down);
  // Reads the server's button mapping (device button to the button clients see).
  void readMapping();

  std::unique_ptr<x11::Connection> connection_;
  uint8_t opcode_;  // XInput's major opcode, which its events carry
  int stopFd_;      // an eventfd written to stop the thread
  ButtonChange onChange_;
  // Watch thread, after start.
  std::vector<uint8_t> mapping_;
  bool left_ = false;
  bool right_ = false;
  std::thread thread_;
};

}  // namespace tavolu
