/*
 * Starts the app and ties its life cycle to the database, location, sounds and device report.
 * Launch works out the screen class, builds the window and home page, opens the database context,
 * then hands slower work to a background queue that returns to the main thread for location. The
 * album screen, sounds, waiting overlay and database stack are made on first use and kept in the
 * delegate. Resigning active and terminating both save the context. Database failures travel back
 * through a weakly held callback to showFailure, which turns them into alerts. The album
 * controller, location manager and factories each sit behind a mutex, because callers may be on
 * other threads.
 */
#include "app/foundation/AppDelegate.h"

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "app/foundation/Album/SharedControllers.h"
#include "app/foundation/DeviceReport.h"
#include "app/foundation/General/IntendTextField.h"
#include "app/foundation/General/NetInfo.h"
#include "app/foundation/General/QXAlertView.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/DatabaseStack.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Context.h"
#include "platform/system/Device.h"

using namespace platform;

namespace {
// Guards both factories below. Users copy the factory out under the lock and call the copy after
// releasing it, so a factory may run long, or set another factory, without blocking on this mutex.
std::mutex gFactoryMutex;
AppDelegate::HomePageFactory gHomePageFactory;
AppDelegate::AlbumViewControllerFactory gAlbumFactory;

}  // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() {
  // Clears the current stack only when it is this delegate's own, so a stack that has since been
  // made current by someone else stays in place.
  if (database_ && DatabaseStack::current() == database_.get()) DatabaseStack::setCurrent(nullptr);
}

std::shared_ptr<AppDelegate> AppDelegate::getInstance() {
  // The cast gives nullptr when no delegate is set or the delegate is of another type; callers
  // have to check.
  return std::dynamic_pointer_cast<AppDelegate>(UIApplication::sharedApplication().delegate());
}

std::shared_ptr<AlbumViewController> AppDelegate::currentAlbumViewController() {
  auto self = getInstance();
  if (!self) return nullptr;
  {
    // The lock must be released before the dispatch_sync further down: the main thread takes the
    // same mutex inside make, so holding it while waiting would deadlock.
    std::lock_guard<std::mutex> lock(self->albumMutex_);
    if (self->albumViewController_) return self->albumViewController_;
  }
  // Screens are made on the main thread; a caller elsewhere waits for it.
  std::shared_ptr<AlbumViewController> album;
  // Checks again under the lock, since another caller may have made the controller in between.
  // Capturing by reference is sound only because both ways of running make finish before this
  // method returns.
  auto make = [&] {
    std::lock_guard<std::mutex> lock(self->albumMutex_);
    if (!self->albumViewController_) {
      AlbumViewControllerFactory factory;
      {
        std::lock_guard<std::mutex> factoryLock(gFactoryMutex);
        factory = gAlbumFactory;
      }
      // The factory runs with albumMutex_ held, so it must not call currentAlbumViewController
      // itself. With no factory set the result is nullptr and nothing is remembered, so a later
      // call tries again.
      if (factory) self->albumViewController_ = factory(self->isNewRatioOfScreen_ ? "AlbumViewController" : "AlbumViewController-legacy");
    }
    album = self->albumViewController_;
  };
  if (RunLoop::isMainThread()) make();
  else dispatch_sync(dispatch_get_main_queue(), make);
  return album;
}

void AppDelegate::setAlbumViewControllerFactory(AlbumViewControllerFactory factory) {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  gAlbumFactory = std::move(factory);
}

void AppDelegate::setHomePageFactory(HomePageFactory factory) {
  // Read once, during launch: a factory set after that has no effect on the home page already
  // shown.
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  gHomePageFactory = std::move(factory);
}

std::optional<std::string> AppDelegate::applicationDocumentsDirectory() { return applicationDocumentsPath(); }

// ---------------------------------------------------------------------------------------------
// Launch and life cycle

void AppDelegate::workOutScreenClass() {
  // A device without a platform name counts as an iPhone 5, so both flags become true. "iPod Touch
  // 5" sets only the ratio flag, and any other name sets neither, which leads to the 480-point
  // window and the "-legacy" screens.
  auto name = UIDeviceHardware::platformString();
  isNewRatioOfScreen_ = !name || *name == "iPhone 5" || *name == "iPod Touch 5";
  isIPhone5_ = !name || *name == "iPhone 5";
}

