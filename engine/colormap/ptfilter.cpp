// ptSmoothFilterSP: separable Gaussian blur mixed back into the picture, smoothing for a
// negative amount and unsharp-masking for a positive one.
//
// The blur is computed in Q15 integer terms (weights truncated from the normalised Gaussian,
// sums of weight x byte, truncated by >> 15). Every partial sum of a pass is a non-negative
// integer below 2^24, so single-precision arithmetic holds it exactly: the taps are evaluated
// in float, which vectorises on every x86-64 (no 32-bit integer multiply is needed) and gives
// the same bytes as integer accumulation would. The kernel is symmetric, so mirrored taps are
// added before they are weighted. Rows are spread over cv::parallel_for_ unless a progress
// record asks for row-by-row reporting; both paths run the same row kernels.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/colormap/PColorMapEx.h"
#include "engine/colormap/ptcommon.h"

namespace {

// A view of an image area: first byte, size in pixels, row stride in bytes.
struct Sub_img {
  uint8_t* data;
  int width;
  int height;
  int stride;
};

// Q15 weights of one N-tap kernel (N odd), and their float images for the pass kernels.
template <int N>
struct Kernel_hz {
  int w[N];
  float f[N];
};

// Weights ((g_j x a) / S) x -32768 truncated, the centre gaining (a + 1) x 32768: with a = -1
// the normalised Gaussian; with a positive a it would be the sharpening kernel (1 + a)d - aG.
template <int N>
void init_kernel_hz(Kernel_hz<N>& k, double sigma, double a) {
  constexpr int h = (N - 1) / 2;
  double g[N];
  double S = 0.0;
  for (int j = 0; j < N; ++j) {
    const double d = j - h;
    g[j] = std::exp(-(d * d) / (2.0 * sigma * sigma));
    S += g[j];
  }
  for (int j = 0; j < N; ++j) k.w[j] = static_cast<int>(((g[j] * a) / S) * -32768.0);
  k.w[h] += static_cast<int>((a + 1.0) * 32768.0);
  for (int j = 0; j < N; ++j) k.f[j] = static_cast<float>(k.w[j]);
}

// Index i of a line of n samples reflected at both ends (-1 -> 0, n -> n - 1), period 2n.
inline int reflect(int64_t i, int n) {
  const int64_t p = 2 * int64_t{n};
  int64_t m = i % p;
  if (m < 0) m += p;
  return static_cast<int>(m < n ? m : p - 1 - m);
}

// A tap sum (in 0..0x7f8000) to the byte the pass writes.
inline uint8_t passByte(float acc) {
  const int v = static_cast<int>(acc);
  if (v > 0x7fffff) return 255;
  if (v < 0) return 0;
  return static_cast<uint8_t>(v >> 15);
}

// Horizontal pass of one row of `width` pixels: colour channels blurred, alpha 255. `pad`
// holds (width + N - 1) x 4 floats.
template <int N>
void filt_pixel_hz(const Kernel_hz<N>& k, const uint8_t* in, int width, uint8_t* out, float* pad) {
  constexpr int h = (N - 1) / 2;
  for (int x = -h; x < width + h; ++x) {
    const uint8_t* p = in + static_cast<int64_t>(x >= 0 && x < width ? x : reflect(x, width)) * 4;
    float* q = pad + static_cast<int64_t>(x + h) * 4;
    q[0] = p[0]; q[1] = p[1]; q[2] = p[2]; q[3] = p[3];
  }
  const int n = width * 4;
  for (int i = 0; i < n; ++i) {
    const float* s = pad + i;
    float acc = k.f[h] * s[4 * h];
    for (int j = 0; j < h; ++j) acc += k.f[j] * (s[4 * j] + s[4 * (N - 1 - j)]);
    out[i] = passByte(acc);
  }
  for (int x = 0; x < width; ++x) out[x * 4] = 255;
}

// Vertical pass producing row y of the blur from the horizontally blurred rows `rows`
// (`height` rows of `stride` bytes, `width` pixels each); alpha 255 again.
template <int N>
void filt_pixel_vt(const Kernel_hz<N>& k, const uint8_t* rows, int64_t stride, int width, int height,
                   int y, uint8_t* out) {
  constexpr int h = (N - 1) / 2;
  const uint8_t* r[N];
  for (int j = 0; j < N; ++j) {
    const int64_t yy = int64_t{y} + j - h;
    r[j] = rows + stride * (yy >= 0 && yy < height ? yy : reflect(yy, height));
  }
  const int n = width * 4;
  for (int i = 0; i < n; ++i) {
    float acc = k.f[h] * static_cast<float>(r[h][i]);
    for (int j = 0; j < h; ++j)
      acc += k.f[j] * static_cast<float>(static_cast<int>(r[j][i]) + r[N - 1 - j][i]);
    out[i] = passByte(acc);
  }
  for (int x = 0; x < width; ++x) out[x * 4] = 255;
}

// Per difference blur - byte (-255..255), the change of the byte: differences up to the
// threshold ignored, the rest scaled by G (Q15). Limited to +-256, beyond which the byte's own
// 0..255 limit decides anyway.
struct MixTable {
  int16_t delta[511];
  MixTable(int G, int threshold) {
    for (int diff = -255; diff <= 255; ++diff) {
      const int64_t t = diff >= 1 ? std::max(diff - threshold, 0) : std::min(diff + threshold, 0);
      const int64_t v = (t * G) >> 15;
      delta[diff + 255] = static_cast<int16_t>(std::clamp<int64_t>(v, -256, 256));
    }
  }
};

void mixRow(const MixTable& mt, const uint8_t* blur, uint8_t* dst, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    const int o = dst[i];
    dst[i] = static_cast<uint8_t>(std::clamp(o + mt.delta[blur[i] - o + 255], 0, 255));
  }
}

