#include "platform/foundation/RunLoop.h"

#include "platform/foundation/Log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "RunLoop: %s\n", what);
  std::abort();
}

double realSeconds() {
  using namespace std::chrono;
  static const auto origin = steady_clock::now();
  return duration_cast<duration<double>>(steady_clock::now() - origin).count();
}

std::mutex& probeMutex() {
  static std::mutex m;
  return m;
}
std::function<bool()>& probeSlot() {
  static std::function<bool()> p;
  return p;
}
std::atomic<long> gWork{0};
std::atomic<long> gWaiting{0};
thread_local int tTracked = 0;

bool backgroundBusy() {
  if (BackgroundWork::busy()) return true;
  std::function<bool()> p;
  {
    std::lock_guard<std::mutex> g(probeMutex());
    p = probeSlot();
  }
  return p && p();
}

}  // namespace

void BackgroundWork::begin() { gWork.fetch_add(1); }
void BackgroundWork::end() { gWork.fetch_sub(1); }
bool BackgroundWork::busy() { return gWork.load() - gWaiting.load() > 0; }
BackgroundWork::Scope::Scope() { ++tTracked; }
BackgroundWork::Scope::~Scope() { --tTracked; }

struct RunLoop::Impl {
  mutable std::mutex m;
  std::condition_variable cv;
  std::deque<Task> posted;
  using Key = std::pair<double, uint64_t>;
  std::map<Key, Task> timers;
  std::unordered_map<uint64_t, Key> timerKeys;
  std::map<uint64_t, std::function<void(double)>> observers;
  std::vector<std::function<void(double)>> clockJumpListeners;
  uint64_t nextId = 1;
  bool virtualClock = false;
  double virtualNow = 0;
  bool stopRequested = false;

  double nowLocked() const { return virtualClock ? virtualNow : realSeconds(); }

  // Runs the tasks posted so far; true if any ran. `pred` is checked after each one.
  bool runPosted(const std::function<bool()>* pred, bool* satisfied) {
    size_t n;
    {
      std::lock_guard<std::mutex> g(m);
      n = posted.size();
    }
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      Task t;
      {
        std::lock_guard<std::mutex> g(m);
        if (posted.empty()) break;
        t = std::move(posted.front());
        posted.pop_front();
      }
      // A task that throws is that task's failure: the loop and the tasks after it go on.
      runLoggingExceptions("a task on the main thread", t);
      any = true;
      if (pred && (*pred)()) {
        *satisfied = true;
        return true;
      }
    }
    return any;
  }

  // Runs one timer due at or before `limit`; true if one ran.
  bool runOneTimer(double limit) {
    Task t;
    {
      std::lock_guard<std::mutex> g(m);
      if (timers.empty()) return false;
      auto it = timers.begin();
      if (it->first.first > limit) return false;
      if (virtualClock && it->first.first > virtualNow) virtualNow = it->first.first;
      t = std::move(it->second);
      timerKeys.erase(it->first.second);
      timers.erase(it);
    }
    runLoggingExceptions("a timer on the main thread", t);
    return true;
  }

  void notifyObservers() {
    std::vector<std::function<void(double)>> obs;
    double now;
    {
      std::lock_guard<std::mutex> g(m);
      for (auto& [id, f] : observers) obs.push_back(f);
      now = nowLocked();
    }
    for (auto& f : obs) f(now);
  }

  std::optional<double> nextTimer() const {
    std::lock_guard<std::mutex> g(m);
    if (timers.empty()) return std::nullopt;
    return timers.begin()->first.first;
  }

  bool hasPosted() const {
    std::lock_guard<std::mutex> g(m);
    return !posted.empty();
  }
};

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {}
RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main() {
  static RunLoop* loop = new RunLoop();  // never destroyed: queues may post during exit
  return *loop;
}

bool RunLoop::isMainThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

