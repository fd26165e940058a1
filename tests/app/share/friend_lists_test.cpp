// The friend picker's lists against the loopback share server: 5,000 friends loaded page by page
// and sectioned, searches asking once, the length limit, stale and malformed replies, and the
// recent contacts surviving a close and a reopening.
#include "app/foundation/foundation_test_support.h"
#include "app/share/FriendLists.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/host.h"
#include "share_fixture.h"

using namespace platform;
using sharetest::ShareFixtureServer;

namespace {

class FriendListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QXShareService::releaseShareService();
    server.installSettings();
    host = std::make_unique<HeadlessHost>();
  }
  void TearDown() override {
    host.reset();
    RunLoop::main().reset();
    QXShareService::releaseShareService();
  }
  // Runs the main loop until `pred` holds, for at most `seconds` of real time (the loads run
  // dozens of real requests, which the virtual clock does not wait for).
  static bool waitReal(const std::function<bool()>& pred, double seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred() && std::chrono::steady_clock::now() < until) {
      RunLoop::main().runUntil(pred, 0.05);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
  }
  ftest::HomeFolder home;
  ShareFixtureServer server;
  std::unique_ptr<HeadlessHost> host;
};

}  // namespace

TEST_F(FriendListsTest, FiveThousandFriendsLoadInPagesOfTwoHundredAndAreSectioned) {
  server.setFriendCount("sina", 5000);
  server.setFriendCount("qq", 200);
  server.setFriendCount("renren", 399);
  auto service = QXShareService::getInstance();
  const std::vector<std::tuple<int, size_t, int>> cases = {{0, 5000, 26}, {1, 200, 2}, {2, 399, 2}};
  for (const auto& [net, count, pages] : cases) {
    int requests = 0;
    auto friends = fetchFriends(*service, net, "", &requests);
    ASSERT_TRUE(friends) << net;
    EXPECT_EQ(friends->size(), count) << net;
    EXPECT_EQ(requests, pages) << net;
  }
  auto loader = std::make_shared<FriendsLoader>();
  FriendsLoader::Result got;
  bool done = false;
  loader->load({true, false, true}, "", {}, [&](const FriendsLoader::Result& r) {
    got = r;
    done = true;
  });
  ASSERT_TRUE(waitReal([&] { return done; }));
  ASSERT_TRUE(got[0]);
  EXPECT_FALSE(got[1]);
  EXPECT_EQ(got[0]->count(), 5000u);
  EXPECT_EQ(got[0]->titles.size(), 26u);
  EXPECT_EQ(got[0]->titles.front(), "A");
  // The fixture's pinyin starts with 'a' + i % 26: friend 1 is under B, with its nick as the
  // Sina Weibo mention name.
  EXPECT_EQ(got[0]->nicks.at("B").front(), "nick1");
  EXPECT_EQ(got[0]->names.at("B").front(), "nick1");
  EXPECT_EQ(got[2]->names.at("A").front(), "user0(1000)");
}

TEST(FriendIndexStatic, HashSectionFirstAndRecentContactsLeftOut) {
  const std::vector<FriendsInfo> friends = {{"n1", "", "k1", ""},    {"n2", "9lives", "k2", ""}, {"n3", "ábc", "k3", ""},
                                            {"n4", "alpha", "k4", ""}, {"n5", "Beta", "k5", ""}, {"n6", "!x", "k6", ""}};
  auto index = indexFriends(1, friends, {"n5_k5"});
  EXPECT_EQ(index.titles, (std::vector<std::string>{"#", "A"}));
  EXPECT_EQ(index.nicks.at("#"), (std::vector<std::string>{"k1", "k2", "k3", "k6"}));
  EXPECT_EQ(index.names.at("#"), (std::vector<std::string>{"n1", "n2", "n3", "n6"}));
  EXPECT_EQ(entryMentionName(1, "na_me_nick"), "na");
  EXPECT_EQ(friendEntry(2, {"bob", "", "Bobby", "42"}), "bob(42)_Bobby");
}

TEST_F(FriendListsTest, SearchAsksOnceEvenForTwoHundredResults) {
  server.setFriendCount("sina", 5000);
  auto service = QXShareService::getInstance();
  int requests = 0;
  // "user1" matches user1, user10.., user100.., user1000..1999: far more than 200.
  auto found = fetchFriends(*service, 0, "user1", &requests);
  ASSERT_TRUE(found);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(server.requestsTo("search/").size(), 1u);
  EXPECT_GT(found->size(), 200u);
  // Exactly 200 results (a full page) still make one request.
  server.setFriendCount("qq", 200);
  requests = 0;
  auto all = fetchFriends(*service, 1, "nick", &requests);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 200u);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(server.requestsTo("search/qq").size(), 1u);
}

