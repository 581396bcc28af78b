#include "platform/linux/x11_input.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <string>

#include "platform/error.h"
#include "platform/linux/x11_button_watch.h"
#include "platform/linux/x11_cursor_watch.h"

namespace tavolu {

using x11::reply;

namespace {

// The spacing character a dead key shows on its keycap, where it has one.
const char* deadKeyCharacter(xkb_keysym_t sym) {
  switch (sym) {
    case XKB_KEY_dead_grave:
      return "`";
    case XKB_KEY_dead_acute:
      return "´";
    case XKB_KEY_dead_circumflex:
      return "^";
    case XKB_KEY_dead_tilde:
      return "~";
    case XKB_KEY_dead_macron:
      return "¯";
    case XKB_KEY_dead_breve:
      return "˘";
    case XKB_KEY_dead_abovedot:
      return "˙";
    case XKB_KEY_dead_diaeresis:
      return "¨";
    case XKB_KEY_dead_abovering:
      return "˚";
    case XKB_KEY_dead_doubleacute:
      return "˝";
    case XKB_KEY_dead_caron:
      return "ˇ";
    case XKB_KEY_dead_cedilla:
      return "¸";
    case XKB_KEY_dead_ogonek:
      return "˛";
    default:
      return nullptr;
  }
}

class XkbLayout : public KeyboardLayout {
 public:
  XkbLayout(xkb_keymap* keymap, xkb_layout_index_t layout) : keymap_(keymap), layout_(layout) {}
  ~XkbLayout() override { xkb_keymap_unref(keymap_); }

  std::string characterOf(uint8_t keyCode) const override {
    xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, keyCode);
    if (layouts == 0) return {};
    // A key with fewer groups than the active one wraps round, as the server does by default.
    xkb_layout_index_t layout = layout_ % layouts;
    const xkb_keysym_t* syms = nullptr;
    int count = xkb_keymap_key_get_syms_by_level(keymap_, keyCode, layout, 0, &syms);
    if (count < 1) return {};
    if (const char* dead = deadKeyCharacter(syms[0])) return dead;
    char text[16];
    int size = xkb_keysym_to_utf8(syms[0], text, sizeof text);
    if (size <= 1) return {};  // no character (size counts the terminating zero)
    return std::string(text, static_cast<size_t>(size - 1));
  }

 private:
  xkb_keymap* keymap_;
  xkb_layout_index_t layout_;
};

}  // namespace

std::shared_ptr<X11Input> X11Input::open(const char* displayName) {
  auto connection = x11::Connection::open(displayName);
  if (!connection) {
    const char* name = displayName ? displayName : std::getenv("DISPLAY");
    throw Error("X11", 1,
                std::string("Cannot open the X display \"") + (name ? name : "") +
                    "\"; check that DISPLAY names a running X server.");
  }
  auto input = std::shared_ptr<X11Input>(new X11Input(std::move(connection)));
  input->displayName_ = displayName ? displayName : "";
  return input;
}

