#include "app/hdr/HDRMerginViewController.h"

#include <cmath>
#include <mutex>

#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

// The screen whose view is loaded; the engines' plain progress functions reach it through this.
std::mutex gScreenMutex;
std::weak_ptr<HDRMerginViewController> gScreen;
const HDRMerginViewController* gScreenRaw = nullptr;

std::string localized(const char* key) { return NSBundle::mainBundle().localizedStringForKey(key, ""); }

// Longer side of the merge inputs by quality setting (0 high, 1 medium, 2 low) and device class.
int mergeTarget(int quality, bool iPhone5) {
  static const int tall[3] = {3300, 2580, 2000};
  static const int other[3] = {1300, 1100, 800};
  // A value the settings never store would leave the previous pair in place: take medium.
  if (quality < 0 || quality > 2) quality = 1;
  return iPhone5 ? tall[quality] : other[quality];
}

constexpr double kMoveSeconds = 0.3;
constexpr double kFadeSeconds = 0.5;

}  // namespace

HDRMerginViewController::HDRMerginViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

HDRMerginViewController::~HDRMerginViewController() {
  std::lock_guard<std::mutex> lock(gScreenMutex);
  if (gScreenRaw == this) {
    gScreen.reset();
    gScreenRaw = nullptr;
  }
}

std::shared_ptr<HDRMerginViewController> HDRMerginViewController::currentScreen() {
  std::lock_guard<std::mutex> lock(gScreenMutex);
  return gScreen.lock();
}

std::weak_ptr<HDRMerginViewController> HDRMerginViewController::weakSelf() {
  return std::static_pointer_cast<HDRMerginViewController>(shared_from_this());
}

bool HDRMerginViewController::tallScreen() const {
  auto app = AppDelegate::getInstance();
  return app ? app->isNewRatioOfScreen() : true;
}

// ---- loading ------------------------------------------------------------------------------------

void HDRMerginViewController::bindNib(NibBinder& b) {
  b.outlet("brightImageView", brightImageView_);
  b.outlet("darkImageView", darkImageView_);
  b.outlet("brightImageBg", brightImageBg_);
  b.outlet("darkImageBg", darkImageBg_);
  b.outlet("brightLabelImageView", brightLabelImageView_);
  b.outlet("darkLabelImageView", darkLabelImageView_);
  b.outlet("originImageButton", originImageButton_);
  b.outlet("ghostButton", ghostButton_);
  b.outlet("ghostBtn", ghostBtn_);
  b.outlet("imageArrayButton", imageArrayButton_);
  b.outlet("ghostFontView", ghostFontView_);
  b.outlet("hdrToolBarBg", hdrToolBarBg_);
  b.outlet("hdrMergeToolBar", hdrMergeToolBar_);
  b.action("ghostBtn:", [this](NibBinder::Sender s) { ghostBtn(s); });
  b.action("imageArrayButtonClicked:", [this](NibBinder::Sender s) { imageArrayButtonClicked(s); });
}

void HDRMerginViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  {
    std::lock_guard<std::mutex> lock(gScreenMutex);
    gScreen = weakSelf();
    gScreenRaw = this;
  }
  appeared_ = false;
  if (auto border = UIImage::imageNamed("hdr_photo_border.png")) {
    auto stretchable = border->stretchableImageWithLeftCapWidth(27, 27);
    brightImageBg_->setImage(stretchable);
    darkImageBg_->setImage(stretchable);
  }
  brightImageView_->addSubview(brightLabelImageView_);
  darkImageView_->addSubview(darkLabelImageView_);
  brightImageBg_->addSubview(brightImageView_);
  darkImageBg_->addSubview(darkImageView_);
  imageArrayButton_->setExclusiveTouch(true);
  ghostBtn_->setExclusiveTouch(true);
}

