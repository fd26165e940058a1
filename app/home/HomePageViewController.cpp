/*
 * Runs the home screen: it makes the feature screens on first use, moves them in and out of the
 * home view and decides what happens at start. A start passes through the user guide or the import
 * of legacy photos when one is due, then reaches the check that may open the camera. Picture
 * requests share one selector: the choice is read on a background queue, and the receiving screen
 * is placed on the main queue before the selector leaves. currentWorkView_ names the screen last
 * brought forward, and a memory warning uses it to decide what to release.
 */
#include "app/home/HomePageViewController.h"

#include <cmath>

#include "app/foundation/General/QXAlertView.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "app/home/AlbumImageSelector.h"
#include "app/home/Guide/HelpViewController.h"
#include "app/home/Recommend/AppRecommendViewController.h"
#include "app/home/Settings/SettingsViewController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

// Guards both factory stores below. It is held for a lookup or a change and not while a factory
// runs, so a factory may itself call setScreenFactory() without locking this non-recursive mutex
// twice.
std::mutex gFactoriesMutex;
std::map<std::string, HomePageViewController::ScreenFactory>& screenFactories() {
  // Allocated once and not deleted, so the map remains usable by code that still runs while static
  // objects are being destroyed.
  static auto* map = new std::map<std::string, HomePageViewController::ScreenFactory>();
  return *map;
}
// An empty function here means that the default AlbumImageSelector is used.
HomePageViewController::SelectorFactory& selectorFactory() {
  static auto* f = new HomePageViewController::SelectorFactory();
  return *f;
}

// The zoomed-in screens zoom themselves out and then hand themselves back.
template <class Screen>
HomePageViewController::ScreenFactory zoomedScreenMaker(int32_t workView) {
  return [workView](const std::string& nib, HomePageViewController& home) {
    auto screen = std::make_shared<Screen>(nib);
    // The home screen owns the screen, and the screen owns its close callback. A strong reference
    // in that callback would close a cycle, and neither would ever be freed.
    std::weak_ptr<HomePageViewController> weak = std::static_pointer_cast<HomePageViewController>(home.shared_from_this());
    screen->setCloseCallback([weak, workView] {
      if (auto s = weak.lock()) s->takeBackScreen(workView);
    });
    return screen;
  };
}

// A registered factory wins over the built-in one of the same name, and an unknown name gives
// nullptr. The result is a copy, so it stays valid after the lock is gone even if the entry is
// replaced or erased.
HomePageViewController::ScreenFactory factoryFor(const std::string& className) {
  std::lock_guard<std::mutex> lock(gFactoriesMutex);
  auto it = screenFactories().find(className);
  if (it != screenFactories().end()) return it->second;
  // The screens built with the app.
  if (className == "CameraViewController")
    return [](const std::string& nib, HomePageViewController&) { return std::make_shared<CameraViewController>(nib); };
  if (className == "ImageEditViewController")
    return [](const std::string& nib, HomePageViewController&) { return std::make_shared<ImageEditViewController>(nib); };
  if (className == "CollageViewController")
    return [](const std::string& nib, HomePageViewController&) { return std::make_shared<CollageViewController>(nib); };
  if (className == "ShareViewController")
    return [](const std::string& nib, HomePageViewController&) { return std::make_shared<ShareViewController>(nib); };
  if (className == "UserGuideViewController")
    return [](const std::string& nib, HomePageViewController& home) {
      auto guide = std::make_shared<UserGuideViewController>(nib);
      guide->setDelegate(std::static_pointer_cast<HomePageViewController>(home.shared_from_this()));
      return guide;
    };
  if (className == "HelpViewController") return zoomedScreenMaker<HelpViewController>(WorkViewHelp);
  if (className == "SettingsViewController") return zoomedScreenMaker<SettingsViewController>(WorkViewSettings);
  if (className == "AppRecommendViewController")
    return zoomedScreenMaker<AppRecommendViewController>(WorkViewRecommend);
  return nullptr;
}

std::string localized(const std::string& key) { return NSBundle::mainBundle().localizedStringForKey(key, ""); }

}  // namespace

HomePageViewController::HomePageViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

HomePageViewController::~HomePageViewController() = default;

// Gives AppDelegate a maker for this class. It returns a shared_ptr, which self() depends on: a
// home screen made in another way could not hand out references to itself.
void HomePageViewController::registerWithApplication() {
  AppDelegate::setHomePageFactory(
      [](const std::string& nib) { return std::make_shared<HomePageViewController>(nib); });
}

// An empty factory erases the entry, which brings the built-in screen back. Screens that are
// already made are not touched.
void HomePageViewController::setScreenFactory(const std::string& className, ScreenFactory factory) {
  std::lock_guard<std::mutex> lock(gFactoriesMutex);
  if (factory) screenFactories()[className] = std::move(factory);
  else screenFactories().erase(className);
}

void HomePageViewController::setImageSelectorFactory(SelectorFactory factory) {
  std::lock_guard<std::mutex> lock(gFactoriesMutex);
  selectorFactory() = std::move(factory);
}

void HomePageViewController::resetFactories() {
  std::lock_guard<std::mutex> lock(gFactoriesMutex);
  screenFactories().clear();
  selectorFactory() = nullptr;
}

// Works only while a shared_ptr owns the object, so neither this nor the getters that use it may
// be called from the constructor.
std::shared_ptr<HomePageViewController> HomePageViewController::self() {
  return std::static_pointer_cast<HomePageViewController>(shared_from_this());
}

