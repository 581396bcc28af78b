/*
 * Derives a monitor id by hashing a text key made of its output name, size and origin into a
 * nonzero 32-bit value.
 */
#include "platform/linux/display_id.h"

#include <string>

namespace tavolu {

uint32_t displayId(std::string_view outputName, const Rect& frame) {
  // Casting to int64_t truncates, so coordinates that differ only in their fractional part give
  // the same key.
  std::string key = std::string(outputName) + ' ' + std::to_string(int64_t(frame.width)) + 'x' +
                    std::to_string(int64_t(frame.height)) + '+' + std::to_string(int64_t(frame.x)) +
                    '+' + std::to_string(int64_t(frame.y));
  uint32_t hash = 2166136261u;
  for (unsigned char ch : key) {
    hash ^= ch;
    hash *= 16777619u;
  }
  return hash == 0 ? 1 : hash;
}

}  // namespace tavolu
