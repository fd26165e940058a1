// The colour-map record: defaults, each setter's table or fields, composition order, the
// daylight conversions and the map presets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "colormap_test_util.h"
#include "engine/colormap/PColorMapEx.h"

namespace {

using cmtest::MapPtr;
using cmtest::newMap;

// The table has 1024 entries, one per 10-bit level; a single entry that differs is enough to
// return false.
bool curveIsIdentity(const ColorMap& m) {
  for (int i = 0; i < 1024; ++i)
    if (m.masterCurve[i] != i) return false;
  return true;
}

// Neutral depends on the scale of the field: a gain of 1.0 is stored as 8192 and a saturation
// factor of 1.0 as 256. hueShift starts at 100, while the pixel tests write 0 to get neutral
// per-hue tables, so a test of that path has to set it first.
TEST(ColorMapRecord, NewMapIsNeutral) {
  MapPtr m = newMap();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->flags, 0);
  EXPECT_EQ(m->options, 0);
  EXPECT_TRUE(curveIsIdentity(*m));
  EXPECT_EQ(m->mulR, 8192);
  EXPECT_EQ(m->mulG, 8192);
  EXPECT_EQ(m->mulB, 8192);
  EXPECT_EQ(m->lensAmount, 0);
  EXPECT_EQ(m->lensRadius, 0);
  EXPECT_EQ(m->saturation, 256);
  EXPECT_EQ(m->blendPercent, 0);
  EXPECT_EQ(m->hue, 0);
  EXPECT_EQ(m->redScale, 0);
  EXPECT_EQ(m->blueScale, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m->technicolor[i], 0);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(m->hueShift[i], 100);
    EXPECT_EQ(m->hueSaturation[i], 256);
    EXPECT_EQ(m->hueLightness[i], 0);
  }
}

// The whole record is compared byte for byte, so a neutral call must leave flags and options alone
// as well. A setter that stored an identity curve but set its flag bit would fail here.
TEST(ColorMapRecord, NeutralArgumentsChangeNothing) {
  MapPtr ref = newMap();
  MapPtr m = newMap();
  ptBrightnessSP(m.get(), 0);
  ptContrastSP(m.get(), 0);
  ptLightDarkSP(m.get(), 0, 0);
  ptWhiteBlackPoint(m.get(), 255, 0);
  ptWhiteBlackPoint(m.get(), 0, 255);  // white below black
  ptAdjustColorGlobalSP(m.get(), 0, 0);
  ptBlend(m.get(), 0);
  ptWhiteBalanceSP(m.get(), 6504.0, 1.001);
  EXPECT_EQ(std::memcmp(ref.get(), m.get(), sizeof(ColorMap)), 0);
}

TEST(ColorMapRecord, BrightnessArcKeepsEndsAndBendsTheMiddle) {
  for (int v : {100, -100, 40, -40}) {
    SCOPED_TRACE(v);
    MapPtr m = newMap();
    ptBrightnessSP(m.get(), v);
    EXPECT_EQ(m->flags & 1, 1);
    EXPECT_EQ(m->masterCurve[0], 0);
    EXPECT_EQ(m->masterCurve[1023], 1023);
    for (int i = 1; i < 1023; ++i) {
      // Strictly above (below) the diagonal, except where the arc meets it within a level.
      if (v > 0) ASSERT_GE(m->masterCurve[i], i + (i < 1000 ? 1 : 0)) << i;
      else ASSERT_LE(m->masterCurve[i], i - (i > 23 ? 1 : 0)) << i;
      ASSERT_GE(m->masterCurve[i], m->masterCurve[i - 1]) << "monotone at " << i;
    }
  }
  // |v| = 100 is the arc 2 sqrt(e) - e.
  MapPtr m = newMap();
  ptBrightnessSP(m.get(), 100);
  // For entry 256, e = 256 / 1023 = 0.250 and 2 x 0.500 - 0.250 = 0.750, so the table should hold
  // about 767.5; the tolerance covers rounding either way.
  EXPECT_NEAR(m->masterCurve[256], (2.0 * std::sqrt(256 / 1023.0) - 256 / 1023.0) * 1023.0, 1.0);
}

