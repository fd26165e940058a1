#include "platform/ui/view.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/animation.h"
#include "platform/ui/gesture.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace platform {

UIView::UIView() : layer_(std::make_shared<CALayer>()) { layer_->view_ = this; }

UIView::UIView(const CGRect& frame) : UIView() { setFrame(frame); }

UIView::~UIView() {
  for (auto& s : subviews_) s->superview_ = nullptr;
  for (auto& g : recognizers_) g->attachTo(nullptr);
  layer_->view_ = nullptr;
  if (transitionSnapshot_) cairo_surface_destroy(transitionSnapshot_);
  UIAnimator::shared().forgetView(this);
}

// ---- geometry -------------------------------------------------------------------------

CGRect UIView::frame() const {
  CGRect local = CGRectMake(-bounds_.size.width / 2, -bounds_.size.height / 2, bounds_.size.width,
                            bounds_.size.height);
  if (CGAffineTransformIsIdentity(transform_))
    return CGRectMake(center_.x + local.origin.x, center_.y + local.origin.y, local.size.width, local.size.height);
  CGRect r = CGRectApplyAffineTransform(local, transform_);
  r.origin.x += center_.x;
  r.origin.y += center_.y;
  return r;
}

CGSize untransformedSizeForFrame(CGSize frameSize, const CGAffineTransform& t, CGSize current) {
  if (CGAffineTransformIsIdentity(t)) return frameSize;
  // The box of a w x h rectangle under t is (|a|w + |c|h) x (|b|w + |d|h): solve for w and h.
  const double a = std::fabs(t.a), b = std::fabs(t.b), c = std::fabs(t.c), d = std::fabs(t.d);
  const double W = frameSize.width, H = frameSize.height;
  const double det = a * d - b * c;
  // Nearness to zero is measured against t's own scale: a view zoomed far out is solved exactly as
  // one zoomed in.
  const double s = std::max({a, b, c, d});
  constexpr double kTiny = 1e-9;
  if (std::fabs(det) > kTiny * s * s) {
    const double w = (d * W - c * H) / det, h = (a * H - b * W) / det;
    // A box no rectangle has under t (too flat for a turned one) falls through to the rule below.
    const double slack = kTiny * (W + H) / s;
    if (w >= -slack && h >= -slack) return CGSizeMake(std::max(0.0, w), std::max(0.0, h));
  }
  // A turn by 45 degrees (or a box no size gives): the view keeps its proportions and grows or
  // shrinks until its box covers the frame; reading the frame and writing it back still changes
  // nothing. A view of no size yet starts from a square.
  const double cw = current.width > 0 && current.height > 0 ? current.width : 1.0;
  const double ch = current.width > 0 && current.height > 0 ? current.height : 1.0;
  const double bw = a * cw + c * ch, bh = b * cw + d * ch;
  if (bw <= kTiny * s * (cw + ch) || bh <= kTiny * s * (cw + ch)) return frameSize;  // t flattens: no size covers
  const double k = std::max(W / bw, H / bh);
  return CGSizeMake(cw * k, ch * k);
}

void UIView::setFrame(const CGRect& f) {
  CGRect std = CGRectStandardize(f);
  CGRect nb = bounds_;
  if (CGAffineTransformIsIdentity(transform_)) {
    nb.size = std.size;
    setCenter(CGPointMake(std.origin.x + std.size.width / 2, std.origin.y + std.size.height / 2));
    setBounds(nb);
    return;
  }
  // With a transform the frame is the box the transformed bounds cover: the centre and the
  // untransformed size are set so that the view covers `f` (its translation kept aside), and
  // the transform stays. Screens centre a zoomed view by reading its frame and writing it back
  // with another origin at every step of a zoom: a frame of the size it has moves the view and
  // leaves its size exactly as it was, so no rounding creeps in step after step.
  const CGRect now = frame();
  if (CGSizeEqualToSize(std.size, now.size)) {
    setCenter(CGPointMake(center_.x + (std.origin.x - now.origin.x), center_.y + (std.origin.y - now.origin.y)));
    return;
  }
  nb.size = untransformedSizeForFrame(std.size, transform_, bounds_.size);
  setCenter(CGPointMake(std.origin.x + std.size.width / 2 - transform_.tx,
                        std.origin.y + std.size.height / 2 - transform_.ty));
  setBounds(nb);
}

