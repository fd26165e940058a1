#include "engine/hdr/iphone_engine.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

namespace {

// Diagnostic timers (process-wide).
clock_t genisis = 0;
clock_t start = 0;
clock_t finish = 0;

// The 16-bit clip: above 65535 saturates; below 0 the magnitude is kept to its low 16 bits.
inline uint16_t clip16(int64_t v) {
  if (v > 65535) return 65535;
  if (v >= 0) return static_cast<uint16_t>(v);
  return static_cast<uint16_t>((-v) & 0xFFFF);
}
// The same for values that fit 32 bits, without branches so row loops vectorise.
inline uint16_t clip16i(int32_t v) {
  const int32_t neg = (-v) & 0xFFFF;
  const int32_t pos = v > 65535 ? 65535 : v;
  return static_cast<uint16_t>(v < 0 ? neg : pos);
}

// Row kernels: plain integer loops that the compiler vectorises; on x86-64 each also gets an AVX2
// clone picked at load time (integer arithmetic, so every clone gives the same bytes).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define ROW_KERNEL
#endif

// Log of each pixel's largest channel; returns the row's sum.
ROW_KERNEL uint64_t logRow(const unsigned char* s, int bpp, uint16_t* l, int W, const uint16_t* logt) {
  uint64_t sum = 0;
  for (int x = 0; x < W; ++x, s += bpp) {
    l[x] = logt[std::max(s[0], std::max(s[1], s[2]))];
    sum += l[x];
  }
  return sum;
}

// Detail around 32768 from the log row p and its base b; returns the row's sum of the spread
// measure lut_pow_32[|2p - 65536|].
ROW_KERNEL uint64_t detailRow(uint16_t* p, const uint16_t* b, int W, int32_t mean, const uint16_t* lutPow) {
  uint64_t sum = 0;
  for (int x = 0; x < W; ++x) {
    p[x] = static_cast<uint16_t>(32768 + ((p[x] - mean + (((mean - b[x]) * 205) >> 8)) >> 1));
    sum += lutPow[std::min(std::abs(2 * static_cast<int>(p[x]) - 65536), 65535)];
  }
  return sum;
}

// clip(base + (k * p >> 12)) of every sample.
ROW_KERNEL void spreadRow(const uint16_t* p, uint16_t* out, int W, uint32_t k, int32_t base) {
  for (int x = 0; x < W; ++x) out[x] = clip16i(base + static_cast<int32_t>((k * p[x]) >> 12));
}

// clip(16384 + ((U - p) * k >> 15)) of every sample; |k| <= 32768 keeps the product in 32 bits.
ROW_KERNEL void boundRow(const uint16_t* up, const uint16_t* p, uint16_t* out, int W, int32_t k) {
  for (int x = 0; x < W; ++x) out[x] = clip16i(16384 + (((up[x] - p[x]) * k) >> 15));
}

// Vertical step of the reduction: rows 2i and 2i + 1 weigh 23787, rows 2i - 1 and 2i + 2 8981.
ROW_KERNEL void combineRows(const uint16_t* a, const uint16_t* b, const uint16_t* c, const uint16_t* e,
                            uint16_t* out, int n) {
  for (int x = 0; x < n; ++x)
    out[x] = static_cast<uint16_t>(((uint32_t{b[x]} + c[x]) * 23787u + (uint32_t{a[x]} + e[x]) * 8981u) >> 16);
}

// (p * w + up * (65536 - w)) >> 16 with w in Q16, 0 ... 65536.
ROW_KERNEL void mixRow(uint16_t* p, const uint16_t* up, int W, uint32_t w) {
  for (int x = 0; x < W; ++x)
    p[x] = static_cast<uint16_t>((uint64_t{p[x]} * w + uint64_t{up[x]} * (65536u - w)) >> 16);
}

// Gain of every pixel from its largest channel and its distance v under the local bound; R, G
// and B multiplied by it, saturating at 255.
ROW_KERNEL void gainRow(const unsigned char* sp, unsigned char* dp, int bpp, const uint16_t* v, int W,
                        const uint16_t* logt, const uint16_t* lutExp, const uint8_t* holdBack) {
  for (int x = 0; x < W; ++x, sp += bpp, dp += bpp) {
    const int R = sp[0], G = sp[1], B = sp[2];
    const int m = std::max(R, std::max(G, B));
    // Below 49152 the pixel's distance under its local bound raises the log index; at or above
    // it the index is the pixel's own log. Indexes past the table give gain 1.
    const int below = std::max(49152 - static_cast<int>(v[x]), 0);
    const uint32_t t = logt[m] + ((static_cast<uint32_t>(below) * 59598u) >> 15);
    int gain = lutExp[std::min<uint32_t>(t, 131071) >> 1];
    // Gains above 3x are held back toward 3x for dark pixels: fully below a largest channel of
    // 37, in 64ths up to 99 (holdBack[m] = clamp(100 - m, 0, 64)).
    if (gain > 6144) gain += ((6144 - gain) * holdBack[m]) >> 6;
    // Bright pixels saturate instead of wrapping to dark.
    dp[0] = static_cast<unsigned char>(std::min((R * gain) >> 11, 255));
    dp[1] = static_cast<unsigned char>(std::min((G * gain) >> 11, 255));
    dp[2] = static_cast<unsigned char>(std::min((B * gain) >> 11, 255));
  }
}

// Rows are independent in every pass that uses this; small images are not worth waking threads.
template <class Body>
void forRows(int h, int64_t width, const Body& body) {
  if (h <= 0) return;
  if (static_cast<int64_t>(h) * width < 65536) {
    body(0, h);
    return;
  }
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) { body(r.start, r.end); });
}

