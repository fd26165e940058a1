/*
 * Picks several photos through a chain that reports upward: a tapped photo view asks the grid to
 * mark it, the grid sends the finished choice to the album list, and the list passes it to the
 * navigation controller, which turns assets into URL strings for its delegate. Each hop is skipped
 * when its parent or delegate pointer is null, so those must be set first. The marked photos live
 * in the grid as indexes into its asset vector. The photo views only mirror that list and are
 * marked afresh whenever a row is filled, because rows are reused while scrolling.
 */
#include "app/album/MPKImagePickerController.h"

#include <algorithm>
#include <cmath>

#include "app/foundation/General/QXAlertView.h"
#include "platform/assets/AssetThumbnails.h"
#include "platform/assets/ImagePicker.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/system/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/Services.h"
#include "platform/ui/alert.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {
void notice(const std::string& text, double seconds) { std::make_shared<QXAlertView>(text, seconds)->show(); }

// 568 points separates the taller phone screens from the 480-point ones; here it only chooses the
// height of the fallback picker.
bool tallScreen() { return UIScreen::mainScreen().bounds().size.height >= 568; }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Picker

MPKImagePickerController::MPKImagePickerController(std::shared_ptr<UIViewController> root)
    : UINavigationController(std::move(root)) {}

// The flag is set before the delegate is called, so a delegate that cancels or finishes again from
// inside the callback is stopped by the first line. Without a delegate the flag stays false and
// the picker can still end later.
void MPKImagePickerController::cancelImagePicker() {
  if (ended_ || !mpkDelegate_) return;
  ended_ = true;
  mpkDelegate_->mpkImagePickerControllerDidCancel(this);
}

void MPKImagePickerController::selectedAssets(const std::vector<std::shared_ptr<ALAsset>>* assets) {
  if (ended_ || !mpkDelegate_) return;
  ended_ = true;
  // Null and empty lists both reach the delegate as nullopt. A list whose assets yield no URL
  // arrives as a present but empty vector, so the two cases differ for the receiver.
  if (!assets || assets->empty()) {
    mpkDelegate_->mpkImagePickerControllerDidFinishPickingMediaWithInfo(this, std::nullopt);
    return;
  }
  std::vector<std::string> urls;
  for (const auto& asset : *assets) {
    if (!asset) continue;
    // An asset may carry one URL per stored representation; the entry at position 0 is taken.
    // Assets without a URL are left out, so the result can be shorter than the choice.
    Value all = asset->valueForProperty(ALAssetPropertyURLs);
    const Dictionary* d = all.dictionary();
    if (!d || d->empty()) continue;
    std::string url = d->valueAt(0).stringValue();
    if (!url.empty()) urls.push_back(url);
  }
  mpkDelegate_->mpkImagePickerControllerDidFinishPickingMediaWithInfo(this, urls);
}

// The pop is not animated so that only the dismissal is seen moving. If nobody presents the
// picker, it just returns to its root.
void MPKImagePickerController::clearSelf() {
  popToRootViewControllerAnimated(false);
  if (auto* presenting = presentingViewController()) presenting->dismissViewControllerAnimated(true, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Album list

MPKAlbumPickerController::MPKAlbumPickerController() : UITableViewController("MPKAlbumPickerController") {}

void MPKAlbumPickerController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  setTitle(NSLocalizedString("album"));
  tableView()->setDataSource(this);
  tableView()->setDelegate(this);
  navigationItem()->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemCancel, [this](UIBarButtonItem*) {
    if (parent_) parent_->cancelImagePicker();
  }));
}

