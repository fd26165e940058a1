// The effects tool inside the editor on the headless host, against the real pipeline and effect
// engine: the categories' thumbnail lists, picking an effect, the strength bar and slider, the
// button without effect; beside it the adjust tool's sliders and panel, and two gestures of the
// editor's own (the canvas double tap, unloading).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/editor/Algorithms/FXAlgorithm.h"
#include "app/editor/ImageEdit/AdjustViewController.h"
#include "app/editor/ImageEdit/BigApertureViewController.h"
#include "app/editor/ImageEdit/BorderViewController.h"
#include "app/editor/ImageEdit/FXViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/editor/ImageEdit/OneTapEnhanceViewController.h"
#include "app/editor/ImageEdit/WordsViewController.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/foundation_test_support.h"
#include "app/hdr/hdr_test_support.h"
#include "editor_test_support.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/alert.h"
#include "platform/ui/host.h"
#include "platform/ui/label.h"
#include "platform/ui/layer.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"

// Each file's helpers in a namespace of their own: the program is compiled as one combined source.
namespace fx_screen_test_cases {

using namespace platform;
namespace fs = std::filesystem;

namespace {

using hdrtest::waitFor;

class QuietHost : public ImageEditViewControllerDelegate {
 public:
  void imageEditViewControllerEndEditImage(ImageEditViewController*, const ExtImagePtr&,
                                           std::function<void()> done) override {
    dispatch_async(dispatch_get_main_queue(), std::move(done));
  }
};

CGPoint centreInWindow(const UIView& v) {
  const CGRect b = v.bounds();
  return v.convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr);
}

// The top of a view as it is painted now (mid-animation too).
double shownY(const UIView& v) { return v.presentationCenter().y - v.bounds().size.height / 2; }
double shownX(const UIView& v) { return v.presentationCenter().x - v.bounds().size.width / 2; }

class FXScreen : public ::testing::Test {
 protected:
  void TearDown() override { shutdown(); }
  void shutdown() {
    dispatchWaitIdle();
    if (hostUI) hostUI->wait(1);
    editor.reset();
    ImageProcessingModelManager::clearAllImageModels();
    dispatchWaitIdle();
    UIMenuController::sharedMenuController().reset();
    hostUI.reset();
    app.reset();
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
    UIDeviceHardware::setPlatformForTesting("");
  }
  void launch(bool tall = true) {
    shutdown();
    UIDeviceHardware::setPlatformForTesting(tall ? "iPhone5,2" : "iPhone4,1");
    hostUI = std::make_unique<HeadlessHost>(CGSizeMake(320, tall ? 568 : 480), 1.0, true);
    hdrtest::installTestHome();
    app = std::make_shared<AppDelegate>();
    UIApplication::sharedApplication().setDelegate(app);
    UIApplication::sharedApplication().finishLaunching();
    ASSERT_TRUE(waitFor([&] { return app->launchWorkDone(); }, 60));
    ASSERT_EQ(app->isNewRatioOfScreen(), tall);
    hostUI->attachWindow(app->window());
    host = std::make_shared<QuietHost>();
    editor = std::make_shared<ImageEditViewController>(ImageEditViewController::nibNameForScreen(tall));
    editor->setDelegate(host);
  }
  // A small photo on the canvas, the one-tap tool open as the first tool.
  void openPhoto(int w = 400, int h = 300) {
    Dictionary meta{{"Orientation", 1}, {kExtImageMetadataFileName, std::string("20261214120000000_1")}};
    editor->setSelectedExtImage(std::make_shared<ExtImage>(etest::gradient(w, h), nullptr, meta));
    app->window()->addSubview(editor->view());
    editor->viewWillAppear(false);
    ASSERT_TRUE(settled());
  }
  bool touchesOn() { return app->window()->takesTouches(); }
  bool overlayShown() { return app->loadingView() && app->loadingView()->visible(); }
  // No render in work, the queues idle, touches back and the animations over.
  bool settled() {
    const bool ok = waitFor([&] { return !ImageProcessingModelManager::sharedManager()->isInWork() && touchesOn(); });
    dispatchWaitIdle();
    hostUI->wait(0.8);
    return ok && !ImageProcessingModelManager::sharedManager()->isInWork();
  }
  void tap(const std::shared_ptr<UIView>& v) {
    ASSERT_TRUE(v);
    hostUI->tap(centreInWindow(*v));
    RunLoop::main().runUntil([] { return false; }, 0.05);
  }
  // A tap that returns as the finger lifts, before the main loop turns again: what the tap sent to
  // the main queue (a finished list, a render) has not arrived yet.
  void press(const std::shared_ptr<UIView>& v) {
    ASSERT_TRUE(v);
    const CGPoint p = centreInWindow(*v);
    hostUI->touchDown(7, p);
    hostUI->wait(0.05);
    hostUI->touchUp(7, p);
  }
  void openEffectsTool() {
    tap(editor->fxButton());
    ASSERT_TRUE(waitFor([&] { return touchesOn(); }));
    fx = editor->fxViewController();
  }
  std::shared_ptr<UIButton> category(int tag) {
    return std::dynamic_pointer_cast<UIButton>(fx->fxCategoryScrollView()->viewWithTag(tag));
  }
  // Taps a category and waits for its list to come to rest.
  void openCategory(int tag) {
    tap(category(tag));
    ASSERT_TRUE(waitFor([&] { return fx->thumbnailsComplete(); }, 120));
    hostUI->wait(0.8);
  }
  std::shared_ptr<FXModel> model() {
    return std::dynamic_pointer_cast<FXModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyFX));
  }
  // Picks thumbnail `i` and waits for its render to be shown.
  void pick(int i) {
    const UIImagePtr before = editor->imageCanvas()->image();
    tap(fx->thumbnailViews()[static_cast<size_t>(i)]);
    ASSERT_TRUE(waitFor([&] { return editor->imageCanvas()->image() != before; }));
    ASSERT_TRUE(settled());
  }
  // A finger on the thumb of `s`, moved in `steps` moves to where the thumb shows `to`; let go there
  // when `lift`.
  void dragSlider(UISlider& s, float to, bool lift = true, int steps = 5) {
    const CGRect b = s.bounds(), track = s.trackRectForBounds(b);
    const CGRect from = s.thumbRectForBounds(b, track, s.value()), dest = s.thumbRectForBounds(b, track, to);
    const double y = b.size.height / 2, grab = from.size.width / 2;
    hostUI->touchDown(1, s.convertPoint(CGPointMake(from.origin.x + grab, y), nullptr));
    for (int step = 1; step <= steps; ++step) {
      const double x = from.origin.x + (dest.origin.x - from.origin.x) * step / steps + grab;
      hostUI->wait(0.02);
      hostUI->touchMove(1, s.convertPoint(CGPointMake(x, y), nullptr));
    }
    if (lift) liftSlider(s, to);
    RunLoop::main().runUntil([] { return false; }, 0.05);
  }
  void dragSlider(float to, bool lift = true) { dragSlider(*fx->fxBlendSlider(), to, lift); }
  // The finger on `s` lifted where the thumb shows `at`; unless `turn`, before the main loop turns
  // again.
  void liftSlider(UISlider& s, float at, bool turn = true) {
    const CGRect b = s.bounds(), thumb = s.thumbRectForBounds(b, s.trackRectForBounds(b), at);
    hostUI->touchUp(1, s.convertPoint(CGPointMake(thumb.origin.x + thumb.size.width / 2, b.size.height / 2), nullptr));
    if (turn) RunLoop::main().runUntil([] { return false; }, 0.05);
  }
  void liftSlider(float at, bool turn = true) { liftSlider(*fx->fxBlendSlider(), at, turn); }
  void shot(const std::string& name) {
    fs::create_directories(VORANDEL_SCREENSHOTS);
    const std::string path = std::string(VORANDEL_SCREENSHOTS) + "/" + name + ".png";
    ASSERT_TRUE(hostUI->screenshot(path)) << path;
  }

  ftest::HomeFolder home;
  std::unique_ptr<HeadlessHost> hostUI;
  std::shared_ptr<AppDelegate> app;
  std::shared_ptr<QuietHost> host;
  std::shared_ptr<ImageEditViewController> editor;
  std::shared_ptr<FXViewController> fx;
};

}  // namespace

