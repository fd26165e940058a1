#pragma once
// Fixed-point pixel pipelines: the pixel model, the parameter forms, the stage protocol, the
// adapters every named stage is built on, and the executer that runs a pipeline over an image.
//
// Number format: Q15 (32768 = 1.0) in 32-bit signed ints. Colour bytes read as v << 7, alpha
// bytes as (a + (a >> 7)) << 7 so that 255 reads as exactly 32768. Working values are not
// clamped between stages; the executer clamps when it writes bytes.
//
// Stage protocol (a stage is a plain type; the tuple type is a template parameter of its
// members so one stage type serves every look's tuple):
//   template <class Tuple> S(Tuple& t, const PREP& ep);            once per run
//   template <class Tuple> void start_line(Tuple& t, const PREP& ep);   once per row
//   template <class Out, class Tuple> void execute(Out& out, Tuple& t, const PREP& ep);
//   using out_type = ...;   or   template <class Tuple> using out_t = ...;
// Optional declarations that let the executer split rows over threads:
//   static constexpr bool parallel = true;     execute() writes nothing that outlives the pixel
//                                               except the tuple's writer slots
//   static constexpr bool pixel_local = true;  every picture is read only at (col, row), so
//                                               rendering in place stays row-order independent
// A stage that declares neither is run on one thread (always correct, only slower).
//
// A block of pixels a step: a stage that declares `static constexpr bool blocks = true` also has
//   template <class Out, class Tuple, class Slots> void execute_block(Lanes<Out>& out, Tuple& t,
//                                                                     const PREP& ep, Slots& slots);
// which computes the kLanes pixels ep.col .. ep.col + kLanes - 1 of the row (ep names the first)
// into one array a channel, the same values execute() gives pixel by pixel into a cleared output
// (it writes every channel: the lanes are not cleared before). Writer slots carry their block's
// values in `slots`. When every stage of a pipeline has it, the executer runs the rows
// a block a step (the loops over the lanes are what the compiler turns into vector code,
// with AVX2 where the processor has it) and the last pixels of a row one at a time.
#include "engine/pixel/cpu_paths.h"

#include <boost/tuple/tuple.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/core/types_c.h>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <type_traits>
#include <utility>
#include <vector>

// Per-pixel members of the stages: folded into the executer's row loop so a pipeline compiles
// to one loop body.
#define PR_INLINE [[gnu::always_inline]] inline

