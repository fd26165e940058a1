// The camera screen headless over the synthetic camera and a real album store: it opens behind
// its black cover until "CameraInitCompleted", takes a shot in each mode through the bars as a
// user would, and every shot it reports as taken is in the album afterwards.
#include "camera_test_support.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/album/AlbumViewController.h"
#include "app/camera/CameraViewController.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/host.h"
#include "support/notices.h"
#include "support/touch_watch.h"

using namespace platform;

namespace {

// With VORANDEL_SCREENSHOTS set to a folder, keeps the screen as the test sees it there, for a
// person to look at; no check reads it.
void keepScreenshot(HeadlessHost& host, const std::string& name) {
  const char* dir = std::getenv("VORANDEL_SCREENSHOTS");
  if (!dir || !*dir) return;
  std::filesystem::create_directories(dir);
  host.screenshot(std::string(dir) + "/" + name + ".png");
}

class CameraScreenTest : public ctest::CameraFixture {
 protected:
  void SetUp() override {
    ctest::CameraFixture::SetUp();
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, true);
    host->attachWindow(window);
    window->makeKeyAndVisible();
    UIAccelerometer::sharedAccelerometer().simulateAcceleration(0, -1, 0);
  }
  void TearDown() override {
    if (camera) {
      waitForScreenSaves();
      camera->viewWillDisappear(false);
      camera->viewDidDisappear(false);
      camera->onClearCamera();
      camera.reset();
    }
    UIAccelerometer::sharedAccelerometer().simulateAcceleration(0, -1, 0);
    UIAccelerometer::sharedAccelerometer().setDelegate(nullptr);
    host.reset();
    ctest::CameraFixture::TearDown();
  }
  void open(int mode, const std::string& nib = "CameraViewController") {
    SettingsModel::getInstance().setCameraMode(static_cast<uint32_t>(mode));
    camera = std::make_shared<CameraViewController>(nib);
    window->addSubview(camera->view());
    camera->viewWillAppear(false);
    camera->viewDidAppear(false);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return initPosts > 0 && !camera->initView->superview(); }, 30));
  }
  bool waitForScreenSaves(double limit = 60) {
    return RunLoop::main().runUntil(
        [&] {
          auto c = camera ? camera->cameraProxy()->persistenCenter() : nullptr;
          return !camera->isShooting() && camera->cameraProxy()->pendingShots() == 0 && savingYes == savingNo &&
                 (!c || c->saveCounter() == 0);
        },
        limit);
  }
  std::shared_ptr<CameraFooterViewController> footer() { return camera->footerController(); }
  std::shared_ptr<CameraHeaderViewController> header() { return camera->headerController(); }
  void chooseMode(int tag) {
    host->tapView(footer()->bottomModeBtn);
    host->wait(0.4);
    std::shared_ptr<UIButton> buttons[] = {footer()->modeHDRBtn,   footer()->modeNormalBtn, footer()->modeScreenBtn,
                                           footer()->modeContinueBtn, footer()->modeDelayBtn, footer()->modeSqureBtn,
                                           footer()->modeAntSharkBtn};
    footer()->modeButtonTapped(buttons[tag].get());
    host->wait(0.4);
  }
  void shutter() { host->tapView(footer()->bottomShotBtn); }

  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<CameraViewController> camera;
};

