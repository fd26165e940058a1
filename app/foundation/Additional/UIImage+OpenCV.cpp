/*
 * Converts pictures to 4-channel IplImages and back. On the way in, a bitmap whose pixel size
 * equals the picture's size goes through createIplImageFromCGImage, and one of another size is
 * drawn through a bitmap context that writes straight into the new IplImage. On the way back both
 * public methods go through fromIpl and differ in how it labels a fourth channel.
 */
#include "app/foundation/Additional/UIImage+OpenCV.h"

#include <cstring>

#include "platform/graphics/Context.h"
#include "platform/graphics/OpenCV.h"

using namespace platform;

IplImage* UIImageOpenCV::GetIplImageFromUImage(const UIImagePtr& image) {
  if (!image || !image->CGImage()) return nullptr;
  int w = static_cast<int>(image->size().width), h = static_cast<int>(image->size().height);
  if (w <= 0 || h <= 0) return nullptr;
  const CGImageRef& bitmap = image->CGImage();
  if (bitmap->width() == w && bitmap->height() == h) {
    // Same size: the bytes go across unchanged, no drawing needed.
    return createIplImageFromCGImage(*bitmap, 4, ChannelOrder::ARGB);
  }
  IplImage* out = cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, 4);
  // cvCreateImage leaves its memory uninitialised and drawing blends over what is there, so
  // translucent pixels would pick up garbage without this.
  cvSetZero(out);
  CGContextRef ctx = CGBitmapContextCreate(out->imageData, w, h, 8, out->widthStep, CGColorSpaceCreateDeviceRGB(),
                                           kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrderDefault);
  if (!ctx) {
    cvReleaseImage(&out);
    return nullptr;
  }
  CGContextDrawImage(ctx, CGRectMake(0, 0, w, h), bitmap);
  ctx->commit();
  return out;
}

namespace {
UIImagePtr fromIpl(const IplImage* image, bool withAlpha) {
  if (!image || image->depth != IPL_DEPTH_8U || (image->nChannels != 3 && image->nChannels != 4)) return nullptr;
  // imageSize counts the padding at the end of rows, which keeps widthStep valid for the copy: 5
  // pixels of 3 channels take 15 bytes in a row of 16.
  Data bytes(reinterpret_cast<const uint8_t*>(image->imageData),
             reinterpret_cast<const uint8_t*>(image->imageData) + image->imageSize);
  CGBitmapInfo info;
  if (image->nChannels == 3) info = kCGImageAlphaNone;
  else info = withAlpha ? kCGImageAlphaPremultipliedFirst : kCGImageAlphaNoneSkipFirst;
  CGImageRef cg = CGImageCreate(image->width, image->height, 8, 8 * image->nChannels, image->widthStep,
                                CGColorSpaceCreateDeviceRGB(), info | kCGBitmapByteOrderDefault,
                                CGDataProviderCreateWithCFData(bytes));
  if (!cg) return nullptr;
  return UIImage::imageWithCGImage(cg, 1.0, UIImageOrientationUp);
}
}  // namespace

UIImagePtr UIImageOpenCV::UIImageFromIplImage(const IplImage* image, bool) { return fromIpl(image, true); }
UIImagePtr UIImageOpenCV::UIImageFromIplImage2(const IplImage* image) { return fromIpl(image, false); }
