// Colour-map engine on a 12-megapixel photo, each beside its peer in the same run:
//   ptApplyMap with a typical adjust map   vs memcpy of the picture and cv::LUT (3-channel table)
//   ptSmoothFilterSP at radius 2, 4 and 6  vs cv::sepFilter2D with the same taps
// The last argument is the thread count given to OpenCV's pool: 0 = all cores (the way the app
// runs), 1 = one thread (a per-core comparison that other load on the machine disturbs less).
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_common.h"
#include "engine/colormap/PColorMapEx.h"

namespace {

struct IplRelease {
  void operator()(IplImage* p) const { cvReleaseImage(&p); }
};
using Ipl = std::unique_ptr<IplImage, IplRelease>;

struct MapRelease {
  void operator()(ColorMap* m) const { ptDeleteColorMap(m); }
};

// A photo-like A, R, G, B picture: smooth colour fields with fine texture, deterministic.
Ipl makePhoto() {
  const vbench::Dims d = vbench::photo12mp();
  Ipl img(cvCreateImage(cvSize(d.width, d.height), IPL_DEPTH_8U, 4));
  uint32_t s = 2463534242u;
  for (int y = 0; y < d.height; ++y) {
    auto* p = reinterpret_cast<uint8_t*>(img->imageData + static_cast<size_t>(y) * img->widthStep);
    for (int x = 0; x < d.width; ++x, p += 4) {
      s ^= s << 13; s ^= s >> 17; s ^= s << 5;
      const int n = static_cast<int>(s & 15) - 8;
      const double u = static_cast<double>(x) / d.width, v = static_cast<double>(y) / d.height;
      p[0] = 255;
      p[1] = cv::saturate_cast<uint8_t>(128 + 90 * std::sin(6.0 * u + 1.0) * std::cos(3.0 * v) + n);
      p[2] = cv::saturate_cast<uint8_t>(110 + 80 * std::sin(4.0 * v + 2.0 * u) + n);
      p[3] = cv::saturate_cast<uint8_t>(100 + 70 * std::cos(5.0 * u - 3.0 * v) + n);
    }
  }
  return img;
}

Ipl blankLike(const IplImage* src) {
  Ipl img(cvCreateImage(cvGetSize(src), src->depth, src->nChannels));
  std::memset(img->imageData, 0, static_cast<size_t>(img->imageSize));
  return img;
}

// The adjust tool's map: brightness, saturation, contrast, lens falloff, white balance,
// highlights and shadows, in the adjust bridge's order.
std::unique_ptr<ColorMap, MapRelease> adjustMap() {
  std::unique_ptr<ColorMap, MapRelease> m(ptNewColorMap());
  ptBrightnessSP(m.get(), 20);
  ptAdjustColorGlobalSP(m.get(), 0, 25);
  ptContrastSP(m.get(), 15);
  ptLensCorrection(m.get(), -100, 40);
  ptWhiteBalanceSP(m.get(), 5600.0, 1.02);
  ptLightDarkSP(m.get(), -25, 30);
  return m;
}

// Sets OpenCV's thread count for one benchmark (0 keeps the default) and restores it.
class ThreadScope {
 public:
  explicit ThreadScope(int64_t threads) : saved_(cv::getNumThreads()) {
    if (threads > 0) cv::setNumThreads(static_cast<int>(threads));
  }
  ~ThreadScope() { cv::setNumThreads(saved_); }
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;

 private:
  int saved_;
};

void setBytes(benchmark::State& state, const IplImage* img) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * img->imageSize);
}

void BM_ApplyMap_Adjust(benchmark::State& state) {
  const ThreadScope threads(state.range(0));
  Ipl src = makePhoto();
  Ipl dst = blankLike(src.get());
  auto map = adjustMap();
  for (auto _ : state) {
    const int r = ptApplyMap(src.get(), nullptr, dst.get(), map.get(), nullptr, nullptr);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  setBytes(state, src.get());
}

void BM_Memcpy_Picture(benchmark::State& state) {
  Ipl src = makePhoto();
  Ipl dst = blankLike(src.get());
  for (auto _ : state) {
    std::memcpy(dst->imageData, src->imageData, static_cast<size_t>(src->imageSize));
    benchmark::ClobberMemory();
  }
  setBytes(state, src.get());
}

// cv::LUT over the same pixels as a 3-channel picture with a 3-channel table.
void BM_CvLUT_3Channel(benchmark::State& state) {
  const ThreadScope threads(state.range(0));
  Ipl photo = makePhoto();
  cv::Mat argb = cv::cvarrToMat(photo.get());
  cv::Mat bgr;
  cv::cvtColor(argb, bgr, cv::COLOR_BGRA2BGR);  // channel order is irrelevant to the cost
  cv::Mat lut(1, 256, CV_8UC3);
  for (int i = 0; i < 256; ++i)
    lut.at<cv::Vec3b>(0, i) = cv::Vec3b(cv::saturate_cast<uint8_t>(i * 1.1), cv::saturate_cast<uint8_t>(i * 0.9),
                                        cv::saturate_cast<uint8_t>(255.0 * std::sqrt(i / 255.0)));
  cv::Mat out(bgr.size(), bgr.type());
  for (auto _ : state) {
    cv::LUT(bgr, lut, out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bgr.total() * bgr.elemSize()));
}

// Taps the filter uses for a radius, and the normalised Gaussian over them.
int tapsFor(double radius) {
  if (radius < 0.5) return 3;
  if (radius < 1.5) return 5;
  if (radius < 2.5) return 7;
  if (radius < 4.5) return 11;
  if (radius < 7.5) return 17;
  return 27;
}

cv::Mat gaussTaps(double sigma, int n) {
  cv::Mat k(n, 1, CV_32F);
  double sum = 0.0;
  for (int j = 0; j < n; ++j) {
    const double d = j - (n - 1) / 2;
    sum += std::exp(-(d * d) / (2.0 * sigma * sigma));
  }
  for (int j = 0; j < n; ++j) {
    const double d = j - (n - 1) / 2;
    k.at<float>(j) = static_cast<float>(std::exp(-(d * d) / (2.0 * sigma * sigma)) / sum);
  }
  return k;
}

void BM_SmoothFilter(benchmark::State& state) {
  const double radius = static_cast<double>(state.range(0));
  const ThreadScope threads(state.range(1));
  Ipl src = makePhoto();
  Ipl dst = blankLike(src.get());
  std::memcpy(dst->imageData, src->imageData, static_cast<size_t>(src->imageSize));
  for (auto _ : state) {
    const int r = ptSmoothFilterSP(src.get(), dst.get(), radius, -60, 0, nullptr);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(tapsFor(radius)) + " taps");
  setBytes(state, src.get());
}

void BM_CvSepFilter2D(benchmark::State& state) {
  const double radius = static_cast<double>(state.range(0));
  const ThreadScope threads(state.range(1));
  Ipl photo = makePhoto();
  cv::Mat src = cv::cvarrToMat(photo.get());
  cv::Mat dst(src.size(), src.type());
  const cv::Mat k = gaussTaps(radius, tapsFor(radius));
  for (auto _ : state) {
    cv::sepFilter2D(src, dst, -1, k, k, cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(tapsFor(radius)) + " taps");
  setBytes(state, photo.get());
}

}  // namespace

BENCHMARK(BM_ApplyMap_Adjust)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy_Picture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvLUT_3Channel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmoothFilter)->ArgsProduct({{2, 4, 6}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvSepFilter2D)->ArgsProduct({{2, 4, 6}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
