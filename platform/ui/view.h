#pragma once
// UIView: a rectangle in its superview with a bounds, centre, transform, alpha and an ordered
// list of subviews it owns. Painting goes through one path (the compositor); drawRect
// overrides paint only the view itself.
#include <cairo.h>
#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry_bridge.h"
#include "platform/ui/layer.h"
#include "platform/ui/responder.h"
#include "platform/ui/types.h"

namespace platform {

class NibContext;

class UIView : public UIResponder {
 public:
  UIView();
  explicit UIView(const CGRect& frame);
  ~UIView() override;

  // Geometry. The frame is derived from centre, bounds size and transform: the box the
  // transformed bounds cover. Setting it sets the centre and the untransformed size so that the
  // view then covers the frame given (a view zoomed 2x given a 200-point frame is 100 points
  // wide); the transform stays.
  CGRect frame() const;
  void setFrame(const CGRect& f);
  CGRect bounds() const { return bounds_; }
  void setBounds(const CGRect& b);
  CGPoint center() const { return center_; }
  void setCenter(CGPoint c);
  CGAffineTransform transform() const { return transform_; }
  void setTransform(const CGAffineTransform& t);

  // What is on screen now: the model values while no animation runs, otherwise the
  // values interpolated at the run loop's clock.
  CGRect presentationBounds() const;
  CGPoint presentationCenter() const;
  CGAffineTransform presentationTransform() const;
  double presentationAlpha() const;
  CGRect presentationFrame() const;
  bool isAnimating() const;

  double alpha() const { return alpha_; }
  void setAlpha(double a);
  bool hidden() const { return hidden_; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool h);
  bool opaque() const { return opaque_; }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool o) { opaque_ = o; }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  bool clipsToBounds() const { return clips_; }
  void setClipsToBounds(bool c);
  // Clear (the default) paints nothing; a pattern colour tiles its image from the view's origin.
  const UIColor& backgroundColor() const { return background_; }
  virtual void setBackgroundColor(const UIColor& c);
  bool userInteractionEnabled() const { return interaction_; }
  bool isUserInteractionEnabled() const { return interaction_; }
  void setUserInteractionEnabled(bool e) { interaction_ = e; }
  bool multipleTouchEnabled() const { return multipleTouch_; }
  bool isMultipleTouchEnabled() const { return multipleTouch_; }
  void setMultipleTouchEnabled(bool e) { multipleTouch_ = e; }
  bool exclusiveTouch() const { return exclusiveTouch_; }
  bool isExclusiveTouch() const { return exclusiveTouch_; }
  void setExclusiveTouch(bool e) { exclusiveTouch_ = e; }
  UIViewContentMode contentMode() const { return contentMode_; }
  void setContentMode(UIViewContentMode m);
  unsigned autoresizingMask() const { return autoresizing_; }
  void setAutoresizingMask(unsigned m) { autoresizing_ = m; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }

  CALayer* layer() const { return layer_.get(); }

  // Hierarchy. A view owns its subviews; the superview link does not own.
  UIView* superview() const { return superview_; }
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  UIWindow* window() const;
  void addSubview(std::shared_ptr<UIView> v);
  void insertSubview(std::shared_ptr<UIView> v, std::size_t index);
  // insertSubview:aboveSubview: / insertSubview:belowSubview: (second parts kept: both
  // would otherwise be insertSubview(view, view)).
  void insertSubviewAboveSubview(std::shared_ptr<UIView> v, UIView* sibling);
  void insertSubviewBelowSubview(std::shared_ptr<UIView> v, UIView* sibling);
  void bringSubviewToFront(UIView* v);
  void sendSubviewToBack(UIView* v);
  void exchangeSubviewAtIndex(std::size_t a, std::size_t b);
  void removeFromSuperview();
  bool isDescendantOfView(const UIView* v) const;
  std::shared_ptr<UIView> viewWithTag(int tag);
  // This view as a shared pointer (views are made with std::make_shared); null for a view
  // that no shared pointer holds.
  std::shared_ptr<UIView> sharedFromThis() { return std::static_pointer_cast<UIView>(weak_from_this().lock()); }
  template <class V>
  bool isDescendantOfView(const std::shared_ptr<V>& v) const { return isDescendantOfView(v.get()); }
  template <class V>
  void bringSubviewToFront(const std::shared_ptr<V>& v) { bringSubviewToFront(v.get()); }
  template <class V>
  void sendSubviewToBack(const std::shared_ptr<V>& v) { sendSubviewToBack(v.get()); }

  // Hierarchy notifications for subclasses.
  virtual void didAddSubview(UIView* v) {}
  virtual void willRemoveSubview(UIView* v) {}
  virtual void willMoveToSuperview(UIView* newSuperview) {}
  virtual void didMoveToSuperview() {}
  virtual void willMoveToWindow(UIWindow* newWindow) {}
  virtual void didMoveToWindow() {}

  // Layout: setNeedsLayout marks, layoutIfNeeded runs layoutSubviews (the compositor and the
  // hosts call it on the tree before painting).
  virtual void layoutSubviews() {}
  void setNeedsLayout();
  void layoutIfNeeded();
  bool needsLayout() const { return needsLayout_; }
  virtual CGSize sizeThatFits(CGSize size) const { return bounds_.size; }
  void sizeToFit();

  // Drawing. drawRect paints the view's own content into UIGraphicsGetCurrentContext();
  // draw(cr) is the entry the compositor calls (it makes `cr` the current context and
  // calls drawRect; a view whose drawRect is not overridden is noticed on its first paint
  // and skipped after that). Built-in views override draw.
  void setNeedsDisplay();
  void setNeedsDisplayInRect(const CGRect& r) { setNeedsDisplay(); }
  virtual void drawRect(const CGRect& rect);
  virtual void draw(cairo_t* cr, const CGRect& bounds) const;
  // Painted over the subviews (scroll indicators); nothing by default.
  virtual void drawOverlay(cairo_t* cr, const CGRect& bounds) const {}

