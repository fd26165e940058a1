#pragma once
// The settings screen's sub-screens. Each option screen shows the stored value when it is about to
// appear and stores a change at once; a tap on the button already selected stores nothing. A change
// the settings store cannot take is told in a notice with the system's reason, and the screen then
// shows the value that is stored, which is the old one.
// Each is made from the interface file named after its class, with "-legacy" on the short screen.
#include <array>
#include <memory>
#include <string>

#include "app/foundation/Settings/SettingsModel.h"
#include "platform/ui/alert.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

// "<name>" on the tall screen, "<name>-legacy" on the short one.
inline std::string settingsNibName(const std::string& name, bool tall) { return tall ? name : name + "-legacy"; }

// The notice of a setting the store did not take as asked (null when it did): not saved, the old
// value kept; or saved but not confirmed by the disk. Both name the system's reason.
std::shared_ptr<platform::UIAlertView> tellSettingWrite(const SettingWrite& write);

// A sub-screen that stores settings: keeps the notice of its last write that went wrong.
class SettingOptionScreen : public platform::UIViewController {
 public:
  using UIViewController::UIViewController;
  // The notice of the last change the store did not take, while it is up.
  std::shared_ptr<platform::UIAlertView> notice() const { return notice_ && notice_->isVisible() ? notice_ : nullptr; }

 protected:
  // After a setter: tells a write that went wrong and shows what is stored now. True when written.
  bool stored(const SettingWrite& write);
  // Shows the stored values (what viewWillAppear shows).
  virtual void showStored() = 0;

 private:
  std::shared_ptr<platform::UIAlertView> notice_;
};

// Save options: normal save or cover the original, and whether saved pictures are also copied to
// the system photo library (the check box, selected = not copied).
class SaveSettingViewController : public SettingOptionScreen {
 public:
  explicit SaveSettingViewController(std::string nibName);
  void bindNib(platform::NibBinder& binder) override;
  void viewWillAppear(bool animated) override;
  void viewDidUnload() override;
  void normalSaveButton(platform::UIResponder* sender);
  void coverSaveButtonTapped(platform::UIResponder* sender);
  void systemSaveButtonTapped(platform::UIResponder* sender);

  std::shared_ptr<platform::UIButton> coverSaveButton() const { return coverSaveButton_; }
  std::shared_ptr<platform::UIButton> normalSaveButtonView() const { return normalSaveButton_; }
  std::shared_ptr<platform::UIButton> saveToSystemAlbumButton() const { return saveToSystemAlbumButton_; }

 protected:
  void showStored() override;

 private:
  std::shared_ptr<platform::UIButton> coverSaveButton_, normalSaveButton_, saveToSystemAlbumButton_;
};

// The screen the app starts on: the camera or the home page.
class SetupSettingViewController : public SettingOptionScreen {
 public:
  explicit SetupSettingViewController(std::string nibName);
  void bindNib(platform::NibBinder& binder) override;
  void viewWillAppear(bool animated) override;
  void viewDidUnload() override;
  void cameraSetupButtonTapped(platform::UIResponder* sender);
  void homepageSetupButtonTapped(platform::UIResponder* sender);

  std::shared_ptr<platform::UIButton> cameraSetupButton() const { return cameraSetupButton_; }
  std::shared_ptr<platform::UIButton> homepageSetupButton() const { return homepageSetupButton_; }

 protected:
  void showStored() override;

 private:
  std::shared_ptr<platform::UIButton> cameraSetupButton_, homepageSetupButton_;
};

// A radio group of three qualities (0 high, 1 medium, 2 low) over one stored setting; the two
// quality screens differ only in the setting.
class QualitySettingViewController : public SettingOptionScreen {
 public:
  void bindNib(platform::NibBinder& binder) override;
  void viewWillAppear(bool animated) override;
  void viewDidUnload() override;
  void highQualityButtonTapped(platform::UIResponder* sender) { choose(0); }
  void mediumQualityButtonTapped(platform::UIResponder* sender) { choose(1); }
  void lowQualityButtonTapped(platform::UIResponder* sender) { choose(2); }

  std::shared_ptr<platform::UIButton> highQualityButton() const { return buttons_[0]; }
  std::shared_ptr<platform::UIButton> mediumQualityButton() const { return buttons_[1]; }
  std::shared_ptr<platform::UIButton> lowQualityButton() const { return buttons_[2]; }

 protected:
  explicit QualitySettingViewController(std::string nibName) : SettingOptionScreen(std::move(nibName)) {}
  virtual int32_t storedQuality() const = 0;
  virtual SettingWrite storeQuality(int32_t q) const = 0;
  void showStored() override { show(storedQuality()); }

 private:
  void choose(int32_t quality);
  void show(int32_t quality);
  std::array<std::shared_ptr<platform::UIButton>, 3> buttons_;
};

// The quality of pictures sent to the share servers.
class ShareImageSizeSettingViewController : public QualitySettingViewController {
 public:
  explicit ShareImageSizeSettingViewController(std::string nibName) : QualitySettingViewController(std::move(nibName)) {}

 protected:
  int32_t storedQuality() const override;
  SettingWrite storeQuality(int32_t q) const override;
};

// The working quality of the editor.
class ImageSizeSettingViewController : public QualitySettingViewController {
 public:
  explicit ImageSizeSettingViewController(std::string nibName) : QualitySettingViewController(std::move(nibName)) {}

 protected:
  int32_t storedQuality() const override;
  SettingWrite storeQuality(int32_t q) const override;
};

// The version and a button to the maker's web site.
class InfoSettingViewController : public platform::UIViewController {
 public:
  static constexpr const char* kWebSiteAddress = "http://www.vorandel.example/";
  explicit InfoSettingViewController(std::string nibName);
  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;
  void intoWebPageButtonTapped(platform::UIResponder* sender);

  std::shared_ptr<platform::UIButton> intoWebPageButton() const { return intoWebPageButton_; }
  std::shared_ptr<platform::UILabel> versionLabel() const { return versionLabel_; }
  std::shared_ptr<platform::UILabel> buildVersionLabel() const { return buildVersionLabel_; }

 private:
  std::shared_ptr<platform::UIButton> intoWebPageButton_;
  std::shared_ptr<platform::UILabel> versionLabel_, buildVersionLabel_;
};
