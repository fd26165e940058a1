#pragma once
// The main run loop: one loop on the process's main thread serves the main queue, timers, delayed
// performs, animations and input events. Tests drive it with a virtual clock: time moves only when
// the test advances it, and everything due runs in time order, so 20- and 120-second timeouts and
// 0.3-second animations finish instantly and always the same way.
//
// What this stand-in leaves out: run loops on other threads (timers and delayed performs are always
// scheduled on the main loop, whichever thread schedules them), run-loop modes (everything runs in
// the default mode), input sources other than posted tasks.
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class RunLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = uint64_t;

  static RunLoop& main();
  // True on the process's initial thread (the one that runs main()).
  static bool isMainThread();

  // --- the clock ---------------------------------------------------------------------------------
  // Seconds on the loop's clock: monotonic real time, or the virtual time when it is on.
  double now() const;
  // Virtual clock on: time stands still except in advance() and runUntil(). Switching it on starts
  // virtual time at the current real reading. Main thread only.
  void setVirtualClock(bool enabled);
  bool usesVirtualClock() const;

  // --- driving the loop (main thread only) -------------------------------------------------------
  // Runs posted tasks and every timer due within the next `seconds`, in time order; with the virtual
  // clock the time jumps from one due timer to the next and ends exactly `seconds` later; with the
  // real clock it waits.
  void advance(double seconds);
  // Runs the loop until `predicate` is true (checked after every task) or `limitSeconds` of loop time
  // pass (virtual time jumps to the next due timer when nothing else is pending). Returns the
  // predicate's last answer.
  bool runUntil(const std::function<bool()>& predicate, double limitSeconds);
  // Runs the tasks already posted and the timers already due, without waiting. True if anything ran.
  bool runPending();
  // Runs until stop() (the app's loop).
  void run();
  void stop();

  // --- work --------------------------------------------------------------------------------------
  // From any thread: runs `task` on the main thread, after the tasks posted before it.
  void post(Task task);
  // From any thread: runs `task` on the main thread `delay` seconds from now on the loop's clock.
  TimerId schedule(double delay, Task task);
  // Cancels a scheduled task that has not started; false when it already ran or was cancelled.
  bool cancel(TimerId id);
  // Called on the main thread after every turn of the loop with the clock's reading (animations).
  TimerId addObserver(std::function<void(double now)> observer);
  void removeObserver(TimerId id);

  // The dispatch module tells the loop whether blocks are queued or running on other queues: with
  // the virtual clock, runUntil() lets that work finish (and post back) before it jumps time ahead
  // to the next timer. Blocks waiting in a semaphore or group wait do not count as running.
  static void setBackgroundWorkProbe(std::function<bool()> probe);

  // Tests: drop pending tasks, timers and observers and return to the real clock.
  void reset();
  // Number of tasks and timers waiting (tests).
  size_t pendingCount() const;

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  ~RunLoop();

 private:
  RunLoop();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Work on other threads that the virtual clock waits for before it jumps ahead: blocks queued or
// running on dispatch queues and threads started with NSThread::detachNewThread. A tracked thread
// that parks in a wait (a semaphore, a group, a synchronous hand-off to the main thread) is not
// counted while it waits, so a test never stalls on work that waits for the clock itself.
class BackgroundWork {
 public:
  static void begin();
  static void end();
  // Whether queued or running work exists that is not parked in a wait.
  static bool busy();
  // Marks the calling thread as running tracked work for the scope's life.
  class Scope {
   public:
    Scope();
    ~Scope();
  };
  // Parks the calling thread (when it runs tracked work) for the scope's life.
  class WaitScope {
   public:
    WaitScope();
    ~WaitScope();

   private:
    bool counted_;
  };
  // The waiting spots of one wait primitive (a semaphore, a group, a hand-off), used with the
  // primitive's own mutex held. The thread that wakes waiters un-parks them at once, so the clock
  // never sees a moment where a woken thread still looks parked.
  class ParkingLot {
   public:
    // Before waiting; true when the calling thread was counted as parked.
    bool park();
    // When waking one waiter / every waiter.
    void wakeOne();
    void wakeAll();
    // After the wait, whatever ended it, with park()'s answer.
    void leave(bool counted);

   private:
    long parked_ = 0;    // counted waiters not yet woken
    long credited_ = 0;  // woken (already un-parked) but not yet left
  };
};

// NSTimer on the main run loop. A scheduled timer is kept alive by the loop until it is invalidated
// (a one-shot timer invalidates itself after firing).
class NSTimer : public std::enable_shared_from_this<NSTimer> {
 public:
  using Callback = std::function<void(NSTimer&)>;

  static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval(double interval, bool repeats,
                                                                 Callback callback,
                                                                 Value userInfo = {});
  // A timer that is not scheduled yet (see addToRunLoop()).
  static std::shared_ptr<NSTimer> timerWithTimeInterval(double interval, bool repeats,
                                                        Callback callback, Value userInfo = {});
  void addToRunLoop();

  void invalidate();
  bool isValid() const;
  // Fires now (a one-shot timer is then invalid); a repeating timer keeps its schedule.
  void fire();
  double timeInterval() const { return interval_; }
  bool repeats() const { return repeats_; }
  // Loop-clock time of the next firing.
  double fireDate() const;
  const Value& userInfo() const { return userInfo_; }

  NSTimer(double interval, bool repeats, Callback callback, Value userInfo);
  ~NSTimer();

 private:
  void arm(double fireAt);
  void onFire();
  double interval_;
  bool repeats_;
  Callback callback_;
  Value userInfo_;
  mutable std::shared_ptr<struct TimerState> state_;
};

// performSelector:withObject:afterDelay: — runs `fn` on the main loop after `delay` seconds; the
// request is remembered by (target, selector, object) for cancelling.
void performSelectorAfterDelay(const void* target, std::string_view selector, std::function<void()> fn,
                               double delay, const void* object = nullptr);
// cancelPreviousPerformRequestsWithTarget:selector:object: — cancels the matching pending requests.
void cancelPreviousPerformRequestsWithTarget(const void* target, std::string_view selector,
                                             const void* object = nullptr);
// cancelPreviousPerformRequestsWithTarget: — cancels every pending request of `target`.
void cancelPreviousPerformRequestsWithTarget(const void* target);
// performSelectorOnMainThread:withObject:waitUntilDone: — when waiting: inline if already on the
// main thread, else posted to the main loop and returns after it ran; without waiting: posted to
// the main loop (from the main thread too, behind what is already posted).
void performSelectorOnMainThread(std::function<void()> fn, bool waitUntilDone);

}  // namespace platform
