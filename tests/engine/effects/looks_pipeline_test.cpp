// Looks built as pixel pipelines: variant defaults, worked values, in-place and region renders.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/effects/zqeffect2.h"
#include "engine/pixel/zqbase.h"
#include "support/test_images.h"

namespace {

using vtest::IplPtr;
using vtest::px;

// (src, dst, pos) -> renders one look.
using Render = std::function<void(const IplImage*, IplImage*, _Position*)>;

// Renders the whole picture into a new image of the same size. The null position tells the look
// that src is the full photo and no region of it.
IplPtr run(const Render& r, const IplImage* src) {
  IplPtr dst = vtest::makeImage(src->width, src->height);
  r(src, dst.get(), nullptr);
  return dst;
}

IplPtr filled(int w, int h, uint8_t v) {
  IplPtr img = vtest::makeImage(w, h);
  // imageSize counts whole rows, so alpha and any row padding get the value as well as the
  // colours.
  std::memset(img->imageData, v, size_t(img->imageSize));
  return img;
}

// Copies row by row because the two images have different row strides. It assumes 4 bytes a pixel
// and checks no bounds, so the rectangle must lie inside img.
IplPtr crop(const IplImage* img, int x, int y, int w, int h) {
  IplPtr out = vtest::makeImage(w, h);
  for (int r = 0; r < h; ++r) std::memcpy(px(out.get(), 0, r), px(img, x, y + r), size_t(w) * 4);
  return out;
}

// A region rendered with its _Position equals the same area of the whole render; a render in
// place equals a render into another image; every written alpha is 255.
void expectRegionInPlaceAndOpaque(const Render& r, const char* name) {
  SCOPED_TRACE(name);
  IplPtr whole = vtest::makeNoise(48, 36, 12345);
  // A smooth part so that auto-levels and curves see a spread of tones.
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 48; ++x) {
      // The factors keep each ramp inside a byte: x * 5 ends at 235, y * 12 at 204 and (x + y) * 3
      // at 192, so no tone wraps round. Byte 0, the alpha, stays as makeNoise set it.
      uint8_t* p = px(whole.get(), x, y);
      p[1] = uint8_t(x * 5);
      p[2] = uint8_t(y * 12);
      p[3] = uint8_t((x + y) * 3);
    }
  IplPtr full = run(r, whole.get());
  // The region covers columns 13 to 33 and rows 9 to 25. It crosses row 18, where the smooth part
  // ends, so it holds 9 smooth rows and 8 rows of noise.
  const int x = 13, y = 9, w = 21, h = 17;
  IplPtr part = crop(whole.get(), x, y, w, h);
  IplPtr partOut = vtest::makeImage(w, h);
  // Besides the offset, the position carries the whole picture and its size. A look that measures
  // tones or lays a texture over the full photo needs these, as the crop alone would give it other
  // levels or another alignment.
  _Position pos{whole.get(), x, y, 48, 36};
  r(part.get(), partOut.get(), &pos);
  IplPtr expected = crop(full.get(), x, y, w, h);
  EXPECT_EQ(vtest::maxDiff(partOut.get(), expected.get()), 0) << "region render";

  IplPtr inPlace = vtest::clone(whole.get());
  // Source and destination are one image here, so a look that reads a pixel after overwriting it
  // shows up as a difference from the separate render.
  r(inPlace.get(), inPlace.get(), nullptr);
  EXPECT_TRUE(vtest::sameBytes(inPlace.get(), full.get())) << "in place";

  // ASSERT returns from this helper alone: the first wrong alpha ends the scan and skips the check
  // below, but the calling test goes on to its next variant.
  for (int yy = 0; yy < 36; ++yy)
    for (int xx = 0; xx < 48; ++xx) ASSERT_EQ(px(full.get(), xx, yy)[0], 255) << "alpha";
  EXPECT_GT(vtest::maxDiff(full.get(), whole.get()), 0) << "changes the picture";
}

