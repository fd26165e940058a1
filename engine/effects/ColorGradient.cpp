// Diagonal colour gradient laid in soft light over a 70 % desaturated copy of the picture.
#include <array>
#include <cstdint>

#include <immintrin.h>

#include "engine/effects/classic_common.h"
#include "engine/effects/looks_bytes.h"
#include "engine/effects/zqeffect2.h"
#include "engine/pixel/cpu_paths.h"

namespace {

// Q15 stops from the top-left corner (0) to the bottom-right corner (4).
unsigned int colors_gr[5][3] = {
    {0, 8000, 25000}, {0, 32768, 0}, {32768, 32768, 0}, {32768, 8000, 0}, {32768, 0, 0}};
// The first two channels rise and the third falls in equal steps. At the middle stop the third
// channel is 16384, which becomes a gradient value of 0 and leaves that channel of the picture
// unchanged.
unsigned int colors_by[5][3] = {{0, 0, 32768},
                                {8000, 7000, 24576},
                                {16000, 14000, 16384},
                                {24000, 21000, 8192},
                                {32000, 28000, 0}};

// Each row repeats the same luma weights, so this matrix alone would give all three output
// channels the same grey.
const float mwb[12] = {0.299f, 0.587f, 0.114f, 0.299f, 0.587f, 0.114f,
                       0.299f, 0.587f, 0.114f, 0, 0, 0};
const float mid[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

}  // namespace

namespace {

// One pixel: the gradient's stops at position p (seg, t), the desaturated channel and its soft
// light with the gradient colour.
struct GradientKernel {
  // Five rows of Q15 stops; pixel() reads rows seg and seg + 1. Values above 32768 would break the
  // 32-bit bounds the AVX2 row relies on.
  const unsigned int (*stops)[3];
  int M[9];
  // Indexed by a channel level 0..254; its entries are used on the same Q15 scale as xq.
  const std::array<int, 256>* sq;

  void pixel(const uint8_t* s, uint8_t* d, uint32_t p) const {
    // The top three bits of p pick the segment and the next 14 the fraction within it. For example
    // p = 2^28 gives seg 0 and t = 8192, halfway from stop 0 to stop 1. Callers keep p below 2^31,
    // so seg is at most 3 and seg + 1 stays inside the table.
    const int seg = int(p >> 29);
    const int t = int((p >> 15) & 0x3FFF);
    const int R = s[1], G = s[2], B = s[3];
    int out[3];
    for (int c = 0; c < 3; ++c) {
      // Maps a stop value of 0..32768 to -32768..32768: 8000 becomes -16768 (darken) and 16384
      // becomes 0 (no change).
      const int g = int((stops[seg][c] * uint32_t(16384 - t) + stops[seg + 1][c] * uint32_t(t)) >> 14) * 2 - 32768;
      const int A = M[3 * c] * R + M[3 * c + 1] * G + M[3 * c + 2] * B;
      const int xq = A >> 8;
      // A positive g moves x toward the table value, otherwise x moves toward its square. A grey
      // of 128 under a red stop of 0 has xq = 16383 and g = -32768; dd is 16383 - 8191 = 8192, so
      // the result is (16383 - 8192) >> 7 = 63.
      const int dd = g >= 1 ? (*sq)[A >> 15] - xq : xq - int((int64_t(xq) * xq) >> 15);
      const int64_t prod = int64_t(dd) * g;
      const int v = int((xq + (prod >> 15)) >> 7);  // >> on a signed value floors
      out[c] = v < 0 ? 0 : (v > 255 ? 255 : v);
    }
    d[0] = s[0];
    d[1] = uint8_t(out[0]);
    d[2] = uint8_t(out[1]);
    d[3] = uint8_t(out[2]);
  }
};

// Eight pixels a step with the same integer steps. Every intermediate fits 32 bits: the matrix
// rows sum to 32767, so A < 2^23 and xq < 32640; the gradient g lies in -32768..32768 and the
// difference term within +-32640, so their product stays under 2^30, as does xq * xq; the stop
// blend is at most 32768 * 16384.
__attribute__((target("avx2"))) void gradientRowAvx2(const GradientKernel& k, const uint8_t* s, uint8_t* d, int n,
                                                     uint32_t p0, uint32_t step) {
  __m256i stop[3];
  for (int c = 0; c < 3; ++c)
    stop[c] = _mm256_setr_epi32(int(k.stops[0][c]), int(k.stops[1][c]), int(k.stops[2][c]), int(k.stops[3][c]),
                                int(k.stops[4][c]), 0, 0, 0);
  const __m256i byte = _mm256_set1_epi32(255), zero = _mm256_setzero_si256();
  // Offsets of the eight lanes from the first pixel of a step. Positions are always derived from
  // x, not accumulated, so they match pixel() exactly.
  const __m256i lanes = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(int(step)));
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i p = _mm256_add_epi32(_mm256_set1_epi32(int(p0 + uint32_t(x) * step)), lanes);
    const __m256i seg = _mm256_srli_epi32(p, 29);
    const __m256i t = _mm256_and_si256(_mm256_srli_epi32(p, 15), _mm256_set1_epi32(0x3FFF));
    const __m256i tc = _mm256_sub_epi32(_mm256_set1_epi32(16384), t);
    const __m256i seg1 = _mm256_add_epi32(seg, _mm256_set1_epi32(1));
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
    const __m256i R = _mm256_and_si256(_mm256_srli_epi32(px, 8), byte);
    const __m256i G = _mm256_and_si256(_mm256_srli_epi32(px, 16), byte);
    // The fourth byte is on top and the logical shift clears the rest, so no mask is needed.
    const __m256i B = _mm256_srli_epi32(px, 24);
    __m256i result = _mm256_and_si256(px, byte);
    for (int c = 0; c < 3; ++c) {
      // The permute serves as a table lookup by segment. As seg + 1 is at most 4, the zero padding
      // in lanes 5 to 7 is not selected.
      const __m256i s0 = _mm256_permutevar8x32_epi32(stop[c], seg);
      const __m256i s1 = _mm256_permutevar8x32_epi32(stop[c], seg1);
      const __m256i blend = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(s0, tc), _mm256_mullo_epi32(s1, t)), 14);
      const __m256i g = _mm256_sub_epi32(_mm256_slli_epi32(blend, 1), _mm256_set1_epi32(32768));
      const __m256i A = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(R, _mm256_set1_epi32(k.M[3 * c])),
                           _mm256_mullo_epi32(G, _mm256_set1_epi32(k.M[3 * c + 1]))),
          _mm256_mullo_epi32(B, _mm256_set1_epi32(k.M[3 * c + 2])));
      const __m256i xq = _mm256_srai_epi32(A, 8);
      const __m256i root = _mm256_i32gather_epi32(k.sq->data(), _mm256_srai_epi32(A, 15), 4);
      const __m256i up = _mm256_sub_epi32(root, xq);
      const __m256i down = _mm256_sub_epi32(xq, _mm256_srai_epi32(_mm256_mullo_epi32(xq, xq), 15));
      // The strict comparison with zero matches the scalar test g >= 1.
      const __m256i dd = _mm256_blendv_epi8(down, up, _mm256_cmpgt_epi32(g, zero));
      const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(xq, _mm256_srai_epi32(_mm256_mullo_epi32(dd, g), 15)), 7);
      const __m256i o = _mm256_min_epi32(_mm256_max_epi32(v, zero), byte);
      // The clamp to 0..255 must come first, or a channel would spill into its neighbours' bytes.
      result = _mm256_or_si256(result, _mm256_slli_epi32(o, 8 * (c + 1)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), result);
  }
  // The last n % 8 pixels, or the whole row when it is narrower than eight.
  for (; x < n; ++x) k.pixel(s + 4 * x, d + 4 * x, p0 + uint32_t(x) * step);
}

}  // namespace

