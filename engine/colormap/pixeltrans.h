#pragma once
// Colour mapping of one pixel (the colour step of ptApplyMap): tone curve, saturation and hue
// rotation of a ColorMap, applied on the luminance Y and on the channels' differences from it,
// so that the curve changes brightness without shifting hue.
//
// Channels are Q15 ints (32768 = 1.0) in 0..65535 on entry and 0..32767 on return. Products are
// formed in 64 bits wherever they can pass 32; divisions truncate toward zero; >> is arithmetic.
//
// Variants by the map's flags: 0 saturation and hue only; 1 adds the tone curve (bit 1);
// 2 and 3 add the per-hue tables (bit 2) without and with the curve.
#include "engine/colormap/PColorMapEx.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ptcolor {

struct CurveEntry {
  int32_t y;  // luminance after the curve
  int32_t k;  // chroma gain, Q15
};

// What the per-pixel steps read: a small value that a render loop keeps in registers.
struct PTColorView {
  const ColorMap* map = nullptr;
  int saturation = 256;
  int hue = 0;
  // Indexed by luminance 0..32767 (variants 1 and 3): the luminance after the curve and the
  // chroma gain (Q15).
  const int32_t* curveY = nullptr;
  const int32_t* curveK = nullptr;
};

// Render-time tables of a map's colour fields. For the curve variant the luminance curve and
// the chroma gain are tabulated once per render for every in-range luminance, which takes the
// two divisions of each pixel out of the inner loop; values are those of the per-pixel formulas.
struct PTColorParams {
  const ColorMap* map = nullptr;
  int saturation = 256;
  int hue = 0;
  std::vector<int32_t> curveY, curveK;

  PTColorView view() const {
    return {map, saturation, hue, curveY.empty() ? nullptr : curveY.data(), curveK.empty() ? nullptr : curveK.data()};
  }
};

// Fills `p` for rendering `map` with the given variant (0..3).
void preparePTColor(const ColorMap& map, int variant, PTColorParams& p);

// ---- luminance helpers (step 2b of the mapping) --------------------------------------------

// Old capacity F0 from Y; clamps Y into 0..32767 as it goes.
inline int64_t capacityF0(int& Y) {
  if (Y <= 0) {
    const int64_t f = 127 * (256 - static_cast<int64_t>(Y));
    Y = 0;
    return f;
  }
  if (Y >= 32767) {
    const int64_t f = 4915 * (static_cast<int64_t>(Y) - 32511);
    Y = 32767;
    return f;
  }
  return (((((38390 - static_cast<int64_t>(Y)) * Y + 4913920) >> 7) * 109) >> 7);
}

// Luminance 0..32767 through the 10-bit master curve.
inline int curveLuminance(const ColorMap& map, int Y) {
  const int64_t y1023 = 1023 * static_cast<int64_t>(Y);
  const int i = y1023 >= 33423360 ? 1023 : static_cast<int>(y1023 / 32640);
  return static_cast<int>((static_cast<int64_t>(map.masterCurve[i]) * 32640) / 1023);
}

// New capacity F1 at luminance Y with the saturation factor.
inline int64_t capacityF1(int Y, int saturation) {
  return (((static_cast<int64_t>(Y) * (38390 - Y)) * 109 + 535617280) * saturation) >> 22;
}

// Curve variant: new luminance and chroma gain for the luminance Y (any value).
inline CurveEntry curveStep(const ColorMap& map, int saturation, int Y) {
  const int64_t f0 = capacityF0(Y);
  Y = curveLuminance(map, Y);
  const int64_t f1 = capacityF1(Y, saturation);
  return {Y, static_cast<int32_t>((f1 * (268435456 / f0)) >> 13)};
}

// ---- hue rotation (step 4) -----------------------------------------------------------------

// Moves the colour to hue position h (0..3599 tenths of a degree, relative to the sector the
// P, Q, N roles describe), keeping the max and min values.
inline void rotateTo(int h, int& P, int& Q, int& N) {
  const int64_t D = static_cast<int64_t>(P) - N;
  const int s = h / 600;
  const int e = h % 600;
  switch (s) {
    case 0:
      Q = static_cast<int>(N + (D * e) / 600);
      break;
    case 1:
      Q = P;
      P = static_cast<int>(N + (D * (600 - e)) / 600);
      break;
    case 2: {
      const int oldN = N;
      Q = P;
      P = oldN;
      N = static_cast<int>(oldN + (D * e) / 600);
      break;
    }
    case 3: {
      Q = static_cast<int>(N + (D * (600 - e)) / 600);
      const int t = P;
      P = N;
      N = t;
      break;
    }
    case 4: {
      const int oldN = N;
      Q = oldN;
      N = P;
      P = static_cast<int>(oldN + (D * e) / 600);
      break;
    }
    default: {
      const int oldN = N;
      Q = oldN;
      N = static_cast<int>(oldN + (D * (600 - e)) / 600);
      break;
    }
  }
}

