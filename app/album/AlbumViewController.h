#pragma once
// AlbumViewController: the album screen and the front of the photo store. It is the only writer
// of photo files (Documents/PhotoLibrary) and of Photo_v1 records; every camera shot, edit,
// collage, HDR series, import and legacy take-over reaches the disk through it.
//
// API for callers (the camera, the home screen, the screen's own parts):
//
//  Saving: the AlbumPhotoStore interface (AlbumPhotoStore.h), whose saves this class makes.
//
//  Records: the main context belongs to the main thread. Every step that runs elsewhere uses a
//  background context of its own (made, used and released on one thread) whose save is merged
//  into the main context on the main thread (bkthreadMOCDidSave / threadMOCDidSave).
//
//  Import (importSelectedImages), export (exportPhotos), the progress bar, the exclusive-task
//  state, latestImage / setLatestImage, removeExpiredPhotos and the legacy take-over follow.
//
//  For the screen parts built on top: the view comes from "AlbumViewController(-legacy)"; the
//  outlets below are bound; updateTable / updateButtons / updateToolBar, the table's data source
//  and the delete are meant to be extended there (they are virtual).
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/album/AlbumPhotoStore.h"
#include "app/album/AlbumPreViewViewController.h"
#include "app/album/AlbumViewCell.h"
#include "app/album/MPKImagePickerController.h"
#include "app/album/MultipleImageSelectedViewController.h"
#include "app/foundation/Album/ExtImage.h"
#include "app/foundation/AppUpdater/UpdateImagesManage.h"
#include "app/foundation/General/ImageProgressBar.h"
#include "app/foundation/Models/Photo_v1.h"
#include "platform/assets/AssetsLibrary.h"
#include "platform/assets/ImagePicker.h"
#include "platform/data/CoreData.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Date.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

class AlbumViewController;

// The album's layouts: the tall screen's, also when no app runs (tests of a lone screen).
bool albumTallScreen();

// What the album tells the home screen (all on the main thread).
class AlbumViewControllerDelegate {
 public:
  virtual ~AlbumViewControllerDelegate() = default;
  virtual void albumViewControllerEditImage(AlbumViewController* album, const ExtImagePtr& image) = 0;
  virtual void albumViewControllerCollage(AlbumViewController* album, const ExtImagePtr& image) = 0;
  virtual void albumViewControllerShareImage(AlbumViewController* album, const ExtImagePtr& image) = 0;
  virtual void jumpToCamera(AlbumViewController* album) {}
};

