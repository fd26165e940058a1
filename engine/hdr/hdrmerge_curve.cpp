// Camera response curves: the parametric transfer curves, the polynomial curve estimated
// from the exposures themselves, and the estimate of each exposure's value in stops.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/hdr/hdrmerge_internal.h"

namespace hm {

// Fills decoding tables and derives exposure values and a response curve from the images
// themselves. The estimators share one path: total_hst makes cumulative histograms of the crop,
// get_points reads codes off them at fixed quantiles, and solve_mat fits the unknowns by weighted
// least squares, taking one quantile to show the same scene light in the different exposures.
// cal_ev_first stores exposure values alone; cal_curve_simple reuses those or estimates them, then
// fits a polynomial. Both work on local data and change the handle last.
int fill_curve_gamma(void* data, float* table, int count, int, bool linear) {
  const auto* t = static_cast<const Gamma_trans*>(data);
  const float den = static_cast<float>(count - 1);
  for (int i = 0; i < count; ++i) {
    // Entry 0 sits a little above code 0 so that its logarithm stays finite.
    const float x = i == 0 ? 0.4f / den : static_cast<float>(i) / den;
    table[i] = linear ? t->decode(x) : t->decord_log(x);
  }
  return 0;
}

// Evaluates a polynomial in log2 light. It has no constant term, so code 0 gives 0, or 1.0 in
// linear form. x is i / count, so with 256 entries the last one stands at 255/256, not at 1 as in
// fill_curve_gamma.
int fill_curve_smp(void* data, float* table, int count, int, bool linear) {
  const auto* c = static_cast<const Smp_curve_data*>(data);
  for (int i = 0; i < count; ++i) {
    const float x = static_cast<float>(i) / static_cast<float>(count);
    float p = x, v = 0.f;
    for (float cm : c->coef) {
      v += cm * p;
      p *= x;
    }
    table[i] = linear ? std::exp2(v) : v;
  }
  return 0;
}

void release_curve(void* data) { delete static_cast<Smp_curve_data*>(data); }
void release_gamma(void* data) { delete static_cast<Gamma_trans*>(data); }

// Writes a cumulative histogram for exposure i, channel c at (i * 3 + c) * L. Counts cover the
// crop but are divided by frame_pixels: if the crop is half the frame, the last entry is 0.5 and
// get_points skips the quantiles above it.
template <int L, typename T>
void total_hst(IplImage* const* images, int n, float* hist, int& min_sample, int& max_sample, int x0,
               int x1, int y0, int y1, int frame_pixels) {
  min_sample = L - 1;
  max_sample = 0;
  const size_t per = static_cast<size_t>(L) * 3;
  std::vector<int64_t> cnt(per);
  std::mutex lock;
  for (int i = 0; i < n; ++i) {
    std::fill(cnt.begin(), cnt.end(), 0);
    int lo = L - 1, hi = 0;
    // Integer counts per row range, summed exactly: independent of the split.
    cv::parallel_for_(cv::Range(y0, y1), [&](const cv::Range& rows) {
      std::vector<uint32_t> local(per, 0);
      uint32_t* h0 = local.data();
      uint32_t* h1 = h0 + L;
      uint32_t* h2 = h1 + L;
      int llo = L - 1, lhi = 0;
      for (int y = rows.start; y < rows.end; ++y) {
        const T* p = reinterpret_cast<const T*>(images[i]->imageData + static_cast<size_t>(y) * images[i]->widthStep) + 3 * x0;
        for (int x = x0; x < x1; ++x, p += 3) {
          ++h0[p[0]];
          ++h1[p[1]];
          ++h2[p[2]];
          llo = std::min({llo, int(p[0]), int(p[1]), int(p[2])});
          lhi = std::max({lhi, int(p[0]), int(p[1]), int(p[2])});
        }
      }
      std::lock_guard<std::mutex> g(lock);
      for (size_t k = 0; k < per; ++k) cnt[k] += local[k];
      lo = std::min(lo, llo);
      hi = std::max(hi, lhi);
    }, stripes(y1 - y0));
    min_sample = std::min(min_sample, lo);
    max_sample = std::max(max_sample, hi);
    const float inv = 1.0f / static_cast<float>(frame_pixels);
    for (int c = 0; c < 3; ++c) {
      float* out = hist + (static_cast<size_t>(i) * 3 + c) * L;
      const int64_t* in = cnt.data() + static_cast<size_t>(c) * L;
      int64_t run = 0;
      for (int k = 0; k < L; ++k) {
        run += in[k];
        out[k] = static_cast<float>(run) * inv;
      }
    }
  }
}

template void total_hst<256, uint8_t>(IplImage* const*, int, float*, int&, int&, int, int, int, int, int);
template void total_hst<65536, uint16_t>(IplImage* const*, int, float*, int&, int&, int, int, int, int, int);

// Finds the codes at the quantiles (k + 1) / (points + 1), for 32 points 1/33 to 32/33. An
// unusable quantile keeps X and W at -1, and solve_mat ignores weights that are not positive.
int get_points(const float* hist, int n, int levels, float* X, float* W, int points,
               const Gamma_trans& transfer, bool use_transfer, int weight_mode) {
  const int L = levels;
  std::vector<float> lut;
  if (use_transfer) {
    lut.resize(L);
    for (int v = 0; v < L; ++v) lut[v] = transfer.decord_log(static_cast<float>(v) / L);
  }
  for (int h = 0; h < n * 3; ++h) {
    const float* cdf = hist + static_cast<size_t>(h) * L;
    for (int k = 0; k < points; ++k) {
      const size_t o = static_cast<size_t>(h) * points + k;
      const float t = static_cast<float>(k + 1) / static_cast<float>(points + 1);
      X[o] = W[o] = -1.0f;
      // Sets up the search rule cdf[lo] <= t < cdf[hi], which also keeps the divisor cdf[hi] -
      // cdf[lo] above zero below.
      if (t <= cdf[0] || t >= cdf[L - 2]) continue;
      int lo = 0, hi = L - 2;
      while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (t < cdf[mid])
          hi = mid;
        else
          lo = mid;
      }
      // Entry k counts samples up to the upper edge of code k, hence the + 1. With L = 256, lo =
      // 99 and t halfway between the two entries, xn is 100.5 / 256.
      const float xn = ((lo + 1) / static_cast<float>(L) * (cdf[hi] - t) +
                        (hi + 1) / static_cast<float>(L) * (t - cdf[lo])) /
                       (cdf[hi] - cdf[lo]);
      if (xn <= 1.0f / 128.0f || xn >= 127.0f / 128.0f) continue;
      X[o] = use_transfer ? transfer.decord_log(xn) : xn;
      // Maps 1/128..127/128 onto 0..1, so the weight fades to 0 at both ends and peaks at 0.25 in
      // the middle, 0.0625 once squared.
      const float u = (xn - 1.0f / 128.0f) * 64.0f / 63.0f;
      float w = u * (1.0f - u);
      if (weight_mode != 2) w = w * w;
      // Where the log curve is steep, a small code error is a large error in stops, so the point
      // counts less.
      if (use_transfer) w /= lut[hi] - lut[lo];
      W[o] = w;
    }
  }
  return 0;
}

