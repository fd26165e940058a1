// Lomo, colour adjustment, texture2, vignetting and the frames.
#include "engine/effects/frame.h"
#include "engine/effects/zqeffect.h"
#include "engine/pixel/prcolor.h"
#include "engine/pixel/texture_blend.h"
#include "engine/pixel/zqbase.h"
#include "fx_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

using vtest::IplPtr;
using vtest::px;

// A render of the area (x, y, w, h) through a _Position equals the same area of the whole render.
void expectRegionMatchesWhole(const std::function<void(const IplImage*, IplImage*, _Position*)>& look,
                              const IplImage* whole, int x, int y, int w, int h, const char* label) {
  IplPtr full = vtest::makeImage(whole->width, whole->height);
  look(whole, full.get(), nullptr);
  // The part starts as a copy of the source area because the look below runs in place, with this
  // image as both source and destination.
  IplPtr part = vtest::makeImage(w, h);
  for (int r = 0; r < h; ++r) std::memcpy(px(part.get(), 0, r), px(whole, x, y + r), static_cast<size_t>(4 * w));
  // Carries the whole source, the offset of the part in it and the whole size, so that anything
  // depending on place, such as the distance from the centre, is worked out for the full picture
  // and not for the part. The const_cast is needed because the struct takes a non-const image
  // pointer.
  _Position pos{const_cast<IplImage*>(whole), x, y, whole->width, whole->height};
  look(part.get(), part.get(), &pos);
  // Comparing row by row keeps padding at the row ends out of the result. A failed ASSERT_EQ
  // leaves this helper but not the calling test, so a loop over variants goes on to its next
  // number.
  for (int r = 0; r < h; ++r)
    ASSERT_EQ(std::memcmp(px(part.get(), 0, r), px(full.get(), x, y + r), static_cast<size_t>(4 * w)), 0)
        << label << " row " << r;
}

TEST(Lomo, RegionRenderMatchesTheWholeRender) {
  IplPtr photo = vtest::makeNoise(90, 70, 21);
  // The 0 puts the fallback for numbers outside 1 to 5 through the region check too. The area
  // covers columns 13 to 52 and rows 9 to 38, so it holds the centre of the picture but none of
  // its corners.
  for (int n : {1, 2, 3, 4, 5, 0}) {
    expectRegionMatchesWhole([n](const IplImage* s, IplImage* d, _Position* p) { lomo(s, d, n, p); }, photo.get(), 13,
                             9, 40, 30, "lomo");
  }
}

TEST(Lomo, VariantsOutsideTheRangeUseTheFifthCurvesWithFullSaturation) {
  IplPtr photo = vtest::makeNoise(64, 48, 3);
  IplPtr a = vtest::makeImage(64, 48), b = vtest::makeImage(64, 48), c = vtest::makeImage(64, 48);
  lomo(photo.get(), a.get(), 0, nullptr);
  lomo(photo.get(), b.get(), 6, nullptr);
  lomo(photo.get(), c.get(), 5, nullptr);
  // 0 lies below the range and 6 above it, so both ends must reach the same fallback.
  EXPECT_TRUE(vtest::sameBytes(a.get(), b.get()));
  EXPECT_FALSE(vtest::sameBytes(a.get(), c.get()));  // only 5 lowers the saturation further
}

TEST(Lomo, FlatGreyCentreShowsOnlyTheCurves) {
  // Odd sides give the picture a true centre pixel, (50, 50), where the darkening towards the
  // corners has not begun.
  IplPtr photo = vtest::makeFlat(101, 101, 255, 128, 128, 128);
  IplPtr out = vtest::makeImage(101, 101);
  lomo(photo.get(), out.get(), 1, nullptr);
  // Identity stretch and saturation, weight 1 at the centre: the tables applied to 128 << 7.
  using F1 = pr::PRCLTCurve<pr::PRCFCurve<pr::PRCFPoint<0, 0>, pr::PRCFPoint<3500, 1700>, pr::PRCFPoint<7000, 7400>,
                                          pr::PRCFPoint<8700, 10000>>,
                            pr::PRCFCurve<pr::PRCFPoint<0, 0>, pr::PRCFPoint<2500, 2500>, pr::PRCFPoint<7250, 8300>,
                                          pr::PRCFPoint<10000, 10000>>,
                            pr::PRCFCurve<pr::PRCFPoint<0, 900>, pr::PRCFPoint<10000, 8500>>>;
  const pr::PRLookupTable t = pr::make_table(F1::get());
  const uint8_t* c = px(out.get(), 50, 50);
  // 128 << 7 is 16384 and 16384 / 32 is 512, so the tables hold one entry for every 32 input
  // steps. Shifting an entry right by 7 brings it back to 8 bits, and the tolerance of 1 allows
  // for rounding on the way. Byte 0 of a pixel is alpha, bytes 1 to 3 are red, green and blue.
  EXPECT_NEAR(c[1], t.r[512] >> 7, 1);
  EXPECT_NEAR(c[2], t.g[512] >> 7, 1);
  EXPECT_NEAR(c[3], t.b[512] >> 7, 1);
  EXPECT_EQ(c[0], 255);
  // The corners are darker than the centre.
  EXPECT_LT(px(out.get(), 0, 0)[2], c[2]);
}

