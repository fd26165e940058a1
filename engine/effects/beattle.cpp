// Beattle looks: a tone curve with a colour texture screened over it, then per variant a masked
// blend with a re-curved copy, a lightened overlay, a chroma-on-luma recolouring or a toned grey.
#include "engine/effects/looks_pipeline.h"

namespace {

using namespace looks;

using BaseCurve = Curves<Cv<P<0, 53>, P<38, 90>, P<124, 159>, P<255, 255>>, Cv<P<0, 11>, P<22, 43>, P<120, 150>, P<255, 255>>,
                         Cv<P<7, 102>, P<109, 160>, P<206, 197>>>;
using GinaCurve = Curves<Cv<P<0, 255>, P<255, 255>>, Cv<P<0, 50>, P<36, 79>, P<102, 165>, P<186, 255>>,
                         Cv<P<0, 51>, P<68, 71>, P<125, 125>, P<186, 186>, P<255, 255>>>;
using FloatyCurve = Curves<Cv<P<2, 0>, P<138, 116>, P<255, 216>>, Cv<P<6, 0>, P<255, 180>>, Cv<P<11, 0>, P<255, 131>>>;
using DodgeCurve = Curves<Cv<P<0, 255>, P<255, 255>>, Cv<P<0, 51>, P<118, 185>, P<192, 255>>,
                          Cv<P<0, 51>, P<32, 57>, P<192, 102>, P<227, 102>, P<255, 102>>>;
using TintCurve = Curves<Cv<P<0, 0>, P<110, 103>, P<255, 242>>, Cv<P<2, 0>, P<122, 117>, P<255, 241>>,
                         Cv<P<2, 0>, P<255, 223>>>;

// B1..B3: the source toned, picture 1 screened over it.
using Base = Merge<pr::ColorLookup<Src, BaseCurve>, Pic<1, 2>, 32768, m::m_screen>;

using Blank = Merge<Base, PicA<3, 4>, 32768, m::m_lighten>;

using Gina = MergeW<Base, pr::ColorLookup<Src, GinaCurve>, Mask<3, 4, 100>, m::m_lighten>;

using Floaty =
    MergeW<Merge<pr::ColorMat<pr::ColorLookup<pr::PRWriter<pr::PRSaturateAdobe<pr::PRWriter<Base, pr::PRParam<5>>, 16384>,
                                                            pr::PRParam<6>>,
                                              FloatyCurve>,
                              ChromaMat, 15>,
                 pr::ColorMat<pr::PRParam<6>, LumaMat, 15>, 32768, m::m_add>,
           pr::ColorLookup<pr::PRParam<5>, GinaCurve>, Mask<3, 4, 51>, m::m_soft_light>;

using Blaky = Merge<pr::ColorLowUpLimit<pr::ColorMatK<MergeW<pr::PRWriter<Base, pr::PRParam<8>>,
                                                             pr::ColorLookup<pr::PRParam<8>, GinaCurve>,
                                                             Mask<3, 4, 51>, m::m_difference>,
                                                      pr::PRParam<7>, -1638, 15>,
                                        pr::PRConstInt<0>, pr::PRConstInt<32768>>,
                    Pic<5, 6>, 16384, m::m_overlay>;

using Monochrome =
    Merge<TonedGrey<pr::ColorMatK<MergeW<pr::PRWriter<Base, pr::PRParam<8>>, pr::ColorLookup<pr::PRParam<8>, DodgeCurve>,
                                         Mask<3, 4, 51>, m::m_color_dodge_adobe>,
                                  pr::PRParam<7>, -1966, 15>,
                    TintCurve>,
          Pic<5, 6>, 16384, m::m_overlay>;

// Starting value for the colour slots of the parameter tuples. A PRWriter node fills such a slot
// while the pipeline runs, and later nodes read it back as PRParam.
const pr::PRColor kZero{0, 0, 0};

// Lightens the toned base with p2, which is read through PicA. Both pictures are checked in one
// call, and a refusal returns before the pipeline is started.
int beattle_blank(const IplImage* src, const IplImage* p1, const IplImage* p2, IplImage* dst, _Position* pos) {
  if (!picturesOr(src, dst, {p1, p2})) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  // The order of the tuple is fixed by the numbers in the pipeline type: Pic<1, 2> finds p1 and
  // its map in slots 1 and 2, PicA<3, 4> finds p2 and its map in 3 and 4. Moving an entry means
  // renumbering the type.
  boost::tuple<const IplImage*, const IplImage*, pr::PRVector4, const IplImage*, pr::PRVector4> t(
      src, p1, stretchMap(p1, roi), p2, stretchMap(p2, roi));
  return runPipeline<Blank>(t, dst, roi);
}

// Merges the base with a second toning of the source, weighted by the mask p2. The first curve of
// GinaCurve is flat (0 and 255 both give 255), so the lighten merge pulls that channel towards
// full wherever the mask lets the copy in.
int beattle_gina(const IplImage* src, const IplImage* p1, const IplImage* p2, IplImage* dst, _Position* pos) {
  // p2 has its own call with the extra argument 2 because it is used as a Mask here; pictures read
  // through Pic or PicA are checked without it.
  if (!picturesOr(src, dst, {p1}) || !picturesOr(src, dst, {p2}, 2)) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  boost::tuple<const IplImage*, const IplImage*, pr::PRVector4, const IplImage*, pr::PRVector4> t(
      src, p1, stretchMap(p1, roi), p2, stretchMap(p2, roi));
  return runPipeline<Gina>(t, dst, roi);
}

// Keeps two intermediate colours: slot 5 holds the base, slot 6 its saturated form. Chroma comes
// from the curved colour and luma from slot 6; the soft-light copy is made from slot 5.
int beattle_floaty(const IplImage* src, const IplImage* p1, const IplImage* p2, IplImage* dst, _Position* pos) {
  if (!picturesOr(src, dst, {p1}) || !picturesOr(src, dst, {p2}, 2)) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  // Slots 5 and 6 start as kZero and are overwritten by the two PRWriter nodes, so their readers
  // must stay later in the evaluation than the writers.
  boost::tuple<const IplImage*, const IplImage*, pr::PRVector4, const IplImage*, pr::PRVector4, pr::PRColor,
               pr::PRColor>
      t(src, p1, stretchMap(p1, roi), p2, stretchMap(p2, roi), kZero, kZero);
  return runPipeline<Floaty>(t, dst, roi);
}

// Difference-blends the base with its re-curved copy through mask p2, mixes the channels by a
// matrix, then overlays p3 at 16384, half of the full weight 32768.
int beattle_blaky(const IplImage* src, const IplImage* p1, const IplImage* p2, const IplImage* p3, IplImage* dst,
                  _Position* pos) {
  if (!picturesOr(src, dst, {p1, p3}) || !picturesOr(src, dst, {p2}, 2)) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  // Slot 7 is the mixing matrix and slot 8 the stored base colour. The weights add up to 0.98 +
  // 0.68 - 0.66 = 1.00, but the negative one can push a strongly coloured pixel below zero, which
  // is why the pipeline limits the result to 0..32768 before the overlay.
  boost::tuple<const IplImage*, const IplImage*, pr::PRVector4, const IplImage*, pr::PRVector4, const IplImage*,
               pr::PRVector4, pr::PRColorMat, pr::PRColor>
      t(src, p1, stretchMap(p1, roi), p2, stretchMap(p2, roi), p3, stretchMap(p3, roi),
        RGB_mix(0.98f, 0.68f, -0.66f), kZero);
  return runPipeline<Blaky>(t, dst, roi);
}

// Like the blaky variant in its inputs, but the masked blend is a colour dodge and the mix ends in
// a grey toned by TintCurve before p3 is overlaid.
int beattle_monochrome(const IplImage* src, const IplImage* p1, const IplImage* p2, const IplImage* p3,
                       IplImage* dst, _Position* pos) {
  if (!picturesOr(src, dst, {p1, p3}) || !picturesOr(src, dst, {p2}, 2)) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  // The weights sum to -0.04 + 1.13 - 0.09 = 1.00, so the grey comes almost wholly from the middle
  // channel. The matrix must stay in slot 7 and the stored colour in slot 8, where the type looks
  // for them.
  boost::tuple<const IplImage*, const IplImage*, pr::PRVector4, const IplImage*, pr::PRVector4, const IplImage*,
               pr::PRVector4, pr::PRColorMat, pr::PRColor, pr::PRColor>
      t(src, p1, stretchMap(p1, roi), p2, stretchMap(p2, roi), p3, stretchMap(p3, roi),
        RGB_mix(-0.04f, 1.13f, -0.09f), kZero, kZero);
  return runPipeline<Monochrome>(t, dst, roi);
}

}  // namespace

// Picks the variant by n. p3 is used only by variants 1 and 5; the other scripts pass the word
// NULL in its place.
extern "C" int beattle_filter(const IplImage* src, const IplImage* p1, const IplImage* p2, const IplImage* p3,
                              IplImage* dst, int n, _Position* position) {
  guarded(src, dst, [&] {
    switch (n) {
      case 1: beattle_blaky(src, p1, p2, p3, dst, position); break;
      case 3: beattle_gina(src, p1, p2, dst, position); break;
      case 4: beattle_floaty(src, p1, p2, dst, position); break;
      case 5: beattle_monochrome(src, p1, p2, p3, dst, position); break;
      // Variant 2 has no case of its own and arrives here, together with every number outside
      // 1..5.
      default: beattle_blank(src, p1, p2, dst, position); break;
    }
  });
  // The result is 0 for every variant; what the look functions return is dropped.
  return 0;
}
