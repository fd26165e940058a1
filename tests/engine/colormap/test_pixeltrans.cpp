// Colour mapping of one pixel: identity of a new map, saturation, limits, hue rotation and the
// curve path.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "colormap_test_util.h"
#include "engine/colormap/pixeltrans.h"

namespace {

using cmtest::MapPtr;
using cmtest::newMap;
using RGB = std::array<int, 3>;

// dispatch changes its three channel arguments in place; c is a copy, so the caller's colour stays
// as it was and can be compared with the result.
template <int Variant>
RGB mapped(const ptcolor::PTColorParams& p, RGB c) {
  ptcolor::dispatch<Variant>(p.view(), c[0], c[1], c[2]);
  return c;
}

// Prepares the parameters for the same variant number that it then runs. It does so on each call,
// so the long loops below prepare once and reuse the parameters.
template <int Variant>
RGB mapped(const ColorMap& m, RGB c) {
  ptcolor::PTColorParams p;
  ptcolor::preparePTColor(m, Variant, p);
  return mapped<Variant>(p, c);
}

// The weights add up to 32768, so a grey comes back as itself. Channels up to 65535 still fit:
// 65535 x 32768 is just below the limit of a 32-bit int.
int luma(const RGB& c) { return (9798 * c[0] + 19234 * c[1] + 3736 * c[2]) >> 15; }

TEST(PTColor, NewMapLeavesEveryInRangeColour) {
  MapPtr m = newMap();
  // Every byte colour of a coarse cube, in Q15, plus the extremes of the Q15 range.
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 15)
      for (int b = 0; b < 256; b += 15) {
        // A shift of 7 turns a byte into Q15, so 255 becomes 32640 and one byte level is 128.
        const RGB c{r << 7, g << 7, b << 7};
        ASSERT_EQ(mapped<0>(*m, c), c) << r << " " << g << " " << b;
      }
  for (RGB c : {RGB{32767, 0, 0}, RGB{0, 32767, 32767}, RGB{32767, 32767, 32767}, RGB{1, 2, 3}})
    EXPECT_EQ(mapped<0>(*m, c), c);
}

TEST(PTColor, SaturationMinus100GivesTheLuminance) {
  MapPtr m = newMap();
  ptAdjustColorGlobalSP(m.get(), 0, -100);
  for (RGB c : {RGB{32640, 0, 0}, RGB{1000, 20000, 3000}, RGB{12345, 12345, 30000}}) {
    const int Y = luma(c);
    for (RGB out : {mapped<0>(*m, c), mapped<1>(*m, c)}) {
      EXPECT_EQ(out[0], out[1]);
      EXPECT_EQ(out[1], out[2]);
    }
    EXPECT_EQ(mapped<0>(*m, c), (RGB{Y, Y, Y}));
    EXPECT_NEAR(mapped<1>(*m, c)[0], Y, 32);  // through the identity curve's 10-bit steps
  }
}

TEST(PTColor, BrightChannelIsPulledToWhiteKeepingLuminance) {
  MapPtr m = newMap();
  const RGB in{50000, 20000, 10000};
  // The input's luminance is 27830. To bring red down to 32767 with that luminance kept, the
  // distances from it shrink by (32767 - 27830) / (50000 - 27830) = 0.223, which puts green near
  // 26086 and blue near 23859.
  const RGB out = mapped<0>(*m, in);
  EXPECT_EQ(out[0], 32767);
  EXPECT_NEAR(luma(out), luma(in), 2);
  EXPECT_GT(out[1], in[1]);  // the others move toward Y
  EXPECT_LT(out[1], luma(in));
  // Luminance at or above 32768: white.
  EXPECT_EQ(mapped<0>(*m, (RGB{40000, 40000, 40000})), (RGB{32767, 32767, 32767}));
  EXPECT_EQ(mapped<0>(*m, (RGB{65535, 65535, 65535})), (RGB{32767, 32767, 32767}));
  // The curve's last level, 1023, converts back to 32640, which is byte 255, so white ends there
  // on this path and not at 32767.
  EXPECT_EQ(mapped<1>(*m, (RGB{65535, 65535, 65535})), (RGB{32640, 32640, 32640}));
}

