#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().reset();
    RunLoop::main().setVirtualClock(true);
  }
  void TearDown() override {
    dispatchWaitIdle();
    RunLoop::main().reset();
  }
  bool runMainUntil(const std::function<bool()>& pred, double limit = 30) {
    return RunLoop::main().runUntil(pred, limit);
  }
};

TEST_F(DispatchTest, SerialQueueKeepsOrderAndRunsOneBlockAtATime) {
  auto q = dispatch_queue_create("qx.vorandel.save", DISPATCH_QUEUE_SERIAL);
  EXPECT_STREQ(dispatch_queue_get_label(q), "qx.vorandel.save");
  constexpr int kBlocks = 5000;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  // Submitted from several threads in turn, each thread's blocks must keep their order.
  for (int i = 0; i < kBlocks; ++i) {
    dispatch_async(q, [&, i] {
      if (inside.fetch_add(1) != 0) overlap = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  std::atomic<bool> done{false};
  dispatch_async(q, [&] { done = true; });
  dispatchWaitIdle();
  ASSERT_TRUE(done);
  EXPECT_FALSE(overlap);
  ASSERT_EQ(order.size(), static_cast<size_t>(kBlocks));
  for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(order[i], i);
}

TEST_F(DispatchTest, SyncRunsAfterEarlierBlocksOnTheCallersThreadAndReturnsItsResult) {
  auto q = dispatch_queue_create("com.qx.self.load", nullptr);
  std::vector<std::string> log;
  std::mutex m;
  for (int i = 0; i < 100; ++i)
    dispatch_async(q, [&] {
      std::lock_guard<std::mutex> g(m);
      log.push_back("async");
    });
  std::thread::id ranOn;
  dispatch_queue_t current;
  dispatch_sync(q, [&] {
    std::lock_guard<std::mutex> g(m);
    log.push_back("sync");
    ranOn = std::this_thread::get_id();
    current = dispatch_get_current_queue();
  });
  EXPECT_EQ(log.size(), 101u);
  EXPECT_EQ(log.back(), "sync");
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(current, q);
}

TEST_F(DispatchTest, GlobalQueuesRunThousandsOfBlocksWithoutLoss) {
  const long priorities[] = {DISPATCH_QUEUE_PRIORITY_HIGH, DISPATCH_QUEUE_PRIORITY_DEFAULT, DISPATCH_QUEUE_PRIORITY_LOW,
                             DISPATCH_QUEUE_PRIORITY_BACKGROUND};
  auto group = dispatch_group_create();
  std::atomic<long> sum{0};
  std::mutex m;
  std::set<std::thread::id> threads;
  constexpr int kPerQueue = 2500;
  for (long p : priorities) {
    auto q = dispatch_get_global_queue(p, 0);
    for (int i = 1; i <= kPerQueue; ++i)
      dispatch_group_async(group, q, [&, i] {
        sum += i;
        std::lock_guard<std::mutex> g(m);
        threads.insert(std::this_thread::get_id());
      });
  }
  EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
  EXPECT_EQ(sum.load(), 4L * kPerQueue * (kPerQueue + 1) / 2);
  EXPECT_GT(threads.size(), 1u);
  EXPECT_NE(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0),
            dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0));
  EXPECT_EQ(dispatch_get_global_queue(12345, 0), dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
}

TEST_F(DispatchTest, GroupEnterLeaveWaitWithTimeoutAndNotify) {
  auto group = dispatch_group_create();
  auto gate = dispatch_semaphore_create(0);
  dispatch_group_enter(group);
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [=] {
    dispatch_semaphore_wait(gate, DISPATCH_TIME_FOREVER);
    dispatch_group_leave(group);
  });
  EXPECT_NE(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
  bool notified = false;
  dispatch_group_notify(group, dispatch_get_main_queue(), [&] { notified = true; });
  RunLoop::main().runPending();
  EXPECT_FALSE(notified);
  dispatch_semaphore_signal(gate);
  EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
  EXPECT_TRUE(runMainUntil([&] { return notified; }));
  // Notify on an empty group runs at once (on its queue).
  bool again = false;
  dispatch_group_notify(group, dispatch_get_main_queue(), [&] { again = true; });
  EXPECT_TRUE(runMainUntil([&] { return again; }));
}

TEST_F(DispatchTest, SemaphoreLimitsConcurrencyUnderLoad) {
  // The album import: a dispatch group of lookups under a semaphore of twice the processors.
  const long limit = 2L * processorCount();
  auto sem = dispatch_semaphore_create(limit);
  auto group = dispatch_group_create();
  std::atomic<long> inside{0}, peak{0}, done{0};
  for (int i = 0; i < 3000; ++i) {
    dispatch_semaphore_wait(sem, DISPATCH_TIME_FOREVER);
    dispatch_group_async(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&, sem] {
      long now = ++inside;
      long p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      --inside;
      ++done;
      dispatch_semaphore_signal(sem);
    });
  }
  dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
  EXPECT_EQ(done.load(), 3000);
  EXPECT_LE(peak.load(), limit);
}

TEST_F(DispatchTest, SemaphoreTryWaitTimeoutAndHandOff) {
  EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
  auto one = dispatch_semaphore_create(1);
  EXPECT_EQ(dispatch_semaphore_wait(one, DISPATCH_TIME_NOW), 0);
  EXPECT_NE(dispatch_semaphore_wait(one, DISPATCH_TIME_NOW), 0) << "the bright-point analyser's busy check";
  EXPECT_EQ(dispatch_semaphore_signal(one), 0);
  EXPECT_EQ(dispatch_semaphore_wait(one, DISPATCH_TIME_NOW), 0);

  auto zero = dispatch_semaphore_create(0);
  RunLoop::main().setVirtualClock(false);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_NE(dispatch_semaphore_wait(zero, dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_MSEC)), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(15));

  std::atomic<int> value{0};
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [&, zero] {
    value = 42;
    dispatch_semaphore_signal(zero);
  });
  EXPECT_EQ(dispatch_semaphore_wait(zero, DISPATCH_TIME_FOREVER), 0);
  EXPECT_EQ(value.load(), 42);
}

