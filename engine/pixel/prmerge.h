#pragma once
// Blend kernels and the merge stages that apply them: base, blend and weight are evaluated per
// pixel and the kernel mixes base = (base * (1 - w) + f(base, blend) * w), f the mode's formula.
#include "engine/pixel/prcolor.h"

#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <vector>

namespace pr {

namespace prmerge_hpp {

// The mix of step 3 at precision P. Taken in 64 bits: modes that do not clamp f (vivid light,
// linear light, add) would otherwise overflow the product f * w.
template <int P>
inline int mix(int b, int64_t f, int w) {
  const int64_t v = (int64_t(b) * ((int64_t(1) << P) - w) + f * w) >> P;
  return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Dodge, burn and vivid light divide by a term that reaches zero at full light (l = 32768, or
// l = -1 for burn). Such a divisor is taken as 1, the brightest light below it, so full light
// gives the limit of the curve instead of a division by zero; quotients are 64-bit.
// Operands under 2^53 are exact in doubles, and the double quotient truncates to the integer
// one: a quotient short of an integer misses it by at least 1 / den, more than the quotient's
// rounding (under |num| / den 2^-53). The double division is several times quicker.
inline int64_t safe_div(int64_t num, int64_t den) {
  const int64_t d = den > 0 ? den : 1;
  constexpr int64_t kExact = int64_t(1) << 53;
  if (num > -kExact && num < kExact && d < kExact) return int64_t(double(num) / double(d));
  return num / d;
}

// Channels are taken as 64-bit values inside the formulas: chained merges without a limit
// between them (an add, a vivid light) can hand a kernel channels far outside 0..32768, whose
// products would overflow 32 bits. Inside the range the results are the 32-bit ones.
#define PR_MODE(name, expr)                                  \
  struct name {                                              \
    template <int P>                                         \
    static int64_t f(int b0, int l0) {                       \
      static_assert(P == 15, #name " is defined at Q15");    \
      const int64_t b = b0, l = l0;                          \
      return (expr);                                         \
    }                                                        \
    template <int P>                                         \
    static int run(int b, int l, int w) {                    \
      return mix<P>(b, f<P>(b, l), w);                       \
    }                                                        \
  };

struct m_opacity {
  template <int P>
  static int64_t f(int, int l) {
    return l;
  }
  template <int P>
  static int run(int b, int l, int w) {
    return mix<P>(b, l, w);
  }
};
struct m_multiply {
  template <int P>
  static int64_t f(int b, int l) {
    return (int64_t(b) * l) >> P;
  }
  template <int P>
  static int run(int b, int l, int w) {
    return mix<P>(b, f<P>(b, l), w);
  }
};

// The quotient of dodge, burn and vivid light at either width (see safe_div): the 32-bit form,
// for channels in 0..32768, takes the double quotient of its exact operands at once.
inline int64_t quot(int64_t num, int64_t den) { return safe_div(num, den); }
inline int quot(int num, int den) { return int(double(num) / double(den > 0 ? den : 1)); }
// Both halves are computed and one selected by a mask: photo noise makes the choice
// unpredictable, and a branch would cost more than the second half.
template <class T>
inline T select(bool first, T a, T b) {
  const T m = -T(first);
  return (a & m) | (b & ~m);
}

// The formulas of the per-channel modes, written once for both widths: X(mode, poly, formula)
// with b and l the base and blend channels, int64_t in the 64-bit form and int in the 32-bit one
// (Fast32 below). poly: the formula is only sums, compares and at most a product of two channels,
// so its 32-bit form agrees with the 64-bit one for channels of magnitude up to 46340, inside
// 0..32768 or not.
#define PR_MODE_FORMULAS(X)                                                   \
  X(m_darken, true, b < l ? b : l)                                            \
  X(m_lighten, true, b > l ? b : l)                                           \
  X(m_screen, true, b + l - ((b * l) >> 15))                                  \
  X(m_linear_dodge, false, b + l < 32768 ? b + l : 32767)                     \
  X(m_linear_burn, false, b + l - 32767 >= 0 ? b + l - 32767 : 0)             \
  X(m_overlay, true, [&] {                                                    \
    const auto p = (b * l) >> 14;                                             \
    return select(b < 16384, p, 2 * (b + l) - 32767 - p);                     \
  }())                                                                        \
  X(m_hard_light, true, [&] {                                                 \
    const auto p = (b * l) >> 14;                                             \
    return select(l < 16384, p, 2 * (b + l) - 32767 - p);                     \
  }())                                                                        \
  X(m_linear_light, false, b + 2 * l - 32767)                                 \
  X(m_pin_light, false, 2 * l < b ? 2 * l : (b < 2 * l - 32768 ? 2 * l - 32768 : b)) \
  X(m_hard_mix, false, 32767 - b > l ? 0 : 32767)                             \
  X(m_difference, true, b > l ? b - l : l - b)                                \
  X(m_exclude, true, b + l - ((b * l) >> 14))                                 \
  X(m_add, true, b + l)                                                       \
  X(m_color_dodge, false, [&] {                                               \
    const auto q = quot(b << 15, 32768 - l);                                  \
    return q < 32768 ? q : 32767;                                             \
  }())                                                                        \
  X(m_color_burn, false, [&] {                                                \
    const auto q = quot((32767 - b) << 15, l + 1);                            \
    return q < 32768 ? 32767 - q : 0;                                         \
  }())                                                                        \
  X(m_color_dodge_adobe, false, [&] {                                         \
    const auto q = quot(b * l, 32768 - l);                                    \
    return b + q < 32768 ? b + q : 32767;                                     \
  }())

#define PR_MODE_64(name, poly, ...) PR_MODE(name, (__VA_ARGS__))
PR_MODE_FORMULAS(PR_MODE_64)
#undef PR_MODE_64
// Vivid light's 32-bit form (Fast32 below) keeps lanes free of branches.
PR_MODE(m_vivid_light, l < 16384 ? 32767 - (((32767 - b) * l) >> 14) : quot(b << 14, 32768 - l))

#undef PR_MODE

// The root of soft light: the square root of b << 15 taken as float, then double, truncated (a
// channel below zero has no light to take the root of). Channels in 0..32768, all a byte picture
// gives, read a table of those very roots made once.
inline int64_t soft_root_of(int64_t b) { return int64_t(std::sqrt(double(float(std::max<int64_t>(b, 0) << 15)))); }
// The roots of 0..32768.
inline const int32_t* soft_root_table() {
  static const std::vector<int32_t> table = [] {
    std::vector<int32_t> t(32769);
    for (int v = 0; v <= 32768; ++v) t[size_t(v)] = int32_t(soft_root_of(v));
    return t;
  }();
  return table.data();
}
inline int64_t soft_root(int64_t b) { return uint64_t(b) <= 32768 ? soft_root_table()[size_t(b)] : soft_root_of(b); }

// Soft light's formula with the root read from the table; b in 0..32768.
template <int P>
inline int64_t soft_light_in_range(int b0, int l0, const int32_t* roots) {
  static_assert(P == 15, "soft light is defined at Q15");
  const int64_t b = b0, l = l0;
  const int64_t t = l < 16384 ? b - ((b * b) >> 15) : roots[b0] - b;
  return b + (((2 * l - 32767) * t) >> 15);
}

// Soft light (the root above); includes the mix.
struct m_soft_light {
  static constexpr bool soft_root_mode = true;
  template <int P>
  static int64_t f(int b0, int l0) {
    static_assert(P == 15, "m_soft_light is defined at Q15");
    const int64_t b = b0, l = l0;
    const int64_t t = l < 16384 ? b - ((b * b) >> 15)
                                : soft_root(b) - b;
    return b + (((2 * l - 32767) * t) >> 15);
  }
  template <int P>
  static int run(int b, int l, int w) {
    return mix<P>(b, f<P>(b, l), w);
  }
};

// The formula of a mode in 32-bit ints, for base and blend channels in 0..32768: there the
// products stay below 2^31 and the results equal the 64-bit ones. roots: soft_root_table().
template <class Mode>
struct Fast32 {
  static constexpr bool on = false;
};
#define PR_FAST32_FORM(Mode, expr, is_poly)                              \
  template <>                                                            \
  struct Fast32<Mode> {                                                  \
    static constexpr bool on = true;                                     \
    static constexpr bool poly = is_poly;                                \
    PR_INLINE static int f(int b, int l, const int32_t* roots) {         \
      (void)roots;                                                       \
      return (expr);                                                     \
    }                                                                    \
  };
PR_FAST32_FORM(m_opacity, l, true)
PR_FAST32_FORM(m_multiply, (b * l) >> 15, true)
#define PR_MODE_32(name, poly, ...) PR_FAST32_FORM(name, (__VA_ARGS__), poly)
PR_MODE_FORMULAS(PR_MODE_32)
#undef PR_MODE_32
#undef PR_MODE_FORMULAS
#undef PR_FAST32_FORM
// Vivid light has no shared formula: its 32-bit form works out both halves so the lanes need no
// branch, and its result reaches 2^29 at full light, so its mix takes the product in 64 bits.
template <>
struct Fast32<m_vivid_light> {
  static constexpr bool on = true;
  static constexpr bool wide = true;
  PR_INLINE static int f(int b, int l, const int32_t*) {
    const int q = quot(b << 14, 32768 - l);
    const int low = 32767 - (((32767 - b) * l) >> 14);
    return l < 16384 ? low : q;
  }
};
// The root is read whatever the blend, so the lanes need no branch.
template <>
struct Fast32<m_soft_light> {
  static constexpr bool on = true;
  PR_INLINE static int f(int b, int l, const int32_t* roots) { return with_root(b, l, roots[b]); }
  PR_INLINE static int with_root(int b, int l, int root) {
    const int t = l < 16384 ? b - ((b * b) >> 15) : root - b;
    return b + (((2 * l - 32767) * t) >> 15);
  }
};

}  // namespace prmerge_hpp

namespace detail {
template <class C>
constexpr bool has_alpha = requires(C c) { c.a; };

// The weight scaled by the blend's alpha (Q15), when the blend carries one.
template <class L>
inline int blend_weight(int w, const L& l) {
  if constexpr (has_alpha<L>)
    return int((int64_t(w) * l.a) >> 15);
  else
    return w;
}
}  // namespace detail

// Kernel of a blend mode: PRMMerge<m>::Set<P>::run(base, blend, w) updates base in place, for
// every combination of PRColor / PRColorA base and blend.
template <class Mode>
struct PRMMerge {
  static constexpr bool whole_colour = false;

  template <int P>
  struct Set {
    template <class L>
    static void channels(PRColor& b, const L& l, int w) {
      b.r = Mode::template run<P>(b.r, l.r, w);
      b.g = Mode::template run<P>(b.g, l.g, w);
      b.b = Mode::template run<P>(b.b, l.b, w);
    }
    template <class L>
    static void channels(PRColorA& b, const L& l, int w) {
      b.r = Mode::template run<P>(b.r, l.r, w);
      b.g = Mode::template run<P>(b.g, l.g, w);
      b.b = Mode::template run<P>(b.b, l.b, w);
    }

    static void run(PRColor& base, const PRColor& blend, int w) { channels(base, blend, w); }
    static void run(PRColor& base, const PRColorA& blend, int w) {
      channels(base, blend, detail::blend_weight(w, blend));
    }
    // A transparent base takes the blend's colour and the weight as its alpha; a partly
    // transparent one unites its alpha with the weight (alpha is Q15 at every precision).
    template <class L>
    static void run(PRColorA& base, const L& blend, int w) {
      w = detail::blend_weight(w, blend);
      const int wa = P <= 15 ? w << (15 - P) : w >> (P - 15);
      if (base.a == 0) {
        base.r = blend.r;
        base.g = blend.g;
        base.b = blend.b;
        base.a = wa;
      } else if (base.a < 32768) {
        base.a = int(base.a + wa - ((int64_t(base.a) * wa) >> 15));
      } else {
        base.a = 32768;
      }
      channels(base, blend, w);
    }
  };
};

// The blend's colour carried to the base's luma.
struct PRMColor {
  static constexpr bool whole_colour = true;
  template <int P>
  struct Set {
    static_assert(P == 15, "whole-colour kernels work at Q15");
    static void run(PRColor& base, const PRColor& blend, int w) {
      const int d = luma_of(base.r, base.g, base.b) - luma_of(blend.r, blend.g, blend.b);
      base.r = prmerge_hpp::mix<P>(base.r, int64_t(blend.r) + d, w);
      base.g = prmerge_hpp::mix<P>(base.g, int64_t(blend.g) + d, w);
      base.b = prmerge_hpp::mix<P>(base.b, int64_t(blend.b) + d, w);
    }
  };
};

// The base's colour carried to the blend's luma.
struct PRMLuminosity {
  static constexpr bool whole_colour = true;
  template <int P>
  struct Set {
    static_assert(P == 15, "whole-colour kernels work at Q15");
    static void run(PRColor& base, const PRColor& blend, int w) {
      const int d = luma_of(blend.r, blend.g, blend.b) - luma_of(base.r, base.g, base.b);
      base.r = prmerge_hpp::mix<P>(base.r, int64_t(base.r) + d, w);
      base.g = prmerge_hpp::mix<P>(base.g, int64_t(base.g) + d, w);
      base.b = prmerge_hpp::mix<P>(base.b, int64_t(base.b) + d, w);
    }
  };
};

namespace detail {
#if PR_GATHER_AVX2
// soft_root_table()[b[k]] for b in 0..32768, from the processor's square root: b << 15 is exact
// as a float, its rounded float root truncates to the integer root or one above it, and
// r * r > b << 15 tells the two apart (checked for every b against the table). Eight look-ups
// cost more than the root.
[[gnu::target("avx2")]] inline void soft_roots_avx2(const int* b, int* root) {
  for (int h = 0; h < kLanes; h += 8) {
    const __m256i x = _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + h)), 15);
    const __m256i r = _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(x)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(root + h),
                        _mm256_add_epi32(r, _mm256_cmpgt_epi32(_mm256_mullo_epi32(r, r), x)));
  }
}

// Vivid light over the lanes in place of b, for base, blend and weight in 0..32768: the 32-bit
// form of Fast32 eight lanes at a time, with the very same double quotient, and the mix's 64-bit
// product taken in pairs of lanes (its low 32 bits after the shift are the result, which fits).
[[gnu::target("avx2")]] inline void vivid_lanes_avx2(int* b, const int* l, const int* w, bool full) {
  const __m256i one = _mm256_set1_epi32(1), top = _mm256_set1_epi32(32767), full_light = _mm256_set1_epi32(32768);
  for (int h = 0; h < kLanes; h += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + h));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + h));
    const __m256i num = _mm256_slli_epi32(x, 14);
    const __m256i den = _mm256_max_epi32(_mm256_sub_epi32(full_light, y), one);
    const __m128i q0 = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(num)),
                                                         _mm256_cvtepi32_pd(_mm256_castsi256_si128(den))));
    const __m128i q1 = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(num, 1)),
                                                         _mm256_cvtepi32_pd(_mm256_extracti128_si256(den, 1))));
    const __m256i q = _mm256_inserti128_si256(_mm256_castsi128_si256(q0), q1, 1);
    const __m256i low = _mm256_sub_epi32(top, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(top, x), y), 14));
    const __m256i f = _mm256_blendv_epi8(q, low, _mm256_cmpgt_epi32(_mm256_set1_epi32(16384), y));
    __m256i out = f;
    if (!full) {
      const __m256i d = _mm256_sub_epi32(f, x);
      const __m256i wt = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + h));
      const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(d, wt), 15);
      const __m256i odd = _mm256_srli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(d, 32), _mm256_srli_epi64(wt, 32)), 15);
      out = _mm256_add_epi32(x, _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + h), out);
  }
}
#endif

