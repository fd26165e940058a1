// Gesture recognizers fed with synthetic touch sequences: the states the screens read and the
// values at each state.
#include <cmath>

#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
#include "ui_test_support.h"

namespace uitest {
namespace {

// Gives each test a 280 by 300 view, pad, already in the root view, so a point the host touches at
// (x, y) lies at (x - 20, y - 100) in pad. The recognizers under test go on pad, and their
// handlers write to locals of the test by reference.
class GestureTest : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    pad = std::make_shared<UIView>(CGRectMake(20, 100, 280, 300));
    // Needed by the pinch and rotation test, which puts two fingers on pad at once; a UIView takes
    // just one touch by default.
    pad->setMultipleTouchEnabled(true);
    root->addSubview(pad);
  }
  std::shared_ptr<UIView> pad;
};

TEST_F(GestureTest, SingleTapRecognisesOnLiftWithLocation) {
  std::vector<int> states;
  CGPoint where{};
  auto tap = std::make_shared<UITapGestureRecognizer>([&](UITapGestureRecognizer* g) {
    states.push_back(g->state());
    where = g->locationInView(pad);
  });
  pad->addGestureRecognizer(tap);
  host->tap(CGPointMake(70, 150));
  EXPECT_EQ(states, (std::vector<int>{UIGestureRecognizerStateEnded}));
  // 70 - 20 and 150 - 100: the location is in pad's own coordinates, not the window's.
  EXPECT_EQ(where, CGPointMake(50, 50));
  EXPECT_EQ(tap->view(), pad.get());
  // A finger that wanders is no tap.
  host->drag(CGPointMake(70, 150), CGPointMake(140, 150));
  // The drag covers 70 points, and its failure is silent: the handler is not called for it, so the
  // count stays at one.
  EXPECT_EQ(states.size(), 1u);
  EXPECT_EQ(tap->state(), UIGestureRecognizerStatePossible);  // reset for the next one
}

TEST_F(GestureTest, DoubleTapWinsOverASingleTapThatWaitsForIt) {
  int singles = 0, doubles = 0;
  auto single = std::make_shared<UITapGestureRecognizer>([&](UIGestureRecognizer*) { ++singles; });
  auto dbl = std::make_shared<UITapGestureRecognizer>([&](UIGestureRecognizer*) { ++doubles; });
  dbl->setNumberOfTapsRequired(2);
  // Without this link the single tap would fire on the first lift of a double tap, and singles
  // would not stay at 0.
  single->requireGestureRecognizerToFail(dbl);
  pad->addGestureRecognizer(single);
  pad->addGestureRecognizer(dbl);
  host->tap(CGPointMake(100, 200), 2);
  // Long enough for a late single tap to show itself, so the zero below means it was dropped
  // rather than still pending.
  wait(1);
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(singles, 0);
  // One tap: the single fires once the double gives up (after the tap interval).
  host->tap(CGPointMake(100, 200));
  EXPECT_EQ(singles, 0);
  wait(UITapGestureRecognizer::kTapInterval + 0.05);
  EXPECT_EQ(singles, 1);
  EXPECT_EQ(doubles, 1);
  // Two taps too far apart in time are two singles.
  host->tap(CGPointMake(100, 200));
  wait(1);
  host->tap(CGPointMake(100, 200));
  wait(1);
  // One from the lone tap above and one for each of these two.
  EXPECT_EQ(singles, 3);
  EXPECT_EQ(doubles, 1);
}

TEST_F(GestureTest, LongPressBeginsAfterTheMinimumDuration) {
  std::vector<int> states;
  auto lp = std::make_shared<UILongPressGestureRecognizer>([&](UIGestureRecognizer* g) { states.push_back(g->state()); });
  pad->addGestureRecognizer(lp);
  host->touchDown(1, CGPointMake(100, 200));
  // The finger stays down and still through both waits, so time alone starts the gesture. The
  // checks at 0.4 and 0.6 seconds bracket the default minimum duration.
  wait(0.4);
  EXPECT_TRUE(states.empty());
  wait(0.2);
  EXPECT_EQ(states, (std::vector<int>{UIGestureRecognizerStateBegan}));
  host->touchMove(1, CGPointMake(130, 200));
  host->touchUp(1, CGPointMake(130, 200));
  // Began, Changed, Ended. Once the press has begun, a 30 point move is reported as a change and
  // does not cancel it.
  EXPECT_EQ(states, (std::vector<int>{1, 2, 3}));
  // Lifted early: nothing.
  states.clear();
  host->tap(CGPointMake(100, 200));
  wait(1);
  EXPECT_TRUE(states.empty());
}

