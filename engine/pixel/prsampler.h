#pragma once
// Source stages that read pictures: the unscaled TransparentSampler and the BilinearSampler
// that lays a picture of any size over the whole picture, with its wrap modes.
#include "engine/pixel/prtl.h"

#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pr {

// Wrap modes. PRWNone: no bounds applied by the caller's contract (kept inside the picture all
// the same); PRWBlack: outside reads as zero; PRWRepeat: edge texels repeat outward;
// PRWTile: the picture repeats.
struct PRWNone {};
struct PRWBlack {};
struct PRWRepeat {};
struct PRWTile {};

namespace detail {
template <class Img, class Tuple>
const IplImage* image_of(Tuple& t) {
  return static_cast<const IplImage*>(Img::get(t));
}
inline const uint8_t* row_of(const IplImage* img, int r) {
  return reinterpret_cast<const uint8_t*>(img->imageData) + std::ptrdiff_t(r) * img->widthStep;
}
// n texels of rows r0 and r1 stepped down to fy (0..32767), byte by byte:
// t = p0 + floor((p1 - p0) fy / 32768), four bytes a texel as they lie.
void step_down_row(const uint8_t* r0, const uint8_t* r1, int fy, uint32_t* out, int n);

#if PR_GATHER_AVX2
// Texels at byte offsets o0[k] and o1[k] of row (readable eight texels past any offset) for the
// lanes. A picture stretched over more pixels than it has texels reads, for eight neighbouring
// pixels, texels that lie within eight of the first one's: they are picked from one load of
// those eight instead of gathered (a gather reads memory once per lane).
[[gnu::target("avx2")]] inline void texel_pairs_avx2(const uint32_t* row, const int* o0, const int* o1, uint32_t* q0,
                                                     uint32_t* q1) {
  const __m256i seven = _mm256_set1_epi32(7);
  for (int h = 0; h < kLanes; h += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o0 + h));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o1 + h));
    const int first = o0[h] >> 2;
    const __m256i at = _mm256_set1_epi32(first);
    const __m256i i0 = _mm256_sub_epi32(_mm256_srai_epi32(a, 2), at);
    const __m256i i1 = _mm256_sub_epi32(_mm256_srai_epi32(b, 2), at);
    // Unsigned: an index below the first one wraps above seven.
    const __m256i wide = _mm256_or_si256(_mm256_max_epu32(i0, seven), _mm256_max_epu32(i1, seven));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(wide, seven)) == -1) {
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + first));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q0 + h), _mm256_permutevar8x32_epi32(w, i0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q1 + h), _mm256_permutevar8x32_epi32(w, i1));
    } else {
      const int* base = reinterpret_cast<const int*>(row);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q0 + h), _mm256_i32gather_epi32(base, a, 1));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q1 + h), _mm256_i32gather_epi32(base, b, 1));
    }
  }
}
#endif

