#pragma once
// One row of the album's day table: up to four photo thumbnails side by side, drawn by a small
// row controller from four slot records the table's owner fills, with an optional selection look.
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/Models/Photo_v1.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/table_view.h"
#include "platform/ui/types.h"
#include "platform/ui/view_controller.h"

class AlbumCellThumbnail {
 public:
  bool selected = false;
  platform::NSIndexPath indexPath;
  Photo_v1Ptr photo;
  platform::UIImagePtr thumbnail;  // nil: the row reads the photo's thumbnail itself
  bool canSelectBlankCell = false;
  bool isExclusiveTouch = false;
};
using AlbumCellThumbnailPtr = std::shared_ptr<AlbumCellThumbnail>;

class AlbumCellViewController;
class AlbumCellViewControllerDelegate {
 public:
  virtual ~AlbumCellViewControllerDelegate() = default;
  virtual void albumCellViewControllerSelectImageAtCDFetchedResultsIndexPath(AlbumCellViewController& controller,
                                                                            const platform::NSIndexPath& indexPath) = 0;
};

class AlbumCellViewController : public platform::UIViewController {
 public:
  // "AlbumCellViewController" (tall screen) or "AlbumCellViewController-legacy".
  explicit AlbumCellViewController(std::string nibName = "AlbumCellViewController");

  void refresh();
  void photoSelected(platform::UIResponder* sender);
  std::vector<std::shared_ptr<platform::UIView>> visibleImageViews();
  static void hideAllSubViewsOfView(platform::UIView* view);

  void setPhotoCount(int n) { photoCount_ = (n >= 0 && n <= 4) ? n : 0; }
  int photoCount() const { return photoCount_; }
  void setBMultiSelection(bool b) { bMultiSelection_ = b; }
  bool bMultiSelection() const { return bMultiSelection_; }
  AlbumCellViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(AlbumCellViewControllerDelegate* d) { delegate_ = d; }
  const std::vector<AlbumCellThumbnailPtr>& albumCellThumbnails() const { return albumCellThumbnails_; }
  void setAlbumCellThumbnails(std::vector<AlbumCellThumbnailPtr> t) { albumCellThumbnails_ = std::move(t); }

  void bindNib(platform::NibBinder& binder) override;

 private:
  AlbumCellViewControllerDelegate* delegate_ = nullptr;
  std::vector<AlbumCellThumbnailPtr> albumCellThumbnails_;
  int photoCount_ = 0;
  bool bMultiSelection_ = false;
};

// The photo count of a day section's header, in the localized table's words: "%d pictures" for
// any count but one, which takes the singular "%d picture".
std::string albumDayPhotoCountText(int count);

class AlbumViewCell : public platform::UITableViewCell {
 public:
  AlbumViewCell(platform::UITableViewCellStyle style, std::string reuseIdentifier,
                std::string nibName = "AlbumCellViewController");
  ~AlbumViewCell() override;
  const std::shared_ptr<AlbumCellViewController>& cellViewController() const { return cellViewController_; }
  void setCellViewController(std::shared_ptr<AlbumCellViewController> c) { cellViewController_ = std::move(c); }

 private:
  std::shared_ptr<AlbumCellViewController> cellViewController_;
};