// Odd sectors: the roles run against the hue direction, so the rotation runs backwards.
inline void rot(int h0, int& P, int& Q, int& N) {
  const int64_t D = static_cast<int64_t>(P) - N;
  const int p = static_cast<int>(((static_cast<int64_t>(Q) - N) * 600) / D);
  const int h = (p - (h0 % 3600) + 7200) % 3600;
  rotateTo(h, P, Q, N);
}

inline void rotEven(int h0, int& P, int& Q, int& N) {
  const int64_t D = static_cast<int64_t>(P) - N;
  const int p = static_cast<int>(((static_cast<int64_t>(Q) - N) * 600) / D);
  const int h = static_cast<int>((static_cast<int64_t>(p) + h0 + 3600) % 3600);
  rotateTo(h, P, Q, N);
}

// ---- per-hue tables (variants 2 and 3) ------------------------------------------------------

// Anchors of each sector in the 12-entry per-hue tables: min side, half, max side.
inline constexpr int kHueAnchors[6][3] = {{0, 1, 2},  {4, 3, 2}, {4, 5, 6},
                                          {8, 7, 6},  {8, 9, 10}, {0, 11, 10}};

struct HueTerms {
  int shift = 0;          // added to the map's hue
  int saturation = 256;   // 256 = 1.0
  int lightness = 0;      // Q15
};

// Interpolates the per-hue tables at the mid channel's place between the sector's anchors.
// A pixel whose max and min (nearly) coincide has no hue: its terms stay neutral.
template <int Sector>
inline HueTerms hueTerms(const ColorMap& map, int dP, int dQ, int dN) {
  HueTerms t;
  if (dP == 0) return t;
  const int half = (dP + dN) >> 1;
  int first, second, lower, upper;
  if (dQ <= half) {
    first = kHueAnchors[Sector][0];
    second = kHueAnchors[Sector][1];
    lower = dN;
    upper = half;
  } else {
    first = kHueAnchors[Sector][1];
    second = kHueAnchors[Sector][2];
    lower = half;
    upper = dP;
  }
  if (upper == lower) return t;
  const int64_t a = static_cast<int64_t>(dQ) - lower;
  const int64_t b = static_cast<int64_t>(upper) - dQ;
  const int64_t span = static_cast<int64_t>(upper) - lower;
  auto interp = [&](const int* A) {
    return static_cast<int>((A[second] * a + A[first] * b) / span);
  };
  t.shift = interp(map.hueShift);
  t.saturation = interp(map.hueSaturation);
  t.lightness = interp(map.hueLightness);
  return t;
}

inline int limitLuminance(int64_t y) {
  return static_cast<int>(y < 0 ? 0 : (y > 32767 ? 32767 : y));
}

// ---- the steps SC (luminance), MC (chroma scale) and map_color ----------------------------

// SC: takes the luminance through the curve and the saturation factor; returns the Q15 chroma
// gain and updates Y (and, in the per-hue variants, the rotation h0).
template <int Variant, int Sector>
inline int64_t SC(const PTColorView& p, int& Y, int dP, int dQ, int dN, int& h0) {
  const ColorMap& map = *p.map;
  if constexpr (Variant == 1) {
    CurveEntry c;
    if (Y >= 0 && Y <= 32767) c = {p.curveY[Y], p.curveK[Y]};
    else c = curveStep(map, p.saturation, Y);
    Y = c.y;
    return c.k;
  } else {
    const HueTerms t = hueTerms<Sector>(map, dP, dQ, dN);
    h0 = p.hue + t.shift;
    const int64_t f0 = capacityF0(Y);
    const int64_t spread = static_cast<int64_t>(dP) - dN;
    if constexpr (Variant == 2) {
      Y = limitLuminance(Y + ((spread * t.lightness) >> 15));
    } else {
      Y = p.curveY[Y];  // Y is within 0..32767 after capacityF0
      const int64_t W = ((static_cast<int64_t>(32767 - Y) * Y) * (268435456 / f0)) >> 18;
      Y = limitLuminance(Y + ((t.lightness * ((W * spread) >> 15)) >> 15));
    }
    const int64_t f1 = (capacityF1(Y, p.saturation) * t.saturation) >> 8;
    return (f1 * (268435456 / f0)) >> 13;
  }
}

// MC: scales the three differences from the luminance.
template <int Variant, int Sector>
inline void MC(const PTColorView& p, int& Y, int& dP, int& dQ, int& dN, int& h0) {
  if constexpr (Variant == 0) {
    if (Y >= 32768) {
      Y = 32767;
      dP = dQ = dN = 0;
    } else if (Y < 0) {
      Y = 0;
      dP = dQ = dN = 0;
    } else {
      dP = static_cast<int>((static_cast<int64_t>(dP) * p.saturation) >> 8);
      dQ = static_cast<int>((static_cast<int64_t>(dQ) * p.saturation) >> 8);
      dN = static_cast<int>((static_cast<int64_t>(dN) * p.saturation) >> 8);
    }
  } else {
    const int64_t k = SC<Variant, Sector>(p, Y, dP, dQ, dN, h0);
    dP = static_cast<int>((dP * k) >> 15);
    dQ = static_cast<int>((dQ * k) >> 15);
    dN = static_cast<int>((dN * k) >> 15);
  }
}

