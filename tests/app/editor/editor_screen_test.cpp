// The editor screen on the headless host, hosted by a test host: opening a generated photo as each
// device model and quality, an effect at 40 %, saving, switching mid-reduction, the effect names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/album/AlbumViewController.h"
#include "app/editor/ImageEdit/AdjustViewController.h"
#include "app/editor/ImageEdit/FXViewController.h"
#include "app/editor/ImageEdit/OneTapEnhanceViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/Models/Photo_v1.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "app/foundation/foundation_test_support.h"
#include "editor_test_support.h"
#include "platform/data/CoreData.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/CGImage.h"
#include "platform/ui/compositor.h"
#include "platform/ui/host.h"
#include "platform/ui/label.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"
#include "support/notices.h"

// Each file's helpers in a namespace of their own: the program is compiled as one combined source.
namespace editor_screen_test_cases {

using namespace platform;

namespace {

using etest::storedPhotos;
using etest::waitFor;

// The home screen's side: stores what it is given through the album (the real photo store with
// its database), as the home screen does, and remembers every message.
class TestHost : public ImageEditViewControllerDelegate {
 public:
  std::mutex m;
  std::vector<ExtImagePtr> saved;
  std::vector<Dictionary> savedMetadata;  // as handed over (the store adds the file name)
  std::atomic<int> exits{0}, switchAsks{0}, shares{0};
  bool answersShare = true;
  ExtImagePtr nextPhoto;
  std::shared_ptr<AlbumViewController> album;
  void imageEditViewControllerExtImageForEditSwitchBlock(ImageEditViewController*, SwitchBlock block) override {
    ++switchAsks;
    block(nextPhoto);
  }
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
  void imageEditViewControllerShareImage(ImageEditViewController*, const ExtImagePtr&, bool) override { ++shares; }
  bool respondsToShareImage() const override { return answersShare; }
  size_t savedCount() {
    std::lock_guard<std::mutex> lock(m);
    return saved.size();
  }
};

ExtImagePtr photoRecord(int w, int h, bool fromLibrary = false) {
  auto full = etest::gradient(w, h);
  Dictionary exif{{"ExposureTime", 0.01}};
  Dictionary meta{{"Orientation", 6}, {"{Exif}", exif}, {kExtImageMetadataFileName, std::string("20261214120000000_1")}};
  auto r = std::make_shared<ExtImage>(full, nullptr, meta);
  r->setIsFromSystemAlbum(fromLibrary);
  return r;
}

// With VORANDEL_SCREENSHOTS set to a folder, keeps the screen as the test sees it there, for a
// person to look at; no check reads it.
void keepScreenshot(HeadlessHost& host, const std::string& name) {
  const char* dir = std::getenv("VORANDEL_SCREENSHOTS");
  if (!dir || !*dir) return;
  std::filesystem::create_directories(dir);
  host.screenshot(std::string(dir) + "/" + name + ".png");
}

int pw(const UIImagePtr& i) { return i->CGImage()->width(); }
int ph(const UIImagePtr& i) { return i->CGImage()->height(); }

class EditorScreen : public etest::EditorFixture {
 protected:
  void TearDown() override { shutdown(); }
  void shutdown() {
    closeApp([&] {
      if (host) host->album.reset();
    });
    SettingsModel::getInstance().setProcessImageQuality(1);
    SettingsModel::getInstance().setBNormalSave(true);
  }
  void launch(const std::string& model, int quality, double scale = 1.0) {
    shutdown();
    SettingsModel::getInstance().setProcessImageQuality(quality);
    AlbumViewController::registerWithApplication();
    ASSERT_NO_FATAL_FAILURE(launchApp(model, CGSizeMake(320, 568), scale));
    host = std::make_shared<TestHost>();
    host->album = AppDelegate::currentAlbumViewController();
    ASSERT_TRUE(host->album);
    makeEditor(host, app->isNewRatioOfScreen());
  }
  bool reduced() { return waitFor([&] { return editor->processingFullImage() != nullptr; }); }
  void tap(const std::shared_ptr<UIView>& v) {
    ASSERT_TRUE(v);
    hostUI->tap(etest::centreInWindow(v));
    RunLoop::main().runUntil([] { return false; }, 0.05);
  }

