#include "platform/ui/animation.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <unordered_set>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace platform {

struct UIAnimator::Group {
  std::function<void(bool)> completion;
  double endTime = 0;
  bool interrupted = false;
  bool done = false;
  // A screen change's hold on its windows' touches, let go once the completion has run (or once
  // the screens it moves have all left their windows), and those screens.
  std::vector<std::shared_ptr<void>> screenChange;
  std::vector<std::weak_ptr<UIResponder>> screens;
};

UIAnimator& UIAnimator::shared() {
  // Never destroyed: completions may hold views whose destructors call back in at exit.
  static UIAnimator* animator = [] {
    auto* a = new UIAnimator();
    // Animations and transitions run on the loop's clock: when a switch between real and virtual
    // time moves "now", they keep their distance from it, or a transition would seem to run for
    // as long as the jump and every host would keep painting.
    RunLoop::main().addClockJumpListener([a](double jump) { a->clockJumped(jump); });
    return a;
  }();
  return *animator;
}

double UIAnimator::now() const { return RunLoop::main().now(); }

namespace {
// Asked for every view on every frame: the answer is cached per thread.
bool onMainThread() {
  thread_local const bool main = RunLoop::isMainThread();
  return main;
}

constexpr int kKeys = static_cast<int>(UIAnimator::Key::Count);

// A cubic Bezier timing curve through (0,0), (x1,y1), (x2,y2), (1,1): solve x(s) = t for s,
// then return y(s).
double bezier(double x1, double y1, double x2, double y2, double t) {
  auto coord = [](double p1, double p2, double s) {
    double u = 1 - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
  };
  double lo = 0, hi = 1, s = t;
  for (int i = 0; i < 40; ++i) {
    s = (lo + hi) / 2;
    double x = coord(x1, x2, s);
    if (std::fabs(x - t) < 1e-7) break;
    if (x < t)
      lo = s;
    else
      hi = s;
  }
  return coord(y1, y2, s);
}

// Split a transform into translation, rotation, scale and shear so that a turn animates as a turn.
struct Decomposed {
  double tx, ty, angle, sx, sy, shear;
};
Decomposed decompose(const double* m) {
  // m = a, b, c, d, tx, ty
  double a = m[0], b = m[1], c = m[2], d = m[3];
  Decomposed r{m[4], m[5], 0, 1, 1, 0};
  r.sx = std::hypot(a, b);
  if (r.sx == 0) {
    r.sy = std::hypot(c, d);
    return r;
  }
  r.angle = std::atan2(b, a);
  double det = a * d - b * c;
  r.sy = det / r.sx;
  r.shear = (a * c + b * d) / (r.sx * r.sx);
  return r;
}
void compose(const Decomposed& p, double* m) {
  double cs = std::cos(p.angle), sn = std::sin(p.angle);
  // M = R * [sx, sx*shear; 0, sy] in the (a b; c d) row layout of CGAffineTransform.
  m[0] = p.sx * cs;
  m[1] = p.sx * sn;
  m[2] = p.sx * p.shear * cs - p.sy * sn;
  m[3] = p.sx * p.shear * sn + p.sy * cs;
  m[4] = p.tx;
  m[5] = p.ty;
}
}  // namespace

double UIAnimator::curveValue(unsigned options, double t) {
  t = std::clamp(t, 0.0, 1.0);
  switch ((options >> 16) & 0xF) {
    case 1: return bezier(0.42, 0, 1, 1, t);     // ease in
    case 2: return bezier(0, 0, 0.58, 1, t);     // ease out
    case 3: return t;                            // linear
    default: return bezier(0.42, 0, 0.58, 1, t); // ease in-out
  }
}

UIAnimator::Vals UIAnimator::modelValue(const UIView* v, Key k) {
  Vals r;
  switch (k) {
    case Key::Bounds: {
      CGRect b = v->bounds();
      r.v[0] = b.origin.x, r.v[1] = b.origin.y, r.v[2] = b.size.width, r.v[3] = b.size.height;
      break;
    }
    case Key::Center: {
      CGPoint c = v->center();
      r.v[0] = c.x, r.v[1] = c.y;
      break;
    }
    case Key::Transform: {
      CGAffineTransform t = v->transform();
      r.v[0] = t.a, r.v[1] = t.b, r.v[2] = t.c, r.v[3] = t.d, r.v[4] = t.tx, r.v[5] = t.ty;
      break;
    }
    case Key::Alpha: r.v[0] = v->alpha(); break;
    case Key::Count: break;
  }
  return r;
}