// Gain in Q11 for a log value: 2048 (1x) at 65535, growing toward small values, at most 65535.
const uint16_t* lut_exp() {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(65536);
    for (int k = 0; k < 65536; ++k) {
      const float e = (static_cast<float>(k) + 0.5f - 65536.0f) * 0.0001342331088380888f * -0.41666701436042786f;
      t[static_cast<size_t>(k)] = clip16(static_cast<int64_t>(std::exp(static_cast<double>(e)) * 2048.0));
    }
    return t;
  }();
  return table.data();
}

// (k / 65536)^3.2 in Q16.
const uint16_t* lut_pow_32() {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(65536);
    for (int k = 0; k < 65536; ++k)
      t[static_cast<size_t>(k)] = static_cast<uint16_t>(
          static_cast<int>(std::pow((k + 0.5) * (1.0 / 65536), 3.200000047683716) * 65536) & 0xFFFF);
    return t;
  }();
  return table.data();
}

// Log of the linear light of every 8-bit code (sRGB decoded at the code's centre).
void makeLogTable(uint16_t* table) {
  for (int k = 0; k < 256; ++k) {
    const double e = (k + 0.5) * 0.00390625;
    const float linear = static_cast<float>(e < 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4000000953674316));
    table[k] = clip16(static_cast<int64_t>(std::log(static_cast<double>(linear)) * 7449.72705078125 + 65536.0));
  }
}

// Row y of the half image enlarged to full width: near/far samples along each axis with
// weights 34536, 13039, 13039, 4922 (Q16); neighbours are clamped to the half image.
ROW_KERNEL void enlargeRow(const ItlImage& half, int y, int width, uint16_t* out) {
  const int jy = y / 2;
  const int fy = std::clamp((y & 1) ? jy + 1 : jy - 1, 0, half.height - 1);
  const uint16_t* n = half.row(jy);
  const uint16_t* f = half.row(fy);
  const int hw = half.width;
  auto at = [&](int x) {
    const int jx = x / 2;
    const int fx = std::clamp((x & 1) ? jx + 1 : jx - 1, 0, hw - 1);
    return static_cast<uint16_t>((n[jx] * 34536u + n[fx] * 13039u + f[jx] * 13039u + f[fx] * 4922u) >> 16);
  };
  // Interior pairs (2j, 2j + 1) with j - 1 and j + 1 inside the half row need no clamping.
  const int jEnd = std::min(hw - 1, width / 2);
  int x = 0;
  for (; x < 2 && x < width; ++x) out[x] = at(x);
  for (int j = 1; j < jEnd; ++j) {
    const uint32_t nn = n[j] * 34536u + f[j] * 13039u;
    out[2 * j] = static_cast<uint16_t>((nn + n[j - 1] * 13039u + f[j - 1] * 4922u) >> 16);
    out[2 * j + 1] = static_cast<uint16_t>((nn + n[j + 1] * 13039u + f[j + 1] * 4922u) >> 16);
  }
  for (x = std::max(2, 2 * jEnd); x < width; ++x) out[x] = at(x);
}

// Sum over rows of (row sum / width), divided by height, in unsigned integer division. The row
// sums are collected by the pass that writes the rows.
uint64_t meanOfRowMeans(const std::vector<uint64_t>& rowSums, int width) {
  uint64_t total = 0;
  for (uint64_t s : rowSums) total += s / static_cast<uint64_t>(width);
  return total / rowSums.size();
}

}  // namespace

