// tavolu-test-window: one real X11 window for black-box tests, with the properties the
// programs read (title, class, application id, pid, opacity, type) set from the command line.
// Prints "ready <window id>" once mapped, then obeys commands on standard input, one per line:
// "--root-cursor GLYPH" instead sets the root window's cursor to that glyph of the cursor font
// and exits at once, as xsetroot -cursor_name does; "--cursor GLYPH" gives the window that
// cursor.
// "--wm-name TYPE HEX" stores only WM_NAME, as the given bytes (hex) of the given type.
//   move X Y | resize W H | title TEXT | color RRGGBB | raise | unmap | map | quit
// and exits at end of input.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Interns `name` with a blocking round trip and gives XCB_ATOM_NONE when no reply comes.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(r);
  return a;
}

void setText(xcb_connection_t* c, xcb_window_t w, const char* prop, const char* type,
             const std::string& text) {
  // "STRING" maps to the predefined atom without a round trip; any other type name is interned,
  // and so is the property name on every call.
  xcb_atom_t t = std::strcmp(type, "STRING") == 0 ? xcb_atom_t{XCB_ATOM_STRING} : atom(c, type);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, prop), t, 8, text.size(), text.data());
}

void setCardinal(xcb_connection_t* c, xcb_window_t w, const char* prop, xcb_atom_t type,
                 uint32_t v) {
  // Always exactly one 32-bit item.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, prop), type, 32, 1, &v);
}

