// Gaussian helpers and monochrome toning (new_wb).
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <random>
#include <cmath>
#include <numeric>
#include <vector>

#include "engine/effects/looks_bytes.h"
#include "engine/effects/zqeffect2.h"
#include "engine/pixel/cpu_paths.h"
#include "support/test_images.h"

namespace {

using vtest::IplPtr;
using vtest::px;

// The vector holds the centre weight and one side of a symmetric kernel, so the full sum counts
// w[0] once and the rest twice. It must not be empty, since begin() + 1 is taken without a check.
int kernelSum(const std::vector<int>& w) { return w[0] + 2 * std::accumulate(w.begin() + 1, w.end(), 0); }

TEST(GaussBlur, WeightCountsAndSums) {
  // A count of 21 stands for 2 * 21 - 1 = 41 taps. The sums lie near 1024 because the blur divides
  // with a shift by 10, though the integer weights do not add up to it exactly. Even at 1026 a
  // white area still fits a byte: (255 * 1026 + 512) >> 10 = 262142 >> 10 = 255.
  struct Case {
    float sigma;
    size_t count;
    int sum;
  } cases[] = {{10.0f, 21, 1025}, {15.0f, 28, 1021}, {40.0f, 45, 1026}};
  for (const Case& c : cases) {
    const std::vector<int> w = looks::gaussWeights(c.sigma);
    EXPECT_EQ(w.size(), c.count) << "sigma " << c.sigma;
    EXPECT_EQ(kernelSum(w), c.sum) << "sigma " << c.sigma;
  }
  const std::vector<int> w10 = looks::gaussWeights(10.0f);
  EXPECT_EQ(w10[0], 43);
  EXPECT_EQ(w10[1], 42);
  EXPECT_EQ(w10[2], 42);
}

TEST(GaussBlur, SigmaWithoutSpreadKeepsThePicture) {
  IplPtr src = vtest::makeNoise(9, 7, 2);
  // NaN fails every ordered comparison, so a guard written as sigma <= 0 would let it through. The
  // loop holds it to the same plain copy as zero and the negative sigma.
  for (float sigma : {0.0f, -3.0f, std::nanf("")}) {
    IplPtr out = vtest::makeImage(9, 7);
    GaussBlur(src.get(), out.get(), sigma);
    EXPECT_TRUE(vtest::sameBytes(out.get(), src.get())) << sigma;
  }
}

TEST(GaussBlur, ImpulseSpreadsSymmetricallyBySeparableWeights) {
  // Sigma 10 has 21 weights and so reaches 20 pixels each way. From the centre at 30 that spans 10
  // to 50, inside the 61 pixels, so no repeated edge enters the expected values.
  IplPtr img = vtest::makeFlat(61, 61, 0, 0, 0, 0);
  px(img.get(), 30, 30)[2] = 255;
  IplPtr out = vtest::makeImage(61, 61);
  GaussBlur(img.get(), out.get(), 10.0f);
  const std::vector<int> w = looks::gaussWeights(10.0f);
  // The vertical pass rounds to a byte before the horizontal one reads it, so the expected value
  // is rounded twice as well. With w[0] = 43 the first step gives (43 * 255 + 512) >> 10 = 11, and
  // that 11 is what the second step weighs.
  const int column = (w[0] * 255 + 512) >> 10;
  EXPECT_EQ(px(out.get(), 30, 30)[2], (w[0] * column + 512) >> 10);
  for (int d = 1; d < 30; ++d) {
    EXPECT_EQ(px(out.get(), 30 - d, 30)[2], px(out.get(), 30 + d, 30)[2]);
    EXPECT_EQ(px(out.get(), 30, 30 - d)[2], px(out.get(), 30, 30 + d)[2]);
  }
  EXPECT_EQ(px(out.get(), 30, 30)[1], 0);  // other channels untouched by the impulse
}

// The plain definition: vertical pass into bytes, then horizontal, edges repeated.
IplPtr referenceBlur(const IplImage* src, float sigma) {
  const std::vector<int> w = looks::gaussWeights(sigma);
  // K counts the centre, so the offsets below run from -(K - 1) to K - 1 and the weight is found
  // at the offset's absolute value.
  const int K = int(w.size()), W = src->width, H = src->height;
  IplPtr mid = vtest::makeImage(W, H), out = vtest::makeImage(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c) {
        int acc = 0;
        for (int k = -(K - 1); k < K; ++k) acc += w[std::abs(k)] * px(src, x, std::clamp(y + k, 0, H - 1))[c];
        // Adding 512, half of 1024, makes the shift round to nearest. The cap matters when the
        // weights sum to more than 1024: a result of 256 would wrap to 0 in the byte.
        px(mid.get(), x, y)[c] = uint8_t(std::min((acc + 512) >> 10, 255));
      }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c) {
        int acc = 0;
        // This pass weighs the rounded bytes of mid, not the wider sums behind them. Swapping the
        // passes or keeping more precision between them would round differently, and the
        // comparisons here are byte for byte.
        for (int k = -(K - 1); k < K; ++k) acc += w[std::abs(k)] * px(mid.get(), std::clamp(x + k, 0, W - 1), y)[c];
        px(out.get(), x, y)[c] = uint8_t(std::min((acc + 512) >> 10, 255));
      }
  return out;
}