TEST(PTColor, EveryOutputIsInRange) {
  MapPtr m = newMap();
  ptBrightnessSP(m.get(), 100);
  ptAdjustColorGlobalSP(m.get(), 77, 100);
  ptcolor::PTColorParams p[4];
  for (int v = 0; v < 4; ++v) ptcolor::preparePTColor(*m, v, p[v]);
  // The seed of this xorshift generator must not be 0, or it would yield only zeros; being fixed,
  // it repeats the same colours on each run. Channels reach 65535, so the limiting of too bright
  // colours is covered as well.
  uint32_t s = 12345;
  for (int i = 0; i < 20000; ++i) {
    s ^= s << 13; s ^= s >> 17; s ^= s << 5;
    const RGB c{static_cast<int>(s & 0xffff), static_cast<int>((s >> 8) & 0xffff),
                static_cast<int>((s >> 16) & 0xffff)};
    for (RGB out : {mapped<0>(p[0], c), mapped<1>(p[1], c), mapped<2>(p[2], c), mapped<3>(p[3], c)})
      for (int v : out) ASSERT_TRUE(v >= 0 && v <= 32767) << c[0] << " " << c[1] << " " << c[2];
  }
}

TEST(PTColor, HueRotation) {
  struct Case { int hueDegrees; RGB in, out; } cases[] = {
      {120, {32640, 0, 0}, {0, 32640, 0}},      // red to green
      {60, {32640, 0, 0}, {32640, 32640, 0}},   // red to yellow
      {240, {32640, 0, 0}, {0, 0, 32640}},      // red to blue
      {120, {0, 32640, 0}, {0, 0, 32640}},      // green to blue
      {120, {0, 0, 32640}, {32640, 0, 0}},      // blue to red
      {180, {32640, 32640, 0}, {0, 0, 32640}},  // yellow to blue
  };
  for (const Case& c : cases) {
    MapPtr m = newMap();
    ptAdjustColorGlobalSP(m.get(), c.hueDegrees, 0);
    EXPECT_EQ(mapped<0>(*m, c.in), c.out) << c.hueDegrees;
  }
  // A hue turn keeps the max and min of any colour; a full turn's worth of steps returns home.
  MapPtr m = newMap();
  ptAdjustColorGlobalSP(m.get(), 30, 0);
  ptcolor::PTColorParams p;
  ptcolor::preparePTColor(*m, 0, p);
  RGB c{20000, 9000, 3000};
  // Twelve turns of 30 degrees make 360. The first lifts green from 9000 to about 17500, half of
  // the 17000 between min and max; the second makes green the maximum and lowers red to about
  // 14000.
  for (int i = 0; i < 12; ++i) {
    c = mapped<0>(p, c);
    EXPECT_EQ(*std::max_element(c.begin(), c.end()), 20000);
    EXPECT_EQ(*std::min_element(c.begin(), c.end()), 3000);
  }
  EXPECT_NEAR(c[0], 20000, 2);
  EXPECT_NEAR(c[1], 9000, 100);  // each step truncates the mid channel
  EXPECT_NEAR(c[2], 3000, 2);
}

// Equal channels have no chroma, so there is no hue to turn and nothing for the saturation factor
// to scale.
TEST(PTColor, GreyIsNeverRotated) {
  MapPtr m = newMap();
  ptAdjustColorGlobalSP(m.get(), 123, 40);
  for (int v : {0, 100, 16384, 32640}) EXPECT_EQ(mapped<0>(*m, (RGB{v, v, v})), (RGB{v, v, v}));
}

// The brightness curve keeps 0 and 1023 fixed, so applied to each channel alone it would leave
// this blue unchanged. The curve has to act on luminance, here 3721, and with blue already near
// its limit the added light comes from equal amounts of red and green.
TEST(PTColor, BrightnessCurveLightensBlueAndKeepsItBlue) {
  MapPtr m = newMap();
  ptBrightnessSP(m.get(), 100);
  const RGB out = mapped<1>(*m, RGB{0, 0, 32640});
  EXPECT_GT(luma(out), luma(RGB{0, 0, 32640}));
  EXPECT_GT(out[2], out[0]);
  EXPECT_GT(out[2], out[1]);
  EXPECT_EQ(out[0], out[1]);
  for (int v : out) EXPECT_TRUE(v >= 0 && v <= 32767);
}

TEST(PTColor, CurvePathFollowsTheCurveOnGrey) {
  MapPtr m = newMap();
  ptWhiteBlackPoint(m.get(), 200, 50);
  // For byte 128, v = 16384 and i = 513; the curve gives 1023 x 313 / 602 = 531, which converts
  // back to 16942.
  for (int byte : {0, 60, 128, 190, 255}) {
    const int v = byte << 7;
    const int i = (1023 * v) / 32640;
    const int expect = (m->masterCurve[i] * 32640) / 1023;
    const RGB out = mapped<1>(*m, RGB{v, v, v});
    EXPECT_EQ(out, (RGB{expect, expect, expect})) << byte;
  }
}

