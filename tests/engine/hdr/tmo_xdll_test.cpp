// Tone mapper entry: operator choice, results, progress, TransformFloatFast and the global operator.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "engine/hdr/ClassicTmo.h"
#include "engine/hdr/Constant.h"
#include "engine/hdr/Tmo3.h"
#include "engine/hdr/Xxx6000.h"
#include "tmo_support.h"

namespace {

// The progress callback is a plain function pointer that gets only an int, so what it records has
// to live in a global. Calls append to it, so a test that compares more than one call must clear
// it in between.
std::vector<int> gXdllProgress;
void recordXdllProgress(int p) { gXdllProgress.push_back(p); }

// A fatal failure in SetUp skips the test body, so no test reads the Constant tables unless doInit
// succeeded. Googletest still runs TearDown in that case, which pairs free with the attempt.
class TmoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Constant::doInit());
    gXdllProgress.clear();
  }
  void TearDown() override { Constant::free(); }
};

// Each flag says whether callXDll passes that table or a null pointer in its place. The cases fill
// the flags by position, so reordering the fields would silently change which operator a case asks
// for.
struct Tables {
  bool srgb, inv, log, exp, pow8;
};

// Only the table pointers, a, b, f and the row gap vary between tests; the other parameters are
// fixed. Most callers pass the picture's maximum as a and its minimum as b.
int callXDll(tmotest::Radiance& r, std::vector<unsigned char>& out, Tables t, TmoProgress progress,
             float a, float b, float f = 0.0f, int gap = 0) {
  return XDll(r.w, r.h, r.planes.data(), r.lum.data(), r.lumOut.data(), a, b, 0.58f, 0.4f, 0.5f, f, out.data(), gap,
              t.srgb ? Constant::sRGB : nullptr, t.inv ? Constant::sRGBinv : nullptr, t.log ? Constant::sRGBLOG : nullptr,
              t.exp ? Constant::EXP_LUT : nullptr, t.pow8 ? Constant::POW8_LUT : nullptr, nullptr, progress);
}

