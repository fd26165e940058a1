/*
 * Checks bitmap contexts, image creation and cropping, image canvases, drawing calls and colours
 * by comparing exact pixels. Expected pixels are 32-bit words with alpha on top and colour
 * premultiplied by it, built with argb(). The bitmap tests draw into the caller's memory and
 * inspect single bytes, running one layout table through both writing and reading. The later
 * drawing tests mostly go through render(), which hands back the finished image. Canvases are a
 * stack of current contexts shared by the process, so each Begin needs its End.
 */
#include "graphics_test_util.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace platform;
using gtestutil::argb;

namespace {

// Describes where each channel of a 4-byte pixel sits in memory. Exactly one of a and skip is -1,
// and the tests take a < 0 to mean an opaque layout.
struct LayoutCase {
  const char* name;
  CGBitmapInfo info;
  int a, r, g, b;  // byte offsets in memory (a = -1: skipped byte holds 255)
  int skip;        // offset of a skipped byte, or -1
};

// "32 little" stores the pixel as a little-endian word, which reverses its bytes: A R G B becomes
// B G R A, so the alpha offset moves from 0 to 3.
const LayoutCase kLayouts[] = {
    {"premultiplied first, default order (A R G B)", kCGImageAlphaPremultipliedFirst, 0, 1, 2, 3, -1},
    {"premultiplied first, 32 little (B G R A)", kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little, 3, 2, 1, 0, -1},
    {"skip first (X R G B)", kCGImageAlphaNoneSkipFirst, -1, 1, 2, 3, 0},
    {"skip first, 32 little (B G R X)", kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little, -1, 2, 1, 0, 3},
    {"premultiplied last (R G B A)", kCGImageAlphaPremultipliedLast, 3, 0, 1, 2, -1},
    {"skip last (R G B X)", kCGImageAlphaNoneSkipLast, -1, 0, 1, 2, 3},
};

TEST(BitmapContext, DrawsAnImageIntoCallerMemoryInEveryLayout) {
  // A picture with a half-transparent pixel, drawn at full size into a context over our buffer.
  auto src = CGImage::create(3, 2, false);
  uint32_t* p = reinterpret_cast<uint32_t*>(src->data());
  p[0] = argb(255, 200, 100, 50);
  // Colours are already multiplied by alpha, so no channel may exceed 128 here.
  p[1] = argb(128, 100, 50, 25);
  p[2] = argb(255, 1, 2, 3);
  p[3] = argb(255, 9, 8, 7);
  p[4] = argb(255, 0, 255, 0);
  p[5] = argb(255, 255, 255, 255);
  for (const auto& lc : kLayouts) {
    SCOPED_TRACE(lc.name);
    // The picture takes 4 * 3 * 2 = 24 bytes; the 8 after them keep 0xEE unless a row is written
    // too far.
    std::vector<uint8_t> mem(4 * 3 * 2 + 8, 0xEE);  // room past the end stays untouched
    auto ctx = CGBitmapContextCreate(mem.data(), 3, 2, 8, 12, CGColorSpaceCreateDeviceRGB(), lc.info);
    ASSERT_TRUE(ctx);
    // Zeroing gives the drawing an empty ground to blend onto. It also clears the skipped bytes,
    // so finding 255 in them later proves that drawing wrote them.
    std::fill(mem.begin(), mem.begin() + 24, 0);
    CGContextDrawImage(ctx, CGRectMake(0, 0, 3, 2), src);
    for (int i = 0; i < 6; ++i) {
      const uint8_t* px = mem.data() + 4 * i;
      uint32_t v = p[i];
      uint8_t a = v >> 24, r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
      if (lc.a < 0) {
        // No alpha: the half-transparent pixel lands on black (premultiplied colour as is).
        EXPECT_EQ(px[lc.skip], 255) << i;
      } else {
        EXPECT_EQ(px[lc.a], a) << i;
      }
      EXPECT_EQ(px[lc.r], r) << i;
      EXPECT_EQ(px[lc.g], g) << i;
      EXPECT_EQ(px[lc.b], b) << i;
    }
    for (size_t i = 24; i < mem.size(); ++i) EXPECT_EQ(mem[i], 0xEE);
    // And back: an image of the context has the same pixels.
    CGImageRef again = CGBitmapContextCreateImage(ctx);
    ASSERT_TRUE(again);
    for (int i = 0; i < 6; ++i) {
      // Without alpha the pixel reads back opaque with its colour unchanged: 0x80643219 becomes
      // 0xFF643219.
      uint32_t want = lc.a < 0 ? (p[i] | 0xFF000000u) : p[i];
      EXPECT_EQ(again->pixel(i % 3, i / 3), want) << i;
    }
  }
}

TEST(BitmapContext, BitmapSpaceHasYUpAndCairoDrawingReachesOtherLayouts) {
  std::vector<uint8_t> mem(4 * 4 * 4, 0);
  auto ctx = CGBitmapContextCreate(mem.data(), 4, 4, 8, 16, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaPremultipliedFirst);
  ASSERT_TRUE(ctx);
  CGContextSetRGBFillColor(ctx, 1, 0, 0, 1);
  CGContextFillRect(ctx, CGRectMake(0, 0, 4, 1));  // y up: the bottom row in memory
  // Row 0 of the drawing space is the last of the four rows in memory, at byte 3 * 16 = 48.
  const uint8_t* bottom = mem.data() + 3 * 16;
  EXPECT_EQ(bottom[0], 255);
  EXPECT_EQ(bottom[1], 255);
  EXPECT_EQ(bottom[2], 0);
  EXPECT_EQ(mem[0], 0) << "top row untouched";
  // The caller writes memory directly; the next drawing keeps it.
  mem[0] = 255;
  // In this A R G B layout byte 0 is alpha and byte 3 is blue.
  mem[3] = 255;  // top-left opaque blue
  CGContextSetRGBFillColor(ctx, 0, 1, 0, 1);
  CGContextFillRect(ctx, CGRectMake(3, 3, 1, 1));  // top right
  EXPECT_EQ(mem[3], 255);
  // Pixel 3 of the top row starts at byte 12, and its green is at offset 2.
  EXPECT_EQ(mem[12 + 2], 255);
}

TEST(BitmapContext, RefusesLayoutsItCannotDraw) {
  auto cs = CGColorSpaceCreateDeviceRGB();
  EXPECT_FALSE(CGBitmapContextCreate(nullptr, 4, 4, 16, 0, cs, kCGImageAlphaPremultipliedFirst));
  EXPECT_FALSE(CGBitmapContextCreate(nullptr, 4, 4, 8, 0, cs, kCGImageAlphaFirst)) << "straight alpha";
  // Four pixels need 16 bytes a row, and 8 are offered.
  EXPECT_FALSE(CGBitmapContextCreate(nullptr, 4, 4, 8, 8, cs, kCGImageAlphaPremultipliedFirst)) << "rows too short";
  EXPECT_FALSE(CGBitmapContextCreate(nullptr, 0, 4, 8, 0, cs, kCGImageAlphaPremultipliedFirst));
  auto own = CGBitmapContextCreate(nullptr, 5, 3, 8, 0, cs, kCGImageAlphaNoneSkipFirst);
  ASSERT_TRUE(own);
  // With no memory and 0 bytes per row given, the context brings its own memory and works out the
  // row: 5 * 4 = 20.
  EXPECT_EQ(CGBitmapContextGetBytesPerRow(own), 20u);
  EXPECT_TRUE(CGBitmapContextGetData(own));
}

TEST(CGImageCreateTest, ReadsCopiedBytesInEachLayoutExactly) {
  for (const auto& lc : kLayouts) {
    SCOPED_TRACE(lc.name);
    Data bytes(2 * 4);
    auto set = [&](int i, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
      uint8_t* px = bytes.data() + 4 * i;
      if (lc.a >= 0) px[lc.a] = a;
      else px[lc.skip] = 0;  // whatever the skipped byte holds is ignored
      px[lc.r] = r;
      px[lc.g] = g;
      px[lc.b] = b;
    };
    set(0, 255, 10, 20, 30);
    set(1, 100, 90, 50, 10);
    CGImageRef img = CGImageCreate(2, 1, 8, 32, 8, CGColorSpaceCreateDeviceRGB(), lc.info, CGDataProviderCreateWithCFData(bytes));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixel(0, 0), argb(255, 10, 20, 30));
    // The same colour bytes give alpha 100 where the layout has an alpha byte, and 255 where it is
    // skipped, although that byte was set to 0.
    EXPECT_EQ(img->pixel(1, 0), lc.a >= 0 ? argb(100, 90, 50, 10) : argb(255, 90, 50, 10));
    EXPECT_EQ(img->isOpaque(), lc.a < 0);
  }
  // Straight alpha is premultiplied on the way in; 24-bit RGB is opaque.
  Data straight = {128, 255, 0, 0};
  CGImageRef s = CGImageCreate(1, 1, 8, 32, 4, nullptr, kCGImageAlphaFirst, CGDataProviderCreateWithCFData(straight));
  // Red 255 at alpha 128 becomes 255 * 128 / 255 = 128.
  EXPECT_EQ(s->pixel(0, 0), argb(128, 128, 0, 0));
  Data rgb = {1, 2, 3, 4, 5, 6};
  CGImageRef r = CGImageCreate(2, 1, 8, 24, 6, nullptr, kCGImageAlphaNone, CGDataProviderCreateWithCFData(rgb));
  EXPECT_EQ(r->pixel(1, 0), argb(255, 4, 5, 6));
  // Four rows of 16 bytes need 64 bytes, and the provider holds 6.
  EXPECT_FALSE(CGImageCreate(4, 4, 8, 32, 16, nullptr, kCGImageAlphaNone, CGDataProviderCreateWithCFData(rgb))) << "too few bytes";
}