bool AppDelegate::applicationDidFinishLaunchingWithOptions(UIApplication* app, const Value&) {
  // Must come first: the window height and nib chosen below, and later the album's nib, depend on
  // the flags it sets.
  workOutScreenClass();
  app->setApplicationIconBadgeNumber(0);
  UsageStatistics::startWithAppkey(appKey(), 1, this);
  UsageStatistics::updateOnlineConfig();
  UsageStatistics::checkUpdate();
  app->setStatusBarHidden(true);

  registerFoundationViewClasses();
  window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 568));
  std::string nib = "HomePageViewController";
  if (!isNewRatioOfScreen_) {
    window_->setFrame(CGRectMake(0, 0, 320, 480));
    nib = "HomePageViewController-legacy";
  }
  HomePageFactory factory;
  {
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    factory = gHomePageFactory;
  }
  // Without a factory a plain view controller with the nib name stands in, so the window still
  // gets a root.
  homePageController_ = factory ? factory(nib) : std::make_shared<UIViewController>(nib);
  window_->setRootViewController(homePageController_);
  window_->makeKeyAndVisible();

  // The returned context is not needed here; the call makes the database stack now. It comes after
  // the window is visible, so a failure alert has a window to appear in, and before the background
  // block, which would otherwise race to create the stack.
  managedObjectContext();

  // Held weakly so that queued work does not keep the delegate alive. shared_from_this requires
  // that the delegate is already owned by a shared_ptr.
  std::weak_ptr<AppDelegate> weak = shared_from_this();
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), [weak] {
    auto self = weak.lock();
    if (!self) return;
    // Waits for the main thread, which is still inside this launch method, so location starts only
    // after launch has returned. Running this block synchronously from the main thread would
    // deadlock.
    dispatch_sync(dispatch_get_main_queue(), [self] { self->startRequestLocationService(); });
    // Remote notifications of the badge, sound and alert kinds; the token comes back to the
    // application delegate on the main thread.
    registerForRemoteNotificationTypes(7);
    warmSharedFetchedResultsControllers();
    // Set last, so true means that the location request, the notification registration and the
    // warming calls have all returned.
    self->launchWorkDone_ = true;
  });
  return true;
}

void AppDelegate::applicationDidBecomeActive(UIApplication* app) {
  app->setApplicationIconBadgeNumber(0);
  UsageStatistics::event("APP_START");
  std::lock_guard<std::mutex> lock(locationMutex_);
  if (!locationManager_) locationManager_ = std::make_shared<CLLocationManager>();
}

void AppDelegate::applicationWillResignActive(UIApplication*) { saveContext(); }

void AppDelegate::applicationDidEnterBackground(UIApplication*) {
  NSNotificationCenter::defaultCenter().postNotificationName("ApplicationDidEnterBackground");
}

void AppDelegate::applicationWillTerminate(UIApplication*) {
  for (Sound* s : {&functionSound_, &deleteSound_, &normalSound_}) {
    // An empty url marks a sound that was not created, or is already disposed. Clearing it below
    // makes a second termination call skip the sound instead of disposing its id twice.
    if (s->url.empty()) continue;
    AudioServicesDisposeSystemSoundID(s->soundId);
    s->url.clear();
    s->soundId = 0;
    ++disposedSounds_;
  }
  saveContext();
}

std::string AppDelegate::appKey() { return SettingsModel::getInstance().usageStatisticsAppKey(); }

// ---------------------------------------------------------------------------------------------
// Location

void AppDelegate::startRequestLocationService() {
  if (CLLocationManager::locationServicesEnabled()) {
    std::lock_guard<std::mutex> lock(locationMutex_);
    if (!locationManager_) {
      locationManager_ = std::make_shared<CLLocationManager>();
      locationManager_->setDistanceFilter(100);
      locationManager_->setDesiredAccuracy(kCLLocationAccuracyKilometer);
    }
    locationManager_->startUpdatingLocation();
    return;
  }
  SettingsModel& settings = SettingsModel::getInstance();
  // The alert appears only while location services are off, and only if neither the stored mark
  // nor this run's flag says that it was shown before.
  if (settings.alertKey() || locationAlertShown_) return;
  NSBundle& bundle = NSBundle::mainBundle();
  auto alert = std::make_shared<UIAlertView>(
      bundle.localizedStringForKey("Allow Location Services", ""),
      bundle.localizedStringForKey("You need allow the using of location services when importing photos.", ""),
      // Its button does nothing: no delegate, so the alert never points at a delegate that is gone.
      nullptr, bundle.localizedStringForKey("OK", ""));
  alert->show();
  // Shown once: a mark the settings file refused holds for this run, and the next start asks again.
  locationAlertShown_ = true;
  const SettingWrite w = settings.setAlertKey("SHOW_ALERT");
  if (!w.inPlace()) NSLog("the location alert's mark could not be kept (%@)", w.reason());
}

