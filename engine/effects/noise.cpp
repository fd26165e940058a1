// Grain looks: per-channel tone curves, a change of saturation, and one or two grain pictures
// laid over the picture in soft light or overlay.
//
// Temporaries carry the source's alpha, and the destination has the source's alpha before any
// grain is laid on it. The per-pixel steps depend on nothing but the pixel, so a region only
// tells where the destination lies (it is handed on to the texture overlay); every pixel of the
// destination is rendered. A missing grain picture skips its overlay.
#include <cstring>

#include "engine/effects/effect_common.h"
#include "engine/effects/gauss.h"
#include "engine/effects/looks_bytes.h"
#include "engine/effects/zqeffect2.h"
#include "engine/effects/zqeffect.h"
#include "engine/pixel/cpu_paths.h"
#include "engine/pixel/prsampler.h"
#include "engine/pixel/texture_blend.h"
#include "engine/pixel/zqbase.h"

namespace {

using namespace looks;

Curves3 tablesA() {
  return sampledCurves({11, 30, 62, 127, 171, 201, 220, 235, 247, 255}, {5, 15, 33, 81, 127, 166, 198, 224, 246, 255},
                       {2, 11, 24, 63, 102, 137, 170, 203, 238, 255});
}
Curves3 tablesB() {
  return sampledCurves({44, 47, 53, 88, 145, 180, 203, 211, 219, 216}, {10, 19, 28, 58, 138, 182, 217, 227, 238, 235},
                       {29, 31, 35, 63, 109, 142, 172, 184, 196, 190});
}
Curves3 tablesC() {
  return sampledCurves({0, 14, 34, 91, 152, 200, 230, 248, 255, 255}, {0, 16, 35, 84, 145, 193, 223, 240, 251, 255},
                       {93, 84, 77, 83, 104, 134, 173, 212, 231, 236});
}
Curves3 tablesD() {
  return sampledCurves({0, 27, 57, 117, 165, 198, 221, 236, 248, 255}, {0, 20, 44, 93, 132, 165, 194, 223, 253, 255},
                       {0, 12, 26, 65, 108, 148, 184, 217, 249, 255});
}
Curves3 tablesE() {
  return sampledCurves({18, 38, 60, 101, 135, 164, 190, 212, 231, 248}, {13, 38, 61, 101, 133, 160, 185, 207, 225, 240},
                       {13, 36, 58, 97, 129, 157, 181, 203, 221, 237});
}
Curves3 tablesF() {
  return sampledCurves({85, 86, 91, 118, 159, 196, 222, 236, 240, 239}, {2, 15, 31, 75, 129, 177, 211, 230, 236, 235},
                       {74, 83, 95, 126, 165, 199, 223, 236, 239, 236});
}
Curves3 tablesG() {
  return sampledCurves({0, 0, 9, 63, 136, 186, 217, 237, 253, 255}, {0, 0, 5, 38, 98, 156, 200, 227, 244, 255},
                       {0, 0, 14, 50, 79, 120, 160, 187, 204, 212});
}

constexpr MixerWeights kMixNs1{-121, 143, 195, 180, 182, -27};

// dst := each colour channel of src through its table, alpha kept, then f on the curved pixel.
template <class F>
void curves(const IplImage* src, IplImage* dst, const Curves3& t, F&& f) {
  perPixel(src, dst, [&](const uint8_t* s, uint8_t* d) {
    int c[3] = {t.r[s[1]], t.g[s[2]], t.b[s[3]]};
    f(c);
    d[0] = s[0];
    d[1] = uint8_t(c[0]);
    d[2] = uint8_t(c[1]);
    d[3] = uint8_t(c[2]);
  });
}

inline int luma(const int c[3]) { return (9798 * c[0] + 19234 * c[1] + 3736 * c[2] + 8192) >> 15; }

// Lays pic over photo into out (a separate image, so the blend runs on every core); without a
// picture out receives the photo unchanged.
void layOver(const IplImage* photo, IplImage* out, const IplImage* pic, int opacity, const char* mode,
             _Position* pos) {
  if (pic)
    texture2(photo, out, pic, 0, opacity, mode, 0, pos);
  else if (photo != out)
    cvCopy(photo, out);
}

// Rows [y0, y1) of img as an image of their own: the same bytes, no copy.
IplImage rowBand(const IplImage* img, int y0, int y1) {
  IplImage b = *img;
  b.roi = nullptr;
  b.height = y1 - y0;
  b.imageData = img->imageData + static_cast<std::ptrdiff_t>(y0) * img->widthStep;
  b.imageDataOrigin = b.imageData;
  b.imageSize = b.height * img->widthStep;
  return b;
}

// Runs steps(ctx, y0, y1, position) over bands of the destination's rows, bands over every core.
// Looks whose last steps each read the photo only at the pixel they write (the pictures they lay
// over are read whole, at whole-picture positions) take a band through all of those steps while
// it is in cache, instead of one pass over the whole picture a step: the same bytes, since every
// pixel is computed from the same values. position places the band in the whole picture, as pos
// (or, without one, the destination) places the whole render.
using BandSteps = void (*)(void* ctx, int y0, int y1, _Position* position);
void forBands(const IplImage* dst, const _Position* pos, BandSteps steps, void* ctx) {
  // 32 rows of a 12 MP photo: the bands of the two pictures a step reads and writes stay in the
  // core's cache, and the steps' set-up (once a band) stays small beside the band's work.
  constexpr int rows = 32;
  const int bands = (dst->height + rows - 1) / rows;
  const _Position whole = pos ? *pos : _Position{nullptr, 0, 0, dst->width, dst->height};
  parallelRows(bands, dst->width * rows, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      const int y0 = b * rows, y1 = std::min(dst->height, y0 + rows);
      _Position at = whole;
      at.y += y0;
      steps(ctx, y0, y1, &at);
    }
  });
}
template <class F>
void inBands(const IplImage* dst, const _Position* pos, F&& steps) {
  forBands(
      dst, pos, [](void* c, int y0, int y1, _Position* at) { (*static_cast<F*>(c))(y0, y1, at); },
      const_cast<void*>(static_cast<const void*>(&steps)));
}

