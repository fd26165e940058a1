// The full-screen pager, its zoomable pages and the page picture with Copy.
#include "app/album/PhotoPreViewController.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/AppDelegate.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/Device.h"
#include "platform/foundation/Log.h"
#include "platform/ui/alert.h"

using namespace platform;

namespace {
// These strings name the delayed calls. Cancelling takes the target plus the string, so scheduling
// and cancelling must use the same constant.
constexpr const char* kShowMenu = "showMenu";
constexpr const char* kRefreshPage = "refreshPage";

// Without an app delegate the screen counts as tall.
bool appTallScreen() {
  auto app = AppDelegate::getInstance();
  return !app || app->isNewRatioOfScreen();
}

// Zoom maximum kept from 2 to 4: 0 becomes 2, 3.05 stays as it is, 6.1 becomes 4.
float clampScale(float s) { return std::clamp(s, 2.0f, 4.0f); }

// Counts background work of the pager for as long as it lives.
struct WorkTicket {
  explicit WorkTicket(std::atomic<int>& c) : count(c) { ++count; }
  ~WorkTicket() { --count; }
  std::atomic<int>& count;
};
}  // namespace

// ---------------------------------------------------------------------------------------------
// ImageViewWithCopy

ImageViewWithCopy::ImageViewWithCopy() { setUserInteractionEnabled(true); }

void ImageViewWithCopy::touchesBegan(const UITouchSet& touches, UIEvent*) {
  // The menu sends its actions to the first responder, so the picture must hold that role for
  // copy: to arrive here.
  becomeFirstResponder();
  auto touch = touches.anyObject();
  startTime = touch ? touch->timestamp() : RunLoop::main().now();
  auto& menu = UIMenuController::sharedMenuController();
  if (menu.isMenuVisible()) menu.setMenuVisible(false, true);
  if (touch) touchPoint = touch->locationInView(this);
  // The pending call holds the view weakly, so waiting for the menu doesn't keep a discarded
  // picture alive.
  std::weak_ptr<ImageViewWithCopy> weak = std::static_pointer_cast<ImageViewWithCopy>(shared_from_this());
  performSelectorAfterDelay(this, kShowMenu, [weak] {
    if (auto self = weak.lock()) self->showMenu();
  }, 0.5);
}

void ImageViewWithCopy::touchesEnded(const UITouchSet& touches, UIEvent*) {
  becomeFirstResponder();
  auto touch = touches.anyObject();
  endTime = touch ? touch->timestamp() : RunLoop::main().now();
  // A tap of 0.3 seconds cancels the pending menu. After 0.6 seconds the delay has run out, so the
  // menu is left alone.
  if (endTime - startTime < 0.5) cancelPreviousPerformRequestsWithTarget(this, kShowMenu);
}

// A cancelled touch, for example one taken over by scrolling, drops the pending menu however long
// it lasted.
void ImageViewWithCopy::touchesCancelled(const UITouchSet&, UIEvent*) {
  cancelPreviousPerformRequestsWithTarget(this, kShowMenu);
}

void ImageViewWithCopy::showMenu() {
  auto& menu = UIMenuController::sharedMenuController();
  // The menu points at a 1 by 1 rectangle at the spot saved in touchesBegan, not at the whole
  // picture.
  menu.setTargetRect(CGRectMake(touchPoint.x, touchPoint.y, 1, 1), this);
  menu.setMenuVisible(true, true);
}

void ImageViewWithCopy::hiddenCopyView() {
  // The pending call goes first; otherwise the menu could still open after it was hidden here.
  cancelPreviousPerformRequestsWithTarget(this, kShowMenu);
  UIMenuController::sharedMenuController().setMenuVisible(false, false);
}

// Allows copy: whatever the base class says and leaves other actions to it. performEditAction must
// handle the same action name, or the menu would offer an item that does nothing.
bool ImageViewWithCopy::canPerformAction(const std::string& action, UIResponder* sender) const {
  if (action == "copy:") return true;
  return UIImageView::canPerformAction(action, sender);
}

bool ImageViewWithCopy::performEditAction(const std::string& action, UIResponder* sender) {
  if (action == "copy:") {
    copy();
    return true;
  }
  return UIImageView::performEditAction(action, sender);
}

void ImageViewWithCopy::copy() {
  if (auto data = UIImageJPEGRepresentation(image(), 0.9))
    UIPasteboard::generalPasteboard().setDataForPasteboardType(*data, "public.png");
}

// ---------------------------------------------------------------------------------------------
// ImageScrollView

