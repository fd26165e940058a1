// The editor's HDR tool: hosting the merge screen over the content, its tool bar, the redo
// question, and taking the merge's result as the photo being edited.
#include "app/editor/ImageEdit/ImageEditViewController.h"

#include "app/editor/ImageEdit/AdjustViewController.h"
#include "app/editor/ImageEdit/BigApertureViewController.h"
#include "app/editor/ImageEdit/BorderViewController.h"
#include "app/editor/ImageEdit/FXViewController.h"
#include "app/editor/ImageEdit/ImageEditViewControllerInternal.h"
#include "app/editor/ImageEdit/OneTapEnhanceViewController.h"
#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/AppDelegate.h"

using namespace platform;
using namespace image_edit;

// ---- HDR tool -------------------------------------------------------------------------------------

std::shared_ptr<HDRMerginViewController> ImageEditViewController::hdrMerginViewController() {
  // Built on first use, with the delegate set at that moment only. shared_from_this() needs this
  // editor to be owned by a shared_ptr already, so the accessor must not be called from the
  // constructor.
  if (!hdrMerginViewController_) {
    hdrMerginViewController_ =
        std::make_shared<HDRMerginViewController>(HDRMerginViewController::nibNameForScreen(tallScreen()));
    hdrMerginViewController_->setDelegate(std::static_pointer_cast<ImageEditViewController>(shared_from_this()));
  }
  return hdrMerginViewController_;
}

// Can be called again without effect: a view already in mainView_ keeps its frame and its place in
// the stack. enterHDR and onHDR both rely on this and set the view's hidden state themselves
// afterwards.
void ImageEditViewController::placeHDRView() {
  auto v = hdrMerginViewController()->view();
  if (v->superview() != mainView_.get()) {
    v->setFrame(CGRectMake(0, 44, 320, 337));
    mainView_->addSubview(v);
  }
}

// The way in with a merge to run: the HDR view is made visible and the record is loaded last, once
// the title and the bars are in place. onHDR is the other way in; it keeps the HDR view hidden and
// leaves the edited picture on the canvas.
void ImageEditViewController::enterHDR(const ExtImagePtr& record) {
  isComeFromHDR_ = true;
  placeHDRView();
  auto hdr = hdrMerginViewController();
  hdr->view()->setHidden(false);
  hdrButton_->setSelected(true);
  titleImageView_->setImage(UIImage::imageNamed("on_font_hdr.png"));
  switchUIModelByButtonTag(EditorToolTagHDR, false);  // the touches stay off until the merge ends
  changeBottomToolBar(true);
  hdr->loadSource(record, true);
}

void ImageEditViewController::onHDR(UIResponder*) {
  if (auto app = AppDelegate::getInstance()) app->playNormalBtnSound();
  isComeFromHDR_ = true;
  didComeFromHDR_ = true;
  // The two flags above are set even when the tool is already selected; nothing else is done a
  // second time.
  if (hdrButton_->selected()) return;
  clearAllStatus(0);
  hdrButton_->setSelected(true);
  placeHDRView();
  titleImageView_->setImage(UIImage::imageNamed("on_font_hdr.png"));
  if (canvasScrollView_->zoomScale() != 1.0) canvasScrollView_->setZoomScale(1.0, true);
  // The canvas has no picture after clearForNewMerge, so the scroll view is laid out only when
  // there is one.
  if (auto shown = imageCanvas_->image()) configureCanvasScrollView(shown);
  // The canvas shows the edited picture; only the HDR bar is offered.
  auto hdr = hdrMerginViewController();
  hdr->setShowHDRGroup(false);
  if (hdr->imageArrayButton()) hdr->imageArrayButton()->setSelected(false);
  hdr->view()->setHidden(true);
  switchUIModelByButtonTag(EditorToolTagHDR, true);
  exitRotateCropAndEnterNewModel(ImageModelKeyOneTapEnhance);
}

// Takes the merged picture over as the new photo. Without a record, or with one that has no full
// image, it returns before any state is touched and the current photo stays.
void ImageEditViewController::onHDRMergeWorkFinished(HDRMerginViewController*, const ExtImagePtr& image) {
  UIImagePtr picture = image ? image->fullImage() : nullptr;
  if (!picture) return;
  isComeFromHDR_ = true;
  didComeFromHDR_ = true;
  isNewImageForBigAperture_ = true;
  // A fresh merge carries no edits yet. While this stays false,
  // showAlertViewForHDRMerginViewController redoes the merge without asking; doneCrop and
  // rotateViewControllerDidActive set it to true.
  mergedHDRImageChanged_ = false;
  {
    // A new picture: the reduction of an earlier one must neither publish nor be kept.
    std::lock_guard<std::mutex> lock(imagesMutex_);
    // The number changes under the same lock as the pictures, so a thread that takes the lock
    // finds the new number together with the new picture.
    ++photoGeneration_;
    processingFullImage_.reset();
    savedShareImage_.reset();
    fullImage_ = picture;
    originalMetadata_ = image->metaData();
  }
  // Called after the lock's scope has ended: std::mutex is not recursive, so the call must not be
  // made while this thread holds it.
  fetchProcessingFullImage();
  previewImage_ = UIImageSizeAdditional::scaleToSizeMin(picture, 600);
  if (borderViewController_) borderViewController_->setProcessImage(previewImage_);
  if (fxViewController_) fxViewController_->setProcessImage(previewImage_);
  updateImageEditUI();
}

// Unlike the accessor of the same name, this overload builds nothing; it lets the HDR screen hide
// or show the canvas.
void ImageEditViewController::hdrMerginViewController(HDRMerginViewController*, bool hidden) {
  imageCanvas_->setHidden(hidden);
}

