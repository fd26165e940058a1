/*
 * Evaluates and reshapes a piecewise cubic curve given by nodes, values and slopes. The
 * per-interval coefficients are a cache: evaluation rebuilds them when the updated flag is false,
 * and the methods that edit the curve clear that flag. Code that writes values or slopes directly
 * has to clear it too, or evaluation keeps using the old cubics.
 */
#include "engine/hdr/spline.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

void get_cof(float x0, float x1, float y0, float d0, float y1, float d1, float& a, float& b, float& c,
             float& d) {
  // Each pair of rows states the value and then the derivative of the cubic at one end. The
  // matrices wrap these local arrays, so the solution lands in s.
  float m[16] = {x0 * x0 * x0, x0 * x0, x0, 1.f,  3.f * x0 * x0, 2.f * x0, 1.f, 0.f,
                 x1 * x1 * x1, x1 * x1, x1, 1.f,  3.f * x1 * x1, 2.f * x1, 1.f, 0.f};
  float r[4] = {y0, d0, y1, d1};
  float s[4] = {0.f, 0.f, 0.f, 0.f};
  cv::Mat A(4, 4, CV_32F, m), B(4, 1, CV_32F, r), X(4, 1, CV_32F, s);
  cv::solve(A, B, X, cv::DECOMP_LU);
  a = s[0];
  b = s[1];
  c = s[2];
  d = s[3];
}

void Cubic_spline::set_nodes(const float* x, int n) {
  nodes.assign(x, x + n);
  values.resize(n, 0.f);
  slopes.resize(n, 0.f);
  const size_t m = n > 0 ? static_cast<size_t>(n - 1) : 0;
  coef_a.resize(m, 0.f);
  coef_b.resize(m, 0.f);
  coef_c.resize(m, 0.f);
  coef_d.resize(m, 0.f);
  updated = false;
}

void Cubic_spline::update() {
  const int n = size();
  for (int i = 0; i + 1 < n; ++i)
    get_cof(nodes[i], nodes[i + 1], values[i], slopes[i], values[i + 1], slopes[i + 1], coef_a[i],
            coef_b[i], coef_c[i], coef_d[i]);
  updated = true;
}

int Cubic_spline::calculate(float x, float& y) {
  float dy;
  return calculate_drv(x, y, dy);
}

int Cubic_spline::calculate_drv(float x, float& y, float& dy) {
  const int n = size();
  if (n == 0) {
    y = 0.f;
    dy = 0.f;
    return 0;
  }
  if (!updated) update();
  if (x <= nodes[0]) {
    // Extends the end tangent as a line. A lone node is handled by this branch and the next, so
    // the cubic lookup has at least one interval.
    y = values[0] - (nodes[0] - x) * slopes[0];
    dy = slopes[0];
    return 1;
  }
  if (x >= nodes[n - 1]) {
    y = values[n - 1] + (x - nodes[n - 1]) * slopes[n - 1];
    dy = slopes[n - 1];
    return 1;
  }
  // The search stops at the last interval, and an x exactly on an inner node takes the interval to
  // its left.
  int i = 0;
  while (i + 2 < n && nodes[i + 1] < x) ++i;
  y = ((coef_a[i] * x + coef_b[i]) * x + coef_c[i]) * x + coef_d[i];
  dy = 3.f * coef_a[i] * x * x + 2.f * coef_b[i] * x + coef_c[i];
  return 1;
}

int Cubic_spline::get_fac(float x, float& h00, float& h10, float& h01, float& h11) const {
  const int n = size();
  if (n < 2 || x < nodes[0] || x > nodes[n - 1]) return -1;
  int i = 0;
  while (i + 2 < n && nodes[i + 1] < x) ++i;
  const float delta = nodes[i + 1] - nodes[i];
  const float t = (x - nodes[i]) / delta;
  const float t2 = t * t, t3 = t2 * t;
  // The curve value is h00 * values[i] + h10 * slopes[i] + h01 * values[i + 1] + h11 * slopes[i +
  // 1]. Delta is folded into the slope weights: halfway through an interval of length 2 they are
  // 0.25 and -0.25, and both value weights are 0.5.
  h00 = 2.f * t3 - 3.f * t2 + 1.f;
  h10 = delta * (t3 - 2.f * t2 + t);
  h01 = -2.f * t3 + 3.f * t2;
  h11 = delta * (t3 - t2);
  return i;
}

void Cubic_spline::norm(float s) {
  // Both axes shrink by the same factor, so the slopes stay correct as they are; s must not be
  // zero.
  for (float& v : nodes) v /= s;
  for (float& v : values) v /= s;
  updated = false;
}

void Cubic_spline::interprate(float g) {
  std::vector<float> copy = nodes;
  // Evaluations below see the curve before subdivision: coefficients are computed once here.
  for (size_t i = 0; i + 1 < copy.size(); ++i) {
    // The index stays put until its interval is short enough: 0 to 1 with g = 0.3 gains 0.5, then
    // 0.25, and later 0.75. g must be positive, or the halving never ends.
    while (copy[i + 1] - copy[i] > g) {
      const float m = 0.5f * (copy[i] + copy[i + 1]);
      float y, dy;
      calculate_drv(m, y, dy);
      copy.insert(copy.begin() + static_cast<long>(i) + 1, m);
      values.insert(values.begin() + static_cast<long>(i) + 1, y);
      slopes.insert(slopes.begin() + static_cast<long>(i) + 1, dy);
    }
  }
  nodes = std::move(copy);
  const size_t m = nodes.empty() ? 0 : nodes.size() - 1;
  coef_a.assign(m, 0.f);
  coef_b.assign(m, 0.f);
  coef_c.assign(m, 0.f);
  coef_d.assign(m, 0.f);
  updated = false;
}

void Cubic_spline::monoric() {
  const int n = size();
  if (n == 0) return;
  const auto [mn, mx] = std::minmax_element(values.begin(), values.end());
  const float eps = (*mx - *mn) * 0.0001f;
  const int mid = n / 2;
  // Walks outward from the middle node, which keeps its value. With values 0, 5, 3, 4 the middle
  // is the 3, eps is 0.0005, and the 5 becomes 2.9995.
  for (int k = mid - 1; k >= 0; --k)
    if (values[k] > values[k + 1]) values[k] = values[k + 1] - eps;
  for (int k = mid + 1; k <= n - 1; ++k)
    if (values[k] < values[k - 1]) values[k] = values[k - 1] + eps;
  for (int i = 0; i + 1 < n; ++i) {
    const float delta = (values[i + 1] - values[i]) / (nodes[i + 1] - nodes[i]);
    if (slopes[i] < 0.f) slopes[i] = delta;
    if (slopes[i + 1] < 0.f) slopes[i + 1] = delta;
    if (delta == 0.f) continue;  // a flat piece: the ratios below are undefined
    const float alpha = slopes[i] / delta, beta = slopes[i + 1] / delta;
    const float r = alpha * alpha + beta * beta;
    if (r > 9.f) {
      // Pulls the slope ratios back onto a circle of radius 3: ratios 4 and 3 have length 5, so f
      // is 0.6 and they become 2.4 and 1.8. The right slope is shared, so the next interval starts
      // from the reduced value.
      const float f = 3.f / std::sqrt(r);
      slopes[i] *= f;
      slopes[i + 1] *= f;
    }
  }
  updated = false;
}
