/*
 * Routes finger input through a window to gesture recognizers and views, and keeps the app-wide
 * state that input depends on. A batch of changes enters at sendTouches, which pins a new touch to
 * the view under it, feeds the recognizers, then has deliver call the pinned views' handlers. Two
 * counted tokens hold input back: the window's touch lock, checked in hit testing, and the
 * application's interaction pause, checked as changes arrive. The application refers to windows
 * weakly, so something else must own them, and a window must be registered before it can become
 * key.
 */
#include "platform/ui/window.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/gesture.h"
#include "platform/ui/view_controller.h"

namespace platform {

// ---- UITouch / UIEvent -----------------------------------------------------------------

CGPoint UITouch::locationInView(const UIView* v) const {
  // Touches store window coordinates, so with no view given the stored point is returned
  // unconverted.
  if (!v) return location_;
  return v->convertPointFromView(location_, nullptr);
}

CGPoint UITouch::previousLocationInView(const UIView* v) const {
  if (!v) return previous_;
  return v->convertPointFromView(previous_, nullptr);
}

// Works on the list sendTouches fills, which holds the window's other fingers too, so the result
// can include touches that did not change in this delivery.
UITouchSet UIEvent::touchesForView(const UIView* v) const {
  UITouchSet r;
  for (auto& t : all_)
    if (t->view() == v) r.push_back(t);
  return r;
}

// ---- UIWindow ------------------------------------------------------------------------------

UIWindow::UIWindow() : UIWindow(UIApplication::sharedApplication().screenBounds()) {}

// Registration waits for makeKeyWindow: it needs a shared pointer to the window, and none exists
// yet while the constructor runs.
UIWindow::UIWindow(const CGRect& frame) : UIView(frame) {}

UIWindow::~UIWindow() { UIApplication::sharedApplication().unregisterWindow(this); }

void UIWindow::makeKeyWindow() {
  // The window must already be owned by a shared_ptr here; one on the stack cannot become key.
  auto self = std::static_pointer_cast<UIWindow>(sharedFromThis());
  // Registering comes first because setKeyWindow searches the registered windows and ignores one
  // it does not find.
  UIApplication::sharedApplication().registerWindow(self);
  UIApplication::sharedApplication().setKeyWindow(this);
}

void UIWindow::makeKeyAndVisible() {
  makeKeyWindow();
  setHidden(false);
  if (root_) {
    auto v = root_->view();
    // setRootViewController has normally added the view already; this adds it again only if it has
    // since left the window.
    if (v->superview() != this) {
      v->setFrame(bounds());
      addSubview(v);
    }
  }
}

bool UIWindow::isKeyWindow() const { return UIApplication::sharedApplication().keyWindow() == this; }

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> vc) {
  if (vc == root_) return;
  // Asking an unloaded controller for its view could load it just to be removed, hence the
  // isViewLoaded check.
  if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
  root_ = std::move(vc);
  if (root_) {
    auto v = root_->view();
    // The root's view fills the window below the status bar (the app hides the bar).
    v->setFrame(bounds());
    addSubview(v);
  }
}

void UIWindow::deliver(UITouchPhase phase, const UITouchSet& touches, UIEvent* event) {
  // Group by pinned view, keeping the first-seen order.
  std::vector<std::pair<std::shared_ptr<UIView>, UITouchSet>> groups;
  for (auto& t : touches) {
    if (!t->deliverToView_) continue;
    auto v = t->viewShared();
    if (!v) continue;
    // A view that was not told of a touch's start hears nothing of its later phases, so its
    // handlers see began before moved, ended or cancelled.
    if (phase != UITouchPhase::Began && !t->began_) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.first == v; });
    if (it == groups.end()) {
      groups.push_back({v, {}});
      it = groups.end() - 1;
    }
    it->second.push_back(t);
  }
  for (auto& [v, set] : groups) {
    switch (phase) {
      case UITouchPhase::Began:
        for (auto& t : set) t->began_ = true;
        v->touchesBegan(set, event);
        break;
      case UITouchPhase::Moved:
      case UITouchPhase::Stationary: v->touchesMoved(set, event); break;
      case UITouchPhase::Ended: {
        // An earlier finger of this delivery may have started a screen change.
        const bool overtaken = UIApplication::sharedApplication().isIgnoringInteractionEvents() ||
                               std::any_of(set.begin(), set.end(), [](const auto& t) { return t->overtaken_; });
        // The check runs per group, just before its call. With fingers lifting from views A and B
        // together, a handler in A that starts a screen change turns B's end into a cancel. One
        // overtaken touch cancels its whole group.
        if (overtaken) v->touchesCancelled(set, event);
        else v->touchesEnded(set, event);
        break;
      }
      case UITouchPhase::Cancelled: v->touchesCancelled(set, event); break;
    }
  }
}

