// The effect engine on a 12-megapixel photo, in one run:
//   fx with a lomo id (0) and a texture2 id (42, overlay 100)   beside memcpy of the picture
//   doShiftStart + one AppplyShiftRound                         beside a cv::pyrDown chain with
//                                                               cv::GaussianBlur doing comparable work
#include "bench_common.h"
#include "engine/effects/EffectUtil.h"
#include "engine/effects/tiltshift.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct IplRelease {
  void operator()(IplImage* p) const { cvReleaseImage(&p); }
};
using Ipl = std::unique_ptr<IplImage, IplRelease>;

// A photo-like picture: smooth colour fields with detail, opaque.
Ipl makePhoto(int w, int h, int channels) {
  Ipl img(cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, channels));
  cv::Mat m = cv::cvarrToMat(img.get());
  cv::Mat noise(h, w, CV_8UC(channels));
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::GaussianBlur(noise, m, cv::Size(0, 0), 3.0);
  if (channels == 4) m.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[0] = 255; });
  return img;
}

// The texture the texture2 script names, read once; the loader hands out copies so that only
// the effect is timed, not the decoding.
const IplImage* texture() {
  static Ipl tex = [] {
    const char* dir = std::getenv("VORANDEL_RESOURCES");
    cv::Mat m;
    if (dir) m = cv::imread(std::string(dir) + "/m_Texturize2_1.jpg", cv::IMREAD_COLOR);
    if (m.empty()) {  // no generated pictures: a grey texture of the same size
      m.create(1200, 1600, CV_8UC3);
      cv::randn(m, cv::Scalar::all(128), cv::Scalar::all(20));
    }
    Ipl t(cvCreateImage(cvSize(m.cols, m.rows), IPL_DEPTH_8U, 4));
    cv::Mat out = cv::cvarrToMat(t.get());
    cv::Mat bgra;
    cv::cvtColor(m, bgra, cv::COLOR_BGR2BGRA);
    const int from_to[] = {3, 0, 2, 1, 1, 2, 0, 3};
    cv::mixChannels(&bgra, 1, &out, 1, from_to, 4);
    return t;
  }();
  return tex.get();
}

IplImage* loader(_EffectType, const char*, void*) { return cvCloneImage(texture()); }

void BM_memcpy(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  Ipl src = makePhoto(d.width, d.height, 4), dst = makePhoto(d.width, d.height, 4);
  for (auto _ : state) {
    std::memcpy(dst->imageData, src->imageData, static_cast<size_t>(src->imageSize));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * src->imageSize);
}

void BM_fx(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  Ipl src = makePhoto(d.width, d.height, 4), dst = makePhoto(d.width, d.height, 4);
  const int id = static_cast<int>(state.range(0));
  texture();
  for (auto _ : state) {
    fx(src.get(), dst.get(), id, nullptr, nullptr, &loader, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * src->imageSize);
}

void BM_tiltShift(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  Ipl src = makePhoto(d.width, d.height, 3), dst = makePhoto(d.width, d.height, 3);
  for (auto _ : state) {
    ShiftData* h = doShiftStart(src.get(), nullptr, nullptr);
    AppplyShiftRound(h, dst.get(), 0.009f, d.width / 2, d.height / 2, d.height / 8, d.height / 3, nullptr, 1,
                     nullptr, nullptr);
    doShiftEnd(h, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * src->imageSize);
}

// The two halves of the tilt-shift on their own: building the pyramid, and one render from it.
void BM_tiltShiftStart(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  Ipl src = makePhoto(d.width, d.height, 3);
  for (auto _ : state) {
    ShiftData* h = doShiftStart(src.get(), nullptr, nullptr);
    benchmark::ClobberMemory();
    doShiftEnd(h, nullptr, nullptr);
  }
}

void BM_tiltShiftRound(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  Ipl src = makePhoto(d.width, d.height, 3), dst = makePhoto(d.width, d.height, 3);
  ShiftData* h = doShiftStart(src.get(), nullptr, nullptr);
  for (auto _ : state) {
    AppplyShiftRound(h, dst.get(), 0.009f, d.width / 2, d.height / 2, d.height / 8, d.height / 3, nullptr, 1,
                     nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  doShiftEnd(h, nullptr, nullptr);
}

// OpenCV's way to the same kind of result: a pyramid of eight reductions and one full-size
// Gaussian blur of the strength the tilt-shift reaches at its top level.
void BM_opencvPyramidBlur(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  Ipl src = makePhoto(d.width, d.height, 3), dst = makePhoto(d.width, d.height, 3);
  const cv::Mat in = cv::cvarrToMat(src.get());
  cv::Mat out = cv::cvarrToMat(dst.get());
  for (auto _ : state) {
    cv::Mat level = in;
    for (int j = 0; j < 8 && level.cols >= 6 && level.rows >= 6; ++j) {
      cv::Mat next;
      cv::pyrDown(level, next);
      level = next;
    }
    cv::GaussianBlur(in, out, cv::Size(0, 0), 8.0);
    benchmark::DoNotOptimize(level.data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * src->imageSize);
}

BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fx)->Arg(0)->Arg(42)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tiltShift)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tiltShiftStart)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tiltShiftRound)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_opencvPyramidBlur)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
