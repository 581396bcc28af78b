/*
 * Lists the X server's displays and windows for shareableContent and windowList, each holding
 * mutex_ over a connection that is opened lazily and reopened once lost. displays reads RandR 1.5
 * monitors, primary first, and falls back to one whole-screen display. windows walks the stacking
 * order from top to bottom, and describe turns each window's attributes, geometry, root position
 * and EWMH/ICCCM properties into a Window, dropping input-only, vanished and desktop windows.
 */
#include "platform/linux/x11_window_system.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/error.h"
#include "platform/linux/display_id.h"

namespace tavolu {
namespace {

// Window levels for windows that are not ordinary application windows.
constexpr int64_t kDockLayer = 20;
// Notifications rank above docks, and override-redirect windows above both.
constexpr int64_t kNotificationLayer = 25;
constexpr int64_t kOverrideRedirectLayer = 101;

// Names the DISPLAY value tried, or "unset", so the failure can be traced.
std::string noDisplayMessage() {
  const char* d = std::getenv("DISPLAY");
  return std::string("No X display could be opened (DISPLAY=") + (d ? d : "unset") + ").";
}

// The name of a monitor's first output, else the monitor's own name.
std::string monitorName(x11::Connection& c, const xcb_randr_monitor_info_t& m) {
  // The output name has no terminating NUL, so its length is used; the atom-name fallback yields
  // "" when even that request fails.
  xcb_connection_t* conn = c.get();
  if (xcb_randr_monitor_info_outputs_length(&m) > 0) {
    xcb_randr_output_t output = xcb_randr_monitor_info_outputs(&m)[0];
    x11::Reply<xcb_randr_get_output_info_reply_t> o(xcb_randr_get_output_info_reply(
        conn, xcb_randr_get_output_info(conn, output, XCB_CURRENT_TIME), nullptr));
    if (o)
      return std::string(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(o.get())),
                         xcb_randr_get_output_info_name_length(o.get()));
  }
  x11::Reply<xcb_get_atom_name_reply_t> n(
      xcb_get_atom_name_reply(conn, xcb_get_atom_name(conn, m.name), nullptr));
  if (!n) return "";
  return std::string(xcb_get_atom_name_name(n.get()), xcb_get_atom_name_name_length(n.get()));
}

}  // namespace

// Callers must hold mutex_; returns null when no display can be opened.
x11::Connection* X11WindowSystem::connection() {
  if (!conn_ || !conn_->alive()) conn_ = x11::Connection::open();
  return conn_.get();
}

bool X11WindowSystem::screenCaptureAccess() {
  std::lock_guard lock(mutex_);
  return connection() != nullptr;
}

bool X11WindowSystem::inputMonitoringAccess(bool) {
  // Polling the pointer and keyboard needs no permission on X11, only a display.
  std::lock_guard lock(mutex_);
  return connection() != nullptr;
}

// Applications are collected once per pid and bundleId, in the order of their top-most on-screen
// window. Throws code 1 without a display and code 2 when the connection broke during the queries,
// whose replies then come back null and would leave a partial list.
ShareableContent X11WindowSystem::shareableContent() {
  std::lock_guard lock(mutex_);
  x11::Connection* c = connection();
  if (!c) throw Error("X11", 1, noDisplayMessage());
  ShareableContent content;
  content.displays = displays(*c);
  for (Window& w : windows(*c)) {
    if (!w.onScreen) continue;
    if (w.app) {
      auto same = [&](const Application& a) {
        return a.pid == w.app->pid && a.bundleId == w.app->bundleId;
      };
      if (std::none_of(content.applications.begin(), content.applications.end(), same))
        content.applications.push_back(*w.app);
    }
    content.windows.push_back(std::move(w));
  }
  if (!c->alive()) throw Error("X11", 2, "The connection to the X server was lost.");
  return content;
}

// Same listing as shareableContent without the applications, reporting failures as nothing instead
// of throwing.
std::optional<std::vector<Window>> X11WindowSystem::windowList() {
  std::lock_guard lock(mutex_);
  x11::Connection* c = connection();
  if (!c) return std::nullopt;
  std::vector<Window> list;
  for (Window& w : windows(*c))
    if (w.onScreen) list.push_back(std::move(w));
  if (!c->alive()) return std::nullopt;
  return list;
}

std::vector<Display> X11WindowSystem::displays(x11::Connection& c) {
  std::vector<Display> result;
  xcb_connection_t* conn = c.get();
  // A request to a missing extension would break the connection: ask first. Monitors need
  // RandR 1.5; older servers and servers without RandR show one whole-screen display.
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(conn, &xcb_randr_id);
  bool haveMonitors = false;
  if (randr && randr->present) {
    x11::Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(conn, xcb_randr_query_version(conn, 1, 5), nullptr));
    haveMonitors = version && (version->major_version > 1 ||
                               (version->major_version == 1 && version->minor_version >= 5));
  }
  x11::Reply<xcb_randr_get_monitors_reply_t> monitors(
      haveMonitors
          ? xcb_randr_get_monitors_reply(conn, xcb_randr_get_monitors(conn, c.root(), 1), nullptr)
          : nullptr);
  if (monitors) {
    std::vector<std::pair<bool, Display>> found;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* m = it.data;
      Display d;
      d.width = m->width;
      d.height = m->height;
      d.frame = {double(m->x), double(m->y), double(m->width), double(m->height)};
      // Atom numbers depend on which clients interned what first; the output name does not.
      d.id = displayId(monitorName(c, *m), d.frame);
      found.emplace_back(m->primary, d);
    }
    // The primary monitor is the main display and comes first.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [primary, d] : found) result.push_back(d);
  }
  // Also taken when RandR reports no monitors at all.
  if (result.empty()) {
    Display d;
    d.width = c.screen()->width_in_pixels;
    d.height = c.screen()->height_in_pixels;
    d.frame = {0, 0, double(d.width), double(d.height)};
    d.id = displayId("screen", d.frame);
    result.push_back(d);
  }
  return result;
}