// Every caption the lists and the detail bar can show fits its label.
TEST(FXNames, EveryEffectNameFitsItsCaption) {
  UILabel caption(CGRectMake(0, 0, 137, 20));
  caption.setFont(UIFont::boldSystemFontOfSize(11));
  for (int c = 0; c < 5; ++c)
    for (const auto& e : fxEffectsOfCategory(c)) {
      caption.setText(NSBundle::mainBundle().localizedStringForKey(e.name, ""));
      EXPECT_LE(caption.sizeThatFits(CGSizeMake(1000, 20)).width, 137 - 4) << e.name;
    }
}

// The first category opened: the waiting overlay, then the list slides up in half a second and
// shows every effect of the category as a thumbnail of the picture with its name, two a row.
TEST_F(FXScreen, ACategoryShowsNamedThumbnailsTwoARow) {
  launch();
  openPhoto();
  const uint32_t inPhoto = hostUI->pixelAt(160, 300), belowPhoto = hostUI->pixelAt(160, 420);
  openEffectsTool();
  // Nothing covers the photo before a category is chosen, and the bar shows no light strip.
  hostUI->wait(0.5);
  EXPECT_EQ(hostUI->pixelAt(160, 300), inPhoto);
  EXPECT_EQ(hostUI->pixelAt(160, 420), belowPhoto);
  EXPECT_TRUE(fx->fxCenterView()->hidden());
  EXPECT_LT(hostUI->pixelAt(160, 515) & 0xFF, 0x40);
  for (int tag = 10; tag <= 14; ++tag) EXPECT_TRUE(category(tag)->imageForState(UIControlStateNormal)) << tag;
  EXPECT_TRUE(fx->originalButton()->selected());
  EXPECT_DOUBLE_EQ(fx->fxCategoryScrollView()->contentSize().width, 405);

  press(category(10));
  EXPECT_TRUE(overlayShown());
  EXPECT_TRUE(category(10)->selected());
  EXPECT_FALSE(fx->originalButton()->selected());
  EXPECT_FALSE(fx->fxCenterView()->hidden());
  const double height = fx->fxCenterView()->frame().size.height;
  EXPECT_DOUBLE_EQ(fx->fxCenterView()->frame().origin.y, height);  // waits below its place
  ASSERT_TRUE(waitFor([&] { return !fx->thumbnailViews().empty(); }, 120));
  EXPECT_FALSE(overlayShown());
  hostUI->wait(0.3);
  EXPECT_GT(shownY(*fx->fxCenterView()), 1);
  EXPECT_LT(shownY(*fx->fxCenterView()), height - 1);
  hostUI->wait(0.3);
  EXPECT_DOUBLE_EQ(shownY(*fx->fxCenterView()), 0);
  ASSERT_TRUE(fx->thumbnailsComplete());

  const auto& effects = fxEffectsOfCategory(0);
  const auto& views = fx->thumbnailViews();
  ASSERT_EQ(views.size(), effects.size());
  const UIImagePtr start = ImageProcessingModelManager::sharedManager()->currentWorkImageForModel(ImageModelKeyFX);
  for (size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(effects[i].name);
    const auto& v = *views[i];
    EXPECT_EQ(v.frame(), CGRectMake(152.0 * (i % 2), 127.0 * (i / 2) + 15, 137, 110));
    EXPECT_EQ(v.contentMode(), UIViewContentMode::ScaleAspectFit);
    EXPECT_EQ(v.tag(), static_cast<int>(i));
    ASSERT_EQ(v.subviews().size(), 2u);
    auto backing = std::dynamic_pointer_cast<UIImageView>(v.subviews()[0]);
    ASSERT_TRUE(backing);
    EXPECT_EQ(backing->frame(), CGRectMake(0, 0, 137, 112));
    EXPECT_EQ(backing->image(), UIImage::imageNamed("fx_diban.png"));
    auto name = std::dynamic_pointer_cast<UILabel>(v.subviews()[1]);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->frame(), CGRectMake(0, 92, 137, 20));
    EXPECT_EQ(name->text(), NSBundle::mainBundle().localizedStringForKey(effects[i].name, ""));
    EXPECT_EQ(name->font(), UIFont::boldSystemFontOfSize(11));
    EXPECT_EQ(name->textColor(), UIColor::colorWithRed(0.49, 0.5, 0.54, 1));
    EXPECT_EQ(name->textAlignment(), NSTextAlignmentCenter);
    EXPECT_EQ(name->backgroundColor(), UIColor::clearColor());
    // The effect on the picture that enters the effect step, 290 pixels long, cut to 137 : 112.
    const UIImagePtr& thumb = v.image();
    ASSERT_TRUE(thumb);
    EXPECT_NEAR(thumb->size().width / thumb->size().height, 137.0 / 112.0, 0.01);
    EXPECT_EQ(thumb->size().height, 218);  // 300 * 290 / 400, the picture's own height
    if (i == 0 || i + 1 == views.size()) {
      EXPECT_EQ(etest::maxDiff(thumb, FXViewController::thumbnailsOf(start, {effects[i].fxID})[0]), 0);
    }
  }
  // Eleven thumbnails: six rows.
  EXPECT_DOUBLE_EQ(fx->fxListScrollView()->contentSize().height, 6 * 127 + 15);
  EXPECT_DOUBLE_EQ(fx->fxListScrollView()->contentSize().width, fx->fxListScrollView()->frame().size.width);
  shot("effects-list");
  // The name strip under the first thumbnail is light, its caption dark.
  const CGPoint strip = views[0]->convertPoint(CGPointMake(4, 102), nullptr);
  EXPECT_GT(hostUI->pixelAt(strip.x, strip.y) & 0xFF, 0xD0);

  // Another category: the list fades to it in 0.7 s, where it stands.
  press(category(12));
  EXPECT_TRUE(overlayShown());
  EXPECT_TRUE(category(12)->selected());
  EXPECT_FALSE(category(10)->selected());
  ASSERT_TRUE(waitFor([&] { return fx->thumbnailViews().size() == fxEffectsOfCategory(2).size(); }, 120));
  auto fade = std::dynamic_pointer_cast<CATransition>(fx->fxListScrollView()->layer()->animationForKey("animation"));
  ASSERT_TRUE(fade);
  EXPECT_DOUBLE_EQ(fade->duration(), 0.7);
  EXPECT_EQ(fade->timingFunction()->name(), kCAMediaTimingFunctionEaseInEaseOut);
  EXPECT_DOUBLE_EQ(shownY(*fx->fxCenterView()), 0);
  // Nine thumbnails: five rows; five would make three.
  EXPECT_DOUBLE_EQ(fx->fxListScrollView()->contentSize().height, 5 * 127 + 15);
  std::vector<UIImagePtr> five(5, etest::flat(137, 112, 90, 90, 90));
  fx->refreshFxListScrollView(five, false);
  EXPECT_EQ(fx->thumbnailViews().size(), 5u);
  EXPECT_DOUBLE_EQ(fx->fxListScrollView()->contentSize().height, 396);
}

