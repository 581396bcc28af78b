// Text properties as X defines them: UTF8_STRING as it is, STRING as ISO-8859-1 and
// COMPOUND_TEXT through Xlib's text-property conversion, all returned as UTF-8.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavolu::x11 {

// ISO-8859-1 bytes as UTF-8 (every byte is the code point of the same number).
std::string latin1ToUtf8(const std::vector<uint8_t>& bytes);

// Converts COMPOUND_TEXT with an Xlib connection to the same server, opened on first use
// (Xlib compares the property's encoding with that server's atoms).
class CompoundTextDecoder {
 public:
  // `display` as XOpenDisplay takes it; empty means $DISPLAY.
  explicit CompoundTextDecoder(std::string display);
  ~CompoundTextDecoder();
  CompoundTextDecoder(const CompoundTextDecoder&) = delete;
  CompoundTextDecoder& operator=(const CompoundTextDecoder&) = delete;

  // The text as UTF-8; nothing when it cannot be converted or no connection can be opened.
  std::optional<std::string> decode(const std::vector<uint8_t>& bytes);

 private:
  struct Impl;
  std::string display_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavolu::x11
