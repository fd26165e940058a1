// Radiance merge: one exposure linearised; a hat-weighted mean in log2 space over all
// exposures; or, with a ghost mask, the brightest usable exposure per pixel with darker ones
// cross-faded in through a per-exposure radiance lookup built from the pairwise luma curves.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "engine/hdr/hdrmerge_internal.h"

namespace hm {

namespace {

// Each sample indexes the table directly, so the table needs L entries, and its caller fills it
// with linear values. The planes are therefore final here, with no centring pass afterwards.
template <int L, typename T>
void _merge_img_single(MergeData* md, Merge_result* r, const float* table) {
  const IplImage* img = md->images[0];
  const int w = r->width;
  cv::parallel_for_(cv::Range(0, r->height), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const T* p = row_of<T>(img, md->y0 + y) + 3 * md->x0;
      float* c0 = r->rows_c0[y];
      float* c1 = r->rows_c1[y];
      float* c2 = r->rows_c2[y];
      for (int x = 0; x < w; ++x, p += 3) {
        c0[x] = table[p[0]];
        c1[x] = table[p[1]];
        c2[x] = table[p[2]];
      }
    }
  });
}

// The row at which each progress value is reported: p = row * 100 / rows, reported when it
// exceeds the last reported value (starting at 1) by more than 10.
std::vector<std::pair<int, int>> progress_marks(int rows) {
  // With 100 rows the marks fall at rows 12, 23, 34 and so on up to 89. Row 0 gives p = 0 and is
  // never marked, so the first segment cut at a mark is not empty.
  std::vector<std::pair<int, int>> marks;
  int last = 1;
  for (int r = 0; r < rows; ++r) {
    const int p = static_cast<int>(static_cast<int64_t>(r) * 100 / rows);
    if (p - last > 10) {
      marks.emplace_back(r, p);
      last = p;
    }
  }
  return marks;
}