  std::shared_ptr<TestHost> host;
};

}  // namespace

TEST(EditorBudget, ModelAndQualityPickTheBudget) {
  EXPECT_EQ(editorPixelBudget(std::string("iPhone 5"), 0), 8100000);
  EXPECT_EQ(editorPixelBudget(std::string("iPhone 5"), 2), 2000000);
  EXPECT_EQ(editorPixelBudget(std::string("iPod Touch"), 1), 700000);
  EXPECT_EQ(editorPixelBudget(std::string("iPhone 4S"), 0), 5100000);
  EXPECT_EQ(editorPixelBudget(std::nullopt, 1), 3000000);
  EXPECT_EQ(editorPixelBudget(std::string("Something"), 2), 1500000);
}

TEST(EditorAdjust, SliderValuesMapToTheModelsUnits) {
  struct Case { int kind; float v; bool released; double want; };
  const Case cases[] = {
      {AdjustContrast, 10.7f, false, 20}, {AdjustContrast, 10.7f, true, 21}, {AdjustSaturation, -10.7f, false, -10},
      {AdjustSaturation, 10.7f, false, 21}, {AdjustVintage, 0, true, 150}, {AdjustTemp, -20, true, 3600},
      {AdjustTint, 30, true, 1.3}, {AdjustLight, -5.5f, false, -5}, {AdjustShadows, 7.9f, true, 7},
  };
  for (const auto& c : cases) EXPECT_NEAR(adjustModelValue(c.kind, c.v, c.released), c.want, 1e-6) << c.kind << " " << c.v;
}

// The adjust tool as a person works it: taps on the buttons bring sliders in and out of the panel,
// a drag on a slider shows its value and, unless a preview render is running, sends it to the model;
// letting go always sends it. Steps run in order on one screen.
TEST_F(EditorScreen, AdjustButtonsSwitchThePanelAndTheBusyFlagHoldsSliderValuesBack) {
  launch("iPhone5,2", 2, 2.0);
  open(photoRecord(800, 600));
  ASSERT_TRUE(reduced());
  hostUI->wait(0.5);
  editor->onEdit(editor->editButton().get());  // set-up: the tool row's button lies past its visible part
  ASSERT_TRUE(waitFor([&] { return app->window()->takesTouches(); }));
  auto adjust = editor->adjustViewController();
  auto manager = ImageProcessingModelManager::sharedManager();
  auto model = std::dynamic_pointer_cast<AdjustModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyAdjust));
  ASSERT_TRUE(model);
  auto panel = adjust->sliderAnimationView();
  const double panelHeight = panel->bounds().size.height;

  // Every button shows its picture: light ink over the bar's dark ground.
  for (int k = 0; k < AdjustKindCount; ++k) {
    ASSERT_TRUE(adjust->button(k)->imageForState(UIControlStateNormal)) << k;
    ASSERT_TRUE(adjust->button(k)->imageForState(UIControlStateSelected)) << k;
  }
  for (int k : {AdjustLight, AdjustContrast, AdjustSaturation, AdjustDetail}) {
    const CGRect f = adjust->button(k)->convertRect(adjust->button(k)->bounds(), nullptr);
    int lit = 0;
    for (int y = 0; y < f.size.height; ++y)
      for (int x = 0; x < f.size.width; ++x) {
        const uint32_t px = hostUI->pixelAt(f.origin.x + x + 0.5, f.origin.y + y + 0.5);
        lit += ((px >> 16) & 255) + ((px >> 8) & 255) + (px & 255) > 3 * 160;
      }
    EXPECT_GT(lit, 40) << "button " << k << " shows nothing";
  }

  // One finger on a slider: down on its thumb, then one move to the value `v`; lifted apart.
  bool fingerDown = false;
  CGPoint finger;
  auto moveSlider = [&](int kind, float v) {
    auto s = adjust->slider(kind);
    const CGRect b = s->bounds();
    const auto at = [&](float value) {  // the thumb's centre at that value
      const CGRect t = s->thumbRectForBounds(b, s->trackRectForBounds(b), value);
      return s->convertPoint(CGPointMake(CGRectGetMidX(t), CGRectGetMidY(t)), nullptr);
    };
    if (!fingerDown) {
      hostUI->touchDown(1, at(s->value()));
      fingerDown = true;
    }
    finger = at(v);
    hostUI->touchMove(1, finger);
  };
  auto lift = [&] {
    hostUI->touchUp(1, finger);
    fingerDown = false;
  };
  // The model's value of an adjustment, in its own units.
  auto modelValue = [&](int kind) -> double {
    switch (kind) {
      case AdjustContrast: return model->contrastValue();
      case AdjustSaturation: return model->saturationValue();
      default: return model->lightValue();
    }
  };

  enum Action { Tap, Hold, Release };
  struct Step {
    const char* name;
    Action action;
    int kind;
    bool busy;        // a preview render is running when the step starts
    float to;         // Hold and Release: where the thumb goes
    int selected;     // the one selected button afterwards, -1 none
    int shown;        // the slider view up in the panel afterwards, -1 none
    bool modelMoves;  // the model takes the slider's value during the step
  };
  const Step steps[] = {
      {"tap light: its slider comes up", Tap, AdjustLight, false, 0, AdjustLight, AdjustLight, false},
      {"tap light again: it slides out", Tap, AdjustLight, false, 0, -1, -1, false},
      {"and once more: back in", Tap, AdjustLight, false, 0, AdjustLight, AdjustLight, false},
      {"tap contrast: light goes, contrast comes", Tap, AdjustContrast, false, 0, AdjustContrast, AdjustContrast, false},
      {"moving while idle sends the value", Hold, AdjustContrast, false, 12.6f, AdjustContrast, AdjustContrast, true},
      {"moving while busy shows the label only", Hold, AdjustContrast, true, -20.4f, AdjustContrast, AdjustContrast, false},
      {"letting go while busy still sends", Release, AdjustContrast, true, -20.4f, AdjustContrast, AdjustContrast, true},
      {"tap saturation", Tap, AdjustSaturation, false, 0, AdjustSaturation, AdjustSaturation, false},
      {"busy saturation drag is held back", Hold, AdjustSaturation, true, 30.7f, AdjustSaturation, AdjustSaturation, false},
      {"released there: sent", Release, AdjustSaturation, true, 30.7f, AdjustSaturation, AdjustSaturation, true},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    ASSERT_TRUE(waitFor([&] { return !manager->isInWork(); }));
    dispatchWaitIdle();
    const double before = modelValue(st.kind);
    if (st.busy) manager->setIsInWork(true);
    if (st.action == Tap) tap(adjust->button(st.kind));
    else moveSlider(st.kind, st.to);
    if (st.action == Release) lift();
    hostUI->wait(0.5);  // both slides of a switch

    for (int k = 0; k < AdjustKindCount; ++k) EXPECT_EQ(adjust->button(k)->selected(), k == st.selected) << k;
    for (int k = 0; k < AdjustKindCount; ++k) {
      auto v = adjust->sliderView(k);
      const bool inPanel = v->superview() == panel.get() && !v->hidden();
      EXPECT_EQ(inPanel && std::abs(v->frame().origin.y) < 1e-6, k == st.shown) << "slider view " << k;
      if (k == st.kind && st.shown == -1 && inPanel) {
        EXPECT_NEAR(v->frame().origin.y, panelHeight, 1e-6);
      }
    }
    if (st.action != Tap) {
      const float v = adjust->slider(st.kind)->value();
      EXPECT_NEAR(v, st.to, 1.0);
      EXPECT_EQ(adjust->valueLabel(st.kind)->text(), std::to_string(static_cast<int>(v)));
      const double sent = adjustModelValue(st.kind, v, st.action == Release);
      EXPECT_NEAR(modelValue(st.kind), st.modelMoves ? sent : before, 1e-6);
    }
    // The render that was running ends.
    if (st.busy) manager->setIsInWork(false);
  }
  // The value shows as white figures on the panel's dark ground, not in a white box.
  {
    auto label = adjust->valueLabel(AdjustSaturation);
    const CGRect f = label->convertRect(label->bounds(), nullptr);
    int white = 0, all = 0;
    for (int y = 0; y < f.size.height; ++y)
      for (int x = 0; x < f.size.width; ++x, ++all) {
        const uint32_t px = hostUI->pixelAt(f.origin.x + x + 0.5, f.origin.y + y + 0.5);
        white += ((px >> 16) & 255) > 230 && ((px >> 8) & 255) > 230 && (px & 255) > 230;
      }
    EXPECT_GT(white, 0) << "no figures";
    EXPECT_LT(white * 4, all) << "a white box";
  }
  keepScreenshot(*hostUI, "adjust-tool");
}

