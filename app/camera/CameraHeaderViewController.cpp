/*
 * Runs the camera screen's top bar with its two sliding menus, one for flash and one for options,
 * and reports choices to a delegate. Each menu slides in when opened, starts a 5 second timer and
 * slides out through its close method, which the timer, a choice or a capture lock may call. A
 * menu is hidden only when its slide has ended, and its hidden flag is what the other methods read
 * as closed. Opening the options menu also makes the bar's view taller, and closing it shrinks the
 * view again.
 */
#include "app/camera/CameraHeaderViewController.h"

#include "platform/graphics/UIImage.h"
#include "platform/ui/nib.h"

using namespace platform;

namespace {
void setPictures(UIButton& b, const std::string& normal, const std::string& highlighted) {
  b.setImage(UIImage::imageNamed(normal), UIControlStateNormal);
  b.setImage(UIImage::imageNamed(highlighted), UIControlStateHighlighted);
}
// Takes the member by reference so that it is cleared as well as cancelled. An empty pointer is
// accepted, which lets callers stop a timer without knowing whether it runs.
void stop(std::shared_ptr<NSTimer>& t) {
  if (t) t->invalidate();
  t.reset();
}
}  // namespace

CameraHeaderViewController::~CameraHeaderViewController() {
  stop(flashCloseTimer);
  stop(optionsCloseTimer);
}

// The outlet and action names must match the nib. Actions that pass the sender on cast it first,
// so a sender that is not a button arrives in the handler as null.
void CameraHeaderViewController::bindNib(NibBinder& binder) {
  binder.outlet("switchCameraBtn", switchCameraBtn);
  binder.outlet("flashModeBtn", flashModeBtn);
  binder.outlet("flashModesView", flashModesView);
  binder.outlet("flashModesAnimView", flashModesAnimView);
  binder.outlet("flashModeOffBtn", flashModeOffBtn);
  binder.outlet("flashModeAutoBtn", flashModeAutoBtn);
  binder.outlet("flashModeOpenBtn", flashModeOpenBtn);
  binder.outlet("flashModeSoundBtn", flashModeSoundBtn);
  binder.outlet("optionsBtn", optionsBtn);
  binder.outlet("optionsView", optionsView);
  binder.outlet("optionsAnimView", optionsAnimView);
  binder.outlet("optionsZoomBtn", optionsZoomBtn);
  binder.outlet("optionsGridBtn", optionsGridBtn);
  binder.outlet("optionsGoldenBtn", optionsGoldenBtn);
  binder.outlet("optionsThreeBtn", optionsThreeBtn);
  binder.action("onFlashModeExpand:", [this](NibBinder::Sender) { onFlashModeExpand(); });
  binder.action("onFlashModeChange:", [this](NibBinder::Sender s) { onFlashModeChange(dynamic_cast<UIButton*>(s)); });
  binder.action("onOptionsBtn:", [this](NibBinder::Sender) { onOptionsBtn(); });
  binder.action("onOptionsTypeChange:", [this](NibBinder::Sender s) { onOptionsTypeChange(dynamic_cast<UIButton*>(s)); });
  binder.action("onOptonsZoomClick:", [this](NibBinder::Sender s) { onOptonsZoomClick(dynamic_cast<UIButton*>(s)); });
  binder.action("onSwitchCamera:", [this](NibBinder::Sender s) { onSwitchCamera(dynamic_cast<UIButton*>(s)); });
}

void CameraHeaderViewController::viewDidLoad() {
  for (auto& b : {switchCameraBtn, flashModeBtn, flashModeOffBtn, flashModeAutoBtn, flashModeOpenBtn, flashModeSoundBtn,
                  optionsBtn, optionsZoomBtn, optionsGridBtn, optionsGoldenBtn, optionsThreeBtn})
    if (b) b->setExclusiveTouch(true);
  // The three bar buttons stay disabled until showOrHideAll(true) or capturedUnLock is called.
  // This call and the next use those buttons and optionsView without a null check, so they must be
  // bound by now.
  showOrHideAll(false);
  fitViewToMenus();
}

