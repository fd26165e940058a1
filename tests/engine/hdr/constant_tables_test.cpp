// Shared lookup tables and the HDR data holders.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/hdr/Constant.h"
#include "engine/hdr/XBitmapData.h"

namespace {

// Checks the shared lookup tables against values computed by hand, then the buffers and default
// state of the HDR data holders. The tables are static and exist only between Constant::doInit and
// Constant::free, so this fixture brackets each table test with that pair. A failed doInit is
// fatal in SetUp, which skips the test body before it can index a null table. The later tests
// build their own objects and need no tables.
class ConstantTables : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Constant::doInit()); }
  void TearDown() override { Constant::free(); }
};

TEST_F(ConstantTables, EndEntriesHoldTheirClosedForms) {
  EXPECT_EQ(Constant::sRGB[0], 0.0f);
  EXPECT_FLOAT_EQ(Constant::sRGB[100000], 1.0f);
  // The logarithm of zero is replaced by a finite floor: -18.420681 is ln(1e-8).
  EXPECT_FLOAT_EQ(Constant::sRGBLOG[0], -18.420681f);
  EXPECT_EQ(Constant::sRGBinv[0], 0);
  EXPECT_EQ(Constant::EXP_LUT[0], 1.0f);
  // The index counts steps of 1/10000, so entry 200000 stands for 20, and 20^8 = 2.56e10.
  EXPECT_FLOAT_EQ(Constant::POW8_LUT[200000], 2.56e10f);
  EXPECT_EQ(Constant::POW8_LUT[0], 0.0f);
  EXPECT_EQ(Constant::MAX_SIZE_IN_MEM, 22000000);
}

TEST_F(ConstantTables, MidEntriesMatchTheirFormulas) {
  // Both branches of the sRGB curve and the log taken from the stored float.
  EXPECT_FLOAT_EQ(Constant::sRGB[2000], static_cast<float>(0.02 / 12.92));
  // Index 50000 is 0.5, above the 0.04045 switch to the power branch: ((0.5 + 0.055) / 1.055)^2.4
  // = 0.21404.
  EXPECT_NEAR(Constant::sRGB[50000], 0.21404114, 1e-7);
  EXPECT_FLOAT_EQ(Constant::sRGBLOG[50000], std::log(Constant::sRGB[50000]));
  EXPECT_EQ(Constant::sRGBinv[100], static_cast<int>(0.001 * 12.92 * 255.0));  // linear branch: 3
  EXPECT_EQ(Constant::sRGBinv[21404], 127);  // linear 0.214 encodes to just below mid-grey
  // The exponent is negated: index 10000 means 1.0 and holds exp(-1), so entries fall from 1 as
  // the index grows.
  EXPECT_FLOAT_EQ(Constant::EXP_LUT[10000], std::exp(-1.0f));
  EXPECT_FLOAT_EQ(Constant::POW8_LUT[20000], 256.0f);
}

TEST_F(ConstantTables, SRGBinvTruncatesAndNeverReaches255) {
  EXPECT_EQ(Constant::sRGBinv[100000], 254);
  const unsigned char* inv = Constant::sRGBinv;
  EXPECT_EQ(*std::max_element(inv, inv + Constant::kSRGBEntries), 254);
  // Equal neighbours are allowed, as 100001 inputs share at most 255 codes.
  EXPECT_TRUE(std::is_sorted(inv, inv + Constant::kSRGBEntries));
}

// Runs without the fixture because it has to look at the pointers after its own free call.
TEST(ConstantLifecycle, FreeClearsEveryTable) {
  ASSERT_TRUE(Constant::doInit());
  Constant::free();
  EXPECT_EQ(Constant::sRGB, nullptr);
  EXPECT_EQ(Constant::sRGBLOG, nullptr);
  EXPECT_EQ(Constant::sRGBinv, nullptr);
  EXPECT_EQ(Constant::EXP_LUT, nullptr);
  EXPECT_EQ(Constant::POW8_LUT, nullptr);
  // A second cycle works (every merge builds and releases the tables).
  ASSERT_TRUE(Constant::doInit());
  EXPECT_EQ(Constant::sRGBinv[100000], 254);
  Constant::free();
}

