#include "platform/linux/x11_event_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <system_error>

#include "platform/thread_name.h"

namespace tavolu {

std::unique_ptr<X11EventThread> X11EventThread::start(std::unique_ptr<x11::Connection> connection,
                                                      Handler handler) {
  int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) return nullptr;
  std::unique_ptr<X11EventThread> events(
      new X11EventThread(std::move(connection), stopFd, std::move(handler)));
  try {
    events->thread_ = std::thread([raw = events.get()] {
      nameThisThread("x11 events");
      raw->run();
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return events;
}

X11EventThread::X11EventThread(std::unique_ptr<x11::Connection> connection, int stopFd,
                               Handler handler)
    : connection_(std::move(connection)), stopFd_(stopFd), handler_(std::move(handler)) {}

X11EventThread::~X11EventThread() {
  uint64_t one = 1;
  // An eventfd takes a write unless its counter is about to overflow, which one write cannot do.
  [[maybe_unused]] ssize_t written = write(stopFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  close(stopFd_);
}

void X11EventThread::run() {
  xcb_connection_t* c = connection_->get();
  pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stopFd_, POLLIN, 0}};
  while (connection_->alive()) {
    // Everything already read from the socket first: poll() only tells of what is still in it.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      x11::Reply<xcb_generic_event_t> event(e);
      handler_(*connection_, *e);
    }
    if (poll(fds, 2, -1) < 0) continue;  // interrupted
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
  }
}

}  // namespace tavolu
