// De-ghosting: robust pairwise intensity curves between neighbouring exposures, learned from
// their joint histogram by integer mean-shift, a weighted monotonic repair and a spline fit;
// pixels whose darker code leaves the band around the mapped value are marked as ghosts.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/hdr/hdrmerge_internal.h"

namespace hm {

namespace {

// Detects motion by testing whether a pixel's codes in two exposures fit the intensity curve of
// that pair. For neighbouring exposures count_pair fills a joint histogram, and rf_curve_cs draws
// a curve from bright to dark code through it, keeping the curve in v[][0] and its support in w of
// a CData. calculate_curve has to run first, because cal_curve_test and cal_curve_mask chain its
// normalised splines into bands. hmAntiGhost picks a reference exposure and marks the others
// against it.
inline int luma_q15(int c2, int c1, int c0) { return (9798 * c2 + 19234 * c1 + 3736 * c0) >> 15; }

// The 8-bit code of a sample: 16-bit exposures take part through their high byte.
template <typename T>
inline int code8(T v) {
  if constexpr (sizeof(T) == 1)
    return v;
  else
    return v >> 8;
}

// Cells are indexed by bright code, dark code and channel, luma being channel 3: bright 200, dark
// 120, channel 1 is cell (200 * 256 + 120) * 4 + 1. Pairs whose darker exposure has the higher
// code are left out, so row r fills only up to column r, the bound mc and tt use.
template <typename T>
void count_pair(MergeData* md, int i, JointHist& h) {
  std::fill(h.cells.begin(), h.cells.end(), 0);
  const IplImage* dark = md->images[i];
  const IplImage* bright = md->images[i + 1];
  int32_t* cells = h.cells.data();
  for (int y = md->y0; y < md->y1; ++y) {
    const T* b = row_of<T>(bright, y) + 3 * md->x0;
    const T* d = row_of<T>(dark, y) + 3 * md->x0;
    for (int x = md->x0; x < md->x1; ++x, b += 3, d += 3) {
      int bc[3], dc[3];
      for (int c = 0; c < 3; ++c) {
        bc[c] = code8(b[c]);
        dc[c] = code8(d[c]);
        if (dc[c] <= bc[c]) ++cells[(bc[c] * 256 + dc[c]) * 4 + c];
      }
      const int lb = luma_q15(bc[2], bc[1], bc[0]), ld = luma_q15(dc[2], dc[1], dc[0]);
      if (ld <= lb) ++cells[(lb * 256 + ld) * 4 + 3];
    }
  }
}


void build_bands(MergeData* md, int a, int b, CData& d) {
  std::memset(&d, 0, sizeof d);
  swritel(&d.b[0], md->curve_c0, a, b);
  swritel(&d.b[1], md->curve_c1, a, b);
  swritel(&d.b[2], md->curve_c2, a, b);
  swritel(&d.b[3], md->curve_luma, a, b);
  make_bund(&d);
}

// Marks crop pixels of the pair (a darker, b brighter) whose darker code leaves the band;
// with `saturated_only`, only where some channel of b is at least 240.
template <typename T>
void mark_outside(MergeData* md, int a, int b, const CData& d, bool saturated_only, cv::Mat& mask) {
  const IplImage* ia = md->images[a];
  const IplImage* ib = md->images[b];
  for (int y = md->y0; y < md->y1; ++y) {
    const T* pa = row_of<T>(ia, y) + 3 * md->x0;
    const T* pb = row_of<T>(ib, y) + 3 * md->x0;
    uint8_t* m = mask.ptr<uint8_t>(y) + md->x0;
    for (int x = md->x0; x < md->x1; ++x, pa += 3, pb += 3, ++m) {
      int cb[3], ca[3];
      bool sat = false, out = false;
      for (int c = 0; c < 3; ++c) {
        cb[c] = code8(pb[c]);
        ca[c] = code8(pa[c]);
        sat |= cb[c] >= 240;
        // After make_bund, slot 1 holds the lowest and slot 0 the highest dark code still
        // accepted.
        const uint8_t* band = d.b[c].v[cb[c]];
        out |= ca[c] < band[1] || ca[c] > band[0];
      }
      *m = (out && (sat || !saturated_only)) ? 255 : 0;
    }
  }
}

}  // namespace

// One mean-shift step: a curve entry c moves to the mean dark code within [c - a, c + a). With
// distance, counts also weigh by their gap from c: around 100, 10 counts at 98 and 5 at 104 weigh
// 20 each and give 101, where the plain mean is 100. A window without counts gives 0.
void mc(const JointHist& h, CData* d, int a, bool distance) {
  for (int r = 0; r < 256; ++r)
    for (int k = 0; k < 4; ++k) {
      const int c = d->b[k].v[r][0];
      const int from = std::max(c - a, 0), to = std::min(c + a, r + 1);
      double sum = 0.0, sw = 0.0, plain = 0.0;
      for (int l = from; l < to; ++l) {
        double w = h.at(r, l, k);
        plain += w;
        if (distance) w *= std::abs(l - c);
        sum += l * w;
        sw += w;
      }
      int nv = 0;
      if (sw > 0.0)
        nv = static_cast<int>(sum / sw + 0.5);
      else if (distance && plain > 0.0)
        nv = c;  // every count sits exactly on the centre (identical exposures): it stays
      d->b[k].v[r][0] = static_cast<uint8_t>(nv);
    }
}

// Measures how many counts back a curve entry; the result is its weight in mono_it and smooth.
// With tent and a = 8, a count on the curve weighs 8 and one 7 codes away weighs 1.
void tt(const JointHist& h, CData* d, int a, bool tent) {
  std::memset(d->w, 0, sizeof d->w);
  for (int r = 0; r < 256; ++r)
    for (int k = 0; k < 4; ++k) {
      const int c = d->b[k].v[r][0];
      const int from = std::max(c - a, 0), to = std::min(c + a, r + 1);
      int64_t s = 0;
      for (int l = from; l < to; ++l) {
        int64_t w = h.at(r, l, k);
        if (tent) w *= a - std::abs(l - c);
        s += w;
      }
      d->w[k][r] = static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX));
    }
}

