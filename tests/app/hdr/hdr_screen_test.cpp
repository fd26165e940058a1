// The HDR merge screen on the headless host, hosted by a stand-in editor, merging a real pair of
// JPEG exposures with the real engines.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "hdr_test_support.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/alert.h"
#include "platform/ui/host.h"
#include "support/notices.h"
#include "support/touch_watch.h"

using namespace platform;
using hdrtest::TestEditor;
using hdrtest::waitFor;

namespace {
// With VORANDEL_SCREENSHOTS set to a folder, keeps the screen as the test sees it there, for a
// person to look at; no check reads it.
void keepScreenshot(HeadlessHost& host, const std::string& name) {
  const char* dir = std::getenv("VORANDEL_SCREENSHOTS");
  if (!dir || !*dir) return;
  std::filesystem::create_directories(dir);
  host.screenshot(std::string(dir) + "/" + name + ".png");
}


std::string L(const char* key) { return NSBundle::mainBundle().localizedStringForKey(key, ""); }


// What the user sees while the loop turns: captions, the bar, notices, and whether the key window
// took touches while the screen changed (a merge running, the pair or the result moving or fading).
struct Watcher {
  std::shared_ptr<HDRMerginViewController> screen;
  std::vector<std::string> captions;
  std::vector<float> progress;
  std::vector<std::string> notices;
  // Held weakly, so a later notice can never share a gone one's identity (a freed notice's
  // address comes back for the next one in an optimised build).
  std::set<std::weak_ptr<QXAlertView>, std::owner_less<std::weak_ptr<QXAlertView>>> seenNotices;
  size_t mostNoticesAtOnce = 0;
  int touchesDuringChange = 0;

  void sample() {
    if (auto label = screen->hdrSynthesisInfo())
      if (captions.empty() || captions.back() != label->text()) captions.push_back(label->text());
    if (auto bar = screen->progressView())
      if (screen->isMerging() && bar->progress() > 0 && (progress.empty() || progress.back() != bar->progress()))
        progress.push_back(bar->progress());
    if (auto* w = UIApplication::sharedApplication().keyWindow()) {
      const bool changing = screen->isMerging() || (screen->isViewLoaded() && screen->view()->window() &&
                                                    touchtest::animatingBelow(*screen->view()));
      if (changing && w->takesTouches()) ++touchesDuringChange;
      const auto shown = noticetest::noticesOn(*w);
      for (const auto& n : shown)
        if (seenNotices.insert(n).second) notices.push_back(n->progressMessage()->text());
      mostNoticesAtOnce = std::max(mostNoticesAtOnce, shown.size());
    }
  }
  bool until(const std::function<bool()>& pred, double seconds = 240) {
    return waitFor([&] {
      sample();
      return pred();
    }, seconds);
  }
  // Lets animations and notices run their course.
  void settle(double seconds = 1.5) {
    const double end = RunLoop::main().now() + seconds;
    until([&] { return RunLoop::main().now() >= end; });
  }
};

class HDRScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    SettingsModel::getInstance().setProcessImageQuality(1);
    launch("iPhone5,2");
  }
  void TearDown() override {
    finishWork();
    screen.reset();
    host.reset();
    app.reset();
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
    UIDeviceHardware::setPlatformForTesting("");
  }
  void finishWork() {
    if (screen) waitFor([&] { return !screen->isMerging(); });
    dispatchWaitIdle();
    if (host) host->wait(2);
  }
  void launch(const char* model) {
    finishWork();
    screen.reset();
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
    UIDeviceHardware::setPlatformForTesting(model);
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, true);
    hdrtest::installTestHome();
    app = std::make_shared<AppDelegate>();
    UIApplication::sharedApplication().setDelegate(app);
    UIApplication::sharedApplication().finishLaunching();
    ASSERT_TRUE(waitFor([&] { return app->launchWorkDone(); }, 60));
    host->attachWindow(app->window());
    const double H = app->isNewRatioOfScreen() ? 568 : 480;
    mainView = std::make_shared<UIView>(CGRectMake(0, 0, 320, H));
    app->window()->addSubview(mainView);
    editor = std::make_shared<TestEditor>();
  }
  // The editor's steps when it opens an HDR set: the screen's view over its canvas, the screen's
  // bar in its bottom area, the key window locked, then the source.
  // `shown` NO: the view is made but not yet put in the window (showScreen() does it).
  void openScreen(bool shown = true) {
    screen = std::make_shared<HDRMerginViewController>(HDRMerginViewController::nibNameForScreen(app->isNewRatioOfScreen()));
    screen->setDelegate(editor);
    screen->view()->setFrame(CGRectMake(0, 44, 320, 337));
    if (shown) mainView->addSubview(screen->view());
    auto bar = screen->hdrMergeToolBar();
    bar->removeFromSuperview();
    bar->setFrame(CGRectMake(0, mainView->bounds().size.height - 49, 320, 49));
    mainView->addSubview(bar);
    watch.screen = screen;
    // Every turn of the loop, also those inside a tap's own steps, is seen: a caption shown
    // only while the host steps the clock for a tap is still recorded.
    RunLoop::main().addObserver([this](double) {
      if (watch.screen) watch.sample();
    });
  }
  void showScreen() { mainView->addSubview(screen->view()); }
  void load(const ExtImagePtr& record, bool animated = true) { screen->loadSource(record, animated); }
  bool touchesOn() const { return app->window()->takesTouches(); }

  ftest::HomeFolder home;
  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<AppDelegate> app;
  std::shared_ptr<UIView> mainView;
  std::shared_ptr<TestEditor> editor;
  std::shared_ptr<HDRMerginViewController> screen;
  Watcher watch;
};

