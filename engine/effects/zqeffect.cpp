// Lomo, colour adjustment, texture overlay by blend-mode name, and the two vignetting commands.
#include "engine/effects/zqeffect.h"

#include "engine/effects/effect_common.h"
#include "engine/effects/fx_region.h"
#include "engine/pixel/prcolor.h"
#include "engine/pixel/prconvert.h"
#include "engine/pixel/prmerge.h"
#include "engine/pixel/prsampler.h"
#include "engine/pixel/texture_blend.h"
#include "engine/pixel/zqbase.h"

#include <boost/tuple/tuple.hpp>

#include <algorithm>
#include <cstring>

namespace {

namespace m = pr::prmerge_hpp;

// The source pixel at the destination's column and row.
using Src = pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColor, 15, pr::PRConstPoint<0, 0>,
                                   pr::PRWNone, false, pr::C_ARGB>;
// Saturation by contrast (slot 1), then the level stretch (slot 2).
using Levelled = pr::ColorScale<pr::ColorMat<Src, pr::PRParam<1>, 15>, pr::PRParam<2>>;

// Fixes the sample type, the precision of 15 bits and the A, R, G, B order to the values Src also
// uses, so a look chooses only its pipeline.
template <class S>
using Run = pr::PRExecuter<S, unsigned char, 15, pr::C_ARGB>;

pr::PRROI regionOf(const _Position* pos, const IplImage* src) { return fxutil::fxRegionOf(pos, src); }

// The measuring picture of get_scale: the position's whole picture when it has one.
_Position* measured(_Position* pos) { return pos && fxutil::fxPictureUsable(pos->image) ? pos : nullptr; }

// ---- lomo -----------------------------------------------------------------------------------
template <int x, int y>
using F = pr::PRCFPoint<x, y>;

using LomoCurve1 = pr::PRCLTCurve<pr::PRCFCurve<F<0, 0>, F<3500, 1700>, F<7000, 7400>, F<8700, 10000>>,
                                  pr::PRCFCurve<F<0, 0>, F<2500, 2500>, F<7250, 8300>, F<10000, 10000>>,
                                  pr::PRCFCurve<F<0, 900>, F<10000, 8500>>>;
using LomoCurve2 = pr::PRCLTCurve<pr::PRCFCurve<F<0, 0>, F<5000, 5725>, F<10000, 9000>>,
                                  pr::PRCFCurve<F<0, 0>, F<2500, 2627>, F<5000, 5686>, F<10000, 8784>>,
                                  pr::PRCFCurve<F<0, 0>, F<5000, 4627>, F<10000, 7686>>>;
using LomoCurve3 = pr::PRCLTCurve<pr::PRCFCurve<F<0, 0>, F<5000, 3600>, F<10000, 8400>>,
                                  pr::PRCFCurve<F<0, 0>, F<5000, 4000>, F<10000, 10000>>,
                                  pr::PRCFCurve<F<0, 0>, F<5000, 4250>, F<10000, 10000>>>;
using LomoCurve4 = pr::PRCLTCurve<pr::PRCFCurve<F<0, 630>, F<2500, 3900>, F<7500, 6600>, F<10000, 9200>>,
                                  pr::PRCFCurve<F<0, 0>, F<2500, 1600>, F<7500, 8300>, F<10000, 10000>>,
                                  pr::PRCFCurve<F<0, 0>, F<2500, 900>, F<7500, 5000>, F<10000, 8800>>>;
using LomoCurve5 =
    pr::PRCLTCurve<pr::PRCFCurve<F<0, 588>, F<2500, 2627>, F<5098, 5922>, F<8157, 10000>>,
                   pr::PRCFCurve<F<0, 1529>, F<2500, 2824>, F<5000, 5000>, F<7725, 10000>>,
                   pr::PRCFCurve<F<0, 1922>, F<2500, 2980>, F<5000, 4784>, F<7922, 9176>, F<10000, 10000>>>;

using LomoTuple = boost::tuples::tuple<const IplImage*, pr::PRColorMat, pr::PRPoint, pr::PRLookupTable>;
// Levelled colour, negatives cut, darkened towards the corners (strength 100 %, radius the larger
// side), then graded by the variant's curves.
using LomoPipeline =
    pr::ColorLookup<pr::ColorMerge<pr::PRConstColor<0, 0, 0>, pr::ColorLowLimit<Levelled, pr::PRConstInt<0>>,
                                   pr::ColorVignetting<pr::PRConstPoint<-100, 0>, 15>,
                                   pr::PRMMerge<m::m_opacity>, 15>,
                    pr::PRParam<3>>;

// ---- colour adjustment ----------------------------------------------------------------------
using ColorTuple = boost::tuples::tuple<const IplImage*, pr::PRColorMat, pr::PRPoint, pr::PRHSV>;
using ColorX = pr::ColorLowUpLimit<Levelled, pr::PRConstInt<0>, pr::PRConstInt<32768>>;

// Hue turned to 21572 (sector 5, about 316 degrees: a pink); saturation and value kept.
struct ColorFilter1 {
  static void run(pr::PRHSV& c) { c.h = 21572; }
};

using ColorVariant1 =
    pr::ColorMerge<pr::HSV2RGB<pr::PRWriter<pr::SaturationAdj<pr::RGB2HSV<ColorX>,
                                                               pr::HSVAdjParam<3277, -22938, -22938, -22938, -22938, 3277>>,
                                            pr::PRParam<3>>>,
                   pr::HSV2RGB<pr::PRFilter<pr::PRParam<3>, ColorFilter1>>, pr::PRConstInt<10158>,
                   pr::PRMMerge<m::m_opacity>, 15>;

// Adj reworks the saturation, then the tint r, g, b is overlaid with weight w. ColorX caps
// channels at 32768, so that number stands for one throughout: w 8192 is a quarter, 9175 about 28
// %, and an Adj entry of -22938 is -70 %.
template <class Adj, int r, int g, int b, int w>
using ColorTinted = pr::ColorMerge<pr::HSV2RGB<pr::SaturationAdj<pr::RGB2HSV<ColorX>, Adj>>, pr::PRConstColor<r, g, b>,
                                   pr::PRConstInt<w>, pr::PRMMerge<m::m_overlay>, 15>;
using ColorVariant2 = ColorTinted<pr::HSVAdjParam<-22938, -22938, -22938, 16384, 16384, -22938>, 7967, 2313, 19403, 8192>;
using ColorVariant3 = ColorTinted<pr::HSVAdjParam<-22938, -22938, 16384, 16384, -22938, -22938>, 2313, 19789, 18761, 8192>;
using ColorVariant4 = ColorTinted<pr::HSVAdjParam<-22938, 0, 16384, 0, -22938, -22938>, 9637, 18118, 2184, 8192>;
using ColorVariant5 = ColorTinted<pr::HSVAdjParam<-26214, 16384, 0, -26214, -26214, -26214>, 25571, 23258, 2955, 9175>;

// Shared body of the five colour variants. A pipeline finds its inputs by tuple index through
// PRParam, so the slots must be filled in this order: picture, saturation matrix, level stretch,
// HSV pixel. Changing a slot means changing the PRParam numbers in Levelled and ColorVariant1 as
// well.
template <class Pipeline>
void color_adj(const IplImage* src, IplImage* dst, _Position* pos) {
  const pr::PRROI roi = regionOf(pos, src);
  ColorTuple t;
  boost::get<0>(t) = src;
  float range = 1.0f;
  // Fills slot 2 with the level stretch and range with the figure the saturation is built from, so
  // it has to run before slot 1 is set. Both ends clip a share of 0.01, against 0.1 or more in
  // lomo.
  get_scale(src, measured(pos), 0.01f, 0.01f, boost::get<2>(t), range);
  boost::get<1>(t) = saturate(range);
  // Scratch space rather than a setting: in ColorVariant1 the PRWriter stores each adjusted HSV
  // pixel here and the PRFilter reads it back to turn the hue, so the merge's first operand has to
  // be evaluated before its second. The tinted variants don't touch it.
  boost::get<3>(t) = pr::PRHSV{0, 0, 0};
  Run<Pipeline>::run(t, dst, roi);
}

// ---- vignetting -----------------------------------------------------------------------------
using Adjusted = pr::ColorLowLimit<Levelled, pr::PRConstInt<0>>;
using MaskTuple = boost::tuples::tuple<const IplImage*, pr::PRColorMat, pr::PRPoint, const IplImage*, pr::PRVector4>;
using PointTuple = boost::tuples::tuple<const IplImage*, pr::PRColorMat, pr::PRPoint, pr::PRPoint>;
using MaskPipeline =
    pr::ColorMerge<Adjusted,
                   pr::BilinearSampler<unsigned char, pr::PRColor, pr::PRParam<3>, pr::PRParam<4>, 8, pr::PRWRepeat, true,
                                       pr::C_ARGB, 100>,
                   pr::PRConstInt<256>, pr::PRMMerge<m::m_multiply>, 8>;
// Strength is a type, so one pipeline serves both commands: vignetting passes a constant point,
// vignetting2 passes PRParam<3> and reads the point from the tuple. Black is the first operand and
// the picture the second, the same order as in LomoPipeline.
template <class Strength>
using DarkenPipeline = pr::ColorMerge<pr::PRConstColor<0, 0, 0>, Adjusted, pr::ColorVignetting<Strength, 12>,
                                      pr::PRMMerge<m::m_opacity>, 12>;

// Levels and saturation of the whole picture, shared by both vignetting commands.
template <class Tuple>
void levelsAndSaturation(const IplImage* photo, _Position* pos, float lo, float hi, float saturation, Tuple& t) {
  boost::get<0>(t) = photo;
  float range = 1.0f;
  // range is an output here and an input on the next line, so the two steps can't be swapped. The
  // stretch lands directly in slot 2.
  get_scale(photo, measured(pos), lo, hi, boost::get<2>(t), range);
  // The caller's saturation is scaled by the measured range: a saturation of 1.2 with a range of
  // 0.5 enters the matrix as 0.6.
  boost::get<1>(t) = saturate(static_cast<double>(saturation * range));
}

}  // namespace