// The texels of a stepped-down row at byte offsets o0 and o1 for the lanes.
template <class Slots>
PR_INLINE void texel_pairs(const uint32_t* row, const int* o0, const int* o1, uint32_t* q0, uint32_t* q1) {
#if PR_GATHER_AVX2
  if constexpr (Slots::avx2) {
    texel_pairs_avx2(row, o0, o1, q0, q1);
    return;
  }
#endif
  gather_bytes<Slots>(reinterpret_cast<const uint8_t*>(row), o0, q0);
  gather_bytes<Slots>(reinterpret_cast<const uint8_t*>(row), o1, q1);
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Reads the picture Image at the destination position (Absolute false: col, row) or at the
// whole-picture position (Absolute true: x, y), moved by Offset (pixels).
// Precision 15: bytes read by the Q15 rules; precision 8: raw bytes.
template <class T, class Image, class ColorType, int Precision, class Offset, class Wrap, bool Absolute,
          class Layout = C_ARGB>
struct TransparentSampler {
  static_assert(std::is_same_v<T, unsigned char>, "samplers read 8-bit pictures");
  static_assert(std::is_same_v<Layout, C_ARGB>, "TransparentSampler reads A R G B pixels");
  static_assert(Precision == 15 || Precision == 8, "precision 15 or 8");
  static_assert(std::is_same_v<Wrap, PRWNone> || std::is_same_v<Wrap, PRWBlack>, "PRWNone or PRWBlack");

  using out_type = ColorType;
  static constexpr bool parallel = true;
  static constexpr bool pixel_local = !Absolute && std::is_same_v<Offset, PRConstPoint<0, 0>>;
  // Black outside the picture is level 0 too.
  static constexpr bool byte_levels = Precision == 15;

  const IplImage* img;
  int ox, oy;
  const uint8_t* line = nullptr;

  template <class Tuple>
  TransparentSampler(Tuple& t, const PREP&) : img(detail::image_of<Image>(t)) {
    const PRPoint o = Offset::get(t);
    ox = o.x;
    oy = o.y;
  }
  template <class Tuple>
  void start_line(Tuple&, const PREP& ep) {
    const int r = (Absolute ? ep.y : ep.row) + oy;
    if constexpr (std::is_same_v<Wrap, PRWBlack>)
      line = (r >= 0 && r < img->height) ? detail::row_of(img, r) : nullptr;
    else
      line = detail::row_of(img, r);
  }
  template <class Out, class Tuple>
  PR_INLINE void execute(Out& out, Tuple&, const PREP& ep) {
    const int c = (Absolute ? ep.x : ep.col) + ox;
    if constexpr (std::is_same_v<Wrap, PRWBlack>) {
      if (!line || c < 0 || c >= img->width) {
        out = Out{};
        return;
      }
    }
    read(out, line + 4 * c);
  }
  static constexpr bool blocks = true;
  template <class Out, class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<Out>& out, Tuple&, const PREP& ep, Slots&) {
    const int c0 = (Absolute ? ep.x : ep.col) + ox;
    if constexpr (!std::is_same_v<Wrap, PRWBlack>) {
      // The block's pixels of the row at once, each byte of the four by the reading rules.
      // Read as one vector value: copied through a stack array, the two half loads of the
      // copy and the whole-vector load after them stall on store forwarding in every block.
      using V8 = uint32_t __attribute__((vector_size(4 * kLanes), aligned(1), may_alias));
      using V8a = uint32_t __attribute__((vector_size(4 * kLanes)));
      const V8a v = *reinterpret_cast<const V8*>(line + 4 * std::ptrdiff_t(c0));
      for (int n = 0; n < 3; ++n) {
        const unsigned sh = 8u * unsigned(n + 1);
        V8a ch = (v >> sh) & 255u;
        if constexpr (Precision == 15) ch = ch << 7u;
        std::memcpy(out.c[n], &ch, sizeof ch);
      }
      if constexpr (std::is_same_v<Out, PRColorA>) {
        if constexpr (Precision == 15) {
          alignas(32) uint32_t px[kLanes];
          std::memcpy(px, &v, sizeof px);
          PR_LANES(k) out.c[3][k] = read_alpha(uint8_t(px[k]));
        } else {
          const V8a a = v & 255u;
          std::memcpy(out.c[3], &a, sizeof a);
        }
      }
      return;
    }
    PR_LANES(k) {
      Out o{};
      const int c = c0 + k;
      if constexpr (std::is_same_v<Wrap, PRWBlack>) {
        if (line && c >= 0 && c < img->width) read(o, line + 4 * c);
      } else {
        read(o, line + 4 * c);
      }
      put(out, k, o);
    }
  }

  static void read(PRColor& out, const uint8_t* p) {
    if constexpr (Precision == 15) {
      out.r = read_color(p[1]);
      out.g = read_color(p[2]);
      out.b = read_color(p[3]);
    } else {
      out.r = p[1];
      out.g = p[2];
      out.b = p[3];
    }
  }
  static void read(PRColorA& out, const uint8_t* p) {
    if constexpr (Precision == 15) {
      out.a = read_alpha(p[0]);
      out.r = read_color(p[1]);
      out.g = read_color(p[2]);
      out.b = read_color(p[3]);
    } else {
      out.a = p[0];
      out.r = p[1];
      out.g = p[2];
      out.b = p[3];
    }
  }
};