constexpr int kLimitNs1[3] = {64, 96, 118};

#pragma GCC push_options
#pragma GCC target("avx2")
// Rows of the grain looks eight pixels at a time (see looks::v8): the same integer steps, so the
// same bytes. Each returns the pixels done.

// Step 1 of noise 1: the curves of a block of pixels, then the mixer grey and the blend of each
// channel with it.
int ns1CurvesAvx2(const uint8_t* s, uint8_t* d, int width, const Curves3& t) {
  using namespace looks::v8;
  const Mixer8 mix(kMixNs1);
  constexpr int kBlock = 64;  // pixels
  alignas(64) uint8_t curvedBlock[4 * kBlock];
  int i = 0;
  for (; i + 8 <= width; i += 8, s += 32, d += 32) {
    if (i % kBlock == 0) curvesRow(s, curvedBlock, 4 * std::min(kBlock, (width - i) / 8 * 8), t);
    const __m256i C = load(curvedBlock + 4 * (i % kBlock)), S = load(s);
    const __m256i c3[3] = {chan(C, 1), chan(C, 2), chan(C, 3)};
    const __m256i g = mix.grey(c3[0], c3[1], c3[2]);
    __m256i out = _mm256_and_si256(S, _mm256_set1_epi32(0xFF));
    for (int k = 0; k < 3; ++k) {
      const __m256i c = c3[k];
      const __m256i gc = _mm256_srli_epi32(_mm256_madd_epi16(g, c), 7);
      const __m256i c213 = _mm256_add_epi32(mul16(c, 213), _mm256_set1_epi32(64));
      // above the limit: ((2c + 2g - gc - 255) * 43 + 213c + 64) >> 8; else (gc * 43 + 213c + 64) >> 8
      const __m256i x = _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(c, c), _mm256_add_epi32(g, g)),
                                         _mm256_add_epi32(gc, _mm256_set1_epi32(255)));
      const __m256i above = clamp32(_mm256_srai_epi32(_mm256_add_epi32(mul16(x, 43), c213), 8));
      const __m256i below = clamp32(_mm256_srai_epi32(_mm256_add_epi32(mul16(gc, 43), c213), 8));
      const __m256i over = _mm256_cmpgt_epi32(chan(S, k + 1), _mm256_set1_epi32(kLimitNs1[k]));
      out = _mm256_or_si256(out, _mm256_slli_epi32(_mm256_blendv_epi8(below, above, over), 8 * (k + 1)));
    }
    store(d, out);
  }
  return i;
}

// Steps 2 and 3 of noise 1 on a curved row x and its blur b: the soft light of x with the
// inverted high-pass.
int ns1SoftAvx2(const uint8_t* xr, const uint8_t* br, uint8_t* d, int width) {
  using namespace looks::v8;
  return rowsByHalves(xr, br, d, width, [](const __m256i& X, const __m256i& B, __m256i& out) {
    const __m256i c = _mm256_sub_epi16(_mm256_set1_epi16(255), highPass(X, B));
    out = clampByte(_mm256_add_epi16(X, softTerm(X, c)));
  });
}

// noise 2: 40 % blur, 60 % row (every sum fits 16 bits unsigned).
int ns2MixAvx2(const uint8_t* tr, const uint8_t* br, uint8_t* d, int width) {
  using namespace looks::v8;
  return rowsByHalves(tr, br, d, width, [](const __m256i& T, const __m256i& B, __m256i& out) {
    out = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(B, _mm256_set1_epi16(102)),
                                                            _mm256_mullo_epi16(T, _mm256_set1_epi16(154))),
                                           _mm256_set1_epi16(64)),
                          8);
  });
}
#pragma GCC pop_options

