// ptApplyMap: renders a colour map over a picture in one pass.
//
// Per destination pixel: sample the source (8- or 16-bit, directly or bilinearly through an
// affine transform, optionally with separate red and blue transforms, optionally mixed with a
// second picture), correct (white balance, lens falloff, technicolor), map the colour
// (pixeltrans.h) and write A = 255, R, G, B. Rows are independent, so without a progress record
// they are spread over cv::parallel_for_; each row's bytes do not depend on the split.
#include <opencv2/core.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

#include "engine/colormap/PColorMapEx.h"
#include "engine/colormap/pixeltrans.h"
#include "engine/colormap/ptcommon.h"
#include "engine/pixel/cpu_paths.h"

namespace {

using ptcolor::PTColorParams;

enum SampleFlags : int {
  kTransform = 1,     // resample through the transform
  kRedBlue = 2,       // separate transforms for red and blue
  kSource16 = 4,      // 16-bit source
  kWhiteBalance = 8,
  kLens = 0x10,
  kLensBrightens = 0x20,
  kTechnicolor = 0x100,
};

// 1 + r^2/F^2 in Q12 is held at or below 256: past it a darkening term is already 0 and a
// brightening one already drives every lit channel to white, and the squares stay in 64 bits.
constexpr int64_t kLensQCap = int64_t{1} << 20;
// Offsets from the centre are held within +-2^24 pixels for the same reason.
constexpr int64_t kLensOffsetCap = int64_t{1} << 24;

// The lens term's parameters: scalars and a table pointer, cheap to copy into a row loop.
struct LensParams {
  bool brightens = false;
  int64_t centreX = 0, centreY = 0;  // centre of the whole picture, Q15
  int64_t focal2 = 0;                // F^2, pixels^2
  int64_t focalInv = 0;              // 2^30 / focal2
  int64_t dCap = 0;                  // d at which q reaches kLensQCap
  int64_t weight = 0;                // 256 = 100 %
  int64_t qLow = 0;                  // first q of the gain table
  const int32_t* gains = nullptr;    // gains by q over the reachable q range, or null
  int32_t gainMin = 0, gainMax = 0;  // over that table
};

// The render parameters prepared once per call. Positions and transforms are Q15; they are
// held in 64 bits so that a transform record with large offsets cannot overflow them.
struct ResempleData {
  int sampleFlags = 0;
  int64_t baseTransform[6] = {32768, 0, 0, 0, 32768, 0};  // m00, m01, tx, m10, m11, ty
  int64_t redTransform[6] = {};
  int64_t blueTransform[6] = {};
  int64_t maxX = 0, maxY = 0;          // largest sample position
  int blendWeight = 0;                 // 256 = all of the second image
  LensParams lens;
  std::vector<int32_t> lensGains;      // storage of lens.gains
  int mulR = 8192, mulG = 8192, mulB = 8192;
  int tc[6] = {};                      // technicolor coefficients, Q15
};

struct Job {
  const IplImage* src;
  const IplImage* blend;  // null unless the map blends
  IplImage* dst;
  ResempleData rd;
  PTColorParams colour;
};

template <typename T>
inline const T* rowOf(const IplImage* img, int64_t y) {
  return reinterpret_cast<const T*>(img->imageData + y * img->widthStep);
}

// Q15 value of channel c (1..3) of pixel x of a row, mixed with the second image when given.
template <typename T, bool Blend>
inline int direct(const T* s, const T* b, int64_t x, int c, int bw) {
  const int v = s[x * 4 + c];
  if constexpr (Blend) {
    const int m = v * (256 - bw) + b[x * 4 + c] * bw;
    return sizeof(T) == 1 ? (m >> 1) : (m >> 9);
  } else {
    return sizeof(T) == 1 ? (v << 7) : (v >> 1);
  }
}

// A clamped sample position and its two neighbours on one axis.
struct Axis {
  int64_t i0, i1;  // pixel indices (i1 = i0 + 1, or i0 at the last pixel)
  int64_t f;       // fraction, 0..32767
  int64_t pos;     // the clamped position
};

inline Axis axis(int64_t s, int64_t maxS, int64_t size) {
  s = std::max<int64_t>(0, std::min(s, maxS));
  const int64_t i = s >> 15;
  return {i, i + (i + 1 < size ? 1 : 0), s & 32767, s};
}

// Bilinear Q15 value of channel c at (ax, ay).
template <typename T, bool Blend>
inline int bilinear(const Job& job, const Axis& ax, const Axis& ay, int c) {
  const T* r0 = rowOf<T>(job.src, ay.i0);
  const T* r1 = rowOf<T>(job.src, ay.i1);
  int64_t p00, p10, p01, p11;
  int shiftH;
  if constexpr (Blend) {
    const T* b0 = rowOf<T>(job.blend, ay.i0);
    const T* b1 = rowOf<T>(job.blend, ay.i1);
    const int bw = job.rd.blendWeight;
    p00 = direct<T, true>(r0, b0, ax.i0, c, bw);
    p10 = direct<T, true>(r0, b0, ax.i1, c, bw);
    p01 = direct<T, true>(r1, b1, ax.i0, c, bw);
    p11 = direct<T, true>(r1, b1, ax.i1, c, bw);
    shiftH = 15;
  } else {
    p00 = r0[ax.i0 * 4 + c];
    p10 = r0[ax.i1 * 4 + c];
    p01 = r1[ax.i0 * 4 + c];
    p11 = r1[ax.i1 * 4 + c];
    shiftH = sizeof(T) == 1 ? 8 : 16;
  }
  const int64_t top = (p00 * (32768 - ax.f) + p10 * ax.f) >> shiftH;
  const int64_t bottom = (p01 * (32768 - ax.f) + p11 * ax.f) >> shiftH;
  return static_cast<int>((top * (32768 - ay.f) + bottom * ay.f) >> 15);
}

inline void position(const int64_t (&m)[6], int64_t x, int64_t y, int64_t& sx, int64_t& sy) {
  sx = m[2] + x * m[0] + y * m[1];
  sy = m[5] + x * m[3] + y * m[4];
}

// Stores the four bytes of v lowest first.
inline void storeLE(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
  }
}