TEST(GaussBlur, MatchesThePlainTwoPassDefinition) {
  IplPtr src = vtest::makeNoise(37, 23, 77, true);
  // Sigma 15 has 28 weights and reaches 27 rows, more than the picture's 23, so each vertical
  // window runs past both the top and the bottom edge.
  for (float sigma : {1.0f, 5.0f, 10.0f, 15.0f}) {
    IplPtr out = vtest::makeImage(37, 23);
    GaussBlur(src.get(), out.get(), sigma);
    EXPECT_TRUE(vtest::sameBytes(out.get(), referenceBlur(src.get(), sigma).get())) << "sigma " << sigma;
  }
}

// The vector line forms (byte products, wide blocks, sums of boxes) and the portable ones give the
// plain definition's bytes. Rows of 83 pixels run whole blocks, a half block and a byte tail; the
// extreme pictures push the 16-bit partial sums to their largest.
TEST(GaussBlur, VectorAndPortablePathsGiveTheSameBytes) {
  struct Case {
    const char* name;
    IplPtr src;
  };
  Case cases[] = {{"noise", vtest::makeNoise(83, 29, 51, true)},
                  {"white", vtest::makeFlat(83, 29, 255, 255, 255, 255)},
                  {"stripes", vtest::makeNoise(83, 29, 52, true)}};
  // This overwrites the noise in all four channels with blocks three pixels wide and two rows
  // high. The term c puts neighbouring channels in opposite phase, so a byte taken from the wrong
  // channel turns 0 into 255.
  for (int y = 0; y < 29; ++y)
    for (int x = 0; x < 83; ++x)
      for (int c = 0; c < 4; ++c) px(cases[2].src.get(), x, y)[c] = ((x / 3 + y / 2 + c) & 1) ? 255 : 0;
  for (const Case& c : cases)
    for (float sigma : {1.0f, 3.0f, 5.0f, 10.0f, 15.0f, 40.0f}) {
      // One reference serves both settings, so the two paths are held to the plain definition and
      // through it to each other.
      const IplPtr expected = referenceBlur(c.src.get(), sigma);
      for (bool vector : {true, false}) {
        pr::set_vector_paths(vector);
        IplPtr out = vtest::makeImage(83, 29);
        GaussBlur(c.src.get(), out.get(), sigma);
        // The switch goes back to the vector setting right after the call under test, so the code
        // that follows does not inherit the portable one.
        pr::set_vector_paths(true);
        EXPECT_TRUE(vtest::sameBytes(out.get(), expected.get()))
            << c.name << " sigma " << sigma << (vector ? " vector" : " portable");
      }
    }
}