void HDRMerginViewController::viewDidUnload() {
  {
    std::lock_guard<std::mutex> lock(gScreenMutex);
    if (gScreenRaw == this) {
      gScreen.reset();
      gScreenRaw = nullptr;
    }
  }
  brightImageView_.reset();
  darkImageView_.reset();
  brightImageBg_.reset();
  darkImageBg_.reset();
  brightLabelImageView_.reset();
  darkLabelImageView_.reset();
  originImageButton_.reset();
  ghostButton_.reset();
  ghostBtn_.reset();
  imageArrayButton_.reset();
  ghostFontView_.reset();
  hdrToolBarBg_.reset();
  hdrMergeToolBar_.reset();
  progressView_.reset();
  hdrSynthesisInfo_.reset();
  waitStrip_.reset();
  topStrip_.reset();
  topTitle_.reset();
  movingBright_.reset();
  movingDark_.reset();
  brightImage_.reset();
  darkImage_.reset();
  appeared_ = false;
  UIViewController::viewDidUnload();
}

void HDRMerginViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  // A host may hand the source over before it shows the screen: the merge holds the touches from
  // the moment the screen is on the window.
  updateMergeLock();
}

void HDRMerginViewController::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  // A screen taken off the window waits for nothing on the screens that follow it, not even for a
  // merge that starts or ends after it has gone.
  mergeLock_.release();
}

// The view enters a window each time the host shows it; what follows belongs to the first time
// after a load only (later entries would hide a result that is on show and drop the switch).
void HDRMerginViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (appeared_) return;
  appeared_ = true;
  ghostOn_ = false;
  ghostBtn_->setSelected(false);
  ghostBtn_->setHidden(true);
  // A host may show the view only after handing over a source; when that source was refused, no
  // merge will give the host's bars back, so they stay.
  const bool refused = generation_ > 0 && !brightImage_ && merging_ == 0;
  if (!refused) askToolbar(false, false, [] {});
  changeToImageArray(false);

  const double B = tallScreen() ? 415 : 327;
  if (!progressView_) {
    progressView_ = std::make_shared<ImageProgressBar>(CGRectMake(26, B + 78, 268, 17));
    waitStrip_ = std::make_shared<UIImageView>(CGRectMake(0, B + 31, 320, 31));
    waitStrip_->setImage(UIImage::imageNamed("hdr_font_back.png"));
    hdrSynthesisInfo_ = std::make_shared<UILabel>(CGRectMake(0, 0, 320, 31));
    hdrSynthesisInfo_->setBackgroundColor(UIColor::clearColor());
    hdrSynthesisInfo_->setFont(UIFont::boldSystemFontOfSize(14));
    hdrSynthesisInfo_->setTextColor(UIColor::whiteColor());
    hdrSynthesisInfo_->setTextAlignment(NSTextAlignmentCenter);
    hdrSynthesisInfo_->setAdjustsFontSizeToFitWidth(true);
    hdrSynthesisInfo_->setShadowColor(UIColor::blackColor());
    hdrSynthesisInfo_->setShadowOffset(CGSizeMake(1, 1));
    waitStrip_->addSubview(hdrSynthesisInfo_);
    topStrip_ = std::make_shared<UIImageView>(CGRectMake(0, -44, 320, 48));
    topStrip_->setImage(UIImage::imageNamed("onUnder_back_on_black.png"));
    topTitle_ = std::make_shared<UIImageView>(CGRectMake(114, 10, 92, 20));
    topTitle_->setImage(UIImage::imageNamed("on_font_hdr.png"));
    topStrip_->addSubview(topTitle_);
    view()->addSubview(progressView_);
    view()->addSubview(waitStrip_);
    view()->addSubview(topStrip_);
  }
  hdrSynthesisInfo_->setText(localized("alignmenting"));
  setMergeProgressHidden(false);
  originImageButton_->setHidden(true);
  ghostButton_->setHidden(true);
  ghostFontView_->setHidden(true);
  imageArrayButton_->setHidden(true);
  hdrToolBarBg_->setHidden(true);
}

// ---- the source -----------------------------------------------------------------------------------

