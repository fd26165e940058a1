// The album screen's day table, manage mode and its actions, the delete of photos with the
// removal of their files, and the two pickers that feed an import.
#include <cstdio>
#include <thread>

#include "app/album/AlbumViewController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/AppDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/Services.h"
#include "platform/ui/alert.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {
constexpr size_t kThumbnailCacheLimit = 500;

bool tallScreen() {
  auto app = AppDelegate::getInstance();
  return !app || app->isNewRatioOfScreen();
}
double footerY() { return tallScreen() ? 516 : 428; }

void setButtonImages(const std::shared_ptr<UIButton>& b, const char* normal, const char* pressed) {
  if (!b) return;
  b->setImage(UIImage::imageNamed(normal), UIControlStateNormal);
  b->setImage(UIImage::imageNamed(pressed), UIControlStateHighlighted);
}

UIColor headerTextColor() { return UIColor::colorWithRed(0.38, 0.35, 0.31, 1); }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Day table

AlbumViewController::UIImagePtr AlbumViewController::cachedThumbnail(const Photo_v1Ptr& photo) {
  if (!photo || !ImagePathHelper::fileNameValid(photo.get())) return nullptr;
  const std::string name = *photo->filename();
  if (auto it = photoImages_.find(name); it != photoImages_.end()) return it->second;
  UIImagePtr thumb = ImagePathHelper::thumbImageOfPhto(photo.get());
  if (thumb && photoImages_.size() < kThumbnailCacheLimit) photoImages_[name] = thumb;
  return thumb;
}

size_t AlbumViewController::thumbnailCacheBytes() const {
  size_t bytes = 0;
  for (const auto& [name, image] : photoImages_)
    if (image && image->CGImage()) bytes += image->CGImage()->bytesPerRow() * image->CGImage()->height();
  return bytes;
}

void AlbumViewController::configureCell(AlbumViewCell& cell, NSIndexPath ip) {
  auto* frc = fetchedResultsController();
  if (!frc) return;
  const auto& sections = frc->sections();
  if (ip.section < 0 || static_cast<size_t>(ip.section) >= sections.size()) return;
  const auto& objects = sections[static_cast<size_t>(ip.section)].objects;
  const int n = static_cast<int>(objects.size());
  int count = std::min(4, n - 4 * ip.row);
  if (count < 0) count = 0;
  auto controller = cell.cellViewController();
  const auto& slots = controller->albumCellThumbnails();
  for (int k = 0; k < count && k < static_cast<int>(slots.size()); ++k) {
    auto photo = std::dynamic_pointer_cast<Photo_v1>(objects[static_cast<size_t>(4 * ip.row + k)]);
    auto& slot = *slots[static_cast<size_t>(k)];
    slot.photo = photo;
    // The slot's index path addresses the record: (section, photo within the section).
    slot.indexPath = NSIndexPath::indexPathForRow(4 * ip.row + k, ip.section);
    slot.canSelectBlankCell = true;
    slot.isExclusiveTouch = false;
    slot.selected = bManageSelected_ && photo && selectedPhotos_.count(photo) > 0;
    slot.thumbnail = cachedThumbnail(photo);
  }
  controller->setBMultiSelection(bManageSelected_);
  controller->setPhotoCount(count);
  controller->refresh();
}

