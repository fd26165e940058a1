// The settings screen, headless: every option written by its sub-screen and read back from the
// settings store after a restart, the sub-screens showing the stored value, the sound switch, the
// slide in and out, help in settings mode, the accounts screen, the mails (composer and mailto
// fallback), the review and web-site addresses and the short-screen files.
#include <cstdlib>
#include <filesystem>

#include "app/foundation/AppDelegate.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "app/foundation/foundation_test_support.h"
#include "app/home/Settings/SettingsViewController.h"
#include "app/share/AccountViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/Reachability.h"
#include "platform/system/Device.h"
#include "platform/system/Services.h"
#include "platform/ui/host.h"

using namespace platform;

namespace {

void restart() { NSUserDefaults::resetStandardUserDefaults(); }

// Whether the written message carries `body` (bodies travel in Base64, 76 characters a line).
bool carriesBody(const std::string& message, const std::string& body) {
  const std::string encoded = base64Encode(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  return message.find(encoded.substr(0, 76)) != std::string::npos;
}

class SettingsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outbox = folder.path() + "/Outbox";
    setenv("VORANDEL_OUTBOX", outbox.c_str(), 1);
    setNetworkOverrideForTesting(NotReachable);
    clearOpenedURLsForTesting();
    clearPlayedSoundsForTesting();
    host = std::make_unique<HeadlessHost>();
    home = std::make_shared<UIViewController>();
    host->setRootViewController(home);
    open();
  }
  void TearDown() override {
    screen.reset();
    home.reset();
    host.reset();
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
    unsetenv("VORANDEL_OUTBOX");
    setNetworkOverrideForTesting(std::nullopt);
  }
  void open(bool tall = true) {
    if (screen && screen->view()->superview()) screen->view()->removeFromSuperview();
    screen = std::make_shared<SettingsViewController>(SettingsViewController::nibNameForTallScreen(tall));
    home->view()->addSubview(screen->view());
  }
  // Lets the 0.3-second slides end.
  void settle() { host->wait(0.5); }
  void tap(const std::shared_ptr<UIView>& v) {
    ASSERT_TRUE(v);
    host->tapView(v);
    settle();
  }
  // Opens a sub-screen with its button on the main page.
  void openSub(const std::shared_ptr<UIButton>& button) {
    tap(button);
    ASSERT_TRUE(screen->isShowingSubScreen());
    ASSERT_EQ(screen->animationView()->frame().origin.x, 0);
  }
  void back() { tap(screen->returnButton()); }

  ftest::HomeFolder folder;
  std::string outbox;
  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<UIViewController> home;
  std::shared_ptr<SettingsViewController> screen;
};

}  // namespace