namespace pr {

// ---------------------------------------------------------------------------------------------
// Layout tags: the byte order of a 4-byte pixel in memory.
struct C_ARGB {};
struct C_BGRA {};

// Colour types: plain structures of 32-bit ints, Q15 unless a stage's precision says otherwise.
struct PRColor {
  int r, g, b;
};
struct PRColorA {
  int r, g, b, a;  // a: 32768 opaque, 0 transparent
};
// h: 4096 per 60-degree sector (sector h >> 12, fraction h & 4095); s, v Q15.
struct PRHSV {
  int h, s, v;
};

// Run-time parameter values.
struct PRPoint {
  int x, y;
};
// Texture mapping: texture coordinate (Q15 texels) = origin + step * whole-picture position.
struct PRVector4 {
  int x0, y0, dx, dy;
};
// 3 x 3 colour matrix, Q15, row-major: row 1 gives red, row 2 green, row 3 blue.
struct PRColorMat {
  int m[9];
};

// Where the destination lies in the whole picture. valid == false: the destination is the
// whole picture.
struct PRROI {
  bool valid = false;
  int x = 0, y = 0;          // whole-picture column and row of the destination's top-left pixel
  int width = 0, height = 0; // size of the whole picture
};

// The per-pixel position handed to every stage call. Position-dependent stages use x, y,
// width and height (whole picture); stages reading the source at the written pixel use col, row.
struct PREP {
  int x, y;           // whole-picture column and row of the current pixel
  int x0, y0;         // region origin
  int width, height;  // whole picture's size
  int col, row;       // current pixel in the destination image
};

// ---------------------------------------------------------------------------------------------
// A block of pixels of one colour type, one array a channel (r g b a, h s v, or the int itself).
constexpr int kLanes = 16;

// A loop over the lanes, kept a loop (not unrolled first) so that it is vectorised. Sixteen
// lanes: a vector register takes eight, and two independent halves keep the processor busy
// through the latency of each step of a long pipeline.
#define PR_LANES(k) _Pragma("GCC unroll 1") _Pragma("GCC ivdep") for (int k = 0; k < ::pr::kLanes; ++k)
#define PR_LANES_N(k, n) _Pragma("GCC ivdep") for (int k = 0; k < (n); ++k)

namespace detail {
template <class C>
constexpr int channels_of() {
  if constexpr (std::is_same_v<C, int>)
    return 1;
  else
    return int(sizeof(C) / sizeof(int));
}
}  // namespace detail

template <class C>
struct Lanes {
  alignas(32) int c[detail::channels_of<C>()][kLanes];
};

PR_INLINE int lane(const Lanes<int>& l, int k) { return l.c[0][k]; }
PR_INLINE void put(Lanes<int>& l, int k, int v) { l.c[0][k] = v; }
PR_INLINE PRColor lane(const Lanes<PRColor>& l, int k) { return PRColor{l.c[0][k], l.c[1][k], l.c[2][k]}; }
PR_INLINE void put(Lanes<PRColor>& l, int k, const PRColor& v) {
  l.c[0][k] = v.r;
  l.c[1][k] = v.g;
  l.c[2][k] = v.b;
}
PR_INLINE PRColorA lane(const Lanes<PRColorA>& l, int k) {
  return PRColorA{l.c[0][k], l.c[1][k], l.c[2][k], l.c[3][k]};
}
PR_INLINE void put(Lanes<PRColorA>& l, int k, const PRColorA& v) {
  l.c[0][k] = v.r;
  l.c[1][k] = v.g;
  l.c[2][k] = v.b;
  l.c[3][k] = v.a;
}
PR_INLINE PRHSV lane(const Lanes<PRHSV>& l, int k) { return PRHSV{l.c[0][k], l.c[1][k], l.c[2][k]}; }
PR_INLINE void put(Lanes<PRHSV>& l, int k, const PRHSV& v) {
  l.c[0][k] = v.h;
  l.c[1][k] = v.s;
  l.c[2][k] = v.v;
}

// The values of the writer slots of a block (tuple element i in v[i]), and which slots
// have been written in this run. Its type also tells the stages whether the row loop is the one
// built for AVX2: there a table look-up of eight lanes is one gather instruction.
template <bool Avx2>
struct BlockSlotsOf {
  static constexpr bool avx2 = Avx2;
  static constexpr int kSlots = 10;
  alignas(32) int v[kSlots][4][kLanes];
  unsigned written = 0;
};

#if defined(__x86_64__) || defined(__i386__)
#define PR_GATHER_AVX2 1
// Not forced inline: they may only be inlined into code built for AVX2, which the row loop built
// for AVX2 (flattened) is.
[[gnu::target("avx2")]] inline void gather_lanes_avx2(const int* table, const int* idx, int* out) {
  for (int h = 0; h < kLanes; h += 8) {
    const __m256i i = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx + h));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + h), _mm256_i32gather_epi32(table, i, 4));
  }
}
[[gnu::target("avx2")]] inline void gather_bytes_avx2(const uint8_t* base, const int* offset, uint32_t* out) {
  for (int h = 0; h < kLanes; h += 8) {
    const __m256i i = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offset + h));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + h),
                        _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), i, 1));
  }
}
#else
#define PR_GATHER_AVX2 0
#endif

// out[k] = table[idx[k]] for the lanes. Lane by lane the compiler reads each entry with a
// scalar load and an insert; the AVX2 row loop gathers them in one instruction.
template <class Slots>
PR_INLINE void gather_lanes(const int* table, const int* idx, int* out) {
#if PR_GATHER_AVX2
  if constexpr (Slots::avx2) {
    gather_lanes_avx2(table, idx, out);
    return;
  }
#endif
  PR_LANES(k) out[k] = table[idx[k]];
}

// The four bytes at base + offset[k] as one word, for the lanes.
template <class Slots>
PR_INLINE void gather_bytes(const uint8_t* base, const int* offset, uint32_t* out) {
#if PR_GATHER_AVX2
  if constexpr (Slots::avx2) {
    gather_bytes_avx2(base, offset, out);
    return;
  }
#endif
  PR_LANES(k) std::memcpy(&out[k], base + offset[k], 4);
}

