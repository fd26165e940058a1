// The album screen's day table, manage mode and its actions, the delete of photos with the
// removal of their files, and the two pickers that feed an import.
#include <algorithm>
#include <cstdio>
#include <map>

#include "app/album/AlbumFiles.h"
#include "app/album/AlbumStoreInternal.h"
#include "app/album/AlbumViewController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/Services.h"
#include "platform/ui/alert.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {
// A ceiling on the number of entries, not on bytes. At 500 thumbnails cachedThumbnail stops adding
// and evicts nothing, so a further photo is still shown but loaded again on each call.
constexpr size_t kThumbnailCacheLimit = 500;

// Top edge of the 52-point footer bars: 516 + 52 = 568 on the tall screen and 428 + 52 = 480 on
// the other, so a bar ends at the bottom edge.
double footerY() { return albumTallScreen() ? 516 : 428; }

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
  // The validity test comes before the dereference of filename(), which is also the cache key; a
  // photo without a usable name gets no thumbnail.
  if (!photo || !ImagePathHelper::fileNameValid(photo.get())) return nullptr;
  const std::string name = *photo->filename();
  if (auto it = photoImages_.find(name); it != photoImages_.end()) return it->second;
  UIImagePtr thumb = ImagePathHelper::thumbImageOfPhto(photo.get());
  // A failed load is not stored, so the next call tries the disk again instead of remembering an
  // empty picture.
  if (thumb && photoImages_.size() < kThumbnailCacheLimit) photoImages_[name] = thumb;
  return thumb;
}

// Sums row bytes times height of the cached bitmaps, so row padding is counted; an entry without a
// CGImage adds nothing.
size_t AlbumViewController::thumbnailCacheBytes() const {
  size_t bytes = 0;
  for (const auto& [name, image] : photoImages_)
    if (image && image->CGImage()) bytes += image->CGImage()->bytesPerRow() * image->CGImage()->height();
  return bytes;
}

// Fills one table row with up to four photos of its section: row r shows photos 4r to 4r + 3.
// collapseAndDelete also uses it for rows it builds itself, so it must work on a cell the table
// does not own.
void AlbumViewController::configureCell(AlbumViewCell& cell, NSIndexPath ip) {
  auto* frc = fetchedResultsController();
  if (!frc) return;
  const auto& sections = frc->sections();
  if (ip.section < 0 || static_cast<size_t>(ip.section) >= sections.size()) return;
  const auto& objects = sections[static_cast<size_t>(ip.section)].objects;
  const int n = static_cast<int>(objects.size());
  // With 10 photos, row 2 gives min(4, 10 - 8) = 2. A row past the end gives a negative number,
  // which the next line turns into an empty row.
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
    // The mark is looked up by photo and not by index path, so photos chosen through the
    // select-all button are marked too, although that button records no index paths.
    slot.selected = bManageSelected_ && photo && selectedPhotos_.count(photo) > 0;
    slot.thumbnail = cachedThumbnail(photo);
  }
  // Slots at or past the count keep their earlier contents, so the photo count is what says which
  // slots hold this row's photos; collapseAndDelete relies on it as well. Mode and count are set
  // before the refresh.
  controller->setBMultiSelection(bManageSelected_);
  controller->setPhotoCount(count);
  controller->refresh();
}

// Builds the day header with its name and photo count. While isDeleting_ is set it returns a blank
// view of the same height, because copies of the headers made beforehand lie over the table during
// the delete animation.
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
  count->setText(albumDayPhotoCountText(static_cast<int>(info.numberOfObjects())));
  // The loop goes over pointers to the two shared pointers, so both labels get the same style
  // without copying either handle.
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
  // The choice is dropped and the table redrawn before the fade, so the marks do not come back
  // with the view.
  if (bManageSelected_) {
    selectedPhotos_.clear();
    selectedPhotoIndexPaths_.clear();
    updateTable();
  }
  auto root = view();
  UIView::animateWithDuration(0.6, [root] { root->setAlpha(0); },
                              [root](bool) {
                                // The view is made opaque again only once it is off screen;
                                // otherwise it would still be invisible when it is next added. The
                                // captured root keeps it alive until then.
                                root->removeFromSuperview();
                                root->setAlpha(1);
                              });
}

