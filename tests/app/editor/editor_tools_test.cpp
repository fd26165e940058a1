// The editor's border tool, its HDR tool hosting a real merge, and the tool row, on the headless
// host: what the user sees and what reaches the photo store.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "app/album/AlbumViewController.h"
#include "app/editor/ImageEdit/BorderViewController.h"
#include "app/editor/ImageEdit/FXViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/editor/ImageEdit/OneTapEnhanceViewController.h"
#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/DatabaseStack.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/Models/Photo_v1.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "app/foundation/foundation_test_support.h"
#include "app/hdr/hdr_test_support.h"
#include "editor_test_support.h"
#include "platform/data/CoreData.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/host.h"
#include "platform/ui/label.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

// Each file's helpers in a namespace of their own: the program is compiled as one combined source.
namespace editor_tools_test_cases {

using namespace platform;
namespace fs = std::filesystem;

namespace {

using etest::centreInWindow;
using etest::storedPhotos;
using hdrtest::waitFor;

// The home screen's side. It stores what it is given through the album (the real photo store
// with its database), as the home screen does.
class StoringHost : public ImageEditViewControllerDelegate {
 public:
  std::mutex m;
  std::vector<ExtImagePtr> saved;
  std::vector<Dictionary> savedMetadata;  // as handed over (the store may add to the record's own)
  std::atomic<int> exits{0};
  std::shared_ptr<AlbumViewController> album;
  void imageEditViewControllerEndEditImage(ImageEditViewController*, const ExtImagePtr& image,
                                           std::function<void()> done) override {
    {
      std::lock_guard<std::mutex> lock(m);
      saved.push_back(image);
      savedMetadata.push_back(image->metaData());
    }
    album->syncSaveImage(image, !SettingsModel::getInstance().bNormalSave(), false, nullptr);
    dispatch_async(dispatch_get_main_queue(), std::move(done));
  }
  void exitImageEditViewController(ImageEditViewController*) override { ++exits; }
  size_t savedCount() {
    std::lock_guard<std::mutex> lock(m);
    return saved.size();
  }
};

ExtImagePtr photoRecord(int w, int h) {
  Dictionary meta{{"Orientation", 1}, {kExtImageMetadataFileName, std::string("20261214120000000_1")}};
  return std::make_shared<ExtImage>(etest::gradient(w, h), nullptr, meta);
}

int pw(const UIImagePtr& i) { return i->CGImage()->width(); }
int ph(const UIImagePtr& i) { return i->CGImage()->height(); }

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class EditorTools : public etest::EditorFixture {
 protected:
  void TearDown() override { shutdown(); }
  void shutdown() {
    if (editor) {
      if (auto hdr = editor->hdrMerginViewController(); hdr && hdr->isViewLoaded())
        waitFor([&] { return !hdr->isMerging(); });
    }
    closeApp([&] {
      if (host) host->album.reset();
    });
    SettingsModel::getInstance().setProcessImageQuality(1);
    SettingsModel::getInstance().setBNormalSave(true);
  }
  void launch(const std::string& model, int quality, bool tall = true) {
    shutdown();
    SettingsModel::getInstance().setProcessImageQuality(quality);
    AlbumViewController::registerWithApplication();
    ASSERT_NO_FATAL_FAILURE(launchApp(model, CGSizeMake(320, tall ? 568 : 480)));
    host = std::make_shared<StoringHost>();
    host->album = AppDelegate::currentAlbumViewController();
    ASSERT_TRUE(host->album);
    makeEditor(host, app->isNewRatioOfScreen());
  }
  bool touchesOn() { return app->window()->takesTouches(); }
  void tap(const std::shared_ptr<UIView>& v) {
    ASSERT_TRUE(v);
    hostUI->tap(centreInWindow(v));
    RunLoop::main().runUntil([] { return false; }, 0.05);
  }
  // Drags the scroll view sideways, as a finger would, until `v` lies wholly on the screen.
  bool scrollIntoView(const std::shared_ptr<UIScrollView>& sv, const std::shared_ptr<UIView>& v) {
    return etest::scrollIntoView(*hostUI, sv, v, app->window()->bounds().size.width);
  }
  // The view the user's finger lands on at `v`'s centre.
  std::shared_ptr<UIView> viewUnderFinger(const std::shared_ptr<UIView>& v) {
    return app->window()->hitTest(centreInWindow(v), nullptr);
  }
  bool reduced() { return waitFor([&] { return editor->processingFullImage() != nullptr; }); }
  bool previewSettled() {
    return waitFor([&] { return !ImageProcessingModelManager::sharedManager()->isInWork() && touchesOn(); }) &&
           (hostUI->wait(0.3), true);
  }

  std::shared_ptr<StoringHost> host;
};

}  // namespace

// Every picture the editor's code and interface files name is made by the generator, and every
// text key of the editor's alerts is in the string table (a missing one would show its key).
TEST(EditorResources, EveryNamedPictureAndAlertTextResolves) {
  std::set<std::string> names;
  const std::regex quoted(R"re("([A-Za-z0-9_\-]+\.png)")re");
  for (const auto& e : fs::recursive_directory_iterator(fs::path(VORANDEL_EDITOR_SOURCES))) {
    if (!e.is_regular_file()) continue;
    const std::string text = readFile(e.path().string());
    for (std::sregex_iterator m(text.begin(), text.end(), quoted), end; m != end; ++m) names.insert((*m)[1]);
  }
  const std::regex imageKey(R"re("(?:image|backgroundImage)(?:Highlighted|Selected|Disabled|HighlightedSelected)?"\s*:\s*"([^"]+)")re");
  for (const char* file : {"ImageEditViewController", "ImageEditViewController-legacy", "BorderViewController",
                           "BorderViewController-legacy", "OneTapEnhanceViewController",
                           "OneTapEnhanceViewController-legacy", "FXViewController", "FXViewController-legacy",
                           "AdjustViewController", "AdjustViewController-legacy", "BigApertureViewController",
                           "BigApertureViewController-legacy"}) {
    const std::string text = readFile(std::string(VORANDEL_UI_SOURCES) + "/" + file + ".json");
    ASSERT_FALSE(text.empty()) << file;
    ASSERT_NO_THROW((void)nlohmann::json::parse(text)) << file;
    for (std::sregex_iterator m(text.begin(), text.end(), imageKey), end; m != end; ++m) names.insert((*m)[1]);
  }
  // The tool row, the border row, the titles, the applied effect's mark and the aperture shapes are
  // among them.
  for (const char* must : {"edit_tool_border.png", "border_thumb_19.png", "on_font_frame.png", "border_selected.png",
                           "edit_top_return.png", "fx_selected.png", "aperture_circle_on.png", "aperture_line.png"})
    EXPECT_TRUE(names.count(must)) << must;
  for (const auto& n : names) {
    const std::string path = std::string(VORANDEL_TEST_RESOURCES) + "/" + n;
    EXPECT_TRUE(fs::exists(path)) << n;
    EXPECT_TRUE(UIImage::imageWithContentsOfFile(path)) << n;
  }
  // The border thumbnails show their frames: no two frames look alike, and each differs from "none".
  std::vector<UIImagePtr> thumbs;
  for (int i = 0; i < BorderViewController::kBorderCount; ++i)
    thumbs.push_back(UIImage::imageWithContentsOfFile(std::string(VORANDEL_TEST_RESOURCES) + "/border_thumb_" +
                                                      std::to_string(i) + ".png"));
  for (int i = 0; i < BorderViewController::kBorderCount; ++i)
    for (int j = i + 1; j < BorderViewController::kBorderCount; ++j)
      EXPECT_GT(etest::maxDiff(thumbs[i], thumbs[j]), 10) << i << " and " << j;
  for (const char* key : {"EditorHDRAlertMessage", "EditorHDRAlertKeep", "EditorHDRAlertRedo", "EditorSaveAlertSave",
                          "EditorSaveAlertDiscard", "EditorSaveAlertCancel", "Applying Border"})
    EXPECT_NE(NSBundle::mainBundle().localizedStringForKey(key, "\x01missing"), "\x01missing") << key;
}

TEST_F(EditorTools, BorderToolWritesTheFrameRendersItAndItIsSaved) {
  launch("iPhone5,2", 1);
  open(photoRecord(1200, 900));
  ASSERT_TRUE(reduced());
  ASSERT_TRUE(previewSettled());
  const UIImagePtr plain = editor->imageCanvas()->image();

  ASSERT_TRUE(scrollIntoView(editor->bottomScrollView(), editor->borderButton()));
  tap(editor->borderButton());
  ASSERT_TRUE(waitFor([&] { return touchesOn(); }));
  auto border = editor->borderViewController();
  EXPECT_TRUE(editor->borderButton()->selected());
  EXPECT_EQ(editor->currentSelectedButtonTag(), EditorToolTagBorder);
  EXPECT_EQ(editor->titleImageView()->image(), UIImage::imageNamed("on_font_frame.png"));
  EXPECT_EQ(border->borderToolbarView()->superview(), editor->bottomAnimationAreaView().get());
  EXPECT_EQ(border->borderToolbarView()->tag(), 100);
  // The tool's own view is placed over the canvas but stays hidden: only its bar is seen.
  EXPECT_EQ(border->view()->superview(), editor->mainView().get());
  EXPECT_TRUE(border->view()->hidden());
  EXPECT_DOUBLE_EQ(border->previewButtonsScrollView()->contentSize().width, 1064);
  for (int t = 0; t < BorderViewController::kBorderCount; ++t) {
    auto b = border->borderButton(t);
    ASSERT_TRUE(b) << t;
    EXPECT_DOUBLE_EQ(b->frame().origin.x, 53.0 * t + 6) << t;
    EXPECT_TRUE(b->imageForState(UIControlStateNormal)) << t;
  }
  auto model = std::dynamic_pointer_cast<BorderModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyBorder));

  // Each step: the button tapped (reached by dragging the row), what the model holds after it, and
  // whether a new preview comes.
  struct Step {
    int tag;
    const char* spec;
    bool renders;
  };
  const Step steps[] = {{12, "5,0.09,0,100,0,FF25_a", true}, {12, "5,0.09,0,100,0,FF25_a", false},
                        {19, "3,0.09,FF9", true},           {0, "", true},
                        {3, "2,0.035,F4", true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.tag);
    auto button = border->borderButton(s.tag);
    ASSERT_TRUE(scrollIntoView(border->previewButtonsScrollView(), button));
    const UIImagePtr before = editor->imageCanvas()->image();
    tap(button);
    EXPECT_EQ(model->borderResourceName(), s.spec);
    EXPECT_EQ(border->currentSelectedButtonTag(), s.tag);
    if (s.renders) {
      ASSERT_TRUE(waitFor([&] { return editor->imageCanvas()->image() != before && touchesOn(); }));
      ASSERT_TRUE(previewSettled());
      EXPECT_EQ(border->selectedImageView()->frame().origin.x, button->frame().origin.x);
    } else {
      EXPECT_TRUE(touchesOn());
      hostUI->wait(0.5);
      EXPECT_EQ(editor->imageCanvas()->image(), before);
    }
    const UIImagePtr shown = editor->imageCanvas()->image();
    if (s.spec[0] == '\0') {
      EXPECT_EQ(etest::maxDiff(shown, plain), 0);  // no border: the step passes its input on
    } else {
      // The frame covers the edge; the middle of the picture stays as it was.
      const int w = pw(shown), h = ph(shown);
      EXPECT_NE(etest::pixel(shown, 1, h / 2), etest::pixel(plain, 1, h / 2));
      EXPECT_EQ(etest::pixel(shown, w / 2, h / 2), etest::pixel(plain, w / 2, h / 2));
    }
  }

  // Saved at full size: the frame is in the stored pixels too.
  tap(editor->returnButton());
  ASSERT_TRUE(editor->saveAlertShown());
  hostUI->wait(0.5);
  for (auto [tag, key] : {std::pair<int, const char*>{102, "EditorSaveAlertSave"}, {103, "EditorSaveAlertDiscard"},
                         {104, "EditorSaveAlertCancel"}}) {
    auto b = std::dynamic_pointer_cast<UIButton>(editor->saveAlertView()->viewWithTag(tag));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->currentTitle(), NSBundle::mainBundle().localizedStringForKey(key, "")) << tag;
  }
  tap(editor->saveAlertView()->viewWithTag(102));
  ASSERT_TRUE(waitFor([&] { return host->exits.load() == 1; }, 60));
  ASSERT_EQ(host->savedCount(), 1u);
  const UIImagePtr picture = host->saved[0]->fullImage();
  const UIImagePtr source = UIImageSizeAdditional::scaleImageWithPixel(etest::gradient(1200, 900), currentEditorPixelBudget());
  ASSERT_EQ(pw(picture), 1200);
  EXPECT_GT(std::abs(int(etest::pixel(picture, 2, 450) & 0xFF) - int(etest::pixel(source, 2, 450) & 0xFF)) +
                std::abs(int(etest::pixel(picture, 2, 450) >> 8 & 0xFF) - int(etest::pixel(source, 2, 450) >> 8 & 0xFF)),
            8);
  EXPECT_EQ(etest::pixel(picture, 600, 450), etest::pixel(source, 600, 450));
}

