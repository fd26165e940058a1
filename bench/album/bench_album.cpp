// The album's two heavy paths beside plain peers in the same run:
//  - import of 48 photos of 12 MP through the folder photo library, twice the core count in
//    flight, against OpenCV decode + resize + encode (quality 80, and the obscure picture) + file
//    copy + one SQLite insert per photo with as many workers;
//  - import of 20 photos picked from a person's folder of 1,000 camera photos (12 MP, with Exif;
//    the library benchmark's folder, kept in the build tree), the library knowing nothing of them
//    yet, against a plain copy of the same 20 files (read, written, flushed);
//  - import of 20 HEIF photos picked from a phone's folder of 60 (12 MP, with Exif and a thumbnail;
//    the library benchmark's folder, kept in the build tree), each kept as a JPEG, against libheif's
//    decode of the same 20 files plus a JPEG encode (quality 95) and a durable write, on as many
//    workers;
//  - one camera-sized save (3264 x 2448) as the camera makes it (its JPEG bytes kept) and as an
//    edit makes it (encoded here), against OpenCV's encode of the same picture plus the derived
//    pictures.
// The peers write every file as the album does (temporary name, fsync for the photo itself, rename)
// and commit their insert as the album's store does (WAL, synchronous FULL), so both sides pay the
// same flushes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libheif/heif.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "app/album/AlbumViewController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/DatabaseStack.h"
#include "bench_common.h"
#include "bench_library_folder.h"
#include "platform/assets/AssetsLibrary.h"
#include "platform/assets/PictureCache.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/UIImage.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

int photoCount() { return vbench::smoke() ? 2 : 48; }

// A photo-like picture: smooth gradients with some texture, so JPEG sizes are realistic.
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

struct Environment {
  std::string home, library, peerDir;
  std::vector<std::string> photos;  // files in the library
  std::unique_ptr<DatabaseStack> stack;
  std::shared_ptr<AlbumViewController> album;

  Environment() {
    home = (fs::temp_directory_path() / ("vorandel_bench_album_" + std::to_string(::getpid()))).string();
    fs::remove_all(home);
    library = home + "/Library";
    peerDir = home + "/Peer";
    fs::create_directories(library + "/Camera Roll");
    fs::create_directories(peerDir);
    setenv("VORANDEL_HOME", home.c_str(), 1);
    setenv("VORANDEL_PHOTO_LIBRARY", library.c_str(), 1);
    NSUserDefaults::resetStandardUserDefaults();
    auto dims = vbench::photo12mp();
    for (int i = 0; i < photoCount(); ++i) {
      std::string path = library + "/Camera Roll/IMG_" + std::to_string(1000 + i) + ".jpg";
      cv::imwrite(path, photoPixels(dims.width, dims.height, i), {cv::IMWRITE_JPEG_QUALITY, 92});
      photos.push_back(path);
    }
    stack = std::make_unique<DatabaseStack>([](const std::string&, const std::string&) {});
    DatabaseStack::setCurrent(stack.get());
    album = std::make_shared<AlbumViewController>("AlbumViewController", stack->managedObjectContext());
    album->view();
  }
  ~Environment() {
    album.reset();
    DatabaseStack::setCurrent(nullptr);
    ImagePathHelper::setRecordSource(nullptr);
    stack.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

Environment& env() {
  static Environment e;
  return e;
}

void writeDurably(const uint8_t* bytes, size_t size, const std::string& path, bool flush = true) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (::write(fd, bytes, size) < 0) {}
  if (flush) ::fsync(fd);
  ::close(fd);
  ::rename(tmp.c_str(), path.c_str());
}

// A derived picture: written as the album writes them, renamed into place without a flush (the
// album makes them again from the photo when they are lost).
void encodeDerived(const cv::Mat& img, const std::string& path, const std::vector<int>& params) {
  std::vector<uint8_t> out;
  cv::imencode(path.substr(path.rfind('.')), img, out, params);
  writeDurably(out.data(), out.size(), path, false);
}

// The album's obscure picture: fitted into 150 x 150.
cv::Mat obscureOf(const cv::Mat& img) {
  double k = 150.0 / std::max(img.cols, img.rows);
  cv::Mat out;
  cv::resize(img, out, cv::Size(std::max(1, static_cast<int>(img.cols * k)), std::max(1, static_cast<int>(img.rows * k))), 0,
             0, cv::INTER_AREA);
  return out;
}

sqlite3* openPeerDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  return db;
}

