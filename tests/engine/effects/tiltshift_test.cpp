// Tilt-shift blur: pyramid shape and values, level choice, weights, determinism, faults.
#include "engine/effects/tiltshift.h"

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Owns one 8-bit picture and releases it at the end of the scope. It must not be copied, because
// both copies would release the same image.
struct Img {
  IplImage* p = nullptr;
  Img(int w, int h, int channels = 3) { p = cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, channels); }
  ~Img() { cvReleaseImage(&p); }
  // Returns the first channel of a pixel without a range check. Rows are stepped by widthStep,
  // which may exceed width * nChannels because of row padding.
  uint8_t* at(int x, int y) {
    return reinterpret_cast<uint8_t*>(p->imageData) + y * p->widthStep + x * p->nChannels;
  }
};

void fillFlat(IplImage* img, uint8_t v) {
  for (int y = 0; y < img->height; ++y)
    std::memset(img->imageData + y * img->widthStep, v, static_cast<size_t>(img->width * img->nChannels));
}

// Expects three channels, as pixels are stepped by 3. The ramp and the product wrap at 256 and the
// middle channel jumps between 20 and 220 in 8-pixel squares, so the picture has sharp edges that
// a blur must change.
void fillPattern(IplImage* img) {
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      uint8_t* p = reinterpret_cast<uint8_t*>(img->imageData) + y * img->widthStep + 3 * x;
      p[0] = static_cast<uint8_t>((x * 7 + y * 3) & 255);
      p[1] = static_cast<uint8_t>(((x / 8 + y / 8) & 1) * 200 + 20);
      p[2] = static_cast<uint8_t>((x * y) & 255);
    }
}

// Compares three bytes per pixel and leaves out the padding at the row ends, whose content means
// nothing. Both pictures must have three channels.
bool same(const IplImage* a, const IplImage* b) {
  if (a->width != b->width || a->height != b->height) return false;
  for (int y = 0; y < a->height; ++y)
    if (std::memcmp(a->imageData + y * a->widthStep, b->imageData + y * b->widthStep,
                    static_cast<size_t>(a->width * 3)) != 0)
      return false;
  return true;
}

// Ties the end of a handle to the scope. Start and end get the same allocator pair, here null for
// both; tests that bring their own pair call the two functions directly.
struct Handle {
  ShiftData* h;
  explicit Handle(const IplImage* src) : h(doShiftStart(src, nullptr, nullptr)) {}
  ~Handle() { doShiftEnd(h, nullptr, nullptr); }
};

// Allocator pair that counts blocks, so a test sees every block returned.
// Atomic: the pyramid asks for scratch rows from several threads.
std::atomic<long> gLive{0};
void* countingAlloc(long n, void*) {
  ++gLive;
  return std::malloc(static_cast<size_t>(n));
}
void countingFree(void* p, void*) {
  --gLive;
  std::free(p);
}
// The number of requests that may still succeed. It is atomic for the same reason as gLive.
std::atomic<int> gAllowed{0};
// With gAllowed at 3 the first three requests succeed and the fourth returns null. A refused
// request leaves gLive alone, so that counter holds just the blocks that were handed out.
void* failingAlloc(long n, void*) {
  if (gAllowed-- <= 0) return nullptr;
  ++gLive;
  return std::malloc(static_cast<size_t>(n));
}

TEST(TiltShift, WeightTableEntries) {
  Img src(8, 8);
  fillFlat(src.p, 10);
  Handle h(src.p);
  const unsigned short* e0 = shiftWeightEntry(h.h, 0);
  const unsigned short* e64 = shiftWeightEntry(h.h, 64);
  const unsigned short* e128 = shiftWeightEntry(h.h, 128);
  // Each entry holds four weights that sum to 65536, for example 10922 + 43692 + 10922 + 0. A
  // shift by 16 therefore reproduces a flat area exactly. Entries 0 to 128 cover half of the 256
  // phases; the rest are read back to front.
  EXPECT_EQ((std::array<int, 4>{e0[0], e0[1], e0[2], e0[3]}), (std::array<int, 4>{10922, 43692, 10922, 0}));
  EXPECT_EQ((std::array<int, 4>{e64[0], e64[1], e64[2], e64[3]}), (std::array<int, 4>{4608, 40108, 20650, 170}));
  EXPECT_EQ((std::array<int, 4>{e128[0], e128[1], e128[2], e128[3]}), (std::array<int, 4>{1365, 31404, 31402, 1365}));
}

