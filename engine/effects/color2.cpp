// Thirteen colour grades: curves and saturation by hue sector, a vignetted blue-to-yellow map,
// a vignetted grade, desaturation, luma curves and a sepia matrix. Each grade is one pipeline.
#include "engine/effects/looks_pipeline.h"

namespace {

using namespace looks;

// Goes to HSV, changes the saturation and comes back to RGB. The six numbers belong to the hue
// sectors, on a scale where 32768 is one: -32768 in all of them, as in Grade10, takes out the
// colour completely, and -16384 is half that amount.
template <class S, int p0, int p1, int p2, int p3, int p4, int p5>
using Sat = pr::HSV2RGB<pr::SaturationAdj<pr::RGB2HSV<S>, pr::HSVAdjParam<p0, p1, p2, p3, p4, p5>>>;

// Saturation is applied to the untouched source and the curves come last, so a tint made by
// unequal curves keeps its full strength even on pixels that have just lost colour.
template <class S, class R, class G, class B, int p0, int p1, int p2, int p3, int p4, int p5>
using SatThenCurves = Lookup<Sat<S, p0, p1, p2, p3, p4, p5>, R, G, B>;
// The reverse order: the saturation step also acts on the tint that the curves have added.
// Swapping the two aliases for a grade changes its look even with the same numbers.
template <class S, class R, class G, class B, int p0, int p1, int p2, int p3, int p4, int p5>
using CurvesThenSat = Sat<Lookup<S, R, G, B>, p0, p1, p2, p3, p4, p5>;

// 1: the picture darkened by a vignette (kept in slot 1), hard-light with a blue-to-yellow map
// of its own luma.
using Darkened = pr::PRWriter<MergeW<pr::PRConstColor<0, 0, 0>, Src, pr::ColorVignetting<P<-40, -20>, 15>,
                                     m::m_opacity>,
                              pr::PRParam<1>>;
using Grade1 = Merge<Darkened,
                     MergeW<pr::PRConstColor<0, 0, 32767>, pr::PRConstColor<32767, 32767, 0>,
                            pr::PRLuma<pr::PRParam<1>>, m::m_opacity>,
                     16384, m::m_hard_light>;

using Grade2 = SatThenCurves<Src, Cv<P<0, 0>, P<119, 160>, P<255, 255>>,
                             Cv<P<0, 0>, P<83, 65>, P<163, 170>, P<255, 255>>,
                             Cv<P<0, 0>, P<147, 131>, P<255, 255>>, -13107, -28835, -20971, -28835, -32768, -13107>;
using Grade3 = SatThenCurves<Src, Cv<P<0, 0>, P<129, 148>, P<255, 255>>,
                             Cv<P<0, 0>, P<92, 77>, P<175, 189>, P<255, 255>>,
                             Cv<P<0, 0>, P<163, 144>, P<255, 255>>, -16384, -16384, -16384, -16384, -16384, -16384>;
using Grade4 = SatThenCurves<Src, Cv<P<0, 0>, P<111, 163>, P<255, 255>>,
                             Cv<P<0, 0>, P<72, 56>, P<155, 190>, P<255, 255>>,
                             Cv<P<0, 0>, P<103, 70>, P<212, 244>, P<255, 255>>, 9830, 11468, -16384, -6553, -9830, 0>;
using Grade5 = CurvesThenSat<Src, Cv<P<40, 40>, P<86, 148>, P<255, 255>>,
                             Cv<P<0, 28>, P<67, 140>, P<142, 214>, P<255, 255>>,
                             Cv<P<0, 100>, P<103, 176>, P<195, 174>, P<255, 255>>, 10485, 0, 0, -13107, -16384, -6553>;
// 6: a grade of the picture merged over the picture by a vignetting weight.
using Grade6 = MergeW<pr::PRWriter<Src, pr::PRParam<1>>,
                      CurvesThenSat<pr::PRParam<1>, Cv<P<15, 34>, P<185, 247>>,
                                    Cv<P<25, 0>, P<127, 142>, P<255, 255>>,
                                    Cv<P<0, 45>, P<74, 66>, P<167, 120>, P<255, 164>>, 9830, 3276, 0, 0, 0, 6553>,
                      pr::ColorVignetting<P<-100, -80>, 15>, m::m_opacity>;
using Grade7 = CurvesThenSat<Src, Cv<P<5, 0>, P<100, 126>, P<255, 229>>, Cv<P<21, 0>, P<138, 94>, P<210, 221>>,
                             Cv<P<13, 34>, P<161, 131>, P<255, 245>>, -16384, -22937, -26214, -16384, -16384, -16384>;
using Grade8 = CurvesThenSat<Src, Cv<P<29, 35>, P<72, 77>, P<145, 142>, P<194, 188>, P<243, 229>>,
                             Cv<P<41, 5>, P<93, 63>, P<175, 146>, P<248, 212>>,
                             Cv<P<36, 14>, P<103, 67>, P<190, 129>, P<255, 183>>, -11468, -11468, -11468, -11468,
                             -11468, -11468>;
using Grade9 = CurvesThenSat<Src, Cv<P<4, 35>, P<65, 82>, P<117, 148>, P<153, 208>, P<206, 255>>,
                             Cv<P<13, 5>, P<74, 78>, P<109, 144>, P<156, 201>, P<250, 250>>,
                             Cv<P<6, 37>, P<93, 104>, P<163, 184>, P<238, 222>, P<255, 237>>, -6553, -6553, -6553,
                             -6553, -14417, -6553>;
using Grade10 = Sat<Src, -32768, -32768, -32768, -32768, -32768, -32768>;
using Grade11 = pr::ColorLookupMono<pr::ColorMat<Src, LumaMat, 15>,
                                    Cv<P<48, 23>, P<67, 95>, P<100, 184>, P<164, 244>, P<255, 255>>>;
using Grade12 = pr::ColorLookupMono<pr::ColorMat<Src, LumaMat, 15>, Cv<P<14, 0>, P<127, 137>, P<239, 255>>>;
using Grade13 =
    pr::ColorMat<Src, pr::PRConstColorMat<12877, 25198, 6193, 11436, 22478, 5505, 8912, 17498, 4292>, 15>;

// Grades 1 and 6 keep a colour in slot 1; the others use slot 0 only.
template <class S>
int runGrade(const IplImage* src, IplImage* dst, _Position* position) {
  const pr::PRROI roi = regionOf(position, src);
  // The tuple is local to the call, so a colour kept in slot 1 does not carry over to another
  // call. Slot 1 is passed for all grades so that one function can serve every pipeline type.
  boost::tuple<const IplImage*, pr::PRColor> t(src, pr::PRColor{0, 0, 0});
  return runPipeline<S>(t, dst, roi);
}

}  // namespace

