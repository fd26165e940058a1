// Classic byte filters: emboss, halftone screens, colour gradients, the two sepia routines.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/effects/zqeffect2.h"
#include "support/test_images.h"

namespace {

using vtest::IplPtr;
using vtest::px;

// A destination that has never been written: every byte a recognisable junk value.
void expectAlphaOf(const IplImage* src, const IplImage* dst) {
  for (int y = 0; y < src->height; ++y)
    for (int x = 0; x < src->width; ++x)
      ASSERT_EQ(px(dst, x, y)[0], px(src, x, y)[0]) << "alpha at " << x << "," << y;
}

TEST(Emboss, FlatGreyGivesLightLevelInGreyModeAndScaledColourInColourMode) {
  IplPtr src = vtest::makeFlat(9, 7, 255, 100, 100, 100);
  IplPtr grey = vtest::makeImage(9, 7);
  emboss(src.get(), grey.get(), 8.0f, 0);
  IplPtr colour = vtest::makeImage(9, 7);
  emboss(src.get(), colour.get(), 8.0f, 1);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      for (int c = 1; c < 4; ++c) {
        EXPECT_EQ(px(grey.get(), x, y)[c], 147) << x << "," << y;
        EXPECT_EQ(px(colour.get(), x, y)[c], (2355 * 100) >> 12) << x << "," << y;
      }
    }
}

TEST(Emboss, SixteenBitFlatGreyGivesLightLevel) {
  IplImage* src = cvCreateImage(cvSize(6, 5), IPL_DEPTH_16U, 4);
  IplImage* dst = cvCreateImage(cvSize(6, 5), IPL_DEPTH_16U, 4);
  for (int y = 0; y < 5; ++y) {
    auto* r = reinterpret_cast<unsigned short*>(src->imageData + y * src->widthStep);
    for (int i = 0; i < 6 * 4; ++i) r[i] = (i % 4) ? 30000 : 65535;
  }
  emboss(src, dst, 8.0f, 0);
  for (int y = 0; y < 5; ++y) {
    auto* r = reinterpret_cast<unsigned short*>(dst->imageData + y * dst->widthStep);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(r[4 * x + 1], 37832) << x << "," << y;
  }
  cvReleaseImage(&src);
  cvReleaseImage(&dst);
}

// The in-place sweep used to shift every output one pixel up and left (colour and alpha).
TEST(Emboss, EmbossInPlaceEqualsSeparateDestination) {
  for (int mode : {0, 1}) {
    IplPtr src = vtest::makeNoise(13, 11, 7, true);
    IplPtr separate = vtest::makeImage(13, 11);
    emboss(src.get(), separate.get(), 8.0f, mode);
    IplPtr inPlace = vtest::clone(src.get());
    emboss(inPlace.get(), inPlace.get(), 8.0f, mode);
    EXPECT_TRUE(vtest::sameBytes(separate.get(), inPlace.get())) << "mode " << mode;
  }
}

// Colour mode used to multiply whatever a fresh destination held, and left its alpha unset.
TEST(Emboss, EmbossOnFreshDestinationShadesSourceColoursAndKeepsSourceAlpha) {
  IplPtr src = vtest::makeNoise(10, 8, 3, true);
  IplPtr fresh = vtest::makeFilled(10, 8, 0x5A);
  emboss(src.get(), fresh.get(), 8.0f, 1);
  IplPtr fromCopy = vtest::clone(src.get());
  emboss(src.get(), fromCopy.get(), 8.0f, 1);
  EXPECT_TRUE(vtest::sameBytes(fresh.get(), fromCopy.get()));
  // Inner rows keep their own alpha; the first and last rows are copies of their neighbours.
  for (int y = 1; y < 7; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(px(fresh.get(), x, y)[0], px(src.get(), x, y)[0]);
}

TEST(Emboss, EmbossOnPicturesUnder3RowsOrColumnsKeepsThePicture) {
  const int sizes[][2] = {{5, 1}, {5, 2}, {1, 5}, {2, 2}, {1, 1}};
  for (auto& s : sizes) {
    IplPtr src = vtest::makeNoise(s[0], s[1], 11);
    IplPtr dst = vtest::makeFilled(s[0], s[1], 0x5A);
    emboss(src.get(), dst.get(), 8.0f, 0);
    EXPECT_TRUE(vtest::sameBytes(src.get(), dst.get())) << s[0] << "x" << s[1];
    IplPtr inPlace = vtest::clone(src.get());
    emboss(inPlace.get(), inPlace.get(), 8.0f, 1);
    EXPECT_TRUE(vtest::sameBytes(src.get(), inPlace.get())) << s[0] << "x" << s[1];
  }
}

TEST(Sepia, WhiteBecomesWarmWhiteInBothRoutines) {
  IplPtr img = vtest::makeFlat(3, 2, 77, 255, 255, 255);
  iphone_sepia_engine(reinterpret_cast<unsigned char*>(img->imageData), 0, 3, 2, 4, 1, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const uint8_t* p = px(img.get(), x, y);
      EXPECT_EQ(p[0], 77);
      EXPECT_EQ(p[1], 255);
      EXPECT_EQ(p[2], 255);
      EXPECT_EQ(p[3], 238);
    }
  IplPtr bgr = vtest::makeImage(2, 2, 3);
  std::memset(bgr->imageData, 255, size_t(bgr->imageSize));
  classic(nullptr, bgr.get());
  EXPECT_EQ(px(bgr.get(), 1, 1)[0], 238);  // blue
  EXPECT_EQ(px(bgr.get(), 1, 1)[1], 255);
  EXPECT_EQ(px(bgr.get(), 1, 1)[2], 255);
}

TEST(Sepia, PackedRoutineHonoursRowPaddingAndPixelStride) {
  // Two rows of two 3-byte pixels followed by two padding bytes.
  unsigned char data[2 * (6 + 2)];
  std::memset(data, 255, sizeof data);
  data[6] = data[7] = data[14] = data[15] = 9;  // padding
  iphone_sepia_engine(data, 2, 2, 2, 3, 0, 0);
  EXPECT_EQ(data[2], 238);
  EXPECT_EQ(data[5], 238);
  EXPECT_EQ(data[6], 9);
  EXPECT_EQ(data[7], 9);
  EXPECT_EQ(data[10], 238);
  EXPECT_EQ(data[15], 9);
}

// classic used to walk 4-byte pixels 3 bytes apart: it mixed alpha into colour and stopped
// three quarters of the way along each row.
TEST(Sepia, ClassicReads4BytePixelsAsEnginePixels) {
  IplPtr img = vtest::makeNoise(8, 5, 21, true);
  IplPtr expected = vtest::clone(img.get());
  for (int y = 0; y < 5; ++y)
    iphone_sepia_engine(reinterpret_cast<unsigned char*>(px(expected.get(), 0, y)), 0, 8, 1, 4, 1, 0);
  IplPtr original = vtest::clone(img.get());
  classic(nullptr, img.get());
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(px(img.get(), x, y)[0], px(original.get(), x, y)[0]);
      for (int c = 1; c < 4; ++c)  // single and double precision may truncate differently
        EXPECT_NEAR(px(img.get(), x, y)[c], px(expected.get(), x, y)[c], 1) << x << "," << y;
    }
}

