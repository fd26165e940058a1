// ptApplyMap: identity, blend, technicolor, lens, 8/16-bit sampling, transforms, progress,
// refusals and the mended faults.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>

#include "colormap_test_util.h"
#include "engine/colormap/PColorMapEx.h"

namespace {

using cmtest::at;
using cmtest::MapPtr;
using cmtest::newMap;
using vtest::IplPtr;

// Ten-int transform record: whole picture (w, h) with the source at (x0, y0), affine Q15 rows.
struct Transform {
  int v[10];
};
Transform identityTransform(int w, int h, int x0 = 0, int y0 = 0) {
  return {{x0, y0, w, h, 32768, 0, x0 * 32768, 0, 32768, y0 * 32768}};
}

// Runs a render into a fresh destination of the given size (alpha-0 noise, so every written
// byte shows).
IplPtr render(const IplImage* src, const IplImage* blend, const ColorMap* m, const int* transform = nullptr,
              int w = -1, int h = -1, int* result = nullptr) {
  IplPtr dst = vtest::makeNoise(w < 0 ? src->width : w, h < 0 ? src->height : h, 99, true);
  const int r = ptApplyMap(src, blend, dst.get(), m, transform, nullptr);
  if (result) *result = r;
  else EXPECT_EQ(r, 1);
  return dst;
}

// A map with every per-pixel step of a typical adjust edit.
MapPtr adjustMap() {
  MapPtr m = newMap();
  ptBrightnessSP(m.get(), 25);
  ptAdjustColorGlobalSP(m.get(), 0, 30);
  ptContrastSP(m.get(), 20);
  ptLensCorrection(m.get(), -100, 0);
  ptWhiteBalanceSP(m.get(), 5200.0, 1.05);
  ptLightDarkSP(m.get(), -20, 30);
  return m;
}

TEST(ApplyMap, NewMapRendersAnyPictureUnchangedWithAlpha255) {
  for (auto size : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(64, 48)}) {
    IplPtr src = vtest::makeNoise(size.width, size.height, 5, /*randomAlpha=*/true);
    MapPtr m = newMap();
    IplPtr dst = render(src.get(), nullptr, m.get());
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        ASSERT_EQ(at(dst.get(), x, y, 0), 255);
        for (int c = 1; c < 4; ++c) ASSERT_EQ(at(dst.get(), x, y, c), at(src.get(), x, y, c));
      }
  }
}

TEST(ApplyMap, Blend30MixesTheSecondPicture) {
  IplPtr src = vtest::makeNoise(33, 17, 1);
  IplPtr second = vtest::makeNoise(33, 17, 2);
  MapPtr m = newMap();
  ptBlend(m.get(), 30);
  IplPtr dst = render(src.get(), second.get(), m.get());
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 33; ++x)
      for (int c = 1; c < 4; ++c)
        ASSERT_EQ(at(dst.get(), x, y, c), (at(src.get(), x, y, c) * 180 + at(second.get(), x, y, c) * 76) >> 8);
  // Without a second picture the same map renders the source unchanged.
  IplPtr alone = render(src.get(), nullptr, m.get());
  IplPtr plain = render(src.get(), nullptr, newMap().get());
  EXPECT_TRUE(vtest::sameBytes(alone.get(), plain.get()));
  // The effect bridge's call: source and destination the same image.
  IplPtr inPlace = vtest::clone(src.get());
  EXPECT_EQ(ptApplyMap(inPlace.get(), second.get(), inPlace.get(), m.get(), nullptr, nullptr), 1);
  EXPECT_TRUE(vtest::sameBytes(inPlace.get(), dst.get()));
}

TEST(ApplyMap, MismatchedSecondPictureIsRefusedUntouched) {
  IplPtr src = vtest::makeNoise(20, 10, 1);
  MapPtr m = newMap();
  ptBlend(m.get(), 50);
  IplPtr narrower = vtest::makeNoise(19, 10, 2);
  IplPtr shorter = vtest::makeNoise(20, 9, 2);
  IplPtr deeper = cmtest::makeImage16(20, 10, 65535, 1, 2, 3);
  for (const IplImage* second : {narrower.get(), shorter.get(), deeper.get()}) {
    IplPtr dst = vtest::makeNoise(20, 10, 7);
    IplPtr before = vtest::clone(dst.get());
    EXPECT_EQ(ptApplyMap(src.get(), second, dst.get(), m.get(), nullptr, nullptr), 0);
    EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get()));
  }
}