extern "C" {
// These functions only bind a pipeline to a C name and add no guard; color2 supplies that. In this
// grade a luma of half scale mixes blue and yellow equally, which gives a neutral grey for the
// hard-light step.
int colora1(const IplImage* s, IplImage* d, _Position* p) { return runGrade<Grade1>(s, d, p); }
int colora2(const IplImage* s, IplImage* d, _Position* p) { return runGrade<Grade2>(s, d, p); }
int colora3(const IplImage* s, IplImage* d, _Position* p) { return runGrade<Grade3>(s, d, p); }
int colora4(const IplImage* s, IplImage* d, _Position* p) { return runGrade<Grade4>(s, d, p); }
int colora5(const IplImage* s, IplImage* d, _Position* p) { return runGrade<Grade5>(s, d, p); }
// The source colour is stored in slot 1 first, then graded from there and merged over itself by
// position. The writer has to stay the first operand, since the second one reads the slot.
int colora6(const IplImage* s, IplImage* d, _Position* p) { return runGrade<Grade6>(s, d, p); }
int colora7(const IplImage* s, IplImage* d, _Position* p) { return runGrade<Grade7>(s, d, p); }
int colora8(const IplImage* s, IplImage* d, _Position* p) { return runGrade<Grade8>(s, d, p); }
int colora9(const IplImage* s, IplImage* d, _Position* p) { return runGrade<Grade9>(s, d, p); }
// Also the fallback of color2 for an unknown number.
int colora10(const IplImage* s, IplImage* d, _Position* p) { return runGrade<Grade10>(s, d, p); }
// Works on luma with one curve, so the result is grey. The curve is steep in the darker midtones:
// from 67 to 100 the output climbs from 95 to 184.
int colora11(const IplImage* s, IplImage* d, _Position* p) { return runGrade<Grade11>(s, d, p); }
int colora12(const IplImage* s, IplImage* d, _Position* p) { return runGrade<Grade12>(s, d, p); }
// The three matrix rows have nearly the same proportions, so they give one grey at three
// strengths. Their sums are 44268, 39419 and 30702, or about 1.35, 1.20 and 0.94 of 32768, and
// this falling order makes the sepia tone.
int colora13(const IplImage* s, IplImage* d, _Position* p) { return runGrade<Grade13>(s, d, p); }

// Runs grade n with one guard around whichever function was chosen.
int color2(const IplImage* src, IplImage* dst, int n, _Position* position) {
  using Grade = int (*)(const IplImage*, IplImage*, _Position*);
  // The position is n - 1, and the scripts select grades by number, so the order must not change
  // and new grades belong at the end, with the limit in the next statement raised to match.
  static constexpr Grade grades[13] = {colora1, colora2, colora3,  colora4,  colora5,  colora6, colora7,
                                       colora8, colora9, colora10, colora11, colora12, colora13};
  // Numbers below 1 or above 13 get the full desaturation, so the index stays inside the table.
  const Grade g = (n >= 1 && n <= 13) ? grades[n - 1] : colora10;
  guarded(src, dst, [&] { g(src, dst, position); });
  // The result is 0 whichever grade ran; the value returned by the pipeline is not passed on.
  return 0;
}
}
