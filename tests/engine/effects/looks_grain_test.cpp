// Grain looks and colour effects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/effects/zqeffect2.h"
#include "engine/pixel/cpu_paths.h"
#include "engine/pixel/prmerge.h"
#include "engine/pixel/zqbase.h"
#include "support/test_images.h"

namespace {

using vtest::IplPtr;
using vtest::px;

struct Grain {
  IplPtr a = vtest::makeNoise(17, 13, 41, false);
  IplPtr b = vtest::makeNoise(9, 21, 42, true);
};

IplPtr noiseOf(const IplImage* src, const IplImage* pic, int n, uint8_t fill = 0, _Position* pos = nullptr) {
  IplPtr dst = vtest::makeFilled(src->width, src->height, fill);
  noise(src, dst.get(), pic, n, pos);
  return dst;
}

IplPtr noiseDOf(const IplImage* src, const IplImage* p1, const IplImage* p2, int n, uint8_t fill = 0) {
  IplPtr dst = vtest::makeFilled(src->width, src->height, fill);
  noise_d(src, dst.get(), p1, p2, n, nullptr);
  return dst;
}

TEST(Grain, OutOfRangeVariants) {
  Grain g;
  IplPtr src = vtest::makeNoise(30, 20, 5);
  IplPtr first = noiseOf(src.get(), g.a.get(), 1);
  for (int n : {0, 7, -1}) EXPECT_TRUE(vtest::sameBytes(first.get(), noiseOf(src.get(), g.a.get(), n).get())) << n;
  for (int n : {0, 5}) {
    IplPtr dst = vtest::clone(src.get());
    noise_d(dst.get(), dst.get(), g.a.get(), g.b.get(), n, nullptr);
    EXPECT_TRUE(vtest::sameBytes(dst.get(), src.get())) << n;
  }
}

TEST(Grain, EveryVariantChangesThePhotoAndRendersInPlaceAlike) {
  Grain g;
  IplPtr src = vtest::makeNoise(34, 26, 8, true);
  for (int n = 1; n <= 3; ++n) {
    IplPtr sep = noiseOf(src.get(), g.a.get(), n);
    IplPtr in = vtest::clone(src.get());
    noise(in.get(), in.get(), g.a.get(), n, nullptr);
    EXPECT_TRUE(vtest::sameBytes(sep.get(), in.get())) << "noise " << n;
    EXPECT_GT(vtest::maxDiff(sep.get(), src.get()), 5) << "noise " << n;
  }
  for (int n = 1; n <= 4; ++n) {
    IplPtr sep = noiseDOf(src.get(), g.a.get(), g.b.get(), n);
    IplPtr in = vtest::clone(src.get());
    noise_d(in.get(), in.get(), g.a.get(), g.b.get(), n, nullptr);
    EXPECT_TRUE(vtest::sameBytes(sep.get(), in.get())) << "noise_d " << n;
    EXPECT_GT(vtest::maxDiff(sep.get(), src.get()), 5) << "noise_d " << n;
  }
}

// new_ns1 and new_ns2 blurred temporaries whose alpha was never written.
TEST(Grain, NewNs1AndNewNs2TemporaryAlphaIsTheSourceAlpha) {
  Grain g;
  IplPtr src = vtest::makeNoise(25, 19, 12, true);
  for (int n = 1; n <= 3; ++n) {
    IplPtr zero = noiseOf(src.get(), g.a.get(), n, 0);
    IplPtr junk = noiseOf(src.get(), g.a.get(), n, 0xC3);
    EXPECT_TRUE(vtest::sameBytes(zero.get(), junk.get())) << "noise " << n;
  }
  // Without a grain picture the result's alpha is the source's.
  for (int n = 1; n <= 3; ++n) {
    IplPtr out = noiseOf(src.get(), nullptr, n, 0xC3);
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 25; ++x) ASSERT_EQ(px(out.get(), x, y)[0], px(src.get(), x, y)[0]) << "noise " << n;
  }
}

