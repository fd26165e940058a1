/*
 * Plays a person's part against a window with no display: gestures become touches stamped with the
 * main run loop's time, typed text goes to the current first responder, and the picture is
 * composited in memory. A gesture alternates touch events with steps of run-loop time, so work due
 * in between happens while the finger is down. Scripts are read line by line and drive the same
 * methods that callers use directly, plus commands from a process-wide table. Painting clears the
 * animator's shared dirty flag, which later pixel reads consult before painting again.
 */
#include <cmath>
#include <map>
#include <istream>
#include <sstream>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/animation.h"
#include "platform/ui/host.h"
#include "platform/ui/view_controller.h"

namespace platform {

namespace {
constexpr double kTouchStep = 0.05;  // seconds between synthetic touch events

// Splits UTF-8 into characters (code points).
std::vector<std::string> characters(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
    // 14, so three. A stray continuation byte counts as one, so the loop always moves on.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // substr stops at the end of the string, so a sequence cut short there yields a shorter piece.
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// The interface files of the screens whose views a person can see (not hidden, not transparent),
// back to front.
void screensShown(const UIView& v, std::vector<std::string>& out) {
  // Returning here skips the whole subtree: children of a hidden view are not on show, whatever
  // their own flags say.
  if (v.isHidden() || v.alpha() <= 0.01) return;
  if (const UIViewController* vc = v.viewControllerForView(); vc && !vc->nibName().empty()) out.push_back(vc->nibName());
  for (const auto& sub : v.subviews()) screensShown(*sub, out);
}
}  // namespace

HeadlessHost::HeadlessHost(CGSize points, double scale, bool virtualClock) {
  // The clock belongs to the shared run loop. Passing false leaves it as it is and does not turn a
  // virtual clock off.
  if (virtualClock) RunLoop::main().setVirtualClock(true);
  UIApplication::sharedApplication().setScreenBounds(CGRectMake(0, 0, points.width, points.height));
  setMainScreenScale(scale);
  window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, points.width, points.height));
  window_->makeKeyAndVisible();
  compositor_ = std::make_unique<Compositor>(points, scale);
}

HeadlessHost::~HeadlessHost() {
  // Fingers still down are cancelled while the root controller's views are still in the window.
  // After attachWindow this is the attached window, which loses its root controller too.
  window_->cancelAllTouches(RunLoop::main().now());
  if (auto root = window_->rootViewController()) window_->setRootViewController(nullptr);
  UIApplication::sharedApplication().unregisterWindow(window_.get());
}

void HeadlessHost::setRootViewController(std::shared_ptr<UIViewController> vc) {
  window_->setRootViewController(std::move(vc));
  // Lays out at once so that frames are settled before a caller reads them, as tapView does.
  window_->layoutIfNeeded();
}

void HeadlessHost::attachWindow(std::shared_ptr<UIWindow> w) {
  // Attaching the current window again must do nothing, because the next line would unregister it.
  if (!w || w == window_) return;
  UIApplication::sharedApplication().unregisterWindow(window_.get());
  window_ = std::move(w);
  CGRect f = window_->frame();
  // The canvas takes the new window's size but keeps the old scale, which is read before the old
  // compositor is replaced.
  compositor_ = std::make_unique<Compositor>(f.size, compositor_->scale());
}

void HeadlessHost::step(double seconds) { RunLoop::main().advance(seconds); }

void HeadlessHost::wait(double seconds) { step(seconds); }

void HeadlessHost::touchDown(int id, CGPoint p) {
  window_->layoutIfNeeded();
  window_->touchDown(id, p, RunLoop::main().now());
}

void HeadlessHost::touchMove(int id, CGPoint p) { window_->touchMove(id, p, RunLoop::main().now()); }

void HeadlessHost::touchUp(int id, CGPoint p) { window_->touchUp(id, p, RunLoop::main().now()); }

void HeadlessHost::tap(CGPoint p, int count) {
  for (int i = 0; i < count; ++i) {
    // Each tap is a new finger. Ids count up from 100, so small ids passed to touchDown by hand do
    // not clash with them.
    int id = nextId_++;
    touchDown(id, p);
    step(kTouchStep);
    touchUp(id, p);
    // The gap also spaces repeated taps: with a count of 2 the finger goes down at 0 and 0.10 s
    // and up at 0.05 and 0.15 s.
    step(kTouchStep);
  }
}