TEST(CGImageCrop, RoundsOutwardAndClips) {
  auto src = gtestutil::coordinateImage(6, 4);
  struct Case {
    CGRect rect;
    int x, y, w, h;  // expected; w 0: nullptr
  } cases[] = {
      {CGRectMake(1, 1, 2, 2), 1, 1, 2, 2},
      {CGRectMake(0.5, 0.5, 2, 2), 0, 0, 3, 3},
      {CGRectMake(-2, -2, 4, 4), 0, 0, 2, 2},
      {CGRectMake(5, 3, 10, 10), 5, 3, 1, 1},
      {CGRectMake(6, 0, 2, 2), 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(NSStringFromCGRect(c.rect));
    CGImageRef part = CGImageCreateWithImageInRect(src, c.rect);
    if (c.w == 0) {
      EXPECT_FALSE(part);
      continue;
    }
    ASSERT_TRUE(part);
    EXPECT_EQ(part->width(), c.w);
    EXPECT_EQ(part->height(), c.h);
    // Each pixel's colour encodes its own x and y, so one matching corner proves the crop's
    // origin.
    EXPECT_EQ(part->pixel(0, 0), src->pixel(c.x, c.y));
  }
}

// Sizes are in points and pixels are points times scale: 10 x 5 at scale 2 is 20 x 10 pixels. The
// 5-point fill therefore ends at column 9, and column 10 is the first one left clear.
TEST(ImageCanvas, SizeOpaqueAndScale) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(10, 5), false, 2.0);
  auto ctx = UIGraphicsGetCurrentContext();
  ASSERT_TRUE(ctx);
  CGContextSetRGBFillColor(ctx, 0, 0, 1, 1);
  CGContextFillRect(ctx, CGRectMake(0, 0, 5, 5));  // points: the left half
  UIImagePtr img = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->scale(), 2.0);
  EXPECT_EQ(img->size(), CGSizeMake(10, 5));
  EXPECT_EQ(img->CGImage()->width(), 20);
  EXPECT_EQ(img->CGImage()->pixel(9, 9), argb(255, 0, 0, 255));
  EXPECT_EQ(img->CGImage()->pixel(10, 0), 0u) << "transparent where nothing was drawn";
  EXPECT_FALSE(img->CGImage()->isOpaque());

  UIGraphicsBeginImageContextWithOptions(CGSizeMake(3, 3), true, 1.0);
  UIImagePtr black = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  // An opaque canvas starts out black rather than transparent.
  EXPECT_EQ(black->CGImage()->pixel(1, 1), argb(255, 0, 0, 0));
  EXPECT_TRUE(black->CGImage()->isOpaque());

  // Scale 0 means the main screen's scale. That setting outlives the test, so it is set to 2 again
  // below.
  setMainScreenScale(3.0);
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(2, 2), false, 0);
  EXPECT_EQ(UIGraphicsGetCurrentContext()->scale(), 3.0);
  UIGraphicsEndImageContext();
  setMainScreenScale(2.0);

  // An empty size gives no current context and no image, but End is still called to pair with
  // Begin.
  UIGraphicsBeginImageContext(CGSizeMake(0, 10));
  EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
  EXPECT_EQ(UIGraphicsGetImageFromCurrentImageContext(), nullptr);
  UIGraphicsEndImageContext();
}

