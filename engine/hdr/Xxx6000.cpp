/*
 * Tone-maps a picture by local contrast: takes the log of each pixel's largest channel, removes a
 * wide blur of it, divides the remaining detail by its local strength, and stretches the result
 * between a smooth lower and upper envelope. The envelopes come from a pyramid built by recursion,
 * shrinking with jxa or jx and enlarging with sq. Planes move from step to step together with a
 * Dims reference, which the resizing steps update to the size of the plane they return. A memory
 * shortage throws in newPlane and becomes a result code in Xxx6000Tmo3.
 */
#include "engine/hdr/Xxx6000.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "engine/hdr/Constant.h"
#include "engine/hdr/DataIO.h"
#include "engine/hdr/tmo_common.h"

namespace tmo3 {
namespace {

constexpr float kLogOfZero = -18.420681f;  // ln 1e-8
// sigma = 1 Gaussian taps e^-1/2 : 1 : e^-1/2, normalised.
constexpr float kSide = 0.27406862f;
constexpr float kMid = 0.45186275f;
constexpr float kEdgeNorm = 0.7259314f;     // kSide + kMid: one neighbour missing
constexpr float kCornerNorm = 0.52697635f;  // kEdgeNorm squared

// (int)(v * scale) in single precision, clamped into the table; NaN gives 0.
inline int idx(float v, float scale, int entries) {
  const float x = v * scale;
  if (!(x >= 0.0f)) return 0;
  if (x >= static_cast<float>(entries - 1)) return entries - 1;
  return static_cast<int>(x);
}

inline size_t area(const Dims& d) { return static_cast<size_t>(d.w) * static_cast<size_t>(d.h); }

// Runs body(y0, y1) over row ranges; used only where rows are independent. Small planes (the
// upper pyramid levels) stay on the calling thread.
template <class Body>
void forRows(int h, int w, const Body& body) {
  if (h <= 0) return;
  if (static_cast<int64_t>(h) * w < 65536) {
    body(0, h);
    return;
  }
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) { body(r.start, r.end); });
}

// exp(v) through EXP_LUT for v <= 0 (table[(int)(min(-v, 20) * 10000)]).
void expInPlace(float* p, size_t n, const float* table) {
  for (size_t i = 0; i < n; ++i) p[i] = table[idx(std::min(-p[i], 20.0f), 10000.0f, Constant::kExpEntries)];
}

// Every pixel becomes the min (or max) of itself and its existing 4-neighbours, into dst.
template <bool kMin>
void crossFilter(const float* src, float* dst, int dstStride, const Dims& d) {
  // src and dst have to be separate planes, as later pixels still read their unfiltered
  // neighbours. dstStride lets the result go straight into a wider padded plane.
  auto pick = [](float a, float b) { return kMin ? std::min(a, b) : std::max(a, b); };
  for (int y = 0; y < d.h; ++y) {
    const float* row = src + static_cast<size_t>(y) * d.w;
    const float* up = y > 0 ? row - d.w : nullptr;
    const float* down = y + 1 < d.h ? row + d.w : nullptr;
    float* out = dst + static_cast<size_t>(y) * dstStride;
    for (int x = 0; x < d.w; ++x) {
      float v = row[x];
      if (x > 0) v = pick(v, row[x - 1]);
      if (x + 1 < d.w) v = pick(v, row[x + 1]);
      if (up) v = pick(v, up[x]);
      if (down) v = pick(v, down[x]);
      out[x] = v;
    }
  }
}

