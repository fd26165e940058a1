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

// Applies f(srcPixel, dstPixel) over every pixel of the destination, rows split over the cores.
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

// Variants 1 to 3: mixer grey, toned.
void mixAndTone(const IplImage* src, IplImage* dst, const MixerWeights& w, const Curves3& t) {
  perPixel(src, dst, [&](const uint8_t* s, uint8_t* d) {
    const int g = mixGrey(s[1], s[2], s[3], w);
    d[0] = s[0];
    d[1] = t.r[g];
    d[2] = t.g[g];
    d[3] = t.b[g];
  });
}

// Each colour channel of src through its table into dst; alpha copied.
void curvesInto(const IplImage* src, IplImage* dst, const Curves3& t) {
  perPixel(src, dst, [&](const uint8_t* s, uint8_t* d) {
    d[0] = s[0];
    d[1] = t.r[s[1]];
    d[2] = t.g[s[2]];
    d[3] = t.b[s[3]];
  });
}

void new_wb1(const IplImage* src, IplImage* dst, _Position*) { mixAndTone(src, dst, kMix1, tables1()); }
void new_wb2(const IplImage* src, IplImage* dst, _Position*) { mixAndTone(src, dst, kMix2, tables2()); }
void new_wb3(const IplImage* src, IplImage* dst, _Position*) { mixAndTone(src, dst, kMix3, tables3()); }

#pragma GCC push_options
#pragma GCC target("avx2")
// Eight pixels at a time in 16-bit lanes (every intermediate of the byte steps below fits 16
// bits unsigned, the luma and the last mix are summed in 32): the same integer steps, so the same
// bytes. Returns the pixels done.
namespace v8 {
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
}  // namespace v8

int wb8Avx2(const uint8_t* a, const uint8_t* b, uint8_t* d, int width) {
  using namespace v8;
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i va = load(a + 4 * x), vb = load(b + 4 * x);
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i A = h ? hi16(va) : lo16(va), B = h ? hi16(vb) : lo16(vb);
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
      half[h] = _mm256_packs_epi32(_mm256_min_epi32(_mm256_srai_epi32(_mm256_add_epi32(p0, round), 10), top),
                                   _mm256_min_epi32(_mm256_srai_epi32(_mm256_add_epi32(p1, round), 10), top));
    }
    store(d + 4 * x, withAlpha(_mm256_packus_epi16(half[0], half[1]), va));
  }
  return x;
}

namespace v8 {
// softD(x, c) (see looks_bytes.h) of 16-bit lanes: the square root of a byte is exact in floats.
inline __m256i softD(__m256i x, __m256i c) {
  const __m256i z = _mm256_setzero_si256();
  auto isqrt = [&](__m256i v) {
    return _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(v)));
  };
  const __m256i root = _mm256_packs_epi32(isqrt(_mm256_unpacklo_epi16(x, z)), isqrt(_mm256_unpackhi_epi16(x, z)));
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
}  // namespace v8

// new_wb 5 on a curved row x and its blur b.
int wb5Avx2(const uint8_t* xr, const uint8_t* br, uint8_t* d, int width) {
  using namespace v8;
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    const __m256i vx = load(xr + 4 * i), vb = load(br + 4 * i);
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i X = h ? hi16(vx) : lo16(vx), B = h ? hi16(vb) : lo16(vb);
      const __m256i c = _mm256_sub_epi16(_mm256_set1_epi16(255), highPass(X, B));  // inverted
      // (S * 204 + x * 256 + 64) >> 8 is x + ((S * 204 + 64) >> 8): x * 256 has no bits below 8.
      const __m256i S = softTerm(X, c);
      half[h] = clampByte(_mm256_add_epi16(
          X, _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(S, _mm256_set1_epi16(204)), _mm256_set1_epi16(64)),
                               8)));
    }
    store(d + 4 * i, withAlpha(_mm256_packus_epi16(half[0], half[1]), vx));
  }
  return i;
}