void CameraHeaderViewController::viewWillDisappear(bool) {
  closeFlashModesView();
  closeOptionsView();
}

// An unknown tag gives nullptr, which updateFlashStatus takes as a sign to keep the present
// picture.
const char* CameraHeaderViewController::flashPictureForTag(int tag) {
  switch (tag) {
    case 0: return "camera_tool_close_checked";
    case 1: return "camera_tool_auto_checked";
    case 2: return "camera_tool_open_checked";
    case 3: return "camera_tool_sound_checked";
    default: return nullptr;
  }
}

// --- flash menu

void CameraHeaderViewController::onFlashModeExpand() {
  optionsBtn->setHidden(true);
  flashModeBtn->setHidden(true);
  flashModesView->setHidden(false);
  closeOptionsView();
  // The panel is 159 wide, so starting at -159 puts it just outside the left edge before it slides
  // to 0.
  flashModesAnimView->setFrame(CGRectMake(-159, 0, 159, 32));
  auto anim = flashModesAnimView;
  UIView::animateWithDuration(0.2, [anim] { anim->setFrame(CGRectMake(0, 0, 159, 32)); });
  stop(flashCloseTimer);
  std::weak_ptr<CameraHeaderViewController> weak = self();
  flashCloseTimer = NSTimer::scheduledTimerWithTimeInterval(5.0, false, [weak](NSTimer&) {
    if (auto s = weak.lock()) s->closeFlashModesView();
  });
}

// The button shows the new mode and the menu begins to close before the delegate is told. A tag
// without a picture is still passed on to the delegate.
void CameraHeaderViewController::onFlashModeChange(UIButton* choice) {
  if (!choice) return;
  int tag = choice->tag();
  updateFlashStatus(tag);
  closeFlashModesView();
  if (delegate_) delegate_->onFlashModeChangedListener(this, tag);
}

void CameraHeaderViewController::updateFlashStatus(int tag) {
  const char* name = flashPictureForTag(tag);
  if (!name) return;
  // The pressed picture's name is the normal one with a suffix: tag 1 gives
  // "camera_tool_auto_checked" and "camera_tool_auto_checked-press".
  setPictures(*flashModeBtn, name, std::string(name) + "-press");
}

// Can be called at any time: it cancels the timer first and returns if the menu is absent or
// already hidden.
void CameraHeaderViewController::closeFlashModesView() {
  stop(flashCloseTimer);
  if (!flashModesView || flashModesView->isHidden()) return;
  flashModesAnimView->setFrame(CGRectMake(0, 0, 159, 32));
  auto anim = flashModesAnimView;
  std::weak_ptr<CameraHeaderViewController> weak = self();
  // The buttons return and the menu is hidden only in the completion. Hiding it at once would make
  // the slide invisible.
  UIView::animateWithDuration(0.2, [anim] { anim->setFrame(CGRectMake(-159, 0, 159, 32)); }, [weak](bool) {
    if (auto s = weak.lock()) {
      s->optionsBtn->setHidden(false);
      s->flashModeBtn->setHidden(false);
      s->flashModesView->setHidden(true);
    }
  });
}

// The argument governs the flash button alone; the flash menu is hidden at once in either case.
// The options button is brought back because onFlashModeExpand may have hidden it. A close timer
// still running later finds the menu hidden and changes nothing on screen.
void CameraHeaderViewController::setFlashModesViewVisiblily(bool visible) {
  flashModeBtn->setHidden(!visible);
  flashModesView->setHidden(true);
  if (optionsBtn->isHidden()) optionsBtn->setHidden(false);
}

// --- options menu

void CameraHeaderViewController::restartOptionsTimer() {
  stop(optionsCloseTimer);
  std::weak_ptr<CameraHeaderViewController> weak = self();
  optionsCloseTimer = NSTimer::scheduledTimerWithTimeInterval(5.0, false, [weak](NSTimer&) {
    if (auto s = weak.lock()) s->closeOptionsView();
  });
}

// A choice keeps the menu open and gives it another 5 seconds. The selected look is not changed
// here; updateOptionsViewSelector sets it.
void CameraHeaderViewController::onOptionsTypeChange(UIButton* aid) {
  if (!aid) return;
  restartOptionsTimer();
  if (delegate_) delegate_->onOptionsTypeChangedListener(this, aid->tag());
}