// The soft light's roots of channels in 0..32768 for the lanes.
template <class Slots>
PR_INLINE void soft_roots(const int* b, int* root) {
#if PR_GATHER_AVX2
  if constexpr (Slots::avx2) {
    soft_roots_avx2(b, root);
    return;
  }
#endif
  gather_lanes<Slots>(prmerge_hpp::soft_root_table(), b, root);
}

// A block of pixels through blend mode Mode, the three channels of base b and blend l, one
// weight a pixel. Where every channel and weight lies in 0..32768 and the mode has a 32-bit form,
// the mix is worked out as b + ((f - b) w >> 15), the same integer as (b (32768 - w) + f w) >> 15
// (b 32768 is a multiple of 32768), in 32 bits; otherwise each lane in 64 bits. Full: every
// weight is 32768, where the mix is f itself.
template <class Mode, int P, class Slots, bool Full = false>
PR_INLINE void mode_lanes(int (&b)[3][kLanes], const int (&l)[3][kLanes], const int* w) {
  using F = prmerge_hpp::Fast32<Mode>;
  if constexpr (F::on && P == 15) {
    // One running maximum over all seven values of a lane, folded across the lanes once.
    unsigned top = 0;
    PR_LANES(k) {
      unsigned m = Full ? 0u : unsigned(w[k]);
      for (int n = 0; n < 3; ++n) m = std::max(m, std::max(unsigned(b[n][k]), unsigned(l[n][k])));
      top = std::max(top, m);
    }
    if (top <= 32768u) {
      const int32_t* roots = prmerge_hpp::soft_root_table();
      for (int n = 0; n < 3; ++n) {
        if constexpr (requires { F::wide; }) {
#if PR_GATHER_AVX2
          if constexpr (Slots::avx2 && std::is_same_v<Mode, prmerge_hpp::m_vivid_light>) {
            vivid_lanes_avx2(b[n], l[n], w, Full);
            continue;
          }
#endif
          PR_LANES(k) {
            const int x = b[n][k];
            const int f = F::f(x, l[n][k], roots);
            b[n][k] = Full ? f : x + int((int64_t(f - x) * w[k]) >> 15);
          }
        } else if constexpr (requires { F::with_root(0, 0, 0); }) {
          alignas(32) int root[kLanes];
          soft_roots<Slots>(b[n], root);
          PR_LANES(k) {
            const int x = b[n][k];
            const int f = F::with_root(x, l[n][k], root[k]);
            b[n][k] = Full ? f : x + (((f - x) * w[k]) >> 15);
          }
        } else {
          PR_LANES(k) {
            const int x = b[n][k];
            const int f = F::f(x, l[n][k], roots);
            b[n][k] = Full ? f : x + (((f - x) * w[k]) >> 15);
          }
        }
      }
      return;
    }
    // At full weight the mix is f itself; channels outside 0..32768 but within +-46340 still give
    // the 64-bit f in 32 bits for these modes.
    if constexpr (Full && requires { requires F::poly; }) {
      unsigned spread = 0;
      PR_LANES(k) {
        unsigned m = 0;
        for (int n = 0; n < 3; ++n)
          m = std::max(m, std::max(unsigned(b[n][k]) + 46340u, unsigned(l[n][k]) + 46340u));
        spread = std::max(spread, m);
      }
      if (spread <= 92680u) {
        for (int n = 0; n < 3; ++n) PR_LANES(k) b[n][k] = F::f(b[n][k], l[n][k], nullptr);
        return;
      }
    }
  }
  for (int n = 0; n < 3; ++n) {
    PR_LANES(k) b[n][k] = Mode::template run<P>(b[n][k], l[n][k], w[k]);
  }
}

