// The friend picker, headless, opened from the share screen against the loopback share server:
// 5,000 friends loaded in pages and sectioned, searches (one request each), the length limit,
// the hand-back into the post, the recent contacts on disk across closing and reopening, account
// names and nicks holding "_" chosen from every table, and a load cut short by the background.
#include <algorithm>

#include "app/foundation/foundation_test_support.h"
#include "app/share/FriendsViewController.h"
#include "app/share/ShareClock.h"
#include "app/share/ShareViewController.h"
#include "app/share/TokenExpiry.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/net/Reachability.h"
#include "platform/ui/host.h"
#include "share_test_support.h"

using namespace platform;
using sharetest::ReplyCase;
using sharetest::ShareFixtureServer;

namespace {

using Lists = std::array<std::vector<std::string>, kFriendNetworks>;

class FriendsScreenTest : public sharetest::ShareScreenTestBase<ShareViewController> {
 protected:
  void SetUp() override {
    ShareScreenTestBase::SetUp();
    FriendsViewController::forgetRememberedChoiceForTesting();
  }
  void TearDown() override {
    ShareScreenTestBase::TearDown();
    FriendsViewController::forgetRememberedChoiceForTesting();
  }
  // Opens the share screen with the given networks chosen.
  void show(std::initializer_list<SharePlatformID> chosen) {
    vc = std::make_shared<ShareViewController>("ShareViewController");
    vc->setPreShareImage(ftest::gradientImage(400, 300));
    vc->setCloseHandler([this] { ++closed; });
    host->setRootViewController(vc);
    vc->viewWillAppear(false);
    vc->viewDidAppear(false);
    host->wait(0.4);
    ASSERT_TRUE(waitFor([&] { return vc->isReachNetWork(); }, 5));
    for (auto sid : chosen)
      if (!vc->isShareChosen(sid)) host->tapView(vc->buttonForPlatform(sid));
  }
  bool waitFor(const std::function<bool()>& pred, double limit = 30) { return RunLoop::main().runUntil(pred, limit); }
  std::shared_ptr<FriendsViewController> picker() { return vc->friendsViewController(); }
  // Something is shown once a load has ended: a table or the empty-list text.
  bool loaded() {
    auto p = picker();
    return p && !p->isLoading() &&
           (!p->friendsTableView()->isHidden() || !p->lastContactTableView()->isHidden() || !p->displayLabel()->isHidden());
  }
  void openPicker() {
    host->tapView(vc->atFriendsBtn());
    ASSERT_TRUE(picker());
    ASSERT_TRUE(waitFor([&] { return loaded(); }));
    host->wait(0.5);  // the overlay fades
    ASSERT_EQ(picker()->view()->frame().origin.x, 0);
  }
  std::shared_ptr<UITableViewCell> cell(const std::shared_ptr<UITableView>& t, int section, int row) {
    const NSIndexPath ip = NSIndexPath::indexPathForRow(row, section);
    t->scrollToRowAtIndexPath(ip, UITableViewScrollPositionMiddle, false);
    t->layoutIfNeeded();
    return t->cellForRowAtIndexPath(ip);
  }
  void tapRow(const std::shared_ptr<UITableView>& t, int section, int row) {
    auto c = cell(t, section, row);
    ASSERT_TRUE(c) << section << "/" << row;
    host->tapView(c);
  }
  static std::string text(const std::shared_ptr<UITableViewCell>& c) {
    return static_cast<UILabel*>(c->contentView()->subviews().at(1).get())->text();
  }
  static bool ticked(const std::shared_ptr<UITableViewCell>& c) {
    return static_cast<UIImageView*>(c->contentView()->subviews().at(0).get())->image() ==
           UIImage::imageNamed("share_@_check_checked");
  }
  int rows(const std::shared_ptr<UITableView>& t) {
    int n = 0;
    for (int s = 0; s < t->numberOfSections(); ++s) n += t->numberOfRowsInSection(s);
    return n;
  }
  std::string notice() {
    auto p = picker();
    return p && p->loadingView() ? p->loadingView()->progressMessage()->text() : "";
  }
  void search(const std::string& keyword) {
    auto field = picker()->searchTextField();
    host->tapView(field);
    field->setText(keyword);
    host->type("\n");
    ASSERT_TRUE(waitFor([&] { return loaded(); }));
    host->wait(0.5);
  }
  static Lists onDisk() {
    Lists out;
    auto r = readPropertyListFile(recentContactsFilePath());
    if (!r.ok() || !r.value.array()) return out;
    for (size_t n = 0; n < 3 && n < r.value.array()->size(); ++n)
      for (const Value& v : *(*r.value.array())[n].array()) out[n].push_back(v.stringValue());
    return out;
  }

