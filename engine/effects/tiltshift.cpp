// Tilt-shift blur. The pyramid: each level is the picture reduced j times by 2 with a
// (1 4 6 4 1)/16 kernel in three truncated terms, then expanded back to full height by a cubic
// B-spline, so that a render samples every level on the destination's own row and only needs a
// horizontal cubic sample. A render blends two neighbouring levels by a per-pixel blur weight.
#include "engine/effects/tiltshift.h"

#include "engine/effects/effect_common.h"
#include "engine/effects/looks_bytes.h"
#include "engine/pixel/zqbase.h"

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

struct ShiftData {
  // Cubic B-spline weights x 65536 for the samples at -1, 0, +1, +2; entry k is fraction k/256.
  uint16_t weights[129][4];
  std::vector<IplImage*> levels;
};

namespace {

// A large level of our own (no caller allocator) is asked to be backed by huge pages where the
// system offers them on request: a fresh level is otherwise thousands of small-page faults on
// first touch. Only whole 2 MB spans inside the block are marked, so nothing else is affected.
void preferHugePages(IplImage* img) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t span = uintptr_t{2} << 20;
  if (!img || static_cast<size_t>(img->imageSize) < 8 * span) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(img->imageDataOrigin);
  const uintptr_t first = (begin + span - 1) & ~(span - 1);
  const uintptr_t end = (begin + static_cast<uintptr_t>(img->imageSize)) & ~(span - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)img;
#endif
}

IplImage* createIplImage(CvSize size, int depth, int channels, ShiftAllocFunc alloc) {
  if (!alloc) {
    IplImage* img = cvCreateImage(size, depth, channels);
    preferHugePages(img);
    return img;
  }
  IplImage* img = cvCreateImageHeader(size, depth, channels);
  if (!img) return nullptr;
  void* block = alloc(static_cast<long>(img->imageSize), nullptr);
  if (!block) {  // the caller's allocator ran out: no image
    cvReleaseImageHeader(&img);
    return nullptr;
  }
  img->imageData = static_cast<char*>(block);
  img->imageDataOrigin = static_cast<char*>(block);
  return img;
}

void freeIplImage(IplImage** img, ShiftFreeFunc release) {
  if (!img || !*img) return;
  if (release) {
    release((*img)->imageData, nullptr);
    (*img)->imageData = nullptr;
    (*img)->imageDataOrigin = nullptr;
    cvReleaseImageHeader(img);
  } else {
    cvReleaseImage(img);
  }
}

void* scratchAlloc(long bytes, ShiftAllocFunc alloc) {
  return alloc ? alloc(bytes, nullptr) : std::malloc(static_cast<size_t>(bytes));
}

void scratchFree(void* p, ShiftFreeFunc release) {
  if (!p) return;
  if (release)
    release(p, nullptr);
  else
    std::free(p);
}

// Bands of about `rows` rows each: small enough that a busy core does not hold the others up.
inline double stripes(int height, int rows) { return std::max(1.0, static_cast<double>(height) / rows); }

inline int mirror(int i, int n) {
  if (i < 0) return -i - 1;
  if (i >= n) return 2 * n - 1 - i;
  return i;
}

inline int reduce5(int c, int a, int b, int d, int e) {
  return ((a + b) >> 2) + ((3 * c) >> 3) + ((d + e) >> 4);
}

// Reduces one row of 3-byte pixels by 2 horizontally. The third argument is not used: the
// source width follows from the destination's ((w + 1) / 2), except for the mirroring at the
// right edge, which needs it.
void down_line(const unsigned char* src, unsigned char* dst, int srcWidth, int dstWidth) {
  auto edge = [&](int x) {
    const int c0 = 2 * x;
    const int cm1 = mirror(c0 - 1, srcWidth), cp1 = mirror(c0 + 1, srcWidth);
    const int cm2 = mirror(c0 - 2, srcWidth), cp2 = mirror(c0 + 2, srcWidth);
    for (int ch = 0; ch < 3; ++ch)
      dst[3 * x + ch] = static_cast<unsigned char>(reduce5(src[3 * c0 + ch], src[3 * cm1 + ch], src[3 * cp1 + ch],
                                                           src[3 * cm2 + ch], src[3 * cp2 + ch]));
  };
  // Columns whose five taps lie inside the row need no mirroring.
  const int first = 1, last = std::min(dstWidth - 1, (srcWidth - 3) / 2);
  edge(0);
  for (int x = first; x <= last; ++x) {
    const unsigned char* c = src + 6 * x;
    unsigned char* o = dst + 3 * x;
    for (int ch = 0; ch < 3; ++ch)
      o[ch] = static_cast<unsigned char>(((c[ch - 3] + c[ch + 3]) >> 2) + ((3 * c[ch]) >> 3) + ((c[ch - 6] + c[ch + 6]) >> 4));
  }
  for (int x = std::max(last + 1, first); x < dstWidth; ++x) edge(x);
}

using looks::row;