void HeadlessHost::tapView(const UIView* v, int count) {
  if (!v) return;
  CGRect b = v->bounds();
  // The bounds origin counts because a scrolled view's is not zero: origin y 100 and height 480
  // give a centre y of 340. The null target asks for window coordinates.
  CGPoint c = v->convertPoint(CGPointMake(b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2),
                              static_cast<const UIView*>(nullptr));
  tap(c, count);
}

void HeadlessHost::drag(CGPoint from, CGPoint to, double duration, int steps) {
  // At least one step, since the duration and the fraction are both divided by it.
  steps = std::max(1, steps);
  int id = nextId_++;
  touchDown(id, from);
  for (int i = 1; i <= steps; ++i) {
    step(duration / steps);
    // The fraction ends at exactly 1, so the last move lands on `to`. From x 10 to 110 in 4 steps
    // the moves are at 35, 60, 85 and 110.
    double f = static_cast<double>(i) / steps;
    touchMove(id, CGPointMake(from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f));
  }
  // The finger rests before lifting, so a drag takes `duration` plus 0.1 s in all.
  step(kTouchStep);
  touchUp(id, to);
  step(kTouchStep);
}

void HeadlessHost::longPress(CGPoint p, double duration) {
  int id = nextId_++;
  touchDown(id, p);
  step(duration);
  touchUp(id, p);
  step(kTouchStep);
}

void HeadlessHost::pinch(CGPoint c, double d0, double d1, double a0, double a1, double duration, int steps) {
  steps = std::max(1, steps);
  int f1 = nextId_++, f2 = nextId_++;
  auto fingers = [&](double d, double a) {
    // Each finger sits half the distance from the centre, on opposite sides: d 100 at angle 0 puts
    // them 50 points left and right.
    CGPoint off = CGPointMake(std::cos(a) * d / 2, std::sin(a) * d / 2);
    return std::pair{CGPointMake(c.x - off.x, c.y - off.y), CGPointMake(c.x + off.x, c.y + off.y)};
  };
  auto [p1, p2] = fingers(d0, a0);
  window_->layoutIfNeeded();
  double t = RunLoop::main().now();
  // Both fingers travel in one call, so the window never sees one moved and the other not yet.
  // This bypasses touchDown, hence the layout above.
  window_->sendTouches({{f1, UITouchPhase::Began, p1}, {f2, UITouchPhase::Began, p2}}, t);
  for (int i = 1; i <= steps; ++i) {
    step(duration / steps);
    double f = static_cast<double>(i) / steps;
    auto [q1, q2] = fingers(d0 + (d1 - d0) * f, a0 + (a1 - a0) * f);
    window_->sendTouches({{f1, UITouchPhase::Moved, q1}, {f2, UITouchPhase::Moved, q2}}, RunLoop::main().now());
    p1 = q1;
    p2 = q2;
  }
  step(kTouchStep);
  window_->sendTouches({{f1, UITouchPhase::Ended, p1}, {f2, UITouchPhase::Ended, p2}}, RunLoop::main().now());
  step(kTouchStep);
}

void HeadlessHost::type(const std::string& utf8) {
  for (const std::string& ch : characters(utf8)) {
    // Looked up again for each character, because an insertion can move or end the focus. Without
    // a responder the rest of the text is dropped silently.
    auto fr = UIResponder::currentFirstResponder();
    if (!fr) return;
    if (ch == "\b")
      fr->deleteBackward();
    else
      fr->insertText(ch);
    step(0.01);
  }
}

void HeadlessHost::pressKey(Key key, bool shift) {
  auto fr = UIResponder::currentFirstResponder();
  if (!fr) return;
  switch (key) {
    case Key::Backspace: fr->deleteBackward(); break;
    case Key::Delete: fr->deleteForward(); break;
    case Key::Left: fr->moveCaret(UITextCaretMove::Backward, shift); break;
    case Key::Right: fr->moveCaret(UITextCaretMove::Forward, shift); break;
  }
  step(0.01);
}

Compositor& HeadlessHost::render() {
  compositor_->composite(*window_);
  // This frame holds every change so far, so the flag is cleared to spare the next pixelAt a
  // repaint.
  UIAnimator::shared().takeDirty();
  painted_ = true;
  return *compositor_;
}

uint32_t HeadlessHost::pixelAt(double x, double y) {
  UIAnimator& animator = UIAnimator::shared();
  // Taking the flag clears it, so many reads of a still window paint once at most. A running
  // animation forces a repaint on every read.
  bool changed = animator.takeDirty();
  if (!painted_ || changed || animator.hasRunningAnimations()) render();
  return compositor_->pixelAtPoint(x, y);
}