// Tapping the open category again reads its effects again but renders nothing.
TEST_F(FXScreen, TheOpenCategoryTappedAgainRendersNothing) {
  launch();
  openPhoto();
  openEffectsTool();
  openCategory(11);
  std::vector<UIImageView*> shown;
  for (const auto& v : fx->thumbnailViews()) shown.push_back(v.get());
  tap(category(11));
  EXPECT_FALSE(overlayShown());
  dispatchWaitIdle();
  hostUI->wait(1);
  EXPECT_EQ(fx->fxIDArray().size(), fxEffectsOfCategory(1).size());
  EXPECT_EQ(fx->currentSelectedButtonTag(), 11);
  EXPECT_TRUE(category(11)->selected());
  ASSERT_EQ(fx->thumbnailViews().size(), shown.size());
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(fx->thumbnailViews()[i].get(), shown[i]) << i;
}

// A thumbnail shows a one-tap enhancement already applied: the list made after it differs from
// the list made before it.
TEST_F(FXScreen, ThumbnailsShowAnAppliedOneTapEnhancement) {
  launch();
  openPhoto();
  openEffectsTool();
  openCategory(11);
  const UIImagePtr plain = fx->thumbnailViews()[0]->image();
  tap(fx->originalButton());
  ASSERT_TRUE(settled());

  tap(editor->oneTapEnhanceButton());
  ASSERT_TRUE(waitFor([&] { return touchesOn(); }));
  const UIImagePtr before = editor->imageCanvas()->image();
  tap(editor->oneTapEnhanceViewController()->button(3));
  ASSERT_TRUE(waitFor([&] { return editor->imageCanvas()->image() != before; }));
  ASSERT_TRUE(settled());

  openEffectsTool();
  openCategory(11);
  const UIImagePtr enhanced = fx->thumbnailViews()[0]->image();
  EXPECT_GT(etest::maxDiff(plain, enhanced), 8);
  const UIImagePtr start = ImageProcessingModelManager::sharedManager()->currentWorkImageForModel(ImageModelKeyFX);
  EXPECT_EQ(etest::maxDiff(enhanced, FXViewController::thumbnailsOf(start, {0})[0]), 0);
}

