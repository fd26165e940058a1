// The home screen on the headless host: the start-up flow (guide once, legacy migration under its
// overlay, start in the camera), the feature buttons and the shutter, the hand-offs from the
// editor, the collage, the album and the camera, and the release policy on a memory warning.
#include <set>

#include "app/home/Guide/HelpViewController.h"
#include "app/home/Recommend/AppRecommendViewController.h"
#include "app/home/Settings/SettingsViewController.h"
#include "home_test_support.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/UIImage.h"
#include "platform/system/Device.h"

using namespace platform;
using namespace htest;

namespace {

ExtImagePtr photo(int w, int h, uint8_t blue = 90) {
  return std::make_shared<ExtImage>(ftest::gradientImage(w, h, blue), nullptr, Dictionary{});
}

// The share screen whose release is watched: the thread its last reference goes on.
std::atomic<int> gSharesReleased{0}, gSharesReleasedOffMain{0};
class WatchedShare : public ShareViewController {
 public:
  using ShareViewController::ShareViewController;
  ~WatchedShare() override {
    ++gSharesReleased;
    if (!RunLoop::isMainThread()) ++gSharesReleasedOffMain;
  }
};

// Runs `work` on a thread of its own while the main loop serves it (the editor's and the
// collage's background callbacks).
void onBackground(std::function<void()> work) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    work();
    done = true;
  });
  bool ok = waitFor([&] { return done.load(); }, 120);
  t.join();
  ASSERT_TRUE(ok);
}

}  // namespace

// ---- start-up --------------------------------------------------------------------------------------

TEST_F(HomeFixture, FirstRunShowsTheGuideOnceThenMigratesThenOpensTheCamera) {
  writeLegacyAlbum(folder->documents(), 3);
  SettingsModel::getInstance().setBCameraSetup(true);
  launch();
  auto h = home();
  ASSERT_TRUE(h->userGuideCotroller());
  EXPECT_TRUE(onHome(h->userGuideCotroller()->view()));
  wait(2);
  // Nothing moves while the guide is up: no overlay, no camera, the legacy album untouched.
  EXPECT_FALSE(ProgressHUD::HUDForView(h->view().get()));
  EXPECT_FALSE(h->hasCameraController());
  EXPECT_TRUE(storedPhotos().empty());

  // The overlay while the migration runs.
  std::atomic<bool> idleOffDuring{false};
  h->userGuideCloseGuideWithAnimation(nullptr, true);
  ASSERT_TRUE(waitFor([&] {
    if (auto hud = h->migrationHUD()) {
      EXPECT_EQ(hud->labelText(), NSBundle::mainBundle().localizedStringForKey("ImportingLegacyData", ""));
      EXPECT_EQ(hud->detailsLabelText(), h->progress().back());
      if (UIApplication::sharedApplication().idleTimerDisabled()) idleOffDuring = true;
    }
    return h->hasCameraController() && h->cameraController()->isViewLoaded() &&
           onHome(h->cameraController()->view());
  }));
  EXPECT_EQ(h->progress(), (std::vector<std::string>{"0 / 3", "1 / 3", "2 / 3", "3 / 3"}));
  ASSERT_TRUE(waitFor([] { return !UIApplication::sharedApplication().idleTimerDisabled(); }));
  EXPECT_FALSE(h->userGuideCotroller()->view()->superview());
  EXPECT_FALSE(ProgressHUD::HUDForView(h->view().get()));
  EXPECT_TRUE(idleOffDuring.load());
  EXPECT_EQ(h->currentWorkView(), WorkViewCamera);
  // The camera lies under the shutter's upper half, which has opened.
  auto& subs = h->view()->subviews();
  auto cam = std::find(subs.begin(), subs.end(), h->cameraController()->view());
  auto up = std::find(subs.begin(), subs.end(), h->upAnimationView);
  EXPECT_LT(cam - subs.begin(), up - subs.begin());
  wait(0.5);
  EXPECT_TRUE(CGRectEqualToRect(h->upAnimationView->frame(), HomePageViewController::shutterFrame(true, false, true)));
  // The legacy photos are in the album, with their files.
  auto photos = storedPhotos();
  ASSERT_EQ(photos.size(), 3u);
  for (const auto& p : photos) EXPECT_TRUE(filesOfRecordExist(*p));

  // The next launch shows no guide and, with nothing left to migrate, opens the camera at once.
  quit();
  made.clear();
  launch();
  EXPECT_EQ(std::count(made.begin(), made.end(), "UserGuideViewController"), 0);
  EXPECT_FALSE(home()->userGuideCotroller());
  EXPECT_TRUE(home()->hasCameraController());
  EXPECT_EQ(home()->currentWorkView(), WorkViewCamera);
  wait(2);
  EXPECT_FALSE(home()->migrationHUD());
  EXPECT_EQ(storedPhotos().size(), 3u);
}

