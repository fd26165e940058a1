/*
 * A shared state machine for touch gestures, and the tap, long-press, pan, pinch and rotation
 * recognizers built on it. The handlers work from touches_, which must be up to date before they
 * run, with lifted touches already gone when touchesEnded is called. They ask for a new state
 * through setState, which consults the delegate, holds back for recognizers that must fail first,
 * fails rivals and runs the actions. A finished recognizer goes back to possible through reset
 * once its touches are gone and no recognition is held back.
 */
#include "platform/ui/gesture.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/view.h"

namespace platform {

UIGestureRecognizer::UIGestureRecognizer(Action action) {
  // Stored under a null target, so removeTarget drops this action only when called with null,
  // which clears them all. An empty function is left out because calling it would throw.
  if (action) actions_.emplace_back(nullptr, std::move(action));
}

UIGestureRecognizer::~UIGestureRecognizer() = default;

void UIGestureRecognizer::addTarget(const void* target, Action action) {
  if (action) actions_.emplace_back(target, std::move(action));
}

void UIGestureRecognizer::removeTarget(const void* target) {
  std::erase_if(actions_, [&](auto& a) { return target == nullptr || a.first == target; });
}

void UIGestureRecognizer::setEnabled(bool e) {
  if (e == enabled_) return;
  enabled_ = e;
  if (!e) {
    // Cancelling comes before the touches are cleared, so the actions it runs can still read their
    // location.
    if (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged)
      setState(UIGestureRecognizerStateCancelled);
    touches_.clear();
    // reset is virtual, so this also stops a subclass's pending timer and clears its counters.
    reset();
  }
}

void UIGestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<UIGestureRecognizer>& other) {
  if (!other || other.get() == this) return;
  // The link is kept at both ends: mustFail_ is read when this one wants to start, and waiters_
  // lets the other report its outcome. Both are weak, so neither keeps the other alive. This
  // object must already be owned by a shared_ptr, or the other stores an empty pointer and cannot
  // wake it.
  mustFail_.push_back(other);
  other->waiters_.push_back(weak_from_this());
}

CGPoint UIGestureRecognizer::locationInView(const UIView* v) const {
  if (touches_.empty()) return v ? v->convertPointFromView(lastLocation_, nullptr) : lastLocation_;
  double x = 0, y = 0;
  for (auto& t : touches_) {
    CGPoint p = t->locationInView(v);
    x += p.x;
    y += p.y;
  }
  return CGPointMake(x / touches_.size(), y / touches_.size());
}

CGPoint UIGestureRecognizer::locationOfTouch(std::size_t index, const UIView* v) const {
  if (index >= touches_.size()) return CGPointZero;
  return touches_[index]->locationInView(v);
}

std::size_t UIGestureRecognizer::numberOfTouches() const { return touches_.size(); }

void UIGestureRecognizer::addTrackedTouch(const std::shared_ptr<UITouch>& t) {
  // A touch listed twice would weigh double in the centroid.
  for (auto& x : touches_)
    if (x == t) return;
  touches_.push_back(t);
}

void UIGestureRecognizer::removeTrackedTouch(const UITouch* t) {
  // Taken before the erase, so the lifting touch still counts. With fingers at x = 10 and x = 30
  // lifting in that order, the first call stores 20 and the second 30.
  if (!touches_.empty()) lastLocation_ = locationInView(nullptr);
  std::erase_if(touches_, [&](auto& x) { return x.get() == t; });
}

void UIGestureRecognizer::touchesCancelled(const UITouchSet&, UIEvent*) {
  // A gesture under way tells its actions that it was cancelled; an undecided one fails silently.
  if (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged)
    setState(UIGestureRecognizerStateCancelled);
  else if (state_ == UIGestureRecognizerStatePossible)
    setState(UIGestureRecognizerStateFailed);
}

void UIGestureRecognizer::reset() {
  // Written directly, not through setState, so going back to possible runs no actions and wakes no
  // waiters.
  state_ = UIGestureRecognizerStatePossible;
  recognizedOnce_ = false;
  waiting_ = false;
}

// Consent from either delegate is enough. `other` must not be null.
bool UIGestureRecognizer::canRunWith(UIGestureRecognizer* other) {
  if (delegate_ && delegate_->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(this, other))
    return true;
  if (other->delegate_ && other->delegate_->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(other, this))
    return true;
  return false;
}