// One output row of the vertical expansion: four level rows weighted, in 1/65536. Integer work
// only, so the AVX2 clone (picked at run time where the processor has it) gives the same bytes.
__attribute__((target_clones("avx2", "default"))) void expandRow(const unsigned char* __restrict p0,
                                                                 const unsigned char* __restrict p1,
                                                                 const unsigned char* __restrict p2,
                                                                 const unsigned char* __restrict p3,
                                                                 unsigned char* __restrict o, int bytes,
                                                                 const unsigned w[4]) {
  const unsigned w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
  for (int k = 0; k < bytes; ++k)
    o[k] = static_cast<unsigned char>((w0 * p0[k] + w1 * p1[k] + w2 * p2[k] + w3 * p3[k]) >> 16);
}

// Five horizontally reduced rows combined vertically into one output row.
__attribute__((target_clones("avx2", "default"))) void reduceRows(const unsigned char* __restrict rc,
                                                                  const unsigned char* __restrict ra,
                                                                  const unsigned char* __restrict rb,
                                                                  const unsigned char* __restrict rd,
                                                                  const unsigned char* __restrict re,
                                                                  unsigned char* __restrict out, int bytes) {
  for (int k = 0; k < bytes; ++k)
    out[k] = static_cast<unsigned char>(((ra[k] + rb[k]) >> 2) + ((3 * rc[k]) >> 3) + ((rd[k] + re[k]) >> 4));
}

// Reduces src by 2 into dst ((w + 1) / 2 x (h + 1) / 2). Each band of output rows keeps a ring
// of five horizontally reduced source rows, so every output row reduces at most two new rows.
// With `copy`, the band also copies its source rows 2i and 2i + 1 there (every source row once),
// while they are in cache.
bool pdown(const IplImage* src, IplImage* dst, ShiftAllocFunc alloc, ShiftFreeFunc release,
           IplImage* copy = nullptr) {
  const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  bool ok = true;
  cv::parallel_for_(cv::Range(0, dh), [&](const cv::Range& range) {
    unsigned char* ring =
        static_cast<unsigned char*>(scratchAlloc(static_cast<long>(15) * dw, alloc));
    if (!ring) {
      ok = false;
      return;
    }
    int tags[5] = {-1, -1, -1, -1, -1};
    auto reduced = [&](int r) -> const unsigned char* {
      const int slot = r % 5;
      unsigned char* line = ring + static_cast<size_t>(slot) * 3 * dw;
      if (tags[slot] != r) {
        down_line(row(src, r), line, sw, dw);
        tags[slot] = r;
      }
      return line;
    };
    for (int i = range.start; i < range.end; ++i) {
      const int r0 = 2 * i;
      const unsigned char* c = reduced(mirror(r0, sh));
      const unsigned char* a = reduced(mirror(r0 - 1, sh));
      const unsigned char* b = reduced(mirror(r0 + 1, sh));
      const unsigned char* d = reduced(mirror(r0 - 2, sh));
      const unsigned char* e = reduced(mirror(r0 + 2, sh));
      reduceRows(c, a, b, d, e, row(dst, i), 3 * dw);
      if (copy) {
        const size_t rowBytes = static_cast<size_t>(sw) * 3;
        std::memcpy(row(copy, r0), row(src, r0), rowBytes);
        if (r0 + 1 < sh) std::memcpy(row(copy, r0 + 1), row(src, r0 + 1), rowBytes);
      }
    }
    scratchFree(ring, release);
  }, stripes(dh, 64));
  return ok;
}

// The weights of the cubic sample at fraction t (0..255), for the samples at -1, 0, +1, +2.
inline void cubicWeights(const ShiftData& h, int t, unsigned w[4]) {
  if (t <= 128) {
    for (int i = 0; i < 4; ++i) w[i] = h.weights[t][i];
  } else {
    const uint16_t* e = h.weights[256 - t];
    w[0] = e[3];
    w[1] = e[2];
    w[2] = e[1];
    w[3] = e[0];
  }
}

// One row of level j expanded vertically: row i of the full height from the reduced rows (h_j
// of them, `reduced` gives their addresses).
template <typename RowOf>
inline void expandOne(const ShiftData& handle, int j, int hj, int bytes, int i, RowOf reduced, unsigned char* out) {
  const int last = hj - 1;
  const int c = i >> j;
  const int t = (i << (8 - j)) & 255;
  int rm1 = c - 1 < 0 ? 0 : c - 1;
  int rp1 = c + 1, rp2 = c + 2;
  if (rp1 > last) {
    rp1 = c;
    rp2 = c - 1 < 0 ? 0 : c - 1;
  } else if (rp2 > last) {
    rp2 = rp1;
  }
  unsigned w[4];
  cubicWeights(handle, t, w);
  expandRow(reduced(rm1), reduced(c), reduced(rp1), reduced(rp2), out, bytes, w);
}