UIAnimator::Vals UIAnimator::interpolate(const Anim& a, Key k, double now) const {
  double t;
  if (now <= a.start)
    t = 0;
  else if (a.duration <= 0 || now >= a.start + a.duration)
    t = 1;
  else
    t = (now - a.start) / a.duration;
  double f = curveValue(a.options, t);
  Vals r;
  if (k == Key::Transform) {
    Decomposed p = decompose(a.from.v), q = decompose(a.to.v);
    double da = q.angle - p.angle;
    // Turn the short way round, as a decomposed interpolation does.
    while (da > M_PI) da -= 2 * M_PI;
    while (da < -M_PI) da += 2 * M_PI;
    Decomposed m{p.tx + (q.tx - p.tx) * f, p.ty + (q.ty - p.ty) * f, p.angle + da * f,
                 p.sx + (q.sx - p.sx) * f, p.sy + (q.sy - p.sy) * f, p.shear + (q.shear - p.shear) * f};
    if (t >= 1) return a.to;
    compose(m, r.v);
    return r;
  }
  for (int i = 0; i < 6; ++i) r.v[i] = a.from.v[i] + (a.to.v[i] - a.from.v[i]) * f;
  return r;
}

UIAnimator::Vals UIAnimator::presentationValue(const UIView* v, Key k) const {
  if (!onMainThread()) return modelValue(v, k);
  auto it = views_.find(v);
  if (it != views_.end()) {
    const auto& slot = it->second.anims[static_cast<int>(k)];
    if (slot) return interpolate(*slot, k, now());
  }
  return modelValue(v, k);
}

bool UIAnimator::insideAnimationBlock() const {
  return !stack_.empty() && !stack_.back().disabled;
}

void UIAnimator::willChange(const UIView* v, Key k) {
  markDirty();
  if (!onMainThread()) return;
  int i = static_cast<int>(k);
  auto it = views_.find(v);
  bool running = it != views_.end() && it->second.anims[i];
  if (!insideAnimationBlock() && !running) return;
  auto& pv = views_[v];
  pv.pending[i] = presentationValue(v, k);
  pv.hasPending[i] = true;
}

void UIAnimator::didChange(const UIView* v, Key k) {
  if (!onMainThread()) return;
  int i = static_cast<int>(k);
  auto it = views_.find(v);
  if (it == views_.end()) return;
  PerView& pv = it->second;
  if (!pv.hasPending[i]) return;
  pv.hasPending[i] = false;
  // A running animation of this property is replaced (its group will report unfinished).
  if (pv.anims[i]) cancel(pv.anims[i]);
  if (!insideAnimationBlock()) return;
  const Context& ctx = stack_.back();
  if (ctx.duration <= 0 && ctx.delay <= 0) return;
  auto a = std::make_unique<Anim>();
  // Always from the value on screen (the begin-from-current-state behaviour).
  a->from = pv.pending[i];
  a->to = modelValue(v, k);
  a->start = now() + ctx.delay;
  a->duration = ctx.duration;
  a->options = ctx.options;
  a->group = ctx.group;
  pv.anims[i] = std::move(a);
}

void UIAnimator::cancel(std::unique_ptr<Anim>& slot) {
  std::shared_ptr<Group> g = slot ? slot->group : nullptr;
  slot.reset();
  if (!g) return;
  g->interrupted = true;
  // A group left with nothing to animate reports at once (from the loop, not from inside
  // the setter that replaced it).
  for (auto& [v, pv] : views_)
    for (auto& a : pv.anims)
      if (a && a->group == g) return;
  RunLoop::main().post([this, g] { finishGroup(g); });
}

void UIAnimator::finishGroup(const std::shared_ptr<Group>& g) {
  if (g->done) return;
  // The animations of this group that are still in place go first, then its completion runs.
  dropGroup(g);
  if (g->completion) {
    auto c = std::move(g->completion);
    c(!g->interrupted);
  }
  // The change ends with its completion: what that removes is gone, and a change it starts holds
  // the touches already.
  g->screenChange.clear();
}

