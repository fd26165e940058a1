#include "engine/pixel/texture_blend.h"

#include "engine/pixel/prmerge.h"
#include "engine/pixel/prsampler.h"

#include "engine/pixel/texture_blend_impl.h"
#include "engine/pixel/cpu_paths.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PR_ROW_AVX2 1
#endif

namespace pr {

int texture_weight(int opacity) { return int((int64_t(opacity) * 32768) / 100); }

PRVector4 texture_placement(int type, int tw, int th, int W, int H) {
  const int Sx = (tw - 1) * 32768;
  const int Sy = (th - 1) * 32768;
  PRVector4 v{0, 0, 0, 0};
  switch (type) {
    case 1:
    case 2: {
      const int sx = Sx / W, sy = Sy / H;
      v.dx = type == 1 ? std::min(sx, sy) : sx;
      v.dy = type == 1 ? std::min(sx, sy) : sy;
      break;
    }
    case 3: {
      // A picture under 7 pixels wide gives a band under one pixel: it is held at one column
      // instead of dividing by zero.
      const int h = std::max(1, int(float(W) * 0.16f));
      const int d = Sx / h;
      v.dx = v.dy = d;
      v.y0 = (3 * h / 7 - H) * d + d / 2;
      break;
    }
    default: {
      const double fx = double(Sx) / W, fy = double(Sy) / H;
      double scale;
      if (fx > fy) {
        scale = fy;
        v.x0 = int((Sx - int64_t(std::trunc(W * fy))) / 2);
      } else {
        scale = fx;
        v.y0 = int((Sy - int64_t(std::trunc(H * fx))) / 2);
      }
      v.dx = v.dy = int(std::trunc(scale));
      break;
    }
  }
  return v;
}

}  // namespace pr

namespace pr::texture_detail {

namespace {
template <class Mode>
void scalar_row(const RowBuf& buf, int n, int W, bool clip, uint8_t* d) {
  for (int i = 0; i < n; ++i) {
    PRColorA b{buf.br[i], buf.bg[i], buf.bb[i], buf.ba[i]};
    const PRColorA l{buf.lr[i], buf.lg[i], buf.lb[i], buf.la[i]};
    const int keep = b.a;
    PRMMerge<Mode>::template Set<15>::run(b, l, W);
    if (clip) b.a = keep;
    detail::write_pixel(d + 4 * i, b);
  }
}

#if PR_ROW_AVX2
#define PR_AVX2 __attribute__((target("avx2")))

template <RowMode K>
PR_AVX2 inline __m256i row_f(__m256i b, __m256i l) {
  if constexpr (K == RowMode::multiply) {
    return _mm256_srai_epi32(_mm256_mullo_epi32(b, l), 15);
  } else if constexpr (K == RowMode::screen) {
    return _mm256_sub_epi32(_mm256_add_epi32(b, l), _mm256_srai_epi32(_mm256_mullo_epi32(b, l), 15));
  } else if constexpr (K == RowMode::overlay || K == RowMode::hard_light) {
    const __m256i p = _mm256_srai_epi32(_mm256_mullo_epi32(b, l), 14);
    const __m256i sum2 = _mm256_slli_epi32(_mm256_add_epi32(b, l), 1);
    const __m256i high = _mm256_sub_epi32(_mm256_sub_epi32(sum2, _mm256_set1_epi32(32767)), p);
    const __m256i low = _mm256_cmpgt_epi32(_mm256_set1_epi32(16384), K == RowMode::overlay ? b : l);
    return _mm256_blendv_epi8(high, p, low);
  } else if constexpr (K == RowMode::soft_light) {
    // b << 15 (at most 2^30) is exact in a float. The scalar kernel truncates the double root of
    // it, which is the integer root (a root short of an integer misses it by more than the
    // rounding of a double). The float root is within one of it: one step down or up where its
    // square says so gives the same integer, eight lanes at a time.
    const __m256i bs = _mm256_slli_epi32(b, 15);
    __m256i root = _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(bs)));
    root = _mm256_add_epi32(root, _mm256_cmpgt_epi32(_mm256_mullo_epi32(root, root), bs));
    const __m256i next = _mm256_add_epi32(root, _mm256_set1_epi32(1));
    root = _mm256_sub_epi32(root, _mm256_cmpgt_epi32(_mm256_add_epi32(bs, _mm256_set1_epi32(1)),
                                                     _mm256_mullo_epi32(next, next)));
    const __m256i lowT = _mm256_sub_epi32(b, _mm256_srai_epi32(_mm256_mullo_epi32(b, b), 15));
    const __m256i highT = _mm256_sub_epi32(root, b);
    const __m256i t = _mm256_blendv_epi8(highT, lowT, _mm256_cmpgt_epi32(_mm256_set1_epi32(16384), l));
    const __m256i k = _mm256_sub_epi32(_mm256_slli_epi32(l, 1), _mm256_set1_epi32(32767));
    return _mm256_add_epi32(b, _mm256_srai_epi32(_mm256_mullo_epi32(k, t), 15));
  } else if constexpr (K == RowMode::lighten) {
    return _mm256_max_epi32(b, l);
  } else if constexpr (K == RowMode::darken) {
    return _mm256_min_epi32(b, l);
  } else if constexpr (K == RowMode::difference) {
    return _mm256_abs_epi32(_mm256_sub_epi32(b, l));
  } else if constexpr (K == RowMode::exclude) {
    return _mm256_sub_epi32(_mm256_add_epi32(b, l), _mm256_srai_epi32(_mm256_mullo_epi32(b, l), 14));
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

// One channel: the base (or the blend's colour over a transparent base), mixed and written as
// a byte in each 32-bit lane.
template <RowMode K>
PR_AVX2 inline __m256i row_channel(const int* bp, const int* lp, __m256i transparent, __m256i w, __m256i wc) {
  const __m256i l = _mm256_load_si256(reinterpret_cast<const __m256i*>(lp));
  const __m256i b = _mm256_blendv_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(bp)), l, transparent);
  const __m256i f = row_f<K>(b, l);
  __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(b, wc), _mm256_mullo_epi32(f, w)), 15);
  v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(32767));
  return _mm256_srli_epi32(v, 7);
}