// ---------------------------------------------------------------------------------------------
// Stage traits.
namespace detail {
template <class S, class Tuple>
struct out_of {
  using type = typename S::out_type;
};
template <class S, class Tuple>
  requires requires { typename S::template out_t<Tuple>; }
struct out_of<S, Tuple> {
  using type = typename S::template out_t<Tuple>;
};
}  // namespace detail

// The output type of stage S in a pipeline run with a tuple of type Tuple.
template <class S, class Tuple>
using stage_out_t = typename detail::out_of<S, std::remove_cv_t<Tuple>>::type;

template <class S>
constexpr bool stage_parallel() {
  if constexpr (requires { S::parallel; })
    return S::parallel;
  else
    return false;
}
template <class S>
constexpr bool stage_pixel_local() {
  if constexpr (requires { S::pixel_local; })
    return S::pixel_local;
  else
    return false;
}

// A stage whose colour channels are always a byte level shifted left by 7 (a plain 15-bit read
// of the picture): a stage over it may key its work by the byte.
template <class S>
constexpr bool stage_byte_levels() {
  if constexpr (requires { S::byte_levels; })
    return S::byte_levels;
  else
    return false;
}

// The block forms read a pixel's four bytes as one little-endian word.
template <class S>
constexpr bool stage_blocks() {
  if constexpr (std::endian::native != std::endian::little)
    return false;
  else if constexpr (requires { S::blocks; })
    return S::blocks;
  else
    return false;
}

// Defined with the executer.
template <class S, class Tuple>
bool stage_local_for(Tuple& t, const IplImage* dst);

// ---------------------------------------------------------------------------------------------
// Compile-time parameter forms. Each yields a value through get(tuple); those that can stand
// where a stage is expected also follow the stage protocol.

// Does nothing: fills a stage position that a pipeline does not need.
struct PRNull {
  using out_type = int;
  static constexpr bool parallel = true;
  static constexpr bool pixel_local = true;
  PRNull() = default;
  template <class Tuple>
  PRNull(Tuple&, const PREP&) {}
  template <class Tuple>
  void start_line(Tuple&, const PREP&) {}
  template <class Out, class Tuple>
  void execute(Out&, Tuple&, const PREP&) {}
  // Lanes are not cleared before a stage runs: the zeros a cleared output would keep.
  static constexpr bool blocks = true;
  template <class Out, class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<Out>& out, Tuple&, const PREP&, Slots&) {
    for (int n = 0; n < detail::channels_of<Out>(); ++n) PR_LANES(k) out.c[n][k] = 0;
  }
};

// Element i of the tuple. As a stage: a source that yields that element (a colour slot).
template <int i>
struct PRParam {
  static constexpr int index = i;
  template <class Tuple>
  using out_t = std::remove_cvref_t<decltype(boost::get<i>(std::declval<Tuple&>()))>;
  static constexpr bool parallel = true;
  static constexpr bool pixel_local = true;

  template <class Tuple>
  static decltype(auto) get(Tuple& t) {
    return boost::get<i>(t);
  }
  PRParam() = default;
  template <class Tuple>
  PRParam(Tuple&, const PREP&) {}
  template <class Tuple>
  void start_line(Tuple&, const PREP&) {}
  template <class Out, class Tuple>
  void execute(Out& out, Tuple& t, const PREP&) {
    out = boost::get<i>(t);
  }
  // A slot a writer has filled gives the writer's values for the block, any other the tuple's.
  static constexpr bool blocks = true;
  template <class Out, class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<Out>& out, Tuple& t, const PREP&, Slots& sl) {
    static_assert(i < Slots::kSlots);
    if (sl.written >> i & 1u) {
      for (int n = 0; n < detail::channels_of<Out>(); ++n)
        PR_LANES(k) out.c[n][k] = sl.v[i][n][k];
    } else {
      Out v;
      v = boost::get<i>(t);
      PR_LANES(k) put(out, k, v);
    }
  }
};

// Element j of the std::vector held in tuple element i.
template <int i, int j>
struct PRVIndex {
  template <class Tuple>
  static decltype(auto) get(Tuple& t) {
    return boost::get<i>(t)[j];
  }
};

