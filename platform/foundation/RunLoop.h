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

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
  // Called on the main thread after a switch moved "now" (by `jump` seconds), so that whoever keeps
  // loop times of their own keeps their distance from now, as the timers do.
  void addClockJumpListener(std::function<void(double jump)> listener);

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
  friend struct ParkingAccess;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Work on other threads that the virtual clock waits for before it jumps ahead: blocks queued or
// running on dispatch queues, threads started with NSThread::detachNewThread and the platform's own
// helper threads (the camera's frame thread). Work counts from the moment it is asked for (before
// its thread runs) until it finishes or parks in a platform wait (a semaphore, a group, a synchronous
// hand-off to the main thread, a timed wait or sleep), so a test never stalls on work that waits for
// the clock itself, and the clock never jumps past work that has not started yet.
//
// With the virtual clock, timed waits and sleeps on other threads run on loop time: the deadline is
// a timer on the main loop, and the thread wakes (and counts as busy again) when the test's
// advance() or runUntil() reaches it. On the main thread a sleep moves the virtual clock forward.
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
  // NSThread sleepForTimeInterval: parks on the loop's clock (see above).
  static void sleepFor(double seconds);

  // The waiting spots of one wait primitive (a semaphore, a group, a hand-off). The side that
  // makes a waiter's condition true un-parks it at once (wakeOne/wakeAll, with the primitive's own
  // mutex held, followed by a notify_all), so the clock never sees a moment where a woken thread
  // still looks parked; a waiter that wakes and finds its condition still false parks again.
  class ParkingLot {
   public:
    // Waits on `cv` with `lk` (the primitive's mutex) held until `ready()` or until `seconds` of
    // loop time pass (negative: no limit; 0: no wait). Returns ready()'s last answer.
    bool wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, const std::function<bool()>& ready,
              double seconds = -1);
    // Un-parks the longest-waiting parked waiter / every waiter.
    void wakeOne();
    void wakeAll();

    struct Ticket;

   private:
    std::mutex m_;  // a leaf lock: the loop's deadline timers un-park without the primitive's mutex
    std::vector<Ticket*> tickets_;
    friend struct ParkingAccess;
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