template <RowMode K>
PR_AVX2 void avx2_row(const RowBuf& buf, int n, int W, bool clip, uint8_t* d) {
  const __m256i weight = _mm256_set1_epi32(W);
  for (int i = 0; i < n; i += 8) {
    const __m256i ba = _mm256_load_si256(reinterpret_cast<const __m256i*>(buf.ba + i));
    const __m256i la = _mm256_load_si256(reinterpret_cast<const __m256i*>(buf.la + i));
    const __m256i w = _mm256_srai_epi32(_mm256_mullo_epi32(weight, la), 15);
    const __m256i wc = _mm256_sub_epi32(_mm256_set1_epi32(32768), w);
    const __m256i transparent = _mm256_cmpeq_epi32(ba, _mm256_setzero_si256());
    // a + w - a w: also w over a transparent base and 32768 over an opaque one.
    __m256i a = ba;
    if (!clip) a = _mm256_sub_epi32(_mm256_add_epi32(ba, w), _mm256_srai_epi32(_mm256_mullo_epi32(ba, w), 15));
    a = _mm256_min_epi32(_mm256_max_epi32(a, _mm256_setzero_si256()), _mm256_set1_epi32(32895));
    a = _mm256_add_epi32(_mm256_srli_epi32(a, 7), _mm256_cmpgt_epi32(a, _mm256_set1_epi32(16383)));
    const __m256i r = row_channel<K>(buf.br + i, buf.lr + i, transparent, w, wc);
    const __m256i g = row_channel<K>(buf.bg + i, buf.lg + i, transparent, w, wc);
    const __m256i b = row_channel<K>(buf.bb + i, buf.lb + i, transparent, w, wc);
    const __m256i px = _mm256_or_si256(_mm256_or_si256(a, _mm256_slli_epi32(r, 8)),
                                       _mm256_or_si256(_mm256_slli_epi32(g, 16), _mm256_slli_epi32(b, 24)));
    if (n - i >= 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), px);
    } else {
      alignas(32) uint8_t tail[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(tail), px);
      std::memcpy(d + 4 * i, tail, size_t(4 * (n - i)));
    }
  }
}
template <bool Down>
PR_AVX2 void avx2_fill(RowBuf& buf, int n8, const uint8_t* photo, bool photoAlpha, const int* cols0,
                       const int* cols1, const int* colsFx, const uint8_t* r0, const uint8_t* r1, int fy,
                       const uint32_t* down, bool textureAlpha) {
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
    __m256i sums[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i sh = _mm_cvtsi32_si128(8 * k);
      const __m256i a00 = _mm256_and_si256(_mm256_srl_epi32(p00, sh), byte);
      const __m256i a10 = _mm256_and_si256(_mm256_srl_epi32(p10, sh), byte);
      const __m256i a01 = _mm256_and_si256(_mm256_srl_epi32(p01, sh), byte);
      const __m256i a11 = _mm256_and_si256(_mm256_srl_epi32(p11, sh), byte);
      const __m256i t0 =
          Down ? a00 : _mm256_add_epi32(a00, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(a10, a00), vfy), 15));
      const __m256i t1 =
          Down ? a01 : _mm256_add_epi32(a01, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(a11, a01), vfy), 15));
      sums[k] = _mm256_add_epi32(_mm256_slli_epi32(t0, 15), _mm256_mullo_epi32(_mm256_sub_epi32(t1, t0), fx));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(buf.lr + i), _mm256_srai_epi32(sums[1], 8));
    _mm256_store_si256(reinterpret_cast<__m256i*>(buf.lg + i), _mm256_srai_epi32(sums[2], 8));
    _mm256_store_si256(reinterpret_cast<__m256i*>(buf.lb + i), _mm256_srai_epi32(sums[3], 8));
    // Alpha: 128 and above gain one unit, (s + (s > 4194303) 32768) >> 8.
    const __m256i up = _mm256_and_si256(_mm256_cmpgt_epi32(sums[0], _mm256_set1_epi32(4194303)), full);
    _mm256_store_si256(reinterpret_cast<__m256i*>(buf.la + i),
                       textureAlpha ? _mm256_srai_epi32(_mm256_add_epi32(sums[0], up), 8) : full);
  }
}
#undef PR_AVX2
#endif
}  // namespace

