/*
 * Runs the whole app inside a test process and takes it apart again. SetUp plants environment
 * variables and screen factories, launch() builds the host and the app on top of them, and quit()
 * undoes launch() alone, so a test can quit and launch again over the same folder before TearDown
 * removes the rest. Saves run away from the main thread, so waits here keep turning the main loop
 * instead of blocking it. The ASSERT macros in the void helpers leave only that helper; the
 * calling test goes on.
 */
#include "home_test_support.h"

#include <algorithm>
#include <thread>
#include <atomic>

#include "app/foundation/DatabaseStack.h"
#include "app/home/AlbumImageSelector.h"
#include "app/home/Guide/UserGuideViewController.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/UIImage.h"
#include "platform/system/Device.h"

using namespace platform;

namespace htest {

// Each photo differs in width, shade and date: for i = 2 the picture is 352 x 240 with shade 140,
// dated 400172800. The shade wraps at a byte, so i = 5 gives 290 - 256 = 34.
void writeLegacyAlbum(const std::string& docs, int singles) {
  for (const char* f : {"images", "middleImages", "smallImages", "pairimages", "middlePairImages", "smallPairImages"})
    fs::create_directories(docs + "/" + f);
  // The index is flat: a photo's fields sit under keys ending in its number (fileName0, date0),
  // and count says how many numbers there are.
  Dictionary index{{"count", Value(singles)}};
  for (int i = 0; i < singles; ++i) {
    const std::string name = "legacy" + std::to_string(i) + ".jpg";
    auto full = ftest::gradientImage(320 + 16 * i, 240, static_cast<uint8_t>(40 + 50 * i));
    auto jpeg = UIImageJPEGRepresentation(full, 0.9);
    ASSERT_TRUE(jpeg);
    ASSERT_TRUE(writeDataToFile(*jpeg, docs + "/images/" + name, false));
    ASSERT_TRUE(writeDataToFile(*jpeg, docs + "/middleImages/" + name, false));
    ASSERT_TRUE(writeDataToFile(*UIImageJPEGRepresentation(ftest::gradientImage(80, 60), 0.9),
                                docs + "/smallImages/" + name, false));
    const std::string n = std::to_string(i);
    index.set("fileName" + n, Value(name));
    index.set("fileType" + n, Value(0));
    index.set("date" + n, Value(400000000.0 + 86400.0 * i));
    index.set("metadata" + n, Value(Dictionary{{"Orientation", Value(1)}}));
  }
  ASSERT_TRUE(writePropertyListFile(Value(index), docs + "/album.plist", true));
}

std::vector<Photo_v1Ptr> storedPhotos() {
  auto* stack = DatabaseStack::current();
  // No current stack gives an empty list, and so does a fetch that returns nothing; a caller can't
  // tell either from an empty store.
  if (!stack) return {};
  NSManagedObjectContext ctx(NSConfinementConcurrencyType);
  ctx.setPersistentStoreCoordinator(stack->persistentStoreCoordinator());
  NSError err;
  auto objects = ctx.executeFetchRequest(NSFetchRequest("Photo_v1"), &err);
  std::vector<Photo_v1Ptr> out;
  if (objects)
    for (auto& o : *objects)
      if (auto p = std::dynamic_pointer_cast<Photo_v1>(o)) out.push_back(p);
  return out;
}

::testing::AssertionResult filesOfRecordExist(const Photo_v1& p) {
  auto paths = ImagePathHelper::fullImagePathsOfPhoto(&p);
  // Without this check a record with no paths would pass, as the loop below would have nothing to
  // test.
  if (paths.empty()) return ::testing::AssertionFailure() << "record without a usable file name";
  for (const auto& path : paths)
    if (!fs::exists(path)) return ::testing::AssertionFailure() << "missing " << path;
  return ::testing::AssertionSuccess();
}

ExtImagePtr recordOfPhoto(const Photo_v1& p) {
  // An HDR set keeps its dark exposure as the main file and the bright one as its co-file.
  std::vector<ExposedImagePtr> exposures;
  const auto paths = ImagePathHelper::fullImagePathsOfPhoto(&p);
  for (size_t i = 0; i < paths.size(); ++i) {
    auto picture = UIImage::imageWithContentsOfFile(paths[i]);
    // One unreadable file voids the whole record, so a caller never gets half of an HDR set.
    if (!picture) return nullptr;
    // A single path is a plain exposure; with two, index 0 is the dark one and index 1 the bright
    // one.
    const int tag = paths.size() < 2 ? ExposurePlain : i == 0 ? ExposureDark : ExposureBright;
    exposures.push_back(std::make_shared<ExposedImage>(picture, std::nullopt, nullptr, tag));
  }
  return std::make_shared<ExtImage>(exposures, p.metadata());
}

void HomeFixture::SetUp() {
  folder = std::make_unique<ftest::HomeFolder>();
  library = folder->path() + "/SystemLibrary";
  fs::create_directories(library + "/Camera Roll");
  setenv("VORANDEL_PHOTO_LIBRARY", library.c_str(), 1);
  // Location services on (new photos get a position; no alert asks for them).
  setenv("VORANDEL_LOCATION", "48.137,11.575", 1);
  RunLoop::main().setVirtualClock(true);
  AlbumViewController::registerWithApplication();
  // Every request gets the same selector object, the one the test answers through. The lambda
  // holds the fixture's address, so TearDown has to clear the factories before the fixture dies.
  HomePageViewController::setImageSelectorFactory([this](const std::string&) { return selector; });
  for (const char* cls : {"HelpViewController", "SettingsViewController", "AppRecommendViewController"})
    HomePageViewController::setScreenFactory(cls, [this, cls](const std::string&, HomePageViewController&) {
      made.push_back(cls);
      return std::make_shared<StandInScreen>(cls);
    });
}

void HomeFixture::useRealScreens() {
  HomePageViewController::setImageSelectorFactory(nullptr);
  for (const char* cls : {"HelpViewController", "SettingsViewController", "AppRecommendViewController"})
    HomePageViewController::setScreenFactory(cls, nullptr);
}

void HomeFixture::launch(Guide guide) {
  switch (guide) {
    case Guide::StandIn:
      HomePageViewController::setScreenFactory("UserGuideViewController",
                                               [this](const std::string&, HomePageViewController&) {
                                                 made.push_back("UserGuideViewController");
                                                 return std::make_shared<StandInScreen>("guide");
                                               });
      break;
    case Guide::Real: HomePageViewController::setScreenFactory("UserGuideViewController", nullptr); break;
    case Guide::None:
      // A factory that returns null means no guide at all, while a null factory, as in the Real
      // case, means the app's own guide.
      HomePageViewController::setScreenFactory(
          "UserGuideViewController",
          [](const std::string&, HomePageViewController&) -> std::shared_ptr<UIViewController> { return nullptr; });
      break;
  }
  // home() casts to WatchedHome and would be null with a home page of any other class. Like the
  // guide's factory, this must be in place before launching finishes.
  AppDelegate::setHomePageFactory([](const std::string& nib) { return std::make_shared<WatchedHome>(nib); });
  hostUI = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, true);
  app = std::make_shared<AppDelegate>();
  UIApplication::sharedApplication().setDelegate(app);
  UIApplication::sharedApplication().finishLaunching();
  ASSERT_TRUE(waitFor([&] { return app->launchWorkDone(); }, 60));
  hostUI->attachWindow(app->window());
  // The home screen fades in.
  hostUI->wait(0.7);
}

