// Block tone mapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/hdr/ClassicTmo.h"
#include "engine/hdr/Constant.h"
#include "tmo_support.h"

namespace {

// The progress callback receives only the number, so the calls are collected in a file-level
// vector. A test must clear it before the run it checks.
std::vector<int> gProgress;
void recordProgress(int p) { gProgress.push_back(p); }

int runT(tmotest::Radiance& r, std::vector<float>& levels, float blend = 0.58f, float fill = 0.0f,
         TmoProgress progress = nullptr) {
  // -1 lies outside the 0 to 255 range of real levels, so a pixel that was never written fails the
  // range checks.
  levels.assign(r.n(), -1.0f);
  float* out = levels.data();
  return ClassicTmoT(r.lum.data(), &out, r.w, r.h, r.max, r.min, 0.0f, blend, fill, progress);
}

TEST(ClassicTmoT, RefusesInvalidArguments) {
  struct Case {
    const char* name;
    int w, h;
    float max, min, blend, fill;
  } cases[] = {
      {"63 x 64", 63, 64, 10, 1, 0.58f, 0},     {"64 x 63", 64, 63, 10, 1, 0.58f, 0},
      {"max 0", 64, 64, 0, 0, 0.58f, 0},        {"negative min", 64, 64, 10, -1, 0.58f, 0},
      {"blend below 0", 64, 64, 10, 1, -0.1f, 0}, {"blend above 1", 64, 64, 10, 1, 1.1f, 0},
      {"fill below 0", 64, 64, 10, 1, 0.58f, -0.5f}, {"fill above 1", 64, 64, 10, 1, 0.58f, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffers match the stated size, but max and min come from the table, so a bad range can
    // be tested with an ordinary picture.
    tmotest::Radiance r = tmotest::makeRadiance(std::max(c.w, 1), std::max(c.h, 1));
    std::vector<float> levels(r.n(), -1.0f);
    float* out = levels.data();
    EXPECT_EQ(ClassicTmoT(r.lum.data(), &out, c.w, c.h, c.max, c.min, 0.0f, c.blend, c.fill, nullptr),
              kClassicInvalidArguments);
    // A refused call must leave the level buffer untouched as well as return the error code.
    EXPECT_TRUE(std::all_of(levels.begin(), levels.end(), [](float v) { return v == -1.0f; }));
  }
}

// The expected counts fit 16 + shorter side / 32 in whole numbers: 2448 / 32 = 76 gives 92
// whichever way the picture is turned, and a side of 10 adds nothing and gives 16.
TEST(ClassicTmoT, GridSideFollowsTheShorterSide) {
  struct Case {
    int w, h, n;
  } cases[] = {{64, 64, 18}, {3264, 2448, 92}, {2448, 3264, 92}, {64, 5000, 18}, {512, 900, 32}, {10, 10, 16}};
  for (const Case& c : cases) EXPECT_EQ(ClassicBlockCount(c.w, c.h), c.n) << c.w << "x" << c.h;
}

TEST(ClassicTmoT, AcceptsTheSmallestPictureAndWritesLevelsInRange) {
  for (auto [w, h] : {std::pair{64, 64}, std::pair{100, 70}, std::pair{67, 131}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    tmotest::Radiance r = tmotest::makeRadiance(w, h);
    std::vector<float> levels;
    gProgress.clear();
    EXPECT_EQ(runT(r, levels, 0.58f, 0.0f, recordProgress), kClassicDone);
    // The whole vector is compared, so a step that is missing, repeated or out of order fails.
    EXPECT_EQ(gProgress, (std::vector<int>{60, 70, 90}));
    for (float v : levels) {
      ASSERT_GE(v, 0.0f);
      ASSERT_LE(v, 255.0f);
    }
  }
}

TEST(ClassicTmoT, BrighterPixelsOfOneBlockGetHigherLevels) {
  // Within a smooth picture the blended curves keep the order of nearby pixels' luminance.
  tmotest::Radiance r = tmotest::makeFlat(96, 96, 1.0f, 1, 1, 1);
  // A horizontal ramp: column x has luminance 1 + 10x, the same in every row. The columns compared
  // below, 2, 40 and 90, hold 21, 401 and 901.
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) r.lum[static_cast<size_t>(y) * 96 + x] = 1.0f + x * 10.0f;
  // makeFlat set max and min to the single flat value, so the range must be updated to match the
  // ramp before the run.
  r.max = 1.0f + 95 * 10.0f;
  r.min = 1.0f;
  std::vector<float> levels;
  ASSERT_EQ(runT(r, levels), kClassicDone);
  const float* row = &levels[48 * 96];
  EXPECT_LT(row[2], row[40]);
  EXPECT_LT(row[40], row[90]);
}

TEST(ClassicTmoT, FillLightZeroLeavesTheBlendedCurvesAndAPositiveFillChangesThem) {
  tmotest::Radiance r = tmotest::makeRadiance(80, 72, 9);
  std::vector<float> plain, plainAgain, filled;
  ASSERT_EQ(runT(r, plain, 0.58f, 0.0f), kClassicDone);
  ASSERT_EQ(runT(r, plainAgain, 0.58f, 0.0f), kClassicDone);
  ASSERT_EQ(runT(r, filled, 0.58f, 0.6f), kClassicDone);
  // Two equal runs must agree exactly. Without this, the difference checked next could come from
  // state left by an earlier run instead of from the fill light.
  EXPECT_EQ(plain, plainAgain);
  EXPECT_NE(plain, filled);
}

// Fault: a flat picture made the block operator's log scale 0 * inf = NaN before its bins.
TEST(ClassicTmoT, FlatPictureHasNoNaNIndex) {
  tmotest::Radiance r = tmotest::makeFlat(64, 64, 2.0f, 1, 1, 1);
  std::vector<float> levels;
  ASSERT_EQ(runT(r, levels), kClassicDone);
  for (float v : levels) {
    // A NaN fails these comparisons too, including when levels[0] itself is NaN, because no
    // comparison with NaN is true.
    ASSERT_NEAR(v, levels[0], 1e-3);
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 255.0f);
  }
}

// Fault: ClassicTmo converted whatever the level buffer held after its curve step failed.
TEST(ClassicTmo, DoesNotConvertGarbageAfterTheCurveStepFailed) {
  // A width of 63 is one below the smallest accepted side, so the curve step refuses the picture
  // before there are levels to convert.
  tmotest::Radiance r = tmotest::makeRadiance(63, 64);
  std::vector<unsigned char> out(r.n() * 3, 0xAB);
  EXPECT_EQ(ClassicTmo(r.lum.data(), r.lumOut.data(), r.w, r.h, r.max, r.min, 0.0f, 0.58f, 0.0f, 0.5f, out.data(), 0,
                       r.planes.data(), nullptr),
            kClassicInvalidArguments);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char v) { return v == 0xAB; }));
}

TEST(ClassicTmo, ConvertsTheLevelsWithTheColourRatios) {
  tmotest::Radiance r = tmotest::makeRadiance(64, 64);
  std::vector<unsigned char> out(r.n() * 3);
  ASSERT_EQ(ClassicTmo(r.lum.data(), r.lumOut.data(), r.w, r.h, r.max, r.min, 0.0f, 0.58f, 0.0f, 1.0f, out.data(), 0,
                       r.planes.data(), nullptr),
            kClassicDone);
  // Exponent 1: channel 1 has ratio 1, so it is the level itself, truncated.
  for (size_t i = 0; i < r.n(); ++i) ASSERT_EQ(out[3 * i + 1], static_cast<int>(r.lumOut[i]));
}

}  // namespace
