/*
 * Runs the picking screen that hands one picture, or a list for a collage, to a blocking getter.
 * beginRequest opens a numbered request; a pick, a finished tray or a cancel ends its selection
 * once through endSelection, which stores the result and wakes the getter; selectorExitAnimation
 * then takes the view away and finishRequest closes the request. The pictures come from the app's
 * own album table or from the system photo picker, which share the view by fading one out as the
 * other fades in. The request's flags and number change under handMutex_, which links the getters
 * to the screen's callbacks.
 */
#include "app/album/ImageSelectorViewController.h"

#include <cstdio>

#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/Album/CustomFetchedResultsController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/alert.h"
#include "platform/ui/label.h"
#include "platform/ui/nib.h"

using namespace platform;

namespace {
// Pixel limits for a single pick from the system picker, tested per side and inclusive: 4500 by
// 8000 passes, while 4501 by 3000 is refused for its width alone. Album photos are measured by
// ExtImage's own checks instead.
constexpr double kMaxWidth = 4500, kMaxHeight = 8000;

// size() is multiplied by scale() to get pixels, so an image of 320 points at scale 2 counts as
// 640.
double pixelWidth(const UIImagePtr& image) { return image->size().width * image->scale(); }
double pixelHeight(const UIImagePtr& image) { return image->size().height * image->scale(); }
}  // namespace

ImageSelectorViewController::ImageSelectorViewController(std::string nibName, NSManagedObjectContext* context)
    : UIViewController(std::move(nibName)), givenContext_(context) {}

// Takes this object out of every delegate slot it filled, since the controllers, the table and the
// picker are shared pointers that may outlive it and would call into freed memory.
ImageSelectorViewController::~ImageSelectorViewController() {
  // The result controllers may be the application's shared ones, and another screen may have
  // become their delegate since; the slot is emptied only while it still points here.
  for (auto* c : {&fetchedResultsController_, &collageFectedResultController_})
    if (*c && (*c)->delegate() == this) (*c)->setDelegate(nullptr);
  if (photoTableView) {
    photoTableView->setDataSource(nullptr);
    photoTableView->setDelegate(nullptr);
  }
  if (multiImageSelectedController_ && multiImageSelectedController_->delegate() == this)
    multiImageSelectedController_->setDelegate(nullptr);
  if (imagePicker_) {
    // The picker holds two delegates, its own and that of its UINavigationController base, and
    // imagePicker() sets both. The cast picks the overload for the null pointer.
    imagePicker_->setDelegate(static_cast<UIImagePickerControllerDelegate*>(nullptr));
    imagePicker_->UINavigationController::setDelegate(nullptr);
  }
}

// Chooses between the two layouts and interface files. With no application delegate the tall
// layout is used.
bool ImageSelectorViewController::tall() const {
  auto app = AppDelegate::getInstance();
  return !app || app->isNewRatioOfScreen();
}

// The strings are the names the interface file uses, so a rename must happen in both places. Other
// methods test each outlet for null before use, so a file that lacks one still works.
void ImageSelectorViewController::bindNib(NibBinder& b) {
  b.outlet("photoTableView", photoTableView);
  b.outlet("buttonAlbum", buttonAlbum);
  b.outlet("buttonFavorite", buttonFavorite);
  b.outlet("buttonCancel", buttonCancel);
  b.outlet("bottomBgImageView", bottomBgImageView);
  b.outlet("emptyAlbumLabel", emptyAlbumLabel);
  b.action("photosTapped:", [this](NibBinder::Sender) { photosTapped(); });
  b.action("favoriteTapped:", [this](NibBinder::Sender) { favoriteTapped(); });
  b.action("cancelTapped:", [this](NibBinder::Sender) { cancelTapped(); });
}

void ImageSelectorViewController::showNotice(const std::string& key, double seconds) {
  std::make_shared<QXAlertView>(NSLocalizedString(key), seconds)->show();
}

// ---------------------------------------------------------------------------------------------
// Configuration

void ImageSelectorViewController::setMaxSeletedCount(int maximum, int minimum) {
  // Asking for the tray makes it when there is none yet, so the limits can be set before the view
  // loads.
  auto tray = multiImageSelectedController();
  tray->setMaxSelectCount(maximum);
  tray->setMinSelectCount(minimum);
}

// Presets the list that viewWillAppear puts into the tray in multiple mode. hasSelectedImages_
// becomes true even for an empty list, which is how selectedImages() tells an empty choice from no
// choice.
void ImageSelectorViewController::setSelectedImages(const std::vector<ExtImagePtr>& images) {
  std::lock_guard<std::mutex> lock(handMutex_);
  selectedImages_ = images;
  hasSelectedImages_ = true;
}

void ImageSelectorViewController::setSelectedImage(const ExtImagePtr& image) {
  std::lock_guard<std::mutex> lock(handMutex_);
  selectedImage_ = image;
}

