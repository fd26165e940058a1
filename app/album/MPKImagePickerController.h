#pragma once
// The multi-photo import picker: a navigation stack of the system library's albums and, pushed
// over it, a grid of one album's photos, four a row, where taps mark photos (each checked against
// the pixel limits when marked). Done hands the delegate the asset URLs of the marked photos in
// the order they were marked; cancel, leaving for the background, an empty choice and disabled
// location services end it without a result. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/assets/AssetsLibrary.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

class MPKImagePickerController;
class MPKAlbumPickerController;
class MPKAssetTablePicker;

class MPKImagePickerControllerDelegate {
 public:
  virtual ~MPKImagePickerControllerDelegate() = default;
  // The end of a choice: asset URLs, or empty optional when nothing was chosen.
  virtual void mpkImagePickerControllerDidFinishPickingMediaWithInfo(
      MPKImagePickerController* picker, const std::optional<std::vector<std::string>>& urls) {}
  virtual void mpkImagePickerControllerDidCancel(MPKImagePickerController* picker) {}
};

class MPKImagePickerController : public platform::UINavigationController {
 public:
  explicit MPKImagePickerController(std::shared_ptr<platform::UIViewController> root);
  // Not owned.
  MPKImagePickerControllerDelegate* delegate() const { return mpkDelegate_; }
  void setDelegate(MPKImagePickerControllerDelegate* d) { mpkDelegate_ = d; }
  // The picker ends once: the first of these is handed to the delegate, a later one (a quick
  // second Done or Cancel while the picker goes away) is not.
  void cancelImagePicker();
  // Null or empty: the delegate hears "nothing chosen".
  void selectedAssets(const std::vector<std::shared_ptr<platform::ALAsset>>* assets);
  bool ended() const { return ended_; }
  void clearSelf();

 private:
  MPKImagePickerControllerDelegate* mpkDelegate_ = nullptr;
  bool ended_ = false;
};

class MPKAlbumPickerController : public platform::UITableViewController,
                                 public platform::UITableViewDataSource,
                                 public platform::UITableViewDelegate {
 public:
  MPKAlbumPickerController();
  // Not owned (the picker owns this list).
  MPKImagePickerController* parent() const { return parent_; }
  void setParent(MPKImagePickerController* p) { parent_ = p; }
  const std::vector<std::shared_ptr<platform::ALAssetsGroup>>& assetGroups() const { return assetGroups_; }
  std::shared_ptr<platform::ALAssetsLibrary> library() const { return library_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void selectedAssets(const std::vector<std::shared_ptr<platform::ALAsset>>* assets);
  void reloadTableView();
  // Opens the grid of group `row` (what a tap on the row does).
  std::shared_ptr<MPKAssetTablePicker> openGroupAtRow(int row, bool animated);
  // The platform picker laid over the list when the library cannot be read.
  std::shared_ptr<platform::UIViewController> fallbackPicker() const { return fallbackPicker_; }

  int tableViewNumberOfRowsInSection(platform::UITableView*, int) override;
  std::shared_ptr<platform::UITableViewCell> tableViewCellForRowAtIndexPath(platform::UITableView* tv,
                                                                             platform::NSIndexPath ip) override;
  double tableViewHeightForRowAtIndexPath(platform::UITableView*, platform::NSIndexPath) override { return 57; }
  void tableViewDidSelectRowAtIndexPath(platform::UITableView* tv, platform::NSIndexPath ip) override;

 private:
  MPKImagePickerController* parent_ = nullptr;
  std::vector<std::shared_ptr<platform::ALAssetsGroup>> assetGroups_;
  std::shared_ptr<platform::ALAssetsLibrary> library_;
  std::shared_ptr<platform::UIViewController> fallbackPicker_;
};

class MPKAsset : public platform::UIView {
 public:
  explicit MPKAsset(std::shared_ptr<platform::ALAsset> asset);
  const char* className() const override { return "MPKAsset"; }
  const std::shared_ptr<platform::ALAsset>& asset() const { return asset_; }
  void setAsset(std::shared_ptr<platform::ALAsset> asset);
  // Not owned.
  MPKAssetTablePicker* parent() const { return parent_; }
  void setParent(MPKAssetTablePicker* p) { parent_ = p; }
  int index() const { return index_; }
  void setIndex(int i) { index_ = i; }
  void toggleSelection();
  bool selected() const;
  void setSelected(bool s);
  std::shared_ptr<platform::UIImageView> overlayView() const { return overlayView_; }
  std::shared_ptr<platform::UIImageView> thumbnailView() const { return thumbnailView_; }

 private:
  std::shared_ptr<platform::ALAsset> asset_;
  std::shared_ptr<platform::UIImageView> overlayView_, thumbnailView_;
  MPKAssetTablePicker* parent_ = nullptr;
  int index_ = 0;
};

class MPKAssetCell : public platform::UITableViewCell {
 public:
  MPKAssetCell(std::vector<std::shared_ptr<MPKAsset>> assets, std::string reuseIdentifier);
  void setAssets(std::vector<std::shared_ptr<MPKAsset>> assets);
  const std::vector<std::shared_ptr<MPKAsset>>& rowAssets() const { return rowAssets_; }
  void layoutSubviews() override;

 private:
  std::vector<std::shared_ptr<MPKAsset>> rowAssets_;
};

class MPKAssetTablePicker : public platform::UITableViewController,
                            public platform::UITableViewDataSource,
                            public platform::UITableViewDelegate {
 public:
  MPKAssetTablePicker();
  ~MPKAssetTablePicker() override;
  MPKAlbumPickerController* parent() const { return parent_; }
  void setParent(MPKAlbumPickerController* p) { parent_ = p; }
  void setAssetGroup(std::shared_ptr<platform::ALAssetsGroup> g) { assetGroup_ = std::move(g); }
  const std::vector<std::shared_ptr<platform::ALAsset>>& imageAssets() const { return imageAssets_; }
  const std::vector<int>& selectIndexs() const { return selectIndexs_; }

  void viewDidLoad() override;
  // Reads the group's photos, newest first as the library lists them, and opens on the newest.
  void preparePhotos();
  bool selectAssetAtIndex(int index);
  void deselectAssetAtIndex(int index);
  void doneAction();
  void applicationDidEnterBackground();
  void returnAction();
  void selectAllAction();
  int totalSelectedAssets() const { return 0; }
  std::vector<std::shared_ptr<MPKAsset>> assetsForIndexPath(platform::NSIndexPath ip, MPKAssetCell* cell);

  int tableViewNumberOfRowsInSection(platform::UITableView*, int) override;
  std::shared_ptr<platform::UITableViewCell> tableViewCellForRowAtIndexPath(platform::UITableView* tv,
                                                                             platform::NSIndexPath ip) override;
  double tableViewHeightForRowAtIndexPath(platform::UITableView*, platform::NSIndexPath) override { return 79; }

 private:
  MPKAlbumPickerController* parent_ = nullptr;
  std::shared_ptr<platform::ALAssetsGroup> assetGroup_;
  std::vector<std::shared_ptr<platform::ALAsset>> imageAssets_;
  std::vector<int> selectIndexs_;
  bool handingOver_ = false;  // a Done is handing the marked photos over
  uint64_t backgroundToken_ = 0;
};
