// The picker's two screens over the folder library.
#include "platform/assets/ImagePicker.h"

#include "platform/assets/AssetThumbnails.h"

#include "platform/foundation/Log.h"
#include "platform/graphics/UIColor.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"

namespace platform {

namespace {
constexpr int kPerRow = 4;
constexpr double kCell = 79;  // four 75-point thumbnails with 4-point gaps across 320 points
// A cell's four thumbnails carry tags 100 to 103, left to right. The tag is how a slot is found
// again in a reused cell and in thumbnailViewForAssetAtIndex, so both must count from this base.
constexpr int kThumbTag = 100;
}  // namespace

// The group is read here, once: nothing later refills assets_ or reloads the table, so a grid
// keeps the pictures it was built with. The filter has to be set before the enumeration for it to
// apply to what the block receives.
ImagePickerGridController::ImagePickerGridController(UIImagePickerController* picker, std::shared_ptr<ALAssetsGroup> group)
    : picker_(picker), group_(std::move(group)) {
  setTitle(group_->name());
  group_->setAssetsFilter(ALAssetsFilter::allPhotos());
  group_->enumerateAssetsUsingBlock([this](std::shared_ptr<ALAsset> asset, long, bool*) {
    // A null asset marks the end of an enumeration and is not stored, so the entries of assets_
    // can be used without a null check.
    if (asset) assets_.push_back(std::move(asset));
  });
}

void ImagePickerGridController::loadView() {
  table_ = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 416));
  table_->setRowHeight(kCell);
  table_->setDataSource(this);
  table_->setDelegate(this);
  table_->setSeparatorStyle(UITableViewCellSeparatorStyle::None);
  setView(table_);
}

void ImagePickerGridController::viewDidLoad() {
  if (picker_) navigationItem()->setRightBarButtonItem(picker_->cancelButtonItem());
}

int ImagePickerGridController::tableViewNumberOfRowsInSection(UITableView*, int) {
  // Rounds up so that a partly filled last row counts: 9 pictures give (9 + 3) / 4 = 3 rows, 8
  // give 2, none give 0.
  return static_cast<int>((assets_.size() + kPerRow - 1) / kPerRow);
}

std::shared_ptr<UITableViewCell> ImagePickerGridController::tableViewCellForRowAtIndexPath(UITableView* tv, NSIndexPath ip) {
  auto cell = tv->dequeueReusableCellWithIdentifier("PickerGridCell");
  if (!cell) {
    cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "PickerGridCell");
    cell->setSelectionStyle(UITableViewCellSelectionStyle::None);
    // The tap handlers live in thumbnails that the table, and so this controller, may own. A
    // strong pointer in them would be a cycle that keeps the screen alive.
    std::weak_ptr<UIResponder> weak = weak_from_this();
    for (int i = 0; i < kPerRow; ++i) {
      // Left edges fall at 4, 83, 162 and 241; the last thumbnail ends at 316, which leaves the
      // same 4 points at the right.
      auto thumb = std::make_shared<UIImageView>(CGRectMake(4 + i * kCell, 2, 75, 75));
      thumb->setTag(kThumbTag + i);
      // The whole thumbnail is the button. Cells are reused as the grid scrolls, so the picture
      // is found from the row the cell shows at the moment of the tap.
      thumb->setUserInteractionEnabled(true);
      UITableViewCell* owner = cell.get();  // the cell owns the thumbnail that owns the recognizer
      thumb->addGestureRecognizer(std::make_shared<UITapGestureRecognizer>([weak, owner, i](UITapGestureRecognizer*) {
        auto self = std::static_pointer_cast<ImagePickerGridController>(weak.lock());
        if (!self || !self->table_) return;
        // Row and slot give the index back: slot 1 of row 2 is picture 2 * 4 + 1 = 9. A cell that
        // the table no longer places in a row gives no path, and the tap is dropped.
        if (auto row = self->table_->indexPathForCell(owner))
          self->pickAssetAtIndex(static_cast<size_t>(row->row) * kPerRow + static_cast<size_t>(i));
      }));
      cell->contentView()->addSubview(thumb);
    }
  }
  // All four slots are set on each call, filled or not, because a reused cell still shows the
  // pictures of its former row.
  for (int i = 0; i < kPerRow; ++i) {
    auto* thumb = dynamic_cast<UIImageView*>(cell->contentView()->viewWithTag(kThumbTag + i).get());
    size_t index = static_cast<size_t>(ip.row * kPerRow + i);
    if (!thumb) continue;
    if (index < assets_.size()) {
      ALAssetThumbnails::show(thumb, assets_[index]);
      thumb->setHidden(false);
    } else {
      // Past the last picture: with 9 pictures, row 2 shows index 8 and hides the slots for 9, 10
      // and 11.
      ALAssetThumbnails::show(thumb, nullptr);
      thumb->setHidden(true);
    }
  }
  return cell;
}