TEST_F(FriendListsTest, ListThatIsNoArrayKeepsTheShownListAndStaleRepliesAreDropped) {
  server.setFriendCount("sina", 10);
  server.setCase("friends", sharetest::ReplyCase::NotObject);
  auto service = QXShareService::getInstance();
  EXPECT_TRUE(fetchFriends(*service, 0, "")->empty());
  server.setCase("friends", sharetest::ReplyCase::Normal);

  auto loader = std::make_shared<FriendsLoader>();
  std::vector<std::string> seen;
  loader->load({true, false, false}, "nick3", {}, [&](const FriendsLoader::Result&) { seen.push_back("first"); });
  loader->load({true, false, false}, "nick4", {}, [&](const FriendsLoader::Result& r) {
    seen.push_back("second:" + r[0]->nicks.begin()->second.front());
  });
  ASSERT_TRUE(waitReal([&] { return !seen.empty(); }));
  host->wait(0.5);
  EXPECT_EQ(seen, (std::vector<std::string>{"second:nick4"}));
}

// A server that ignores the page number: one sending the same 200 friends again is asked once
// more, one sending new friends every time until the page limit, which leaves room for the
// largest account (5,000 friends load whole above).
TEST_F(FriendListsTest, PagingEndsWhenTheServerIgnoresThePage) {
  static_assert(kFriendPageLimit * kFriendsPerPage >= 2 * 5000);
  const struct {
    sharetest::FriendPaging paging;
    int requests;
    size_t friends;
  } cases[] = {{sharetest::FriendPaging::SameEveryTime, 2, 200},
               {sharetest::FriendPaging::FreshEveryTime, kFriendPageLimit, kFriendPageLimit * kFriendsPerPage}};
  auto service = QXShareService::getInstance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requests);
    server.setFriendPaging(c.paging);
    server.clearLog();
    int requests = 0;
    auto friends = fetchFriends(*service, 2, "", &requests);
    ASSERT_TRUE(friends);
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(server.requestsTo("friends/renren").size(), static_cast<size_t>(c.requests));
    EXPECT_EQ(friends->size(), c.friends);
    std::set<std::string> ids;
    for (const auto& f : *friends) ids.insert(f.friendID);
    EXPECT_EQ(ids.size(), friends->size()) << "a friend listed twice";
  }
}

// A load that became stale ends the request it waits for and asks for no more pages: a newer
// load started, the picker cancelled it, or the picker went with its loader. Its first page is
// held at the server all along; the list behind it never ends, so a load that went on would ask
// for every page up to the limit.
TEST_F(FriendListsTest, AStaleLoadEndsItsRequestInFlightAndAsksForNoMorePages) {
  server.setFriendCount("sina", 10);
  server.setFriendPaging(sharetest::FriendPaging::FreshEveryTime);
  enum class End { NewerLoad, Cancelled, LoaderGone };
  for (End end : {End::NewerLoad, End::Cancelled, End::LoaderGone}) {
    SCOPED_TRACE(static_cast<int>(end));
    server.clearLog();
    server.setCase("friends", sharetest::ReplyCase::Hold);
    auto loader = std::make_shared<FriendsLoader>();
    int staleDone = 0;
    loader->load({true, false, false}, "", {}, [&](const FriendsLoader::Result&) { ++staleDone; });
    // The first page's reply is held at the server from here on.
    ASSERT_TRUE(waitReal([&] { return server.holding() == 1; }, 20));
    if (end == End::NewerLoad) {
      std::optional<FriendsLoader::Result> newer;
      loader->load({true, false, false}, "nick3", {}, [&](const FriendsLoader::Result& r) { newer = r; });
      ASSERT_TRUE(waitReal([&] { return newer.has_value(); }));
      ASSERT_TRUE((*newer)[0]);
      EXPECT_EQ((*newer)[0]->count(), 1u);
    } else if (end == End::Cancelled) {
      loader->cancel();
    } else {
      loader.reset();
    }
    // The load is over while the server still holds the reply it was waiting for.
    dispatchWaitIdle();
    EXPECT_EQ(server.holding(), 1);
    server.releaseHeld();
    // The held reply goes before the next case holds replies again.
    ASSERT_TRUE(waitReal([&] { return server.holding() == 0; }, 20));
    dispatchWaitIdle();
    RunLoop::main().runUntil([] { return false; }, 0.05);
    EXPECT_EQ(server.requestsTo("friends/sina").size(), 1u);
    EXPECT_EQ(staleDone, 0);
  }
}

