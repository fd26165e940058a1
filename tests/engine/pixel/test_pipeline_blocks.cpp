// The executer's block-a-step rendering (portable and AVX2 builds) against the
// pixel-by-pixel one, over a table of pipelines, and the lane forms of the kernels against the
// per-pixel kernels on tables of values, in range and out of it.
#include "engine/pixel/prconvert.h"
#include "engine/pixel/prmerge.h"
#include "engine/pixel/prsampler.h"
#include "pixel_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

namespace m = pr::prmerge_hpp;

uint32_t next(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// Noise over gradients, with some transparent and half-transparent pixels.
std::vector<uint8_t> picture(int w, int h, uint32_t start) {
  std::vector<uint8_t> v(size_t(w) * h * 4);
  uint32_t s = start;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &v[(size_t(y) * w + x) * 4];
      const uint32_t n = next(s);
      p[0] = (n & 7) == 0 ? 0 : (n & 7) == 1 ? uint8_t(n >> 24) : 255;
      p[1] = uint8_t(x * 255 / std::max(1, w - 1) + (n >> 8 & 15));
      p[2] = uint8_t(y * 255 / std::max(1, h - 1) + (n >> 12 & 31));
      p[3] = uint8_t(n >> 16);
    }
  return v;
}

using Tuple = boost::tuple<const IplImage*, pr::PRColor, const IplImage*, pr::PRVector4, const IplImage*,
                           pr::PRVector4, pr::PRColorMat, pr::PRPoint, pr::PRHSV>;

using Src = pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColor, 15, pr::PRConstPoint<0, 0>, pr::PRWNone,
                                   false, pr::C_ARGB>;
using SrcA = pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColorA, 15, pr::PRConstPoint<0, 0>,
                                    pr::PRWNone, false, pr::C_ARGB>;
using SrcShifted = pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColor, 15, pr::PRConstPoint<-3, 1>,
                                          pr::PRWBlack, false, pr::C_ARGB>;
// Slot 2: a small picture stretched over the whole picture; slot 4: a picture wider than it.
using Small = pr::BilinearSampler<unsigned char, pr::PRColor, pr::PRParam<2>, pr::PRParam<3>, 15, pr::PRWRepeat>;
using SmallA = pr::BilinearSampler<unsigned char, pr::PRColorA, pr::PRParam<2>, pr::PRParam<3>, 15, pr::PRWRepeat>;
using BigTile = pr::BilinearSampler<unsigned char, pr::PRColorA, pr::PRParam<4>, pr::PRParam<5>, 15, pr::PRWTile>;
using Mask = pr::BilinearSampler<unsigned char, int, pr::PRParam<2>, pr::PRParam<3>, 15, pr::PRWNone, true,
                                 pr::C_BGRA, 51>;

template <class Base, class Blend, int W, class Mode>
using Merge = pr::ColorMerge<Base, Blend, pr::PRConstInt<W>, pr::PRMMerge<Mode>, 15>;
// An add first: channels up to 65536 make some blocks take the 64-bit kernels.
template <class Mode>
using Chained = Merge<Merge<Merge<Src, SmallA, 32768, m::m_add>, BigTile, 20000, Mode>, Small, 30000, Mode>;
template <class Mode>
using OverAlpha = Merge<SrcA, SmallA, 26000, Mode>;
template <class Mode>
using InRange = Merge<Merge<Src, SmallA, 26000, Mode>, BigTile, 32768, Mode>;

using Curve = pr::PRCLTCurve<pr::PRCFCurve<pr::PRCFPoint<0, 500>, pr::PRCFPoint<4000, 6000>, pr::PRCFPoint<10000, 9000>>,
                             pr::PRCFCurve<pr::PRCFPoint<0, 9000>, pr::PRCFPoint<10000, 1000>>,
                             pr::PRCFCurve<pr::PRCFPoint<0, 0>, pr::PRCFPoint<10000, 10000>>>;
// Curve inputs below 0 and above 32768 as well as inside.
using Curved = pr::ColorLookup<pr::ColorScale<pr::ColorMat<Src, pr::PRParam<6>, 15>, pr::PRParam<7>>, Curve>;
using Limited = pr::ColorLowUpLimit<pr::ColorScale<pr::ColorMat<Src, pr::PRParam<6>, 15>, pr::PRParam<7>>,
                                    pr::PRConstInt<0>, pr::PRConstInt<32768>>;
using Hsv = pr::HSV2RGB<pr::SaturationAdj<pr::PRWriter<pr::RGB2HSV<Limited>, pr::PRParam<8>>,
                                          pr::HSVAdjParam<3277, -22938, 16384, 0, -26214, 3277>>>;
using Writers = pr::ColorMerge<pr::ColorLookup<pr::PRWriter<pr::PRBright<Merge<Src, Small, 32768, m::m_soft_light>>,
                                                            pr::PRParam<1>>,
                                               Curve>,
                               pr::PRSaturateAdobe<pr::ColorMatK<pr::PRParam<1>, pr::PRParam<6>, -1966>, 22938>,
                               Mask, pr::PRMMerge<m::m_difference>, 15>;
using Vignette = pr::ColorMerge<pr::PRConstColor<1000, 2000, 3000>, SrcShifted, pr::ColorVignetting<pr::PRConstPoint<-40, -90>, 15>,
                                pr::PRMMerge<m::m_opacity>, 15>;
using Luma = pr::ColorMerge<Src, pr::PRConstColorA<30000, 1000, 9000, 20000>, pr::PRLuma<Small>,
                            pr::PRMMerge<m::m_screen>, 15>;
