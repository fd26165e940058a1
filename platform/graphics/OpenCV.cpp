/*
 * Moves pixels between images, whose rows hold B, G, R, A bytes, and OpenCV's Mat and IplImage
 * buffers, and redraws images upright. Four-byte orders go through the shared pixel converters
 * with a layout chosen from the order, while three-byte orders are packed and unpacked by hand
 * here. The IplImage functions are thin layers over the Mat ones, and the conversions copy pixels,
 * so a result doesn't depend on its source buffer staying alive.
 */
#include "platform/graphics/OpenCV.h"

#include "platform/graphics/Context.h"
#include "platform/graphics/PixelConvert.h"

#include <cstring>

#include <opencv2/core.hpp>

namespace platform {

namespace {

// The layout of a four-byte order (premultiplied, or skip-alpha for opaque images).
PixelLayout layoutOf(ChannelOrder order, bool opaque) {
  CGBitmapInfo alpha;
  CGBitmapInfo byteOrder = kCGBitmapByteOrderDefault;
  switch (order) {
    case ChannelOrder::ARGB: alpha = opaque ? kCGImageAlphaNoneSkipFirst : kCGImageAlphaPremultipliedFirst; break;
    case ChannelOrder::BGRA:
      alpha = opaque ? kCGImageAlphaNoneSkipFirst : kCGImageAlphaPremultipliedFirst;
      // Little-endian order reverses the bytes of the 32-bit word: alpha first, then R, G, B,
      // lands in memory as B, G, R, A. ABGR gets its order from RGBA in the same way.
      byteOrder = kCGBitmapByteOrder32Little;
      break;
    case ChannelOrder::RGBA: alpha = opaque ? kCGImageAlphaNoneSkipLast : kCGImageAlphaPremultipliedLast; break;
    case ChannelOrder::ABGR:
      alpha = opaque ? kCGImageAlphaNoneSkipLast : kCGImageAlphaPremultipliedLast;
      byteOrder = kCGBitmapByteOrder32Little;
      break;
    default: return PixelLayout{};
  }
  return pixelLayoutFor(8, 32, alpha | byteOrder);
}

// Tests by exclusion, so an order added to the enum counts as four-byte until it is named here,
// and layoutOf would need a case for it.
bool isFourByte(ChannelOrder o) { return o != ChannelOrder::RGB && o != ChannelOrder::BGR; }

}  // namespace

cv::Mat matFromCGImage(const CGImage& image, ChannelOrder order) {
  if (image.width() <= 0 || image.height() <= 0) return {};
  if (isFourByte(order)) {
    cv::Mat out(image.height(), image.width(), CV_8UC4);
    // Four-byte buffers carry alpha as stored (255 for opaque images): premultiplied layout.
    convertFromNative(image.data(), image.bytesPerRow(), out.data, out.step, image.width(), image.height(),
                      layoutOf(order, false));
    return out;
  }
  // Alpha is dropped without dividing it out, so translucent pixels keep their premultiplied,
  // darker colours.
  cv::Mat out(image.height(), image.width(), CV_8UC3);
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* s = image.row(y);
    uint8_t* d = out.ptr<uint8_t>(y);
    for (int x = 0; x < image.width(); ++x, s += 4, d += 3) {
      if (order == ChannelOrder::BGR) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      } else {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      }
    }
  }
  return out;
}

