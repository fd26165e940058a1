/*
 * Chooses a tone operator from the tables the caller passes, and holds the global operator and the
 * float-to-byte conversion. The global path turns luminance into a log histogram, cuts that into
 * 256 levels with splitTree and writes a level per pixel; transformFloatFast then multiplies the
 * levels by the colour planes raised to a power. Pictures over the disk threshold take the same
 * steps, with luminance loaded whole and the planes converted band by band.
 */
#include "engine/hdr/Tmo3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/hdr/ClassicTmo.h"
#include "engine/hdr/DataIO.h"
#include "engine/hdr/Xxx6000.h"
#include "engine/hdr/tmo_common.h"

namespace tmo_detail {

// Maps 1024 histogram bins to levels 0 to 255 by halving bin ranges eight times. C is the
// cumulative histogram and needs 2048 entries, as the search may run to index 2047. Each split
// lies between a point two bins below the median of its range's pixels (blend 0) and the midpoint
// of its bins (blend 1). A bin's level is the index of the nearest split at or above it, 255
// beyond the last one.
void splitTree(const int* C, double blend, int* M) {
  int S[256];
  for (int i = 0; i < 1024; ++i) M[i] = 255;
  M[0] = 0;
  for (int i = 0; i < 256; ++i) S[i] = -100;
  const int N = C[1023];

  auto firstReaching = [&](int from, long long target) {
    int k = std::max(from, 0);
    while (k < 2047 && 2LL * C[k] < target) ++k;
    return k;
  };
  auto assign = [&](int from, int to, int idx) {
    for (int b = std::max(from, 0); b <= to && b < 1024; ++b) M[b] = idx;
  };

  {
    const int m = firstReaching(0, N) - 2;
    const int t = static_cast<int>(m + (511 - m) * blend);
    S[127] = t;
    assign(1, t, 127);
  }
  std::vector<int> bounds;
  auto rebuild = [&] {
    bounds.clear();
    bounds.push_back(0);
    for (int i = 0; i < 256; ++i)
      if (S[i] != -100) bounds.push_back(S[i]);
    bounds.push_back(1023);
  };
  rebuild();
  // Splits are computed from bounds as the previous level left them and join it only after the
  // whole level, so j keeps naming the same segment. Level 1 fills indices 63 and 191, level 2
  // fills 31, 95, 159 and 223, level 7 the even ones from 0 to 254.
  for (int level = 1; level <= 7; ++level) {
    const int segments = 1 << level;
    for (int j = 0; j < segments && j + 1 < static_cast<int>(bounds.size()); ++j) {
      const int lo = bounds[j];
      const int hi = bounds[j + 1];
      int t;
      if (hi < 1) {
        t = 0;
      } else if (hi <= lo) {
        t = hi;
      } else {
        const int base = lo >= 1 ? lo : -1;
        // The counts at both ends add up to twice the count at the segment's median: with C[lo] =
        // 100 and C[hi] = 300 the target is 400, met at the first bin where C reaches 200.
        const long long target = static_cast<long long>(C[std::min(hi, 2047)]) + (lo >= 1 ? C[lo] : 0);
        const int m = firstReaching(base + 1, target) - 2;
        t = static_cast<int>(m + ((base + hi) * 0.5 - m) * blend);
      }
      const int idx = (1 << (8 - level)) * j + (1 << (7 - level)) - 1;
      S[idx] = t;
      // Only the lower part is relabelled; bins above t keep the level they got from the split at
      // hi.
      assign(lo + 1, t, idx);
    }
    rebuild();
  }
}

// Converts the picture from the open cache file in bands of whole rows; the levels are already in
// memory for all of it. With a band of 20,000,000 pixels, a 12000 x 8000 picture goes in bands of
// 1666 rows, the fifth holding the last 1336. Returns 0 or a TmoResult failure.
int convertBandsFromDisk(int w, int h, double exponent, unsigned char* output, int gap, float* levels) {
  const int64_t n = static_cast<int64_t>(w) * h;
  const int64_t band = diskCacheBandPixels();
  int g = n < band ? h : static_cast<int>(band / w);
  g = std::clamp(g, 1, h);
  FloatBuf buf = allocFloats(static_cast<uint64_t>(g) * w, 3);
  if (!buf) return kTmoNoMemory;
  const int64_t rowBytes = 3LL * w + gap;
  for (int row0 = 0; row0 < h; row0 += g) {
    const int rows = std::min(g, h - row0);
    const int64_t count = static_cast<int64_t>(rows) * w;
    const int64_t start = static_cast<int64_t>(row0) * w;
    // Planes are packed by this band's own count, not by g, because transformFloatFast looks for
    // plane k at k * w * rows.
    if (!ReadRGBFromDiskFile(buf.get(), buf.get() + count, buf.get() + 2 * count, start, count, n))
      return kTmoDiskCacheError;
    if (!transformFloatFast(w, rows, exponent, output + row0 * rowBytes, gap, buf.get(), levels + start))
      return kTmoNoMemory;
    if (row0 + rows < h)
      std::printf("\n block end %d  %d %d  ", row0 / g, w, g);
    else
      std::printf("\n block end i %d w  %d  h %d startIndex %d ", row0 / g, w, rows, static_cast<int>(start));
  }
  return 0;
}

}  // namespace tmo_detail