TEST(ApplyMap, Technicolor3OnPureBlueAndPureRed) {
  IplPtr src = vtest::makeImage(2, 1);
  cmtest::setRGB(src.get(), 0, 0, 0, 0, 255);
  cmtest::setRGB(src.get(), 1, 0, 255, 0, 0);
  MapPtr m = newMap();
  technicolor3(m.get());
  IplPtr dst = render(src.get(), nullptr, m.get());
  EXPECT_EQ(at(dst.get(), 0, 0, 1), 0);
  EXPECT_EQ(at(dst.get(), 0, 0, 2), 0);
  EXPECT_EQ(at(dst.get(), 0, 0, 3), 0);
  EXPECT_EQ(at(dst.get(), 1, 0, 1), 255);
  EXPECT_EQ(at(dst.get(), 1, 0, 2), 212);
  EXPECT_EQ(at(dst.get(), 1, 0, 3), 212);
}

TEST(ApplyMap, LensMinus100DarkensCornersToAbout044) {
  IplPtr src = vtest::makeFlat(200, 200, 255, 200, 200, 200);
  MapPtr m = newMap();
  ptLensCorrection(m.get(), -100, 0);
  IplPtr dst = render(src.get(), nullptr, m.get());
  const double corner = at(dst.get(), 0, 0, 2) / 200.0;
  EXPECT_NEAR(corner, 1.0 / 2.25, 0.01);
  EXPECT_EQ(at(dst.get(), 100, 100, 2), 200);  // the centre's gain is within 0.2 % of 1
  EXPECT_GT(at(dst.get(), 50, 100, 2), at(dst.get(), 0, 100, 2));
  // A positive amount brightens the edges instead.
  IplPtr grey = vtest::makeFlat(200, 200, 255, 100, 100, 100);
  MapPtr up = newMap();
  ptLensCorrection(up.get(), 100, 0);
  IplPtr bright = render(grey.get(), nullptr, up.get());
  EXPECT_NEAR(at(bright.get(), 0, 0, 2), 225, 2);  // x (1.5)^2
  EXPECT_NEAR(at(bright.get(), 100, 100, 2), 100, 1);
}

TEST(ApplyMap, SixteenBitSourceRendersHighByte) {
  IplImage* img = cvCreateImage(cvSize(16, 8), IPL_DEPTH_16U, 4);
  IplPtr src(img);
  uint32_t s = 7;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16 * 4; ++x) {
      s = s * 1664525u + 1013904223u;
      reinterpret_cast<uint16_t*>(img->imageData + y * img->widthStep)[x] = static_cast<uint16_t>(s >> 16);
    }
  IplPtr dst = render(src.get(), nullptr, newMap().get());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c = 1; c < 4; ++c)
        ASSERT_EQ(at(dst.get(), x, y, c),
                  reinterpret_cast<const uint16_t*>(img->imageData + y * img->widthStep)[x * 4 + c] >> 8);
}

TEST(ApplyMap, EightAndSixteenBitPathsAgree) {
  IplPtr src8 = vtest::makeNoise(40, 30, 11);
  IplPtr src16 = cmtest::widen16(src8.get());
  IplPtr second8 = vtest::makeRamp(40, 30);
  IplPtr second16 = cmtest::widen16(second8.get());
  // A 16-bit sample reads half a level above its byte (w >> 1 = 128.5 v); the curves' steepest
  // parts enlarge that.
  struct Case { const char* name; MapPtr map; bool blend; bool transform; int tolerance; };
  Case cases[] = {{"new", newMap(), false, false, 0},
                  {"adjust", adjustMap(), false, false, 3},
                  {"adjust, blend", adjustMap(), true, false, 3},
                  {"adjust, transform", adjustMap(), false, true, 3},
                  {"adjust, blend, transform", adjustMap(), true, true, 3}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.blend) ptBlend(c.map.get(), 40);
    Transform t = identityTransform(40, 30);
    t.v[6] = 16384;  // half a pixel to the right: real interpolation
    const int* tr = c.transform ? t.v : nullptr;
    IplPtr a = render(src8.get(), c.blend ? second8.get() : nullptr, c.map.get(), tr);
    IplPtr b = render(src16.get(), c.blend ? second16.get() : nullptr, c.map.get(), tr);
    EXPECT_LE(vtest::maxDiff(a.get(), b.get()), c.tolerance);
  }
}

