// Paging the album's full-screen pager: the time from a page coming to rest until its full-screen
// picture is on the page (the background load, the hop back to the main loop and the display),
// beside a plain cv::imdecode of the same file read from disk, in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/album/AlbumViewController.h"
#include "app/album/PhotoPreViewController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/DatabaseStack.h"
#include "bench_common.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/UIImage.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

int pageCount() { return vbench::smoke() ? 3 : 16; }

// Photos saved through the album as the camera would, kept in a home of their own. The album
// bench keeps its own home too: each side points the process at its home while it runs.
struct PagerEnvironment {
  std::string home, library;
  std::unique_ptr<DatabaseStack> stack;
  std::shared_ptr<AlbumViewController> album;
  std::vector<Photo_v1Ptr> photos;
  std::vector<std::string> screenFiles;

  PagerEnvironment() {
    home = (fs::temp_directory_path() / ("vorandel_bench_pager_" + std::to_string(::getpid()))).string();
    fs::remove_all(home);
    library = home + "/Library";
    fs::create_directories(library + "/Camera Roll");
    enter();
    stack = std::make_unique<DatabaseStack>([](const std::string&, const std::string&) {});
    DatabaseStack::setCurrent(stack.get());
    album = std::make_shared<AlbumViewController>("AlbumViewController", stack->managedObjectContext());
    album->view();
    for (int i = 0; i < pageCount(); ++i) {
      cv::Mat pixels(1536, 2048, CV_8UC3);
      cv::randu(pixels, cv::Scalar::all(0), cv::Scalar::all(255));
      cv::GaussianBlur(pixels, pixels, cv::Size(0, 0), 3 + i % 5);
      std::vector<uint8_t> jpeg;
      cv::imencode(".jpg", pixels, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
      auto image = UIImage::imageWithData(Data(jpeg.begin(), jpeg.end()));
      auto record = std::make_shared<ExtImage>(image, nullptr, Dictionary());
      bool done = false;
      std::thread t([&] {
        album->syncSaveImage(record, false, false, nullptr);
        done = true;
      });
      RunLoop::main().runUntil([&] { return done; }, 120);
      t.join();
    }
    RunLoop::main().runUntil([&] { return album->photos().size() == static_cast<size_t>(pageCount()); }, 30);
    photos = album->photos();
    for (const auto& p : photos) screenFiles.push_back(ImagePathHelper::fullScreenImagePathOfPhotoNamed(*p->filename()));
  }
  ~PagerEnvironment() {
    enter();
    photos.clear();
    album.reset();
    DatabaseStack::setCurrent(nullptr);
    stack.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  void enter() {
    setenv("VORANDEL_HOME", home.c_str(), 1);
    setenv("VORANDEL_PHOTO_LIBRARY", library.c_str(), 1);
    if (stack) DatabaseStack::setCurrent(stack.get());
  }
};

PagerEnvironment& pagerEnv() {
  static PagerEnvironment e;
  e.enter();
  return e;
}

void BM_PagerFullPictureAfterRest(benchmark::State& state) {
  auto& e = pagerEnv();
  auto pager = std::make_shared<PhotoPreViewController>();
  pager->setArrayPhotos(e.photos);
  pager->setPerImageSize(CGSizeMake(320, 476));
  pager->setCurrentIndex(0);
  pager->refresh();
  auto sv = pager->pagingScrollView();
  const int n = static_cast<int>(e.photos.size());
  // Arg 1: one page at a time (the cache window usually has the picture ready). Arg 7: jumps past
  // the window, so every picture is read and decoded after the rest.
  int page = 0, step = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Each rest starts from the page's first (obscure) picture; the direction turns at the ends.
    if (page + step < 0 || page + step >= n) step = -step;
    if (page + step < 0 || page + step >= n) step = step > 0 ? -1 : 1;
    page += step;
    sv->setContentOffset(CGPointMake(sv->bounds().size.width * page, 0));
    auto shown = pager->pageAtIndex(page);
    const auto start = std::chrono::steady_clock::now();
    pager->scrollViewDidEndDecelerating(sv.get());
    RunLoop::main().runUntil([&] { return shown && shown->isShowingFullImage.load(); }, 10);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (!shown || !shown->isShowingFullImage.load()) state.SkipWithError("the full picture never came");
    RunLoop::main().runUntil([&] { return !pager->isLoading(); }, 10);
  }
}

void BM_PeerImdecodeFullScreenFile(benchmark::State& state) {
  auto& e = pagerEnv();
  size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(e.screenFiles[i++ % e.screenFiles.size()], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cv::Mat m = cv::imdecode(bytes, cv::IMREAD_COLOR);
    benchmark::DoNotOptimize(m.data);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

}  // namespace

BENCHMARK(BM_PagerFullPictureAfterRest)->Arg(1)->Arg(7)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(vbench::smoke() ? 2 : 60);
BENCHMARK(BM_PeerImdecodeFullScreenFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(vbench::smoke() ? 2 : 60);
