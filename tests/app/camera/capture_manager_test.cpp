// The capture manager on the synthetic camera: start-up, single stills with the flash view, the
// HDR pair metered on the analyser's points, and every way a shot can fail ending the shot.
#include "app/camera/CameraCaptureManager.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/OpenCV.h"
#include "platform/graphics/UIImage.h"

#include <thread>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <mutex>

using namespace platform;

namespace {

class Recorder : public CameraCaptureManagerDelegate {
 public:
  void captureManagerDidFailWithError(CameraCaptureManager&, const NSError& error) override {
    std::lock_guard<std::mutex> lock(m);
    errors.push_back(error);
  }
  void captureManagerStillImageCaptured(CameraCaptureManager&, const Data& jpeg, const Value& metadata, bool border) override {
    std::lock_guard<std::mutex> lock(m);
    stills.push_back(jpeg);
    borders.push_back(border);
    lastMetadata = metadata;
  }
  void captureManagerStillHDRImageCaptured(CameraCaptureManager&, const std::vector<Data>& jpegs, const Value& metadata) override {
    std::lock_guard<std::mutex> lock(m);
    pairs.push_back(jpegs);
    lastMetadata = metadata;
  }
  size_t stillCount() {
    std::lock_guard<std::mutex> lock(m);
    return stills.size();
  }
  size_t pairCount() {
    std::lock_guard<std::mutex> lock(m);
    return pairs.size();
  }
  size_t errorCount() {
    std::lock_guard<std::mutex> lock(m);
    return errors.size();
  }

  std::mutex m;
  std::vector<NSError> errors;
  std::vector<Data> stills;
  std::vector<bool> borders;
  std::vector<std::vector<Data>> pairs;
  Value lastMetadata;
};

double meanOfJPEG(const Data& jpeg) {
  DecodedImage d = decodeImageData(jpeg.data(), jpeg.size());
  if (!d.image) return -1;
  cv::Scalar s = cv::mean(matFromCGImage(*d.image));
  return (s[1] + s[2] + s[3]) / 3;
}

class CaptureManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().setVirtualClock(true);
    initToken = NSNotificationCenter::defaultCenter().addObserverForName(
        "CameraInitCompleted", nullptr, [this](const NSNotification&) { ++initPosts; });
    recorder = std::make_shared<Recorder>();
    manager = std::make_shared<CameraCaptureManager>();
    manager->setDelegate(recorder);
    ASSERT_TRUE(manager->setupSession());
    // Small stills keep the checked build quick; the manager sets the photo preset itself.
    manager->session()->setSessionPreset(AVCaptureSessionPresetMedium);
    holder = std::make_shared<UIView>(CGRectMake(0, 20, 320, 427));
    startView = std::make_shared<UIView>(CGRectMake(0, 0, 320, 427));
    holder->addSubview(startView);
    manager->setupPreview(holder);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return initPosts > 0; }, 20));
  }
  void TearDown() override {
    manager.reset();
    // Capture blocks still running hold the manager for a moment; let them end before the next test.
    dispatchWaitIdle();
    // The devices are the process's own: put back what a test changed on them.
    for (auto& d : AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo)) {
      d->setAdjustmentDurationForTesting(0.1);
      d->setLockFailsForTesting(false);
    }
    NSNotificationCenter::defaultCenter().removeObserverToken(initToken);
    RunLoop::main().reset();
  }
  std::shared_ptr<AVCaptureDevice> device() { return manager->videoInput()->device(); }

  int initPosts = 0;
  NSNotificationCenter::Token initToken{};
  std::shared_ptr<Recorder> recorder;
  std::shared_ptr<CameraCaptureManager> manager;
  std::shared_ptr<UIView> holder, startView;
};

