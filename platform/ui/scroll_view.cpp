/*
 * Scrolls and zooms content by moving the origin of the view's own bounds, which is the content
 * offset. Drags, pinches and calls from code all end in setContentOffset or applyZoom, and
 * boundsDidChange tells the delegate of the move. Animated scrolls and zooms share one timer and
 * one set of fields, so starting one cancels the other; tick advances it by the main RunLoop's
 * clock and sends the end callbacks. Zooming needs a delegate that supplies a view, otherwise the
 * zoom calls do nothing.
 */
#include "platform/ui/scroll_view.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/animation.h"
#include "platform/ui/nib.h"

namespace platform {

namespace {
constexpr double kFrame = 1.0 / 60;
// Seconds for an animated scroll, an animated zoom and the settling move after a drag.
constexpr double kScrollAnimation = 0.3;
}  // namespace

// Decides for both recognizers whether they may start. The plain pointer is valid because the
// scroll view owns this object through panDelegate_.
class UIScrollView::PanDelegate : public UIGestureRecognizerDelegate {
 public:
  explicit PanDelegate(UIScrollView* sv) : sv_(sv) {}
  bool gestureRecognizerShouldBegin(UIGestureRecognizer* g) override {
    if (auto* pan = dynamic_cast<UIPanGestureRecognizer*>(g)) return sv_->panShouldBegin(pan->translationInView(sv_));
    // A pinch only zooms a scroll view that has something to zoom.
    return sv_->delegate() && sv_->delegate()->viewForZoomingInScrollView(sv_) &&
           sv_->maximumZoomScale() > sv_->minimumZoomScale();
  }
  bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer* g,
                                                                           UIGestureRecognizer* other) override {
    // The scroll view's own pan and pinch work together.
    return other->view() == sv_;
  }

 private:
  UIScrollView* sv_;
};

UIScrollView::UIScrollView() {
  setClipsToBounds(true);
  setMultipleTouchEnabled(true);
  // Created before the recognizers, since both are handed its raw pointer.
  panDelegate_ = std::make_unique<PanDelegate>(this);
  pan_ = std::make_shared<UIPanGestureRecognizer>([this](UIPanGestureRecognizer* g) { handlePan(g); });
  pan_->setDelegate(panDelegate_.get());
  pan_->setMaximumNumberOfTouches(1);
  addGestureRecognizer(pan_);
  pinch_ = std::make_shared<UIPinchGestureRecognizer>([this](UIPinchGestureRecognizer* g) { handlePinch(g); });
  pinch_->setDelegate(panDelegate_.get());
  addGestureRecognizer(pinch_);
}

UIScrollView::UIScrollView(const CGRect& frame) : UIScrollView() { setFrame(frame); }

UIScrollView::~UIScrollView() {
  // The pending tick captures a plain this, so it must not fire once the view is gone.
  if (animTimer_) RunLoop::main().cancel(animTimer_);
}

void UIScrollView::setContentSize(CGSize s) {
  if (s == contentSize_) return;
  contentSize_ = s;
  setNeedsLayout();
  setNeedsDisplay();
}

// The value is not clamped: handlePan relies on that to show content past its edges.
void UIScrollView::setContentOffset(CGPoint p) {
  CGRect b = bounds();
  b.origin = p;
  setBounds(b);
}

// A jump stops a running animation first, or the next tick would overwrite p. The one-argument
// form leaves the animation alone, because tick uses it to place each step.
void UIScrollView::setContentOffset(CGPoint p, bool animated) {
  if (!animated) {
    stopScrollAnimation();
    setContentOffset(p);
    return;
  }
  animateOffsetTo(p, kScrollAnimation, false);
}

// Nothing here tells a move from a resize, so both count as a scroll. The 0.5 seconds match the
// time drawOverlay keeps the indicators visible.
void UIScrollView::boundsDidChange(const CGRect& old) {
  setNeedsLayout();
  lastScroll_ = RunLoop::main().now();
  UIAnimator::shared().noteTransition(lastScroll_ + 0.5);
  if (delegate_) {
    // The delegate may release the last outside reference to this view during the call.
    auto keep = sharedFromThis();
    delegate_->scrollViewDidScroll(this);
  }
}

// Stops only dragging; a pinch and calls from code still move the content.
void UIScrollView::setScrollEnabled(bool e) {
  scrollEnabled_ = e;
  pan_->setEnabled(e);
}