// ---------------------------------------------------------------------------------------------
namespace prsampler_hpp {

// The horizontal sums s = t0 (32768 - fx) + t1 fx of the four bytes of a texel, where t0 and t1
// are the vertical interpolations (p00 (32768 - fy) + p10 fy) >> 15 of the two columns.
struct Sums {
  alignas(16) int s[4];
};

#if defined(__SSE2__)
// Four bytes at once, exactly the scalar arithmetic: the vertical step is
// p00 + floor((p10 - p00) fy / 32768), taken as the high half of 2 (p10 - p00) * fy in 16-bit
// lanes; the horizontal sum is (2 t0) * 16384 + (t1 - t0) * fx by pairwise multiply-add.
inline void sums4(Sums& out, const uint8_t* p00, const uint8_t* p10, const uint8_t* p01, const uint8_t* p11, int fy,
                  int fx) {
  auto load = [](const uint8_t* p) {
    int v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load(p00), load(p01)), zero);     // row r0: c0, c1
  const __m128i bottom = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load(p10), load(p11)), zero);  // row r1: c0, c1
  const __m128i d2 = _mm_slli_epi16(_mm_sub_epi16(bottom, top), 1);
  const __m128i t = _mm_add_epi16(top, _mm_mulhi_epi16(d2, _mm_set1_epi16(short(fy))));  // t0 (lanes 0-3), t1 (4-7)
  const __m128i t0x2 = _mm_slli_epi16(t, 1);
  const __m128i e = _mm_sub_epi16(_mm_unpackhi_epi64(t, t), t);  // t1 - t0 in lanes 0-3
  const __m128i pairs = _mm_unpacklo_epi16(t0x2, e);
  const __m128i coef = _mm_set1_epi32(int(16384u | (unsigned(fx) << 16)));
  _mm_store_si128(reinterpret_cast<__m128i*>(out.s), _mm_madd_epi16(pairs, coef));
}
#else
inline void sums4(Sums& out, const uint8_t* p00, const uint8_t* p10, const uint8_t* p01, const uint8_t* p11, int fy,
                  int fx) {
  for (int k = 0; k < 4; ++k) {
    const int t0 = (p00[k] * (32768 - fy) + p10[k] * fy) >> 15;
    const int t1 = (p01[k] * (32768 - fy) + p11[k] * fy) >> 15;
    out.s[k] = t0 * (32768 - fx) + t1 * fx;
  }
}
#endif

// Bilinear interpolation of four texels given by byte pointers: p00 at (c0, r0), p10 at (c0, r1),
// p01 at (c1, r0), p11 at (c1, r1). Vertical first, truncated to bytes, then horizontal.
template <int P>
struct TC {
  static_assert(P == 15 || P == 8, "precision 15 or 8");

  // The alpha reading rule applied to an interpolated sum: 128 and above gain one unit.
  static int alpha_of(int s) { return (s + (int(s > 4194303) << 15)) >> 8; }
  static int colour_of(int s) { return P == 15 ? (s >> 8) : (s >> 15); }

  static void bilinear(PRColor& out, const uint8_t* p00, const uint8_t* p10, const uint8_t* p01,
                       const uint8_t* p11, int fy, int fx, C_ARGB, int) {
    Sums s;
    sums4(s, p00, p10, p01, p11, fy, fx);
    out.r = colour_of(s.s[1]);
    out.g = colour_of(s.s[2]);
    out.b = colour_of(s.s[3]);
  }
  static void bilinear(PRColorA& out, const uint8_t* p00, const uint8_t* p10, const uint8_t* p01,
                       const uint8_t* p11, int fy, int fx, C_ARGB, int) {
    static_assert(P == 15, "alpha is read at precision 15");
    Sums s;
    sums4(s, p00, p10, p01, p11, fy, fx);
    out.r = colour_of(s.s[1]);
    out.g = colour_of(s.s[2]);
    out.b = colour_of(s.s[3]);
    out.a = alpha_of(s.s[0]);
  }
  // One channel: the byte at offset 3 (the alpha of B G R A; the blue byte of A R G B), Q15.
  static void bilinear(int& out, const uint8_t* p00, const uint8_t* p10, const uint8_t* p01, const uint8_t* p11,
                       int fy, int fx, C_BGRA, int) {
    static_assert(P == 15, "a single channel is read at precision 15");
    const int t0 = (p00[3] * (32768 - fy) + p10[3] * fy) >> 15;
    const int t1 = (p01[3] * (32768 - fy) + p11[3] * fy) >> 15;
    out = alpha_of(t0 * (32768 - fx) + t1 * fx);
  }
};

