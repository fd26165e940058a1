#include "platform/dispatch/Dispatch.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

[[noreturn]] void dispatchAssert(const char* what) {
  std::fprintf(stderr, "dispatch: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Blocks queued or running on non-main queues, and those of them parked in a dispatch wait.
std::atomic<long> gActive{0};
std::mutex gIdleMutex;
std::condition_variable gIdleCv;

void activeBegin() {
  gActive.fetch_add(1);
  BackgroundWork::begin();
}

void activeDone() {
  BackgroundWork::end();
  if (gActive.fetch_sub(1) == 1) {
    std::lock_guard<std::mutex> g(gIdleMutex);
    gIdleCv.notify_all();
  }
}

// The queues whose blocks this thread is running, innermost last.
thread_local std::vector<DispatchQueue*> tCurrent;

struct CurrentScope {
  explicit CurrentScope(DispatchQueue* q) { tCurrent.push_back(q); }
  ~CurrentScope() { tCurrent.pop_back(); }
  BackgroundWork::Scope tracked;
};

// A wait inside tracked work does not count as work in progress (see the run loop's clock); the
// waking side un-parks it (BackgroundWork::ParkingLot). Timed waits run on the loop's clock.

std::mutex gThreadWatchMutex;
DispatchThreadWatch* gThreadWatch = nullptr;

// Pools whose blocks wait for a worker that could not be started. While there are any, every
// submission to any queue tries again for them: a serial queue whose drain waits in the default
// pool adds nothing to that pool while it waits, so its own submissions would never try.
std::atomic<int> gStarvingPools{0};

// A pool of worker threads for one priority. It grows while every worker is busy (blocks may wait
// on each other, as they may under GCD) and workers leave after a while without work, all but the
// last: a pool that cannot start a thread when it needs one still has that one.
class Pool {
 public:
  void submit(std::function<void()> task) {
    std::unique_lock<std::mutex> lk(m_);
    tasks_.push_back(std::move(task));
    // An idle worker already woken for an earlier task does not count: each waiting task needs
    // one, or a task could wait behind a block that waits for it.
    if (idle_ >= static_cast<int>(tasks_.size())) {
      cv_.notify_one();
    } else if (workers_ < kMaxWorkers) {
      startWorker();
    }
  }

  // Another try at a worker for blocks that wait for one; nothing when none waits.
  void retryStart() {
    std::unique_lock<std::mutex> lk(m_);
    if (!startFailing_) return;
    if (idle_ >= static_cast<int>(tasks_.size())) setStartFailing(false);
    else if (workers_ < kMaxWorkers) startWorker();
  }

 private:
  static constexpr int kMaxWorkers = 128;

  // With m_ held. When no thread can be had the task stays queued: a worker takes it once free, and
  // the next submission tries again. Told once per run of failures, not at every submission.
  void startWorker() {
    try {
      if (!DispatchThreadWatch::allows())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no thread to give");
      std::thread([this] { work(); }).detach();
      ++workers_;
      setStartFailing(false);
    } catch (const std::exception& e) {
      if (!startFailing_)
        logLine("dispatch: cannot start a worker thread (" + std::string(e.what()) + "); going on with " +
                std::to_string(workers_) + ", " + std::to_string(tasks_.size()) + " blocks waiting");
      setStartFailing(true);
    }
  }

  void setStartFailing(bool failing) {
    if (failing != startFailing_) gStarvingPools.fetch_add(failing ? 1 : -1);
    startFailing_ = failing;
  }

  void work() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      if (tasks_.empty()) {
        ++idle_;
        bool got = cv_.wait_for(lk, std::chrono::seconds(3), [&] { return !tasks_.empty(); });
        --idle_;
        if (!got && workers_ > 1) {
          --workers_;
          return;
        }
        if (!got) continue;
      }
      auto t = std::move(tasks_.front());
      tasks_.pop_front();
      lk.unlock();
      runLoggingExceptions("a dispatch worker's task", t);
      lk.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  int workers_ = 0;
  int idle_ = 0;
  bool startFailing_ = false;
};

Pool& poolFor(long priority) {
  // Never destroyed: detached workers may still be finishing when the process exits.
  static Pool* pools = new Pool[4];
  if (priority >= DISPATCH_QUEUE_PRIORITY_HIGH) return pools[0];
  if (priority == DISPATCH_QUEUE_PRIORITY_LOW) return pools[2];
  if (priority < DISPATCH_QUEUE_PRIORITY_LOW) return pools[3];
  return pools[1];
}

// Runs dispatch_after blocks on real time when the loop's clock is real (the main loop may not be
// running when the target is another queue).
class AfterTimer {
 public:
  void add(double atSeconds, std::function<void()> fn) {
    std::lock_guard<std::mutex> g(m_);
    items_.emplace(std::make_pair(atSeconds, seq_++), std::move(fn));
    if (!started_) {
      started_ = true;
      std::thread([this] { loop(); }).detach();
    }
    cv_.notify_all();
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      if (items_.empty()) {
        cv_.wait(lk);
        continue;
      }
      double now = RunLoop::main().now();
      auto it = items_.begin();
      if (it->first.first > now) {
        cv_.wait_for(lk, std::chrono::duration<double>(std::min(it->first.first - now, 0.05)));
        continue;
      }
      auto fn = std::move(it->second);
      items_.erase(it);
      lk.unlock();
      runLoggingExceptions("dispatch_after", fn);
      lk.lock();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::pair<double, uint64_t>, std::function<void()>> items_;
  uint64_t seq_ = 0;
  bool started_ = false;
};

void retryStarvingPools() {
  if (gStarvingPools.load() <= 0) return;
  for (long priority : {DISPATCH_QUEUE_PRIORITY_HIGH, DISPATCH_QUEUE_PRIORITY_DEFAULT, DISPATCH_QUEUE_PRIORITY_LOW,
                        DISPATCH_QUEUE_PRIORITY_BACKGROUND})
    poolFor(priority).retryStart();
}

AfterTimer& afterTimer() {
  static AfterTimer* t = new AfterTimer();
  return *t;
}

void installProbe() {}

double secondsUntil(dispatch_time_t when) {
  if (when == DISPATCH_TIME_NOW) return 0;
  double now = RunLoop::main().now();
  return static_cast<double>(when) / 1e9 - now;
}

}  // namespace

// --- queues ----------------------------------------------------------------------------------------

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  enum class Kind { Main, Serial, Global };
  DispatchQueue(Kind kind, std::string label, long priority)
      : kind_(kind), label_(std::move(label)), priority_(priority) {}

  Kind kind() const { return kind_; }
  const std::string& label() const { return label_; }
  long priority() const { return priority_; }

  void async(dispatch_block_t block) {
    installProbe();
    retryStarvingPools();
    if (kind_ != Kind::Main) {
      const double hold = DispatchDelayWatch::delayFor(label_);
      if (hold > 0)
        block = [hold, inner = std::move(block)] {
          BackgroundWork::sleepFor(hold);
          inner();
        };
    }
    switch (kind_) {
      case Kind::Main:
        RunLoop::main().post([self = shared_from_this(), block = std::move(block)] {
          CurrentScope scope(self.get());
          block();
        });
        return;
      case Kind::Global:
        activeBegin();
        poolFor(priority_).submit([self = shared_from_this(), block = std::move(block)]() mutable {
          {
            CurrentScope scope(self.get());
            self->runAsyncBlock(block);
          }
          // What the block captured goes before the block stops counting as work: a capture's
          // destructor may still change what a waiting loop looks at.
          block = nullptr;
          activeDone();
        });
        return;
      case Kind::Serial: {
        activeBegin();
        std::lock_guard<std::mutex> g(m_);
        items_.push_back(std::move(block));
        if (!draining_) {
          draining_ = true;
          poolFor(DISPATCH_QUEUE_PRIORITY_DEFAULT).submit([self = shared_from_this()] { self->drain(); });
        }
        return;
      }
    }
  }

  void sync(dispatch_block_t block) {
    installProbe();
    switch (kind_) {
      case Kind::Main: {
        if (RunLoop::isMainThread())
          dispatchAssert("dispatch_sync onto the main queue from the main thread would deadlock");
        struct HandOff {
          std::mutex m;
          std::condition_variable cv;
          bool done = false;
          std::exception_ptr error;
          BackgroundWork::ParkingLot lot;
        };
        auto h = std::make_shared<HandOff>();
        // Posted before this thread parks, so the loop sees it the moment this thread stops
        // counting as busy. What the block throws reaches the caller, as if it had run there.
        RunLoop::main().post([h, &block, self = shared_from_this()] {
          std::exception_ptr error;
          try {
            CurrentScope scope(self.get());
            block();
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
        return;
      }
      case Kind::Global: {
        CurrentScope scope(this);
        block();
        return;
      }
      case Kind::Serial: {
        if (std::find(tCurrent.begin(), tCurrent.end(), this) != tCurrent.end())
          dispatchAssert(("dispatch_sync onto the serial queue \"" + label_ +
                          "\" from a block running on it would deadlock").c_str());
        // The block runs on the calling thread once every block submitted before it has run; the
        // queue is held until it returns.
        struct Turn {
          std::mutex m;
          std::condition_variable cv;
          bool mine = false;
          bool done = false;
          BackgroundWork::ParkingLot callerLot, queueLot;
        };
        auto turn = std::make_shared<Turn>();
        // The queue's turn is counted as queued work from here, so the caller may park at once.
        async([turn] {
          std::unique_lock<std::mutex> lk(turn->m);
          turn->mine = true;
          turn->callerLot.wakeAll();
          turn->cv.notify_all();
          turn->queueLot.wait(lk, turn->cv, [&] { return turn->done; });
        });
        {
          std::unique_lock<std::mutex> lk(turn->m);
          turn->callerLot.wait(lk, turn->cv, [&] { return turn->mine; });
        }
        // The queue is handed back even when the block throws (to the caller, as a call would).
        struct GiveBack {
          Turn& turn;
          ~GiveBack() {
            std::lock_guard<std::mutex> g(turn.m);
            turn.done = true;
            turn.queueLot.wakeAll();
            turn.cv.notify_all();
          }
        } giveBack{*turn};
        CurrentScope scope(this);
        block();
        return;
      }
    }
  }

 private:
  void drain() {
    for (;;) {
      dispatch_block_t b;
      {
        std::lock_guard<std::mutex> g(m_);
        if (items_.empty()) {
          draining_ = false;
          return;
        }
        b = std::move(items_.front());
        items_.pop_front();
      }
      {
        CurrentScope scope(this);
        runAsyncBlock(b);
      }
      b = nullptr;
      activeDone();
    }
  }

  // A block sent off with async has no caller to hear what it throws: that block fails, logged,
  // and the queue goes on with the next.
  void runAsyncBlock(const dispatch_block_t& block) {
    try {
      block();
    } catch (const std::exception& e) {
      logLine("a block on the queue \"" + label_ + "\" failed: " + e.what());
    } catch (...) {
      logLine("a block on the queue \"" + label_ + "\" failed: unknown exception");
    }
  }

  Kind kind_;
  std::string label_;
  long priority_;
  std::mutex m_;
  std::deque<dispatch_block_t> items_;
  bool draining_ = false;
};

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
  if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
  double base = when == DISPATCH_TIME_NOW ? RunLoop::main().now() * 1e9 : static_cast<double>(when);
  double t = base + static_cast<double>(delta);
  if (t <= 1) return 1;  // 0 means "now"; keep a computed time distinct from it
  if (t >= 1.8e19) return DISPATCH_TIME_FOREVER - 1;
  return static_cast<dispatch_time_t>(t);
}

dispatch_queue_t dispatch_get_main_queue() {
  static dispatch_queue_t q = std::make_shared<DispatchQueue>(DispatchQueue::Kind::Main, "com.apple.main-thread", 0);
  return q;
}

dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long) {
  static dispatch_queue_t high = std::make_shared<DispatchQueue>(DispatchQueue::Kind::Global, "com.apple.root.high-priority", DISPATCH_QUEUE_PRIORITY_HIGH);
  static dispatch_queue_t def = std::make_shared<DispatchQueue>(DispatchQueue::Kind::Global, "com.apple.root.default-priority", DISPATCH_QUEUE_PRIORITY_DEFAULT);
  static dispatch_queue_t low = std::make_shared<DispatchQueue>(DispatchQueue::Kind::Global, "com.apple.root.low-priority", DISPATCH_QUEUE_PRIORITY_LOW);
  static dispatch_queue_t bg = std::make_shared<DispatchQueue>(DispatchQueue::Kind::Global, "com.apple.root.background-priority", DISPATCH_QUEUE_PRIORITY_BACKGROUND);
  switch (priority) {
    case DISPATCH_QUEUE_PRIORITY_HIGH: return high;
    case DISPATCH_QUEUE_PRIORITY_LOW: return low;
    case DISPATCH_QUEUE_PRIORITY_BACKGROUND: return bg;
    default: return def;
  }
}

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t) {
  return std::make_shared<DispatchQueue>(DispatchQueue::Kind::Serial, label ? label : "", 0);
}

const char* dispatch_queue_get_label(const dispatch_queue_t& queue) {
  return queue ? queue->label().c_str() : "";
}

dispatch_queue_t dispatch_get_current_queue() {
  if (!tCurrent.empty()) return tCurrent.back()->shared_from_this();
  if (RunLoop::isMainThread()) return dispatch_get_main_queue();
  return nullptr;
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block) {
  if (!queue) dispatchAssert("dispatch_async onto a null queue");
  queue->async(std::move(block));
}

void dispatch_sync(const dispatch_queue_t& queue, dispatch_block_t block) {
  if (!queue) dispatchAssert("dispatch_sync onto a null queue");
  queue->sync(std::move(block));
}

void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block) {
  if (!queue) dispatchAssert("dispatch_after onto a null queue");
  if (when == DISPATCH_TIME_FOREVER) return;
  installProbe();
  double delay = std::max(0.0, secondsUntil(when));
  auto fire = [queue, block = std::move(block)]() mutable { queue->async(std::move(block)); };
  if (RunLoop::main().usesVirtualClock() || queue->kind() == DispatchQueue::Kind::Main) {
    RunLoop::main().schedule(delay, std::move(fire));
  } else {
    afterTimer().add(RunLoop::main().now() + delay, std::move(fire));
  }
}