TEST_F(CameraScreenTest, OpensBehindItsCoverAndEnablesTheBarsWhenTheCameraRuns) {
  SettingsModel::getInstance().setCameraMode(CaptureModeNormal);
  camera = std::make_shared<CameraViewController>("CameraViewController");
  window->addSubview(camera->view());
  camera->viewWillAppear(false);
  EXPECT_TRUE(camera->initView->superview());
  EXPECT_FALSE(footer()->bottomShotBtn->isEnabled());
  EXPECT_FALSE(header()->optionsBtn->isEnabled());
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !camera->initView->superview(); }, 30));
  EXPECT_TRUE(footer()->bottomShotBtn->isEnabled());
  EXPECT_TRUE(header()->flashModeBtn->isEnabled());
  // The footer sits at the bottom, the zoom label reads 1.0x.
  EXPECT_EQ(footer()->view()->frame().origin.y + footer()->view()->frame().size.height, 568);
  EXPECT_EQ(camera->zoomValueLabel->text(), "1.0x");
  // The short screen takes its own twins.
  auto legacy = std::make_shared<CameraViewController>("CameraViewController-legacy");
  legacy->view();
  EXPECT_FALSE(legacy->isTallScreen());
  EXPECT_EQ(legacy->footerController()->view()->frame().size.height, 56);
}

TEST_F(CameraScreenTest, EachModeTakesItsShotIntoTheAlbum) {
  open(CaptureModeNormal);
  struct Case {
    int tag, mode, records;
  } cases[] = {{1, CaptureModeNormal, 1}, {5, CaptureModeSquare, 1}, {2, CaptureModeScreen, 1}, {4, CaptureModeDelay, 1}};
  size_t expected = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.mode);
    chooseMode(c.tag);
    EXPECT_EQ(camera->curUIStatus().currentMode, c.mode);
    EXPECT_EQ(SettingsModel::getInstance().cameraMode(), static_cast<uint32_t>(c.mode));
    if (c.mode == CaptureModeScreen) {
      EXPECT_FALSE(camera->screenTouchShotImageView->isHidden());
      host->tap(CGPointMake(150, 250));  // anywhere on the preview
    } else {
      shutter();
    }
    if (c.mode == CaptureModeDelay) {
      // Five seconds of countdown on the button, then the shot.
      EXPECT_FALSE(camera->timerCountDownBtn->isHidden());
      host->wait(3.5);
      EXPECT_EQ(stored().size(), expected);
    }
    ASSERT_TRUE(waitForScreenSaves());
    expected += c.records;
    auto all = stored();
    ASSERT_EQ(all.size(), expected);
    for (auto& p : all) EXPECT_TRUE(atest::filesOfRecordExist(*p));
    if (c.mode == CaptureModeSquare) {
      bool square = false;
      for (auto& p : all) square |= p->pixelwidth().doubleValue() == p->pixelheight().doubleValue();
      EXPECT_TRUE(square);
    }
    // Unlocked again, and the album button back once the saves ended.
    EXPECT_TRUE(footer()->bottomShotBtn->isEnabled());
    EXPECT_TRUE(footer()->bottomAlbumBtn->isEnabled());
    EXPECT_TRUE(window->takesTouches());
    EXPECT_FALSE(footer()->bottomSavingIndicator->isAnimating());
  }
  // The self-timer is back at 5 s.
  EXPECT_EQ(camera->timerCount(), 5);
  EXPECT_EQ(camera->timeCountLabel->text(), "5");
  // The footer shows the latest photo (not the empty album's picture).
  auto album = AppDelegate::currentAlbumViewController();
  ASSERT_TRUE(album && album->latestImage());
  EXPECT_EQ(footer()->bottomAlbumPreviewImage->image(), album->latestImage());
}

