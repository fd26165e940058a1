// The album's full-screen preview: refresh, footers, the records it hands on, export, delete,
// the information pages and the return to the album.
#include "app/album/AlbumPreViewViewController.h"

#include <algorithm>
#include <filesystem>

#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "platform/assets/AssetsLibrary.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/alert.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {
// Drives the full-screen photo pager: it copies the record list from the data source, shows one
// record with the footer that fits it, and passes the current photo on for editing, sharing,
// collage, export or deletion. Most steps meet in refreshWithAnimation, which reloads the list,
// clamps the index and then sets up pager, title and footer. The longer tasks share one flag,
// isExclusiveTaskRuning_: it is raised before their animations start and lowered in a later
// callback, and taps that find it raised are dropped. Animation and library callbacks hold the
// controller weakly and lock it again before touching its state.
enum HandOff { kEdit, kShare, kCollage };

// The pixel budget of a collage picture on this device.
double collagePixelBudget() {
  // An unknown model gets the smaller budget, the same as an iPod: 350000 pixels is about 591 x
  // 591, 700000 about 837 x 837.
  auto model = UIDeviceHardware::platformString();
  return (!model || model->find("iPod") != std::string::npos) ? 350000 : 700000;
}
}  // namespace

AlbumPreViewViewController::AlbumPreViewViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

// The pager and the question are shared objects that may outlive this controller, and they were
// handed it as a bare delegate pointer. Clearing the pointer here keeps a late callback from
// reaching a destroyed object.
AlbumPreViewViewController::~AlbumPreViewViewController() {
  if (photoViewController_) photoViewController_->setDelegate(nullptr);
  if (exportAgainQuestion_) exportAgainQuestion_->setDelegate(nullptr);
}

// Picks between the two fixed layouts used throughout, 568 or 480 points high. Without an
// application delegate the tall one is assumed.
bool AlbumPreViewViewController::tallScreen() const {
  auto app = AppDelegate::getInstance();
  return !app || app->isNewRatioOfScreen();
}

// Creates the pager on first use and keeps it afterwards, also across viewDidUnload, which resets
// only the outlets. The delegate is set again on each call, so whoever gets the pager from here
// gets it wired to this controller.
std::shared_ptr<PhotoPreViewController> AlbumPreViewViewController::photoViewController() {
  if (!photoViewController_) photoViewController_ = std::make_shared<PhotoPreViewController>();
  photoViewController_->setDelegate(this);
  return photoViewController_;
}

void AlbumPreViewViewController::bindNib(NibBinder& b) {
  b.outlet("headerBar", headerBar);
  b.outlet("footerBar", footerBar);
  b.outlet("commonFooterBar", commonFooterBar);
  b.outlet("hdrFooterBar", hdrFooterBar);
  b.outlet("contentView", contentView);
  b.outlet("titleLabel", titleLabel);
  b.outlet("returnButton", returnButton);
  b.outlet("infoButton", infoButton);
  b.outlet("editButton", editButton);
  b.outlet("shareButton", shareButton);
  b.outlet("collageButton", collageButton);
  b.outlet("exportButton", exportButton);
  b.outlet("deleteButton", deleteButton);
  b.outlet("hdrEditButton", hdrEditButton);
  b.outlet("hdrExportButton", hdrExportButton);
  b.outlet("hdrDeleteButton", hdrDeleteButton);
  b.outlet("alertBackgroundView", alertBackgroundView);
  b.outlet("deleteAlertView", deleteAlertView);
  b.outlet("imagesScrollBackView", imagesScrollBackView);
  b.outlet("singlePhotoPreView", singlePhotoPreView);
  b.outlet("hdrPhotoPreView", hdrPhotoPreView);
  b.action("alertVIewButtonsTapped:", [this](NibBinder::Sender s) { alertVIewButtonsTapped(s); });
  b.action("returnButtonTapped:", [this](NibBinder::Sender s) { returnButtonTapped(s); });
  b.action("infoButtonTapped:", [this](NibBinder::Sender s) { infoButtonTapped(s); });
  b.action("deleteButtonTapped:", [this](NibBinder::Sender s) { deleteButtonTapped(s); });
  b.action("exportButtonTapped:", [this](NibBinder::Sender s) { exportButtonTapped(s); });
  b.action("collageButtonTapped:", [this](NibBinder::Sender s) { collageButtonTapped(s); });
  b.action("editButtonTapped:", [this](NibBinder::Sender s) { editButtonTapped(s); });
  b.action("shareButtonTapped:", [this](NibBinder::Sender s) { shareButtonTapped(s); });
}

void AlbumPreViewViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // Exclusive touch keeps two of these buttons from being pressed at the same moment, which would
  // start two tasks from one gesture.
  for (auto* btn : {&returnButton, &infoButton, &editButton, &shareButton, &collageButton, &exportButton,
                    &deleteButton, &hdrEditButton, &hdrExportButton, &hdrDeleteButton})
    if (*btn) (*btn)->setExclusiveTouch(true);
  // 101 and 102 are the tags alertVIewButtonsTapped tells apart: 101 deletes, 102 goes back to the
  // photo. Changing them means changing both places.
  if (deleteAlertView)
    for (int tag : {101, 102})
      if (auto v = deleteAlertView->viewWithTag(tag)) v->setExclusiveTouch(true);
  // The album carries the two bars into its own view; the delete sheet goes to the window.
  if (headerBar) headerBar->removeFromSuperview();
  if (footerBar) footerBar->removeFromSuperview();
  if (alertBackgroundView) alertBackgroundView->removeFromSuperview();
  if (deleteAlertView) deleteAlertView->removeFromSuperview();
  // Both footers live inside footerBar and start hidden. showFooter later reveals the one that
  // suits the current photo, and since the other is still hidden then, the first one appears
  // without a cross-fade.
  for (auto* bar : {&commonFooterBar, &hdrFooterBar})
    if (*bar) {
      (*bar)->setHidden(true);
      if (footerBar) footerBar->addSubview(*bar);
    }
}

// Outlets can be null from here until the nib is bound again, which is why the other methods test
// them before use. The photo list, the index and the pager stay.
void AlbumPreViewViewController::viewDidUnload() {
  headerBar.reset();
  footerBar.reset();
  commonFooterBar.reset();
  hdrFooterBar.reset();
  contentView.reset();
  titleLabel.reset();
  returnButton.reset();
  infoButton.reset();
  editButton.reset();
  shareButton.reset();
  collageButton.reset();
  exportButton.reset();
  deleteButton.reset();
  hdrEditButton.reset();
  hdrExportButton.reset();
  hdrDeleteButton.reset();
  alertBackgroundView.reset();
  deleteAlertView.reset();
  imagesScrollBackView.reset();
  singlePhotoPreView.reset();
  hdrPhotoPreView.reset();
  UIViewController::viewDidUnload();
}

// Finds the view that carries the progress HUD. Showing and hiding must name the same view, so the
// tasks keep the result in a local and pass it to their callbacks instead of asking again.
// isViewLoaded is tested first so that asking for the window does not load the view.
std::shared_ptr<UIView> AlbumPreViewViewController::windowTopView() {
  UIWindow* w = isViewLoaded() ? view()->window() : nullptr;
  if (!w) w = UIApplication::sharedApplication().keyWindow();
  if (w && !w->subviews().empty()) return w->subviews().front();
  return view();
}

void AlbumPreViewViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // Clears a HUD that may still be on the window's view when the preview comes back on screen.
  ProgressHUD::hideHUDForView(windowTopView(), true);
  // -1 means "no page chosen yet": refreshWithAnimation then takes the index from the data source.
  // Any other value would keep the page of the previous visit.
  currentShowingIndex_ = -1;
  isShowingInfo_ = false;
  refreshWithAnimation(false);
}

void AlbumPreViewViewController::setTitleForIndex(int index) {
  const int count = static_cast<int>(photos_.size());
  // Capped at the count: index 2 of 5 photos gives "3 / 5", and index 5 of 5 would still give "5 /
  // 5".
  const int shown = index + 1 < count ? index + 1 : count;
  if (titleLabel) titleLabel->setText(std::to_string(shown) + " / " + std::to_string(count));
}