void ImageEditViewController::showToolbar(bool show, bool animi, std::function<void()> block) {
  const std::vector<std::shared_ptr<UIView>> views{bottomScrollView_, returnButton_, openButton_, shareAndSaveButton_};
  if (!animi) {
    for (const auto& v : views) {
      v->setAlpha(show ? 1.0 : 0.0);
      v->setHidden(!show);
    }
    return;
  }
  // A hidden view would not show its fade, so the views are unhidden before the alpha starts to
  // rise. A hide works the other way round and sets hidden only after the fade.
  if (show)
    for (const auto& v : views) v->setHidden(false);
  // The closures copy the list of shared pointers, so the views outlive the 0.6 seconds. If a hide
  // is followed by a show at 0.3 seconds, the hide's completion finds alpha 1.0 and leaves the
  // views visible.
  UIView::animateWithDuration(
      0.6,
      [views, show] {
        for (const auto& v : views) v->setAlpha(show ? 1.0 : 0.0);
      },
      [views, show, block](bool) {
        // A show that came meanwhile wins over this hide.
        if (!show)
          for (const auto& v : views)
            if (v->alpha() == 0.0) v->setHidden(true);
        if (block) block();
      });
}

// The question is asked only when edits made since the last merge would be lost; otherwise the
// merge is redone at once.
void ImageEditViewController::showAlertViewForHDRMerginViewController(HDRMerginViewController* controller) {
  if (!mergedHDRImageChanged_) {
    clearAllStatus(2);
    controller->ghostWork();
    return;
  }
  showHDRAlert();
}

// The canvas jumps to the starting alpha and then fades to the opposite one: 0 to 1 when
// showHDRGroup() is true, 1 to 0 when it is false. The value is read once, so both steps agree.
void ImageEditViewController::animationHiddenCanvasForHDRMerginViewController(HDRMerginViewController* controller) {
  const bool pairShown = controller->showHDRGroup();
  imageCanvas_->setAlpha(pairShown ? 0.0 : 1.0);
  auto canvas = imageCanvas_;
  UIView::animateWithDuration(0.5, [canvas, pairShown] { canvas->setAlpha(pairShown ? 1.0 : 0.0); });
}

// A sheet counts as shown while its top lies above the bottom edge of the main view. With a main
// view 480 high, a top at 300 is shown and one at 480 is not.
bool ImageEditViewController::hdrAlertShown() const {
  return saveAlertShown() && hdrAlertView_ && hdrAlertView_->frame().origin.y < mainView_->frame().size.height;
}

void ImageEditViewController::showHDRAlert() { showAlertSheet(hdrAlertView_, kHDRAlertHeight); }

// Before a merge is redone: every tool but the HDR screen goes, and so does the picture.
void ImageEditViewController::clearForNewMerge() {
  previewLock_->release();  // the picture it waited for is dropped; the merge locks the touches now
  isComeFromHDR_ = true;
  needSave_ = true;
  isNewImageForBigAperture_ = true;
  mergedHDRImageChanged_ = false;
  for (const std::shared_ptr<UIViewController>& tool : std::initializer_list<std::shared_ptr<UIViewController>>{
           fxViewController_, borderViewController_, adjustViewController_, bigApertureViewController_})
    if (tool && tool->isViewLoaded()) tool->view()->setHidden(true);
  // Removes a bar only while it sits in the bottom area; a bar that is null or has another parent
  // is left alone.
  auto dropBar = [this](const std::shared_ptr<UIView>& bar) {
    if (bar && bar->superview() == bottomAnimationAreaView_.get()) bar->removeFromSuperview();
  };
  // Views and bars are detached while the controllers still exist. A parent view keeps its
  // subviews alive, so resetting the pointers alone would leave them on screen. The isViewLoaded()
  // test avoids loading a view just to remove it.
  if (fxViewController_ && fxViewController_->isViewLoaded()) {
    fxViewController_->view()->removeFromSuperview();
    dropBar(fxViewController_->fxToolbarView());
  }
  if (borderViewController_ && borderViewController_->isViewLoaded()) {
    borderViewController_->view()->removeFromSuperview();
    dropBar(borderViewController_->borderToolbarView());
  }
  if (adjustViewController_ && adjustViewController_->isViewLoaded()) {
    adjustViewController_->view()->removeFromSuperview();
    dropBar(adjustViewController_->adjustToolBarScrollView());
  }
  if (oneTapEnhanceViewController_ && oneTapEnhanceViewController_->isViewLoaded())
    dropBar(oneTapEnhanceViewController_->view());
  fxViewController_.reset();
  borderViewController_.reset();
  adjustViewController_.reset();
  oneTapEnhanceViewController_.reset();
  // The crop, rotate, words and big-aperture tools were laid out over the picture being dropped;
  // what they had pending goes with them.
  releaseCropAndRotate();
  releaseBigAperture();
  releaseWords();
  // A flag left true would make renderPendingCropOrRotate hold the preview lock and start a render
  // for a tool that has just been released.
  hasEnterCrop_ = hasEnterRotate_ = hasEnterWords_ = false;
  currentInCrop_ = false;
  for (int t = 0; t <= 8; ++t)
    if (auto b = buttonForTag(t); b && t != EditorToolTagHDR) b->setSelected(false);
  canvasScrollView_->setZoomScale(1.0);
  {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    ++photoGeneration_;  // a reduction still running belongs to the picture being dropped
    fullImage_.reset();
    processingFullImage_.reset();
    originalMetadata_.clear();
  }
  previewImage_.reset();
  imageCanvas_->setImage(nullptr);
}