X11Input::X11Input(std::unique_ptr<x11::Connection> connection)
    : connection_(std::move(connection)), conn_(connection_->get()), root_(connection_->root()) {
  // XFixes must be told the client's version before its requests are used.
  auto version =
      reply(xcb_xfixes_query_version_reply(conn_, xcb_xfixes_query_version(conn_, 4, 0), nullptr));
  xfixes_ = version != nullptr;
  if (xkb_x11_setup_xkb_extension(
          conn_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    keyboardDevice_ = xkb_x11_get_core_keyboard_device_id(conn_);
    xkbContext_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_ = keyboardDevice_ >= 0 && xkbContext_;
  }
}

X11Input::~X11Input() {
  if (xkbContext_) xkb_context_unref(xkbContext_);
}

std::optional<PointerState> X11Input::pointer() {
  auto r = reply(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
  if (!r || !r->same_screen) return std::nullopt;
  PointerState state;
  state.location = {static_cast<double>(r->root_x), static_cast<double>(r->root_y)};
  state.left = r->mask & XCB_KEY_BUT_MASK_BUTTON_1;
  state.right = r->mask & XCB_KEY_BUT_MASK_BUTTON_3;
  return state;
}

uint64_t X11Input::modifiers() {
  auto r = reply(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
  if (!r) return 0;
  uint64_t flags = 0;
  if (r->mask & XCB_MOD_MASK_SHIFT) flags |= kModifierShift;
  if (r->mask & XCB_MOD_MASK_CONTROL) flags |= kModifierControl;
  if (r->mask & XCB_MOD_MASK_1) flags |= kModifierOption;   // Alt
  if (r->mask & XCB_MOD_MASK_4) flags |= kModifierCommand;  // Super
  return flags;
}

std::optional<Keymap> X11Input::keymap() {
  auto r = reply(xcb_query_keymap_reply(conn_, xcb_query_keymap(conn_), nullptr));
  if (!r) return std::nullopt;
  Keymap map;
  for (int code = 0; code < 256; ++code)
    if (r->keys[code / 8] & (1u << (code % 8))) map.set(static_cast<size_t>(code));
  return map;
}

namespace {

// The cursor image as `c` may read it; `refused` tells whether the server answered with an
// error rather than with no cursor.
std::optional<CursorImage> readCursor(xcb_connection_t* c, bool* refused) {
  xcb_generic_error_t* error = nullptr;
  auto r = reply(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), &error));
  *refused = error != nullptr;
  free(error);
  if (!r || r->width == 0 || r->height == 0) return std::nullopt;
  const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(r.get());
  int length = xcb_xfixes_get_cursor_image_cursor_image_length(r.get());
  size_t count = static_cast<size_t>(r->width) * r->height;
  if (!pixels || length < 0 || static_cast<size_t>(length) < count) return std::nullopt;
  CursorImage image;
  image.width = r->width;
  image.height = r->height;
  image.hotSpot = {static_cast<double>(r->xhot), static_cast<double>(r->yhot)};
  image.argb.assign(pixels, pixels + count);
  return image;
}

}  // namespace

std::optional<CursorImage> X11Input::cursorImage() {
  if (!xfixes_) return std::nullopt;
  std::lock_guard lock(cursorMutex_);
  if (!watchingCursor_) {
    // Told from the first look on, so that no change goes unnoticed.
    xcb_xfixes_select_cursor_input(conn_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    xcb_flush(conn_);
    watchingCursor_ = true;
  }
  const uint8_t notifyType =
      xcb_get_extension_data(conn_, &xcb_xfixes_id)->first_event + XCB_XFIXES_CURSOR_NOTIFY;
  bool changed = cursorNotified_->exchange(false);
  while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
    if ((e->response_type & 0x7f) == notifyType) changed = true;
    free(e);
  }
  if (changed) cursorChanged_ = true;
  // The cursor on screen is the one last read until XFixes tells of another: the sampler asks
  // sixty times a second, and a read is a round trip with the whole image.
  if (!changed && lastCursor_) return lastCursor_;
  bool refused = false;
  auto image = readCursor(cursorReader_ ? cursorReader_->get() : conn_, &refused);
  lastCursor_ = image;
  if (image || !refused || !cursorChanged_) return image;
  // The server refuses to show a cursor whose creator has gone (xsetroot and the like exit at
  // once) while that client's slot is empty. A new connection takes the lowest free slot,
  // which is usually that one; it is kept while it can read. At most one try per change.
  cursorChanged_ = false;
  auto fresh = x11::Connection::open(displayName_.empty() ? nullptr : displayName_.c_str());
  if (!fresh) return std::nullopt;
  free(xcb_xfixes_query_version_reply(fresh->get(), xcb_xfixes_query_version(fresh->get(), 4, 0),
                                      nullptr));
  image = readCursor(fresh->get(), &refused);
  if (image) cursorReader_ = std::move(fresh);
  lastCursor_ = image;
  return image;
}

std::unique_ptr<KeyboardLayout> X11Input::currentLayout() {
  if (!xkb_) return nullptr;
  std::lock_guard lock(xkbMutex_);
  // Fetched afresh every time, so a layout switched since the last call is seen.
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(xkbContext_, conn_, keyboardDevice_,
                                                      XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return nullptr;
  xkb_layout_index_t layout = 0;
  if (xkb_state* state = xkb_x11_state_new_from_device(keymap, conn_, keyboardDevice_)) {
    layout = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);
  }
  return std::make_unique<XkbLayout>(keymap, layout);
}

std::unique_ptr<InputWatch> X11Input::watchButtons(ButtonChange onChange) {
  return X11ButtonWatch::start(displayName_.empty() ? nullptr : displayName_.c_str(),
                               std::move(onChange));
}

std::unique_ptr<InputWatch> X11Input::watchCursor(std::function<void()> onChange) {
  if (!xfixes_) return nullptr;
  return X11CursorWatch::start(displayName_.empty() ? nullptr : displayName_.c_str(),
                               [notified = cursorNotified_, onChange = std::move(onChange)] {
                                 notified->store(true);
                                 onChange();
                               });
}

}  // namespace tavolu
