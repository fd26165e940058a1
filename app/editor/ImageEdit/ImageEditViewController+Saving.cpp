// The editor's saving and sharing: the save question on return or open, rendering the full picture
// with its metadata for the host to store, and the share copy.
#include "app/editor/ImageEdit/ImageEditViewController.h"

#include "app/editor/Algorithms/FXAlgorithm.h"
#include "app/editor/ImageEdit/ImageEditViewControllerInternal.h"
#include "app/editor/ImageEdit/WordsViewController.h"
#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "platform/graphics/CGImage.h"
#include "platform/ui/window.h"

#include <new>

using namespace platform;
using namespace image_edit;

namespace {

constexpr double kShareCopyPixels = 1000000;
constexpr double kSaveAlertHeight = 232;

}  // namespace

// ---- save, share, switch, return ----------------------------------------------------------------

bool ImageEditViewController::saveAlertShown() const {
  return alertBackgroundView_ && alertBackgroundView_->superview() != nullptr;
}

void ImageEditViewController::showAlertSheet(const std::shared_ptr<UIView>& sheet, double height) {
  if (auto* w = UIApplication::sharedApplication().keyWindow()) {
    alertBackgroundView_->setFrame(w->bounds());
    w->addSubview(alertBackgroundView_);
    alertBackgroundView_->addSubview(sheet);
  }
  const CGRect mv = mainView_->frame();
  sheet->setFrame(CGRectMake(0, mv.size.height, mv.size.width, height));
  auto alert = sheet;
  UIView::animateWithDuration(0.3, [alert, mv, height] {
    alert->setFrame(CGRectMake(0, mv.size.height - height, mv.size.width, height));
  });
}

void ImageEditViewController::showSaveAlert() { showAlertSheet(saveAlertView_, kSaveAlertHeight); }

void ImageEditViewController::onReturn(UIResponder*) {
  if (!needSave_) {
    returnHomePage();
    return;
  }
  actionSheetMode_ = 0;
  showSaveAlert();
}

void ImageEditViewController::askHostForNextPhoto() {
  auto host = delegate();
  if (!host || !host->respondsToExtImageForEditSwitchBlock()) return;
  std::weak_ptr<ImageEditViewController> weak = weakSelf();
  host->imageEditViewControllerExtImageForEditSwitchBlock(this, [weak](const ExtImagePtr& record) {
    auto self = weak.lock();
    if (!self) return;
    self->selectedExtImage_ = record;
    self->processExtImage(record, false);
    self->selectedExtImage_.reset();
  });
}

void ImageEditViewController::onOpen(UIResponder*) {
  if (needSave_) {
    actionSheetMode_ = 1;
    showSaveAlert();
    return;
  }
  askHostForNextPhoto();
}

