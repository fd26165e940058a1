// Colour, lookup, HSV, vignetting and switch stages.
#include "engine/pixel/prconvert.h"
#include "pixel_test_util.h"

#include <gtest/gtest.h>

namespace {

using Slot = pr::PRParam<0>;
using ColorTuple = boost::tuple<pr::PRColor>;

pr::PRColor run1(auto stage, pr::PRColor in) {
  ColorTuple t(in);
  return ptest::eval<decltype(stage)>(t);
}

// Puts the input in slot 0 of a one-slot tuple and evaluates S at position (0, 0). Stages that
// read further slots need their own tuple and call eval directly.
template <class S>
pr::PRColor apply(pr::PRColor in) {
  ColorTuple t(in);
  return ptest::eval<S>(t);
}

void expectColor(const pr::PRColor& got, const pr::PRColor& want, const std::string& what = "") {
  EXPECT_EQ(got.r, want.r) << what;
  EXPECT_EQ(got.g, want.g) << what;
  EXPECT_EQ(got.b, want.b) << what;
}

using Luma = pr::PRConstColorMat<9798, 19234, 3736, 9798, 19234, 3736, 9798, 19234, 3736>;

TEST(ColorMat, RowsAndOffset) {
  const pr::PRColor in{16384, 8192, 32640};
  // The three weights add up to 32768, one in 15-bit fixed point, so a grey keeps its value. Here
  // the sum is 440038400, which shifts down to 13428; the offset variant then gives 11790.
  const int y = (9798 * 16384 + 19234 * 8192 + 3736 * 32640) >> 15;
  expectColor(apply<pr::ColorMat<Slot, Luma, 15>>(in), {y, y, y}, "luma rows");
  expectColor(apply<pr::ColorMatK<Slot, Luma, -1638, 15>>(in), {y - 1638, y - 1638, y - 1638}, "offset");
  using Swap = pr::PRConstColorMat<0, 0, 32768, 0, 32768, 0, 32768, 0, 0>;
  // Each row holds a single 32768 and so copies one channel: the first output takes blue, the last
  // takes red.
  expectColor(apply<pr::ColorMat<Slot, Swap>>(in), {32640, 8192, 16384}, "swap red and blue");
  // A matrix from the tuple.
  boost::tuple<pr::PRColor, pr::PRColorMat> t(in, pr::PRColorMat{{16384, 0, 0, 0, 16384, 0, 0, 0, -32768}});
  // 16384 is one half and -32768 is minus one. The last channel shows that a negative result is
  // kept and not cut to 0.
  expectColor(ptest::eval<pr::ColorMat<Slot, pr::PRParam<1>>>(t), {8192, 4096, -32640}, "tuple matrix");
}

TEST(ColorScaleAndLimits, Table) {
  boost::tuple<pr::PRColor, pr::PRPoint> t(pr::PRColor{24576, 8192, -100}, pr::PRPoint{2048, -16384});
  // The point holds a factor and an offset: the offset is added first, then the product is shifted
  // by 10, so 2048 doubles. 24576 - 16384 = 8192 gives 16384, and 8192 gives -16384.
  expectColor(ptest::eval<pr::ColorScale<Slot, pr::PRParam<1>>>(t), {16384, -16384, (2048 * (-16484)) >> 10});
  // The lower limit alone lets 40000 through; the two-sided variants also hold the top, at
  // whichever upper limit they are given.
  expectColor(apply<pr::ColorLowLimit<Slot, pr::PRConstInt<0>>>({-5, 5, 40000}), {0, 5, 40000});
  expectColor(apply<pr::ColorLowUpLimit<Slot, pr::PRConstInt<0>, pr::PRConstInt<32768>>>({-5, 32768, 40000}),
              {0, 32768, 32768});
  expectColor(apply<pr::ColorLowUpLimit<Slot, pr::PRConstInt<0>, pr::PRConstInt<32767>>>({0, 32768, 12}),
              {0, 32767, 12});
}

using Identity = pr::PRCICurve<pr::PRConstPoint<0, 0>, pr::PRConstPoint<255, 255>>;
using Invert = pr::PRCICurve<pr::PRConstPoint<0, 255>, pr::PRConstPoint<255, 0>>;
using IdentityCurves = pr::PRCLTCurve<Identity, Identity, Identity>;

TEST(ColorLookup, InterpolatesAndExtrapolatesAtTheTop) {
  // The expected values come from the same table builder, so this checks the lookup and not the
  // curve. Table entries are 32 input units apart: input 168 is 5 * 32 + 8, so entries 5 and 6 are
  // mixed 24 to 8.
  const std::vector<int> T = pr::make_table(std::vector<pr::PRFPoint>{{0, 0}, {1, 1}});
  struct Case {
    int in, want;
  } cases[] = {
      {0, T[0]},
      {100 << 7, T[400]},                                  // a byte reads T[4 * byte]
      {(5 << 5) + 8, (T[5] * 24 + T[6] * 8) >> 5},          // between entries
      {1023 << 5, T[1023]},                                 // last entry
      {(1023 << 5) + 4, (T[1023] * 36 - T[1022] * 4) >> 5}, // line through the last two
      {32768, (T[1023] * 63 - T[1022] * 31) >> 5},          // beyond: f taken as 31
      {1 << 20, (T[1023] * 63 - T[1022] * 31) >> 5},
  };
  for (const Case& c : cases) {
    pr::PRColor got = apply<pr::ColorLookup<Slot, IdentityCurves>>({c.in, c.in, c.in});
    EXPECT_EQ(got.r, c.want) << c.in;
    EXPECT_EQ(got.b, c.want) << c.in;
  }
}

// A negative input used to be taken as a huge index and came out as the curve's brightest value.
TEST(ColorLookup, NegativeInputReadsTheStartNotTheBrightestValue) {
  pr::PRColor got = apply<pr::ColorLookup<Slot, IdentityCurves>>({-1, -32768, -5000000});
  expectColor(got, {0, 0, 0});
  using InvertCurves = pr::PRCLTCurve<Invert, Invert, Invert>;
  // The falling curve tells the two ends apart: -7 must give the same as 0, the value at the
  // start, while 32768 is past the last entry.
  pr::PRColor inv = apply<pr::ColorLookup<Slot, InvertCurves>>({-7, 0, 32768});
  EXPECT_EQ(inv.r, 32767);
  EXPECT_EQ(inv.g, 32767);
  EXPECT_LE(inv.b, 0);  // a falling curve extrapolates downward, not to a huge value
}

TEST(ColorLookup, TableFromTheTupleInChannelOrder) {
  // Each channel's table holds one constant, so index and interpolation do not matter and only a
  // mix-up of channels can change the result. The tables need 1024 entries, as the lookup reads up
  // to index 1023.
  pr::PRLookupTable lt;
  lt.b.assign(1024, 100);
  lt.g.assign(1024, 200);
  lt.r.assign(1024, 300);
  boost::tuple<pr::PRColor, pr::PRLookupTable> t(pr::PRColor{5000, 5000, 5000}, lt);
  expectColor(ptest::eval<pr::ColorLookup<Slot, pr::PRParam<1>>>(t), {300, 200, 100});
}

TEST(ColorLookupMono, OneCurveForAllChannels) {
  using Half = pr::PRCICurve<pr::PRConstPoint<0, 0>, pr::PRConstPoint<255, 128>>;
  // The end point is cut to four decimals, as 1280000 / 255 = 5019 gives 0.5019. Using 128 / 255
  // directly would build a slightly different table.
  const std::vector<int> T = pr::make_table(std::vector<pr::PRFPoint>{{0, 0}, {1, (128 * 10000 / 255) / 10000.0f}});
  // A grey input passes the luma matrix unchanged, and 200 << 7 is 25600, which is exactly entry
  // 800, so no interpolation takes part.
  pr::PRColor got = apply<pr::ColorLookupMono<pr::ColorMat<Slot, Luma>, Half>>({200 << 7, 200 << 7, 200 << 7});
  expectColor(got, {T[800], T[800], T[800]});
}

TEST(ColorLookupConst, LevelTableShiftedBack) {
  boost::tuple<pr::PRColor, std::vector<int>> t(pr::PRColor{16384, 0, 32767},
                                                pr::make_table_Level_Adobe({0, 1.0f, 255}));
  // Table values come back shifted left by 6, so results are multiples of 64. Input 32767 reaches
  // the full 32768, and 16384 gives 16448, one step of 64 higher.
  expectColor(ptest::eval<pr::ColorLookupConst<Slot, pr::PRParam<1>>>(t), {257 << 6, 0, 512 << 6});
}

TEST(LumaBrightSaturate, WorkedValues) {
  boost::tuple<pr::PRColor> t(pr::PRColor{32640, 16384, 0});
  // Blue is 0, so its term is left out of the expected sum.
  EXPECT_EQ(ptest::eval<pr::PRLuma<Slot>>(t), (9798 * 32640 + 19234 * 16384) >> 15);
  // Grey 16384: sum 32768 is not below 32768, so x = 32640 - 16384 = 16256; g, b = L +- 0.15 x.
  expectColor(apply<pr::PRBright<Slot>>({16384, 16384, 16384}), {16384, 18822, 13945}, "bright");
  // Largest plus smallest is 10000, so L is 5000. That sum is below 32768, so x is L itself and
  // 0.15 * 5000 = 750 is added to green and taken from blue.
  expectColor(apply<pr::PRBright<Slot>>({8000, 2000, 4000}), {5000, 5750, 4250}, "bright dark");
  // gray = 9759; mixed (21199, 4879, 4879); moved by 3281 so the midpoint stays 16320.
  expectColor(apply<pr::PRSaturateAdobe<Slot, 16384>>({32640, 0, 0}), {24480, 8160, 8160}, "saturate");
  expectColor(apply<pr::PRSaturateAdobe<Slot, 32768>>({1000, 2000, 3000}), {1000, 2000, 3000}, "weight one");
}

TEST(HSV, ConversionTable) {
  using ToHSV = pr::prconvert_hpp::RGB2HSVFilter;
  // Hue has 4096 steps for each of six sectors, saturation is full at 32768, and value is the
  // largest channel. For (16000, 8000, 4000) the spread is 12000, so h = (4000 << 12) / 12000 =
  // 1365 and s = 24576. A grey has no spread and must give hue and saturation 0.
  struct Case {
    pr::PRColor in;
    pr::PRHSV want;
  } cases[] = {
      {{12000, 12000, 12000}, {0, 0, 12000}},
      {{32640, 0, 0}, {0, 32768, 32640}},
      {{0, 0, 32640}, {16384, 32768, 32640}},
      {{32640, 32640, 0}, {4096, 32768, 32640}},
      {{0, 32640, 0}, {8192, 32768, 32640}},
      {{16000, 8000, 4000}, {4096 * 0 + ((8000 - 4000) << 12) / 12000, (12000 << 15) / 16000, 16000}},
      {{30000, 1000, 20000}, {4096 * 5 + ((30000 - 20000) << 12) / 29000, (29000 << 15) / 30000, 30000}},
  };
  for (const Case& c : cases) {
    pr::PRHSV h = ToHSV::run(c.in);
    EXPECT_EQ(h.h, c.want.h) << c.in.r << "," << c.in.g << "," << c.in.b;
    EXPECT_EQ(h.s, c.want.s);
    EXPECT_EQ(h.v, c.want.v);
  }
}

TEST(HSV, RoundTripReturnsTheColourUpToTheLastBits) {
  using RoundTrip = pr::HSV2RGB<pr::RGB2HSV<Slot>>;
  // The colours vary which channel is largest and include a grey, black and a full 32768. Hue and
  // saturation are integers, so a few units are lost on the way there and back.
  for (pr::PRColor c : {pr::PRColor{32640, 100, 9000}, {5, 20000, 19000}, {100, 200, 30000}, {25000, 300, 25100},
                        {7000, 7000, 7000}, {0, 0, 0}, {32768, 16384, 0}}) {
    pr::PRColor back = apply<RoundTrip>(c);
    EXPECT_NEAR(back.r, c.r, 8);
    EXPECT_NEAR(back.g, c.g, 8);
    EXPECT_NEAR(back.b, c.b, 8);
  }
}

TEST(HSV, SaturationBySector) {
  using Grey = pr::HSVAdjParam<-32768, -32768, -32768, -32768, -32768, -32768>;
  using Pipe = pr::HSV2RGB<pr::SaturationAdj<pr::RGB2HSV<Slot>, Grey>>;
  // An adjustment of -32768 removes all saturation, and the conversion back then gives the value,
  // 30000, in all three channels.
  expectColor(apply<Pipe>({30000, 1000, 20000}), {30000, 30000, 30000}, "all sectors to grey");

  using Ramp = pr::HSVAdjParam<0, 8192, 16384, 0, 0, 32768>;
  // Parameters are interpolated along the hue. Halfway through sector 1, between 8192 and 16384,
  // the result is 12288; a quarter into sector 5, on the way from 32768 back to the first
  // parameter, it is 24576.
  EXPECT_EQ(Ramp::get_param(4096 + 2048), (4096 * 8192 + 8192 * 2048) >> 12);
  EXPECT_EQ(Ramp::get_param(5 * 4096 + 1024), (4096 * 32768 - 32768 * 1024) >> 12);  // 5 moves towards 0
  EXPECT_EQ(Ramp::get_param(7 * 4096), 32768);                                      // held at sector 5
  pr::PRHSV h{0, 30000, 20000};
  // The parameter is a relative change, s + s * p / 32768: 30000 would become 60000 and is held at
  // 32768, while the -16384 below halves 10000 to 5000.
  pr::prconvert_hpp::SAdjFilter<pr::HSVAdjParam<32768, 0, 0, 0, 0, 0>>::run(h);
  EXPECT_EQ(h.s, 32768);  // doubled saturation held at full
  pr::PRHSV k{0, 10000, 20000};
  pr::prconvert_hpp::SAdjFilter<pr::HSVAdjParam<-16384, 0, 0, 0, 0, 0>>::run(k);
  EXPECT_EQ(k.s, 5000);
}

TEST(HSV, FilterOnATupleSlotModifiesACopy) {
  using Desaturate = pr::SaturationAdj<pr::PRParam<0>, pr::HSVAdjParam<-16384, -16384, -16384, -16384, -16384, -16384>>;
  boost::tuple<pr::PRHSV> t(pr::PRHSV{5000, 20000, 30000});
  const pr::PRHSV out = ptest::eval<Desaturate>(t);
  EXPECT_EQ(out.s, 10000);
  EXPECT_EQ(out.h, 5000);
  // The slot must keep its value, or a later stage reading the same slot would see the saturation
  // reduced already.
  EXPECT_EQ(boost::get<0>(t).s, 20000);
}

TEST(ColorVignetting, DarkensTowardsTheEdge) {
  using V = pr::ColorVignetting<pr::PRConstPoint<-100, 0>, 12>;
  boost::tuple<int> t(0);
  // With 12 fraction bits, 4096 is a factor of one, found at the centre (100, 100). The next
  // position lies 200 to its right, outside the picture, and falls to a quarter.
  EXPECT_NEAR(ptest::eval<V>(t, 100, 100, 200, 200), 4096, 4);
  EXPECT_NEAR(ptest::eval<V>(t, 300, 100, 200, 200), 1024, 1);
  using V15 = pr::ColorVignetting<pr::PRParam<0>, 15>;
  boost::tuple<pr::PRPoint> b(pr::PRPoint{50, -100});
  EXPECT_NEAR(ptest::eval<V15>(b, 50, 40, 100, 80), 32768, 8);
  EXPECT_GT(ptest::eval<V15>(b, 0, 0, 100, 80), 32768);  // brightening
}

// A picture so small that its reference radius is under one pixel used to divide by zero.
TEST(ColorVignetting, TinyPictureDoesNotDivideByZero) {
  using V = pr::ColorVignetting<pr::PRConstPoint<-100, -100>, 15>;
  boost::tuple<int> t(0);
  // Sides of 0 and 1 give a radius below one pixel. The centre must still come out near one, and a
  // neighbouring position must not be brighter than it.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 0}, std::pair{0, 0}}) {
    const int centre = ptest::eval<V>(t, w >> 1, h >> 1, w, h);
    EXPECT_NEAR(centre, 32768, 64) << w << "x" << h;
    EXPECT_LE(ptest::eval<V>(t, 1, 1, w, h), centre);
  }
}