using Clip = pr::ColorMergeClip<SrcA, BigTile, pr::PRConstInt<21000>, pr::PRMMerge<m::m_overlay>, 15>;
using WholeColour = pr::ColorMerge<pr::PRConstColor<20000, 3000, 9000>, Small, pr::PRConstInt<25000>, pr::PRMColor, 15>;

struct Scene {
  ptest::TightImage src, small, big;
  IplImage* dst;
  Tuple t;
  pr::PREP base{};
  Scene(int w, int h, int x0, int y0, int W, int H)
      : src(w, h, picture(w, h, 11)), small(9, 5, picture(9, 5, 22)), big(3 * W, 7, picture(3 * W, 7, 33)),
        dst(cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, 4)) {
    pr::PRColorMat mat{{30000, 4000, -1232, -2000, 36000, -1232, 1000, -3000, 34768}};
    t = Tuple(src.get(), pr::PRColor{0, 0, 0}, small.get(),
              pr::PRVector4{0, 0, ((9 << 15) - 32768) / W, ((5 << 15) - 32768) / H}, big.get(),
              pr::PRVector4{-70000, 5000, 3 * 32768 + 517, 40000}, mat, pr::PRPoint{1300, -2000}, pr::PRHSV{0, 0, 0});
    base.x0 = x0;
    base.y0 = y0;
    base.width = W;
    base.height = H;
  }
  ~Scene() { cvReleaseImage(&dst); }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> v;
    for (int y = 0; y < dst->height; ++y) {
      const uint8_t* r = reinterpret_cast<const uint8_t*>(dst->imageData) + size_t(y) * dst->widthStep;
      v.insert(v.end(), r, r + 4 * dst->width);
    }
    return v;
  }
};

using Render = void (*)(Tuple&, IplImage*, const pr::PREP&, int, int);

template <class S>
void expectBlocksEqualPixels(const char* name) {
  static_assert(pr::stage_blocks<S>(), "the pipeline runs in blocks");
  struct Region {
    int w, h, x0, y0, W, H;
  };
  // 61 = blocks and a tail of single pixels; a region inside a larger whole picture; a row of 5 (no
  // block).
  for (const Region r : {Region{61, 9, 0, 0, 61, 9}, Region{45, 6, 7, 3, 70, 12}, Region{5, 3, 0, 0, 5, 3}}) {
    std::vector<std::pair<const char*, Render>> renders = {
        {"pixels", pr::detail::run_rows_pixels<S, Tuple>}, {"blocks", pr::detail::run_rows_blocks<S, Tuple>}};
#if PR_HAS_AVX2_BLOCKS
    if (pr::use_avx2()) renders.push_back({"avx2 blocks", pr::detail::run_rows_blocks_avx2<S, Tuple>});
#endif
    std::vector<uint8_t> want;
    for (const auto& [how, render] : renders) {
      Scene scene(r.w, r.h, r.x0, r.y0, r.W, r.H);
      render(scene.t, scene.dst, scene.base, 0, r.h);
      if (want.empty())
        want = scene.bytes();
      else
        EXPECT_EQ(scene.bytes(), want) << name << ", " << how << ", " << r.w << " x " << r.h << " at " << r.x0;
    }
  }
}

template <class... Modes>
void expectModes() {
  (expectBlocksEqualPixels<InRange<Modes>>(typeid(Modes).name()), ...);
}

// Every mode on channels in range; the 64-bit fallback (the lane kernels' own test covers it for
// every mode) and the transparent base for a few.
TEST(PipelineBlocks, EveryModeRendersTheSameBytesInBlocks) {
  expectModes<m::m_opacity, m::m_darken, m::m_lighten, m::m_multiply, m::m_screen, m::m_color_dodge, m::m_color_burn,
              m::m_linear_dodge, m::m_linear_burn, m::m_overlay, m::m_hard_light, m::m_soft_light, m::m_vivid_light,
              m::m_linear_light, m::m_pin_light, m::m_hard_mix, m::m_difference, m::m_exclude, m::m_add,
              m::m_color_dodge_adobe>();
  expectBlocksEqualPixels<Chained<m::m_soft_light>>("chained soft light");
  expectBlocksEqualPixels<Chained<m::m_vivid_light>>("chained vivid light");
  expectBlocksEqualPixels<OverAlpha<m::m_overlay>>("overlay over alpha");
  expectBlocksEqualPixels<OverAlpha<m::m_color_burn>>("color burn over alpha");
}

TEST(PipelineBlocks, EveryStageRendersTheSameBytesInBlocks) {
  expectBlocksEqualPixels<Limited>("limited");
  expectBlocksEqualPixels<Curved>("curved");
  expectBlocksEqualPixels<Hsv>("hsv");
  expectBlocksEqualPixels<Writers>("writers");
  expectBlocksEqualPixels<Vignette>("vignette");
  expectBlocksEqualPixels<Luma>("luma");
  expectBlocksEqualPixels<Clip>("clip");
  expectBlocksEqualPixels<WholeColour>("whole colour");
}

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
    for (int k = 0; k < pr::kLanes; ++k) {
      w[k] = full ? 32768 : inside ? weights[next(s) % 6] : weights[next(s) % 8];
      for (int n = 0; n < 3; ++n) {
        b[n][k] = inside ? int(next(s) % 32769u) : vals[next(s) % vals.size()];
        l[n][k] = inside ? vals[4 + next(s) % 5] : vals[next(s) % vals.size()];
        if (inside && (next(s) & 1)) l[n][k] = int(next(s) % 32769u);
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