void RunLoop::setBackgroundWorkProbe(std::function<bool()> probe) {
  std::lock_guard<std::mutex> g(probeMutex());
  probeSlot() = std::move(probe);
}

double RunLoop::now() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->nowLocked();
}

void RunLoop::setVirtualClock(bool enabled) {
  std::vector<std::function<void(double)>> listeners;
  double jump = 0;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    if (enabled == impl_->virtualClock) return;
    // Timers keep their distance from "now" across the switch.
    double from = impl_->nowLocked();
    double to = enabled ? from : realSeconds();
    impl_->virtualClock = enabled;
    impl_->virtualNow = from;
    if (to != from) {
      std::map<Impl::Key, Task> moved;
      for (auto& [k, t] : impl_->timers) {
        Impl::Key nk{k.first - from + to, k.second};
        impl_->timerKeys[k.second] = nk;
        moved.emplace(nk, std::move(t));
      }
      impl_->timers.swap(moved);
      jump = to - from;
      listeners = impl_->clockJumpListeners;
    }
  }
  for (auto& l : listeners) l(jump);
}

void RunLoop::addClockJumpListener(std::function<void(double jump)> listener) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->clockJumpListeners.push_back(std::move(listener));
}

bool RunLoop::usesVirtualClock() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->virtualClock;
}

void RunLoop::advance(double seconds) {
  if (!isMainThread()) fatal("advance() called off the main thread");
  if (seconds < 0) seconds = 0;
  if (!usesVirtualClock()) {
    double end = now() + seconds;
    runUntil([&] { return now() >= end; }, seconds);
    return;
  }
  // Time moves as in runUntil(): only when nothing is left to run and no other thread is busy.
  runUntil([] { return false; }, seconds);
  impl_->runPosted(nullptr, nullptr);
  impl_->notifyObservers();
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double limitSeconds) {
  if (!isMainThread()) fatal("runUntil() called off the main thread");
  // How long (real seconds) busy work on other threads may hold the virtual clock. Work counts
  // from the moment it is asked for until it finishes or parks in a platform wait, so only a
  // thread stuck outside the platform's waits (a deadlock, an endless loop) reaches this; then
  // time moves on, with a warning, rather than the test hanging for ever.
  constexpr double kHoldLimit = 60.0;
  double deadline = now() + std::max(0.0, limitSeconds);
  if (usesVirtualClock()) {
    // Time given in steps (1.999 s, then 0.001 s) adds up to a timer's time only within a rounding
    // error: a deadline that falls short of the next timer by no more than that reaches it.
    const double slack = std::max(1e-9, std::abs(deadline) * 8 * std::numeric_limits<double>::epsilon());
    if (auto next = impl_->nextTimer(); next && *next > deadline && *next - deadline <= slack) deadline = *next;
  }
  double busySince = -1;
  bool warned = false;
  for (;;) {
    if (predicate()) return true;
    bool satisfied = false;
    bool ran = impl_->runPosted(&predicate, &satisfied);
    if (satisfied) return true;
    if (!ran && impl_->runOneTimer(std::min(now(), deadline))) ran = true;
    if (ran) {
      impl_->notifyObservers();
      busySince = -1;
      continue;
    }
    double t = now();
    if (t >= deadline) return predicate();
    if (usesVirtualClock()) {
      // Let other threads finish what they are doing (they may post back or schedule) before
      // time jumps.
      if (backgroundBusy()) {
        if (busySince < 0) busySince = realSeconds();
        if (realSeconds() - busySince < kHoldLimit) {
          std::unique_lock<std::mutex> lk(impl_->m);
          impl_->cv.wait_for(lk, std::chrono::milliseconds(1), [&] { return !impl_->posted.empty(); });
          continue;
        }
        if (!warned) {
          warned = true;
          std::fprintf(stderr, "RunLoop: background work held the virtual clock for %.0f s; moving time on\n", kHoldLimit);
        }
      }
      // Work that ended since the predicate was last asked may have made it true: ask again now
      // that nothing is busy, before time moves.
      if (predicate()) return true;
      auto next = impl_->nextTimer();
      std::lock_guard<std::mutex> g(impl_->m);
      if (!impl_->posted.empty()) continue;
      impl_->virtualNow = (next && *next < deadline) ? std::max(*next, impl_->virtualNow) : deadline;
      continue;
    }
    auto next = impl_->nextTimer();
    double until = std::min(deadline, next ? *next : deadline);
    // Wake at least every 10 ms to re-check the predicate (it may watch other threads).
    double wait = std::clamp(until - t, 0.0, 0.01);
    std::unique_lock<std::mutex> lk(impl_->m);
    impl_->cv.wait_for(lk, std::chrono::duration<double>(wait), [&] { return !impl_->posted.empty(); });
  }
}

