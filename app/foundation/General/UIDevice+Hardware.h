#pragma once
// The device's hardware model code ("hw.machine" through the system-control call) and the two
// names the app derives from it.
#include <optional>
#include <string>

struct UIDeviceHardware {
  // The model code.
  static std::string platform();
  // Display name from the model table; empty optional for a code the table does not know.
  static std::optional<std::string> platformString();
  // Report name from the model table; empty optional when the model has none.
  static std::optional<std::string> deviceString();
  // The same for a given code (tests and callers holding a code).
  static std::optional<std::string> platformStringForCode(const std::string& code);
  static std::optional<std::string> deviceStringForCode(const std::string& code);
  // Tests: the code platform() answers from now on (empty: back to the environment).
  static void setPlatformForTesting(const std::string& code);
};
