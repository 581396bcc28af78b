#include "platform/linux/x11_button_watch.h"

#include <xcb/xinput.h>

#include <cstdlib>

namespace tavolu {

using x11::reply;

namespace {

constexpr uint8_t kLeft = 1, kRight = 3;  // core button numbers

}  // namespace

std::unique_ptr<X11ButtonWatch> X11ButtonWatch::start(const char* displayName,
                                                      ButtonChange onChange) {
  auto connection = x11::Connection::open(displayName);
  if (!connection) return nullptr;
  xcb_connection_t* c = connection->get();
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
  if (!extension || !extension->present) return nullptr;
  auto version =
      reply(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
  if (!version || version->major_version < 2 ||
      (version->major_version == 2 && version->minor_version < 1))
    return nullptr;

  // Raw events come once per press through the master pointer, whichever device made it.
  struct {
    xcb_input_event_mask_t head;
    uint32_t bits;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
         XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_input_xi_select_events_checked(c, connection->root(), 1, &mask.head));
  if (error) {
    free(error);
    return nullptr;
  }

  std::unique_ptr<X11ButtonWatch> watch(
      new X11ButtonWatch(extension->major_opcode, std::move(onChange)));
  watch->readMapping(*connection);
  // Asked after the events were selected: a change in between shows in both, and applying it
  // twice does no harm.
  if (auto r =
          reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection->root()), nullptr))) {
    watch->left_ = r->mask & XCB_KEY_BUT_MASK_BUTTON_1;
    watch->right_ = r->mask & XCB_KEY_BUT_MASK_BUTTON_3;
  }
  watch->events_ = X11EventThread::start(
      std::move(connection),
      [raw = watch.get()](x11::Connection& connection, const xcb_generic_event_t& event) {
        raw->handle(connection, event);
      });
  if (!watch->events_) return nullptr;
  return watch;
}

void X11ButtonWatch::handle(x11::Connection& connection, const xcb_generic_event_t& event) {
  uint8_t type = event.response_type & 0x7f;
  if (type == XCB_GE_GENERIC) {
    const auto& raw = reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event);
    if (raw.extension != opcode_) return;
    if (raw.event_type == XCB_INPUT_RAW_BUTTON_PRESS) apply(raw.detail, true);
    if (raw.event_type == XCB_INPUT_RAW_BUTTON_RELEASE) apply(raw.detail, false);
  } else if (type == XCB_MAPPING_NOTIFY) {
    const auto& notify = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
    if (notify.request == XCB_MAPPING_POINTER) readMapping(connection);
  }
}

void X11ButtonWatch::readMapping(x11::Connection& connection) {
  xcb_connection_t* c = connection.get();
  auto r = reply(xcb_get_pointer_mapping_reply(c, xcb_get_pointer_mapping(c), nullptr));
  if (!r) return;  // the last mapping read stands
  const uint8_t* map = xcb_get_pointer_mapping_map(r.get());
  mapping_.assign(map, map + xcb_get_pointer_mapping_map_length(r.get()));
}

void X11ButtonWatch::apply(uint32_t deviceButton, bool down) {
  // Raw events carry the device's button; clients see it through the server's mapping (a
  // left-handed mapping swaps 1 and 3). Buttons beyond the map keep their number.
  uint32_t button = deviceButton >= 1 && deviceButton <= mapping_.size()
                        ? mapping_[deviceButton - 1]
                        : deviceButton;
  bool left = left_, right = right_;
  if (button == kLeft) left = down;
  if (button == kRight) right = down;
  if (left == left_ && right == right_) return;
  left_ = left;
  right_ = right;
  onChange_(left, right);
}

}  // namespace tavolu