bool RunLoop::runPending() {
  bool any = impl_->runPosted(nullptr, nullptr);
  while (impl_->runOneTimer(now())) any = true;
  if (any) impl_->notifyObservers();
  return any;
}

void RunLoop::run() {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->stopRequested = false;
  }
  runUntil(
      [this] {
        std::lock_guard<std::mutex> g(impl_->m);
        return impl_->stopRequested;
      },
      1e18);
}

void RunLoop::stop() {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->stopRequested = true;
  impl_->cv.notify_all();
}

void RunLoop::post(Task task) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->posted.push_back(std::move(task));
  impl_->cv.notify_all();
}

RunLoop::TimerId RunLoop::schedule(double delay, Task task) {
  std::lock_guard<std::mutex> g(impl_->m);
  uint64_t id = impl_->nextId++;
  Impl::Key k{impl_->nowLocked() + std::max(0.0, delay), id};
  impl_->timers.emplace(k, std::move(task));
  impl_->timerKeys[id] = k;
  impl_->cv.notify_all();
  return id;
}

bool RunLoop::cancel(TimerId id) {
  Task dropped;  // destroyed outside the lock (it may own objects whose destructors schedule)
  std::lock_guard<std::mutex> g(impl_->m);
  auto it = impl_->timerKeys.find(id);
  if (it == impl_->timerKeys.end()) return false;
  auto t = impl_->timers.find(it->second);
  if (t != impl_->timers.end()) {
    dropped = std::move(t->second);
    impl_->timers.erase(t);
  }
  impl_->timerKeys.erase(it);
  return true;
}

RunLoop::TimerId RunLoop::addObserver(std::function<void(double)> observer) {
  std::lock_guard<std::mutex> g(impl_->m);
  uint64_t id = impl_->nextId++;
  impl_->observers.emplace(id, std::move(observer));
  return id;
}

void RunLoop::removeObserver(TimerId id) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->observers.erase(id);
}

void RunLoop::reset() {
  std::deque<Task> posted;
  std::map<Impl::Key, Task> timers;
  std::map<uint64_t, std::function<void(double)>> observers;
  std::vector<std::function<void(double)>> listeners;
  double jump = 0;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    posted.swap(impl_->posted);
    timers.swap(impl_->timers);
    observers.swap(impl_->observers);
    impl_->timerKeys.clear();
    if (impl_->virtualClock) {
      jump = realSeconds() - impl_->virtualNow;
      listeners = impl_->clockJumpListeners;
    }
    impl_->virtualClock = false;
    impl_->stopRequested = false;
  }
  impl_->cv.notify_all();
  for (auto& l : listeners) l(jump);
}

size_t RunLoop::pendingCount() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->posted.size() + impl_->timers.size();
}

// --- NSTimer ---------------------------------------------------------------------------------------

struct TimerState {
  std::mutex m;
  RunLoop::TimerId id = 0;
  bool valid = true;
  bool scheduled = false;
  double fireAt = 0;
};

