#pragma once
// Shorthands shared by the looks built as pixel pipelines: the source stage, the texture and mask
// samplers, merges with a constant weight, curve sets, the stretch mapping, and the entry guard
// every look runs its body in.
#include "engine/effects/effect_common.h"
#include "engine/effects/zqeffect2.h"
#include "engine/pixel/prconvert.h"
#include "engine/pixel/prmerge.h"
#include "engine/pixel/prsampler.h"
#include "engine/pixel/zqbase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace looks {

// The source pixel at the destination's column and row.
using Src = pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColor, 15, pr::PRConstPoint<0, 0>,
                                   pr::PRWNone, false, pr::C_ARGB>;

// Picture in slot I with its mapping in slot M, sampled at whole-picture positions, edges held.
template <int I, int M>
using Pic = pr::BilinearSampler<unsigned char, pr::PRColor, pr::PRParam<I>, pr::PRParam<M>, 15, pr::PRWRepeat,
                                true, pr::C_ARGB, 100>;
template <int I, int M>
using PicA = pr::BilinearSampler<unsigned char, pr::PRColorA, pr::PRParam<I>, pr::PRParam<M>, 15,
                                 pr::PRWRepeat, true, pr::C_ARGB, 100>;
// One byte of the picture (the blue byte of A R G B) as a Q15 weight scaled to Pct percent.
template <int I, int M, int Pct>
using Mask = pr::BilinearSampler<unsigned char, int, pr::PRParam<I>, pr::PRParam<M>, 15, pr::PRWNone, true,
                                 pr::C_BGRA, Pct>;

// base merged with blend at the constant Q15 weight W in mode Mode.
template <class Base, class Blend, int W, class Mode>
using Merge = pr::ColorMerge<Base, Blend, pr::PRConstInt<W>, pr::PRMMerge<Mode>, 15>;
// base merged with blend by a weight stage.
template <class Base, class Blend, class Weight, class Mode>
using MergeW = pr::ColorMerge<Base, Blend, Weight, pr::PRMMerge<Mode>, 15>;

// Blend modes: the library's own. The looks chain merges without limits between them (an "add"
// or a vivid light may leave a channel far outside 0..32768); the library's formulas take their
// channels in 64 bits, so such a channel cannot overflow a product.
namespace m {
using pr::prmerge_hpp::m_add;
using pr::prmerge_hpp::m_color_burn;
using pr::prmerge_hpp::m_color_dodge;
using pr::prmerge_hpp::m_color_dodge_adobe;
using pr::prmerge_hpp::m_darken;
using pr::prmerge_hpp::m_difference;
using pr::prmerge_hpp::m_exclude;
using pr::prmerge_hpp::m_hard_light;
using pr::prmerge_hpp::m_hard_mix;
using pr::prmerge_hpp::m_lighten;
using pr::prmerge_hpp::m_linear_burn;
using pr::prmerge_hpp::m_linear_dodge;
using pr::prmerge_hpp::m_linear_light;
using pr::prmerge_hpp::m_multiply;
using pr::prmerge_hpp::m_opacity;
using pr::prmerge_hpp::m_overlay;
using pr::prmerge_hpp::m_pin_light;
using pr::prmerge_hpp::m_screen;
using pr::prmerge_hpp::m_soft_light;
using pr::prmerge_hpp::m_vivid_light;
}  // namespace m
}  // namespace looks

namespace looks {

template <int x, int y>
using P = pr::PRConstPoint<x, y>;
template <class... Ps>
using Cv = pr::PRCICurve<Ps...>;
template <class R, class G, class B>
using Curves = pr::PRCLTCurve<R, G, B>;
template <class S, class R, class G, class B>
using Lookup = pr::ColorLookup<S, pr::PRCLTCurve<R, G, B>>;

// A curve set T over S, then Then on each channel of the result: a second curve set
// (ThenCurve), or a merge with a constant colour at a constant weight (ThenMerge). Each channel
// of the output depends on the same channel of S alone, so a block reads one table of the
// pair per channel, made once per pair from the two steps themselves over every value a curve
// tells apart (0..32768, above that a curve reads as at 32768; below 0 as at its first entry);
// over byte levels only the 256 entries of the levels are read, from a table of their own. The
// last pixels of a row take the two steps one after the other.
template <class S, class T, class Then>
struct CurveThen {
  using out_type = pr::PRColor;
  static constexpr bool parallel = pr::stage_parallel<S>();
  static constexpr bool pixel_local = pr::stage_pixel_local<S>();
  static constexpr bool blocks = pr::stage_blocks<S>();
  // Entries a channel: the values 0..32768, then the one for every value below 0.
  static constexpr int kValues = 32769;
  static constexpr int kRow = kValues + 1;
  static constexpr bool by_byte = pr::stage_byte_levels<S>();