inline int64_t clampToInt(int64_t v) {
  return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

// 1 + r^2/F^2 in Q12 at offset (dx, dy) whole pixels from the centre.
inline int64_t lensQ(const LensParams& L, int64_t dx, int64_t dy) {
  dx = std::clamp(dx, -kLensOffsetCap, kLensOffsetCap);
  dy = std::clamp(dy, -kLensOffsetCap, kLensOffsetCap);
  const int64_t d = L.focal2 + dx * dx + dy * dy;
  if (d >= L.dCap) return kLensQCap;
  if (L.focalInv > 0) return (d * L.focalInv) >> 18;
  return std::min((d << 12) / L.focal2, kLensQCap);  // F^2 above 2^30: 2^30/F^2 would be 0
}

// The lens gain (Q15) for q.
inline int64_t lensGainOfQ(const LensParams& L, int64_t q) {
  int64_t k = (q * q) >> 9;  // (1 + r^2/F^2)^2, Q15
  if (!L.brightens) k = 0x40000000 / k;
  return std::clamp<int64_t>((L.weight * (k - 32768) + 0x800000) >> 8, INT32_MIN, INT32_MAX);
}

// The lens gain at sample position (sx, sy): from the table where the picture's q range was
// tabulated (one division per distinct q instead of one per pixel).
inline int64_t lensGain(const LensParams& L, int64_t sx, int64_t sy) {
  const int64_t q = lensQ(L, (sx - L.centreX) >> 15, (sy - L.centreY) >> 15);
  if (L.gains) return L.gains[q - L.qLow];
  return lensGainOfQ(L, q);
}

// Tabulates the lens gains over the q values that sample positions in [0, maxSx] x [0, maxSy]
// can reach; q grows with the distance from the centre.
void tabulateLens(ResempleData& rd, int64_t maxSx, int64_t maxSy) {
  LensParams& L = rd.lens;
  auto span = [](int64_t lo, int64_t hi, int64_t& nearest, int64_t& farthest) {
    nearest = (lo <= 0 && hi >= 0) ? 0 : std::min(std::abs(lo), std::abs(hi));
    farthest = std::max(std::abs(lo), std::abs(hi));
  };
  int64_t nx, fx, ny, fy;
  span((0 - L.centreX) >> 15, (maxSx - L.centreX) >> 15, nx, fx);
  span((0 - L.centreY) >> 15, (maxSy - L.centreY) >> 15, ny, fy);
  const int64_t qLow = lensQ(L, nx, ny), qHigh = lensQ(L, fx, fy);
  if (qHigh - qLow >= (int64_t{1} << 16)) return;  // a table that large would not pay
  rd.lensGains.resize(static_cast<size_t>(qHigh - qLow + 1));
  for (int64_t q = qLow; q <= qHigh; ++q)
    rd.lensGains[static_cast<size_t>(q - qLow)] = static_cast<int32_t>(lensGainOfQ(L, q));
  L.qLow = qLow;
  L.gains = rd.lensGains.data();
  const auto [lo, hi] = std::minmax_element(rd.lensGains.begin(), rd.lensGains.end());
  L.gainMin = *lo;
  L.gainMax = *hi;
}

// One pixel's render, with everything it reads copied into the object: a render loop keeps a
// local copy, since the byte stores of the output could alias any field reached through a
// pointer and would reload it for every pixel.
template <typename T, bool Blend, int Variant, bool NoHue>
struct Shader {
  const Job* job;
  int sf;
  int mode;
  int bw;
  int64_t mulR, mulG, mulB;
  LensParams lens;
  int tc[6];
  ptcolor::PTColorView colour;
  int64_t srcW, srcH;

  explicit Shader(const Job& j)
      : job(&j), sf(j.rd.sampleFlags), mode(sf & (kTransform | kRedBlue)), bw(j.rd.blendWeight), mulR(j.rd.mulR),
        mulG(j.rd.mulG), mulB(j.rd.mulB), lens(j.rd.lens), colour(j.colour.view()), srcW(j.src->width),
        srcH(j.src->height) {
    std::copy(std::begin(j.rd.tc), std::end(j.rd.tc), tc);
  }

  // Destination pixel (x, y) as A, R, G, B bytes, lowest first; s and b are row y of the
  // source and of the second image.
  uint32_t at(const T* s, const T* b, int x, int y) const {
    const ResempleData& rd = job->rd;
    int64_t R, G, B;
    int64_t sx, sy;  // sample position, for the lens term
    if (mode == 0) {
      R = direct<T, Blend>(s, b, x, 1, bw);
      G = direct<T, Blend>(s, b, x, 2, bw);
      B = direct<T, Blend>(s, b, x, 3, bw);
      sx = int64_t{x} << 15;
      sy = int64_t{y} << 15;
    } else {
      int64_t px, py;
      position(rd.baseTransform, x, y, px, py);
      const Axis ax = axis(px, rd.maxX, srcW), ay = axis(py, rd.maxY, srcH);
      G = bilinear<T, Blend>(*job, ax, ay, 2);
      if (mode == kTransform) {
        R = bilinear<T, Blend>(*job, ax, ay, 1);
        B = bilinear<T, Blend>(*job, ax, ay, 3);
      } else {
        position(rd.redTransform, x, y, px, py);
        R = bilinear<T, Blend>(*job, axis(px, rd.maxX, srcW), axis(py, rd.maxY, srcH), 1);
        position(rd.blueTransform, x, y, px, py);
        B = bilinear<T, Blend>(*job, axis(px, rd.maxX, srcW), axis(py, rd.maxY, srcH), 3);
      }
      sx = ax.pos;
      sy = ay.pos;
    }
    if (sf & kWhiteBalance) {
      R = clampToInt((R * mulR) >> 13);
      G = clampToInt((G * mulG) >> 13);
      B = clampToInt((B * mulB) >> 13);
    }
    if (sf & kLens) {
      const int64_t g = lensGain(lens, sx, sy);
      R = (R * g) >> 15;
      G = (G * g) >> 15;
      B = (B * g) >> 15;
    }
    int r, g, bl;
    if (sf & kTechnicolor) {
      r = screen(tc[0], tc[3], R, G);
      g = screen(tc[1], tc[4], R, G);
      bl = screen(tc[2], tc[5], R, G);
    } else {
      r = static_cast<int>(std::clamp<int64_t>(R, 0, 65535));
      g = static_cast<int>(std::clamp<int64_t>(G, 0, 65535));
      bl = static_cast<int>(std::clamp<int64_t>(B, 0, 65535));
    }
    if constexpr (NoHue) ptcolor::dispatchNoHue<Variant>(colour, r, g, bl);
    else ptcolor::dispatch<Variant>(colour, r, g, bl);
    return pack(r, g, bl);
  }

  // Two-strip process: each output screens the red record with the green record; blue is
  // discarded. A negative value counts as 32768, like an unsigned minimum.
  static int screen(int c0, int c1, int64_t R, int64_t G) {
    const uint32_t rr = (R < 0 || R > 32768) ? 32768u : static_cast<uint32_t>(R);
    const uint32_t gg = (G < 0 || G > 32768) ? 32768u : static_cast<uint32_t>(G);
    const uint32_t a = 32768u - ((static_cast<uint32_t>(c0) * rr) >> 15);
    const uint32_t e = 32768u - ((static_cast<uint32_t>(c1) * gg) >> 15);
    const uint32_t v = 32768u - ((a * e) >> 15);
    // Coefficients outside 0..1 would wrap; keep the colour step's input range.
    return static_cast<int>(std::min<uint32_t>(v, 65535u));
  }

  // A = 255 and the mapped colour's bytes.
  static uint32_t pack(int r, int g, int b) {
    return 255u | (static_cast<uint32_t>(std::clamp(r, 0, 32767) >> 7) << 8) |
           (static_cast<uint32_t>(std::clamp(g, 0, 32767) >> 7) << 16) |
           (static_cast<uint32_t>(std::clamp(b, 0, 32767) >> 7) << 24);
  }
};

// ---- the common case, a chunk of pixels at a time ------------------------------------------
// An 8-bit source read at the destination's own pixels, without hue rotation: each step runs
// over a chunk of pixels as a plain loop the compiler vectorises (compiled for the x86-64
// baseline and for AVX2). The few pixels whose colour step needs a division (a channel pulled
// to white or to black) or an out-of-range luminance are then redone by Shader::at, so every
// byte equals the one-pixel path's.

constexpr int kChunk = 64;

// n pixels' bytes as words, the first byte lowest.
[[gnu::always_inline]] inline void loadPixels(const uint8_t* p, uint32_t* out, int n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, p, static_cast<size_t>(n) * 4);
  } else {
    for (int i = 0; i < n; ++i)
      out[i] = p[i * 4] | (uint32_t{p[i * 4 + 1]} << 8) | (uint32_t{p[i * 4 + 2]} << 16) | (uint32_t{p[i * 4 + 3]} << 24);
  }
}