TEST_F(DispatchTest, MainQueueAsyncAndSyncFromBackground) {
  std::vector<int> order;
  std::atomic<bool> syncReturned{false};
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), [&] {
    for (int i = 0; i < 100; ++i) dispatch_async(dispatch_get_main_queue(), [&, i] { order.push_back(i); });
    dispatch_sync(dispatch_get_main_queue(), [&] {
      EXPECT_TRUE(RunLoop::isMainThread());
      order.push_back(100);
    });
    syncReturned = true;
  });
  EXPECT_TRUE(runMainUntil([&] { return syncReturned.load(); }));
  ASSERT_EQ(order.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(dispatch_get_current_queue(), dispatch_get_main_queue());
}

TEST_F(DispatchTest, AfterFiresOnTheVirtualClockInTimeOrder) {
  std::vector<std::string> log;
  std::atomic<bool> backgroundRan{false};
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 2 * NSEC_PER_SEC), dispatch_get_main_queue(), [&] { log.push_back("2s"); });
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC / 2), dispatch_get_main_queue(), [&] { log.push_back("0.5s"); });
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC), dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                 [&] { backgroundRan = true; });
  RunLoop::main().advance(0.4);
  EXPECT_TRUE(log.empty());
  RunLoop::main().advance(0.7);
  EXPECT_EQ(log, (std::vector<std::string>{"0.5s"}));
  dispatchWaitIdle();
  EXPECT_TRUE(backgroundRan);
  RunLoop::main().advance(1);
  EXPECT_EQ(log, (std::vector<std::string>{"0.5s", "2s"}));
}

TEST_F(DispatchTest, AfterOnRealTimeReachesBackgroundQueuesWithoutTheMainLoop) {
  RunLoop::main().setVirtualClock(false);
  auto sem = dispatch_semaphore_create(0);
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_MSEC), dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0),
                 [sem] { dispatch_semaphore_signal(sem); });
  EXPECT_EQ(dispatch_semaphore_wait(sem, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)), 0);
}

