/*
 * Runs the shutter, the album button and the mode panel of one bar. A mode tag picks a row of
 * pictures and decides how the shutter is wired: tag 3 shoots for as long as the button is held,
 * other tags shoot once per tap. Shots, navigation and mode choices go out through the delegate.
 * The panel's open state is read from the view's height, while two one-shot timers close the panel
 * and pace the held shots. The buttons start disabled in viewDidLoad, and the shutter gets its
 * handlers from updateModeSelectorUIByMode.
 */
#include "app/camera/CameraFooterViewController.h"

#include "app/album/AlbumPhotoStore.h"
#include "app/camera/PhotoPersistentCenter.h"
#include "app/foundation/AppDelegate.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/nib.h"

#include <cmath>

using namespace platform;

namespace {
// Row i belongs to the i-th button that modeButtons() returns and is also picked by the button's
// tag. A change of order therefore has to be made here, in modeButtons() and in the tags set in
// the nib.
const char* kModePictures[7][3] = {
    {"camera_middle_menu_hdr_default.png", "camera_middle_menu_HDR_pressed.png", "camera_under_camera_pic_hdr_default.png"},
    {"camera_middle_menu_normal_default.png", "camera_middle_menu_normal_pressed.png", "camera_under_camera2_default.png"},
    {"camera_middle_menu_aperture_default.png", "camera_middle_menu_aperture_pressed.png",
     "camera_under_camera_pic_aperture_default.png"},
    {"camera_middle_menu_stabilizer_default.png", "camera_middle_menu_stabilizer_pressed.png",
     "camera_under_camera_pic_stabilizer_default.png"},
    {"camera_middle_menu_time_default", "camera_middle_menu_time_pressed", "camera_under_camera_pic_time_default.png"},
    {"camera_middle_menu_frame_default.png", "camera_middle_menu_frame_pressed.png", "camera_under_camera_pic_frame_default.png"},
    {"camera_middle_menu_burst_default.png", "camera_middle_menu_burst_pressed.png", "camera_under_camera_pic_burst_default.png"},
};
}  // namespace

// A tag outside 0 to 6 or a picture index outside 0 to 2 gives nullptr, so a caller must check
// before building a string from the result.
const char* CameraFooterViewController::modePicture(int tag, int which) {
  if (tag < 0 || tag > 6 || which < 0 || which > 2) return nullptr;
  return kModePictures[tag][which];
}

CameraFooterViewController::~CameraFooterViewController() {
  auto& nc = NSNotificationCenter::defaultCenter();
  // A zero token means no observer is registered. viewDidDisappear zeroes the two it removes, so
  // they are not removed a second time here.
  for (auto t : {saveToken_, latestToken_, resignToken_})
    if (t) nc.removeObserverToken(t);
  if (modeContainerCloseTimer) modeContainerCloseTimer->invalidate();
  if (continuousTimer_) continuousTimer_->invalidate();
}

// The names must match those in the nib. The actions capture this directly, unlike the timers and
// observers, so they must not run after the controller is gone. The shutter has no action here
// because its handlers depend on the mode.
void CameraFooterViewController::bindNib(NibBinder& binder) {
  binder.outlet("bottomContainerView", bottomContainerView);
  binder.outlet("bottomCameraStatusImageView", bottomCameraStatusImageView);
  binder.outlet("bottomAlbumBtn", bottomAlbumBtn);
  binder.outlet("bottomAlbumPreviewImage", bottomAlbumPreviewImage);
  binder.outlet("bottomAlbumPreviewImageShadow", bottomAlbumPreviewImageShadow);
  binder.outlet("bottomShotBtn", bottomShotBtn);
  binder.outlet("bottomModeBtn", bottomModeBtn);
  binder.outlet("bottomHomeBtn", bottomHomeBtn);
  binder.outlet("modeContainerView", modeContainerView);
  binder.outlet("modeSelectorScrollView", modeSelectorScrollView);
  binder.outlet("modeHDRBtn", modeHDRBtn);
  binder.outlet("modeNormalBtn", modeNormalBtn);
  binder.outlet("modeScreenBtn", modeScreenBtn);
  binder.outlet("modeContinueBtn", modeContinueBtn);
  binder.outlet("modeSqureBtn", modeSqureBtn);
  binder.outlet("modeDelayBtn", modeDelayBtn);
  binder.outlet("modeAntSharkBtn", modeAntSharkBtn);
  binder.outlet("bottomSavingIndicator", bottomSavingIndicator);
  binder.action("homeTapped:", [this](NibBinder::Sender) { homeTapped(); });
  binder.action("albumTapped:", [this](NibBinder::Sender) { albumTapped(); });
  binder.action("showHideModeSelector:", [this](NibBinder::Sender) { showHideModeSelector(); });
  // The cast gives null when the sender is not a button, and modeButtonTapped returns early on
  // null.
  binder.action("modeButtonTapped:", [this](NibBinder::Sender s) { modeButtonTapped(dynamic_cast<UIButton*>(s)); });
}