bool AppDelegate::hasLocationManager() const {
  std::lock_guard<std::mutex> lock(locationMutex_);
  return locationManager_ != nullptr;
}

CLLocationCoordinate2D AppDelegate::location() {
  // Services off, permission denied, no manager yet and no position yet all give the same default
  // coordinate, so a caller cannot tell these cases apart from the result.
  if (!CLLocationManager::locationServicesEnabled() ||
      CLLocationManager::authorizationStatus() == kCLAuthorizationStatusDenied)
    return {};
  std::lock_guard<std::mutex> lock(locationMutex_);
  if (!locationManager_) return {};
  auto last = locationManager_->location();
  return last ? last->coordinate : CLLocationCoordinate2D{};
}

// ---------------------------------------------------------------------------------------------
// Sounds and the waiting overlay

void AppDelegate::playSound(Sound& sound, const char* name, const char* ext) {
  // With the sound setting off nothing is even loaded; the first press after it is turned on
  // creates the sound.
  if (!SettingsModel::getInstance().bMusic()) return;
  if (sound.url.empty()) {
    auto url = NSBundle::mainBundle().URLForResource(name, ext);
    if (!url) return;  // missing resource: tried again next time
    SystemSoundID id = 0;
    if (AudioServicesCreateSystemSoundID(*url, &id) != 0) return;
    // Stored only after creation succeeded, since a filled url is what marks the id as usable. A
    // failed creation leaves it empty and is tried again at the next press.
    sound.url = *url;
    sound.soundId = id;
  }
  AudioServicesPlaySystemSound(sound.soundId);
}

void AppDelegate::playFunctionBtnSound() { playSound(functionSound_, "funcBtn", "wav"); }
void AppDelegate::playDelBtnSound() { playSound(deleteSound_, "delBtn", "aif"); }
void AppDelegate::playNormalBtnSound() { playSound(normalSound_, "hit", "wav"); }

bool AppDelegate::soundCreated(int which) const {
  // 0 is the function sound, 1 the delete sound, and any other number the normal one.
  const Sound* s = which == 0 ? &functionSound_ : which == 1 ? &deleteSound_ : &normalSound_;
  return !s->url.empty();
}

void AppDelegate::showWaitingAlert(const std::string& text) {
  if (!loadingView_) loadingView_ = std::make_shared<QXProgressHUD>("");
  // Empty text falls back to the localized "Waiting..."; the overlay is reused, so its text is set
  // anew on each showing.
  std::string shown = text.empty() ? NSBundle::mainBundle().localizedStringForKey("Waiting...", "") : text;
  loadingView_->progressMessage()->setText(shown);
  loadingView_->show();
}

void AppDelegate::closeWaitingAlert() {
  if (loadingView_) loadingView_->dismiss();
}

// ---------------------------------------------------------------------------------------------
// Database

DatabaseStack& AppDelegate::database() {
  if (!database_) {
    // The stack belongs to the delegate and keeps this callback, so a strong pointer would form a
    // cycle and neither would be freed. Once the delegate is gone, failures reported through it
    // are dropped.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    database_ = std::make_unique<DatabaseStack>(
        [weak](const std::string& titleKey, const std::string& detail, std::function<void()> shown) {
          if (auto self = weak.lock()) self->showFailure(titleKey, detail, std::move(shown));
        });
    DatabaseStack::setCurrent(database_.get());
  }
  return *database_;
}

std::shared_ptr<NSManagedObjectModel> AppDelegate::managedObjectModel() { return database().managedObjectModel(); }
std::shared_ptr<NSPersistentStoreCoordinator> AppDelegate::persistentStoreCoordinator() {
  return database().persistentStoreCoordinator();
}
NSManagedObjectContext* AppDelegate::managedObjectContext() { return database().managedObjectContext(); }
// Does not create a stack just to save: without one there is nothing to store, and that counts as
// success.
bool AppDelegate::saveContext() { return database_ ? database_->saveContext() : true; }

