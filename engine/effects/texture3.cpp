// Texture-graded looks: two gradings of the (optionally desaturated) photo mixed pixel by pixel
// by a texture's green channel: where the texture is dark the first grading shows, where it is
// bright the second.
#include "engine/effects/looks_pipeline.h"

namespace {

using namespace looks;

// The texture's green (Q15) as the mixing weight: 0..32641.
struct ToInt {
  // Zero stays 0, so black texture gives the second grading no weight. Values above 127 gain one:
  // 127 stays 127, 128 becomes 129, and the top value 32640 becomes 32641. That is still below
  // 32768, the Q15 one, so even full green leaves a trace of the first grading.
  static int run(const pr::PRColor& c) { return c.g > 127 ? c.g + 1 : c.g; }
};

// X is worked out once per pixel: the first lookup takes it through the writer, which also stores
// it in slot 3, and the second lookup reads it back from there. The operand holding the writer
// must stay first, or B would grade a stale colour. A is the grading for dark texture, B the one
// for bright texture.
template <class X, class A, class B>
using Graded = pr::ColorMerge<pr::ColorLookup<pr::PRWriter<X, pr::PRParam<3>>, A>,
                              pr::ColorLookup<pr::PRParam<3>, B>, pr::PRConverter<Pic<1, 2>, ToInt>,
                              pr::PRMMerge<m::m_opacity>, 15>;

// One v fills all six adjustment parameters, so the saturation change is not tuned separately for
// any of them. The result is turned back to RGB because the curves that follow work on colour
// channels.
template <class S, int v>
using Desat = pr::HSV2RGB<pr::SaturationAdj<pr::RGB2HSV<S>, pr::HSVAdjParam<v, v, v, v, v, v>>>;

using Ta1 = Graded<Src,
                   Curves<Cv<P<16, 0>, P<138, 133>, P<202, 185>, P<255, 213>>,
                          Cv<P<82, 0>, P<128, 85>, P<173, 145>, P<255, 207>>, Cv<P<108, 62>, P<176, 137>, P<255, 184>>>,
                   Curves<Cv<P<0, 105>, P<61, 167>, P<128, 221>, P<190, 236>, P<255, 255>>,
                          Cv<P<3, 0>, P<64, 98>, P<130, 191>, P<191, 228>, P<255, 255>>,
                          Cv<P<54, 62>, P<86, 101>, P<129, 155>, P<191, 192>, P<255, 222>>>>;
using Ta2 = Graded<Desat<Src, -14745>,
                   Curves<Cv<P<63, 35>, P<148, 116>, P<255, 208>>, Cv<P<71, 0>, P<149, 84>, P<255, 187>>,
                          Cv<P<85, 22>, P<177, 87>, P<255, 148>>>,
                   Curves<Cv<P<5, 42>, P<78, 129>, P<117, 178>, P<182, 219>, P<252, 253>>,
                          Cv<P<0, 0>, P<63, 84>, P<117, 157>, P<173, 204>, P<255, 241>>,
                          Cv<P<8, 26>, P<130, 147>, P<190, 197>, P<255, 217>>>>;
using Ta3 = Graded<Src,
                   Curves<Cv<P<71, 0>, P<112, 62>, P<157, 148>, P<255, 232>>,
                          Cv<P<83, 0>, P<138, 113>, P<172, 173>, P<255, 223>>, Cv<P<16, 0>, P<255, 194>>>,
                   Curves<Cv<P<43, 0>, P<109, 88>, P<147, 167>, P<215, 255>>,
                          Cv<P<48, 1>, P<125, 117>, P<173, 211>, P<239, 255>>,
                          Cv<P<0, 25>, P<100, 105>, P<189, 176>, P<255, 228>>>>;
using Ta4 = Graded<pr::ColorMat<Src, pr::PRConstColorMat<21283, 9617, 1868, 4899, 26001, 1868, 4899, 9617, 18252>, 15>,
                   Curves<Cv<P<4, 35>, P<71, 79>, P<140, 160>, P<178, 223>, P<209, 255>>,
                          Cv<P<9, 0>, P<73, 61>, P<140, 162>, P<203, 224>, P<248, 248>>,
                          Cv<P<0, 31>, P<110, 102>, P<145, 148>, P<195, 183>, P<233, 213>, P<253, 236>>>,
                   Curves<Cv<P<5, 37>, P<69, 85>, P<119, 151>, P<157, 213>, P<208, 255>>,
                          Cv<P<13, 5>, P<74, 78>, P<109, 144>, P<156, 201>, P<250, 250>>,
                          Cv<P<2, 36>, P<63, 73>, P<93, 112>, P<175, 190>, P<241, 227>, P<255, 235>>>>;
using Ta6 = Graded<Src,
                   Curves<Cv<P<16, 25>, P<59, 77>, P<101, 143>, P<173, 211>, P<255, 237>>,
                          Cv<P<24, 7>, P<85, 73>, P<124, 149>, P<185, 207>, P<249, 229>>,
                          Cv<P<30, 7>, P<105, 78>, P<150, 148>, P<200, 193>, P<255, 204>>>,
                   Curves<Cv<P<16, 40>, P<52, 111>, P<124, 194>, P<172, 224>, P<231, 252>>,
                          Cv<P<19, 5>, P<71, 84>, P<100, 145>, P<167, 212>, P<222, 250>>,
                          Cv<P<21, 4>, P<67, 50>, P<143, 167>, P<237, 228>>>>;
using Ta7 = Graded<Desat<Src, -11468>,
                   Curves<Cv<P<72, 38>, P<198, 150>, P<255, 177>>, Cv<P<61, 22>, P<163, 134>, P<255, 200>>,
                          Cv<P<72, 3>, P<195, 134>, P<255, 176>>>,
                   Curves<Cv<P<10, 43>, P<62, 112>, P<115, 176>, P<164, 217>, P<255, 243>>,
                          Cv<P<3, 28>, P<53, 97>, P<83, 145>, P<109, 184>, P<180, 231>, P<242, 252>>,
                          Cv<P<8, 8>, P<69, 102>, P<99, 146>, P<166, 222>, P<196, 235>, P<255, 241>>>>;
using Ta8 = Graded<Src,
                   Curves<Cv<P<22, 0>, P<120, 78>, P<208, 138>, P<255, 170>>, Cv<P<77, 0>, P<143, 69>, P<255, 176>>,
                          Cv<P<45, 0>, P<159, 97>, P<255, 173>>>,
                   Curves<Cv<P<7, 171>, P<92, 201>, P<255, 253>>,
                          Cv<P<0, 3>, P<61, 79>, P<110, 142>, P<186, 201>, P<255, 255>>,
                          Cv<P<0, 23>, P<53, 87>, P<103, 140>, P<186, 208>, P<239, 248>>>>;

// Shared body of the ta functions; S is the full grading recipe. Unlike the looks in texture.cpp,
// no levels are measured, so the curves receive the photo's own values.
template <class S>
int runTa(const IplImage* src, IplImage* dst, const IplImage* texture, _Position* pos) {
  // Comes first because the region and the texture map below are derived from these images.
  if (!picturesOr(src, dst, {texture})) return 0;
  // The same region feeds both the texture map and the pipeline run; using two different ones
  // would shift or rescale the texture against the photo.
  const pr::PRROI roi = regionOf(pos, src);
  // Slot order is part of the recipes: Pic<1, 2> reads the texture and its map, and PRParam<3> is
  // the colour that Graded writes and reads back. The black given here is only a starting value,
  // replaced at each pixel before the second lookup uses it.
  boost::tuple<const IplImage*, const IplImage*, pr::PRVector4, pr::PRColor> t(src, texture,
                                                                               stretchMap(texture, roi),
                                                                               pr::PRColor{0, 0, 0});
  return runPipeline<S>(t, dst, roi);
}

}  // namespace