// dispatchNoHue may replace dispatch only when the map's hue is 0, and must then match it bit for
// bit. Ties between red and green are forced because they sit on the border between two hue
// sectors.
TEST(PTColor, SectorFreeStepEqualsTheSectorStepWithoutHue) {
  struct Case { const char* name; MapPtr map; } cases[] = {{"new", newMap()}, {"curves", newMap()}, {"grey", newMap()}};
  ptBrightnessSP(cases[1].map.get(), 60);
  ptContrastSP(cases[1].map.get(), 40);
  ptAdjustColorGlobalSP(cases[1].map.get(), 0, 80);
  ptAdjustColorGlobalSP(cases[2].map.get(), 0, -100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ptcolor::PTColorParams p0, p1;
    ptcolor::preparePTColor(*c.map, 0, p0);
    ptcolor::preparePTColor(*c.map, 1, p1);
    uint32_t s = 99;
    for (int i = 0; i < 50000; ++i) {
      s ^= s << 13; s ^= s >> 17; s ^= s << 5;
      // Mostly in-range colours, some above 32767 (white-balanced), and ties.
      RGB in{static_cast<int>(s & 0xffff), static_cast<int>((s >> 7) & 0xffff), static_cast<int>((s >> 14) & 0x7fff)};
      if (i % 7 == 0) in[1] = in[0];
      if (i % 3 == 0) for (int& v : in) v &= 0x7fff;
      RGB a = in, b = in;
      ptcolor::dispatch<0>(p0.view(), a[0], a[1], a[2]);
      ptcolor::dispatchNoHue<0>(p0.view(), b[0], b[1], b[2]);
      ASSERT_EQ(a, b) << in[0] << " " << in[1] << " " << in[2];
      a = in;
      b = in;
      ptcolor::dispatch<1>(p1.view(), a[0], a[1], a[2]);
      ptcolor::dispatchNoHue<1>(p1.view(), b[0], b[1], b[2]);
      ASSERT_EQ(a, b) << in[0] << " " << in[1] << " " << in[2];
    }
  }
}

TEST(PTColor, PerHueVariantsWithNeutralTablesMatchTheirPlainVariants) {
  MapPtr m = newMap();
  ptBrightnessSP(m.get(), 30);
  ptAdjustColorGlobalSP(m.get(), 20, 30);
  for (int i = 0; i < 12; ++i) m->hueShift[i] = 0;  // neutral per-hue tables
  for (RGB c : {RGB{30000, 2000, 100}, RGB{500, 20000, 9000}, RGB{8000, 8000, 8000}}) {
    const RGB v0 = mapped<0>(*m, c), v2 = mapped<2>(*m, c);
    const RGB v1 = mapped<1>(*m, c), v3 = mapped<3>(*m, c);
    for (int k = 0; k < 3; ++k) {
      // 64 is half of one byte level in Q15.
      EXPECT_NEAR(v2[k], v0[k], 64);  // the chroma gain of the capacity ratio, not exactly 1
      EXPECT_EQ(v3[k], v1[k]);
    }
  }
}

TEST(PTColor, PerHueTablesActOnTheirHues) {
  MapPtr m = newMap();
  for (int i = 0; i < 12; ++i) m->hueShift[i] = 0;
  // The twelve entries lie 30 degrees apart, so entry 0 belongs to red and entry 4 to green at 120
  // degrees. Raising entry 0 must not reach green.
  m->hueLightness[0] = 8192;  // lighten reds only
  const RGB red{30000, 2000, 2000}, green{2000, 30000, 2000};
  MapPtr plain = newMap();
  for (int i = 0; i < 12; ++i) plain->hueShift[i] = 0;
  EXPECT_GT(luma(mapped<2>(*m, red)), luma(mapped<2>(*plain, red)));
  EXPECT_EQ(mapped<2>(*m, green), mapped<2>(*plain, green));
  // Lightness goes back to 0 so that the next check sees the saturation entry alone.
  m->hueLightness[0] = 0;
  m->hueSaturation[4] = 0;  // greys out greens
  const RGB g = mapped<2>(*m, green);
  EXPECT_LE(std::max({g[0], g[1], g[2]}) - std::min({g[0], g[1], g[2]}), 2);
}

}  // namespace
