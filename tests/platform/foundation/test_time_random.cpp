// The settable source of "now" and the seedable random source.
#include "platform/foundation/Date.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <vector>

using namespace platform;

namespace {

// The time source, the random seed and the main run loop belong to the whole process, so each test
// would hand its fixed time or seed to the next one. TearDown runs even when an ASSERT ends a test
// early.
class TimeSourceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setTimeSource(nullptr);
    setRandomSeed(std::nullopt);
    RunLoop::main().reset();
  }
};

double wallNow() {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

TEST_F(TimeSourceTest, DatesReadTheSetSourceAndTheRealClockByDefault) {
  EXPECT_NEAR(Date::date().timeIntervalSince1970(), wallNow(), 5);
  // 2013-05-04 12:00:00 UTC, read by every "now" and by the calendar.
  double t = 1367668800;
  setTimeSource([t] { return t; });
  EXPECT_EQ(Date::now().timeIntervalSince1970(), t);
  EXPECT_EQ(timeIntervalSince1970Now(), t);
  // The interval is measured against the set source: (t + 90) - t is exactly 90, since a double
  // holds whole seconds of this size without rounding.
  EXPECT_EQ(Date::dateWithTimeIntervalSince1970(t + 90).timeIntervalSinceNow(), 90);
  NSDateFormatter f("yyyyMMddHHmmss");
  f.setUTC(true);
  EXPECT_EQ(f.stringFromDate(Date::date()), "20130504120000");
  // Other threads read the same source.
  std::atomic<double> seen{0};
  // Zero stands for "not written yet" in seen, which works because t is not zero.
  NSThread::detachNewThread([&] { seen = timeIntervalSince1970Now(); });
  RunLoop::main().setVirtualClock(true);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return seen.load() != 0; }, 5));
  EXPECT_EQ(seen.load(), t);
  setTimeSource(nullptr);
  EXPECT_NEAR(Date::date().timeIntervalSince1970(), wallNow(), 5);
}

TEST_F(TimeSourceTest, ASourceFollowingTheRunLoopMovesWithVirtualTime) {
  RunLoop::main().setVirtualClock(true);
  setTimeSource(timeSourceFollowingRunLoop(1367668800));
  EXPECT_EQ(timeIntervalSince1970Now(), 1367668800);
  // A token that expires in an hour, seen from an hour and a second later.
  Date expiry = Date::now().dateByAddingTimeInterval(3600);
  RunLoop::main().advance(3601);
  // Expiry is 1367668800 + 3600 and now is 1367668800 + 3601, so one second has passed since it:
  // -1.
  EXPECT_DOUBLE_EQ(expiry.timeIntervalSinceNow(), -1);
}

TEST_F(TimeSourceTest, SeededRandomIsRepeatableAndUnseededIsNot) {
  auto draw = [] {
    std::vector<uint32_t> v;
    for (int i = 0; i < 8; ++i) v.push_back(platform::arc4random());
    v.push_back(platform::arc4random_uniform(7));
    uint8_t buf[5];
    platform::arc4random_buf(buf, sizeof buf);
    v.insert(v.end(), buf, buf + sizeof buf);
    return v;
  };
  setRandomSeed(42);
  // Each draw takes 8 words, one bounded number and 5 bytes, 14 values in all, so the comparison
  // covers all three functions under one seed.
  auto a = draw();
  setRandomSeed(42);
  EXPECT_EQ(draw(), a);
  setRandomSeed(43);
  EXPECT_NE(draw(), a);
  setRandomSeed(std::nullopt);
  std::set<uint32_t> distinct;
  for (int i = 0; i < 64; ++i) distinct.insert(platform::arc4random());
  // More than 60 tolerates three repeats; 64 draws make 2016 pairs, so even one repeat is a chance
  // of about 1 in 2 million.
  EXPECT_GT(distinct.size(), 60u);  // 64 draws from 2^32 values
}

TEST_F(TimeSourceTest, UniformStaysInRangeAndCoversIt) {
  setRandomSeed(7);
  EXPECT_EQ(platform::arc4random_uniform(0), 0u);
  EXPECT_EQ(platform::arc4random_uniform(1), 0u);
  std::vector<int> counts(9, 0);
  for (int i = 0; i < 9000; ++i) {
    uint32_t r = platform::arc4random_uniform(9);
    ASSERT_LT(r, 9u);
    ++counts[r];
  }
  // The expected count is 9000 / 9 = 1000 with a standard deviation near 30, so 200 is a wide
  // margin.
  for (int c : counts) EXPECT_NEAR(c, 1000, 200);
}

}  // namespace