ItlImage::ItlImage(int w, int h, int ch, int b) : width(w), height(h), channels(ch), bits(b) {
  // Sizes whose row or total byte count cannot be represented cannot be had either.
  const int64_t rb = (static_cast<int64_t>(ch) * b * w / 8 + 3) / 4 * 4;
  if (w < 0 || h < 0 || rb > INT32_MAX || (h > 0 && rb > PTRDIFF_MAX / h)) throw std::bad_alloc();
  rowBytes = static_cast<int>(rb);
  const size_t size = std::max<size_t>(static_cast<size_t>(rowBytes) * static_cast<size_t>(h), 1);
  allocation = std::malloc(size);
  if (allocation && reinterpret_cast<uintptr_t>(allocation) % 4 != 0) {
    std::free(allocation);
    allocation = std::malloc(size + 4);
  }
  if (!allocation) throw std::bad_alloc();
  pixels = reinterpret_cast<uint16_t*>((reinterpret_cast<uintptr_t>(allocation) + 3) / 4 * 4);
}

void ItlImage::release() {
  std::free(allocation);
  allocation = nullptr;
  pixels = nullptr;
}

ItlImage::~ItlImage() { release(); }

ItlImage::ItlImage(ItlImage&& o) noexcept
    : width(o.width), height(o.height), channels(o.channels), bits(o.bits), rowBytes(o.rowBytes), pixels(o.pixels),
      allocation(o.allocation) {
  o.pixels = nullptr;
  o.allocation = nullptr;
}

ItlImage& ItlImage::operator=(ItlImage&& o) noexcept {
  if (this != &o) {
    release();
    width = o.width;
    height = o.height;
    channels = o.channels;
    bits = o.bits;
    rowBytes = o.rowBytes;
    pixels = o.pixels;
    allocation = o.allocation;
    o.pixels = nullptr;
    o.allocation = nullptr;
  }
  return *this;
}

void half_size(const ItlImage& src, ItlImage& dst) {
  dst = ItlImage((src.width + 1) / 2, (src.height + 1) / 2, src.channels, src.bits);
}

ROW_KERNEL void down_line(const uint16_t* s, uint16_t* d, int sw, int dw) {
  auto edge = [&](int k) {
    const uint32_t a = s[2 * k];
    // For an odd width the sample after the last one repeats it.
    const uint32_t b = 2 * k + 1 < sw ? s[2 * k + 1] : s[sw - 1];
    const uint32_t prev = k == 0 ? s[0] : s[2 * k - 1];
    const uint32_t next = k == dw - 1 ? b : s[2 * k + 2];
    return static_cast<uint16_t>(((a + b) * 23787u + (prev + next) * 8981u) >> 16);
  };
  if (dw <= 0) return;
  d[0] = edge(0);
  // Outputs 1 ... dw - 2 have all four taps inside the row.
  for (int k = 1; k < dw - 1; ++k)
    d[k] = static_cast<uint16_t>(((uint32_t{s[2 * k]} + s[2 * k + 1]) * 23787u +
                                  (uint32_t{s[2 * k - 1]} + s[2 * k + 2]) * 8981u) >> 16);
  if (dw > 1) d[dw - 1] = edge(dw - 1);
}

namespace {

// down() over source rows handed out by rowAt(r, scratch), which returns row r of the source
// (or writes a transformed copy of it into scratch and returns that).
template <class RowAt>
void downFrom(int srcWidth, int srcHeight, const RowAt& rowAt, ItlImage& dst) {
  const int dw = dst.width;
  forRows(dst.height, dst.width, [&](int i0, int i1) {
    // Four reduced rows, keyed by source row, so each source row is reduced once per range.
    std::vector<uint16_t> ring(static_cast<size_t>(dw) * 4);
    std::vector<uint16_t> scratch(static_cast<size_t>(srcWidth));
    int key[4] = {-1, -1, -1, -1};
    auto reduced = [&](int r) -> const uint16_t* {
      r = std::clamp(r, 0, srcHeight - 1);
      const int slot = r & 3;
      uint16_t* buf = ring.data() + static_cast<size_t>(slot) * dw;
      if (key[slot] != r) {
        down_line(rowAt(r, scratch.data()), buf, srcWidth, dw);
        key[slot] = r;
      }
      return buf;
    };
    for (int i = i0; i < i1; ++i) {
      const uint16_t* a = reduced(2 * i - 1);
      const uint16_t* b = reduced(2 * i);
      const uint16_t* c = reduced(2 * i + 1);
      const uint16_t* e = reduced(2 * i + 2);
      combineRows(a, b, c, e, dst.row(i), dw);
    }
  });
}

}  // namespace