// Makes the curve non-decreasing. At a drop, higher entries of smaller weight are pulled down,
// while one of equal or larger weight lifts the new entry instead. In 10, 14, 12 a weaker 14 gives
// 10, 12, 12 and a stronger one gives 10, 14, 14.
void mono_it(Bund* v, int32_t* W) {
  for (int j = 0; j < 255; ++j) {
    const int x = v->v[j + 1][0];
    if (x >= v->v[j][0]) continue;
    int k = j;
    while (k >= 0 && v->v[k][0] > x && W[k] < W[j + 1]) --k;
    if (k >= 0 && v->v[k][0] > x) v->v[j + 1][0] = v->v[k][0];
    const uint8_t nv = v->v[j + 1][0];
    for (int i = k + 1; i <= j; ++i) v->v[i][0] = std::min(v->v[i][0], nv);
  }
}

// Fits a six-node cubic spline to the curve by weighted least squares. There are 11 unknowns, five
// node values and six slopes, because the value at node 0 is fixed at 0.
void smooth(Bund* v, const int32_t* W, Cubic_spline& s, int cut, bool finish) {
  int64_t C[256];
  C[0] = 0;
  for (int i = 1; i < 256; ++i) C[i] = C[i - 1] + W[i];
  // The fit ends where all but about 1/1024 of the support is covered, so a few stray bright codes
  // cannot steer it.
  int end = 255;
  for (int i = 0; i < 256; ++i)
    if (C[i] > C[255] - C[255] / 1024) {
      end = i;
      break;
    }
  end = std::min(end, cut);
  end = std::max(end, 1);
  const int64_t step = C[end - 1] / 8;
  int knots[8];
  int nk = 0;
  for (int i = 0; i < end && nk < 7; ++i)
    while (nk < 7 && C[i] >= (nk + 1) * step) knots[nk++] = i;
  for (; nk < 7; ++nk) knots[nk] = end;
  // The inner nodes aim at 1/8, 3/8, 5/8 and 7/8 of the support, which puts more of them where the
  // data is dense.
  float nodes[6] = {0.f, float(knots[0]), float(knots[2]), float(knots[4]), float(knots[6]), float(end)};
  // Knots may coincide on sparse histograms; keep the nodes strictly increasing.
  for (int i = 1; i < 6; ++i) nodes[i] = std::max(nodes[i], nodes[i - 1] + 1.f);
  s.set_nodes(nodes, 6);

  std::vector<float> rows, rhs;
  for (int i = 0; i < end; ++i) {
    if (W[i] <= 9) continue;
    float h00, h10, h01, h11;
    const float x = i + 0.5f;
    const int iv = s.get_fac(x, h00, h10, h01, h11);
    if (iv < 0) continue;
    // Least squares squares the residual, so scaling a row by the root of W makes it count W
    // times.
    const float sw = std::sqrt(static_cast<float>(W[i]));
    float r[11] = {0};
    if (iv >= 1) r[iv - 1] = h00 * sw;
    r[iv] = h01 * sw;  // value at node iv + 1
    r[5 + iv] = h10 * sw;
    r[5 + iv + 1] = h11 * sw;
    rows.insert(rows.end(), r, r + 11);
    rhs.push_back((v->v[i][0] + 0.5f) * sw);
  }
  while (rhs.size() < 11) {  // zero rows change no least-squares solution
    rows.insert(rows.end(), 11, 0.f);
    rhs.push_back(0.f);
  }
  cv::Mat A(static_cast<int>(rhs.size()), 11, CV_32F, rows.data());
  cv::Mat B(static_cast<int>(rhs.size()), 1, CV_32F, rhs.data());
  cv::Mat X;
  cv::solve(A, B, X, cv::DECOMP_SVD);
  s.values[0] = 0.f;
  for (int i = 0; i < 5; ++i) s.values[i + 1] = X.at<float>(i);
  for (int i = 0; i < 6; ++i) s.slopes[i] = X.at<float>(5 + i);
  s.updated = false;
  if (finish) {
    s.interprate(30.f);
    s.monoric();
  }
}

