#include "app/editor/ImageEdit/ImageEditViewController.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/editor/ImageEdit/ImageEditViewControllerInternal.h"
#include "app/editor/ImageEdit/WordsViewController.h"
#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "platform/graphics/CGImage.h"
#include "platform/ui/alert.h"
#include "platform/ui/label.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;
using namespace image_edit;

namespace {

int pixelWidth(const UIImagePtr& image) { return image && image->CGImage() ? image->CGImage()->width() : 0; }

}  // namespace

double editorPixelBudget(const std::optional<std::string>& modelName, int quality) {
  if (quality < 0 || quality > 2) quality = 1;
  static const double ipod[3] = {700000, 700000, 700000};
  static const double iphone4s[3] = {5100000, 3000000, 1500000};
  static const double iphone5[3] = {8100000, 5000000, 2000000};
  if (modelName && *modelName == "iPod Touch") return ipod[quality];
  if (modelName && *modelName == "iPhone 4S") return iphone4s[quality];
  if (modelName && *modelName == "iPhone 5") return iphone5[quality];
  return iphone4s[quality];
}

UIImagePtr editorReducedImage(const UIImagePtr& image, double pixel) {
  if (!image || !image->CGImage()) return image;
  const auto& src = image->CGImage();
  const double w = image->size().width, h = image->size().height;
  if (w * h < pixel) return image;
  // Upright pictures at scale 1 (every photo the camera and the store hand over) are reduced by
  // area averaging straight from their pixels; any other goes through the drawing helper.
  if (image->imageOrientation() != UIImageOrientationUp || image->scale() != 1.0)
    return UIImageSizeAdditional::scaleImageWithPixel(image, pixel);
  const double s = std::sqrt(pixel / (w * h));
  const int dw = static_cast<int>(std::ceil(static_cast<float>(w * s)));
  const int dh = static_cast<int>(std::ceil(static_cast<float>(h * s)));
  auto out = CGImage::create(dw, dh, true);
  cv::Mat from(src->height(), src->width(), CV_8UC4, const_cast<uint8_t*>(src->row(0)), src->bytesPerRow());
  cv::Mat to(dh, dw, CV_8UC4, out->row(0), out->bytesPerRow());
  cv::resize(from, to, to.size(), 0, 0, cv::INTER_AREA);
  return UIImage::imageWithCGImage(out, 1.0, UIImageOrientationUp);
}

double currentEditorPixelBudget() {
  return editorPixelBudget(UIDeviceHardware::platformString(), SettingsModel::getInstance().processImageQuality());
}

ImageEditViewController::ImageEditViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

ImageEditViewController::~ImageEditViewController() {
  if (canvasScrollView_) canvasScrollView_->setDelegate(nullptr);
}

std::weak_ptr<ImageEditViewController> ImageEditViewController::weakSelf() {
  return std::static_pointer_cast<ImageEditViewController>(shared_from_this());
}

bool ImageEditViewController::tallScreen() const {
  auto app = AppDelegate::getInstance();
  return app ? app->isNewRatioOfScreen() : true;
}

void ImageEditViewController::releaseTouchLocks() {
  previewLock_->release();
  shareLock_.release();
}

void ImageEditViewController::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  // Nothing this screen waits for may keep the screens that follow it deaf.
  releaseTouchLocks();
}

// ---- loading ------------------------------------------------------------------------------------

