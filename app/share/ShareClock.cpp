/*
 * Supplies the current time from a replaceable source: the source is copied under the lock but
 * called outside it, so a slow source blocks nobody and may itself call these functions.
 */
#include "app/share/ShareClock.h"

#include <mutex>

#include "platform/foundation/Date.h"

namespace {
std::mutex& sourceMutex() {
  static std::mutex m;
  return m;
}
std::function<double()>& source() {
  static std::function<double()> s;
  return s;
}
}  // namespace

double shareNowTime() {
  std::function<double()> s;
  {
    std::lock_guard<std::mutex> lock(sourceMutex());
    s = source();
  }
  return s ? s() : platform::timeIntervalSince1970Now();
}

void setShareNowTimeSource(std::function<double()> s) {
  std::lock_guard<std::mutex> lock(sourceMutex());
  source() = std::move(s);
}