void pumpMain() { RunLoop::main().runUntil([] { return false; }, 0.001); }

// --- import --------------------------------------------------------------------------------

// One import of `urls` as the picker starts it, on a thread of its own while the main loop serves
// it; what it left for the main loop afterwards runs untimed.
void importOnce(benchmark::State& state, Environment& e, const std::vector<AlbumViewController::ImportItem>& urls) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    e.album->importSelectedImages(urls);
    done = true;
  });
  RunLoop::main().runUntil([&] { return done.load(); }, 600);
  t.join();
  state.PauseTiming();
  pumpMain();
  state.ResumeTiming();
}

void BM_AlbumImport(benchmark::State& state) {
  Environment& e = env();
  std::vector<AlbumViewController::ImportItem> urls;
  for (const auto& p : e.photos) urls.emplace_back(ALAssetsLibrary::assetURLForPath(p));
  for (auto _ : state) importOnce(state, e, urls);
  state.counters["photos"] = static_cast<double>(urls.size());
}

// `each(i)` for every i below `count`, on as many workers as the album's import has photos in
// flight (twice the core count), the same i never twice.
void onImportWorkers(size_t count, const std::function<void(size_t i)>& each) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int w = 0; w < 2 * processorCount(); ++w)
    pool.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++) each(i);
    });
  for (auto& t : pool) t.join();
}

std::vector<uint8_t> wholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_PeerImport(benchmark::State& state) {
  Environment& e = env();
  const std::string dbPath = e.peerDir + "/peer.sqlite";
  sqlite3* db = openPeerDatabase(dbPath);
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS photo(name TEXT, size INTEGER, w REAL, h REAL)", nullptr, nullptr, nullptr);
  std::mutex dbMutex;
  int round = 0;
  for (auto _ : state) {
    onImportWorkers(e.photos.size(), [&](size_t i) {
      const std::string name = "r" + std::to_string(round) + "_" + std::to_string(i) + ".jpg";
      const std::vector<uint8_t> bytes = wholeFile(e.photos[i]);
      writeDurably(bytes.data(), bytes.size(), e.peerDir + "/" + name);
      cv::Mat full = cv::imdecode(bytes, cv::IMREAD_COLOR);
      double f = std::min({1.0, 640.0 / full.cols, 1136.0 / full.rows});
      cv::Mat screen;
      cv::resize(full, screen, cv::Size(), f, f, cv::INTER_AREA);
      encodeDerived(obscureOf(screen), e.peerDir + "/OBSCURE_" + name, {cv::IMWRITE_JPEG_QUALITY, 100});
      encodeDerived(screen, e.peerDir + "/SMALL_" + name, {cv::IMWRITE_JPEG_QUALITY, 80});
      std::lock_guard<std::mutex> lock(dbMutex);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "INSERT INTO photo VALUES(?,?,?,?)", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(bytes.size()));
      sqlite3_bind_double(st, 3, full.cols);
      sqlite3_bind_double(st, 4, full.rows);
      sqlite3_step(st);
      sqlite3_finalize(st);
    });
    ++round;
  }
  sqlite3_close(db);
  state.counters["photos"] = static_cast<double>(e.photos.size());
}

// --- 20 photos out of a folder of 1,000 -----------------------------------------------------

// The 20 photos picked: spread over the folder, every 50th.
std::vector<std::string> picked20(const vbench::LibraryFolder& folder) {
  std::vector<std::string> out;
  const size_t step = std::max<size_t>(1, folder.files.size() / 20);
  for (size_t i = 0; i < folder.files.size() && out.size() < 20; i += step) out.push_back(folder.files[i]);
  return out;
}