  S s;
  const int* tables[3];
  const int* values;

  static const pr::PRLookupTable& own() {
    static const pr::PRLookupTable t = pr::make_table(T::get());
    return t;
  }
  static const int* composite() {
    static const std::vector<int> v = [] {
      const pr::PRLookupTable& t = own();
      const int* tb[3] = {t.r.data(), t.g.data(), t.b.data()};
      std::vector<int> out(3 * size_t(kRow));
      for (int n = 0; n < 3; ++n) {
        int* row = out.data() + size_t(n) * kRow;
        for (int x = 0; x < kValues; ++x) row[x] = Then::run(n, pr::prcolor_hpp::lookup1024(tb[n], x));
        row[kValues] = Then::run(n, pr::prcolor_hpp::lookup1024(tb[n], -1));
      }
      return out;
    }();
    return v.data();
  }
  // Entry 256 n + b: channel n at level b (the value b << 7).
  static const int* levels() {
    static const std::vector<int> v = [] {
      const int* all = composite();
      std::vector<int> out(3 * 256);
      for (int n = 0; n < 3; ++n)
        for (int b = 0; b < 256; ++b) out[size_t(256 * n + b)] = all[n * kRow + (b << 7)];
      return out;
    }();
    return v.data();
  }

  template <class Tuple>
  CurveThen(Tuple& t, const pr::PREP& ep) : s(t, ep), values(by_byte ? levels() : composite()) {
    tables[0] = own().r.data();
    tables[1] = own().g.data();
    tables[2] = own().b.data();
  }
  template <class Tuple>
  void start_line(Tuple& t, const pr::PREP& ep) {
    s.start_line(t, ep);
  }
  template <class Tuple>
  void execute(pr::PRColor& out, Tuple& t, const pr::PREP& ep) {
    pr::stage_out_t<S, Tuple> c{};
    s.execute(c, t, ep);
    out = pr::PRColor{Then::run(0, pr::prcolor_hpp::lookup1024(tables[0], c.r)),
                      Then::run(1, pr::prcolor_hpp::lookup1024(tables[1], c.g)),
                      Then::run(2, pr::prcolor_hpp::lookup1024(tables[2], c.b))};
  }
  template <class Tuple, class Slots>
  PR_INLINE void execute_block(pr::Lanes<pr::PRColor>& out, Tuple& t, const pr::PREP& ep, Slots& sl) {
    pr::Lanes<pr::stage_out_t<S, Tuple>> in;
    s.execute_block(in, t, ep, sl);
    for (int n = 0; n < 3; ++n) {
      alignas(32) int at[pr::kLanes];
      if constexpr (by_byte) {
        PR_LANES(k) at[k] = int(unsigned(in.c[n][k]) >> 7 & 255u);
        pr::gather_lanes<Slots>(values + 256 * n, at, out.c[n]);
      } else {
        PR_LANES(k) {
          const int v = in.c[n][k];
          at[k] = v < 0 ? kValues : (v < kValues ? v : kValues - 1);
        }
        pr::gather_lanes<Slots>(values + n * kRow, at, out.c[n]);
      }
    }
  }
};

// Channel n (0 red, 1 green, 2 blue) of a value through the curve set T, as ColorLookup reads it.
template <class T>
struct ThenCurve {
  static int run(int n, int v) {
    static const pr::PRLookupTable t = pr::make_table(T::get());
    const int* tb[3] = {t.r.data(), t.g.data(), t.b.data()};
    return pr::prcolor_hpp::lookup1024(tb[n], v);
  }
};

// Channel n of a value merged with itself at the Q15 weight W in mode Mode, as ColorMerge over
// a writer and the slot it fills does it.
template <int W, class Mode>
struct ThenSelf {
  static int run(int, int v) { return Mode::template run<15>(v, v, W); }
};

// Channel n of a value merged with the colour (r, g, b) at the Q15 weight W in mode Mode, as
// ColorMerge over PRConstColor does it.
template <int r, int g, int b, int W, class Mode>
struct ThenMerge {
  static int run(int n, int v) {
    constexpr int l[3] = {r, g, b};
    return Mode::template run<15>(v, l[n], W);
  }
};

using LumaMat = pr::PRConstColorMat<9798, 19234, 3736, 9798, 19234, 3736, 9798, 19234, 3736>;
using ChromaMat = pr::PRConstColorMat<22970, -19234, -3736, -9798, 13534, -3736, -9798, -19234, 29032>;

// A grey toned: the curve set T over the grey S, the chroma of that tone, and the grey added
// back, as Merge<ColorMat<ColorLookup<PRWriter<S, K>, T>, ChromaMat, 15>, K, 32768, m_add>
// gives it for any slot K. Over a grey (three equal channels, as a matrix of three equal rows
// gives) the chroma depends on the grey alone: a block reads it from one table a channel, made
// once from the steps themselves over every value a curve tells apart (0..32768, above that as
// at 32768, below 0 as at its first entry), and adds the grey. A block whose channels differ or
// whose grey lies beyond +-2^30, and the last pixels of a row, take the steps as they stand.
template <class S, class T>
struct TonedGrey {
  using out_type = pr::PRColor;
  static constexpr bool parallel = pr::stage_parallel<S>();
  static constexpr bool pixel_local = pr::stage_pixel_local<S>();
  static constexpr bool blocks = pr::stage_blocks<S>();
  static constexpr int kValues = 32769;
  static constexpr int kRow = kValues + 1;

