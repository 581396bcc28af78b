// The id of an X11 monitor: a 32-bit hash of what identifies it (its output name and its
// geometry), so that it stays the same for the server's life whatever clients come and go.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/geometry.h"

namespace tavolu {

// FNV-1a over "name WxH+X+Y"; never 0, which no display uses.
uint32_t displayId(std::string_view outputName, const Rect& frame);

}  // namespace tavolu
