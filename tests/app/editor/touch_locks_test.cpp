// The editor's touch locks end whatever order its events come in: a render that takes a pending
// crop or rotate over, arriving before or after the tool bar has slid in; a render still on its
// way when its tool is left; a one-tap level. The order is forced by holding the render queue's
// work back on the loop's clock (as a busy machine would), and each case ends with what a person
// checks: a tap on a tool button goes through.
#include <gtest/gtest.h>

#include "app/album/AlbumViewController.h"
#include "app/editor/ImageEdit/FXViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/editor/ImageEdit/OneTapEnhanceViewController.h"
#include "app/editor/Pipeline/ImageProcessPipeline.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "editor_test_support.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/host.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

// A host that stores nothing: these cases never save.
class QuietHost : public ImageEditViewControllerDelegate {
 public:
  void imageEditViewControllerEndEditImage(ImageEditViewController*, const ExtImagePtr&,
                                           std::function<void()>) override {}
};

// When the render's work runs, on the loop's clock, counted from when it was asked for: at once
// (done before the 0.3-second slide of the tool bar ends) or after the slide and a crop's fly-out.
struct Order {
  const char* name;
  double renderHeldBack;
};
constexpr Order kOrders[] = {{"render before the bar has slid in", 0.0}, {"render after the bar has slid in", 1.0}};

class EditorTouchLocks : public etest::EditorFixture {
 protected:
  void SetUp() override {
    SettingsModel::getInstance().setProcessImageQuality(2);
    AlbumViewController::registerWithApplication();
    ASSERT_NO_FATAL_FAILURE(launchApp("iPhone5,2"));
    host = std::make_shared<QuietHost>();
    makeEditor(host, true);
    open(std::make_shared<ExtImage>(etest::gradient(400, 300), nullptr, Dictionary{{"Orientation", 1}}));
    ASSERT_TRUE(etest::waitFor([&] { return editor->processingFullImage() != nullptr; }));
    ASSERT_TRUE(settled());
  }
  void TearDown() override {
    delay.reset();
    closeApp();
    SettingsModel::getInstance().setProcessImageQuality(1);
  }

  // Holds the render queue's work back by `seconds` from now on.
  void holdRendersBack(double seconds) {
    delay.emplace([seconds](const std::string& label) {
      return label == ImageProcessPipeline::kQueueLabel ? seconds : 0.0;
    });
  }
  bool takesTouches() { return app->window()->takesTouches(); }
  // No render in work and nothing left on the loop's clock that could still give the touches back.
  bool settled() {
    const bool idle = etest::waitFor([&] {
      dispatchWaitIdle();
      return !ImageProcessingModelManager::sharedManager()->isInWork();
    });
    hostUI->wait(2);
    dispatchWaitIdle();
    return idle;
  }
  void tap(const std::shared_ptr<UIView>& v) {
    ASSERT_TRUE(v);
    hostUI->tap(etest::centreInWindow(v));
    hostUI->wait(0.05);
  }
  // A tool button of the bottom row, dragged into view first as a finger would.
  void tapTool(const std::shared_ptr<UIButton>& button) {
    etest::scrollIntoView(*hostUI, editor->bottomScrollView(), button, app->window()->bounds().size.width);
    tap(button);
  }
  // What a person checks: the screen answers a tap. The one-tap button (or, when it is the tool
  // in use, the adjust button) becomes the selected tool.
  void expectATapGoesThrough() {
    EXPECT_TRUE(takesTouches()) << "the window stays locked";
    auto button = editor->oneTapEnhanceButton()->selected() ? editor->editButton() : editor->oneTapEnhanceButton();
    tapTool(button);
    EXPECT_TRUE(button->selected()) << "a tap on a tool button did not go through";
    ASSERT_TRUE(settled());
    EXPECT_TRUE(takesTouches());
  }

  // A screen that comes forward once the editor has left: it answers a tap at once.
  std::shared_ptr<UIButton> putTheNextScreenForwardAndTapIt() {
    auto next = std::make_shared<UIButton>(CGRectMake(0, 0, 320, 100));
    auto taps = std::make_shared<int>(0);
    next->addTarget(this, [taps] { ++*taps; }, UIControlEventTouchUpInside);
    app->window()->addSubview(next);
    EXPECT_TRUE(takesTouches());
    tap(next);
    EXPECT_EQ(*taps, 1);
    return next;
  }

  std::shared_ptr<QuietHost> host;
  std::optional<DispatchDelayWatch> delay;
};

// The host takes the editor off the screen while the picture is still being handed over to share
// (the hand-over's work held back, as on a busy machine): the screens that follow take touches at
// once, not only once the hand-over's work has come back.
TEST_F(EditorTouchLocks, AnEditorTakenOffTheScreenWhileItHandsAPictureOverLeavesNoLock) {
  ASSERT_TRUE(host->respondsToShareImage());
  delay.emplace([](const std::string& label) { return label == ImageProcessPipeline::kQueueLabel ? 0.0 : 1.0; });
  tap(editor->shareAndSaveButton());
  ASSERT_FALSE(takesTouches()) << "the hand-over holds no lock: nothing to test";
  editor->view()->removeFromSuperview();
  auto next = putTheNextScreenForwardAndTapIt();
  delay.reset();
  ASSERT_TRUE(settled());
  EXPECT_TRUE(takesTouches());
  next->removeFromSuperview();
}

}  // namespace

