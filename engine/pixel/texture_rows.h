#pragma once
// The texture blend's row kernels, shared by texture_blend.cpp (the dispatch by mode) and the
// files that compile the texture_m instances, where each pipeline calls its own mode's kernel.
#include "engine/pixel/prmerge.h"

#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PR_ROW_AVX2 1
#endif

namespace pr::texture_detail {

// Row kernels: the common modes over a row of pixels in 32-bit lanes, eight at a step.
//
// Their results are the scalar kernel's (PRMMerge<mode>::Set<15>::run, then write_pixel) because
// every intermediate fits 32 bits for the inputs the texture pipelines give them: photo channels
// byte << 7 and texture channels bilinear sums >> 8 lie in 0..32640, alphas in 0..32768, and the
// weight W is in 0..32768 (opacity 0..100), so w = W a >> 15 <= 32768 and a * w <= 2^30.
// f(b, l) stays in 0..32768: multiply and screen plainly; overlay's p = b l >> 14 <= 32640 below
// b = 16384, and 2 (b + l) - 32767 - p is nondecreasing in b and l (each step adds 2 and takes
// away at most 2), so between its values at (16384, 0) = 1 and (32640, 32640) = 32768. Hence
// b (32768 - w) + f w <= 2^30, no 64-bit mix is needed and its clamp never acts. An opaque base
// (no alpha) behaves as alpha 32768 and a blend without alpha as alpha 32768: w = W, and the
// alpha writes 255. Any other input (opacity outside 0..100) stays with the scalar pipelines.
// The other modes keep f in 0..32768 as well: soft light is b plus at most the distance to the
// nearer of b's own bounds (t <= 8192, |2 l - 32767| t >> 15 < t); hard light is overlay with the
// roles swapped; exclude is b + l - 2 b l / 32768 (in 0..32768 for both in 0..32768); lighten,
// darken, difference, the linear dodge and burn and opacity pick or add inside the range.
// Colour dodge divides b << 15 (under 2^30) by 32768 - l (128 and up, as l <= 32640) and colour
// burn (32767 - b) << 15 by l + 1 (at least 1): neither divisor reaches zero, each quotient is
// limited to 32767 as the scalar kernel does, and the division is taken in doubles, whose
// quotient truncates to the integer one (a quotient short of an integer misses it by at least
// 1 / 32768, far above the rounding of a double). Pin light picks b, 2 l or 2 l - 32768 inside
// 0..32640; hard mix gives 0 or 32767. Vivid and linear light leave the range: they stay scalar.
enum class RowMode {
  overlay,
  multiply,
  screen,
  soft_light,
  hard_light,
  lighten,
  darken,
  difference,
  exclude,
  linear_dodge,
  linear_burn,
  opacity,
  color_dodge,
  color_burn,
  pin_light,
  hard_mix
};

template <class M>
constexpr int row_mode_of = -1;
#define PR_ROW_MODE(mode) \
  template <>             \
  inline constexpr int row_mode_of<pr::PRMMerge<pr::prmerge_hpp::m_##mode>> = int(RowMode::mode);
PR_ROW_MODE(overlay)
PR_ROW_MODE(multiply)
PR_ROW_MODE(screen)
PR_ROW_MODE(soft_light)
PR_ROW_MODE(hard_light)
PR_ROW_MODE(lighten)
PR_ROW_MODE(darken)
PR_ROW_MODE(difference)
PR_ROW_MODE(exclude)
PR_ROW_MODE(linear_dodge)
PR_ROW_MODE(linear_burn)
PR_ROW_MODE(opacity)
PR_ROW_MODE(color_dodge)
PR_ROW_MODE(color_burn)
PR_ROW_MODE(pin_light)
PR_ROW_MODE(hard_mix)
#undef PR_ROW_MODE

constexpr int kRowChunk = 64;

// Base and blend channels of up to kRowChunk pixels, one array a channel.
struct RowBuf {
  alignas(32) int br[kRowChunk], bg[kRowChunk], bb[kRowChunk], ba[kRowChunk];
  alignas(32) int lr[kRowChunk], lg[kRowChunk], lb[kRowChunk], la[kRowChunk];
};

// Whether this processor runs the vector row kernel.
bool row_kernel_available();
// Writes n (1..kRowChunk) A R G B pixels to d from buf with weight W; clip keeps the base alpha.
// Only for inputs in the ranges above.
void blend_row_fast(RowMode mode, const RowBuf& buf, int n, int W, bool clip, uint8_t* d);
// The same through the scalar kernels, pixel by pixel.
void blend_row_scalar(RowMode mode, const RowBuf& buf, int n, int W, bool clip, uint8_t* d);

// Soft light's two terms of each base b in 0..32768, each in 0..8192: b - b b / 32768 (taken for
// a blend below 16384) in the low 16 bits, root(b << 15) - b in the high 16 bits. Made on first
// use, 128 KB.
inline const int32_t* soft_light_terms() {
  static const std::vector<int32_t> table = [] {
    const int32_t* roots = prmerge_hpp::soft_root_table();
    std::vector<int32_t> t(32769);
    for (int b = 0; b <= 32768; ++b) t[size_t(b)] = (b - ((b * b) >> 15)) | ((roots[b] - b) << 16);
    return t;
  }();
  return table.data();
}

#if PR_ROW_AVX2
#define PR_AVX2 __attribute__((target("avx2")))

template <RowMode K>
PR_AVX2 inline __m256i row_f(__m256i b, __m256i l, const int32_t* terms, __m256i valid) {
  // b l: both in 0..32640, so each lane is a 16-bit pair with a zero high half and one
  // multiply-add of the pairs is the product.
  if constexpr (K == RowMode::multiply) {
    return _mm256_srai_epi32(_mm256_madd_epi16(b, l), 15);
  } else if constexpr (K == RowMode::screen) {
    return _mm256_sub_epi32(_mm256_add_epi32(b, l), _mm256_srai_epi32(_mm256_madd_epi16(b, l), 15));
  } else if constexpr (K == RowMode::overlay || K == RowMode::hard_light) {
    const __m256i p = _mm256_srai_epi32(_mm256_madd_epi16(b, l), 14);
    const __m256i sum2 = _mm256_slli_epi32(_mm256_add_epi32(b, l), 1);
    const __m256i high = _mm256_sub_epi32(_mm256_sub_epi32(sum2, _mm256_set1_epi32(32767)), p);
    const __m256i low = _mm256_cmpgt_epi32(_mm256_set1_epi32(16384), K == RowMode::overlay ? b : l);
    return _mm256_blendv_epi8(high, p, low);
  } else if constexpr (K == RowMode::soft_light) {
    // Both terms of the base come from one table read (soft_light_terms); k t fits 32 bits and
    // both factors fit 16, so one multiply-add of 16-bit pairs (the high halves: k's sign and
    // t's zero) gives it. Lanes past the row's end hold no base: they read nothing.
    const __m256i e = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), terms, b, valid, 4);
    const __m256i t = _mm256_blendv_epi8(_mm256_srli_epi32(e, 16), _mm256_and_si256(e, _mm256_set1_epi32(0xFFFF)),
                                         _mm256_cmpgt_epi32(_mm256_set1_epi32(16384), l));
    const __m256i k = _mm256_sub_epi32(_mm256_slli_epi32(l, 1), _mm256_set1_epi32(32767));
    return _mm256_add_epi32(b, _mm256_srai_epi32(_mm256_madd_epi16(k, t), 15));
  } else if constexpr (K == RowMode::lighten) {
    return _mm256_max_epi32(b, l);
  } else if constexpr (K == RowMode::darken) {
    return _mm256_min_epi32(b, l);
  } else if constexpr (K == RowMode::difference) {
    return _mm256_abs_epi32(_mm256_sub_epi32(b, l));
  } else if constexpr (K == RowMode::exclude) {
    return _mm256_sub_epi32(_mm256_add_epi32(b, l), _mm256_srai_epi32(_mm256_madd_epi16(b, l), 14));
  } else if constexpr (K == RowMode::linear_dodge) {
    return _mm256_min_epi32(_mm256_add_epi32(b, l), _mm256_set1_epi32(32767));
  } else if constexpr (K == RowMode::linear_burn) {
    return _mm256_max_epi32(_mm256_sub_epi32(_mm256_add_epi32(b, l), _mm256_set1_epi32(32767)), _mm256_setzero_si256());
  } else if constexpr (K == RowMode::color_dodge || K == RowMode::color_burn) {
    const __m256i num = K == RowMode::color_dodge ? _mm256_slli_epi32(b, 15)
                                                  : _mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(32767), b), 15);
    const __m256i den = K == RowMode::color_dodge ? _mm256_sub_epi32(_mm256_set1_epi32(32768), l)
                                                  : _mm256_add_epi32(l, _mm256_set1_epi32(1));
    const __m128i qlo = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(num)),
                                                          _mm256_cvtepi32_pd(_mm256_castsi256_si128(den))));
    const __m128i qhi = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(num, 1)),
                                                          _mm256_cvtepi32_pd(_mm256_extracti128_si256(den, 1))));
    const __m256i q = _mm256_min_epi32(_mm256_inserti128_si256(_mm256_castsi128_si256(qlo), qhi, 1),
                                       _mm256_set1_epi32(32767));
    // Burn: 32767 - q below 32768, else 0; q limited to 32767 gives the same.
    return K == RowMode::color_dodge ? q : _mm256_sub_epi32(_mm256_set1_epi32(32767), q);
  } else if constexpr (K == RowMode::pin_light) {
    const __m256i l2 = _mm256_slli_epi32(l, 1);
    const __m256i low = _mm256_sub_epi32(l2, _mm256_set1_epi32(32768));
    // 2 l below b: 2 l; else b below 2 l - 32768: 2 l - 32768; else b.
    const __m256i inner = _mm256_blendv_epi8(b, low, _mm256_cmpgt_epi32(low, b));
    return _mm256_blendv_epi8(inner, l2, _mm256_cmpgt_epi32(b, l2));
  } else if constexpr (K == RowMode::hard_mix) {
    const __m256i dark = _mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_set1_epi32(32767), b), l);
    return _mm256_andnot_si256(dark, _mm256_set1_epi32(32767));
  } else {
    return l;  // opacity
  }
}

