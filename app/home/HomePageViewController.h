#pragma once
// The home screen: the app's root and the hub every feature is reached from. There is no
// navigation stack: each feature screen is made on first use from its interface file (or the
// "-legacy" twin on the short screen), kept, and shown by adding its view over the home view; it
// leaves by taking its view away, itself or through one of the delegate callbacks below.
//
// Start-up (viewDidLoad): the first-run guide once, then the legacy album's migration under a
// progress overlay, then the camera at once when the start-with-camera setting is on.
//
// Threads: views are touched on the main thread only. The migration runs on the high-priority
// global queue, the selector waits on the default-priority global queue, and the editor's and the
// collage's save and share callbacks arrive on background queues; each hands its view work back
// to the main queue. Completion blocks handed to the home screen run once, on the main queue.
//
// Every feature screen has a built-in maker; a maker given through the factories below replaces
// it (tests put light screens in their place). The selector is the album's image selector unless
// another one is given.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/album/AlbumViewController.h"
#include "app/camera/CameraViewController.h"
#include "app/collage/CollageViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/AppUpdater/UpdateImagesManage.h"
#include "app/home/Guide/UserGuideViewController.h"
#include "app/home/HomeImageSelector.h"
#include "app/share/ShareViewController.h"
#include "platform/ui/alert.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"


// The screen brought forward last (`currentWorkView`); 1 and 8 are not used.
enum WorkView : int32_t {
  WorkViewNone = 0,
  WorkViewHelp = 2,
  WorkViewRecommend = 3,
  WorkViewEditor = 4,
  WorkViewCollage = 5,
  WorkViewImageSelector = 6,
  WorkViewCamera = 7,
  WorkViewSettings = 9,
  WorkViewShare = 10,
  WorkViewAlbum = 11,
};