int pixelW(const UIImagePtr& i) { return i->CGImage()->width(); }
int pixelH(const UIImagePtr& i) { return i->CGImage()->height(); }

}  // namespace

TEST_F(HDRScreen, MergesTheCameraPairIntoOneNewPhotoWithProgressAndCaptions) {
  const auto pair = hdrtest::makePair(home.path() + "/set");
  const auto record = hdrtest::recordOf(pair);
  ASSERT_EQ(record->brightImage()->imageOrientation(), UIImageOrientationRight);  // Exif 6 survived the file
  openScreen();
  // The first appearance: the host's tools go away at once and the pair covers its canvas.
  ASSERT_EQ(editor->toolbarCalls.size(), 1u);
  EXPECT_EQ(editor->toolbarCalls[0], std::make_pair(false, false));
  EXPECT_TRUE(screen->showHDRGroup());
  EXPECT_TRUE(screen->ghostBtn()->isHidden());
  EXPECT_TRUE(screen->imageArrayButton()->isHidden());
  EXPECT_FALSE(screen->progressView()->isHidden());
  EXPECT_EQ(screen->hdrSynthesisInfo()->text(), L("alignmenting"));

  load(record);
  ASSERT_TRUE(watch.until([&] { return !editor->results.empty(); }));
  watch.settle();

  // One merge, the host's tools hidden while it ran and back after it.
  ASSERT_EQ(editor->toolbarCalls.size(), 3u);
  EXPECT_EQ(editor->toolbarCalls[1], std::make_pair(false, true));
  EXPECT_EQ(editor->toolbarCalls[2], std::make_pair(true, true));
  EXPECT_EQ(watch.touchesDuringChange, 0) << "the key window took touches before the result stood in place";
  EXPECT_TRUE(touchesOn());

  // Captions in step order, without de-ghosting.
  const std::vector<std::string> captions{L("alignmenting"), L("Synthesis"), L("ToneMapping")};
  EXPECT_EQ(watch.captions, captions);
  // The bar: 5 % first, never backwards during the merge, the tone mapper's half reached; 0 after.
  ASSERT_GE(watch.progress.size(), 3u);
  EXPECT_FLOAT_EQ(watch.progress.front(), 0.05f);
  EXPECT_TRUE(std::is_sorted(watch.progress.begin(), watch.progress.end()));
  EXPECT_GE(watch.progress.back(), 0.5f);
  EXPECT_LE(watch.progress.back(), 1.0f);
  EXPECT_FLOAT_EQ(screen->progressView()->progress(), 0.0f);
  EXPECT_TRUE(screen->progressView()->isHidden());

  // What the host got: one plain exposure of the crop's size, the bright input's orientation,
  // no JPEG data, the source's metadata without the file name (it is a new photo).
  ASSERT_EQ(editor->results.size(), 1u);
  const ExtImagePtr& got = editor->results[0];
  ASSERT_EQ(got->images().size(), 1u);
  EXPECT_EQ(got->images()[0]->exposure(), ExposurePlain);
  const UIImagePtr picture = got->images()[0]->image();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture, screen->hdrResultImage());
  EXPECT_EQ(screen->hdrResultImageWithGhost(), nullptr);
  EXPECT_EQ(picture->imageOrientation(), UIImageOrientationRight);
  EXPECT_EQ(picture->scale(), 1.0);
  EXPECT_LE(pixelW(picture), pair.width);
  EXPECT_LE(pixelH(picture), pair.height);
  EXPECT_GE(pixelW(picture), pair.width - 40);
  EXPECT_GE(pixelH(picture), pair.height - 40);
  EXPECT_TRUE(got->metaData().contains("{Exif}"));
  EXPECT_TRUE(got->metaData().contains("Orientation"));
  EXPECT_FALSE(got->metaData().contains(kExtImageMetadataFileName));
  EXPECT_TRUE(screen->metaData().contains(kExtImageMetadataFileName));  // the source's own stays as it was
  // A picture, not a flat field: the tone-mapped scene keeps its shapes.
  cv::Mat grey(pixelH(picture), pixelW(picture), CV_8U);
  for (int y = 0; y < grey.rows; ++y)
    for (int x = 0; x < grey.cols; ++x) grey.at<uint8_t>(y, x) = (picture->CGImage()->pixel(x, y) >> 8) & 0xFF;
  cv::Scalar mean, sd;
  cv::meanStdDev(grey, mean, sd);
  EXPECT_GT(sd[0], 15.0);
  EXPECT_GT(mean[0], 30.0);
  EXPECT_LT(mean[0], 225.0);

  // The result is on the host's canvas: the screen's view went away, its controls came back.
  EXPECT_FALSE(screen->showHDRGroup());
  ASSERT_FALSE(editor->previewHidden.empty());
  EXPECT_FALSE(editor->previewHidden.back());
  EXPECT_TRUE(screen->view()->isHidden());
  EXPECT_FALSE(screen->ghostBtn()->isHidden());
  EXPECT_FALSE(screen->imageArrayButton()->isHidden());
  EXPECT_FALSE(screen->hdrToolBarBg()->isHidden());
  EXPECT_TRUE(watch.notices.empty());
}

