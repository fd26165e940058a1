// Johnny looks: two colour textures soft-lit into the photo around a lightness-tone step and two
// tone curves, finished with a warm soft light, a three-quarter grey, or a toned grey.
#include "engine/effects/looks_pipeline.h"

namespace {

using namespace looks;

using Curve1 = Curves<Cv<P<0, 0>, P<73, 48>, P<126, 131>, P<172, 200>, P<227, 255>>,
                      Cv<P<18, 5>, P<74, 53>, P<125, 130>, P<166, 192>, P<224, 251>>,
                      Cv<P<5, 0>, P<36, 55>, P<109, 135>, P<180, 185>, P<237, 255>>>;
using Curve2 = Curves<Cv<P<0, 4>, P<44, 58>, P<143, 157>, P<255, 254>>, Cv<P<0, 4>, P<44, 58>, P<143, 157>, P<255, 254>>,
                      Cv<P<28, 0>, P<59, 31>, P<206, 219>, P<231, 255>>>;
using TintCurve = Curves<Cv<P<0, 0>, P<110, 103>, P<255, 242>>, Cv<P<2, 0>, P<122, 117>, P<255, 241>>,
                         Cv<P<2, 0>, P<255, 223>>>;

// S multiplied at half weight by the colour in slot K, then soft-lit at full weight by the same
// colour, as Merge<Merge<S, K, 16384, m_multiply>, K, 32768, m_soft_light> gives it. A block whose
// channels all lie in 0..32768 (what the photo and its toned copy give) takes both steps lane by
// lane in one go: the half-weight product stays in that range, so the soft light needs no second
// range check. Any other block takes the two merges as they stand.
template <class S, class K>
struct HalfMultiplyThenSoft {
  using out_type = pr::PRColor;
  // The stage keeps no state of its own and takes its traits from S alone. K has no say in them,
  // which suits a K that only reads a tuple slot.
  static constexpr bool parallel = pr::stage_parallel<S>();
  static constexpr bool pixel_local = pr::stage_pixel_local<S>();
  static constexpr bool blocks = pr::stage_blocks<S>();
  template <class Tuple>
  static bool local_for(Tuple& t, const IplImage* dst) {
    return pr::stage_local_for<S>(t, dst);
  }