TEST_F(CameraScreenTest, HoldingTheShutterOneSecondInContinuousModeTakesFourShots) {
  open(CaptureModeNormal);
  chooseMode(3);
  EXPECT_EQ(SettingsModel::getInstance().flashType(), 1u);  // flash forced off
  CGRect f = window->convertRectFromView(footer()->bottomShotBtn->bounds(), footer()->bottomShotBtn.get());
  CGPoint p = CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2);
  // Around the shutter's disc the bar shows through, held or not: no dark box comes up behind it
  // while the finger stays down; the disc itself shows that it is held.
  const CGPoint around[] = {CGPointMake(f.origin.x + 3, f.origin.y + 3), CGPointMake(f.origin.x + 10, p.y),
                            CGPointMake(f.origin.x + f.size.width - 4, f.origin.y + f.size.height - 4)};
  std::vector<uint32_t> bar;
  for (const CGPoint& q : around) bar.push_back(host->pixelAt(q.x, q.y));
  const uint32_t disc = host->pixelAt(p.x - 12, p.y);
  // The burst holds no lock: the screen answers other fingers all along.
  bool held = false;
  touchtest::ChangeWatch burst([&] { return held; });
  held = true;
  host->touchDown(1, p);
  host->wait(0.5);
  EXPECT_TRUE(footer()->bottomShotBtn->isHighlighted());
  for (size_t i = 0; i < bar.size(); ++i) EXPECT_EQ(host->pixelAt(around[i].x, around[i].y), bar[i]) << i;
  EXPECT_NE(host->pixelAt(p.x - 12, p.y), disc);
  keepScreenshot(*host, "camera-burst-held");
  host->wait(0.5);
  host->touchUp(1, CGPointMake(p.x + 200, p.y));  // released outside the button also stops
  host->wait(1.0);
  ASSERT_TRUE(waitForScreenSaves());
  held = false;
  EXPECT_EQ(stored().size(), 4u);
  EXPECT_GT(burst.turnsChanging(), 0);
  EXPECT_EQ(burst.turnsTakingTouches(), burst.turnsChanging()) << "the window was locked during the burst";
  // The bars stayed enabled throughout.
  EXPECT_TRUE(header()->optionsBtn->isEnabled());
}

TEST_F(CameraScreenTest, AntiShakeShootsOnceThePhoneIsSteady) {
  open(CaptureModeAntiShake);
  // Shaking: the armed shot waits.
  shutter();
  EXPECT_TRUE(camera->isAntiShakeTakePhoto());
  for (int i = 0; i < 15; ++i) {
    UIAccelerometer::sharedAccelerometer().simulateAcceleration(0.05 + (i % 2) * 0.2, -0.9, 0.2);
    host->wait(0.2);
  }
  EXPECT_TRUE(camera->isAntiShakeTakePhoto());
  EXPECT_TRUE(stored().empty());
  // Steady: within two windows the shot goes.
  UIAccelerometer::sharedAccelerometer().simulateAcceleration(0.02, -0.98, 0.15);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !camera->isAntiShakeTakePhoto(); }, 5));
  ASSERT_TRUE(waitForScreenSaves());
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(CameraScreenTest, HdrUsesTheAnalysersPointsAndSavesOneSet) {
  open(CaptureModeHDR);
  EXPECT_TRUE(header()->flashModeBtn->isHidden());
  EXPECT_TRUE(header()->switchCameraBtn->isHidden());
  EXPECT_EQ(SettingsModel::getInstance().flashType(), 1u);
  // The analyser works on live frames, which come in real time.
  RunLoop::main().setVirtualClock(false);
  auto manager = camera->cameraProxy()->manager();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return manager->brightPoint().x != 0 || manager->brightPoint().y != 0; }, 60));
  shutter();
  ASSERT_TRUE(waitForScreenSaves());
  auto all = stored();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->cofilecount().integerValue(), 2);
  EXPECT_TRUE(atest::filesOfRecordExist(*all[0]));
  RunLoop::main().setVirtualClock(true);
}

TEST_F(CameraScreenTest, AShotOverThePendingLimitIsRefusedAndTold) {
  open(CaptureModeNormal);
  auto centre = camera->cameraProxy()->persistenCenter();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(centre->reserveShot());
  shutter();
  host->wait(0.1);
  // The notice shows on the key window, in the string table's words.
  std::string text = NSBundle::mainBundle().localizedStringForKey("CameraShotRefusedSaving", "");
  EXPECT_NE(text, "CameraShotRefusedSaving");
  std::vector<std::string> shown =
      noticetest::noticeTexts(*UIApplication::sharedApplication().keyWindow(), noticetest::Which::All);
  for (const auto& n : noticetest::noticeTexts(*window, noticetest::Which::All)) shown.push_back(n);
  bool found = false;
  for (auto& n : shown) found |= n.find(text) != std::string::npos;
  EXPECT_TRUE(found) << shown.size() << " notices";
  EXPECT_TRUE(footer()->bottomShotBtn->isEnabled());
  EXPECT_TRUE(window->takesTouches());
  for (int i = 0; i < 4; ++i) centre->cancelReservedShot();
  host->wait(2);
  EXPECT_TRUE(stored().empty());
}