// The weights w times the blend's alphas a (Q15). At full weight that is the alpha itself, at
// any value of it; where weights and alphas all lie in 0..32768 the product fits 32 bits.
template <class Weight>
PR_INLINE void weigh_by_alpha(int* w, const int* a) {
  if constexpr (std::is_same_v<Weight, PRConstInt<32768>>) {
    PR_LANES(k) w[k] = a[k];
  } else {
    unsigned top = 0;
    PR_LANES(k) top = std::max(top, std::max(unsigned(w[k]), unsigned(a[k])));
    if (top <= 32768u) {
      PR_LANES(k) w[k] = (w[k] * a[k]) >> 15;
    } else {
      PR_LANES(k) w[k] = int((int64_t(w[k]) * a[k]) >> 15);
    }
  }
}

template <class K>
struct mode_of {};
template <class Mode>
struct mode_of<PRMMerge<Mode>> {
  using type = Mode;
};

// Runs kernel K on base (any colour type) with blend l and weight w. Whole-colour kernels see
// colours only: the weight takes the blend's alpha here, and the base's alpha passes through.
template <class K, int P, class B, class L>
inline void apply_kernel(B& base, const L& l, int w) {
  if constexpr (K::whole_colour) {
    PRColor b{base.r, base.g, base.b};
    K::template Set<P>::run(b, PRColor{l.r, l.g, l.b}, blend_weight(w, l));
    base.r = b.r;
    base.g = b.g;
    base.b = b.b;
  } else {
    K::template Set<P>::run(base, l, w);
  }
}
}  // namespace detail