TEST(EditorEffects, EveryEffectNameResolves) {
  int total = 0;
  for (int c = 0; c < 5; ++c)
    for (const auto& e : fxEffectsOfCategory(c)) {
      ++total;
      EXPECT_NE(NSBundle::mainBundle().localizedStringForKey(e.name, "\x01missing"), "\x01missing") << e.name;
    }
  EXPECT_EQ(total, 64);
  EXPECT_EQ(fxEffectsOfCategory(9).size(), 9u);
  for (const char* k : {"Please waiting...", "EditorNothingToSave", "EditorSaveOutOfMemory"})
    EXPECT_NE(NSBundle::mainBundle().localizedStringForKey(k, "\x01missing"), "\x01missing") << k;
}

struct OpenCase {
  const char* code;
  int quality;
  int w, h;  // the reduced picture
};

class EditorOpenSave : public EditorScreen, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(EditorOpenSave, OpensReducesAppliesAnEffectAndSaves) {
  const OpenCase c = GetParam();
  launch(c.code, c.quality);
  open(photoRecord(4000, 3000));
  ASSERT_TRUE(reduced());
  EXPECT_EQ(pw(editor->processingFullImage()), c.w);
  EXPECT_EQ(ph(editor->processingFullImage()), c.h);
  EXPECT_EQ(editor->fullImage(), nullptr);  // the source goes once reduced
  EXPECT_EQ(std::max(pw(editor->previewImage()), ph(editor->previewImage())), 600);
  EXPECT_FALSE(editor->needSave());
  EXPECT_EQ(editor->currentSelectedButtonTag(), EditorToolTagOneTap);
  EXPECT_NEAR(editor->fullImageScale(), double(c.w) / 300.0, 0.05);

