#include "engine/effects/looks_bytes.h"

#include <opencv2/core.hpp>

namespace looks {

Table sampledCurve(const std::array<int, 10>& y) {
  constexpr int n = 10;
  const auto& x = kSampleX;
  double delta[n - 1], m[n];
  for (int i = 0; i < n - 1; ++i) delta[i] = double(y[i + 1] - y[i]) / double(x[i + 1] - x[i]);
  m[0] = delta[0];
  m[n - 1] = delta[n - 2];
  for (int i = 1; i < n - 1; ++i)
    m[i] = (delta[i - 1] * delta[i] <= 0) ? 0.0 : (delta[i - 1] + delta[i]) / 2.0;
  // Fritsch-Carlson limiter keeps every segment monotone.
  for (int i = 0; i < n - 1; ++i) {
    if (delta[i] == 0) {
      m[i] = m[i + 1] = 0;
      continue;
    }
    double a = m[i] / delta[i], b = m[i + 1] / delta[i];
    double s = a * a + b * b;
    if (s > 9.0) {
      double t = 3.0 / std::sqrt(s);
      m[i] = t * a * delta[i];
      m[i + 1] = t * b * delta[i];
    }
  }
  Table t{};
  int seg = 0;
  for (int v = 0; v < 256; ++v) {
    while (seg < n - 2 && v > x[seg + 1]) ++seg;
    double h = x[seg + 1] - x[seg];
    double s = (v - x[seg]) / h;
    double h00 = (1 + 2 * s) * (1 - s) * (1 - s), h10 = s * (1 - s) * (1 - s);
    double h01 = s * s * (3 - 2 * s), h11 = s * s * (s - 1);
    double val = h00 * y[seg] + h10 * h * m[seg] + h01 * y[seg + 1] + h11 * h * m[seg + 1];
    t[v] = static_cast<uint8_t>(clamp255(static_cast<int>(std::lround(val))));
  }
  return t;
}

AlphaPlane::AlphaPlane(const IplImage* img)
    : width_(img->width), height_(img->height), alpha_(size_t(img->width) * img->height) {
  parallelRows(height_, width_, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = row(img, y);
      uint8_t* d = alpha_.data() + size_t(y) * width_;
      for (int x = 0; x < width_; ++x) d[x] = s[4 * x];
    }
  });
}

void AlphaPlane::restore(IplImage* img) const {
  parallelRows(height_, width_, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      uint8_t* d = row(img, y);
      const uint8_t* s = alpha_.data() + size_t(y) * width_;
      for (int x = 0; x < width_; ++x) d[4 * x] = s[x];
    }
  });
}

ImagePtr newImageLike(const IplImage* src) {
  return ImagePtr(cvCreateImage(cvSize(src->width, src->height), IPL_DEPTH_8U, 4));
}

void forRows(int height, int width, void (*body)(void*, int, int), void* ctx) {
  if (height <= 0) return;
  if (static_cast<long long>(height) * width < 65536) {
    body(ctx, 0, height);
    return;
  }
  cv::parallel_for_(cv::Range(0, height),
                    [&](const cv::Range& r) { body(ctx, r.start, r.end); });
}

}  // namespace looks