TEST(Color, GreyStaysGreyAndDefaultsAreVariantFive) {
  IplPtr grey = vtest::makeFlat(40, 30, 255, 100, 100, 100);
  IplPtr out = vtest::makeImage(40, 30);
  color(grey.get(), out.get(), 1, nullptr);
  const uint8_t* p = px(out.get(), 20, 15);
  // Equal channels are all that is asked here: the grey level itself may move away from 100.
  EXPECT_EQ(p[1], p[2]);
  EXPECT_EQ(p[2], p[3]);
  // Noise rather than a flat grey, because grey pixels could hide a difference between variants
  // that shift colours.
  IplPtr photo = vtest::makeNoise(48, 36, 11);
  IplPtr five = vtest::makeImage(48, 36), zero = vtest::makeImage(48, 36), six = vtest::makeImage(48, 36);
  color(photo.get(), five.get(), 5, nullptr);
  color(photo.get(), zero.get(), 0, nullptr);
  color(photo.get(), six.get(), 6, nullptr);
  EXPECT_TRUE(vtest::sameBytes(five.get(), zero.get()));
  EXPECT_TRUE(vtest::sameBytes(five.get(), six.get()));
}

TEST(Color, RegionRenderMatchesTheWholeRender) {
  IplPtr photo = vtest::makeNoise(80, 60, 5);
  for (int n = 1; n <= 5; ++n)
    expectRegionMatchesWhole([n](const IplImage* s, IplImage* d, _Position* p) { color(s, d, n, p); }, photo.get(), 10,
                             20, 33, 25, "color");
}

TEST(Texture2, NamesOutsideTheTableLeaveDstAlone) {
  IplPtr photo = vtest::makeNoise(30, 20, 2);
  IplPtr tex = vtest::makeNoise(17, 11, 3);
  // The capitals show that names are case-sensitive, and the doubled last letter shows that a
  // matching beginning is not enough.
  for (const char* mode : {"OVERLAY", "", "overlayy", "sepia"}) {
    // dst gets a fill that differs from the photo, so a blend and a plain copy of the photo would
    // both be noticed.
    IplPtr dst = vtest::makeFlat(30, 20, 9, 8, 7, 6);
    IplPtr before = vtest::clone(dst.get());
    texture2(photo.get(), dst.get(), tex.get(), 0, 100, mode, 0, nullptr);
    EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get())) << mode;
  }
  IplPtr dst = vtest::makeFlat(30, 20, 9, 8, 7, 6);
  IplPtr before = vtest::clone(dst.get());
  // A null name is treated like an unknown one: nothing is written.
  texture2(photo.get(), dst.get(), tex.get(), 0, 100, nullptr, 0, nullptr);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get()));
}

TEST(Texture2, EveryModeNameReachesItsKernel) {
  IplPtr photo = vtest::makeNoise(30, 20, 2);
  IplPtr tex = vtest::makeNoise(17, 11, 3);
  // Walking the table itself means that a mode added to entrys is tested without a change here.
  // The direct call passes the same arguments apart from the name, so any difference comes from
  // the lookup or from how the arguments are handed on.
  for (const TextureEntry& e : entrys) {
    IplPtr a = vtest::makeImage(30, 20), b = vtest::makeImage(30, 20);
    texture2(photo.get(), a.get(), tex.get(), 0, 70, e.name, 1, nullptr);
    e.func(photo.get(), b.get(), tex.get(), 0, 70, 1, nullptr);
    EXPECT_TRUE(vtest::sameBytes(a.get(), b.get())) << e.name;
  }
}

TEST(Texture2, MissingTexturePassesThePhotoOn) {
  IplPtr photo = vtest::makeNoise(30, 20, 2);
  IplPtr dst = vtest::makeImage(30, 20);
  // Unlike an unknown mode name, which leaves dst as it was, a missing texture still fills dst,
  // with the unchanged photo.
  texture2(photo.get(), dst.get(), nullptr, 0, 100, "overlay", 0, nullptr);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), photo.get()));
}

