#pragma once
// Helpers shared by every look of the effect engine.
//
// Look entry convention (the functions the command table calls):
//   extern "C" void|int look(const IplImage* src, IplImage* dst, [pictures...,] int n, _Position* pos)
//   - src and dst: engine images of the same size (8-bit, 4 channels A, R, G, B); dst may be src.
//   - pictures: whatever the loader returned, possibly NULL or unusable. A look checks each picture
//     it samples with fxPictureUsable (masks with minSide 2) and, when one it needs is unusable,
//     skips its step with fxPassThrough(src, dst) instead of sampling it.
//   - n: the variant number; pos: the render region (NULL = whole image), handed on unchanged.
//   - C linkage: no exception may leave the function. Wrap the body in fxNoThrow.
#include <opencv2/core/core_c.h>

#include <exception>
#include <memory>

namespace fxutil {

// An engine image of the look's own, released by cvReleaseImage.
struct ReleaseImage {
  void operator()(IplImage* img) const { cvReleaseImage(&img); }
};
using OwnedImage = std::unique_ptr<IplImage, ReleaseImage>;

// A picture a look may sample: present, at least minSide x minSide pixels, 8-bit, 4 channels,
// with pixel data.
inline bool fxPictureUsable(const IplImage* p, int minSide = 1) {
  return p && p->imageData && p->width >= minSide && p->height >= minSide &&
         p->depth == IPL_DEPTH_8U && p->nChannels == 4 && p->widthStep >= p->width * 4;
}

// Source and destination a look may render: same size, 8-bit, 4 channels, non-empty.
inline bool fxImagesUsable(const IplImage* src, const IplImage* dst) {
  return fxPictureUsable(src) && fxPictureUsable(dst) && src->width == dst->width &&
         src->height == dst->height;
}

// A skipped step: the destination shows the step's source unchanged.
inline void fxPassThrough(const IplImage* src, IplImage* dst) {
  if (!src || !dst || src == dst) return;
  if (src->width != dst->width || src->height != dst->height || src->nChannels != dst->nChannels ||
      src->depth != dst->depth)
    return;
  cvCopy(src, dst);
}

// The rows of src into dst (same size, depth and channels), split over the cores when the
// picture is large: a 12-megapixel copy on one thread costs as much as a whole look on all.
void copyRows(const IplImage* src, IplImage* dst);

// Runs body and swallows any exception (OpenCV 4 throws where the C API used to return).
template <class F>
inline bool fxNoThrow(F&& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace fxutil
