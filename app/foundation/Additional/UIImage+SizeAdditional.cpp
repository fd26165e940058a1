/*
 * Makes resized, cut and turned pictures, mostly by working out a rectangle and drawing into a
 * fresh canvas through drawnImage, where drawing resolves the source's orientation and scale. Two
 * paths avoid the canvas: resampledToSize averages pixels directly when the source allows it, and
 * cropImage wraps a part of the stored bitmap. scaleToSizeMin and sizeToSizeMin share
 * rectToSizeMin, so the size foretold and the size drawn agree. getImageOrientation gives a code
 * that rotate accepts, with 0 meaning no change.
 */
#include "app/foundation/Additional/UIImage+SizeAdditional.h"

#include <cmath>
#include <functional>
#include <opencv2/imgproc.hpp>

using namespace platform;

namespace {
// A fresh transparent canvas of `size` at scale 1; `draw` paints into the current context.
UIImagePtr drawnImage(CGSize size, const std::function<void()>& draw) {
  // Tested before the context is pushed, so the early return leaves no context open; past this
  // point Begin and End must stay paired around draw.
  if (size.width <= 0 || size.height <= 0) return nullptr;
  UIGraphicsBeginImageContextWithOptions(size, false, 1.0);
  draw();
  UIImagePtr out = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return out;
}

UIImagePtr drawnInIntegralRect(const UIImagePtr& image, CGRect rect) {
  // Rounds the origin down and the far edges up, so a side of 112.3 becomes 113. The picture is
  // drawn into the enlarged rectangle, which stretches it by under a pixel and leaves no empty
  // edge.
  CGRect r = CGRectIntegral(rect);
  return drawnImage(r.size, [&] { image->drawInRect(r); });
}
}  // namespace

namespace {
// scaleToSizeMin's rectangle; false when both sides are within k.
bool rectToSizeMin(CGSize s, int kmin, CGRect* out) {
  float w = static_cast<float>(s.width), h = static_cast<float>(s.height);
  float k = static_cast<float>(kmin);
  if (w <= k && h <= k) return false;
  // The ratio in double precision: 3264 / 2448 as a float makes 150 / r fall just below 112.5.
  double r = static_cast<double>(w) / h;
  float nw, nh;
  if (r > 1) {
    nw = k;
    // Adding 0.5 and casting rounds half up: 3264 x 2448 with k 150 has r = 4/3, 150 / r is 112.5,
    // and the result is 150 x 113.
    nh = static_cast<float>(static_cast<long>(static_cast<double>(k) / r + 0.5));
  } else {
    // Square pictures come here too: r is 1 and both sides become k.
    nh = k;
    nw = static_cast<float>(static_cast<long>(static_cast<double>(k) * r + 0.5));
  }
  *out = CGRectMake(0, 0, nw, nh);
  // The shorter side can be 0 here: 1000 x 1 with k 150 gives 0.15 + 0.5, cast to 0, and
  // drawnImage then returns nullptr.
  return true;
}
}  // namespace

UIImagePtr UIImageSizeAdditional::scaleToSizeMin(const UIImagePtr& image, int kmin) {
  if (!image) return nullptr;
  CGRect r;
  if (!rectToSizeMin(image->size(), kmin, &r)) return image;
  return drawnInIntegralRect(image, r);
}

CGSize UIImageSizeAdditional::sizeToSizeMin(CGSize size, int kmin) {
  CGRect r;
  if (!rectToSizeMin(size, kmin, &r)) return size;
  return CGRectIntegral(r).size;
}

