/*
 * Composes, on the X server, a picture of a screen area that shows only chosen windows over the
 * desktop. setLayers redirects each listed window that meets the area with XComposite, names its
 * backing pixmap and wraps it in an XRender picture plus a damage object, keeping sources_ and
 * order_ (bottom to top) in step. read fills an off-screen target with black and the root
 * wallpaper, composites the kept windows bottom to top and fetches the pixels with GetImage.
 * create runs init and hands out an object only when that succeeds; translateDamage and
 * subtractDamage let the caller map and reset the damage the kept windows report.
 */
#include "platform/linux/x11_underlay.h"

#include <xcb/composite.h>
#include <xcb/damage.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tavolu {
namespace {

// Owns an xcb reply or error, which xcb allocates with malloc, and frees it with std::free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* p) {
  return Reply<T>(p, &std::free);
}

// Reads the connection's cached extension data, so that no request is sent to an extension the
// server lacks; a null reply counts as absent.
bool present(xcb_connection_t* c, xcb_extension_t* ext) {
  const xcb_query_extension_reply_t* r = xcb_get_extension_data(c, ext);
  return r && r->present;
}

}  // namespace

std::unique_ptr<X11Underlay> X11Underlay::create(xcb_connection_t* c, xcb_screen_t* screen) {
  std::unique_ptr<X11Underlay> u(new X11Underlay(c, screen));
  if (!u->init()) return nullptr;
  return u;
}

// On a null or broken connection nothing is freed, since no request can be sent; the flush makes
// the frees reach the server even if the connection is closed soon after.
X11Underlay::~X11Underlay() {
  if (!c_ || xcb_connection_has_error(c_)) return;
  releaseAll();
  if (targetPicture_) xcb_render_free_picture(c_, targetPicture_);
  if (target_) xcb_free_pixmap(c_, target_);
  xcb_flush(c_);
}

bool X11Underlay::init() {
  if (!present(c_, &xcb_composite_id) || !present(c_, &xcb_render_id) ||
      !present(c_, &xcb_damage_id))
    return false;
  // The Composite version exchange is made but its reply is discarded unread.
  free(xcb_composite_query_version_reply(c_, xcb_composite_query_version(c_, 0, 4), nullptr));
  auto version =
      own(xcb_render_query_version_reply(c_, xcb_render_query_version(c_, 0, 11), nullptr));
  if (!version) return false;
  auto formats =
      own(xcb_render_query_pict_formats_reply(c_, xcb_render_query_pict_formats(c_), nullptr));
  if (!formats) return false;
  // Maps every visual of every screen to its Render picture format, which open and init look up
  // through formatOf.
  for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem;
       xcb_render_pictscreen_next(&s))
    for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem;
         xcb_render_pictdepth_next(&d))
      for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem;
           xcb_render_pictvisual_next(&v))
        formats_[v.data->visual] = v.data->format;
  // Zero when the root visual has no format, which makes init fail.
  rootFormat_ = formatOf(screen_->root_visual);
  const char name[] = "_XROOTPMAP_ID";
  // only_if_exists is 1, so the atom stays 0 when no client has interned it and drawDesktop then
  // leaves the desktop black; sizeof name - 1 leaves out the terminating NUL.
  auto atom =
      own(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 1, sizeof name - 1, name), nullptr));
  rootPixmapAtom_ = atom ? atom->atom : 0;
  return rootFormat_ != 0;
}

xcb_render_pictformat_t X11Underlay::formatOf(xcb_visualid_t visual) const {
  auto it = formats_.find(visual);
  return it == formats_.end() ? 0 : it->second;
}

// Frees damage, picture and pixmap, skipping zero ids, then resets the fields so a second release
// frees nothing.
void X11Underlay::release(Source& s) {
  if (s.damage) xcb_damage_destroy(c_, s.damage);
  if (s.picture) xcb_render_free_picture(c_, s.picture);
  if (s.pixmap) xcb_free_pixmap(c_, s.pixmap);
  s = {};
}

