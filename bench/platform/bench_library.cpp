// A person's photo folder opened in the picker: 1,000 camera photos of 12 megapixels, and 60 (the
// folder the slow listing was first seen with), spread over the folder's top, "Saved Photos" and
// one album. The folders are made once and kept in the build tree.
//   (a) the album list ready: the groups with their counts, from nothing known
//       peer: each file's first 64 KiB and last bytes read (what any listing must read at least)
//   (b) the first screen: the list, the largest album's grid and its first 16 thumbnails, made by
//       the two thumbnail workers and handed to their views
//       peer: one picture decoded whole
//   (c) the listing as it was before: every file read whole and decoded, a thumbnail made of it
//   (d) the album list of 60 photos as today's phones write them, each with data after its JPEG's
//       end marker (a video of 3 MB, or 3 MB of it that never hold the end marker's two bytes),
//       and of 60 copies cut within their pixels (refused)
//       peers: each file's first 64 KiB and last bytes read; each file read whole
//   (e) the header of a PNG read, plain and with 80 KB of chunk look-alikes in a text chunk after
//       its pixels
//       peer: the file read whole
//   (f) the album list ready and the first screen of 16 thumbnails, of the 60 photos as JPEGs and
//       of the same 60 as a phone's HEIF photos (the same pictures, Exif and turn, each with a
//       thumbnail of 320 pixels), one beside the other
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
#include "platform/graphics/PictureFile.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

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

// ---- (d) photos with data after their end marker ----------------------------------------------

enum class Ending { Video, VideoWithoutMarkerBytes, Cut };

// 60 photos of the library folder, each followed by a video's boxes of 3 MB (64 KB in a smoke
// run), or cut at 60 % of its length.
const Folder& endingFolder(Ending ending) {
  static std::map<Ending, Folder> made;
  if (auto it = made.find(ending); it != made.end()) return it->second;
  const Folder& photos = libraryFolder(60);
  Folder folder;
  const char* names[] = {"motion", "motion-nomarker", "cut"};
  folder.root = photos.root + "-" + names[static_cast<int>(ending)];
  const std::string done = folder.root + "/.complete";
  const bool complete = fs::exists(done);
  fs::create_directories(folder.root);
  std::mt19937 rng(71);
  for (size_t i = 0; i < photos.files.size(); ++i) {
    folder.files.push_back(folder.root + "/" + fs::path(photos.files[i]).filename().string());
    if (complete) continue;
    Data bytes = *dataWithContentsOfFile(photos.files[i]);
    if (ending == Ending::Cut) {
      bytes.resize(bytes.size() * 6 / 10);
    } else {
      Data media(vbench::smoke() ? 64 * 1024 : 3 * 1024 * 1024);
      for (auto& b : media) {
        b = static_cast<uint8_t>(rng());
        if (ending == Ending::VideoWithoutMarkerBytes && b == 0xFF) b = 0xFE;
      }
      auto box = [&](const char* type, size_t length) {
        const uint32_t n = static_cast<uint32_t>(8 + length);
        bytes.insert(bytes.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                                   static_cast<uint8_t>(n)});
        bytes.insert(bytes.end(), type, type + 4);
      };
      box("ftyp", 8);
      bytes.insert(bytes.end(), {'i', 's', 'o', 'm', 0, 0, 2, 0});
      box("mdat", media.size());
      bytes.insert(bytes.end(), media.begin(), media.end());
    }
    writeDataToFile(bytes, folder.files.back(), false);
  }
  if (!complete) std::ofstream(done) << photos.files.size();
  if (vbench::smoke()) std::atexit([] {
    std::error_code ec;
    for (const auto& [e, f] : made) fs::remove_all(f.root, ec);
  });
  return made.emplace(ending, std::move(folder)).first->second;
}

