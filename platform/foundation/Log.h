#pragma once
// NSLog: a formatted line on standard error, with the time and "Vorandel" in front.
#include "platform/foundation/Strings.h"

#include <functional>

namespace platform {

void logLine(const std::string& text);
// A secret shortened for a log line: "" stays "", anything else becomes its length in stars capped
// at four, so a log never carries a key or a token in clear.
std::string maskSecretForLog(const std::string& secret);
// Runs `fn`; whatever it throws is logged with `where` and goes no further (false). For the
// places nothing may unwind past: a worker thread's loop, the run loop, a callback from C.
bool runLoggingExceptions(std::string_view where, const std::function<void()>& fn);
template <typename... Args>
void NSLog(std::string_view format, const Args&... args) {
  logLine(stringWithFormat(format, args...));
}

}  // namespace platform
