// Spline tables, level tables, histogram clip, get_scale, saturate and RGB_mix.
#include "engine/pixel/prcolor.h"
#include "engine/pixel/zqbase.h"
#include "pixel_test_util.h"

#include <gtest/gtest.h>

namespace {

// Checks the tables and factors behind tonal adjustments against numbers worked out by hand. Curve
// points become fractions, and a spline through them becomes 1024 entries in 0..32767, one table a
// channel. The level, histogram and scale tests go from a black and a white point to a stretch
// between them. Scales and matrices are integers: 1024 means one in a scale, 32768 in a matrix or
// an offset.
TEST(MakeTable, TwoPointCurveIsTheStraightLine) {
  using Line = pr::PRCICurve<pr::PRConstPoint<0, 0>, pr::PRConstPoint<255, 255>>;
  std::vector<pr::PRFPoint> pts;
  Line::get(pts);
  ASSERT_EQ(pts.size(), 2u);
  const std::vector<int> T = pr::make_table(pts);
  ASSERT_EQ(T.size(), 1024u);
  // Entry j stands for x = j / 1023, and adding 0.5 before the cut rounds to nearest: j = 100
  // gives 3203.03, stored as 3203.
  for (int j : {0, 1, 100, 512, 1000, 1022, 1023}) EXPECT_EQ(T[j], int(float(j) / 1023.0f * 32767.0f + 0.5f)) << j;
  EXPECT_EQ(T[0], 0);
  EXPECT_EQ(T[1023], 32767);
}

TEST(MakeTable, CurvePointsAreQuantisedAndHeldOutsideTheirSpan) {
  // (89, 44) on the 0..255 scale becomes (0.3490, 0.1725).
  std::vector<pr::PRFPoint> q;
  pr::PRCICurve<pr::PRConstPoint<89, 44>>::get(q);
  EXPECT_FLOAT_EQ(q[0].x, 0.3490f);
  EXPECT_FLOAT_EQ(q[0].y, 0.1725f);
  std::vector<pr::PRFPoint> f;
  pr::PRCFCurve<pr::PRCFPoint<0, 2500>, pr::PRCFPoint<10000, 7500>>::get(f);
  EXPECT_FLOAT_EQ(f[1].y, 0.75f);

  // A first point above 0: entry 0 is the first y, not the byte shifted.
  using Blue = pr::PRCICurve<pr::PRConstPoint<0, 23>, pr::PRConstPoint<255, 255>>;
  std::vector<pr::PRFPoint> b;
  Blue::get(b);
  // 23 / 255 = 0.090196 is cut, not rounded, to 0.0901, and 0.0901 * 32767 = 2952.3. Rounding to
  // 0.0902 would give 2956; 23 << 7 is 2944.
  EXPECT_EQ(pr::make_table(b)[0], 2952);

  // A last x below 1 stays flat beyond it.
  const std::vector<int> flat = pr::make_table({{0, 0}, {0.5f, 0.6f}});
  for (int j = 512; j < 1024; ++j) EXPECT_EQ(flat[j], int(0.6f * 32767.0f + 0.5f)) << j;

  // An overshooting spline is clamped to the table's range.
  const std::vector<int> over = pr::make_table({{0, 0}, {0.1f, 1.0f}, {0.2f, 0.0f}, {1, 1}});
  int lo = 1 << 30, hi = -1;
  for (int v : over) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // The end points already give 0 and 32767, so a single entry outside the range is enough to move
  // lo or hi.
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 32767);
}

TEST(MakeTable, ThreeChannelTableIsInBlueGreenRedOrder) {
  using Low = pr::PRCICurve<pr::PRConstPoint<0, 0>, pr::PRConstPoint<255, 51>>;
  using Mid = pr::PRCICurve<pr::PRConstPoint<0, 0>, pr::PRConstPoint<255, 153>>;
  using High = pr::PRCICurve<pr::PRConstPoint<0, 0>, pr::PRConstPoint<255, 255>>;
  using Curves = pr::PRCLTCurve<Low, Mid, High>;  // red, green, blue
  pr::PRLTCurve c = Curves::get();
  ASSERT_EQ(c.r.size(), 2u);
  EXPECT_FLOAT_EQ(c.r[1].y, 0.2f);
  pr::PRLTCurve reused;
  reused.r.push_back({0.5f, 0.5f});
  Curves::get(reused);  // clears before filling
  EXPECT_EQ(reused.r.size(), 2u);
  const pr::PRLookupTable t = pr::make_table(c);
  EXPECT_EQ(t.b[1023], 32767);
  EXPECT_EQ(t.g[1023], int(0.6f * 32767.0f + 0.5f));
  EXPECT_EQ(t.r[1023], int(0.2f * 32767.0f + 0.5f));
}

