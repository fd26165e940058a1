// Monochrome toning: a grey mixed from the colour channels with one weight per hue family, then
// toned through one curve per channel; some variants first soften or add local contrast with the
// Gaussian helpers.
//
// Every variant reads what it needs of the source before anything is written (in place gives
// the same picture as a separate destination), gives each temporary the source's alpha, and ends
// with the source's alpha in every destination pixel. The per-pixel steps depend on nothing but
// the pixel, so a region only tells where the destination lies: every pixel of it is rendered.
#include <cstring>

#include <immintrin.h>

#include "engine/effects/effect_common.h"
#include "engine/effects/looks_bytes.h"
#include "engine/effects/zqeffect2.h"
#include "engine/pixel/cpu_paths.h"

namespace {

using namespace looks;

constexpr MixerWeights kMix1{80, 94, -46, 60, -22, 91};
constexpr MixerWeights kMix2{108, 96, 5, -4, 2, 38};
constexpr MixerWeights kMix3{13, 170, 138, 93, -61, -22};
constexpr MixerWeights kMix4{13, 140, 75, 106, -66, 7};
constexpr MixerWeights kMix6{35, 104, -1, 63, 36, 114};
constexpr MixerWeights kMix9{44, 72, 46, 54, 20, 80};
static_assert(v16::fitsMixer16(kMix1) && v16::fitsMixer16(kMix2) && v16::fitsMixer16(kMix3) &&
              v16::fitsMixer16(kMix4) && v16::fitsMixer16(kMix6));

Curves3 tables1() {
  return sampledCurves({0, 0, 0, 0, 21, 71, 135, 205, 255, 255}, {0, 0, 0, 0, 21, 73, 136, 204, 255, 255},
                       {0, 0, 0, 0, 21, 71, 132, 207, 252, 253});
}
Curves3 tables2() {
  return sampledCurves({8, 13, 22, 44, 70, 101, 138, 177, 218, 255}, {5, 13, 22, 43, 71, 103, 138, 175, 217, 255},
                       {8, 13, 22, 44, 71, 102, 137, 178, 218, 255});
}
Curves3 tables3() {
  return sampledCurves({0, 0, 0, 6, 44, 110, 189, 240, 255, 255}, {0, 0, 0, 7, 43, 112, 189, 239, 255, 255},
                       {0, 0, 0, 7, 44, 111, 186, 238, 255, 255});
}
Curves3 tables4() {
  return sampledCurves({0, 0, 0, 11, 61, 143, 215, 255, 255, 255}, {0, 0, 0, 11, 60, 141, 215, 255, 255, 255},
                       {0, 0, 0, 11, 60, 143, 218, 255, 255, 255});
}
Curves3 tables5() {
  return sampledCurves({5, 16, 33, 75, 112, 151, 188, 225, 253, 255}, {8, 15, 33, 73, 112, 151, 187, 223, 255, 255},
                       {6, 15, 34, 72, 112, 149, 188, 224, 255, 255});
}
Curves3 tables6() {
  return sampledCurves({0, 1, 7, 29, 70, 126, 184, 226, 247, 255}, {0, 1, 7, 30, 71, 128, 185, 225, 246, 255},
                       {0, 1, 7, 30, 71, 126, 183, 225, 248, 255});
}
Curves3 tables8() {
  return sampledCurves({0, 14, 37, 87, 129, 164, 197, 225, 244, 255}, {0, 14, 37, 85, 128, 165, 196, 223, 243, 255},
                       {0, 15, 40, 91, 130, 165, 198, 226, 244, 255});
}

#pragma GCC push_options
#pragma GCC target("avx2")
// The mixer grey of a row sixteen pixels at a time (see looks::v16), toned; returns the pixels
// done.
int mixAndToneAvx2(const uint8_t* s, uint8_t* d, int width, const MixerWeights& w, const Curves3& t) {
  using namespace looks::v16;
  const Mixer16 mix(w);
  int i = 0;
  for (; i + 16 <= width; i += 16) {
    const __m256i s0 = load(s + 4 * i), s1 = load(s + 4 * i + 32);
    const __m256i grey = mix.grey(planes(s0, s1));
    pixels(d + 4 * i, {grey, grey, grey}, s0, s1);
  }
  curvesRow(d, d, 4 * i, t);
  return i;
}
#pragma GCC pop_options

// Variants 1 to 3: mixer grey, toned.
void mixAndTone(const IplImage* src, IplImage* dst, const MixerWeights& w, const Curves3& t) {
  const int width = dst->width;
  const bool avx2 = pr::use_avx2();
  parallelRows(dst->height, width, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = row(src, y);
      uint8_t* d = row(dst, y);
      const int done = avx2 ? mixAndToneAvx2(s, d, width, w, t) : 0;
      s += 4 * done;
      d += 4 * done;
      for (int x = done; x < width; ++x, s += 4, d += 4) {
        const int g = mixGrey(s[1], s[2], s[3], w);
        d[0] = s[0];
        d[1] = t.r[g];
        d[2] = t.g[g];
        d[3] = t.b[g];
      }
    }
  });
}