  // The effects tool: Sepia Glow (category 1) then strength 40.
  tap(editor->fxButton());
  ASSERT_TRUE(waitFor([&] { return app->window()->takesTouches(); }));  // the bar has slid in
  ASSERT_TRUE(editor->fxViewController()->fxToolbarView()->superview() != nullptr);
  auto fx = editor->fxViewController();
  auto cat = fx->fxToolbarView()->viewWithTag(11);
  ASSERT_TRUE(cat);
  tap(cat);
  ASSERT_TRUE(waitFor([&] { return fx->thumbnailsComplete() && !fx->fxIDArray().empty(); }, 60));
  ASSERT_EQ(fx->fxIDArray().size(), 19u);
  auto shownBefore = editor->imageCanvas()->image();
  tap(fx->thumbnailViews()[2]);
  ASSERT_TRUE(waitFor([&] { return editor->needSave() && editor->imageCanvas()->image() != shownBefore; }));
  fx->fxBlendSlider()->setValue(40);
  fx->fxBlendValueChangeEnd(fx->fxBlendSlider().get());
  auto model = std::dynamic_pointer_cast<FXModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyFX));
  EXPECT_EQ(model->fxIDValue(), 4);
  EXPECT_EQ(model->fxBlendValue(), 40);
  ASSERT_TRUE(waitFor([&] { return !ImageProcessingModelManager::sharedManager()->isInWork(); }));

  // The adjust tool: contrast let go at 10.7 sends 21.
  editor->onEdit(editor->editButton().get());  // the button lies past the row's visible part
  ASSERT_TRUE(waitFor([&] { return app->window()->takesTouches(); }));
  auto adjust = editor->adjustViewController();
  EXPECT_TRUE(fx->view()->hidden());
  tap(adjust->button(AdjustContrast));
  hostUI->wait(0.5);
  EXPECT_TRUE(adjust->sliderView(AdjustContrast)->superview() == adjust->sliderAnimationView().get());
  adjust->slider(AdjustContrast)->setValue(10.7f);
  adjust->sliderValueChangeEnd(AdjustContrast);
  auto adjustModel = std::dynamic_pointer_cast<AdjustModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyAdjust));
  EXPECT_EQ(adjustModel->contrastValue(), 21);
  ASSERT_TRUE(waitFor([&] { return !ImageProcessingModelManager::sharedManager()->isInWork(); }));
  hostUI->wait(0.3);

  // Return asks first; Save stores the edited picture and closes the editor.
  tap(editor->returnButton());
  ASSERT_TRUE(editor->saveAlertShown());
  hostUI->wait(0.5);
  tap(editor->saveAlertView()->viewWithTag(102));
  ASSERT_TRUE(waitFor([&] { return host->exits.load() == 1; }, 60));
  ASSERT_EQ(host->savedCount(), 1u);
  auto record = host->saved[0];
  ASSERT_EQ(record->images().size(), 1u);
  EXPECT_EQ(record->images()[0]->exposure(), ExposurePlain);
  auto picture = record->fullImage();
  ASSERT_TRUE(picture);
  EXPECT_EQ(pw(picture), c.w);
  EXPECT_EQ(ph(picture), c.h);
  const auto& meta = host->savedMetadata[0];
  EXPECT_EQ(meta.get("PixelWidth")->doubleValue(), c.w);
  EXPECT_EQ(meta.get("{Exif}")->dictionary()->get("PixelYDimension")->doubleValue(), c.h);
  EXPECT_EQ(meta.get("Orientation")->doubleValue(), 1);  // rendered upright
  EXPECT_FALSE(meta.contains(kExtImageMetadataFileName));  // normal save: a new photo
  // The effect reached the saved pixels: the picture differs from a plain reduction of the source.
  auto plain = UIImageSizeAdditional::scaleImageWithPixel(etest::gradient(4000, 3000), currentEditorPixelBudget());
  EXPECT_GT(etest::maxDiff(plain, picture), 20);
  // And the photo is in the store: one record, whose files are on disk.
  dispatchWaitIdle();
  const auto photos = storedPhotos(app->persistentStoreCoordinator());
  ASSERT_EQ(photos.size(), 1u);
  const std::string name = photos[0]->filename().value_or("");
  ASSERT_FALSE(name.empty());
  auto stored = UIImage::imageWithContentsOfFile(ImagePathHelper::fullImagePathOfPhotoNamed(name));
  ASSERT_TRUE(stored);
  EXPECT_EQ(pw(stored), c.w);
  EXPECT_TRUE(std::filesystem::exists(ImagePathHelper::obscureImagePathOfPhtotoNamed(name)));
  EXPECT_TRUE(std::filesystem::exists(ImagePathHelper::fullScreenImagePathOfPhotoNamed(name)));
}

INSTANTIATE_TEST_SUITE_P(Devices, EditorOpenSave,
                         ::testing::Values(OpenCase{"iPhone5,2", 0, 3287, 2465}, OpenCase{"iPhone5,2", 1, 2582, 1937},
                                           OpenCase{"iPhone5,2", 2, 1633, 1225}, OpenCase{"iPhone4,1", 1, 2000, 1500},
                                           OpenCase{"iPod4,1", 0, 967, 725}, OpenCase{"x86_64", 2, 1415, 1061}));