// Shared body of jma (kMin) and jmall (!kMin).
template <bool kMin>
Plane envelope(Plane plane, double C, int depth, Dims& dims, const float* table) {
  // Builds a smooth local minimum or maximum. The filtered plane is kept, a halved copy goes
  // through the same function, and the enlarged result is mixed back in with weight C. dims ends
  // at the size it had on entry. A 5 x 3 plane is padded to 6 x 4 and halved to 3 x 2; that is
  // padded to 4 x 2 and halved to 2 x 1, where the recursion ends.
  const Dims d = dims;
  const size_t n = area(d);
  if (d.w <= 1 || d.h <= 1) {
    float e = kMin ? 100000000.0f : -100000000.0f;
    for (size_t i = 0; i < n; ++i) e = kMin ? std::min(e, plane[i]) : std::max(e, plane[i]);
    std::fill_n(plane.get(), n, e);
    return plane;
  }
  // halve reads 2 x 2 blocks, so both sides must be even.
  const Dims pd{d.w + (d.w & 1), d.h + (d.h & 1)};
  Plane padded = newPlane(area(pd));
  crossFilter<kMin>(plane.get(), padded.get(), pd.w, d);
  for (int y = 0; y < d.h; ++y) {
    float* row = padded.get() + static_cast<size_t>(y) * pd.w;
    if (pd.w != d.w) row[d.w] = 0.0f;  // odd width: a column of zeros on the right
    // The filtered values replace the input here, so the blend at the end mixes the coarse level
    // with them and not with the raw plane.
    std::copy_n(row, d.w, plane.get() + static_cast<size_t>(y) * d.w);
  }
  if (pd.h != d.h)  // odd height: the last filtered row again
    std::copy_n(padded.get() + static_cast<size_t>(d.h - 1) * pd.w, pd.w, padded.get() + static_cast<size_t>(d.h) * pd.w);

  dims = pd;
  Plane reduced;
  if (kMin)
    reduced = jxa(std::move(padded), dims);
  else
    reduced = depth == 0 ? jx(std::move(padded), 8.0, dims, table) : jxa(std::move(padded), dims);
  reduced = envelope<kMin>(std::move(reduced), C, depth + 1, dims, table);
  Plane up = sq(std::move(reduced), dims);  // back to the padded size
  const float* u = up.get();
  float* p = plane.get();
  forRows(d.h, d.w, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < d.w; ++x) {
        // The enlarged plane has the padded row length, hence pd.w for u and d.w for the target;
        // padding is left out. With C = 0.9, a coarse -2 and a local -1 give -1.9.
        float& v = p[static_cast<size_t>(y) * d.w + x];
        v = static_cast<float>(C * u[static_cast<size_t>(y) * pd.w + x] + (1.0 - C) * v);
      }
  });
  dims = d;
  return plane;
}

// Halves both sides of an even-sized plane; out = f(sum of the 2 x 2 block).
template <class F>
Plane halve(const Plane& src, Dims& dims, const F& f) {
  // f gets the sum of the four values, not their mean, so callers apply the 0.25 themselves. dims
  // comes back halved.
  const Dims hd{dims.w / 2, dims.h / 2};
  Plane out = newPlane(area(hd));
  const float* s = src.get();
  float* o = out.get();
  const int sw = dims.w;
  forRows(hd.h, hd.w, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* r0 = s + static_cast<size_t>(2 * y) * sw;
      const float* r1 = r0 + sw;
      float* orow = o + static_cast<size_t>(y) * hd.w;
      for (int x = 0; x < hd.w; ++x) orow[x] = f(r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]);
    }
  });
  dims = hd;
  return out;
}

// Float sum in row-major order, rows summed separately and then added in double, so the result
// does not depend on the number of threads.
float planeSum(const float* p, const Dims& d) {
  std::vector<float> rows(static_cast<size_t>(d.h));
  forRows(d.h, d.w, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* r = p + static_cast<size_t>(y) * d.w;
      float s = 0.0f;
      for (int x = 0; x < d.w; ++x) s += r[x];
      rows[static_cast<size_t>(y)] = s;
    }
  });
  double total = 0.0;
  for (float s : rows) total += s;
  return static_cast<float>(total);
}

}  // namespace

Plane newPlane(size_t n, size_t perItem) {
  float* p = tmo_detail::allocFloats(n, perItem).release();
  if (!p) {
    std::printf("Sorry! not enough speace!!");
    throw std::bad_alloc();
  }
  return Plane(p);
}