TEST_F(HDRScreen, GhostRemovalOnOffOnMergesTwiceAndKeepsBothResults) {
  openScreen();
  load(hdrtest::recordOf(hdrtest::makePair(home.path() + "/set")));
  ASSERT_TRUE(watch.until([&] { return editor->results.size() == 1; }));
  watch.settle();
  const UIImagePtr plain = screen->hdrResultImage();
  watch.captions.clear();

  // On: a de-ghosted merge, announced, with its own caption.
  host->tapView(screen->ghostBtn());
  EXPECT_EQ(editor->alerts, 1);
  EXPECT_TRUE(screen->ghostBtn()->isSelected());
  ASSERT_TRUE(watch.until([&] { return editor->results.size() == 2; }));
  watch.settle();
  EXPECT_EQ(editor->mergesStarted(), 2);
  const std::vector<std::string> ghostCaptions{L("alignmenting"), L("RemovalGhosting"), L("Synthesis"), L("ToneMapping")};
  EXPECT_EQ(std::vector<std::string>(watch.captions.end() - std::min<size_t>(4, watch.captions.size()), watch.captions.end()),
            ghostCaptions);
  const UIImagePtr deghosted = screen->hdrResultImageWithGhost();
  ASSERT_TRUE(deghosted);
  EXPECT_EQ(editor->results[1]->images()[0]->image(), deghosted);
  EXPECT_EQ(screen->hdrResultImage(), plain);

  // Off: the kept plain result at once; on again: the kept de-ghosted one. No third merge.
  host->tapView(screen->ghostBtn());
  watch.settle();
  EXPECT_FALSE(screen->ghostBtn()->isSelected());
  ASSERT_EQ(editor->results.size(), 3u);
  EXPECT_EQ(editor->results[2]->images()[0]->image(), plain);
  host->tapView(screen->ghostBtn());
  watch.settle();
  EXPECT_TRUE(screen->ghostBtn()->isSelected());
  ASSERT_EQ(editor->results.size(), 4u);
  EXPECT_EQ(editor->results[3]->images()[0]->image(), deghosted);
  EXPECT_EQ(editor->mergesStarted(), 2);
  EXPECT_EQ(editor->alerts, 3);
  EXPECT_TRUE(touchesOn());
  EXPECT_EQ(watch.touchesDuringChange, 0) << "a finger reached the screen while the pair or a result moved";
  const std::vector<std::string> notices{L("RemovalGhost"), L("RemovalGhostOn"), L("RemovalGhostOff"), L("RemovalGhostOn")};
  EXPECT_EQ(watch.notices, notices);
  EXPECT_EQ(watch.mostNoticesAtOnce, 1u);

  // Showing the view again (the host re-adds it) does not run the first-appearance work again:
  // the switch, the result on show and the controls stay as they are.
  const size_t hiddenCalls = editor->previewHidden.size(), toolbarCalls = editor->toolbarCalls.size();
  screen->view()->removeFromSuperview();
  mainView->addSubview(screen->view());
  watch.settle(0.5);
  EXPECT_TRUE(screen->ghostBtn()->isSelected());
  EXPECT_FALSE(screen->ghostBtn()->isHidden());
  EXPECT_FALSE(screen->showHDRGroup());
  EXPECT_EQ(editor->previewHidden.size(), hiddenCalls);
  EXPECT_EQ(editor->toolbarCalls.size(), toolbarCalls);

  // A new source drops both kept results: switching de-ghosting off then merges again.
  load(hdrtest::recordOf(hdrtest::makePair(home.path() + "/set2", 400, 300, 5, 3, 0, 11)), false);
  EXPECT_EQ(screen->hdrResultImage(), nullptr);
  EXPECT_EQ(screen->hdrResultImageWithGhost(), nullptr);
  ASSERT_TRUE(watch.until([&] { return editor->results.size() == 5; }));
  watch.settle();
  EXPECT_EQ(editor->mergesStarted(), 3);
}