void new_ns1(const IplImage* src, IplImage* dst, const IplImage* P, _Position* pos) {
  const Curves3 t = tablesA();
  ImagePtr tmp = newImageLike(src);
  // The two blends of grey g and curved channel c (above / not above the channel's limit) and the
  // soft light of base x with blend c, each as a table of its two bytes.
  static const Table2 above([](int g, int c) {
    return clamp255(((2 * c + 2 * g - ((g * c) >> 7) - 255) * 43 + c * 213 + 64) >> 8);
  });
  static const Table2 below([](int g, int c) { return clamp255((((g * c) >> 7) * 43 + c * 213 + 64) >> 8); });
  static const Table2 soft([](int c, int x) { return clamp255(x + ((softD(x, c) * (2 * c - 255) + 64) >> 8)); });
  const bool avx2 = pr::use_avx2();
  const int width = dst->width;
  // The curved picture goes into dst (read pixel by pixel, so in place is safe)...
  parallelRows(dst->height, width, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = row(src, y);
      uint8_t* d = row(dst, y);
      const int done = avx2 ? ns1CurvesAvx2(s, d, width, t) : 0;
      s += 4 * done;
      d += 4 * done;
      for (int x = done; x < width; ++x, s += 4, d += 4) {
        const int c[3] = {t.r[s[1]], t.g[s[2]], t.b[s[3]]};
        const int g = mixGrey(c[0], c[1], c[2], kMixNs1);
        const uint8_t* a = above.rowOf(g);
        const uint8_t* b = below.rowOf(g);
        d[0] = s[0];
        for (int k = 0; k < 3; ++k) d[k + 1] = s[k + 1] > kLimitNs1[k] ? a[c[k]] : b[c[k]];
      }
    }
  });
  // ...then each of its rows, as soon as its blur is made, becomes in tmp the soft light of the
  // curved row (base, whose alpha tmp keeps) with its inverted high-pass (blend); the grain then
  // lays tmp over into dst.
  blurredRows(dst, tmp.get(), 10.0f, [&](int y, const uint8_t* b, const uint8_t* x) {
    uint8_t* o = row(tmp.get(), y);
    const int done = avx2 ? ns1SoftAvx2(x, b, o, width) : 0;
    x += 4 * done;
    b += 4 * done;
    o += 4 * done;
    for (int i = done; i < width; ++i, x += 4, b += 4, o += 4) {
      o[0] = x[0];
      for (int k = 1; k < 4; ++k) {
        const int v = b[k] - x[k] > 128 ? 0 : std::min(x[k] - b[k] + 128, 255);  // the high-pass
        o[k] = soft.at(255 - v, x[k]);
      }
    }
  });
  layOver(tmp.get(), dst, P, 100, "soft_light", pos);
}

void new_ns2(const IplImage* src, IplImage* dst, const IplImage* P, _Position* pos) {
  ImagePtr tmp = newImageLike(src);
  curvesImage(src, dst, tablesB());
  layOver(dst, tmp.get(), P, 100, "soft_light", pos);
  // Each blurred row is mixed with its unblurred row as soon as it is made.
  const int width = dst->width;
  const bool avx2 = pr::use_avx2();
  blurredRows(tmp.get(), dst, 40.0f, [&](int y, const uint8_t* b, const uint8_t* t) {
    uint8_t* d = row(dst, y);
    const int done = avx2 ? ns2MixAvx2(t, b, d, width) : 0;
    t += 4 * done;
    b += 4 * done;
    d += 4 * done;
    for (int x = done; x < width; ++x, t += 4, b += 4, d += 4) {
      d[0] = t[0];
      for (int k = 1; k < 4; ++k) d[k] = uint8_t((b[k] * 102 + t[k] * 154 + 64) >> 8);
    }
  });
}

void new_ns3(const IplImage* src, IplImage* dst, const IplImage* P, _Position* pos) {
  ImagePtr tmp = newImageLike(src);
  // The mix of luma Y and channel c as a table of the two bytes.
  static const Table2 mix([](int Y, int c) { return clamp255((Y * 307 + c * 717 + 256) >> 10); });
  curves(src, tmp.get(), tablesC(), [&](int* c) {
    const uint8_t* m = mix.rowOf(luma(c));
    for (int k = 0; k < 3; ++k) c[k] = m[c[k]];
  });
  layOver(tmp.get(), dst, P, 100, "soft_light", pos);
}