bool HeadlessHost::screenshot(const std::string& path) { return render().writePNG(path); }

namespace {
struct ExtraCommand {
  std::size_t minArgs, maxArgs;
  HeadlessHost::ScriptCommand run;
};
std::map<std::string, ExtraCommand>& extraCommands() {
  // Built on first use, so a command may be registered from another file's static initialiser,
  // whatever the order.
  static std::map<std::string, ExtraCommand> m;
  return m;
}
}  // namespace

void HeadlessHost::addScriptCommand(const std::string& name, std::size_t minArgs, std::size_t maxArgs,
                                    ScriptCommand command) {
  // A repeated name replaces the earlier command. Built-in commands are matched first.
  extraCommands()[name] = ExtraCommand{minArgs, maxArgs, std::move(command)};
}

bool HeadlessHost::runScript(std::istream& in, std::string* error) {
  std::string line;
  int n = 0;
  // Captures the line counter by reference, so the message names the line being run. `error` may
  // be null.
  auto fail = [&](const std::string& what) {
    if (error) *error = "line " + std::to_string(n) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so numbers match those in an editor.
    ++n;
    std::istringstream ls(line);
    std::string cmd;
    if (!(ls >> cmd) || cmd[0] == '#') continue;
    std::vector<double> a;
    if (cmd == "type") {
      std::string rest;
      std::getline(ls, rest);
      // Only the one separating space goes; further spaces and any "#" are typed as they stand.
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      type(rest);
      continue;
    }
    if (cmd == "expect-screen") {
      // A screen, by its interface file's name (the short screen's "-legacy" twin counts), is on show.
      std::string name;
      if (!(ls >> name)) return fail("expect-screen needs a screen's name");
      step(0);
      std::vector<std::string> shown;
      screensShown(*window_, shown);
      bool found = false;
      std::string list;
      for (const auto& s : shown) {
        // The loop does not stop at a match, because the failure message lists every screen found.
        found = found || s == name || s == name + "-legacy";
        list += (list.empty() ? "" : ", ") + s;
      }
      if (!found) return fail(name + " is not on the screen (shown: " + (list.empty() ? "nothing" : list) + ")");
      continue;
    }
    if (cmd == "screenshot") {
      std::string path;
      if (!(ls >> path)) return fail("screenshot needs a path");
      if (!screenshot(path)) return fail("cannot write " + path);
      continue;
    }
    double x;
    while (ls >> x) a.push_back(x);
    // Reading stops at the end of the line or at a word that is no number: "tap 10 x" stops early
    // and fails here.
    if (!ls.eof()) return fail("bad number");
    auto need = [&](std::size_t lo, std::size_t hi) { return a.size() >= lo && a.size() <= hi; };
    if (cmd == "tap" && need(2, 3)) {
      tap(CGPointMake(a[0], a[1]), a.size() > 2 ? static_cast<int>(a[2]) : 1);
    } else if (cmd == "drag" && need(4, 5)) {
      drag(CGPointMake(a[0], a[1]), CGPointMake(a[2], a[3]), a.size() > 4 ? a[4] : 0.3);
    } else if (cmd == "longpress" && need(2, 3)) {
      longPress(CGPointMake(a[0], a[1]), a.size() > 2 ? a[2] : 0.8);
    } else if (cmd == "pinch" && need(4, 5)) {
      pinch(CGPointMake(a[0], a[1]), a[2], a[3], 0, 0, a.size() > 4 ? a[4] : 0.3);
    } else if (cmd == "rotate" && need(5, 6)) {
      // A rotation is a pinch whose distance stays the same while the angle, in radians, changes.
      pinch(CGPointMake(a[0], a[1]), a[2], a[2], a[3], a[4], a.size() > 5 ? a[5] : 0.3);
    } else if (cmd == "backspace" && need(0, 0)) {
      type("\b");
    } else if (cmd == "wait" && need(1, 1)) {
      wait(a[0]);
    } else if (auto extra = extraCommands().find(cmd);
               extra != extraCommands().end() && need(extra->second.minArgs, extra->second.maxArgs)) {
      extra->second.run(a);
    } else {
      return fail("unknown command or wrong arguments: " + line);
    }
  }
  return true;
}

}  // namespace platform