// Two blurs made row by row together are the two blurs made apart, also into the source itself.
TEST(GaussBlur, RowPairsAreTheTwoBlurs) {
  IplPtr src = vtest::makeNoise(83, 29, 53, true);
  for (auto [a, b] : {std::pair{15.0f, 5.0f}, std::pair{40.0f, 1.0f}})
    for (bool vector : {true, false}) {
      pr::set_vector_paths(vector);
      // The separate blurs run under the same path setting as the pair, so a mismatch points at
      // the row-by-row pairing and not at a difference between paths.
      IplPtr ea = vtest::makeImage(83, 29), eb = vtest::makeImage(83, 29);
      GaussBlur(src.get(), ea.get(), a);
      GaussBlur(src.get(), eb.get(), b);
      IplPtr ga = vtest::makeImage(83, 29), gb = vtest::makeImage(83, 29), gs = vtest::makeImage(83, 29);
      // The copy serves as source and destination at once. Sigma 40 reaches 44 rows, more than the
      // 29 there are, so late rows still need the first source rows long after the callback has
      // overwritten them.
      IplPtr inPlace = vtest::clone(src.get());
      looks::blurredRowPairs(inPlace.get(), inPlace.get(), a, b,
                             [&](int y, const uint8_t* ra, const uint8_t* rb, const uint8_t* rs) {
                               std::memcpy(px(ga.get(), 0, y), ra, 83 * 4);
                               std::memcpy(px(gb.get(), 0, y), rb, 83 * 4);
                               std::memcpy(px(gs.get(), 0, y), rs, 83 * 4);
                               // The zeroing must stay behind the three copies, because rs may
                               // point into this very row. It also makes a late read of an
                               // overwritten source row visible, as zeros would enter the blur.
                               std::memset(px(inPlace.get(), 0, y), 0, 83 * 4);  // the look writes its row
                             });
      pr::set_vector_paths(true);
      EXPECT_TRUE(vtest::sameBytes(ga.get(), ea.get())) << a << (vector ? " vector" : " portable");
      EXPECT_TRUE(vtest::sameBytes(gb.get(), eb.get())) << b << (vector ? " vector" : " portable");
      // Even in place, the third pointer has to deliver the row as it was before the callback
      // wrote to it.
      EXPECT_TRUE(vtest::sameBytes(gs.get(), src.get()));
    }
}

// The curves of a row by byte permutes and pixel by pixel: every byte through its channel's table,
// alpha kept, in place too; the row length leaves a tail after the 64-byte blocks.
TEST(Curves, RowFormsGiveEveryByteItsChannelsTable) {
  // The second curve falls while the other two rise from different starts, so a byte sent through
  // a neighbouring channel's table gives a different result.
  const looks::Curves3 t = looks::sampledCurves({0, 30, 60, 90, 120, 150, 180, 210, 240, 255},
                                                {255, 200, 150, 120, 100, 80, 60, 40, 20, 0},
                                                {10, 16, 40, 64, 100, 128, 170, 192, 230, 250});
  IplPtr src = vtest::makeNoise(331, 3, 54, true);
  // The length passed to curvesRow is in bytes, not pixels. Here it is 1324 = 20 * 64 + 44, which
  // leaves 44 bytes after the whole blocks.
  const int n = 331 * 4;
  for (bool vector : {true, false}) {
    pr::set_vector_paths(vector);
    for (int y = 0; y < 3; ++y) {
      const uint8_t* s = px(src.get(), 0, y);
      // The in-place run works on a copy of the row, so s keeps the input from which the expected
      // bytes are computed.
      std::vector<uint8_t> out(n), inPlace(s, s + n);
      looks::curvesRow(s, out.data(), n, t);
      looks::curvesRow(inPlace.data(), inPlace.data(), n, t);
      for (int i = 0; i < n; i += 4) {
        // Byte 0 of a pixel is alpha and passes unchanged; bytes 1, 2 and 3 go through the r, g
        // and b tables.
        const uint8_t expected[4] = {s[i], t.r[s[i + 1]], t.g[s[i + 2]], t.b[s[i + 3]]};
        for (int c = 0; c < 4; ++c) {
          ASSERT_EQ(out[size_t(i + c)], expected[c]) << i << "," << c << (vector ? " vector" : " portable");
          ASSERT_EQ(inPlace[size_t(i + c)], expected[c]) << i << "," << c;
        }
      }
    }
  }
  pr::set_vector_paths(true);
}