// A server whose pages are as large as the reply cap lets them be, and never end: the list keeps
// at most kFriendListByteLimit bytes of texts, the server's first friends in order, and asks for
// no page after the one that filled it.
TEST_F(FriendListsTest, HugePagesEndTheListAtItsByteLimit) {
  server.setFriendPaging(sharetest::FriendPaging::FreshEveryTime);
  const size_t padding = 10000;  // a page of 200 friends: about 2 MB
  server.setFriendNickPadding(padding);
  auto service = QXShareService::getInstance();
  int requests = 0;
  auto friends = fetchFriends(*service, 0, "", &requests);
  ASSERT_TRUE(friends);
  size_t bytes = 0;
  for (const auto& f : *friends) bytes += f.friendName.size() + f.pinYin.size() + f.friendNick.size() + f.friendID.size();
  EXPECT_LE(bytes, kFriendListByteLimit);
  EXPECT_GT(bytes + padding + 32, kFriendListByteLimit) << "filled up to the limit";
  EXPECT_EQ(requests, 3);
  EXPECT_EQ(server.requestsTo("friends/sina").size(), 3u);
  for (size_t i = 0; i < friends->size(); ++i) ASSERT_EQ((*friends)[i].friendName, "user" + std::to_string(i));
}

TEST(FriendChoiceStatic, TheLimitCountsMentionNamesPlusOne) {
  FriendChoice c;
  EXPECT_FALSE(c.choose(0, std::string(120, 'a')));
  EXPECT_TRUE(c.choose(0, std::string(119, 'a')));
  c.clear();
  EXPECT_TRUE(c.choose(1, std::string(10, 'q') + "_nick"));
  EXPECT_EQ(c.getSelectFriendsStringLength(), 11u);
  EXPECT_FALSE(c.choose(0, std::string(109, 's')));
  EXPECT_TRUE(c.choose(0, std::string(108, 's')));
  EXPECT_EQ(c.getSelectFriendsStringLength(), 120u);
  EXPECT_EQ(c.mentionLists()[1], (std::vector<std::string>{std::string(10, 'q')}));
  c.unchoose(0, std::string(108, 's'));
  EXPECT_TRUE(c.choose(2, "bob(42)_Bobby"));
  EXPECT_EQ(c.mentionLists()[2], (std::vector<std::string>{"bob(42)"}));
}

TEST_F(FriendListsTest, RecentContactsSurviveClosingAndReopening) {
  FriendChoice first;
  first.choose(0, "nick1");
  first.choose(0, "nick2");
  first.choose(1, "user3_nick3");
  mergeIntoRecentContacts(first);
  // The next visit (after the app restarted) starts from the file.
  auto reopened = readRecentContacts();
  EXPECT_EQ(reopened[0], (std::vector<std::string>{"nick1", "nick2"}));
  EXPECT_EQ(reopened[1], (std::vector<std::string>{"user3_nick3"}));
  EXPECT_TRUE(reopened[2].empty());
  // A later confirm moves its choice to the front and keeps the others.
  FriendChoice second;
  second.choose(0, "nick2");
  second.choose(2, "user9(1009)_nick9");
  mergeIntoRecentContacts(second);
  auto again = readRecentContacts();
  EXPECT_EQ(again[0], (std::vector<std::string>{"nick2", "nick1"}));
  EXPECT_EQ(again[1], (std::vector<std::string>{"user3_nick3"}));
  EXPECT_EQ(again[2], (std::vector<std::string>{"user9(1009)_nick9"}));
  // A confirm that chose nobody loses nothing.
  mergeIntoRecentContacts(FriendChoice{});
  EXPECT_EQ(readRecentContacts(), again);
  auto onDisk = readPropertyListFile(recentContactsFilePath());
  ASSERT_TRUE(onDisk.ok());
  ASSERT_TRUE(onDisk.value.array());
  EXPECT_EQ(onDisk.value.array()->size(), 3u);
}