// A curve setter passes the stored table through its own curve t: new[i] = t[old[i]]. On a new map
// the old table is the identity, so one call leaves t itself, and the expected result comes from
// indexing one table with another.
TEST(ColorMapRecord, CurvesComposeInCallOrder) {
  MapPtr once = newMap();
  ptBrightnessSP(once.get(), 50);
  MapPtr twice = newMap();
  ptBrightnessSP(twice.get(), 50);
  ptBrightnessSP(twice.get(), 50);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(twice->masterCurve[i], once->masterCurve[once->masterCurve[i]]) << i;

  // Brightness then white point is t_wb(t_b(i)), not the other way round.
  MapPtr wb = newMap();
  ptWhiteBlackPoint(wb.get(), 200, 50);
  MapPtr both = newMap();
  ptBrightnessSP(both.get(), 50);
  ptWhiteBlackPoint(both.get(), 200, 50);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(both->masterCurve[i], wb->masterCurve[once->masterCurve[i]]) << i;
}

TEST(ColorMapRecord, ContrastBelowMinus33ActsAsMinus33) {
  MapPtr a = newMap();
  MapPtr b = newMap();
  ptContrastSP(a.get(), -50);
  ptContrastSP(b.get(), -33);
  EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(ColorMap)), 0);
  // Without this check the comparison above would also pass if negative contrast did nothing.
  EXPECT_FALSE(curveIsIdentity(*a));

  // Positive contrast steepens the middle and keeps it fixed at 511.
  MapPtr c = newMap();
  ptContrastSP(c.get(), 50);
  EXPECT_EQ(c->masterCurve[511], 511);
  EXPECT_LT(c->masterCurve[256], 256);
  EXPECT_GT(c->masterCurve[768], 768);
  // i = 256: cubic = 256 * -255 * 768 / 128 = -391680; 50 * -391680 / 131072 = -149.
  EXPECT_EQ(c->masterCurve[256], 256 - 149);
}

TEST(ColorMapRecord, HighlightsAndShadowsBendTheirHalves) {
  MapPtr s = newMap();
  ptLightDarkSP(s.get(), 0, 50);
  EXPECT_GT(s->masterCurve[256], 256);
  EXPECT_NEAR(s->masterCurve[511], 511, 1);
  MapPtr h = newMap();
  ptLightDarkSP(h.get(), 50, 0);
  EXPECT_GT(h->masterCurve[768], 768);
  EXPECT_NEAR(h->masterCurve[512], 512, 1);
  MapPtr hd = newMap();
  ptLightDarkSP(hd.get(), -50, 0);
  EXPECT_LT(hd->masterCurve[768], 768);
  EXPECT_EQ(hd->masterCurve[1023], 1023);
}

TEST(ColorMapRecord, WhiteAndBlackPointStretchTheLevels) {
  MapPtr m = newMap();
  // Byte points are scaled by 1023 / 255: 50 gives 200.6, cut to 200, and 200 gives 802.4, cut to
  // 802. Between them level i becomes 1023 x (i - 200) / 602, so 201 gives 1 and 501 gives 511.
  ptWhiteBlackPoint(m.get(), 200, 50);  // b = 200, w = 802 on the 10-bit scale
  EXPECT_EQ(m->masterCurve[200], 0);
  EXPECT_EQ(m->masterCurve[201], 1023 * 1 / 602);
  EXPECT_EQ(m->masterCurve[501], 1023 * 301 / 602);
  EXPECT_EQ(m->masterCurve[802], 1023);
  EXPECT_EQ(m->flags & 1, 1);
}