// The albums are read again on each appearance, so returning from a grid also picks up changes in
// the library.
void MPKAlbumPickerController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  // Back from an album's grid: the row tapped to open it lets go of its highlight.
  if (auto selected = tableView()->indexPathForSelectedRow()) tableView()->deselectRowAtIndexPath(*selected, animated);
  // The callback below only appends, so without this clear every return to the list would show the
  // albums twice.
  assetGroups_.clear();
  // Held in a member so that the library outlives this call while its groups are in use.
  library_ = std::make_shared<ALAssetsLibrary>();
  std::weak_ptr<MPKAlbumPickerController> weak =
      std::static_pointer_cast<MPKAlbumPickerController>(shared_from_this());
  library_->enumerateGroupsWithTypes(
      ALAssetsGroupAll,
      [weak](std::shared_ptr<ALAssetsGroup> group, bool*) {
        // The weak pointer lets the list go away before a callback arrives. A null group marks the
        // end of the enumeration; each real one reloads the table, so albums show up as they are
        // found.
        auto self = weak.lock();
        if (!self || !group) return;
        self->assetGroups_.push_back(group);
        self->reloadTableView();
      },
      [weak](const NSError&) {
        // The library could not be read, so the system picker's view is laid over the list.
        // Turning off interaction on the list's view also covers the picker view inside it.
        auto self = weak.lock();
        if (!self) return;
        auto picker = std::make_shared<UIImagePickerController>();
        picker->setSourceType(UIImagePickerControllerSourceTypePhotoLibrary);
        picker->view()->setFrame(CGRectMake(0, -50, 320, tallScreen() ? 568 : 480));
        self->view()->addSubview(picker->view());
        self->view()->setUserInteractionEnabled(false);
        // The view hierarchy is given only the picker's view; this member keeps its controller
        // alive.
        self->fallbackPicker_ = picker;
      });
}

void MPKAlbumPickerController::selectedAssets(const std::vector<std::shared_ptr<ALAsset>>* assets) {
  if (parent_) parent_->selectedAssets(assets);
}

void MPKAlbumPickerController::reloadTableView() {
  if (isViewLoaded()) tableView()->reloadData();
}

int MPKAlbumPickerController::tableViewNumberOfRowsInSection(UITableView*, int) {
  return static_cast<int>(assetGroups_.size());
}

std::shared_ptr<UITableViewCell> MPKAlbumPickerController::tableViewCellForRowAtIndexPath(UITableView* tv,
                                                                                          NSIndexPath ip) {
  auto cell = tv->dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "Cell");
  // viewWillAppear empties the groups without reloading the table, so a row counted earlier may
  // still be asked for. It gets a cell with whatever content that cell has.
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= assetGroups_.size()) return cell;
  const auto& group = assetGroups_[static_cast<size_t>(ip.row)];
  // The filter has to come before numberOfAssets, which counts only what passes it: an album of 10
  // photos and 2 videos reads "(10)".
  group->setAssetsFilter(ALAssetsFilter::allPhotos());
  cell->textLabel()->setText(group->valueForProperty(ALAssetsGroupPropertyName).stringValue() + " (" +
                             std::to_string(group->numberOfAssets()) + ")");
  ALAssetThumbnails::showPoster(cell->imageView(), *group);
  cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
  return cell;
}

// Returns null for a row out of range. Parent and group are set before the push because loading
// the grid's view reads the group at once; a group set after that would not be read.
std::shared_ptr<MPKAssetTablePicker> MPKAlbumPickerController::openGroupAtRow(int row, bool animated) {
  if (row < 0 || static_cast<size_t>(row) >= assetGroups_.size()) return nullptr;
  auto grid = std::make_shared<MPKAssetTablePicker>();
  grid->setParent(this);
  auto group = assetGroups_[static_cast<size_t>(row)];
  group->setAssetsFilter(ALAssetsFilter::allPhotos());
  grid->setAssetGroup(group);
  // With no navigation controller, asking for the view still loads it, so the returned grid has
  // its photos.
  if (auto* nav = navigationController()) nav->pushViewController(grid, animated);
  else grid->view();
  return grid;
}

void MPKAlbumPickerController::tableViewDidSelectRowAtIndexPath(UITableView*, NSIndexPath ip) {
  openGroupAtRow(ip.row, true);
}

// ---------------------------------------------------------------------------------------------
// One photo of the grid

MPKAsset::MPKAsset(std::shared_ptr<ALAsset> asset) : UIView(CGRectZero) {
  // The overlay has the same 75-point square as the thumbnail and is added after it, so it is
  // drawn on top.
  thumbnailView_ = std::make_shared<UIImageView>(CGRectMake(0, 0, 75, 75));
  thumbnailView_->setContentMode(UIViewContentModeScaleToFill);
  thumbnailView_->setTag(101);
  addSubview(thumbnailView_);
  overlayView_ = std::make_shared<UIImageView>(CGRectMake(0, 0, 75, 75));
  overlayView_->setImage(UIImage::imageNamed("Overlay.png"));
  overlayView_->setHidden(true);
  addSubview(overlayView_);
  // Must follow the creation of the thumbnail view, which it draws into. A null asset equals the
  // initial value, so the call returns at once and the view stays blank.
  setAsset(std::move(asset));
}

