#pragma once
// The image selector: the screen through which the home screen gets one photo for the editor,
// or two to nine photos (or one to replace a cell) for the collage. Its sources are the album's
// day table and the system picker embedded in its view; in multiple mode the selection tray at
// its bottom collects the chosen photos.
//
// The selector does not call back: the caller takes it for one request (beginRequest), configures
// it, shows its view and then waits, on a background queue and never on the main thread, in one of
// the blocking getters; the exit animation gives the selector back. A request ends its selection
// once (a valid pick, the tray's done, cancel, or the view taken off the screen), and that one
// selection answers that request's getter. Quick taps change nothing beyond it: a second pick after
// the end (or while a single pick is being read) is not taken, and a second request while one is
// open is refused, so no end is ever left over for a later request.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/album/AlbumViewCell.h"
#include "app/album/MultipleImageSelectedViewController.h"
#include "app/foundation/Album/ExtImage.h"
#include "platform/assets/ImagePicker.h"
#include "platform/data/CoreData.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/alert.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

class ImageSelectorViewController : public platform::UIViewController,
                                    public platform::UINavigationControllerDelegate,
                                    public platform::UIImagePickerControllerDelegate,
                                    public MultipleImageSelectedViewControllerDelegate,
                                    public platform::UITableViewDataSource,
                                    public platform::UITableViewDelegate,
                                    public platform::NSFetchedResultsControllerDelegate,
                                    public AlbumCellViewControllerDelegate {
 public:
  // "ImageSelectorViewController" (tall screen) or its "-legacy" twin. `context`: the main
  // context to list (default: the shared result controllers of the application).
  explicit ImageSelectorViewController(std::string nibName = "ImageSelectorViewController",
                                       platform::NSManagedObjectContext* context = nullptr);
  ~ImageSelectorViewController() override;

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // --- requests (main thread)
  // Takes the selector for one request: true when it was free. False while an earlier request is
  // open (from its beginRequest until its exit animation has ended); the caller then leaves the
  // selector as it is: no configuration, no getter, no exit.
  bool beginRequest();
  bool requestOpen() const { return requestOpen_; }

  // --- configuration (main thread, before the view is shown)
  void setBMutipleMode(bool b) { bMutipleMode_ = b; }
  bool bMutipleMode() const { return bMutipleMode_; }
  void setBClearPreviousSelection(bool b) { bClearPreviousSelection_ = b; }
  void setCollage(bool b) { collage_ = b; }
  bool collage() const { return collage_; }
  void setMaxSeletedCount(int maximum, int minimum);
  void setSelectedImages(const std::vector<ExtImagePtr>& images);
  void setSelectedImagesWithFullscreenImages(const std::vector<platform::UIImagePtr>& images);
  void setSelectedImage(const ExtImagePtr& image);

  // --- blocking getters (never on the main thread): each waits until the open request's selection
  // has ended and returns it; a request's selection goes to one getter only (a further getter of
  // the same request gets nothing at once). Called while no request is open, a getter waits for
  // the next request's selection.
  ExtImagePtr selectedImage();
  // Empty optional: cancelled (nil).
  std::optional<std::vector<ExtImagePtr>> selectedImages();
  std::optional<std::vector<platform::UIImagePtr>> selectedImagesForCollage();

  // Takes the selector away; at its end the request is over and the selector free again.
  void selectorExitAnimation();
  // Hides every progress overlay of the selector's view, the picker's view and the table.
  void removeHUD();

  // --- sources and cancel
  void photosTapped();
  void favoriteTapped();
  void cancelTapped();
  bool bIsFavSelected() const { return bIsFavSelected_; }
  void prepareFectedResult();
  void updateViewAfterAlbumDataFetched();
  void updateTable();

  // --- album table
  int numberOfSectionsInTableView(platform::UITableView* tv) override;
  int tableViewNumberOfRowsInSection(platform::UITableView* tv, int section) override;
  std::shared_ptr<platform::UITableViewCell> tableViewCellForRowAtIndexPath(platform::UITableView* tv,
                                                                             platform::NSIndexPath ip) override;
  std::string tableViewTitleForHeaderInSection(platform::UITableView* tv, int section) override;
  double tableViewHeightForRowAtIndexPath(platform::UITableView*, platform::NSIndexPath) override { return 79; }
  double tableViewHeightForHeaderInSection(platform::UITableView*, int) override { return 22; }
  std::shared_ptr<platform::UIView> tableViewViewForHeaderInSection(platform::UITableView* tv, int section) override;
  platform::UITableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(platform::UITableView*,
                                                                              platform::NSIndexPath) override {
    return platform::UITableViewCellEditingStyle::None;
  }
  void configureCell(AlbumViewCell& cell, platform::NSIndexPath ip);
  void controllerDidChangeContent(platform::NSFetchedResultsController&) override { updateTable(); }

  // --- callbacks
  void albumCellViewControllerSelectImageAtCDFetchedResultsIndexPath(AlbumCellViewController& controller,
                                                                    const platform::NSIndexPath& indexPath) override;
  // The single-mode album pick without the overlay, always with the editor's size check.
  void selectImageAtCDFetchedResultsIndexPath(const platform::NSIndexPath& indexPath);
  void imagePickerControllerDidFinishPickingMediaWithInfo(platform::UIImagePickerController& picker,
                                                          const platform::MediaInfo& info) override;
  void imagePickerControllerDidCancel(platform::UIImagePickerController& picker) override;
  void multipleImageSelectedViewControllerEndImageSelectionWithArray(
      MultipleImageSelectedViewController& tray, const std::vector<SelectionEntryPtr>& entries) override;

  std::shared_ptr<platform::UIImagePickerController> imagePicker();
  // Every read makes the selector the tray's delegate.
  std::shared_ptr<MultipleImageSelectedViewController> multiImageSelectedController();
  // The album controller in use: without HDR sets in multiple mode or for the collage.
  platform::NSFetchedResultsController* albumController();

  std::shared_ptr<platform::UITableView> photoTableView;
  std::shared_ptr<platform::UIButton> buttonAlbum, buttonFavorite, buttonCancel;
  std::shared_ptr<platform::UIImageView> bottomBgImageView;
  // Shown over the album source while it has no photo to choose, so the page is never blank.
  std::shared_ptr<platform::UILabel> emptyAlbumLabel;

 private:
  void showNotice(const std::string& key, double seconds = 1.0);
  // Whether the selection is still open to a pick (a request open, its selection not ended).
  bool selectionOpen() const;
  // Ends the open request's selection (main thread), after `store` wrote its result under the
  // hand-over's lock; false, and nothing written, when none is open or it ended before.
  bool endSelection(const std::function<void()>& store = {});
  // A pick's overlay, shown over 0.1 s, then `then` with it: the work that follows hides it (a
  // valid single pick leaves it to the exit).
  using HUDSlot = std::shared_ptr<std::shared_ptr<platform::ProgressHUD>>;
  void showPickHUD(std::function<void(const HUDSlot&)> then);
  // Hides one overlay shown for a piece of work that has ended.
  static void hideHUD(const HUDSlot& hud);
  void pickAlbumPhotoSingle(const Photo_v1Ptr& photo, bool collageCheck, const HUDSlot& hud);
  // The exit has run: the request is over (an open selection ends with nothing first).
  void finishRequest();
  // Waits for the selection of the request open now (or the next one) and takes it; false when
  // that selection was already taken by another getter.
  bool awaitSelection();
  bool tall() const;
  std::shared_ptr<ImageSelectorViewController> self() {
    return std::static_pointer_cast<ImageSelectorViewController>(shared_from_this());
  }

  platform::NSManagedObjectContext* givenContext_ = nullptr;
  // The hand-over between the main thread and the waiting getter, guarded by `handMutex_` (the
  // main thread, the only writer, may read it without). `singlePickPending_` is main-thread only.
  mutable std::mutex handMutex_;
  std::condition_variable handChanged_;
  platform::BackgroundWork::ParkingLot handLot_;  // a waiting getter is parked, not busy work
  uint64_t requestNumber_ = 0;  // counts the requests begun
  bool requestOpen_ = false;
  bool selectionEnded_ = false;  // the open request's selection has ended
  bool selectionTaken_ = false;  // ... and a getter has taken it
  bool singlePickPending_ = false;
  std::vector<ExtImagePtr> selectedImages_;
  bool hasSelectedImages_ = false;
  ExtImagePtr selectedImage_;
  std::shared_ptr<platform::UIImagePickerController> imagePicker_;
  std::shared_ptr<MultipleImageSelectedViewController> multiImageSelectedController_;
  std::shared_ptr<platform::NSFetchedResultsController> fetchedResultsController_, collageFectedResultController_;
  bool bMutipleMode_ = false, bClearPreviousSelection_ = false, collage_ = false, bIsFavSelected_ = true;
};
