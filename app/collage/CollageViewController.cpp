/*
 * Runs a photo collage screen in three modes and keeps their views, photos and cached pictures in
 * step. viewWillAppear leads to startTemplateCollage, which draws the template canvas when it
 * holds two to nine photos and otherwise leaves the screen. mode_ decides where page buttons and
 * shakes go, and an enter method draws its canvas only when that mode's needAddView flag is set.
 * New photos set those flags and the modified flags, while removeAllViews empties the canvases
 * into recycle lists. Photo choosing is handed to the delegate, whose blocks come back through
 * weak links and may find the screen gone. Leaving through animationExitImageEditToHome ends in
 * clearAll, which puts the screen back in template mode with no photos.
 */
#include "app/collage/CollageViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "app/collage/CollageViewControllerInternal.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;
using namespace collage;

namespace {

// Whole units of sideways travel that make a swipe; swipeStep drops the fraction first, so 5.9 is
// no swipe and 6.2 is one.
constexpr int kSwipeDistance = 6;
// The spread of readings on a single axis, within one window of five samples, that must be
// exceeded to count as a shake.
constexpr float kShakeThreshold = 0.9f;

}  // namespace

namespace collage {

// May be null, so callers test the result before using it.
std::shared_ptr<AppDelegate> app() { return AppDelegate::getInstance(); }

void playNormalSound() {
  if (auto a = app()) a->playNormalBtnSound();
}

UIWindow* keyWindow() { return UIApplication::sharedApplication().keyWindow(); }

// The pattern must take exactly one int. Text beyond 255 characters is cut off, since snprintf
// keeps the last byte of the buffer for the terminator.
std::string format(const char* fmt, int value) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

// Moves a view vertically and leaves its x and size alone; a null view is ignored.
void moveY(const std::shared_ptr<UIView>& v, double y) {
  if (!v) return;
  CGRect f = v->frame();
  f.origin.y = y;
  v->setFrame(f);
}

}  // namespace collage

CollageViewController::CollageViewController(std::string nibName) : UIViewController(std::move(nibName)) {
  // The engine sits behind a shared pointer because std::function copies what it holds: copies of
  // random_ then draw from one sequence instead of each repeating it. setRandomSource can replace
  // the whole source.
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  random_ = [engine] { return static_cast<uint32_t>((*engine)()); };
}

