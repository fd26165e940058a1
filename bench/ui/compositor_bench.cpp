// Compositing a full 320 x 568 screen at 2x: 200 views (100 image views, 100 labels) over a
// background, beside the same pictures painted straight with Cairo (no view tree) and a
// memcpy of the frame as the floor. Goal: under 8 ms a frame on one core.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/compositor.h"
#include "platform/ui/draw_util.h"
#include "platform/ui/label.h"

using namespace platform;

namespace {

struct Scene {
  std::shared_ptr<UIView> root;
  std::vector<UIImagePtr> images;
  std::vector<CGRect> imageRects;
  double scale;
  int views;
};

// A picture with some structure (a gradient and a ring) at 2x its point size.
UIImagePtr makePicture(int px, uint32_t tint) {
  auto img = CGImage::create(px, px, true);
  for (int y = 0; y < px; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(img->row(y));
    for (int x = 0; x < px; ++x) {
      int dx = x - px / 2, dy = y - px / 2;
      bool ring = std::abs(dx * dx + dy * dy - px * px / 9) < px * 2;
      uint32_t g = static_cast<uint32_t>(255 * (x + y) / (2 * px));
      row[x] = ring ? 0xFFFFFFFFu : (0xFF000000u | ((tint & 0xFF0000u)) | (g << 8) | (tint & 0xFFu));
    }
  }
  return UIImage::imageWithCGImage(img, 2.0);
}

Scene buildScene() {
  Scene s;
  bool smoke = vbench::smoke();
  s.scale = smoke ? 1.0 : 2.0;
  s.views = smoke ? 20 : 200;
  s.root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
  s.root->setBackgroundColor(UIColor::colorWithRed(0.12, 0.13, 0.16, 1));
  int pairs = s.views / 2;
  for (int i = 0; i < pairs; ++i) {
    // Ten columns of 32 points; image 28 x 28 above a label 30 x 12.
    double x = (i % 10) * 32 + 2, y = (i / 10) * 56 + 2;
    auto iv = std::make_shared<UIImageView>(CGRectMake(x, y, 28, 28));
    auto pic = makePicture(56, 0x00400000u * (i % 4) + 0x40u * (i % 3));
    iv->setImage(pic);
    iv->setContentMode(UIViewContentModeScaleAspectFit);
    s.root->addSubview(iv);
    s.images.push_back(pic);
    s.imageRects.push_back(CGRectMake(x, y, 28, 28));
    auto label = std::make_shared<UILabel>(CGRectMake(x - 1, y + 32, 30, 12));
    label->setText("IMG_" + std::to_string(1000 + i));
    label->setFont(UIFont::systemFontOfSize(8));
    label->setTextColor(UIColor::whiteColor());
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextAlignment(NSTextAlignmentCenter);
    s.root->addSubview(label);
  }
  return s;
}

void BM_CompositeScreen(benchmark::State& state) {
  Scene s = buildScene();
  Compositor comp(CGSizeMake(320, 568), s.scale);
  comp.compositeView(*s.root);  // first frame lays out text caches
  for (auto _ : state) {
    comp.compositeView(*s.root);
    benchmark::DoNotOptimize(comp.pixelAtPoint(10, 10));
  }
  state.counters["views"] = s.views;
  state.counters["scale"] = s.scale;
}
BENCHMARK(BM_CompositeScreen)->Unit(benchmark::kMillisecond);

// The same screen with one label changing each frame (its text painted again).
void BM_CompositeScreenOneLabelChanging(benchmark::State& state) {
  Scene s = buildScene();
  Compositor comp(CGSizeMake(320, 568), s.scale);
  auto label = std::static_pointer_cast<UILabel>(s.root->subviews()[1]);
  int n = 0;
  for (auto _ : state) {
    label->setText("IMG_" + std::to_string(n++ % 10000));
    comp.compositeView(*s.root);
    benchmark::DoNotOptimize(comp.pixelAtPoint(10, 10));
  }
}
BENCHMARK(BM_CompositeScreenOneLabelChanging)->Unit(benchmark::kMillisecond);

// Worst case: every label's text changes every frame (all text laid out and painted again).
void BM_CompositeScreenAllTextChanging(benchmark::State& state) {
  Scene s = buildScene();
  Compositor comp(CGSizeMake(320, 568), s.scale);
  std::vector<std::shared_ptr<UILabel>> labels;
  for (auto& v : s.root->subviews())
    if (auto l = std::dynamic_pointer_cast<UILabel>(v)) labels.push_back(l);
  int n = 0;
  for (auto _ : state) {
    ++n;
    for (std::size_t i = 0; i < labels.size(); ++i) labels[i]->setText("IMG_" + std::to_string((n + i) % 10000));
    comp.compositeView(*s.root);
    benchmark::DoNotOptimize(comp.pixelAtPoint(10, 10));
  }
}
BENCHMARK(BM_CompositeScreenAllTextChanging)->Unit(benchmark::kMillisecond);

// A photo of the size the camera takes (12 MP; tiny in a smoke run) shown aspect-fit on the
// screen, frame after frame (the reduction is made on the first frame and reused).
void BM_CompositeScreenWithPhoto(benchmark::State& state) {
  auto dims = vbench::photo12mp();
  auto img = CGImage::create(dims.width, dims.height, true);
  for (int y = 0; y < dims.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(img->row(y));
    for (int x = 0; x < dims.width; ++x) row[x] = 0xFF000000u | ((x * 255 / dims.width) << 16) | ((y * 255 / dims.height) << 8);
  }
  double scale = vbench::smoke() ? 1.0 : 2.0;
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
  auto iv = std::make_shared<UIImageView>(CGRectMake(0, 44, 320, 427));
  iv->setImage(UIImage::imageWithCGImage(img));
  iv->setContentMode(UIViewContentModeScaleAspectFit);
  root->addSubview(iv);
  Compositor comp(CGSizeMake(320, 568), scale);
  for (auto _ : state) {
    comp.compositeView(*root);
    benchmark::DoNotOptimize(comp.pixelAtPoint(10, 100));
  }
}
BENCHMARK(BM_CompositeScreenWithPhoto)->Unit(benchmark::kMillisecond);

// Peer: the pictures painted straight onto a Cairo surface (no views, no text).
void BM_PeerCairoImagesOnly(benchmark::State& state) {
  Scene s = buildScene();
  int w = static_cast<int>(320 * s.scale), h = static_cast<int>(568 * s.scale);
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surf);
    cairo_scale(cr, s.scale, s.scale);
    cairo_set_source_rgb(cr, 0.12, 0.13, 0.16);
    cairo_paint(cr);
    for (std::size_t i = 0; i < s.images.size(); ++i) paintImage(cr, *s.images[i], s.imageRects[i]);
    cairo_destroy(cr);
    cairo_surface_flush(surf);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surf));
  }
  cairo_surface_destroy(surf);
}
BENCHMARK(BM_PeerCairoImagesOnly)->Unit(benchmark::kMillisecond);

// Floor: copying one frame of the screen's size.
void BM_FloorFrameMemcpy(benchmark::State& state) {
  double scale = vbench::smoke() ? 1.0 : 2.0;
  std::size_t bytes = static_cast<std::size_t>(320 * scale) * static_cast<std::size_t>(568 * scale) * 4;
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_FloorFrameMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