TEST_F(GestureTest, PanReportsStatesTranslationAndTouchCount) {
  struct Sample {
    int state;
    CGPoint translation;
    std::size_t touches;
  };
  std::vector<Sample> samples;
  auto pan = std::make_shared<UIPanGestureRecognizer>([&](UIPanGestureRecognizer* g) {
    samples.push_back({g->state(), g->translationInView(pad), g->numberOfTouches()});
  });
  pan->setMaximumNumberOfTouches(1);
  pad->addGestureRecognizer(pan);
  host->drag(CGPointMake(100, 200), CGPointMake(160, 240), 0.3, 6);
  // An assertion that stops the test, since the lines below index into samples.
  ASSERT_GE(samples.size(), 3u);
  EXPECT_EQ(samples.front().state, UIGestureRecognizerStateBegan);
  EXPECT_EQ(samples[1].state, UIGestureRecognizerStateChanged);
  EXPECT_EQ(samples.back().state, UIGestureRecognizerStateEnded);
  EXPECT_EQ(samples.front().touches, 1u);
  // The lifted finger is no longer counted when the handler runs for Ended.
  EXPECT_EQ(samples.back().touches, 0u);
  CGPoint t = samples.back().translation;
  // The whole way from touch down, 160 - 100 and 240 - 200, including the part travelled before
  // the pan was recognised.
  EXPECT_NEAR(t.x, 60, 1e-9);
  EXPECT_NEAR(t.y, 40, 1e-9);
  // The handler may reset the translation to measure steps.
  samples.clear();
  auto stepper = std::make_shared<UIPanGestureRecognizer>([&](UIPanGestureRecognizer* g) {
    samples.push_back({g->state(), g->translationInView(pad), g->numberOfTouches()});
    g->setTranslation(CGPointZero, pad);
  });
  // With the first pan still attached, its samples would mix with the stepper's in the same
  // vector.
  pad->removeGestureRecognizer(pan);
  pad->addGestureRecognizer(stepper);
  host->drag(CGPointMake(100, 200), CGPointMake(160, 200), 0.3, 6);
  ASSERT_GE(samples.size(), 4u);
  // 60 points in 6 moves are 10 a move. The third sample is read because the first may also hold
  // the distance travelled before recognition; by then each reading starts from the reset before
  // it.
  EXPECT_NEAR(samples[2].translation.x, 10, 1e-9);
}

TEST_F(GestureTest, PanTranslationIsInTheAxesOfTheGivenView) {
  CGPoint last{};
  auto pan = std::make_shared<UIPanGestureRecognizer>([&](UIPanGestureRecognizer* g) { last = g->translationInView(pad); });
  pad->addGestureRecognizer(pan);
  // The turn is about pad's centre, (160, 250), which is where the drag starts, so the finger
  // stays on pad throughout.
  pad->setTransform(CGAffineTransformMakeRotation(M_PI / 2));
  host->drag(CGPointMake(160, 250), CGPointMake(160, 290), 0.3, 4);
  // Moving down the screen is moving along +x of a view turned a quarter clockwise.
  EXPECT_NEAR(last.x, 40, 1e-9);
  EXPECT_NEAR(last.y, 0, 1e-9);
}

