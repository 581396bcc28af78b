/*
 * Reduces damage rectangles to merged full-width row bands, and keeps a bounded queue of numbered
 * damage lists from which the changes after a given frame are gathered. reset moves a cutoff so
 * that frame numbers issued before it are refused.
 */
#include "platform/linux/frame_damage_history.h"

#include <algorithm>

namespace tavolu {

std::vector<PixelRect> dirtyRows(const std::vector<PixelRect>& rects, int width, int height) {
  std::vector<std::pair<int, int>> spans;  // [top, bottom)
  for (const PixelRect& r : rects) {
    PixelRect c = intersect(r, {0, 0, width, height});
    if (!c.empty()) spans.emplace_back(c.y, c.bottom());
  }
  std::sort(spans.begin(), spans.end());
  std::vector<PixelRect> rows;
  for (auto [top, bottom] : spans) {
    // Spans sorted by top merge when they overlap or touch: [20,30), [25,35) and [35,40) give
    // [20,40).
    if (!rows.empty() && top <= rows.back().bottom())
      rows.back().height = std::max(rows.back().bottom(), bottom) - rows.back().y;
    else
      rows.push_back({0, top, width, bottom - top});
  }
  return rows;
}

void FrameDamageHistory::reset() {
  entries_.clear();
  resetAt_ = next_;
}

uint64_t FrameDamageHistory::record(std::vector<PixelRect> rects) {
  uint64_t frame = next_++;
  entries_.push_back({frame, std::move(rects)});
  if (entries_.size() > kDepth) entries_.pop_front();
  return frame;
}

std::optional<std::vector<PixelRect>> FrameDamageHistory::since(
    std::optional<uint64_t> shown) const {
  if (!shown || *shown < resetAt_ || entries_.empty()) return std::nullopt;
  // Every frame after `shown` must still be on record.
  if (*shown + 1 < entries_.front().frame) return std::nullopt;
  std::vector<PixelRect> out;
  for (const Entry& e : entries_)
    if (e.frame > *shown) out.insert(out.end(), e.rects.begin(), e.rects.end());
  return out;
}

}  // namespace tavolu