// Expands level j in place: its h_j reduced rows sit in the first rows of `tall` (the full-height
// buffer of the same width) and become the H expanded rows. Output row i reads reduced rows up to
// (i >> j) + 2, so rows are written from the bottom up in stages: a stage [A, D) reads only rows
// below A, and overwrites reduced rows no row below A reads any more. Within a stage rows are
// independent and run in parallel. The last few rows, whose reads reach their own positions, go
// through a small scratch. No level is held twice, and every byte is written where it stays.
void expandInPlace(IplImage* tall, int hj, const ShiftData& handle, int j) {
  const int H = tall->height;
  const int bytes = 3 * tall->width;
  auto reduced = [tall](int r) -> const unsigned char* { return row(static_cast<const IplImage*>(tall), r); };
  int D = H;
  for (;;) {
    const int A = ((D - 1) >> j) + 3;
    if (A >= D || ((A - 1) >> j) + 2 >= A) break;
    auto stage = [&](const cv::Range& range) {
      for (int i = range.start; i < range.end; ++i) expandOne(handle, j, hj, bytes, i, reduced, row(tall, i));
    };
    if (D - A < 64)
      stage(cv::Range(A, D));
    else
      cv::parallel_for_(cv::Range(A, D), stage, stripes(D - A, 32));
    D = A;
  }
  const size_t step = static_cast<size_t>(tall->widthStep);
  std::vector<unsigned char> head(static_cast<size_t>(D) * step);
  for (int i = 0; i < D; ++i) expandOne(handle, j, hj, bytes, i, reduced, head.data() + static_cast<size_t>(i) * step);
  for (int i = 0; i < D; ++i) std::memcpy(row(tall, i), head.data() + static_cast<size_t>(i) * step, static_cast<size_t>(bytes));
}

bool dstUsable(const IplImage* dst) {
  return dst && dst->imageData && dst->depth == IPL_DEPTH_8U && dst->nChannels == 3 &&
         dst->width >= 1 && dst->height >= 1;
}

bool handleUsable(const ShiftData* h) { return h && !h->levels.empty() && h->levels[0]; }

// How the blur weight of a pixel is found.
struct WeightRule {
  enum Kind { Round, Steep, Flat, Whole } kind = Whole;
  // Round
  float slope = 0.0f;
  int offset = 0;
  int cx = 0, cy = 0;
  // Line
  int q = 0, origin = 0, c = 0, b = 0;
  int lineSlope = 0;
  int T = 0;

  template <Kind K>
  int weight(int sx, int sy, int xl) const {
    if constexpr (K == Round) {
      const int dx = sx - cx, dy = sy - cy;
      const float dist = std::sqrt(static_cast<float>(dx * dx + dy * dy));
      return static_cast<int>(dist * slope) - offset;
    } else if constexpr (K == Steep || K == Flat) {
      const int d = K == Steep ? sx - xl : (sy - origin) - static_cast<int>((static_cast<int64_t>(sx) * q) >> 15);
      const uint32_t ad = static_cast<uint32_t>(d < 0 ? -d : d);
      const uint32_t u = ((ad * static_cast<uint32_t>(c)) >> 13) * static_cast<uint32_t>(lineSlope);
      return static_cast<int>(u >> (b + 2)) - offset;
    } else {
      return T;
    }
  }
};

struct RenderSetup {
  int scale = 32768;
  int ox = 0, oy = 0;
  int L = 1;
  int T = 0;
  int F = 0;
  bool region = false;
  int regionW = 0, regionH = 0;
};

// Chooses the levels, the top weight and the region mapping; false when the call cannot run.
bool setupRender(const ShiftData& h, const IplImage* dst, float amount, const _Position* region,
                 bool useFloor, RenderSetup& s) {
  const IplImage* l0 = h.levels[0];
  const int W = l0->width, H = l0->height;
  if (region) {
    if (region->width < 1 || region->height < 1) return false;
    const int64_t a = static_cast<int64_t>(H) * 32768 / region->height;
    const int64_t b = static_cast<int64_t>(W) * 32768 / region->width;
    s.scale = static_cast<int>(std::min(a, b));
    s.ox = region->x;
    s.oy = region->y;
    s.region = true;
    s.regionW = region->width;
    s.regionH = region->height;
  } else if (dst->width != W || dst->height != H) {
    return false;  // without a region the destination must have the picture's size
  }
  const int n = static_cast<int>(h.levels.size());
  if (!(amount >= 0.0f) || !std::isfinite(amount)) amount = 0.0f;
  const float limit = 1.0f / amount;
  s.L = n - 1;
  for (int j = 1; j <= n - 2; ++j) {
    const IplImage* lv = h.levels[static_cast<size_t>(j)];
    if (static_cast<float>(std::min(lv->width, lv->height)) <= limit) {
      s.L = j;
      break;
    }
  }
  const IplImage* lvL = h.levels[static_cast<size_t>(s.L)];
  const int mL = std::min(lvL->width, lvL->height);
  s.T = std::min(static_cast<int>(amount * static_cast<float>(mL) * 32768.0f), 32767);
  if (useFloor && region)
    s.F = static_cast<int>(0.5f * 32768.0f * static_cast<float>(mL) /
                           static_cast<float>(std::min(region->width, region->height)));
  return true;
}

