// The whole app, end to end: a first day on a fresh data folder, played on the headless host as a
// person would — the guide, the home screen, a normal shot and an HDR pair from the camera, the
// album showing them, one photo edited and saved as a new photo, the HDR pair merged and saved,
// two photos made into a collage — then the app is quit and started again and every photo is
// still there with its files. A screenshot of each step lands in build/screenshots/first-day and
// each differs from the others.
#include <map>

#include "app/camera/CameraFooterViewController.h"
#include "app/editor/ImageEdit/FXViewController.h"
#include "app/hdr/HDRMerginViewController.h"
#include "home_test_support.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/UIImage.h"
#include "platform/system/Device.h"

using namespace platform;
using namespace htest;

namespace {

class FirstDay : public HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    fs::create_directories(kShots);
    UIAccelerometer::sharedAccelerometer().simulateAcceleration(0, -1, 0);
    // Low processing quality keeps the merge and the renders quick in the checked build.
    SettingsModel::getInstance().setProcessImageQuality(2);
    token_ = NSNotificationCenter::defaultCenter().addObserverForName(
        "CameraInitCompleted", nullptr, [this](const NSNotification&) { ++cameraInits; });
  }
  void TearDown() override {
    NSNotificationCenter::defaultCenter().removeObserverToken(token_);
    HomeFixture::TearDown();
    SettingsModel::getInstance().setProcessImageQuality(1);
  }

  // A screenshot of the step, kept for the comparison at the end.
  void shot(const std::string& step) {
    const std::string path = std::string(kShots) + "/" + step + ".png";
    ASSERT_TRUE(hostUI->screenshot(path)) << path;
    shots_.emplace_back(step, path);
  }
  // The share of pixels in which two screenshots differ.
  static double differing(const std::string& a, const std::string& b) {
    auto x = UIImage::imageWithContentsOfFile(a), y = UIImage::imageWithContentsOfFile(b);
    if (!x || !y) return 0;
    auto cx = x->CGImage(), cy = y->CGImage();
    if (cx->width() != cy->width() || cx->height() != cy->height()) return 1;
    size_t n = 0;
    for (int j = 0; j < cx->height(); ++j)
      for (int i = 0; i < cx->width(); ++i) n += cx->pixel(i, j) != cy->pixel(i, j);
    return static_cast<double>(n) / (static_cast<double>(cx->width()) * cx->height());
  }
  void expectScreenshotsDiffer() {
    for (size_t i = 0; i < shots_.size(); ++i)
      for (size_t j = i + 1; j < shots_.size(); ++j)
        EXPECT_GT(differing(shots_[i].second, shots_[j].second), 0.01)
            << shots_[i].first << " looks like " << shots_[j].first;
  }

  std::shared_ptr<CameraViewController> camera() { return home()->cameraController(); }
  std::shared_ptr<CameraFooterViewController> footer() { return camera()->footerController(); }
  bool cameraReady() {
    auto h = home();
    return h->hasCameraController() && camera()->isViewLoaded() && onHome(camera()->view()) && cameraInits > 0 &&
           !camera()->initView->superview() && app->window()->userInteractionEnabled();
  }
  bool cameraSettled() {
    auto c = camera();
    auto centre = c->cameraProxy()->persistenCenter();
    return !c->isShooting() && c->cameraProxy()->pendingShots() == 0 && (!centre || centre->saveCounter() == 0);
  }
  // Saves the editor's photo through its return prompt and waits for the record.
  void saveFromEditor(size_t photosAfter) {
    auto editor = home()->imageEditVC();
    tap(editor->returnButton(), 0.5);
    ASSERT_TRUE(editor->saveAlertShown());
    tap(editor->saveAlertView()->viewWithTag(102));
    ASSERT_TRUE(waitFor([&] { return storedPhotos().size() == photosAfter && !editor->view()->superview(); }));
    // Until its notice has gone.
    wait(1.5);
  }

  static constexpr const char* kShots = VORANDEL_SCREENSHOTS;
  std::atomic<int> cameraInits{0};
  NSNotificationCenter::Token token_{};
  std::vector<std::pair<std::string, std::string>> shots_;
};

}  // namespace

