// Range factors (luminance and colour ratios, luminance floor and offset), reduced copies of
// the planes, and the light map of the two darkest exposures.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "engine/hdr/hdrmerge_internal.h"

namespace hm {

// 1e-40 rounds to the denormal 9.99994610111476e-41. Comparisons against it are made in double
// precision, where 1e-40 is a normal number, so that a flush-to-zero or denormals-are-zero
// floating-point mode cannot turn the black test into "L < 0".
const float L_min_store = 1e-40f;
// Splits the merged planes into colour ratios and luminance and derives the range figures from
// them. hmCalculateFactor works in place on the handle's result: it divides each pixel by its
// luminance while gathering the extremes, bestGuessOffset then lifts dark luminances to a floor
// and solves for the offset, and only then are the reduced copies made, so they contain the lifted
// values. The reduction method depends on the target size. hmDumpLM stands apart from this path
// and reads the exposures directly.
static constexpr double kLMin = 1e-40;

// Lifts luminances in L to a floor, the larger of minimum and maximum / 2^range: maximum 16, range
// 3 and minimum 0.5 give 2. The returned offset x is sought so that, with x added to floor, mean
// and maximum, the geometric mean lies at the share p of the log range.
float bestGuessOffset(double range, float* lum_floor, float maximum, float minimum, int width, int height,
                      float** L) {
  const double mx = maximum;
  const double floor = std::max(static_cast<double>(minimum), mx / std::pow(2.0, range));
  if (lum_floor) *lum_floor = static_cast<float>(floor);
  const float floorf = static_cast<float>(floor);
  const double lnMin = std::log(floor + kLMin);
  const double lnMax = std::log(mx + kLMin);
  const double span = lnMax - lnMin;
  // A flat or black picture has no span: every pixel falls in bin 0.
  const double binScale = span > 0.0 ? 1023.0 / span : 0.0;

  std::vector<int64_t> hist(HIST_NUM, 0);
  double sum = 0.0;
  std::mutex lock;
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
    std::vector<int64_t> local(HIST_NUM, 0);
    double lsum = 0.0;
    for (int y = rows.start; y < rows.end; ++y) {
      float* row = L[y];
      double rsum = 0.0;
      for (int x = 0; x < width; ++x) {
        // Compared in double: a denormal floor must still lift a black luminance.
        if (static_cast<double>(row[x]) < floor) row[x] = floorf;
        const double l = std::log(static_cast<double>(row[x]) + kLMin);
        rsum += l;
        const int bin = std::clamp(static_cast<int>((l - lnMin) * binScale + 0.5), 0, HIST_NUM - 1);
        ++local[bin];
      }
      lsum += rsum;
    }
    std::lock_guard<std::mutex> g(lock);
    for (int i = 0; i < HIST_NUM; ++i) hist[i] += local[i];
    sum += lsum;
  }, stripes(height));
  // Nothing to spread: the offset that keeps a flat picture as it is.
  if (!(span > 0.0)) return 0.0f;
  const int64_t N = static_cast<int64_t>(width) * height;
  const double avg = N > 0 ? sum / static_cast<double>(N) : lnMin;
  int lo = 0, hi = HIST_NUM - 1;
  // Trims about one percent of the pixels at each end. With 1000 pixels q is 10; if bins 0 to 2
  // hold 4 each, the count reaches 12 at bin 2 and lo becomes 3. Below 100 pixels q would be 0 and
  // the first bin would pass at once, so the full range stays.
  if (N >= 100) {
    const int64_t q = N / 100;
    int64_t run = 0;
    for (int i = 0; i < HIST_NUM; ++i) {
      run += hist[i];
      if (run >= q) {
        lo = 1 + i;
        break;
      }
    }
    run = 0;
    for (int i = HIST_NUM - 1; i >= 0; --i) {
      run += hist[i];
      if (run >= q) {
        hi = i - 1;
        break;
      }
    }
  }
  const double lowLog = std::max(lo / 1023.0 * span + lnMin, lnMin);
  const double highLog = std::min(hi / 1023.0 * span + lnMin, lnMax);
  // Where the mean lies between the trimmed ends sets p: 0.35 in the middle, 0.7 at the bright
  // end, 0.175 at the dark end.
  const double a = avg - lowLog, b = highLog - avg;
  // Without spread (a flat picture) the key is balanced: exponent 0.
  const double p = (a + b) != 0.0 && std::isfinite((a - b) / (a + b)) ? 0.35 * std::pow(2.0, (a - b) / (a + b)) : 0.35;

  const double eps = kLMin, ea = std::exp(avg);
  // One Newton step on f(x) = ((mx + x) / (floor + x))^p - (ea + x) / (floor + x), where ea is the
  // geometric mean and fd the derivative of f.
  auto step = [&](double x) {
    const double d = floor + x + eps;
    const double r = (mx + x + eps) / d;
    const double f = std::pow(r, p) - (ea + x + eps) / d;
    const double fd = p * std::pow(r, p - 1.0) * (floor - mx) / (d * d) - (floor - ea) / (d * d);
    const double nx = x - f / fd;
    return std::isfinite(nx) ? nx : x;  // no slope (flat picture): the offset stays put
  };
  double x = 0.0;
  for (int it = 0; it < 21; ++it) {
    x = step(x);
    // Keeps floor + x from going negative, since both quotients divide by it and pow needs a
    // positive base. An x above 5 is dropped and replaced by a single step from 0.
    if (x < -floor) x = -floor / 2.0;
    if (x > 5.0) {
      x = step(0.0);
      if (x < -floor) x = -floor / 2.0;
    }
  }
  return static_cast<float>(x);
}