// Where the cubic sample of level j for one destination column reads, and with which weights:
// the four byte offsets (edge rules already applied) and the weights in sample order.
struct ColumnTap {
  int off[4];
  unsigned w[4];
};

// The taps of every destination column for levels 1 .. L, and the level-0 offsets. Built once
// per render; every row then samples with plain multiply-adds.
struct ColumnTables {
  std::vector<int> sx;                   // source column per destination column
  std::vector<std::vector<ColumnTap>> taps;  // [level][column]
};

ColumnTables columnTables(const ShiftData& h, const RenderSetup& s, int width) {
  const int W = h.levels[0]->width;
  ColumnTables t;
  t.sx.resize(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x)
    t.sx[static_cast<size_t>(x)] = std::clamp(static_cast<int>((static_cast<int64_t>(x + s.ox) * s.scale) >> 15), 0, W - 1);
  t.taps.resize(static_cast<size_t>(s.L) + 1);
  for (int j = 1; j <= s.L; ++j) {
    const int lw = h.levels[static_cast<size_t>(j)]->width;
    std::vector<ColumnTap>& taps = t.taps[static_cast<size_t>(j)];
    taps.resize(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
      const int sx = t.sx[static_cast<size_t>(x)];
      const int pos = sx >> j;
      const int f = (sx << (8 - j)) & 255;
      // usmpp / usmpn: the entry's weights in order for f <= 128, reversed above.
      const uint16_t* e = h.weights[f <= 128 ? f : 256 - f];
      ColumnTap& c = taps[static_cast<size_t>(x)];
      for (int i = 0; i < 4; ++i) c.w[i] = f <= 128 ? e[i] : e[3 - i];
      int cm1 = pos - 1, c0 = pos, cp1 = pos + 1, cp2 = pos + 2;
      if (pos <= 0) cm1 = 0;
      if (pos >= lw - 1) {
        cp1 = pos;
        cp2 = pos - 1;
      } else if (pos == lw - 2) {
        cp2 = lw - 1;
      }
      c.off[0] = 3 * cm1, c.off[1] = 3 * c0, c.off[2] = 3 * cp1, c.off[3] = 3 * cp2;
    }
  }
  return t;
}

inline void tapSample(const unsigned char* r, const ColumnTap& c, unsigned char* out) {
  const unsigned char *a = r + c.off[0], *b = r + c.off[1], *d = r + c.off[2], *e = r + c.off[3];
  const unsigned w0 = c.w[0], w1 = c.w[1], w2 = c.w[2], w3 = c.w[3];
  const unsigned s0 = (w0 * a[0] + w1 * b[0] + w2 * d[0] + w3 * e[0]) >> 16;
  const unsigned s1 = (w0 * a[1] + w1 * b[1] + w2 * d[1] + w3 * e[1]) >> 16;
  const unsigned s2 = (w0 * a[2] + w1 * b[2] + w2 * d[2] + w3 * e[2]) >> 16;
  out[0] = static_cast<unsigned char>(s0);
  out[1] = static_cast<unsigned char>(s1);
  out[2] = static_cast<unsigned char>(s2);
}

template <WeightRule::Kind K>
void renderRows(const ShiftData& h, IplImage* work, const RenderSetup& setup, const WeightRule& ruleIn,
                const ColumnTables& tab, int y0, int y1) {
  // Everything the pixel loop reads is copied into locals first: the output is written through
  // byte pointers, which may alias anything, and would otherwise force a reload of every setting
  // after each store.
  const WeightRule rule = ruleIn;
  const int H = h.levels[0]->height;
  const int L = setup.L, F = setup.F, T = setup.T, oy = setup.oy, scale = setup.scale;
  const int lowShift = 16 - L;
  const int lowTop = 1 << lowShift;
  const int width = work->width;
  const int* const sxs = tab.sx.data();
  const ColumnTap* taps[9] = {};
  for (int j = 1; j <= L; ++j) taps[j] = tab.taps[static_cast<size_t>(j)].data();
  const unsigned char* rows[9];
  for (int y = y0; y < y1; ++y) {
    // Positions outside the picture are brought to its edge instead of read past it.
    const int sy = std::clamp(static_cast<int>((static_cast<int64_t>(y + oy) * scale) >> 15), 0, H - 1);
    for (int j = 0; j <= L; ++j) rows[j] = row(h.levels[static_cast<size_t>(j)], sy);
    const unsigned char* const r0 = rows[0];
    int xl = 0;
    if (K == WeightRule::Steep) xl = rule.origin + static_cast<int>((static_cast<int64_t>(sy) * rule.q) >> 15);
    unsigned char* const out = row(work, y);
    for (int x = 0; x < width; ++x) {
      const int sx = sxs[x];
      int w = rule.weight<K>(sx, sy, xl);
      w = std::min(std::max(w, F), T);
      const unsigned char* p0 = r0 + 3 * sx;
      unsigned v0, v1, v2;
      if (w <= 0) {  // the sharp picture itself
        v0 = p0[0], v1 = p0[1], v2 = p0[2];
      } else if (w < lowTop) {
        unsigned char b[3];
        tapSample(rows[1], taps[1][x], b);
        v0 = (p0[0] * (lowTop - w) + b[0] * w) >> lowShift;
        v1 = (p0[1] * (lowTop - w) + b[1] * w) >> lowShift;
        v2 = (p0[2] * (lowTop - w) + b[2] * w) >> lowShift;
      } else {
        const int hb = 31 - __builtin_clz(static_cast<unsigned>(w));
        const int k = hb - 15 + L;
        unsigned char a[3], b[3];
        tapSample(rows[k], taps[k][x], a);
        tapSample(rows[k + 1], taps[k + 1][x], b);
        const int wa = (1 << (hb + 1)) - w, wb = w - (1 << hb);
        v0 = (a[0] * wa + b[0] * wb) >> hb;
        v1 = (a[1] * wa + b[1] * wb) >> hb;
        v2 = (a[2] * wa + b[2] * wb) >> hb;
      }
      unsigned char* o = out + 3 * x;
      o[0] = static_cast<unsigned char>(v0);
      o[1] = static_cast<unsigned char>(v1);
      o[2] = static_cast<unsigned char>(v2);
    }
  }
}

