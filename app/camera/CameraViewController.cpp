/*
 * Runs the camera screen, joining the header bar, the footer bar, touches, the self-timer and the
 * accelerometer to one CameraProxy. curUIStatus_ holds the mode, flash, aid and zoom-bar choices
 * on show; it is filled from the proxy before the screen appears and pushed to the bars and
 * overlays by updateUIByCurrentStatus. The shutter button, a screen touch, the countdown and the
 * steadiness check all lead to startShot, whose result returns on the main queue to
 * captrueFinished, where the controls are unlocked. viewDidLoad must come before the other
 * life-cycle calls, because it makes the proxy they use.
 */
#include "app/camera/CameraViewController.h"

#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/nib.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {
// Indexed by the footer button's tag, so the order must follow the footer: tag 0 is HDR, tag 6 is
// anti-shake. The lookups below rely on exactly seven entries.
const int kFooterTagModes[7] = {CaptureModeHDR, CaptureModeNormal, CaptureModeScreen, CaptureModeContinue,
                                CaptureModeDelay, CaptureModeSquare, CaptureModeAntiShake};
// Seconds the self-timer offers, in rising order. The up and down handlers step to the
// neighbouring entry and use the fixed length 7, so adding a step means changing them too.
const int kTimerSteps[] = {1, 2, 3, 4, 5, 15, 30};

// The length is tested first, because the unsigned subtraction would wrap round when s is shorter
// than tail.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

// Gives -1 for a tag outside 0 to 6; the caller has to test for it before using the mode.
int captureModeForFooterTag(int tag) { return tag >= 0 && tag <= 6 ? kFooterTagModes[tag] : -1; }

// The reverse lookup. Each mode stands once in the table, so at most one tag fits:
// CaptureModeContinue (4) gives tag 3, an unknown mode gives -1.
int footerTagForCaptureMode(int mode) {
  for (int t = 0; t < 7; ++t)
    if (kFooterTagModes[t] == mode) return t;
  return -1;
}

// The nib name decides the layout. A name ending in "-legacy" clears tall_, which then selects the
// footer nib, the aid pictures and the frame sizes used below.
CameraViewController::CameraViewController(std::string nibName)
    : UIViewController(nibName), tall_(!endsWith(nibName, "-legacy")) {}

// The notification centre and the accelerometer outlive the screen, so the observer tokens and the
// raw delegate pointer must go with it. The delegate is cleared only if it is still this object,
// which leaves another screen's registration alone. A repeating timer stays in the run loop until
// it is invalidated.
CameraViewController::~CameraViewController() {
  auto& nc = NSNotificationCenter::defaultCenter();
  for (auto t : tokens_) nc.removeObserverToken(t);
  for (auto t : appearTokens_) nc.removeObserverToken(t);
  if (UIAccelerometer::sharedAccelerometer().delegate() == this) UIAccelerometer::sharedAccelerometer().setDelegate(nullptr);
  if (timeTakeTimer_) timeTakeTimer_->invalidate();
}

// The strings must match the names in the nib. viewDidLoad uses several of these outlets without a
// null test, so they have to be bound before it runs.
void CameraViewController::bindNib(NibBinder& binder) {
  binder.outlet("uiElementContainerView", uiElementContainerView);
  binder.outlet("previewHolderView", previewHolderView);
  binder.outlet("borderShotImageView", borderShotImageView);
  binder.outlet("screenTouchShotImageView", screenTouchShotImageView);
  binder.outlet("gridImageView", gridImageView);
  binder.outlet("goldenImageView", goldenImageView);
  binder.outlet("threeImageView", threeImageView);
  binder.outlet("timerContainerView", timerContainerView);
  binder.outlet("timeDownBtn", timeDownBtn);
  binder.outlet("timeUpBtn", timeUpBtn);
  binder.outlet("timeCountLabel", timeCountLabel);
  binder.outlet("timerCountDownBtn", timerCountDownBtn);
  binder.outlet("zoomImageView", zoomImageView);
  binder.outlet("zoomValueLabel", zoomValueLabel);
  binder.outlet("zoomSlider", zoomSlider);
  binder.outlet("focusImageView", focusImageView);
  binder.action("sliderValueChanged:", [this](NibBinder::Sender) { sliderValueChanged(); });
  binder.action("onTimerDownClick:", [this](NibBinder::Sender) { onTimerDownClick(); });
  binder.action("onTimerUpClick:", [this](NibBinder::Sender) { onTimerUpClick(); });
}