// "De-ghosting on" and the de-ghosted result's notice can come within a second of each other (a
// quick merge); they used to lie over each other at the same place. The newer takes the older's place.
TEST_F(HDRScreen, ANoticeShownWhileAnotherIsUpReplacesItInsteadOfLyingOverIt) {
  openScreen();
  screen->showMessageWithResult(2);
  watch.settle(0.3);
  screen->showMessageWithResult(1);
  std::vector<std::string> shown;
  for (int step = 0; step < 30; ++step) {
    host->wait(0.05);
    std::vector<std::shared_ptr<QXAlertView>> up;
    for (const auto& n : noticetest::noticesOn(*app->window()))
      if (!n->isHidden()) up.push_back(n);
    ASSERT_LE(up.size(), 1u) << "at " << (step + 1) * 0.05 << " s";
    if (step == 10) keepScreenshot(*host, "hdr-notice");
    if (!up.empty() && (shown.empty() || shown.back() != up[0]->progressMessage()->text()))
      shown.push_back(up[0]->progressMessage()->text());
  }
  EXPECT_EQ(shown, std::vector<std::string>{L("RemovalGhostOn")});
  watch.settle(1.0);
  EXPECT_TRUE(noticetest::noticesOn(*app->window(), noticetest::Which::All).empty())
      << "both notices go away by themselves";
}

