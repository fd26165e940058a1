#pragma once
// Hosts give a window its screen and its fingers.
// - HeadlessHost: for tests and scripted runs. Input is synthetic (tap, drag, long press,
//   pinch/rotate with two fingers, typing), time is the run loop's (virtual by default, so a
//   wait of 0.3 s takes no real time), and the screen can be saved as a PNG.
// - SDLHost: a real window for people. The mouse is one finger; holding Alt or Ctrl adds a
//   second finger mirrored through the window's centre (pinch and rotate); the keyboard types
//   into the first responder; the window doubles its scale on large displays.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/compositor.h"
#include "platform/ui/window.h"

namespace platform {

class UIViewController;

class HeadlessHost {
 public:
  // A screen of `points` (320 x 568 tall, 320 x 480 short) painted at `scale`.
  explicit HeadlessHost(CGSize points = CGSizeMake(320, 568), double scale = 1.0, bool virtualClock = true);
  ~HeadlessHost();

  UIWindow& window() { return *window_; }
  std::shared_ptr<UIWindow> windowShared() const { return window_; }
  void setRootViewController(std::shared_ptr<UIViewController> vc);
  // Shows a window made elsewhere (the application delegate's) instead of the host's own.
  void attachWindow(std::shared_ptr<UIWindow> w);

  // One finger: down, a short hold, up (at the same place). A view's centre is its point.
  void tap(CGPoint p, int count = 1);
  void tapView(const UIView* v, int count = 1);
  template <class V>
  void tapView(const std::shared_ptr<V>& v, int count = 1) { tapView(v.get(), count); }
  // Down at `from`, moves in `steps` steps over `duration` seconds, up at `to`.
  void drag(CGPoint from, CGPoint to, double duration = 0.3, int steps = 10);
  void longPress(CGPoint p, double duration = 0.8);
  // Two fingers about `centre`: their distance goes from d0 to d1 and their angle (radians)
  // from a0 to a1.
  void pinch(CGPoint centre, double d0, double d1, double a0 = 0, double a1 = 0, double duration = 0.3,
             int steps = 10);
  // Raw fingers (window coordinates).
  void touchDown(int id, CGPoint p);
  void touchMove(int id, CGPoint p);
  void touchUp(int id, CGPoint p);
  // Text for the first responder: each character is one insertText; "\b" deletes backward.
  void type(const std::string& utf8);
  // An editing key for the first responder, as the window host sends it: Backspace, Delete, and the
  // left and right arrows (Shift held: the selection grows).
  enum class Key { Backspace, Delete, Left, Right };
  void pressKey(Key key, bool shift = false);
  // Lets `seconds` of run-loop time pass (timers, animations, queued work).
  void wait(double seconds);

  // Lays out and paints the window now.
  Compositor& render();
  // Reads the last painted frame, painting again only when something changed since (the same
  // rule the window host uses to decide whether to present), so pixel scans stay cheap.
  uint32_t pixelAt(double x, double y);
  bool screenshot(const std::string& path);

  // A scripted run: one command a line ("tap x y", "tap x y 2", "drag x0 y0 x1 y1 [s]",
  // "longpress x y [s]", "pinch cx cy d0 d1 [s]", "rotate cx cy d a0 a1 [s]", "type text",
  // "backspace", "wait s", "screenshot path", "expect-screen Name": a screen loaded from the
  // interface file Name is on show; "#" starts a comment). False with `error` naming the line on
  // a bad command or an expectation not met.
  bool runScript(std::istream& in, std::string* error);
  // More script commands, from the modules that can carry them out: `name` followed by
  // `minArgs` to `maxArgs` numbers. The device module adds "gravity x y z", "noise a" and
  // "shake [seconds]" (the simulated accelerometer).
  using ScriptCommand = std::function<void(const std::vector<double>& args)>;
  static void addScriptCommand(const std::string& name, std::size_t minArgs, std::size_t maxArgs, ScriptCommand command);

 private:
  void step(double seconds);
  std::shared_ptr<UIWindow> window_;
  std::unique_ptr<Compositor> compositor_;
  bool painted_ = false;
  int nextId_ = 100;
};

class SDLHost {
 public:
  struct Options {
    CGSize points = CGSizeMake(320, 568);
    double scale = 0;  // 0: 2 on displays at least 1200 pixels tall, else 1
    std::string title = "Vorandel";
  };
  explicit SDLHost(Options options);
  ~SDLHost();
  SDLHost(const SDLHost&) = delete;
  SDLHost& operator=(const SDLHost&) = delete;

  // Opens the window; false with the reason when there is no display.
  bool open(std::string* error);
  UIWindow& window() { return *window_; }
  void setRootViewController(std::shared_ptr<UIViewController> vc);
  // Shows a window made elsewhere (the application delegate's) instead of the host's own.
  void attachWindow(std::shared_ptr<UIWindow> w);
  double scale() const { return scale_; }

  // One turn: events, due run-loop work, and a repaint when something changed. False once
  // the window was closed.
  bool step();
  // Turns until the window closes.
  void run();
  // The picture on the window now, read back from the renderer.
  bool screenshot(const std::string& path);

 private:
  void present();
  void handleEvent(const void* event);
  CGPoint toPoints(int x, int y) const;
  Options options_;
  double scale_ = 1;
  void* sdlWindow_ = nullptr;
  void* renderer_ = nullptr;
  void* texture_ = nullptr;
  bool sdlStarted_ = false;
  bool quit_ = false;
  bool mouseDown_ = false, twoFingers_ = false;
  std::shared_ptr<UIWindow> window_;
  std::unique_ptr<Compositor> compositor_;
};

using ApplicationDelegateFactory = std::function<std::shared_ptr<UIApplicationDelegate>()>;
// The application delegate classes UIApplicationMain can make by name.
void registerApplicationDelegateClass(const std::string& name, ApplicationDelegateFactory factory);

// The application loop: makes the delegate named `delegateClassName`, reports the launch and
// shows the key window in a host until the app ends. The host is the SDL2 window when a
// display is there (or VORANDEL_HOST=window), else headless (VORANDEL_HOST=headless); a
// headless run with VORANDEL_SCRIPT=<file> plays that script and returns. Returns the
// process's exit status.
int UIApplicationMain(int argc, char** argv, const char* principalClassName, const std::string& delegateClassName);

}  // namespace platform
