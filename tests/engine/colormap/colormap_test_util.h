#pragma once
// Helpers of the colour-map engine's tests: owned maps and histograms, 16-bit and float
// pictures, byte access.
#include <opencv2/core/core_c.h>

#include <cstdint>
#include <memory>

#include "engine/colormap/PColorMapEx.h"
#include "support/test_images.h"

namespace cmtest {

struct MapDeleter {
  void operator()(ColorMap* m) const { ptDeleteColorMap(m); }
};
using MapPtr = std::unique_ptr<ColorMap, MapDeleter>;
inline MapPtr newMap() { return MapPtr(ptNewColorMap()); }

struct HistDeleter {
  void operator()(Histography* h) const { ptDeleteHistography(h); }
};
using HistPtr = std::unique_ptr<Histography, HistDeleter>;

// A 16-bit A, R, G, B picture whose samples are the 8-bit picture's bytes times 257 (so that
// value >> 8 gives the byte back).
inline vtest::IplPtr widen16(const IplImage* src8) {
  IplImage* img = cvCreateImage(cvSize(src8->width, src8->height), IPL_DEPTH_16U, 4);
  for (int y = 0; y < src8->height; ++y)
    for (int x = 0; x < src8->width; ++x) {
      const uint8_t* p = vtest::px(src8, x, y);
      auto* q = reinterpret_cast<uint16_t*>(img->imageData + y * img->widthStep) + x * 4;
      for (int c = 0; c < 4; ++c) q[c] = static_cast<uint16_t>(p[c] * 257);
    }
  return vtest::IplPtr(img);
}

inline vtest::IplPtr makeImage16(int width, int height, uint16_t a, uint16_t r, uint16_t g, uint16_t b) {
  IplImage* img = cvCreateImage(cvSize(width, height), IPL_DEPTH_16U, 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto* q = reinterpret_cast<uint16_t*>(img->imageData + y * img->widthStep) + x * 4;
      q[0] = a; q[1] = r; q[2] = g; q[3] = b;
    }
  return vtest::IplPtr(img);
}

// Sets the colour bytes of one pixel, alpha 255.
inline void setRGB(IplImage* img, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = vtest::px(img, x, y);
  p[0] = 255; p[1] = r; p[2] = g; p[3] = b;
}

// Colour channel c (1 red, 2 green, 3 blue; 0 alpha) of pixel (x, y).
inline int at(const IplImage* img, int x, int y, int c) { return vtest::px(img, x, y)[c]; }

}  // namespace cmtest
