// BilinearSampler: mapping, interpolation, wrap modes, the single-channel mask.
#include "engine/pixel/prsampler.h"
#include "pixel_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using MapTuple = boost::tuple<const IplImage*, pr::PRVector4>;

// The picture is tuple element 0 and the mapping element 1, in MapTuple's order. The defaults give
// an unscaled Q15 result from ARGB bytes, so a test names only the parameters it varies.
template <class Out, class Wrap, class Layout = pr::C_ARGB, int Percent = 100, int Precision = 15>
using Sampler = pr::BilinearSampler<unsigned char, Out, pr::PRParam<0>, pr::PRParam<1>, Precision, Wrap, true, Layout,
                                    Percent>;

// A texture whose texel (c, r) has colour bytes R = 10 c + 1, G = 10 r + 1, B = 7 and alpha 255.
ptest::TightImage gridTexture(int w, int h) {
  // Bytes are pushed in A, R, G, B order, row by row without padding, to suit C_ARGB. Column and
  // row can be told apart only up to index 25, whose byte is 251; 26 would give 261 and wrap to 5.
  std::vector<uint8_t> b;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      b.push_back(255);
      b.push_back(uint8_t(10 * c + 1));
      b.push_back(uint8_t(10 * r + 1));
      b.push_back(7);
    }
  return ptest::TightImage(w, h, b);
}

// A small repeatable stream of pseudo-random words.
struct XorShift {
  // This is the whole state and must start nonzero: shifts and xors of 0 give 0 again, and the
  // stream would stay there.
  uint32_t salt;
  uint32_t operator()() {
    salt ^= salt << 13;
    salt ^= salt >> 17;
    salt ^= salt << 5;
    return salt;
  }
};

// Expected Q15 colour of a gridTexture texel: a byte is widened by 7 bits, so texel (3, 2) is 31
// << 7 = 3968, 21 << 7 = 2688 and 896. It must keep the same formula as gridTexture.
pr::PRColor texel(int c, int r) { return pr::PRColor{(10 * c + 1) << 7, (10 * r + 1) << 7, 7 << 7}; }

void expectColor(const pr::PRColor& got, const pr::PRColor& want, const char* what) {
  EXPECT_EQ(got.r, want.r) << what;
  EXPECT_EQ(got.g, want.g) << what;
  EXPECT_EQ(got.b, want.b) << what;
}

TEST(BilinearSampler, RepeatHoldsTheEdgeTexelsExactly) {
  ptest::TightImage tex = gridTexture(4, 3);
  struct Case {
    const char* name;
    pr::PRVector4 map;
    int x, y;
    pr::PRColor want;
  } cases[] = {
      {"before the start", {-5 << 15, -9 << 15, 32768, 32768}, 0, 0, texel(0, 0)},
      {"beyond the end", {0, 0, 32768, 32768}, 40, 30, texel(3, 2)},
      {"on a texel", {0, 0, 32768, 32768}, 2, 1, texel(2, 1)},
      {"last column, pair collapses", {0, 0, 32768, 32768}, 3, 0, texel(3, 0)},
  };
  // With a step of 32768 each output pixel moves one whole texel, so fractions are 0 and the
  // results are exact. Pixel (40, 30) asks for column 40 and row 30 and has to be held at column 3
  // and row 2.
  for (const Case& c : cases) {
    MapTuple t(tex.get(), c.map);
    expectColor(ptest::eval<Sampler<pr::PRColor, pr::PRWRepeat>>(t, c.x, c.y), c.want, c.name);
  }
}

