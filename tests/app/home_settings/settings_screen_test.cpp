// The settings screen, headless: every option written by its sub-screen and read back from the
// settings store after a restart, the sub-screens showing the stored value, the sound switch, the
// slide in and out, help in settings mode, the accounts screen, the mails (composer and mailto
// fallback), the review and web-site addresses and the short-screen files.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/foundation/AppDelegate.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "app/foundation/foundation_test_support.h"
#include "app/home/Settings/SettingsViewController.h"
#include "app/share/AccountViewController.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/Reachability.h"
#include "platform/system/Device.h"
#include "platform/system/Services.h"
#include "platform/ui/host.h"
#include "support/html_reader.h"
#include "support/mail_reader.h"
#include "support/notices.h"

using namespace platform;

namespace {

void restartSettings() { NSUserDefaults::resetStandardUserDefaults(); }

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
    restartSettings();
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
  restartSettings();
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
  restartSettings();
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
  restartSettings();
  EXPECT_TRUE(SettingsModel::getInstance().bMusic());
  auto played = playedSoundsForTesting();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_NE(played[0].find("funcBtn"), std::string::npos);
  tap(screen->musicSwitch());
  restartSettings();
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
  restartSettings();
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

namespace {

// Whether a view is on screen: in a window, and neither it nor a view above it hidden or clear.
bool onScreen(const UIView* v) {
  if (!v || !v->window()) return false;
  for (; v; v = v->superview())
    if (v->isHidden() || v->alpha() == 0) return false;
  return true;
}

CGRect inWindow(const std::shared_ptr<UIView>& v) { return v->convertRect(v->bounds(), nullptr); }

// The message of the notice on the key window, "" when none is up.
std::string shownNotice() {
  UIWindow* w = UIApplication::sharedApplication().keyWindow();
  const auto texts = w ? noticetest::noticeTexts(*w) : std::vector<std::string>{};
  return texts.empty() ? "" : texts.front();
}

// Dark pixels (ink) in a window rectangle, and those of the link colour.
struct Ink {
  int dark = 0, link = 0;
};
Ink inkIn(HeadlessHost& host, CGRect r) {
  Ink ink;
  const Compositor& frame = host.render();
  for (double y = r.origin.y + 0.5; y < r.origin.y + r.size.height; ++y)
    for (double x = r.origin.x + 0.5; x < r.origin.x + r.size.width; ++x) {
      const uint32_t p = frame.pixelAtPoint(x, y);
      const int red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
      ink.dark += red < 90 && green < 90 && blue < 90;
      ink.link += blue > 150 && red < 90 && blue - red > 100;
    }
  return ink;
}

}  // namespace

// The accounts page is headed by the settings top bar alone: the account screen's own header (a
// second title and a back button that does nothing here) stays out of sight and the list of
// platforms starts right under the bar.
TEST_F(SettingsScreenTest, AccountsPageHasOneHeader) {
  openSub(screen->shareSettingButton());
  auto accounts = screen->accountViewController();
  EXPECT_FALSE(onScreen(accounts->headerView().get()));
  EXPECT_FALSE(onScreen(accounts->returnButton().get()));
  EXPECT_TRUE(onScreen(screen->returnButton().get()));
  ASSERT_TRUE(onScreen(accounts->contentView().get()));
  EXPECT_EQ(inWindow(accounts->contentView()).origin.y, 44);
  const CGRect sina = inWindow(accounts->buttonForPlatform(0));
  EXPECT_GE(sina.origin.y, 44);
  EXPECT_LT(sina.origin.y, 44 + 40);
  // A tap where the second back button used to be reaches the first platform row, not a header.
  EXPECT_NE(host->window().hitTest(CGPointMake(36, 44 + 24), nullptr).get(), accounts->returnButton().get());
  // Logging in from here still covers the whole screen.
  EXPECT_EQ(inWindow(accounts->showWebView()), CGRectMake(0, 0, 320, 568));
  std::filesystem::create_directories(VORANDEL_SCREENSHOTS);
  EXPECT_TRUE(host->screenshot(std::string(VORANDEL_SCREENSHOTS) + "/accounts.png"));
  // The one back button returns to the settings list, its own title back in the bar.
  back();
  EXPECT_FALSE(screen->isShowingSubScreen());
  EXPECT_EQ(inWindow(screen->settingScrollView()).origin.x, 0);
  EXPECT_EQ(screen->titleImageView()->alpha(), 1);
  EXPECT_FALSE(onScreen(accounts->contentView().get()));
  // and the list takes taps again: the page opens once more, as it did the first time.
  openSub(screen->shareSettingButton());
  EXPECT_FALSE(onScreen(accounts->headerView().get()));
}

// Each sub-screen's title shows whole, at its picture's own size, clear of the back button.
TEST_F(SettingsScreenTest, SubScreenTitlesShowWholeBesideTheBackButton) {
  const std::vector<std::pair<std::shared_ptr<UIButton>, const char*>> cases = {
      {screen->saveSettingButton(), "on_font_save.png"},
      {screen->shareImageSizeButton(), "on_font_quality.png"},
      {screen->processImageQualityButton(), "on_font_dealQuality.png"},
      {screen->setupSettingButton(), "on_font_start.png"},
      {screen->shareSettingButton(), "on_font_shareSet.png"},
      {screen->infoButton(), "on_font_info.png"},
  };
  const CGRect backButton = inWindow(screen->returnButton());
  for (const auto& [button, picture] : cases) {
    SCOPED_TRACE(picture);
    openSub(button);
    auto title = screen->animationTitleImageView();
    ASSERT_EQ(title->image(), UIImage::imageNamed(picture));
    EXPECT_EQ(title->frame().size, title->image()->size());
    EXPECT_GE(inWindow(title).origin.x, backButton.origin.x + backButton.size.width);
    if (std::string(picture) == "on_font_quality.png") {
      std::filesystem::create_directories(VORANDEL_SCREENSHOTS);
      EXPECT_TRUE(host->screenshot(std::string(VORANDEL_SCREENSHOTS) + "/share-quality.png"));
    }
    back();
  }
}

// The feedback mail's text starts right under the fields, and the invitation's store address shows
// as a link, not as markup.
TEST_F(SettingsScreenTest, MailsShowTheirBodiesAsAMailReaderWould) {
  tap(screen->feedbackButton());
  auto composer = std::dynamic_pointer_cast<MFMailComposeViewController>(screen->presentedViewController());
  ASSERT_TRUE(composer);
  auto body = composer->bodyView();
  ASSERT_TRUE(body);
  EXPECT_EQ(composer->displayedBody().text, NSLocalizedString("suggest"));
  const CGRect feedback = inWindow(body);
  EXPECT_LT(feedback.origin.y - CGRectGetMaxY(inWindow(composer->subjectField())), 6);
  EXPECT_GT(inkIn(*host, CGRectMake(feedback.origin.x, feedback.origin.y, 200, 20)).dark, 30);
  std::filesystem::create_directories(VORANDEL_SCREENSHOTS);
  EXPECT_TRUE(host->screenshot(std::string(VORANDEL_SCREENSHOTS) + "/feedback-mail.png"));
  composer->cancel();
  settle();

  tap(screen->inviteFriendButton());
  composer = std::dynamic_pointer_cast<MFMailComposeViewController>(screen->presentedViewController());
  ASSERT_TRUE(composer);
  const std::string store = SettingsViewController::kStorePageAddress;
  const MailDisplayText shown = composer->displayedBody();
  EXPECT_EQ(shown.text, store);
  ASSERT_EQ(shown.links.size(), 1u);
  EXPECT_EQ(shown.links[0].href, store);
  EXPECT_EQ(shown.text.substr(shown.links[0].begin, shown.links[0].end - shown.links[0].begin), store);
  const CGRect invite = inWindow(composer->bodyView());
  const Ink firstLine = inkIn(*host, CGRectMake(invite.origin.x, invite.origin.y, 300, 20));
  EXPECT_GT(firstLine.link, 30);
  EXPECT_TRUE(host->screenshot(std::string(VORANDEL_SCREENSHOTS) + "/invitation-mail.png"));
  host->type("friend@example.com");
  tap(composer->sendButton());
  // What goes out is still the HTML body.
  EXPECT_TRUE(carriesBody(*stringWithContentsOfFile(composer->lastMessagePath()),
                          "<a href=\"" + store + "\">" + store + "</a>"));
}

// "Rate this app" hands the review page to the store (a browser here) and says so on screen.
TEST_F(SettingsScreenTest, RateThisAppSaysItOpensTheReviewPage) {
  tap(screen->reviewButton());
  EXPECT_EQ(openedURLsForTesting(), std::vector<std::string>{SettingsViewController::kReviewPageAddress});
  EXPECT_EQ(shownNotice(), NSLocalizedString("ReviewPageOpening"));
  EXPECT_NE(NSLocalizedString("ReviewPageOpening"), "ReviewPageOpening");
  EXPECT_NE(NSLocalizedString("ReviewPageOpenFailed"), "ReviewPageOpenFailed");
  host->wait(2.5);
  EXPECT_EQ(shownNotice(), "");
}

// The about page: the app icon shows rounded corners on the page's own colour (no black square
// behind it), and the web-site link carries a globe before its words, not an option's empty mark.
TEST_F(SettingsScreenTest, AboutPageShowsARoundedIconAndAGlobeOnTheWebLink) {
  openSub(screen->infoButton());
  auto info = screen->infoSettingViewController();
  std::shared_ptr<UIImageView> icon;
  for (const auto& v : info->view()->subviews())
    if (auto view = std::dynamic_pointer_cast<UIImageView>(v); view && view->image() == UIImage::imageNamed("appicon.png"))
      icon = view;
  ASSERT_TRUE(icon);
  const CGRect r = inWindow(icon);
  const double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width - 1, y1 = y0 + r.size.height - 1;
  const uint32_t page = host->pixelAt(x0 - 6, y0 + 6);
  for (const CGPoint corner : {CGPointMake(x0, y0), CGPointMake(x1, y0), CGPointMake(x0, y1), CGPointMake(x1, y1)})
    EXPECT_EQ(host->pixelAt(corner.x, corner.y), page) << corner.x << ", " << corner.y;
  // The icon itself reaches the middle of each edge.
  for (const CGPoint edge : {CGPointMake(x0 + r.size.width / 2, y0), CGPointMake(x0, y0 + r.size.height / 2)})
    EXPECT_NE(host->pixelAt(edge.x, edge.y), page) << edge.x << ", " << edge.y;

  std::filesystem::create_directories(VORANDEL_SCREENSHOTS);
  EXPECT_TRUE(host->screenshot(std::string(VORANDEL_SCREENSHOTS) + "/about.png"));

  auto link = info->intoWebPageButton();
  EXPECT_EQ(link->imageForState(UIControlStateNormal), UIImage::imageNamed("set_icon_web.png"));
  const CGRect globe = link->imageView()->convertRect(link->imageView()->bounds(), nullptr);
  const CGRect words = link->titleLabel()->convertRect(link->titleLabel()->bounds(), nullptr);
  EXPECT_GE(words.origin.x, globe.origin.x + 22);
  EXPECT_TRUE(CGRectContainsRect(inWindow(link), CGRectUnion(globe, words)));
  // White lines of the globe: its rim, the equator through its middle and a meridian's curve.
  // (Within a pixel of where they are drawn: the globe may sit between pixels.)
  auto white = [&](double x, double y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const uint32_t p = host->pixelAt(x + dx, y + dy);
        if (((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200) return true;
      }
    return false;
  };
  const double cx = globe.origin.x + 11, cy = globe.origin.y + 11;
  EXPECT_TRUE(white(cx, cy));
  EXPECT_TRUE(white(cx - 9, cy));
  EXPECT_TRUE(white(cx, cy - 9));
  EXPECT_TRUE(white(cx + 4, cy + 5));
  tap(link);
  EXPECT_EQ(openedURLsForTesting().back(), InfoSettingViewController::kWebSiteAddress);
}

namespace {

// The messages in the outbox, oldest first.
std::vector<std::string> outboxMessages(const std::string& outbox) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(outbox, ec)) paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> messages;
  for (const auto& p : paths) messages.push_back(*stringWithContentsOfFile(p));
  return messages;
}

// The one message in the outbox, read back with GMime, with its body (nullopt, the failure
// noted, when there is none or more than one).
std::optional<mailtest::ReadMail> theOneMessage(const std::string& outbox) {
  const auto messages = outboxMessages(outbox);
  EXPECT_EQ(messages.size(), 1u);
  if (messages.size() != 1) return std::nullopt;
  auto mail = mailtest::readMail(messages[0]);
  EXPECT_TRUE(mail && mail->body()) << messages[0];
  return mail && mail->body() ? mail : std::nullopt;
}

}  // namespace

