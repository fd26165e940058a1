// Separable Gaussian blur with integer weights, and its high-pass remainder around mid-grey.
// Both passes repeat the edge row or column outward.
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include <opencv2/core.hpp>

#include "engine/effects/effect_common.h"
#include "engine/effects/gauss.h"
#include "engine/effects/looks_bytes.h"
#include "engine/pixel/cpu_paths.h"
#include "engine/effects/zqeffect2.h"

namespace looks {

std::vector<int> gaussWeights(float sigma) {
  if (!(sigma > 0.0f)) return {1024};  // no spread (or not a number): the identity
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

// One output line of the separable blur: out[i] = (w0 * c[i] + sum_k wk * (a_k[i] + b_k[i]) + 512)
// >> 10, limited to 255, where a_k and b_k are the lines k taps before and after. Sixteen bytes
// at a time: the terms are paired, each pair multiplied by its two weights and summed into
// 32 bits in one step (pmaddwd); the sums stay in registers across all taps.
void blurLineFrom(const uint8_t* c, const uint8_t* const* a, const uint8_t* const* b, const int16_t* w, int K,
                  int n, uint8_t* out, int start) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(512);
  // The term of tap k as two vectors of eight 16-bit values: the centre alone, else a + b.
  auto term = [&](int k, int i, __m128i& lo, __m128i& hi) {
    if (k == 0) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
      lo = _mm_unpacklo_epi8(v, zero);
      hi = _mm_unpackhi_epi8(v, zero);
    } else if (k < K) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a[k] + i));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b[k] + i));
      lo = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
      hi = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
    } else {
      lo = hi = zero;
    }
  };
  int i = start;
  for (; i + 16 <= n; i += 16) {
    __m128i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (int k = 0; k < K; k += 2) {
      __m128i l0, h0, l1, h1;
      term(k, i, l0, h0);
      term(k + 1, i, l1, h1);
      const int16_t w1 = k + 1 < K ? w[k + 1] : 0;
      const __m128i wp = _mm_set1_epi32(int32_t(uint16_t(w[k])) | (int32_t(uint16_t(w1)) << 16));
      acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(l0, l1), wp));
      acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi16(l0, l1), wp));
      acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi16(h0, h1), wp));
      acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi16(h0, h1), wp));
    }
    acc0 = _mm_srai_epi32(_mm_add_epi32(acc0, round), 10);
    acc1 = _mm_srai_epi32(_mm_add_epi32(acc1, round), 10);
    acc2 = _mm_srai_epi32(_mm_add_epi32(acc2, round), 10);
    acc3 = _mm_srai_epi32(_mm_add_epi32(acc3, round), 10);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(acc0, acc1), _mm_packs_epi32(acc2, acc3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
  }
  for (; i < n; ++i) {
    int32_t acc = int32_t(w[0]) * c[i];
    for (int k = 1; k < K; ++k) acc += w[k] * (a[k][i] + b[k][i]);
    out[i] = uint8_t(std::min((acc + 512) >> 10, 255));
  }
}

#define LOOKS_AVX2 __attribute__((target("avx2")))

LOOKS_AVX2 inline void widen32(const uint8_t* p, __m256i& lo, __m256i& hi) {
  lo = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  hi = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
}

// The term of tap k at byte i (see blurLineFrom), as two vectors of sixteen 16-bit values.
LOOKS_AVX2 inline void term32(const uint8_t* c, const uint8_t* const* a, const uint8_t* const* b, int K, int k,
                              int i, __m256i& lo, __m256i& hi) {
  if (k == 0) {
    widen32(c + i, lo, hi);
  } else if (k < K) {
    __m256i al, ah, bl, bh;
    widen32(a[k] + i, al, ah);
    widen32(b[k] + i, bl, bh);
    lo = _mm256_add_epi16(al, bl);
    hi = _mm256_add_epi16(ah, bh);
  } else {
    lo = hi = _mm256_setzero_si256();
  }
}