void ImageEditViewController::bindNib(NibBinder& b) {
  b.outlet("mainView", mainView_);
  b.outlet("titleImageView", titleImageView_);
  b.outlet("topBarImageView", topBarImageView_);
  b.outlet("canvasScrollView", canvasScrollView_);
  b.outlet("imageCanvas", imageCanvas_);
  b.outlet("returnButton", returnButton_);
  b.outlet("openButton", openButton_);
  b.outlet("shareAndSaveButton", shareAndSaveButton_);
  b.outlet("editButton", editButton_);
  b.outlet("cropButton", cropButton_);
  b.outlet("fxButton", fxButton_);
  b.outlet("bigApertureButton", bigApertureButton_);
  b.outlet("oneTapEnhanceButton", oneTapEnhanceButton_);
  b.outlet("borderButton", borderButton_);
  b.outlet("rotateButton", rotateButton_);
  b.outlet("hdrButton", hdrButton_);
  b.outlet("wordsButton", wordsButton_);
  b.outlet("bottomScrollView", bottomScrollView_);
  b.outlet("bottomEditView", bottomEditView_);
  b.outlet("bottomAnimationAreaView", bottomAnimationAreaView_);
  b.outlet("saveAlertView", saveAlertView_);
  b.outlet("alertBackgroundView", alertBackgroundView_);
  b.outlet("hdrAlertView", hdrAlertView_);
  b.action("onBorder:", [this](NibBinder::Sender s) { onBorder(s); });
  b.action("onHDR:", [this](NibBinder::Sender s) { onHDR(s); });
  b.action("onReturn:", [this](NibBinder::Sender s) { onReturn(s); });
  b.action("onOpen:", [this](NibBinder::Sender s) { onOpen(s); });
  b.action("onShareAndSave:", [this](NibBinder::Sender s) { onShareAndSave(s); });
  b.action("onOneTapEnhance:", [this](NibBinder::Sender s) { onOneTapEnhance(s); });
  b.action("onFX:", [this](NibBinder::Sender s) { onFX(s); });
  b.action("onEdit:", [this](NibBinder::Sender s) { onEdit(s); });
  b.action("onCrop:", [this](NibBinder::Sender s) { onCrop(s); });
  b.action("onRotate:", [this](NibBinder::Sender s) { onRotate(s); });
  b.action("onBigAperture:", [this](NibBinder::Sender s) { onBigAperture(s); });
  b.action("onWords:", [this](NibBinder::Sender s) { onWords(s); });
  b.action("alertVIewButtonsTapped:", [this](NibBinder::Sender s) { alertVIewButtonsTapped(s); });
}

void ImageEditViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  toolBarSwitchAnimationFinished_ = true;
  hasEnterCrop_ = hasEnterRotate_ = hasEnterWords_ = currentInCrop_ = didComeFromHDR_ = false;
  currentSelectedButtonTag_ = -1;
  bottomScrollView_->setContentSize(CGSizeMake(560, 49));
  std::weak_ptr<ImageEditViewController> weak = weakSelf();
  tapGesture_ = std::make_shared<UITapGestureRecognizer>([weak](UITapGestureRecognizer* g) {
    if (auto self = weak.lock()) self->handleTap(g);
  });
  tapGesture_->setNumberOfTapsRequired(2);
  canvasScrollView_->addGestureRecognizer(tapGesture_);
  canvasScrollView_->setZoomScale(1.0);
  canvasScrollView_->setDelegate(this);
  for (auto* b : {returnButton_.get(), openButton_.get(), shareAndSaveButton_.get(), editButton_.get(),
                  cropButton_.get(), fxButton_.get(), bigApertureButton_.get(), oneTapEnhanceButton_.get(),
                  borderButton_.get(), rotateButton_.get(), hdrButton_.get(), wordsButton_.get()})
    b->setExclusiveTouch(true);
  canvasScrollView_->setExclusiveTouch(true);
  alertBackgroundView_->removeFromSuperview();  // shown over the key window only while asking
  for (int tag = 102; tag <= 104; ++tag)
    if (auto v = saveAlertView_->viewWithTag(tag)) v->setExclusiveTouch(true);
  rotateViewController()->view()->setHidden(true);
  const std::pair<int, const char*> alertButtons[] = {{100, "EditorHDRAlertKeep"},     {101, "EditorHDRAlertRedo"},
                                                      {102, "EditorSaveAlertSave"},    {103, "EditorSaveAlertDiscard"},
                                                      {104, "EditorSaveAlertCancel"}};
  for (const auto& [tag, key] : alertButtons)
    if (auto b = std::dynamic_pointer_cast<UIButton>((tag < 102 ? hdrAlertView_ : saveAlertView_)->viewWithTag(tag))) {
      b->setExclusiveTouch(true);
      b->setTitle(localized(key), UIControlStateNormal);
    }
  if (auto message = std::dynamic_pointer_cast<UILabel>(hdrAlertView_->viewWithTag(105)))
    message->setText(localized("EditorHDRAlertMessage"));
}

