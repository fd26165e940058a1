#pragma once
// Shared by the home-screen tests: the app launched on the headless host over a fresh data folder
// (its own store, settings and system photo library), the real album, camera, editor, collage and
// share screens, and stand-ins for the screens the home screen only opens (the guide, help,
// settings, recommendations and the image selector), which answer as the test tells them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/album/AlbumViewController.h"
#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/Models/Photo_v1.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "app/foundation/foundation_test_support.h"
#include "app/home/HomePageViewController.h"
#include "platform/data/CoreData.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AVFoundation.h"
#include "platform/ui/host.h"
#include "platform/ui/window.h"

class UserGuideViewController;

namespace htest {

namespace fs = std::filesystem;

// Runs the main loop until `pred` holds or `realSeconds` of wall time went by.
inline bool waitFor(const std::function<bool()>& pred, double realSeconds = 120) {
  const auto start = std::chrono::steady_clock::now();
  while (!pred()) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > realSeconds) return false;
    platform::RunLoop::main().runUntil(pred, 0.05);
  }
  return true;
}

// A screen with a plain view that only records that it was made.
class StandInScreen : public platform::UIViewController {
 public:
  explicit StandInScreen(std::string tag) : UIViewController(""), tag_(std::move(tag)) {}
  const std::string& tag() const { return tag_; }

 private:
  std::string tag_;
};

// The image selector as the test answers it: each request blocks until answer...() is called. Like
// the album's selector it takes one request at a time, from its beginRequest until its exit.
class StandInSelector : public HomeImageSelector {
 public:
  StandInSelector() : view_(std::make_shared<platform::UIView>(platform::CGRectMake(0, 0, 320, 568))) {}
  std::shared_ptr<platform::UIView> selectorView() override { return view_; }
  bool beginRequest() override {
    if (open) {
      ++refused;
      return false;
    }
    open = true;
    ++requests;
    return true;
  }
  void setBClearPreviousSelection(bool v) override { clearPrevious = v; }
  void setBMutipleMode(bool v) override { multiple = v; }
  void setCollage(bool v) override { collage = v; }
  void setMaxSeletedCount(int mx, int mn) override {
    maxCount = mx;
    minCount = mn;
  }
  void setSelectedImages(std::optional<std::vector<ExtImagePtr>> images) override { preselected = std::move(images); }
  void setSelectedImagesWithFullscreenImages(const std::vector<platform::UIImagePtr>& images) override {
    prefilled = images;
  }
  ExtImagePtr selectedImage() override {
    ++waiting;
    platform::dispatch_semaphore_wait(sema_, platform::DISPATCH_TIME_FOREVER);
    --waiting;
    std::lock_guard<std::mutex> lock(m_);
    return one_;
  }
  void setSelectedImage(ExtImagePtr image) override {
    std::lock_guard<std::mutex> lock(m_);
    one_ = std::move(image);
  }
  std::optional<std::vector<platform::UIImagePtr>> selectedImagesForCollage() override {
    ++waiting;
    platform::dispatch_semaphore_wait(sema_, platform::DISPATCH_TIME_FOREVER);
    --waiting;
    std::lock_guard<std::mutex> lock(m_);
    return many_;
  }
  void selectorExitAnimation() override {
    ++exits;
    view_->removeFromSuperview();
    open = false;
  }

  // Ends the running request with one photo (null: cancelled).
  void answer(ExtImagePtr image) {
    {
      std::lock_guard<std::mutex> lock(m_);
      one_ = std::move(image);
    }
    platform::dispatch_semaphore_signal(sema_);
  }
  void answerCollage(std::optional<std::vector<platform::UIImagePtr>> images) {
    {
      std::lock_guard<std::mutex> lock(m_);
      many_ = std::move(images);
    }
    platform::dispatch_semaphore_signal(sema_);
  }
  bool shown() const { return view_->superview() != nullptr; }