template <int L, typename T>
void _merge_img_smp(MergeData* md, Merge_result* r, const float* evs, const float* table, float hat,
                    float second, hmProgressCallback progress) {
  const int n = md->count();
  // For 8-bit input and hat = 0.07, s is 17. With EVs -2, 0 and 2 the offsets become 34, 17 and 0.
  const int s = static_cast<int>(hat * L);
  const float minEV = *std::min_element(evs, evs + n);
  const float maxEV = *std::max_element(evs, evs + n);
  std::vector<int> offset(n);
  for (int i = 0; i < n; ++i) {
    // The exact comparison works because maxEV is copied from this array. When all EVs are equal
    // every exposure takes this branch, which keeps the division below from seeing a zero range.
    if (evs[i] == maxEV)
      offset[i] = 0;
    else if (evs[i] == minEV)
      offset[i] = 2 * s;
    else
      offset[i] = static_cast<int>((maxEV - evs[i]) * 2 * s / (maxEV - minEV));
  }
  // Hat and per-exposure tables live on the heap: 16-bit tables are 256 KiB each, too much
  // for a worker thread's stack.
  std::vector<float> hatw(L);
  const float k = (n - 2) * 16 * second;
  for (int j = 0; j < L; ++j) {
    // The + 1 terms keep x strictly between 0 and 1, so every hat entry, and therefore eps, is
    // above zero.
    const float x = static_cast<float>(j + 1) / static_cast<float>(L + 1);
    const float h = x * x * x * (1.f - x) * (1.f - x);
    hatw[j] = h * (1.f + k * h);
  }
  const float eps = std::min(hatw[0], hatw[L - 1]) / 10.f;
  // Per exposure: the hat shifted by its offset (0 outside), and the table less its value.
  std::vector<float> wexp(static_cast<size_t>(n) * L), texp(static_cast<size_t>(n) * L);
  for (int i = 0; i < n; ++i)
    for (int v = 0; v < L; ++v) {
      // The brightest exposure reads the hat s codes higher and so loses its top s codes, while
      // the darkest loses its bottom s codes. In 8 bits that is 239 to 255 and 0 to 16.
      const int idx = v + s - offset[i];
      wexp[static_cast<size_t>(i) * L + v] = idx >= 0 && idx < L ? hatw[idx] : 0.f;
      texp[static_cast<size_t>(i) * L + v] = table[v] - evs[i];
    }

  if (progress) progress(1);
  const int w = r->width, R = r->height;
  float gmin = 1000000.f, gmax = -1000000.f;
  std::mutex lock;
  auto rows_body = [&](const cv::Range& rows) {
    std::vector<float> sum(w);
    float lmin = 1000000.f, lmax = -1000000.f;
    for (int y = rows.start; y < rows.end; ++y) {
      float* c0 = r->rows_c0[y];
      float* c1 = r->rows_c1[y];
      float* c2 = r->rows_c2[y];
      std::fill(sum.begin(), sum.end(), 0.f);
      std::fill(c0, c0 + w, 0.f);
      std::fill(c1, c1 + w, 0.f);
      std::fill(c2, c2 + w, 0.f);
      for (int i = 0; i < n; ++i) {
        const float* we = wexp.data() + static_cast<size_t>(i) * L;
        const float* te = texp.data() + static_cast<size_t>(i) * L;
        const T* p = row_of<T>(md->images[i], md->y0 + y) + 3 * md->x0;
        for (int x = 0; x < w; ++x, p += 3) {
          // One weight serves all three channels, so they mix the exposures in the same
          // proportions. If every hat weight is zero, eps alone remains and the pixel becomes the
          // plain mean of its estimates instead of a division by zero.
          const float wt = we[p[0]] + we[p[1]] + we[p[2]] + eps;
          c0[x] += te[p[0]] * wt;
          c1[x] += te[p[1]] * wt;
          c2[x] += te[p[2]] * wt;
          sum[x] += wt;
        }
      }
      for (int x = 0; x < w; ++x) {
        const float inv = 1.f / sum[x];
        c0[x] *= inv;
        c1[x] *= inv;
        c2[x] *= inv;
        lmin = std::min({lmin, c0[x], c1[x], c2[x]});
        lmax = std::max({lmax, c0[x], c1[x], c2[x]});
      }
    }
    // Each range keeps its own extremes and takes the lock once at its end, so the pixel loops run
    // without contention.
    std::lock_guard<std::mutex> g(lock);
    gmin = std::min(gmin, lmin);
    gmax = std::max(gmax, lmax);
  };
  // Progress is reported on the caller's thread between row segments.
  int start = 0;
  for (const auto& [row, p] : progress_marks(R)) {
    cv::parallel_for_(cv::Range(start, row), rows_body, stripes(row - start));
    if (progress) progress(p);
    start = row;
  }
  cv::parallel_for_(cv::Range(start, R), rows_body, stripes(R - start));
  // Until this call the planes hold log2 values. It must wait for all segments, because the centre
  // depends on the extremes of the whole crop.
  center_img_linear(r, gmax, gmin);
}

// Carries a code in 0..1 from exposure k down to the darker exposure e, one pairwise curve at a
// time. Curve p maps exposure p + 1 to p, and k == e returns x unchanged.
float chain_value(MergeData* md, int k, int e, float x) {
  for (int p = k - 1; p >= e; --p) {
    float y;
    md->curve_luma[p].calculate(x, y);
    x = y;
  }
  return x;
}