  int closed = 0;
};

}  // namespace

TEST_F(FriendsScreenTest, FiveThousandFriendsInPagesSectionsSearchAndTheLimit) {
  login({kShareSina, kShareQQ, kShareQQZone});
  server.setFriendCount("sina", 5000);
  server.setFriendCount("qq", 200);
  show({kShareSina, kShareQQ});
  openPicker();
  auto p = picker();

  // Pages of 200 while they come back full: 25 full pages and an empty one for Sina Weibo, a full
  // one and an empty one for Tencent Weibo; RenRen is not asked.
  auto sinaPages = server.requestsTo("friends/sina");
  ASSERT_EQ(sinaPages.size(), 26u);
  for (size_t i = 0; i < sinaPages.size(); ++i) EXPECT_EQ(sinaPages[i].param("Page"), std::to_string(i + 1));
  EXPECT_EQ(server.requestsTo("friends/qq").size(), 2u);
  EXPECT_TRUE(server.requestsTo("friends/renren").empty());
  EXPECT_TRUE(p->networkButton(0)->isSelected());
  EXPECT_TRUE(p->networkButton(1)->isEnabled());
  EXPECT_FALSE(p->networkButton(1)->isSelected());
  EXPECT_FALSE(p->networkButton(2)->isEnabled());

  // All 5,000 sectioned A to Z (the fixture's pinyin starts with 'a' + i % 26).
  auto table = p->friendsTableView();
  EXPECT_FALSE(table->isHidden());
  EXPECT_EQ(rows(table), 5000);
  auto titles = table->dataSource()->sectionIndexTitlesForTableView(table.get());
  ASSERT_EQ(titles.size(), 26u);
  EXPECT_EQ(titles.front(), "A");
  EXPECT_EQ(titles.back(), "Z");
  EXPECT_EQ(text(cell(table, 1, 0)), "nick1");
  EXPECT_EQ(text(cell(table, 25, 191)), "nick4991");

  // The limit: section A holds nick0, nick26, nick52, nick78 (6 + 7 + 7 + 7 = 27 with their
  // spaces), then names of 7 letters (8 each): eleven more make 115, the twelfth would make 123.
  for (int r = 0; r < 15; ++r) tapRow(table, 0, r);
  EXPECT_EQ(p->getSelectFriendsStringLength(), 115u);
  EXPECT_EQ(p->chosen(0).size(), 15u);
  tapRow(table, 0, 15);
  EXPECT_EQ(notice(), "描述字数过多");
  EXPECT_EQ(p->chosen(0).size(), 15u);
  EXPECT_FALSE(ticked(cell(table, 0, 15)));
  EXPECT_TRUE(ticked(cell(table, 0, 14)));
  // Unticking one makes room again.
  tapRow(table, 0, 14);
  EXPECT_FALSE(ticked(cell(table, 0, 14)));
  EXPECT_EQ(p->getSelectFriendsStringLength(), 107u);
  host->wait(2);

  // A search asks each chosen network's search endpoint once, without a page.
  server.clearLog();
  search("nick42");
  ASSERT_EQ(server.requestsTo("search/sina").size(), 1u);
  EXPECT_FALSE(server.requestsTo("search/sina")[0].param("Page"));
  EXPECT_EQ(server.requestsTo("search/qq").size(), 1u);
  EXPECT_TRUE(server.requestsTo("friends/").empty());
  EXPECT_EQ(rows(table), 111);  // nick42, nick420..nick429, nick4200..nick4299
  EXPECT_TRUE(p->cancelButton()->isEnabled());
  EXPECT_TRUE(p->returnYesButton()->isEnabled());

  // Exactly 200 results (every Tencent Weibo friend) still make one request.
  server.clearLog();
  host->tapView(p->networkButton(1));
  search("nick");
  EXPECT_EQ(server.requestsTo("search/qq").size(), 1u);
  EXPECT_EQ(rows(table), 200);

  // A reply whose list is no list keeps what is shown.
  server.setListReplyOverride("search", R"({"friend_list":{"nick1":"x"}})");
  search("nick1");
  EXPECT_EQ(rows(table), 200);
  server.setListReplyOverride("search", std::nullopt);

  // Cancel brings back the lists of the opening; the choice stays.
  host->tapView(p->cancelButton());
  EXPECT_EQ(rows(table), 200);
  host->tapView(p->networkButton(0));
  EXPECT_EQ(rows(table), 5000);
  EXPECT_TRUE(ticked(cell(table, 0, 0)));
  EXPECT_EQ(p->searchTextField()->text(), "");
  EXPECT_FALSE(p->cancelButton()->isEnabled());
}