// Made on the first call and shared afterwards, so it does not matter which method asks for the
// bar first.
std::shared_ptr<CameraFooterViewController> CameraViewController::footerController() {
  if (!footerController_)
    footerController_ = std::make_shared<CameraFooterViewController>(tall_ ? "CameraFooterViewController"
                                                                           : "CameraFooterViewController-legacy");
  return footerController_;
}

std::shared_ptr<CameraHeaderViewController> CameraViewController::headerController() {
  if (!headerController_) headerController_ = std::make_shared<CameraHeaderViewController>();
  return headerController_;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void CameraViewController::viewDidLoad() {
  std::weak_ptr<CameraViewController> weak = self();
  // Registered before the proxy is made, so that a notification posted while the session is being
  // set up is not missed. The weak reference keeps the observer from holding the screen alive.
  tokens_.push_back(NSNotificationCenter::defaultCenter().addObserverForName(
      "CameraInitCompleted", nullptr, [weak](const NSNotification&) {
        if (auto s = weak.lock()) s->cameraInitCompleted();
      }));
  timerCount_ = 5;
  updateTimerLable(timerCount_);
  updateTimerBtnlbl(timerCount_);
  // A black cover over the preview until cameraInitCompleted takes it away.
  initView = std::make_shared<UIView>(CGRectMake(0, 0, previewHolderView->frame().size.width,
                                                 previewHolderView->frame().size.height));
  initView->setBackgroundColor(UIColor::blackColor());
  previewHolderView->addSubview(initView);
  cameraProxy_ = CameraProxy::initWithPreviewHolder(previewHolderView);
  // Sets the camera up for the stored mode without writing the mode back.
  cameraProxy_->applyCaptureMode(cameraProxy_->captureMode());
  auto footer = footerController();
  auto header = headerController();
  CGRect ff = footer->view()->frame();
  // Places the footer at the bottom edge: a bar 95 high in a view 568 high starts at y 473.
  footer->view()->setFrame(CGRectMake(0, view()->frame().size.height - ff.size.height, ff.size.width, ff.size.height));
  footer->setDelegate(this);
  header->setDelegate(this);
  view()->addSubview(footer->view());
  view()->addSubview(header->view());
}

void CameraViewController::viewWillAppear(bool) {
  auto& acc = UIAccelerometer::sharedAccelerometer();
  acc.setDelegate(this);
  // Five readings a second. The anti-shake check judges five readings at a time, so changing this
  // interval also changes how long the phone must be held still.
  acc.setUpdateInterval(0.2);
  orientationChanged();
  initModeSelectorUI();
  initZoomSliderUI();
}

void CameraViewController::viewDidAppear(bool animated) {
  footerController()->viewDidAppear(animated);
  auto& nc = NSNotificationCenter::defaultCenter();
  std::weak_ptr<CameraViewController> weak = self();
  // viewDidDisappear empties the list. Without this test a repeated viewDidAppear would add both
  // observers again and each event would be handled twice.
  if (appearTokens_.empty()) {
    appearTokens_.push_back(nc.addObserverForName(UIDeviceOrientationDidChangeNotification, nullptr, [weak](const NSNotification&) {
      if (auto s = weak.lock()) s->orientationChanged();
    }));
    appearTokens_.push_back(nc.addObserverForName(UIApplicationWillEnterForegroundNotification, nullptr,
                                                  [weak](const NSNotification&) {
                                                    if (auto s = weak.lock()) s->applicationWillEnterForeground();
                                                  }));
  }
}

void CameraViewController::viewWillDisappear(bool animated) {
  // Another screen may have taken the shared accelerometer by now, so its delegate is cleared only
  // when it is still this one.
  if (UIAccelerometer::sharedAccelerometer().delegate() == this) UIAccelerometer::sharedAccelerometer().setDelegate(nullptr);
  headerController()->viewWillDisappear(animated);
  // Puts the light out without changing the stored type. At the next appearance
  // updateUIByCurrentStatus passes the type through setFlashType, which sets the device even when
  // the stored value is equal.
  if (cameraProxy_) cameraProxy_->closeTorch();
}

void CameraViewController::viewDidDisappear(bool animated) {
  footerController()->viewDidDisappear(animated);
  // A shot that ends after the screen left has no one to give the touches back.
  shotLock_.release();
  for (auto t : appearTokens_) NSNotificationCenter::defaultCenter().removeObserverToken(t);
  appearTokens_.clear();
  // Stops the bright-point analyser while the screen is away; initModeSelectorUI turns it on again
  // if the mode is HDR.
  if (cameraProxy_) cameraProxy_->changeCanCalBrightPoint(false);
}

void CameraViewController::applicationWillEnterForeground() {
  // Returning to the foreground drops a running countdown, then unlocks the controls as after a
  // failed shot. Passing Failed brings no refusal notice and no refocus, and in the delay mode it
  // puts the timer back to 5.
  stopTimer();
  captrueFinished(CaptureResult::Failed);
  std::weak_ptr<CameraViewController> weak = self();
  // The torch is set again a second later. The conditions are tested when the block runs, since
  // the screen, the flash type or the camera may have changed by then.
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(1.0 * NSEC_PER_SEC)), dispatch_get_main_queue(), [weak] {
    auto s = weak.lock();
    if (s && s->curUIStatus_.currentFlashType == FlashTypeTorch && s->cameraRuns()) s->takeFlashType(FlashTypeTorch);
  });
}