// The same line with 32 bytes at a time, for processors with AVX2 (the same integer steps, so
// the same bytes).
LOOKS_AVX2 void blurLineAvx2(const uint8_t* c, const uint8_t* const* a, const uint8_t* const* b, const int16_t* w,
                             int K, int n, uint8_t* out) {
  const __m256i round = _mm256_set1_epi32(512);
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    for (int k = 0; k < K; k += 2) {
      __m256i l0, h0, l1, h1;
      term32(c, a, b, K, k, i, l0, h0);
      term32(c, a, b, K, k + 1, i, l1, h1);
      const int16_t w1 = k + 1 < K ? w[k + 1] : 0;
      const __m256i wp = _mm256_set1_epi32(int32_t(uint16_t(w[k])) | (int32_t(uint16_t(w1)) << 16));
      // unpack works within 128-bit lanes: acc0/acc1 hold bytes 0-3, 8-11 / 4-7, 12-15 of each
      // half; the packs below undo that interleave.
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi16(l0, l1), wp));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi16(l0, l1), wp));
      acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi16(h0, h1), wp));
      acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi16(h0, h1), wp));
    }
    acc0 = _mm256_srai_epi32(_mm256_add_epi32(acc0, round), 10);
    acc1 = _mm256_srai_epi32(_mm256_add_epi32(acc1, round), 10);
    acc2 = _mm256_srai_epi32(_mm256_add_epi32(acc2, round), 10);
    acc3 = _mm256_srai_epi32(_mm256_add_epi32(acc3, round), 10);
    // packs within lanes restores the 16-bit order of l (and of h); then bytes, then fix the
    // lane order of the 64-bit quarters.
    const __m256i lo16 = _mm256_packs_epi32(acc0, acc1);  // the 16 values of l, in order
    const __m256i hi16 = _mm256_packs_epi32(acc2, acc3);  // the 16 values of h, in order
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo16, hi16), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
  }
  if (i < n) blurLineFrom(c, a, b, w, K, n, out, i);
}

// The same line from byte products (AVX2, AVX-512): the bytes of two lines are interleaved and each
// pair multiplied by the lines' weights and summed into 16 bits in one step (pmaddubsw), with no
// widening to 16 bits first. The 16-bit sums are moved into 32 bits before they can pass 65535,
// so the integer sums, and the bytes, are those of the other forms. Weights above 127 do not fit
// a signed byte: those kernels keep the form above (byteProducts says which).
bool byteProducts(const int16_t* w, int K) {
  for (int k = 0; k < K; ++k)
    if (w[k] < 0 || w[k] > 127) return false;
  return true;
}

// The terms of one line for the byte-product forms. Each term is a pair of lines whose bytes are
// interleaved and multiplied by their two weights, at most 128 together so that a pair's sum stays
// within the signed 16-bit limit: the heaviest line left with the lightest when they fit, else
// alone. Terms run in groups whose 16-bit sum stays within 65535.
struct BytePlan {
  static constexpr int kMaxTerms = 128;
  const uint8_t* p[kMaxTerms];
  const uint8_t* q[kMaxTerms];
  int16_t weights[kMaxTerms];  // the two weight bytes of a term
  int groupEnd[kMaxTerms];
  int terms = 0, groups = 0;

  BytePlan(const uint8_t* c, const uint8_t* const* a, const uint8_t* const* b, const int16_t* w, int K) {
    const uint8_t* line[kMaxTerms];
    int weight[kMaxTerms];
    int lines = 0;
    line[lines] = c;
    weight[lines++] = w[0];
    for (int k = 1; k < K; ++k) {
      // Insertion by falling weight keeps the pairing below simple.
      for (const uint8_t* l : {a[k], b[k]}) {
        int j = lines++;
        for (; j > 0 && weight[j - 1] < w[k]; --j) {
          line[j] = line[j - 1];
          weight[j] = weight[j - 1];
        }
        line[j] = l;
        weight[j] = w[k];
      }
    }
    int budget = 0;
    auto add = [&](const uint8_t* x, const uint8_t* y, int w0, int w1) {
      const int cost = 255 * (w0 + w1);
      if (terms > 0 && budget + cost > 65535) {
        groupEnd[groups++] = terms;
        budget = 0;
      }
      budget += cost;
      p[terms] = x;
      q[terms] = y;
      weights[terms] = int16_t(uint16_t(uint8_t(w0)) | uint16_t(uint8_t(w1)) << 8);
      ++terms;
    };
    for (int h = 0, l = lines - 1; h <= l; ++h) {
      if (h < l && weight[h] + weight[l] <= 128) {
        add(line[h], line[l], weight[h], weight[l]);
        --l;
      } else {
        add(line[h], line[h], weight[h], 0);
      }
    }
    groupEnd[groups++] = terms;
  }
};