// Mismatched or empty images return with dst untouched. Source and destination may be the same
// image, since each pixel, or group of eight, is read in full before it is written.
extern "C" void color_gradient(const IplImage* src, IplImage* dst, unsigned int (*stops)[3]) {
  if (!src || !dst || !stops || src->nChannels != 4 || dst->nChannels != 4 ||
      src->width != dst->width || src->height != dst->height || src->width < 1 || src->height < 1)
    return;
  GradientKernel k{stops, {}, &classic_filters::sqrtTable()};
  // Truncation keeps each row's sum below 32768. The first row is 16688, 13464, 2614, so white
  // gives level 254 as the table index.
  for (int i = 0; i < 9; ++i) k.M[i] = static_cast<int>((mwb[i] * 0.7f + mid[i] * 0.3f) * 32768.0f);
  // Each axis contributes less than 2^30 over the picture, so the sum stays below 2^31 and the
  // bottom-right pixel comes close to the last stop without reaching it.
  const uint32_t rowStep = (1u << 30) / uint32_t(src->height);
  const uint32_t colStep = (1u << 30) / uint32_t(src->width);
  const bool avx2 = pr::use_avx2();
  const int width = src->width;
  looks::parallelRows(src->height, width, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = reinterpret_cast<const uint8_t*>(src->imageData) + size_t(y) * src->widthStep;
      uint8_t* d = reinterpret_cast<uint8_t*>(dst->imageData) + size_t(y) * dst->widthStep;
      // Computed from y alone, so the result does not depend on how the rows are split.
      const uint32_t p = uint32_t(y) * rowStep;
      if (avx2) {
        gradientRowAvx2(k, s, d, width, p, colStep);
        continue;
      }
      for (int x = 0; x < width; ++x) k.pixel(s + 4 * x, d + 4 * x, p + uint32_t(x) * colStep);
    }
  });
}

extern "C" void colorGradient_gr(const IplImage* src, IplImage* dst) { color_gradient(src, dst, colors_gr); }
extern "C" void colorGradient_by(const IplImage* src, IplImage* dst) { color_gradient(src, dst, colors_by); }
