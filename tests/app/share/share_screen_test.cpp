// The share screen, headless, against the loopback share server: the text, the counter and the
// topic marks, the network switches kept between openings, the pre-upload while typing, the exact
// batch post, and the result message for a table of server replies.
#include "app/foundation/foundation_test_support.h"
#include "app/share/ShareClock.h"
#include "app/share/ShareViewController.h"
#include "app/share/TokenExpiry.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/Reachability.h"
#include "platform/ui/host.h"
#include "platform/ui/text_edit_cases.h"
#include "share_test_support.h"
#include "support/html_reader.h"
#include "support/mail_reader.h"

using namespace platform;
using sharetest::ReplyCase;
using sharetest::ShareFixtureServer;

namespace {

class ShareScreenTest : public sharetest::ShareScreenTestBase<ShareViewController> {
 protected:
  void show(const std::string& nib = "ShareViewController") {
    vc = std::make_shared<ShareViewController>(nib);
    vc->setPreShareImage(ftest::gradientImage(400, 300));
    vc->setGpsDateDictionary(Dictionary{{"Latitude", Value(31.25)}, {"Longitude", Value(121.5)}});
    vc->setCloseHandler([this] { ++closed; });
    host->setRootViewController(vc);
    vc->viewWillAppear(false);
    vc->viewDidAppear(false);
    host->wait(0.4);  // the slide-in
    ASSERT_TRUE(waitFor([&] { return vc->isReachNetWork(); }, 5));
  }
  bool waitFor(const std::function<bool()>& pred, double limit = 15) { return RunLoop::main().runUntil(pred, limit); }
  // Taps the e-mail button: the composer, once it has slid in (null when none came).
  std::shared_ptr<MFMailComposeViewController> openMail() {
    host->tapView(vc->view()->viewWithTag(107));
    auto mail = vc->mailComposer();
    host->wait(0.4);
    return mail;
  }
  // A send refused: the composer stays over the share screen and nothing is in the outbox.
  void expectMailKeptAndNothingSent(const std::shared_ptr<MFMailComposeViewController>& mail) {
    EXPECT_EQ(vc->mailComposer(), mail);
    EXPECT_EQ(mail->view()->superview(), vc->view().get());
    EXPECT_TRUE(mail->lastMessagePath().empty());
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(MFMailComposeViewController::outboxDirectory(), ec) || ec);
  }
  // Send: the photo goes to `address` alone and the composer leaves.
  void sendAndExpectPhotoMailedTo(const std::shared_ptr<MFMailComposeViewController>& mail, const std::string& address) {
    host->tapView(mail->sendButton());
    ASSERT_FALSE(mail->lastMessagePath().empty());
    const auto message = mailtest::readMail(*stringWithContentsOfFile(mail->lastMessagePath()));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->recipients("To"), (std::vector<mailtest::Recipient>{{"", address}}));
    EXPECT_EQ(message->attachmentNames(), std::vector<std::string>{"pickerimage.jpg"});
    host->wait(0.4);
    EXPECT_FALSE(vc->mailComposer());
  }
  void tap(SharePlatformID sid) { host->tapView(vc->buttonForPlatform(sid)); }
  void typeText(const std::string& text) {
    host->tapView(vc->shareTextView());
    host->type(text);
    host->wait(0.3);  // the content's move above the keyboard
  }
  // Taps a network that is not logged in and walks the network's pages: the start page, its
  // link to the form, and the form with the right password.
  void loginThroughPages(SharePlatformID sid) {
    const std::string name = QXShareService::getPlatformNameFromID(sid);
    auto web = vc->loginWebView();
    auto shows = [&](const std::string& part) { return web->pageText().find(part) != std::string::npos; };
    tap(sid);
    ASSERT_TRUE(vc->loginFlow()->isRunning());
    ASSERT_FALSE(vc->webView1()->isHidden());
    ASSERT_TRUE(waitFor([&] { return shows("Sign in to " + name); }));
    web->activateLink(web->links().at(0));
    ASSERT_TRUE(waitFor([&] { return shows("Your account"); }));
    web->submitForm("/login/" + name + "/submit", "post", {{"user", "me"}, {"password", ShareFixtureServer::kPassword}});
    ASSERT_TRUE(waitFor([&] { return !vc->loginFlow()->isRunning(); }));
  }
  std::string counter() { return vc->numberNoticeLable()->text(); }
  std::string notice() { return vc->loadingView() ? vc->loadingView()->progressMessage()->text() : ""; }
  bool alertShown() { return vc->lastAlert() && vc->lastAlert()->isVisible(); }
  std::string picture(SharePlatformID sid) {
    auto img = vc->buttonForPlatform(sid)->imageForState(UIControlStateNormal);
    for (const char* stem : {"sina", "tencent", "qzone", "renren", "flickr", "facebook", "twitter"})
      for (const char* st : {"checked", "unchecked", "disabled"}) {
        std::string n = std::string("share_set_") + stem + "_" + st;
        if (img && img == UIImage::imageNamed(n)) return n;
      }
    return "?";
  }
  // Types a text, mentions a friend on Sina Weibo and one on Tencent Weibo, chooses Sina Weibo,
  // Tencent Weibo and QZone, and taps send.
  // One finger down and up on the view without letting the clock run afterwards (the work the
  // tap starts may hang on a held reply, which the clock would wait for).
  void tapWithoutSettling(const std::shared_ptr<UIView>& v) {
    const CGRect b = v->bounds();
    const CGPoint p = v->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr);
    host->touchDown(99, p);
    host->wait(0.05);
    host->touchUp(99, p);
  }
  void composeAndSend(bool settle = true) {
    login({kShareSina, kShareQQ, kShareQQZone});
    show();
    // The choice of an earlier opening is kept; tap only what is not chosen yet.
    for (auto sid : {kShareSina, kShareQQ, kShareQQZone})
      if (!vc->isShareChosen(sid)) tap(sid);
    typeText("hi there");
    vc->addAtFriends({"abc"}, {"bob"}, {});
    vc->returnFromFriendsViewController();
    host->tapView(vc->locationBtn());
    ASSERT_TRUE(vc->isShowLocation());
    if (settle) host->tapView(vc->shareBtn());
    else tapWithoutSettling(vc->shareBtn());
  }

  int closed = 0;
};

}  // namespace

TEST(ShareScreenStatic, PixelBudgetAndScaling) {
  EXPECT_EQ(ShareViewController::pixelBudget(2, 0), 1000000);
  EXPECT_EQ(ShareViewController::pixelBudget(2, 1), 800000);
  EXPECT_EQ(ShareViewController::pixelBudget(2, 2), 500000);
  EXPECT_EQ(ShareViewController::pixelBudget(1, 0), 300000);
  EXPECT_EQ(ShareViewController::pixelBudget(0, 2), 300000);
  struct Case {
    int w, h;
    double budget;
    int ow, oh;
    bool same;
  };
  const Case cases[] = {{1224, 816, 800000, 1095, 730, false}, {1224, 816, 300000, 670, 447, false},
                        {1224, 816, 1000000, 1224, 816, true},  {1000, 1000, 1000000, 1000, 1000, false},
                        {999, 1000, 1000000, 999, 1000, true}};
  for (const auto& c : cases) {
    auto in = ftest::gradientImage(c.w, c.h);
    auto out = ShareViewController::scaleImageWithPixel(in, c.budget);
    EXPECT_EQ(ftest::pixelWidth(out), c.ow) << c.w << "x" << c.h << " " << c.budget;
    EXPECT_EQ(ftest::pixelHeight(out), c.oh) << c.w << "x" << c.h << " " << c.budget;
    EXPECT_EQ(out == in, c.same) << c.w << "x" << c.h << " " << c.budget;
  }
}

TEST(ShareScreenStatic, ReducedPhotoKeepsItsPixels) {
  // A smooth picture of even size, reduced by more than half (the path that halves first) and by
  // less (one step): each must match an area average of the whole picture to within rounding.
  const int w = 2000, h = 1500;
  auto cg = CGImage::create(w, h, true);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < w; ++x)
      row[x] = 0xFF000000u | (uint32_t(x * 255 / (w - 1)) << 16) | (uint32_t(y * 255 / (h - 1)) << 8) |
               uint32_t((x + y) * 255 / (w + h - 2));
  }
  auto in = UIImage::imageWithCGImage(cg, 1.0, UIImageOrientationUp);
  for (double budget : {300000.0, 1000000.0}) {
    auto out = ShareViewController::scaleImageWithPixel(in, budget);
    const CGImage& o = *out->CGImage();
    const double f = std::sqrt(budget / (double(w) * h));
    ASSERT_EQ(o.width(), int(std::floor(w * f)));
    ASSERT_EQ(o.height(), int(std::floor(h * f)));
    EXPECT_TRUE(o.isOpaque());
    int worst = 0;
    for (int y = 0; y < o.height(); ++y)
      for (int x = 0; x < o.width(); ++x) {
        // The area average of a linear ramp is its value at the cell's centre.
        const double sx = (x + 0.5) * w / o.width() - 0.5, sy = (y + 0.5) * h / o.height() - 0.5;
        const double want[3] = {(sx + sy) * 255 / (w + h - 2), sy * 255 / (h - 1), sx * 255 / (w - 1)};
        const uint8_t* px = o.row(y) + 4 * x;
        for (int c = 0; c < 3; ++c) worst = std::max(worst, int(std::lround(std::fabs(px[c] - want[c]))));
        EXPECT_EQ(px[3], 255);
      }
    EXPECT_LE(worst, 2) << budget;
  }
}