namespace {
// An alert whose dismissal by the person (its OK) is what a start waits for before it lets go of
// what the alert tells: dismissed, it hands `shown` to a background queue (it may remove files).
class ShownOnDismissAlert : public UIAlertView {
 public:
  ShownOnDismissAlert(std::string title, std::string message, std::string ok, std::function<void()> shown)
      : UIAlertView(std::move(title), std::move(message), nullptr, std::move(ok)), shown_(std::move(shown)) {}
  void dismissWithClickedButtonIndex(int index, bool animated) override {
    // Read before the base class dismisses the alert, because afterwards it no longer tells
    // whether the person had it on screen. Dismissing an alert that is not visible does not call
    // shown_.
    const bool wasVisible = visible();
    UIAlertView::dismissWithClickedButtonIndex(index, animated);
    if (!wasVisible || !shown_) return;
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), std::move(shown_));
    // A moved-from std::function has an unspecified state, so it is emptied explicitly; the check
    // above then keeps a repeated dismissal from running the callback twice.
    shown_ = nullptr;
  }

 private:
  std::function<void()> shown_;
};
}  // namespace

void AppDelegate::showFailure(const std::string& titleKey, const std::string& detail, std::function<void()> shown) {
  // Captures copies, because off the main thread the block is queued and runs after this method's
  // arguments are gone.
  auto show = [titleKey, detail, shown = std::move(shown)] {
    NSBundle& bundle = NSBundle::mainBundle();
    // A short title the alert's one line holds; the message says what happened and what to do,
    // with the system's words in it where it has a place for them, else after it.
    std::string message = bundle.localizedStringForKey(titleKey, "");
    // With detail "disk full", a message "Not saved: %@" becomes "Not saved: disk full", while
    // "Not saved." gets a blank line and then "disk full". The title is looked up under the same
    // key with "Title" appended, so each failure key needs two localized strings.
    if (message.find("%@") != std::string::npos) message = formatString(message, {detail});
    else if (!detail.empty()) message += "\n\n" + detail;
    // A notice never shown (no window, or the app ended first) leaves `shown` uncalled: what it
    // tells is told again at the next start.
    auto alert = std::make_shared<ShownOnDismissAlert>(bundle.localizedStringForKey(titleKey + "Title", ""), message,
                                                       bundle.localizedStringForKey("OK", ""), shown);
    alert->show();
  };
  if (RunLoop::isMainThread()) show();
  else dispatch_async(dispatch_get_main_queue(), show);
}

// ---------------------------------------------------------------------------------------------
// Device report

void AppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication* app,
                                                                              const std::vector<uint8_t>& token) {
  std::string server = SettingsModel::getInstance().recommendServerAddress();
  if (server.empty()) return;  // no server configured: nothing is sent
  DeviceReportValues v;
  v.token = token;
  // Uses the same two conditions as location(), so with services off or permission denied the
  // coordinate is left unset rather than filled with the default one.
  if (CLLocationManager::locationServicesEnabled() &&
      CLLocationManager::authorizationStatus() != kCLAuthorizationStatusDenied) {
    CLLocationCoordinate2D c = location();
    v.coordinate = std::make_pair(c.latitude, c.longitude);
  }
  if (auto provider = CTTelephonyNetworkInfo().subscriberCellularProvider()) v.carrier = provider->carrierName;
  v.deviceString = UIDeviceHardware::deviceString();
  v.osVersion = UIDevice::currentDevice().systemVersion();
  CGRect screen = UIScreen::mainScreen().bounds();
  int scale = static_cast<int>(UIScreen::mainScreen().scale());
  // Points times scale gives pixels: 320 by 568 points at scale 2 is reported as 640 by 1136.
  v.screenWidthPixels = static_cast<int>(screen.size.width) * scale;
  v.screenHeightPixels = static_cast<int>(screen.size.height) * scale;
  v.netType = NetInfo::getNetInfo().getNetType();
  auto url = deviceReportURL(server, v);
  if (!url) return;
  // Recorded before sending, so it holds the last address tried, whatever the outcome.
  lastDeviceReportURL_ = *url;
  std::weak_ptr<AppDelegate> weak = shared_from_this();
  sendDeviceReport(*url, [weak](int status, std::string body) {
    auto self = weak.lock();
    if (!self) return;
    // Only status 0 counts as a failure; any other status, such as 404 or 500, goes to
    // requestFinished with its body.
    if (status == 0) self->requestFailed();
    else self->requestFinished(status, body);
  });
}

void AppDelegate::requestFinished(int, const std::string& body) {
  PlistResult parsed = parseJSON(body);
  (void)parsed;  // the answer is not used
}