// The views and recognizers point back here with plain pointers and may be held by others after
// this object is gone, so those links are cut first. The accelerometer is shared by the whole
// process: its delegate is cleared only while it is still this screen.
CollageViewController::~CollageViewController() {
  if (accelerometer_ && accelerometer_->delegate() == this) accelerometer_->setDelegate(nullptr);
  NSNotificationCenter::defaultCenter().removeObserver(this);
  for (auto& cell : templateCells()) cell->setExDelegate(nullptr);
  for (auto& print : freePrints()) print->setDelegate(nullptr);
  for (auto& piece : stitchingPieces()) piece->setDelegate(nullptr);
  if (frameView_) frameView_->setFrameDelegate(nullptr);
  if (themeView_) themeView_->setFrameDelegate(nullptr);
  if (templatePan_) templatePan_->setDelegate(nullptr);
  if (freePan_) freePan_->setDelegate(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Loading

void CollageViewController::bindNib(NibBinder& b) {
  // The strings are the keys the binder is given, apart from the C++ field names: renaming a field
  // must leave its string as it stands, odd spelling included.
  b.outlet("templateButton", o_.templateButton);
  b.outlet("freeButto", o_.freeButto);
  b.outlet("stitchingButton", o_.stitchingButton);
  b.outlet("frameButton", o_.frameButton);
  b.outlet("themeButton", o_.themeButton);
  b.outlet("prePageButton", o_.prePageButton);
  b.outlet("nextPageButton", o_.nextPageButton);
  b.outlet("switchImageButton", o_.switchImageButton);
  b.outlet("rotateImageButton", o_.rotateImageButton);
  b.outlet("cancelButton", o_.cancelButton);
  b.outlet("homeButton", o_.homeButton);
  b.outlet("exportButton", o_.exportButton);
  b.outlet("exportSaveButton", o_.exportSaveButton);
  b.outlet("exportShareButton", o_.exportShareButton);
  b.outlet("addButton", o_.addButton);
  b.outlet("templateView", o_.templateView);
  b.outlet("freeView", o_.freeView);
  b.outlet("stitchingView", o_.stitchingView);
  b.outlet("templateShowView", o_.templateShowView);
  b.outlet("freeShowView", o_.freeShowView);
  b.outlet("templatePage", o_.templatePage);
  b.outlet("freePage", o_.freePage);
  b.outlet("frameParentView", o_.frameParentView);
  b.outlet("frameBKView", o_.frameBKView);
  b.outlet("frameTap", o_.frameTap);
  b.outlet("addImageView", o_.addImageView);
  b.outlet("menuView", o_.menuView);
  b.outlet("trangleView", o_.trangleView);
  b.outlet("mainView", o_.mainView);
  b.outlet("importView", o_.importView);
  b.outlet("tabView", o_.tabView);
  b.outlet("alertBackgroundView", o_.alertBackgroundView);
  b.outlet("saveAlertView", o_.saveAlertView);
  // Turns a member function into a binder action. A sender that is not a UIControl reaches the
  // handler as null, so handlers must not rely on it being set.
  auto act = [&](const char* sel, void (CollageViewController::*fn)(UIControl*)) {
    b.action(sel, [this, fn](NibBinder::Sender s) { (this->*fn)(dynamic_cast<UIControl*>(s)); });
  };
  act("templateButtonPush:", &CollageViewController::templateButtonPush);
  act("stitchingButtonPush:", &CollageViewController::stitchingButtonPush);
  act("freeButtonPush:", &CollageViewController::freeButtonPush);
  act("frameButtonPush:", &CollageViewController::frameButtonPush);
  act("themeButton:", &CollageViewController::themeButton);
  act("onPrePage:", &CollageViewController::onPrePage);
  act("onNextPage:", &CollageViewController::onNextPage);
  act("openButtonPush:", &CollageViewController::openButtonPush);
  act("switchImage:", &CollageViewController::switchImage);
  act("rotateImage:", &CollageViewController::rotateImage);
  act("cancelSelectImage:", &CollageViewController::cancelSelectImage);
  act("exportImage:", &CollageViewController::exportImage);
  act("homeButtonPush:", &CollageViewController::homeButtonPush);
  act("alertViewButtonsTapped:", &CollageViewController::alertViewButtonsTapped);
  // Save and share buttons of the import panel do nothing of their own.
  b.action("saveButtonPush:", [](NibBinder::Sender) {});
  b.action("shareImage:", [](NibBinder::Sender) {});
}

void CollageViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // The recognizers sit on views that may outlive the screen: they reach it through a weak link.
  std::weak_ptr<UIResponder> weak = weak_from_this();
  // Gives null once the controller is gone. The cast needs no check at run time because the weak
  // link was taken from this very object.
  auto self = [weak] { return std::static_pointer_cast<CollageViewController>(weak.lock()); };
  tabTap_ = std::make_shared<UITapGestureRecognizer>([self](UITapGestureRecognizer* g) {
    if (auto s = self(); s && g->state() == UIGestureRecognizerStateEnded) s->tapBlankView();
  });
  if (o_.tabView) o_.tabView->addGestureRecognizer(tabTap_);
  frameTapRecognizer_ = std::make_shared<UITapGestureRecognizer>([self](UITapGestureRecognizer* g) {
    if (auto s = self(); s && g->state() == UIGestureRecognizerStateEnded) s->disappearFrame();
  });
  if (o_.frameTap) o_.frameTap->addGestureRecognizer(frameTapRecognizer_);
  // Swipes on the canvases step through the layouts.
  templatePan_ = std::make_shared<UIPanGestureRecognizer>([self](UIPanGestureRecognizer* g) {
    if (auto s = self()) s->otherTemplate(g);
  });
  // A second finger must not join the pan, or the location swipeStep measures would shift to a
  // point between the fingers.
  templatePan_->setMaximumNumberOfTouches(1);
  freePan_ = std::make_shared<UIPanGestureRecognizer>([self](UIPanGestureRecognizer* g) {
    if (auto s = self()) s->otherFreeTemplate(g);
  });
  freePan_->setMaximumNumberOfTouches(1);
  templatePan_->setDelegate(this);
  freePan_->setDelegate(this);
  if (o_.templateShowView) {
    // Image views ignore touches by default, so without this the pan recognizer would never
    // receive one.
    o_.templateShowView->setUserInteractionEnabled(true);
    o_.templateShowView->addGestureRecognizer(templatePan_);
  }
  if (o_.freeShowView) {
    // Keeps prints that are dragged or turned past the edge from showing outside the canvas.
    o_.freeShowView->setClipsToBounds(true);
    o_.freeShowView->setExclusiveTouch(true);
    o_.freeShowView->setUserInteractionEnabled(true);
    o_.freeShowView->addGestureRecognizer(freePan_);
  }
  // The list holds the addresses of the outlets, so one the nib did not connect is simply skipped.
  // Exclusive touch keeps two of these buttons from being pressed at the same time, for example a
  // mode tab together with export.
  for (auto* button : {&o_.templateButton, &o_.freeButto, &o_.stitchingButton, &o_.frameButton, &o_.themeButton,
                       &o_.exportSaveButton, &o_.exportShareButton, &o_.addButton, &o_.prePageButton,
                       &o_.nextPageButton, &o_.switchImageButton, &o_.rotateImageButton, &o_.cancelButton,
                       &o_.homeButton, &o_.exportButton})
    if (*button) (*button)->setExclusiveTouch(true);
  // The save prompt lives on the key window while it is up.
  if (o_.alertBackgroundView) o_.alertBackgroundView->removeFromSuperview();
}

void CollageViewController::viewDidUnload() {
  // Drops this object's hold on the nib's views. The outlets are null from here until the nib is
  // bound again, which is one reason their users test them first.
  o_ = Outlets{};
  UIViewController::viewDidUnload();
}

// Shakes start switched off and are turned on later, by the ShareExitEnterCollage notification or
// when a photo choice ends. The 0.2 second interval sets the length of a shake window: five
// samples take about one second.
void CollageViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  shake_ = false;
  accelerometer_ = &UIAccelerometer::sharedAccelerometer();
  accelerometer_->setDelegate(this);
  accelerometer_->setUpdateInterval(0.2);
  startTemplateCollage();
  NSNotificationCenter::defaultCenter().addObserver(
      this, [this](const NSNotification&) { shareExitEnterCollage(); }, "ShareExitEnterCollage");
}

