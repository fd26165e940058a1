#pragma once
// A person's photo folder as the library benchmarks read it: camera photos of 12 megapixels with
// an Exif capture time, spread over the folder's top, "Saved Photos" and one album ("Trip"). A
// folder of a given count is made once and kept in the build tree (`cache`), shared by every
// benchmark program; a smoke run makes a small one in the temporary folder, removed when the
// program ends.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"
#include "platform/assets/ImageMetadata.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/PictureFile.h"
#include "tests/support/heif_files.h"

namespace vbench {

// A photo-like picture: smooth colour fields with a little grain, as a camera's JPEG of a scene.
inline platform::Data cameraPhoto(int w, int h, int scene) {
  cv::Mat small(24, 32, CV_8UC3), photo;
  cv::RNG rng(static_cast<uint64_t>(scene));
  rng.fill(small, cv::RNG::UNIFORM, 20, 235);
  cv::resize(small, photo, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
  cv::Mat grain(h, w, CV_8UC3);
  rng.fill(grain, cv::RNG::NORMAL, 0, 9);
  cv::add(photo, grain, photo, cv::noArray(), CV_8UC3);
  std::vector<uint8_t> out;
  cv::imencode(".jpg", photo, out, {cv::IMWRITE_JPEG_QUALITY, 92});
  return platform::Data(out.begin(), out.end());
}

// The folder of `count` photos: where it lies and the files in it.
struct LibraryFolder {
  std::string root;
  std::vector<std::string> files;
};

inline const LibraryFolder& libraryFolder(int count, const std::string& cache) {
  namespace fs = std::filesystem;
  // Smoke runs make small folders in the temporary folder, removed when the program ends.
  struct Folders : std::map<int, LibraryFolder> {
    ~Folders() {
      if (!smoke()) return;
      std::error_code ec;
      for (const auto& [n, folder] : *this) fs::remove_all(folder.root, ec);
    }
  };
  static Folders made;
  if (auto it = made.find(count); it != made.end()) return it->second;
  LibraryFolder folder;
  if (smoke()) {
    std::string pattern = (fs::temp_directory_path() / "vorandel-bench-library-XXXXXX").string();
    folder.root = mkdtemp(pattern.data());
  } else {
    folder.root = cache + "/library-v2-" + std::to_string(count);
  }
  const int pictures = smoke() ? 8 : count;
  const char* places[] = {"", "Saved Photos/", "Trip/"};
  for (int i = 0; i < pictures; ++i) {
    const int place = i * 10 / pictures < 4 ? 0 : i * 10 / pictures < 7 ? 1 : 2;
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
    folder.files.push_back(folder.root + "/" + places[place] + name);
  }
  const std::string done = folder.root + "/.complete";
  if (!fs::exists(done)) {
    fs::create_directories(folder.root + "/Saved Photos");
    fs::create_directories(folder.root + "/Trip");
    const Dims d = photo12mp();
    std::vector<platform::Data> bases;
    for (int k = 0; k < 12; ++k) bases.push_back(cameraPhoto(d.width, d.height, 100 + k));
    for (int i = 0; i < pictures; ++i) {
      char taken[32];
      std::snprintf(taken, sizeof taken, "20%02d:%02d:%02d 12:%02d:%02d", 15 + i / 300, 1 + i / 25 % 12, 1 + i % 25,
                    i / 60 % 60, i % 60);
      platform::Value exif(platform::Dictionary{
          {"{Exif}", platform::Value(platform::Dictionary{{"DateTimeOriginal", platform::Value(std::string(taken))}})}});
      platform::writeDataToFile(platform::writeImageMetadata(bases[static_cast<size_t>(i) % bases.size()], exif),
                                folder.files[static_cast<size_t>(i)], false);
    }
    std::ofstream(done) << pictures;
  }
  return made.emplace(count, std::move(folder)).first->second;
}

// The 60 photos of the library folder (8 small ones in a smoke run) encoded as HEIF as a phone
// writes them: the pictures as stored, turned as their Exif says, with their Exif and a thumbnail
// of 320 pixels. Made once and kept beside that folder.
inline const LibraryFolder& heifLibraryFolder(const std::string& cache) {
  namespace fs = std::filesystem;
  static LibraryFolder folder;
  if (!folder.files.empty()) return folder;
  const LibraryFolder& photos = libraryFolder(60, cache);
  folder.root = photos.root + "-heif";
  const std::string done = folder.root + "/.complete";
  const bool complete = fs::exists(done);
  for (const auto& jpeg : photos.files) {
    const std::string relative = fs::relative(jpeg, photos.root).replace_extension(".HEIC").string();
    folder.files.push_back(folder.root + "/" + relative);
    if (complete) continue;
    fs::create_directories(fs::path(folder.files.back()).parent_path());
    const auto header = platform::readPictureFile(jpeg, nullptr);
    const platform::DecodedImage picture = platform::decodeImageFile(jpeg);
    if (!header || !picture.image) continue;
    heiftest::Options options;
    options.exifOrientation = header->exifOrientation;
    if (std::max(picture.image->width(), picture.image->height()) > 320) options.thumbnailSides = {320};
    if (header->exifLength > 0) {
      const platform::Data bytes = *platform::dataWithContentsOfFile(jpeg);
      options.exifTiff.assign(bytes.begin() + header->exifOffset, bytes.begin() + header->exifOffset + header->exifLength);
    }
    platform::writeDataToFile(heiftest::encode(*picture.image, options), folder.files.back(), false);
  }
  if (!complete) std::ofstream(done) << folder.files.size();
  if (smoke()) std::atexit([] {
    std::error_code ec;
    fs::remove_all(folder.root, ec);
  });
  return folder;
}

}  // namespace vbench
