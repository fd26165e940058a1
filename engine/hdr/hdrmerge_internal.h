#pragma once
// The merger's working parts behind the hm* interface: response curves, de-ghosting,
// radiance merge, range factors and light map. Exposed for the merger's own files and tests.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/hdr/hdrmerge.h"

namespace hm {

// Row ranges for a reduction: a few per thread, so that per-range scratch (histograms, sums)
// is made a handful of times rather than once a row.
inline double stripes(int rows) {
  return static_cast<double>(std::max(1, std::min(rows, 4 * std::max(1, cv::getNumThreads()))));
}

// Row y of an exposure, as samples of type T.
template <typename T>
inline const T* row_of(const IplImage* img, int y) {
  return reinterpret_cast<const T*>(img->imageData + static_cast<size_t>(y) * img->widthStep);
}

// ---- sorting --------------------------------------------------------------------------
void hihst8(const IplImage* img, double* hist256);
void hihst16(const IplImage* img, double* hist256);

// ---- response curves ------------------------------------------------------------------
// The estimated curve: g(x) = sum c[m] x^(m+1), x the code in 0..1, g log2 relative exposure.
struct Smp_curve_data {
  std::vector<float> coef = std::vector<float>(5, 0.f);
};

void set_transfer(Gamma_trans& t, int kind);
int fill_curve_gamma(void* gamma_trans, float* table, int count, int unused, bool linear);
int fill_curve_smp(void* smp_curve, float* table, int count, int unused, bool linear);
void release_curve(void* smp_curve);
void release_gamma(void* gamma_trans);

// n * 3 cumulative histograms of `levels` floats over the crop, exposure-major.
template <int L, typename T>
void total_hst(IplImage* const* images, int n, float* hist, int& min_sample, int& max_sample, int x0,
               int x1, int y0, int y1, int frame_pixels);
int get_points(const float* hist, int n, int levels, float* X, float* W, int points,
               const Gamma_trans& transfer, bool use_transfer, int weight_mode);
int solve_mat(int n, float* evs, float* coef, int degree, const float* X, const float* W, int points,
              int unused, bool solve_evs);
bool eva_curve(const float* table, int count, int first, int end);
int cal_curve_simple(MergeData* md);
int cal_curve(MergeData* md);
int cal_ev_first(MergeData* md);

// ---- de-ghosting ----------------------------------------------------------------------
struct Bund {
  uint8_t v[256][2];  // during estimation v[r][0] is the mapped darker code; later [0] upper, [1] lower
};
struct CData {
  Bund b[4];         // channel 0, channel 1, channel 2, luma
  int32_t w[4][256];  // support weights
};
// Joint histogram: 256 x 256 cells of 4 counters (channel 0, 1, 2, luma); row = brighter code.
struct JointHist {
  std::vector<int32_t> cells = std::vector<int32_t>(256 * 256 * 4, 0);
  int32_t at(int r, int l, int k) const { return cells[(static_cast<size_t>(r) * 256 + l) * 4 + k]; }
};

void mc(const JointHist& h, CData* d, int radius, bool distance);
void tt(const JointHist& h, CData* d, int radius, bool tent);
void mono_it(Bund* v, int32_t* w);
void smooth(Bund* v, const int32_t* w, Cubic_spline& s, int cut, bool finish);
void swrite(Bund* v, Cubic_spline& s);
void swritel(Bund* v, std::vector<Cubic_spline>& curves, int a, int b);
void mb(Bund* v, int d);
void make_bund(CData* d);
void rf_curve_cs(const JointHist& h, Cubic_spline& c0, Cubic_spline& c1, Cubic_spline& c2,
                 Cubic_spline& luma);
bool cal_curve_test(MergeData* md, int a, int b);
void cal_curve_mask(MergeData* md, int a, int b, unsigned bit);

// ---- radiance merge -------------------------------------------------------------------
int merge_img_smp(MergeData* md, hmProgressCallback progress);
float cal_ed(int levels, int b, int c, Cubic_spline& curve, const Gamma_trans& transfer);
void make_curve(MergeData* md, const std::vector<float>& gains, int e, float* lookup);
void center_img_linear(Merge_result* r, float maximum, float minimum);
void center_img(Merge_result* r, float maximum, float minimum);

// ---- range factors and light map ------------------------------------------------------
// 1e-40 as a 32-bit float (a denormal): the smallest luminance kept.
extern const float L_min_store;
constexpr int HIST_NUM = 1024;
float bestGuessOffset(double range, float* lum_floor, float maximum, float minimum, int width,
                      int height, float** lum_rows);
int down_tof(float** src, int w, int h, float* dst, int tw, int th);
int down_tofs(float** src, int w, int h, float* dst, int tw, int th);
void down_scalef(float** src, int w, int h, float* dst);
void down_lsf(float** src, unsigned w, unsigned h, float* dst, unsigned tw, unsigned th);
void down_tom(const float* src, int w, int h, float* dst, int tw, int th);

}  // namespace hm