void CameraViewController::cameraInitCompleted() {
  std::weak_ptr<CameraViewController> weak = self();
  // Views are changed on the main queue, whichever thread posts the notification.
  dispatch_async(dispatch_get_main_queue(), [weak] {
    auto s = weak.lock();
    if (!s) return;
    if (s->initView) s->initView->removeFromSuperview();
    s->headerController()->showOrHideAll(true);
    s->footerController()->showOrHideAll(true);
    // A flash type picked before the camera ran was just noted in curUIStatus_; here it is handed
    // to the proxy.
    s->takeFlashType(s->curUIStatus_.currentFlashType);
  });
}

void CameraViewController::onClearCamera() { view()->removeFromSuperview(); }

// ---------------------------------------------------------------------------------------------
// Bars

void CameraViewController::backToHomeCalledInCFVController(CameraFooterViewController*) {
  if (auto d = delegate_.lock()) d->closeCamera();
}

void CameraViewController::enterAlbumCalledInCFVController(CameraFooterViewController*) {
  if (auto d = delegate_.lock()) d->jumpToAlbumFromCameraViewController(this);
}

void CameraViewController::CFVController(CameraFooterViewController*, int tag) {
  int mode = captureModeForFooterTag(tag);
  if (mode < 0) return;
  if (auto app = AppDelegate::getInstance()) app->playNormalBtnSound();
  // The settings decide first. The status and the screen change after the mode is in place, so
  // that curUIStatus_ still names the old mode when the footer has to be put back.
  const SettingWrite w = cameraProxy_->setCaptureMode(mode);
  if (!w.inPlace()) {
    // The mode the settings refused is not taken: the camera stays in the one it had.
    const int tag = footerTagForCaptureMode(curUIStatus_.currentMode);
    if (tag >= 0) footerController()->updateModeSelectorUIByMode(tag);
    tellChoiceNotKept(w);
    return;
  }
  curUIStatus_.currentMode = mode;
  updateUIForCaptureMode(mode);
}

void CameraViewController::onFlashModeChangedListener(CameraHeaderViewController*, int tag) {
  if (!cameraRuns()) {
    // Header tags count from 0 and flash types from 1, so tag 3 means FlashTypeTorch (4). While
    // the camera is not running the choice is kept here for cameraInitCompleted to apply.
    curUIStatus_.currentFlashType = tag + 1;
    return;
  }
  const SettingWrite w = cameraProxy_->setFlashType(tag + 1);
  if (w.inPlace()) {
    curUIStatus_.currentFlashType = tag + 1;
    return;
  }
  // The header shows the type the camera still uses.
  updateFlashViewWithFlashType(curUIStatus_.currentFlashType);
  tellChoiceNotKept(w);
}

void CameraViewController::onOptionsTypeChangedListener(CameraHeaderViewController*, int type) {
  // Choosing the aid already on show turns it off: with type 2 current, a tap on 2 stores 0, while
  // a tap on 3 stores 3.
  const int chosen = curUIStatus_.currentAidType == type ? 0 : type;
  const SettingWrite w = cameraProxy_->setAidType(chosen);
  if (w.inPlace()) curUIStatus_.currentAidType = chosen;
  // Runs whether or not the store succeeded, so after a refusal the header's selection goes back
  // to the aid still in use.
  updateAidUIByCurrentType(curUIStatus_.currentAidType);
  if (!w.inPlace()) tellChoiceNotKept(w);
}