TEST_F(FriendsScreenTest, TwoMentionsThreeNetworksOneBatch) {
  login({kShareSina, kShareQQ, kShareQQZone});
  server.setFriendCount("sina", 30);
  server.setFriendCount("qq", 30);
  show({kShareSina, kShareQQ, kShareQQZone});
  openPicker();
  auto p = picker();
  // Friend 1 (section B, first row) on Sina Weibo and on Tencent Weibo.
  tapRow(p->friendsTableView(), 1, 0);
  host->tapView(p->networkButton(1));
  tapRow(p->friendsTableView(), 1, 0);
  EXPECT_TRUE(ticked(cell(p->friendsTableView(), 1, 0)));
  host->tapView(p->returnYesButton());
  host->wait(0.5);
  EXPECT_FALSE(p->view()->superview());
  EXPECT_EQ(vc->shareHomeView()->superview(), vc->view().get());
  EXPECT_EQ(vc->shareHomeView()->frame().origin.x, 0);
  EXPECT_EQ(vc->atFriends(kShareSina), (std::vector<std::string>{"nick1"}));
  EXPECT_EQ(vc->atFriends(kShareQQ), (std::vector<std::string>{"user1"}));
  EXPECT_EQ(vc->atFriendsNumberNoticeLable()->text(), "2");
  EXPECT_FALSE(vc->atFriendsNumberNoticeLable()->isHidden());
  EXPECT_EQ(vc->numberNoticeLable()->text(), "0/114");  // "nick1" and "user1", each plus one

  host->tapView(vc->shareTextView());
  host->type("hello");
  host->wait(0.3);
  EXPECT_EQ(vc->numberNoticeLable()->text(), "5/114");
  server.setBatchFailure("qq", "token expired");
  host->tapView(vc->shareBtn());
  ASSERT_TRUE(waitFor([&] { return vc->lastAlert() && vc->lastAlert()->isVisible(); }));
  auto batches = server.requestsTo("share/index");
  ASSERT_EQ(batches.size(), 1u);
  auto data = parseJSON(batches[0].field("ShareData"));
  ASSERT_TRUE(data.ok());
  const Array* items = data.value["ShareData"].array();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"sina", "@nick1 hello"}, {"qq", "@user1 hello"}, {"qzone", "hello"}};
  for (size_t i = 0; i < want.size(); ++i) {
    Value item = (*items)[i];
    EXPECT_EQ(item["Platform"].stringValue(), want[i].first);
    EXPECT_EQ(item["Description"].stringValue(), want[i].second);
    EXPECT_EQ(item["AccessToken"].stringValue(), "tok" + std::to_string(i == 2 ? 2 : i));
  }
  EXPECT_EQ(vc->lastAlert()->message(), "新浪微博：分享成功\n腾讯微博：token expired\nQQ空间：分享成功");
}

TEST_F(FriendsScreenTest, RecentContactsSurviveClosingAndReopening) {
  login({kShareSina, kShareQQ});
  server.setFriendCount("sina", 30);
  server.setFriendCount("qq", 30);
  show({kShareSina, kShareQQ});
  openPicker();
  auto p = picker();
  tapRow(p->friendsTableView(), 1, 0);  // nick1
  host->tapView(p->networkButton(1));
  tapRow(p->friendsTableView(), 2, 0);  // user2_nick2
  host->tapView(p->returnYesButton());
  host->wait(0.5);
  // Confirm puts the choice in the file at once.
  EXPECT_EQ(onDisk(), (Lists{{{"nick1"}, {"user2_nick2"}, {}}}));

  // Reopened in the same visit: the choice shows ticked in the recent view and still counts.
  openPicker();
  host->tapView(p->recentContactsButton());
  auto recent = p->lastContactTableView();
  ASSERT_FALSE(recent->isHidden());
  ASSERT_EQ(rows(recent), 1);
  EXPECT_EQ(text(cell(recent, 0, 0)), "nick1");
  EXPECT_TRUE(ticked(cell(recent, 0, 0)));
  host->tapView(p->networkButton(1));
  EXPECT_EQ(text(cell(recent, 0, 0)), "nick2");
  EXPECT_TRUE(ticked(cell(recent, 0, 0)));
  EXPECT_EQ(p->getSelectFriendsStringLength(), 12u);
  // A recent Tencent Weibo contact is not listed again among all friends.
  host->tapView(p->allFriendsButton());
  EXPECT_EQ(rows(p->friendsTableView()), 29);
  // Back drops the choice and hands nothing back (opening the picker emptied the mentions).
  tapRow(p->friendsTableView(), 3, 0);
  host->tapView(p->returnNoButton());
  host->wait(0.5);
  EXPECT_TRUE(vc->atFriends(kShareQQ).empty());
  EXPECT_TRUE(vc->atFriendsNumberNoticeLable()->isHidden());
  EXPECT_EQ(vc->numberNoticeLable()->text(), "0/120");

  // Closing the share screen keeps the file as it is.
  host->tapView(vc->returnButton());
  ASSERT_TRUE(waitFor([&] { return closed == 1; }, 2));
  EXPECT_EQ(onDisk(), (Lists{{{"nick1"}, {"user2_nick2"}, {}}}));

  // The next run of the app starts from the file: the contacts are there, unticked.
  FriendsViewController::forgetRememberedChoiceForTesting();
  QXShareService::releaseShareService();
  show({kShareSina, kShareQQ});
  openPicker();
  p = picker();
  host->tapView(p->recentContactsButton());
  recent = p->lastContactTableView();
  ASSERT_EQ(rows(recent), 1);
  EXPECT_EQ(text(cell(recent, 0, 0)), "nick1");
  EXPECT_FALSE(ticked(cell(recent, 0, 0)));
  host->tapView(p->networkButton(1));
  EXPECT_EQ(text(cell(recent, 0, 0)), "nick2");

  // Swiping a recent contact away deletes it from the file too.
  auto c = cell(recent, 0, 0);
  const CGRect b = c->bounds();
  const CGPoint right = c->convertPoint(CGPointMake(b.size.width - 20, b.size.height / 2), nullptr);
  const CGPoint left = c->convertPoint(CGPointMake(b.size.width - 120, b.size.height / 2), nullptr);
  host->drag(right, left);
  ASSERT_TRUE(c->deleteButton());
  host->tapView(c->deleteButton());
  ASSERT_TRUE(waitFor([&] { return onDisk()[1].empty(); }));
  EXPECT_EQ(onDisk(), (Lists{{{"nick1"}, {}, {}}}));
  host->wait(0.5);
  EXPECT_EQ(rows(recent), 0);
  EXPECT_FALSE(p->displayLabel()->isHidden() && recent->isHidden());
}