TEST(Vignetting, AmountZeroDrawsNoVignette) {
  IplPtr flat = vtest::makeFlat(60, 60, 255, 120, 90, 60);
  IplPtr out = vtest::makeImage(60, 60);
  vignetting2(flat.get(), out.get(), 0, 0, 0.1f, 0.2f, 1.3f, nullptr);
  // On a flat picture any vignette would make the corner differ from the centre, so equal bytes at
  // both places show that none was drawn.
  EXPECT_EQ(std::memcmp(px(out.get(), 30, 30), px(out.get(), 0, 0), 4), 0);
  EXPECT_EQ(px(out.get(), 0, 0)[0], 255);
}

TEST(Vignetting, Amount100AndSize0IsTheDrawnVignette) {
  IplPtr photo = vtest::makeNoise(64, 48, 8);
  IplPtr a = vtest::makeImage(64, 48), b = vtest::makeImage(64, 48);
  // The sign gives the direction: negative amounts darken the edges, as vignetting does, and
  // positive ones brighten them.
  vignetting2(photo.get(), a.get(), -100, 0, 0.1f, 0.2f, 1.3f, nullptr);
  vignetting(photo.get(), b.get(), nullptr, 0.1f, 0.2f, 1.3f, nullptr);
  EXPECT_TRUE(vtest::sameBytes(a.get(), b.get()));
}

TEST(Vignetting, CornerOfASquareKeepsAbout44Percent) {
  IplPtr flat = vtest::makeFlat(201, 201, 255, 200, 200, 200);
  IplPtr out = vtest::makeImage(201, 201);
  vignetting(flat.get(), out.get(), nullptr, 0.1f, 0.2f, 1.3f, nullptr);
  const double centre = px(out.get(), 100, 100)[2], corner = px(out.get(), 0, 0)[2];
  EXPECT_EQ(centre, 200);
  // With a centre of 200 this accepts corner values from 84 to 92.
  EXPECT_NEAR(corner / centre, 0.44, 0.02);
  // Brightening saturates at 255.
  IplPtr bright = vtest::makeImage(201, 201);
  vignetting2(flat.get(), bright.get(), 50, 0, 0.1f, 0.2f, 1.3f, nullptr);
  // A sum that wrapped instead of saturating would fail here: 260 stored in a byte reads 4.
  EXPECT_GT(px(bright.get(), 0, 0)[2], 200);
}

TEST(Vignetting, RegionRenderMatchesTheWholeRender) {
  IplPtr photo = vtest::makeNoise(70, 50, 13);
  IplPtr mask = vtest::makeRamp(9, 7);
  expectRegionMatchesWhole([](const IplImage* s, IplImage* d, _Position* p) { vignetting2(s, d, -60, 30, 0.05f, 0.1f, 1.0f, p); },
                           photo.get(), 20, 10, 30, 30, "vignetting2");
  // The 9 x 7 mask has to be stretched over the whole 70 x 50 picture and then read at the offset
  // of the part. Stretching it over the 41 x 23 part would give other weights.
  expectRegionMatchesWhole([&](const IplImage* s, IplImage* d, _Position* p) { vignetting(s, d, mask.get(), 0.1f, 0.2f, 1.3f, p); },
                           photo.get(), 5, 7, 41, 23, "vignetting with mask");
}

TEST(Vignetting, OneTexelMaskFallsBackToTheDrawnVignette) {
  IplPtr photo = vtest::makeNoise(30, 30, 13);
  IplPtr tiny = vtest::makeFlat(1, 1, 255, 255, 255, 255);
  IplPtr a = vtest::makeImage(30, 30), b = vtest::makeImage(30, 30);
  vignetting(photo.get(), a.get(), tiny.get(), 0.1f, 0.2f, 1.3f, nullptr);
  vignetting(photo.get(), b.get(), nullptr, 0.1f, 0.2f, 1.3f, nullptr);
  EXPECT_TRUE(vtest::sameBytes(a.get(), b.get()));
}

// ---- frames -------------------------------------------------------------------------------
struct Pieces {
  // Eight frame pieces in clockwise order from the top-left corner: even numbers are corners, 1
  // and 5 the top and bottom edges, 3 and 7 the right and left ones. p owns the images and raw
  // only borrows them, so a Pieces object must outlive every use of raw.
  IplPtr p[8];
  IplImage* raw[8];
  Pieces(int corner, int length, int thick, uint8_t alpha) {
    for (int j = 0; j < 8; ++j) {
      const bool horizontal = j == 1 || j == 5;
      const bool vertical = j == 3 || j == 7;
      const int w = horizontal ? length : vertical ? thick : corner;
      const int h = horizontal ? thick : vertical ? length : corner;
      // The red byte is 20 * j, which lets a test read from one output pixel which piece was drawn
      // there.
      p[j] = vtest::makeFlat(w, h, alpha, static_cast<uint8_t>(20 * j), 200, 10);
      raw[j] = p[j].get();
    }
  }
};