// Changes only the flag, the title picture and the button pictures. Footer bars, selection and
// table are left to the callers, manageTapped and doneButtonTapped.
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
  // The place is set on each toggle because doneButtonTapped slides the bars off the bottom edge
  // and can leave one there.
  if (appearing) appearing->setFrame(CGRectMake(0, footerY(), 320, 52));
  bManageSelected_ = on;
  setManageMode(on);
  if (isViewLoaded()) {
    // The bars cross-fade: the one that goes fades out and leaves, the other fades in.
    auto root = view();
    if (appearing) {
      // A quick second toggle can find this bar still attached while it fades out. It is then not
      // added again, only faded back in from where it stands.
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
                                    // Example: manage mode is switched on and off again within 0.3
                                    // seconds. The first completion was made with on = true but
                                    // now finds false, so the manage bar that has just returned
                                    // stays attached.
                                    auto self = weak.lock();
                                    // A later toggle may have brought it back meanwhile.
                                    if (self && self->bManageSelected_ == on) leaving->removeFromSuperview();
                                    // Alpha is restored in either case, since doneButtonTapped
                                    // adds the manage bar without setting its alpha.
                                    leaving->setAlpha(1);
                                  });
    }
  }
  // Both selection sets are emptied whichever way the mode changes, so manage mode starts with
  // nothing chosen.
  selectedPhotos_.clear();
  selectedPhotoIndexPaths_.clear();
  updateTable();
  updateButtons();
}