// The three inputs of a merge stage Name (members base, blend, weight) and what the stage
// takes from them: parallel and pixel-local where all three are, set up and started together.
#define PR_MERGE_INPUTS(Name)                                                                                 \
  static constexpr bool parallel = stage_parallel<Base>() && stage_parallel<Blend>() && stage_parallel<Weight>(); \
  static constexpr bool pixel_local =                                                                        \
      stage_pixel_local<Base>() && stage_pixel_local<Blend>() && stage_pixel_local<Weight>();                \
  template <class Tuple>                                                                                     \
  static bool local_for(Tuple& t, const IplImage* dst) {                                                     \
    return stage_local_for<Base>(t, dst) && stage_local_for<Blend>(t, dst) && stage_local_for<Weight>(t, dst); \
  }                                                                                                          \
  Base base;                                                                                                 \
  Blend blend;                                                                                               \
  Weight weight;                                                                                             \
  template <class Tuple>                                                                                     \
  Name(Tuple& t, const PREP& ep) : base(t, ep), blend(t, ep), weight(t, ep) {}                               \
  template <class Tuple>                                                                                     \
  void start_line(Tuple& t, const PREP& ep) {                                                                \
    base.start_line(t, ep);                                                                                  \
    blend.start_line(t, ep);                                                                                 \
    weight.start_line(t, ep);                                                                                \
  }

