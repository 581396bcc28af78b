/*
 * Serves screen capture on Wayland through the portal: content listing is passed to the window
 * system, filters are built locally, and pick runs the portal's share dialog and remembers the
 * choice. Each choice is kept under the mutex, keyed by display id or by the stream's node,
 * together with the dialog's live session and restore token. createStream looks that up and turns
 * it into a PortalGrant: the first stream gets the session, and later streams load and keep the
 * token. Displays that were never picked use the grant store, keyed by display id.
 */
#include "platform/linux/wayland_screen_capture.h"

#include <cmath>

#include "platform/error.h"
#include "platform/linux/pipewire_video_stream.h"

namespace tavolu {
namespace {

// How long the first picture of a chosen window may take to arrive.
constexpr std::chrono::milliseconds kFirstPictureWait{4000};

}  // namespace

WaylandScreenCapture::WaylandScreenCapture(std::shared_ptr<WindowSystem> windows,
                                           std::shared_ptr<WaylandInput> input,
                                           PortalGrantStore grants)
    : windows_(std::move(windows)), input_(std::move(input)), grants_(std::move(grants)) {}

ShareableContent WaylandScreenCapture::shareableContent() { return windows_->shareableContent(); }

ContentFilter WaylandScreenCapture::displayFilter(const Display& display,
                                                  const std::vector<Application>& excluded,
                                                  const std::vector<Window>& excepting) {
  ContentFilter f;
  f.style = ContentFilter::Style::display;
  f.display = display;
  f.excludedApplications = excluded;
  f.exceptingWindows = excepting;
  f.contentRect = display.frame;
  f.pointPixelScale = display.pointPixelScale;
  return f;
}

ContentFilter WaylandScreenCapture::windowFilter(const Window& window) {
  ContentFilter f;
  f.style = ContentFilter::Style::window;
  f.window = window;
  f.contentRect = window.frame;
  // The frame comes from the stream's size in pixels, so the window filter uses a scale of 1.
  f.pointPixelScale = 1;
  return f;
}

ContentFilter WaylandScreenCapture::pick(const std::string&) {
  auto session = std::shared_ptr<PortalScreenCast>(PortalScreenCast::connect());
  PortalScreenCast::Selection selection;
  selection.types = PortalScreenCast::monitor | PortalScreenCast::window;
  // The configuration is not known yet: with metadata either choice can be served later.
  selection.cursorMode = PortalScreenCast::cursorModeFor(session->availableCursorModes(), true);
  PortalScreenCast::Started started = session->start(selection);
  // Only the first stream of the started session is used.
  const PortalScreenCast::Stream& s = started.streams.front();
  Picked picked{session, started, started.restoreToken};

  if (s.sourceType == PortalScreenCast::monitor) {
    // The shared monitor is the output at the stream's position.
    for (const Display& d : shareableContent().displays) {
      // A stream with no position matches the first listed display; otherwise the rounded frame
      // origin must equal the position, e.g. a frame at (1920.0, 0.0) matches (1920, 0).
      if (!s.position || (std::lround(d.frame.x) == s.position->first &&
                          std::lround(d.frame.y) == s.position->second)) {
        std::lock_guard lock(mutex_);
        // Replaces any earlier pick for the same display id.
        pickedDisplays_[d.id] = picked;
        return displayFilter(d, {}, {});
      }
    }
    throw Error("Capture", 7,
                "The selected screen or window is no longer available. Refresh sources and "
                "choose again.",
                {{"reason", "the shared monitor is not among the outputs"}});
  }
  // Windows have no ids an ordinary client can see: the stream's node names this choice.
  Window w;
  // The node stands in as the window id, so pickedWindows_ is keyed by node.
  w.id = s.node;
  if (s.size) w.frame = {0, 0, double(s.size->first), double(s.size->second)};
  // The portal reports the largest size the window's stream may reach; the window's own size
  // is what its first picture shows.
  if (auto area = firstPictureArea(session->openPipeWireRemote(), s.node, kFirstPictureWait))
    w.frame = {0, 0, double(area->width), double(area->height)};
  w.layer = 0;
  {
    std::lock_guard lock(mutex_);
    pickedWindows_[w.id] = picked;
  }
  return windowFilter(w);
}

std::unique_ptr<ScreenStream> WaylandScreenCapture::createStream(const ContentFilter& filter,
                                                                 const StreamConfiguration& config,
                                                                 StreamDelegate& delegate,
                                                                 QueuePost post) {
  PortalGrant grant;
  std::lock_guard lock(mutex_);
  // The session is moved out of the Picked entry, so only the first stream gets the live session;
  // later streams for the same pick restore through its token.
  auto usePicked = [&](Picked& p) {
    // The dialog's own session serves the first stream; later ones restore its grant.
    if (p.session) {
      grant.session = std::move(p.session);
      grant.started = p.started;
    }
    Picked* slot = &p;
    // The pointer into the map stays valid because std::map nodes do not move when other entries
    // are inserted.
    grant.load = [this, slot] {
      std::lock_guard lock(mutex_);
      return slot->token;
    };
    grant.keep = [this, slot](const std::string& t) {
      std::lock_guard lock(mutex_);
      slot->token = t;
    };
  };
  // Window picks always apply; a display pick applies only while its session is still unused,
  // after which that display falls back to the grant store.
  if (filter.style == ContentFilter::Style::window && filter.window &&
      pickedWindows_.count(filter.window->id)) {
    usePicked(pickedWindows_[filter.window->id]);
  } else if (filter.display && pickedDisplays_.count(filter.display->id) &&
             pickedDisplays_[filter.display->id].session) {
    usePicked(pickedDisplays_[filter.display->id]);
  } else if (filter.display) {
    uint32_t id = filter.display->id;
    grant.load = [this, id] { return grants_.load(id); };
    grant.keep = [this, id](const std::string& t) { grants_.keep(id, t); };
  }
  return std::make_unique<WaylandScreenStream>(filter, config, delegate, std::move(post),
                                               std::move(grant), input_);
}

}  // namespace tavolu