ImageScrollView::ImageScrollView(const CGRect& frame, bool tallScreen) : UIScrollView(frame), tall_(tallScreen) {
  albumInfoViewController = std::make_shared<AlbumImageInfoViewController>(
      tallScreen ? "AlbumImageInfoViewController" : "AlbumImageInfoViewController-legacy");
  setShowsVerticalScrollIndicator(false);
  setShowsHorizontalScrollIndicator(false);
  setBouncesZoom(true);
  setDecelerationRate(0.99);  // fast
  // The page is its own scroll delegate, which is how viewForZoomingInScrollView and
  // scrollViewDidZoom get called. The destructor clears the pointer again.
  setDelegate(this);
  setScrollEnabled(true);
  setBackgroundColor(UIColor::clearColor());
  auto panel = albumInfoViewController->view();
  panel->setAlpha(0);
  // A panel out of sight takes no touches meant for the picture or the bars.
  panel->setHidden(true);
  addSubview(panel);
  doubleTap_ = std::make_shared<UITapGestureRecognizer>([this](UITapGestureRecognizer* g) { doubleTapped(g); });
  doubleTap_->setNumberOfTapsRequired(2);
  addGestureRecognizer(doubleTap_);
  // Zero is clamped, so a page without a picture starts with a zoom range of 1 to 2.
  setScale(0);
}

ImageScrollView::~ImageScrollView() {
  setDelegate(nullptr);
  // A showMenu call may still be waiting under the picture view's address, so it is cancelled
  // while that address is valid.
  if (imageView) cancelPreviousPerformRequestsWithTarget(imageView.get());
}

// Clamps on reading too, so the result lies within 2 to 4 whatever scale_ holds.
float ImageScrollView::scale() const { return clampScale(scale_); }

// Stores the clamped maximum and passes it on to the scroll view at once, so the field and the
// zoom limits stay in step.
void ImageScrollView::setScale(float s) {
  scale_ = clampScale(s);
  setMaxMinZoomScalesForCurrentBounds();
}

void ImageScrollView::setMaxMinZoomScalesForCurrentBounds() {
  setMinimumZoomScale(1);
  setMaximumZoomScale(scale());
}

// Remembers the size of the preview picture itself, not of its frame on screen.
// displayImageWithOutChangeSize divides the full picture's width by this width to get the new zoom
// maximum. No picture gives a zero size.
void ImageScrollView::setImageViewOriginRect(const UIImagePtr& image) {
  const CGSize s = image ? image->size() : CGSizeZero;
  originRect = CGRectMake(10, 0, s.width, s.height);
}

// Builds a new picture view for the page: the info panel goes out of sight, the old picture view
// is removed, and the new one is fitted and gets its zoom limits. A recycled page loses its former
// content this way.
void ImageScrollView::displayImage(const UIImagePtr& image) {
  isShowingInfo = false;
  auto panel = albumInfoViewController->view();
  panel->setAlpha(0);
  panel->setHidden(true);
  sendSubviewToBack(panel.get());
  if (imageView) {
    // The old view is about to go; a menu call still waiting for it would open a menu for a
    // picture that is no longer shown.
    cancelPreviousPerformRequestsWithTarget(imageView.get());
    imageView->removeFromSuperview();
  }
  // Back to unzoomed before the new frame is set, since that frame and the content size are worked
  // out for zoom 1.
  setZoomScale(1);

  const double H = pictureHeight();
  // This frame stays in use when the picture is nil or has a zero side; the check below also keeps
  // the divisions away from zero.
  CGRect frame = CGRectMake(10, 0, 300, 0);
  if (image && image->size().width > 0 && image->size().height > 0) {
    const CGSize s = image->size();
    // The smaller factor makes the picture fit both 300 points of width and H of height. With H at
    // 400, a 600 by 1200 picture gets min(0.5, 0.333), so it is shown at 200 by 400.
    const double f = std::min(300.0 / s.width, H / s.height);
    frame = CGRectMake(10, 0, s.width * f, s.height * f);
  }
  imageView = std::make_shared<ImageViewWithCopy>();
  imageView->setFrame(frame);
  imageView->setContentMode(UIViewContentMode::ScaleAspectFill);
  imageView->setImage(image);
  imageView->setBackgroundColor(UIColor::clearColor());
  imageView->setOpaque(false);
  imageView->setUserInteractionEnabled(true);
  addSubview(imageView);

  // The maximum zoom should let a narrow picture fill about 305 points: a frame 100 wide gives
  // 3.05. A frame 200 wide gives 1.525, which the clamp lifts to 2.
  setScale(frame.size.width > 0 ? static_cast<float>(305.0 / frame.size.width) : 0);
  setContentSize(frame.size);
  // The fit above holds the height to H, so a freshly shown picture normally starts with scrolling
  // off; scrollViewDidZoom turns it on once the user zooms in.
  setScrollEnabled(frame.size.height > H);
  setMinimumZoomScale(1);
  setMaximumZoomScale(scale());
  setZoomScale(1);
  setNeedsLayout();
}