void dispatch_apply(size_t iterations, const dispatch_queue_t& queue, const std::function<void(size_t)>& block) {
  if (!queue) dispatchAssert("dispatch_apply onto a null queue");
  if (iterations == 0) return;
  if (queue->kind() != DispatchQueue::Kind::Global) {
    auto run = [&] {
      for (size_t i = 0; i < iterations; ++i) block(i);
    };
    if (queue->kind() == DispatchQueue::Kind::Main && RunLoop::isMainThread()) run();
    else queue->sync(run);
    return;
  }
  // The caller works through the indices too, so once it has run out of them only helpers still
  // inside the loop are waited for: a helper that has not begun (waiting for a worker the pool
  // could not start, or behind the very block that calls apply) has nothing left to do, and
  // finds the loop closed when it does begin.
  struct Shared {
    std::atomic<size_t> next{0};
    std::mutex m;
    std::condition_variable cv;
    size_t helpersInside = 0;
    bool closed = false;
    std::exception_ptr error;  // the first thrown; it stops the rest and reaches the caller
    BackgroundWork::ParkingLot lot;
  };
  auto shared = std::make_shared<Shared>();
  auto work = [shared, iterations, &block] {
    for (;;) {
      size_t i = shared->next.fetch_add(1);
      if (i >= iterations) return;
      try {
        block(i);
      } catch (...) {
        std::lock_guard<std::mutex> g(shared->m);
        if (!shared->error) shared->error = std::current_exception();
        shared->next = iterations;
      }
    }
  };
  size_t helpers = std::min<size_t>(iterations, static_cast<size_t>(std::max(1u, std::thread::hardware_concurrency()))) - 1;
  for (size_t h = 0; h < helpers; ++h) {
    queue->async([shared, work] {
      {
        std::lock_guard<std::mutex> g(shared->m);
        if (shared->closed) return;  // `work` refers to the caller's block, which may be gone
        ++shared->helpersInside;
      }
      work();
      std::lock_guard<std::mutex> g(shared->m);
      if (--shared->helpersInside == 0 && shared->closed) {
        shared->lot.wakeAll();
        shared->cv.notify_all();
      }
    });
  }
  {
    CurrentScope scope(queue.get());
    work();
  }
  std::unique_lock<std::mutex> lk(shared->m);
  shared->closed = true;
  shared->lot.wait(lk, shared->cv, [&] { return shared->helpersInside == 0; });
  if (shared->error) std::rethrow_exception(shared->error);
}

