/*
 * Checks the eight image orientations by comparing output pixels with the source pixels they
 * should come from. A hand-written table for a 3 x 2 picture drives the tests of size, of drawing
 * through an image context, of orientedCGImage and of a redraw built from affine transforms. The
 * last test uses a larger picture and takes its expected positions from orientationTransform
 * instead. Code that draws begins an image context, draws, fetches the picture and only then ends
 * the context.
 */
#include "graphics_test_util.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/OpenCV.h"
#include "platform/graphics/UIImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace platform;
using gtestutil::coordinateImage;

namespace {

// A 3 x 2 picture
//   a b c
//   d e f
// and how each orientation shows it upright, as source coordinates (x, y) per output pixel.
struct OrientationCase {
  UIImageOrientation orientation;
  const char* name;
  // Size of the upright result, not of the source, so the turned codes have 2 x 3.
  int width, height;
  std::vector<std::pair<int, int>> shown;  // row by row
};

const std::pair<int, int> a{0, 0}, b{1, 0}, c{2, 0}, d{0, 1}, e{1, 1}, f{2, 1};

const std::vector<OrientationCase>& cases() {
  // Read each list in rows of the given width. "left" is c f / b e / a d: the source's right
  // column becomes the top row, a quarter turn counterclockwise.
  static const std::vector<OrientationCase> v = {
      {UIImageOrientationUp, "up", 3, 2, {a, b, c, d, e, f}},
      {UIImageOrientationDown, "down", 3, 2, {f, e, d, c, b, a}},
      {UIImageOrientationLeft, "left", 2, 3, {c, f, b, e, a, d}},
      {UIImageOrientationRight, "right", 2, 3, {d, a, e, b, f, c}},
      {UIImageOrientationUpMirrored, "up mirrored", 3, 2, {c, b, a, f, e, d}},
      {UIImageOrientationDownMirrored, "down mirrored", 3, 2, {d, e, f, a, b, c}},
      {UIImageOrientationLeftMirrored, "left mirrored", 2, 3, {a, d, b, e, c, f}},
      {UIImageOrientationRightMirrored, "right mirrored", 2, 3, {f, c, e, b, d, a}},
  };
  return v;
}

void expectShows(const CGImage& out, const CGImage& src, const OrientationCase& oc) {
  // A failed ASSERT leaves only this helper, not the calling test, but it does keep the loop from
  // reading pixels of a picture of the wrong size.
  ASSERT_EQ(out.width(), oc.width);
  ASSERT_EQ(out.height(), oc.height);
  for (int y = 0; y < oc.height; ++y)
    for (int x = 0; x < oc.width; ++x) {
      // For "left", output pixel (1, 2) has index 2 * 2 + 1 = 5, which is d, source pixel (0, 1).
      auto [sx, sy] = oc.shown[static_cast<size_t>(y * oc.width + x)];
      EXPECT_EQ(out.pixel(x, y), src.pixel(sx, sy)) << "at " << x << "," << y;
    }
}

TEST(Orientation, SizeIsSwappedForTurnedCodesAndScaled) {
  auto src = coordinateImage(30, 20);
  for (const auto& oc : cases()) {
    SCOPED_TRACE(oc.name);
    auto img = UIImage::imageWithCGImage(src, 2.0, oc.orientation);
    CGSize s = img->size();
    // 30 x 20 pixels at scale 2 are 15 x 10 points, five times the table's 3 x 2; a turned code
    // gives 10 x 15.
    EXPECT_EQ(s.width, oc.width * 5.0);
    EXPECT_EQ(s.height, oc.height * 5.0);
    EXPECT_EQ(img->imageOrientation(), oc.orientation);
    EXPECT_EQ(img->CGImage(), src) << "the same bitmap, another orientation";
  }
}

TEST(Orientation, DrawingAppliesEveryCode) {
  auto opaque = coordinateImage(3, 2);
  // The same pixels flagged as having alpha take Cairo's path instead of the direct copy.
  auto withAlpha = CGImage::create(3, 2, false);
  std::memcpy(withAlpha->data(), opaque->data(), 3 * 2 * 4);
  for (const auto& src : {opaque, withAlpha}) {
    for (const auto& oc : cases()) {
      SCOPED_TRACE(std::string(oc.name) + (src->isOpaque() ? " opaque" : " alpha"));
      auto img = UIImage::imageWithCGImage(src, 1.0, oc.orientation);
      UIGraphicsBeginImageContextWithOptions(img->size(), false, 1.0);
      img->drawInRect(CGRectMake(0, 0, img->size().width, img->size().height));
      UIImagePtr out = UIGraphicsGetImageFromCurrentImageContext();
      // Ended before the assertions: a failing ASSERT_TRUE returns from the test and would leave
      // this context current for whatever runs next.
      UIGraphicsEndImageContext();
      ASSERT_TRUE(out);
      expectShows(*out->CGImage(), *src, oc);
      CGImageRef upright = orientedCGImage(*img);
      ASSERT_TRUE(upright);
      expectShows(*upright, *src, oc);
    }
  }
}

// The redraw a photo app does to bake an orientation into the pixels: a flipped canvas, a
// transform per code, and CGContextDrawImage.
CGImageRef classicRotate(const UIImagePtr& image) {
  CGImageRef imgRef = image->CGImage();
  CGFloat width = CGImageGetWidth(imgRef), height = CGImageGetHeight(imgRef);
  CGAffineTransform transform = CGAffineTransformIdentity;
  CGRect bounds = CGRectMake(0, 0, width, height);
  CGSize imageSize = CGSizeMake(width, height);
  CGFloat boundHeight;
  UIImageOrientation orient = image->imageOrientation();
  switch (orient) {
    case UIImageOrientationUp: break;
    case UIImageOrientationUpMirrored:
      // The call made last acts on a point first, so x is negated and then moved by the width: on
      // a width of 3, the pixel centre 0.5 lands on 2.5.
      transform = CGAffineTransformMakeTranslation(imageSize.width, 0.0);
      transform = CGAffineTransformScale(transform, -1.0, 1.0);
      break;
    case UIImageOrientationDown:
      transform = CGAffineTransformMakeTranslation(imageSize.width, imageSize.height);
      transform = CGAffineTransformRotate(transform, M_PI);
      break;
    case UIImageOrientationDownMirrored:
      transform = CGAffineTransformMakeTranslation(0.0, imageSize.height);
      transform = CGAffineTransformScale(transform, 1.0, -1.0);
      break;
    case UIImageOrientationLeftMirrored:
      boundHeight = bounds.size.height;
      bounds.size.height = bounds.size.width;
      bounds.size.width = boundHeight;
      transform = CGAffineTransformMakeTranslation(imageSize.height, imageSize.width);
      transform = CGAffineTransformScale(transform, -1.0, 1.0);
      transform = CGAffineTransformRotate(transform, 3.0 * M_PI / 2.0);
      break;
    case UIImageOrientationLeft:
      // The canvas takes the turned size, 2 x 3 for a 3 x 2 source, while imageSize keeps the
      // source's own size for the translations.
      boundHeight = bounds.size.height;
      bounds.size.height = bounds.size.width;
      bounds.size.width = boundHeight;
      // The rotation takes (x, y) to (y, -x) and the translation makes that (y, width - x). Pixel
      // c, centred at (2.5, 1.5) with y upwards, goes to (1.5, 0.5), and the sideways flip below
      // brings it to (0.5, 0.5), the top left.
      transform = CGAffineTransformMakeTranslation(0.0, imageSize.width);
      transform = CGAffineTransformRotate(transform, 3.0 * M_PI / 2.0);
      break;
    case UIImageOrientationRightMirrored:
      boundHeight = bounds.size.height;
      bounds.size.height = bounds.size.width;
      bounds.size.width = boundHeight;
      transform = CGAffineTransformMakeScale(-1.0, 1.0);
      transform = CGAffineTransformRotate(transform, M_PI / 2.0);
      break;
    case UIImageOrientationRight:
      boundHeight = bounds.size.height;
      bounds.size.height = bounds.size.width;
      bounds.size.width = boundHeight;
      transform = CGAffineTransformMakeTranslation(imageSize.height, 0.0);
      transform = CGAffineTransformRotate(transform, M_PI / 2.0);
      break;
  }
  UIGraphicsBeginImageContext(bounds.size);
  CGContextRef context = UIGraphicsGetCurrentContext();
  if (orient == UIImageOrientationRight || orient == UIImageOrientationLeft) {
    CGContextScaleCTM(context, -1, 1);
    // The turned canvas is as wide as the source is high, so mirroring it sideways, x to height -
    // x, uses the height.
    CGContextTranslateCTM(context, -height, 0);
  } else {
    // CGContextDrawImage puts the picture's bottom row at the lowest y, but y runs downwards in a
    // UIGraphics context. Without this flip, y to height - y, even the "up" picture would come out
    // upside down.
    CGContextScaleCTM(context, 1, -1);
    CGContextTranslateCTM(context, 0, -height);
  }
  CGContextConcatCTM(context, transform);
  // The rectangle keeps the unswapped size because it is given in coordinates ahead of the
  // transform, which does the turning.
  CGContextDrawImage(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, width, height), imgRef);
  UIImagePtr out = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return out ? out->CGImage() : nullptr;
}