TEST_F(HDRScreen, PairButtonFadesBetweenThePairAndTheResult) {
  openScreen();
  load(hdrtest::recordOf(hdrtest::makePair(home.path() + "/set")), false);
  ASSERT_TRUE(watch.until([&] { return editor->results.size() == 1; }));
  watch.settle();
  ASSERT_FALSE(screen->showHDRGroup());
  host->tapView(screen->imageArrayButton());
  EXPECT_EQ(editor->canvasCalls, std::vector<bool>{false});  // asked with the value from before the tap
  EXPECT_TRUE(screen->imageArrayButton()->isSelected());
  EXPECT_FALSE(touchesOn());  // during the fade
  watch.settle(1.5);
  EXPECT_TRUE(screen->showHDRGroup());
  keepScreenshot(*host, "hdr-pair");
  // Each thumbnail's white frame is white all along its sides: no seam where the stretched
  // picture's pieces meet.
  for (const auto& bg : {screen->brightImageBg(), screen->darkImageBg()}) {
    const CGRect f = bg->convertRect(bg->bounds(), nullptr);
    for (double x : {f.origin.x + 5.5, CGRectGetMaxX(f) - 5.5})
      for (double y = f.origin.y + 12.5; y < CGRectGetMaxY(f) - 12; y += 1) {
        const uint32_t px = host->pixelAt(x, y);
        ASSERT_TRUE(((px >> 16) & 255) > 235 && ((px >> 8) & 255) > 235 && (px & 255) > 235)
            << "at " << x << ", " << y << std::hex << ": " << px;
      }
  }
  EXPECT_FALSE(screen->view()->isHidden());
  EXPECT_TRUE(editor->previewHidden.back());
  EXPECT_TRUE(touchesOn());
  host->tapView(screen->imageArrayButton());
  watch.settle(1.5);
  EXPECT_EQ(editor->canvasCalls, (std::vector<bool>{false, true}));
  EXPECT_FALSE(screen->imageArrayButton()->isSelected());
  EXPECT_FALSE(screen->showHDRGroup());
  EXPECT_TRUE(screen->view()->isHidden());
  EXPECT_FALSE(editor->previewHidden.back());
  EXPECT_EQ(editor->results.size(), 1u);  // no hand-over, no merge
  EXPECT_EQ(editor->mergesStarted(), 1);
  EXPECT_EQ(watch.touchesDuringChange, 0) << "a finger reached the screen in the middle of a fade";
}

TEST_F(HDRScreen, AFailingStepShowsTheNoticeAndHandsNothingOver) {
  openScreen();
  // Exposures of different sizes: the merger refuses them.
  load(hdrtest::recordOf(hdrtest::makePair(home.path() + "/set", 480, 360, 6, 4, /*darkShrink=*/20)));
  ASSERT_TRUE(watch.until([&] { return editor->mergesStarted() == 1 && !screen->isMerging(); }));
  watch.settle();
  EXPECT_TRUE(editor->results.empty());
  EXPECT_EQ(watch.notices, std::vector<std::string>{L("HDRMergeFailed")});
  EXPECT_TRUE(touchesOn());
  EXPECT_EQ(editor->toolbarCalls.back(), std::make_pair(true, true));  // the host's way out is back
  EXPECT_EQ(screen->hdrResultImage(), nullptr);
  EXPECT_TRUE(screen->showHDRGroup());  // the pair stays on show
  EXPECT_FALSE(screen->ghostBtn()->isHidden());

  // A failed de-ghosted merge leaves the switch off.
  host->tapView(screen->ghostBtn());
  ASSERT_TRUE(watch.until([&] { return editor->mergesStarted() == 2 && !screen->isMerging(); }));
  watch.settle();
  EXPECT_FALSE(screen->ghostBtn()->isSelected());
  EXPECT_TRUE(editor->results.empty());
  EXPECT_TRUE(touchesOn());
}