// The position in this list is the mode tag: modeContinueBtn comes at index 3, the tag that
// updateModeSelectorUIByMode wires for held shooting.
std::vector<std::shared_ptr<UIButton>> CameraFooterViewController::modeButtons() const {
  return {modeHDRBtn, modeNormalBtn, modeScreenBtn, modeContinueBtn, modeDelayBtn, modeSqureBtn, modeAntSharkBtn};
}

void CameraFooterViewController::viewDidLoad() {
  modeSelectorScrollView->setContentSize(CGSizeMake(406, 44));
  // Exclusive touch keeps a second finger from pressing another button while one is held, for
  // example choosing a mode, which would replace the shutter's handlers in the middle of a held
  // series.
  for (auto& b : modeButtons()) b->setExclusiveTouch(true);
  for (auto& b : {bottomAlbumBtn, bottomShotBtn, bottomModeBtn, bottomHomeBtn}) b->setExclusiveTouch(true);
  showOrHideAll(false);
  std::weak_ptr<CameraFooterViewController> weak = self();
  // This observer stays until the destructor, not just while the view is on screen. A save that
  // ends while another screen is in front would otherwise be missed and leave the count too high.
  saveToken_ = NSNotificationCenter::defaultCenter().addObserverForName(kSaveImageStateChanged, nullptr,
                                                                        [weak](const NSNotification& n) {
                                                                          if (auto s = weak.lock()) s->saveImageStateChanged(n);
                                                                        });
}

// Refreshes the album picture first, since changes announced while the view was off screen were
// not observed. The token checks keep a repeated appearance from registering the same observer
// twice.
void CameraFooterViewController::viewDidAppear(bool) {
  albumLastImageChanged();
  auto& nc = NSNotificationCenter::defaultCenter();
  std::weak_ptr<CameraFooterViewController> weak = self();
  if (!latestToken_)
    latestToken_ = nc.addObserverForName(kAlbumLastImageChanged, nullptr, [weak](const NSNotification&) {
      if (auto s = weak.lock()) s->albumLastImageChanged();
    });
  if (!resignToken_)
    resignToken_ = nc.addObserverForName(UIApplicationWillResignActiveNotification, nullptr, [weak](const NSNotification&) {
      if (auto s = weak.lock()) s->applicationWillResignActive();
    });
}

void CameraFooterViewController::viewDidDisappear(bool) {
  auto& nc = NSNotificationCenter::defaultCenter();
  if (latestToken_) nc.removeObserverToken(latestToken_);
  if (resignToken_) nc.removeObserverToken(resignToken_);
  latestToken_ = resignToken_ = 0;
  // Closing the panel also cancels its timer, so the bar is at its normal height when the screen
  // comes back.
  closeCameraModesView();
}

// The touch-up that normally ends held shooting may not arrive once the app is interrupted, so
// losing the active state ends it too.
void CameraFooterViewController::applicationWillResignActive() { stopContinousShot(); }

void CameraFooterViewController::albumLastImageChanged() {
  auto album = AlbumPhotoStore::current();
  auto latest = album ? album->latestImage() : nullptr;
  // An empty album still shows where the photos go.
  bottomAlbumPreviewImage->setImage(latest ? latest : UIImage::imageNamed("camera_album_empty"));
}

// A true value announces a save that has begun, a false value one that has ended. With two
// overlapping saves the count goes 0, 1, 2, then 1, 0: the indicator starts at the first beginning
// and stops at the second end, and the album button is disabled for the same span.
void CameraFooterViewController::saveImageStateChanged(const NSNotification& note) {
  if (note.value.boolValue()) {
    bottomSavingIndicator->setHidden(false);
    if (captruingCount_ == 0) {
      bottomSavingIndicator->startAnimating();
      bottomAlbumBtn->setEnabled(false);
    }
    ++captruingCount_;
  } else {
    // An end without a matching beginning must not take the count below zero, or the next save
    // would not find it at 0 and would not start the indicator.
    if (captruingCount_ > 0) --captruingCount_;
    if (captruingCount_ == 0) {
      bottomSavingIndicator->stopAnimating();
      bottomAlbumBtn->setEnabled(true);
    }
  }
}