void UIWindow::sendTouches(const std::vector<TouchInput>& changes, double timestamp) {
  // Keeps the window alive to the end of the delivery, even if a handler drops its last outside
  // owner.
  auto self = sharedFromThis();
  UIEvent event;
  event.timestamp_ = timestamp;
  UITouchSet began, moved, ended, cancelled;
  for (const TouchInput& c : changes) {
    const bool paused = UIApplication::sharedApplication().isIgnoringInteractionEvents();
    if (c.phase == UITouchPhase::Began) {
      if (touches_.count(c.id)) continue;  // already down
      if (paused) continue;               // a screen change is under way
      auto t = std::make_shared<UITouch>();
      t->id_ = c.id;
      t->phase_ = UITouchPhase::Began;
      t->timestamp_ = timestamp;
      t->location_ = t->previous_ = c.location;
      t->window_ = this;
      // The window's own interaction switch and its touch lock are the app-wide lock: hitTest
      // returns nothing.
      std::shared_ptr<UIView> hit = hitTest(c.location, &event);
      // A touch that hits nothing is not recorded, so the later moves and lift of that finger find
      // no entry and are dropped.
      if (!hit) continue;
      // Exclusive touch: a touch in an exclusive view blocks the others, and an exclusive
      // view gets no touch while another view has one.
      bool blocked = false;
      // Touches accepted earlier in this same batch are already in the map, so two fingers landing
      // together are checked against each other. Fingers on the same view do not block one
      // another.
      for (auto& [id, other] : touches_) {
        UIView* ov = other->view();
        if (!ov || ov == hit.get()) continue;
        if (ov->isExclusiveTouch() || hit->isExclusiveTouch()) blocked = true;
      }
      if (blocked) continue;
      t->view_ = hit;
      // Multiple touch off: only the first touch on the view reaches it.
      if (!hit->isMultipleTouchEnabled()) {
        // The extra finger is still recorded and still reaches the recognizers; only the view's
        // own handlers miss it. So a pinch recognizer can work on a view that has multiple touch
        // off.
        for (auto& [id, other] : touches_)
          if (other->view() == hit.get() && other->deliverToView_) t->deliverToView_ = false;
      }
      // Tap count: a touch that comes down near the last one soon after it lifted.
      if (lastTapTime_ >= 0 && timestamp - lastTapTime_ <= 0.35 &&
          std::hypot(c.location.x - lastTapPoint_.x, c.location.y - lastTapPoint_.y) <= 40)
        t->tapCount_ = lastTapCount_ + 1;
      // The recognizers of the view and its ancestors see the touch.
      for (UIView* v = hit.get(); v; v = v->superview()) {
        for (auto& g : v->gestureRecognizers()) {
          if (!g->isEnabled()) continue;
          if (g->delegate() && !g->delegate()->gestureRecognizerShouldReceiveTouch(g.get(), t.get())) continue;
          if (g->isTerminal()) continue;  // still finishing an earlier gesture
          // The list is fixed at touch-down and holds weak references: a recognizer attached later
          // does not see this touch, and one destroyed meanwhile is skipped.
          t->recognizers_.push_back(g);
        }
      }
      touches_[c.id] = t;
      began.push_back(t);
    } else {
      auto it = touches_.find(c.id);
      if (it == touches_.end()) continue;
      auto& t = it->second;
      t->previous_ = t->location_;
      t->location_ = c.location;
      t->timestamp_ = timestamp;
      // A touch that was down when a screen change began ends as cancelled: it was aimed at a
      // screen that is going.
      const bool overtaken = paused || t->overtaken_;
      // Even a plain move becomes a cancel for an overtaken touch. The touch is then erased at the
      // end of this call, so the finger's remaining changes are ignored.
      t->phase_ = overtaken ? UITouchPhase::Cancelled : c.phase;
      if (overtaken)
        cancelled.push_back(t);
      else if (c.phase == UITouchPhase::Moved || c.phase == UITouchPhase::Stationary)
        moved.push_back(t);
      else if (c.phase == UITouchPhase::Ended)
        ended.push_back(t);
      else
        cancelled.push_back(t);
    }
  }
  // Lifted and cancelled touches are still in the map at this point, so handlers find them in the
  // event along with the fingers that did not change.
  for (auto& [id, t] : touches_) event.all_.push_back(t);

  // Recognizers first, per phase.
  std::vector<std::shared_ptr<UIGestureRecognizer>> involved;
  // Groups the touches by recognizer, so each one gets a single call per phase with all its
  // fingers, and notes it in `involved` for the closing afterDelivery call.
  auto feed = [&](const UITouchSet& set, UITouchPhase phase) {
    std::vector<std::pair<std::shared_ptr<UIGestureRecognizer>, UITouchSet>> per;
    for (auto& t : set) {
      for (auto& w : t->recognizers_) {
        auto g = w.lock();
        if (!g || !g->isEnabled()) continue;
        auto it = std::find_if(per.begin(), per.end(), [&](auto& p) { return p.first == g; });
        if (it == per.end()) {
          per.push_back({g, {}});
          it = per.end() - 1;
        }
        it->second.push_back(t);
      }
    }
    for (auto& [g, ts] : per) {
      if (std::find(involved.begin(), involved.end(), g) == involved.end()) involved.push_back(g);
      // A failed or cancelled recognizer gets no more handler calls, but lifted touches must still
      // leave its tracked list.
      if (g->state() == UIGestureRecognizerStateFailed || g->state() == UIGestureRecognizerStateCancelled) {
        for (auto& t : ts)
          if (phase == UITouchPhase::Ended || phase == UITouchPhase::Cancelled) g->removeTrackedTouch(t.get());
        continue;
      }
      switch (phase) {
        case UITouchPhase::Began:
          for (auto& t : ts) g->addTrackedTouch(t);
          g->touchesBegan(ts, &event);
          break;
        case UITouchPhase::Moved:
        case UITouchPhase::Stationary: g->touchesMoved(ts, &event); break;
        case UITouchPhase::Ended:
          // Untracked before the handler runs, so the recognizer's tracked touches are by then
          // just the fingers still down.
          for (auto& t : ts) g->removeTrackedTouch(t.get());
          g->touchesEnded(ts, &event);
          break;
        case UITouchPhase::Cancelled:
          for (auto& t : ts) g->removeTrackedTouch(t.get());
          g->touchesCancelled(ts, &event);
          break;
      }
    }
  };
  // A recognizer that has begun takes the touches away from the views.
  auto takeAway = [&](const UITouchSet& pool) {
    UITouchSet toCancel;
    // Goes over all touches that are down, not just the changed ones: when one finger's move makes
    // a recognizer begin, its other fingers are taken from their views too. A touch whose view has
    // not yet seen it begin is switched off without a cancel.
    for (auto& [id, t] : touches_) {
      if (!t->deliverToView_) continue;
      for (auto& w : t->recognizers_) {
        auto g = w.lock();
        if (g && g->tookTouches()) {
          t->deliverToView_ = false;
          if (t->began_) toCancel.push_back(t);
          break;
        }
      }
    }
    for (auto& t : pool) {
      if (!t->deliverToView_ || std::find(toCancel.begin(), toCancel.end(), t) != toCancel.end()) continue;
      for (auto& w : t->recognizers_) {
        auto g = w.lock();
        if (g && g->tookTouches()) {
          t->deliverToView_ = false;
          if (t->began_) toCancel.push_back(t);
          break;
        }
      }
    }
    if (!toCancel.empty()) {
      // deliver skips touches that are switched off, so the flag goes back on for the cancel call
      // and off again after it, keeping later phases from the view.
      for (auto& t : toCancel) t->deliverToView_ = true;
      deliver(UITouchPhase::Cancelled, toCancel, &event);
      for (auto& t : toCancel) t->deliverToView_ = false;
    }
  };

  // In each phase the recognizers run first, then the taking away, then the views. A recognizer
  // that takes its touch on the lift thus makes the view see a cancel, and the ended delivery
  // after it skips that touch. Cancelled touches need no taking away, since the views are told of
  // the cancel anyway.
  feed(began, UITouchPhase::Began);
  takeAway(began);
  deliver(UITouchPhase::Began, began, &event);
  feed(moved, UITouchPhase::Moved);
  takeAway(moved);
  deliver(UITouchPhase::Moved, moved, &event);
  feed(ended, UITouchPhase::Ended);
  takeAway(ended);
  deliver(UITouchPhase::Ended, ended, &event);
  feed(cancelled, UITouchPhase::Cancelled);
  deliver(UITouchPhase::Cancelled, cancelled, &event);

  // Only a real lift feeds the tap count. After a lift at 10.0 s with count 1, a touch within 40
  // points at 10.3 s gets count 2; at 10.4 s the gap is over 0.35 s and the count is not carried
  // on.
  for (auto& t : ended) {
    lastTapPoint_ = t->location_;
    lastTapTime_ = timestamp;
    lastTapCount_ = t->tapCount_;
    touches_.erase(t->id_);
  }
  for (auto& t : cancelled) touches_.erase(t->id_);
  // Runs after the views have had their calls and the finished touches have left the map.
  for (auto& g : involved) g->afterDelivery();
  setNeedsDisplay();
}

