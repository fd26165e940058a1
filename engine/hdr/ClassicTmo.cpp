/*
 * Tone-maps a luminance plane locally: the picture is cut into n x n blocks, each block gets a
 * 1024-level curve from its own log-luminance histogram, and each pixel blends the curves of the
 * blocks around it by distance. ClassicTmo picks the in-memory or disk-cache route by picture
 * size, and both hand the plane to ClassicTmoT. That runs Initialize, rates the blocks, builds
 * curves and distance tables, blends, optionally relights, and ends with Finalize. The steps share
 * the global g, so two pictures must not be processed at once, and buffers may be released only
 * after their last reader.
 */
#include "engine/hdr/ClassicTmo.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "engine/hdr/DataIO.h"
#include "engine/hdr/tmo_common.h"

namespace {

constexpr int _SIZE = 7;               // neighbourhood of the distance tables
// Must stay (_SIZE - 1) / 2: it shifts block offsets -3..3 to table positions 0..6, and a mismatch
// would index outside a pixel's 49 weights.
constexpr int HALFSIZE = 3;
constexpr int SIZE_U = 4;              // neighbourhood of the blend spreading: half-width (4 - 1) / 2
// Compared with hist_var after that has been scaled to at most 19.9478, so it lies at about 94 %
// of the possible maximum.
constexpr double THRESHOLD_VAR = 18.8;
constexpr double sigma = 18.0;         // pixels
constexpr double DefaultStrength = 0.58;
constexpr int TotalLevelNumCnt = 1024;
// The highest level, always TotalLevelNumCnt - 1: it maps a fraction of 1.0 to level 1023, the
// last slot of a curve.
constexpr double TotalLevelNumD = 1023.0;

// Reports lack of memory as false so callers can unwind with a return code. On failure the vector
// is left empty.
template <class T>
bool allocate(std::vector<T>& v, size_t n, T value = T()) {
  try {
    v.assign(n, value);
    return true;
  } catch (const std::bad_alloc&) {
    std::vector<T>().swap(v);
    return false;
  }
}
// Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
template <class T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// Block-operator state: process-wide, one picture at a time.
struct State {
  // Initialize sets both to the same n. blockRect and tableFor rely on that, since they use the
  // width count for rows too.
  int NUM_BLOCK_WIDTH = 0, NUM_BLOCK_HEIGHT = 0;
  int divisorh = 0, divisorw = 0;
  int block_h_regular_size = 0, block_w_regular_size = 0;
  int block_h_border_size = 0, block_w_border_size = 0;
  double block_population = 0.0;
  int w = 0, h = 0;

  float offsetEncrypted = 0.0f;
  double Lmaxlog = 0.0, Lminlog = 0.0, LDiffLog_inv = 0.0;

  std::vector<int> intensitylog_highquanbin;            // coarse bin of every pixel
  std::vector<uint16_t> intensitylog_totallevelnum;     // level 0 ... 1023 of every pixel

  std::vector<double> central_pixel_h, central_pixel_w, hist_var, PAR_ARRAY;
  std::vector<int> PAR_ARRAY_flag;
  std::vector<int> TRC;  // n * n curves of 1024 levels

  int HIGH_QUAN_BIN = 0;
  double hist_mean = 0.0, hist_var_theo_max = 0.0;
  double hist_var_max = 0.0, hist_var_min = 10000000000.0;
  double PAR = DefaultStrength;

  // Distance weights of one block kind: [(ly * width + lx) * 49 + (dkh + 3) * 7 + (dkw + 3)].
  struct DistanceTable {
    int height = 0, width = 0;
    std::vector<double> weights;
  };
  // Only blocks in the last row or column differ in size, so four tables cover every block:
  // regular, last column, last row, and the corner.
  DistanceTable dist_reg, dist_end_w, dist_end_h, dist_end_h_w;