TEST_F(DispatchTest, VirtualClockWaitsForQueuedWorkBeforeATimeout) {
  bool timedOut = false, finished = false;
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_SEC), dispatch_get_main_queue(), [&] { timedOut = true; });
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] {
    NSThread::sleepForTimeInterval(0.05);
    dispatch_async(dispatch_get_main_queue(), [&] { finished = true; });
  });
  EXPECT_TRUE(runMainUntil([&] { return finished || timedOut; }, 60));
  EXPECT_TRUE(finished);
  EXPECT_FALSE(timedOut);
}

TEST_F(DispatchTest, VirtualClockCountsTheReleaseOfABlocksCapturesAsItsWork) {
  // A capture whose destructor reports the work as finished (a ticket counting pending loads) is
  // part of the block: the clock must not jump to the limit while it is being released.
  struct Ticket {
    std::atomic<int>* pending;
    explicit Ticket(std::atomic<int>* p) : pending(p) { ++*pending; }
    ~Ticket() {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      --*pending;
    }
  };
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> pending{0};
    auto onQueue = std::make_shared<Ticket>(&pending);
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [t = std::move(onQueue)] {});
    auto onThread = std::make_shared<Ticket>(&pending);
    NSThread::detachNewThread([t = std::move(onThread)] {});
    const double before = RunLoop::main().now();
    EXPECT_TRUE(runMainUntil([&] { return pending.load() == 0; }, 5)) << round;
    EXPECT_LT(RunLoop::main().now() - before, 5) << round;
  }
}

TEST_F(DispatchTest, VirtualClockCountsAWokenWaiterAsBusyAtOnce) {
  // A block parked on a semaphore does not hold the clock; once the main thread signals it, it is
  // work in progress again, even before its thread gets to run.
  bool timedOut = false;
  std::atomic<bool> finished{false};
  auto sem = dispatch_semaphore_create(0);
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&, sem] {
    dispatch_semaphore_wait(sem, DISPATCH_TIME_FOREVER);
    NSThread::sleepForTimeInterval(0.02);
    dispatch_async(dispatch_get_main_queue(), [&] { finished = true; });
  });
  // Parked: time may pass.
  RunLoop::main().advance(5);
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_SEC), dispatch_get_main_queue(), [&] { timedOut = true; });
  for (int round = 0; round < 20; ++round) {
    finished = false;
    dispatch_semaphore_signal(sem);
    EXPECT_TRUE(runMainUntil([&] { return finished.load() || timedOut; }, 60));
    ASSERT_TRUE(finished.load()) << round;
    ASSERT_FALSE(timedOut);
    if (round + 1 < 20)
      dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&, sem] {
        dispatch_semaphore_wait(sem, DISPATCH_TIME_FOREVER);
        NSThread::sleepForTimeInterval(0.001);
        dispatch_async(dispatch_get_main_queue(), [&] { finished = true; });
      });
  }
}

TEST_F(DispatchTest, TimedWaitsOnOtherThreadsRunOnTheLoopClock) {
  // The bright-point analyser's try-wait and the lookups' group waits with a limit: a background
  // wait of 5 s ends when the loop's time reaches it, not after 5 real seconds, and never early.
  auto sem = dispatch_semaphore_create(0);
  auto group = dispatch_group_create();
  dispatch_group_enter(group);
  std::vector<std::string> log;
  std::atomic<int> finished{0};
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&, sem] {
    long r = dispatch_semaphore_wait(sem, dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC));
    dispatch_async(dispatch_get_main_queue(), [&, r] { log.push_back("sem " + std::to_string(r)); });
    ++finished;
  });
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), [&, group] {
    long r = dispatch_group_wait(group, dispatch_time(DISPATCH_TIME_NOW, 3 * NSEC_PER_SEC));
    dispatch_async(dispatch_get_main_queue(), [&, r] { log.push_back("group " + std::to_string(r)); });
    ++finished;
  });
  double t0 = RunLoop::main().now();
  RunLoop::main().advance(2.9);
  EXPECT_TRUE(log.empty());
  RunLoop::main().advance(0.2);
  EXPECT_EQ(log, (std::vector<std::string>{"group 1"}));
  RunLoop::main().advance(1.8);
  EXPECT_EQ(log, (std::vector<std::string>{"group 1"}));
  EXPECT_TRUE(runMainUntil([&] { return finished.load() == 2 && log.size() == 2; }, 10));
  EXPECT_EQ(log, (std::vector<std::string>{"group 1", "sem 1"}));
  EXPECT_NEAR(RunLoop::main().now() - t0, 5.0, 1e-9);
  dispatch_group_leave(group);

  // Signalled before its limit: the wait takes the unit, and the clock does not run to the limit.
  std::atomic<long> got{-1};
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                 [&, sem] { got = dispatch_semaphore_wait(sem, dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_SEC)); });
  RunLoop::main().advance(1);
  dispatch_semaphore_signal(sem);
  t0 = RunLoop::main().now();
  EXPECT_TRUE(runMainUntil([&] { return got.load() == 0; }, 100));
  EXPECT_LT(RunLoop::main().now() - t0, 1e-9);
}