// Averages 2 x 2 blocks. An odd last row or column is left out: a width of 5 uses columns 0 to 3.
void down_scalef(float** src, int w, int h, float* dst) {
  const int hw = w / 2, hh = h / 2;
  for (int i = 0; i < hh; ++i) {
    const float* r0 = src[2 * i];
    const float* r1 = src[2 * i + 1];
    float* d = dst + static_cast<size_t>(i) * hw;
    for (int j = 0; j < hw; ++j) d[j] = (r0[2 * j] + r0[2 * j + 1] + r1[2 * j] + r1[2 * j + 1]) * 0.25f;
  }
}

void down_tom(const float* src, int w, int h, float* dst, int tw, int th) {
  if (w == tw && h == th) {
    std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(w) * h);
    return;
  }
  cv::Mat s(h, w, CV_32FC1, const_cast<float*>(src));
  cv::Mat d(th, tw, CV_32FC1, dst);
  // Bilinear sampling reads two neighbours per axis and would skip source pixels when shrinking by
  // more than half, so those cases average by area.
  const int interp = (tw < w / 2 || th < h / 2) ? cv::INTER_AREA : cv::INTER_LINEAR;
  cv::resize(s, d, d.size(), 0, 0, interp);
}

void down_lsf(float** src, unsigned w, unsigned h, float* dst, unsigned tw, unsigned th) {
  if (th == 0 || tw == 0) return;
  if (w == tw && h == th) {
    for (unsigned i = 0; i < h; ++i) std::memcpy(dst + static_cast<size_t>(i) * w, src[i], sizeof(float) * w);
    return;
  }
  // A 16.16 fixed-point step shared by both axes, which keeps the proportions and may leave the
  // right or bottom edge unread. From 1600 x 1000 to 1000 x 800 the ratios are 1.6 and 1.25; 1.25
  // is used, and columns beyond 1249 are not read.
  const uint64_t step = std::min(static_cast<uint64_t>(h) * 65536 / th, static_cast<uint64_t>(w) * 65536 / tw);
  for (unsigned i = 0; i < th; ++i) {
    const uint64_t py = i * step;
    const unsigned sy = std::min(static_cast<unsigned>(py >> 16), h - 1);
    const unsigned sy1 = std::min(sy + 1, h - 1);
    const float fy = static_cast<float>(py & 0xffff) / 65536.f;
    for (unsigned j = 0; j < tw; ++j) {
      const uint64_t px = j * step;
      const unsigned sx = std::min(static_cast<unsigned>(px >> 16), w - 1);
      const unsigned sx1 = std::min(sx + 1, w - 1);
      const float fx = static_cast<float>(px & 0xffff) / 65536.f;
      const float top = src[sy][sx] * (1.f - fx) + src[sy][sx1] * fx;
      const float bot = src[sy1][sx] * (1.f - fx) + src[sy1][sx1] * fx;
      dst[static_cast<size_t>(i) * tw + j] = top * (1.f - fy) + bot * fy;
    }
  }
}