// The 32-bit shifts and minimum over every element of a vector. GCC 12's unmasked 512-bit forms
// pass an uninitialised vector (read before it is set, in its own header) as the source of the
// elements a mask leaves out, though no mask leaves any out; the zero-masked forms with every
// element selected are the same instructions and read nothing undefined.
#define LOOKS_EVERY32_256(Op, ...) _mm256_##Op##_epi32(__VA_ARGS__)
#define LOOKS_EVERY32_512(Op, ...) _mm512_maskz_##Op##_epi32(__mmask16(0xFFFF), __VA_ARGS__)

// The vector operations the byte-product blocks use, at a width of Bits (256 or 512: the
// intrinsics share their names but for the width). Plain inline functions of the width's target:
// the block template below has no target of its own and is flattened into bytesBlocksAvx2 /
// bytesBlocksAvx512, where these are inlined in turn.
#define LOOKS_LANES(Name, Bits, Target)                                                                    \
  struct Name {                                                                                            \
    using V = __m##Bits##i;                                                                                \
    static constexpr int kBytes = Bits / 8;                                                                \
    Target static V zero() { return _mm##Bits##_setzero_si##Bits(); }                                      \
    Target static V set16(int16_t x) { return _mm##Bits##_set1_epi16(x); }                                 \
    Target static V set32(int32_t x) { return _mm##Bits##_set1_epi32(x); }                                 \
    Target static V load(const uint8_t* p) { return _mm##Bits##_loadu_si##Bits(reinterpret_cast<const V*>(p)); } \
    Target static void store(uint8_t* p, V v) { _mm##Bits##_storeu_si##Bits(reinterpret_cast<V*>(p), v); }  \
    Target static V add16(V a, V b) { return _mm##Bits##_add_epi16(a, b); }                                \
    Target static V add32(V a, V b) { return _mm##Bits##_add_epi32(a, b); }                                \
    Target static V min32(V a, V b) { return LOOKS_EVERY32_##Bits(min, a, b); }                            \
    Target static V and_(V a, V b) { return _mm##Bits##_and_si##Bits(a, b); }                              \
    Target static V or_(V a, V b) { return _mm##Bits##_or_si##Bits(a, b); }                                 \
    Target static V srli32by16(V v) { return LOOKS_EVERY32_##Bits(srli, v, 16); }                          \
    Target static V slli32by16(V v) { return LOOKS_EVERY32_##Bits(slli, v, 16); }                          \
    Target static V srai32by10(V v) { return LOOKS_EVERY32_##Bits(srai, v, 10); }                          \
    Target static V unpacklo8(V a, V b) { return _mm##Bits##_unpacklo_epi8(a, b); }                        \
    Target static V unpackhi8(V a, V b) { return _mm##Bits##_unpackhi_epi8(a, b); }                        \
    Target static V maddubs16(V a, V b) { return _mm##Bits##_maddubs_epi16(a, b); }                        \
    Target static V packus16(V a, V b) { return _mm##Bits##_packus_epi16(a, b); }                          \
  };
#define LOOKS_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
LOOKS_LANES(Lanes256, 256, LOOKS_AVX2)
LOOKS_LANES(Lanes512, 512, LOOKS_AVX512)
#undef LOOKS_LANES
#undef LOOKS_EVERY32_256
#undef LOOKS_EVERY32_512

// The template's body only ever runs flattened into the two targeted callers below, where the
// vectors it hands to the operations above stay in registers: the default-target ABI the compiler
// warns about never applies. (The compiler checks instantiations at the end of the file, so the
// warning stays off from here on.)
#pragma GCC diagnostic ignored "-Wpsabi"
// Bytes i.. of the line in blocks of two vectors (each vector's bytes unpacked into two halves,
// since unpack works per 128-bit lane); returns where it stopped.
template <class L>
[[gnu::always_inline]] inline int bytesBlocks(const BytePlan& plan, int i, int n, uint8_t* out) {
  using V = typename L::V;
  constexpr int kStep = 2 * L::kBytes;
  V wv[BytePlan::kMaxTerms];
  for (int t = 0; t < plan.terms; ++t) wv[t] = L::set16(plan.weights[t]);
  const V zero = L::zero();
  const V low16 = L::set32(0xFFFF);
  const V round = L::set32(512);
  const V top = L::set32(255);
  // The sums come by reference: a 512-bit vector passed by value is an ABI the compiler warns of.
  auto finish = [&](const V& evenSums, const V& oddSums) {
    const V e = L::min32(L::srai32by10(L::add32(evenSums, round)), top);
    const V o = L::min32(L::srai32by10(L::add32(oddSums, round)), top);
    return L::or_(e, L::slli32by16(o));
  };
  // Two vectors at a time share the pointer and weight loads of each term.
  for (; i + kStep <= n; i += kStep) {
    // lo: the low eight bytes of each 128-bit lane of a vector as 16-bit sums, hi: the high eight;
    // in 32 bits, the even and the odd 16-bit elements apart.
    V e0 = zero, o0 = zero, e1 = zero, o1 = zero, e2 = zero, o2 = zero, e3 = zero, o3 = zero;
    int t = 0;
    for (int g = 0; g < plan.groups; ++g) {
      V lo0 = zero, hi0 = zero, lo1 = zero, hi1 = zero;
      for (const int end = plan.groupEnd[g]; t < end; ++t) {
        const uint8_t* x = plan.p[t] + i;
        const uint8_t* y = plan.q[t] + i;
        const V wt = wv[t];
        const V x0 = L::load(x);
        const V y0 = L::load(y);
        const V x1 = L::load(x + L::kBytes);
        const V y1 = L::load(y + L::kBytes);
        lo0 = L::add16(lo0, L::maddubs16(L::unpacklo8(x0, y0), wt));
        hi0 = L::add16(hi0, L::maddubs16(L::unpackhi8(x0, y0), wt));
        lo1 = L::add16(lo1, L::maddubs16(L::unpacklo8(x1, y1), wt));
        hi1 = L::add16(hi1, L::maddubs16(L::unpackhi8(x1, y1), wt));
      }
      e0 = L::add32(e0, L::and_(lo0, low16));
      o0 = L::add32(o0, L::srli32by16(lo0));
      e1 = L::add32(e1, L::and_(hi0, low16));
      o1 = L::add32(o1, L::srli32by16(hi0));
      e2 = L::add32(e2, L::and_(lo1, low16));
      o2 = L::add32(o2, L::srli32by16(lo1));
      e3 = L::add32(e3, L::and_(hi1, low16));
      o3 = L::add32(o3, L::srli32by16(hi1));
    }
    // Both halves hold their 16-bit values in unpack order, which the lane-wise pack undoes.
    L::store(out + i, L::packus16(finish(e0, o0), finish(e1, o1)));
    L::store(out + i + L::kBytes, L::packus16(finish(e2, o2), finish(e3, o3)));
  }
  return i;
}

// Blocks of 64 bytes.
LOOKS_AVX2 [[gnu::flatten]] int bytesBlocksAvx2(const BytePlan& plan, int i, int n, uint8_t* out) {
  return bytesBlocks<Lanes256>(plan, i, n, out);
}
// Blocks of 128 bytes.
LOOKS_AVX512 [[gnu::flatten]] int bytesBlocksAvx512(const BytePlan& plan, int i, int n, uint8_t* out) {
  return bytesBlocks<Lanes512>(plan, i, n, out);
}

// The line from byte products: 128-byte blocks where the processor has 512-bit byte operations,
// then 64-byte blocks, then the 16-byte and byte forms for the tail.
void blurLineBytes(const uint8_t* c, const uint8_t* const* a, const uint8_t* const* b, const int16_t* w, int K,
                   int n, uint8_t* out) {
  static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  const BytePlan plan(c, a, b, w, K);
  int i = wide ? bytesBlocksAvx512(plan, 0, n, out) : 0;
  i = bytesBlocksAvx2(plan, i, n, out);
  if (i < n) blurLineFrom(c, a, b, w, K, n, out, i);
}

void blurLine(const uint8_t* c, const uint8_t* const* a, const uint8_t* const* b, const int16_t* w, int K, int n,
              uint8_t* out) {
  blurLineFrom(c, a, b, w, K, n, out, 0);
}

using LineFn = void (*)(const uint8_t*, const uint8_t* const*, const uint8_t* const*, const int16_t*, int, int,
                        uint8_t*);
// The fastest line routine this processor runs for the weights w.
LineFn lineRoutine(const std::vector<int16_t>& w) {
  if (!pr::use_avx2()) return &blurLine;
  return int(w.size()) < 64 && byteProducts(w.data(), int(w.size())) ? &blurLineBytes : &blurLineAvx2;
}

// Horizontal pass of one packed row (4 * width bytes) into out, edges repeated. The row lies in
// padded at rowAt(w) (where the vertical pass writes it, so it is never copied); its edge pixels
// are repeated into the margins here.
int rowAt(const std::vector<int16_t>& w) { return (int(w.size()) - 1) * 4; }
void horizontalRow(LineFn line, int width, const std::vector<int16_t>& w, uint8_t* padded, const uint8_t** left,
                   const uint8_t** right, uint8_t* out) {
  const int K = int(w.size()), n = width * 4, pad = rowAt(w);
  uint8_t* p = padded + pad;
  for (int k = 0; k < K - 1; ++k) std::memcpy(padded + 4 * k, p, 4);
  for (int k = 0; k < K - 1; ++k) std::memcpy(p + n + 4 * k, p + 4 * (width - 1), 4);
  for (int k = 1; k < K; ++k) {
    left[k] = p - 4 * k;
    right[k] = p + 4 * k;
  }
  line(p, left, right, w.data(), K, n, out);
}

// ---- wide blurs as sums of boxes ------------------------------------------------------------
// A weight table that falls in a few steps (sigma 40: 45 taps, 7 distinct weights) is a sum of
// boxes: sum_k w[|k|] x[k] = sum_r (w[r] - w[r+1]) * B_r with B_r the plain sum over |k| <= r.
// Box sums slide down the columns (add the row entering, drop the row leaving) and come from
// prefix sums along a row, so a line costs a few operations per byte whatever the radius. The
// integer sums are the same as tap by tap, so are the bytes. Compiled for AVX2 only: with 4-lane
// SSE2 products it is no faster than the tap form.
struct BoxTerms {
  static constexpr int kMax = 8;
  int n = 0;
  int r[kMax] = {};
  int d[kMax] = {};
};

// The boxes of w, or n = 0 when there are too many to gain anything.
BoxTerms boxTerms(const std::vector<int16_t>& w) {
  BoxTerms t;
  const int K = int(w.size());
  if (K < 16) return t;
  for (int k = K - 1; k >= 0; --k) {
    const int delta = w[k] - (k + 1 < K ? w[k + 1] : 0);
    if (delta == 0) continue;
    if (t.n == BoxTerms::kMax) return BoxTerms{};
    t.r[t.n] = k;
    t.d[t.n] = delta;
    ++t.n;
  }
  return t;
}

#pragma GCC push_options
#pragma GCC target("avx2")
// out[i] = min((sum_j d[j] * box_j[i] + 512) >> 10, 255) with box_j[i] = at(j, i).
template <int N, class At>
inline void combine(const BoxTerms& t, int from, int n, uint8_t* out, At&& at) {
  int d[N];
  for (int j = 0; j < N; ++j) d[j] = t.d[j];
  for (int i = from; i < n; ++i) {
    int32_t acc = 512;
    for (int j = 0; j < N; ++j) acc += d[j] * at(j, i);
    out[i] = uint8_t(std::min(acc >> 10, 255));
  }
}

template <class At>
void combineAny(const BoxTerms& t, int from, int n, uint8_t* out, At&& at) {
  switch (t.n) {
    case 1: combine<1>(t, from, n, out, at); break;
    case 2: combine<2>(t, from, n, out, at); break;
    case 3: combine<3>(t, from, n, out, at); break;
    case 4: combine<4>(t, from, n, out, at); break;
    case 5: combine<5>(t, from, n, out, at); break;
    case 6: combine<6>(t, from, n, out, at); break;
    case 7: combine<7>(t, from, n, out, at); break;
    default: combine<8>(t, from, n, out, at); break;
  }
}

// The same sums thirty-two bytes at a time: boxes(j, i) gives the sixteen 16-bit box sums of
// box j from byte i on (each at most 89 * 255, so a signed 16-bit value). Two boxes at a time,
// their sums interleaved as 16-bit pairs, are multiplied by their two steps and added into
// 32 bits in one step; every sum is the integer one, so the bytes are those of combine.
// Returns the bytes done.
template <class Boxes>
int combineAvx2(const BoxTerms& t, int n, uint8_t* out, Boxes&& boxes) {
  const int N = t.n;
  __m256i steps[(BoxTerms::kMax + 1) / 2];
  for (int j = 0; j < N; j += 2) {
    const int d1 = j + 1 < N ? t.d[j + 1] : 0;
    steps[j / 2] = _mm256_set1_epi32(int32_t(uint16_t(t.d[j])) | int32_t(uint32_t(uint16_t(d1)) << 16));
  }
  const __m256i round = _mm256_set1_epi32(512);
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
      __m256i lo = round, hi = round;
      for (int j = 0; j < N; j += 2) {
        const __m256i a = boxes(j, i + 16 * h);
        const __m256i b = j + 1 < N ? boxes(j + 1, i + 16 * h) : _mm256_setzero_si256();
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), steps[j / 2]));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), steps[j / 2]));
      }
      // The lane-wise pack undoes the lane-wise unpack: the sixteen values in order.
      half[h] = _mm256_packs_epi32(_mm256_srai_epi32(lo, 10), _mm256_srai_epi32(hi, 10));
    }
    // Bytes (above 255 held at 255), then the 64-bit quarters back in order.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(half[0], half[1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
  }
  return i;
}

// Rows y0..y1 of the box form of blurRows.
template <class Emit>
void blurBandBoxes(const IplImage* from, const BoxTerms& t, int pad, int y0, int y1, Emit& emit, IplImage* into) {
  const int width = from->width, height = from->height, n = width * 4, N = t.n;
  const int padLen = n + 2 * pad;
  // Column box sums: at most (2 * 44 + 1) * 255 = 22695, so 16 bits hold them.
  std::vector<uint16_t> sums(size_t(N) * n, 0);
  std::vector<uint8_t> padded(padLen), out(n);
  // Running sums along the row in 16 bits: they wrap, but a box's sum is the difference of two
  // of them taken modulo 65536, and no box sum reaches 65536.
  std::vector<uint16_t> prefix(size_t(padLen) + 4);
  auto clampRow = [&](int y) { return row(from, std::min(std::max(y, 0), height - 1)); };
  // Start: the boxes around y0, each from the next smaller one (terms run from the widest).
  for (int j = N - 1; j >= 0; --j) {
    uint16_t* s = sums.data() + size_t(j) * n;
    int lo = -t.r[j], hi = t.r[j];
    if (j + 1 < N) {
      std::memcpy(s, sums.data() + size_t(j + 1) * n, size_t(n) * sizeof(uint16_t));
      const int inner = t.r[j + 1];
      for (int k = inner + 1; k <= hi; ++k) {
        const uint8_t* a = clampRow(y0 - k);
        const uint8_t* b = clampRow(y0 + k);
        for (int i = 0; i < n; ++i) s[i] = uint16_t(s[i] + a[i] + b[i]);
      }
    } else {
      for (int k = lo; k <= hi; ++k) {
        const uint8_t* a = clampRow(y0 + k);
        for (int i = 0; i < n; ++i) s[i] = uint16_t(s[i] + a[i]);
      }
    }
  }
  const uint16_t* column[BoxTerms::kMax];
  for (int j = 0; j < N; ++j) column[j] = sums.data() + size_t(j) * n;
  int hiOff[BoxTerms::kMax], loOff[BoxTerms::kMax];
  for (int j = 0; j < N; ++j) {
    hiOff[j] = pad + 4 * t.r[j] + 4;
    loOff[j] = pad - 4 * t.r[j];
  }
  for (int y = y0; y < y1; ++y) {
    uint8_t* line = padded.data() + pad;  // the row is made in place between its margins
    int done = combineAvx2(t, n, line, [&](int j, int i) {
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column[j] + i));
    });
    combineAny(t, done, n, line, [&](int j, int i) { return int32_t(column[j][i]); });
    // Along the row: running sums per channel over the edge-padded row.
    for (int k = 0; k < pad / 4; ++k) std::memcpy(padded.data() + 4 * k, line, 4);
    for (int k = 0; k < pad / 4; ++k) std::memcpy(line + n + 4 * k, line + n - 4, 4);
    // A pixel's four running sums at a time: one vector add a pixel instead of a chain of four
    // scalar ones through memory.
    uint16_t* q = prefix.data();
    __m128i run = _mm_setzero_si128();
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), run);
    for (int m = 0; m < padLen; m += 4) {
      int32_t px;
      std::memcpy(&px, padded.data() + m, 4);
      run = _mm_add_epi16(run, _mm_cvtepu8_epi16(_mm_cvtsi32_si128(px)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q + m + 4), run);
    }
    uint8_t* o = into ? row(into, y) : out.data();
    done = combineAvx2(t, n, o, [&](int j, int i) {
      return _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + i + hiOff[j])),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + i + loOff[j])));
    });
    combineAny(t, done, n, o, [&](int j, int i) { return int32_t(uint16_t(q[i + hiOff[j]] - q[i + loOff[j]])); });
    emit(y, o, row(from, y));
    if (y + 1 < y1) {
      for (int j = 0; j < N; ++j) {
        uint16_t* s = sums.data() + size_t(j) * n;
        const uint8_t* in = clampRow(y + 1 + t.r[j]);
        const uint8_t* outRow = clampRow(y - t.r[j]);
        for (int i = 0; i < n; ++i) s[i] = uint16_t(s[i] + in[i] - outRow[i]);
      }
    }
  }
}

