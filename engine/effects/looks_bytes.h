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

#include <immintrin.h>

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

// n bytes (whole pixels) of a row with each colour channel through its table, alpha kept; d may
// be s. 64 bytes at a time by byte permutes where the processor has them (AVX-512 VBMI).
void curvesRow(const uint8_t* s, uint8_t* d, int n, const Curves3& t);
// dst := each colour channel of src through its table, alpha kept; rows over every core.
void curvesImage(const IplImage* src, IplImage* dst, const Curves3& t);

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

// Applies f(srcPixel, dstPixel) over every pixel of dst (src of the same size), rows over every
// core.
template <class F>
void perPixel(const IplImage* src, IplImage* dst, F&& f) {
  const int width = dst->width;
  parallelRows(dst->height, width, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = row(src, y);
      uint8_t* d = row(dst, y);
      for (int x = 0; x < width; ++x, s += 4, d += 4) f(s, d);
    }
  });
}

// What the byte looks take: two non-empty pictures of one size, four 8-bit channels each.
inline bool bytePicturesUsable(const IplImage* src, const IplImage* dst) {
  return src && dst && src->nChannels == 4 && dst->nChannels == 4 && src->depth == IPL_DEPTH_8U &&
         dst->depth == IPL_DEPTH_8U && src->width == dst->width && src->height == dst->height &&
         src->width > 0 && src->height > 0;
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

// The rows of two GaussBlurs of src (sigmaA, sigmaB), each pair handed to
// fn(ctx, y, blurredA, blurredB, sourceRow) as soon as both are made; as forBlurredRows otherwise.
using BlurredPairFn = void (*)(void* ctx, int y, const uint8_t* blurredA, const uint8_t* blurredB,
                               const uint8_t* source);
void forBlurredRowPairs(const IplImage* src, const IplImage* dst, float sigmaA, float sigmaB, BlurredPairFn fn,
                        void* ctx);
template <class F>
void blurredRowPairs(const IplImage* src, const IplImage* dst, float sigmaA, float sigmaB, F&& f) {
  forBlurredRowPairs(
      src, dst, sigmaA, sigmaB,
      [](void* c, int y, const uint8_t* a, const uint8_t* b, const uint8_t* s) { (*static_cast<F*>(c))(y, a, b, s); },
      const_cast<void*>(static_cast<const void*>(&f)));
}

// One row of GaussContractReserve from the source row s and its blurred row b (n bytes):
// s - b + 128 limited to 0..255, then 255 - v when inverted.
void highPassRow(const uint8_t* s, const uint8_t* b, uint8_t* out, int n, bool invert);
}  // namespace looks

// Eight pixels (32 bytes) at a time for processors with AVX2, for the rows of the byte looks:
// each step is the integer step of the byte form above on 16-bit lanes (a byte per lane, every
// intermediate fits) or on 32-bit lanes (a pixel per lane), so the bytes are the same. Only for
// code that has checked pr::use_avx2().
#pragma GCC push_options
#pragma GCC target("avx2")
namespace looks::v8 {
inline __m256i lo16(__m256i v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
inline __m256i hi16(__m256i v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// s - b + 128 limited to 0..255 (the high-pass of a byte and its blur).
inline __m256i highPass(__m256i s, __m256i b) {
  return _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(_mm256_sub_epi16(s, b), _mm256_set1_epi16(128)),
                                           _mm256_setzero_si256()),
                          _mm256_set1_epi16(255));
}
// ((9798 c1 + 19234 c2 + 3736 c3 + 8192) >> 15) in word 0 of every pixel, 0 in its other words.
inline __m256i luma(__m256i v) {
  const __m256i m = _mm256_madd_epi16(v, _mm256_set1_epi64x(int64_t(3736) << 48 | int64_t(19234) << 32 | 9798 << 16));
  const __m256i sum = _mm256_add_epi32(m, _mm256_srli_epi64(m, 32));
  return _mm256_and_si256(_mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(8192)), 15),
                          _mm256_set1_epi64x(0xFFFF));
}
// Word 0 of every pixel copied into its four words.
inline __m256i spread(__m256i v) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0), 0); }
// Bytes of v with the alpha bytes of a.
inline __m256i withAlpha(__m256i v, __m256i a) { return _mm256_blendv_epi8(v, a, _mm256_set1_epi32(0xFF)); }