  S s;
  K k;
  template <class Tuple>
  HalfMultiplyThenSoft(Tuple& t, const pr::PREP& ep) : s(t, ep), k(t, ep) {}
  template <class Tuple>
  void start_line(Tuple& t, const pr::PREP& ep) {
    // Only S is started for a line, so K must not need any setup per line.
    s.start_line(t, ep);
  }
  template <class Tuple>
  void execute(pr::PRColor& out, Tuple& t, const pr::PREP& ep) {
    pr::stage_out_t<S, Tuple> c{};
    // S has to run before K is read: in J7, K is slot 1, which the PRWriter inside S fills for
    // this same pixel. Swapping the two would pick up an earlier colour.
    s.execute(c, t, ep);
    pr::PRColor l{};
    k.execute(l, t, ep);
    out = pr::PRColor{c.r, c.g, c.b};
    // Both merges work on out in place, so the soft light sees the half-weight product. This path
    // and both paths of execute_block must use the same weights.
    pr::PRMMerge<m::m_multiply>::Set<15>::run(out, l, 16384);
    pr::PRMMerge<m::m_soft_light>::Set<15>::run(out, l, 32768);
  }
  template <class Tuple, class Slots>
  PR_INLINE void execute_block(pr::Lanes<pr::PRColor>& out, Tuple& t, const pr::PREP& ep, Slots& sl) {
    s.execute_block(out, t, ep, sl);
    pr::Lanes<pr::PRColor> l;
    k.execute_block(l, t, ep, sl);
    // Casting to unsigned turns a negative channel into a huge number, -1 into 4294967295, so the
    // single comparison with 32768 catches values below zero as well as those above the range. One
    // such lane sends the whole block down the general path.
    unsigned top = 0;
    PR_LANES(q) {
      unsigned m = 0;
      for (int n = 0; n < 3; ++n) m = std::max(m, std::max(unsigned(out.c[n][q]), unsigned(l.c[n][q])));
      top = std::max(top, m);
    }
    if (top <= 32768u) [[likely]] {
      for (int n = 0; n < 3; ++n) {
        PR_LANES(q) {
          const int x = out.c[n][q];
          // Moves x halfway towards x * l. For x = 20000 and l = 16384 the product is 10000 and
          // the result 15000. With both inputs at most 32768 the product is at most 2^30, which
          // fits an int.
          out.c[n][q] = x + (((((x * l.c[n][q]) >> 15) - x) * 16384) >> 15);
        }
        alignas(32) int root[pr::kLanes];
        // The roots belong to the product, not to S's colour, so they are taken after the first
        // loop and before the next one overwrites the channel.
        pr::detail::soft_roots<Slots>(out.c[n], root);
        PR_LANES(q) {
          out.c[n][q] = pr::prmerge_hpp::Fast32<m::m_soft_light>::with_root(out.c[n][q], l.c[n][q], root[q]);
        }
      }
      return;
    }
    alignas(32) int w[pr::kLanes];
    // The general path takes its weight per lane, so the array is filled with half weight for the
    // multiply and refilled with full weight for the soft light.
    PR_LANES(q) w[q] = 16384;
    pr::detail::mode_lanes<m::m_multiply, 15, Slots>(out.c, l.c, w);
    PR_LANES(q) w[q] = 32768;
    pr::detail::mode_lanes<m::m_soft_light, 15, Slots, true>(out.c, l.c, w);
  }
};

// J1..J10.
using J3 = pr::ColorLowUpLimit<pr::PRWriter<Src, pr::PRParam<1>>, pr::PRConstInt<0>, pr::PRConstInt<32768>>;
using J5 = pr::PRBright<Merge<J3, Pic<2, 3>, 32768, m::m_soft_light>>;
using J7 = HalfMultiplyThenSoft<J5, pr::PRParam<1>>;
using BeforeCurve2 = Merge<pr::ColorLookup<J7, Curve1>, Pic<4, 5>, 32768, m::m_soft_light>;
using Base = pr::ColorLookup<BeforeCurve2, Curve2>;

// Base with a warm soft light of 70 %.
using Blank = CurveThen<BeforeCurve2, Curve2, ThenMerge<32640, 32640, 26112, 22937, m::m_soft_light>>;

using Blacky = Merge<pr::PRWriter<Base, pr::PRParam<6>>,
                     pr::ColorLowUpLimit<pr::ColorMat<pr::PRParam<6>, pr::PRParam<7>, 15>, pr::PRConstInt<0>,
                                         pr::PRConstInt<32768>>,
                     24576, m::m_opacity>;

using Monochrome = Merge<TonedGrey<pr::ColorMatK<Base, pr::PRParam<9>, -1966, 15>, TintCurve>, PicA<6, 7>, 16384,
                         m::m_overlay>;

// Starting value for the colour slots of the tuples. Slot 1 is overwritten by the PRWriter in J3
// before J7 reads it.
const pr::PRColor kZero{0, 0, 0};

// The unnamed fourth picture is there only to match the Variant signature. Slots 2 to 5 hold the
// two textures and their maps, as Pic<2, 3> and Pic<4, 5> expect.
int johnny_blank(const IplImage* src, const IplImage* p1, const IplImage* p2, const IplImage*, IplImage* dst,
                 _Position* pos) {
  if (!picturesOr(src, dst, {p1, p2})) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  boost::tuple<const IplImage*, pr::PRColor, const IplImage*, pr::PRVector4, const IplImage*, pr::PRVector4> t(
      src, kZero, p1, stretchMap(p1, roi), p2, stretchMap(p2, roi));
  return runPipeline<Blank>(t, dst, roi);
}

// Slot 6 receives the Base colour and slot 7 holds the matrix that turns it into grey. The mix
// weights add up to 1, so a neutral colour keeps its level. The grey covers Base at 24576 of
// 32768, which leaves a quarter of the colour.
int johnny_blacky(const IplImage* src, const IplImage* p1, const IplImage* p2, const IplImage*, IplImage* dst,
                  _Position* pos) {
  if (!picturesOr(src, dst, {p1, p2})) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  boost::tuple<const IplImage*, pr::PRColor, const IplImage*, pr::PRVector4, const IplImage*, pr::PRVector4,
               pr::PRColor, pr::PRColorMat>
      t(src, kZero, p1, stretchMap(p1, roi), p2, stretchMap(p2, roi), kZero, RGB_mix(0.81f, 0.07f, 0.12f));
  return runPipeline<Blacky>(t, dst, roi);
}

// The third texture takes slots 6 and 7 here, which moves the matrix to slot 9. The colour in slot
// 8 holds that position, so dropping it would shift the matrix away from where Monochrome reads
// it.
int johnny_monochrome(const IplImage* src, const IplImage* p1, const IplImage* p2, const IplImage* p3,
                      IplImage* dst, _Position* pos) {
  if (!picturesOr(src, dst, {p1, p2, p3})) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  boost::tuple<const IplImage*, pr::PRColor, const IplImage*, pr::PRVector4, const IplImage*, pr::PRVector4,
               const IplImage*, pr::PRVector4, pr::PRColor, pr::PRColorMat>
      t(src, kZero, p1, stretchMap(p1, roi), p2, stretchMap(p2, roi), p3, stretchMap(p3, roi), kZero,
        RGB_mix(-0.04f, 1.13f, -0.09f));
  return runPipeline<Monochrome>(t, dst, roi);
}

}  // namespace

extern "C" int johnny_filter(const IplImage* src, const IplImage* p1, const IplImage* p2, const IplImage* p3,
                             IplImage* dst, int n, _Position* position) {
  using Variant = int (*)(const IplImage*, const IplImage*, const IplImage*, const IplImage*, IplImage*, _Position*);
  // The order follows n, not the order of the definitions above: 1 is blacky, 2 blank, 3
  // monochrome.
  static constexpr Variant variants[3] = {johnny_blacky, johnny_blank, johnny_monochrome};
  // Guards the array index below; for any other n no variant runs.
  if (n < 1 || n > 3) return 0;
  // p3 reaches all three variants, but only monochrome checks and uses it. The variant's result is
  // dropped, and the function returns 0 either way.
  guarded(src, dst, [&] { variants[n - 1](src, p1, p2, p3, dst, position); });
  return 0;
}