// Wraps screen-size pictures as ExtImages that have no full image. Unlike setSelectedImages, an
// empty list here means no selection: the flag stays false and selectedImages() would return
// nullopt.
void ImageSelectorViewController::setSelectedImagesWithFullscreenImages(const std::vector<UIImagePtr>& images) {
  std::lock_guard<std::mutex> lock(handMutex_);
  selectedImages_.clear();
  hasSelectedImages_ = false;
  if (images.empty()) return;
  for (const auto& image : images) selectedImages_.push_back(std::make_shared<ExtImage>(nullptr, image, Dictionary()));
  hasSelectedImages_ = true;
}

// Made on first use and kept, so the picker's view stays the same object across appearances. This
// class is set both as picker delegate, for picks and cancel, and as navigation delegate.
std::shared_ptr<UIImagePickerController> ImageSelectorViewController::imagePicker() {
  if (!imagePicker_) {
    imagePicker_ = std::make_shared<UIImagePickerController>();
    imagePicker_->setSourceType(UIImagePickerControllerSourceTypePhotoLibrary);
    imagePicker_->setDelegate(static_cast<UIImagePickerControllerDelegate*>(this));
    imagePicker_->UINavigationController::setDelegate(static_cast<UINavigationControllerDelegate*>(this));
  }
  return imagePicker_;
}

std::shared_ptr<MultipleImageSelectedViewController> ImageSelectorViewController::multiImageSelectedController() {
  if (!multiImageSelectedController_)
    multiImageSelectedController_ = std::make_shared<MultipleImageSelectedViewController>(
        tall() ? "MultipleImageSelectedViewController" : "MultipleImageSelectedViewController-legacy");
  // Set again on each call, so the tray reports to this selector however its delegate was changed
  // in between.
  multiImageSelectedController_->setDelegate(this);
  return multiImageSelectedController_;
}

// The table, the header and the picks all go through this choice, so an index path means the same
// photo in each. Changing the mode while the table shows rows makes their paths refer to the other
// list until a reload.
NSFetchedResultsController* ImageSelectorViewController::albumController() {
  return (bMutipleMode_ || collage_) ? collageFectedResultController_.get() : fetchedResultsController_.get();
}

void ImageSelectorViewController::prepareFectedResult() {
  // A given context gets result controllers of its own; otherwise the application's shared ones
  // are used, and their delegate becomes this selector.
  auto make = [this](CustomFetchedResultsController::Kind kind) -> std::shared_ptr<NSFetchedResultsController> {
    std::shared_ptr<NSFetchedResultsController> c;
    if (givenContext_) c = std::make_shared<CustomFetchedResultsController>(kind, givenContext_);
    else if (kind == CustomFetchedResultsController::Kind::Album)
      c = CustomFetchedResultsController::sharedFetchedResultsController();
    else
      c = CustomFetchedResultsController::sharedFetchedResultsControllerForCollage();
    if (c) c->setDelegate(this);
    return c;
  };
  if (!fetchedResultsController_) fetchedResultsController_ = make(CustomFetchedResultsController::Kind::Album);
  if (!collageFectedResultController_)
    collageFectedResultController_ = make(CustomFetchedResultsController::Kind::Collage);
  NSError error;
  // Both lists are fetched whatever the mode is, so albumController() can switch between them
  // without another fetch.
  for (auto* c : {&fetchedResultsController_, &collageFectedResultController_})
    if (*c) {
      (*c)->performFetch(&error);
      (void)(*c)->fetchedObjects();
    }
}

// ---------------------------------------------------------------------------------------------
// Appearance

void ImageSelectorViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  for (auto* b : {&buttonAlbum, &buttonFavorite, &buttonCancel})
    if (*b) (*b)->setExclusiveTouch(true);
  // The first appearance prefers the album table; updateViewAfterAlbumDataFetched falls back to
  // the system picker when the album is empty.
  bIsFavSelected_ = true;
  if (photoTableView) {
    photoTableView->setDataSource(this);
    photoTableView->setDelegate(this);
    photoTableView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
  }
  if (emptyAlbumLabel) emptyAlbumLabel->setText(NSLocalizedString("AlbumEmpty"));
  if (bMutipleMode_) {
    auto tray = multiImageSelectedController();
    if (bClearPreviousSelection_) tray->clearAllSelectedImages();
    tray->view()->setFrame(CGRectMake(0, tall() ? 392 : 304, 320, 132));
  }
}

void ImageSelectorViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // Drops the single pick of the previous appearance. selectedImages_ is kept, because it refills
  // the tray below.
  setSelectedImage(nullptr);
  const bool t = tall();
  if (photoTableView)
    photoTableView->setFrame(CGRectMake(0, 43, 320, bMutipleMode_ ? (t ? 348 : 260) : (t ? 478 : 390)));
  auto tray = multiImageSelectedController();
  if (bMutipleMode_) {
    if (tray->view()->superview() != view().get()) view()->addSubview(tray->view());
    tray->view()->setFrame(CGRectMake(0, t ? 392 : 304, 320, 132));
  } else if (tray->isViewLoaded()) {
    tray->view()->removeFromSuperview();
  }
  // Must come before the refill below, or pictures still in the tray from the last appearance
  // would be there twice.
  tray->clearAllSelectedImages();
  if (bMutipleMode_ && hasSelectedImages_)
    for (const auto& image : selectedImages_) {
      if (!image) continue;
      auto entry = std::make_shared<SelectionEntry>();
      entry->setImage(kUIImagePickerControllerFullScreenImage, image->fullscreenImage());
      entry->setImage(UIImagePickerControllerOriginalImage, image->fullImage());
      tray->addImageInfo(entry, false);
    }
  // Both sources start invisible; photosTapped or favoriteTapped fades in the right one once
  // viewDidAppear knows whether the album has photos.
  if (photoTableView) photoTableView->setAlpha(0);
  imagePicker()->view()->setAlpha(0);
}

void ImageSelectorViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  // The controllers exist after the first appearance, so later ones skip the overlay and the fetch
  // and only choose the source to show.
  if (fetchedResultsController_) {
    updateViewAfterAlbumDataFetched();
    return;
  }
  auto root = view();
  std::weak_ptr<UIResponder> weak = weak_from_this();
  // This overlay is hidden by the reading it stands for, whatever was shown over the view meanwhile.
  auto hud = std::make_shared<std::shared_ptr<ProgressHUD>>();
  UIView::animateWithDuration(
      0.1,
      [root, hud] {
        *hud = ProgressHUD::showHUDAddedTo(root, true);
        if (*hud) (*hud)->setLabelText(NSLocalizedString("Loading..."));
      },
      [weak, hud](bool) {
        auto self = std::static_pointer_cast<ImageSelectorViewController>(weak.lock());
        if (self) {
          // The fetch runs in the animation's completion and not before it, so the loading overlay
          // has been added to the view by the time the reading starts.
          self->prepareFectedResult();
          self->updateViewAfterAlbumDataFetched();
        }
        if (*hud) (*hud)->hide(true);
      });
}

void ImageSelectorViewController::viewDidDisappear(bool animated) {
  // Does nothing after a normal exit, since endSelection refuses a selection that has already
  // ended and the stored choice stays for its getter.
  UIViewController::viewDidDisappear(animated);
  // Taken off the screen with its selection still open (the screen under it went away): nothing
  // can be chosen any more, so the request ends as by cancel and its getter does not wait on.
  endSelection([this] {
    selectedImage_ = nullptr;
    selectedImages_.clear();
    hasSelectedImages_ = false;
  });
}

// Shows the source used last, except that an empty or absent album leads to the system picker.
void ImageSelectorViewController::updateViewAfterAlbumDataFetched() {
  auto* c = albumController();
  if (!c || c->fetchedObjects().empty() || !bIsFavSelected_) photosTapped();
  else favoriteTapped();
}

// Switches to the system picker. The tapped button is disabled and the other enabled, so the two
// act as tabs; the view work is queued on the main queue and is skipped if the selector or its
// view is gone by then.
void ImageSelectorViewController::photosTapped() {
  if (buttonAlbum) buttonAlbum->setEnabled(false);
  if (buttonFavorite) buttonFavorite->setEnabled(true);
  bIsFavSelected_ = false;
  if (emptyAlbumLabel) emptyAlbumLabel->setHidden(true);
  std::weak_ptr<UIResponder> weak = weak_from_this();
  dispatch_async(dispatch_get_main_queue(), [weak] {
    auto self = std::static_pointer_cast<ImageSelectorViewController>(weak.lock());
    if (!self || !self->isViewLoaded()) return;
    auto pickerView = self->imagePicker()->view();
    // The picker's view goes below the bottom bar when that bar lies directly in the root view, so
    // the buttons on it stay reachable; without the bar it is simply added once.
    auto root = self->view();
    if (self->bottomBgImageView && self->bottomBgImageView->superview() == root.get())
      root->insertSubviewBelowSubview(pickerView, self->bottomBgImageView.get());
    else if (pickerView->superview() != root.get())
      root->addSubview(pickerView);
    // Inserting the picker may have covered the tray, so the tray is raised again.
    if (self->bMutipleMode_) root->bringSubviewToFront(self->multiImageSelectedController()->view().get());
    const bool t = self->tall();
    // Without the tray the picker takes over the tray's space as well: 392 + 132 = 524 on a tall
    // screen, 304 + 132 = 436 otherwise.
    pickerView->setFrame(CGRectMake(0, 0, 320, self->bMutipleMode_ ? (t ? 394 : 306) : (t ? 524 : 436)));
    auto table = self->photoTableView;
    UIView::animateWithDuration(0.3, [pickerView, table] {
      pickerView->setAlpha(1);
      if (table) table->setAlpha(0);
    });
  });
}

