// The camera's heavy paths beside plain peers in the same run:
//  - shot to saved: a captured JPEG through the persistence centre into the album store (record,
//    full file, full-screen and obscure pictures) at 1280 x 960 and 3264 x 2448, against OpenCV
//    decode + resize + encode of the same derived pictures, every file written as the album writes
//    it (the photo flushed, the derived pictures renamed into place) and one SQLite insert
//    committed the same way;
//  - continuous mode at 640 x 480: 30 shots handed over as fast as the pending limit (20) lets
//    them, none dropped (counter "dropped"), against the same OpenCV work for 30 pictures;
//  - the bright-point analyser on a 1280 x 720 frame against its OpenCV composition (cvtColor +
//    LUT + resize AREA + GaussianBlur).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/album/AlbumViewController.h"
#include "app/camera/PhotoPersistentCenter.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/DatabaseStack.h"
#include "bench_common.h"
#include "engine/hdr/brightpoint.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/window.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

cv::Mat photoPixels(int w, int h, int seed) {
  cv::Mat img(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    auto* row = img.ptr<cv::Vec3b>(y);
    for (int x = 0; x < w; ++x)
      row[x] = cv::Vec3b(static_cast<uint8_t>((x * 255 / w + seed * 13) & 255), static_cast<uint8_t>(y * 255 / h),
                         static_cast<uint8_t>(((x ^ y) + seed) & 255));
  }
  return img;
}

Data jpegOf(const cv::Mat& m) {
  std::vector<uint8_t> out;
  cv::imencode(".jpg", m, out, {cv::IMWRITE_JPEG_QUALITY, 92});
  return Data(out.begin(), out.end());
}

struct Environment {
  std::string home, peerDir;
  std::unique_ptr<DatabaseStack> stack;
  std::shared_ptr<AlbumViewController> album;
  std::shared_ptr<AppDelegate> app;

  Environment() {
    home = (fs::temp_directory_path() / ("vorandel_bench_camera_" + std::to_string(::getpid()))).string();
    fs::remove_all(home);
    peerDir = home + "/Peer";
    fs::create_directories(peerDir);
    setenv("VORANDEL_HOME", home.c_str(), 1);
    setenv("VORANDEL_PHOTO_LIBRARY", (home + "/Library").c_str(), 1);
    NSUserDefaults::resetStandardUserDefaults();
    stack = std::make_unique<DatabaseStack>([](const std::string&, const std::string&) {});
    DatabaseStack::setCurrent(stack.get());
    album = std::make_shared<AlbumViewController>("AlbumViewController", stack->managedObjectContext());
    album->view();
    app = std::make_shared<AppDelegate>();
    UIApplication::sharedApplication().setDelegate(app);
    auto given = album;
    AppDelegate::setAlbumViewControllerFactory([given](const std::string&) { return given; });
  }
  ~Environment() {
    AppDelegate::setAlbumViewControllerFactory(nullptr);
    UIApplication::sharedApplication().setDelegate(nullptr);
    app.reset();
    album.reset();
    DatabaseStack::setCurrent(nullptr);
    ImagePathHelper::setRecordSource(nullptr);
    stack.reset();
    fs::remove_all(home);
  }
};

Environment& env() {
  static Environment e;
  return e;
}