void fill_row_fast(RowBuf& buf, int n8, const uint8_t* photo, bool photoAlpha, const int* o0, const int* o1,
                   const int* fx, const uint8_t* r0, const uint8_t* r1, int fy, const uint32_t* down,
                   bool textureAlpha) {
#if PR_ROW_AVX2
  if (down)
    avx2_fill<true>(buf, n8, photo, photoAlpha, o0, o1, fx, r0, r1, fy, down, textureAlpha);
  else
    avx2_fill<false>(buf, n8, photo, photoAlpha, o0, o1, fx, r0, r1, fy, down, textureAlpha);
#else
  (void)buf, (void)n8, (void)photo, (void)photoAlpha, (void)o0, (void)o1, (void)fx, (void)r0, (void)r1, (void)fy,
      (void)down, (void)textureAlpha;
#endif
}

bool row_kernel_available() {
#if PR_ROW_AVX2
  return use_avx2();
#else
  return false;
#endif
}

#define PR_ROW_MODES(X) \
  X(overlay) X(multiply) X(screen) X(soft_light) X(hard_light) X(lighten) X(darken) X(difference) X(exclude) \
  X(linear_dodge) X(linear_burn) X(opacity) X(color_dodge) X(color_burn) X(pin_light) X(hard_mix)

void blend_row_fast(RowMode mode, const RowBuf& buf, int n, int W, bool clip, uint8_t* d) {
#if PR_ROW_AVX2
#define PR_CASE(m) \
  case RowMode::m: avx2_row<RowMode::m>(buf, n, W, clip, d); return;
  switch (mode) { PR_ROW_MODES(PR_CASE) }
#undef PR_CASE
#endif
  blend_row_scalar(mode, buf, n, W, clip, d);
}

void blend_row_scalar(RowMode mode, const RowBuf& buf, int n, int W, bool clip, uint8_t* d) {
#define PR_CASE(m) \
  case RowMode::m: scalar_row<prmerge_hpp::m_##m>(buf, n, W, clip, d); return;
  switch (mode) { PR_ROW_MODES(PR_CASE) }
#undef PR_CASE
}
#undef PR_ROW_MODES

}  // namespace pr::texture_detail

namespace {
template <class Mode>
constexpr TextureBlendFunc by_mode = &texture_m<pr::PRMMerge<Mode>>;
}  // namespace

namespace m = pr::prmerge_hpp;

const TextureEntry entrys[20] = {
    {"opacity", by_mode<m::m_opacity>},
    {"darken", by_mode<m::m_darken>},
    {"lighten", by_mode<m::m_lighten>},
    {"multiply", by_mode<m::m_multiply>},
    {"screen", by_mode<m::m_screen>},
    {"color_dodge", by_mode<m::m_color_dodge>},
    {"color_burn", by_mode<m::m_color_burn>},
    {"linear_dodge", by_mode<m::m_linear_dodge>},
    {"linear_burn", by_mode<m::m_linear_burn>},
    {"overlay", by_mode<m::m_overlay>},
    {"hard_light", by_mode<m::m_hard_light>},
    {"soft_light", by_mode<m::m_soft_light>},
    {"vivid_light", by_mode<m::m_vivid_light>},
    {"linear_light", by_mode<m::m_linear_light>},
    {"pin_light", by_mode<m::m_pin_light>},
    {"hard_mix", by_mode<m::m_hard_mix>},
    {"difference", by_mode<m::m_difference>},
    {"exclude", by_mode<m::m_exclude>},
    {"color", &texture_m<pr::PRMColor>},
    {"luminosity", &texture_m<pr::PRMLuminosity>},
};

const char* const merge_mode[20] = {
    "opacity",     "darken",       "lighten",   "multiply",  "screen",     "color_dodge", "color_burn",
    "linear_dodge", "linear_burn", "overlay",   "hard_light", "soft_light", "vivid_light", "linear_light",
    "pin_light",   "hard_mix",     "difference", "exclude",  "color",      "luminosity",
};