// Runs draw on a fresh transparent canvas at scale 1, so points and pixels coincide and y runs
// down. Calls that take no context, such as drawInRect, reach this same canvas as the current one.
// The image has to be fetched before End, which removes the canvas.
CGImageRef render(CGSize size, const std::function<void(const CGContextRef&)>& draw) {
  UIGraphicsBeginImageContextWithOptions(size, false, 1.0);
  draw(UIGraphicsGetCurrentContext());
  UIImagePtr img = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return img->CGImage();
}

TEST(Drawing, FillsClearsStrokesEllipsesPathsAndTransforms) {
  CGImageRef img = render(CGSizeMake(40, 40), [](const CGContextRef& c) {
    CGContextSetFillColorWithColor(c, UIColor::blackColor().colorWithAlphaComponent(0.5));
    CGContextFillRect(c, CGRectMake(0, 0, 40, 40));
    CGContextClearRect(c, CGRectMake(0, 0, 10, 10));
    CGContextSetRGBStrokeColor(c, 1, 0, 0, 1);
    CGContextSetLineWidth(c, 2);
    CGContextAddEllipseInRect(c, CGRectMake(20, 20, 16, 16));
    CGContextStrokePath(c);
    CGContextSaveGState(c);
    CGContextTranslateCTM(c, 10, 0);
    CGContextSetRGBFillColor(c, 0, 1, 0, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 5, 5));  // lands at x 10..15
    CGContextRestoreGState(c);
    CGContextSetRGBFillColor(c, 0, 0, 1, 1);
    CGContextFillRect(c, CGRectMake(0, 30, 5, 5));  // restored: no translation
    CGContextBeginPath(c);
    CGContextMoveToPoint(c, 0, 20);
    CGContextAddLineToPoint(c, 10, 20);
    CGContextAddLineToPoint(c, 10, 28);
    CGContextAddLineToPoint(c, 0, 28);
    CGContextClosePath(c);
    CGContextSetRGBFillColor(c, 1, 1, 0, 1);
    CGContextFillPath(c);
  });
  EXPECT_EQ(img->pixel(5, 5), 0u) << "cleared";
  // Half of 255 is 127.5, which rounds to 128.
  EXPECT_EQ(img->pixel(30, 5), argb(128, 0, 0, 0)) << "black at 50 %";
  EXPECT_EQ(img->pixel(12, 2), argb(255, 0, 255, 0));
  EXPECT_EQ(img->pixel(2, 32), argb(255, 0, 0, 255));
  EXPECT_EQ(img->pixel(5, 24), argb(255, 255, 255, 0));
  // The ring: red on the circle, the inside still the half-black fill.
  EXPECT_EQ(img->pixel(28, 20), argb(255, 255, 0, 0));
  EXPECT_EQ(img->pixel(28, 28), argb(128, 0, 0, 0));
}