void CollageViewController::viewWillDisappear(bool animated) {
  // The next screen may already have made itself the delegate before this one disappears; clearing
  // without the test would cut that screen off.
  if (accelerometer_ && accelerometer_->delegate() == this) accelerometer_->setDelegate(nullptr);
  NSNotificationCenter::defaultCenter().removeObserver(this, "ShareExitEnterCollage");
  // A share on its way waits for nothing on the screens that follow this one.
  shareLock_.release();
  UIViewController::viewWillDisappear(animated);
}

// Only turns shake detection on; nothing is drawn or left here.
void CollageViewController::shareExitEnterCollage() { shake_ = true; }

bool CollageViewController::gestureRecognizerShouldReceiveTouch(UIGestureRecognizer* g, UITouch* touch) {
  return touch && g->view() && touch->view() == g->view();
}

// The app delegate's answer wins. Without one the nib name decides: "CollageViewController-legacy"
// gives false, a name without "-legacy" gives true.
bool CollageViewController::isTallScreen() const {
  if (auto a = app()) return a->isNewRatioOfScreen();
  return nibName().find("-legacy") == std::string::npos;
}

// At most one of the three tabs stays selected. Passing null deselects them all.
void CollageViewController::selectTab(UIButton* selected) {
  for (UIButton* b : {o_.templateButton.get(), o_.stitchingButton.get(), o_.freeButto.get()})
    if (b) b->setSelected(b == selected);
}

// Marks the result of each mode as out of date, so modifyImage answers true in whichever mode is
// current.
void CollageViewController::setAllModified() { isTemplateModified_ = isFreeModified_ = isSwitcModified_ = true; }
// Marks the canvases as needing their views built again; the enter methods read these flags, so a
// mode that is not on screen is redrawn only when the user goes there.
void CollageViewController::setAllRebuild() {
  needAddViewForTemplate_ = needAddViewForFree_ = needAddViewForStitching_ = true;
}