void UIGestureRecognizer::forceFail() {
  if (state_ != UIGestureRecognizerStatePossible) return;
  setState(UIGestureRecognizerStateFailed);
}

void UIGestureRecognizer::afterDelivery() {
  // A gesture can finish with fingers still down, such as a tap that moved too far, so its reset
  // has to wait for the last lift.
  if (isTerminal() && touches_.empty() && !waiting_) reset();
}

void UIGestureRecognizer::fireActions() {
  // An action may release the last owner of this recognizer or change its targets. The shared_ptr
  // keeps it alive and the copy keeps the loop valid, so an action removed midway still runs this
  // time.
  auto keep = weak_from_this().lock();
  auto acts = actions_;
  for (auto& a : acts) a.second(this);
}

void UIGestureRecognizer::checkWaiting() {
  if (!waiting_) return;
  for (auto& w : mustFail_) {
    auto o = w.lock();
    if (!o) continue;
    if (o->state_ == UIGestureRecognizerStateFailed) continue;
    if (o->state_ == UIGestureRecognizerStatePossible) return;  // still undecided
    // The other one recognised: we fail.
    waiting_ = false;
    setState(UIGestureRecognizerStateFailed);
    return;
  }
  // The others have all failed or are gone. The flag is cleared first because setState skips its
  // closing reset while it is set. state_ is still possible, so setState asks the delegate again.
  waiting_ = false;
  setState(waitingState_);
}

void UIGestureRecognizer::setState(UIGestureRecognizerState s) {
  auto keep = weak_from_this().lock();
  // Only the first step out of possible has to pass the delegate and the failure requirements;
  // later changes, cancellation and failure skip both.
  bool starting = state_ == UIGestureRecognizerStatePossible &&
                  (s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateEnded);
  if (starting) {
    if (delegate_ && !delegate_->gestureRecognizerShouldBegin(this)) s = UIGestureRecognizerStateFailed;
  }
  if (starting && s != UIGestureRecognizerStateFailed) {
    for (auto& w : mustFail_) {
      auto o = w.lock();
      if (!o) continue;
      if (o->state_ == UIGestureRecognizerStatePossible) {
        // state_ stays possible and the wanted state is remembered, so no actions run and no
        // rivals fail yet.
        waiting_ = true;
        waitingState_ = s;
        return;
      }
      // The other has already recognised, so this one loses.
      if (o->state_ != UIGestureRecognizerStateFailed) {
        s = UIGestureRecognizerStateFailed;
        break;
      }
    }
  }
  state_ = s;
  if (starting && s != UIGestureRecognizerStateFailed) {
    recognizedOnce_ = true;
    // The others on the same touches lose, unless both may run.
    std::vector<std::shared_ptr<UIGestureRecognizer>> rivals;
    // Rivals are gathered as shared pointers before any is failed: a failure can wake a waiting
    // recognizer, whose actions may change these lists.
    for (auto& t : touches_)
      for (auto& w : t->recognizers_)
        if (auto o = w.lock(); o && o.get() != this) rivals.push_back(o);
    for (auto& o : rivals)
      if (o->state_ == UIGestureRecognizerStatePossible && !canRunWith(o.get())) o->forceFail();
  }
  if (s != UIGestureRecognizerStateFailed && s != UIGestureRecognizerStatePossible) fireActions();
  // Those that wait for us decide now.
  if (s == UIGestureRecognizerStateFailed || starting) {
    // Waiters must read state_ before the reset below, since a failed recognizer that is back at
    // possible would look undecided. The list is copied because actions run by the waiters may add
    // to it.
    auto ws = waiters_;
    for (auto& w : ws)
      if (auto o = w.lock()) o->checkWaiting();
  }
  // Comes last so that the actions see the final state and the subclass's values before reset
  // wipes them.
  if (isTerminal() && touches_.empty() && !waiting_) reset();
}

// ---- tap --------------------------------------------------------------------------------