// Send feedback: the person taps the body, writes, and sends; the outbox holds the words as
// typed after the prefilled text, to the support address.
TEST_F(SettingsScreenTest, FeedbackMailCarriesWhatThePersonWrote) {
  tap(screen->feedbackButton());
  auto composer = std::dynamic_pointer_cast<MFMailComposeViewController>(screen->presentedViewController());
  ASSERT_TRUE(composer);
  tap(composer->bodyView());
  host->type(" The HDR looks greatt\b.\nThanks!");
  EXPECT_EQ(composer->bodyView()->text(), NSLocalizedString("suggest") + " The HDR looks great.\nThanks!");
  std::filesystem::create_directories(VORANDEL_SCREENSHOTS);
  EXPECT_TRUE(host->screenshot(std::string(VORANDEL_SCREENSHOTS) + "/feedback-typed.png"));
  tap(composer->sendButton());
  EXPECT_FALSE(screen->presentedViewController());
  const auto mail = theOneMessage(outbox);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->formProblems(), std::vector<std::string>{});
  EXPECT_EQ(mail->recipients("To"), (std::vector<mailtest::Recipient>{{"", NSLocalizedString("supportMailAddress")}}));
  EXPECT_EQ(mail->header("Subject"), NSLocalizedString("supportMailSubject"));
  EXPECT_FALSE(mail->header("Bcc"));
  EXPECT_EQ(mail->body()->contentType, "text/plain");
  EXPECT_EQ(mail->body()->bytes, NSLocalizedString("suggest") + " The HDR looks great.\nThanks!");
}

