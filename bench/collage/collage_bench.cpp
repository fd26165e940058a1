// The saved collage from nine 12-megapixel photos: the template picture (744 x 924) and the
// stitched picture (960 x 7500), each drawn by the screen's own render path beside OpenCV doing
// the same cells by hand in the same run (a resize of each photo to its cell and a copy into the
// canvas, the background or bar frame first).
//
// Sources are reduced once, not per render: the screen's picture views keep one reduction of a
// photo per drawn size; the peer works from photos reduced once to a quarter (1000 x 750), and a
// second peer resizes straight from the 12-megapixel photos every time. A cold render (photos
// never drawn before, so every reduction is made) is measured too.
// Goals: template <= 250 ms, stitching <= 400 ms, each <= 1.5x the reduced-source peer.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/collage/CollageViewController.h"
#include "bench_common.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/host.h"

using namespace platform;

namespace {

// A photo with structure: a diagonal gradient tinted by `salt` with a grid of darker lines.
UIImagePtr makePhoto(int w, int h, int salt) {
  auto cg = CGImage::createUninitialized(w, h, true);
  cv::Mat m(h, w, CV_8UC4, cg->data(), cg->bytesPerRow());
  for (int y = 0; y < h; ++y) {
    auto* row = m.ptr<cv::Vec4b>(y);
    for (int x = 0; x < w; ++x) {
      const int g = (x + y) * 255 / (w + h);
      const bool line = (x % 97) < 3 || (y % 89) < 3;
      row[x] = cv::Vec4b(static_cast<uchar>((g + salt * 40) & 0xFF), static_cast<uchar>(line ? 40 : g),
                         static_cast<uchar>(255 - g), 255);
    }
  }
  return UIImage::imageWithCGImage(cg);
}

cv::Mat matOf(const UIImagePtr& image) {
  const auto& cg = image->CGImage();
  return cv::Mat(cg->height(), cg->width(), CV_8UC4, const_cast<uint8_t*>(cg->data()), cg->bytesPerRow());
}

// The screen, shown in a headless host, with its photos and a layout picked by a fixed seed.
struct Screen {
  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<CollageViewController> vc;
  std::vector<UIImagePtr> photos;

  explicit Screen(std::vector<UIImagePtr> p) : photos(std::move(p)) {
    if (!std::getenv("VORANDEL_RESOURCES")) setenv("VORANDEL_RESOURCES", VORANDEL_BENCH_RESOURCES, 1);
    NSBundle::resetMainBundle();
    host = std::make_unique<HeadlessHost>();
    vc = std::make_shared<CollageViewController>("CollageViewController");
    auto engine = std::make_shared<std::mt19937>(21);
    vc->setRandomSource([engine] { return static_cast<uint32_t>((*engine)()); });
    vc->setCollageImages(photos);
    host->setRootViewController(vc);
    host->wait(0.5);
  }
  ~Screen() {
    host.reset();
    vc.reset();
  }
};

std::vector<UIImagePtr> ninePhotos(int salt0) {
  const auto d = vbench::photo12mp();
  std::vector<UIImagePtr> photos;
  for (int i = 0; i < 9; ++i) photos.push_back(i % 2 ? makePhoto(d.height, d.width, salt0 + i) : makePhoto(d.width, d.height, salt0 + i));
  return photos;
}

// Four 4:3 photos and five square ones of about 12 megapixels: stacked 300 points wide they
// make a 2500-point stack, drawn at scale 3 into 960 x 7500.
std::vector<UIImagePtr> stitchPhotos() {
  const bool smoke = vbench::smoke();
  std::vector<UIImagePtr> photos;
  for (int i = 0; i < 9; ++i) {
    if (i < 4) photos.push_back(smoke ? makePhoto(64, 48, i) : makePhoto(4000, 3000, i));
    else photos.push_back(smoke ? makePhoto(56, 56, i) : makePhoto(3464, 3464, i));
  }
  return photos;
}

// The peer's cell: where the photo's content lies on the canvas and the part the cell shows.
struct PeerCell {
  cv::Mat source;   // the photo, full or reduced once
  cv::Rect content; // the photo's drawn rectangle, canvas pixels
  cv::Rect clip;    // the cell, canvas pixels
};

void peerDraw(const cv::Mat& background, const std::vector<PeerCell>& cells, cv::Mat& canvas, cv::Mat& scratch) {
  background.copyTo(canvas);
  const cv::Rect whole(0, 0, canvas.cols, canvas.rows);
  for (const PeerCell& c : cells) {
    cv::resize(c.source, scratch, c.content.size(), 0, 0, cv::INTER_AREA);
    const cv::Rect shown = c.clip & c.content & whole;
    if (shown.empty()) continue;
    scratch(shown - c.content.tl()).copyTo(canvas(shown));
  }
}

cv::Mat reducedOnce(const UIImagePtr& photo) {
  cv::Mat out;
  const cv::Mat src = matOf(photo);
  cv::resize(src, out, cv::Size(std::max(1, src.cols / 4), std::max(1, src.rows / 4)), 0, 0, cv::INTER_AREA);
  return out;
}

cv::Rect pixels(const CGRect& r) {
  return cv::Rect(static_cast<int>(std::lround(r.origin.x)), static_cast<int>(std::lround(r.origin.y)),
                  std::max(1, static_cast<int>(std::lround(r.size.width))), std::max(1, static_cast<int>(std::lround(r.size.height))));
}

std::vector<PeerCell> templateCells(const Screen& s, bool reduced) {
  std::vector<PeerCell> cells;
  for (auto& cell : s.vc->templateCells()) {
    const CGPoint off = cell->contentOffset();
    const CGSize size = cell->contentSize();
    const CGRect f = cell->frame();
    cells.push_back({reduced ? reducedOnce(cell->image()) : matOf(cell->image()),
                     pixels(CGRectMake(3 * (f.origin.x - off.x), 3 * (f.origin.y - off.y), 3 * size.width, 3 * size.height)),
                     pixels(CGRectMake(3 * f.origin.x, 3 * f.origin.y, 3 * f.size.width, 3 * f.size.height))});
  }
  return cells;
}

void BM_TemplateOutput_Screen(benchmark::State& state) {
  Screen s(ninePhotos(0));
  s.vc->drawTemplateImageToSave();  // the reductions are made once, on the first render
  for (auto _ : state) {
    UIImagePtr out = s.vc->drawTemplateImageToSave();
    benchmark::DoNotOptimize(out);
  }
}

void BM_TemplateOutput_ScreenCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Screen>(ninePhotos(static_cast<int>(state.iterations())));
    state.ResumeTiming();
    UIImagePtr out = s->vc->drawTemplateImageToSave();
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}