  S s;
  const int* tables[3];
  const int* chromas;

  static const pr::PRLookupTable& own() {
    static const pr::PRLookupTable t = pr::make_table(T::get());
    return t;
  }
  // The steps for one colour c (the value the writer hands on).
  static pr::PRColor steps(const pr::PRColor& c, const int* const (&tb)[3]) {
    const int t[3] = {pr::prcolor_hpp::lookup1024(tb[0], c.r), pr::prcolor_hpp::lookup1024(tb[1], c.g),
                      pr::prcolor_hpp::lookup1024(tb[2], c.b)};
    const int in[3] = {c.r, c.g, c.b};
    int out[3], none = 0;
    const pr::PRColorMat mat = ChromaMat::get(none);
    for (int n = 0; n < 3; ++n) {
      const int* row = mat.m + 3 * n;
      const int ch = (row[0] * t[0] + row[1] * t[1] + row[2] * t[2]) >> 15;
      out[n] = m::m_add::run<15>(ch, in[n], 32768);
    }
    return pr::PRColor{out[0], out[1], out[2]};
  }
  // Entry n kRow + x: the chroma of channel n over the grey x; entry kValues for a grey below 0.
  static const int* chroma_table() {
    static const std::vector<int> v = [] {
      const pr::PRLookupTable& t = own();
      const int* const tb[3] = {t.r.data(), t.g.data(), t.b.data()};
      std::vector<int> out(3 * size_t(kRow));
      for (int x = -1; x < kValues; ++x) {
        const pr::PRColor c = steps(pr::PRColor{x, x, x}, tb);
        const int at = x < 0 ? kValues : x;
        out[size_t(at)] = c.r - x;
        out[size_t(kRow + at)] = c.g - x;
        out[size_t(2 * kRow + at)] = c.b - x;
      }
      return out;
    }();
    return v.data();
  }

#if PR_GATHER_AVX2
  // The three chromas of a grey in one 64-bit entry (red and green as 16-bit halves of the low
  // word, blue the high word), so a lane reads all three with one look-up; empty when a chroma
  // of red or green does not fit 16 bits.
  static const std::vector<int64_t>& packed_table() {
    static const std::vector<int64_t> v = [] {
      const int* c = chroma_table();
      std::vector<int64_t> out(kRow);
      for (int x = 0; x < kRow; ++x) {
        const int r = c[x], g = c[kRow + x], b = c[2 * kRow + x];
        if (r != int16_t(r) || g != int16_t(g)) return std::vector<int64_t>();
        out[size_t(x)] = int64_t(uint64_t(uint16_t(r)) | uint64_t(uint16_t(g)) << 16 | uint64_t(uint32_t(b)) << 32);
      }
      return out;
    }();
    return v;
  }
  // The lanes' chromas from the packed table, each added to the grey y.
  [[gnu::target("avx2")]] static void packed_chromas_avx2(const int64_t* table, const int* at, const int* y,
                                                           int (&out)[3][pr::kLanes]) {
    const auto* base = reinterpret_cast<const long long*>(table);
    for (int h = 0; h < pr::kLanes; h += 8) {
      const __m256 a = _mm256_castsi256_ps(
          _mm256_i32gather_epi64(base, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + h)), 8));
      const __m256 b = _mm256_castsi256_ps(
          _mm256_i32gather_epi64(base, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + h + 4)), 8));
      // Low and high words of the eight entries, back in lane order.
      const __m256i lo = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88)), 0xD8);
      const __m256i hi = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8);
      const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + h));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[0] + h),
                          _mm256_add_epi32(_mm256_srai_epi32(_mm256_slli_epi32(lo, 16), 16), g));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[1] + h), _mm256_add_epi32(_mm256_srai_epi32(lo, 16), g));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[2] + h), _mm256_add_epi32(hi, g));
    }
  }
  const int64_t* packed = nullptr;