// Switches to the album table, the mirror of photosTapped. The picker is only faded out and stays
// in the view, ready for the next switch.
void ImageSelectorViewController::favoriteTapped() {
  if (buttonFavorite) buttonFavorite->setEnabled(false);
  if (buttonAlbum) buttonAlbum->setEnabled(true);
  bIsFavSelected_ = true;
  std::weak_ptr<UIResponder> weak = weak_from_this();
  dispatch_async(dispatch_get_main_queue(), [weak] {
    auto self = std::static_pointer_cast<ImageSelectorViewController>(weak.lock());
    if (!self || !self->isViewLoaded()) return;
    auto pickerView = self->imagePicker()->view();
    const bool t = self->tall();
    pickerView->setFrame(CGRectMake(0, 0, 320, self->bMutipleMode_ ? (t ? 394 : 306) : (t ? 524 : 436)));
    auto table = self->photoTableView;
    UIView::animateWithDuration(0.3, [pickerView, table] {
      pickerView->setAlpha(0);
      if (table) table->setAlpha(1);
    });
    // Reloads here because the rows may be out of date, and because the empty-album label depends
    // on bIsFavSelected_, set above.
    self->updateTable();
  });
}

// Ends the request with no list, so a getter waiting in selectedImages() gets nullopt. The view is
// not removed here.
void ImageSelectorViewController::cancelTapped() {
  endSelection([this] {
    selectedImages_.clear();
    hasSelectedImages_ = false;
  });
}

void ImageSelectorViewController::updateTable() {
  if (isViewLoaded() && photoTableView) photoTableView->reloadData();
  if (emptyAlbumLabel) {
    auto* c = albumController();
    // The label shows only while the album source is chosen and has no photos; a missing
    // controller counts as empty.
    emptyAlbumLabel->setHidden(!bIsFavSelected_ || (c && !c->fetchedObjects().empty()));
  }
}

// ---------------------------------------------------------------------------------------------
// Blocking getters

// ---------------------------------------------------------------------------------------------
// Requests and their one selection

bool ImageSelectorViewController::beginRequest() {
  // A request stays open through the exit animation until finishRequest, so a new one is refused
  // until the old view has left. The stored images are not cleared here, which lets a caller
  // preset them first.
  std::lock_guard<std::mutex> lock(handMutex_);
  if (requestOpen_) return false;
  requestOpen_ = true;
  // The new number tells getters still waiting on an older request that theirs is over. Those
  // getters return with nothing instead of taking this request's result.
  ++requestNumber_;
  selectionEnded_ = false;
  selectionTaken_ = false;
  // awaitSelection waits on handLot_ and handChanged_ together, so each change of the request
  // state signals both.
  handLot_.wakeAll();
  handChanged_.notify_all();
  return true;
}

// False from the moment a choice is stored, although the request itself stays open until the exit
// is done. Pick handlers test it to drop late taps.
bool ImageSelectorViewController::selectionOpen() const {
  std::lock_guard<std::mutex> lock(handMutex_);
  return requestOpen_ && !selectionEnded_;
}

// The one place where a selection ends: the first caller wins and later ones get false with their
// `store` not run. `store` runs with handMutex_ held, so it must set the fields directly; calling
// setSelectedImage or setSelectedImages from it would lock the same mutex twice and hang.
bool ImageSelectorViewController::endSelection(const std::function<void()>& store) {
  std::lock_guard<std::mutex> lock(handMutex_);
  if (!requestOpen_ || selectionEnded_) return false;
  if (store) store();
  selectionEnded_ = true;
  handLot_.wakeAll();
  handChanged_.notify_all();
  return true;
}

void ImageSelectorViewController::finishRequest() {
  // A request given back with its selection still open ends it with nothing first, so that no
  // getter is left waiting for it.
  endSelection([this] {
    selectedImage_ = nullptr;
    selectedImages_.clear();
    hasSelectedImages_ = false;
  });
  // Taken only after endSelection has returned, because that call locks the same non-recursive
  // mutex.
  std::lock_guard<std::mutex> lock(handMutex_);
  requestOpen_ = false;
  // A pick whose overlay was still appearing must not block the first tap of the next request.
  singlePickPending_ = false;
  handLot_.wakeAll();
  handChanged_.notify_all();
}

