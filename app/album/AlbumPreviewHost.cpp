// The album as host of its full-screen preview: sliding it in and out, the records it pages
// through, and what it hands on to the home screen (editor, share screen, collage) or asks the
// store to remove.
#include <algorithm>

#include "app/album/AlbumFiles.h"
#include "app/album/AlbumStoreInternal.h"
#include "app/album/AlbumViewController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {
// Without an AppDelegate instance the tall layout is assumed.
bool tallLayout() {
  auto app = AppDelegate::getInstance();
  return !app || app->isNewRatioOfScreen();
}

// Every file named after the record: each exposure with its derived pictures, and the pictures
// made from an HDR set. Nothing else of the photo folder is touched.
std::vector<std::string> filesNamedByRecord(const Photo_v1& photo) {
  // The list holds candidate paths only; nothing here checks that a file exists. A record whose
  // name fails `fileNameValid` gives an empty list, so no path is ever built from a bad name, and
  // the later dereference of `filename()` relies on this same check.
  std::vector<std::string> out;
  if (!ImagePathHelper::fileNameValid(&photo)) return out;
  for (auto* list : {ImagePathHelper::fullImagePathsOfPhoto, ImagePathHelper::fullScreenImagePathsOfPhoto,
                     ImagePathHelper::thumbnailImagePathsOfPhoto, ImagePathHelper::obscureImagePathsOfPhoto})
    for (auto& p : list(&photo)) out.push_back(std::move(p));
  // The three synthetic pictures are named after the set as a whole rather than one exposure, so
  // they are added once, outside the loop above.
  if (photo.isHDRPhoto()) {
    const std::string name = *photo.filename();
    out.push_back(ImagePathHelper::syntheticFullScreenImagePathOfHDRPhtotoNamed(name));
    out.push_back(ImagePathHelper::syntheticThumbnailImagePathOfHDRPhtotoNamed(name));
    out.push_back(ImagePathHelper::syntheticFullImagePathOfHDRPhtotoNamed(name));
  }
  return out;
}

}  // namespace

// Builds the preview on first use and hands out the same instance afterwards. The lock keeps two
// callers from each creating one. `previewMutex_` is a plain `std::mutex`, so nothing run while it
// is held may call this method again.
std::shared_ptr<AlbumPreViewViewController> AlbumViewController::albumPreViewController() {
  std::lock_guard<std::mutex> lock(previewMutex_);
  if (!albumPreViewController_) {
    auto preview =
        std::make_shared<AlbumPreViewViewController>(AlbumPreViewViewController::nibNameForScreen(tallLayout()));
    preview->delegate = this;
    preview->storageDelegate = this;
    // A preview created while an exclusive task is already running must start out in that state,
    // since it did not exist when the flag was set.
    preview->setIsExclusiveTaskRuning(exclusiveTask_.load());
    albumPreViewController_ = preview;
  }
  return albumPreViewController_;
}

// Gives the pager its starting position, pulled back into range if the list has shrunk: with index
// 4 and 3 photos left, the stored index becomes 2. With an empty list the index is returned
// unchanged, so callers must check the count themselves.
unsigned AlbumViewController::currentIndex() {
  auto* frc = fetchedResultsController();
  const size_t count = frc ? frc->fetchedObjects().size() : 0;
  if (count > 0 && currentSelectedIndex_ >= count) currentSelectedIndex_ = static_cast<unsigned>(count - 1);
  return currentSelectedIndex_;
}