TEST_F(EditorTouchLocks, APendingCropOrRotateTakenOverByTheNextToolEndsItsLockWhateverTheOrder) {
  struct Flow {
    const char* name;
    std::function<std::shared_ptr<UIButton>(ImageEditViewController&)> first, next;
  };
  const Flow flows[] = {
      {"crop, then effects", [](ImageEditViewController& e) { return e.cropButton(); },
       [](ImageEditViewController& e) { return e.fxButton(); }},
      {"crop, then big aperture", [](ImageEditViewController& e) { return e.cropButton(); },
       [](ImageEditViewController& e) { return e.bigApertureButton(); }},
      {"rotate, then words", [](ImageEditViewController& e) { return e.rotateButton(); },
       [](ImageEditViewController& e) { return e.wordsButton(); }},
      {"rotate, then crop", [](ImageEditViewController& e) { return e.rotateButton(); },
       [](ImageEditViewController& e) { return e.cropButton(); }},
  };
  for (const Flow& flow : flows) {
    for (const Order& order : kOrders) {
      SCOPED_TRACE(std::string(flow.name) + ", " + order.name);
      tapTool(flow.first(*editor));
      ASSERT_TRUE(settled());
      ASSERT_TRUE(takesTouches());
      holdRendersBack(order.renderHeldBack);
      tapTool(flow.next(*editor));
      EXPECT_FALSE(takesTouches()) << "the screen took touches in the middle of a tool change";
      ASSERT_TRUE(settled());
      delay.reset();
      expectATapGoesThrough();
    }
  }
}

TEST_F(EditorTouchLocks, AnEffectStillRenderingWhenItsToolIsLeftEndsNoLockLate) {
  size_t effect = 0;  // a new effect each time
  for (const Order& order : kOrders) {
    SCOPED_TRACE(order.name);
    tapTool(editor->fxButton());
    ASSERT_TRUE(settled());
    auto fx = editor->fxViewController();
    if (effect > 0) {
      // Back from the strength bar of the effect picked before to the list.
      tap(fx->fxReturnButton());
      ASSERT_TRUE(settled());
    } else {
      tap(std::dynamic_pointer_cast<UIButton>(fx->fxCategoryScrollView()->viewWithTag(11)));
      ASSERT_TRUE(etest::waitFor([&] { return fx->thumbnailsComplete(); }));
      ASSERT_TRUE(settled());
    }
    ASSERT_LT(effect, fx->thumbnailViews().size());
    auto thumb = fx->thumbnailViews()[effect++];
    ASSERT_EQ(app->window()->hitTest(etest::centreInWindow(thumb), nullptr), thumb);
    holdRendersBack(order.renderHeldBack);
    const UIImagePtr before = editor->imageCanvas()->image();
    tap(thumb);
    // Left while the effect renders: the adjust tool's bar slides in.
    tapTool(editor->editButton());
    ASSERT_TRUE(settled());
    delay.reset();
    EXPECT_NE(editor->imageCanvas()->image(), before) << "the effect's picture was not shown";
    expectATapGoesThrough();
  }
}

TEST_F(EditorTouchLocks, AOneTapLevelHoldsTheScreenOnlyUntilItsPictureIsShown) {
  for (const Order& order : kOrders) {
    SCOPED_TRACE(order.name);
    auto tool = editor->oneTapEnhanceViewController();
    const int level = tool->button(2)->selected() ? 3 : 2;
    holdRendersBack(order.renderHeldBack);
    const UIImagePtr before = editor->imageCanvas()->image();
    tap(tool->button(level));
    if (order.renderHeldBack > 0) {
      // While the level renders, a tap on another tool lands nowhere.
      EXPECT_FALSE(takesTouches());
      tap(editor->editButton());
      EXPECT_FALSE(editor->editButton()->selected()) << "a tap went through while the level rendered";
    }
    ASSERT_TRUE(settled());
    delay.reset();
    EXPECT_NE(editor->imageCanvas()->image(), before);
    EXPECT_TRUE(takesTouches());
    ASSERT_TRUE(tool->button(level)->selected());
  }
  expectATapGoesThrough();
}

// The host takes the editor off the screen (another screen comes forward) while the editor waits
// for a level's picture: the screens that follow are not left deaf.
TEST_F(EditorTouchLocks, AnEditorTakenOffTheScreenWhileItWaitsForAPictureLeavesNoLock) {
  auto tool = editor->oneTapEnhanceViewController();
  const int level = tool->button(2)->selected() ? 3 : 2;
  holdRendersBack(1.0);
  tap(tool->button(level));
  ASSERT_FALSE(takesTouches());
  editor->view()->removeFromSuperview();
  auto next = putTheNextScreenForwardAndTapIt();
  ASSERT_TRUE(settled());  // the picture that still comes changes nothing
  EXPECT_TRUE(takesTouches());
  next->removeFromSuperview();
}