// Builds the tuple for LomoPipeline, whose variants differ only in curve set, upper clip share and
// saturation. If the images are refused, dst is left as it was.
extern "C" void lomo(const IplImage* src, IplImage* dst, int n, _Position* pos) {
  if (!fxutil::fxImagesUsable(src, dst)) return;
  fxutil::fxNoThrow([&] {
    const pr::PRROI roi = regionOf(pos, src);
    LomoTuple t;
    boost::get<0>(t) = src;
    pr::PRLTCurve curve;
    // Numbers outside 1 to 5 share the curves of 5 through the default branch, but not its reduced
    // saturation, which is tested separately below.
    switch (n) {
      case 1: curve = LomoCurve1::get(); break;
      case 2: curve = LomoCurve2::get(); break;
      case 3: curve = LomoCurve3::get(); break;
      case 4: curve = LomoCurve4::get(); break;
      default: curve = LomoCurve5::get(); break;
    }
    // The curves are turned into a table once per call, before the run, so grading a pixel is only
    // a lookup in slot 3.
    boost::get<3>(t) = pr::make_table(curve);
    // Variant 3 clips a share of 0.2 at the upper end, the others 0.1; the lower end is 0.1 for
    // all of them.
    const float hi = n == 3 ? 0.2f : 0.1f;
    float range = 1.0f;
    get_scale(src, measured(pos), 0.1f, hi, boost::get<2>(t), range);
    // Only an explicit 5 gets the muted look: a range of 1.0 becomes 0.3. It must happen before
    // saturate turns the range into the matrix.
    if (n == 5) range = range * 0.3f;
    boost::get<1>(t) = saturate(range);
    Run<LomoPipeline>::run(t, dst, roi);
  });
}