void CameraViewController::onOptionsZoomClickListener(UIButton*) {
  bool show = !curUIStatus_.bShowZoomBar;
  const SettingWrite w = cameraProxy_->setShowZoom(show);
  if (!w.inPlace()) {
    headerController()->updateOptionsZoomSelector(curUIStatus_.bShowZoomBar);
    tellChoiceNotKept(w);
    return;
  }
  zoomImageView->setHidden(!show);
  zoomValueLabel->setHidden(!show);
  zoomSlider->setHidden(!show);
  curUIStatus_.bShowZoomBar = show;
  headerController()->updateOptionsZoomSelector(show);
}

void CameraViewController::onSwitchCameraListener(UIButton*) {
  if (!cameraRuns()) return;
  cameraProxy_->switchCamera();
  // The other camera may lack the flash or torch modes, so the bars are worked out again from the
  // current status.
  updateUIByCurrentStatus();
}

// ---------------------------------------------------------------------------------------------
// Mode and status on screen

void CameraViewController::initModeSelectorUI() {
  // Reads the stored choices at each appearance, before anything is drawn from curUIStatus_.
  curUIStatus_.currentFlashType = cameraProxy_->flashType();
  curUIStatus_.bShowZoomBar = cameraProxy_->showZoom();
  curUIStatus_.currentAidType = cameraProxy_->aidType();
  curUIStatus_.currentMode = cameraProxy_->captureMode();
  if (curUIStatus_.currentMode == CaptureModeHDR) {
    cameraProxy_->changeCanCalBrightPoint(true);
    // HDR begins with the flash off whatever type is stored, and applying the mode again brings
    // the back camera into use.
    curUIStatus_.currentFlashType = FlashTypeOff;
    cameraProxy_->applyCaptureMode(CaptureModeHDR);
  } else {
    cameraProxy_->changeCanCalBrightPoint(false);
  }
  updateUIByCurrentStatus();
}

void CameraViewController::initZoomSliderUI() {
  zoomValueLabel->setText("1.0x");
  zoomValueLabel->setHidden(true);
  if (auto thumb = UIImage::imageNamed("camera_zoom_slide_bar.png"))
    zoomSlider->setThumbImage(thumb->stretchableImageWithLeftCapWidth(0, 0), UIControlStateNormal);
  if (auto track = UIImage::imageNamed("camera_zoom_slide_back_1.png"))
    zoomSlider->setMaximumTrackImage(track->stretchableImageWithLeftCapWidth(0, 100), UIControlStateNormal);
  // The angle is three quarters of a full turn (1.5 pi), which stands the horizontal slider
  // upright.
  zoomSlider->setTransform(CGAffineTransformMakeRotation(4.712389));
}

void CameraViewController::updateFlashViewWithCaptureMode(int mode) {
  // The button shows only if the camera supports the whole flash menu. HDR and bursts hide it
  // because updateUIForCaptureMode forces the flash off for them.
  headerController()->setFlashModesViewVisiblily(cameraProxy_->shouldShowFlashView() && mode != CaptureModeHDR &&
                                                 mode != CaptureModeContinue);
}

// Sets the device as well as the header. The header's tag is the type less one, so auto (2)
// becomes tag 1; a type outside 1 to 4 leaves the button as it is.
void CameraViewController::updateFlashViewWithFlashType(int type) {
  takeFlashType(type);
  if (type >= 1 && type <= 4) headerController()->updateFlashViewWithTag(type - 1);
}

void CameraViewController::updateCameraSwitchButtonWithCapteruMode(int mode) {
  // HDR needs the back camera, so it offers no switch even when there are several cameras.
  headerController()->updateCameraSwitchButtonState(cameraProxy_->shouldShowCameraSwitchButton() && mode != CaptureModeHDR);
}

// The mode goes last on purpose: for HDR and bursts updateUIForCaptureMode replaces the flash type
// set in the first step with off.
void CameraViewController::updateUIByCurrentStatus() {
  updateFlashViewWithFlashType(curUIStatus_.currentFlashType);
  updateAidUIByCurrentType(curUIStatus_.currentAidType);
  bool show = curUIStatus_.bShowZoomBar;
  zoomImageView->setHidden(!show);
  zoomSlider->setHidden(!show);
  zoomValueLabel->setHidden(!show);
  headerController()->updateOptionsZoomSelector(show);
  updateUIForCaptureMode(curUIStatus_.currentMode);
}