// The idle timer is switched on the main thread, before and after the migration's work.
TEST_F(HomeFixture, IdleTimerDuringAMigrationIsSwitchedOnTheMainThread) {
  SettingsModel::getInstance().setFirstUseString("nofirst");
  writeLegacyAlbum(folder->documents(), 2);
  launch();
  auto h = home();
  ASSERT_TRUE(waitFor([&] { return storedPhotos().size() == 2 && !h->migrationHUD(); }));
  ASSERT_TRUE(waitFor([&] { return h->switches().size() == 2; }));
  auto sw = h->switches();
  EXPECT_TRUE(sw[0].disabled);
  EXPECT_FALSE(sw[1].disabled);
  for (const auto& s : sw) EXPECT_TRUE(s.onMain);
  EXPECT_FALSE(UIApplication::sharedApplication().idleTimerDisabled());
  // Start-in-camera is off: the home screen stays bare.
  EXPECT_FALSE(h->hasCameraController());
  EXPECT_EQ(h->currentWorkView(), WorkViewNone);
}

TEST_F(HomeFixture, WithoutAGuideScreenTheFirstRunGoesOnAtOnce) {
  writeLegacyAlbum(folder->documents(), 1);
  launch(Guide::None);
  auto h = home();
  ASSERT_TRUE(waitFor([&] { return storedPhotos().size() == 1 && !h->migrationHUD() && h->notFirstAppear(); }));
  EXPECT_EQ(SettingsModel::getInstance().firstUseString().value_or(""), "nofirst");
}

TEST(HomeBackground, PictureNumberFollowsTheSeconds) {
  struct Case {
    int64_t seconds;
    int n;
  };
  for (const Case& c : {Case{0, 1}, Case{6, 1}, Case{1, 1}, Case{2, 2}, Case{5, 5}, Case{1765000003, 1765000003 % 6}})
    EXPECT_EQ(HomePageViewController::backgroundPictureNumber(c.seconds), c.n == 0 ? 1 : c.n) << c.seconds;
  std::set<int> seen;
  for (int64_t s = 0; s < 60; ++s) seen.insert(HomePageViewController::backgroundPictureNumber(s));
  EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5}));
}

TEST_F(HomeFixture, BackgroundPictureIsShownAndFadesIn) {
  SettingsModel::getInstance().setFirstUseString("nofirst");
  setTimeSource(timeSourceFollowingRunLoop(1765000004.0));  // picture 2
  launch();
  auto h = home();
  ASSERT_TRUE(h->bgImageView->image());
  auto expected = UIImage::imageWithContentsOfFile(*NSBundle::mainBundle().pathForResource("home_back_2~568h", "jpg"));
  ASSERT_TRUE(expected);
  EXPECT_EQ(h->bgImageView->image()->CGImage()->width(), expected->CGImage()->width());
  EXPECT_EQ(h->bgImageView->image()->CGImage()->pixel(40, 40), expected->CGImage()->pixel(40, 40));
  h->viewWillAppear(false);
  wait(0.7);
  EXPECT_DOUBLE_EQ(h->elementAnimationView->alpha(), 1);
  EXPECT_DOUBLE_EQ(h->view()->alpha(), 1);
  setTimeSource(nullptr);
}

// ---- buttons and the shutter ------------------------------------------------------------------------