TEST_F(FirstDay, GuideCameraAlbumEditorHDRCollageAndARestart) {
  SettingsModel::getInstance().setBSaveToSystemAlbum(false);
  launch();
  auto h = home();

  // The guide, then the home screen.
  ASSERT_TRUE(h->userGuideCotroller());
  h->userGuideCotroller()->view()->setBackgroundColor(UIColor::colorWithRed(0.95, 0.85, 0.3, 1));
  shot("01-guide");
  h->userGuideCloseGuideWithAnimation(h->userGuideCotroller().get(), true);
  wait(0.5);
  EXPECT_FALSE(h->userGuideCotroller()->view()->superview());
  shot("02-home");

  // The camera: one normal shot.
  tap(h->cameraButton);
  ASSERT_TRUE(waitFor([&] { return cameraReady(); }));
  wait(0.5);
  shot("03-camera");
  // The camera's live frames and the analyser's points come in real time.
  RunLoop::main().setVirtualClock(false);
  tap(footer()->bottomShotBtn);
  ASSERT_TRUE(waitFor([&] { return storedPhotos().size() == 1 && cameraSettled(); }));

  // Home, then the HDR camera: one pair.
  tap(footer()->bottomHomeBtn);
  ASSERT_TRUE(waitFor([&] { return !camera()->view()->superview() && app->window()->userInteractionEnabled(); }));
  tap(h->hdrCameraButton);
  ASSERT_TRUE(waitFor([&] { return cameraReady(); }));
  auto manager = camera()->cameraProxy()->manager();
  ASSERT_TRUE(waitFor([&] { return manager->brightPoint().x != 0 || manager->brightPoint().y != 0; }));
  shot("04-hdr-camera");
  tap(footer()->bottomShotBtn);
  ASSERT_TRUE(waitFor([&] { return storedPhotos().size() == 2 && cameraSettled(); }));
  RunLoop::main().setVirtualClock(true);
  Photo_v1Ptr single, pair;
  for (const auto& p : storedPhotos()) (p->isHDRPhoto() ? pair : single) = p;
  ASSERT_TRUE(single && pair);
  EXPECT_EQ(pair->cofilecount().integerValue(), 2);

  // From the camera to the album, which lists both.
  ASSERT_TRUE(waitFor([&] { return footer()->bottomAlbumBtn->isEnabled(); }));
  tap(footer()->bottomAlbumBtn);
  auto album = h->albumViewController();
  ASSERT_TRUE(waitFor([&] { return onHome(album->view()) && app->window()->userInteractionEnabled(); }));
  EXPECT_EQ(h->currentWorkView(), WorkViewAlbum);
  album->prepareFectedResult();
  album->updateTable();
  ASSERT_TRUE(waitFor([&] { return album->photos().size() == 2; }));
  wait(0.5);
  shot("05-album");
  album->view()->removeFromSuperview();  // (the album's own home button)

  // The Edit button: the selector hands over the single photo; an effect, then saved anew.
  tap(h->imageEditButton);
  ASSERT_TRUE(waitFor([&] { return selector->waiting.load() == 1; }));
  selector->answer(recordOfPhoto(*single));
  auto editor = h->imageEditVC();
  ASSERT_TRUE(waitFor([&] { return onHome(editor->view()) && editor->processingFullImage() != nullptr; }));
  wait(0.7);
  tap(editor->fxButton());
  ASSERT_TRUE(waitFor([&] { return app->window()->userInteractionEnabled(); }));
  auto fx = editor->fxViewController();
  tap(fx->fxToolbarView()->viewWithTag(11));
  ASSERT_TRUE(waitFor([&] { return fx->thumbnailsComplete() && !fx->fxIDArray().empty(); }));
  auto before = editor->imageCanvas()->image();
  tap(fx->thumbnailButtons()[2]);
  ASSERT_TRUE(waitFor([&] {
    return editor->needSave() && editor->imageCanvas()->image() != before &&
           !ImageProcessingModelManager::sharedManager()->isInWork();
  }));
  // BORDER: once the editor carries its border tool, pick a border here (its button is
  // editor->borderButton()) and wait for the render, as for the effect above.
  wait(0.5);
  shot("06-editor-effect");
  saveFromEditor(3);
  EXPECT_EQ(h->currentWorkView(), WorkViewEditor);

  // The HDR pair from the album opens in the merge screen; the merged picture is saved anew.
  h->albumViewControllerEditImage(album.get(), recordOfPhoto(*pair));
  auto merge = h->hdrMergeScreen();
  EXPECT_TRUE(merge->view()->superview() == editor->mainView().get());
  ASSERT_TRUE(waitFor([&] { return editor->needSave() && !merge->view()->superview() && editor->previewImage(); }, 300));
  EXPECT_TRUE(app->window()->userInteractionEnabled());
  ASSERT_TRUE(merge->hdrResultImage());
  wait(0.7);
  shot("07-hdr-merged");
  saveFromEditor(4);

  // The Collage button: two photos from the selector, saved through the collage's prompt.
  tap(h->collageButton);
  ASSERT_TRUE(waitFor([&] { return selector->waiting.load() == 1; }));
  selector->answerCollage(
      std::vector<UIImagePtr>{recordOfPhoto(*single)->fullImage(), recordOfPhoto(*pair)->fullImage()});
  auto collage = h->collageController();
  ASSERT_TRUE(waitFor([&] { return onHome(collage->view()); }));
  wait(1.0);
  shot("08-collage");
  tap(collage->outlets().homeButton, 0.8);
  std::shared_ptr<UIView> save;
  for (auto& v : collage->outlets().saveAlertView->subviews())
    if (v->tag() == 102) save = v;
  tap(save);
  ASSERT_TRUE(waitFor([&] { return storedPhotos().size() == 5 && !collage->view()->superview(); }));
  settleSaves();

  // Quit, start again: every photo is there with its files, and the album lists them.
  const auto names = [] {
    std::set<std::string> out;
    for (const auto& p : storedPhotos()) out.insert(p->filename().value_or(""));
    return out;
  };
  const auto beforeQuit = names();
  quit();
  launch();
  EXPECT_FALSE(home()->userGuideCotroller());
  EXPECT_EQ(names(), beforeQuit);
  for (const auto& p : storedPhotos()) EXPECT_TRUE(filesOfRecordExist(*p)) << p->filename().value_or("");
  tap(home()->favariteButton, 0.7);
  auto again = home()->albumViewController();
  ASSERT_TRUE(waitFor([&] { return again->photos().size() == 5; }));
  again->updateTable();
  wait(0.5);
  shot("09-restart-album");

  expectScreenshotsDiffer();
}