TEST(LevelTable, BlackWhiteGamma) {
  const std::vector<int> id = pr::make_table_Level_Adobe({0, 1.0f, 255});
  ASSERT_EQ(id.size(), 512u);
  // The index counts half byte levels: 510 is level 255, and entry 511 is held at 512.
  for (int i = 0; i <= 510; ++i) EXPECT_EQ(id[i], 512 * i / 510) << i;
  EXPECT_EQ(id[255], 256);
  EXPECT_EQ(id[511], 512);

  const std::vector<int> cut = pr::make_table_Level_Adobe({20, 2.0f, 200});
  EXPECT_EQ(cut[0], 0);
  EXPECT_EQ(cut[40], 0);
  EXPECT_EQ(cut[400], 512);
  EXPECT_EQ(cut[511], 512);
  // Levels 20 and 200 sit at indexes 40 and 400, so 220 is half way; the exponent is 1 / gamma,
  // giving 362.
  EXPECT_EQ(cut[220], int(512.0f * std::pow(180.0f / 360.0f, 0.5f)));
}

TEST(Histogram, ClipCutsFractionsOfAllSamples) {
  pr::PRHistogram h;
  h.count = 100;
  h.r[10] = 100;  // all red at 10, green at 20, blue split 30 / 250
  h.g[20] = 100;
  h.b[30] = 50;
  h.b[250] = 50;
  float black = -1, white = -1;
  h.clip(0.0f, 0.0f, black, white);
  EXPECT_FLOAT_EQ(black, 10 / 255.0f);
  EXPECT_FLOAT_EQ(white, 250 / 255.0f);
  // The channels share one pool of 300 samples. From below, the 100 at level 10 are used up and
  // the cut stops in level 20; from above, the 50 at 250 are used up and it stops in level 30.
  h.clip(0.4f, 0.2f, black, white);  // 120 samples off the bottom, 60 off the top
  EXPECT_FLOAT_EQ(black, 20 / 255.0f);
  EXPECT_FLOAT_EQ(white, 30 / 255.0f);
}

TEST(GetScale, StretchesTheMeasuredRange) {
  vtest::IplPtr img = vtest::makeImage(10, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      uint8_t* p = vtest::px(img.get(), x, y);
      p[0] = 255;
      p[1] = p[2] = p[3] = y < 5 ? 50 : 200;
    }
  pr::PRPoint s{};
  float range = 0;
  get_scale(img.get(), nullptr, 0.01f, 0.01f, s, range);
  EXPECT_FLOAT_EQ(range, 200 / 255.0f - 50 / 255.0f);
  EXPECT_EQ(s.x, int(1024.0f / range));
  // 150 / 255 = 0.5882, and 1024 / 0.5882 = 1740.8 is cut to 1740.
  EXPECT_EQ(s.x, 1740);
  EXPECT_EQ(s.y, -int((50 / 255.0f) * 32768.0f));
}

TEST(GetScale, FlatPictureWidensToTheIdentity) {
  vtest::IplPtr flat = vtest::makeFlat(7, 5, 255, 90, 90, 90);
  pr::PRPoint s{};
  float range = 0;
  // With a single level the measured range is 0, which 1024 / range cannot take, so it is widened
  // to 1.
  get_scale(flat.get(), nullptr, 0.1f, 0.1f, s, range);
  EXPECT_EQ(s.x, 1024);
  EXPECT_EQ(s.y, 0);
  EXPECT_FLOAT_EQ(range, 1.0f);
  get_scale(nullptr, nullptr, 0.1f, 0.1f, s, range);  // no picture: identity, no crash
  EXPECT_EQ(s.x, 1024);
}

TEST(GetScale, RegionMeasuresTheWholePicture) {
  vtest::IplPtr whole = vtest::makeRamp(40, 30);
  vtest::IplPtr part = vtest::makeFlat(10, 10, 255, 128, 128, 128);
  _Position pos{whole.get(), 5, 5, 40, 30};
  pr::PRPoint a{}, b{};
  float ra = 0, rb = 0;
  get_scale(whole.get(), nullptr, 0.05f, 0.05f, a, ra);
  // The part alone is flat, so matching the first call shows that the picture in pos is the one
  // measured.
  get_scale(part.get(), &pos, 0.05f, 0.05f, b, rb);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_FLOAT_EQ(ra, rb);
}

TEST(Matrices, SaturateAndMix) {
  const pr::PRColorMat id = saturate(1.0);
  const pr::PRColorMat luma = saturate(0.0);
  const int L[3] = {9798, 19234, 3736};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(id.m[r * 3 + c], r == c ? 32768 : 0);
      EXPECT_EQ(luma.m[r * 3 + c], L[c]);
    }
  const pr::PRColorMat more = saturate(1.5);
  // The rule is (1 - s) * weight, plus s * 32768 on the diagonal: 44253 here, and the row still
  // sums to 32768.
  EXPECT_EQ(more.m[0], int(-0.5 * 9798 + 1.5 * 32768));
  EXPECT_EQ(more.m[1], int(-0.5 * 19234));  // truncated toward zero

  const pr::PRColorMat mix = RGB_mix(-0.04f, 1.13f, -0.09f);
  for (int r = 0; r < 3; ++r) {
    // -0.04 * 32768 = -1310.72 is cut toward zero. The three factors sum to 32768, so grey keeps
    // its level.
    EXPECT_EQ(mix.m[r * 3 + 0], -1310);
    EXPECT_EQ(mix.m[r * 3 + 1], 37027);
    EXPECT_EQ(mix.m[r * 3 + 2], -2949);
  }
}

}  // namespace