void new_ns_d1(const IplImage* src, IplImage* dst, const IplImage* P1, const IplImage* P2, _Position* pos) {
  ImagePtr tmp = newImageLike(src);
  const Curves3 t = tablesD();
  static const Table2 mix([](int Y, int c) { return clamp255((Y * 204 + c * 820 + 256) >> 10); });
  inBands(dst, pos, [&](int y0, int y1, _Position* at) {
    const IplImage s = rowBand(src, y0, y1);
    IplImage d = rowBand(dst, y0, y1), b = rowBand(tmp.get(), y0, y1);
    curvesImage(&s, &d, t);
    layOver(&d, &b, P1, 30, "soft_light", at);
    layOver(&b, &d, P2, 100, "soft_light", at);
    perPixel(&d, &d, [&](const uint8_t*, uint8_t* p) {
      const int c[3] = {p[1], p[2], p[3]};
      const uint8_t* byGrey = mix.rowOf(luma(c));
      for (int k = 0; k < 3; ++k) p[k + 1] = byGrey[c[k]];
    });
  });
}

void new_ns_d2(const IplImage* src, IplImage* dst, const IplImage* P1, const IplImage* P2, _Position* pos) {
  ImagePtr tmp = newImageLike(src);
  const Curves3 t = tablesE();
  static const Table2 mix([](int Y, int c) { return clamp255((-576 * Y + 1600 * c + 256) >> 10); });
  inBands(dst, pos, [&](int y0, int y1, _Position* at) {
    const IplImage s = rowBand(src, y0, y1);
    IplImage d = rowBand(dst, y0, y1), b = rowBand(tmp.get(), y0, y1);
    curves(&s, &d, t, [&](int* c) {
      const uint8_t* byGrey = mix.rowOf(luma(c));
      for (int k = 0; k < 3; ++k) c[k] = byGrey[c[k]];
    });
    layOver(&d, &b, P1, 100, "overlay", at);
    layOver(&b, &d, P2, 100, "soft_light", at);
  });
}

// ---- three pictures laid over in one pass --------------------------------------------------
// The last steps of noise_d 3 and 4 lay three pictures over the curved photo in turn, each as
// texture2 lays a picture (cover, centred; bilinear samples; weight by opacity and the picture's
// alpha), each step's bytes the next step's photo. Here a row of pixels goes through all three
// in registers: the photo is read and the destination written once, with no band images
// between the steps. The integer steps are the texture overlay's own, so are the bytes.
enum class Blend { opacity, overlay, softLight };

struct Layer {
  const IplImage* pic;  // with make, only its size counts
  int opacity;          // percent
  Blend mode;
  // Makes the picture's rows [i0, i1) into out (row i at out + (i - i0) * stride) instead of their
  // being read from pic, a band at a time as the rows under it are laid.
  void (*make)(const void* ctx, int i0, int i1, uint8_t* out, size_t stride) = nullptr;
  const void* ctx = nullptr;
};

// Where a picture lies over the destination: per column the byte offsets of the two texels and
// the fraction between them (padded to whole blocks of eight, the last column repeated), and the
// mapping of the rows; weight is the opacity's.
struct Placed {
  const IplImage* pic;
  int weight;
  pr::PRVector4 map;
  std::vector<int> o0, o1, fx;
  // near: every block's texels lie within eight of the block's first, first0 / first1 (texel
  // numbers), and o0 / o1 hold texel numbers counted from those.
  bool near = false;
  std::vector<int> first0, first1;
};

// A coordinate in Q15 texels to its two texels (0..n-1) and fraction, the edge texel repeated.
// The mapping is taken in 32 bits as the overlay takes it.
inline void axis(int origin, int step, int at, int n, int& i0, int& i1, int& f) {
  int u = int(uint32_t(origin) + uint32_t(step) * uint32_t(at));
  u = std::clamp(u, 0, (n << 15) - 1);
  i0 = u >> 15;
  f = u & 32767;
  i1 = std::min(i0 + 1, n - 1);
}

#pragma GCC push_options
#pragma GCC target("avx2")
namespace lay8 {
using namespace looks::v8;
inline __m256i set(int v) { return _mm256_set1_epi32(v); }

// f - b for blend f of base b and layer l (both in 0..32640), each lane a pixel; ByteBase: every b
// is a byte << 7.
template <Blend M, bool ByteBase>
inline __m256i changeOf(__m256i b, __m256i l) {
  if constexpr (M == Blend::opacity) {
    return _mm256_sub_epi32(l, b);
  } else if constexpr (M == Blend::overlay) {
    // b and l: 16-bit pairs with a zero high half, so one multiply-add is b l.
    const __m256i p = _mm256_srai_epi32(_mm256_madd_epi16(b, l), 14);
    const __m256i sum2 = _mm256_slli_epi32(_mm256_add_epi32(b, l), 1);
    const __m256i high = _mm256_sub_epi32(_mm256_sub_epi32(sum2, set(32767)), p);
    return _mm256_sub_epi32(_mm256_blendv_epi8(high, p, _mm256_cmpgt_epi32(set(16384), b)), b);
  } else {
    // The root of b << 15 from the float root, which is one too high at most (then its square
    // is above b << 15), and never for a byte << 22. k t fits 32 bits and both factors 16 (k's
    // sign in its high half, t's zero), so one multiply-add is k t. Since |k| < 32768, f lies
    // between b and the root (l at 16384 and above) or between b and b b / 32768 (below):
    // within 0..32767, as is any mix of b and f.
    const __m256i x = _mm256_slli_epi32(b, 15);
    __m256i root = _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(x)));
    if constexpr (!ByteBase)
      root = _mm256_add_epi32(root, _mm256_cmpgt_epi32(_mm256_mullo_epi32(root, root), x));
    const __m256i below = _mm256_sub_epi32(b, _mm256_srai_epi32(_mm256_madd_epi16(b, b), 15));
    const __m256i t = _mm256_blendv_epi8(_mm256_sub_epi32(root, b), below, _mm256_cmpgt_epi32(set(16384), l));
    const __m256i k = _mm256_sub_epi32(_mm256_slli_epi32(l, 1), set(32767));
    return _mm256_srai_epi32(_mm256_madd_epi16(k, t), 15);
  }
}