// Tell a friend: the empty To line takes the typed recipients, each with its name, and words typed
// after the store link go into the HTML body escaped, the link's markup kept, with the app icon
// attached.
TEST_F(SettingsScreenTest, InvitationGoesToTheTypedAddresses) {
  tap(screen->inviteFriendButton());
  auto composer = std::dynamic_pointer_cast<MFMailComposeViewController>(screen->presentedViewController());
  ASSERT_TRUE(composer);
  ASSERT_TRUE(composer->toField()->isFirstResponder());
  host->type("Photo Club <club@example.org>, \"Prints, Lab\" <lab@example.com>; friends@example.net");
  tap(composer->bodyView());
  host->type(" <b>&");
  const std::string store = SettingsViewController::kStorePageAddress;
  EXPECT_EQ(composer->bodyView()->text(), store + " <b>&");
  tap(composer->sendButton());
  EXPECT_FALSE(screen->presentedViewController());
  const auto mail = theOneMessage(outbox);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->formProblems(), std::vector<std::string>{});
  EXPECT_EQ(mail->recipients("To"), (std::vector<mailtest::Recipient>{{"Photo Club", "club@example.org"},
                                                                     {"Prints, Lab", "lab@example.com"},
                                                                     {"", "friends@example.net"}}));
  EXPECT_EQ(mail->header("Subject"), NSLocalizedString("friendMailSubject"));
  EXPECT_EQ(mail->body()->contentType, "text/html");
  EXPECT_EQ(mail->body()->bytes, "<a href=\"" + store + "\">" + store + "</a> &lt;b&gt;&amp;");
  EXPECT_EQ(mailDisplayTextOfHTML(mail->body()->bytes).text, store + " <b>&");
  EXPECT_EQ(mail->attachmentNames(), std::vector<std::string>{"appicon"});
  EXPECT_EQ(mail->parts[1].contentType, "image/jpg");
}