// Rebuilds the page from the data source. The order matters: the list comes first, then the index
// is chosen and clamped against it, then the pager gets its settings, and only then is it told to
// refresh. Title and toolbar come last because they read the settled index. An empty list leaves
// the preview instead.
void AlbumPreViewViewController::refreshWithAnimation(bool animated) {
  photos_ = dataSource ? dataSource->photos() : std::vector<Photo_v1Ptr>();
  if (photos_.empty()) {
    // returnButtonTapped does nothing while the flag is up, and after a deletion it is still up
    // here. Without lowering it first, deleting the last remaining photo would leave an empty
    // preview on screen.
    isExclusiveTaskRuning_.store(false);
    returnButtonTapped(nullptr);
    isExclusiveTaskRuning_.store(true);
    return;
  }
  const bool tall = tallScreen();
  auto pager = photoViewController();
  pager->setArrayPhotos(photos_);
  // The page size must match the content frame set below: 476 high from the top on a tall screen,
  // 388 high starting at 43 on the short one.
  pager->setPerImageSize(CGSizeMake(320, tall ? 476 : 388));
  if (contentView) contentView->setFrame(CGRectMake(0, tall ? 0 : 43, 320, tall ? 476 : 388));

  const int count = static_cast<int>(photos_.size());
  if (currentShowingIndex_ < 0) currentShowingIndex_ = dataSource ? static_cast<int>(dataSource->currentIndex()) : 0;
  // After the last photo is deleted the old index points past the end: with 5 photos and index 4,
  // the list shrinks to 4 and the index becomes 3, the new last photo.
  if (currentShowingIndex_ >= count) currentShowingIndex_ = count - 1;

  pager->setCurrentIndex(currentShowingIndex_);
  pager->setIsShowingInfo(isShowingInfo_);
  auto pagerView = pager->view();
  if (contentView) contentView->addSubview(pagerView);
  if (animated) {
    pagerView->setAlpha(0);
    UIView::animateWithDuration(0.3, [pagerView] { pagerView->setAlpha(1); });
  }
  pager->refresh();

  setTitleForIndex(currentShowingIndex_);
  if (infoButton) infoButton->setHidden(isShowingInfo_);
  updateToolBar();
}

// Answers from the recorded size when it can, and loads the full picture only when the record has
// no usable size or reaches 4500. A record of 4000 x 3000 passes at once; one of 4600 x 3000 is
// checked against the file. Exactly 4500 fails the quick test but passes the second. A picture
// that can't be loaded counts as valid.
bool AlbumPreViewViewController::isValidSizeToEdit(Photo_v1* photo) {
  if (!photo) return false;
  const double w = photo->pixelwidth().doubleValue(), h = photo->pixelheight().doubleValue();
  if (w > 0 && w < 4500 && h > 0 && h < 4500) return true;
  UIImagePtr full = ImagePathHelper::fullImageOfPhto(photo);
  if (!full) return true;
  return !(full->size().width > 4500 || full->size().height > 4500);
}

// Gives null for an empty list or an index outside it, including the -1 set by viewWillAppear, so
// callers test the result rather than the index.
Photo_v1Ptr AlbumPreViewViewController::currentPhoto() const {
  if (photos_.empty() || currentShowingIndex_ < 0 || currentShowingIndex_ >= static_cast<int>(photos_.size()))
    return nullptr;
  return photos_[static_cast<size_t>(currentShowingIndex_)];
}

void AlbumPreViewViewController::showFooter(const std::shared_ptr<UIView>& show, const std::shared_ptr<UIView>& hide) {
  if (!show || !footerBar) return;
  show->setHidden(false);
  show->setFrame(CGRectMake(0, 0, 320, 52));
  if (show->superview() != footerBar.get()) footerBar->addSubview(show);
  // The cross-fade runs only when the other footer is visible, that is, when paging between an HDR
  // photo and a plain one. Otherwise the lines above have already shown the right footer.
  if (hide && !hide->isHidden()) {
    UIView::transitionWithView(footerBar, 0.3, UIViewAnimationOptionTransitionCrossDissolve,
                               [show, hide] {
                                 hide->setHidden(true);
                                 show->setHidden(false);
                               },
                               nullptr);
  }
}

// Must run after each change of currentShowingIndex_ or photos_, since it derives footer and
// enabled buttons from the current photo. Without a photo it leaves the footers as they are.
void AlbumPreViewViewController::updateToolBar() {
  auto photo = currentPhoto();
  if (!photo) return;
  if (photo->isHDRPhoto()) {
    showFooter(hdrFooterBar, commonFooterBar);
  } else {
    showFooter(commonFooterBar, hdrFooterBar);
    // Collage goes by isValidSizeToEdit above, which may read the picture file, while the edit
    // buttons go by the record's own isValidSizeForEdit. The two answers can differ for the same
    // photo.
    if (collageButton) collageButton->setEnabled(isValidSizeToEdit(photo.get()));
  }
  const bool editable = photo->isValidSizeForEdit();
  if (editButton) editButton->setEnabled(editable);
  if (hdrEditButton) hdrEditButton->setEnabled(editable);
}