// Base, then Blend, then Weight are evaluated (in that order, so a writer in Base can hand a
// value to Blend), then the kernel mixes. Output: Base's type.
template <class Base, class Blend, class Weight, class Kernel, int P = 15>
struct ColorMerge {
  template <class Tuple>
  using out_t = stage_out_t<Base, Tuple>;
  PR_MERGE_INPUTS(ColorMerge)
  template <class Out, class Tuple>
  PR_INLINE void execute(Out& out, Tuple& t, const PREP& ep) {
    base.execute(out, t, ep);
    stage_out_t<Blend, Tuple> l{};
    blend.execute(l, t, ep);
    int w = 0;
    weight.execute(w, t, ep);
    detail::apply_kernel<Kernel, P>(out, l, w);
  }
  static constexpr bool blocks = stage_blocks<Base>() && stage_blocks<Blend>() && stage_blocks<Weight>();
  template <class Out, class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<Out>& out, Tuple& t, const PREP& ep, Slots& sl) {
    base.execute_block(out, t, ep, sl);
    Lanes<stage_out_t<Blend, Tuple>> l;
    blend.execute_block(l, t, ep, sl);
    Lanes<int> w;
    weight.execute_block(w, t, ep, sl);
    using L = stage_out_t<Blend, Tuple>;
    if constexpr (requires { typename detail::mode_of<Kernel>::type; } && !detail::has_alpha<Out>) {
      // A per-channel mode over an opaque base: channel by channel, the blend's alpha in the weight.
      using Mode = typename detail::mode_of<Kernel>::type;
      if constexpr (detail::has_alpha<L>) detail::weigh_by_alpha<Weight>(w.c[0], l.c[3]);
      constexpr bool full = std::is_same_v<Weight, PRConstInt<32768>> && !detail::has_alpha<L>;
      detail::mode_lanes<Mode, P, Slots, full>(reinterpret_cast<int (&)[3][kLanes]>(out.c),
                                               reinterpret_cast<const int (&)[3][kLanes]>(l.c), w.c[0]);
    } else {
      PR_LANES(k) {
        Out b = lane(out, k);
        detail::apply_kernel<Kernel, P>(b, lane(l, k), w.c[0][k]);
        put(out, k, b);
      }
    }
  }
};

