// Export of album photos and saved pictures to the system photo library.
#include <mutex>

#include "app/album/AlbumViewController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/alert.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {
// The system library takes the picture upright as stored: no orientation travels with it.
Dictionary trimmedForLibrary(const Dictionary& metadata) {
  // Works on a copy, so the caller's metadata keeps its orientation and can be passed again for
  // the next picture of the same photo.
  Dictionary copy = metadata;
  copy.remove("Orientation");
  // The orientation can also sit in the nested {TIFF} dictionary. That one is reached read-only
  // through get, so it is copied, trimmed and set back; a {TIFF} value that is no dictionary stays
  // as it is.
  if (const Value* tiff = copy.get("{TIFF}"); tiff && tiff->dictionary()) {
    Dictionary t = *tiff->dictionary();
    t.remove("Orientation");
    copy.set("{TIFF}", Value(t));
  }
  return copy;
}

// What the export of one record needs, read on the main thread (records belong to it).
struct ExportSnapshot {
  Photo_v1Ptr record;
  std::vector<std::string> paths;
  Dictionary metadata;
};

// The photos of one export whose pictures did not all reach the library.
struct ExportMisses {
  std::mutex m;
  std::vector<Photo_v1Ptr> records;
};

dispatch_queue_t exportQueue() { return dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0); }
}  // namespace

// Reads what it needs from the records first, then runs a chain of background steps, one record at
// a time: read its files, hand them to exportImagesData, queue the next record. Since the chain
// never has two records in flight, a rise of exportFailures_ can be put down to the record in
// hand. Belongs on the main thread, as it reads records and touches the views.
void AlbumViewController::exportPhotos(const std::vector<std::shared_ptr<Photo_v1>>& records) {
  if (records.empty()) return;
  exportFailures_.store(0);
  {
    // noteExportFailure keeps the first reason it is given, so one left from an earlier export
    // would hide this export's own.
    std::lock_guard<std::mutex> lock(exportReasonMutex_);
    exportFailureReason_.clear();
  }
  int total = 0;
  auto snapshots = std::make_shared<std::vector<ExportSnapshot>>();
  for (const auto& p : records) {
    if (!p) continue;
    // An HDR photo counts as two steps, another photo as one: three records with one HDR photo
    // among them give a maximum of 4.
    total += p->isHDRPhoto() ? 2 : 1;
    snapshots->push_back({p, ImagePathHelper::fullImagePathsOfPhoto(p.get()), p->metadataForExport()});
  }
  initProgressIndicatorWithMaxValue(total);
  if (total > 0)
    if (auto hud = ProgressHUD::showHUDAddedTo(view(), true)) hud->setLabelText(NSLocalizedString("Waiting..."));
  auto self = album();
  auto next = std::make_shared<std::function<void(size_t)>>();
  // The step function captures only this weak pointer to itself. Capturing next would make it own
  // itself, and the snapshots held with it would never be freed.
  std::weak_ptr<std::function<void(size_t)>> weakNext = next;
  auto misses = std::make_shared<ExportMisses>();
  // Runs once, after the last record, off the main thread. The results are copied under their
  // locks here and then carried to the main queue, where the views and the selection are changed.
  auto finish = [self, misses] {
    std::vector<Photo_v1Ptr> missed;
    {
      std::lock_guard<std::mutex> lock(misses->m);
      missed = misses->records;
    }
    std::string reason;
    {
      std::lock_guard<std::mutex> lock(self->exportReasonMutex_);
      reason = self->exportFailureReason_;
    }
    dispatch_async(dispatch_get_main_queue(), [self, missed, reason] {
      self->resetExportState();
      // Failed writes and unreadable files are told with why, never passed off as a success. The
      // photos not saved are chosen again, and only they: exporting again saves them without
      // saving twice those that went.
      std::string text = NSLocalizedString("ExportSucceeded");
      if (!missed.empty()) {
        const bool chosenAgain = self->bManageSelected_;
        if (chosenAgain) {
          self->selectedPhotos_.clear();
          self->selectedPhotoIndexPaths_.clear();
          self->selectedPhotos_.insert(missed.begin(), missed.end());
          self->updateTable();
          self->updateButtons();
        }
        text = stringWithFormat(NSLocalizedString("ExportFailedCount"), static_cast<int>(missed.size()),
                                reason.empty() ? NSLocalizedString("ExportUnknownReason") : reason);
        if (chosenAgain) text.append(" ").append(NSLocalizedString("ExportFailedChosenAgain"));
      }
      std::make_shared<QXAlertView>(NSLocalizedString("AlertTipTitle"), text, nullptr, NSLocalizedString("OK"),
                                    std::vector<std::string>{})
          ->show();
    });
  };
  // Each record's completion starts the next record on the thread it runs on.
  // The chain holds itself only through the steps in flight.
  *next = [self, snapshots, finish, weakNext, misses](size_t index) {
    if (index >= snapshots->size()) {
      finish();
      return;
    }
    const ExportSnapshot& s = (*snapshots)[index];
    // Files are read only when their record's turn comes, so the pictures of a large selection are
    // not all loaded at the start.
    std::vector<Data> buffers;
    for (const auto& path : s.paths) {
      auto data = dataWithContentsOfFile(path);
      // An unreadable or empty file goes on as an empty buffer: it is counted as failed and
      // still moves the progress on.
      buffers.push_back(data ? *data : Data());
    }
    // The block running this step still owns the function, so the lock succeeds; the completion
    // then carries the strong pointer on until the next step is queued.
    auto run = weakNext.lock();
    const int failedBefore = self->exportFailures_.load();
    Photo_v1Ptr record = s.record;
    self->exportImagesData(buffers, 0, s.metadata,
                           [self, run, index, misses, failedBefore, record] {
                             // A rise marks the record once, however large it is. If the count was
                             // 3 and both pictures of an HDR photo fail, it is now 5 and the
                             // record is added a single time.
                             if (self->exportFailures_.load() != failedBefore) {
                               std::lock_guard<std::mutex> lock(misses->m);
                               misses->records.push_back(record);
                             }
                             // Queued and not called directly, because the completion may come on
                             // the library's thread, or from within this very step when the files
                             // were empty; a direct call would read files there or nest one step
                             // inside the other.
                             dispatch_async(exportQueue(), [run, index] {
                               if (*run) (*run)(index + 1);
                             });
                           },
                           true);
  };
  dispatch_async(exportQueue(), [next] { (*next)(0); });
}

