#pragma once
// Synthetic test pictures shared by every test program: ramps, flat fields, a colour cube,
// extremes and odd sizes, as engine images (8-bit, 4 bytes a pixel, memory order A, R, G, B).
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include <cstdint>
#include <memory>

namespace vtest {

// Owns an IplImage made with cvCreateImage; releases it with cvReleaseImage.
struct IplDeleter {
  void operator()(IplImage* img) const;
};
using IplPtr = std::unique_ptr<IplImage, IplDeleter>;

// A new 8-bit image of the given channel count, every byte zero.
IplPtr makeImage(int width, int height, int channels = 4);
// Every pixel (a, r, g, b).
IplPtr makeFlat(int width, int height, uint8_t a, uint8_t r, uint8_t g, uint8_t b);
// Every byte, row padding included, set to `value`: junk a result must not keep.
IplPtr makeFilled(int width, int height, uint8_t value, int channels = 4);
// Red rises with x, green with y, blue with x + y; alpha 255.
IplPtr makeRamp(int width, int height);
// Deterministic pseudo-random bytes (alpha 255 unless randomAlpha).
IplPtr makeNoise(int width, int height, uint32_t salt, bool randomAlpha = false);
// A deep copy.
IplPtr clone(const IplImage* src);

// Pixel access in A, R, G, B order.
inline uint8_t* px(IplImage* img, int x, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + y * img->widthStep + x * img->nChannels;
}
inline const uint8_t* px(const IplImage* img, int x, int y) {
  return reinterpret_cast<const uint8_t*>(img->imageData) + y * img->widthStep + x * img->nChannels;
}

// Largest absolute byte difference over the common area (-1 when sizes or channels differ).
int maxDiff(const IplImage* a, const IplImage* b);
// True when every byte of the two images is equal (same size and channels).
bool sameBytes(const IplImage* a, const IplImage* b);

}  // namespace vtest