void UITapGestureRecognizer::touchesBegan(const UITouchSet& t, UIEvent*) {
  // The next tap has arrived in time, so the timer that would fail the sequence is stopped.
  if (timer_) {
    RunLoop::main().cancel(timer_);
    timer_ = 0;
  }
  if (state() != UIGestureRecognizerStatePossible) return;
  // The peak finger count is kept because fingers may lift one by one, leaving touchesEnded with
  // just the last.
  maxTouches_ = std::max<int>(maxTouches_, static_cast<int>(touches_.size()));
  if (static_cast<int>(touches_.size()) > touchesRequired_) {
    setState(UIGestureRecognizerStateFailed);
    return;
  }
  CGPoint p = UIGestureRecognizer::locationInView(nullptr);
  // The first tap sets the reference point; a later one must land within 36 units (3 x 12) of it.
  if (taps_ == 0) {
    start_ = p;
  } else if (std::hypot(p.x - start_.x, p.y - start_.y) > 3 * kAllowableMovement) {
    setState(UIGestureRecognizerStateFailed);
  }
}

void UITapGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
  if (state() != UIGestureRecognizerStatePossible) return;
  for (auto& t : touches_) {
    CGPoint p = t->windowLocation();
    if (std::hypot(p.x - start_.x, p.y - start_.y) > kAllowableMovement) {
      setState(UIGestureRecognizerStateFailed);
      return;
    }
  }
}

void UITapGestureRecognizer::touchesEnded(const UITouchSet& t, UIEvent*) {
  if (state() != UIGestureRecognizerStatePossible) return;
  // The tap completes when the last finger lifts (the window has already dropped the
  // ended touches from touches_).
  if (!touches_.empty()) return;
  // With two fingers required, a single finger gives 1 < 2 on both counts and fails, while two
  // fingers lifting separately pass on the peak of 2.
  if (maxTouches_ + 0 < touchesRequired_ && static_cast<int>(t.size()) < touchesRequired_) {
    setState(UIGestureRecognizerStateFailed);
    return;
  }
  ++taps_;
  if (taps_ >= tapsRequired_) {
    setState(UIGestureRecognizerStateEnded);
    return;
  }
  // Between taps the state stays possible. If no touch comes within 0.35 s the timer fails the
  // gesture, which also lets a single tap waiting on a double tap go ahead. The weak capture keeps
  // a pending timer from prolonging the recognizer's life.
  std::weak_ptr<UIGestureRecognizer> self = weak_from_this();
  timer_ = RunLoop::main().schedule(kTapInterval, [self] {
    auto s = std::static_pointer_cast<UITapGestureRecognizer>(self.lock());
    if (!s) return;
    // The id is spent, so it is forgotten before setState leads to reset, which would cancel it.
    s->timer_ = 0;
    if (s->state() == UIGestureRecognizerStatePossible) s->setState(UIGestureRecognizerStateFailed);
  });
}

void UITapGestureRecognizer::reset() {
  UIGestureRecognizer::reset();
  if (timer_) RunLoop::main().cancel(timer_);
  timer_ = 0;
  taps_ = 0;
  maxTouches_ = 0;
}

// ---- long press --------------------------------------------------------------------------

void UILongPressGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {
  // A further finger does not restart a running timer.
  if (state() != UIGestureRecognizerStatePossible || timer_) return;
  start_ = UIGestureRecognizer::locationInView(nullptr);
  std::weak_ptr<UIGestureRecognizer> self = weak_from_this();
  timer_ = RunLoop::main().schedule(minDuration_, [self] {
    auto s = std::static_pointer_cast<UILongPressGestureRecognizer>(self.lock());
    if (!s) return;
    s->timer_ = 0;
    // The gesture begins from the timer, not from a touch event, and only if a finger is still
    // down and movement has not failed it.
    if (s->state() == UIGestureRecognizerStatePossible && !s->touches_.empty())
      s->setState(UIGestureRecognizerStateBegan);
  });
}

void UILongPressGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
  CGPoint p = UIGestureRecognizer::locationInView(nullptr);
  // Movement breaks the press only before it begins; afterwards any distance is reported as a
  // change.
  if (state() == UIGestureRecognizerStatePossible) {
    if (std::hypot(p.x - start_.x, p.y - start_.y) > allowable_) setState(UIGestureRecognizerStateFailed);
  } else if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged) {
    setState(UIGestureRecognizerStateChanged);
  }
}

void UILongPressGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {
  if (!touches_.empty()) return;
  if (state() == UIGestureRecognizerStatePossible)
    setState(UIGestureRecognizerStateFailed);
  else if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged)
    setState(UIGestureRecognizerStateEnded);
}

void UILongPressGestureRecognizer::reset() {
  UIGestureRecognizer::reset();
  // A leftover timer could start the next press too early.
  if (timer_) RunLoop::main().cancel(timer_);
  timer_ = 0;
}