using tmo_detail::report;

extern "C" int TmoGlobalT(float* luminance, float* levels, int w, int h, float max, float min, float offset,
                          float blend, TmoProgress progress) {
  report(progress, 5);
  // The tiny addend keeps log10 finite where luminance and offset are both 0.
  const float o = offset + 1e-35f;
  const double lo = std::log10(static_cast<double>(min + o));
  const double hi = std::log10(static_cast<double>(max + o));
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  int hist[2048] = {};
  // A flat picture has no log range to spread: every pixel goes to the middle level instead of
  // the NaN that 0 / 0 would give.
  const bool flat = !(hi - lo > 0.0);
  // min lands at 0.5 and max at 1023.5, thus in bins 0 and 1023.
  const double scale = flat ? 0.0 : 1.0 / (hi - lo) * 1023.0;
  for (size_t i = 0; i < n; ++i) {
    const float v = std::log10(luminance[i] + o);
    float q = flat ? 512.0f : static_cast<float>((v - lo) * scale + 0.5);
    // Luminance outside [min, max] would index past the histogram.
    if (!(q >= 0.0f)) q = 0.0f;
    if (q >= 1024.0f) q = 1023.0f;
    // levels holds the bin for now. Each luminance value is read before its slot is written, which
    // is what lets the two buffers be one.
    levels[i] = q;
    ++hist[static_cast<int>(q)];
  }
  report(progress, 15);
  for (int k = 1; k < 2048; ++k) hist[k] += hist[k - 1];
  int M[1024];
  report(progress, 25);
  tmo_detail::splitTree(hist, blend, M);
  report(progress, 65);
  for (size_t i = 0; i < n; ++i) levels[i] = static_cast<float>(M[static_cast<int>(levels[i])]);
  report(progress, 80);
  return 1;
}

namespace tmo_detail {

bool transformFloatFast(int w, int h, double exponent, unsigned char* output, int gap, const float* planes,
                        const float* values) {
  if (w < 1 || h < 1) return true;
  // plane^exponent keyed by the exponent bits and the 12 highest mantissa bits.
  constexpr size_t kCache = size_t{1} << 20;
  std::unique_ptr<float[]> cache(new (std::nothrow) float[kCache]);
  if (!cache) {
    std::printf("Sorry! not enough space!");
    return false;
  }
  // -1 marks an empty cell; powers of the non-negative plane values cannot collide with it.
  std::fill_n(cache.get(), kCache, -1.0f);
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  const float* p0 = planes;
  const float* p1 = planes + n;
  const float* p2 = planes + 2 * n;
  for (int y = 0; y < h; ++y) {
    unsigned char* out = output + static_cast<size_t>(y) * (3 * static_cast<size_t>(w) + gap);
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const float vals[3] = {p0[i], p1[i], p2[i]};
      for (int k = 0; k < 3; ++k) {
        uint32_t bits;
        std::memcpy(&bits, &vals[k], sizeof bits);
        if (bits == 0) {
          out[3 * x + k] = 0;
          continue;
        }
        // Dropping the sign leaves an index below 2^20. The first value to reach a cell fixes the
        // power for the others there: 1.0 goes to cell 520192, shared by values up to just under
        // 1.000244.
        float& c = cache[(bits & 0x7FFFFFFFu) >> 11];
        if (c < 0.0f) c = static_cast<float>(std::pow(static_cast<double>(vals[k]), exponent));
        const float yv = c * values[i];
        // NaN counts as below 0.
        out[3 * x + k] = yv > 255.0f ? 255 : !(yv >= 0.0f) ? 0 : static_cast<unsigned char>(static_cast<int>(yv));
      }
    }
  }
  return true;
}

}  // namespace tmo_detail

