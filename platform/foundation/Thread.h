#pragma once
// Threads (NSThread): detached background threads, the main-thread test, sleeping.
//
// What this stand-in leaves out: thread dictionaries, priorities, cancelling a thread.
#include <functional>

namespace platform {

class NSThread {
 public:
  // detachNewThreadSelector:toTarget:withObject: — runs `fn` on a new detached thread. What `fn`
  // throws ends it as a dispatch worker's task ends: logged, and the process goes on; then
  // `onFailure` (when given) runs on that thread, the work's own way of ending as failed (an
  // overlay closed, a notice shown). A thread that cannot be started fails the same way, with
  // `onFailure` run on the calling thread.
  static void detachNewThread(std::function<void()> fn, std::function<void()> onFailure = nullptr);
  static bool isMainThread();
  // On the run loop's clock: real time normally; with the virtual clock a background thread parks
  // until the loop's time reaches the end (like a timed wait), and the main thread moves the
  // clock forward (BackgroundWork::sleepFor).
  static void sleepForTimeInterval(double seconds);
};

// Number of processors (NSProcessInfo processorCount).
int processorCount();

}  // namespace platform