// Builds the picture set for the editor and for sharing: one exposure marked ExposurePlain for a
// plain photo, or one for each full picture of an HDR series, numbered from 0 in the order of the
// files.
ExtImagePtr AlbumPreViewViewController::extImageForEditOfCurrentPhoto() const {
  auto photo = currentPhoto();
  if (!photo) return nullptr;
  std::vector<ExposedImagePtr> exposures;
  if (!photo->isHDRPhoto()) {
    exposures.push_back(std::make_shared<ExposedImage>(
        ImagePathHelper::fullImageOfPhto(photo.get()), std::nullopt,
        UIImageSizeAdditional::scaleToSizeMin(ImagePathHelper::fullScreenImageOfPhoto(photo.get()), 600),
        ImagePathHelper::thumbImageOfPhto(photo.get()), ExposurePlain));
  } else {
    auto fulls = ImagePathHelper::fullImagesOfPhoto(photo.get());
    auto screens = ImagePathHelper::fullScreenImagesOfPhoto(photo.get());
    auto thumbs = ImagePathHelper::thumbnailImagesOfPhoto(photo.get());
    // The full pictures set the number of exposures. A shorter list of screen pictures or
    // thumbnails leaves null in its place: with 3 full pictures and 2 thumbnails, exposure 2 gets
    // no thumbnail. The index tests keep the loop from reading past those lists.
    for (size_t i = 0; i < fulls.size(); ++i)
      exposures.push_back(std::make_shared<ExposedImage>(
          fulls[i], std::nullopt, i < screens.size() ? UIImageSizeAdditional::scaleToSizeMin(screens[i], 600) : nullptr,
          i < thumbs.size() ? thumbs[i] : nullptr, static_cast<int>(i)));
  }
  return std::make_shared<ExtImage>(std::move(exposures), photo->metadata());
}

// Same structure as the edit version, but the screen picture is scaled to the device's pixel
// budget instead of through scaleToSizeMin with 600. A change to how exposures are paired belongs
// in both.
ExtImagePtr AlbumPreViewViewController::extImageForCollageOfCurrentPhoto() const {
  auto photo = currentPhoto();
  if (!photo) return nullptr;
  const double budget = collagePixelBudget();
  std::vector<ExposedImagePtr> exposures;
  if (!photo->isHDRPhoto()) {
    exposures.push_back(std::make_shared<ExposedImage>(
        ImagePathHelper::fullImageOfPhto(photo.get()), std::nullopt,
        UIImageSizeAdditional::scaleImageWithPixel(ImagePathHelper::fullScreenImageOfPhoto(photo.get()), budget),
        ImagePathHelper::thumbImageOfPhto(photo.get()), ExposurePlain));
  } else {
    auto fulls = ImagePathHelper::fullImagesOfPhoto(photo.get());
    auto screens = ImagePathHelper::fullScreenImagesOfPhoto(photo.get());
    auto thumbs = ImagePathHelper::thumbnailImagesOfPhoto(photo.get());
    for (size_t i = 0; i < fulls.size(); ++i)
      exposures.push_back(std::make_shared<ExposedImage>(
          fulls[i], std::nullopt,
          i < screens.size() ? UIImageSizeAdditional::scaleImageWithPixel(screens[i], budget) : nullptr,
          i < thumbs.size() ? thumbs[i] : nullptr, static_cast<int>(i)));
  }
  return std::make_shared<ExtImage>(std::move(exposures), photo->metadata());
}

// ---------------------------------------------------------------------------------------------
// Hand-offs

void AlbumPreViewViewController::handOff(int kind) {
  // Taps are dropped, not queued. The flag goes up before the animation starts, so a second tap
  // during the 0.1 seconds already finds it raised.
  if (isExclusiveTaskRuning_.load()) return;
  isExclusiveTaskRuning_.store(true);
  auto top = windowTopView();
  std::weak_ptr<AlbumPreViewViewController> weak = self();
  // The HUD goes up in the animation block and the pictures are loaded in the completion, so that
  // "Waiting..." can appear before the loading holds up the main thread.
  UIView::animateWithDuration(
      0.1,
      [top] {
        auto hud = ProgressHUD::showHUDAddedTo(top, true);
        hud->setLabelText(NSLocalizedString("Waiting..."));
      },
      [weak, kind, top](bool) {
        auto s = weak.lock();
        if (!s) return;
        if (auto photo = s->currentPhoto(); photo && s->delegate) {
          if (kind == kEdit) {
            // Done for editing only, and before extImageForEditOfCurrentPhoto reads the photo's
            // pictures.
            ImagePathHelper::adjustLigthOfPhoto(photo.get());
            s->delegate->albumPreViewControllerEditImage(s.get(), s->extImageForEditOfCurrentPhoto());
          } else if (kind == kShare) {
            s->delegate->albumPreViewControllerShareImage(s.get(), s->extImageForEditOfCurrentPhoto());
          } else {
            s->delegate->albumPreViewControllerCollageImage(s.get(), s->extImageForCollageOfCurrentPhoto());
          }
        }
        ProgressHUD::hideHUDForView(top, false);
        // The flag is lowered half a second after the hand-off rather than at once, so taps made
        // while the next screen is coming in are still dropped.
        performSelectorAfterDelay(s.get(), "changeExclusiveTaskRuningState:", [weak] {
          if (auto s = weak.lock()) s->changeExclusiveTaskRuningState(false);
        }, 0.5);
      });
}