// ---- pan -----------------------------------------------------------------------------------

CGPoint UIPanGestureRecognizer::centroidWindow() const { return UIGestureRecognizer::locationInView(nullptr); }

void UIPanGestureRecognizer::rebase() {
  // The touch count changed: keep the translation continuous.
  CGPoint c = centroidWindow();
  // With origin 100 and last centroid 130, a second finger that moves the centroid to 180 shifts
  // the origin to 150, so the translation stays 30 instead of jumping to 80.
  CGPoint trans{lastCentroid_.x - origin_.x, lastCentroid_.y - origin_.y};
  origin_ = CGPointMake(c.x - trans.x, c.y - trans.y);
  lastCentroid_ = c;
}

void UIPanGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent* e) {
  if (touches_.size() > maxTouches_) {
    // Extra fingers beyond the maximum are not tracked.
    while (touches_.size() > maxTouches_) touches_.pop_back();
    return;
  }
  // lastTime_ of 0 marks a pan that has not started. If two fingers land at once, rebase does the
  // same job: both points are still zero, so the origin becomes the centroid.
  if (state() == UIGestureRecognizerStatePossible && touches_.size() == 1 + 0 && lastTime_ == 0) {
    origin_ = centroidWindow();
    lastCentroid_ = origin_;
    offset_ = CGPointZero;
    lastTime_ = e ? e->timestamp() : 0;
    // A real timestamp of 0 would look like "not started" to the next finger.
    if (lastTime_ == 0) lastTime_ = 1e-9;
    return;
  }
  rebase();
}

void UIPanGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent* e) {
  if (touches_.empty()) return;
  CGPoint c = centroidWindow();
  double t = e ? e->timestamp() : lastTime_;
  double dt = t - lastTime_;
  // Speed over the latest interval alone: 5 units in 0.01 s give 500 per second. Without an event,
  // or with an equal timestamp, the previous velocity stays.
  if (dt > 0) velocity_ = CGPointMake((c.x - lastCentroid_.x) / dt, (c.y - lastCentroid_.y) / dt);
  lastTime_ = t;
  lastCentroid_ = c;
  if (state() == UIGestureRecognizerStatePossible) {
    if (touches_.size() < minTouches_) return;
    // origin_ is not moved here, so the first action already sees the 10 or more units travelled.
    // A start that was held back is tried again on the next move.
    if (std::hypot(c.x - origin_.x, c.y - origin_.y) >= kHysteresis) setState(UIGestureRecognizerStateBegan);
  } else if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged) {
    setState(UIGestureRecognizerStateChanged);
  }
}

void UIPanGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {
  if (!touches_.empty()) {
    rebase();
    return;
  }
  // The last centroid and velocity are left alone, so the ended action can still read them.
  if (state() == UIGestureRecognizerStatePossible)
    setState(UIGestureRecognizerStateFailed);
  else if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged)
    setState(UIGestureRecognizerStateEnded);
}

CGPoint UIPanGestureRecognizer::translationInView(const UIView* v) const {
  CGPoint w{lastCentroid_.x - origin_.x + offset_.x, lastCentroid_.y - origin_.y + offset_.y};
  if (!v) return w;
  // A vector: convert both ends.
  CGPoint a = v->convertPointFromView(CGPointZero, nullptr);
  CGPoint b = v->convertPointFromView(w, nullptr);
  return CGPointMake(b.x - a.x, b.y - a.y);
}

void UIPanGestureRecognizer::setTranslation(CGPoint t, const UIView* v) {
  CGPoint w = t;
  if (v) {
    CGPoint a = v->convertPoint(CGPointZero, nullptr);
    CGPoint b = v->convertPoint(t, nullptr);
    w = CGPointMake(b.x - a.x, b.y - a.y);
  }
  // Measured movement restarts from zero here and offset_ carries the requested value. Setting
  // zero in each action therefore yields increments.
  origin_ = lastCentroid_;
  offset_ = w;
}

CGPoint UIPanGestureRecognizer::velocityInView(const UIView* v) const {
  if (!v) return velocity_;
  CGPoint a = v->convertPointFromView(CGPointZero, nullptr);
  CGPoint b = v->convertPointFromView(velocity_, nullptr);
  return CGPointMake(b.x - a.x, b.y - a.y);
}