// Blocks until the selection of one request has ended and claims its result. Returns false when
// that request was overtaken by a newer one or another getter already took the result, so each
// result is handed out once.
bool ImageSelectorViewController::awaitSelection() {
  std::unique_lock<std::mutex> lock(handMutex_);
  // With no request open the getter waits for the next one: if the last number was 4, it waits for
  // 5 to begin and end. With 5 open it waits for 5, and returns at once if that selection has
  // already ended.
  const uint64_t mine = requestOpen_ ? requestNumber_ : requestNumber_ + 1;
  // The result survives finishRequest, which changes neither the number nor selectionEnded_, so a
  // getter that wakes after the request closed still gets it.
  handLot_.wait(lock, handChanged_, [&] { return requestNumber_ > mine || (requestNumber_ == mine && selectionEnded_); });
  if (requestNumber_ != mine || selectionTaken_) return false;
  selectionTaken_ = true;
  return true;
}

// Shows an overlay and runs `then` when its short animation is over, so slow reading starts with
// the overlay in place. `then` receives the slot and must hide the overlay on each path that does
// not end the selection; otherwise removeHUD clears it at the exit.
void ImageSelectorViewController::showPickHUD(std::function<void(const HUDSlot&)> then) {
  auto hud = std::make_shared<std::shared_ptr<ProgressHUD>>();
  auto root = view();
  UIView::animateWithDuration(0.1, [root, hud] { *hud = ProgressHUD::showHUDAddedTo(root, true); },
                              [hud, then](bool) { then(hud); });
}

// Accepts a null slot, as passed by a pick made without an overlay.
void ImageSelectorViewController::hideHUD(const HUDSlot& hud) {
  if (hud && *hud) (*hud)->hide(false);
}

// ---------------------------------------------------------------------------------------------
// Blocking getters

ExtImagePtr ImageSelectorViewController::selectedImage() {
  // Null means cancelled, overtaken by a newer request or already taken; the caller cannot tell
  // these apart.
  if (!awaitSelection()) return nullptr;
  std::lock_guard<std::mutex> lock(handMutex_);
  return selectedImage_;
}

// Returns nullopt when the request was cancelled, overtaken or already taken. A real choice also
// puts an overlay on the view, which removeHUD clears in the exit animation.
std::optional<std::vector<ExtImagePtr>> ImageSelectorViewController::selectedImages() {
  if (!awaitSelection()) return std::nullopt;
  std::optional<std::vector<ExtImagePtr>> chosen;
  {
    // The lock is held only for the copy. Kept during the dispatch_sync below, it could hang both
    // threads: this one waiting for the main queue while the main thread waits for handMutex_.
    std::lock_guard<std::mutex> lock(handMutex_);
    if (hasSelectedImages_) chosen = selectedImages_;
  }
  if (chosen && !chosen->empty()) {
    std::weak_ptr<UIResponder> weak = weak_from_this();
    // Waits for the main queue, so this getter must not be called from that queue.
    dispatch_sync(dispatch_get_main_queue(), [weak] {
      auto self = std::static_pointer_cast<ImageSelectorViewController>(weak.lock());
      if (self && self->isViewLoaded()) ProgressHUD::showHUDAddedTo(self->view(), true);
    });
  }
  return chosen;
}