std::vector<Window> X11WindowSystem::windows(x11::Connection& c) {
  xcb_connection_t* conn = c.get();
  // Bottom-to-top: the window manager's stacking list, or the root's children without one.
  std::vector<xcb_window_t> order;
  // Both sources list windows bottom to top; the query-tree fallback gives every child of the
  // root, managed or not.
  if (auto stacking = c.cardinals(c.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW)) {
    order.assign(stacking->begin(), stacking->end());
  } else {
    x11::Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(conn, xcb_query_tree(conn, c.root()), nullptr));
    if (tree) {
      xcb_window_t* children = xcb_query_tree_children(tree.get());
      order.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
  }
  std::vector<Window> result;
  std::set<xcb_window_t> seen;
  // Walking backwards makes the result top to bottom; seen skips a window listed twice.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (!seen.insert(*it).second) continue;
    if (auto w = describe(c, *it)) result.push_back(std::move(*w));
  }
  return result;
}

std::optional<Window> X11WindowSystem::describe(x11::Connection& c, xcb_window_t id) {
  xcb_connection_t* conn = c.get();
  // All three requests are sent before any reply is awaited, costing one round trip instead of
  // three.
  auto attrsCookie = xcb_get_window_attributes(conn, id);
  auto geomCookie = xcb_get_geometry(conn, id);
  auto posCookie = xcb_translate_coordinates(conn, id, c.root(), 0, 0);
  x11::Reply<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(conn, attrsCookie, nullptr));
  x11::Reply<xcb_get_geometry_reply_t> geom(xcb_get_geometry_reply(conn, geomCookie, nullptr));
  x11::Reply<xcb_translate_coordinates_reply_t> pos(
      xcb_translate_coordinates_reply(conn, posCookie, nullptr));
  if (!attrs || !geom || !pos) return std::nullopt;  // destroyed meanwhile
  if (attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY) return std::nullopt;

  Window w;
  w.id = id;
  w.frame = {double(pos->dst_x), double(pos->dst_y), double(geom->width), double(geom->height)};
  w.onScreen = attrs->map_state == XCB_MAP_STATE_VIEWABLE;

  // A dock or notification type overrides the override-redirect layer, the last such type listed
  // winning; a desktop type anywhere drops the window.
  w.layer = 0;
  if (attrs->override_redirect) w.layer = kOverrideRedirectLayer;
  if (auto types = c.cardinals(id, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM)) {
    for (uint32_t t : *types) {
      if (t == c.atom("_NET_WM_WINDOW_TYPE_DESKTOP")) return std::nullopt;  // desktop element
      if (t == c.atom("_NET_WM_WINDOW_TYPE_DOCK")) w.layer = kDockLayer;
      if (t == c.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION")) w.layer = kNotificationLayer;
    }
  }

  w.title = c.textProperty(id, "_NET_WM_NAME", "UTF8_STRING");
  if (!w.title) w.title = c.text(id, "WM_NAME");
  // _NET_WM_PID is unsigned: 4294967295 is a process number, not "no process".
  if (auto pid = c.cardinals(id, "_NET_WM_PID", XCB_ATOM_CARDINAL); pid && !pid->empty())
    w.ownerPid = (*pid)[0];
  // Opacity scales 0 to 0xFFFFFFFF onto 0 to 1: 0x7FFFFFFF gives about 0.5.
  if (auto opacity = c.cardinals(id, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL);
      opacity && !opacity->empty())
    w.alpha = double((*opacity)[0]) / 0xFFFFFFFFu;

  // WM_CLASS holds "instance\0class\0"; the class names the application.
  if (auto cls = c.textProperty(id, "WM_CLASS", "STRING")) {
    // Example: "xterm\0XTerm\0" gives "XTerm"; without any NUL the class name is empty.
    size_t nul = cls->find('\0');
    std::string className = nul == std::string::npos ? "" : cls->substr(nul + 1);
    if (auto end = className.find('\0'); end != std::string::npos) className.resize(end);
    Application app;
    app.name = className;
    // The bundle id prefers _GTK_APPLICATION_ID over the class name; pid is 0 when the window has
    // no _NET_WM_PID.
    app.bundleId = c.textProperty(id, "_GTK_APPLICATION_ID", "UTF8_STRING").value_or(className);
    app.pid = w.ownerPid.value_or(0);
    w.app = app;
  }
  return w;
}

}  // namespace tavolu
