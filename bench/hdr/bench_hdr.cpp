// Our alignment and merge of an 8-megapixel exposure pair beside OpenCV's photo module:
//   BM_OurAlignAndMerge                  our alignment, the fixed Rec. 709 response the HDR screen
//                                        uses (no calibration), light map, merge, range factors
//   BM_OpenCVAlignMTBMergeFixedResponse  the like-for-like peer: median-threshold-bitmap
//                                        alignment and a Debevec merge through the same fixed
//                                        Rec. 709 response, no calibration
//   BM_OpenCVAlignMTBDebevec             alignment, Debevec response calibration and merge: more
//                                        work than ours (it estimates the response), kept for
//                                        reference
// Each pipeline is timed once per iteration; its peak resident memory above the inputs is
// reported in bytes a pixel (counter "peak_B_per_px").
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "engine/hdr/hdrmerge.h"

namespace {

// A textured scene seen at 1 and 4 units of exposure, the second through a small homography.
struct Pair {
  cv::Mat dark, bright;
};

const Pair& pair() {
  static Pair p = [] {
    const vbench::Dims d = vbench::photo8mp();
    const int w = d.width, h = d.height;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> U(0.f, 1.f);
    cv::Mat s(h, w, CV_32FC3);
    for (int y = 0; y < h; ++y) {
      cv::Vec3f* row = s.ptr<cv::Vec3f>(y);
      for (int x = 0; x < w; ++x) {
        const float g = 0.05f + 0.3f * x / w + 0.2f * y / h;
        row[x] = cv::Vec3f(g, 0.9f * g, 1.1f * g);
      }
    }
    const int shapes = std::max(20, w * h / 2500);
    const int rmax = std::max(3, w / 60);
    for (int i = 0; i < shapes; ++i) {
      const float l = std::exp2(-6.5f + 7.5f * U(rng));
      const cv::Scalar c(l * (0.7f + 0.6f * U(rng)), l * (0.7f + 0.6f * U(rng)), l * (0.7f + 0.6f * U(rng)));
      const cv::Point p(static_cast<int>(U(rng) * w), static_cast<int>(U(rng) * h));
      const int r = 2 + static_cast<int>(U(rng) * rmax);
      if (i % 2)
        cv::circle(s, p, r, c, cv::FILLED, cv::LINE_AA);
      else
        cv::rectangle(s, cv::Rect(p.x, p.y, r + 2, r / 2 + 3), c, cv::FILLED);
    }
    cv::GaussianBlur(s, s, cv::Size(0, 0), 1.0);
    cv::Mat hmat = cv::getRotationMatrix2D(cv::Point2f(w / 2.f, h / 2.f), 0.5, 1.0);
    hmat.at<double>(0, 2) += w / 300.0;
    hmat.at<double>(1, 2) -= h / 400.0;
    cv::Mat moved;
    cv::warpAffine(s, moved, hmat, s.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    // Rec. 709 encoding through a table of 4096 steps.
    std::vector<uint8_t> lut(4097);
    for (int i = 0; i <= 4096; ++i) {
      const float l = i / 4096.f;
      const float v = l < 0.018f ? 4.5f * l : 1.099f * std::pow(l, 0.45f) - 0.099f;
      lut[i] = static_cast<uint8_t>(std::lround(v * 255.f));
    }
    auto expose = [&](const cv::Mat& rad, float gain) {
      cv::Mat out(rad.size(), CV_8UC3);
      for (int y = 0; y < rad.rows; ++y) {
        const float* in = rad.ptr<float>(y);
        uint8_t* o = out.ptr<uint8_t>(y);
        for (int x = 0; x < rad.cols * 3; ++x) o[x] = lut[std::min(std::max(static_cast<int>(in[x] * gain * 4096.f), 0), 4096)];
      }
      return out;
    };
    return Pair{expose(s, 0.4f), expose(moved, 1.6f)};
  }();
  return p;
}

long status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0) return std::stol(line.substr(n + 1));
  return 0;
}

// Resets the high-water mark of resident memory and returns the resident size now.
long start_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kb("VmRSS:");
}

void report_peak(benchmark::State& state, long base_kb, const cv::Size& size) {
  const double peak = (status_kb("VmHWM:") - base_kb) * 1024.0;
  state.counters["peak_B_per_px"] = peak / (static_cast<double>(size.width) * size.height);
}

