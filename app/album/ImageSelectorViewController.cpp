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
constexpr double kMaxWidth = 4500, kMaxHeight = 8000;

double pixelWidth(const UIImagePtr& image) { return image->size().width * image->scale(); }
double pixelHeight(const UIImagePtr& image) { return image->size().height * image->scale(); }
}  // namespace

ImageSelectorViewController::ImageSelectorViewController(std::string nibName, NSManagedObjectContext* context)
    : UIViewController(std::move(nibName)), givenContext_(context) {}

ImageSelectorViewController::~ImageSelectorViewController() {
  for (auto* c : {&fetchedResultsController_, &collageFectedResultController_})
    if (*c && (*c)->delegate() == this) (*c)->setDelegate(nullptr);
  if (photoTableView) {
    photoTableView->setDataSource(nullptr);
    photoTableView->setDelegate(nullptr);
  }
  if (multiImageSelectedController_ && multiImageSelectedController_->delegate() == this)
    multiImageSelectedController_->setDelegate(nullptr);
  if (imagePicker_) {
    imagePicker_->setDelegate(static_cast<UIImagePickerControllerDelegate*>(nullptr));
    imagePicker_->UINavigationController::setDelegate(nullptr);
  }
}

bool ImageSelectorViewController::tall() const {
  auto app = AppDelegate::getInstance();
  return !app || app->isNewRatioOfScreen();
}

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
  auto tray = multiImageSelectedController();
  tray->setMaxSelectCount(maximum);
  tray->setMinSelectCount(minimum);
}

void ImageSelectorViewController::setSelectedImagesWithFullscreenImages(const std::vector<UIImagePtr>& images) {
  selectedImages_.clear();
  hasSelectedImages_ = false;
  if (images.empty()) return;
  for (const auto& image : images) selectedImages_.push_back(std::make_shared<ExtImage>(nullptr, image, Dictionary()));
  hasSelectedImages_ = true;
}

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
  multiImageSelectedController_->setDelegate(this);
  return multiImageSelectedController_;
}

NSFetchedResultsController* ImageSelectorViewController::albumController() {
  return (bMutipleMode_ || collage_) ? collageFectedResultController_.get() : fetchedResultsController_.get();
}

void ImageSelectorViewController::prepareFectedResult() {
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
  bIsFavSelected_ = true;
  if (!dataSema_) dataSema_ = dispatch_semaphore_create(0);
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
  if (!dataSema_) dataSema_ = dispatch_semaphore_create(0);
  selectedImage_ = nullptr;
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
  tray->clearAllSelectedImages();
  if (bMutipleMode_ && hasSelectedImages_)
    for (const auto& image : selectedImages_) {
      if (!image) continue;
      auto entry = std::make_shared<SelectionEntry>();
      entry->setImage(kUIImagePickerControllerFullScreenImage, image->fullscreenImage());
      entry->setImage(UIImagePickerControllerOriginalImage, image->fullImage());
      tray->addImageInfo(entry, false);
    }
  if (photoTableView) photoTableView->setAlpha(0);
  imagePicker()->view()->setAlpha(0);
}

void ImageSelectorViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  if (fetchedResultsController_) {
    updateViewAfterAlbumDataFetched();
    return;
  }
  auto root = view();
  std::weak_ptr<UIResponder> weak = weak_from_this();
  UIView::animateWithDuration(
      0.1,
      [root] {
        if (auto hud = ProgressHUD::showHUDAddedTo(root, true)) hud->setLabelText(NSLocalizedString("Loading..."));
      },
      [weak, root](bool) {
        auto self = std::static_pointer_cast<ImageSelectorViewController>(weak.lock());
        if (!self) return;
        self->prepareFectedResult();
        self->updateViewAfterAlbumDataFetched();
        ProgressHUD::hideHUDForView(root, true);
      });
}

void ImageSelectorViewController::updateViewAfterAlbumDataFetched() {
  auto* c = albumController();
  if (!c || c->fetchedObjects().empty() || !bIsFavSelected_) photosTapped();
  else favoriteTapped();
}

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
    auto root = self->view();
    if (self->bottomBgImageView && self->bottomBgImageView->superview() == root.get())
      root->insertSubviewBelowSubview(pickerView, self->bottomBgImageView.get());
    else if (pickerView->superview() != root.get())
      root->addSubview(pickerView);
    if (self->bMutipleMode_) root->bringSubviewToFront(self->multiImageSelectedController()->view().get());
    const bool t = self->tall();
    pickerView->setFrame(CGRectMake(0, 0, 320, self->bMutipleMode_ ? (t ? 394 : 306) : (t ? 524 : 436)));
    auto table = self->photoTableView;
    UIView::animateWithDuration(0.3, [pickerView, table] {
      pickerView->setAlpha(1);
      if (table) table->setAlpha(0);
    });
  });
}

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
    self->updateTable();
  });
}

void ImageSelectorViewController::cancelTapped() {
  selectedImages_.clear();
  hasSelectedImages_ = false;
  if (dataSema_) dispatch_semaphore_signal(dataSema_);
}