// An exact half is a plain box average; smaller targets are halved first and then resized; others
// are sampled straight from the source. Returns 0 only if the scratch plane cannot be allocated,
// and down_tofs then copies nearest pixels, which needs no memory.
int down_tof(float** src, int w, int h, float* dst, int tw, int th) {
  const int hw = w / 2, hh = h / 2;
  if (tw == hw && th == hh) {
    down_scalef(src, w, h, dst);
  } else if (tw < hw || (tw == hw && th < hh)) {
    std::unique_ptr<float[]> work(new (std::nothrow) float[static_cast<size_t>(hw) * hh]);
    if (!work) return 0;
    down_scalef(src, w, h, work.get());
    down_tom(work.get(), hw, hh, dst, tw, th);
  } else {
    down_lsf(src, w, h, dst, tw, th);
  }
  return 1;
}

int down_tofs(float** src, int w, int h, float* dst, int tw, int th) {
  if (down_tof(src, w, h, dst, tw, th)) return 1;
  for (int i = 0; i < th; ++i)
    for (int j = 0; j < tw; ++j)
      dst[static_cast<size_t>(i) * tw + j] = src[static_cast<int64_t>(i) * h / th][static_cast<int64_t>(j) * w / tw];
  return 1;
}

namespace {

template <int depth, typename T>
void dump_lm(IplImage* lm, const IplImage* first, const IplImage* second, int x0, int y0) {
  for (int y = 0; y < lm->height; ++y) {
    const T* s = reinterpret_cast<const T*>(first->imageData + static_cast<size_t>(y0 + y) * first->widthStep) + 3 * x0;
    const T* t = reinterpret_cast<const T*>(second->imageData + static_cast<size_t>(y0 + y) * second->widthStep) + 3 * x0;
    uint8_t* d = reinterpret_cast<uint8_t*>(lm->imageData + static_cast<size_t>(y) * lm->widthStep);
    for (int x = 0; x < lm->width; ++x, s += 3, t += 3) {
      // The weights add up to 32768, so S >> 15 is the sum of both luminances: 30 and 90 give 120,
      // while 100 and 180 give 280, cut to 255. The 16-bit case drops 8 more bits, and an S of
      // 2^31 or more would reach 256, hence its test.
      const int64_t S = (int64_t(s[2]) + t[2]) * 9798 + (int64_t(s[1]) + t[1]) * 19234 + (int64_t(s[0]) + t[0]) * 3736;
      if constexpr (depth == 8)
        d[x] = static_cast<uint8_t>(std::min<int64_t>(S >> 15, 255));
      else
        d[x] = S > INT32_MAX ? 255 : static_cast<uint8_t>(S >> 23);
    }
  }
}

}  // namespace

}  // namespace hm