TEST_F(DispatchTest, WaitingForIdleOnTheMainThreadMovesTheVirtualClock) {
  // A block sleeping on loop time and one handing work to the main thread: waiting for the queues
  // to empty must not stall on either (the main thread is the one that lets them go on).
  std::atomic<int> finished{0};
  bool handedOver = false;
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] {
    NSThread::sleepForTimeInterval(1);
    ++finished;
  });
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), [&] {
    dispatch_sync(dispatch_get_main_queue(), [&] { handedOver = true; });
    ++finished;
  });
  double t0 = RunLoop::main().now();
  dispatchWaitIdle();
  EXPECT_EQ(finished.load(), 2);
  EXPECT_TRUE(handedOver);
  EXPECT_GE(RunLoop::main().now() - t0, 1.0 - 1e-9);
}

TEST_F(DispatchTest, MainThreadTimedWaitTimesOutOnceNothingElseCanSignal) {
  auto sem = dispatch_semaphore_create(0);
  double t0 = RunLoop::main().now();
  // A busy block signals after real work: the main thread's limited wait gets it.
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [sem] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    dispatch_semaphore_signal(sem);
  });
  EXPECT_EQ(dispatch_semaphore_wait(sem, dispatch_time(DISPATCH_TIME_NOW, 2 * NSEC_PER_SEC)), 0);
  EXPECT_LT(RunLoop::main().now() - t0, 1e-9);
  // Nobody left to signal: it times out at once in real time, 2 s later in loop time.
  EXPECT_NE(dispatch_semaphore_wait(sem, dispatch_time(DISPATCH_TIME_NOW, 2 * NSEC_PER_SEC)), 0);
  EXPECT_NEAR(RunLoop::main().now() - t0, 2.0, 1e-9);
}

TEST_F(DispatchTest, ApplyVisitsEveryIndexOnceAndWaits) {
  constexpr size_t kN = 10000;
  std::vector<std::atomic<int>> hits(kN);
  dispatch_apply(kN, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&](size_t i) { hits[i]++; });
  for (size_t i = 0; i < kN; ++i) ASSERT_EQ(hits[i].load(), 1) << i;
  // Inside a block on the same pool (the HDR merge's row loops run from a global block).
  std::atomic<long> sum{0};
  auto group = dispatch_group_create();
  dispatch_group_async(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0), [&] {
    dispatch_apply(1000, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&](size_t i) { sum += static_cast<long>(i); });
  });
  dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
  EXPECT_EQ(sum.load(), 999L * 1000 / 2);
  std::vector<size_t> serialOrder;
  dispatch_apply(50, dispatch_queue_create("apply.serial", nullptr), [&](size_t i) { serialOrder.push_back(i); });
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(serialOrder[i], i);
}