TEST_F(HomeFixture, CameraButtonsStoreTheCaptureModeBehindTheShutter) {
  SettingsModel::getInstance().setFirstUseString("nofirst");
  launch();
  auto h = home();
  struct Case {
    uint32_t stored;
    bool hdr;
    uint32_t after;
  };
  for (const Case& c : {Case{1, true, 2}, Case{2, false, 1}, Case{5, false, 5}, Case{5, true, 2}, Case{4, false, 4}}) {
    SettingsModel::getInstance().setCameraMode(c.stored);
    tap(c.hdr ? h->hdrCameraButton : h->cameraButton);
    // The shutter closes over the home screen first; the key window takes no touches meanwhile.
    EXPECT_FALSE(h->upAnimationView->hidden());
    EXPECT_FALSE(app->window()->takesTouches());
    EXPECT_EQ(SettingsModel::getInstance().cameraMode(), c.stored) << "changed before the shutter closed";
    ASSERT_TRUE(waitFor([&] { return h->hasCameraController() && onHome(h->cameraController()->view()); }));
    EXPECT_EQ(SettingsModel::getInstance().cameraMode(), c.after) << c.stored << (c.hdr ? " HDR" : " normal");
    EXPECT_EQ(h->currentWorkView(), WorkViewCamera);
    wait(0.7);
    EXPECT_TRUE(app->window()->takesTouches());
    EXPECT_TRUE(CGRectEqualToRect(h->downAnimationView->frame(), HomePageViewController::shutterFrame(false, false, true)));
    // Home again: the camera leaves under the shutter and the screen object stays.
    h->closeCamera();
    wait(0.7);
    EXPECT_FALSE(h->cameraController()->view()->superview());
    EXPECT_TRUE(h->hasCameraController());
  }
}

