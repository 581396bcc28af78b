// A full-range 4:2:0 picture in three planes, in one reusable block of memory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace tavolu {

class Yuv420Image {
 public:
  // Makes it a width x height picture (both at least 1). The memory is kept when it is large
  // enough already, so a picture resized to the same size each frame allocates once.
  void resize(int width, int height) {
    width_ = width;
    height_ = height;
    strides_[0] = alignUp(width);
    strides_[1] = strides_[2] = alignUp(chromaWidth());
    // Luma has room for whole two by two chroma blocks: one more column and row at odd sizes.
    size_t luma = static_cast<size_t>(strides_[0]) * chromaHeight() * 2;
    size_t chroma = static_cast<size_t>(strides_[1]) * chromaHeight();
    size_t size = luma + 2 * chroma;
    if (size > capacity_) {
      bytes_.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlign, size)));
      capacity_ = bytes_ ? size : 0;
      if (!bytes_) throw std::bad_alloc();
    }
    planes_[0] = bytes_.get();
    planes_[1] = planes_[0] + luma;
    planes_[2] = planes_[1] + chroma;
  }

  int width() const { return width_; }
  int height() const { return height_; }
  // Chroma planes cover two by two luma samples; odd sizes round up.
  int chromaWidth() const { return (width_ + 1) / 2; }
  int chromaHeight() const { return (height_ + 1) / 2; }

  // Plane 0 is Y, 1 is Cb, 2 is Cr; rows start on 64-byte boundaries for the vector code of
  // libyuv and libswscale, and have room past the width for whole JPEG blocks (16 luma, 8
  // chroma samples), which the JPEG coder fills.
  uint8_t* plane(int i) { return planes_[i]; }
  const uint8_t* plane(int i) const { return planes_[i]; }
  int stride(int i) const { return strides_[i]; }
  uint8_t* const* planes() { return planes_; }
  const uint8_t* const* planes() const { return planes_; }
  const int* strides() const { return strides_; }

 private:
  static constexpr size_t kAlign = 64;
  static int alignUp(int n) { return static_cast<int>((n + kAlign - 1) / kAlign * kAlign); }
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  std::unique_ptr<uint8_t, Free> bytes_;
  size_t capacity_ = 0;
  int width_ = 0, height_ = 0;
  uint8_t* planes_[3] = {};
  int strides_[3] = {};
};

}  // namespace tavolu
