// The program entry: the application loop with AppDelegate as the application delegate. The
// window host is the SDL2 window when a display is there, else the headless host (see
// platform/ui/host.h for VORANDEL_HOST and VORANDEL_SCRIPT).
#include <cstdlib>
#include <memory>

#include "app/album/AlbumViewController.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "app/home/HomePageViewController.h"
#include "platform/ui/host.h"

int main(int argc, char** argv) {
  platform::registerApplicationDelegateClass("AppDelegate", [] { return std::make_shared<AppDelegate>(); });
  HomePageViewController::registerWithApplication();
  // The one album every screen saves through (the camera reaches it through the app delegate).
  AlbumViewController::registerWithApplication();
  // The recommendation server's address may come from the environment (it is kept as a setting).
  if (const char* server = std::getenv("VORANDEL_RECOMMEND_SERVER"))
    SettingsModel::getInstance().setRecommendServerAddress(server);
  // So may the share servers' addresses, the login proxy page and the service key.
  SettingsModel& settings = SettingsModel::getInstance();
  if (const char* v = std::getenv("VORANDEL_SHARE_API")) settings.setShareApiAddress(v);
  if (const char* v = std::getenv("VORANDEL_SHARE_OTHER_API")) settings.setShareOtherApiAddress(v);
  if (const char* v = std::getenv("VORANDEL_SHARE_NEW_API")) settings.setShareNewApiAddress(v);
  if (const char* v = std::getenv("VORANDEL_SHARE_LOGIN_PROXY")) settings.setShareLoginProxyAddress(v);
  if (const char* v = std::getenv("VORANDEL_SHARE_SERVICE_KEY")) settings.setShareServiceKey(v);
  return platform::UIApplicationMain(argc, argv, nullptr, "AppDelegate");
}
