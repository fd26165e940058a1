#pragma once
// Shared by the camera tests: a fresh home folder with its own photo store, an application
// delegate handing out an album over it, the synthetic camera started under the virtual clock,
// and counters of the persistence centre's notifications.
#include "app/album/album_test_support.h"
#include "app/camera/CameraProxy.h"
#include "app/foundation/AppDelegate.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AVFoundation.h"

namespace ctest {

class CameraFixture : public atest::AlbumFixture {
 protected:
  void SetUp() override {
    atest::AlbumFixture::SetUp();
    platform::RunLoop::main().setVirtualClock(true);
    app = std::make_shared<AppDelegate>();
    platform::UIApplication::sharedApplication().setDelegate(app);
    auto given = album;
    AppDelegate::setAlbumViewControllerFactory([given](const std::string&) { return given; });
    auto& nc = platform::NSNotificationCenter::defaultCenter();
    tokens.push_back(nc.addObserverForName("CameraInitCompleted", nullptr, [this](const platform::NSNotification&) { ++initPosts; }));
    tokens.push_back(nc.addObserverForName(kSaveImageStateChanged, nullptr, [this](const platform::NSNotification& n) {
      if (n.value.boolValue()) ++savingYes;
      else ++savingNo;
    }));
    tokens.push_back(nc.addObserverForName(kAlbumLastImageChanged, nullptr, [this](const platform::NSNotification&) { ++latestPosts; }));
  }
  void TearDown() override {
    finishCamera();
    for (auto t : tokens) platform::NSNotificationCenter::defaultCenter().removeObserverToken(t);
    AppDelegate::setAlbumViewControllerFactory(nullptr);
    platform::UIApplication::sharedApplication().setDelegate(nullptr);
    app.reset();
    atest::AlbumFixture::TearDown();
    platform::RunLoop::main().reset();
  }
  // Lets every save end, drops the camera and puts back what a test changed on the devices (they
  // are the process's own).
  void finishCamera() {
    waitForSaves();
    proxy.reset();
    platform::dispatchWaitIdle();
    for (auto& d : platform::AVCaptureDevice::devicesWithMediaType(platform::AVMediaTypeVideo)) {
      d->setAdjustmentDurationForTesting(0.1);
      d->setLockFailsForTesting(false);
      if (d->lockForConfiguration(nullptr)) {
        d->setFlashMode(platform::AVCaptureFlashModeOff);
        d->setTorchMode(platform::AVCaptureTorchModeOff);
        d->unlockForConfiguration();
      }
    }
  }
  void openCamera(const std::shared_ptr<platform::UIView>& holder) {
    proxy = CameraProxy::initWithPreviewHolder(holder);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return initPosts > 0; }, 30));
  }
  void openCamera() {
    holder = std::make_shared<platform::UIView>(platform::CGRectMake(0, 0, 320, 473));
    openCamera(holder);
  }
  // Every YES answered by its NO, and nothing left in flight.
  bool waitForSaves(double limit = 60) {
    return platform::RunLoop::main().runUntil(
        [&] { return savingYes == savingNo && (!proxy || proxy->pendingShots() == 0) &&
                     (!proxy || !proxy->persistenCenter() || proxy->persistenCenter()->saveCounter() == 0); },
        limit);
  }
  // One shot in the current mode; the result once it ended.
  std::optional<CaptureResult> shoot(double limit = 30) {
    auto result = std::make_shared<std::optional<CaptureResult>>();
    auto m = std::make_shared<std::mutex>();
    proxy->capturePhoto([result, m](CaptureResult r) {
      std::lock_guard<std::mutex> lock(*m);
      *result = r;
    });
    platform::RunLoop::main().runUntil([&] {
      std::lock_guard<std::mutex> lock(*m);
      return result->has_value();
    }, limit);
    std::lock_guard<std::mutex> lock(*m);
    return *result;
  }
  std::shared_ptr<platform::AVCaptureDevice> device() { return proxy->manager()->videoInput()->device(); }

  std::shared_ptr<AppDelegate> app;
  std::shared_ptr<CameraProxy> proxy;
  std::shared_ptr<platform::UIView> holder;
  std::vector<platform::NSNotificationCenter::Token> tokens;
  int initPosts = 0, savingYes = 0, savingNo = 0, latestPosts = 0;
};

}  // namespace ctest
