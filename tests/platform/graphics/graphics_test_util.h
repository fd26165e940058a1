#pragma once
// Small pictures and pixel helpers for the graphics tests.
#include "platform/graphics/CGImage.h"

#include <cstdint>
#include <functional>

namespace gtestutil {

inline uint32_t argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t{a} << 24) | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

// An opaque image whose pixel (x, y) has a colour that tells x and y apart.
inline std::shared_ptr<platform::CGImage> coordinateImage(int w, int h) {
  auto img = platform::CGImage::create(w, h, true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      reinterpret_cast<uint32_t*>(img->row(y))[x] = argb(255, static_cast<uint8_t>(10 + 20 * x), static_cast<uint8_t>(10 + 20 * y), 77);
  return img;
}

// A smooth opaque picture (JPEG friendly).
inline std::shared_ptr<platform::CGImage> smoothImage(int w, int h) {
  auto img = platform::CGImage::create(w, h, true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      reinterpret_cast<uint32_t*>(img->row(y))[x] =
          argb(255, static_cast<uint8_t>(x * 255 / (w - 1)), static_cast<uint8_t>(y * 255 / (h - 1)), 128);
  return img;
}

inline int maxChannelDiff(uint32_t a, uint32_t b) {
  int m = 0;
  for (int s = 0; s < 32; s += 8) m = std::max(m, std::abs(int((a >> s) & 255) - int((b >> s) & 255)));
  return m;
}

}  // namespace gtestutil