class HomePageViewController : public platform::UIViewController,
                               public HomePageServices,
                               public ImageEditViewControllerDelegate,
                               public CollageViewControllerDelegate,
                               public AlbumViewControllerDelegate,
                               public CameraViewControllerDelegate,
                               public UserGuideDelegate {
 public:
  using UIImagePtr = platform::UIImagePtr;
  using Block = std::function<void()>;

  // initWithNibName:bundle: ("HomePageViewController" or "HomePageViewController-legacy").
  explicit HomePageViewController(std::string nibName);
  ~HomePageViewController() override;

  // Makes the controller known to the application delegate.
  static void registerWithApplication();

  // ---- screens made elsewhere -------------------------------------------------------------
  // A maker of a feature screen from its interface-file name. Built in: "CameraViewController",
  // "ImageEditViewController", "CollageViewController", "ShareViewController",
  // "UserGuideViewController" (it closes through userGuideCloseGuideWithAnimation),
  // "HelpViewController", "SettingsViewController", "AppRecommendViewController" (these three
  // hand themselves back through their close callback). A factory given for one of them replaces
  // the built-in one; null brings the built-in one back.
  using ScreenFactory =
      std::function<std::shared_ptr<platform::UIViewController>(const std::string& nibName, HomePageViewController& home)>;
  static void setScreenFactory(const std::string& className, ScreenFactory factory);
  using SelectorFactory = std::function<std::shared_ptr<HomeImageSelector>(const std::string& nibName)>;
  static void setImageSelectorFactory(SelectorFactory factory);
  // Forgets every factory given (the built-in makers stay, the album's selector among them).
  static void resetFactories();

  // ---- screen getters: made on first use ----------------------------------------------------
  std::shared_ptr<AlbumViewController> albumViewController();
  std::shared_ptr<platform::UIViewController> albumController() override { return albumViewController(); }
  std::shared_ptr<CollageViewController> collageController();
  std::shared_ptr<HomeImageSelector> imageSelectorController();
  std::shared_ptr<ImageEditViewController> imageEditVC();
  std::shared_ptr<ShareViewController> shareViewController();
  std::shared_ptr<CameraViewController> cameraController();
  // The guide, help, settings and recommendation screens as they are now (null before their first
  // use and after they were handed back).
  std::shared_ptr<platform::UIViewController> userGuideCotroller() const { return userGuideCotroller_; }
  std::shared_ptr<platform::UIViewController> helpController() const { return helpController_; }
  std::shared_ptr<platform::UIViewController> recommendController() const { return recommendController_; }
  std::shared_ptr<platform::UIViewController> settingsViewController() const { return settingsViewController_; }
  // Whether a screen object exists now (without making it).
  bool hasCameraController() const { return cameraController_ != nullptr; }
  bool hasShareViewController() const;
  bool hasCollageController() const { return collageController_ != nullptr; }
  bool hasImageEditVC() const { return imageEditVC_ != nullptr; }
  bool hasAlbumController() const { return albumController_ != nullptr; }
  bool hasImageSelectorController() const { return imageSelectorController_ != nullptr; }

  // ---- life cycle ---------------------------------------------------------------------------
  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void didReceiveMemoryWarning() override;
  void viewDidUnload() override;

  // ---- start-up -----------------------------------------------------------------------------
  void checkStartCameraSettingAndGoOn();
  void showUserGuide();
  // userGuide:closeGuideWithAnimation: (the flag is not used).
  void userGuideCloseGuideWithAnimation(UserGuideViewController* guide, bool animated) override;
  // The guide's pages were tapped: nothing to show or hide on the home screen.
  void animationShowTopbarForUserGuide(UserGuideViewController* guide) override {}
  // The legacy migration; runs on a background queue.
  void migrateLegacy(const std::vector<UpdateImageDataPtr>& entries);
  // The background picture's number for a time in whole seconds since 1970 (1 to 5).
  static int backgroundPictureNumber(int64_t secondsSince1970);

  // ---- feature buttons ----------------------------------------------------------------------
  void cameraTapped(platform::UIResponder* sender);
  void HDRCameraTapped(platform::UIResponder* sender);
  void enterCamera(int mode);
  void collageTapped(platform::UIResponder* sender);
  void imageEditTapped(platform::UIResponder* sender);
  void helpTapped(platform::UIResponder* sender);
  void settingsTapped(platform::UIResponder* sender);
  void recommendTapped(platform::UIResponder* sender);
  // A zoomed-in screen (help, settings, recommendations) zoomed itself out and handed itself back
  // (main thread).
  void takeBackScreen(int32_t workView);
  void favoriteTapped(platform::UIResponder* sender);
  UIImagePtr latestImage();

  // ---- shutter ------------------------------------------------------------------------------
  void openCameraAnimation(Block completion);
  void closeCameraAnimation(Block swap, Block finishBlock);
  static platform::CGRect shutterFrame(bool upper, bool closed, bool tallScreen);

  // ---- hand-offs: the editor ----------------------------------------------------------------
  void imageEditViewControllerExtImageForEditSwitchBlock(ImageEditViewController* c, SwitchBlock block) override;
  // The plain form runs the completion only for a stored picture.
  void imageEditViewControllerEndEditImage(ImageEditViewController* c, const ExtImagePtr& image,
                                           std::function<void()> completionBlock) override;
  void imageEditViewControllerEndEditImageReporting(ImageEditViewController* c, const ExtImagePtr& image,
                                                    std::function<void(bool saved)> done) override;
  void exitImageEditViewController(ImageEditViewController* c) override;
  void imageEditViewControllerShareImage(ImageEditViewController* c, const ExtImagePtr& image, bool needSave) override;
  // ---- the collage --------------------------------------------------------------------------
  void collageViewControllerImagesForCollageBlock(CollageViewController* c, std::function<void()> block) override;
  void collageViewControllerImagesForCollageSwitchBlock(CollageViewController* c, std::function<void(bool)> block) override;
  void collageViewControllerIndexSwitchCollageBlock(CollageViewController* c, int index,
                                                    std::function<void(bool)> block) override;
  void collageViewControllerEndCollageImageFinishBlock(CollageViewController* c, ExtImagePtr image,
                                                       std::function<void()> finishBlock) override;
  void collageViewControllerEndCollageImageReporting(CollageViewController* c, ExtImagePtr image,
                                                     std::function<void(bool saved)> done) override;
  void shareImage(CollageViewController* c, ExtImagePtr image, bool change) override;
  void returnFromCollageViewController(CollageViewController* c) override;
  // ---- the album ----------------------------------------------------------------------------
  void albumViewControllerEditImage(AlbumViewController* album, const ExtImagePtr& image) override;
  void albumViewControllerCollage(AlbumViewController* album, const ExtImagePtr& image) override;
  void albumViewControllerShareImage(AlbumViewController* album, const ExtImagePtr& image) override;
  void jumpToCamera(AlbumViewController* album) override;
  // ---- the camera ---------------------------------------------------------------------------
  void jumpToAlbumFromCameraViewController(CameraViewController* camera) override;
  void closeCamera() override;
  // An HDR set of two or more exposures opens in the editor's HDR merge screen.
  void loadHDRMerginView(const ExtImagePtr& image);

  // Takes the camera screen's view away and lets the screen go (it is made again on next use).
  void releaseCameraController();

  // The pixel budget of a collage cell's replacement photo on this device.
  static double collageCellPixelBudget(const std::optional<std::string>& platformString);

  // ---- state --------------------------------------------------------------------------------
  int32_t currentWorkView() const { return currentWorkView_.load(); }
  void setCurrentWorkView(int32_t v) { currentWorkView_.store(v); }
  bool notFirstAppear() const { return notFirstAppear_; }
  // The progress overlay of a running migration (null when none runs).
  std::shared_ptr<platform::ProgressHUD> migrationHUD() const;
  // The views of the interface file, found by their tags (its only outlets are the two labels,
  // so lighter home screens that bind just those can load the same file).
  enum ViewTag : int {
    kBackgroundTag = 100,
    kElementsTag = 101,
    kCameraButtonTag = 102,
    kHDRCameraButtonTag = 103,
    kImageEditButtonTag = 104,
    kCollageButtonTag = 105,
    kFavoriteButtonTag = 106,
    kRecommendButtonTag = 107,
    kHelpButtonTag = 108,
    kSettingsButtonTag = 109,
  };
  std::shared_ptr<platform::UILabel> titleLabel, subtitleLabel;
  std::shared_ptr<platform::UIImageView> bgImageView;
  std::shared_ptr<platform::UIButton> settingsButton, recommendButton, cameraButton, hdrCameraButton, imageEditButton,
      collageButton, favariteButton;
  std::shared_ptr<platform::UIView> elementAnimationView;
  std::shared_ptr<platform::UIImageView> upAnimationView, downAnimationView;

 protected:
  // Switches the device's idle timer; always on the main thread (overridden by tests to watch).
  virtual void setIdleTimerDisabled(bool disabled);
  // Shows the migration's progress ("2 / 3") on its overlay (main thread).
  virtual void showMigrationProgress(const std::string& detail);

 private:
  std::shared_ptr<HomePageViewController> self();
  bool tallScreen() const;
  void findViews();
  std::string nibFor(const std::string& className) const;
  std::shared_ptr<platform::UIViewController> makeScreen(const std::string& className);
  void playFunctionSound();
  void startMigration(std::vector<UpdateImageDataPtr> entries);
  void readLegacyAlbum(bool checkEntries);
  // Help, settings or recommendations (made on first use) grow in over the home screen.
  void zoomIn(const std::string& className, int32_t workView);
  // Where the zoomed-in screen of `workView` is kept (null for any other screen).
  std::shared_ptr<platform::UIViewController>* zoomedSlot(int32_t workView);
  void closeUserGuide();
  // The selector request: configured by the caller, shown over `target`, waited for on a global
  // queue, acted on back on the main queue, then taken away.
  void requestOnePhoto(const std::shared_ptr<platform::UIView>& target, bool fade,
                       std::function<void(const ExtImagePtr&)> onResult);
  void requestCollagePhotos(const std::shared_ptr<platform::UIView>& target, bool fade,
                            std::function<void(const std::optional<std::vector<UIImagePtr>>&)> onResult);
  void showSelector(const std::shared_ptr<platform::UIView>& target, bool fade, Block whenShown);
  // Runs `block`, which brings the selector forward, on the next turn of the main queue (the
  // hand-offs' "on the main queue"); from the tap that asked for it, taps wait for the selector.
  void onNextTurn(Block block);
  // The selector set up to pick a collage's photos, two to nine.
  static void chooseForCollage(HomeImageSelector& selector, bool multiple, bool clearPrevious);
  // The selector laid over the collage screen, the collage's photos chosen in it; the collage.
  std::shared_ptr<CollageViewController> selectorOverCollage();
  // Drops the share screen: its last reference goes on the main thread, with its view.
  void dropShareViewController();
  void showShareScreen(const std::shared_ptr<ShareViewController>& share, const std::shared_ptr<platform::UIView>& over);
  void addScreenView(const std::shared_ptr<platform::UIViewController>& screen);
  void insertBelowShutter(const std::shared_ptr<platform::UIView>& v);

  std::shared_ptr<AlbumViewController> albumController_;
  std::shared_ptr<CollageViewController> collageController_;
  std::shared_ptr<HomeImageSelector> imageSelectorController_;
  std::shared_ptr<ImageEditViewController> imageEditVC_;
  mutable std::mutex shareMutex_;  // the editor's share callback swaps the screen off the main thread
  std::shared_ptr<ShareViewController> shareViewController_;
  std::shared_ptr<CameraViewController> cameraController_;
  std::shared_ptr<platform::UIViewController> userGuideCotroller_, helpController_, recommendController_,
      settingsViewController_;

  std::atomic<int32_t> currentWorkView_{WorkViewNone};
  bool notFirstAppear_ = false;
  std::unique_ptr<UpdateImagesManage> updateManager_;
  bool needMigrate_ = false;
  mutable std::mutex hudMutex_;
  std::shared_ptr<platform::ProgressHUD> hud_;
};
