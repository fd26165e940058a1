/*
 * Renders each pipeline type several ways over the same scene and demands identical bytes, with
 * the one-pixel-at-a-time renderer as the reference. Scene builds repeatable noise pictures and
 * the tuple of inputs, and the pipeline aliases find those inputs by slot number through PRParam,
 * so the order of Tuple and the numbers in the aliases must change together.
 * expectBlocksEqualPixels makes a new Scene for each renderer and region, and expectModes repeats
 * that check for a list of blend modes. The every_ functions declared at the end are defined in
 * the separate test sources.
 */
#pragma once
// Pipelines for the block rendering tests and the check that renders one in pixels and in blocks,
// shared by the files that run them a group each so they compile in parallel.
#include "engine/pixel/prconvert.h"
#include "engine/pixel/prmerge.h"
#include "engine/pixel/prsampler.h"
#include "pixel_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <typeinfo>
#include <utility>
#include <vector>

namespace blocktest {

namespace m = pr::prmerge_hpp;

// A xorshift generator that advances s in place and returns the new state. The start must not be
// 0, because 0 stays 0 for good. The same start gives the same sequence, which makes the pictures
// repeatable.
inline uint32_t next(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// Noise over gradients, with some transparent and half-transparent pixels.
inline std::vector<uint8_t> picture(int w, int h, uint32_t start) {
  std::vector<uint8_t> v(size_t(w) * h * 4);
  uint32_t s = start;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &v[(size_t(y) * w + x) * 4];
      // One random number serves the whole pixel, with a separate group of bits for each use, so
      // alpha and colour noise do not follow each other.
      const uint32_t n = next(s);
      // Alpha, from the low three bits: one value in eight gives 0, one gives a random alpha and
      // the other six give 255.
      p[0] = (n & 7) == 0 ? 0 : (n & 7) == 1 ? uint8_t(n >> 24) : 255;
      // The gradient plus up to 15 of noise can pass 255 and wraps in the byte: 255 + 15 becomes
      // 14. That adds hard jumps near the right edge. std::max keeps a picture one pixel wide from
      // dividing by zero.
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

// W is the blend weight in 15-bit fixed point: 32768 is one and 26000 about 0.79.
template <class Base, class Blend, int W, class Mode>
using Merge = pr::ColorMerge<Base, Blend, pr::PRConstInt<W>, pr::PRMMerge<Mode>, 15>;
// An add first: channels up to 65536 make some blocks take the 64-bit kernels.
template <class Mode>
using Chained = Merge<Merge<Merge<Src, SmallA, 32768, m::m_add>, BigTile, 20000, Mode>, Small, 30000, Mode>;
// The base keeps its alpha here, so the transparent and half-transparent pixels of picture take
// part in the blend.
template <class Mode>
using OverAlpha = Merge<SrcA, SmallA, 26000, Mode>;
// Without the leading add of Chained, the mode under test gets channels that are still in range.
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

// The inputs and destination of one render; w x h is the part drawn and W x H the whole picture it
// is cut from. The tuple points into the pictures held here and the destructor releases dst, so a
// Scene must outlive its render and must not be copied.
struct Scene {
  ptest::TightImage src, small, big;
  IplImage* dst;
  Tuple t;
  pr::PREP base{};
  Scene(int w, int h, int x0, int y0, int W, int H)
      : src(w, h, picture(w, h, 11)), small(9, 5, picture(9, 5, 22)), big(3 * W, 7, picture(3 * W, 7, 33)),
        dst(cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, 4)) {
    // Each row adds up to 32768, so greys pass unchanged, while the negative entries push strong
    // colours below 0 and above 32768, where the curve and limit stages have to cope.
    pr::PRColorMat mat{{30000, 4000, -1232, -2000, 36000, -1232, 1000, -3000, 34768}};
    // The small picture's step spreads 8 source columns over W: for W = 61 it is 262144 / 61 =
    // 4297, so column 60 reads at 7.87 and stays inside. The big picture starts at a negative
    // position, which makes tiling wrap.
    t = Tuple(src.get(), pr::PRColor{0, 0, 0}, small.get(),
              pr::PRVector4{0, 0, ((9 << 15) - 32768) / W, ((5 << 15) - 32768) / H}, big.get(),
              pr::PRVector4{-70000, 5000, 3 * 32768 + 517, 40000}, mat, pr::PRPoint{1300, -2000}, pr::PRHSV{0, 0, 0});
    // Stages must see positions and sizes of the whole picture, not of the drawn part; otherwise
    // stretched pictures and vignettes would shift when a region is rendered alone.
    base.x0 = x0;
    base.y0 = y0;
    base.width = W;
    base.height = H;
  }
  ~Scene() { cvReleaseImage(&dst); }
  // Copies the pixel bytes row by row through widthStep, so any row padding would stay out of the
  // comparison.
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
  // A pipeline that loses block support fails the build here instead of quietly weakening the
  // test.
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
    // The AVX2 renderer has to be compiled in and also supported by the processor running the
    // test, so it is added at run time.
    if (pr::use_avx2()) renders.push_back({"avx2 blocks", pr::detail::run_rows_blocks_avx2<S, Tuple>});
#endif
    std::vector<uint8_t> want;
    for (const auto& [how, render] : renders) {
      // Renderers take the tuple by non-const reference and may change its slots, so each gets a
      // new one. The fixed starts in Scene make the pictures the same each time.
      Scene scene(r.w, r.h, r.x0, r.y0, r.W, r.H);
      render(scene.t, scene.dst, scene.base, 0, r.h);
      // The first entry of renders fills want, so the pixel renderer must stay first in the list.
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

// Every mode on channels in range and the 64-bit fallback with the transparent base for a few
// (test_pipeline_blocks_1.cpp .. _3.cpp); every other stage (test_pipeline_blocks_4.cpp).
void every_mode_1();
void every_mode_2();
void every_mode_3();
void every_stage();

}  // namespace blocktest