// Swaps the sharper picture into the existing view and leaves its frame and the current zoom
// alone, so the page doesn't jump when the full picture arrives. The zoom maximum is worked out
// anew from the two widths.
void ImageScrollView::displayImageWithOutChangeSize(const UIImagePtr& image) {
  if (imageView) imageView->setImage(image);
  // refreshPage reads this flag and skips loading for a page that already has its full picture.
  isShowingFullImage.store(true);
  const double w = image ? image->size().width : 0;
  // With a preview 160 wide and a full picture 480 wide the maximum becomes 3. If no preview size
  // was recorded, 0 is passed and clamped to 2.
  setScale(originRect.size.width > 0 ? static_cast<float>(w / originRect.size.width) : 0);
  setMinimumZoomScale(1);
  setMaximumZoomScale(scale());
}

void ImageScrollView::displayInfoOfPhoto(const Photo_v1Ptr& photo) {
  isShowingInfo = true;
  auto& menu = UIMenuController::sharedMenuController();
  if (menu.isMenuVisible()) menu.setMenuVisible(false, true);
  if (imageView) {
    cancelPreviousPerformRequestsWithTarget(imageView.get());
    imageView->removeFromSuperview();
    // Dropping the pointer matters as well as removing the view: layoutSubviews and the rotation
    // helpers take a null imageView to mean that there is no picture to place.
    imageView.reset();
  }
  auto panel = albumInfoViewController->view();
  panel->setHidden(false);
  panel->setAlpha(1);
  // The panel gets its index and photo before refresh() below, which has to fill it from the new
  // values.
  albumInfoViewController->index = static_cast<long>(index.load());
  albumInfoViewController->photo = photo;
  bringSubviewToFront(panel.get());
  setContentSize(panel->bounds().size);
  // Equal limits switch zooming off for the panel, matching the nil that
  // viewForZoomingInScrollView returns in info mode.
  setMinimumZoomScale(1);
  setMaximumZoomScale(1);
  setZoomScale(1);
  albumInfoViewController->refresh();
  setNeedsDisplay();
}

void ImageScrollView::restoreImage() {
  if (!isShowingInfo) setZoomScale(1);
}

// Centres the picture along an axis where it is smaller than the page: 200 points in a page of 320
// start at x 60. Where it is larger the origin is 0, so that scrolling can reach its edge. This
// runs again during zooming, when the frame changes size.
void ImageScrollView::layoutSubviews() {
  UIScrollView::layoutSubviews();
  if (!imageView) return;
  const CGSize b = bounds().size;
  CGRect f = imageView->frame();
  f.origin.x = f.size.width < b.width ? (b.width - f.size.width) / 2 : 0;
  f.origin.y = f.size.height < b.height ? (b.height - f.size.height) / 2 : 0;
  imageView->setFrame(f);
}

std::shared_ptr<UIView> ImageScrollView::viewForZoomingInScrollView(UIScrollView*) {
  return isShowingInfo ? nullptr : imageView;
}

void ImageScrollView::scrollViewDidZoom(UIScrollView*) {
  // displayImage switched scrolling off for a fitted picture; once zoomed in it must be on, or the
  // user couldn't move around the picture.
  if (zoomScale() > 1) setScrollEnabled(true);
}

// A double tap on a zoomed picture animates back to 1; on an unzoomed one it zooms to the maximum
// around the tapped point. Info mode ignores it, since the panel doesn't zoom.
void ImageScrollView::doubleTapped(UITapGestureRecognizer* recognizer) {
  if (isShowingInfo) return;
  if (zoomScale() > 1) {
    std::weak_ptr<ImageScrollView> weak = std::static_pointer_cast<ImageScrollView>(shared_from_this());
    UIView::animateWithDuration(0.3, [weak] {
      if (auto self = weak.lock()) self->setZoomScale(1);
    });
    return;
  }
  if (recognizer->state() != UIGestureRecognizerStateEnded) return;
  if (zoomScale() <= minimumZoomScale()) {
    zoomToRect(zoomRectForScale(static_cast<float>(maximumZoomScale()), recognizer->locationInView(this)), true);
  } else {
    const CGRect f = frame();
    zoomToRect(zoomRectForScale(static_cast<float>(minimumZoomScale()),
                                CGPointMake(f.size.width / 2, f.size.height / 2)),
               true);
  }
}

// Turns a zoom factor and a centre into the area that should fill the page. For a page of 320 by
// 480, factor 2, centre (200, 100) and no scroll offset, the area is 160 by 240 at x 120; y would
// be -20 and is held at 0.
CGRect ImageScrollView::zoomRectForScale(float s, CGPoint c) const {
  const CGSize fs = frame().size;
  const double w = fs.width / s, h = fs.height / s;
  const CGPoint o = contentOffset();
  return CGRectMake(std::max(0.0, c.x - w / 2) + o.x, std::max(0.0, c.y - h / 2) + o.y, w, h);
}