// Leaves a destination that already holds something exactly as it was.
void expectDrawsNothing(const Render& r, const char* name) {
  SCOPED_TRACE(name);
  IplPtr src = vtest::makeNoise(20, 14, 3);
  IplPtr dst = filled(20, 14, 77);
  r(src.get(), dst.get(), nullptr);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), filled(20, 14, 77).get()));
}

// Both looks get the same seeded 24x18 noise, so a difference can come only from the looks.
// Equality is shown for this one picture, which is why its tones are varied.
void expectSame(const Render& a, const Render& b, const char* name) {
  SCOPED_TRACE(name);
  IplPtr src = vtest::makeNoise(24, 18, 99);
  EXPECT_TRUE(vtest::sameBytes(run(a, src.get()).get(), run(b, src.get()).get()));
}

// Test pictures of other sizes than the photo.
struct Pictures {
  // All five are smaller than the 48x36 photo of expectRegionInPlaceAndOpaque in both directions,
  // so a look cannot read them at the photo's own coordinates. The tests hand out raw pointers
  // from get(), so a Pictures object must stay in scope for as long as the renders that use it.
  IplPtr a = vtest::makeNoise(7, 5, 1, true);
  IplPtr b = vtest::makeNoise(13, 17, 2, true);
  IplPtr c = vtest::makeNoise(31, 11, 3, true);
  IplPtr d = vtest::makeNoise(4, 9, 4, true);
  IplPtr e = vtest::makeNoise(16, 16, 5, true);
};

// --- lomo2 and color2 ---------------------------------------------------------------------

Render lomo2Of(int n) {
  // n is captured by value because the returned Render outlives this call; a reference would
  // dangle.
  return [n](const IplImage* s, IplImage* d, _Position* p) { lomo2(s, d, n, p); };
}
Render color2Of(int n) {
  return [n](const IplImage* s, IplImage* d, _Position* p) { color2(s, d, n, p); };
}

TEST(Lomo2, OutOfRangeVariantsRenderPreset17) {
  // 0 and 21 sit directly outside the valid 1 to 20, and -1 and 1000 lie further off.
  for (int n : {0, -1, 21, 1000}) expectSame(lomo2Of(n), lomo2Of(17), "lomo2 default");
}

TEST(Lomo2, EveryPresetRendersInPlaceAndByRegion) {
  // The temporary string lives until the end of the full expression, so c_str() stays valid
  // throughout the helper call.
  for (int n = 1; n <= 20; ++n) expectRegionInPlaceAndOpaque(lomo2Of(n), ("lomo2 " + std::to_string(n)).c_str());
}

TEST(Lomo2, EachChannelDependsOnlyOnTheSameChannel) {
  IplPtr src = vtest::makeImage(2, 1);
  // The two pixels share only byte 1, the value 90; their alpha and the other two colours are far
  // apart. Equal output in byte 1 therefore means that preset 4 mixes in nothing from the other
  // bytes.
  const uint8_t a[4] = {255, 90, 10, 200}, b[4] = {3, 90, 250, 7};
  std::memcpy(px(src.get(), 0, 0), a, 4);
  std::memcpy(px(src.get(), 1, 0), b, 4);
  IplPtr out = run(lomo2Of(4), src.get());
  EXPECT_EQ(px(out.get(), 0, 0)[1], px(out.get(), 1, 0)[1]);
}

TEST(Color2, OutOfRangeVariantsRenderGrade10) {
  // Unlike lomo2, the fallback is a grade in the middle of the range, 10 out of 1 to 13.
  for (int n : {0, -1, 14}) expectSame(color2Of(n), color2Of(10), "color2 default");
}

TEST(Color2, EveryGradeRendersInPlaceAndByRegion) {
  for (int n = 1; n <= 13; ++n) expectRegionInPlaceAndOpaque(color2Of(n), ("color2 " + std::to_string(n)).c_str());
}

