// The editor's render pipeline, each figure beside its peer in the same run:
//   a preview at 600 x 750: one adjust slider step on the cached input, and the whole chain from
//     one-tap with an effect at 60 %, a crop, big aperture, adjust and a border
//     vs the same engine calls made directly on engine images of the picture
//   the full-size render of that chain at 12 MP vs the bare engine calls on the same picture
//   tilt-shift at 12 MP through the editor's page allocator vs the engine's own allocator
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "app/editor/Algorithms/BAAlgorithm.h"
#include "app/editor/Algorithms/EngineImage.h"
#include "app/editor/Algorithms/FXAlgorithm.h"
#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "bench_common.h"
#include "engine/colormap/PColorMapEx.h"
#include "engine/effects/EffectUtil.h"
#include "engine/effects/tiltshift.h"
#include "platform/graphics/CGImage.h"

using platform::UIImagePtr;

namespace {

constexpr int kEffect = 0;
constexpr int kBlend = 60;
constexpr const char* kBorder = "3,0.07,FF20";

// Portrait pictures: the preview of 600 x 750 and a 12-megapixel photo of 3000 x 4000 take the
// same crop of the 300-point canvas.
vbench::Dims fullDims() {
  const vbench::Dims d = vbench::photo12mp();
  return vbench::Dims{d.height, d.width};
}
vbench::Dims previewDims() { return vbench::smoke() ? vbench::Dims{60, 75} : vbench::Dims{600, 750}; }

// A photo-like opaque picture: smooth colour fields with fine texture, deterministic.
UIImagePtr makePhoto(vbench::Dims d) {
  auto cg = platform::CGImage::create(d.width, d.height, true);
  uint32_t s = 2463534242u;
  for (int y = 0; y < d.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < d.width; ++x) {
      s ^= s << 13; s ^= s >> 17; s ^= s << 5;
      const int n = static_cast<int>(s & 15) - 8;
      const double u = static_cast<double>(x) / d.width, v = static_cast<double>(y) / d.height;
      const uint32_t r = cv::saturate_cast<uint8_t>(128 + 90 * std::sin(6.0 * u + 1.0) * std::cos(3.0 * v) + n);
      const uint32_t g = cv::saturate_cast<uint8_t>(110 + 80 * std::sin(4.0 * v + 2.0 * u) + n);
      const uint32_t b = cv::saturate_cast<uint8_t>(100 + 70 * std::cos(5.0 * u - 3.0 * v) + n);
      row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
  return platform::UIImage::imageWithCGImage(cg);
}

// Canvas geometry of the chain in points of a 300-point-wide canvas.
struct Chain {
  float canvasWidth = 300;
  float cropX = 20, cropY = 30, cropW = 240, cropH = 300;
  int cx = 120, cy = 150, r1 = 40, r2 = 80;
  int light = 20, contrast = 10, detail = 30;
};

// Receives previews and lets the benchmark wait for the next one.
class Waiter : public ImageProcessingModelManagerDelegate {
 public:
  void ImageProcessingModelManagerResultImage(ImageProcessingModelManager*, const UIImagePtr&, uint64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  void waitFor(uint64_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return count_ >= n; });
  }
  uint64_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
};

// A manager set up with the chain for a picture `width` pixels wide.
std::shared_ptr<ImageProcessingModelManager> managerWithChain(const UIImagePtr& work, int width,
                                                              const std::shared_ptr<Waiter>& waiter) {
  auto m = ImageProcessingModelManager::create();
  m->setDelegate(waiter);
  m->clearAll();
  m->setWorkImage(work);
  const Chain c;
  const float scale = width / c.canvasWidth;
  m->modelFX()->setFxIDValue(kEffect);
  m->modelFX()->setFxBlendValue(kBlend);
  auto rc = m->modelRotateCrop();
  rc->setCropPointX(c.cropX), rc->setCropPointY(c.cropY), rc->setCropWidth(c.cropW), rc->setCropHeight(c.cropH);
  rc->setCropScale(scale), rc->setCropFullScale(scale);
  auto ba = m->modelBigAperture();
  ba->setShiftAmount(3.0f);
  ba->setCircleCenterX(c.cx), ba->setCircleCenterY(c.cy);
  ba->setPreviewTypeScale(scale), ba->setFullTypeScale(scale);
  auto adj = m->modelAdjust();
  adj->setHasAdjust(true);
  adj->setLightValue(c.light), adj->setContrastValue(c.contrast), adj->setDetailValue(c.detail);
  m->modelBorder()->setBorderResourceName(kBorder);
  return m;
}

// ---- the bare engine calls ---------------------------------------------------------------

using editor::IplImageHandle;

IplImage* toFour(const IplImage* three) {
  IplImage* out = cvCreateImage(cvGetSize(three), IPL_DEPTH_8U, 4);
  for (int y = 0; y < three->height; ++y) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(three->imageData + static_cast<size_t>(y) * three->widthStep);
    uint8_t* d = reinterpret_cast<uint8_t*>(out->imageData + static_cast<size_t>(y) * out->widthStep);
    for (int x = 0; x < three->width; ++x, s += 3, d += 4) d[0] = 255, d[1] = s[0], d[2] = s[1], d[3] = s[2];
  }
  return out;
}