TEST(ShareScreenStatic, NetworkNamesAndPictures) {
  const std::vector<std::pair<std::string, int>> names = {{"sina", 0}, {"qq", 1}, {"qzone", 2}, {"renren", 3},
                                                          {"flickr", -1}, {"", -1}, {"myspace", -1}};
  for (const auto& [n, id] : names) EXPECT_EQ(ShareViewController::getPlatName(n), id) << n;
  for (const char* stem : {"sina", "tencent", "qzone", "renren", "flickr", "facebook", "twitter"})
    for (const char* st : {"checked", "unchecked", "disabled"})
      EXPECT_TRUE(UIImage::imageNamed(std::string("share_set_") + stem + "_" + st)) << stem << st;
  for (const char* n : {"share_tool_btn_share_default", "share_tool_btn_share_Grayed", "on_font_share.png",
                        "on_font_shareonly.png", "share_set_email.png"})
    EXPECT_TRUE(UIImage::imageNamed(n)) << n;
  EXPECT_NE(NSLocalizedString("Waiting"), "Waiting");
}

TEST_F(ShareScreenTest, FirstOpeningNothingChosenAndTheShortScreen) {
  show();
  for (SharePlatformID sid = 0; sid < 7; ++sid) {
    EXPECT_FALSE(vc->isShareChosen(sid));
    EXPECT_NE(picture(sid).find("_disabled"), std::string::npos) << sid;
  }
  EXPECT_EQ(vc->shareBtn()->imageForState(UIControlStateNormal), UIImage::imageNamed("share_tool_btn_share_Grayed"));
  EXPECT_EQ(counter(), "0/120");
  EXPECT_FALSE(vc->placeholdLable()->isHidden());
  host->tapView(vc->shareBtn());
  EXPECT_EQ(notice(), "至少选择一个要分享的平台");
  // A result notice with no line at all (nothing chosen) is an empty message, not a cut one.
  vc->feedBackMessage();
  ASSERT_TRUE(alertShown());
  EXPECT_EQ(vc->lastAlert()->title(), "分享结果");
  EXPECT_EQ(vc->lastAlert()->message(), "");
  vc->lastAlert()->clickButtonAtIndex(0);
  auto legacy = std::make_shared<ShareViewController>(ShareViewController::nibNameForTallScreen(false));
  EXPECT_EQ(legacy->view()->frame().size.height, 480);
  EXPECT_TRUE(legacy->buttonForPlatform(kShareFlickr));
}

TEST_F(ShareScreenTest, CounterTopicAndReturnKey) {
  login({kShareSina, kShareRenRen});
  show();
  tap(kShareSina);
  vc->addAtFriends({"ab", "cde"}, {}, {});
  vc->returnFromFriendsViewController();
  EXPECT_EQ(counter(), "0/113");
  typeText(std::string(113, 'x'));
  EXPECT_EQ(counter(), "113/113");
  EXPECT_EQ(vc->numberNoticeLable()->textColor(), UIColor::whiteColor());
  host->type("y");
  EXPECT_EQ(counter(), "-1/113");
  EXPECT_EQ(vc->numberNoticeLable()->textColor(), UIColor::redColor());
  host->tapView(vc->shareBtn());
  EXPECT_EQ(notice(), "描述字数超过限制");
  EXPECT_TRUE(server.requestsTo("share/index").empty());
  host->wait(2);  // the notice closes

  vc->shareTextView()->setText("");
  host->tapView(vc->themeBtn());
  host->wait(0.3);
  EXPECT_EQ(vc->shareTextView()->text(), "##");
  EXPECT_EQ(vc->shareTextView()->selectedRange().location, 1u);
  vc->shareTextView()->setText("hello");
  vc->shareTextView()->setSelectedRange(NSRange{3, 0});
  host->tapView(vc->themeBtn());
  EXPECT_EQ(vc->shareTextView()->text(), "hel##lo");
  EXPECT_EQ(vc->shareTextView()->selectedRange().location, 4u);
  host->type("\n");
  EXPECT_EQ(vc->shareTextView()->text(), "hel##lo");
  EXPECT_FALSE(vc->shareTextView()->isFirstResponder());
  host->wait(0.3);

  // The badge counts RenRen's mentions only while RenRen is chosen.
  vc->addAtFriends({}, {}, {"rr(1)"});
  tap(kShareRenRen);
  EXPECT_EQ(vc->atFriendsNumberNoticeLable()->text(), "1");
  EXPECT_FALSE(vc->atFriendsNumberNoticeLable()->isHidden());
  tap(kShareRenRen);
  EXPECT_TRUE(vc->atFriendsNumberNoticeLable()->isHidden());
}

TEST_F(ShareScreenTest, ChoiceKeptBetweenOpeningsAndExpiredLoginsComeBackUnchosen) {
  login({kShareSina, kShareQQ, kShareRenRen});
  show();
  tap(kShareSina);
  tap(kShareRenRen);
  tap(kShareRenRen);
  tap(kShareQQ);
  EXPECT_EQ(picture(kShareSina), "share_set_sina_checked");
  EXPECT_EQ(picture(kShareRenRen), "share_set_renren_unchecked");
  int exits = 0;
  auto token = NSNotificationCenter::defaultCenter().addObserverForName("ShareExitEnterCollage", nullptr,
                                                                         [&](const NSNotification&) { ++exits; });
  host->tapView(vc->returnButton());
  ASSERT_TRUE(waitFor([&] { return closed == 1; }, 2));
  host->wait(1);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(vc->view()->superview());
  NSNotificationCenter::defaultCenter().removeObserverToken(token);
  NSUserDefaults::resetStandardUserDefaults();
  Value stored = NSUserDefaults::standardUserDefaults().objectForKey("ISCHECKEDARRAY");
  ASSERT_TRUE(stored.array());
  EXPECT_EQ(stored.array()->size(), 7u);

  // Sina Weibo's login lapses before the next opening.
  updateTokenExpiryFile({{kShareSina, Value(static_cast<int64_t>(now) - 5), std::nullopt}});
  show();
  EXPECT_FALSE(vc->isShareChosen(kShareSina));
  EXPECT_EQ(picture(kShareSina), "share_set_sina_disabled");
  EXPECT_TRUE(vc->isShareChosen(kShareQQ));
  EXPECT_FALSE(vc->isShareChosen(kShareRenRen));
  EXPECT_EQ(vc->shareBtn()->imageForState(UIControlStateNormal), UIImage::imageNamed("share_tool_btn_share_default"));
}

TEST_F(ShareScreenTest, TypingUploadsThePictureAheadAndSendPostsTheExactBatch) {
  composeAndSend();
  ASSERT_TRUE(waitFor([&] { return alertShown(); }));
  auto uploads = server.requestsTo("upload/index");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].files.at(0).name, "Pic");
  auto batches = server.requestsTo("share/index");
  ASSERT_EQ(batches.size(), 1u);
  auto data = parseJSON(batches[0].field("ShareData"));
  ASSERT_TRUE(data.ok());
  const Array* items = data.value["ShareData"].array();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"sina", "@abc hi there"}, {"qq", "@bob hi there"}, {"qzone", "hi there"}};
  for (size_t i = 0; i < 3; ++i) {
    Value item = (*items)[i];
    EXPECT_EQ(item["Platform"].stringValue(), want[i].first);
    EXPECT_EQ(item["Description"].stringValue(), want[i].second);
    EXPECT_EQ(item["FileId"].stringValue(), "F-1234");
    EXPECT_EQ(item["MiniType"].stringValue(), "image/jpeg");
    EXPECT_EQ(item["Title"].stringValue(), "Vorandel");
    EXPECT_EQ(item["Long"].stringValue(), Value(121.5).stringValue());
    EXPECT_EQ(item["Lat"].stringValue(), Value(31.25).stringValue());
  }
  EXPECT_EQ(vc->lastAlert()->title(), "分享结果");
  EXPECT_EQ(vc->lastAlert()->message(), "新浪微博：分享成功\n腾讯微博：分享成功\nQQ空间：分享成功");
  EXPECT_FALSE(vc->isStartShareThread());
  EXPECT_FALSE(UIApplication::sharedApplication().isIdleTimerDisabled());
}