// Sampling through a transform clamps positions to width x 32768 - 32769: the last column and
// row are interpolated 1/32768 of the way from their neighbours, which may truncate a level
// (two at the corner, or where a curve is steep).
void expectSameInsideLastColumnAndRow(const IplImage* a, const IplImage* b) {
  for (int y = 0; y < a->height; ++y)
    for (int x = 0; x < a->width; ++x)
      for (int c = 0; c < 4; ++c) {
        const bool edge = x == a->width - 1 || y == a->height - 1;
        ASSERT_NEAR(at(a, x, y, c), at(b, x, y, c), edge ? 2 : 0) << x << "," << y << " channel " << c;
      }
}

// The transformed render samples pixel by pixel; without a transform 8-bit pictures take the
// chunked path. Both must agree for every kind of map.
TEST(ApplyMap, IdentityTransformEqualsNoTransform) {
  IplPtr src = vtest::makeNoise(67, 19, 4);
  IplPtr second = vtest::makeNoise(67, 19, 5);
  struct Case { const char* name; MapPtr map; };
  Case cases[] = {{"adjust", adjustMap()}, {"new", newMap()}, {"saturated", newMap()}, {"grey", newMap()},
                  {"strong white balance", newMap()}, {"bright lens", newMap()}, {"technicolor", newMap()},
                  {"hue", newMap()}, {"black and white point", newMap()}, {"per-hue", newMap()},
                  {"per-hue with curve", newMap()}};
  ptAdjustColorGlobalSP(cases[2].map.get(), 0, 100);
  ptAdjustColorGlobalSP(cases[3].map.get(), 0, -100);
  ptWhiteBalanceSP(cases[4].map.get(), 2000.0, 0.5);
  ptLensCorrection(cases[5].map.get(), 80, -50);
  technicolor1(cases[6].map.get());
  ptBrightnessSP(cases[6].map.get(), 30);
  ptAdjustColorGlobalSP(cases[7].map.get(), 70, 20);
  ptWhiteBlackPoint(cases[8].map.get(), 180, 60);
  // No setter reaches the per-hue path; the render supports it all the same.
  for (int m : {9, 10}) {
    cases[m].map->flags |= 2;
    for (int i = 0; i < 12; ++i) {
      cases[m].map->hueShift[i] = i * 20 - 100;
      cases[m].map->hueSaturation[i] = 200 + i * 10;
      cases[m].map->hueLightness[i] = (i % 3 - 1) * 3000;
    }
  }
  ptBrightnessSP(cases[10].map.get(), 25);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Transform t = identityTransform(67, 19);
    for (const IplImage* b : {static_cast<const IplImage*>(nullptr), static_cast<const IplImage*>(second.get())}) {
      if (b) ptBlend(c.map.get(), 25);
      IplPtr plain = render(src.get(), b, c.map.get());
      IplPtr viaTransform = render(src.get(), b, c.map.get(), t.v);
      expectSameInsideLastColumnAndRow(plain.get(), viaTransform.get());
    }
  }
}

TEST(ApplyMap, TransformShiftsAndInterpolates) {
  IplPtr src = vtest::makeNoise(10, 6, 8);
  MapPtr m = newMap();
  Transform t = identityTransform(10, 6);
  t.v[6] = 3 * 32768;  // three pixels to the right
  IplPtr shifted = render(src.get(), nullptr, m.get(), t.v);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x)
      for (int c = 1; c < 4; ++c)
        ASSERT_NEAR(at(shifted.get(), x, y, c), at(src.get(), std::min(x + 3, 9), y, c), x + 3 >= 9 ? 1 : 0);
  t.v[6] = 16384;  // half a pixel: the mean of two neighbours
  IplPtr half = render(src.get(), nullptr, m.get(), t.v);
  for (int x = 0; x < 9; ++x)
    EXPECT_EQ(at(half.get(), x, 2, 1), (at(src.get(), x, 2, 1) + at(src.get(), x + 1, 2, 1)) / 2);
}