// Like ColorMerge, but the result keeps the base's alpha: the blend changes the colour only.
// A base without alpha counts as opaque. Output: PRColorA.
template <class Base, class Blend, class Weight, class Kernel, int P = 15>
struct ColorMergeClip {
  using out_type = PRColorA;
  PR_MERGE_INPUTS(ColorMergeClip)
  template <class Tuple>
  PR_INLINE void execute(PRColorA& out, Tuple& t, const PREP& ep) {
    using B = stage_out_t<Base, Tuple>;
    if constexpr (detail::has_alpha<B>) {
      B b{};
      base.execute(b, t, ep);
      out = PRColorA{b.r, b.g, b.b, b.a};
    } else {
      B b{};
      base.execute(b, t, ep);
      out = PRColorA{b.r, b.g, b.b, 32768};
    }
    const int keep = out.a;
    stage_out_t<Blend, Tuple> l{};
    blend.execute(l, t, ep);
    int w = 0;
    weight.execute(w, t, ep);
    detail::apply_kernel<Kernel, P>(out, l, w);
    out.a = keep;
  }
  static constexpr bool blocks = stage_blocks<Base>() && stage_blocks<Blend>() && stage_blocks<Weight>();
  template <class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<PRColorA>& out, Tuple& t, const PREP& ep, Slots& sl) {
    using B = stage_out_t<Base, Tuple>;
    Lanes<B> b;
    base.execute_block(b, t, ep, sl);
    Lanes<stage_out_t<Blend, Tuple>> l;
    blend.execute_block(l, t, ep, sl);
    Lanes<int> w;
    weight.execute_block(w, t, ep, sl);
    PR_LANES(k) {
      const B c = lane(b, k);
      PRColorA o;
      if constexpr (detail::has_alpha<B>)
        o = PRColorA{c.r, c.g, c.b, c.a};
      else
        o = PRColorA{c.r, c.g, c.b, 32768};
      const int keep = o.a;
      detail::apply_kernel<Kernel, P>(o, lane(l, k), w.c[0][k]);
      o.a = keep;
      put(out, k, o);
    }
  }
};
#undef PR_MERGE_INPUTS

}  // namespace pr