TEST(GaussContractReserve, IsTheSourceLessItsBlurAroundMidGrey) {
  IplPtr src = vtest::makeNoise(37, 23, 78, true);
  for (bool invert : {false, true}) {
    IplPtr out = vtest::makeImage(37, 23);
    GaussContractReserve(src.get(), out.get(), 5.0f, invert);
    IplPtr blur = referenceBlur(src.get(), 5.0f);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x)
        for (int c = 0; c < 4; ++c) {
          // The clamp comes before the inversion. A source of 200 over a blur of 90 gives 238, or
          // 17 inverted; a source of 0 over a blur of 200 gives -72, which becomes 0, or 255
          // inverted.
          const int v = std::clamp(px(src.get(), x, y)[c] - px(blur.get(), x, y)[c] + 128, 0, 255);
          ASSERT_EQ(px(out.get(), x, y)[c], invert ? 255 - v : v) << x << "," << y << "," << c;
        }
  }
}

TEST(GaussBlur, InPlaceEqualsSeparateDestination) {
  IplPtr src = vtest::makeNoise(37, 23, 9, true);
  // The two chains differ in their first call alone: here the blur overwrites its own source,
  // below it writes to a separate picture. The second call then carries any difference through to
  // the final comparison.
  IplPtr in = vtest::clone(src.get());
  GaussBlur(in.get(), in.get(), 10.0f);
  GaussContractReserve(in.get(), in.get(), 5.0f, true);
  IplPtr sep2 = vtest::makeImage(37, 23);
  GaussBlur(src.get(), sep2.get(), 10.0f);
  GaussContractReserve(sep2.get(), sep2.get(), 5.0f, true);
  EXPECT_TRUE(vtest::sameBytes(in.get(), sep2.get()));
}

TEST(GaussContractReserve, FlatPictureGivesMidGrey) {
  IplPtr flat = vtest::makeFlat(30, 20, 255, 200, 90, 10);
  IplPtr out = vtest::makeImage(30, 20);
  GaussContractReserve(flat.get(), out.get(), 10.0f, false);
  // At sigma 10 the weights sum to 1025 and all four levels survive the blur, for example (200 *
  // 1025 + 512) >> 10 = 200. The difference is therefore 0 and the result exactly 128, or 255 -
  // 128 = 127 when inverted.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(px(out.get(), 15, 10)[c], 128) << c;
  GaussContractReserve(flat.get(), out.get(), 10.0f, true);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(px(out.get(), 3, 17)[c], 127) << c;
  // Weights summing to 1021 lose a little light, so bright flat areas come out above mid-grey.
  GaussContractReserve(flat.get(), out.get(), 15.0f, false);
  // A level of 200 falls to (200 * 1021 + 512) >> 10 = 199 in the first pass and to 198 in the
  // second, which gives 200 - 198 + 128 = 130.
  EXPECT_GT(px(out.get(), 15, 10)[1], 128);
}

// --- new_wb ---------------------------------------------------------------------------------

IplPtr render(int n, const IplImage* src) {
  IplPtr dst = vtest::makeImage(src->width, src->height);
  new_wb(src, dst.get(), n, nullptr);
  return dst;
}

TEST(NewWb, OutOfRangeVariantsRunTheFirst) {
  IplPtr src = vtest::makeNoise(16, 12, 4);
  IplPtr first = render(1, src.get());
  // The values 0 and 10 sit directly outside the valid range of 1 to 9. The check after the loop
  // shows that variants 1 and 2 differ, without which the equality would say nothing about which
  // one ran.
  for (int n : {0, 10, -3}) EXPECT_TRUE(vtest::sameBytes(first.get(), render(n, src.get()).get())) << n;
  EXPECT_FALSE(vtest::sameBytes(first.get(), render(2, src.get()).get()));
}