TEST(FriendEntryStatic, EntriesReadBackFromTheirText) {
  struct Case {
    int network;
    std::string entry, knownName, wantName, wantNick;
  };
  const std::string none;
  const std::vector<Case> cases = {
      {0, "s_nick", none, "s_nick", "s_nick"},
      {1, "anna_Anna", none, "anna", "Anna"},
      {1, "chen_c_h_n", none, "chen", "c_h_n"},
      // Nothing in the text tells the name's "_" from the nick's: the first one splits.
      {1, "bo_li_Bo", none, "bo", "li_Bo"},
      {1, "bo_li_Bo", "bo_li", "bo_li", "Bo"},
      {1, "bo_li_Bo", "li", "bo", "li_Bo"},  // a name the entry does not start with is ignored
      {1, "alone", none, "alone", ""},
      {2, "anna(11)_Anna", none, "anna(11)", "Anna"},
      {2, "bo_li(12)_Bo", none, "bo_li(12)", "Bo"},
      {2, "da_wei_x(14)_Da_Wei(15)_x", none, "da_wei_x(14)", "Da_Wei(15)_x"},
      {2, "x(ab)_y(7)_z", none, "x(ab)_y(7)", "z"},  // only digits make the id group
      {2, "x()_y(7)_z", none, "x()_y(7)", "z"},
      {2, "odd_entry", none, "odd", "entry"},  // no id group: cut like the plain form
      {2, "bo_li(12)_Bo", "bo_li(12)", "bo_li(12)", "Bo"},
  };
  for (const auto& c : cases) {
    const ChosenFriend f = c.knownName.empty() ? entryParts(c.network, c.entry) : entryParts(c.network, c.entry, c.knownName);
    EXPECT_EQ(f, (ChosenFriend{c.entry, c.wantName, c.wantNick})) << c.network << " " << c.entry << " " << c.knownName;
  }
}

TEST(FriendEntryStatic, ListedFriendsTellTheNamesOfRecentEntries) {
  // "a_b_c" stands for two friends of different names: the list cannot tell which.
  const std::vector<FriendsInfo> friends = {{"bo_li", "b", "Bo", "12"}, {"a", "a", "b_c", "1"}, {"a_b", "a", "c", "2"},
                                            {"dan", "d", "Dan", "3"}};
  const auto qq = indexFriends(1, friends, {"bo_li_Bo", "a_b_c"});
  EXPECT_EQ(qq.recentNames, (std::map<std::string, std::string>{{"bo_li_Bo", "bo_li"}, {"a_b_c", ""}}));
  EXPECT_EQ(qq.nicks.at("D"), (std::vector<std::string>{"Dan"}));
  EXPECT_EQ(qq.count(), 1u);
  const auto rr = indexFriends(2, friends, {"bo_li(12)_Bo"});
  EXPECT_EQ(rr.recentNames, (std::map<std::string, std::string>{{"bo_li(12)_Bo", "bo_li(12)"}}));
  // Sina Weibo entries are the mention names themselves.
  EXPECT_TRUE(indexFriends(0, friends, {"bo_li"}).recentNames.empty());
}

TEST(FriendChoiceStatic, ChosenNamesCountAndGoBackWhole) {
  FriendChoice c;
  EXPECT_TRUE(c.choose(1, ChosenFriend{"bo_li_Bo", "bo_li", "Bo"}));
  EXPECT_TRUE(c.choose(2, ChosenFriend{"da_wei(14)_D_w", "da_wei(14)", "D_w"}));
  EXPECT_EQ(c.getSelectFriendsStringLength(), 6u + 11u);
  // Choosing the same entry again keeps the name it was chosen with.
  EXPECT_TRUE(c.choose(1, "bo_li_Bo"));
  EXPECT_EQ(c.mentionLists(), (std::array<std::vector<std::string>, kFriendNetworks>{
                                  {{}, {"bo_li"}, {"da_wei(14)"}}}));
  // The whole name counts in the limit: 17 + 103 > 119 although "x" alone would fit.
  EXPECT_FALSE(c.choose(1, ChosenFriend{"x_" + std::string(101, 'y') + "_n", "x_" + std::string(101, 'y'), "n"}));
  EXPECT_TRUE(c.choose(1, ChosenFriend{"x_" + std::string(100, 'y') + "_n", "x_" + std::string(100, 'y'), "n"}));
  EXPECT_EQ(c.getSelectFriendsStringLength(), 120u);
  c.unchoose(1, "bo_li_Bo");
  EXPECT_EQ(c.entries(1), (std::vector<std::string>{"x_" + std::string(100, 'y') + "_n"}));
}