// Maps one pixel whose channels play the roles P (max), Q (mid) and N (min) of `Sector`.
template <int Variant, int Sector>
inline void map_color(const PTColorView& p, int Y, int& P, int& Q, int& N) {
  int dP = P - Y, dQ = Q - Y, dN = N - Y;
  int h0 = p.hue;
  MC<Variant, Sector>(p, Y, dP, dQ, dN, h0);
  // Limits: pull the brightest channel down to white keeping luminance and hue...
  if (Y + dP >= 32768) {
    const int64_t room = 32767 - Y;
    dQ = static_cast<int>((room * dQ) / dP);
    dN = static_cast<int>((room * dN) / dP);
    dP = static_cast<int>(room);
  }
  // ... and the darkest up to black.
  if (Y + dN < 0) {
    const int64_t m = -static_cast<int64_t>(dN);
    P = static_cast<int>(Y + (static_cast<int64_t>(Y) * dP) / m);
    Q = static_cast<int>(Y + (static_cast<int64_t>(Y) * dQ) / m);
    N = 0;
  } else {
    P = Y + dP;
    Q = Y + dQ;
    N = Y + dN;
  }
  if (h0 != 0 && P != N) {
    if constexpr (Sector % 2 == 0) rotEven(h0, P, Q, N);
    else rot(h0, P, Q, N);
  }
}

// The entry: finds the hue sector (at most three comparisons) and maps R, G, B in place.
template <int Variant>
inline void dispatch(const PTColorView& p, int& R, int& G, int& B) {
  const int Y = static_cast<int>(
      (9798 * static_cast<int64_t>(R) + 19234 * static_cast<int64_t>(G) +
       3736 * static_cast<int64_t>(B)) >> 15);
  if (G > B) {
    if (R > G) map_color<Variant, 0>(p, Y, R, G, B);
    else if (R > B) map_color<Variant, 1>(p, Y, G, R, B);
    else map_color<Variant, 2>(p, Y, G, B, R);
  } else {
    if (G > R) map_color<Variant, 3>(p, Y, B, G, R);
    else if (B > R) map_color<Variant, 4>(p, Y, B, R, G);
    else map_color<Variant, 5>(p, Y, R, B, G);
  }
}

// The same mapping for a map without hue rotation, variants 0 and 1. Without the rotation the
// sector only names which channel is the max (P) and the min (N); the scaling is the same for
// every channel and the limits need only the largest and smallest difference: scaling d by
// room / dP gives exactly room for the max channel, and Y + (Y x d) / -dN exactly 0 for the min
// channel. So the result equals dispatch's, bit for bit, without the sector branches that a
// noisy photo makes unpredictable.
template <int Variant>
inline void dispatchNoHue(const PTColorView& p, int& R, int& G, int& B) {
  static_assert(Variant == 0 || Variant == 1, "the per-hue variants need the sector");
  int Y = static_cast<int>(
      (9798 * static_cast<int64_t>(R) + 19234 * static_cast<int64_t>(G) +
       3736 * static_cast<int64_t>(B)) >> 15);
  int64_t dR = R - Y, dG = G - Y, dB = B - Y;
  if constexpr (Variant == 0) {
    if (Y >= 32768) {
      R = G = B = 32767;
      return;
    }
    dR = (dR * p.saturation) >> 8;
    dG = (dG * p.saturation) >> 8;
    dB = (dB * p.saturation) >> 8;
  } else {
    CurveEntry c;
    if (Y <= 32767) c = {p.curveY[Y], p.curveK[Y]};
    else c = curveStep(*p.map, p.saturation, Y);
    Y = c.y;
    dR = (dR * c.k) >> 15;
    dG = (dG * c.k) >> 15;
    dB = (dB * c.k) >> 15;
  }
  const int64_t dMax = std::max(dR, std::max(dG, dB));
  if (Y + dMax >= 32768) {
    const int64_t room = 32767 - Y;
    dR = (room * dR) / dMax;
    dG = (room * dG) / dMax;
    dB = (room * dB) / dMax;
  }
  const int64_t dMin = std::min(dR, std::min(dG, dB));
  if (Y + dMin < 0) {
    R = static_cast<int>(Y + (Y * dR) / -dMin);
    G = static_cast<int>(Y + (Y * dG) / -dMin);
    B = static_cast<int>(Y + (Y * dB) / -dMin);
  } else {
    R = static_cast<int>(Y + dR);
    G = static_cast<int>(Y + dG);
    B = static_cast<int>(Y + dB);
  }
}

}  // namespace ptcolor