TEST(BilinearSampler, PictureAndMappingFromVectorsOfTheTuple) {
  ptest::TightImage first = gridTexture(2, 2);
  ptest::TightImage second = gridTexture(5, 4);
  using Piece = pr::BilinearSampler<unsigned char, pr::PRColor, pr::PRVIndex<0, 1>, pr::PRVIndex<1, 1>, 15,
                                    pr::PRWRepeat, true, pr::C_ARGB, 100>;
  // A wrong choice of either element shows in the result: the 2 by 2 first picture has no texel
  // (3, 2), and the first mapping is all zero and would give texel (0, 0).
  boost::tuple<std::vector<IplImage*>, std::vector<pr::PRVector4>> t(
      std::vector<IplImage*>{first.get(), second.get()},
      std::vector<pr::PRVector4>{{0, 0, 0, 0}, {3 << 15, 2 << 15, 0, 0}});
  expectColor(ptest::eval<Piece>(t), texel(3, 2), "second piece, second mapping");
}

TEST(BilinearSampler, InterpolatesVerticallyThenHorizontally) {
  ptest::TightImage tex = gridTexture(2, 2);
  // Half way in both directions: bytes 1 and 11 -> 6 (vertical pair equal on R), then Q15.
  MapTuple t(tex.get(), pr::PRVector4{16384, 16384, 0, 0});
  pr::PRColor c = ptest::eval<Sampler<pr::PRColor, pr::PRWRepeat>>(t);
  // The weights add up to 32768, so the sum is a byte scaled by 15 bits, and dropping 8 leaves the
  // 7 of a Q15 colour: 12 * 16384 >> 8 = 768, which is 6 << 7.
  EXPECT_EQ(c.r, (1 * 16384 + 11 * 16384) >> 8);  // t0 = 1, t1 = 11
  EXPECT_EQ(c.g, (6 * 32768) >> 8);               // t0 = t1 = 6
  EXPECT_EQ(c.b, 7 << 7);
}

TEST(BilinearSampler, StretchMappingStartsOnTheFirstTexelAndStaysInside) {
  ptest::TightImage tex = gridTexture(5, 4);
  const int W = 37, H = 23;
  // The span is the distance between the first and last texel, divided by the output size and
  // rounded down: 131072 / 37 gives 3542 across and 98304 / 23 gives 4274 down.
  const pr::PRVector4 m{0, 0, ((5 << 15) - 32768) / W, ((4 << 15) - 32768) / H};
  MapTuple t(tex.get(), m);
  expectColor(ptest::eval<Sampler<pr::PRColor, pr::PRWNone>>(t, 0, 0, W, H), texel(0, 0), "first pixel");
  // The last pixel lands at 3542 * 36 = 127512, below 131072 where column 4 starts. The left texel
  // is then column 3 at most, and its right neighbour still exists.
  EXPECT_LT(m.x0 + m.dx * (W - 1), 4 << 15);
  EXPECT_LT(m.y0 + m.dy * (H - 1), 3 << 15);
}

TEST(BilinearSampler, UniformBytesReadLikeDirectReads) {
  struct Case {
    uint8_t alpha, colour;
    // Colour is byte << 7, so 255 gives 32640. Alpha from 128 up counts one more, so 255 reaches
    // exactly 32768 and 128 gives 129 << 7 = 16512, while 127 stays at 127 << 7.
    int wantColour, wantAlpha;
  } cases[] = {{255, 255, 32640, 32768}, {0, 0, 0, 0}, {128, 128, 16384, 16512}, {127, 9, 9 << 7, 127 << 7}};
  for (const Case& c : cases) {
    ptest::TightImage tex(3, 3, std::vector<uint8_t>(36, 0));
    for (int i = 0; i < 9; ++i) {
      tex.bytes[4 * i] = c.alpha;
      tex.bytes[4 * i + 1] = tex.bytes[4 * i + 2] = tex.bytes[4 * i + 3] = c.colour;
    }
    // Pixel (1, 1) falls at 13122 and 24455, so both fractions are nonzero and four texels are
    // mixed. Equal bytes must come through that mix unchanged.
    MapTuple t(tex.get(), pr::PRVector4{12345, 23456, 777, 999});
    pr::PRColorA a = ptest::eval<Sampler<pr::PRColorA, pr::PRWRepeat>>(t, 1, 1);
    EXPECT_EQ(a.r, c.wantColour) << int(c.colour);
    EXPECT_EQ(a.a, c.wantAlpha) << int(c.alpha);
  }
}