// Fits g(x) = E + ev, with E the unknown log light of a quantile. Either the polynomial g is given
// and the exposure values are solved, or the reverse. Returns -10 with evs and coef unchanged when
// no quantile is usable or the unknowns outnumber the equations.
int solve_mat(int n, float* evs, float* coef, int degree, const float* X, const float* W, int points,
              int, bool solve_evs) {
  // Valid points: a quantile (channel, k) seen with positive weight in two exposures or more.
  std::vector<int> valid;  // c * points + k
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < points; ++k) {
      int seen = 0;
      for (int i = 0; i < n; ++i)
        if (W[(static_cast<size_t>(i) * 3 + c) * points + k] > 0.f) ++seen;
      if (seen >= 2) valid.push_back(c * points + k);
    }
  const int nv = static_cast<int>(valid.size());
  // Exposure 0 is pinned to 0, because a constant could otherwise move freely between E and the
  // exposure values. With 3 exposures and 90 valid quantiles that makes 92 unknowns.
  const int unknowns = nv + (solve_evs ? n - 1 : degree);
  int equations = 0;
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < n; ++i)
      if (W[(static_cast<size_t>(i) * 3 + valid[j] / points) * points + valid[j] % points] > 0.f) ++equations;
  if (nv == 0 || unknowns > equations) return -10;

  cv::Mat A = cv::Mat::zeros(equations, unknowns, CV_32F);
  cv::Mat b = cv::Mat::zeros(equations, 1, CV_32F);
  int row = 0;
  for (int j = 0; j < nv; ++j) {
    const int c = valid[j] / points, k = valid[j] % points;
    for (int i = 0; i < n; ++i) {
      const size_t o = (static_cast<size_t>(i) * 3 + c) * points + k;
      const float w = W[o];
      if (!(w > 0.f)) continue;
      float* a = A.ptr<float>(row);
      const float x = X[o];
      a[j] = -w;
      if (solve_evs) {
        if (i >= 1) a[nv + i - 1] = -w;
        float g = 0.f, p = x;
        for (int m = 0; m < degree; ++m) {
          g += coef[m] * p;
          p *= x;
        }
        b.at<float>(row) = -w * g;
      } else {
        float p = x;
        for (int m = 0; m < degree; ++m) {
          a[nv + m] = w * p;
          p *= x;
        }
        b.at<float>(row) = w * evs[i];
      }
      ++row;
    }
  }
  cv::Mat s;
  cv::solve(A, b, s, cv::DECOMP_SVD);
  if (solve_evs) {
    evs[0] = 0.f;
    for (int i = 1; i < n; ++i) evs[i] = s.at<float>(nv + i - 1);
  } else {
    for (int m = 0; m < degree; ++m) coef[m] = s.at<float>(nv + m);
  }
  return 0;
}

