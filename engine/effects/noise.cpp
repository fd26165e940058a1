// Grain looks: per-channel tone curves, a change of saturation, and one or two grain pictures
// laid over the picture in soft light or overlay.
//
// Temporaries carry the source's alpha, and the destination has the source's alpha before any
// grain is laid on it. The per-pixel steps depend on nothing but the pixel, so a region only
// tells where the destination lies (it is handed on to the texture overlay); every pixel of the
// destination is rendered. A missing grain picture skips its overlay.
#include "engine/effects/effect_common.h"
#include "engine/effects/looks_bytes.h"
#include "engine/effects/zqeffect2.h"
#include "engine/effects/zqeffect.h"
#include "engine/pixel/cpu_paths.h"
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

void new_ns_d3(const IplImage* src, IplImage* dst, const IplImage* P1, const IplImage* P2, _Position* pos) {
  ImagePtr curved = newImageLike(src), blur = newImageLike(src);
  curvesImage(src, curved.get(), tablesF());
  GaussBlur(curved.get(), blur.get(), 40.0f);
  inBands(dst, pos, [&](int y0, int y1, _Position* at) {
    IplImage d = rowBand(dst, y0, y1), c = rowBand(curved.get(), y0, y1);
    texture2(&c, &d, blur.get(), 0, 30, "opacity", 0, at);
    layOver(&d, &c, P1, 100, "overlay", at);
    layOver(&c, &d, P2, 20, "overlay", at);
  });
}

void new_ns_d4(const IplImage* src, IplImage* dst, const IplImage* P1, const IplImage* P2, _Position* pos) {
  ImagePtr curved = newImageLike(src), highPass = newImageLike(src);
  curvesImage(src, curved.get(), tablesG());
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
