#pragma once
// The album's full-screen preview: the album's photos one at a time in the pager, newest first,
// with a header (return, "n / count", information) and a footer for single photos or for HDR
// sets. From here the current photo goes to the editor, the share screen or the collage, is
// exported to the system photo library, deleted, or turned over to its information panel.
// The album hosts it (adds its view and its two bars to its own view) and answers its callbacks.
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/album/PhotoPreViewController.h"
#include "app/foundation/Album/ExtImage.h"
#include "app/foundation/Models/Photo_v1.h"
#include "platform/ui/alert.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class AlbumPreViewViewController;

class AlbumPreViewControllerDelegate {
 public:
  virtual ~AlbumPreViewControllerDelegate() = default;
  virtual void albumPreViewControllerEditImage(AlbumPreViewViewController* preview, const ExtImagePtr& image) = 0;
  virtual void albumPreViewControllerShareImage(AlbumPreViewViewController* preview, const ExtImagePtr& image) = 0;
  virtual void albumPreViewControllerCollageImage(AlbumPreViewViewController* preview, const ExtImagePtr& image) = 0;
  virtual void returnFromAlbumPreViewController(AlbumPreViewViewController* preview) = 0;
};

class AlbumPreViewControllerStorageManageDelegate {
 public:
  virtual ~AlbumPreViewControllerStorageManageDelegate() = default;
  virtual void albumPreViewControllerDeletePhotos(AlbumPreViewViewController* preview,
                                                  const std::set<Photo_v1Ptr>& photos) = 0;
  virtual void albumPreViewControllerExportImages(AlbumPreViewViewController*, const std::vector<ExtImagePtr>&) {}
};

class AlbumPreViewControllerDataSource {
 public:
  virtual ~AlbumPreViewControllerDataSource() = default;
  virtual unsigned currentIndex() = 0;
  virtual std::vector<Photo_v1Ptr> photos() = 0;
};

class AlbumPreViewViewController : public platform::UIViewController,
                                   public PhotoPreViewControllerDelegate,
                                   public platform::UIAlertViewDelegate {
 public:
  // "AlbumPreViewViewController" (tall screen) or "AlbumPreViewViewController-legacy".
  explicit AlbumPreViewViewController(std::string nibName);
  ~AlbumPreViewViewController() override;
  static std::string nibNameForScreen(bool tall) {
    return tall ? "AlbumPreViewViewController" : "AlbumPreViewViewController-legacy";
  }

  std::shared_ptr<PhotoPreViewController> photoViewController();
  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidUnload() override;

  void changeExclusiveTaskRuningState(bool running) { isExclusiveTaskRuning_.store(running); }
  bool isExclusiveTaskRuning() const { return isExclusiveTaskRuning_.load(); }
  void setIsExclusiveTaskRuning(bool running) { isExclusiveTaskRuning_.store(running); }
  bool isRefreshing() const { return isRefreshing_.load(); }
  bool isShowingInfo() const { return isShowingInfo_; }
  int currentShowingIndex() const { return currentShowingIndex_; }
  const std::vector<Photo_v1Ptr>& photos() const { return photos_; }

  static bool isValidSizeToEdit(Photo_v1* photo);
  void updateToolBar();
  Photo_v1Ptr currentPhoto() const;
  ExtImagePtr extImageForEditOfCurrentPhoto() const;
  ExtImagePtr extImageForCollageOfCurrentPhoto() const;
  void refreshWithAnimation(bool animated);

  void alertVIewButtonsTapped(platform::UIResponder* sender);
  void returnButtonTapped(platform::UIResponder* sender);
  void infoButtonTapped(platform::UIResponder* sender);
  void deleteButtonTapped(platform::UIResponder* sender);
  void exportButtonTapped(platform::UIResponder* sender);
  void collageButtonTapped(platform::UIResponder* sender);
  void editButtonTapped(platform::UIResponder* sender);
  void shareButtonTapped(platform::UIResponder* sender);
  void exportImages(const std::vector<platform::UIImagePtr>& images, size_t fromIndex,
                    const platform::Dictionary& metadata, std::function<void()> completion);
  void exportImage(const platform::UIImagePtr& image, const platform::Dictionary& metadata,
                   std::function<void()> completion);

  // Pager callbacks.
  void lastPageInPhotoViewController(PhotoPreViewController*) override {}
  void firstPageInPhotoViewController(PhotoPreViewController*) override {}
  void photoViewControllerPageIndex(PhotoPreViewController* pager, int index) override;
  void photoViewControllerIsRefresh(PhotoPreViewController* pager, bool refreshing) override;
  // The question asked before a photo is exported again: Cancel, or export it again.
  void alertViewClickedButtonAtIndex(platform::UIAlertView* alert, int index) override;
  // The question while it is up (null otherwise).
  std::shared_ptr<platform::UIAlertView> exportAgainQuestion() const {
    return exportAgainQuestion_ && exportAgainQuestion_->isVisible() ? exportAgainQuestion_ : nullptr;
  }

  AlbumPreViewControllerDelegate* delegate = nullptr;
  AlbumPreViewControllerStorageManageDelegate* storageDelegate = nullptr;
  AlbumPreViewControllerDataSource* dataSource = nullptr;

  std::shared_ptr<platform::UIView> headerBar, footerBar, commonFooterBar, hdrFooterBar, contentView;
  std::shared_ptr<platform::UILabel> titleLabel;
  std::shared_ptr<platform::UIButton> returnButton, infoButton, editButton, shareButton, collageButton, exportButton,
      deleteButton, hdrEditButton, hdrExportButton, hdrDeleteButton;
  std::shared_ptr<platform::UIView> alertBackgroundView, deleteAlertView;
  std::shared_ptr<platform::UIView> imagesScrollBackView, singlePhotoPreView, hdrPhotoPreView;

 private:
  std::shared_ptr<AlbumPreViewViewController> self() {
    return std::static_pointer_cast<AlbumPreViewViewController>(shared_from_this());
  }
  bool tallScreen() const;
  void setTitleForIndex(int index);
  void showFooter(const std::shared_ptr<platform::UIView>& show, const std::shared_ptr<platform::UIView>& hide);
  void handOff(int kind);
  void confirmDeletion();
  void exportCurrentPhoto();
  // Whether every copy the last export of `photo` wrote still stands in the photo library.
  bool exportedCopiesStand(const Photo_v1& photo) const;
  // The window's top view: the first subview of the key window (the preview's own view when the
  // preview is not in a window).
  std::shared_ptr<platform::UIView> windowTopView();

  std::shared_ptr<PhotoPreViewController> photoViewController_;
  std::vector<Photo_v1Ptr> photos_;
  int currentShowingIndex_ = -1;
  bool isShowingInfo_ = false;
  std::atomic<bool> isExclusiveTaskRuning_{false}, isRefreshing_{false};
  // The photo the last export was of and the library copies it wrote (main thread).
  std::string exportedPhoto_;
  std::vector<std::string> exportedCopies_;
  std::shared_ptr<platform::UIAlertView> exportAgainQuestion_;
};
