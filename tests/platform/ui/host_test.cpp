// Hosts and overlays: alerts with their delegate, the progress overlay, scripted headless
// runs, custom drawing, and the SDL2 window host under a virtual X server.
#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/ui/alert.h"
#include "platform/ui/text.h"
#include "text_edit_cases.h"
#include "ui_test_support.h"

#include <SDL.h>

namespace uitest {
namespace {

// Drives widgets with synthetic touches, scripts and queued key events, then checks what comes
// out: delegate calls, view state, or pixels of a rendered or saved picture. Tests on the UITest
// fixture share its headless host and root view and move time on with wait(). The SDL tests fork
// instead: the child runs SDL, and the parent judges it by its exit status and by the files it
// leaves behind. The application test enters through UIApplicationMain, steered by environment
// variables. The run loop and the shared application are process-wide, so code that starts its own
// host resets both first.
class AlertRecorder : public UIAlertViewDelegate {
 public:
  void alertViewClickedButtonAtIndex(UIAlertView*, int i) override { log.push_back("clicked " + std::to_string(i)); }
  void alertViewWillDismissWithButtonIndex(UIAlertView*, int i) override {
    log.push_back("willDismiss " + std::to_string(i));
  }
  void alertViewDidDismissWithButtonIndex(UIAlertView*, int i) override {
    log.push_back("didDismiss " + std::to_string(i));
  }
  std::vector<std::string> log;
};

TEST_F(UITest, AlertButtonTellsTheDelegateThenDismisses) {
  AlertRecorder rec;
  auto alert = std::make_shared<UIAlertView>("Title", "A message", &rec, "Cancel", std::vector<std::string>{"OK"});
  // The cancel title takes index 0 and the other titles follow from 1, so OK is button 1, the
  // number the delegate has to log once it is tapped.
  EXPECT_EQ(alert->numberOfButtons(), 2);
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
  alert->show();
  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(alert->window(), &host->window());
  wait(0.3);
  host->tapView(alert->buttonAtIndex(1));
  wait(0.3);
  EXPECT_EQ(rec.log, (std::vector<std::string>{"clicked 1", "willDismiss 1", "didDismiss 1"}));
  EXPECT_FALSE(alert->isVisible());
  EXPECT_EQ(alert->superview(), nullptr);
  // Dismissed from code: no clicked call.
  rec.log.clear();
  alert->show();
  // Without animation the whole dismissal has to be over when the call returns: the log is read on
  // the next line with no wait() between.
  alert->dismissWithClickedButtonIndex(0, false);
  EXPECT_EQ(rec.log, (std::vector<std::string>{"willDismiss 0", "didDismiss 0"}));
}

// Two fingers on an alert's buttons at the same instant, or one tapping twice as it fades: the
// delegate hears one choice.
TEST_F(UITest, AnAlertAnswersOneChoice) {
  struct Case {
    const char* name;
    int second;     // the button the other finger taps
    double apart;   // seconds between the two taps
  };
  // With apart 0 the order is down 1, down 2, up 1, up 2, so both buttons are held when the lift
  // from OK makes the choice. With 0.1 the first tap is complete, and the second finger lands on
  // OK a tenth of a second later. Both orders must give the same log.
  for (const Case& c : {Case{"both buttons at once", 0, 0}, Case{"the same button twice", 1, 0.1}}) {
    SCOPED_TRACE(c.name);
    AlertRecorder rec;
    auto alert = std::make_shared<UIAlertView>("Title", "A message", &rec, "Cancel", std::vector<std::string>{"OK"});
    alert->show();
    wait(0.3);
    auto centre = [&](int i) {
      UIButton* b = alert->buttonAtIndex(i);
      return b->convertPoint(CGPointMake(b->bounds().size.width / 2, b->bounds().size.height / 2),
                             static_cast<const UIView*>(nullptr));
    };
    // Both points are worked out before any touch, in window coordinates (the null target view),
    // so the second finger lands on the same spot even though the alert is already being
    // dismissed.
    const CGPoint first = centre(1), second = centre(c.second);
    host->touchDown(1, first);
    if (c.apart == 0) host->touchDown(2, second);
    host->touchUp(1, first);
    if (c.apart > 0) {
      wait(c.apart);
      host->touchDown(2, second);
    }
    host->touchUp(2, second);
    wait(0.3);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"clicked 1", "willDismiss 1", "didDismiss 1"}));
    EXPECT_EQ(alert->superview(), nullptr);
  }
}

