// The editor's crop and rotate tools: entering them, the crop's Done, and handing their pending
// results over to the next displayed preview (ImageEditViewController.cpp calls in here).
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/editor/ImageEdit/BigApertureViewController.h"
#include "app/editor/ImageEdit/WordsViewController.h"
#include "app/foundation/AppDelegate.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

// Tests isViewLoaded() first, because asking for view() would load it. Only the view's own hidden
// flag and its having a parent are checked, not whether the parents are visible.
bool onScreen(const std::shared_ptr<UIViewController>& c) {
  if (!c || !c->isViewLoaded()) return false;
  auto v = c->view();
  return v->superview() != nullptr && !v->hidden();
}

// Only the origin changes; the size from the nib is kept. Either branch leaves the view frontmost
// in its parent: a new subview is added on top, an existing one is brought forward.
void placeAtTop(const std::shared_ptr<UIView>& v, const std::shared_ptr<UIView>& parent) {
  CGRect f = v->frame();
  f.origin = CGPointMake(0, 44);
  v->setFrame(f);
  if (v->superview() != parent.get()) parent->addSubview(v);
  else parent->bringSubviewToFront(v);
}

}  // namespace

std::shared_ptr<CropViewController> ImageEditViewController::cropViewController() {
  if (!cropViewController_) {
    cropViewController_ = std::make_shared<CropViewController>(CropViewController::nibNameForScreen(tallScreen()));
    // Loads the view now rather than on first display, so that the nib's views exist before the
    // delegate is set and before a caller uses the tool.
    cropViewController_->view();
    cropViewController_->setDelegate(std::static_pointer_cast<ImageEditViewController>(shared_from_this()));
  }
  return cropViewController_;
}

std::shared_ptr<RotateViewController> ImageEditViewController::rotateViewController() {
  if (!rotateViewController_) {
    rotateViewController_ = std::make_shared<RotateViewController>(RotateViewController::nibNameForScreen(tallScreen()));
    rotateViewController_->view();
    rotateViewController_->setDelegate(std::static_pointer_cast<ImageEditViewController>(shared_from_this()));
  }
  return rotateViewController_;
}

// Detaches the views and the separate tool bars before dropping the controllers, as the parents
// would otherwise keep them on screen. The hasEnter flags are not changed here; clearForNewMerge
// lowers them itself.
void ImageEditViewController::releaseCropAndRotate() {
  for (std::shared_ptr<UIViewController> c : {std::static_pointer_cast<UIViewController>(cropViewController_),
                                               std::static_pointer_cast<UIViewController>(rotateViewController_)}) {
    if (!c || !c->isViewLoaded()) continue;
    c->view()->removeFromSuperview();
  }
  if (cropViewController_ && cropViewController_->isViewLoaded()) cropViewController_->cropToolbarView()->removeFromSuperview();
  if (rotateViewController_ && rotateViewController_->isViewLoaded())
    rotateViewController_->rotateToolbarView()->removeFromSuperview();
  cropViewController_.reset();
  rotateViewController_.reset();
}

// ---- crop ---------------------------------------------------------------------------------------

void ImageEditViewController::enterCropTool(bool fromRotate) {
  // Marks a crop as pending. renderPendingCropOrRotate reads the flag, and
  // showTakingOverCropAndRotate lowers it once the result is on the canvas.
  hasEnterCrop_ = true;
  modelManager_->setCurStartModel(ImageModelKeyRotateCrop);
  auto crop = cropViewController();
  placeAtTop(crop->view(), mainView_);
  switchUIModelByButtonTag(EditorToolTagCrop, true);
  crop->view()->setHidden(false);
  UIImagePtr start = modelManager_->syncUpdateRotateAndCropModel(true);
  // Must come before the setters below, so that the crop tool gets the scales and the frame that
  // belong to this start picture.
  calculateCanvasImageFrame(start);
  crop->setImageScale(static_cast<float>(previewImageScale_));
  crop->setOrgImageScale(static_cast<float>(fullImageScale_));
  crop->setImageFrame(canvasImageFrame_);
  crop->setPreviewImage(start);
  // Coming from the rotate tool, the picture to edit is the rotate and crop model's own result, so
  // the turn just made is included. Otherwise it is the border model's current picture.
  UIImagePtr edit = fromRotate ? modelManager_->syncUpdateRotateAndCropModel(false)
                               : modelManager_->currentWorkImageForModel(ImageModelKeyBorder);
  crop->enterCrop(edit);
  imageCanvas_->setImage(start);
  imageCanvas_->setHidden(true);
  hideWordsView();
}