// Leaves manage mode by sliding instead of cross-fading. Footer and header swap independently of
// each other, and within each pair the arriving bar is added only when the leaving one has gone,
// so the two do not overlap.
void AlbumViewController::doneButtonTapped() {
  if (!isViewLoaded()) return;
  auto root = view();
  const double y = footerY();
  bManageSelected_ = false;
  setManageMode(false);
  // The bars are copied into locals so that the nested animation blocks own them and need no
  // reference to the controller.
  auto exportBar = exportFooterBar, manageBar = manageFooterBar, done = DoneHeaderBar, home = HomeHeaderBar;
  if (exportBar && exportBar->superview() == root.get()) {
    UIView::animateWithDuration(0.3, [exportBar, y] { exportBar->setFrame(CGRectMake(0, y + 52, 320, 52)); },
                                [root, exportBar, manageBar, y](bool) {
                                  exportBar->removeFromSuperview();
                                  if (!manageBar) return;
                                  // The manage bar starts just below the screen, at the place the
                                  // export bar slid to, and rises by its own height of 52.
                                  manageBar->setFrame(CGRectMake(0, y + 52, 320, 52));
                                  root->addSubview(manageBar);
                                  UIView::animateWithDuration(
                                      0.3, [manageBar, y] { manageBar->setFrame(CGRectMake(0, y, 320, 52)); });
                                });
  } else if (manageBar && manageBar->superview() != root.get()) {
    // Without an export bar on screen there is nothing to wait for, so a missing manage bar is put
    // straight in its final place.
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

// Toggles between everything and nothing. With 3 of 10 photos chosen the other 7 are added, as the
// set ignores duplicates; with 10 of 10 the choice is emptied.
void AlbumViewController::selectAllButtonTapped() {
  auto all = photos();
  const bool everySelected = !selectedPhotos_.empty() && selectedPhotos_.size() >= all.size();
  if (everySelected) {
    selectedPhotos_.clear();
    selectedPhotoIndexPaths_.clear();
  } else {
    // No index paths are added here. Those come from taps on single thumbnails and serve the count
    // of photos above the visible rows in collapseAndDelete.
    selectedPhotos_.insert(all.begin(), all.end());
  }
  updateTable();
  updateButtons();
}

void AlbumViewController::shareTapped() {
  UIImagePtr full;
  // Walks the album's list rather than the set, which is ordered by pointer, so the shared picture
  // is the first chosen one in album order.
  for (const auto& p : photos())
    if (selectedPhotos_.count(p)) {
      full = ImagePathHelper::fullImageOfPhto(p.get());
      break;
    }
  auto exposure = std::make_shared<ExposedImage>(full, std::nullopt, ExposurePlain);
  auto image = std::make_shared<ExtImage>(std::vector<ExposedImagePtr>{exposure}, Dictionary());
  if (albumDelegate_) albumDelegate_->albumViewControllerShareImage(this, image);
}

// Starts the export of the chosen photos and then clears the choice. The exclusive task state and
// the disabled idle timer are both set before the export starts and are not reset here.
void AlbumViewController::exportTapped() {
  UIApplication::sharedApplication().setIdleTimerDisabled(true);
  setExclusiveTaskState(true);
  // The list is gathered in album order before the selection is cleared below; the set's own order
  // follows pointer values and means nothing to the user.
  std::vector<Photo_v1Ptr> chosen;
  for (const auto& p : photos())
    if (selectedPhotos_.count(p)) chosen.push_back(p);
  exportPhotos(chosen);
  selectedPhotos_.clear();
  selectedPhotoIndexPaths_.clear();
  // Gives up the cached bitmaps; cachedThumbnail loads again those that the table asks for
  // afterwards.
  photoImages_.clear();
  updateTable();
  updateButtons();
}

// Shows the confirmation sheet and deletes nothing itself; the answer arrives in
// alertViewButtonsTapped. The sheet goes on the window so that it covers the whole screen, and
// without any window nothing happens.
void AlbumViewController::deleteTapped() {
  if (!deleteAlertView) return;
  auto window = UIApplication::sharedApplication().keyWindowShared();
  // Falls back to the window that holds the album. view()->window() is a raw pointer, so shared
  // ownership is taken from the object itself.
  if (!window && isViewLoaded() && view()->window())
    window = std::static_pointer_cast<UIWindow>(view()->window()->shared_from_this());
  if (!window) return;
  // The shade is added first, so that it lies above the album but below the sheet.
  if (alertBackgroundView) {
    alertBackgroundView->setFrame(window->bounds());
    window->addSubview(alertBackgroundView);
  }
  const bool tall = albumTallScreen();
  // The sheet starts just under the screen's bottom edge and rises by its height of 150: 568 to
  // 418 on the tall screen, 480 to 330 on the other.
  deleteAlertView->setFrame(CGRectMake(0, tall ? 568 : 480, 320, 150));
  // alertViewButtonsTapped switches touches off when the sheet is answered, so they must be
  // switched on again for each showing or the sheet would ignore its buttons.
  deleteAlertView->setUserInteractionEnabled(true);
  window->addSubview(deleteAlertView);
  auto sheet = deleteAlertView;
  UIView::animateWithDuration(0.3, [sheet, tall] { sheet->setFrame(CGRectMake(0, tall ? 418 : 330, 320, 150)); });
}

// Closes the sheet for any button; only tag 101 goes on to delete.
void AlbumViewController::alertViewButtonsTapped(int tag) {
  if (deleteAlertView) {
    // The sheet answers once: a second finger on it, or the same one again as it slides away,
    // would delete again over a table that is already closing its gaps.
    if (!deleteAlertView->isUserInteractionEnabled()) return;
    deleteAlertView->setUserInteractionEnabled(false);
    // Sheet and shade are held by the animation blocks themselves, so both can be taken off the
    // window even if the controller has gone by then. The value from pauseInteraction is kept in
    // the completion block for as long as that block exists.
    auto sheet = deleteAlertView, shade = alertBackgroundView;
    const bool tall = albumTallScreen();
    UIView::animateWithDuration(0.3, [sheet, tall] { sheet->setFrame(CGRectMake(0, tall ? 568 : 480, 320, 150)); },
                                [sheet, shade, pause = UIApplication::sharedApplication().pauseInteraction()](bool) {
                                  sheet->removeFromSuperview();
                                  if (shade) shade->removeFromSuperview();
                                });
  }
  if (tag != 101) return;
  if (auto app = AppDelegate::getInstance()) app->playDelBtnSound();
  // The state is taken before the animation starts and given back in deleteRecords, or in
  // deletePhotos when nothing was chosen. A new way out of this path must give it back too.
  setExclusiveTaskState(true);
  updateButtons();
  deletePhotos(selectedPhotos_);
}

void AlbumViewController::deleteAllTapped() {
  // Like the confirmed delete, the album's task buttons stay locked until the records are gone.
  setExclusiveTaskState(true);
  auto all = photos();
  // With every listed photo in the set, collapseAndDelete has no thumbnails to close up: those on
  // screen fade and the headers fade after them.
  deletePhotos(std::set<Photo_v1Ptr>(all.begin(), all.end()));
}

// Chooses between two pickers by the state of location access: the multi-photo picker unless
// location services are off or access is denied, otherwise the system picker with its tray. An
// access question not yet answered counts as not denied.
void AlbumViewController::importTapped() {
  if (CLLocationManager::locationServicesEnabled() &&
      CLLocationManager::authorizationStatus() != kCLAuthorizationStatusDenied) {
    presentMultiPhotoPicker();
    return;
  }
  // Each import starts from the library's albums: a grid left open by the last one would show
  // that import's tray again.
  auto picker = imagePickerController();
  // The picker is created once and reused by imagePickerController, which is why its navigation
  // stack has to be reset by hand.
  picker->popToRootViewControllerAnimated(false);
  presentViewController(picker, true, nullptr);
}

// Hands over to the camera at once but takes the album's view away half a second later, so the
// view stays up during the change. The timer holds the controller weakly and does nothing if it
// has gone.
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
  // The index path here comes from configureCell and names a photo within its section, not a table
  // row: photo 9 is the second thumbnail of table row 2.
  auto* frc = fetchedResultsController();
  if (!frc) return;
  const auto& sections = frc->sections();
  if (ip.section < 0 || static_cast<size_t>(ip.section) >= sections.size()) return;
  const auto& objects = sections[static_cast<size_t>(ip.section)].objects;
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= objects.size()) return;
  auto photo = std::dynamic_pointer_cast<Photo_v1>(objects[static_cast<size_t>(ip.row)]);
  if (!photo) return;
  // In manage mode a tap toggles the photo. The photo set and the index path set must change
  // together, since the first decides what is deleted and the second how the gaps are closed.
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

// ---------------------------------------------------------------------------------------------
// Delete

dispatch_queue_t AlbumViewController::deleteQueue() {
  // call_once keeps two threads from creating two queues. A null attribute makes the queue serial,
  // so the file removals of successive deletes run one after the other.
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
  std::weak_ptr<AlbumViewController> weak = weakAlbum();
  auto table = photoTableView;
  // The set is captured by value. The caller passes selectedPhotos_ itself, which deleteRecords
  // empties, so a reference would lose the photos halfway. The dispatch also lets deleteRecords
  // run in a later turn of the main queue rather than inside an animation completion.
  auto toRecords = [weak, photos] {
    dispatch_async(dispatch_get_main_queue(), [weak, photos] {
      if (auto s = weak.lock()) s->deleteRecords(photos);
    });
  };
  // Without a loaded table there is nothing to animate, but the records must still go; the same
  // holds below when no row is visible.
  if (!isViewLoaded() || !table) {
    toRecords();
    return;
  }
  // Pending layout is finished first, so that visible cells and row rectangles agree with each
  // other.
  table->layoutIfNeeded();
  std::vector<std::pair<NSIndexPath, std::shared_ptr<AlbumViewCell>>> rows;
  for (const auto& cell : table->visibleCells())
    if (auto row = std::dynamic_pointer_cast<AlbumViewCell>(cell))
      if (auto ip = table->indexPathForCell(row.get())) rows.push_back({*ip, row});
  // Later steps need the rows from top to bottom: the first gives the starting height, the last is
  // where the search for further rows begins, and thumbnails are collected in this order.
  std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  if (rows.empty()) {
    toRecords();
    return;
  }

  // The thumbnails are lifted out of their rows into the table, at the same place, behind the
  // rows: the ones that go fade out, the others then close the gaps.
  const NSIndexPath first = rows.front().first;
  const double top = table->contentOffset().y;
  // Thumbnails sit 2 points below the top of their row, are 75 points square and repeat every 79
  // points; the target frames further down use the same grid.
  const double firstRowY = table->rectForRowAtIndexPath(first).origin.y + 2;
  const double bottom = top + table->bounds().size.height;
  int above = 0;  // photos chosen one by one that lie above the shown rows
  // The stored path counts photos while first counts table rows, hence the division by 4. With row
  // 3 shown first, photo 9 lies in row 2 and counts as above, photo 12 lies in row 3 and does not.
  for (const auto& ip : selectedPhotoIndexPaths_)
    if (ip.section < first.section || (ip.section == first.section && ip.row / 4 < first.row)) ++above;
  std::vector<std::shared_ptr<UIView>> fading;
  std::map<int, std::vector<std::shared_ptr<UIView>>> kept;  // by section, in reading order
  std::map<int, double> headerAt;                            // sections whose header is on screen
  // Moves one row's thumbnails into the table, notes in liftedThumbnails_ how to put them back,
  // sorts them into fading or kept, and returns how many are to be deleted. A given placeAtY
  // replaces the natural height, for rows not yet on screen.
  auto lift = [&](AlbumViewCell& row, const NSIndexPath& ip, std::optional<double> placeAtY) {
    auto controller = row.cellViewController();
    auto views = controller->visibleImageViews();
    const auto& slots = controller->albumCellThumbnails();
    const CGRect rowRect = table->rectForRowAtIndexPath(ip);
    int deletedHere = 0;
    for (int k = 0; k < controller->photoCount() && k < static_cast<int>(views.size()); ++k) {
      const auto& v = views[static_cast<size_t>(k)];
      LiftedThumbnail l{v, {}, v->frame(), 0};
      if (UIView* parent = v->superview()) l.parent = std::static_pointer_cast<UIView>(parent->shared_from_this());
      if (UIView* parent = v->superview()) {
        // The index is read just before the view is removed, so it refers to a list already
        // shortened by earlier lifts. For siblings A and B both notes say 0; putting back B and
        // then A, each at 0, restores the order A, B.
        const auto& siblings = parent->subviews();
        for (std::size_t i = 0; i < siblings.size(); ++i)
          if (siblings[i] == v) l.index = i;
      }
      CGRect f = v->frame();
      // The frame is relative to the row, so the row's origin is added to keep the thumbnail at
      // the same spot once the table is its parent.
      f.origin.x += rowRect.origin.x;
      f.origin.y = placeAtY ? *placeAtY : f.origin.y + rowRect.origin.y;
      v->removeFromSuperview();
      v->setFrame(f);
      table->insertSubview(v, 0);
      liftedThumbnails_.push_back(l);
      // A slot whose photo is null counts as kept, so its view still takes a place in the
      // closing-up.
      const auto& photo = slots[static_cast<size_t>(k)]->photo;
      if (photo && photos.count(photo)) {
        fading.push_back(v);
        ++deletedHere;
      } else {
        kept[ip.section].push_back(v);
      }
    }
    return deletedHere;
  };
  int deletedShown = 0;
  int lastSection = -1;
  for (auto& [ip, row] : rows) {
    // The first visible section takes the scroll offset as its header position, since its header
    // is pinned to the top edge while its rows scroll; later sections use their header's own
    // rectangle.
    if (ip.section != lastSection)
      headerAt[ip.section] = lastSection < 0 ? top : table->rectForHeaderInSection(ip.section).origin.y;
    lastSection = ip.section;
    deletedShown += lift(*row, ip, std::nullopt);
  }
  // The rows that will move up into view are made ready below the visible area.
  const int shown = static_cast<int>(rows.size());
  const double reach = ((above + 4 * shown - deletedShown) / 4 + 2) * 79.0;
  NSIndexPath ip = rows.back().first;
  const int sections = numberOfSectionsInTableView(table.get());
  // The path starts at the last visible row and is advanced before use, so that row is not lifted
  // twice. The walk crosses into following sections and ends after the last one or at the first
  // row that begins beyond the reach.
  while (true) {
    if (++ip.row >= tableViewNumberOfRowsInSection(table.get(), ip.section)) {
      ip.row = 0;
      if (++ip.section >= sections) break;
    }
    if (table->rectForRowAtIndexPath(ip).origin.y > bottom + reach) break;
    auto row = std::make_shared<AlbumViewCell>(UITableViewCellStyleDefault, "PhotosCell",
                                               albumTallScreen() ? "AlbumCellViewController"
                                                            : "AlbumCellViewController-legacy");
    // configureCell writes through the slots it finds, so a hand-made cell needs its four slots
    // before it is configured.
    std::vector<AlbumCellThumbnailPtr> slots;
    for (int k = 0; k < 4; ++k) slots.push_back(std::make_shared<AlbumCellThumbnail>());
    row->cellViewController()->setAlbumCellThumbnails(std::move(slots));
    configureCell(*row, ip);
    // The table does not own these cells and LiftedThumbnail refers to its parent weakly, so this
    // list keeps the parents alive until deleteRecords has put the views back.
    preparedRows_.push_back(row);
    // All these thumbnails wait at one height, 100 points below the visible area; the second
    // animation gives each its real target.
    lift(*row, ip, bottom + 100);
  }

  UIView::animateWithDuration(
      0.3,
      [fading] {
        for (const auto& v : fading) v->setAlpha(0);
      },
      [weak, photos, kept, headerAt, above, top, firstRowY, toRecords](bool) {
        auto self = weak.lock();
        if (!self) return;
        auto table = self->photoTableView;
        // The headers stay as copies while the table draws its own blank.
        std::map<int, std::shared_ptr<UIView>> headers;
        // Copies are made for each section with visible rows, and remembered in headerCopies_ so
        // that deleteRecords can remove them.
        for (const auto& [section, y] : headerAt) {
          auto copy = self->tableViewViewForHeaderInSection(table.get(), section);
          copy->setFrame(CGRectMake(0, y, 320, 24));
          table->addSubview(copy);
          self->headerCopies_.push_back(copy);
          headers[section] = copy;
        }
        // The flag may be set only after the copies are made, because
        // tableViewViewForHeaderInSection returns a blank view from then on. It must be set before
        // the reload, so that the table draws its blank under the lifted thumbnails.
        self->isDeleting_.store(true);
        table->reloadData();
        // Kept thumbnails close up in reading order; each further section starts a new row, 24
        // points lower, under its header.
        int slot = 0, skip = above;
        double shift = 0;
        bool firstSection = true;
        std::vector<std::pair<std::shared_ptr<UIView>, CGRect>> moves;
        for (const auto& [section, views] : kept) {
          if (!firstSection) {
            // Rounds up to a full row: after 5 placed thumbnails, slot 5 becomes 8, the start of
            // row 2; a multiple of 4 stays as it is.
            if (slot % 4) slot += 4 - slot % 4;
            shift += 24;
          }
          // The header goes 26 points above its thumbnails: 24 for its height and 2 for the row's
          // inset. The first section with kept thumbnails has its header at the top edge instead,
          // even if a section shown above it has lost all its own.
          const double sectionTop = firstRowY + (slot / 4) * 79.0 + shift;
          if (auto h = headers.find(section); h != headers.end())
            moves.push_back({h->second, CGRectMake(0, firstSection ? top : sectionTop - 26, 320, 24)});
          for (const auto& v : views) {
            if (skip > 0) {
              --skip;
              CGRect f = v->frame();
              // At 179 points above the visible top, a thumbnail 75 points high is wholly out of
              // view. It keeps its column, so it simply slides up.
              moves.push_back({v, CGRectMake(f.origin.x, top - 179, f.size.width, f.size.height)});
              continue;
            }
            // Slot 5 lands in column 1 of row 1: x is 4 + 79 = 83, and y is firstRowY + 79 plus
            // the header shift.
            moves.push_back({v, CGRectMake(4 + 79 * (slot % 4), firstRowY + (slot / 4) * 79.0 + shift, 75, 75)});
            ++slot;
          }
          firstSection = false;
        }
        // A section on screen that keeps no visible thumbnail has no place to move to, so its
        // header copy stays where it is and fades during the move.
        for (const auto& [section, copy] : headers)
          if (!kept.count(section)) moves.push_back({copy, copy->frame()});
        UIView::animateWithDuration(
            0.4,
            [moves, headers, kept] {
              for (const auto& [v, f] : moves) v->setFrame(f);
              for (const auto& [section, copy] : headers)
                if (!kept.count(section)) copy->setAlpha(0);
            },
            [toRecords](bool) { toRecords(); });
      });
}

// Ends the delete on the main queue: remove the records and save, put the lifted views back,
// reload, release the buttons, and only then remove files. Apart from the cache, the latest image
// and the files, success and failure take the same path, so the table is restored after a failed
// save too.
void AlbumViewController::deleteRecords(const std::set<Photo_v1Ptr>& photos) {
  if (isViewLoaded()) ProgressHUD::hideHUDForView(view(), true);
  auto* frc = fetchedResultsController();
  // Both counts are taken before the save, while the fetched list still holds the photos;
  // removeFilesOfDeleted uses their ratio to decide on a sweep.
  const size_t total = frc ? frc->fetchedObjects().size() : 0;
  const size_t deleted = photos.size();
  NSManagedObjectContext* context = managedObjectContext();
  Photo_v1Ptr newest;
  // The first fetched record is noted before anything is deleted, as the list may start with
  // another one afterwards.
  if (frc && !frc->fetchedObjects().empty()) newest = std::dynamic_pointer_cast<Photo_v1>(frc->fetchedObjects().front());

  std::vector<std::string> names;
  bool newestGone = false;
  bool saved = false;
  {
    // The lock covers the deletions, the save and the rollback together, so other code that takes
    // this mutex does not meet a half-finished change in the context.
    std::lock_guard<std::mutex> lock(mainContextMutex_);
    for (const auto& photo : photos) {
      if (!photo) continue;
      if (photo == newest) newestGone = true;
      // Names are copied while the records are still there; once they are deleted, the names are
      // all that leads to the files.
      if (ImagePathHelper::fileNameValid(photo.get())) names.push_back(*photo->filename());
      if (context) context->deleteObject(photo);
    }
    NSError error;
    // Without a context nothing is saved, which counts as failure, so no file is touched.
    saved = context && context->save(&error);
    if (!saved) {
      // The records are still in the store: bring them back here too and leave their files.
      NSLog("Unresolved error %@, %@", error.description(), error.userInfo.description());
      if (context) context->rollback();
      // The photos stay: the person is told so, and why.
      tellDeleteFailed(error, names);
    }
  }
  // Cached thumbnails and the latest image are dropped only after a successful save; after a
  // rollback the photos are still in the album and need them.
  if (saved) {
    if (newestGone) setLatestImage(nullptr);
    for (const auto& name : names) photoImages_.erase(name);
  }
  selectedPhotos_.clear();
  selectedPhotoIndexPaths_.clear();

  for (const auto& v : headerCopies_) v->removeFromSuperview();
  headerCopies_.clear();
  // Back in their rows, each at its old place among its siblings: undone in the reverse order of
  // the lifting, each place is the one it was taken from.
  for (const auto& l : liftedThumbnails_) l.view->removeFromSuperview();
  for (auto it = liftedThumbnails_.rbegin(); it != liftedThumbnails_.rend(); ++it) {
    it->view->setFrame(it->frame);
    it->view->setAlpha(1);
    // A parent that no longer exists is skipped. The index is capped at the current number of
    // siblings, so an insert cannot fall past the end of the list.
    if (auto parent = it->parent.lock())
      parent->insertSubview(it->view, std::min(it->index, parent->subviews().size()));
  }
  // The lists are emptied only now: the prepared cells own the parents that the thumbnails above
  // were put back into.
  liftedThumbnails_.clear();
  preparedRows_.clear();
  // Cleared before the reload below, which would otherwise draw blank headers again.
  isDeleting_.store(false);
  if (isViewLoaded() && photoTableView) {
    const CGPoint offset = photoTableView->contentOffset();
    photoTableView->reloadData();
    // A shorter table may no longer reach the old offset. With 900 points of content in a
    // 480-point view the limit is 420, so an offset of 700 becomes 420; content shorter than the
    // view gives 0.
    const double maxY = std::max(0.0, photoTableView->contentSize().height - photoTableView->bounds().size.height);
    photoTableView->setContentOffset(CGPointMake(0, std::min(offset.y, maxY)), true);
  }
  updateToolBar();
  updateButtons();
  // Gives back the state taken by alertViewButtonsTapped or deleteAllTapped, after a failed save
  // as well.
  setExclusiveTaskState(false);
  if (saved) removeFilesOfDeleted(std::move(names), total, deleted);
}

// Removes the files on the delete queue, away from the main queue, and after a large delete also
// sweeps for files without an owner. It is called only when the save succeeded, so no stored
// record loses its files here.
void AlbumViewController::removeFilesOfDeleted(std::vector<std::string> names, size_t total, size_t deleted) {
  std::weak_ptr<AlbumViewController> weak = weakAlbum();
  // Fetched here and captured, so that the background blocks need not ask the controller for it.
  auto coordinator = managedObjectContextCoordinator();
  // Files go by name only, even when every listed photo was deleted: the folder also holds the
  // files of records the album does not list and of saves still on their way to the store.
  dispatch_async(deleteQueue(), [weak, names, total, deleted, coordinator] {
    // Keeps the first error for the message and carries on with the remaining names, so one
    // refused file does not hold up the others.
    int refused = 0;
    for (const auto& name : names)
      if (int e = deletFilesOfPhotoNamed(name); e && !refused) refused = e;
    tellFilesLeftOfDeleted(refused);
    // Integer division sets the limit at about a tenth: of 100 photos, deleting 10 gives 10 and
    // stops, deleting 11 gives 9 and sweeps. The test for zero comes first and guards the
    // division.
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
      // A failed fetch must end here: carrying on with no owners would leave no photo to be spared
      // by the sweep. A fetch that succeeds and finds no records does go on.
      if (!found) return;
      std::vector<Photo_v1Ptr> owners;
      for (const auto& o : *found)
        if (auto p = std::dynamic_pointer_cast<Photo_v1>(o)) owners.push_back(p);
      ImagePathHelper::cleanImageExceptPhotos(owners);
    });
  });
}

