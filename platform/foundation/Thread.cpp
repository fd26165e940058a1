#include "platform/foundation/Thread.h"

#include "platform/foundation/RunLoop.h"

#include <chrono>
#include <thread>

namespace platform {

void NSThread::detachNewThread(std::function<void()> fn) {
  BackgroundWork::begin();
  std::thread([fn = std::move(fn)]() mutable {
    {
      BackgroundWork::Scope tracked;
      fn();
      // Its captures are released while the thread still counts as busy.
      fn = nullptr;
    }
    BackgroundWork::end();
  }).detach();
}

bool NSThread::isMainThread() { return RunLoop::isMainThread(); }

void NSThread::sleepForTimeInterval(double seconds) { BackgroundWork::sleepFor(seconds); }

int processorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? static_cast<int>(n) : 1;
}

}  // namespace platform