// --- groups ----------------------------------------------------------------------------------------

class DispatchGroup {
 public:
  std::mutex m;
  std::condition_variable cv;
  long count = 0;
  BackgroundWork::ParkingLot lot;
  std::vector<std::pair<dispatch_queue_t, dispatch_block_t>> notifies;
};

dispatch_group_t dispatch_group_create() { return std::make_shared<DispatchGroup>(); }

void dispatch_group_enter(const dispatch_group_t& group) {
  std::lock_guard<std::mutex> g(group->m);
  ++group->count;
}

void dispatch_group_leave(const dispatch_group_t& group) {
  std::vector<std::pair<dispatch_queue_t, dispatch_block_t>> fire;
  {
    std::lock_guard<std::mutex> g(group->m);
    if (group->count <= 0) dispatchAssert("dispatch_group_leave without a matching enter");
    if (--group->count == 0) {
      fire.swap(group->notifies);
      group->lot.wakeAll();
      group->cv.notify_all();
    }
  }
  for (auto& [q, b] : fire) q->async(std::move(b));
}

void dispatch_group_async(const dispatch_group_t& group, const dispatch_queue_t& queue, dispatch_block_t block) {
  dispatch_group_enter(group);
  dispatch_async(queue, [group, block = std::move(block)] {
    // The group is left even when the block throws, or its waiters would wait for ever.
    struct Leave {
      const dispatch_group_t& group;
      ~Leave() { dispatch_group_leave(group); }
    } leave{group};
    block();
  });
}