// Picking an effect applies it at full strength and swaps the category bar for the detail bar;
// the strength bar rises and falls on its button; the slider renders only when let go at a new
// whole value; return brings the list back with the effect kept. On both screens.
TEST_F(FXScreen, PickingTheStrengthAndReturn) {
  struct Screen { bool tall; double rest, raised; };
  for (const Screen s : {Screen{true, 415, 374}, Screen{false, 327, 286}}) {
    SCOPED_TRACE(s.tall ? "tall" : "short");
    launch(s.tall);
    openPhoto();
    const UIImagePtr preview = editor->previewImage();
    openEffectsTool();
    openCategory(11);
    const double height = fx->fxCenterView()->frame().size.height;

    // "Cool Summer": effect 0 at 100, rendered from the effect step.
    const UIImagePtr before = editor->imageCanvas()->image();
    tap(fx->thumbnailViews()[0]);
    EXPECT_EQ(model()->fxIDValue(), 0);
    EXPECT_EQ(model()->fxBlendValue(), 100);
    EXPECT_EQ(fx->fxNameLabel()->text(), NSBundle::mainBundle().localizedStringForKey("Cool Summer", ""));
    EXPECT_EQ(fx->fxBlendValueLabel()->text(), "100");
    EXPECT_FLOAT_EQ(fx->fxBlendSlider()->value(), 100);
    EXPECT_FALSE(fx->blendSliderView()->hidden());
    EXPECT_FALSE(fx->showProgressButton()->selected());
    hostUI->wait(0.3);
    EXPECT_GT(shownX(*fx->fxDetailView()), 1);  // still sliding in
    EXPECT_LT(shownX(*fx->fxDetailView()), 319);
    hostUI->wait(0.3);
    EXPECT_EQ(fx->fxDetailView()->frame(), CGRectMake(0, 0, 301, 49));
    EXPECT_DOUBLE_EQ(shownX(*fx->fxDetailView()), 0);
    EXPECT_DOUBLE_EQ(shownX(*fx->fxCategoryScrollView()), -320);
    EXPECT_DOUBLE_EQ(shownY(*fx->fxCenterView()), height);
    EXPECT_EQ(fx->blendSliderView()->frame(), CGRectMake(0, s.rest, 320, 41));
    ASSERT_TRUE(waitFor([&] { return editor->imageCanvas()->image() != before; }));
    ASSERT_TRUE(settled());
    const UIImagePtr full = FXAlgorithm::onFX(0, preview, "", "", "m");
    EXPECT_EQ(etest::maxDiff(editor->imageCanvas()->image(), full), 0);
    if (s.tall) shot("effects-detail-bar");

    // The strength bar rises 41 points in 0.2 s and goes back down.
    tap(fx->showProgressButton());
    EXPECT_TRUE(fx->showProgressButton()->selected());
    EXPECT_GT(shownY(*fx->blendSliderView()), s.raised);
    hostUI->wait(0.25);
    EXPECT_DOUBLE_EQ(shownY(*fx->blendSliderView()), s.raised);
    tap(fx->showProgressButton());
    EXPECT_FALSE(fx->showProgressButton()->selected());
    hostUI->wait(0.25);
    EXPECT_DOUBLE_EQ(shownY(*fx->blendSliderView()), s.rest);
    tap(fx->showProgressButton());
    hostUI->wait(0.25);
    if (s.tall) shot("effects-strength-bar");

    // While the finger moves, only the label follows; let go at 40.7, strength 40 is rendered.
    UIImagePtr shown = editor->imageCanvas()->image();
    dragSlider(40.7f, false);
    EXPECT_EQ(fx->fxBlendValueLabel()->text(), "40");
    EXPECT_EQ(model()->fxBlendValue(), 100);
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(ImageProcessingModelManager::sharedManager()->isInWork());
    liftSlider(40.7f, false);
    EXPECT_EQ(model()->fxBlendValue(), 40);
    EXPECT_TRUE(overlayShown());
    ASSERT_TRUE(waitFor([&] { return editor->imageCanvas()->image() != shown; }));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(overlayShown());  // closed by the editor with the render
    EXPECT_EQ(etest::maxDiff(editor->imageCanvas()->image(), FXAlgorithm::onBlend(40, full, preview)), 0);

    // Let go at the model's own strength: nothing is rendered.
    shown = editor->imageCanvas()->image();
    dragSlider(40.2f);
    EXPECT_EQ(fx->fxBlendValueLabel()->text(), "40");
    EXPECT_FALSE(overlayShown());
    ASSERT_TRUE(settled());
    EXPECT_EQ(editor->imageCanvas()->image(), shown);

    // Return: the list back, the detail bar out, the strength bar hidden, the effect kept.
    tap(fx->fxReturnButton());
    EXPECT_TRUE(fx->blendSliderView()->hidden());
    hostUI->wait(0.6);
    EXPECT_DOUBLE_EQ(shownY(*fx->fxCenterView()), 0);
    EXPECT_DOUBLE_EQ(shownX(*fx->fxDetailView()), 320);
    EXPECT_DOUBLE_EQ(shownX(*fx->fxCategoryScrollView()), 0);
    EXPECT_EQ(model()->fxIDValue(), 0);
    EXPECT_EQ(model()->fxBlendValue(), 40);
    EXPECT_EQ(editor->imageCanvas()->image(), shown);

    // The same thumbnail again: full strength again, rendered.
    pick(0);
    EXPECT_EQ(model()->fxBlendValue(), 100);
    EXPECT_EQ(fx->fxBlendValueLabel()->text(), "100");
    EXPECT_EQ(etest::maxDiff(editor->imageCanvas()->image(), full), 0);
    EXPECT_FALSE(fx->showProgressButton()->selected());
    EXPECT_DOUBLE_EQ(shownY(*fx->blendSliderView()), s.rest);
  }
}