// Every tool button can be brought onto the 320-point screen and takes the finger there, with and
// without the HDR button at the row's start; the tools built here open from their buttons.
TEST_F(EditorTools, EveryToolButtonCanBeReachedAndTapped) {
  for (bool tall : {true, false}) {
    for (bool withHDR : {false, true}) {
      SCOPED_TRACE(std::string(tall ? "tall" : "short") + (withHDR ? " with HDR" : ""));
      launch("iPhone5,2", 1, tall);
      open(photoRecord(800, 600));
      ASSERT_TRUE(reduced());
      ASSERT_TRUE(previewSettled());
      editor->changeBottomToolBar(withHDR);
      for (int tag = withHDR ? 0 : 1; tag <= 8; ++tag) {
        SCOPED_TRACE(tag);
        auto button = editor->toolButton(tag);
        ASSERT_TRUE(button);
        ASSERT_TRUE(scrollIntoView(editor->bottomScrollView(), button));
        EXPECT_EQ(viewUnderFinger(button), button);
        // The tools of this screen open from a real tap (the HDR tool has a test of its own).
        if (tag == EditorToolTagOneTap || tag == EditorToolTagFX || tag == EditorToolTagBorder ||
            tag == EditorToolTagAdjust) {
          if (tag == EditorToolTagOneTap) editor->onFX(editor->fxButton().get());  // leave the first tool
          ASSERT_TRUE(waitFor([&] { return touchesOn(); }));
          ASSERT_TRUE(scrollIntoView(editor->bottomScrollView(), button));
          tap(button);
          EXPECT_TRUE(button->selected());
          EXPECT_EQ(editor->currentSelectedButtonTag(), tag);
          ASSERT_TRUE(waitFor([&] { return touchesOn(); }));
        }
      }
    }
  }
}

