// The account screen, headless, against the loopback share server and the network's login pages:
// logging in through a link, a form and a redirect to the result, the expiry kept and dropped by
// the clock, logging out, the time-outs, refused and forged results, and what is on disk.
#include "app/foundation/foundation_test_support.h"
#include "app/share/AccountViewController.h"
#include "app/share/ShareClock.h"
#include "app/share/TokenExpiry.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Reachability.h"
#include "platform/ui/alert.h"
#include "platform/ui/host.h"
#include "share_test_support.h"

using namespace platform;
using sharetest::ReplyCase;
using sharetest::ShareFixtureServer;

namespace {

struct RecordingHost : accountSettingOver {
  std::vector<std::string> calls;
  void updateTokenAndButtonImage() override { calls.push_back("update"); }
  void returnFromAccountViewController() override { calls.push_back("return"); }
};

class AccountScreenTest : public sharetest::ShareScreenTestBase<AccountViewController> {
 protected:
  AccountScreenTest() { now = 1'800'000'000.25; }
  void SetUp() override {
    NSHTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies();
    ShareScreenTestBase::SetUp();
    show();
  }
  void show(const std::string& nib = "AccountViewController") {
    vc = std::make_shared<AccountViewController>(nib);
    host->setRootViewController(vc);
    vc->viewWillAppear(false);
    vc->viewDidAppear(false);
    if (!SettingsModel::getInstance().shareApiAddress().empty()) {
      ASSERT_TRUE(waitFor([&] { return vc->isReachNetWork(); }, 5));
    }
  }
  // The screen shown again (the host takes it away and brings it back).
  void reappear() {
    vc->viewWillAppear(false);
    vc->viewDidAppear(false);
  }
  bool waitFor(const std::function<bool()>& pred, double limit = 15) { return RunLoop::main().runUntil(pred, limit); }
  std::shared_ptr<QXShareService> service() { return QXShareService::getInstance(); }
  void tap(SharePlatformID sid) { host->tapView(vc->buttonForPlatform(sid)); }
  std::string notice() { return vc->loadingView() ? vc->loadingView()->progressMessage()->text() : ""; }
  bool pageShows(const std::string& part) {
    return vc->myWebView()->pageText().find(part) != std::string::npos;
  }
  bool running() { return vc->loginFlow()->isRunning(); }
  // Starts a login of `sid` and walks the network's pages: the start page, its link to the form,
  // and the form with `password`.
  void loginThroughPages(SharePlatformID sid, const std::string& password = ShareFixtureServer::kPassword) {
    const std::string name = QXShareService::getPlatformNameFromID(sid);
    tap(sid);
    ASSERT_TRUE(running());
    ASSERT_TRUE(waitFor([&] { return pageShows("Sign in to " + name); }));
    auto links = vc->myWebView()->links();
    ASSERT_EQ(links.size(), 1u);
    vc->myWebView()->activateLink(links[0]);
    ASSERT_TRUE(waitFor([&] { return pageShows("Your account"); }));
    vc->myWebView()->submitForm("/login/" + name + "/submit", "post", {{"user", "me"}, {"password", password}});
  }
  std::optional<Array> expiryFile() { return readTokenExpiryList(); }
  UIImagePtr normalPicture(SharePlatformID sid) { return vc->buttonForPlatform(sid)->imageForState(UIControlStateNormal); }
};

}  // namespace

TEST(AccountScreenStatic, TagsMapToPlatforms) {
  const std::vector<std::pair<int, int>> cases = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 6}, {7, 5}, {0, -1}, {8, -1}};
  for (const auto& [tag, id] : cases) EXPECT_EQ(AccountViewController::platformIDForTag(tag), id) << tag;
}

TEST_F(AccountScreenTest, FirstStartEveryPlatformLoggedOut) {
  EXPECT_FALSE(expiryFile().has_value());
  EXPECT_EQ(readPropertyListFile(service()->dataFilePath()).value, Value(Array(8, Value(""))));
  for (SharePlatformID sid = 0; sid < 7; ++sid) {
    EXPECT_FALSE(vc->isLogin(sid)) << sid;
    ASSERT_TRUE(vc->buttonForPlatform(sid)) << sid;
    EXPECT_EQ(vc->buttonForPlatform(sid)->tag(), sid == 5 ? 7 : sid == 6 ? 6 : sid + 1);
    EXPECT_EQ(normalPicture(sid), UIImage::imageNamed("share_accountSet_login_dafault")) << sid;
    EXPECT_EQ(vc->buttonForPlatform(sid)->imageForState(UIControlStateHighlighted),
              UIImage::imageNamed("share_accountSet_login_pressed"));
  }
  EXPECT_TRUE(vc->showWebView()->isHidden());
}

