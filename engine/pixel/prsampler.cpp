#include "engine/pixel/prsampler.h"

#include "engine/pixel/cpu_paths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PR_STEP_AVX2 1
#endif

namespace pr::detail {

namespace {
#if PR_STEP_AVX2
// Thirty-two bytes a step in 16-bit lanes: the difference (within +-255) doubled times fy
// (under 32768), high half of the product, is floor((p1 - p0) fy / 32768). Returns the bytes done.
__attribute__((target("avx2"))) size_t step_down_avx2(const uint8_t* r0, const uint8_t* r1, int fy, uint8_t* out,
                                                      size_t bytes) {
  const __m256i f = _mm256_set1_epi16(int16_t(fy));
  const __m256i zero = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i));
    const __m256i alo = _mm256_unpacklo_epi8(a, zero), ahi = _mm256_unpackhi_epi8(a, zero);
    const __m256i dlo = _mm256_sub_epi16(_mm256_unpacklo_epi8(b, zero), alo);
    const __m256i dhi = _mm256_sub_epi16(_mm256_unpackhi_epi8(b, zero), ahi);
    const __m256i tlo = _mm256_add_epi16(alo, _mm256_mulhi_epi16(_mm256_add_epi16(dlo, dlo), f));
    const __m256i thi = _mm256_add_epi16(ahi, _mm256_mulhi_epi16(_mm256_add_epi16(dhi, dhi), f));
    // Each half went out and comes back within its own 128-bit lane: the bytes keep their places.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(tlo, thi));
  }
  return i;
}
#endif
}  // namespace

void step_down_row(const uint8_t* r0, const uint8_t* r1, int fy, uint32_t* out, int n) {
  const size_t bytes = 4 * size_t(n > 0 ? n : 0);
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  size_t i = 0;
#if PR_STEP_AVX2
  if (use_avx2()) i = step_down_avx2(r0, r1, fy, o, bytes);
#endif
  for (; i < bytes; ++i) o[i] = uint8_t(r0[i] + (((r1[i] - r0[i]) * fy) >> 15));
}

}  // namespace pr::detail