void CameraViewController::updateAidUIByCurrentType(int type) {
  gridImageView->setHidden(type != 1);
  goldenImageView->setHidden(type != 2);
  threeImageView->setHidden(type != 3);
  // Type 0, or a value outside 1 to 3, has hidden all three pictures above, and the header is told
  // 0 for no aid.
  headerController()->updateOptionsViewSelector(type >= 1 && type <= 3 ? type : 0);
}

void CameraViewController::updateUIForCaptureMode(int mode) {
  // Everything that belongs to one mode is hidden first, so each case below just shows its own
  // view and nothing stays behind from the mode before.
  screenTouchShotImageView->setHidden(true);
  borderShotImageView->setHidden(true);
  timerContainerView->setHidden(true);
  timerCountDownBtn->setHidden(true);
  focusImageView->setHidden(true);
  CGRect aid = CGRectMake(0, 0, 320, tall_ ? 473 : 424);
  gridImageView->setImage(UIImage::imageNamed(tall_ ? "camera_grid-1~568h" : "camera_grid-1"));
  goldenImageView->setImage(UIImage::imageNamed(tall_ ? "camera_grid-3~568h" : "camera_grid-3"));
  threeImageView->setImage(UIImage::imageNamed(tall_ ? "camera_grid-2~568h" : "camera_grid-2"));
  switch (mode) {
    case CaptureModeHDR:
    case CaptureModeContinue:
      // The status changes along with the device, so later calls that draw from curUIStatus_ do
      // not bring the old flash type back.
      curUIStatus_.currentFlashType = FlashTypeOff;
      updateFlashViewWithFlashType(FlashTypeOff);
      break;
    case CaptureModeScreen: screenTouchShotImageView->setHidden(false); break;
    case CaptureModeSquare:
      borderShotImageView->setHidden(false);
      // The square picture area. In the tall layout 76.5 + 320 + 76.5 = 473, the full height of
      // the aids, so the square lies in the middle.
      aid = CGRectMake(0, tall_ ? 76.5 : 52.5, 320, 320);
      goldenImageView->setImage(UIImage::imageNamed("camera_grid-5"));
      threeImageView->setImage(UIImage::imageNamed("camera_grid-4"));
      break;
    case CaptureModeDelay: timerContainerView->setHidden(false); break;
    default: break;
  }
  // All three get the frame, hidden or not, so an aid chosen later already has the right place for
  // this mode.
  gridImageView->setFrame(aid);
  goldenImageView->setFrame(aid);
  threeImageView->setFrame(aid);
  int tag = footerTagForCaptureMode(mode);
  if (tag >= 0) footerController()->updateModeSelectorUIByMode(tag);
  updateFlashViewWithCaptureMode(mode);
  updateCameraSwitchButtonWithCapteruMode(mode);
  doFocus();
}

void CameraViewController::sliderValueChanged() {
  zoomValueLabel->setText(stringWithFormat("%.1fx", static_cast<double>(zoomSlider->value())));
  cameraProxy_->setFCameraZoomScale(zoomSlider->value());
}

// ---------------------------------------------------------------------------------------------
// Shot, lock and finish

void CameraViewController::shotPictureInCFVController(CameraFooterViewController*) {
  const int mode = curUIStatus_.currentMode;
  // A burst leaves the controls unlocked. captrueFinished makes the same test before unlocking, so
  // the two must stay in step.
  if (mode != CaptureModeContinue) {
    headerController()->capturingLock();
    footerController()->capturingLock();
    capturingLock();
    shooting_ = true;
  }
  if (mode == CaptureModeAntiShake) {
    // This just arms the shot; accelerometerDidAccelerate takes it after the first steady run of
    // readings and clears the flag.
    isAntiShakeTakePhoto_ = true;
  } else if (mode == CaptureModeDelay) {
    timerContainerView->setHidden(true);
    // The countdown button starts at 140 by 112 and shrinks to 62 by 62 round the same centre: 90
    // + 70 = 129 + 31 = 160 across, 181 + 56 = 206 + 31 = 237 down.
    timerCountDownBtn->setFrame(CGRectMake(90, 181, 140, 112));
    timerCountDownBtn->setHidden(false);
    auto btn = timerCountDownBtn;
    UIView::animateWithDuration(0.2, [btn] { btn->setFrame(CGRectMake(129, 206, 62, 62)); });
    // An earlier countdown is ended first; two timers would both lower timerCount_ and the shot
    // would come early.
    stopTimer();
    std::weak_ptr<CameraViewController> weak = self();
    timeTakeTimer_ = NSTimer::scheduledTimerWithTimeInterval(1.0, true, [weak](NSTimer&) {
      if (auto s = weak.lock()) s->timeTake();
    });
  } else {
    startShot();
  }
}

