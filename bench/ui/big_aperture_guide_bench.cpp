// The big-aperture tool's guide redraw (goal: at most 3 ms): the 900 x 1197 picture with two
// stroked circles or two stroked bands, as the tool draws it for every slider step and pinch step,
// beside the same shapes drawn by OpenCV into a cleared buffer of the same size, and a bare clear
// of that buffer as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/editor/ImageEdit/BigApertureGuideView.h"
#include "bench_common.h"

using namespace platform;

namespace {

constexpr double kHeight = 399;  // the tall screen's canvas
const CGPoint kCentre = CGPointMake(150, 199.5);

void BM_GuideRedrawCircle(benchmark::State& state) {
  double r = 40;
  for (auto _ : state) {
    r = r >= 150 ? 40 : r + 1;  // a pinch: a new radius each frame
    auto picture = BigApertureGuide::draw(true, BigApertureGuide::circleRect(kCentre, kHeight, r),
                                          BigApertureGuide::circleRect(kCentre, kHeight, r + 60), kHeight);
    benchmark::DoNotOptimize(picture);
  }
}
BENCHMARK(BM_GuideRedrawCircle)->Unit(benchmark::kMillisecond);

void BM_GuideRedrawBand(benchmark::State& state) {
  double r = 40;
  for (auto _ : state) {
    r = r >= 150 ? 40 : r + 1;
    auto picture = BigApertureGuide::draw(false, BigApertureGuide::bandRect(kCentre, kHeight, r),
                                          BigApertureGuide::bandRect(kCentre, kHeight, r + 40), kHeight);
    benchmark::DoNotOptimize(picture);
  }
}
BENCHMARK(BM_GuideRedrawBand)->Unit(benchmark::kMillisecond);

// Peer: the same two anti-aliased circles by OpenCV on a cleared four-channel buffer.
void BM_PeerOpenCVCircles(benchmark::State& state) {
  double r = 40;
  for (auto _ : state) {
    r = r >= 150 ? 40 : r + 1;
    cv::Mat m(static_cast<int>(kHeight * 3), 900, CV_8UC4, cv::Scalar::all(0));
    const cv::Point c(450 * 16, static_cast<int>((kHeight + kCentre.y) * 16));
    cv::circle(m, c, static_cast<int>(r * 16), cv::Scalar(255, 0, 18, 255), 2, cv::LINE_AA, 4);
    cv::circle(m, c, static_cast<int>((r + 60) * 16), cv::Scalar(255, 0, 18, 255), 2, cv::LINE_AA, 4);
    benchmark::DoNotOptimize(m.data);
  }
}
BENCHMARK(BM_PeerOpenCVCircles)->Unit(benchmark::kMillisecond);

// Floor: a fresh cleared buffer of the guide's size.
void BM_FloorClear(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint32_t> buffer(static_cast<size_t>(900 * kHeight * 3));
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_FloorClear)->Unit(benchmark::kMillisecond);

}  // namespace