TEST(ApplyMap, CropWithItsTransformRendersLikeTheWholePicture) {
  IplPtr whole = vtest::makeRamp(64, 48);
  MapPtr m = adjustMap();
  IplPtr full = render(whole.get(), nullptr, m.get());
  // The crop at (10, 5), 20 x 16, rendered with its place in the whole picture.
  IplPtr crop = vtest::makeImage(20, 16);
  for (int y = 0; y < 16; ++y) std::memcpy(vtest::px(crop.get(), 0, y), vtest::px(whole.get(), 10, y + 5), 80);
  const Transform t = identityTransform(64, 48, 10, 5);
  IplPtr part = render(crop.get(), nullptr, m.get(), t.v);
  IplPtr sameArea = vtest::makeImage(20, 16);
  for (int y = 0; y < 16; ++y) std::memcpy(vtest::px(sameArea.get(), 0, y), vtest::px(full.get(), 10, y + 5), 80);
  expectSameInsideLastColumnAndRow(part.get(), sameArea.get());
}

TEST(ApplyMap, LateralScaleMovesRedAndBlueOnly) {
  IplPtr src = vtest::makeRamp(41, 41);
  MapPtr m = newMap();
  m->redScale = 5000;  // red 10 % larger about the centre
  IplPtr dst = render(src.get(), nullptr, m.get());
  for (int x = 0; x < 40; ++x) EXPECT_EQ(at(dst.get(), x, 20, 2), at(src.get(), x, 20, 2));  // green
  for (int x = 0; x < 40; ++x) EXPECT_EQ(at(dst.get(), x, 20, 3), at(src.get(), x, 20, 3));  // blue
  EXPECT_LT(at(dst.get(), 0, 20, 1), at(src.get(), 2, 20, 1) + 1);
  EXPECT_GT(at(dst.get(), 38, 20, 1), at(src.get(), 38, 20, 1));  // red sampled further out
  EXPECT_NEAR(at(dst.get(), 20, 20, 1), at(src.get(), 20, 20, 1), 1);
}

TEST(ApplyMap, ProgressRecord) {
  IplPtr src = vtest::makeNoise(12, 9, 3);
  MapPtr m = adjustMap();
  IplPtr dst = vtest::makeNoise(12, 9, 4);
  IplPtr before = vtest::clone(dst.get());
  Progress_info stop{0, -1, -1};
  EXPECT_EQ(ptApplyMap(src.get(), nullptr, dst.get(), m.get(), nullptr, &stop), 0);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get()));
  EXPECT_EQ(stop.rowCount, 9);

  Progress_info go{1, -1, -1};
  EXPECT_EQ(ptApplyMap(src.get(), nullptr, dst.get(), m.get(), nullptr, &go), 1);
  EXPECT_EQ(go.rowCount, 9);
  EXPECT_EQ(go.currentRow, 8);
  IplPtr plain = render(src.get(), nullptr, m.get());
  EXPECT_TRUE(vtest::sameBytes(dst.get(), plain.get()));
}

TEST(ApplyMap, RowsOnManyThreadsMatchOneThread) {
  IplPtr src = vtest::makeNoise(320, 240, 21);
  IplPtr second = vtest::makeRamp(320, 240);
  MapPtr m = adjustMap();
  ptBlend(m.get(), 35);
  technicolor2(m.get());
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  IplPtr one = render(src.get(), second.get(), m.get());
  cv::setNumThreads(threads);
  IplPtr many = render(src.get(), second.get(), m.get());
  EXPECT_TRUE(vtest::sameBytes(one.get(), many.get()));
  IplPtr inPlace = vtest::clone(src.get());
  EXPECT_EQ(ptApplyMap(inPlace.get(), second.get(), inPlace.get(), m.get(), nullptr, nullptr), 1);
  EXPECT_TRUE(vtest::sameBytes(inPlace.get(), one.get()));
}

TEST(ApplyMap, BadArgumentsAreRefusedUntouched) {
  IplPtr src = vtest::makeNoise(8, 8, 1);
  IplPtr dst = vtest::makeNoise(8, 8, 2);
  IplPtr before = vtest::clone(dst.get());
  MapPtr m = newMap();
  IplPtr three = vtest::makeImage(8, 8, 3);
  IplPtr floats(cvCreateImage(cvSize(8, 8), IPL_DEPTH_32F, 4));
  EXPECT_EQ(ptApplyMap(nullptr, nullptr, dst.get(), m.get(), nullptr, nullptr), 0);
  EXPECT_EQ(ptApplyMap(src.get(), nullptr, nullptr, m.get(), nullptr, nullptr), 0);
  EXPECT_EQ(ptApplyMap(src.get(), nullptr, dst.get(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ptApplyMap(three.get(), nullptr, dst.get(), m.get(), nullptr, nullptr), 0);
  EXPECT_EQ(ptApplyMap(floats.get(), nullptr, dst.get(), m.get(), nullptr, nullptr), 0);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get()));
  EXPECT_EQ(ptApplyMap(src.get(), nullptr, three.get(), m.get(), nullptr, nullptr), 0);
}

