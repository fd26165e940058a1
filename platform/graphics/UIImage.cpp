/*
 * Loads pictures from the bundle, files or bytes, draws them and encodes them back to JPEG or PNG.
 * Loading runs through decodeImageData, which supplies pixels and an orientation code; pictures
 * found by name are also kept in a process-wide cache behind one mutex. Drawing ends in
 * drawInContext, which maps the whole picture through one matrix or, for an upright image with cap
 * insets, draws up to nine cropped pieces. Sizes and insets are in points and are multiplied by
 * the scale where pixels are cut out.
 */
#include "platform/graphics/UIImage.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/Context.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace platform {

namespace {
std::mutex& namedMutex() {
  static std::mutex m;
  return m;
}
// std::less<> lets find() take a string_view without building a std::string first. Hold namedMutex
// while using the map.
std::map<std::string, UIImagePtr, std::less<>>& namedCache() {
  static std::map<std::string, UIImagePtr, std::less<>> cache;
  return cache;
}
}  // namespace

// A scale of zero, below zero or NaN becomes 1, because size() divides by it.
UIImage::UIImage(CGImageRef image, CGFloat scale, UIImageOrientation orientation)
    : image_(std::move(image)), scale_(scale > 0 ? scale : 1.0), orientation_(orientation) {}

// The lock is dropped while the file is read and decoded, so a slow load does not hold up other
// names. Two threads may then decode the same name: emplace keeps the first entry and the later
// caller returns its own copy. Failures are not cached, so the next call looks again. The key is
// the name as passed, so "a" and "a.png" get separate entries.
UIImagePtr UIImage::imageNamed(std::string_view name) {
  if (name.empty()) return nullptr;
  {
    std::lock_guard<std::mutex> g(namedMutex());
    auto it = namedCache().find(name);
    if (it != namedCache().end()) return it->second;
  }
  const NSBundle& bundle = NSBundle::mainBundle();
  std::optional<std::string> path = bundle.pathForResource(name, "");
  if (!path && pathExtension(name).empty()) path = bundle.pathForResource(name, "png");
  if (!path && pathExtension(name).empty()) path = bundle.pathForResource(name, "jpg");
  if (!path) return nullptr;
  UIImagePtr img = imageWithContentsOfFile(*path);
  if (!img) return nullptr;
  std::lock_guard<std::mutex> g(namedMutex());
  namedCache().emplace(std::string(name), img);
  return img;
}

// Pictures already handed out stay alive through their shared pointers; the next imageNamed call
// decodes anew.
void UIImage::clearNamedCache() {
  std::lock_guard<std::mutex> g(namedMutex());
  namedCache().clear();
}

UIImagePtr UIImage::imageWithContentsOfFile(const std::string& path) {
  auto data = dataWithContentsOfFile(path);
  if (!data) return nullptr;
  DecodedImage d = decodeImageData(data->data(), data->size());
  if (!d.image) {
    // A file that cannot be read returns null silently; a file that reads but does not decode is
    // logged with the reason.
    logLine("UIImage: " + path + ": " + d.error);
    return nullptr;
  }
  return std::make_shared<UIImage>(d.image, 1.0, static_cast<UIImageOrientation>(d.orientation));
}

UIImagePtr UIImage::imageWithData(const Data& data, CGFloat scale) {
  DecodedImage d = decodeImageData(data.data(), data.size());
  if (!d.image) return nullptr;
  return std::make_shared<UIImage>(d.image, scale, static_cast<UIImageOrientation>(d.orientation));
}

UIImagePtr UIImage::imageWithCGImage(CGImageRef image, CGFloat scale, UIImageOrientation orientation) {
  if (!image) return nullptr;
  // Enum values can come from a cast integer, so a code outside 0..7 falls back to Up.
  if (orientation < 0 || orientation > 7) orientation = UIImageOrientationUp;
  return std::make_shared<UIImage>(std::move(image), scale, orientation);
}

// A 640x480 pixel image at scale 2 is 320x240 points, and 240x320 when its orientation is Right.
CGSize UIImage::size() const {
  if (!image_) return CGSizeZero;
  CGFloat w = image_->width() / scale_, h = image_->height() / scale_;
  return isTurnedOrientation(orientation_) ? CGSizeMake(h, w) : CGSizeMake(w, h);
}

