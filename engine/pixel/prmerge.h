#pragma once
// Blend kernels and the merge stages that apply them: base, blend and weight are evaluated per
// pixel and the kernel mixes base = (base * (1 - w) + f(base, blend) * w), f the mode's formula.
#include "engine/pixel/prcolor.h"

#include <cmath>
#include <cstdlib>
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

PR_MODE(m_darken, std::min(b, l))
PR_MODE(m_lighten, std::max(b, l))
PR_MODE(m_screen, b + l - ((b * l) >> 15))
PR_MODE(m_color_dodge, [&] {
  const int64_t q = safe_div(b << 15, 32768 - l);
  return q < 32768 ? q : int64_t(32767);
}())
PR_MODE(m_color_burn, [&] {
  const int64_t q = safe_div((32767 - b) << 15, l + 1);
  return q < 32768 ? 32767 - q : int64_t(0);
}())
PR_MODE(m_linear_dodge, b + l < 32768 ? b + l : 32767)
PR_MODE(m_linear_burn, b + l - 32767 >= 0 ? b + l - 32767 : 0)
// Both halves are computed and one selected by a mask: photo noise makes the choice
// unpredictable, and a branch would cost more than the second half.
inline int64_t select(bool first, int64_t a, int64_t b) {
  const int64_t m = -int64_t(first);
  return (a & m) | (b & ~m);
}
PR_MODE(m_overlay, [&] {
  const int64_t p = (b * l) >> 14;
  return select(b < 16384, p, 2 * (b + l) - 32767 - p);
}())
PR_MODE(m_hard_light, [&] {
  const int64_t p = (b * l) >> 14;
  return select(l < 16384, p, 2 * (b + l) - 32767 - p);
}())
PR_MODE(m_vivid_light, l < 16384 ? 32767 - (((32767 - b) * l) >> 14) : safe_div(b << 14, 32768 - l))
PR_MODE(m_linear_light, b + 2 * l - 32767)
PR_MODE(m_pin_light, 2 * l < b ? 2 * l : (b < 2 * l - 32768 ? 2 * l - 32768 : b))
PR_MODE(m_hard_mix, 32767 - b > l ? 0 : 32767)
PR_MODE(m_difference, b > l ? b - l : l - b)
PR_MODE(m_exclude, b + l - ((b * l) >> 14))
PR_MODE(m_add, b + l)
PR_MODE(m_color_dodge_adobe, [&] {
  const int64_t q = safe_div(b * l, 32768 - l);
  return b + q < 32768 ? b + q : int64_t(32767);
}())

#undef PR_MODE

// The root of soft light: the square root of b << 15 taken as float, then double, truncated (a
// channel below zero has no light to take the root of). Channels in 0..32768, all a byte picture
// gives, read a table of those very roots made once.
inline int64_t soft_root_of(int64_t b) { return int64_t(std::sqrt(double(float(std::max<int64_t>(b, 0) << 15)))); }
inline int64_t soft_root(int64_t b) {
  static const std::vector<int32_t> table = [] {
    std::vector<int32_t> t(32769);
    for (int v = 0; v <= 32768; ++v) t[size_t(v)] = int32_t(soft_root_of(v));
    return t;
  }();
  return uint64_t(b) <= 32768 ? table[size_t(b)] : soft_root_of(b);
}

// Soft light (the root above); includes the mix.
struct m_soft_light {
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

// Base, then Blend, then Weight are evaluated (in that order, so a writer in Base can hand a
// value to Blend), then the kernel mixes. Output: Base's type.
template <class Base, class Blend, class Weight, class Kernel, int P = 15>
struct ColorMerge {
  template <class Tuple>
  using out_t = stage_out_t<Base, Tuple>;
  static constexpr bool parallel = stage_parallel<Base>() && stage_parallel<Blend>() && stage_parallel<Weight>();
  static constexpr bool pixel_local =
      stage_pixel_local<Base>() && stage_pixel_local<Blend>() && stage_pixel_local<Weight>();
  template <class Tuple>
  static bool local_for(Tuple& t, const IplImage* dst) {
    return stage_local_for<Base>(t, dst) && stage_local_for<Blend>(t, dst) && stage_local_for<Weight>(t, dst);
  }

  Base base;
  Blend blend;
  Weight weight;
  template <class Tuple>
  ColorMerge(Tuple& t, const PREP& ep) : base(t, ep), blend(t, ep), weight(t, ep) {}
  template <class Tuple>
  void start_line(Tuple& t, const PREP& ep) {
    base.start_line(t, ep);
    blend.start_line(t, ep);
    weight.start_line(t, ep);
  }
  template <class Out, class Tuple>
  PR_INLINE void execute(Out& out, Tuple& t, const PREP& ep) {
    base.execute(out, t, ep);
    stage_out_t<Blend, Tuple> l{};
    blend.execute(l, t, ep);
    int w = 0;
    weight.execute(w, t, ep);
    detail::apply_kernel<Kernel, P>(out, l, w);
  }
};

// Like ColorMerge, but the result keeps the base's alpha: the blend changes the colour only.
// A base without alpha counts as opaque. Output: PRColorA.
template <class Base, class Blend, class Weight, class Kernel, int P = 15>
struct ColorMergeClip {
  using out_type = PRColorA;
  static constexpr bool parallel = stage_parallel<Base>() && stage_parallel<Blend>() && stage_parallel<Weight>();
  static constexpr bool pixel_local =
      stage_pixel_local<Base>() && stage_pixel_local<Blend>() && stage_pixel_local<Weight>();
  template <class Tuple>
  static bool local_for(Tuple& t, const IplImage* dst) {
    return stage_local_for<Base>(t, dst) && stage_local_for<Blend>(t, dst) && stage_local_for<Weight>(t, dst);
  }

  Base base;
  Blend blend;
  Weight weight;
  template <class Tuple>
  ColorMergeClip(Tuple& t, const PREP& ep) : base(t, ep), blend(t, ep), weight(t, ep) {}
  template <class Tuple>
  void start_line(Tuple& t, const PREP& ep) {
    base.start_line(t, ep);
    blend.start_line(t, ep);
    weight.start_line(t, ep);
  }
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
};

}  // namespace pr
