#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop.reset();
    loop.setVirtualClock(true);
    start = loop.now();
  }
  void TearDown() override { loop.reset(); }
  double elapsed() const { return loop.now() - start; }
  RunLoop& loop = RunLoop::main();
  double start = 0;
  std::vector<std::string> log;
};

TEST_F(RunLoopTest, TestsRunOnTheMainThread) {
  EXPECT_TRUE(RunLoop::isMainThread());
  bool other = true;
  std::thread([&] { other = RunLoop::isMainThread(); }).join();
  EXPECT_FALSE(other);
}

TEST_F(RunLoopTest, VirtualTimeMovesOnlyWhenAdvanced) {
  double t0 = loop.now();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(loop.now(), t0);
  loop.advance(120);
  EXPECT_DOUBLE_EQ(loop.now(), t0 + 120);
}

TEST_F(RunLoopTest, OneShotTimerFiresOnceAtItsTimeAndBecomesInvalid) {
  double firedAt = -1;
  int count = 0;
  auto t = NSTimer::scheduledTimerWithTimeInterval(2.0, false, [&](NSTimer&) {
    ++count;
    firedAt = elapsed();
  });
  EXPECT_TRUE(t->isValid());
  loop.advance(1.999);
  EXPECT_EQ(count, 0);
  loop.advance(0.001);
  EXPECT_EQ(count, 1);
  EXPECT_DOUBLE_EQ(firedAt, 2.0);
  EXPECT_FALSE(t->isValid());
  loop.advance(10);
  EXPECT_EQ(count, 1);
}

// Time given in steps that add up to a timer's time reaches it whatever the clock read when the
// timer was set: the steps' sum equals the timer's time only within a rounding error, and the
// error's sign depends on the clock's low bits (the timer stayed due in about one run in twenty).
TEST_F(RunLoopTest, StepsThatAddUpToATimersTimeFireIt) {
  const std::vector<std::vector<double>> splits = {{1.999, 0.001}, {0.7, 1.3}, {0.3, 0.3, 0.3, 1.1}, {1.9, 0.09, 0.01}};
  int late = 0;
  for (int offset = 0; offset < 200; ++offset) {
    loop.advance(0.0137 * (offset % 7 + 1));
    for (const auto& steps : splits) {
      int count = 0;
      NSTimer::scheduledTimerWithTimeInterval(2.0, false, [&](NSTimer&) { ++count; });
      for (double step : steps) loop.advance(step);
      late += count == 1 ? 0 : 1;
      loop.advance(1);
    }
  }
  EXPECT_EQ(late, 0);
}

TEST_F(RunLoopTest, RepeatingTimerFiresAtEachIntervalUntilInvalidated) {
  std::vector<double> times;
  auto t = NSTimer::scheduledTimerWithTimeInterval(0.015, true, [&](NSTimer& self) {
    times.push_back(elapsed());
    if (times.size() == 5) self.invalidate();
  });
  loop.advance(1.0);
  ASSERT_EQ(times.size(), 5u);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], 0.015 * (i + 1), 1e-9);
  EXPECT_FALSE(t->isValid());
}

