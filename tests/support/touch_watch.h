#pragma once
// Whether a finger put down now would reach the screens, looked at after every turn of the main
// loop while a change is under way (a slide, a fade, a merge, a shot). A lock that ends one step
// early, or a step that takes none, shows as a turn on which the key window took touches in the
// middle of the change, though the change began and ended locked.
#include <functional>
#include <utility>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/animation.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace touchtest {

// Whether `v` or anything below it is being animated now.
inline bool animatingBelow(const platform::UIView& v) {
  if (platform::UIAnimator::shared().isAnimating(&v)) return true;
  for (const auto& s : v.subviews())
    if (animatingBelow(*s)) return true;
  return false;
}

class ChangeWatch {
 public:
  // `changing`: the change is under way now.
  explicit ChangeWatch(std::function<bool()> changing) : changing_(std::move(changing)) {
    id_ = platform::RunLoop::main().addObserver([this](double) { look(); });
  }
  ~ChangeWatch() { platform::RunLoop::main().removeObserver(id_); }
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Turns seen in the middle of the change, and those of them on which a finger would have
  // reached the screens.
  int turnsChanging() const { return changingTurns_; }
  int turnsTakingTouches() const { return openTurns_; }

 private:
  void look() {
    if (!changing_()) return;
    ++changingTurns_;
    auto* w = platform::UIApplication::sharedApplication().keyWindow();
    if (w && w->takesTouches()) ++openTurns_;
  }

  std::function<bool()> changing_;
  platform::RunLoop::TimerId id_ = 0;
  int changingTurns_ = 0, openTurns_ = 0;
};

}  // namespace touchtest
