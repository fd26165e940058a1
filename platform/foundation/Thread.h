#pragma once
// Threads (NSThread): detached background threads, the main-thread test, sleeping.
//
// What this stand-in leaves out: thread dictionaries, priorities, cancelling a thread.
#include <functional>

namespace platform {

class NSThread {
 public:
  // detachNewThreadSelector:toTarget:withObject: — runs `fn` on a new detached thread.
  static void detachNewThread(std::function<void()> fn);
  static bool isMainThread();
  // Real time, whatever the run loop's clock.
  static void sleepForTimeInterval(double seconds);
};

// Number of processors (NSProcessInfo processorCount).
int processorCount();

}  // namespace platform