TEST(HomeShutter, FramesOfBothScreens) {
  struct Case {
    bool upper, closed, tall;
    CGRect frame;
  };
  const Case cases[] = {
      {true, true, true, CGRectMake(0, 0, 320, 372)},     {false, true, true, CGRectMake(0, 196, 320, 372)},
      {true, false, true, CGRectMake(0, -369, 320, 372)}, {false, false, true, CGRectMake(0, 568, 320, 372)},
      {true, true, false, CGRectMake(0, 0, 320, 330)},    {false, true, false, CGRectMake(0, 150, 320, 330)},
      {true, false, false, CGRectMake(0, -330, 320, 330)}, {false, false, false, CGRectMake(0, 480, 320, 330)},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(CGRectEqualToRect(HomePageViewController::shutterFrame(c.upper, c.closed, c.tall), c.frame))
        << c.upper << c.closed << c.tall;
}

TEST_F(HomeFixture, HelpSettingsAndRecommendationsZoomIn) {
  SettingsModel::getInstance().setFirstUseString("nofirst");
  launch();
  auto h = home();
  struct Case {
    std::shared_ptr<UIButton> button;
    std::function<std::shared_ptr<UIViewController>()> screen;
    int32_t work;
  };
  auto help = std::dynamic_pointer_cast<UIButton>(h->view()->viewWithTag(HomePageViewController::kHelpButtonTag));
  const Case cases[] = {{help, [&] { return h->helpController(); }, WorkViewHelp},
                        {h->settingsButton, [&] { return h->settingsViewController(); }, WorkViewSettings},
                        {h->recommendButton, [&] { return h->recommendController(); }, WorkViewRecommend}};
  for (const Case& c : cases) {
    ASSERT_TRUE(c.button);
    tap(c.button);
    auto screen = c.screen();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(onHome(screen->view()));
    EXPECT_FALSE(h->view()->userInteractionEnabled());
    wait(0.4);
    EXPECT_DOUBLE_EQ(screen->view()->alpha(), 1);
    EXPECT_TRUE(CGAffineTransformIsIdentity(screen->view()->transform()));
    EXPECT_TRUE(h->view()->userInteractionEnabled());
    EXPECT_EQ(h->currentWorkView(), c.work);
    screen->view()->removeFromSuperview();
    // A second tap reuses the screen.
    tap(c.button);
    EXPECT_EQ(c.screen(), screen);
    wait(0.4);
    screen->view()->removeFromSuperview();
  }
  EXPECT_EQ(made, (std::vector<std::string>{"HelpViewController", "SettingsViewController", "AppRecommendViewController"}));
}

// The app's own screens: the guide pages through and closes from its start button, and help,
// settings and recommendations each come back to the home screen through their back buttons.
TEST_F(HomeFixture, TheAppsOwnGuideHelpSettingsAndRecommendationScreensComeAndGoThroughTheirButtons) {
  useRealScreens();
  launch(Guide::Real);
  auto h = home();
  auto guide = std::dynamic_pointer_cast<UserGuideViewController>(h->userGuideCotroller());
  ASSERT_TRUE(guide);
  EXPECT_TRUE(onHome(guide->view()));
  for (int page = 1; page < UserGuideViewController::kPageCount; ++page) ASSERT_TRUE(swipeGuideTo(*guide, page)) << page;
  tap(guide->btnStart());
  ASSERT_TRUE(waitFor([&] { return !guide->view()->superview() && h->notFirstAppear(); }));
  EXPECT_EQ(SettingsModel::getInstance().firstUseString().value_or(""), "nofirst");

  struct Case {
    const char* name;
    std::shared_ptr<UIButton> open;
    std::function<std::shared_ptr<UIViewController>()> screen;
    std::function<CGPoint(const std::shared_ptr<UIViewController>&)> back;
    int32_t work;
  };
  const auto centre = [](const std::shared_ptr<UIView>& v) {
    const CGRect b = v->bounds();
    return v->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr);
  };
  auto help = std::dynamic_pointer_cast<UIButton>(h->view()->viewWithTag(HomePageViewController::kHelpButtonTag));
  const Case cases[] = {
      {"help", help, [&] { return h->helpController(); },
       // The back arrow in the help screen's top left corner.
       [](const std::shared_ptr<UIViewController>&) { return CGPointMake(30, 22); }, WorkViewHelp},
      {"settings", h->settingsButton, [&] { return h->settingsViewController(); },
       [&](const std::shared_ptr<UIViewController>& s) {
         return centre(std::dynamic_pointer_cast<SettingsViewController>(s)->returnButton());
       },
       WorkViewSettings},
      {"recommendations", h->recommendButton, [&] { return h->recommendController(); },
       [&](const std::shared_ptr<UIViewController>& s) {
         return centre(std::dynamic_pointer_cast<AppRecommendViewController>(s)->topReturnBtn());
       },
       WorkViewRecommend},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.open);
    std::shared_ptr<UIViewController> first;
    for (int round = 0; round < 2; ++round) {
      tap(c.open, 0.4);
      auto screen = c.screen();
      ASSERT_TRUE(screen);
      if (first) { EXPECT_EQ(screen, first) << "a second visit reuses the screen"; }
      first = screen;
      EXPECT_TRUE(onHome(screen->view()));
      EXPECT_EQ(h->currentWorkView(), c.work);
      hostUI->tap(c.back(screen));
      ASSERT_TRUE(waitFor([&] { return !screen->view()->superview() && h->view()->userInteractionEnabled(); }));
      // It stays the screen brought forward last.
      EXPECT_EQ(h->currentWorkView(), c.work);
    }
  }
  EXPECT_TRUE(std::dynamic_pointer_cast<HelpViewController>(h->helpController()));
  EXPECT_TRUE(std::dynamic_pointer_cast<SettingsViewController>(h->settingsViewController()));
  EXPECT_TRUE(std::dynamic_pointer_cast<AppRecommendViewController>(h->recommendController()));
  // A memory warning keeps only the last one brought forward.
  h->didReceiveMemoryWarning();
  EXPECT_FALSE(h->helpController());
  EXPECT_FALSE(h->settingsViewController());
  EXPECT_TRUE(h->recommendController());

  // The guide was for the first run only.
  quit();
  useRealScreens();
  launch(Guide::Real);
  EXPECT_FALSE(home()->userGuideCotroller());
  EXPECT_TRUE(home()->notFirstAppear() || waitFor([&] { return home()->notFirstAppear(); }));
}

// ---- the selector and the editor ---------------------------------------------------------------------

