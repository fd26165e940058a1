#pragma once
// Colour stages (matrices, scale and limits, curve and level lookups, luma, vignetting weight,
// the per-pixel switch) and the curves and tables they read.
#include "engine/pixel/prtl.h"

#include <cmath>
#include <array>
#include <vector>

namespace pr {

// ---------------------------------------------------------------------------------------------
// Curves and tables.

// A control point, both coordinates on the scale 0..1.
struct PRFPoint {
  float x, y;
};

// One curve per channel, in the order red, green, blue.
struct PRLTCurve {
  std::vector<PRFPoint> r, g, b;
};

// Three 1024-entry channel tables (values 0..32767) in the order blue, green, red.
struct PRLookupTable {
  std::vector<int> b, g, r;
};

// Levels: black and white point on the 0..255 scale, gamma.
struct PRAdobeLevelCurve {
  int black;
  float gamma;
  int white;
};

// Per-channel counts of each byte level and the pixel count.
struct PRHistogram {
  std::vector<int> r, g, b;
  int count = 0;
  PRHistogram() : r(256, 0), g(256, 0), b(256, 0) {}
  // Cuts the fractions lo and hi of all channel samples off the dark and bright ends; black
  // and white are the levels (0..1) where the cuts fall.
  void clip(float lo, float hi, float& black, float& white) const;
};

// The natural cubic spline through the points (used in the order given), as a 1024-entry table.
std::vector<int> make_table(const std::vector<PRFPoint>& points);
// Table order blue, green, red from a curve in the order red, green, blue.
PRLookupTable make_table(const PRLTCurve& curve);
// 512 entries, 0..512.
std::vector<int> make_table_Level_Adobe(const PRAdobeLevelCurve& level);

// Compile-time control points. Positions a curve does not need hold the placeholder int.
template <int x, int y>
struct PRCFPoint {  // on the scale 0..10000
  static constexpr int X = x;
  static constexpr int Y = y;
};

namespace detail {
template <class P>
void append_fpoint(std::vector<PRFPoint>& v) {
  if constexpr (!std::is_same_v<P, int>) v.push_back(PRFPoint{P::X / 10000.0f, P::Y / 10000.0f});
}
template <class P>
void append_ipoint(std::vector<PRFPoint>& v) {
  // A 0..255 point is first quantised to 1/10000 in integer arithmetic.
  if constexpr (!std::is_same_v<P, int>)
    v.push_back(PRFPoint{(P::X * 10000 / 255) / 10000.0f, (P::Y * 10000 / 255) / 10000.0f});
}
}  // namespace detail

// Up to 13 points PRCFPoint<x, y> on the scale 0..10000.
template <class P1 = int, class P2 = int, class P3 = int, class P4 = int, class P5 = int, class P6 = int,
          class P7 = int, class P8 = int, class P9 = int, class P10 = int, class P11 = int, class P12 = int,
          class P13 = int>
struct PRCFCurve {
  static void get(std::vector<PRFPoint>& v) {
    (detail::append_fpoint<P1>(v), detail::append_fpoint<P2>(v), detail::append_fpoint<P3>(v),
     detail::append_fpoint<P4>(v), detail::append_fpoint<P5>(v), detail::append_fpoint<P6>(v),
     detail::append_fpoint<P7>(v), detail::append_fpoint<P8>(v), detail::append_fpoint<P9>(v),
     detail::append_fpoint<P10>(v), detail::append_fpoint<P11>(v), detail::append_fpoint<P12>(v),
     detail::append_fpoint<P13>(v));
  }
};

// Up to 13 points PRConstPoint<x, y> on the scale 0..255.
template <class P1 = int, class P2 = int, class P3 = int, class P4 = int, class P5 = int, class P6 = int,
          class P7 = int, class P8 = int, class P9 = int, class P10 = int, class P11 = int, class P12 = int,
          class P13 = int>
struct PRCICurve {
  static void get(std::vector<PRFPoint>& v) {
    (detail::append_ipoint<P1>(v), detail::append_ipoint<P2>(v), detail::append_ipoint<P3>(v),
     detail::append_ipoint<P4>(v), detail::append_ipoint<P5>(v), detail::append_ipoint<P6>(v),
     detail::append_ipoint<P7>(v), detail::append_ipoint<P8>(v), detail::append_ipoint<P9>(v),
     detail::append_ipoint<P10>(v), detail::append_ipoint<P11>(v), detail::append_ipoint<P12>(v),
     detail::append_ipoint<P13>(v));
  }
};

// Three curves (either kind) for red, green and blue.
template <class R, class G, class B>
struct PRCLTCurve {
  static void get(PRLTCurve& c) {
    c.r.clear();
    c.g.clear();
    c.b.clear();
    R::get(c.r);
    G::get(c.g);
    B::get(c.b);
  }
  static PRLTCurve get() {
    PRLTCurve c;
    get(c);
    return c;
  }
};

// ---------------------------------------------------------------------------------------------
// Functors shared by the stages.
namespace prcolor_hpp {

// v -> (scale * (v + offset)) >> 10, scale and offset the PRPoint's x and y.
struct ScaleFilter {
  template <class C>
  static void run(C& c, const PRPoint& p) {
    c.r = (p.x * (c.r + p.y)) >> 10;
    c.g = (p.x * (c.g + p.y)) >> 10;
    c.b = (p.x * (c.b + p.y)) >> 10;
  }
};
struct LowLimit {
  template <class C>
  static void run(C& c, int lo) {
    c.r = std::max(c.r, lo);
    c.g = std::max(c.g, lo);
    c.b = std::max(c.b, lo);
  }
};
struct UpLimit {
  template <class C>
  static void run(C& c, int hi) {
    c.r = std::min(c.r, hi);
    c.g = std::min(c.g, hi);
    c.b = std::min(c.b, hi);
  }
};

// Interpolated lookup in a 1024-entry table: i = v >> 5, f = v & 31; the last entry extends
// the line through the last two entries. A negative input reads the table's start (it used to
// be taken as a huge index and gave the extrapolated top value: black became the brightest
// colour).
// Both the inner and the end formula are worked out and one chosen, without branches, so that
// the lookups of a block run as vector code.
inline int lookup1024(const int* T, int v) {
  const int vc = v < 0 ? 0 : v;
  const int i = vc >> 5;
  const int f = vc & 31;
  const int ii = i < 1022 ? i : 1022;
  const int inner = int(unsigned(T[ii] * (32 - f) + T[ii + 1] * f) >> 5);
  const int fe = i == 1023 ? f : 31;
  // Signed: a falling curve extrapolates below zero rather than wrapping to a huge value.
  const int end = (T[1023] * (32 + fe) - T[1022] * fe) >> 5;
  const int r = i <= 1022 ? inner : end;
  return v < 0 ? T[0] : r;
}

// lookup1024 of a block's values, the table's fixed entries read once, the two entries of each
// lane gathered.
template <class Slots>
PR_INLINE void lookup1024_lanes(const int* T, const int* in, int* out) {
  const int first = T[0], last1 = T[1022], last = T[1023];
  alignas(32) int at[kLanes], x0[kLanes], x1[kLanes];
  PR_LANES(k) {
    const int v = in[k];
    const int i = (v < 0 ? 0 : v) >> 5;
    at[k] = i < 1022 ? i : 1022;
  }
  gather_lanes<Slots>(T, at, x0);
  gather_lanes<Slots>(T + 1, at, x1);
  PR_LANES(k) {
    const int v = in[k];
    const int vc = v < 0 ? 0 : v;
    const int i = vc >> 5;
    const int f = vc & 31;
    const int inner = int(unsigned(x0[k] * (32 - f) + x1[k] * f) >> 5);
    const int fe = i == 1023 ? f : 31;
    const int end = (last * (32 + fe) - last1 * fe) >> 5;
    const int r = i <= 1022 ? inner : end;
    out[k] = v < 0 ? first : r;
  }
}
}  // namespace prcolor_hpp

// ---------------------------------------------------------------------------------------------
// Stages. Common shape of a one-input stage.

// A block of a one-input stage whose apply() maps its input's colour to its output.
#define PR_BLOCK_MAP(Inner)                                                               \
  static constexpr bool blocks = stage_blocks<Inner>();                                    \
  template <class Out, class Tuple, class Slots>                                                        \
  PR_INLINE void execute_block(Lanes<Out>& out, Tuple& t, const PREP& ep, Slots& sl) {    \
    Lanes<stage_out_t<Inner, Tuple>> in;                                                 \
    s.execute_block(in, t, ep, sl);                                                             \
    PR_LANES(k) put(out, k, apply(lane(in, k)));                      \
  }

#define PR_FORWARD_STAGE(Name, Inner)                  \
  static constexpr bool parallel = stage_parallel<Inner>();     \
  static constexpr bool pixel_local = stage_pixel_local<Inner>(); \
  template <class Tuple>                                \
  void start_line(Tuple& t, const PREP& ep) {           \
    s.start_line(t, ep);                                \
  }

// The whole of a one-input stage Name whose apply() maps its input's colour to an Out; the stage
// adds only apply().
#define PR_MAP_STAGE(Name, Inner, Out)                   \
  using out_type = Out;                                  \
  Inner s;                                               \
  PR_FORWARD_STAGE(Name, Inner)                          \
  template <class Tuple>                                 \
  Name(Tuple& t, const PREP& ep) : s(t, ep) {}           \
  template <class Tuple>                                 \
  void execute(Out& out, Tuple& t, const PREP& ep) {     \
    stage_out_t<Inner, Tuple> c{};                       \
    s.execute(c, t, ep);                                 \
    out = apply(c);                                      \
  }                                                      \
  PR_BLOCK_MAP(Inner)

// out = M * colour >> 15 (+ K after the shift). M: PRConstColorMat or PRParam of a PRColorMat.
template <class S, class M, int K, int P = 15>
struct ColorMatK {
  static_assert(P == 15, "Q15 matrices");
  using out_type = PRColor;
  S s;
  PRColorMat m;
  PR_FORWARD_STAGE(ColorMatK, S)
  template <class Tuple>
  ColorMatK(Tuple& t, const PREP& ep) : s(t, ep), m(M::get(t)) {}
  template <class Tuple>
  void execute(PRColor& out, Tuple& t, const PREP& ep) {
    stage_out_t<S, Tuple> c{};
    s.execute(c, t, ep);
    out = apply(c);
  }
  template <class C>
  PR_INLINE PRColor apply(const C& c) const {
    const int* a = m.m;
    return PRColor{((a[0] * c.r + a[1] * c.g + a[2] * c.b) >> 15) + K,
                   ((a[3] * c.r + a[4] * c.g + a[5] * c.b) >> 15) + K,
                   ((a[6] * c.r + a[7] * c.g + a[8] * c.b) >> 15) + K};
  }
  PR_BLOCK_MAP(S)
};

template <class S, class M, int P = 15>
struct ColorMat : ColorMatK<S, M, 0, P> {
  using ColorMatK<S, M, 0, P>::ColorMatK;
};

template <class S, class P>
using ColorScale = PRFilter2<S, P, prcolor_hpp::ScaleFilter>;
template <class S, class Lo>
using ColorLowLimit = PRFilter2<S, Lo, prcolor_hpp::LowLimit>;
template <class S, class Lo, class Hi>
using ColorLowUpLimit = PRFilter2<ColorLowLimit<S, Lo>, Hi, prcolor_hpp::UpLimit>;

namespace detail {
template <class T>
struct is_clt_curve : std::false_type {};
template <class R, class G, class B>
struct is_clt_curve<PRCLTCurve<R, G, B>> : std::true_type {};
}  // namespace detail

namespace detail {
// The results of a compile-time curve for every input from 0 to 32768, per channel (above 32768
// the line through the last two entries is read at the same point as at 32768, and below 0 the
// first entry is the result): a lane is then one load. Made once per curve, shared by every
// stage that reads it (about 384 KB each).
constexpr int kCurveValues = 32769;
template <class T>
const int* curve_values(const PRLookupTable& own) {
  static const std::vector<int> values = [&] {
    std::vector<int> v(3 * size_t(kCurveValues));
    const int* tables[3] = {own.r.data(), own.g.data(), own.b.data()};
    for (int n = 0; n < 3; ++n)
      for (int x = 0; x < kCurveValues; ++x) v[size_t(n * kCurveValues + x)] = prcolor_hpp::lookup1024(tables[n], x);
    return v;
  }();
  return values.data();
}
}  // namespace detail

// Per-channel curve lookup. T: a PRCLTCurve (tables built once per run) or a PRParam of a
// PRLookupTable (the look's own table, read in place).
template <class S, class T>
struct ColorLookup {
  using out_type = PRColor;
  S s;
  const int *tb = nullptr, *tg = nullptr, *tr = nullptr;
  PR_FORWARD_STAGE(ColorLookup, S)
  template <class Tuple>
  ColorLookup(Tuple& t, const PREP& ep) : s(t, ep) {
    if constexpr (detail::is_clt_curve<T>::value) {
      // A compile-time curve gives the same tables every time: they are made once, not for
      // every stripe of every run.
      static const PRLookupTable own = make_table(T::get());
      tb = own.b.data();
      tg = own.g.data();
      tr = own.r.data();
      if constexpr (by_value) by_values = detail::curve_values<T>(own);
    } else {
      const PRLookupTable& lt = T::get(t);
      tb = lt.b.data();
      tg = lt.g.data();
      tr = lt.r.data();
    }
  }
  template <class Tuple>
  void execute(PRColor& out, Tuple& t, const PREP& ep) {
    stage_out_t<S, Tuple> c{};
    s.execute(c, t, ep);
    out = apply(c);
  }
  template <class C>
  PR_INLINE PRColor apply(const C& c) const {
    return PRColor{prcolor_hpp::lookup1024(tr, c.r), prcolor_hpp::lookup1024(tg, c.g),
                   prcolor_hpp::lookup1024(tb, c.b)};
  }
  static constexpr bool blocks = stage_blocks<S>();
  // Over byte levels only 256 entries per channel are ever read: worked out once for the run,
  // a block then costs one load per value instead of the two-entry interpolation.
  static constexpr bool by_byte = blocks && stage_byte_levels<S>();
  static constexpr bool by_value = blocks && !by_byte && detail::is_clt_curve<T>::value;
  static constexpr int kValues = detail::kCurveValues;
  const int* by_values = nullptr;
  struct Empty {};
  [[no_unique_address]] std::conditional_t<by_byte, std::array<int, 3 * 256>, Empty> bytes;
  template <class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<PRColor>& out, Tuple& t, const PREP& ep, Slots& sl) {
    Lanes<stage_out_t<S, Tuple>> in;
    s.execute_block(in, t, ep, sl);
    if constexpr (by_byte) {
      if (!bytes_made) make_bytes();
      for (int n = 0; n < 3; ++n) {
        const int* b = bytes.data() + 256 * n;
        alignas(32) int at[kLanes];
        PR_LANES(k) at[k] = int(unsigned(in.c[n][k]) >> 7 & 255u);
        gather_lanes<Slots>(b, at, out.c[n]);
      }
    } else if constexpr (by_value) {
      const int* tables[3] = {tr, tg, tb};
      for (int n = 0; n < 3; ++n) {
        alignas(32) int at[kLanes], got[kLanes];
        PR_LANES(k) {
          const int v = in.c[n][k];
          at[k] = v < 0 ? 0 : (v < kValues ? v : kValues - 1);
        }
        gather_lanes<Slots>(by_values + n * kValues, at, got);
        const int first = tables[n][0];
        PR_LANES(k) out.c[n][k] = in.c[n][k] < 0 ? first : got[k];
      }
    } else {
      const int* tables[3] = {tr, tg, tb};
      for (int n = 0; n < 3; ++n) {
        prcolor_hpp::lookup1024_lanes<Slots>(tables[n], in.c[n], out.c[n]);
      }
    }
  }