extern "C" void color(const IplImage* src, IplImage* dst, int n, _Position* pos) {
  if (!fxutil::fxImagesUsable(src, dst)) return;
  fxutil::fxNoThrow([&] {
    switch (n) {
      case 1: color_adj<ColorVariant1>(src, dst, pos); break;
      case 2: color_adj<ColorVariant2>(src, dst, pos); break;
      case 3: color_adj<ColorVariant3>(src, dst, pos); break;
      case 4: color_adj<ColorVariant4>(src, dst, pos); break;
      default: color_adj<ColorVariant5>(src, dst, pos); break;
    }
  });
}

extern "C" void texture2(const IplImage* photo, IplImage* dst, const IplImage* texture, int clip, int opacity,
                         const char* mode, int type, _Position* position) {
  // The null test on mode has to come before the strcmp loop, which would otherwise read through
  // it.
  if (!mode || !photo || !dst) return;
  fxutil::fxNoThrow([&] {
    const TextureEntry* entry = nullptr;
    // The loop doesn't stop at a match, so if two entries had the same name the later one would be
    // used.
    for (const TextureEntry& e : entrys)
      if (std::strcmp(e.name, mode) == 0) entry = &e;
    if (!entry) return;  // not a mode name: dst untouched
    // Tested after the mode lookup on purpose: an unknown mode leaves dst alone even when the
    // texture is missing too, while a known mode without a texture still fills dst with the photo.
    if (!fxutil::fxPictureUsable(texture)) {
      // No texture to lay: the step shows its photo unchanged.
      fxutil::fxPassThrough(photo, dst);
      return;
    }
    entry->func(photo, dst, texture, clip, opacity, type, position);
  });
}