void ImageEditViewController::viewDidUnload() {
  if (canvasScrollView_) canvasScrollView_->setDelegate(nullptr);
  mainView_.reset(); bottomEditView_.reset(); bottomAnimationAreaView_.reset(); saveAlertView_.reset();
  alertBackgroundView_.reset(); hdrAlertView_.reset(); titleImageView_.reset(); topBarImageView_.reset(); imageCanvas_.reset();
  canvasScrollView_.reset(); bottomScrollView_.reset(); returnButton_.reset(); openButton_.reset();
  shareAndSaveButton_.reset(); editButton_.reset(); cropButton_.reset(); fxButton_.reset();
  bigApertureButton_.reset(); oneTapEnhanceButton_.reset(); borderButton_.reset(); rotateButton_.reset();
  hdrButton_.reset(); wordsButton_.reset(); tapGesture_.reset();
  // The tools that hold nothing the user made are built again on next use; the effects, words and
  // HDR tools stay.
  borderViewController_.reset(); bigApertureViewController_.reset(); adjustViewController_.reset();
  rotateViewController_.reset(); cropViewController_.reset(); oneTapEnhanceViewController_.reset();
  UIViewController::viewDidUnload();
}

// ---- opening ------------------------------------------------------------------------------------

void ImageEditViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (isComeFromHDR()) return;
  if (previewImage_) {
    isNewImageForBigAperture_ = true;
    return;
  }
  if (!selectedExtImage_) return;  // shown again without a new photo
  processExtImage(selectedExtImage_, true);
  selectedExtImage_.reset();
}

void ImageEditViewController::setFullImage(const UIImagePtr& image) {
  std::lock_guard<std::mutex> lock(imagesMutex_);
  fullImage_ = image;
}
UIImagePtr ImageEditViewController::fullImage() const {
  std::lock_guard<std::mutex> lock(imagesMutex_);
  return fullImage_;
}
void ImageEditViewController::setOriginalMetadata(const Dictionary& d) {
  std::lock_guard<std::mutex> lock(imagesMutex_);
  originalMetadata_ = d;
}
Dictionary ImageEditViewController::originalMetadata() const {
  std::lock_guard<std::mutex> lock(imagesMutex_);
  return originalMetadata_;
}
UIImagePtr ImageEditViewController::processingFullImage() const {
  std::lock_guard<std::mutex> lock(imagesMutex_);
  return processingFullImage_;
}
UIImagePtr ImageEditViewController::savedShareImage() const {
  std::lock_guard<std::mutex> lock(imagesMutex_);
  return savedShareImage_;
}

void ImageEditViewController::processExtImage(const ExtImagePtr& record, bool opening) {
  // A record that cannot be opened never costs the user the photo already open.
  const bool usable = record && record->isValid() && (record->isHDR() || record->fullImage());
  if (!usable) {
    if (opening) animationExitImageEdit();
    else canvasScrollView_->setHidden(false);
    return;
  }
  ++session_;
  isNewImageForBigAperture_ = true;
  canvasScrollView_->setZoomScale(1.0, false);
  if (!opening) clearAllStatus(1);
  if (record->isHDR()) {
    needSave_ = true;
    // The merge screen locks the touches from here until its merge has ended.
    enterHDR(record);
    return;
  }
  needSave_ = record->isFromSystemAlbum();
  changeBottomToolBar(false);
  titleImageView_->setImage(UIImage::imageNamed("on_font_tapEnhance.png"));
  UIImagePtr full = record->fullImage();
  {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    originalMetadata_ = record->metaData();
    fullImage_ = full;
  }
  previewImage_ = record->fullscreenImage();
  if (!previewImage_) previewImage_ = UIImageSizeAdditional::scaleToSizeMin(full, 600);
  // The reduction starts once the work image is made: both spread over every core, and the
  // canvas waits only for the work image.
  fetchProcessingFullImage();
  updateImageEditUI();
}

