#include "platform/linux/pipewire_cursor.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <cstring>

namespace tavolu {
namespace {

// Largest bitmap taken: cursors are small, and a bogus size must not make us allocate much.
constexpr uint32_t kMaxSide = 1024;

// Byte positions of alpha, red, green and blue within a pixel of each readable format.
struct ByteOrder {
  int a, r, g, b;
};

std::optional<ByteOrder> byteOrder(uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_RGBA:
      return ByteOrder{3, 0, 1, 2};
    case SPA_VIDEO_FORMAT_BGRA:
      return ByteOrder{3, 2, 1, 0};
    case SPA_VIDEO_FORMAT_ARGB:
      return ByteOrder{0, 1, 2, 3};
    case SPA_VIDEO_FORMAT_ABGR:
      return ByteOrder{0, 3, 2, 1};
    default:
      return std::nullopt;
  }
}

}  // namespace

size_t cursorMetaSize(int side) {
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + size_t(side) * side * 4;
}

std::optional<PipeWireCursorUpdate> readCursorMeta(const void* meta, size_t size) {
  if (!meta || size < sizeof(spa_meta_cursor)) return std::nullopt;
  spa_meta_cursor cursor;
  std::memcpy(&cursor, meta, sizeof cursor);
  if (!spa_meta_cursor_is_valid(&cursor)) return std::nullopt;

  PipeWireCursorUpdate update;
  update.x = cursor.position.x;
  update.y = cursor.position.y;
  // An offset of 0 (or one pointing into the cursor header) brings no new bitmap.
  if (cursor.bitmap_offset < sizeof(spa_meta_cursor) ||
      uint64_t(cursor.bitmap_offset) + sizeof(spa_meta_bitmap) > size)
    return update;
  spa_meta_bitmap bitmap;
  const auto* base = static_cast<const uint8_t*>(meta);
  std::memcpy(&bitmap, base + cursor.bitmap_offset, sizeof bitmap);
  if (bitmap.format == 0) return update;
  if (bitmap.offset == 0 || bitmap.size.width == 0 || bitmap.size.height == 0) {
    update.look = PipeWireCursorUpdate::Look::hidden;
    return update;
  }
  auto order = byteOrder(bitmap.format);
  uint32_t w = bitmap.size.width, h = bitmap.size.height;
  if (!order || w > kMaxSide || h > kMaxSide || bitmap.stride < int32_t(w * 4) ||
      bitmap.offset < sizeof(spa_meta_bitmap))
    return update;
  // The pixels must lie inside the metadata, whatever the producer claims.
  uint64_t start = uint64_t(cursor.bitmap_offset) + bitmap.offset;
  uint64_t extent = uint64_t(bitmap.stride) * (h - 1) + uint64_t(w) * 4;
  if (start + extent > size) return update;

  update.look = PipeWireCursorUpdate::Look::image;
  update.image.width = int(w);
  update.image.height = int(h);
  update.image.hotSpot = {double(cursor.hotspot.x), double(cursor.hotspot.y)};
  update.image.argb.resize(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = base + start + uint64_t(bitmap.stride) * y;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = row + x * 4;
      update.image.argb[size_t(y) * w + x] = uint32_t(p[order->a]) << 24 |
                                             uint32_t(p[order->r]) << 16 |
                                             uint32_t(p[order->g]) << 8 | p[order->b];
    }
  }
  return update;
}

}  // namespace tavolu