// How a block of eight pixels is mixed with its blend, by the weights w of its lanes.
//   full:  w is 32768 in every lane, and the mix is the blend f itself.
//   below: w is under 32768 in every lane. f - b lies in -32640..32767 (f and b in 0..32768,
//          b at most 32640, and no mode gives f = 32768 over a base of 0), so both factors of
//          (f - b) w fit 16 bits and one multiply-add of 16-bit pairs is the product.
//   any:   a 32-bit product.
enum class Mix { full, below, any };

// One channel: the base (or the blend's colour over a transparent base), mixed and written as
// a byte in each 32-bit lane. The mix (b (32768 - w) + f w) >> 15 is taken as b + ((f - b) w >> 15),
// the same integer (b 32768 is a multiple of 32768) for one product instead of two; over these
// inputs every mode's f - b lies within +-32769, so (f - b) w stays inside 32 bits.
template <RowMode K, Mix X>
PR_AVX2 inline __m256i row_channel(const int* bp, const int* lp, __m256i transparent, __m256i w,
                                   const int32_t* terms, __m256i valid) {
  const __m256i l = _mm256_load_si256(reinterpret_cast<const __m256i*>(lp));
  const __m256i b = _mm256_blendv_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(bp)), l, transparent);
  const __m256i f = row_f<K>(b, l, terms, valid);
  __m256i v = f;
  if constexpr (X == Mix::below)
    v = _mm256_add_epi32(b, _mm256_srai_epi32(_mm256_madd_epi16(_mm256_sub_epi32(f, b), w), 15));
  else if constexpr (X == Mix::any)
    v = _mm256_add_epi32(b, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(f, b), w), 15));
  v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(32767));
  return _mm256_srli_epi32(v, 7);
}