std::shared_ptr<UIView> AlbumViewController::tableViewViewForHeaderInSection(UITableView*, int section) {
  auto header = std::make_shared<UIView>(CGRectMake(0, 0, 320, 24));
  header->setBackgroundColor(UIColor::clearColor());
  if (isDeleting_.load()) return header;
  auto* frc = fetchedResultsController();
  if (!frc || section < 0 || static_cast<size_t>(section) >= frc->sections().size()) return header;
  const auto& info = frc->sections()[static_cast<size_t>(section)];
  auto back = std::make_shared<UIImageView>(CGRectMake(0, -1, 320, 24));
  back->setImage(UIImage::imageNamed("album_date_back.png"));
  header->addSubview(back);
  auto day = std::make_shared<UILabel>(CGRectMake(9, 0, 150, 24));
  day->setTextAlignment(NSTextAlignmentLeft);
  day->setText(info.name);
  auto count = std::make_shared<UILabel>(CGRectMake(160, 0, 151, 24));
  count->setTextAlignment(NSTextAlignmentRight);
  char buf[128];
  std::snprintf(buf, sizeof buf, NSLocalizedString("%d pictures").c_str(), static_cast<int>(info.numberOfObjects()));
  count->setText(buf);
  for (auto* label : {&day, &count}) {
    (*label)->setFont(UIFont::systemFontOfSize(12));
    (*label)->setBackgroundColor(UIColor::clearColor());
    (*label)->setTextColor(headerTextColor());
    header->addSubview(*label);
  }
  return header;
}

void AlbumViewController::tableViewDidSelectRowAtIndexPath(UITableView* tv, NSIndexPath ip) {
  tv->deselectRowAtIndexPath(ip, false);
}

// ---------------------------------------------------------------------------------------------
// Actions

void AlbumViewController::returnTapped() {
  if (bManageSelected_) {
    selectedPhotos_.clear();
    selectedPhotoIndexPaths_.clear();
    updateTable();
  }
  auto root = view();
  UIView::animateWithDuration(0.6, [root] { root->setAlpha(0); },
                              [root](bool) {
                                root->removeFromSuperview();
                                root->setAlpha(1);
                              });
}

void AlbumViewController::setManageMode(bool on) {
  bManageSelected_ = on;
  if (titleImageView)
    titleImageView->setImage(UIImage::imageNamed(on ? "on_font_manageFavorites.png" : "on_font_favorites.png"));
  if (on) setButtonImages(btnMangage, "btn_complete_default.png", "btn_complete_pressed.png");
  else setButtonImages(btnMangage, "btn_manager_default.png", "btn_manager_pressed.png");
}

void AlbumViewController::manageTapped() {
  const bool on = !bManageSelected_;
  auto appearing = on ? exportFooterBar : manageFooterBar;
  auto leaving = on ? manageFooterBar : exportFooterBar;
  if (appearing) appearing->setFrame(CGRectMake(0, footerY(), 320, 52));
  bManageSelected_ = on;
  setManageMode(on);
  if (isViewLoaded()) {
    // The bars cross-fade: the one that goes fades out and leaves, the other fades in.
    auto root = view();
    if (appearing) {
      if (appearing->superview() != root.get()) {
        appearing->setAlpha(0);
        root->addSubview(appearing);
      }
      UIView::animateWithDuration(0.3, [appearing] { appearing->setAlpha(1); });
    }
    if (leaving && leaving->superview() == root.get()) {
      std::weak_ptr<AlbumViewController> weak = weakAlbum();
      UIView::animateWithDuration(0.3, [leaving] { leaving->setAlpha(0); },
                                  [weak, leaving, on](bool) {
                                    auto self = weak.lock();
                                    // A later toggle may have brought it back meanwhile.
                                    if (self && self->bManageSelected_ == on) leaving->removeFromSuperview();
                                    leaving->setAlpha(1);
                                  });
    }
  }
  selectedPhotos_.clear();
  selectedPhotoIndexPaths_.clear();
  updateTable();
  updateButtons();
}

