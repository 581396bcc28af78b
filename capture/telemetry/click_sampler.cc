#include "capture/telemetry/click_sampler.h"

#include "capture/telemetry/recorded_area.h"

namespace tavolu {

void ClickSampler::reset(bool leftDown, bool rightDown) {
  leftDown_ = leftDown;
  rightDown_ = rightDown;
}

std::optional<int> ClickSampler::press(bool leftDown, bool rightDown) {
  bool newPress = (leftDown && !leftDown_) || (rightDown && !rightDown_);
  leftDown_ = leftDown;
  rightDown_ = rightDown;
  if (!newPress) return std::nullopt;
  return leftDown ? 0 : 1;
}

std::optional<Click> ClickSampler::sample(const PointerState& now, const Rect& area) {
  auto button = press(now.left, now.right);
  if (!button || !areaContains(area, now.location)) return std::nullopt;
  auto position = normalizedIn(area, now.location);
  if (!position) return std::nullopt;
  return Click{*position, *button};
}

}  // namespace tavolu