void BM_AlbumImport20Of1000(benchmark::State& state) {
  Environment& e = env();
  const vbench::LibraryFolder& folder = vbench::libraryFolder(1000, VORANDEL_BENCH_CACHE);
  // The album's own library stays the environment's; the picked photos come from the large folder.
  setenv("VORANDEL_PHOTO_LIBRARY", folder.root.c_str(), 1);
  std::vector<AlbumViewController::ImportItem> urls;
  for (const auto& p : picked20(folder)) urls.emplace_back(ALAssetsLibrary::assetURLForPath(p));
  for (auto _ : state) {
    state.PauseTiming();
    PictureCache::shared().clear();
    state.ResumeTiming();
    importOnce(state, e, urls);
  }
  setenv("VORANDEL_PHOTO_LIBRARY", e.library.c_str(), 1);
  state.counters["photos"] = static_cast<double>(urls.size());
  state.counters["failed"] = e.album->lastImportFailureCount();
}

void BM_PeerCopy20Of1000(benchmark::State& state) {
  Environment& e = env();
  const auto picked = picked20(vbench::libraryFolder(1000, VORANDEL_BENCH_CACHE));
  int round = 0;
  for (auto _ : state) {
    onImportWorkers(picked.size(), [&](size_t i) {
      const std::vector<uint8_t> bytes = wholeFile(picked[i]);
      writeDurably(bytes.data(), bytes.size(), e.peerDir + "/c" + std::to_string(round) + "_" + std::to_string(i) + ".jpg");
    });
    ++round;
  }
  state.counters["photos"] = static_cast<double>(picked.size());
}

// --- 20 HEIF photos out of a folder of 60 ------------------------------------------------------

void BM_AlbumImportHeif20Of60(benchmark::State& state) {
  Environment& e = env();
  const vbench::LibraryFolder& folder = vbench::heifLibraryFolder(VORANDEL_BENCH_CACHE);
  setenv("VORANDEL_PHOTO_LIBRARY", folder.root.c_str(), 1);
  std::vector<AlbumViewController::ImportItem> urls;
  for (const auto& p : picked20(folder)) urls.emplace_back(ALAssetsLibrary::assetURLForPath(p));
  for (auto _ : state) {
    state.PauseTiming();
    PictureCache::shared().clear();
    state.ResumeTiming();
    importOnce(state, e, urls);
  }
  setenv("VORANDEL_PHOTO_LIBRARY", e.library.c_str(), 1);
  state.counters["photos"] = static_cast<double>(urls.size());
  state.counters["failed"] = e.album->lastImportFailureCount();
}

void BM_PeerHeifDecodeEncode20Of60(benchmark::State& state) {
  Environment& e = env();
  const auto picked = picked20(vbench::heifLibraryFolder(VORANDEL_BENCH_CACHE));
  int round = 0;
  for (auto _ : state) {
    onImportWorkers(picked.size(), [&](size_t i) {
      const std::vector<uint8_t> bytes = wholeFile(picked[i]);
      heif_context* ctx = heif_context_alloc();
      heif_image_handle* handle = nullptr;
      heif_image* image = nullptr;
      if (heif_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr).code == heif_error_Ok &&
          heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok &&
          heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code == heif_error_Ok) {
        int stride = 0;
        const uint8_t* pixels = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const cv::Mat rgb(heif_image_get_height(image, heif_channel_interleaved), heif_image_get_width(image, heif_channel_interleaved),
                          CV_8UC3, const_cast<uint8_t*>(pixels), static_cast<size_t>(stride));
        cv::Mat bgr;
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
        std::vector<uint8_t> jpeg;
        cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
        writeDurably(jpeg.data(), jpeg.size(), e.peerDir + "/h" + std::to_string(round) + "_" + std::to_string(i) + ".jpg");
      }
      if (image) heif_image_release(image);
      if (handle) heif_image_handle_release(handle);
      heif_context_free(ctx);
    });
    ++round;
  }
  state.counters["photos"] = static_cast<double>(picked.size());
}

// --- one camera-sized save -----------------------------------------------------------------