void AlbumViewController::doneButtonTapped() {
  if (!isViewLoaded()) return;
  auto root = view();
  const double y = footerY();
  bManageSelected_ = false;
  setManageMode(false);
  auto exportBar = exportFooterBar, manageBar = manageFooterBar, done = DoneHeaderBar, home = HomeHeaderBar;
  if (exportBar && exportBar->superview() == root.get()) {
    UIView::animateWithDuration(0.3, [exportBar, y] { exportBar->setFrame(CGRectMake(0, y + 52, 320, 52)); },
                                [root, exportBar, manageBar, y](bool) {
                                  exportBar->removeFromSuperview();
                                  if (!manageBar) return;
                                  manageBar->setFrame(CGRectMake(0, y + 52, 320, 52));
                                  root->addSubview(manageBar);
                                  UIView::animateWithDuration(
                                      0.3, [manageBar, y] { manageBar->setFrame(CGRectMake(0, y, 320, 52)); });
                                });
  } else if (manageBar && manageBar->superview() != root.get()) {
    manageBar->setFrame(CGRectMake(0, y, 320, 52));
    root->addSubview(manageBar);
  }
  if (done && done->superview() == root.get()) {
    UIView::animateWithDuration(0.3, [done] { done->setFrame(CGRectMake(0, -48, 320, 48)); },
                                [root, done, home](bool) {
                                  done->removeFromSuperview();
                                  if (!home) return;
                                  home->setFrame(CGRectMake(0, -48, 320, 48));
                                  root->addSubview(home);
                                  UIView::animateWithDuration(0.3,
                                                              [home] { home->setFrame(CGRectMake(0, 0, 320, 48)); });
                                });
  }
  updateTable();
}

void AlbumViewController::selectAllButtonTapped() {
  auto all = photos();
  const bool everySelected = !selectedPhotos_.empty() && selectedPhotos_.size() >= all.size();
  if (everySelected) {
    selectedPhotos_.clear();
    selectedPhotoIndexPaths_.clear();
  } else {
    selectedPhotos_.insert(all.begin(), all.end());
  }
  updateTable();
  updateButtons();
}

void AlbumViewController::shareTapped() {
  UIImagePtr full;
  for (const auto& p : photos())
    if (selectedPhotos_.count(p)) {
      full = ImagePathHelper::fullImageOfPhto(p.get());
      break;
    }
  auto exposure = std::make_shared<ExposedImage>(full, std::nullopt, ExposurePlain);
  auto image = std::make_shared<ExtImage>(std::vector<ExposedImagePtr>{exposure}, Dictionary());
  if (albumDelegate_) albumDelegate_->albumViewControllerShareImage(this, image);
}

void AlbumViewController::exportTapped() {
  UIApplication::sharedApplication().setIdleTimerDisabled(true);
  setExclusiveTaskState(true);
  std::vector<Photo_v1Ptr> chosen;
  for (const auto& p : photos())
    if (selectedPhotos_.count(p)) chosen.push_back(p);
  exportPhotos(chosen);
  selectedPhotos_.clear();
  selectedPhotoIndexPaths_.clear();
  photoImages_.clear();
  updateTable();
  updateButtons();
}

void AlbumViewController::deleteTapped() {
  if (!deleteAlertView) return;
  auto window = UIApplication::sharedApplication().keyWindowShared();
  if (!window && isViewLoaded() && view()->window())
    window = std::static_pointer_cast<UIWindow>(view()->window()->shared_from_this());
  if (!window) return;
  if (alertBackgroundView) {
    alertBackgroundView->setFrame(window->bounds());
    window->addSubview(alertBackgroundView);
  }
  const bool tall = tallScreen();
  deleteAlertView->setFrame(CGRectMake(0, tall ? 568 : 480, 320, 150));
  window->addSubview(deleteAlertView);
  auto sheet = deleteAlertView;
  UIView::animateWithDuration(0.3, [sheet, tall] { sheet->setFrame(CGRectMake(0, tall ? 418 : 330, 320, 150)); });
}

void AlbumViewController::alertViewButtonsTapped(int tag) {
  if (deleteAlertView) {
    auto sheet = deleteAlertView, shade = alertBackgroundView;
    const bool tall = tallScreen();
    UIView::animateWithDuration(0.3, [sheet, tall] { sheet->setFrame(CGRectMake(0, tall ? 568 : 480, 320, 150)); },
                                [sheet, shade](bool) {
                                  sheet->removeFromSuperview();
                                  if (shade) shade->removeFromSuperview();
                                });
  }
  if (tag != 101) return;
  if (auto app = AppDelegate::getInstance()) app->playDelBtnSound();
  setExclusiveTaskState(true);
  updateButtons();
  deletePhotos(selectedPhotos_);
}