void color1(const float* rgb, float* out1, float* out2, const Dims& dims, const void*, const float* sRGBLOG) {
  const size_t n = area(dims);
  for (size_t i = 0; i < n; ++i) {
    // The largest channel stands for the pixel, which makes the channel order irrelevant; 0.5
    // reads table entry 50000. Both outputs start alike because the caller blurs one and keeps the
    // other as the sharp copy.
    const float mx = std::max(rgb[3 * i], std::max(rgb[3 * i + 1], rgb[3 * i + 2]));
    const float v = mx == 0.0f ? kLogOfZero : sRGBLOG[idx(mx, 100000.0f, Constant::kSRGBEntries)];
    out1[i] = v;
    out2[i] = v;
  }
}

// Blurs every row in place with a running average to the right and then back to the left, so
// weight reaches both sides. The closer v is to 1, the wider the blur. With v = 0.5 the row 1, 0,
// 0 becomes 1, 0.5, 0.25 on the way out and 0.6875, 0.375, 0.25 on the way back.
void bl(float* plane, const Dims& dims, double v) {
  const float fv = static_cast<float>(v);
  const float fk = static_cast<float>(1.0 - v);
  const int w = dims.w;
  forRows(dims.h, dims.w, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* p = plane + static_cast<size_t>(y) * w;
      for (int x = 1; x < w; ++x) p[x] = fk * p[x] + fv * p[x - 1];
      for (int x = w - 2; x >= 0; --x) p[x] = fk * p[x] + fv * p[x + 1];
    }
  });
  if (dims.w > 0 && dims.h > 0) {
    const size_t last = area(dims) - 1;
    std::printf("\nH=%d W=%d %f %f inputImage[index]=%f %f", dims.h, dims.w, fv, fk, plane[0], plane[last]);
  }
}

// The vertical counterpart of bl. Each row mixes with the row already blurred before it, so the
// rows of a strip have to run in order.
void bls(float* plane, const Dims& dims, double v) {
  const float fv = static_cast<float>(v);
  const float fk = static_cast<float>(1.0 - v);
  const int w = dims.w;
  const int h = dims.h;
  // Columns are independent: split them across threads, sweep rows in order.
  cv::parallel_for_(cv::Range(0, (w + 255) / 256), [&](const cv::Range& r) {
    const int x0 = r.start * 256;
    const int x1 = std::min(w, r.end * 256);
    for (int y = 1; y < h; ++y) {
      float* p = plane + static_cast<size_t>(y) * w;
      const float* q = p - w;
      for (int x = x0; x < x1; ++x) p[x] = fk * p[x] + fv * q[x];
    }
    for (int y = h - 2; y >= 0; --y) {
      float* p = plane + static_cast<size_t>(y) * w;
      const float* q = p + w;
      for (int x = x0; x < x1; ++x) p[x] = fk * p[x] + fv * q[x];
    }
  });
}

// Smooths in place with a 3 x 3 Gaussian, done as a horizontal pass into tmp and a vertical pass
// back. Neighbours outside the plane count as 0.
void jp(float* plane, const Dims& dims) {
  const int w = dims.w;
  const int h = dims.h;
  if (w < 1 || h < 1) return;
  Plane tmp = newPlane(area(dims));
  float* t = tmp.get();
  forRows(h, w, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* p = plane + static_cast<size_t>(y) * w;
      float* o = t + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        const float l = x > 0 ? p[x - 1] : 0.0f;
        const float r = x + 1 < w ? p[x + 1] : 0.0f;
        o[x] = kSide * l + kMid * p[x] + kSide * r;
      }
    }
  });
  forRows(h, w, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* c = t + static_cast<size_t>(y) * w;
      const float* u = y > 0 ? c - w : nullptr;
      const float* d = y + 1 < h ? c + w : nullptr;
      float* o = plane + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) o[x] = kSide * (u ? u[x] : 0.0f) + kMid * c[x] + kSide * (d ? d[x] : 0.0f);
      // Divides by the weight that was actually present, so a constant plane of at least 2 x 2
      // stays constant up to its borders. A corner lacks a neighbour in both directions, hence
      // 0.7259 squared, about 0.527.
      const bool edgeRow = y == 0 || y == h - 1;
      if (edgeRow) {
        for (int x = 0; x < w; ++x) o[x] /= (x == 0 || x == w - 1) ? kCornerNorm : kEdgeNorm;
      } else {
        o[0] /= kEdgeNorm;
        if (w > 1) o[w - 1] /= kEdgeNorm;
      }
    }
  });
}