// Without an application delegate the tall layout is assumed.
bool HomePageViewController::tallScreen() const {
  auto app = AppDelegate::getInstance();
  return !app || app->isNewRatioOfScreen();
}

// On a short screen "ShareViewController" becomes "ShareViewController-legacy"; on a tall one the
// class name is the nib name.
std::string HomePageViewController::nibFor(const std::string& className) const {
  return tallScreen() ? className : className + "-legacy";
}

// The result has the base type, and several getters cast it back to the class they need. A
// registered factory that returns some other type therefore gives those getters a null screen,
// just as a missing factory does.
std::shared_ptr<UIViewController> HomePageViewController::makeScreen(const std::string& className) {
  auto factory = factoryFor(className);
  if (!factory) {
    NSLog("no screen is plugged in for %@", className);
    return nullptr;
  }
  return factory(nibFor(className), *this);
}

void HomePageViewController::playFunctionSound() {
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
}

void HomePageViewController::setIdleTimerDisabled(bool disabled) {
  UIApplication::sharedApplication().setIdleTimerDisabled(disabled);
}

// ---------------------------------------------------------------------------------------------
// Getters: each screen is made once, on first use. Screens are made on the main thread; a caller
// on another thread (the editor's and the collage's background callbacks) waits for that.

std::shared_ptr<AlbumViewController> HomePageViewController::albumViewController() {
  // The thread is tested because dispatch_sync to the main queue from the main thread would
  // deadlock. Since the call waits, the block may write to the local `album` by reference. A
  // background caller must not hold a lock that the main thread could be waiting for.
  if (!RunLoop::isMainThread()) {
    std::shared_ptr<AlbumViewController> album;
    auto weak = std::weak_ptr<HomePageViewController>(self());
    dispatch_sync(dispatch_get_main_queue(), [&album, weak] {
      if (auto s = weak.lock()) album = s->albumViewController();
    });
    return album;
  }
  // A null album is not remembered as an answer: the next call asks the application again.
  if (!albumController_) {
    // The album is one for the app (the camera saves through the same one).
    albumController_ = AppDelegate::currentAlbumViewController();
    if (albumController_) albumController_->setAlbumDelegate(this);
  }
  return albumController_;
}

std::shared_ptr<CollageViewController> HomePageViewController::collageController() {
  if (!collageController_) {
    // If the screen cannot be made, the member stays null and the next call tries again. The
    // delegate is set once, when the screen is made.
    collageController_ = std::dynamic_pointer_cast<CollageViewController>(makeScreen("CollageViewController"));
    if (collageController_) collageController_->setDelegate(this);
  }
  return collageController_;
}

std::shared_ptr<HomeImageSelector> HomePageViewController::imageSelectorController() {
  if (!imageSelectorController_) {
    SelectorFactory factory;
    {
      // The factory is copied under the lock and called after it is released.
      std::lock_guard<std::mutex> lock(gFactoriesMutex);
      factory = selectorFactory();
    }
    imageSelectorController_ = factory ? factory(nibFor("ImageSelectorViewController"))
                                       : std::make_shared<AlbumImageSelector>(nibFor("ImageSelectorViewController"));
  }
  return imageSelectorController_;
}

std::shared_ptr<ImageEditViewController> HomePageViewController::imageEditVC() {
  if (!imageEditVC_) {
    imageEditVC_ = std::dynamic_pointer_cast<ImageEditViewController>(makeScreen("ImageEditViewController"));
    if (imageEditVC_) imageEditVC_->setDelegate(std::static_pointer_cast<ImageEditViewControllerDelegate>(self()));
  }
  return imageEditVC_;
}

// shareMutex_ guards the member because callers may be on other threads. An existing screen is
// returned at once, a background caller waits for the main thread, and the screen is built outside
// the lock, so code that runs while it is built can call hasShareViewController() without blocking
// itself.
std::shared_ptr<ShareViewController> HomePageViewController::shareViewController() {
  {
    std::lock_guard<std::mutex> lock(shareMutex_);
    if (shareViewController_) return shareViewController_;
  }
  if (!RunLoop::isMainThread()) {
    std::shared_ptr<ShareViewController> share;
    auto weak = std::weak_ptr<HomePageViewController>(self());
    dispatch_sync(dispatch_get_main_queue(), [&share, weak] {
      if (auto s = weak.lock()) share = s->shareViewController();
    });
    return share;
  }
  auto share = std::dynamic_pointer_cast<ShareViewController>(makeScreen("ShareViewController"));
  std::lock_guard<std::mutex> lock(shareMutex_);
  // The member is tested again because the lock was not held while the screen was built. If one
  // has been stored meanwhile, it is kept and the new one dropped, so callers all get the same
  // screen.
  if (!shareViewController_) shareViewController_ = std::move(share);
  return shareViewController_;
}

// Answers without making the screen, which shareViewController() would do.
bool HomePageViewController::hasShareViewController() const {
  std::lock_guard<std::mutex> lock(shareMutex_);
  return shareViewController_ != nullptr;
}

std::shared_ptr<CameraViewController> HomePageViewController::cameraController() {
  if (!cameraController_) {
    cameraController_ = std::dynamic_pointer_cast<CameraViewController>(makeScreen("CameraViewController"));
    if (cameraController_) cameraController_->setDelegate(std::static_pointer_cast<CameraViewControllerDelegate>(self()));
  }
  return cameraController_;
}

// The view is taken off before the controller is let go, since the home view would otherwise keep
// it on the screen without its controller. The next cameraController() call builds a new camera.
void HomePageViewController::releaseCameraController() {
  if (cameraController_ && cameraController_->isViewLoaded() && cameraController_->view()->superview())
    cameraController_->view()->removeFromSuperview();
  cameraController_.reset();
}