void AlbumViewController::deleteAllTapped() {
  // Like the confirmed delete, the album's task buttons stay locked until the records are gone.
  setExclusiveTaskState(true);
  auto all = photos();
  deletePhotos(std::set<Photo_v1Ptr>(all.begin(), all.end()));
}

void AlbumViewController::importTapped() {
  if (CLLocationManager::locationServicesEnabled() &&
      CLLocationManager::authorizationStatus() != kCLAuthorizationStatusDenied) {
    presentMultiPhotoPicker();
    return;
  }
  presentViewController(imagePickerController(), true, nullptr);
}

void AlbumViewController::cameraButtonTapped() {
  std::weak_ptr<AlbumViewController> weak = weakAlbum();
  NSTimer::scheduledTimerWithTimeInterval(0.5, false, [weak](NSTimer&) {
    if (auto self = weak.lock())
      if (self->isViewLoaded()) self->view()->removeFromSuperview();
  });
  if (albumDelegate_) albumDelegate_->jumpToCamera(this);
}

// ---------------------------------------------------------------------------------------------
// Thumbnail taps

void AlbumViewController::albumCellViewControllerSelectImageAtCDFetchedResultsIndexPath(AlbumCellViewController&,
                                                                                       const NSIndexPath& ip) {
  auto* frc = fetchedResultsController();
  if (!frc) return;
  const auto& sections = frc->sections();
  if (ip.section < 0 || static_cast<size_t>(ip.section) >= sections.size()) return;
  const auto& objects = sections[static_cast<size_t>(ip.section)].objects;
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= objects.size()) return;
  auto photo = std::dynamic_pointer_cast<Photo_v1>(objects[static_cast<size_t>(ip.row)]);
  if (!photo) return;
  if (bManageSelected_) {
    if (selectedPhotos_.count(photo)) {
      selectedPhotos_.erase(photo);
      selectedPhotoIndexPaths_.erase(ip);
    } else {
      selectedPhotos_.insert(photo);
      selectedPhotoIndexPaths_.insert(ip);
    }
    updateButtons();
    return;
  }
  showPreViewOfPhoto(photo);
}

void AlbumViewController::showPreViewOfPhoto(const Photo_v1Ptr& photo) {
  auto all = photos();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == photo) currentSelectedIndex_ = i;
  previewRequested_ = photo;
}

size_t AlbumViewController::currentIndex() {
  const size_t n = photos().size();
  if (n > 0 && currentSelectedIndex_ >= n) currentSelectedIndex_ = n - 1;
  return currentSelectedIndex_;
}

// ---------------------------------------------------------------------------------------------
// Delete

dispatch_queue_t AlbumViewController::deleteQueue() {
  std::call_once(deleteQueueOnce_, [this] { deleteQueue_ = dispatch_queue_create("qx.vorandel.delete", nullptr); });
  return deleteQueue_;
}

void AlbumViewController::deletePhotos(const std::set<Photo_v1Ptr>& photos) {
  if (photos.empty()) {
    // Nothing chosen: nothing to animate, store or remove; only the task state is given back.
    setExclusiveTaskState(false);
    updateButtons();
    return;
  }
  collapseAndDelete(photos);
}