// Tell a friend: the person backspaces over the store link's words from their end. The link goes
// with its last letter: the composer shows nothing of its address and draws no link, the words
// typed afterwards are plain text where the caret stands, and the message holds them alone, as a
// mail reader shows them.
TEST_F(SettingsScreenTest, DeletingTheInvitationLinksWordsRemovesTheLink) {
  tap(screen->inviteFriendButton());
  auto composer = std::dynamic_pointer_cast<MFMailComposeViewController>(screen->presentedViewController());
  ASSERT_TRUE(composer);
  host->type("friend@example.com");
  tap(composer->bodyView());
  const std::string store = SettingsViewController::kStorePageAddress;
  host->type(std::string(utf16Length(store) - 1, '\b'));
  EXPECT_EQ(composer->bodyView()->text(), store.substr(0, 1));
  EXPECT_EQ(composer->displayedBody().links.size(), 1u);
  host->type("\b");
  EXPECT_EQ(composer->bodyView()->text(), "");
  EXPECT_TRUE(composer->displayedBody().links.empty());
  host->type("Hello there");
  EXPECT_EQ(composer->bodyView()->text(), "Hello there");
  EXPECT_TRUE(composer->displayedBody().links.empty());
  // (The first word only: the caret after the last is blue too.)
  const CGRect body = inWindow(composer->bodyView());
  const Ink firstWord = inkIn(*host, CGRectMake(body.origin.x, body.origin.y, 40, 20));
  EXPECT_GT(firstWord.dark, 20);
  EXPECT_EQ(firstWord.link, 0);
  std::filesystem::create_directories(VORANDEL_SCREENSHOTS);
  EXPECT_TRUE(host->screenshot(std::string(VORANDEL_SCREENSHOTS) + "/invitation-link-deleted.png"));
  tap(composer->sendButton());
  EXPECT_FALSE(screen->presentedViewController());
  const auto mail = theOneMessage(outbox);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->body()->contentType, "text/html");
  EXPECT_EQ(mail->body()->bytes, "Hello there");
  EXPECT_EQ(htmltest::readerTextOf(mail->body()->bytes), "Hello there");
}