TEST_F(FriendsScreenTest, LoadCutShortByTheBackgroundIsReportedOnReturn) {
  login({kShareSina});
  server.setFriendCount("sina", 500);
  server.setCase("friends", ReplyCase::Hold);
  show({kShareSina});
  // The first page hangs at the server until the test lets it go, so the clock must not run
  // after the lift (it would wait for the load): down and up only.
  const CGRect b = vc->atFriendsBtn()->bounds();
  const CGPoint at = vc->atFriendsBtn()->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr);
  host->touchDown(7, at);
  host->wait(0.05);
  host->touchUp(7, at);
  ASSERT_TRUE(waitFor([&] { return !server.requestsTo("friends/sina").empty(); }));
  EXPECT_TRUE(picker()->isLoading());
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidEnterBackgroundNotification);
  // The cancelled page request returns at once and the load ends with what it has.
  host->wait(0.5);
  server.releaseHeld();
  EXPECT_EQ(server.requestsTo("friends/sina").size(), 1u);
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidBecomeActiveNotification);
  auto alert = picker()->lastAlert();
  ASSERT_TRUE(alert && alert->isVisible());
  EXPECT_EQ(alert->title(), "获取失败");
  EXPECT_EQ(alert->message(), "获取好友列表失败，请重试");
  EXPECT_FALSE(picker()->isLoading());
  EXPECT_FALSE(picker()->displayLabel()->isHidden());
  EXPECT_EQ(picker()->displayLabel()->text(), NSLocalizedString("Can't get friends list"));
  EXPECT_NE(picker()->displayLabel()->text(), "Can't get friends list");
  // A trip to the background with no load running raises nothing.
  alert->clickButtonAtIndex(0);
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidEnterBackgroundNotification);
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidBecomeActiveNotification);
  EXPECT_EQ(picker()->lastAlert(), alert);
}

TEST_F(FriendsScreenTest, NoMentionNetworkChosenOrNoNetwork) {
  login({kShareQQZone});
  show({kShareQQZone});
  host->tapView(vc->atFriendsBtn());
  EXPECT_EQ(vc->loadingView()->progressMessage()->text(), "至少选择一个可以@好友的平台");
  EXPECT_FALSE(picker());
  setNetworkOverrideForTesting(NotReachable);
  ASSERT_TRUE(waitFor([&] { return !vc->isReachNetWork(); }, 5));
  host->wait(2);
  host->tapView(vc->atFriendsBtn());
  EXPECT_EQ(vc->loadingView()->progressMessage()->text(), "设备未连接网络，请重试");
}