long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t timeout) {
  std::unique_lock<std::mutex> lk(group->m);
  auto empty = [&] { return group->count == 0; };
  if (empty()) return 0;
  double secs = timeout == DISPATCH_TIME_FOREVER ? 0 : secondsUntil(timeout);
  if (timeout != DISPATCH_TIME_FOREVER && secs <= 0) return 1;
  bool ok = group->lot.wait(lk, group->cv, empty, timeout == DISPATCH_TIME_FOREVER ? -1.0 : secs);
  return ok ? 0 : 1;
}

void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue, dispatch_block_t block) {
  {
    std::lock_guard<std::mutex> g(group->m);
    if (group->count > 0) {
      group->notifies.emplace_back(queue, std::move(block));
      return;
    }
  }
  queue->async(std::move(block));
}

// --- semaphores ------------------------------------------------------------------------------------

class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(long v) : value(v) {}
  std::mutex m;
  std::condition_variable cv;
  long value;
  long waiters = 0;
  BackgroundWork::ParkingLot lot;
};

dispatch_semaphore_t dispatch_semaphore_create(long value) {
  if (value < 0) return nullptr;
  return std::make_shared<DispatchSemaphore>(value);
}

long dispatch_semaphore_wait(const dispatch_semaphore_t& s, dispatch_time_t timeout) {
  std::unique_lock<std::mutex> lk(s->m);
  if (s->value > 0) {
    --s->value;
    return 0;
  }
  if (timeout == DISPATCH_TIME_NOW) return 1;
  double secs = timeout == DISPATCH_TIME_FOREVER ? -1.0 : secondsUntil(timeout);
  if (timeout != DISPATCH_TIME_FOREVER && secs <= 0) return 1;
  ++s->waiters;
  bool got = s->lot.wait(lk, s->cv, [&] { return s->value > 0; }, secs);
  --s->waiters;
  if (!got) return 1;
  --s->value;
  return 0;
}