// Texel pair and fraction along one axis, by wrap mode. n: texels on the axis; u: Q15 coordinate.
template <class Wrap>
struct Axis;

template <>
struct Axis<PRWRepeat> {
  // span: n << 15, held below 2^31.
  static void map(int u, int n, int span, int& i0, int& i1, int& f) {
    u = std::clamp(u, 0, span - 1);
    i0 = u >> 15;
    f = u & 32767;
    i1 = std::min(i0 + 1, n - 1);
  }
};

template <>
struct Axis<PRWTile> {
  static void map(int u, int n, int, int& i0, int& i1, int& f) {
    const int64_t span = int64_t(n) << 15;
    int64_t v = u;
    if (v < 0 || v >= span) {
      v %= span;
      // A negative coordinate tiles like a positive one: the remainder is brought into range
      // instead of indexing before the picture's first texel.
      if (v < 0) v += span;
    }
    i0 = int(v >> 15);
    f = int(v & 32767);
    i1 = i0 + 1 >= n ? (i0 + 1) % n : i0 + 1;
  }
};

template <>
struct Axis<PRWNone> {
  // The mapping is meant to stay inside; the texel pair is still kept inside the picture, so a
  // picture one texel wide or high (or a stray mapping) repeats its edge instead of reading
  // past it. For mappings that stay inside the result is unchanged.
  static void map(int u, int n, int, int& i0, int& i1, int& f) {
    i0 = std::clamp(u >> 15, 0, n - 1);
    f = u & 32767;
    i1 = std::min(i0 + 1, n - 1);
  }
};

}  // namespace prsampler_hpp

// ---------------------------------------------------------------------------------------------
// Reads picture Image laid over the whole picture by the mapping Map (a PRVector4: texture
// coordinate in Q15 texels = origin + step * whole-picture position), interpolating four texels.
// Out: PRColor, PRColorA or int (one channel, layout C_BGRA). Percent scales a single-channel
// sample (100: unchanged).
template <class T, class Out, class Image, class Map, int Precision, class Wrap, bool Absolute = true,
          class Layout = C_ARGB, int Percent = 100>
struct BilinearSampler {
  static_assert(std::is_same_v<T, unsigned char>, "samplers read 8-bit pictures");
  static_assert(Absolute, "the sampler maps whole-picture positions");

  using out_type = Out;
  static constexpr bool parallel = true;
  static constexpr bool pixel_local = false;
  // Reads around the pixel in its own picture only.
  template <class Tuple>
  static bool local_for(Tuple& t, const IplImage* dst) {
    return !detail::overlaps(detail::image_of<Image>(t), dst);
  }

  const IplImage* img;
  PRVector4 map;
  int tw, th;
  int spanx, spany;  // texture size in Q15 texels, held below 2^31
  const uint8_t* r0 = nullptr;
  const uint8_t* r1 = nullptr;
  int fy = 0;
  // The horizontal mapping is the same on every row: it is worked out once per column from the
  // region's first column to the whole picture's right edge (a column outside that range is
  // mapped as it comes; the table stops at 65536 columns).
  // Kept as three runs (byte offsets of the left texels, of the right texels, fractions) so that
  // a block loads each as whole vectors.
  std::vector<int> colsAll;
  int ncols = 0;
  // Read from the vector itself, so that a copied sampler reads its own table.
  const int* colO0() const { return colsAll.data(); }
  const int* colO1() const { return colsAll.data() + ncols; }
  const int* colFx() const { return colsAll.data() + 2 * ncols; }
  int xfirst = 0;