// Needs the photos in collageImages_ beforehand. With 2 to 9 of them the old views go first, so
// their cells are in the recycle lists before drawTemplate runs, and the canvas fades in from
// alpha 0. With 1 or 10 the screen leaves instead.
void CollageViewController::startTemplateCollage() {
  const size_t n = collageImages_.size();
  if (n >= 2 && n <= 9) {
    setAllModified();
    setAllRebuild();
    selectTab(o_.templateButton.get());
    removeAllViews(true);
    drawTemplate();
    if (o_.templateShowView) o_.templateShowView->setAlpha(0);
    view()->setAlpha(1);
    auto canvas = o_.templateShowView;
    UIView::animateWithDuration(kFade, [canvas] {
      if (canvas) canvas->setAlpha(1);
    });
    return;
  }
  std::weak_ptr<UIResponder> weak = weak_from_this();
  // Leaving waits for a later turn of the main queue, because this can run inside viewWillAppear
  // and the view should not be taken out of its parent halfway through appearing. The delegate is
  // not notified on this path.
  dispatch_async(dispatch_get_main_queue(), [weak] {
    if (auto self = std::static_pointer_cast<CollageViewController>(weak.lock())) self->animationExitImageEditToHome(false);
  });
}

// Tells whether the current mode's picture differs from the saved one. Template and stitching
// compare the frame, free mode the theme, and each has its own flag besides: with frame 3 now and
// 2 saved the answer is true even when the flag is false. An unknown mode counts as modified.
bool CollageViewController::modifyImage() const {
  switch (mode_) {
    case TemplateCollageMode: return frameIndex_ != saveFrameIndex_ || isTemplateModified_;
    case StitchingCollageMode: return frameIndex_ != saveFrameIndex_ || isSwitcModified_;
    case FreeCollageMode: return themeIndex_ != saveThemeIndex_ || isFreeModified_;
    default: return true;
  }
}

// Changes the flag of the current mode only. After passing false, modifyImage still answers true
// while the frame or theme index differs from the saved one.
void CollageViewController::setModifyImage(bool modified) {
  if (mode_ == TemplateCollageMode) isTemplateModified_ = modified;
  else if (mode_ == StitchingCollageMode) isSwitcModified_ = modified;
  else if (mode_ == FreeCollageMode) isFreeModified_ = modified;
}

// ---------------------------------------------------------------------------------------------
// Modes

void CollageViewController::templateButtonPush(UIControl*) {
  playNormalSound();
  // A tap on the tab already in use plays its sound and stops here, so it neither redraws nor
  // fades. mode_ itself changes in the enter method, not in the button handler.
  if (mode_ == TemplateCollageMode) return;
  selectTab(o_.templateButton.get());
  enterTemplateMode();
}

void CollageViewController::stitchingButtonPush(UIControl*) {
  playNormalSound();
  if (mode_ == StitchingCollageMode) return;
  selectTab(o_.stitchingButton.get());
  enterStitchingMode();
}

void CollageViewController::freeButtonPush(UIControl*) {
  playNormalSound();
  if (mode_ == FreeCollageMode) return;
  selectTab(o_.freeButto.get());
  enterFreeMode();
}

namespace {
void fadeModes(const std::shared_ptr<UIView>& on, const std::vector<std::shared_ptr<UIView>>& off,
               const std::vector<std::shared_ptr<UIButton>>& pageButtons, double pageAlpha) {
  // The block holds its own shared pointers to the views, so they stay alive for as long as the
  // animation does.
  UIView::animateWithDuration(kFade, [on, off, pageButtons, pageAlpha] {
    for (auto& v : off)
      if (v) v->setAlpha(0);
    if (on) on->setAlpha(1);
    // A pageAlpha of 0 fades out whatever is showing. With 1, only a button that is fully
    // transparent is brought back: one at 0 goes to 1, while one at 0.5 keeps its 0.5.
    for (auto& b : pageButtons)
      if (b && (pageAlpha == 0 || b->alpha() == 0)) b->setAlpha(pageAlpha);
  });
}
}  // namespace

void CollageViewController::enterTemplateMode() {
  mode_ = TemplateCollageMode;
  if (o_.freePage) o_.freePage->setHidden(true);
  if (o_.templatePage) o_.templatePage->setHidden(false);
  disappearFrameView(true);
  restFreeImageViewer();
  if (o_.frameButton) o_.frameButton->setAlpha(1);
  if (o_.themeButton) o_.themeButton->setAlpha(0);
  // Drawn before the fade, so the canvas is already filled when it comes into view.
  if (needAddViewForTemplate_) drawTemplate();
  fadeModes(o_.templateView, {o_.freeView, o_.stitchingView}, {o_.prePageButton, o_.nextPageButton}, 1);
}