// ---- mended faults -------------------------------------------------------------------------

TEST(ApplyMapFaults, SourceSmallerThanDestinationIsRefused) {
  IplPtr src = vtest::makeNoise(10, 10, 1);
  for (auto size : {cv::Size(11, 10), cv::Size(10, 11)}) {
    IplPtr dst = vtest::makeNoise(size.width, size.height, 2);
    IplPtr before = vtest::clone(dst.get());
    EXPECT_EQ(ptApplyMap(src.get(), nullptr, dst.get(), newMap().get(), nullptr, nullptr), 0);
    EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get()));
  }
  // A larger source renders its top-left part.
  IplPtr small = vtest::makeImage(6, 4);
  EXPECT_EQ(ptApplyMap(src.get(), nullptr, small.get(), newMap().get(), nullptr, nullptr), 1);
  EXPECT_EQ(at(small.get(), 5, 3, 1), at(src.get(), 5, 3, 1));
}

TEST(ApplyMapFaults, TransformedSmallSourceIsReadInsideItsBounds) {
  // Sampling clamps to the source; a one-pixel source has no right or lower neighbour.
  IplPtr src = vtest::makeFlat(1, 1, 255, 10, 20, 30);
  const Transform t = identityTransform(1, 1);
  IplPtr dst = render(src.get(), nullptr, newMap().get(), t.v, 4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(dst.get(), x, y, 3), 30);
}

TEST(ApplyMapFaults, LensTermVeryNegativeRadiusDoesNotOverflow) {
  // Corners beyond three focal lengths overflowed the 32-bit lens arithmetic, and a focal
  // length under one pixel divided by zero. The limit is a dark (or white) edge around an
  // unchanged centre.
  IplPtr src = vtest::makeFlat(100, 80, 255, 120, 120, 120);  // centre pixel (50, 40)
  for (int radius : {-250, -600, -1000, -5000, INT32_MIN}) {
    SCOPED_TRACE(radius);
    MapPtr dark = newMap();
    ptLensCorrection(dark.get(), -100, radius);
    IplPtr d = render(src.get(), nullptr, dark.get());
    EXPECT_EQ(at(d.get(), 0, 0, 1), 0);
    EXPECT_EQ(at(d.get(), 99, 79, 1), 0);
    EXPECT_NEAR(at(d.get(), 50, 40, 1), 120, 1);
    MapPtr bright = newMap();
    ptLensCorrection(bright.get(), 100, radius);
    IplPtr b = render(src.get(), nullptr, bright.get());
    EXPECT_EQ(at(b.get(), 0, 0, 1), 255);
    EXPECT_EQ(at(b.get(), 99, 79, 1), 255);
    EXPECT_NEAR(at(b.get(), 50, 40, 1), 120, 1);
  }
  // Monotone falloff from the centre at a radius past the old overflow point.
  MapPtr m = newMap();
  ptLensCorrection(m.get(), -100, -230);
  IplPtr d = render(src.get(), nullptr, m.get());
  for (int x = 1; x <= 50; ++x) EXPECT_LE(at(d.get(), x - 1, 40, 1), at(d.get(), x, 40, 1)) << x;
}

TEST(ApplyMapFaults, LensTermLongFocalLengthDoesNotDivideByZero) {
  // Past 32768 pixels of focal length the Q30 reciprocal of F^2 is 0: the term must fade to 1,
  // not divide by zero (darkening) or black the picture (brightening).
  IplPtr src = vtest::makeFlat(50, 40, 255, 120, 120, 120);
  for (int amount : {-100, 100}) {
    for (int radius : {1000, 1200, 3000, INT32_MAX}) {
      MapPtr m = newMap();
      ptLensCorrection(m.get(), amount, radius);
      IplPtr d = render(src.get(), nullptr, m.get());
      EXPECT_NEAR(at(d.get(), 0, 0, 1), 120, 1) << amount << " " << radius;
      EXPECT_NEAR(at(d.get(), 25, 20, 1), 120, 1) << amount << " " << radius;
    }
  }
}

}  // namespace
