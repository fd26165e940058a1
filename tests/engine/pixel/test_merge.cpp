// Blend kernels on tables of pixel pairs, the alpha rules, and the merge stages.
#include "engine/pixel/prmerge.h"
#include "engine/pixel/prsampler.h"
#include "pixel_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

namespace m = pr::prmerge_hpp;

using KernelFn = int (*)(int b, int l, int w);

template <class Mode>
int grey(int b, int l, int w) {
  pr::PRColor base{b, b, b};
  pr::PRMMerge<Mode>::template Set<15>::run(base, pr::PRColor{l, l, l}, w);
  EXPECT_EQ(base.g, base.r);
  return base.r;
}

const std::map<std::string, KernelFn>& kernels() {
  static const std::map<std::string, KernelFn> k = {
      {"opacity", grey<m::m_opacity>},
      {"darken", grey<m::m_darken>},
      {"lighten", grey<m::m_lighten>},
      {"multiply", grey<m::m_multiply>},
      {"screen", grey<m::m_screen>},
      {"color_dodge", grey<m::m_color_dodge>},
      {"color_burn", grey<m::m_color_burn>},
      {"linear_dodge", grey<m::m_linear_dodge>},
      {"linear_burn", grey<m::m_linear_burn>},
      {"overlay", grey<m::m_overlay>},
      {"hard_light", grey<m::m_hard_light>},
      {"soft_light", grey<m::m_soft_light>},
      {"vivid_light", grey<m::m_vivid_light>},
      {"linear_light", grey<m::m_linear_light>},
      {"pin_light", grey<m::m_pin_light>},
      {"hard_mix", grey<m::m_hard_mix>},
      {"difference", grey<m::m_difference>},
      {"exclude", grey<m::m_exclude>},
      {"add", grey<m::m_add>},
      {"color_dodge_adobe", grey<m::m_color_dodge_adobe>},
  };
  return k;
}

struct Pair {
  const char* mode;
  int b, l, want;  // want: the result at full weight, f(b, l)
};

// Worked by hand from the mode formulas: b = 0.25 and l = 0.75, then b = 0.75 and l = 0.25,
// then the edge values the modes single out.
const Pair kPairs[] = {
    {"opacity", 8192, 24576, 24576},
    {"darken", 8192, 24576, 8192},
    {"lighten", 8192, 24576, 24576},
    {"multiply", 8192, 24576, 6144},
    {"screen", 8192, 24576, 26624},
    {"color_dodge", 8192, 24576, 32767},
    {"color_burn", 8192, 24576, 2},
    {"linear_dodge", 8192, 24576, 32767},
    {"linear_burn", 8192, 24576, 1},
    {"overlay", 8192, 24576, 12288},
    {"hard_light", 8192, 24576, 20481},
    {"soft_light", 8192, 24576, 12288},
    {"vivid_light", 8192, 24576, 16384},
    {"linear_light", 8192, 24576, 24577},
    {"pin_light", 8192, 24576, 16384},
    {"hard_mix", 8192, 24576, 32767},
    {"difference", 8192, 24576, 16384},
    {"exclude", 8192, 24576, 20480},
    {"add", 8192, 24576, 32768},
    {"color_dodge_adobe", 8192, 24576, 32767},

    {"multiply", 24576, 8192, 6144},
    {"screen", 24576, 8192, 26624},
    {"color_dodge", 24576, 8192, 32767},
    {"color_burn", 24576, 8192, 7},
    {"linear_burn", 24576, 8192, 1},
    {"overlay", 24576, 8192, 20481},
    {"hard_light", 24576, 8192, 12288},
    {"soft_light", 24576, 8192, 21504},
    {"vivid_light", 24576, 8192, 28672},
    {"linear_light", 24576, 8192, 8193},
    {"pin_light", 24576, 8192, 16384},
    {"hard_mix", 24576, 8192, 32767},
    {"exclude", 24576, 8192, 20480},
    {"color_dodge_adobe", 24576, 8192, 32767},
    {"color_dodge_adobe", 8192, 8192, 8192 + 8192 * 8192 / 24576},

    {"color_dodge", 12345, 0, 12345},  // no light: unchanged
    {"color_dodge", 4096, 16384, 8192},
    {"color_burn", 12345, 0, 0},  // no light, base below full: black
    {"color_burn", 32767, 0, 32767},
    {"linear_dodge", 100, 200, 300},
    {"linear_burn", 100, 200, 0},
    {"hard_mix", 16383, 16384, 32767},  // b + l = 32767
    {"hard_mix", 16383, 16383, 0},
    {"pin_light", 30000, 32000, 31232},  // b < 2 l - 32768
    {"pin_light", 20000, 8000, 16000},   // 2 l < b
    {"soft_light", 20000, 16384, 20000},  // factor 2 l - 32767 = 1: approximately b
    {"vivid_light", 32640, 32640, (32640 << 14) / 128},  // not clamped
    {"linear_light", 32640, 32640, 65153},
    {"difference", 100, 32000, 31900},
};