extern "C" {

void hmCalculateFactor(MergeData* md, float* reduced_planes, float* reduced_lum, int tw, int th, float* lum_max,
                       float* lum_min, const void* caller_planes, float* caller_lum, float ev_range,
                       float* lum_floor, float* offset) {
  if (!md || !md->result) return;
  try {
    Merge_result* r = md->result;
    const int w = r->width, h = r->height;
    if (caller_planes) {
      if (!caller_lum) return;
      // The caller keeps this storage: the record's rows merely point into caller_lum, packed
      // without padding, and the record stays with the handle.
      for (int i = 0; i < h; ++i) r->rows_lum[i] = caller_lum + static_cast<size_t>(i) * w;
    } else {
      // The handle gives up the record only after this allocation has worked. With result null, a
      // further call returns at once.
      if (aloc_result_lum(r) != 0) return;
      md->result = nullptr;  // the caller owns the record from here on
    }
    // Starting at the black value makes a wholly black picture report equal extremes, which
    // bestGuessOffset answers with offset 0.
    float gmax = hm::L_min_store, gmin = 1e20f;
    std::mutex lock;
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
      float lmax = hm::L_min_store, lmin = 1e20f;
      for (int y = rows.start; y < rows.end; ++y) {
        float* c0 = r->rows_c0[y];
        float* c1 = r->rows_c1[y];
        float* c2 = r->rows_c2[y];
        float* lum = r->rows_lum[y];
        for (int x = 0; x < w; ++x) {
          // For c2 = 0.5, c1 = 0.25 and c0 = 0.125, L is 0.3105 and the ratios are about 1.61,
          // 0.81 and 0.40; a ratio times L gives the plane value back.
          const float L = 0.299f * c2[x] + 0.587f * c1[x] + 0.114f * c0[x];
          if (!(static_cast<double>(L) >= hm::kLMin)) {  // black (or not a number): neutral
            lum[x] = hm::L_min_store;
            c0[x] = c1[x] = c2[x] = 1.0f;
          } else {
            lum[x] = L;
            // In double: 1 / L of a denormal luminance would overflow a float.
            const double inv = 1.0 / static_cast<double>(L);
            c0[x] = static_cast<float>(c0[x] * inv);
            c1[x] = static_cast<float>(c1[x] * inv);
            c2[x] = static_cast<float>(c2[x] * inv);
          }
          if (static_cast<double>(lum[x]) > static_cast<double>(lmax)) lmax = lum[x];
          if (static_cast<double>(lum[x]) < static_cast<double>(lmin)) lmin = lum[x];
        }
      }
      std::lock_guard<std::mutex> g(lock);
      if (static_cast<double>(lmax) > static_cast<double>(gmax)) gmax = lmax;
      if (static_cast<double>(lmin) < static_cast<double>(gmin)) gmin = lmin;
    }, hm::stripes(h));
    if (lum_max) *lum_max = gmax;
    if (lum_min) *lum_min = gmin;
    // Needs the extremes of the whole picture and must come before the reduction, because it
    // changes rows_lum. lum_min keeps the value from before the lift.
    const float off = hm::bestGuessOffset(ev_range, lum_floor, gmax, gmin, w, h, r->rows_lum);
    if (offset) *offset = off;
    if (reduced_planes && tw > 0 && th > 0) {
      // The reduced planes lie one after another in the order c0, c1, c2, so the buffer must hold
      // 3 * tw * th floats.
      const size_t plane = static_cast<size_t>(tw) * th;
      hm::down_tofs(r->rows_c0, w, h, reduced_planes, tw, th);
      hm::down_tofs(r->rows_c1, w, h, reduced_planes + plane, tw, th);
      hm::down_tofs(r->rows_c2, w, h, reduced_planes + 2 * plane, tw, th);
      if (reduced_lum) hm::down_tofs(r->rows_lum, w, h, reduced_lum, tw, th);
    }
  } catch (...) {
  }
}

int hmDumpLM(MergeData* md, IplImage* lm) {
  if (!md || !lm || md->count() < 2) return 0;
  try {
    // Puts the two darkest exposures at indices 0 and 1, which are read below.
    md->sort_image();
    // The map is read at its own size from the crop's corner: it must fit inside the crop.
    if (lm->depth != IPL_DEPTH_8U || lm->nChannels != 1 || lm->width > md->x1 - md->x0 ||
        lm->height > md->y1 - md->y0)
      return 0;
    if (md->is_16bit)
      hm::dump_lm<16, uint16_t>(lm, md->images[0], md->images[1], md->x0, md->y0);
    else
      hm::dump_lm<8, uint8_t>(lm, md->images[0], md->images[1], md->x0, md->y0);
  } catch (...) {
    return -2;
  }
  return 0;
}

}  // extern "C"
