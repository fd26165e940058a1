#include "app/home/HomePageViewController.h"

#include "app/foundation/Settings/SettingsModel.h"
#include "platform/ui/nib.h"

using namespace platform;

HomePageViewController::HomePageViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

void HomePageViewController::bindNib(NibBinder& binder) {
  binder.outlet("titleLabel", titleLabel_);
  binder.outlet("subtitleLabel", subtitleLabel_);
}

void HomePageViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  SettingsModel& settings = SettingsModel::getInstance();
  firstLaunch_ = !settings.firstUseString().has_value();
  settings.bCameraSetup();
  settings.bNormalSave();
  settings.bSaveToSystemAlbum();
  // The first launch shows the guide instead; the legacy album is looked at on later launches.
  if (!firstLaunch_) {
    UpdateImagesManage reader;
    if (reader.loadImageDatas() && reader.updateImageDatas()) pendingLegacy_ = *reader.updateImageDatas();
  }
}

void HomePageViewController::registerWithApplication() {
  AppDelegate::setHomePageFactory(
      [](const std::string& nib) { return std::make_shared<HomePageViewController>(nib); });
}