void AlbumPreViewViewController::editButtonTapped(UIResponder*) { handOff(kEdit); }
void AlbumPreViewViewController::shareButtonTapped(UIResponder*) { handOff(kShare); }
void AlbumPreViewViewController::collageButtonTapped(UIResponder*) { handOff(kCollage); }

// ---------------------------------------------------------------------------------------------
// Export of the current photo

void AlbumPreViewViewController::exportButtonTapped(UIResponder*) {
  // A tap is also ignored while an export question is pending, so two questions never stand at
  // once.
  if (isExclusiveTaskRuning_.load() || exportAgainQuestion()) return;
  auto photo = currentPhoto();
  if (!photo) return;
  // A photo whose copy from the last export still stands is exported again only when the person
  // says so: a second tap (a quick double tap on Export) would otherwise put a duplicate in the
  // library without a word.
  if (exportedCopiesStand(*photo)) {
    exportAgainQuestion_ = std::make_shared<UIAlertView>(
        NSLocalizedString("ExportAgainTitle"), NSLocalizedString("ExportAgainMessage"), this,
        NSLocalizedString("ExportAgainCancel"), std::vector<std::string>{NSLocalizedString("ExportAgain")});
    exportAgainQuestion_->show();
    return;
  }
  exportCurrentPhoto();
}

void AlbumPreViewViewController::alertViewClickedButtonAtIndex(UIAlertView* alert, int index) {
  // The controller answers only for the question it raised last; another alert with the same
  // delegate is ignored.
  if (alert != exportAgainQuestion_.get()) return;
  // The flag is tested again because another task may have started between showing the question
  // and the answer. Cancel needs no work here.
  if (index == alert->firstOtherButtonIndex() && !isExclusiveTaskRuning_.load()) exportCurrentPhoto();
}

// True only when the last export was of this same photo and each copy noted from it is still a
// regular file. If one of three HDR copies has been removed, the answer is false and the export
// starts without a question.
bool AlbumPreViewViewController::exportedCopiesStand(const Photo_v1& photo) const {
  if (exportedCopies_.empty() || photo.filename().value_or("") != exportedPhoto_) return false;
  for (const auto& url : exportedCopies_) {
    const auto path = ALAssetsLibrary::pathForAssetURL(url);
    std::error_code ec;
    // The error_code form reports a path that can't be examined as "not a file" instead of
    // throwing.
    if (!path || !std::filesystem::is_regular_file(*path, ec)) return false;
  }
  return true;
}

void AlbumPreViewViewController::exportCurrentPhoto() {
  auto photo = currentPhoto();
  if (!photo) return;
  isExclusiveTaskRuning_.store(true);
  // The name and the emptied list belong together: exportedCopiesStand compares the name first, so
  // copies noted for an earlier photo must not remain under the new one.
  exportedPhoto_ = photo->filename().value_or("");
  exportedCopies_.clear();
  auto top = windowTopView();
  // Paths and metadata are taken now, from the photo the person tapped; the callback uses these
  // copies and does not ask for the current photo again.
  const auto paths = ImagePathHelper::fullImagePathsOfPhoto(photo.get());
  const Dictionary metadata = photo->metadataForExport();
  std::weak_ptr<AlbumPreViewViewController> weak = self();
  // A zero-length animation serves to order the work: the HUD is put up first, and the decoding
  // and turning of the full pictures waits for the completion.
  UIView::animateWithDuration(
      0,
      [top] {
        auto hud = ProgressHUD::showHUDAddedTo(top, true);
        hud->setLabelText(NSLocalizedString("Exporting"));
      },
      [weak, top, paths, metadata](bool) {
        auto s = weak.lock();
        if (!s) return;
        std::vector<UIImagePtr> images;
        for (const auto& path : paths)
          if (auto image = UIImageSizeAdditional::rotateImage2(ImagePathHelper::imageOfFile(path)))
            images.push_back(image);
        // Runs after the last picture. The HUD goes first, then the flag is lowered, then the
        // notice appears, so the person can start another task as soon as it shows.
        s->exportImages(images, 0, metadata, [weak, top] {
          UIView::animateWithDuration(
              0, [top] { ProgressHUD::hideHUDForView(top, false); },
              [weak](bool) {
                if (auto s = weak.lock()) s->isExclusiveTaskRuning_.store(false);
                auto notice = std::make_shared<QXAlertView>(NSLocalizedString("AlertTipTitle"),
                                                            NSLocalizedString("ExportSucceeded"), nullptr,
                                                            NSLocalizedString("OK"), std::vector<std::string>{});
                notice->show();
              });
        });
      });
}