void HDRMerginViewController::loadSource(const ExtImagePtr& source, bool animated) {
  view();
  auto app = AppDelegate::getInstance();
  const int target = mergeTarget(SettingsModel::getInstance().processImageQuality(), app ? app->isIPhone5() : true);
  ++generation_;  // a merge still running for the previous source hands nothing over
  UIImagePtr bright = source ? source->brightImage() : nullptr;
  UIImagePtr dark = source ? source->darkImage() : nullptr;
  hdrResultImageWithGhost_.reset();
  hdrResultImage_.reset();
  if (!bright || !dark || !bright->CGImage() || !dark->CGImage() || bright->size().width <= 0 ||
      dark->size().width <= 0 || bright->size().height <= 0 || dark->size().height <= 0) {
    // Nothing to merge: say so and give the touches back.
    brightImage_.reset();
    darkImage_.reset();
    metaData_ = source ? source->metaData() : Dictionary();
    showMergeFailedNotice();
    awaitingMerge_ = false;
    updateMergeLock();
    // The first appearance took the host's bars away for the merge; with none coming, the user
    // needs them back (Return above all).
    askToolbar(true, false, [] {});
    return;
  }
  brightImage_ = UIImageSizeAdditional::scaleToSizeMin(bright, target);
  darkImage_ = UIImageSizeAdditional::scaleToSizeMin(dark, target);
  metaData_ = source->metaData();
  layoutThumbnails();
  awaitingMerge_ = true;  // through the thumbnails' zoom, until the merge starts
  updateMergeLock();

  if (!animated) {
    changeToImageArray(false);
    mergin(ghostOn_);
    return;
  }
  brightImageBg_->setTransform(CGAffineTransformMakeScale(2.5, 2.5));
  darkImageBg_->setTransform(CGAffineTransformMakeScale(2.5, 2.5));
  auto weak = weakSelf();
  const uint64_t generation = generation_;
  UIView::animateWithDuration(
      0.5, 0, 0,
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->brightImageBg_->setTransform(CGAffineTransformIdentity);
        self->darkImageBg_->setTransform(CGAffineTransformIdentity);
      },
      [weak, generation](bool) {
        auto self = weak.lock();
        if (!self || generation != self->generation_) return;
        // The touches stay off: the merge that starts now keeps them until it ends.
        self->changeToImageArray(false);
        self->mergin(self->ghostOn_);
      });
}

void HDRMerginViewController::layoutThumbnails() {
  brightImageView_->setImage(nullptr);
  darkImageView_->setImage(nullptr);
  brightImageView_->setImage(UIImageSizeAdditional::scaleToSizeMin(brightImage_, 480));
  darkImageView_->setImage(UIImageSizeAdditional::scaleToSizeMin(darkImage_, 480));
  const CGSize size = brightImage_->size();
  const double W = size.width, H = size.height;
  const bool tall = tallScreen();
  const double m = W >= H ? 181 : 122;
  const double D = m * H / W;
  brightImageBg_->setTransform(CGAffineTransformIdentity);
  darkImageBg_->setTransform(CGAffineTransformIdentity);
  brightImageView_->setFrame(CGRectMake(10, 10, m, D));
  darkImageView_->setFrame(CGRectMake(10, 10, m, D));
  if (W >= H) {
    darkImageBg_->setFrame(CGRectMake(tall ? 14 : 15, tall ? 60 : 5, m + 20, D + 20));
    brightImageBg_->setFrame(CGRectMake(103, tall ? 226 : 165, m + 20, D + 20));
  } else {
    darkImageBg_->setFrame(CGRectMake(tall ? 14 : 12, tall ? 50 : 9, m + 20, D + 20));
    brightImageBg_->setFrame(CGRectMake(m + 43, tall ? 211 : D - 35, m + 20, D + 20));
  }
  brightLabelImageView_->setFrame(CGRectMake((m - 84) / 2, 5, 84, 20));
  darkLabelImageView_->setFrame(CGRectMake((m - 84) / 2, 5, 84, 20));
}

// ---- the merge ------------------------------------------------------------------------------------

void HDRMerginViewController::mergin(bool deghost) {
  setMergeControlsHidden(true);
  ghostBtn_->setHidden(true);
  hdrToolBarBg_->setHidden(true);
  auto weak = weakSelf();
  askToolbar(false, true, [weak] {
    // The host's animation may end after a short merge did: the bar is for a running merge only.
    auto self = weak.lock();
    if (self && self->merging_ > 0) self->setMergeProgressHidden(false);
  });
  ++merging_;
  awaitingMerge_ = false;
  updateMergeLock();
  MergeJob job{brightImage_, darkImage_, deghost, generation_};
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0), [weak, job] { mergeWork(weak, job); });
}

