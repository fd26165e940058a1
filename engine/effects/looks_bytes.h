#pragma once
// Shared helpers of the looks that work directly on bytes (monochrome toning, grain): row
// access, 256-entry curve tables from sample points, the per-hue colour mixer and the byte
// forms of soft light and hard light.
#include <opencv2/core/core_c.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace looks {

inline uint8_t* row(IplImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<size_t>(y) * img->widthStep;
}
inline const uint8_t* row(const IplImage* img, int y) {
  return reinterpret_cast<const uint8_t*>(img->imageData) + static_cast<size_t>(y) * img->widthStep;
}

inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

using Table = std::array<uint8_t, 256>;

// The sample inputs at which the curve tables of the byte looks are given.
inline constexpr std::array<int, 10> kSampleX = {0, 16, 32, 64, 96, 128, 160, 192, 224, 255};

// A 256-entry table through the ten samples by monotone cubic (Fritsch-Carlson) interpolation:
// it passes every sample exactly, never overshoots between two samples, and keeps a rise-and-fall
// table's peak at its sample.
Table sampledCurve(const std::array<int, 10>& y);

struct Curves3 {
  Table r, g, b;
};
inline Curves3 sampledCurves(const std::array<int, 10>& r, const std::array<int, 10>& g,
                             const std::array<int, 10>& b) {
  return {sampledCurve(r), sampledCurve(g), sampledCurve(b)};
}

// Weights in percent of the per-hue colour mixer: primary families (largest channel) red,
// green, blue and secondary families (largest and middle channel) yellow, cyan, magenta.
struct MixerWeights {
  int red, yellow, green, cyan, blue, magenta;
};

// grey = min + (mid - min) * W_secondary / 100 + (max - mid) * W_primary / 100, each quotient
// truncated toward zero, limited to 0..255.
inline int mixGrey(int r, int g, int b, const MixerWeights& w) {
  int mx, md, mn, wp, ws;
  if (r >= g && r >= b) {  // red largest
    mx = r;
    wp = w.red;
    if (g >= b) { md = g; mn = b; ws = w.yellow; } else { md = b; mn = g; ws = w.magenta; }
  } else if (g >= b) {  // green largest
    mx = g;
    wp = w.green;
    if (r >= b) { md = r; mn = b; ws = w.yellow; } else { md = b; mn = r; ws = w.cyan; }
  } else {  // blue largest
    mx = b;
    wp = w.blue;
    if (g >= r) { md = g; mn = r; ws = w.cyan; } else { md = r; mn = g; ws = w.magenta; }
  }
  return clamp255(mn + (md - mn) * ws / 100 + (mx - md) * wp / 100);
}

// Integer square root of a byte (0..15), from a table.
inline constexpr std::array<uint8_t, 256> kIsqrt8 = [] {
  std::array<uint8_t, 256> t{};
  for (int x = 0, s = 0; x < 256; ++x) {
    while ((s + 1) * (s + 1) <= x) ++s;
    t[x] = uint8_t(s);
  }
  return t;
}();
inline int isqrt8(int x) { return kIsqrt8[x]; }

// The soft-light difference term D for base x and blend c (both bytes).
inline int softD(int x, int c) {
  return c >= 128 ? isqrt8(x) * 16 - x : x - ((x * x + 64) >> 8);
}
// Soft light of base x and blend c, limited to 0..255.
inline int softLight(int x, int c) { return clamp255(x + ((softD(x, c) * (2 * c - 255) + 64) >> 9)); }
// Hard light of base p and blend a (not limited).
inline int hardLight(int p, int a) { return a >= 128 ? 2 * p + 2 * a - (p * a) / 128 - 255 : (p * a) >> 7; }

// A byte function of two bytes as a 64 KB table, at(a, b) = f(a, b): one load instead of the
// products, branches and limits of the per-pixel blends.
class Table2 {
 public:
  template <class F>
  explicit Table2(F&& f) : v_(new uint8_t[65536]) {
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) v_[a * 256 + b] = uint8_t(f(a, b));
  }
  const uint8_t* rowOf(int a) const { return v_.get() + a * 256; }
  uint8_t at(int a, int b) const { return v_[a * 256 + b]; }

 private:
  std::unique_ptr<uint8_t[]> v_;
};

// softLight(x, c) as a table (first index the blend c).
inline const Table2& softLightTable() {
  static const Table2 t([](int c, int x) { return softLight(x, c); });
  return t;
}

// Keeps the alpha bytes of an image so that a look can give them back after helpers that
// treat alpha as a fourth colour.
class AlphaPlane {
 public:
  explicit AlphaPlane(const IplImage* img);
  void restore(IplImage* img) const;

 private:
  int width_, height_;
  std::vector<uint8_t> alpha_;
};

// A new engine image of src's size (8 bits, 4 channels); released by the owner. Its bytes are
// not set. Large pictures take their bytes from a few buffers kept between looks, so that a look
// on a full-size photo does not pay for fresh pages (the first touch of every page) each time.
struct ImageDeleter {
  void operator()(IplImage* img) const;
};
using ImagePtr = std::unique_ptr<IplImage, ImageDeleter>;
ImagePtr newImageLike(const IplImage* src);

// Runs body(y0, y1) over row ranges of [0, height) on every core; the results do not depend on
// the split because each row is computed on its own.
void forRows(int height, int width, void (*body)(void*, int, int), void* ctx);
template <class F>
void parallelRows(int height, int width, F&& f) {
  forRows(height, width,
          [](void* c, int y0, int y1) { (*static_cast<F*>(c))(y0, y1); },
          const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace looks

namespace looks {
// Integer weights (10 fraction bits) of the Gaussian helpers, centre first: w[0] is the centre
// tap, w[k] the taps at -k and +k.
std::vector<int> gaussWeights(float sigma);

// The rows of the GaussBlur of src, each handed to fn(ctx, y, blurredRow, sourceRow) as soon as it
// is made (rows over every core, in no set order), so a look can finish a row without a whole
// blurred picture. dst is where fn will write: when it is src, the source rows come from a copy.
using BlurredRowFn = void (*)(void* ctx, int y, const uint8_t* blurred, const uint8_t* source);
void forBlurredRows(const IplImage* src, const IplImage* dst, float sigma, BlurredRowFn fn, void* ctx);
template <class F>
void blurredRows(const IplImage* src, const IplImage* dst, float sigma, F&& f) {
  forBlurredRows(
      src, dst, sigma,
      [](void* c, int y, const uint8_t* b, const uint8_t* s) { (*static_cast<F*>(c))(y, b, s); },
      const_cast<void*>(static_cast<const void*>(&f)));
}

// One row of GaussContractReserve from the source row s and its blurred row b (n bytes):
// s - b + 128 limited to 0..255, then 255 - v when inverted.
void highPassRow(const uint8_t* s, const uint8_t* b, uint8_t* out, int n, bool invert);
}  // namespace looks