// Content 1000 high with a bottom inset of 20 in a view 480 high gives 540. When the content is
// too short to scroll, the result is the minimum, -inset_.top, which also keeps the range in
// clampOffset valid.
CGPoint UIScrollView::maximumContentOffset() const {
  CGRect b = bounds();
  return CGPointMake(std::max(-inset_.left, contentSize_.width + inset_.right - b.size.width),
                     std::max(-inset_.top, contentSize_.height + inset_.bottom - b.size.height));
}

CGPoint UIScrollView::clampOffset(CGPoint p) const {
  CGPoint mx = maximumContentOffset();
  return CGPointMake(std::clamp(p.x, -inset_.left, mx.x), std::clamp(p.y, -inset_.top, mx.y));
}

bool UIScrollView::panShouldBegin(CGPoint t) const {
  CGRect b = bounds();
  bool canH = alwaysH_ || contentSize_.width + inset_.left + inset_.right > b.size.width;
  bool canV = alwaysV_ || contentSize_.height + inset_.top + inset_.bottom > b.size.height;
  if (!canH && !canV) return false;
  // A sideways move on a view that cannot scroll sideways is not ours (and vice versa).
  if (std::fabs(t.x) > std::fabs(t.y)) return canH;
  // Equal movement on both axes counts as vertical.
  return canV;
}

// Ends a scroll or a zoom where the last tick left it, without sending an end callback.
void UIScrollView::stopScrollAnimation() {
  if (animTimer_) RunLoop::main().cancel(animTimer_);
  animTimer_ = 0;
  animating_ = false;
  zoomAnimating_ = false;
}

// Moves from the current offset to the target, which is used as given. The decelerating flag
// selects the ease-out curve and decides which of the two scroll end callbacks tick sends.
void UIScrollView::animateOffsetTo(CGPoint target, double duration, bool decelerating) {
  stopScrollAnimation();
  animFrom_ = contentOffset();
  animTo_ = target;
  animStart_ = RunLoop::main().now();
  animDuration_ = duration;
  animating_ = true;
  animDecelerating_ = decelerating;
  decelerating_ = decelerating;
  animTimer_ = RunLoop::main().schedule(kFrame, [this] { tick(); });
  UIAnimator::shared().noteTransition(animStart_ + duration);
}

void UIScrollView::tick() {
  // The timer fires once, so its id is spent; an unfinished animation schedules the next step
  // below.
  animTimer_ = 0;
  auto keep = sharedFromThis();
  // Progress comes from the clock, not from a step count, so late ticks do not lengthen the move:
  // 0.15 of 0.3 seconds gives 0.5. A zero duration counts as finished.
  double t = animDuration_ > 0 ? (RunLoop::main().now() - animStart_) / animDuration_ : 1;
  const unsigned curve = animDecelerating_ ? UIViewAnimationOptionCurveEaseOut : UIViewAnimationOptionCurveEaseInOut;
  double f = UIAnimator::curveValue(curve, std::min(1.0, t));
  if (zoomAnimating_) {
    double z = t >= 1 ? zoomTo_ : zoomFrom_ + (zoomTo_ - zoomFrom_) * f;
    CGRect b = bounds();
    applyZoom(z, CGPointMake(b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2));
  }
  if (animating_)
    setContentOffset(t >= 1 ? animTo_
                            : CGPointMake(animFrom_.x + (animTo_.x - animFrom_.x) * f,
                                          animFrom_.y + (animTo_.y - animFrom_.y) * f));
  if (t < 1) {
    animTimer_ = RunLoop::main().schedule(kFrame, [this] { tick(); });
    return;
  }
  // The flags are copied and cleared before the delegate is told, so a callback can start a new
  // animation without having its flags wiped afterwards.
  bool wasDecel = animDecelerating_ && animating_;
  bool wasScroll = animating_ && !animDecelerating_;
  bool wasZoom = zoomAnimating_;
  animating_ = false;
  zoomAnimating_ = false;
  decelerating_ = false;
  if (delegate_) {
    if (wasZoom) {
      auto zv = delegate_->viewForZoomingInScrollView(this);
      delegate_->scrollViewDidEndZooming(this, zv.get(), zoom_);
    }
    if (wasDecel) delegate_->scrollViewDidEndDecelerating(this);
    if (wasScroll) delegate_->scrollViewDidEndScrollingAnimation(this);
  }
}