// ---- whole-row path (no region: source column = destination column) -------------------------
// Level j sampled at every column x has the phase m = x mod 2^j, fraction m << (8 - j): the 2^j
// columns that share a texel column read the same four texels with weights that depend only on m.
// A row of level j is therefore expanded group by group, a short vector loop per group, and the
// blend then reads the expanded rows.

// Weights of the four taps by phase, for each level 1 .. L.
struct PhaseWeights {
  std::vector<unsigned> w[9][4];
};

PhaseWeights phaseWeights(const ShiftData& h, int L) {
  PhaseWeights p;
  for (int j = 1; j <= L; ++j) {
    const int n = 1 << j;
    for (auto& v : p.w[j]) v.resize(static_cast<size_t>(n));
    for (int m = 0; m < n; ++m) {
      const int t = (m << (8 - j)) & 255;
      const uint16_t* e = h.weights[t <= 128 ? t : 256 - t];
      for (int i = 0; i < 4; ++i) p.w[j][i][static_cast<size_t>(m)] = t <= 128 ? e[i] : e[3 - i];
    }
  }
  return p;
}

// Expands the needed texel columns posFirst .. posLast of a padded channel plane (plane[p + 1] is column p,
// with the edge columns of the sampling rules at -1, width and width + 1) into out[x], x = pos 2^j + m.
__attribute__((target_clones("avx2", "default"))) void expandGroups(const int* __restrict plane, int posFirst,
                                                                    int posLast, int j,
                                                                    const unsigned char* __restrict need,
                                                                    const unsigned* __restrict w0,
                                                                    const unsigned* __restrict w1,
                                                                    const unsigned* __restrict w2,
                                                                    const unsigned* __restrict w3,
                                                                    unsigned* __restrict out) {
  const int n = 1 << j;
  for (int pos = posFirst; pos <= posLast; ++pos) {
    if (!need[pos]) continue;  // no column of this group reads level j
    const unsigned a = static_cast<unsigned>(plane[pos]), b = static_cast<unsigned>(plane[pos + 1]);
    const unsigned c = static_cast<unsigned>(plane[pos + 2]), d = static_cast<unsigned>(plane[pos + 3]);
    unsigned* __restrict o = out + (static_cast<ptrdiff_t>(pos) << j);
    for (int m = 0; m < n; ++m) o[m] = (w0[m] * a + w1[m] * b + w2[m] * c + w3[m] * d) >> 16;
  }
}