void new_wb1(const IplImage* src, IplImage* dst, _Position*) { mixAndTone(src, dst, kMix1, tables1()); }
void new_wb2(const IplImage* src, IplImage* dst, _Position*) { mixAndTone(src, dst, kMix2, tables2()); }
void new_wb3(const IplImage* src, IplImage* dst, _Position*) { mixAndTone(src, dst, kMix3, tables3()); }

#pragma GCC push_options
#pragma GCC target("avx2")
// The rows of the variants with AVX2, eight pixels at a time (see looks::v8) or sixteen in planes
// (see looks::v16): the same integer steps, so the same bytes. Each returns the pixels done.

// new_wb 8 on a curved row a and its blur b.
int wb8Avx2(const uint8_t* ar, const uint8_t* br, uint8_t* d, int width) {
  using namespace looks::v8;
  return rowsByHalves(ar, br, d, width, [](const __m256i& A, const __m256i& B, __m256i& out) {
    const __m256i H = highPass(A, B);
    const __m256i pa = _mm256_srli_epi16(_mm256_mullo_epi16(H, A), 7);
    // hard light of base H and blend A: above 127, 2H + 2A - HA/128 - 255; else HA >> 7
    const __m256i screen = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(H, H), _mm256_add_epi16(A, A)),
                                            _mm256_add_epi16(pa, _mm256_set1_epi16(255)));
    const __m256i hl = _mm256_blendv_epi8(pa, screen, _mm256_cmpgt_epi16(A, _mm256_set1_epi16(127)));
    const __m256i V = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(A, _mm256_set1_epi16(205)),
                                          _mm256_mullo_epi16(hl, _mm256_set1_epi16(51))),
                         _mm256_set1_epi16(64)),
        8);
    const __m256i Y = _mm256_mullo_epi16(spread(luma(V)), _mm256_set1_epi16(102));
    const __m256i w = _mm256_set1_epi32(1 << 16 | 922);
    const __m256i top = _mm256_set1_epi32(255), round = _mm256_set1_epi32(256);
    const __m256i p0 = _mm256_madd_epi16(_mm256_unpacklo_epi16(V, Y), w);
    const __m256i p1 = _mm256_madd_epi16(_mm256_unpackhi_epi16(V, Y), w);
    out = _mm256_packs_epi32(_mm256_min_epi32(_mm256_srai_epi32(_mm256_add_epi32(p0, round), 10), top),
                             _mm256_min_epi32(_mm256_srai_epi32(_mm256_add_epi32(p1, round), 10), top));
  });
}

// new_wb 5 on a curved row x and its blur b.
int wb5Avx2(const uint8_t* xr, const uint8_t* br, uint8_t* d, int width) {
  using namespace looks::v8;
  return rowsByHalves(xr, br, d, width, [](const __m256i& X, const __m256i& B, __m256i& out) {
    const __m256i c = _mm256_sub_epi16(_mm256_set1_epi16(255), highPass(X, B));  // inverted
    // (S * 204 + x * 256 + 64) >> 8 is x + ((S * 204 + 64) >> 8): x * 256 has no bits below 8.
    const __m256i S = softTerm(X, c);
    out = clampByte(_mm256_add_epi16(
        X, _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(S, _mm256_set1_epi16(204)), _mm256_set1_epi16(64)),
                             8)));
  });
}