TEST(FriendsScreenFiles, BothInterfaceFilesBindEveryPart) {
  ftest::HomeFolder home;
  for (bool tall : {true, false}) {
    auto p = std::make_shared<FriendsViewController>(FriendsViewController::nibNameForTallScreen(tall));
    EXPECT_EQ(p->view()->frame().size.height, tall ? 568 : 480);
    for (int n = 0; n < kFriendNetworks; ++n) EXPECT_TRUE(p->networkButton(n)) << n;
    EXPECT_TRUE(p->headerView() && p->contentView() && p->recentContactsButton() && p->allFriendsButton() &&
                p->cancelButton() && p->returnNoButton() && p->friendsTableView() && p->lastContactTableView() &&
                p->displayLabel() && p->searchTextField());
    ASSERT_TRUE(p->returnYesButton());
    EXPECT_EQ(p->returnYesButton()->tag(), 1);
    EXPECT_EQ(p->searchTextField()->placeholder(), "搜索好友");
    EXPECT_EQ(std::string(p->searchTextField()->className()), "IntendTextField");
  }
  for (const char* n : {"share_@_check_default", "share_@_check_checked", "share_@_font_line"})
    EXPECT_TRUE(UIImage::imageNamed(n)) << n;
  EXPECT_NE(NSLocalizedString("No Contact"), "No Contact");
}

// --- Account names and nicks holding "_" ----------------------------------------------------------

namespace {

// Where the friends are chosen from.
enum class NamesSource {
  AllFriends,          // the all-friends table of the opening's load
  Search,              // the table a search brought (the opening's load lists nobody)
  RecentAfterRestart,  // the recent view after a relaunch, from a file an earlier run left
  RecentSameRun,       // the recent view of a later share screen of the same run (nobody listed)
};

struct Friend {
  std::string name, nick, id, pinyin;
};

// One table of friends, loaded alike on every network: names and nicks with and without "_",
// one nick that holds a "(digits)_" of its own, and two long names for the limit.
const std::vector<Friend> kFriends = {
    {"anna", "Anna", "11", "anna"},
    {"bo_li", "Bo", "12", "boli"},
    {"chen", "c_h_n", "13", "chen"},
    {"da_wei_x", "Da_Wei(15)_x", "14", "dawei"},
    {"ed_" + std::string(24, 'z'), "Ed", "16", "ed"},
    {"fe_" + std::string(23, 'z'), "Fe", "17", "fe"},
};

struct Pick {
  int network;
  size_t friendIndex;
  bool accepted;
};
// Four friends on each network make 93 characters (each name plus one); Ed's 27-character
// Tencent Weibo name would make 120 and is refused, Fe's 26 make exactly 119 + 1 and are taken.
const std::vector<Pick> kPicks = {{0, 0, true}, {0, 1, true}, {0, 2, true}, {0, 3, true},  {1, 0, true},
                                  {1, 1, true}, {1, 2, true}, {1, 3, true}, {2, 0, true},  {2, 1, true},
                                  {2, 2, true}, {2, 3, true}, {1, 4, false}, {1, 5, true}};

std::string mentionOf(int network, const Friend& f) {
  return network == 0 ? f.nick : network == 1 ? f.name : f.name + "(" + f.id + ")";
}
std::string entryOf(int network, const Friend& f) {
  return network == 0 ? f.nick : mentionOf(network, f) + "_" + f.nick;
}

std::string friendList(bool withIds) {
  std::string out;
  for (const auto& f : kFriends) {
    if (!out.empty()) out += ',';
    out += R"({"friend_name":")" + f.name + R"(","pinyin":")" + f.pinyin + R"(","friend_nick":")" + f.nick + "\"";
    if (withIds) out += R"(,"friend_id":")" + f.id + "\"";
    out += '}';
  }
  return R"({"friend_list":[)" + out + "]}";
}