#pragma GCC pop_options

// How a sigma blurs: its weights, and the box form where that pays off (with 8-lane 32-bit
// products only, AVX2).
struct BlurKernel {
  std::vector<int16_t> w;
  BoxTerms boxes;
  LineFn line = nullptr;

  explicit BlurKernel(float sigma) {
    const std::vector<int> wi = gaussWeights(sigma);
    w.assign(wi.begin(), wi.end());
    boxes = pr::use_avx2() ? boxTerms(w) : BoxTerms{};
    if (boxes.n == 0) line = lineRoutine(w);
  }

  // Rows [y0, y1) of the blur of from on the calling thread, each handed to emit(y, blurredRow,
  // sourceRow), made in into's row with into. The box form starts its running column sums once
  // for the rows.
  template <class Emit>
  void rows(const IplImage* from, int y0, int y1, Emit& emit, IplImage* into) const {
    const int K = int(w.size());
    if (boxes.n > 0) {
      blurBandBoxes(from, boxes, (K - 1) * 4, y0, y1, emit, into);
      return;
    }
    const int width = from->width, height = from->height, n = width * 4;
    std::vector<uint8_t> padded(size_t(n) + 8 * w.size()), out(n);
    std::vector<const uint8_t*> up(K), dn(K), left(K), right(K);
    for (int y = y0; y < y1; ++y) {
      for (int k = 1; k < K; ++k) {
        up[k] = row(from, std::max(y - k, 0));
        dn[k] = row(from, std::min(y + k, height - 1));
      }
      line(row(from, y), up.data(), dn.data(), w.data(), K, n, padded.data() + rowAt(w));
      uint8_t* o = into ? row(into, y) : out.data();
      horizontalRow(line, width, w, padded.data(), left.data(), right.data(), o);
      emit(y, o, row(from, y));
    }
  }
};

