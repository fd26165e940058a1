#pragma once
// The application delegate: the launch sequence, the local database stack, the screen class of
// the device, the button sounds, the one waiting overlay, the location of new photos, and the
// life-cycle callbacks. Every screen reaches it through AppDelegate::getInstance().
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/Services.h"
#include "platform/ui/alert.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

class QXProgressHUD;
class DatabaseStack;
class AlbumViewController;  // app/album
namespace platform {
class NSManagedObjectModel;
class NSPersistentStoreCoordinator;
class NSManagedObjectContext;
}  // namespace platform

// What the application delegate needs of the home screen (built in its own folder).
class HomePageServices {
 public:
  virtual ~HomePageServices() = default;
  // The album screen, made on first use and kept by the home screen (null until the album
  // screen exists in this build).
  virtual std::shared_ptr<platform::UIViewController> albumController() = 0;
};


class AppDelegate : public platform::UIApplicationDelegate,
                    public platform::UIAlertViewDelegate,
                    public platform::UsageStatisticsDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  AppDelegate();
  ~AppDelegate() override;

  // The shared application's delegate (null before UIApplicationMain made it).
  static std::shared_ptr<AppDelegate> getInstance();
  // The album screen itself, one for the app: made on the main thread on first use (a caller on
  // another thread waits for that) by the maker the album registers; null without a delegate or
  // a maker. The camera and the home screen call its store operations through it.
  static std::shared_ptr<AlbumViewController> currentAlbumViewController();
  // Makes the album screen from its interface-file name; set once by the album.
  using AlbumViewControllerFactory = std::function<std::shared_ptr<AlbumViewController>(const std::string& nibName)>;
  static void setAlbumViewControllerFactory(AlbumViewControllerFactory factory);
  // Makes the home screen from its interface-file name; set once by the program entry.
  using HomePageFactory = std::function<std::shared_ptr<platform::UIViewController>(const std::string& nibName)>;
  static void setHomePageFactory(HomePageFactory factory);
  // The first entry of the search for the user's documents folder, or empty optional.
  static std::optional<std::string> applicationDocumentsDirectory();

  bool isNewRatioOfScreen() const { return isNewRatioOfScreen_; }
  bool isIPhone5() const { return isIPhone5_; }
  std::shared_ptr<platform::UIWindow> window() const { return window_; }
  std::shared_ptr<platform::UIViewController> homePageController() const { return homePageController_; }
  std::shared_ptr<QXProgressHUD> loadingView() const { return loadingView_; }

  // The shared waiting overlay (main thread).
  void showWaitingAlert(const std::string& text);
  void closeWaitingAlert();
  void playFunctionBtnSound();
  void playDelBtnSound();
  void playNormalBtnSound();
  // Whether the sound was made (it is made on first play with sounds on).
  bool soundCreated(int which) const;
  // How many sounds were disposed of at termination.
  int disposedSoundCount() const { return disposedSounds_; }
  platform::CLLocationCoordinate2D location();
  void startRequestLocationService();
  bool hasLocationManager() const;

  // The database stack, each part made on first use.
  std::shared_ptr<platform::NSManagedObjectModel> managedObjectModel();
  std::shared_ptr<platform::NSPersistentStoreCoordinator> persistentStoreCoordinator();
  platform::NSManagedObjectContext* managedObjectContext();
  // Saves the main context when it has changes. A failed save is reported to the user and the
  // changes are kept (the program goes on).
  bool saveContext();
  DatabaseStack& database();

  // Application callbacks.
  bool applicationDidFinishLaunchingWithOptions(platform::UIApplication* app, const platform::Value& options) override;
  void applicationDidBecomeActive(platform::UIApplication* app) override;
  void applicationWillResignActive(platform::UIApplication* app) override;
  void applicationDidEnterBackground(platform::UIApplication* app) override;
  void applicationWillTerminate(platform::UIApplication* app) override;
  void applicationDidRegisterForRemoteNotificationsWithDeviceToken(platform::UIApplication* app,
                                                                   const std::vector<uint8_t>& token) override;
  void applicationDidFailToRegisterForRemoteNotificationsWithError(platform::UIApplication* app,
                                                                   const std::string& error) override {}
  void alertViewClickedButtonAtIndex(platform::UIAlertView*, int) override {}
  void alertViewDidDismissWithButtonIndex(platform::UIAlertView*, int) override {}

  // Whether the launch's background work (location, push registration, result controllers) ran.
  bool launchWorkDone() const { return launchWorkDone_.load(); }

  // The usage-statistics package asks for the application key (a setting).
  std::string appKey() override;
  // The device report's answer handlers (the answer is read and otherwise ignored).
  void requestFinished(int status, const std::string& body);
  void requestFailed() {}
  // The last address the device report was sent to (empty: none sent).
  const std::string& lastDeviceReportURL() const { return lastDeviceReportURL_; }

 private:
  struct Sound {
    std::string url;
    uint32_t soundId = 0;
  };
  void playSound(Sound& sound, const char* name, const char* ext);
  void workOutScreenClass();
  // `shown` (may be empty): called once the person dismissed the alert.
  void showFailure(const std::string& titleKey, const std::string& detail, std::function<void()> shown = nullptr);

  std::shared_ptr<platform::UIWindow> window_;
  std::shared_ptr<QXProgressHUD> loadingView_;
  std::shared_ptr<platform::UIViewController> homePageController_;
  std::mutex albumMutex_;
  std::shared_ptr<AlbumViewController> albumViewController_;
  Sound functionSound_, deleteSound_, normalSound_;
  int disposedSounds_ = 0;
  std::shared_ptr<platform::CLLocationManager> locationManager_;
  mutable std::mutex locationMutex_;
  bool locationAlertShown_ = false;
  std::unique_ptr<DatabaseStack> database_;
  std::atomic<bool> launchWorkDone_{false};
  bool isIPhone5_ = false, isNewRatioOfScreen_ = false;
  std::string lastDeviceReportURL_;
};