TEST_F(HomeFixture, EditButtonOpensThePickedPhotoAndACancelLeavesTheHomeScreen) {
  SettingsModel::getInstance().setFirstUseString("nofirst");
  launch();
  auto h = home();
  for (bool cancel : {true, false}) {
    tap(h->imageEditButton);
    EXPECT_TRUE(selector->shown());
    EXPECT_EQ(h->currentWorkView(), WorkViewImageSelector);
    EXPECT_TRUE(selector->clearPrevious);
    EXPECT_FALSE(selector->multiple);
    EXPECT_FALSE(selector->collage);
    // The wait starts once the fade has ended, on a global queue.
    ASSERT_TRUE(waitFor([&] { return selector->waiting.load() == 1; }));
    const int exits = selector->exits.load();
    selector->answer(cancel ? nullptr : photo(800, 600));
    ASSERT_TRUE(waitFor([&] { return selector->exits.load() == exits + 1; }));
    EXPECT_FALSE(selector->shown());
    if (cancel) {
      EXPECT_FALSE(h->hasImageEditVC() && h->imageEditVC()->isViewLoaded() && h->imageEditVC()->view()->superview());
      EXPECT_EQ(h->currentWorkView(), WorkViewImageSelector);
      continue;
    }
    auto editor = h->imageEditVC();
    EXPECT_TRUE(onHome(editor->view()));
    EXPECT_EQ(h->currentWorkView(), WorkViewEditor);
    ASSERT_TRUE(waitFor([&] { return editor->processingFullImage() != nullptr; }));
    EXPECT_EQ(editor->previewImage()->CGImage()->width(), 600);
  }
}

// What comes back from the editor is saved through the album: a new photo, or with the
// normal-save setting off the opened photo replaced; the editor's block runs once, on the main
// thread.
TEST_F(HomeFixture, EditorSaveGoesThroughTheAlbum) {
  SettingsModel::getInstance().setFirstUseString("nofirst");
  SettingsModel::getInstance().setBSaveToSystemAlbum(false);
  launch();
  auto h = home();
  auto editor = h->imageEditVC();
  std::atomic<int> calls{0}, offMain{0};
  auto save = [&](const ExtImagePtr& r) {
    onBackground([&] {
      h->imageEditViewControllerEndEditImage(editor.get(), r, [&] {
        ++calls;
        if (!RunLoop::isMainThread()) ++offMain;
      });
    });
    ASSERT_TRUE(waitFor([&] { return calls.load() > 0; }));
  };
  save(photo(640, 480));
  auto first = storedPhotos();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(filesOfRecordExist(*first[0]));
  const std::string name = first[0]->filename().value_or("");

  struct Case {
    bool normalSave;
    size_t photosAfter;
  };
  for (const Case& c : {Case{true, 2}, Case{false, 2}}) {
    SettingsModel::getInstance().setBNormalSave(c.normalSave);
    auto edited = photo(640, 480, 200);
    Dictionary meta{{kExtImageMetadataFileName, Value(name)}};
    edited = std::make_shared<ExtImage>(edited->fullImage(), nullptr, meta);
    calls = 0;
    save(edited);
    settleSaves();
    EXPECT_EQ(storedPhotos().size(), c.photosAfter) << c.normalSave;
  }
  // The replaced photo's files go when the editor leaves.
  h->exitImageEditViewController(editor.get());
  settleSaves();
  EXPECT_FALSE(fs::exists(ImagePathHelper::fullImagePathOfPhotoNamed(name)));
  for (const auto& p : storedPhotos()) EXPECT_TRUE(filesOfRecordExist(*p));
  EXPECT_EQ(offMain.load(), 0);
  SettingsModel::getInstance().setBNormalSave(true);
}

// The editor's first share call drops the old share screen; it is released on the main thread
// (never on the editor's background queue), and the fresh screen opens over the editor.
TEST_F(HomeFixture, ShareScreenDroppedByTheEditorIsReleasedOnTheMainThread) {
  SettingsModel::getInstance().setFirstUseString("nofirst");
  SettingsModel::getInstance().setBSaveToSystemAlbum(false);
  HomePageViewController::setScreenFactory("ShareViewController", [](const std::string& nib, HomePageViewController&) {
    return std::make_shared<WatchedShare>(nib);
  });
  launch();
  auto h = home();
  auto editor = h->imageEditVC();
  h->view()->addSubview(editor->view());
  gSharesReleased = 0;
  gSharesReleasedOffMain = 0;
  for (bool changed : {false, true, false}) {
    std::weak_ptr<ShareViewController> before;
    if (h->hasShareViewController()) before = h->shareViewController();
    auto record = photo(1600, 1200);
    onBackground([&] {
      h->imageEditViewControllerShareImage(editor.get(), nullptr, changed);
      h->imageEditViewControllerShareImage(editor.get(), record, changed);
    });
    ASSERT_TRUE(waitFor([&] {
      return h->hasShareViewController() && h->shareViewController()->isViewLoaded() &&
             h->shareViewController()->view()->superview() == h->view().get();
    }));
    EXPECT_TRUE(before.expired());
    auto share = h->shareViewController();
    EXPECT_EQ(h->currentWorkView(), WorkViewShare);
    EXPECT_FALSE(editor->needSave());
    // Over the editor.
    auto& subs = h->view()->subviews();
    EXPECT_GT(std::find(subs.begin(), subs.end(), share->view()) - subs.begin(),
              std::find(subs.begin(), subs.end(), editor->view()) - subs.begin());
    wait(0.5);
  }
  settleSaves();
  EXPECT_EQ(gSharesReleased.load(), 2);
  EXPECT_EQ(gSharesReleasedOffMain.load(), 0);
  // Only the changed picture was saved.
  EXPECT_EQ(storedPhotos().size(), 1u);
}

