// Screen changes hold the window's touches: an animation that moves, fades or zooms a screen (a
// view controller's view, a view holding one, or a view the window holds itself that takes touches)
// takes no tap from its start until its completion has run, and a finger already down when it
// starts ends cancelled. Any other animation leaves the touches alone.
#include "platform/ui/animation.h"
#include "platform/ui/control.h"
#include "platform/ui/window.h"
#include "ui_test_support.h"

namespace uitest {
// Named, not anonymous: the checked build compiles a folder's tests as one source.
namespace screenchange {

// A screen that slides itself in as it is about to appear, as the share screen does.
class SlidingScreen : public UIViewController {
 public:
  void viewWillAppear(bool) override {
    auto v = view();
    v->setFrame(CGRectMake(320, 0, 320, 200));
    UIView::animateWithDuration(0.3, [v] { v->setFrame(CGRectMake(0, 0, 320, 200)); });
  }
};

class ScreenChangeTest : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    // Below everything the cases move (they keep to the top 300 points).
    button = std::make_shared<UIButton>(CGRectMake(10, 500, 300, 44));
    button->addTarget(this, [this] { ++taps; }, UIControlEventTouchUpInside);
    root->addSubview(button);
  }
  // A finger down and up at once on the button (no time passes).
  bool tapGoesThrough() {
    const int before = taps;
    host->touchDown(++finger, CGPointMake(160, 522));
    host->touchUp(finger, CGPointMake(160, 522));
    return taps == before + 1;
  }

  std::shared_ptr<UIButton> button;
  int taps = 0, finger = 0;
};