void CollageViewController::enterFreeMode() {
  disappearFrameView(true);
  // The selection belongs to a template cell and is dropped here, while mode_ still names the mode
  // being left.
  clearSelectImageView();
  if (o_.freePage) o_.freePage->setHidden(false);
  if (o_.templatePage) o_.templatePage->setHidden(true);
  mode_ = FreeCollageMode;
  if (o_.frameButton) o_.frameButton->setAlpha(0);
  if (o_.themeButton) {
    o_.themeButton->setAlpha(1);
    // Alpha alone would not bring back a button that is hidden, so both are set.
    o_.themeButton->setHidden(false);
  }
  if (needAddViewForFree_) drawFreeTemplate();
  fadeModes(o_.freeView, {o_.templateView, o_.stitchingView}, {o_.prePageButton, o_.nextPageButton}, 1);
}

// This mode has no layouts to page through: both page controls are hidden and the page buttons
// fade to 0. The other two enter methods bring the buttons back.
void CollageViewController::enterStitchingMode() {
  disappearFrameView(true);
  clearSelectImageView();
  restFreeImageViewer();
  if (o_.freePage) o_.freePage->setHidden(true);
  if (o_.templatePage) o_.templatePage->setHidden(true);
  mode_ = StitchingCollageMode;
  if (o_.frameButton) o_.frameButton->setAlpha(1);
  if (o_.themeButton) o_.themeButton->setAlpha(0);
  if (needAddViewForStitching_) drawStitchingImage();
  fadeModes(o_.stitchingView, {o_.templateView, o_.freeView}, {o_.prePageButton, o_.nextPageButton}, 0);
}

// ---------------------------------------------------------------------------------------------
// Layout catalogue: what the template and free modes share (each pages in its own file)

uint32_t CollageViewController::nextRandom() { return random_ ? random_() : 0u; }

// Every entry of the folder counts as a layout; a missing folder keeps the previous count.
int CollageViewController::countEntries(const std::string& dir, int previous) const {
  if (!NSFileManager::defaultManager().fileExistsAtPath(dir)) return previous;
  auto entries = NSFileManager::defaultManager().contentsOfDirectoryAtPath(dir);
  // A folder that exists but cannot be listed counts as 0, unlike a missing one, which returns the
  // previous count.
  return entries ? static_cast<int>(entries->size()) : 0;
}

namespace {
// No layout for this photo count: the canvas keeps only its background, and the user is told.
void noLayoutNotice() {
  auto notice = std::make_shared<QXAlertView>(NSLocalizedString("CollageNoLayout"));
  notice->show();
}
}  // namespace

// A random layout of the folder, counting from 1; 0 when it has none.
int CollageViewController::randomLayout(const std::string& dir, int& count) {
  // count goes in as the fallback for a missing folder and comes back as the fresh number.
  count = countEntries(dir, count);
  if (count <= 0) {
    noLayoutNotice();
    return 0;
  }
  // The remainder is taken unsigned, so a large random number cannot give a negative index. With
  // 12 layouts a draw of 25 leaves 1 and yields layout 2; the result stays within 1 to count. A
  // missing random source draws 0 and so yields layout 1.
  return static_cast<int>(nextRandom() % static_cast<uint32_t>(count)) + 1;
}

void CollageViewController::onPrePage(UIControl*) {
  // Stitching mode matches neither branch, so the button does nothing there.
  if (mode_ == TemplateCollageMode) usePreviousTemplate();
  else if (mode_ == FreeCollageMode) usePreviousFreeTemplate();
}

void CollageViewController::onNextPage(UIControl*) {
  if (mode_ == TemplateCollageMode) useNextTemplate();
  else if (mode_ == FreeCollageMode) useNextFreeTemplate();
}