TEST(Color2, DesaturationAndSepiaValues) {
  IplPtr src = vtest::makeImage(5, 1);
  // The three primaries tell kinds of grey apart. Grade 10 must turn each into 255, which is the
  // largest of its channels, where a weighted luma would make pure red about 76. Grey 90 has equal
  // channels and must stay 90.
  const uint8_t pix[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {90, 90, 90}, {255, 255, 255}};
  for (int x = 0; x < 5; ++x) {
    px(src.get(), x, 0)[0] = 255;
    for (int c = 0; c < 3; ++c) px(src.get(), x, 0)[c + 1] = pix[x][c];
  }
  IplPtr grey = run(color2Of(10), src.get());
  for (int x = 0; x < 3; ++x)
    for (int c = 1; c < 4; ++c) EXPECT_EQ(px(grey.get(), x, 0)[c], 255) << "primary " << x;
  for (int c = 1; c < 4; ++c) EXPECT_EQ(px(grey.get(), 3, 0)[c], 90);
  IplPtr sepia = run(color2Of(13), src.get());
  // Sepia keeps white's red and green at 255 and lowers only blue, to 238, which gives the warm
  // tint.
  EXPECT_EQ(px(sepia.get(), 4, 0)[1], 255);
  EXPECT_EQ(px(sepia.get(), 4, 0)[2], 255);
  EXPECT_EQ(px(sepia.get(), 4, 0)[3], 238);
  IplPtr black = vtest::makeFlat(1, 1, 255, 0, 0, 0);
  IplPtr sb = run(color2Of(13), black.get());
  // Bytes cannot be negative, so a sum of 0 means that all three colours are 0: the sepia adds no
  // tint to black.
  EXPECT_EQ(px(sb.get(), 0, 0)[1] + px(sb.get(), 0, 0)[2] + px(sb.get(), 0, 0)[3], 0);
  for (int n : {11, 12}) {
    IplPtr mono = run(color2Of(n), vtest::makeNoise(9, 7, 8).get());
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) {
        const uint8_t* p = px(mono.get(), x, y);
        ASSERT_TRUE(p[1] == p[2] && p[2] == p[3]) << n;
      }
  }
}

// --- black and white ------------------------------------------------------------------------

TEST(BlackAndWhite, BwColorOnFlatPictureIsThePlainLuma) {
  // One grey: every clip gives no range, so the stretch falls back to the identity.
  IplPtr flat = vtest::makeFlat(10, 8, 255, 131, 131, 131);
  // The luma of three equal channels is that same value, so 131 goes in and, with no stretch, 131
  // comes out. Variant 1 is not held to this.
  for (int n = 2; n <= 6; ++n) {
    IplPtr out = run([n](const IplImage* s, IplImage* d, _Position* p) { bw_color(s, d, n, p); }, flat.get());
    for (int c = 1; c < 4; ++c) EXPECT_EQ(px(out.get(), 4, 4)[c], 131) << n;
  }
}

TEST(BlackAndWhite, EveryVariantRendersInPlaceAndByRegion) {
  Pictures pics;
  for (int n = 1; n <= 6; ++n)
    expectRegionInPlaceAndOpaque([n](const IplImage* s, IplImage* d, _Position* p) { bw_color(s, d, n, p); },
                                 ("bw_color " + std::to_string(n)).c_str());
  const IplImage* tex = pics.b.get();
  for (int n = 1; n <= 2; ++n)
    expectRegionInPlaceAndOpaque(
        [n, tex](const IplImage* s, IplImage* d, _Position* p) { bw_texture(s, d, tex, n, p); }, "bw_texture");
  for (int n = 1; n <= 2; ++n)
    expectRegionInPlaceAndOpaque([n](const IplImage* s, IplImage* d, _Position* p) { baw(s, d, n, p); }, "baw");
  // Variants 1 and 2 are two numbers for one look, while 3 is already out of range and must leave
  // the destination alone.
  expectSame([tex](const IplImage* s, IplImage* d, _Position* p) { bw_texture(s, d, tex, 1, p); },
             [tex](const IplImage* s, IplImage* d, _Position* p) { bw_texture(s, d, tex, 2, p); }, "bw_texture 1 = 2");
  expectDrawsNothing([tex](const IplImage* s, IplImage* d, _Position* p) { bw_texture(s, d, tex, 3, p); }, "bw_texture 3");
  expectDrawsNothing([](const IplImage* s, IplImage* d, _Position* p) { baw(s, d, 3, p); }, "baw 3");
}

