/*
 * Finds the hardware model code and looks up the two names that belong to it in one fixed table.
 * The lookups without an argument ask platform() first, so a code set for tests changes them too.
 * That code is the one piece of state that changes, and its mutex guards both reading and writing
 * it.
 */
#include "app/foundation/General/UIDevice+Hardware.h"

#include <cstdlib>
#include <mutex>

#include "platform/system/Device.h"

namespace {
struct ModelEntry {
  const char* code;
  const char* platformString;  // nullptr: none
  const char* deviceString;    // nullptr: none
};
// Looked up in this order; the first equal code wins.
constexpr ModelEntry kModels[] = {
    {"iPhone1,1", "iPhone 1", "iPhone_1"},   {"iPhone1,2", "iPhone 3G", "iPhone_3G"},
    {"iPhone2,1", "iPhone 3GS", "iPhone_3GS"}, {"iPhone3,1", "iPhone 4", "iPhone_4"},
    {"iPhone4,1", "iPhone 4S", "iPhone_4S"}, {"iPod1,1", "iPod Touch", "iPod_Touch_1"},
    {"iPod2,1", "iPod Touch", "iPod_Touch_2"}, {"iPod4,1", "iPod Touch", nullptr},
    {"iPod5,1", "iPod Touch 5", nullptr},    {"iPad1,1", "iPad 1", "iPad_1"},
    {"iPhone5,2", "iPhone 5", nullptr},
};

std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}
std::string& overrideCode() {
  static std::string code;
  return code;
}

// Compares the whole code: "iPhone3,3" does not match "iPhone3,1" and gives a null pointer.
const ModelEntry* find(const std::string& code) {
  for (const auto& m : kModels)
    if (code == m.code) return &m;
  return nullptr;
}
}  // namespace

std::string UIDeviceHardware::platform() {
  {
    std::lock_guard<std::mutex> lock(overrideMutex());
    if (!overrideCode().empty()) return overrideCode();
  }
  // The system-control value "hw.machine": its length first, then the value.
  size_t size = 0;
  // On failure the code is an empty string, which no table row holds, so both names come back as
  // empty optionals.
  if (platform::sysctlbyname("hw.machine", nullptr, &size, nullptr, 0) != 0 || size == 0) return std::string();
  std::string buffer(size, '\0');
  if (platform::sysctlbyname("hw.machine", buffer.data(), &size, nullptr, 0) != 0) return std::string();
  // The length counts the closing null character: the nine characters of "iPhone3,1" arrive as ten
  // bytes. Stopping at the first null keeps it out of the string, where it would make the
  // comparison in find() fail.
  return std::string(buffer.c_str());
}

std::optional<std::string> UIDeviceHardware::platformStringForCode(const std::string& code) {
  const ModelEntry* m = find(code);
  if (!m || !m->platformString) return std::nullopt;
  return std::string(m->platformString);
}

std::optional<std::string> UIDeviceHardware::deviceStringForCode(const std::string& code) {
  const ModelEntry* m = find(code);
  if (!m || !m->deviceString) return std::nullopt;
  return std::string(m->deviceString);
}

std::optional<std::string> UIDeviceHardware::platformString() { return platformStringForCode(platform()); }
std::optional<std::string> UIDeviceHardware::deviceString() { return deviceStringForCode(platform()); }

void UIDeviceHardware::setPlatformForTesting(const std::string& code) {
  std::lock_guard<std::mutex> lock(overrideMutex());
  overrideCode() = code;
}