std::shared_ptr<void> UIWindow::lockTouches() {
  touchLocks_->fetch_add(1);
  // The token's pointer is never read; its deleter does the work. It holds its own share of the
  // counter, so letting go is valid after the window is destroyed.
  return std::shared_ptr<void>(touchLocks_.get(), [count = touchLocks_](void*) { count->fetch_sub(1); });
}

std::shared_ptr<void> UIWindow::lockTouchesForScreenChange() {
  // The mark stays on a touch even if the lock is released before the finger next changes, so that
  // touch still ends as cancelled.
  for (auto& [id, t] : touches_) t->overtaken_ = true;
  return lockTouches();
}

bool UIWindow::takesTouches() const {
  return userInteractionEnabled() && !isTouchLocked() &&
         !UIApplication::sharedApplication().isIgnoringInteractionEvents();
}

std::shared_ptr<UIView> UIWindow::hitTest(CGPoint p, UIEvent* event) {
  if (isTouchLocked()) return nullptr;
  return UIView::hitTest(p, event);
}

void TouchLock::hold() {
  // With no key window the token stays empty: held() remains false and a later hold() tries again.
  if (!token_) token_ = lockKeyWindowTouches();
}

std::shared_ptr<void> lockKeyWindowTouches() {
  auto window = UIApplication::sharedApplication().keyWindowShared();
  return window ? window->lockTouches() : nullptr;
}

