// ptSmoothFilterSP: separable Gaussian blur mixed back into the picture, smoothing for a
// negative amount and unsharp-masking for a positive one.
//
// The blur is computed in Q15 integer terms (weights truncated from the normalised Gaussian,
// sums of weight x byte, truncated by >> 15). Every partial sum of a pass is a non-negative
// integer below 2^24, so single-precision arithmetic holds it exactly: the taps are evaluated
// in float, which vectorises on every x86-64 (no 32-bit integer multiply is needed) and gives
// the same bytes as integer accumulation would. The kernel is symmetric, so mirrored taps are
// added before they are weighted. Bands of rows are spread over cv::parallel_for_ unless a
// progress record asks for stage-by-stage reporting; both paths run the same row kernels.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine/colormap/PColorMapEx.h"
#include "engine/colormap/ptcommon.h"
#include "engine/pixel/cpu_paths.h"

namespace {

// A view of an image area: first byte, size in pixels, row stride in bytes.
struct Sub_img {
  uint8_t* data;
  int width;
  int height;
  int stride;
};

// Q15 weights of one N-tap kernel (N odd), and their float images for the pass kernels.
template <int N>
struct Kernel_hz {
  int w[N];
  float f[N];
};

// Weights ((g_j x a) / S) x -32768 truncated, the centre gaining (a + 1) x 32768: with a = -1
// the normalised Gaussian; with a positive a it would be the sharpening kernel (1 + a)d - aG.
template <int N>
void init_kernel_hz(Kernel_hz<N>& k, double sigma, double a) {
  constexpr int h = (N - 1) / 2;
  double g[N];
  double S = 0.0;
  for (int j = 0; j < N; ++j) {
    const double d = j - h;
    g[j] = std::exp(-(d * d) / (2.0 * sigma * sigma));
    S += g[j];
  }
  for (int j = 0; j < N; ++j) k.w[j] = static_cast<int>(((g[j] * a) / S) * -32768.0);
  k.w[h] += static_cast<int>((a + 1.0) * 32768.0);
  for (int j = 0; j < N; ++j) k.f[j] = static_cast<float>(k.w[j]);
}

// Index i of a line of n samples reflected at both ends (-1 -> 0, n -> n - 1), period 2n.
inline int reflect(int64_t i, int n) {
  const int64_t p = 2 * int64_t{n};
  int64_t m = i % p;
  if (m < 0) m += p;
  return static_cast<int>(m < n ? m : p - 1 - m);
}

// A tap sum (in 0..0x7f8000) to the byte the pass writes: 255 above 0x7fffff, 0 below 0, else
// the sum >> 15.
[[gnu::always_inline]] inline int passValue(float acc) {
  return std::min(std::max(static_cast<int>(acc), 0), 0x7fffff) >> 15;
}
[[gnu::always_inline]] inline uint8_t passByte(float acc) { return static_cast<uint8_t>(passValue(acc)); }

// The row kernels below are written for the auto-vectoriser (fixed tap count, no aliasing of
// the weights, branch-free bodies). Each is compiled for the x86-64 baseline and for AVX2 with
// FMA (chosen at run time); all give the same bytes, since every product and sum is an integer
// below 2^24 and so exact in float, fused or not. The blurred rows are bytes, or floats holding
// the same byte values where a row is read by many taps (no conversion per tap).

// Values the horizontal pass converts to float at a time, so that its scratch stays in the L1
// cache.
constexpr int kStrip = 1024;

// c + a x b, fused where the processor path has FMA.
template <bool Fma>
[[gnu::always_inline]] inline float madd(float a, float b, float c) {
  if constexpr (Fma) return __builtin_fmaf(a, b, c);
  else return c + a * b;
}

// Horizontal pass of one row of `width` pixels: colour channels blurred, alpha 255 (512 in a
// float row, see below). `pad` holds (kStrip / 4 + N - 1) x 4 floats.
template <int N, bool Fma, typename P>
[[gnu::always_inline]] inline void hzRow(const Kernel_hz<N>& k, const uint8_t* in, int width, P* out, float* pad) {
  constexpr int h = (N - 1) / 2;
  float w[h + 1];
  for (int j = 0; j <= h; ++j) w[j] = k.f[j];
  for (int x0 = 0; x0 < width; x0 += kStrip / 4) {
    const int x1 = std::min(width, x0 + kStrip / 4);
    // Pixels x0 - h .. x1 + h - 1 as floats, reflected at the row's ends.
    int x = x0 - h;
    for (; x < 0; ++x)
      for (int c = 0; c < 4; ++c) pad[(x - x0 + h) * 4 + c] = in[reflect(x, width) * 4 + c];
    const int inner = std::min(x1 + h, width);
    {
      float* __restrict p = pad + (x - x0 + h) * 4;
      const uint8_t* __restrict q = in + static_cast<int64_t>(x) * 4;
      const int n = (inner - x) * 4;
      for (int i = 0; i < n; ++i) p[i] = q[i];
    }
    for (x = inner; x < x1 + h; ++x)
      for (int c = 0; c < 4; ++c) pad[(x - x0 + h) * 4 + c] = in[reflect(x, width) * 4 + c];
    const int n = (x1 - x0) * 4;
    P* __restrict o = out + static_cast<int64_t>(x0) * 4;
    const float* __restrict s = pad;
    for (int i = 0; i < n; ++i) {
      float acc = w[h] * s[i + 4 * h];
#pragma GCC unroll 16
      for (int j = 0; j < h; ++j) acc = madd<Fma>(w[j], s[i + 4 * j] + s[i + 4 * (N - 1 - j)], acc);
      o[i] = static_cast<P>(passValue(acc));
    }
  }
  // Alpha: 255 in a byte row. A float row holds 512 instead, whose vertical sum passes 0x7fffff
  // whatever the truncated weights add up to, so the vertical pass gives 255 there without a
  // per-lane exception (all sums stay integers below 2^24).
  for (int x = 0; x < width; ++x) out[x * 4] = static_cast<P>(std::is_same_v<P, float> ? 512 : 255);
}

// The change of a byte o toward (negative G) or away from (positive G) the blur: differences up
// to the threshold ignored, the rest scaled by G (Q15), the result limited to 0..255.
struct Mixing {
  int G;
  int threshold;
  bool narrow;          // |G| < 2^23: t x G fits 32 bits for |t| <= 255
  int kind;             // MixKind of a fused vertical pass (when narrow)
  int16_t delta[511];   // otherwise: change by difference -255..255, limited to +-256
  Mixing(int g, int thr)
      : G(g), threshold(thr), narrow(g > -(1 << 23) && g < (1 << 23)),
        kind(g == 32768 || g == -32768 ? 1 : (g > -32768 && g < 32768 ? 2 : 3)) {
    for (int diff = -255; diff <= 255; ++diff) {
      const int64_t t = diff >= 1 ? std::max(diff - thr, 0) : std::min(diff + thr, 0);
      delta[diff + 255] = static_cast<int16_t>(std::clamp<int64_t>((t * g) >> 15, -256, 256));
    }
  }
};

[[gnu::always_inline]] inline void mixRowImpl(const Mixing& m, const uint8_t* blur, uint8_t* dst, int bytes) {
  if (m.narrow) {
    const int G = m.G, thr = m.threshold;
    for (int i = 0; i < bytes; ++i) {
      const int o = dst[i];
      const int diff = blur[i] - o;
      const int up = std::max(diff - thr, 0), down = std::min(diff + thr, 0);
      const int t = diff >= 1 ? up : down;
      dst[i] = static_cast<uint8_t>(std::clamp(o + ((t * G) >> 15), 0, 255));
    }
  } else {
    for (int i = 0; i < bytes; ++i) {
      const int o = dst[i];
      dst[i] = static_cast<uint8_t>(std::clamp(o + m.delta[blur[i] - o + 255], 0, 255));
    }
  }
}

// Vertical pass: one row of the blur from the N horizontally blurred rows around it (`taps`,
// top to bottom, already reflected at the picture's edges; mirrored taps may be the same row),
// alpha 255 again. The taps of a value are summed in registers. With Mix, the blurred byte is
// mixed straight into the destination row `out` (narrow mixing only); else it is written to
// `out`.
// How a fused vertical pass mixes: not at all, G = +-32768 (the change is +-t), |G| < 32768
// (a 16-bit high-part product: (t x G) >> 15 = ((2t) x G) >> 16), or |G| < 2^23 (32 bits).
enum MixKind : int { kNoMix = 0, kMixUnit = 1, kMixShort = 2, kMixWide = 3 };

template <int N, bool Fma, typename P, int Mix>
  requires(Mix == kNoMix || std::is_same_v<P, float>)
[[gnu::always_inline]] inline void vtRow(const Kernel_hz<N>& k, const P* const* taps, int width,
                                         uint8_t* __restrict out, const Mixing* m) {
  constexpr int h = (N - 1) / 2;
  float w[h + 1];
  for (int j = 0; j <= h; ++j) w[j] = k.f[j];
  const P* above[h + 1];
  const P* below[h + 1];
  for (int j = 0; j < h; ++j) {
    above[j] = taps[j];
    below[j] = taps[N - 1 - j];
  }
  const P* centre = taps[h];
  const int n = width * 4;
  const int G = Mix ? m->G : 0, thr = Mix ? m->threshold : 0;
  const int negate = G < 0 ? -1 : 0;  // kMixUnit: the change is t or -t
  const int16_t G16 = static_cast<int16_t>(Mix == kMixShort ? G : 0);
#pragma GCC ivdep
  for (int i = 0; i < n; ++i) {
    float acc = w[h] * static_cast<float>(centre[i]);
#pragma GCC unroll 16
    for (int j = 0; j < h; ++j) {
      float pair;
      if constexpr (std::is_same_v<P, float>) pair = above[j][i] + below[j][i];
      else pair = static_cast<float>(static_cast<int>(above[j][i]) + below[j][i]);
      acc = madd<Fma>(w[j], pair, acc);
    }
    if constexpr (Mix != kNoMix) {
      const int blur = passValue(acc);  // 255 at alpha (float rows hold 512 there)
      const int o = out[i];
      const int diff = blur - o;
      const int up = std::max(diff - thr, 0), down = std::min(diff + thr, 0);
      const int t = diff >= 1 ? up : down;
      int change;
      if constexpr (Mix == kMixUnit) change = (t ^ negate) - negate;
      else if constexpr (Mix == kMixShort)
        change = static_cast<int16_t>((static_cast<int32_t>(static_cast<int16_t>(2 * t)) * G16) >> 16);
      else change = (t * G) >> 15;
      out[i] = static_cast<uint8_t>(std::clamp(o + change, 0, 255));
    } else {
      out[i] = passByte(acc);
    }
  }
  if constexpr (Mix == kNoMix)
    for (int x = 0; x < width; ++x) out[x * 4] = 255;
}

template <int N, typename P>
void filt_pixel_hz(const Kernel_hz<N>& k, const uint8_t* in, int width, P* out, float* pad) {
  hzRow<N, false, P>(k, in, width, out, pad);
}
template <int N, typename P>
void filt_pixel_vt(const Kernel_hz<N>& k, const P* const* taps, int width, uint8_t* out) {
  vtRow<N, false, P, kNoMix>(k, taps, width, out, nullptr);
}
template <int N, typename P, int Mix>
void filt_pixel_vt_mix(const Kernel_hz<N>& k, const P* const* taps, int width, const Mixing& m, uint8_t* dst) {
  if constexpr (std::is_same_v<P, float>) vtRow<N, false, P, Mix>(k, taps, width, dst, &m);
}
void mixRow(const Mixing& m, const uint8_t* blur, uint8_t* dst, int bytes) { mixRowImpl(m, blur, dst, bytes); }

#if defined(__x86_64__) && defined(__GNUC__)
#define PT_FILTER_AVX2 1
template <int N, typename P>
__attribute__((target("avx2,fma"))) void filt_pixel_hz_avx2(const Kernel_hz<N>& k, const uint8_t* in, int width,
                                                            P* out, float* pad) {
  hzRow<N, true, P>(k, in, width, out, pad);
}
template <int N, typename P>
__attribute__((target("avx2,fma"))) void filt_pixel_vt_avx2(const Kernel_hz<N>& k, const P* const* taps, int width,
                                                            uint8_t* out) {
  vtRow<N, true, P, kNoMix>(k, taps, width, out, nullptr);
}
template <int N, typename P, int Mix>
__attribute__((target("avx2,fma"))) void filt_pixel_vt_mix_avx2(const Kernel_hz<N>& k, const P* const* taps,
                                                                int width, const Mixing& m, uint8_t* dst) {
  if constexpr (std::is_same_v<P, float>) vtRow<N, true, P, Mix>(k, taps, width, dst, &m);
}
__attribute__((target("avx2,fma"))) void mixRow_avx2(const Mixing& m, const uint8_t* blur, uint8_t* dst,
                                                     int bytes) {
  mixRowImpl(m, blur, dst, bytes);
}
inline bool haveAvx2() {
  return pr::use_avx2(true);
}
#endif

// The row kernels of one tap count and blurred-row type for this processor.
template <int N, typename P>
struct RowKernels {
  void (*hz)(const Kernel_hz<N>&, const uint8_t*, int, P*, float*) = &filt_pixel_hz<N, P>;
  void (*vt)(const Kernel_hz<N>&, const P* const*, int, uint8_t*) = &filt_pixel_vt<N, P>;
  // Fused vertical pass and mixing, by MixKind (index 0 unused).
  using VtMix = void (*)(const Kernel_hz<N>&, const P* const*, int, const Mixing&, uint8_t*);
  VtMix vtMix[4] = {nullptr, &filt_pixel_vt_mix<N, P, kMixUnit>, &filt_pixel_vt_mix<N, P, kMixShort>,
                    &filt_pixel_vt_mix<N, P, kMixWide>};
  void (*mix)(const Mixing&, const uint8_t*, uint8_t*, int) = &mixRow;
  RowKernels() {
#ifdef PT_FILTER_AVX2
    if (haveAvx2()) {
      hz = &filt_pixel_hz_avx2<N, P>;
      vt = &filt_pixel_vt_avx2<N, P>;
      vtMix[kMixUnit] = &filt_pixel_vt_mix_avx2<N, P, kMixUnit>;
      vtMix[kMixShort] = &filt_pixel_vt_mix_avx2<N, P, kMixShort>;
      vtMix[kMixWide] = &filt_pixel_vt_mix_avx2<N, P, kMixWide>;
      mix = &mixRow_avx2;
    }
#endif
  }
};

template <int N>
struct FilterJob {
  Kernel_hz<N> k;
  Mixing mix;
  RowKernels<N, uint8_t> rk;   // whole-picture byte buffers
  RowKernels<N, float> rkf;    // a band's ring of float rows
  Sub_img src, dst;
  int W, H;
  int64_t rowBytes;
  size_t padFloats;