TEST(Frame2, BorderThicknessAndTilingNumbers) {
  // The border is a share of the shorter side: 0.035 * 600 = 21, while 0.01 * 40 = 0.4 comes out
  // as no border.
  EXPECT_EQ(fxframe::frameBorder(0.035f, 600, 800), 21);
  EXPECT_EQ(fxframe::frameBorder(0.01f, 40, 60), 0);
  Pieces set(20, 100, 20, 255);
  fxframe::PieceList list(set.raw, set.raw + 8);
  fxframe::PlacementList tiled, stretched;
  ASSERT_TRUE(fxframe::piecePlacements(list, 21, 600, 800, true, tiled));
  ASSERT_TRUE(fxframe::piecePlacements(list, 21, 600, 800, false, stretched));
  // Steps are source pixels per output pixel in units of 1/32768: (20 - 1) * 32768 / 21 = 29647.
  EXPECT_EQ(tiled[1].dy, 29647);  // across: step(20, 21)
  // A tiled edge counts its full length, 100 * 32768 * 5 / 558 = 29362, where 558 is 600 less two
  // borders of 21.
  EXPECT_EQ(tiled[1].dx, 29362);  // five repeats along 558 pixels
  // A stretched edge runs from first to last pixel: (100 - 1) * 32768 / 558 = 5813.
  EXPECT_EQ(stretched[1].dx, 5813);
  // x0 is the source position for output column 0, so the edge, which begins at column 21 after
  // the corner, starts there at half a step: 2906 - 5813 * 21 + 5813 * 21 = 2906.
  EXPECT_EQ(stretched[1].x0, 5813 / 2 - 5813 * 21);
  EXPECT_EQ(tiled[1].y0, 29647 / 2);
  // Corners: t x t with half-step centring, the right ones moved to column W - t.
  const int dc = (20 * 32768 - 32768) / 21;
  EXPECT_EQ(tiled[0].x0, dc / 2);
  EXPECT_EQ(tiled[2].x0, dc / 2 - dc * (600 - 21));
  EXPECT_EQ(tiled[4].y0, dc / 2 - dc * (800 - 21));
}

TEST(Frame2, InsideKeepsThePhotoAndTheBorderTakesThePieces) {
  IplPtr photo = vtest::makeNoise(120, 90, 4);
  Pieces set(16, 64, 16, 255);
  IplPtr out = vtest::makeImage(120, 90);
  frame2(photo.get(), out.get(), set.raw, 0.1f, true, nullptr);  // t = 9
  // The inside is columns 9 to 110 and rows 9 to 80, hence 120 - 2 * 9 = 102 pixels in each row.
  for (int y = 9; y < 81; ++y)
    ASSERT_EQ(std::memcmp(px(out.get(), 9, y), px(photo.get(), 9, y), 4 * 102), 0) << y;
  EXPECT_EQ(px(out.get(), 50, 2)[1], 20);    // top edge: piece 1
  EXPECT_EQ(px(out.get(), 117, 45)[1], 60);  // right edge: piece 3
  EXPECT_EQ(px(out.get(), 2, 87)[1], 120);   // bottom-left corner: piece 6
  // Transparent pieces keep the photo everywhere.
  Pieces clear(16, 64, 16, 0);
  IplPtr out2 = vtest::makeImage(120, 90);
  frame2(photo.get(), out2.get(), clear.raw, 0.1f, false, nullptr);
  EXPECT_TRUE(vtest::sameBytes(out2.get(), photo.get()));
}

TEST(Frame2, ZeroThicknessCopiesAndBadPiecesAreSkipped) {
  IplPtr photo = vtest::makeNoise(60, 40, 4);
  Pieces set(16, 64, 16, 255);
  IplPtr out = vtest::makeImage(60, 40);
  frame2(photo.get(), out.get(), set.raw, 0.01f, false, nullptr);
  EXPECT_TRUE(vtest::sameBytes(out.get(), photo.get()));
  // A missing piece, a border of half the picture, a thickness that is not a number.
  IplImage* holed[8];
  std::copy(set.raw, set.raw + 8, holed);
  holed[5] = nullptr;
  // In all four cases the whole frame is dropped and the photo copied, even though the first lacks
  // just the bottom edge. For 0.5 the border would be 20 of 40 rows, leaving no inside.
  for (float w : {0.2f, 0.5f, NAN, -0.1f}) {
    IplPtr o = vtest::makeImage(60, 40);
    // Comparing floats with == is exact here, as w was set from the same literal.
    frame2(photo.get(), o.get(), w == 0.2f ? holed : set.raw, w, true, nullptr);
    EXPECT_TRUE(vtest::sameBytes(o.get(), photo.get())) << w;
  }
  // No pixels are checked after this call: a null array must simply let it return.
  frame2(photo.get(), out.get(), nullptr, 0.2f, true, nullptr);
}

