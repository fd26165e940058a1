// The window's touch locks (counted, one owner each) and its delivery guard: a finger lifted in
// the same delivery as one whose end starts a screen change is cancelled, not ended.
#include "platform/ui/animation.h"
#include "platform/ui/control.h"
#include "platform/ui/window.h"
#include "ui_test_support.h"

namespace uitest {
namespace {

class WindowTest : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    button = std::make_shared<UIButton>(CGRectMake(10, 10, 100, 44));
    button->addTarget(this, [this] { ++taps; }, UIControlEventTouchUpInside);
    root->addSubview(button);
  }
  // A tap at the button: whether it went through.
  bool tapGoesThrough() {
    const int before = taps;
    host->tap(CGPointMake(50, 30));
    return taps == before + 1;
  }

  std::shared_ptr<UIButton> button;
  int taps = 0;
};

TEST_F(WindowTest, ATapGoesThroughOnlyOnceEveryLockHasEnded) {
  UIWindow& window = host->window();
  struct Case {
    const char* name;
    std::function<void(std::vector<std::shared_ptr<void>>&, TouchLock&)> lock, unlockAllButLast, unlockLast;
  };
  const Case cases[] = {
      {"one token", [&](auto& tokens, TouchLock&) { tokens.push_back(window.lockTouches()); }, [](auto&, TouchLock&) {},
       [](auto& tokens, TouchLock&) { tokens.clear(); }},
      {"two overlapping tokens",
       [&](auto& tokens, TouchLock&) {
         tokens.push_back(window.lockTouches());
         tokens.push_back(lockKeyWindowTouches());
       },
       [](auto& tokens, TouchLock&) { tokens.erase(tokens.begin()); }, [](auto& tokens, TouchLock&) { tokens.clear(); }},
      {"an owner holding twice",
       [](auto&, TouchLock& owner) {
         owner.hold();
         owner.hold();
       },
       [](auto&, TouchLock&) {}, [](auto&, TouchLock& owner) { owner.release(); }},
      {"an owner and a pause",
       [](auto& tokens, TouchLock& owner) {
         owner.hold();
         tokens.push_back(UIApplication::sharedApplication().pauseInteraction());
       },
       [](auto&, TouchLock& owner) { owner.release(); }, [](auto& tokens, TouchLock&) { tokens.clear(); }},
      {"an owner whose token was handed to a block that is dropped unrun",
       [](auto& tokens, TouchLock& owner) {
         owner.hold();
         auto block = std::make_shared<std::function<void()>>([hold = owner.take()] {});
         tokens.push_back(block);
       },
       [](auto&, TouchLock& owner) { EXPECT_FALSE(owner.held()); }, [](auto& tokens, TouchLock&) { tokens.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<void>> tokens;
    TouchLock owner;
    c.lock(tokens, owner);
    EXPECT_FALSE(window.takesTouches());
    EXPECT_FALSE(tapGoesThrough());
    c.unlockAllButLast(tokens, owner);
    EXPECT_FALSE(window.takesTouches());
    EXPECT_FALSE(tapGoesThrough());
    c.unlockLast(tokens, owner);
    EXPECT_TRUE(window.takesTouches());
    EXPECT_TRUE(tapGoesThrough());
  }
}

// Unlike a pause, a lock lets a finger that is already down finish what it started (a sticker's
// drag locks the screen while its mark moves): only new fingers find nothing.
TEST_F(WindowTest, AFingerDownBeforeTheLockEndsItsTapAndANewOneFindsNothing) {
  host->touchDown(1, CGPointMake(50, 30));
  auto lock = host->window().lockTouches();
  host->touchDown(2, CGPointMake(80, 30));
  host->touchUp(2, CGPointMake(80, 30));
  EXPECT_EQ(taps, 0);
  host->touchUp(1, CGPointMake(50, 30));
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(host->window().activeTouchCount(), 0u);
}

TEST_F(WindowTest, ALockOutlivingItsWindowEndsWithoutHarm) {
  auto other = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 568));
  auto token = other->lockTouches();
  EXPECT_TRUE(other->isTouchLocked());
  other.reset();
  token.reset();
  EXPECT_TRUE(host->window().takesTouches());
  EXPECT_TRUE(tapGoesThrough());
}

// Two fingers lift in one delivery; the first one's button starts a screen change. The second
// one's button must hear a cancel: its tap was aimed at a screen that is going.
TEST_F(WindowTest, AFingerLiftedWithOneThatStartsAScreenChangeIsCancelledNotEnded) {
  std::shared_ptr<void> change;
  auto first = std::make_shared<UIButton>(CGRectMake(10, 100, 100, 44));
  first->addTarget(this, [&] { change = UIApplication::sharedApplication().pauseInteraction(); },
                   UIControlEventTouchUpInside);
  auto second = std::make_shared<UIButton>(CGRectMake(150, 100, 100, 44));
  int secondTaps = 0, secondCancels = 0;
  second->addTarget(this, [&] { ++secondTaps; }, UIControlEventTouchUpInside);
  second->addTarget(this, [&] { ++secondCancels; }, UIControlEventTouchCancel);
  root->addSubview(first);
  root->addSubview(second);
  const CGPoint a = CGPointMake(60, 120), b = CGPointMake(200, 120);
  host->touchDown(1, a);
  host->touchDown(2, b);
  EXPECT_TRUE(second->isHighlighted());
  host->window().sendTouches({{1, UITouchPhase::Ended, a}, {2, UITouchPhase::Ended, b}}, RunLoop::main().now());
  ASSERT_TRUE(change) << "the first finger's button did not start the change";
  EXPECT_EQ(secondTaps, 0) << "the second finger's tap went through during a screen change";
  EXPECT_EQ(secondCancels, 1);
  EXPECT_FALSE(second->isHighlighted());
  EXPECT_EQ(host->window().activeTouchCount(), 0u);
}

// An animation cut short by a loop reset (a test's end) no longer counts as running once its
// time is up, and its completion never runs.
TEST_F(WindowTest, AnAnimationCutByALoopResetEndsAtItsTimeWithoutItsCompletion) {
  bool completed = false;
  {
    auto v = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
    UIView::animateWithDuration(0.3, [v] { v->setAlpha(0); }, [v, &completed](bool) { completed = true; });
  }
  wait(0.1);
  RunLoop::main().reset();
  RunLoop::main().setVirtualClock(true);
  EXPECT_TRUE(UIAnimator::shared().hasRunningAnimations());  // still on its way on screen
  wait(0.3);
  EXPECT_FALSE(UIAnimator::shared().hasRunningAnimations());
  EXPECT_FALSE(completed);
}

}  // namespace
}  // namespace uitest