// Eight pixels px laid under picture sample (q0, q1, fx) (the two stepped-down texels and the
// fraction of each pixel) at weight W: the overlay's channels (photo bytes << 7, alpha by the
// reading rule; the sample's sums >> 8), its mix by the weight times the sample's alpha, and its
// rounding back to bytes. Opaque: every pixel of px has alpha 255. FixedW: the sample's alpha is
// the same all along the row, and W is the mix's weight itself.
template <Blend M, bool Opaque, bool FixedW>
inline __m256i layOne(__m256i px, __m256i q0, __m256i q1, __m256i fx, __m256i W) {
  const __m256i byte = set(255);
  auto across = [&](int shift) {
    const __m256i t0 = _mm256_and_si256(_mm256_srli_epi32(q0, shift), byte);
    const __m256i t1 = _mm256_and_si256(_mm256_srli_epi32(q1, shift), byte);
    return _mm256_add_epi32(_mm256_slli_epi32(t0, 15), _mm256_madd_epi16(_mm256_sub_epi32(t1, t0), fx));
  };
  __m256i w = W;
  if constexpr (!FixedW) {
    const __m256i s0 = across(0);
    const __m256i up = _mm256_and_si256(_mm256_cmpgt_epi32(s0, set(4194303)), set(32768));
    const __m256i la = _mm256_srai_epi32(_mm256_add_epi32(s0, up), 8);
    w = _mm256_srai_epi32(_mm256_mullo_epi32(W, la), 15);
  }
  // Over an opaque photo (alpha 255, read as 32768) the alpha stays 32768, written 255.
  __m256i out = byte, transparent = _mm256_setzero_si256();
  if constexpr (!Opaque) {
    const __m256i pa = _mm256_and_si256(px, byte);
    const __m256i ba = _mm256_slli_epi32(_mm256_add_epi32(pa, _mm256_srli_epi32(pa, 7)), 7);
    transparent = _mm256_cmpeq_epi32(ba, _mm256_setzero_si256());
    __m256i a = _mm256_sub_epi32(_mm256_add_epi32(ba, w), _mm256_srai_epi32(_mm256_mullo_epi32(ba, w), 15));
    a = _mm256_min_epi32(_mm256_max_epi32(a, _mm256_setzero_si256()), set(32895));
    out = _mm256_add_epi32(_mm256_srli_epi32(a, 7), _mm256_cmpgt_epi32(a, set(16383)));
  }
  // The mix b + (d w >> 15) of a change d as b + d + (d (w - 32768) >> 15): d and w - 32768 both
  // fit 16 bits (w - 32768's high half cleared), so one multiply-add is the product.
  const __m256i w1 = _mm256_and_si256(_mm256_sub_epi32(w, set(32768)), set(0xFFFF));
  for (int k = 1; k < 4; ++k) {
    const __m256i l = _mm256_srai_epi32(across(8 * k), 8);
    __m256i b = _mm256_slli_epi32(chan(px, k), 7);
    if constexpr (!Opaque) b = _mm256_blendv_epi8(b, l, transparent);
    const __m256i d = changeOf<M, Opaque>(b, l);
    __m256i v = _mm256_add_epi32(_mm256_add_epi32(b, d), _mm256_srai_epi32(_mm256_madd_epi16(d, w1), 15));
    // Soft light needs no limit (see changeOf).
    if constexpr (M != Blend::softLight)
      v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), set(32767));
    out = _mm256_or_si256(out, _mm256_slli_epi32(_mm256_srli_epi32(v, 7), 8 * k));
  }
  return out;
}
}  // namespace lay8