TEST(BlendKernels, EveryModeOnTheTableOfPairs) {
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(std::string(p.mode) + " b=" + std::to_string(p.b) + " l=" + std::to_string(p.l));
    const KernelFn k = kernels().at(p.mode);
    EXPECT_EQ(k(p.b, p.l, 32768), p.want);
    EXPECT_EQ(k(p.b, p.l, 0), p.b);  // no weight: base unchanged
    // Half weight mixes the base with f.
    EXPECT_EQ(k(p.b, p.l, 16384), int((int64_t(p.b) * 16384 + int64_t(p.want) * 16384) >> 15));
  }
}

// Full light (l = 32768) used to divide by zero in the dodge and vivid kernels, and the vivid
// quotient near full light overflowed the 32-bit mix at partial weight.
TEST(BlendKernels, DodgeAndVividAtFullLightNeitherDivideByZeroNorOverflow) {
  EXPECT_EQ(kernels().at("color_dodge")(16384, 32768, 32768), 32767);
  EXPECT_EQ(kernels().at("color_dodge")(0, 32768, 32768), 0);
  EXPECT_EQ(kernels().at("color_dodge_adobe")(16384, 32768, 32768), 32767);
  EXPECT_EQ(kernels().at("color_dodge_adobe")(0, 32768, 32768), 0);
  EXPECT_EQ(kernels().at("color_burn")(16384, -1, 32768), 0);
  const KernelFn vivid = kernels().at("vivid_light");
  for (int w : {32768, 16384, 3277, 1}) {
    SCOPED_TRACE(w);
    const int atFull = vivid(30000, 32768, w);
    const int below = vivid(30000, 32767, w);
    const int further = vivid(30000, 32640, w);
    EXPECT_GE(atFull, below);  // the curve keeps rising towards full light
    EXPECT_GE(below, further);
    EXPECT_GE(further, 30000);  // brighter than the base, never wrapped negative
  }
  EXPECT_EQ(vivid(0, 32768, 32768), 0);
  // The exact mix of the big quotient: (30000 * (32768 - 3277) + (30000 << 14) / 128 * 3277) >> 15.
  EXPECT_EQ(vivid(30000, 32640, 3277), int((int64_t(30000) * (32768 - 3277) + int64_t(3840000) * 3277) >> 15));
}

