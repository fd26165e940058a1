/*
 * Turns curve points and level settings into the integer tables the colour stages index, and finds
 * cut points in a histogram. Curves pass through a cubic spline sampled at 1024 inputs; levels
 * become a 512-entry power curve. No state is kept between calls.
 */
#include "engine/pixel/prcolor.h"

#include <cmath>

namespace pr {

std::vector<int> make_table(const std::vector<PRFPoint>& pts) {
  std::vector<int> table(1024, 0);
  const int n = int(pts.size());
  if (n == 0) return table;
  // Second derivatives of the natural cubic spline.
  std::vector<float> y2(n, 0.0f), u(n, 0.0f);
  // Forward elimination: y2 holds the factor for the back substitution below, which turns it into
  // the second derivative. Both ends stay 0.
  for (int i = 1; i < n - 1; ++i) {
    const float sig = (pts[i].x - pts[i - 1].x) / (pts[i + 1].x - pts[i - 1].x);
    const float p = sig * y2[i - 1] + 2.0f;
    y2[i] = (sig - 1.0f) / p;
    u[i] = (pts[i + 1].y - pts[i].y) / (pts[i + 1].x - pts[i].x) - (pts[i].y - pts[i - 1].y) / (pts[i].x - pts[i - 1].x);
    u[i] = (6.0f * u[i] / (pts[i + 1].x - pts[i - 1].x) - sig * u[i - 1]) / p;
  }
  y2[n - 1] = 0.0f;
  for (int k = n - 2; k >= 0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];

  // The segment search only moves forward, so points out of order still give a defined table.
  int i = 0, t = -1;
  for (int j = 0; j < 1024; ++j) {
    const float xv = float(j) / 1023.0f;
    // Leaves t and i around xv: with points at 0, 0.5 and 1, j = 600 gives t = 1, i = 2. Outside
    // the points the end value is held.
    while (i < n && xv > pts[i].x) {
      t = i;
      ++i;
    }
    float value;
    if (i == n) {
      value = pts[n - 1].y;
    } else if (t < 0) {
      value = pts[0].y;
    } else {
      const float h = pts[i].x - pts[t].x;
      const float a = (pts[i].x - xv) / h;
      const float b = (xv - pts[t].x) / h;
      value = a * pts[t].y + b * pts[i].y + ((a * a * a - a) * y2[t] + (b * b * b - b) * y2[i]) * (h * h) / 6.0f;
    }
    float v = std::max(value, 0.0f);
    v = v > 1.0f ? 32767.0f : v * 32767.0f;
    table[j] = int(v + 0.5f);
  }
  return table;
}

PRLookupTable make_table(const PRLTCurve& curve) {
  PRLookupTable t;
  t.b = make_table(curve.b);
  t.g = make_table(curve.g);
  t.r = make_table(curve.r);
  return t;
}

std::vector<int> make_table_Level_Adobe(const PRAdobeLevelCurve& level) {
  std::vector<int> table(512);
  const int lo = 2 * level.black, hi = 2 * level.white;
  for (int i = 0; i < 512; ++i) {
    // With black 0, white 255, gamma 1, entry 255 is 512 * 255 / 510 = 256, and entries from 510
    // up are 512.
    const int c = std::clamp(i, lo, std::max(lo, hi));
    table[i] = int(512.0f * std::pow(float(c - lo) / float(hi - lo), 1.0f / level.gamma));
  }
  return table;
}

void PRHistogram::clip(float lo, float hi, float& black, float& white) const {
  // Times 3 because sum counts channel samples, not pixels: 1000 pixels at 0.25 give 750.
  const int tlo = int(float(count) * lo * 3.0f);
  const int thi = int(float(count) * hi * 3.0f);
  // These stand for an empty histogram, whose sum never exceeds 0.
  black = 0;
  white = 0;
  long sum = 0;
  for (int level = 0; level < 256; ++level) {
    sum += long(r[level]) + g[level] + b[level];
    if (sum > tlo) {
      black = float(level) / 255.0f;
      break;
    }
  }
  sum = 0;
  for (int level = 255; level >= 0; --level) {
    sum += long(r[level]) + g[level] + b[level];
    if (sum > thi) {
      white = float(level) / 255.0f;
      break;
    }
  }
}

}  // namespace pr