void UIScrollView::handlePan(UIPanGestureRecognizer* g) {
  auto keep = sharedFromThis();
  switch (g->state()) {
    case UIGestureRecognizerStateBegan:
      stopScrollAnimation();
      dragging_ = true;
      // Each later move is measured from this offset, so the edge resistance does not build up
      // from event to event.
      dragStart_ = contentOffset();
      if (delegate_) delegate_->scrollViewWillBeginDragging(this);
      [[fallthrough]];
    case UIGestureRecognizerStateChanged: {
      CGPoint t = g->translationInView(this);
      CGRect b = bounds();
      bool canH = alwaysH_ || contentSize_.width > b.size.width;
      bool canV = alwaysV_ || contentSize_.height > b.size.height;
      // translationInView of the scroll view moves with the content; use window axes.
      CGPoint tw = g->translationInView(static_cast<const UIView*>(nullptr));
      (void)t;
      // A finger moving up gives a negative tw.y and raises the offset: a start of 100 and a move
      // of -30 give 130.
      CGPoint p = CGPointMake(dragStart_.x - (canH ? tw.x : 0), dragStart_.y - (canV ? tw.y : 0));
      CGPoint c = clampOffset(p);
      // With a largest offset of 100, a drag asking for 160 shows 130. Inside the range p equals c
      // and stays unchanged.
      if (bounces_) {
        // Past the edge the content follows at half speed.
        p = CGPointMake(c.x + (p.x - c.x) / 2, c.y + (p.y - c.y) / 2);
      } else {
        p = c;
      }
      setContentOffset(p);
      break;
    }
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled: {
      dragging_ = false;
      CGPoint off = contentOffset();
      // Inside the range this equals off, so without paging the content stays where it was
      // released; past an edge it settles back to that edge.
      CGPoint target = clampOffset(off);
      if (paging_) {
        CGRect b = bounds();
        CGPoint v = g->velocityInView(static_cast<const UIView*>(nullptr));
        // Picks the page offset for one axis. With pages 320 wide and a drag from 320, a slow
        // release at 500 rounds 1.56 to page 2, offset 640. A flick at -400 also gives page 2,
        // floor(1) + 1, and one at 400 gives page 0, ceil(1) - 1.
        auto page = [&](double pos, double size, double start, double vel) {
          if (size <= 0) return pos;
          double p = start / size;
          double cur = std::round(pos / size);
          // A quick flick turns one page from where the drag started.
          if (std::fabs(vel) > 300) cur = vel < 0 ? std::floor(p) + 1 : std::ceil(p) - 1;
          return cur * size;
        };
        target.x = page(off.x, b.size.width, dragStart_.x, v.x);
        target.y = page(off.y, b.size.height, dragStart_.y, v.y);
        // The chosen page may not exist: a flick back from page 0 gives -1.
        target = clampOffset(target);
      }
      bool move = target != off;
      if (delegate_) delegate_->scrollViewDidEndDragging(this, move);
      if (move) {
        if (delegate_) delegate_->scrollViewWillBeginDecelerating(this);
        animateOffsetTo(target, kScrollAnimation, true);
      }
      break;
    }
    default: break;
  }
}

// Changes the scale and shifts the offset to match. The scale is not limited here, so callers
// clamp it; handlePinch may pass values beyond the limits while the fingers are down.
void UIScrollView::applyZoom(double s, CGPoint anchor) {
  std::shared_ptr<UIView> zv = delegate_ ? delegate_->viewForZoomingInScrollView(this) : nullptr;
  if (!zv) return;
  // Keep the content point under `anchor` (scroll view coordinates) where it is.
  CGPoint off = contentOffset();
  double old = zoom_;
  // The anchor already includes the offset, so dividing by the old scale gives the unscaled point.
  // Going from 1 to 2 at anchor 100 gives a new anchor of 200, and the offset grows by 100.
  CGPoint contentPoint = CGPointMake((anchor.x) / old, (anchor.y) / old);
  zoom_ = s;
  CGSize base = zv->bounds().size;
  zv->setTransform(CGAffineTransformMakeScale(s, s));
  // The transform scales about the centre, so the centre moves to half the scaled size to keep the
  // top left corner at 0, 0.
  zv->setCenter(CGPointMake(base.width * s / 2, base.height * s / 2));
  // Must come before clampOffset below, which reads the content size; the old size could cut the
  // offset short when zooming in.
  setContentSize(CGSizeMake(base.width * s, base.height * s));
  CGPoint newAnchor = CGPointMake(contentPoint.x * s, contentPoint.y * s);
  CGPoint shift = CGPointMake(newAnchor.x - anchor.x, newAnchor.y - anchor.y);
  setContentOffset(clampOffset(CGPointMake(off.x + shift.x, off.y + shift.y)));
  if (delegate_) delegate_->scrollViewDidZoom(this);
}

