// The pointer as a PipeWire screen stream describes it in cursor metadata, for compositors that
// leave the pointer out of the picture: where its hot spot is and, when it changed, its look.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/input.h"

namespace tavolu {

// One buffer's news about the pointer, in the stream's pixels.
struct PipeWireCursorUpdate {
  int x = 0, y = 0;  // the hot spot's position in the stream's picture
  enum class Look { unchanged, hidden, image } look = Look::unchanged;
  CursorImage image;  // with Look::image: the new look, premultiplied 0xAARRGGBB
};

// Reads the SPA cursor metadata (`size` bytes at `meta`, laid out as spa_meta_cursor with an
// optional spa_meta_bitmap inside it); none when it carries no new data or is malformed.
// Bitmaps in RGBA, BGRA, ARGB or ABGR byte order are read (premultiplied, as compositors
// hand them over); any other format counts as no new look.
std::optional<PipeWireCursorUpdate> readCursorMeta(const void* meta, size_t size);

// The size of cursor metadata with room for a `side` x `side` bitmap of 32-bit pixels.
size_t cursorMetaSize(int side);

}  // namespace tavolu