TEST(Frame2, RegionRenderMatchesTheWholeRender) {
  IplPtr photo = vtest::makeNoise(100, 80, 6);
  IplPtr tex = vtest::makeNoise(33, 9, 7, true);
  IplImage* pieces[8];
  IplPtr own[8];
  for (int j = 0; j < 8; ++j) {
    own[j] = vtest::makeNoise(j % 2 ? 33 : 9, j % 2 ? 9 : 9, 40 + static_cast<uint32_t>(j), true);
    pieces[j] = own[j].get();
  }
  // The area reaches the left, bottom and right borders, so edges and corners are both drawn from
  // an offset.
  expectRegionMatchesWhole([&](const IplImage* s, IplImage* d, _Position* p) { frame2(s, d, pieces, 0.12f, true, p); },
                           photo.get(), 3, 50, 90, 30, "frame2");
}

TEST(Frame, StretchesThePictureAndRefusesOtherLayouts) {
  IplPtr photo = vtest::makeNoise(64, 48, 4);
  IplPtr pic = vtest::makeFlat(10, 30, 0, 0, 0, 0);
  for (int x = 0; x < 10; ++x) std::memcpy(px(pic.get(), x, 0), "\xff\x11\x22\x33", 4);  // opaque first row
  IplPtr out = vtest::makeImage(64, 48);
  EXPECT_EQ(frame(photo.get(), out.get(), pic.get(), nullptr), 0);
  // The last column shows that the 10 pixels of the picture are spread over all 64.
  EXPECT_EQ(px(out.get(), 63, 0)[1], 0x11);  // first row spread over the full width
  EXPECT_EQ(std::memcmp(px(out.get(), 30, 30), px(photo.get(), 30, 30), 4), 0);
  IplImage* three = cvCreateImage(cvSize(8, 8), IPL_DEPTH_8U, 3);
  IplImage* one = cvCreateImage(cvSize(8, 8), IPL_DEPTH_8U, 1);
  // A source without four channels is refused, and the result is its channel count instead of 0.
  EXPECT_EQ(frame(three, three, pic.get(), nullptr), 3);
  EXPECT_EQ(frame(one, one, pic.get(), nullptr), 1);
  // The checks above are EXPECT, not ASSERT, so these releases are reached even when one fails.
  cvReleaseImage(&three);
  cvReleaseImage(&one);
  IplPtr out2 = vtest::makeImage(64, 48);
  frame(photo.get(), out2.get(), nullptr, nullptr);  // no picture: the photo passes
  EXPECT_TRUE(vtest::sameBytes(out2.get(), photo.get()));
}

TEST(Frame, DestinationOfAnotherSizeShowsTheSourceCentred) {
  IplPtr photo = vtest::makeNoise(40, 30, 4);
  IplPtr clear = vtest::makeFlat(8, 8, 0, 0, 0, 0);
  IplPtr small = vtest::makeImage(20, 10);
  frame(photo.get(), small.get(), clear.get(), nullptr);
  // Both offsets are 10: (40 - 20) / 2 and (30 - 10) / 2. The + 1 and 20 * 4 - 1 leave the alpha
  // of the first pixel in each row out of the comparison.
  for (int y = 0; y < 10; ++y) ASSERT_EQ(std::memcmp(px(small.get(), 0, y) + 1, px(photo.get(), 10, 10 + y) + 1, 20 * 4 - 1), 0) << y;
  IplPtr large = vtest::makeImage(60, 50);
  frame(photo.get(), large.get(), clear.get(), nullptr);
  // Here the photo is the smaller one and begins at (10, 10), so the margin around it must be
  // black; the OR is 0 only if all three colours are.
  EXPECT_EQ(px(large.get(), 0, 0)[1] | px(large.get(), 0, 0)[2] | px(large.get(), 0, 0)[3], 0);
  EXPECT_EQ(std::memcmp(px(large.get(), 10, 10) + 1, px(photo.get(), 0, 0) + 1, 3), 0);
}

}  // namespace
