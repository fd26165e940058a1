// Editor controls reached as a person reaches them, on the headless host: the one-tap levels, the
// sliders of the effects, adjust, aperture and crop tools dragged by their thumbs, the crop tool's mode
// buttons and the share button, each at its place on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "app/editor/ImageEdit/AdjustViewController.h"
#include "app/editor/ImageEdit/BigApertureViewController.h"
#include "app/editor/ImageEdit/CropViewController.h"
#include "app/editor/ImageEdit/FXViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/editor/ImageEdit/OneTapEnhanceViewController.h"
#include "app/editor/Models/AdjustModel.h"
#include "app/editor/Models/FXModel.h"
#include "app/editor/Models/OneTapEnhanceModel.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/foundation_test_support.h"
#include "editor_test_support.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/host.h"
#include "platform/ui/window.h"

// Each file's helpers in a namespace of their own: the program is compiled as one combined source.
namespace taps_test_cases {

using namespace platform;

namespace {

class Sharing : public ImageEditViewControllerDelegate {
 public:
  void imageEditViewControllerShareImage(ImageEditViewController*, const ExtImagePtr& image, bool) override {
    if (image) ++shares;
  }
  bool respondsToShareImage() const override { return true; }
  void imageEditViewControllerEndEditImage(ImageEditViewController*, const ExtImagePtr&, std::function<void()> done) override {
    dispatch_async(dispatch_get_main_queue(), std::move(done));
  }
  std::atomic<int> shares{0};
};

using etest::centreInWindow;
using etest::waitFor;

class EditorTaps : public etest::EditorFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(launchApp("iPhone5,2"));
    host = std::make_shared<Sharing>();
    makeEditor(host, app->isNewRatioOfScreen());
    open(std::make_shared<ExtImage>(etest::gradient(800, 600), nullptr, Dictionary{}));
    ASSERT_TRUE(waitFor([&] { return editor->processingFullImage() != nullptr && settled(); }));
  }
  void TearDown() override {
    waitFor([&] { return !ImageProcessingModelManager::sharedManager()->isInWork(); }, 30);
    closeApp();
  }
  bool settled() {
    return !ImageProcessingModelManager::sharedManager()->isInWork() && app->window()->takesTouches();
  }
  void tap(const std::shared_ptr<UIView>& v) {
    ASSERT_TRUE(v);
    hostUI->tap(centreInWindow(v));
    hostUI->wait(0.6);
    ASSERT_TRUE(waitFor([&] { return settled(); }));
  }
  // A tool of the bottom row: the row is dragged as a finger would until the button lies on the
  // screen, then the button is tapped.
  void openTool(int tag) {
    auto button = editor->toolButton(tag);
    ASSERT_TRUE(button);
    etest::scrollIntoView(*hostUI, editor->bottomScrollView(), button, 320);
    tap(button);
    EXPECT_EQ(editor->currentSelectedButtonTag(), tag);
  }
  // Drags a slider's thumb to `fraction` of its track (0 = minimum end), as a finger would.
  void dragSlider(const std::shared_ptr<UISlider>& s, double fraction) {
    ASSERT_TRUE(s);
    const CGRect track = s->trackRectForBounds(s->bounds());
    const CGRect thumb = s->thumbRectForBounds(s->bounds(), track, s->value());
    const double x = track.origin.x + thumb.size.width / 2 + fraction * (track.size.width - thumb.size.width);
    hostUI->drag(s->convertPoint(CGPointMake(CGRectGetMidX(thumb), CGRectGetMidY(thumb)), nullptr),
                 s->convertPoint(CGPointMake(x, CGRectGetMidY(thumb)), nullptr));
    hostUI->wait(0.3);
    ASSERT_TRUE(waitFor([&] { return settled(); }));
  }

  std::shared_ptr<Sharing> host;
};