TEST(Drawing, ClipsAlphaAndBlendModes) {
  CGImageRef img = render(CGSizeMake(20, 10), [](const CGContextRef& c) {
    CGContextSaveGState(c);
    CGContextClipToRect(c, CGRectMake(0, 0, 10, 10));
    CGContextSetRGBFillColor(c, 1, 1, 1, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 20, 10));
    // Restoring also drops the clip; otherwise the blue fill at x 15 to 20 would fall outside it
    // and draw nothing.
    CGContextRestoreGState(c);
    CGContextSetAlpha(c, 0.5);
    CGContextSetRGBFillColor(c, 0, 0, 1, 1);
    CGContextFillRect(c, CGRectMake(15, 0, 5, 10));
    CGContextSetAlpha(c, 1);
    CGContextSetBlendMode(c, kCGBlendModeCopy);
    CGContextSetRGBFillColor(c, 1, 0, 0, 0.25);
    CGContextFillRect(c, CGRectMake(0, 0, 2, 2));
  });
  EXPECT_EQ(img->pixel(5, 5), argb(255, 255, 255, 255));
  EXPECT_EQ(img->pixel(12, 5), 0u) << "outside the clip";
  EXPECT_EQ(img->pixel(17, 5), argb(128, 0, 0, 128));
  // 0.25 * 255 rounds to 64 for both alpha and premultiplied red. Normal blending over the white
  // would have left the pixel opaque.
  EXPECT_EQ(img->pixel(0, 0), argb(64, 64, 0, 0)) << "copy replaces, alpha and all";
}