void ImagePickerGridController::pickAssetAtIndex(size_t index) {
  // The bound matters for the last row, whose blank slots map to indexes beyond the end.
  if (index < assets_.size() && picker_) picker_->pick(assets_[index]);
}

UIView* ImagePickerGridController::thumbnailViewForAssetAtIndex(size_t index) const {
  if (!table_ || index >= assets_.size()) return nullptr;
  // The reverse of the tap's arithmetic: picture 9 is in row 9 / 4 = 2, under tag 100 + 9 % 4 =
  // 101. The view returned belongs to its cell, which may show another row after scrolling.
  auto cell = table_->cellForRowAtIndexPath(NSIndexPath{0, static_cast<int>(index / kPerRow)});
  return cell ? cell->contentView()->viewWithTag(kThumbTag + static_cast<int>(index % kPerRow)).get() : nullptr;
}

// ---------------------------------------------------------------------------------------------

ImagePickerGroupsController::ImagePickerGroupsController(UIImagePickerController* picker) : picker_(picker) {
  setTitle("Photos");
}

void ImagePickerGroupsController::loadView() {
  table_ = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 416));
  table_->setRowHeight(57);
  table_->setDataSource(this);
  table_->setDelegate(this);
  setView(table_);
}

void ImagePickerGroupsController::viewDidLoad() {
  if (picker_) navigationItem()->setRightBarButtonItem(picker_->cancelButtonItem());
}

void ImagePickerGroupsController::viewWillAppear(bool animated) {
  // Back from a group's grid: its row lets go of the highlight it took when tapped.
  if (table_)
    if (auto selected = table_->indexPathForSelectedRow()) table_->deselectRowAtIndexPath(*selected, animated);
  // The library is read each time the list shows: pictures come and go between visits.
  unsigned types = picker_ && picker_->sourceType() == UIImagePickerControllerSourceTypeSavedPhotosAlbum
                       ? ALAssetsGroupSavedPhotos
                       : ALAssetsGroupAll;
  // The blocks may run after this screen is gone, so they touch members only once the weak pointer
  // still locks.
  std::weak_ptr<UIResponder> weak = weak_from_this();
  // Groups are gathered aside while the table goes on reading the old groups_. Each visit has a
  // list of its own, shared by the copies of its block, so two readings never mix.
  auto fresh = std::make_shared<std::vector<std::shared_ptr<ALAssetsGroup>>>();
  library_->enumerateGroupsWithTypes(
      types,
      [this, weak, fresh](std::shared_ptr<ALAssetsGroup> group, bool*) {
        if (!weak.lock()) return;
        if (group) {
          fresh->push_back(std::move(group));
          return;
        }
        // The null group ends the enumeration. The list is replaced whole and the table reloaded
        // right after, since its row count comes from groups_.
        groups_ = std::move(*fresh);
        loaded_ = true;
        if (table_) table_->reloadData();
      },
      [this, weak](const NSError&) {
        // After a failure groups_ keeps what the last complete reading found; loaded_ says that a
        // reading ended, not that it succeeded.
        if (weak.lock()) loaded_ = true;
      });
}