  bool bytes_made = false;
  void make_bytes() {
    if constexpr (by_byte) {
      const int* tables[3] = {tr, tg, tb};
      for (int n = 0; n < 3; ++n)
        for (int v = 0; v < 256; ++v) bytes[256 * n + v] = prcolor_hpp::lookup1024(tables[n], v << 7);
      bytes_made = true;
    }
  }
};

// One curve for all three channels. S delivers equal channels (luma rows); red is looked up.
template <class S, class C>
struct ColorLookupMono {
  using out_type = PRColor;
  S s;
  const int* table = nullptr;
  PR_FORWARD_STAGE(ColorLookupMono, S)
  template <class Tuple>
  ColorLookupMono(Tuple& t, const PREP& ep) : s(t, ep) {
    // The curve is a compile-time one: its table is made once.
    static const std::vector<int> made = [] {
      std::vector<PRFPoint> pts;
      C::get(pts);
      return make_table(pts);
    }();
    table = made.data();
  }
  template <class Tuple>
  void execute(PRColor& out, Tuple& t, const PREP& ep) {
    stage_out_t<S, Tuple> c{};
    s.execute(c, t, ep);
    out = apply(c);
  }
  template <class In>
  PR_INLINE PRColor apply(const In& c) const {
    const int y = prcolor_hpp::lookup1024(table, c.r);
    return PRColor{y, y, y};
  }
  PR_BLOCK_MAP(S)
};