// Background. It holds no strong reference to the screen while it works: the last reference must
// not go on this thread, and a screen released meanwhile simply hears nothing.
void HDRMerginViewController::mergeWork(const std::weak_ptr<HDRMerginViewController>& weak, const MergeJob& job) {
  postProgress(weak, 5);
  HDRMergeHooks hooks;
  hooks.caption = [weak](const char* key) { postCaption(weak, localized(key)); };
  hooks.alignProgress = NProgressPercentFirst;
  hooks.mergeProgress = NProgressPercent;
  hooks.toneProgress = NProgressPercentSecond;
  HDRMergeOutcome outcome = doToneMapping(job.bright, job.dark, job.deghost, hooks);
  dispatch_async(dispatch_get_main_queue(), [weak, job, outcome] {
    if (auto self = weak.lock()) self->onMergeWorkFinished(job, outcome);
  });
}

void HDRMerginViewController::onMergeWorkFinished(const MergeJob& job, const HDRMergeOutcome& outcome) {
  if (merging_ > 0) --merging_;
  if (job.generation != generation_ || !isViewLoaded() || !ghostBtn_) {
    // A newer source took over: the touches come back unless its own merge is awaited or runs.
    updateMergeLock();
    return;
  }
  hdrToolBarBg_->setHidden(false);
  setMergeProgressHidden(true);
  ghostBtn_->setHidden(false);
  askToolbar(true, true, [] {});
  updateProgressInfo(0);
  setMergeControlsHidden(false);

  if (!outcome.picture) {
    // Nothing is handed over: the switch goes back to what the kept results say.
    if (job.deghost) {
      ghostOn_ = false;
      ghostBtn_->setSelected(false);
    }
    showMergeFailedNotice();
    updateMergeLock();
    return;
  }
  if (job.deghost) hdrResultImageWithGhost_ = outcome.picture;
  else hdrResultImage_ = outcome.picture;
  UIImagePtr picture = hdrResultImage_;
  if (ghostOn_) {
    picture = hdrResultImageWithGhost_;
    showMessageWithResult(1);
  }
  auto weak = weakSelf();
  // The merge's lock stays until the result's move has taken a lock of its own.
  changeToOriginImage(true, [weak, picture, merged = mergeLock_.take()] {
    if (auto self = weak.lock()) self->handOver(picture);
  });
  updateMergeLock();  // an overtaken merge still running keeps the touches
}

void HDRMerginViewController::handOver(const UIImagePtr& picture) {
  if (!picture) return;
  auto exposure = std::make_shared<ExposedImage>(picture, std::nullopt, ExposurePlain);
  // A merged picture is always a new photo: the source's file name does not travel with it.
  Dictionary metadata = metaData_;
  metadata.remove(kExtImageMetadataFileName);
  auto record = std::make_shared<ExtImage>(std::vector<ExposedImagePtr>{exposure}, std::move(metadata));
  if (auto d = delegate()) d->onHDRMergeWorkFinished(this, record);
}

// ---- de-ghosting ------------------------------------------------------------------------------------

void HDRMerginViewController::ghostBtn(UIResponder*) {
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
  if (auto d = delegate()) d->showAlertViewForHDRMerginViewController(this);
}

void HDRMerginViewController::ghostWork() {
  if (merging_ > 0) return;  // the switch is hidden while a merge runs
  if (ghostOn_) {
    ghostBtn_->setSelected(false);
    if (!hdrResultImage_) {
      changeToImageArray(true);
      mergin(false);
    } else if (showHDRGroup_) {
      auto weak = weakSelf();
      UIImagePtr picture = hdrResultImage_;
      changeToOriginImage(true, [weak, picture] {
        if (auto self = weak.lock()) self->handOver(picture);
      });
    } else {
      handOver(hdrResultImage_);
    }
    ghostOn_ = false;
    showMessageWithResult(0);
  } else {
    ghostBtn_->setSelected(true);
    hdrResultImageChange();
    ghostOn_ = true;
  }
  imageArrayButton_->setSelected(false);
}

void HDRMerginViewController::hdrResultImageChange() {
  if (hdrResultImageWithGhost_) {
    showMessageWithResult(1);
    UIImagePtr picture = hdrResultImageWithGhost_;
    if (showHDRGroup_) {
      auto weak = weakSelf();
      changeToOriginImage(true, [weak, picture] {
        if (auto self = weak.lock()) self->handOver(picture);
      });
    } else {
      handOver(picture);
    }
  } else {
    showMessageWithResult(2);
    if (!showHDRGroup_) changeToImageArray(true);
    // The switch is set once this returns; the merge takes its state now.
    mergin(true);
  }
}