class FriendNamesTest : public FriendsScreenTest, public ::testing::WithParamInterface<NamesSource> {
 protected:
  // The row of the shown table that shows `text` (tables are small here).
  std::optional<NSIndexPath> rowShowing(const std::shared_ptr<UITableView>& t, const std::string& shown) {
    for (int s = 0; s < t->numberOfSections(); ++s)
      for (int r = 0; r < t->numberOfRowsInSection(s); ++r)
        if (text(cell(t, s, r)) == shown) return NSIndexPath::indexPathForRow(r, s);
    return std::nullopt;
  }
  std::shared_ptr<UITableView> shown() {
    auto p = picker();
    return p->showsAllFriends() ? p->friendsTableView() : p->lastContactTableView();
  }
  // Taps the friend's row on a network; true when it was taken.
  void choose(const Pick& pick) {
    auto p = picker();
    host->tapView(p->networkButton(pick.network));
    const Friend& f = kFriends[pick.friendIndex];
    auto at = rowShowing(shown(), f.nick);
    ASSERT_TRUE(at) << pick.network << " " << f.nick;
    const size_t before = p->getSelectFriendsStringLength();
    tapRow(shown(), at->section, at->row);
    const auto& chosen = p->chosen(pick.network);
    const bool taken = std::any_of(chosen.begin(), chosen.end(),
                                   [&](const ChosenFriend& c) { return c.entry == entryOf(pick.network, f); });
    EXPECT_EQ(taken, pick.accepted) << pick.network << " " << f.name;
    EXPECT_EQ(ticked(cell(shown(), at->section, at->row)), pick.accepted) << pick.network << " " << f.name;
    if (pick.accepted) {
      EXPECT_EQ(p->getSelectFriendsStringLength(), before + utf16Length(mentionOf(pick.network, f)) + 1) << f.name;
    } else {
      EXPECT_EQ(notice(), "描述字数过多") << f.name;
      EXPECT_EQ(p->getSelectFriendsStringLength(), before) << f.name;
    }
  }
  void confirm() {
    // A refusal's notice covers the buttons until it fades.
    ASSERT_TRUE(waitFor([&] { return !picker()->loadingView() || !picker()->loadingView()->isVisible(); }, 5));
    host->tapView(picker()->returnYesButton());
    host->wait(0.5);
    ASSERT_FALSE(picker()->view()->superview());
  }
  void closeShareScreen() {
    const int before = closed;
    host->tapView(vc->returnButton());
    ASSERT_TRUE(waitFor([&] { return closed == before + 1; }, 2));
  }
  // What an earlier run left: the XML property list of the three recent lists.
  static void writeEarlierRunFile(const Lists& lists) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n";
    for (const auto& l : lists) {
      xml += "\t<array>\n";
      for (const auto& e : l) xml += "\t\t<string>" + e + "</string>\n";
      xml += "\t</array>\n";
    }
    xml += "</array>\n</plist>\n";
    std::filesystem::create_directories(std::filesystem::path(recentContactsFilePath()).parent_path());
    std::ofstream(recentContactsFilePath()) << xml;
  }
};

}  // namespace