template <WeightRule::Kind K>
void renderWholeRows(const ShiftData& h, IplImage* work, const RenderSetup& setup, const WeightRule& ruleIn,
                     const PhaseWeights& phases, int y0, int y1) {
  const WeightRule rule = ruleIn;
  const int W = work->width;
  const int L = setup.L, F = setup.F, T = setup.T;
  const int lowShift = 16 - L;
  const int lowTop = 1 << lowShift;
  std::vector<int> weightBuf(static_cast<size_t>(W));
  std::vector<signed char> levelBuf(static_cast<size_t>(W));
  std::vector<int> planeBuf(static_cast<size_t>(W) + 3);
  std::vector<unsigned> expandedBuf[9][3];
  std::vector<unsigned char> needBuf[9];
  unsigned* E[9][3] = {};
  unsigned char* need[9] = {};
  for (int j = 1; j <= L; ++j) {
    for (int c = 0; c < 3; ++c) {
      expandedBuf[j][c].resize(static_cast<size_t>(W) + (static_cast<size_t>(1) << j));
      E[j][c] = expandedBuf[j][c].data();
    }
    needBuf[j].resize(static_cast<size_t>(W >> j) + 2);
    need[j] = needBuf[j].data();
  }
  int* const weight = weightBuf.data();
  signed char* const level = levelBuf.data();
  int* const plane = planeBuf.data();
  for (int y = y0; y < y1; ++y) {
    const int sy = y;
    int xl = 0;
    if (K == WeightRule::Steep) xl = rule.origin + static_cast<int>((static_cast<int64_t>(sy) * rule.q) >> 15);
    // Weights, and the lower level of the pair each pixel reads (-1: the sharp picture only).
    for (int x = 0; x < W; ++x) {
      const int w = std::min(std::max(rule.weight<K>(x, sy, xl), F), T);
      weight[x] = w;
      level[x] = static_cast<signed char>(w <= 0 ? -1 : w < lowTop ? 0 : (31 - __builtin_clz(static_cast<unsigned>(w))) - 15 + L);
    }
    for (int j = 1; j <= L; ++j) std::memset(need[j], 0, static_cast<size_t>(W >> j) + 2);
    for (int x = 0; x < W; ++x) {
      const int k = level[x];
      if (k < 0) continue;
      if (k > 0) need[k][x >> k] = 1;
      need[k + 1][x >> (k + 1)] = 1;
    }
    // Expand every level over the texel columns some pixel of the row reads.
    for (int j = 1; j <= L; ++j) {
      const int groups = ((W - 1) >> j) + 1;
      int posFirst = 0, posLast = groups - 1;
      while (posFirst <= posLast && !need[j][posFirst]) ++posFirst;
      while (posLast >= posFirst && !need[j][posLast]) --posLast;
      if (posFirst > posLast) continue;
      const IplImage* lv = h.levels[static_cast<size_t>(j)];
      const unsigned char* r = row(lv, sy);
      const int lw = lv->width;
      const auto& pw = phases.w[j];
      for (int c = 0; c < 3; ++c) {
        const int first = std::max(posFirst - 1, 0), last = std::min(posLast + 2, lw - 1);
        for (int p = first; p <= last; ++p) plane[p + 1] = r[3 * p + c];
        plane[0] = r[c];                                 // column -1 reads column 0
        plane[lw + 1] = r[3 * (lw - 1) + c];             // past the end: the last column ...
        plane[lw + 2] = r[3 * std::max(lw - 2, 0) + c];  // ... then the one before it
        expandGroups(plane, posFirst, posLast, j, need[j], pw[0].data(), pw[1].data(), pw[2].data(), pw[3].data(),
                     E[j][c]);
      }
    }
    const unsigned char* p0 = row(h.levels[0], sy);
    unsigned char* out = row(work, y);
    for (int x = 0; x < W; ++x) {
      const int w = weight[x];
      const int k = level[x];
      unsigned v0, v1, v2;
      if (k < 0) {
        v0 = p0[3 * x], v1 = p0[3 * x + 1], v2 = p0[3 * x + 2];
      } else if (k == 0) {
        const unsigned a = static_cast<unsigned>(lowTop - w), b = static_cast<unsigned>(w);
        v0 = (p0[3 * x] * a + E[1][0][x] * b) >> lowShift;
        v1 = (p0[3 * x + 1] * a + E[1][1][x] * b) >> lowShift;
        v2 = (p0[3 * x + 2] * a + E[1][2][x] * b) >> lowShift;
      } else {
        const int hb = k + 15 - L;
        const unsigned a = static_cast<unsigned>((1 << (hb + 1)) - w), b = static_cast<unsigned>(w - (1 << hb));
        v0 = (E[k][0][x] * a + E[k + 1][0][x] * b) >> hb;
        v1 = (E[k][1][x] * a + E[k + 1][1][x] * b) >> hb;
        v2 = (E[k][2][x] * a + E[k + 1][2][x] * b) >> hb;
      }
      out[3 * x] = static_cast<unsigned char>(v0);
      out[3 * x + 1] = static_cast<unsigned char>(v1);
      out[3 * x + 2] = static_cast<unsigned char>(v2);
    }
  }
}

void render(ShiftData* h, IplImage* dst, const RenderSetup& s, const WeightRule& rule,
            bool separateWork, ShiftAllocFunc alloc, ShiftFreeFunc release) {
  // A separate result goes straight into dst: dst is never one of the handle's levels (the
  // handle owns copies), so this equals rendering into a work image and copying it over, without
  // the extra picture and pass. Rendering in place (keepSource 0) writes level 0 and copies it.
  IplImage* work = separateWork ? dst : h->levels[0];
  if (!s.region && work->width == h->levels[0]->width && work->height == h->levels[0]->height) {
    const PhaseWeights phases = phaseWeights(*h, s.L);
    cv::parallel_for_(cv::Range(0, work->height), [&](const cv::Range& range) {
      switch (rule.kind) {
        case WeightRule::Round: renderWholeRows<WeightRule::Round>(*h, work, s, rule, phases, range.start, range.end); break;
        case WeightRule::Steep: renderWholeRows<WeightRule::Steep>(*h, work, s, rule, phases, range.start, range.end); break;
        case WeightRule::Flat: renderWholeRows<WeightRule::Flat>(*h, work, s, rule, phases, range.start, range.end); break;
        case WeightRule::Whole: renderWholeRows<WeightRule::Whole>(*h, work, s, rule, phases, range.start, range.end); break;
      }
    }, stripes(work->height, 32));
    if (work != dst) cvCopy(work, dst);
    return;
  }
  const ColumnTables tab = columnTables(*h, s, work->width);
  // Rows are independent (in place, each pixel reads level 0 only where it writes), so the
  // result is the same on any number of threads.
  cv::parallel_for_(cv::Range(0, work->height), [&](const cv::Range& range) {
    switch (rule.kind) {
      case WeightRule::Round: renderRows<WeightRule::Round>(*h, work, s, rule, tab, range.start, range.end); break;
      case WeightRule::Steep: renderRows<WeightRule::Steep>(*h, work, s, rule, tab, range.start, range.end); break;
      case WeightRule::Flat: renderRows<WeightRule::Flat>(*h, work, s, rule, tab, range.start, range.end); break;
      case WeightRule::Whole: renderRows<WeightRule::Whole>(*h, work, s, rule, tab, range.start, range.end); break;
    }
  }, stripes(work->height, 32));
  if (work != dst) cvCopy(work, dst);
}

