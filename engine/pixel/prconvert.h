#pragma once
// Conversions between colour models and the stages built on them: RGB <-> HSV, saturation by
// hue sector, the brightness and the saturation stages.
#include "engine/pixel/prcolor.h"

namespace pr {

// Six saturation changes in Q15, one per 60-degree hue sector (red, yellow, green, cyan, blue,
// magenta): -32768 removes all saturation, 0 keeps it, positive values raise it.
template <int p0, int p1, int p2, int p3, int p4, int p5>
struct HSVAdjParam {
  static constexpr int p[6] = {p0, p1, p2, p3, p4, p5};
  // Linear from sector k's value to the next sector's (after 5 comes 0).
  static int get_param(int h) {
    unsigned k = unsigned(h >> 12);
    if (k > 5) k = 5;
    const int f = h & 4095;
    const int a = p[k];
    const int b = p[k == 5 ? 0 : k + 1];
    return (4096 * a + (b - a) * f) >> 12;
  }
};

namespace prconvert_hpp {

struct RGB2HSVFilter {
  template <class C>
  static PRHSV run(const C& c) {
    const int r = c.r, g = c.g, b = c.b;
    int k, V, D, ab;
    if (g >= b) {
      if (r > g) {
        k = 0; V = r; D = r - b; ab = g - b;
      } else if (r > b) {
        k = 1; V = g; D = g - b; ab = g - r;
      } else if (g > r) {
        k = 2; V = g; D = g - r; ab = b - r;
      } else {
        return PRHSV{0, 0, r};
      }
    } else {
      if (g > r) {
        k = 3; V = b; D = b - r; ab = b - g;
      } else if (b > r) {
        k = 4; V = b; D = b - g; ab = r - g;
      } else {
        k = 5; V = r; D = r - g; ab = r - b;
      }
    }
    PRHSV o;
    o.v = V;
    // V is positive for inputs limited to 0..32768; a stray negative input gives no saturation
    // instead of a division by zero.
    o.s = V > 0 ? (D << 15) / V : 0;
    o.h = 4096 * k + (ab << 12) / D;
    return o;
  }
  // The same for a block of pixels, without branches: the sector's values are chosen, the quotients
  // taken as truncated double quotients of the same ints (exact for operands under 2^53).
  template <class C>
  PR_INLINE static void lanes(const Lanes<C>& in, Lanes<PRHSV>& out) {
    PR_LANES(i) {
      const int r = in.c[0][i], g = in.c[1][i], b = in.c[2][i];
      const int up = g >= b;
      const int k0 = up & (r > g);
      const int k1 = up & (k0 ^ 1) & (r > b);
      const int k2 = up & ((k0 | k1) ^ 1) & (g > r);
      const int gray = up & ((k0 | k1 | k2) ^ 1);
      const int k3 = (up ^ 1) & (g > r);
      const int k4 = (up ^ 1) & (k3 ^ 1) & (b > r);
      const int k5 = (up ^ 1) & ((k3 | k4) ^ 1);
      // One of the seven cases holds: each value is the or of the case's term under its mask.
      const int k = k1 + 2 * k2 + 3 * k3 + 4 * k4 + 5 * k5;
      const int V = (r & -(k0 | k5 | gray)) | (g & -(k1 | k2)) | (b & -(k3 | k4));
      const int D = ((r - b) & -k0) | ((g - b) & -k1) | ((g - r) & -k2) | ((b - r) & -k3) | ((b - g) & -k4) |
                    ((r - g) & -k5);
      const int ab = ((g - b) & -k0) | ((g - r) & -k1) | ((b - r) & -k2) | ((b - g) & -k3) | ((r - g) & -k4) |
                     ((r - b) & -k5);
      const int sq = int(double(D << 15) / double(std::max(V, 1)));
      const int s = sq & -int(V > 0);
      const int h = 4096 * k + int(double(ab << 12) / double(std::max(D, 1)));
      out.c[0][i] = h & -(gray ^ 1);
      out.c[1][i] = s & -(gray ^ 1);
      out.c[2][i] = V;
    }
  }
};

struct HSV2RGBFilter {
  static PRColor run(const PRHSV& x) {
    const int V = x.v;
    const int f = x.h & 4095;
    const int c = (x.s * V) >> 15;
    const int rise = (f * c) >> 12;
    switch (unsigned(x.h >> 12)) {
      case 0: return PRColor{V, V + rise - c, V - c};
      case 1: return PRColor{V - rise, V, V - c};
      case 2: return PRColor{V - c, V, V + rise - c};
      case 3: return PRColor{V - c, V - rise, V};
      case 4: return PRColor{V + rise - c, V - c, V};
      default: return PRColor{V, V - c, V - rise};
    }
  }
  PR_INLINE static void lanes(const Lanes<PRHSV>& in, Lanes<PRColor>& out) {
    PR_LANES(i) {
      const int V = in.c[2][i];
      const int f = in.c[0][i] & 4095;
      const int c = (in.c[1][i] * V) >> 15;
      const int rise = (f * c) >> 12;
      const unsigned k = unsigned(in.c[0][i] >> 12);
      // The sector picked by masks rather than a chain of choices, which the compiler turns
      // into branches per lane.
      const int m0 = -int(k == 0), m1 = -int(k == 1), m2 = -int(k == 2), m3 = -int(k == 3), m4 = -int(k == 4),
                m5 = -int(k >= 5);
      const int up = V + rise - c, down = V - rise, low = V - c;
      out.c[0][i] = (V & (m0 | m5)) | (down & m1) | (low & (m2 | m3)) | (up & m4);
      out.c[1][i] = (up & m0) | (V & (m1 | m2)) | (down & m3) | (low & (m4 | m5));
      out.c[2][i] = (low & (m0 | m1)) | (up & m2) | (V & (m3 | m4)) | (down & m5);
    }
  }
};

// S -> S * (a + 32768) >> 15 with a the hue's sector value, held at 32768.
template <class A>
struct SAdjFilter {
  static void run(PRHSV& x) {
    const int a = A::get_param(x.h);
    const unsigned prod = unsigned(x.s) * unsigned(a + 32768);
    x.s = prod < 1073774592u ? int(prod >> 15) : 32768;
  }
  // The same for a block of pixels: the sector values are chosen by compares, not read from the
  // table by index, so that the lanes run as vector code.
  PR_INLINE static void lanes(Lanes<PRHSV>& x)
    requires requires { A::p[0]; }
  {
    constexpr int p0 = A::p[0], p1 = A::p[1], p2 = A::p[2], p3 = A::p[3], p4 = A::p[4], p5 = A::p[5];
    PR_LANES(i) {
      const int h = x.c[0][i];
      unsigned k = unsigned(h >> 12);
      k = k > 5 ? 5 : k;
      const int f = h & 4095;
      const int m0 = -int(k == 0), m1 = -int(k == 1), m2 = -int(k == 2), m3 = -int(k == 3), m4 = -int(k == 4),
                m5 = -int(k == 5);
      const int a = (p0 & m0) | (p1 & m1) | (p2 & m2) | (p3 & m3) | (p4 & m4) | (p5 & m5);
      const int b = (p1 & m0) | (p2 & m1) | (p3 & m2) | (p4 & m3) | (p5 & m4) | (p0 & m5);
      const int g = (4096 * a + (b - a) * f) >> 12;
      const unsigned prod = unsigned(x.c[1][i]) * unsigned(g + 32768);
      x.c[1][i] = prod < 1073774592u ? int(prod >> 15) : 32768;
    }
  }
};

// Lightness L = (max + min) / 2 in red; green and blue move by +-0.15 of the distance to the
// nearer end (single-precision float, truncated).
struct BrightFilter {
  template <class C>
  static void run(C& c) {
    const int mx = std::max({c.r, c.g, c.b});
    const int mn = std::min({c.r, c.g, c.b});
    const int sum = mx + mn;
    const int L = sum >> 1;
    const int x = unsigned(sum) < 32768u ? L : 32640 - L;
    c.r = L;
    c.g = int(float(x) * 0.15f + float(L));
    c.b = int(float(x) * -0.15f + float(L));
  }
};

// Channels mixed towards grey by weight n (Q15), then shifted so the midpoint of the largest and
// smallest channel stays the input's.
template <int n>
struct SaturateAdobeFilter {
  template <class C>
  static void run(C& c) {
    const int mx = std::max({c.r, c.g, c.b});
    const int mn = std::min({c.r, c.g, c.b});
    const int gray = int((float(c.r) * 0.299f + float(c.g) * 0.587f) + float(c.b) * 0.114f);
    const int r = (n * c.r + (32768 - n) * gray) >> 15;
    const int g = (n * c.g + (32768 - n) * gray) >> 15;
    const int b = (n * c.b + (32768 - n) * gray) >> 15;
    const int mx2 = std::max({r, g, b});
    const int mn2 = std::min({r, g, b});
    const int h = ((mx + mn) - mx2 - mn2) >> 1;
    c.r = r + h;
    c.g = g + h;
    c.b = b + h;
  }
};

}  // namespace prconvert_hpp

template <class S>
using RGB2HSV = PRConverter<S, prconvert_hpp::RGB2HSVFilter>;
template <class S>
using HSV2RGB = PRConverter<S, prconvert_hpp::HSV2RGBFilter>;
template <class S, class A>
using SaturationAdj = PRFilter<S, prconvert_hpp::SAdjFilter<A>>;

// S's colour through F::run, as a PRColor whatever S's colour type.
template <class S, class F>
struct PRColorThrough {
  PR_MAP_STAGE(PRColorThrough, S, PRColor)
  template <class C>
  PR_INLINE PRColor apply(const C& c) const {
    PRColor out{c.r, c.g, c.b};
    F::run(out);
    return out;
  }
};
template <class S>
using PRBright = PRColorThrough<S, prconvert_hpp::BrightFilter>;
template <class S, int n>
using PRSaturateAdobe = PRColorThrough<S, prconvert_hpp::SaturateAdobeFilter<n>>;

}  // namespace pr
