// A person's photo folder opened in the picker: 1,000 camera photos of 12 megapixels, and 60 (the
// folder the slow listing was first seen with), spread over the folder's top, "Saved Photos" and
// one album. The folders are made once and kept in the build tree.
//   (a) the album list ready: the groups with their counts, from nothing known
//       peer: each file's first 64 KiB and last bytes read (what any listing must read at least)
//   (b) the first screen: the list, the largest album's grid and its first 16 thumbnails, made by
//       the two thumbnail workers and handed to their views
//       peer: one picture decoded whole
//   (c) the listing as it was before: every file read whole and decoded, a thumbnail made of it
// Each reports the process's peak resident memory during the benchmark (its high-water mark is
// reset first) and (a) also with the files out of the page cache.
#include "bench_common.h"
#include "bench_library_folder.h"
#include "platform/assets/AssetThumbnails.h"
#include "platform/assets/AssetsLibrary.h"
#include "platform/assets/ImageMetadata.h"
#include "platform/assets/PictureCache.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/OpenCV.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace platform;
namespace fs = std::filesystem;

// ---- the folders --------------------------------------------------------------------------------

using Folder = vbench::LibraryFolder;

const Folder& libraryFolder(int count) { return vbench::libraryFolder(count, VORANDEL_BENCH_CACHE); }

void useLibrary(const Folder& folder) { setenv("VORANDEL_PHOTO_LIBRARY", folder.root.c_str(), 1); }

// ---- peak memory --------------------------------------------------------------------------------

void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peakMemoryMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void dropFromPageCache(const Folder& folder) {
  for (const auto& f : folder.files) {
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// ---- (a) the album list -------------------------------------------------------------------------

std::vector<std::shared_ptr<ALAssetsGroup>> albumList(long* pictures) {
  auto library = std::make_shared<ALAssetsLibrary>();
  std::vector<std::shared_ptr<ALAssetsGroup>> groups;
  bool ended = false;
  library->enumerateGroupsWithTypes(ALAssetsGroupAll, [&](std::shared_ptr<ALAssetsGroup> g, bool*) {
    if (g) groups.push_back(g);
    else ended = true;
  }, nullptr);
  RunLoop::main().runUntil([&] { return ended; }, 60);
  *pictures = 0;
  for (const auto& g : groups) *pictures += g->numberOfAssets();
  return groups;
}

void BM_AlbumListReady(benchmark::State& state) {
  const Folder& folder = libraryFolder(static_cast<int>(state.range(0)));
  const bool cold = state.range(1) != 0;
  useLibrary(folder);
  resetPeakMemory();
  long pictures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PictureCache::shared().clear();
    if (cold) dropFromPageCache(folder);
    state.ResumeTiming();
    benchmark::DoNotOptimize(albumList(&pictures));
  }
  state.counters["pictures"] = static_cast<double>(pictures);
  state.counters["peak_MB"] = peakMemoryMB();
}
BENCHMARK(BM_AlbumListReady)->Args({60, 0})->Args({1000, 0})->Args({1000, 1})->ArgNames({"photos", "cold"})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HeaderAndEndRead_Peer(benchmark::State& state) {
  const Folder& folder = libraryFolder(static_cast<int>(state.range(0)));
  const bool cold = state.range(1) != 0;
  std::vector<uint8_t> head(64 * 1024), tail(16);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      dropFromPageCache(folder);
      state.ResumeTiming();
    }
    size_t bytes = 0;
    for (const auto& f : folder.files) {
      const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const off_t size = ::lseek(fd, 0, SEEK_END);
      bytes += static_cast<size_t>(std::max<ssize_t>(0, ::pread(fd, head.data(), head.size(), 0)));
      bytes += static_cast<size_t>(std::max<ssize_t>(0, ::pread(fd, tail.data(), tail.size(), std::max<off_t>(0, size - 16))));
      ::close(fd);
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_HeaderAndEndRead_Peer)->Args({60, 0})->Args({1000, 0})->Args({1000, 1})->ArgNames({"photos", "cold"})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- (b) the first screen of thumbnails ---------------------------------------------------------

void BM_FirstScreenOf16Thumbnails(benchmark::State& state) {
  const Folder& folder = libraryFolder(static_cast<int>(state.range(0)));
  useLibrary(folder);
  std::vector<std::shared_ptr<UIImageView>> cells;
  for (int i = 0; i < 16; ++i) cells.push_back(std::make_shared<UIImageView>(CGRectMake(0, 0, 75, 75)));
  resetPeakMemory();
  const ImageDecodeCounts before = imageDecodeCounts();
  for (auto _ : state) {
    state.PauseTiming();
    PictureCache::shared().clear();
    state.ResumeTiming();
    long pictures = 0;
    auto groups = albumList(&pictures);
    auto largest = *std::max_element(groups.begin(), groups.end(),
                                     [](const auto& a, const auto& b) { return a->numberOfAssets() < b->numberOfAssets(); });
    std::vector<std::shared_ptr<ALAsset>> grid;
    largest->enumerateAssetsUsingBlock([&](std::shared_ptr<ALAsset> a, long, bool*) {
      if (a) grid.push_back(std::move(a));
    });
    for (size_t i = 0; i < cells.size(); ++i) ALAssetThumbnails::show(cells[i].get(), i < grid.size() ? grid[i] : nullptr);
    RunLoop::main().runUntil([] { return ALAssetThumbnails::pendingCount() == 0; }, 120);
    RunLoop::main().runPending();
    benchmark::DoNotOptimize(cells.front()->image());
  }
  state.counters["peak_MB"] = peakMemoryMB();
  state.counters["pixels_decoded_per_screen"] =
      static_cast<double>(imageDecodeCounts().pixels - before.pixels) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstScreenOf16Thumbnails)->Arg(60)->Arg(1000)->ArgName("photos")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OnePictureDecodedWhole_Peer(benchmark::State& state) {
  const Folder& folder = libraryFolder(60);
  resetPeakMemory();
  for (auto _ : state) benchmark::DoNotOptimize(decodeImageFile(folder.files.front()).image);
  state.counters["peak_MB"] = peakMemoryMB();
}
BENCHMARK(BM_OnePictureDecodedWhole_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- (c) the listing as it was ------------------------------------------------------------------

void BM_ListingByWholeDecode_Before(benchmark::State& state) {
  const Folder& folder = libraryFolder(static_cast<int>(state.range(0)));
  resetPeakMemory();
  for (auto _ : state) {
    size_t listed = 0;
    for (const auto& f : folder.files) {
      auto data = dataWithContentsOfFile(f);
      if (!data || readImageMetadata(*data).isNull()) continue;
      DecodedImage d = decodeImageData(data->data(), data->size());
      if (!d.image) continue;
      const int side = std::min(d.image->width(), d.image->height());
      cv::Mat square = matFromCGImage(*d.image, ChannelOrder::BGRA)(
          cv::Rect((d.image->width() - side) / 2, (d.image->height() - side) / 2, side, side));
      cv::Mat thumb;
      cv::resize(square, thumb, cv::Size(150, 150), 0, 0, cv::INTER_AREA);
      listed += thumb.cols > 0;
    }
    benchmark::DoNotOptimize(listed);
  }
  state.counters["peak_MB"] = peakMemoryMB();
}
BENCHMARK(BM_ListingByWholeDecode_Before)->Arg(60)->ArgName("photos")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
