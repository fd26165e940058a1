// The HDR merge screen's work beside the bare engine calls it is made of, in the same run:
// - the whole screen pipeline on a pair at the medium-quality size of a tall-screen device
//   (2580 x 1935): conversion of both pictures, merger, alignment, curve, light map, merge,
//   factors, tone mapping, highlight limit and the result picture; its peer converts the same
//   pixels with cvtColor and calls the engines directly;
// - the highlight limit on an 8-megapixel picture beside OpenCV's cvtColor to grey plus a
//   per-pixel multiply of the same picture.
// Timings are wall-clock: both sides spread rows over every core.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "app/hdr/HDRMergePipeline.h"
#include "bench_common.h"
#include "engine/hdr/Constant.h"
#include "engine/hdr/Tmo3.h"
#include "engine/hdr/hdrmerge.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/UIImage.h"

namespace {

struct IplFree {
  void operator()(IplImage* i) const {
    if (i) cvReleaseImage(&i);
  }
};
using Ipl = std::unique_ptr<IplImage, IplFree>;

// Linear radiance: a gradient under many shapes of many brightnesses, slightly blurred.
cv::Mat radiance(int w, int h) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> U(0.f, 1.f);
  cv::Mat s(h, w, CV_32FC3);
  for (int y = 0; y < h; ++y) {
    cv::Vec3f* row = s.ptr<cv::Vec3f>(y);
    for (int x = 0; x < w; ++x) {
      const float g = 0.05f + 0.3f * x / w + 0.2f * y / h;
      row[x] = cv::Vec3f(g, g * 0.9f, g * 1.1f);
    }
  }
  const int shapes = std::max(40, w * h / 900);
  for (int i = 0; i < shapes; ++i) {
    const float l = std::exp2(-6.5f + 7.5f * U(rng));
    const cv::Scalar c(l * (0.7f + 0.6f * U(rng)), l * (0.7f + 0.6f * U(rng)), l * (0.7f + 0.6f * U(rng)));
    const cv::Point p(static_cast<int>(U(rng) * w), static_cast<int>(U(rng) * h));
    const int r = 3 + static_cast<int>(U(rng) * 18);
    if (i % 2) cv::circle(s, p, r, c, cv::FILLED, cv::LINE_AA);
    else cv::rectangle(s, cv::Rect(p.x, p.y, r + 2, 2 * r / 3 + 3), c, cv::FILLED);
  }
  cv::GaussianBlur(s, s, cv::Size(0, 0), 0.8);
  return s;
}

cv::Mat expose(const cv::Mat& rad, float gain) {
  cv::Mat scaled = rad * gain, out;
  cv::min(scaled, 1.0, scaled);
  cv::pow(scaled, 0.45, scaled);
  scaled.convertTo(out, CV_8UC3, 255.0);
  return out;
}

platform::UIImagePtr picture(const cv::Mat& bgr) {
  auto cg = platform::CGImage::create(bgr.cols, bgr.rows, true);
  cv::Mat dst(bgr.rows, bgr.cols, CV_8UC4, cg->data(), cg->bytesPerRow());
  cv::cvtColor(bgr, dst, cv::COLOR_BGR2BGRA);
  return platform::UIImage::imageWithCGImage(cg, 1.0, platform::UIImageOrientationRight);
}

struct Pair {
  platform::UIImagePtr bright, dark;
};

// The camera's pair at the merge size: the dark exposure sees the scene a few pixels off.
const Pair& pair() {
  static Pair p = [] {
    const int w = vbench::smoke() ? 320 : 2580, h = vbench::smoke() ? 240 : 1935;
    const cv::Mat rad = radiance(w + 16, h + 16);
    return Pair{picture(expose(rad(cv::Rect(8, 8, w, h)), 1.6f)), picture(expose(rad(cv::Rect(14, 12, w, h)), 0.4f))};
  }();
  return p;
}

void BM_ScreenPipeline(benchmark::State& state) {
  const Pair& p = pair();
  HDRMergeHooks hooks;
  hooks.alignProgress = [](int) {};
  hooks.mergeProgress = [](int) {};
  hooks.toneProgress = [](int) {};
  for (auto _ : state) {
    HDRMergeOutcome out = doToneMapping(p.bright, p.dark, false, hooks);
    if (!out.picture) state.SkipWithError("merge failed");
    benchmark::DoNotOptimize(out.picture);
  }
  state.counters["px"] = p.bright->CGImage()->width() * static_cast<double>(p.bright->CGImage()->height());
}