TEST(TiltShift, PyramidLevelsOf600x800) {
  Img src(600, 800);
  fillFlat(src.p, 255);
  Handle h(src.p);
  ASSERT_EQ(shiftLevelCount(h.h), 8);
  // The width halves and rounds up at each level, as in 75 to 38 and 19 to 10, while the height
  // stays that of the source.
  const int widths[8] = {600, 300, 150, 75, 38, 19, 10, 5};
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(shiftLevel(h.h, j)->width, widths[j]) << "level " << j;
    EXPECT_EQ(shiftLevel(h.h, j)->height, 800) << "level " << j;
  }
  // Uniform 255: the truncating terms give 251, 249, 248 and then 248 for good.
  const int values[8] = {255, 251, 249, 248, 248, 248, 248, 248};
  // Each reduction truncates three terms. A flat 255 gives 127 + 95 + 31 = 253 across and then 126
  // + 94 + 31 = 251 down. At 248 the terms are 124 + 93 + 31 = 248, so no more light is lost. The
  // samples include the corners, where the edge rules apply.
  for (int j = 0; j < 8; ++j) {
    const IplImage* lv = shiftLevel(h.h, j);
    for (int y : {0, 399, 799})
      for (int x : {0, lv->width / 2, lv->width - 1})
        EXPECT_EQ(static_cast<uint8_t>(lv->imageData[y * lv->widthStep + 3 * x + 1]), values[j])
            << "level " << j << " at " << x << "," << y;
  }
}

// Level 1 against a plain rendition of the rules: the reduction with mirrored edges and three
// truncated terms, then the vertical cubic expansion to full height.
TEST(TiltShift, LevelOneFollowsTheReductionAndExpansionRules) {
  // One size is odd in both directions and the other even, since the two meet the last column and
  // row differently.
  for (auto [w, h] : {std::pair{37, 23}, std::pair{40, 30}}) {
    Img src(w, h);
    fillPattern(src.p);
    Handle hd(src.p);
    const int rw = (w + 1) / 2, rh = (h + 1) / 2;
    // The edge pixel itself is repeated: -1 maps to 0, -2 to 1, n to n - 1. One fold is enough
    // because the reduction reaches no further than two pixels.
    auto mir = [](int i, int n) { return i < 0 ? -i - 1 : i >= n ? 2 * n - 1 - i : i; };
    // The terms must be shifted one by one. Adding first and shifting once would keep the
    // remainders and give 255 for a flat 255 instead of 253.
    auto red = [](int c, int a, int b, int d, int e) { return ((a + b) >> 2) + ((3 * c) >> 3) + ((d + e) >> 4); };
    std::vector<int> hor(static_cast<size_t>(h * rw * 3)), lv(static_cast<size_t>(rh * rw * 3));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < rw; ++x)
        for (int c = 0; c < 3; ++c) {
          auto at = [&](int i) { return static_cast<int>(*(src.at(mir(i, w), y) + c)); };
          hor[static_cast<size_t>((y * rw + x) * 3 + c)] = red(at(2 * x), at(2 * x - 1), at(2 * x + 1), at(2 * x - 2), at(2 * x + 2));
        }
    for (int y = 0; y < rh; ++y)
      for (int x = 0; x < rw; ++x)
        for (int c = 0; c < 3; ++c) {
          // The vertical step reads the already truncated horizontal results, so the order of the
          // two steps is part of the rule.
          auto at = [&](int i) { return hor[static_cast<size_t>((mir(i, h) * rw + x) * 3 + c)]; };
          lv[static_cast<size_t>((y * rw + x) * 3 + c)] = red(at(2 * y), at(2 * y - 1), at(2 * y + 1), at(2 * y - 2), at(2 * y + 2));
        }
    const IplImage* l1 = shiftLevel(hd.h, 1);
    ASSERT_EQ(l1->width, rw);
    ASSERT_EQ(l1->height, h);
    for (int i = 0; i < h; ++i) {
      // Output row i lies at i / 2 in the reduced rows. An even i falls on a row with phase 0, an
      // odd one halfway between two rows with phase 128.
      const int cc = i >> 1, t = (i << 7) & 255;
      int rm1 = std::max(cc - 1, 0), rp1 = cc + 1, rp2 = cc + 2;
      // At the end the missing rows are replaced, not mirrored as in the reduction. With 12
      // reduced rows, cc = 11 takes 11 and 10 for the two rows after it, and cc = 10 takes 11
      // twice.
      if (rp1 > rh - 1) {
        rp1 = cc;
        rp2 = std::max(cc - 1, 0);
      } else if (rp2 > rh - 1) {
        rp2 = rp1;
      }
      const unsigned short* e = shiftWeightEntry(hd.h, t <= 128 ? t : 256 - t);
      const unsigned wt[4] = {t <= 128 ? e[0] : e[3], t <= 128 ? e[1] : e[2], t <= 128 ? e[2] : e[1], t <= 128 ? e[3] : e[0]};
      for (int x = 0; x < rw; ++x)
        for (int c = 0; c < 3; ++c) {
          auto at = [&](int r) { return static_cast<unsigned>(lv[static_cast<size_t>((r * rw + x) * 3 + c)]); };
          const unsigned v = (wt[0] * at(rm1) + wt[1] * at(cc) + wt[2] * at(rp1) + wt[3] * at(rp2)) >> 16;
          ASSERT_EQ(static_cast<uint8_t>(l1->imageData[i * l1->widthStep + 3 * x + c]), v)
              << w << "x" << h << " at " << x << "," << i << " channel " << c;
        }
    }
  }
}

