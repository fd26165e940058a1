#pragma once
// The horizontal pager behind the album's full-screen preview: one zoomable page per photo. Only
// the pages in view exist (the others are kept for reuse); a page first shows the photo's small
// obscure picture and gets its full-screen picture only once paging has come to rest, and a
// background step keeps the full-screen pictures of a few pages either side in a cache.
//
// Records belong to the main context, so nothing here touches them off the main thread: the
// pager notes each record's name and object id when it is given the records, and background
// loads read the record again through a context of their own.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/album/AlbumImageInfoViewController.h"
#include "app/foundation/Models/Photo_v1.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

class PhotoPreViewController;

class PhotoPreViewControllerDelegate {
 public:
  virtual ~PhotoPreViewControllerDelegate() = default;
  virtual void lastPageInPhotoViewController(PhotoPreViewController* pager) = 0;
  virtual void photoViewControllerPageIndex(PhotoPreViewController* pager, int index) = 0;
  virtual void photoViewControllerIsRefresh(PhotoPreViewController* pager, bool refreshing) = 0;
  virtual void firstPageInPhotoViewController(PhotoPreViewController* pager) {}
  // Whether the loading state is wanted at all.
  virtual bool respondsToIsRefresh() const { return true; }
};

// The picture of a page. A press of half a second or more offers Copy, which puts the picture
// on the general pasteboard as JPEG bytes under the type "public.png" (readers of that type here
// have always taken JPEG bytes from it).
class ImageViewWithCopy : public platform::UIImageView {
 public:
  ImageViewWithCopy();
  const char* className() const override { return "ImageViewWithCopy"; }
  bool canBecomeFirstResponder() const override { return true; }
  void touchesBegan(const platform::UITouchSet& touches, platform::UIEvent* event) override;
  void touchesEnded(const platform::UITouchSet& touches, platform::UIEvent* event) override;
  // A touch the pager took over for a swipe is no press.
  void touchesCancelled(const platform::UITouchSet& touches, platform::UIEvent* event) override;
  void showMenu();
  void hiddenCopyView();
  bool canPerformAction(const std::string& action, platform::UIResponder* sender) const override;
  bool performEditAction(const std::string& action, platform::UIResponder* sender) override;
  void copy();

  double startTime = 0, endTime = 0;
  platform::CGPoint touchPoint{};
};

class ImageScrollView : public platform::UIScrollView, public platform::UIScrollViewDelegate {
 public:
  // `tallScreen` picks the information panel's interface file and the picture height.
  ImageScrollView(const platform::CGRect& frame, bool tallScreen);
  ~ImageScrollView() override;
  const char* className() const override { return "ImageScrollView"; }

  void displayImage(const platform::UIImagePtr& image);
  void displayImageWithOutChangeSize(const platform::UIImagePtr& image);
  void displayInfoOfPhoto(const Photo_v1Ptr& photo);
  void restoreImage();
  void setImageViewOriginRect(const platform::UIImagePtr& image);
  void setMaxMinZoomScalesForCurrentBounds();
  float scale() const;
  void setScale(float s);
  void doubleTapped(platform::UITapGestureRecognizer* recognizer);
  platform::CGRect zoomRectForScale(float s, platform::CGPoint center) const;
  void layoutSubviews() override;
  std::shared_ptr<platform::UIView> viewForZoomingInScrollView(platform::UIScrollView* sv) override;
  void scrollViewDidZoom(platform::UIScrollView* sv) override;
  // Rotation: keep the centre and the zoom.
  platform::CGPoint pointToCenterAfterRotation() const;
  double scaleToRestoreAfterRotation() const;
  platform::CGPoint maximumContentOffset() const;
  platform::CGPoint minimumContentOffset() const;
  void restoreCenterPoint(platform::CGPoint oldCenter, double oldScale);

  std::atomic<unsigned> index{0};
  std::shared_ptr<ImageViewWithCopy> imageView;
  std::shared_ptr<AlbumImageInfoViewController> albumInfoViewController;
  bool isShowingInfo = false;
  std::atomic<bool> isShowingFullImage{false};
  platform::CGRect originRect{};

 private:
  double pictureHeight() const { return tall_ ? 476 : 388; }
  bool tall_;
  float scale_ = 2;
  std::shared_ptr<platform::UITapGestureRecognizer> doubleTap_;
};

class PhotoPreViewController : public platform::UIViewController, public platform::UIScrollViewDelegate {
 public:
  PhotoPreViewController();
  ~PhotoPreViewController() override;