  // Histogram of the blended output, not of the input. ClassicTmoT fills it just before
  // FillLightParam reads it.
  int fillHist[TotalLevelNumCnt] = {};
};
State g;

int blockIndex(int bh, int bw) { return bh * g.NUM_BLOCK_WIDTH + bw; }

// Rows [y0, y1) and columns [x0, x1) of block (bh, bw): the last row and column of blocks reach
// the picture's edge.
struct BlockRect {
  int y0, y1, x0, x1;
};
// The last block of a row or column takes the remainder. For a 1000 x 1000 picture n is 47 and a
// block 21 pixels, so block 46 starts at 966 and runs to 1000, 34 pixels instead of 21.
BlockRect blockRect(int bh, int bw) {
  const int n = g.NUM_BLOCK_WIDTH;
  BlockRect r;
  r.y0 = bh * g.divisorh;
  r.y1 = bh == n - 1 ? g.h : r.y0 + g.divisorh;
  r.x0 = bw * g.divisorw;
  r.x1 = bw == n - 1 ? g.w : r.x0 + g.divisorw;
  return r;
}

// Rows of blocks run in parallel and the call returns when all are finished. A body may therefore
// write only to slots of its own blocks or pixels, and must keep its work buffers local.
template <class Body>
void forBlockRows(const Body& body) {
  cv::parallel_for_(cv::Range(0, g.NUM_BLOCK_HEIGHT), [&](const cv::Range& r) {
    for (int bh = r.start; bh < r.end; ++bh) body(bh);
  });
}

// Stores 49 doubles for each pixel of one block. Returns false without memory, leaving the tables
// filled earlier for the caller to release.
bool fillDistanceTable(State::DistanceTable& t, int height, int width) {
  t.height = height;
  t.width = width;
  if (!allocate(t.weights, static_cast<size_t>(height) * width * _SIZE * _SIZE)) return false;
  for (int ly = 0; ly < height; ++ly)
    for (int lx = 0; lx < width; ++lx) {
      double* wgt = &t.weights[(static_cast<size_t>(ly) * width + lx) * _SIZE * _SIZE];
      for (int dkh = -HALFSIZE; dkh <= HALFSIZE; ++dkh)
        for (int dkw = -HALFSIZE; dkw <= HALFSIZE; ++dkw) {
          // Pixel position relative to the neighbour's centre, the same for every block of a kind.
          const double dy = ly - (dkh + 0.5) * g.divisorh + 1;
          // Measured from this block's origin to the centre of the neighbour dkw blocks away. With
          // 21-pixel blocks the own centre is at 10.5, so lx 10 gives 10 - 10.5 + 1 = 0.5. The
          // regular block size is used even for the larger edge blocks.
          const double dx = lx - (dkw + 0.5) * g.divisorw + 1;
          // The weight falls with distance: 1 at the centre, about 0.37 at 18 pixels and 0.14 at
          // 36.
          wgt[(dkh + HALFSIZE) * _SIZE + dkw + HALFSIZE] = std::exp(-std::sqrt(dy * dy + dx * dx) / sigma);
        }
    }
  return true;
}

// The choice must agree with blockRect, because the table's width is the row stride when the blend
// looks up a pixel's weights.
const State::DistanceTable& tableFor(int bh, int bw) {
  const int n = g.NUM_BLOCK_WIDTH;
  const bool lastRow = bh == n - 1;
  const bool lastCol = bw == n - 1;
  if (lastRow && lastCol) return g.dist_end_h_w;
  if (lastRow) return g.dist_end_h;
  if (lastCol) return g.dist_end_w;
  return g.dist_reg;
}

}  // namespace

// The constant is 1/512, so n is (s - 512) / 32 + 32 for the shorter side s: 64 gives 18, 512
// gives 32, 1024 gives 48. Blocks on that side thus stay under 32 pixels.
int ClassicBlockCount(int w, int h) {
  const int s = h < w ? h : w;
  const int n = static_cast<int>((s - 512) * 0.001953125 * 16 + 32);
  return n <= 4 ? 5 : n;
}