TEST(Drawing, PatternColoursTileTheirImage) {
  auto tile = CGImage::create(2, 1, true);
  reinterpret_cast<uint32_t*>(tile->data())[0] = argb(255, 255, 0, 0);
  reinterpret_cast<uint32_t*>(tile->data())[1] = argb(255, 0, 0, 255);
  UIColor pattern = UIColor::colorWithPatternImage(UIImage::imageWithCGImage(tile));
  CGImageRef img = render(CGSizeMake(6, 2), [&](const CGContextRef& c) {
    pattern.setFill();
    UIRectFill(CGRectMake(0, 0, 6, 2));
  });
  // The tile is 2 x 1, so even columns are red and odd ones blue. Reading row 1 shows that it
  // repeats downwards as well.
  for (int x = 0; x < 6; ++x) EXPECT_EQ(img->pixel(x, 1), x % 2 ? argb(255, 0, 0, 255) : argb(255, 255, 0, 0)) << x;
}

TEST(Drawing, StretchableImagesKeepTheirCaps) {
  // 5 x 5: a red 2-pixel frame around a green centre.
  auto src = CGImage::create(5, 5, true);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      reinterpret_cast<uint32_t*>(src->row(y))[x] =
          (x < 2 || y < 2 || x > 2 || y > 2) ? argb(255, 255, 0, 0) : argb(255, 0, 255, 0);
  auto img = UIImage::imageWithCGImage(src)->stretchableImageWithLeftCapWidth(2, 2);
  // One pixel between the caps stretches, so the right and bottom caps are what remains: 5 - 2 - 1
  // = 2.
  EXPECT_EQ(img->capInsets(), UIEdgeInsetsMake(2, 2, 2, 2));
  CGImageRef out = render(CGSizeMake(20, 12), [&](const CGContextRef&) { img->drawInRect(CGRectMake(0, 0, 20, 12)); });
  EXPECT_EQ(out->pixel(1, 1), argb(255, 255, 0, 0));
  EXPECT_EQ(out->pixel(18, 10), argb(255, 255, 0, 0));
  EXPECT_EQ(out->pixel(10, 1), argb(255, 255, 0, 0)) << "top edge stays 2 pixels high";
  EXPECT_EQ(out->pixel(10, 6), argb(255, 0, 255, 0)) << "the centre stretches";
  // At 20 x 12 the centre spans x 2 to 18 and y 2 to 10. Pixel 3 is close to the left cap and must
  // still be pure green, with no red smeared in by the scaling.
  EXPECT_EQ(out->pixel(3, 6), argb(255, 0, 255, 0));

  auto zero = UIImage::imageWithCGImage(src)->resizableImageWithCapInsets(UIEdgeInsetsZero);
  EXPECT_TRUE(zero->isResizable());
  CGImageRef plain = render(CGSizeMake(5, 5), [&](const CGContextRef&) { zero->drawInRect(CGRectMake(0, 0, 5, 5)); });
  // Drawn at its own size, the image must come out unchanged, pixel for pixel.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(plain->pixel(x, y), src->pixel(x, y));
}