void BM_OurAlignAndMerge(benchmark::State& state) {
  const Pair& p = pair();
  const cv::Size size = p.dark.size();
  for (auto _ : state) {
    state.PauseTiming();
    IplImage* dark = cvCreateImage(cvSize(size.width, size.height), IPL_DEPTH_8U, 3);
    IplImage* bright = cvCreateImage(cvSize(size.width, size.height), IPL_DEPTH_8U, 3);
    p.dark.copyTo(cv::cvarrToMat(dark));
    p.bright.copyTo(cv::cvarrToMat(bright));
    const long base = start_peak();
    state.ResumeTiming();

    // The HDR screen's sequence up to the tone mapper, with its own plane buffers.
    IplImage* list[2] = {bright, dark};
    MergeData* md = hmCreateMerger(list, 2);
    int w = 0, h = 0;
    hmAlign(md, &w, &h, nullptr);
    hmSetCurve(md, 0);
    IplImage* lm = cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, 1);
    hmDumpLM(md, lm);
    std::vector<float> planes(3 * static_cast<size_t>(w) * h), lum(static_cast<size_t>(w) * h);
    float range = 0, mx = 0, mn = 0, floor = 0, offset = 0;
    hmMergeN(md, planes.data(), nullptr, &range, 0, nullptr);
    hmCalculateFactor(md, nullptr, nullptr, 0, 0, &mx, &mn, planes.data(), lum.data(), range, &floor, &offset);
    hmDestroyMerger(md);
    benchmark::DoNotOptimize(planes.data());

    state.PauseTiming();
    report_peak(state, base, size);
    state.counters["crop_w"] = w;
    state.counters["crop_h"] = h;
    cvReleaseImage(&lm);
    cvReleaseImage(&dark);
    cvReleaseImage(&bright);
    state.ResumeTiming();
  }
}

void BM_OpenCVAlignMTBDebevec(benchmark::State& state) {
  const Pair& p = pair();
  const cv::Size size = p.dark.size();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<cv::Mat> src = {p.dark.clone(), p.bright.clone()};
    const std::vector<float> times = {0.25f, 1.0f};
    const long base = start_peak();
    state.ResumeTiming();

    std::vector<cv::Mat> aligned;
    // The default pyramid depth (6 levels) is too deep for the smoke run's tiny pair.
    const int bits = std::min(6, static_cast<int>(std::log2(std::min(size.width, size.height))) - 2);
    cv::createAlignMTB(bits)->process(src, aligned);
    cv::Mat response, hdr;
    cv::createCalibrateDebevec()->process(aligned, response, times);
    cv::createMergeDebevec()->process(aligned, hdr, times, response);
    benchmark::DoNotOptimize(hdr.data);

    state.PauseTiming();
    report_peak(state, base, size);
    state.ResumeTiming();
  }
}

// The camera response the merge assumes, as OpenCV's merge takes it (256 x 1, 3 channels, linear
// light per code): the Rec. 709 decoding, the curve hmSetCurve kind 0 installs.
cv::Mat rec709Response() {
  cv::Mat r(256, 1, CV_32FC3);
  for (int i = 0; i < 256; ++i) {
    const double v = std::max(i, 1) / 255.0;  // code 0 kept above zero: the merge takes its log
    const double l = v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1.0 / 0.45);
    r.at<cv::Vec3f>(i, 0) = cv::Vec3f::all(static_cast<float>(l));
  }
  return r;
}

void BM_OpenCVAlignMTBMergeFixedResponse(benchmark::State& state) {
  const Pair& p = pair();
  const cv::Size size = p.dark.size();
  const cv::Mat response = rec709Response();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<cv::Mat> src = {p.dark.clone(), p.bright.clone()};
    const std::vector<float> times = {0.25f, 1.0f};
    const long base = start_peak();
    state.ResumeTiming();

    std::vector<cv::Mat> aligned;
    const int bits = std::min(6, static_cast<int>(std::log2(std::min(size.width, size.height))) - 2);
    cv::createAlignMTB(bits)->process(src, aligned);
    cv::Mat hdr;
    cv::createMergeDebevec()->process(aligned, hdr, times, response);
    benchmark::DoNotOptimize(hdr.data);

    state.PauseTiming();
    report_peak(state, base, size);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_OurAlignAndMerge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OpenCVAlignMTBMergeFixedResponse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OpenCVAlignMTBDebevec)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
