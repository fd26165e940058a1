/*
 * Implements a layer that works in two modes. When view_ is set, geometry, opacity, visibility,
 * transform and clipping are read from and written to that view; otherwise the layer's own fields
 * hold them. Border, corner, shadow and rasterisation values live in the layer in both modes, and
 * the setters end in touched(), which marks the shared animator dirty. Transitions run on the main
 * run loop: addAnimation records one and schedules its end, finishTransition removes it and tells
 * the delegate, and presentationFade reads the same list.
 */
#include "platform/ui/layer.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/animation.h"
#include "platform/ui/compositor.h"
#include "platform/ui/view.h"

namespace platform {

std::shared_ptr<CAMediaTimingFunction> CAMediaTimingFunction::functionWithName(const std::string& name) {
  auto f = std::make_shared<CAMediaTimingFunction>();
  f->name_ = name;
  return f;
}

// Sublayers are shared-owned and may outlive this layer, so their raw back pointers are cleared;
// otherwise they would dangle.
CALayer::~CALayer() {
  for (auto& s : sublayers_) s->superlayer_ = nullptr;
}

void CALayer::touched() { UIAnimator::shared().markDirty(); }

CGRect CALayer::frame() const {
  if (view_) return view_->frame();
  // The rectangle is centred on the origin so that the transform turns it about its centre. Size
  // 100x50 scaled by 2 at position (200, 100): (-50, -25, 100, 50) becomes (-100, -50, 200, 100),
  // and the frame is (100, 50, 200, 100).
  CGRect local = CGRectMake(-size_.width / 2, -size_.height / 2, size_.width, size_.height);
  CGRect r = CGAffineTransformIsIdentity(transform_) ? local : CGRectApplyAffineTransform(local, transform_);
  r.origin.x += position_.x;
  r.origin.y += position_.y;
  return r;
}
void CALayer::setFrame(const CGRect& r) {
  if (view_) {
    view_->setFrame(r);
  } else {
    CGRect std = CGRectStandardize(r);
    const CGRect now = frame();
    if (CGSizeEqualToSize(std.size, now.size)) {
      // Its own frame moved, as a view's: the size stays exactly as it is (solved again from the
      // frame at every write, it crept by a rounding each time).
      position_ = CGPointMake(position_.x + (std.origin.x - now.origin.x), position_.y + (std.origin.y - now.origin.y));
    } else {
      size_ = untransformedSizeForFrame(std.size, transform_, size_);
      // frame() adds the transform's translation, so it is taken off here. For frame (0, 0, 100,
      // 50) and tx 10 the x position is 40; read back, -50 + 10 + 40 gives 0 again.
      position_ = CGPointMake(std.origin.x + std.size.width / 2 - transform_.tx,
                              std.origin.y + std.size.height / 2 - transform_.ty);
    }
  }
  touched();
}
CGRect CALayer::bounds() const {
  if (view_) return view_->bounds();
  return CGRectMake(0, 0, size_.width, size_.height);
}
CGPoint CALayer::position() const { return view_ ? view_->center() : position_; }
void CALayer::setPosition(CGPoint p) {
  if (view_)
    view_->setCenter(p);
  else
    position_ = p;
  touched();
}
float CALayer::opacity() const { return view_ ? static_cast<float>(view_->alpha()) : opacity_; }
void CALayer::setOpacity(float o) {
  if (view_)
    view_->setAlpha(o);
  else
    opacity_ = o;
  touched();
}
bool CALayer::isHidden() const { return view_ ? view_->isHidden() : hidden_; }
void CALayer::setHidden(bool h) {
  if (view_)
    view_->setHidden(h);
  else
    hidden_ = h;
  touched();
}
CGAffineTransform CALayer::affineTransform() const { return view_ ? view_->transform() : transform_; }
void CALayer::setAffineTransform(const CGAffineTransform& t) {
  if (view_)
    view_->setTransform(t);
  else
    transform_ = t;
  touched();
}
bool CALayer::masksToBounds() const { return view_ ? view_->clipsToBounds() : masks_; }
void CALayer::setMasksToBounds(bool m) {
  if (view_)
    view_->setClipsToBounds(m);
  else
    masks_ = m;
  touched();
}

void CALayer::setBorderWidth(double w) {
  borderWidth_ = std::max(0.0, w);
  touched();
}
void CALayer::setBorderColor(const UIColor& c) {
  borderColor_ = c;
  touched();
}
void CALayer::setCornerRadius(double r) {
  cornerRadius_ = std::max(0.0, r);
  touched();
}
void CALayer::setShadowOffset(CGSize s) {
  shadowOffset_ = s;
  touched();
}
void CALayer::setShadowOpacity(float o) {
  shadowOpacity_ = std::clamp(o, 0.0f, 1.0f);
  touched();
}
void CALayer::setShadowRadius(double r) {
  shadowRadius_ = std::max(0.0, r);
  touched();
}
void CALayer::setShadowColor(const UIColor& c) {
  shadowColor_ = c;
  touched();
}
void CALayer::setShouldRasterize(bool r) {
  shouldRasterize_ = r;
  touched();
}
void CALayer::setRasterizationScale(double s) {
  // Zero, negative and NaN scales fall back to 1.
  rasterizationScale_ = s > 0 ? s : 1.0;
  touched();
}

// When the layer is already in this list, the size passed is one too large once it has been
// detached; insertSublayer clamps it. Re-adding the first of three passes 3, which becomes 2, the
// end.
void CALayer::addSublayer(std::shared_ptr<CALayer> l) { insertSublayer(std::move(l), sublayers_.size()); }

void CALayer::insertSublayer(std::shared_ptr<CALayer> l, std::size_t index) {
  if (!l || l.get() == this) return;
  if (l->superlayer_) l->removeFromSuperlayer();
  index = std::min(index, sublayers_.size());
  l->superlayer_ = this;
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), std::move(l));
  touched();
}