TEST_F(EditorScreen, SwitchingWhileAReductionRunsKeepsTheNewPhotosPictures) {
  launch("iPhone5,2", 0);
  open(photoRecord(4000, 3000));
  // Switch at once, while the first photo's reduction is (most likely) still running.
  host->nextPhoto = photoRecord(900, 600);
  editor->onOpen(nullptr);
  ASSERT_TRUE(reduced());
  dispatchWaitIdle();
  RunLoop::main().runUntil([] { return false; }, 0.2);
  EXPECT_EQ(pw(editor->processingFullImage()), 900);
  EXPECT_EQ(ph(editor->processingFullImage()), 600);
  auto record = editor->fetchSaveImage();
  ASSERT_TRUE(record);
  EXPECT_EQ(pw(record->fullImage()), 900);
}

TEST_F(EditorScreen, SwitchingToNothingOrAnUnusableRecordKeepsThePhoto) {
  launch("iPhone5,2", 1);
  open(photoRecord(1000, 700, true));
  ASSERT_TRUE(reduced());
  EXPECT_TRUE(editor->needSave());  // from the system library: unsaved from the start
  auto before = editor->processingFullImage();
  host->nextPhoto = nullptr;
  editor->setNeedSave(false);
  editor->onOpen(nullptr);
  EXPECT_EQ(editor->processingFullImage(), before);
  host->nextPhoto = std::make_shared<ExtImage>(nullptr, nullptr, Dictionary{});
  editor->onOpen(nullptr);
  EXPECT_EQ(editor->processingFullImage(), before);
  EXPECT_TRUE(editor->previewImage());
}

TEST_F(EditorScreen, ASaveWithoutAReducedPictureHandsNothingOverAndKeepsTheFlag) {
  launch("iPhone5,2", 1);
  ASSERT_TRUE(editor->view());
  editor->setNeedSave(true);
  editor->fetchProcessingFullImage();  // no full picture: nothing to reduce
  EXPECT_EQ(editor->fetchSaveImage(), nullptr);
  EXPECT_TRUE(editor->needSave());
}

// Memory that runs out while the edits are applied to the full picture: the photo as it was is
// not stored under a "saved"; the person is told, the editor stays with its edits, and a Save once
// there is memory again stores the edited picture.
TEST_F(EditorScreen, ASaveWhoseRenderRunsOutOfMemoryStoresNothingAndSaysSo) {
  launch("iPhone5,2", 2);
  open(photoRecord(1600, 1200));
  ASSERT_TRUE(reduced());
  hostUI->wait(0.5);
  editor->onEdit(editor->editButton().get());
  ASSERT_TRUE(waitFor([&] { return app->window()->takesTouches(); }));
  auto adjust = editor->adjustViewController();
  tap(adjust->button(AdjustContrast));
  hostUI->wait(0.5);
  adjust->slider(AdjustContrast)->setValue(40);
  adjust->sliderValueChangeEnd(AdjustContrast);
  ASSERT_TRUE(waitFor([&] { return editor->needSave() && !ImageProcessingModelManager::sharedManager()->isInWork(); }));
  hostUI->wait(0.3);
  const size_t fullBytes = size_t(pw(editor->processingFullImage())) * size_t(ph(editor->processingFullImage())) * 4;

  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "with memory" : "out of memory");
    std::optional<PictureMemoryWatch> refuse;
    if (!memory) refuse.emplace([fullBytes](size_t bytes) { return bytes < fullBytes; });
    tap(editor->returnButton());
    ASSERT_TRUE(editor->saveAlertShown());
    hostUI->wait(0.5);
    tap(editor->saveAlertView()->viewWithTag(102));
    if (!memory) {
      // Told in a notice read whole in its two lines, not in an alert that holds the screen.
      const std::string told = NSBundle::mainBundle().localizedStringForKey("EditorSaveOutOfMemory", "");
      std::shared_ptr<QXAlertView> notice;
      ASSERT_TRUE(waitFor([&] {
        for (const auto& n : noticetest::noticesOn(*app->window()))
          if (n->progressMessage()->text() == told) notice = n;
        return notice != nullptr;
      }, 60));
      EXPECT_FALSE(notice->showsAsAlert());
      EXPECT_EQ(notice->shownText(), told);
      dispatchWaitIdle();
      EXPECT_EQ(host->savedCount(), 0u);
      EXPECT_EQ(host->exits.load(), 0);
      EXPECT_TRUE(editor->needSave());
      EXPECT_TRUE(editor->view()->window());
      EXPECT_TRUE(storedPhotos(app->persistentStoreCoordinator()).empty());
      // The notice goes once read.
      ASSERT_TRUE(waitFor([&] { return noticetest::noticesOn(*app->window(), noticetest::Which::All).empty(); }, 60))
          << ::testing::PrintToString(noticetest::noticeTexts(*app->window(), noticetest::Which::All));
    } else {
      ASSERT_TRUE(waitFor([&] { return host->exits.load() == 1; }, 60));
      ASSERT_EQ(host->savedCount(), 1u);
      // The edits reached the stored pixels.
      auto plain = UIImageSizeAdditional::scaleImageWithPixel(etest::gradient(1600, 1200), currentEditorPixelBudget());
      EXPECT_GT(etest::maxDiff(plain, host->saved[0]->fullImage()), 10);
    }
  }
}

