// Separable Gaussian blur with integer weights, and its high-pass remainder around mid-grey.
// Both passes repeat the edge row or column outward.
#include <cmath>
#include <cstring>

#include "engine/effects/looks_bytes.h"
#include "engine/effects/zqeffect2.h"

namespace looks {

std::vector<int> gaussWeights(float sigma) {
  std::vector<float> a;
  const float denom = sigma * 2.50663f;
  for (int n = 0; n < 45; ++n) {
    const float e = -static_cast<float>(n * n) / (2.0f * sigma * sigma);
    const float v = static_cast<float>(std::exp(static_cast<double>(e)) / static_cast<double>(denom));
    if (v < 0.005f) break;
    a.push_back(v);
  }
  if (a.empty()) return {1024};  // a sigma so small that even the centre is below the cut
  float tail = 0.0f;
  for (size_t i = 1; i < a.size(); ++i) tail += a[i];
  const float s = a[0] + 2.0f * tail;
  std::vector<int> w(a.size());
  for (size_t i = 0; i < a.size(); ++i) w[i] = static_cast<int>(a[i] * 1024.0f / s + 0.5f);
  return w;
}

namespace {

// Vertical pass of every byte of src into buf (rows of 4 * width bytes, packed).
void verticalPass(const IplImage* src, std::vector<uint8_t>& buf, const std::vector<int>& w) {
  const int width = src->width, height = src->height, n = width * 4, K = int(w.size());
  parallelRows(height, width, [&](int y0, int y1) {
    std::vector<int> acc(n);
    for (int y = y0; y < y1; ++y) {
      const uint8_t* c = row(src, y);
      for (int i = 0; i < n; ++i) acc[i] = w[0] * c[i];
      for (int k = 1; k < K; ++k) {
        const uint8_t* up = row(src, std::max(y - k, 0));
        const uint8_t* dn = row(src, std::min(y + k, height - 1));
        const int wk = w[k];
        for (int i = 0; i < n; ++i) acc[i] += wk * (up[i] + dn[i]);
      }
      uint8_t* out = buf.data() + size_t(y) * n;
      for (int i = 0; i < n; ++i) out[i] = uint8_t(std::min((acc[i] + 512) >> 10, 255));
    }
  });
}

// Horizontal pass of one packed row (4 * width bytes) into out, edges repeated.
void horizontalRow(const uint8_t* in, int width, const std::vector<int>& w, uint8_t* padded,
                   int* acc, uint8_t* out) {
  const int K = int(w.size()), n = width * 4, pad = (K - 1) * 4;
  for (int k = 0; k < K - 1; ++k) {
    const int l = std::max(0, std::min(width - 1, k - (K - 1)));
    std::memcpy(padded + 4 * k, in + 4 * l, 4);
  }
  std::memcpy(padded + pad, in, n);
  for (int k = 0; k < K - 1; ++k) {
    const int r = std::min(width - 1, width + k);
    std::memcpy(padded + pad + n + 4 * k, in + 4 * r, 4);
  }
  const uint8_t* p = padded + pad;
  for (int i = 0; i < n; ++i) acc[i] = w[0] * p[i];
  for (int k = 1; k < K; ++k) {
    const int wk = w[k];
    const uint8_t* l = p - 4 * k;
    const uint8_t* r = p + 4 * k;
    for (int i = 0; i < n; ++i) acc[i] += wk * (l[i] + r[i]);
  }
  for (int i = 0; i < n; ++i) out[i] = uint8_t(std::min((acc[i] + 512) >> 10, 255));
}

// Blurs src and hands each blurred row to emit(y, blurredRow).
template <class Emit>
void blurRows(const IplImage* src, float sigma, Emit&& emit) {
  const std::vector<int> w = gaussWeights(sigma);
  const int width = src->width, height = src->height, n = width * 4;
  std::vector<uint8_t> buf(size_t(n) * height);
  verticalPass(src, buf, w);
  parallelRows(height, width, [&](int y0, int y1) {
    std::vector<uint8_t> padded(size_t(n) + 8 * w.size());
    std::vector<int> acc(n);
    std::vector<uint8_t> out(n);
    for (int y = y0; y < y1; ++y) {
      horizontalRow(buf.data() + size_t(y) * n, width, w, padded.data(), acc.data(), out.data());
      emit(y, out.data());
    }
  });
}

bool usable(const IplImage* src, const IplImage* dst) {
  return src && dst && src->width > 0 && src->height > 0 && src->nChannels == 4 &&
         dst->nChannels == 4 && dst->width == src->width && dst->height == src->height;
}

}  // namespace
}  // namespace looks

extern "C" void GaussBlur(const IplImage* src, IplImage* dst, float sigma) {
  using namespace looks;
  if (!usable(src, dst)) return;
  const int n = src->width * 4;
  blurRows(src, sigma, [&](int y, const uint8_t* b) { std::memcpy(row(dst, y), b, n); });
}

extern "C" void GaussContractReserve(const IplImage* src, IplImage* dst, float sigma, bool invert) {
  using namespace looks;
  if (!usable(src, dst)) return;
  const int n = src->width * 4;
  const int flip = invert ? 255 : 0;
  blurRows(src, sigma, [&](int y, const uint8_t* b) {
    const uint8_t* s = row(src, y);
    uint8_t* d = row(dst, y);
    for (int i = 0; i < n; ++i) {
      const int diff = s[i] - b[i];
      const int v = diff < -128 ? 0 : std::min(diff + 128, 255);
      d[i] = uint8_t(v ^ flip);  // 255 - v for a byte
    }
  });
}
