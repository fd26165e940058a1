#pragma once
// The selection tray: a strip of the photos chosen so far (album records or pictures of the
// system picker), with a count tip and a done button. The album lays it over the system picker
// to collect an import; the image selector keeps it at its bottom in multiple mode.
//
// Each chosen photo is a selection entry, a dictionary under the keys below. Full-screen
// pictures of library picks are made on a background queue in one work group that lives as
// long as the tray, so done and delete wait for every such task, not only the last one.
#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/Models/Photo_v1.h"
#include "platform/assets/ImagePicker.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

inline constexpr const char* kImageSelectorPhotoModel = "kImageSelectorPhotoModel";
inline constexpr const char* kUIImagePickerControllerFullScreenImage = "kUIImagePickerControllerFullScreenImage";
inline constexpr const char* kUIImagePickerControllerThumbnailImage = "kUIImagePickerControllerThumbnailImage";
inline constexpr const char* kUIImagePickerControllerObscureImage = "kUIImagePickerControllerObscureImage";

// One chosen photo. Shared, because a background task may still be filling in its full-screen
// picture; read its values through the helpers, which take the entry's lock.
class SelectionEntry {
 public:
  SelectionEntry() = default;
  explicit SelectionEntry(platform::MediaInfo info) : info_(std::move(info)) {}
  platform::UIImagePtr image(const std::string& key) const;
  Photo_v1Ptr photo() const;
  bool has(const std::string& key) const;
  // A nil picture is never stored: the key is left out instead.
  void setImage(const std::string& key, const platform::UIImagePtr& image);
  void setPhoto(const Photo_v1Ptr& photo);
  platform::MediaInfo info() const;

 private:
  mutable std::mutex mutex_;
  platform::MediaInfo info_;
};
using SelectionEntryPtr = std::shared_ptr<SelectionEntry>;

class MultipleImageSelectedViewController;
class MultipleImageSelectedViewControllerDelegate {
 public:
  virtual ~MultipleImageSelectedViewControllerDelegate() = default;
  virtual void multipleImageSelectedViewControllerEndImageSelectionWithArray(
      MultipleImageSelectedViewController& tray, const std::vector<SelectionEntryPtr>& entries) = 0;
};

class MultipleImageSelectedViewController : public platform::UIViewController {
 public:
  // "MultipleImageSelectedViewController" (tall screen) or its "-legacy" twin.
  explicit MultipleImageSelectedViewController(std::string nibName = "MultipleImageSelectedViewController");
  ~MultipleImageSelectedViewController() override;

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // 1 to 30; anything else (an unset maximum too) reads as 30.
  int maxSelectCount();
  void setMaxSelectCount(int n) { maxSelectCount_ = n; }
  // At least 1.
  int minSelectCount() const { return minSelectCount_ < 1 ? 1 : minSelectCount_; }
  void setMinSelectCount(int n) { minSelectCount_ = n; }
  MultipleImageSelectedViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(MultipleImageSelectedViewControllerDelegate* d) { delegate_ = d; }

  // Main thread. False when the entry was refused (a notice says why).
  bool addImageInfo(const SelectionEntryPtr& entry) { return addImageInfo(entry, true); }
  bool addImageInfo(const SelectionEntryPtr& entry, bool animated);
  // The delete button of a slot (its tag is the slot's tag + 39).
  void deleteSelectedImage(platform::UIView* button);
  void doneTapped();
  void refreshTipBar();
  void clearAllSelectedImages();
  static platform::CGRect frameOfThumbAtIndex(int index);
  // Waits until every full-screen picture being made for the entries is there.
  void waitForResizeTasks();

  // The chosen photos in the order of choice.
  std::vector<SelectionEntryPtr> entries() const { return arrayImageInfos_ ? *arrayImageInfos_ : std::vector<SelectionEntryPtr>{}; }
  bool isDeleting() const { return deleting_; }

  std::shared_ptr<platform::UIScrollView> imageScrollView;
  std::shared_ptr<platform::UILabel> tipLabel;
  std::shared_ptr<platform::UIButton> buttonDone;

 private:
  void showNotice(const std::string& text, double seconds = 1.0);
  std::shared_ptr<MultipleImageSelectedViewController> self() {
    return std::static_pointer_cast<MultipleImageSelectedViewController>(shared_from_this());
  }

  MultipleImageSelectedViewControllerDelegate* delegate_ = nullptr;
  std::unique_ptr<std::vector<SelectionEntryPtr>> arrayImageInfos_;
  platform::dispatch_group_t resizeImageTaskGroup_;
  int maxSelectCount_ = 0, minSelectCount_ = 0;
  bool deleting_ = false;
};