TEST_F(EditorScreen, AShareNobodyTakesGivesTheTouchesBack) {
  launch("iPhone5,2", 1);
  host->answersShare = false;
  open(photoRecord(800, 600));
  ASSERT_TRUE(reduced());
  hostUI->wait(0.5);
  editor->onShareAndSave(editor->shareAndSaveButton().get());
  ASSERT_TRUE(waitFor([&] { return editor->shareAndSaveButton()->userInteractionEnabled(); }));
  EXPECT_TRUE(app->window()->takesTouches());
  EXPECT_EQ(host->shares.load(), 0);
}

TEST_F(EditorScreen, CanvasFitsThePictureAndDoubleTapZooms) {
  launch("iPhone5,2", 1);
  ASSERT_TRUE(editor->view());
  editor->configureCanvasScrollView(etest::gradient(600, 400));
  EXPECT_DOUBLE_EQ(editor->previewImageScale(), 2.0);
  EXPECT_DOUBLE_EQ(editor->canvasImageFrame().origin.y, 99.5);
  EXPECT_DOUBLE_EQ(editor->imageCanvas()->frame().origin.y, 107.5);
  editor->handleTap(nullptr);
  hostUI->wait(0.5);
  EXPECT_DOUBLE_EQ(editor->canvasScrollView()->zoomScale(), 2.0);
  editor->handleTap(nullptr);
  hostUI->wait(0.5);
  EXPECT_DOUBLE_EQ(editor->canvasScrollView()->zoomScale(), 1.0);
}

// Two taps on the canvas zoom the picture to exactly twice its fitted size, and two more bring it
// back; for a wide photo and a tall one. Once the zoom was taken twice over by the centring (the
// screen showed a blur of one corner at about 15x) and every redraw while zoomed made surfaces of
// the whole zoomed canvas.
TEST_F(EditorScreen, TwoTapsOnTheCanvasZoomToTwiceTheFittedSizeAndBack) {
  launch("iPhone5,2", 1, 2.0);
  for (CGSize size : {CGSizeMake(1600, 1200), CGSizeMake(1200, 1600)}) {
    SCOPED_TRACE(size.width > size.height ? "landscape" : "portrait");
    // A smooth ramp, so that a colour on the screen tells where in the picture it comes from.
    const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    auto cg = CGImage::create(w, h, true);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(cg->row(y))[x] = 0xFF000000u | uint32_t(x * 255 / w) << 16 | uint32_t(y * 255 / h) << 8 | 0x40;
    open(std::make_shared<ExtImage>(UIImage::imageWithCGImage(cg), nullptr, Dictionary{}));
    ASSERT_TRUE(reduced());
    hostUI->wait(0.7);
    auto canvas = editor->imageCanvas();
    auto sv = editor->canvasScrollView();
    const CGRect fitted = editor->canvasImageFrame();
    ASSERT_EQ(canvas->frame(), CGRectOffset(fitted, 10, 8));
    ASSERT_NEAR(fitted.size.width / fitted.size.height, size.width / size.height, 0.01);  // this photo's

    hostUI->tap(etest::centreInWindow(sv), 2);
    hostUI->wait(0.7);
    EXPECT_EQ(sv->zoomScale(), 2.0);
    EXPECT_EQ(canvas->bounds().size, fitted.size);
    const CGRect zoomed = canvas->frame();
    EXPECT_NEAR(zoomed.size.width, 2 * fitted.size.width, 1e-9);
    EXPECT_NEAR(zoomed.size.height, 2 * fitted.size.height, 1e-9);
    // Centred where it is smaller than the scroll view, at the content's edge where it is larger.
    const CGSize box = sv->bounds().size;
    EXPECT_NEAR(zoomed.origin.x, std::max(0.0, (box.width - zoomed.size.width) / 2), 1e-9);
    EXPECT_NEAR(zoomed.origin.y, std::max(0.0, (box.height - zoomed.size.height) / 2), 1e-9);
    EXPECT_NEAR(sv->contentSize().width, zoomed.size.width, 1e-9);

    // What the screen shows: the middle of the scroll view is the picture's pixel at that place,
    // drawn with surfaces no larger than the screen and the shadow's reach.
    int largest = 0;
    uint32_t shown;
    {
      OffscreenSurfaceWatch watch([&](OffscreenSurfaceKind, int sw, int sh) { largest = std::max({largest, sw, sh}); });
      hostUI->render();
      shown = hostUI->pixelAt(etest::centreInWindow(sv).x, etest::centreInWindow(sv).y);
    }
    keepScreenshot(*hostUI, std::string("editor-zoomed-") + (size.width > size.height ? "landscape" : "portrait"));
    EXPECT_GT(largest, 0);
    EXPECT_LE(largest, (568 + 2 * 30) * 2);
    // Near the scroll view's corners too: the picture's pixels at those places, twice as large.
    const auto& picture = canvas->image()->CGImage();
    const double k = picture->width() / canvas->bounds().size.width;
    const CGRect area = sv->convertRect(sv->bounds(), nullptr);
    for (CGPoint p : {etest::centreInWindow(sv), CGPointMake(area.origin.x + 12, area.origin.y + 12),
                      CGPointMake(CGRectGetMaxX(area) - 12, CGRectGetMaxY(area) - 12)}) {
      const uint32_t got = p.x == etest::centreInWindow(sv).x ? shown : hostUI->pixelAt(p.x, p.y);
      const CGPoint at = canvas->convertPointFromView(p, nullptr);
      const uint32_t want = picture->pixel(static_cast<int>(at.x * k), static_cast<int>(at.y * k));
      for (int shift : {16, 8, 0})
        EXPECT_NEAR(static_cast<int>((got >> shift) & 255), static_cast<int>((want >> shift) & 255), 4)
            << "at " << p.x << ", " << p.y;
    }

    hostUI->tap(etest::centreInWindow(sv), 2);
    hostUI->wait(0.7);
    EXPECT_EQ(sv->zoomScale(), 1.0);
    EXPECT_EQ(canvas->frame(), CGRectOffset(fitted, 10, 8));
    // Closed, so that the next photo opens anew.
    editor->returnHomePage();
    ASSERT_TRUE(waitFor([&] { return !editor->view()->superview(); }));
  }
}