// Writes the pictures strictly one after another: each write starts from the completion of the one
// before, with fromIndex + 1, and an index at the end of the list runs the final completion. For 3
// pictures the calls go 0, 1, 2, 3, and the last only reports. If the controller is gone in
// between, the chain stops.
void AlbumPreViewViewController::exportImages(const std::vector<UIImagePtr>& images, size_t fromIndex,
                                              const Dictionary& metadata, std::function<void()> completion) {
  if (fromIndex >= images.size()) {
    if (completion) completion();
    return;
  }
  auto all = std::make_shared<std::vector<UIImagePtr>>(images);
  std::weak_ptr<AlbumPreViewViewController> weak = self();
  exportImage((*all)[fromIndex], metadata, [weak, all, fromIndex, metadata, completion] {
    if (auto s = weak.lock()) s->exportImages(*all, fromIndex + 1, metadata, completion);
  });
}

// Writes one picture and calls completion on the main thread once its address is noted. On an
// error completion is not called: this ends the chain in exportImages, and the error branch itself
// lowers the flag, hides the HUD and shows the reason.
void AlbumPreViewViewController::exportImage(const UIImagePtr& image, const Dictionary& metadata,
                                             std::function<void()> completion) {
  if (!image || !image->CGImage()) {
    if (completion) completion();
    return;
  }
  auto library = std::make_shared<ALAssetsLibrary>();
  std::weak_ptr<AlbumPreViewViewController> weak = self();
  auto top = windowTopView();
  library->writeImageToSavedPhotosAlbum(
      image->CGImage(), Value(metadata),
      [library, weak, top, completion](const std::string& url, const NSError* error) {
        if (error) {
          // The text is copied before the switch to the main queue, because the error is only a
          // pointer lent to this callback.
          const std::string description = error->localizedDescription;
          dispatch_async(dispatch_get_main_queue(), [weak, top, description] {
            if (auto s = weak.lock()) s->isExclusiveTaskRuning_.store(false);
            ProgressHUD::hideHUDForView(top, false);
            auto notice = std::make_shared<QXAlertView>(NSLocalizedString("AlertTipTitle"),
                                                        NSLocalizedString(description), nullptr,
                                                        NSLocalizedString("OK"), std::vector<std::string>{});
            notice->show();
          });
          return;
        }
        // Noted before the completion runs (both in order on the main queue).
        auto note = [weak, url] {
          if (auto s = weak.lock()) s->exportedCopies_.push_back(url);
        };
        if (RunLoop::isMainThread()) note();
        else dispatch_async(dispatch_get_main_queue(), note);
        if (!completion) return;
        if (RunLoop::isMainThread()) completion();
        else dispatch_async(dispatch_get_main_queue(), completion);
      });
}

// ---------------------------------------------------------------------------------------------
// Delete

void AlbumPreViewViewController::deleteButtonTapped(UIResponder*) {
  if (isExclusiveTaskRuning_.load() || !alertBackgroundView || !deleteAlertView) return;
  // The sheet covers the whole screen of the window the preview is in.
  UIWindow* window = view()->window();
  if (!window) window = UIApplication::sharedApplication().keyWindow();
  auto host = window ? std::static_pointer_cast<UIView>(window->shared_from_this()) : view();
  const bool tall = tallScreen();
  alertBackgroundView->setFrame(host->bounds());
  host->addSubview(alertBackgroundView);
  // The sheet starts just below the screen and rises by its own height of 150: 568 to 418 on a
  // tall screen, 480 to 330 on the short one.
  deleteAlertView->setFrame(CGRectMake(0, tall ? 568 : 480, 320, 150));
  // alertVIewButtonsTapped switches the sheet off after one answer, so it must be switched on
  // again each time it is shown, or it would take no taps the second time.
  deleteAlertView->setUserInteractionEnabled(true);
  host->addSubview(deleteAlertView);
  auto sheet = deleteAlertView;
  std::weak_ptr<AlbumPreViewViewController> weak = self();
  UIView::animateWithDuration(
      0.3, [sheet, tall] { sheet->setFrame(CGRectMake(0, tall ? 418 : 330, 320, 150)); },
      [weak](bool) {
        if (auto s = weak.lock()) s->photoViewController()->setStopRefresh(true);
      });
}