void CameraViewController::startShot() {
  const bool continuous = curUIStatus_.currentMode == CaptureModeContinue;
  // Held shutter in continuous mode: the finger must still reach it to stop.
  if (!continuous) shotLock_.hold();
  std::weak_ptr<CameraViewController> weak = self();
  // The proxy may call back on a capture thread, so the result is passed to the main queue before
  // it touches a view. The weak reference lets the screen go while a shot is still in flight.
  cameraProxy_->capturePhoto([weak](CaptureResult r) {
    dispatch_async(dispatch_get_main_queue(), [weak, r] {
      if (auto s = weak.lock()) s->captrueFinished(r);
    });
  });
}

void CameraViewController::captrueFinished(CaptureResult result) {
  const bool ok = result == CaptureResult::Taken;
  if (curUIStatus_.currentMode != CaptureModeContinue) {
    headerController()->capturedUnLock();
    footerController()->capturedUnLock(!ok);
    capturedUnLock();
    shooting_ = false;
  }
  // After a picture was taken, focus and exposure return to the middle of the preview, without the
  // focus box.
  if (ok) doFocus(false);
  if (result == CaptureResult::Refused) {
    // Too many shots still wait for the album: this one was not taken.
    auto notice = std::make_shared<QXAlertView>(NSBundle::mainBundle().localizedStringForKey("CameraShotRefusedSaving"));
    notice->show();
  }
  // The countdown has lowered timerCount_ on its way, so the value and both displays are set back
  // to 5 and the timer panel takes the button's place again.
  if (curUIStatus_.currentMode == CaptureModeDelay) {
    timerCountDownBtn->setHidden(true);
    timerCount_ = 5;
    updateTimerLable(5);
    updateTimerBtnlbl(5);
    timerContainerView->setHidden(false);
  }
  shotLock_.release();
}

// Does nothing until the camera runs; the type then waits in curUIStatus_. Otherwise it stores the
// type and sets it on the device.
void CameraViewController::takeFlashType(int type) {
  if (!cameraRuns()) return;
  const SettingWrite w = cameraProxy_->setFlashType(type);
  if (w.inPlace()) return;
  // A type the screen sets by itself (the flash off for HDR and bursts) is what the camera must use
  // now, kept or not: it is taken for this run, and the person hears the settings did not keep it.
  (void)cameraProxy_->adjustFlahType(type, false);
  tellChoiceNotKept(w);
}

void CameraViewController::tellChoiceNotKept(const SettingWrite& write) {
  std::make_shared<QXAlertView>(stringWithFormat(NSLocalizedString("CameraChoiceNotKept"), write.reason()), 3.0)->show();
}

void CameraViewController::capturingLock() {
  zoomSlider->setEnabled(false);
  zoomValueLabel->setEnabled(false);
}

void CameraViewController::capturedUnLock() {
  zoomSlider->setEnabled(true);
  zoomValueLabel->setEnabled(true);
}

// ---------------------------------------------------------------------------------------------
// Focus

void CameraViewController::touchesBegan(const UITouchSet& touches, UIEvent*) {
  if (touches.empty()) return;
  CGPoint p = touches.front()->locationInView(previewHolderView);
  CGSize s = previewHolderView->frame().size;
  // Leaves out a 37-point strip at the right edge and the bands outside the picture. With a
  // preview 320 wide, x must be below 283; in the square mode of the tall layout 76 points are cut
  // off at the top and at the bottom.
  CGRect active = curUIStatus_.currentMode == CaptureModeSquare
                      ? (tall_ ? CGRectMake(0, 76, s.width - 37, s.height - 152) : CGRectMake(0, 52, s.width - 37, s.height - 104))
                      : CGRectMake(0, 42, s.width - 37, s.height - 42);
  if (!CGRectContainsPoint(active, p)) return;
  headerController()->closeOptionsView();
  headerController()->closeFlashModesView();
  footerController()->closeCameraModesView();
  if (curUIStatus_.currentMode == CaptureModeScreen) {
    // A touch takes the shot; the bars stay as they are, but the screen takes no touch till it ends.
    if (!shooting_) {
      // Set before the shot starts, so further touches are ignored until captrueFinished clears
      // it.
      shooting_ = true;
      headerController()->capturingLock();
      footerController()->capturingLock();
      capturingLock();
      startShot();
    }
    return;
  }
  // A touch on the visible timer panel must not move the focus. The panel's frame is compared in
  // this view's coordinates, not in those of the preview holder used above.
  if (!timerContainerView->isHidden() && CGRectContainsPoint(timerContainerView->frame(), touches.front()->locationInView(view())))
    return;
  doFocus(p, true);
}