TEST_F(AccountScreenTest, PicturesStringsAndTheShortScreenFile) {
  for (const char* name : {"share_accountSet_login_dafault", "share_accountSet_login_pressed",
                           "share_accountSet_logout_dafault", "share_accountSet_logout_pressed"})
    EXPECT_TRUE(UIImage::imageNamed(name)) << name;
  for (const char* key : {"Waiting", "ShareLoginFailed"}) EXPECT_NE(NSLocalizedString(key), key) << key;
  auto legacy = std::make_shared<AccountViewController>(AccountViewController::nibNameForTallScreen(false));
  EXPECT_EQ(legacy->view()->frame().size.height, 480);
  EXPECT_EQ(legacy->showWebView()->frame().size.height, 480);
  EXPECT_TRUE(legacy->buttonForPlatform(6));
}

// The whole web login: the start page's link, the form, its redirect to the share server and the
// JSON result there.
TEST_F(AccountScreenTest, LoginThroughLinkFormAndRedirect) {
  SettingsModel::getInstance().setIsFollowWe(true);
  tap(kShareSina);
  EXPECT_FALSE(vc->showWebView()->isHidden());
  // The tap's own steps let the loopback server answer, so the loading overlay may already be
  // gone; while it is up it says what it waits for.
  if (auto hud = ProgressHUD::HUDForView(vc->clearWhiteView().get())) { EXPECT_EQ(hud->labelText(), "加载中"); }
  ASSERT_TRUE(waitFor([&] { return pageShows("Sign in to sina"); }));
  // The first page is the user's to fill in: no time-out, no overlay.
  EXPECT_FALSE(vc->loginFlow()->isTimeOutArmed());
  host->wait(1);
  EXPECT_FALSE(ProgressHUD::HUDForView(vc->clearWhiteView().get()));
  EXPECT_TRUE(vc->clearWhiteView()->isHidden());
  host->wait(100);  // however long the user takes
  EXPECT_TRUE(running());

  vc->myWebView()->activateLink(vc->myWebView()->links().at(0));
  ASSERT_TRUE(waitFor([&] { return pageShows("Your account"); }));
  vc->myWebView()->submitForm("/login/sina/submit", "post", {{"user", "me"}, {"password", ShareFixtureServer::kPassword}});
  ASSERT_TRUE(waitFor([&] { return !running(); }));

  EXPECT_TRUE(vc->showWebView()->isHidden());
  EXPECT_EQ(service()->getTokenBySID(kShareSina), ShareFixtureServer::tokenFor("sina"));
  EXPECT_EQ(readPropertyListFile(service()->dataFilePath()).value[0].stringValue(), ShareFixtureServer::tokenFor("sina"));
  EXPECT_TRUE(vc->isLogin(kShareSina));
  EXPECT_EQ(normalPicture(kShareSina), UIImage::imageNamed("share_accountSet_logout_dafault"));
  EXPECT_EQ(notice(), "登录成功");
  ASSERT_TRUE(expiryFile());
  EXPECT_EQ((*expiryFile())[0].integerValue(), 1'800'000'000 + 3600);
  EXPECT_EQ((*expiryFile())[1], Value(""));
  EXPECT_TRUE(server.waitForRequests("followed/sina", 1));

  // What the network and the share server saw, in order.
  auto log = server.requests();
  std::vector<std::string> seen;
  for (auto& r : log)
    if (r.path.find("followed") == std::string::npos) seen.push_back(r.method + " " + r.path);
  EXPECT_EQ(seen, (std::vector<std::string>{"POST /index.php/getlogin/sina", "GET /login/sina/start", "GET /login/sina/form",
                                            "POST /login/sina/submit", "GET /index.php/callback/sina"}));
  auto submit = server.requestsTo("/submit");
  EXPECT_EQ(submit[0].field("user"), "me");
  EXPECT_EQ(submit[0].field("password"), ShareFixtureServer::kPassword);
  EXPECT_EQ(server.requestsTo("callback")[0].param("code"), "C-sina");
}

TEST_F(AccountScreenTest, WrongPasswordShowsTheFormAgain) {
  loginThroughPages(kShareQQZone, "wrong");
  ASSERT_TRUE(waitFor([&] { return pageShows("Wrong password"); }));
  EXPECT_TRUE(running());
  EXPECT_EQ(service()->getTokenBySID(kShareQQZone), "");
  vc->closeWebView(nullptr);
  EXPECT_TRUE(vc->showWebView()->isHidden());
  EXPECT_FALSE(running());
}

TEST_F(AccountScreenTest, TokenKeptUntilItsExpirySecondThenDropped) {
  const double T = now;
  loginThroughPages(kShareQQ);
  ASSERT_TRUE(waitFor([&] { return !running(); }));
  ASSERT_TRUE(vc->isLogin(kShareQQ));
  now = T + 3600;
  reappear();
  EXPECT_TRUE(vc->isLogin(kShareQQ));
  EXPECT_EQ(service()->getTokenBySID(kShareQQ), ShareFixtureServer::tokenFor("qq"));
  now = T + 3601;
  reappear();
  EXPECT_FALSE(vc->isLogin(kShareQQ));
  EXPECT_EQ(service()->getTokenBySID(kShareQQ), "");
  EXPECT_EQ(normalPicture(kShareQQ), UIImage::imageNamed("share_accountSet_login_dafault"));
}

TEST_F(AccountScreenTest, ExpiresAsTextAndWithoutExpires) {
  server.setLoginResult("1", std::string("\"7200\""));
  loginThroughPages(kShareRenRen);
  ASSERT_TRUE(waitFor([&] { return !running(); }));
  EXPECT_EQ((*expiryFile())[3].integerValue(), 1'800'000'000 + 7200);
  // No "expires": the token is kept for the default lifetime, not dropped at the next check.
  server.setLoginResult("1", std::nullopt);
  loginThroughPages(kShareFlickr);
  ASSERT_TRUE(waitFor([&] { return !running(); }));
  EXPECT_EQ((*expiryFile())[4].integerValue(), 1'800'000'000 + kDefaultTokenLifetimeSeconds);
  now += 5;
  reappear();
  EXPECT_TRUE(vc->isLogin(kShareFlickr));
  EXPECT_TRUE(vc->isLogin(kShareRenRen));
}

TEST_F(AccountScreenTest, ResultOtherThanOneChangesNothing) {
  server.setLoginResult("0", std::string("3600"));
  loginThroughPages(kShareFacebook);
  ASSERT_TRUE(waitFor([&] { return !running(); }));
  EXPECT_TRUE(vc->showWebView()->isHidden());
  EXPECT_EQ(service()->getTokenBySID(kShareFacebook), "");
  EXPECT_FALSE(vc->isLogin(kShareFacebook));
  EXPECT_NE(notice(), "登录成功");
  EXPECT_FALSE(expiryFile().has_value());
}

// A page of the network that shows a JSON result is not the share server's result: it is shown
// as a page and logs nobody in.
TEST_F(AccountScreenTest, JsonFromAnotherPageIsNoLogin) {
  tap(kShareTwitter);
  ASSERT_TRUE(waitFor([&] { return pageShows("Sign in to twitter"); }));
  vc->myWebView()->activateLink(server.networkOrigin() + "/login/twitter/fake");
  ASSERT_TRUE(waitFor([&] { return pageShows("forged-twitter"); }));
  EXPECT_TRUE(running());
  EXPECT_EQ(service()->getTokenBySID(kShareTwitter), "");
  EXPECT_FALSE(expiryFile().has_value());
}

// An empty final body used to be handed to the web view, whose load the policy fetched again:
// the same address for ever. It now ends the login as a failure.
TEST_F(AccountScreenTest, EmptyBodyEndsTheLoginAsFailure) {
  server.setCase("callback", ReplyCase::NoBody);
  loginThroughPages(kShareSina);
  ASSERT_TRUE(waitFor([&] { return !running(); }));
  EXPECT_EQ(notice(), NSLocalizedString("ShareLoginFailed"));
  EXPECT_EQ(service()->getTokenBySID(kShareSina), "");
  host->wait(5);
  EXPECT_EQ(server.requestsTo("callback").size(), 1u);
}

TEST_F(AccountScreenTest, TimeOutByNetworkType) {
  // No login address arrives, so no page is ever shown.
  server.setCase("getlogin", ReplyCase::CutOff);
  struct Case {
    NetworkStatus net;
    double limit;
  };
  for (const Case& c : {Case{ReachableViaWiFi, 20}, Case{ReachableViaWWAN, 60}}) {
    setNetworkOverrideForTesting(c.net);
    NSHTTPCookie cookie;
    cookie.name = "session";
    cookie.value = "half";
    cookie.domain = "127.0.0.1";
    NSHTTPCookieStorage::sharedHTTPCookieStorage().setCookie(cookie);
    const double start = RunLoop::main().now();
    tap(kShareSina);
    ASSERT_TRUE(waitFor([&] { return !server.requestsTo("getlogin").empty(); }, 2));
    ASSERT_TRUE(waitFor([&] { return !running(); }, 120));
    EXPECT_NEAR(RunLoop::main().now() - start, c.limit, 0.5) << c.net;
    EXPECT_EQ(notice(), "连接超时");
    EXPECT_TRUE(vc->showWebView()->isHidden());
    EXPECT_TRUE(NSHTTPCookieStorage::sharedHTTPCookieStorage().cookies().empty());
    server.clearLog();
  }
}

TEST_F(AccountScreenTest, LogoutLeavesTheOthersAlone) {
  service()->setTokenBySID(kShareSina, "s");
  service()->setTokenBySID(kShareRenRen, "r");
  updateTokenExpiryFile({{0, Value(int64_t{1'900'000'000})}, {3, Value(int64_t{1'900'000'001})}});
  reappear();
  ASSERT_TRUE(vc->isLogin(kShareSina));
  ASSERT_TRUE(vc->isLogin(kShareRenRen));
  NSHTTPCookie cookie;
  cookie.name = "login";
  cookie.value = "1";
  cookie.domain = "127.0.0.1";
  NSHTTPCookieStorage::sharedHTTPCookieStorage().setCookie(cookie);
  tap(kShareSina);
  EXPECT_FALSE(vc->isLogin(kShareSina));
  EXPECT_EQ(service()->getTokenBySID(kShareSina), "");
  EXPECT_EQ(service()->getTokenBySID(kShareRenRen), "r");
  EXPECT_EQ((*expiryFile())[0], Value(""));
  EXPECT_EQ((*expiryFile())[3].integerValue(), 1'900'000'001);
  EXPECT_EQ(normalPicture(kShareSina), UIImage::imageNamed("share_accountSet_login_dafault"));
  EXPECT_TRUE(NSHTTPCookieStorage::sharedHTTPCookieStorage().cookies().empty());
  EXPECT_FALSE(running());  // a log-out starts no login
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountScreenTest, RenRenLoginAddressIsEscaped) {
  server.setLoginAddressOverride(server.networkOrigin() + "/login/renren/start?next=a b");
  tap(kShareRenRen);
  ASSERT_TRUE(waitFor([&] { return pageShows("Sign in to renren"); }));
  EXPECT_EQ(server.requestsTo("/login/renren/start")[0].rawQuery, "next=a%20b");
}

TEST_F(AccountScreenTest, NoServerSetMeansUnreachable) {
  SettingsModel::getInstance().setShareApiAddress("");
  show();
  host->wait(2);
  EXPECT_FALSE(vc->isReachNetWork());
  tap(kShareSina);
  // The notice gives the reason: no server is set (a server that cannot be reached gets the
  // network notice).
  EXPECT_EQ(notice(), NSLocalizedString("ShareNoServer"));
  EXPECT_FALSE(running());
  host->wait(2);
  // A server set but out of reach: the network's notice.
  server.installSettings();
  platform::setNetworkOverrideForTesting(platform::NotReachable);
  reappear();
  host->wait(2);
  tap(kShareSina);
  EXPECT_EQ(notice(), "无法连接网络");
  EXPECT_FALSE(running());
  host->wait(2);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountScreenTest, LeavingTellsTheHostInOrder) {
  auto recorder = std::make_shared<RecordingHost>();
  vc->setDelegate(recorder);
  host->tapView(vc->returnButton());
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"update", "return"}));
  // Opened from the settings screen: no delegate, nothing to tell.
  vc->setDelegate({});
  host->tapView(vc->returnButton());
  EXPECT_EQ(recorder->calls.size(), 2u);
}

// Only the one login proxy page of the settings is loaded by the web view itself; every other
// address is refused and fetched by the flow.
TEST_F(AccountScreenTest, ProxyPageGoesStraightToTheWebView) {
  const std::string proxy = server.networkOrigin() + "/login/qq/start";
  SettingsModel::getInstance().setShareLoginProxyAddress(proxy);
  WebLoginFlow& flow = *vc->loginFlow();
  UIWebView& web = *vc->myWebView();
  EXPECT_TRUE(flow.webViewShouldStartLoadWithRequest(web, NSURLRequest::requestWithURL(proxy), UIWebViewNavigationTypeOther));
  EXPECT_FALSE(flow.webViewShouldStartLoadWithRequest(web, NSURLRequest::requestWithURL(proxy + "?x=1"),
                                                      UIWebViewNavigationTypeLinkClicked));
  SettingsModel::getInstance().setShareLoginProxyAddress("");
  EXPECT_FALSE(flow.webViewShouldStartLoadWithRequest(web, NSURLRequest::requestWithURL(proxy), UIWebViewNavigationTypeOther));
}

// The follow request goes out after a Sina Weibo or Tencent Weibo login only, and only with the
// follow-us setting on.
TEST_F(AccountScreenTest, FollowOnlyForTheTwoWeibosWithTheSettingOn) {
  SettingsModel::getInstance().setIsFollowWe(false);
  loginThroughPages(kShareQQ);
  ASSERT_TRUE(waitFor([&] { return !running(); }));
  SettingsModel::getInstance().setIsFollowWe(true);
  loginThroughPages(kShareQQZone);
  ASSERT_TRUE(waitFor([&] { return !running(); }));
  loginThroughPages(kShareSina);
  ASSERT_TRUE(waitFor([&] { return !running(); }));
  ASSERT_TRUE(server.waitForRequests("followed/", 1));
  host->wait(1);
  auto follows = server.requestsTo("followed/");
  ASSERT_EQ(follows.size(), 1u);
  EXPECT_EQ(follows[0].path, "/index.php/followed/sina");
  EXPECT_EQ(follows[0].param("AccessToken"), ShareFixtureServer::tokenFor("sina"));
}

// A log-out or a login the token files cannot take: the person is told, with the system's reason,
// and the button shows the account as the files hold it, which is what the next start reads; a
// log-out refused says plainly that the account is still logged in on this device. Once the disk
// takes the change, the same tap or login makes it.
TEST_F(AccountScreenTest, ALogoutOrLoginTheTokenFilesCannotTakeIsToldAndShownAsStored) {
  struct Case {
    const char* what;
    bool loggingIn;
    const char* refusedFile;  // the file whose rename is refused
    const char* title;
    const char* says;
  };
  const Case cases[] = {
      {"log-out, token list", false, "token.list", "退出未完成", "此账号在本设备上仍处于登录状态"},
      {"login, token list", true, "token.list", "登录未保存", "此账号未登录"},
      {"login, expiry list", true, "tokenExceedTime", "登录未保存", "此账号未登录"},
  };
  const std::string tokenList = service()->dataFilePath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service()->setTokenBySID(kShareSina, c.loggingIn ? "" : "s");
    updateTokenExpiryFile({{0, c.loggingIn ? Value("") : Value(int64_t{1'900'000'000})}});
    reappear();
    ASSERT_EQ(vc->isLogin(kShareSina), !c.loggingIn);
    const std::string tokensBefore = *stringWithContentsOfFile(tokenList);
    const std::optional<Array> expiryBefore = expiryFile();
    {
      AtomicWriteWatch refuse(
          [&](AtomicWriteStep step, const std::string& path) { return !(step == AtomicWriteStep::Rename && hasSuffix(path, c.refusedFile)); },
          ENOSPC);
      if (c.loggingIn) {
        loginThroughPages(kShareSina);
        ASSERT_TRUE(waitFor([&] { return !running(); }));
      } else {
        tap(kShareSina);
      }
    }
    auto notice = vc->notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->window(), &host->window());
    EXPECT_EQ(notice->title(), c.title);
    EXPECT_NE(notice->message().find("No space left on device"), std::string::npos) << notice->message();
    EXPECT_NE(notice->message().find(c.says), std::string::npos) << notice->message();
    // As stored: the button, the service, the token file, and a new start.
    EXPECT_EQ(vc->isLogin(kShareSina), !c.loggingIn);
    EXPECT_EQ(normalPicture(kShareSina),
              UIImage::imageNamed(c.loggingIn ? "share_accountSet_login_dafault" : "share_accountSet_logout_dafault"));
    EXPECT_EQ(*stringWithContentsOfFile(tokenList), tokensBefore);
    if (c.loggingIn) {
      EXPECT_EQ(expiryFile(), expiryBefore);
    }
    QXShareService::releaseShareService();
    EXPECT_EQ(service()->getTokenBySID(kShareSina), c.loggingIn ? "" : "s");
    host->wait(0.5);
    host->tapView(notice->buttonAtIndex(0));
    host->wait(0.5);
    EXPECT_FALSE(vc->notice());

    // The disk takes it now.
    reappear();
    if (c.loggingIn) {
      loginThroughPages(kShareSina);
      ASSERT_TRUE(waitFor([&] { return !running(); }));
    } else {
      tap(kShareSina);
    }
    EXPECT_FALSE(vc->notice());
    EXPECT_EQ(vc->isLogin(kShareSina), c.loggingIn);
    QXShareService::releaseShareService();
    EXPECT_EQ(service()->getTokenBySID(kShareSina), c.loggingIn ? ShareFixtureServer::tokenFor("sina") : "");
  }
}