// The region's x and y used to be taken as row and column: a region on a picture wider than
// high then walked outside the destination.
TEST(Grain, NoiseAndNewWbRegionXAndYAreColumnAndRow) {
  IplPtr whole = vtest::makeNoise(60, 20, 3);
  IplPtr part = vtest::makeNoise(50, 12, 4);
  _Position pos{whole.get(), 6, 5, 60, 20};
  for (int n = 1; n <= 3; ++n) {
    IplPtr out = noiseOf(part.get(), nullptr, n, 0xC3, &pos);
    EXPECT_TRUE(vtest::sameBytes(out.get(), noiseOf(part.get(), nullptr, n, 0).get())) << "noise " << n;
    EXPECT_GT(vtest::maxDiff(out.get(), part.get()), 0) << "noise " << n;
  }
  for (int n = 1; n <= 9; ++n) {
    IplPtr a = vtest::makeFilled(50, 12, 0xC3), b = vtest::makeFilled(50, 12, 0);
    new_wb(part.get(), a.get(), n, &pos);
    new_wb(part.get(), b.get(), n, nullptr);
    EXPECT_TRUE(vtest::sameBytes(a.get(), b.get())) << "new_wb " << n;  // every pixel rendered
  }
}

// The grain looks whose every step is pixel by pixel: a region taller than the bands a render
// goes through, at an offset that is no band's, equals the same area of the whole render.
TEST(Grain, NoiseDRegionEqualsTheSameAreaOfTheWholeRender) {
  Grain g;
  IplPtr whole = vtest::makeNoise(24, 100, 21, true);
  const int x = 5, y = 11, w = 14, h = 80;
  IplPtr part = vtest::makeImage(w, h);
  for (int r = 0; r < h; ++r) std::memcpy(px(part.get(), 0, r), px(whole.get(), x, y + r), size_t(w) * 4);
  _Position pos{whole.get(), x, y, 24, 100};
  for (int n = 1; n <= 2; ++n) {
    IplPtr full = noiseDOf(whole.get(), g.a.get(), g.b.get(), n);
    IplPtr out = vtest::makeFilled(w, h, 0);
    noise_d(part.get(), out.get(), g.a.get(), g.b.get(), n, &pos);
    for (int r = 0; r < h; ++r)
      ASSERT_EQ(std::memcmp(px(out.get(), 0, r), px(full.get(), x, y + r), size_t(w) * 4), 0)
          << "noise_d " << n << ", row " << r;
  }
}

// noise_d 3 and 4 lay their three pictures in one pass on the vector path: it must give the bytes
// of the steps one by one (the portable path) over clear, half-clear and opaque pixels, for
// pictures smaller and larger than the photo, with varied, full and half alpha, whole and as a
// region.
TEST(Grain, NoiseD3And4OnePassEqualsTheStepsOneByOne) {
  IplPtr photo = vtest::makeNoise(53, 71, 31, true);  // taller than the bands the pass goes in
  for (int y = 0; y < 71; ++y)
    for (int x = 0; x < 53; ++x) {
      uint8_t* p = px(photo.get(), x, y);
      if (y % 3 == 0)
        p[0] = 255;  // rows of opaque blocks
      else if ((x + y) % 7 == 0)
        p[0] = 0;  // and clear pixels among the others
    }
  IplPtr small = vtest::makeNoise(17, 13, 41, false), smallAlpha = vtest::makeNoise(9, 21, 42, true);
  IplPtr large = vtest::makeNoise(140, 61, 43, true), wide = vtest::makeNoise(301, 11, 44, false);
  IplPtr half = vtest::makeNoise(23, 19, 46, false);  // one alpha, at the reading's step
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 23; ++x) px(half.get(), x, y)[0] = 128;
  IplPtr whole = vtest::makeNoise(90, 70, 45);
  _Position region{whole.get(), 23, 17, 90, 70};
  struct Case {
    const IplImage* p1;
    const IplImage* p2;
    _Position* pos;
  };
  const Case cases[] = {{small.get(), smallAlpha.get(), nullptr},
                        {large.get(), wide.get(), nullptr},
                        {smallAlpha.get(), large.get(), &region},
                        {wide.get(), small.get(), &region},
                        {half.get(), half.get(), nullptr}};
  auto render = [&](const Case& c, int n, bool vector) {
    pr::set_vector_paths(vector);
    IplPtr dst = vtest::makeFilled(53, 71, 0x5A);
    noise_d(photo.get(), dst.get(), c.p1, c.p2, n, c.pos);
    pr::set_vector_paths(true);
    return dst;
  };
  for (int n = 3; n <= 4; ++n)
    for (size_t i = 0; i < std::size(cases); ++i) {
      IplPtr fast = render(cases[i], n, true);
      IplPtr stepwise = render(cases[i], n, false);
      EXPECT_TRUE(vtest::sameBytes(fast.get(), stepwise.get())) << "noise_d " << n << ", case " << i;
      EXPECT_GT(vtest::maxDiff(fast.get(), photo.get()), 5) << "noise_d " << n << ", case " << i;
    }
}

