/*
 * Keeps a tray of chosen photos: a vector of entries in the order they were added and, on the
 * scroll strip, one slot per entry. Adding checks the count and pixel limits, fills in the picture
 * sizes an entry lacks and then builds its slot. Slots and their delete buttons are found by tag,
 * with entry n (from 1) matching slot tag n, so a deletion has to renumber the later slots
 * together with the vector. Full-screen pictures may still be in the making on a background group;
 * entries therefore lock their data, and deleting or finishing waits for the group.
 */
#include "app/album/MultipleImageSelectedViewController.h"

#include <cstdio>

#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/General/QXAlertView.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/nib.h"

using namespace platform;

namespace {
// Distance from one slot to the next; a slot is 78 wide, which leaves a gap of 10.
constexpr double kSlotStep = 88;
// Keeps the two kinds of tag apart: with at most 30 photos, slots use 1 to 30 and delete buttons
// 40 to 69. An offset smaller than the maximum would let viewWithTag find the wrong view.
constexpr int kButtonTagOffset = 39;

// The format comes from localized text and must not ask for more than one int. Results longer than
// 255 bytes are cut.
std::string formatInt(const std::string& format, int n) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format.c_str(), n);
  return buf;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Entries

UIImagePtr SelectionEntry::image(const std::string& key) const {
  // The resize tasks write to the same map from other threads. The pointer is copied out while the
  // lock is held.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = info_.find(key);
  if (it == info_.end()) return nullptr;
  // The pointer form of any_cast gives null for a value of another type instead of throwing, so a
  // wrong type reads as "no picture".
  if (auto* p = std::any_cast<UIImagePtr>(&it->second)) return *p;
  return nullptr;
}

Photo_v1Ptr SelectionEntry::photo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = info_.find(kImageSelectorPhotoModel);
  if (it == info_.end()) return nullptr;
  if (auto* p = std::any_cast<Photo_v1Ptr>(&it->second)) return *p;
  return nullptr;
}

// Tells only that the key is present, not that its value is a picture.
bool SelectionEntry::has(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return info_.count(key) > 0;
}

void SelectionEntry::setImage(const std::string& key, const UIImagePtr& image) {
  // A picture that could not be made is dropped, so it neither replaces a good one nor makes has()
  // report it.
  if (!image) return;
  std::lock_guard<std::mutex> lock(mutex_);
  info_[key] = image;
}

void SelectionEntry::setPhoto(const Photo_v1Ptr& photo) {
  if (!photo) return;
  std::lock_guard<std::mutex> lock(mutex_);
  info_[kImageSelectorPhotoModel] = photo;
}

// Returns a copy, so the caller can go through it without the lock while tasks go on writing to
// the entry.
MediaInfo SelectionEntry::info() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return info_;
}

// ---------------------------------------------------------------------------------------------
// Tray

MultipleImageSelectedViewController::MultipleImageSelectedViewController(std::string nibName)
    : UIViewController(std::move(nibName)), resizeImageTaskGroup_(dispatch_group_create()) {}

MultipleImageSelectedViewController::~MultipleImageSelectedViewController() {
  // Tasks hold the entries, not the tray; still, nothing may outlive the group unseen.
  dispatch_group_wait(resizeImageTaskGroup_, DISPATCH_TIME_FOREVER);
}

// The strings must match the names in the nib. The other methods check each outlet for null before
// using it.
void MultipleImageSelectedViewController::bindNib(NibBinder& b) {
  b.outlet("imageScrollView", imageScrollView);
  b.outlet("tipLabel", tipLabel);
  b.outlet("buttonDone", buttonDone);
  b.action("doneTapped:", [this](NibBinder::Sender) { doneTapped(); });
}

void MultipleImageSelectedViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // Keeps Done from being pressed together with another control, such as a delete button.
  if (buttonDone) buttonDone->setExclusiveTouch(true);
  refreshTipBar();
}

void MultipleImageSelectedViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  refreshTipBar();
}

// Reading the limit also corrects the stored value: 12 stays 12, while 0 and 45 both become 30.
// The tag ranges rely on this ceiling.
int MultipleImageSelectedViewController::maxSelectCount() {
  if (maxSelectCount_ < 1 || maxSelectCount_ > 30) maxSelectCount_ = 30;
  return maxSelectCount_;
}

// Takes an index from 0: slot 0 starts at x = 3, slot 2 at 179.
CGRect MultipleImageSelectedViewController::frameOfThumbAtIndex(int index) {
  return CGRectMake(kSlotStep * index + 3, 0, 78, 86);
}

void MultipleImageSelectedViewController::showNotice(const std::string& text, double seconds) {
  std::make_shared<QXAlertView>(text, seconds)->show();
}

