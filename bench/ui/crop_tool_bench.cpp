// The crop tool's per-event work on the tall screen, each figure beside its peer in the same run:
//   one drag event of a straightened crop (touch routing, the pan's step, the frame rule, the
//   containment test of the turned picture and the shade redrawn for the new crop)
//     vs painting the same 320 x 415 shade straight with Cairo (the redraw's floor)
//   one straighten step on a 600 x 600 preview (the slider's event and the tool's view painted
//   at 2x, so the turned preview is drawn at its own 600 x 600 pixels)
//     vs cv::warpAffine, bilinear, of the same picture by the same angle
// Goals: a drag event within 0.5 ms, a straighten frame within 8 ms.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>

#include "app/editor/ImageEdit/CropViewController.h"
#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "bench_common.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/CGImage.h"
#include "platform/ui/compositor.h"
#include "platform/ui/host.h"

using namespace platform;

namespace {

UIImagePtr preview(int side) {
  auto cg = CGImage::create(side, side, true);
  for (int y = 0; y < side; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < side; ++x)
      row[x] = 0xFF000000u | (uint32_t(x * 255 / side) << 16) | (uint32_t(y * 255 / side) << 8) | uint32_t((x ^ y) & 255);
  }
  return UIImage::imageWithCGImage(cg);
}

int side() { return vbench::smoke() ? 60 : 600; }

// The tool entered on a square preview with a centred crop of a third of it, straightened by
// 5 degrees (so every drag step is tested against the turned picture).
struct CropScene {
  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<CropViewController> crop;
  CropScene() {
    ImageProcessingModelManager::clearAllImageModels();
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, true);
    crop = std::make_shared<CropViewController>(CropViewController::nibNameForScreen(true));
    auto v = crop->view();
    v->setFrame(CGRectMake(0, 44, 320, 415));
    host->window().addSubview(v);
    auto m = std::dynamic_pointer_cast<RotateCropModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyRotateCrop));
    m->setCropPointX(100);
    m->setCropPointY(100);
    m->setCropWidth(100);
    m->setCropHeight(100);
    m->setCropScale(2);
    auto pic = preview(side());
    crop->setImageFrame(CGRectMake(0, 49.5, 300, 300));
    crop->setImageScale(2);
    crop->setOrgImageScale(2);
    crop->setPreviewImage(pic);
    crop->enterCrop(pic);
    host->wait(0.5);
    crop->onAdjust(nullptr);
    crop->slider()->setValue(5);
    crop->adjustValueChange(crop->slider().get());
    crop->onCrop(nullptr);
  }
  ~CropScene() {
    crop.reset();
    host.reset();
    ImageProcessingModelManager::clearAllImageModels();
    RunLoop::main().reset();
  }
};

void BM_Crop_DragEvent(benchmark::State& state) {
  CropScene s;
  // A finger on the crop's middle, past the pan's 10 points so that every move is a drag step.
  const CGPoint start = CGPointMake(160, 207.5 + 44);
  s.host->touchDown(1, CGPointMake(start.x - 12, start.y));
  s.host->touchMove(1, start);
  double dx = 1;
  for (auto _ : state) {
    dx = -dx;  // back and forth, so the frame stays inside the picture
    s.host->touchMove(1, CGPointMake(start.x + (dx > 0 ? 1 : 0), start.y));
    benchmark::DoNotOptimize(s.crop->shadowView()->image().get());
  }
  s.host->touchUp(1, start);
  state.SetLabel(s.crop->cropMode() == CropDragMove ? "moves the frame" : "no drag");
}

void BM_Crop_DragEventShadePeer(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 415);
  double x = 110;
  for (auto _ : state) {
    x = x == 110 ? 111 : 110;
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr, x, 157.5, 100, 100);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_surface_destroy(surface);
}

void BM_Crop_StraightenFrame(benchmark::State& state) {
  CropScene s;
  s.crop->onAdjust(nullptr);
  Compositor comp(CGSizeMake(320, 415), 2.0);
  comp.compositeView(*s.crop->view());
  float degrees = 5;
  for (auto _ : state) {
    degrees = degrees == 5 ? 6 : 5;
    s.crop->slider()->setValue(degrees);
    s.crop->adjustValueChange(s.crop->slider().get());
    comp.compositeView(*s.crop->view());
    benchmark::DoNotOptimize(comp.pixelAtPoint(160, 207));
  }
  state.SetLabel(std::abs(s.crop->allAngle()) > 0 ? "turned" : "refused");
}

void BM_Crop_StraightenWarpAffinePeer(benchmark::State& state) {
  auto pic = preview(side());
  const auto& cg = pic->CGImage();
  cv::Mat src(cg->height(), cg->width(), CV_8UC4, const_cast<uint8_t*>(cg->row(0)), cg->bytesPerRow());
  cv::Mat dst(src.size(), src.type());
  double degrees = 5;
  for (auto _ : state) {
    degrees = degrees == 5 ? 6 : 5;
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(src.cols / 2.0f, src.rows / 2.0f), -degrees, 1.0);
    cv::warpAffine(src, dst, m, dst.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(dst.data);
  }
}

}  // namespace

BENCHMARK(BM_Crop_DragEvent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crop_DragEventShadePeer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crop_StraightenFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crop_StraightenWarpAffinePeer)->Unit(benchmark::kMillisecond);