// Sets block layout, log range and buffers in g, then reduces each pixel to a coarse bin for
// rating blocks and a fine level for the curves. On false all buffers have been released again.
bool Initialize(int& w, int& h, float& max, float& min, float& offset, float& blend, float&, float* luminance) {
  Finalize(nullptr, 0, 0);
  g.w = w;
  g.h = h;
  const int n = ClassicBlockCount(w, h);
  g.NUM_BLOCK_WIDTH = g.NUM_BLOCK_HEIGHT = n;
  g.divisorh = g.block_h_regular_size = h / n;
  g.divisorw = g.block_w_regular_size = w / n;
  g.block_h_border_size = h / n + h % n;
  g.block_w_border_size = w / n + w % n;
  const double N = static_cast<double>(w) * h;
  g.block_population = N / (static_cast<double>(n) * n);
  // Aims at ten pixels per coarse bin. 1024 x 1024 with n 48 has about 455 pixels a block and so
  // 45 bins. The floor of 1 protects the divisions by this count below.
  g.HIGH_QUAN_BIN = std::max(1, static_cast<int>(N / static_cast<float>(n * n) / 10.0));
  // Zero is a valid blend and is kept; only a negative one selects the default.
  g.PAR = blend < 0 ? DefaultStrength : blend;
  // The tiny addend keeps the logarithm finite when offset and luminance are both zero: log10 then
  // gives about -40 instead of minus infinity.
  const float o = offset + 1e-40f;
  g.offsetEncrypted = o;
  g.Lmaxlog = std::log10(static_cast<double>(o + max));
  g.Lminlog = std::log10(static_cast<double>(o + min));
  // Infinite when max equals min; the flat test below keeps it from being used in that case.
  g.LDiffLog_inv = 1.0 / (g.Lmaxlog - g.Lminlog);
  g.hist_mean = g.block_population / g.HIGH_QUAN_BIN;
  // The mean absolute deviation of a block whose pixels all share one bin: that bin is off by
  // population - mean, each of the others by mean. With 455.1 pixels and 45 bins this is (445 +
  // 445) / 45, about 19.8.
  g.hist_var_theo_max =
      (g.block_population - g.hist_mean + g.hist_mean * (g.HIGH_QUAN_BIN - 1)) / g.HIGH_QUAN_BIN;
  g.hist_var_max = 0.0;
  g.hist_var_min = 10000000000.0;

  const size_t pixels = static_cast<size_t>(w) * h;
  const size_t blocks = static_cast<size_t>(n + 1) * (n + 1);
  if (!allocate(g.intensitylog_highquanbin, pixels) || !allocate(g.intensitylog_totallevelnum, pixels) ||
      !allocate(g.central_pixel_h, blocks) || !allocate(g.central_pixel_w, blocks) ||
      !allocate(g.hist_var, blocks) || !allocate(g.PAR_ARRAY, blocks) || !allocate(g.PAR_ARRAY_flag, blocks) ||
      !allocate(g.TRC, static_cast<size_t>(n) * n * TotalLevelNumCnt)) {
    Finalize(nullptr, 0, 0);
    return false;
  }

  // A flat picture has no log range: every pixel sits mid-scale instead of at 0 * inf = NaN.
  const bool flat = !(g.Lmaxlog - g.Lminlog > 0.0);
  const int hqb = g.HIGH_QUAN_BIN;
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
    for (size_t i = static_cast<size_t>(r.start) * w; i < static_cast<size_t>(r.end) * w; ++i) {
      const double f = flat ? 0.5 : (std::log10(static_cast<double>(o + luminance[i])) - g.Lminlog) * g.LDiffLog_inv;
      // Luminance outside [min, max] would index past the histograms.
      const double coarse = std::floor(f * (hqb - 1) + 0.5);
      const double level = std::floor(f * TotalLevelNumD + 0.5);
      // The comparisons are written so that a NaN fails the first one and lands in bin 0 rather
      // than being cast to an index.
      g.intensitylog_highquanbin[i] = coarse >= 0 ? (coarse < hqb ? static_cast<int>(coarse) : hqb - 1) : 0;
      g.intensitylog_totallevelnum[i] =
          static_cast<uint16_t>(level >= 0 ? (level < TotalLevelNumCnt ? level : TotalLevelNumCnt - 1) : 0);
    }
  });
  return true;
}