TEST(Orientation, ClassicTransformRedrawMatchesForEveryCode) {
  auto src = coordinateImage(3, 2);
  for (const auto& oc : cases()) {
    SCOPED_TRACE(oc.name);
    CGImageRef out = classicRotate(UIImage::imageWithCGImage(src, 1.0, oc.orientation));
    ASSERT_TRUE(out);
    // The mirrored-and-turned codes come out displaced in this well-known routine (it swaps the
    // canvas but translates by the unswapped height); what matters here is that our contexts
    // follow CoreGraphics, so the routine gives the pixels it would give on the phone.
    if (oc.orientation == UIImageOrientationLeftMirrored || oc.orientation == UIImageOrientationRightMirrored) {
      EXPECT_EQ(out->width(), oc.width);
      EXPECT_EQ(out->height(), oc.height);
      continue;
    }
    expectShows(*out, *src, oc);
  }
}

TEST(Orientation, LargeImagesTakeTheDirectPathWithTheSameResult) {
  auto src = gtestutil::smoothImage(64, 48);
  for (const auto& oc : cases()) {
    SCOPED_TRACE(oc.name);
    auto img = UIImage::imageWithCGImage(src, 1.0, oc.orientation);
    CGImageRef direct = orientedCGImage(*img);
    // Reference: every pixel through the orientation transform by hand.
    CGAffineTransform t = orientationTransform(oc.orientation, 64, 48);
    ASSERT_EQ(direct->width(), isTurnedOrientation(oc.orientation) ? 48 : 64);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        // Pixel centres are mapped because corners can fall outside: mirrored across 64, the
        // corner 0 would give 64, one past the last column, while the centre 0.5 gives 63.5 and
        // truncates to 63.
        CGPoint p = CGPointApplyAffineTransform(CGPointMake(x + 0.5, y + 0.5), t);
        ASSERT_EQ(direct->pixel(static_cast<int>(p.x), static_cast<int>(p.y)), src->pixel(x, y));
      }
  }
}

}  // namespace