  void loadView() override;
  void viewDidUnload() override;
  bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation) override { return true; }
  void willRotateToInterfaceOrientation(platform::UIInterfaceOrientation o, double duration) override;
  void willAnimateRotationToInterfaceOrientation(platform::UIInterfaceOrientation o, double duration) override;

  void setArrayPhotos(std::vector<Photo_v1Ptr> photos);
  std::vector<Photo_v1Ptr> arrayPhotos() const;
  void setPerImageSize(platform::CGSize size);
  platform::CGSize perImageSize() const { return perImageSize_; }
  void setCurrentIndex(int index) { currentIndex_ = index; }
  int currentIndex() const { return currentIndex_; }
  void setIsShowingInfo(bool on) { isShowingInfo_ = on; }
  bool isShowingInfo() const { return isShowingInfo_; }
  void setStopRefresh(bool stop) { stopRefresh_.store(stop); }
  bool stopRefresh() const { return stopRefresh_.load(); }
  void setDelegate(PhotoPreViewControllerDelegate* d) { delegate_ = d; }
  PhotoPreViewControllerDelegate* delegate() const { return delegate_; }

  void refresh();
  void loadPages();
  void refreshPage();
  void tilePages();
  std::shared_ptr<ImageScrollView> pageAtIndex(int index) const;
  std::shared_ptr<ImageScrollView> dequeueRecycledPage();
  bool isDisplayingPageForIndex(unsigned index) const;
  void configurePage(const std::shared_ptr<ImageScrollView>& page, unsigned index);
  platform::CGRect frameForPagingScrollView() const;
  platform::CGRect frameForPageAtIndex(unsigned index) const;
  platform::CGSize contentSizeForPagingScrollView() const;
  // Any thread: the cached full-screen picture of record `index`, else read from its files.
  platform::UIImagePtr imageAtIndex(unsigned index);
  platform::UIImagePtr thumbnailImageAtIndex(unsigned index) const;
  std::optional<std::string> imageNameAtIndex(unsigned index) const;
  platform::CGSize imageSizeAtIndex(unsigned index) const;
  unsigned imageCount() const;

  void scrollViewDidScroll(platform::UIScrollView* sv) override;
  void scrollViewDidEndDecelerating(platform::UIScrollView* sv) override;

  std::shared_ptr<platform::UIScrollView> pagingScrollView() const { return pagingScrollView_; }
  const std::set<std::shared_ptr<ImageScrollView>>& visiblePages() const { return visiblePages_; }
  const std::set<std::shared_ptr<ImageScrollView>>& recycledPages() const { return recycledPages_; }
  int lastIndex() const { return lastIndex_.load(); }
  int firstLoadedIndex() const;
  int lastLoadedIndex() const;
  // Names of the records whose full-screen pictures are cached now.
  std::set<std::string> cachedNames() const;
  // Background work of the pager (loads and cache steps) still running.
  bool isLoading() const { return pendingWork_.load() > 0; }

 private:
  struct RecordRef {
    std::string name;
    platform::NSManagedObjectID objectID;
  };
  std::shared_ptr<PhotoPreViewController> self() {
    return std::static_pointer_cast<PhotoPreViewController>(shared_from_this());
  }
  // Reads the record's full-screen picture through a context of the calling thread.
  platform::UIImagePtr loadFullScreenImage(const RecordRef& ref) const;
  std::optional<RecordRef> refAt(unsigned index) const;
  void updateCacheWindow();
  bool tallScreen() const;
  void tellRefreshing(bool refreshing);

  std::shared_ptr<platform::UIScrollView> pagingScrollView_;
  std::set<std::shared_ptr<ImageScrollView>> recycledPages_, visiblePages_;
  int firstVisiblePageIndexBeforeRotation_ = 0;
  float percentScrolledIntoFirstVisiblePage_ = 0;

  mutable std::mutex photosMutex_;
  std::vector<Photo_v1Ptr> arrayPhotos_;
  std::vector<RecordRef> refs_;
  std::shared_ptr<platform::NSPersistentStoreCoordinator> coordinator_;

  // The cache and its window bounds.
  mutable std::mutex cacheMutex_;
  std::unordered_map<std::string, platform::UIImagePtr> cacheImageForPreview_;
  int firstLoadedIndex_ = 0, lastLoadedIndex_ = 0;

  PhotoPreViewControllerDelegate* delegate_ = nullptr;
  platform::CGSize perImageSize_{320, 476};
  int currentIndex_ = 0;
  bool isShowingInfo_ = false;
  bool firstLoad_ = false;
  std::atomic<int> lastIndex_{-1};
  std::atomic<bool> stopRefresh_{false};
  std::atomic<int> pendingWork_{0};
};