void CameraViewController::doFocus(bool show) {
  CGPoint centre = CGPointMake(previewHolderView->frame().size.width / 2, previewHolderView->frame().size.height / 2);
  if (cameraRuns()) {
    doFocus(centre, show);
    return;
  }
  std::weak_ptr<CameraViewController> weak = self();
  // While the camera is still starting, the focus call is put off by two seconds and then made
  // once, at the centre worked out now.
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(2.0 * NSEC_PER_SEC)), dispatch_get_main_queue(),
                 [weak, centre, show] {
                   if (auto s = weak.lock()) s->doFocus(centre, show);
                 });
}

void CameraViewController::doFocus(CGPoint p, bool show) {
  if (show) {
    // updateUIForCaptureMode hides the box at each mode change, so it has to be shown again here.
    // It is taken off the screen one second later.
    focusImageView->setHidden(false);
    addFousBox(p);
    std::weak_ptr<CameraViewController> weak = self();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(1.0 * NSEC_PER_SEC)), dispatch_get_main_queue(), [weak] {
      if (auto s = weak.lock()) s->removeFousBox();
    });
  }
  cameraProxy_->setFocusPoint(p);
  cameraProxy_->setExposurePoint(p);
}

void CameraViewController::addFousBox(CGPoint p) {
  fouseBoxRect_ = CGRectMake(p.x - 75, p.y - 75, 150, 150);
  // The transform is reset before the frame is set, because a view's frame is not meaningful while
  // the half-size scaling of the last focus is still on it.
  focusImageView->setTransform(CGAffineTransformIdentity);
  focusImageView->setFrame(fouseBoxRect_);
  uiElementContainerView->addSubview(focusImageView);
  auto box = focusImageView;
  // Shrinks the box from 150 to 75 points round the touched point: for p = (160, 200) it starts at
  // (85, 125).
  UIView::animateWithDuration(0.2, [box, p] {
    box->setTransform(CGAffineTransformMakeScale(0.5, 0.5));
    box->setCenter(p);
  });
  // Keeps the rectangle of the shrunken box, which is (123, 163, 75, 75) for the same point.
  fouseBoxRect_ = CGRectMake(p.x - 37, p.y - 37, 75, 75);
}

// The outlet still holds the view after it leaves its parent, and addFousBox adds it again for the
// next focus.
void CameraViewController::removeFousBox() { focusImageView->removeFromSuperview(); }

// ---------------------------------------------------------------------------------------------
// Self-timer

void CameraViewController::updateTimerLable(int n) { timeCountLabel->setText(stringWithFormat("%i", n)); }

void CameraViewController::updateTimerBtnlbl(int n) { timerCountDownBtn->setTitle(stringWithFormat("%i", n), UIControlStateNormal); }

void CameraViewController::onTimerUpClick() {
  const int* end = kTimerSteps + 7;
  const int* it = std::find(kTimerSteps, end, timerCount_);
  // Stops at the last step: 5 goes to 15, and 30 stays 30. A count that is not in the table
  // changes nothing.
  if (it == end || it + 1 == end) return;
  timerCount_ = *(it + 1);
  updateTimerLable(timerCount_);
  updateTimerBtnlbl(timerCount_);
}

void CameraViewController::onTimerDownClick() {
  const int* end = kTimerSteps + 7;
  const int* it = std::find(kTimerSteps, end, timerCount_);
  // The mirror of the up handler: 15 goes to 5, and 1 stays 1.
  if (it == end || it == kTimerSteps) return;
  timerCount_ = *(it - 1);
  updateTimerLable(timerCount_);
  updateTimerBtnlbl(timerCount_);
}

