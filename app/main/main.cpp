// The program entry: the application loop with AppDelegate as the application delegate. The
// window host is the SDL2 window when a display is there, else the headless host (see
// platform/ui/host.h for VORANDEL_HOST and VORANDEL_SCRIPT).
#include <cstdlib>
#include <memory>
#include <utility>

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
  // The recommendation and share servers' addresses, the login proxy page and the service key may
  // come from the environment: they are used for this run as given, not written into the settings.
  SettingsModel& settings = SettingsModel::getInstance();
  const std::pair<const char*, const char*> given[] = {
      {"VORANDEL_RECOMMEND_SERVER", kSettingsKeyRecommendServer}, {"VORANDEL_SHARE_API", kSettingsKeyShareApi},
      {"VORANDEL_SHARE_OTHER_API", kSettingsKeyShareOtherApi},    {"VORANDEL_SHARE_NEW_API", kSettingsKeyShareNewApi},
      {"VORANDEL_SHARE_LOGIN_PROXY", kSettingsKeyShareLoginProxy}, {"VORANDEL_SHARE_SERVICE_KEY", kSettingsKeyShareServiceKey}};
  for (const auto& [variable, key] : given)
    if (const char* v = std::getenv(variable)) settings.useForThisRun(key, v);
  return platform::UIApplicationMain(argc, argv, nullptr, "AppDelegate");
}