TEST(XBitmapDataInit, ImageAndLuminanceBuffersFollowTypeAndFlag) {
  struct Case {
    int type;
    bool allocLum;
    int depth;  // 0: no image
  } cases[] = {{8, false, IPL_DEPTH_8U}, {16, true, IPL_DEPTH_16U}, {32, true, IPL_DEPTH_32F}, {12, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    XBitmapData bd;
    bd.initWithWidth(7, 5, c.type, c.allocLum);
    EXPECT_EQ(bd.w(), 7);
    EXPECT_EQ(bd.h(), 5);
    EXPECT_EQ(bd.type(), c.type);
    EXPECT_TRUE(bd.isVirtualAlloc());
    EXPECT_FALSE(bd.IsDiskCache());
    EXPECT_FALSE(bd.isBatchMode());
    EXPECT_EQ(bd.exposureParam(), 0.0);
    EXPECT_EQ(bd.byteLen(), 0u);
    ASSERT_TRUE(bd.param());
    ASSERT_TRUE(bd.aParam());
    if (c.depth == 0) {
      EXPECT_EQ(bd.iplImage(), nullptr);
    } else {
      ASSERT_NE(bd.iplImage(), nullptr);
      EXPECT_EQ(bd.iplImage()->depth, c.depth);
      EXPECT_EQ(bd.iplImage()->nChannels, 3);
      EXPECT_EQ(bd.iplImage()->width, 7);
      // 32-bit images keep no data pointer.
      EXPECT_EQ(bd.data() != nullptr, c.type != 32);
    }
    if (c.allocLum) {
      EXPECT_NE(bd.lum(), nullptr);
      EXPECT_NE(bd.lumOut(), nullptr);
      // One 4-byte value per pixel: 7 * 5 * 4 = 140, so the length is in bytes, not pixels.
      EXPECT_EQ(bd.lunlength(), 7u * 5u * 4u);
    } else {
      EXPECT_EQ(bd.lum(), nullptr);
      EXPECT_EQ(bd.lumOut(), nullptr);
      EXPECT_EQ(bd.lunlength(), 0u);
    }
  }
}

TEST(TonemapParamDefaults, HoldTheirInitialValues) {
  TonemapParam p;
  EXPECT_EQ(p.dynRange(), 14.0f);
  EXPECT_EQ(p.gumma(), 0.5f);
  EXPECT_EQ(p.intensity(), 0.58f);
  EXPECT_EQ(p.method(), 0);
  AdditionalParam a;
  EXPECT_EQ(a.whitePoint(), 255);
  EXPECT_EQ(a.blackPoint(), 0);
  EXPECT_EQ(a.r[255], 0);
  EXPECT_FALSE(a.modified());
}

TEST(TonemapParamFlags, SettersResetWhatChangedFlags) {
  TonemapParam p;
  p.setGumma(0.7f);  // no method change pending: only the gamma changed
  EXPECT_TRUE(p.onlyGumma());
  p.setMethodChanged(true);
  p.setGumma(0.6f);  // a method change pending: both cleared
  EXPECT_FALSE(p.onlyGumma());
  EXPECT_FALSE(p.methodChanged());
  // The method flag is now clear, so this raises onlyGumma again and gives setMethod something to
  // reset.
  p.setGumma(0.4f);
  p.setMethod(2);
  EXPECT_FALSE(p.onlyGumma());
  p.setMethodChanged(true);
  p.setLight(0.3f);
  EXPECT_FALSE(p.methodChanged());
}

TEST(TonemapParamFlags, CloneCopiesValuesAndEndsWithBothFlagsCleared) {
  TonemapParam p;
  p.setMethod(3);
  p.setLumMax(9.5f);
  p.setGumma(0.8f);
  p.setIntensity(0.2f);
  // Raised last because setters such as setGumma clear it; the false flag on the copy therefore
  // comes from Clone, not from the source.
  p.setMethodChanged(true);
  auto c = p.Clone();
  EXPECT_EQ(c->method(), 3);
  EXPECT_EQ(c->lumMax(), 9.5f);
  EXPECT_EQ(c->gumma(), 0.8f);
  EXPECT_EQ(c->intensity(), 0.2f);
  EXPECT_FALSE(c->onlyGumma());
  EXPECT_FALSE(c->methodChanged());
}

}  // namespace