void ImageEditViewController::onCrop(UIResponder*) {
  if (auto app = AppDelegate::getInstance()) app->playNormalBtnSound();
  // Set even when the button is already selected. showTakingOverCropAndRotate reads it to decide
  // whether the crop view may be hidden after its exit.
  currentInCrop_ = true;
  didComeFromHDR_ = false;
  if (cropButton_->selected() || !modelManager_) return;
  // No touch until the crop tool has been entered (after the rotate tool's exit, it may be); the
  // bar's slide and the crop tool's fly-in then hold locks of their own.
  auto entering = lockKeyWindowTouches();
  clearAllStatus(0);
  cropButton_->setSelected(true);
  // Read before the rotate tool is exited and its view hidden; the direct path below passes it on
  // as fromRotate.
  const bool rotateShown = onScreen(rotateViewController_);
  titleImageView_->setImage(UIImage::imageNamed("on_font_crop.png"));
  // A crop entered earlier is closed before it is entered again, so that enterCropTool starts from
  // a tool that is not active.
  if (hasEnterCrop_ && cropViewController_) {
    cropViewController_->exitCrop();
    cropViewController_->view()->setHidden(true);
  }
  closeWordsForCropOrRotate();
  if (hasEnterRotate_ && rotateShown) {
    cropButton_->setSelected(true);
    rotateButton_->setSelected(false);
    std::weak_ptr<ImageEditViewController> weak = weakSelf();
    // Lowered before the exit starts, so that the turn no longer counts as pending while the exit
    // runs. The crop tool picks it up through enterCropTool(true).
    hasEnterRotate_ = false;
    // The callback's copy of the lock handle keeps touches off until the exit has finished and the
    // callback is gone. The editor itself is held weakly, so a closed editor is not kept alive.
    // The crop view goes up before the rotate view is hidden, which leaves no gap between them.
    rotateViewController_->exitRotate([weak, entering] {
      auto self = weak.lock();
      if (!self) return;
      self->enterCropTool(true);
      if (self->rotateViewController_) self->rotateViewController_->view()->setHidden(true);
    });
    return;
  }
  enterCropTool(rotateShown);
}

void ImageEditViewController::doneCrop() {
  isNewImageForBigAperture_ = true;
  // From here on the HDR tool asks before it redoes the merge, since that would discard the crop.
  mergedHDRImageChanged_ = true;
  needSave_ = true;
  clearAllStatus(0);
  titleImageView_->setImage(UIImage::imageNamed("on_font_tapEnhance.png"));
  oneTapEnhanceButton_->setSelected(true);
  rotateButton_->setEnabled(false);
  switchUIModelByButtonTag(EditorToolTagOneTap, true);
  // The stickers and the aperture were placed on the uncropped picture.
  if (auto m = ImageProcessingModelManager::modelForKey(ImageModelKeyBigAperture)) m->clearModel();
  if (auto m = ImageProcessingModelManager::modelForKey(ImageModelKeyWords)) m->clearModel();
  releaseWords();
  exitRotateCropAndEnterNewModel(ImageModelKeyOneTapEnhance);
  // Both tools are built anew for the cropped picture on their next use.
  releaseBigAperture();
}

// ---- rotate -------------------------------------------------------------------------------------

void ImageEditViewController::enterRotateTool(const UIImagePtr& start) {
  auto rotate = rotateViewController();
  // Still true when the tool was entered before and has not been taken over; that earlier session
  // is closed first, with no callback to wait for. The flag is raised again only at the end of
  // this method, so this test sees the earlier state.
  if (hasEnterRotate_) {
    rotate->exitRotate(nullptr);
    rotate->view()->setHidden(true);
  }
  modelManager_->setCurStartModel(ImageModelKeyRotateCrop);
  imageCanvas_->setImage(start);
  placeAtTop(rotate->view(), mainView_);
  calculateCanvasImageFrame(start);
  rotate->setImageFrame(canvasImageFrame_);
  rotate->setPreviewImage(start);
  rotate->enterRotate();
  imageCanvas_->setHidden(true);
  hideWordsView();
  rotate->view()->setHidden(false);
  if (canvasScrollView_->zoomScale() != 1.0) canvasScrollView_->setZoomScale(1.0, false);
  hasEnterRotate_ = true;
}