UIImagePtr UIImageSizeAdditional::resampledToSize(const UIImagePtr& image, CGSize size) {
  if (!image) return nullptr;
  CGRect r = CGRectIntegral(CGRectMake(0, 0, size.width, size.height));
  const int w = static_cast<int>(r.size.width), h = static_cast<int>(r.size.height);
  if (w <= 0 || h <= 0) return nullptr;
  const CGImageRef& src = image->CGImage();
  // Raw pixels know nothing of orientation or scale, so either one forces drawing. So does a
  // target larger than the source on one side, because the area averaging below is meant for
  // reduction.
  const bool plain = src && image->imageOrientation() == UIImageOrientationUp && image->scale() == 1.0 &&
                     src->width() >= w && src->height() >= h;
  if (!plain) return drawnInIntegralRect(image, r);
  if (src->width() == w && src->height() == h) return image;
  // Both buffers hold the native premultiplied pixels: averaging them channel by channel is the
  // reduction, no conversion on either side.
  auto out = CGImage::createUninitialized(w, h, src->isOpaque());
  if (!out) return drawnInIntegralRect(image, r);
  // Both Mats borrow their buffers and copy nothing; src and out must outlive them. The const_cast
  // is there because the constructor takes a mutable pointer, while from is just read.
  const cv::Mat from(src->height(), src->width(), CV_8UC4, const_cast<uint8_t*>(src->data()), src->bytesPerRow());
  cv::Mat to(h, w, CV_8UC4, out->data(), out->bytesPerRow());
  // to already has the target size and type, so resize writes into out's buffer; a mismatch would
  // make it allocate another one and leave out unfilled.
  cv::resize(from, to, to.size(), 0, 0, cv::INTER_AREA);
  return UIImage::imageWithCGImage(out, 1.0, UIImageOrientationUp);
}

UIImagePtr UIImageSizeAdditional::scaleImageWithPixel(const UIImagePtr& image, double pixel) {
  if (!image) return nullptr;
  double w = image->size().width, h = image->size().height;
  if (w * h < pixel) return image;
  // The factor applies to both sides, so the area changes by its square: 4000 x 3000 brought to
  // 3,000,000 pixels gives s = 0.5 and 2000 x 1500. Rounding up to whole pixels can end slightly
  // above the requested count.
  double s = std::sqrt(pixel / (w * h));
  return drawnInIntegralRect(image, CGRectMake(0, 0, static_cast<float>(w * s), static_cast<float>(h * s)));
}

UIImagePtr UIImageSizeAdditional::cutToSize2(const UIImagePtr& image, float width, float height) {
  if (!image || !image->CGImage()) return nullptr;
  double w = image->size().width, h = image->size().height;
  // The shorter side sets the square and half the excess is skipped: 400 x 300 gives a 300 x 300
  // square starting at x = 50.
  CGRect square = w >= h ? CGRectMake((w - h) / 2, 0, h, h) : CGRectMake(0, (h - w) / 2, w, w);
  CGImageRef cut = CGImageCreateWithImageInRect(image->CGImage(), square);
  if (!cut) return nullptr;
  UIImagePtr piece = UIImage::imageWithCGImage(cut, 1.0, UIImageOrientationUp);
  return drawnImage(CGSizeMake(width, height), [&] { piece->drawInRect(CGRectMake(0, 0, width, height)); });
}

UIImagePtr UIImageSizeAdditional::cropImage(const UIImagePtr& image, CGRect rect) {
  if (!image || !image->CGImage()) return nullptr;
  double W = image->size().width, H = image->size().height;
  double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
  CGRect r;
  switch (image->imageOrientation()) {
    case UIImageOrientationLeft:
      r = CGRectMake(y, W - (x + w), H, W);
      break;
    case UIImageOrientationRight:
      r = CGRectMake(H - (y + h), x, h, w);
      break;
    default:
      r = rect;
      break;
  }
  CGImageRef sub = CGImageCreateWithImageInRect(image->CGImage(), r);
  if (!sub) return nullptr;
  return UIImage::imageWithCGImage(sub, 1.0, image->imageOrientation());
}