// Eight pixels from i on, as written: the alpha, then the three channels. valid: the lanes
// inside the row.
template <RowMode K, Mix X>
PR_AVX2 inline __m256i row_block(const RowBuf& buf, int i, __m256i w, bool clip, const int32_t* terms,
                                 __m256i valid) {
  const __m256i ba = _mm256_load_si256(reinterpret_cast<const __m256i*>(buf.ba + i));
  const __m256i transparent = _mm256_cmpeq_epi32(ba, _mm256_setzero_si256());
  // a + w - a w: also w over a transparent base and 32768 over an opaque one (and 32768 at full
  // weight, which writes 255).
  __m256i a = ba;
  if (!clip) {
    if constexpr (X == Mix::full)
      a = _mm256_set1_epi32(32768);
    else
      a = _mm256_sub_epi32(_mm256_add_epi32(ba, w), _mm256_srai_epi32(_mm256_mullo_epi32(ba, w), 15));
  }
  a = _mm256_min_epi32(_mm256_max_epi32(a, _mm256_setzero_si256()), _mm256_set1_epi32(32895));
  a = _mm256_add_epi32(_mm256_srli_epi32(a, 7), _mm256_cmpgt_epi32(a, _mm256_set1_epi32(16383)));
  const __m256i r = row_channel<K, X>(buf.br + i, buf.lr + i, transparent, w, terms, valid);
  const __m256i g = row_channel<K, X>(buf.bg + i, buf.lg + i, transparent, w, terms, valid);
  const __m256i b = row_channel<K, X>(buf.bb + i, buf.lb + i, transparent, w, terms, valid);
  return _mm256_or_si256(_mm256_or_si256(a, _mm256_slli_epi32(r, 8)),
                         _mm256_or_si256(_mm256_slli_epi32(g, 16), _mm256_slli_epi32(b, 24)));
}

