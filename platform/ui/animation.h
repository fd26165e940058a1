#pragma once
// The animator behind UIView's block animations (main thread only: views changed on other
// threads, as the off-screen compositors do, never animate and never reach it). Model values change at once (what the
// app reads back); the presentation values the compositor paints interpolate from the value
// on screen to the new one on the main run loop's clock, so a test that advances the
// virtual clock sees every mid-way value and the completions run in order.
#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/ui/geometry_bridge.h"

namespace platform {

class UIView;

class UIAnimator {
 public:
  enum class Key { Bounds = 0, Center, Transform, Alpha, Count };

  static UIAnimator& shared();

  // The clock animations run on (seconds, the main run loop's clock).
  double now() const;

  // Called by the view setters around a model change.
  void willChange(const UIView* v, Key k);
  void didChange(const UIView* v, Key k);

  CGRect presentationBounds(const UIView* v) const;
  CGPoint presentationCenter(const UIView* v) const;
  CGAffineTransform presentationTransform(const UIView* v) const;
  double presentationAlpha(const UIView* v) const;
  bool isAnimating(const UIView* v) const;
  // False while the view runs an animation that did not allow user interaction.
  bool acceptsTouches(const UIView* v) const;
  // True while any animation or transition is in flight (hosts keep painting).
  bool hasRunningAnimations() const;
  void forgetView(const UIView* v);

  // Something visible changed since the last paint.
  void markDirty() { dirty_.store(true, std::memory_order_relaxed); }
  bool takeDirty() { return dirty_.exchange(false, std::memory_order_relaxed); }

  // The block API (see UIView::animateWithDuration). `transitioned`: the view a transition redraws
  // as a whole (UIView::transitionWithView), counted as animated.
  //
  // An animation that moves a screen is a screen change: it animates (moves, resizes, turns, zooms
  // or fades) a view that is a screen or holds one itself, a screen being a view controller's view
  // or a view the window holds itself that takes touches (a sheet, an alert's cover, a presented
  // screen). From its start until its completion has run, the window it happens in takes no touch
  // (UIWindow::lockTouchesForScreenChange), so no tap reaches a screen that is going or the one
  // beneath a screen that is coming. A change cut short (its end dropped unrun by a loop reset, or
  // its screens all taken out of their windows) gives the touches back at once. A screen still on
  // its way into its window (animated from its viewWillAppear) counts for the key window; one in no
  // window locks nothing.
  void run(double duration, double delay, unsigned options, const std::function<void()>& animations,
           std::function<void(bool)> completion, const UIView* transitioned = nullptr);
  void runWithoutAnimation(const std::function<void()>& changes);
  bool insideAnimationBlock() const;
  // A screen left its window (its controller's viewDidDisappear): a change whose screens have all
  // been taken away gives the touches back at once.
  void screenLeftWindow();
  // Counts transitions so hosts keep painting while one runs.
  void noteTransition(double endTime);

  // Interpolation helpers, exposed for tests: eased fraction for an options curve.
  static double curveValue(unsigned options, double t);

 private:
  UIAnimator() = default;
  void clockJumped(double jump);
  struct Group;
  struct Vals {
    double v[6] = {0, 0, 0, 0, 0, 0};
  };
  struct Anim {
    Vals from, to;
    double start = 0, duration = 0;
    unsigned options = 0;
    std::shared_ptr<Group> group;
  };
  struct PerView {
    std::unique_ptr<Anim> anims[static_cast<int>(Key::Count)];
    Vals pending[static_cast<int>(Key::Count)];
    bool hasPending[static_cast<int>(Key::Count)] = {};
  };
  struct Context {
    double duration = 0, delay = 0;
    unsigned options = 0;
    bool disabled = false;
    std::shared_ptr<Group> group;
  };

  static Vals modelValue(const UIView* v, Key k);
  Vals presentationValue(const UIView* v, Key k) const;
  Vals interpolate(const Anim& a, Key k, double t) const;
  void cancel(std::unique_ptr<Anim>& slot);
  void finishGroup(const std::shared_ptr<Group>& g);
  // Kept by the block that ends a group: dropped unrun, it forgets the group at its end time.
  std::shared_ptr<void> endGuard(const std::shared_ptr<Group>& g);
  // Marks a group done and takes its animations out; its completion is the caller's to run or not.
  void dropGroup(const std::shared_ptr<Group>& g);
  // Takes the windows' locks for a group that moves a screen (nothing for any other group).
  void holdForScreenChange(const std::shared_ptr<Group>& g, const UIView* transitioned);

  std::unordered_map<const UIView*, PerView> views_;
  std::vector<std::weak_ptr<Group>> changes_;  // the screen changes under way
  std::vector<Context> stack_;
  double transitionsUntil_ = 0;
  std::atomic<bool> dirty_{true};
};

}  // namespace platform