std::shared_ptr<void> lockKeyWindowTouchesForScreenChange() {
  auto window = UIApplication::sharedApplication().keyWindowShared();
  return window ? window->lockTouchesForScreenChange() : nullptr;
}

void UIWindow::scheduleLayoutPass() {
  static bool posted = false;  // main thread only
  // A reset loop drops posted work: post again whenever nothing is waiting.
  if (posted && RunLoop::main().pendingCount() > 0) return;
  posted = true;
  RunLoop::main().post([] {
    // Cleared before the layout starts, so a request made during layout can post another pass.
    posted = false;
    for (auto& w : UIApplication::sharedApplication().windows()) w->layoutIfNeeded();
  });
}

void UIWindow::cancelAllTouches(double timestamp) {
  std::vector<TouchInput> changes;
  // The changes are gathered first because sendTouches erases from the map. Using the last known
  // location makes the cancel add no movement.
  for (auto& [id, t] : touches_) changes.push_back({id, UITouchPhase::Cancelled, t->location_});
  if (!changes.empty()) sendTouches(changes, timestamp);
}

// ---- UIApplication ------------------------------------------------------------------------

UIApplication& UIApplication::sharedApplication() {
  // Never destroyed, as on the phone: the application delegate and the screens it owns live until
  // the process ends, so their destructors never run after the platform's own statics are gone.
  static UIApplication* app = new UIApplication();
  return *app;
}