// One cubic sample of level j at source column sx by the sampling rules (edge columns repeated).
unsigned sampleRule(const ShiftData* h, int j, int sx, int sy, int c) {
  const IplImage* lv = shiftLevel(h, j);
  const uint8_t* r = reinterpret_cast<const uint8_t*>(lv->imageData) + sy * lv->widthStep;
  if (j == 0) return r[3 * sx + c];
  // The column splits into a level column and a phase in 256ths. For sx = 13 at level 3, 13 / 8 =
  // 1.625 gives pos = 1 and t = 160, which is read from entry 256 - 160 = 96 in reverse order. The
  // shift by 8 - j needs j to be at most 8.
  const int pos = sx >> j, t = (sx << (8 - j)) & 255, width = lv->width;
  const unsigned short* e = shiftWeightEntry(h, t <= 128 ? t : 256 - t);
  const unsigned wt[4] = {t <= 128 ? e[0] : e[3], t <= 128 ? e[1] : e[2], t <= 128 ? e[2] : e[1], t <= 128 ? e[3] : e[0]};
  int cm1 = pos - 1, c0 = pos, cp1 = pos + 1, cp2 = pos + 2;
  if (pos == 0) cm1 = 0;
  // The same replacement as for the rows of level 1: the last column takes itself and the one
  // before it, the second to last takes the last column twice.
  if (pos >= width - 1) {
    cp1 = pos;
    cp2 = pos - 1;
  } else if (pos == width - 2) {
    cp2 = width - 1;
  }
  return (wt[0] * r[3 * cm1 + c] + wt[1] * r[3 * c0 + c] + wt[2] * r[3 * cp1 + c] + wt[3] * r[3 * cp2 + c]) >> 16;
}

// The pixels of dst against the blend rule for the weight weightAt(x, y) (before the clamp to T).
template <class Weight>
void expectBlendRule(const ShiftData* h, Img& dst, float amount, Weight weightAt) {
  int L = 0, T = 0;
  shiftTopLevel(h, amount, &L, &T);
  for (int y = 0; y < dst.p->height; ++y)
    for (int x = 0; x < dst.p->width; ++x) {
      // The geometry may give a negative weight inside the sharp zone and one above T far outside.
      // The clamp turns these into the untouched source and the strongest blur.
      const int w = std::min(std::max(weightAt(x, y, T), 0), T);
      for (int c = 0; c < 3; ++c) {
        unsigned v;
        // The lowest span blends level 0 with level 1. A weight of 0 gives level 0 exactly,
        // because its factor equals the divisor.
        if (w < (1 << (16 - L))) {
          v = (sampleRule(h, 0, x, y, c) * ((1 << (16 - L)) - w) + sampleRule(h, 1, x, y, c) * w) >> (16 - L);
        } else {
          // From here each doubling of the weight moves up one level, with hb as its highest set
          // bit. For L = 3 the weights 8192 to 16383 blend levels 1 and 2, and 16384 to 32767
          // levels 2 and 3. With w = 22118, hb is 14, k is 2, and the factors are 10650 and 5734.
          const int hb = 31 - __builtin_clz(static_cast<unsigned>(w)), k = hb - 15 + L;
          v = (sampleRule(h, k, x, y, c) * ((1 << (hb + 1)) - w) + sampleRule(h, k + 1, x, y, c) * (w - (1 << hb))) >> hb;
        }
        ASSERT_EQ(dst.at(x, y)[c], v) << x << "," << y << " channel " << c << " weight " << w;
      }
    }
}

