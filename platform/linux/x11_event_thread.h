// A thread that waits for the events of one X connection and hands each to a handler, until it
// is destroyed. It sleeps in poll() between events, so a connection that hears nothing costs
// nothing.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/linux/x11_connection.h"

namespace tavolu {

class X11EventThread {
 public:
  // Called on the thread with the connection (for requests the event calls for) and the event.
  using Handler =
      std::function<void(x11::Connection& connection, const xcb_generic_event_t& event)>;

  // Starts handling the events of `connection`; nothing when no thread can be had.
  static std::unique_ptr<X11EventThread> start(std::unique_ptr<x11::Connection> connection,
                                               Handler handler);
  // Stops the thread: once it returns, the handler is not called again.
  ~X11EventThread();
  X11EventThread(const X11EventThread&) = delete;
  X11EventThread& operator=(const X11EventThread&) = delete;

 private:
  X11EventThread(std::unique_ptr<x11::Connection> connection, int stopFd, Handler handler);
  // Handles events until told to stop or the connection breaks.
  void run();

  std::unique_ptr<x11::Connection> connection_;
  int stopFd_;  // an eventfd written to stop the thread
  Handler handler_;
  std::thread thread_;
};

}  // namespace tavolu