void UIView::setBounds(const CGRect& b) {
  if (CGRectEqualToRect(b, bounds_)) return;
  CGRect old = bounds_;
  UIAnimator::shared().willChange(this, UIAnimator::Key::Bounds);
  bounds_ = b;
  UIAnimator::shared().didChange(this, UIAnimator::Key::Bounds);
  if (!CGSizeEqualToSize(old.size, b.size)) {
    if (autoresizesSubviews_) resizeSubviewsWithOldSize(old.size);
    setNeedsLayout();
    if (contentMode_ == UIViewContentMode::Redraw) setNeedsDisplay();
  }
  if (!CGPointEqualToPoint(old.origin, b.origin)) boundsDidChange(old);
  setNeedsDisplay();
}

void UIView::setCenter(CGPoint c) {
  if (CGPointEqualToPoint(c, center_)) return;
  UIAnimator::shared().willChange(this, UIAnimator::Key::Center);
  center_ = c;
  UIAnimator::shared().didChange(this, UIAnimator::Key::Center);
  setNeedsDisplay();
}

void UIView::setTransform(const CGAffineTransform& t) {
  if (CGAffineTransformEqualToTransform(t, transform_)) return;
  UIAnimator::shared().willChange(this, UIAnimator::Key::Transform);
  transform_ = t;
  UIAnimator::shared().didChange(this, UIAnimator::Key::Transform);
  setNeedsDisplay();
}

void UIView::setAlpha(double a) {
  a = std::clamp(a, 0.0, 1.0);
  if (a == alpha_) return;
  UIAnimator::shared().willChange(this, UIAnimator::Key::Alpha);
  alpha_ = a;
  UIAnimator::shared().didChange(this, UIAnimator::Key::Alpha);
  setNeedsDisplay();
}

CGRect UIView::presentationBounds() const { return UIAnimator::shared().presentationBounds(this); }
CGPoint UIView::presentationCenter() const { return UIAnimator::shared().presentationCenter(this); }
CGAffineTransform UIView::presentationTransform() const { return UIAnimator::shared().presentationTransform(this); }
double UIView::presentationAlpha() const { return UIAnimator::shared().presentationAlpha(this); }
bool UIView::isAnimating() const { return UIAnimator::shared().isAnimating(this); }

CGRect UIView::presentationFrame() const {
  CGRect b = presentationBounds();
  CGPoint c = presentationCenter();
  CGRect local = CGRectMake(-b.size.width / 2, -b.size.height / 2, b.size.width, b.size.height);
  CGRect r = CGRectApplyAffineTransform(local, presentationTransform());
  r.origin.x += c.x;
  r.origin.y += c.y;
  return r;
}

void UIView::setHidden(bool h) {
  if (h == hidden_) return;
  hidden_ = h;
  setNeedsDisplay();
}

void UIView::setClipsToBounds(bool c) {
  if (c == clips_) return;
  clips_ = c;
  setNeedsDisplay();
}

void UIView::setBackgroundColor(const UIColor& c) {
  if (c == background_) return;
  background_ = c;
  setNeedsDisplay();
}

void UIView::setContentMode(UIViewContentMode m) {
  if (m == contentMode_) return;
  contentMode_ = m;
  setNeedsDisplay();
}

// ---- hierarchy ------------------------------------------------------------------------

UIWindow* UIView::window() const {
  const UIView* v = this;
  while (v->superview_) v = v->superview_;
  return dynamic_cast<UIWindow*>(const_cast<UIView*>(v));
}

std::size_t UIView::indexOfSubview(const UIView* v) const {
  for (std::size_t i = 0; i < subviews_.size(); ++i)
    if (subviews_[i].get() == v) return i;
  return subviews_.size();
}

void UIView::notifyWindowChange(UIWindow* newWindow, bool did) {
  // A controller's view entering or leaving a window is what makes it appear or disappear.
  std::shared_ptr<UIResponder> keepController;
  if (controller_) keepController = controller_->weak_from_this().lock();
  if (did) {
    didMoveToWindow();
    if (controller_) controller_->endAppearance(newWindow != nullptr);
  } else {
    if (controller_) controller_->beginAppearance(newWindow != nullptr);
    willMoveToWindow(newWindow);
  }
  // Copy: a callback may change the list.
  auto subs = subviews_;
  for (auto& s : subs) s->notifyWindowChange(newWindow, did);
}