// Copies level 0 when the handle has no blur levels (or the weights all vanish).
bool copyIfFlat(ShiftData* h, IplImage* dst) {
  if (h->levels.size() > 1) return false;
  const IplImage* l0 = h->levels[0];
  if (dst->width == l0->width && dst->height == l0->height && dst != l0) cvCopy(l0, dst);
  return true;
}

}  // namespace

extern "C" ShiftData* doShiftStart(const IplImage* source, ShiftAllocFunc alloc,
                                   ShiftFreeFunc release) {
  ShiftData* h = nullptr;
  const bool ok = fxutil::fxNoThrow([&] {
    if (!source || !source->imageData || source->depth != IPL_DEPTH_8U || source->nChannels != 3 ||
        source->width < 1 || source->height < 1)
      return;
    h = new ShiftData();
    for (int k = 0; k <= 128; ++k) {
      const double t = k / 256.0, u = 1.0 - t;
      const double w0 = std::floor(65536.0 * u * u * u / 6.0);
      const double w2 = std::floor(65536.0 * (2.0 / 3.0 - u * u + u * u * u / 2.0));
      const double w3 = std::floor(65536.0 * t * t * t / 6.0);
      h->weights[k][0] = static_cast<uint16_t>(w0);
      h->weights[k][2] = static_cast<uint16_t>(w2);
      h->weights[k][3] = static_cast<uint16_t>(w3);
      h->weights[k][1] = static_cast<uint16_t>(65536.0 - w0 - w2 - w3);
    }
    IplImage* l0 = createIplImage(cvGetSize(source), IPL_DEPTH_8U, 3, alloc);
    if (!l0) throw std::bad_alloc();
    h->levels.push_back(l0);
    // Level 0 is copied by the first reduction, which reads the source itself, band by band (the
    // first touch of a large fresh block, split over rows). A picture too small to reduce is
    // copied on its own.
    const bool reduces = source->width >= 6 && source->height >= 6;
    if (!reduces) {
      const size_t rowBytes = static_cast<size_t>(source->width) * 3;
      for (int y = 0; y < source->height; ++y) std::memcpy(row(l0, y), row(source, y), rowBytes);
    }
    // Each blur level gets its full-height buffer at once; its reduced rows are built into the
    // first rows of that buffer (same width, same row step) and expanded there afterwards, once
    // every reduction that reads them is done.
    const int H = source->height;
    std::vector<IplImage> reducedViews;
    reducedViews.reserve(9);
    const IplImage* last = source;
    while (h->levels.size() < 9) {
      if (last->width < 6 || last->height < 6) break;
      const int w = (last->width + 1) / 2, hh = (last->height + 1) / 2;
      IplImage* tall = createIplImage(cvSize(w, H), IPL_DEPTH_8U, 3, alloc);
      if (!tall) throw std::bad_alloc();
      h->levels.push_back(tall);
      IplImage view = *tall;
      view.height = hh;
      view.imageSize = view.widthStep * hh;
      reducedViews.push_back(view);
      if (!pdown(last, &reducedViews.back(), alloc, release, last == source ? l0 : nullptr)) throw std::bad_alloc();
      last = &reducedViews.back();
    }
    for (size_t j = 1; j < h->levels.size(); ++j)
      expandInPlace(h->levels[j], reducedViews[j - 1].height, *h, static_cast<int>(j));
  });
  if (!ok && h) {  // out of memory part-way: hand back nothing, keep nothing
    for (IplImage*& lv : h->levels) freeIplImage(&lv, release);
    delete h;
    h = nullptr;
  }
  return h;
}