// ---- progress and captions --------------------------------------------------------------------------

void HDRMerginViewController::setProgressValue(int value) { postProgress(weakSelf(), value); }

void HDRMerginViewController::postProgress(const std::weak_ptr<HDRMerginViewController>& weak, int value) {
  dispatch_async(dispatch_get_main_queue(), [weak, value] {
    if (auto self = weak.lock()) self->updateProgressInfo(value);
  });
}

void HDRMerginViewController::updateProgressInfo(double value) {
  if (progressView_) progressView_->setProgress(static_cast<float>(value / 100.0));
}

void HDRMerginViewController::updateHDRInfo(const std::string& text) { postCaption(weakSelf(), text); }

void HDRMerginViewController::postCaption(const std::weak_ptr<HDRMerginViewController>& weak, const std::string& text) {
  auto set = [weak, text] {
    auto self = weak.lock();
    if (self && self->hdrSynthesisInfo_) self->hdrSynthesisInfo_->setText(text);
  };
  if (RunLoop::isMainThread()) set();
  else dispatch_sync(dispatch_get_main_queue(), set);
}

namespace {
void progressToScreen(int value) {
  std::weak_ptr<HDRMerginViewController> screen;
  {
    std::lock_guard<std::mutex> lock(gScreenMutex);
    if (!gScreenRaw) return;
    screen = gScreen;
  }
  HDRMerginViewController::postProgress(screen, value);
}
}  // namespace

void NProgressPercent(int) {}

void NProgressPercentFirst(int percent) {
  if (percent >= 10) progressToScreen(static_cast<int>(percent * 0.5));
}

void NProgressPercentSecond(int percent) { progressToScreen(static_cast<int>(percent * 0.5 + 50)); }

// ---- presentation -----------------------------------------------------------------------------------

CGRect HDRMerginViewController::calculateOrgImageFrame(const UIImagePtr& image) const {
  const double A = tallScreen() ? 399 : 313;
  if (!image || image->size().width <= 0 || image->size().height <= 0) return CGRectMake(10, 10, 300, A);
  const double W = image->size().width, H = image->size().height;
  CGRect r;
  if (W / H > 300.0 / A) {
    const double height = H / (W / 300.0);
    r = CGRectMake(10, 10 + (A - height) / 2, 300, height);
  } else {
    const double width = W / (H / A);
    r = CGRectMake(10 + (300 - width) / 2, 10, width, A);
  }
  return CGRectIntegral(r);
}

CGRect HDRMerginViewController::thumbnailPlace(const std::shared_ptr<UIImageView>& bg,
                                               const std::shared_ptr<UIImageView>& thumb) const {
  const CGRect b = bg->frame();
  const CGSize s = thumb->bounds().size;
  return CGRectMake(b.origin.x + 10, b.origin.y + 10, s.width, s.height);
}

UIImagePtr HDRMerginViewController::resultOnShow() const {
  return ghostOn_ && hdrResultImageWithGhost_ ? hdrResultImageWithGhost_ : hdrResultImage_;
}

void HDRMerginViewController::prepareMovingViews() {
  if (!movingBright_) movingBright_ = std::make_shared<UIImageView>();
  if (!movingDark_) movingDark_ = std::make_shared<UIImageView>();
  movingBright_->setImage(brightImageView_->image());
  movingDark_->setImage(darkImageView_->image());
  movingBright_->setAlpha(1);
  movingDark_->setAlpha(1);
}

void HDRMerginViewController::removeMovingViews() {
  if (movingBright_) movingBright_->removeFromSuperview();
  if (movingDark_) movingDark_->removeFromSuperview();
}

void HDRMerginViewController::setBackgroundsHidden(bool hidden) {
  brightImageBg_->setHidden(hidden);
  darkImageBg_->setHidden(hidden);
}

void HDRMerginViewController::setMergeControlsHidden(bool hidden) {
  originImageButton_->setHidden(hidden);
  ghostButton_->setHidden(hidden);
  imageArrayButton_->setHidden(hidden);
  ghostFontView_->setHidden(hidden);
}