struct FastRow {
  const uint8_t* s;       // source row
  const uint8_t* b;       // second image's row, or null
  uint8_t* out;           // destination row
  int width;
  int32_t* gains;         // room for the lens gain of each pixel of the row, or null
  bool wb32;              // white-balance products fit 32 bits (gains 0..65535)
  bool lens32;            // lens products fit 32 bits unsigned (non-negative, bounded)
};

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PT_APPLY_AVX2 1
// out[i] = table[idx[i]] with the AVX2 gather instruction (the vectoriser does not emit it for
// generic tuning).
__attribute__((target("avx2"))) void gatherAvx2(const int32_t* table, const int32_t* idx, int32_t* out, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_i32gather_epi32(table, v, 4));
  }
  for (; i < n; ++i) out[i] = table[idx[i]];
}
#endif

// out[i] = table[idx[i]].
template <bool Avx2>
[[gnu::always_inline]] inline void gather(const int32_t* table, const int32_t* idx, int32_t* out, int n) {
#ifdef PT_APPLY_AVX2
  if constexpr (Avx2) {
    gatherAvx2(table, idx, out, n);
    return;
  }
#endif
  for (int i = 0; i < n; ++i) out[i] = table[idx[i]];
}

// The lens gains of row y at the destination's own pixels (a tabulated lens term).
template <bool Avx2>
[[gnu::always_inline]] inline void lensRowGains(const LensParams& L, int y, int width, int32_t* __restrict out) {
  const int64_t dy = std::clamp(((int64_t{y} << 15) - L.centreY) >> 15, -kLensOffsetCap, kLensOffsetCap);
  const int64_t base = L.focal2 + dy * dy;
  // dx of pixel x is x - ceil(centreX / 2^15).
  const int64_t cx = -((-L.centreX) >> 15);
  const int32_t* __restrict table = L.gains;
  if (table && L.focalInv > 0 && std::abs(cx) + width < (int64_t{1} << 23) && base < (int64_t{1} << 50)) {
    // q = (min(d, dCap) x 2^30/F^2) >> 18, capped: every value here is an integer below 2^53,
    // so double arithmetic is exact and the loop vectorises.
    const double b = static_cast<double>(base), fi = static_cast<double>(L.focalInv);
    const double dCap = static_cast<double>(L.dCap);
    const int32_t qLow = static_cast<int32_t>(L.qLow), cx32 = static_cast<int32_t>(cx);
    for (int x = 0; x < width; ++x) {
      const double dx = static_cast<double>(x - cx32);
      const double d = std::min(b + dx * dx, dCap);
      const int32_t q = std::min(static_cast<int32_t>(d * fi * (1.0 / 262144.0)), static_cast<int32_t>(kLensQCap));
      out[x] = q - qLow;
    }
    gather<Avx2>(table, out, out, width);
  } else {
    for (int x = 0; x < width; ++x) out[x] = static_cast<int32_t>(lensGain(L, int64_t{x} << 15, int64_t{y} << 15));
  }
}