TEST(NewWb, FirstVariantValues) {
  IplPtr src = vtest::makeImage(5, 1);
  // The triples are red, green, blue and land in bytes 1 to 3, behind the alpha in byte 0.
  const uint8_t pixels[5][3] = {{0, 255, 0}, {0, 0, 255}, {255, 0, 0}, {204, 204, 204}, {128, 128, 128}};
  for (int x = 0; x < 5; ++x) {
    px(src.get(), x, 0)[0] = 255;
    for (int c = 0; c < 3; ++c) px(src.get(), x, 0)[c + 1] = pixels[x][c];
  }
  IplPtr out = render(1, src.get());
  for (int c = 1; c < 4; ++c) {
    EXPECT_EQ(px(out.get(), 0, 0)[c], 0) << "green turns black";
    EXPECT_EQ(px(out.get(), 1, 0)[c], 0) << "blue turns black";
    // Red is compared with the grey 204 pixel of the same render, so this line checks the grey
    // that red is reduced to and does not depend on the exact toning curve.
    EXPECT_EQ(px(out.get(), 2, 0)[c], px(out.get(), 3, 0)[c]) << "red toned as grey 204";
  }
  EXPECT_EQ(px(out.get(), 4, 0)[1], 71);
  EXPECT_EQ(px(out.get(), 4, 0)[2], 73);
  EXPECT_EQ(px(out.get(), 4, 0)[3], 71);
}

// new_wb4 blurred into the destination and new_wb7 wrote its high-pass there, then both read
// the source, which in place was already gone.
TEST(NewWb, NewWb4AndNewWb7InPlaceReadTheSourceBeforeOverwritingIt) {
  IplPtr src = vtest::makeNoise(40, 28, 17, true);
  for (int n = 1; n <= 9; ++n) {
    IplPtr separate = render(n, src.get());
    IplPtr inPlace = vtest::clone(src.get());
    new_wb(inPlace.get(), inPlace.get(), n, nullptr);
    EXPECT_TRUE(vtest::sameBytes(separate.get(), inPlace.get())) << "new_wb" << n;
  }
}

// new_wb5 and new_wb8 blurred temporaries whose alpha was never written, and no variant gave a
// fresh destination an alpha.
TEST(NewWb, TemporaryAndFreshDestinationAlphaComeFromTheSource) {
  IplPtr src = vtest::makeNoise(33, 21, 23, true);
  for (int n = 1; n <= 9; ++n) {
    // The fill is a marker: a destination byte that new_wb leaves unwritten keeps 0x5A here but
    // not in the picture from render, so the two would differ.
    IplPtr fresh = vtest::makeFilled(33, 21, 0x5A);
    new_wb(src.get(), fresh.get(), n, nullptr);
    IplPtr zeroed = render(n, src.get());
    EXPECT_TRUE(vtest::sameBytes(fresh.get(), zeroed.get())) << "new_wb" << n;
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 33; ++x) ASSERT_EQ(px(fresh.get(), x, y)[0], px(src.get(), x, y)[0]) << "new_wb" << n;
  }
}

TEST(NewWb, EveryVariantChangesAPhoto) {
  IplPtr src = vtest::makeRamp(32, 24);
  // A variant that merely copied its input would show a difference of 0; the threshold of 10 also
  // rules out a change of a few rounding steps.
  for (int n = 1; n <= 9; ++n) EXPECT_GT(vtest::maxDiff(src.get(), render(n, src.get()).get()), 10) << n;
}

TEST(NewWb, MonochromeVariantsWriteGreyTones) {
  // Variants 1 to 4 tone one grey with three nearly equal curves.
  IplPtr src = vtest::makeNoise(20, 10, 31);
  for (int n = 1; n <= 4; ++n) {
    IplPtr out = render(n, src.get());
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) {
        const uint8_t* p = px(out.get(), x, y);
        ASSERT_LE(std::abs(p[1] - p[2]), 8) << n;
        ASSERT_LE(std::abs(p[1] - p[3]), 8) << n;
      }
  }
}

