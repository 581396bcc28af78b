/*
 * Keeps the last pointer location and cursor image that a stream reported, behind one mutex, so
 * streams can report from any thread while readers get a consistent pair.
 */
#include "platform/linux/wayland_input.h"

namespace tavolu {

void WaylandInput::report(Point location, std::shared_ptr<const CursorImage> image) {
  std::lock_guard lock(mutex_);
  location_ = location;
  image_ = std::move(image);
}

void WaylandInput::forget() {
  std::lock_guard lock(mutex_);
  location_.reset();
  image_.reset();
}

std::optional<PointerState> WaylandInput::pointer() {
  std::lock_guard lock(mutex_);
  if (!location_) return std::nullopt;
  return PointerState{*location_, false, false};
}

std::optional<CursorImage> WaylandInput::cursorImage() {
  std::lock_guard lock(mutex_);
  // A look without a location counts as nothing, so nothing shows after forget.
  if (!location_ || !image_) return std::nullopt;
  return *image_;
}

}  // namespace tavolu