template <bool Blend, int Variant, bool Avx2>
[[gnu::always_inline]] inline void fastRowImpl(const Shader<uint8_t, Blend, Variant, true>& sh, const FastRow& row,
                                               int y) {
  const int sf = sh.sf, bw = sh.bw, sat = sh.colour.saturation;
  const int32_t mulR = static_cast<int32_t>(sh.mulR), mulG = static_cast<int32_t>(sh.mulG),
                mulB = static_cast<int32_t>(sh.mulB);
  const int32_t* curveY = sh.colour.curveY;
  const int32_t* curveK = sh.colour.curveK;
  if (row.gains) lensRowGains<Avx2>(sh.lens, y, row.width, row.gains);
  for (int x0 = 0; x0 < row.width; x0 += kChunk) {
    const int n = std::min(kChunk, row.width - x0);
    int32_t R[kChunk], G[kChunk], B[kChunk];
    // Pixels as 32-bit words (A, R, G, B from the lowest byte), so the channels are shifts of
    // one contiguous load.
    uint32_t sp[kChunk], bp[kChunk];
    loadPixels(row.s + int64_t{x0} * 4, sp, n);
    if constexpr (Blend) loadPixels(row.b + int64_t{x0} * 4, bp, n);
    for (int i = 0; i < n; ++i) {
      const int32_t r = static_cast<int32_t>((sp[i] >> 8) & 255), g = static_cast<int32_t>((sp[i] >> 16) & 255),
                    b = static_cast<int32_t>(sp[i] >> 24);
      if constexpr (Blend) {
        const int32_t r2 = static_cast<int32_t>((bp[i] >> 8) & 255), g2 = static_cast<int32_t>((bp[i] >> 16) & 255),
                      b2 = static_cast<int32_t>(bp[i] >> 24);
        R[i] = (r * (256 - bw) + r2 * bw) >> 1;
        G[i] = (g * (256 - bw) + g2 * bw) >> 1;
        B[i] = (b * (256 - bw) + b2 * bw) >> 1;
      } else {
        R[i] = r << 7;
        G[i] = g << 7;
        B[i] = b << 7;
      }
    }
    if (sf & kWhiteBalance) {
      if (row.wb32) {
        for (int i = 0; i < n; ++i) {
          R[i] = (R[i] * mulR) >> 13;
          G[i] = (G[i] * mulG) >> 13;
          B[i] = (B[i] * mulB) >> 13;
        }
      } else {
        for (int i = 0; i < n; ++i) {
          R[i] = static_cast<int32_t>(clampToInt((int64_t{R[i]} * mulR) >> 13));
          G[i] = static_cast<int32_t>(clampToInt((int64_t{G[i]} * mulG) >> 13));
          B[i] = static_cast<int32_t>(clampToInt((int64_t{B[i]} * mulB) >> 13));
        }
      }
    }
    if (row.gains && row.lens32) {
      const int32_t* __restrict g = row.gains + x0;
      for (int i = 0; i < n; ++i) {
        const uint32_t gi = static_cast<uint32_t>(g[i]);
        R[i] = static_cast<int32_t>(std::min((static_cast<uint32_t>(R[i]) * gi) >> 15, 65536u));
        G[i] = static_cast<int32_t>(std::min((static_cast<uint32_t>(G[i]) * gi) >> 15, 65536u));
        B[i] = static_cast<int32_t>(std::min((static_cast<uint32_t>(B[i]) * gi) >> 15, 65536u));
      }
    } else if (row.gains) {
      // Held within -1..65536, which keeps every decision of the next step.
      const int32_t* __restrict g = row.gains + x0;
      for (int i = 0; i < n; ++i) {
        R[i] = static_cast<int32_t>(std::clamp<int64_t>((int64_t{R[i]} * g[i]) >> 15, -1, 65536));
        G[i] = static_cast<int32_t>(std::clamp<int64_t>((int64_t{G[i]} * g[i]) >> 15, -1, 65536));
        B[i] = static_cast<int32_t>(std::clamp<int64_t>((int64_t{B[i]} * g[i]) >> 15, -1, 65536));
      }
    }
    if (sf & kTechnicolor) {
      const uint32_t c0 = static_cast<uint32_t>(sh.tc[0]), c1 = static_cast<uint32_t>(sh.tc[1]),
                     c2 = static_cast<uint32_t>(sh.tc[2]), c3 = static_cast<uint32_t>(sh.tc[3]),
                     c4 = static_cast<uint32_t>(sh.tc[4]), c5 = static_cast<uint32_t>(sh.tc[5]);
      for (int i = 0; i < n; ++i) {
        const uint32_t rr = (R[i] < 0 || R[i] > 32768) ? 32768u : static_cast<uint32_t>(R[i]);
        const uint32_t gg = (G[i] < 0 || G[i] > 32768) ? 32768u : static_cast<uint32_t>(G[i]);
        const uint32_t ar = 32768u - ((c0 * rr) >> 15), ag = 32768u - ((c1 * rr) >> 15),
                       ab = 32768u - ((c2 * rr) >> 15);
        const uint32_t er = 32768u - ((c3 * gg) >> 15), eg = 32768u - ((c4 * gg) >> 15),
                       eb = 32768u - ((c5 * gg) >> 15);
        R[i] = static_cast<int32_t>(std::min(32768u - ((ar * er) >> 15), 65535u));
        G[i] = static_cast<int32_t>(std::min(32768u - ((ag * eg) >> 15), 65535u));
        B[i] = static_cast<int32_t>(std::min(32768u - ((ab * eb) >> 15), 65535u));
      }
    } else {
      for (int i = 0; i < n; ++i) {
        R[i] = std::clamp(R[i], 0, 65535);
        G[i] = std::clamp(G[i], 0, 65535);
        B[i] = std::clamp(B[i], 0, 65535);
      }
    }
    // The colour step without its rare branches; `redo` marks the pixels that take them.
    uint32_t px[kChunk];
    int32_t redo[kChunk];
    int32_t anyRedo = 0;
    int32_t lum[kChunk], curvedY[kChunk], gainK[kChunk];
    for (int i = 0; i < n; ++i) lum[i] = (9798 * R[i] + 19234 * G[i] + 3736 * B[i]) >> 15;
    if constexpr (Variant == 1) {
      int32_t idx[kChunk];
      for (int i = 0; i < n; ++i) idx[i] = std::min(lum[i], 32767);
      gather<Avx2>(curveY, idx, curvedY, n);
      gather<Avx2>(curveK, idx, gainK, n);
    }
    for (int i = 0; i < n; ++i) {
      const int32_t Y0 = lum[i];
      int32_t Y, dR, dG, dB, odd;
      if constexpr (Variant == 0) {
        Y = Y0;
        dR = ((R[i] - Y0) * sat) >> 8;
        dG = ((G[i] - Y0) * sat) >> 8;
        dB = ((B[i] - Y0) * sat) >> 8;
        odd = Y0 >= 32768;
      } else {
        const int32_t k = gainK[i];
        Y = curvedY[i];
        // (d x k) >> 15 in 32 bits: with k = kh x 2^15 + kl, it is d x kh + (d x kl) >> 15,
        // and |d| <= 65535, 0 <= kl < 2^15 keep both products in range (k >= 0).
        const int32_t kh = k >> 15, kl = k & 32767;
        const int32_t r0 = R[i] - Y0, g0 = G[i] - Y0, b0 = B[i] - Y0;
        dR = r0 * kh + ((r0 * kl) >> 15);
        dG = g0 * kh + ((g0 * kl) >> 15);
        dB = b0 * kh + ((b0 * kl) >> 15);
        odd = Y0 > 32767;
      }
      const int32_t dMax = std::max(dR, std::max(dG, dB)), dMin = std::min(dR, std::min(dG, dB));
      redo[i] = odd | (Y + dMax >= 32768) | (Y + dMin < 0);
      anyRedo |= redo[i];
      px[i] = 255u | (static_cast<uint32_t>(std::clamp(Y + dR, 0, 32767) >> 7) << 8) |
              (static_cast<uint32_t>(std::clamp(Y + dG, 0, 32767) >> 7) << 16) |
              (static_cast<uint32_t>(std::clamp(Y + dB, 0, 32767) >> 7) << 24);
    }
    if (anyRedo)
      for (int i = 0; i < n; ++i)
        if (redo[i]) px[i] = sh.at(row.s, row.b, x0 + i, y);
    uint8_t* o = row.out + int64_t{x0} * 4;
    if constexpr (std::endian::native == std::endian::little) {
      // A constant size for whole chunks lets the copy be a few vector moves.
      if (n == kChunk) std::memcpy(o, px, sizeof px);
      else std::memcpy(o, px, static_cast<size_t>(n) * 4);
    } else {
      for (int i = 0; i < n; ++i) storeLE(o + i * 4, px[i]);
    }
  }
}