  std::atomic<int> waiting{0}, exits{0}, requests{0}, refused{0};
  bool open = false;  // a request is open (main thread)
  bool clearPrevious = false, multiple = false, collage = false;
  int maxCount = 0, minCount = 0;
  std::optional<std::vector<ExtImagePtr>> preselected;
  std::vector<platform::UIImagePtr> prefilled;

 private:
  std::shared_ptr<platform::UIView> view_;
  platform::dispatch_semaphore_t sema_ = platform::dispatch_semaphore_create(0);
  std::mutex m_;
  ExtImagePtr one_;
  std::optional<std::vector<platform::UIImagePtr>> many_;
};

// The home screen with its idle-timer switches recorded (value and whether on the main thread).
class WatchedHome : public HomePageViewController {
 public:
  using HomePageViewController::HomePageViewController;
  struct Switch {
    bool disabled, onMain;
  };
  std::vector<Switch> switches() {
    std::lock_guard<std::mutex> lock(m_);
    return switches_;
  }
  // Every progress text the migration showed, in order.
  std::vector<std::string> progress() {
    std::lock_guard<std::mutex> lock(m_);
    return progress_;
  }

 protected:
  void setIdleTimerDisabled(bool disabled) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      switches_.push_back({disabled, platform::RunLoop::isMainThread()});
    }
    HomePageViewController::setIdleTimerDisabled(disabled);
  }
  void showMigrationProgress(const std::string& detail) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      progress_.push_back(detail);
    }
    HomePageViewController::showMigrationProgress(detail);
  }

 private:
  std::mutex m_;
  std::vector<Switch> switches_;
  std::vector<std::string> progress_;
};

// A legacy album of `singles` single photos (real JPEGs with their thumbnails) in the documents
// folder, as earlier versions left it.
void writeLegacyAlbum(const std::string& documents, int singles);

// The records of the store, read through a context of their own (what a restart would see).
std::vector<Photo_v1Ptr> storedPhotos();
// Every file a record names is on disk.
::testing::AssertionResult filesOfRecordExist(const Photo_v1& p);
// The image record of a stored photo, as the album hands it on (its exposures read from disk).
ExtImagePtr recordOfPhoto(const Photo_v1& p);

class HomeFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Launches the app over the current data folder with a stand-in guide, the app's own guide, or
  // a guide maker that makes none.
  enum class Guide { StandIn, Real, None };
  void launch(Guide guide = Guide::StandIn);
  // The app's own help, settings, recommendation and selector screens instead of the stand-ins.
  void useRealScreens();
  // Ends the app as the system does at quit and forgets it (the data folder stays).
  void quit();
  std::shared_ptr<WatchedHome> home() const { return std::dynamic_pointer_cast<WatchedHome>(app->homePageController()); }
  std::shared_ptr<AlbumViewController> album() const { return AppDelegate::currentAlbumViewController(); }
  // Taps the middle of a view, then lets the taps' animations run.
  void tap(const std::shared_ptr<platform::UIView>& v, double settle = 0.05);
  // Drags a scroll view sideways, as a finger would, until `v` lies wholly on the screen.
  bool scrollIntoView(const std::shared_ptr<platform::UIScrollView>& sv, const std::shared_ptr<platform::UIView>& v);
  // Swipes the guide on to `page` as a finger does; true once that page has come to rest.
  bool swipeGuideTo(UserGuideViewController& guide, int page);
  // Whether `v` lies on the home view now.
  bool onHome(const std::shared_ptr<platform::UIView>& v) const { return v && v->superview() == home()->view().get(); }
  void wait(double seconds) { hostUI->wait(seconds); }
  void settleSaves();
  // Saves `n` small photos through the album, as the camera saves them, and lets the saves settle
  // (their notices are still on show).
  void storePhotosThroughAlbum(int n);

  std::unique_ptr<ftest::HomeFolder> folder;
  std::string library;
  std::unique_ptr<platform::HeadlessHost> hostUI;
  std::shared_ptr<AppDelegate> app;
  std::shared_ptr<StandInSelector> selector = std::make_shared<StandInSelector>();
  std::vector<std::string> made;  // the plugged-in screens made, by class name
};

}  // namespace htest