// Doubles both sides: each pixel fills a 2 x 2 block, and the blur then softens the block edges.
Plane sq(Plane plane, Dims& dims) {
  const Dims d = dims;
  const Dims dd{d.w * 2, d.h * 2};
  Plane out = newPlane(area(dd));
  const float* s = plane.get();
  float* o = out.get();
  forRows(d.h, d.w, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* r = s + static_cast<size_t>(y) * d.w;
      float* o0 = o + static_cast<size_t>(2 * y) * dd.w;
      float* o1 = o0 + dd.w;
      for (int x = 0; x < d.w; ++x) o0[2 * x] = o0[2 * x + 1] = o1[2 * x] = o1[2 * x + 1] = r[x];
    }
  });
  plane.reset();
  dims = dd;
  jp(out.get(), dims);
  return out;
}

// One pyramid step down: blur, then average 2 x 2 blocks. The overload that also takes C is a
// different operation and builds a whole envelope.
Plane jxa(Plane plane, Dims& dims) {
  jp(plane.get(), dims);
  return halve(plane, dims, [](float sum) { return 0.25f * sum; });
}

// Halves the plane by a power mean of magnitudes. table must hold x^K, since the root taken at the
// end uses K. Strongly negative values dominate: if the blurred powers of a block are 256, 0, 0, 0
// with K = 8, their mean 64 has the eighth root 1.68, so the result is -1.68. Input above 0 counts
// as 0.
Plane jx(Plane plane, double K, Dims& dims, const float* table) {
  const size_t n = area(dims);
  float* p = plane.get();
  for (size_t i = 0; i < n; ++i) p[i] = table[idx(std::max(p[i], -20.0f), -10000.0f, Constant::kExpEntries)];
  jp(p, dims);
  const double inv = 1.0 / K;
  return halve(plane, dims, [inv](float sum) { return -static_cast<float>(std::pow(0.25f * sum, inv)); });
}

Plane jma(Plane plane, double C, int depth, Dims& dims) {
  // No table is needed, because only the maximum variant goes through jx.
  return envelope<true>(std::move(plane), C, depth, dims, nullptr);
}

Plane jmall(Plane plane, double C, int depth, Dims& dims, const float* table) {
  return envelope<false>(std::move(plane), C, depth, dims, table);
}

Plane jxa(Plane plane, double C, Dims& dims, const float* table) {
  plane = jma(std::move(plane), C, 0, dims);
  expInPlace(plane.get(), area(dims), table);
  return plane;
}

// The two tables differ in role: table2 holds the powers for the first reduction, table the
// exponentials for the final step.
Plane jm(Plane plane, double C, Dims& dims, const float* table, const float* table2) {
  plane = jmall(std::move(plane), C, 0, dims, table2);
  expInPlace(plane.get(), area(dims), table);
  return plane;
}