// ---- the album's and the collage's hand-offs ----------------------------------------------------------

TEST_F(HomeFixture, AlbumHandOffs) {
  SettingsModel::getInstance().setFirstUseString("nofirst");
  launch();
  auto h = home();
  auto a = h->albumViewController();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->albumDelegate(), static_cast<AlbumViewControllerDelegate*>(h.get()));

  // A record that is not valid opens nothing.
  h->albumViewControllerShareImage(a.get(), std::make_shared<ExtImage>(std::vector<ExposedImagePtr>{}, Dictionary{}));
  EXPECT_FALSE(h->hasShareViewController());
  // A large photo reaches the share screen within a million pixels, with its position.
  Dictionary gps{{"Latitude", Value(48.1)}, {"Longitude", Value(11.5)}};
  auto big = std::make_shared<ExtImage>(ftest::gradientImage(2000, 1500), nullptr, Dictionary{{"{GPS}", Value(gps)}});
  h->albumViewControllerShareImage(a.get(), big);
  auto share = h->shareViewController();
  EXPECT_TRUE(onHome(share->view()));
  EXPECT_TRUE(share->isFromAlbum());
  const auto* pre = share->preShareImage()->CGImage().get();
  EXPECT_LE(pre->width() * pre->height(), 1000000 * 1.005);  // the budget, to the rounding of its sides
  EXPECT_EQ(h->currentWorkView(), WorkViewShare);
  share->view()->removeFromSuperview();

  // One photo opens the editor with its reduced preview; the editor fades in.
  h->albumViewControllerEditImage(a.get(), photo(1200, 900));
  auto editor = h->imageEditVC();
  EXPECT_TRUE(onHome(editor->view()));
  EXPECT_EQ(editor->previewImage()->CGImage()->width(), 600);
  wait(0.7);
  EXPECT_EQ(h->currentWorkView(), WorkViewEditor);
  EXPECT_FALSE(editor->imageCanvas()->hidden());
  editor->view()->removeFromSuperview();

  // A collage from the album starts with the given photo and opens with the chosen ones.
  auto given = photo(400, 300);
  h->albumViewControllerCollage(a.get(), given);
  EXPECT_TRUE(selector->multiple);
  EXPECT_FALSE(selector->clearPrevious);
  EXPECT_EQ(selector->maxCount, 9);
  EXPECT_EQ(selector->minCount, 2);
  ASSERT_TRUE(selector->preselected && selector->preselected->size() == 1u);
  EXPECT_EQ(selector->preselected->front(), given);
  ASSERT_TRUE(waitFor([&] { return selector->waiting.load() == 1; }));
  selector->answerCollage(std::vector<UIImagePtr>{given->fullImage(), photo(300, 400)->fullImage()});
  ASSERT_TRUE(waitFor([&] { return h->hasCollageController() && onHome(h->collageController()->view()); }));
  EXPECT_EQ(h->collageController()->collageImages().size(), 2u);
  EXPECT_EQ(h->currentWorkView(), WorkViewCollage);

  // Going home from the collage leaves the home view bare of the other screens.
  h->view()->addSubview(a->view());
  h->returnFromCollageViewController(h->collageController().get());
  EXPECT_FALSE(a->view()->superview());
}

