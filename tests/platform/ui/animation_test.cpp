// Block animations and transitions under the virtual clock: mid-way values, completion order,
// nesting, chaining, delays, replacement, and touches while a view animates.
#include <cmath>

#include "platform/ui/animation.h"
#include "platform/ui/layer.h"
#include "ui_test_support.h"

namespace uitest {
namespace {

// The block's writes land in the model at once, while the presentation getters compute the value
// for the current virtual time. The curve is linear so that mid-way values can be worked out by
// hand. The completion writes to locals by reference, so the waits have to carry the clock past
// the end before the test returns.
TEST_F(UITest, ModelValuesChangeAtOnceWhileTheScreenInterpolates) {
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  root->addSubview(v);
  bool done = false, finished = false;
  UIView::animateWithDuration(0.4, 0, UIViewAnimationOptionCurveLinear, [&] {
    v->setAlpha(0);
    v->setCenter(CGPointMake(250, 50));
  }, [&](bool f) {
    done = true;
    finished = f;
  });
  EXPECT_EQ(v->alpha(), 0);                      // what the app reads back
  EXPECT_EQ(v->center(), CGPointMake(250, 50));
  EXPECT_DOUBLE_EQ(v->presentationAlpha(), 1);  // what is on screen
  // A quarter of 0.4 s: alpha is 1 - 0.25 = 0.75, and centre x, which starts at 50 for this frame,
  // is 50 + 200 * 0.25 = 100.
  wait(0.1);
  EXPECT_NEAR(v->presentationAlpha(), 0.75, 1e-9);
  EXPECT_NEAR(v->presentationCenter().x, 100, 1e-9);
  EXPECT_FALSE(done);
  // The extra nanosecond puts the clock past the end even if 0.1 + 0.3 rounds to just under 0.4.
  wait(0.3 + 1e-9);
  EXPECT_TRUE(done);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(v->isAnimating());
  EXPECT_DOUBLE_EQ(v->presentationAlpha(), 0);
}

TEST_F(UITest, DefaultCurveEasesInAndOut) {
  struct Case {
    unsigned options;
    double at;  // fraction of the duration
    double lo, hi;
  } cases[] = {
      {UIViewAnimationOptionCurveEaseInOut, 0.25, 0.05, 0.2},
      {UIViewAnimationOptionCurveEaseInOut, 0.5, 0.499, 0.501},
      {UIViewAnimationOptionCurveEaseIn, 0.5, 0.2, 0.45},
      {UIViewAnimationOptionCurveEaseOut, 0.5, 0.55, 0.8},
      {UIViewAnimationOptionCurveLinear, 0.3, 0.2999, 0.3001},
  };
  // The curve function is called directly, with no view or clock. Both bounds are strict, so even
  // the exact linear value needs a small range around it. The eased ranges leave out the straight
  // line: ease-in-out at 0.25 must stay under 0.2, ease-in at 0.5 under 0.45, and ease-out at 0.5
  // above 0.55.
  for (auto& c : cases) {
    double y = UIAnimator::curveValue(c.options, c.at);
    EXPECT_GT(y, c.lo) << "options " << c.options << " at " << c.at;
    EXPECT_LT(y, c.hi) << "options " << c.options << " at " << c.at;
  }
}

TEST_F(UITest, DelayHoldsTheOldValueThenAnimates) {
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  root->addSubview(v);
  bool done = false;
  UIView::animateWithDuration(0.2, 0.1, UIViewAnimationOptionCurveLinear, [&] { v->setAlpha(0); },
                              [&](bool) { done = true; });
  // Still inside the 0.1 s delay, so the screen holds the old alpha although the block has already
  // run.
  wait(0.05);
  EXPECT_DOUBLE_EQ(v->presentationAlpha(), 1);
  wait(0.15);  // 0.1 into the 0.2 s animation
  EXPECT_NEAR(v->presentationAlpha(), 0.5, 1e-9);
  EXPECT_FALSE(done);
  // 0.31 s in total, just past delay plus duration (0.3 s).
  wait(0.11);
  EXPECT_TRUE(done);
}

// Time line: inner ends at 0.1 s, outer at 0.3 s, and the chained animation starts from the outer
// completion and lasts 0.2 s. The waits stop at 0.15, 0.35 and 0.6 s, each between or after those
// ends, so every check sees a settled log.
TEST_F(UITest, NestedAndChainedAnimationsCompleteInOrder) {
  auto a = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  auto b = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  root->addSubview(a);
  root->addSubview(b);
  std::vector<std::string> log;
  UIView::animateWithDuration(0.3, [&] {
    a->setAlpha(0.5);
    // The inner block has its own duration.
    UIView::animateWithDuration(0.1, [&] { b->setAlpha(0.5); }, [&](bool) { log.push_back("inner"); });
  }, [&](bool) {
    log.push_back("outer");
    UIView::animateWithDuration(0.2, [&] { a->setAlpha(1); }, [&](bool) { log.push_back("chained"); });
  });
  log.push_back("after call");  // completions never run inside the call
  wait(0.15);
  EXPECT_EQ(log, (std::vector<std::string>{"after call", "inner"}));
  // The inner animation ends on its own schedule; the enclosing block neither stretches it nor is
  // cut short by it.
  EXPECT_FALSE(b->isAnimating());
  EXPECT_TRUE(a->isAnimating());
  wait(0.2);
  EXPECT_EQ(log, (std::vector<std::string>{"after call", "inner", "outer"}));
  wait(0.25);
  EXPECT_EQ(log.back(), "chained");
  EXPECT_DOUBLE_EQ(a->presentationAlpha(), 1);
}

TEST_F(UITest, ZeroDurationCompletionRunsAfterTheCaller) {
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  root->addSubview(v);
  std::vector<std::string> log;
  UIView::animateWithDuration(0, [&] { v->setAlpha(0.2); }, [&](bool f) { log.push_back(f ? "done" : "cut"); });
  log.push_back("caller");
  // With no duration the screen value is already the new one before the loop has run; only the
  // completion is deferred.
  EXPECT_DOUBLE_EQ(v->presentationAlpha(), 0.2);
  // Advances no time, but gives the loop the turn it needs to deliver the completion.
  wait(0);
  EXPECT_EQ(log, (std::vector<std::string>{"caller", "done"}));
}

TEST_F(UITest, ReplacedAnimationReportsUnfinishedAndStartsFromTheScreenValue) {
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  root->addSubview(v);
  std::vector<bool> results;
  UIView::animateWithDuration(0.4, 0, UIViewAnimationOptionCurveLinear, [&] { v->setCenter(CGPointMake(400, 5)); },
                              [&](bool f) { results.push_back(f); });
  wait(0.2);  // centre on screen: x = 5 + (400 - 5) / 2
  double mid = v->presentationCenter().x;
  EXPECT_NEAR(mid, 202.5, 1e-9);
  // The model centre is already 400 here, so starting from the model would make the view jump; the
  // new animation has to start from the 202.5 on screen.
  UIView::animateWithDuration(0.2, 0, UIViewAnimationOptionCurveLinear, [&] { v->setCenter(CGPointMake(0, 5)); },
                              [&](bool f) { results.push_back(f); });
  EXPECT_NEAR(v->presentationCenter().x, mid, 1e-9);  // no jump
  wait(0.1);
  // Half of the 0.2 s run from 202.5 to 0 leaves 101.25.
  EXPECT_NEAR(v->presentationCenter().x, mid / 2, 1e-9);
  wait(0.3);
  // One result for each animation: the replaced one reports false, and does so before the second
  // reports true.
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
}

TEST_F(UITest, RotationAnimatesAsATurn) {
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  root->addSubview(v);
  UIView::animateWithDuration(1.0, 0, UIViewAnimationOptionCurveLinear,
                              [&] { v->setTransform(CGAffineTransformMakeRotation(M_PI / 2)); }, nullptr);
  wait(0.5);
  CGAffineTransform t = v->presentationTransform();
  // Half way: a 45-degree turn, not a shrunken matrix.
  EXPECT_NEAR(t.a, std::cos(M_PI / 4), 1e-9);
  EXPECT_NEAR(t.b, std::sin(M_PI / 4), 1e-9);
  // Blending the matrix entries one by one would give a = b = 0.5 and a length of about 0.71, so
  // the view would shrink mid-turn. A length of 1 rules that out.
  EXPECT_NEAR(std::hypot(t.a, t.b), 1.0, 1e-9);
}

TEST_F(UITest, AnimatingViewsIgnoreTouchesUnlessAllowed) {
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  root->addSubview(v);
  UIView::animateWithDuration(0.3, [&] { v->setAlpha(0.9); });
  // While the view animates, the touch falls through to the view behind it. Alpha stays at 0.9 or
  // more throughout, so transparency is not what turns the touch away.
  EXPECT_EQ(host->window().hitTest(CGPointMake(50, 50), nullptr), root);
  wait(0.31);
  EXPECT_EQ(host->window().hitTest(CGPointMake(50, 50), nullptr), v);
  UIView::animateWithDuration(0.3, 0, UIViewAnimationOptionAllowUserInteraction, [&] { v->setAlpha(1); }, nullptr);
  EXPECT_EQ(host->window().hitTest(CGPointMake(50, 50), nullptr), v);
}

// Keeps the finished flag of each stop in order of arrival, so one recorder can serve several
// animations in turn.
class StopRecorder : public CAAnimationDelegate {
 public:
  void animationDidStop(CAAnimation*, bool finished) override { stops.push_back(finished); }
  std::vector<bool> stops;
};

TEST_F(UITest, FadeTransitionFadesTheLayerAndTellsItsDelegate) {
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  root->addSubview(v);
  StopRecorder rec;
  auto t = CATransition::animation();
  t->setDuration(0.3);
  t->setType(kCATransitionFade);
  t->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
  t->setDelegate(&rec);
  v->layer()->addAnimation(t, "animation");
  EXPECT_EQ(v->layer()->animationForKey("animation"), t);
  wait(0.15);
  // Half of 0.3 s on a symmetric ease-in-out curve gives one half, as linear would; the looser
  // tolerance allows for the curve's numeric solution.
  EXPECT_NEAR(v->layer()->presentationFade(), 0.5, 1e-6);
  EXPECT_TRUE(rec.stops.empty());
  wait(0.2);
  EXPECT_EQ(rec.stops, (std::vector<bool>{true}));
  EXPECT_DOUBLE_EQ(v->layer()->presentationFade(), 1);
  // Replaced under the same key: the first stops unfinished.
  auto t2 = CATransition::animation();
  t2->setDelegate(&rec);
  v->layer()->addAnimation(t2, "animation");
  v->layer()->addAnimation(CATransition::animation(), "animation");
  // No wait comes before this check: the stop of the replaced animation is reported inside
  // addAnimation. The replacement has no delegate and so adds no entry.
  EXPECT_EQ(rec.stops, (std::vector<bool>{true, false}));
}

TEST_F(UITest, CrossDissolveShowsTheOldPictureFadingOut) {
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  v->setBackgroundColor(UIColor::redColor());
  root->addSubview(v);
  bool done = false;
  UIView::transitionWithView(v, 0.4, UIViewAnimationOptionTransitionCrossDissolve,
                             [&] { v->setBackgroundColor(UIColor::blueColor()); }, [&](bool) { done = true; });
  // The view is already blue in the model, yet the old picture still covers it at the start.
  EXPECT_TRUE(near(host->pixelAt(50, 50), {255, 0, 0, 255}, 2));
  wait(0.2);
  RGBA mid = unpack(host->pixelAt(50, 50));
  // An even mix has about 127 of red and of blue; a floor of 60 proves that both pictures show
  // without fixing the exact blend.
  EXPECT_GT(mid.r, 60);
  EXPECT_GT(mid.b, 60);
  wait(0.25);
  EXPECT_TRUE(done);
  EXPECT_TRUE(near(host->pixelAt(50, 50), {0, 0, 255, 255}, 2));
}

TEST_F(UITest, ASecondCrossDissolveStartsFromWhatIsOnScreen) {
  // Started while the first still fades: the new capture paints the view half-way, with the first
  // one's picture over it.
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  v->setBackgroundColor(UIColor::redColor());
  root->addSubview(v);
  UIView::transitionWithView(v, 0.4, UIViewAnimationOptionTransitionCrossDissolve,
                             [&] { v->setBackgroundColor(UIColor::blueColor()); }, nullptr);
  wait(0.2);
  bool done = false;
  UIView::transitionWithView(v, 0.4, UIViewAnimationOptionTransitionCrossDissolve,
                             [&] { v->setBackgroundColor(UIColor::greenColor()); }, [&](bool) { done = true; });
  // Red can only come from the first transition's picture, since the view itself went from blue to
  // green. Capturing the model colour alone would lose it.
  RGBA start = unpack(host->pixelAt(50, 50));
  EXPECT_GT(start.r, 60);
  EXPECT_GT(start.b, 60);
  wait(0.45);
  EXPECT_TRUE(done);
  // Pure green also shows that neither captured picture is left over the view.
  EXPECT_TRUE(near(host->pixelAt(50, 50), {0, 255, 0, 255}, 2));
}

// A fixture or a host may drop the virtual clock while something animates: what runs keeps its
// distance from "now", so a host does not repaint on every read for as long as virtual time had
// run ahead of the real clock.
TEST_F(UITest, AnimationsKeepTheirRemainingTimeWhenTheLoopReturnsToRealTime) {
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  root->addSubview(v);
  // Puts virtual time far ahead of the real clock. An animation that kept its start time across
  // the reset would then seem not to have begun, and alpha would read 1.
  wait(1000);
  UIView::animateWithDuration(0.4, 0, UIViewAnimationOptionCurveLinear, [&] { v->setAlpha(0); }, nullptr);
  auto t = CATransition::animation();
  t->setDuration(0.4);
  v->layer()->addAnimation(t, "animation");
  wait(0.2);
  RunLoop::main().reset();  // back on the real clock
  // Alpha is 0.5 at the reset and falls in real time from there, hence a range instead of an exact
  // value. About 0.2 s of the animation is left, and these checks have to run within it.
  EXPECT_GT(v->presentationAlpha(), 0);  // on its way, not before its start or past its end
  EXPECT_LT(v->presentationAlpha(), 0.6);
  EXPECT_LT(v->layer()->presentationFade(), 1);
}

}  // namespace
}  // namespace uitest