// Needs the block sizes from Initialize; both arguments are ignored. It stops at the first table
// that can't be allocated.
bool PROTECTED_PreCalcDistanceFunction(int&, int&) {
  const int remh = g.h % g.NUM_BLOCK_HEIGHT;
  const int remw = g.w % g.NUM_BLOCK_WIDTH;
  const bool ok = fillDistanceTable(g.dist_reg, g.divisorh, g.divisorw) &&
                  fillDistanceTable(g.dist_end_w, g.divisorh, g.divisorw + remw);
  if (ok) std::printf("\n 22222");
  return ok && fillDistanceTable(g.dist_end_h, g.divisorh + remh, g.divisorw) &&
         fillDistanceTable(g.dist_end_h_w, g.divisorh + remh, g.divisorw + remw);
}

void PROTECTED_deallocBytesMemForCalcDistanceFunction() {
  for (auto* t : {&g.dist_reg, &g.dist_end_w, &g.dist_end_h, &g.dist_end_h_w}) {
    release(t->weights);
    t->height = t->width = 0;
  }
}

// Frees what is needed only up to the finished curves. The levels and TRC are left out because the
// blend still reads them.
void SecdeallocBytes() {
  release(g.intensitylog_highquanbin);
  release(g.PAR_ARRAY);
  release(g.hist_var);
  release(g.PAR_ARRAY_flag);
}

// Ignores its arguments and can be called repeatedly, since releasing an empty vector does
// nothing. Initialize uses it to clear a previous run, and the error paths to unwind.
void Finalize(float*, int, int) {
  SecdeallocBytes();
  PROTECTED_deallocBytesMemForCalcDistanceFunction();
  release(g.intensitylog_totallevelnum);
  release(g.central_pixel_h);
  release(g.central_pixel_w);
  release(g.TRC);
}

// Derives the relighting from fillHist: mean is the average level without the outer tails, target
// the brightness to move it to, scale a contrast factor. strength must be above zero, as
// tan(angle) is a divisor; the caller skips the step for zero.
void FillLightParam(double& mean, double& target, double& scale, int w, int h, float strength) {
  // One percent of the pixels. i and j become the first levels from either end where the running
  // count exceeds it, so in a 1000 x 1000 picture up to 10000 pixels are passed over at each end.
  const long long limit = static_cast<long long>(w) * h / 100;
  int i = 0;
  for (long long run = 0; i < TotalLevelNumCnt; ++i) {
    run += g.fillHist[i];
    if (run > limit) break;
  }
  int j = TotalLevelNumCnt - 1;
  for (long long run = 0; j >= 0; --j) {
    run += g.fillHist[j];
    if (run > limit) break;
  }
  // The loops run off their ends only when the histogram is empty; the clamps then keep the
  // indices valid and mean becomes 0.
  i = std::min(i, TotalLevelNumCnt - 1);
  j = std::max(j, 0);
  double weighted = 0.0, count = 0.0;
  for (int k = i; k <= j; ++k) {
    weighted += k / TotalLevelNumD * g.fillHist[k];
    count += g.fillHist[k];
  }
  mean = count > 0 ? weighted / count : 0.0;
  // Maps strength 0..1 to an angle from 0 to just under a quarter turn, steeply at first: 0.5
  // already gives about 1.24. The rounded constant stays below pi / 2, so the tangent is finite at
  // strength 1.
  const double angle = std::log(20.0 * strength + 1.0) * 1.5707963 / std::log(21.0);
  const double t = std::tan(angle * (2.0 * mean - 1.0)) / (2.0 * std::tan(angle)) + 0.5;
  // At strength 1 t is practically 0.5, so a mean of 0.4 gives 0.1 / 0.1 * 0.2 + 0.4 = 0.6. Weaker
  // strengths leave the target closer to the mean.
  target = (t - mean) / (0.5 - mean) * (0.6 - mean) + mean;
  const double gg = std::exp(-5.0 * ((j - i) / TotalLevelNumD - 0.1));
  const double q = 1.0 / (std::exp(0.5) + 1.0);
  // A logistic curve of the span between i and j, normalised with q, its value at span 0. Span 0
  // gives 0, span 0.5 about 0.82 and the full span 1, so a narrow tonal range is compressed
  // further.
  scale = (1.0 / (gg + 1.0) - q) / (1.0 / (std::exp(-4.5) + 1.0) - q);
}