// Turns the chosen images into pictures sized for a collage, in the order chosen. Images that
// yield no picture are left out, so the result can be shorter than the choice, or even empty.
std::optional<std::vector<UIImagePtr>> ImageSelectorViewController::selectedImagesForCollage() {
  auto chosen = selectedImages();
  if (!chosen || chosen->empty()) return std::nullopt;
  auto model = UIDeviceHardware::platformString();
  // The pixel budget for rescaled pictures is halved on an iPod and also when the model is
  // unknown.
  const double budget = (!model || model->find("iPod") != std::string::npos) ? 350000 : 700000;
  std::vector<UIImagePtr> out;
  for (const auto& image : *chosen) {
    if (!image) continue;
    UIImagePtr picture = image->fullscreenImage();
    bool usable = picture && picture->size().width > 0 && picture->size().height > 0;
    if (usable) {
      const double w = picture->size().width, h = picture->size().height;
      // A screen picture serves only while its long side is less than three times the short one.
      // 960 by 640 gives 1.5 and is used; 960 by 300 gives 3.2, so the picture is scaled from the
      // full image instead.
      usable = std::max(w, h) / std::min(w, h) < 3;
    }
    if (!usable) picture = UIImageSizeAdditional::scaleImageWithPixel(image->fullImage(), budget);
    if (picture) out.push_back(picture);
  }
  std::lock_guard<std::mutex> lock(handMutex_);
  // The list is used up here. Left in place, it would refill the tray at the next appearance in
  // multiple mode.
  selectedImages_.clear();
  hasSelectedImages_ = false;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Exit

void ImageSelectorViewController::removeHUD() {
  if (isViewLoaded()) ProgressHUD::hideAllHUDsForView(view().get(), false);
  if (imagePicker_ && imagePicker_->isViewLoaded()) ProgressHUD::hideAllHUDsForView(imagePicker_->view().get(), false);
  if (photoTableView) ProgressHUD::hideAllHUDsForView(photoTableView.get(), false);
}

// Fades the view out, then clears overlays, tray and picker before closing the request. The
// animation blocks hold the root view themselves, so it is taken off the screen even when the
// selector is destroyed meanwhile.
void ImageSelectorViewController::selectorExitAnimation() {
  if (!isViewLoaded()) {
    // With no view there is nothing to fade, but the request must still close, or beginRequest
    // would refuse from then on.
    finishRequest();
    return;
  }
  auto root = view();
  std::weak_ptr<UIResponder> weak = weak_from_this();
  UIView::animateWithDuration(0.6, 0, 0, [root] { root->setAlpha(0); },
                              [weak, root](bool) {
                                // Restored because the same view is shown again for the next
                                // request and would otherwise stay invisible.
                                root->setAlpha(1);
                                auto self = std::static_pointer_cast<ImageSelectorViewController>(weak.lock());
                                if (self) {
                                  self->removeHUD();
                                  if (self->multiImageSelectedController_ &&
                                      self->multiImageSelectedController_->isViewLoaded())
                                    self->multiImageSelectedController_->view()->removeFromSuperview();
                                  if (self->imagePicker_ && self->imagePicker_->isViewLoaded())
                                    self->imagePicker_->view()->removeFromSuperview();
                                }
                                root->removeFromSuperview();
                                // Comes last, so a new request can begin only once the view is out
                                // of its parent.
                                if (self) self->finishRequest();
                              });
}

// ---------------------------------------------------------------------------------------------
// Album table

int ImageSelectorViewController::numberOfSectionsInTableView(UITableView*) {
  auto* c = albumController();
  return c ? static_cast<int>(c->sections().size()) : 0;
}

int ImageSelectorViewController::tableViewNumberOfRowsInSection(UITableView*, int section) {
  auto* c = albumController();
  if (!c || section < 0 || static_cast<size_t>(section) >= c->sections().size()) return 0;
  // Four photos to a row, rounded up: 9 photos give (9 + 3) / 4 = 3 rows, and an empty section
  // gives 0.
  return static_cast<int>((c->sections()[static_cast<size_t>(section)].numberOfObjects() + 3) / 4);
}

std::shared_ptr<UITableViewCell> ImageSelectorViewController::tableViewCellForRowAtIndexPath(UITableView* tv,
                                                                                          NSIndexPath ip) {
  auto cell = std::dynamic_pointer_cast<AlbumViewCell>(tv->dequeueReusableCellWithIdentifier("PhotosCellSEL"));
  if (!cell) {
    cell = std::make_shared<AlbumViewCell>(UITableViewCellStyleDefault, "PhotosCellSEL",
                                           tall() ? "AlbumCellViewController" : "AlbumCellViewController-legacy");
    cell->cellViewController()->setDelegate(this);
    // The four slots are made once per cell and reused; configureCell only changes what they hold.
    std::vector<AlbumCellThumbnailPtr> slots;
    for (int k = 0; k < 4; ++k) slots.push_back(std::make_shared<AlbumCellThumbnail>());
    cell->cellViewController()->setAlbumCellThumbnails(std::move(slots));
  }
  configureCell(*cell, ip);
  return cell;
}

void ImageSelectorViewController::configureCell(AlbumViewCell& cell, NSIndexPath ip) {
  auto* c = albumController();
  if (!c || ip.section < 0 || static_cast<size_t>(ip.section) >= c->sections().size()) return;
  const auto& objects = c->sections()[static_cast<size_t>(ip.section)].objects;
  // The photos left for this row: with 9 in the section, row 1 gets min(4, 5) = 4 and row 2 gets
  // min(4, 1) = 1. A row past the end would come out negative and is set to 0.
  int count = std::min(4, static_cast<int>(objects.size()) - 4 * ip.row);
  if (count < 0) count = 0;
  auto controller = cell.cellViewController();
  const auto& slots = controller->albumCellThumbnails();
  for (int k = 0; k < count && k < static_cast<int>(slots.size()); ++k) {
    auto& slot = *slots[static_cast<size_t>(k)];
    slot.photo = std::dynamic_pointer_cast<Photo_v1>(objects[static_cast<size_t>(4 * ip.row + k)]);
    // The path holds the photo's index in its section, not the table row: slot 1 of row 2 is photo
    // 9. The pick handlers use it directly to index the section's objects.
    slot.indexPath = NSIndexPath::indexPathForRow(4 * ip.row + k, ip.section);
    slot.canSelectBlankCell = false;
    slot.isExclusiveTouch = true;
    // A reused cell still has the picture of the row it showed before, so it is dropped here.
    slot.thumbnail = nullptr;
  }
  controller->setBMultiSelection(false);
  // Slots beyond `count` keep their earlier photo, so the count has to be set before refresh().
  controller->setPhotoCount(count);
  controller->refresh();
}

std::string ImageSelectorViewController::tableViewTitleForHeaderInSection(UITableView*, int section) {
  auto* c = albumController();
  if (!c || section < 0 || static_cast<size_t>(section) >= c->sections().size()) return {};
  return c->sections()[static_cast<size_t>(section)].name;
}

std::shared_ptr<UIView> ImageSelectorViewController::tableViewViewForHeaderInSection(UITableView* tv, int section) {
  auto header = std::make_shared<UIImageView>(CGRectMake(0, 0, 320, 22));
  header->setImage(UIImage::imageNamed("album_date_back.png"));
  auto* c = albumController();
  // A section that no longer exists gets the bare background without labels.
  if (!c || section < 0 || static_cast<size_t>(section) >= c->sections().size()) return header;
  auto day = std::make_shared<UILabel>(CGRectMake(10, 0, 150, 22));
  day->setTextAlignment(NSTextAlignmentLeft);
  day->setText(tableViewTitleForHeaderInSection(tv, section));
  // The two labels lie side by side, 10 to 160 and 160 to 310, which leaves a margin of 10 at each
  // edge of the 320-point header.
  auto count = std::make_shared<UILabel>(CGRectMake(160, 0, 150, 22));
  count->setTextAlignment(NSTextAlignmentRight);
  count->setText(albumDayPhotoCountText(static_cast<int>(c->sections()[static_cast<size_t>(section)].numberOfObjects())));
  for (auto* label : {&day, &count}) {
    (*label)->setBackgroundColor(UIColor::clearColor());
    (*label)->setFont(UIFont::systemFontOfSize(12));
    (*label)->setTextColor(UIColor::colorWithRed(0.38, 0.35, 0.31, 1));
    header->addSubview(*label);
  }
  return header;
}

// ---------------------------------------------------------------------------------------------
// Picks

void ImageSelectorViewController::albumCellViewControllerSelectImageAtCDFetchedResultsIndexPath(
    AlbumCellViewController&, const NSIndexPath& ip) {
  auto* c = albumController();
  if (!c || ip.section < 0 || static_cast<size_t>(ip.section) >= c->sections().size()) return;
  const auto& objects = c->sections()[static_cast<size_t>(ip.section)].objects;
  // The row is checked against the current objects, since the list may have shrunk after the cell
  // was filled.
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= objects.size()) return;
  auto photo = std::dynamic_pointer_cast<Photo_v1>(objects[static_cast<size_t>(ip.row)]);
  if (!photo) return;
  // A tap after the selection ended (a second tap of a double tap, a tap during the exit) changes
  // nothing.
  if (!selectionOpen()) return;
  if (bMutipleMode_) {
    auto entry = std::make_shared<SelectionEntry>();
    entry->setPhoto(photo);
    multiImageSelectedController()->addImageInfo(entry, true);
    return;
  }
  // One photo is read at a time: a tap while the last one is read is not a second choice.
  if (singlePickPending_) return;
  singlePickPending_ = true;
  std::weak_ptr<UIResponder> weak = weak_from_this();
  // Read at the tap, so the size rule is the one in force when the photo was chosen, not when the
  // overlay is up.
  const bool collageCheck = collage_;
  showPickHUD([weak, photo, collageCheck](const HUDSlot& hud) {
    auto self = std::static_pointer_cast<ImageSelectorViewController>(weak.lock());
    if (!self) return hideHUD(hud);
    // Cleared before the photo is read, so a refused photo leaves the selector ready for another
    // tap.
    self->singlePickPending_ = false;
    self->pickAlbumPhotoSingle(photo, collageCheck, hud);
  });
}