// new_wb 1 to 8 with the vector rows and with the portable ones: a width of 83 leaves a tail after
// the blocks of sixteen; random and 0/255 stripes push the soft light, the luma lift and the mixer
// to their limits, in place too.
TEST(NewWb, VectorAndPortableRowsGiveTheSameBytes) {
  IplPtr noise = vtest::makeNoise(83, 9, 61, true), stripes = vtest::makeNoise(83, 9, 62, true);
  // The loop starts at channel 1, so alpha keeps its noise. The term c * x / 5 lets the channels
  // drift apart along a row: at x = 5, y = 0 they are 255, 0, 255, which gives strongly coloured
  // pixels besides black and white.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 83; ++x)
      for (int c = 1; c < 4; ++c) px(stripes.get(), x, y)[c] = ((x / 2 + y + c * x / 5) & 1) ? 255 : 0;
  for (const IplImage* src : {noise.get(), stripes.get()})
    for (int n = 1; n <= 8; ++n) {
      // The portable result is made first and becomes the reference for two vector renders, one
      // into a fresh picture and one in place.
      pr::set_vector_paths(false);
      IplPtr portable = render(n, src);
      pr::set_vector_paths(true);
      IplPtr inPlace = vtest::clone(src);
      new_wb(inPlace.get(), inPlace.get(), n, nullptr);
      EXPECT_TRUE(vtest::sameBytes(render(n, src).get(), portable.get())) << "new_wb" << n;
      EXPECT_TRUE(vtest::sameBytes(inPlace.get(), portable.get())) << "new_wb" << n << " in place";
    }
}

// The AVX2 lanes of the toning rows against the byte forms, on every input they can meet. The
// wrappers keep the vectors inside.
using Lanes = int16_t[16];
// The target attribute allows AVX2 code in this function alone, and flatten inlines the calls so
// that no vector crosses a function boundary. The caller must have checked pr::use_avx2(). Loads
// and stores are the unaligned kind because Lanes is a plain int16_t array.
[[gnu::target("avx2"), gnu::flatten]] void softLanes(const Lanes x, const Lanes c, Lanes root, Lanes soft) {
  const __m256i X = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
  const __m256i C = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(root), looks::v8::isqrt8(X));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(soft), looks::v8::softLight(X, C));
}
[[gnu::target("avx2"), gnu::flatten]] void mixerLanes(const looks::MixerWeights& w, const Lanes r, const Lanes g,
                                                      const Lanes b, Lanes grey) {
  const looks::v16::Planes c{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b))};
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(grey), looks::v16::Mixer16(w).grey(c));
}
// One weight is spread over all sixteen lanes, so it has to fit int16_t; the test stays within the
// mixer's limit on both sides.
[[gnu::target("avx2"), gnu::flatten]] void partLanes(const Lanes d, int w, Lanes q) {
  const __m256i D = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), looks::v16::Mixer16::part(D, _mm256_set1_epi16(int16_t(w))));
}
[[gnu::target("avx2"), gnu::flatten]] void lumaLanes(const Lanes r, const Lanes g, const Lanes b, int shift,
                                                     Lanes out) {
  const looks::v16::Planes c{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b))};
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), looks::v16::luma(c, shift));
}

TEST(ToningLanes, RootsAndSoftLightEqualTheByteForms) {
  if (!pr::use_avx2()) GTEST_SKIP() << "no AVX2";
  for (int c = 0; c < 256; ++c)
    for (int x0 = 0; x0 < 256; x0 += 16) {
      // Each round pairs sixteen consecutive x with one c, so the two loops cover all 65536 pairs
      // of byte values.
      Lanes x, cs, root, soft;
      for (int k = 0; k < 16; ++k) {
        x[k] = int16_t(x0 + k);
        cs[k] = int16_t(c);
      }
      softLanes(x, cs, root, soft);
      for (int k = 0; k < 16; ++k) {
        ASSERT_EQ(root[k], looks::isqrt8(x[k])) << x[k];
        ASSERT_EQ(soft[k], looks::softLight(x[k], c)) << "x " << x[k] << " c " << c;
      }
    }
}

