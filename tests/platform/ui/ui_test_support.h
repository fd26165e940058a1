#pragma once
// Shared by the ui tests: a fixture that gives each test a fresh virtual clock, application
// state and headless screen, and small pixel helpers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/alert.h"
#include "platform/ui/host.h"
#include "platform/ui/view_controller.h"

namespace uitest {

using namespace platform;

class UITest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
    UIMenuController::sharedMenuController().reset();
    UIResponder::forceResign();
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, true);
    root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
    root->setBackgroundColor(UIColor::blackColor());
    host->window().addSubview(root);
  }
  void TearDown() override {
    UIMenuController::sharedMenuController().reset();
    UIResponder::forceResign();
    host.reset();
    root.reset();
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
  }
  // Runs the loop until nothing is due for `seconds`.
  void wait(double seconds) { host->wait(seconds); }

  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<UIView> root;
};

// A file name in the temporary folder that no other test process uses.
inline std::string tempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + name)).string();
}

struct RGBA {
  int r, g, b, a;
};
inline RGBA unpack(uint32_t p) {
  return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF),
          static_cast<int>(p >> 24)};
}
// True when every channel is within `tol` of the expected colour.
inline ::testing::AssertionResult near(uint32_t pixel, RGBA want, int tol) {
  RGBA got = unpack(pixel);
  if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol &&
      std::abs(got.a - want.a) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a
                                       << ") not within " << tol << " of (" << want.r << ", " << want.g << ", "
                                       << want.b << ", " << want.a << ")";
}

}  // namespace uitest