void HomePageViewController::dropShareViewController() {
  std::shared_ptr<ShareViewController> old;
  {
    std::lock_guard<std::mutex> lock(shareMutex_);
    // The move empties the member under the lock, so from here on shareViewController() makes a
    // new screen. The old one is taken down outside the lock.
    old = std::move(shareViewController_);
  }
  if (!old) return;
  // The screen's workers reach it only through weak references on the main queue; its last
  // reference goes there too, queued behind whatever they have already handed back.
  auto release = [old = std::move(old)]() mutable {
    if (old->isViewLoaded() && old->view()->superview()) old->view()->removeFromSuperview();
    old.reset();
  };
  // `release` is moved into the queue and not copied, so this thread keeps no reference of its own
  // that could turn out to be the last.
  if (RunLoop::isMainThread()) release();
  else dispatch_async(dispatch_get_main_queue(), std::move(release));
}


// ---------------------------------------------------------------------------------------------
// Life cycle

void HomePageViewController::bindNib(NibBinder& b) {
  b.outlet("titleLabel", titleLabel);
  b.outlet("subtitleLabel", subtitleLabel);
}

// Finds the views by tag and connects the buttons. A tag missing from the loaded nib, or one on a
// view of another class, leaves a null member and an unconnected action, so later code tests these
// members before use.
void HomePageViewController::findViews() {
  auto root = view();
  auto button = [&root](int tag) { return std::dynamic_pointer_cast<UIButton>(root->viewWithTag(tag)); };
  bgImageView = std::dynamic_pointer_cast<UIImageView>(root->viewWithTag(kBackgroundTag));
  elementAnimationView = root->viewWithTag(kElementsTag);
  cameraButton = button(kCameraButtonTag);
  hdrCameraButton = button(kHDRCameraButtonTag);
  imageEditButton = button(kImageEditButtonTag);
  collageButton = button(kCollageButtonTag);
  favariteButton = button(kFavoriteButtonTag);
  recommendButton = button(kRecommendButtonTag);
  settingsButton = button(kSettingsButtonTag);
  using Action = void (HomePageViewController::*)(UIResponder*);
  // The table drives the connection below; a new feature button needs a row here as well as its
  // tag. Help has a row but no member, as nothing else here refers to its button.
  const std::pair<int, Action> actions[] = {
      {kCameraButtonTag, &HomePageViewController::cameraTapped},
      {kHDRCameraButtonTag, &HomePageViewController::HDRCameraTapped},
      {kImageEditButtonTag, &HomePageViewController::imageEditTapped},
      {kCollageButtonTag, &HomePageViewController::collageTapped},
      {kFavoriteButtonTag, &HomePageViewController::favoriteTapped},
      {kSettingsButtonTag, &HomePageViewController::settingsTapped},
      {kRecommendButtonTag, &HomePageViewController::recommendTapped},
      {kHelpButtonTag, &HomePageViewController::helpTapped},
  };
  // The buttons sit in the view that the home screen owns, so their actions hold the home screen
  // weakly to avoid a cycle.
  std::weak_ptr<HomePageViewController> weak = self();
  for (const auto& [tag, action] : actions)
    if (auto b = button(tag))
      b->addTarget(this, [weak, action = action](UIControl* sender) {
        if (auto s = weak.lock()) ((*s).*action)(sender);
      }, UIControlEventTouchUpInside);
}

// The first run shows the guide, and the first load of a later run looks for legacy photos to
// import. When the view is loaded again in the same run, neither happens. The camera check at the
// end is made here only if neither the guide nor the import is under way, since each of those
// makes it when it finishes.
void HomePageViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  findViews();
  // Exclusive touch keeps two feature buttons from being pressed at the same time, which would
  // start two screen changes.
  for (auto* b : {&settingsButton, &recommendButton, &cameraButton, &hdrCameraButton, &imageEditButton, &collageButton,
                  &favariteButton})
    if (*b) (*b)->setExclusiveTouch(true);

  SettingsModel& settings = SettingsModel::getInstance();
  // Read into a local before the mark is written below, because the end of this method still needs
  // to know whether this was the first run.
  const bool firstRun = !settings.firstUseString().has_value();
  bool migrating = false;
  if (firstRun) {
    showUserGuide();
    // A mark the settings file refused only means the guide shows again at the next start.
    const SettingWrite w = settings.setFirstUseString("nofirst");
    if (!w.inPlace()) NSLog("the first start's mark could not be kept (%@)", w.reason());
  } else if (!notFirstAppear_) {
    readLegacyAlbum(true);
    if (needMigrate_) {
      // The list can be dereferenced here, because readLegacyAlbum(true) has cleared needMigrate_
      // if the list was absent or empty.
      startMigration(*updateManager_->updateImageDatas());
      migrating = true;
    }
    // startMigration() takes the entries by value, so the manager can go while the import is still
    // running.
    updateManager_.reset();
    notFirstAppear_ = true;
  }

  const bool tall = tallScreen();
  upAnimationView = std::make_shared<UIImageView>(
      UIImage::imageNamed(tall ? "shutter_back_up~568h.png" : "shutter_back_up.png"));
  downAnimationView = std::make_shared<UIImageView>(
      UIImage::imageNamed(tall ? "shutter_back_down~568h.png" : "shutter_back_down.png"));
  upAnimationView->setFrame(shutterFrame(true, false, tall));
  downAnimationView->setFrame(shutterFrame(false, false, tall));
  view()->addSubview(upAnimationView);
  view()->addSubview(downAnimationView);
  // The halves wait hidden in their open places until closeCameraAnimation() shows them.
  upAnimationView->setHidden(true);
  downAnimationView->setHidden(true);

  if (!firstRun && !migrating) checkStartCameraSettingAndGoOn();
}

