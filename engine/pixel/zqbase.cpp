#include "engine/pixel/zqbase.h"

#include "engine/pixel/prcolor.h"
#include "engine/pixel/prsampler.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

// Counts the red, green and blue byte of every pixel. Bands of rows count on every core into
// their own tables, which are added up after: the totals are the same whatever the split. Each
// band keeps two tables a channel and alternates between them, so neighbouring pixels of the same
// level do not wait on each other's count.
pr::PRHistogram measure(const IplImage* pic) {
  pr::PRHistogram h;
  const int width = pic->width, height = pic->height;
  if (width < 1 || height < 1) return h;
  std::mutex lock;
  auto band = [&](int y0, int y1) {
    std::vector<uint32_t> counts(6 * 256, 0);
    uint32_t* r0 = counts.data();
    uint32_t* g0 = r0 + 256;
    uint32_t* b0 = g0 + 256;
    uint32_t* r1 = b0 + 256;
    uint32_t* g1 = r1 + 256;
    uint32_t* b1 = g1 + 256;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(pic->imageData) + std::ptrdiff_t(y) * pic->widthStep;
      int x = 0;
      for (; x + 2 <= width; x += 2, p += 8) {
        ++r0[p[1]];
        ++g0[p[2]];
        ++b0[p[3]];
        ++r1[p[5]];
        ++g1[p[6]];
        ++b1[p[7]];
      }
      if (x < width) {
        ++r0[p[1]];
        ++g0[p[2]];
        ++b0[p[3]];
      }
    }
    std::lock_guard<std::mutex> g(lock);
    for (int v = 0; v < 256; ++v) {
      h.r[v] += int(r0[v] + r1[v]);
      h.g[v] += int(g0[v] + g1[v]);
      h.b[v] += int(b0[v] + b1[v]);
    }
  };
  if (int64_t(width) * height < (1 << 16)) {
    band(0, height);
  } else {
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& r) { band(r.start, r.end); },
                      std::max(1, std::min(height, 4 * cv::getNumThreads())));
  }
  h.count = int(int64_t(width) * height);
  return h;
}

bool readable(const IplImage* p) {
  return p && p->imageData && p->depth == IPL_DEPTH_8U && p->widthStep >= 4 * p->width && p->width >= 0 &&
         p->height >= 0;
}

}  // namespace

void get_scale(const IplImage* img, _Position* pos, float lo, float hi, pr::PRPoint& scale, float& range) {
  const IplImage* pic = (pos && pos->image) ? pos->image : img;
  scale = pr::PRPoint{1024, 0};
  range = 1.0f;
  if (!readable(pic)) return;
  const pr::PRHistogram h = measure(pic);
  float black = 0, white = 0;
  range = 0;
  while (double(range) < 0.05) {
    h.clip(lo, hi, black, white);
    range = white - black;
    if (float(double(lo) - 0.02) <= 0 && float(double(hi) + 0.02) >= 1) {
      range = 1.0f;
      black = 0;
      break;
    }
    lo = std::max(float(double(lo) - 0.02), 0.0f);
    hi = std::min(float(double(hi) + 0.02), 1.0f);
  }
  scale.x = int(1024.0f / range);
  scale.y = -int(black * 32768.0f);
}

pr::PRColorMat saturate(double x) {
  static const int L[3] = {9798, 19234, 3736};
  pr::PRColorMat m;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      m.m[row * 3 + col] = int((1.0 - x) * L[col] + x * (row == col ? 32768.0 : 0.0));
  return m;
}

pr::PRColorMat RGB_mix(float r, float g, float b) {
  const int a = int(r * 32768.0f), c = int(g * 32768.0f), d = int(b * 32768.0f);
  return pr::PRColorMat{{a, c, d, a, c, d, a, c, d}};
}