void UIPanGestureRecognizer::reset() {
  UIGestureRecognizer::reset();
  origin_ = offset_ = lastCentroid_ = velocity_ = CGPointZero;
  // Lets the next touchesBegan count as a fresh start.
  lastTime_ = 0;
}

// ---- pinch ---------------------------------------------------------------------------------

double UIPinchGestureRecognizer::distance() const {
  if (touches_.size() < 2) return 0;
  CGPoint a = touches_[0]->windowLocation(), b = touches_[1]->windowLocation();
  return std::hypot(a.x - b.x, a.y - b.y);
}

void UIPinchGestureRecognizer::setScale(double s) {
  scale_ = s;
  baseScale_ = s;
  // Later moves scale from here: after setScale(1) at distance 200, moving to 220 gives 1.1.
  baseDistance_ = distance();
}

void UIPinchGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {
  while (touches_.size() > 2) touches_.pop_back();
  if (touches_.size() == 2) {
    baseDistance_ = distance();
    // Starting from the current scale keeps the value continuous when the pair is measured afresh.
    baseScale_ = scale_;
  }
}

void UIPinchGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
  // Also guards the division below against two fingers that started on the same point.
  if (touches_.size() < 2 || baseDistance_ <= 0) return;
  double s = baseScale_ * distance() / baseDistance_;
  if (state() == UIGestureRecognizerStatePossible) {
    // Fingers must spread or close by 8 units first. That movement is kept: going from 100 to 108
    // begins at 1.08.
    if (std::fabs(distance() - baseDistance_) < 8) return;
    scale_ = s;
    setState(UIGestureRecognizerStateBegan);
  } else if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged) {
    scale_ = s;
    setState(UIGestureRecognizerStateChanged);
  }
}

void UIPinchGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {
  // Losing one of the two fingers ends a running pinch. An undecided one survives with a single
  // finger, so a second may still join.
  if (touches_.size() >= 2) return;
  if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged)
    setState(UIGestureRecognizerStateEnded);
  else if (touches_.empty() && state() == UIGestureRecognizerStatePossible)
    setState(UIGestureRecognizerStateFailed);
}

void UIPinchGestureRecognizer::reset() {
  UIGestureRecognizer::reset();
  scale_ = baseScale_ = 1;
  baseDistance_ = 0;
}

// ---- rotation ------------------------------------------------------------------------------

double UIRotationGestureRecognizer::angle() const {
  if (touches_.size() < 2) return 0;
  CGPoint a = touches_[0]->windowLocation(), b = touches_[1]->windowLocation();
  // The angle runs from the first touch to the second, so their order in touches_ matters:
  // swapping them would turn it by half a circle.
  return std::atan2(b.y - a.y, b.x - a.x);
}

void UIRotationGestureRecognizer::setRotation(double r) {
  rotation_ = r;
  baseRotation_ = r;
  // Later moves add their turn to r, measured from the current finger angle.
  baseAngle_ = angle();
}

void UIRotationGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {
  while (touches_.size() > 2) touches_.pop_back();
  if (touches_.size() == 2) {
    baseAngle_ = angle();
    baseRotation_ = rotation_;
  }
}

void UIRotationGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
  if (touches_.size() < 2) return;
  // atan2 jumps at half a turn, so the difference is wrapped: from 3.1 to -3.1 is -6.2, which
  // becomes about 0.08, the small turn really made.
  double d = angle() - baseAngle_;
  while (d > M_PI) d -= 2 * M_PI;
  while (d < -M_PI) d += 2 * M_PI;
  if (state() == UIGestureRecognizerStatePossible) {
    // About 4 degrees of turn are needed to begin, and they are included in the first reported
    // rotation.
    if (std::fabs(d) < 0.07) return;
    rotation_ = baseRotation_ + d;
    setState(UIGestureRecognizerStateBegan);
  } else if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged) {
    rotation_ = baseRotation_ + d;
    setState(UIGestureRecognizerStateChanged);
  }
}

void UIRotationGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {
  if (touches_.size() >= 2) return;
  if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged)
    setState(UIGestureRecognizerStateEnded);
  else if (touches_.empty() && state() == UIGestureRecognizerStatePossible)
    setState(UIGestureRecognizerStateFailed);
}

void UIRotationGestureRecognizer::reset() {
  UIGestureRecognizer::reset();
  rotation_ = baseRotation_ = baseAngle_ = 0;
}

}  // namespace platform