TEST_P(FriendNamesTest, MentionsCarryTheWholeAccountNameIntoThePost) {
  const NamesSource source = GetParam();
  login({kShareSina, kShareQQ, kShareRenRen});
  const std::initializer_list<SharePlatformID> networks = {kShareSina, kShareQQ, kShareRenRen};
  Lists everyone;
  for (int n = 0; n < kFriendNetworks; ++n)
    for (const auto& f : kFriends) everyone[static_cast<size_t>(n)].push_back(entryOf(n, f));

  switch (source) {
    case NamesSource::AllFriends:
      server.setListReplyOverride("friends", friendList(true));
      break;
    case NamesSource::Search:
      server.setListReplyOverride("friends", R"({"friend_list":[]})");
      server.setListReplyOverride("search", friendList(true));
      break;
    case NamesSource::RecentAfterRestart:
      // The relaunched app lists the Tencent Weibo friends; RenRen's list comes back without ids
      // and is left out, so its recent entries are read back from their text alone.
      writeEarlierRunFile(everyone);
      server.setListReplyOverride("friends", friendList(false));
      break;
    case NamesSource::RecentSameRun: {
      // Earlier in this run: Ed chosen and confirmed alone, then, in a second visit, the others.
      server.setListReplyOverride("friends", friendList(true));
      show(networks);
      openPicker();
      choose({1, 4, true});
      confirm();
      openPicker();
      host->tapView(picker()->recentContactsButton());
      host->tapView(picker()->networkButton(1));
      tapRow(picker()->lastContactTableView(), 0, 0);  // Ed, shown ticked, unticked
      host->tapView(picker()->allFriendsButton());
      for (const auto& pick : kPicks)
        if (pick.accepted) choose(pick);
      confirm();
      closeShareScreen();
      // Nobody is listed any more: only what this run recorded knows the names.
      server.setListReplyOverride("friends", R"({"friend_list":[]})");
      break;
    }
  }
  if (source == NamesSource::RecentAfterRestart) {
    FriendsViewController::forgetRememberedChoiceForTesting();
    QXShareService::releaseShareService();
  }
  show(networks);
  openPicker();
  auto p = picker();
  if (source == NamesSource::Search) search("a");
  if (source == NamesSource::RecentAfterRestart || source == NamesSource::RecentSameRun) {
    host->tapView(p->recentContactsButton());
    // The recent rows show the nicks whole: after the relaunch the file's order; in the same run
    // the last confirmed choice, then what the file holds besides (Ed).
    std::array<std::vector<std::string>, kFriendNetworks> wantNicks;
    for (int n = 0; n < kFriendNetworks; ++n)
      for (const auto& f : kFriends)
        if (source == NamesSource::RecentAfterRestart || (f.nick != "Ed" && f.nick != "Fe") || (n == 1 && f.nick == "Fe"))
          wantNicks[static_cast<size_t>(n)].push_back(f.nick);
    if (source == NamesSource::RecentSameRun) wantNicks[1].push_back("Ed");
    for (int n = 0; n < kFriendNetworks; ++n) {
      host->tapView(p->networkButton(n));
      auto t = p->lastContactTableView();
      std::vector<std::string> shownNicks;
      for (int r = 0; r < rows(t); ++r) shownNicks.push_back(text(cell(t, 0, r)));
      EXPECT_EQ(shownNicks, wantNicks[static_cast<size_t>(n)]) << n;
    }
  }
  for (const auto& pick : kPicks) choose(pick);
  EXPECT_EQ(p->getSelectFriendsStringLength(), 120u);
  confirm();

  Lists mentions;
  for (const auto& pick : kPicks)
    if (pick.accepted)
      mentions[static_cast<size_t>(pick.network)].push_back(mentionOf(pick.network, kFriends[pick.friendIndex]));
  EXPECT_EQ(vc->atFriends(kShareSina), mentions[0]);
  EXPECT_EQ(vc->atFriends(kShareQQ), mentions[1]);
  EXPECT_EQ(vc->atFriends(kShareRenRen), mentions[2]);
  // The entries on disk keep their form: the chosen first, in choosing order.
  auto file = onDisk();
  for (int n = 0; n < kFriendNetworks; ++n) {
    const size_t i = static_cast<size_t>(n);
    std::vector<std::string> front;
    for (const auto& pick : kPicks)
      if (pick.accepted && pick.network == n) front.push_back(entryOf(n, kFriends[pick.friendIndex]));
    ASSERT_GE(file[i].size(), front.size()) << n;
    EXPECT_EQ(std::vector<std::string>(file[i].begin(), file[i].begin() + static_cast<long>(front.size())), front) << n;
  }

  // The post: Tencent Weibo's names take 52 of the 120 characters.
  host->tapView(vc->shareTextView());
  host->type("hello");
  host->wait(0.3);
  EXPECT_EQ(vc->numberNoticeLable()->text(), "5/68");
  host->tapView(vc->shareBtn());
  ASSERT_TRUE(waitFor([&] { return vc->lastAlert() && vc->lastAlert()->isVisible(); }));
  auto batches = server.requestsTo("share/index");
  ASSERT_EQ(batches.size(), 1u);
  auto data = parseJSON(batches[0].field("ShareData"));
  ASSERT_TRUE(data.ok());
  const Array* items = data.value["ShareData"].array();
  ASSERT_TRUE(items);
  const std::string z23(23, 'z');
  const std::vector<std::pair<std::string, std::string>> want = {
      {"sina", "@Anna @Bo @c_h_n @Da_Wei(15)_x hello"},
      {"qq", "@anna @bo_li @chen @da_wei_x @fe_" + z23 + " hello"},
      {"renren", "@anna(11) @bo_li(12) @chen(13) @da_wei_x(14) hello"}};
  ASSERT_EQ(items->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    Value item = (*items)[i];
    EXPECT_EQ(item["Platform"].stringValue(), want[i].first);
    EXPECT_EQ(item["Description"].stringValue(), want[i].second);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, FriendNamesTest,
                         ::testing::Values(NamesSource::AllFriends, NamesSource::Search,
                                           NamesSource::RecentAfterRestart, NamesSource::RecentSameRun),
                         [](const ::testing::TestParamInfo<NamesSource>& info) {
                           switch (info.param) {
                             case NamesSource::AllFriends: return std::string("AllFriends");
                             case NamesSource::Search: return std::string("Search");
                             case NamesSource::RecentAfterRestart: return std::string("RecentAfterRestart");
                             case NamesSource::RecentSameRun: return std::string("RecentSameRun");
                           }
                           return std::string();
                         });

// Friends chosen while the recent-contacts file cannot be rewritten (the disk full at the rename,
// or failing at the folder's flush after it): the mentions go into the text all the same, the
// person is told why the list for next time is not kept, and the list stored before stays as it
// was. Once the disk takes it, the next choice is stored.
TEST_F(FriendsScreenTest, RecentContactsTheFileCannotTakeAreToldAndTheOldListKept) {
  struct Case {
    const char* what;
    AtomicWriteStep step;
    int error;
    bool inPlace;
    const char* says;
  };
  const Case cases[] = {
      {"disk full", AtomicWriteStep::Rename, ENOSPC, false, "之前保存的最近联系人保持不变"},
      {"folder flush fails", AtomicWriteStep::SyncFolder, EIO, true, "磁盘未能确认"},
  };
  login({kShareSina});
  server.setFriendCount("sina", 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writePropertyListFile(Value(Array{Value(Array{Value("nick9")}), Value(Array{}), Value(Array{})}),
                                      recentContactsFilePath(), true));
    FriendsViewController::forgetRememberedChoiceForTesting();
    show({kShareSina});
    openPicker();
    auto p = picker();
    host->tapView(p->allFriendsButton());
    tapRow(p->friendsTableView(), 1, 0);  // nick1
    {
      // A folder's flush is asked with the folder's path.
      const std::string folder = stringByDeletingLastPathComponent(recentContactsFilePath());
      AtomicWriteWatch refuse([&](AtomicWriteStep step, const std::string& path) {
        return !(step == c.step && (hasSuffix(path, "lastContat_V2.2") || path == folder));
      }, c.error);
      host->tapView(p->returnYesButton());
    }
    host->wait(0.5);
    ASSERT_EQ(vc->atFriends(kShareSina), (std::vector<std::string>{"nick1"}));
    auto alert = p->lastAlert();
    ASSERT_TRUE(alert && alert->isVisible());
    EXPECT_EQ(alert->window(), &host->window());
    EXPECT_EQ(alert->title(), "最近联系人未保存");
    EXPECT_NE(alert->message().find(c.error == ENOSPC ? "No space left on device" : "Input/output error"), std::string::npos);
    EXPECT_NE(alert->message().find(c.says), std::string::npos) << alert->message();
    EXPECT_EQ(onDisk(), c.inPlace ? (Lists{{{"nick1", "nick9"}, {}, {}}}) : (Lists{{{"nick9"}, {}, {}}}));
    host->tapView(alert->buttonAtIndex(0));
    host->wait(0.5);
    EXPECT_FALSE(alert->isVisible());

    // The disk takes it now.
    openPicker();
    host->tapView(p->allFriendsButton());
    tapRow(p->friendsTableView(), 2, 0);  // nick2
    host->tapView(p->returnYesButton());
    host->wait(0.5);
    EXPECT_FALSE(p->lastAlert() && p->lastAlert()->isVisible());
    const auto stored = onDisk()[0];
    EXPECT_NE(std::find(stored.begin(), stored.end(), "nick2"), stored.end());
    EXPECT_EQ(stored.back(), "nick9");
    host->tapView(vc->returnButton());
    ASSERT_TRUE(waitFor([&] { return closed > 0; }, 2));
    closed = 0;
  }
}