  FilterJob(const Sub_img& s, const Sub_img& d, double sigma, int G, int threshold)
      : mix(G, threshold), src(s), dst(d), W(s.width), H(s.height), rowBytes(int64_t{s.width} * 4),
        padFloats(static_cast<size_t>(kStrip / 4 + N - 1) * 4) {
    init_kernel_hz<N>(k, sigma, -1.0);
  }
  const uint8_t* srcRow(int y) const { return src.data + int64_t{y} * src.stride; }
  uint8_t* dstRow(int y) const { return dst.data + int64_t{y} * dst.stride; }
};

// The three stages one after the other over a whole-picture blur buffer, reporting each row
// when a progress record is given. Also serves pictures shorter than the kernel, whose rows
// reflect more than once.
template <int N>
int filterStaged(const FilterJob<N>& f, Progress_info* progress) {
  constexpr int h = (N - 1) / 2;
  const int W = f.W, H = f.H;
  auto hzBuf = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(f.rowBytes * H));
  auto vtBuf = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(f.rowBytes * H));
  std::vector<float> pad(f.padFloats);
  auto step = [&](int y) {
    if (!progress) return true;
    if (!ptcommon::keepGoing(progress)) return false;
    ptcommon::setCurrentRow(progress, y);
    return true;
  };
  if (progress) ptcommon::setRowCount(progress, H);
  for (int y = 0; y < H; ++y) {
    if (!step(y)) return 0;
    f.rk.hz(f.k, f.srcRow(y), W, hzBuf.get() + y * f.rowBytes, pad.data());
  }
  if (progress) ptcommon::setRowCount(progress, H);
  for (int y = 0; y < H; ++y) {
    if (!step(y)) return 0;
    const uint8_t* taps[N];
    for (int j = 0; j < N; ++j) taps[j] = hzBuf.get() + f.rowBytes * reflect(int64_t{y} + j - h, H);
    f.rk.vt(f.k, taps, W, vtBuf.get() + y * f.rowBytes);
  }
  if (progress) ptcommon::setRowCount(progress, H);
  for (int y = 0; y < H; ++y) {
    if (!step(y)) return 0;
    f.rk.mix(f.mix, vtBuf.get() + y * f.rowBytes, f.dstRow(y), W * 4);
  }
  return 1;
}