// Slides the preview in from the right, opened at the given photo. It lays out the start positions
// first, then animates; `returnFromAlbumPreViewController` is the reverse.
void AlbumViewController::showPreViewOfPhoto(const Photo_v1Ptr& photo) {
  if (!photo || !isViewLoaded()) return;
  const auto all = photos();
  const auto found = std::find(all.begin(), all.end(), photo);
  // Photos are matched by pointer, not by content. One that is not in the list opens the preview
  // at index 0.
  currentSelectedIndex_ = found == all.end() ? 0 : static_cast<unsigned>(found - all.begin());
  auto preview = albumPreViewController();
  // Set before `view()` is asked for below, so the source is already in place if that call loads
  // the view.
  preview->dataSource = this;

  const bool tall = tallLayout();
  // The 52-point footer ends at the screen's lower edge in both layouts: 516 + 52 = 568 and 428 +
  // 52 = 480.
  const double screenH = tall ? 568 : 480, footerY = tall ? 516 : 428;
  auto root = view();
  auto previewView = preview->view();
  // Parked one screen width to the right; the animation brings x from 320 to 0.
  previewView->setFrame(CGRectMake(320, 0, 320, screenH));
  if (headerBarBackgroundImage && headerBarBackgroundImage->superview() == root.get())
    root->insertSubviewBelowSubview(previewView, headerBarBackgroundImage.get());
  else
    root->addSubview(previewView);

  // In manage mode the export footer takes the place of the manage footer, so that is the one to
  // fade out.
  auto footer = bManageSelected_ ? exportFooterBar : manageFooterBar;
  if (footer) {
    footer->setFrame(CGRectMake(0, footerY, 320, 52));
    if (footer->superview() != root.get()) root->addSubview(footer);
    root->bringSubviewToFront(footer.get());
  }
  if (HomeHeaderBar) {
    HomeHeaderBar->setFrame(CGRectMake(0, 0, 320, 48));
    if (HomeHeaderBar->superview() != root.get()) root->addSubview(HomeHeaderBar);
    root->bringSubviewToFront(HomeHeaderBar.get());
  }
  // The preview's bars become children of the album's root view, not of the preview's view, so
  // they fade in place while the photos slide. They must therefore be removed separately on
  // return.
  auto header = preview->headerBar, previewFooter = preview->footerBar;
  if (header) {
    header->setFrame(CGRectMake(0, 0, 320, 48));
    header->setAlpha(0);
    root->addSubview(header);
  }
  if (previewFooter) {
    previewFooter->setFrame(CGRectMake(0, footerY, 320, 52));
    previewFooter->setAlpha(0);
    root->addSubview(previewFooter);
  }

  auto table = photoTableView;
  const CGRect tableFrame = table ? table->frame() : CGRectZero;
  std::vector<std::shared_ptr<UIView>> albumBars = {HomeHeaderBar, manageFooterBar, DoneHeaderBar, exportFooterBar};
  // The blocks hold the views by shared pointer and never touch the album itself, so they remain
  // valid even if it goes away during the slide.
  UIView::animateWithDuration(
      0.35,
      [table, tableFrame, previewView, albumBars, header, previewFooter] {
        if (table) {
          CGRect f = tableFrame;
          // Moves the table left by its own width: a table at x 0 and 320 wide ends at -320.
          f.origin.x -= f.size.width;
          table->setFrame(f);
        }
        CGRect pf = previewView->frame();
        pf.origin.x = 0;
        previewView->setFrame(pf);
        for (const auto& bar : albumBars)
          if (bar) bar->setAlpha(0);
        if (header) header->setAlpha(1);
        if (previewFooter) previewFooter->setAlpha(1);
      },
      [table, tableFrame, albumBars](bool) {
        // Once the slide is over the table gets its old frame back, because the return trip reads
        // that frame as its resting place.
        if (table) table->setFrame(tableFrame);
        for (const auto& bar : albumBars)
          if (bar) {
            // The album's bars leave the view tree but get full opacity again, so whoever adds
            // them next does not find them invisible.
            bar->removeFromSuperview();
            bar->setAlpha(1);
          }
      });
}

void AlbumViewController::albumPreViewControllerEditImage(AlbumPreViewViewController*, const ExtImagePtr& image) {
  if (albumDelegate_) albumDelegate_->albumViewControllerEditImage(this, image);
  std::weak_ptr<AlbumViewController> weak = weakAlbum();
  // The album's view stays up for 0.6 seconds after the handoff and is then taken down. The weak
  // pointer lets the album be destroyed meanwhile, and the `isViewLoaded` test keeps `view()` from
  // being called when no view is loaded.
  NSTimer::scheduledTimerWithTimeInterval(0.6, false, [weak](NSTimer&) {
    if (auto self = weak.lock(); self && self->isViewLoaded()) self->view()->removeFromSuperview();
  });
}

void AlbumViewController::albumPreViewControllerShareImage(AlbumPreViewViewController*, const ExtImagePtr& image) {
  if (albumDelegate_) albumDelegate_->albumViewControllerShareImage(this, image);
}

void AlbumViewController::albumPreViewControllerCollageImage(AlbumPreViewViewController*, const ExtImagePtr& image) {
  if (albumDelegate_) albumDelegate_->albumViewControllerCollage(this, image);
}