// A picture shown while the canvas is zoomed returns the canvas to zoom 1.0 at its fitted size.
// The canvas was once fitted while the zoom was still on its way back, at the zoom of that moment:
// it ended at half the fitted size, the tools' geometry no longer on the picture.
TEST_F(EditorScreen, APictureShownWhileZoomedReturnsTheCanvasToItsFittedSize) {
  launch("iPhone5,2", 1);
  open(photoRecord(1600, 1200));
  ASSERT_TRUE(reduced());
  hostUI->wait(0.7);
  auto canvas = editor->imageCanvas();
  auto sv = editor->canvasScrollView();
  hostUI->tap(etest::centreInWindow(sv), 2);
  hostUI->wait(0.7);
  ASSERT_EQ(sv->zoomScale(), 2.0);
  auto shown = canvas->image();
  tap(editor->oneTapEnhanceViewController()->button(2));
  ASSERT_TRUE(waitFor([&] { return canvas->image() != shown && app->window()->takesTouches(); }));
  hostUI->wait(0.7);
  const CGRect fitted = editor->canvasImageFrame();
  EXPECT_EQ(sv->zoomScale(), 1.0);
  EXPECT_EQ(canvas->bounds().size, fitted.size);
  EXPECT_EQ(canvas->frame(), CGRectOffset(fitted, 10, 8));
  // On the screen: the picture reaches the fitted frame's corners (within what sampling its steep
  // ramp at about three pixels a point gives).
  hostUI->render();
  const auto& picture = canvas->image()->CGImage();
  const double k = picture->width() / fitted.size.width;
  const CGRect area = sv->convertRect(CGRectOffset(fitted, 10, 8), nullptr);
  for (CGPoint p : {CGPointMake(area.origin.x + 3, area.origin.y + 3), CGPointMake(CGRectGetMaxX(area) - 3, CGRectGetMaxY(area) - 3)}) {
    const uint32_t want =
        picture->pixel(static_cast<int>((p.x - area.origin.x) * k), static_cast<int>((p.y - area.origin.y) * k));
    const uint32_t got = hostUI->pixelAt(p.x, p.y);
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(static_cast<int>((got >> shift) & 255), static_cast<int>((want >> shift) & 255), 12) << "at " << p.x << ", " << p.y;
  }
}

// The full-resolution picture goes as soon as the reduced one exists, and once the editor has
// closed (the home screen keeps it for the next photo) nothing of the photo is held: not the
// reduced picture, not the picture on the canvas, not the rendered copy handed over to be stored.
TEST_F(EditorScreen, AClosedEditorHoldsNothingOfThePhoto) {
  launch("iPhone5,2", 2);
  std::weak_ptr<const CGImage> full, reducedPicture, shown, stored;
  {
    auto record = photoRecord(2000, 1500);
    full = record->fullImage()->CGImage();
    open(record);
    editor->setSelectedExtImage(nullptr);
  }
  ASSERT_TRUE(reduced());
  EXPECT_TRUE(waitFor([&] { return full.expired(); }));
  hostUI->wait(0.7);
  reducedPicture = editor->processingFullImage()->CGImage();
  shown = editor->imageCanvas()->image()->CGImage();
  editor->setNeedSave(true);
  auto record = editor->fetchSaveImage();
  ASSERT_TRUE(record);
  stored = record->fullImage()->CGImage();
  record.reset();
  editor->returnHomePage();
  ASSERT_TRUE(waitFor([&] { return !editor->view()->superview(); }));
  dispatchWaitIdle();
  EXPECT_TRUE(reducedPicture.expired());
  EXPECT_TRUE(shown.expired());
  EXPECT_TRUE(stored.expired());
  EXPECT_FALSE(editor->previewImage());
}

