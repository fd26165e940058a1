// Scrolling the album's day view: 10,000 photos over a year, one row (79 points) per frame on a
// 2x screen, every thumbnail decoded from its real small file the first time it shows. While it
// scrolls, another thread keeps decoding full-size photos the way the pagers do, so a thumbnail
// that had to wait behind them would show in the worst frame.
// Peer in the same run: plain Cairo, decoding the same thumbnail files as their rows come into
// view and painting the visible ones onto a 640 x 1136 surface.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "app/album/AlbumViewController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/DatabaseStack.h"
#include "bench_common.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/host.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

int recordCount() { return vbench::smoke() ? 200 : 10000; }
int frameCount() { return vbench::smoke() ? 20 : 600; }
constexpr double kRow = 79, kHeader = 24;

cv::Mat thumbPixels(int seed) {
  cv::Mat m(150, 150, CV_8UC3);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x)
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>((x + seed * 7) & 255),
                                        static_cast<uint8_t>((y * 2 + seed) & 255),
                                        static_cast<uint8_t>(((x ^ y) + seed * 3) & 255));
  return m;
}

struct ScrollEnvironment {
  std::string home;
  std::unique_ptr<DatabaseStack> stack;
  std::shared_ptr<AlbumViewController> album;
  std::unique_ptr<HeadlessHost> host;
  std::vector<std::string> thumbnailOrder;  // list order: newest first
  std::vector<int> sectionSizes;
  std::string bigPhoto;                      // a full-size photo the background thread decodes

