// The whole app, end to end: a first day on a fresh data folder, played on the headless host as a
// person would, with the app's own screens — the guide paged through, the home screen, a normal
// shot and an HDR pair from the camera, the album showing them, one photo picked in the selector,
// given an effect and a border and saved as a new photo, the HDR pair opened from the album's
// preview and merged in the editor's HDR tool, two photos picked for a collage — then the app is
// quit and started again and every photo is still there with its files. A screenshot of each step
// lands in build/screenshots/first-day and each differs from the others.
#include <algorithm>
#include <map>

#include "app/album/AlbumPreViewViewController.h"
#include "app/album/AlbumViewCell.h"
#include "app/album/ImageSelectorViewController.h"
#include "app/album/MultipleImageSelectedViewController.h"
#include "app/camera/CameraFooterViewController.h"
#include "app/editor/ImageEdit/BorderViewController.h"
#include "app/editor/ImageEdit/FXViewController.h"
#include "app/hdr/HDRMerginViewController.h"
#include "app/home/AlbumImageSelector.h"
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
    useRealScreens();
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
           !camera()->initView->superview() && app->window()->takesTouches();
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

  // The album's selector behind the home screen's selector.
  std::shared_ptr<ImageSelectorViewController> selectorScreen() {
    auto adapter = std::dynamic_pointer_cast<AlbumImageSelector>(home()->imageSelectorController());
    return adapter ? adapter->screen() : nullptr;
  }
  // The thumbnail a finger picks a photo by in the selector's list (null while it is not listed).
  std::shared_ptr<UIView> selectorThumbnail(const std::string& filename) {
    auto s = selectorScreen();
    if (!s || !s->isViewLoaded() || !s->photoTableView) return nullptr;
    for (const auto& cell : s->photoTableView->visibleCells()) {
      auto row = std::dynamic_pointer_cast<AlbumViewCell>(cell);
      if (!row || !row->cellViewController()) continue;
      const auto& thumbs = row->cellViewController()->albumCellThumbnails();
      for (size_t i = 0; i < thumbs.size(); ++i)
        if (thumbs[i] && thumbs[i]->photo && thumbs[i]->photo->filename() == filename)
          return row->cellViewController()->view()->viewWithTag(static_cast<int>(i) + 1);
    }
    return nullptr;
  }
  // Whether a finger at `v`'s centre lands on it (nothing over it, no animation holding it).
  bool underFinger(const std::shared_ptr<UIView>& v) {
    if (!v) return false;
    const CGRect b = v->bounds();
    return app->window()->hitTest(v->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr), nullptr) == v;
  }
  // The selector has faded in over the home screen and lists every photo named.
  bool selectorListing(const std::vector<std::string>& names) {
    auto s = selectorScreen();
    if (!s || !s->isViewLoaded() || !onHome(s->view()) || s->view()->alpha() < 1 ||
        !app->window()->takesTouches())
      return false;
    for (const auto& n : names)
      if (!underFinger(selectorThumbnail(n))) return false;
    return true;
  }
  // The mean of each colour channel over a box given in fractions of the picture's size.
  static std::array<double, 3> meanColour(const UIImagePtr& image, double x0, double y0, double x1, double y1) {
    auto cg = image->CGImage();
    const int w = cg->width(), h = cg->height();
    std::array<double, 3> sum{0, 0, 0};
    size_t n = 0;
    for (int j = static_cast<int>(y0 * h); j < static_cast<int>(y1 * h); ++j)
      for (int i = static_cast<int>(x0 * w); i < static_cast<int>(x1 * w); ++i, ++n) {
        const uint32_t p = cg->pixel(i, j);
        for (int c = 0; c < 3; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
      }
    for (auto& v : sum) v /= std::max<size_t>(n, 1);
    return sum;
  }
  static double colourDistance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    double d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(a[c] - b[c]));
    return d;
  }

  static constexpr const char* kShots = VORANDEL_SCREENSHOTS;
  std::atomic<int> cameraInits{0};
  NSNotificationCenter::Token token_{};
  std::vector<std::pair<std::string, std::string>> shots_;
};

}  // namespace