template <int n>
struct PRConstInt {
  using out_type = int;
  static constexpr bool parallel = true;
  static constexpr bool pixel_local = true;
  template <class Tuple>
  static int get(Tuple&) {
    return n;
  }
  PRConstInt() = default;
  template <class Tuple>
  PRConstInt(Tuple&, const PREP&) {}
  template <class Tuple>
  void start_line(Tuple&, const PREP&) {}
  template <class Tuple>
  void execute(int& out, Tuple&, const PREP&) {
    out = n;
  }
  static constexpr bool blocks = true;
  template <class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<int>& out, Tuple&, const PREP&, Slots&) {
    PR_LANES(k) out.c[0][k] = n;
  }
};

template <int x, int y>
struct PRConstPoint {
  static constexpr int X = x;
  static constexpr int Y = y;
  template <class Tuple>
  static PRPoint get(Tuple&) {
    return PRPoint{x, y};
  }
};

template <int r, int g, int b>
struct PRConstColor {
  using out_type = PRColor;
  static constexpr bool parallel = true;
  static constexpr bool pixel_local = true;
  template <class Tuple>
  static PRColor get(Tuple&) {
    return PRColor{r, g, b};
  }
  PRConstColor() = default;
  template <class Tuple>
  PRConstColor(Tuple&, const PREP&) {}
  template <class Tuple>
  void start_line(Tuple&, const PREP&) {}
  template <class Out, class Tuple>
  void execute(Out& out, Tuple&, const PREP&) {
    out.r = r;
    out.g = g;
    out.b = b;
  }
  static constexpr bool blocks = true;
  template <class Out, class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<Out>& out, Tuple&, const PREP&, Slots&) {
    PR_LANES(k) {
      out.c[0][k] = r;
      out.c[1][k] = g;
      out.c[2][k] = b;
    }
    for (int n = 3; n < detail::channels_of<Out>(); ++n) PR_LANES(k) out.c[n][k] = 0;
  }
};

template <int r, int g, int b, int a>
struct PRConstColorA {
  using out_type = PRColorA;
  static constexpr bool parallel = true;
  static constexpr bool pixel_local = true;
  template <class Tuple>
  static PRColorA get(Tuple&) {
    return PRColorA{r, g, b, a};
  }
  PRConstColorA() = default;
  template <class Tuple>
  PRConstColorA(Tuple&, const PREP&) {}
  template <class Tuple>
  void start_line(Tuple&, const PREP&) {}
  template <class Tuple>
  void execute(PRColorA& out, Tuple&, const PREP&) {
    out = PRColorA{r, g, b, a};
  }
  static constexpr bool blocks = true;
  template <class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<PRColorA>& out, Tuple&, const PREP&, Slots&) {
    PR_LANES(k) put(out, k, PRColorA{r, g, b, a});
  }
};

template <int m0, int m1, int m2, int m3, int m4, int m5, int m6, int m7, int m8>
struct PRConstColorMat {
  template <class Tuple>
  static PRColorMat get(Tuple&) {
    return PRColorMat{{m0, m1, m2, m3, m4, m5, m6, m7, m8}};
  }
};

// The value of a parameter form (constant or tuple reference), copied for the run.
template <class A, class Tuple>
using param_t = std::remove_cvref_t<decltype(A::get(std::declval<Tuple&>()))>;

// ---------------------------------------------------------------------------------------------
// Byte reading and writing (precision 15).
inline int read_color(uint8_t v) { return int(v) << 7; }
inline int read_alpha(uint8_t a) { return (int(a) + (int(a) >> 7)) << 7; }

// 0 below zero, v >> 7 inside, 255 from 32768 on.
inline uint8_t write_color(int v) { return uint8_t(std::clamp(v, 0, 32767) >> 7); }

// a >> 7 up to 16383, (a >> 7) - 1 up to 32895, 255 above. A negative alpha is fully
// transparent: it writes 0 (it used to wrap round to 255, making transparent pixels opaque).
inline uint8_t write_alpha(int a) {
  const int c = std::clamp(a, 0, 32895);
  return uint8_t((c >> 7) - (c >= 16384 ? 1 : 0));
}

namespace detail {
template <class C>
constexpr bool has_alpha_member = requires(C c) { c.a; };
}  // namespace detail