  ScrollEnvironment() {
    home = (fs::temp_directory_path() / ("vorandel_bench_scroll_" + std::to_string(::getpid()))).string();
    fs::remove_all(home);
    fs::create_directories(home);
    setenv("VORANDEL_HOME", home.c_str(), 1);
    NSUserDefaults::resetStandardUserDefaults();
    stack = std::make_unique<DatabaseStack>([](const std::string&, const std::string&) {});
    DatabaseStack::setCurrent(stack.get());
    ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
    auto* ctx = stack->managedObjectContext();
    album = std::make_shared<AlbumViewController>("AlbumViewController", ctx);
    // A year, newest first: about 27 photos a day, ten minutes apart.
    const int n = recordCount();
    const double newest = 1796904000;
    std::vector<uint8_t> png;
    for (int i = 0; i < n; ++i) {
      const int day = i * 365 / n;
      Date date = Date::dateWithTimeIntervalSince1970(newest - day * 86400.0 - (i % 27) * 600.0);
      char name[64];
      std::snprintf(name, sizeof name, "scroll_%05d.jpg", i);
      auto p = std::dynamic_pointer_cast<Photo_v1>(ctx->insertNewObjectForEntityForName("Photo_v1"));
      p->setFilename(name);
      p->setCreationdate(Value(date));
      p->setCreationday(Value(album->formattedCreationDay(date)));
      p->setPixelwidth(Value(3264.0));
      p->setPixelheight(Value(2448.0));
      p->setCofilecount(Value(1));
      if (i < 64) cv::imencode(".png", thumbPixels(i), png);
      const std::string path = ImagePathHelper::thumbnailImagePathOfPhtotoNamed(name);
      // 64 distinct pictures, written under every name: each row still decodes its own files.
      static std::vector<std::vector<uint8_t>> pictures;
      if (i < 64) pictures.push_back(png);
      FILE* f = std::fopen(path.c_str(), "wb");
      const auto& bytes = pictures[static_cast<size_t>(i % 64)];
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    ctx->save(nullptr);
    bigPhoto = ImagePathHelper::fullImagePathOfPhotoNamed("scroll_00000.jpg");
    auto dims = vbench::photo8mp();
    cv::Mat big(dims.height, dims.width, CV_8UC3);
    cv::randu(big, 0, 255);
    cv::GaussianBlur(big, big, {0, 0}, 3);
    cv::imwrite(bigPhoto, big, {cv::IMWRITE_JPEG_QUALITY, 90});

    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 2.0);
    host->window().addSubview(album->view());
    album->viewWillAppear(false);
    album->viewDidAppear(false);
    host->render();
    for (const auto& s : album->fetchedResultsController()->sections()) {
      sectionSizes.push_back(static_cast<int>(s.numberOfObjects()));
      for (const auto& o : s.objects) thumbnailOrder.push_back(*std::dynamic_pointer_cast<Photo_v1>(o)->filename());
    }
  }
  ~ScrollEnvironment() {
    host.reset();
    album.reset();
    DatabaseStack::setCurrent(nullptr);
    ImagePathHelper::setRecordSource(nullptr);
    stack.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

ScrollEnvironment& scrollEnv() {
  static ScrollEnvironment e;
  return e;
}

struct FrameStats {
  std::vector<double> ms;
  void report(benchmark::State& state) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["worst_ms"] = ms.back();
  }
};

// Full-size decodes on another thread for as long as it lives.
struct FullSizeLoad {
  std::atomic<bool> stop{false};
  std::atomic<int> decoded{0};
  std::thread thread;
  explicit FullSizeLoad(const std::string& path) {
    thread = std::thread([this, path] {
      while (!stop.load()) {
        if (ImagePathHelper::imageOfFile(path)) ++decoded;
      }
    });
  }
  ~FullSizeLoad() {
    stop = true;
    thread.join();
  }
};

void BM_AlbumScrollRows(benchmark::State& state) {
  auto& e = scrollEnv();
  auto table = e.album->photoTableView;
  FrameStats stats;
  size_t cacheBytes = 0;
  int fullDecodes = 0;
  for (auto _ : state) {
    e.album->didReceiveMemoryWarning();  // every pass starts with an empty thumbnail cache
    table->setContentOffset(CGPointMake(0, 0));
    e.host->render();
    FullSizeLoad load(e.bigPhoto);
    for (int f = 0; f < frameCount(); ++f) {
      auto t0 = std::chrono::steady_clock::now();
      CGPoint o = table->contentOffset();
      table->setContentOffset(CGPointMake(0, o.y + kRow));
      e.host->render();
      auto t1 = std::chrono::steady_clock::now();
      stats.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    cacheBytes = std::max(cacheBytes, e.album->thumbnailCacheBytes());
    fullDecodes = load.decoded.load();
  }
  stats.report(state);
  state.counters["cache_MB"] = static_cast<double>(cacheBytes) / (1024.0 * 1024.0);
  state.counters["full_decodes"] = fullDecodes;
}

// The peer: the same rows, the same files, drawn with Cairo directly.
void BM_PeerCairoRows(benchmark::State& state) {
  auto& e = scrollEnv();
  // Row tops in content coordinates, with the photos of each row (section headers between).
  struct Row {
    double top;
    std::vector<std::string> files;
  };
  std::vector<Row> rows;
  double y = 0;
  size_t next = 0;
  for (int n : e.sectionSizes) {
    y += kHeader;
    for (int r = 0; r * 4 < n; ++r) {
      Row row{y, {}};
      for (int k = 0; k < 4 && r * 4 + k < n; ++k)
        row.files.push_back(ImagePathHelper::thumbnailImagePathOfPhtotoNamed(e.thumbnailOrder[next++]));
      rows.push_back(std::move(row));
      y += kRow;
    }
  }
  FrameStats stats;
  for (auto _ : state) {
    cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 1136);
    std::map<std::string, cairo_surface_t*> decoded;
    double offset = 0;
    for (int f = 0; f < frameCount(); ++f) {
      auto t0 = std::chrono::steady_clock::now();
      offset += kRow;
      cairo_t* cr = cairo_create(screen);
      cairo_scale(cr, 2, 2);
      cairo_set_source_rgb(cr, 0.11, 0.13, 0.19);
      cairo_paint(cr);
      for (const auto& row : rows) {
        if (row.top + kRow < offset + 43 || row.top > offset + 43 + 476) continue;
        for (size_t k = 0; k < row.files.size(); ++k) {
          cairo_surface_t*& s = decoded[row.files[k]];
          if (!s) s = cairo_image_surface_create_from_png(row.files[k].c_str());
          const double x = 4 + 79 * k, top = 43 + row.top - offset + 2;
          cairo_save(cr);
          cairo_rectangle(cr, x, top, 75, 75);
          cairo_clip(cr);
          cairo_translate(cr, x, top);
          cairo_scale(cr, 75.0 / cairo_image_surface_get_width(s), 75.0 / cairo_image_surface_get_height(s));
          cairo_set_source_surface(cr, s, 0, 0);
          cairo_paint(cr);
          cairo_restore(cr);
        }
      }
      cairo_destroy(cr);
      cairo_surface_flush(screen);
      auto t1 = std::chrono::steady_clock::now();
      stats.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    for (auto& [k, s] : decoded) cairo_surface_destroy(s);
    cairo_surface_destroy(screen);
  }
  stats.report(state);
}

}  // namespace

BENCHMARK(BM_AlbumScrollRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vbench::smoke() ? 1 : 2);
BENCHMARK(BM_PeerCairoRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vbench::smoke() ? 1 : 2);