template <int L, typename T>
void _merge_img_antighost(MergeData* md, Merge_result* r) {
  const int n = md->count();
  constexpr int K = 15 * L / 16 - 1;
  constexpr int F = L / 16;
  std::vector<float> gains(n, 1.f);
  // Each factor converts linear light of exposure i to the scale of exposure i - 1, so the running
  // product brings every exposure to the scale of exposure 0. If each step halves the light, the
  // gains are 1, 0.5, 0.25.
  for (int i = 1; i < n; ++i)
    gains[i] = gains[i - 1] * cal_ed(L, K, K - F, md->curve_luma[i - 1], md->transfer);
  std::vector<float> lookup(L);
  const int w = r->width;
  const int b = n - 1;
  const cv::Mat& ghost = md->ghost_mask;
  // The weight plane lives in the brightest exposure's rows, 2 bytes a pixel from the crop's
  // left edge; each pixel's weight is written after its samples were read.
  auto weight_row = [&](int y) {
    return reinterpret_cast<uint8_t*>(md->images[b]->imageData + static_cast<size_t>(md->y0 + y) * md->images[b]->widthStep) +
           3 * sizeof(T) * md->x0;
  };
  make_curve(md, gains, b, lookup.data());
  cv::parallel_for_(cv::Range(0, r->height), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const T* p = row_of<T>(md->images[b], md->y0 + y) + 3 * md->x0;
      const uint16_t* g = ghost.ptr<uint16_t>(md->y0 + y) + md->x0;
      uint8_t* wrow = weight_row(y);
      float* c0 = r->rows_c0[y];
      float* c1 = r->rows_c1[y];
      float* c2 = r->rows_c2[y];
      for (int x = 0; x < w; ++x, p += 3) {
        const int s0 = p[0], s1 = p[1], s2 = p[2];
        c0[x] = lookup[s0];
        c1[x] = lookup[s1];
        c2[x] = lookup[s2];
        uint16_t u = 0;
        // In 8 bits K is 239 and F is 16: a largest sample of 223 or less gives full weight 16,
        // 231 gives 8, and 239 or more gives 0. A ghost bit also forces 0, handing the pixel to a
        // darker exposure. The mask has 16 bits, so exposures from 16 up count as unflagged.
        if (b >= 16 || !((g[x] >> b) & 1u)) u = static_cast<uint16_t>(std::clamp(K - std::max({s0, s1, s2}), 0, F));
        // Two bytes per pixel never overtake the three or more bytes per pixel being read, so
        // unread samples stay intact. memcpy is needed because an 8-bit crop with odd x0 starts at
        // an odd address.
        std::memcpy(wrow + 2 * x, &u, 2);
      }
    }
  });
  // The order must run from bright to dark, one full pass at a time, since each pass blends
  // against the weight left by the one before. The brightest exposure's samples are already
  // overwritten and are not read again.
  for (int e = n - 2; e >= 0; --e) {
    make_curve(md, gains, e, lookup.data());
    const unsigned bit = e < 16 ? 1u << e : 0u;
    cv::parallel_for_(cv::Range(0, r->height), [&](const cv::Range& rows) {
      for (int y = rows.start; y < rows.end; ++y) {
        const T* p = row_of<T>(md->images[e], md->y0 + y) + 3 * md->x0;
        const uint16_t* g = ghost.ptr<uint16_t>(md->y0 + y) + md->x0;
        uint8_t* wrow = weight_row(y);
        float* c0 = r->rows_c0[y];
        float* c1 = r->rows_c1[y];
        float* c2 = r->rows_c2[y];
        for (int x = 0; x < w; ++x, p += 3) {
          // A ghosted pixel keeps both its value and its weight, so the next darker exposure can
          // still fill in. If all darker ones are flagged, the earlier value stays.
          if (g[x] & bit) continue;
          uint16_t u;
          std::memcpy(&u, wrow + 2 * x, 2);
          if (u >= F) continue;
          const int s0 = p[0], s1 = p[1], s2 = p[2];
          if (u == 0) {
            c0[x] = lookup[s0];
            c1[x] = lookup[s1];
            c2[x] = lookup[s2];
          } else {
            // With F = 16 and u = 4, a quarter of the brighter value is kept and three quarters
            // come from this exposure.
            c0[x] = (c0[x] * u + lookup[s0] * (F - u)) / F;
            c1[x] = (c1[x] * u + lookup[s1] * (F - u)) / F;
            c2[x] = (c2[x] * u + lookup[s2] * (F - u)) / F;
          }
          // The weight now describes this exposure's own samples, which decides how much the next
          // darker one may add.
          u = static_cast<uint16_t>(std::clamp(K - std::max({s0, s1, s2}), 0, F));
          std::memcpy(wrow + 2 * x, &u, 2);
        }
      }
    });
  }
}

}  // namespace

// Fits the gain that best maps the brighter exposure's linear light l to the darker one's m by
// weighted least squares, sum(q l m) / sum(q l l), over the codes between c and b. For 16-bit
// levels, 61439 and 57343 scale to 239 and 223, the same span as in 8 bits.
float cal_ed(int levels, int b, int c, Cubic_spline& curve, const Gamma_trans& transfer) {
  if (levels > 256) {
    c = c * 256 / levels;
    b = b * 256 / levels;
    levels = 256;
  }
  double num = 0.0, den = 0.0;
  for (int g = 1; g <= b - c - 1; ++g) {
    // A parabola that favours the middle of the span: for a width of 16 it is 15 at g = 1, 64 at g
    // = 8 and 15 again at g = 15.
    const double q = g * (b - c - g);
    const float h = (c + g + 0.5f) / levels;
    float mh;
    curve.calculate(h, mh);
    const double l = transfer.decode(h), m = transfer.decode(mh);
    num += q * l * m;
    den += q * l * l;
  }
  return den > 0.0 ? static_cast<float>(num / den) : 1.f;
}