// Back from the detail bar, the thumbnail of the effect applied is marked, and stays marked
// whenever its category is listed; another category's list shows no mark, and the button without
// effect takes it off.
TEST_F(FXScreen, BackFromTheDetailBarTheAppliedEffectIsMarked) {
  launch();
  openPhoto();
  openEffectsTool();
  openCategory(11);
  // The mark's amber rim as the screen shows it, at the left edge of thumbnail `i`.
  auto rimShown = [&](size_t i) {
    const CGPoint p = fx->thumbnailViews()[i]->convertPoint(CGPointMake(1.5, 55), nullptr);
    const uint32_t argb = hostUI->pixelAt(p.x, p.y);
    const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    return r > 200 && g > 120 && g < 215 && b < 110;
  };
  EXPECT_TRUE(fx->selectedImageView()->hidden());
  EXPECT_FALSE(rimShown(2));

  pick(2);
  tap(fx->fxReturnButton());
  hostUI->wait(0.6);
  const int id = fxEffectsOfCategory(1)[2].fxID;
  EXPECT_EQ(model()->fxIDValue(), id);
  EXPECT_EQ(fx->selectedIndex(), 2);
  EXPECT_EQ(fx->selectedFxID(), id);
  EXPECT_FALSE(fx->selectedImageView()->hidden());
  EXPECT_EQ(fx->selectedImageView()->frame(), CGRectMake(0, 127 + 15, 137, 112));
  EXPECT_TRUE(rimShown(2));
  EXPECT_FALSE(rimShown(3));
  EXPECT_FALSE(rimShown(0));
  shot("effects-list-marked");

  openCategory(12);
  EXPECT_EQ(fx->selectedIndex(), -1);
  EXPECT_TRUE(fx->selectedImageView()->hidden());
  EXPECT_FALSE(rimShown(2));
  openCategory(11);
  EXPECT_EQ(fx->selectedIndex(), 2);
  EXPECT_TRUE(rimShown(2));

  tap(fx->originalButton());
  EXPECT_EQ(fx->selectedFxID(), -1);
  EXPECT_TRUE(fx->selectedImageView()->hidden());
  ASSERT_TRUE(settled());
}