// Chooses between a mask picture and a computed vignette after the same level and saturation step.
// The result is 0 on each path, refused images included, so it tells the caller nothing about
// success.
extern "C" int vignetting(const IplImage* photo, IplImage* dst, const IplImage* mask, float lo, float hi,
                          float saturation, _Position* position) {
  if (!fxutil::fxImagesUsable(photo, dst)) return 0;
  fxutil::fxNoThrow([&] {
    const pr::PRROI roi = regionOf(position, photo);
    // A mask needs 2 x 2 texels to be sampled; a missing or smaller one gives the drawn vignette.
    if (fxutil::fxPictureUsable(mask, 2)) {
      MaskTuple t;
      levelsAndSaturation(photo, position, lo, hi, saturation, t);
      boost::get<3>(t) = mask;
      // Start point 0, 0 and the step per destination pixel in 1/32768 texel. A mask 201 wide over
      // a region 400 wide gives 200 * 32768 / 400 = 16384, half a texel. Because of the - 1 the
      // last column samples at 199.5, still left of the final texel, so a right-hand neighbour
      // exists. The product fits an int up to 65536 texels a side.
      boost::get<4>(t) = pr::PRVector4{0, 0, (mask->width - 1) * 32768 / roi.width, (mask->height - 1) * 32768 / roi.height};
      // The merge weight of 256 at 8 fraction bits is one, so the mask multiplies at full
      // strength.
      Run<MaskPipeline>::run(t, dst, roi);
    } else {
      PointTuple t;
      levelsAndSaturation(photo, position, lo, hi, saturation, t);
      // The strength is fixed in the type, so slot 3 of this tuple keeps its default value and
      // isn't read.
      Run<DarkenPipeline<pr::PRConstPoint<-100, 0>>>::run(t, dst, roi);
    }
  });
  return 0;
}

extern "C" int vignetting2(const IplImage* photo, IplImage* dst, int amount, int size, float lo, float hi,
                           float saturation, _Position* position) {
  if (!fxutil::fxImagesUsable(photo, dst)) return 0;
  fxutil::fxNoThrow([&] {
    const pr::PRROI roi = regionOf(position, photo);
    PointTuple t;
    levelsAndSaturation(photo, position, lo, hi, saturation, t);
    // This slot is the Strength of the pipeline below. An amount of -100 with size 0 gives the
    // same vignette as vignetting without a mask.
    boost::get<3>(t) = pr::PRPoint{amount, size};
    Run<DarkenPipeline<pr::PRParam<3>>>::run(t, dst, roi);
  });
  return 0;
}
