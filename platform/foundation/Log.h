#pragma once
// NSLog: a formatted line on standard error, with the time and "Vorandel" in front.
#include "platform/foundation/Strings.h"

#include <functional>

namespace platform {

void logLine(const std::string& text);
// Runs `fn`; whatever it throws is logged with `where` and goes no further (false). For the
// places nothing may unwind past: a worker thread's loop, the run loop, a callback from C.
bool runLoggingExceptions(std::string_view where, const std::function<void()>& fn);
template <typename... Args>
void NSLog(std::string_view format, const Args&... args) {
  logLine(stringWithFormat(format, args...));
}

}  // namespace platform