// The centre is given in the picture's own coordinates, so it still marks the same spot after the
// page gets a new frame. restoreCenterPoint converts it back.
CGPoint ImageScrollView::pointToCenterAfterRotation() const {
  const CGRect b = bounds();
  CGPoint mid = CGPointMake(CGRectGetMidX(b), CGRectGetMidY(b));
  return imageView ? convertPoint(mid, imageView.get()) : mid;
}

double ImageScrollView::scaleToRestoreAfterRotation() const {
  double s = zoomScale();
  // Zero stands for "was at the minimum". restoreCenterPoint clamps it up to whatever the minimum
  // is after the rotation, so an unzoomed page stays unzoomed. The epsilon absorbs rounding.
  if (s <= minimumZoomScale() + FLT_EPSILON) s = 0;
  return s;
}

// Goes negative when the content is smaller than the page: 200 in 320 gives -120.
// restoreCenterPoint applies the minimum last, so such a page ends at 0.
CGPoint ImageScrollView::maximumContentOffset() const {
  const CGSize c = contentSize(), b = bounds().size;
  return CGPointMake(c.width - b.width, c.height - b.height);
}

CGPoint ImageScrollView::minimumContentOffset() const { return CGPointMake(0, 0); }

void ImageScrollView::restoreCenterPoint(CGPoint oldCenter, double oldScale) {
  // Zoom comes before the conversion and the offset limits, because both depend on the zoom scale.
  // The clamp needs minimum not above maximum, which holds with 1 and at least 1.
  setZoomScale(std::clamp(oldScale, minimumZoomScale(), maximumZoomScale()));
  const CGPoint p = imageView ? imageView->convertPoint(oldCenter, this) : oldCenter;
  const CGSize b = bounds().size;
  CGPoint offset = CGPointMake(p.x - b.width / 2, p.y - b.height / 2);
  const CGPoint mx = maximumContentOffset(), mn = minimumContentOffset();
  offset.x = std::max(mn.x, std::min(mx.x, offset.x));
  offset.y = std::max(mn.y, std::min(mx.y, offset.y));
  setContentOffset(offset);
}

// ---------------------------------------------------------------------------------------------
// PhotoPreViewController

PhotoPreViewController::PhotoPreViewController() : UIViewController(std::string()) {}

PhotoPreViewController::~PhotoPreViewController() {
  // Drops a refreshPage call that configurePage may have scheduled, and the scroll view then loses
  // its raw pointer to this object.
  cancelPreviousPerformRequestsWithTarget(this);
  if (pagingScrollView_) pagingScrollView_->setDelegate(nullptr);
}

bool PhotoPreViewController::tallScreen() const { return appTallScreen(); }

// Makes the paging scroll view the controller's own view and starts with no pages, no current page
// and an empty cache.
void PhotoPreViewController::loadView() {
  pagingScrollView_ = std::make_shared<UIScrollView>(frameForPagingScrollView());
  pagingScrollView_->setPagingEnabled(true);
  pagingScrollView_->setBackgroundColor(UIColor::clearColor());
  pagingScrollView_->setShowsVerticalScrollIndicator(false);
  pagingScrollView_->setShowsHorizontalScrollIndicator(false);
  pagingScrollView_->setContentSize(contentSizeForPagingScrollView());
  pagingScrollView_->setDelegate(this);
  setView(pagingScrollView_);
  recycledPages_.clear();
  visiblePages_.clear();
  // -1 means that no page is current yet: configurePage then skips no index, and updateCacheWindow
  // does nothing.
  lastIndex_.store(-1);
  std::lock_guard<std::mutex> lock(cacheMutex_);
  lastLoadedIndex_ = 0;
  firstLoadedIndex_ = 0;
  cacheImageForPreview_.clear();
  cacheImageForPreview_.reserve(5);
}

// Drops the scroll view and the pages but not the photos. tilePages, refreshPage and the rotation
// methods test for the missing scroll view and return.
void PhotoPreViewController::viewDidUnload() {
  if (pagingScrollView_) pagingScrollView_->setDelegate(nullptr);
  pagingScrollView_.reset();
  recycledPages_.clear();
  visiblePages_.clear();
  UIViewController::viewDidUnload();
}

// Besides the records it keeps a plain name and object ID for each, read here on the caller's
// thread. Background work uses these copies, because managed objects belong to the thread or queue
// of their context.
void PhotoPreViewController::setArrayPhotos(std::vector<Photo_v1Ptr> photos) {
  std::vector<RecordRef> refs;
  refs.reserve(photos.size());
  std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
  for (const auto& p : photos) {
    RecordRef r;
    if (p) {
      r.name = p->filename().value_or(std::string());
      r.objectID = p->objectID();
      if (!coordinator && p->managedObjectContext()) coordinator = p->managedObjectContext()->persistentStoreCoordinator();
    }
    // A null photo still gets an empty entry, so an index means the same photo in both lists.
    refs.push_back(std::move(r));
  }
  // Both lists change under one lock, so a background reader can't see new photos paired with old
  // references. The loop above ran without the lock to keep it short.
  std::lock_guard<std::mutex> lock(photosMutex_);
  arrayPhotos_ = std::move(photos);
  refs_ = std::move(refs);
  // If none of the records has a coordinator, the previous one is kept.
  if (coordinator) coordinator_ = coordinator;
}