// Copies the colour (and alpha, where both sides carry it) into a slot of another colour type.
template <class To, class From>
inline void assign_color(To& to, const From& from) {
  if constexpr (std::is_same_v<To, From>) {
    to = from;
  } else {
    to.r = from.r;
    to.g = from.g;
    to.b = from.b;
    if constexpr (requires { to.a; from.a; }) to.a = from.a;
  }
}

// ---------------------------------------------------------------------------------------------
// Adapters.

// S's output, modified in place by F::run(out, argument).
template <class S, class A, class F>
struct PRFilter2 {
  template <class Tuple>
  using out_t = stage_out_t<S, Tuple>;
  static constexpr bool parallel = stage_parallel<S>();
  static constexpr bool pixel_local = stage_pixel_local<S>();
  template <class Tuple>
  static bool local_for(Tuple& t, const IplImage* dst) {
    return stage_local_for<S>(t, dst);
  }

  S s;

  template <class Tuple>
  PRFilter2(Tuple& t, const PREP& ep) : s(t, ep) {}
  template <class Tuple>
  void start_line(Tuple& t, const PREP& ep) {
    s.start_line(t, ep);
  }
  template <class Out, class Tuple>
  void execute(Out& out, Tuple& t, const PREP& ep) {
    s.execute(out, t, ep);
    F::run(out, A::get(t));
  }
  static constexpr bool blocks = stage_blocks<S>();
  template <class Out, class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<Out>& out, Tuple& t, const PREP& ep, Slots& sl) {
    s.execute_block(out, t, ep, sl);
    const auto a = A::get(t);
    PR_LANES(k) {
      Out c = lane(out, k);
      F::run(c, a);
      put(out, k, c);
    }
  }
};

// S's output, modified in place by F::run(out).
template <class S, class F>
struct PRFilter {
  template <class Tuple>
  using out_t = stage_out_t<S, Tuple>;
  static constexpr bool parallel = stage_parallel<S>();
  static constexpr bool pixel_local = stage_pixel_local<S>();
  template <class Tuple>
  static bool local_for(Tuple& t, const IplImage* dst) {
    return stage_local_for<S>(t, dst);
  }

  S s;
  template <class Tuple>
  PRFilter(Tuple& t, const PREP& ep) : s(t, ep) {}
  template <class Tuple>
  void start_line(Tuple& t, const PREP& ep) {
    s.start_line(t, ep);
  }
  template <class Out, class Tuple>
  void execute(Out& out, Tuple& t, const PREP& ep) {
    s.execute(out, t, ep);
    F::run(out);
  }
  static constexpr bool blocks = stage_blocks<S>();
  template <class Out, class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<Out>& out, Tuple& t, const PREP& ep, Slots& sl) {
    s.execute_block(out, t, ep, sl);
    if constexpr (requires { F::lanes(out); }) {
      F::lanes(out);
    } else {
      PR_LANES(k) {
        Out c = lane(out, k);
        F::run(c);
        put(out, k, c);
      }
    }
  }
};

// F::run applied to S's output, producing a value of another type.
template <class S, class F>
struct PRConverter {
  template <class Tuple>
  using out_t = std::remove_cvref_t<decltype(F::run(std::declval<const stage_out_t<S, Tuple>&>()))>;
  static constexpr bool parallel = stage_parallel<S>();
  static constexpr bool pixel_local = stage_pixel_local<S>();
  template <class Tuple>
  static bool local_for(Tuple& t, const IplImage* dst) {
    return stage_local_for<S>(t, dst);
  }

  S s;
  template <class Tuple>
  PRConverter(Tuple& t, const PREP& ep) : s(t, ep) {}
  template <class Tuple>
  void start_line(Tuple& t, const PREP& ep) {
    s.start_line(t, ep);
  }
  template <class Out, class Tuple>
  void execute(Out& out, Tuple& t, const PREP& ep) {
    stage_out_t<S, Tuple> v{};
    s.execute(v, t, ep);
    out = F::run(v);
  }
  static constexpr bool blocks = stage_blocks<S>();
  template <class Out, class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<Out>& out, Tuple& t, const PREP& ep, Slots& sl) {
    Lanes<stage_out_t<S, Tuple>> v;
    s.execute_block(v, t, ep, sl);
    if constexpr (requires { F::lanes(v, out); })
      F::lanes(v, out);
    else
      PR_LANES(k) put(out, k, F::run(lane(v, k)));
  }
};

