#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/host.h"

namespace platform {

namespace {
std::map<std::string, ApplicationDelegateFactory>& delegateClasses() {
  static std::map<std::string, ApplicationDelegateFactory> classes;
  return classes;
}

bool wantsWindow() {
  const char* host = std::getenv("VORANDEL_HOST");
  if (host && std::string(host) == "headless") return false;
  if (host && std::string(host) == "window") return true;
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}
}  // namespace

void registerApplicationDelegateClass(const std::string& name, ApplicationDelegateFactory factory) {
  delegateClasses()[name] = std::move(factory);
}

int UIApplicationMain(int argc, char** argv, const char* principalClassName, const std::string& delegateClassName) {
  (void)argc;
  (void)argv;
  (void)principalClassName;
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

}  // namespace platform