void UIView::insertSubview(std::shared_ptr<UIView> v, std::size_t index) {
  assert(v && "insertSubview: null view");
  assert(v.get() != this && "a view cannot be its own subview");
  if (!v) return;
  std::shared_ptr<UIView> keep = v;
  UIWindow* oldWindow = v->window();
  UIWindow* newWindow = window();
  if (v->superview_ == this) {
    // Re-adding moves it; adjust the index for the removal.
    std::size_t cur = indexOfSubview(v.get());
    subviews_.erase(subviews_.begin() + static_cast<std::ptrdiff_t>(cur));
    if (index > cur) --index;
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), v);
    setNeedsDisplay();
    return;
  }
  if (v->superview_) v->removeFromSuperviewQuietly();
  v->willMoveToSuperview(this);
  if (oldWindow != newWindow) v->notifyWindowChange(newWindow, false);
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), v);
  v->superview_ = this;
  if (oldWindow != newWindow) v->notifyWindowChange(newWindow, true);
  v->didMoveToSuperview();
  didAddSubview(v.get());
  v->setNeedsLayout();
  setNeedsDisplay();
}

void UIView::addSubview(std::shared_ptr<UIView> v) { insertSubview(std::move(v), subviews_.size()); }

void UIView::insertSubviewAboveSubview(std::shared_ptr<UIView> v, UIView* sibling) {
  std::size_t i = indexOfSubview(sibling);
  if (i == subviews_.size()) {
    addSubview(std::move(v));
    return;
  }
  // (insertSubview adjusts the index when `v` is already a subview before the sibling.)
  insertSubview(std::move(v), i + 1);
}

void UIView::insertSubviewBelowSubview(std::shared_ptr<UIView> v, UIView* sibling) {
  std::size_t i = indexOfSubview(sibling);
  if (i == subviews_.size()) {
    addSubview(std::move(v));
    return;
  }
  insertSubview(std::move(v), i);
}

void UIView::bringSubviewToFront(UIView* v) {
  std::size_t i = indexOfSubview(v);
  if (i == subviews_.size()) return;
  auto keep = subviews_[i];
  subviews_.erase(subviews_.begin() + static_cast<std::ptrdiff_t>(i));
  subviews_.push_back(keep);
  setNeedsDisplay();
}

void UIView::sendSubviewToBack(UIView* v) {
  std::size_t i = indexOfSubview(v);
  if (i == subviews_.size()) return;
  auto keep = subviews_[i];
  subviews_.erase(subviews_.begin() + static_cast<std::ptrdiff_t>(i));
  subviews_.insert(subviews_.begin(), keep);
  setNeedsDisplay();
}

void UIView::exchangeSubviewAtIndex(std::size_t a, std::size_t b) {
  if (a >= subviews_.size() || b >= subviews_.size()) return;
  std::swap(subviews_[a], subviews_[b]);
  setNeedsDisplay();
}

void UIView::removeFromSuperviewQuietly() {
  UIView* sv = superview_;
  if (!sv) return;
  std::shared_ptr<UIView> keep = sharedFromThis();
  sv->willRemoveSubview(this);
  willMoveToSuperview(nullptr);
  std::size_t i = sv->indexOfSubview(this);
  if (i < sv->subviews_.size()) sv->subviews_.erase(sv->subviews_.begin() + static_cast<std::ptrdiff_t>(i));
  superview_ = nullptr;
  didMoveToSuperview();
  sv->setNeedsDisplay();
}

void UIView::removeFromSuperview() {
  if (!superview_) return;
  std::shared_ptr<UIView> keep = sharedFromThis();
  UIWindow* oldWindow = window();
  if (oldWindow) notifyWindowChange(nullptr, false);
  // A first responder inside a view leaving the window stops being one.
  if (oldWindow) {
    auto fr = std::dynamic_pointer_cast<UIView>(UIResponder::currentFirstResponder());
    if (fr && (fr.get() == this || fr->isDescendantOfView(this))) fr->resignFirstResponder();
  }
  removeFromSuperviewQuietly();
  if (oldWindow) notifyWindowChange(nullptr, true);
}

bool UIView::isDescendantOfView(const UIView* v) const {
  if (!v) return false;
  for (const UIView* p = this; p; p = p->superview_)
    if (p == v) return true;
  return false;
}