// Estimates the value that about 1% of the pixels exceed, from every 16th pixel of every 16th row.
float histcount1(const float* plane, const Dims& dims) {
  float lo = 1e13f;
  float hi = 0.0f;
  for (int y = 0; y < dims.h; y += 16)
    for (int x = 0; x < dims.w; x += 16) {
      const float v = plane[static_cast<size_t>(y) * dims.w + x];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  // Every sample equal: that value is the percentile (and (v - lo) / (hi - lo) would be NaN).
  if (!(hi > lo)) return lo;
  std::vector<int> bins(100001, 0);
  for (int y = 0; y < dims.h; y += 16)
    for (int x = 0; x < dims.w; x += 16) {
      const float v = plane[static_cast<size_t>(y) * dims.w + x];
      const int b = static_cast<int>(static_cast<double>((v - lo) / (hi - lo) * 99999.0) + 0.5);
      ++bins[static_cast<size_t>(std::clamp(b, 0, 100000))];
    }
  const float n = static_cast<float>(area(dims));
  // The number of samples allowed above the result: 12,000,000 pixels count as 46875 samples and
  // give T = 468. Below 25,600 pixels T is 0 and the topmost sample's bin decides.
  const float T = static_cast<float>(static_cast<int>(static_cast<double>(n / 256.0) * 0.01));
  long long sum = 0;
  for (int i = 100000; i >= 0; --i) {
    sum += bins[static_cast<size_t>(i)];
    if (static_cast<float>(sum) > T) return static_cast<float>(i / 99999.0 * (hi - lo) + lo);
  }
  return 1.2357f;
}

// Stretches E between the envelopes of its logarithm L. A and B are working planes of the same
// size that the function fills, and E is overwritten with the result.
void cs(Plane L, float* E, Plane& A, Plane& B, double kHigh, double kLow, Dims& dims, const float* table,
        const float* table2) {
  const size_t n = area(dims);
  for (size_t i = 0; i < n; ++i) {
    float v = L[i];
    if (static_cast<double>(v) < -25.3284) v = static_cast<float>(-25.3284);
    A[i] = B[i] = v;
  }
  // Released early, so the pyramids do not have to fit beside it.
  L.reset();
  A = jxa(std::move(A), kLow, dims, table);            // exp of the min envelope
  B = jm(std::move(B), kHigh, dims, table, table2);    // exp of the max envelope
  float mn = 100000000.0f;
  for (size_t i = 0; i < n; ++i) mn = std::min(mn, A[i]);
  float* low = A.get();
  const float* high = B.get();
  forRows(dims.h, dims.w, [&](int y0, int y1) {
    for (size_t i = static_cast<size_t>(y0) * dims.w; i < static_cast<size_t>(y1) * dims.w; ++i) {
      // Pulls the lower envelope a tenth of the way to its minimum over the picture. With low 0.3,
      // minimum 0.1, high 0.8 and E 0.5, low becomes 0.28 and E becomes 0.22 / 0.52, about 0.42.
      // The envelopes are mixes, not strict bounds, so E can leave 0 to 1; run clamps the colours
      // later.
      low[i] = static_cast<float>(0.9 * low[i] + 0.1 * mn);
      const float range = high[i] - low[i];
      // Where the envelopes meet (a flat area) the pixel is its own local maximum.
      E[i] = range > 0.0f ? (E[i] - low[i]) / range : 1.0f;
    }
  });
}

}  // namespace tmo3

using namespace tmo3;
using tmo_detail::report;