// Gathers the paths that can belong to one name and removes them together, returning 0 or the
// error reported by removeAll. That is 4 for the name, 4 for its companion image if a name can be
// made for it, and 3 synthetic ones: at most 11.
int AlbumViewController::deletFilesOfPhotoNamed(const std::string& name) {
  // The name comes from the store: one that is no plain file name would delete outside the photo
  // folder (or the folder itself).
  if (!ImagePathHelper::isPlainFileName(name)) {
    // The name is escaped before it is logged because it has just failed the check and may hold
    // any characters. The return of 0 means that no message about leftover files is shown for it.
    NSLog("delete: the name %@ is no plain file name; nothing is removed", percentEscapeComponent(name));
    return 0;
  }
  std::vector<std::string> paths;
  auto coFile = [&paths](const std::string& n) {
    paths.push_back(ImagePathHelper::thumbnailImagePathOfPhtotoNamed(n));
    paths.push_back(ImagePathHelper::fullImagePathOfPhotoNamed(n));
    paths.push_back(ImagePathHelper::fullScreenImagePathOfPhotoNamed(n));
    paths.push_back(ImagePathHelper::obscureImagePathOfPhtotoNamed(n));
  };
  coFile(name);
  if (auto co = ImagePathHelper::generateCoImageName(name, 1)) coFile(*co);
  // Added without asking whether the photo was HDR: the record is already deleted, and its name
  // alone does not tell.
  paths.push_back(ImagePathHelper::syntheticFullImagePathOfHDRPhtotoNamed(name));
  paths.push_back(ImagePathHelper::syntheticFullScreenImagePathOfHDRPhtotoNamed(name));
  paths.push_back(ImagePathHelper::syntheticThumbnailImagePathOfHDRPhtotoNamed(name));
  return album_files::removeAll(paths);
}