NSTimer::NSTimer(double interval, bool repeats, Callback callback, Value userInfo)
    : interval_(interval <= 0 ? 0.0001 : interval),  // as the frameworks: a non-positive interval is 0.1 ms
      repeats_(repeats),
      callback_(std::move(callback)),
      userInfo_(std::move(userInfo)),
      state_(std::make_shared<TimerState>()) {}

NSTimer::~NSTimer() = default;

std::shared_ptr<NSTimer> NSTimer::timerWithTimeInterval(double interval, bool repeats, Callback callback,
                                                        Value userInfo) {
  return std::make_shared<NSTimer>(interval, repeats, std::move(callback), std::move(userInfo));
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval(double interval, bool repeats, Callback callback,
                                                                 Value userInfo) {
  auto t = timerWithTimeInterval(interval, repeats, std::move(callback), std::move(userInfo));
  t->addToRunLoop();
  return t;
}

void NSTimer::addToRunLoop() {
  {
    std::lock_guard<std::mutex> g(state_->m);
    if (!state_->valid || state_->scheduled) return;
    state_->scheduled = true;
  }
  arm(RunLoop::main().now() + interval_);
}

void NSTimer::arm(double fireAt) {
  std::shared_ptr<NSTimer> self = shared_from_this();
  RunLoop& loop = RunLoop::main();
  std::lock_guard<std::mutex> g(state_->m);
  if (!state_->valid) return;
  state_->fireAt = fireAt;
  // The loop keeps the timer alive while it is scheduled, as the frameworks' run loop retains it.
  state_->id = loop.schedule(fireAt - loop.now(), [self] { self->onFire(); });
}

void NSTimer::onFire() {
  auto keep = shared_from_this();
  double firedAt;
  {
    std::lock_guard<std::mutex> g(state_->m);
    if (!state_->valid) return;
    state_->id = 0;
    firedAt = state_->fireAt;
    if (!repeats_) state_->valid = false;
  }
  if (repeats_) {
    // Missed firings are skipped, never bunched up.
    double next = firedAt + interval_;
    double now = RunLoop::main().now();
    if (next <= now) next = now + interval_ - std::fmod(now - firedAt, interval_);
    arm(next);
  }
  if (callback_) callback_(*this);
}

void NSTimer::invalidate() {
  RunLoop::TimerId id;
  {
    std::lock_guard<std::mutex> g(state_->m);
    state_->valid = false;
    id = state_->id;
    state_->id = 0;
  }
  if (id) RunLoop::main().cancel(id);
}

bool NSTimer::isValid() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->valid;
}

void NSTimer::fire() {
  {
    std::lock_guard<std::mutex> g(state_->m);
    if (!state_->valid) return;
  }
  auto keep = shared_from_this();
  if (!repeats_) invalidate();
  if (callback_) callback_(*this);
}

double NSTimer::fireDate() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->fireAt;
}

// --- delayed performs ------------------------------------------------------------------------------

namespace {

struct PerformRequest {
  const void* target;
  std::string selector;
  const void* object;
  RunLoop::TimerId id;
};

std::mutex& performMutex() {
  static std::mutex m;
  return m;
}
std::vector<PerformRequest>& performRequests() {
  static std::vector<PerformRequest> v;
  return v;
}

}  // namespace

void performSelectorAfterDelay(const void* target, std::string_view selector, std::function<void()> fn, double delay,
                               const void* object) {
  std::lock_guard<std::mutex> g(performMutex());
  auto idSlot = std::make_shared<RunLoop::TimerId>(0);
  RunLoop::TimerId id = RunLoop::main().schedule(delay, [fn = std::move(fn), idSlot] {
    {
      std::lock_guard<std::mutex> g2(performMutex());
      std::erase_if(performRequests(), [&](const PerformRequest& r) { return r.id == *idSlot; });
    }
    fn();
  });
  *idSlot = id;
  performRequests().push_back({target, std::string(selector), object, id});
}