// While a newly chosen category loads, the list still shows the category that was left. Once the
// waiting overlay is gone (a render of the earlier pick closes it as it arrives), a tap there takes
// no pick: it never applies the new category's effect at that place. The new list, once in, does.
TEST_F(FXScreen, AThumbnailOfTheCategoryLeftTakesNoPickWhileTheNewOneLoads) {
  launch();
  openPhoto();
  openEffectsTool();
  openCategory(11);
  const UIImagePtr shown = editor->imageCanvas()->image();
  const auto left = fx->thumbnailViews()[1];
  press(category(12));
  ASSERT_TRUE(overlayShown());
  app->closeWaitingAlert();  // as the editor does when a render comes in
  // A tap on the old list before the main loop turns again: the new thumbnails are not in yet.
  const CGPoint p = centreInWindow(*left);
  hostUI->touchDown(3, p);
  hostUI->touchUp(3, p);
  EXPECT_EQ(fx->thumbnailViews()[1], left);
  EXPECT_EQ(model()->fxIDValue(), -1);
  EXPECT_TRUE(fx->fxDetailView()->hidden());

  ASSERT_TRUE(waitFor([&] { return fx->thumbnailsComplete(); }, 120));
  ASSERT_TRUE(settled());
  EXPECT_EQ(model()->fxIDValue(), -1);
  EXPECT_EQ(editor->imageCanvas()->image(), shown);
  EXPECT_DOUBLE_EQ(shownX(*fx->fxCategoryScrollView()), 0);

  pick(1);
  EXPECT_EQ(model()->fxIDValue(), fxEffectsOfCategory(2)[1].fxID);
  EXPECT_EQ(fx->fxNameLabel()->text(), NSBundle::mainBundle().localizedStringForKey(fxEffectsOfCategory(2)[1].name, ""));
}

