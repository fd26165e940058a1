// The merger handle: creation, sorting, curve choice and teardown.
#include "engine/hdr/hdrmerge.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/hdr/hdrmerge_internal.h"

float Gamma_trans::decode(float x) const {
  if (x <= thr_code) return x * inv_slope;
  return static_cast<float>(std::pow(static_cast<double>((x + a) * scale), static_cast<double>(gamma)));
}

float Gamma_trans::decord_log(float x) const {
  return std::log(decode(x)) * 1.4426950216293335f;
}

void release_pyr(std::vector<IplImage*>& pyr) {
  for (IplImage*& img : pyr)
    if (img) cvReleaseImage(&img);
  pyr.clear();
}

FusionResult::~FusionResult() { release_pyr(pyr); }

namespace hm {

namespace {

// 256-bin histogram of every sample (16-bit samples by their high byte); integer counts per
// row range, summed exactly, so the result does not depend on how rows were split.
template <typename T>
void hihst(const IplImage* img, double* hist) {
  const int n = img->width * img->nChannels;
  std::vector<int64_t> total(256, 0);
  std::mutex lock;
  cv::parallel_for_(cv::Range(0, img->height), [&](const cv::Range& rows) {
    uint32_t h[4][256] = {};
    std::vector<int64_t> local(256, 0);
    for (int y = rows.start; y < rows.end; ++y) {
      const T* p = reinterpret_cast<const T*>(img->imageData + static_cast<size_t>(y) * img->widthStep);
      int i = 0;
      for (; i + 4 <= n; i += 4) {
        ++h[0][p[i] >> (8 * (sizeof(T) - 1))];
        ++h[1][p[i + 1] >> (8 * (sizeof(T) - 1))];
        ++h[2][p[i + 2] >> (8 * (sizeof(T) - 1))];
        ++h[3][p[i + 3] >> (8 * (sizeof(T) - 1))];
      }
      for (; i < n; ++i) ++h[0][p[i] >> (8 * (sizeof(T) - 1))];
      if ((y - rows.start) % 4096 == 4095) {  // keep the 32-bit counters far from overflow
        for (int b = 0; b < 256; ++b) local[b] += int64_t(h[0][b]) + h[1][b] + h[2][b] + h[3][b];
        std::memset(h, 0, sizeof h);
      }
    }
    for (int b = 0; b < 256; ++b) local[b] += int64_t(h[0][b]) + h[1][b] + h[2][b] + h[3][b];
    std::lock_guard<std::mutex> g(lock);
    for (int b = 0; b < 256; ++b) total[b] += local[b];
  }, stripes(img->height));
  for (int b = 0; b < 256; ++b) hist[b] = static_cast<double>(total[b]);
}

}  // namespace

void hihst8(const IplImage* img, double* hist) { hihst<uint8_t>(img, hist); }
void hihst16(const IplImage* img, double* hist) { hihst<uint16_t>(img, hist); }

void set_transfer(Gamma_trans& t, int kind) {
  auto meet = [&t]() {
    // Slope of the linear segment so that both segments meet at the threshold.
    const double th = t.thr_code, a = t.a, g = t.gamma;
    const double slope = std::pow(th * (1.0 + a) / (th + a), g) * std::pow(1.0 / th, g - 1.0);
    t.slope = static_cast<float>(slope);
    t.inv_slope = 1.0f / t.slope;
    t.thr_lin = t.thr_code / t.slope;
  };
  switch (kind) {
    case 0:  // Rec. 709
      t.a = 0.099f;
      t.gamma = 2.2222223f;
      t.inv_gamma = 0.45f;
      t.thr_code = 0.081f;
      t.scale = 1.0f / (1.0f + t.a);
      meet();
      break;
    case 1:  // sRGB
      t.a = 0.055f;
      t.gamma = 2.4f;
      t.inv_gamma = 0.41666666f;
      t.thr_code = 0.03928571f;
      t.scale = 1.0f / (1.0f + t.a);
      meet();
      break;
    case 2:  // pure power; the exponent is 2.19921875, not 2.2
      t.a = 0.0f;
      t.gamma = 2.19921875f;
      t.inv_gamma = 0.45470694f;
      t.thr_code = 0.0f;
      t.thr_lin = 0.0f;
      t.scale = 1.0f;
      break;
    case 3:  // linear
      t.a = 1.0f;
      t.gamma = 1.0f;
      t.slope = 1.0f;
      t.inv_slope = 1.0f;
      t.thr_code = 10000000.0f;
      t.thr_lin = 10000000.0f;
      break;
    case 6:  // ROMM
      t.a = 0.0f;
      t.gamma = 1.8f;
      t.inv_gamma = 0.5555556f;
      t.slope = 16.0f;
      t.inv_slope = 0.0625f;
      t.thr_code = 0.031248f;
      t.thr_lin = 0.001953f;
      t.scale = 1.0f;
      break;
    default:
      break;
  }
}

}  // namespace hm