// With `checkEntries` false, needMigrate_ may stay true for an empty list. closeUserGuide(), which
// follows that path, makes the same test just before it would start the import.
void HomePageViewController::readLegacyAlbum(bool checkEntries) {
  updateManager_ = std::make_unique<UpdateImagesManage>();
  needMigrate_ = updateManager_->loadImageDatas();
  if (needMigrate_ && checkEntries) {
    const auto& entries = updateManager_->updateImageDatas();
    if (!entries || entries->empty()) needMigrate_ = false;
  }
}

// Maps a time to a picture from 1 to 5. The remainder is 0 to 5 and 0 becomes 1, so 12 gives 1, 13
// gives 1 and 17 gives 5. Adding 6 keeps times before 1970 in range: -1 gives 5, where a plain
// remainder would be -1.
int HomePageViewController::backgroundPictureNumber(int64_t secondsSince1970) {
  int n = static_cast<int>(((secondsSince1970 % 6) + 6) % 6);
  return n == 0 ? 1 : n;
}

void HomePageViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  const int n = backgroundPictureNumber(static_cast<int64_t>(std::floor(timeIntervalSince1970Now())));
  // At second 1000 the remainder is 4, so a tall screen asks for "home_back_4~568h" and a short
  // one for "home_back_4". If the bundle has no such file, the background is left without a
  // picture.
  const std::string name = formatString("home_back_%d%@", {n, std::string(tallScreen() ? "~568h" : "")});
  if (bgImageView) {
    auto path = NSBundle::mainBundle().pathForResource(name, "jpg");
    bgImageView->setImage(path ? UIImage::imageWithContentsOfFile(*path) : nullptr);
  }
  // The views are copied into locals so that the animation holds them itself and does not depend
  // on members that viewDidUnload() may clear.
  auto v = view();
  auto elements = elementAnimationView;
  if (elements) elements->setAlpha(0);
  v->setAlpha(0);
  UIView::animateWithDuration(0.6, [v, elements] {
    if (elements) elements->setAlpha(1);
    v->setAlpha(1);
  });
}

// The next load finds the views again by tag, and the getters make the released screens anew.
// notFirstAppear_ is left as it is, so a second load does not repeat the legacy import.
void HomePageViewController::viewDidUnload() {
  titleLabel.reset();
  subtitleLabel.reset();
  bgImageView.reset();
  settingsButton.reset();
  recommendButton.reset();
  cameraButton.reset();
  hdrCameraButton.reset();
  imageEditButton.reset();
  collageButton.reset();
  favariteButton.reset();
  elementAnimationView.reset();
  userGuideCotroller_.reset();
  imageEditVC_.reset();
  helpController_.reset();
  recommendController_.reset();
  albumController_.reset();
  imageSelectorController_.reset();
  cameraController_.reset();
  settingsViewController_.reset();
  upAnimationView.reset();
  downAnimationView.reset();
  UIViewController::viewDidUnload();
}

// Keeps what the current screen and the ones behind it need. With WorkViewShare, for instance, the
// album, the collage, the editor and the share screen stay, while the camera, help,
// recommendation, settings and guide screens go. A new screen needs its own line here and a place
// in the lists of the screens it works with.
void HomePageViewController::didReceiveMemoryWarning() {
  UIViewController::didReceiveMemoryWarning();
  const int32_t work = currentWorkView_.load();
  NSLog("currentWorkView is %d", work);
  // While no screen has been recorded nothing is released, so a guide shown at the start is kept.
  if (work == WorkViewNone) return;
  auto in = [work](std::initializer_list<int32_t> keep) {
    for (int32_t k : keep)
      if (k == work) return true;
    return false;
  };
  if (!in({WorkViewCamera})) cameraController_.reset();
  if (albumController_ && !in({WorkViewCollage, WorkViewImageSelector, WorkViewCamera, WorkViewShare, WorkViewAlbum})) {
    // The application shares this album, so dropping the reference here need not free it. Its
    // latest picture is therefore cleared explicitly first.
    albumController_->setLatestImage(nullptr);
    albumController_.reset();
  }
  if (!in({WorkViewCollage, WorkViewImageSelector, WorkViewShare})) collageController_.reset();
  if (!in({WorkViewHelp})) helpController_.reset();
  if (!in({WorkViewEditor, WorkViewImageSelector, WorkViewShare})) imageEditVC_.reset();
  if (!in({WorkViewRecommend})) recommendController_.reset();
  if (!in({WorkViewSettings})) settingsViewController_.reset();
  if (!in({WorkViewShare})) dropShareViewController();
  userGuideCotroller_.reset();
}

// ---------------------------------------------------------------------------------------------
// Start-up

void HomePageViewController::showUserGuide() {
  if (!userGuideCotroller_) userGuideCotroller_ = makeScreen("UserGuideViewController");
  // The legacy album is read while the guide comes up, but the import itself waits until
  // closeUserGuide().
  if (!notFirstAppear_) readLegacyAlbum(false);
  if (!userGuideCotroller_) {
    // Without a guide there is nothing to close: go on as if it had been closed, once the view
    // has finished loading.
    std::weak_ptr<HomePageViewController> weak = self();
    // Called directly, closeUserGuide() would run inside viewDidLoad(), before the shutter halves
    // exist, and the camera check it leads to sets their frames.
    dispatch_async(dispatch_get_main_queue(), [weak] {
      if (auto s = weak.lock()) s->closeUserGuide();
    });
    return;
  }
  view()->addSubview(userGuideCotroller_->view());
}