void AlbumViewController::noteExportFailure(const std::string& reason) {
  std::lock_guard<std::mutex> lock(exportReasonMutex_);
  if (exportFailureReason_.empty()) exportFailureReason_ = reason;
}

void AlbumViewController::resetExportState() {
  setExclusiveTaskState(false);
  auto bar = exportProgressIndicator();
  bar->setAlpha(0);
  if (progressIndicatorBackgroundImage) progressIndicatorBackgroundImage->setAlpha(0);
  auto app = AppDelegate::getInstance();
  // The || binds tighter than the ?:, so a missing app delegate gives the table height 476, as a
  // screen of the new ratio does; otherwise it is 388.
  if (photoTableView) photoTableView->setFrame(CGRectMake(0, 43, 320, !app || app->isNewRatioOfScreen() ? 476 : 388));
  bar->removeFromSuperview();
  if (maskView) maskView->removeFromSuperview();
  setExclusiveTaskState(false);
  // Asking for view() can load the view, so it is done only when the view is already there.
  if (isViewLoaded()) ProgressHUD::hideHUDForView(view(), false);
  if (exportProcessLabelIndicator) exportProcessLabelIndicator->setAlpha(0);
  UIApplication::sharedApplication().setIdleTimerDisabled(false);
}

// Writes the buffers strictly one after the other: each picture's completion calls this again with
// the next index. With two buffers the calls run with 0, 1 and 2, and the last finds nothing left
// and calls completion. An empty list completes at once.
void AlbumViewController::exportImagesData(const std::vector<Data>& data, size_t fromIndex, const Dictionary& metadata,
                                           Block completion, bool showProcess) {
  if (fromIndex >= data.size()) {
    if (completion) completion();
    return;
  }
  auto self = album();
  // The caller's vector may be gone when the library answers, so the callback shares a copy.
  auto all = std::make_shared<std::vector<Data>>(data);
  exportImageData((*all)[fromIndex], metadata,
                  [self, all, fromIndex, metadata, completion, showProcess] {
                    self->exportImagesData(*all, fromIndex + 1, metadata, completion, showProcess);
                  },
                  showProcess);
}

