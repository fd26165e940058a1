// Kailani looks: a tone-compressing grade overlaid on itself, a texture soft-lit in by its alpha
// and saturation lowered to 70 %, then per variant further grades, a second picture, a tinted
// grey or a chroma-on-luma curve with a levels table.
#include "engine/effects/looks_pipeline.h"

namespace {

using namespace looks;

using CurveK = Curves<Cv<P<14, 6>, P<95, 72>, P<156, 123>, P<211, 167>, P<255, 212>>,
                      Cv<P<10, 2>, P<156, 122>, P<255, 209>>, Cv<P<13, 0>, P<255, 160>>>;
using CurveC = Curves<Cv<P<5, 2>, P<41, 39>, P<115, 136>, P<165, 209>, P<234, 255>>,
                      Cv<P<5, 1>, P<92, 102>, P<153, 195>, P<226, 255>>,
                      Cv<P<10, 7>, P<77, 83>, P<137, 171>, P<229, 255>>>;

// Steps 1 to 6.
// The grade overlaid on itself depends on the source byte alone: one table.
using Common =
    pr::PRSaturateAdobe<Merge<CurveThen<Src, CurveK, ThenSelf<32768, m::m_overlay>>, PicA<2, 3>, 32768, m::m_soft_light>,
                        22938>;

using Blank = Lookup<Common, Cv<P<6, 0>, P<66, 80>, P<183, 219>, P<242, 255>>,
                     Cv<P<6, 0>, P<76, 85>, P<159, 193>, P<243, 255>>,
                     Cv<P<5, 2>, P<65, 92>, P<179, 219>, P<237, 255>>>;
// The two grades after Common read as one table (so in Slide).
using Kodak = CurveThen<Common, CurveC,
                        ThenCurve<Curves<Cv<P<8, 0>, P<255, 255>>, Cv<P<4, 0>, P<255, 255>>,
                                         Cv<P<3, 0>, P<64, 74>, P<145, 157>, P<255, 255>>>>>;
// The blue curve's points are used in the order given (64 before 50), as the grade was drawn.
using Slide = Merge<CurveThen<Common, CurveC,
                              ThenCurve<Curves<Cv<P<12, 0>, P<58, 44>, P<137, 125>, P<255, 255>>, Cv<P<10, 0>, P<255, 255>>,
                                               Cv<P<0, 0>, P<64, 74>, P<50, 66>, P<123, 145>, P<239, 255>>>>>,
                    PicA<4, 5>, 13107, m::m_linear_dodge>;
using Monochrome =
    Merge<TonedGrey<pr::ColorLowUpLimit<pr::ColorMatK<Common, pr::PRParam<6>, -1966, 15>, pr::PRConstInt<0>,
                                        pr::PRConstInt<32768>>,
                    Curves<Cv<P<0, 0>, P<110, 103>, P<255, 242>>, Cv<P<2, 0>, P<122, 117>, P<255, 241>>,
                           Cv<P<2, 0>, P<255, 223>>>>,
          Pic<4, 5>, 16384, m::m_overlay>;
using Floaty = pr::ColorLookupConst<
    pr::ColorLowUpLimit<Merge<pr::ColorMat<Lookup<pr::PRWriter<Common, pr::PRParam<1>>, Cv<P<0, 0>, P<255, 239>>,
                                                  Cv<P<0, 0>, P<255, 239>>, Cv<P<2, 0>, P<255, 214>>>,
                                           ChromaMat, 15>,
                              pr::ColorMat<pr::PRParam<1>, LumaMat, 15>, 32768, m::m_add>,
                        pr::PRConstInt<0>, pr::PRConstInt<32767>>,
    pr::PRParam<4>>;

// Fills slot 1. Floaty overwrites it with the colour after Common; in the other looks it keeps the
// first texture and its map at slots 2 and 3, where Common reads them.
const pr::PRColor kZero{0, 0, 0};

// For looks that need nothing beyond the slots of Common: the photo, a colour, the first texture
// and its map. A look that reads a further slot needs its own tuple, as the three functions below
// have.
template <class S>
void runOne(const IplImage* src, const IplImage* p1, IplImage* dst, _Position* pos) {
  // The check stands before stretchMap is given the texture; on false the function leaves without
  // running the pipeline.
  if (!picturesOr(src, dst, {p1})) return;
  const pr::PRROI roi = regionOf(pos, src);
  boost::tuple<const IplImage*, pr::PRColor, const IplImage*, pr::PRVector4> t(src, kZero, p1, stretchMap(p1, roi));
  runPipeline<S>(t, dst, roi);
}

void kailani_blank(const IplImage* s, const IplImage* p1, IplImage* d, _Position* p) { runOne<Blank>(s, p1, d, p); }
void kailani_kodak(const IplImage* s, const IplImage* p1, IplImage* d, _Position* p) { runOne<Kodak>(s, p1, d, p); }

// Slide reads its second texture through PicA<4, 5>, so p2 and its map must follow the slots of
// Common directly. It is added at 13107 of 32768, about 40 %.
void kailani_slide(const IplImage* src, const IplImage* p1, const IplImage* p2, IplImage* dst, _Position* pos) {
  if (!picturesOr(src, dst, {p1, p2})) return;
  const pr::PRROI roi = regionOf(pos, src);
  boost::tuple<const IplImage*, pr::PRColor, const IplImage*, pr::PRVector4, const IplImage*, pr::PRVector4> t(
      src, kZero, p1, stretchMap(p1, roi), p2, stretchMap(p2, roi));
  runPipeline<Slide>(t, dst, roi);
}

void kailani_monochrome(const IplImage* src, const IplImage* p1, const IplImage* p2, IplImage* dst, _Position* pos) {
  if (!picturesOr(src, dst, {p1, p2})) return;
  const pr::PRROI roi = regionOf(pos, src);
  boost::tuple<const IplImage*, pr::PRColor, const IplImage*, pr::PRVector4, const IplImage*, pr::PRVector4,
               pr::PRColorMat>
      t(src, kZero, p1, stretchMap(p1, roi), p2, stretchMap(p2, roi), RGB_mix(-0.04f, 1.13f, -0.09f));
  runPipeline<Monochrome>(t, dst, roi);
}

// Floaty keeps the colour after Common in slot 1, curves it, and then adds the chroma of the
// curved colour to the luma of the kept one. The curves therefore change the tint while brightness
// still comes from before them. The merge must evaluate its curved side first, since that side
// fills slot 1.
void kailani_floaty(const IplImage* src, const IplImage* p1, IplImage* dst, _Position* pos) {
  if (!picturesOr(src, dst, {p1})) return;
  const pr::PRROI roi = regionOf(pos, src);
  // The levels table sits in slot 4 and is built once per call, not per pixel. Floaty limits the
  // chroma and luma sum to 0..32767 before the lookup, because the sum can leave that range and
  // would then be no valid index.
  boost::tuple<const IplImage*, pr::PRColor, const IplImage*, pr::PRVector4, std::vector<int>> t(
      src, kZero, p1, stretchMap(p1, roi), pr::make_table_Level_Adobe(pr::PRAdobeLevelCurve{20, 1.3f, 255}));
  runPipeline<Floaty>(t, dst, roi);
}

}  // namespace

// Unlike a selector that refuses unknown numbers, this one draws the blank look for 1 and for
// every n outside 2..5, so a wrong n still changes the picture.
extern "C" void kailani_filter(const IplImage* src, const IplImage* p1, const IplImage* p2, IplImage* dst, int n,
                               _Position* pos) {
  // Everything, including the building of the maps and the levels table, happens inside the
  // guarded call.
  guarded(src, dst, [&] {
    switch (n) {
      case 2: kailani_kodak(src, p1, dst, pos); break;
      // Only this look and the monochrome one take p2; the others can be called without a second
      // picture.
      case 3: kailani_slide(src, p1, p2, dst, pos); break;
      case 4: kailani_monochrome(src, p1, p2, dst, pos); break;
      case 5: kailani_floaty(src, p1, dst, pos); break;
      default: kailani_blank(src, p1, dst, pos); break;
    }
  });
}