// S's output unchanged; the same value also goes into tuple slot K (a PRParam), where a later
// branch of the same pixel reads it.
template <class S, class K>
struct PRWriter {
  template <class Tuple>
  using out_t = stage_out_t<S, Tuple>;
  static constexpr bool parallel = stage_parallel<S>();
  static constexpr bool pixel_local = stage_pixel_local<S>();
  template <class Tuple>
  static bool local_for(Tuple& t, const IplImage* dst) {
    return stage_local_for<S>(t, dst);
  }

  S s;
  template <class Tuple>
  PRWriter(Tuple& t, const PREP& ep) : s(t, ep) {}
  template <class Tuple>
  void start_line(Tuple& t, const PREP& ep) {
    s.start_line(t, ep);
  }
  template <class Out, class Tuple>
  void execute(Out& out, Tuple& t, const PREP& ep) {
    s.execute(out, t, ep);
    assign_color(K::get(t), out);
  }
  // The block's values go to its slot (as assign_color copies them); the tuple keeps the
  // last pixel's, as after kLanes calls of execute().
  static constexpr bool blocks = stage_blocks<S>();
  template <class Out, class Tuple, class Slots>
  PR_INLINE void execute_block(Lanes<Out>& out, Tuple& t, const PREP& ep, Slots& sl) {
    s.execute_block(out, t, ep, sl);
    using Slot = std::remove_cvref_t<decltype(K::get(t))>;
    constexpr int i = K::index;
    static_assert(i < Slots::kSlots);
    constexpr bool same = std::is_same_v<Slot, Out>;
    constexpr int n = same ? detail::channels_of<Out>() : (detail::has_alpha_member<Slot> && detail::has_alpha_member<Out>) ? 4 : 3;
    for (int c = 0; c < n; ++c)
      PR_LANES(k) sl.v[i][c][k] = out.c[c][k];
    if constexpr (!same && detail::has_alpha_member<Slot> && !detail::has_alpha_member<Out>)
      PR_LANES(k) sl.v[i][3][k] = K::get(t).a;
    sl.written |= 1u << i;
    assign_color(K::get(t), lane(out, kLanes - 1));
  }
};

