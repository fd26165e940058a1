// Relief filter: a 3 x 3 luminance gradient lit from the upper left, normalised by the length of
// the surface normal (gx, gy, h).
//
// The output is computed from three saved source rows, so rendering in place gives exactly the
// same picture as rendering into another image; colour mode shades the source's own colours and
// every written pixel keeps its source alpha, so a fresh destination is fully defined.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "engine/effects/zqeffect2.h"

namespace {

template <int Bits>
struct EmbossConst;
template <>
struct EmbossConst<8> {
  static constexpr int shift = 10;
  static constexpr float kColor = 2355.3535f;
  static constexpr float kGrey = 147.20959f;
};
template <>
struct EmbossConst<16> {
  static constexpr int shift = 18;
  static constexpr float kColor = 605325.875f;
  static constexpr float kGrey = 37832.867f;
};

template <int Bits, class T>
inline int luminance(const T* p) {
  return int((9798u * p[1] + 19234u * p[2] + 3736u * p[3]) >> EmbossConst<Bits>::shift);
}

// One output row from three source rows (each 4 channels a pixel); writes pixels 1..width-2.
template <int Bits, class T>
void emboss_row(const T* r0, const T* r1, const T* r2, T* out, int width, unsigned h,
                int colorMode) {
  using C = EmbossConst<Bits>;
  const float K = colorMode ? C::kColor : C::kGrey;
  const T* rows[3] = {r0, r1, r2};
  int L[3][3];
  for (int r = 0; r < 3; ++r) {
    L[r][1] = luminance<Bits>(rows[r]);
    L[r][2] = luminance<Bits>(rows[r] + 4);
  }
  const int hh = int(h);
  for (int x = 1; x < width - 1; ++x) {
    for (int r = 0; r < 3; ++r) {
      L[r][0] = L[r][1];
      L[r][1] = L[r][2];
      L[r][2] = luminance<Bits>(rows[r] + 4 * (x + 1));
    }
    const int gy = L[0][0] + L[0][1] + L[0][2] - L[2][0] - L[2][1] - L[2][2];
    const int gx = L[0][0] + L[1][0] + L[2][0] - L[0][2] - L[1][2] - L[2][2];
    const int m = gx + gy + hh;
    int o = 0;
    if (m >= 1) {
      const uint32_t ss = uint32_t(gx) * uint32_t(gx) + uint32_t(gy) * uint32_t(gy) +
                          uint32_t(hh) * uint32_t(hh);
      const double len = std::sqrt(double(float(ss)));
      o = int(double(float(m) * K) / len);
    }
    const T* c = r1 + 4 * x;
    T* d = out + 4 * x;
    d[0] = c[0];
    if (colorMode) {
      for (int k = 1; k < 4; ++k) d[k] = T((uint32_t(o) * c[k]) >> 12);
    } else {
      d[1] = d[2] = d[3] = T(o);
    }
  }
}

template <int Bits, class T>
T* rowOf(IplImage* img, int y) {
  return reinterpret_cast<T*>(img->imageData + size_t(y) * img->widthStep);
}
template <int Bits, class T>
const T* rowOf(const IplImage* img, int y) {
  return reinterpret_cast<const T*>(img->imageData + size_t(y) * img->widthStep);
}

template <int Bits, class T>
void emboss_tpl(const IplImage* src, IplImage* dst, unsigned h, int colorMode) {
  const int width = src->width, height = src->height;
  const size_t rowBytes = size_t(width) * 4 * sizeof(T);
  if (width < 3 || height < 3) {
    // No inner pixels: nothing to light; keep the picture.
    if (src != dst)
      for (int y = 0; y < height; ++y)
        std::memcpy(rowOf<Bits, T>(dst, y), rowOf<Bits, T>(src, y), rowBytes);
    return;
  }
  // Output rows 1 .. height - 2 in bands, each on its own core. A band reads the source row above
  // its first row and the one below its last; in place, a neighbouring band may already have
  // written them, so every band's two edge rows are saved first.
  const int inner = height - 2;
  const int bands = int64_t(width) * height < (1 << 16) ? 1 : std::max(1, std::min(inner, 4 * cv::getNumThreads()));
  auto bandStart = [&](int b) { return 1 + int(int64_t(inner) * b / bands); };
  std::vector<T> edges(size_t(bands) * 2 * width * 4);
  for (int b = 0; b < bands; ++b) {
    std::memcpy(edges.data() + size_t(2 * b) * width * 4, rowOf<Bits, T>(src, bandStart(b) - 1), rowBytes);
    std::memcpy(edges.data() + size_t(2 * b + 1) * width * 4, rowOf<Bits, T>(src, bandStart(b + 1)), rowBytes);
  }
  auto band = [&](int b) {
    const int y0 = bandStart(b), y1 = bandStart(b + 1);
    // Rolling copies of the three source rows the current output row needs.
    std::vector<T> saved(size_t(width) * 4 * 3);
    T* win[3] = {saved.data(), saved.data() + width * 4, saved.data() + width * 8};
    std::memcpy(win[0], edges.data() + size_t(2 * b) * width * 4, rowBytes);
    std::memcpy(win[1], rowOf<Bits, T>(src, y0), rowBytes);
    for (int y = y0; y < y1; ++y) {
      std::memcpy(win[2], y + 1 == y1 ? edges.data() + size_t(2 * b + 1) * width * 4 : rowOf<Bits, T>(src, y + 1),
                  rowBytes);
      T* out = rowOf<Bits, T>(dst, y);
      emboss_row<Bits, T>(win[0], win[1], win[2], out, width, h, colorMode);
      // Edge pixels: alpha from the source (their colour is copied below).
      out[0] = win[1][0];
      out[4 * (width - 1)] = win[1][4 * (width - 1)];
      T* spare = win[0];
      win[0] = win[1];
      win[1] = win[2];
      win[2] = spare;
    }
  };
  if (bands == 1)
    band(0);
  else
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
      for (int b = r.start; b < r.end; ++b) band(b);
    });
  std::memcpy(rowOf<Bits, T>(dst, 0), rowOf<Bits, T>(dst, 1), rowBytes);
  std::memcpy(rowOf<Bits, T>(dst, height - 1), rowOf<Bits, T>(dst, height - 2), rowBytes);
  for (int y = 0; y < height; ++y) {
    T* r = rowOf<Bits, T>(dst, y);
    for (int k = 1; k < 4; ++k) {
      r[k] = r[4 + k];
      r[4 * (width - 1) + k] = r[4 * (width - 2) + k];
    }
  }
}

}  // namespace

extern "C" void emboss(const IplImage* src, IplImage* dst, float strength, int colorMode) {
  if (!src || !dst || src->nChannels != 4 || dst->nChannels != 4 || src->width != dst->width ||
      src->height != dst->height || src->depth != dst->depth)
    return;
  const unsigned h = unsigned(16384.0f / std::max(1.0f, strength));
  if (src->depth == IPL_DEPTH_8U)
    emboss_tpl<8, unsigned char>(src, dst, h, colorMode);
  else
    emboss_tpl<16, unsigned short>(src, dst, h, colorMode);
}