// Picks a photo directly, without overlay or tray, and applies the editing size rule even in
// collage mode. The choice is complete when the call returns, unless the photo was refused or no
// selection was open.
void ImageSelectorViewController::selectImageAtCDFetchedResultsIndexPath(const NSIndexPath& ip) {
  auto* c = albumController();
  if (!c || ip.section < 0 || static_cast<size_t>(ip.section) >= c->sections().size()) return;
  const auto& objects = c->sections()[static_cast<size_t>(ip.section)].objects;
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= objects.size()) return;
  if (singlePickPending_) return;
  if (auto photo = std::dynamic_pointer_cast<Photo_v1>(objects[static_cast<size_t>(ip.row)]))
    pickAlbumPhotoSingle(photo, false, nullptr);
}

// Reads one album photo and ends the selection with it. An unreadable or too large photo only
// brings a notice and leaves the selection open, so another can be chosen.
void ImageSelectorViewController::pickAlbumPhotoSingle(const Photo_v1Ptr& photo, bool collageCheck, const HUDSlot& hud) {
  // Ended meanwhile (cancel): nothing is read, and the overlay goes with the pick.
  if (!selectionOpen()) return hideHUD(hud);
  ImagePathHelper::adjustLigthOfPhoto(photo.get());
  ExtImagePtr image = ImagePathHelper::extImageOfPhoto(photo.get());
  // A record whose picture cannot be read hands nothing on: the editor would open an empty photo.
  if (!image || !image->fullImage()) {
    showNotice("PhotoCannotOpen");
    hideHUD(hud);
    return;
  }
  const bool valid = collageCheck ? image->isValidSizeForCollage() : image->isValidSizeForEdit();
  if (!valid) {
    showNotice("ImageTooLarge");
    hideHUD(hud);
    return;
  }
  // The overlay stays until the selector has left.
  if (!endSelection([this, &image] { selectedImage_ = image; })) hideHUD(hud);
}