// Send with nobody to send to tells the person and keeps the composer up, writing nothing; Cancel
// writes nothing either.
TEST_F(SettingsScreenTest, InvitationWithoutRecipientSaysSoAndCancelWritesNothing) {
  tap(screen->inviteFriendButton());
  auto composer = std::dynamic_pointer_cast<MFMailComposeViewController>(screen->presentedViewController());
  ASSERT_TRUE(composer);
  tap(composer->sendButton());
  auto notice = composer->notice();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_TRUE(onScreen(notice.get()));
  EXPECT_NE(notice->message().find("To field"), std::string::npos);
  EXPECT_TRUE(outboxMessages(outbox).empty());
  EXPECT_EQ(screen->presentedViewController(), composer);
  EXPECT_TRUE(onScreen(composer->view().get()));
  host->tapView(notice->buttonAtIndex(0));
  settle();
  EXPECT_FALSE(notice->isVisible());
  host->type("friend@example.com");
  tap(composer->cancelButton());
  EXPECT_FALSE(screen->presentedViewController());
  EXPECT_TRUE(outboxMessages(outbox).empty());
}

// Tell a friend with a slip in the To line: a space typed for the at sign, or "<" typed for the
// comma (Shift held; the composer used to send to the second friend alone, under the first one's
// address as a name). Send names the piece exactly as typed and keeps the composer with all that
// was typed, writing nothing; the person taps the end of the To line, mends it and sends, and the
// invitation goes to both friends.
TEST_F(SettingsScreenTest, InvitationWithATypoOrAStrayBracketIsNamedAsTypedAndSentOnceMended) {
  struct Case {
    const char* name;
    std::string typed, named, mend, mended;
  };
  const Case cases[] = {
      {"typo", "amy@mail.org, bob example.org", "“bob example.org”", std::string(12, '\b') + "@example.org",
       "amy@mail.org, bob@example.org"},
      {"stray-bracket", "amy@mail.org< bob@mail.org", "“amy@mail.org< bob@mail.org”", std::string(14, '\b') + ", bob@mail.org",
       "amy@mail.org, bob@mail.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tap(screen->inviteFriendButton());
    auto composer = std::dynamic_pointer_cast<MFMailComposeViewController>(screen->presentedViewController());
    ASSERT_TRUE(composer);
    auto to = composer->toField();
    ASSERT_TRUE(to->isFirstResponder());
    host->type(c.typed);
    tap(composer->sendButton());
    auto notice = composer->notice();
    ASSERT_TRUE(notice && notice->isVisible());
    EXPECT_TRUE(onScreen(notice.get()));
    EXPECT_EQ(notice->title(), "Check the Addresses");
    EXPECT_NE(notice->message().find(c.named), std::string::npos) << notice->message();
    std::filesystem::create_directories(VORANDEL_SCREENSHOTS);
    EXPECT_TRUE(host->screenshot(std::string(VORANDEL_SCREENSHOTS) + "/invitation-" + c.name + "-refused.png"));
    EXPECT_TRUE(outboxMessages(outbox).empty());
    EXPECT_EQ(screen->presentedViewController(), composer);
    EXPECT_EQ(to->text(), c.typed);
    host->tapView(notice->buttonAtIndex(0));
    settle();
    EXPECT_FALSE(notice->isVisible());

    // The whole line fits the field: a tap past its end puts the caret after the last letter.
    const CGRect line = inWindow(to);
    ASSERT_LT(sizeWithFont(c.typed, to->font()).width, line.size.width - 16);
    host->tap(CGPointMake(CGRectGetMaxX(line) - 4, line.origin.y + line.size.height / 2));
    host->type(c.mend);
    EXPECT_EQ(to->text(), c.mended);
    tap(composer->sendButton());
    EXPECT_FALSE(screen->presentedViewController());
    const auto messages = outboxMessages(outbox);
    ASSERT_EQ(messages.size(), 1u);
    const auto mail = mailtest::readMail(messages[0]);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->formProblems(), std::vector<std::string>{});
    const size_t comma = c.mended.find(", ");
    EXPECT_EQ(mail->recipients("To"),
              (std::vector<mailtest::Recipient>{{"", c.mended.substr(0, comma)}, {"", c.mended.substr(comma + 2)}}));
    EXPECT_EQ(mail->header("Subject"), NSLocalizedString("friendMailSubject"));
    std::filesystem::remove_all(outbox);
  }
}