TEST_F(ShareScreenTest, ResultMessageForEachServerReply) {
  struct Case {
    const char* what;
    std::function<void(ShareFixtureServer&)> setup;
    std::string message;
  };
  const std::string timeOut = "新浪微博：分享超时\n腾讯微博：分享超时\nQQ空间：分享超时";
  const std::vector<Case> cases = {
      {"all succeed", [](ShareFixtureServer&) {}, "新浪微博：分享成功\n腾讯微博：分享成功\nQQ空间：分享成功"},
      {"one fails", [](ShareFixtureServer& s) { s.setBatchFailure("qq", "token expired"); },
       "新浪微博：分享成功\n腾讯微博：token expired\nQQ空间：分享成功"},
      {"refused", [](ShareFixtureServer& s) { s.setBatchResult("0"); }, "新浪微博：\n腾讯微博：\nQQ空间："},
      {"refused -1", [](ShareFixtureServer& s) { s.setBatchResult("-1"); }, "新浪微博：\n腾讯微博：\nQQ空间："},
      {"cut off", [](ShareFixtureServer& s) { s.setCase("batch", ReplyCase::CutOff); }, timeOut},
      {"no reply (time-out)", [](ShareFixtureServer& s) { s.setCase("batch", ReplyCase::NoBody); }, timeOut},
      // Unknown names and networks the user did not choose are no results of this send.
      {"unknown and unchosen networks",
       [](ShareFixtureServer& s) {
         s.setBatchReplyOverride(
             R"({"result":"1","response":[{"platform":"myspace","result":"1","msg":""},)"
             R"({"platform":"renren","result":"1","msg":""},{"platform":"qzone","result":"0","msg":"busy"}]})");
       },
       "新浪微博：分享超时\n腾讯微博：分享超时\nQQ空间：busy"},
      {"response not a list", [](ShareFixtureServer& s) { s.setBatchReplyOverride(R"({"result":"1","response":7})"); },
       "新浪微博：分享超时\n腾讯微博：分享超时\nQQ空间：分享超时"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.setCase("batch", ReplyCase::Normal);
    server.setBatchResult("1");
    server.setBatchReplyOverride(std::nullopt);
    server.clearBatchFailures();
    c.setup(server);
    vc.reset();
    composeAndSend();
    ASSERT_TRUE(waitFor([&] { return alertShown(); }, 130));
    EXPECT_EQ(vc->lastAlert()->message(), c.message);
    vc->lastAlert()->clickButtonAtIndex(0);
    host->wait(0.3);  // the alert fades out, holding the touches
    host->tapView(vc->returnButton());
    ASSERT_TRUE(waitFor([&] { return closed > 0; }, 2));
    closed = 0;
  }
}

TEST_F(ShareScreenTest, OnlyFacebookGivesOneTimeOutLineAndNoItem) {
  login({kShareFacebook});
  show();
  tap(kShareFacebook);
  host->tapView(vc->shareBtn());
  ASSERT_TRUE(waitFor([&] { return alertShown(); }, 130));
  EXPECT_EQ(vc->lastAlert()->message(), "facebook：分享超时");
  auto batches = server.requestsTo("share/index");
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].field("ShareData"), "{\"ShareData\":[]}");
}

// The upload the send waits for fails: refused by the server, or its picture refused by this
// device's disk before anything was sent. Each says which, the disk's with the system's reason.
TEST_F(ShareScreenTest, UploadRefusedWhileTheSendWaits) {
  struct Case {
    const char* name;
    bool diskRefuses;
    std::string told;
  };
  const Case cases[] = {
      {"the server refuses", false, "上传图片失败"},
      {"the temporary file is refused", true,
       stringWithFormat(NSLocalizedString("ShareImageNotWritten"), std::string("No space left on device"))},
  };
  login({kShareSina});
  show();
  tap(kShareSina);
  size_t uploads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::optional<AtomicWriteWatch> full;
      if (c.diskRefuses)
        full.emplace(
            AtomicWriteWatch::Reach::EveryThread,
            [](AtomicWriteStep step, const std::string& path) {
              return !(step == AtomicWriteStep::Write && path.find("prepareShareTmp.jpg") != std::string::npos);
            },
            std::vector<AtomicWriteWatch::Refusal>{}, ENOSPC);
      else
        server.setCase("upload", ReplyCase::ErrorStatus);
      host->tapView(vc->shareBtn());
      ASSERT_TRUE(waitFor([&] { return alertShown(); }));
    }
    EXPECT_EQ(vc->lastAlert()->title(), "失败提示");
    EXPECT_EQ(vc->lastAlert()->message(), c.told);
    EXPECT_EQ(vc->lastAlert()->messageLabel()->shownText(), c.told);
    if (!c.diskRefuses) ++uploads;
    EXPECT_EQ(server.requestsTo("upload/index").size(), uploads);
    EXPECT_TRUE(server.requestsTo("share/index").empty());
    vc->lastAlert()->clickButtonAtIndex(0);
    host->wait(0.3);  // the alert fades out, holding the touches
    server.setCase("upload", ReplyCase::Normal);
  }
  // A later send starts a new upload and goes through.
  host->tapView(vc->shareBtn());
  ASSERT_TRUE(waitFor([&] { return vc->lastAlert()->title() == "分享结果" && alertShown(); }));
  EXPECT_EQ(vc->lastAlert()->message(), "新浪微博：分享成功");
  EXPECT_EQ(server.requestsTo("upload/index").size(), uploads + 1);
}

TEST_F(ShareScreenTest, BackgroundDuringASendIsReportedOnReturn) {
  login({kShareSina});
  show();
  tap(kShareSina);
  server.setCase("upload", ReplyCase::Hold);
  // The upload is held at the server until the test lets it go: the clock must not run while it
  // hangs (it would wait for the worker), so the send is tapped without stepping after the lift.
  tapWithoutSettling(vc->shareBtn());
  ASSERT_TRUE(server.waitForRequests("upload/index", 1));
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidEnterBackgroundNotification);
  // Going to the background cancelled the held upload: the worker ends at once and its empty
  // reply lands while the app is away (no notice then).
  host->wait(0.1);
  server.releaseHeld();
  EXPECT_FALSE(alertShown());
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidBecomeActiveNotification);
  ASSERT_TRUE(alertShown());
  EXPECT_EQ(vc->lastAlert()->title(), "分享失败");
  EXPECT_EQ(vc->lastAlert()->message(), "分享被中断，请重试");
  EXPECT_FALSE(vc->isStartShareThread());
  auto alert = vc->lastAlert();
  alert->clickButtonAtIndex(0);
  host->wait(1);
  // Acknowledged, nothing else follows: no upload failure notice and no batch post.
  EXPECT_EQ(vc->lastAlert(), alert);
  EXPECT_TRUE(server.requestsTo("share/index").empty());
  // Background and back without a send shows nothing.
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidEnterBackgroundNotification);
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidBecomeActiveNotification);
  EXPECT_EQ(vc->lastAlert(), alert);
  EXPECT_FALSE(alertShown());
}

TEST_F(ShareScreenTest, UploadEndingAfterTheInterruptionWasAcknowledgedSendsNothing) {
  // The worker's reply comes back only after the user dismissed the interruption notice.
  login({kShareSina});
  show();
  tap(kShareSina);
  server.setCase("upload", ReplyCase::Hold);
  tapWithoutSettling(vc->shareBtn());
  ASSERT_TRUE(server.waitForRequests("upload/index", 1));
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidEnterBackgroundNotification);
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidBecomeActiveNotification);
  ASSERT_TRUE(alertShown());
  auto alert = vc->lastAlert();
  alert->clickButtonAtIndex(0);
  server.releaseHeld();
  host->wait(1);
  EXPECT_EQ(vc->lastAlert(), alert);
  EXPECT_TRUE(server.requestsTo("share/index").empty());
  EXPECT_FALSE(vc->isStartShareThread());
}

TEST_F(ShareScreenTest, ScreenDroppedWhileItsPostRunsIsReleasedOnTheMainThread) {
  server.setCase("batch", ReplyCase::Hold);
  composeAndSend(/*settle=*/false);
  ASSERT_TRUE(server.waitForRequests("share/index", 1));
  std::weak_ptr<ShareViewController> weak = vc;
  host->setRootViewController(nullptr);
  vc.reset();
  // The worker holds no reference to the screen: the last one went here, on the main thread.
  EXPECT_TRUE(weak.expired());
  server.releaseHeld();
  // The reply comes back to nobody; nothing is shown and nothing breaks.
  host->wait(1);
  EXPECT_TRUE(weak.expired());
}

TEST_F(ShareScreenTest, AlertLeftOnScreenNeverCallsADroppedScreen) {
  composeAndSend();
  ASSERT_TRUE(waitFor([&] { return alertShown(); }));
  auto alert = vc->lastAlert();
  host->setRootViewController(nullptr);
  vc.reset();
  // The alert's pop-in ends and its button is pressed after the screen is gone.
  host->wait(0.5);
  alert->clickButtonAtIndex(0);
  host->wait(0.5);
  EXPECT_FALSE(alert->isVisible());
}