// Bands of rows on cv::parallel_for_, each keeping only the N horizontally blurred rows around
// its current row in a ring, so no whole-picture buffer is written or read back. A band mixes
// its rows top-down and blurs each source row before that row is mixed. When the source shares
// pixels with the destination, the h rows above and below a band, which neighbouring bands
// overwrite, are blurred into a byte halo before any band writes; so the result is the same in
// place and whatever the split. Needs H >= N.
template <int N>
void filterBanded(const FilterJob<N>& f, int bands, bool aliased) {
  constexpr int h = (N - 1) / 2;
  const int W = f.W, H = f.H;
  auto bandBegin = [&](int b) { return static_cast<int>(int64_t{H} * b / bands); };
  // Halo rows of band b: slots 0..h-1 for rows y0-h..y0-1, slots h..2h-1 for rows y1..y1+h-1.
  const size_t haloBytes = aliased ? static_cast<size_t>(bands) * 2 * h * static_cast<size_t>(f.rowBytes) : 0;
  auto halo = std::make_unique_for_overwrite<uint8_t[]>(haloBytes + 1);
  auto haloRow = [&](int b, int slot) { return halo.get() + (static_cast<int64_t>(b) * 2 * h + slot) * f.rowBytes; };
  if (aliased) {
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
      std::vector<float> pad(f.padFloats);
      for (int b = r.start; b < r.end; ++b) {
        const int y0 = bandBegin(b), y1 = bandBegin(b + 1);
        for (int j = 0; j < h; ++j) {
          if (y0 - h + j >= 0) f.rk.hz(f.k, f.srcRow(y0 - h + j), W, haloRow(b, j), pad.data());
          if (y1 + j < H) f.rk.hz(f.k, f.srcRow(y1 + j), W, haloRow(b, h + j), pad.data());
        }
      }
    }, bands);
  }

  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
    std::vector<float> pad(f.padFloats);
    const int64_t rowValues = f.rowBytes;  // floats in a blurred row
    auto ring = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(rowValues * N));
    auto blurRow = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(f.rowBytes));
    auto slotOf = [&](int row) { return ring.get() + rowValues * (row % N); };
    for (int b = r.start; b < r.end; ++b) {
      const int y0 = bandBegin(b), y1 = bandBegin(b + 1);
      // Blurs row `row` into its ring slot: from the source, or from the halo for a row of a
      // neighbouring band (same values; alpha as a float row holds it).
      auto load = [&](int row) {
        float* slot = slotOf(row);
        if (!aliased || (row >= y0 && row < y1)) {
          f.rkf.hz(f.k, f.srcRow(row), W, slot, pad.data());
          return;
        }
        const uint8_t* __restrict hb = haloRow(b, row < y0 ? row - (y0 - h) : h + row - y1);
        for (int64_t i = 0; i < rowValues; ++i) slot[i] = hb[i];
        for (int x = 0; x < W; ++x) slot[x * 4] = 512;
      };
      // The ring holds rows next - N .. next - 1: the window [y - h, y + h] that the reflected
      // taps of row y fall in.
      int next = std::max(0, y0 - h);
      for (int y = y0; y < y1; ++y) {
        const int last = std::min(y + h, H - 1);
        for (; next <= last; ++next) load(next);
        const float* taps[N];
        for (int j = 0; j < N; ++j) taps[j] = slotOf(reflect(int64_t{y} + j - h, H));
        if (f.mix.narrow) {
          f.rkf.vtMix[f.mix.kind](f.k, taps, W, f.mix, f.dstRow(y));
        } else {
          f.rkf.vt(f.k, taps, W, blurRow.get());
          f.rkf.mix(f.mix, blurRow.get(), f.dstRow(y), W * 4);
        }
      }
    }
  }, bands);
}

