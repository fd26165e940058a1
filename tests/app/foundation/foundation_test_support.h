#pragma once
// Shared by the foundation tests: a fresh app home folder per test, and pictures made in the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/UIImage.h"

namespace ftest {

// A new empty home folder (VORANDEL_HOME) and freshly loaded user defaults.
class HomeFolder {
 public:
  HomeFolder() {
    static std::atomic<int> n{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("vorandel_ft_" + std::to_string(::getpid()) + "_" + std::to_string(n++)))
                .string();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    setenv("VORANDEL_HOME", path_.c_str(), 1);
    platform::NSUserDefaults::resetStandardUserDefaults();
  }
  ~HomeFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    platform::NSUserDefaults::resetStandardUserDefaults();
  }
  const std::string& path() const { return path_; }
  std::string documents() const { return path_ + "/Documents"; }

 private:
  std::string path_;
};

// An opaque picture whose pixel (x, y) has red = x % 256, green = y % 256, blue = `blue`.
inline platform::UIImagePtr gradientImage(int w, int h, uint8_t blue = 40,
                                          platform::UIImageOrientation o = platform::UIImageOrientationUp) {
  auto cg = platform::CGImage::create(w, h, true);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | (uint32_t(x % 256) << 16) | (uint32_t(y % 256) << 8) | blue;
  }
  return platform::UIImage::imageWithCGImage(cg, 1.0, o);
}

// A flat opaque picture of one grey level; `mark` paints the top-left 64 x 64 corner black so
// two pictures of equal light can still be told apart.
inline platform::UIImagePtr flatImage(int w, int h, uint8_t grey, bool mark = false) {
  auto cg = platform::CGImage::create(w, h, true);
  uint32_t v = 0xFF000000u | (uint32_t(grey) << 16) | (uint32_t(grey) << 8) | grey;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < w; ++x) row[x] = (mark && x < 64 && y < 64) ? 0xFF000000u : v;
  }
  return platform::UIImage::imageWithCGImage(cg);
}

// The whole file as text (empty when it cannot be read).
inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline int pixelWidth(const platform::UIImagePtr& i) { return i ? i->CGImage()->width() : -1; }
inline int pixelHeight(const platform::UIImagePtr& i) { return i ? i->CGImage()->height() : -1; }

}  // namespace ftest