// ---------------------------------------------------------------------------------------------
// The executer.
namespace detail {

inline bool overlaps(const IplImage* img, const IplImage* dst) {
  if (!img || !img->imageData || !dst->imageData) return false;
  const char* a0 = img->imageData;
  const char* a1 = a0 + std::max(0, img->imageSize);
  const char* b0 = dst->imageData;
  const char* b1 = b0 + std::max(0, dst->imageSize);
  return a0 < b1 && b0 < a1;
}

template <class T>
concept image_range = requires(const T& r) {
  { *r.begin() } -> std::convertible_to<const IplImage*>;
  r.end();
};

template <class E>
bool element_touches(const E& e, const IplImage* dst) {
  using T = std::remove_cvref_t<E>;
  if constexpr (std::is_convertible_v<T, const IplImage*>) {
    return overlaps(static_cast<const IplImage*>(e), dst);
  } else if constexpr (image_range<T>) {
    for (const auto& p : e)
      if (overlaps(static_cast<const IplImage*>(p), dst)) return true;
    return false;
  } else {
    return false;
  }
}

template <class Tuple, std::size_t... I>
bool tuple_touches(const Tuple& t, const IplImage* dst, std::index_sequence<I...>) {
  return (false || ... || element_touches(boost::get<I>(t), dst));
}

// Does any picture of the tuple share memory with the destination?
template <class Tuple>
bool touches(const Tuple& t, const IplImage* dst) {
  return tuple_touches(t, dst, std::make_index_sequence<boost::tuples::length<Tuple>::value>());
}

template <class Out>
inline void write_pixel(uint8_t* d, const Out& o) {
  if constexpr (requires { o.a; })
    d[0] = write_alpha(o.a);
  else
    d[0] = 255;
  d[1] = write_color(o.r);
  d[2] = write_color(o.g);
  d[3] = write_color(o.b);
}

// A block of pixels to bytes, as write_pixel does each.
template <class Out>
PR_INLINE void write_lanes(uint8_t* d, const Lanes<Out>& o) {
  uint32_t px[kLanes];
  PR_LANES(k) {
    uint32_t a = 255;
    if constexpr (has_alpha_member<Out>) {
      const int c = std::clamp(o.c[3][k], 0, 32895);
      a = uint32_t((c >> 7) - (c >= 16384 ? 1 : 0));
    }
    const uint32_t r = uint32_t(std::clamp(o.c[0][k], 0, 32767) >> 7);
    const uint32_t g = uint32_t(std::clamp(o.c[1][k], 0, 32767) >> 7);
    const uint32_t b = uint32_t(std::clamp(o.c[2][k], 0, 32767) >> 7);
    px[k] = a | (r << 8) | (g << 16) | (b << 24);
  }
  std::memcpy(d, px, sizeof px);
}

// Runs rows [r0, r1) of the destination with one stage tree, pixel by pixel.
template <class S, class Tuple>
void run_rows_pixels(Tuple& t, IplImage* dst, const PREP& base, int r0, int r1) {
  S stage(t, base);
  PREP ep = base;
  const int w = dst->width;
  for (int row = r0; row < r1; ++row) {
    ep.row = row;
    ep.y = base.y0 + row;
    ep.col = 0;
    ep.x = base.x0;
    stage.start_line(t, ep);
    uint8_t* d = reinterpret_cast<uint8_t*>(dst->imageData) + std::ptrdiff_t(row) * dst->widthStep;
    // A stage that can render a whole row at once (several pixels a step) does so.
    if constexpr (requires { stage.run_row(d, w, t, ep); }) {
      stage.run_row(d, w, t, ep);
      continue;
    }
    for (int col = 0; col < w; ++col) {
      ep.col = col;
      ep.x = base.x0 + col;
      stage_out_t<S, Tuple> o{};
      stage.execute(o, t, ep);
      write_pixel(d + 4 * col, o);
    }
  }
}

// The same a block a step (a stage tree that has execute_block throughout); the last
// (width mod kLanes) pixels of a row one at a time.
template <class S, bool Avx2, class Tuple>
PR_INLINE void rows_in_blocks(Tuple& t, IplImage* dst, const PREP& base, int r0, int r1) {
  S stage(t, base);
  BlockSlotsOf<Avx2> slots;
  PREP ep = base;
  const int w = dst->width;
  using Out = stage_out_t<S, Tuple>;
  for (int row = r0; row < r1; ++row) {
    ep.row = row;
    ep.y = base.y0 + row;
    ep.col = 0;
    ep.x = base.x0;
    stage.start_line(t, ep);
    uint8_t* d = reinterpret_cast<uint8_t*>(dst->imageData) + std::ptrdiff_t(row) * dst->widthStep;
    int col = 0;
    for (; col + kLanes <= w; col += kLanes) {
      ep.col = col;
      ep.x = base.x0 + col;
      Lanes<Out> o;
      stage.execute_block(o, t, ep, slots);
      write_lanes(d + 4 * col, o);
    }
    for (; col < w; ++col) {
      ep.col = col;
      ep.x = base.x0 + col;
      Out o{};
      stage.execute(o, t, ep);
      write_pixel(d + 4 * col, o);
    }
  }
}

template <class S, class Tuple>
[[gnu::flatten]] void run_rows_blocks(Tuple& t, IplImage* dst, const PREP& base, int r0, int r1) {
  rows_in_blocks<S, false>(t, dst, base, r0, r1);
}

#if defined(__x86_64__) || defined(__i386__)
#define PR_HAS_AVX2_BLOCKS 1
// The same code built for AVX2 (without FMA: no product may be fused into a sum).
template <class S, class Tuple>
[[gnu::flatten, gnu::target("avx2")]] void run_rows_blocks_avx2(Tuple& t, IplImage* dst, const PREP& base, int r0,
                                                                 int r1) {
  rows_in_blocks<S, true>(t, dst, base, r0, r1);
}
#else
#define PR_HAS_AVX2_BLOCKS 0
#endif

// Runs rows [r0, r1) of the destination: a block a step where the pipeline allows it (with
// AVX2 where the processor runs it and the vector paths are on), else pixel by pixel.
template <class S, class Tuple>
void run_rows(Tuple& t, IplImage* dst, const PREP& base, int r0, int r1) {
  if constexpr (stage_blocks<S>()) {
#if PR_HAS_AVX2_BLOCKS
    if (use_avx2()) {
      run_rows_blocks_avx2<S>(t, dst, base, r0, r1);
      return;
    }
#endif
    run_rows_blocks<S>(t, dst, base, r0, r1);
  } else {
    run_rows_pixels<S>(t, dst, base, r0, r1);
  }
}

// A tuple holding references cannot be copied per stripe: its copies would share the referred
// objects, writer slots included.
template <class Tuple, std::size_t... I>
constexpr bool holds_reference(std::index_sequence<I...>) {
  return (false || ... || std::is_reference_v<typename boost::tuples::element<I, Tuple>::type>);
}
template <class Tuple>
constexpr bool holds_reference() {
  return holds_reference<Tuple>(std::make_index_sequence<boost::tuples::length<Tuple>::value>());
}

// Pictures below this many pixels run on the caller's thread: splitting costs more than it gains.
constexpr long kParallelMinPixels = 1L << 16;

}  // namespace detail