// The one-pass soft light takes the root of a photo byte << 22 as the float root truncated, with
// no check: it must be the overlay's root of that base for every byte.
TEST(Grain, FloatRootOfEveryByteBaseIsTheOverlaysRoot) {
  const int32_t* roots = pr::prmerge_hpp::soft_root_table();
  for (int v = 0; v < 256; ++v) ASSERT_EQ(int(std::sqrt(float(v << 22))), roots[v << 7]) << v;
}

// --- colour effects ------------------------------------------------------------------------

IplPtr effectOf(const IplImage* src, int type, _Position* pos = nullptr) {
  IplPtr dst = vtest::makeFilled(src->width, src->height, 0x5A);
  ColorEffect(src, dst.get(), type, pos);
  return dst;
}

TEST(ColorEffect, OutOfRangeTypesRenderTheDefaults) {
  IplPtr src = vtest::makeRamp(32, 24);
  IplPtr zero = effectOf(src.get(), 0);
  EXPECT_TRUE(vtest::sameBytes(zero.get(), effectOf(src.get(), 16).get()));
  EXPECT_TRUE(vtest::sameBytes(zero.get(), effectOf(src.get(), -4).get()));
}

TEST(ColorEffect, EveryPresetInPlaceEqualsSeparateAndIgnoresTheRegion) {
  IplPtr src = vtest::makeRamp(36, 28);
  IplPtr whole = vtest::makeNoise(80, 60, 1);
  _Position pos{whole.get(), 10, 7, 80, 60};
  for (int type = 1; type <= 15; ++type) {
    IplPtr sep = effectOf(src.get(), type);
    IplPtr in = vtest::clone(src.get());
    ColorEffect(in.get(), in.get(), type, nullptr);
    EXPECT_TRUE(vtest::sameBytes(sep.get(), in.get())) << type;
    EXPECT_TRUE(vtest::sameBytes(sep.get(), effectOf(src.get(), type, &pos).get())) << type;
  }
}

TEST(ColorEffect, EmbossPresetsDifferOnlyInTheEmbossMode) {
  // A gentle slope: lit from the upper left, steep falls away from the light turn black.
  IplPtr src = vtest::makeImage(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      uint8_t* p = px(src.get(), x, y);
      p[0] = 255;
      p[1] = uint8_t(150 + x / 3);
      p[2] = uint8_t(90 + y / 4);
      p[3] = 40;
    }
  IplPtr colour = effectOf(src.get(), 4), grey = effectOf(src.get(), 5);
  EXPECT_GT(vtest::maxDiff(colour.get(), grey.get()), 10);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      const uint8_t* p = px(grey.get(), x, y);
      ASSERT_TRUE(p[1] == p[2] && p[2] == p[3]) << x << "," << y << ": " << int(p[1]) << " " << int(p[2]) << " " << int(p[3]);
    }
}

}  // namespace
