#pragma once
// Helpers shared by the colour-map engine's entry points (not part of the public interface).
#include <opencv2/core/core_c.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/colormap/PColorMapEx.h"

namespace ptcommon {

// An interleaved image of `channels` samples of `depth` (IPL_DEPTH_8U or IPL_DEPTH_16U) with
// pixel data.
inline bool isInterleaved(const IplImage* img, int channels) {
  if (!img || !img->imageData || img->nChannels != channels || img->width <= 0 || img->height <= 0 ||
      img->dataOrder != IPL_DATA_ORDER_PIXEL)
    return false;
  const int64_t sampleBytes = (img->depth & 255) / 8;
  return sampleBytes > 0 && img->widthStep >= int64_t{img->width} * channels * sampleBytes;
}

inline bool isArgb8(const IplImage* img) {
  return isInterleaved(img, 4) && img->depth == IPL_DEPTH_8U;
}

inline bool isArgb8or16(const IplImage* img) {
  return isInterleaved(img, 4) && (img->depth == IPL_DEPTH_8U || img->depth == IPL_DEPTH_16U);
}

// True when the pixel memory of the two images overlaps.
inline bool sharesPixels(const IplImage* a, const IplImage* b) {
  if (!a || !b) return false;
  const auto a0 = reinterpret_cast<std::uintptr_t>(a->imageData);
  const auto b0 = reinterpret_cast<std::uintptr_t>(b->imageData);
  const std::uintptr_t a1 = a0 + static_cast<std::size_t>(a->imageSize);
  const std::uintptr_t b1 = b0 + static_cast<std::size_t>(b->imageSize);
  return a0 < b1 && b0 < a1;
}

// The caller may clear keepGoing from another thread while a render runs.
inline bool keepGoing(Progress_info* p) {
  return std::atomic_ref<int>(p->keepGoing).load(std::memory_order_relaxed) != 0;
}
inline void setRowCount(Progress_info* p, int n) {
  std::atomic_ref<int>(p->rowCount).store(n, std::memory_order_relaxed);
}
inline void setCurrentRow(Progress_info* p, int y) {
  std::atomic_ref<int>(p->currentRow).store(y, std::memory_order_relaxed);
}

// Below this many pixels the rows are rendered on the caller's thread alone.
inline constexpr long long kParallelMinPixels = 1 << 16;

}  // namespace ptcommon