namespace v8 {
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

// Steps 3 and 4 of variants 6 and 7 up to the tables: the three table indices of each pixel,
// packed into the bytes 0 (red), 1 and 2 of its lane.
inline __m256i toneIndices(__m256i r, __m256i g, __m256i b, const Mixer8& mix) {
  const __m256i w = mul16(mix.grey(r, g, b), 179), round = _mm256_set1_epi32(64);
  auto index = [&](__m256i c) { return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(w, mul16(c, 77)), round), 8); };
  return _mm256_or_si256(index(r), _mm256_or_si256(_mm256_slli_epi32(index(g), 8), _mm256_slli_epi32(index(b), 16)));
}
// The toned pixels from their packed indices, alpha from a (4 bytes a pixel).
inline void tone8(__m256i indices, const Curves3& t, const uint8_t* a, uint8_t* d) {
  alignas(32) uint32_t idx[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(idx), indices);
  for (int j = 0; j < 8; ++j, a += 4, d += 4) {
    d[0] = a[0];
    d[1] = t.r[idx[j] & 0xFF];
    d[2] = t.g[(idx[j] >> 8) & 0xFF];
    d[3] = t.b[idx[j] >> 16];
  }
}
}  // namespace v8

// new_wb 4 on a source row s and its blur b: toned from its packed table (red in byte 1).
int wb4Avx2(const uint8_t* s, const uint8_t* b, uint8_t* d, int width, const MixerWeights& w, const uint32_t* tone) {
  using namespace v8;
  const Mixer8 mix(w);
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    const __m256i S = load(s + 4 * i), B = load(b + 4 * i);
    const __m256i sr = chan(S, 1), sg = chan(S, 2), sb = chan(S, 3);
    const __m256i sum = _mm256_add_epi32(
        lumaSum(_mm256_sub_epi32(chan(B, 1), sr), _mm256_sub_epi32(chan(B, 2), sg), _mm256_sub_epi32(chan(B, 3), sb)),
        _mm256_set1_epi32(8192));
    const __m256i o = _mm256_srai_epi32(sum, 16);
    const __m256i grey = mix.grey(clamp32(_mm256_add_epi32(sr, o)), clamp32(_mm256_add_epi32(sg, o)),
                                  clamp32(_mm256_add_epi32(sb, o)));
    alignas(32) uint32_t g[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(g), grey);
    for (int j = 0; j < 8; ++j) {
      const uint32_t v = tone[g[j]] | s[4 * (i + j)];
      std::memcpy(d + 4 * (i + j), &v, 4);
    }
  }
  return i;
}

// new_wb 7 on a source row s and its blur bl.
int wb7Avx2(const uint8_t* s, const uint8_t* bl, uint8_t* d, int width, const MixerWeights& w, const Curves3& t) {
  using namespace v8;
  const Mixer8 mix(w);
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    const __m256i S = load(s + 4 * i), BL = load(bl + 4 * i);
    const __m256i soft = _mm256_packus_epi16(softLight(lo16(S), highPass(lo16(S), lo16(BL))),
                                             softLight(hi16(S), highPass(hi16(S), hi16(BL))));
    tone8(toneIndices(chan(soft, 1), chan(soft, 2), chan(soft, 3), mix), t, s + 4 * i, d + 4 * i);
  }
  return i;
}