// May be called with no timer running. Dropping the pointer lets the next countdown begin with a
// new timer.
void CameraViewController::stopTimer() {
  if (timeTakeTimer_) timeTakeTimer_->invalidate();
  timeTakeTimer_.reset();
}

void CameraViewController::timeTake() {
  // With 5 set, the first four ticks show 4, 3, 2 and 1, and the fifth takes the shot, five
  // seconds after the press.
  if (timerCount_ > 1) {
    --timerCount_;
    updateTimerBtnlbl(timerCount_);
    return;
  }
  stopTimer();
  timerCountDownBtn->setHidden(true);
  startShot();
}

// ---------------------------------------------------------------------------------------------
// Anti-shake

void CameraViewController::accelerometerDidAccelerate(UIAccelerometer&, const UIAcceleration& a) {
  if (curUIStatus_.currentMode != CaptureModeAntiShake) return;
  const float ax = static_cast<float>(std::fabs(a.x)), ay = static_cast<float>(std::fabs(a.y)),
              az = static_cast<float>(std::fabs(a.z));
  // The first reading opens a window: lowest and highest both start from it, so they measure
  // spread and not distance from zero.
  if (accessCount_ == 0) {
    maxx_ = minx_ = ax;
    maxy_ = miny_ = ay;
    maxz_ = minz_ = az;
  }
  // Five readings are in. The sixth judges them and then opens the next window itself, so no
  // reading is lost between windows.
  if (accessCount_ == 5) {
    // The axis that moved most decides. Spreads of 0.03, 0.03 and 0.06 give 0.06, which is over
    // the limit of 0.045, so no shot is taken.
    const float range = std::max({maxx_ - minx_, maxy_ - miny_, maxz_ - minz_});
    accessCount_ = 0;
    maxx_ = minx_ = ax;
    maxy_ = miny_ = ay;
    maxz_ = minz_ = az;
    // Besides a steady window, the shot needs the shutter to have armed it and a nonzero value on
    // each axis stored from before. Clearing the flag makes one press give one shot.
    if (currentLocation_[0] != 0 && currentLocation_[1] != 0 && currentLocation_[2] != 0 && range <= 0.045f &&
        isAntiShakeTakePhoto_) {
      isAntiShakeTakePhoto_ = false;
      startShot();
    }
    // Stored after the test above, so that test sees the values of an earlier window and not the
    // present reading.
    currentLocation_[0] = a.x;
    currentLocation_[1] = a.y;
    currentLocation_[2] = a.z;
  }
  // Also runs for a reading that has just opened a window; its own values leave the limits
  // unchanged and it counts as the first of five.
  maxx_ = std::max(maxx_, ax);
  minx_ = std::min(minx_, ax);
  maxy_ = std::max(maxy_, ay);
  miny_ = std::min(miny_, ay);
  maxz_ = std::max(maxz_, az);
  minz_ = std::min(minz_, az);
  ++accessCount_;
}

// ---------------------------------------------------------------------------------------------
// Rotation

void CameraViewController::orientationChanged() {
  int o = static_cast<int>(UIDevice::currentDevice().orientation());
  // The footer is told of every orientation, including those ignored below.
  footerController()->orientationChanged(o);
  // Upright (1) and the two sideways positions (3 and 4) are handled; lying flat, upside down or
  // unknown keeps the last layout and capture orientation.
  if (o != 1 && o != 3 && o != 4) return;
  cameraProxy_->manager()->setOrientation(o);
  const double angle = o == 1 ? 0 : (o == 3 ? M_PI / 2 : 3 * M_PI / 2);
  // Both rectangles have the centre (160, 237). Width and height are swapped for the sideways
  // positions because the frame of a view turned by a quarter is the box around the turned view.
  const CGRect place = o == 1 ? CGRectMake(90, 181, 140, 112) : CGRectMake(104, 167, 112, 140);
  std::weak_ptr<CameraViewController> weak = self();
  UIView::animateWithDuration(0.3, 0.3, 0, [weak, angle, place] {
    auto s = weak.lock();
    if (!s) return;
    s->timerContainerView->setTransform(CGAffineTransformMakeRotation(angle));
    s->timerCountDownBtn->setTransform(CGAffineTransformMakeRotation(angle));
    auto timer = s->timerContainerView;
    UIView::animateWithDuration(0.3, 0.3, 0, [timer, place] { timer->setFrame(place); }, nullptr);
  }, nullptr);
}