UIImagePtr UIImageSizeAdditional::rotate(int code, const UIImagePtr& image) {
  if (!image || !image->CGImage()) return nullptr;
  UIImagePtr upright = image;
  // The wrap below replaces the orientation, so the picture's own one must be drawn into the
  // pixels first or it would be lost.
  if (image->imageOrientation() != UIImageOrientationUp) {
    CGSize s = image->size();
    upright = drawnImage(s, [&] { image->drawAtPoint(CGPointMake(0, 0)); });
    if (!upright) return nullptr;
  }
  // A picture that was already upright comes back here as the same object.
  if (code < 1 || code > 7) return upright;
  // Drawing a picture applies its orientation: wrapping the upright bitmap with the code and
  // drawing it gives exactly what the platform displays under that code.
  UIImagePtr wrapped = UIImage::imageWithCGImage(upright->CGImage(), 1.0, static_cast<UIImageOrientation>(code));
  // Read from the wrapped picture, because a quarter turn swaps the sides: 200 x 100 under code 3
  // needs a canvas of 100 x 200.
  CGSize s = wrapped->size();
  return drawnImage(s, [&] { wrapped->drawInRect(CGRectMake(0, 0, s.width, s.height)); });
}

UIImagePtr UIImageSizeAdditional::rotateImage2(const UIImagePtr& image) {
  if (!image || !image->CGImage()) return nullptr;
  int o = image->imageOrientation();
  UIImagePtr source = image;
  if (o < 0 || o > 7) {
    // Not an orientation: keep the stored pixels as they are.
    source = UIImage::imageWithCGImage(image->CGImage(), 1.0, UIImageOrientationUp);
  } else if (image->scale() != 1.0) {
    // At scale 1 the size counts pixels. A 400 x 300 bitmap at scale 2 would otherwise be drawn on
    // a 200 x 150 canvas and lose detail.
    source = UIImage::imageWithCGImage(image->CGImage(), 1.0, image->imageOrientation());
  }
  CGSize s = source->size();
  return drawnImage(s, [&] { source->drawInRect(CGRectMake(0, 0, s.width, s.height)); });
}

UIImagePtr UIImageSizeAdditional::rotateImage(const UIImagePtr& image, float angle) {
  if (!image) return nullptr;
  CGSize s = image->size();
  // The bounding box of the turned picture: 100 x 50 turned by a quarter needs about 50 x 100. The
  // box's origin can be negative, so its size alone is used.
  CGRect box = CGRectApplyAffineTransform(CGRectMake(0, 0, s.width, s.height), CGAffineTransformMakeRotation(angle));
  CGSize canvas = box.size;
  return drawnImage(canvas, [&] {
    CGContextRef c = UIGraphicsGetCurrentContext();
    // The order matters: the origin moves to the canvas centre, the axes turn about it, and the
    // picture is drawn centred on it. Turning first would swing the centre away from the middle of
    // the canvas.
    CGContextTranslateCTM(c, canvas.width / 2, canvas.height / 2);
    CGContextRotateCTM(c, angle);
    image->drawInRect(CGRectMake(-s.width / 2, -s.height / 2, s.width, s.height));
  });
}

int UIImageSizeAdditional::getImageOrientation(int quarterTurns, bool isV, bool isH) {
  // Columns: no flip, horizontal only, vertical only, both.
  static const int table[4][4] = {{0, 4, 5, 1}, {3, 6, 7, 2}, {1, 5, 4, 0}, {2, 7, 6, 3}};
  // Counts are not reduced modulo 4: -1 and 3 both take the last row, but so does 4, so callers
  // pass 0 to 3 for clockwise turns.
  int row = (quarterTurns >= 0 && quarterTurns <= 2) ? quarterTurns : 3;
  int col = isV ? (isH ? 3 : 2) : (isH ? 1 : 0);
  // Flips apply after the turn: one turn with a horizontal flip is row 1, column 1, code 6. Both
  // flips equal a half turn, so one turn with both gives 2, the same as three turns without flips.
  return table[row][col];
}

CGContextRef UIImageSizeAdditional::createRGBBitmapContext(const UIImagePtr&, float width, float height) {
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  if (!space) return nullptr;
  // Fractions are dropped, unlike in the drawing methods: a width of 10.9 gives 10 pixels and rows
  // of 40 bytes.
  size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  return CGBitmapContextCreate(nullptr, w, h, 8, 4 * w, space, kCGImageAlphaNoneSkipFirst);
}