TEST_F(CaptureManagerTest, StartsBehindTheStartViewAndTellsOnce) {
  EXPECT_TRUE(manager->cameraInitComplete());
  EXPECT_EQ(initPosts, 1);
  ASSERT_TRUE(manager->captureVideoPreviewLayer());
  ASSERT_FALSE(holder->layer()->sublayers().empty());
  EXPECT_EQ(holder->layer()->sublayers().front(), manager->captureVideoPreviewLayer());
  EXPECT_TRUE(holder->layer()->masksToBounds());
  EXPECT_EQ(manager->captureVideoPreviewLayer()->videoGravity(), AVLayerVideoGravityResizeAspectFill);
  EXPECT_TRUE(manager->session()->isRunning());
  ASSERT_TRUE(manager->brightCapturer());
  EXPECT_TRUE(manager->brightCapturer()->isAttached());
  EXPECT_EQ(device()->position(), AVCaptureDevicePositionBack);
}

TEST_F(CaptureManagerTest, PointMappingOrientationAndZoom) {
  CGPoint p = manager->getMappingPoint(CGPointMake(160, 100));
  EXPECT_NEAR(p.x, 100.0 / 427.0, 1e-9);
  EXPECT_NEAR(p.y, 0.5, 1e-9);
  p = manager->getMappingPoint(CGPointMake(0, 427));
  EXPECT_NEAR(p.x, 1.0, 1e-9);
  EXPECT_NEAR(p.y, 1.0, 1e-9);
  struct {
    int in;
    AVCaptureVideoOrientation out;
  } orientations[] = {{0, AVCaptureVideoOrientationPortrait}, {1, AVCaptureVideoOrientationPortrait},
                      {2, AVCaptureVideoOrientationPortraitUpsideDown}, {3, AVCaptureVideoOrientationLandscapeRight},
                      {4, AVCaptureVideoOrientationLandscapeLeft}, {5, AVCaptureVideoOrientationPortrait}};
  for (auto& o : orientations) EXPECT_EQ(CameraCaptureManager::avOrientationForDeviceOrientation(o.in), o.out) << o.in;
  manager->setEffectiveScale(2.5f);
  EXPECT_DOUBLE_EQ(manager->captureVideoPreviewLayer()->affineTransform().a, 2.5);
  EXPECT_DOUBLE_EQ(manager->captureVideoPreviewLayer()->affineTransform().d, 2.5);
  // Focus and exposure go to the device as normalised points, measured against the zoomed
  // preview (its frame grows with the zoom).
  manager->continuousExposureAtPoint(CGPointMake(160, 100));
  EXPECT_NEAR(device()->exposurePointOfInterest().x, 100.0 / (427.0 * 2.5), 1e-9);
  EXPECT_NEAR(device()->exposurePointOfInterest().y, 1.0 - 160.0 / 800.0, 1e-9);
  EXPECT_EQ(device()->exposureMode(), AVCaptureExposureModeContinuousAutoExposure);
}

TEST_F(CaptureManagerTest, ConfigurationsFromSeveralThreadsTakeTurns) {
  // The start-up configures the device on a global queue while taps configure it on the main
  // thread: one must never unlock the device under the other (the device refuses a setting
  // made while it is not locked).
  std::thread other([&] {
    for (int i = 0; i < 2000; ++i) manager->continuousExposureAtPoint(CGPointMake(160, 100));
  });
  for (int i = 0; i < 2000; ++i) manager->changeExposeByPoint(CGPointMake(0.25, 0.75));
  other.join();
  EXPECT_EQ(device()->exposureMode(), AVCaptureExposureModeContinuousAutoExposure);
}

TEST_F(CaptureManagerTest, SingleStillCarriesTheBorderFlagAndFlashesTheHolder) {
  manager->takePicture(true);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->stillCount() == 1; }, 20));
  EXPECT_TRUE(recorder->borders[0]);
  EXPECT_GT(meanOfJPEG(recorder->stills[0]), 0);
  EXPECT_TRUE(recorder->lastMetadata.isDictionary());
  // The black flash view came over the preview and went again.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return manager->flashView() && !manager->flashView()->superview(); }, 5));
  EXPECT_EQ(manager->flashView()->frame().size.height, 427);
}

TEST_F(CaptureManagerTest, ContinuousModeShowsNoFlashView) {
  manager->setIsContinuousMode(true);
  for (int i = 0; i < 3; ++i) manager->takePicture(false);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->stillCount() == 3; }, 30));
  RunLoop::main().advance(1.0);
  EXPECT_FALSE(manager->flashView());
}