// Tells whether the table rises by at least 1e-10 per step; an end of -1 means the whole table.
// With first 10 and end 201, the pairs 10/11 to 198/199 are compared.
bool eva_curve(const float* table, int count, int first, int end) {
  const int e = end == -1 ? count : end;
  for (int i = std::max(first, 0); i < e - 2; ++i)
    if (table[i + 1] - table[i] < 1e-10f) return false;
  return true;
}

namespace {

constexpr int kPoints = 32;

// Cumulative histograms of the crop; returns the sample range seen.
void crop_histograms(MergeData* md, std::vector<float>& hist, int& lo, int& hi) {
  const int n = md->count();
  const int frame = md->width() * md->height();
  hist.assign(static_cast<size_t>(n) * 3 * md->levels, 0.f);
  if (md->is_16bit)
    total_hst<65536, uint16_t>(md->images.data(), n, hist.data(), lo, hi, md->x0, md->x1, md->y0, md->y1, frame);
  else
    total_hst<256, uint8_t>(md->images.data(), n, hist.data(), lo, hi, md->x0, md->x1, md->y0, md->y1, frame);
}

// The points are already log2 of decoded light, so the polynomial given to solve_mat is the
// identity, a single coefficient of 1. The results are stops relative to exposure 0.
void estimate_evs(MergeData* md, const std::vector<float>& hist, float* evs) {
  const int n = md->count();
  std::vector<float> X(static_cast<size_t>(n) * 3 * kPoints), W(X.size());
  get_points(hist.data(), n, md->levels, X.data(), W.data(), kPoints, md->transfer, true, 1);
  float one = 1.0f;
  solve_mat(n, evs, &one, 1, X.data(), W.data(), kPoints, 0, true);
}

}  // namespace

int cal_ev_first(MergeData* md) {
  if (!md->evs.empty()) return -7;
  // Kept empty until the estimate is whole, so a failed merge estimates again next time.
  std::vector<float> evs(md->count(), 0.f);
  std::vector<float> hist;
  int lo, hi;
  crop_histograms(md, hist, lo, hi);
  estimate_evs(md, hist, evs.data());
  md->evs.swap(evs);
  return 0;
}

int cal_curve(MergeData*) { return 0; }

int cal_curve_simple(MergeData* md) {
  // Built aside and installed only once complete: an allocation failure on the way leaves the
  // handle as it was, so the caller can report it and the handle stays usable.
  auto curve = std::make_unique<Smp_curve_data>();
  const int n = md->count();
  std::vector<float> hist;
  int lo = 0, hi = 0;
  crop_histograms(md, hist, lo, hi);
  std::vector<float> evs = md->evs;
  if (evs.empty()) {
    evs.assign(n, 0.f);
    estimate_evs(md, hist, evs.data());
  }
  Gamma_trans linear = md->transfer;
  set_transfer(linear, 3);
  std::vector<float> X(static_cast<size_t>(n) * 3 * kPoints), W(X.size());
  // The polynomial is fitted to raw codes, so the points skip the transfer curve; weight mode 2
  // leaves the weight unsquared.
  get_points(hist.data(), n, md->levels, X.data(), W.data(), kPoints, linear, false, 2);
  std::vector<float> table(md->levels);
  int rc = -3;
  // A high degree follows the data more closely but may bend downwards. The degree drops from 5
  // until the table rises over lo to hi, the codes found in the crop. If no degree passes, rc
  // stays -3.
  for (int degree = 5; degree >= 1; --degree) {
    curve->coef.resize(degree);
    solve_mat(n, evs.data(), curve->coef.data(), degree, X.data(), W.data(), kPoints, 0, false);
    fill_curve_smp(curve.get(), table.data(), md->levels, 0, false);
    if (eva_curve(table.data(), md->levels, lo, hi + 1)) {
      rc = 0;
      break;
    }
  }
  // Nothing below allocates: the installation cannot be left half done.
  if (md->curve_data && md->release_curve_data) md->release_curve_data(md->curve_data);
  // The handle owns the curve from here on, so release_curve_data has to be the function that
  // deletes this type.
  md->curve_data = curve.release();
  md->release_curve_data = release_curve;
  md->fill_table = fill_curve_smp;
  md->evs.swap(evs);
  return rc;
}

}  // namespace hm
