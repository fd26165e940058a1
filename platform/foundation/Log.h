#pragma once
// NSLog: a formatted line on standard error, with the time and "Vorandel" in front.
#include "platform/foundation/Strings.h"

namespace platform {

void logLine(const std::string& text);
template <typename... Args>
void NSLog(std::string_view format, const Args&... args) {
  logLine(stringWithFormat(format, args...));
}

}  // namespace platform