// An HDR pair opened in the editor: the HDR tool hosts the merge (no touches meanwhile), the result
// becomes the photo on the canvas, and saving stores it as a new photo in the album's store even
// when the normal-save setting would replace the opened one.
TEST_F(EditorTools, AnHDRPairIsMergedShownAndSavedAsANewPhoto) {
  launch("iPhone5,2", 1);
  SettingsModel::getInstance().setBNormalSave(false);
  const auto pair = hdrtest::makePair(home.path() + "/pair");
  const size_t storedBefore = storedPhotos(app->persistentStoreCoordinator()).size();

  // Every turn of the loop: did the key window take touches while a merge ran?
  auto touchesWhileMerging = std::make_shared<int>(0);
  auto watched = std::make_shared<std::weak_ptr<HDRMerginViewController>>();
  auto window = app->window();
  const auto watcher = RunLoop::main().addObserver([touchesWhileMerging, watched, window](double) {
    if (auto s = watched->lock(); s && s->isMerging() && window->takesTouches()) ++*touchesWhileMerging;
  });
  open(hdrtest::recordOf(pair));
  auto hdr = editor->hdrMerginViewController();
  *watched = hdr;
  // At once: the HDR bar without its slide, the HDR button at the row's start.
  EXPECT_FALSE(touchesOn());
  EXPECT_TRUE(editor->isComeFromHDR());
  EXPECT_TRUE(editor->needSave());
  EXPECT_EQ(editor->currentSelectedButtonTag(), EditorToolTagHDR);
  EXPECT_EQ(editor->bottomAnimationAreaView()->viewWithTag(100), hdr->hdrMergeToolBar());
  EXPECT_DOUBLE_EQ(hdr->hdrMergeToolBar()->frame().origin.y, 0);
  EXPECT_FALSE(editor->hdrButton()->hidden());
  EXPECT_TRUE(editor->hdrButton()->selected());
  EXPECT_DOUBLE_EQ(editor->bottomScrollView()->contentSize().width, 630);
  EXPECT_DOUBLE_EQ(editor->oneTapEnhanceButton()->convertPoint(CGPointMake(0, 0), editor->bottomScrollView()).x, 70);
  EXPECT_EQ(hdr->view()->superview(), editor->mainView().get());
  EXPECT_EQ(editor->titleImageView()->image(), UIImage::imageNamed("on_font_hdr.png"));
  EXPECT_EQ(editor->oneTapEnhanceViewController()->view()->superview(), nullptr);  // no one-tap tool first

  ASSERT_TRUE(waitFor([&] { return hdr->hdrResultImage() && editor->processingFullImage() && touchesOn(); }));
  hostUI->wait(1.5);
  EXPECT_EQ(*touchesWhileMerging, 0);
  RunLoop::main().removeObserver(watcher);
  const UIImagePtr merged = hdr->hdrResultImage();
  // The result is the photo now: on the canvas, in the work images, with unsaved changes.
  EXPECT_FALSE(editor->imageCanvas()->hidden());
  EXPECT_DOUBLE_EQ(editor->imageCanvas()->alpha(), 1.0);
  EXPECT_TRUE(hdr->view()->hidden());
  ASSERT_TRUE(editor->imageCanvas()->image());
  EXPECT_EQ(etest::maxDiff(editor->imageCanvas()->image(), editor->previewImage()), 0);
  EXPECT_EQ(etest::maxDiff(editor->processingFullImage(), merged), 0);
  EXPECT_TRUE(editor->needSave());
  for (const auto& v : {std::static_pointer_cast<UIView>(editor->bottomScrollView()),
                        std::static_pointer_cast<UIView>(editor->returnButton()),
                        std::static_pointer_cast<UIView>(editor->shareAndSaveButton())}) {
    EXPECT_FALSE(v->hidden());
    EXPECT_DOUBLE_EQ(v->alpha(), 1.0);
  }

  tap(editor->returnButton());
  ASSERT_TRUE(editor->saveAlertShown());
  hostUI->wait(0.5);
  tap(editor->saveAlertView()->viewWithTag(102));
  ASSERT_TRUE(waitFor([&] { return host->exits.load() == 1; }, 120));
  ASSERT_EQ(host->savedCount(), 1u);
  const ExtImagePtr record = host->saved[0];
  EXPECT_FALSE(host->savedMetadata[0].contains(kExtImageMetadataFileName));
  EXPECT_EQ(host->savedMetadata[0].get("Orientation")->doubleValue(), 1);
  // Rendered upright: the merged picture as it is seen (it keeps the bright exposure's turn).
  EXPECT_EQ(pw(record->fullImage()), merged->size().width);
  EXPECT_EQ(ph(record->fullImage()), merged->size().height);
  // In the store: one photo more, under a new name, whose files are on disk.
  dispatchWaitIdle();
  const auto photos = storedPhotos(app->persistentStoreCoordinator());
  ASSERT_EQ(photos.size(), storedBefore + 1);
  const auto photo = photos.back();
  EXPECT_NE(photo->filename().value_or(""), "20261214120000000_1");
  const auto paths = ImagePathHelper::fullImagePathsOfPhoto(photo.get());
  ASSERT_EQ(paths.size(), 1u);
  auto stored = UIImage::imageWithContentsOfFile(paths[0]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size().width, merged->size().width);
  EXPECT_EQ(stored->size().height, merged->size().height);
  // Closing left the editor empty and the HDR button hidden.
  EXPECT_FALSE(editor->isComeFromHDR());
  EXPECT_TRUE(editor->hdrButton()->hidden());
}

