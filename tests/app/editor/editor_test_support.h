#pragma once
// Shared by the editor tests: small pictures, byte comparison of pictures and engine images, a
// preview receiver that records deliveries, and the app launched with the editor on the headless
// host (editor_test_support.cpp).
#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/editor/Algorithms/EngineImage.h"
#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/Additional/UIImage+OpenCV.h"
#include "app/foundation/Album/ExtImage.h"
#include "app/foundation/foundation_test_support.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/OpenCV.h"
#include "platform/graphics/UIImage.h"

class AppDelegate;
class BigApertureModel;
class ImageEditViewController;
class ImageEditViewControllerDelegate;
class Photo_v1;
class RotateCropModel;
class WordsModel;
namespace platform {
class HeadlessHost;
class NSPersistentStoreCoordinator;
class UIView;
}  // namespace platform

namespace etest {

using platform::UIImagePtr;

// An opaque picture: red rises with x, green with y, blue with x + y (times `step`), so channel
// order, orientation and offsets all show.
inline UIImagePtr gradient(int w, int h, platform::CGFloat scale = 1.0,
                           platform::UIImageOrientation o = platform::UIImageOrientationUp, int step = 3) {
  auto cg = platform::CGImage::create(w, h, true);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < w; ++x)
      row[x] = 0xFF000000u | (uint32_t((x * step) & 255) << 16) | (uint32_t((y * step) & 255) << 8) |
               uint32_t(((x + y) * step) & 255);
  }
  return platform::UIImage::imageWithCGImage(cg, scale, o);
}

inline UIImagePtr flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  auto cg = platform::CGImage::create(w, h, true);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
  }
  return platform::UIImage::imageWithCGImage(cg, 1.0, platform::UIImageOrientationUp);
}

// Squares of 8 pixels: blur shows as lost contrast.
UIImagePtr checkerboard(int w, int h);
// Mean absolute difference of neighbouring pixels' green in a square: the local contrast.
double contrast(const UIImagePtr& p, int cx, int cy, int half);

// The engine image of a picture as the bridges' peers see it (A, R, G, B, at pixel size, upright).
inline editor::IplImageHandle engine(const UIImagePtr& p) { return editor::engineImageOf(p); }

// Largest byte difference between two pictures' stored pixels; -1 when their pixel sizes differ.
inline int maxDiff(const UIImagePtr& a, const UIImagePtr& b) {
  if (!a || !b) return -1;
  const auto& A = a->CGImage();
  const auto& B = b->CGImage();
  if (A->width() != B->width() || A->height() != B->height()) return -1;
  int worst = 0;
  for (int y = 0; y < A->height(); ++y) {
    const uint8_t* ra = A->row(y);
    const uint8_t* rb = B->row(y);
    for (int i = 0; i < A->width() * 4; ++i) worst = std::max(worst, std::abs(int(ra[i]) - int(rb[i])));
  }
  return worst;
}
// The picture's pixels equal the engine image's bytes (4 channels A, R, G, B, or 3 channels R, G, B).
inline bool sameAsEngine(const UIImagePtr& picture, const IplImage* e) {
  if (!picture || !e) return false;
  UIImagePtr expected = editor::pictureFromEngineImage(e, nullptr);
  return maxDiff(picture, expected) == 0;
}
// 0xAARRGGBB of pixel (x, y) of the stored bitmap.
inline uint32_t pixel(const UIImagePtr& p, int x, int y) { return p->CGImage()->pixel(x, y); }

// Records every preview delivered by a manager (on the pipeline queue) and lets the test wait for
// a count on a real condition.
class Receiver : public ImageProcessingModelManagerDelegate {
 public:
  void ImageProcessingModelManagerResultImage(ImageProcessingModelManager* manager, const UIImagePtr& image,
                                              uint64_t generation) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      images_.push_back(image);
      generations_.push_back(generation);
      hook = onDelivery;
    }
    cv_.notify_all();
    if (hook) hook();
  }
  // True when `n` deliveries arrived within `seconds` (real time; the machine may be loaded).
  bool waitFor(size_t n, double seconds = 60) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return images_.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return images_.size();
  }
  std::vector<UIImagePtr> images() {
    std::lock_guard<std::mutex> lock(mutex_);
    return images_;
  }
  std::vector<uint64_t> generations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return generations_;
  }
  // Runs on the pipeline queue inside a delivery (set before renders start).
  std::function<void()> onDelivery;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<UIImagePtr> images_;
  std::vector<uint64_t> generations_;
};

// Waits until every queue is idle, so "nothing more was delivered" can be asserted.
inline void drainQueues() { platform::dispatchWaitIdle(); }

// The tools' models as the manager holds them.
std::shared_ptr<RotateCropModel> rotateCropModel();
std::shared_ptr<BigApertureModel> apertureModel();
std::shared_ptr<WordsModel> wordsModel();

// The photos in the store, read through a context of their own (what a restart would see).
std::vector<std::shared_ptr<Photo_v1>> storedPhotos(const std::shared_ptr<platform::NSPersistentStoreCoordinator>& c);

// ---- the editor screen on the headless host ----

// Runs the main loop until `pred` holds or `realSeconds` of wall time went by: the engines run on
// threads of their own, in real time, and the screen's loop is served meanwhile.
bool waitFor(const std::function<bool()>& pred, double realSeconds = 120);

// The centre of `v` in the window's points: where a finger taps it.
platform::CGPoint centreInWindow(const std::shared_ptr<platform::UIView>& v);

// Drags `row` sideways as a finger would (at most twelve times, each glide left to come to rest)
// until `v` lies wholly on a screen `screenWidth` points wide; false when it never does.
bool scrollIntoView(platform::HeadlessHost& host, const std::shared_ptr<platform::UIView>& row,
                    const std::shared_ptr<platform::UIView>& v, double screenWidth);

// The app launched over a data folder of the test's own, as the editor's screen tests start it: on
// the headless host (virtual clock) with a stand-in home page, and the editor made for it. A
// fixture derives from it and keeps its own receiver of the editor's messages.
class EditorFixture : public ::testing::Test {
 protected:
  EditorFixture();
  ~EditorFixture() override;
  // The app as device `model` on a screen of `screen` points at `scale`; a fatal failure when its
  // launch work does not end within a minute.
  void launchApp(const std::string& model, platform::CGSize screen = platform::CGSizeMake(320, 568), double scale = 1.0);
  // The editor of the tall or the short screen, reporting to `host`.
  void makeEditor(const std::shared_ptr<ImageEditViewControllerDelegate>& host, bool tallScreen);
  // Hands `record` to the editor and shows the editor, as the home screen does.
  void open(const ExtImagePtr& record);
  // One finger's drag, in window points, whose pan begins with its first step of 12 points to the
  // right; the rest moves by (dx, dy).
  void pan(platform::CGPoint from, double dx, double dy);
  // Lets the queues and the last animations finish, then releases the editor, its models and the
  // app. `releaseHost` runs just before the editor goes.
  void closeApp(const std::function<void()>& releaseHost = {});

  ftest::HomeFolder home;
  std::unique_ptr<platform::HeadlessHost> hostUI;
  std::shared_ptr<AppDelegate> app;
  std::shared_ptr<ImageEditViewController> editor;
};

}  // namespace etest
