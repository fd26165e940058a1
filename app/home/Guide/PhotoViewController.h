#pragma once
// A recycling picture pager: a paging scroll view (its own view, built in code) that holds only
// the page image views the visible bounds need; pages that scroll out wait in a recycled set and
// are reused for the next index needed. Each page is 10 points wider than its picture, which is
// inset 5 points on either side.
//
// Interface files create it as a nested controller ("objects") and set "arrayImageNames" (bundle
// picture names, looked up as PNG, then JPEG) and "perImageSize" ([width, height] in points).
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/graphics/UIImage.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

class PhotoViewController;

class PhotoViewControllerDelegate {
 public:
  virtual ~PhotoViewControllerDelegate() = default;
  // A page with this index is on screen.
  virtual void photoViewControllerPageIndex(PhotoViewController* pager, int index) = 0;
  // A drag started on the last page.
  virtual void lastPageInPhotoViewController(PhotoViewController* pager) = 0;
  // Declared for hosts; the pager never sends it.
  virtual void firstPageInPhotoViewController(PhotoViewController* pager) {}
};

class PhotoViewController : public platform::UIViewController, public platform::UIScrollViewDelegate {
 public:
  PhotoViewController();
  // Registers the class with the interface-file loader (once).
  static void registerNibClass();

  void loadView() override;
  void viewDidUnload() override;
  bool applyNibProperty(const std::string& key, const nlohmann::json& value, platform::NibContext& ctx) override;

  void tilePages();
  std::shared_ptr<platform::UIImageView> dequeueRecycledPage();
  bool isDisplayingPageForIndex(int index);
  void configurePage(const std::shared_ptr<platform::UIImageView>& page, int index);
  void scrollViewWillBeginDragging(platform::UIScrollView* sv) override;
  void scrollViewDidScroll(platform::UIScrollView* sv) override;

  platform::CGRect frameForPagingScrollView() const;
  platform::CGRect frameForPageAtIndex(int index) const;
  platform::CGSize contentSizeForPagingScrollView() const;
  platform::UIImagePtr imageAtIndex(int index) const;
  std::string imageNameAtIndex(int index) const;
  platform::CGSize imageSizeAtIndex(int index) const;
  int imageCount() const { return static_cast<int>(arrayImageNames_.size()); }

  const std::vector<std::string>& arrayImageNames() const { return arrayImageNames_; }
  void setArrayImageNames(std::vector<std::string> names) { arrayImageNames_ = std::move(names); }
  platform::CGSize perImageSize() const { return perImageSize_; }
  void setPerImageSize(platform::CGSize s) { perImageSize_ = s; }
  // Not retained.
  void setDelegate(PhotoViewControllerDelegate* d) { delegate_ = d; }
  PhotoViewControllerDelegate* delegate() const { return delegate_; }

  std::shared_ptr<platform::UIScrollView> pagingScrollView() const { return pagingScrollView_; }
  // The page views on screen and those waiting for reuse.
  std::vector<std::shared_ptr<platform::UIImageView>> visiblePages() const;
  size_t recycledPageCount() const { return recycledPages_.size(); }

 private:
  std::vector<std::string> arrayImageNames_;
  platform::CGSize perImageSize_ = platform::CGSizeMake(320, 480);
  PhotoViewControllerDelegate* delegate_ = nullptr;
  std::shared_ptr<platform::UIScrollView> pagingScrollView_;
  std::set<std::shared_ptr<platform::UIImageView>> recycledPages_, visiblePages_;
};
