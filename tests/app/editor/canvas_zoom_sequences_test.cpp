// The editor's canvas through sequences of zooms on photos of every shape: two taps, a pinch then
// two taps, two taps while a zoom still animates, an edit delivered while zoomed, another photo
// opened while zoomed. At every rest the canvas keeps its fitted size as its own, shows at the
// scroll view's zoom times that size, and sits centred (at zoom 1, where the fitted frame puts it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "app/album/AlbumViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/editor/ImageEdit/OneTapEnhanceViewController.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "editor_test_support.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/host.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/window.h"

namespace canvas_zoom_sequences {
using namespace platform;
namespace {
using etest::waitFor;

// Answers the editor's delegate calls without an album screen behind them: it hands over a
// prepared photo and lets each finished edit complete at once.
class Host : public ImageEditViewControllerDelegate {
 public:
  // Set this before asking the editor to open another photo: the switch call below passes on
  // whatever it holds at that moment, null until the first assignment.
  ExtImagePtr nextPhoto;
  std::shared_ptr<AlbumViewController> album;
  void imageEditViewControllerExtImageForEditSwitchBlock(ImageEditViewController*, SwitchBlock block) override { block(nextPhoto); }
  // Posts `done` to the main queue, so it runs only after this call has returned to the editor,
  // not inside it.
  void imageEditViewControllerEndEditImage(ImageEditViewController*, const ExtImagePtr&, std::function<void()> done) override {
    dispatch_async(dispatch_get_main_queue(), std::move(done));
  }
  void exitImageEditViewController(ImageEditViewController*) override {}
  void imageEditViewControllerShareImage(ImageEditViewController*, const ExtImagePtr&, bool) override {}
};

// Builds a new picture object each call, with an empty dictionary, so even a 1 x 1 photo with its
// sides swapped arrives as a different object.
ExtImagePtr record(int w, int h) {
  return std::make_shared<ExtImage>(etest::gradient(w, h), nullptr, Dictionary{});
}

class CanvasZoomSequences : public etest::EditorFixture {
 protected:
  // `host` is still null if the launch failed before creating it, hence the check; otherwise its
  // hold on the album is dropped as part of closing the app.
  void TearDown() override { closeApp([&] { if (host) host->album.reset(); }); }
  // The order matters: the album controller registers before the app launches, and only a launched
  // app is asked for its current album.
  void launch() {
    AlbumViewController::registerWithApplication();
    ASSERT_NO_FATAL_FAILURE(launchApp("iPhone5,2", CGSizeMake(320, 568), 1.0));
    host = std::make_shared<Host>();
    host->album = AppDelegate::currentAlbumViewController();
    makeEditor(host, app->isNewRatioOfScreen());
  }
  // The canvas as it should be at the scroll view's zoom (the scroll view's content inset puts the
  // unzoomed canvas 10 and 8 points in).
  ::testing::AssertionResult atItsZoom() {
    // Compares the canvas's own bounds, which zooming must leave alone, with its frame, which must
    // grow by the zoom. Say 300 x 25 is fitted in a 320 x 400 box: at zoom 2 the frame is 600 x
    // 50, x is max(0, -140) = 0 and y is (400 - 50) / 2 = 175.
    auto canvas = editor->imageCanvas();
    auto sv = editor->canvasScrollView();
    const CGRect fitted = editor->canvasImageFrame();
    const double z = sv->zoomScale();
    const CGRect f = canvas->frame();
    const CGSize box = sv->bounds().size;
    bool ok = std::fabs(canvas->bounds().size.width - fitted.size.width) < 1e-6 &&
              std::fabs(canvas->bounds().size.height - fitted.size.height) < 1e-6 &&
              std::fabs(f.size.width - z * fitted.size.width) < 1e-6 && std::fabs(f.size.height - z * fitted.size.height) < 1e-6;
    // An exact comparison: a zoom that stops just off 1 is held to the centring rule instead of
    // the fitted origin.
    if (z == 1.0)
      ok = ok && std::fabs(f.origin.x - fitted.origin.x - 10) < 1e-6 && std::fabs(f.origin.y - fitted.origin.y - 8) < 1e-6;
    else
      ok = ok && std::fabs(f.origin.x - std::max(0.0, (box.width - f.size.width) / 2)) < 1e-6 &&
           std::fabs(f.origin.y - std::max(0.0, (box.height - f.size.height) / 2)) < 1e-6;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "zoom " << z << ", fitted " << fitted.origin.x << "," << fitted.origin.y << " "
                                         << fitted.size.width << "x" << fitted.size.height << ", canvas bounds "
                                         << canvas->bounds().size.width << "x" << canvas->bounds().size.height << ", frame "
                                         << f.origin.x << "," << f.origin.y << " " << f.size.width << "x" << f.size.height;
  }
  // Aims at the scroll view's centre, not the canvas's, so the target does not depend on the zoom.
  void twoTaps() { hostUI->tap(etest::centreInWindow(editor->canvasScrollView()), 2); }
  std::shared_ptr<Host> host;
};

// One app and one editor serve all the photos, so each pass also starts from whatever the previous
// one left behind.
TEST_F(CanvasZoomSequences, TheCanvasShowsAtTheScrollViewsZoomThroughEverySequence) {
  launch();
  struct Photo {
    const char* name;
    int w, h;
  } photos[] = {{"landscape", 1600, 1200}, {"portrait", 1200, 1600}, {"one pixel", 1, 1}, {"panorama", 6000, 500},
                {"twelve megapixels", 4000, 3000}};
  auto zoom = [&] { return editor->canvasScrollView()->zoomScale(); };
  for (const auto& p : photos) {
    SCOPED_TRACE(p.name);
    open(record(p.w, p.h));
    ASSERT_TRUE(waitFor([&] { return editor->processingFullImage() != nullptr; }));
    hostUI->wait(0.7);
    EXPECT_TRUE(atItsZoom()) << "opened";
    twoTaps();
    hostUI->wait(0.7);
    EXPECT_EQ(zoom(), 2.0);
    EXPECT_TRUE(atItsZoom()) << "two taps";
    twoTaps();
    hostUI->wait(0.7);
    EXPECT_EQ(zoom(), 1.0);
    EXPECT_TRUE(atItsZoom()) << "two taps back";
    // The exact zoom a pinch reaches is not fixed here, only that it exceeds 1; `atItsZoom` reads
    // the value and checks the layout against it.
    hostUI->pinch(etest::centreInWindow(editor->canvasScrollView()), 40, 70);
    hostUI->wait(0.7);
    EXPECT_GT(zoom(), 1.0);
    EXPECT_TRUE(atItsZoom()) << "pinch";
    twoTaps();
    hostUI->wait(0.7);
    // From any zoom above 1, two taps go back to 1 rather than on to 2.
    EXPECT_EQ(zoom(), 1.0);
    EXPECT_TRUE(atItsZoom()) << "pinch, two taps";
    twoTaps();
    // Short enough that the second pair lands while the first zoom is still animating.
    hostUI->wait(0.08);
    twoTaps();
    hostUI->wait(0.7);
    EXPECT_TRUE(atItsZoom()) << "two taps during the zoom";
    // The interrupted zoom may rest at either end, so this brings it to 2, which the edit below
    // needs.
    if (zoom() == 1.0) twoTaps(), hostUI->wait(0.7);
    ASSERT_EQ(zoom(), 2.0);
    // An edit delivered while zoomed.
    auto shown = editor->imageCanvas()->image();
    // Varies the enhancement with the photo's width: 1600 % 3 + 1 picks button 2, 1200 % 3 + 1
    // picks button 1.
    hostUI->tap(etest::centreInWindow(editor->oneTapEnhanceViewController()->button(p.w % 3 + 1)));
    // The edit has arrived once the canvas holds a different image object and the window accepts
    // touches again; taps sent earlier could be lost.
    ASSERT_TRUE(waitFor([&] { return editor->imageCanvas()->image() != shown && app->window()->takesTouches(); }, 60));
    hostUI->wait(0.7);
    EXPECT_TRUE(atItsZoom()) << "an edit while zoomed";
    // Another photo, turned the other way, opened while zoomed.
    if (zoom() == 1.0) twoTaps(), hostUI->wait(0.7);
    host->nextPhoto = record(p.h, p.w);
    // Clears any unsaved mark the edit left before the next photo is requested.
    editor->setNeedSave(false);
    editor->onOpen(nullptr);
    ASSERT_TRUE(waitFor([&] { return editor->processingFullImage() != nullptr; }));
    hostUI->wait(0.7);
    EXPECT_TRUE(atItsZoom()) << "another photo while zoomed";
    editor->returnHomePage();
    // Waits until the editor has left the screen, so the next photo opens from a closed editor.
    ASSERT_TRUE(waitFor([&] { return !editor->view()->superview(); }));
  }
}

}  // namespace
}  // namespace canvas_zoom_sequences