std::shared_ptr<UIView> UIView::viewWithTag(int t) {
  if (tag_ == t) return sharedFromThis();
  for (auto& s : subviews_)
    if (auto found = s->viewWithTag(t)) return found;
  return nullptr;
}

// ---- layout ---------------------------------------------------------------------------

void UIView::setNeedsLayout() {
  needsLayout_ = true;
  // A view in a hierarchy gets a layout pass at the end of this turn of the main loop
  // (trees built off the main thread are laid out by whoever renders them).
  if (superview_ && RunLoop::isMainThread()) UIWindow::scheduleLayoutPass();
}

void UIView::layoutIfNeeded() {
  std::shared_ptr<UIView> keep = weak_from_this().lock() ? sharedFromThis() : nullptr;
  if (needsLayout_) {
    needsLayout_ = false;
    layoutSubviews();
  }
  auto subs = subviews_;
  for (auto& s : subs) s->layoutIfNeeded();
}

void UIView::sizeToFit() {
  CGSize s = sizeThatFits(bounds_.size);
  CGRect f = frame();
  f.size = s;
  setFrame(f);
}

void UIView::resizeSubviewsWithOldSize(CGSize old) {
  double dw = bounds_.size.width - old.width;
  double dh = bounds_.size.height - old.height;
  if (dw == 0 && dh == 0) return;
  for (auto& s : subviews_) {
    unsigned m = s->autoresizing_;
    if (m == UIViewAutoresizingNone) continue;
    CGRect f = s->frame();
    auto share = [](double delta, double a, bool fa, double b, bool fb, double c, bool fc, double* outs) {
      // Split `delta` among the flexible parts in proportion to their current lengths.
      double total = (fa ? a : 0) + (fb ? b : 0) + (fc ? c : 0);
      int n = fa + fb + fc;
      for (int i = 0; i < 3; ++i) outs[i] = 0;
      if (n == 0) return;
      double parts[3] = {fa ? a : 0, fb ? b : 0, fc ? c : 0};
      bool flags[3] = {fa, fb, fc};
      for (int i = 0; i < 3; ++i) {
        if (!flags[i]) continue;
        outs[i] = total > 0 ? delta * parts[i] / total : delta / n;
      }
    };
    double outs[3];
    double left = f.origin.x, width = f.size.width, right = old.width - f.origin.x - f.size.width;
    share(dw, left, m & UIViewAutoresizingFlexibleLeftMargin, width, m & UIViewAutoresizingFlexibleWidth, right,
          m & UIViewAutoresizingFlexibleRightMargin, outs);
    f.origin.x += outs[0];
    f.size.width += outs[1];
    double top = f.origin.y, height = f.size.height, bottom = old.height - f.origin.y - f.size.height;
    share(dh, top, m & UIViewAutoresizingFlexibleTopMargin, height, m & UIViewAutoresizingFlexibleHeight, bottom,
          m & UIViewAutoresizingFlexibleBottomMargin, outs);
    f.origin.y += outs[0];
    f.size.height += outs[1];
    s->setFrame(f);
  }
}

// ---- drawing --------------------------------------------------------------------------

void UIView::setNeedsDisplay() { UIAnimator::shared().markDirty(); }

namespace {
// Set by the base drawRect: the view has no drawing of its own.
thread_local bool baseDrawRectRan = false;
}  // namespace

void UIView::drawRect(const CGRect&) { baseDrawRectRan = true; }

void UIView::draw(cairo_t* cr, const CGRect& bounds) const {
  if (drawKind_.load(std::memory_order_relaxed) == 2) return;
  UIGraphicsPushContext(CGContext::wrap(cr, bounds.size));
  baseDrawRectRan = false;
  const_cast<UIView*>(this)->drawRect(bounds);
  UIGraphicsPopContext();
  drawKind_.store(baseDrawRectRan ? 2 : 1, std::memory_order_relaxed);
}

double UIView::transitionSnapshotOpacity() const {
  if (!transitionSnapshot_ || transitionDuration_ <= 0) return 0;
  double t = (UIAnimator::shared().now() - transitionStart_) / transitionDuration_;
  return std::clamp(1.0 - t, 0.0, 1.0);
}

// ---- hit testing and conversion ------------------------------------------------------

bool UIView::pointInside(CGPoint p, UIEvent*) const { return CGRectContainsPoint(bounds_, p); }