// The interpolation against the two-step definition, on pseudo-random texels and fractions
// including the extremes (fractions 0 and 32767, bytes 0 and 255).
TEST(BilinearSampler, InterpolationMatchesTheTwoStepDefinition) {
  XorShift next{12345u};
  // a and b are the upper and lower texel of the left column, c and d those of the right. The
  // vertical step truncates to a whole byte before the horizontal one, so the order matters: 0 and
  // 255 at fraction 32767 give 254.
  auto sum = [](const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, int k, int fy, int fx) {
    const int t0 = (a[k] * (32768 - fy) + b[k] * fy) >> 15;
    const int t1 = (c[k] * (32768 - fy) + d[k] * fy) >> 15;
    return t0 * (32768 - fx) + t1 * fx;
  };
  for (int i = 0; i < 20000; ++i) {
    uint8_t px[16];
    for (uint8_t& b : px) {
      const uint32_t r = next();
      // The low three bits force 0 or 255 in one draw out of eight each; otherwise the byte comes
      // from higher bits, independent of that choice.
      b = (r & 7) == 0 ? 0 : (r & 7) == 1 ? 255 : uint8_t(r >> 8);
    }
    // The periods 5 and 7 share no factor, so every pairing of extreme fractions turns up within
    // 35 rounds: i = 15 gives fy 0 with fx 32767, and i = 21 the reverse.
    const int fy = (i % 5 == 0) ? 0 : (i % 5 == 1) ? 32767 : int(next() & 32767);
    const int fx = (i % 7 == 0) ? 0 : (i % 7 == 1) ? 32767 : int(next() & 32767);
    const uint8_t *p00 = px, *p10 = px + 4, *p01 = px + 8, *p11 = px + 12;
    pr::PRColorA a;
    pr::prsampler_hpp::TC<15>::bilinear(a, p00, p10, p01, p11, fy, fx, pr::C_ARGB(), 0);
    const int s0 = sum(p00, p10, p01, p11, 0, fy, fx);
    // 4194304 is 128 << 15, so the extra 32768 adds one byte step to alpha from 128 up. It is
    // applied to the interpolated sum, not to the four source bytes.
    ASSERT_EQ(a.a, (s0 > 4194303 ? s0 + 32768 : s0) >> 8) << i;
    ASSERT_EQ(a.r, sum(p00, p10, p01, p11, 1, fy, fx) >> 8) << i;
    ASSERT_EQ(a.g, sum(p00, p10, p01, p11, 2, fy, fx) >> 8) << i;
    ASSERT_EQ(a.b, sum(p00, p10, p01, p11, 3, fy, fx) >> 8) << i;
    pr::PRColor raw;
    // At precision 8 the result is the plain byte, hence a shift by 15 instead of 8.
    pr::prsampler_hpp::TC<8>::bilinear(raw, p00, p10, p01, p11, fy, fx, pr::C_ARGB(), 0);
    ASSERT_EQ(raw.g, sum(p00, p10, p01, p11, 2, fy, fx) >> 15) << i;
    int mask = 0;
    // An int output receives a single channel, byte 3 under C_BGRA, and follows the alpha rule
    // with its extra step rather than the colour rule.
    pr::prsampler_hpp::TC<15>::bilinear(mask, p00, p10, p01, p11, fy, fx, pr::C_BGRA(), 0);
    const int s3 = sum(p00, p10, p01, p11, 3, fy, fx);
    ASSERT_EQ(mask, (s3 > 4194303 ? s3 + 32768 : s3) >> 8) << i;
  }
}