void HomePageViewController::userGuideCloseGuideWithAnimation(UserGuideViewController*, bool) { closeUserGuide(); }

// Slides the guide out to the left and then goes on with the start in `goOn`. If there is no
// loaded guide view to slide, `goOn` runs at once.
void HomePageViewController::closeUserGuide() {
  view()->setFrame(tallScreen() ? CGRectMake(0, 0, 320, 568) : CGRectMake(0, 0, 320, 480));
  std::weak_ptr<HomePageViewController> weak = self();
  auto goOn = [weak] {
    auto s = weak.lock();
    if (!s) return;
    if (s->userGuideCotroller_ && s->userGuideCotroller_->isViewLoaded())
      s->userGuideCotroller_->view()->removeFromSuperview();
    // The start has already been gone through in this run, so the import is not considered again
    // and only the camera check is left.
    if (s->notFirstAppear_) {
      s->checkStartCameraSettingAndGoOn();
      return;
    }
    s->notFirstAppear_ = true;
    bool started = false;
    if (s->needMigrate_ && s->updateManager_) {
      const auto& entries = s->updateManager_->updateImageDatas();
      if (!entries || entries->empty()) s->needMigrate_ = false;
      if (s->needMigrate_) {
        // `entries` refers into the manager. startMigration() copies the list before the manager
        // is reset on the next line, so these two lines must keep their order.
        s->startMigration(*entries);
        s->updateManager_.reset();
        started = true;
      }
    }
    // Once an import has started, migrateLegacy() makes this check when it is done; making it here
    // too would bring the camera up over the progress display.
    if (!started) s->checkStartCameraSettingAndGoOn();
  };
  if (!userGuideCotroller_ || !userGuideCotroller_->isViewLoaded()) {
    goOn();
    return;
  }
  auto guideView = userGuideCotroller_->view();
  UIView::animateWithDuration(
      0.3,
      [guideView] {
        CGRect f = guideView->frame();
        f.origin.x = -320;
        guideView->setFrame(f);
      },
      [goOn](bool) { goOn(); });
}

void HomePageViewController::startMigration(std::vector<UpdateImageDataPtr> entries) {
  std::weak_ptr<HomePageViewController> weak = self();
  const int count = static_cast<int>(entries.size());
  // The zero-length animation puts the progress display up first and starts the background work
  // from its completion. The main queue runs its blocks in order, so the idle timer is switched
  // off before the first progress text and on again after the import's closing block.
  UIView::animateWithDuration(
      0,
      [weak, count] {
        auto s = weak.lock();
        if (!s) return;
        auto hud = ProgressHUD::showHUDAddedTo(s->view(), false);
        hud->setLabelText(localized("ImportingLegacyData"));
        {
          // The pointer is set under hudMutex_ because migrationHUD() reads it under the same
          // lock.
          std::lock_guard<std::mutex> lock(s->hudMutex_);
          s->hud_ = hud;
        }
        s->showMigrationProgress(formatString("0 / %d", {count}));
      },
      [weak, entries = std::move(entries)](bool) {
        dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0), [weak, entries] {
          // The idle timer belongs to the main thread: switched there, before and after.
          dispatch_async(dispatch_get_main_queue(), [weak] {
            if (auto s = weak.lock()) s->setIdleTimerDisabled(true);
          });
          if (auto s = weak.lock()) s->migrateLegacy(entries);
          dispatch_async(dispatch_get_main_queue(), [weak] {
            if (auto s = weak.lock()) s->setIdleTimerDisabled(false);
          });
        });
      });
}