namespace {

// Runs the whole operator. Two planes carry the work and change meaning as they go: L1 is the
// base, then the detail strength, then the normalised detail; L2 is the detail, then the
// compressed tone.
int run(int w, int h, float* planes, float* luminance, float c, float d, float e, unsigned char* output, int gap,
        const float* sRGB, const unsigned char* sRGBinv, const float* sRGBLOG, const float* EXP_LUT,
        const float* POW8_LUT, TmoProgress progress) {
  report(progress, 0);
  std::printf("\ninternel tmo3  w H  %d %d\n", w, h);
  if (w < 1 || h < 1) return 1;
  const Dims full{w, h};
  const size_t N = area(full);

  Plane cachedPlanes, cachedLum;
  std::unique_ptr<CacheSession> session;
  if (static_cast<int64_t>(N) > diskCacheThreshold()) {
    cachedPlanes = newPlane(N, 3);
    cachedLum = newPlane(N);
    session = std::make_unique<CacheSession>();
    if (!session->open) return kTmoDiskCacheError;
    if (!ReadRGBFromDiskFile(cachedPlanes.get(), cachedPlanes.get() + N, cachedPlanes.get() + 2 * N, 0,
                             static_cast<int64_t>(N), static_cast<int64_t>(N)) ||
        !ReadLumDataFromFile(cachedLum.get(), w, h))
      return kTmoDiskCacheError;
    session.reset();
    planes = cachedPlanes.get();
    luminance = cachedLum.get();
  }
  const float* P0 = planes;
  const float* P1 = planes + N;
  const float* P2 = planes + 2 * N;
  const float* Lum = luminance;

  // Largest channel value over the picture; the picture is normalised by it.
  std::vector<float> rowMax(static_cast<size_t>(h), 0.0f);
  forRows(h, w, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float m = 0.0f;
      for (size_t i = static_cast<size_t>(y) * w; i < static_cast<size_t>(y + 1) * w; ++i)
        m = std::max(m, std::max(Lum[i] * P2[i], std::max(Lum[i] * P1[i], Lum[i] * P0[i])));
      rowMax[static_cast<size_t>(y)] = m;
    }
  });
  const float m = *std::max_element(rowMax.begin(), rowMax.end());
  // An all-black picture stays unscaled (0 * 1/0 would be NaN).
  const float inv = m > 0.0f ? 1.0f / m : 0.0f;

  // c from 0 to 1 moves s from 0.01 to 0.5, and with it the reach of the blurs.
  const float s = static_cast<float>(0.5 + (1.0 - c) * (-0.49));
  Plane L1 = newPlane(N);
  Plane L2 = newPlane(N);
  // Interleaved (L*P2, L*P1, L*P0) a band of rows at a time, into color1.
  forRows(h, w, [&](int y0, int y1) {
    std::vector<float> band(static_cast<size_t>(w) * 3 * 16);
    for (int y = y0; y < y1; y += 16) {
      const int rows = std::min(16, y1 - y);
      const size_t first = static_cast<size_t>(y) * w;
      const size_t count = static_cast<size_t>(rows) * w;
      for (size_t k = 0; k < count; ++k) {
        const size_t i = first + k;
        band[3 * k] = Lum[i] * P2[i] * inv;
        band[3 * k + 1] = Lum[i] * P1[i] * inv;
        band[3 * k + 2] = Lum[i] * P0[i] * inv;
      }
      color1(band.data(), L1.get() + first, L2.get() + first, Dims{w, rows}, nullptr, sRGBLOG);
    }
  });
  // For w + h = 7000 and s = 0.5 the half distance is 875 pixels, so M is about 1.000792 and v
  // about 0.999208.
  const float M = std::exp(static_cast<float>(0.6931471805599453 / ((w + h) * 0.25 * s)));
  const float v = 1.0f / M;  // the blur weight halves every (w + h) * s / 4 pixels
  report(progress, 10);
  std::printf("\nnum=%f", v);

  // Base: a wide blur of the log, pulled towards its mean.
  const float S1 = planeSum(L1.get(), full);
  bl(L1.get(), full, v);
  bls(L1.get(), full, v);
  const float mean1 = S1 / static_cast<float>(N) * 0.6f;
  float* l1 = L1.get();
  float* l2 = L2.get();
  forRows(h, w, [&](int y0, int y1) {
    for (size_t i = static_cast<size_t>(y0) * w; i < static_cast<size_t>(y1) * w; ++i) {
      l1[i] = l1[i] * 0.39599997f + mean1;
      l2[i] = l2[i] - l1[i];  // detail
      // The base in l1 has served its purpose, so the buffer is reused for the magnitude that is
      // blurred next.
      l1[i] = std::fabs(l2[i]);
    }
  });
  report(progress, 30);

  // Local detail magnitude.
  const float S2 = planeSum(l1, full);
  bl(l1, full, v);
  bls(l1, full, v);
  const float mean2 = S2 / static_cast<float>(N) * 0.6f;
  forRows(h, w, [&](int y0, int y1) {
    for (size_t i = static_cast<size_t>(y0) * w; i < static_cast<size_t>(y1) * w; ++i) {
      const float mag = l1[i] * 0.39599997f + mean2;
      // No detail anywhere around (a flat picture): the normalised detail is 0, not 0 / 0.
      l1[i] = mag > 0.0f ? l2[i] / mag : 0.0f;
    }
  });
  report(progress, 50);
  // Weights of the coarse levels in the envelopes: 0 to 1 in d or e maps to 0.8 to 1.
  const float kHigh = static_cast<float>(d * 0.2 + 0.8);
  const float kLow = static_cast<float>(e * 0.2 + 0.8);

  // Compress the detail against its 99th percentile.
  const float P = histcount1(l1, full);
  forRows(h, w, [&](int y0, int y1) {
    for (size_t i = static_cast<size_t>(y0) * w; i < static_cast<size_t>(y1) * w; ++i) {
      // From here l1 is a logarithm at or below 0 and l2 its exponential. With P = 2.2 a detail of
      // 0.7 gives -1.5 and 0.223; anything at or above P gives 0 and 1.
      const float x = l1[i] - P;
      if (x < 0.0f) {
        l1[i] = std::max(x, -20.0f);
        l2[i] = EXP_LUT[idx(std::min(-x, 20.0f), 10000.0f, Constant::kExpEntries)];
      } else {
        l1[i] = 0.0f;
        l2[i] = 1.0f;
      }
    }
  });
  std::printf("\nLmin=%f", 100000000.0);
  report(progress, 60);

  {
    Plane A = newPlane(N);
    Plane B = newPlane(N);
    Dims dims = full;
    // cs takes L1 over and frees it, so l1 must not be used afterwards; the result arrives in l2.
    // The braces release A and B before the encoding.
    cs(std::move(L1), l2, A, B, kHigh, kLow, dims, EXP_LUT, POW8_LUT);
  }
  report(progress, 80);

  // Scale the linear colours by the stretched tone and encode them.
  const float* T = l2;
  forRows(h, w, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      unsigned char* out = output + static_cast<size_t>(y) * (3 * static_cast<size_t>(w) + gap);
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        const float ch[3] = {Lum[i] * P0[i] * inv, Lum[i] * P1[i] * inv, Lum[i] * P2[i] * inv};
        const float mx = std::max(ch[2], std::max(ch[1], ch[0]));
        // Y is the linear value of the largest channel, so multiplying by T / Y brings that
        // channel to T and keeps the ratios between the three. Channels 0.5 and 0.25 are about
        // 0.214 and 0.051 in linear light; T = 0.428 doubles both.
        float Y = sRGB[idx(mx, 100000.0f, Constant::kSRGBEntries)];
        // Keeps the division finite for black pixels.
        if (static_cast<double>(Y) < 1e-8) Y = 1e-8f;
        const float f = T[i] / Y;
        for (int k = 0; k < 3; ++k) {
          float lin = sRGB[idx(ch[k], 100000.0f, Constant::kSRGBEntries)] * f;
          lin = lin > 1.0f ? 1.0f : lin;
          // Written so that NaN fails the test and becomes 0.
          lin = lin >= 0.0f ? lin : 0.0f;
          out[3 * x + k] = sRGBinv[idx(lin, 100000.0f, Constant::kSRGBEntries)];
        }
      }
    }
  });
  std::printf("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab");
  report(progress, 100);
  return 1;
}

}  // namespace

int Xxx6000Tmo3(int w, int h, float* planes, float* luminance, float c, float d, float e, unsigned char* output,
                int gap, float* sRGB, unsigned char* sRGBinv, float* sRGBLOG, float* EXP_LUT, float* POW8_LUT,
                TmoProgress progress) {
  try {
    return run(w, h, planes, luminance, c, d, e, output, gap, sRGB, sRGBinv, sRGBLOG, EXP_LUT, POW8_LUT, progress);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Error alloacting input.\n");
    return kTmoNoMemory;
  }
}