namespace {
// A view that is not in a window yet but whose screen is about to appear in one (a screen that
// animates itself from its viewWillAppear).
bool onItsWayIn(const UIView& v) {
  const UIView* top = &v;
  while (top->superview()) top = top->superview();
  const UIViewController* c = top->viewControllerForView();
  return c && c->isAppearing();
}

// A view controller's view, or a view the window holds itself that takes touches.
bool isScreen(const UIView& v) {
  if (v.viewControllerForView()) return true;
  return v.isUserInteractionEnabled() && dynamic_cast<const UIWindow*>(v.superview()) != nullptr;
}

// A screen, or a view that holds one itself (a sub-screen's holder). A screen deeper inside (a
// controller a table cell shows) does not make its table's moves screen changes.
bool showsScreen(const UIView& v) {
  if (isScreen(v)) return true;
  for (const auto& s : v.subviews())
    if (isScreen(*s)) return true;
  return false;
}
}  // namespace

void UIAnimator::holdForScreenChange(const std::shared_ptr<Group>& g, const UIView* transitioned) {
  std::vector<UIWindow*> windows;
  auto consider = [&](const UIView& v) {
    UIWindow* w = v.window();
    if (!w && onItsWayIn(v)) w = UIApplication::sharedApplication().keyWindow();
    if (!w || !showsScreen(v)) return;
    g->screens.push_back(const_cast<UIView&>(v).weak_from_this());
    if (std::find(windows.begin(), windows.end(), w) == windows.end()) windows.push_back(w);
  };
  if (transitioned) consider(*transitioned);
  for (const auto& [v, pv] : views_)
    for (const auto& a : pv.anims)
      if (a && a->group == g) {
        consider(*v);
        break;
      }
  for (UIWindow* w : windows) g->screenChange.push_back(w->lockTouchesForScreenChange());
  if (g->screenChange.empty()) return;
  std::erase_if(changes_, [](const std::weak_ptr<Group>& c) {
    auto held = c.lock();
    return !held || held->screenChange.empty();
  });
  changes_.push_back(g);
}

void UIAnimator::screenLeftWindow() {
  if (!onMainThread()) return;
  std::erase_if(changes_, [](const std::weak_ptr<Group>& weak) {
    auto g = weak.lock();
    if (!g || g->screenChange.empty()) return true;
    for (const auto& s : g->screens)
      if (auto v = std::static_pointer_cast<UIView>(s.lock()); v && (v->window() || onItsWayIn(*v))) return false;
    // Every screen it moves was taken away: nothing is left to change.
    g->screenChange.clear();
    return true;
  });
}

void UIAnimator::run(double duration, double delay, unsigned options, const std::function<void()>& animations,
                     std::function<void(bool)> completion, const UIView* transitioned) {
  auto g = std::make_shared<Group>();
  g->completion = std::move(completion);
  duration = std::max(0.0, duration);
  delay = std::max(0.0, delay);
  g->endTime = now() + delay + duration;
  stack_.push_back(Context{duration, delay, options, false, g});
  if (animations) animations();
  stack_.pop_back();
  markDirty();
  if (onMainThread() && delay + duration > 0) holdForScreenChange(g, transitioned);
  // The completion always runs later from the loop, even for a zero duration, so code
  // after the call runs first (callers rely on "right after the animation is started").
  RunLoop::main().schedule(delay + duration, [this, g, end = endGuard(g)] { finishGroup(g); });
}

std::shared_ptr<void> UIAnimator::endGuard(const std::shared_ptr<Group>& g) {
  // A loop that is reset (between tests) drops the group's end unrun. What it animates still runs
  // to its end on screen, but then goes without its completion: left in place, it would count as
  // running for ever and keep its views alive.
  return std::shared_ptr<void>(nullptr, [this, g](void*) {
    // A change cut short gives the touches back now: its end will not come.
    g->screenChange.clear();
    if (g->done || !onMainThread()) return;
    RunLoop::main().schedule(std::max(0.0, g->endTime - now()), [this, g, end = endGuard(g)] { dropGroup(g); });
  });
}