// A copy of src taken first when dst is src itself, so that rows still to be read are not
// overwritten by rows already written; none otherwise.
ImagePtr copyWhenInPlace(const IplImage* src, const IplImage* dst) {
  ImagePtr copy;
  if (src->imageData == dst->imageData) {
    copy = newImageLike(src);
    fxutil::copyRows(src, copy.get());
  }
  return copy;
}

// Blurs src and hands each blurred row to emit(y, blurredRow, sourceRow). Each row is blurred
// down its columns into a row buffer and then along it, so no whole intermediate picture is made.
// The emitter may write the destination row as soon as it has it: when the destination is the
// source, the rows still to be read come from a copy taken first. With into, each blurred row is
// made in into's row itself (into is dst, or apart from src).
template <class Emit>
void blurRows(const IplImage* src, const IplImage* dst, float sigma, Emit&& emit, IplImage* into = nullptr) {
  const BlurKernel kernel(sigma);
  const int width = src->width, height = src->height;
  const ImagePtr copy = copyWhenInPlace(src, dst);
  const IplImage* from = copy ? copy.get() : src;
  if (static_cast<long long>(height) * width < 65536) {
    kernel.rows(from, 0, height, emit, into);
    return;
  }
  // Bands of rows: each band makes its row buffers (and starts the box form's sums) once.
  const double bands = kernel.boxes.n > 0 ? std::max(1, std::min(height / 64, 4 * cv::getNumThreads()))
                                          : std::max(1, std::min(height / 16, 8 * cv::getNumThreads()));
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& r) { kernel.rows(from, r.start, r.end, emit, into); },
                    bands);
}

