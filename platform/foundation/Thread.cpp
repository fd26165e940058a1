/*
 * Runs work on detached threads and keeps BackgroundWork's count of it: begin() is called on the
 * starting thread, and one end() answers it, from the new thread when its work is over or from the
 * catch when no thread started.
 */
#include "platform/foundation/Thread.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

namespace platform {

void NSThread::detachNewThread(std::function<void()> fn, std::function<void()> onFailure) {
  struct Work {
    std::function<void()> fn, onFailure;
  };
  // Shared, so both functions are still held here for the catch when std::thread throws and its
  // copy of the lambda is gone.
  auto work = std::make_shared<Work>(Work{std::move(fn), std::move(onFailure)});
  BackgroundWork::begin();
  try {
    std::thread([work] {
      {
        BackgroundWork::Scope tracked;
        if (!runLoggingExceptions("a detached thread", work->fn) && work->onFailure)
          runLoggingExceptions("a detached thread's failure path", work->onFailure);
        // Its captures are released while the thread still counts as busy.
        work->fn = nullptr;
        work->onFailure = nullptr;
      }
      BackgroundWork::end();
    }).detach();
  } catch (const std::system_error& e) {
    BackgroundWork::end();
    logLine(std::string("a detached thread could not start: ") + e.what());
    if (work->onFailure) runLoggingExceptions("a detached thread's failure path", work->onFailure);
  }
}

bool NSThread::isMainThread() { return RunLoop::isMainThread(); }

void NSThread::sleepForTimeInterval(double seconds) { BackgroundWork::sleepFor(seconds); }

int processorCount() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency() gives 0 when the number is unknown; callers then get 1.
  return n ? static_cast<int>(n) : 1;
}

}  // namespace platform