void ImageEditViewController::fetchProcessingFullImage() {
  dispatch_semaphore_t sema = dispatch_semaphore_create(0);
  UIImagePtr full;
  uint64_t photo;
  {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    resizeImageSema_ = sema;
    full = fullImage_;
    photo = photoGeneration_;
  }
  const double budget = currentEditorPixelBudget();
  std::weak_ptr<ImageEditViewController> weak = weakSelf();
  // The block owns its picture and its semaphore; the screen's fields are touched only to publish,
  // and only while the photo it was made for is still open.
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [weak, full, sema, photo, budget]() mutable {
    const double count = pixelCount(full);
    UIImagePtr reduced = full && count > budget ? editorReducedImage(full, budget) : full;
    const bool wasReduced = reduced != full;
    if (auto self = weak.lock()) {
      std::lock_guard<std::mutex> lock(self->imagesMutex_);
      if (self->photoGeneration_ == photo && !self->processingFullImage_) {
        self->processingFullImage_ = reduced;
        self->fullImage_.reset();
      }
    }
    // The full-resolution picture goes as soon as the reduced one exists: its memory back to the
    // system, not kept for pictures of its size that editing never makes.
    full.reset();
    reduced.reset();
    dispatch_semaphore_signal(sema);
    if (wasReduced) releaseFreedPictureMemory();
  });
}

void ImageEditViewController::updateImageEditUI() {
  ImageProcessingModelManager::clearAllImageModels();
  updatePreviewImage(previewImage_);
  modelManager_ = ImageProcessingModelManager::sharedManager();
  modelManager_->setDelegate(std::static_pointer_cast<ImageEditViewController>(shared_from_this()));
  modelManager_->setWorkImage(previewImage_);
  if (!isComeFromHDR()) addOneTapEnhaceView();
}

// ---- canvas -------------------------------------------------------------------------------------

void ImageEditViewController::calculateCanvasImageFrame(const UIImagePtr& image) {
  if (!image) return;
  const double H = tallScreen() ? 399 : 313;
  const double w = image->size().width, h = image->size().height;
  if (w <= 0 || h <= 0) return;
  if (w / h > 300.0 / H) {
    previewImageScale_ = w / 300.0;
    const double shownH = h / previewImageScale_;
    canvasImageFrame_ = CGRectMake(0, (H - shownH) / 2, 300, shownH);
  } else {
    previewImageScale_ = h / H;
    const double shownW = w / previewImageScale_;
    canvasImageFrame_ = CGRectMake((300 - shownW) / 2, 0, shownW, H);
  }
  // Until the reduction ends the reduced picture's width is not known: derive it from the full
  // picture and the budget, so tools measure in the pixels the final render will have.
  double r = 1.0;
  UIImagePtr reduced, full;
  {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    reduced = processingFullImage_;
    full = fullImage_;
  }
  const int pw = pixelWidth(previewImage_);
  if (reduced && pw > 0) {
    r = static_cast<double>(pixelWidth(reduced)) / pw;
  } else if (full && pw > 0) {
    const double count = pixelCount(full), budget = currentEditorPixelBudget();
    const double scale = count > budget ? std::sqrt(budget / count) : 1.0;
    r = std::ceil(pixelWidth(full) * scale) / pw;  // the reduction's integral size
  }
  fullImageScale_ = r * previewImageScale_;
}

void ImageEditViewController::configureCanvasScrollView(const UIImagePtr& image) {
  calculateCanvasImageFrame(image);
  // The place is the canvas's at zoom 1.0. A zoom on its way back to 1.0 (animated) keeps its scale
  // until it ends, and a frame given now would be taken at that scale (the canvas would end the
  // animation at a fraction of the fitted size): the canvas gets the fitted size as its own, and
  // each step of the zoom places it.
  const CGRect f = CGRectOffset(canvasImageFrame_, 10, 8);
  CGRect b = imageCanvas_->bounds();
  b.size = f.size;
  imageCanvas_->setBounds(b);
  imageCanvas_->setCenter(CGPointMake(CGRectGetMidX(f), CGRectGetMidY(f)));
}

std::shared_ptr<UIView> ImageEditViewController::viewForZoomingInScrollView(UIScrollView*) { return imageCanvas_; }

void ImageEditViewController::scrollViewDidZoom(UIScrollView* sv) {
  CGRect f = imageCanvas_->frame();
  f.origin.x = std::max(0.0, (sv->bounds().size.width - f.size.width) / 2);
  f.origin.y = std::max(0.0, (sv->bounds().size.height - f.size.height) / 2);
  imageCanvas_->setFrame(f);
}

