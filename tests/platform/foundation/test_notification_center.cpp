/*
 * Pins down how the shared notification center picks and calls observers: the order of calls, the
 * filters by name and by sending object, removal, changes made while a post is under way, and what
 * a handler receives. The tests register lambdas that append to the fixture's log or copy what
 * they were given, then post and compare, so a missing, extra or misplaced call shows in the
 * result. Observers and senders are told apart by address, which is why plain local ints can stand
 * for them.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

class NotificationTest : public ::testing::Test {
 protected:
  // The center outlives the fixture, and the handlers hold references to the log and to test
  // locals. One left registered would write to dead objects at a later post.
  void TearDown() override { NSNotificationCenter::defaultCenter().removeAllObservers(); }
  NSNotificationCenter& nc = NSNotificationCenter::defaultCenter();
  std::vector<std::string> log;
};

TEST_F(NotificationTest, DeliversInTheOrderObserversWereAdded) {
  int a = 0, b = 0, c = 0;
  nc.addObserver(&a, [&](const NSNotification&) { log.push_back("a"); }, "CameraInitCompleted");
  nc.addObserver(&b, [&](const NSNotification&) { log.push_back("b"); }, "CameraInitCompleted");
  nc.addObserver(&c, [&](const NSNotification&) { log.push_back("c"); }, "CameraInitCompleted");
  nc.postNotificationName("CameraInitCompleted");
  nc.postNotificationName("Other");
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(NotificationTest, FiltersByNameAndByObject) {
  int observer = 0, monitorA = 0, monitorB = 0;
  // An empty name matches a notification of any name, and with no object given the sender is not
  // looked at.
  nc.addObserver(&observer, [&](const NSNotification& n) { log.push_back("any:" + n.name); }, "");
  nc.addObserver(&observer, [&](const NSNotification&) { log.push_back("fromA"); }, "kReachabilityChanged", &monitorA);
  nc.addObserver(&observer, [&](const NSNotification&) { log.push_back("named"); }, "kReachabilityChanged");
  // monitorB's post skips the handler tied to monitorA and logs "any", "named"; monitorA's matches
  // all three, in the order they were added.
  nc.postNotificationName("kReachabilityChanged", &monitorB);
  nc.postNotificationName("kReachabilityChanged", &monitorA);
  EXPECT_EQ(log, (std::vector<std::string>{"any:kReachabilityChanged", "named", "any:kReachabilityChanged", "fromA",
                                           "named"}));
}

TEST_F(NotificationTest, RemovalByObserverByNameAndByToken) {
  int x = 0, y = 0;
  nc.addObserver(&x, [&](const NSNotification&) { log.push_back("x1"); }, "one");
  nc.addObserver(&x, [&](const NSNotification&) { log.push_back("x2"); }, "two");
  nc.addObserver(&y, [&](const NSNotification&) { log.push_back("y1"); }, "one");
  auto token = nc.addObserverForName("one", nullptr, [&](const NSNotification&) { log.push_back("block"); });
  // Only x's entry for "one" goes; its entry for "two" still answers the next post.
  nc.removeObserver(&x, "one");
  nc.removeObserverToken(token);
  nc.postNotificationName("one");
  nc.postNotificationName("two");
  // Without a name all that is left of x goes, so the last post adds nothing to the log.
  nc.removeObserver(&x);
  nc.postNotificationName("two");
  EXPECT_EQ(log, (std::vector<std::string>{"y1", "x2"}));
}

TEST_F(NotificationTest, ObserverRemovedDuringDeliveryIsNotCalledAfterwards) {
  int first = 0, second = 0;
  nc.addObserver(&first, [&](const NSNotification&) {
    log.push_back("first");
    nc.removeObserver(&second);
    // One added now waits for the next post.
    nc.addObserver(&first, [&](const NSNotification&) { log.push_back("late"); }, "n");
  }, "n");
  // Already registered when the post begins, yet it must not run once the first handler has
  // removed it.
  nc.addObserver(&second, [&](const NSNotification&) { log.push_back("second"); }, "n");
  nc.postNotificationName("n");
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));
}

TEST_F(NotificationTest, CarriesValueObjectAndUserInfo) {
  int o = 0;
  Value seen, info;
  nc.addObserver(&o, [&](const NSNotification& n) {
    seen = n.value;
    info = n.userInfo;
  }, "kSaveImageStateChanged");
  nc.postNotificationNameWithValue("kSaveImageStateChanged", Value(true), Value(Dictionary{{"k", 1}}));
  EXPECT_TRUE(seen.isBool());
  EXPECT_TRUE(seen.boolValue());
  EXPECT_EQ(info.get("k")->integerValue(), 1);
}

}  // namespace