#endif

  template <class Tuple>
  TonedGrey(Tuple& t, const pr::PREP& ep) : s(t, ep), chromas(chroma_table()) {
#if PR_GATHER_AVX2
    if (!packed_table().empty()) packed = packed_table().data();
#endif
    tables[0] = own().r.data();
    tables[1] = own().g.data();
    tables[2] = own().b.data();
  }
  template <class Tuple>
  void start_line(Tuple& t, const pr::PREP& ep) {
    s.start_line(t, ep);
  }
  template <class Tuple>
  void execute(pr::PRColor& out, Tuple& t, const pr::PREP& ep) {
    pr::stage_out_t<S, Tuple> c{};
    s.execute(c, t, ep);
    out = steps(pr::PRColor{c.r, c.g, c.b}, tables);
  }
  template <class Tuple, class Slots>
  PR_INLINE void execute_block(pr::Lanes<pr::PRColor>& out, Tuple& t, const pr::PREP& ep, Slots& sl) {
    pr::Lanes<pr::stage_out_t<S, Tuple>> in;
    s.execute_block(in, t, ep, sl);
    unsigned odd = 0;
    PR_LANES(k) {
      const int y = in.c[0][k];
      odd |= unsigned(y != in.c[1][k]) | unsigned(y != in.c[2][k]) | unsigned(unsigned(y) + (1u << 30) > (1u << 31));
    }
    if (odd) [[unlikely]] {
      for (int k = 0; k < pr::kLanes; ++k)
        put(out, k, steps(pr::PRColor{in.c[0][k], in.c[1][k], in.c[2][k]}, tables));
      return;
    }
    alignas(32) int at[pr::kLanes];
    PR_LANES(k) {
      const int y = in.c[0][k];
      at[k] = y < 0 ? kValues : (y < kValues ? y : kValues - 1);
    }
#if PR_GATHER_AVX2
    if constexpr (Slots::avx2) {
      if (packed) {
        packed_chromas_avx2(packed, at, in.c[0], out.c);
        return;
      }
    }
#endif
    for (int n = 0; n < 3; ++n) {
      pr::gather_lanes<Slots>(chromas + n * kRow, at, out.c[n]);
      PR_LANES(k) out.c[n][k] += in.c[0][k];
    }
  }
};


// {0, 0, ((w << 15) - 32768) / W, ((h << 15) - 32768) / H}: the picture stretched over the whole
// picture, its first texel on the first pixel.
inline pr::PRVector4 stretchMap(const IplImage* pic, const pr::PRROI& roi) {
  return pr::PRVector4{0, 0, ((pic->width << 15) - 32768) / std::max(1, roi.width),
                       ((pic->height << 15) - 32768) / std::max(1, roi.height)};
}

// The region of a look. A region that does not contain the destination (negative offset, or a
// whole picture smaller than offset plus destination) is not trusted: samplers without bounds
// checks would read outside their pictures, so the destination is then taken as the whole picture.
inline pr::PRROI regionOf(const _Position* pos, const IplImage* src) {
  pr::PRROI roi = pr::roi_of(pos, src);
  if (roi.x < 0 || roi.y < 0 || roi.width < 1 || roi.height < 1 ||
      static_cast<long long>(roi.x) + src->width > roi.width ||
      static_cast<long long>(roi.y) + src->height > roi.height)
    roi = pr::roi_of(nullptr, src);
  return roi;
}

// Runs body when src and dst can be rendered; never lets an exception out of a C entry point.
template <class F>
inline void guarded(const IplImage* src, IplImage* dst, F&& body) {
  if (!fxutil::fxImagesUsable(src, dst)) return;
  fxutil::fxNoThrow(std::forward<F>(body));
}