TEST(TiltShift, RoundRenderFollowsTheBlendRuleOnEveryPixel) {
  Img src(97, 61);
  fillPattern(src.p);
  Handle h(src.p);
  Img dst(97, 61);
  const float amount = 0.06f;
  const int cx = 40, cy = 25, r1 = 6, r2 = 30;
  AppplyShiftRound(h.h, dst.p, amount, cx, cy, r1, r2, nullptr, 1, nullptr, nullptr);
  expectBlendRule(h.h, dst, amount, [&](int x, int y, int T) {
    const float slope = static_cast<float>(T) / static_cast<float>(r2 - r1);
    const float dist = std::sqrt(static_cast<float>((x - cx) * (x - cx) + (y - cy) * (y - cy)));
    // The two products are truncated separately before the subtraction. Writing (dist - r1) *
    // slope instead could differ by one and fail the exact comparison.
    return static_cast<int>(dist * slope) - static_cast<int>(slope * static_cast<float>(r1));
  });
}

TEST(TiltShift, LineRendersFollowTheBlendRuleOnEveryPixel) {
  Img src(97, 61);
  fillPattern(src.p);
  Handle h(src.p);
  const float amount = 0.06f;
  const int r1 = 4, r2 = 25;
  struct Line { int p1x, p1y, p2x, p2y; };
  // The first line is flatter than 45 degrees, the second steeper, and the third lies exactly on
  // the border between the two branches.
  for (const Line ln : {Line{10, 5, 80, 50}, Line{30, 0, 45, 60}, Line{0, 0, 60, 60}}) {
    Img dst(97, 61);
    AppplyShiftLine(h.h, dst.p, amount, ln.p1x, ln.p1y, ln.p2x, ln.p2y, r1, r2, nullptr, 1, nullptr, nullptr);
    expectBlendRule(h.h, dst, amount, [&](int x, int y, int T) {
      const int D = r2 - r1;
      // b is the bit length of D, 5 for the 21 used here, and slope is the weight per pixel scaled
      // by 2^b. The division is thus done once and each pixel needs just a multiplication and a
      // shift.
      const int b = 32 - __builtin_clz(static_cast<unsigned>(D));
      const int slope = (T << b) / D, offset = (r1 * slope) >> b;
      const int dx = ln.p2x - ln.p1x, dy = ln.p2y - ln.p1y;
      int d, c;
      if (std::abs(dy) > std::abs(dx)) {
        // For a steep line q is the sideways step per row in 1/32768, so d is the horizontal
        // distance to the line and c, the cosine of its tilt, turns it into the perpendicular one.
        // For the second line q = 15 * 32768 / 60 = 8192, which puts the line at x = 35 in row 20.
        const int q = dx * 32768 / dy, x0 = ln.p1x - ((q * ln.p1y) >> 15);
        c = static_cast<int>(32768.0f * std::sqrt(static_cast<float>(dy * dy) / static_cast<float>(dx * dx + dy * dy)));
        d = x - (x0 + ((y * q) >> 15));
      } else {
        const int q = dy * 32768 / dx, yy0 = ln.p1y - ((q * ln.p1x) >> 15);
        c = static_cast<int>(32768.0f * std::sqrt(static_cast<float>(dx * dx) / static_cast<float>(dx * dx + dy * dy)));
        d = (y - yy0) - ((x * q) >> 15);
      }
      // The shift by 13 takes off all but two of the 15 fraction bits and so keeps quarters of a
      // pixel. The last shift removes those two bits together with the b bits of slope.
      const uint32_t u = ((static_cast<uint32_t>(std::abs(d)) * static_cast<uint32_t>(c)) >> 13) * static_cast<uint32_t>(slope);
      return static_cast<int>(u >> (b + 2)) - offset;
    });
  }
}