TEST_F(TmoTest, XDllChoosesTheOperatorByTheTablesPassed) {
  struct Case {
    const char* name;
    Tables tables;
    int result;
    // The exact sequence of percentages identifies which operator ran, since two operators can
    // share a result code. An empty list means the callback must not be called at all, as with the
    // transform, which writes pixels but reports nothing.
    std::vector<int> progress;
    bool writes;
  } cases[] = {
      {"all five: local", {true, true, true, true, true}, 1, {0, 10, 30, 50, 60, 80, 100}, true},
      {"sRGB only: global", {true, false, true, true, false}, 1, {5, 15, 25, 65, 80, 99}, true},
      {"POW8 and inv: block", {false, true, false, false, true}, 0, {60, 70, 90}, true},
      {"none: transform only", {false, false, true, true, false}, 0, {}, true},
      {"inv only: nothing", {false, true, false, false, false}, kTmoNoOperator, {}, false},
      {"sRGB and POW8: nothing", {true, false, true, true, true}, kTmoNoOperator, {}, false},
      {"local without its log table: nothing", {true, true, false, true, true}, kTmoNoOperator, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmotest::Radiance r = tmotest::makeRadiance(64, 64);
    std::vector<unsigned char> out(r.n() * 3, 0xAB);
    gXdllProgress.clear();
    EXPECT_EQ(callXDll(r, out, c.tables, recordXdllProgress, r.max, r.min), c.result);
    EXPECT_EQ(gXdllProgress, c.progress);
    // 0xAB marks bytes nobody wrote. One changed byte is enough to count as written, so this tells
    // an operator that ran from a refused call and does not check that the whole picture was
    // covered.
    const bool untouched = std::all_of(out.begin(), out.end(), [](unsigned char v) { return v == 0xAB; });
    EXPECT_EQ(!untouched, c.writes);
  }
}

TEST_F(TmoTest, TheMergeScreensCallAlwaysRunsTheLocalOperatorWhateverAbAndF) {
  tmotest::Radiance r = tmotest::makeRadiance(48, 40);
  std::vector<unsigned char> ref(r.n() * 3), out(r.n() * 3);
  const Tables all{true, true, true, true, true};
  // This has to be fatal: if the reference call failed, the loop below would compare against a
  // buffer that holds no picture.
  ASSERT_EQ(callXDll(r, ref, all, recordXdllProgress, r.max, r.min), 1);
  for (auto [a, b, f] : {std::tuple{-5.0f, 1e9f, 0.7f}, std::tuple{0.0f, 0.0f, -3.0f}}) {
    // The reference call has already recorded its seven values; without this the next comparison
    // would see fourteen.
    gXdllProgress.clear();
    EXPECT_EQ(callXDll(r, out, all, recordXdllProgress, a, b, f), 1);
    EXPECT_EQ(gXdllProgress, (std::vector<int>{0, 10, 30, 50, 60, 80, 100}));
    EXPECT_EQ(out, ref);
  }
}

// Fault: the operators called the progress callback without testing it.
TEST_F(TmoTest, NullProgressCallbackIsAcceptedByEveryOperator) {
  // One case for each path: local, global, block and transform only. The global and transform
  // cases leave out the log and exp tables that the operator choice test passes, so those two
  // tables do not affect that choice.
  const std::pair<Tables, int> cases[] = {{{true, true, true, true, true}, 1},
                                          {{true, false, false, false, false}, 1},
                                          {{false, true, false, false, true}, 0},
                                          {{false, false, false, false, false}, 0}};
  for (const auto& [tables, result] : cases) {
    tmotest::Radiance r = tmotest::makeRadiance(64, 64);
    std::vector<unsigned char> out(r.n() * 3);
    EXPECT_EQ(callXDll(r, out, tables, nullptr, r.max, r.min), result);
  }
}

// Fault: running out of memory ended the whole process; now the operator returns a code.
TEST_F(TmoTest, OutOfMemoryReturnsAFailureCodeInsteadOfEndingTheProcess) {
  const Tables cases[] = {{true, true, true, true, true}, {true, false, false, false, false},
                          {false, true, false, false, true}};
  // Four floats and three bytes stand in for a picture of INT_MAX x INT_MAX, so nearly any access
  // by pixel position would land outside them. One float plane of that size would need just under
  // 2^64 bytes, which no allocator can give.
  float dummy[4] = {1, 1, 1, 1};
  unsigned char out[3] = {7, 7, 7};
  for (const Tables& t : cases) {
    // A picture whose buffers cannot be had: the operators must not touch the caller's pointers.
    const int r = XDll(INT_MAX, INT_MAX, dummy, dummy, dummy, 2.0f, 1.0f, 0.58f, 0.4f, 0.5f, 0.0f, out, 0,
                       t.srgb ? Constant::sRGB : nullptr, t.inv ? Constant::sRGBinv : nullptr, Constant::sRGBLOG,
                       Constant::EXP_LUT, t.pow8 ? Constant::POW8_LUT : nullptr, "/nonexistent/cache", recordXdllProgress);
    EXPECT_EQ(r, kTmoNoMemory);
  }
  // The bytes are set once before the loop, so a 7 here covers all three operators.
  EXPECT_EQ(out[0], 7);
}

TEST_F(TmoTest, LocalOperatorOutputStaysWithin254AndRespectsTheGap) {
  // Odd and even sides, a single column, a single row and 2 x 2 cover the sizes where halving or
  // looking at neighbours runs out of pixels.
  for (auto [w, h] : {std::pair{37, 23}, std::pair{64, 48}, std::pair{1, 9}, std::pair{9, 1}, std::pair{2, 2}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    tmotest::Radiance r = tmotest::makeRadiance(w, h, 3);
    const int gap = 5;
    // A row is 3 * w pixel bytes followed by the gap, and the last row has its gap too. For 37 x
    // 23 the stride is 3 * 37 + 5 = 116 and the buffer 116 * 23 = 2668 bytes.
    std::vector<unsigned char> out(static_cast<size_t>(3 * w + gap) * h, 0xEE);
    gXdllProgress.clear();
    EXPECT_EQ(Xxx6000Tmo3(w, h, r.planes.data(), r.lum.data(), 0.58f, 0.4f, 0.5f, out.data(), gap, Constant::sRGB,
                          Constant::sRGBinv, Constant::sRGBLOG, Constant::EXP_LUT, Constant::POW8_LUT, recordXdllProgress),
              1);
    EXPECT_EQ(gXdllProgress, (std::vector<int>{0, 10, 30, 50, 60, 80, 100}));
    int hi = 0;
    for (int y = 0; y < h; ++y) {
      const unsigned char* row = out.data() + static_cast<size_t>(y) * (3 * w + gap);
      for (int k = 0; k < 3 * w; ++k) hi = std::max<int>(hi, row[k]);
      // The gap belongs to the caller, so its filler must survive in every row. A wrong stride
      // would also show up here, as pixel bytes sliding into the gap.
      for (int k = 0; k < gap; ++k) ASSERT_EQ(row[3 * w + k], 0xEE);
    }
    EXPECT_LE(hi, 254);
  }
}

TEST_F(TmoTest, LocalOperatorKeepsBrightAboveDarkAndTheChannelOrder) {
  // Left half dim, right half 1000x brighter; channel 2 carries twice channel 0's ratio.
  tmotest::Radiance r = tmotest::makeFlat(64, 32, 1.0f, 0.25f, 0.35f, 0.5f);
  // Only the luminance is raised and the colour planes stay as they were, so a difference between
  // the halves can come only from tone mapping the luminance.
  for (int y = 0; y < r.h; ++y)
    for (int x = r.w / 2; x < r.w; ++x) r.lum[static_cast<size_t>(y) * r.w + x] = 1000.0f;
  std::vector<unsigned char> out(r.n() * 3);
  Xxx6000Tmo3(r.w, r.h, r.planes.data(), r.lum.data(), 0.58f, 0.4f, 0.5f, out.data(), 0, Constant::sRGB,
              Constant::sRGBinv, Constant::sRGBLOG, Constant::EXP_LUT, Constant::POW8_LUT, nullptr);
  // Both samples lie in row 16, at columns 4 and 60, each 28 columns from the step at column 32,
  // to keep local effects around the step away from the comparison.
  const size_t dark = (16 * 64 + 4) * 3, bright = (16 * 64 + 60) * 3;
  EXPECT_LT(out[dark + 2], out[bright + 2]);
  EXPECT_LT(out[bright], out[bright + 1]);
  EXPECT_LT(out[bright + 1], out[bright + 2]);
}

// Fault: on a flat picture 0 / 0 gave NaN table indexes (detail scale, percentile and the
// envelope stretch).
TEST_F(TmoTest, LocalOperatorFlatPictureHasNoNaNIndex) {
  // A flat picture has no range to stretch, so the result is fixed by convention: a lit one goes
  // to 254, the operator's upper limit, and a black one stays 0. The 0xAB filler is neither, so an
  // unwritten byte fails too.
  struct Case {
    float lum;
    int expected;
  } cases[] = {{3.0f, 254}, {0.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lum);
    tmotest::Radiance r = tmotest::makeFlat(33, 17, c.lum, 1.0f, 1.0f, 1.0f);
    std::vector<unsigned char> out(r.n() * 3, 0xAB);
    EXPECT_EQ(Xxx6000Tmo3(r.w, r.h, r.planes.data(), r.lum.data(), 0.58f, 0.4f, 0.5f, out.data(), 0, Constant::sRGB,
                          Constant::sRGBinv, Constant::sRGBLOG, Constant::EXP_LUT, Constant::POW8_LUT, nullptr),
              1);
    for (unsigned char v : out) ASSERT_EQ(v, c.expected);
  }
}

TEST_F(TmoTest, PercentileEstimateOfRampAndFlatPlanes) {
  std::vector<float> ramp(160 * 160);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 160);  // 0 ... 159 along rows
  // The samples are every 16th column: 0, 16, ... 144; the top 1% lies at the largest.
  EXPECT_NEAR(tmo3::histcount1(ramp.data(), {160, 160}), 144.0f, 1e-3);
  std::vector<float> flat(40 * 40, -2.5f);
  // With one value throughout, the estimate must be exactly that value, so no tolerance is given.
  // The negative level shows that the search does not assume a range starting at 0.
  EXPECT_EQ(tmo3::histcount1(flat.data(), {40, 40}), -2.5f);
  std::vector<float> zeros(40 * 40, 0.0f);
  EXPECT_EQ(tmo3::histcount1(zeros.data(), {40, 40}), 0.0f);
}

TEST_F(TmoTest, EnvelopePyramidsPadOddSidesAndBoundThePlane) {
  for (auto [w, h] : {std::pair{7, 5}, std::pair{16, 9}, std::pair{1, 6}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    tmo3::Dims dims{w, h};
    tmo3::Plane a = tmo3::newPlane(static_cast<size_t>(w) * h);
    tmo3::Plane b = tmo3::newPlane(static_cast<size_t>(w) * h);
    // The remainder runs from 0 to 10, so the inputs lie between -1 and 0; i = 3 gives 21 % 11 =
    // 10 and so -1. These are the limits checked below.
    for (int i = 0; i < w * h; ++i) a[i] = b[i] = -0.1f * static_cast<float>((i * 7) % 11);
    // The plane is moved in and a plane is handed back, so the result must be assigned. The size
    // checks afterwards make sure that any padding of odd sides has been undone.
    a = tmo3::jma(std::move(a), 0.8, 0, dims);
    EXPECT_EQ(dims.w, w);
    EXPECT_EQ(dims.h, h);
    b = tmo3::jmall(std::move(b), 0.8, 0, dims, Constant::POW8_LUT);
    EXPECT_EQ(dims.w, w);
    for (int i = 0; i < w * h; ++i) {
      ASSERT_TRUE(std::isfinite(a[i]));
      ASSERT_LE(a[i], 0.0f);
      ASSERT_GE(a[i], -1.0f - 1e-5f);
      ASSERT_LE(b[i], 0.0f);
    }
  }
}

TEST_F(TmoTest, SmoothingKeepsAFlatPlaneFlatAtItsEdges) {
  std::vector<float> p(6 * 4, 2.0f);
  // The plane is smoothed in place. If the weights at a border did not add up to one, or samples
  // from outside were mixed in, the edge values would drift away from 2.
  tmo3::jp(p.data(), {6, 4});
  for (float v : p) EXPECT_NEAR(v, 2.0f, 1e-5);
}

TEST_F(TmoTest, TransformFloatFastEdgeValues) {
  // The expected byte is the plane value raised to the exponent, times the luminance, cut to an
  // integer and held within 0 to 255: 4^0.5 * 10 = 20.
  struct Case {
    const char* name;
    float plane, value;
    double exponent;
    int expected;
  } cases[] = {
      {"+0.0 plane gives 0 whatever the luminance", 0.0f, 1e30f, 0.5, 0},
      {"product above 255 gives 255", 1.0f, 300.0f, 1.0, 255},
      {"negative product gives 0", 1.0f, -4.0f, 1.0, 0},
      {"truncates", 1.0f, 100.7f, 1.0, 100},
      {"exponent applies to the plane", 4.0f, 10.0f, 0.5, 20},
      {"NaN product gives 0", 1.0f, NAN, 1.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two pixels in a row of a 2 x 1 picture, then 3 gap bytes.
    float planes[6] = {c.plane, c.plane, c.plane, c.plane, c.plane, c.plane};
    float values[2] = {c.value, c.value};
    unsigned char out[9];
    // 0xCD is 205, which no case expects, so a skipped pixel byte cannot pass as a result.
    std::memset(out, 0xCD, sizeof out);
    TransformFloatFast(2, 1, c.exponent, out, 3, planes, values, nullptr);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(out[k], c.expected);
    for (int k = 6; k < 9; ++k) EXPECT_EQ(out[k], 0xCD);
  }
}

TEST_F(TmoTest, TransformFloatFastOrdersChannelsByPlaneAndSkipsEmptyPictures) {
  // One pixel, so each plane holds one value: 0.25 * 200 = 50 must come first, then 100, then 200.
  // Different values per plane reveal a swapped channel.
  float planes[3] = {0.25f, 0.5f, 1.0f};
  float values[1] = {200.0f};
  unsigned char out[3];
  TransformFloatFast(1, 1, 1.0, out, 0, planes, values, nullptr);
  EXPECT_EQ(out[0], 50);
  EXPECT_EQ(out[1], 100);
  EXPECT_EQ(out[2], 200);
  unsigned char untouched = 9;
  TransformFloatFast(0, 1, 1.0, &untouched, 0, planes, values, nullptr);
  EXPECT_EQ(untouched, 9);
}

// Luminance whose level lands in bin k: 10^(k / 1023) with min 1, max 10, offset 0.
float levelLum(int k) { return std::pow(10.0f, (static_cast<float>(k) + 0.1f) / 1023.0f); }

TEST_F(TmoTest, GlobalSplitsAtTwoBinsBelowTheMedianWithBlend0AndAtTheMidpointWithBlend1) {
  // Thirds at bins 0, 300 and 1023: the median bin is 300.
  std::vector<float> lum(300);
  // The running count is 100 after bin 0 and 200 after bin 300, so half of the 300 pixels is
  // reached in bin 300. Index 150 lies in that middle third.
  for (int i = 0; i < 300; ++i) lum[static_cast<size_t>(i)] = i < 100 ? 1.0f : i < 200 ? levelLum(300) : 10.0f;
  std::vector<float> levels(lum.size());
  TmoGlobalT(lum.data(), levels.data(), 30, 10, 10.0f, 1.0f, 0.0f, 0.0f, nullptr);
  // Levels above the first split go to the upper half of the output and those below to the lower
  // half. Bin 300 is above 298 but below 511, so the blend alone moves it across 127.
  EXPECT_GT(levels[150], 127.0f);  // first split at 298, below the median's bin
  TmoGlobalT(lum.data(), levels.data(), 30, 10, 10.0f, 1.0f, 0.0f, 1.0f, nullptr);
  EXPECT_LE(levels[150], 127.0f);  // first split at 511
  EXPECT_EQ(levels[0], 0.0f);
  EXPECT_EQ(levels[299], 255.0f);
}

TEST_F(TmoTest, GlobalWithBlend1MapsLevelsEvenlyAndMonotonically) {
  std::vector<float> lum(1024);
  for (int k = 0; k < 1024; ++k) lum[static_cast<size_t>(k)] = levelLum(k);
  // levelLum(1023) comes out slightly above 10, the maximum passed below, so the last entry is set
  // to the maximum itself.
  lum[1023] = 10.0f;
  std::vector<float> levels(lum.size());
  gXdllProgress.clear();
  EXPECT_EQ(TmoGlobalT(lum.data(), levels.data(), 32, 32, 10.0f, 1.0f, 0.0f, 1.0f, recordXdllProgress), 1);
  EXPECT_EQ(gXdllProgress, (std::vector<int>{5, 15, 25, 65, 80}));
  for (int k = 1; k < 1024; ++k) {
    ASSERT_GE(levels[static_cast<size_t>(k)], levels[static_cast<size_t>(k - 1)]) << k;
    // With one pixel in each bin and splits at midpoints, 1024 bins spread evenly over 256 levels:
    // bin 400 should land near 100.
    ASSERT_NEAR(levels[static_cast<size_t>(k)], k / 4.0, 2.0) << k;
  }
}

// Fault: a flat picture (max = min) made the log scale 0 / 0 and the histogram index NaN.
TEST_F(TmoTest, GlobalHistogramFlatPictureHasNoNaNIndex) {
  // Levels start at -1, outside the valid range, so an entry that was not written fails the lower
  // bound. A NaN fails too, since it does not even equal itself.
  std::vector<float> lum(64, 5.0f), levels(64, -1.0f);
  TmoGlobalT(lum.data(), levels.data(), 8, 8, 5.0f, 5.0f, 0.0f, 0.58f, nullptr);
  for (float v : levels) {
    EXPECT_EQ(v, levels[0]);
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 255.0f);
  }
}

}  // namespace