// Blocks the calling thread until the group is empty, so a task put into the group must not itself
// need that thread.
void MultipleImageSelectedViewController::waitForResizeTasks() {
  dispatch_group_wait(resizeImageTaskGroup_, DISPATCH_TIME_FOREVER);
}

void MultipleImageSelectedViewController::refreshTipBar() {
  if (!isViewLoaded()) return;
  const int count = arrayImageInfos_ ? static_cast<int>(arrayImageInfos_->size()) : 0;
  const int maximum = maxSelectCount();
  if (tipLabel) {
    tipLabel->setFont(UIFont::systemFontOfSize(14));
    char buf[128];
    std::snprintf(buf, sizeof buf, "当前选中%d张(最多%d张)", count, maximum);
    tipLabel->setText(buf);
  }
  if (buttonDone) {
    // Done is enabled even for an empty tray; doneTapped then answers with the minimum notice.
    buttonDone->setEnabled(true);
    // After the clamp this is true only for a limit of exactly 30.
    const bool complete = maximum > 29;
    buttonDone->setImage(UIImage::imageNamed(complete ? "collage_addPhoto_btn_complete_default.png"
                                                      : "collage_addPhoto_btn_start_default.png"),
                         UIControlStateNormal);
    buttonDone->setImage(UIImage::imageNamed(complete ? "collage_addPhoto_btn_complete_pressed.png"
                                                      : "collage_addPhoto_btn_start_pressed.png"),
                         UIControlStateHighlighted);
  }
}