TEST(TiltShift, BigPictureStopsAtNineLevels) {
  Img src(3000, 4000);
  fillFlat(src.p, 1);
  Handle h(src.p);
  // Eight halvings bring 3000 down to 12, still wider than the 5 at which the 600 pixel picture
  // ends, so here it is the level count that stops the pyramid.
  EXPECT_EQ(shiftLevelCount(h.h), 9);
}

TEST(TiltShift, TinyPictureHasOneLevelAndCopies) {
  Img src(5, 40);
  fillPattern(src.p);
  Handle h(src.p);
  EXPECT_EQ(shiftLevelCount(h.h), 1);
  Img dst(5, 40);
  fillFlat(dst.p, 0);
  // With a single level there is nothing to blend with, so even a large amount gives the source.
  // The zero fill beforehand shows that the pixels were really written.
  AppplyShiftBlur(h.h, dst.p, 0.5f, nullptr, nullptr, nullptr);
  EXPECT_TRUE(same(src.p, dst.p));
}

TEST(TiltShift, LevelChoiceAndTopWeight) {
  Img src(600, 800);
  fillFlat(src.p, 255);
  Handle h(src.p);
  int L = 0, T = 0;
  shiftTopLevel(h.h, 0.009f, &L, &T);
  EXPECT_EQ(L, 3);
  EXPECT_EQ(T, 22118);
  shiftTopLevel(h.h, 0.0f, &L, &T);
  EXPECT_EQ(T, 0);
  shiftTopLevel(h.h, 1.0f, &L, &T);  // no level small enough: the last one, weight capped
  EXPECT_EQ(L, 7);
  // The cap keeps the highest set bit at 14, so the upper level of a blend is at most k + 1 = L. A
  // weight of 32768 would ask for level L + 1.
  EXPECT_EQ(T, 32767);
}

TEST(TiltShift, TopWeightShowsLevelsTwoAndThree) {
  // A uniform picture: every level is flat, so the blend is arithmetic on the level values.
  Img src(600, 800);
  fillFlat(src.p, 255);
  Handle h(src.p);
  Img dst(600, 800);
  AppplyShiftBlur(h.h, dst.p, 0.009f, nullptr, nullptr, nullptr);
  // (249 * 10650 + 248 * 5734) >> 14
  EXPECT_EQ(*dst.at(300, 400), (249 * 10650 + 248 * 5734) >> 14);
}

TEST(TiltShift, RoundWeightsRiseFromInnerToOuterRadius) {
  Img src(600, 800);
  fillFlat(src.p, 255);
  Handle h(src.p);
  Img dst(600, 800);
  AppplyShiftRound(h.h, dst.p, 0.009f, 300, 400, 50, 150, nullptr, 1, nullptr, nullptr);
  EXPECT_EQ(*dst.at(300, 400), 255);  // inside: sharp
  EXPECT_EQ(*dst.at(350, 400), 255);  // exactly radius1: weight 0
  EXPECT_EQ(*dst.at(300, 400 + 200), (249 * 10650 + 248 * 5734) >> 14);  // beyond R2: T
  // In between the value falls monotonically.
  int prev = 255;
  for (int d = 50; d <= 160; d += 5) {
    // The steps run from the inner radius to just beyond the outer one. Equal neighbours are
    // allowed, because values are truncated to bytes and stay constant past radius 150.
    const int v = *dst.at(300 + d, 400);
    EXPECT_LE(v, prev) << "distance " << d;
    prev = v;
  }
  // weight (int)(75 * 221.18) - 11059 = 5529 < 8192: the sharp picture blended with level 1.
  const int w = static_cast<int>(75.0f * (22118.0f / 100.0f)) - static_cast<int>((22118.0f / 100.0f) * 50.0f);
  EXPECT_EQ(*dst.at(375, 400), (255 * (8192 - w) + 251 * w) >> 13);
}