// Giving a view the asset it already shows costs nothing, which matters when a row is filled again
// only to refresh its marks.
void MPKAsset::setAsset(std::shared_ptr<ALAsset> asset) {
  if (asset == asset_) return;
  asset_ = std::move(asset);
  ALAssetThumbnails::show(thumbnailView_.get(), asset_);
}

// Marking can be refused by the grid, so the overlay appears only after selectAssetAtIndex agrees.
// Unmarking cannot be refused. Without a parent a tap does nothing.
void MPKAsset::toggleSelection() {
  if (!parent_) return;
  if (selected()) {
    parent_->deselectAssetAtIndex(index_);
    setSelected(false);
  } else if (parent_->selectAssetAtIndex(index_)) {
    setSelected(true);
  }
}

// The overlay's visibility is the mark itself; there is no separate flag that could disagree with
// it.
bool MPKAsset::selected() const { return !overlayView_->isHidden(); }
void MPKAsset::setSelected(bool s) { overlayView_->setHidden(!s); }

// ---------------------------------------------------------------------------------------------
// Grid row

MPKAssetCell::MPKAssetCell(std::vector<std::shared_ptr<MPKAsset>> assets, std::string reuseIdentifier)
    : UITableViewCell(UITableViewCellStyleDefault, std::move(reuseIdentifier)) {
  setAssets(std::move(assets));
}

// Takes off the old photo views but leaves the cell's content view. The new ones are attached only
// in layoutSubviews, so the layout request is what makes them appear. The loop walks a copy
// because removal changes the list.
void MPKAssetCell::setAssets(std::vector<std::shared_ptr<MPKAsset>> assets) {
  auto subviews = this->subviews();
  for (const auto& v : subviews)
    if (v.get() != contentView()) v->removeFromSuperview();
  rowAssets_ = std::move(assets);
  setNeedsLayout();
}

void MPKAssetCell::layoutSubviews() {
  UITableViewCell::layoutSubviews();
  for (size_t k = 0; k < rowAssets_.size(); ++k) {
    auto& a = rowAssets_[k];
    // Columns are 75 points wide with 4-point gaps: x is 4, 83, 162 and 241, so the fourth ends at
    // 316 of a 320-point row.
    a->setFrame(CGRectMake(4 + 79.0 * static_cast<double>(k), 2, 75, 75));
    // Layout runs many times for the same views. A second recognizer would toggle the mark twice
    // per tap and so undo it.
    if (a->gestureRecognizers().empty()) {
      // The view owns the recognizer, so a strong pointer in its handler would keep the view alive
      // forever.
      std::weak_ptr<MPKAsset> weak = a;
      a->addGestureRecognizer(std::make_shared<UITapGestureRecognizer>([weak](UITapGestureRecognizer*) {
        if (auto view = weak.lock()) view->toggleSelection();
      }));
    }
    if (a->superview() != this) addSubview(a);
  }
}

// ---------------------------------------------------------------------------------------------
// Grid

MPKAssetTablePicker::MPKAssetTablePicker() : UITableViewController("MPKAssetTablePicker") {}

// The token is still 0 if the view was never loaded, and then there is no observer to remove.
MPKAssetTablePicker::~MPKAssetTablePicker() {
  if (backgroundToken_) NSNotificationCenter::defaultCenter().removeObserverToken(backgroundToken_);
}

void MPKAssetTablePicker::viewDidLoad() {
  UITableViewController::viewDidLoad();
  auto table = tableView();
  table->setDataSource(this);
  table->setDelegate(this);
  table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
  // Taps belong to the photo views inside the row, not to the row.
  table->setAllowsSelection(false);
  imageAssets_.clear();
  selectIndexs_.clear();
  // Only spares early reallocations; it sets no limit on the number of marks.
  selectIndexs_.reserve(100);
  navigationItem()->setRightBarButtonItem(
      std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemDone, [this](UIBarButtonItem*) { doneAction(); }));
  setTitle(NSLocalizedString("photos"));
  preparePhotos();
  // The observer holds the grid weakly, so being registered does not keep it alive and its
  // destructor can remove the registration.
  std::weak_ptr<MPKAssetTablePicker> weak = std::static_pointer_cast<MPKAssetTablePicker>(shared_from_this());
  backgroundToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      "ApplicationDidEnterBackground", nullptr, [weak](const NSNotification&) {
        auto self = weak.lock();
        if (!self) return;
        // The picker is used on the main thread only, so a notification delivered elsewhere is
        // passed on to the main queue. The grid is looked up again there, as it may be gone by
        // then.
        if (RunLoop::isMainThread()) self->applicationDidEnterBackground();
        else dispatch_async(dispatch_get_main_queue(), [weak] {
          if (auto s = weak.lock()) s->applicationDidEnterBackground();
        });
      });
}