// Shows the chosen mode and rewires the shutter for it. A tag outside 0 to 6 leaves every mode
// button in its unchosen picture, keeps the bar's previous mode picture and gives the shutter
// single shots.
void CameraFooterViewController::updateModeSelectorUIByMode(int tag) {
  // Old handlers go first. Otherwise they would pile up with each mode change, and one tap could
  // shoot several times or start a held series in a single-shot mode.
  bottomShotBtn->removeTarget(this);
  std::weak_ptr<CameraFooterViewController> weak = self();
  // Wraps a member function in a handler that holds a weak reference, so a touch delivered after
  // the controller's end does nothing.
  auto on = [weak](void (CameraFooterViewController::*fn)()) {
    return [weak, fn](UIControl*) {
      if (auto s = weak.lock()) ((*s).*fn)();
    };
  };
  auto buttons = modeButtons();
  for (int i = 0; i < 7; ++i) buttons[i]->setImage(UIImage::imageNamed(kModePictures[i][0]), UIControlStateNormal);
  if (tag >= 0 && tag <= 6) {
    buttons[tag]->setImage(UIImage::imageNamed(kModePictures[tag][1]), UIControlStateNormal);
    bottomCameraStatusImageView->setImage(UIImage::imageNamed(kModePictures[tag][2]));
  }
  if (tag == 3) {
    bottomShotBtn->addTarget(this, on(&CameraFooterViewController::startContinousShot), UIControlEventTouchDown);
    // Both kinds of touch-up are needed: a finger that slides off the shutter before lifting must
    // end the series as well.
    bottomShotBtn->addTarget(this, on(&CameraFooterViewController::stopContinousShot),
                             UIControlEventTouchUpInside | UIControlEventTouchUpOutside);
  } else {
    bottomShotBtn->addTarget(this, on(&CameraFooterViewController::cameraShotTapped), UIControlEventTouchUpInside);
  }
}

// The delegate is a plain pointer that this class does not own, so it must be cleared through
// setDelegate before the delegate is destroyed.
void CameraFooterViewController::homeTapped() {
  if (delegate_) delegate_->backToHomeCalledInCFVController(this);
}
void CameraFooterViewController::albumTapped() {
  if (delegate_) delegate_->enterAlbumCalledInCFVController(this);
}
void CameraFooterViewController::cameraShotTapped() {
  if (delegate_) delegate_->shotPictureInCFVController(this);
}

// The panel is expected to be open, because showHideModeSelector toggles and would open a closed
// one. The delegate is told last, when the pictures and shutter handlers already match the new
// mode.
void CameraFooterViewController::modeButtonTapped(UIButton* button) {
  if (!button) return;
  if (auto app = AppDelegate::getInstance()) app->playNormalBtnSound();
  updateModeSelectorUIByMode(button->tag());
  showHideModeSelector();
  if (delegate_) delegate_->CFVController(this, button->tag());
}

// The view is exactly as tall as the bar when closed and taller by the panel's height when open.
// The height changes before the slide begins, so the answer is already right during the animation.
bool CameraFooterViewController::isModeSelectorOpen() {
  return view()->frame().size.height > bottomContainerView->frame().size.height;
}

// Toggles the panel by resizing the whole view and moving its parts to compensate, so the bar
// stays still on screen. With a panel of 44 and a bar of 96 at y 384, opening moves the view to y
// 340 with height 140 and puts the bar at 44 inside it, which is again 384 on screen.
void CameraFooterViewController::showHideModeSelector() {
  const double H = modeContainerView->frame().size.height;
  CGRect f = view()->frame();
  CGRect bar = bottomContainerView->frame();
  CGRect panel = modeContainerView->frame();
  if (!isModeSelectorOpen()) {
    view()->setFrame(CGRectMake(f.origin.x, f.origin.y - H, f.size.width, f.size.height + H));
    bottomContainerView->setFrame(CGRectMake(bar.origin.x, H, bar.size.width, bar.size.height));
    // The panel starts level with the bar's top and slides up to 0 in the animation at the end.
    modeContainerView->setFrame(CGRectMake(panel.origin.x, H, panel.size.width, panel.size.height));
    if (modeContainerCloseTimer) modeContainerCloseTimer->invalidate();
    std::weak_ptr<CameraFooterViewController> weak = self();
    // An open panel closes itself after 8 seconds. The open check matters because calling the
    // toggle on a closed panel would open it.
    modeContainerCloseTimer = NSTimer::scheduledTimerWithTimeInterval(8.0, false, [weak](NSTimer&) {
      if (auto s = weak.lock()) {
        s->modeContainerCloseTimer.reset();
        if (s->isModeSelectorOpen()) s->showHideModeSelector();
      }
    });
  } else {
    if (modeContainerCloseTimer) modeContainerCloseTimer->invalidate();
    modeContainerCloseTimer.reset();
    view()->setFrame(CGRectMake(f.origin.x, f.origin.y + H, f.size.width, f.size.height - H));
    bottomContainerView->setFrame(CGRectMake(bar.origin.x, 0, bar.size.width, bar.size.height));
    // The view's origin has just moved down by H, so -H keeps the panel where it was on screen.
    // The shared animation then brings it to 0, level with the bar.
    modeContainerView->setFrame(CGRectMake(panel.origin.x, -H, panel.size.width, panel.size.height));
  }
  auto p = modeContainerView;
  UIView::animateWithDuration(0.3, [p] {
    CGRect r = p->frame();
    p->setFrame(CGRectMake(r.origin.x, 0, r.size.width, r.size.height));
  });
}

