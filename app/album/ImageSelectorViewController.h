#pragma once
// The image selector: the screen through which the home screen gets one photo for the editor,
// or two to nine photos (or one to replace a cell) for the collage. Its sources are the album's
// day table and the system picker embedded in its view; in multiple mode the selection tray at
// its bottom collects the chosen photos.
//
// The selector does not call back: the caller configures it, shows its view and then waits, on a
// background queue and never on the main thread, in one of the blocking getters. Every ended
// selection (a valid pick, the tray's done, cancel) signals a counting semaphore once; a signal
// nobody waits for stays pending for the next getter.
#include <memory>
#include <vector>

#include "app/album/AlbumViewCell.h"
#include "app/album/MultipleImageSelectedViewController.h"
#include "app/foundation/Album/ExtImage.h"
#include "platform/assets/ImagePicker.h"
#include "platform/data/CoreData.h"
#include "platform/dispatch/Dispatch.h"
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

  // --- configuration (main thread, before the view is shown)
  void setBMutipleMode(bool b) { bMutipleMode_ = b; }
  bool bMutipleMode() const { return bMutipleMode_; }
  void setBClearPreviousSelection(bool b) { bClearPreviousSelection_ = b; }
  void setCollage(bool b) { collage_ = b; }
  bool collage() const { return collage_; }
  void setMaxSeletedCount(int maximum, int minimum);
  void setSelectedImages(const std::vector<ExtImagePtr>& images) { selectedImages_ = images; hasSelectedImages_ = true; }
  void setSelectedImagesWithFullscreenImages(const std::vector<platform::UIImagePtr>& images);
  void setSelectedImage(const ExtImagePtr& image) { selectedImage_ = image; }

  // --- blocking getters (never on the main thread)
  ExtImagePtr selectedImage();
  // Empty optional: cancelled (nil).
  std::optional<std::vector<ExtImagePtr>> selectedImages();
  std::optional<std::vector<platform::UIImagePtr>> selectedImagesForCollage();

  void selectorExitAnimation();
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
  void pickAlbumPhotoSingle(const Photo_v1Ptr& photo, bool collageCheck);
  bool tall() const;
  std::shared_ptr<ImageSelectorViewController> self() {
    return std::static_pointer_cast<ImageSelectorViewController>(shared_from_this());
  }

  platform::NSManagedObjectContext* givenContext_ = nullptr;
  platform::dispatch_semaphore_t dataSema_;
  std::vector<ExtImagePtr> selectedImages_;
  bool hasSelectedImages_ = false;
  ExtImagePtr selectedImage_;
  std::shared_ptr<platform::UIImagePickerController> imagePicker_;
  std::shared_ptr<MultipleImageSelectedViewController> multiImageSelectedController_;
  std::shared_ptr<platform::NSFetchedResultsController> fetchedResultsController_, collageFectedResultController_;
  bool bMutipleMode_ = false, bClearPreviousSelection_ = false, collage_ = false, bIsFavSelected_ = true;
};