extern "C" {
int ta1(const IplImage* s, IplImage* d, const IplImage* t, _Position* p) { return runTa<Ta1>(s, d, t, p); }
// Ta2 lowers the saturation before both gradings, since the desaturated colour is what goes into
// the shared slot.
int ta2(const IplImage* s, IplImage* d, const IplImage* t, _Position* p) { return runTa<Ta2>(s, d, t, p); }
int ta3(const IplImage* s, IplImage* d, const IplImage* t, _Position* p) { return runTa<Ta3>(s, d, t, p); }
// Ta4 mutes colour with a matrix instead of going through HSV. It is half identity and half grey,
// for example 16384 + 9617 = 26001 in the middle, and every row sums to 32768, so neutral greys
// reach the curves unchanged.
int ta4(const IplImage* s, IplImage* d, const IplImage* t, _Position* p) { return runTa<Ta4>(s, d, t, p); }
// Variant 5 is the pipeline of variant 1.
int ta5(const IplImage* s, IplImage* d, const IplImage* t, _Position* p) { return runTa<Ta1>(s, d, t, p); }
int ta6(const IplImage* s, IplImage* d, const IplImage* t, _Position* p) { return runTa<Ta6>(s, d, t, p); }
// Desaturates like variant 2 but less strongly, -11468 against -14745.
int ta7(const IplImage* s, IplImage* d, const IplImage* t, _Position* p) { return runTa<Ta7>(s, d, t, p); }
// The two gradings lie far apart in their first curve: the dark-texture one ends at 170 for input
// 255, while the bright-texture one already gives 171 at input 7. The texture's pattern therefore
// shows strongly in that channel.
int ta8(const IplImage* s, IplImage* d, const IplImage* t, _Position* p) { return runTa<Ta8>(s, d, t, p); }

// Chooses a look by number and runs it. Any n outside 1 to 8 still draws, using ta5 and so the
// pipeline of variant 1, whereas texture() draws nothing for a number it rejects.
int texture3(const IplImage* src, IplImage* dst, const IplImage* texture, int n, _Position* pos) {
  using Variant = int (*)(const IplImage*, IplImage*, const IplImage*, _Position*);
  // Entry n - 1 belongs to look n, so a new look has to be added at the end, together with the
  // array size and the range test below.
  static constexpr Variant variants[8] = {ta1, ta2, ta3, ta4, ta5, ta6, ta7, ta8};
  // n is signed, so both bounds are tested before indexing: 8 picks entry 7, while 0, 9 and
  // negative numbers fall back to ta5.
  const Variant v = (n >= 1 && n <= 8) ? variants[n - 1] : ta5;
  guarded(src, dst, [&] { v(src, dst, texture, pos); });
  // The result of the look is dropped above, so 0 says nothing about whether it ran.
  return 0;
}
}