  template <class Tuple>
  BilinearSampler(Tuple& t, const PREP& ep) : img(detail::image_of<Image>(t)), map(Map::get(t)) {
    tw = img->width;
    th = img->height;
    spanx = int(std::min<int64_t>(int64_t(tw) << 15, INT32_MAX));
    spany = int(std::min<int64_t>(int64_t(th) << 15, INT32_MAX));
    xfirst = ep.x0;
    const int n = int(std::clamp<int64_t>(int64_t(ep.width) - ep.x0, 0, 1 << 16));
    ncols = n;
    colsAll.resize(3 * size_t(n));
    for (int i = 0; i < n; ++i) {
      int c0, c1, fx;
      prsampler_hpp::Axis<Wrap>::map(map.x0 + map.dx * (xfirst + i), tw, spanx, c0, c1, fx);
      colsAll[size_t(i)] = 4 * c0;
      colsAll[size_t(n + i)] = 4 * c1;
      colsAll[size_t(2 * n + i)] = fx;
    }
  }
  template <class Tuple>
  void start_line(Tuple&, const PREP& ep) {
    const int v = map.y0 + map.dy * ep.y;
    int i0, i1;
    prsampler_hpp::Axis<Wrap>::map(v, th, spany, i0, i1, fy);
    r0 = detail::row_of(img, i0);
    r1 = detail::row_of(img, i1);
    down_ready = false;
  }

  // A picture no wider than the columns it is laid over (stretched, mostly): every texel column
  // serves several pixels, so its step down the rows (t = p0 + floor((p1 - p0) fy / 32768), four
  // bytes packed as a texel) is taken once a row, for every texel column, when the row's first
  // block asks for it.
  // Eight texels past the last are kept readable (and zero) for the block's window below.
  std::vector<uint32_t> down;
  bool down_ready = false;
  bool use_down() const { return tw <= ncols; }
  void make_down() {
    down.resize(size_t(tw) + 8);
    detail::step_down_row(r0, r1, fy, down.data(), tw);
    down_ready = true;
  }
  template <class Tuple>
  PR_INLINE void execute(Out& out, Tuple&, const PREP& ep) {
    int o0, o1, fx;
    const unsigned i = unsigned(ep.x) - unsigned(xfirst);
    if (i < unsigned(ncols)) [[likely]] {
      o0 = colO0()[i];
      o1 = colO1()[i];
      fx = colFx()[i];
    } else {
      int c0, c1;
      prsampler_hpp::Axis<Wrap>::map(map.x0 + map.dx * ep.x, tw, spanx, c0, c1, fx);
      o0 = 4 * c0;
      o1 = 4 * c1;
    }
    prsampler_hpp::TC<Precision>::bilinear(out, r0 + o0, r1 + o0, r0 + o1, r1 + o1, fy, fx, Layout(), 0);
    if constexpr (std::is_same_v<Out, int> && Percent != 100)
      out = int(unsigned(out) * unsigned(Percent) / 100u);
  }