TEST(BilinearSampler, PrecisionEightGivesInterpolatedBytes) {
  ptest::TightImage tex = gridTexture(2, 1);
  MapTuple t(tex.get(), pr::PRVector4{16384, 0, 0, 0});
  pr::PRColor c = ptest::eval<Sampler<pr::PRColor, pr::PRWRepeat, pr::C_ARGB, 100, 8>>(t);
  EXPECT_EQ(c.r, 6);
  EXPECT_EQ(c.b, 7);
}

TEST(BilinearSampler, SingleChannelMaskReadsByteThreeWithPercent) {
  ptest::TightImage white(2, 2, std::vector<uint8_t>(16, 255));
  MapTuple t(white.get(), pr::PRVector4{0, 0, 100, 100});
  EXPECT_EQ((ptest::eval<Sampler<int, pr::PRWNone, pr::C_BGRA>>(t)), 32768);
  EXPECT_EQ((ptest::eval<Sampler<int, pr::PRWNone, pr::C_BGRA, 51>>(t)), 32768 * 51 / 100);
  EXPECT_EQ(32768 * 51 / 100, 16711);
  // Only byte 3 is set, so reading another channel would give 0. 200 is above 127 and therefore
  // counts as 201.
  ptest::TightImage blueOnly(1, 2, {0, 0, 0, 200, 0, 0, 0, 200});
  MapTuple t2(blueOnly.get(), pr::PRVector4{0, 0, 0, 0});
  EXPECT_EQ((ptest::eval<Sampler<int, pr::PRWNone, pr::C_BGRA>>(t2)), 201 << 7);
}

TEST(BilinearSampler, TileWrapsAtTheEndAndPairsTheLastColumnWithTheFirst) {
  ptest::TightImage tex = gridTexture(4, 2);
  // Clamping would give column 3 here, so this tells tiling from PRWRepeat.
  MapTuple atEnd(tex.get(), pr::PRVector4{4 << 15, 0, 0, 0});
  expectColor(ptest::eval<Sampler<pr::PRColor, pr::PRWTile>>(atEnd), texel(0, 0), "u = W << 15");
  MapTuple lastHalf(tex.get(), pr::PRVector4{(3 << 15) + 16384, 0, 0, 0});
  // Column 3 (R byte 31) half way towards column 0 (R byte 1).
  EXPECT_EQ((ptest::eval<Sampler<pr::PRColor, pr::PRWTile>>(lastHalf)).r, (31 * 16384 + 1 * 16384) >> 8);
}

// A negative coordinate used to leave a negative remainder and read before the picture.
TEST(BilinearSampler, TileAtNegativeCoordinatesStaysInsideThePicture) {
  ptest::TightImage tex = gridTexture(4, 3);
  struct Case {
    int u, v;
    pr::PRColor want;
  } cases[] = {
      {-(1 << 15), 0, texel(3, 0)},
      {-(5 << 15), -(1 << 15), texel(3, 2)},
      {-(8 << 15), -(3 << 15), texel(0, 0)},
  };
  // C++ division truncates towards zero, so -5 % 4 is -1 and the width must be added to reach
  // column 3. The multiples -8 and -3 must land on 0, not on the width or height.
  for (const Case& c : cases) {
    MapTuple t(tex.get(), pr::PRVector4{c.u, c.v, 0, 0});
    expectColor(ptest::eval<Sampler<pr::PRColor, pr::PRWTile>>(t), c.want, "negative tile");
  }
}