void BM_EndingsListReady(benchmark::State& state) {
  const Folder& folder = endingFolder(static_cast<Ending>(state.range(0)));
  useLibrary(folder);
  long pictures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PictureCache::shared().clear();
    state.ResumeTiming();
    benchmark::DoNotOptimize(albumList(&pictures));
  }
  state.counters["pictures"] = static_cast<double>(pictures);
}
BENCHMARK(BM_EndingsListReady)->Arg(0)->Arg(1)->Arg(2)->ArgName("video_nomarker_cut")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EndingsHeaderAndEndRead_Peer(benchmark::State& state) {
  const Folder& folder = endingFolder(static_cast<Ending>(state.range(0)));
  std::vector<uint8_t> head(64 * 1024), tail(16);
  for (auto _ : state) {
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
BENCHMARK(BM_EndingsHeaderAndEndRead_Peer)->Arg(0)->Arg(1)->Arg(2)->ArgName("video_nomarker_cut")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EndingsWholeRead_Peer(benchmark::State& state) {
  const Folder& folder = endingFolder(static_cast<Ending>(state.range(0)));
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& f : folder.files)
      if (auto data = dataWithContentsOfFile(f)) bytes += data->size();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_EndingsWholeRead_Peer)->Arg(0)->Arg(1)->Arg(2)->ArgName("video_nomarker_cut")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- (e) a PNG's chunks after its pixels ---------------------------------------------------------

// A photo-like PNG of 1000 x 750 (64 x 48 in a smoke run), plain or with a text chunk after its
// pixels holding 80 KB of chunk look-alikes, an eXIf among them.
const std::string& pngFile(bool lookAlikes) {
  static std::map<bool, std::string> made;
  if (auto it = made.find(lookAlikes); it != made.end()) return it->second;
  const Folder& photos = libraryFolder(60);
  const std::string path = photos.root + (lookAlikes ? "-lookalikes.png" : "-plain.png");
  if (!fs::exists(path)) {
    cv::Mat photo = cv::imread(photos.files.front());
    cv::resize(photo, photo, vbench::smoke() ? cv::Size(64, 48) : cv::Size(1000, 750));
    std::vector<uint8_t> png;
    cv::imencode(".png", photo, png);
    auto chunk = [](const char* type, const Data& data) {
      Data out;
      const uint32_t n = static_cast<uint32_t>(data.size());
      out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                             static_cast<uint8_t>(n)});
      out.insert(out.end(), type, type + 4);
      out.insert(out.end(), data.begin(), data.end());
      uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.data() + 4), static_cast<uInt>(4 + data.size()));
      out.insert(out.end(), {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
                             static_cast<uint8_t>(crc)});
      return out;
    };
    if (lookAlikes) {
      // Every 8 bytes a length and a type that say "a chunk from here to the end chunk": each
      // looks like the chunk before the end chunk until its CRC is worked out.
      const size_t size = 80 * 1024;
      Data text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
      for (size_t k = text.size(); k + 8 <= size; k += 8) {
        const uint32_t n = static_cast<uint32_t>(size - 8 - k);
        text.insert(text.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                                 static_cast<uint8_t>(n)});
        const char* type = (k / 8) % 2 ? "eXIf" : "tEXt";
        text.insert(text.end(), type, type + 4);
      }
      text.resize(size, ' ');
      const Data c = chunk("tEXt", text);
      png.insert(png.end() - 12, c.begin(), c.end());
    }
    writeDataToFile(Data(png.begin(), png.end()), path, false);
  }
  if (vbench::smoke()) std::atexit([] {
    for (const auto& [k, p] : made) ::unlink(p.c_str());
  });
  return made.emplace(lookAlikes, path).first->second;
}

void BM_PngHeaderRead(benchmark::State& state) {
  const std::string& path = pngFile(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(readPictureFile(path, nullptr));
}
BENCHMARK(BM_PngHeaderRead)->Arg(0)->Arg(1)->ArgName("lookalikes")->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PngWholeRead_Peer(benchmark::State& state) {
  const std::string& path = pngFile(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(dataWithContentsOfFile(path));
}
BENCHMARK(BM_PngWholeRead_Peer)->Arg(0)->Arg(1)->ArgName("lookalikes")->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- (f) the same photos as HEIF files ---------------------------------------------------------

const Folder& heifFolder() { return vbench::heifLibraryFolder(VORANDEL_BENCH_CACHE); }

const Folder& folderOfFormat(int64_t heif) { return heif ? heifFolder() : libraryFolder(60); }

void BM_FormatListReady(benchmark::State& state) {
  const Folder& folder = folderOfFormat(state.range(0));
  useLibrary(folder);
  resetPeakMemory();
  const ImageDecodeCounts before = imageDecodeCounts();
  long pictures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PictureCache::shared().clear();
    state.ResumeTiming();
    benchmark::DoNotOptimize(albumList(&pictures));
  }
  state.counters["pictures"] = static_cast<double>(pictures);
  state.counters["peak_MB"] = peakMemoryMB();
  state.counters["pictures_decoded"] = static_cast<double>(imageDecodeCounts().pictures - before.pictures);
}
BENCHMARK(BM_FormatListReady)->Arg(0)->Arg(1)->ArgName("heif")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FormatFirstScreenOf16Thumbnails(benchmark::State& state) {
  const Folder& folder = folderOfFormat(state.range(0));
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
BENCHMARK(BM_FormatFirstScreenOf16Thumbnails)->Arg(0)->Arg(1)->ArgName("heif")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