// Passes the button on, null included, and leaves the menu's countdown as it was.
void CameraHeaderViewController::onOptonsZoomClick(UIButton* button) {
  if (delegate_) delegate_->onOptionsZoomClickListener(button);
}

void CameraHeaderViewController::onOptionsBtn() {
  if (!optionsView->isHidden()) {
    closeOptionsView();
    return;
  }
  setPictures(*optionsBtn, "camera_tool_ok-default", "camera_tool_ok-defaultpress");
  // The menu must be visible before fitViewToMenus runs, since that method takes the height from
  // the hidden flag. The bar is then tall enough for touches on the menu while it is still sliding
  // in.
  optionsView->setHidden(false);
  fitViewToMenus();
  optionsAnimView->setFrame(CGRectMake(0, -82, 306, 82));
  auto anim = optionsAnimView;
  UIView::animateWithDuration(0.2, [anim] { anim->setFrame(CGRectMake(0, 0, 306, 82)); });
  restartOptionsTimer();
}

// Restores the button's normal pictures at once, but hides the menu and shrinks the bar only after
// the slide, in that order, because fitViewToMenus reads the hidden flag.
void CameraHeaderViewController::closeOptionsView() {
  stop(optionsCloseTimer);
  if (!optionsView || optionsView->isHidden()) return;
  setPictures(*optionsBtn, "camera_tool_option-default", "camera_tool_option-press");
  optionsAnimView->setFrame(CGRectMake(0, 0, 306, 82));
  auto anim = optionsAnimView;
  std::weak_ptr<CameraHeaderViewController> weak = self();
  UIView::animateWithDuration(0.2, [anim] { anim->setFrame(CGRectMake(0, -82, 306, 82)); }, [weak](bool) {
    if (auto s = weak.lock()) {
      s->optionsView->setHidden(true);
      s->fitViewToMenus();
    }
  });
}

// The bar takes touches over the preview only while its options menu hangs below it.
void CameraHeaderViewController::fitViewToMenus() {
  CGRect f = view()->frame();
  // The bar is 44 high alone and 126 with the 82 high menu below it. A view gets no touches
  // outside its own bounds, so the menu's buttons would not respond without the extra height.
  f.size.height = optionsView->isHidden() ? 44 : 44 + 82;
  view()->setFrame(f);
}

// At most one of the three buttons is selected, and a value other than 1, 2 or 3 clears them all.
void CameraHeaderViewController::updateOptionsViewSelector(int aidType) {
  optionsGridBtn->setSelected(aidType == 1);
  optionsGoldenBtn->setSelected(aidType == 2);
  optionsThreeBtn->setSelected(aidType == 3);
}

void CameraHeaderViewController::updateOptionsZoomSelector(bool selected) { optionsZoomBtn->setSelected(selected); }

// The options menu is closed before the delegate starts the switch. The button is passed on as
// received and may be null.
void CameraHeaderViewController::onSwitchCamera(UIButton* button) {
  closeOptionsView();
  if (delegate_) delegate_->onSwitchCameraListener(button);
}

void CameraHeaderViewController::updateCameraSwitchButtonState(bool visible) { switchCameraBtn->setHidden(!visible); }

// The menus are closed as well because showOrHideAll does not disable the buttons inside them.
// When the flash menu's slide ends, the bar buttons become visible again but stay disabled until
// capturedUnLock.
void CameraHeaderViewController::capturingLock() {
  closeFlashModesView();
  closeOptionsView();
  showOrHideAll(false);
}

void CameraHeaderViewController::capturedUnLock() { showOrHideAll(true); }

// Sets only whether the buttons respond. Visibility is separate, so a switch button hidden by
// updateCameraSwitchButtonState stays hidden when it is enabled here.
void CameraHeaderViewController::showOrHideAll(bool enabled) {
  optionsBtn->setEnabled(enabled);
  flashModeBtn->setEnabled(enabled);
  switchCameraBtn->setEnabled(enabled);
}