// The rows below leave each pixel's table indices in its colour bytes; the tables are then looked
// up for the whole row at once (by byte permutes where the processor has them).

// new_wb 4 on a source row s and its blur b.
int wb4Avx2(const uint8_t* s, const uint8_t* b, uint8_t* d, int width, const MixerWeights& w, const Curves3& t) {
  using namespace looks::v16;
  const Mixer16 mix(w);
  int i = 0;
  for (; i + 16 <= width; i += 16) {
    const __m256i s0 = load(s + 4 * i), s1 = load(s + 4 * i + 32);
    const Planes S = planes(s0, s1), B = planes(b + 4 * i);
    const __m256i o =
        luma({_mm256_sub_epi16(B.r, S.r), _mm256_sub_epi16(B.g, S.g), _mm256_sub_epi16(B.b, S.b)}, 16);
    const __m256i grey = mix.grey({clampByte(_mm256_add_epi16(S.r, o)), clampByte(_mm256_add_epi16(S.g, o)),
                                   clampByte(_mm256_add_epi16(S.b, o))});
    pixels(d + 4 * i, {grey, grey, grey}, s0, s1);
  }
  curvesRow(d, d, 4 * i, t);
  return i;
}

// new_wb 7 on a source row s and its blur bl.
int wb7Avx2(const uint8_t* s, const uint8_t* bl, uint8_t* d, int width, const MixerWeights& w, const Curves3& t) {
  using namespace looks::v16;
  const Mixer16 mix(w);
  int i = 0;
  for (; i + 16 <= width; i += 16) {
    const __m256i s0 = load(s + 4 * i), s1 = load(s + 4 * i + 32);
    const Planes x = planes(s0, s1), c = highPass(s + 4 * i, bl + 4 * i);
    const Planes soft{v8::softLight(x.r, c.r), v8::softLight(x.g, c.g), v8::softLight(x.b, c.b)};
    pixels(d + 4 * i, toneIndices(soft, mix), s0, s1);
  }
  curvesRow(d, d, 4 * i, t);
  return i;
}

// new_wb 6 on a source row sp, its blur b (sigma 5) and its blur wide (sigma 15).
int wb6Avx2(const uint8_t* sp, const uint8_t* b, const uint8_t* wide, uint8_t* d, int width, const MixerWeights& w,
            const Curves3& t) {
  using namespace looks::v16;
  const Mixer16 mix(w);
  int i = 0;
  for (; i + 16 <= width; i += 16) {
    const Planes D = highPass(sp + 4 * i, b + 4 * i), T = highPass(sp + 4 * i, wide + 4 * i);
    const Planes soft{v8::softLight(D.r, T.r), v8::softLight(D.g, T.g), v8::softLight(D.b, T.b)};
    // The luma of D less that of soft is the luma of their difference.
    const Planes diff{_mm256_sub_epi16(D.r, soft.r), _mm256_sub_epi16(D.g, soft.g), _mm256_sub_epi16(D.b, soft.b)};
    const __m256i q = luma(diff, 15);
    const __m256i l =
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(q, _mm256_set1_epi16(38)), _mm256_set1_epi16(64)), 8);
    const Planes lifted{clampByte(_mm256_add_epi16(soft.r, l)), clampByte(_mm256_add_epi16(soft.g, l)),
                        clampByte(_mm256_add_epi16(soft.b, l))};
    pixels(d + 4 * i, toneIndices(lifted, mix), load(sp + 4 * i), load(sp + 4 * i + 32));
  }
  curvesRow(d, d, 4 * i, t);
  return i;
}
#pragma GCC pop_options

