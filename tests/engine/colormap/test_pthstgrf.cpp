// ptCreateHistography: level counts, the clipping rules of the estimate, 16-bit levels, other
// depths, the record's layout and the mended NaN estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "colormap_test_util.h"
#include "engine/colormap/PColorMapEx.h"

namespace {

using cmtest::HistPtr;
using vtest::IplPtr;

// Hands the raw record to an owning pointer at once, so an ASSERT that leaves a test early does
// not leak it.
HistPtr histogram(const IplImage* img) { return HistPtr(ptCreateHistography(img)); }

// The neutral expectation comes from the engine's own conversion of equal multipliers, not from
// stored numbers, so the tests below follow that conversion if it is retuned.
void greyEstimate(double& t, double& tint) { mul2temp(1.0, 1.0, 1.0, t, tint); }

TEST(Histography, RecordLayoutIsCountThenBlueGreenRedThenEstimate) {
  EXPECT_EQ(offsetof(Histography, pixelCount), 0u);
  // The offsets follow from a 4-byte count and three tables of 256 four-byte entries, 1024 bytes
  // each: blue at 4, green at 1028, red at 2052, end at 3076.
  EXPECT_EQ(offsetof(Histography, blue), 4u);
  EXPECT_EQ(offsetof(Histography, green), 4u + 1024u);
  EXPECT_EQ(offsetof(Histography, red), 4u + 2048u);
  // Only a lower bound, because 3076 is not a multiple of 8: a compiler that aligns doubles to 8
  // bytes pads the estimate out to 3080.
  EXPECT_GE(offsetof(Histography, temperature), 4u + 3072u);
  EXPECT_EQ(offsetof(Histography, tint), offsetof(Histography, temperature) + 8u);
}

TEST(Histography, UniformGreyCountsOneBinAndEstimatesNeutral) {
  IplPtr img = vtest::makeFlat(7, 5, 255, 128, 128, 128);
  HistPtr h = histogram(img.get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->pixelCount, 35);
  // All 256 bins are checked, so a pixel counted in a wrong bin fails as surely as a missing one.
  for (int i = 0; i < 256; ++i) {
    const int expect = i == 128 ? 35 : 0;
    ASSERT_EQ(h->red[i], expect);
    ASSERT_EQ(h->green[i], expect);
    ASSERT_EQ(h->blue[i], expect);
  }
  double t, tint;
  greyEstimate(t, tint);
  EXPECT_DOUBLE_EQ(h->temperature, t);
  EXPECT_DOUBLE_EQ(h->tint, tint);
  // That temperature's daylight has equal red and blue.
  double r, g, b;
  temp2mul(h->temperature, 1.0, r, g, b);
  EXPECT_NEAR(r, b, 0.001);
  EXPECT_GT(h->temperature, 6000.0);
  EXPECT_LT(h->temperature, 7000.0);
}

TEST(Histography, ChannelsAreCountedByTheirOwnTables) {
  // Alpha 0 on the flat pixels shows that transparent pixels are counted too. One of the four
  // pixels is then recoloured, which leaves counts of 3 and 1.
  IplPtr img = vtest::makeFlat(4, 1, 0, 10, 20, 30);
  cmtest::setRGB(img.get(), 3, 0, 200, 100, 50);
  HistPtr h = histogram(img.get());
  EXPECT_EQ(h->red[10], 3);
  EXPECT_EQ(h->green[20], 3);
  EXPECT_EQ(h->blue[30], 3);
  EXPECT_EQ(h->red[200], 1);
  EXPECT_EQ(h->green[100], 1);
  EXPECT_EQ(h->blue[50], 1);
  // A reddish picture is lit by a warm light.
  IplPtr warm = vtest::makeFlat(6, 6, 255, 200, 150, 100);
  EXPECT_LT(histogram(warm.get())->temperature, 5000.0);
}

TEST(Histography, ClippedPixelsCountInTheTablesButNotInTheEstimate) {
  // Reference: three rows; each case adds a fourth row of its pixels.
  IplPtr base = vtest::makeFlat(8, 3, 255, 180, 120, 90);
  // Four of the 24 reference pixels turn bluish, so the estimate rests on a mixture and not on a
  // single colour.
  for (int x = 0; x < 8; x += 2) cmtest::setRGB(base.get(), x, 1, 60, 140, 200);
  HistPtr ref = histogram(base.get());

  // The values straddle the clipping limit: one channel at 251 is enough to keep a pixel out of
  // the estimate, while 249 still moves it.
  struct Case { const char* name; uint8_t r, g, b; bool sameEstimate; } cases[] = {
      {"one channel at 251", 251, 10, 10, true},
      {"one channel at 255", 10, 255, 10, true},
      {"all at 250 (counted, adds nothing)", 250, 250, 250, true},
      {"all at 249", 249, 249, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IplPtr img = vtest::makeImage(8, 4);
    for (int y = 0; y < 3; ++y) std::memcpy(vtest::px(img.get(), 0, y), vtest::px(base.get(), 0, y), 32);
    for (int x = 0; x < 8; ++x) cmtest::setRGB(img.get(), x, 3, c.r, c.g, c.b);
    HistPtr h = histogram(img.get());
    // The reference rows hold only red 180 and 60, which no case uses, so this bin holds exactly
    // the eight added pixels.
    EXPECT_EQ(h->red[c.r], 8);
    EXPECT_EQ(h->pixelCount, 32);
    if (c.sameEstimate) {
      EXPECT_NEAR(h->temperature, ref->temperature, 1e-6);
      EXPECT_NEAR(h->tint, ref->tint, 1e-9);
    } else {
      EXPECT_GT(std::abs(h->temperature - ref->temperature), 1.0);
    }
  }
}

TEST(Histography, SixteenBitSamplesCountByTheirHighByte) {
  // Green 0x00ff must land in bin 0: the low byte is dropped, not rounded up to 1.
  IplPtr img = cmtest::makeImage16(3, 2, 0xffff, 0x1234, 0x00ff, 0xff00);
  HistPtr h = histogram(img.get());
  EXPECT_EQ(h->pixelCount, 6);
  EXPECT_EQ(h->red[0x12], 6);
  EXPECT_EQ(h->green[0x00], 6);
  EXPECT_EQ(h->blue[0xff], 6);
  // The same picture in 8 bits gives the same record.
  IplPtr img8 = vtest::makeFlat(3, 2, 255, 0x12, 0x00, 0xff);
  HistPtr h8 = histogram(img8.get());
  EXPECT_EQ(std::memcmp(h->red, h8->red, sizeof h->red), 0);
  EXPECT_EQ(h->temperature, h8->temperature);
  EXPECT_EQ(h->tint, h8->tint);
}

TEST(Histography, OtherPicturesGiveAZeroRecord) {
  IplPtr floats(cvCreateImage(cvSize(5, 5), IPL_DEPTH_32F, 4));
  cvSet(floats.get(), cvScalarAll(0.5));
  IplPtr signed16(cvCreateImage(cvSize(5, 5), IPL_DEPTH_16S, 4));
  cvSet(signed16.get(), cvScalarAll(100));
  IplPtr three = vtest::makeImage(5, 5, 3);
  // Cleared with memset so that padding bytes are zero as well, since the memcmp below covers the
  // whole record.
  Histography zero;
  std::memset(&zero, 0, sizeof zero);
  // Two pictures fail by depth and one by channel count; the null picture must also yield a
  // record, not a null pointer.
  for (const IplImage* img : {floats.get(), signed16.get(), three.get(), static_cast<IplImage*>(nullptr)}) {
    HistPtr h = histogram(img);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::memcmp(h.get(), &zero, sizeof zero), 0);
  }
}

// ---- mended fault --------------------------------------------------------------------------

TEST(HistographyFaults, NaNTemperatureAndTintFromAllWhiteOrAllBlackPicture) {
  // No pixel qualifies (all clipped) or every mean is 0 (all black), and pure primaries leave
  // 0/0 ratios: the estimate is the neutral one of a grey picture instead of NaN.
  double t, tint;
  greyEstimate(t, tint);
  struct Case { const char* name; uint8_t r, g, b; } cases[] = {
      {"all white", 255, 255, 255}, {"all black", 0, 0, 0}, {"pure blue", 0, 0, 200},
      {"pure green", 0, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IplPtr img = vtest::makeFlat(6, 4, 255, c.r, c.g, c.b);
    HistPtr h = histogram(img.get());
    EXPECT_FALSE(std::isnan(h->temperature));
    EXPECT_FALSE(std::isnan(h->tint));
    // Pure primaries are only held to this range; the exact neutral values are required just where
    // red, green and blue are equal.
    EXPECT_GE(h->temperature, 1200.0);
    EXPECT_LE(h->temperature, 12000.0);
    EXPECT_GE(h->tint, 0.02);
    EXPECT_LE(h->tint, 5.0);
    if (c.r == c.g && c.g == c.b) {
      EXPECT_EQ(h->temperature, t);
      EXPECT_EQ(h->tint, tint);
    }
    // The estimate can be handed to the white balance without poisoning the map.
    cmtest::MapPtr m = cmtest::newMap();
    ptWhiteBalanceSP(m.get(), h->temperature, h->tint);
    EXPECT_GT(m->mulG, 0);
  }
}

}  // namespace
