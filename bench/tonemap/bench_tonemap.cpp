// Tone mappers against OpenCV's on the same radiance, and the one-tap engine against memcpy.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_common.h"
#include "engine/hdr/Constant.h"
#include "engine/hdr/Tmo3.h"
#include "engine/hdr/iphone_engine.h"

namespace {

// A merged radiance picture: luminance over about five decades, colour ratios around 1.
struct Radiance {
  int w, h;
  // planes holds three full planes of n = w * h floats one after another, so pixel i of plane k is
  // planes[k * n + i].
  std::vector<float> planes, lum, lumOut;
  float max = 0, min = 0;
  cv::Mat bgr;  // the same radiance as OpenCV's tone mappers take it (3-channel float)

  explicit Radiance(vbench::Dims d) : w(d.width), h(d.height) {
    const size_t n = static_cast<size_t>(w) * h;
    planes.resize(3 * n);
    lum.resize(n);
    lumOut.resize(n);
    bgr.create(h, w, CV_32FC3);
    // The fixed seed gives the same picture in every run, so timings can be compared.
    uint32_t salt = 7;
    max = 0;
    // Starts far above the largest luminance made below (about 446), so the first pixel already
    // replaces it.
    min = 1e30f;
    for (int y = 0; y < h; ++y) {
      cv::Vec3f* row = bgr.ptr<cv::Vec3f>(y);
      for (int x = 0; x < w; ++x) {
        // A linear congruential step; the unsigned product wraps modulo 2^32 by definition.
        salt = salt * 1664525u + 1013904223u;
        const size_t i = static_cast<size_t>(y) * w + x;
        const double u = x / static_cast<double>(w), v = y / static_cast<double>(h);
        // The exponent stays within 6.1 of zero (6 from the waves, 0.1 from the noise), so L runs
        // from about 0.0022 to 446 and is never zero.
        const float L = static_cast<float>(
            std::exp(6.0 * std::sin(u * 9.0) * std::cos(v * 7.0) + 0.2 * ((salt >> 8) / 16777216.0 - 0.5)));
        lum[i] = L;
        // The planes hold ratios without the luminance: 0.5 to 1.1 here, 1 in the middle plane,
        // 0.9 to 1.3 in the last.
        planes[i] = static_cast<float>(0.8 + 0.3 * std::sin(u * 20));
        planes[n + i] = 1.0f;
        planes[2 * n + i] = static_cast<float>(1.1 + 0.2 * std::cos(v * 15));
        // Multiplies the luminance back in and reverses the plane order, since OpenCV expects blue
        // first.
        row[x] = cv::Vec3f(L * planes[2 * n + i], L * planes[n + i], L * planes[i]);
        max = std::max(max, L);
        min = std::min(min, L);
      }
    }
  }
};

// Built on the first call and then shared by the three tone-mapping benchmarks, each of which
// fetches it before its timed loop.
Radiance& radiance8mp() {
  static Radiance r(vbench::photo8mp());
  return r;
}

void BM_XDll_LocalOperator(benchmark::State& state) {
  Radiance& r = radiance8mp();
  // The loop passes Constant's tables to XDll, so this comes before it and free() after it, both
  // outside the timing.
  Constant::doInit();
  std::vector<unsigned char> out(static_cast<size_t>(r.w) * r.h * 3);
  for (auto _ : state) {
    const int res = XDll(r.w, r.h, r.planes.data(), r.lum.data(), r.lumOut.data(), r.max, r.min, 0.58f, 0.4f, 0.5f,
                         0.0f, out.data(), 0, Constant::sRGB, Constant::sRGBinv, Constant::sRGBLOG, Constant::EXP_LUT,
                         Constant::POW8_LUT, nullptr, nullptr);
    benchmark::DoNotOptimize(res);
    benchmark::DoNotOptimize(out.data());
  }
  Constant::free();
  state.SetLabel(std::to_string(r.w) + "x" + std::to_string(r.h));
}
// Wall-clock time is reported, so work handed to other threads counts as elapsed time.
BENCHMARK(BM_XDll_LocalOperator)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCV_TonemapReinhard(benchmark::State& state) {
  Radiance& r = radiance8mp();
  cv::Ptr<cv::TonemapReinhard> tm = cv::createTonemapReinhard();
  // Kept outside the loop so that later passes can reuse the buffer allocated by the first.
  cv::Mat out;
  for (auto _ : state) {
    tm->process(r.bgr, out);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCV_TonemapReinhard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCV_TonemapMantiuk(benchmark::State& state) {
  Radiance& r = radiance8mp();
  cv::Ptr<cv::TonemapMantiuk> tm = cv::createTonemapMantiuk();
  cv::Mat out;
  for (auto _ : state) {
    tm->process(r.bgr, out);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCV_TonemapMantiuk)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 12-megapixel photo, 4 bytes a pixel (skipped byte, R, G, B) as the one-tap bridge hands it over.
struct Photo {
  int w, h;
  std::vector<unsigned char> src, dst;
  // Members initialise in declaration order, so w and h must precede src, and src must precede
  // dst, which copies its size.
  explicit Photo(vbench::Dims d) : w(d.width), h(d.height), src(static_cast<size_t>(w) * h * 4), dst(src.size()) {
    uint32_t salt = 3;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        salt = salt * 1664525u + 1013904223u;
        unsigned char* p = &src[(static_cast<size_t>(y) * w + x) * 4];
        // Ranges from 10 to 170.
        const double base = 90 + 80 * std::sin(x * 0.004) * std::cos(y * 0.003);
        p[0] = 255;
        // The noise adds 0 to 15, taken from different bits of salt for each channel; this one
        // ends between 10 and 185.
        p[1] = static_cast<unsigned char>(std::clamp(base + (salt >> 28), 0.0, 255.0));
        p[2] = static_cast<unsigned char>(std::clamp(base * 0.8 + ((salt >> 20) & 15), 0.0, 255.0));
        p[3] = static_cast<unsigned char>(std::clamp(base * 0.6 + ((salt >> 12) & 15), 0.0, 255.0));
      }
  }
};

Photo& photo12mp() {
  static Photo p(vbench::photo12mp());
  return p;
}

void BM_iphone_engine(benchmark::State& state) {
  Photo& p = photo12mp();
  for (auto _ : state) {
    const int res = iphone_engine(p.src.data(), p.dst.data(), 0, p.w, p.h, 0.5, 4, 1, 1);
    benchmark::DoNotOptimize(res);
    benchmark::DoNotOptimize(p.dst.data());
  }
  state.SetLabel(std::to_string(p.w) + "x" + std::to_string(p.h));
  // Counts the source bytes once per pass, as the memcpy benchmark does, so the two rates compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.src.size()));
}
BENCHMARK(BM_iphone_engine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_memcpy_12mp(benchmark::State& state) {
  Photo& p = photo12mp();
  for (auto _ : state) {
    std::memcpy(p.dst.data(), p.src.data(), p.src.size());
    benchmark::DoNotOptimize(p.dst.data());
    // Makes the compiler treat the copied bytes as observed, so it can't drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.src.size()));
}
BENCHMARK(BM_memcpy_12mp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Defines main, so the program can link only one such file.
BENCHMARK_MAIN();