int ImagePickerGroupsController::tableViewNumberOfRowsInSection(UITableView*, int) { return static_cast<int>(groups_.size()); }

std::shared_ptr<UITableViewCell> ImagePickerGroupsController::tableViewCellForRowAtIndexPath(UITableView* tv, NSIndexPath ip) {
  auto cell = tv->dequeueReusableCellWithIdentifier("PickerGroupCell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "PickerGroupCell");
  // Not bounds-checked: it relies on the table asking only for rows counted from the current
  // groups_.
  const auto& g = groups_[static_cast<size_t>(ip.row)];
  cell->textLabel()->setText(g->name() + " (" + std::to_string(g->numberOfAssets()) + ")");
  ALAssetThumbnails::showPoster(cell->imageView(), *g);
  cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
  return cell;
}

void ImagePickerGroupsController::tableViewDidSelectRowAtIndexPath(UITableView*, NSIndexPath ip) {
  if (picker_ && ip.row >= 0 && static_cast<size_t>(ip.row) < groups_.size())
    picker_->showGroup(groups_[static_cast<size_t>(ip.row)], true);
}

// ---------------------------------------------------------------------------------------------

UIImagePickerController::UIImagePickerController() {
  // The picker owns this controller, which therefore holds it by plain pointer; shared ownership
  // both ways would be a cycle.
  groups_ = std::make_shared<ImagePickerGroupsController>(this);
  setViewControllers({groups_}, false);
}

bool UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType type) {
  return type != UIImagePickerControllerSourceTypeCamera;
}

std::shared_ptr<ImagePickerGridController> UIImagePickerController::gridController() const {
  return std::dynamic_pointer_cast<ImagePickerGridController>(topViewController());
}

void UIImagePickerController::showGroup(const std::shared_ptr<ALAssetsGroup>& group, bool animated) {
  if (!group) return;
  pushViewController(std::make_shared<ImagePickerGridController>(this, group), animated);
}

std::shared_ptr<UIBarButtonItem> UIImagePickerController::cancelButtonItem() {
  // Made on first request, not in the constructor, where weak_from_this() is still empty and the
  // button could never reach cancel(). Later requests get the same item.
  if (!cancelItem_) {
    std::weak_ptr<UIResponder> weak = weak_from_this();
    cancelItem_ = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemCancel, [weak](UIBarButtonItem*) {
      if (auto self = std::static_pointer_cast<UIImagePickerController>(weak.lock())) self->cancel();
    });
  }
  return cancelItem_;
}

void UIImagePickerController::cancel() {
  if (delegate_) delegate_->imagePickerControllerDidCancel(*this);
}

void UIImagePickerController::pick(const std::shared_ptr<ALAsset>& asset) {
  if (!asset) return;
  auto rep = asset->defaultRepresentation();
  MediaInfo info;
  // Pixels, orientation and metadata of one opening of the file: a photo renamed over this one
  // meanwhile lends it none of its own. A picture that cannot be had whole is handed on without
  // its image (the delegate's "no picture"), never without its metadata.
  NSError error;
  if (auto picture = rep->fullResolutionPicture(&error)) {
    // The pixels stay as stored; the orientation travels with the UIImage, so whoever draws or
    // saves the image must honour it.
    info[UIImagePickerControllerOriginalImage] =
        UIImage::imageWithCGImage(picture->image, 1.0, static_cast<UIImageOrientation>(picture->orientation));
    info[UIImagePickerControllerMediaMetadata] = std::move(picture->metadata);
  } else {
    NSLog("Photo library: %@ cannot be picked: the file %@", asset->path(), error.localizedFailureReason);
  }
  // Set whether or not the pixels could be read, so the delegate can still tell which picture was
  // chosen.
  info[UIImagePickerControllerReferenceURL] = rep->url();
  info[UIImagePickerControllerMediaType] = std::string("public.image");
  // The dictionary lives only for this call: a delegate that needs it later has to copy it.
  if (delegate_) delegate_->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
}

}  // namespace platform
