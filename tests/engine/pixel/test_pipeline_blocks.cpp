// The executer's block-a-step rendering (portable and AVX2 builds) against the
// pixel-by-pixel one, over a table of pipelines, and the lane forms of the kernels against the
// per-pixel kernels on tables of values, in range and out of it.
#include "engine/pixel/prconvert.h"
#include "engine/pixel/prmerge.h"
#include "engine/pixel/prsampler.h"
#include "pipeline_blocks_cases.h"
#include "pixel_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace m = pr::prmerge_hpp;
using blocktest::next;

// Every mode on channels in range; the 64-bit fallback (the lane kernels' own test covers it for
// every mode) and the transparent base for a few. The pipelines are rendered a group a file in
// test_pipeline_blocks_1.cpp .. _4.cpp.
TEST(PipelineBlocks, EveryModeRendersTheSameBytesInBlocks) {
  blocktest::every_mode_1();
  blocktest::every_mode_2();
  blocktest::every_mode_3();
}

TEST(PipelineBlocks, EveryStageRendersTheSameBytesInBlocks) { blocktest::every_stage(); }

// Values a kernel meets: the range's edges and middle, just outside it, and far outside.
std::vector<int> probeValues() {
  std::vector<int> v = {0, 1, 127, 128, 16383, 16384, 16385, 32767, 32768, 32769, -1, -32768, 65536, 1 << 24, -(1 << 24)};
  uint32_t s = 5;
  for (int i = 0; i < 200; ++i) v.push_back(int(next(s) % 32769u));
  return v;
}

// The lane kernels as the AVX2 row loop builds them (its look-ups gathered).
#if PR_GATHER_AVX2
using Avx2Slots = pr::BlockSlotsOf<true>;
template <class Mode, bool Full>
[[gnu::target("avx2"), gnu::flatten]] void modeLanesAvx2(int (&b)[3][pr::kLanes], const int (&l)[3][pr::kLanes],
                                                        const int* w) {
  pr::detail::mode_lanes<Mode, 15, Avx2Slots, Full>(b, l, w);
}
[[gnu::target("avx2"), gnu::flatten]] void lookupLanesAvx2(const int* table, const int* in, int* out) {
  pr::prcolor_hpp::lookup1024_lanes<Avx2Slots>(table, in, out);
}
#endif
using PortableSlots = pr::BlockSlotsOf<false>;

template <class Mode>
void expectModeLanes(const char* name) {
  const std::vector<int> vals = probeValues();
  const int weights[] = {0, 1, 9000, 16384, 32767, 32768, 40000, -5};
  uint32_t s = 9;
  for (int round = 0; round < 400; ++round) {
    int b[3][pr::kLanes], l[3][pr::kLanes], w[pr::kLanes], want[3][pr::kLanes];
    // Most rounds in range (the 32-bit kernels); every fifth with one lane outside. Every third
    // at full weight throughout, the form a merge at full strength takes.
    const bool inside = round % 5 != 0;
    const bool full = round % 3 == 0;
    // Every seventh: channels within +-46340, mostly outside 0..32768.
    const bool near = round % 7 == 0;
    for (int k = 0; k < pr::kLanes; ++k) {
      w[k] = full ? 32768 : inside ? weights[next(s) % 6] : weights[next(s) % 8];
      for (int n = 0; n < 3; ++n) {
        b[n][k] = inside ? int(next(s) % 32769u) : vals[next(s) % vals.size()];
        l[n][k] = inside ? vals[4 + next(s) % 5] : vals[next(s) % vals.size()];
        if (inside && (next(s) & 1)) l[n][k] = int(next(s) % 32769u);
        if (near) {
          b[n][k] = int(next(s) % 92681u) - 46340;
          l[n][k] = int(next(s) % 92681u) - 46340;
        }
        want[n][k] = Mode::template run<15>(b[n][k], l[n][k], w[k]);
      }
    }
    int gathered[3][pr::kLanes];
    std::memcpy(gathered, b, sizeof b);
    if (full)
      pr::detail::mode_lanes<Mode, 15, PortableSlots, true>(b, l, w);
    else
      pr::detail::mode_lanes<Mode, 15, PortableSlots>(b, l, w);
    for (int n = 0; n < 3; ++n)
      for (int k = 0; k < pr::kLanes; ++k)
        ASSERT_EQ(b[n][k], want[n][k]) << name << " round " << round << " channel " << n << " lane " << k;
#if PR_GATHER_AVX2
    if (!pr::use_avx2()) continue;
    if (full)
      modeLanesAvx2<Mode, true>(gathered, l, w);
    else
      modeLanesAvx2<Mode, false>(gathered, l, w);
    for (int n = 0; n < 3; ++n)
      for (int k = 0; k < pr::kLanes; ++k)
        ASSERT_EQ(gathered[n][k], want[n][k]) << name << " (avx2) round " << round << " channel " << n << " lane " << k;
#endif
  }
}