std::shared_ptr<UIView> UIView::hitTest(CGPoint p, UIEvent* event) {
  if (hidden_ || !interaction_ || alpha_ <= 0.01) return nullptr;
  if (!UIAnimator::shared().acceptsTouches(this)) return nullptr;
  if (!pointInside(p, event)) return nullptr;
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    std::shared_ptr<UIView> s = *it;
    // A view its transform flattens (scaled to nothing, edge-on) covers no point, and has no
    // inverse to take a point into its space with (it would land anywhere, even inside it).
    const CGAffineTransform& t = s->transform();
    const double det = t.a * t.d - t.b * t.c;
    if (det == 0 || !std::isfinite(det)) continue;
    CGPoint sp = s->convertPointFromView(p, this);
    if (auto hit = s->hitTest(sp, event)) return hit;
  }
  return sharedFromThis();
}

CGAffineTransform UIView::transformToSuperview() const {
  // p_super = centre + T * (p - bounds.origin - size/2)
  CGAffineTransform t = CGAffineTransformMakeTranslation(-bounds_.origin.x - bounds_.size.width / 2,
                                                         -bounds_.origin.y - bounds_.size.height / 2);
  t = CGAffineTransformConcat(t, transform_);
  t = CGAffineTransformConcat(t, CGAffineTransformMakeTranslation(center_.x, center_.y));
  return t;
}

namespace {
// Map from `v`'s coordinates to the root of its hierarchy.
CGAffineTransform toRoot(const UIView* v) {
  CGAffineTransform t = CGAffineTransformIdentity;
  for (const UIView* p = v; p && p->superview(); p = p->superview())
    t = CGAffineTransformConcat(t, p->transformToSuperview());
  return t;
}
const UIView* rootOf(const UIView* v) {
  while (v->superview()) v = v->superview();
  return v;
}
CGAffineTransform between(const UIView* from, const UIView* to) {
  // A null view stands for the window: the root of `from`'s (or `to`'s) hierarchy.
  CGAffineTransform a = from ? toRoot(from) : CGAffineTransformIdentity;
  CGAffineTransform b = to ? toRoot(to) : CGAffineTransformIdentity;
  return CGAffineTransformConcat(a, CGAffineTransformInvert(b));
}
}  // namespace

CGPoint UIView::convertPoint(CGPoint p, const UIView* toView) const {
  if (toView == this) return p;
  (void)rootOf;
  return CGPointApplyAffineTransform(p, between(this, toView));
}

CGPoint UIView::convertPointFromView(CGPoint p, const UIView* fromView) const {
  if (fromView == this) return p;
  return CGPointApplyAffineTransform(p, between(fromView, this));
}

CGRect UIView::convertRect(const CGRect& r, const UIView* toView) const {
  if (toView == this) return r;
  return CGRectApplyAffineTransform(r, between(this, toView));
}

CGRect UIView::convertRectFromView(const CGRect& r, const UIView* fromView) const {
  if (fromView == this) return r;
  return CGRectApplyAffineTransform(r, between(fromView, this));
}

// ---- gestures, responder chain -----------------------------------------------------------

void UIView::addGestureRecognizer(std::shared_ptr<UIGestureRecognizer> g) {
  if (!g) return;
  if (g->view() == this) return;
  if (UIView* old = g->view()) old->removeGestureRecognizer(g.get());
  recognizers_.push_back(g);
  g->attachTo(this);
}

void UIView::removeGestureRecognizer(UIGestureRecognizer* g) {
  for (auto it = recognizers_.begin(); it != recognizers_.end(); ++it) {
    if (it->get() == g) {
      auto keep = *it;
      recognizers_.erase(it);
      keep->attachTo(nullptr);
      return;
    }
  }
}

bool UIView::endEditing(bool force) {
  auto fr = std::dynamic_pointer_cast<UIView>(UIResponder::currentFirstResponder());
  if (!fr || !(fr.get() == this || fr->isDescendantOfView(this))) return true;
  if (fr->resignFirstResponder()) return true;
  if (force) {
    // A forced end: the responder is dropped even if it refuses.
    UIResponder::forceResign();
    return true;
  }
  return false;
}

UIResponder* UIView::nextResponder() const {
  if (controller_) return controller_;
  return superview_;
}

}  // namespace platform