TEST_F(RunLoopTest, InvalidatedTimerNeverFiresAndTheLoopLetsGoOfIt) {
  int count = 0;
  std::weak_ptr<NSTimer> weak;
  {
    auto t = NSTimer::scheduledTimerWithTimeInterval(0.5, false, [&](NSTimer&) { ++count; });
    weak = t;
    t->invalidate();
  }
  loop.advance(1);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(RunLoopTest, ScheduledTimerStaysAliveWithoutAnOwner) {
  int count = 0;
  NSTimer::scheduledTimerWithTimeInterval(0.3, false, [&](NSTimer&) { ++count; });
  loop.advance(0.3);
  EXPECT_EQ(count, 1);
}

TEST_F(RunLoopTest, EventsRunInTimeOrderWhateverTheOrderOfScheduling) {
  int target = 0;
  performSelectorAfterDelay(&target, "hideCover", [&] { log.push_back("0.3"); }, 0.3);
  auto t = NSTimer::scheduledTimerWithTimeInterval(0.15, false, [&](NSTimer&) { log.push_back("0.15"); });
  performSelectorAfterDelay(&target, "noticeClose", [&] { log.push_back("1.5"); }, 1.5);
  loop.post([&] { log.push_back("posted"); });
  loop.advance(2);
  EXPECT_EQ(log, (std::vector<std::string>{"posted", "0.15", "0.3", "1.5"}));
}

TEST_F(RunLoopTest, CancelPerformRequestsByTargetSelectorAndObject) {
  int controller = 0, other = 0, argA = 0, argB = 0;
  performSelectorAfterDelay(&controller, "loadTimeOut", [&] { log.push_back("timeout"); }, 20);
  performSelectorAfterDelay(&controller, "retry", [&] { log.push_back("retryA"); }, 1, &argA);
  performSelectorAfterDelay(&controller, "retry", [&] { log.push_back("retryB"); }, 1, &argB);
  performSelectorAfterDelay(&other, "loadTimeOut", [&] { log.push_back("other"); }, 20);
  cancelPreviousPerformRequestsWithTarget(&controller, "loadTimeOut");
  cancelPreviousPerformRequestsWithTarget(&controller, "retry", &argA);
  loop.advance(30);
  EXPECT_EQ(log, (std::vector<std::string>{"retryB", "other"}));

  log.clear();
  performSelectorAfterDelay(&controller, "a", [&] { log.push_back("a"); }, 1.5);
  performSelectorAfterDelay(&controller, "b", [&] { log.push_back("b"); }, 60);
  performSelectorAfterDelay(&other, "c", [&] { log.push_back("c"); }, 1);
  cancelPreviousPerformRequestsWithTarget(&controller);
  loop.advance(120);
  EXPECT_EQ(log, (std::vector<std::string>{"c"}));
}

TEST_F(RunLoopTest, RunUntilStopsAtThePredicateOrTheLimit) {
  bool done = false;
  performSelectorAfterDelay(this, "finish", [&] { done = true; }, 60);
  EXPECT_FALSE(loop.runUntil([&] { return done; }, 20));
  EXPECT_NEAR(elapsed(), 20, 1e-9);
  EXPECT_TRUE(loop.runUntil([&] { return done; }, 100));
  EXPECT_NEAR(elapsed(), 60, 1e-9);
}

TEST_F(RunLoopTest, WorkPostedFromOtherThreadsRunsOnMainInOrder) {
  std::vector<int> seen;
  std::atomic<bool> allMain{true};
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i)
      loop.post([&, i] {
        if (!RunLoop::isMainThread()) allMain = false;
        seen.push_back(i);
      });
  });
  producer.join();
  EXPECT_TRUE(loop.runUntil([&] { return seen.size() == 1000; }, 5));
  EXPECT_TRUE(allMain);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
}

TEST_F(RunLoopTest, PerformOnMainThreadWaitingRunsInlineOnMainAndBlocksElsewhere) {
  bool ran = false;
  performSelectorOnMainThread([&] { ran = true; }, true);
  EXPECT_TRUE(ran) << "inline when already on the main thread";

  ran = false;
  performSelectorOnMainThread([&] { ran = true; }, false);
  EXPECT_FALSE(ran) << "without waiting it is queued";
  loop.runPending();
  EXPECT_TRUE(ran);

  auto state = std::make_shared<std::atomic<int>>(0);
  NSThread::detachNewThread([state] {
    performSelectorOnMainThread([state] { *state = RunLoop::isMainThread() ? 1 : -1; }, true);
    // Only reached after the main thread ran the block.
    if (*state == 1) *state = 2;
  });
  EXPECT_TRUE(loop.runUntil([&] { return state->load() == 2; }, 5));
}

TEST_F(RunLoopTest, VirtualClockWaitsForBackgroundThreadsBeforeJumpingToATimeout) {
  // A 20-second time-out races a background load that answers after a few real milliseconds: the
  // answer must win, however slow the machine.
  bool timedOut = false;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  performSelectorAfterDelay(this, "loadTimeOut", [&] { timedOut = true; }, 20);
  NSThread::detachNewThread([answered] {
    NSThread::sleepForTimeInterval(0.05);
    performSelectorOnMainThread([answered] { *answered = true; }, false);
  });
  EXPECT_TRUE(loop.runUntil([&] { return answered->load(); }, 60));
  EXPECT_FALSE(timedOut);
  // The thread's sleep ran on the loop's clock: time moved exactly to its end.
  EXPECT_NEAR(elapsed(), 0.05, 1e-9);
  cancelPreviousPerformRequestsWithTarget(this);
}