void down(const ItlImage& src, ItlImage& dst) {
  downFrom(src.width, src.height, [&](int r, uint16_t*) -> const uint16_t* { return src.row(r); }, dst);
}

void blur(ItlImage& image, float r) {
  if (image.width < 2 || image.height < 2) return;
  ItlImage half;
  half_size(image, half);
  down(image, half);
  uint32_t w = 0;  // weight of the sample itself, Q16
  if (r < 2.0f) {
    // (1 - log2 r) * 65536; at r = 1 the picture stays as it is, and a radius below 1 cannot ask
    // for less than that (the weight would pass 65536 and wrap the other one).
    w = r > 1.0f ? static_cast<uint32_t>((std::log(r) / -0.6931471805599453 + 1.0) * 65536.0) : 65536u;
  } else {
    blur(half, r * 0.5f);
  }
  const int W = image.width;
  forRows(image.height, image.width, [&](int y0, int y1) {
    std::vector<uint16_t> up(static_cast<size_t>(W));
    for (int y = y0; y < y1; ++y) {
      enlargeRow(half, y, W, up.data());
      uint16_t* p = image.row(y);
      if (r < 2.0f) {
        mixRow(p, up.data(), W, w);
      } else {
        std::copy(up.begin(), up.end(), p);
      }
    }
  });
}

template <class Op>
void Down<Op>::shape(const ItlImage& image) {
  const int W = image.width;
  const int H = image.height;
  if (W < 1 || H < 1) return;
  // Every sample reads the values from before the pass: work from a copy, rows in parallel.
  std::vector<uint16_t> copy(static_cast<size_t>(W) * H);
  forRows(H, W, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) std::copy_n(image.row(y), W, copy.data() + static_cast<size_t>(y) * W);
  });
  forRows(H, W, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint16_t* cur = copy.data() + static_cast<size_t>(y) * W;
      const uint16_t* above = y > 0 ? cur - W : cur;
      const uint16_t* below = y + 1 < H ? cur + W : cur;
      uint16_t* p = image.row(y);
      for (int x = 0; x < W; ++x) {
        uint16_t v = Op::apply(cur[x], cur[x > 0 ? x - 1 : x]);
        v = Op::apply(v, cur[x + 1 < W ? x + 1 : x]);
        v = Op::apply(v, above[x]);
        p[x] = Op::apply(v, below[x]);
      }
    }
  });
}

template <class Op>
void Down<Op>::end(const ItlImage& image) {
  if (image.width < 1 || image.height < 1) return;
  uint16_t v = image.row(0)[0];
  for (int y = 0; y < image.height; ++y) {
    const uint16_t* p = image.row(y);
    for (int x = 0; x < image.width; ++x) v = Op::apply(v, p[x]);
  }
  for (int y = 0; y < image.height; ++y) std::fill_n(image.row(y), image.width, v);
}

template struct Down<OpGreate>;

namespace {

// u_bound in two halves: the widened half image and the weight once, then the bound row by row,
// so the engine can apply it inside its last pass over the picture.
struct UpperBound {
  ItlImage half;
  int64_t k = 0;
};

template <class RowAt>
UpperBound upperBoundPrepare(const ItlImage& image, const RowAt& rowAt, float a, float r) {
  UpperBound b;
  half_size(image, b.half);
  downFrom(image.width, image.height, rowAt, b.half);
  const double factor = r <= 1.0f ? 0.0 : r <= 2.0f ? 0.9 * std::log2(static_cast<double>(r)) : 0.9;
  b.k = static_cast<int>(factor * a * 32768);
  if (b.half.width < 2 || b.half.height < 2)
    Down<OpGreate>::end(b.half);
  else
    Down<OpGreate>::shape(b.half);
  return b;
}

// Row y of the picture (width samples from `row`) becomes 16384 + k * (U - p) / 32768, into out
// (which may be row).
void upperBoundRow(const UpperBound& b, int y, const uint16_t* row, uint16_t* out, int width, uint16_t* up) {
  enlargeRow(b.half, y, width, up);
  // k is at most 0.9 * a * 32768; for a <= 1 the product fits 32 bits.
  if (b.k >= -32768 && b.k <= 32768) {
    boundRow(up, row, out, width, static_cast<int32_t>(b.k));
  } else {
    for (int x = 0; x < width; ++x) out[x] = clip16(16384 + (((static_cast<int64_t>(up[x]) - row[x]) * b.k) >> 15));
  }
}

}  // namespace