template <RowMode K>
PR_AVX2 inline void avx2_row(const RowBuf& buf, int n, int W, bool clip, uint8_t* d) {
  const int32_t* terms = K == RowMode::soft_light ? soft_light_terms() : nullptr;
  const __m256i weight = _mm256_set1_epi32(W);
  const __m256i one = _mm256_set1_epi32(32768);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int i = 0; i < n; i += 8) {
    const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lanes);
    const __m256i la = _mm256_load_si256(reinterpret_cast<const __m256i*>(buf.la + i));
    const __m256i w = _mm256_srai_epi32(_mm256_mullo_epi32(weight, la), 15);
    __m256i px;
    if (W < 32768)
      px = row_block<K, Mix::below>(buf, i, w, clip, terms, valid);
    else if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(la, one)) == -1)
      px = row_block<K, Mix::full>(buf, i, w, clip, terms, valid);
    else
      px = row_block<K, Mix::any>(buf, i, w, clip, terms, valid);
    if (n - i >= 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), px);
    } else {
      alignas(32) uint8_t tail[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(tail), px);
      std::memcpy(d + 4 * i, tail, size_t(4 * (n - i)));
    }
  }
}
template <bool Down, bool TextureAlpha>
PR_AVX2 inline void avx2_fill(RowBuf& buf, int n8, const uint8_t* photo, bool photoAlpha, const int* cols0,
                              const int* cols1, const int* colsFx, const uint8_t* r0, const uint8_t* r1, int fy,
                              const uint32_t* down) {
  const __m256i byte = _mm256_set1_epi32(255);
  const __m256i vfy = _mm256_set1_epi32(fy);
  const __m256i full = _mm256_set1_epi32(32768);
  const int* row0 = reinterpret_cast<const int*>(r0);
  const int* row1 = reinterpret_cast<const int*>(r1);
  const int* stepped = reinterpret_cast<const int*>(down);
  for (int i = 0; i < n8; i += 8) {
    const __m256i o0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols0 + i));
    const __m256i o1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols1 + i));
    const __m256i fx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colsFx + i));
    // Down: the two texels of a pixel already stepped down the rows (offsets are texel * 4).
    const __m256i p00 = _mm256_i32gather_epi32(Down ? stepped : row0, o0, 1);
    const __m256i p01 = _mm256_i32gather_epi32(Down ? stepped : row0, o1, 1);
    const __m256i p10 = Down ? p00 : _mm256_i32gather_epi32(row1, o0, 1);
    const __m256i p11 = Down ? p01 : _mm256_i32gather_epi32(row1, o1, 1);
    // The photo: bytes << 7, alpha by the reading rule (a + (a >> 7)) << 7.
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(photo + 4 * i));
    const __m256i pa = _mm256_and_si256(px, byte);
    _mm256_store_si256(reinterpret_cast<__m256i*>(buf.ba + i),
                       photoAlpha ? _mm256_slli_epi32(_mm256_add_epi32(pa, _mm256_srli_epi32(pa, 7)), 7) : full);
    _mm256_store_si256(reinterpret_cast<__m256i*>(buf.br + i),
                       _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(px, 8), byte), 7));
    _mm256_store_si256(reinterpret_cast<__m256i*>(buf.bg + i),
                       _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(px, 16), byte), 7));
    _mm256_store_si256(reinterpret_cast<__m256i*>(buf.bb + i), _mm256_slli_epi32(_mm256_srli_epi32(px, 24), 7));
    // The texture, byte k of each texel: down the two columns (t = top + floor((bottom - top) fy
    // / 32768)), then across: s = t0 32768 + (t1 - t0) fx, as the sampler's four-byte step.
    // Without texture alpha its byte is not needed. The differences (within +-255, sign in the
    // high half) and fractions (0..32767, zero high half) are 16-bit pairs: one multiply-add each.
    __m256i sums[4];
    sums[0] = full;
    for (int k = TextureAlpha ? 0 : 1; k < 4; ++k) {
      const __m128i sh = _mm_cvtsi32_si128(8 * k);
      const __m256i a00 = _mm256_and_si256(_mm256_srl_epi32(p00, sh), byte);
      const __m256i a10 = _mm256_and_si256(_mm256_srl_epi32(p10, sh), byte);
      const __m256i a01 = _mm256_and_si256(_mm256_srl_epi32(p01, sh), byte);
      const __m256i a11 = _mm256_and_si256(_mm256_srl_epi32(p11, sh), byte);
      const __m256i t0 =
          Down ? a00 : _mm256_add_epi32(a00, _mm256_srai_epi32(_mm256_madd_epi16(_mm256_sub_epi32(a10, a00), vfy), 15));
      const __m256i t1 =
          Down ? a01 : _mm256_add_epi32(a01, _mm256_srai_epi32(_mm256_madd_epi16(_mm256_sub_epi32(a11, a01), vfy), 15));
      sums[k] = _mm256_add_epi32(_mm256_slli_epi32(t0, 15), _mm256_madd_epi16(_mm256_sub_epi32(t1, t0), fx));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(buf.lr + i), _mm256_srai_epi32(sums[1], 8));
    _mm256_store_si256(reinterpret_cast<__m256i*>(buf.lg + i), _mm256_srai_epi32(sums[2], 8));
    _mm256_store_si256(reinterpret_cast<__m256i*>(buf.lb + i), _mm256_srai_epi32(sums[3], 8));
    // Alpha: 128 and above gain one unit, (s + (s > 4194303) 32768) >> 8.
    if constexpr (TextureAlpha) {
      const __m256i up = _mm256_and_si256(_mm256_cmpgt_epi32(sums[0], _mm256_set1_epi32(4194303)), full);
      _mm256_store_si256(reinterpret_cast<__m256i*>(buf.la + i), _mm256_srai_epi32(_mm256_add_epi32(sums[0], up), 8));
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i*>(buf.la + i), full);
    }
  }
}
#undef PR_AVX2
#endif

