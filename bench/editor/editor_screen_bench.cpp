// The editor screen's own work on a 12 MP photo, each figure beside its peer in the same run:
//   the reduction to the medium budget of the tall phone (5,000,000 pixels)
//     vs cv::resize INTER_AREA of the same picture to the same size
//   the opening step on the main thread (the 600-pixel work image) vs the reduction
//   the whole opening through the screen, from the record to the picture shown on the canvas,
//     vs cv::resize INTER_AREA of the photo to the 600-pixel work size
//   the thumbnails of the largest effect category (19 effects)
//   a full save at medium quality: the effect chain at full size and the album's save of the edit
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <vector>

#include "app/album/AlbumViewController.h"
#include "app/editor/ImageEdit/FXViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/DatabaseStack.h"
#include "bench_common.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/CGImage.h"

using platform::UIImagePtr;

namespace {

UIImagePtr screenPhoto(vbench::Dims d) {
  auto cg = platform::CGImage::create(d.width, d.height, true);
  uint32_t s = 88172645u;
  for (int y = 0; y < d.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < d.width; ++x) {
      s ^= s << 13; s ^= s >> 17; s ^= s << 5;
      const uint32_t r = (x * 255 / d.width + (s & 7)) & 255, g = (y * 255 / d.height) & 255, b = ((x + y) / 8 + (s >> 29)) & 255;
      row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
  return platform::UIImage::imageWithCGImage(cg);
}

const UIImagePtr& photo() {
  static UIImagePtr p = screenPhoto(vbench::photo12mp());
  return p;
}
double budget() {
  const auto d = vbench::photo12mp();
  return vbench::smoke() ? d.width * d.height * 0.4 : editorPixelBudget(std::string("iPhone 5"), 1);
}

void BM_Screen_Reduction12MP(benchmark::State& state) {
  photo();  // made outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(editorReducedImage(photo(), budget()));
}

void BM_Screen_ReductionCvResizeArea12MP(benchmark::State& state) {
  const auto& cg = photo()->CGImage();
  cv::Mat src(cg->height(), cg->width(), CV_8UC4, const_cast<uint8_t*>(cg->row(0)), cg->bytesPerRow());
  const double s = std::sqrt(budget() / (double(cg->width()) * cg->height()));
  const cv::Size size(static_cast<int>(std::ceil(cg->width() * s)), static_cast<int>(std::ceil(cg->height() * s)));
  cv::Mat dst;
  for (auto _ : state) {
    cv::resize(src, dst, size, 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(dst.data);
  }
}

void BM_Screen_OpenWorkImage12MP(benchmark::State& state) {
  photo();
  for (auto _ : state) benchmark::DoNotOptimize(UIImageSizeAdditional::scaleToSizeMin(photo(), vbench::smoke() ? 32 : 600));
}

// From the record to the shown canvas on the main thread: the work image, the models handed over
// and the picture on the canvas. The background reduction it starts is let finish between rounds,
// outside the timing, so that it does not take the processor from the next round. Argument 0: a
// record as the camera hands it over (its full-screen picture is drawn from the photo on first
// use); 1: a record as the store hands it over, with its full-screen picture read already.
void BM_Screen_OpenToShownCanvas12MP(benchmark::State& state) {
  photo();
  static UIImagePtr fullscreen = ImagePathHelper::fullScreenImageForImage(photo());
  auto editor = std::make_shared<ImageEditViewController>(ImageEditViewController::nibNameForScreen(true));
  editor->view();
  for (auto _ : state) {
    auto record = std::make_shared<ExtImage>(photo(), state.range(0) ? fullscreen : nullptr, platform::Dictionary{});
    editor->processExtImage(record, true);
    if (!editor->imageCanvas()->image()) state.SkipWithError("nothing shown on the canvas");
    state.PauseTiming();
    platform::dispatchWaitIdle();
    editor->clearAllStatus(1);
    state.ResumeTiming();
  }
  ImageProcessingModelManager::clearAllImageModels();
  platform::dispatchWaitIdle();
}

void BM_Screen_OpenCvResizeAreaTo600(benchmark::State& state) {
  const auto& cg = photo()->CGImage();
  cv::Mat src(cg->height(), cg->width(), CV_8UC4, const_cast<uint8_t*>(cg->row(0)), cg->bytesPerRow());
  const int side = vbench::smoke() ? 32 : 600;
  const double k = double(side) / std::max(cg->width(), cg->height());
  const cv::Size size(static_cast<int>(std::lround(cg->width() * k)), static_cast<int>(std::lround(cg->height() * k)));
  cv::Mat dst;
  for (auto _ : state) {
    cv::resize(src, dst, size, 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(dst.data);
  }
}

void BM_Screen_EffectThumbnailsCategory1(benchmark::State& state) {
  static UIImagePtr preview = UIImageSizeAdditional::scaleToSizeMin(photo(), vbench::smoke() ? 32 : 600);
  benchmark::DoNotOptimize(preview);
  std::vector<int> ids;
  for (const auto& e : fxEffectsOfCategory(1)) ids.push_back(e.fxID);
  for (auto _ : state) benchmark::DoNotOptimize(FXViewController::thumbnailsOf(preview, ids));
}

void BM_Screen_FullSaveMedium(benchmark::State& state) {
  static UIImagePtr reduced = editorReducedImage(photo(), budget());
  benchmark::DoNotOptimize(reduced);
  auto manager = ImageProcessingModelManager::create();
  auto fx = manager->modelFX();
  fx->setFxIDValue(4);
  fx->setFxBlendValue(40);
  const auto home = std::filesystem::temp_directory_path() / "vorandel_bench_editor_screen";
  std::filesystem::create_directories(home);
  setenv("VORANDEL_HOME", home.c_str(), 1);
  {
    // The edit is stored as the home screen stores it: through the album, files and record.
    DatabaseStack stack([](const std::string&, const std::string&) {});
    DatabaseStack::setCurrent(&stack);
    auto album = std::make_shared<AlbumViewController>("AlbumViewController", stack.managedObjectContext());
    for (auto _ : state) {
      auto picture = manager->processFull(reduced);
      auto exposed = std::make_shared<ExposedImage>(picture, std::nullopt, ExposurePlain);
      auto record = std::make_shared<ExtImage>(std::vector<ExposedImagePtr>{exposed}, platform::Dictionary{});
      album->syncSaveImage(record, false, false, nullptr);
      state.PauseTiming();
      platform::RunLoop::main().runUntil([] { return false; }, 0.001);  // the record's merge
      state.ResumeTiming();
    }
    album.reset();
    DatabaseStack::setCurrent(nullptr);
    ImagePathHelper::setRecordSource(nullptr);
  }
  std::filesystem::remove_all(home);
}

}  // namespace

BENCHMARK(BM_Screen_Reduction12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Screen_ReductionCvResizeArea12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Screen_OpenWorkImage12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Screen_OpenToShownCanvas12MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Screen_OpenCvResizeAreaTo600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Screen_EffectThumbnailsCategory1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Screen_FullSaveMedium)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vbench::smoke() ? 1 : 3);
