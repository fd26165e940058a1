// Black-and-white looks: a contrast-stretched luma grey (optionally with a darkened border), the
// same grey with a texture overlaid, and a tinted monochrome through three tone curves.
#include "engine/effects/looks_pipeline.h"

namespace {

using namespace looks;

using StretchedGrey = pr::ColorLowLimit<pr::ColorScale<pr::ColorMat<Src, LumaMat, 15>, pr::PRParam<1>>,
                                        pr::PRConstInt<0>>;
using GreyWithBorder = pr::ColorMerge<pr::PRConstColor<0, 0, 0>, StretchedGrey,
                                      pr::ColorVignetting<P<-80, -100>, 12>, pr::PRMMerge<m::m_opacity>, 12>;
using TexturedGrey = Merge<StretchedGrey, Pic<2, 3>, 32768, m::m_overlay>;

template <class R, class G, class B>
using TonedMono = Lookup<pr::ColorLowUpLimit<pr::ColorMatK<Src, pr::PRParam<1>, -328, 15>, pr::PRConstInt<0>,
                                             pr::PRConstInt<32768>>,
                         R, G, B>;
using Baw1 = TonedMono<Cv<P<0, 29>, P<20, 48>, P<83, 103>, P<164, 166>, P<255, 239>>,
                       Cv<P<0, 30>, P<30, 61>, P<66, 94>, P<151, 160>, P<255, 241>>,
                       Cv<P<2, 48>, P<82, 93>, P<166, 143>, P<255, 199>>>;
using Baw2 = TonedMono<Cv<P<0, 0>, P<9, 10>, P<47, 38>, P<87, 69>, P<114, 92>, P<134, 116>, P<175, 167>,
                          P<218, 218>, P<255, 255>>,
                       Cv<P<40, 0>, P<45, 14>, P<58, 34>, P<74, 55>, P<125, 118>, P<192, 205>, P<255, 255>>,
                       Cv<P<0, 0>, P<15, 16>, P<37, 31>, P<71, 55>, P<108, 88>, P<159, 151>, P<204, 201>,
                          P<255, 255>>>;

// The two cuts of one variant, passed to get_scale in this order.
struct Clip {
  float lo, hi;
};

}  // namespace

extern "C" void bw_color(const IplImage* src, IplImage* dst, int n, _Position* pos) {
  guarded(src, dst, [&] {
    // Dark and bright cuts of the stretch by variant; 1 adds the border.
    static constexpr Clip clips[6] = {{0.01f, 0.15f}, {0.2f, 0.2f},   {0.45f, 0.45f},
                                      {0.01f, 0.25f}, {0.25f, 0.01f}, {0.01f, 0.01f}};
    // n = 1..5 selects rows 0..4. Everything else, including the 6 used by effect 111, takes the
    // last row.
    const Clip c = (n >= 1 && n <= 5) ? clips[n - 1] : clips[5];
    const pr::PRROI roi = regionOf(pos, src);
    pr::PRPoint stretch{1024, 0};
    float range = 1.0f;
    // Measures the picture for the stretch. Only stretch goes on into the pipeline, as slot 1,
    // where ColorScale reads it; range is needed just for the call.
    get_scale(src, pos, c.lo, c.hi, stretch, range);
    boost::tuple<const IplImage*, pr::PRPoint> t(src, stretch);
    if (n == 1)
      runPipeline<GreyWithBorder>(t, dst, roi);
    else
      runPipeline<StretchedGrey>(t, dst, roi);
  });
}

// Both accepted values of n run the same pipeline, so effects 81 and 82 differ only in their
// texture. Any other n returns before dst is written.
extern "C" int bw_texture(const IplImage* src, IplImage* dst, const IplImage* texture, int n, _Position* pos) {
  if (n != 1 && n != 2) return 0;
  guarded(src, dst, [&] {
    if (!picturesOr(src, dst, {texture})) return;
    const pr::PRROI roi = regionOf(pos, src);
    pr::PRPoint stretch{1024, 0};
    float range = 1.0f;
    get_scale(src, pos, 0.01f, 0.01f, stretch, range);
    // The texture and its map must be in slots 2 and 3, as Pic<2, 3> expects.
    boost::tuple<const IplImage*, pr::PRPoint, const IplImage*, pr::PRVector4> t(src, stretch, texture,
                                                                                 stretchMap(texture, roi));
    runPipeline<TexturedGrey>(t, dst, roi);
  });
  return 0;
}

// Accepts only n = 1 and 2, which share the mix and differ in their curves; any other value
// returns with dst untouched.
extern "C" int baw(const IplImage* src, IplImage* dst, int n, _Position* pos) {
  if (n != 1 && n != 2) return 0;
  guarded(src, dst, [&] {
    const pr::PRROI roi = regionOf(pos, src);
    // The weights add up to 0.34 + 0.48 + 0.22 = 1.04. Less the offset of 328 / 32768, about 0.01,
    // white reaches 1.03, so the upper limit in TonedMono is really needed.
    boost::tuple<const IplImage*, pr::PRColorMat> t(src, RGB_mix(0.34f, 0.48f, 0.22f));
    if (n == 1)
      runPipeline<Baw1>(t, dst, roi);
    else
      runPipeline<Baw2>(t, dst, roi);
  });
  return 0;
}
