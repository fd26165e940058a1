#pragma once
// Shared by the collage tests: the build's resource folder as the bundle, a fresh home folder,
// and photos whose four quadrants have known colours.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/UIImage.h"

namespace ctest {

// Bundle lookups go to `folder` (the build's resource folder by default) while this lives.
class BundleAt {
 public:
  explicit BundleAt(const std::string& folder = VORANDEL_TEST_RESOURCES) {
    if (const char* old = std::getenv("VORANDEL_RESOURCES")) saved_ = old;
    setenv("VORANDEL_RESOURCES", folder.c_str(), 1);
    platform::NSBundle::resetMainBundle();
    platform::UIImage::clearNamedCache();
  }
  ~BundleAt() {
    if (saved_) setenv("VORANDEL_RESOURCES", saved_->c_str(), 1);
    else unsetenv("VORANDEL_RESOURCES");
    platform::NSBundle::resetMainBundle();
    platform::UIImage::clearNamedCache();
  }

 private:
  std::optional<std::string> saved_;
};

// A new empty folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag) {
    static std::atomic<int> n{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("vorandel_collage_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(n++)))
                .string();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The app's home in a fresh folder (VORANDEL_HOME).
class HomeFolder : public TempFolder {
 public:
  HomeFolder() : TempFolder("home") {
    setenv("VORANDEL_HOME", path().c_str(), 1);
    platform::NSUserDefaults::resetStandardUserDefaults();
  }
  ~HomeFolder() { platform::NSUserDefaults::resetStandardUserDefaults(); }
};

// Quadrant colours of test photo i (0xRRGGBB): top-left, top-right, bottom-left, bottom-right.
// Every photo's top-left colour is its own.
inline uint32_t quadrantColour(int photo, int quadrant) {
  static const uint32_t topLeft[9] = {0xE02020, 0x20C020, 0x2040E0, 0xE0C020, 0xC020C0,
                                      0x20C0C0, 0xF08040, 0x804020, 0x8080F0};
  static const uint32_t others[3] = {0x101010, 0xF0F0F0, 0x707070};
  return quadrant == 0 ? topLeft[photo % 9] : others[quadrant - 1];
}

inline platform::UIImagePtr quadrantPhoto(int photo, int w, int h) {
  auto cg = platform::CGImage::create(w, h, true);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < w; ++x) {
      const int q = (y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1);
      row[x] = 0xFF000000u | quadrantColour(photo, q);
    }
  }
  return platform::UIImage::imageWithCGImage(cg);
}

// 0xRRGGBB of an opaque pixel.
inline uint32_t rgbAt(const platform::UIImagePtr& image, int x, int y) {
  return image->CGImage()->pixel(x, y) & 0xFFFFFFu;
}

inline bool near(uint32_t a, uint32_t b, int tolerance = 12) {
  for (int shift : {0, 8, 16}) {
    const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

}  // namespace ctest