// Closes the delete sheet and acts on the tag: 101 deletes, 102 refreshes the page. A sender that
// is not a view counts as tag 100, which only closes the sheet and leaves the pager's stop-refresh
// setting alone.
void AlbumPreViewViewController::alertVIewButtonsTapped(UIResponder* sender) {
  auto* senderView = dynamic_cast<UIView*>(sender);
  const int tag = senderView ? senderView->tag() : 100;
  const bool tall = tallScreen();
  auto sheet = deleteAlertView;
  auto dim = alertBackgroundView;
  // The sheet answers once: a second Delete would start a second deletion of the same photo
  // over the first one's animation.
  if (sheet && !sheet->isUserInteractionEnabled()) return;
  if (sheet) sheet->setUserInteractionEnabled(false);
  UIView::animateWithDuration(
      0.3,
      [sheet, tall] {
        if (sheet) sheet->setFrame(CGRectMake(0, tall ? 568 : 480, 320, 232));
      },
      [sheet, dim, pause = UIApplication::sharedApplication().pauseInteraction()](bool) {
        if (dim) dim->removeFromSuperview();
        if (sheet) sheet->removeFromSuperview();
      });
  if (tag == 101) {
    confirmDeletion();
  } else if (tag == 102) {
    photoViewController()->setStopRefresh(false);
    photoViewController()->refreshPage();
  }
  if (tag != 100) photoViewController()->setStopRefresh(false);
}

void AlbumPreViewViewController::confirmDeletion() {
  if (!contentView) return;  // before the task lock: nothing would give it back
  isExclusiveTaskRuning_.store(true);
  const bool tall = tallScreen();
  const CGRect contentFrame = contentView->frame();
  std::shared_ptr<UIImageView> picture;
  auto photo = currentPhoto();
  if (isShowingInfo_) {
    // On the information page the content is drawn into a bitmap, which must happen before its
    // subviews are removed below; afterwards there would be nothing left to draw.
    UIGraphicsBeginImageContextWithOptions(contentFrame.size, false, 1);
    if (auto cg = UIGraphicsGetCurrentContext()) contentView->layer()->renderInContext(cg->cairo());
    picture = std::make_shared<UIImageView>(contentFrame);
    picture->setImage(UIGraphicsGetImageFromCurrentImageContext());
    UIGraphicsEndImageContext();
  } else {
    UIImagePtr obscure = photo ? ImagePathHelper::obscureImageOfPhoto(photo.get()) : nullptr;
    CGSize size = CGSizeMake(300, 0);
    if (obscure && obscure->size().width > 0 && obscure->size().height > 0) {
      const CGSize s = obscure->size();
      // Fits the picture into 300 by the page height without distortion. A picture of 600 x 800 on
      // a tall screen gets min(0.5, 0.595) = 0.5, so 300 x 400; on the short one min(0.5, 0.485)
      // gives 291 x 388.
      const double c = std::min(300.0 / s.width, (tall ? 476.0 : 388.0) / s.height);
      size = CGSizeMake(s.width * c, s.height * c);
    }
    picture = std::make_shared<UIImageView>(CGRectMake(CGRectGetMidX(contentFrame) - size.width / 2,
                                                       CGRectGetMidY(contentFrame) - size.height / 2, size.width,
                                                       size.height));
    picture->setImage(obscure);
  }
  // Loops over a copy of the list, since removeFromSuperview changes the content view's own list
  // during the loop.
  for (const auto& sub : std::vector<std::shared_ptr<UIView>>(contentView->subviews())) sub->removeFromSuperview();
  picture->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  picture->setContentMode(UIViewContentMode::ScaleAspectFill);
  view()->addSubview(picture);
  if (auto app = AppDelegate::getInstance()) app->playDelBtnSound();

  std::weak_ptr<AlbumPreViewViewController> weak = self();
  const CGPoint centre = CGPointMake(CGRectGetMidX(contentFrame), CGRectGetMidY(contentFrame));
  UIView::animateWithDuration(
      0.3, [picture, centre] { picture->setFrame(CGRectMake(centre.x, centre.y, 0, 0)); },
      [weak, picture, photo, contentFrame](bool) {
        picture->removeFromSuperview();
        auto s = weak.lock();
        if (!s) return;
        const int count = static_cast<int>(s->photos_.size());
        CGRect start = contentFrame;
        // Decided with the count from before the deletion: when a later photo exists it comes in
        // from the right, and when the last one was deleted the previous photo comes in from the
        // left.
        start.origin.x = s->currentShowingIndex_ < count - 1 ? 320 : -320;
        const bool hadList = !s->photos_.empty();
        if (photo) {
          if (s->storageDelegate) s->storageDelegate->albumPreViewControllerDeletePhotos(s.get(), {photo});
          // The pager lets go of the old records before refreshWithAnimation hands it the new
          // list.
          s->photoViewController()->setArrayPhotos({});
        }
        if (photo && hadList) {
          s->refreshWithAnimation(false);
          if (!s->contentView) return;
          auto content = s->contentView;
          content->setFrame(start);
          UIView::animateWithDuration(
              0.3, [content, contentFrame] { content->setFrame(contentFrame); },
              [weak](bool) {
                auto s = weak.lock();
                if (!s) return;
                s->isExclusiveTaskRuning_.store(false);
                if (s->deleteButton) s->deleteButton->setEnabled(true);
              });
        } else {
          // The flag has to be lowered before the return, because returnButtonTapped ignores calls
          // while it is up.
          s->isExclusiveTaskRuning_.store(false);
          s->returnButtonTapped(nullptr);
        }
      });
}