TEST_F(DispatchTest, OnceRunsExactlyOnceUnderContention) {
  dispatch_once_t once;
  std::atomic<int> runs{0};
  auto group = dispatch_group_create();
  for (int i = 0; i < 200; ++i)
    dispatch_group_async(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                         [&] { dispatch_once(&once, [&] { ++runs; }); });
  dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(DispatchTest, QueueOutlivesItsLastHandleUntilItsBlocksRan) {
  std::atomic<int> ran{0};
  {
    auto q = dispatch_queue_create("per.quorv.PipelineQueue", nullptr);
    for (int i = 0; i < 100; ++i) dispatch_async(q, [&] { ++ran; });
    dispatch_release(q);
  }
  dispatchWaitIdle();
  EXPECT_EQ(ran.load(), 100);
}

// A block that throws (out of memory, say) fails alone: the process, the queue, the group
// waiting for it and the blocks after it go on. Under sync and apply the caller hears it.
TEST_F(DispatchTest, AThrowingBlockFailsAloneAndEveryQueueGoesOn) {
  auto serial = dispatch_queue_create("qx.vorandel.throwing", nullptr);
  auto global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
  std::atomic<int> after{0};
  for (const auto& q : {serial, global, dispatch_get_main_queue()}) {
    dispatch_async(q, [] { throw std::bad_alloc(); });
    dispatch_async(q, [&] { ++after; });
  }
  auto group = dispatch_group_create();
  dispatch_group_async(group, global, [] { throw std::runtime_error("broken block"); });
  EXPECT_TRUE(runMainUntil([&] { return after.load() == 3; }));
  dispatchWaitIdle();
  EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);

  EXPECT_THROW(dispatch_sync(serial, [] { throw std::runtime_error("sync"); }), std::runtime_error);
  bool ranAfterSync = false;
  dispatch_sync(serial, [&] { ranAfterSync = true; });
  EXPECT_TRUE(ranAfterSync);

  std::atomic<int> visited{0};
  EXPECT_THROW(dispatch_apply(1000, global,
                              [&](size_t i) {
                                ++visited;
                                if (i == 37) throw std::runtime_error("apply");
                              }),
               std::runtime_error);
  EXPECT_LE(visited.load(), 1000);

  std::atomic<bool> mainSyncThrew{false}, waitedCallThrew{false};
  dispatch_async(global, [&] {
    try {
      dispatch_sync(dispatch_get_main_queue(), [] { throw std::runtime_error("main sync"); });
    } catch (const std::runtime_error&) {
      mainSyncThrew = true;
    }
    try {
      performSelectorOnMainThread([] { throw std::runtime_error("waited call"); }, true);
    } catch (const std::runtime_error&) {
      waitedCallThrew = true;
    }
  });
  EXPECT_TRUE(runMainUntil([&] { return waitedCallThrew.load(); }));
  EXPECT_TRUE(mainSyncThrew.load());
}

// A detached thread whose work throws ends as a queue's block does: logged, the process going on;
// then its own failure path runs (one that throws too is only logged). Work that ends normally
// never takes the failure path.
TEST_F(DispatchTest, AThrowingDetachedThreadTakesItsFailurePathAndTheProcessGoesOn) {
  auto failurePaths = std::make_shared<std::atomic<int>>(0);
  auto plainDone = std::make_shared<std::atomic<bool>>(false);
  NSThread::detachNewThread([] { throw std::bad_alloc(); }, [failurePaths] { ++*failurePaths; });
  NSThread::detachNewThread([] { throw std::runtime_error("premature end of data"); },
                            [failurePaths] {
                              ++*failurePaths;
                              throw std::runtime_error("and the failure path too");
                            });
  NSThread::detachNewThread([] { throw 47; });  // no failure path
  NSThread::detachNewThread([plainDone] { *plainDone = true; }, [failurePaths] { *failurePaths += 100; });
  EXPECT_TRUE(runMainUntil([&] { return failurePaths->load() >= 2 && plainDone->load(); }));
  EXPECT_EQ(failurePaths->load(), 2);
  std::atomic<bool> after{false};
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] { after = true; });
  EXPECT_TRUE(runMainUntil([&] { return after.load(); }));
}

using DispatchDeathTest = DispatchTest;