template <bool Blend, int Variant>
void fastRow(const Shader<uint8_t, Blend, Variant, true>& sh, const FastRow& row, int y) {
  fastRowImpl<Blend, Variant, false>(sh, row, y);
}

#ifdef PT_APPLY_AVX2
template <bool Blend, int Variant>
__attribute__((target("avx2"))) void fastRowAvx2(const Shader<uint8_t, Blend, Variant, true>& sh,
                                                 const FastRow& row, int y) {
  fastRowImpl<Blend, Variant, true>(sh, row, y);
}
#endif

template <typename T, bool Blend, int Variant, bool NoHue>
bool renderRows(const Job& job, int yBegin, int yEnd, Progress_info* progress) {
  const Shader<T, Blend, Variant, NoHue> sh(job);
  const int width = job.dst->width;
  // The chunked path: 8-bit samples at the pixel's own place, saturation factor within the
  // range its 32-bit products allow.
  constexpr bool chunkable = std::is_same_v<T, uint8_t> && NoHue;
  const bool chunked = chunkable && sh.mode == 0 && sh.colour.saturation >= 0 && sh.colour.saturation <= 16384;
  using FastFn = void (*)(const Shader<uint8_t, Blend, Variant, true>&, const FastRow&, int);
  FastFn fast = nullptr;
  std::vector<int32_t> gains;
  if constexpr (chunkable) {
    if (chunked) {
      fast = &fastRow<Blend, Variant>;
#ifdef PT_APPLY_AVX2
      if (pr::use_avx2()) fast = &fastRowAvx2<Blend, Variant>;
#endif
      if (sh.sf & kLens) gains.resize(static_cast<size_t>(width));
    }
  }
  // Bounds that let the white-balance and lens products run in 32 bits: samples are at most
  // 32640 before the white balance.
  const bool wb32 = std::min({sh.mulR, sh.mulG, sh.mulB}) >= 0 && std::max({sh.mulR, sh.mulG, sh.mulB}) <= 65535;
  const int64_t maxSample = (sh.sf & kWhiteBalance) ? (32640 * std::max({sh.mulR, sh.mulG, sh.mulB, int64_t{0}})) >> 13
                                                    : 32640;
  const bool lens32 = (!(sh.sf & kWhiteBalance) || wb32) && sh.lens.gains && sh.lens.gainMin >= 0 &&
                      maxSample * int64_t{sh.lens.gainMax} < (int64_t{1} << 32);
  for (int y = yBegin; y < yEnd; ++y) {
    if (progress) {
      if (!ptcommon::keepGoing(progress)) return false;
      ptcommon::setCurrentRow(progress, y);
    }
    const T* s = rowOf<T>(job.src, y);
    const T* b = Blend ? rowOf<T>(job.blend, y) : nullptr;
    uint8_t* out = reinterpret_cast<uint8_t*>(job.dst->imageData + int64_t{y} * job.dst->widthStep);
    if constexpr (chunkable) {
      if (chunked) {
        fast(sh, FastRow{s, b, out, width, gains.empty() ? nullptr : gains.data(), wb32, lens32}, y);
        continue;
      }
    }
    const auto local = sh;
    for (int x = 0; x < width; ++x) storeLE(out + x * 4, local.at(s, b, x, y));
  }
  return true;
}

