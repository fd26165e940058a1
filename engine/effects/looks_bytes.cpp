/*
 * Builds 256-entry tone tables from ten samples, sends pictures through them with byte 0 of each
 * pixel kept, and supplies the images and row scheduling for such work. curvesImage splits its
 * rows through parallelRows and forRows; curvesRow then takes 64-byte blocks where the processor
 * allows and finishes pixel by pixel. newImageLike and ImageDeleter are two ends of one loop:
 * large pixel buffers leave a mutex-guarded pool and return to it, recognised by a tag in the
 * image header.
 */
#include "engine/effects/looks_bytes.h"

#include <opencv2/core.hpp>

#include <cstdlib>
#include <mutex>

#include <immintrin.h>

#include "engine/pixel/cpu_paths.h"

namespace looks {

// Each inner sample gets the mean of its two neighbouring slopes as tangent, or 0 where they
// change sign or one is flat, which holds a peak at its sample.
Table sampledCurve(const std::array<int, 10>& y) {
  constexpr int n = 10;
  const auto& x = kSampleX;
  double delta[n - 1], m[n];
  for (int i = 0; i < n - 1; ++i) delta[i] = double(y[i + 1] - y[i]) / double(x[i + 1] - x[i]);
  m[0] = delta[0];
  m[n - 1] = delta[n - 2];
  for (int i = 1; i < n - 1; ++i)
    m[i] = (delta[i - 1] * delta[i] <= 0) ? 0.0 : (delta[i - 1] + delta[i]) / 2.0;
  // Fritsch-Carlson limiter keeps every segment monotone.
  for (int i = 0; i < n - 1; ++i) {
    if (delta[i] == 0) {
      m[i] = m[i + 1] = 0;
      continue;
    }
    double a = m[i] / delta[i], b = m[i + 1] / delta[i];
    double s = a * a + b * b;
    // Samples 0, 16, 160 at inputs 0, 16, 32 give slopes 1 and 9 and tangents 1 and 5. In the
    // first segment s is 26 and t about 0.588, so the tangents shrink to about 0.59 and 2.94.
    if (s > 9.0) {
      double t = 3.0 / std::sqrt(s);
      m[i] = t * a * delta[i];
      m[i + 1] = t * b * delta[i];
    }
  }
  Table t{};
  // seg only moves forward because v rises. A v equal to a sample stays in the segment on its
  // left: v = 16 has s = 1, where h01 is 1 and the other weights are 0, giving y[1] exactly.
  int seg = 0;
  for (int v = 0; v < 256; ++v) {
    while (seg < n - 2 && v > x[seg + 1]) ++seg;
    double h = x[seg + 1] - x[seg];
    double s = (v - x[seg]) / h;
    double h00 = (1 + 2 * s) * (1 - s) * (1 - s), h10 = s * (1 - s) * (1 - s);
    double h01 = s * s * (3 - 2 * s), h11 = s * s * (s - 1);
    double val = h00 * y[seg] + h10 * h * m[seg] + h01 * y[seg + 1] + h11 * h * m[seg + 1];
    t[v] = static_cast<uint8_t>(clamp255(static_cast<int>(std::lround(val))));
  }
  return t;
}

namespace {

bool bytePermutes() {
  // The processor is asked once, while pr::use_avx2() is consulted again on later calls and can
  // still turn the block path off.
  static const bool vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi");
  return vbmi && pr::use_avx2();
}

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vbmi")
// The curves of 64-byte blocks: each table is four 64-byte vectors; a byte's low seven bits pick
// from one half of the table, its top bit picks the half. Returns the bytes done.
int curvesBlocksVbmi(const uint8_t* s, uint8_t* d, int n, const Curves3& t) {
  struct Lut {
    __m512i q[4];
    explicit Lut(const Table& tab) {
      for (int k = 0; k < 4; ++k) q[k] = _mm512_loadu_si512(tab.data() + 64 * k);
    }
    __m512i operator()(__m512i x) const {
      // Bit 6 picks the vector and the low six bits the entry. Byte 200 has its top bit set and 72
      // in the low seven, so it reads entry 8 of q[3], which is table entry 192 + 8 = 200.
      const __m512i lo = _mm512_permutex2var_epi8(q[0], x, q[1]);
      const __m512i hi = _mm512_permutex2var_epi8(q[2], x, q[3]);
      return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
    }
  };
  const Lut r(t.r), g(t.g), b(t.b);
  const __mmask64 red = 0x2222222222222222ULL, green = 0x4444444444444444ULL, blue = 0x8888888888888888ULL;
  int i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i x = _mm512_loadu_si512(s + i);
    __m512i v = _mm512_mask_blend_epi8(red, x, r(x));
    v = _mm512_mask_blend_epi8(green, v, g(x));
    v = _mm512_mask_blend_epi8(blue, v, b(x));
    _mm512_storeu_si512(d + i, v);
  }
  return i;
}
#pragma GCC pop_options

}  // namespace

void curvesRow(const uint8_t* s, uint8_t* d, int n, const Curves3& t) {
  // The block path stops on a multiple of 64 bytes, so the loop below resumes on a pixel boundary.
  // A row of 21 pixels has 84 bytes: one block, then five single pixels.
  int i = bytePermutes() ? curvesBlocksVbmi(s, d, n, t) : 0;
  for (; i + 4 <= n; i += 4) {
    d[i] = s[i];
    d[i + 1] = t.r[s[i + 1]];
    d[i + 2] = t.g[s[i + 2]];
    d[i + 3] = t.b[s[i + 3]];
  }
}