// Waits for the centre's saves, serving the main queue the notifications go to.
void drain(PhotoPersistentCenter& centre) {
  while (centre.saveCounter() > 0) {
    RunLoop::main().runPending();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  RunLoop::main().runPending();
}

cv::Size fitInside(cv::Size s, cv::Size box) {
  double k = std::min(static_cast<double>(box.width) / s.width, static_cast<double>(box.height) / s.height);
  return cv::Size(std::max(1, static_cast<int>(std::lround(s.width * k))), std::max(1, static_cast<int>(std::lround(s.height * k))));
}

// The peer's record store: one row per shot, committed like the album's (WAL, synchronous FULL:
// every commit reaches the disk).
sqlite3* peerDatabase(const std::string& dir) {
  static sqlite3* db = [&] {
    sqlite3* d = nullptr;
    sqlite3_open((dir + "/peer.sqlite").c_str(), &d);
    sqlite3_exec(d,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 " CREATE TABLE IF NOT EXISTS photo(name TEXT, w INT, h INT, size INT)",
                 nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

// A file written as the album writes its files: temporary name, fsync (the photo itself), rename.
void writeDurably(const uint8_t* bytes, size_t size, const std::string& path, bool flush = true) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (::write(fd, bytes, size) < 0) {}
  if (flush) ::fsync(fd);
  ::close(fd);
  ::rename(tmp.c_str(), path.c_str());
}
void writeDurably(const Data& bytes, const std::string& path) { writeDurably(bytes.data(), bytes.size(), path); }

// A derived picture: written as the album writes them, renamed into place without a flush (the
// album makes them again from the photo when they are lost).
void encodeDerived(const cv::Mat& img, const std::string& path, const std::vector<int>& params) {
  std::vector<uint8_t> out;
  cv::imencode(path.substr(path.rfind('.')), img, out, params);
  writeDurably(out.data(), out.size(), path, false);
}

// The peer: what saving a shot amounts to done with OpenCV: the same three files written as the
// album writes them and one SQLite insert.
void peerSave(const Data& jpeg, const std::string& dir, int n) {
  cv::Mat img = cv::imdecode(cv::Mat(1, static_cast<int>(jpeg.size()), CV_8U, const_cast<uint8_t*>(jpeg.data())), cv::IMREAD_COLOR);
  writeDurably(jpeg, dir + "/full_" + std::to_string(n) + ".jpg");
  std::string insert = "INSERT INTO photo VALUES('full_" + std::to_string(n) + "', " + std::to_string(img.cols) + ", " +
                       std::to_string(img.rows) + ", " + std::to_string(jpeg.size()) + ")";
  sqlite3_exec(peerDatabase(dir), insert.c_str(), nullptr, nullptr, nullptr);
  cv::Mat small, obscure;
  cv::resize(img, small, fitInside(img.size(), {600, 750}), 0, 0, cv::INTER_AREA);
  encodeDerived(small, dir + "/small_" + std::to_string(n) + ".jpg", {cv::IMWRITE_JPEG_QUALITY, 80});
  cv::resize(img, obscure, fitInside(img.size(), {150, 150}), 0, 0, cv::INTER_AREA);
  encodeDerived(obscure, dir + "/obscure_" + std::to_string(n) + ".png", {});
}

cv::Size stillSize(int which) {
  if (vbench::smoke()) return {64, 48};
  return which == 0 ? cv::Size(1280, 960) : cv::Size(3264, 2448);
}

void BM_ShotToSaved(benchmark::State& state) {
  auto& e = env();
  cv::Size s = stillSize(static_cast<int>(state.range(0)));
  Data jpeg = jpegOf(photoPixels(s.width, s.height, 1));
  auto centre = PhotoPersistentCenter::create();
  for (auto _ : state) {
    if (!centre->persistentWithJPEGData(jpeg, Value(), false)) state.SkipWithError("shot refused");
    drain(*centre);
  }
  state.SetLabel(std::to_string(s.width) + "x" + std::to_string(s.height));
  (void)e;
}
BENCHMARK(BM_ShotToSaved)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShotToSaved_OpenCVPeer(benchmark::State& state) {
  auto& e = env();
  cv::Size s = stillSize(static_cast<int>(state.range(0)));
  Data jpeg = jpegOf(photoPixels(s.width, s.height, 1));
  int n = 0;
  for (auto _ : state) peerSave(jpeg, e.peerDir, n++);
  state.SetLabel(std::to_string(s.width) + "x" + std::to_string(s.height));
}
BENCHMARK(BM_ShotToSaved_OpenCVPeer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int burstCount() { return vbench::smoke() ? 3 : 30; }

void BM_Continuous640x480(benchmark::State& state) {
  env();
  cv::Size s = vbench::smoke() ? cv::Size(64, 48) : cv::Size(640, 480);
  std::vector<Data> shots;
  for (int i = 0; i < burstCount(); ++i) shots.push_back(jpegOf(photoPixels(s.width, s.height, i)));
  auto centre = PhotoPersistentCenter::create();
  centre->setMaxCacheCount(20);
  int dropped = 0;
  for (auto _ : state) {
    for (auto& shot : shots) {
      // The camera waits for a free slot rather than drop a shot.
      while (!centre->reserveShot()) {
        RunLoop::main().runPending();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (!centre->persistentWithJPEGData(shot, Value(), false)) ++dropped;
    }
    drain(*centre);
  }
  state.counters["dropped"] = dropped;
  state.counters["shots"] = burstCount();
}
BENCHMARK(BM_Continuous640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Continuous640x480_OpenCVPeer(benchmark::State& state) {
  auto& e = env();
  cv::Size s = vbench::smoke() ? cv::Size(64, 48) : cv::Size(640, 480);
  std::vector<Data> shots;
  for (int i = 0; i < burstCount(); ++i) shots.push_back(jpegOf(photoPixels(s.width, s.height, i)));
  int n = 0;
  for (auto _ : state)
    for (auto& shot : shots) peerSave(shot, e.peerDir, n++ % 64);
}
BENCHMARK(BM_Continuous640x480_OpenCVPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

cv::Mat frameBGRA() {
  cv::Size s = vbench::smoke() ? cv::Size(320, 180) : cv::Size(1280, 720);
  cv::Mat bgr = photoPixels(s.width, s.height, 3), bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  return bgra;
}

void BM_BrightPointAnalyser(benchmark::State& state) {
  cv::Mat f = frameBGRA();
  for (auto _ : state) {
    auto r = hdr::calculateBrightPoints(f.data, f.cols, f.rows, f.step, 2, 1, 0, 320, 427);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BrightPointAnalyser)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrightPointAnalyser_OpenCVPeer(benchmark::State& state) {
  cv::Mat f = frameBGRA();
  cv::Mat lut(1, 256, CV_16U);
  const uint16_t* table = hdr::brightPointLinearTable();
  for (int i = 0; i < 256; ++i) lut.at<uint16_t>(i) = table[i];
  int sw = 0, sh = 0;
  hdr::brightPointSmallSize(f.cols, f.rows, &sw, &sh);
  for (auto _ : state) {
    cv::Mat grey, lin, small, blurred;
    cv::cvtColor(f, grey, cv::COLOR_BGRA2GRAY);
    // LUT keeps the depth of its table: 16-bit linear values.
    cv::LUT(grey, lut, lin);
    cv::resize(lin, small, cv::Size(sw, sh), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(small, blurred, cv::Size(55, 55), 28);
    double mn, mx;
    cv::Point pmn, pmx;
    cv::minMaxLoc(blurred, &mn, &mx, &pmn, &pmx);
    benchmark::DoNotOptimize(pmn);
  }
}
BENCHMARK(BM_BrightPointAnalyser_OpenCVPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