// Level lookup: v -> T[v >> 6] << 6, one 512-entry table for all channels, no interpolation.
// Inputs are meant to be limited to 0..32767 beforehand; an index outside the table is held
// at its ends rather than read outside it.
template <class S, class T>
struct ColorLookupConst {
  using out_type = PRColor;
  S s;
  const int* table = nullptr;
  PR_FORWARD_STAGE(ColorLookupConst, S)
  template <class Tuple>
  ColorLookupConst(Tuple& t, const PREP& ep) : s(t, ep), table(T::get(t).data()) {}
  static int at(const int* table, int v) { return table[std::clamp(v >> 6, 0, 511)] << 6; }
  template <class Tuple>
  void execute(PRColor& out, Tuple& t, const PREP& ep) {
    stage_out_t<S, Tuple> c{};
    s.execute(c, t, ep);
    out = apply(c);
  }
  template <class C>
  PR_INLINE PRColor apply(const C& c) const {
    return PRColor{at(table, c.r), at(table, c.g), at(table, c.b)};
  }
  PR_BLOCK_MAP(S)
};

inline int luma_of(int r, int g, int b) { return (9798 * r + 19234 * g + 3736 * b) >> 15; }

// The luma of S's colour, as an int (a merge weight).
template <class S>
struct PRLuma {
  PR_MAP_STAGE(PRLuma, S, int)
  template <class C>
  PR_INLINE int apply(const C& c) const {
    return luma_of(c.r, c.g, c.b);
  }
};