// Two rows a and b, eight pixels a step: step(A, B, out) maps the 16-bit lanes (a byte each) of
// one half of both to the result's 16-bit lanes; the halves are packed back to bytes with the
// alpha of a. Returns the pixels done (a multiple of 8). (The vectors go by reference: a lambda
// taking or returning them by value draws an ABI warning.)
template <class Step>
inline int rowsByHalves(const uint8_t* a, const uint8_t* b, uint8_t* d, int width, Step step) {
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    const __m256i va = load(a + 4 * i), vb = load(b + 4 * i);
    __m256i low, high;
    step(lo16(va), lo16(vb), low);
    step(hi16(va), hi16(vb), high);
    store(d + 4 * i, withAlpha(_mm256_packus_epi16(low, high), va));
  }
  return i;
}

// The root tables of isqrt8 below, by the high nibble h of the byte: from 16 on the root rises at
// most once within the sixteen bytes 16h..16h+15, so it is base[h] there, one more from the low
// nibble rise[h] on (16: no rise); below 16 it is small[x].
struct RootNibbles {
  uint8_t base1[32], rise[32], small[32];  // base1: base + 1; each twice, once per 128-bit lane
};
inline constexpr RootNibbles kRootNibbles = [] {
  RootNibbles t{};
  for (int h = 0; h < 16; ++h) {
    const int base = kIsqrt8[16 * h];
    int rise = 16;
    for (int l = 15; l >= 0; --l)
      if (kIsqrt8[16 * h + l] > base) rise = l;
    t.base1[h] = t.base1[h + 16] = uint8_t(base + 1);
    t.rise[h] = t.rise[h + 16] = uint8_t(h == 0 ? 16 : rise);
    t.small[h] = t.small[h + 16] = kIsqrt8[h];
  }
  return t;
}();

// isqrt8 of 16-bit lanes holding bytes, by byte shuffles. The sums run in bytes: the high byte of
// each lane sees index 0 throughout and ends at 1 + 0 - 1 = 0.
inline __m256i isqrt8(__m256i x) {
  const __m256i h = _mm256_srli_epi16(x, 4);
  const __m256i low = _mm256_and_si256(x, _mm256_set1_epi8(15));
  // x + 112 keeps the low nibble and sets the top bit (which gives 0) from 16 on.
  const __m256i small = _mm256_shuffle_epi8(load(kRootNibbles.small), _mm256_adds_epu8(x, _mm256_set1_epi8(112)));
  const __m256i base1 = _mm256_shuffle_epi8(load(kRootNibbles.base1), h);
  const __m256i notRisen = _mm256_cmpgt_epi8(_mm256_shuffle_epi8(load(kRootNibbles.rise), h), low);  // -1 / 0
  return _mm256_add_epi8(_mm256_add_epi8(base1, small), notRisen);
}

