// The camera's bars reached as a person reaches them: each mode of the mode strip, each flash
// choice, the framing aids and the zoom are tapped or dragged at their place on a headless screen.
#include "camera_test_support.h"

#include "app/camera/CameraViewController.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/host.h"
#include "support/notices.h"

using namespace platform;

namespace {

// Builds the camera screen in a window on a headless 320 x 568 host and works it by taps and drags
// at the places where its controls are drawn. A touch goes through the header or footer bar to the
// camera controller, and the tests then compare the controller's status, the stored settings and
// what the views show. The footer's mode strip and the header's menus must be open before their
// buttons can be tapped, so the tests open them first. One test also makes settings writes fail,
// to see that a refused choice is reported and can be repeated.
class CameraTaps : public ctest::CameraFixture {
 protected:
  void SetUp() override {
    ctest::CameraFixture::SetUp();
    // At scale 1.0 a point is one pixel, so positions worked out from view frames can be used
    // directly to read pixels.
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, true);
    host->attachWindow(window);
    window->makeKeyAndVisible();
    // Gravity along negative y is a device held upright in portrait.
    UIAccelerometer::sharedAccelerometer().simulateAcceleration(0, -1, 0);
    // Stored before the controller is built, so the screen starts from a known mode whatever the
    // settings held.
    SettingsModel::getInstance().setCameraMode(CaptureModeNormal);
    camera = std::make_shared<CameraViewController>("CameraViewController");
    window->addSubview(camera->view());
    // The view is added to the window by hand, so the appearance calls are made by hand as well,
    // in their usual order.
    camera->viewWillAppear(false);
    camera->viewDidAppear(false);
    // The start view must be gone before anything is tapped. If it stays, the fatal failure here
    // skips the test body, but TearDown still runs.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return initPosts > 0 && !camera->initView->superview(); }, 30));
  }
  void TearDown() override {
    camera->viewWillDisappear(false);
    camera->viewDidDisappear(false);
    // The camera is cleared and released while the window and host still exist. The accelerometer
    // is shared and outlives the test, so its delegate is taken away too.
    camera->onClearCamera();
    camera.reset();
    UIAccelerometer::sharedAccelerometer().setDelegate(nullptr);
    host.reset();
    ctest::CameraFixture::TearDown();
  }
  // A missing or hidden button fails here instead of letting the touch land on whatever lies at
  // its place. The fatal checks leave only this helper, so the calling test runs on.
  void tap(const std::shared_ptr<UIButton>& b) {
    ASSERT_TRUE(b);
    ASSERT_FALSE(b->isHidden());
    host->tapView(b);
    host->wait(0.4);
  }
  // Drags the strip sideways, as a finger would, until `v` lies wholly on the screen.
  void bringIntoView(UIScrollView& strip, const UIView& v) {
    const CGPoint mid = strip.convertPoint(CGPointMake(strip.bounds().size.width / 2, strip.bounds().size.height / 2), nullptr);
    // The attempts are bounded so that a strip that will not move cannot hang the test. The check
    // comes before the drag, so a button already in view causes no movement.
    for (int attempt = 0; attempt < 6; ++attempt) {
      const CGRect r = v.convertRect(v.bounds(), nullptr);
      if (r.origin.x >= 0 && CGRectGetMaxX(r) <= 320) return;
      // A button off the left edge is fetched by dragging right, one off the right edge by
      // dragging left, 120 points at a time.
      const double dx = r.origin.x < 0 ? 120 : -120;
      host->drag(mid, CGPointMake(mid.x + dx, mid.y));
      host->wait(0.6);  // the strip settles
    }
  }
  std::shared_ptr<CameraFooterViewController> footer() { return camera->footerController(); }
  std::shared_ptr<CameraHeaderViewController> header() { return camera->headerController(); }

  // The notices on the window, frontmost last.
  std::vector<std::shared_ptr<QXAlertView>> notices() { return noticetest::noticesOn(*window); }