// The chain's engine work on an engine image of `width` pixels, smoothing at `radius`.
IplImageHandle bareChain(const IplImage* photo, float radius) {
  const Chain c;
  const float s = photo->width / c.canvasWidth;
  unsigned char large = 0;
  IplImageHandle fxOut(cvCreateImage(cvGetSize(photo), IPL_DEPTH_8U, 4));
  fx(const_cast<IplImage*>(photo), fxOut.get(), kEffect, nullptr, nullptr, readFXResourceSample, nullptr, &large);
  ColorMap* blend = ptNewColorMap();
  ptBlend(blend, 100 - kBlend);
  ptApplyMap(fxOut.get(), photo, fxOut.get(), blend, nullptr, nullptr);
  ptDeleteColorMap(blend);
  cv::Rect crop(cvRound(c.cropX * s), cvRound(c.cropY * s), cvRound(c.cropW * s), cvRound(c.cropH * s));
  cvSetImageROI(fxOut.get(), cvRect(crop.x, crop.y, crop.width, crop.height));
  IplImageHandle cropped(cvCreateImage(cvSize(crop.width, crop.height), IPL_DEPTH_8U, 4));
  cvCopy(fxOut.get(), cropped.get());
  fxOut.reset();
  IplImageHandle three(Img2RGB(cropped.get()));
  cropped.reset();
  ShiftData* h = doShiftStart(three.get(), nullptr, nullptr);
  AppplyShiftRound(h, three.get(), 3.0f, int(std::nearbyint(c.cx * s)), int(std::nearbyint(c.cy * s)),
                   int(std::nearbyint(c.r1 * s * 1.5f)), int(std::nearbyint(c.r2 * s * 1.5f)), nullptr, 1, nullptr,
                   nullptr);
  doShiftEnd(h, nullptr, nullptr);
  IplImageHandle e(toFour(three.get()));
  three.reset();
  ColorMap* m = ptNewColorMap();
  ptBrightnessSP(m, c.light);
  ptAdjustColorGlobalSP(m, 0, 0);
  ptContrastSP(m, c.contrast);
  ptLensCorrection(m, -100, 150);
  ptWhiteBalanceSP(m, 6504.0, 1.0);
  ptLightDarkSP(m, 0, 0);
  ptApplyMap(e.get(), nullptr, e.get(), m, nullptr, nullptr);
  ptDeleteColorMap(m);
  ptSmoothFilterSP(e.get(), e.get(), radius, c.detail, 0, nullptr);
  fx(e.get(), e.get(), -1, nullptr, kBorder, readFXResourceSample, nullptr, &large);
  return e;
}

// ---- previews ------------------------------------------------------------------------------

// The preview of one light-slider step: the adjust step on its cached input, then the words step
// (no border here: a border redraws its frame on every preview whatever moved before it).
void BM_Preview_AdjustSliderStep(benchmark::State& state) {
  const vbench::Dims d = previewDims();
  auto waiter = std::make_shared<Waiter>();
  auto m = managerWithChain(makePhoto(d), d.width, waiter);
  m->modelBorder()->setBorderResourceName("");
  m->setCurStartModel(4);
  m->modelAdjust()->setWillAdjustSmooth(false);
  m->asyncUpdate(1);  // everything before the adjust step cached, and the adjust tool cache made
  waiter->waitFor(1);
  m->asyncUpdate(4);
  waiter->waitFor(2);
  int light = 0;
  for (auto _ : state) {
    m->modelAdjust()->setLightValue(++light % 50);
    const uint64_t n = waiter->count() + 1;
    m->asyncUpdate(4);
    waiter->waitFor(n);
  }
}

// Peer: the colour-map pass of one slider step made directly on the cached picture.
void BM_Preview_AdjustStepBareEngine(benchmark::State& state) {
  const vbench::Dims d = previewDims();
  IplImageHandle photo = editor::engineImageOf(makePhoto(d));
  IplImageHandle work(cvCreateImage(cvGetSize(photo.get()), IPL_DEPTH_8U, 4));
  int light = 0;
  for (auto _ : state) {
    cvCopy(photo.get(), work.get());
    ColorMap* m = ptNewColorMap();
    ptBrightnessSP(m, ++light % 50);
    ptContrastSP(m, 10);
    ptLensCorrection(m, -100, 150);
    ptWhiteBalanceSP(m, 6504.0, 1.0);
    ptApplyMap(work.get(), nullptr, work.get(), m, nullptr, nullptr);
    ptDeleteColorMap(m);
    benchmark::DoNotOptimize(work->imageData);
  }
}

void BM_Preview_WholeChainFromOneTap(benchmark::State& state) {
  const vbench::Dims d = previewDims();
  auto waiter = std::make_shared<Waiter>();
  auto m = managerWithChain(makePhoto(d), d.width, waiter);
  m->setCurStartModel(1);
  for (auto _ : state) {
    const uint64_t n = waiter->count() + 1;
    m->asyncUpdate(1);
    waiter->waitFor(n);
  }
}