// Blocks of eight pixels of photo s under layer j into d, the first at column col, n pixels in
// all (a multiple of 8): the layer's columns from its Placed, its stepped-down row in down. W: the
// layer's weight, or with FixedW the mix's weight along the whole row.
template <Blend M, bool FixedW>
void layRowAvx2(const uint8_t* s, uint8_t* d, int col, int n, const Placed& placed, const uint32_t* down, int w) {
  using namespace lay8;
  const __m256i W = set(w);
  auto lay = [&](__m256i px, __m256i q0, __m256i q1, __m256i fx) {
    const __m256i opaque = _mm256_cmpeq_epi32(_mm256_and_si256(px, set(255)), set(255));
    return _mm256_movemask_epi8(opaque) == -1 ? layOne<M, true, FixedW>(px, q0, q1, fx, W)
                                              : layOne<M, false, FixedW>(px, q0, q1, fx, W);
  };
  const int* dn = reinterpret_cast<const int*>(down);
  const uint8_t* o0 = reinterpret_cast<const uint8_t*>(placed.o0.data() + col);
  const uint8_t* o1 = reinterpret_cast<const uint8_t*>(placed.o1.data() + col);
  const uint8_t* fx = reinterpret_cast<const uint8_t*>(placed.fx.data() + col);
  if (placed.near) {
    // Each block's texels lie within eight of its first: one load and a permute each.
    const int* first0 = placed.first0.data() + col / 8;
    const int* first1 = placed.first1.data() + col / 8;
    auto texels = [&](const int* first, int i) { return load(reinterpret_cast<const uint8_t*>(down + first[i / 8])); };
    for (int i = 0; i < n; i += 8) {
      const __m256i q0 = _mm256_permutevar8x32_epi32(texels(first0, i), load(o0 + 4 * i));
      const __m256i q1 = _mm256_permutevar8x32_epi32(texels(first1, i), load(o1 + 4 * i));
      store(d + 4 * i, lay(load(s + 4 * i), q0, q1, load(fx + 4 * i)));
    }
    return;
  }
  for (int i = 0; i < n; i += 8) {
    const __m256i q0 = _mm256_i32gather_epi32(dn, load(o0 + 4 * i), 1);
    const __m256i q1 = _mm256_i32gather_epi32(dn, load(o1 + 4 * i), 1);
    store(d + 4 * i, lay(load(s + 4 * i), q0, q1, load(fx + 4 * i)));
  }
}

// layRowAvx2 with the mix's weight fixed along the row when fixedW is one (0..32768), else taken
// pixel by pixel from the sample's alpha.
template <Blend M>
void layRow(const uint8_t* s, uint8_t* d, int col, int n, const Placed& placed, const uint32_t* down, int fixedW) {
  if (fixedW >= 0)
    layRowAvx2<M, true>(s, d, col, n, placed, down, fixedW);
  else
    layRowAvx2<M, false>(s, d, col, n, placed, down, placed.weight);
}

// The alpha byte of every texel of a stepped-down row, or -1 when they differ.
int sameAlpha(const uint32_t* texels, int n) {
  const int a = int(texels[0] & 255);
  const __m256i mask = _mm256_set1_epi32(255), want = _mm256_set1_epi32(a);
  __m256i differ = _mm256_setzero_si256();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i alpha = _mm256_and_si256(lay8::load(reinterpret_cast<const uint8_t*>(texels + i)), mask);
    differ = _mm256_or_si256(differ, _mm256_xor_si256(alpha, want));
  }
  bool same = _mm256_testz_si256(differ, differ);
  for (; i < n && same; ++i) same = int(texels[i] & 255) == a;
  return same ? a : -1;
}

// n pixels (a multiple of 8) from column col through the three layers, a short run of pixels
// through each layer in turn (the runs' blocks do not wait on each other, so they overlap in the
// processor), the runs between the layers kept in a small buffer.
template <Blend M0, Blend M1, Blend M2>
void layRunsAvx2(const uint8_t* s, uint8_t* d, int col, int n, const Placed* placed, const uint32_t* const* down,
                 const int* fixedW) {
  constexpr int kRun = 256;  // pixels
  alignas(32) uint8_t a[4 * kRun], b[4 * kRun];
  for (int i = 0; i < n; i += kRun) {
    const int m = std::min(kRun, n - i);
    layRow<M0>(s + 4 * i, a, col + i, m, placed[0], down[0], fixedW[0]);
    layRow<M1>(a, b, col + i, m, placed[1], down[1], fixedW[1]);
    layRow<M2>(b, d + 4 * i, col + i, m, placed[2], down[2], fixedW[2]);
  }
}

#pragma GCC pop_options