// Lens-falloff weight at the whole-picture position, Q15 (P = 15) or Q12 (P = 12).
// Strength: PRConstPoint or PRParam of a PRPoint {strength in percent (>= 1 brightens),
// radius exponent (the reference radius is 2^(y/100) times the larger side)}.
template <class Strength, int P>
struct ColorVignetting {
  static_assert(P == 15 || P == 12, "weight in Q15 or Q12");
  using out_type = int;
  static constexpr bool parallel = true;
  static constexpr bool pixel_local = true;

  bool brighten;
  int s;     // strength in 1/256
  int r0sq;  // square of the reference radius
  int inv;   // 2^30 / r0sq
  int cx, cy;
  int64_t dy2 = 0;

  template <class Tuple>
  ColorVignetting(Tuple& t, const PREP& ep) {
    const PRPoint st = Strength::get(t);
    cx = ep.width >> 1;
    cy = ep.height >> 1;
    brighten = st.x >= 1;
    s = brighten ? (256 * st.x) / 100 : (-256 * st.x) / 100;
    // A reference radius under one pixel (a tiny picture) would divide by zero: hold it at one.
    const int r0 = std::max(1, int(std::pow(2.0, st.y * 0.01) * std::max(ep.width, ep.height)));
    r0sq = r0 * r0;
    inv = (1 << 30) / r0sq;
  }
  template <class Tuple>
  void start_line(Tuple&, const PREP& ep) {
    const int64_t d = ep.y - cy;
    dy2 = d * d;
  }
  template <class Tuple>
  void execute(int& out, Tuple&, const PREP& ep) {
    out = at(ep.x);
  }
  static constexpr bool blocks = true;
  template <class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<int>& out, Tuple&, const PREP& ep, Slots&) {
    PR_LANES(k) out.c[0][k] = at(ep.x + k);
  }
  PR_INLINE int at(int x) const {
    int out;
    const int64_t dx = x - cx;
    const int q = int(r0sq + dx * dx + dy2);
    const int tq = int((int64_t(inv) * q) >> 18);
    int c = (tq * tq) >> 9;
    if (!brighten) c = (1 << 30) / c;
    if constexpr (P == 15)
      out = (s * (c - 32768) + 8388608) >> 8;
    else
      out = (s * (int(unsigned(c) >> 3) - 4096) + 1048576) >> 8;
    return out;
  }
};

