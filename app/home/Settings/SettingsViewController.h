#pragma once
// The settings screen: a scrolling list of buttons. Most slide in a sub-screen that edits one
// group of settings (stored at once, used from the next use on); the others write to support,
// open the store's review page, invite a friend by mail, switch the button sounds and show the
// user guide as help. The accounts sub-screen is the share account screen.
//
// The home screen creates it once from "SettingsViewController" (tall screen) or the "-legacy"
// twin, adds view() over its own view and zooms it in. The return button on the main page zooms
// the view out and removes it; the close callback then tells the host it is gone. Sub-screens
// are made on first use from the interface file of the same screen size.
#include <functional>
#include <memory>
#include <string>

#include "app/home/Guide/UserGuideViewController.h"
#include "app/home/Settings/SettingsSubScreens.h"
#include "platform/system/Mail.h"
#include "platform/ui/control.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

class AccountViewController;

class SettingsViewController : public platform::UIViewController,
                               public platform::MFMailComposeViewControllerDelegate,
                               public UserGuideDelegate {
 public:
  // The app's store page and the store's review page for it.
  static constexpr const char* kStorePageAddress = "https://apps.vorandel.example/app/vorandel";
  static constexpr const char* kReviewPageAddress = "https://apps.vorandel.example/app/vorandel/reviews";

  // initWithNibName:bundle:.
  explicit SettingsViewController(std::string nibName);
  ~SettingsViewController() override;
  static std::string nibNameForTallScreen(bool tall) { return settingsNibName("SettingsViewController", tall); }
  bool isTallScreen() const;

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidUnload() override;

  // Sub-screens, made on first use.
  std::shared_ptr<SaveSettingViewController> saveSettingViewController();
  std::shared_ptr<ShareImageSizeSettingViewController> shareImageSizeSettingViewController();
  std::shared_ptr<ImageSizeSettingViewController> imageSizeSettingViewController();
  std::shared_ptr<SetupSettingViewController> setupSettingViewController();
  std::shared_ptr<InfoSettingViewController> infoSettingViewController();
  std::shared_ptr<AccountViewController> accountViewController();
  // The guide as help (null until help was first opened).
  std::shared_ptr<UserGuideViewController> userGuideViewController() const { return userGuideViewController_; }

  // Actions.
  void returnButtonTapped(platform::UIResponder* sender);
  void saveSettingButtonTapped(platform::UIResponder* sender);
  void shareImageSizeButtonTapped(platform::UIResponder* sender);
  void processImageQualityButtonTapped(platform::UIResponder* sender);
  void setupSettingButtonTapped(platform::UIResponder* sender);
  void musicSwitchValueChanged(platform::UIResponder* sender);
  void shareSettingButtonTapped(platform::UIResponder* sender);
  void infoButtonTapped(platform::UIResponder* sender);
  void feedbackButtonTapped(platform::UIResponder* sender);
  void reviewButtonTapped(platform::UIResponder* sender);
  void inviteFriendButtonTapped(platform::UIResponder* sender);
  void helpButtonTapped(platform::UIResponder* sender);
  // Slides the main list out and the sub-screen holder in.
  void doAnimation();

  // UserGuideDelegate: a tap on the guide shows or hides the top bar.
  void animationShowTopbarForUserGuide(UserGuideViewController* guide) override;

  // Mail.
  void displayComposerSheet();
  void mailComposeControllerDidFinishWithResult(platform::MFMailComposeViewController& composer,
                                                platform::MFMailComposeResult result,
                                                const platform::NSError* error) override;
  // Without a mail account: a mailto address with the same recipient, subject and body is opened
  // in the mail application.
  static void launchMailAppOnDevice(const std::string& to, const std::string& subject, const std::string& body);
  static std::string mailtoAddress(const std::string& to, const std::string& subject, const std::string& body);

  void setCloseCallback(std::function<void()> done) { closed_ = std::move(done); }

  // Whether a sub-screen is shown (its title picture is visible).
  bool isShowingSubScreen() const;

  std::shared_ptr<platform::UIButton> returnButton() const { return returnButton_; }
  std::shared_ptr<platform::UIScrollView> settingScrollView() const { return settingScrollView_; }
  std::shared_ptr<platform::UIButton> saveSettingButton() const { return saveSettingButton_; }
  std::shared_ptr<platform::UIButton> shareImageSizeButton() const { return shareImageSizeButton_; }
  std::shared_ptr<platform::UIButton> processImageQualityButton() const { return processImageQualityButton_; }
  std::shared_ptr<platform::UIButton> setupSettingButton() const { return setupSettingButton_; }
  std::shared_ptr<platform::UIButton> infoButton() const { return infoButton_; }
  std::shared_ptr<platform::UIButton> shareSettingButton() const { return shareSettingButton_; }
  std::shared_ptr<platform::UIButton> helpButton() const { return helpButton_; }
  std::shared_ptr<platform::UIButton> feedbackButton() const { return feedbackButton_; }
  std::shared_ptr<platform::UIButton> reviewButton() const { return reviewButton_; }
  std::shared_ptr<platform::UIButton> inviteFriendButton() const { return inviteFriendButton_; }
  std::shared_ptr<platform::UISwitch> musicSwitch() const { return musicSwitch_; }
  // The notice of a sound setting the store did not take, while it is up.
  std::shared_ptr<platform::UIAlertView> notice() const { return notice_ && notice_->isVisible() ? notice_ : nullptr; }
  std::shared_ptr<platform::UIView> animationView() const { return animationView_; }
  std::shared_ptr<platform::UIImageView> titleImageView() const { return titleImageView_; }
  std::shared_ptr<platform::UIImageView> animationTitleImageView() const { return animationTitleImageView_; }
  std::shared_ptr<platform::UIView> topBarView() const { return topBarView_; }

 private:
  // Puts a sub-screen's view into the holder under its title picture and slides it in.
  void openSubScreen(const std::shared_ptr<platform::UIViewController>& screen, const char* titlePicture);
  void presentComposer(const std::shared_ptr<platform::MFMailComposeViewController>& composer);

  std::shared_ptr<platform::UIButton> returnButton_;
  std::shared_ptr<platform::UIScrollView> settingScrollView_;
  std::shared_ptr<platform::UIButton> saveSettingButton_, shareImageSizeButton_, processImageQualityButton_,
      setupSettingButton_, infoButton_, shareSettingButton_, helpButton_;
  std::shared_ptr<platform::UIButton> feedbackButton_, reviewButton_, inviteFriendButton_;
  std::shared_ptr<platform::UISwitch> musicSwitch_;
  std::shared_ptr<platform::UIView> animationView_;
  std::shared_ptr<platform::UIImageView> titleImageView_, animationTitleImageView_;
  std::shared_ptr<platform::UIView> topBarView_;

  std::shared_ptr<SaveSettingViewController> saveSettingViewController_;
  std::shared_ptr<ShareImageSizeSettingViewController> shareImageSizeSettingViewController_;
  std::shared_ptr<ImageSizeSettingViewController> imageSizeSettingViewController_;
  std::shared_ptr<SetupSettingViewController> setupSettingViewController_;
  std::shared_ptr<AccountViewController> accountViewController_;
  std::shared_ptr<platform::UIAlertView> notice_;
  std::shared_ptr<InfoSettingViewController> infoSettingViewController_;
  std::shared_ptr<UserGuideViewController> userGuideViewController_;
  std::function<void()> closed_;
};