// The same work as plain engine calls on the same pixels.
void BM_BareEngines(benchmark::State& state) {
  const Pair& p = pair();
  auto convert = [](const platform::UIImagePtr& img) {
    const auto& cg = img->CGImage();
    Ipl ipl(cvCreateImage(cvSize(cg->width(), cg->height()), IPL_DEPTH_8U, 3));
    const cv::Mat src(cg->height(), cg->width(), CV_8UC4, const_cast<uint8_t*>(cg->data()), cg->bytesPerRow());
    cv::Mat dst = cv::cvarrToMat(ipl.get());
    cv::cvtColor(src, dst, cv::COLOR_BGRA2RGB);
    return ipl;
  };
  for (auto _ : state) {
    Ipl bright = convert(p.bright), dark = convert(p.dark);
    Constant::doInit();
    IplImage* images[2] = {bright.get(), dark.get()};
    MergeData* md = hmCreateMerger(images, 2);
    int w = bright->width, h = bright->height;
    hmAlign(md, &w, &h, [](int) {});
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<float> planes(3 * n), lum(n), work(n);
    hmSetCurve(md, 0);
    Ipl map(cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, 1));
    hmDumpLM(md, map.get());
    float range = 0, maxLum = 0, minLum = 0, lowLum = 0, offset = 0;
    hmMergeN(md, planes.data(), nullptr, &range, 1, [](int) {});
    hmCalculateFactor(md, nullptr, nullptr, 0, 0, &maxLum, &minLum, planes.data(), lum.data(), range, &lowLum, &offset);
    hmDestroyMerger(md);
    std::vector<unsigned char> out(n * 3);
    XDll(w, h, planes.data(), lum.data(), work.data(), maxLum, lowLum, 0.58f, 0.4f, 0.5f, 0.0f, out.data(), 0,
         Constant::sRGB, Constant::sRGBinv, Constant::sRGBLOG, Constant::EXP_LUT, Constant::POW8_LUT, nullptr,
         [](int) {});
    IplImage* header = cvCreateImageHeader(cvSize(w, h), IPL_DEPTH_8U, 3);
    cvSetData(header, out.data(), w * 3);
    light_limit(header, map.get());
    cvReleaseImageHeader(&header);
    Constant::free();
    benchmark::DoNotOptimize(out.data());
  }
}

struct LimitInput {
  Ipl image, map;
  cv::Mat map3;
};

const LimitInput& limitInput() {
  static LimitInput in = [] {
    const vbench::Dims d = vbench::photo8mp();
    LimitInput l;
    l.image.reset(cvCreateImage(cvSize(d.width, d.height), IPL_DEPTH_8U, 3));
    l.map.reset(cvCreateImage(cvSize(d.width, d.height), IPL_DEPTH_8U, 1));
    cv::Mat img = cv::cvarrToMat(l.image.get()), map = cv::cvarrToMat(l.map.get());
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::randu(map, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::cvtColor(map, l.map3, cv::COLOR_GRAY2RGB);
    return l;
  }();
  return in;
}

void BM_LightLimit(benchmark::State& state) {
  const LimitInput& in = limitInput();
  for (auto _ : state) {
    light_limit(in.image.get(), in.map.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.image->imageSize));
}

void BM_CvtColorMultiply(benchmark::State& state) {
  const LimitInput& in = limitInput();
  cv::Mat img = cv::cvarrToMat(in.image.get()), grey, out;
  for (auto _ : state) {
    cv::cvtColor(img, grey, cv::COLOR_RGB2GRAY);
    cv::multiply(img, in.map3, out, 1.0 / 255);
    benchmark::DoNotOptimize(grey.data);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.image->imageSize));
}

}  // namespace

int main(int argc, char** argv) {
  const vbench::TemporaryHome home;  // the app code measured here reads and writes its settings
  // The pipeline pair takes about a second: give it a few iterations, except in the smoke run.
  const double minTime = vbench::smoke() ? 1e-6 : 3.0;
  benchmark::RegisterBenchmark("BM_ScreenPipeline", BM_ScreenPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(minTime);
  benchmark::RegisterBenchmark("BM_BareEngines", BM_BareEngines)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(minTime);
  benchmark::RegisterBenchmark("BM_LightLimit", BM_LightLimit)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_CvtColorMultiply", BM_CvtColorMultiply)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