void ImageEditViewController::alertVIewButtonsTapped(UIResponder* sender) {
  auto* button = dynamic_cast<UIView*>(sender);
  const int tag = button ? button->tag() : 0;
  const CGRect mv = mainView_->frame();
  auto alert = saveAlertView_;
  auto hdrAlert = hdrAlertView_;
  auto background = alertBackgroundView_;
  UIView::animateWithDuration(
      0.3,
      [alert, hdrAlert, mv] {
        alert->setFrame(CGRectMake(0, mv.size.height, mv.size.width, kSaveAlertHeight));
        hdrAlert->setFrame(CGRectMake(0, mv.size.height, mv.size.width, kHDRAlertHeight));
      },
      [background](bool) { background->removeFromSuperview(); });
  std::weak_ptr<ImageEditViewController> weak = weakSelf();
  switch (tag) {
    case 102: {
      if (hasEnterWords_ && wordsViewController_) wordsViewController_->exitWords(false);
      const int mode = actionSheetMode_;
      const uint64_t photo = session_.load();
      auto host = delegate();
      dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [weak, mode, host, photo] {
        auto self = weak.lock();
        if (!self || !host) return;
        ExtImagePtr record = self->fetchSaveImage();
        if (!record) return;  // nothing to store: the changes stay unsaved and the user was told
        // A picture that could not be stored keeps the editor open with its edits, still unsaved,
        // so that Save can be tried again; the host has told why.
        if (mode == 1) {
          host->imageEditViewControllerEndEditImageReporting(self.get(), record, [weak, photo](bool saved) {
            auto s = weak.lock();
            // Stored; but the editor may have been closed or given another photo meanwhile.
            if (!s || !saved || !s->stillShows(photo)) return;
            s->askHostForNextPhoto();
            s->needSave_ = false;
          });
        } else {
          host->imageEditViewControllerEndEditImageReporting(self.get(), record, [weak, photo](bool saved) {
            auto s = weak.lock();
            if (s && saved && s->stillShows(photo)) s->returnHomePage();
          });
        }
      });
      break;
    }
    case 103:
      if (actionSheetMode_ == 1) askHostForNextPhoto();
      else returnHomePage();
      break;
    case 104:
      needSave_ = true;
      break;
    case 100:
      break;  // the edits stay; the merge is not redone
    case 101:
      clearAllStatus(2);
      if (hdrMerginViewController_) hdrMerginViewController_->ghostWork();
      break;
    default:
      break;
  }
}

UIImagePtr ImageEditViewController::shareCopyOf(const UIImagePtr& picture) {
  if (!picture) return nullptr;
  return pixelCount(picture) > kShareCopyPixels ? UIImageSizeAdditional::scaleImageWithPixel(picture, kShareCopyPixels)
                                                : picture;
}

ExtImagePtr ImageEditViewController::fetchSaveImage() {
  dispatch_semaphore_t sema;
  {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    sema = resizeImageSema_;
  }
  if (sema) {
    dispatch_semaphore_wait(sema, DISPATCH_TIME_FOREVER);
    std::lock_guard<std::mutex> lock(imagesMutex_);
    if (resizeImageSema_ == sema) resizeImageSema_.reset();
    dispatch_semaphore_signal(sema);  // a second waiter for the same reduction goes on too
  }
  UIImagePtr source;
  {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    source = processingFullImage_;
  }
  std::weak_ptr<ImageEditViewController> weak = weakSelf();
  if (!source) {
    // Nothing to render: hand nothing over, keep the changes marked unsaved, tell the user.
    dispatch_async(dispatch_get_main_queue(), [] {
      if (auto app = AppDelegate::getInstance()) {
        app->closeWaitingAlert();
        std::make_shared<QXAlertView>(localized("EditorNothingToSave"))->show();
      }
    });
    return nullptr;
  }
  UIImagePtr picture;
  if (needSave_) {
    dispatch_async(dispatch_get_main_queue(), [] {
      if (auto app = AppDelegate::getInstance()) app->showWaitingAlert(localized("Please waiting..."));
    });
    {
      std::lock_guard<std::mutex> lock(imagesMutex_);
      savedShareImage_.reset();
    }
    try {
      picture = ImageProcessingModelManager::processFullImage(source);
    } catch (const std::bad_alloc&) {
      picture = nullptr;
    }
    if (!picture) {
      // The edits could not be applied to the full picture (memory ran out): storing the photo
      // as it was would drop them under a "saved". Nothing is handed over, the edits stay unsaved
      // and the person is told, so that Save can be tried again.
      dispatch_async(dispatch_get_main_queue(), [] {
        if (auto app = AppDelegate::getInstance()) {
          app->closeWaitingAlert();
          std::make_shared<QXAlertView>(localized("EditorSaveOutOfMemory"))->show();
        }
      });
      return nullptr;
    }
    auto share = shareCopyOf(picture);
    std::lock_guard<std::mutex> lock(imagesMutex_);
    savedShareImage_ = share;
  } else {
    picture = source;
  }
  Dictionary metadata;
  {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    if (!savedShareImage_) savedShareImage_ = shareCopyOf(picture);
    const double w = picture->CGImage()->width(), h = picture->CGImage()->height();
    originalMetadata_.set("PixelWidth", Value(w));
    originalMetadata_.set("PixelHeight", Value(h));
    Dictionary exif;
    if (const Value* old = originalMetadata_.get("{Exif}"))
      if (const Dictionary* d = old->dictionary()) exif = *d;
    exif.set("PixelXDimension", Value(w));
    exif.set("PixelYDimension", Value(h));
    originalMetadata_.set("{Exif}", Value(exif));
    // The picture is rendered upright: an orientation left in the metadata would turn it again.
    if (originalMetadata_.contains("Orientation")) originalMetadata_.set("Orientation", Value(1));
    if (SettingsModel::getInstance().bNormalSave() || isComeFromHDR())
      originalMetadata_.remove(kExtImageMetadataFileName);
    metadata = originalMetadata_;
  }
  auto exposed = std::make_shared<ExposedImage>(picture, std::nullopt, ExposurePlain);
  return std::make_shared<ExtImage>(std::vector<ExposedImagePtr>{exposed}, metadata);
}