// Whether rendering stage S into dst stays row-order independent for this run: a stage that
// reads only at (col, row) always does; a stage that says which picture it reads around
// (local_for) does when that picture does not share memory with dst; any other stage only when
// no picture of the tuple shares memory with dst. So an in-place texture blend, which reads the
// photo at the pixel and only the texture around it, can still be split into stripes.
template <class S, class Tuple>
bool stage_local_for(Tuple& t, const IplImage* dst) {
  if constexpr (stage_pixel_local<S>())
    return true;
  else if constexpr (requires { S::local_for(t, dst); })
    return S::local_for(t, dst);
  else
    return !detail::touches(t, dst);
}

// Runs pipeline S over every pixel of the destination. The arguments after S are the only
// combination the engines use: bytes, Q15 output, A R G B layout. Returns 0.
//
// Rows may be split over cv::parallel_for_; each stripe builds its own stage tree and its own
// copy of the tuple, so writer slots never race and every pixel is computed from the same
// values as on one thread. Pipelines that are not known to be pixel-independent, and in-place
// renders whose stages read around the current pixel, run on one thread.
template <class S, class T = unsigned char, int P = 15, class L = C_ARGB>
struct PRExecuter {
  static_assert(std::is_same_v<T, unsigned char> && P == 15 && std::is_same_v<L, C_ARGB>,
                "the executer writes 8-bit A R G B pixels from Q15 values");

  template <class Tuple>
  static int run(Tuple& t, IplImage* dst, const PRROI& roi = PRROI()) {
    // An image that cannot hold 4 bytes a pixel is refused untouched.
    if (!dst || !dst->imageData || dst->width < 1 || dst->height < 1 || dst->depth != IPL_DEPTH_8U ||
        dst->widthStep < 4 * dst->width)
      return 0;
    PREP base{};
    if (roi.valid) {
      base.x0 = roi.x;
      base.y0 = roi.y;
      base.width = roi.width;
      base.height = roi.height;
    } else {
      base.width = dst->width;
      base.height = dst->height;
    }
    const int h = dst->height;
    if constexpr (stage_parallel<S>() && !detail::holds_reference<std::remove_cv_t<Tuple>>() &&
                  std::is_copy_constructible_v<Tuple>) {
      const bool split = cv::getNumThreads() > 1 && long(dst->width) * h >= detail::kParallelMinPixels &&
                         stage_local_for<S>(t, dst);
      if (split) {
        // Stripes of about 16 rows (at least four per thread) keep the threads evenly loaded when
        // the machine is busy with other work too.
        const int stripes = std::min(h, std::max(std::max(1, cv::getNumThreads()) * 4, h / 16));
        cv::parallel_for_(
            cv::Range(0, h),
            [&](const cv::Range& r) {
              Tuple local(t);
              detail::run_rows<S>(local, dst, base, r.start, r.end);
            },
            stripes);
        return 0;
      }
    }
    detail::run_rows<S>(t, dst, base, 0, h);
    return 0;
  }
};

}  // namespace pr