void X11Underlay::releaseAll() {
  for (auto& [window, source] : sources_) {
    release(source);
    xcb_composite_unredirect_window(c_, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
  sources_.clear();
  order_.clear();
}

std::optional<X11Underlay::Source> X11Underlay::open(const Layer& layer, bool redirect) {
  // Automatic redirection keeps the window's picture in a pixmap of its own, also where it is
  // covered, while the server still shows it as before.
  if (redirect) xcb_composite_redirect_window(c_, layer.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  auto attrs = own(
      xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, layer.window), nullptr));
  auto geom = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, layer.window), nullptr));
  // On failure the window is unredirected even when it was redirected by an earlier setLayers, so
  // a window that is dropped never stays redirected.
  if (!attrs || !geom || attrs->map_state != XCB_MAP_STATE_VIEWABLE) {
    xcb_composite_unredirect_window(c_, layer.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    return std::nullopt;
  }
  xcb_render_pictformat_t format = formatOf(attrs->visual);
  Source s;
  s.frame = layer.frame;
  s.border = geom->border_width;
  // Only depth 32 is taken to carry alpha and is drawn with OVER; other depths replace the target
  // with SRC.
  s.opaque = geom->depth != 32;
  s.pixmap = xcb_generate_id(c_);
  // The checked request waits for the server, so a failure is known here. After a naming error the
  // pixmap id was never created and is not freed; when naming worked but the visual has no format,
  // the pixmap exists and is freed.
  auto named = own(
      xcb_request_check(c_, xcb_composite_name_window_pixmap_checked(c_, layer.window, s.pixmap)));
  if (named || !format) {
    if (!named) xcb_free_pixmap(c_, s.pixmap);
    xcb_composite_unredirect_window(c_, layer.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    return std::nullopt;
  }
  s.picture = xcb_generate_id(c_);
  xcb_render_create_picture(c_, s.picture, s.pixmap, format, 0, nullptr);
  // Drawing into a covered window changes the composed picture but not the screen.
  s.damage = xcb_generate_id(c_);
  xcb_damage_create(c_, s.damage, layer.window, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
  return s;
}

void X11Underlay::setLayers(const std::vector<Layer>& bottomToTop, const PixelRect& area) {
  // Pixmaps follow the windows' sizes: name them afresh whenever the stack changed. Windows
  // that stay stay redirected, so the server need not rebuild their pictures.
  std::map<xcb_window_t, Source> previous = std::move(sources_);
  sources_.clear();
  order_.clear();
  for (const Layer& layer : bottomToTop) {
    // Windows outside the area are not kept; if they were kept before, they remain in previous and
    // are released and unredirected below. An empty area drops them all.
    if (area.empty() || intersect(layer.frame, area).empty()) continue;
    auto old = previous.find(layer.window);
    // A window kept before is still redirected, so open is told not to redirect it again; its old
    // pixmap is released and a fresh one is named at the window's current size.
    bool redirected = old != previous.end();
    if (redirected) {
      release(old->second);
      previous.erase(old);
    }
    if (auto s = open(layer, !redirected)) {
      sources_[layer.window] = *s;
      order_.push_back(layer.window);
    }
  }
  // Whatever is left in previous is no longer shown.
  for (auto& [window, source] : previous) {
    release(source);
    xcb_composite_unredirect_window(c_, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
}

// Damage rectangles start inside the border while frame includes it. Example: frame at (100,50),
// border 2, damage at (10,10) gives (112,62).
bool X11Underlay::translateDamage(xcb_drawable_t drawable, PixelRect& rect) const {
  auto it = sources_.find(drawable);
  if (it == sources_.end()) return false;
  rect.x += it->second.frame.x + it->second.border;
  rect.y += it->second.frame.y + it->second.border;
  return true;
}

// Passing XCB_NONE as both repair and parts clears each damage object entirely.
void X11Underlay::subtractDamage() {
  for (auto& [window, source] : sources_)
    if (source.damage) xcb_damage_subtract(c_, source.damage, XCB_NONE, XCB_NONE);
}

// Reuses the target while the size is unchanged; otherwise it is rebuilt at the root's depth and
// format.
void X11Underlay::prepareTarget(int width, int height) {
  if (target_ && width == targetWidth_ && height == targetHeight_) return;
  if (targetPicture_) xcb_render_free_picture(c_, targetPicture_);
  if (target_) xcb_free_pixmap(c_, target_);
  target_ = xcb_generate_id(c_);
  xcb_create_pixmap(c_, screen_->root_depth, target_, screen_->root, uint16_t(width),
                    uint16_t(height));
  targetPicture_ = xcb_generate_id(c_);
  xcb_render_create_picture(c_, targetPicture_, target_, rootFormat_, 0, nullptr);
  targetWidth_ = width;
  targetHeight_ = height;
}

void X11Underlay::drawDesktop(const PixelRect& area) {
  xcb_rectangle_t all{0, 0, uint16_t(area.width), uint16_t(area.height)};
  xcb_render_color_t black{0, 0, 0, 0xffff};
  // Opaque black: alpha 0xffff.
  xcb_render_fill_rectangles(c_, XCB_RENDER_PICT_OP_SRC, targetPicture_, black, 1, &all);
  if (!rootPixmapAtom_) return;
  // Asks for one 32-bit item of type PIXMAP, the wallpaper's pixmap id.
  auto prop = own(xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, screen_->root, rootPixmapAtom_, XCB_ATOM_PIXMAP, 0, 1), nullptr));
  if (!prop || xcb_get_property_value_length(prop.get()) < 4) return;
  xcb_pixmap_t wallpaper;
  // Copied with memcpy because the property data has no alignment guarantee.
  std::memcpy(&wallpaper, xcb_get_property_value(prop.get()), 4);
  // The wallpaper covers the screen from its top-left corner, repeated where it is smaller.
  xcb_render_picture_t picture = xcb_generate_id(c_);
  uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
  auto err = own(
      xcb_request_check(c_, xcb_render_create_picture_checked(c_, picture, wallpaper, rootFormat_,
                                                              XCB_RENDER_CP_REPEAT, &repeat)));
  if (err) return;  // gone, or of another depth: the desktop stays black
  // The source offset (area.x, area.y) puts the target's origin on that root position, and the
  // repeat attribute tiles a smaller wallpaper.
  xcb_render_composite(c_, XCB_RENDER_PICT_OP_SRC, picture, XCB_NONE, targetPicture_,
                       int16_t(area.x), int16_t(area.y), 0, 0, 0, 0, uint16_t(area.width),
                       uint16_t(area.height));
  xcb_render_free_picture(c_, picture);
}

bool X11Underlay::read(const PixelRect& area, std::vector<uint8_t>& out) {
  if (area.empty()) return false;
  prepareTarget(area.width, area.height);
  drawDesktop(area);
  for (xcb_window_t w : order_) {
    const Source& s = sources_.at(w);
    PixelRect part = intersect(s.frame, area);
    if (part.empty()) continue;
    // Source offsets are relative to the window's frame, destination offsets to the area. Example:
    // area (100,100,400,300), frame (50,150,200,200) gives part (100,150,150,200), source (50,0),
    // destination (0,50).
    xcb_render_composite(c_, s.opaque ? XCB_RENDER_PICT_OP_SRC : XCB_RENDER_PICT_OP_OVER, s.picture,
                         XCB_NONE, targetPicture_, int16_t(part.x - s.frame.x),
                         int16_t(part.y - s.frame.y), 0, 0, int16_t(part.x - area.x),
                         int16_t(part.y - area.y), uint16_t(part.width), uint16_t(part.height));
  }
  xcb_generic_error_t* e = nullptr;
  // The plane mask ~0u reads every plane; an error is freed and the result is judged by the reply
  // alone.
  auto img =
      own(xcb_get_image_reply(c_,
                              xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, target_, 0, 0,
                                            uint16_t(area.width), uint16_t(area.height), ~0u),
                              &e));
  free(e);
  // Four bytes a pixel; a shorter reply means the server did not deliver the whole area.
  size_t bytes = size_t(area.width) * area.height * 4;
  if (!img || size_t(xcb_get_image_data_length(img.get())) < bytes) return false;
  out.assign(xcb_get_image_data(img.get()), xcb_get_image_data(img.get()) + bytes);
  return true;
}

}  // namespace tavolu
