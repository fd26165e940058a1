#pragma once
// UIScrollView: the content offset is the bounds origin. A pan moves it, paging snaps to
// pages, a pinch zooms the delegate's zooming view. Every change of the offset, from a drag,
// an animation or the program, tells the delegate scrollViewDidScroll.
#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/gesture.h"
#include "platform/ui/view.h"

namespace platform {

class UIScrollView;

class UIScrollViewDelegate {
 public:
  virtual ~UIScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(UIScrollView* sv) {}
  virtual void scrollViewWillBeginDragging(UIScrollView* sv) {}
  virtual void scrollViewDidEndDragging(UIScrollView* sv, bool willDecelerate) {}
  virtual void scrollViewWillBeginDecelerating(UIScrollView* sv) {}
  virtual void scrollViewDidEndDecelerating(UIScrollView* sv) {}
  virtual void scrollViewDidEndScrollingAnimation(UIScrollView* sv) {}
  // Null: the scroll view does not zoom.
  virtual std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView* sv) { return nullptr; }
  virtual void scrollViewWillBeginZooming(UIScrollView* sv, UIView* view) {}
  virtual void scrollViewDidZoom(UIScrollView* sv) {}
  virtual void scrollViewDidEndZooming(UIScrollView* sv, UIView* view, double scale) {}
  virtual bool scrollViewShouldScrollToTop(UIScrollView* sv) { return true; }
};

class UIScrollView : public UIView {
 public:
  UIScrollView();
  explicit UIScrollView(const CGRect& frame);
  ~UIScrollView() override;
  const char* className() const override { return "UIScrollView"; }

  CGSize contentSize() const { return contentSize_; }
  void setContentSize(CGSize s);
  CGPoint contentOffset() const { return bounds().origin; }
  void setContentOffset(CGPoint p);
  // Animated: the offset moves over 0.3 s, telling the delegate at each step, then
  // scrollViewDidEndScrollingAnimation.
  void setContentOffset(CGPoint p, bool animated);
  UIEdgeInsets contentInset() const { return inset_; }
  void setContentInset(UIEdgeInsets i) { inset_ = i; }
  bool scrollEnabled() const { return scrollEnabled_; }
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool e);
  bool pagingEnabled() const { return paging_; }
  bool isPagingEnabled() const { return paging_; }
  void setPagingEnabled(bool p) { paging_ = p; }
  bool bounces() const { return bounces_; }
  void setBounces(bool b) { bounces_ = b; }
  bool alwaysBounceVertical() const { return alwaysV_; }
  void setAlwaysBounceVertical(bool b) { alwaysV_ = b; }
  bool alwaysBounceHorizontal() const { return alwaysH_; }
  void setAlwaysBounceHorizontal(bool b) { alwaysH_ = b; }
  bool showsHorizontalScrollIndicator() const { return showsH_; }
  void setShowsHorizontalScrollIndicator(bool s) { showsH_ = s; }
  bool showsVerticalScrollIndicator() const { return showsV_; }
  void setShowsVerticalScrollIndicator(bool s) { showsV_ = s; }
  double decelerationRate() const { return deceleration_; }
  void setDecelerationRate(double r) { deceleration_ = r; }
  bool scrollsToTop() const { return scrollsToTop_; }
  void setScrollsToTop(bool s) { scrollsToTop_ = s; }
  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return decelerating_; }
  bool isTracking() const { return dragging_; }

  // Zoom (needs the delegate's zooming view and maximum > minimum).
  double zoomScale() const { return zoom_; }
  void setZoomScale(double s);
  void setZoomScale(double s, bool animated);
  double minimumZoomScale() const { return minZoom_; }
  void setMinimumZoomScale(double s) { minZoom_ = s; }
  double maximumZoomScale() const { return maxZoom_; }
  void setMaximumZoomScale(double s) { maxZoom_ = s; }
  bool bouncesZoom() const { return bouncesZoom_; }
  void setBouncesZoom(bool b) { bouncesZoom_ = b; }
  bool isZooming() const { return zooming_; }
  void zoomToRect(const CGRect& r, bool animated);

  // Scrolls the least so that `r` (content coordinates) is visible.
  void scrollRectToVisible(const CGRect& r, bool animated);
  void flashScrollIndicators() {}

  UIScrollViewDelegate* delegate() const { return delegate_; }
  void setDelegate(UIScrollViewDelegate* d) { delegate_ = d; }
  UIPanGestureRecognizer* panGestureRecognizer() const { return pan_.get(); }
  UIPinchGestureRecognizer* pinchGestureRecognizer() const { return pinch_.get(); }

  // The largest offset the content allows.
  CGPoint maximumContentOffset() const;
  void draw(cairo_t* cr, const CGRect& bounds) const override;
  // The scroll indicators, shown while the content moves and briefly after.
  void drawOverlay(cairo_t* cr, const CGRect& bounds) const override;
  bool applyNibProperty(const std::string& key, const nlohmann::json& value, NibContext& ctx) override;

 protected:
  void boundsDidChange(const CGRect& old) override;
  // Subclasses (tables) may refuse a pan that goes sideways.
  virtual bool panShouldBegin(CGPoint translation) const;
  void stopScrollAnimation();

 private:
  class PanDelegate;
  void handlePan(UIPanGestureRecognizer* g);
  void handlePinch(UIPinchGestureRecognizer* g);
  void animateOffsetTo(CGPoint target, double duration, bool decelerating);
  void tick();
  CGPoint clampOffset(CGPoint p) const;
  void applyZoom(double s, CGPoint anchorInView);

  CGSize contentSize_{};
  UIEdgeInsets inset_{};
  bool scrollEnabled_ = true, paging_ = false, bounces_ = true, alwaysV_ = false, alwaysH_ = false;
  bool showsH_ = true, showsV_ = true, scrollsToTop_ = true;
  bool dragging_ = false, decelerating_ = false, zooming_ = false, bouncesZoom_ = true;
  double deceleration_ = 0.998;
  double zoom_ = 1, minZoom_ = 1, maxZoom_ = 1;
  double pinchStartZoom_ = 1;
  CGPoint dragStart_{};
  UIScrollViewDelegate* delegate_ = nullptr;
  std::shared_ptr<UIPanGestureRecognizer> pan_;
  std::shared_ptr<UIPinchGestureRecognizer> pinch_;
  std::unique_ptr<PanDelegate> panDelegate_;
  // Offset animation.
  CGPoint animFrom_{}, animTo_{};
  double animStart_ = 0, animDuration_ = 0;
  bool animating_ = false, animDecelerating_ = false;
  RunLoop::TimerId animTimer_ = 0;
  // Zoom animation.
  double zoomFrom_ = 1, zoomTo_ = 1;
  bool zoomAnimating_ = false;
  double lastScroll_ = -1;  // loop time of the last offset change
};

}  // namespace platform