// A shot ends before its answer comes back on the main queue: the screen leaves (the screens that
// follow take touches at once), or the app comes back from the background (the camera answers its
// shutter at once, as the shot taken before may never answer).
TEST_F(CameraScreenTest, AShotCutShortLeavesTheTouchesFreeAtOnce) {
  struct Case {
    const char* name;
    bool leaves;
  };
  for (const Case& c : {Case{"the screen leaves", true}, Case{"back from the background", false}}) {
    SCOPED_TRACE(c.name);
    open(CaptureModeNormal);
    const size_t before = stored().size();
    ASSERT_TRUE(window->takesTouches());
    camera->startShot();  // as the shutter starts it; its end waits for the main queue to turn
    ASSERT_FALSE(window->takesTouches()) << "a shot holds no lock: nothing to test";
    if (c.leaves) {
      camera->viewWillDisappear(false);
      camera->viewDidDisappear(false);
      camera->onClearCamera();
      auto next = std::make_shared<UIButton>(CGRectMake(0, 0, 320, 100));
      int taps = 0;
      next->addTarget(this, [&] { ++taps; }, UIControlEventTouchUpInside);
      window->addSubview(next);
      EXPECT_TRUE(window->takesTouches());
      host->tapView(next);
      EXPECT_EQ(taps, 1);
      ASSERT_TRUE(waitForScreenSaves());  // the capture's answer reaches a screen that has left
      EXPECT_TRUE(window->takesTouches());
      next->removeFromSuperview();
      camera.reset();
    } else {
      UIApplication::sharedApplication().enterBackground();
      UIApplication::sharedApplication().enterForeground();
      EXPECT_TRUE(window->takesTouches());
      shutter();
      ASSERT_TRUE(waitForScreenSaves());
      EXPECT_EQ(stored().size(), before + 2) << "the shutter did not answer";
      EXPECT_TRUE(window->takesTouches());
      camera->viewWillDisappear(false);
      camera->viewDidDisappear(false);
      camera->onClearCamera();
      camera.reset();
    }
  }
}

// The notice of a refused shot lets the next tap through: the shutter tapped while it still shows
// takes the photo, rather than the tap vanishing under it.
TEST_F(CameraScreenTest, AShutterTapWhileANoticeShowsTakesTheShot) {
  open(CaptureModeNormal);
  auto centre = camera->cameraProxy()->persistenCenter();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(centre->reserveShot());
  shutter();
  host->wait(0.3);
  for (int i = 0; i < 4; ++i) centre->cancelReservedShot();
  ASSERT_EQ(noticetest::noticeTexts(*window, noticetest::Which::All).size(), 1u);
  ASSERT_TRUE(stored().empty());
  shutter();
  EXPECT_EQ(noticetest::noticeTexts(*window, noticetest::Which::All).size(), 1u)
      << "the notice was up when the shutter was tapped";
  ASSERT_TRUE(waitForScreenSaves());
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(CameraScreenTest, ACaptureFailureUnlocksTheScreen) {
  open(CaptureModeNormal);
  camera->cameraProxy()->manager()->session()->stopRunning();
  shutter();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !camera->isShooting(); }, 10));
  EXPECT_TRUE(footer()->bottomShotBtn->isEnabled());
  EXPECT_TRUE(footer()->bottomAlbumBtn->isEnabled());
  EXPECT_TRUE(window->takesTouches());
  camera->cameraProxy()->manager()->session()->startRunning();
}