TEST(BlackAndWhite, BawValues) {
  IplPtr src = vtest::makeImage(2, 1);
  px(src.get(), 0, 0)[0] = px(src.get(), 1, 0)[0] = 255;
  for (int c = 1; c < 4; ++c) px(src.get(), 1, 0)[c] = 30;  // grey below 40
  IplPtr b1 = run([](const IplImage* s, IplImage* d, _Position* p) { baw(s, d, 1, p); }, src.get());
  // The expected colour has blue well above red and green, a cold tint in the shadows. The
  // tolerance of 1 leaves room for rounding.
  EXPECT_NEAR(px(b1.get(), 0, 0)[1], 29, 1);
  EXPECT_NEAR(px(b1.get(), 0, 0)[2], 30, 1);
  EXPECT_NEAR(px(b1.get(), 0, 0)[3], 48, 1);
  IplPtr b2 = run([](const IplImage* s, IplImage* d, _Position* p) { baw(s, d, 2, p); }, src.get());
  EXPECT_EQ(px(b2.get(), 1, 0)[2], 0);  // green curve is 0 up to 40
}

TEST(BlackAndWhite, BwColorCutsDarkAndBrightEndsByVariant) {
  IplPtr src = vtest::makeRamp(40, 30);
  auto bw = [](int n) { return [n](const IplImage* s, IplImage* d, _Position* p) { bw_color(s, d, n, p); }; };
  IplPtr four = run(bw(4), src.get()), five = run(bw(5), src.get());
  // The sums cover 1200 pixels of at most 255 each, so they stay within 306000 and fit a long.
  // Cutting more at the bright end lowers the level that becomes white: with white at 200, for
  // example, a tone of 100 is stretched to about 127.
  long sum4 = 0, sum5 = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      sum4 += px(four.get(), x, y)[1];
      sum5 += px(five.get(), x, y)[1];
    }
  EXPECT_GT(sum4, sum5);  // 4 cuts more at the bright end: a brighter picture
}

// --- texture-graded, texture and multi-texture ----------------------------------------------

TEST(Texture3, VariantsAndDefaults) {
  Pictures pics;
  const IplImage* tex = pics.c.get();
  auto ta = [tex](int n) { return [n, tex](const IplImage* s, IplImage* d, _Position* p) { texture3(s, d, tex, n, p); }; };
  for (int n = 1; n <= 8; ++n) expectRegionInPlaceAndOpaque(ta(n), ("texture3 " + std::to_string(n)).c_str());
  // 5 lies inside the range of 1 to 8 tested above, yet it has no look of its own and renders as
  // variant 1, just like the numbers outside.
  for (int n : {0, 5, 9, -2}) expectSame(ta(n), ta(1), "texture3 default");
}

TEST(Texture3, DarkTextureShowsOnlyTheFirstGrading) {
  // Red and blue are high here on purpose: if the weight came from them or from a luma, this
  // picture would not count as dark.
  IplPtr black = vtest::makeFlat(5, 5, 255, 200, 0, 200);  // green 0: weight 0
  IplPtr white = vtest::makeFlat(5, 5, 255, 0, 255, 0);
  IplPtr src = vtest::makeNoise(16, 12, 6);
  IplPtr a = vtest::makeImage(16, 12), b = vtest::makeImage(16, 12);
  texture3(src.get(), a.get(), black.get(), 3, nullptr);
  texture3(src.get(), b.get(), white.get(), 3, nullptr);
  EXPECT_GT(vtest::maxDiff(a.get(), b.get()), 10);
  // Size, alpha, red and blue all differ from the first dark picture and only green 0 is shared,
  // so equal results show that green alone sets the weight.
  IplPtr black2 = vtest::makeFlat(9, 3, 0, 10, 0, 30);  // another picture with green 0
  IplPtr c = vtest::makeImage(16, 12);
  texture3(src.get(), c.get(), black2.get(), 3, nullptr);
  EXPECT_TRUE(vtest::sameBytes(a.get(), c.get()));
}