// Tell a friend onto a full disk: every write into the outbox fails with "No space left on
// device". Send used to close the composer as a sent message does, losing all that was typed.
// Now the composer stays with a notice that says the invitation was not saved and why, with the
// recipients, the words typed and the attached icon kept; once the disk has room, Send again
// sends the invitation, once.
TEST_F(SettingsScreenTest, InvitationOntoAFullDiskIsToldKeptAndSentOnceThereIsRoom) {
  tap(screen->inviteFriendButton());
  auto composer = std::dynamic_pointer_cast<MFMailComposeViewController>(screen->presentedViewController());
  ASSERT_TRUE(composer);
  host->type("Photo Club <club@example.org>");
  tap(composer->bodyView());
  host->type(" See you there");
  const std::string store = SettingsViewController::kStorePageAddress;
  ASSERT_EQ(composer->bodyView()->text(), store + " See you there");
  {
    AtomicWriteWatch full([](AtomicWriteStep step, const std::string&) { return step != AtomicWriteStep::Write; }, ENOSPC);
    tap(composer->sendButton());
  }
  auto notice = composer->notice();
  ASSERT_TRUE(notice && notice->isVisible());
  EXPECT_TRUE(onScreen(notice.get()));
  EXPECT_EQ(notice->title(), "Message Not Saved");
  EXPECT_EQ(notice->message(), "This message could not be saved to the outbox, so it has not been sent (No space left on device). "
                               "Everything you wrote is still here: try Send again, or Cancel.");
  std::filesystem::create_directories(VORANDEL_SCREENSHOTS);
  EXPECT_TRUE(host->screenshot(std::string(VORANDEL_SCREENSHOTS) + "/invitation-disk-full.png"));
  EXPECT_TRUE(outboxMessages(outbox).empty());
  EXPECT_EQ(screen->presentedViewController(), composer);
  EXPECT_TRUE(onScreen(composer->view().get()));
  EXPECT_EQ(composer->toField()->text(), "Photo Club <club@example.org>");
  EXPECT_EQ(composer->subjectField()->text(), NSLocalizedString("friendMailSubject"));
  EXPECT_EQ(composer->bodyView()->text(), store + " See you there");
  EXPECT_EQ(composer->attachmentViews().size(), 1u);
  host->tapView(notice->buttonAtIndex(0));
  settle();
  EXPECT_FALSE(notice->isVisible());

  tap(composer->sendButton());
  EXPECT_FALSE(screen->presentedViewController());
  const auto mail = theOneMessage(outbox);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->recipients("To"), (std::vector<mailtest::Recipient>{{"Photo Club", "club@example.org"}}));
  EXPECT_EQ(mail->header("Subject"), NSLocalizedString("friendMailSubject"));
  EXPECT_EQ(mail->body()->bytes, "<a href=\"" + store + "\">" + store + "</a> See you there");
  EXPECT_EQ(mail->attachmentNames(), std::vector<std::string>{"appicon"});
}