TEST_F(ShareScreenTest, MailButtonSendsThePhotoAndTheComposerLeavesAfterwards) {
  show();
  typeText("hello");  // the share text keeps the keys until the composer comes
  auto mailButton = vc->view()->viewWithTag(107);
  ASSERT_TRUE(mailButton);
  host->tapView(mailButton);
  auto mail = vc->mailComposer();
  ASSERT_TRUE(mail);
  host->wait(0.4);
  EXPECT_EQ(mail->view()->superview(), vc->view().get());
  EXPECT_EQ(mail->view()->frame().origin.y, UIApplication::sharedApplication().applicationFrame().origin.y);
  EXPECT_EQ(mail->subject(), "来自VorandeliPhone版");
  ASSERT_TRUE(mail->toField()->isFirstResponder());
  host->type("Photo Club <club@example.org>, \"Prints, Lab\" <lab@example.com>; friend@example.com");
  EXPECT_EQ(vc->shareTextView()->text(), "hello");
  // The person adds to the subject: a long run of Chinese letters after the prefilled one.
  auto subject = mail->subjectField();
  const CGRect field = subject->convertRect(subject->bounds(), static_cast<const UIView*>(nullptr));
  host->tap(CGPointMake(CGRectGetMaxX(field) - 4, field.origin.y + field.size.height / 2));
  std::string typed = "：";
  for (int i = 0; i < 8; ++i) typed += "我们在海边拍的照片";
  host->type(typed);
  // The photo is shown attached, under its whole name.
  const auto tiles = mail->attachmentViews();
  ASSERT_EQ(tiles.size(), 1u);
  std::shared_ptr<UILabel> name;
  for (const auto& v : tiles[0]->subviews())
    if (auto l = std::dynamic_pointer_cast<UILabel>(v)) name = l;
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), "pickerimage.jpg");
  EXPECT_LE(sizeWithFont(name->text(), name->font()).width, name->frame().size.width);
  host->tapView(mail->sendButton());
  ASSERT_FALSE(mail->lastMessagePath().empty());
  const auto message = mailtest::readMail(*stringWithContentsOfFile(mail->lastMessagePath()));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->formProblems(), std::vector<std::string>{});
  EXPECT_EQ(message->recipients("To"), (std::vector<mailtest::Recipient>{{"Photo Club", "club@example.org"},
                                                                        {"Prints, Lab", "lab@example.com"},
                                                                        {"", "friend@example.com"}}));
  EXPECT_EQ(message->header("Subject"), "来自VorandeliPhone版" + typed);
  EXPECT_FALSE(message->header("Bcc"));
  EXPECT_EQ(message->attachmentNames(), std::vector<std::string>{"pickerimage.jpg"});
  EXPECT_EQ(message->parts[1].contentType, "image/jpeg");
  host->wait(0.4);
  EXPECT_FALSE(mail->view()->superview());
  EXPECT_FALSE(vc->mailComposer());
}

// The e-mail button tapped twice, at the same instant or 0.2 s apart (while the composer slides
// in): one composer comes, its Cancel takes it away, and the share screen's return is reachable.
TEST_F(ShareScreenTest, MailTappedTwiceGivesOneComposerThatCanBeLeft) {
  for (const double apart : {0.0, 0.2}) {
    SCOPED_TRACE(apart == 0 ? "at once" : "0.2 s apart");
    closed = 0;
    show();
    const auto button = vc->view()->viewWithTag(107);
    const CGPoint at = button->convertPoint(CGPointMake(button->bounds().size.width / 2, button->bounds().size.height / 2),
                                            static_cast<const UIView*>(nullptr));
    host->touchDown(1, at);
    host->touchUp(1, at);
    host->wait(apart);
    host->touchDown(2, at);
    host->touchUp(2, at);
    host->wait(0.4);
    auto mail = vc->mailComposer();
    ASSERT_TRUE(mail);
    int composers = 0;
    for (const auto& v : vc->view()->subviews())
      if (v->nextResponder() && dynamic_cast<MFMailComposeViewController*>(v->nextResponder())) ++composers;
    EXPECT_EQ(composers, 1);
    host->tapView(mail->cancelButton());
    host->wait(0.4);
    EXPECT_FALSE(mail->view()->superview()) << "the composer's Cancel did nothing";
    EXPECT_FALSE(vc->mailComposer());
    host->tapView(vc->returnButton());
    EXPECT_TRUE(waitFor([&] { return closed == 1; }, 2)) << "the share screen cannot be left";
  }
}

// A composer's Send and Cancel tapped at the same instant or 0.1 s apart (while it slides away):
// the first one counts, the message is in the outbox once or not at all, and the share screen
// stays on screen until its own return.
TEST_F(ShareScreenTest, SendAndCancelAtOnceCountOnceAndKeepTheShareScreen) {
  namespace fs = std::filesystem;
  const auto messages = [] {
    std::error_code ec;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(MFMailComposeViewController::outboxDirectory(), ec))
      if (e.is_regular_file()) ++n;
    return n;
  };
  struct Case {
    const char* name;
    bool sendFirst;
    double apart;
  };
  for (const Case& c : {Case{"Send, Cancel at once", true, 0}, Case{"Cancel, Send at once", false, 0},
                        Case{"Send, Cancel 0.1 s apart", true, 0.1}}) {
    SCOPED_TRACE(c.name);
    closed = 0;
    show();
    auto mail = openMail();
    ASSERT_TRUE(mail);
    host->type("friend@example.com");
    const size_t before = messages();
    auto centre = [](const std::shared_ptr<UIButton>& b) {
      return b->convertPoint(CGPointMake(b->bounds().size.width / 2, b->bounds().size.height / 2),
                             static_cast<const UIView*>(nullptr));
    };
    const CGPoint first = centre(c.sendFirst ? mail->sendButton() : mail->cancelButton());
    const CGPoint second = centre(c.sendFirst ? mail->cancelButton() : mail->sendButton());
    host->touchDown(1, first);
    if (c.apart == 0) host->touchDown(2, second);
    host->touchUp(1, first);
    if (c.apart > 0) {
      host->wait(c.apart);
      host->touchDown(2, second);
    }
    host->touchUp(2, second);
    host->wait(0.5);
    EXPECT_EQ(messages(), before + (c.sendFirst ? 1u : 0u));
    EXPECT_FALSE(mail->view()->superview());
    EXPECT_FALSE(vc->mailComposer());
    EXPECT_EQ(closed, 0) << "the share screen closed too";
    EXPECT_TRUE(vc->view()->window());
    host->tapView(vc->returnButton());
    EXPECT_TRUE(waitFor([&] { return closed == 1; }, 2));
  }
}

// The share screen's e-mail with a name typed without its address: Send names it and the composer
// stays over the share screen, writing nothing; once the name is deleted the photo goes.
TEST_F(ShareScreenTest, MailWithANameAloneIsRefusedAndTheComposerStays) {
  show();
  auto mail = openMail();
  ASSERT_TRUE(mail);
  ASSERT_TRUE(mail->toField()->isFirstResponder());
  host->type("friend@example.com, Bob");
  host->tapView(mail->sendButton());
  host->wait(0.4);
  auto refusal = mail->notice();
  ASSERT_TRUE(refusal && refusal->isVisible());
  EXPECT_NE(refusal->message().find("“Bob”"), std::string::npos) << refusal->message();
  expectMailKeptAndNothingSent(mail);
  host->tapView(refusal->buttonAtIndex(0));
  host->wait(0.4);
  const CGRect field = mail->toField()->convertRect(mail->toField()->bounds(), static_cast<const UIView*>(nullptr));
  host->tap(CGPointMake(CGRectGetMaxX(field) - 4, field.origin.y + field.size.height / 2));
  host->type("\b\b\b\b\b");
  EXPECT_EQ(mail->toField()->text(), "friend@example.com");
  sendAndExpectPhotoMailedTo(mail, "friend@example.com");
}

// The share screen's e-mail onto a disk that refuses to flush the outbox's copy: the composer used
// to slide away as if the photo had gone. It stays over the share screen, with a notice of why
// nothing was sent and all that was typed; Send again, with the disk well, mails the photo once.
TEST_F(ShareScreenTest, MailTheOutboxCannotSaveIsToldAndTheComposerStays) {
  show();
  auto mail = openMail();
  ASSERT_TRUE(mail);
  host->type("friend@example.com");
  {
    AtomicWriteWatch failing([](AtomicWriteStep step, const std::string&) { return step != AtomicWriteStep::SyncFile; });
    host->tapView(mail->sendButton());
  }
  host->wait(0.4);
  auto notice = mail->notice();
  ASSERT_TRUE(notice && notice->isVisible());
  EXPECT_EQ(notice->title(), "Message Not Saved");
  EXPECT_NE(notice->message().find("(Input/output error)"), std::string::npos) << notice->message();
  expectMailKeptAndNothingSent(mail);
  EXPECT_EQ(mail->toField()->text(), "friend@example.com");
  EXPECT_EQ(mail->attachmentViews().size(), 1u);
  host->tapView(notice->buttonAtIndex(0));
  host->wait(0.4);
  sendAndExpectPhotoMailedTo(mail, "friend@example.com");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(MFMailComposeViewController::outboxDirectory()),
                          std::filesystem::directory_iterator()),
            1);
}