void HomeFixture::storePhotosThroughAlbum(int n) {
  auto a = home()->albumViewController();
  for (int i = 0; i < n; ++i) {
    std::atomic<bool> stored{false};
    // syncSaveImage holds up its caller, so it gets a thread of its own while this one keeps the
    // main loop turning.
    std::thread saver([&] {
      a->syncSaveImage(std::make_shared<ExtImage>(ftest::gradientImage(96, 72, static_cast<uint8_t>(60 + 40 * i)), nullptr,
                                                  Dictionary{}),
                       false, false, nullptr);
      stored = true;
    });
    const bool done = waitFor([&] { return stored.load(); }, 60);
    // Join before asserting: the thread writes to a local flag, and destroying a thread that is
    // still joinable ends the process.
    saver.join();
    ASSERT_TRUE(done);
  }
  settleSaves();
}

void HomeFixture::settleSaves() {
  if (!app) return;
  if (auto a = album()) {
    // The block owns its flag: on a machine slow enough for the wait to give up, it still runs
    // later, and must not write into a frame that is gone.
    auto drained = std::make_shared<std::atomic<bool>>(false);
    dispatch_async(a->saveOperationQueue(), [drained] { *drained = true; });
    waitFor([&] { return drained->load(); }, 60);
  }
  dispatchWaitIdle();
  // The predicate never holds, so the loop runs its full 0.05 s and blocks posted to the main
  // thread get their turn.
  RunLoop::main().runUntil([] { return false; }, 0.05);
}