// A setting the settings file cannot take (the disk full at the rename, or failing at the folder's
// flush after it) is told with the system's reason; the sub-screen then shows what is stored, and
// a restart reads the same. Once the disk takes it, the same tap stores the setting.
TEST_F(SettingsScreenTest, ASettingTheFileCannotTakeIsToldAndTheStoredValueShown) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<UIButton>()> opener;
    std::function<void()> before;
    std::function<std::shared_ptr<UIButton>()> option;
    std::function<bool()> changed;  // the store holds the new value
  };
  SettingsModel& s = SettingsModel::getInstance();
  auto save = [&] { return screen->saveSettingViewController(); };
  const std::vector<Case> cases = {
      {"replace the original", [&] { return screen->saveSettingButton(); }, [&] { s.setBNormalSave(true); },
       [&] { return save()->coverSaveButton(); }, [&] { return !s.bNormalSave(); }},
      {"keep out of the system album", [&] { return screen->saveSettingButton(); }, [&] { s.setBSaveToSystemAlbum(true); },
       [&] { return save()->saveToSystemAlbumButton(); }, [&] { return !s.bSaveToSystemAlbum(); }},
      {"copy to the system album", [&] { return screen->saveSettingButton(); }, [&] { s.setBSaveToSystemAlbum(false); },
       [&] { return save()->saveToSystemAlbumButton(); }, [&] { return s.bSaveToSystemAlbum(); }},
      {"start in the camera", [&] { return screen->setupSettingButton(); }, [&] { s.setBCameraSetup(false); },
       [&] { return screen->setupSettingViewController()->cameraSetupButton(); }, [&] { return s.bCameraSetup(); }},
      {"share low", [&] { return screen->shareImageSizeButton(); }, [&] { s.setShareImageQuality(1); },
       [&] { return screen->shareImageSizeSettingViewController()->lowQualityButton(); },
       [&] { return s.shareImageQuality() == 2; }},
      {"editing high", [&] { return screen->processImageQualityButton(); }, [&] { s.setProcessImageQuality(1); },
       [&] { return screen->imageSizeSettingViewController()->highQualityButton(); },
       [&] { return s.processImageQuality() == 0; }},
  };
  const std::string prefs = NSUserDefaults::standardUserDefaults().path();
  struct Refusal {
    const char* what;
    AtomicWriteStep step;
    int error;
    bool inPlace;  // the rename was made: the new value is what is stored
    const char* message;
  };
  const Refusal refusals[] = {
      {"disk full", AtomicWriteStep::Rename, ENOSPC, false,
       "This setting could not be saved (No space left on device). It stays as it was: try again once the problem is solved."},
      {"folder flush fails", AtomicWriteStep::SyncFolder, EIO, true,
       "This setting was saved, but the disk could not confirm it (Input/output error): it may be lost if the device shuts "
       "down unexpectedly."},
  };
  for (const Refusal& r : refusals) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << r.what);
      c.before();
      openSub(c.opener());
      const std::string storedBefore = *stringWithContentsOfFile(prefs);
      const bool wasSelected = c.option()->isSelected();
      {
        AtomicWriteWatch refuse([&](AtomicWriteStep step, const std::string&) { return step != r.step; }, r.error);
        tap(c.option());
      }
      std::shared_ptr<UIAlertView> notice;
      for (auto* screenOf : {static_cast<SettingOptionScreen*>(screen->saveSettingViewController().get()),
                             static_cast<SettingOptionScreen*>(screen->setupSettingViewController().get()),
                             static_cast<SettingOptionScreen*>(screen->shareImageSizeSettingViewController().get()),
                             static_cast<SettingOptionScreen*>(screen->imageSizeSettingViewController().get())})
        if (screenOf->notice()) notice = screenOf->notice();
      ASSERT_TRUE(notice);
      EXPECT_TRUE(onScreen(notice.get()));
      EXPECT_EQ(notice->title(), "Setting Not Saved");
      EXPECT_EQ(notice->message(), r.message);
      // The screen shows what is stored, and a restart reads the same.
      EXPECT_EQ(c.option()->isSelected(), r.inPlace ? !wasSelected : wasSelected);
      if (!r.inPlace) {
        EXPECT_EQ(*stringWithContentsOfFile(prefs), storedBefore);
      }
      EXPECT_EQ(c.changed(), r.inPlace);
      restartSettings();
      EXPECT_EQ(c.changed(), r.inPlace);
      host->tapView(notice->buttonAtIndex(0));
      settle();
      EXPECT_FALSE(notice->isVisible());
      if (!r.inPlace) {
        // The disk takes it now: the same tap stores it.
        tap(c.option());
        EXPECT_EQ(c.option()->isSelected(), !wasSelected);
        restartSettings();
        EXPECT_TRUE(c.changed());
      }
      back();
    }
  }

  // The sound switch: refused, it shows the stored setting again and plays nothing.
  s.setBMusic(false);
  screen->viewWillAppear(false);
  ASSERT_FALSE(screen->musicSwitch()->isOn());
  clearPlayedSoundsForTesting();
  {
    AtomicWriteWatch full([](AtomicWriteStep step, const std::string&) { return step != AtomicWriteStep::Write; }, ENOSPC);
    tap(screen->musicSwitch());
  }
  ASSERT_TRUE(screen->notice());
  EXPECT_NE(screen->notice()->message().find("(No space left on device)"), std::string::npos);
  EXPECT_FALSE(screen->musicSwitch()->isOn());
  restartSettings();
  EXPECT_FALSE(s.bMusic());
  host->tapView(screen->notice()->buttonAtIndex(0));
  settle();
  tap(screen->musicSwitch());
  EXPECT_TRUE(screen->musicSwitch()->isOn());
  restartSettings();
  EXPECT_TRUE(s.bMusic());
}