class AlbumViewController : public platform::UIViewController,
                            public AlbumPhotoStore,
                            public platform::NSFetchedResultsControllerDelegate,
                            public platform::UITableViewDataSource,
                            public platform::UITableViewDelegate,
                            public MPKImagePickerControllerDelegate,
                            public AlbumPreViewControllerDelegate,
                            public AlbumPreViewControllerStorageManageDelegate,
                            public AlbumPreViewControllerDataSource,
                            public platform::UIImagePickerControllerDelegate,
                            public platform::UINavigationControllerDelegate,
                            public MultipleImageSelectedViewControllerDelegate,
                            public AlbumCellViewControllerDelegate {
 public:
  using Block = std::function<void()>;
  using UIImagePtr = platform::UIImagePtr;
  // One picked item: an asset URL of the system photo library, or a media-info dictionary of the
  // system image picker with the selection tray.
  using ImportItem = std::variant<std::string, platform::MediaInfo>;

  // `nibName`: "AlbumViewController" or "AlbumViewController-legacy". `context`: the main context
  // to use (default: the application delegate's, with the shared album result controller); with
  // one given, the album keeps a result controller of its own over it.
  explicit AlbumViewController(std::string nibName, platform::NSManagedObjectContext* context = nullptr);
  ~AlbumViewController() override;

  // Registers the album's maker with the application delegate (currentAlbumViewController).
  static void registerWithApplication();

  // --- screen
  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void didReceiveMemoryWarning() override;
  AlbumViewControllerDelegate* albumDelegate() const { return albumDelegate_; }
  void setAlbumDelegate(AlbumViewControllerDelegate* d) { albumDelegate_ = d; }

  // Table (day sections of four-photo rows). Main thread.
  int numberOfSectionsInTableView(platform::UITableView* tv) override;
  int tableViewNumberOfRowsInSection(platform::UITableView* tv, int section) override;
  std::shared_ptr<platform::UITableViewCell> tableViewCellForRowAtIndexPath(platform::UITableView* tv,
                                                                             platform::NSIndexPath ip) override;
  double tableViewHeightForRowAtIndexPath(platform::UITableView*, platform::NSIndexPath) override { return 79; }
  double tableViewHeightForHeaderInSection(platform::UITableView*, int) override { return 24; }
  std::shared_ptr<platform::UIView> tableViewViewForHeaderInSection(platform::UITableView* tv, int section) override;
  void tableViewDidSelectRowAtIndexPath(platform::UITableView* tv, platform::NSIndexPath ip) override;
  platform::UITableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(platform::UITableView*,
                                                                              platform::NSIndexPath) override {
    return platform::UITableViewCellEditingStyle::None;
  }
  // The table is reloaded explicitly (updateTable).
  void controllerDidChangeContent(platform::NSFetchedResultsController&) override {}
  void configureCell(AlbumViewCell& cell, platform::NSIndexPath ip);
  void refreshTableHeader() {}

  // --- the screen's actions (also bound to the interface file's buttons). Main thread.
  void returnTapped();
  void manageTapped();
  void doneButtonTapped();
  void selectAllButtonTapped();
  void shareTapped();
  void exportTapped();
  void deleteTapped();
  // A button of the delete confirmation; tag 101 confirms.
  void alertViewButtonsTapped(int tag);
  void deleteAllTapped();
  void importTapped();
  void cameraButtonTapped();
  bool bManageSelected() const { return bManageSelected_; }

  // A thumbnail was tapped: in manage mode it toggles the photo's selection, otherwise the
  // photo opens in the preview.
  void albumCellViewControllerSelectImageAtCDFetchedResultsIndexPath(AlbumCellViewController& controller,
                                                                    const platform::NSIndexPath& indexPath) override;

  // --- delete. Main thread; the exclusive-task state is set by the caller.
  void deletePhotos(const std::set<Photo_v1Ptr>& photos);
  // Files of one record (the preview's delete) or of one deleted photo by name.
  void deletFilesOfPhoto(const Photo_v1& photo);
  // The errno of the first file the disk refused to remove, 0 when none was.
  static int deletFilesOfPhotoNamed(const std::string& name);
  // Tells the person, on the main thread, that deleted photos left files the disk refused to
  // remove (`error`: the errno of the first); nothing when `error` is 0.
  static void tellFilesLeftOfDeleted(int error);
  // The serial queue "qx.vorandel.delete" on which files are removed.
  platform::dispatch_queue_t deleteQueue();
  bool isDeleting() const { return isDeleting_.load(); }

  // --- the system picker with the selection tray (location services off or denied)
  void navigationControllerWillShowViewController(platform::UINavigationController* nav, platform::UIViewController* vc,
                                                  bool animated) override;
  void navigationControllerDidShowViewController(platform::UINavigationController* nav, platform::UIViewController* vc,
                                                 bool animated) override;
  void imagePickerControllerDidFinishPickingMediaWithInfo(platform::UIImagePickerController& picker,
                                                          const platform::MediaInfo& info) override;
  void imagePickerControllerDidCancel(platform::UIImagePickerController& picker) override;
  void multipleImageSelectedViewControllerEndImageSelectionWithArray(
      MultipleImageSelectedViewController& tray, const std::vector<SelectionEntryPtr>& entries) override;
  std::shared_ptr<platform::UIImagePickerController> imagePickerController();
  std::shared_ptr<MultipleImageSelectedViewController> multiImageSelectedController() const {
    return multiImageSelectedController_;
  }
  // Thumbnails kept by the table (at most 500).
  size_t thumbnailCacheCount() const { return photoImages_.size(); }
  // Bytes of decoded pixels the cache holds.
  size_t thumbnailCacheBytes() const;

  // --- saving (AlbumPhotoStore)
  void saveImage(const ExtImagePtr& image, bool overwrite, bool writeToSystemAlbum,
                 AlbumSaveOutcomeBlock outcome) override;
  void syncSaveImage(const ExtImagePtr& image, bool overwrite, bool writeToSystemAlbum,
                     AlbumSaveOutcomeBlock outcome) override;
  void saveHDRImage(const ExtImagePtr& image, AlbumSaveOutcomeBlock outcome) override;
  void saveCollagedImage(const UIImagePtr& image, bool writeToSystemAlbum, AlbumSaveOutcomeBlock outcome) override;

  // Record completion: fills what `photo` lacks (does not save).
  void completePhoto(Photo_v1& photo, const UIImagePtr& image, const std::string& name, int coFileCount,
                     const platform::Dictionary* metaData);
  // Completion, then a save of the record's own context (the caller's thread must own it).
  // Returns whether the save succeeded.
  bool savePhoto(Photo_v1& photo, const UIImagePtr& image, const std::string& name, int coFileCount,
                 const platform::Dictionary* metaData, const std::string& toReplaceName);
  // Main thread only (main-context records).
  std::shared_ptr<Photo_v1> createPhoto();
  std::shared_ptr<Photo_v1> findPhotoWithNoFile();
  static UIImagePtr fullScreenImageForCollageWidthImage(const UIImagePtr& image);
  static UIImagePtr fullScreenImageForCollageHeightImage(const UIImagePtr& image);
  // Merge of a background save into the main context (on the main thread).
  void bkthreadMOCDidSave(const platform::NSNotification& note);
  void threadMOCDidSave(const platform::NSNotification& note);
  // The serial save queue "qx.vorandel.save" (made on first use).
  platform::dispatch_queue_t saveOperationQueue();
  std::string formattedCreationDay(const platform::Date& date);

  // --- import
  // On a background thread (never the main thread): imports `items` (never empty).
  void importSelectedImages(const std::vector<ImportItem>& items);
  void fastImportSelectedImages(const std::vector<ImportItem>& items);
  void importSelectedImagesWithAssetURLs(const std::vector<std::string>& urls);
  void importSelectedImagesWithMediaInfos(const std::vector<platform::MediaInfo>& infos);
  // Copies the asset's file bytes to the photo named `name`; the byte count, 0 on failure (the
  // partial file is removed).
  long long saveToAlbumFolder(const std::string& name, const std::shared_ptr<platform::ALAsset>& asset);
  // The obscure and full-screen files of photo `name` from its screen picture, decoded from the
  // copy the import stored (`shown`: the library's name of it, for the log; `full`: its pixel
  // size); false when there is no picture or the obscure file fails. Nothing is read of the
  // library's file: the photo is the version copied.
  bool saveObscureToAlbumFolder(const std::string& name, const std::string& shown, const UIImagePtr& screen,
                                platform::CGSize full);
  // The record of photo `name`: `size` bytes copied, `metadata` read from the copy, dated
  // `created` (batchDate: its place in the batch). When it is refused, `reason` (when given) says why.
  // `failure` (when given) gets what kind of failure it was (outcome unknown, store unavailable).
  bool saveRecordToDB(const std::string& name, long long size, const platform::Value& metadata,
                      const platform::Date& created, std::string* reason = nullptr,
                      AlbumSaveOutcome* failure = nullptr);
  // The date of the photo at `position` of a batch of `count` begun at `start`: the photos of one
  // batch lie in the album, newest first, in the order they were picked (the first picked on top,
  // as the pickers show the newest first), however their concurrent imports finish. They lie a
  // millisecond apart, at and before the batch's start, so a later batch lies above them.
  static platform::Date batchDate(const platform::Date& start, size_t position);
  // How many items of the last import failed, and the reason of the last failed lookup.
  int lastImportFailureCount() const { return importFailures_.load(); }

  // --- multi-photo picker callbacks and opening it
  void mpkImagePickerControllerDidFinishPickingMediaWithInfo(MPKImagePickerController* picker,
                                                             const std::optional<std::vector<std::string>>& urls) override;
  void mpkImagePickerControllerDidCancel(MPKImagePickerController* picker) override;
  void presentMultiPhotoPicker();
  std::shared_ptr<MPKImagePickerController> mpkImagePickerController() const { return mpkImagePickerController_; }
  std::shared_ptr<MPKAlbumPickerController> mpkAlbumController() const { return mpkAlbumController_; }

  // --- export and hand-offs
  void exportPhotos(const std::vector<std::shared_ptr<Photo_v1>>& photos);
  void exportImages(const std::vector<UIImagePtr>& images, size_t fromIndex, const platform::Dictionary& metadata,
                    Block completion, bool showProcess);
  void exportImage(const UIImagePtr& image, const platform::Dictionary& metadata, Block completion,
                   bool showProcess);
  void exportImagesData(const std::vector<platform::Data>& data, size_t fromIndex,
                        const platform::Dictionary& metadata, Block completion, bool showProcess);
  void exportImageData(const platform::Data& data, const platform::Dictionary& metadata, Block completion,
                       bool showProcess);
  // Failed writes and unreadable files of the running (or last) export.
  int exportFailureCount() const { return exportFailures_.load(); }

  void initProgressIndicatorWithMaxValue(int maxValue);
  void increaseProcessIndicator();
  void removeProgressIndicator();
  void setExclusiveTaskState(bool running);
  bool isExclusiveTaskRuning() const { return exclusiveTask_.load(); }
  virtual void updateTable();
  virtual void updateToolBar();
  virtual void updateButtons();
  void prepareFectedResult();
  // Records of the album, newest first (main thread).
  std::vector<std::shared_ptr<Photo_v1>> photos() override;
  bool isFetched() const { return isFetched_; }
  bool fastImport() const { return fastImport_.load(); }

  // Thumbnail of the newest photo, kept until nil is set. Any thread.
  UIImagePtr latestImage() override;
  void setLatestImage(UIImagePtr image) override;
  // Removes the files of photos replaced by overwriting saves.
  void removeExpiredPhotos();
  std::set<std::string> expiredPhotos() const;

  // Legacy take-over (any thread but the main thread; uses a context of its own). YES when the
  // photo is in the store; on NO the legacy files are where they were, and *reason (when given)
  // says why in the system's words. A photo an earlier pass took over is found, not taken over
  // again: only its legacy files are removed (again). *leftReason (when given) gets the system's
  // words when the disk refused to remove a legacy file of a photo taken over in this call.
  // `screenPath`: the legacy screen-size picture, removed with the photo's other legacy files.
  bool updateImageAtPath(const std::string& path, const std::optional<std::string>& thumbnailPath,
                         const platform::Date& date, const platform::Dictionary& metadata,
                         std::string* reason = nullptr, std::string* leftReason = nullptr,
                         const std::optional<std::string>& screenPath = std::nullopt);
  bool updateHDRImageAtPaths(const std::vector<std::string>& paths, const std::vector<std::string>& smallPaths,
                             const std::vector<std::string>& thumbnailPaths, const platform::Date& date,
                             const platform::Dictionary& metadata, std::string* reason = nullptr,
                             std::string* leftReason = nullptr);
  void migrateLegacy(const std::vector<UpdateImageDataPtr>& entries);

  // --- the full-screen preview and what it hands over (AlbumPreviewHost.cpp). Main thread.
  // Slides the preview in over the album, opened at `photo`.
  void showPreViewOfPhoto(const Photo_v1Ptr& photo);
  std::shared_ptr<AlbumPreViewViewController> albumPreViewController();
  unsigned currentIndex() override;
  void albumPreViewControllerEditImage(AlbumPreViewViewController* preview, const ExtImagePtr& image) override;
  void albumPreViewControllerShareImage(AlbumPreViewViewController* preview, const ExtImagePtr& image) override;
  void albumPreViewControllerCollageImage(AlbumPreViewViewController* preview, const ExtImagePtr& image) override;
  void returnFromAlbumPreViewController(AlbumPreViewViewController* preview) override;
  // Removes the records, and their files only once the removal is saved.
  void albumPreViewControllerDeletePhotos(AlbumPreViewViewController* preview,
                                          const std::set<Photo_v1Ptr>& photos) override;

  // The main context and the album's result controller (main thread).
  platform::NSManagedObjectContext* managedObjectContext();
  platform::NSFetchedResultsController* fetchedResultsController();

  // Outlets (views of the interface file).
  std::shared_ptr<platform::UITableView> photoTableView;
  std::shared_ptr<platform::UIView> maskView, manageFooterBar, exportFooterBar, HomeHeaderBar, DoneHeaderBar;
  std::shared_ptr<platform::UILabel> exportProcessLabelIndicator;
  std::shared_ptr<platform::UIImageView> progressIndicatorBackgroundImage, headerBarBackgroundImage, titleImageView;
  std::shared_ptr<platform::UIButton> btnMangage, btnImport, btnShare, btnExport, btnDelete, btnSelectAll, btnCamera,
      btnHome;
  // The delete confirmation and the shade behind it (taken out of the view when it loads).
  std::shared_ptr<platform::UIView> deleteAlertView, alertBackgroundView;
  std::shared_ptr<ImageProgressBar> exportProgressIndicator();
  std::set<std::shared_ptr<Photo_v1>>& selectedPhotos() { return selectedPhotos_; }
  const std::set<platform::NSIndexPath>& selectedPhotoIndexPaths() const { return selectedPhotoIndexPaths_; }
  // The photo last asked of the preview hook (nil when none).

 protected:
  friend class AlbumBackgroundContext;
  std::shared_ptr<AlbumViewController> album() {
    return std::static_pointer_cast<AlbumViewController>(shared_from_this());
  }
  std::weak_ptr<AlbumViewController> weakAlbum() { return album(); }
  // The coordinator of the main context (readable from any thread).
  std::shared_ptr<platform::NSPersistentStoreCoordinator> managedObjectContextCoordinator() const;

 private:
  // Each sets *reason (the system's words) and *error (its errno) when it fails.
  std::optional<UIImagePtr> singleFileStep(const ExtImagePtr& image, const std::string& name, bool synchronousRule,
                                           std::string* reason, int* error = nullptr);
  // The record steps set the outcome's reason and, on a failure, what kind it was.
  bool storeSingleRecord(const ExtImagePtr& image, const std::string& name, const std::string& replaceName,
                         const UIImagePtr& picture, AlbumSaveOutcome& outcome);
  bool hdrFileStep(const ExtImagePtr& image, const std::string& name, std::string* reason);
  bool hdrRecordStep(const ExtImagePtr& image, const std::string& name, AlbumSaveOutcome& outcome);
  // Copies the record's pictures to the system photo library and waits for the library's answer:
  // empty when every copy landed, else why one did not.
  std::string copyToSystemLibrary(const ExtImagePtr& image);
  void importOneAsset(const std::shared_ptr<platform::ALAsset>& asset, const platform::Date& created);
  void importOneAssetNamed(const std::shared_ptr<platform::ALAsset>& asset, const platform::Date& created,
                           std::string& name);
  void importOneMediaInfo(const platform::MediaInfo& info, const platform::Date& created);
  void importOneMediaInfoNamed(const platform::MediaInfo& info, const platform::Date& created, std::string& name);
  // importSelectedImages on a thread of its own; a failure of that thread ends the import through
  // importAborted.
  void startImportThread(const std::vector<ImportItem>& items);
  void importAborted();
  void importGuarded(const std::function<void(std::string& name)>& photo);
  // Whether the store has a record of the photo `name` (or cannot tell).
  bool photoRecorded(const std::string& name);
  bool takeOverFiles(const std::vector<std::pair<std::string, std::string>>& links, bool linksMayFail,
                     std::vector<std::string>* made, std::string* reason = nullptr);
  // savePhoto telling why the store refused.
  // *outcomeUnknown: the store could not tell whether the record is in it (see
  // platform::saveOutcomeUnknown); the files it names must stay.
  bool savePhotoReporting(Photo_v1& photo, const std::string& name, const platform::Dictionary* metaData,
                          std::string* reason, bool* outcomeUnknown = nullptr);
  void addExpiredPhoto(const std::string& name);
  void fillPixelSizeFromPicture(Photo_v1& photo, const UIImagePtr& picture);
  void importFinished(bool countFailures);
  void countImportFailure();
  // What an imported photo's record save leaves: a stored record is done; one whose outcome the store
  // could not read keeps `files` for the next start; any other failure takes `files` away and is
  // counted, with the store's reason.
  void endImportRecord(bool stored, const AlbumSaveOutcome& failure, const std::string& name,
                       const std::vector<std::string>& files, std::string storeReason);
  void noteExportFailure(const std::string& reason);
  // The words the import's notice gives for why photos failed (the last failure's).
  void noteImportFailureReason(const std::string& reason);
  void runOnMainAndWait(const Block& block);
  std::shared_ptr<platform::ALAssetsLibrary> assetsLibrary();
  platform::dispatch_group_t importGroup();
  void resetExportState();
  void collapseAndDelete(const std::set<Photo_v1Ptr>& photos);
  void deleteRecords(const std::set<Photo_v1Ptr>& photos);
  void removeFilesOfDeleted(std::vector<std::string> names, size_t total, size_t deleted);
  UIImagePtr cachedThumbnail(const Photo_v1Ptr& photo);
  void setManageMode(bool on);

  AlbumViewControllerDelegate* albumDelegate_ = nullptr;
  platform::NSManagedObjectContext* givenContext_ = nullptr;
  platform::NSManagedObjectContext* managedObjectContext_ = nullptr;
  std::shared_ptr<platform::NSFetchedResultsController> fetchedResultsController_;
  std::once_flag saveQueueOnce_, importGroupOnce_, libraryOnce_;
  platform::dispatch_queue_t saveQueue_;
  platform::dispatch_group_t importGroup_;
  std::shared_ptr<platform::ALAssetsLibrary> assetsLibrary_;
  mutable std::mutex expiredMutex_;
  std::optional<std::set<std::string>> expiredPhotos_;
  std::mutex formatterMutex_, mainContextMutex_, resultsMutex_;
  std::unique_ptr<platform::NSDateFormatter> photoSaveDateFormatter_;
  std::mutex latestMutex_;
  UIImagePtr latestImage_;
  std::mutex progressMutex_;
  std::shared_ptr<ImageProgressBar> exportProgressIndicator_;
  std::atomic<bool> fastImport_{false}, exclusiveTask_{false};
  std::atomic<int> importFailures_{0}, exportFailures_{0};
  // Photos of the import whose record's outcome is unknown: noted, so the next start reads it and
  // tells; and those whose note could not be written (nobody will tell).
  std::atomic<int> importUnknown_{0}, importUnnoted_{0};
  // Saves whose merge is queued on the main thread: only the last of a run refreshes the table.
  std::atomic<int> queuedSaveMerges_{0};
  std::mutex importReasonMutex_;
  // The first reason an export's picture did not reach the library.
  std::mutex exportReasonMutex_;
  std::string exportFailureReason_;
  std::string importFailureReason_;
  // The store's words for the import's records whose outcome is unknown.
  std::string importUnknownReason_;
  bool isFetched_ = false, bManageSelected_ = false;
  std::set<std::shared_ptr<Photo_v1>> selectedPhotos_;
  std::set<platform::NSIndexPath> selectedPhotoIndexPaths_;
  std::map<std::string, UIImagePtr> photoImages_;
  std::atomic<bool> isDeleting_{false};
  std::once_flag deleteQueueOnce_;
  platform::dispatch_queue_t deleteQueue_;
  std::shared_ptr<platform::UIImagePickerController> imagePickerController_;
  std::shared_ptr<MultipleImageSelectedViewController> multiImageSelectedController_;
  std::vector<std::shared_ptr<platform::UIView>> headerCopies_;
  // Thumbnails lifted out of their rows for the delete's animation, with where they came from.
  struct LiftedThumbnail {
    std::shared_ptr<platform::UIView> view;
    std::weak_ptr<platform::UIView> parent;
    platform::CGRect frame;
    std::size_t index = 0;  // its place among the parent's subviews
  };
  std::vector<LiftedThumbnail> liftedThumbnails_;
  std::vector<std::shared_ptr<AlbumViewCell>> preparedRows_;
  std::shared_ptr<MPKImagePickerController> mpkImagePickerController_;
  std::shared_ptr<MPKAlbumPickerController> mpkAlbumController_;
  // The preview is made on the main thread; the task state reaches it from any thread.
  std::mutex previewMutex_;
  std::shared_ptr<AlbumPreViewViewController> albumPreViewController_;
  unsigned currentSelectedIndex_ = 0;
};