void cancelPreviousPerformRequestsWithTarget(const void* target, std::string_view selector, const void* object) {
  std::vector<RunLoop::TimerId> ids;
  {
    std::lock_guard<std::mutex> g(performMutex());
    std::erase_if(performRequests(), [&](const PerformRequest& r) {
      if (r.target == target && r.selector == selector && r.object == object) {
        ids.push_back(r.id);
        return true;
      }
      return false;
    });
  }
  for (auto id : ids) RunLoop::main().cancel(id);
}

void cancelPreviousPerformRequestsWithTarget(const void* target) {
  std::vector<RunLoop::TimerId> ids;
  {
    std::lock_guard<std::mutex> g(performMutex());
    std::erase_if(performRequests(), [&](const PerformRequest& r) {
      if (r.target == target) {
        ids.push_back(r.id);
        return true;
      }
      return false;
    });
  }
  for (auto id : ids) RunLoop::main().cancel(id);
}

void performSelectorOnMainThread(std::function<void()> fn, bool waitUntilDone) {
  if (RunLoop::isMainThread()) {
    // Waiting or not, the frameworks run it at once only when asked to wait; without waiting it
    // is queued behind what is already posted.
    if (waitUntilDone) fn();
    else RunLoop::main().post(std::move(fn));
    return;
  }
  if (!waitUntilDone) {
    RunLoop::main().post(std::move(fn));
    return;
  }
  struct HandOff {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    BackgroundWork::ParkingLot lot;
  };
  auto h = std::make_shared<HandOff>();
  // Posted before this thread parks: the loop sees the task from the moment this thread stops
  // counting as busy. What fn throws reaches the waiting caller, as if it had run there.
  RunLoop::main().post([fn = std::move(fn), h] {
    std::exception_ptr error;
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> g(h->m);
    h->error = error;
    h->done = true;
    h->lot.wakeAll();
    h->cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(h->m);
  h->lot.wait(lk, h->cv, [&] { return h->done; });
  if (h->error) std::rethrow_exception(h->error);
}

// --- parking -----------------------------------------------------------------------------------

struct BackgroundWork::ParkingLot::Ticket {
  bool counted = false;            // the waiting thread runs tracked work
  bool parked = false;             // counted in gWaiting now
  std::atomic<bool> fired{false};  // its loop-time deadline passed
};

struct ParkingAccess {
  using Lot = BackgroundWork::ParkingLot;
  using Ticket = Lot::Ticket;

  // With lot.m_ held.
  static void park(Ticket& t) {
    // A ticket whose deadline passed is on its way out: it stays busy.
    if (!t.counted || t.parked || t.fired) return;
    t.parked = true;
    gWaiting.fetch_add(1);
  }
  static void unpark(Ticket& t) {
    if (!t.parked) return;
    t.parked = false;
    gWaiting.fetch_sub(1);
  }
  static void park(Lot& lot, Ticket& t) {
    std::lock_guard<std::mutex> g(lot.m_);
    park(t);
  }

  // A loop-time deadline: a main-loop timer that marks the ticket and un-parks it. It never takes
  // the primitive's mutex, so the waiter may drop it while holding that mutex.
  struct Deadline {
    std::mutex m;
    bool live = true;
    Lot* lot;
    Ticket* ticket;
  };

  static void moveVirtualClockTo(double t) {
    RunLoop& loop = RunLoop::main();
    std::lock_guard<std::mutex> g(loop.impl_->m);
    if (loop.impl_->virtualClock && loop.impl_->virtualNow < t) loop.impl_->virtualNow = t;
  }

  // A timed wait on the main thread with the virtual clock: nothing can advance time while the
  // main thread waits, so the wait lasts while other threads are busy (they may make it ready)
  // and then times out, moving the clock to the deadline.
  static bool mainThreadTimedWait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                                  const std::function<bool()>& ready, double seconds) {
    double deadline = RunLoop::main().now() + seconds;
    int idle = 0;
    for (;;) {
      cv.wait_for(lk, std::chrono::milliseconds(1));
      if (ready()) return true;
      if (!RunLoop::main().usesVirtualClock()) {
        // The clock went back to real time (a test's tear-down): finish on real time.
        return cv.wait_for(lk, std::chrono::duration<double>(std::max(0.0, deadline - RunLoop::main().now())), ready);
      }
      // Two idle looks in a row: a waker leaves the parked state before it makes the condition true.
      idle = backgroundBusy() ? 0 : idle + 1;
      if (idle >= 2) break;
    }
    moveVirtualClockTo(deadline);
    return ready();
  }
};

bool BackgroundWork::ParkingLot::wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                                      const std::function<bool()>& ready, double seconds) {
  if (ready()) return true;
  if (seconds == 0) return false;
  RunLoop& loop = RunLoop::main();
  bool timed = seconds > 0;
  bool virt = timed && loop.usesVirtualClock();
  if (virt && RunLoop::isMainThread()) return ParkingAccess::mainThreadTimedWait(lk, cv, ready, seconds);

  Ticket t;
  t.counted = tTracked > 0;
  auto realDeadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                             std::chrono::duration<double>(timed ? seconds : 0));
  {
    std::lock_guard<std::mutex> g(m_);
    tickets_.push_back(&t);
  }
  // The deadline's timer is on the loop before this thread parks, so the clock never sees this
  // thread idle without also seeing when it wakes.
  std::shared_ptr<ParkingAccess::Deadline> deadline;
  RunLoop::TimerId timer = 0;
  if (virt) {
    deadline = std::make_shared<ParkingAccess::Deadline>();
    deadline->lot = this;
    deadline->ticket = &t;
    timer = loop.schedule(seconds, [deadline] {
      std::lock_guard<std::mutex> g(deadline->m);
      if (!deadline->live) return;
      deadline->ticket->fired = true;
      std::lock_guard<std::mutex> g2(deadline->lot->m_);
      ParkingAccess::unpark(*deadline->ticket);
    });
  }
  ParkingAccess::park(*this, t);
  bool ok = false;
  for (;;) {
    if (virt && !loop.usesVirtualClock()) virt = false;  // back on real time (a test's tear-down)
    if (virt) cv.wait_for(lk, std::chrono::milliseconds(2));  // the deadline timer does not notify
    else if (timed) cv.wait_until(lk, realDeadline);
    else cv.wait(lk);
    if (ready()) {
      ok = true;
      break;
    }
    if (t.fired || (timed && !virt && std::chrono::steady_clock::now() >= realDeadline)) break;
    // Woken for another waiter, or spuriously: park again.
    ParkingAccess::park(*this, t);
  }
  if (deadline) {
    std::lock_guard<std::mutex> g(deadline->m);
    deadline->live = false;
  }
  if (timer) loop.cancel(timer);
  std::lock_guard<std::mutex> g(m_);
  ParkingAccess::unpark(t);
  std::erase(tickets_, &t);
  return ok;
}

void BackgroundWork::ParkingLot::wakeOne() {
  std::lock_guard<std::mutex> g(m_);
  for (Ticket* t : tickets_)
    if (t->parked) {
      ParkingAccess::unpark(*t);
      return;
    }
}

void BackgroundWork::ParkingLot::wakeAll() {
  std::lock_guard<std::mutex> g(m_);
  for (Ticket* t : tickets_) ParkingAccess::unpark(*t);
}

void BackgroundWork::sleepFor(double seconds) {
  if (!(seconds > 0)) return;
  RunLoop& loop = RunLoop::main();
  if (!loop.usesVirtualClock()) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return;
  }
  if (RunLoop::isMainThread()) {
    // Nothing else moves time while the main thread sleeps.
    ParkingAccess::moveVirtualClockTo(loop.now() + seconds);
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  ParkingLot lot;
  std::unique_lock<std::mutex> lk(m);
  lot.wait(lk, cv, [] { return false; }, seconds);
}

}  // namespace platform