TEST(Texture, VariantsAndDefaults) {
  Pictures pics;
  const IplImage* tex = pics.e.get();
  auto tx = [tex](unsigned n) { return [n, tex](const IplImage* s, IplImage* d, _Position* p) { texture(s, d, tex, n, p); }; };
  for (unsigned n = 1; n <= 11; ++n) expectRegionInPlaceAndOpaque(tx(n), ("texture " + std::to_string(n)).c_str());
  // Numbers that draw end at 13, not 11: 12 and 13 share the look of 11, while 0 and 14 leave the
  // destination untouched.
  expectSame(tx(12), tx(11), "texture 12");
  expectSame(tx(13), tx(11), "texture 13");
  expectDrawsNothing(tx(0), "texture 0");
  expectDrawsNothing(tx(14), "texture 14");
}

TEST(Texture, ExclusionWithBlackGivesTheLevelledPhoto) {
  IplPtr black = vtest::makeFlat(6, 6, 255, 0, 0, 0);
  const IplImage* tex = black.get();
  // The standard exclusion blend is a + b - 2ab/255, so with b = 0 a photo byte of 200 stays 200.
  // Variant 4 must then give the same bytes as variant 2 does with the same black picture.
  expectSame([tex](const IplImage* s, IplImage* d, _Position* p) { texture(s, d, tex, 4, p); },
             [tex](const IplImage* s, IplImage* d, _Position* p) { texture(s, d, tex, 2, p); }, "exclude black");
}

TEST(MultiTexture, VariantsAndDefaults) {
  Pictures pics;
  // Only five of the ten slots are named, and the language sets the rest to null. A variant that
  // came to need a sixth picture would have to get one here.
  IplImage* arr[10] = {pics.a.get(), pics.b.get(), pics.c.get(), pics.d.get(), pics.e.get()};
  for (unsigned n = 1; n <= 5; ++n)
    expectRegionInPlaceAndOpaque(
        [n, &arr](const IplImage* s, IplImage* d, _Position* p) { muti_texture(s, d, arr, n, p); },
        ("muti_texture " + std::to_string(n)).c_str());
  for (unsigned n : {0u, 6u})
    expectDrawsNothing([n, &arr](const IplImage* s, IplImage* d, _Position* p) { muti_texture(s, d, arr, n, p); },
                       "muti_texture out of range");
}

TEST(MultiTexture, MissingPicturePassesTheSourceThrough) {
  Pictures pics;
  // The gap is in the second slot, between two pictures that are present, so checking the first
  // slot alone would not catch it.
  IplImage* arr[10] = {pics.a.get(), nullptr, pics.c.get()};
  IplPtr src = vtest::makeNoise(12, 10, 4);
  IplPtr dst = filled(12, 10, 1);
  muti_texture(src.get(), dst.get(), arr, 1, nullptr);
  EXPECT_TRUE(vtest::sameBytes(src.get(), dst.get()));
}

// --- beattle, johnny, glimmer, kailani ------------------------------------------------------

TEST(Beattle, VariantsDefaultsAndRegions) {
  Pictures pics;
  const IplImage *a = pics.a.get(), *b = pics.b.get(), *c = pics.c.get();
  // Both lambdas copy what they capture: the picture pointers go into the inner one together with
  // n, so the Render can be kept after bt returns. The pictures themselves still belong to pics.
  auto bt = [=](int n) {
    return [=](const IplImage* s, IplImage* d, _Position* p) { beattle_filter(s, a, b, c, d, n, p); };
  };
  for (int n = 1; n <= 5; ++n) expectRegionInPlaceAndOpaque(bt(n), ("beattle " + std::to_string(n)).c_str());
  // An unknown number falls back to variant 2 here, whereas johnny and glimmer draw nothing for
  // one.
  for (int n : {0, 6, -1}) expectSame(bt(n), bt(2), "beattle default");
  // A third picture is ignored by blank, gina and floaty.
  for (int n : {2, 3, 4})
    expectSame(bt(n), [=](const IplImage* s, IplImage* d, _Position* p) { beattle_filter(s, a, b, nullptr, d, n, p); },
               "third picture ignored");
}