// The block form of soft light takes its roots from the processor's square root where it can:
// every channel value 0..32768 must give the root of the table, block by block.
TEST(BlendKernels, SoftLightRootsOfEveryChannelMatchTheTable) {
#if PR_GATHER_AVX2
  if (!pr::use_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  const int32_t* table = m::soft_root_table();
  alignas(32) int b[pr::kLanes], root[pr::kLanes];
  for (int start = 0; start <= 32768; start += pr::kLanes) {
    for (int k = 0; k < pr::kLanes; ++k) b[k] = std::min(start + k, 32768);
    pr::detail::soft_roots_avx2(b, root);
    for (int k = 0; k < pr::kLanes; ++k) ASSERT_EQ(root[k], table[b[k]]) << "channel " << b[k];
  }
#else
  GTEST_SKIP() << "no AVX2 path on this processor family";
#endif
}

// The block form of vivid light works eight lanes at a time on the AVX2 path: against the kernel
// for every blend with edge and middle bases, and every base with edge and middle blends, at
// full weight and at weights of every size.
TEST(BlendKernels, VividLightLanesMatchTheKernel) {
#if PR_GATHER_AVX2
  if (!pr::use_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  constexpr int kEdges[pr::kLanes] = {0,     1,     2,     8191,  16383, 16384, 16385, 20000,
                                      24576, 30000, 32639, 32640, 32766, 32767, 32768, 12345};
  constexpr int kWeights[pr::kLanes] = {0,     1,    2,     3277, 16383, 16384, 16385, 32767,
                                        32768, 7,    9999,  24576, 1,   32768, 100,   30000};
  alignas(32) int base[pr::kLanes], blend[pr::kLanes];
  const auto check = [&](const char* what, int v) {
    for (bool full : {true, false}) {
      alignas(32) int out[pr::kLanes];
      std::copy(base, base + pr::kLanes, out);
      pr::detail::vivid_lanes_avx2(out, blend, kWeights, full);
      for (int k = 0; k < pr::kLanes; ++k)
        ASSERT_EQ(out[k], m::m_vivid_light::run<15>(base[k], blend[k], full ? 32768 : kWeights[k]))
            << what << " " << v << ", base " << base[k] << ", blend " << blend[k] << ", full " << full;
    }
  };
  for (int v = 0; v <= 32768; ++v) {
    for (int k = 0; k < pr::kLanes; ++k) {
      base[k] = kEdges[k];
      blend[k] = v;
    }
    check("blend", v);
    for (int k = 0; k < pr::kLanes; ++k) {
      base[k] = v;
      blend[k] = kEdges[k];
    }
    check("base", v);
  }
#else
  GTEST_SKIP() << "no AVX2 path on this processor family";
#endif
}

template <class Mode>
void expectOpaqueStays() {
  for (int w : {0, 16384, 32768}) {
    pr::PRColorA o{5000, 6000, 7000, 32768};
    pr::PRMMerge<Mode>::template Set<15>::run(o, pr::PRColorA{1000, 2000, 3000, 32768}, w);
    EXPECT_EQ(o.a, 32768) << w;
  }
}

TEST(BlendKernels, AlphaRules) {
  using Op = pr::PRMMerge<m::m_opacity>::Set<15>;
  using Mul = pr::PRMMerge<m::m_multiply>::Set<15>;
  // A transparent base takes the blend's colour and the weight as alpha.
  pr::PRColorA t{100, 200, 300, 0};
  Op::run(t, pr::PRColor{9000, 8000, 7000}, 20000);
  EXPECT_EQ(t.r, 9000);
  EXPECT_EQ(t.b, 7000);
  EXPECT_EQ(t.a, 20000);
  // Half alpha at half weight: 16384 + 16384 - 8192.
  pr::PRColorA h{16384, 16384, 16384, 16384};
  Mul::run(h, pr::PRColor{16384, 16384, 16384}, 16384);
  EXPECT_EQ(h.a, 24576);
  EXPECT_EQ(h.r, (16384 * 16384 + 8192 * 16384) >> 15);
  // Opaque stays opaque whatever the mode and weight.
  expectOpaqueStays<m::m_screen>();
  expectOpaqueStays<m::m_vivid_light>();
  expectOpaqueStays<m::m_difference>();
  // A blend alpha of 0 removes the weight: colour and alpha stay, a transparent base takes the
  // blend's colour and keeps alpha 0.
  pr::PRColor c{1000, 2000, 3000};
  Op::run(c, pr::PRColorA{9000, 9000, 9000, 0}, 32768);
  EXPECT_EQ(c.r, 1000);
  pr::PRColorA a{1000, 2000, 3000, 12000};
  Op::run(a, pr::PRColorA{9000, 9000, 9000, 0}, 32768);
  EXPECT_EQ(a.r, 1000);
  EXPECT_EQ(a.a, 12000);
  pr::PRColorA z{1000, 2000, 3000, 0};
  Op::run(z, pr::PRColorA{9000, 8000, 7000, 0}, 32768);
  EXPECT_EQ(z.r, 9000);
  EXPECT_EQ(z.a, 0);
  // Blend alpha scales the weight: half alpha at full weight mixes half way.
  pr::PRColor d{0, 0, 0};
  Op::run(d, pr::PRColorA{16384, 16384, 16384, 16384}, 32768);
  EXPECT_EQ(d.r, 8192);
}

TEST(BlendKernels, OtherPrecisions) {
  pr::PRColor b{4000, 100, 0};
  pr::PRMMerge<m::m_opacity>::Set<12>::run(b, pr::PRColor{0, 0, 0}, 1024);  // a quarter of the way to black
  EXPECT_EQ(b.r, (4000 * 3072) >> 12);
  pr::PRColor raw{200, 100, 255};
  pr::PRMMerge<m::m_multiply>::Set<8>::run(raw, pr::PRColor{128, 255, 255}, 256);
  EXPECT_EQ(raw.r, (200 * 128) >> 8);
  EXPECT_EQ(raw.g, (100 * 255) >> 8);
}

TEST(BlendKernels, WholeColourKernels) {
  // Grey base and grey blend: luminosity gives the blend's grey.
  pr::PRColor g{8000, 8000, 8000};
  pr::PRMLuminosity::Set<15>::run(g, pr::PRColor{20000, 20000, 20000}, 32768);
  EXPECT_EQ(g.r, 20000);
  EXPECT_EQ(g.b, 20000);
  auto luma = [](const pr::PRColor& c) { return (9798 * c.r + 19234 * c.g + 3736 * c.b) >> 15; };
  const pr::PRColor base{20000, 10000, 5000}, blend{3000, 9000, 30000};
  const int d = luma(base) - luma(blend);
  pr::PRColor col = base;
  pr::PRMColor::Set<15>::run(col, blend, 32768);
  EXPECT_EQ(col.r, blend.r + d);
  EXPECT_EQ(col.g, blend.g + d);
  EXPECT_EQ(col.b, blend.b + d);
  pr::PRColor lum = base;
  pr::PRMLuminosity::Set<15>::run(lum, blend, 16384);
  EXPECT_EQ(lum.r, (base.r * 16384 + (base.r - d) * 16384) >> 15);
}

// Merge stages over one pixel: base and blend from the tuple.
using MergeTuple = boost::tuple<pr::PRColorA, pr::PRColorA, int>;
template <class Kernel>
using Merge = pr::ColorMerge<pr::PRParam<0>, pr::PRParam<1>, pr::PRParam<2>, Kernel, 15>;
template <class Kernel>
using Clip = pr::ColorMergeClip<pr::PRParam<0>, pr::PRParam<1>, pr::PRParam<2>, Kernel, 15>;

TEST(MergeStages, WholeColourKernelsTakeBlendAlphaAndKeepBaseAlpha) {
  MergeTuple t(pr::PRColorA{20000, 10000, 5000, 12000}, pr::PRColorA{3000, 9000, 30000, 0}, 32768);
  pr::PRColorA r = ptest::eval<Merge<pr::PRMColor>>(t);
  EXPECT_EQ(r.r, 20000);  // blend alpha 0: no weight
  EXPECT_EQ(r.a, 12000);
  boost::get<1>(t).a = 32768;
  r = ptest::eval<Merge<pr::PRMLuminosity>>(t);
  EXPECT_EQ(r.a, 12000);
  EXPECT_NE(r.r, 20000);
}

TEST(MergeStages, ClipKeepsTheBaseAlpha) {
  // Over a transparent base the colour becomes the blend mixed with itself; alpha stays 0.
  MergeTuple t(pr::PRColorA{100, 100, 100, 0}, pr::PRColorA{8192, 24576, 16384, 32768}, 32768);
  pr::PRColorA r = ptest::eval<Clip<pr::PRMMerge<m::m_multiply>>>(t);
  EXPECT_EQ(r.a, 0);
  EXPECT_EQ(r.r, (8192 * 8192) >> 15);
  EXPECT_EQ(r.g, (24576 * 24576) >> 15);
  boost::get<0>(t) = pr::PRColorA{16384, 16384, 16384, 20000};
  r = ptest::eval<Clip<pr::PRMMerge<m::m_opacity>>>(t);
  EXPECT_EQ(r.a, 20000);
  EXPECT_EQ(r.r, 8192);
  // A base without alpha counts as opaque.
  boost::tuple<pr::PRColor, pr::PRColorA, int> o(pr::PRColor{16384, 0, 0}, pr::PRColorA{0, 0, 0, 32768}, 16384);
  pr::PRColorA q = ptest::eval<pr::ColorMergeClip<pr::PRParam<0>, pr::PRParam<1>, pr::PRParam<2>,
                                                  pr::PRMMerge<m::m_opacity>, 15>>(o);
  EXPECT_EQ(q.a, 32768);
  EXPECT_EQ(q.r, 8192);
}

TEST(MergeStages, VignettingWeightAtPrecision12) {
  // The picture laid over black with a Q12 lens-falloff weight: the centre keeps its colour.
  using Pipe = pr::ColorMerge<pr::PRConstColor<0, 0, 0>, pr::PRParam<0>,
                              pr::ColorVignetting<pr::PRConstPoint<-100, 0>, 12>, pr::PRMMerge<m::m_opacity>, 12>;
  boost::tuple<pr::PRColor> t(pr::PRColor{20000, 20000, 20000});
  const pr::PRColor centre = ptest::eval<Pipe>(t, 100, 100, 200, 200);
  const pr::PRColor edge = ptest::eval<Pipe>(t, 300, 100, 200, 200);
  EXPECT_NEAR(centre.r, 20000, 20);
  EXPECT_EQ(edge.r, 20000 * 1024 >> 12);
}

}  // namespace