// Lays the three layers over photo into dst in one pass, where the vector path runs and every
// layer has a picture that lies apart from dst; returns false (dst untouched) otherwise, and the
// steps run one by one.
template <Blend M0, Blend M1, Blend M2>
bool layInOnePass(const IplImage* photo, IplImage* dst, const Layer (&layers)[3], _Position* pos) {
  if (!pr::use_avx2()) return false;
  const pr::PRROI roi = pr::roi_of(pos, photo);
  if (roi.width < 1 || roi.height < 1) return false;
  const auto* dstEnd = dst->imageData + dst->imageSize;
  for (const Layer& l : layers) {
    const IplImage* p = l.pic;
    if (!p || p->width >= 32768 || p->height >= 32768) return false;
    if (!l.make && p->imageData < dstEnd && dst->imageData < p->imageData + p->imageSize) return false;
  }
  const int width = dst->width, padded = (width + 7) / 8 * 8;
  Placed placed[3];
  for (int j = 0; j < 3; ++j) {
    Placed& pl = placed[j];
    const IplImage* p = layers[j].pic;
    pl.pic = p;
    pl.weight = pr::texture_weight(layers[j].opacity);
    pl.map = pr::texture_placement(0, p->width, p->height, roi.width, roi.height);
    pl.o0.resize(size_t(padded));
    pl.o1.resize(size_t(padded));
    pl.fx.resize(size_t(padded));
    for (int i = 0; i < padded; ++i) {
      // The columns past the last repeat it (their pixels are not kept).
      int c0, c1;
      axis(pl.map.x0, pl.map.dx, roi.x + std::min(i, width - 1), p->width, c0, c1, pl.fx[size_t(i)]);
      pl.o0[size_t(i)] = 4 * c0;
      pl.o1[size_t(i)] = 4 * c1;
    }
    std::vector<int> r0(pl.o0.size()), r1(pl.o1.size());
    pl.first0.resize(size_t(padded / 8));
    pl.first1.resize(size_t(padded / 8));
    pl.near = true;
    for (size_t b = 0; b < pl.first0.size(); ++b) {
      pl.first0[b] = pl.o0[8 * b] / 4;
      pl.first1[b] = pl.o1[8 * b] / 4;
      for (size_t k = 8 * b; k < 8 * b + 8; ++k) {
        r0[k] = pl.o0[k] / 4 - pl.first0[b];
        r1[k] = pl.o1[k] / 4 - pl.first1[b];
        if (r0[k] < 0 || r0[k] > 7 || r1[k] < 0 || r1[k] > 7) pl.near = false;
      }
    }
    if (pl.near) {
      pl.o0.swap(r0);
      pl.o1.swap(r1);
    }
  }
  const int full = width / 8 * 8;
  parallelRows(dst->height, width, [&](int y0, int y1) {
    std::vector<uint32_t> rows[3];
    const uint32_t* down[3];
    for (int j = 0; j < 3; ++j) {
      rows[j].resize(size_t(placed[j].pic->width) + 8);  // a block's load may pass the last texel
      down[j] = rows[j].data();
    }
    // The made layers' rows under the band being laid: rows [lo, hi) of layer j in made[j].
    std::vector<uint8_t> made[3];
    int lo[3] = {}, hi[3] = {};
    auto texRow = [&](int j, int i) {
      const IplImage* p = placed[j].pic;
      return layers[j].make ? made[j].data() + size_t(i - lo[j]) * size_t(4 * p->width) : row(p, i);
    };
    // Rows [a, b) of made layer j, keeping those it has (bands go down the picture).
    auto makeRows = [&](int j, int a, int b) {
      const size_t stride = size_t(4 * placed[j].pic->width);
      const int kept = a >= lo[j] && a < hi[j] ? std::min(hi[j], b) - a : 0;
      if (made[j].size() < size_t(b - a) * stride) made[j].resize(size_t(b - a) * stride);
      uint8_t* m = made[j].data();
      if (kept > 0) std::memmove(m, m + size_t(a - lo[j]) * stride, size_t(kept) * stride);
      if (a + kept < b) layers[j].make(layers[j].ctx, a + kept, b, m + size_t(kept) * stride, stride);
      lo[j] = a;
      hi[j] = b;
    };
    constexpr int kBand = 32;  // rows laid after each making of the made layers' rows
    for (int y = y0; y < y1; ++y) {
      if ((y - y0) % kBand == 0)
        for (int j = 0; j < 3; ++j) {
          if (!layers[j].make) continue;
          // The picture rows the band's rows read.
          int first = placed[j].pic->height, last = -1;
          for (int r = y; r < std::min(y + kBand, y1); ++r) {
            int i0, i1, f;
            axis(placed[j].map.y0, placed[j].map.dy, roi.y + r, placed[j].pic->height, i0, i1, f);
            first = std::min(first, i0);
            last = std::max(last, i1);
          }
          makeRows(j, first, last + 1);
        }
      int fixedW[3];
      for (int j = 0; j < 3; ++j) {
        const IplImage* p = placed[j].pic;
        int i0, i1, fy;
        axis(placed[j].map.y0, placed[j].map.dy, roi.y + y, p->height, i0, i1, fy);
        pr::detail::step_down_row(texRow(j, i0), texRow(j, i1), fy, rows[j].data(), p->width);
        // A row of one alpha (an opaque picture, mostly) samples that alpha everywhere: its
        // reading, (a << 15) >> 8 with 128 and above gaining one unit, weighs the whole row.
        const int a = sameAlpha(rows[j].data(), p->width);
        fixedW[j] = a < 0 ? -1 : (placed[j].weight * (((a << 15) + (a > 127 ? 32768 : 0)) >> 8)) >> 15;
      }
      const uint8_t* s = row(photo, y);
      uint8_t* d = row(dst, y);
      layRunsAvx2<M0, M1, M2>(s, d, 0, full, placed, down, fixedW);
      if (full < width) {
        // The last pixels through a block of eight.
        uint8_t in[32] = {}, out[32];
        const size_t tail = size_t(4 * (width - full));
        std::memcpy(in, s + 4 * full, tail);
        layRunsAvx2<M0, M1, M2>(in, out, full, 8, placed, down, fixedW);
        std::memcpy(d + 4 * full, out, tail);
      }
    }
  });
  return true;
}