TEST(PipelineBlocks, ModeLanesEqualThePixelKernels) {
  expectModeLanes<m::m_opacity>("opacity");
  expectModeLanes<m::m_darken>("darken");
  expectModeLanes<m::m_lighten>("lighten");
  expectModeLanes<m::m_multiply>("multiply");
  expectModeLanes<m::m_screen>("screen");
  expectModeLanes<m::m_color_dodge>("color dodge");
  expectModeLanes<m::m_color_burn>("color burn");
  expectModeLanes<m::m_linear_dodge>("linear dodge");
  expectModeLanes<m::m_linear_burn>("linear burn");
  expectModeLanes<m::m_overlay>("overlay");
  expectModeLanes<m::m_hard_light>("hard light");
  expectModeLanes<m::m_soft_light>("soft light");
  expectModeLanes<m::m_vivid_light>("vivid light");
  expectModeLanes<m::m_linear_light>("linear light");
  expectModeLanes<m::m_pin_light>("pin light");
  expectModeLanes<m::m_hard_mix>("hard mix");
  expectModeLanes<m::m_difference>("difference");
  expectModeLanes<m::m_exclude>("exclude");
  expectModeLanes<m::m_add>("add");
  expectModeLanes<m::m_color_dodge_adobe>("color dodge (adobe)");
}

TEST(PipelineBlocks, CurveAndColourModelLanesEqualThePixelForms) {
  const std::vector<int> vals = probeValues();
  std::vector<int> table = pr::make_table(std::vector<pr::PRFPoint>{{0, 0.9f}, {0.5f, 0.2f}, {1, 0.95f}});
  uint32_t s = 3;
  for (int round = 0; round < 500; ++round) {
    pr::Lanes<pr::PRColor> rgb;
    pr::Lanes<pr::PRHSV> hsv;
    int in[pr::kLanes], out[pr::kLanes];
    for (int k = 0; k < pr::kLanes; ++k) {
      in[k] = round % 3 ? int(next(s) % 40000u) - 1000 : vals[next(s) % vals.size()];
      for (int n = 0; n < 3; ++n) rgb.c[n][k] = round % 4 ? int(next(s) % 32769u) : int(next(s) % 4) * 8192;
      hsv.c[0][k] = int(next(s) % (6 * 4096 + 100));
      hsv.c[1][k] = int(next(s) % 32769u);
      hsv.c[2][k] = int(next(s) % 32769u);
    }
    pr::prcolor_hpp::lookup1024_lanes<PortableSlots>(table.data(), in, out);
    int gathered[pr::kLanes];
    std::memcpy(gathered, out, sizeof out);
#if PR_GATHER_AVX2
    if (pr::use_avx2()) lookupLanesAvx2(table.data(), in, gathered);
#endif
    pr::Lanes<pr::PRHSV> toHsv;
    pr::prconvert_hpp::RGB2HSVFilter::lanes(rgb, toHsv);
    pr::Lanes<pr::PRColor> toRgb;
    pr::prconvert_hpp::HSV2RGBFilter::lanes(hsv, toRgb);
    for (int k = 0; k < pr::kLanes; ++k) {
      ASSERT_EQ(out[k], pr::prcolor_hpp::lookup1024(table.data(), in[k])) << in[k];
      ASSERT_EQ(gathered[k], out[k]) << in[k];
      const pr::PRHSV h = pr::prconvert_hpp::RGB2HSVFilter::run(pr::lane(rgb, k));
      ASSERT_EQ(pr::lane(toHsv, k).h, h.h);
      ASSERT_EQ(pr::lane(toHsv, k).s, h.s);
      ASSERT_EQ(pr::lane(toHsv, k).v, h.v);
      const pr::PRColor c = pr::prconvert_hpp::HSV2RGBFilter::run(pr::lane(hsv, k));
      ASSERT_EQ(pr::lane(toRgb, k).r, c.r);
      ASSERT_EQ(pr::lane(toRgb, k).g, c.g);
      ASSERT_EQ(pr::lane(toRgb, k).b, c.b);
    }
  }
}

}  // namespace