extern "C" void AppplyShiftRound(ShiftData* handle, IplImage* dst, float amount, int cx, int cy,
                                 int radius1, int radius2, _Position* region, int keepSource,
                                 ShiftAllocFunc alloc, ShiftFreeFunc release) {
  fxutil::fxNoThrow([&] {
    if (!handleUsable(handle) || !dstUsable(dst)) return;
    RenderSetup s;
    if (!setupRender(*handle, dst, amount, region, true, s)) return;
    if (copyIfFlat(handle, dst)) return;
    const int R2 = radius2 < radius1 ? 2 * radius1 : radius2;
    // An outer radius on or inside the inner one would divide by zero: the blur then starts
    // one pixel past the inner radius.
    const int D = std::max(R2 - radius1, 1);
    WeightRule rule;
    rule.kind = WeightRule::Round;
    rule.slope = static_cast<float>(s.T) / static_cast<float>(D);
    rule.offset = static_cast<int>(rule.slope * static_cast<float>(radius1));
    rule.cx = cx;
    rule.cy = cy;
    render(handle, dst, s, rule, region || keepSource, alloc, release);
  });
}

extern "C" void AppplyShiftLine(ShiftData* handle, IplImage* dst, float amount, int p1x, int p1y,
                                int p2x, int p2y, int radius1, int radius2, _Position* region,
                                int keepSource, ShiftAllocFunc alloc, ShiftFreeFunc release) {
  if (p1x == p2x && p1y == p2y) {
    // A band through one point has no direction: the distance to it is the distance to the point.
    AppplyShiftRound(handle, dst, amount, p1x, p1y, radius1, radius2, region, keepSource, alloc,
                     release);
    return;
  }
  fxutil::fxNoThrow([&] {
    if (!handleUsable(handle) || !dstUsable(dst)) return;
    RenderSetup s;
    if (!setupRender(*handle, dst, amount, region, true, s)) return;
    if (copyIfFlat(handle, dst)) return;
    const int R2 = radius2 < radius1 ? 2 * radius1 : radius2;
    const int D = std::max(R2 - radius1, 1);
    WeightRule rule;
    rule.b = 32 - __builtin_clz(static_cast<unsigned>(D));
    rule.lineSlope = static_cast<int>((static_cast<int64_t>(s.T) << rule.b) / D);
    rule.offset = static_cast<int>((static_cast<int64_t>(radius1) * rule.lineSlope) >> rule.b);
    const int dx = p2x - p1x, dy = p2y - p1y;
    const float fx2 = static_cast<float>(dx) * static_cast<float>(dx);
    const float fy2 = static_cast<float>(dy) * static_cast<float>(dy);
    if (std::abs(dy) > std::abs(dx)) {
      rule.kind = WeightRule::Steep;
      rule.q = static_cast<int>(static_cast<int64_t>(dx) * 32768 / dy);
      rule.origin = p1x - static_cast<int>((static_cast<int64_t>(rule.q) * p1y) >> 15);
      rule.c = static_cast<int>(32768.0f * std::sqrt(fy2 / (fx2 + fy2)));
    } else {
      rule.kind = WeightRule::Flat;
      rule.q = static_cast<int>(static_cast<int64_t>(dy) * 32768 / dx);
      rule.origin = p1y - static_cast<int>((static_cast<int64_t>(rule.q) * p1x) >> 15);
      rule.c = static_cast<int>(32768.0f * std::sqrt(fx2 / (fx2 + fy2)));
    }
    render(handle, dst, s, rule, region || keepSource, alloc, release);
  });
}

extern "C" void AppplyShiftBlur(ShiftData* handle, IplImage* dst, float amount, _Position* region,
                                ShiftAllocFunc alloc, ShiftFreeFunc release) {
  fxutil::fxNoThrow([&] {
    if (!handleUsable(handle) || !dstUsable(dst)) return;
    RenderSetup s;
    if (!setupRender(*handle, dst, amount, region, false, s)) return;
    if (copyIfFlat(handle, dst)) return;
    WeightRule rule;
    rule.kind = WeightRule::Whole;
    rule.T = s.T;
    render(handle, dst, s, rule, true, alloc, release);
  });
}

extern "C" void doShiftEnd(ShiftData* handle, ShiftAllocFunc alloc, ShiftFreeFunc release) {
  fxutil::fxNoThrow([&] {
    if (!handle) return;
    for (IplImage*& lv : handle->levels) freeIplImage(&lv, release);
    delete handle;
  });
}

int shiftLevelCount(const ShiftData* handle) {
  return handle ? static_cast<int>(handle->levels.size()) : 0;
}

const IplImage* shiftLevel(const ShiftData* handle, int j) {
  if (!handle || j < 0 || j >= static_cast<int>(handle->levels.size())) return nullptr;
  return handle->levels[static_cast<size_t>(j)];
}

const unsigned short* shiftWeightEntry(const ShiftData* handle, int k) {
  if (!handle || k < 0 || k > 128) return nullptr;
  return handle->weights[k];
}

void shiftTopLevel(const ShiftData* handle, float amount, int* L, int* T) {
  if (!handleUsable(handle)) return;
  RenderSetup s;
  if (!setupRender(*handle, handle->levels[0], amount, nullptr, false, s)) return;
  if (L) *L = s.L;
  if (T) *T = s.T;
}