int ClassicTmoT(float* luminance, float** levels, int w, int h, float max, float min, float offset, float blend,
                float fill, TmoProgress progress) {
  // The minimum of 64 gives at least 18 blocks a side and 3 pixels a block, so no block is empty.
  if (w < 64 || h < 64 || max <= 1e-30 || min < -1e-30 || blend < -1e-30 || blend > 1 || fill < -1e-30 ||
      fill > 1 || !luminance || !levels || !*levels)
    return kClassicInvalidArguments;
  // Afterwards the luminance is represented by the levels in g and isn't read again, which is why
  // *levels may point to the same buffer.
  if (!Initialize(w, h, max, min, offset, blend, fill, luminance)) {
    std::printf("\n classic: not enough memory");
    return kClassicNoDistanceTables;
  }
  const int n = g.NUM_BLOCK_WIDTH;
  for (int bh = 0; bh < n; ++bh)
    for (int bw = 0; bw < n; ++bw) {
      g.central_pixel_h[blockIndex(bh, bw)] = (bh + 0.5) * g.divisorh;
      g.central_pixel_w[blockIndex(bh, bw)] = (bw + 0.5) * g.divisorw;
    }

  // Unevenness of every block's coarse histogram.
  const int hqb = g.HIGH_QUAN_BIN;
  forBlockRows([&](int bh) {
    // Local to the row of blocks, so parallel rows don't count into each other's histogram.
    std::vector<int> hist(static_cast<size_t>(hqb));
    for (int bw = 0; bw < n; ++bw) {
      std::fill(hist.begin(), hist.end(), 0);
      const BlockRect r = blockRect(bh, bw);
      for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) ++hist[static_cast<size_t>(g.intensitylog_highquanbin[static_cast<size_t>(y) * w + x])];
      double var = 0.0;
      if (bh < n - 1 && bw < n - 1) {
        for (int b = 0; b < hqb; ++b) var += std::fabs(hist[static_cast<size_t>(b)] - g.hist_mean);
        var /= hqb;
      } else {
        // Edge blocks also hold the remainder pixels, so their mean is taken from their own pixel
        // count instead of hist_mean.
        const int pixels = (r.y1 - r.y0) * (r.x1 - r.x0);
        const int binsEnd = std::max(1, static_cast<int>(pixels / 10.0));
        const float meanEnd = static_cast<float>(pixels) / binsEnd;
        for (int b = 0; b < hqb; ++b) var += std::fabs(hist[static_cast<size_t>(b)] - meanEnd);
        var /= binsEnd;
      }
      g.hist_var[blockIndex(bh, bw)] = var;
    }
  });
  for (int b = 0; b < n * n; ++b) {
    g.hist_var_max = std::max(g.hist_var_max, g.hist_var[b]);
    g.hist_var_min = std::min(g.hist_var_min, g.hist_var[b]);
  }
  // Dividing by the larger of measured and theoretical maximum keeps every scaled value at or
  // below 19.9478, the range the threshold and the exponent below are written for.
  const double norm = std::max(g.hist_var_max, g.hist_var_theo_max);
  for (int b = 0; b < n * n; ++b) g.hist_var[b] = g.hist_var[b] / norm * 19.9478;

  // Even blocks blend their curve toward the midpoint split, and spread that to their neighbours.
  for (int b = 0; b < n * n; ++b) {
    g.PAR_ARRAY[b] = g.PAR;
    g.PAR_ARRAY_flag[b] = 0;
  }
  // Integer division makes this 1, so a block passes its value to the 3 x 3 blocks around it, cut
  // off at the picture's edge.
  const int spread = (SIZE_U - 1) / 2;
  // Kept sequential: neighbourhoods overlap and the last block in scan order overwrites earlier
  // values, so a parallel loop would give varying results.
  for (int bh = 0; bh < n; ++bh)
    for (int bw = 0; bw < n; ++bw) {
      const double var = g.hist_var[blockIndex(bh, bw)];
      if (var >= THRESHOLD_VAR) continue;
      // Stays between PAR and 1. With PAR 0.58, a value of 18.7 gives 0.58 + 0.42 * exp(-1.3),
      // about 0.69, while at 10 the addition has all but vanished.
      const double v = g.PAR + (1.0 - g.PAR) * std::exp(-(20.0 - var));
      for (int kh = std::max(0, bh - spread); kh <= std::min(n - 1, bh + spread); ++kh)
        for (int kw = std::max(0, bw - spread); kw <= std::min(n - 1, bw + spread); ++kw) {
          g.PAR_ARRAY[blockIndex(kh, kw)] = v;
          g.PAR_ARRAY_flag[blockIndex(kh, kw)] = 1;
        }
    }

  // Tone curve of every block.
  forBlockRows([&](int bh) {
    std::vector<int> C(2048);
    for (int bw = 0; bw < n; ++bw) {
      std::fill(C.begin(), C.end(), 0);
      const BlockRect r = blockRect(bh, bw);
      for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) ++C[g.intensitylog_totallevelnum[static_cast<size_t>(y) * w + x]];
      // Turns the counts into a running total. Levels end at 1023, so the upper half of C simply
      // repeats the block's pixel count.
      for (int k = 1; k < 2048; ++k) C[static_cast<size_t>(k)] += C[static_cast<size_t>(k - 1)];
      tmo_detail::splitTree(C.data(), g.PAR_ARRAY[blockIndex(bh, bw)],
                            &g.TRC[static_cast<size_t>(blockIndex(bh, bw)) * TotalLevelNumCnt]);
    }
  });

  int wr = w, hr = h;
  const bool tables = PROTECTED_PreCalcDistanceFunction(wr, hr);
  tmo_detail::report(progress, 60);
  if (!tables) {
    PROTECTED_deallocBytesMemForCalcDistanceFunction();
    Finalize(luminance, w, h);
    return kClassicNoDistanceTables;
  }
  tmo_detail::report(progress, 70);
  // Has to wait until the curves are built from PAR_ARRAY; doing it here frees the coarse bin of
  // every pixel before the blend.
  SecdeallocBytes();

  // Blend the curves of the neighbouring blocks per pixel.
  float* out = *levels;
  forBlockRows([&](int bh) {
    for (int bw = 0; bw < n; ++bw) {
      const State::DistanceTable& t = tableFor(bh, bw);
      const BlockRect r = blockRect(bh, bw);
      // The window of 7 x 7 blocks is cut at the picture's edge, down to 4 x 4 for a corner block.
      const int kh0 = std::max(0, bh - HALFSIZE), kh1 = std::min(n - 1, bh + HALFSIZE);
      const int kw0 = std::max(0, bw - HALFSIZE), kw1 = std::min(n - 1, bw + HALFSIZE);
      for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
          const size_t i = static_cast<size_t>(y) * w + x;
          const int level = g.intensitylog_totallevelnum[i];
          const double* wgt = &t.weights[(static_cast<size_t>(y - r.y0) * t.width + (x - r.x0)) * _SIZE * _SIZE];
          double sum = 0.0, wsum = 0.0;
          for (int kh = kh0; kh <= kh1; ++kh)
            for (int kw = kw0; kw <= kw1; ++kw) {
              const double wk = wgt[(kh - bh + HALFSIZE) * _SIZE + (kw - bw + HALFSIZE)];
              // Every neighbour's curve is read at this pixel's own level, so only the curve
              // changes across the window, not the input.
              sum += g.TRC[static_cast<size_t>(blockIndex(kh, kw)) * TotalLevelNumCnt + level] * wk;
              wsum += wk;
            }
          // Dividing by the weights actually used evens out the smaller windows at the edge.
          // Without it the borders would come out darker.
          out[i] = static_cast<float>(sum / wsum);
        }
    }
  });
  tmo_detail::report(progress, 90);
  PROTECTED_deallocBytesMemForCalcDistanceFunction();

  const size_t pixels = static_cast<size_t>(w) * h;
  if (fill > 0) {
    std::fill(std::begin(g.fillHist), std::end(g.fillHist), 0);
    for (size_t i = 0; i < pixels; ++i) {
      // Converts the 0..255 scale of the curves to a histogram level: 127.5 gives 511.5 + 0.5,
      // level 512.
      const int b = static_cast<int>(std::floor(out[i] / 255.0 * TotalLevelNumD + 0.5));
      ++g.fillHist[std::clamp(b, 0, TotalLevelNumCnt - 1)];
    }
    double mean, target, scale;
    FillLightParam(mean, target, scale, w, h, fill);
    // Works on fractions of 255. With scale 0.8, mean 0.4 and target 0.6, a value of 127.5 becomes
    // (0.4 - 0.4 + 0.6) * 255 = 153. Nothing is clamped here, so values can leave 0..255.
    for (size_t i = 0; i < pixels; ++i) out[i] = static_cast<float>((scale * out[i] / 255.0 - mean + target) * 255.0);
  }
  Finalize(luminance, w, h);
  return kClassicDone;
}