// The plain pointer does not keep the window alive; code that must hold on to it takes
// keyWindowShared().
UIWindow* UIApplication::keyWindow() const { return keyWindow_.lock().get(); }

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
  std::vector<std::shared_ptr<UIWindow>> r;
  for (auto& w : windows_)
    if (auto s = w.lock()) r.push_back(s);
  return r;
}

CGRect UIApplication::applicationFrame() const {
  if (statusBarHidden_) return screen_;
  // The bar takes 20 points off the top: a 320 x 568 screen gives a frame at y 20 with height 548.
  return CGRectMake(screen_.origin.x, screen_.origin.y + 20, screen_.size.width, screen_.size.height - 20);
}

std::shared_ptr<void> UIApplication::pauseInteraction() {
  ++interactionPauses_;
  // The application is never destroyed, so the release may always reach it.
  return std::shared_ptr<void>(this, [generation = pauseGeneration_](void* app) {
    auto* a = static_cast<UIApplication*>(app);
    // A token from before a reset must not end a newer pause. Taken at generation 0, it finds
    // generation 1 after the reset and leaves the count alone.
    if (a->pauseGeneration_ == generation && a->interactionPauses_ > 0) --a->interactionPauses_;
  });
}

void UIApplication::registerWindow(const std::shared_ptr<UIWindow>& w) {
  for (auto& x : windows_)
    if (x.lock() == w) return;
  std::erase_if(windows_, [](auto& x) { return x.expired(); });
  windows_.push_back(w);
}

void UIApplication::setKeyWindow(UIWindow* w) {
  // A null or unregistered window matches nothing, and the current key window stays.
  for (auto& x : windows_)
    if (auto s = x.lock(); s && s.get() == w) keyWindow_ = s;
}

void UIApplication::unregisterWindow(UIWindow* w) {
  // When the window's destructor calls this, weak references to it have already expired, so the
  // expired() test is what removes its entry.
  std::erase_if(windows_, [&](auto& x) { return x.expired() || x.lock().get() == w; });
}

void UIApplication::finishLaunching(const Value& options) {
  if (delegate_) delegate_->applicationDidFinishLaunchingWithOptions(this, options);
  // The delegate is tested again because the call before may have replaced or cleared it.
  if (delegate_) delegate_->applicationDidBecomeActive(this);
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidBecomeActiveNotification, this);
}

void UIApplication::enterBackground() {
  auto& nc = NSNotificationCenter::defaultCenter();
  // Resigning active is reported in full, delegate and then observers, before the background step
  // starts; enterForeground runs the reverse pair the same way.
  if (delegate_) delegate_->applicationWillResignActive(this);
  nc.postNotificationName(UIApplicationWillResignActiveNotification, this);
  if (delegate_) delegate_->applicationDidEnterBackground(this);
  nc.postNotificationName(UIApplicationDidEnterBackgroundNotification, this);
}

void UIApplication::enterForeground() {
  auto& nc = NSNotificationCenter::defaultCenter();
  if (delegate_) delegate_->applicationWillEnterForeground(this);
  nc.postNotificationName(UIApplicationWillEnterForegroundNotification, this);
  if (delegate_) delegate_->applicationDidBecomeActive(this);
  nc.postNotificationName(UIApplicationDidBecomeActiveNotification, this);
}

void UIApplication::terminate() {
  if (delegate_) delegate_->applicationWillTerminate(this);
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationWillTerminateNotification, this);
}

void UIApplication::receiveMemoryWarning() {
  if (delegate_) delegate_->applicationDidReceiveMemoryWarning(this);
  UIViewController::broadcastMemoryWarning();
}

void UIApplication::reset() {
  delegate_.reset();
  keyWindow_.reset();
  windows_.clear();
  idleTimerDisabled_ = false;
  statusBarHidden_ = false;
  badge_ = 0;
  interactionPauses_ = 0;
  // Moves on instead of returning to zero, so pause tokens still held from before no longer match.
  ++pauseGeneration_;
  screen_ = CGRectMake(0, 0, 320, 568);
}

}  // namespace platform
