#include "platform/linux/x11_cursor_watch.h"

#include <xcb/xfixes.h>

#include <cstdlib>

namespace tavolu {

std::unique_ptr<X11CursorWatch> X11CursorWatch::start(const char* displayName,
                                                      std::function<void()> onChange) {
  auto connection = x11::Connection::open(displayName);
  if (!connection) return nullptr;
  xcb_connection_t* c = connection->get();
  // XFixes must be told the client's version before its requests are used.
  auto version =
      x11::reply(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
  if (!version) return nullptr;
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_xfixes_select_cursor_input_checked(c, connection->root(),
                                                XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR));
  if (error) {
    free(error);
    return nullptr;
  }
  const uint8_t notifyType =
      xcb_get_extension_data(c, &xcb_xfixes_id)->first_event + XCB_XFIXES_CURSOR_NOTIFY;
  std::unique_ptr<X11CursorWatch> watch(new X11CursorWatch);
  watch->events_ = X11EventThread::start(std::move(connection),
                                         [notifyType, onChange = std::move(onChange)](
                                             x11::Connection&, const xcb_generic_event_t& event) {
                                           if ((event.response_type & 0x7f) == notifyType)
                                             onChange();
                                         });
  if (!watch->events_) return nullptr;
  return watch;
}

}  // namespace tavolu