// Two blurs of src, each row handed to emit(y, blurredA, blurredB, sourceRow) once both are made,
// so a look that mixes two blurs keeps neither as a whole picture. Each row is blurred twice in
// turn by the tap form (any sigma: the box form only gives the same sums faster).
template <class Emit>
void blurRowPairs(const IplImage* src, const IplImage* dst, float sigmaA, float sigmaB, Emit&& emit) {
  auto weightsOf = [](float sigma) {
    const std::vector<int> wi = gaussWeights(sigma);
    return std::vector<int16_t>(wi.begin(), wi.end());
  };
  const std::vector<int16_t> wa = weightsOf(sigmaA), wb = weightsOf(sigmaB);
  const int width = src->width, height = src->height, n = width * 4;
  const ImagePtr copy = copyWhenInPlace(src, dst);
  const IplImage* from = copy ? copy.get() : src;
  const LineFn lineA = lineRoutine(wa), lineB = lineRoutine(wb);
  const int K = int(std::max(wa.size(), wb.size()));
  auto band = [&](int y0, int y1) {
    std::vector<uint8_t> padded(size_t(n) + 8 * size_t(K)), outA(n), outB(n);
    std::vector<const uint8_t*> up(K), dn(K), left(K), right(K);
    auto blurRow = [&](int y, const std::vector<int16_t>& w, LineFn line, uint8_t* out) {
      const int k = int(w.size());
      for (int j = 1; j < k; ++j) {
        up[j] = row(from, std::max(y - j, 0));
        dn[j] = row(from, std::min(y + j, height - 1));
      }
      line(row(from, y), up.data(), dn.data(), w.data(), k, n, padded.data() + rowAt(w));
      horizontalRow(line, width, w, padded.data(), left.data(), right.data(), out);
    };
    for (int y = y0; y < y1; ++y) {
      blurRow(y, wa, lineA, outA.data());
      blurRow(y, wb, lineB, outB.data());
      emit(y, outA.data(), outB.data(), row(from, y));
    }
  };
  if (static_cast<long long>(height) * width < 65536) {
    band(0, height);
    return;
  }
  const double bands = std::max(1, std::min(height / 16, 8 * cv::getNumThreads()));
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& r) { band(r.start, r.end); }, bands);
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
  blurRows(src, dst, sigma, [](int, const uint8_t*, const uint8_t*) {}, dst);
}