// Appends to imageAssets_, so a second call without clearing would list each photo twice. The
// enumeration is synchronous, which is why the reload can follow directly; its closing null asset
// is skipped.
void MPKAssetTablePicker::preparePhotos() {
  if (!assetGroup_) return;
  assetGroup_->enumerateAssetsUsingBlock([this](std::shared_ptr<ALAsset> asset, long, bool*) {
    if (asset) imageAssets_.push_back(std::move(asset));
  });
  auto table = tableView();
  table->reloadData();
  // The library lists the newest photos first, so the grid opens on its first row, as the
  // selector's Photos tab does: the photos just taken are the ones in view.
  if (!imageAssets_.empty()) table->scrollToRowAtIndexPath(NSIndexPath{0, 0}, UITableViewScrollPositionTop, false);
}

// Returns true only if the photo was added to the marks. The size is sought in the cheapest place
// first: the top-level metadata, then the Exif block, then the image itself.
bool MPKAssetTablePicker::selectAssetAtIndex(int index) {
  if (index < 0 || static_cast<size_t>(index) >= imageAssets_.size()) return false;
  auto rep = imageAssets_[static_cast<size_t>(index)]->defaultRepresentation();
  Value metadata = rep ? rep->metadata() : Value();
  // A missing key counts as 0, which fails the "at least 1" test and sends the search to the next
  // source.
  auto num = [](const Value* v) { return v ? v->floatValue() : 0.0f; };
  float width = num(metadata.get("PixelWidth")), height = num(metadata.get("PixelHeight"));
  if (width < 1 || height < 1) {
    // Both sides are read again together, so a width from one source is never paired with a height
    // from another.
    const Value* exif = metadata.get("{Exif}");
    width = num(exif ? exif->get("PixelXDimension") : nullptr);
    height = num(exif ? exif->get("PixelYDimension") : nullptr);
  }
  if (width < 1 || height < 1) {
    // Last resort, since the full image has to be obtained just to measure it.
    CGImageRef full = rep ? rep->fullResolutionImage() : nullptr;
    if (!full) {
      notice(NSLocalizedString("ImportError"), 1.0);
      return false;
    }
    width = static_cast<float>(full->width());
    height = static_cast<float>(full->height());
  }
  // Each side is tested alone, not the area: 4500 x 4500 is accepted, 4501 x 100 is refused.
  if (width < 1 || height < 1 || width > 4500 || height > 4500) {
    std::make_shared<QXAlertView>(NSLocalizedString("AlertTipTitle"), NSLocalizedString("ImageTooLarge"), nullptr, NSLocalizedString("OK"),
                                  std::vector<std::string>{})
        ->show();
    return false;
  }
  // Appending keeps the order of the taps. Duplicates are not looked for here; toggleSelection
  // asks only for photos that are not yet marked.
  selectIndexs_.push_back(index);
  return true;
}

// Removes by value and keeps the order of the others: 5, 2, 9 without 2 becomes 5, 9. An index
// that is not marked changes nothing.
void MPKAssetTablePicker::deselectAssetAtIndex(int index) {
  selectIndexs_.erase(std::remove(selectIndexs_.begin(), selectIndexs_.end(), index), selectIndexs_.end());
}