template <int N>
int apply_filter_bk(const Sub_img& src, const Sub_img& dst, double sigma, double a, int threshold, bool aliased,
                    Progress_info* progress) {
  const double g = a * -32768.0 * 256.0 / (256 - threshold);
  const int G = static_cast<int>(std::clamp(g, -2147483648.0, 2147483647.0));
  const FilterJob<N> f(src, dst, sigma, G, threshold);
  if (progress || f.H < N) return filterStaged<N>(f, progress);
  const bool parallel = int64_t{f.W} * f.H >= ptcommon::kParallelMinPixels;
  // Bands of at least 4N rows, a few per thread.
  const int bands = parallel ? std::clamp(f.H / (4 * N), 1, std::max(1, cv::getNumThreads()) * 4) : 1;
  filterBanded<N>(f, bands, aliased);
  return 1;
}

Sub_img areaOf(const IplImage* img) {
  uint8_t* data = reinterpret_cast<uint8_t*>(img->imageData);
  if (img->roi) {
    const IplROI& r = *img->roi;
    return {data + int64_t{r.yOffset} * img->widthStep + int64_t{r.xOffset} * 4, r.width, r.height,
            img->widthStep};
  }
  return {data, img->width, img->height, img->widthStep};
}

int smoothFilter(const IplImage* src, IplImage* dst, double radius, int amount, int threshold,
                 Progress_info* progress) {
  if (amount == 0 || !(radius > 0.1)) return 1;
  if (!ptcommon::isArgb8(src) || !ptcommon::isArgb8(dst)) return 0;
  // Every difference is at most 255 levels; 256 and above would divide by zero or invert.
  if (threshold >= 256) return 0;
  const Sub_img s = areaOf(src);
  const Sub_img d = areaOf(dst);
  if (s.width <= 0 || s.height <= 0) return 1;
  // The mixing walks the source's size over the destination area.
  if (d.width < s.width || d.height < s.height) return 0;
  const double a = amount * 0.01;
  const bool aliased = ptcommon::sharesPixels(src, dst);
  if (radius < 0.5) return apply_filter_bk<3>(s, d, radius, a, threshold, aliased, progress);
  if (radius < 1.5) return apply_filter_bk<5>(s, d, radius, a, threshold, aliased, progress);
  if (radius < 2.5) return apply_filter_bk<7>(s, d, radius, a, threshold, aliased, progress);
  if (radius < 4.5) return apply_filter_bk<11>(s, d, radius, a, threshold, aliased, progress);
  if (radius < 7.5) return apply_filter_bk<17>(s, d, radius, a, threshold, aliased, progress);
  return apply_filter_bk<27>(s, d, radius, a, threshold, aliased, progress);
}

}  // namespace

extern "C" int ptSmoothFilterSP(const IplImage* src, IplImage* dst, double radius, int amount, int threshold,
                                Progress_info* progress) {
  try {
    return smoothFilter(src, dst, radius, amount, threshold, progress);
  } catch (...) {
    // Allocation or threading failures are reported as a refusal; the interface has no other.
    return 0;
  }
}