// Returns true once the entry is in the tray. Each refusal happens before the vector or the strip
// is touched.
bool MultipleImageSelectedViewController::addImageInfo(const SelectionEntryPtr& entry, bool animated) {
  if (!entry) return false;
  // doneTapped drops the vector, so the first photo after that creates it anew.
  if (!arrayImageInfos_) {
    arrayImageInfos_ = std::make_unique<std::vector<SelectionEntryPtr>>();
    arrayImageInfos_->reserve(10);
  }
  const int maximum = maxSelectCount();
  if (static_cast<int>(arrayImageInfos_->size()) >= maximum) {
    showNotice(formatInt(NSLocalizedString("MaxSelection"), maximum));
    return false;
  }
  UIImagePtr source;
  // An entry with a photo record takes its pictures from the stored ones; any other entry must
  // bring its own.
  if (Photo_v1Ptr photo = entry->photo()) {
    UIImagePtr full = ImagePathHelper::fullImageOfPhto(photo.get());
    if (!full) {
      // A record whose picture is gone never enters the tray: its entry would carry nothing.
      showNotice(NSLocalizedString("ImportError"));
      return false;
    }
    // Size is in points, so the scale turns it into pixels: 2250 points at scale 2 is 4500 and
    // passes, 2251 is 4502 and is refused.
    if (full->size().width * full->scale() > 4500 || full->size().height * full->scale() > 4500) {
      showNotice(NSLocalizedString("ImageTooLarge"));
      return false;
    }
    // Each stored size is used if there is one and otherwise made from the full picture right
    // here, so this kind of entry is complete without a background task.
    UIImagePtr thumb = ImagePathHelper::thumbImageOfPhto(photo.get());
    entry->setImage(kUIImagePickerControllerThumbnailImage,
                    thumb ? thumb : ImagePathHelper::thumbnailImageForImage(full));
    UIImagePtr obscure = ImagePathHelper::obscureImageOfPhoto(photo.get());
    entry->setImage(kUIImagePickerControllerObscureImage, obscure ? obscure : ImagePathHelper::obscureImageForImage(full));
    UIImagePtr fullScreen = ImagePathHelper::fullScreenImageOfPhoto(photo.get());
    entry->setImage(kUIImagePickerControllerFullScreenImage,
                    fullScreen ? fullScreen : ImagePathHelper::fullScreenImageForImage(full));
    entry->setImage(UIImagePickerControllerOriginalImage, full);
  } else {
    UIImagePtr full = entry->image(UIImagePickerControllerOriginalImage);
    if (full && (full->size().width * full->scale() > 4500 || full->size().height * full->scale() > 4500)) {
      showNotice(NSLocalizedString("ImageTooLarge"));
      return false;
    }
    if (full) {
      source = full;
      if (!entry->has(kUIImagePickerControllerFullScreenImage)) {
        // The task holds the entry and the picture but not the tray, and stores its result under
        // the entry's lock. Readers of the full-screen picture have to wait for the group first.
        dispatch_group_async(resizeImageTaskGroup_, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                             [entry, full] {
                               entry->setImage(kUIImagePickerControllerFullScreenImage,
                                               ImagePathHelper::fullScreenImageForImage(full));
                             });
      }
    } else {
      // Without an original, the full-screen picture serves as the source for the thumbnail; with
      // neither there is nothing to show.
      source = entry->image(kUIImagePickerControllerFullScreenImage);
      if (!source) {
        showNotice(NSLocalizedString("ImportError"));
        return false;
      }
    }
    // Made at once rather than in the background, because the slot built below shows it.
    if (!entry->has(kUIImagePickerControllerThumbnailImage))
      entry->setImage(kUIImagePickerControllerThumbnailImage, ImagePathHelper::thumbnailImageForImage(source));
  }

  std::weak_ptr<UIResponder> weak = weak_from_this();
  // When called on the main thread, this runs after the method has returned, so the count in the
  // label includes the entry added below.
  dispatch_async(dispatch_get_main_queue(), [weak] {
    if (auto s = std::static_pointer_cast<MultipleImageSelectedViewController>(weak.lock())) s->refreshTipBar();
  });
  arrayImageInfos_->push_back(entry);
  const int n = static_cast<int>(arrayImageInfos_->size());
  // Without a loaded strip the entry is still kept and counted; only the slot is not built.
  if (!isViewLoaded() || !imageScrollView) return true;

  const double stripHeight = imageScrollView->frame().size.height;
  // The content is never narrower than the 320-point strip: 3 photos need 264 and get 320, 4 get
  // 352.
  double width = n * kSlotStep;
  if (width < 320) width = 320;
  imageScrollView->setContentSize(CGSizeMake(width, stripHeight));
  // Scrolls the newest slot into view: with 4 photos the offset is 352 + 17 - 320 = 49.
  if (n * kSlotStep >= 320) imageScrollView->setContentOffset(CGPointMake(n * kSlotStep + 17 - 320, 0), true);

  auto slot = std::make_shared<UIView>(frameOfThumbAtIndex(n - 1));
  slot->setBackgroundColor(UIColor::clearColor());
  // Counted from 1 because 0 is the tag views have by default.
  slot->setTag(n);
  auto thumbView = std::make_shared<UIImageView>(CGRectMake(7, 8, 71, 71));
  thumbView->setContentMode(UIViewContentMode::ScaleAspectFill);
  thumbView->setClipsToBounds(true);
  thumbView->setImage(entry->image(kUIImagePickerControllerThumbnailImage));
  slot->addSubview(thumbView);
  auto frameView = std::make_shared<UIImageView>(CGRectMake(2, 5, 81, 81));
  frameView->setImage(UIImage::imageNamed("collage_addPhoto_photo_back.png"));
  slot->addSubview(frameView);
  auto del = std::make_shared<UIButton>(CGRectMake(-5, -2, 30, 30));
  del->setExclusiveTouch(true);
  // The fifth photo's button gets tag 44, from which deleteSelectedImage works its way back to
  // slot and entry.
  del->setTag(n + kButtonTagOffset);
  del->setImage(UIImage::imageNamed("collage_addPhoto_btn_del.png"), UIControlStateNormal);
  // The weak pointer avoids a cycle from tray to strip to button and back. The tag is read from
  // the sender at the tap, so later renumbering is respected.
  del->addTarget(this, [weak](UIControl* sender) {
    if (auto s = std::static_pointer_cast<MultipleImageSelectedViewController>(weak.lock())) s->deleteSelectedImage(sender);
  }, UIControlEventTouchUpInside);
  slot->addSubview(del);
  if (animated) slot->setAlpha(0);
  imageScrollView->addSubview(slot);
  if (animated) UIView::animateWithDuration(0.3, [slot] { slot->setAlpha(1); });
  return true;
}