// Fills the first n8 (a multiple of 8, at most kRowChunk) pixels of buf as the photo and texture
// samplers would, eight at a step: the photo's pixels from `photo` on (with or without alpha),
// the texture's bilinear samples at columns o0, o1 (byte offsets) and fractions fx: from rows r0
// and r1 at vertical fraction fy, or, when `down` is given, from the row of texels the sampler
// already stepped down to fy (the same bytes, four to a texel). Vector row kernels only.
inline void fill_row_fast(RowBuf& buf, int n8, const uint8_t* photo, bool photoAlpha, const int* o0, const int* o1,
                          const int* fx, const uint8_t* r0, const uint8_t* r1, int fy, const uint32_t* down,
                          bool textureAlpha) {
#if PR_ROW_AVX2
  if (down && textureAlpha)
    avx2_fill<true, true>(buf, n8, photo, photoAlpha, o0, o1, fx, r0, r1, fy, down);
  else if (down)
    avx2_fill<true, false>(buf, n8, photo, photoAlpha, o0, o1, fx, r0, r1, fy, down);
  else if (textureAlpha)
    avx2_fill<false, true>(buf, n8, photo, photoAlpha, o0, o1, fx, r0, r1, fy, down);
  else
    avx2_fill<false, false>(buf, n8, photo, photoAlpha, o0, o1, fx, r0, r1, fy, down);
#else
  (void)buf, (void)n8, (void)photo, (void)photoAlpha, (void)o0, (void)o1, (void)fx, (void)r0, (void)r1, (void)fy,
      (void)down, (void)textureAlpha;
#endif
}

// One mode's row, as blend_row_fast(K, ...) writes it.
template <RowMode K>
inline void blend_row_mode(const RowBuf& buf, int n, int W, bool clip, uint8_t* d) {
#if PR_ROW_AVX2
  avx2_row<K>(buf, n, W, clip, d);
#else
  blend_row_scalar(K, buf, n, W, clip, d);
#endif
}

}  // namespace pr::texture_detail