void new_wb4(const IplImage* src, IplImage* dst, _Position*) {
  // Each row is finished as soon as it is blurred (in place, the source rows come from a copy).
  const Curves3 t = tables4();
  const int width = dst->width;
  const bool avx2 = pr::use_avx2();
  blurredRows(src, dst, 10.0f, [&](int y, const uint8_t* b, const uint8_t* s) {
    uint8_t* d = row(dst, y);
    const int done = avx2 ? wb4Avx2(s, b, d, width, kMix4, t) : 0;
    s += 4 * done;
    b += 4 * done;
    d += 4 * done;
    for (int x = done; x < width; ++x, s += 4, b += 4, d += 4) {
      const int o = (9798 * (b[1] - s[1]) + 19234 * (b[2] - s[2]) + 3736 * (b[3] - s[3]) + 8192) >> 16;
      const int r = clamp255(s[1] + o), g = clamp255(s[2] + o), bl = clamp255(s[3] + o);
      const int grey = mixGrey(r, g, bl, kMix4);
      d[0] = s[0];
      d[1] = t.r[grey];
      d[2] = t.g[grey];
      d[3] = t.b[grey];
    }
  });
}

void new_wb5(const IplImage* src, IplImage* dst, _Position*) {
  ImagePtr tmp = newImageLike(src);
  curvesImage(src, tmp.get(), tables5());  // tmp carries the source's alpha
  // The inverted high-pass of each row, then the soft light with its curved row.
  const int width = dst->width;
  const bool avx2 = pr::use_avx2();
  blurredRows(tmp.get(), dst, 10.0f, [&](int y, const uint8_t* b, const uint8_t* x) {
    uint8_t* d = row(dst, y);
    const int done = avx2 ? wb5Avx2(x, b, d, width) : 0;
    x += 4 * done;
    b += 4 * done;
    d += 4 * done;
    highPassRow(x, b, d, 4 * (width - done), true);
    for (int i = done; i < width; ++i, x += 4, d += 4) {
      d[0] = x[0];
      for (int k = 1; k < 4; ++k) {
        const int c = d[k];
        const int S = ((2 * c - 255) * softD(x[k], c) + 64) >> 8;
        d[k] = uint8_t(clamp255((S * 204 + x[k] * 256 + 64) >> 8));
      }
    }
  });
}

// Steps 3 and 4 of variants 6 and 7: 70 % mixer grey, 30 % colour, then toned.
inline void greyColourTone(int r, int g, int b, const Curves3& t, uint8_t* d) {
  const int w = mixGrey(r, g, b, kMix6) * 179;
  d[1] = t.r[(w + r * 77 + 64) >> 8];
  d[2] = t.g[(w + g * 77 + 64) >> 8];
  d[3] = t.b[(w + b * 77 + 64) >> 8];
}

void new_wb6(const IplImage* src, IplImage* dst, _Position*) {
  const Curves3 t = tables6();
  const int width = dst->width;
  // Both high-passes are finished row by row: the second (sigma 5) goes into dst, then the soft
  // light of it with the first (sigma 15, made pixel by pixel), toned; alpha is the source's.
  const bool avx2 = pr::use_avx2();
  blurredRowPairs(src, dst, 15.0f, 5.0f, [&](int y, const uint8_t* wide, const uint8_t* b, const uint8_t* sp) {
    uint8_t* d = row(dst, y);
    const int done = avx2 ? wb6Avx2(sp, b, wide, d, width, kMix6, t) : 0;
    sp += 4 * done;
    b += 4 * done;
    wide += 4 * done;
    d += 4 * done;
    highPassRow(sp, b, d, 4 * (width - done), false);
    const Table2& soft = softLightTable();
    for (int x = done; x < width; ++x, sp += 4, wide += 4, d += 4) {
      int s[3];
      for (int k = 0; k < 3; ++k) {
        const int diff = sp[k + 1] - wide[k + 1];
        const int tp = diff < -128 ? 0 : std::min(diff + 128, 255);  // the first high-pass
        s[k] = soft.at(tp, d[k + 1]);
      }
      const int ld = 9798 * d[1] + 19234 * d[2] + 3736 * d[3];
      const int lt = 9798 * s[0] + 19234 * s[1] + 3736 * s[2];
      const int l = ((((ld - lt) + 8192) >> 15) * 38 + 64) >> 8;
      greyColourTone(clamp255(s[0] + l), clamp255(s[1] + l), clamp255(s[2] + l), t, d);
      d[0] = sp[0];
    }
  });
}