TEST(Drawing, StretchedPicturesShowNoSeamWherePiecesMeet) {
  // A white picture stretched over black to a height whose far cap starts inside a pixel, at
  // one and two pixels a point: every pixel inside the drawn rectangle stays white.
  auto src = CGImage::create(9, 9, true);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) reinterpret_cast<uint32_t*>(src->row(y))[x] = argb(255, 255, 255, 255);
  // The caps are 4 + 1 + 4 pixels. In the rectangle below the far caps start at x = 2 + 20.25 - 4
  // = 18.25 and y = 3 + 17.75 - 4 = 16.75, and both stay fractional at scale 2 (36.5 and 33.5). If
  // two pieces each covered part of such a pixel with soft edges, say 1/4 and 3/4, then 3/4 * 1/4
  // of the black would show through.
  auto img = UIImage::imageWithCGImage(src)->stretchableImageWithLeftCapWidth(4, 4);
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(30, 30), true, scale);
    CGContextRef c = UIGraphicsGetCurrentContext();
    CGContextSetRGBFillColor(c, 0, 0, 0, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 30, 30));
    img->drawInRect(CGRectMake(2, 3, 20.25, 17.75));
    CGImageRef out = UIGraphicsGetImageFromCurrentImageContext()->CGImage();
    UIGraphicsEndImageContext();
    // Only pixels wholly inside the rectangle are checked, because its own outer edge may blend
    // with the black. The right edge 22.25 gives 22 at scale 1, and 44.5 gives 44 at scale 2.
    const int x0 = static_cast<int>(std::ceil(2 * scale)), x1 = static_cast<int>(std::floor(22.25 * scale));
    const int y0 = static_cast<int>(std::ceil(3 * scale)), y1 = static_cast<int>(std::floor(20.75 * scale));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) ASSERT_EQ(out->pixel(x, y), argb(255, 255, 255, 255)) << x << "," << y;
  }
}

TEST(Drawing, ImagesDrawAtPointAndWithAlpha) {
  auto src = gtestutil::coordinateImage(2, 2);
  auto img = UIImage::imageWithCGImage(src);
  CGImageRef out = render(CGSizeMake(6, 6), [&](const CGContextRef&) {
    img->drawAtPoint(CGPointMake(3, 1));
    img->drawInRect(CGRectMake(0, 4, 2, 2), kCGBlendModeNormal, 0.5);
  });
  EXPECT_EQ(out->pixel(3, 1), src->pixel(0, 0));
  // Drawn at (3, 1), the 2 x 2 image ends at pixel (4, 2), its own (1, 1).
  EXPECT_EQ(out->pixel(4, 2), src->pixel(1, 1));
  EXPECT_EQ(out->pixel(0, 0), 0u);
  EXPECT_EQ(out->pixel(0, 4) >> 24, 128u);
}

TEST(Colors, ComponentsHsbAndWhite) {
  struct Case {
    const char* name;
    UIColor color;
    CGFloat r, g, b, a;
  } cases[] = {
      {"hsb red", UIColor::colorWithHue(0, 1, 1, 1), 1, 0, 0, 1},
      {"hsb green", UIColor::colorWithHue(1.0 / 3.0, 1, 1, 0.5), 0, 1, 0, 0.5},
      {"hsb grey", UIColor::colorWithHue(0.7, 0, 0.25, 1), 0.25, 0.25, 0.25, 1},
      {"hsb half", UIColor::colorWithHue(0.5, 0.5, 1, 1), 0.5, 1, 1, 1},
      {"white", UIColor::colorWithWhite(0.2, 0.8), 0.2, 0.2, 0.2, 0.8},
      {"clear", UIColor::clearColor(), 0, 0, 0, 0},
      {"clamped", UIColor::colorWithRed(1.5, -1, 0.5, 2), 1, 0, 0.5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CGFloat r, g, b, a;
    ASSERT_TRUE(c.color.getRed(&r, &g, &b, &a));
    EXPECT_NEAR(r, c.r, 1e-9);
    EXPECT_NEAR(g, c.g, 1e-9);
    EXPECT_NEAR(b, c.b, 1e-9);
    EXPECT_NEAR(a, c.a, 1e-9);
  }
  CGFloat h, s, v, a;
  UIColor::colorWithHue(0.6, 0.4, 0.8, 1).getHue(&h, &s, &v, &a);
  EXPECT_NEAR(h, 0.6, 1e-9);
  EXPECT_NEAR(s, 0.4, 1e-9);
  EXPECT_NEAR(v, 0.8, 1e-9);
  // argb32() premultiplies: alpha 0.5 rounds to 128, and full red is scaled down to the same 128.
  EXPECT_EQ(UIColor::colorWithRed(1, 0, 0, 0.5).argb32(), argb(128, 128, 0, 0));
  EXPECT_TRUE(UIColor::clearColor().isClear());
}

}  // namespace