using RowFn = bool (*)(const Job&, int, int, Progress_info*);

// Variants 0 and 1 of a map without hue rotation take the sector-free colour step.
template <typename T, bool Blend>
RowFn pickVariant(int variant, bool noHue) {
  switch (variant) {
    case 0: return noHue ? &renderRows<T, Blend, 0, true> : &renderRows<T, Blend, 0, false>;
    case 1: return noHue ? &renderRows<T, Blend, 1, true> : &renderRows<T, Blend, 1, false>;
    case 2: return &renderRows<T, Blend, 2, false>;
    default: return &renderRows<T, Blend, 3, false>;
  }
}

RowFn pickRowFn(bool source16, bool blend, int variant, bool noHue) {
  if (source16)
    return blend ? pickVariant<uint16_t, true>(variant, noHue) : pickVariant<uint16_t, false>(variant, noHue);
  return blend ? pickVariant<uint8_t, true>(variant, noHue) : pickVariant<uint8_t, false>(variant, noHue);
}

// Fills the render parameters; false when the arguments are refused.
bool prepare(const IplImage* src, const IplImage* blend, const IplImage* dst, const ColorMap& map,
             const int* transform, ResempleData& rd) {
  rd.sampleFlags = map.options;
  if (src->depth == IPL_DEPTH_16U) rd.sampleFlags |= kSource16;
  rd.maxX = int64_t{src->width} * 32768 - 32769;
  rd.maxY = int64_t{src->height} * 32768 - 32769;
  int64_t picW, picH;
  if (transform) {
    const int64_t x0 = transform[0], y0 = transform[1], w = transform[2], h = transform[3];
    rd.lens.centreX = (w - 2 * x0) * 16384;
    rd.lens.centreY = (h - 2 * y0) * 16384;
    rd.baseTransform[0] = transform[4];
    rd.baseTransform[1] = transform[5];
    rd.baseTransform[2] = transform[6] - x0 * 32768;
    rd.baseTransform[3] = transform[7];
    rd.baseTransform[4] = transform[8];
    rd.baseTransform[5] = transform[9] - y0 * 32768;
    rd.sampleFlags |= kTransform;
    picW = w;
    picH = h;
  } else {
    // Without a transform the source is read at the destination's own coordinates.
    if (src->width < dst->width || src->height < dst->height) return false;
    rd.lens.centreX = int64_t{src->width} << 14;
    rd.lens.centreY = int64_t{src->height} << 14;
    picW = src->width;
    picH = src->height;
  }
  if (map.lensAmount != 0) {
    rd.sampleFlags |= kLens;
    if (map.lensAmount >= 1) rd.sampleFlags |= kLensBrightens;
    rd.lens.brightens = map.lensAmount >= 1;
    const int64_t amount = std::llabs(static_cast<long long>(map.lensAmount));
    rd.lens.weight = std::min<int64_t>((amount * 256) / 100, int64_t{1} << 30);
    // A focal length under one pixel (very negative radius) would divide by zero.
    const double f = std::pow(2.0, map.lensRadius * 0.01) * static_cast<double>(std::max(picW, picH));
    const int64_t F = (f >= 1.0) ? static_cast<int64_t>(std::min(f, 16777216.0)) : 1;
    rd.lens.focal2 = F * F;
    rd.lens.focalInv = 0x40000000 / rd.lens.focal2;
    rd.lens.dCap = rd.lens.focalInv > 0 ? ((kLensQCap << 18) + rd.lens.focalInv - 1) / rd.lens.focalInv
                                        : INT64_MAX;
  }
  if (map.redScale != 0 || map.blueScale != 0) {
    rd.sampleFlags |= kTransform | kRedBlue;
    auto scaled = [&](int scale, int64_t (&out)[6]) {
      const int64_t r = (int64_t{scale} * 32768) / 50000;
      const int64_t* m = rd.baseTransform;
      out[0] = m[0] + ((r * m[0]) >> 15);
      out[1] = m[1] + ((r * m[1]) >> 15);
      out[2] = m[2] + (((m[2] - rd.lens.centreX) * r) >> 15);
      out[3] = m[3] + ((r * m[3]) >> 15);
      out[4] = m[4] + ((r * m[4]) >> 15);
      out[5] = m[5] + (((m[5] - rd.lens.centreY) * r) >> 15);
    };
    scaled(map.redScale, rd.redTransform);
    scaled(map.blueScale, rd.blueTransform);
  }
  if ((map.flags & 4) && blend) rd.blendWeight = static_cast<int>((int64_t{map.blendPercent} * 256) / 100);
  if (rd.sampleFlags & kLens) {
    // Sample positions: the destination's pixels, or through a transform clamped to the source.
    if (rd.sampleFlags & kTransform) tabulateLens(rd, std::max<int64_t>(rd.maxX, 0), std::max<int64_t>(rd.maxY, 0));
    else tabulateLens(rd, int64_t{dst->width - 1} << 15, int64_t{dst->height - 1} << 15);
  }
  rd.mulR = map.mulR;
  rd.mulG = map.mulG;
  rd.mulB = map.mulB;
  for (int i = 0; i < 6; ++i) rd.tc[i] = map.technicolor[i];
  return true;
}