// A recent contact swiped away while its file cannot be replaced (a folder stands in its place, so
// the rename fails): the contact comes back in the list, and the person is told why.
TEST_F(FriendsScreenTest, ARecentContactTheFileStillHoldsComesBackAndIsTold) {
  login({kShareSina});
  server.setFriendCount("sina", 30);
  ASSERT_TRUE(writePropertyListFile(Value(Array{Value(Array{Value("nick1"), Value("nick2")}), Value(Array{}), Value(Array{})}),
                                    recentContactsFilePath(), true));
  FriendsViewController::forgetRememberedChoiceForTesting();
  show({kShareSina});
  openPicker();
  auto p = picker();
  host->tapView(p->recentContactsButton());
  auto recent = p->lastContactTableView();
  ASSERT_EQ(rows(recent), 2);
  // The file is read; now nothing can be renamed over it.
  std::filesystem::remove(recentContactsFilePath());
  std::filesystem::create_directories(recentContactsFilePath() + "/kept");
  auto c = cell(recent, 0, 0);
  const CGRect b = c->bounds();
  host->drag(c->convertPoint(CGPointMake(b.size.width - 20, b.size.height / 2), nullptr),
             c->convertPoint(CGPointMake(b.size.width - 120, b.size.height / 2), nullptr));
  ASSERT_TRUE(c->deleteButton());
  host->tapView(c->deleteButton());
  ASSERT_TRUE(waitFor([&] { return p->lastAlert() && p->lastAlert()->isVisible(); }, 5));
  EXPECT_EQ(p->lastAlert()->title(), "最近联系人未保存");
  EXPECT_NE(p->lastAlert()->message().find("Is a directory"), std::string::npos) << p->lastAlert()->message();
  EXPECT_NE(p->lastAlert()->message().find("仍保留在列表中"), std::string::npos) << p->lastAlert()->message();
  host->wait(0.5);
  EXPECT_EQ(p->recentContacts(0), (std::vector<std::string>{"nick1", "nick2"}));
  EXPECT_EQ(rows(recent), 2);
  EXPECT_EQ(text(cell(recent, 0, 0)), "nick1");
  host->tapView(p->lastAlert()->buttonAtIndex(0));
  host->wait(0.5);
  std::filesystem::remove_all(recentContactsFilePath());
}