// Each option of each sub-screen: a tap stores its value at once, the value survives a restart,
// and the sub-screen shows it the next time it appears.
TEST_F(SettingsScreenTest, EveryOptionIsStoredAndReadBackAfterRestart) {
  using Getter = std::function<std::shared_ptr<UIButton>()>;
  struct Case {
    const char* name;
    std::function<std::shared_ptr<UIButton>()> opener;
    std::function<void()> before;  // the stored value the option changes
    Getter option;
    std::function<bool()> stored;  // read from the store after a restart
  };
  SettingsModel& s = SettingsModel::getInstance();
  auto save = [&] { return screen->saveSettingViewController(); };
  auto share = [&] { return screen->shareImageSizeSettingViewController(); };
  auto process = [&] { return screen->imageSizeSettingViewController(); };
  auto setup = [&] { return screen->setupSettingViewController(); };
  const std::vector<Case> cases = {
      {"cover save", [&] { return screen->saveSettingButton(); }, [&] { s.setBNormalSave(true); },
       [&] { return save()->coverSaveButton(); }, [&] { return !s.bNormalSave(); }},
      {"normal save", [&] { return screen->saveSettingButton(); }, [&] { s.setBNormalSave(false); },
       [&] { return save()->normalSaveButtonView(); }, [&] { return s.bNormalSave(); }},
      {"keep out of the system album", [&] { return screen->saveSettingButton(); }, [&] { s.setBSaveToSystemAlbum(true); },
       [&] { return save()->saveToSystemAlbumButton(); }, [&] { return !s.bSaveToSystemAlbum(); }},
      {"copy to the system album", [&] { return screen->saveSettingButton(); }, [&] { s.setBSaveToSystemAlbum(false); },
       [&] { return save()->saveToSystemAlbumButton(); }, [&] { return s.bSaveToSystemAlbum(); }},
      {"start in the camera", [&] { return screen->setupSettingButton(); }, [&] { s.setBCameraSetup(false); },
       [&] { return setup()->cameraSetupButton(); }, [&] { return s.bCameraSetup(); }},
      {"start on the home page", [&] { return screen->setupSettingButton(); }, [&] { s.setBCameraSetup(true); },
       [&] { return setup()->homepageSetupButton(); }, [&] { return !s.bCameraSetup(); }},
      {"share high", [&] { return screen->shareImageSizeButton(); }, [&] { s.setShareImageQuality(2); },
       [&] { return share()->highQualityButton(); }, [&] { return s.shareImageQuality() == 0; }},
      {"share medium", [&] { return screen->shareImageSizeButton(); }, [&] { s.setShareImageQuality(0); },
       [&] { return share()->mediumQualityButton(); }, [&] { return s.shareImageQuality() == 1; }},
      {"share low", [&] { return screen->shareImageSizeButton(); }, [&] { s.setShareImageQuality(1); },
       [&] { return share()->lowQualityButton(); }, [&] { return s.shareImageQuality() == 2; }},
      {"editing high", [&] { return screen->processImageQualityButton(); }, [&] { s.setProcessImageQuality(1); },
       [&] { return process()->highQualityButton(); }, [&] { return s.processImageQuality() == 0; }},
      {"editing medium", [&] { return screen->processImageQualityButton(); }, [&] { s.setProcessImageQuality(2); },
       [&] { return process()->mediumQualityButton(); }, [&] { return s.processImageQuality() == 1; }},
      {"editing low", [&] { return screen->processImageQualityButton(); }, [&] { s.setProcessImageQuality(0); },
       [&] { return process()->lowQualityButton(); }, [&] { return s.processImageQuality() == 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    openSub(c.opener());
    EXPECT_FALSE(c.stored());
    tap(c.option());
    restart();
    EXPECT_TRUE(c.stored());
    back();
    EXPECT_FALSE(screen->isShowingSubScreen());
    // A new settings screen (the app started again) shows the stored choice.
    open();
    openSub(c.opener());
    const bool checkBox = std::string(c.name).find("system album") != std::string::npos;
    const bool keptOut = !SettingsModel::getInstance().bSaveToSystemAlbum();
    EXPECT_EQ(c.option()->isSelected(), checkBox ? keptOut : true);
    back();
  }
}

TEST_F(SettingsScreenTest, RadioGroupsSelectOneAndTheSelectedButtonStoresNothing) {
  SettingsModel& s = SettingsModel::getInstance();
  s.setProcessImageQuality(1);
  openSub(screen->processImageQualityButton());
  auto q = screen->imageSizeSettingViewController();
  EXPECT_FALSE(q->highQualityButton()->isSelected());
  EXPECT_TRUE(q->mediumQualityButton()->isSelected());
  EXPECT_FALSE(q->lowQualityButton()->isSelected());
  // Changed behind the screen's back: a tap on the button shown selected must not write.
  s.setProcessImageQuality(2);
  tap(q->mediumQualityButton());
  restart();
  EXPECT_EQ(s.processImageQuality(), 2);
  tap(q->highQualityButton());
  EXPECT_TRUE(q->highQualityButton()->isSelected());
  EXPECT_FALSE(q->mediumQualityButton()->isSelected());
  EXPECT_FALSE(q->lowQualityButton()->isSelected());
  back();

  // A stored quality outside 0 to 2 leaves the buttons as they were.
  s.setShareImageQuality(7);
  openSub(screen->shareImageSizeButton());
  auto share = screen->shareImageSizeSettingViewController();
  for (auto b : {share->highQualityButton(), share->mediumQualityButton(), share->lowQualityButton()})
    EXPECT_FALSE(b->isSelected());
}

TEST_F(SettingsScreenTest, SystemAlbumCheckBoxShowsTheOppositeOfTheSetting) {
  SettingsModel::getInstance().setBSaveToSystemAlbum(true);
  openSub(screen->saveSettingButton());
  auto box = screen->saveSettingViewController()->saveToSystemAlbumButton();
  EXPECT_FALSE(box->isSelected());
  tap(box);
  EXPECT_TRUE(box->isSelected());
  restart();
  EXPECT_FALSE(SettingsModel::getInstance().bSaveToSystemAlbum());
}

TEST_F(SettingsScreenTest, SoundSwitchStoresAndPlaysOnlyWhenTurnedOn) {
  auto app = std::make_shared<AppDelegate>();
  UIApplication::sharedApplication().setDelegate(app);
  SettingsModel::getInstance().setBMusic(false);
  open();
  EXPECT_FALSE(screen->musicSwitch()->isOn());
  tap(screen->musicSwitch());
  EXPECT_TRUE(screen->musicSwitch()->isOn());
  restart();
  EXPECT_TRUE(SettingsModel::getInstance().bMusic());
  auto played = playedSoundsForTesting();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_NE(played[0].find("funcBtn"), std::string::npos);
  tap(screen->musicSwitch());
  restart();
  EXPECT_FALSE(SettingsModel::getInstance().bMusic());
  EXPECT_EQ(playedSoundsForTesting().size(), 1u);
  open();
  EXPECT_FALSE(screen->musicSwitch()->isOn());
}

TEST_F(SettingsScreenTest, SubScreenSlidesInAndBackThenTheScreenZoomsAway) {
  int closed = 0;
  screen->setCloseCallback([&] { ++closed; });
  EXPECT_EQ(screen->settingScrollView()->contentSize(), CGSizeMake(320, 480));
  host->tapView(screen->infoButton());
  // Half-way the list and the holder are both moving.
  host->wait(0.15);
  const double mid = screen->animationView()->presentationFrame().origin.x;
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 320);
  settle();
  EXPECT_EQ(screen->settingScrollView()->frame().origin.x, -320);
  EXPECT_EQ(screen->animationTitleImageView()->image(), UIImage::imageNamed("on_font_info.png"));
  EXPECT_EQ(screen->titleImageView()->alpha(), 0);
  auto info = screen->infoSettingViewController();
  EXPECT_EQ(info->view()->superview(), screen->animationView().get());
  EXPECT_EQ(info->versionLabel()->text(),
            NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion").stringValue());
  EXPECT_FALSE(info->versionLabel()->text().empty());
  EXPECT_EQ(info->buildVersionLabel()->text(), "");
  tap(info->intoWebPageButton());
  EXPECT_EQ(openedURLsForTesting().back(), InfoSettingViewController::kWebSiteAddress);

  back();
  EXPECT_EQ(closed, 0);
  EXPECT_TRUE(screen->animationView()->subviews().empty());
  EXPECT_EQ(screen->settingScrollView()->frame().origin.x, 0);
  EXPECT_EQ(screen->titleImageView()->alpha(), 1);
  // The sub-screen object stays for the next opening.
  openSub(screen->infoButton());
  EXPECT_EQ(screen->infoSettingViewController(), info);
  back();
  back();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(screen->view()->superview(), nullptr);
}

// Help in the settings is the guide in its settings mode; it does not turn the follow-us setting
// back on, and a tap on it shows or hides the top bar.
TEST_F(SettingsScreenTest, HelpShowsTheGuideInSettingsModeAndKeepsFollowUs) {
  SettingsModel::getInstance().setIsFollowWe(false);
  openSub(screen->helpButton());
  auto guide = screen->userGuideViewController();
  ASSERT_TRUE(guide);
  EXPECT_EQ(guide->view()->superview(), screen->animationView().get());
  EXPECT_EQ(guide->view()->frame(), CGRectMake(0, -44, 320, 568));
  EXPECT_TRUE(guide->btnStart()->isHidden());
  EXPECT_TRUE(guide->btnFellowWe()->isHidden());
  EXPECT_EQ(screen->animationTitleImageView()->image(), UIImage::imageNamed("on_font_help.png"));
  restart();
  EXPECT_FALSE(SettingsModel::getInstance().isFollowWe());

  EXPECT_EQ(screen->topBarView()->alpha(), 1);
  tap(guide->scrollView());
  EXPECT_EQ(screen->topBarView()->alpha(), 0);
  tap(guide->scrollView());
  EXPECT_EQ(screen->topBarView()->alpha(), 1);
  back();
  openSub(screen->helpButton());
  EXPECT_EQ(screen->userGuideViewController(), guide);
}

TEST_F(SettingsScreenTest, AccountsSubScreenIsTheShareAccountScreen) {
  openSub(screen->shareSettingButton());
  auto accounts = screen->accountViewController();
  EXPECT_EQ(accounts->view()->superview(), screen->animationView().get());
  EXPECT_EQ(accounts->showWebView()->superview(), screen->view().get());
  EXPECT_EQ(screen->animationTitleImageView()->image(), UIImage::imageNamed("on_font_shareSet.png"));
  back();
  openSub(screen->shareSettingButton());
  int inSettings = 0;
  for (const auto& v : screen->view()->subviews()) inSettings += v == accounts->showWebView();
  EXPECT_EQ(inSettings, 1);
}

TEST_F(SettingsScreenTest, FeedbackAndInvitationUseTheComposerWhenMailCanBeSent) {
  ASSERT_TRUE(MFMailComposeViewController::canSendMail());
  tap(screen->feedbackButton());
  auto composer = std::dynamic_pointer_cast<MFMailComposeViewController>(screen->presentedViewController());
  ASSERT_TRUE(composer);
  EXPECT_EQ(composer->subject(), NSLocalizedString("supportMailSubject"));
  EXPECT_EQ(composer->toRecipients(), std::vector<std::string>{NSLocalizedString("supportMailAddress")});
  EXPECT_TRUE(carriesBody(composer->messageText(), NSLocalizedString("suggest")));
  EXPECT_NE(composer->messageText().find("text/plain"), std::string::npos);
  composer->send();
  settle();
  EXPECT_FALSE(screen->presentedViewController());
  EXPECT_TRUE(std::filesystem::exists(composer->lastMessagePath()));

  tap(screen->inviteFriendButton());
  composer = std::dynamic_pointer_cast<MFMailComposeViewController>(screen->presentedViewController());
  ASSERT_TRUE(composer);
  EXPECT_EQ(composer->subject(), NSLocalizedString("friendMailSubject"));
  const std::string text = composer->messageText();
  EXPECT_NE(text.find("image/jpg"), std::string::npos);
  EXPECT_NE(text.find("appicon"), std::string::npos);
  EXPECT_NE(text.find("text/html"), std::string::npos);
  const std::string store = SettingsViewController::kStorePageAddress;
  EXPECT_TRUE(carriesBody(text, "<a href=\"" + store + "\">" + store + "</a>"));
  composer->cancel();
  settle();
  EXPECT_FALSE(screen->presentedViewController());
  EXPECT_TRUE(openedURLsForTesting().empty());
}

// Without a mail account the mail application gets the same mail as a mailto address: the real
// support address and texts, escaped, never placeholder text.
TEST_F(SettingsScreenTest, WithoutMailTheMailtoFallbackCarriesTheSameMail) {
  setenv("VORANDEL_OUTBOX", "/proc/vorandel-no-outbox", 1);
  ASSERT_FALSE(MFMailComposeViewController::canSendMail());
  tap(screen->feedbackButton());
  EXPECT_FALSE(screen->presentedViewController());
  ASSERT_FALSE(openedURLsForTesting().empty());
  EXPECT_EQ(openedURLsForTesting().back(),
            SettingsViewController::mailtoAddress(NSLocalizedString("supportMailAddress"),
                                                  NSLocalizedString("supportMailSubject"), NSLocalizedString("suggest")));
  EXPECT_EQ(openedURLsForTesting().back().rfind("mailto:" + NSLocalizedString("supportMailAddress") + "?subject=", 0), 0u);
  tap(screen->inviteFriendButton());
  EXPECT_EQ(openedURLsForTesting().back(),
            SettingsViewController::mailtoAddress("", NSLocalizedString("friendMailSubject"),
                                                  SettingsViewController::kStorePageAddress));
  EXPECT_EQ(SettingsViewController::mailtoAddress("a@b.example", "x & y=z", "one two"),
            "mailto:a@b.example?subject=x%20%26%20y%3Dz&body=one%20two");
}

TEST_F(SettingsScreenTest, ReviewOpensTheStoreReviewPage) {
  tap(screen->reviewButton());
  EXPECT_EQ(openedURLsForTesting(), std::vector<std::string>{SettingsViewController::kReviewPageAddress});
}

TEST_F(SettingsScreenTest, ShortScreenUsesTheLegacyFilesThroughout) {
  open(false);
  EXPECT_EQ(screen->view()->frame().size.height, 480);
  const std::vector<std::pair<std::function<std::shared_ptr<UIViewController>()>, std::string>> cases = {
      {[&] { return screen->saveSettingViewController(); }, "SaveSettingViewController-legacy"},
      {[&] { return screen->shareImageSizeSettingViewController(); }, "ShareImageSizeSettingViewController-legacy"},
      {[&] { return screen->imageSizeSettingViewController(); }, "ImageSizeSettingViewController-legacy"},
      {[&] { return screen->setupSettingViewController(); }, "SetupSettingViewController-legacy"},
      {[&] { return screen->infoSettingViewController(); }, "InfoSettingViewController-legacy"},
      {[&] { return screen->accountViewController(); }, "AccountViewController-legacy"},
  };
  for (const auto& [make, nib] : cases) {
    auto vc = make();
    EXPECT_EQ(vc->nibName(), nib);
    EXPECT_TRUE(vc->view()) << nib;
  }
  openSub(screen->helpButton());
  EXPECT_EQ(screen->userGuideViewController()->nibName(), "UserGuideViewController-legacy");
  EXPECT_EQ(screen->userGuideViewController()->view()->frame(), CGRectMake(0, -44, 320, 480));
}