long dispatch_semaphore_signal(const dispatch_semaphore_t& s) {
  std::lock_guard<std::mutex> g(s->m);
  ++s->value;
  if (s->waiters > 0) {
    s->lot.wakeOne();
    s->cv.notify_all();  // the un-parked waiter must be among those woken
    return 1;
  }
  return 0;
}

void dispatch_once(dispatch_once_t* predicate, const dispatch_block_t& block) { std::call_once(predicate->flag, block); }

DispatchThreadWatch::DispatchThreadWatch(std::function<bool()> onStart) : onStart_(std::move(onStart)) {
  std::lock_guard<std::mutex> g(gThreadWatchMutex);
  outer_ = gThreadWatch;
  gThreadWatch = this;
}

DispatchThreadWatch::~DispatchThreadWatch() {
  std::lock_guard<std::mutex> g(gThreadWatchMutex);
  gThreadWatch = outer_;
}

bool DispatchThreadWatch::allows() {
  std::lock_guard<std::mutex> g(gThreadWatchMutex);
  return !gThreadWatch || !gThreadWatch->onStart_ || gThreadWatch->onStart_();
}

namespace {
std::mutex gDelayWatchMutex;
DispatchDelayWatch* gDelayWatch = nullptr;
}  // namespace

DispatchDelayWatch::DispatchDelayWatch(std::function<double(const std::string&)> delayFor)
    : delayFor_(std::move(delayFor)) {
  std::lock_guard<std::mutex> g(gDelayWatchMutex);
  outer_ = gDelayWatch;
  gDelayWatch = this;
}

DispatchDelayWatch::~DispatchDelayWatch() {
  std::lock_guard<std::mutex> g(gDelayWatchMutex);
  gDelayWatch = outer_;
}

double DispatchDelayWatch::delayFor(const std::string& label) {
  std::lock_guard<std::mutex> g(gDelayWatchMutex);
  return gDelayWatch && gDelayWatch->delayFor_ ? gDelayWatch->delayFor_(label) : 0;
}

size_t dispatchPendingBlocks() { return static_cast<size_t>(std::max(0L, gActive.load())); }

void dispatchWaitIdle() {
  // On the main thread under the virtual clock, a block may be parked on loop time (a timed wait,
  // a background sleep) or waiting for a hand-off to the main thread: only the loop moves those on,
  // so drive it rather than block it.
  auto& loop = RunLoop::main();
  if (RunLoop::isMainThread() && loop.usesVirtualClock())
    loop.runUntil([] { return gActive.load() <= 0; }, 24 * 3600.0);
  std::unique_lock<std::mutex> lk(gIdleMutex);
  gIdleCv.wait(lk, [] { return gActive.load() <= 0; });
}

}  // namespace platform