void AlbumViewController::collapseAndDelete(const std::set<Photo_v1Ptr>& photos) {
  // The thumbnails of the photos that go fade out where they are; the headers are drawn blank
  // while the rows close up on the reload that follows.
  std::vector<std::shared_ptr<UIView>> fading;
  if (isViewLoaded() && photoTableView) {
    for (const auto& cell : photoTableView->visibleCells()) {
      auto row = std::dynamic_pointer_cast<AlbumViewCell>(cell);
      if (!row) continue;
      auto controller = row->cellViewController();
      auto views = controller->visibleImageViews();
      const auto& slots = controller->albumCellThumbnails();
      for (int k = 0; k < controller->photoCount() && k < static_cast<int>(views.size()) &&
                      k < static_cast<int>(slots.size());
           ++k)
        if (slots[static_cast<size_t>(k)]->photo && photos.count(slots[static_cast<size_t>(k)]->photo))
          fading.push_back(views[static_cast<size_t>(k)]);
    }
  }
  std::weak_ptr<AlbumViewController> weak = weakAlbum();
  UIView::animateWithDuration(
      0.3,
      [fading] {
        for (const auto& v : fading) v->setAlpha(0);
      },
      [weak, photos](bool) {
        auto self = weak.lock();
        if (!self) return;
        self->isDeleting_.store(true);
        if (self->photoTableView) self->photoTableView->reloadData();
        dispatch_async(dispatch_get_main_queue(), [weak, photos] {
          if (auto s = weak.lock()) s->deleteRecords(photos);
        });
      });
}

void AlbumViewController::deleteRecords(const std::set<Photo_v1Ptr>& photos) {
  if (isViewLoaded()) ProgressHUD::hideHUDForView(view(), true);
  auto* frc = fetchedResultsController();
  const size_t total = frc ? frc->fetchedObjects().size() : 0;
  const size_t deleted = photos.size();
  NSManagedObjectContext* context = managedObjectContext();
  Photo_v1Ptr newest;
  if (frc && !frc->fetchedObjects().empty()) newest = std::dynamic_pointer_cast<Photo_v1>(frc->fetchedObjects().front());

  std::vector<std::string> names;
  bool newestGone = false;
  bool saved = false;
  {
    std::lock_guard<std::mutex> lock(mainContextMutex_);
    for (const auto& photo : photos) {
      if (!photo) continue;
      if (photo == newest) newestGone = true;
      if (ImagePathHelper::fileNameValid(photo.get())) names.push_back(*photo->filename());
      if (context) context->deleteObject(photo);
    }
    NSError error;
    saved = context && context->save(&error);
    if (!saved) {
      // The records are still in the store: bring them back here too and leave their files.
      NSLog("Unresolved error %@, %@", error.description(), error.userInfo.description());
      if (context) context->rollback();
    }
  }
  if (saved) {
    if (newestGone) setLatestImage(nullptr);
    for (const auto& name : names) photoImages_.erase(name);
  }
  selectedPhotos_.clear();
  selectedPhotoIndexPaths_.clear();

  for (const auto& v : headerCopies_) v->removeFromSuperview();
  headerCopies_.clear();
  isDeleting_.store(false);
  if (isViewLoaded() && photoTableView) {
    const CGPoint offset = photoTableView->contentOffset();
    photoTableView->reloadData();
    for (const auto& cell : photoTableView->visibleCells())
      if (auto row = std::dynamic_pointer_cast<AlbumViewCell>(cell))
        for (const auto& v : row->cellViewController()->visibleImageViews()) v->setAlpha(1);
    const double maxY = std::max(0.0, photoTableView->contentSize().height - photoTableView->bounds().size.height);
    photoTableView->setContentOffset(CGPointMake(0, std::min(offset.y, maxY)), true);
  }
  updateToolBar();
  updateButtons();
  setExclusiveTaskState(false);
  if (saved) removeFilesOfDeleted(std::move(names), total, deleted);
}