// A cursor showing `glyph` of the standard cursor font.
xcb_cursor_t glyphCursor(xcb_connection_t* c, int glyph) {
  xcb_font_t font = xcb_generate_id(c);
  xcb_open_font(c, font, 6, "cursor");
  xcb_cursor_t cursor = xcb_generate_id(c);
  // The mask is the next glyph of the cursor font, as XCreateFontCursor does, so even shape
  // numbers give proper cursors; foreground black, background white. The font may be closed at
  // once because the cursor already holds its glyphs.
  xcb_create_glyph_cursor(c, cursor, font, font, glyph, glyph + 1, 0, 0, 0, 0xffff, 0xffff, 0xffff);
  xcb_close_font(c, font);
  return cursor;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "Test window", cls = "TavoluTest", instance = "tavolu-test", appId, type;
  int x = 100, y = 100, width = 400, height = 300;
  // The default is this process's own pid; a negative --pid leaves _NET_WM_PID unset (see the `pid
  // >= 0` check below).
  long pid = getpid();
  // Negative means "not given": no opacity property is written. Likewise a cursor value of -1
  // means none is set.
  double opacity = -1;
  bool override = false, noTitle = false, noClass = false;
  std::string wmNameType, wmNameBytes;
  int rootCursor = -1, windowCursor = -1;
  uint32_t color = 0x3366cc;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps `i` past the value so it is not read as an option; with no value left it returns "",
    // which atoi turns into 0. Unknown options are skipped without an error.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--title")
      title = next();
    else if (a == "--no-title")
      noTitle = true;
    else if (a == "--class")
      cls = next();
    else if (a == "--no-class")
      noClass = true;
    else if (a == "--instance")
      instance = next();
    else if (a == "--app-id")
      appId = next();
    else if (a == "--type")
      type = next();
    else if (a == "--x")
      x = std::atoi(next().c_str());
    else if (a == "--y")
      y = std::atoi(next().c_str());
    else if (a == "--width")
      width = std::atoi(next().c_str());
    else if (a == "--height")
      height = std::atoi(next().c_str());
    else if (a == "--pid")
      pid = std::atol(next().c_str());
    else if (a == "--opacity")
      opacity = std::atof(next().c_str());
    else if (a == "--override")
      override = true;
    else if (a == "--root-cursor")
      rootCursor = std::atoi(next().c_str());
    else if (a == "--cursor")
      windowCursor = std::atoi(next().c_str());
    else if (a == "--wm-name") {
      wmNameType = next();
      std::string hex = next();
      // Two hex digits per byte, so "4142" gives the bytes 0x41 0x42; an odd final digit is
      // dropped.
      for (size_t k = 0; k + 1 < hex.size(); k += 2)
        wmNameBytes += char(std::strtoul(hex.substr(k, 2).c_str(), nullptr, 16));
    } else if (a == "--color")
      color = std::strtoul(next().c_str(), nullptr, 16);
  }

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "tavolu-test-window: cannot open the display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // This mode never creates a window. The cursor can be freed at once since the root keeps it, and
  // the input-focus round trip makes sure the server has applied the change before the process
  // exits.
  if (rootCursor >= 0) {
    xcb_cursor_t cursor = glyphCursor(c, rootCursor);
    xcb_change_window_attributes(c, screen->root, XCB_CW_CURSOR, &cursor);
    xcb_free_cursor(c, cursor);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return 0;
  }
  xcb_window_t w = xcb_generate_id(c);
  // The values must follow the mask bits in ascending order: back pixel, override-redirect, event
  // mask. The colour goes in as the pixel value unchanged.
  uint32_t values[] = {color, override ? 1u : 0u,
                       XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, x, y, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  if (windowCursor >= 0) {
    xcb_cursor_t cursor = glyphCursor(c, windowCursor);
    xcb_change_window_attributes(c, w, XCB_CW_CURSOR, &cursor);
    xcb_free_cursor(c, cursor);
  }
  // --wm-name replaces both title properties; otherwise the title sets _NET_WM_NAME and WM_NAME
  // together unless --no-title is given.
  if (!wmNameType.empty()) {
    setText(c, w, "WM_NAME", wmNameType.c_str(), wmNameBytes);
  } else if (!noTitle) {
    setText(c, w, "_NET_WM_NAME", "UTF8_STRING", title);
    setText(c, w, "WM_NAME", "STRING", title);
  }
  if (!noClass) {
    // Instance first, then class, each NUL-terminated, as WM_CLASS requires.
    std::string wmClass = instance + '\0' + cls + '\0';
    setText(c, w, "WM_CLASS", "STRING", wmClass);
  }
  if (!appId.empty()) setText(c, w, "_GTK_APPLICATION_ID", "UTF8_STRING", appId);
  if (pid >= 0) setCardinal(c, w, "_NET_WM_PID", XCB_ATOM_CARDINAL, static_cast<uint32_t>(pid));
  if (opacity >= 0)
    setCardinal(c, w, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL,
                static_cast<uint32_t>(opacity * 0xFFFFFFFFu));
  if (!type.empty()) {
    // For example, "DOCK" becomes _NET_WM_WINDOW_TYPE_DOCK.
    xcb_atom_t t = atom(c, ("_NET_WM_WINDOW_TYPE_" + type).c_str());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                        32, 1, &t);
  }
  xcb_map_window(c, w);
  xcb_flush(c);
  // Wait until the server has mapped it.
  for (;;) {
    xcb_generic_event_t* e = xcb_wait_for_event(c);
    if (!e) return 1;
    // MapNotify arrives because of STRUCTURE_NOTIFY in the event mask; Expose and every other
    // event before it are discarded, and a null event means the connection broke.
    bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
    free(e);
    if (mapped) break;
  }
  std::printf("ready %u\n", w);
  std::fflush(stdout);

  std::string line;
  // The X descriptor is watched only so that incoming events wake the loop and are drained, and
  // the event queue never grows.
  pollfd fds[2] = {{0, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
  std::string pending;
  for (;;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) free(e);
    if (xcb_connection_has_error(c)) return 1;
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    char buf[4096];
    ssize_t n = read(0, buf, sizeof buf);
    // End of input or a read error ends the loop; a final line without a newline is never run.
    if (n <= 0) break;
    // Input is collected until a newline arrives, so commands split across reads still work.
    pending.append(buf, n);
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::istringstream cmd(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      std::string verb;
      cmd >> verb;
      if (verb == "move") {
        int32_t xy[2] = {0, 0};
        cmd >> xy[0] >> xy[1];
        // The cast keeps the bit pattern of negative positions, which the server reads as signed.
        uint32_t v[2] = {uint32_t(xy[0]), uint32_t(xy[1])};
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, v);
      } else if (verb == "resize") {
        uint32_t v[2] = {0, 0};
        cmd >> v[0] >> v[1];
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, v);
      } else if (verb == "title") {
        std::string t;
        // Takes the rest of the line, spaces included, after skipping leading blanks. Only
        // _NET_WM_NAME changes here, not WM_NAME.
        std::getline(cmd >> std::ws, t);
        setText(c, w, "_NET_WM_NAME", "UTF8_STRING", t);
      } else if (verb == "color") {
        std::string hex;
        cmd >> hex;
        uint32_t v = std::strtoul(hex.c_str(), nullptr, 16);
        xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXEL, &v);
        // A zero width and height clear the whole window, repainting it in the new background.
        xcb_clear_area(c, 0, w, 0, 0, 0, 0);
      } else if (verb == "raise") {
        uint32_t v = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &v);
      } else if (verb == "unmap") {
        xcb_unmap_window(c, w);
      } else if (verb == "map") {
        xcb_map_window(c, w);
      } else if (verb == "quit") {
        // Exits without printing "ok". Any other unknown verb is still acknowledged below.
        xcb_disconnect(c);
        return 0;
      }
      xcb_flush(c);
      // Acknowledge once the server has processed the command.
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      std::printf("ok\n");
      std::fflush(stdout);
    }
  }
  xcb_disconnect(c);
  return 0;
}