// A mask one texel wide or high used to read its right or lower neighbour from outside it.
TEST(BilinearSampler, NoneWrapMaskUnderTwoPixelsReadsOnlyItself) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 3}, std::pair{3, 1}}) {
    ptest::TightImage mask(w, h, std::vector<uint8_t>(size_t(w) * h * 4, 200));
    // The added 1000 gives a one-texel side a nonzero fraction, so a neighbour would carry weight.
    // On a side of three, pixel 9 reaches 8281 * 9 = 74529, past the last texel at 65536.
    const pr::PRVector4 m{0, 0, ((w << 15) - 32768) / 9 + 1000, ((h << 15) - 32768) / 9 + 1000};
    MapTuple t(mask.get(), m);
    for (int y = 0; y < 10; y += 3)
      for (int x = 0; x < 10; x += 3) {
        EXPECT_EQ((ptest::eval<Sampler<int, pr::PRWNone, pr::C_BGRA>>(t, x, y, 10, 10)), 201 << 7);
        EXPECT_EQ((ptest::eval<Sampler<pr::PRColorA, pr::PRWNone>>(t, x, y, 10, 10)).a, 201 << 7);
      }
  }
}

}  // namespace

namespace {
// The texel pairs of a block from the stepped-down row: eight neighbouring lanes whose texels lie
// within eight of the first lane's are picked from one load, any other block is gathered; both
// must read exactly the texels at the offsets. Spans of seven (the widest picked) and eight (the
// narrowest gathered), offsets running backwards, and the row's last texel.
TEST(BilinearSampler, BlockTexelPairsReadTheTexelsAtTheirOffsets) {
#if PR_GATHER_AVX2
  if (!pr::use_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  constexpr int kTexels = 40;
  // Eight spare words let an eight-word load start at the last texel, 39, and end at 46 inside the
  // vector. They stay 0, a value none of the forty texels has.
  std::vector<uint32_t> row(kTexels + 8);
  for (int i = 0; i < kTexels; ++i) row[size_t(i)] = 0x01020304u * uint32_t(i + 1) ^ 0xA5000000u;
  XorShift next{99u};
  alignas(32) int o0[pr::kLanes], o1[pr::kLanes];
  alignas(32) uint32_t q0[pr::kLanes], q1[pr::kLanes];
  const auto check = [&](const char* what) {
    // Offsets are in bytes, four to a texel, which is why check divides them by 4 to find the
    // expected word.
    pr::detail::texel_pairs_avx2(row.data(), o0, o1, q0, q1);
    for (int k = 0; k < pr::kLanes; ++k) {
      ASSERT_EQ(q0[k], row[size_t(o0[k] / 4)]) << what << " lane " << k;
      ASSERT_EQ(q1[k], row[size_t(o1[k] / 4)]) << what << " lane " << k;
    }
  };
  for (int span : {1, 7, 8, 12}) {
    for (int first = 0; first + span < kTexels; first += 3) {
      for (int k = 0; k < pr::kLanes; ++k) {
        // Lanes are spread evenly: span 12 gives 0, 1, 3, 4, 6, 7, 9, 10 above first. The second
        // offsets are the first ones moved on by a lane, ending at first + span.
        o0[k] = 4 * (first + k % 8 * span / 8);
        o1[k] = 4 * std::min(first + (k % 8 + 1) * span / 8, kTexels - 1);
      }
      check("rising");
      // Both arrays are reversed together, so pairs stay matched while the first lane now holds
      // the highest offset and the others lie below it.
      std::reverse(o0, o0 + 8);
      std::reverse(o1, o1 + 8);
      check("falling");
    }
  }
  for (int i = 0; i < 2000; ++i) {
    // Spreads of 1 to 10 fall on both sides of the limit of eight, with repeated and unordered
    // offsets; the clamp below makes blocks near the end pile up on texel 39.
    const int first = int(next() % kTexels), spread = 1 + int(next() % 10);
    for (int k = 0; k < pr::kLanes; ++k) {
      o0[k] = 4 * std::min(kTexels - 1, first + int(next() % unsigned(spread)));
      o1[k] = 4 * std::min(kTexels - 1, first + int(next() % unsigned(spread)));
    }
    check("random");
  }
#else
  GTEST_SKIP() << "no AVX2 path on this processor family";
#endif
}
}  // namespace
