#pragma once
// The home screen as the application delegate needs it: loaded from its interface file, it reads
// the settings and, from its first load on, looks for the legacy album to take over.
#include <memory>
#include <optional>
#include <vector>

#include "app/foundation/AppDelegate.h"
#include "app/foundation/AppUpdater/UpdateImagesManage.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class HomePageViewController : public platform::UIViewController, public HomePageServices {
 public:
  // initWithNibName:bundle: ("HomePageViewController" or "HomePageViewController-legacy").
  explicit HomePageViewController(std::string nibName);

  void viewDidLoad() override;
  void bindNib(platform::NibBinder& binder) override;

  // The album screen arrives with the album; until then there is none to hand out.
  std::shared_ptr<platform::UIViewController> albumController() override { return albumController_; }

  // Whether this launch is the first (no first-run mark stored yet).
  bool isFirstLaunch() const { return firstLaunch_; }
  // Legacy entries found on load, waiting for the album to take them over.
  const std::vector<UpdateImageDataPtr>& pendingLegacyEntries() const { return pendingLegacy_; }

  // Makes the controller known to the application delegate and the interface-file loader.
  static void registerWithApplication();

 private:
  std::shared_ptr<platform::UILabel> titleLabel_, subtitleLabel_;
  std::shared_ptr<platform::UIViewController> albumController_;
  std::vector<UpdateImageDataPtr> pendingLegacy_;
  bool firstLaunch_ = false;
};
