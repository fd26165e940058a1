/*
 * Turns a four-byte-per-pixel picture into one dark and one light metering point in preview
 * coordinates. calculateBrightPoints converts each pixel's luma to linear light through a shared
 * table, shrinks and blurs the result, and passes it to chooseBrightPoints. That function derives
 * a mid-tone level from a histogram and picks the pixels nearest to a quarter and to twice that
 * level. The chosen column and row are then scaled back to the full picture and on to the preview.
 * The coordinates mean something only when valid is true.
 */
#include "engine/hdr/brightpoint.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <vector>

namespace hdr {
namespace {

// brightPointSmallSize repeats this number as the literal 160.0f, so the two must change together.
constexpr int kShortSide = 160;
constexpr int kBorder = 28;     // half the Gaussian kernel: the blur saw whole neighbourhoods inside it
constexpr int kKernel = 55;
constexpr double kSigma = 28.0;
constexpr int kBins = 4096;

std::array<uint16_t, 256> makeLinearTable() {
  std::array<uint16_t, 256> t{};
  // The exponent is the single-precision 2.4 the table was first made with.
  const double gamma = static_cast<double>(2.4f);
  for (int i = 0; i < 256; ++i) {
    // Samples the middle of each code's interval, so code 255 gives 255.5/256 and the largest
    // entry is 4077, inside the 4096 bins.
    double e = (i + 0.5) * 0.00390625;
    double f = e < 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, gamma);
    t[i] = static_cast<uint16_t>(static_cast<int>(f * 4096.0));
  }
  return t;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// pointer and must not free it.
const uint16_t* brightPointLinearTable() {
  static const std::array<uint16_t, 256> table = makeLinearTable();
  return table.data();
}

// The longer side is truncated, not rounded: 1920 x 1080 gives 160 / 0.5625 = 284.4, hence 284 x
// 160.
void brightPointSmallSize(int width, int height, int* smallWidth, int* smallHeight) {
  // Single precision, as the sizes were first worked out on the phone.
  if (width > height) {
    *smallWidth = static_cast<int>(160.0f / (static_cast<float>(height) / static_cast<float>(width)));
    *smallHeight = kShortSide;
  } else {
    *smallWidth = kShortSide;
    *smallHeight = static_cast<int>(160.0f / (static_cast<float>(width) / static_cast<float>(height)));
  }
}

BrightPointChoice chooseBrightPoints(const uint16_t* small, int ws, int hs, size_t strideElems) {
  BrightPointChoice c;
  // Both ends are inclusive: a width of 284 searches columns 28 to 255, which are the 228 columns
  // that n counts below.
  int x0 = kBorder, x1 = ws - kBorder - 1, y0 = kBorder, y1 = hs - kBorder - 1;
  if (!small || x1 < x0 || y1 < y0) return c;
  // Bin k (1..4096) counts the value k - 1.
  std::vector<uint64_t> hist(kBins + 2, 0);
  for (int y = y0; y <= y1; ++y) {
    const uint16_t* row = small + static_cast<size_t>(y) * strideElems;
    for (int x = x0; x <= x1; ++x) hist[std::min<int>(row[x], kBins - 1) + 1]++;
  }
  const double n = static_cast<double>(ws - 2 * kBorder) * static_cast<double>(hs - 2 * kBorder);
  // Widened from single precision, this is slightly above 0.2, so a share of exactly one fifth
  // does not stop the scan. With 284 x 160 there are 23712 pixels and the scan stops at the
  // 4743rd.
  const double fifth = static_cast<double>(0.2f);
  int low = 1;
  {
    uint64_t run = 0;
    bool found = false;
    for (int k = 1; k <= kBins; ++k) {
      run += hist[k];
      if (static_cast<double>(run) / n >= fifth) {
        low = k;
        found = true;
        break;
      }
    }
    if (!found) low = 1;
  }
  int high = kBins;
  {
    uint64_t run = 0;
    bool found = false;
    for (int k = kBins; k >= 1; --k) {
      run += hist[k];
      if (static_cast<double>(run) / n >= fifth) {
        high = k;
        found = true;
        break;
      }
    }
    if (!found) high = kBins;
  }
  int mean = 0;
  // Averages the bins between the two cut-offs, both included in full, so the extreme tones don't
  // pull the mid-tone level. A flat picture has low equal to high and the mean is that bin.
  if (low <= high) {
    double sum = 0, count = 0;
    for (int k = low; k <= high; ++k) {
      sum += static_cast<double>(k) * static_cast<double>(hist[k]);
      count += static_cast<double>(hist[k]);
    }
    mean = count > 0 ? static_cast<int>(sum / count) : 0;
  }
  // A mean of 1000 gives targets 2000 and 250. A mean of 3000 asks for 6000, which no table value
  // reaches, so the first of the brightest pixels wins.
  const int64_t brightTarget = 2 * static_cast<int64_t>(mean);
  const int64_t darkTarget = mean / 4;
  int64_t bestDark = INT64_MAX, bestLight = INT64_MAX;
  for (int y = y0; y <= y1; ++y) {
    const uint16_t* row = small + static_cast<size_t>(y) * strideElems;
    for (int x = x0; x <= x1; ++x) {
      int64_t v = row[x];
      int64_t dd = (v - darkTarget) * (v - darkTarget);
      int64_t dl = (v - brightTarget) * (v - brightTarget);
      if (dd < bestDark) {  // strict: ties keep the earlier pixel
        bestDark = dd;
        c.darkColumn = x;
        c.darkRow = y;
      }
      if (dl < bestLight) {
        bestLight = dl;
        c.lightColumn = x;
        c.lightRow = y;
      }
    }
  }
  c.lowBin = low;
  c.highBin = high;
  c.meanBin = mean;
  c.valid = true;
  return c;
}

BrightPointResult calculateBrightPoints(const uint8_t* pixels, int width, int height, size_t stride, int rOff,
                                        int gOff, int bOff, float previewWidth, float previewHeight) {
  BrightPointResult r;
  if (!pixels || width <= 0 || height <= 0) return r;
  int ws = 0, hs = 0;
  brightPointSmallSize(width, height, &ws, &hs);
  r.smallWidth = ws;
  r.smallHeight = hs;
  if (ws <= 2 * kBorder || hs <= 2 * kBorder) return r;

  // The one full-size pass: luma in single precision through the linear-light table.
  const uint16_t* table = brightPointLinearTable();
  cv::Mat linear(height, width, CV_16UC1);
  // Each row is written by one worker only, so no locking is needed.
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const uint8_t* s = pixels + static_cast<size_t>(y) * stride;
      uint16_t* d = linear.ptr<uint16_t>(y);
      for (int x = 0; x < width; ++x, s += 4) {
        int index = static_cast<int>((s[rOff] * 0.299f + s[gOff] * 0.587f) + s[bOff] * 0.114f);
        // The cap keeps float rounding in the weighted sum from indexing past the table's end.
        d[x] = table[index > 255 ? 255 : index];
      }
    }
  });
  cv::Mat small;
  // Area averaging runs on linear values, so each small pixel reflects the mean light of the block
  // it covers.
  cv::resize(linear, small, cv::Size(ws, hs), 0, 0, cv::INTER_AREA);
  linear.release();
  cv::GaussianBlur(small, small, cv::Size(kKernel, kKernel), kSigma, kSigma);

  // The stride is passed in 16-bit elements, not bytes, because the callee adds it to a uint16_t
  // pointer.
  BrightPointChoice c = chooseBrightPoints(small.ptr<uint16_t>(), ws, hs, small.step1());
  if (!c.valid) return r;
  auto toImage = [&](int col, int row, float* x, float* y) {
    // Integer arithmetic truncates exactly as the division of whole numbers does.
    *x = static_cast<float>(static_cast<int64_t>(col) * width / ws);
    *y = static_cast<float>(static_cast<int64_t>(row) * height / hs);
  };
  float dx, dy, lx, ly;
  toImage(c.darkColumn, c.darkRow, &dx, &dy);
  toImage(c.lightColumn, c.lightRow, &lx, &ly);
  r.darkX = dx * previewWidth / static_cast<float>(width);
  r.darkY = dy * previewHeight / static_cast<float>(height);
  r.lightX = lx * previewWidth / static_cast<float>(width);
  r.lightY = ly * previewHeight / static_cast<float>(height);
  r.lowBin = c.lowBin;
  r.highBin = c.highBin;
  r.meanBin = c.meanBin;
  r.valid = true;
  return r;
}

}  // namespace hdr