TEST_F(UITest, ProgressOverlayShowsOverAViewAndHides) {
  auto panel = std::make_shared<UIView>(CGRectMake(0, 0, 320, 400));
  root->addSubview(panel);
  int taps = 0;
  auto button = std::make_shared<UIButton>(CGRectMake(100, 180, 120, 40));
  button->addTarget(this, [&] { ++taps; }, UIControlEventTouchUpInside);
  panel->addSubview(button);
  auto hud = ProgressHUD::showHUDAddedTo(panel, true);
  hud->setLabelText("Waiting...");
  hud->setDetailsLabelText("3 / 10");
  EXPECT_EQ(ProgressHUD::HUDForView(panel.get()), hud);
  EXPECT_EQ(hud->frame(), panel->bounds());
  wait(0.35);
  host->tapView(button);
  EXPECT_EQ(taps, 0);  // the overlay takes the touches
  host->render();
  // (160, 200) is the middle of the 320 by 400 panel and also of the button (100 + 120 / 2, 180 +
  // 40 / 2), so the box is drawn over the very spot that was just tapped in vain.
  EXPECT_LT(unpack(host->pixelAt(160, 200)).r, 60);  // the dark box
  EXPECT_TRUE(ProgressHUD::hideHUDForView(panel, true));
  wait(0.35);
  EXPECT_EQ(hud->superview(), nullptr);
  // The first hide already took the overlay off the panel, so a second one finds nothing and says
  // so by returning false. The tap that follows then reaches the button.
  EXPECT_FALSE(ProgressHUD::hideHUDForView(panel, false));
  host->tapView(button);
  EXPECT_EQ(taps, 1);
}

// A view that paints itself in drawRect through the current context.
class Crosshair : public UIView {
 public:
  using UIView::UIView;
  void drawRect(const CGRect& r) override {
    ++draws;
    auto ctx = UIGraphicsGetCurrentContext();
    CGContextSetRGBFillColor(ctx, 1, 0, 0, 1);
    // A band 4 points wide down the middle. In the 60 point view below it covers x 28 to 32, which
    // is 128 to 132 in the window: the pixel at 130 is red, while the one at 110 shows the white
    // root through the clear background.
    CGContextFillRect(ctx, CGRectMake(r.size.width / 2 - 2, 0, 4, r.size.height));
  }
  int draws = 0;
};

TEST_F(UITest, DrawRectPaintsThroughTheCurrentContext) {
  root->setBackgroundColor(UIColor::whiteColor());
  auto v = std::make_shared<Crosshair>(CGRectMake(100, 100, 60, 60));
  v->setBackgroundColor(UIColor::clearColor());
  root->addSubview(v);
  host->render();
  EXPECT_GE(v->draws, 1);
  EXPECT_TRUE(near(host->pixelAt(130, 130), {255, 0, 0, 255}, 2));
  EXPECT_TRUE(near(host->pixelAt(110, 130), {255, 255, 255, 255}, 2));
}