void ImageSelectorViewController::updateTable() {
  if (isViewLoaded() && photoTableView) photoTableView->reloadData();
  if (emptyAlbumLabel) {
    auto* c = albumController();
    emptyAlbumLabel->setHidden(!bIsFavSelected_ || (c && !c->fetchedObjects().empty()));
  }
}

// ---------------------------------------------------------------------------------------------
// Blocking getters

ExtImagePtr ImageSelectorViewController::selectedImage() {
  dispatch_semaphore_wait(dataSema_, DISPATCH_TIME_FOREVER);
  return selectedImage_;
}

std::optional<std::vector<ExtImagePtr>> ImageSelectorViewController::selectedImages() {
  dispatch_semaphore_wait(dataSema_, DISPATCH_TIME_FOREVER);
  if (!hasSelectedImages_) return std::nullopt;
  if (!selectedImages_.empty()) {
    std::weak_ptr<UIResponder> weak = weak_from_this();
    dispatch_sync(dispatch_get_main_queue(), [weak] {
      auto self = std::static_pointer_cast<ImageSelectorViewController>(weak.lock());
      if (self && self->isViewLoaded()) ProgressHUD::showHUDAddedTo(self->view(), true);
    });
  }
  return selectedImages_;
}

std::optional<std::vector<UIImagePtr>> ImageSelectorViewController::selectedImagesForCollage() {
  auto chosen = selectedImages();
  if (!chosen || chosen->empty()) return std::nullopt;
  auto model = UIDeviceHardware::platformString();
  const double budget = (!model || model->find("iPod") != std::string::npos) ? 350000 : 700000;
  std::vector<UIImagePtr> out;
  for (const auto& image : *chosen) {
    if (!image) continue;
    UIImagePtr picture = image->fullscreenImage();
    bool usable = picture && picture->size().width > 0 && picture->size().height > 0;
    if (usable) {
      const double w = picture->size().width, h = picture->size().height;
      usable = std::max(w, h) / std::min(w, h) < 3;
    }
    if (!usable) picture = UIImageSizeAdditional::scaleImageWithPixel(image->fullImage(), budget);
    if (picture) out.push_back(picture);
  }
  selectedImages_.clear();
  hasSelectedImages_ = false;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Exit

void ImageSelectorViewController::removeHUD() {
  if (isViewLoaded()) ProgressHUD::hideHUDForView(view(), false);
  if (imagePicker_ && imagePicker_->isViewLoaded()) ProgressHUD::hideHUDForView(imagePicker_->view(), false);
  if (photoTableView) ProgressHUD::hideHUDForView(photoTableView, false);
}

void ImageSelectorViewController::selectorExitAnimation() {
  if (!isViewLoaded()) return;
  auto root = view();
  std::weak_ptr<UIResponder> weak = weak_from_this();
  UIView::animateWithDuration(0.6, 0, 0, [root] { root->setAlpha(0); },
                              [weak, root](bool) {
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
  return static_cast<int>((c->sections()[static_cast<size_t>(section)].numberOfObjects() + 3) / 4);
}

std::shared_ptr<UITableViewCell> ImageSelectorViewController::tableViewCellForRowAtIndexPath(UITableView* tv,
                                                                                          NSIndexPath ip) {
  auto cell = std::dynamic_pointer_cast<AlbumViewCell>(tv->dequeueReusableCellWithIdentifier("PhotosCellSEL"));
  if (!cell) {
    cell = std::make_shared<AlbumViewCell>(UITableViewCellStyleDefault, "PhotosCellSEL",
                                           tall() ? "AlbumCellViewController" : "AlbumCellViewController-legacy");
    cell->cellViewController()->setDelegate(this);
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
  int count = std::min(4, static_cast<int>(objects.size()) - 4 * ip.row);
  if (count < 0) count = 0;
  auto controller = cell.cellViewController();
  const auto& slots = controller->albumCellThumbnails();
  for (int k = 0; k < count && k < static_cast<int>(slots.size()); ++k) {
    auto& slot = *slots[static_cast<size_t>(k)];
    slot.photo = std::dynamic_pointer_cast<Photo_v1>(objects[static_cast<size_t>(4 * ip.row + k)]);
    slot.indexPath = NSIndexPath::indexPathForRow(4 * ip.row + k, ip.section);
    slot.canSelectBlankCell = false;
    slot.isExclusiveTouch = true;
    slot.thumbnail = nullptr;
  }
  controller->setBMultiSelection(false);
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
  if (!c || section < 0 || static_cast<size_t>(section) >= c->sections().size()) return header;
  auto day = std::make_shared<UILabel>(CGRectMake(10, 0, 150, 22));
  day->setTextAlignment(NSTextAlignmentLeft);
  day->setText(tableViewTitleForHeaderInSection(tv, section));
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
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= objects.size()) return;
  auto photo = std::dynamic_pointer_cast<Photo_v1>(objects[static_cast<size_t>(ip.row)]);
  if (!photo) return;
  if (bMutipleMode_) {
    auto entry = std::make_shared<SelectionEntry>();
    entry->setPhoto(photo);
    multiImageSelectedController()->addImageInfo(entry, true);
    return;
  }
  auto root = view();
  std::weak_ptr<UIResponder> weak = weak_from_this();
  const bool collageCheck = collage_;
  UIView::animateWithDuration(0.1, [root] { ProgressHUD::showHUDAddedTo(root, true); },
                              [weak, photo, collageCheck](bool) {
                                if (auto self = std::static_pointer_cast<ImageSelectorViewController>(weak.lock()))
                                  self->pickAlbumPhotoSingle(photo, collageCheck);
                              });
}

void ImageSelectorViewController::selectImageAtCDFetchedResultsIndexPath(const NSIndexPath& ip) {
  auto* c = albumController();
  if (!c || ip.section < 0 || static_cast<size_t>(ip.section) >= c->sections().size()) return;
  const auto& objects = c->sections()[static_cast<size_t>(ip.section)].objects;
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= objects.size()) return;
  if (auto photo = std::dynamic_pointer_cast<Photo_v1>(objects[static_cast<size_t>(ip.row)]))
    pickAlbumPhotoSingle(photo, false);
}

void ImageSelectorViewController::pickAlbumPhotoSingle(const Photo_v1Ptr& photo, bool collageCheck) {
  ImagePathHelper::adjustLigthOfPhoto(photo.get());
  ExtImagePtr image = ImagePathHelper::extImageOfPhoto(photo.get());
  // A record whose picture cannot be read hands nothing on: the editor would open an empty photo.
  if (!image || !image->fullImage()) {
    showNotice("PhotoCannotOpen");
    removeHUD();
    return;
  }
  const bool valid = collageCheck ? image->isValidSizeForCollage() : image->isValidSizeForEdit();
  if (!valid) {
    showNotice("ImageTooLarge");
    removeHUD();
    return;
  }
  selectedImage_ = image;
  dispatch_semaphore_signal(dataSema_);
}

void ImageSelectorViewController::imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController&,
                                                                                     const MediaInfo& info) {
  auto root = view();
  std::weak_ptr<UIResponder> weak = weak_from_this();
  UIView::animateWithDuration(0.1, [root] { ProgressHUD::showHUDAddedTo(root, true); }, [weak, info](bool) {
    auto self = std::static_pointer_cast<ImageSelectorViewController>(weak.lock());
    if (!self) return;
    if (self->bMutipleMode_) {
      self->multiImageSelectedController()->addImageInfo(std::make_shared<SelectionEntry>(info), true);
      self->removeHUD();
      return;
    }
    UIImagePtr full;
    if (auto it = info.find(UIImagePickerControllerOriginalImage); it != info.end())
      if (auto* p = std::any_cast<UIImagePtr>(&it->second)) full = *p;
    // A picture that does not decode opens nothing; its thumbnail has turned into the unreadable
    // mark meanwhile, in this grid and every other that shows it.
    if (!full) {
      self->showNotice("PhotoCannotOpen", 1.0);
      self->removeHUD();
      return;
    }
    if (pixelWidth(full) > kMaxWidth || pixelHeight(full) > kMaxHeight) {
      self->showNotice("ImageTooLarge");
      self->removeHUD();
      return;
    }
    auto exposure = std::make_shared<ExposedImage>(full, std::nullopt, UIImageSizeAdditional::scaleToSizeMin(full, 600),
                                                   ExposurePlain);
    Dictionary metadata;
    if (auto it = info.find(UIImagePickerControllerMediaMetadata); it != info.end())
      if (auto* v = std::any_cast<Value>(&it->second))
        if (const Dictionary* d = v->dictionary()) metadata = *d;
    auto image = std::make_shared<ExtImage>(std::vector<ExposedImagePtr>{exposure}, metadata);
    image->setIsFromSystemAlbum(true);
    self->selectedImage_ = image;
    dispatch_semaphore_signal(self->dataSema_);
  });
}

void ImageSelectorViewController::imagePickerControllerDidCancel(UIImagePickerController&) {
  selectedImage_ = nullptr;
  selectedImages_.clear();
  hasSelectedImages_ = false;
  if (dataSema_) dispatch_semaphore_signal(dataSema_);
}

void ImageSelectorViewController::multipleImageSelectedViewControllerEndImageSelectionWithArray(
    MultipleImageSelectedViewController&, const std::vector<SelectionEntryPtr>& entries) {
  if (entries.empty()) {
    dispatch_semaphore_signal(dataSema_);
    return;
  }
  if (entries.size() < 2 || entries.size() > 9) return;
  std::vector<ExtImagePtr> images;
  for (const auto& e : entries)
    images.push_back(std::make_shared<ExtImage>(e->image(UIImagePickerControllerOriginalImage),
                                                e->image(kUIImagePickerControllerFullScreenImage), Dictionary()));
  selectedImages_ = std::move(images);
  hasSelectedImages_ = true;
  dispatch_semaphore_signal(dataSema_);
}