// softD(x, c) (see looks_bytes.h) of 16-bit lanes.
inline __m256i softD(__m256i x, __m256i c) {
  const __m256i root = isqrt8(x);
  const __m256i above = _mm256_sub_epi16(_mm256_slli_epi16(root, 4), x);
  const __m256i below =
      _mm256_sub_epi16(x, _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(x, x), _mm256_set1_epi16(64)), 8));
  return _mm256_blendv_epi8(below, above, _mm256_cmpgt_epi16(c, _mm256_set1_epi16(127)));
}
// (softD(x, c) * (2c - 255) + 64) >> 8, the soft-light term before its weight.
inline __m256i softTerm(__m256i x, __m256i c) {
  const __m256i slope = _mm256_sub_epi16(_mm256_add_epi16(c, c), _mm256_set1_epi16(255));
  return _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(softD(x, c), slope), _mm256_set1_epi16(64)), 8);
}
inline __m256i clampByte(__m256i v) {
  return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

// softLight(x, c) (see looks_bytes.h) of 16-bit lanes.
inline __m256i softLight(__m256i x, __m256i c) {
  const __m256i slope = _mm256_sub_epi16(_mm256_add_epi16(c, c), _mm256_set1_epi16(255));
  return clampByte(_mm256_add_epi16(
      x, _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(softD(x, c), slope), _mm256_set1_epi16(64)), 9)));
}
// Channel k of eight pixels, one pixel a 32-bit lane.
inline __m256i chan(__m256i px, int k) {
  return _mm256_and_si256(_mm256_srli_epi32(px, 8 * k), _mm256_set1_epi32(0xFF));
}
// v * w for v that fit 16 bits signed and w that fits 16 bits (one pmaddwd: the upper words of w
// are zero).
inline __m256i mul16(__m256i v, int w) { return _mm256_madd_epi16(v, _mm256_set1_epi32(w & 0xFFFF)); }
inline __m256i clamp32(__m256i v) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}
// 9798 r + 19234 g + 3736 b of eight pixels.
inline __m256i lumaSum(__m256i r, __m256i g, __m256i b) {
  return _mm256_add_epi32(_mm256_add_epi32(mul16(r, 9798), mul16(g, 19234)), mul16(b, 3736));
}
// v / 100, truncated toward zero, for |v| < 2^24: a quotient that is not whole is at least 0.01
// from the next whole number, far beyond the rounding of a float division.
inline __m256i div100(__m256i v) {
  return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(100.0f)));
}

// mixGrey (see looks_bytes.h) of eight pixels: the family weights picked by the same three
// comparisons.
struct Mixer8 {
  __m256i red, yellow, green, cyan, blue, magenta;
  explicit Mixer8(const MixerWeights& w)
      : red(_mm256_set1_epi32(w.red)), yellow(_mm256_set1_epi32(w.yellow)), green(_mm256_set1_epi32(w.green)),
        cyan(_mm256_set1_epi32(w.cyan)), blue(_mm256_set1_epi32(w.blue)), magenta(_mm256_set1_epi32(w.magenta)) {}

  __m256i grey(__m256i r, __m256i g, __m256i b) const {
    const __m256i mx = _mm256_max_epi32(r, _mm256_max_epi32(g, b));
    const __m256i mn = _mm256_min_epi32(r, _mm256_min_epi32(g, b));
    const __m256i md = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(r, g), b), mx), mn);
    const __m256i gOverR = _mm256_cmpgt_epi32(g, r), bOverR = _mm256_cmpgt_epi32(b, r);
    const __m256i bOverG = _mm256_cmpgt_epi32(b, g);
    const __m256i notRed = _mm256_or_si256(gOverR, bOverR);
    const __m256i wp = _mm256_blendv_epi8(red, _mm256_blendv_epi8(green, blue, bOverG), notRed);
    const __m256i wsRed = _mm256_blendv_epi8(yellow, magenta, bOverG);
    const __m256i wsGreen = _mm256_blendv_epi8(yellow, cyan, bOverR);
    const __m256i wsBlue = _mm256_blendv_epi8(magenta, cyan, gOverR);
    const __m256i ws = _mm256_blendv_epi8(wsRed, _mm256_blendv_epi8(wsGreen, wsBlue, bOverG), notRed);
    // The differences are below 256 and the weights fit 16 bits: one pmaddwd each.
    const __m256i lowWords = _mm256_set1_epi32(0xFFFF);
    const __m256i q1 = div100(_mm256_madd_epi16(_mm256_sub_epi32(md, mn), _mm256_and_si256(ws, lowWords)));
    const __m256i q2 = div100(_mm256_madd_epi16(_mm256_sub_epi32(mx, md), _mm256_and_si256(wp, lowWords)));
    return clamp32(_mm256_add_epi32(mn, _mm256_add_epi32(q1, q2)));
  }
};
}  // namespace looks::v8