TEST(PRSwitch, ChooserSelectsAStageOrLeavesTheOutput) {
  using Sw = pr::PRSwitch<pr::PRParam<0>, pr::PRConstColorA<1, 1, 1, 1>, pr::PRConstColorA<2, 2, 2, 2>, pr::PRNull,
                          pr::PRNull, pr::PRNull, pr::PRNull, pr::PRNull, pr::PRConstColorA<8, 8, 8, 8>,
                          pr::PRConstColorA<0, 0, 0, 0>, pr::PRNull>;
  // The chooser counts from 1. Expecting 77 means the output was left alone, either because the
  // chosen stage is PRNull or because no stage has that number. Choosers 9 and 0 tell a written
  // zero from no write.
  struct Case {
    int k, want;
  } cases[] = {{1, 1}, {2, 2}, {3, 77}, {8, 8}, {9, 0}, {0, 77}, {10, 77}, {-1, 77}};
  for (const Case& c : cases) {
    boost::tuple<int> t(c.k);
    pr::PREP ep{};
    // The stage is driven by hand because eval clears its output first, which would hide whether
    // execute wrote to it. start_line still has to come before execute, as in eval.
    Sw s(t, ep);
    s.start_line(t, ep);
    pr::PRColorA out{77, 77, 77, 77};
    s.execute(out, t, ep);
    EXPECT_EQ(out.r, c.want) << c.k;
    EXPECT_EQ(out.a, c.want) << c.k;
  }
}

}  // namespace