void u_bound(ItlImage& image, float a, float r, float) {
  const UpperBound b = upperBoundPrepare(
      image, [&](int row, uint16_t*) -> const uint16_t* { return image.row(row); }, a, r);
  forRows(image.height, image.width, [&](int y0, int y1) {
    std::vector<uint16_t> up(static_cast<size_t>(image.width));
    for (int y = y0; y < y1; ++y) upperBoundRow(b, y, image.row(y), image.row(y), image.width, up.data());
  });
}

void logging(const char* label) {
  finish = clock();
  std::fprintf(stderr, "%f secs, total %f secs, \t%s\n", static_cast<double>(finish - start) / CLOCKS_PER_SEC,
               static_cast<double>(finish - genisis) / CLOCKS_PER_SEC, label);
  start = finish;
}

int iphone_engine(const unsigned char* src, unsigned char* dst, int extraRowBytes, int W, int H, double, int bpp,
                  int colorOffset, int) {
  if (W < 1 || H < 1) return 0;
  ItlImage L(W, H);
  uint16_t logt[256];
  makeLogTable(logt);
  const uint16_t* lutExp = lut_exp();
  const uint16_t* lutPow = lut_pow_32();
  std::fprintf(stderr, "\nstarted w:%d h:%d\n", W, H);
  genisis = start = clock();

  const size_t stride = static_cast<size_t>(bpp) * W + extraRowBytes;
  std::vector<uint64_t> rowSums(static_cast<size_t>(H));
  forRows(H, W, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      rowSums[static_cast<size_t>(y)] = logRow(src + y * stride + colorOffset, bpp, L.row(y), W, logt);
    }
  });
  logging("srgb to log");

  const int64_t mean = static_cast<int64_t>(meanOfRowMeans(rowSums, W));

  // Base layer: a pyramid blur over about a quarter of the picture's size.
  ItlImage half;
  half_size(L, half);
  down(L, half);
  float s = static_cast<float>(-1.0 / ((-2.772588722239781 / (W + H)) / 0.28000009059906006));
  s = static_cast<float>(s * 1.6);
  blur(half, s * 0.5f);

  // Detail layer: half the local detail plus a tenth of the base's distance from the mean.
  forRows(H, W, [&](int y0, int y1) {
    std::vector<uint16_t> base(static_cast<size_t>(W));
    for (int y = y0; y < y1; ++y) {
      enlargeRow(half, y, W, base.data());
      // The row sums now measure the spread, for the next step.
      rowSums[static_cast<size_t>(y)] = detailRow(L.row(y), base.data(), W, static_cast<int32_t>(mean), lutPow);
    }
  });
  logging("blur");

  // Spread: scale the distances from 32768 toward a fixed power mean.
  const uint64_t m2 = meanOfRowMeans(rowSums, W);
  const float f = (static_cast<float>(m2) + 0.5f) * (1.0f / 65536);
  const float g = std::pow(f, -0.3125f);
  const int64_t k = static_cast<int>(g * 1024.0);
  // Every value p becomes clip(32768 - 8k + (k * p >> 12)). Applied as rows are read below
  // (the spread picture is only ever read, so it is never stored).
  // k < 65536 (f is at least 2^-17), so k * p fits 32 unsigned bits.
  const uint32_t uk = static_cast<uint32_t>(k);
  const int32_t base = static_cast<int32_t>(32768 - 8 * k);
  logging("bright");

  // u_bound(L, 1.0, s) of the spread picture, applied row by row inside the gain pass.
  const UpperBound bound = upperBoundPrepare(
      L,
      [&](int row, uint16_t* scratch) -> const uint16_t* {
        spreadRow(L.row(row), scratch, W, uk, base);
        return scratch;
      },
      1.0f, s);
  logging("uper bound");

  uint8_t holdBack[256];
  for (int m = 0; m < 256; ++m) holdBack[m] = static_cast<uint8_t>(std::clamp(100 - m, 0, 64));
  forRows(H, W, [&](int y0, int y1) {
    std::vector<uint16_t> up(static_cast<size_t>(W)), v(static_cast<size_t>(W));
    for (int y = y0; y < y1; ++y) {
      uint16_t* l = v.data();
      spreadRow(L.row(y), l, W, uk, base);
      upperBoundRow(bound, y, l, l, W, up.data());
      gainRow(src + y * stride + colorOffset, dst + y * stride + colorOffset, bpp, l, W, logt, lutExp, holdBack);
    }
  });
  logging("log to rgb");
  return 0;
}
