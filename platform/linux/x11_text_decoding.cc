/*
 * Turns X11 text property bytes into UTF-8: Latin-1 by bit arithmetic, and compound text through
 * Xlib, using a display connection the decoder opens on its first decode and keeps until it is
 * destroyed.
 */
#include "platform/linux/x11_text_decoding.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavolu::x11 {

std::string latin1ToUtf8(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    if (b < 0x80) {
      out += char(b);
    } else {
      // Bytes from 0x80 up take two UTF-8 bytes: 0xE9 gives 0xC3 then 0xA9.
      out += char(0xC0 | (b >> 6));
      out += char(0x80 | (b & 0x3F));
    }
  }
  return out;
}

struct CompoundTextDecoder::Impl {
  struct CloseDisplay {
    void operator()(::Display* d) const { XCloseDisplay(d); }
  };
  std::unique_ptr<::Display, CloseDisplay> display;
  Atom compoundText = None;
};

CompoundTextDecoder::CompoundTextDecoder(std::string display) : display_(std::move(display)) {}

CompoundTextDecoder::~CompoundTextDecoder() = default;

std::optional<std::string> CompoundTextDecoder::decode(const std::vector<uint8_t>& bytes) {
  if (!impl_) {
    ::Display* d = XOpenDisplay(display_.empty() ? nullptr : display_.c_str());
    // The connection is left unset, so a later call tries to open it again.
    if (!d) return std::nullopt;
    impl_ = std::make_unique<Impl>();
    impl_->display.reset(d);
    impl_->compoundText = XInternAtom(d, "COMPOUND_TEXT", False);
  }
  // Xlib reads the value as a C string: give it a terminated copy.
  std::vector<unsigned char> value(bytes.begin(), bytes.end());
  value.push_back(0);
  // The length leaves out the added terminator.
  XTextProperty property{value.data(), impl_->compoundText, 8, bytes.size()};
  char** list = nullptr;
  int count = 0;
  int status = Xutf8TextPropertyToTextList(impl_->display.get(), &property, &list, &count);
  // A positive status still comes with a list, so only negative results fail.
  if (status < Success || !list) return std::nullopt;
  std::string text;
  // The segments are joined with no separator between them.
  for (int i = 0; i < count; ++i) text += list[i];
  XFreeStringList(list);
  return text;
}

}  // namespace tavolu::x11