int applyMap(const IplImage* src, const IplImage* blend, IplImage* dst, const ColorMap* map,
             const int* transform, Progress_info* progress) {
  if (!map || !ptcommon::isArgb8or16(src) || !ptcommon::isArgb8(dst)) return 0;
  if (blend && (!ptcommon::isArgb8or16(blend) || blend->depth != src->depth ||
                blend->width != src->width || blend->height != src->height))
    return 0;

  Job job{src, nullptr, dst, {}, {}};
  if (!prepare(src, blend, dst, *map, transform, job.rd)) return 0;
  const bool blending = (map->flags & 4) && blend;
  if (blending) job.blend = blend;
  const int variant = map->flags & 3;
  ptcolor::preparePTColor(*map, variant, job.colour);
  const RowFn rows = pickRowFn(src->depth == IPL_DEPTH_16U, blending, variant, map->hue == 0);

  const int height = dst->height;
  if (progress) {
    ptcommon::setRowCount(progress, height);
    return rows(job, 0, height, progress) ? 1 : 0;
  }
  // A transformed render reads neighbours of other rows: it cannot share pixels with the
  // destination when rows run in parallel.
  const bool crossRows = (job.rd.sampleFlags & kTransform) != 0;
  const bool aliased = crossRows && (ptcommon::sharesPixels(src, dst) ||
                                     (job.blend && ptcommon::sharesPixels(job.blend, dst)));
  if (aliased || int64_t{dst->width} * height < ptcommon::kParallelMinPixels) {
    rows(job, 0, height, nullptr);
    return 1;
  }
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& r) { rows(job, r.start, r.end, nullptr); },
                    std::max(1, height / 8));
  return 1;
}

}  // namespace

extern "C" int ptApplyMap(const IplImage* src, const IplImage* blend, IplImage* dst, const ColorMap* map,
                          const int* transform, Progress_info* progress) {
  try {
    return applyMap(src, blend, dst, map, transform, progress);
  } catch (...) {
    // OpenCV reports failures by exception; the interface reports a refusal.
    return 0;
  }
}