void ImageEditViewController::onRotate(UIResponder*) {
  if (auto app = AppDelegate::getInstance()) app->playNormalBtnSound();
  if (rotateButton_->selected() || !modelManager_) return;
  // Unlike onCrop, this changes no flag when the button is already selected.
  didComeFromHDR_ = false;
  // No touch until the rotate tool has been entered (after the crop tool's exit, it may be); the
  // bar's slide holds a lock of its own.
  auto entering = lockKeyWindowTouches();
  clearAllStatus(0);
  rotateButton_->setSelected(true);
  titleImageView_->setImage(UIImage::imageNamed("on_font_rotate.png"));
  auto rotate = rotateViewController();
  placeAtTop(rotate->view(), mainView_);
  switchUIModelByButtonTag(EditorToolTagRotate, true);
  // Fetched once, before the words and crop tools are closed. The same picture goes to the crop
  // tool's exit and to enterRotateTool, so the hand-over shows no jump.
  UIImagePtr start = modelManager_->syncUpdateRotateAndCropModelToAdjustModel();
  closeWordsForCropOrRotate();
  if (hasEnterCrop_ && cropViewController_) {
    currentInCrop_ = false;
    cropButton_->setSelected(false);
    rotateButton_->setSelected(true);
    std::weak_ptr<ImageEditViewController> weak = weakSelf();
    // The rotate tool is entered only when the crop tool's exit has finished; the callback's copy
    // of the lock handle keeps touches off until then. Without a pending crop, the last line
    // enters it directly.
    cropViewController_->exitCrop(start, [weak, start, entering] {
      auto self = weak.lock();
      if (!self) return;
      self->enterRotateTool(start);
      if (self->cropViewController_) self->cropViewController_->view()->setHidden(true);
    });
    return;
  }
  enterRotateTool(start);
}

void ImageEditViewController::rotateViewControllerDidActive(RotateViewController*) {
  needSave_ = true;
  mergedHDRImageChanged_ = true;
}

// ---- taking a pending result over ---------------------------------------------------------------

void ImageEditViewController::renderPendingCropOrRotate() {
  // A pending crop goes before a pending rotate, and only that tool's button is disabled. With
  // neither pending it returns before the hold, so no lock is left waiting for a render that was
  // not started.
  if (hasEnterCrop_) {
    cropButton_->setEnabled(false);
  } else if (hasEnterRotate_) {
    rotateButton_->setEnabled(false);
  } else {
    return;
  }
  // Held before the request, so that the render cannot finish ahead of the lock.
  previewLock_->hold();  // until the render that takes the crop or rotate over is shown
  ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyRotateCrop);
}

void ImageEditViewController::showTakingOverCropAndRotate(const UIImagePtr& image) {
  std::weak_ptr<ImageEditViewController> weak = weakSelf();
  // Whether this picture takes a crop or rotate over is known now: a hidden rotate tool gives its
  // flag up before the picture is shown, and the big aperture must still be laid out again.
  const bool takingOver = hasEnterCrop_ || hasEnterRotate_;
  // Kept as a closure because it runs either at once or from the rotate tool's exit callback. It
  // captures the editor weakly and checks it again in each later callback, as the editor may be
  // gone by then.
  auto cropStep = [weak, image, takingOver] {
    auto self = weak.lock();
    if (!self) return;
    // A visible crop tool needs the picture to end its exit on: the words model's when stickers
    // were entered, otherwise the new one. The canvas still receives the new image in both cases.
    if (self->hasEnterCrop_ && onScreen(self->cropViewController_)) {
      UIImagePtr shown = self->hasEnterWords_ && self->modelManager_
                             ? self->modelManager_->currentWorkImageForModel(ImageModelKeyWords)
                             : image;
      self->cropViewController_->exitCrop(shown, [weak, image, takingOver] {
        auto s = weak.lock();
        if (!s) return;
        s->showOnCanvas(image, takingOver);
        // The view stays when the user has gone back into the crop tool in the meantime.
        if (!s->currentInCrop_ && s->cropViewController_) s->cropViewController_->view()->setHidden(true);
        s->hasEnterCrop_ = false;
      });
      return;
    }
    // With the crop tool out of sight there is no exit to wait for, so the canvas is updated at
    // once.
    if (self->cropViewController_) self->cropViewController_->exitCrop();
    self->showOnCanvas(image, takingOver);
    self->hasEnterCrop_ = false;
  };
  // Rotate is closed before crop. With rotate visible, cropStep waits for its exit; with rotate
  // hidden, the flag drops to false first, yet showOnCanvas still gets true because takingOver was
  // read earlier.
  if (hasEnterRotate_ && rotateViewController_) {
    if (onScreen(rotateViewController_)) {
      rotateViewController_->exitRotate([weak, cropStep] {
        cropStep();
        auto self = weak.lock();
        if (!self) return;
        if (self->rotateViewController_) self->rotateViewController_->view()->setHidden(true);
        self->hasEnterRotate_ = false;
      });
      return;
    }
    rotateViewController_->exitRotate(nullptr);
    hasEnterRotate_ = false;
  }
  hasEnterRotate_ = false;
  cropStep();
}
