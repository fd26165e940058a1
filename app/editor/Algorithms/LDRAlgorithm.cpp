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
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  if (!space) return image;
  // Rows of exactly w * 4 bytes: a padding byte, then R, G, B.
  std::vector<unsigned char> buffer;
  try {
    buffer.assign(static_cast<size_t>(w) * 4 * h, 0);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "LDRAlgorithm: no memory for a %d x %d buffer; the picture is kept\n", w, h);
    return image;
  }
  CGContextRef context = CGBitmapContextCreate(buffer.data(), w, h, 8, static_cast<size_t>(w) * 4, space,
                                               kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrderDefault);
  if (!context) return image;
  CGContextDrawImage(context, CGRectMake(0, 0, w, h), bitmap);
  context->commit();
  int status = -1;
  try {
    status = iphone_engine(buffer.data(), buffer.data(), 0, w, h, value, 4, 1, 1);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "LDRAlgorithm: the one-tap engine ran out of memory on %d x %d; the picture is kept\n", w, h);
    return image;
  }
  if (status != 0) return image;
  CGContextRef result = CGBitmapContextCreate(buffer.data(), w, h, 8, static_cast<size_t>(w) * 4, space,
                                              kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrderDefault);
  if (!result) return image;
  CGImageRef out = CGBitmapContextCreateImage(result);
  if (!out) return image;
  return UIImage::imageWithCGImage(out, image->scale(), UIImageOrientationUp);
}