TEST_F(HDRScreen, AMissingExposureIsRefusedBeforeAnyMerge) {
  openScreen();
  const auto pair = hdrtest::makePair(home.path() + "/set");
  auto onlyBright = std::make_shared<ExtImage>(
      std::vector<ExposedImagePtr>{std::make_shared<ExposedImage>(nullptr, pair.brightJpeg, ExposureBright)},
      hdrtest::sourceMetadata());
  load(onlyBright);
  watch.settle();
  EXPECT_EQ(editor->mergesStarted(), 0);
  EXPECT_TRUE(editor->results.empty());
  EXPECT_EQ(watch.notices, std::vector<std::string>{L("HDRMergeFailed")});
  EXPECT_TRUE(touchesOn());
  load(nullptr);
  watch.settle();
  EXPECT_EQ(editor->mergesStarted(), 0);
  EXPECT_TRUE(touchesOn());
}

TEST_F(HDRScreen, ANewSourceDuringAMergeHandsOverOnlyTheNewPair) {
  openScreen();
  load(hdrtest::recordOf(hdrtest::makePair(home.path() + "/a", 480, 360)), false);
  ASSERT_TRUE(screen->isMerging());
  // The first merge works on what it took when it started; its result is for a source now gone.
  load(hdrtest::recordOf(hdrtest::makePair(home.path() + "/b", 360, 270, 5, 3, 0, 9)), false);
  ASSERT_TRUE(watch.until([&] { return editor->mergesStarted() == 2 && !screen->isMerging(); }));
  watch.settle();
  ASSERT_EQ(editor->results.size(), 1u);
  const UIImagePtr picture = editor->results[0]->images()[0]->image();
  EXPECT_LE(pixelW(picture), 360);
  EXPECT_LE(pixelH(picture), 270);
  EXPECT_EQ(watch.touchesDuringChange, 0);
  EXPECT_TRUE(touchesOn());
}

// The host takes the merge screen off the window (the editor closed, the photo switched) while
// its pair zooms in or while its merge runs: the screens that follow take touches at once and all
// along, not when the merge that still starts or runs has ended.
TEST_F(HDRScreen, AScreenTakenOffTheWindowLeavesTheTouchesFree) {
  // The launch asks about location services in an alert that takes every touch once it has popped
  // in: it is answered first, so that only the merge could hold the touches.
  host->wait(0.3);
  std::vector<std::shared_ptr<UIAlertView>> alerts;
  for (const auto& cover : app->window()->subviews())
    for (const auto& v : cover->subviews())
      if (auto alert = std::dynamic_pointer_cast<UIAlertView>(v); alert && alert->isVisible()) alerts.push_back(alert);
  for (const auto& alert : alerts) alert->dismissWithClickedButtonIndex(std::max(0, alert->cancelButtonIndex()), false);
  struct Case {
    const char* name;
    bool animated;  // the pair zooms in first; the screen leaves before its merge starts
  };
  for (const Case& c : {Case{"during the merge", false}, Case{"during the zoom", true}}) {
    SCOPED_TRACE(c.name);
    openScreen();
    const size_t results = editor->results.size();
    load(hdrtest::recordOf(hdrtest::makePair(home.path() + "/set", 480, 360)), c.animated);
    ASSERT_FALSE(touchesOn());
    ASSERT_NE(screen->isMerging(), c.animated);
    screen->view()->removeFromSuperview();
    screen->hdrMergeToolBar()->removeFromSuperview();
    auto next = std::make_shared<UIButton>(CGRectMake(0, 0, 320, 100));
    int taps = 0;
    next->addTarget(this, [&] { ++taps; }, UIControlEventTouchUpInside);
    mainView->addSubview(next);
    touchtest::ChangeWatch after([] { return true; });
    EXPECT_TRUE(touchesOn()) << "the merge of a screen that is gone keeps the window deaf";
    host->tapView(next);
    EXPECT_EQ(taps, 1);
    ASSERT_TRUE(watch.until([&] { return editor->results.size() > results && !screen->isMerging(); }));
    watch.settle();
    EXPECT_EQ(after.turnsTakingTouches(), after.turnsChanging()) << "the window went deaf for a screen that is gone";
    host->tapView(next);
    EXPECT_EQ(taps, 2);
    next->removeFromSuperview();
  }
}