// Large renders in place go through a temporary so that their rows can be split over the cores.
TEST(PictureLooks, LargeRenderInPlaceEqualsSeparateDestination) {
  Pictures pics;
  const IplImage *a = pics.a.get(), *b = pics.b.get(), *c = pics.c.get();
  // 69000 pixels, against 1728 in the 48x36 photo of the other in-place checks.
  IplPtr src = vtest::makeNoise(300, 230, 5);
  IplPtr sep = vtest::makeImage(300, 230);
  beattle_filter(src.get(), a, b, c, sep.get(), 5, nullptr);
  IplPtr in = vtest::clone(src.get());
  beattle_filter(in.get(), a, b, c, in.get(), 5, nullptr);
  EXPECT_TRUE(vtest::sameBytes(sep.get(), in.get()));
}

TEST(Beattle, MaskWithoutLightGivesTheBeattleBase) {
  Pictures pics;
  const IplImage* a = pics.a.get();
  IplPtr noBlue = vtest::makeFlat(6, 6, 255, 200, 200, 0);       // mask byte (blue) 0
  IplPtr transparent = vtest::makeFlat(6, 6, 0, 200, 200, 200);  // lighten at weight 0
  const IplImage *m = noBlue.get(), *t = transparent.get();
  // Each side silences its second picture by a different route, a mask with no blue in variant 3
  // and a zero alpha in variant 2. What remains is the base that both variants share. The 200s in
  // the other channels would show if the wrong byte were read.
  expectSame([=](const IplImage* s, IplImage* d, _Position* p) { beattle_filter(s, a, m, nullptr, d, 3, p); },
             [=](const IplImage* s, IplImage* d, _Position* p) { beattle_filter(s, a, t, nullptr, d, 2, p); },
             "gina without mask light = blank with transparent picture");
}

TEST(Johnny, VariantsDefaultsAndRegions) {
  Pictures pics;
  const IplImage *a = pics.a.get(), *b = pics.b.get(), *c = pics.c.get();
  auto jn = [=](int n) {
    return [=](const IplImage* s, IplImage* d, _Position* p) { johnny_filter(s, a, b, c, d, n, p); };
  };
  for (int n = 1; n <= 3; ++n) expectRegionInPlaceAndOpaque(jn(n), ("johnny " + std::to_string(n)).c_str());
  for (int n : {0, 4, -1}) expectDrawsNothing(jn(n), "johnny out of range");
}

TEST(Glimmer, VariantsDefaultsAndRegions) {
  Pictures pics;
  const IplImage *a = pics.a.get(), *b = pics.b.get(), *c = pics.c.get();
  auto gl = [=](int n) {
    return [=](const IplImage* s, IplImage* d, _Position* p) { glimmer_filter(s, a, b, c, d, n, p); };
  };
  for (int n = 1; n <= 4; ++n) expectRegionInPlaceAndOpaque(gl(n), ("glimmer " + std::to_string(n)).c_str());
  for (int n : {0, 5}) expectDrawsNothing(gl(n), "glimmer out of range");
  // Leaving out picture 3 must not count as a missing picture for variant 4; if it did, the source
  // would pass through and the two renders would differ.
  expectSame(gl(4), [=](const IplImage* s, IplImage* d, _Position* p) { glimmer_filter(s, a, b, nullptr, d, 4, p); },
             "kodat without picture 3");
}