// Called on the delete queue with the first error found, 0 meaning none. The alert is built and
// shown on the main queue, where user interface work belongs.
void AlbumViewController::tellFilesLeftOfDeleted(int error) {
  if (!error) return;
  // The records are gone, so the photos are deleted as asked; only the disk keeps their files.
  dispatch_async(dispatch_get_main_queue(), [error] {
    std::make_shared<QXAlertView>(
        stringWithFormat(NSLocalizedString("DeleteFilesLeft"), album_files::reasonOfError(error)), 4.0)
        ->show();
  });
}

// Removes the files of a photo whose record is still at hand, so the paths come from the record
// and the synthetic files are tried only for an HDR photo. Unlike deletFilesOfPhotoNamed it does
// not report refused removals.
void AlbumViewController::deletFilesOfPhoto(const Photo_v1& photo) {
  auto* frc = fetchedResultsController();
  // Compares addresses, so the photo must be the very object in the fetched list for the latest
  // image to be reset.
  if (frc && !frc->fetchedObjects().empty() && frc->fetchedObjects().front().get() == &photo) setLatestImage(nullptr);
  auto& fm = NSFileManager::defaultManager();
  // The four path functions share one signature, so the loop runs over pointers to them and
  // removes what each one lists.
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
    // The picker takes two delegates, one for picking and one for navigation. The qualified call
    // reaches the base class's setDelegate, which brings the two navigation callbacks below to
    // this object.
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
  // Any other screen of the picker, such as the list of albums, takes the tray away, so it does
  // not linger after going back from a grid.
  if (!grid) {
    if (multiImageSelectedController_ && multiImageSelectedController_->isViewLoaded())
      multiImageSelectedController_->view()->removeFromSuperview();
    return;
  }
  const bool tall = albumTallScreen();
  const double gridHeight = tall ? 438 : 350;
  // Asking for the view loads it, which has to happen before the table is requested.
  grid->view();
  if (UITableView* table = grid->tableView()) {
    table->setFrame(CGRectMake(0, 0, 320, gridHeight));
    table->reloadData();
    // The library lists the newest photos first: the grid opens on its first rows, where the
    // photos just taken are, whatever the size of the folder.
    table->setContentOffset(CGPointMake(0, 0));
  }
  if (!multiImageSelectedController_)
    multiImageSelectedController_ = std::make_shared<MultipleImageSelectedViewController>(
        tall ? "MultipleImageSelectedViewController" : "MultipleImageSelectedViewController-legacy");
  multiImageSelectedController_->setDelegate(this);
  // The view is loaded before the tray is cleared. Clearing on each showing of a grid means that
  // pictures chosen in an earlier one are not carried over.
  multiImageSelectedController_->view();
  multiImageSelectedController_->clearAllSelectedImages();
  // The tray begins just under the grid's foot, at 440 against 438 on the tall screen and at 353
  // against 350 on the other.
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
  const double gridFoot = albumTallScreen() ? 438 : 350;
  const CGRect f = table->frame();
  // Keeps the place the picker gave the table and corrects only its foot. A table starting at 64
  // on the tall screen becomes 438 - 64 = 374 high and so ends at 438; the lower limit of 0 avoids
  // a negative height.
  table->setFrame(CGRectMake(f.origin.x, f.origin.y, 320, std::max(0.0, gridFoot - f.origin.y)));
  // Its final height does not move it off the newest photos.
  table->setContentOffset(CGPointMake(0, 0));
  table->layoutIfNeeded();
}

void AlbumViewController::imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController& picker,
                                                                             const MediaInfo& info) {
  // The info is passed by reference, so the entry is built from it now and shared with the
  // completion block, which runs after this call has returned.
  auto entry = std::make_shared<SelectionEntry>(info);
  auto pickerView = picker.view();
  std::weak_ptr<AlbumViewController> weak = weakAlbum();
  // The short animation lets the progress display appear before the picture is added in the
  // completion, as adding it on the main queue could otherwise hold the display back. The display
  // is hidden even if the controller or the tray has gone.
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
  // An empty choice only closes the picker; no import starts and the thumbnail cache is kept.
  if (!entries.empty()) {
    photoImages_.clear();  // an import starts: the table is read afresh when it ends
    // The entries are turned into separate import items before the picker is dismissed, and the
    // import thread is given those instead of the tray's entries.
    std::vector<ImportItem> items;
    for (const auto& e : entries) items.emplace_back(e->info());
    startImportThread(items);
  }
  dismissViewControllerAnimated(true, nullptr);
}