std::vector<Photo_v1Ptr> PhotoPreViewController::arrayPhotos() const {
  std::lock_guard<std::mutex> lock(photosMutex_);
  return arrayPhotos_;
}

unsigned PhotoPreViewController::imageCount() const {
  std::lock_guard<std::mutex> lock(photosMutex_);
  return static_cast<unsigned>(refs_.size());
}

// Returns a copy, so the caller can go on using it after the lock is released and the list is
// replaced. An index past the end gives nullopt.
std::optional<PhotoPreViewController::RecordRef> PhotoPreViewController::refAt(unsigned index) const {
  std::lock_guard<std::mutex> lock(photosMutex_);
  if (index >= refs_.size()) return std::nullopt;
  return refs_[index];
}

void PhotoPreViewController::setPerImageSize(CGSize size) {
  const bool changed = size.width != perImageSize_.width || size.height != perImageSize_.height;
  perImageSize_ = size;
  if (changed && pagingScrollView_) pagingScrollView_->setFrame(frameForPagingScrollView());
}

// The scroll view is 20 wider than a page and starts 10 to the left, which puts a gap between
// neighbours while a resting page still fills the screen. A page width of 320 gives a view 340
// wide from -10 to 330.
CGRect PhotoPreViewController::frameForPagingScrollView() const {
  return CGRectMake(-10, tallScreen() ? 43 : 0, perImageSize_.width + 20, perImageSize_.height);
}

// Undoes that widening inside each step. With bounds 340 wide, page 2 starts at 2 * 340 + 10 = 690
// and is 320 wide.
CGRect PhotoPreViewController::frameForPageAtIndex(unsigned index) const {
  const CGRect b = pagingScrollView_ ? pagingScrollView_->bounds() : frameForPagingScrollView();
  return CGRectMake(b.size.width * index + 10, b.origin.y, b.size.width - 20, b.size.height);
}

CGSize PhotoPreViewController::contentSizeForPagingScrollView() const {
  const CGRect b = pagingScrollView_ ? pagingScrollView_->bounds() : frameForPagingScrollView();
  return CGSizeMake(b.size.width * imageCount(), b.size.height);
}

void PhotoPreViewController::tellRefreshing(bool refreshing) {
  if (delegate_ && delegate_->respondsToIsRefresh()) delegate_->photoViewControllerIsRefresh(this, refreshing);
}

// Rebuilds the pager after its photos changed. The current index and the cache window are reset
// first, since configurePage would otherwise skip the page that was current.
void PhotoPreViewController::refresh() {
  view();
  firstLoad_ = true;
  lastIndex_.store(-1);
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    lastLoadedIndex_ = 0;
    firstLoadedIndex_ = 0;
  }
  // Loops over a copy, because removing a view changes the subview list itself.
  for (const auto& sub : std::vector<std::shared_ptr<UIView>>(pagingScrollView_->subviews())) sub->removeFromSuperview();
  visiblePages_.clear();
  loadPages();
  pagingScrollView_->setContentSize(contentSizeForPagingScrollView());
  const unsigned n = imageCount();
  // Pulls the offset back to the last page if it lies beyond it, as after deletions. With 3 photos
  // and width 340 the last page starts at 680, and an offset from 510 up snaps to it.
  const double maxX = pagingScrollView_->bounds().size.width * (n > 0 ? n - 1 : 0);
  if (pagingScrollView_->contentOffset().x >= maxX - pagingScrollView_->frame().size.width / 2)
    pagingScrollView_->setContentOffset(CGPointMake(maxX, 0));
}

void PhotoPreViewController::loadPages() {
  view();
  // The content must reach the page before the offset can.
  pagingScrollView_->setContentSize(contentSizeForPagingScrollView());
  pagingScrollView_->setContentOffset(CGPointMake(pagingScrollView_->bounds().size.width * currentIndex_, 0), false);
  // Called directly because an offset that stays the same need not report a scroll.
  tilePages();
}