// Deletes the records first and their files only after a successful save, so a failed save never
// leaves a record without its pictures. The context work runs under `mainContextMutex_`, which is
// released before the table is updated.
void AlbumViewController::albumPreViewControllerDeletePhotos(AlbumPreViewViewController*,
                                                             const std::set<Photo_v1Ptr>& doomed) {
  auto* context = managedObjectContext();
  if (!context) return;
  bool newestGone = false;
  {
    std::lock_guard<std::mutex> lock(mainContextMutex_);
    auto* frc = fetchedResultsController();
    const auto& listed = frc ? frc->fetchedObjects() : std::vector<std::shared_ptr<NSManagedObject>>{};
    std::vector<std::string> files, names;
    for (const auto& photo : doomed) {
      if (!photo) continue;
      // The front of the list counts as the newest photo; its loss means the latest image must be
      // cleared afterwards.
      if (!listed.empty() && listed.front() == photo) newestGone = true;
      if (ImagePathHelper::fileNameValid(photo.get())) names.push_back(*photo->filename());
      // Paths are collected before `deleteObject`, while the record can still be read.
      auto named = filesNamedByRecord(*photo);
      files.insert(files.end(), named.begin(), named.end());
      context->deleteObject(photo);
    }
    selectedPhotos_.clear();
    NSError error;
    // File removal goes to the delete queue with its own copy of the paths, so it does not hold up
    // this method or the lock.
    if (context->save(&error)) {
      // The records are gone for good: only now may their files go.
      dispatch_async(deleteQueue(), [files] { tellFilesLeftOfDeleted(album_files::removeAll(files)); });
    } else {
      // Nothing was removed from the store, so every file stays with its record; the person is
      // told so, and why.
      NSLog("Unresolved error %@, %@", error.description(), error.userInfo.description());
      // Drops the pending deletions, which would otherwise go out with the next save. The newest
      // photo is then still there, so its image is kept too.
      context->rollback();
      newestGone = false;
      tellDeleteFailed(error, names);
    }
  }
  if (newestGone) setLatestImage(nullptr);
  updateTable();
}

void AlbumViewController::returnFromAlbumPreViewController(AlbumPreViewViewController*) {
  if (!isViewLoaded()) return;
  auto root = view();
  const bool tall = tallLayout();
  const double footerY = tall ? 516 : 428;
  // Coming back always ends manage mode, whichever mode the preview was opened from; the bars,
  // title and button below are reset to match.
  bManageSelected_ = false;
  auto table = photoTableView;
  // The current frame is the table's resting place. It is saved before the table is shifted left,
  // and the animation slides it back there.
  const CGRect tableFrame = table ? table->frame() : CGRectZero;
  if (table) {
    CGRect f = tableFrame;
    f.origin.x -= f.size.width;
    table->setFrame(f);
  }
  if (manageFooterBar) {
    manageFooterBar->setFrame(CGRectMake(0, footerY, 320, 52));
    root->addSubview(manageFooterBar);
  }
  if (exportFooterBar) exportFooterBar->removeFromSuperview();
  if (DoneHeaderBar) DoneHeaderBar->removeFromSuperview();
  if (HomeHeaderBar) {
    HomeHeaderBar->setFrame(CGRectMake(0, 0, 320, 48));
    root->addSubview(HomeHeaderBar);
  }
  if (titleImageView) titleImageView->setImage(UIImage::imageNamed("on_font_favorites.png"));
  if (btnMangage) {
    btnMangage->setImage(UIImage::imageNamed("btn_manager_default.png"), UIControlStateNormal);
    btnMangage->setImage(UIImage::imageNamed("btn_manager_pressed.png"), UIControlStateHighlighted);
  }
  // The two bars just removed are included as well: they end the animation at full opacity, ready
  // for the next time they are added.
  std::vector<std::shared_ptr<UIView>> albumBars = {HomeHeaderBar, manageFooterBar, DoneHeaderBar, exportFooterBar};
  for (const auto& bar : albumBars)
    if (bar) bar->setAlpha(0);
  auto previewController = albumPreViewController();
  auto previewView = previewController ? previewController->view() : nullptr;
  auto header = previewController ? previewController->headerBar : nullptr;
  auto footer = previewController ? previewController->footerBar : nullptr;
  std::weak_ptr<AlbumViewController> weak = weakAlbum();
  UIView::animateWithDuration(
      0.35,
      [previewView, table, tableFrame, albumBars, header, footer] {
        if (previewView) {
          CGRect f = previewView->frame();
          f.origin.x = 320;
          previewView->setFrame(f);
        }
        if (table) table->setFrame(tableFrame);
        for (const auto& bar : albumBars)
          if (bar) bar->setAlpha(1);
        if (header) header->setAlpha(0);
        if (footer) footer->setAlpha(0);
      },
      [weak, previewView, header, footer](bool) {
        for (const auto& v : {previewView, header, footer})
          if (v) v->removeFromSuperview();
        if (header) header->setAlpha(1);
        if (footer) footer->setAlpha(1);
        if (auto self = weak.lock()) {
          self->updateTable();
          self->updateToolBar();
          self->updateButtons();
        }
      });
}