TEST_F(UITest, ScriptedRunTapsTypesWaitsAndSavesAScreenshot) {
  auto tf = std::make_shared<UITextField>(CGRectMake(10, 10, 300, 40));
  auto button = std::make_shared<UIButton>(CGRectMake(10, 100, 100, 40));
  int taps = 0;
  button->addTarget(this, [&] { ++taps; }, UIControlEventTouchUpInside);
  root->addSubview(tf);
  root->addSubview(button);
  std::string shot = tempPath("vorandel_ui_script.png");
  // The first tap falls inside the text field (x 10 to 310, y 10 to 50) and gives it the focus,
  // without which the typing would have nowhere to go. Backspace then cuts "hi there" to "hi
  // ther". The second tap hits the middle of the button, at 10 + 100 / 2 and 100 + 40 / 2.
  std::istringstream script("# a comment\ntap 50 30\ntype hi there\nbackspace\ntap 60 120\nwait 0.5\nscreenshot " +
                            shot + "\n");
  std::string err;
  ASSERT_TRUE(host->runScript(script, &err)) << err;
  EXPECT_EQ(tf->text(), "hi ther");
  EXPECT_EQ(taps, 1);
  EXPECT_TRUE(std::filesystem::exists(shot));
  std::filesystem::remove(shot);
  // A tap needs two coordinates, so this line cannot be run. The error must give the line's
  // number, counted from 1.
  std::istringstream bad("tap 1\n");
  EXPECT_FALSE(host->runScript(bad, &err));
  EXPECT_NE(err.find("line 1"), std::string::npos);
}