// Both the empty buffer and the written one end by calling completion, failed or not; without that
// call the chain would stop and the closing notice would never come.
void AlbumViewController::exportImageData(const Data& data, const Dictionary& metadata, Block completion,
                                          bool showProcess) {
  auto self = album();
  if (data.empty()) {
    noteExportFailure(NSLocalizedString("ExportFileUnreadable"));
    exportFailures_.fetch_add(1);
    if (showProcess) increaseProcessIndicator();
    if (completion) completion();
    return;
  }
  assetsLibrary()->writeImageDataToSavedPhotosAlbum(
      data, Value(trimmedForLibrary(metadata)),
      [self, completion, showProcess](const std::string&, const NSError* error) {
        // The failure is counted before completion runs, since exportPhotos compares the counter
        // there.
        if (error) {
          self->noteExportFailure(!error->localizedFailureReason.empty() ? error->localizedFailureReason
                                                                         : error->localizedDescription);
          self->exportFailures_.fetch_add(1);
        }
        if (showProcess) self->increaseProcessIndicator();
        if (completion) completion();
      });
}

// The same chain as exportImagesData, for pictures already decoded instead of file contents.
void AlbumViewController::exportImages(const std::vector<UIImagePtr>& images, size_t fromIndex,
                                       const Dictionary& metadata, Block completion, bool showProcess) {
  if (fromIndex >= images.size()) {
    if (completion) completion();
    return;
  }
  auto self = album();
  auto all = std::make_shared<std::vector<UIImagePtr>>(images);
  exportImage((*all)[fromIndex], metadata,
              [self, all, fromIndex, metadata, completion, showProcess] {
                self->exportImages(*all, fromIndex + 1, metadata, completion, showProcess);
              },
              showProcess);
}

void AlbumViewController::exportImage(const UIImagePtr& image, const Dictionary& metadata, Block completion,
                                      bool showProcess) {
  auto self = album();
  if (!image || !image->CGImage()) {
    if (showProcess) increaseProcessIndicator();
    if (completion) completion();
    return;
  }
  assetsLibrary()->writeImageToSavedPhotosAlbum(
      image->CGImage(), Value(trimmedForLibrary(metadata)),
      [self, completion, showProcess](const std::string&, const NSError* error) {
        if (error) self->exportFailures_.fetch_add(1);
        if (showProcess) self->increaseProcessIndicator();
        if (completion) completion();
      });
}

// The copy a save makes when the system-album setting is on.
std::string AlbumViewController::copyToSystemLibrary(const ExtImagePtr& image) {
  auto fulls = image->fullImages();
  std::vector<UIImagePtr> pictures = fulls ? *fulls : std::vector<UIImagePtr>{};
  // An empty result means that no error was reported, which includes having no pictures at all.
  if (pictures.empty()) return {};
  // The library answers on a queue of its own; its answers are awaited here (never on the main
  // thread, which the saves are not called on), so that the notice can say whether the copy landed.
  struct Answers {
    std::mutex m;
    std::string reason;
  };
  auto answers = std::make_shared<Answers>();
  dispatch_semaphore_t done = dispatch_semaphore_create(0);
  auto self = album();
  auto library = assetsLibrary();
  Dictionary meta = image->metaData();
  for (const auto& picture : pictures) {
    if (!picture || !picture->CGImage()) {
      // Signals for the skipped picture as well, because the loop at the end waits once for every
      // entry: with three pictures, one of them missing, one signal comes from here and two from
      // the library.
      dispatch_semaphore_signal(done);
      continue;
    }
    library->writeImageToSavedPhotosAlbum(picture->CGImage(), Value(trimmedForLibrary(meta)),
                                          [self, answers, done](const std::string&, const NSError* error) {
                                            if (error) {
                                              self->exportFailures_.fetch_add(1);
                                              std::lock_guard<std::mutex> lock(answers->m);
                                              if (answers->reason.empty())
                                                answers->reason = !error->localizedFailureReason.empty()
                                                                      ? error->localizedFailureReason
                                                                      : error->localizedDescription;
                                            }
                                            // Comes after the lock's scope has closed, and on
                                            // success as well as on failure; an answer without a
                                            // signal would leave the caller waiting forever.
                                            dispatch_semaphore_signal(done);
                                          });
  }
  for (size_t i = 0; i < pictures.size(); ++i) dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
  std::lock_guard<std::mutex> lock(answers->m);
  return answers->reason;
}