void ImageEditViewController::onShareAndSave(UIResponder*) {
  shareAndSaveButton_->setUserInteractionEnabled(false);
  if (needSave_) {
    if (auto app = AppDelegate::getInstance()) app->showWaitingAlert(localized("Please waiting..."));
  } else {
    shareLock_.hold();
  }
  if (hasEnterWords_ && wordsViewController_) wordsViewController_->exitWords(false);
  auto host = delegate();
  std::weak_ptr<ImageEditViewController> weak = weakSelf();
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [weak, host] {
    auto self = weak.lock();
    if (!self) return;
    const bool answers = host && host->respondsToShareImage();
    if (answers) {
      host->imageEditViewControllerShareImage(self.get(), nullptr, self->needSave_);
      ExtImagePtr record = self->fetchSaveImage();
      if (record) host->imageEditViewControllerShareImage(self.get(), record, self->needSave_);
    }
    dispatch_async(dispatch_get_main_queue(), [weak, answers] {
      auto s = weak.lock();
      if (!s) return;
      s->shareAndSaveButton_->setUserInteractionEnabled(true);
      // The host has been handed the picture (and has shown the share screen), or there was none
      // to hand over: either way nothing more is coming to wait for.
      s->shareLock_.release();
      if (!answers)
        if (auto app = AppDelegate::getInstance()) app->closeWaitingAlert();
    });
  });
}

bool ImageEditViewController::stillShows(uint64_t session) const { return session_.load() == session; }

void ImageEditViewController::returnHomePage() {
  ++session_;
  ImageProcessingModelManager::clearAllImageModels();
  isComeFromHDR_ = false;
  animationExitImageEdit();
  bottomEditView_->setFrame(CGRectMake(0, 0, 560, 49));
  bottomScrollView_->setContentSize(CGSizeMake(560, 49));
  hdrButton_->setHidden(true);
  auto host = delegate();
  if (host && host->respondsToExitImageEditViewController()) host->exitImageEditViewController(this);
}

void ImageEditViewController::animationExitImageEdit() {
  auto v = view();
  std::weak_ptr<ImageEditViewController> weak = weakSelf();
  const uint64_t session = session_.load();
  UIView::animateWithDuration(0.6, [v] { v->setAlpha(0); }, [weak, v, session](bool) {
    v->setAlpha(1.0);
    // Opened again (or closed once more) while this fade ran: what is shown now is not this
    // close's to take away.
    auto self = weak.lock();
    if (self && !self->stillShows(session)) return;
    v->removeFromSuperview();
    if (self) self->clearAllStatus(1);
    // The photo's pictures and the effect pictures its renders used are freed, and their memory
    // goes back to the system, not to the screen that comes next (the home screen keeps this one
    // for the next photo, with nothing in it).
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [] {
      FXAlgorithm::releaseCachedPictures();
      releaseFreedPictureMemory();
    });
  });
}