void swrite(Bund* v, Cubic_spline& s) {
  for (int i = 0; i < 256; ++i) {
    float y;
    s.calculate(i + 0.5f, y);
    const int q = std::clamp(static_cast<int>(std::max(std::min(y, 1e6f), -1e6f)), 0, 255);
    v->v[i][0] = static_cast<uint8_t>(q);
  }
}

// Chains the pair curves from exposure b down to a: for a = 0 and b = 3 it applies curves 2, 1 and
// 0. It works on codes divided by 256, the scale calculate_curve leaves the splines in.
void swritel(Bund* v, std::vector<Cubic_spline>& curves, int a, int b) {
  for (int i = 0; i < 256; ++i) {
    float x = (i + 0.5f) / 256.f;
    for (int p = b - 1; p >= a; --p) {
      float y;
      curves[p].calculate(x, y);
      x = y;
    }
    const float s = std::max(std::min(x * 256.f, 1e6f), -1e6f);
    v->v[i][0] = static_cast<uint8_t>(std::clamp(static_cast<int>(s), 0, 255));
  }
}

// Turns the curve into a band that tolerates d codes on both axes. With d = 6, mapped[94] = 47 and
// mapped[106] = 53, code 100 accepts 41 to 59. The copy is needed because slot 0 is overwritten
// while later entries still read it.
void mb(Bund* v, int d) {
  uint8_t mapped[256];
  for (int i = 0; i < 256; ++i) mapped[i] = v->v[i][0];
  for (int i = 0; i < 256; ++i) {
    v->v[i][1] = i >= d ? static_cast<uint8_t>(std::max(mapped[i - d] - d, 0)) : 0;
    v->v[i][0] = i + d <= 255 ? static_cast<uint8_t>(std::min(mapped[i + d] + d, 255)) : 255;
  }
}

void make_bund(CData* d) {
  for (int k = 0; k < 4; ++k) mb(&d->b[k], 6);
}

void rf_curve_cs(const JointHist& h, Cubic_spline& c0, Cubic_spline& c1, Cubic_spline& c2,
                 Cubic_spline& luma) {
  auto d = std::make_unique<CData>();
  std::memset(d.get(), 0, sizeof(CData));
  Cubic_spline* out[4] = {&c0, &c1, &c2, &luma};
  // The centres start at 0, so radius 512 spans the row and yields its mean. The shrinking radii
  // then close in on the main cluster and shed outliers such as moving objects.
  const int radii[9] = {512, 64, 64, 32, 32, 16, 16, 8, 8};
  for (int a : radii) mc(h, d.get(), a, false);
  mc(h, d.get(), 16, true);
  mc(h, d.get(), 16, true);
  tt(h, d.get(), 16, true);
  for (int k = 0; k < 4; ++k) mono_it(&d->b[k], d->w[k]);
  mc(h, d.get(), 8, true);
  mc(h, d.get(), 8, true);
  tt(h, d.get(), 8, true);
  for (int k = 0; k < 4; ++k) mono_it(&d->b[k], d->w[k]);
  int cut[4];
  // Near the bright end the fit stops at the first jump of 12 codes or more, so that the spline is
  // not bent to follow it.
  for (int k = 0; k < 4; ++k) {
    cut[k] = 255;
    for (int r = 224; r <= 255; ++r)
      if (d->b[k].v[r][0] - d->b[k].v[r - 1][0] >= 12) {
        cut[k] = r;
        break;
      }
  }
  // A round fits the splines, writes them back as curves and lets the histogram pull those again.
  // The last round ends with the fit, which is what the caller receives.
  for (int round = 0; round < 6; ++round) {
    tt(h, d.get(), 8, true);
    for (int k = 0; k < 4; ++k) {
      smooth(&d->b[k], d->w[k], *out[k], cut[k], true);
      swrite(&d->b[k], *out[k]);
    }
    if (round < 5) {
      mc(h, d.get(), 8, true);
      tt(h, d.get(), 8, true);
      for (int k = 0; k < 4; ++k) mono_it(&d->b[k], d->w[k]);
    }
  }
}