void new_wb7(const IplImage* src, IplImage* dst, _Position*) {
  // The high-pass row goes into dst, then each pixel is replaced by the soft light of the source
  // (in place, the source rows come from a copy) with it.
  const Curves3 t = tables6();
  const int width = dst->width;
  const bool avx2 = pr::use_avx2();
  blurredRows(src, dst, 15.0f, [&](int y, const uint8_t* bl, const uint8_t* s) {
    uint8_t* d = row(dst, y);
    const int done = avx2 ? wb7Avx2(s, bl, d, width, kMix6, t) : 0;
    s += 4 * done;
    bl += 4 * done;
    d += 4 * done;
    highPassRow(s, bl, d, 4 * (width - done), false);
    const Table2& soft = softLightTable();
    for (int x = done; x < width; ++x, s += 4, d += 4) {
      const uint8_t* h = d;
      const int r = soft.at(h[1], s[1]), g = soft.at(h[2], s[2]), b = soft.at(h[3], s[3]);
      d[0] = s[0];
      greyColourTone(r, g, b, t, d);
    }
  });
}


void new_wb8(const IplImage* src, IplImage* dst, _Position*) {
  ImagePtr tmp = newImageLike(src);
  curvesImage(src, tmp.get(), tables8());  // tmp carries the source's alpha
  const int width = dst->width;
  const bool avx2 = pr::use_avx2();
  // The high-pass of each row, then the hard light with its curved row.
  blurredRows(tmp.get(), dst, 15.0f, [&](int y, const uint8_t* b, const uint8_t* a) {
    uint8_t* d = row(dst, y);
    const int done = avx2 ? wb8Avx2(a, b, d, width) : 0;
    a += 4 * done;
    b += 4 * done;
    d += 4 * done;
    highPassRow(a, b, d, 4 * (width - done), false);
    for (int x = done; x < width; ++x, a += 4, d += 4) {
      int v[3];
      for (int k = 0; k < 3; ++k) v[k] = (a[k + 1] * 205 + hardLight(d[k + 1], a[k + 1]) * 51 + 64) >> 8;
      const int Y = ((9798 * v[0] + 19234 * v[1] + 3736 * v[2] + 8192) >> 15) * 102;
      d[0] = a[0];
      for (int k = 0; k < 3; ++k) d[k + 1] = uint8_t(clamp255((Y + v[k] * 922 + 256) >> 10));
    }
  });
}

void new_wb9(const IplImage* src, IplImage* dst, _Position*) {
  const Table T = sampledCurve({0, 0, 0, 24, 112, 244, 164, 57, 4, 0});
  perPixel(src, dst, [&](const uint8_t* s, uint8_t* d) {
    const int R = s[1], G = s[2], B = s[3];
    const int t = T[mixGrey(R, G, B, kMix9)];
    const int delta = (t * 32768 - 9798 * R - 19234 * G - 3736 * B + 8192) >> 15;
    d[0] = s[0];
    d[1] = uint8_t(clamp255(((R + delta) * 235 + t * 21 + 64) >> 8));
    d[2] = uint8_t(clamp255(((G + delta) * 235 + t * 21 + 64) >> 8));
    d[3] = uint8_t(clamp255(((B + delta) * 235 + t * 21 + 64) >> 8));
  });
}

}  // namespace

extern "C" void new_wb(const IplImage* src, IplImage* dst, int n, _Position* pos) {
  if (!bytePicturesUsable(src, dst)) return;
  using Variant = void (*)(const IplImage*, IplImage*, _Position*);
  static constexpr Variant variants[] = {new_wb1, new_wb2, new_wb3, new_wb4, new_wb5,
                                         new_wb6, new_wb7, new_wb8, new_wb9};
  const Variant v = (n >= 2 && n <= 9) ? variants[n - 1] : new_wb1;
  fxutil::fxNoThrow([&] { v(src, dst, pos); });
}