// The quotient by multiply-high for every difference and every weight it takes, then the whole
// grey for the weights of the looks and the limits, over levels with ties and random ones.
TEST(ToningLanes, MixerGreyEqualsTheByteForm) {
  if (!pr::use_avx2()) GTEST_SKIP() << "no AVX2";
  const int limit = looks::v16::kMixer16Limit;
  for (int w = -limit; w <= limit; ++w)
    for (int d0 = 0; d0 < 256; d0 += 16) {
      Lanes d, q;
      for (int k = 0; k < 16; ++k) d[k] = int16_t(d0 + k);
      partLanes(d, w, q);
      // The expected quotient truncates towards zero, as C++ division does. For d = 255 and w =
      // -46 it is -11730 / 100 = -117, where a plain multiply-high would round down to -118.
      for (int k = 0; k < 16; ++k) ASSERT_EQ(q[k], d[k] * w / 100) << "d " << d[k] << " w " << w;
    }
  const looks::MixerWeights weights[] = {{80, 94, -46, 60, -22, 91},     {13, 170, 138, 93, -61, -22},
                                         {35, 104, -1, 63, 36, 114},     {171, 171, 171, 171, 171, 171},
                                         {-171, -171, -171, -171, -171, -171}, {171, -171, 0, -171, 171, 1}};
  // Eleven fixed and nine random levels on three axes give 20 * 20 * 20 = 8000 triples. Using the
  // same list for all axes is what produces the ties between channels.
  std::vector<int> levels = {0, 1, 2, 99, 100, 101, 127, 128, 129, 254, 255};
  std::mt19937 rng(7);
  for (int i = 0; i < 9; ++i) levels.push_back(int(rng() % 256));
  std::vector<int> r, g, b;
  for (int x : levels)
    for (int y : levels)
      for (int z : levels) {
        r.push_back(x);
        g.push_back(y);
        b.push_back(z);
      }
  while (r.size() % 16) r.push_back(0), g.push_back(0), b.push_back(0);
  for (const looks::MixerWeights& w : weights) {
    // The 16-bit form is compared only for weights that its own check accepts, so the sets at the
    // limit of 171 must pass it first.
    ASSERT_TRUE(looks::v16::fitsMixer16(w));
    for (size_t i = 0; i < r.size(); i += 16) {
      Lanes lr, lg, lb, grey;
      for (int k = 0; k < 16; ++k) {
        lr[k] = int16_t(r[i + k]);
        lg[k] = int16_t(g[i + k]);
        lb[k] = int16_t(b[i + k]);
      }
      mixerLanes(w, lr, lg, lb, grey);
      for (int k = 0; k < 16; ++k)
        ASSERT_EQ(grey[k], looks::mixGrey(lr[k], lg[k], lb[k], w)) << lr[k] << "," << lg[k] << "," << lb[k];
    }
  }
  // One step beyond the limit must be refused on the positive and on the negative side, in
  // whichever of the six places it stands.
  EXPECT_FALSE(looks::v16::fitsMixer16({0, 0, 172, 0, 0, 0}));
  EXPECT_FALSE(looks::v16::fitsMixer16({0, 0, 0, 0, -172, 0}));
}

// The luma of planes of differences (-255..255): every corner of the cube, then random ones.
TEST(ToningLanes, LumaOfPlanesEqualsTheIntegerForm) {
  if (!pr::use_avx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(11);
  for (int round = 0; round < 64; ++round) {
    Lanes r, g, b;
    for (int k = 0; k < 16; ++k) {
      // In round 0 the lowest three bits of k choose the signs, so eight lanes cover the eight
      // corners and the other eight repeat them. Lane 5 gets r = 255, g = -255, b = 255.
      r[k] = int16_t(round == 0 ? (k & 1 ? 255 : -255) : int(rng() % 511) - 255);
      g[k] = int16_t(round == 0 ? (k & 2 ? 255 : -255) : int(rng() % 511) - 255);
      b[k] = int16_t(round == 0 ? (k & 4 ? 255 : -255) : int(rng() % 511) - 255);
    }
    for (int shift : {15, 16}) {
      Lanes out;
      lumaLanes(r, g, b, shift, out);
      // The three weights sum to 32768, so a shift of 15 keeps the full scale and 16 halves it.
      // Negative sums round down: with all planes at -255 the results are -255 and -128.
      for (int k = 0; k < 16; ++k)
        ASSERT_EQ(out[k], (9798 * r[k] + 19234 * g[k] + 3736 * b[k] + 8192) >> shift)
            << r[k] << "," << g[k] << "," << b[k] << " >> " << shift;
    }
  }
}

}  // namespace