TEST_F(GestureTest, PinchAndRotationTrackTwoFingersAndCanBeReset) {
  std::vector<double> scales, rotations;
  std::vector<int> pinchStates;
  auto pinch = std::make_shared<UIPinchGestureRecognizer>([&](UIPinchGestureRecognizer* g) {
    pinchStates.push_back(g->state());
    scales.push_back(g->scale());
  });
  auto rotation = std::make_shared<UIRotationGestureRecognizer>([&](UIRotationGestureRecognizer* g) {
    rotations.push_back(g->rotation());
  });
  // By default one recognised gesture keeps the other from starting; answering true for both lets
  // a single two-finger movement drive scale and rotation together.
  struct Both : UIGestureRecognizerDelegate {
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer*,
                                                                             UIGestureRecognizer*) override {
      return true;
    }
  } both;
  pinch->setDelegate(&both);
  rotation->setDelegate(&both);
  pad->addGestureRecognizer(pinch);
  pad->addGestureRecognizer(rotation);
  host->pinch(CGPointMake(160, 250), 100, 200, 0, M_PI / 4, 0.3, 10);
  ASSERT_FALSE(scales.empty());
  EXPECT_EQ(pinchStates.front(), UIGestureRecognizerStateBegan);
  EXPECT_EQ(pinchStates.back(), UIGestureRecognizerStateEnded);
  // The fingers go from 100 apart to 200 apart, hence 2.0; the angle runs from 0 to a quarter of
  // pi in the same movement.
  EXPECT_NEAR(scales.back(), 2.0, 1e-6);
  ASSERT_FALSE(rotations.empty());
  EXPECT_NEAR(rotations.back(), M_PI / 4, 1e-6);

  // Reading and resetting each time gives the step factors, whose product is the whole.
  double product = 1;
  auto stepPinch = std::make_shared<UIPinchGestureRecognizer>([&](UIPinchGestureRecognizer* g) {
    product *= g->scale();
    // Makes the present finger distance the new baseline. Going 200, 150, 100 would read 0.75 and
    // then 0.667, whose product is 0.5, the same as 100 / 200.
    g->setScale(1);
  });
  pad->removeGestureRecognizer(pinch);
  pad->removeGestureRecognizer(rotation);
  pad->addGestureRecognizer(stepPinch);
  host->pinch(CGPointMake(160, 250), 200, 100, 0, 0, 0.3, 10);
  EXPECT_NEAR(product, 0.5, 1e-6);
}

TEST_F(GestureTest, ARecognisedPanCancelsTheTouchesOfTheViewBelow) {
  auto button = std::make_shared<UIButton>(CGRectMake(20, 20, 100, 100));
  pad->addSubview(button);
  std::vector<std::string> log;
  button->addTarget(this, [&] { log.push_back("down"); }, UIControlEventTouchDown);
  button->addTarget(this, [&] { log.push_back("cancel"); }, UIControlEventTouchCancel);
  // Listens for a lift inside or outside the button, so the log below shows that the cancel takes
  // the place of either kind.
  button->addTarget(this, [&] { log.push_back("up"); }, UIControlEventTouchUpInside | UIControlEventTouchUpOutside);
  int pans = 0;
  pad->addGestureRecognizer(std::make_shared<UIPanGestureRecognizer>([&](UIGestureRecognizer*) { ++pans; }));
  // Starts on the button, which spans x 40 to 140 and y 120 to 220 in the window, and ends to the
  // right of it. The button sees the touch go down before the pan has moved far enough to claim
  // it.
  host->drag(CGPointMake(80, 180), CGPointMake(200, 180));
  EXPECT_EQ(log, (std::vector<std::string>{"down", "cancel"}));
  EXPECT_GT(pans, 0);
  // A plain tap still reaches the button.
  log.clear();
  host->tap(CGPointMake(80, 180));
  EXPECT_EQ(log, (std::vector<std::string>{"down", "up"}));
}

TEST_F(GestureTest, RemovedRecognizerNoLongerSeesTouches) {
  int taps = 0;
  auto tap = std::make_shared<UITapGestureRecognizer>([&](UIGestureRecognizer*) { ++taps; });
  pad->addGestureRecognizer(tap);
  host->tap(CGPointMake(100, 200));
  pad->removeGestureRecognizer(tap);
  // The test still holds the recognizer, so this checks that removal clears its link to pad, not
  // that the object is gone.
  EXPECT_EQ(tap->view(), nullptr);
  host->tap(CGPointMake(100, 200));
  EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace uitest