// new_wb 6 on a source row sp, its blur b and its row tp of the first high-pass.
int wb6Avx2(const uint8_t* sp, const uint8_t* b, const uint8_t* tp, uint8_t* d, int width, const MixerWeights& w,
            const Curves3& t) {
  using namespace v8;
  const Mixer8 mix(w);
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    const __m256i SP = load(sp + 4 * i), B = load(b + 4 * i), TP = load(tp + 4 * i);
    const __m256i dl = highPass(lo16(SP), lo16(B)), dh = highPass(hi16(SP), hi16(B));
    const __m256i D = _mm256_packus_epi16(dl, dh);
    const __m256i soft = _mm256_packus_epi16(softLight(dl, lo16(TP)), softLight(dh, hi16(TP)));
    const __m256i sr = chan(soft, 1), sg = chan(soft, 2), sb = chan(soft, 3);
    const __m256i diff = _mm256_sub_epi32(lumaSum(chan(D, 1), chan(D, 2), chan(D, 3)), lumaSum(sr, sg, sb));
    const __m256i q = _mm256_srai_epi32(_mm256_add_epi32(diff, _mm256_set1_epi32(8192)), 15);
    const __m256i l = _mm256_srai_epi32(_mm256_add_epi32(mul16(q, 38), _mm256_set1_epi32(64)), 8);
    tone8(toneIndices(clamp32(_mm256_add_epi32(sr, l)), clamp32(_mm256_add_epi32(sg, l)),
                      clamp32(_mm256_add_epi32(sb, l)), mix),
          t, sp + 4 * i, d + 4 * i);
  }
  return i;
}
#pragma GCC pop_options

void new_wb4(const IplImage* src, IplImage* dst, _Position*) {
  // Each row is finished as soon as it is blurred (in place, the source rows come from a copy).
  const Curves3 t = tables4();
  const int width = dst->width;
  const bool avx2 = pr::use_avx2();
  uint32_t tone[256];  // the three tables of a grey, packed as a pixel without alpha
  for (int g = 0; g < 256; ++g) tone[g] = uint32_t(t.r[g]) << 8 | uint32_t(t.g[g]) << 16 | uint32_t(t.b[g]) << 24;
  blurredRows(src, dst, 10.0f, [&](int y, const uint8_t* b, const uint8_t* s) {
    uint8_t* d = row(dst, y);
    const int done = avx2 ? wb4Avx2(s, b, d, width, kMix4, tone) : 0;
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
  curvesInto(src, tmp.get(), tables5());  // tmp carries the source's alpha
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
  ImagePtr tmp = newImageLike(src);
  GaussContractReserve(src, tmp.get(), 15.0f, false);
  const Curves3 t = tables6();
  const int width = dst->width;
  // The second high-pass is finished row by row: its row goes into dst, then the soft light of it
  // with the first high-pass, toned; alpha is the source's.
  const bool avx2 = pr::use_avx2();
  blurredRows(src, dst, 5.0f, [&](int y, const uint8_t* b, const uint8_t* sp) {
    uint8_t* d = row(dst, y);
    const uint8_t* tp = row(static_cast<const IplImage*>(tmp.get()), y);
    const int done = avx2 ? wb6Avx2(sp, b, tp, d, width, kMix6, t) : 0;
    sp += 4 * done;
    b += 4 * done;
    tp += 4 * done;
    d += 4 * done;
    highPassRow(sp, b, d, 4 * (width - done), false);
    const Table2& soft = softLightTable();
    for (int x = done; x < width; ++x, sp += 4, tp += 4, d += 4) {
      int s[3];
      for (int k = 0; k < 3; ++k) s[k] = soft.at(tp[k + 1], d[k + 1]);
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
  curvesInto(src, tmp.get(), tables8());  // tmp carries the source's alpha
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

bool usable(const IplImage* src, const IplImage* dst) {
  return src && dst && src->nChannels == 4 && dst->nChannels == 4 && src->depth == IPL_DEPTH_8U &&
         dst->depth == IPL_DEPTH_8U && src->width == dst->width && src->height == dst->height &&
         src->width > 0 && src->height > 0;
}

}  // namespace

extern "C" void new_wb(const IplImage* src, IplImage* dst, int n, _Position* pos) {
  if (!usable(src, dst)) return;
  using Variant = void (*)(const IplImage*, IplImage*, _Position*);
  static constexpr Variant variants[] = {new_wb1, new_wb2, new_wb3, new_wb4, new_wb5,
                                         new_wb6, new_wb7, new_wb8, new_wb9};
  const Variant v = (n >= 2 && n <= 9) ? variants[n - 1] : new_wb1;
  fxutil::fxNoThrow([&] { v(src, dst, pos); });
}