TEST(TiltShift, OuterRadiusBelowInnerActsAsTwiceInner) {
  Img src(300, 200);
  fillPattern(src.p);
  Handle h(src.p);
  Img a(300, 200), b(300, 200);
  AppplyShiftRound(h.h, a.p, 0.05f, 150, 100, 30, 10, nullptr, 1, nullptr, nullptr);
  // An outer radius of 10 inside an inner one of 30 is replaced by 2 * 30 = 60, which keeps the
  // width of the transition, the divisor of the slope, positive.
  AppplyShiftRound(h.h, b.p, 0.05f, 150, 100, 30, 60, nullptr, 1, nullptr, nullptr);
  EXPECT_TRUE(same(a.p, b.p));
}

TEST(TiltShift, AmountZeroKeepsEveryPixel) {
  Img src(120, 90);
  fillPattern(src.p);
  Handle h(src.p);
  Img dst(120, 90);
  // An amount of 0 makes the top weight 0, so the clamp forces the weight to 0 at any distance and
  // the radii have no effect.
  AppplyShiftRound(h.h, dst.p, 0.0f, 10, 10, 5, 20, nullptr, 1, nullptr, nullptr);
  EXPECT_TRUE(same(src.p, dst.p));
}

TEST(TiltShift, KeepSourceRendersAreDeterministicAndLeaveTheHandle) {
  Img src(200, 150);
  fillPattern(src.p);
  Handle h(src.p);
  Img a(200, 150), b(200, 150);
  AppplyShiftLine(h.h, a.p, 0.05f, 0, 20, 199, 120, 10, 40, nullptr, 1, nullptr, nullptr);
  AppplyShiftLine(h.h, b.p, 0.05f, 0, 20, 199, 120, 10, 40, nullptr, 1, nullptr, nullptr);
  EXPECT_TRUE(same(a.p, b.p));
  EXPECT_TRUE(same(shiftLevel(h.h, 0), src.p));
  // keepSource 0 writes the result into level 0.
  Img c(200, 150);
  // This render has to come last. Once level 0 holds the result, the handle no longer has the
  // source, and the comparisons above would start from a blurred picture.
  AppplyShiftLine(h.h, c.p, 0.05f, 0, 20, 199, 120, 10, 40, nullptr, 0, nullptr, nullptr);
  EXPECT_TRUE(same(c.p, a.p));
  EXPECT_TRUE(same(shiftLevel(h.h, 0), a.p));
}

TEST(TiltShift, VerticalLineBandIsSymmetric) {
  Img src(200, 120);
  fillFlat(src.p, 255);
  Handle h(src.p);
  Img dst(200, 120);
  // With dx = 0 the line takes the steep branch with q = 0, and the distance is simply x - 100.
  // Its absolute value makes the two sides equal.
  AppplyShiftLine(h.h, dst.p, 0.05f, 100, 0, 100, 119, 10, 50, nullptr, 1, nullptr, nullptr);
  for (int d : {0, 10, 20, 30, 60})
    EXPECT_EQ(*dst.at(100 + d, 60), *dst.at(100 - d, 60)) << "distance " << d;
  EXPECT_EQ(*dst.at(105, 60), 255);
  EXPECT_LT(*dst.at(160, 60), 255);
  // Along the band the value does not change.
  EXPECT_EQ(*dst.at(130, 5), *dst.at(130, 110));
}

TEST(TiltShift, FortyFiveDegreeLineUsesTheFlatBranch) {
  Img src(160, 160);
  fillFlat(src.p, 255);
  Handle h(src.p);
  Img dst(160, 160);
  // With dx equal to dy the strict comparison fails and distances are measured along y. The points
  // (100, 60) and (60, 100) then give -40 and 40, which have the same absolute value.
  AppplyShiftLine(h.h, dst.p, 0.05f, 0, 0, 159, 159, 5, 30, nullptr, 1, nullptr, nullptr);
  EXPECT_EQ(*dst.at(80, 80), 255);
  EXPECT_EQ(*dst.at(100, 60), *dst.at(60, 100));
  EXPECT_LT(*dst.at(150, 10), 255);
}