// A start-up script checks which screen a person sees: by its interface file's name, its short
// screen's twin counting, never one that is hidden or one whose view is not in the window.
TEST_F(UITest, ScriptedRunTellsWhichScreenIsOnShow) {
  auto home = std::make_shared<UIViewController>("HomeScreen-legacy");
  home->setView(std::make_shared<UIView>(CGRectMake(0, 0, 320, 568)));
  auto guide = std::make_shared<UIViewController>("GuideScreen");
  guide->setView(std::make_shared<UIView>(CGRectMake(0, 0, 320, 568)));
  auto away = std::make_shared<UIViewController>("AwayScreen");
  away->setView(std::make_shared<UIView>(CGRectMake(0, 0, 320, 568)));
  // Faded out (a screen's fade leaves it in the window, transparent): no one sees it.
  auto faded = std::make_shared<UIViewController>("FadedScreen");
  faded->setView(std::make_shared<UIView>(CGRectMake(0, 0, 320, 568)));
  root->addSubview(home->view());
  root->addSubview(guide->view());
  root->addSubview(faded->view());
  guide->view()->setHidden(true);
  faded->view()->setAlpha(0);
  struct Case {
    const char* line;
    // A name matches in full or with the "-legacy" ending left off; a mere beginning such as
    // "Home" does not match. The guide is hidden, the faded screen has alpha 0, and the away
    // screen's view was never added to the window. Leaving out the name is an error, not a check
    // that passes.
    bool met;
  } cases[] = {{"expect-screen HomeScreen", true},   {"expect-screen HomeScreen-legacy", true},
               {"expect-screen GuideScreen", false}, {"expect-screen AwayScreen", false},
               {"expect-screen FadedScreen", false}, {"expect-screen Home", false},
               {"expect-screen", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::istringstream script(std::string("wait 0.1\n") + c.line + "\n");
    std::string err;
    EXPECT_EQ(host->runScript(script, &err), c.met) << err;
    if (!c.met) {
      EXPECT_NE(err.find("line 2"), std::string::npos) << err;
    }
  }
  std::istringstream script("expect-screen AwayScreen\n");
  std::string err;
  ASSERT_FALSE(host->runScript(script, &err));
  // The message also lists what is on show, under the full name with its ending, although a script
  // may use the short one.
  EXPECT_NE(err.find("shown: HomeScreen-legacy"), std::string::npos) << err;
}

// ---- SDL2 window host under Xvfb ------------------------------------------------------------

// Starts `Xvfb :n` on the first free display number; stops it on destruction.
class VirtualDisplay {
 public:
  // Returns true only once the server's socket exists, so a client may connect straight away. The
  // pid and display name are stored only then; after a failure pid_ is still -1, the destructor
  // has nothing to stop, and *why holds the reason.
  bool start(std::string* why) {
    if (std::system("command -v Xvfb > /dev/null 2>&1") != 0) {
      *why = "Xvfb is not installed";
      return false;
    }
    for (int n = 91; n < 120; ++n) {
      // A lock file means that the display number is taken, so the search moves on to the next one
      // without starting a server.
      if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      pid_t pid = fork();
      if (pid == 0) {
        std::string disp = ":" + std::to_string(n);
        freopen("/dev/null", "w", stderr);
        freopen("/dev/null", "w", stdout);
        // The size of the screen matters to sdlChild, which expects an automatic scale of 2: a 320
        // x 568 window then needs 640 x 1136 and fits in 800 x 1300, while at 3 it would be 1704
        // high.
        execlp("Xvfb", "Xvfb", disp.c_str(), "-screen", "0", "800x1300x24", "-nolisten", "tcp", (char*)nullptr);
        // Reached only if execlp fails. _exit ends the forked copy at once, without running the
        // test program's exit handlers or flushing output buffers that it inherited from the
        // parent.
        _exit(127);
      }
      if (pid < 0) break;
      // Wait for its socket.
      std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      // Looks up to 100 times, 50 ms apart, so a server gets about five seconds to come up before
      // it is given up.
      for (int i = 0; i < 100; ++i) {
        int status;
        // WNOHANG makes this a mere look: it returns the pid only if the server has already
        // exited, and reaps it. Setting pid to -1 then makes the cleanup below skip it, which
        // matters because kill() with -1 signals every process the user may signal.
        if (waitpid(pid, &status, WNOHANG) == pid) {
          pid = -1;
          break;
        }
        if (std::filesystem::exists(sock)) {
          pid_ = pid;
          display_ = ":" + std::to_string(n);
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // The server is still running but never showed its socket. It is stopped and reaped here, so
      // that trying the next number leaves no stray process behind.
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
    *why = "no X server could start";
    return false;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs in a child process: SDL's video system keeps process-wide state (a D-Bus connection,
// the X libraries) that the parent's leak check should not see. Exit 0: the picture was right;
// 2: no window could open; 1: a wrong picture (reason on stderr).
int sdlChild(const std::string& shot) {
  // A forked child starts with a copy of the parent's memory, so the run loop and the shared
  // application still hold whatever earlier tests left in them.
  RunLoop::main().reset();
  UIApplication::sharedApplication().reset();
  SDLHost::Options opt;
  opt.scale = 0;  // automatic: the 1300-pixel display asks for 2x
  SDLHost sdl(opt);
  std::string err;
  if (!sdl.open(&err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 2;
  }
  if (sdl.scale() != 2.0) {
    std::fprintf(stderr, "scale %g, not 2\n", sdl.scale());
    return 1;
  }
  auto green = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
  green->setBackgroundColor(UIColor::greenColor());
  auto button = std::make_shared<UIButton>(CGRectMake(100, 100, 120, 40));
  button->setBackgroundColor(UIColor::blueColor());
  green->addSubview(button);
  sdl.window().addSubview(green);
  for (int i = 0; i < 5; ++i) sdl.step();
  if (!sdl.screenshot(shot)) {
    std::fprintf(stderr, "no screenshot\n");
    return 1;
  }
  // A short-screen window made elsewhere (as the application delegate does) takes over.
  auto shortWindow = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  shortWindow->setBackgroundColor(UIColor::redColor());
  shortWindow->makeKeyAndVisible();
  // From here the host shows the 320 x 480 red window in place of its own, so the second picture
  // should be 480 * 2 = 960 pixels high and red. The parent checks both.
  sdl.attachWindow(shortWindow);
  for (int i = 0; i < 3; ++i) sdl.step();
  if (!sdl.screenshot(shot + ".short.png")) {
    std::fprintf(stderr, "no second screenshot\n");
    return 1;
  }
  return 0;
}

TEST(SDLHostTest, OpensAWindowUnderXvfbAndTakesAScreenshot) {
  VirtualDisplay x;
  std::string why;
  if (!x.start(&why)) GTEST_SKIP() << "SDL2 host not tested: " << why;
  std::string shot = tempPath("vorandel_ui_sdl.png");
  // A picture left by an earlier run would otherwise pass for this one's.
  std::filesystem::remove(shot);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // The child must never return into the test runner, or it would carry on with the remaining
    // tests as a second process. The exit code is its only answer besides the pictures.
    _exit(sdlChild(shot));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the SDL host crashed";
  // Status 2 is told apart from a wrong picture because a machine where no window can open says
  // nothing about the host. WIFEXITED has to be checked first, as WEXITSTATUS means something only
  // after a normal exit.
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "SDL2 host not tested: no window could open";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The window's picture, read back from the SDL renderer, at 2x.
  cairo_surface_t* png = cairo_image_surface_create_from_png(shot.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 640);
  EXPECT_EQ(cairo_image_surface_get_height(png), 1136);
  auto pixel = [&](int px, int py) {
    // The stride counts bytes, so the row offset is added while the pointer is still a byte
    // pointer. Only after the cast does px count whole 4-byte pixels.
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(png) +
                                             py * cairo_image_surface_get_stride(png))[px];
  };
  EXPECT_TRUE(near(pixel(20, 20), {0, 255, 0, 255}, 2));
  EXPECT_TRUE(near(pixel(2 * 160, 2 * 120), {0, 0, 255, 255}, 2));
  cairo_surface_destroy(png);
  std::filesystem::remove(shot);
  cairo_surface_t* shortPng = cairo_image_surface_create_from_png((shot + ".short.png").c_str());
  ASSERT_EQ(cairo_surface_status(shortPng), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_height(shortPng), 960);
  EXPECT_TRUE(near(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(shortPng))[10], {255, 0, 0, 255}, 2));
  cairo_surface_destroy(shortPng);
  std::filesystem::remove(shot + ".short.png");
}

// The window host's keyboard, as the window system hands it over: each key a key event (Shift
// held in its modifiers), each typed text a text event, through SDL's own queue. Runs in a child
// process on SDL's display-less driver; every edit case is played into a field and a text view,
// and each outcome written to `out` as "field case x<bytes in hex> location length".
int sdlKeysChild(const std::string& out) {
  RunLoop::main().reset();
  UIApplication::sharedApplication().reset();
  SDLHost::Options opt;
  opt.scale = 1;
  SDLHost sdl(opt);
  std::string err;
  if (!sdl.open(&err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 2;
  }
  auto tf = std::make_shared<UITextField>(CGRectMake(10, 40, 300, 31));
  auto tv = std::make_shared<UITextView>(CGRectMake(10, 100, 300, 120));
  sdl.window().addSubview(tf);
  sdl.window().addSubview(tv);
  // Lets the host take every event waiting in the queue.
  auto drain = [&] {
    // The queue is peeked at, not emptied: taking the events out is left to sdl.step(), which is
    // what the test is about. The limit of 100 turns keeps a queue that keeps refilling from
    // hanging the child.
    for (int turn = 0; turn < 100; ++turn) {
      SDL_PumpEvents();
      if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0) break;
      sdl.step();
    }
  };
  auto push = [](const textedit::Step& step) {
    SDL_Event e{};
    if (!step.text.empty()) {
      // A text event holds 31 bytes; a longer text comes in several, cut between characters.
      for (std::size_t at = 0; at < step.text.size();) {
        std::size_t end = std::min(step.text.size(), at + sizeof(e.text.text) - 1);
        while (end < step.text.size() && (static_cast<unsigned char>(step.text[end]) & 0xC0) == 0x80) --end;
        // A fresh, zeroed event for each piece keeps the bytes after the copied text at zero,
        // which ends the string and leaves nothing of a longer piece before it. SDL_PushEvent
        // copies the event, so the variable can be used again.
        e = SDL_Event{};
        e.type = SDL_TEXTINPUT;
        std::memcpy(e.text.text, step.text.data() + at, end - at);
        SDL_PushEvent(&e);
        at = end;
      }
      return;
    }
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.mod = step.shift ? KMOD_LSHIFT : KMOD_NONE;
    switch (step.key) {
      case HeadlessHost::Key::Backspace: e.key.keysym.sym = SDLK_BACKSPACE; break;
      case HeadlessHost::Key::Delete: e.key.keysym.sym = SDLK_DELETE; break;
      case HeadlessHost::Key::Left: e.key.keysym.sym = SDLK_LEFT; break;
      case HeadlessHost::Key::Right: e.key.keysym.sym = SDLK_RIGHT; break;
    }
    SDL_PushEvent(&e);
    // The same event is reused, so the release carries the key and the modifiers of its press.
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
  };
  std::ofstream o(out);
  const auto& cases = textedit::cases();
  for (int kind = 0; kind < 2; ++kind)
    for (std::size_t i = 0; i < cases.size(); ++i) {
      std::string text;
      NSRange sel;
      if (kind == 0) {
        tf->setText("");
        tf->becomeFirstResponder();
      } else {
        tv->setText("");
        tv->becomeFirstResponder();
      }
      for (const auto& step : cases[i].steps) {
        push(step);
        drain();
      }
      text = kind == 0 ? tf->text() : tv->text();
      sel = kind == 0 ? tf->selectedRange() : tv->selectedRange();
      o << kind << ' ' << i << " x";
      // "hi" is written as x68,69, and an empty text as a lone x. That leading letter keeps the
      // column from being blank, which would shift the numbers when the parent reads the line with
      // >>. The stream goes back to decimal for the selection.
      for (unsigned char c : text) o << std::hex << static_cast<int>(c) << std::dec << ',';
      o << " " << sel.location << ' ' << sel.length << '\n';
    }
  return o.good() ? 0 : 1;
}

TEST(SDLHostTest, ArrowKeysShiftAndTypingComeThroughTheWindowsEventQueue) {
  const std::string out = tempPath("vorandel_ui_sdl_keys.txt");
  std::filesystem::remove(out);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The results stream is a local of sdlKeysChild, so its destructor has flushed the file by the
    // time _exit runs; _exit itself would not do it.
    _exit(sdlKeysChild(out));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the SDL host crashed";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "SDL's display-less driver opened no window";
  std::ifstream in(out);
  const auto& cases = textedit::cases();
  std::size_t read = 0;
  int kind = 0;
  std::size_t i = 0;
  std::string hex;
  std::size_t location = 0, length = 0;
  while (in >> kind >> i >> hex >> location >> length) {
    ASSERT_LT(i, cases.size());
    SCOPED_TRACE(std::string(kind == 0 ? "field: " : "text view: ") + cases[i].name);
    std::string text;
    // Drops the leading x, then turns each part between commas back into one byte. An empty text
    // leaves no parts and so gives an empty string.
    std::istringstream bytes(hex.substr(1));
    for (std::string b; std::getline(bytes, b, ',');)
      if (!b.empty()) text += static_cast<char>(std::stoi(b, nullptr, 16));
    EXPECT_EQ(text, cases[i].text);
    EXPECT_EQ(NSMakeRange(location, length), cases[i].selection);
    ++read;
  }
  // The loop just ends at a line it cannot read, so an empty or cut-off file would pass without
  // this count: one line per case for the field and one for the text view.
  EXPECT_EQ(read, 2 * cases.size());
  std::filesystem::remove(out);
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

// ---- the application loop ------------------------------------------------------------------

struct LaunchLog {
  // UIApplicationMain creates the delegate itself and the test never holds it, so the callbacks
  // record into this list shared by the whole process.
  static std::vector<std::string>& entries() {
    static std::vector<std::string> e;
    return e;
  }
};

class TestAppDelegate : public UIApplicationDelegate {
 public:
  bool applicationDidFinishLaunchingWithOptions(UIApplication*, const Value&) override {
    LaunchLog::entries().push_back("launched");
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    auto vc = std::make_shared<UIViewController>();
    window->setRootViewController(vc);
    auto button = std::make_shared<UIButton>(CGRectMake(100, 30, 120, 40));
    button->addTarget(this, [] { LaunchLog::entries().push_back("tapped"); }, UIControlEventTouchUpInside);
    vc->view()->addSubview(button);
    window->makeKeyAndVisible();
    return true;
  }
  void applicationDidBecomeActive(UIApplication*) override { LaunchLog::entries().push_back("active"); }
  void applicationWillTerminate(UIApplication*) override { LaunchLog::entries().push_back("terminate"); }
  std::shared_ptr<UIWindow> window;
};

TEST(ApplicationMainTest, HeadlessScriptedRunDrivesTheDelegatesWindow) {
  RunLoop::main().reset();
  UIApplication::sharedApplication().reset();
  registerApplicationDelegateClass("TestAppDelegate", [] { return std::make_shared<TestAppDelegate>(); });
    std::string script = tempPath("vorandel_ui_main.script");
  std::string shot = tempPath("vorandel_ui_main.png");
  {
    // The inner block closes the stream, so the script is complete on disk before
    // UIApplicationMain opens it. Its tap at (160, 50) is the middle of the delegate's button: 100
    // + 120 / 2, 30 + 40 / 2.
    std::ofstream out(script);
    out << "tap 160 50\nwait 0.2\nscreenshot " << shot << "\n";
  }
  setenv("VORANDEL_HOST", "headless", 1);
  setenv("VORANDEL_SCRIPT", script.c_str(), 1);
  char arg0[] = "vorandel";
  char* argv[] = {arg0, nullptr};
  int rc = UIApplicationMain(1, argv, nullptr, "TestAppDelegate");
  unsetenv("VORANDEL_SCRIPT");
  unsetenv("VORANDEL_HOST");
  EXPECT_EQ(rc, 0);
  // The order shows that the script starts only once the application is active, and that its end
  // shuts the application down properly through the delegate.
  EXPECT_EQ(LaunchLog::entries(), (std::vector<std::string>{"launched", "active", "tapped", "terminate"}));
  // The short-screen window gives a 320 x 480 picture (at 2x).
  cairo_surface_t* png = cairo_image_surface_create_from_png(shot.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_height(png), 960);
  cairo_surface_destroy(png);
  std::filesystem::remove(shot);
  std::filesystem::remove(script);
  // A delegate name that nobody registered makes the call return 1 and not start a loop. The two
  // environment variables are already unset by now.
  EXPECT_EQ(UIApplicationMain(1, argv, nullptr, "NoSuchDelegate"), 1);
  RunLoop::main().reset();
  UIApplication::sharedApplication().reset();
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

// An alert whose own look is replaced: drawRect paints nothing, its parts are hidden.
class PlainOverlay : public UIAlertView {
 public:
  void drawRect(const CGRect&) override {}
  void layoutSubviews() override {
    // The base class goes first, so that hiding is the last step: a part that it adds or shows
    // during its own layout still ends up hidden.
    UIAlertView::layoutSubviews();
    for (auto& s : subviews()) s->setHidden(true);
  }
};

TEST_F(UITest, AlertSubclassCanReplaceTheLook) {
  root->setBackgroundColor(UIColor::whiteColor());
  auto plain = std::make_shared<PlainOverlay>();
  plain->show();
  plain->setBounds(CGRectMake(0, 0, 100, 60));
  wait(0.3);
  host->render();
  EXPECT_EQ(plain->center(), CGPointMake(160, 284));
  // Only the dimming cover shows where the box would be.
  RGBA p = unpack(host->pixelAt(160, 284));
  // The root is white, and 255 * 0.6 = 153: the pixel is white dimmed to 60 percent, with no box
  // painted over it.
  EXPECT_NEAR(p.r, 153, 3);
  EXPECT_NEAR(p.b, 153, 3);
  plain->dismissWithClickedButtonIndex(0, false);
  auto stock = std::make_shared<UIAlertView>("T", "", nullptr, "OK");
  stock->show();
  wait(0.3);
  RGBA q = unpack(host->pixelAt(30, 284));
  // The dimmed white background is grey, with red and blue equal, so a clear lead of blue can only
  // come from the box itself.
  EXPECT_GT(q.b, q.r + 20);  // the stock box is blue
}

}  // namespace
}  // namespace uitest