void MultipleImageSelectedViewController::deleteSelectedImage(UIView* button) {
  // One delete at a time: while a slot fades and the others slide, every delete button is dead,
  // so a second tap cannot hit a button whose tag is about to change.
  if (!button || deleting_ || !arrayImageInfos_ || !imageScrollView) return;
  // Button tag 42 gives index 2 in the vector and slot tag 3.
  const int t = button->tag();
  const int index = t - kButtonTagOffset - 1;
  if (index < 0 || index >= static_cast<int>(arrayImageInfos_->size())) return;
  // Waits before anything is changed, so no picture is still being made when the entry leaves the
  // tray.
  waitForResizeTasks();
  deleting_ = true;
  imageScrollView->setUserInteractionEnabled(false);
  if (auto* control = dynamic_cast<UIControl*>(button)) control->setEnabled(false);

  auto strip = imageScrollView;
  auto slot = strip->viewWithTag(t - kButtonTagOffset);
  // A strong pointer, captured by the steps below, so the tray outlives the animations it has
  // started.
  auto self = this->self();
  auto finish = [self, strip, index, t] {
    // The slot has to go before the renumbering, or two views would share its tag for a while.
    if (auto gone = strip->viewWithTag(t - kButtonTagOffset)) gone->removeFromSuperview();
    // Checked again because the tray may have been cleared while the slot was fading.
    if (self->arrayImageInfos_ && index < static_cast<int>(self->arrayImageInfos_->size()))
      self->arrayImageInfos_->erase(self->arrayImageInfos_->begin() + index);
    const int remaining = self->arrayImageInfos_ ? static_cast<int>(self->arrayImageInfos_->size()) : 0;
    double width = remaining * kSlotStep;
    CGPoint target = strip->contentOffset();
    // What is left fits on one screen, so the strip returns to its start; otherwise the current
    // offset is kept.
    if (width < 320) {
      width = 320;
      target = CGPointMake(0, 0);
    }
    const double stripHeight = strip->frame().size.height;
    if (self->buttonDone) self->buttonDone->setEnabled(false);
    const int maximum = self->maxSelectCount();
    // Tags are renumbered at once so the slots are found by their new numbers from now on; only
    // the frames animate.
    std::vector<std::pair<std::shared_ptr<UIView>, CGRect>> moves;
    // Closes the gap in rising order, so each new tag has just become free. Deleting index 1 of 4
    // turns slot tags 3 and 4 into 2 and 3 and button tags 42 and 43 into 41 and 42. Numbers
    // without a slot are skipped.
    for (int k = index; k + 1 < maximum; ++k) {
      if (auto next = strip->viewWithTag(k + 2)) {
        next->setTag(k + 1);
        if (auto nextButton = next->viewWithTag(k + 2 + kButtonTagOffset)) nextButton->setTag(k + 1 + kButtonTagOffset);
        moves.push_back({next, frameOfThumbAtIndex(k)});
      }
    }
    UIView::animateWithDuration(
        0.4, 0, 0,
        [moves, strip, width, stripHeight] {
          for (const auto& [view, frame] : moves) view->setFrame(frame);
          strip->setContentSize(CGSizeMake(width, stripHeight));
        },
        [self, strip, target, stripHeight](bool) {
          CGRect r = strip->frame();
          strip->scrollRectToVisible(CGRectMake(target.x, target.y, r.size.width, stripHeight), true);
          std::weak_ptr<UIResponder> weak = self;
          dispatch_async(dispatch_get_main_queue(), [weak] {
            if (auto s = std::static_pointer_cast<MultipleImageSelectedViewController>(weak.lock())) s->refreshTipBar();
          });
          if (self->buttonDone) self->buttonDone->setEnabled(true);
          strip->setUserInteractionEnabled(true);
          // Only now may another deletion start: tags, frames and vector agree again.
          self->deleting_ = false;
        });
  };
  // Without a slot to fade, the data is still removed and the rest moved up.
  if (slot) UIView::animateWithDuration(0.3, [slot] { slot->setAlpha(0); }, [finish](bool) { finish(); });
  else finish();
}

void MultipleImageSelectedViewController::doneTapped() {
  // Works on a copy, since the delegate may clear the tray while it still uses the entries.
  auto entries = arrayImageInfos_ ? *arrayImageInfos_ : std::vector<SelectionEntryPtr>{};
  // An empty tray is refused even if the minimum is 0.
  if (!entries.empty() && static_cast<int>(entries.size()) >= minSelectCount()) {
    if (delegate_) {
      // Tasks may still be adding full-screen pictures; after this wait the entries are handed
      // over with that work done.
      waitForResizeTasks();
      // The delegate may clear the tray (or make it appear again) while it handles the end.
      auto keep = self();
      delegate_->multipleImageSelectedViewControllerEndImageSelectionWithArray(*this, entries);
      // Drops only the list; the slots stay on the strip until clearAllSelectedImages. Done stays
      // disabled until it is enabled again, for example by refreshTipBar.
      arrayImageInfos_.reset();
      if (buttonDone) buttonDone->setEnabled(false);
    }
    return;
  }
  showNotice(formatInt(NSLocalizedString("MinSelection"), minSelectCount()));
}

void MultipleImageSelectedViewController::clearAllSelectedImages() {
  if (isViewLoaded() && imageScrollView) {
    const auto slots = imageScrollView->subviews();  // a copy: removing changes the list
    for (const auto& sub : slots) sub->removeFromSuperview();
    imageScrollView->setContentSize(CGSizeMake(320, imageScrollView->frame().size.height));
    imageScrollView->setContentOffset(CGPointMake(0, 0), false);
  }
  if (arrayImageInfos_) arrayImageInfos_->clear();
  // A clear may come in the middle of a deletion, so the flag and the strip's touch handling are
  // put back here as well.
  deleting_ = false;
  if (imageScrollView) imageScrollView->setUserInteractionEnabled(true);
  refreshTipBar();
}