// The button without effect: with no list open it only moves the selection; with a list open it
// slides the list away, removes the effect and renders the picture without it.
TEST_F(FXScreen, TheButtonWithoutEffect) {
  launch();
  openPhoto();
  openEffectsTool();
  const UIImagePtr shown = editor->imageCanvas()->image();
  model()->setFxIDValue(7);  // an effect the list did not set
  model()->setFxBlendValue(60);
  tap(fx->originalButton());
  EXPECT_TRUE(fx->originalButton()->selected());
  ASSERT_TRUE(settled());
  EXPECT_EQ(model()->fxIDValue(), 7);
  EXPECT_EQ(model()->fxBlendValue(), 60);
  EXPECT_EQ(editor->imageCanvas()->image(), shown);
  model()->initData();

  openCategory(10);
  pick(3);
  EXPECT_EQ(model()->fxIDValue(), fxEffectsOfCategory(0)[3].fxID);
  tap(fx->showProgressButton());
  hostUI->wait(0.3);
  dragSlider(55);
  ASSERT_TRUE(settled());
  EXPECT_EQ(model()->fxBlendValue(), 55);
  tap(fx->fxReturnButton());
  hostUI->wait(0.6);

  const UIImagePtr withEffect = editor->imageCanvas()->image();
  tap(fx->originalButton());
  EXPECT_TRUE(fx->originalButton()->selected());
  EXPECT_FALSE(category(10)->selected());
  EXPECT_EQ(fx->currentSelectedButtonTag(), -1);
  EXPECT_EQ(model()->fxIDValue(), -1);
  EXPECT_EQ(model()->fxBlendValue(), 100);
  EXPECT_FLOAT_EQ(fx->fxBlendSlider()->value(), 100);
  EXPECT_FALSE(fx->thumbnailViews().empty());  // removed once the list has slid away
  hostUI->wait(0.6);
  EXPECT_DOUBLE_EQ(shownY(*fx->fxCenterView()), fx->fxCenterView()->frame().size.height);
  EXPECT_TRUE(fx->thumbnailViews().empty());
  ASSERT_TRUE(waitFor([&] { return editor->imageCanvas()->image() != withEffect; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(etest::maxDiff(editor->imageCanvas()->image(), editor->previewImage()), 0);
}

// Going to the background with the slider held away from the model's strength puts it back.
TEST_F(FXScreen, TheBackgroundPutsBackAStrengthNotLetGo) {
  launch();
  openPhoto();
  openEffectsTool();
  openCategory(11);
  pick(1);
  tap(fx->showProgressButton());
  hostUI->wait(0.3);
  dragSlider(30.5f, false);
  EXPECT_EQ(fx->fxBlendValueLabel()->text(), "30");
  UIApplication::sharedApplication().enterBackground();
  EXPECT_EQ(fx->fxBlendValueLabel()->text(), "100");
  EXPECT_FLOAT_EQ(fx->fxBlendSlider()->value(), 100);
  EXPECT_EQ(model()->fxBlendValue(), 100);
  UIApplication::sharedApplication().enterForeground();
  liftSlider(30.5f);
  ASSERT_TRUE(settled());
}

// The adjust tool beside it: its buttons bring one slider at a time into the panel, and while a
// render is under way a moving slider only updates its label; the release always renders, the
// detail slider only at a new whole value. One finger goes through the steps in order.
TEST_F(FXScreen, AdjustSlidersWaitForTheRenderAndShareOnePanel) {
  launch();
  openPhoto();
  editor->bottomScrollView()->scrollRectToVisible(editor->editButton()->frame(), false);
  tap(editor->editButton());
  ASSERT_TRUE(settled());
  auto adjust = editor->adjustViewController();
  ASSERT_TRUE(adjust);
  auto adjustModel = std::dynamic_pointer_cast<AdjustModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyAdjust));
  auto modelValue = [&](int kind) {
    return kind == AdjustContrast ? adjustModel->contrastValue() : adjustModel->detailValue();
  };
  auto manager = ImageProcessingModelManager::sharedManager();
  const UIView& panel = *adjust->sliderAnimationView();
  const double panelHeight = panel.bounds().size.height;
  auto isUp = [&](int kind) {
    const UIView& v = *adjust->sliderView(kind);
    return v.superview() == &panel && !v.hidden() && shownY(v) == 0;
  };

  enum Act { Tap, Move, Lift };
  struct Step {
    const char* name;
    Act act;
    int kind;           // the adjustment tapped or slid
    float to;           // where the thumb is moved or let go
    bool busy;          // a render is under way as the step starts
    int selected, up;   // the one selected button and the slider view up in the panel (-1: none)
    bool waitsForOld;   // a tap: the new slider view waits below until the old one has gone down
    const char* label;  // a slide: what its label shows
    int model;          // a slide: the model's value afterwards
    bool renders;
  };
  const int L = AdjustLight, C = AdjustContrast, D = AdjustDetail;
  const Step steps[] = {
      {"first button: its slider slides up", Tap, L, 0, false, L, L, false, nullptr, 0, false},
      {"the selected button again: deselected, slider down", Tap, L, 0, false, -1, -1, false, nullptr, 0, false},
      {"and once more: selected, slider up", Tap, L, 0, false, L, L, false, nullptr, 0, false},
      {"another button: old slider down, then the new up", Tap, C, 0, false, C, C, true, nullptr, 0, false},
      {"moving while a render runs: the label only", Move, C, 10.7f, true, C, C, false, "10", 0, false},
      {"let go while a render runs: sent and rendered", Lift, C, 10.7f, true, C, C, false, "10", 21, true},
      {"moving with no render running: sent", Move, C, 12.7f, false, C, C, false, "12", 24, true},
      {"let go: the exact value", Lift, C, 12.7f, false, C, C, false, "12", 25, true},
      {"the detail button", Tap, D, 0, false, D, D, true, nullptr, 0, false},
      {"detail moved to a new whole value", Move, D, 20.3f, false, D, D, false, "20", 20, true},
      {"detail let go at the whole value just sent", Lift, D, 20.6f, false, D, D, false, "20", 20, false},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    const UIImagePtr shown = editor->imageCanvas()->image();
    if (st.busy) manager->setIsInWork(true);
    UISlider& slider = *adjust->slider(st.kind);
    if (st.act == Tap) {
      tap(adjust->button(st.kind));
      if (st.waitsForOld) {
        EXPECT_DOUBLE_EQ(shownY(*adjust->sliderView(st.kind)), panelHeight);
      }
      hostUI->wait(0.5);
      EXPECT_EQ(adjust->currentSelectedButtonTag(), 10 + st.kind);
    } else if (st.act == Move) {
      dragSlider(slider, st.to, false, 1);
      EXPECT_NEAR(slider.value(), st.to, 0.01);
    } else {
      liftSlider(slider, st.to);
    }
    for (int k : {L, C, D}) {
      EXPECT_EQ(adjust->button(k)->selected(), k == st.selected) << k;
      EXPECT_EQ(isUp(k), k == st.up) << k;
    }
    if (st.label) {
      EXPECT_EQ(adjust->valueLabel(st.kind)->text(), st.label);
      EXPECT_EQ(modelValue(st.kind), st.model);
    }
    if (st.renders) {
      EXPECT_TRUE(waitFor([&] { return editor->imageCanvas()->image() != shown; }));
      EXPECT_TRUE(settled());
    } else {
      dispatchWaitIdle();
      hostUI->wait(0.3);
      EXPECT_EQ(editor->imageCanvas()->image(), shown);
      EXPECT_EQ(manager->isInWork(), st.busy);  // nothing was asked, so nothing cleared the flag
      manager->setIsInWork(false);
    }
  }
  liftSlider(*adjust->slider(D), 20.6f);
}

// A double tap on the canvas hides the edit menu and zooms.
TEST_F(FXScreen, ACanvasDoubleTapHidesTheEditMenu) {
  launch();
  openPhoto();
  auto field = std::make_shared<UITextView>(CGRectMake(20, 60, 200, 40));
  field->setText("a caption");
  app->window()->addSubview(field);
  ASSERT_TRUE(field->becomeFirstResponder());
  auto& menu = UIMenuController::sharedMenuController();
  menu.setTargetRect(field->bounds(), field.get());
  menu.setMenuVisible(true);
  ASSERT_TRUE(menu.isMenuVisible());
  hostUI->tap(centreInWindow(*editor->canvasScrollView()), 2);
  RunLoop::main().runUntil([] { return false; }, 0.05);
  EXPECT_FALSE(menu.isMenuVisible());
  hostUI->wait(0.5);
  EXPECT_DOUBLE_EQ(editor->canvasScrollView()->zoomScale(), 2.0);
  field->resignFirstResponder();
  field->removeFromSuperview();
}

// Unloading the editor's view drops the tools that keep nothing of their own and keeps the
// effects, words and HDR tools.
TEST_F(FXScreen, UnloadingTheEditorViewReleasesTheToolsItLists) {
  launch();
  openPhoto();
  auto tool = [&](const std::shared_ptr<UIButton>& b) {
    ASSERT_TRUE(b);
    editor->bottomScrollView()->scrollRectToVisible(b->frame(), false);
    tap(b);
    ASSERT_TRUE(settled());
  };
  tool(editor->fxButton());
  tool(editor->borderButton());
  tool(editor->editButton());
  tool(editor->bigApertureButton());
  tool(editor->wordsButton());
  tool(editor->cropButton());
  std::weak_ptr<UIViewController> released[] = {editor->oneTapEnhanceViewController(), editor->cropViewController(),
                                                editor->rotateViewController(),      editor->adjustViewController(),
                                                editor->borderViewController(),      editor->bigApertureViewController()};
  std::shared_ptr<UIViewController> kept[] = {editor->fxViewController(), editor->wordsViewController(),
                                              editor->hdrMerginViewController()};
  editor->view()->removeFromSuperview();
  UIViewController::broadcastMemoryWarning();
  EXPECT_FALSE(editor->isViewLoaded());
  for (size_t i = 0; i < std::size(released); ++i) EXPECT_TRUE(released[i].expired()) << i;
  EXPECT_EQ(editor->fxViewController(), kept[0]);
  EXPECT_EQ(editor->wordsViewController(), kept[1]);
  EXPECT_EQ(editor->hdrMerginViewController(), kept[2]);
}

}  // namespace fx_screen_test_cases