  std::unique_ptr<HeadlessHost> host;
  // Shared with the tests and released in TearDown before the host.
  std::shared_ptr<CameraViewController> camera;
};

TEST_F(CameraTaps, EachModeOfTheStripIsChosenByATap) {
  struct Case {
    // A pointer to member, so the table names a button without holding one. It is looked up on the
    // live footer at the moment of use.
    std::shared_ptr<UIButton> CameraFooterViewController::*button;
    int mode;
  };
  // Normal comes last because the camera starts in it. Placed first, its tap would change nothing
  // and prove nothing.
  const Case cases[] = {
      {&CameraFooterViewController::modeSqureBtn, CaptureModeSquare},
      {&CameraFooterViewController::modeHDRBtn, CaptureModeHDR},
      {&CameraFooterViewController::modeScreenBtn, CaptureModeScreen},
      {&CameraFooterViewController::modeContinueBtn, CaptureModeContinue},
      {&CameraFooterViewController::modeDelayBtn, CaptureModeDelay},
      {&CameraFooterViewController::modeAntSharkBtn, CaptureModeAntiShake},
      {&CameraFooterViewController::modeNormalBtn, CaptureModeNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Opened only when shut, so the loop works whether or not a choice closes the strip.
    if (!footer()->isModeSelectorOpen()) tap(footer()->bottomModeBtn);
    ASSERT_TRUE(footer()->isModeSelectorOpen());
    bringIntoView(*footer()->modeSelectorScrollView, *((*footer()).*c.button));
    tap((*footer()).*c.button);
    EXPECT_EQ(camera->curUIStatus().currentMode, c.mode);
    EXPECT_EQ(SettingsModel::getInstance().cameraMode(), static_cast<uint32_t>(c.mode));
  }
}

TEST_F(CameraTaps, FlashChoicesAidsAndZoomAnswerTapsAndADrag) {
  struct FlashCase {
    std::shared_ptr<UIButton> CameraHeaderViewController::*button;
    int flash;
    const char* picture;
  };
  const FlashCase flashes[] = {
      {&CameraHeaderViewController::flashModeAutoBtn, FlashTypeAuto, "camera_tool_auto_checked"},
      {&CameraHeaderViewController::flashModeOpenBtn, FlashTypeOn, "camera_tool_open_checked"},
      {&CameraHeaderViewController::flashModeOffBtn, FlashTypeOff, "camera_tool_close_checked"},
  };
  // The flash menu is opened anew for each choice, and the button that opens it must then carry
  // the picture of the choice made.
  for (const FlashCase& c : flashes) {
    SCOPED_TRACE(c.picture);
    tap(header()->flashModeBtn);
    tap((*header()).*c.button);
    EXPECT_EQ(camera->curUIStatus().currentFlashType, c.flash);
    EXPECT_EQ(header()->flashModeBtn->imageForState(UIControlStateNormal), UIImage::imageNamed(c.picture));
  }

  struct AidCase {
    std::shared_ptr<UIButton> CameraHeaderViewController::*button;
    std::shared_ptr<UIImageView> CameraViewController::*overlay;
  };
  const AidCase aids[] = {
      {&CameraHeaderViewController::optionsGoldenBtn, &CameraViewController::goldenImageView},
      {&CameraHeaderViewController::optionsThreeBtn, &CameraViewController::threeImageView},
  };
  // Opened once and left open: the two aids and both zoom taps below need its buttons visible,
  // since tap refuses hidden ones.
  tap(header()->optionsBtn);
  for (const AidCase& c : aids) {
    SCOPED_TRACE(((*header()).*c.button)->tag());
    tap((*header()).*c.button);
    // The button's tag is the aid's number, so the status is compared with the tag and not with a
    // separate constant.
    EXPECT_EQ(camera->curUIStatus().currentAidType, ((*header()).*c.button)->tag());
    EXPECT_FALSE(((*camera).*c.overlay)->isHidden());
    EXPECT_TRUE(camera->gridImageView->isHidden());
  }

  // The zoom choice hides the zoom bar and shows it again; dragging its thumb zooms.
  ASSERT_FALSE(camera->zoomSlider->isHidden());
  tap(header()->optionsZoomBtn);
  EXPECT_TRUE(camera->zoomSlider->isHidden());
  tap(header()->optionsZoomBtn);
  ASSERT_FALSE(camera->zoomSlider->isHidden());
  tap(header()->optionsBtn);  // the menu closes
  EXPECT_TRUE(header()->optionsView->isHidden());
  auto slider = camera->zoomSlider;
  const CGRect track = slider->trackRectForBounds(slider->bounds());
  const CGRect thumb = slider->thumbRectForBounds(slider->bounds(), track, slider->value());
  // The drag works in screen coordinates, so both ends are converted from the slider's own. It
  // starts on the middle of the thumb, wherever the current value puts it.
  const CGPoint from = slider->convertPoint(CGPointMake(CGRectGetMidX(thumb), CGRectGetMidY(thumb)), nullptr);
  // The thumb's middle can go no further than half its width short of the track's end, so that is
  // where the finger stops.
  const CGPoint to = slider->convertPoint(CGPointMake(CGRectGetMaxX(track) - thumb.size.width / 2, CGRectGetMidY(thumb)), nullptr);
  host->drag(from, to);
  host->wait(0.3);
  // A bound rather than an exact value leaves room for where the drag ends. The label is then
  // checked against the value really reached, so 4.8 must read "4.8x".
  EXPECT_GT(slider->value(), 4.5f);
  EXPECT_EQ(camera->zoomValueLabel->text(), stringWithFormat("%.1fx", static_cast<double>(slider->value())));
}

}  // namespace