void AlbumViewController::removeFilesOfDeleted(std::vector<std::string> names, size_t total, size_t deleted) {
  std::weak_ptr<AlbumViewController> weak = weakAlbum();
  auto coordinator = managedObjectContextCoordinator();
  // Files go by name only, even when every listed photo was deleted: the folder also holds the
  // files of records the album does not list and of saves still on their way to the store.
  dispatch_async(deleteQueue(), [weak, names, total, deleted, coordinator] {
    for (const auto& name : names) deletFilesOfPhotoNamed(name);
    if (deleted == 0 || total / deleted > 9) return;
    auto self = weak.lock();
    if (!self || !coordinator) return;
    // The sweep runs on the save queue, so it never sees the files of a queued save whose
    // record is not stored yet; the owners are read there in a context of its own.
    dispatch_async(self->saveOperationQueue(), [coordinator] {
      NSManagedObjectContext context(NSConfinementConcurrencyType);
      context.setPersistentStoreCoordinator(coordinator);
      NSError error;
      auto found = context.executeFetchRequest(NSFetchRequest("Photo_v1"), &error);
      if (!found) return;
      std::vector<Photo_v1Ptr> owners;
      for (const auto& o : *found)
        if (auto p = std::dynamic_pointer_cast<Photo_v1>(o)) owners.push_back(p);
      ImagePathHelper::cleanImageExceptPhotos(owners);
    });
  });
}

void AlbumViewController::deletFilesOfPhotoNamed(const std::string& name) {
  auto& fm = NSFileManager::defaultManager();
  auto removeCoFile = [&fm](const std::string& n) {
    fm.removeItemAtPath(ImagePathHelper::thumbnailImagePathOfPhtotoNamed(n));
    fm.removeItemAtPath(ImagePathHelper::fullImagePathOfPhotoNamed(n));
    fm.removeItemAtPath(ImagePathHelper::fullScreenImagePathOfPhotoNamed(n));
    fm.removeItemAtPath(ImagePathHelper::obscureImagePathOfPhtotoNamed(n));
  };
  removeCoFile(name);
  if (auto co = ImagePathHelper::generateCoImageName(name, 1)) removeCoFile(*co);
  fm.removeItemAtPath(ImagePathHelper::syntheticFullImagePathOfHDRPhtotoNamed(name));
  fm.removeItemAtPath(ImagePathHelper::syntheticFullScreenImagePathOfHDRPhtotoNamed(name));
  fm.removeItemAtPath(ImagePathHelper::syntheticThumbnailImagePathOfHDRPhtotoNamed(name));
}

void AlbumViewController::deletFilesOfPhoto(const Photo_v1& photo) {
  auto* frc = fetchedResultsController();
  if (frc && !frc->fetchedObjects().empty() && frc->fetchedObjects().front().get() == &photo) setLatestImage(nullptr);
  auto& fm = NSFileManager::defaultManager();
  for (auto* list : {&ImagePathHelper::thumbnailImagePathsOfPhoto, &ImagePathHelper::fullImagePathsOfPhoto,
                     &ImagePathHelper::fullScreenImagePathsOfPhoto, &ImagePathHelper::obscureImagePathsOfPhoto})
    for (const auto& path : list(&photo)) fm.removeItemAtPath(path);
  if (photo.isHDRPhoto() && ImagePathHelper::fileNameValid(&photo)) {
    const std::string name = *photo.filename();
    fm.removeItemAtPath(ImagePathHelper::syntheticFullImagePathOfHDRPhtotoNamed(name));
    fm.removeItemAtPath(ImagePathHelper::syntheticFullScreenImagePathOfHDRPhtotoNamed(name));
    fm.removeItemAtPath(ImagePathHelper::syntheticThumbnailImagePathOfHDRPhtotoNamed(name));
  }
}

// ---------------------------------------------------------------------------------------------
// The system picker with the selection tray

std::shared_ptr<UIImagePickerController> AlbumViewController::imagePickerController() {
  if (!imagePickerController_) {
    imagePickerController_ = std::make_shared<UIImagePickerController>();
    imagePickerController_->setDelegate(static_cast<UIImagePickerControllerDelegate*>(this));
    imagePickerController_->UINavigationController::setDelegate(static_cast<UINavigationControllerDelegate*>(this));
    imagePickerController_->setSourceType(UIImagePickerControllerSourceTypePhotoLibrary);
  }
  return imagePickerController_;
}