// Keeps pages just for the indexes now in sight: those out of range go to the recycle set, missing
// ones are taken from it or created. It runs on each scroll step, so pages already in place are
// left untouched.
void PhotoPreViewController::tilePages() {
  if (!pagingScrollView_) return;
  const CGRect b = pagingScrollView_->bounds();
  const double width = b.size.width;
  if (width <= 0) return;
  const int n = static_cast<int>(imageCount());
  int first = static_cast<int>(std::floor(CGRectGetMinX(b) / width));
  // The right edge is exclusive. At offset 340 with width 340 the edge is 680, and 679 / 340 gives
  // page 1; without the -1, page 2 would be built while still out of sight. At offset 170 the
  // result is pages 0 and 1.
  int last = static_cast<int>(std::floor((CGRectGetMaxX(b) - 1) / width));
  first = std::max(first, 0);
  if (n > 0) last = std::min(last, n - 1);
  last = std::max(last, first);

  for (auto it = visiblePages_.begin(); it != visiblePages_.end();) {
    const int i = static_cast<int>((*it)->index.load());
    if (i < first || i > last) {
      // The recycle set takes its reference before the page leaves its superview and the visible
      // set, so the page survives for reuse.
      recycledPages_.insert(*it);
      (*it)->removeFromSuperview();
      it = visiblePages_.erase(it);
    } else {
      ++it;
    }
  }
  for (int i = first; i <= last; ++i) {
    if (isDisplayingPageForIndex(static_cast<unsigned>(i))) continue;
    auto page = dequeueRecycledPage();
    if (!page) page = std::make_shared<ImageScrollView>(frameForPageAtIndex(static_cast<unsigned>(i)), tallScreen());
    configurePage(page, static_cast<unsigned>(i));
    pagingScrollView_->addSubview(page);
    visiblePages_.insert(page);
  }
  firstLoad_ = false;
  const double fw = pagingScrollView_->frame().size.width;
  // Half a width is added so that the page covering the centre counts as current: at width 340,
  // offset 160 gives 0 and offset 200 gives 1. This is set after the loop, so configurePage
  // compares with the previous pass.
  lastIndex_.store(fw > 0 ? static_cast<int>((pagingScrollView_->contentOffset().x + fw / 2) / fw) : 0);
  if (delegate_) delegate_->photoViewControllerPageIndex(this, lastIndex_.load());
}

std::shared_ptr<ImageScrollView> PhotoPreViewController::pageAtIndex(int index) const {
  for (const auto& p : visiblePages_)
    if (static_cast<int>(p->index.load()) == index) return p;
  if (pagingScrollView_)
    for (const auto& sub : pagingScrollView_->subviews())
      if (auto p = std::dynamic_pointer_cast<ImageScrollView>(sub); p && static_cast<int>(p->index.load()) == index)
        return p;
  return nullptr;
}

// The page comes back with its former index and content; configurePage must run before it is
// shown.
std::shared_ptr<ImageScrollView> PhotoPreViewController::dequeueRecycledPage() {
  if (recycledPages_.empty()) return nullptr;
  auto page = *recycledPages_.begin();
  recycledPages_.erase(recycledPages_.begin());
  return page;
}

bool PhotoPreViewController::isDisplayingPageForIndex(unsigned index) const {
  for (const auto& p : visiblePages_)
    if (p->index.load() == index) return true;
  return false;
}

void PhotoPreViewController::configurePage(const std::shared_ptr<ImageScrollView>& page, unsigned index) {
  // lastIndex_ is the page centred at the end of the previous pass, which was set up then. Setting
  // it up again would throw away its full picture and zoom.
  if (static_cast<int>(index) == lastIndex_.load()) return;
  page->index.store(index);
  page->setFrame(frameForPageAtIndex(index));
  Photo_v1Ptr photo;
  {
    std::lock_guard<std::mutex> lock(photosMutex_);
    if (index < arrayPhotos_.size()) photo = arrayPhotos_[index];
  }
  if (!photo) return;
  if (isShowingInfo_) {
    page->displayInfoOfPhoto(photo);
    return;
  }
  // The page first shows the quick preview. The full picture follows through refreshPage, either
  // from the delayed call below or when scrolling comes to rest.
  UIImagePtr obscure = ImagePathHelper::obscureImageOfPhoto(photo.get());
  page->displayImage(obscure);
  // Must be the preview's size, since the full picture's zoom maximum is measured against it.
  page->setImageViewOriginRect(obscure);
  page->isShowingFullImage.store(false);
  tellRefreshing(true);
  if (firstLoad_) {
    std::weak_ptr<PhotoPreViewController> weak = self();
    // Opening the pager involves no scrolling that could end and start refreshPage, so the first
    // page schedules it. Cancelling first leaves one pending call even if refresh() runs twice in
    // quick succession.
    cancelPreviousPerformRequestsWithTarget(this, kRefreshPage);
    performSelectorAfterDelay(this, kRefreshPage, [weak] {
      if (auto s = weak.lock()) s->refreshPage();
    }, 0.3);
    firstLoad_ = false;
  }
}