// The camera switch shows a small camera between two arrows (not a bare "<>"), and a tap at its
// place turns the preview to the other camera and back.
TEST_F(CameraTaps, TheSwitchShowsACameraBetweenArrowsAndATapTurnsTheCamera) {
  auto sw = header()->switchCameraBtn;
  ASSERT_TRUE(sw);
  ASSERT_FALSE(sw->isHidden());
  EXPECT_EQ(sw->imageForState(UIControlStateNormal), UIImage::imageNamed("camera_tool_switch"));
  EXPECT_EQ(sw->titleForState(UIControlStateNormal), "");
  // The picture's middle on the screen; each mark is looked for within a pixel of its place.
  const CGRect r = sw->convertRect(sw->bounds(), nullptr);
  const double mx = r.origin.x + r.size.width / 2, my = r.origin.y + r.size.height / 2;
  // Tries the nine pixels around a point and is content with one match, so rounding of the
  // picture's place by a pixel does not fail the test.
  auto near = [&](double x, double y, const std::function<bool(int, int, int)>& is) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        // Red is in bits 16 to 23, green in 8 to 15 and blue in the lowest eight.
        const uint32_t p = host->pixelAt(x + dx, y + dy);
        if (is((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF)) return true;
      }
    return false;
  };
  // The two tests leave a gap from 90 to 180, so a middle grey counts as neither mark nor
  // background.
  auto light = [](int r, int g, int b) { return r > 180 && g > 180 && b > 180; };
  auto dark = [](int r, int g, int b) { return r < 90 && g < 90 && b < 90; };
  EXPECT_TRUE(near(mx - 5, my + 2, light)) << "the camera's body";
  EXPECT_TRUE(near(mx, my + 0.5, dark)) << "its lens";
  EXPECT_TRUE(near(mx, my - 11.5, light)) << "the arrow over it";
  EXPECT_TRUE(near(mx, my + 11.5, light)) << "the arrow under it";

  // Asks the manager for its input on every call, so it reports the device in use now and not the
  // one held before the switch.
  auto position = [&] { return camera->cameraProxy()->manager()->videoInput()->device()->position(); };
  EXPECT_EQ(position(), AVCaptureDevicePositionBack);
  tap(sw);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return position() == AVCaptureDevicePositionFront; }, 10));
  tap(sw);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return position() == AVCaptureDevicePositionBack; }, 10));
}