TEST_F(EditorTaps, EachOneTapLevelIsChosenByATap) {
  auto onetap = editor->oneTapEnhanceViewController();
  auto model = std::dynamic_pointer_cast<OneTapEnhanceModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyOneTapEnhance));
  ASSERT_TRUE(onetap && model);
  for (int level : {1, 3, 2, 0}) {
    SCOPED_TRACE(level);
    tap(onetap->button(level));
    EXPECT_TRUE(onetap->button(level)->selected());
    for (int other = 0; other < 4; ++other)
      if (other != level) { EXPECT_FALSE(onetap->button(other)->selected()) << other; }
  }
  EXPECT_LE(model->oneTapEnhanceValue(), 0.0f) << "Off";
}

TEST_F(EditorTaps, SlidersFollowTheirThumbs) {
  // The effects tool: an effect, then its strength dragged down.
  openTool(EditorToolTagFX);
  auto fx = editor->fxViewController();
  tap(fx->fxToolbarView()->viewWithTag(11));
  ASSERT_TRUE(waitFor([&] { return fx->thumbnailsComplete() && !fx->fxIDArray().empty(); }, 60));
  tap(fx->thumbnailViews()[2]);
  auto fxModel = std::dynamic_pointer_cast<FXModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyFX));
  ASSERT_EQ(fxModel->fxBlendValue(), 100);
  // The strength bar rises on its button.
  tap(fx->showProgressButton());
  dragSlider(fx->fxBlendSlider(), 0.4);
  EXPECT_NEAR(fxModel->fxBlendValue(), 40, 3);

  // Adjust: contrast, its slider up to the top.
  openTool(EditorToolTagAdjust);
  auto adjust = editor->adjustViewController();
  tap(adjust->button(AdjustContrast));
  dragSlider(adjust->slider(AdjustContrast), 1.0);
  auto adjustModel = std::dynamic_pointer_cast<AdjustModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyAdjust));
  EXPECT_GT(adjustModel->contrastValue(), 0);

  // The aperture's line mode: its width slider dragged to the middle.
  openTool(EditorToolTagBigAperture);
  auto aperture = editor->bigApertureViewController();
  tap(aperture->lineButton());
  ASSERT_EQ(aperture->lineSliderView()->superview(), aperture->animationSliderView().get());
  auto line = aperture->lineSlider();
  dragSlider(line, 0.5);
  EXPECT_NEAR(line->value(), (line->minimumValue() + line->maximumValue()) / 2, 0.05 * (line->maximumValue() - line->minimumValue()));
  EXPECT_EQ(aperture->lineSliderValueLabel()->text(), std::to_string(static_cast<int>(line->value())));
}

TEST_F(EditorTaps, CropModesSwitchByTapAndTheStraightenSliderFollowsItsThumb) {
  openTool(EditorToolTagCrop);
  auto crop = editor->cropViewController();
  ASSERT_TRUE(crop);
  tap(crop->adjustModeButton());
  EXPECT_TRUE(crop->adjustModeButton()->selected());
  EXPECT_DOUBLE_EQ(crop->sliderView()->alpha(), 1);
  EXPECT_DOUBLE_EQ(crop->buttonsView()->alpha(), 0);
  const float least = crop->slider()->minimumValue(), most = crop->slider()->maximumValue();
  dragSlider(crop->slider(), 0.75);
  EXPECT_NEAR(crop->slider()->value(), least + 0.75f * (most - least), 0.05f * (most - least));
  tap(crop->cropModeButton());
  EXPECT_TRUE(crop->cropModeButton()->selected());
  EXPECT_DOUBLE_EQ(crop->sliderView()->alpha(), 0);
  EXPECT_DOUBLE_EQ(crop->buttonsView()->alpha(), 1);
}

// An unchanged picture is handed over with the touches held until the host has it; then the
// screen answers again (the share screen a host lays over the editor leaves the editor in the
// window), and a second tap shares again.
TEST_F(EditorTaps, TheShareButtonHandsThePictureOver) {
  for (int shares : {1, 2}) {
    SCOPED_TRACE(shares);
    hostUI->tap(centreInWindow(editor->shareAndSaveButton()));
    EXPECT_TRUE(waitFor([&] { return host->shares.load() == shares; }, 60));
    ASSERT_TRUE(waitFor([&] { return settled(); })) << "the window stays deaf once the picture is handed over";
  }
}

}  // namespace

}  // namespace taps_test_cases