// Runs on background queues, so it opens a context of its own and finds the record there by ID
// instead of touching the caller's objects. Returns null when the record is gone or has no picture
// to load.
UIImagePtr PhotoPreViewController::loadFullScreenImage(const RecordRef& ref) const {
  std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
  {
    std::lock_guard<std::mutex> lock(photosMutex_);
    coordinator = coordinator_;
  }
  // A temporary ID belongs to a record not yet saved, which another context can't look up in the
  // store.
  if (!coordinator || ref.objectID.isTemporaryID()) return nullptr;
  NSManagedObjectContext context(NSConfinementConcurrencyType);
  context.setPersistentStoreCoordinator(coordinator);
  NSError error;
  auto record = std::dynamic_pointer_cast<Photo_v1>(context.existingObjectWithID(ref.objectID, &error));
  if (!record) return nullptr;
  return ImagePathHelper::fullScreenImageOfPhoto(record.get());
}

// Takes the picture from the cache or else reads it from its file. The lock is released before the
// slow read, and a picture read here is not added to the cache; updateCacheWindow alone fills it.
UIImagePtr PhotoPreViewController::imageAtIndex(unsigned index) {
  auto ref = refAt(index);
  if (!ref) return nullptr;
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    if (auto it = cacheImageForPreview_.find(ref->name); it != cacheImageForPreview_.end()) return it->second;
  }
  return loadFullScreenImage(*ref);
}

UIImagePtr PhotoPreViewController::thumbnailImageAtIndex(unsigned index) const {
  Photo_v1Ptr photo;
  {
    std::lock_guard<std::mutex> lock(photosMutex_);
    if (index < arrayPhotos_.size()) photo = arrayPhotos_[index];
  }
  return photo ? ImagePathHelper::thumbImageOfPhto(photo.get()) : nullptr;
}

std::optional<std::string> PhotoPreViewController::imageNameAtIndex(unsigned index) const {
  auto ref = refAt(index);
  if (!ref) return std::nullopt;
  return ref->name;
}

CGSize PhotoPreViewController::imageSizeAtIndex(unsigned index) const {
  if (index >= imageCount()) return CGSizeZero;
  return tallScreen() ? CGSizeMake(320, 476) : CGSizeMake(320, 388);
}

// Fetches the full picture of the centred page: the file is read on a background queue and the
// result is put on the page on the main queue. Pager and page are looked up again there, because
// either may have gone in the meantime.
void PhotoPreViewController::refreshPage() {
  if (!pagingScrollView_) return;
  const double fw = pagingScrollView_->frame().size.width;
  if (fw <= 0) return;
  const int d = static_cast<int>((pagingScrollView_->contentOffset().x + fw / 2) / fw);
  auto page = pageAtIndex(d);
  if (!page) return;
  if (page->isShowingFullImage.load()) {
    tellRefreshing(false);
    return;
  }
  std::weak_ptr<PhotoPreViewController> weak = self();
  // Both blocks hold the ticket, so the work stays counted until the picture has been delivered,
  // not just read.
  auto ticket = std::make_shared<WorkTicket>(pendingWork_);
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [weak, d, ticket] {
    auto s = weak.lock();
    if (!s) return;
    UIImagePtr image = s->imageAtIndex(static_cast<unsigned>(d));
    s.reset();
    dispatch_async(dispatch_get_main_queue(), [weak, d, image, ticket] {
      auto s = weak.lock();
      if (!s) return;
      if (!image) {
        s->tellRefreshing(false);
        return;
      }
      // The page is found by index again: while the file was read, the former page may have been
      // recycled for another photo.
      auto page = s->pageAtIndex(d);
      if (s->isShowingInfo_ || !page || s->stopRefresh_.load()) return;
      page->isShowingFullImage.store(true);
      page->displayImageWithOutChangeSize(image);
      // A late picture for a page the user has left must not end the busy state of the page now
      // current.
      if (d == s->lastIndex_.load()) s->tellRefreshing(false);
    });
  });
}

void PhotoPreViewController::scrollViewDidScroll(UIScrollView*) { tilePages(); }

// When paging comes to rest, loads the full picture of the current page, takes neighbours back to
// zoom 1 and moves the cache window. The window is handled off the main thread because it reads
// files.
void PhotoPreViewController::scrollViewDidEndDecelerating(UIScrollView*) {
  auto& menu = UIMenuController::sharedMenuController();
  if (menu.isMenuVisible()) menu.setMenuVisible(false, true);
  if (!isShowingInfo_) refreshPage();
  const int current = lastIndex_.load();
  for (const auto& p : visiblePages_)
    if (static_cast<int>(p->index.load()) != current) p->restoreImage();
  std::weak_ptr<PhotoPreViewController> weak = self();
  auto ticket = std::make_shared<WorkTicket>(pendingWork_);
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [weak, ticket] {
    if (auto s = weak.lock()) s->updateCacheWindow();
  });
}