UIImagePtr UIImage::resizableImageWithCapInsets(UIEdgeInsets insets, UIImageResizingMode mode) const {
  auto out = std::make_shared<UIImage>(image_, scale_, orientation_);
  out->capInsets_ = insets;
  out->resizingMode_ = mode;
  out->resizable_ = true;
  return out;
}

// With a width of 30 and a left cap of 10 the right cap is 19, which leaves one column to stretch.
// A cap of 0 leaves that axis without caps, so it stretches whole; a left cap of 30 or more gives
// a right cap of 0.
UIImagePtr UIImage::stretchableImageWithLeftCapWidth(int leftCapWidth, int topCapHeight) const {
  CGSize s = size();
  UIEdgeInsets insets{static_cast<CGFloat>(topCapHeight), static_cast<CGFloat>(leftCapWidth), 0, 0};
  // The frameworks stretch the one-point column/row after the cap; the rest is the far cap.
  if (leftCapWidth > 0) insets.right = std::max(0.0, s.width - leftCapWidth - 1);
  if (topCapHeight > 0) insets.bottom = std::max(0.0, s.height - topCapHeight - 1);
  return resizableImageWithCapInsets(insets, UIImageResizingModeStretch);
}

// The values are a, b, c, d, tx, ty, with x' = a*x + c*y + tx and y' = b*x + d*y + ty. For Right,
// pixel (0, 0) lands at (h, 0), the top right corner, which is a clockwise quarter turn. The
// translation brings the turned picture back to non-negative coordinates.
CGAffineTransform orientationTransform(int o, CGFloat w, CGFloat h) {
  switch (o) {
    case UIImageOrientationDown: return {-1, 0, 0, -1, w, h};
    case UIImageOrientationLeft: return {0, -1, 1, 0, 0, w};
    case UIImageOrientationRight: return {0, 1, -1, 0, h, 0};
    case UIImageOrientationUpMirrored: return {-1, 0, 0, 1, w, 0};
    case UIImageOrientationDownMirrored: return {1, 0, 0, -1, 0, h};
    case UIImageOrientationLeftMirrored: return {0, 1, 1, 0, 0, 0};
    case UIImageOrientationRightMirrored: return {0, -1, -1, 0, h, w};
    default: return CGAffineTransformIdentity;
  }
}

