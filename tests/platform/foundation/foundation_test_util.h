/*
 * Gives each test a scratch home folder by pointing an environment variable at it, then restores
 * the process-wide environment, which later tests share.
 */
#pragma once
// A fresh VORANDEL_HOME (and optionally VORANDEL_RESOURCES) per test, removed afterwards.
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ftest {

inline std::string makeTempDir(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string("vorandel-") + tag + "-XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, hence the mutable string; failure returns an empty
  // path.
  char* p = mkdtemp(pattern.data());
  return p ? std::string(p) : std::string();
}

class HomeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = makeTempDir("home");
    const char* old = std::getenv("VORANDEL_HOME");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    if (old) oldHome_ = old;
    hadHome_ = old != nullptr;
    setenv("VORANDEL_HOME", home_.c_str(), 1);
    platform::NSUserDefaults::resetStandardUserDefaults();
  }
  void TearDown() override {
    // Runs while the variable still names the temporary home.
    platform::NSUserDefaults::resetStandardUserDefaults();
    if (hadHome_) setenv("VORANDEL_HOME", oldHome_.c_str(), 1);
    else unsetenv("VORANDEL_HOME");
    std::error_code ec;
    // The error_code overload reports failure without throwing out of TearDown.
    std::filesystem::remove_all(home_, ec);
  }
  std::string home_;
  std::string oldHome_;
  // Tells a variable set to "" from an unset one.
  bool hadHome_ = false;
};

}  // namespace ftest