CGImageRef cgImageFromMat(const cv::Mat& mat, ChannelOrder order, bool opaque) {
  if (mat.empty() || mat.depth() != CV_8U) return nullptr;
  if (mat.channels() == 4 && isFourByte(order)) {
    auto img = CGImage::createUninitialized(mat.cols, mat.rows, opaque);
    // Converts one row per call, each side finding its row by its own stride, so padded Mats work.
    for (int y = 0; y < mat.rows; ++y)
      convertToNative(mat.ptr<uint8_t>(y), mat.step, img->row(y), img->bytesPerRow(), mat.cols, 1, layoutOf(order, false));
    // Forces alpha to 255 and leaves colour alone: 0x80402010 becomes 0xFF402010.
    if (opaque) {
      for (int y = 0; y < mat.rows; ++y) {
        uint32_t* r = reinterpret_cast<uint32_t*>(img->row(y));
        for (int x = 0; x < mat.cols; ++x) r[x] |= 0xFF000000u;
      }
    }
    return img;
  }
  if (mat.channels() == 3 && !isFourByte(order)) {
    auto img = CGImage::createUninitialized(mat.cols, mat.rows, true);
    for (int y = 0; y < mat.rows; ++y) {
      const uint8_t* s = mat.ptr<uint8_t>(y);
      uint32_t* d = reinterpret_cast<uint32_t*>(img->row(y));
      for (int x = 0; x < mat.cols; ++x, s += 3) {
        uint32_t r = order == ChannelOrder::RGB ? s[0] : s[2];
        uint32_t b = order == ChannelOrder::RGB ? s[2] : s[0];
        // RGB bytes 10 20 30 (hex) make 0xFF102030, which a little-endian machine stores as 30 20
        // 10 FF, the image's own byte order.
        d[x] = 0xFF000000u | (r << 16) | (uint32_t{s[1]} << 8) | b;
      }
    }
    return img;
  }
  return nullptr;
}

IplImage* createIplImageFromCGImage(const CGImage& image, int channels, ChannelOrder order) {
  // The refusals all come before cvCreateImage, so a null result leaves the caller nothing to
  // release.
  if (image.width() <= 0 || image.height() <= 0) return nullptr;
  if (channels == 4 && !isFourByte(order)) return nullptr;
  if (channels == 3 && isFourByte(order)) return nullptr;
  if (channels != 3 && channels != 4) return nullptr;
  cv::Mat m = matFromCGImage(image, order);
  IplImage* ipl = cvCreateImage(cvSize(image.width(), image.height()), IPL_DEPTH_8U, channels);
  // Copied row by row because IplImage rows are padded to four bytes: five 3-channel pixels take
  // 15 bytes but widthStep is 16.
  for (int y = 0; y < m.rows; ++y)
    std::memcpy(ipl->imageData + static_cast<size_t>(y) * ipl->widthStep, m.ptr(y), static_cast<size_t>(m.cols) * channels);
  return ipl;
}

CGImageRef cgImageFromIplImage(const IplImage* image, ChannelOrder order, bool opaque) {
  if (!image || image->depth != IPL_DEPTH_8U || !image->imageData) return nullptr;
  // This Mat only borrows the IplImage's pixels; cgImageFromMat copies them before it returns.
  cv::Mat m(image->height, image->width, CV_MAKETYPE(CV_8U, image->nChannels), image->imageData,
            static_cast<size_t>(image->widthStep));
  return cgImageFromMat(m, order, opaque);
}

CGImageRef orientedCGImage(const UIImage& image) {
  const CGImageRef& src = image.CGImage();
  if (!src) return nullptr;
  // An upright image comes back as the same CGImage, not a copy.
  if (image.imageOrientation() == UIImageOrientationUp) return src;
  // A quarter turn swaps the sides: 400 x 300 stored pixels need a 300 x 400 canvas. The transform
  // below still takes the stored, unswapped size.
  bool turned = isTurnedOrientation(image.imageOrientation());
  int w = turned ? src->height() : src->width();
  int h = turned ? src->width() : src->height();
  CGContextRef canvas = makeImageCanvas(CGSizeMake(w, h), src->isOpaque(), 1.0);
  if (!canvas) return nullptr;
  CGAffineTransform t = orientationTransform(image.imageOrientation(), src->width(), src->height());
  canvas->drawImage(*src, t, 1.0, kCGBlendModeCopy);
  return CGBitmapContextCreateImage(canvas);
}

}  // namespace platform