// Chooser k of 1..8 evaluates stage k; 9 the default; anything else leaves the output as it was.
template <class C, class S1, class S2 = PRNull, class S3 = PRNull, class S4 = PRNull, class S5 = PRNull,
          class S6 = PRNull, class S7 = PRNull, class S8 = PRNull, class D = PRNull, class N = PRNull>
struct PRSwitch {
  template <class Tuple>
  using out_t = stage_out_t<S1, Tuple>;
  static constexpr bool parallel = stage_parallel<C>() && stage_parallel<S1>() && stage_parallel<S2>() &&
                                   stage_parallel<S3>() && stage_parallel<S4>() && stage_parallel<S5>() &&
                                   stage_parallel<S6>() && stage_parallel<S7>() && stage_parallel<S8>() &&
                                   stage_parallel<D>();
  static constexpr bool pixel_local = stage_pixel_local<C>() && stage_pixel_local<S1>() &&
                                      stage_pixel_local<S2>() && stage_pixel_local<S3>() &&
                                      stage_pixel_local<S4>() && stage_pixel_local<S5>() &&
                                      stage_pixel_local<S6>() && stage_pixel_local<S7>() &&
                                      stage_pixel_local<S8>() && stage_pixel_local<D>();
  C c;
  S1 s1;
  S2 s2;
  S3 s3;
  S4 s4;
  S5 s5;
  S6 s6;
  S7 s7;
  S8 s8;
  D d;
  template <class Tuple>
  PRSwitch(Tuple& t, const PREP& ep)
      : c(t, ep), s1(t, ep), s2(t, ep), s3(t, ep), s4(t, ep), s5(t, ep), s6(t, ep), s7(t, ep), s8(t, ep),
        d(t, ep) {}
  template <class Tuple>
  void start_line(Tuple& t, const PREP& ep) {
    s1.start_line(t, ep);
    s2.start_line(t, ep);
    s3.start_line(t, ep);
    s4.start_line(t, ep);
    s5.start_line(t, ep);
    s6.start_line(t, ep);
    s7.start_line(t, ep);
    s8.start_line(t, ep);
  }
  template <class Out, class Tuple>
  void execute(Out& out, Tuple& t, const PREP& ep) {
    int k = 0;
    c.execute(k, t, ep);
    switch (k) {
      case 1: s1.execute(out, t, ep); break;
      case 2: s2.execute(out, t, ep); break;
      case 3: s3.execute(out, t, ep); break;
      case 4: s4.execute(out, t, ep); break;
      case 5: s5.execute(out, t, ep); break;
      case 6: s6.execute(out, t, ep); break;
      case 7: s7.execute(out, t, ep); break;
      case 8: s8.execute(out, t, ep); break;
      case 9: d.execute(out, t, ep); break;
      default: break;
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Counts each pixel of S (a sampler of raw bytes) into the PRHistogram of tuple slot H.
// It accumulates across pixels, so it always runs on one thread.
template <class S, class H>
struct PRSencer {
  template <class Tuple>
  using out_t = stage_out_t<S, Tuple>;
  static constexpr bool parallel = false;
  static constexpr bool pixel_local = stage_pixel_local<S>();
  S s;
  template <class Tuple>
  PRSencer(Tuple& t, const PREP& ep) : s(t, ep) {}
  template <class Tuple>
  void start_line(Tuple& t, const PREP& ep) {
    s.start_line(t, ep);
  }
  template <class Out, class Tuple>
  void execute(Out& out, Tuple& t, const PREP& ep) {
    s.execute(out, t, ep);
    PRHistogram& h = H::get(t);
    h.r[out.r & 255]++;
    h.g[out.g & 255]++;
    h.b[out.b & 255]++;
    h.count++;
  }
};

}  // namespace pr