void HomeFixture::quit() {
  // TearDown calls this again after a test that quit by itself; the empty app pointer makes the
  // second call do nothing.
  if (!app) return;
  RunLoop::main().setVirtualClock(true);
  // Anything still waiting on the selector ends (the album's selector: as by its cancel button;
  // a cancel nobody waits for is kept by its semaphore and never read).
  while (selector->waiting.load() > 0) {
    // One signal frees one waiter, whether it wants a single photo or a collage, so two waiters
    // take two passes of the loop.
    selector->answer(nullptr);
    RunLoop::main().runUntil([&] { return selector->waiting.load() == 0; }, 1);
  }
  if (auto h = home(); h && h->hasImageSelectorController())
    if (auto real = std::dynamic_pointer_cast<AlbumImageSelector>(h->imageSelectorController())) real->screen()->cancelTapped();
  settleSaves();
  ImageProcessingModelManager::clearAllImageModels();
  // The camera's session ends with its screen.
  if (auto h = home()) h->releaseCameraController();
  dispatchWaitIdle();
  UIApplication::sharedApplication().terminate();
  hostUI->wait(1);
  dispatchWaitIdle();
  hostUI.reset();
  app.reset();
  // The shared application was given the delegate at launch, so it is reset as well once the
  // fixture lets go of its own pointer.
  UIApplication::sharedApplication().reset();
  RunLoop::main().runUntil([] { return false; }, 0.1);
  dispatchWaitIdle();
  UIAccelerometer::sharedAccelerometer().setDelegate(nullptr);
  NSUserDefaults::resetStandardUserDefaults();
}

void HomeFixture::TearDown() {
  // Quit comes first, while the factories, the store and the folder still exist; the folder goes
  // last, after the store has been let go.
  quit();
  HomePageViewController::resetFactories();
  AppDelegate::setHomePageFactory(nullptr);
  AppDelegate::setAlbumViewControllerFactory(nullptr);
  DatabaseStack::setCurrent(nullptr);
  unsetenv("VORANDEL_PHOTO_LIBRARY");
  unsetenv("VORANDEL_LOCATION");
  RunLoop::main().reset();
  folder.reset();
}

void HomeFixture::tap(const std::shared_ptr<UIView>& v, double settle) {
  ASSERT_TRUE(v);
  const CGRect b = v->bounds();
  hostUI->tap(v->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr));
  hostUI->wait(settle);
}

bool HomeFixture::scrollIntoView(const std::shared_ptr<UIScrollView>& sv, const std::shared_ptr<UIView>& v) {
  const auto centre = [](const std::shared_ptr<UIView>& x) {
    const CGRect b = x->bounds();
    return x->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr);
  };
  const double half = v->bounds().size.width / 2, screen = app->window()->bounds().size.width;
  for (int attempt = 0; attempt < 12; ++attempt) {
    const CGPoint c = centre(v);
    // Only the horizontal extent counts. A view wider than the screen can never pass, so the
    // attempts are capped.
    if (c.x - half >= 0 && c.x + half <= screen) return true;
    const CGPoint row = centre(sv);
    // On a 320-wide screen, a view 80 wide centred at 400 wants a shift of -240, which is clamped
    // to -120. The finger goes from 160 to 40, and the view ends near 280, just inside the edge,
    // if nothing glides.
    const double dx = std::clamp(screen / 2 - c.x, -120.0, 120.0);
    hostUI->drag(CGPointMake(screen / 2, row.y), CGPointMake(screen / 2 + dx, row.y), 0.4, 12);
    wait(1.5);  // any glide after the finger lifts comes to rest
  }
  return false;
}

bool HomeFixture::swipeGuideTo(UserGuideViewController& guide, int page) {
  // There is one leftward swipe of 190 points whatever the page asked for, so `page` should be the
  // one that follows the current page.
  hostUI->drag(CGPointMake(250, 300), CGPointMake(60, 300), 0.2);
  return waitFor([&] { return guide.pageController()->currentPage() == page && !guide.scrollView()->isDecelerating(); });
}

}  // namespace htest
