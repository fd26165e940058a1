#pragma once
// Synthetic radiance pictures for the tone mapper tests.
#include <cmath>
#include <cstdint>
#include <vector>

namespace tmotest {

struct Radiance {
  int w = 0, h = 0;
  std::vector<float> planes;  // 3 planes of w * h colour ratios
  std::vector<float> lum;     // w * h
  std::vector<float> lumOut;  // work buffer
  float max = 0, min = 0;

  size_t n() const { return static_cast<size_t>(w) * h; }
};

// Luminance over about five decades in smooth waves plus a little noise; colour ratios around 1.
inline Radiance makeRadiance(int w, int h, uint32_t salt = 1) {
  Radiance r;
  r.w = w;
  r.h = h;
  r.planes.resize(3 * r.n());
  r.lum.resize(r.n());
  r.lumOut.resize(r.n());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      salt = salt * 1664525u + 1013904223u;
      const double noise = (salt >> 8) / 16777216.0 - 0.5;
      const size_t i = static_cast<size_t>(y) * w + x;
      r.lum[i] = static_cast<float>(std::exp(5.0 * std::sin(x * 0.21) * std::cos(y * 0.17) + 0.3 * noise));
      r.planes[i] = static_cast<float>(0.8 + 0.3 * std::sin(x * 0.05));
      r.planes[r.n() + i] = 1.0f;
      r.planes[2 * r.n() + i] = static_cast<float>(1.1 + 0.2 * std::cos(y * 0.07));
    }
  r.max = r.lum[0];
  r.min = r.lum[0];
  for (float v : r.lum) {
    r.max = std::max(r.max, v);
    r.min = std::min(r.min, v);
  }
  return r;
}

// Every pixel the same.
inline Radiance makeFlat(int w, int h, float lum, float p0, float p1, float p2) {
  Radiance r;
  r.w = w;
  r.h = h;
  r.lum.assign(r.n(), lum);
  r.lumOut.assign(r.n(), 0.0f);
  r.planes.resize(3 * r.n());
  std::fill(r.planes.begin(), r.planes.begin() + r.n(), p0);
  std::fill(r.planes.begin() + r.n(), r.planes.begin() + 2 * r.n(), p1);
  std::fill(r.planes.begin() + 2 * r.n(), r.planes.end(), p2);
  r.max = r.min = lum;
  return r;
}

}  // namespace tmotest