  // Hit testing in this view's coordinates. The default skips hidden, non-interactive and
  // nearly transparent views and asks subviews topmost first.
  virtual std::shared_ptr<UIView> hitTest(CGPoint p, UIEvent* event);
  virtual bool pointInside(CGPoint p, UIEvent* event) const;

  // Coordinate conversion; a null view means the window (the root of this hierarchy).
  // convertPoint:toView: is convertPoint; convertPoint:fromView: keeps its second part.
  CGPoint convertPoint(CGPoint p, const UIView* toView) const;
  CGPoint convertPointFromView(CGPoint p, const UIView* fromView) const;
  CGRect convertRect(const CGRect& r, const UIView* toView) const;
  CGRect convertRectFromView(const CGRect& r, const UIView* fromView) const;
  template <class V>
  CGPoint convertPoint(CGPoint p, const std::shared_ptr<V>& v) const { return convertPoint(p, v.get()); }
  template <class V>
  CGPoint convertPointFromView(CGPoint p, const std::shared_ptr<V>& v) const { return convertPointFromView(p, v.get()); }
  template <class V>
  CGRect convertRect(const CGRect& r, const std::shared_ptr<V>& v) const { return convertRect(r, v.get()); }
  template <class V>
  CGRect convertRectFromView(const CGRect& r, const std::shared_ptr<V>& v) const { return convertRectFromView(r, v.get()); }
  // The affine map from this view's coordinates to its superview's (model values).
  CGAffineTransform transformToSuperview() const;

  // Gesture recognizers attached to this view (owned by the view).
  void addGestureRecognizer(std::shared_ptr<UIGestureRecognizer> g);
  void removeGestureRecognizer(UIGestureRecognizer* g);
  template <class G>
  void removeGestureRecognizer(const std::shared_ptr<G>& g) { removeGestureRecognizer(g.get()); }
  const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

  // Resigns the first responder if it is this view or inside it.
  bool endEditing(bool force);

  UIResponder* nextResponder() const override;
  // The controller whose root view this is (not owned).
  UIViewController* viewControllerForView() const { return controller_; }

  // Block animations: see animation.cpp. Property changes inside `animations` animate from
  // the value on screen; the completion runs after delay + duration with finished = true,
  // or when a later animation of the same property replaces this one, with false.
  static void animateWithDuration(double duration, std::function<void()> animations);
  static void animateWithDuration(double duration, std::function<void()> animations,
                                  std::function<void(bool)> completion);
  static void animateWithDuration(double duration, double delay, unsigned options,
                                  std::function<void()> animations, std::function<void(bool)> completion);
  static void transitionWithView(const std::shared_ptr<UIView>& view, double duration, unsigned options,
                                 std::function<void()> animations, std::function<void(bool)> completion);
  static void performWithoutAnimation(const std::function<void()>& changes);
  static bool areAnimationsEnabled();

  // Interface files: a property of this class by key; false = unknown key. Subclasses
  // handle their own keys and pass the rest up.
  virtual bool applyNibProperty(const std::string& key, const nlohmann::json& value, NibContext& ctx);
  // The class name used by interface files and messages.
  virtual const char* className() const { return "UIView"; }

  // Snapshot of the view's content as it is now, used by cross-dissolve transitions.
  cairo_surface_t* transitionSnapshot() const { return transitionSnapshot_; }
  double transitionSnapshotOpacity() const;

 protected:
  // Subclasses that scroll (bounds origin moves) hear about it here.
  virtual void boundsDidChange(const CGRect& old) {}
  void resizeSubviewsWithOldSize(CGSize old);

 private:
  friend class UIViewController;
  friend class UIAnimator;
  void removeFromSuperviewQuietly();
  void notifyWindowChange(UIWindow* newWindow, bool did);
  std::size_t indexOfSubview(const UIView* v) const;

  CGRect bounds_{};
  CGPoint center_{};
  CGAffineTransform transform_ = CGAffineTransformIdentity;
  double alpha_ = 1.0;
  bool hidden_ = false;
  bool opaque_ = true;
  bool clips_ = false;
  bool interaction_ = true;
  bool multipleTouch_ = false;
  bool exclusiveTouch_ = false;
  bool autoresizesSubviews_ = true;
  bool needsLayout_ = true;
  int tag_ = 0;
  unsigned autoresizing_ = UIViewAutoresizingNone;
  UIViewContentMode contentMode_ = UIViewContentMode::ScaleToFill;
  UIColor background_;
  std::shared_ptr<CALayer> layer_;
  UIView* superview_ = nullptr;
  UIViewController* controller_ = nullptr;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers_;
  cairo_surface_t* transitionSnapshot_ = nullptr;
  mutable std::atomic<int> drawKind_{0};  // 0 not known yet, 1 drawRect overridden, 2 not
  double transitionStart_ = 0;
  double transitionDuration_ = 0;
};

// The untransformed size whose box under `t` is `frameSize` (frames of transformed views and
// layers): exact for scales, turns by quarter turns and any transform whose box equations have a
// solution; otherwise `current`'s proportions scaled until the box covers `frameSize`.
CGSize untransformedSizeForFrame(CGSize frameSize, const CGAffineTransform& t, CGSize current);

// Creates a view of class V with a frame: `makeView<UIButton>(CGRectMake(...))`.
template <class V, class... Args>
std::shared_ptr<V> makeView(Args&&... args) {
  return std::make_shared<V>(std::forward<Args>(args)...);
}

}  // namespace platform