TEST_F(CameraScreenTest, TimerStepsAidsAndMenus) {
  open(CaptureModeDelay);
  // Up from 5: 15, 30, then stays; down to 1 and stays.
  int up[] = {15, 30, 30};
  for (int v : up) {
    host->tapView(camera->timeUpBtn);
    EXPECT_EQ(camera->timerCount(), v);
  }
  int down[] = {15, 5, 4, 3, 2, 1, 1};
  for (int v : down) {
    host->tapView(camera->timeDownBtn);
    EXPECT_EQ(camera->timerCount(), v);
    EXPECT_EQ(camera->timeCountLabel->text(), std::to_string(v));
  }
  // The same aid twice turns it off.
  host->tapView(header()->optionsBtn);
  host->wait(0.3);
  EXPECT_FALSE(header()->optionsView->isHidden());
  keepScreenshot(*host, "camera-options");
  host->tapView(header()->optionsGridBtn);
  EXPECT_FALSE(camera->gridImageView->isHidden());
  EXPECT_TRUE(header()->optionsGridBtn->isSelected());
  host->tapView(header()->optionsGridBtn);
  EXPECT_TRUE(camera->gridImageView->isHidden());
  EXPECT_FALSE(header()->optionsGridBtn->isSelected());
  EXPECT_EQ(SettingsModel::getInstance().aidType(), 0u);
  // The options menu closes by itself 5 s after the last choice.
  host->wait(5.5);
  EXPECT_TRUE(header()->optionsView->isHidden());
  // Flash menu: the torch choice shows its picture and reaches the device.
  host->tapView(header()->flashModeBtn);
  host->wait(0.3);
  host->tapView(header()->flashModeSoundBtn);
  host->wait(0.3);
  EXPECT_EQ(header()->flashModeBtn->imageForState(UIControlStateNormal), UIImage::imageNamed("camera_tool_sound_checked"));
  EXPECT_EQ(camera->cameraProxy()->manager()->videoInput()->device()->torchMode(), AVCaptureTorchModeOn);
  // The mode selector closes by itself after 8 s.
  host->tapView(footer()->bottomModeBtn);
  host->wait(0.4);
  EXPECT_TRUE(footer()->isModeSelectorOpen());
  keepScreenshot(*host, "camera-modes");
  host->wait(8);
  EXPECT_FALSE(footer()->isModeSelectorOpen());
}

TEST_F(CameraScreenTest, EveryPictureAndTextTheCameraNamesExists) {
  std::vector<std::string> names = {"camera_grid-1~568h", "camera_grid-3~568h", "camera_grid-2~568h", "camera_grid-1",
                                    "camera_grid-2",      "camera_grid-3",      "camera_grid-4",      "camera_grid-5",
                                    "camera_zoom_slide_bar.png", "camera_zoom_slide_back_1.png", "camera_tool_ok-default",
                                    "camera_tool_ok-defaultpress", "camera_tool_option-default", "camera_tool_option-press"};
  for (int tag = 0; tag < 4; ++tag) {
    names.push_back(CameraHeaderViewController::flashPictureForTag(tag));
    names.push_back(std::string(CameraHeaderViewController::flashPictureForTag(tag)) + "-press");
  }
  for (int tag = 0; tag < 7; ++tag)
    for (int which = 0; which < 3; ++which) names.push_back(CameraFooterViewController::modePicture(tag, which));
  for (auto& n : names) EXPECT_TRUE(UIImage::imageNamed(n)) << n;
  EXPECT_NE(NSBundle::mainBundle().localizedStringForKey("CameraShotRefusedSaving", ""), "CameraShotRefusedSaving");
  // The interface files load, with every picture they name.
  for (const char* nib : {"CameraViewController", "CameraViewController-legacy"}) {
    auto c = std::make_shared<CameraViewController>(nib);
    EXPECT_TRUE(c->view()) << nib;
    EXPECT_TRUE(c->gridImageView->image()) << nib;
  }
  for (const char* nib : {"CameraFooterViewController", "CameraFooterViewController-legacy"})
    EXPECT_TRUE(std::make_shared<CameraFooterViewController>(nib)->view()) << nib;
  EXPECT_TRUE(std::make_shared<CameraHeaderViewController>()->view());
}