void UIScrollView::setZoomScale(double s) { setZoomScale(s, false); }

void UIScrollView::setZoomScale(double s, bool animated) {
  // std::clamp needs a lower bound no greater than the upper one; the inner max ensures it even if
  // the maximum is set below the minimum.
  s = std::clamp(s, minZoom_, std::max(minZoom_, maxZoom_));
  std::shared_ptr<UIView> zv = delegate_ ? delegate_->viewForZoomingInScrollView(this) : nullptr;
  if (!zv) return;
  CGRect b = bounds();
  CGPoint centre = CGPointMake(b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2);
  if (!animated) {
    stopScrollAnimation();
    applyZoom(s, centre);
    return;
  }
  // This also clears animating_, so tick changes the scale and leaves the offset to applyZoom.
  stopScrollAnimation();
  zoomFrom_ = zoom_;
  zoomTo_ = s;
  zoomAnimating_ = true;
  animStart_ = RunLoop::main().now();
  animDuration_ = kScrollAnimation;
  animDecelerating_ = false;
  animTimer_ = RunLoop::main().schedule(kFrame, [this] { tick(); });
  UIAnimator::shared().noteTransition(animStart_ + kScrollAnimation);
}

void UIScrollView::zoomToRect(const CGRect& r, bool animated) {
  std::shared_ptr<UIView> zv = delegate_ ? delegate_->viewForZoomingInScrollView(this) : nullptr;
  if (!zv || r.size.width <= 0 || r.size.height <= 0) return;
  CGRect b = bounds();
  // The smaller ratio keeps the whole rectangle in view: 160 by 120 in a view of 320 by 480 gives
  // min(2, 4) = 2.
  double s = std::min(b.size.width / r.size.width, b.size.height / r.size.height);
  s = std::clamp(s, minZoom_, std::max(minZoom_, maxZoom_));
  applyZoom(s, CGPointMake(b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2));
  // Centres r, given in unscaled coordinates. At scale 2, a centre of 180, 160 becomes 360, 320;
  // less half of a 320 by 480 view, the offset is 200, 80.
  CGPoint target = CGPointMake((r.origin.x + r.size.width / 2) * s - b.size.width / 2,
                               (r.origin.y + r.size.height / 2) * s - b.size.height / 2);
  setContentOffset(clampOffset(target), animated);
}

void UIScrollView::handlePinch(UIPinchGestureRecognizer* g) {
  std::shared_ptr<UIView> zv = delegate_ ? delegate_->viewForZoomingInScrollView(this) : nullptr;
  // Besides skipping a view with no zoom range, this keeps the bounds of the clamps below in
  // order.
  if (!zv || maxZoom_ <= minZoom_) return;
  auto keep = sharedFromThis();
  switch (g->state()) {
    case UIGestureRecognizerStateBegan:
      zooming_ = true;
      pinchStartZoom_ = zoom_;
      if (delegate_) delegate_->scrollViewWillBeginZooming(this, zv.get());
      [[fallthrough]];
    case UIGestureRecognizerStateChanged: {
      // The gesture's scale counts from the start of the pinch, so multiplying the current zoom_
      // instead would compound it.
      double s = pinchStartZoom_ * g->scale();
      // With bouncing, limits of 1 and 3 widen to 0.8 and 3.6 during the pinch.
      double lo = bouncesZoom_ ? minZoom_ * 0.8 : minZoom_, hi = bouncesZoom_ ? maxZoom_ * 1.2 : maxZoom_;
      applyZoom(std::clamp(s, lo, hi), g->locationInView(this));
      break;
    }
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled: {
      zooming_ = false;
      double s = std::clamp(zoom_, minZoom_, maxZoom_);
      // A scale past a limit animates back and tick reports the end of zooming; otherwise it is
      // reported here at once.
      if (s != zoom_) {
        setZoomScale(s, true);
      } else if (delegate_) {
        delegate_->scrollViewDidEndZooming(this, zv.get(), zoom_);
      }
      break;
    }
    default: break;
  }
}