void UIAnimator::dropGroup(const std::shared_ptr<Group>& g) {
  if (g->done) return;
  g->done = true;
  std::vector<std::unique_ptr<Anim>> dropped;
  for (auto it = views_.begin(); it != views_.end();) {
    bool any = false;
    for (auto& a : it->second.anims) {
      if (a && a->group == g) dropped.push_back(std::move(a));
      if (a) any = true;
    }
    bool pend = false;
    for (bool p : it->second.hasPending) pend = pend || p;
    if (!any && !pend)
      it = views_.erase(it);
    else
      ++it;
  }
  markDirty();
  // `dropped` goes only now, after the walk: what its group's completion holds may be the last
  // reference to views, whose destructors call back in.
}

void UIAnimator::runWithoutAnimation(const std::function<void()>& changes) {
  stack_.push_back(Context{0, 0, 0, true, nullptr});
  if (changes) changes();
  stack_.pop_back();
}

CGRect UIAnimator::presentationBounds(const UIView* v) const {
  Vals r = presentationValue(v, Key::Bounds);
  return CGRectMake(r.v[0], r.v[1], r.v[2], r.v[3]);
}

CGPoint UIAnimator::presentationCenter(const UIView* v) const {
  Vals r = presentationValue(v, Key::Center);
  return CGPointMake(r.v[0], r.v[1]);
}

CGAffineTransform UIAnimator::presentationTransform(const UIView* v) const {
  Vals r = presentationValue(v, Key::Transform);
  return CGAffineTransformMake(r.v[0], r.v[1], r.v[2], r.v[3], r.v[4], r.v[5]);
}

double UIAnimator::presentationAlpha(const UIView* v) const { return presentationValue(v, Key::Alpha).v[0]; }

bool UIAnimator::isAnimating(const UIView* v) const {
  if (!onMainThread()) return false;
  auto it = views_.find(v);
  if (it == views_.end()) return false;
  for (auto& a : it->second.anims)
    if (a) return true;
  return false;
}

bool UIAnimator::acceptsTouches(const UIView* v) const {
  if (!onMainThread()) return true;
  auto it = views_.find(v);
  if (it == views_.end()) return true;
  for (auto& a : it->second.anims)
    if (a && !(a->options & UIViewAnimationOptionAllowUserInteraction) && now() < a->start + a->duration)
      return false;
  return true;
}

bool UIAnimator::hasRunningAnimations() const {
  if (now() < transitionsUntil_) return true;
  for (auto& [v, pv] : views_)
    for (auto& a : pv.anims)
      if (a) return true;
  return false;
}

void UIAnimator::clockJumped(double jump) {
  if (transitionsUntil_ > 0) transitionsUntil_ += jump;
  std::unordered_set<Group*> moved;
  for (auto& [v, pv] : views_)
    for (auto& a : pv.anims) {
      if (!a) continue;
      a->start += jump;
      if (a->group && moved.insert(a->group.get()).second) a->group->endTime += jump;
    }
}

void UIAnimator::noteTransition(double endTime) { transitionsUntil_ = std::max(transitionsUntil_, endTime); }

void UIAnimator::forgetView(const UIView* v) {
  if (!onMainThread()) return;
  auto it = views_.find(v);
  if (it == views_.end()) return;
  // The group of a destroyed view's animation still completes (finished) on schedule.
  // Released after the erase: dropping a group may destroy more views, which call back.
  PerView dead = std::move(it->second);
  views_.erase(it);
}

// ---- UIView's block API ------------------------------------------------------------------

void UIView::animateWithDuration(double duration, std::function<void()> animations) {
  UIAnimator::shared().run(duration, 0, 0, animations, nullptr);
}

void UIView::animateWithDuration(double duration, std::function<void()> animations,
                                 std::function<void(bool)> completion) {
  UIAnimator::shared().run(duration, 0, 0, animations, std::move(completion));
}

void UIView::animateWithDuration(double duration, double delay, unsigned options, std::function<void()> animations,
                                 std::function<void(bool)> completion) {
  UIAnimator::shared().run(duration, delay, options, animations, std::move(completion));
}

void UIView::performWithoutAnimation(const std::function<void()>& changes) {
  UIAnimator::shared().runWithoutAnimation(changes);
}

bool UIView::areAnimationsEnabled() { return true; }

}  // namespace platform
