/*
 * Builds in-memory pictures for tests and compares them byte by byte. The generators get a zeroed
 * image from makeImage, then overwrite it through px or a whole-buffer memset, and hand it back in
 * an IplPtr that releases it. Comparison goes through maxDiff, which reads pixels but not row
 * padding.
 */
#include "support/test_images.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vtest {

void IplDeleter::operator()(IplImage* img) const {
  if (img) cvReleaseImage(&img);
}

IplPtr makeImage(int width, int height, int channels) {
  IplImage* img = cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, channels);
  // cvCreateImage leaves the pixels uninitialised; imageSize spans whole rows, so padding is
  // cleared too.
  std::memset(img->imageData, 0, static_cast<size_t>(img->imageSize));
  return IplPtr(img);
}

IplPtr makeFlat(int width, int height, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  IplPtr img = makeImage(width, height, 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = px(img.get(), x, y);
      p[0] = a; p[1] = r; p[2] = g; p[3] = b;
    }
  return img;
}

IplPtr makeFilled(int width, int height, uint8_t value, int channels) {
  IplPtr img = makeImage(width, height, channels);
  std::memset(img->imageData, value, size_t(img->imageSize));
  return img;
}

IplPtr makeRamp(int width, int height) {
  IplPtr img = makeImage(width, height, 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = px(img.get(), x, y);
      p[0] = 255;
      // Dividing by width - 1 makes the last column exactly 255: at width 5, x = 1 gives 255 / 4 =
      // 63. A single column would divide by zero, so it takes 128.
      p[1] = static_cast<uint8_t>(width > 1 ? x * 255 / (width - 1) : 128);
      p[2] = static_cast<uint8_t>(height > 1 ? y * 255 / (height - 1) : 128);
      p[3] = static_cast<uint8_t>((width + height > 2) ? (x + y) * 255 / (width + height - 2) : 128);
    }
  return img;
}

IplPtr makeNoise(int width, int height, uint32_t salt, bool randomAlpha) {
  IplPtr img = makeImage(width, height, 4);
  // Xorshift never leaves a zero state, so salt 0 runs as 1 and gives the same picture as salt 1.
  uint32_t s = salt ? salt : 1u;
  auto next = [&s]() {  // xorshift32: same bytes on every machine
    s ^= s << 13; s ^= s >> 17; s ^= s << 5;
    return static_cast<uint8_t>(s >> 24);
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = px(img.get(), x, y);
      // Random alpha uses up a draw per pixel, so the colours also differ between the two modes
      // for one salt.
      p[0] = randomAlpha ? next() : 255;
      p[1] = next(); p[2] = next(); p[3] = next();
    }
  return img;
}

IplPtr clone(const IplImage* src) { return IplPtr(cvCloneImage(src)); }

int maxDiff(const IplImage* a, const IplImage* b) {
  if (a->width != b->width || a->height != b->height || a->nChannels != b->nChannels) return -1;
  int worst = 0;
  const int rowBytes = a->width * a->nChannels;
  for (int y = 0; y < a->height; ++y) {
    // Each image steps by its own widthStep, since row padding may differ.
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(a->imageData) + y * a->widthStep;
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(b->imageData) + y * b->widthStep;
    for (int i = 0; i < rowBytes; ++i) worst = std::max(worst, std::abs(pa[i] - pb[i]));
  }
  return worst;
}

// A size or channel mismatch gives -1, which also counts as unequal.
bool sameBytes(const IplImage* a, const IplImage* b) { return maxDiff(a, b) == 0; }

}  // namespace vtest
