#pragma once
// The system image picker over the folder library: a navigation screen whose root lists the
// library's groups; choosing a group shows its pictures four to a row (the album grid, a table).
// A tap on a thumbnail picks that picture: the delegate gets a media-info dictionary with the
// original image, its metadata and its asset URL, and the picker stays where it is (the delegate
// dismisses it or lets the user pick on). Both screens carry a Cancel button, which tells the
// delegate too.
//
// What this stand-in leaves out: the camera source, editing (allowsEditing is kept, not acted on),
// videos.
#include "platform/assets/AssetsLibrary.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Values: UIImagePtr (original image), Value (metadata), std::string (URL, media type). Callers
// may add keys of their own.
using MediaInfo = std::map<std::string, std::any>;
inline constexpr const char* UIImagePickerControllerOriginalImage = "UIImagePickerControllerOriginalImage";
inline constexpr const char* UIImagePickerControllerMediaMetadata = "UIImagePickerControllerMediaMetadata";
inline constexpr const char* UIImagePickerControllerReferenceURL = "UIImagePickerControllerReferenceURL";
inline constexpr const char* UIImagePickerControllerMediaType = "UIImagePickerControllerMediaType";

enum UIImagePickerControllerSourceType {
  UIImagePickerControllerSourceTypePhotoLibrary = 0,
  UIImagePickerControllerSourceTypeCamera = 1,
  UIImagePickerControllerSourceTypeSavedPhotosAlbum = 2,
};

class UIImagePickerController;
class UIImagePickerControllerDelegate {
 public:
  virtual ~UIImagePickerControllerDelegate() = default;
  virtual void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController&, const MediaInfo&) {}
  virtual void imagePickerControllerDidCancel(UIImagePickerController&) {}
};

// The album grid: one group's pictures, four a row.
class ImagePickerGridController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
 public:
  ImagePickerGridController(UIImagePickerController* picker, std::shared_ptr<ALAssetsGroup> group);
  UITableView* tableView() const { return table_.get(); }
  const std::vector<std::shared_ptr<ALAsset>>& assets() const { return assets_; }
  // Hands the picture at `index` (its row is index / 4) to the picker, as a tap on it does.
  void pickAssetAtIndex(size_t index);
  // The thumbnail of picture `index` while its row is on screen (else nullptr).
  UIView* thumbnailViewForAssetAtIndex(size_t index) const;

  void loadView() override;
  void viewDidLoad() override;
  int tableViewNumberOfRowsInSection(UITableView*, int) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView*, NSIndexPath ip) override;

 private:
  UIImagePickerController* picker_;
  std::shared_ptr<ALAssetsGroup> group_;
  std::vector<std::shared_ptr<ALAsset>> assets_;
  std::shared_ptr<UITableView> table_;
};

// The root screen: the library's groups, read afresh each time it shows.
class ImagePickerGroupsController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
 public:
  explicit ImagePickerGroupsController(UIImagePickerController* picker);
  UITableView* tableView() const { return table_.get(); }
  const std::vector<std::shared_ptr<ALAssetsGroup>>& groups() const { return groups_; }
  bool loaded() const { return loaded_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  int tableViewNumberOfRowsInSection(UITableView*, int) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView*, NSIndexPath ip) override;
  void tableViewDidSelectRowAtIndexPath(UITableView*, NSIndexPath ip) override;

 private:
  UIImagePickerController* picker_;
  std::shared_ptr<ALAssetsLibrary> library_ = std::make_shared<ALAssetsLibrary>();
  std::vector<std::shared_ptr<ALAssetsGroup>> groups_;
  std::shared_ptr<UITableView> table_;
  bool loaded_ = false;
};

class UIImagePickerController : public UINavigationController {
 public:
  UIImagePickerController();
  static bool isSourceTypeAvailable(UIImagePickerControllerSourceType type);

  UIImagePickerControllerSourceType sourceType() const { return sourceType_; }
  void setSourceType(UIImagePickerControllerSourceType t) { sourceType_ = t; }
  bool allowsEditing() const { return allowsEditing_; }
  void setAllowsEditing(bool b) { allowsEditing_ = b; }
  // Not owned.
  UIImagePickerControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(UIImagePickerControllerDelegate* d) { delegate_ = d; }

  std::shared_ptr<ImagePickerGroupsController> groupsController() const { return groups_; }
  // The Cancel button every screen of the picker carries.
  std::shared_ptr<UIBarButtonItem> cancelButtonItem();
  // The album grid on screen (nullptr while the group list shows).
  std::shared_ptr<ImagePickerGridController> gridController() const;
  // Shows the grid of a group (the user touched its row).
  void showGroup(const std::shared_ptr<ALAssetsGroup>& group, bool animated);
  // The cancel button.
  void cancel();
  // A picture was chosen: the delegate hears it with the media info.
  void pick(const std::shared_ptr<ALAsset>& asset);

 private:
  UIImagePickerControllerSourceType sourceType_ = UIImagePickerControllerSourceTypePhotoLibrary;
  bool allowsEditing_ = false;
  UIImagePickerControllerDelegate* delegate_ = nullptr;
  std::shared_ptr<ImagePickerGroupsController> groups_;
  std::shared_ptr<UIBarButtonItem> cancelItem_;
};

}  // namespace platform