TEST(Halftone, HalftoneOnFlatPictureHasNoDivisionByZero) {
  // One row of one grey under a line screen: every screened value is the same level, so the
  // stretch has no span (the low and high levels meet).
  IplPtr grey = vtest::makeImage(40, 1, 1);
  std::memset(grey->imageData, 128, size_t(grey->imageSize));
  int low = -1, scale = -1;
  halftone(grey.get(), 80, low, scale, false, false);
  EXPECT_EQ(scale, 0);
  EXPECT_GT(low, 0);
  for (int w : {1, 40}) {
    IplPtr src = vtest::makeFlat(w, 1, 255, 128, 128, 128);
    IplPtr dst = vtest::makeImage(w, 1);
    halftone_color(src.get(), dst.get(), 255, 255, 0, 80, 40, 160);  // must not trap
    EXPECT_EQ(px(dst.get(), 0, 0)[1], 80);  // no stretch: the dark colour
    _scanline(src.get(), dst.get(), true, false);
    _scanline(src.get(), dst.get(), false, true);
  }
}

TEST(Halftone, EqualLightAndDarkColourGivesThatColour) {
  IplPtr src = vtest::makeRamp(48, 32);
  IplPtr dst = vtest::makeImage(48, 32);
  halftone_color(src.get(), dst.get(), 10, 200, 30, 10, 200, 30);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      const uint8_t* p = px(dst.get(), x, y);
      ASSERT_EQ(p[1], 10);
      ASSERT_EQ(p[2], 200);
      ASSERT_EQ(p[3], 30);
    }
}

TEST(Halftone, TwoColourResultUsesOnlyTheSpanBetweenTheColours) {
  IplPtr src = vtest::makeRamp(64, 48);
  IplPtr dst = vtest::makeImage(64, 48);
  halftone_color(src.get(), dst.get(), 255, 255, 255, 0, 0, 0);
  int darkest = 255, lightest = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t* p = px(dst.get(), x, y);
      EXPECT_TRUE(p[1] == p[2] && p[2] == p[3]);
      darkest = std::min<int>(darkest, p[1]);
      lightest = std::max<int>(lightest, p[1]);
    }
  EXPECT_EQ(darkest, 0);
  EXPECT_EQ(lightest, 255);
}

TEST(ColorGradient, GreenRedGradientRunsFromBlueGreenTopLeftToRedBottomRight) {
  IplPtr src = vtest::makeFlat(32, 24, 255, 128, 128, 128);
  IplPtr dst = vtest::makeImage(32, 24);
  colorGradient_gr(src.get(), dst.get());
  const uint8_t* tl = px(dst.get(), 0, 0);
  const uint8_t* br = px(dst.get(), 31, 23);
  EXPECT_GT(tl[3], tl[1]);  // blue over red
  EXPECT_GT(tl[2], tl[1]);  // green over red
  EXPECT_GT(br[1], br[3]);  // red over blue
  EXPECT_GT(br[1], br[2]);  // red over green
}

// The byte filters used to leave a fresh destination's alpha as it found it.
TEST(ClassicFilters, FreshDestinationAlphaIsTheSourceAlpha) {
  IplPtr src = vtest::makeNoise(24, 16, 5, true);
  struct Case {
    const char* name;
    void (*run)(IplImage*, IplImage*);
  } cases[] = {
      {"gradient_gr", [](IplImage* s, IplImage* d) { colorGradient_gr(s, d); }},
      {"gradient_by", [](IplImage* s, IplImage* d) { colorGradient_by(s, d); }},
      {"halftone", [](IplImage* s, IplImage* d) { halftone_color(s, d, 255, 255, 0, 80, 40, 160); }},
      {"scanlines", [](IplImage* s, IplImage* d) { _scanline(s, d, false, true); }},
      {"scandots", [](IplImage* s, IplImage* d) { _scanline(s, d, true, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IplPtr dst = vtest::makeFilled(24, 16, 0x5A);
    c.run(src.get(), dst.get());
    expectAlphaOf(src.get(), dst.get());
    IplPtr inPlace = vtest::clone(src.get());
    c.run(inPlace.get(), inPlace.get());
    EXPECT_TRUE(vtest::sameBytes(dst.get(), inPlace.get()));
  }
}

}  // namespace