// The editor opened on an HDR set from the picker hands the set over before its view (and the
// merge screen's within it) enters the window: from the moment the screen is shown the touches wait
// for the merge, and they come back once the result stands in place.
TEST_F(HDRScreen, ASourceHandedOverBeforeTheScreenIsShownHoldsTheTouchesOnceItIs) {
  openScreen(false);
  load(hdrtest::recordOf(hdrtest::makePair(home.path() + "/set", 480, 360)));
  showScreen();
  EXPECT_FALSE(touchesOn()) << "the merge's pair is on show and the window takes touches";
  ASSERT_TRUE(watch.until([&] { return !editor->results.empty(); }));
  watch.settle();
  EXPECT_EQ(watch.touchesDuringChange, 0);
  EXPECT_TRUE(touchesOn());
}

// A source that cannot be merged comes while the touches wait for an earlier one (its pair zooming
// in, its merge running): the touches come back, at once or when the overtaken merge is back.
TEST_F(HDRScreen, ARefusedSourceAfterAnotherGivesTheTouchesBack) {
  const auto pair = hdrtest::makePair(home.path() + "/set", 480, 360);
  const auto onlyBright = std::make_shared<ExtImage>(
      std::vector<ExposedImagePtr>{std::make_shared<ExposedImage>(nullptr, pair.brightJpeg, ExposureBright)},
      hdrtest::sourceMetadata());
  struct Case {
    const char* name;
    bool animated;
  };
  for (const Case& c : {Case{"during the zoom", true}, Case{"during the merge", false}}) {
    SCOPED_TRACE(c.name);
    openScreen();
    load(hdrtest::recordOf(pair), c.animated);
    ASSERT_FALSE(touchesOn());
    load(onlyBright);
    ASSERT_TRUE(watch.until([&] { return !screen->isMerging(); }));
    watch.settle();
    EXPECT_TRUE(touchesOn()) << "the window stays deaf after a refused source";
    EXPECT_TRUE(editor->results.empty());
    EXPECT_EQ(editor->toolbarCalls.back(), std::make_pair(true, false)) << "the host's way out is not back";
    screen->view()->removeFromSuperview();
    screen->hdrMergeToolBar()->removeFromSuperview();
  }
}

