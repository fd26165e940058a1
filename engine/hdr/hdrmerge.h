#pragma once
// The HDR merger: a plain function interface over OpenCV images. A caller hands it two or
// more exposures of one scene (8- or 16-bit, 3 channels, channel 0 blue ... channel 2 red)
// and gets back floating-point radiance planes ready for the tone mapper.
//
// Calling order: hmCreateMerger; hmAlign (optional); hmSetCurve (exactly once);
// hmAntiGhost (optional); hmDumpLM (optional); hmMergeN; hmCalculateFactor; hmDestroyMerger.
// Results: 0 done, -2 allocation failed (hmAlign, hmSetCurve, hmAntiGhost, hmDumpLM, hmMergeN:
// the step is undone, the handle stays usable), -5 no curve set, -7 curve already set,
// -9 unknown curve kind. No C++ exception leaves these functions.
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/core/types_c.h>

#include <cstdint>
#include <vector>

#include "engine/hdr/merge_result.h"
#include "engine/hdr/spline.h"

// Parametric transfer curve. Decoding (code 0..1 -> linear light):
// x <= thr_code ? x * inv_slope : ((x + a) * scale) ^ gamma.
struct Gamma_trans {
  float a;
  float gamma;
  float inv_gamma;
  float slope;
  float inv_slope;
  float thr_code;
  float thr_lin;
  float scale;

  float decode(float x) const;
  // log2 of the decoded value.
  float decord_log(float x) const;
};

// An image pyramid; no operation of the merger makes one, but a handle that holds one
// releases it.
struct FusionResult {
  std::vector<IplImage*> pyr;
  ~FusionResult();
};
void release_pyr(std::vector<IplImage*>& pyr);

typedef void (*hmProgressCallback)(int percent);

struct MergeData {
  std::vector<Cubic_spline> curve_c2, curve_c1, curve_c0, curve_luma;
  bool ev_estimated = false;
  bool curve_set = false;
  bool is_16bit = false;
  int32_t levels = 256;
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // crop: left/top inclusive, right/bottom exclusive
  void* curve_data = nullptr;
  void (*release_curve_data)(void*) = nullptr;
  int (*fill_table)(void* curve, float* table, int count, int unused, bool linear) = nullptr;
  Gamma_trans transfer{1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 10000000.0f, 10000000.0f, 0.0f};
  FusionResult* fusion = nullptr;
  cv::Mat ghost_mask;  // none when empty; CV_16UC1, full frame; bit j marks a ghost in exposure j
  Merge_result* result = nullptr;
  std::vector<IplImage*> images;  // the caller's exposures, darkest first
  std::vector<float> evs;         // log2 exposure value of each exposure

  int count() const { return static_cast<int>(images.size()); }
  int width() const { return images.empty() ? 0 : images[0]->width; }
  int height() const { return images.empty() ? 0 : images[0]->height; }
  // Darkest first, by the mean of the high-byte histogram of every sample.
  void sort_image();
  // The pairwise curves between neighbouring exposures (de-ghosting).
  void calculate_curve();
};

extern "C" {

// New handle over n exposures of one size and one type (CV_8UC3 or CV_16UC3); none otherwise.
MergeData* hmCreateMerger(IplImage** images, int n);
int hmAlign(MergeData* md, int* width, int* height, hmProgressCallback progress);
int hmSetCurve(MergeData* md, int kind);
int hmAntiGhost(MergeData* md);
int hmDumpLM(MergeData* md, IplImage* light_map);
int hmMergeN(MergeData* md, float* planes, Merge_result** out, float* ev_range, int unused,
             hmProgressCallback progress);
void hmCalculateFactor(MergeData* md, float* reduced_planes, float* reduced_lum, int reduced_width,
                       int reduced_height, float* lum_max, float* lum_min, const void* caller_planes,
                       float* caller_lum, float ev_range, float* lum_floor, float* offset);
void hmDestroyMerger(MergeData* md);

}  // extern "C"