// Small pictures use the caller's luminance and level buffers. Above the threshold those and
// planes are ignored: the luminance is read from the disk cache and the output converted from
// there in bands.
int ClassicTmo(float* luminance, float* luminanceOut, int w, int h, float max, float min, float offset, float blend,
               float fill, float exponent, unsigned char* output, int gap, float* planes, TmoProgress progress) {
  // Multiplied in 64 bits, since the product decides the route and could exceed an int.
  const int64_t n = static_cast<int64_t>(w) * h;
  std::printf("\n class interere   size %d", static_cast<int>(n));
  if (n <= diskCacheThreshold()) {
    std::printf("\n mem process start");
    const int r = ClassicTmoT(luminance, &luminanceOut, w, h, max, min, offset, blend, fill, progress);
    std::printf("\n mem process  mid");
    // Without curves the level buffer holds nothing meaningful: leave the output alone.
    if (r != kClassicDone) return r;
    if (!tmo_detail::transformFloatFast(w, h, exponent, output, gap, planes, luminanceOut)) return kTmoNoMemory;
    std::printf("\n mem process");
    return r;
  }
  std::printf("\n disk cache process22");
  // Repeats the size check of ClassicTmoT so that a picture it would refuse costs no allocation or
  // file read.
  if (w < 64 || h < 64) return kClassicInvalidArguments;
  tmo_detail::FloatBuf lum = tmo_detail::allocFloats(static_cast<uint64_t>(n));
  if (!lum) {
    std::printf("\n disk cache null");
    return kTmoNoMemory;
  }
  CacheSession session;
  if (!session.open) return kTmoDiskCacheError;
  if (!ReadLumDataFromFile(lum.get(), w, h)) return kTmoDiskCacheError;
  // The levels replace the luminance in place: it is not read after the curves are built.
  float* lv = lum.get();
  const int r = ClassicTmoT(lum.get(), &lv, w, h, max, min, offset, blend, fill, progress);
  if (r != kClassicDone) return r;
  std::printf("\n disk cachelumout end");
  const int c = tmo_detail::convertBandsFromDisk(w, h, exponent, output, gap, lv);
  // A non-zero code from the conversion replaces the success of the curve step; otherwise r, which
  // is kClassicDone here, is returned.
  return c == 0 ? r : c;
}