// Degrees are wrapped into one turn before the factor of ten: -30 becomes 330 and is stored as
// 3300, 725 becomes 5 and is stored as 50. Saturation s is stored as 256 + 256 x s / 100, so 50
// gives 384.
TEST(ColorMapRecord, HueIsStoredInTenthsModulo360) {
  struct Case { int hue, sat, storedHue, storedSat; } cases[] = {
      {-30, 0, 3300, 256}, {360, 0, 0, 256}, {725, 0, 50, 256}, {-720, 0, 0, 256},
      {0, -100, 0, 0},     {0, 50, 0, 384},  {10, 100, 100, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hue << ", " << c.sat);
    MapPtr m = newMap();
    ptAdjustColorGlobalSP(m.get(), c.hue, c.sat);
    EXPECT_EQ(m->hue, c.storedHue);
    EXPECT_EQ(m->saturation, c.storedSat);
    // Turns of 360 or -720 degrees store the same values as a new map but still set the bit,
    // unlike the literal pair 0, 0, which leaves the record untouched.
    EXPECT_EQ(m->flags & 1, 1);  // set even when the stored hue is 0
  }
  // The values replace, not compose.
  MapPtr m = newMap();
  ptAdjustColorGlobalSP(m.get(), 90, 50);
  ptAdjustColorGlobalSP(m.get(), 10, -50);
  EXPECT_EQ(m->hue, 100);
  EXPECT_EQ(m->saturation, 128);
}

TEST(ColorMapRecord, BlendAndLensStoreTheirFields) {
  MapPtr m = newMap();
  ptBlend(m.get(), 30);
  EXPECT_EQ(m->blendPercent, 30);
  EXPECT_EQ(m->flags, 4);
  ptLensCorrection(m.get(), -100, 25);
  EXPECT_EQ(m->lensAmount, -100);
  EXPECT_EQ(m->lensRadius, 25);
  // The lens setter adds no bit of its own: the 4 is from ptBlend, so a lens correction shows only
  // in its amount and radius.
  EXPECT_EQ(m->flags, 4);
  EXPECT_EQ(m->options, 0);
}

TEST(ColorMapRecord, WhiteBalanceGains) {
  // 6504 K with tint 1.0 is not the skipped pair: the gains of 6504 K are applied.
  MapPtr m = newMap();
  ptWhiteBalanceSP(m.get(), 6504.0, 1.0);
  EXPECT_EQ(m->options, 8);
  // The gains are scaled so that their luminance-weighted sum stays at 1.0, stored as 8192; the 2
  // units allow for rounding three gains to integers.
  EXPECT_NEAR(0.299 * m->mulR + 0.587 * m->mulG + 0.114 * m->mulB, 8192.0, 2.0);
  // A warm light is corrected with more blue than red; a cold one the other way round.
  MapPtr warm = newMap();
  ptWhiteBalanceSP(warm.get(), 3000.0, 1.0);
  EXPECT_GT(warm->mulB, warm->mulR);
  MapPtr cold = newMap();
  ptWhiteBalanceSP(cold.get(), 10000.0, 1.0);
  EXPECT_GT(cold->mulR, cold->mulB);
  // Gains multiply over calls.
  MapPtr twice = newMap();
  ptWhiteBalanceSP(twice.get(), 3000.0, 1.0);
  ptWhiteBalanceSP(twice.get(), 3000.0, 1.0);
  EXPECT_NEAR(twice->mulB / 8192.0, (warm->mulB / 8192.0) * (warm->mulB / 8192.0), 0.001);
}

// NaN fails every ordered comparison, so a plain range check may not stop it; either argument
// being NaN must leave the record as it was.
TEST(ColorMapRecord, NaNWhiteBalanceLeavesTheMapAlone) {
  MapPtr ref = newMap();
  MapPtr m = newMap();
  ptWhiteBalanceSP(m.get(), std::nan(""), 1.0);
  ptWhiteBalanceSP(m.get(), 5000.0, std::nan(""));
  EXPECT_EQ(std::memcmp(ref.get(), m.get(), sizeof(ColorMap)), 0);
}