void HDRMerginViewController::setMergeProgressHidden(bool hidden) {
  if (progressView_) progressView_->setHidden(hidden);
  if (waitStrip_) waitStrip_->setHidden(hidden);
  if (topStrip_) topStrip_->setHidden(hidden);
}

void HDRMerginViewController::updateMergeLock() {
  if ((merging_ > 0 || awaitingMerge_) && onWindow()) mergeLock_.hold();
  else mergeLock_.release();
}

bool HDRMerginViewController::onWindow() { return isViewLoaded() && view()->window() != nullptr; }

void HDRMerginViewController::askToolbar(bool show, bool animated, std::function<void()> block) {
  auto d = delegate();
  if (d && d->respondsToShowToolbar()) d->showToolbar(show, animated, std::move(block));
}

void HDRMerginViewController::changeToOriginImage(bool animated, std::function<void()> finishBlock) {
  auto weak = weakSelf();
  auto finish = [weak, finishBlock] {
    auto self = weak.lock();
    if (!self) return;
    if (finishBlock) finishBlock();
    if (auto d = self->delegate()) d->hdrMerginViewController(self.get(), false);
    self->showHDRGroup_ = false;
  };
  if (!animated) {
    view()->setHidden(true);
    finish();
    return;
  }
  prepareMovingViews();
  movingBright_->setContentMode(brightImageView_->contentMode());
  movingDark_->setContentMode(darkImageView_->contentMode());
  movingBright_->setFrame(thumbnailPlace(brightImageBg_, brightImageView_));
  movingDark_->setFrame(thumbnailPlace(darkImageBg_, darkImageView_));
  view()->addSubview(movingBright_);
  view()->addSubview(movingDark_);
  setBackgroundsHidden(true);
  const CGRect target = calculateOrgImageFrame(resultOnShow());
  UIView::animateWithDuration(
      kMoveSeconds,
      [weak, target] {
        if (auto self = weak.lock()) {
          self->movingBright_->setFrame(target);
          self->movingDark_->setFrame(target);
        }
      },
      [weak, finish](bool) {
        auto self = weak.lock();
        if (!self) return;
        // No touch while the view fades out; the lock goes with the block that ends the fade. A
        // merge that ends after the screen has left fades it out where no finger can reach.
        UIView::animateWithDuration(
            kMoveSeconds,
            [weak] {
              if (auto self = weak.lock()) self->view()->setAlpha(0);
            },
            [weak, lock = self->onWindow() ? lockKeyWindowTouches() : nullptr](bool) {
              auto self = weak.lock();
              if (!self) return;
              self->removeMovingViews();
              self->view()->setHidden(true);
              self->view()->setAlpha(1);
              self->setBackgroundsHidden(false);
            });
        finish();
      });
}

void HDRMerginViewController::changeToImageArray(bool animated) {
  if (!animated) {
    view()->setHidden(false);
    if (auto d = delegate()) d->hdrMerginViewController(this, true);
    showHDRGroup_ = true;
    return;
  }
  prepareMovingViews();
  const CGRect start = calculateOrgImageFrame(resultOnShow());
  movingBright_->setContentMode(brightImageBg_->contentMode());
  movingDark_->setContentMode(darkImageBg_->contentMode());
  movingBright_->setFrame(start);
  movingDark_->setFrame(start);
  view()->addSubview(movingBright_);
  view()->addSubview(movingDark_);
  view()->setHidden(false);
  view()->setAlpha(0);
  setBackgroundsHidden(true);
  auto weak = weakSelf();
  UIView::animateWithDuration(
      kMoveSeconds,
      [weak] {
        if (auto self = weak.lock()) self->view()->setAlpha(1);
      },
      [weak](bool) {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->hdrMerginViewController(self.get(), true);
        self->showHDRGroup_ = true;
        const CGRect brightPlace = self->thumbnailPlace(self->brightImageBg_, self->brightImageView_);
        const CGRect darkPlace = self->thumbnailPlace(self->darkImageBg_, self->darkImageView_);
        // No touch while the pair moves to its places; the lock goes with the block that ends it.
        UIView::animateWithDuration(
            kMoveSeconds,
            [weak, brightPlace, darkPlace] {
              if (auto self = weak.lock()) {
                self->movingBright_->setFrame(brightPlace);
                self->movingDark_->setFrame(darkPlace);
              }
            },
            [weak, lock = lockKeyWindowTouches()](bool) {
              auto self = weak.lock();
              if (!self) return;
              self->removeMovingViews();
              self->setBackgroundsHidden(false);
            });
      });
}