// Sixteen pixels at a time in planes: the red, green and blue bytes of sixteen pixels each in one
// vector of 16-bit lanes, in the pixel order 0-3, 8-11, 4-7, 12-15 of the lane-wise unpacks, which
// pixels() undoes. The per-channel steps are then one vector operation for sixteen bytes, with no
// lanes spent on alpha. Only for code that has checked pr::use_avx2().
namespace looks::v16 {
using v8::clampByte;
using v8::load;
using v8::store;

struct Planes {
  __m256i r, g, b;
};
// The colour planes of pixels 0-7 (p0) and 8-15 (p1).
inline Planes planes(__m256i p0, __m256i p1) {
  // Each 128-bit lane's bytes grouped by channel: the alpha, red, green and blue of its four pixels.
  const __m256i group = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                         0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256i a = _mm256_shuffle_epi8(p0, group), b = _mm256_shuffle_epi8(p1, group);
  const __m256i ar = _mm256_unpacklo_epi32(a, b), gb = _mm256_unpackhi_epi32(a, b);
  const __m256i z = _mm256_setzero_si256();
  return {_mm256_unpackhi_epi8(ar, z), _mm256_unpacklo_epi8(gb, z), _mm256_unpackhi_epi8(gb, z)};
}
inline Planes planes(const uint8_t* p) { return planes(load(p), load(p + 32)); }
// Sixteen pixels at p from planes of bytes (0..255), with the alpha bytes of p0 (pixels 0-7) and
// p1 (8-15).
inline void pixels(uint8_t* p, const Planes& c, __m256i p0, __m256i p1) {
  const __m256i r = _mm256_slli_epi16(c.r, 8), gb = _mm256_or_si256(c.g, _mm256_slli_epi16(c.b, 8));
  const __m256i alpha = _mm256_set1_epi32(0xFF);
  store(p, _mm256_or_si256(_mm256_unpacklo_epi16(r, gb), _mm256_and_si256(p0, alpha)));
  store(p + 32, _mm256_or_si256(_mm256_unpackhi_epi16(r, gb), _mm256_and_si256(p1, alpha)));
}

// The high-pass s - b + 128 limited to 0..255 of every byte, in bytes: of the two saturated
// differences one is 0, the other is added to or taken from 128 with saturation.
inline __m256i highPassBytes(__m256i s, __m256i b) {
  return _mm256_subs_epu8(_mm256_adds_epu8(_mm256_set1_epi8(char(128)), _mm256_subs_epu8(s, b)),
                          _mm256_subs_epu8(b, s));
}
inline Planes highPass(const uint8_t* s, const uint8_t* b) {
  return planes(highPassBytes(load(s), load(b)), highPassBytes(load(s + 32), load(b + 32)));
}

// (9798 r + 19234 g + 3736 b + 8192) >> shift of planes whose values lie within -255..255: the
// products and their sum in 32 bits (the rounding term rides along as a product of 1), the
// quotients packed back to 16-bit lanes in plane order.
inline __m256i luma(const Planes& c, int shift) {
  const __m256i wrg = _mm256_set1_epi32(19234 << 16 | 9798), wb = _mm256_set1_epi32(8192 << 16 | 3736);
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(c.r, c.g), wrg),
                                      _mm256_madd_epi16(_mm256_unpacklo_epi16(c.b, one), wb));
  const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(c.r, c.g), wrg),
                                      _mm256_madd_epi16(_mm256_unpackhi_epi16(c.b, one), wb));
  const __m128i count = _mm_cvtsi32_si128(shift);
  return _mm256_packs_epi32(_mm256_sra_epi32(lo, count), _mm256_sra_epi32(hi, count));
}