void UIImage::drawInContext(CGContext& context, CGRect rect, CGBlendMode blendMode, CGFloat alpha) const {
  if (!image_ || rect.size.width == 0 || rect.size.height == 0) return;
  rect = CGRectStandardize(rect);
  const platform::CGImage& img = *image_;
  const UIEdgeInsets& ci = capInsets_;
  // Caps are honoured for upright images; with another orientation the whole picture is stretched.
  bool caps = resizable_ && (ci.top > 0 || ci.left > 0 || ci.bottom > 0 || ci.right > 0) &&
              orientation_ == UIImageOrientationUp;
  if (!caps) {
    CGFloat ow = isTurnedOrientation(orientation_) ? img.height() : img.width();
    CGFloat oh = isTurnedOrientation(orientation_) ? img.width() : img.height();
    CGAffineTransform t = orientationTransform(orientation_, img.width(), img.height());
    // The order matters: orient in pixels, scale the oriented size to the rectangle, then move.
    // Dividing by the oriented size keeps a turned picture inside the rectangle.
    t = CGAffineTransformConcat(t, CGAffineTransformMakeScale(rect.size.width / ow, rect.size.height / oh));
    t = CGAffineTransformConcat(t, CGAffineTransformMakeTranslation(rect.origin.x, rect.origin.y));
    context.drawImage(img, t, alpha, blendMode);
    return;
  }
  // Nine pieces: corners at their size, edges stretched along one axis, the centre along both.
  // Caps larger than the target shrink in proportion.
  CGSize s = size();
  CGFloat sl = ci.left, sr = ci.right, st = ci.top, sb = ci.bottom;
  // The source caps stay as given, while the drawn caps may shrink. Caps of 10 and 30 in a width
  // of 20 give k = 0.5, so they are drawn 5 and 15 wide with no middle.
  CGFloat dl = sl, dr = sr, dt = st, db = sb;
  if (dl + dr > rect.size.width && dl + dr > 0) {
    CGFloat k = rect.size.width / (dl + dr);
    dl *= k;
    dr *= k;
  }
  if (dt + db > rect.size.height && dt + db > 0) {
    CGFloat k = rect.size.height / (dt + db);
    dt *= k;
    db *= k;
  }
  CGFloat sx[4] = {0, sl, s.width - sr, s.width};
  CGFloat sy[4] = {0, st, s.height - sb, s.height};
  CGFloat dx[4] = {rect.origin.x, rect.origin.x + dl, rect.origin.x + rect.size.width - dr, rect.origin.x + rect.size.width};
  CGFloat dy[4] = {rect.origin.y, rect.origin.y + dt, rect.origin.y + rect.size.height - db, rect.origin.y + rect.size.height};
  // Pieces meet on whole device pixels: where two meet inside a pixel, each covers part of it and
  // the picture behind shows through as a faint seam across the stretched picture.
  if (cairo_t* cr = context.cairo()) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy == 0 && m.yx == 0 && m.xx != 0 && m.yy != 0) {
      for (int i : {1, 2}) {
        // Rounds in device space and converts back: at a device scale of 2 with no offset, 10.3
        // becomes 20.6, then 21, then 10.5. The outer edges keep the caller's rectangle.
        dx[i] = (std::round(dx[i] * m.xx + m.x0) - m.x0) / m.xx;
        dy[i] = (std::round(dy[i] * m.yy + m.y0) - m.y0) / m.yy;
      }
      dx[2] = std::max(dx[2], dx[1]);
      dy[2] = std::max(dy[2], dy[1]);
    }
  }
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      CGFloat sw = sx[i + 1] - sx[i], sh = sy[j + 1] - sy[j];
      CGFloat dw = dx[i + 1] - dx[i], dh = dy[j + 1] - dy[j];
      // Skips a missing cap, a middle squeezed to nothing, and source caps that overlap and so
      // give a negative size.
      if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) continue;
      CGRect src = CGRectMake(sx[i] * scale_, sy[j] * scale_, sw * scale_, sh * scale_);
      CGImageRef piece = CGImageCreateWithImageInRect(image_, src);
      if (!piece) continue;
      // Scaling by the piece's own pixel size makes it fill its cell even if the crop came out a
      // different size than asked.
      CGAffineTransform t = CGAffineTransformMakeScale(dw / piece->width(), dh / piece->height());
      t = CGAffineTransformConcat(t, CGAffineTransformMakeTranslation(dx[i], dy[j]));
      context.drawImage(*piece, t, alpha, blendMode);
    }
  }
}

void UIImage::drawInRect(CGRect rect) const { drawInRect(rect, kCGBlendModeNormal, 1.0); }

void UIImage::drawInRect(CGRect rect, CGBlendMode blendMode, CGFloat alpha) const {
  if (auto c = UIGraphicsGetCurrentContext()) drawInContext(*c, rect, blendMode, alpha);
}

void UIImage::drawAtPoint(CGPoint point) const { drawAtPoint(point, kCGBlendModeNormal, 1.0); }

void UIImage::drawAtPoint(CGPoint point, CGBlendMode blendMode, CGFloat alpha) const {
  CGSize s = size();
  drawInRect(CGRectMake(point.x, point.y, s.width, s.height), blendMode, alpha);
}

std::optional<Data> UIImageJPEGRepresentation(const UIImagePtr& image, CGFloat quality) {
  if (!image || !image->CGImage()) return std::nullopt;
  Data d = encodeJPEG(*image->CGImage(), quality, image->imageOrientation());
  if (d.empty()) return std::nullopt;
  return d;
}

std::optional<Data> UIImagePNGRepresentation(const UIImagePtr& image) {
  if (!image || !image->CGImage()) return std::nullopt;
  Data d = encodePNG(*image->CGImage());
  if (d.empty()) return std::nullopt;
  return d;
}

}  // namespace platform