void MergeData::sort_image() {
  const int n = count();
  std::vector<double> key(n, 0.0);
  double hist[256];
  for (int i = 0; i < n; ++i) {
    if (is_16bit)
      hm::hihst16(images[i], hist);
    else
      hm::hihst8(images[i], hist);
    double k = 0.0;
    for (int b = 0; b < 256; ++b) k += hist[b] * b;
    key[i] = k;
  }
  const bool with_evs = !evs.empty();
  for (int i = 0; i + 1 < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (key[j] < key[i]) {
        std::swap(key[i], key[j]);
        std::swap(images[i], images[j]);
        if (with_evs) std::swap(evs[i], evs[j]);
      }
}

extern "C" {

MergeData* hmCreateMerger(IplImage** images, int n) {
  try {
    if (!images || n < 1 || !images[0]) return nullptr;
    const int type = CV_MAKETYPE(IPL2CV_DEPTH(images[0]->depth), images[0]->nChannels);
    if (type != CV_8UC3 && type != CV_16UC3) return nullptr;
    for (int i = 0; i < n; ++i) {
      const IplImage* img = images[i];
      if (!img || CV_MAKETYPE(IPL2CV_DEPTH(img->depth), img->nChannels) != type) return nullptr;
      // Every step indexes all exposures with one frame size; a smaller one would be overrun.
      if (img->width != images[0]->width || img->height != images[0]->height) return nullptr;
    }
    auto* md = new MergeData;
    md->is_16bit = type == CV_16UC3;
    md->levels = md->is_16bit ? 65536 : 256;
    md->images.assign(images, images + n);
    md->x0 = 0;
    md->y0 = 0;
    md->x1 = images[0]->width;
    md->y1 = images[0]->height;
    md->sort_image();
    return md;
  } catch (...) {
    return nullptr;
  }
}

int hmSetCurve(MergeData* md, int kind) {
  if (!md) return -9;
  if (md->curve_set) return -7;
  if (kind < 0 || kind > 6) return -9;
  // A failed step leaves the handle without a curve (and its transfer as it was), so the merge
  // refuses with -5 rather than decoding through a half-made curve.
  const Gamma_trans before = md->transfer;
  try {
    hm::set_transfer(md->transfer, kind);
    // The estimated curve's own verdict (-3: only a degree-1 fit rises) still leaves a usable
    // curve installed, so only a failure to build one is reported.
    if (kind == 4) hm::cal_curve_simple(md);
    if (kind == 5) hm::cal_curve(md);
  } catch (...) {
    md->transfer = before;
    return -2;
  }
  md->curve_set = true;
  return 0;
}

void hmDestroyMerger(MergeData* md) {
  if (!md) return;
  if (md->curve_data && md->release_curve_data) md->release_curve_data(md->curve_data);
  md->curve_data = nullptr;
  if (md->result && md->result->release) md->result->release(md->result);
  md->result = nullptr;
  delete md->fusion;
  md->fusion = nullptr;
  md->ghost_mask.release();
  delete md;
}

}  // extern "C"
