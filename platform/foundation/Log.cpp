/*
 * Writes time-stamped lines to standard error, one thread at a time, and turns exceptions into
 * such lines.
 */
#include "platform/foundation/Log.h"

#include "platform/foundation/Date.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>

namespace platform {

void logLine(const std::string& text) {
  static std::mutex m;
  NSDateFormatter f("yyyy-MM-dd HH:mm:ss.SSS");
  std::string stamp = f.stringFromDate(Date::date());
  std::lock_guard<std::mutex> g(m);
  std::fprintf(stderr, "%s Vorandel: %s\n", stamp.c_str(), text.c_str());
}

// Three characters give "***" and forty give "****", so a length shows only below four.
std::string maskSecretForLog(const std::string& secret) { return std::string(std::min<size_t>(secret.size(), 4), '*'); }

bool runLoggingExceptions(std::string_view where, const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    logLine(std::string(where) + " failed: " + e.what());
  } catch (...) {
    logLine(std::string(where) + " failed: unknown exception");
  }
  // Reached only after one of the handlers above has logged.
  return false;
}

}  // namespace platform