struct Shot {
  UIImagePtr image;
  Data jpeg;
  cv::Mat bgr;
};

Shot& shot() {
  static Shot s = [] {
    auto dims = vbench::photo8mp();
    Shot out;
    out.bgr = photoPixels(dims.width, dims.height, 7);
    std::vector<uint8_t> buf;
    cv::imencode(".jpg", out.bgr, buf, {cv::IMWRITE_JPEG_QUALITY, 95});
    out.jpeg = Data(buf.begin(), buf.end());
    out.image = UIImage::imageWithData(out.jpeg);
    return out;
  }();
  return s;
}

void BM_AlbumSaveCameraShot(benchmark::State& state) {
  Environment& e = env();
  Shot& s = shot();
  for (auto _ : state) {
    auto exposure = std::make_shared<ExposedImage>(s.image, s.jpeg, nullptr, ExposurePlain);
    auto ext = std::make_shared<ExtImage>(std::vector<ExposedImagePtr>{exposure},
                                          Dictionary{{"PixelWidth", Value(s.bgr.cols)}, {"PixelHeight", Value(s.bgr.rows)}});
    e.album->saveImage(ext, false, false, nullptr);
    state.PauseTiming();
    pumpMain();
    state.ResumeTiming();
  }
}

void BM_AlbumSaveEdit(benchmark::State& state) {
  Environment& e = env();
  Shot& s = shot();
  for (auto _ : state) {
    auto ext = std::make_shared<ExtImage>(s.image, nullptr, Dictionary());
    e.album->syncSaveImage(ext, false, false, nullptr);
    state.PauseTiming();
    pumpMain();
    state.ResumeTiming();
  }
}

void BM_PeerEncodeAndDerived(benchmark::State& state) {
  Environment& e = env();
  Shot& s = shot();
  sqlite3* db = openPeerDatabase(e.peerDir + "/save.sqlite");
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS photo(name TEXT, size INTEGER, w REAL, h REAL)", nullptr, nullptr, nullptr);
  int n = 0;
  for (auto _ : state) {
    const std::string name = e.peerDir + "/save_" + std::to_string(n++) + ".jpg";
    std::vector<uint8_t> fullBytes;
    cv::imencode(".jpg", s.bgr, fullBytes, {cv::IMWRITE_JPEG_QUALITY, 100});
    writeDurably(fullBytes.data(), fullBytes.size(), name);
    double f = std::min(600.0 / s.bgr.cols, 750.0 / s.bgr.rows);
    cv::Mat screen;
    cv::resize(s.bgr, screen, cv::Size(), f, f, cv::INTER_AREA);
    encodeDerived(screen, e.peerDir + "/SMALL_" + std::to_string(n) + ".jpg", {cv::IMWRITE_JPEG_QUALITY, 80});
    encodeDerived(obscureOf(s.bgr), e.peerDir + "/OBSCURE_" + std::to_string(n) + ".png", {});
    sqlite3_exec(db, ("INSERT INTO photo VALUES('save_" + std::to_string(n) + "', 0, " + std::to_string(s.bgr.cols) + ", " +
                      std::to_string(s.bgr.rows) + ")")
                         .c_str(),
                 nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_AlbumImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vbench::smoke() ? 1 : 2);
BENCHMARK(BM_PeerImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vbench::smoke() ? 1 : 2);
BENCHMARK(BM_AlbumImport20Of1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vbench::smoke() ? 1 : 5);
BENCHMARK(BM_PeerCopy20Of1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vbench::smoke() ? 1 : 5);
BENCHMARK(BM_AlbumImportHeif20Of60)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vbench::smoke() ? 1 : 3);
BENCHMARK(BM_PeerHeifDecodeEncode20Of60)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vbench::smoke() ? 1 : 3);
BENCHMARK(BM_AlbumSaveCameraShot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vbench::smoke() ? 1 : 6);
BENCHMARK(BM_AlbumSaveEdit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vbench::smoke() ? 1 : 6);
BENCHMARK(BM_PeerEncodeAndDerived)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vbench::smoke() ? 1 : 6);

BENCHMARK_MAIN();