// Sleeps and then works through the photos one after another, so it must run off the main thread.
// A failed photo does not stop the loop: the first failure reason and the first reason for
// leftover files are kept, and one notice at the end tells them.
void HomePageViewController::migrateLegacy(const std::vector<UpdateImageDataPtr>& entries) {
  BackgroundWork::sleepFor(1.0);
  std::weak_ptr<HomePageViewController> weak = self();
  auto album = albumViewController();
  // Why the first photo that could not be taken over stayed behind (empty: none did), and why the
  // first legacy file of a photo taken over stayed on the disk.
  std::string deferred, left;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (!e) continue;
    // Both reasons start empty for each photo, so text from an earlier one cannot be taken for
    // this one's.
    std::string reason, leftReason;
    bool moved = true;
    // An entry of a nonzero type is a set of pictures and passes its path lists whole. Type 0 is a
    // single picture, so only the front of each list is used, and a missing thumbnail or
    // screen-size path stays nullopt.
    if (e->type() != 0) {
      if (album)
        moved = album->updateHDRImageAtPaths(e->imagePaths(), e->smallPaths(), e->thumbPaths(), e->imageDate(),
                                             e->metadata(), &reason, &leftReason);
    } else {
      // An entry without a picture path has nothing to import; it is passed over and does not
      // count as a failure.
      if (e->imagePaths().empty() || e->imagePaths().front().empty()) continue;
      std::optional<std::string> thumb, screen;
      if (!e->thumbPaths().empty()) thumb = e->thumbPaths().front();
      if (!e->smallPaths().empty()) screen = e->smallPaths().front();
      if (album)
        moved = album->updateImageAtPath(e->imagePaths().front(), thumb, e->imageDate(), e->metadata(), &reason,
                                         &leftReason, screen);
    }
    if (left.empty()) left = leftReason;
    // A photo left behind keeps its legacy files and entry: the next start tries it again.
    if (!moved && deferred.empty()) deferred = reason.empty() ? localized("Save Failed") : reason;
    // Counts finished entries: after the third of twelve, `i` is 2 and the text is "3 / 12". The
    // block gets the finished string by value, as the loop has moved on by the time it runs.
    const std::string detail = formatString("%d / %d", {static_cast<int>(i + 1), static_cast<int>(entries.size())});
    dispatch_async(dispatch_get_main_queue(), [weak, detail] {
      if (auto s = weak.lock()) s->showMigrationProgress(detail);
    });
  }
  // The album's result controller belongs to the main thread: it is fetched again there.
  dispatch_async(dispatch_get_main_queue(), [weak, album, deferred, left] {
    if (album) album->prepareFectedResult();
    auto s = weak.lock();
    if (!s) return;
    ProgressHUD::hideHUDForView(s->view(), false);
    {
      std::lock_guard<std::mutex> lock(s->hudMutex_);
      s->hud_.reset();
    }
    // Told once: a later start finds these photos taken over and only tries the removal again.
    std::string notice;
    // The two parts are independent. If both apply they form one alert, separated by a space; if
    // neither does, no alert is shown.
    if (!deferred.empty()) notice = formatString(localized("LegacyMigrationDeferred"), {deferred});
    if (!left.empty()) {
      if (!notice.empty()) notice += ' ';
      notice += formatString(localized("LegacyFilesLeft"), {left});
    }
    if (!notice.empty()) std::make_shared<QXAlertView>(notice, 6.0)->show();
    s->checkStartCameraSettingAndGoOn();
  });
}

void HomePageViewController::showMigrationProgress(const std::string& detail) {
  if (auto hud = migrationHUD()) hud->setDetailsLabelText(detail);
}

// Returns its own reference to the display, so a caller can use it even if the import ends and
// clears the member meanwhile. After that the result is null, and showMigrationProgress() does
// nothing.
std::shared_ptr<ProgressHUD> HomePageViewController::migrationHUD() const {
  std::lock_guard<std::mutex> lock(hudMutex_);
  return hud_;
}

// The paths through the start end here. With bCameraSetup off the home screen simply stays. With
// it on, the camera is put in place directly and only the opening half of the shutter change is
// run, as there is no earlier screen to close over.
void HomePageViewController::checkStartCameraSettingAndGoOn() {
  if (!SettingsModel::getInstance().bCameraSetup()) return;
  auto camera = cameraController();
  if (!camera) return;
  const bool tall = tallScreen();
  upAnimationView->setFrame(shutterFrame(true, true, tall));
  downAnimationView->setFrame(shutterFrame(false, true, tall));
  currentWorkView_ = WorkViewCamera;
  insertBelowShutter(camera->view());
  openCameraAnimation([] {});
}

// ---------------------------------------------------------------------------------------------
// Shutter

CGRect HomePageViewController::shutterFrame(bool upper, bool closed, bool tall) {
  // Shut, the lower half ends at the bottom edge: 196 + 372 = 568 on the tall screen and 150 + 330
  // = 480 on the short one. It overlaps the upper half by 176 and 180 points. Open, it starts
  // exactly at that edge, so a changed height has to be matched in these offsets.
  const double H = tall ? 372 : 330;
  if (closed) return upper ? CGRectMake(0, 0, 320, H) : CGRectMake(0, tall ? 196 : 150, 320, H);
  // The open upper half on the tall screen stands at -369.
  return upper ? CGRectMake(0, tall ? -369 : -330, 320, H) : CGRectMake(0, tall ? 568 : 480, 320, H);
}

// Keeps a new screen under the shutter halves so that it appears only as they open. If the upper
// half is absent or not in the home view, the screen is simply added on top.
void HomePageViewController::insertBelowShutter(const std::shared_ptr<UIView>& v) {
  if (upAnimationView && upAnimationView->superview() == view().get())
    view()->insertSubviewBelowSubview(v, upAnimationView.get());
  else view()->addSubview(v);
}

void HomePageViewController::openCameraAnimation(Block completion) {
  const bool tall = tallScreen();
  // Local copies keep the halves alive until the animation ends, even if the members are cleared
  // meanwhile.
  auto up = upAnimationView, down = downAnimationView;
  up->setFrame(shutterFrame(true, true, tall));
  down->setFrame(shutterFrame(false, true, tall));
  // No touch while the shutter opens; the lock goes with the block that ends the opening.
  UIView::animateWithDuration(
      0.3,
      [up, down, tall] {
        up->setFrame(shutterFrame(true, false, tall));
        down->setFrame(shutterFrame(false, false, tall));
      },
      [up, down, completion, lock = lockKeyWindowTouches()](bool finished) {
        // Open, the halves go back to hidden, as the home view loaded them: the upper one's open
        // place on the tall screen (-369, 372 points high) still covers the top 3 points of
        // whatever lies below it. An opening cut short by a close leaves them to that close.
        if (finished) {
          up->setHidden(true);
          down->setHidden(true);
        }
        if (completion) completion();
      });
}