void templatePeer(benchmark::State& state, bool reduced) {
  Screen s(ninePhotos(0));
  const std::vector<PeerCell> cells = templateCells(s, reduced);
  cv::Mat background = matOf(UIImage::imageNamed("Template Background1.png")).clone();
  cv::Mat canvas(924, 744, CV_8UC4), scratch;
  for (auto _ : state) {
    peerDraw(background, cells, canvas, scratch);
    benchmark::DoNotOptimize(canvas.data);
  }
}
void BM_TemplateOutput_OpenCVReducedSources(benchmark::State& state) { templatePeer(state, true); }
void BM_TemplateOutput_OpenCVFullSources(benchmark::State& state) { templatePeer(state, false); }

Screen& stitchScreen() {
  static Screen* s = [] {
    auto* screen = new Screen(stitchPhotos());
    screen->vc->stitchingButtonPush(nullptr);
    screen->host->wait(0.5);
    return screen;
  }();
  return *s;
}

void BM_StitchingOutput_Screen(benchmark::State& state) {
  Screen& s = stitchScreen();
  UIImagePtr first = s.vc->drawMosaicImageToSave();
  state.counters["width"] = first ? first->CGImage()->width() : 0;
  state.counters["height"] = first ? first->CGImage()->height() : 0;
  for (auto _ : state) {
    UIImagePtr out = s.vc->drawMosaicImageToSave();
    benchmark::DoNotOptimize(out);
  }
}

// The bar frame by hand: the inner panel, corners and edges resized into place, then the photos.
void stitchingPeer(benchmark::State& state, bool reduced) {
  Screen& s = stitchScreen();
  const double H = s.vc->outlets().stitchingView->contentSize().height;
  const float k = CollageViewController::saveScale(static_cast<float>(H));
  const int cw = static_cast<int>(std::ceil(320 * k)), ch = static_cast<int>(std::ceil(H * k));
  cv::Mat canvas(ch, cw, CV_8UC4), scratch;
  std::vector<PeerCell> frame;
  auto piece = [&](const char* name, CGRect r) {
    frame.push_back({matOf(UIImage::imageNamed(name)), pixels(r), pixels(r)});
  };
  const double b = 13 * k, x = b, y = b, w = cw - 2 * b, h = ch - 2 * b;
  piece("Bar Template1.png", CGRectMake(x, y, w, h));
  piece("lu1.png", CGRectMake(0, 0, x, y));
  piece("ld1.png", CGRectMake(0, y + h, x, y));
  piece("ru1.png", CGRectMake(x + w, 0, x, y));
  piece("rd1.png", CGRectMake(x + w, y + h, x, y));
  piece("up1.png", CGRectMake(x, 0, w, y));
  piece("down1.png", CGRectMake(x, y + h, w, y));
  piece("left1.png", CGRectMake(0, y, x, h));
  piece("right1.png", CGRectMake(x + w, y, x, h));
  std::vector<PeerCell> photos;
  for (auto& p : s.vc->stitchingPieces()) {
    const CGRect f = p->frame();
    const CGRect r = CGRectMake(f.origin.x * k, f.origin.y * k, f.size.width * k, f.size.height * k);
    photos.push_back({reduced ? reducedOnce(p->image()) : matOf(p->image()), pixels(r), pixels(r)});
  }
  cv::Mat empty(ch, cw, CV_8UC4, cv::Scalar::all(0));
  for (auto _ : state) {
    empty.copyTo(canvas);
    for (const PeerCell& c : frame) {
      cv::resize(c.source, scratch, c.content.size(), 0, 0, cv::INTER_LINEAR);
      const cv::Rect shown = c.content & cv::Rect(0, 0, cw, ch);
      if (!shown.empty()) scratch(shown - c.content.tl()).copyTo(canvas(shown));
    }
    for (const PeerCell& c : photos) {
      cv::resize(c.source, scratch, c.content.size(), 0, 0, cv::INTER_AREA);
      const cv::Rect shown = c.content & cv::Rect(0, 0, cw, ch);
      if (!shown.empty()) scratch(shown - c.content.tl()).copyTo(canvas(shown));
    }
    benchmark::DoNotOptimize(canvas.data);
  }
}
void BM_StitchingOutput_OpenCVReducedSources(benchmark::State& state) { stitchingPeer(state, true); }
void BM_StitchingOutput_OpenCVFullSources(benchmark::State& state) { stitchingPeer(state, false); }

}  // namespace

BENCHMARK(BM_TemplateOutput_Screen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemplateOutput_OpenCVReducedSources)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemplateOutput_OpenCVFullSources)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemplateOutput_ScreenCold)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StitchingOutput_Screen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StitchingOutput_OpenCVReducedSources)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StitchingOutput_OpenCVFullSources)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