// After a merge, switching ghost removal merges again at once while the merged picture is
// untouched; once it was edited the editor asks first: keeping the edits leaves everything as it
// was, redoing drops the edits and the user gets the other merge.
TEST_F(EditorTools, TheGhostSwitchAsksBeforeEditsToTheMergedPictureAreDropped) {
  launch("iPhone5,2", 1);
  // Not animated: the bars go at once and the block is not run.
  ASSERT_TRUE(editor->view());
  bool blockRan = false;
  editor->showToolbar(false, false, [&] { blockRan = true; });
  EXPECT_TRUE(editor->bottomScrollView()->hidden());
  EXPECT_TRUE(editor->openButton()->hidden());
  EXPECT_DOUBLE_EQ(editor->returnButton()->alpha(), 0.0);
  hostUI->wait(1);
  EXPECT_FALSE(blockRan);
  editor->showToolbar(true, true, [&] { blockRan = true; });
  ASSERT_TRUE(waitFor([&] { return blockRan; }));
  EXPECT_FALSE(editor->openButton()->hidden());
  EXPECT_DOUBLE_EQ(editor->openButton()->alpha(), 1.0);

  const auto pair = hdrtest::makePair(home.path() + "/pair");
  open(hdrtest::recordOf(pair));
  auto hdr = editor->hdrMerginViewController();
  auto merged = [&] { return !hdr->isMerging() && editor->processingFullImage() && touchesOn(); };
  ASSERT_TRUE(waitFor([&] { return merged() && hdr->hdrResultImage(); }));
  hostUI->wait(1.5);

  // Untouched: the switch merges again without asking.
  tap(hdr->ghostBtn());
  EXPECT_FALSE(editor->hdrAlertShown());
  ASSERT_TRUE(waitFor([&] { return merged() && hdr->hdrResultImageWithGhost(); }));
  hostUI->wait(1.5);
  EXPECT_EQ(etest::maxDiff(editor->processingFullImage(), hdr->hdrResultImageWithGhost()), 0);
  EXPECT_TRUE(hdr->ghostBtn()->selected());

  // An effect on the merged picture.
  ASSERT_TRUE(scrollIntoView(editor->bottomScrollView(), editor->fxButton()));
  tap(editor->fxButton());
  ASSERT_TRUE(waitFor([&] { return touchesOn(); }));
  auto fx = editor->fxViewController();
  tap(fx->fxToolbarView()->viewWithTag(11));
  ASSERT_TRUE(waitFor([&] { return fx->thumbnailsComplete() && !fx->fxIDArray().empty(); }, 60));
  const UIImagePtr beforeEffect = editor->imageCanvas()->image();
  tap(fx->thumbnailViews()[0]);
  ASSERT_TRUE(waitFor([&] { return editor->imageCanvas()->image() != beforeEffect; }));
  ASSERT_TRUE(previewSettled());
  auto fxModel = std::dynamic_pointer_cast<FXModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyFX));
  EXPECT_EQ(fxModel->fxIDValue(), 0);
  const UIImagePtr edited = editor->imageCanvas()->image();

  // Back to the HDR tool: its bar, the edited picture on the canvas, the pair screen hidden.
  ASSERT_TRUE(scrollIntoView(editor->bottomScrollView(), editor->hdrButton()));
  tap(editor->hdrButton());
  ASSERT_TRUE(waitFor([&] { return touchesOn(); }));
  EXPECT_TRUE(editor->hdrButton()->selected());
  EXPECT_FALSE(editor->fxButton()->selected());
  EXPECT_EQ(editor->bottomAnimationAreaView()->viewWithTag(100), hdr->hdrMergeToolBar());
  EXPECT_TRUE(hdr->view()->hidden());
  EXPECT_FALSE(hdr->showHDRGroup());
  EXPECT_EQ(editor->imageCanvas()->image(), edited);
  EXPECT_FALSE(editor->imageCanvas()->hidden());

  // Edited: the switch asks. Keeping the edits changes nothing.
  tap(hdr->ghostBtn());
  hostUI->wait(0.5);
  ASSERT_TRUE(editor->hdrAlertShown());
  for (auto [tag, key] : {std::pair<int, const char*>{100, "EditorHDRAlertKeep"}, {101, "EditorHDRAlertRedo"}}) {
    auto b = std::dynamic_pointer_cast<UIButton>(editor->hdrAlertView()->viewWithTag(tag));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->currentTitle(), NSBundle::mainBundle().localizedStringForKey(key, "")) << tag;
    EXPECT_EQ(viewUnderFinger(b), b) << tag;
  }
  tap(editor->hdrAlertView()->viewWithTag(100));
  hostUI->wait(0.5);
  EXPECT_FALSE(editor->hdrAlertShown());
  EXPECT_FALSE(editor->saveAlertShown());
  EXPECT_EQ(fxModel->fxIDValue(), 0);
  EXPECT_EQ(editor->imageCanvas()->image(), edited);
  EXPECT_TRUE(hdr->ghostBtn()->selected());
  EXPECT_TRUE(touchesOn());

  // Redoing drops the edits: the picture without ghost removal is the photo now.
  tap(hdr->ghostBtn());
  hostUI->wait(0.5);
  ASSERT_TRUE(editor->hdrAlertShown());
  tap(editor->hdrAlertView()->viewWithTag(101));
  ASSERT_TRUE(waitFor([&] { return merged() && !hdr->ghostBtn()->selected(); }));
  hostUI->wait(1);
  EXPECT_FALSE(editor->hdrAlertShown());
  EXPECT_EQ(fxModel->fxIDValue(), -1);
  EXPECT_EQ(etest::maxDiff(editor->processingFullImage(), hdr->hdrResultImage()), 0);
  EXPECT_EQ(etest::maxDiff(editor->imageCanvas()->image(), editor->previewImage()), 0);
  EXPECT_TRUE(editor->needSave());
  EXPECT_TRUE(editor->isComeFromHDR());
  EXPECT_TRUE(editor->hdrButton()->selected());
}