void CALayer::insertSublayerBelow(std::shared_ptr<CALayer> l, CALayer* sibling) {
  auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& s) { return s.get() == sibling; });
  insertSublayer(std::move(l), it == sublayers_.end() ? 0 : static_cast<std::size_t>(it - sublayers_.begin()));
}

void CALayer::removeFromSuperlayer() {
  CALayer* sl = superlayer_;
  if (!sl) return;
  // The parent's vector may hold the last reference; this one keeps the layer alive until the two
  // lines after the erase have run.
  auto keep = weak_from_this().lock();
  std::erase_if(sl->sublayers_, [&](auto& s) { return s.get() == this; });
  superlayer_ = nullptr;
  touched();
}

void CALayer::renderInContext(cairo_t* cr) const {
  if (view_) {
    renderViewContent(cr, *view_, RenderValues::Model);
    return;
  }
  renderStandaloneLayer(cr, *this, false);
}

void CALayer::addAnimation(std::shared_ptr<CAAnimation> anim, const std::string& key) {
  if (!anim) return;
  removeAnimationForKey(key);
  Transition t;
  t.key = key;
  t.anim = anim;
  t.start = RunLoop::main().now();
  // The serial tells a transition from a later one under the same key. Add "fade" twice to a new
  // layer: the first timer looks for serial 1, finds 2 and does nothing.
  t.serial = nextSerial_++;
  transitions_.push_back(t);
  if (anim->delegate()) anim->delegate()->animationDidStart(anim.get());
  UIAnimator::shared().noteTransition(t.start + anim->duration());
  touched();
  std::weak_ptr<CALayer> self = weak_from_this();
  std::uint64_t serial = t.serial;
  // A view's layer is not held by a shared_ptr of its own outside the view; its lifetime
  // follows the view, which the weak pointer covers as well (the layer is shared-owned).
  RunLoop::main().schedule(anim->duration(), [self, key, serial] {
    if (auto s = self.lock()) s->finishTransition(key, serial, true);
  });
}

void CALayer::finishTransition(const std::string& key, std::uint64_t serial, bool finished) {
  auto it = std::find_if(transitions_.begin(), transitions_.end(),
                         [&](auto& t) { return t.key == key && t.serial == serial; });
  if (it == transitions_.end()) return;
  // Copied out because the erase invalidates the iterator. The delegate is called last, when the
  // list is already consistent, as it may add or remove animations itself.
  auto anim = it->anim;
  // key can refer to the erased entry's own string, as removeAnimationForKey passes it->key, so it
  // must not be read after this line.
  transitions_.erase(it);
  touched();
  if (anim->delegate()) anim->delegate()->animationDidStop(anim.get(), finished);
}

void CALayer::removeAnimationForKey(const std::string& key) {
  auto it = std::find_if(transitions_.begin(), transitions_.end(), [&](auto& t) { return t.key == key; });
  if (it == transitions_.end()) return;
  finishTransition(it->key, it->serial, false);
}

void CALayer::removeAllAnimations() {
  while (!transitions_.empty()) finishTransition(transitions_.front().key, transitions_.front().serial, false);
}

std::shared_ptr<CAAnimation> CALayer::animationForKey(const std::string& key) const {
  for (auto& t : transitions_)
    if (t.key == key) return t.anim;
  return nullptr;
}

double CALayer::presentationFade() const {
  double f = 1;
  double now = RunLoop::main().now();
  for (auto& t : transitions_) {
    auto* tr = dynamic_cast<CATransition*>(t.anim.get());
    if (!tr || tr->type() != kCATransitionFade) continue;
    double d = t.anim->duration();
    // A duration of zero or less counts as finished, which avoids the division. With a duration of
    // 0.5 and 0.2 elapsed, x is 0.4; several fades multiply.
    double x = d > 0 ? std::clamp((now - t.start) / d, 0.0, 1.0) : 1.0;
    f *= UIAnimator::curveValue(0, x);
  }
  return f;
}

}  // namespace platform