void BM_Preview_WholeChainBareEngines(benchmark::State& state) {
  const vbench::Dims d = previewDims();
  IplImageHandle photo = editor::engineImageOf(makePhoto(d));
  for (auto _ : state) benchmark::DoNotOptimize(bareChain(photo.get(), 2.0f));
}

// ---- full size -----------------------------------------------------------------------------

void BM_FullSize_Chain12MP(benchmark::State& state) {
  const vbench::Dims d = fullDims();
  UIImagePtr photo = makePhoto(d);
  auto waiter = std::make_shared<Waiter>();
  auto m = managerWithChain(makePhoto(previewDims()), d.width, waiter);
  for (auto _ : state) benchmark::DoNotOptimize(m->processFull(photo));
}

void BM_FullSize_BareEngines12MP(benchmark::State& state) {
  const vbench::Dims d = fullDims();
  IplImageHandle photo = editor::engineImageOf(makePhoto(d));
  const Chain c;
  const float radius = AdjustModel::fullImageSmoothRadius(std::max(c.cropW, c.cropH) * d.width / c.canvasWidth);
  for (auto _ : state) benchmark::DoNotOptimize(bareChain(photo.get(), radius));
}

// The two above interleaved, one of each per iteration, so that load on the machine that comes and
// goes weighs on both alike; the counters are the mean times and their ratio.
void BM_FullSize_ChainOverBare12MP(benchmark::State& state) {
  const vbench::Dims d = fullDims();
  UIImagePtr photo = makePhoto(d);
  IplImageHandle engine = editor::engineImageOf(photo);
  auto waiter = std::make_shared<Waiter>();
  auto m = managerWithChain(makePhoto(previewDims()), d.width, waiter);
  const Chain c;
  const float radius = AdjustModel::fullImageSmoothRadius(std::max(c.cropW, c.cropH) * d.width / c.canvasWidth);
  double chain = 0, bare = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(m->processFull(photo));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bareChain(engine.get(), radius));
    auto t2 = std::chrono::steady_clock::now();
    chain += std::chrono::duration<double, std::milli>(t1 - t0).count();
    bare += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["chain_ms"] = chain / n;
  state.counters["bare_ms"] = bare / n;
  state.counters["ratio"] = bare > 0 ? chain / bare : 0;
}

void BM_TiltShift_PageOverEngineAllocator12MP(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  IplImageHandle four = editor::engineImageOf(makePhoto(d));
  IplImageHandle three(Img2RGB(four.get()));
  IplImageHandle work(cvCreateImage(cvGetSize(three.get()), IPL_DEPTH_8U, 3));
  auto once = [&](ShiftAllocFunc alloc, ShiftFreeFunc release) {
    cvCopy(three.get(), work.get());
    auto t0 = std::chrono::steady_clock::now();
    ShiftData* h = doShiftStart(work.get(), alloc, release);
    AppplyShiftRound(h, work.get(), 3.0f, d.width / 2, d.height / 2, d.width / 8, d.width / 4, nullptr, 1, alloc,
                     release);
    doShiftEnd(h, alloc, release);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  double page = 0, own = 0;
  for (auto _ : state) {
    page += once(VMMallocMem, VMFreeMem);
    own += once(nullptr, nullptr);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["page_ms"] = page / n;
  state.counters["engine_ms"] = own / n;
  state.counters["ratio"] = own > 0 ? page / own : 0;
}

// ---- tilt-shift allocators -----------------------------------------------------------------

void tiltShift(benchmark::State& state, ShiftAllocFunc alloc, ShiftFreeFunc release) {
  const vbench::Dims d = vbench::photo12mp();
  IplImageHandle four = editor::engineImageOf(makePhoto(d));
  IplImageHandle three(Img2RGB(four.get()));
  IplImageHandle work(cvCreateImage(cvGetSize(three.get()), IPL_DEPTH_8U, 3));
  for (auto _ : state) {
    cvCopy(three.get(), work.get());
    ShiftData* h = doShiftStart(work.get(), alloc, release);
    AppplyShiftRound(h, work.get(), 3.0f, d.width / 2, d.height / 2, d.width / 8, d.width / 4, nullptr, 1, alloc,
                     release);
    doShiftEnd(h, alloc, release);
  }
}
void BM_TiltShift_PageAllocator(benchmark::State& state) { tiltShift(state, VMMallocMem, VMFreeMem); }
void BM_TiltShift_EngineAllocator(benchmark::State& state) { tiltShift(state, nullptr, nullptr); }

}  // namespace

BENCHMARK(BM_Preview_AdjustSliderStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Preview_AdjustStepBareEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Preview_WholeChainFromOneTap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Preview_WholeChainBareEngines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullSize_Chain12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullSize_BareEngines12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullSize_ChainOverBare12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(
    vbench::smoke() ? 1 : 5);
BENCHMARK(BM_TiltShift_PageOverEngineAllocator12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(
    vbench::smoke() ? 1 : 5);
BENCHMARK(BM_TiltShift_PageAllocator)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiltShift_EngineAllocator)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  const vbench::TemporaryHome home;  // the app code measured here reads and writes its settings
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