// Runs a whole change of screen: the halves shut, `swap` exchanges the views behind them, the
// halves open, and `finishBlock` runs when the opening ends. If the home screen has gone by the
// time they are shut, neither block runs.
void HomePageViewController::closeCameraAnimation(Block swap, Block finishBlock) {
  const bool tall = tallScreen();
  auto up = upAnimationView, down = downAnimationView;
  up->setFrame(shutterFrame(true, false, tall));
  down->setFrame(shutterFrame(false, false, tall));
  up->setHidden(false);
  down->setHidden(false);
  // The halves cover whatever was added since they were.
  view()->bringSubviewToFront(up);
  view()->bringSubviewToFront(down);
  std::weak_ptr<HomePageViewController> weak = self();
  // No touch while the shutter closes; the opening that follows takes its own lock before this
  // one goes with the closing's block.
  UIView::animateWithDuration(
      0.3,
      [up, down, tall] {
        up->setFrame(shutterFrame(true, true, tall));
        down->setFrame(shutterFrame(false, true, tall));
      },
      [weak, swap, finishBlock, lock = lockKeyWindowTouches()](bool) {
        auto s = weak.lock();
        if (!s) return;
        if (swap) swap();
        s->openCameraAnimation(finishBlock);
      });
}

// ---------------------------------------------------------------------------------------------
// Feature buttons

void HomePageViewController::cameraTapped(UIResponder*) { enterCamera(1); }
void HomePageViewController::HDRCameraTapped(UIResponder*) { enterCamera(2); }
void HomePageViewController::jumpToCamera(AlbumViewController*) { enterCamera(0); }

// The plain camera button passes 1, the HDR button 2, and the album 0, which leaves the kept mode
// alone.
void HomePageViewController::enterCamera(int mode) {
  playFunctionSound();
  std::weak_ptr<HomePageViewController> weak = self();
  closeCameraAnimation(
      [weak, mode] {
        auto s = weak.lock();
        if (!s) return;
        SettingsModel& settings = SettingsModel::getInstance();
        // The camera opens in the mode the settings keep: a mode they refused is told, and the
        // camera opens in the one it had.
        SettingWrite w;
        // The setting is written only when it has to change. The plain button replaces a kept 2
        // with 1 but leaves other values: a kept 0 stays 0.
        if (mode == 2 && settings.cameraMode() != 2) w = settings.setCameraMode(2);
        else if (mode == 1 && settings.cameraMode() == 2) w = settings.setCameraMode(1);
        if (!w.inPlace())
          std::make_shared<QXAlertView>(stringWithFormat(NSLocalizedString("CameraChoiceNotKept"), w.reason()), 3.0)->show();
        s->currentWorkView_ = WorkViewCamera;
        if (auto camera = s->cameraController()) s->insertBelowShutter(camera->view());
      },
      [] {});
}

// Without `fade`, `whenShown` runs before this method returns; with it, after the 0.6 second fade.
// The selector is used without a check, so callers must first have made sure that it exists.
void HomePageViewController::showSelector(const std::shared_ptr<UIView>& target, bool fade, Block whenShown) {
  auto selector = imageSelectorController();
  auto v = selector->selectorView();
  target->addSubview(v);
  target->bringSubviewToFront(v);
  currentWorkView_ = WorkViewImageSelector;
  if (!fade) {
    whenShown();
    return;
  }
  v->setAlpha(0);
  UIView::animateWithDuration(0.6, [v] { v->setAlpha(1); }, [whenShown](bool) { whenShown(); });
}

// Shows the selector, reads the choice on a background queue and brings it back to the main queue.
// If selectedImage() waits for the person to choose, waiting on the main queue would freeze the
// very screen they choose on.
void HomePageViewController::requestOnePhoto(const std::shared_ptr<UIView>& target, bool fade,
                                             std::function<void(const ExtImagePtr&)> onResult) {
  std::weak_ptr<HomePageViewController> weak = self();
  showSelector(target, fade, [weak, onResult] {
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [weak, onResult] {
      // Through the weak reference only: a home screen that is gone gives no result.
      std::shared_ptr<HomeImageSelector> selector;
      if (auto s = weak.lock()) selector = s->imageSelectorController_;
      ExtImagePtr result = selector ? selector->selectedImage() : nullptr;
      dispatch_async(dispatch_get_main_queue(), [weak, onResult, result] {
        auto s = weak.lock();
        if (!s) return;
        onResult(result);
        // The exit starts after `onResult`, which gives the receiver time to put its view under
        // the selector. It also runs after a null result, so a callback may return early without
        // leaving the selector up.
        if (s->imageSelectorController_) s->imageSelectorController_->selectorExitAnimation();
      });
    });
  });
}

// One selector is reused for different requests, so each collage request sets these options again
// and relies on nothing left from the last one. The limits are the same for all of them.
void HomePageViewController::chooseForCollage(HomeImageSelector& selector, bool multiple, bool clearPrevious) {
  selector.setBMutipleMode(multiple);
  selector.setBClearPreviousSelection(clearPrevious);
  selector.setMaxSeletedCount(9, 2);
  selector.setCollage(true);
}

void HomePageViewController::requestCollagePhotos(
    const std::shared_ptr<UIView>& target, bool fade,
    std::function<void(const std::optional<std::vector<UIImagePtr>>&)> onResult) {
  std::weak_ptr<HomePageViewController> weak = self();
  showSelector(target, fade, [weak, onResult] {
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [weak, onResult] {
      std::shared_ptr<HomeImageSelector> selector;
      if (auto s = weak.lock()) selector = s->imageSelectorController_;
      // Stays nullopt if the home screen or the selector has gone, so receivers can tell "no
      // selection" from an empty list.
      std::optional<std::vector<UIImagePtr>> result;
      if (selector) result = selector->selectedImagesForCollage();
      dispatch_async(dispatch_get_main_queue(), [weak, onResult, result] {
        auto s = weak.lock();
        if (!s) return;
        onResult(result);
        if (s->imageSelectorController_) s->imageSelectorController_->selectorExitAnimation();
      });
    });
  });
}