template <int N>
int apply_filter_bk(const Sub_img& src, const Sub_img& dst, double sigma, double a, int threshold,
                    Progress_info* progress) {
  Kernel_hz<N> k;
  init_kernel_hz<N>(k, sigma, -1.0);
  const double g = a * -32768.0 * 256.0 / (256 - threshold);
  const int G = static_cast<int>(std::clamp(g, -2147483648.0, 2147483647.0));
  const MixTable mt(G, threshold);

  const int W = src.width, H = src.height;
  const int64_t bstride = int64_t{W} * 4;
  const size_t padFloats = static_cast<size_t>(W + N - 1) * 4;
  auto blur = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bstride * H));
  uint8_t* hz = blur.get();
  auto srcRow = [&](int y) { return src.data + int64_t{y} * src.stride; };
  auto dstRow = [&](int y) { return dst.data + int64_t{y} * dst.stride; };

  if (progress) {
    // Three reported stages, each a row at a time.
    std::vector<float> pad(padFloats);
    ptcommon::setRowCount(progress, H);
    for (int y = 0; y < H; ++y) {
      if (!ptcommon::keepGoing(progress)) return 0;
      ptcommon::setCurrentRow(progress, y);
      filt_pixel_hz<N>(k, srcRow(y), W, hz + y * bstride, pad.data());
    }
    auto vt = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bstride * H));
    ptcommon::setRowCount(progress, H);
    for (int y = 0; y < H; ++y) {
      if (!ptcommon::keepGoing(progress)) return 0;
      ptcommon::setCurrentRow(progress, y);
      filt_pixel_vt<N>(k, hz, bstride, W, H, y, vt.get() + y * bstride);
    }
    ptcommon::setRowCount(progress, H);
    for (int y = 0; y < H; ++y) {
      if (!ptcommon::keepGoing(progress)) return 0;
      ptcommon::setCurrentRow(progress, y);
      mixRow(mt, vt.get() + y * bstride, dstRow(y), W * 4);
    }
    return 1;
  }

  // The horizontal pass reads the whole source before the first destination row is written,
  // so an in-place call is safe; the vertical pass and the mixing then go row by row.
  const bool parallel = int64_t{W} * H >= ptcommon::kParallelMinPixels;
  const int stripes = parallel ? std::max(1, H / 8) : 1;
  auto hzRange = [&](const cv::Range& r) {
    std::vector<float> pad(padFloats);
    for (int y = r.start; y < r.end; ++y) filt_pixel_hz<N>(k, srcRow(y), W, hz + y * bstride, pad.data());
  };
  auto vtRange = [&](const cv::Range& r) {
    auto row = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bstride));
    for (int y = r.start; y < r.end; ++y) {
      filt_pixel_vt<N>(k, hz, bstride, W, H, y, row.get());
      mixRow(mt, row.get(), dstRow(y), W * 4);
    }
  };
  if (parallel) {
    cv::parallel_for_(cv::Range(0, H), hzRange, stripes);
    cv::parallel_for_(cv::Range(0, H), vtRange, stripes);
  } else {
    hzRange(cv::Range(0, H));
    vtRange(cv::Range(0, H));
  }
  return 1;
}

Sub_img areaOf(const IplImage* img) {
  uint8_t* data = reinterpret_cast<uint8_t*>(img->imageData);
  if (img->roi) {
    const IplROI& r = *img->roi;
    return {data + int64_t{r.yOffset} * img->widthStep + int64_t{r.xOffset} * 4, r.width, r.height,
            img->widthStep};
  }
  return {data, img->width, img->height, img->widthStep};
}

int smoothFilter(const IplImage* src, IplImage* dst, double radius, int amount, int threshold,
                 Progress_info* progress) {
  if (amount == 0 || !(radius > 0.1)) return 1;
  if (!ptcommon::isArgb8(src) || !ptcommon::isArgb8(dst)) return 0;
  // Every difference is at most 255 levels; 256 and above would divide by zero or invert.
  if (threshold >= 256) return 0;
  const Sub_img s = areaOf(src);
  const Sub_img d = areaOf(dst);
  if (s.width <= 0 || s.height <= 0) return 1;
  // The mixing walks the source's size over the destination area.
  if (d.width < s.width || d.height < s.height) return 0;
  const double a = amount * 0.01;
  if (radius < 0.5) return apply_filter_bk<3>(s, d, radius, a, threshold, progress);
  if (radius < 1.5) return apply_filter_bk<5>(s, d, radius, a, threshold, progress);
  if (radius < 2.5) return apply_filter_bk<7>(s, d, radius, a, threshold, progress);
  if (radius < 4.5) return apply_filter_bk<11>(s, d, radius, a, threshold, progress);
  if (radius < 7.5) return apply_filter_bk<17>(s, d, radius, a, threshold, progress);
  return apply_filter_bk<27>(s, d, radius, a, threshold, progress);
}

}  // namespace

extern "C" int ptSmoothFilterSP(const IplImage* src, IplImage* dst, double radius, int amount, int threshold,
                                Progress_info* progress) {
  try {
    return smoothFilter(src, dst, radius, amount, threshold, progress);
  } catch (...) {
    // Allocation or threading failures are reported as a refusal; the interface has no other.
    return 0;
  }
}
