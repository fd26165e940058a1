#pragma once
// Shared by the HDR screen's tests: an HDR pair made as the camera makes one (two real JPEG files
// with Exif orientation 6, the dark one seeing the scene a few pixels off), a host that plays the
// editor's part of the hosting contract, and a wait that lets a real merge finish.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/foundation/Album/ExtImage.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/foundation_test_support.h"
#include "app/hdr/HDRMerginViewController.h"
#include "engine/hdr/merge_scene.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/label.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

namespace hdrtest {

// An 8-bit, 3-channel picture (channels as B, G, R) as an opaque platform picture.
inline platform::UIImagePtr pictureFromMat(const cv::Mat& bgr, platform::UIImageOrientation o) {
  auto cg = platform::CGImage::create(bgr.cols, bgr.rows, true);
  for (int y = 0; y < bgr.rows; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    const cv::Vec3b* src = bgr.ptr<cv::Vec3b>(y);
    for (int x = 0; x < bgr.cols; ++x)
      row[x] = 0xFF000000u | (uint32_t(src[x][2]) << 16) | (uint32_t(src[x][1]) << 8) | src[x][0];
  }
  return platform::UIImage::imageWithCGImage(cg, 1.0, o);
}

struct Pair {
  platform::Data brightJpeg, darkJpeg;
  int width = 0, height = 0;  // stored pixels of each exposure
};

// One scene at two exposures (gains 1.6 and 0.4); the dark one is cut `dx`, `dy` pixels off.
// `darkShrink` makes the dark exposure that many pixels smaller on each side (a broken pair).
inline Pair makePair(const std::string& folder, int w = 480, int h = 360, int dx = 6, int dy = 4, int darkShrink = 0,
                     uint32_t salt = 5) {
  const int margin = 12;
  cv::Mat scene = mscene::radianceScene(w + 2 * margin, h + 2 * margin, salt);
  cv::Mat brightCut = scene(cv::Rect(margin, margin, w, h));
  cv::Mat darkCut = scene(cv::Rect(margin + dx, margin + dy, w - darkShrink, h - darkShrink));
  auto bright = pictureFromMat(mscene::expose(brightCut, 1.6f), platform::UIImageOrientationRight);
  auto dark = pictureFromMat(mscene::expose(darkCut, 0.4f), platform::UIImageOrientationRight);
  Pair p;
  p.brightJpeg = *platform::UIImageJPEGRepresentation(bright, 0.95);
  p.darkJpeg = *platform::UIImageJPEGRepresentation(dark, 0.95);
  p.width = w;
  p.height = h;
  // Through real files, as the photo store keeps a set.
  auto roundTrip = [&folder](const std::string& name, const platform::Data& d) {
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    std::ifstream in(path, std::ios::binary);
    return platform::Data(std::istreambuf_iterator<char>(in), {});
  };
  p.brightJpeg = roundTrip("bright.jpg", p.brightJpeg);
  p.darkJpeg = roundTrip("dark.jpg", p.darkJpeg);
  return p;
}

inline platform::Dictionary sourceMetadata() {
  platform::Dictionary exif{{"ExposureTime", 0.01}, {"ISOSpeedRatings", 100}};
  return platform::Dictionary{{"Orientation", 6},
                              {"{Exif}", exif},
                              {kExtImageMetadataFileName, std::string("20261214120000000_1")},
                              {"PixelWidth", 480}};
}

inline ExtImagePtr recordOf(const Pair& p) {
  std::vector<ExposedImagePtr> images{std::make_shared<ExposedImage>(nullptr, p.brightJpeg, ExposureBright),
                                      std::make_shared<ExposedImage>(nullptr, p.darkJpeg, ExposureDark)};
  return std::make_shared<ExtImage>(std::move(images), sourceMetadata());
}

// The editor's side of the contract, as small as it can be: it takes results, hides and shows its
// canvas, shows and hides its tools (animated over 0.6 s, the block run at the end), lets the
// de-ghosting switch go ahead, and gives the key window its touches back when it took a result.
class TestEditor : public HDRMerginViewControllerDelegate {
 public:
  std::vector<ExtImagePtr> results;
  std::vector<bool> previewHidden;
  std::vector<std::pair<bool, bool>> toolbarCalls;
  std::vector<bool> canvasCalls;  // showHDRGroup at each call
  int alerts = 0;
  bool answersToolbar = true;
  bool goAheadOnAlert = true;
  std::function<void()> onResult;

  void onHDRMergeWorkFinished(HDRMerginViewController*, const ExtImagePtr& image) override {
    results.push_back(image);
    if (auto* w = platform::UIApplication::sharedApplication().keyWindow()) w->setUserInteractionEnabled(true);
    if (onResult) onResult();
  }
  void hdrMerginViewController(HDRMerginViewController*, bool hidden) override { previewHidden.push_back(hidden); }
  void showToolbar(bool show, bool animi, std::function<void()> block) override {
    toolbarCalls.emplace_back(show, animi);
    if (animi && block) platform::RunLoop::main().schedule(0.6, std::move(block));
  }
  bool respondsToShowToolbar() const override { return answersToolbar; }
  void showAlertViewForHDRMerginViewController(HDRMerginViewController* c) override {
    ++alerts;
    if (goAheadOnAlert) c->ghostWork();
  }
  void animationHiddenCanvasForHDRMerginViewController(HDRMerginViewController* c) override {
    canvasCalls.push_back(c->showHDRGroup());
  }
  int mergesStarted() const {
    int n = 0;
    for (auto& c : toolbarCalls) n += (!c.first && c.second) ? 1 : 0;
    return n;
  }
};

// The application delegate makes the home screen at launch; its interface file's outlets need a
// controller that binds them.
class TestHome : public platform::UIViewController {
 public:
  using UIViewController::UIViewController;
  void bindNib(platform::NibBinder& b) override {
    b.outlet("titleLabel", title);
    b.outlet("subtitleLabel", subtitle);
  }
  std::shared_ptr<platform::UILabel> title, subtitle;
};
inline void installTestHome() {
  AppDelegate::setHomePageFactory([](const std::string& nib) { return std::make_shared<TestHome>(nib); });
}

// Turns the main loop until `pred` holds; a real merge may take seconds of real time (the loop's
// virtual clock moves on meanwhile, which only finishes animations sooner).
inline bool waitFor(const std::function<bool()>& pred, double realSeconds = 240) {
  const auto start = std::chrono::steady_clock::now();
  while (!pred()) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > realSeconds) return false;
    platform::RunLoop::main().runUntil(pred, 0.05);
  }
  return true;
}

}  // namespace hdrtest
