#pragma once
// Helpers shared by the tone mapper's operators (Tmo3.cpp, Xxx6000.cpp, ClassicTmo.cpp).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/hdr/Tmo3.h"

namespace tmo_detail {

// The operators take an optional progress callback.
inline void report(TmoProgress progress, int percent) {
  if (progress) progress(percent);
}

struct FreeDeleter {
  void operator()(float* p) const { std::free(p); }
};
using FloatBuf = std::unique_ptr<float[], FreeDeleter>;

// count * perItem uninitialised floats, or null when that cannot be had (including a size
// no object may have, so huge pictures fail here instead of wrapping the byte count).
inline FloatBuf allocFloats(uint64_t count, uint64_t perItem = 1) {
  constexpr uint64_t kMax = static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(float);
  if (perItem != 0 && count > kMax / perItem) return nullptr;
  const uint64_t n = count * perItem;
  return FloatBuf(static_cast<float*>(std::malloc(static_cast<size_t>(n ? n : 1) * sizeof(float))));
}

// (int)(v * scale) clamped into a table of `entries`; NaN gives 0. In-range values index exactly
// as the plain truncation would.
inline int lutIndex(double v, double scale, int entries) {
  const double x = v * scale;
  if (!(x >= 0.0)) return 0;
  if (x >= entries - 1) return entries - 1;
  return static_cast<int>(x);
}

// The 256-level split tree over a cumulative 1024-level histogram (C has 2048 entries, entries
// past 1023 equal to the total): first split between the median estimate (two bins below the
// first bin reaching half) and 511, then six more levels, each split between its segment's
// median estimate and midpoint, weighted by blend. M receives, for every log level, the index
// of the lowest split at or above it (0 for level 0, 255 above the highest split).
void splitTree(const int* C, double blend, int* M);

// TransformFloatFast that tells whether its cache could be allocated.
bool transformFloatFast(int w, int h, double exponent, unsigned char* output, int gap, const float* planes,
                        const float* values);

// The disk path's conversion: reads the planes of the cache file in bands of at most
// diskCacheBandPixels() pixels and runs TransformFloatFast on each with its rows of levels.
// The cache session must be open. Returns 0 or a TmoResult failure.
int convertBandsFromDisk(int w, int h, double exponent, unsigned char* output, int gap, float* levels);

}  // namespace tmo_detail