// ---------------------------------------------------------------------------------------------
// Information, return and the pager's callbacks

void AlbumPreViewViewController::infoButtonTapped(UIResponder*) {
  if (isExclusiveTaskRuning_.load()) return;
  auto pagerView = photoViewController()->view();
  auto info = infoButton;
  std::weak_ptr<AlbumPreViewViewController> weak = self();
  UIView::animateWithDuration(
      0.3,
      [info, pagerView] {
        if (info) info->setAlpha(0);
        pagerView->setAlpha(0);
      },
      [weak, info, pagerView](bool) {
        auto s = weak.lock();
        if (!s) return;
        pagerView->removeFromSuperview();
        // The same pager view is used again for the information page, so its alpha goes back to 1
        // once it is off screen; refreshWithAnimation(true) then fades it in. isShowingInfo_ is
        // set before that call, which passes it to the pager.
        pagerView->setAlpha(1);
        if (info) {
          info->setHidden(true);
          info->setAlpha(1);
        }
        s->isShowingInfo_ = true;
        s->refreshWithAnimation(true);
      });
}

// Steps back one level. From the information page it fades back to the photo; from the photo, or
// when no photos are left, it tells the delegate to return to the album. The sender is not used,
// so other methods call it with null.
void AlbumPreViewViewController::returnButtonTapped(UIResponder*) {
  if (isExclusiveTaskRuning_.load()) return;
  auto pager = photoViewController();
  auto pagerView = pager->view();
  if (isShowingInfo_ && !photos_.empty()) {
    auto info = infoButton;
    if (info) info->setAlpha(0);
    std::weak_ptr<AlbumPreViewViewController> weak = self();
    UIView::animateWithDuration(
        0.15,
        [info, pagerView] {
          if (info) info->setAlpha(1);
          pagerView->setAlpha(0);
        },
        [weak, info, pagerView](bool) {
          auto s = weak.lock();
          if (!s) return;
          pagerView->removeFromSuperview();
          pagerView->setAlpha(1);
          if (info) info->setHidden(false);
          s->isShowingInfo_ = false;
          s->refreshWithAnimation(true);
        });
  } else if (isShowingInfo_) {
    pagerView->removeFromSuperview();
    pager->setIsShowingInfo(false);
    isShowingInfo_ = false;
    if (delegate) delegate->returnFromAlbumPreViewController(this);
  } else if (delegate) {
    delegate->returnFromAlbumPreViewController(this);
  }
  // Also reached on the way back from the information page. There the refresh after the fade calls
  // updateToolBar, which shows the right footer again.
  if (commonFooterBar) commonFooterBar->setHidden(true);
  if (hdrFooterBar) hdrFooterBar->setHidden(true);
}

void AlbumPreViewViewController::photoViewControllerPageIndex(PhotoPreViewController*, int index) {
  // A report of the page already shown is dropped, which spares the title and the toolbar, and
  // with it a possible load of the full picture in isValidSizeToEdit.
  if (index == currentShowingIndex_) return;
  currentShowingIndex_ = index;
  setTitleForIndex(index);
  updateToolBar();
}

void AlbumPreViewViewController::photoViewControllerIsRefresh(PhotoPreViewController*, bool refreshing) {
  // During a refresh the highlighted picture is the default one, so a press on either button shows
  // no change until the refresh is over.
  if (returnButton)
    returnButton->setImage(UIImage::imageNamed(refreshing ? "btn_return_default.png" : "btn_return_pressed.png"),
                           UIControlStateHighlighted);
  if (infoButton)
    infoButton->setImage(UIImage::imageNamed(refreshing ? "btn_info_default.png" : "btn_info_pressed.png"),
                         UIControlStateHighlighted);
  isRefreshing_.store(refreshing);
}