namespace {
// `text` without the spaces at its ends.
std::string withoutOuterSpaces(const std::string& text) {
  const size_t begin = text.find_first_not_of(' ');
  return begin == std::string::npos ? "" : text.substr(begin, text.find_last_not_of(' ') + 1 - begin);
}
}  // namespace

// Every composer field of the share screen's e-mail edits by whole characters as Unicode's rules
// find them today (a backspace after a Devanagari half form and a space took the letters before
// the space too; a space before a Hangul syllable went with it), and Send writes what was typed:
// each edit case is typed, key by key, into a To name, a Cc name, the subject and the HTML body,
// and read back from the message in the outbox.
TEST_F(ShareScreenTest, EveryComposerFieldSendsWhatWasTypedCharacterByCharacter) {
  using Key = HeadlessHost::Key;
  show();
  // Taps `field` and empties it as a person would: Right to the end, then Backspace.
  auto emptied = [&](const auto& field) {
    host->tapView(field);
    for (int i = 0; i < 100 && field->selectedRange().location < utf16Length(field->text()); ++i)
      host->pressKey(Key::Right);
    for (int i = 0; i < 100 && !field->text().empty(); ++i) host->pressKey(Key::Backspace);
    ASSERT_EQ(field->text(), "");
  };
  // Plays `c` into `field` (emptied first), then puts a quote mark before and `after` behind what
  // it left, walking the caret with the arrow keys.
  auto quoted = [&](const std::shared_ptr<UITextField>& field, const textedit::Case& c, const std::string& after) {
    emptied(field);
    textedit::run(*host, *field, c);
    for (int i = 0; i < 100 && field->selectedRange().location > 0; ++i) host->pressKey(Key::Left);
    host->type("\"");
    for (int i = 0; i < 100 && field->selectedRange().location < utf16Length(field->text()); ++i)
      host->pressKey(Key::Right);
    host->type("\" " + after);
  };
  for (const auto& c : textedit::cases()) {
    SCOPED_TRACE(c.name);
    auto mail = openMail();
    ASSERT_TRUE(mail);
    quoted(mail->toField(), c, "<friend@example.com>");
    quoted(mail->ccField(), c, "<copy@example.com>");
    emptied(mail->subjectField());
    textedit::run(*host, *mail->subjectField(), c);
    emptied(mail->bodyView());
    textedit::run(*host, *mail->bodyView(), c, htmltest::withPlainSpaces);
    host->tapView(mail->sendButton());
    ASSERT_FALSE(mail->lastMessagePath().empty()) << (mail->notice() ? mail->notice()->message() : "");
    const auto message = mailtest::readMail(*stringWithContentsOfFile(mail->lastMessagePath()));
    ASSERT_TRUE(message && message->body());
    EXPECT_EQ(message->formProblems(), std::vector<std::string>{});
    // A name is read without the spaces around it, as a mail program reads it.
    EXPECT_EQ(message->recipients("To"), (std::vector<mailtest::Recipient>{{withoutOuterSpaces(c.text), "friend@example.com"}}));
    EXPECT_EQ(message->recipients("Cc"), (std::vector<mailtest::Recipient>{{withoutOuterSpaces(c.text), "copy@example.com"}}));
    EXPECT_EQ(message->header("Subject"), c.text);
    EXPECT_EQ(htmltest::withPlainSpaces(htmltest::readerTextOf(message->body()->bytes)), c.text);
    host->wait(0.4);
    ASSERT_FALSE(vc->mailComposer());
  }
}

// A subject typed with spaces at its ends is sent with them ("  a  b  " arrived as "a  b").
TEST_F(ShareScreenTest, TheSubjectIsSentWithTheSpacesTypedAroundIt) {
  show();
  for (const std::string subject : {"  a  b  ", " 照片 ", "   ", "trip "}) {
    SCOPED_TRACE("\"" + subject + "\"");
    auto mail = openMail();
    ASSERT_TRUE(mail);
    host->type("friend@example.com");
    const auto field = mail->subjectField();
    host->tapView(field);
    for (int i = 0; i < 100 && field->selectedRange().location < utf16Length(field->text()); ++i)
      host->pressKey(HeadlessHost::Key::Right);
    for (int i = 0; i < 100 && !field->text().empty(); ++i) host->pressKey(HeadlessHost::Key::Backspace);
    host->type(subject);
    host->tapView(mail->sendButton());
    ASSERT_FALSE(mail->lastMessagePath().empty());
    const auto message = mailtest::readMail(*stringWithContentsOfFile(mail->lastMessagePath()));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->formProblems(), std::vector<std::string>{});
    EXPECT_EQ(message->header("Subject"), subject);
    host->wait(0.4);
  }
}

// The e-mail button's action run twice in one turn, as two taps delivered together would run it
// before the composer's slide-in holds the touches: one composer comes, and its Cancel leaves
// nothing of a second one on the share screen.
TEST_F(ShareScreenTest, TheMailButtonsActionTwiceInOneTurnMakesOneComposer) {
  show();
  auto button = std::dynamic_pointer_cast<UIControl>(vc->view()->viewWithTag(107));
  ASSERT_TRUE(button);
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  auto first = vc->mailComposer();
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  host->wait(0.4);
  ASSERT_TRUE(first);
  EXPECT_EQ(vc->mailComposer(), first);
  auto composers = [&] {
    int n = 0;
    for (const auto& v : vc->view()->subviews())
      if (v->nextResponder() && dynamic_cast<MFMailComposeViewController*>(v->nextResponder())) ++n;
    return n;
  };
  EXPECT_EQ(composers(), 1);
  host->tapView(first->cancelButton());
  host->wait(0.4);
  EXPECT_EQ(composers(), 0);
  EXPECT_FALSE(vc->mailComposer());
  host->tapView(vc->returnButton());
  EXPECT_TRUE(waitFor([&] { return closed == 1; }, 2));
}

// Send run a second time after the message went, and Cancel after it, in the same turn (before
// the composer's slide-away holds the touches): the message is in the outbox once, the share
// screen hears of it once and stays until its own return.
TEST_F(ShareScreenTest, SendAgainOrCancelAfterSendInOneTurnChangesNothing) {
  namespace fs = std::filesystem;
  show();
  auto mail = openMail();
  ASSERT_TRUE(mail);
  host->type("friend@example.com");
  std::error_code ec;
  const auto files = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(MFMailComposeViewController::outboxDirectory(), ec))
      n += e.is_regular_file();
    return n;
  };
  const size_t before = files();
  mail->send();
  const std::string sent = mail->lastMessagePath();
  ASSERT_FALSE(sent.empty());
  mail->send();
  mail->cancel();
  EXPECT_EQ(mail->lastMessagePath(), sent);
  EXPECT_EQ(files(), before + 1);
  host->wait(0.5);
  EXPECT_FALSE(mail->view()->superview());
  EXPECT_FALSE(vc->mailComposer());
  EXPECT_EQ(closed, 0);
  EXPECT_TRUE(fs::exists(sent));
  host->tapView(vc->returnButton());
  EXPECT_TRUE(waitFor([&] { return closed == 1; }, 2));
}