// Does nothing when the panel is closed or the view is not loaded, so callers need not check
// first. The load check comes first because isModeSelectorOpen reads the frames.
void CameraFooterViewController::closeCameraModesView() {
  if (isViewLoaded() && isModeSelectorOpen()) showHideModeSelector();
}

void CameraFooterViewController::startContinousShot() {
  // The flag must be cleared before timerFireMethod runs, which would otherwise return without a
  // shot. The null timer makes the first shot happen at once instead of after 0.3 seconds.
  bStopContinuousShooting_ = false;
  closeCameraModesView();
  timerFireMethod(nullptr);
}

// Takes one shot and arms a one-shot timer for the next. The 0.3 seconds count from the delegate's
// return, so slow shots stretch the pace and do not queue up.
void CameraFooterViewController::timerFireMethod(NSTimer* timer) {
  if (timer) timer->invalidate();
  continuousTimer_.reset();
  if (bStopContinuousShooting_) return;
  if (delegate_) delegate_->shotPictureInCFVController(this);
  std::weak_ptr<CameraFooterViewController> weak = self();
  // If the delegate stops the series during its call, this timer is still armed, but its firing
  // finds the stop flag set and ends without a shot.
  continuousTimer_ = NSTimer::scheduledTimerWithTimeInterval(0.3, false, [weak](NSTimer& t) {
    if (auto s = weak.lock()) s->timerFireMethod(&t);
  });
}

void CameraFooterViewController::stopContinousShot() {
  bStopContinuousShooting_ = true;
  if (continuousTimer_) continuousTimer_->invalidate();
  continuousTimer_.reset();
}

// Turns the bar's pictures and buttons in place; the bar itself does not move. Orientation 1 is
// upright, 3 turns by 90 degrees and 4 by 270, and other values leave the current state as it is.
void CameraFooterViewController::orientationChanged(int orientation) {
  double angle;
  CGRect home;
  const bool tall = AppDelegate::getInstance() ? AppDelegate::getInstance()->isNewRatioOfScreen() : true;
  if (orientation == 1) {
    angle = 0;
    home = CGRectMake(269, tall ? 31 : 13, 41, 33);
  } else if (orientation == 3 || orientation == 4) {
    angle = orientation == 4 ? 3 * M_PI / 2 : M_PI / 2;
    // A quarter turn swaps the button's outer width and height, so the origin shifts to keep the
    // centre. On the tall screen both 269 + 41/2 and 273 + 33/2 give 289.5, and both 31 + 33/2 and
    // 27 + 41/2 give 47.5.
    home = CGRectMake(273, tall ? 27 : 9, 33, 41);
  } else {
    return;
  }
  std::weak_ptr<CameraFooterViewController> weak = self();
  UIView::animateWithDuration(0.3, 0.3, 0, [weak, angle, home] {
    auto s = weak.lock();
    if (!s) return;
    CGAffineTransform t = CGAffineTransformMakeRotation(angle);
    for (UIView* v : std::initializer_list<UIView*>{s->bottomAlbumPreviewImage.get(), s->bottomAlbumPreviewImageShadow.get(),
                                                    s->bottomCameraStatusImageView.get(), s->bottomHomeBtn.get(),
                                                    s->bottomAlbumBtn.get()})
      if (v) v->setTransform(t);
    auto homeBtn = s->bottomHomeBtn;
    // The home frame describes the button after its turn, so it is applied after the transform.
    UIView::animateWithDuration(0.3, 0.3, 0, [homeBtn, home] { homeBtn->setFrame(home); }, nullptr);
  }, nullptr);
}

void CameraFooterViewController::capturingLock() {
  closeCameraModesView();
  for (auto& b : {bottomAlbumBtn, bottomHomeBtn, bottomModeBtn, bottomShotBtn}) b->setEnabled(false);
}

// Passing false leaves the album button as it is, so it can stay disabled while saves are running;
// saveImageStateChanged enables it when the last one ends.
void CameraFooterViewController::capturedUnLock(bool enableAlbum) {
  for (auto& b : {bottomHomeBtn, bottomModeBtn, bottomShotBtn}) b->setEnabled(true);
  if (enableAlbum) bottomAlbumBtn->setEnabled(true);
}

// Changes only whether the four buttons respond; nothing is hidden.
void CameraFooterViewController::showOrHideAll(bool enabled) {
  for (auto& b : {bottomAlbumBtn, bottomModeBtn, bottomHomeBtn, bottomShotBtn}) b->setEnabled(enabled);
}