TEST(TiltShift, RegionRenderEqualsTheSameAreaOfTheWholeRender) {
  Img src(240, 180);
  fillPattern(src.p);
  Handle h(src.p);
  Img whole(240, 180);
  AppplyShiftBlur(h.h, whole.p, 0.03f, nullptr, nullptr, nullptr);
  // The cast lays this struct over _Position, so the order and types of the fields must match it.
  // The part starts at (40, 30) of a 240 x 180 whole, and its size comes from the destination
  // picture.
  struct Pos { IplImage* whole; int x, y, width, height; } pos{nullptr, 40, 30, 240, 180};
  Img part(100, 60);
  AppplyShiftBlur(h.h, part.p, 0.03f, reinterpret_cast<_Position*>(&pos), nullptr, nullptr);
  for (int y = 0; y < 60; ++y)
    ASSERT_EQ(0, std::memcmp(part.at(0, y), whole.at(40, 30 + y), 300)) << "row " << y;
}

TEST(TiltShift, AllocatorPairSeesEveryBlockBack) {
  Img src(130, 70);
  fillPattern(src.p);
  gLive = 0;
  ShiftData* h = doShiftStart(src.p, countingAlloc, countingFree);
  ASSERT_NE(h, nullptr);
  // More than one block must be outstanding while the handle lives; otherwise the final count of 0
  // would also hold if the allocator were never asked.
  EXPECT_GT(gLive, 1);
  Img dst(130, 70);
  AppplyShiftRound(h, dst.p, 0.05f, 60, 30, 5, 30, nullptr, 1, countingAlloc, countingFree);
  doShiftEnd(h, countingAlloc, countingFree);
  EXPECT_EQ(gLive, 0);
}

// Faults mended: none of these may crash, and dst keeps what it held.
TEST(TiltShift, AllocatorThatReturnsNothingGivesNoHandle) {
  Img src(130, 70);
  fillPattern(src.p);
  // The counts make the start fail at its first request and at later ones, when some blocks are
  // already held. Those must be given back before null is returned, which the count of 0 checks.
  for (int allowed : {0, 1, 3, 6}) {
    gLive = 0;
    gAllowed = allowed;
    ShiftData* h = doShiftStart(src.p, failingAlloc, countingFree);
    EXPECT_EQ(h, nullptr) << allowed;
    EXPECT_EQ(gLive, 0) << allowed;
  }
  // A render needs no further memory: with the allocator exhausted it still completes.
  gLive = 0;
  gAllowed = 1000;
  ShiftData* h = doShiftStart(src.p, failingAlloc, countingFree);
  ASSERT_NE(h, nullptr);
  Img expect(130, 70);
  AppplyShiftRound(h, expect.p, 0.05f, 60, 30, 5, 30, nullptr, 1, nullptr, nullptr);
  // From here any request would return null, so a picture equal to the earlier render shows that
  // drawing manages with the memory taken at the start.
  gAllowed = 0;
  Img dst(130, 70);
  fillFlat(dst.p, 7);
  AppplyShiftRound(h, dst.p, 0.05f, 60, 30, 5, 30, nullptr, 1, failingAlloc, countingFree);
  EXPECT_TRUE(same(dst.p, expect.p));
  doShiftEnd(h, failingAlloc, countingFree);
  EXPECT_EQ(gLive, 0);
}

TEST(TiltShift, DestinationOfWrongSizeOrTypeIsRefused) {
  Img src(120, 90);
  fillPattern(src.p);
  Handle h(src.p);
  Img small(60, 45);
  // The fill makes a refusal visible: a render that went ahead would replace the 9 with a blend of
  // the pattern.
  fillFlat(small.p, 9);
  AppplyShiftRound(h.h, small.p, 0.05f, 60, 45, 5, 30, nullptr, 1, nullptr, nullptr);
  EXPECT_EQ(*small.at(0, 0), 9);
  Img four(120, 90, 4);
  fillFlat(four.p, 9);
  AppplyShiftLine(h.h, four.p, 0.05f, 0, 0, 100, 50, 5, 30, nullptr, 1, nullptr, nullptr);
  AppplyShiftBlur(h.h, four.p, 0.05f, nullptr, nullptr, nullptr);
  EXPECT_EQ(*four.at(0, 0), 9);
  // These two calls have no result to check; they just have to return when the destination or the
  // handle is null.
  AppplyShiftBlur(h.h, nullptr, 0.05f, nullptr, nullptr, nullptr);
  AppplyShiftBlur(nullptr, small.p, 0.05f, nullptr, nullptr, nullptr);
  EXPECT_EQ(doShiftStart(four.p, nullptr, nullptr), nullptr);
}