TEST_F(RunLoopTest, ThreadsCountAsBusyFromDetachUntilTheyParkOrFinish) {
  // Each round races a fresh thread (which works a little in real time before it hands off to the
  // main thread and waits) against a 5-second limit and a 20-second time-out. Under load the
  // thread may start late or be preempted between its steps; the clock must never jump past it.
  performSelectorAfterDelay(this, "loadTimeOut", [] { FAIL() << "time-out fired"; }, 20);
  for (int round = 0; round < 100; ++round) {
    auto state = std::make_shared<std::atomic<int>>(0);
    NSThread::detachNewThread([state, round] {
      if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (round % 3 == 1) std::this_thread::yield();
      performSelectorOnMainThread([state] { *state = 1; }, true);
      if (*state == 1) *state = 2;
    });
    ASSERT_TRUE(loop.runUntil([&] { return state->load() == 2; }, 5)) << "round " << round;
  }
  EXPECT_LT(elapsed(), 1e-9) << "no time passes while threads work";
  cancelPreviousPerformRequestsWithTarget(this);
}

TEST_F(RunLoopTest, BackgroundSleepParksOnTheLoopClock) {
  // A 30-second sleep on a background thread takes 30 seconds of loop time and no real time, and
  // it interleaves with the main loop's timers by time.
  std::vector<std::string> order;
  auto done = std::make_shared<std::atomic<bool>>(false);
  NSTimer::scheduledTimerWithTimeInterval(10, false, [&](NSTimer&) { order.push_back("timer 10"); });
  NSTimer::scheduledTimerWithTimeInterval(40, false, [&](NSTimer&) { order.push_back("timer 40"); });
  auto real0 = std::chrono::steady_clock::now();
  NSThread::detachNewThread([done, &order] {
    NSThread::sleepForTimeInterval(30);
    performSelectorOnMainThread([&order] { order.push_back("slept 30"); }, true);
    *done = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return done->load(); }, 100));
  EXPECT_NEAR(elapsed(), 30, 1e-9);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - real0).count(), 20);
  loop.advance(20);
  EXPECT_EQ(order, (std::vector<std::string>{"timer 10", "slept 30", "timer 40"}));

  // On the main thread a sleep moves the virtual clock.
  double t0 = loop.now();
  NSThread::sleepForTimeInterval(1.5);
  EXPECT_NEAR(loop.now() - t0, 1.5, 1e-9);
}

TEST_F(RunLoopTest, AdvanceWaitsForBusyThreadsBeforeEachJump) {
  // A thread that works in real time and then sleeps on the loop clock: advance(5) lets it run to
  // its sleep, wakes it at its time and lets it finish, all within the 5 seconds.
  auto steps = std::make_shared<std::atomic<int>>(0);
  NSThread::detachNewThread([steps] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    *steps = 1;
    NSThread::sleepForTimeInterval(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    *steps = 2;
  });
  loop.advance(1);
  EXPECT_EQ(steps->load(), 1);
  loop.advance(4);
  EXPECT_EQ(steps->load(), 2);
  EXPECT_NEAR(elapsed(), 5, 1e-9);
}

TEST_F(RunLoopTest, ObserversSeeTheClockAfterEachTurn) {
  std::vector<double> seen;
  auto id = loop.addObserver([&](double now) { seen.push_back(now - start); });
  NSTimer::scheduledTimerWithTimeInterval(0.1, false, [](NSTimer&) {});
  loop.advance(0.3);
  loop.removeObserver(id);
  loop.advance(0.3);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_NEAR(seen.front(), 0.1, 1e-9);
  EXPECT_NEAR(seen.back(), 0.3, 1e-9);
}

TEST_F(RunLoopTest, RealClockRunsTimersToo) {
  loop.setVirtualClock(false);
  bool fired = false;
  NSTimer::scheduledTimerWithTimeInterval(0.02, false, [&](NSTimer&) { fired = true; });
  EXPECT_TRUE(loop.runUntil([&] { return fired; }, 5));
}

}  // namespace