TEST_F(HDRScreen, InputsComeToTheQualityTargetAndAnUnknownQualityActsAsMedium) {
  struct Case {
    const char* model;
    int quality;
    int longer;  // the longer side of a 1400 x 1050 input after loading
  };
  const Case cases[] = {{"iPhone4,1", 0, 1300}, {"iPhone4,1", 1, 1100}, {"iPhone4,1", 2, 800},
                        {"iPhone4,1", 7, 1100}, {"iPhone4,1", -1, 1100}, {"iPhone5,2", 2, 1400},
                        {"iPhone5,2", 9, 1400}};
  // A broken pair (the dark one a little smaller) keeps the merge short: it stops at the merger.
  const auto bright = ftest::gradientImage(1400, 1050), dark = ftest::gradientImage(1380, 1030);
  const auto earlier = ftest::gradientImage(900, 600);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " quality " + std::to_string(c.quality));
    launch(c.model);
    openScreen();
    SettingsModel::getInstance().setProcessImageQuality(1);
    auto first = std::make_shared<ExtImage>(
        std::vector<ExposedImagePtr>{std::make_shared<ExposedImage>(earlier, std::nullopt, ExposureBright),
                                     std::make_shared<ExposedImage>(earlier, std::nullopt, ExposureDark)},
        platform::Dictionary());
    load(first, false);
    ASSERT_TRUE(watch.until([&] { return !screen->isMerging(); }));
    SettingsModel::getInstance().setProcessImageQuality(c.quality);
    auto record = std::make_shared<ExtImage>(
        std::vector<ExposedImagePtr>{std::make_shared<ExposedImage>(bright, std::nullopt, ExposureBright),
                                     std::make_shared<ExposedImage>(dark, std::nullopt, ExposureDark)},
        platform::Dictionary());
    load(record, false);
    ASSERT_TRUE(screen->brightImage());
    EXPECT_EQ(std::max(screen->brightImage()->size().width, screen->brightImage()->size().height), c.longer);
    EXPECT_LE(std::max(screen->darkImage()->size().width, screen->darkImage()->size().height), c.longer);
    ASSERT_TRUE(watch.until([&] { return !screen->isMerging(); }));
    EXPECT_TRUE(editor->results.empty());
  }
  SettingsModel::getInstance().setProcessImageQuality(1);
}

TEST_F(HDRScreen, ProgressFunctionsReachTheLoadedScreenOnly) {
  openScreen();
  auto bar = screen->progressView();
  ASSERT_TRUE(bar);
  struct Step {
    void (*fn)(int);
    int percent;
    float shown;
  };
  const Step steps[] = {{NProgressPercentFirst, 5, 0.0f},   {NProgressPercentFirst, 9, 0.0f},
                        {NProgressPercentFirst, 10, 0.05f}, {NProgressPercentFirst, 75, 0.37f},
                        {NProgressPercent, 60, 0.37f},      {NProgressPercentSecond, 0, 0.5f},
                        {NProgressPercentSecond, 51, 0.75f}, {NProgressPercentSecond, 100, 1.0f}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.percent);
    std::thread([&] { s.fn(s.percent); }).join();  // the engines call from the merge thread
    host->wait(0.05);
    EXPECT_FLOAT_EQ(bar->progress(), s.shown);
  }
  // With the screen gone the functions do nothing.
  std::weak_ptr<HDRMerginViewController> weak = screen;
  screen->view()->removeFromSuperview();
  screen.reset();
  watch.screen.reset();
  host->wait(0.1);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(HDRMerginViewController::currentScreen(), nullptr);
  NProgressPercentFirst(50);
  NProgressPercentSecond(50);
  host->wait(0.05);
}

TEST_F(HDRScreen, ShortScreenLoadsTheLegacyFileAndNoToolbarQuestionWhenTheHostDoesNotAnswer) {
  launch("iPhone4,1");
  editor->answersToolbar = false;
  openScreen();
  EXPECT_EQ(screen->nibName(), "HDRMerginViewController-legacy");
  EXPECT_TRUE(editor->toolbarCalls.empty());
  EXPECT_EQ(screen->progressView()->frame(), CGRectMake(26, 327 + 78, 268, 17));
  EXPECT_EQ(screen->waitStrip()->frame(), CGRectMake(0, 327 + 31, 320, 31));
  EXPECT_EQ(screen->topStrip()->frame(), CGRectMake(0, -44, 320, 48));
}