namespace looks {

void forBlurredRows(const IplImage* src, const IplImage* dst, float sigma, BlurredRowFn fn, void* ctx) {
  blurRows(src, dst, sigma, [&](int y, const uint8_t* b, const uint8_t* s) { fn(ctx, y, b, s); });
}

void forBlurredRowPairs(const IplImage* src, const IplImage* dst, float sigmaA, float sigmaB, BlurredPairFn fn,
                        void* ctx) {
  blurRowPairs(src, dst, sigmaA, sigmaB,
               [&](int y, const uint8_t* a, const uint8_t* b, const uint8_t* s) { fn(ctx, y, a, b, s); });
}

void highPassRow(const uint8_t* s, const uint8_t* b, uint8_t* d, int n, bool invert) {
  const int flip = invert ? 255 : 0;
  // The limit is the saturation of the final pack; 255 - v is every bit flipped.
  const __m128i zero = _mm_setzero_si128(), mid = _mm_set1_epi16(128), mask = _mm_set1_epi8(char(flip));
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i lo = _mm_add_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(vs, zero), _mm_unpacklo_epi8(vb, zero)), mid);
    const __m128i hi = _mm_add_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(vs, zero), _mm_unpackhi_epi8(vb, zero)), mid);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_xor_si128(_mm_packus_epi16(lo, hi), mask));
  }
  for (; i < n; ++i) {
    const int diff = s[i] - b[i];
    const int v = diff < -128 ? 0 : std::min(diff + 128, 255);
    d[i] = uint8_t(v ^ flip);
  }
}

void highPassRows(const IplImage* src, float sigma, bool invert, int y0, int y1, uint8_t* out, size_t stride) {
  const BlurKernel kernel(sigma);
  const int n = src->width * 4;
  auto emit = [&](int y, const uint8_t* b, const uint8_t* s) {
    highPassRow(s, b, out + size_t(y - y0) * stride, n, invert);
  };
  kernel.rows(src, y0, y1, emit, nullptr);
}

}  // namespace looks

extern "C" void GaussContractReserve(const IplImage* src, IplImage* dst, float sigma, bool invert) {
  using namespace looks;
  if (!usable(src, dst)) return;
  const int n = src->width * 4;
  blurRows(src, dst, sigma, [&](int y, const uint8_t* b, const uint8_t* s) { highPassRow(s, b, row(dst, y), n, invert); });
}