// Keeps the full-screen pictures of the pages around the current one. The window moves three
// pages ahead when paging forward passes its end and three back when paging backward reaches
// its start; it never reaches more than three pages from the current one, so a pager opened deep
// in a large album reads a handful of files, not everything before the current page.
void PhotoPreViewController::updateCacheWindow() {
  const int L = lastIndex_.load();
  if (L < 0) return;
  const int n = static_cast<int>(imageCount());
  int from = 0, to = -1;  // records to load, ascending
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    // F and LL are references to the members, so assigning them moves the window itself.
    int& F = firstLoadedIndex_;
    int& LL = lastLoadedIndex_;
    if (F < L) {
      // Nothing to do until the current page reaches the window's end. With F 1 and LL 4, pages 2
      // and 3 return here and page 4 goes on.
      if (!(LL <= L && L <= n)) return;
      // With n 10, L 4 and F 1 this gives 7; records 2 to 7 are loaded and the window becomes 4 to
      // 7.
      const int newLast = std::min(L + 3, n - 1);
      cacheImageForPreview_.clear();
      // Near the end of the album the window's start moves up beforehand, so fewer records are
      // read. With n 10, L 7 and F 4, F becomes 6 and records 7 to 9 are loaded.
      if (newLast == n - 1) F = std::max(0, newLast - 3);
      from = std::max(F + 1, L - 3);
      to = newLast;
      LL = newLast;
      F = std::max(0, LL - 3);
    } else {
      cacheImageForPreview_.clear();
      // With n 10, L 4 and F 4 this gives 1; records 1 to 3 are loaded and the window becomes 1 to
      // 4.
      const int newFirst = std::max(0, L - 3);
      // At the album's start F is raised for the range below: with L 0 and F 0 it becomes 3, so
      // records 0 to 2 are loaded. Without it, F - 1 would be -1 and nothing would load.
      if (newFirst == 0) F = std::min(3, n);
      from = newFirst;
      to = std::min(F - 1, L + 3);
      F = newFirst;
      LL = n < F + 3 ? n - 1 : F + 3;
    }
  }
  std::vector<std::pair<int, RecordRef>> wanted;
  // Loads from the highest index down. An empty range, with to below from, adds nothing.
  for (int i = to; i >= from; --i)
    if (auto ref = refAt(static_cast<unsigned>(i))) wanted.emplace_back(i, *ref);
  for (const auto& [i, ref] : wanted) {
    UIImagePtr image = loadFullScreenImage(ref);
    if (!image) {
      NSLog("SmallImage is NULL");
      continue;
    }
    // Locked just for the insertion, so the main thread doesn't wait for file reads. A picture
    // that failed to load is left out and the rest still follow.
    std::lock_guard<std::mutex> lock(cacheMutex_);
    cacheImageForPreview_[ref.name] = image;
  }
}

int PhotoPreViewController::firstLoadedIndex() const {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  return firstLoadedIndex_;
}

int PhotoPreViewController::lastLoadedIndex() const {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  return lastLoadedIndex_;
}

std::set<std::string> PhotoPreViewController::cachedNames() const {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  std::set<std::string> out;
  for (const auto& [name, image] : cacheImageForPreview_) out.insert(name);
  return out;
}

// Records the scroll position as a page plus a fraction of the page width, because the width is
// about to change. Offset 510 at width 340 is page 1 and 0.5; an overscroll of -34 is page 0 and
// -0.1.
void PhotoPreViewController::willRotateToInterfaceOrientation(UIInterfaceOrientation, double) {
  if (!pagingScrollView_) return;
  const double x = pagingScrollView_->contentOffset().x;
  const double w = pagingScrollView_->bounds().size.width;
  if (w <= 0) return;
  if (x < 0) {
    firstVisiblePageIndexBeforeRotation_ = 0;
    percentScrolledIntoFirstVisiblePage_ = static_cast<float>(x / w);
  } else {
    firstVisiblePageIndexBeforeRotation_ = static_cast<int>(std::floor(x / w));
    percentScrolledIntoFirstVisiblePage_ = static_cast<float>((x - firstVisiblePageIndexBeforeRotation_ * w) / w);
  }
}

void PhotoPreViewController::willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation, double) {
  if (!pagingScrollView_) return;
  pagingScrollView_->setContentSize(contentSizeForPagingScrollView());
  for (const auto& page : visiblePages_) {
    // Centre and zoom are read before the frame changes, as both describe the old layout; they are
    // put back once the new frame and zoom limits are set.
    const CGPoint center = page->pointToCenterAfterRotation();
    const double s = page->scaleToRestoreAfterRotation();
    page->setFrame(frameForPageAtIndex(page->index.load()));
    page->setMaxMinZoomScalesForCurrentBounds();
    page->restoreCenterPoint(center, s);
  }
  const double w = pagingScrollView_->bounds().size.width;
  // Rebuilds the offset from the saved pair: page 1 and 0.5 at a new width of 500 give 750.
  pagingScrollView_->setContentOffset(
      CGPointMake(w * percentScrolledIntoFirstVisiblePage_ + w * firstVisiblePageIndexBeforeRotation_, 0));
}
