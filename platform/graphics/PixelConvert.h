#pragma once
// Row conversions between Cairo's native pixels (B, G, R, A premultiplied) and other layouts.
// Internal to platform/graphics.
#include "platform/graphics/CGImage.h"

namespace platform {

void convertToNative(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int w, int h,
                     const PixelLayout& layout);
void convertFromNative(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int w, int h,
                       const PixelLayout& layout);

// Pixel memory, never zeroed here. Large buffers (photos) are recycled: see CGImage.cpp.
uint8_t* allocatePixelBytes(size_t bytes);
void freePixelBytes(uint8_t* p);
struct PixelBytesDeleter {
  void operator()(uint8_t* p) const { freePixelBytes(p); }
};

}  // namespace platform