TEST_F(FirstDay, GuideCameraAlbumEditorHDRCollageAndARestart) {
  SettingsModel::getInstance().setBSaveToSystemAlbum(false);
  launch(Guide::Real);
  auto h = home();

  // The guide, paged through to its start button, then the home screen.
  auto guide = std::dynamic_pointer_cast<UserGuideViewController>(h->userGuideCotroller());
  ASSERT_TRUE(guide);
  ASSERT_TRUE(onHome(guide->view()));
  shot("01-guide");
  for (int page = 1; page < UserGuideViewController::kPageCount; ++page) ASSERT_TRUE(swipeGuideTo(*guide, page)) << page;
  tap(guide->btnStart());
  ASSERT_TRUE(waitFor([&] { return !guide->view()->superview() && h->notFirstAppear(); }));
  wait(0.5);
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
  ASSERT_TRUE(waitFor([&] { return !camera()->view()->superview() && app->window()->takesTouches(); }));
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
  const std::string singleName = single->filename().value_or(""), pairName = pair->filename().value_or("");

  // From the camera to the album, which lists both.
  ASSERT_TRUE(waitFor([&] { return footer()->bottomAlbumBtn->isEnabled(); }));
  tap(footer()->bottomAlbumBtn);
  auto album = h->albumViewController();
  ASSERT_TRUE(waitFor([&] { return onHome(album->view()) && app->window()->takesTouches(); }));
  EXPECT_EQ(h->currentWorkView(), WorkViewAlbum);
  album->prepareFectedResult();
  album->updateTable();
  ASSERT_TRUE(waitFor([&] { return album->photos().size() == 2; }));
  wait(0.5);
  shot("05-album");
  album->view()->removeFromSuperview();  // (the album's own home button)

  // The Edit button: the single photo picked in the selector's list.
  tap(h->imageEditButton, 0.7);  // the picker fades in; taps wait for it
  ASSERT_TRUE(waitFor([&] { return selectorListing({singleName, pairName}); }));
  shot("06-selector");
  tap(selectorThumbnail(singleName));
  auto editor = h->imageEditVC();
  ASSERT_TRUE(waitFor([&] {
    return onHome(editor->view()) && editor->processingFullImage() != nullptr && !selectorScreen()->view()->superview();
  }));
  wait(0.7);

  // An effect.
  tap(editor->fxButton());
  ASSERT_TRUE(waitFor([&] { return app->window()->takesTouches(); }));
  auto fx = editor->fxViewController();
  tap(fx->fxToolbarView()->viewWithTag(11));
  ASSERT_TRUE(waitFor([&] { return fx->thumbnailsComplete() && !fx->fxIDArray().empty(); }));
  auto before = editor->imageCanvas()->image();
  tap(fx->thumbnailViews()[2]);
  ASSERT_TRUE(waitFor([&] {
    return editor->needSave() && editor->imageCanvas()->image() != before &&
           !ImageProcessingModelManager::sharedManager()->isInWork() && app->window()->takesTouches();
  }));
  const UIImagePtr withEffect = editor->imageCanvas()->image();

  // A border: the frame covers the picture's edge and leaves its middle as it was.
  ASSERT_TRUE(scrollIntoView(editor->bottomScrollView(), editor->borderButton()));
  tap(editor->borderButton());
  ASSERT_TRUE(waitFor([&] { return app->window()->takesTouches(); }));
  auto border = editor->borderViewController();
  auto frame = border->borderButton(3);
  ASSERT_TRUE(scrollIntoView(border->previewButtonsScrollView(), frame));
  tap(frame);
  ASSERT_TRUE(waitFor([&] {
    return editor->imageCanvas()->image() != withEffect && !ImageProcessingModelManager::sharedManager()->isInWork() &&
           app->window()->takesTouches();
  }));
  const UIImagePtr withBorder = editor->imageCanvas()->image();
  const auto edge = [](const UIImagePtr& p) { return meanColour(p, 0.002, 0.45, 0.012, 0.55); };
  const auto middle = [](const UIImagePtr& p) { return meanColour(p, 0.45, 0.45, 0.55, 0.55); };
  EXPECT_GT(colourDistance(edge(withBorder), edge(withEffect)), 20);
  EXPECT_LT(colourDistance(middle(withBorder), middle(withEffect)), 2);
  wait(0.5);
  shot("07-editor-effect-border");
  saveFromEditor(3);
  EXPECT_EQ(h->currentWorkView(), WorkViewEditor);
  // The stored photo carries the frame in its pixels.
  Photo_v1Ptr edited;
  for (const auto& p : storedPhotos())
    if (p->filename() != single->filename() && p->filename() != pair->filename()) edited = p;
  ASSERT_TRUE(edited);
  const auto stored = UIImage::imageWithContentsOfFile(ImagePathHelper::fullImagePathsOfPhoto(edited.get()).at(0));
  ASSERT_TRUE(stored);
  EXPECT_LT(colourDistance(edge(stored), edge(withBorder)), 12);
  EXPECT_GT(colourDistance(edge(stored), edge(withEffect)), 20);
  const std::string editedName = edited->filename().value_or("");

  // The HDR pair from the album's preview opens in the editor's HDR tool; the merge is saved anew.
  tap(h->favariteButton, 0.7);
  ASSERT_TRUE(waitFor([&] { return onHome(album->view()) && album->photos().size() == 3; }));
  Photo_v1Ptr listedPair;
  for (const auto& p : album->photos())
    if (p->filename() == pair->filename()) listedPair = p;
  ASSERT_TRUE(listedPair);
  album->showPreViewOfPhoto(listedPair);
  auto preview = album->albumPreViewController();
  ASSERT_TRUE(waitFor([&] { return preview->isViewLoaded() && !preview->hdrFooterBar->isHidden(); }));
  wait(0.5);
  tap(preview->hdrEditButton);
  auto merge = editor->hdrMerginViewController();
  ASSERT_TRUE(waitFor([&] { return merge->view()->superview() == editor->mainView().get(); }));
  EXPECT_TRUE(onHome(editor->view()));
  EXPECT_EQ(h->currentWorkView(), WorkViewEditor);
  EXPECT_TRUE(editor->hdrButton()->selected());
  ASSERT_TRUE(waitFor([&] {
    return merge->hdrResultImage() && !merge->isMerging() && editor->processingFullImage() && editor->needSave() &&
           app->window()->takesTouches() && !album->view()->superview() && merge->view()->isHidden();
  }));
  // The merged picture is the photo being edited now.
  EXPECT_FALSE(editor->imageCanvas()->isHidden());
  wait(0.7);
  shot("08-hdr-merged");
  saveFromEditor(4);

  // The Collage button: two photos picked in the selector's list (HDR sets are not offered).
  tap(h->collageButton, 0.7);
  ASSERT_TRUE(waitFor([&] { return selectorListing({singleName, editedName}); }));
  EXPECT_FALSE(selectorThumbnail(pairName));
  tap(selectorThumbnail(singleName));
  tap(selectorThumbnail(editedName));
  auto tray = selectorScreen()->multiImageSelectedController();
  ASSERT_TRUE(waitFor([&] { return tray->entries().size() == 2; }));
  tap(tray->buttonDone);
  auto collage = h->collageController();
  ASSERT_TRUE(waitFor([&] { return onHome(collage->view()) && !selectorScreen()->view()->superview(); }));
  wait(1.0);
  shot("09-collage");
  tap(collage->outlets().homeButton, 0.8);
  std::shared_ptr<UIView> save;
  for (auto& v : collage->outlets().saveAlertView->subviews())
    if (v->tag() == 102) save = v;
  tap(save);
  ASSERT_TRUE(waitFor([&] { return storedPhotos().size() == 5 && !collage->view()->superview(); }));
  settleSaves();

  // Quit, start again: no guide, every photo is there with its files, and the album lists them.
  const auto names = [] {
    std::set<std::string> out;
    for (const auto& p : storedPhotos()) out.insert(p->filename().value_or(""));
    return out;
  };
  const auto beforeQuit = names();
  quit();
  launch(Guide::Real);
  EXPECT_FALSE(home()->userGuideCotroller());
  EXPECT_EQ(names(), beforeQuit);
  for (const auto& p : storedPhotos()) EXPECT_TRUE(filesOfRecordExist(*p)) << p->filename().value_or("");
  tap(home()->favariteButton, 0.7);
  auto again = home()->albumViewController();
  ASSERT_TRUE(waitFor([&] { return again->photos().size() == 5; }));
  again->updateTable();
  wait(0.5);
  shot("10-restart-album");

  expectScreenshotsDiffer();
}