// The mixer's weights may be as large as this: d * |w| / 100 is then one 16-bit product and a
// multiply-high (see Mixer16::part).
inline constexpr int kMixer16Limit = 171;
constexpr bool fitsMixer16(const MixerWeights& w) {
  for (int v : {w.red, w.yellow, w.green, w.cyan, w.blue, w.magenta})
    if (v < -kMixer16Limit || v > kMixer16Limit) return false;
  return true;
}

// mixGrey (see looks_bytes.h) of planes, for weights that fit (fitsMixer16): the family weights
// picked by the same three comparisons.
struct Mixer16 {
  __m256i red, yellow, green, cyan, blue, magenta;
  explicit Mixer16(const MixerWeights& w)
      : red(_mm256_set1_epi16(int16_t(w.red))), yellow(_mm256_set1_epi16(int16_t(w.yellow))),
        green(_mm256_set1_epi16(int16_t(w.green))), cyan(_mm256_set1_epi16(int16_t(w.cyan))),
        blue(_mm256_set1_epi16(int16_t(w.blue))), magenta(_mm256_set1_epi16(int16_t(w.magenta))) {}

  // d * w / 100 truncated toward zero, for 0 <= d <= 255 and |w| <= kMixer16Limit: p = d * |w| is
  // at most 43605, and (p * 5243) >> 19 is p / 100 for p up to 43690, where p * 5243 / 2^19, which
  // exceeds p / 100 by p * 12 / 52428800, still stays below the next whole number.
  static __m256i part(__m256i d, __m256i w) {
    const __m256i p = _mm256_mullo_epi16(d, _mm256_abs_epi16(w));
    return _mm256_sign_epi16(_mm256_srli_epi16(_mm256_mulhi_epu16(p, _mm256_set1_epi16(5243)), 3), w);
  }

  __m256i grey(const Planes& c) const {
    const __m256i r = c.r, g = c.g, b = c.b;
    const __m256i mx = _mm256_max_epi16(r, _mm256_max_epi16(g, b));
    const __m256i mn = _mm256_min_epi16(r, _mm256_min_epi16(g, b));
    const __m256i md = _mm256_sub_epi16(_mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(r, g), b), mx), mn);
    const __m256i gOverR = _mm256_cmpgt_epi16(g, r), bOverR = _mm256_cmpgt_epi16(b, r);
    const __m256i bOverG = _mm256_cmpgt_epi16(b, g);
    const __m256i notRed = _mm256_or_si256(gOverR, bOverR);
    const __m256i wp = _mm256_blendv_epi8(red, _mm256_blendv_epi8(green, blue, bOverG), notRed);
    const __m256i wsRed = _mm256_blendv_epi8(yellow, magenta, bOverG);
    const __m256i wsGreen = _mm256_blendv_epi8(yellow, cyan, bOverR);
    const __m256i wsBlue = _mm256_blendv_epi8(magenta, cyan, gOverR);
    const __m256i ws = _mm256_blendv_epi8(wsRed, _mm256_blendv_epi8(wsGreen, wsBlue, bOverG), notRed);
    return clampByte(_mm256_add_epi16(mn, _mm256_add_epi16(part(_mm256_sub_epi16(md, mn), ws),
                                                           part(_mm256_sub_epi16(mx, md), wp))));
  }
};

// Steps 3 and 4 of variants 6 and 7 up to the tables: the table indices (70 % mixer grey, 30 %
// colour) of each plane. Every sum is below 65536 (255 * 179 + 255 * 77 + 64), so 16 bits
// unsigned hold it.
inline Planes toneIndices(const Planes& c, const Mixer16& mix) {
  const __m256i w = _mm256_add_epi16(_mm256_mullo_epi16(mix.grey(c), _mm256_set1_epi16(179)), _mm256_set1_epi16(64));
  auto index = [&](__m256i v) {
    return _mm256_srli_epi16(_mm256_add_epi16(w, _mm256_mullo_epi16(v, _mm256_set1_epi16(77))), 8);
  };
  return {index(c.r), index(c.g), index(c.b)};
}
}  // namespace looks::v16
#pragma GCC pop_options
