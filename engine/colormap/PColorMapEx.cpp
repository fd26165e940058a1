// The colour-map record, its setters and the daylight white-balance conversions.
//
// Curve setters build a 1024-entry table and compose it after the current master curve, so the
// curves act in call order. All floating point of the colour map happens here, once per call;
// the render (ptapply.cpp, pixeltrans.h) uses integer tables only.
#include "engine/colormap/PColorMapEx.h"

#include <boost/tuple/tuple.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/colormap/ptcommon.h"
#include "engine/pixel/prcolor.h"
#include "engine/pixel/prsampler.h"
#include "engine/pixel/prtl.h"

namespace {

constexpr int kCurveSize = 1024;
constexpr double kInv1023 = 0.0009775171065493646;  // 1/1023: e = i x this

// Curve value in 0..1 scale x 1023 to a table entry: above 1023 -> 1023, below 0 -> 0, else
// truncated. The curves' decimal constants (141.421356237, 0.707106781188095, ...) and double
// rounding leave a value that is exactly an integer in theory a few 1e-9 below it, which would
// truncate the fixed white end of an arc to 1022; values within 1e-6 below an integer count as
// that integer. A NaN cannot arise from the formulas below (their square roots are guarded).
int clampCurve(double v) {
  v += 1e-6;
  if (v > 1023.0) return 1023;
  if (v < 0.0) return 0;
  return static_cast<int>(v);
}

int clampCurve(long long v) { return static_cast<int>(std::clamp<long long>(v, 0, 1023)); }

// masterCurve[i] := t[masterCurve[i]]; the curve path is switched on.
void composeCurve(ColorMap* map, const int (&t)[kCurveSize]) {
  for (int i = 0; i < kCurveSize; ++i) {
    // Entries stay within 0..1023 by construction; the clamp keeps a corrupted record harmless.
    map->masterCurve[i] = t[std::clamp(map->masterCurve[i], 0, kCurveSize - 1)];
  }
  map->flags |= 1;
}

// double -> int with saturation, for gains multiplied over several calls.
int saturateToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

extern "C" {

ColorMap* ptNewColorMap(void) {
  auto* map = static_cast<ColorMap*>(std::calloc(1, sizeof(ColorMap)));
  if (!map) return nullptr;
  for (int i = 0; i < kCurveSize; ++i) map->masterCurve[i] = i;
  map->mulR = map->mulG = map->mulB = 8192;
  map->saturation = 256;
  for (int i = 0; i < 12; ++i) {
    map->hueShift[i] = 100;
    map->hueSaturation[i] = 256;
    map->hueLightness[i] = 0;
  }
  return map;
}

void ptDeleteColorMap(ColorMap* map) { std::free(map); }

void ptBrightnessSP(ColorMap* map, int brightness) {
  if (!map || brightness == 0) return;
  // A circular arc through (0, 0) and (1, 1); |brightness| 100 is the strongest arc that keeps
  // both ends fixed.
  const double a = 141.421356237 / brightness;
  int t[kCurveSize];
  for (int i = 0; i < kCurveSize; ++i) {
    const double e = i * kInv1023;
    // The radicand is 0 exactly at the end point that |brightness| = 100 pins, and at least
    // 0.0039 everywhere else; rounding leaves a few 1e-16 there, whose square root would pull
    // the end a hundredth of a level off (or make it NaN when negative).
    const double r = 1.0 - 1.41421356237 * a + 2.82842712474 * a * e + 0.5 * a * a;
    const double s = r < 1e-9 ? 0.0 : std::sqrt(r);
    const double v = brightness > 0 ? (1.0 - e - 0.707106781188095 * a + s)
                                    : (1.0 - e - 0.707106781188095 * a - s);
    t[i] = clampCurve(v * 1023.0);
  }
  composeCurve(map, t);
}

void ptContrastSP(ColorMap* map, int contrast) {
  if (!map || contrast == 0) return;
  const long long c = contrast < -33 ? -33 : contrast;
  int t[kCurveSize];
  for (int i = 0; i < kCurveSize; ++i) {
    const long long cubic = (static_cast<long long>(i) * (i - 511) * (1024 - i)) / 128;
    t[i] = clampCurve(i + (c * cubic) / 131072);
  }
  composeCurve(map, t);
}

void ptLightDarkSP(ColorMap* map, int highlights, int shadows) {
  if (!map || (highlights == 0 && shadows == 0)) return;
  // Darkening highlights and brightening shadows are scaled to 68 %.
  const int A = highlights > 0 ? -highlights : (-68 * highlights) / 100;
  const int B = shadows > 0 ? (68 * shadows) / 100 : shadows;
  const double T = std::tan((A + 100) * 0.00785398163397425);  // slope at white
  const double S = std::tan((B + 100) * 0.00785398163397425);  // slope at black
  int t[kCurveSize];
  for (int i = 0; i < 512; ++i) {
    const double e = i * kInv1023;
    t[i] = clampCurve(((S - 1.0) * 4.0 * e * e * e + (1.0 - S) * 4.0 * e * e + S * e) * 1023.0);
  }
  for (int i = 512; i < kCurveSize; ++i) {
    const double e = i * kInv1023;
    t[i] = clampCurve(((T - 1.0) * 4.0 * e * e * e + (1.0 - T) * 8.0 * e * e +
                       (5.0 * T - 4.0) * e + 1.0 - T) * 1023.0);
  }
  composeCurve(map, t);
}

void ptWhiteBlackPoint(ColorMap* map, int white, int black) {
  if (!map || (black == 0 && white == 255) || white < black) return;
  const long long b = static_cast<long long>(black) * 1023 / 255;
  const long long w = static_cast<long long>(white) * 1023 / 255;
  int t[kCurveSize];
  for (int i = 0; i < kCurveSize; ++i) {
    if (i <= b) t[i] = 0;
    else if (i >= w) t[i] = 1023;
    else t[i] = clampCurve(1023 * (i - b) / (w - b));
  }
  composeCurve(map, t);
}

void ptAdjustColorGlobalSP(ColorMap* map, int hue, int saturation) {
  if (!map || (hue == 0 && saturation == 0)) return;
  map->hue = ((hue < 0 ? hue % 360 + 360 : hue) % 360) * 10;
  map->saturation = static_cast<int>((static_cast<long long>(saturation) * 256) / 100 + 256);
  map->flags |= 1;
}

void ptLensCorrection(ColorMap* map, int amount, int radius) {
  if (!map) return;
  map->lensAmount = amount;
  map->lensRadius = radius;
}

void ptBlend(ColorMap* map, int percent) {
  if (!map || percent == 0) return;
  map->blendPercent = percent;
  map->flags |= 4;
}

void ptTechnicolor(ColorMap* map, float rR, float rG, float rB, float gR, float gG, float gB) {
  if (!map) return;
  const float c[6] = {rR, rG, rB, gR, gG, gB};
  for (int i = 0; i < 6; ++i) {
    const float q = c[i] * 32768.0f;  // single-precision product, truncated toward zero
    map->technicolor[i] = saturateToInt(static_cast<double>(q));
  }
  map->options |= 0x100;
}

void ptWhiteBalanceSP(ColorMap* map, double temperature, double tint) {
  if (!map || (temperature == 6504.0 && tint == 1.001)) return;
  // A NaN would poison the gains (and converting it to int is undefined): nothing to apply.
  if (std::isnan(temperature) || std::isnan(tint)) return;
  double r, g, b;
  temp2mul(temperature, tint, r, g, b);
  const double L = 0.299 / r + 0.587 / g + 0.114 / b;
  map->mulR = saturateToInt((1.0 / r) / L * map->mulR);
  map->mulG = saturateToInt((1.0 / g) / L * map->mulG);
  map->mulB = saturateToInt((1.0 / b) / L * map->mulB);
  map->options |= 8;
}

}  // extern "C"

void temp2mul(double temperature, double tint, double& r, double& g, double& b) {
  const double T = std::clamp(temperature, 1200.0, 12000.0);
  const double k = std::clamp(tint, 0.02, 5.0);
  // Chromaticity x of the CIE daylight locus at T.
  double x;
  if (T <= 4000.0)
    x = 274750000.0 / (T * T * T) - 985980.0 / (T * T) + 1174.44 / T + 0.145986;
  else if (T <= 7000.0)
    x = -4607000000.0 / (T * T * T) + 2967800.0 / (T * T) + 99.11 / T + 0.244063;
  else
    x = -2006400000.0 / (T * T * T) + 1901800.0 / (T * T) + 247.48 / T + 0.23704;
  const double y = -3.0 * x * x + 2.87 * x - 0.275;
  const double X = x / y;
  const double Z = (1.0 - x - y) / y;
  // XYZ (Y = 1) to linear sRGB.
  double R = 3.24071 * X - 1.53726 - 0.498571 * Z;
  double G = -0.969258 * X + 1.87599 + 0.0415557 * Z;
  double B = 0.0556352 * X - 0.203996 + 1.05707 * Z;
  G /= k;
  double m = R;
  if (G > m) m = G;
  if (B > m) m = B;
  r = R / m;
  g = G / m;
  b = B / m;
}

void mul2temp(double r, double g, double b, double& temperature, double& tint) {
  // Bisection on the blue-to-red ratio of the illuminant, which rises with its temperature.
  const double target = b / r;
  double lo = 1000.0, hi = 20000.0, t = 10500.0;
  double R = 1.0, G = 1.0, B = 1.0;
  do {
    temp2mul(t, 1.0, R, G, B);
    if (B / R > target) hi = t;
    else lo = t;
    t = (lo + hi) * 0.5;
  } while (hi - lo > 1.0);
  double k = (G / R) / (g / r);
  temperature = std::clamp(t, 1200.0, 12000.0);
  if (k < 0.02) k = 0.02;
  if (k > 5.0) k = 5.0;
  tint = k;
}

// ---- presets ---------------------------------------------------------------------------------
// Memo, vintage and the exclusion preset leave the map as it is; the colour effects that switch
// them on get their look from their other steps.

extern "C" {

void ptMemo(ColorMap* map) {}

void ptVintage(ColorMap* map) {}

void exclude(ColorMap* map, float r0, float g0, float b0, float r1, float g1, float b1) {}

void technicolor1(ColorMap* map) { ptTechnicolor(map, 0.992f, 0.137f, 0.314f, 0.204f, 0.98f, 0.725f); }

void technicolor2(ColorMap* map) { ptTechnicolor(map, 0.984f, 0.302f, 0.442f, 0.569f, 0.835f, 0.882f); }

void technicolor3(ColorMap* map) { ptTechnicolor(map, 1.0f, 0.835f, 0.835f, 0.0f, 0.588f, 1.0f); }

}  // extern "C"

namespace {

// Lomo curves, control points on the 0..255 scale: red sinks in the shadows and clips early,
// green gains contrast, blue is lifted at black and held down at white.
using LomoCurve = pr::PRCLTCurve<
    pr::PRCICurve<pr::PRConstPoint<0, 0>, pr::PRConstPoint<89, 44>, pr::PRConstPoint<179, 189>,
                  pr::PRConstPoint<222, 255>>,
    pr::PRCICurve<pr::PRConstPoint<0, 0>, pr::PRConstPoint<64, 64>, pr::PRConstPoint<185, 212>,
                  pr::PRConstPoint<255, 255>>,
    pr::PRCICurve<pr::PRConstPoint<0, 23>, pr::PRConstPoint<255, 217>>>;

using LomoPipeline =
    pr::ColorLookup<pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColor, 15, pr::PRConstPoint<0, 0>,
                                           pr::PRWNone, false, pr::C_ARGB>,
                    pr::PRParam<1>>;

}  // namespace

// The map is not used: the curves work on the rendered picture.
extern "C" void ptLomo(IplImage* img, ColorMap* map) {
  if (!ptcommon::isArgb8(img)) return;
  try {
    boost::tuples::tuple<IplImage*, pr::PRLookupTable> t(img, pr::make_table(LomoCurve::get()));
    pr::PRROI roi;
    roi.valid = true;
    roi.x = 0;
    roi.y = 0;
    roi.width = img->width;
    roi.height = img->height;
    pr::PRExecuter<LomoPipeline>::run(t, img, roi);
  } catch (...) {
    // The picture keeps what was written; the interface reports nothing.
  }
}