TEST_F(ScreenChangeTest, AnAnimationThatMovesAScreenTakesNoTapUntilItsCompletionHasRun) {
  auto screen = std::make_shared<UIViewController>();
  auto sliding = std::make_shared<SlidingScreen>();
  std::vector<std::shared_ptr<UIView>> made;
  const auto plain = [&](bool interactive) {
    auto v = std::make_shared<UIView>(CGRectMake(0, 0, 320, 200));
    v->setUserInteractionEnabled(interactive);
    made.push_back(v);
    return v;
  };
  auto lonely = std::make_shared<UIViewController>();
  struct Case {
    const char* name;
    // Sets the views up and starts the animation with `completion` (or, for a change that has none
    // of its own, an animation ending with it).
    std::function<void(std::function<void(bool)> completion)> start;
    bool holds;
    bool ownCompletion = true;
  };
  const Case cases[] = {
      {"a controller's view slides in",
       [&](auto completion) {
         auto v = screen->view();
         v->setFrame(CGRectMake(320, 0, 320, 200));
         root->addSubview(v);
         UIView::animateWithDuration(0.3, [v] { v->setFrame(CGRectMake(0, 0, 320, 200)); }, completion);
       },
       true},
      {"a view holding a controller's view slides",
       [&](auto completion) {
         auto holder = plain(true);
         holder->addSubview(screen->view());
         root->addSubview(holder);
         UIView::animateWithDuration(0.3, [holder] { holder->setFrame(CGRectMake(-320, 0, 320, 200)); }, completion);
       },
       true},
      {"a sheet the window holds fades in",
       [&](auto completion) {
         auto sheet = plain(true);
         sheet->setAlpha(0);
         host->window().addSubview(sheet);
         UIView::animateWithDuration(0.3, [sheet] { sheet->setAlpha(1); }, completion);
       },
       true},
      {"a view holding a screen redrawn by a transition",
       [&](auto completion) {
         auto holder = plain(true);
         holder->addSubview(screen->view());
         root->addSubview(holder);
         UIView::transitionWithView(holder, 0.3, UIViewAnimationOptionTransitionCrossDissolve,
                                    [holder] { holder->setBackgroundColor(UIColor::whiteColor()); }, completion);
       },
       true},
      {"a screen that slides itself in as it appears",
       [&](auto completion) {
         root->addSubview(sliding->view());
         UIView::animateWithDuration(0.3, [] {}, completion);
       },
       true, false},
      {"a notice the window holds, taking no touch, fades in",
       [&](auto completion) {
         auto notice = plain(false);
         notice->setAlpha(0);
         host->window().addSubview(notice);
         UIView::animateWithDuration(0.3, [notice] { notice->setAlpha(1); }, completion);
       },
       false},
      {"a view with a screen deeper inside (a table's cell showing a controller's view) moves",
       [&](auto completion) {
         auto table = plain(true);
         auto cell = plain(true);
         cell->addSubview(screen->view());
         table->addSubview(cell);
         root->addSubview(table);
         UIView::animateWithDuration(0.3, [table] { table->setFrame(CGRectMake(0, 20, 320, 180)); }, completion);
       },
       false},
      {"a plain view on a screen moves",
       [&](auto completion) {
         auto v = plain(true);
         root->addSubview(v);
         UIView::animateWithDuration(0.3, [v] { v->setFrame(CGRectMake(0, 100, 320, 200)); }, completion);
       },
       false},
      {"a screen in no window fades",
       [&](auto completion) {
         auto v = lonely->view();
         UIView::animateWithDuration(0.3, [v] { v->setAlpha(0); }, completion);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool heldInCompletion = false, completed = false;
    c.start([&](bool) {
      heldInCompletion = !host->window().takesTouches();
      completed = true;
    });
    for (const double at : {0.0, 0.15, 0.14}) {  // to the start, half-way, just before the end
      wait(at);
      EXPECT_EQ(host->window().takesTouches(), !c.holds) << at;
      EXPECT_EQ(tapGoesThrough(), !c.holds) << at;
    }
    wait(0.02);
    ASSERT_TRUE(completed);
    if (c.ownCompletion) {
      EXPECT_EQ(heldInCompletion, c.holds) << "the change ends with its completion";
    }
    EXPECT_TRUE(host->window().takesTouches());
    EXPECT_TRUE(tapGoesThrough());
    for (const auto& v : std::vector<std::shared_ptr<UIView>>(root->subviews()))
      if (v != button) v->removeFromSuperview();
    for (const auto& v : std::vector<std::shared_ptr<UIView>>(host->window().subviews()))
      if (v != root) v->removeFromSuperview();
  }
}

// A finger on a button when a screen change starts ends cancelled, whether it lifts during the
// change or after it: it was aimed at the screen as it was.
TEST_F(ScreenChangeTest, AFingerDownWhenAScreenChangeStartsEndsCancelled) {
  auto screen = std::make_shared<UIViewController>();
  auto v = screen->view();
  v->setFrame(CGRectMake(0, 0, 320, 200));
  root->addSubview(v);
  int cancels = 0;
  button->addTarget(this, [&] { ++cancels; }, UIControlEventTouchCancel);
  const CGPoint onButton = CGPointMake(160, 522);
  for (const double liftAfter : {0.1, 0.5}) {  // during the change, after it
    SCOPED_TRACE(liftAfter);
    cancels = taps = 0;
    host->touchDown(100, onButton);
    UIView::animateWithDuration(0.3, [v] { v->setAlpha(v->alpha() > 0.5 ? 0.2 : 1); }, nullptr);
    wait(liftAfter);
    host->touchUp(100, onButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(taps, 0);
    wait(0.5);
    EXPECT_TRUE(tapGoesThrough()) << "the next finger";
  }
}

// A change ended early still holds the touches while the one that took its place runs; one whose end
// is dropped unrun (a loop reset) or whose screen is taken away gives them back at once; one whose
// completion starts the next change hands the hold over with no gap.
TEST_F(ScreenChangeTest, TheTouchesComeBackWhenTheLastChangeEndsHoweverItEnds) {
  auto screen = std::make_shared<UIViewController>();
  auto v = screen->view();
  v->setFrame(CGRectMake(0, 0, 320, 200));
  root->addSubview(v);
  const auto slideTo = [v](double x, std::function<void(bool)> completion = nullptr) {
    UIView::animateWithDuration(0.3, [v, x] { v->setFrame(CGRectMake(x, 0, 320, 200)); }, std::move(completion));
  };
  {
    SCOPED_TRACE("replaced half-way");
    bool firstFinished = true;
    slideTo(100, [&](bool finished) { firstFinished = finished; });
    wait(0.15);
    slideTo(0);
    wait(0.05);
    EXPECT_FALSE(firstFinished);
    EXPECT_FALSE(host->window().takesTouches());
    wait(0.3);
    EXPECT_TRUE(tapGoesThrough());
  }
  {
    SCOPED_TRACE("cut short by a loop reset");
    slideTo(100);
    wait(0.1);
    RunLoop::main().reset();
    RunLoop::main().setVirtualClock(true);
    EXPECT_TRUE(host->window().takesTouches());
    EXPECT_TRUE(tapGoesThrough());
    wait(0.5);
  }
  {
    SCOPED_TRACE("its screen taken away half-way");
    auto other = std::make_shared<UIViewController>();
    auto ov = other->view();
    root->addSubview(ov);
    UIView::animateWithDuration(0.3, [ov] { ov->setAlpha(0.5); });
    wait(0.15);
    EXPECT_FALSE(host->window().takesTouches());
    ov->removeFromSuperview();
    EXPECT_TRUE(host->window().takesTouches());
    EXPECT_TRUE(tapGoesThrough());
    wait(0.2);
  }
  {
    SCOPED_TRACE("chained");
    bool between = true;
    slideTo(0, [&](bool) { slideTo(100, [&](bool) {}); });
    wait(0.3);
    between = host->window().takesTouches();
    EXPECT_FALSE(between);
    EXPECT_FALSE(tapGoesThrough());
    wait(0.31);
    EXPECT_TRUE(tapGoesThrough());
  }
}

}  // namespace screenchange
}  // namespace uitest
