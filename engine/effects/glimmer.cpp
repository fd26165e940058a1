// Glimmer looks: a first texture laid over the photo by its alpha, a grade, a faint overlay of a
// second texture, a second grade, and a finish per variant.
#include "engine/effects/looks_pipeline.h"

namespace {

using namespace looks;

using CurveA = Curves<Cv<P<0, 6>, P<102, 127>, P<157, 189>, P<237, 255>>,
                      Cv<P<0, 7>, P<47, 60>, P<102, 156>, P<168, 222>, P<244, 255>>,
                      Cv<P<4, 48>, P<79, 135>, P<179, 174>, P<255, 244>>>;
using CurveB = Curves<Cv<P<0, 39>, P<26, 50>, P<72, 71>, P<120, 108>, P<170, 159>, P<241, 232>>,
                      Cv<P<0, 45>, P<29, 62>, P<113, 104>, P<168, 164>, P<217, 214>, P<255, 253>>,
                      Cv<P<0, 42>, P<118, 133>, P<193, 174>, P<255, 220>>>;

// Steps 1 to 5.
using BeforeCurveB =
    Merge<pr::ColorLookup<Merge<Src, PicA<1, 2>, 32768, m::m_opacity>, CurveA>, Pic<3, 4>, 3276, m::m_overlay>;
using Common = pr::ColorLookup<BeforeCurveB, CurveB>;

using Gina = Merge<Common, Pic<5, 6>, 8192, m::m_linear_burn>;
using Slide = Merge<Common, PicA<5, 6>, 16384, m::m_soft_light>;
// Common screened with an orange at 50 % (the pair read as one table), a texture overlaid, a grade.
using Freddie = Lookup<Merge<CurveThen<BeforeCurveB, CurveB, ThenMerge<26112, 6528, 0, 16384, m::m_screen>>,
                             PicA<5, 6>, 32768, m::m_overlay>,
                       Cv<P<57, 0>, P<104, 60>, P<153, 124>, P<255, 252>>, Cv<P<33, 2>, P<150, 134>, P<255, 255>>,
                       Cv<P<33, 0>, P<255, 255>>>;
// Common and a last grade, the two curve sets read as one table.
using Kodat = CurveThen<BeforeCurveB, CurveB,
                        ThenCurve<Curves<Cv<P<0, 0>, P<79, 79>, P<183, 199>, P<250, 255>>,
                                         Cv<P<1, 0>, P<125, 132>, P<169, 186>, P<255, 255>>,
                                         Cv<P<5, 4>, P<120, 127>, P<187, 206>, P<247, 255>>>>>;

// Runs a look that reads three textures. S finds its inputs by tuple index: 0 is the photo, 1 and
// 2 are the first texture and its map, 3 and 4 the second, 5 and 6 the third. Moving an element
// means renumbering the Pic and PicA arguments in the looks above.
template <class S>
int runThree(const IplImage* src, const IplImage* p1, const IplImage* p2, const IplImage* p3, IplImage* dst,
             _Position* pos) {
  // All three textures are checked before stretchMap is given them; a false result ends the call
  // before the pipeline runs.
  if (!picturesOr(src, dst, {p1, p2, p3})) return 0;
  // The region comes first because each texture map is built from it.
  const pr::PRROI roi = regionOf(pos, src);
  boost::tuple<const IplImage*, const IplImage*, pr::PRVector4, const IplImage*, pr::PRVector4, const IplImage*,
               pr::PRVector4>
      t(src, p1, stretchMap(p1, roi), p2, stretchMap(p2, roi), p3, stretchMap(p3, roi));
  return runPipeline<S>(t, dst, roi);
}

// Gina burns the third texture in at 8192 of 32768, a quarter of full weight.
int glimmer_gina(const IplImage* s, const IplImage* a, const IplImage* b, const IplImage* c, IplImage* d,
                 _Position* p) {
  return runThree<Gina>(s, a, b, c, d, p);
}
int glimmer_slide(const IplImage* s, const IplImage* a, const IplImage* b, const IplImage* c, IplImage* d,
                  _Position* p) {
  return runThree<Slide>(s, a, b, c, d, p);
}
int glimmer_freddie(const IplImage* s, const IplImage* a, const IplImage* b, const IplImage* c, IplImage* d,
                    _Position* p) {
  return runThree<Freddie>(s, a, b, c, d, p);
}
// Kodat ends in a grade instead of a third texture, so its tuple stops at slot 4. It cannot go
// through runThree, which would demand p3 as well.
int glimmer_kodat(const IplImage* src, const IplImage* p1, const IplImage* p2, IplImage* dst, _Position* pos) {
  if (!picturesOr(src, dst, {p1, p2})) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  boost::tuple<const IplImage*, const IplImage*, pr::PRVector4, const IplImage*, pr::PRVector4> t(
      src, p1, stretchMap(p1, roi), p2, stretchMap(p2, roi));
  return runPipeline<Kodat>(t, dst, roi);
}

}  // namespace

// The result is 0 on every path: what the variants return is dropped inside the lambda, so a
// caller cannot tell from it whether a look was drawn.
extern "C" int glimmer_filter(const IplImage* src, const IplImage* p1, const IplImage* p2, const IplImage* p3,
                              IplImage* dst, int n, _Position* pos) {
  // Any other n leaves before a variant is chosen. This check is also what makes the default case
  // below mean exactly 4.
  if (n < 1 || n > 4) return 0;
  guarded(src, dst, [&] {
    switch (n) {
      case 1: glimmer_gina(src, p1, p2, p3, dst, pos); break;
      case 2: glimmer_slide(src, p1, p2, p3, dst, pos); break;
      case 3: glimmer_freddie(src, p1, p2, p3, dst, pos); break;
      // p3 is not passed on, so the fourth look does not depend on it.
      default: glimmer_kodat(src, p1, p2, dst, pos); break;
    }
  });
  return 0;
}