TEST(TiltShift, TwoEqualLinePointsRenderTheRoundSpot) {
  Img src(120, 90);
  fillPattern(src.p);
  Handle h(src.p);
  Img a(120, 90), b(120, 90);
  // Two equal points define no direction, and the line rule would divide by dx = 0. The call is
  // therefore expected to draw the round spot around that point with the same radii.
  AppplyShiftLine(h.h, a.p, 0.05f, 60, 40, 60, 40, 10, 30, nullptr, 1, nullptr, nullptr);
  AppplyShiftRound(h.h, b.p, 0.05f, 60, 40, 10, 30, nullptr, 1, nullptr, nullptr);
  EXPECT_TRUE(same(a.p, b.p));
}

TEST(TiltShift, RegionOutsideThePictureStaysInside) {
  // A region right of and above the picture: every destination pixel maps past the top-right
  // corner and is brought to it, so each one shows the corner pixel as the whole-picture render
  // draws it (it lies far outside the sharp zone, where the floor weight plays no part).
  Img src(120, 90);
  fillPattern(src.p);
  Handle h(src.p);
  // The region has the picture's own size but starts at x = 500, y = -300, so its pixels map right
  // of column 119 and above row 0.
  struct Pos { IplImage* whole; int x, y, width, height; } pos{nullptr, 500, -300, 120, 90};
  auto everyPixelIs = [](IplImage* img, const uint8_t* want) {
    for (int y = 0; y < img->height; ++y)
      for (int x = 0; x < img->width; ++x) {
        const uint8_t* p = reinterpret_cast<uint8_t*>(img->imageData) + y * img->widthStep + 3 * x;
        if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2]) return false;
      }
    return true;
  };
  {
    Img whole(120, 90), dst(200, 200);
    AppplyShiftRound(h.h, whole.p, 0.05f, 60, 40, 10, 30, nullptr, 1, nullptr, nullptr);
    fillFlat(dst.p, 7);
    AppplyShiftRound(h.h, dst.p, 0.05f, 60, 40, 10, 30, reinterpret_cast<_Position*>(&pos), 1,
                     nullptr, nullptr);
    EXPECT_TRUE(everyPixelIs(dst.p, whole.at(119, 0)));
    // A counter-check: the whole render is not uniform, so matching the corner pixel throughout
    // dst is more than an effect of a flat picture.
    EXPECT_FALSE(everyPixelIs(whole.p, whole.at(119, 0)));
  }
  {
    Img whole(120, 90), dst(200, 200);
    AppplyShiftLine(h.h, whole.p, 0.05f, 0, 0, 5, 90, 10, 30, nullptr, 1, nullptr, nullptr);
    fillFlat(dst.p, 7);
    AppplyShiftLine(h.h, dst.p, 0.05f, 0, 0, 5, 90, 10, 30, reinterpret_cast<_Position*>(&pos), 1,
                    nullptr, nullptr);
    EXPECT_TRUE(everyPixelIs(dst.p, whole.at(119, 0)));
  }
  {
    // An empty region has nothing to draw: the destination keeps its bytes.
    Img dst(200, 200);
    fillFlat(dst.p, 7);
    const uint8_t seven[3] = {7, 7, 7};
    Pos empty{nullptr, 0, 0, 0, 0};
    AppplyShiftBlur(h.h, dst.p, 0.05f, reinterpret_cast<_Position*>(&empty), nullptr, nullptr);
    EXPECT_TRUE(everyPixelIs(dst.p, seven));
  }
}

TEST(TiltShift, DestinationMayBeTheStartPicture) {
  Img src(120, 90);
  fillPattern(src.p);
  Img copy(120, 90);
  cvCopy(src.p, copy.p);
  Handle h(src.p);
  Img expect(120, 90);
  // The expected picture is rendered first, while src is still intact. The second render
  // overwrites src as it goes, so it can match only if the handle reads pixels of its own.
  AppplyShiftRound(h.h, expect.p, 0.05f, 60, 40, 10, 30, nullptr, 1, nullptr, nullptr);
  AppplyShiftRound(h.h, src.p, 0.05f, 60, 40, 10, 30, nullptr, 1, nullptr, nullptr);
  EXPECT_TRUE(same(src.p, expect.p));
  // Compared with the copy taken at the start, this shows that the render really changed the
  // picture.
  EXPECT_FALSE(same(src.p, copy.p));
}

}  // namespace
