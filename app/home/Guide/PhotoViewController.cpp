/*
 * Pages through a list of bundle pictures while keeping image views only for the pages in sight.
 * Names and page size must be set before the view loads, because loadView derives the scroll
 * view's geometry from them. Each scroll event then runs tilePages, which moves views between the
 * visible and recycled sets and reports pages already showing to the delegate.
 */
#include "app/home/Guide/PhotoViewController.h"

#include <cmath>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/ui/nib.h"

using namespace platform;

PhotoViewController::PhotoViewController() = default;

void PhotoViewController::registerNibClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    UINib::registerControllerClass("PhotoViewController", [] { return std::make_shared<PhotoViewController>(); });
  });
}

// Returning true marks the key as handled; other keys go to the base class. Names are gathered in
// a local list first, then replace the old list in one step.
bool PhotoViewController::applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) {
  if (key == "arrayImageNames") {
    if (!v.is_array()) ctx.fail(key, "expected an array of picture names");
    std::vector<std::string> names;
    for (const auto& n : v) names.push_back(ctx.string(key, n));
    arrayImageNames_ = std::move(names);
    return true;
  }
  if (key == "perImageSize") {
    perImageSize_ = ctx.size(key, v);
    return true;
  }
  return UIViewController::applyNibProperty(key, v, ctx);
}

// The page step is the picture width plus 10: a 320 wide picture gives a frame from -5 to 325, 330
// wide, so the gaps fall outside the picture area.
CGRect PhotoViewController::frameForPagingScrollView() const {
  return CGRectMake(-5, 0, perImageSize_.width + 10, perImageSize_.height);
}

CGSize PhotoViewController::contentSizeForPagingScrollView() const {
  CGRect b = pagingScrollView_ ? pagingScrollView_->bounds() : frameForPagingScrollView();
  return CGSizeMake(b.size.width * imageCount(), b.size.height);
}

// With a 330 wide frame, index 1 starts at 330 + 5 = 335 and is 320 wide.
CGRect PhotoViewController::frameForPageAtIndex(int index) const {
  CGRect f = pagingScrollView_ ? pagingScrollView_->frame() : frameForPagingScrollView();
  return CGRectMake(f.size.width * index + 5, f.origin.y, f.size.width - 10, f.size.height);
}

// The content size needs the scroll view to exist, and the closing tilePages call places the first
// page without waiting for a scroll.
void PhotoViewController::loadView() {
  pagingScrollView_ = std::make_shared<UIScrollView>(frameForPagingScrollView());
  pagingScrollView_->setPagingEnabled(true);
  pagingScrollView_->setBackgroundColor(UIColor::blackColor());
  pagingScrollView_->setShowsVerticalScrollIndicator(false);
  pagingScrollView_->setShowsHorizontalScrollIndicator(false);
  pagingScrollView_->setMultipleTouchEnabled(false);
  pagingScrollView_->setContentSize(contentSizeForPagingScrollView());
  pagingScrollView_->setDelegate(this);
  setView(pagingScrollView_);
  recycledPages_.clear();
  visiblePages_.clear();
  tilePages();
}

void PhotoViewController::viewDidUnload() {
  if (pagingScrollView_) pagingScrollView_->setDelegate(nullptr);
  pagingScrollView_.reset();
  recycledPages_.clear();
  visiblePages_.clear();
  UIViewController::viewDidUnload();
}

std::vector<std::shared_ptr<UIImageView>> PhotoViewController::visiblePages() const {
  return {visiblePages_.begin(), visiblePages_.end()};
}

// Retires pages outside the visible range before filling gaps, so their views can be reused in the
// same pass. Does nothing without a scroll view, width or pictures.
void PhotoViewController::tilePages() {
  if (!pagingScrollView_) return;
  const CGRect b = pagingScrollView_->bounds();
  const double w = b.size.width;
  if (w <= 0 || imageCount() == 0) return;
  int first = static_cast<int>(std::floor(CGRectGetMinX(b) / w));
  // The 1 subtracted keeps a page that merely touches the right edge out. With width 330, offset 0
  // gives floor(329 / 330) = 0, while offset 100 gives floor(429 / 330) = 1.
  int last = static_cast<int>(std::floor((CGRectGetMaxX(b) - 1) / w));
  // Dragging past either end can give indexes outside the list, such as -1 for offset -50.
  first = std::max(first, 0);
  last = std::min(last, imageCount() - 1);

  for (const auto& page : visiblePages_) {
    if (page->tag() < first || page->tag() > last) {
      recycledPages_.insert(page);
      page->removeFromSuperview();
    }
  }
  // Erased in a second loop because removing entries while walking visiblePages_ would invalidate
  // its iterator. Older recycled pages are no longer in that set, so erasing them changes nothing.
  for (const auto& page : recycledPages_) visiblePages_.erase(page);

  for (int index = first; index <= last; ++index) {
    if (isDisplayingPageForIndex(index)) continue;
    auto page = dequeueRecycledPage();
    if (!page) page = std::make_shared<UIImageView>();
    configurePage(page, index);
    pagingScrollView_->addSubview(page);
    visiblePages_.insert(page);
  }
}

// Takes the view out of the pool, so it cannot be handed out twice. Null tells tilePages to create
// one.
std::shared_ptr<UIImageView> PhotoViewController::dequeueRecycledPage() {
  if (recycledPages_.empty()) return nullptr;
  auto page = *recycledPages_.begin();
  recycledPages_.erase(recycledPages_.begin());
  return page;
}

// More than a query: a match also reports the index to the delegate. A page added in this pass is
// reported from the next pass on, and when two pages are in sight the higher index is reported
// last.
bool PhotoViewController::isDisplayingPageForIndex(int index) {
  for (const auto& page : visiblePages_) {
    if (page->tag() == index) {
      if (delegate_) delegate_->photoViewControllerPageIndex(this, index);
      return true;
    }
  }
  return false;
}

// Overwrites everything a reused view carried from its former page. The tag is how tilePages and
// isDisplayingPageForIndex recognise the page.
void PhotoViewController::configurePage(const std::shared_ptr<UIImageView>& page, int index) {
  page->setTag(index);
  page->setFrame(frameForPageAtIndex(index));
  page->setImage(imageAtIndex(index));
}

void PhotoViewController::scrollViewWillBeginDragging(UIScrollView* sv) {
  const double pageWidth = sv->bounds().size.width;
  // Allows 10 points of slack: five pages of 330 make 1650, so the test passes from offset 1310,
  // just before the last page's 1320.
  if (sv->contentOffset().x >= sv->contentSize().width - pageWidth - 10) {
    if (delegate_) delegate_->lastPageInPhotoViewController(this);
  }
}

void PhotoViewController::scrollViewDidScroll(UIScrollView*) { tilePages(); }

std::string PhotoViewController::imageNameAtIndex(int index) const {
  if (index < 0 || index >= imageCount()) return {};
  return arrayImageNames_[static_cast<size_t>(index)];
}

// Null for an index out of range, an empty name or a picture not found; the page then has no
// image.
UIImagePtr PhotoViewController::imageAtIndex(int index) const {
  std::string name = imageNameAtIndex(index);
  if (name.empty()) return nullptr;
  auto path = NSBundle::mainBundle().pathForResource(name, "png");
  if (!path) path = NSBundle::mainBundle().pathForResource(name, "jpg");
  return path ? UIImage::imageWithContentsOfFile(*path) : nullptr;
}

CGSize PhotoViewController::imageSizeAtIndex(int index) const {
  return index >= 0 && index < imageCount() ? perImageSize_ : CGSizeZero;
}
