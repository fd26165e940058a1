#pragma once
// UIWindow (the root of a view tree, the router of touches) and UIApplication (the key
// window, app-wide switches and the application delegate's life-cycle calls).
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/ui/touch.h"
#include "platform/ui/view.h"

namespace platform {

class UIViewController;

// One finger's change as a host reports it (window coordinates, points).
struct TouchInput {
  int id = 0;
  UITouchPhase phase = UITouchPhase::Began;
  CGPoint location{};
};

class UIWindow : public UIView {
 public:
  UIWindow();
  explicit UIWindow(const CGRect& frame);
  ~UIWindow() override;
  const char* className() const override { return "UIWindow"; }

  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  std::shared_ptr<UIViewController> rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<UIViewController> vc);

  // Input from a host: one delivery of touch changes at a time stamp (seconds, the run
  // loop's clock). Touches are hit-tested once at touch-down and pinned to that view;
  // recognizers see them first.
  void sendTouches(const std::vector<TouchInput>& changes, double timestamp);
  // Convenience for one finger.
  void touchDown(int id, CGPoint p, double t) { sendTouches({{id, UITouchPhase::Began, p}}, t); }
  void touchMove(int id, CGPoint p, double t) { sendTouches({{id, UITouchPhase::Moved, p}}, t); }
  void touchUp(int id, CGPoint p, double t) { sendTouches({{id, UITouchPhase::Ended, p}}, t); }
  // Cancels every touch in flight (a host losing focus).
  void cancelAllTouches(double timestamp);

  // The window's touch lock, counted: while any lock lives the window takes no new touch (hit
  // testing finds nothing, as with its interaction switch off), and the touches already down go
  // on to their end, so a drag that started the lock is not cut short. Each lock belongs to the
  // one who took it and ends when its last holder lets go; the window may go first.
  [[nodiscard]] std::shared_ptr<void> lockTouches();
  // The lock a screen change holds (a screen coming, going or moving, a sheet or an alert coming or
  // going; the animator takes it for every animation that moves a screen): the lock above, and the
  // touches already down end as cancelled at their next change, whenever it comes, since they were
  // aimed at what the change takes away. Counted and owned as the lock above.
  [[nodiscard]] std::shared_ptr<void> lockTouchesForScreenChange();
  bool isTouchLocked() const { return touchLocks_->load() > 0; }
  // Whether a finger put down now would reach the views: the window's switch is on, and no
  // touch lock and no interaction pause is held.
  bool takesTouches() const;
  std::shared_ptr<UIView> hitTest(CGPoint p, UIEvent* event) override;
  std::size_t activeTouchCount() const { return touches_.size(); }
  // Lays out every window (layoutSubviews where needed) once the current turn of the main
  // loop ends, as the phone does before it paints.
  static void scheduleLayoutPass();

 private:
  void deliver(UITouchPhase phase, const UITouchSet& touches, UIEvent* event);
  std::map<int, std::shared_ptr<UITouch>> touches_;
  std::shared_ptr<UIViewController> root_;
  // Shared with the lock tokens, which may outlive the window and let go on any thread.
  std::shared_ptr<std::atomic<int>> touchLocks_ = std::make_shared<std::atomic<int>>(0);
  // Where and when the last touch ended, to count taps.
  CGPoint lastTapPoint_{};
  double lastTapTime_ = -1;
  int lastTapCount_ = 0;
};

// One owner's lock of the key window's touches, for a screen that locks them until an event of
// its own (a render shown, a merge ended, a share handed over): hold() takes the key window's
// lock, once (holding again changes nothing); release() lets it go; destroyed, it lets go. A
// screen keeps one per reason it locks and releases them all when it leaves the window, so no
// order of events leaves the window deaf. A lock that lasts exactly one animation is better
// taken as a token the animation's completion keeps (UIWindow::lockTouches).
class TouchLock {
 public:
  TouchLock() = default;
  TouchLock(const TouchLock&) = delete;
  TouchLock& operator=(const TouchLock&) = delete;
  void hold();
  void release() { token_.reset(); }
  bool held() const { return token_ != nullptr; }
  // Hands the hold on to whoever keeps the token (a block that ends the wait); this owner no
  // longer holds it.
  [[nodiscard]] std::shared_ptr<void> take() { return std::move(token_); }

