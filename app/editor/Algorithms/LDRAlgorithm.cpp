#include "app/editor/Algorithms/LDRAlgorithm.h"

#include <cstdio>
#include <new>
#include <vector>

#include "engine/hdr/iphone_engine.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/OpenCV.h"

using namespace platform;

UIImagePtr LDRAlgorithm::LDR(const UIImagePtr& image, double value) {
  if (!image) return nullptr;
  // The bitmap as displayed, at its pixel size.
  CGImageRef bitmap = image->imageOrientation() == UIImageOrientationUp ? image->CGImage() : orientedCGImage(*image);
  if (!bitmap) return image;
  const int w = bitmap->width(), h = bitmap->height();
  if (w <= 0 || h <= 0) return image;
  // Rows of exactly w * 4 bytes: a padding byte, then R, G, B.
  std::vector<unsigned char> buffer;
  try {
    buffer.assign(static_cast<size_t>(w) * 4 * h, 0);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "LDRAlgorithm: no memory for a %d x %d buffer; the picture is kept\n", w, h);
    return image;
  }
  // The picture's colour bytes (over black where it is not opaque), as a drawing into an X, R, G, B
  // context would leave them.
  const PixelLayout layout = pixelLayoutFor(8, 32, kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrderDefault);
  bitmap->copyPixelsTo(buffer.data(), static_cast<size_t>(w) * 4, layout);
  int status = -1;
  try {
    status = iphone_engine(buffer.data(), buffer.data(), 0, w, h, value, 4, 1, 1);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "LDRAlgorithm: the one-tap engine ran out of memory on %d x %d; the picture is kept\n", w, h);
    return image;
  }
  if (status != 0) return image;
  std::shared_ptr<CGImage> out = CGImage::createFromBytes(buffer.data(), w, h, static_cast<size_t>(w) * 4, layout);
  if (!out) return image;
  return UIImage::imageWithCGImage(out, image->scale(), UIImageOrientationUp);
}