void new_ns_d3(const IplImage* src, IplImage* dst, const IplImage* P1, const IplImage* P2, _Position* pos) {
  ImagePtr curved = newImageLike(src), blur = newImageLike(src);
  curvesImage(src, curved.get(), tablesF());
  GaussBlur(curved.get(), blur.get(), 40.0f);
  const Layer layers[3] = {{blur.get(), 30, Blend::opacity}, {P1, 100, Blend::overlay}, {P2, 20, Blend::overlay}};
  if (layInOnePass<Blend::opacity, Blend::overlay, Blend::overlay>(curved.get(), dst, layers, pos)) return;
  inBands(dst, pos, [&](int y0, int y1, _Position* at) {
    IplImage d = rowBand(dst, y0, y1), c = rowBand(curved.get(), y0, y1);
    texture2(&c, &d, blur.get(), 0, 30, "opacity", 0, at);
    layOver(&d, &c, P1, 100, "overlay", at);
    layOver(&c, &d, P2, 20, "overlay", at);
  });
}

void new_ns_d4(const IplImage* src, IplImage* dst, const IplImage* P1, const IplImage* P2, _Position* pos) {
  ImagePtr curved = newImageLike(src);
  curvesImage(src, curved.get(), tablesG());
  // In one pass the high-pass is made a band at a time, as its rows are laid.
  auto highPassBand = [](const void* c, int i0, int i1, uint8_t* out, size_t stride) {
    highPassRows(static_cast<const IplImage*>(c), 10.0f, true, i0, i1, out, stride);
  };
  const Layer layers[3] = {{curved.get(), 50, Blend::softLight, highPassBand, curved.get()},
                           {P1, 100, Blend::softLight},
                           {P2, 100, Blend::softLight}};
  if (layInOnePass<Blend::softLight, Blend::softLight, Blend::softLight>(curved.get(), dst, layers, pos)) return;
  ImagePtr highPass = newImageLike(src);
  GaussContractReserve(curved.get(), highPass.get(), 10.0f, true);
  inBands(dst, pos, [&](int y0, int y1, _Position* at) {
    IplImage d = rowBand(dst, y0, y1), c = rowBand(curved.get(), y0, y1);
    texture2(&c, &d, highPass.get(), 0, 50, "soft_light", 0, at);
    layOver(&d, &c, P1, 100, "soft_light", at);
    layOver(&c, &d, P2, 100, "soft_light", at);
  });
}

}  // namespace

extern "C" void noise(const IplImage* src, IplImage* dst, const IplImage* pic, int n, _Position* pos) {
  if (!bytePicturesUsable(src, dst)) return;
  if (pic && !fxutil::fxPictureUsable(pic)) pic = nullptr;
  fxutil::fxNoThrow([&] {
    if (n == 2)
      new_ns2(src, dst, pic, pos);
    else if (n == 3)
      new_ns3(src, dst, pic, pos);
    else
      new_ns1(src, dst, pic, pos);
  });
}

extern "C" void noise_d(const IplImage* src, IplImage* dst, const IplImage* pic1, const IplImage* pic2, int n,
                        _Position* pos) {
  if (!bytePicturesUsable(src, dst)) return;
  using Variant = void (*)(const IplImage*, IplImage*, const IplImage*, const IplImage*, _Position*);
  static constexpr Variant variants[] = {new_ns_d1, new_ns_d2, new_ns_d3, new_ns_d4};
  if (pic1 && !fxutil::fxPictureUsable(pic1)) pic1 = nullptr;
  if (pic2 && !fxutil::fxPictureUsable(pic2)) pic2 = nullptr;
  if (n >= 1 && n <= 4) fxutil::fxNoThrow([&] { variants[n - 1](src, dst, pic1, pic2, pos); });
}