// True when few pixels leave the band where b is nearly saturated. Erosion clears small specks
// first; the rest may cover 1/256 of the full frame, or 46875 pixels at 4000 x 3000.
bool cal_curve_test(MergeData* md, int a, int b) {
  auto d = std::make_unique<CData>();
  build_bands(md, a, b, *d);
  cv::Mat mask = cv::Mat::zeros(md->height(), md->width(), CV_8UC1);
  if (md->is_16bit)
    mark_outside<uint16_t>(md, a, b, *d, true, mask);
  else
    mark_outside<uint8_t>(md, a, b, *d, true, mask);
  cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 2);
  const int count = cv::countNonZero(mask(cv::Rect(md->x0, md->y0, md->x1 - md->x0, md->y1 - md->y0)));
  return static_cast<int64_t>(count) * 256 <= static_cast<int64_t>(md->width()) * md->height();
}

// Marks ghosts at any brightness, not only near saturation. ghost_mask must already be allocated;
// the bit is added with OR, so marks of other exposures survive.
void cal_curve_mask(MergeData* md, int a, int b, unsigned bit) {
  auto d = std::make_unique<CData>();
  build_bands(md, a, b, *d);
  cv::Mat mask = cv::Mat::zeros(md->height(), md->width(), CV_8UC1);
  if (md->is_16bit)
    mark_outside<uint16_t>(md, a, b, *d, false, mask);
  else
    mark_outside<uint8_t>(md, a, b, *d, false, mask);
  cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 2);
  // One pass more than the erosion, so a surviving patch gains a margin of about one pixel.
  cv::dilate(mask, mask, cv::Mat(), cv::Point(-1, -1), 3);
  const uint16_t b16 = static_cast<uint16_t>(bit);
  for (int y = md->y0; y < md->y1; ++y) {
    const uint8_t* m = mask.ptr<uint8_t>(y);
    uint16_t* g = md->ghost_mask.ptr<uint16_t>(y);
    for (int x = md->x0; x < md->x1; ++x)
      if (m[x]) g[x] |= b16;
  }
}

}  // namespace hm

void MergeData::calculate_curve() {
  const int n = count();
  if (n < 2) return;
  if (curve_luma.empty()) {
    curve_c0.assign(n - 1, Cubic_spline());
    curve_c1.assign(n - 1, Cubic_spline());
    curve_c2.assign(n - 1, Cubic_spline());
    // Assigned last because its emptiness stands for all four lists: if an earlier assignment
    // fails, the next call sets them all up again.
    curve_luma.assign(n - 1, Cubic_spline());
  }
  hm::JointHist h;
  for (int i = 0; i + 1 < n; ++i) {
    if (is_16bit)
      hm::count_pair<uint16_t>(this, i, h);
    else
      hm::count_pair<uint8_t>(this, i, h);
    hm::rf_curve_cs(h, curve_c0[i], curve_c1[i], curve_c2[i], curve_luma[i]);
  }
  for (auto* list : {&curve_c0, &curve_c1, &curve_c2, &curve_luma})
    for (Cubic_spline& s : *list) s.norm(256.f);
}

extern "C" int hmAntiGhost(MergeData* md) {
  if (!md) return 0;
  // On failure the handle goes back to what it was: a half-marked mask would send the next merge
  // down the de-ghosted path with ghosts left unmarked.
  const bool had_curves = !md->curve_luma.empty();
  cv::Mat before;
  try {
    // A deep copy, since the marking writes into the mask's own pixels.
    if (!md->ghost_mask.empty()) before = md->ghost_mask.clone();
    const int n = md->count();
    md->calculate_curve();
    // r becomes the reference, climbing from the darkest exposure while neighbouring pairs agree.
    // If pair 2/3 of four exposures is the first to fail, r is 2 and exposures 0, 1 and 3 are
    // marked against it.
    int r = 0;
    while (r < n - 1 && hm::cal_curve_test(md, r, r + 1)) ++r;
    if (md->ghost_mask.empty()) md->ghost_mask = cv::Mat::zeros(md->height(), md->width(), CV_16UC1);
    for (int j = 0; j < n; ++j) {
      if (j == r) continue;
      // A 16-bit mask has room for exposures 0 to 15 only.
      const unsigned bit = j < 16 ? 1u << j : 0u;
      // The curves map bright codes to dark ones, so the darker exposure, the lower index, has to
      // come first.
      if (bit) hm::cal_curve_mask(md, std::min(r, j), std::max(r, j), bit);
    }
  } catch (...) {
    md->ghost_mask = before;
    if (!had_curves) {
      md->curve_c0.clear();
      md->curve_c1.clear();
      md->curve_c2.clear();
      md->curve_luma.clear();
    }
    return -2;
  }
  return 0;
}