extern "C" void TransformFloatFast(int w, int h, double exponent, unsigned char* output, int gap, float* planes,
                                   float* values, TmoProgress) {
  tmo_detail::transformFloatFast(w, h, exponent, output, gap, planes, values);
}

extern "C" int TmoGlobal(float* luminance, float* luminanceOut, int w, int h, float max, float min, float offset,
                         float blend, float exponent, unsigned char* output, int gap, float* planes,
                         TmoProgress progress) {
  const int64_t n = static_cast<int64_t>(w) * h;
  if (n <= diskCacheThreshold()) {
    TmoGlobalT(luminance, luminanceOut, w, h, max, min, offset, blend, progress);
    if (!tmo_detail::transformFloatFast(w, h, exponent, output, gap, planes, luminanceOut)) return kTmoNoMemory;
    report(progress, 99);
    return 1;
  }
  std::printf("\n disk cache process22");
  tmo_detail::FloatBuf lum = tmo_detail::allocFloats(static_cast<uint64_t>(n));
  if (!lum) {
    std::printf("\n disk cache null");
    return kTmoNoMemory;
  }
  CacheSession session;
  if (!session.open) return kTmoDiskCacheError;
  if (!ReadLumDataFromFile(lum.get(), w, h)) return kTmoDiskCacheError;
  // Levels overwrite the luminance in the same buffer, and the session must stay open for the
  // planes read next.
  TmoGlobalT(lum.get(), lum.get(), w, h, max, min, offset, blend, progress);
  const int r = tmo_detail::convertBandsFromDisk(w, h, exponent, output, gap, lum.get());
  return r == 0 ? 1 : r;
}

extern "C" int XDll(int w, int h, float* planes, float* luminance, float* luminanceOut, float a, float b,
                    float c, float d, float e, float f, unsigned char* output, int gap, float* sRGB,
                    unsigned char* sRGBinv, float* sRGBLOG, float* EXP_LUT, float* POW8_LUT, const char* path,
                    TmoProgress progress) {
  try {
    setDiskCacheFileName(path);
    std::printf("\n tmo path %s", path ? path : "(null)");
    if (POW8_LUT && sRGBinv && sRGB) {
      std::printf("\n tmo3");
      // The local operator reads these two as well; without them it cannot run.
      if (!sRGBLOG || !EXP_LUT) return kTmoNoOperator;
      return Xxx6000Tmo3(w, h, planes, luminance, c, d, e, output, gap, sRGB, sRGBinv, sRGBLOG, EXP_LUT,
                         POW8_LUT, progress);
    }
    if (sRGB && !POW8_LUT && !sRGBinv) {
      std::printf("\ntmo global");
      return TmoGlobal(luminance, luminanceOut, w, h, a, b, d, c, e, output, gap, planes, progress);
    }
    if (POW8_LUT && sRGBinv && !sRGB) {
      std::printf("\n classic");
      return ClassicTmo(luminance, luminanceOut, w, h, a, b, d, c, f, e, output, gap, planes, progress);
    }
    if (!POW8_LUT && !sRGBinv && !sRGB) {
      std::printf("\n only transform fast");
      TransformFloatFast(w, h, e, output, gap, planes, luminanceOut, progress);
      return 0;
    }
    return kTmoNoOperator;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Sorry! not enough space!\n");
    return kTmoNoMemory;
  } catch (...) {
    return kTmoFailed;
  }
}