// A series whose dark exposure cannot be read: the merge is refused with a notice, and the user
// keeps the touches and the bars to leave the editor.
TEST_F(EditorTools, AnUnreadableSeriesLeavesTheUserAWayOut) {
  launch("iPhone5,2", 1);
  const auto pair = hdrtest::makePair(home.path() + "/pair");
  std::vector<ExposedImagePtr> images{std::make_shared<ExposedImage>(nullptr, pair.brightJpeg, ExposureBright),
                                      std::make_shared<ExposedImage>(nullptr, Data{1, 2, 3, 4}, ExposureDark)};
  open(std::make_shared<ExtImage>(std::move(images), hdrtest::sourceMetadata()));
  hostUI->wait(1.5);
  auto hdr = editor->hdrMerginViewController();
  EXPECT_FALSE(hdr->isMerging());
  EXPECT_TRUE(touchesOn());
  EXPECT_EQ(editor->processingFullImage(), nullptr);
  ASSERT_FALSE(editor->returnButton()->hidden());
  EXPECT_DOUBLE_EQ(editor->returnButton()->alpha(), 1.0);
  EXPECT_EQ(viewUnderFinger(editor->returnButton()), editor->returnButton());
  tap(editor->returnButton());  // a series counts as unsaved: the save alert asks
  hostUI->wait(0.5);
  ASSERT_TRUE(editor->saveAlertShown());
  tap(editor->saveAlertView()->viewWithTag(103));
  ASSERT_TRUE(waitFor([&] { return host->exits.load() == 1; }));
  EXPECT_EQ(host->savedCount(), 0u);
}

}  // namespace editor_tools_test_cases