// Every picture usable (masks need 2 x 2 texels); otherwise the step passes its source through.
inline bool picturesOr(const IplImage* src, IplImage* dst, std::initializer_list<const IplImage*> pics,
                       int minSide = 1) {
  for (const IplImage* p : pics)
    if (!fxutil::fxPictureUsable(p, minSide)) {
      fxutil::fxPassThrough(src, dst);
      return false;
    }
  return true;
}

// Runs pipeline S over dst. The looks read their source only at the pixel being written, and
// their pictures around it: the executer splits such a render in place itself. A render in place
// whose stages cannot say so would stay on one thread; it goes through a temporary image
// instead, which lets the rows be split over every core and gives the same bytes.
template <class S, class Tuple>
inline int runPipeline(Tuple& t, IplImage* dst, const pr::PRROI& roi) {
  using Exec = pr::PRExecuter<S, unsigned char, 15, pr::C_ARGB>;
  const IplImage* src = boost::get<0>(t);
  if (src == dst && cv::getNumThreads() > 1 && static_cast<long long>(dst->width) * dst->height >= (1LL << 16) &&
      !pr::stage_local_for<S>(t, dst)) {
    fxutil::OwnedImage tmp(cvCreateImage(cvSize(dst->width, dst->height), IPL_DEPTH_8U, 4));
    if (tmp) {
      Exec::run(t, tmp.get(), roi);
      fxutil::copyRows(tmp.get(), dst);
      return 0;
    }
  }
  return Exec::run(t, dst, roi);
}

}  // namespace looks

namespace looks {

// The auto-levelled photo: saturation tied to the kept range (matrix in slot 1), the level
// stretch (slot 2), limited to 0..32768.
using Levelled = pr::ColorLowUpLimit<pr::ColorScale<pr::ColorMat<Src, pr::PRParam<1>, 15>, pr::PRParam<2>>,
                                     pr::PRConstInt<0>, pr::PRConstInt<32768>>;

struct Levels {
  pr::PRColorMat matrix;
  pr::PRPoint point;
};
// get_scale over the whole picture with the clip fractions lo and hi; the matrix saturates by
// the kept range times factor.
inline Levels levelsOf(const IplImage* src, _Position* pos, float lo, float hi, double factor) {
  pr::PRPoint point{1024, 0};
  float range = 1.0f;
  get_scale(src, pos, lo, hi, point, range);
  return Levels{saturate(static_cast<double>(range) * factor), point};
}

// Texture placements over a whole picture of W x H (Q15 texels per pixel).
inline pr::PRVector4 placeStretch(const IplImage* pic, const pr::PRROI& roi) { return stretchMap(pic, roi); }
inline pr::PRVector4 placeCoverTopLeft(const IplImage* pic, const pr::PRROI& roi) {
  const pr::PRVector4 v = stretchMap(pic, roi);
  const int s = std::min(v.dx, v.dy);
  return pr::PRVector4{0, 0, s, s};
}
inline pr::PRVector4 placeCoverCentred(const IplImage* pic, const pr::PRROI& roi) {
  const double W = roi.width, H = roi.height;
  const double sx = (pic->width - 1) * 32768.0 / W, sy = (pic->height - 1) * 32768.0 / H;
  if (sx > sy) {
    const int s = static_cast<int>(sy);
    return pr::PRVector4{((pic->width * 32768 - 32768) - static_cast<int>(W * sy)) / 2, 0, s, s};
  }
  const int s = static_cast<int>(sx);
  return pr::PRVector4{0, ((pic->height * 32768 - 32768) - static_cast<int>(H * sx)) / 2, s, s};
}
inline pr::PRVector4 placeThirdTopRight(const IplImage* pic, const pr::PRROI& roi) {
  const double t = std::min(3.0 * (pic->width - 1) * 32768.0 / roi.width, 3.0 * (pic->height - 1) * 32768.0 / roi.height);
  const int s = static_cast<int>(t);
  return pr::PRVector4{(pic->width * 32768 - 32768) - static_cast<int>(roi.width * t), 0, s, s};
}
inline pr::PRVector4 placeTwoThirdsShifted(const IplImage* pic, const pr::PRROI& roi) {
  const int u = std::max((pic->width - 1) * 49152 / roi.width, (pic->height - 1) * 49152 / roi.height);
  return pr::PRVector4{static_cast<int>(-(static_cast<long long>(roi.width) * u) / 20), 0, u, u};
}

}  // namespace looks