void AlbumViewController::navigationControllerWillShowViewController(UINavigationController* nav, UIViewController* vc,
                                                                     bool) {
  // Only the grid of one group's pictures gets the tray beneath it. The grid's view is its table
  // and scrolls, so the tray lies on the picker's own view, over the grid's shortened foot.
  auto* grid = dynamic_cast<ImagePickerGridController*>(vc);
  if (!grid) {
    if (multiImageSelectedController_ && multiImageSelectedController_->isViewLoaded())
      multiImageSelectedController_->view()->removeFromSuperview();
    return;
  }
  const bool tall = tallScreen();
  const double gridHeight = tall ? 438 : 350;
  grid->view();
  if (UITableView* table = grid->tableView()) {
    table->setFrame(CGRectMake(0, 0, 320, gridHeight));
    table->reloadData();
    const double h = table->contentSize().height;
    table->setContentOffset(CGPointMake(0, h > gridHeight ? h - gridHeight : 0));
  }
  if (!multiImageSelectedController_)
    multiImageSelectedController_ = std::make_shared<MultipleImageSelectedViewController>(
        tall ? "MultipleImageSelectedViewController" : "MultipleImageSelectedViewController-legacy");
  multiImageSelectedController_->setDelegate(this);
  multiImageSelectedController_->view();
  multiImageSelectedController_->clearAllSelectedImages();
  multiImageSelectedController_->view()->setFrame(CGRectMake(0, tall ? 440 : 353, 320, 130));
  UIView* host = nav ? nav->view().get() : grid->view().get();
  host->addSubview(multiImageSelectedController_->view());
}

void AlbumViewController::navigationControllerDidShowViewController(UINavigationController*, UIViewController* vc,
                                                                    bool) {
  // The picker has placed the grid under its bar by now: its foot ends where the tray begins.
  auto* grid = dynamic_cast<ImagePickerGridController*>(vc);
  if (!grid || !grid->tableView()) return;
  UITableView* table = grid->tableView();
  const double gridFoot = tallScreen() ? 438 : 350;
  const CGRect f = table->frame();
  table->setFrame(CGRectMake(f.origin.x, f.origin.y, 320, std::max(0.0, gridFoot - f.origin.y)));
  table->layoutIfNeeded();
  const double h = table->contentSize().height, visible = table->frame().size.height;
  table->setContentOffset(CGPointMake(0, h > visible ? h - visible : 0));
}

void AlbumViewController::imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController& picker,
                                                                             const MediaInfo& info) {
  auto entry = std::make_shared<SelectionEntry>(info);
  auto pickerView = picker.view();
  std::weak_ptr<AlbumViewController> weak = weakAlbum();
  UIView::animateWithDuration(
      0.1, [pickerView] { ProgressHUD::showHUDAddedTo(pickerView, true); },
      [weak, entry, pickerView](bool) {
        auto self = weak.lock();
        if (self && self->multiImageSelectedController_) self->multiImageSelectedController_->addImageInfo(entry);
        ProgressHUD::hideHUDForView(pickerView, true);
      });
}

void AlbumViewController::imagePickerControllerDidCancel(UIImagePickerController&) {
  dismissViewControllerAnimated(true, nullptr);
}

void AlbumViewController::multipleImageSelectedViewControllerEndImageSelectionWithArray(
    MultipleImageSelectedViewController&, const std::vector<SelectionEntryPtr>& entries) {
  if (!entries.empty()) {
    std::vector<ImportItem> items;
    for (const auto& e : entries) items.emplace_back(e->info());
    auto self = album();
    std::thread([self, items] { self->importSelectedImages(items); }).detach();
  }
  dismissViewControllerAnimated(true, nullptr);
}