// Fills lookup with the radiance of each code of exposure e on the scale of exposure 0. It tries
// brighter exposures first, then e itself, then darker ones, each filling the share its
// predecessor left, so the passes of the ghost merge join without steps. The search relies on the
// luma curves not decreasing.
void make_curve(MergeData* md, const std::vector<float>& gains, int e, float* lookup) {
  const int n = md->count();
  const int L = md->levels;
  const int K = 15 * L / 16 - 1;
  const int F = L / 16;
  const Gamma_trans& tr = md->transfer;
  // For each brighter exposure, pos is the first code whose mapped value reaches x: -1 means not
  // searched yet, K + 1 means beyond the usable codes. As x grows with v, it only moves forward.
  std::vector<int> pos(n, -1);
  std::vector<float> ylo(n, 0.f), yhi(n, 0.f);
  for (int v = 0; v < L; ++v) {
    const float x = (v + 0.5f) / L;
    bool first = true;
    float wprev = 0.f, w = 0.f;
    auto blend = [&](float val) {
      if (first) {
        lookup[v] = val;
        first = false;
      } else {
        lookup[v] = lookup[v] * wprev + val * (1.f - wprev);
      }
    };
    bool done = false;
    for (int k = n - 1; k >= e + 1; --k) {
      if (pos[k] == -1) {
        const float ytop = chain_value(md, k, e, (K + 0.5f) / L);
        if (ytop < x) {
          pos[k] = K + 1;
        } else {
          // The search keeps value(lo) < x <= value(hi), with -1 standing for value 0. Later codes
          // step on from the result instead of searching again.
          int lo = -1, hi = K;
          float yl = 0.f, yh = ytop;
          while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            const float y = chain_value(md, k, e, (mid + 0.5f) / L);
            if (y < x) {
              lo = mid;
              yl = y;
            } else {
              hi = mid;
              yh = y;
            }
          }
          pos[k] = hi;
          ylo[k] = yl;
          yhi[k] = yh;
        }
      } else {
        while (pos[k] <= K && yhi[k] < x) {
          ylo[k] = yhi[k];
          pos[k] += 1;
          yhi[k] = chain_value(md, k, e, (pos[k] + 0.5f) / L);
        }
      }
      if (pos[k] > K) continue;
      const float p = static_cast<float>(pos[k]);
      // Interpolates between the centres of codes p - 1 and p. With p = 100, ylo = 0.20, yhi =
      // 0.21 and x = 0.205, c is 100. The divisor is positive because ylo < x <= yhi.
      const float c = ((p + 0.5f) * (x - ylo[k]) + std::max(0.f, p - 0.5f) * (yhi[k] - x)) / (yhi[k] - ylo[k]);
      w = (K + 0.5f - c) / F;
      blend(tr.decode(c / L) * gains[k]);
      if (w >= 1.f) {
        done = true;
        break;
      }
      wprev = w;
    }
    if (done) continue;
    // Exposure 0 is used even when too bright, as nothing darker exists; this guarantees that the
    // entry gets a value.
    if (e == 0 || v < K) {
      w = static_cast<float>(K - v) / F;
      blend(tr.decode(x) * gains[e]);
    } else {
      w = wprev;
    }
    int k = e;
    float xx = x;
    while (w < 1.f && k > 0) {
      wprev = w;
      // Skips darker exposures whose mapped code is still too bright, but stops at exposure 0 and
      // accepts it whatever its weight.
      do {
        md->curve_luma[k - 1].calculate(xx, xx);
        --k;
        w = K + 0.5f - L * xx;
      } while (w <= 0.f && k > 0);
      w /= F;
      blend(tr.decode(xx) * gains[k]);
    }
  }
}

