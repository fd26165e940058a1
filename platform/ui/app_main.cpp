/*
 * Starts an application and turns the outcome into an exit code. Delegate factories go into a map
 * keyed by class name, and that has to happen before UIApplicationMain looks its name up, or the
 * run ends with 1. The run then goes to an SDL window or, when none is wanted or can be opened, to
 * a headless host driven by a script or by the main run loop.
 */
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/host.h"
#include "platform/ui/nib.h"

namespace platform {

namespace {
// A function-local static is built on first call, so registrations made during static
// initialisation work in whatever order the source files are initialised.
std::map<std::string, ApplicationDelegateFactory>& delegateClasses() {
  static std::map<std::string, ApplicationDelegateFactory> classes;
  return classes;
}

bool wantsWindow() {
  const char* host = std::getenv("VORANDEL_HOST");
  if (host && std::string(host) == "headless") return false;
  if (host && std::string(host) == "window") return true;
  // Any other VORANDEL_HOST value lands here too. Only the presence of a variable counts: DISPLAY
  // set to an empty string still asks for a window.
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}
}  // namespace

void registerApplicationDelegateClass(const std::string& name, ApplicationDelegateFactory factory) {
  delegateClasses()[name] = std::move(factory);
}

namespace {
int runApplication(const std::string& delegateClassName) {
  auto it = delegateClasses().find(delegateClassName);
  if (it == delegateClasses().end()) {
    std::cerr << "UIApplicationMain: no application delegate class named \"" << delegateClassName << "\"\n";
    return 1;
  }
  UIApplication& app = UIApplication::sharedApplication();
  app.setDelegate(it->second());

  if (wantsWindow()) {
    SDLHost sdl(SDLHost::Options{});
    std::string err;
    // Launching waits until the window is open, so a failed open falls through to the headless
    // path with finishLaunching not yet called, and it runs once either way.
    if (sdl.open(&err)) {
      app.finishLaunching();
      if (auto key = app.keyWindowShared()) sdl.attachWindow(key);
      sdl.run();
      app.enterBackground();
      app.terminate();
      return 0;
    }
    std::cerr << "UIApplicationMain: no window (" << err << "), running headless\n";
  }
  const char* script = std::getenv("VORANDEL_SCRIPT");
  HeadlessHost host(CGSizeMake(320, 568), 2.0, /*virtualClock=*/script != nullptr);
  app.finishLaunching();
  if (auto key = app.keyWindowShared()) host.attachWindow(key);
  if (script) {
    std::ifstream in(script);
    if (!in) {
      std::cerr << "UIApplicationMain: cannot read script " << script << "\n";
      return 1;
    }
    std::string err;
    bool ok = host.runScript(in, &err);
    if (!ok) std::cerr << "UIApplicationMain: " << script << ": " << err << "\n";
    app.terminate();
    return ok ? 0 : 1;
  }
  RunLoop::main().run();
  app.terminate();
  return 0;
}
}  // namespace

int UIApplicationMain(int argc, char** argv, const char* principalClassName, const std::string& delegateClassName) {
  (void)principalClassName;
  // An interface file or a picture the build did not put in the resource folder ends the run with
  // one line that names the file and the folder looked in, not with an uncaught exception.
  try {
    return runApplication(delegateClassName);
  } catch (const NibLoadError& e) {
    std::string program = argc > 0 && argv && argv[0] ? argv[0] : "vorandel";
    // "/opt/bin/demo" becomes "demo"; a name without a slash stays whole.
    if (auto slash = program.rfind('/'); slash != std::string::npos) program.erase(0, slash + 1);
    std::cerr << program << ": cannot go on, a resource is missing (the build did not make it: build the app again): "
              << e.what() << "\n";
    return 1;
  }
}

}  // namespace platform