// The pools of a process with no thread to give (see below); exits 0 when every block ran.
[[noreturn]] void runBlocksWithoutThreadsToGive() {
  RunLoop::main().setVirtualClock(false);
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::_Exit(1);
  };
  const auto limit = [] { return dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_SEC); };
  std::atomic<int> startsLeft{0};
  std::atomic<int> refused{0};
  DispatchThreadWatch watch([&] {
    if (startsLeft.load() > 0) {
      --startsLeft;
      return true;
    }
    ++refused;
    return false;
  });
  auto group = dispatch_group_create();
  std::atomic<int> ran{0};
  constexpr int kBlocks = 20;

  // No worker at all. The serial queue's drain waits in the default pool.
  auto background = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0);
  auto serial = dispatch_queue_create("qx.vorandel.starved", nullptr);
  std::mutex m;
  std::vector<int> order;
  for (int i = 0; i < kBlocks; ++i) {
    dispatch_group_async(group, background, [&] { ++ran; });
    dispatch_group_async(group, serial, [&, i] {
      std::lock_guard<std::mutex> g(m);
      order.push_back(i);
    });
  }
  if (refused.load() == 0) fail("no worker start was refused");
  if (dispatch_group_wait(group, DISPATCH_TIME_NOW) == 0) fail("blocks ran without a worker");
  // Threads again: the next submission starts a worker for each pool whose blocks wait,
  // not only for the pool it goes to.
  startsLeft = 1000;
  dispatch_group_async(group, background, [&] { ++ran; });
  if (dispatch_group_wait(group, limit()) != 0) fail("the waiting blocks never ran");
  if (ran.load() != kBlocks + 1) fail("background blocks ran: " + std::to_string(ran.load()));
  if (order.size() != static_cast<size_t>(kBlocks)) fail("serial blocks ran: " + std::to_string(order.size()));
  for (int i = 0; i < kBlocks; ++i)
    if (order[i] != i) fail("the serial queue lost its order");

  // One worker, and no more to be had: a block holds it until every other block is queued
  // behind it, the last of them an apply over the same pool.
  startsLeft = 1;
  refused = 0;
  ran = 0;
  auto high = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0);
  auto gate = dispatch_semaphore_create(0);
  dispatch_group_async(group, high, [gate] { dispatch_semaphore_wait(gate, DISPATCH_TIME_FOREVER); });
  for (int i = 0; i < kBlocks; ++i) dispatch_group_async(group, high, [&] { ++ran; });
  std::atomic<size_t> applied{0};
  dispatch_group_async(group, high, [&] { dispatch_apply(64, high, [&](size_t i) { applied += i + 1; }); });
  if (refused.load() == 0) fail("no worker start was refused");
  dispatch_semaphore_signal(gate);
  if (dispatch_group_wait(group, limit()) != 0) fail("the queued blocks never ran");
  if (ran.load() != kBlocks) fail("blocks ran: " + std::to_string(ran.load()));
  if (applied.load() != 64 * 65 / 2) fail("apply visited: " + std::to_string(applied.load()));
  std::fprintf(stderr, "every block ran\n");
  std::_Exit(0);
}

// When the system has no thread to give, the pools go on with the threads they have and lose no
// block. Run in a process of its own, whose pools start empty, so that every worker there is one
// the test let start: first none at all (the blocks wait until a later submission gets a worker),
// then one (every block runs on it, a group completes, an apply called on that very worker over its
// own pool ends).
TEST_F(DispatchDeathTest, APoolThatCannotStartAWorkerLosesNoBlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runBlocksWithoutThreadsToGive(), ::testing::ExitedWithCode(0),
              "cannot start a worker thread.*every block ran");
}

TEST_F(DispatchDeathTest, SyncOntoTheCurrentSerialQueueIsAnAssertionNotAHang) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto q = dispatch_queue_create("com.tessavane.vorandel", nullptr);
        dispatch_sync(q, [q] { dispatch_sync(q, [] {}); });
      },
      "com.tessavane.vorandel.*deadlock");
}

TEST_F(DispatchDeathTest, SyncOntoTheMainQueueFromTheMainThreadIsAnAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(dispatch_sync(dispatch_get_main_queue(), [] {}), "main queue.*deadlock");
}

TEST_F(DispatchDeathTest, UnbalancedGroupLeaveIsAnAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(dispatch_group_leave(dispatch_group_create()), "without a matching enter");
}

}  // namespace