void ImageEditViewController::handleTap(UIGestureRecognizer* g) {
  auto& menu = UIMenuController::sharedMenuController();
  if (menu.isMenuVisible()) menu.setMenuVisible(false, true);
  if (g && g->state() != UIGestureRecognizerStateRecognized) return;
  canvasScrollView_->setZoomScale(canvasScrollView_->zoomScale() != 1.0 ? 1.0 : 2.0, true);
}

void ImageEditViewController::ImageProcessingModelManagerResultImage(ImageProcessingModelManager* manager,
                                                                     const UIImagePtr& resultImage,
                                                                     uint64_t generation) {
  std::weak_ptr<ImageEditViewController> weak = weakSelf();
  std::weak_ptr<ImageProcessingModelManager> mgr =
      manager ? manager->weak_from_this() : std::weak_ptr<ImageProcessingModelManager>();
  dispatch_async(dispatch_get_main_queue(), [weak, mgr, resultImage, generation] {
    auto self = weak.lock();
    auto m = mgr.lock();
    if (!self || !m || !m->isCurrentGeneration(generation)) return;
    if (!self->hasEnterCrop_ && !self->hasEnterRotate_ && !self->hasEnterWords_) {
      self->needSave_ = true;
      self->mergedHDRImageChanged_ = true;
    }
    // On the HDR tool the words tool is closed: its stickers went into the model on the way here,
    // and this picture must not bring the tool back over the HDR bar.
    if (self->hdrButton_->selected()) self->hasEnterWords_ = false;
    // No touch until the picture is shown (after a crop's or rotate's exit animation, it may be).
    self->previewLock_->hold();
    self->updatePreviewImage(resultImage);
  });
}

void ImageEditViewController::showOnCanvas(const UIImagePtr& image, bool takingOverCropOrRotate) {
  if (imageCanvas_->hidden()) {
    imageCanvas_->setHidden(false);
    imageCanvas_->setImage(image);
  } else {
    imageCanvas_->setImage(image);
    auto fade = CATransition::animation();
    fade->setDuration(0.15);
    fade->setType(kCATransitionFade);
    fade->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
    imageCanvas_->layer()->addAnimation(fade, "animation");
  }
  imageCanvas_->layer()->setShadowOffset(CGSizeMake(0, 2));
  imageCanvas_->layer()->setShadowOpacity(0.8);
  imageCanvas_->layer()->setShadowRadius(3.0);
  imageCanvas_->setAlpha(1.0);
  imageCanvas_->setHidden(false);
  if (hasEnterWords_) {
    std::weak_ptr<ImageEditViewController> weak = weakSelf();
    layOutWords(modelManager_ ? modelManager_->currentWorkImageForModel(ImageModelKeyWords) : image, [weak] {
      auto self = weak.lock();
      if (!self || !self->wordsViewController_) return;
      self->imageCanvas_->setHidden(true);
      self->wordsViewController_->view()->setHidden(false);
      self->wordsViewController_->wordsToolBarView()->setUserInteractionEnabled(true);
    });
  } else if (wordsViewController_ && wordsViewController_->isViewLoaded()) {
    wordsViewController_->view()->setHidden(true);
  }
  if (cropButton_) cropButton_->setEnabled(true);
  if (rotateButton_) rotateButton_->setEnabled(true);
  if (modelManager_ && modelManager_->curStartModel() == ImageModelKeyBigAperture) {
    if (takingOverCropOrRotate) layOutBigAperture(image);
    isNewImageForBigAperture_ = false;
  }
  // The picture the screen waited for is shown; a tool bar still sliding keeps its own lock.
  previewLock_->release();
  if (shareAndSaveButton_->userInteractionEnabled())
    if (auto app = AppDelegate::getInstance()) app->closeWaitingAlert();
}

void ImageEditViewController::updatePreviewImage(const UIImagePtr& image) {
  if (canvasScrollView_->zoomScale() != 1.0) canvasScrollView_->setZoomScale(1.0, true);
  configureCanvasScrollView(image);
  canvasScrollView_->setDelegate(this);
  showTakingOverCropAndRotate(image);
}