void HomePageViewController::imageEditTapped(UIResponder*) {
  playFunctionSound();
  // The test below asks for the editor before beginRequest(), so a missing editor does not leave a
  // request open on the selector.
  auto selector = imageSelectorController();
  // A second request while the selector is open (a quick second tap here or on Collage) changes
  // nothing.
  if (!selector || !imageEditVC() || !selector->beginRequest()) return;
  selector->setBClearPreviousSelection(true);
  selector->setBMutipleMode(false);
  selector->setCollage(false);
  std::weak_ptr<HomePageViewController> weak = self();
  requestOnePhoto(view(), true, [weak](const ExtImagePtr& record) {
    auto s = weak.lock();
    if (!s || !record) return;
    auto editor = s->imageEditVC();
    editor->setSelectedExtImage(record);
    s->imageSelectorController_->setSelectedImage(nullptr);
    s->releaseCameraController();
    auto selectorView = s->imageSelectorController_->selectorView();
    // The editor goes directly under the selector, so the selector's exit reveals it. If the
    // selector is not in the home view, the editor is added on top.
    if (selectorView->superview() == s->view().get())
      s->view()->insertSubviewBelowSubview(editor->view(), selectorView.get());
    else s->view()->addSubview(editor->view());
    s->view()->bringSubviewToFront(selectorView);
    s->currentWorkView_ = WorkViewEditor;
  });
}

void HomePageViewController::collageTapped(UIResponder*) {
  playFunctionSound();
  auto selector = imageSelectorController();
  if (!selector || !collageController() || !selector->beginRequest()) return;
  chooseForCollage(*selector, true, true);
  // Nothing is preselected here, unlike the way in from the album, which passes its picture.
  selector->setSelectedImages(std::nullopt);
  std::weak_ptr<HomePageViewController> weak = self();
  requestCollagePhotos(view(), true, [weak](const std::optional<std::vector<UIImagePtr>>& images) {
    auto s = weak.lock();
    if (!s || !images) return;
    auto collage = s->collageController();
    collage->setCollageImages(*images);
    s->view()->addSubview(collage->view());
    s->currentWorkView_ = WorkViewCollage;
  });
}

void HomePageViewController::favoriteTapped(UIResponder*) {
  playFunctionSound();
  auto album = albumViewController();
  if (!album) return;
  auto v = album->view();
  // The view is made transparent before it is added, so it cannot flash at full strength ahead of
  // the fade.
  v->setAlpha(0);
  view()->addSubview(v);
  UIView::animateWithDuration(0.6, [v] { v->setAlpha(1); });
  currentWorkView_ = WorkViewAlbum;
}

// Returns the address of the member, which lets zoomIn() fill the slot and takeBackScreen() read
// it through one mapping. Other values give nullptr.
std::shared_ptr<UIViewController>* HomePageViewController::zoomedSlot(int32_t workView) {
  switch (workView) {
    case WorkViewHelp: return &helpController_;
    case WorkViewSettings: return &settingsViewController_;
    case WorkViewRecommend: return &recommendController_;
    default: return nullptr;
  }
}

// The slot is dereferenced without a check, so `workView` must be one of the three that
// zoomedSlot() knows. `className` must belong to it, because a screen once stored in the slot is
// reused whatever name is passed later.
void HomePageViewController::zoomIn(const std::string& className, int32_t workView) {
  playFunctionSound();
  std::shared_ptr<UIViewController>& screen = *zoomedSlot(workView);
  if (!screen) screen = makeScreen(className);
  if (!screen) return;
  auto v = screen->view();
  auto home = view();
  v->setAlpha(0);
  v->setTransform(CGAffineTransformMakeScale(0.1, 0.1));
  home->addSubview(v);
  // Touches are off until the zoom ends, so a second tap cannot start another one. The completion
  // holds the view itself, so they come back on even if the controller has gone.
  home->setUserInteractionEnabled(false);
  currentWorkView_ = workView;
  UIView::animateWithDuration(
      0.3,
      [v] {
        v->setAlpha(1);
        v->setTransform(CGAffineTransformIdentity);
      },
      [home](bool) { home->setUserInteractionEnabled(true); });
}

void HomePageViewController::takeBackScreen(int32_t workView) {
  // The screen has taken its view away itself. It stays made and `currentWorkView` still names it
  // (it was the last one brought forward), so a memory warning keeps it until another comes.
  auto* slot = zoomedSlot(workView);
  // The call comes from a callback that the screen owns, so this local reference keeps the screen
  // alive until the method is done.
  std::shared_ptr<UIViewController> screen = slot ? *slot : nullptr;
  if (screen && screen->isViewLoaded() && screen->view()->superview() == view().get()) screen->view()->removeFromSuperview();
  view()->setUserInteractionEnabled(true);
}

void HomePageViewController::helpTapped(UIResponder*) { zoomIn("HelpViewController", WorkViewHelp); }
void HomePageViewController::settingsTapped(UIResponder*) { zoomIn("SettingsViewController", WorkViewSettings); }
void HomePageViewController::recommendTapped(UIResponder*) { zoomIn("AppRecommendViewController", WorkViewRecommend); }

// Gives null when there is no album. Off the main thread it may wait, as albumViewController()
// does.
HomePageViewController::UIImagePtr HomePageViewController::latestImage() {
  auto album = albumViewController();
  return album ? album->latestImage() : nullptr;
}