TEST_F(HomeFixture, CollagePhotoReplacementIsReducedToTheDevicesBudget) {
  struct Case {
    const char* code;
    double budget;
  };
  for (const Case& c : {Case{"iPhone5,2", 700000}, Case{"iPod4,1", 350000}, Case{"x86_64", 350000}}) {
    UIDeviceHardware::setPlatformForTesting(c.code);
    EXPECT_EQ(HomePageViewController::collageCellPixelBudget(UIDeviceHardware::platformString()), c.budget) << c.code;
  }
  UIDeviceHardware::setPlatformForTesting("iPhone5,2");
  SettingsModel::getInstance().setFirstUseString("nofirst");
  launch();
  auto h = home();
  auto collage = h->collageController();
  collage->setCollageImages({photo(300, 400)->fullImage(), photo(400, 300)->fullImage()});
  std::optional<bool> answered;
  for (bool cancel : {true, false}) {
    answered.reset();
    h->collageViewControllerIndexSwitchCollageBlock(collage.get(), 1, [&](bool ok) { answered = ok; });
    ASSERT_TRUE(waitFor([&] { return selector->waiting.load() == 1; }));
    EXPECT_EQ(selector->prefilled.size(), 2u);
    EXPECT_FALSE(selector->multiple);
    selector->answer(cancel ? nullptr : photo(2000, 1500));
    ASSERT_TRUE(waitFor([&] { return answered.has_value(); }));
    EXPECT_EQ(*answered, !cancel);
  }
  auto replaced = collage->collageImages()[1]->CGImage();
  EXPECT_LE(replaced->width() * replaced->height(), 700000 * 1.005);
  EXPECT_GT(replaced->width() * replaced->height(), 600000);
  UIDeviceHardware::setPlatformForTesting("");
}

TEST_F(HomeFixture, CollageSaveGoesThroughTheAlbumAndItsBlockRunsOnce) {
  SettingsModel::getInstance().setFirstUseString("nofirst");
  SettingsModel::getInstance().setBSaveToSystemAlbum(false);
  launch();
  auto h = home();
  std::atomic<int> finished{0};
  auto picture = std::make_shared<ExtImage>(ftest::gradientImage(744, 924), nullptr, Dictionary{});
  onBackground([&] {
    h->collageViewControllerEndCollageImageFinishBlock(h->collageController().get(), picture, [&] { ++finished; });
  });
  ASSERT_TRUE(waitFor([&] { return finished.load() == 1; }));
  settleSaves();
  auto photos = storedPhotos();
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_TRUE(filesOfRecordExist(*photos[0]));
  EXPECT_EQ(finished.load(), 1);
}

// ---- memory warning -----------------------------------------------------------------------------------

TEST_F(HomeFixture, MemoryWarningKeepsTheScreensThatCanLieUnderTheOneInFront) {
  SettingsModel::getInstance().setFirstUseString("nofirst");
  launch();
  auto h = home();
  struct Case {
    int32_t work;
    bool camera, album, collage, help, editor, share;
  };
  const Case cases[] = {
      {WorkViewShare, false, true, true, false, true, true},   {WorkViewHelp, false, false, false, true, false, false},
      {WorkViewCamera, true, true, false, false, false, false}, {WorkViewEditor, false, false, false, false, true, false},
      {WorkViewImageSelector, false, true, true, false, true, false},
      {WorkViewNone, true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    h->cameraController();
    h->albumViewController();
    h->collageController();
    h->helpTapped(nullptr);
    wait(0.4);
    h->helpController()->view()->removeFromSuperview();
    h->imageEditVC();
    h->shareViewController();
    h->setCurrentWorkView(c.work);
    UIApplication::sharedApplication().receiveMemoryWarning();
    wait(0.1);
    EXPECT_EQ(h->hasCameraController(), c.camera) << c.work;
    EXPECT_EQ(h->hasAlbumController(), c.album) << c.work;
    EXPECT_EQ(h->hasCollageController(), c.collage) << c.work;
    EXPECT_EQ(h->helpController() != nullptr, c.help) << c.work;
    EXPECT_EQ(h->hasImageEditVC(), c.editor) << c.work;
    EXPECT_EQ(h->hasShareViewController(), c.share) << c.work;
    EXPECT_FALSE(h->userGuideCotroller());
  }
  // A released album screen comes back as the one album of the app.
  EXPECT_EQ(h->albumViewController(), album());
}