// Scrolls as little as needed, each axis on its own. In a view 320 wide at offset 0, a rectangle
// from 300 to 360 gives 40. For one wider than the view, min chooses its left edge over its right.
void UIScrollView::scrollRectToVisible(const CGRect& r, bool animated) {
  CGRect b = bounds();
  CGPoint off = b.origin;
  if (r.origin.x < off.x)
    off.x = r.origin.x;
  else if (r.origin.x + r.size.width > off.x + b.size.width)
    off.x = std::min(r.origin.x, r.origin.x + r.size.width - b.size.width);
  if (r.origin.y < off.y)
    off.y = r.origin.y;
  else if (r.origin.y + r.size.height > off.y + b.size.height)
    off.y = std::min(r.origin.y, r.origin.y + r.size.height - b.size.height);
  off = clampOffset(off);
  if (off == b.origin) return;
  setContentOffset(off, animated);
}

void UIScrollView::draw(cairo_t* cr, const CGRect& b) const {}

void UIScrollView::drawOverlay(cairo_t* cr, const CGRect& b) const {
  if (lastScroll_ < 0 || !RunLoop::isMainThread()) return;
  double age = RunLoop::main().now() - lastScroll_;
  if (age > 0.5 && !dragging_) return;
  // Opacity holds at 0.5 until 0.3 seconds after the last scroll, then falls to zero at 0.5
  // seconds; an age of 0.4 gives 0.25. A drag holds it at full strength.
  double alpha = 0.5 * std::clamp(dragging_ ? 1.0 : (0.5 - age) / 0.2, 0.0, 1.0);
  if (alpha <= 0) return;
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, alpha);
  const double thick = 3, inset = 2;
  if (showsV_ && contentSize_.height > b.size.height) {
    // The bar takes the same share of the view as the view does of the content: 480 of 1920 gives
    // 120, with a floor of 20 so that long content keeps a visible bar.
    double len = std::max(20.0, b.size.height * b.size.height / contentSize_.height);
    double maxOff = contentSize_.height - b.size.height;
    double f = maxOff > 0 ? std::clamp(b.origin.y / maxOff, 0.0, 1.0) : 0;
    // The origin is added because bounds coordinates move with the content. At f = 1 the bar ends
    // 2 above the bottom edge.
    double y = b.origin.y + inset + (b.size.height - len - 2 * inset) * f;
    cairo_rectangle(cr, b.origin.x + b.size.width - thick - inset, y, thick, len);
  }
  if (showsH_ && contentSize_.width > b.size.width) {
    double len = std::max(20.0, b.size.width * b.size.width / contentSize_.width);
    double maxOff = contentSize_.width - b.size.width;
    double f = maxOff > 0 ? std::clamp(b.origin.x / maxOff, 0.0, 1.0) : 0;
    double x = b.origin.x + inset + (b.size.width - len - 2 * inset) * f;
    cairo_rectangle(cr, x, b.origin.y + b.size.height - thick - inset, len, thick);
  }
  // Both rectangles are in one path, so a single fill paints them.
  cairo_fill(cr);
  cairo_restore(cr);
}

// Takes the scroll view's own keys and leaves others to UIView. Since the offset is not clamped,
// contentSize and contentOffset may come in either order.
bool UIScrollView::applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) {
  if (key == "contentSize") setContentSize(ctx.size(key, v));
  else if (key == "contentOffset") setContentOffset(ctx.point(key, v));
  else if (key == "pagingEnabled") setPagingEnabled(ctx.boolean(key, v));
  else if (key == "scrollEnabled") setScrollEnabled(ctx.boolean(key, v));
  else if (key == "bounces") setBounces(ctx.boolean(key, v));
  else if (key == "minimumZoomScale") setMinimumZoomScale(ctx.number(key, v));
  else if (key == "maximumZoomScale") setMaximumZoomScale(ctx.number(key, v));
  else if (key == "bouncesZoom") setBouncesZoom(ctx.boolean(key, v));
  else if (key == "showsHorizontalScrollIndicator") setShowsHorizontalScrollIndicator(ctx.boolean(key, v));
  else if (key == "showsVerticalScrollIndicator") setShowsVerticalScrollIndicator(ctx.boolean(key, v));
  else if (key == "alwaysBounceVertical") setAlwaysBounceVertical(ctx.boolean(key, v));
  else if (key == "alwaysBounceHorizontal") setAlwaysBounceHorizontal(ctx.boolean(key, v));
  else return UIView::applyNibProperty(key, v, ctx);
  return true;
}

}  // namespace platform