// A choice the settings file refuses (the disk full) is not shown as taken: the mode strip, the
// flash button, the framing aid and the zoom bar stay as they were, the settings keep the old
// value, and the person reads why, whole. Once the disk takes writes, the same tap takes.
TEST_F(CameraTaps, ChoicesTheSettingsRefuseAreNotShownAsTakenAndAreTold) {
  SettingsModel& settings = SettingsModel::getInstance();
  const std::string told = stringWithFormat(NSLocalizedString("CameraChoiceNotKept"), std::string("No space left on device"));
  // The choice is run twice, once refused and once accepted, so it must work from whatever state
  // the first run leaves the menus in.
  struct Case {
    const char* name;
    std::function<void()> choose;
    std::function<bool()> taken;
  };
  const Case cases[] = {
      {"square mode",
       [&] {
         if (!footer()->isModeSelectorOpen()) tap(footer()->bottomModeBtn);
         bringIntoView(*footer()->modeSelectorScrollView, *footer()->modeSqureBtn);
         tap(footer()->modeSqureBtn);
       },
       [&] {
         // Taken means that the status, the view and the stored setting agree; one of them alone
         // is not enough.
         return camera->curUIStatus().currentMode == CaptureModeSquare && !camera->borderShotImageView->isHidden() &&
                settings.cameraMode() == CaptureModeSquare;
       }},
      {"flash on",
       [&] {
         tap(header()->flashModeBtn);
         tap(header()->flashModeOpenBtn);
       },
       [&] {
         return camera->curUIStatus().currentFlashType == FlashTypeOn && settings.flashType() == FlashTypeOn &&
                header()->flashModeBtn->imageForState(UIControlStateNormal) == UIImage::imageNamed("camera_tool_open_checked");
       }},
      {"golden grid",
       [&] {
         if (header()->optionsView->isHidden()) tap(header()->optionsBtn);
         tap(header()->optionsGoldenBtn);
       },
       [&] {
         return camera->curUIStatus().currentAidType == header()->optionsGoldenBtn->tag() &&
                !camera->goldenImageView->isHidden() && settings.aidType() == static_cast<uint32_t>(header()->optionsGoldenBtn->tag());
       }},
      {"zoom bar hidden",
       [&] {
         // This button switches the bar to and fro. If the refused tap had hidden the bar, the
         // second tap would show it again and the last check would fail.
         if (header()->optionsView->isHidden()) tap(header()->optionsBtn);
         tap(header()->optionsZoomBtn);
       },
       [&] { return camera->zoomSlider->isHidden() && !settings.showZoom(); }},
  };
  // The flash row needs to start from off, otherwise choosing on would not be a change.
  ASSERT_EQ(camera->curUIStatus().currentFlashType, FlashTypeOff);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Stops the write step with the error for a full disk. The watch lives only in this block,
      // so the second choice below meets a working disk.
      AtomicWriteWatch full([](AtomicWriteStep step, const std::string&) { return step != AtomicWriteStep::Write; }, ENOSPC);
      c.choose();
      EXPECT_FALSE(c.taken());
    }
    auto shown = notices();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.back()->shownText(), told);
    // Read, then out of the way.
    if (shown.back()->showsAsAlert()) host->tapView(shown.back()->buttonAtIndex(0));
    // A notice that is not an alert has no button to press and has to run out its own time. It
    // must be gone before the retry, where any notice counts as a failure.
    host->wait(shown.back()->shownSeconds());
    ASSERT_TRUE(notices().empty());
    c.choose();
    EXPECT_TRUE(c.taken());
    EXPECT_TRUE(notices().empty());
  }
}