 private:
  std::shared_ptr<void> token_;
};

// The key window's touch lock (nothing while there is no key window).
[[nodiscard]] std::shared_ptr<void> lockKeyWindowTouches();
// The key window's screen-change lock, for a change that starts on a later turn of the loop than
// the tap that asks for it: held from that tap until the change's own animation has begun.
[[nodiscard]] std::shared_ptr<void> lockKeyWindowTouchesForScreenChange();

class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;
  virtual bool applicationDidFinishLaunchingWithOptions(class UIApplication* app, const Value& options) { return true; }
  virtual void applicationDidBecomeActive(UIApplication* app) {}
  virtual void applicationWillResignActive(UIApplication* app) {}
  virtual void applicationDidEnterBackground(UIApplication* app) {}
  virtual void applicationWillEnterForeground(UIApplication* app) {}
  virtual void applicationWillTerminate(UIApplication* app) {}
  virtual void applicationDidReceiveMemoryWarning(UIApplication* app) {}
  virtual void applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication* app,
                                                                           const std::vector<uint8_t>& token) {}
  virtual void applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication* app,
                                                                           const std::string& error) {}
};

class UIApplication {
 public:
  static UIApplication& sharedApplication();

  std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<UIApplicationDelegate> d) { delegate_ = std::move(d); }
  UIWindow* keyWindow() const;
  std::shared_ptr<UIWindow> keyWindowShared() const { return keyWindow_.lock(); }
  std::vector<std::shared_ptr<UIWindow>> windows() const;

  bool idleTimerDisabled() const { return idleTimerDisabled_; }
  bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool d) { idleTimerDisabled_ = d; }
  bool statusBarHidden() const { return statusBarHidden_; }
  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool h) { statusBarHidden_ = h; }
  void setStatusBarHidden(bool h, bool animated) { statusBarHidden_ = h; }
  long applicationIconBadgeNumber() const { return badge_; }
  void setApplicationIconBadgeNumber(long n) { badge_ = n; }
  // A screen change under way: while any pause is held, no window takes a new touch and the
  // touches already down end as cancelled, so a tap landing mid-change goes nowhere. Pauses
  // nest; the last holder to let go gives touches back. Held by the block that ends the change
  // (an animation's completion), a pause also ends when that block is dropped unrun, so no lost
  // completion leaves the screen deaf. An animation that moves a screen holds its window's lock by
  // itself (UIWindow::lockTouchesForScreenChange); a pause is for a wait that no such animation
  // covers.
  [[nodiscard]] std::shared_ptr<void> pauseInteraction();
  bool isIgnoringInteractionEvents() const { return interactionPauses_ > 0; }
  // The area below the status bar (the whole screen while the bar is hidden).
  CGRect applicationFrame() const;
  CGRect screenBounds() const { return screen_; }
  void setScreenBounds(const CGRect& r) { screen_ = r; }

  // Life-cycle events a host (or a test) reports: the delegate is called and the platform's
  // notification posted, in the order the phone does it.
  void finishLaunching(const Value& options = Value());
  void enterBackground();
  void enterForeground();
  void terminate();
  // Tells the delegate and every controller whose view is loaded.
  void receiveMemoryWarning();

  // Window side.
  void registerWindow(const std::shared_ptr<UIWindow>& w);
  void setKeyWindow(UIWindow* w);
  void unregisterWindow(UIWindow* w);
  // Tests: forget windows, delegate and switches.
  void reset();

 private:
  UIApplication() = default;
  std::shared_ptr<UIApplicationDelegate> delegate_;
  std::weak_ptr<UIWindow> keyWindow_;
  std::vector<std::weak_ptr<UIWindow>> windows_;
  bool idleTimerDisabled_ = false;
  bool statusBarHidden_ = false;
  long badge_ = 0;
  int interactionPauses_ = 0;
  unsigned pauseGeneration_ = 0;  // a reset forgets the pauses held before it
  CGRect screen_ = CGRectMake(0, 0, 320, 568);
};

}  // namespace platform