void HDRMerginViewController::imageArrayButtonClicked(UIResponder*) {
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
  imageArrayButton_->setSelected(!showHDRGroup_);
  if (auto d = delegate()) d->animationHiddenCanvasForHDRMerginViewController(this);
  fadeAnimation(showHDRGroup_);
}

void HDRMerginViewController::fadeAnimation(bool pairShown) {
  auto weak = weakSelf();
  prepareMovingViews();
  movingBright_->setFrame(thumbnailPlace(brightImageBg_, brightImageView_));
  movingDark_->setFrame(thumbnailPlace(darkImageBg_, darkImageView_));
  if (pairShown) {
    movingBright_->setContentMode(brightImageView_->contentMode());
    movingDark_->setContentMode(darkImageView_->contentMode());
    view()->addSubview(movingBright_);
    view()->addSubview(movingDark_);
    setBackgroundsHidden(true);
    // No touch from the first fade to the end of the second: their blocks share the lock.
    UIView::animateWithDuration(
        kFadeSeconds,
        [weak] {
          if (auto self = weak.lock()) {
            self->movingBright_->setAlpha(0);
            self->movingDark_->setAlpha(0);
          }
        },
        [weak, lock = lockKeyWindowTouches()](bool) {
          auto self = weak.lock();
          if (!self) return;
          UIView::animateWithDuration(
              kFadeSeconds,
              [weak] {
                if (auto self = weak.lock()) self->view()->setAlpha(0);
              },
              [weak, lock](bool) {
                auto self = weak.lock();
                if (!self) return;
                self->removeMovingViews();
                self->view()->setHidden(true);
                self->view()->setAlpha(1);
                self->setBackgroundsHidden(false);
              });
          if (auto d = self->delegate()) d->hdrMerginViewController(self.get(), false);
          self->showHDRGroup_ = false;
        });
    return;
  }
  movingBright_->setContentMode(brightImageBg_->contentMode());
  movingDark_->setContentMode(darkImageBg_->contentMode());
  movingBright_->setAlpha(0);
  movingDark_->setAlpha(0);
  view()->addSubview(movingBright_);
  view()->addSubview(movingDark_);
  view()->setHidden(false);
  view()->setAlpha(0);
  setBackgroundsHidden(true);
  UIView::animateWithDuration(
      kFadeSeconds,
      [weak] {
        if (auto self = weak.lock()) self->view()->setAlpha(1);
      },
      [weak, lock = lockKeyWindowTouches()](bool) {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->hdrMerginViewController(self.get(), true);
        self->showHDRGroup_ = true;
        UIView::animateWithDuration(
            kFadeSeconds,
            [weak] {
              if (auto self = weak.lock()) {
                self->movingBright_->setAlpha(1);
                self->movingDark_->setAlpha(1);
              }
            },
            [weak, lock](bool) {
              auto self = weak.lock();
              if (!self) return;
              self->removeMovingViews();
              self->setBackgroundsHidden(false);
            });
      });
}

void HDRMerginViewController::showMessageWithResult(int result) {
  static const char* const keys[] = {"RemovalGhostOff", "RemovalGhostOn", "RemovalGhost"};
  if (result < 0 || result > 2) return;
  showNotice(localized(keys[result]));
}

void HDRMerginViewController::showMergeFailedNotice() { showNotice(localized("HDRMergeFailed")); }

void HDRMerginViewController::showNotice(const std::string& text) {
  // One notice at a time: a merge that ends within the second of "de-ghosting on" announces its
  // result at once, and the two notices would lie over each other at the same place. The newer
  // one takes the older one's place; notices go up in order on the main queue, so the older one
  // is dismissed right before the newer one shows, however their shows were queued.
  dispatch_async(dispatch_get_main_queue(), [older = notice_] {
    if (auto n = older.lock()) n->dismissWithClickedButtonIndex(0, false);
  });
  auto notice = std::make_shared<QXAlertView>(text);
  notice_ = notice;
  notice->show();
}
