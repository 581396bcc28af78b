// The screen as if some top-level windows were absent, composed on the X server: the desktop
// (the wallpaper the desktop publishes in _XROOTPMAP_ID, else black) with the other windows'
// own contents over it, each kept off screen by XComposite and drawn with XRender. Used only
// while an excluded window is on screen, so recordings without one pay nothing for it.
#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/frame_geometry.h"

namespace tavolu {

class X11Underlay {
 public:
  // A window drawn in the picture: its outer frame (border included) in root coordinates.
  struct Layer {
    xcb_window_t window = 0;
    PixelRect frame;
  };

  // Nothing when the server lacks Composite or Render.
  static std::unique_ptr<X11Underlay> create(xcb_connection_t* c, xcb_screen_t* screen);
  X11Underlay(const X11Underlay&) = delete;
  X11Underlay& operator=(const X11Underlay&) = delete;
  ~X11Underlay();

  // The windows to show, bottom to top; only those meeting `area` (root coordinates) are kept
  // off screen and watched for changes.
  void setLayers(const std::vector<Layer>& bottomToTop, const PixelRect& area);
  // Whether a damage event belongs to one of the layers; its rectangle (window coordinates)
  // is then turned into root coordinates.
  bool translateDamage(xcb_drawable_t drawable, PixelRect& rect) const;
  // Forgets the layers' damage reported so far, so that later drawing is reported again.
  void subtractDamage();
  // Composes `area` (root coordinates) and reads it into `out` (BGRA, `area.width` * 4 bytes a
  // row); false when the server refused.
  bool read(const PixelRect& area, std::vector<uint8_t>& out);

 private:
  struct Source {
    PixelRect frame;
    int border = 0;
    xcb_pixmap_t pixmap = 0;
    xcb_render_picture_t picture = 0;
    uint32_t damage = 0;
    bool opaque = true;
  };
  X11Underlay(xcb_connection_t* c, xcb_screen_t* screen) : c_(c), screen_(screen) {}
  bool init();
  void release(Source& s);
  void releaseAll();
  // Names the window's pixmap (redirecting the window first if asked); nothing when it is
  // not viewable or cannot be drawn.
  std::optional<Source> open(const Layer& layer, bool redirect);
  xcb_render_pictformat_t formatOf(xcb_visualid_t visual) const;
  void prepareTarget(int width, int height);
  void drawDesktop(const PixelRect& area);

  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::map<xcb_visualid_t, xcb_render_pictformat_t> formats_;
  xcb_render_pictformat_t rootFormat_ = 0;
  std::vector<xcb_window_t> order_;  // bottom to top
  std::map<xcb_window_t, Source> sources_;
  xcb_pixmap_t target_ = 0;
  xcb_render_picture_t targetPicture_ = 0;
  int targetWidth_ = 0, targetHeight_ = 0;
  xcb_atom_t rootPixmapAtom_ = 0;
};

}  // namespace tavolu