// The pan begins only once the finger has moved a little: the swipe counts from where it went
// down. -1 steps back, 1 steps on, 0 is no swipe (yet).
int CollageViewController::swipeStep(UIPanGestureRecognizer* g) {
  if (g->state() == UIGestureRecognizerStateBegan) {
    const CGPoint at = g->locationInView(g->view()), moved = g->translationInView(g->view());
    // Takes back the distance the finger had covered before recognition: a pan that begins at x
    // 103 after moving 3 started at 100.
    startXY_ = CGPointMake(at.x - moved.x, at.y - moved.y);
  } else if (g->state() == UIGestureRecognizerStateEnded) {
    // Only the sideways distance counts, cut to a whole number. From a start of 100, lifting at 94
    // gives -6 and steps back, while 95 gives -5 and is no swipe. A cancelled pan does not reach
    // this branch and returns 0.
    const int d = static_cast<int>(g->locationInView(g->view()).x - startXY_.x);
    if (d <= -kSwipeDistance) return -1;
    if (d >= kSwipeDistance) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Photos: choosing again, replacing one, recycling

void CollageViewController::openButtonPush(UIControl*) {
  if (!delegate_ || !delegate_->respondsToSelector("collageViewController:imagesForCollageSwitchBlock:")) return;
  // Off while the user is choosing, so that moving the device does not change the layout
  // underneath. The block turns it on again even when nothing was chosen.
  shake_ = false;
  restFreeImageViewer();
  std::weak_ptr<UIResponder> weak = weak_from_this();
  delegate_->collageViewControllerImagesForCollageSwitchBlock(this, [weak](bool changed) {
    auto self = std::static_pointer_cast<CollageViewController>(weak.lock());
    if (!self) return;
    self->shake_ = true;
    if (!changed) return;
    // Reads the list the delegate has just replaced; the new photos must be in place before the
    // block is called with true.
    const size_t n = self->collageImages_.size();
    if (n >= 2 && n <= 9) {
      self->setAllModified();
      self->setAllRebuild();
      // Queued, not run inside the delegate's callback. The weak link is locked again there, since
      // the screen may go away in between.
      performSelectorOnMainThread([weak] {
        if (auto s = std::static_pointer_cast<CollageViewController>(weak.lock())) s->updateViewForSwitch();
      }, false);
    } else {
      performSelectorOnMainThread([weak] {
        if (auto s = std::static_pointer_cast<CollageViewController>(weak.lock())) s->view()->removeFromSuperview();
      }, false);
    }
  });
}

// Rebuilds only the mode on screen. The other modes keep the rebuild flags set before this call
// and are drawn when they are next entered.
void CollageViewController::updateViewForSwitch() {
  removeAllViews(true);
  std::shared_ptr<UIView> canvas;
  if (mode_ == FreeCollageMode) {
    drawFreeTemplate();
    canvas = o_.freeShowView;
  } else if (mode_ == StitchingCollageMode) {
    drawStitchingImage();
    canvas = o_.stitchingView;
  } else {
    drawTemplate();
    canvas = o_.templateShowView;
  }
  clearSelectImageView();
  if (!canvas) return;
  // Set outside the animation, so that the new content starts out invisible and fades in.
  canvas->setAlpha(0);
  UIView::animateWithDuration(kFade, [canvas] { canvas->setAlpha(1); });
}

void CollageViewController::loadImageToUpdateView() {
  if (!delegate_ || !delegate_->respondsToSelector("collageViewController:imagesForCollageBlock:")) return;
  std::weak_ptr<UIResponder> weak = weak_from_this();
  delegate_->collageViewControllerImagesForCollageBlock(this, [weak] {
    if (auto self = std::static_pointer_cast<CollageViewController>(weak.lock())) self->startTemplateCollage();
  });
}

void CollageViewController::switchImage(UIControl*) {
  if (!selectImageView_) return;
  UIImagePtr shown = selectImageView_->image();
  if (!shown) return;
  // Stays -1 when no entry matches, and then nothing is replaced. Empty entries are skipped, and
  // the first match wins: if entries 1 and 4 share a bitmap, the index is 1.
  int index = -1;
  // A turned photo shares its bitmap with the photo it came from.
  for (size_t i = 0; i < collageImages_.size(); ++i)
    if (collageImages_[i] && collageImages_[i]->CGImage() == shown->CGImage()) {
      index = static_cast<int>(i);
      break;
    }
  if (index < 0) return;
  shake_ = false;
  if (!delegate_ || !delegate_->respondsToSelector("collageViewController:index:switchCollageBlock:")) return;
  std::weak_ptr<UIResponder> weak = weak_from_this();
  // Held weakly because the cell may be recycled or destroyed while the user is choosing.
  std::weak_ptr<UIView> cellWeak = selectImageView_->sharedFromThis();
  delegate_->collageViewControllerIndexSwitchCollageBlock(this, index, [weak, cellWeak, index](bool changed) {
    auto self = std::static_pointer_cast<CollageViewController>(weak.lock());
    if (!self) return;
    self->shake_ = true;
    if (!changed) return;
    self->setAllModified();
    // Passing false leaves the template cells in place, so that only the one cell has to change.
    // The free and stitching canvases are emptied, which is why just those two rebuild flags are
    // set below.
    self->removeAllViews(false);
    self->needAddViewForStitching_ = true;
    self->needAddViewForFree_ = true;
    auto cell = std::static_pointer_cast<ImageVieweEX>(cellWeak.lock());
    // A cell without a superview has been taken off the canvas and must not be given a photo. The
    // index is checked again because the list may have become shorter during the choice.
    if (cell && cell->superview() && static_cast<size_t>(index) < self->collageImages_.size())
      cell->setImage(self->collageImages_[static_cast<size_t>(index)]);
  });
}

namespace {

// Takes the cells of type Cell out of `container`, cleared, into `recycled`; `removes` says which
// of the container's other subviews go too.
template <class Cell, class Removes>
void recycleCells(UIView& container, std::vector<std::shared_ptr<Cell>>& recycled, Removes&& removes) {
  // A copy: removing a view changes the container's list.
  const std::vector<std::shared_ptr<UIView>> subviews = container.subviews();
  for (const auto& v : subviews) {
    auto cell = std::dynamic_pointer_cast<Cell>(v);
    if (cell) {
      // Cleared before it goes on the list, so a cell picked up later does not bring its previous
      // content along.
      cell->clear();
      recycled.push_back(cell);
    }
    // `removes` is asked only about views that are not cells. The copied list still owns each view
    // here, so detaching one cannot destroy it in the middle of the loop.
    if (cell || removes(v)) v->removeFromSuperview();
  }
}

}  // namespace

void CollageViewController::removeAllViews(bool withTemplateCells) {
  // Back to the start, so that a new strip is not shown at the old one's scroll position.
  if (o_.stitchingView) o_.stitchingView->setContentOffset(CGPointZero);
  const auto every = [](const std::shared_ptr<UIView>&) { return true; };
  if (withTemplateCells && o_.templateShowView) {
    // selectImageView_ is a plain pointer to one of these cells; it has to be let go before the
    // cell is cleared and detached.
    if (selectImageView_) clearSelectImageView();
    recycleCells(*o_.templateShowView, recycleImageVieweEXs_, every);
  }
  if (o_.freeShowView) recycleCells(*o_.freeShowView, recycleFreeImageViewers_, every);
  // The scroll view's own indicator parts are not ours to remove.
  if (o_.stitchingView)
    recycleCells(*o_.stitchingView, recycleImageViewDrags_,
                 [this](const std::shared_ptr<UIView>& v) { return v == stitchingFrameView_; });
}

// ---------------------------------------------------------------------------------------------
// Leaving, clearing, the import panel

void CollageViewController::animationExitImageEditToHome(bool notify) {
  if (notify && delegate_ && delegate_->respondsToSelector("returnFromCollageViewController:"))
    delegate_->returnFromCollageViewController(this);
  auto root = view();
  // An invisible screen has nothing to fade, so it is cleared and removed at once. Alpha goes back
  // to 1 first, or the view would still be invisible the next time it is shown.
  if (root->alpha() <= 0) {
    root->setAlpha(1);
    clearAll();
    root->removeFromSuperview();
    return;
  }
  std::weak_ptr<UIResponder> weak = weak_from_this();
  UIView::animateWithDuration(0.6, [root] { root->setAlpha(0); },
                              [weak, root](bool) {
                                // The block owns the root view but reaches the controller weakly:
                                // the view is restored and removed even when the controller is
                                // gone. The cleaning comes before the removal, as on the path
                                // without a fade.
                                root->setAlpha(1);
                                if (auto self = std::static_pointer_cast<CollageViewController>(weak.lock())) self->clearAll();
                                root->removeFromSuperview();
                              });
}

// Brings the reusable screen back to its starting state. The views are emptied before the photo
// list, and the tab, buttons and canvas alphas are set directly to what enterTemplateMode would
// have faded to.
void CollageViewController::clearAll() {
  disappearFrameView(false);
  restFreeImageViewer();
  removeAllViews(true);
  clearSelectImageView();
  exportImage_ = nullptr;
  // Either strip can still be null, so each is tested; an existing one returns to entry 0 and
  // scrolls back to its start.
  for (auto& strip : {frameView_, themeView_})
    if (strip) {
      strip->setFrameSelect(0);
      strip->setContentOffset(CGPointZero);
    }
  selectTab(o_.templateButton.get());
  if (o_.prePageButton) o_.prePageButton->setAlpha(1);
  if (o_.nextPageButton) o_.nextPageButton->setAlpha(1);
  mode_ = TemplateCollageMode;
  shake_ = false;
  collageImages_.clear();
  if (o_.freeView) o_.freeView->setAlpha(0);
  if (o_.stitchingView) o_.stitchingView->setAlpha(0);
  if (o_.templateView) o_.templateView->setAlpha(1);
  if (o_.frameButton) o_.frameButton->setAlpha(1);
  if (o_.themeButton) o_.themeButton->setAlpha(0);
  frameIndex_ = templateCount_ = templateIndex_ = freeTemplateCount_ = freeTemplateIndex_ = themeIndex_ = 0;
  // With the canvases now empty, each mode has to be drawn again before it is shown.
  setAllRebuild();
  templateSaveImage_ = freeSaveImage_ = stitchingSaveImage_ = nullptr;
  // Index 0 is a real frame or theme, so -1 stands for no cached picture and matches none of them.
  templateCacheFrame_ = stitchingCacheFrame_ = freeCacheTheme_ = -1;
  // Goes up with each clear, so a value noted earlier shows that the screen has been cleared
  // since.
  ++generation_;
}

void CollageViewController::tapBlankView() {
  // tabView carries the tap recognizer that leads here; hiding it ends those taps, and mainView
  // takes touches again.
  if (o_.tabView) o_.tabView->setHidden(true);
  if (o_.mainView) o_.mainView->setUserInteractionEnabled(true);
  // Local copies let the animation run without needing the controller.
  auto main = o_.mainView, import = o_.importView;
  UIView::animateWithDuration(kFade, [main, import] {
    if (main) main->setCenter(CGPointMake(160, 240));
    if (import) import->setCenter(CGPointMake(349, 240));
  });
}

// ---------------------------------------------------------------------------------------------
// Shake

void CollageViewController::stepShakeTemplate() {
  // A shake does the same as the previous page button, and likewise nothing in stitching mode.
  if (mode_ == TemplateCollageMode) usePreviousTemplate();
  else if (mode_ == FreeCollageMode) usePreviousFreeTemplate();
}

// Looks at windows of five samples and compares the largest and smallest reading on each axis.
// Samples that arrive while shake_ is off are dropped, and the window keeps its place.
void CollageViewController::accelerometerDidAccelerate(UIAccelerometer&, const UIAcceleration& a) {
  if (!shake_) return;
  // The signs are dropped, so readings of -1.0 and 1.0 on one axis count as equal; what matters is
  // how much the strength changes.
  const float x = static_cast<float>(std::fabs(a.x)), y = static_cast<float>(std::fabs(a.y)),
              z = static_cast<float>(std::fabs(a.z));
  auto seed = [&] {
    maxx_ = minx_ = x;
    maxy_ = miny_ = y;
    maxz_ = minz_ = z;
  };
  // True only for the very first sample: later windows are seeded in the branch below and leave
  // this method with a count of at least 1.
  if (accessCount_ == 0) seed();
  // The sixth sample closes the window of the five before it and then opens the next one, so each
  // window again holds five.
  if (accessCount_ == 5) {
    accessCount_ = 0;
    // The widest axis decides. If x ran between 0.1 and 1.2 while y and z barely moved, r is 1.1
    // and the layout steps once; a spread of exactly the threshold does not count.
    const float r = std::max({std::fabs(maxx_ - minx_), std::fabs(maxy_ - miny_), std::fabs(maxz_ - minz_)});
    seed();
    if (r > kShakeThreshold) stepShakeTemplate();
  }
  maxx_ = std::max(maxx_, x);
  minx_ = std::min(minx_, x);
  maxy_ = std::max(maxy_, y);
  miny_ = std::min(miny_, y);
  maxz_ = std::max(maxz_, z);
  minz_ = std::min(minz_, z);
  ++accessCount_;
}