void ImageSelectorViewController::imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController&,
                                                                                     const MediaInfo& info) {
  // As for the album's photos: nothing after the end, one single pick read at a time; several
  // picks for the tray each go in, each hiding its own overlay.
  if (!selectionOpen()) return;
  if (!bMutipleMode_) {
    if (singlePickPending_) return;
    singlePickPending_ = true;
  }
  std::weak_ptr<UIResponder> weak = weak_from_this();
  // The mode is fixed at the pick, so the completion clears singlePickPending_ exactly when this
  // pick set it.
  const bool multiple = bMutipleMode_;
  showPickHUD([weak, info, multiple](const HUDSlot& hud) {
    auto self = std::static_pointer_cast<ImageSelectorViewController>(weak.lock());
    if (!self) return hideHUD(hud);
    if (!multiple) self->singlePickPending_ = false;
    // Asked again because a cancel or another choice can end the selection while the overlay is
    // appearing.
    if (!self->selectionOpen()) return hideHUD(hud);
    if (multiple) {
      self->multiImageSelectedController()->addImageInfo(std::make_shared<SelectionEntry>(info), true);
      hideHUD(hud);
      return;
    }
    UIImagePtr full;
    if (auto it = info.find(UIImagePickerControllerOriginalImage); it != info.end())
      if (auto* p = std::any_cast<UIImagePtr>(&it->second)) full = *p;
    // A picture that does not decode opens nothing; its thumbnail has turned into the unreadable
    // mark meanwhile, in this grid and every other that shows it.
    if (!full) {
      self->showNotice("PhotoCannotOpen", 1.0);
      hideHUD(hud);
      return;
    }
    if (pixelWidth(full) > kMaxWidth || pixelHeight(full) > kMaxHeight) {
      self->showNotice("ImageTooLarge");
      hideHUD(hud);
      return;
    }
    auto exposure = std::make_shared<ExposedImage>(full, std::nullopt, UIImageSizeAdditional::scaleToSizeMin(full, 600),
                                                   ExposurePlain);
    // Stays empty when the info has no metadata or it is not a dictionary; the picture is still
    // accepted.
    Dictionary metadata;
    if (auto it = info.find(UIImagePickerControllerMediaMetadata); it != info.end())
      if (auto* v = std::any_cast<Value>(&it->second))
        if (const Dictionary* d = v->dictionary()) metadata = *d;
    auto image = std::make_shared<ExtImage>(std::vector<ExposedImagePtr>{exposure}, metadata);
    image->setIsFromSystemAlbum(true);
    // If another choice ended the selection first, this picture is dropped and its overlay removed
    // here. Otherwise the overlay stays until the exit.
    if (!self->endSelection([&] { self->selectedImage_ = image; })) hideHUD(hud);
  });
}

void ImageSelectorViewController::imagePickerControllerDidCancel(UIImagePickerController&) {
  endSelection([this] {
    selectedImage_ = nullptr;
    selectedImages_.clear();
    hasSelectedImages_ = false;
  });
}

void ImageSelectorViewController::multipleImageSelectedViewControllerEndImageSelectionWithArray(
    MultipleImageSelectedViewController&, const std::vector<SelectionEntryPtr>& entries) {
  // An empty tray ends the selection without changing the stored images.
  if (entries.empty()) {
    endSelection();
    return;
  }
  // A collage takes 2 to 9 pictures. Any other number is ignored and the selection stays open, so
  // the person can add or remove some.
  if (entries.size() < 2 || entries.size() > 9) return;
  // The list is built before endSelection is called, so handMutex_ is not held while the entries
  // hand over their pictures.
  std::vector<ExtImagePtr> images;
  for (const auto& e : entries)
    images.push_back(std::make_shared<ExtImage>(e->image(UIImagePickerControllerOriginalImage),
                                                e->image(kUIImagePickerControllerFullScreenImage), Dictionary()));
  endSelection([&] {
    selectedImages_ = std::move(images);
    hasSelectedImages_ = true;
  });
}