void MPKAssetTablePicker::doneAction() {
  // A second Done while the first hands the photos over would hand them over again (and show a
  // second overlay that nothing hides).
  if (handingOver_) return;
  // Tested before the marks, so with location services off the picker ends with nothing chosen
  // even if photos were marked.
  if (!CLLocationManager::locationServicesEnabled() ||
      CLLocationManager::authorizationStatus() == kCLAuthorizationStatusDenied) {
    notice(NSLocalizedString("ImportFailedByLocationServiceDenied"), 3.0);
    if (parent_) parent_->selectedAssets(nullptr);
    return;
  }
  if (selectIndexs_.empty()) {
    if (parent_) parent_->selectedAssets(nullptr);
    return;
  }
  // Nothing sets this back to false, so one grid hands over its photos at most once.
  handingOver_ = true;
  std::weak_ptr<MPKAssetTablePicker> weak = std::static_pointer_cast<MPKAssetTablePicker>(shared_from_this());
  // A shared slot, because the overlay is created in the first block and hidden in the second, and
  // both must see the same pointer.
  auto hud = std::make_shared<std::shared_ptr<ProgressHUD>>();
  // The photos are handed over once the overlay is up: a tap meanwhile (Albums, a photo) would
  // change the picker under the Done, which would then be lost.
  auto pause = UIApplication::sharedApplication().pauseInteraction();
  UIView::animateWithDuration(
      0.1,
      [weak, hud] {
        auto self = weak.lock();
        if (!self) return;
        *hud = ProgressHUD::showHUDAddedTo(self->view(), true);
        if (*hud) (*hud)->setLabelText(NSLocalizedString("Waiting..."));
      },
      [weak, hud, pause](bool) {
        // This block captures pause without reading it; the capture keeps it alive until the block
        // itself is released.
        auto self = weak.lock();
        if (!self) return;
        // Indexes become assets in tap order: marks 7, 0, 3 give photos 7, 0, 3. The vector is
        // local, so receivers must take what they need before selectedAssets returns.
        std::vector<std::shared_ptr<ALAsset>> chosen;
        for (int k : self->selectIndexs_)
          if (k >= 0 && static_cast<size_t>(k) < self->imageAssets_.size())
            chosen.push_back(self->imageAssets_[static_cast<size_t>(k)]);
        if (self->parent_) self->parent_->selectedAssets(&chosen);
        if (*hud) (*hud)->hide(true);
      });
}

// Ends the picker and drops the marks. After a Done or Cancel has gone through, the ended_ check
// in the picker swallows this call.
void MPKAssetTablePicker::applicationDidEnterBackground() {
  if (parent_) parent_->selectedAssets(nullptr);
}

void MPKAssetTablePicker::returnAction() {
  if (parent_) parent_->selectedAssets(nullptr);
}

// Passes the whole album in library order, whatever is marked; an empty album counts as nothing
// chosen.
void MPKAssetTablePicker::selectAllAction() {
  if (parent_) parent_->selectedAssets(&imageAssets_);
}

// Gives the four photo views of one row, reusing those of the cell and creating what is missing.
// With 10 photos, row 2 starts at index 8: two views show photos 8 and 9, the other two stay
// hidden.
std::vector<std::shared_ptr<MPKAsset>> MPKAssetTablePicker::assetsForIndexPath(NSIndexPath ip, MPKAssetCell* cell) {
  std::vector<std::shared_ptr<MPKAsset>> views;
  if (cell) views = cell->rowAssets();
  while (views.size() < 4) {
    auto v = std::make_shared<MPKAsset>(nullptr);
    v->setParent(this);
    views.push_back(v);
  }
  const int n = static_cast<int>(imageAssets_.size());
  const int first = ip.row * 4;
  for (int k = 0; k < 4; ++k) {
    // Slots past the last photo borrow the row's first index, so the asset lookup stays in range;
    // in the example above, indexes 10 and 11 become 8.
    int e = first + k < n ? first + k : first;
    auto& v = views[static_cast<size_t>(k)];
    if (e < n) v->setAsset(imageAssets_[static_cast<size_t>(e)]);
    v->setIndex(e);
    v->setParent(this);
    // Restores the mark from the grid's list, since a reused view still carries the mark of the
    // photo it showed before.
    v->setSelected(std::find(selectIndexs_.begin(), selectIndexs_.end(), e) != selectIndexs_.end());
    v->setHidden(true);
  }
  for (int k = 0; k < std::min(4, n - first); ++k) views[static_cast<size_t>(k)]->setHidden(false);
  return views;
}

// Four photos a row, rounded up: 8 give 2 rows, 9 give 3, none give 0.
int MPKAssetTablePicker::tableViewNumberOfRowsInSection(UITableView*, int) {
  return static_cast<int>(std::ceil(static_cast<double>(imageAssets_.size()) * 0.25));
}

std::shared_ptr<UITableViewCell> MPKAssetTablePicker::tableViewCellForRowAtIndexPath(UITableView* tv, NSIndexPath ip) {
  if (auto reused = std::dynamic_pointer_cast<MPKAssetCell>(tv->dequeueReusableCellWithIdentifier("Cell"))) {
    // The cell's own views come back with new photos, so their tap recognizers are kept as well.
    reused->setAssets(assetsForIndexPath(ip, reused.get()));
    return reused;
  }
  return std::make_shared<MPKAssetCell>(assetsForIndexPath(ip, nullptr), "Cell");
}