// E-mail needs a network, not a share server: with none set, an album photo is still mailed, with
// what the person wrote; only without any network is the e-mail refused, as a network notice.
TEST_F(ShareScreenTest, WithoutAShareServerThePhotoIsStillMailed) {
  SettingsModel& s = SettingsModel::getInstance();
  s.setShareApiAddress("");
  s.setShareOtherApiAddress("");
  s.setShareNewApiAddress("");
  const std::string outbox = home.path() + "/Outbox";
  setenv("VORANDEL_OUTBOX", outbox.c_str(), 1);
  struct Case {
    const char* what;
    platform::NetworkStatus network;
    bool mailed;
  } cases[] = {{"with a network", ReachableViaWiFi, true}, {"without a network", NotReachable, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setNetworkOverrideForTesting(c.network);
    vc = std::make_shared<ShareViewController>("ShareViewController");
    vc->setPreShareImage(ftest::gradientImage(400, 300));
    vc->setIsFromAlbum(true);
    host->setRootViewController(vc);
    vc->viewWillAppear(false);
    vc->viewDidAppear(false);
    host->wait(0.4);
    host->tapView(vc->view()->viewWithTag(107));
    host->wait(0.4);
    auto mail = vc->mailComposer();
    if (!c.mailed) {
      EXPECT_FALSE(mail);
      EXPECT_EQ(notice(), "设备未连接网络，请重试");
      host->wait(1.6);
      continue;
    }
    ASSERT_TRUE(mail) << notice();
    EXPECT_NE(notice(), NSLocalizedString("ShareNoServer"));
    host->type("friend@example.com");
    host->tapView(mail->bodyView());
    host->type("Our trip & more");
    host->tapView(mail->sendButton());
    host->wait(0.4);
    EXPECT_FALSE(vc->mailComposer());
    std::vector<std::string> sent;
    for (const auto& e : std::filesystem::directory_iterator(outbox)) sent.push_back(e.path().string());
    ASSERT_EQ(sent.size(), 1u);
    const auto message = mailtest::readMail(*stringWithContentsOfFile(sent[0]));
    ASSERT_TRUE(message && message->body());
    EXPECT_EQ(message->formProblems(), std::vector<std::string>{});
    EXPECT_EQ(message->header("To"), "friend@example.com");
    EXPECT_EQ(mailDisplayTextOfHTML(message->body()->bytes).text, "Our trip & more");
    EXPECT_NE(message->body()->bytes.find("Our trip &amp; more"), std::string::npos);
    ASSERT_EQ(message->attachmentNames(), std::vector<std::string>{"pickerimage.jpg"});
    const std::string& jpeg = message->parts[1].bytes;
    EXPECT_TRUE(UIImage::imageWithData(Data(jpeg.begin(), jpeg.end())));
  }
  unsetenv("VORANDEL_OUTBOX");
}

// After the topic button put "##" into a line that nearly fills the box, the caret is drawn between
// the marks, where the next letter goes, on the screen's doubled scale as in the window.
TEST_F(ShareScreenTest, TopicCaretStandsBetweenTheMarksOnADoubledScreen) {
  host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 2.0);
  show();
  typeText("#abhello world this is a test#");
  auto tv = vc->shareTextView();
  tv->setSelectedRange(NSRange{29, 0});  // before the last mark
  host->tapView(vc->themeBtn());
  ASSERT_EQ(tv->text(), "#abhello world this is a test###");
  ASSERT_EQ(tv->selectedRange().location, 30u);
  host->wait(0.3);
  // The caret's pixels (its own blue) lie on the text's one line, right after "...test#".
  const CGRect box = tv->convertRect(tv->bounds(), nullptr);
  const Compositor& painted = host->render();
  double left = -1, right = -1, top = -1;  // points, read at the screen's half points
  for (double y = box.origin.y; y < CGRectGetMaxY(box); y += 0.5)
    for (double x = box.origin.x; x < CGRectGetMaxX(box); x += 0.5) {
      const uint32_t p = painted.pixelAtPoint(x + 0.25, y + 0.25);
      if ((p & 0xFF) > 200 && ((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) > 80 && ((p >> 8) & 0xFF) < 130) {
        left = left < 0 ? x : std::min(left, x);
        right = std::max(right, x + 0.5);
        if (top < 0) top = y;
      }
    }
  ASSERT_GE(left, 0) << "no caret drawn";
  const double line = tv->font().lineHeight();
  EXPECT_LT(top, box.origin.y + 8 + line / 2);
  const double after = box.origin.x + 8 + sizeWithFont("#abhello world this is a test#", tv->font()).width;
  EXPECT_NEAR((left + right) / 2, after, 1.0);
  host->type("xy");
  EXPECT_EQ(tv->text(), "#abhello world this is a test#xy##");
}

TEST_F(ShareScreenTest, ThePhotoEnlargesToFitAndATouchPutsItBack) {
  struct Case {
    int w, h;
    CGRect fitted;  // in the content view, which rests 46 points down
  };
  const Case cases[] = {{200, 150, CGRectMake(60, (568 - 150) / 2.0 - 46, 200, 150)},
                        {640, 480, CGRectMake(0, (568 - 240) / 2.0 - 46, 320, 240)},
                        {300, 900, CGRectMake((320 - 568 / 3.0) / 2, -46, 568 / 3.0, 568)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    vc = std::make_shared<ShareViewController>("ShareViewController");
    vc->setPreShareImage(ftest::gradientImage(c.w, c.h));
    host->setRootViewController(vc);
    vc->viewWillAppear(false);
    vc->viewDidAppear(false);
    host->wait(0.4);
    auto thumb = vc->smallImageView();
    const CGRect small = thumb->frame();
    auto box = thumb->superview();
    host->tapView(vc->shareImageButton());
    host->wait(0.4);
    EXPECT_EQ(thumb->superview(), vc->shareHomeView().get());
    const CGRect f = thumb->frame();
    EXPECT_NEAR(f.origin.x, c.fitted.origin.x, 0.01);
    EXPECT_NEAR(f.origin.y, c.fitted.origin.y, 0.01);
    EXPECT_NEAR(f.size.width, c.fitted.size.width, 0.01);
    EXPECT_NEAR(f.size.height, c.fitted.size.height, 0.01);
    ASSERT_TRUE(vc->backViewWhenScaleImage());
    EXPECT_FALSE(vc->backViewWhenScaleImage()->isHidden());
    EXPECT_EQ(vc->backViewWhenScaleImage()->backgroundColor(), UIColor::blackColor());
    EXPECT_EQ(vc->headerView()->alpha(), 0);
    host->tap(CGPointMake(300, 540));
    host->wait(0.4);
    EXPECT_EQ(thumb->superview(), box);
    EXPECT_EQ(thumb->frame().origin.x, small.origin.x);
    EXPECT_EQ(thumb->frame().size.width, small.size.width);
    EXPECT_TRUE(vc->backViewWhenScaleImage()->isHidden());
    EXPECT_EQ(vc->headerView()->alpha(), 1);
  }
}

// The share screen slides in over the screen that handed the picture over, the composer slides in
// over the share screen and away again, and the share screen slides out: a tap on the screen
// beneath in the middle of each slide goes nowhere, and the first tap after reaches the screen
// that stands.
TEST_F(ShareScreenTest, ATapDuringASlideDoesNotReachTheScreenBeneath) {
  // The screen that handed the picture over, as the home screen lays the share screen over it.
  auto before = std::make_shared<UIViewController>();
  host->setRootViewController(before);
  auto handedOver = std::make_shared<UIButton>(CGRectMake(0, 60, 320, 400));
  int handedOverTaps = 0;
  handedOver->addTarget(this, [&] { ++handedOverTaps; }, UIControlEventTouchUpInside);
  before->view()->addSubview(handedOver);
  vc = std::make_shared<ShareViewController>("ShareViewController");
  vc->setPreShareImage(ftest::gradientImage(400, 300));
  vc->setCloseHandler([this] { ++closed; });
  const auto location = [&] { return vc->locationBtn(); };
  const auto mailButton = [&] { return vc->view()->viewWithTag(107); };
  struct Slide {
    const char* name;
    std::function<void()> start;
    std::function<std::shared_ptr<UIView>()> beneath;  // what a tap in the middle must not reach
    std::function<bool()> reached;                     // whether it did
    std::function<void()> after;                       // the first tap after, and what it does
  };
  const Slide slides[] = {
      {"the share screen comes", [&] { before->view()->addSubview(vc->view()); }, [&] { return handedOver; },
       [&] { return handedOverTaps > 0; },
       [&] {
         ASSERT_TRUE(waitFor([&] { return vc->isReachNetWork(); }, 5));
         host->tapView(location());
         EXPECT_TRUE(vc->isShowLocation()) << "the share screen does not answer";
       }},
      {"the composer comes", [&] { host->tapView(mailButton()); }, location,
       [&] { return !vc->isShowLocation(); },
       [&] { EXPECT_TRUE(vc->mailComposer() && vc->mailComposer()->cancelButton()); }},
      {"the composer goes", [&] { host->tapView(vc->mailComposer()->cancelButton()); }, location,
       [&] { return !vc->isShowLocation(); },
       [&] {
         EXPECT_FALSE(vc->mailComposer());
         host->tapView(location());
         EXPECT_FALSE(vc->isShowLocation()) << "the share screen does not answer";
       }},
      {"the share screen goes", [&] { host->tapView(vc->returnButton()); }, [&] { return handedOver; },
       [&] { return handedOverTaps > 0; },
       [&] {
         EXPECT_EQ(closed, 1);
         host->tapView(handedOver);
         EXPECT_EQ(handedOverTaps, 1) << "the screen beneath does not answer";
       }},
  };
  for (const Slide& slide : slides) {
    SCOPED_TRACE(slide.name);
    slide.start();
    host->wait(0.05);
    host->tapView(slide.beneath());
    EXPECT_FALSE(slide.reached()) << "a tap in the middle of the slide reached the screen beneath";
    host->wait(0.5);
    EXPECT_TRUE(host->window().takesTouches());
    slide.after();
  }
}

TEST_F(ShareScreenTest, AccountScreenSlidesOverAndBackWithTheLoginsRefreshed) {
  login({kShareSina});
  show();
  tap(kShareSina);
  auto accounts = [&] { return vc->accountViewController(); };
  // The accounts button is the last one in the tool row.
  std::shared_ptr<UIButton> accountsButton;
  for (auto& sub : vc->atFriendsBtn()->superview()->subviews())
    if (auto b = std::dynamic_pointer_cast<UIButton>(sub)) accountsButton = b;
  ASSERT_TRUE(accountsButton);
  host->tapView(accountsButton);
  ASSERT_TRUE(accounts());
  host->wait(0.4);
  EXPECT_EQ(accounts()->view()->frame().origin.x, 0);
  EXPECT_FALSE(vc->shareHomeView()->superview());
  // Logging out of Sina Weibo there, then back: the share screen forgets its choice.
  host->tapView(accounts()->buttonForPlatform(kShareSina));
  host->tapView(accounts()->returnButton());
  host->wait(0.4);
  EXPECT_FALSE(accounts()->view()->superview());
  EXPECT_EQ(vc->shareHomeView()->superview(), vc->view().get());
  EXPECT_EQ(vc->shareHomeView()->frame().origin.x, 0);
  EXPECT_EQ(vc->shareHomeView()->frame().origin.y, 46);
  EXPECT_EQ(vc->headerView()->alpha(), 1);
  EXPECT_FALSE(vc->isLogin(kShareSina));
  EXPECT_FALSE(vc->isShareChosen(kShareSina));
  EXPECT_EQ(picture(kShareSina), "share_set_sina_disabled");
}

// A login started from the share screen ends with the network logged in and chosen, like a tap on
// a network that was logged in already; after Sina Weibo and Tencent Weibo the maker's account
// there is followed when the follow-us setting is on, and after no other network.
TEST_F(ShareScreenTest, LoginFromTheScreenChoosesTheNetworkAndFollowsOnlyTheTwoWeibos) {
  constexpr int64_t kDay = kDefaultTokenLifetimeSeconds;
  struct Case {
    SharePlatformID sid;
    std::string result;
    std::optional<std::string> expires;  // JSON literal, or left out
    int64_t lifetime;                    // of the token recorded
    bool followUs;
    bool loggedIn, follows;
  };
  const Case cases[] = {
      {kShareSina, "1", "3600", 3600, true, true, true},
      {kShareSina, "1", "3600", 3600, false, true, false},
      {kShareSina, "1", std::nullopt, kDay, true, true, true},
      {kShareSina, "1", std::nullopt, kDay, false, true, false},
      {kShareQQ, "1", "\"7200\"", 7200, true, true, true},
      {kShareQQ, "1", "3600", 3600, false, true, false},
      {kShareQQ, "1", std::nullopt, kDay, true, true, true},
      {kShareRenRen, "1", "3600", 3600, true, true, false},
      {kShareRenRen, "1", std::nullopt, kDay, true, true, false},
      {kShareRenRen, "1", std::nullopt, kDay, false, true, false},
      {kShareSina, "0", "3600", 0, true, false, false},
  };
  for (const Case& c : cases) {
    const std::string name = QXShareService::getPlatformNameFromID(c.sid);
    SCOPED_TRACE(name + " result " + c.result + " expires " + c.expires.value_or("none") +
                 (c.followUs ? " following" : " not following"));
    // Each case starts logged out, with nothing chosen.
    QXShareService::getInstance()->setTokenBySID(c.sid, "");
    NSUserDefaults::standardUserDefaults().removeObjectForKey("ISCHECKEDARRAY");
    server.clearLog();
    server.setLoginResult(c.result, c.expires);
    SettingsModel::getInstance().setIsFollowWe(c.followUs);
    show();
    ASSERT_EQ(picture(c.sid), "share_set_" + std::string(c.sid == kShareQQ ? "tencent" : name) + "_disabled");
    loginThroughPages(c.sid);
    EXPECT_TRUE(vc->webView1()->isHidden());
    const std::string stem = "share_set_" + std::string(c.sid == kShareQQ ? "tencent" : name);
    if (c.loggedIn) {
      // The two weibos' buttons change once the background queue has handed the refresh back.
      ASSERT_TRUE(waitFor([&] { return picture(c.sid) == stem + "_checked"; }, 5));
      EXPECT_EQ(notice(), "登录成功");
      EXPECT_EQ(QXShareService::getInstance()->getTokenBySID(c.sid), ShareFixtureServer::tokenFor(name));
      EXPECT_EQ(readTokenExpiryList().value().at(static_cast<size_t>(c.sid)).integerValue(),
                static_cast<int64_t>(now) + c.lifetime);
    }
    dispatchWaitIdle();
    host->wait(0.1);
    EXPECT_EQ(vc->isLogin(c.sid), c.loggedIn);
    EXPECT_EQ(vc->isShareChosen(c.sid), c.loggedIn);
    EXPECT_EQ(picture(c.sid), stem + (c.loggedIn ? "_checked" : "_disabled"));
    EXPECT_EQ(vc->shareBtn()->imageForState(UIControlStateNormal),
              UIImage::imageNamed(c.loggedIn ? "share_tool_btn_share_default" : "share_tool_btn_share_Grayed"));
    for (SharePlatformID other = 0; other < 7; ++other) {
      if (other != c.sid) { EXPECT_FALSE(vc->isShareChosen(other)) << other; }
    }
    const auto follows = server.requestsTo("followed/");
    ASSERT_EQ(follows.size(), c.follows ? 1u : 0u);
    if (c.follows) {
      EXPECT_EQ(follows[0].path, "/index.php/followed/" + name);
      EXPECT_EQ(follows[0].param("AccessToken"), ShareFixtureServer::tokenFor(name));
    }
    // The choice is the user's from now on: a tap takes it back.
    if (c.loggedIn) {
      tap(c.sid);
      EXPECT_FALSE(vc->isShareChosen(c.sid));
      EXPECT_EQ(picture(c.sid), stem + "_unchecked");
    }
    host->wait(2);  // the notice closes
  }
}

// Typing used to slide the white text box over the header: the title went white on white and the
// first line hid under the back button. The header now looks the same while the user types, and
// the text's first line is on screen below it, opened from the editor (the content moves up) and
// from the album (it stays).
TEST_F(ShareScreenTest, TypingLeavesTheHeaderAloneAndTheTextInSight) {
  for (bool fromAlbum : {false, true}) {
    SCOPED_TRACE(fromAlbum ? "from the album" : "from the editor");
    vc = std::make_shared<ShareViewController>("ShareViewController");
    vc->setPreShareImage(ftest::gradientImage(400, 300));
    vc->setIsFromAlbum(fromAlbum);
    host->setRootViewController(vc);
    vc->viewWillAppear(false);
    vc->viewDidAppear(false);
    host->wait(0.4);
    // Screenshots at rest and while typing, for a person to look at.
    std::filesystem::create_directories(VORANDEL_SCREENSHOTS);
    const std::string shots = std::string(VORANDEL_SCREENSHOTS) + (fromAlbum ? "/album-" : "/editor-");
    EXPECT_TRUE(host->screenshot(shots + "rest.png"));
    std::vector<uint32_t> header;
    const Compositor& before = host->render();
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 320; ++x) header.push_back(before.pixelAtPoint(x + 0.5, y + 0.5));

    host->tapView(vc->themeBtn());
    host->type("WWWW");
    host->wait(0.3);  // the content's move
    ASSERT_TRUE(vc->shareTextView()->isFirstResponder());
    EXPECT_EQ(vc->shareTextView()->text(), "#WWWW#");
    EXPECT_EQ(vc->shareHomeView()->frame().origin.y, fromAlbum ? 26 : 6);
    // One frame, read for both checks (the caret blinks, so every read would paint again).
    const Compositor& typing = host->render();
    size_t changed = 0;
    for (int y = 0, i = 0; y < 48; ++y)
      for (int x = 0; x < 320; ++x, ++i) changed += typing.pixelAtPoint(x + 0.5, y + 0.5) != header[static_cast<size_t>(i)];
    EXPECT_EQ(changed, 0u);

    // The text view lies below the header, and its first line shows dark letters on white.
    const CGRect text = vc->shareTextView()->convertRect(vc->shareTextView()->bounds(), nullptr);
    EXPECT_GE(text.origin.y, 48);
    EXPECT_EQ(host->window().hitTest(CGPointMake(text.origin.x + 20, text.origin.y + 10), nullptr).get(),
              vc->shareTextView().get());
    int ink = 0;
    for (int y = 0; y < 22; ++y)
      for (int x = 0; x < 80; ++x) {
        const uint32_t p = typing.pixelAtPoint(text.origin.x + x + 0.5, text.origin.y + y + 0.5);
        ink += ((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) < 100 && (p & 0xFF) < 100;
      }
    EXPECT_GT(ink, 20);
    EXPECT_TRUE(host->screenshot(shots + "typing.png"));
    vc->view()->endEditing(true);
    host->wait(0.3);
    EXPECT_EQ(vc->shareHomeView()->frame().origin.y, fromAlbum ? 26 : 46);
  }
}

// An emoji typed into the topic and taken back with backspace left the caret inside it, and the
// next letters went in out of order with the counter off ("#🎉ripT#"); a post past its fourth line
// went on below the box with the caret, out of sight.
TEST_F(ShareScreenTest, TheTopicTakesAnEmojiBackWholeAndALongPostKeepsTheCaretInSight) {
  show();
  auto tv = vc->shareTextView();
  host->tapView(vc->themeBtn());
  host->wait(0.3);
  host->type("rip");
  for (int i = 0; i < 3; ++i) host->pressKey(HeadlessHost::Key::Left);
  host->type("🎉\bT");
  EXPECT_EQ(tv->text(), "#Trip#");
  EXPECT_EQ(counter(), "6/120");
  host->pressKey(HeadlessHost::Key::Left);
  host->type("🎉");
  EXPECT_EQ(tv->text(), "#🎉Trip#");
  EXPECT_EQ(counter(), "8/120");

  host->type(" we walked along the shore from the old harbour to the lighthouse and back again, "
             "stopping for tea and cake at every village we came through on the way");
  host->wait(0.3);
  const CGRect box = tv->convertRect(tv->bounds(), nullptr);
  EXPECT_GT(tv->contentOffset().y, 0);
  const Compositor& painted = host->render();
  int caret = 0;
  for (int y = static_cast<int>(box.origin.y); y < CGRectGetMaxY(box); ++y)
    for (int x = static_cast<int>(box.origin.x); x < CGRectGetMaxX(box); ++x) {
      const uint32_t p = painted.pixelAtPoint(x + 0.5, y + 0.5);
      caret += (p & 0xFF) > 200 && ((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) > 80 && ((p >> 8) & 0xFF) < 130;
    }
  EXPECT_GT(caret, 8) << "the caret is painted inside the post box";
  std::filesystem::create_directories(VORANDEL_SCREENSHOTS);
  EXPECT_TRUE(host->screenshot(std::string(VORANDEL_SCREENSHOTS) + "/share-long-post.png"));
}

namespace {

int chroma(uint32_t argb) {
  const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return std::max({r, g, b}) - std::min({r, g, b});
}
bool nearWhite(uint32_t argb) { return ((argb >> 16) & 0xFF) > 200 && ((argb >> 8) & 0xFF) > 200 && (argb & 0xFF) > 200; }

// The notice shows its whole text: the lines the text needs at the label's width fit its height.
bool showsWholeText(const QXAlertView& notice) {
  const auto& l = notice.progressMessage();
  const CGSize need = sizeWithFont(l->text(), l->font(), CGSizeMake(l->frame().size.width, 1e6));
  return need.height <= l->frame().size.height + 0.5;
}

}  // namespace

// Each network's switch shows a mark of its own on a tile of its own colour, logged in or not: a
// person tells the networks apart by their pictures, and a logged-out network is not a grey disc.
TEST_F(ShareScreenTest, NetworkSwitchesShowTheirOwnMarksInEveryState) {
  login({kShareSina, kShareQQ});
  show();
  tap(kShareSina);  // Sina Weibo chosen, Tencent Weibo logged in but not chosen, the rest logged out
  host->wait(0.2);
  ASSERT_EQ(picture(kShareSina), "share_set_sina_checked");
  ASSERT_EQ(picture(kShareQQ), "share_set_tencent_unchecked");
  // One picture of the screen, read point by point.
  const auto screen = host->render().snapshot();
  const CGImage& shown = *screen->CGImage();
  const double k = shown.width() / 320.0;
  const auto at = [&](double x, double y) { return shown.pixel(static_cast<int>(x * k), static_cast<int>(y * k)); };
  // Per button, which of its points show the mark (near white) and how colourful its tile is.
  std::vector<std::vector<bool>> marks;
  std::vector<std::shared_ptr<UIView>> buttons;
  for (SharePlatformID sid = 0; sid < 7; ++sid) buttons.push_back(vc->buttonForPlatform(sid));
  buttons.push_back(vc->view()->viewWithTag(107));  // mail
  for (const auto& b : buttons) {
    SCOPED_TRACE(b->tag());
    ASSERT_TRUE(b);
    const CGRect f = b->convertRect(b->bounds(), static_cast<const UIView*>(nullptr));
    std::vector<bool> mark;
    int colourful = 0, ink = 0;
    for (double y = f.origin.y + 4; y < CGRectGetMaxY(f) - 4; y += 1)
      for (double x = f.origin.x + 4; x < CGRectGetMaxX(f) - 4; x += 1) {
        const uint32_t p = at(x, y);
        mark.push_back(nearWhite(p));
        ink += nearWhite(p);
        colourful += chroma(p) > 40;
      }
    EXPECT_GT(ink, 40) << "no mark drawn";
    EXPECT_GT(colourful, static_cast<int>(mark.size()) / 4) << "a grey tile";
    marks.push_back(mark);
  }
  for (size_t i = 0; i < marks.size(); ++i)
    for (size_t j = i + 1; j < marks.size(); ++j) {
      int differ = 0;
      for (size_t k = 0; k < marks[i].size(); ++k) differ += marks[i][k] != marks[j][k];
      EXPECT_GT(differ, 60) << "the marks of buttons " << buttons[i]->tag() << " and " << buttons[j]->tag()
                            << " look alike";
    }
  // The chosen network carries a green tick at its lower right; the others do not.
  auto greenAtCorner = [&](SharePlatformID sid) {
    const auto b = vc->buttonForPlatform(sid);
    const CGRect f = b->convertRect(b->bounds(), static_cast<const UIView*>(nullptr));
    int green = 0;
    for (double y = f.origin.y + 24; y < CGRectGetMaxY(f); y += 0.5)
      for (double x = f.origin.x + 24; x < CGRectGetMaxX(f); x += 0.5) {
        const uint32_t p = at(x, y);
        green += ((p >> 8) & 0xFF) > 140 && ((p >> 16) & 0xFF) < 110 && (p & 0xFF) < 110;
      }
    return green;
  };
  EXPECT_GT(greenAtCorner(kShareSina), 20);
  for (SharePlatformID sid : {kShareQQ, kShareQQZone}) EXPECT_EQ(greenAtCorner(sid), 0) << sid;
  std::filesystem::create_directories(VORANDEL_SCREENSHOTS);
  host->screenshot(std::string(VORANDEL_SCREENSHOTS) + "/network-switches.png");
}

// With no share server set nothing can be posted whatever the network: a tap on a network, the
// mention or send button, or on a login of the account screen tells so, and starts nothing (the
// e-mail needs no server: WithoutAShareServerThePhotoIsStillMailed).
TEST_F(ShareScreenTest, WithoutAShareServerTheButtonsAndTheLoginsSayWhy) {
  SettingsModel& s = SettingsModel::getInstance();
  s.setShareApiAddress("");
  s.setShareOtherApiAddress("");
  s.setShareNewApiAddress("");
  vc = std::make_shared<ShareViewController>("ShareViewController");
  vc->setPreShareImage(ftest::gradientImage(400, 300));
  host->setRootViewController(vc);
  vc->viewWillAppear(false);
  vc->viewDidAppear(false);
  host->wait(0.4);
  const std::string why = NSLocalizedString("ShareNoServer");
  ASSERT_NE(why, "ShareNoServer");
  std::vector<std::shared_ptr<UIView>> buttons;
  for (SharePlatformID sid = 0; sid < 7; ++sid) buttons.push_back(vc->buttonForPlatform(sid));
  buttons.push_back(vc->atFriendsBtn());
  buttons.push_back(vc->shareBtn());
  for (const auto& b : buttons) {
    SCOPED_TRACE(b->tag());
    const auto before = vc->loadingView();
    host->tapView(b);
    host->wait(0.2);
    auto notice = vc->loadingView();
    ASSERT_TRUE(notice && notice != before) << "the tap was not answered";
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->progressMessage()->text(), why);
    EXPECT_TRUE(showsWholeText(*notice));
    EXPECT_FALSE(vc->loginFlow()->isRunning());
    EXPECT_TRUE(vc->webView1()->isHidden());
    if (b == buttons.front()) {
      std::filesystem::create_directories(VORANDEL_SCREENSHOTS);
      host->screenshot(std::string(VORANDEL_SCREENSHOTS) + "/no-server.png");
    }
    host->wait(1.6);  // the notice goes
  }

  // The account screen's log-in buttons say the same.
  std::shared_ptr<UIButton> accountsButton;
  for (auto& sub : vc->atFriendsBtn()->superview()->subviews())
    if (auto b = std::dynamic_pointer_cast<UIButton>(sub)) accountsButton = b;
  host->tapView(accountsButton);
  host->wait(0.4);
  auto accounts = vc->accountViewController();
  ASSERT_TRUE(accounts);
  for (SharePlatformID sid : {kShareSina, kShareFacebook}) {
    SCOPED_TRACE(sid);
    const auto before = accounts->loadingView();
    host->tapView(accounts->buttonForPlatform(sid));
    host->wait(0.2);
    auto notice = accounts->loadingView();
    ASSERT_TRUE(notice && notice != before) << "the tap was not answered";
    EXPECT_EQ(notice->progressMessage()->text(), why);
    EXPECT_TRUE(showsWholeText(*notice));
    EXPECT_FALSE(accounts->loginFlow()->isRunning());
    host->wait(1.6);
  }
  EXPECT_TRUE(server.requests().empty());
  // Nothing was logged in, on disk either.
  QXShareService::releaseShareService();
  for (SharePlatformID sid = 0; sid < 7; ++sid) EXPECT_EQ(QXShareService::getInstance()->getTokenBySID(sid), "") << sid;
}