TEST(DaylightConversion, Temp2MulIsScaledToOneAndClamped) {
  for (double t : {1200.0, 3000.0, 4000.0, 5500.0, 6504.0, 7000.0, 9000.0, 12000.0}) {
    double r, g, b;
    temp2mul(t, 1.0, r, g, b);
    EXPECT_DOUBLE_EQ(std::max({r, g, b}), 1.0) << t;
  }
  double r1, g1, b1, r2, g2, b2;
  // 500 K gives exactly the result of 1200 K, and tint 10 that of tint 5, because out-of-range
  // inputs are clamped before the conversion.
  temp2mul(500.0, 1.0, r1, g1, b1);
  temp2mul(1200.0, 1.0, r2, g2, b2);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(b1, b2);
  temp2mul(6000.0, 10.0, r1, g1, b1);
  temp2mul(6000.0, 5.0, r2, g2, b2);
  EXPECT_EQ(g1, g2);
}

TEST(DaylightConversion, Mul2TempInvertsTemp2Mul) {
  struct Case { double t, tint; } cases[] = {{2500, 1.0}, {5000, 1.2}, {6504, 0.9}, {9000, 1.0}};
  for (const Case& c : cases) {
    double r, g, b, t, tint;
    temp2mul(c.t, c.tint, r, g, b);
    mul2temp(r, g, b, t, tint);
    EXPECT_NEAR(t, c.t, 2.0) << c.t;
    EXPECT_NEAR(tint, c.tint, 0.01) << c.t;
  }
  double t, tint;
  mul2temp(1.0, 1.0, 100.0, t, tint);  // bluer than any daylight
  EXPECT_EQ(t, 12000.0);
  // Green multiplier and tint run opposite ways, so a huge green gives a tiny tint, which stops at
  // 0.02.
  mul2temp(1.0, 100.0, 1.0, t, tint);
  EXPECT_EQ(tint, 0.02);
}

// In Q15, 32768 is 1.0 and 27361 is 0.835. The full 32768 would not fit a signed 16-bit field.
TEST(ColorMapPresets, TechnicolorQ15Coefficients) {
  struct Case { void (*preset)(ColorMap*); int c[6]; } cases[] = {
      {technicolor1, {32505, 4489, 10289, 6684, 32112, 23756}},
      {technicolor2, {32243, 9895, 14483, 18644, 27361, 28901}},
      {technicolor3, {32768, 27361, 27361, 0, 19267, 32768}},
  };
  for (const Case& c : cases) {
    MapPtr m = newMap();
    c.preset(m.get());
    EXPECT_EQ(m->options, 0x100);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m->technicolor[i], c.c[i]) << i;
  }
}

// Brightness is set first so that a call which reset the map to neutral would be caught too.
TEST(ColorMapPresets, MemoVintageAndExcludeLeaveTheMap) {
  MapPtr ref = newMap();
  ptBrightnessSP(ref.get(), 20);
  MapPtr m = newMap();
  ptBrightnessSP(m.get(), 20);
  ptMemo(m.get());
  ptVintage(m.get());
  exclude(m.get(), 255, 0, 0, 0, 255, 255);
  exclude(m.get(), 0, 0, 255, 255, 255, 0);
  EXPECT_EQ(std::memcmp(ref.get(), m.get(), sizeof(ColorMap)), 0);
}

TEST(ColorMapRecord, NullMapIsIgnored) {
  ptBrightnessSP(nullptr, 10);
  ptContrastSP(nullptr, 10);
  ptLightDarkSP(nullptr, 10, 10);
  ptWhiteBlackPoint(nullptr, 200, 10);
  ptAdjustColorGlobalSP(nullptr, 10, 10);
  ptLensCorrection(nullptr, 10, 10);
  ptBlend(nullptr, 10);
  ptTechnicolor(nullptr, 1, 1, 1, 1, 1, 1);
  ptWhiteBalanceSP(nullptr, 5000, 1);
  ptDeleteColorMap(nullptr);
  SUCCEED();
}

}  // namespace