TEST_F(EditorScreen, BeforeTheReductionEndsTheFullScaleFollowsTheBudget) {
  launch("iPhone5,2", 1);
  ASSERT_TRUE(editor->view());
  editor->setFullImage(etest::gradient(4000, 3000));
  editor->setPreviewImage(etest::gradient(600, 450));
  editor->calculateCanvasImageFrame(editor->previewImage());
  // 5,000,000 of 12,000,000 pixels: 2582 wide, 300 points.
  EXPECT_NEAR(editor->fullImageScale(), 2582.0 / 300.0, 0.01);
}

TEST_F(EditorScreen, OneTapIsTheFirstToolAndALevelRendersOnce) {
  launch("iPhone5,2", 1);
  open(photoRecord(800, 600));
  ASSERT_TRUE(reduced());
  auto onetap = editor->oneTapEnhanceViewController();
  ASSERT_EQ(onetap->view()->superview(), editor->bottomAnimationAreaView().get());
  EXPECT_TRUE(onetap->button(0)->selected());  // the models were cleared: off
  auto model = std::dynamic_pointer_cast<OneTapEnhanceModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyOneTapEnhance));
  auto shown = editor->imageCanvas()->image();
  tap(onetap->button(2));
  EXPECT_EQ(model->oneTapEnhanceValue(), 50.0f);
  ASSERT_TRUE(waitFor([&] { return editor->imageCanvas()->image() != shown && app->window()->takesTouches(); }));
  EXPECT_TRUE(editor->needSave());
  // The selected level again: only the sound.
  shown = editor->imageCanvas()->image();
  tap(onetap->button(2));
  EXPECT_TRUE(app->window()->takesTouches());
  hostUI->wait(0.5);
  EXPECT_EQ(editor->imageCanvas()->image(), shown);
}

TEST_F(EditorScreen, OverlappingCategoryTapsShowOnlyTheLastCategory) {
  launch("iPhone5,2", 1);
  open(photoRecord(800, 600));
  ASSERT_TRUE(reduced());
  editor->onFX(editor->fxButton().get());
  auto fx = editor->fxViewController();
  for (int tag : {11, 12, 10, 13}) fx->categoryButtonTapped(fx->fxToolbarView()->viewWithTag(tag).get());
  ASSERT_TRUE(waitFor([&] { return fx->thumbnailsComplete(); }, 60));
  dispatchWaitIdle();
  RunLoop::main().runUntil([] { return false; }, 0.2);
  ASSERT_EQ(fx->fxIDArray().size(), 16u);  // category 3
  for (auto& v : fx->thumbnailViews()) EXPECT_TRUE(v->image());
}

// The editor closed while a picture of the photo is still being worked on elsewhere (a level's
// render, a Save's full render and storing, a Share's render): the work ends without touching what
// the close released, the touches come back, the editor opens the next photo as usual, and from then
// on nothing of the closed photo is held but what the host stored.
TEST_F(EditorScreen, ClosingWhileARenderASaveOrAShareRunsLeavesNothingOfThePhotoBehind) {
  struct Case {
    const char* name;
    std::function<void()> start;  // leaves the work running
  } cases[] = {
      {"a level's render", [this] { hostUI->tap(etest::centreInWindow(editor->oneTapEnhanceViewController()->button(3))); }},
      {"a save",
       [this] {
         editor->setNeedSave(true);
         tap(editor->returnButton());
         ASSERT_TRUE(editor->saveAlertShown());
         hostUI->wait(0.5);
         hostUI->tap(etest::centreInWindow(editor->saveAlertView()->viewWithTag(102)));
       }},
      {"a share",
       [this] {
         editor->setNeedSave(true);
         editor->onShareAndSave(editor->shareAndSaveButton().get());
       }},
  };
  launch("iPhone5,2", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::weak_ptr<const CGImage> reducedPicture, shown;
    open(photoRecord(2400, 1800));
    ASSERT_TRUE(reduced());
    hostUI->wait(0.7);
    reducedPicture = editor->processingFullImage()->CGImage();
    shown = editor->imageCanvas()->image()->CGImage();
    const int exits = host->exits.load();
    ASSERT_NO_FATAL_FAILURE(c.start());
    editor->returnHomePage();
    ASSERT_TRUE(waitFor([&] { return !editor->view()->superview() && host->exits.load() > exits; }, 60));
    dispatchWaitIdle();
    ASSERT_TRUE(waitFor([&] { return app->window()->takesTouches(); }));
    open(photoRecord(900, 600));
    ASSERT_TRUE(reduced());
    hostUI->wait(0.7);
    ASSERT_TRUE(editor->imageCanvas()->image());
    EXPECT_EQ(pw(editor->processingFullImage()), 900);
    EXPECT_EQ(pw(editor->imageCanvas()->image()), pw(editor->previewImage()));
    {
      std::lock_guard<std::mutex> lock(host->m);
      host->saved.clear();  // a save stores the picture as it was (no edit was made)
    }
    EXPECT_TRUE(reducedPicture.expired());
    EXPECT_TRUE(shown.expired());
    editor->returnHomePage();
    ASSERT_TRUE(waitFor([&] { return !editor->view()->superview(); }));
    dispatchWaitIdle();
  }
}

}  // namespace editor_screen_test_cases