TEST(PictureLooks, FullyTransparentPicturesLayNothing) {
  Pictures pics;
  const IplImage *a = pics.a.get(), *b = pics.b.get();
  // The two clear pictures differ in colour and size, so colour leaking through at alpha 0 would
  // make the renders unequal. A null picture could not serve for comparison, since it can make a
  // look return the source instead.
  IplPtr clearRed = vtest::makeFlat(5, 4, 0, 255, 0, 0), clearBlue = vtest::makeFlat(8, 3, 0, 0, 0, 255);
  const IplImage *r = clearRed.get(), *u = clearBlue.get();
  // Picture 3 of johnny's monochrome and picture 1 of glimmer weigh by their alpha.
  expectSame([=](const IplImage* s, IplImage* d, _Position* p) { johnny_filter(s, a, b, r, d, 3, p); },
             [=](const IplImage* s, IplImage* d, _Position* p) { johnny_filter(s, a, b, u, d, 3, p); }, "johnny");
  expectSame([=](const IplImage* s, IplImage* d, _Position* p) { glimmer_filter(s, r, b, nullptr, d, 4, p); },
             [=](const IplImage* s, IplImage* d, _Position* p) { glimmer_filter(s, u, b, nullptr, d, 4, p); },
             "glimmer");
  expectSame([=](const IplImage* s, IplImage* d, _Position* p) { kailani_filter(s, r, nullptr, d, 1, p); },
             [=](const IplImage* s, IplImage* d, _Position* p) { kailani_filter(s, u, nullptr, d, 1, p); }, "kailani");
}

TEST(Kailani, VariantsDefaultsAndRegions) {
  Pictures pics;
  const IplImage *a = pics.a.get(), *b = pics.b.get();
  auto kl = [=](int n) { return [=](const IplImage* s, IplImage* d, _Position* p) { kailani_filter(s, a, b, d, n, p); }; };
  for (int n = 1; n <= 5; ++n) expectRegionInPlaceAndOpaque(kl(n), ("kailani " + std::to_string(n)).c_str());
  for (int n : {0, 6, -1}) expectSame(kl(n), kl(1), "kailani default");
  // Variants 1, 2 and 5 work from the first picture alone. Variant 4 does need the second, and the
  // next test covers its absence.
  for (int n : {1, 2, 5})
    expectSame(kl(n), [=](const IplImage* s, IplImage* d, _Position* p) { kailani_filter(s, a, nullptr, d, n, p); },
               "second picture not needed");
}

TEST(PictureLooks, MissingPicturePassesTheSourceThrough) {
  IplPtr src = vtest::makeNoise(12, 10, 4);
  Pictures pics;
  const IplImage* a = pics.a.get();
  // This picture is not null, yet beattle variant 3 must treat a 1x1 mask as if it were missing.
  IplPtr tiny = vtest::makeNoise(1, 1, 9);  // too small to serve as a mask
  const Render cases[] = {
      [](const IplImage* s, IplImage* d, _Position* p) { beattle_filter(s, nullptr, nullptr, nullptr, d, 2, p); },
      [&](const IplImage* s, IplImage* d, _Position* p) { beattle_filter(s, a, tiny.get(), a, d, 3, p); },
      [&](const IplImage* s, IplImage* d, _Position* p) { johnny_filter(s, a, nullptr, nullptr, d, 3, p); },
      [&](const IplImage* s, IplImage* d, _Position* p) { glimmer_filter(s, a, a, nullptr, d, 1, p); },
      [&](const IplImage* s, IplImage* d, _Position* p) { kailani_filter(s, a, nullptr, d, 4, p); },
      [](const IplImage* s, IplImage* d, _Position* p) { texture3(s, d, nullptr, 1, p); },
      [](const IplImage* s, IplImage* d, _Position* p) { texture(s, d, nullptr, 1, p); },
      [](const IplImage* s, IplImage* d, _Position* p) { bw_texture(s, d, nullptr, 1, p); },
  };
  for (const Render& r : cases) {
    // Starting from 1s rather than from the photo tells a copied source from an untouched
    // destination. That is the difference between the two refusals: a missing picture copies the
    // photo, while a number out of range, where a look has no default, writes nothing.
    IplPtr dst = filled(12, 10, 1);
    r(src.get(), dst.get(), nullptr);
    EXPECT_TRUE(vtest::sameBytes(src.get(), dst.get()));
  }
}

}  // namespace