void curvesImage(const IplImage* src, IplImage* dst, const Curves3& t) {
  const int n = dst->width * 4;
  parallelRows(dst->height, dst->width, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) curvesRow(row(src, y), row(dst, y), n, t);
  });
}

AlphaPlane::AlphaPlane(const IplImage* img)
    : width_(img->width), height_(img->height), alpha_(size_t(img->width) * img->height) {
  parallelRows(height_, width_, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = row(img, y);
      uint8_t* d = alpha_.data() + size_t(y) * width_;
      for (int x = 0; x < width_; ++x) d[x] = s[4 * x];
    }
  });
}

void AlphaPlane::restore(IplImage* img) const {
  parallelRows(height_, width_, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      uint8_t* d = row(img, y);
      const uint8_t* s = alpha_.data() + size_t(y) * width_;
      for (int x = 0; x < width_; ++x) d[4 * x] = s[x];
    }
  });
}

namespace {

// Buffers of large temporaries, kept after use: at most kKeep of them and kKeepBytes together,
// the largest first.
// Each buffer starts with its capacity; the pixels follow at kHeader (cache-line aligned).
class ScratchPool {
 public:
  static constexpr size_t kHeader = 64;
  static constexpr size_t kKeep = 2;
  static constexpr size_t kKeepBytes = size_t(128) << 20;

  // Pixels for `bytes`: the smallest kept buffer that holds them, else a new one.
  uint8_t* take(size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      size_t best = free_.size();
      for (size_t i = 0; i < free_.size(); ++i)
        if (capacity(free_[i]) >= bytes && (best == free_.size() || capacity(free_[i]) < capacity(free_[best])))
          best = i;
      if (best < free_.size()) {
        uint8_t* b = free_[best];
        free_.erase(free_.begin() + std::ptrdiff_t(best));
        kept_ -= capacity(b);
        return b + kHeader;
      }
    }
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding; the
    // rounded size is also what the header records.
    auto* b = static_cast<uint8_t*>(std::aligned_alloc(kHeader, kHeader + roundUp(bytes)));
    if (!b) return nullptr;
    *reinterpret_cast<size_t*>(b) = roundUp(bytes);
    return b + kHeader;
  }

  // Keeps the buffer; over the limits, the smallest kept buffers go first.
  void give(uint8_t* pixels) {
    std::vector<uint8_t*> drop;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(pixels - kHeader);
      kept_ += capacity(free_.back());
      std::sort(free_.begin(), free_.end(),
                [](const uint8_t* a, const uint8_t* b) { return capacity(a) > capacity(b); });
      // The list is sorted largest first, so the back is the smallest. With 100, 60 and 20 MB, the
      // count drops the 20, then the 160 MB total drops the 60.
      while (!free_.empty() && (free_.size() > kKeep || kept_ > kKeepBytes)) {
        kept_ -= capacity(free_.back());
        drop.push_back(free_.back());
        free_.pop_back();
      }
    }
    for (uint8_t* b : drop) std::free(b);
  }

 private:
  static size_t capacity(const uint8_t* b) { return *reinterpret_cast<const size_t*>(b); }
  static size_t roundUp(size_t bytes) { return (bytes + kHeader - 1) / kHeader * kHeader; }

  std::mutex mutex_;
  std::vector<uint8_t*> free_;
  size_t kept_ = 0;
};

ScratchPool& scratchPool() {
  static ScratchPool* pool = new ScratchPool;  // never destroyed: images may be released at exit
  return *pool;
}

// Marks the images whose bytes belong to the pool (imageId is otherwise unused).
char scratchTag;

// Below this size fresh memory costs little.
constexpr size_t kPooledFrom = size_t(256) << 10;

}  // namespace

void ImageDeleter::operator()(IplImage* img) const {
  if (!img) return;
  if (img->imageId == &scratchTag) {
    // The pixel pointer is read before the header is released, since the header is gone afterwards
    // and its release does not free the pixels.
    auto* pixels = reinterpret_cast<uint8_t*>(img->imageData);
    img->imageId = nullptr;
    cvReleaseImageHeader(&img);
    scratchPool().give(pixels);
    return;
  }
  cvReleaseImage(&img);
}

ImagePtr newImageLike(const IplImage* src) {
  const CvSize size = cvSize(src->width, src->height);
  const size_t bytes = size_t(src->width) * 4 * size_t(src->height);
  // A 256 by 256 picture is exactly 262144 bytes and already uses the pool; one row less does not.
  if (bytes < kPooledFrom) return ImagePtr(cvCreateImage(size, IPL_DEPTH_8U, 4));
  uint8_t* pixels = scratchPool().take(bytes);
  if (!pixels) return ImagePtr(cvCreateImage(size, IPL_DEPTH_8U, 4));
  IplImage* img = cvCreateImageHeader(size, IPL_DEPTH_8U, 4);
  cvSetData(img, pixels, src->width * 4);
  img->imageId = &scratchTag;
  return ImagePtr(img);
}

void forRows(int height, int width, void (*body)(void*, int, int), void* ctx) {
  if (height <= 0) return;
  // Small pictures run on the calling thread. Larger ones call body concurrently with the same
  // ctx, so body must not write state shared between rows.
  if (static_cast<long long>(height) * width < 65536) {
    body(ctx, 0, height);
    return;
  }
  cv::parallel_for_(cv::Range(0, height),
                    [&](const cv::Range& r) { body(ctx, r.start, r.end); });
}

}  // namespace looks