void center_img_linear(Merge_result* r, float maximum, float minimum) {
  // The middle of the log2 range becomes 1.0: extremes of -4 and 6 give a centre of 1 and outputs
  // from 2^-5 to 2^5.
  const float centre = (maximum + minimum) / 2.f;
  const int w = r->width;
  cv::parallel_for_(cv::Range(0, r->height), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y)
      for (float** plane : {r->rows_c0, r->rows_c1, r->rows_c2}) {
        float* p = plane[y];
        for (int x = 0; x < w; ++x) p[x] = std::exp2(p[x] - centre);
      }
  });
}

// Applies the same centring but leaves the planes in log2.
void center_img(Merge_result* r, float maximum, float minimum) {
  const float centre = (maximum + minimum) / 2.f;
  for (int y = 0; y < r->height; ++y)
    for (float** plane : {r->rows_c0, r->rows_c1, r->rows_c2})
      for (int x = 0; x < r->width; ++x) plane[y][x] -= centre;
}

int merge_img_smp(MergeData* md, hmProgressCallback progress) {
  const int L = md->levels;
  std::vector<float> table(L);
  Merge_result* r = md->result;
  if (md->count() == 1) {
    md->fill_table(md->curve_data, table.data(), L, 0, true);
    if (md->is_16bit)
      _merge_img_single<65536, uint16_t>(md, r, table.data());
    else
      _merge_img_single<256, uint8_t>(md, r, table.data());
    return 0;
  }
  // The weighted mean works in log2, so the table is requested with linear false here, unlike the
  // single-exposure case.
  md->fill_table(md->curve_data, table.data(), L, 0, false);
  if (!md->ghost_mask.empty()) {
    if (md->is_16bit)
      _merge_img_antighost<65536, uint16_t>(md, r);
    else
      _merge_img_antighost<256, uint8_t>(md, r);
  } else {
    if (md->is_16bit)
      _merge_img_smp<65536, uint16_t>(md, r, md->evs.data(), table.data(), 0.07f, 0.0f, progress);
    else
      _merge_img_smp<256, uint8_t>(md, r, md->evs.data(), table.data(), 0.07f, 0.0f, progress);
  }
  return 0;
}

}  // namespace hm

extern "C" int hmMergeN(MergeData* md, float* planes, Merge_result** out, float* ev_range, int,
                        hmProgressCallback progress) {
  if (!md) return -5;
  if (!md->curve_set) return -5;
  try {
    // The default curve is a heap copy of the transfer. Data, release function and table filler
    // must be set together, since the latter two interpret the untyped pointer.
    if (!md->curve_data) {
      auto* t = new Gamma_trans(md->transfer);
      md->curve_data = t;
      md->release_curve_data = hm::release_gamma;
      md->fill_table = hm::fill_curve_gamma;
    }
    if (md->evs.empty()) {
      hm::cal_ev_first(md);
      md->ev_estimated = true;
    }
    // A result handed out by an earlier call is released here, so callers must finish with it
    // before merging again.
    if (md->result && md->result->release) md->result->release(md->result);
    md->result = nullptr;
    const int w = md->x1 - md->x0, h = md->y1 - md->y0;
    md->result = create_result(w, h);
    if (!md->result) return -2;
    Merge_result* r = md->result;
    if (planes) {
      // The caller's buffer holds 3 * w * h floats, one whole plane after another. For w = 4 and h
      // = 2, row 1 of the second plane starts at 12. In this mode out is not written.
      const size_t plane = static_cast<size_t>(w) * h;
      for (int y = 0; y < h; ++y) {
        r->rows_c0[y] = planes + static_cast<size_t>(y) * w;
        r->rows_c1[y] = planes + plane + static_cast<size_t>(y) * w;
        r->rows_c2[y] = planes + 2 * plane + static_cast<size_t>(y) * w;
      }
    } else {
      if (aloc_result_color(r) != 0) return -2;
      if (out) *out = r;
    }
    hm::merge_img_smp(md, progress);
    if (ev_range) {
      const auto [mn, mx] = std::minmax_element(md->evs.begin(), md->evs.end());
      *ev_range = (*mx - *mn) + 12.0f;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (...) {
    // No exception may cross the C interface, so any other failure is also reported as -2.
    return -2;
  }
}