  // The block's columns: their texel offsets and fractions from the table (or mapped as they come
  // outside it), then the same interpolation lane by lane: down the two columns
  // (t = p0 + floor((p1 - p0) fy / 32768)), across (s = t0 32768 + (t1 - t0) fx).
  static constexpr bool blocks = true;
  template <class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<Out>& out, Tuple&, const PREP& ep, Slots&) {
    // Inside the table the block reads its columns where they lie; outside, from arrays of its own.
    alignas(32) int own0[kLanes], own1[kLanes], ownFx[kLanes];
    const int *o0 = own0, *o1 = own1, *fx = ownFx;
    const unsigned i0 = unsigned(ep.x) - unsigned(xfirst);
    if (i0 < unsigned(ncols) && unsigned(ncols) - i0 >= unsigned(kLanes)) [[likely]] {
      o0 = colO0() + i0;
      o1 = colO1() + i0;
      fx = colFx() + i0;
    } else {
      PR_LANES(k) {
        const unsigned i = i0 + unsigned(k);
        if (i < unsigned(ncols)) {
          own0[k] = colO0()[i];
          own1[k] = colO1()[i];
          ownFx[k] = colFx()[i];
        } else {
          int c0, c1;
          prsampler_hpp::Axis<Wrap>::map(map.x0 + map.dx * (ep.x + k), tw, spanx, c0, c1, ownFx[k]);
          own0[k] = 4 * c0;
          own1[k] = 4 * c1;
        }
      }
    }
    using TCP = prsampler_hpp::TC<Precision>;
    if (use_down()) {
      if (!down_ready) make_down();
      alignas(32) uint32_t q0[kLanes], q1[kLanes];
      const uint32_t* dn = down.data();
      detail::texel_pairs<Slots>(dn, o0, o1, q0, q1);
      auto across = [&](int k, int byte) {
        const int sh = 8 * byte;
        const int t0 = int((q0[k] >> sh) & 255u), t1 = int((q1[k] >> sh) & 255u);
        return (t0 << 15) + (t1 - t0) * fx[k];
      };
      if constexpr (std::is_same_v<Out, int>) {
        static_assert(std::is_same_v<Layout, C_BGRA>, "one channel is read from B G R A");
        PR_LANES(k) {
          int v = TCP::alpha_of(across(k, 3));
          if constexpr (Percent != 100) v = int(unsigned(v) * unsigned(Percent) / 100u);
          out.c[0][k] = v;
        }
      } else {
        static_assert(std::is_same_v<Layout, C_ARGB>, "colours are read from A R G B");
        PR_LANES(k) {
          out.c[0][k] = TCP::colour_of(across(k, 1));
          out.c[1][k] = TCP::colour_of(across(k, 2));
          out.c[2][k] = TCP::colour_of(across(k, 3));
          if constexpr (std::is_same_v<Out, PRColorA>) out.c[3][k] = TCP::alpha_of(across(k, 0));
        }
      }
      return;
    }
    alignas(32) uint32_t p00[kLanes], p10[kLanes], p01[kLanes], p11[kLanes];
    gather_bytes<Slots>(r0, o0, p00);
    gather_bytes<Slots>(r1, o0, p10);
    gather_bytes<Slots>(r0, o1, p01);
    gather_bytes<Slots>(r1, o1, p11);
    const int f = fy;
    auto sum = [&](int k, int byte) {
      const int sh = 8 * byte;
      const int a00 = int((p00[k] >> sh) & 255u), a10 = int((p10[k] >> sh) & 255u);
      const int a01 = int((p01[k] >> sh) & 255u), a11 = int((p11[k] >> sh) & 255u);
      const int t0 = a00 + (((a10 - a00) * f) >> 15);
      const int t1 = a01 + (((a11 - a01) * f) >> 15);
      return (t0 << 15) + (t1 - t0) * fx[k];
    };
    if constexpr (std::is_same_v<Out, int>) {
      static_assert(std::is_same_v<Layout, C_BGRA>, "one channel is read from B G R A");
      PR_LANES(k) {
        int v = TCP::alpha_of(sum(k, 3));
        if constexpr (Percent != 100) v = int(unsigned(v) * unsigned(Percent) / 100u);
        out.c[0][k] = v;
      }
    } else {
      static_assert(std::is_same_v<Layout, C_ARGB>, "colours are read from A R G B");
      PR_LANES(k) {
        out.c[0][k] = TCP::colour_of(sum(k, 1));
        out.c[1][k] = TCP::colour_of(sum(k, 2));
        out.c[2][k] = TCP::colour_of(sum(k, 3));
        if constexpr (std::is_same_v<Out, PRColorA>) out.c[3][k] = TCP::alpha_of(sum(k, 0));
      }
    }
  }
};

}  // namespace pr