TEST_F(CaptureManagerTest, HdrPairIsMeteredOnTheDarkThenTheBrightPoint) {
  // The analyser works on live frames, which come in real time: wait for it on the real clock.
  RunLoop::main().setVirtualClock(false);
  manager->setCanCalBrightPoint(true);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return manager->brightPoint().x != 0 || manager->brightPoint().y != 0; }, 60));
  manager->setCanCalBrightPoint(false);
  manager->takeHDRPicture();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->pairCount() == 1; }, 30));
  ASSERT_EQ(recorder->pairs[0].size(), 2u);
  EXPECT_EQ(recorder->errorCount(), 0u);
  // Metering on a dark spot brightens the picture: the first exposure is the brighter one.
  EXPECT_GT(meanOfJPEG(recorder->pairs[0][0]), meanOfJPEG(recorder->pairs[0][1]) + 5);
  // The exposure settles once more on the bright point, which takes no shot.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return manager->hdrShotsRemaining() == 2; }, 10));
  RunLoop::main().advance(5);
  EXPECT_EQ(recorder->pairCount(), 1u);
  CGPoint bright = manager->getMappingPoint(manager->brightPoint());
  EXPECT_NEAR(device()->exposurePointOfInterest().x, bright.x, 1e-9);
}

TEST_F(CaptureManagerTest, MeteringThatNeverSettlesFailsTheShotAfterThreeSeconds) {
  device()->setAdjustmentDurationForTesting(1000);
  manager->takeHDRPicture();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->errorCount() == 1; }, 10));
  EXPECT_EQ(recorder->errors[0].code, CameraCaptureErrorMeteringTimedOut);
  EXPECT_EQ(manager->hdrShotsRemaining(), 2);
  EXPECT_EQ(recorder->pairCount(), 0u);
  RunLoop::main().advance(5);
  EXPECT_EQ(recorder->errorCount(), 1u);
}

TEST_F(CaptureManagerTest, CameraThatCannotBeLockedFailsTheShotOnce) {
  device()->setLockFailsForTesting(true);
  manager->takeHDRPicture();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->errorCount() >= 1; }, 10));
  RunLoop::main().advance(5);
  EXPECT_EQ(recorder->errorCount(), 1u);
  EXPECT_EQ(manager->hdrShotsRemaining(), 2);
}

TEST_F(CaptureManagerTest, FailedHdrShotStartsTheNextPairAfresh) {
  manager->session()->stopRunning();
  manager->takeHDRPicture();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->errorCount() == 1; }, 10));
  EXPECT_EQ(manager->hdrShotsRemaining(), 2);
  EXPECT_EQ(recorder->pairCount(), 0u);
  manager->takePicture(false);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->errorCount() == 2; }, 10));

  manager->session()->startRunning();
  manager->takeHDRPicture();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->pairCount() == 1; }, 30));
  EXPECT_EQ(recorder->pairs[0].size(), 2u);
}

TEST_F(CaptureManagerTest, ToggleSwitchesBetweenBackAndFront) {
  EXPECT_EQ(manager->cameraCount(), 2u);
  EXPECT_TRUE(manager->toggleCamera());
  EXPECT_EQ(device()->position(), AVCaptureDevicePositionFront);
  EXPECT_EQ(manager->session()->inputs().size(), 1u);
  EXPECT_TRUE(manager->toggleCamera());
  EXPECT_EQ(device()->position(), AVCaptureDevicePositionBack);
}

TEST_F(CaptureManagerTest, ReleasedMidSequenceReachesNobody) {
  manager->setCanCalBrightPoint(true);
  device()->setAdjustmentDurationForTesting(0.5);
  manager->takeHDRPicture();
  manager->takePicture(false);
  manager.reset();
  RunLoop::main().advance(10);
  EXPECT_EQ(recorder->pairCount(), 0u);
  EXPECT_EQ(recorder->errorCount(), 0u);
}

}  // namespace
