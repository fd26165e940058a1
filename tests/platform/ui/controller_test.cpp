// View controllers: lazy loading, the appear/disappear calls when a host adds or removes a
// controller's view, memory warnings, modal presentation, the navigation stack.
#include "platform/ui/nib.h"
#include "platform/ui/table_view.h"
#include "ui_test_support.h"

namespace uitest {
namespace {

class RecordingController : public UIViewController {
 public:
  explicit RecordingController(std::vector<std::string>* log, std::string name = "vc")
      : log_(log), name_(std::move(name)) {}
  void loadView() override {
    log_->push_back(name_ + " loadView");
    UIViewController::loadView();
  }
  void viewDidLoad() override { log_->push_back(name_ + " viewDidLoad"); }
  void viewWillAppear(bool) override { log_->push_back(name_ + " willAppear"); }
  void viewDidAppear(bool) override { log_->push_back(name_ + " didAppear"); }
  void viewWillDisappear(bool) override { log_->push_back(name_ + " willDisappear"); }
  void viewDidDisappear(bool) override { log_->push_back(name_ + " didDisappear"); }
  void viewDidUnload() override { log_->push_back(name_ + " viewDidUnload"); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

using Log = std::vector<std::string>;

// The log outlives the controllers (the host takes the root away after the test body).
class ControllerTest : public UITest {
 protected:
  void TearDown() override {
    if (host) host->setRootViewController(nullptr);
    root->removeFromSuperview();
    UITest::TearDown();
  }
  Log log;
};

TEST_F(ControllerTest, ViewLoadsOnceOnFirstUse) {
  auto vc = std::make_shared<RecordingController>(&log);
  EXPECT_FALSE(vc->isViewLoaded());
  auto v = vc->view();
  EXPECT_EQ(vc->view(), v);
  EXPECT_EQ(log, (Log{"vc loadView", "vc viewDidLoad"}));
  EXPECT_EQ(v->nextResponder(), vc.get());
}

TEST_F(ControllerTest, AppearanceFollowsTheViewInAndOutOfTheWindow) {
  auto vc = std::make_shared<RecordingController>(&log);
  auto v = vc->view();
  log.clear();
  // Added to a view that is not on screen: nothing yet.
  auto holder = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
  holder->addSubview(v);
  EXPECT_TRUE(log.empty());
  root->addSubview(holder);
  EXPECT_EQ(log, (Log{"vc willAppear", "vc didAppear"}));
  // Moving inside the window is no new appearance.
  root->addSubview(v);
  EXPECT_EQ(log.size(), 2u);
  v->removeFromSuperview();
  EXPECT_EQ(log, (Log{"vc willAppear", "vc didAppear", "vc willDisappear", "vc didDisappear"}));
  root->addSubview(v);
  EXPECT_EQ(log.back(), "vc didAppear");
}

TEST_F(ControllerTest, MemoryWarningUnloadsOnlyViewsOffScreen) {
  auto shown = std::make_shared<RecordingController>(&log, "shown");
  auto hidden = std::make_shared<RecordingController>(&log, "hidden");
  root->addSubview(shown->view());
  hidden->view();
  log.clear();
  UIApplication::sharedApplication().receiveMemoryWarning();
  EXPECT_EQ(log, (Log{"hidden viewDidUnload"}));
  EXPECT_TRUE(shown->isViewLoaded());
  EXPECT_FALSE(hidden->isViewLoaded());
  hidden->view();  // loads again
  EXPECT_EQ(log.back(), "hidden viewDidLoad");
}

TEST_F(ControllerTest, ControllersAnswerPortraitOnly) {
  UIViewController vc;
  EXPECT_TRUE(vc.shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortrait));
  EXPECT_FALSE(vc.shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
  EXPECT_FALSE(vc.shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortraitUpsideDown));
}

TEST_F(ControllerTest, ModalPresentationCoversTheWindowAndDismissesWithCompletion) {
  auto presenter = std::make_shared<RecordingController>(&log, "base");
  host->setRootViewController(presenter);
  auto modal = std::make_shared<RecordingController>(&log, "modal");
  log.clear();
  bool presented = false;
  presenter->presentViewController(modal, true, [&] { presented = true; });
  EXPECT_EQ(presenter->presentedViewController(), modal);
  EXPECT_EQ(modal->presentingViewController(), presenter.get());
  EXPECT_EQ(log, (Log{"modal loadView", "modal viewDidLoad", "modal willAppear", "modal didAppear"}));
  EXPECT_NEAR(modal->view()->presentationFrame().origin.y, 568, 1e-9);  // slides up from below
  wait(0.31);
  EXPECT_TRUE(presented);
  EXPECT_EQ(modal->view()->frame(), host->window().bounds());
  bool dismissed = false;
  modal->dismissViewControllerAnimated(true, [&] { dismissed = true; });
  wait(0.31);
  EXPECT_TRUE(dismissed);
  EXPECT_EQ(modal->view()->superview(), nullptr);
  EXPECT_EQ(presenter->presentedViewController(), nullptr);
  EXPECT_EQ(log.back(), "modal didDisappear");
}

TEST_F(ControllerTest, NavigationPushesPopsAndRunsBarButtons) {
  auto first = std::make_shared<RecordingController>(&log, "first");
  first->setTitle("Albums");
  auto nav = std::make_shared<UINavigationController>(first);
  host->setRootViewController(nav);
  EXPECT_EQ(log, (Log{"first loadView", "first viewDidLoad", "first willAppear", "first didAppear"}));
  auto second = std::make_shared<RecordingController>(&log, "second");
  int done = 0;
  second->navigationItem()->setRightBarButtonItem(
      std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemDone, [&](UIBarButtonItem*) { ++done; }));
  log.clear();
  nav->pushViewController(second, true);
  wait(0.4);
  EXPECT_EQ(nav->topViewController(), second);
  EXPECT_EQ(second->navigationController(), nav.get());
  EXPECT_EQ(log, (Log{"second loadView", "second viewDidLoad", "second willAppear", "first willDisappear",
                      "first didDisappear", "second didAppear"}));
  EXPECT_EQ(first->view()->superview(), nullptr);
  EXPECT_EQ(second->view()->frame(), CGRectMake(0, 44, 320, 568 - 44));
  // The bar's right button and its back button.
  UINavigationBar* bar = nav->navigationBar();
  CGRect right = bar->convertRect(bar->rightButtonRect(), static_cast<const UIView*>(nullptr));
  host->tap(CGPointMake(right.origin.x + 10, right.origin.y + 10));
  EXPECT_EQ(done, 1);
  CGRect left = bar->convertRect(bar->leftButtonRect(), static_cast<const UIView*>(nullptr));
  host->tap(CGPointMake(left.origin.x + 10, left.origin.y + 10));
  wait(0.4);
  EXPECT_EQ(nav->topViewController(), first);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(second->view()->superview(), nullptr);
  nav->pushViewController(second, false);
  nav->pushViewController(std::make_shared<RecordingController>(&log, "third"), false);
  nav->popToRootViewControllerAnimated(false);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr);  // the root stays
}

// A screen change under way (a sheet sliding up or down, a push or pop) takes no
// tap: one that lands mid-way, or a finger already down that lifts mid-way, reaches nothing, and
// the first tap after the change reaches its button.
TEST_F(ControllerTest, TapsDuringAScreenChangeReachNothing) {
  auto base = std::make_shared<UIViewController>();
  host->setRootViewController(base);
  auto button = std::make_shared<UIButton>(CGRectMake(100, 500, 120, 44));
  int taps = 0;
  button->addTarget(this, [&] { ++taps; }, UIControlEventTouchUpInside);
  // The button lies on the root view; every change below leaves it uncovered at its end.
  base->view()->addSubview(button);
  const CGPoint at = CGPointMake(160, 522);
  auto nav = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
  nav->view()->setFrame(CGRectMake(0, 0, 320, 300));
  base->view()->addSubview(nav->view());
  auto sheet = std::make_shared<UIViewController>();
  struct Case {
    const char* name;
    std::function<void()> change;
    double duration;
  };
  const Case cases[] = {
      {"a sheet sliding up", [&] { base->presentViewController(sheet, true, nullptr); }, 0.3},
      {"a sheet sliding down", [&] { base->dismissViewControllerAnimated(true, nullptr); }, 0.3},
      {"a push", [&] { nav->pushViewController(std::make_shared<UIViewController>(), true); }, 0.35},
      {"a pop", [&] { nav->popViewControllerAnimated(true); }, 0.35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    taps = 0;
    host->touchDown(1, at);  // down before the change, up during it
    c.change();
    host->touchUp(1, at);
    host->touchDown(2, at);  // the same instant
    host->touchUp(2, at);
    wait(c.duration / 2);
    host->tap(at);  // mid-way
    EXPECT_EQ(taps, 0);
    wait(c.duration);
    EXPECT_FALSE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
    if (c.name == cases[0].name) continue;  // the sheet covers the button until it goes again
    host->tap(at);
    EXPECT_EQ(taps, 1) << "the first tap after the change";
  }
}

// Changes that overlap give touches back only when the last one ends; a pause whose block is
// dropped unrun gives them back too.
TEST_F(ControllerTest, OverlappingChangesGiveTouchesBackWhenTheLastEnds) {
  auto& app = UIApplication::sharedApplication();
  auto first = app.pauseInteraction();
  std::function<void()> dropped = [pause = app.pauseInteraction()] {};
  EXPECT_TRUE(app.isIgnoringInteractionEvents());
  first.reset();
  EXPECT_TRUE(app.isIgnoringInteractionEvents());
  dropped = nullptr;
  EXPECT_FALSE(app.isIgnoringInteractionEvents());
}

}  // namespace
}  // namespace uitest