TEST_F(CameraScreenTest, FooterCountsSavesAndKeepsTheAlbumClosedMeanwhile) {
  open(CaptureModeNormal);
  auto post = [](bool v) { NSNotificationCenter::defaultCenter().postNotificationNameWithValue(kSaveImageStateChanged, Value(v)); };
  post(true);
  post(true);
  post(true);
  EXPECT_TRUE(footer()->bottomSavingIndicator->isAnimating());
  EXPECT_FALSE(footer()->bottomAlbumBtn->isEnabled());
  // A dropped shot: YES then NO at once, the count unchanged.
  post(true);
  post(false);
  EXPECT_EQ(footer()->captruingCount(), 3);
  post(false);
  post(false);
  EXPECT_FALSE(footer()->bottomAlbumBtn->isEnabled());
  post(false);
  EXPECT_FALSE(footer()->bottomSavingIndicator->isAnimating());
  EXPECT_TRUE(footer()->bottomAlbumBtn->isEnabled());
}

// The timer chooser and the home button turn with the device a quarter turn either way and back: each covers its place for the orientation and keeps its own size (within a rounding of
// the quarter turn's sine and cosine), which a frame set on a turned view once took from the turned
// box, so that the chooser swapped its proportions at every turn.
TEST_F(CameraScreenTest, TurnedControlsCoverTheirPlacesAndKeepTheirSize) {
  open(CaptureModeNormal);
  ASSERT_FALSE(AppDelegate::getInstance()->isNewRatioOfScreen());  // the short screen's places below
  UIDevice::currentDevice().beginGeneratingDeviceOrientationNotifications();
  auto timer = camera->timerContainerView;
  auto home = footer()->bottomHomeBtn;
  const CGSize timerSize = timer->bounds().size, homeSize = home->bounds().size;
  struct Turn {
    UIDeviceOrientation orientation;
    CGRect timer, home;
  } turns[] = {
      {UIDeviceOrientationLandscapeLeft, CGRectMake(104, 167, 112, 140), CGRectMake(273, 9, 33, 41)},
      {UIDeviceOrientationLandscapeRight, CGRectMake(104, 167, 112, 140), CGRectMake(273, 9, 33, 41)},
      {UIDeviceOrientationPortrait, CGRectMake(90, 181, 140, 112), CGRectMake(269, 13, 41, 33)},
  };
  auto near = [](CGRect a, CGRect b) {
    return std::fabs(a.origin.x - b.origin.x) < 1e-9 && std::fabs(a.origin.y - b.origin.y) < 1e-9 &&
           std::fabs(a.size.width - b.size.width) < 1e-9 && std::fabs(a.size.height - b.size.height) < 1e-9;
  };
  for (const auto& t : turns) {
    SCOPED_TRACE("orientation " + std::to_string(static_cast<int>(t.orientation)));
    UIDevice::currentDevice().simulateOrientation(t.orientation);
    host->wait(1.25);
    EXPECT_TRUE(near(timer->frame(), t.timer)) << NSStringFromCGRect(timer->frame());
    EXPECT_TRUE(near(home->frame(), t.home)) << NSStringFromCGRect(home->frame());
    EXPECT_TRUE(near(timer->bounds(), CGRectMake(0, 0, timerSize.width, timerSize.height))) << NSStringFromCGRect(timer->bounds());
    EXPECT_TRUE(near(home->bounds(), CGRectMake(0, 0, homeSize.width, homeSize.height))) << NSStringFromCGRect(home->bounds());
  }
  UIDevice::currentDevice().endGeneratingDeviceOrientationNotifications();
}

}  // namespace
