#pragma once
// Piecewise cubic curve in Hermite form (nodes, values, slopes), with the per-interval
// polynomials cached in absolute x. Used for the pairwise intensity curves between
// neighbouring exposures; fitted from outside by least squares.
#include <vector>

class Cubic_spline {
 public:
  bool updated = false;
  std::vector<float> nodes;
  std::vector<float> values;
  std::vector<float> slopes;
  std::vector<float> coef_a, coef_b, coef_c, coef_d;

  void set_nodes(const float* x, int n);
  // Value at x; outside the nodes the curve continues as straight lines. 1 on success.
  int calculate(float x, float& y);
  int calculate_drv(float x, float& y, float& dy);
  // Interval holding x and its four Hermite weights; -1 outside the nodes.
  int get_fac(float x, float& h00, float& h10, float& h01, float& h11) const;
  void update();
  void norm(float s);
  // Subdivides every interval longer than g at its midpoint (on the curve as it was).
  void interprate(float g);
  // Non-decreasing values (anchored at the middle node), then a Fritsch-Carlson slope limit.
  void monoric();

  int size() const { return static_cast<int>(nodes.size()); }
};

// The cubic a x^3 + b x^2 + c x + d through (x0, y0) with slope d0 and (x1, y1) with slope d1.
void get_cof(float x0, float x1, float y0, float d0, float y1, float d1, float& a, float& b, float& c,
             float& d);
