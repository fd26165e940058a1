// The recommended-apps screen, headless, against a loopback recommendation server: the list of
// each category, replies that must not replace the list (failed, not an array, late), no network
// or no server address (nothing sent), the click report's address, reopening and leaving.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <chrono>
#include <thread>

#include "app/foundation/Settings/SettingsModel.h"
#include "app/foundation/foundation_test_support.h"
#include "app/home/Recommend/AppRecommendViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Reachability.h"
#include "platform/net/WebImageCache.h"
#include "platform/system/Device.h"
#include "platform/ui/alert.h"
#include "platform/ui/host.h"

using namespace platform;

namespace {

// A request copied by value, so a test can inspect it after the handler has returned. rawQuery
// keeps the escapes as sent, to check the encoding itself; query holds the decoded pairs in the
// order they arrived.
struct Recorded {
  std::string method, path, rawQuery, body;
  std::vector<std::pair<std::string, std::string>> query;
};

// The recommendation server: "/apprecommend/getapps" answers the reply set for the request's
// category (a held category waits until released), "/apprecommend/clickapp" answers {"result":"1"},
// "/icon.png" a small picture. Every request is recorded.
class RecommendServer {
 public:
  // Handlers run on the server's own threads, so the icon bytes and routes are set up before the
  // listening thread starts.
  RecommendServer() {
    auto icon = UIImagePNGRepresentation(ftest::flatImage(49, 49, 200));
    iconBytes_.assign(icon->begin(), icon->end());
    server_.Post("/apprecommend/getapps", [this](const httplib::Request& req, httplib::Response& res) {
      // Takes the category from the last query pair, so the app must send it last. record() locks
      // and releases m_ itself; calling it after the lock below would deadlock, as the mutex is
      // not recursive.
      std::string category = record(req).query.back().second;
      std::unique_lock<std::mutex> l(m_);
      // A held request is already in the log while it waits here. The wait gives up m_, so
      // requests for other categories are still answered. stopping_ also ends it, or the
      // destructor's join would hang on a held request.
      cv_.wait(l, [&] { return !held_.count(category) || stopping_; });
      // Looked up after the wait, so a reply set while the request was held is the one sent. A
      // category with no reply gets 404 and an empty body.
      auto it = replies_.find(category);
      const auto& [status, body] = it == replies_.end() ? std::pair<int, std::string>{404, ""} : it->second;
      res.status = status;
      res.set_content(body, "application/json; charset=utf-8");
    });
    server_.Post("/apprecommend/clickapp", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("{\"result\":\"1\"}", "application/json");
    });
    server_.Get("/icon.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(iconBytes_, "image/png");
    });
    // One request per connection, so an idle kept-alive connection cannot hold up the shutdown.
    server_.set_keep_alive_max_count(1);
    // The system picks a free port. Binding here, before the thread starts, makes origin() valid
    // as soon as the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the listening thread ran would be lost (and the join would wait for ever).
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The order matters: stopping_ is set under the lock, the held handlers are woken, and then the
  // server is stopped and its thread joined.
  ~RecommendServer() {
    {
      std::lock_guard<std::mutex> l(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Finds a loopback port with no listener: port 0 in the zeroed address lets the system choose,
  // getsockname reads the choice back, and the socket is closed without ever listening, so a
  // connection is refused.
  static std::string refusedOrigin() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }

  // Replaces the category's reply for later requests and for one still held.
  void setReply(const std::string& category, std::string body, int status = 200) {
    std::lock_guard<std::mutex> l(m_);
    replies_[category] = {status, std::move(body)};
  }
  void hold(const std::string& category) {
    std::lock_guard<std::mutex> l(m_);
    held_.insert(category);
  }
  // The lock is dropped before the wake-up so a woken handler can take it at once. Every waiter is
  // notified because the categories share one condition variable; each rechecks its own category.
  void release(const std::string& category) {
    {
      std::lock_guard<std::mutex> l(m_);
      held_.erase(category);
    }
    cv_.notify_all();
  }
  // Returns copies in order of arrival, so the caller can walk them while server threads go on
  // adding to the log.
  std::vector<Recorded> requestsTo(const std::string& path) const {
    std::lock_guard<std::mutex> l(m_);
    std::vector<Recorded> out;
    for (const auto& r : log_)
      if (r.path == path) out.push_back(r);
    return out;
  }
  // Real time: for waits while a held reply keeps the app's clock still.
  bool waitFor(const std::function<bool()>& pred, double seconds = 20) const {
    // This wait just sleeps and does not run the app's main loop, so replies are not delivered to
    // the screen meanwhile. The predicate runs without m_ held and may therefore call
    // requestsTo().
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Counts list and click requests. The icon handler does not call record(), so picture loads are
  // not included.
  size_t requestCount() const {
    std::lock_guard<std::mutex> l(m_);
    return log_.size();
  }

 private:
  // Splits the query by hand from the raw target, which keeps the order and any repeated names.
  // For example "a=1&b=x%20y" gives {a, 1} and {b, "x y"}. A plus sign stays a plus, so a space
  // has to arrive as %20.
  Recorded record(const httplib::Request& req) {
    Recorded r;
    r.method = req.method;
    r.path = req.path;
    r.body = req.body;
    auto q = req.target.find('?');
    r.rawQuery = q == std::string::npos ? "" : req.target.substr(q + 1);
    size_t start = 0;
    // An empty query gives no pairs. The <= lets a trailing "&" count as an empty last part:
    // "a=1&" has size 4 and start becomes 4, which adds a pair of empty strings.
    while (!r.rawQuery.empty() && start <= r.rawQuery.size()) {
      size_t amp = r.rawQuery.find('&', start);
      std::string part = r.rawQuery.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      auto eq = part.find('=');
      // Splits at the first "=", so "x=y=z" gives the value "y=z". Without an "=", eq is npos: the
      // whole part becomes the name and the value is empty.
      r.query.emplace_back(httplib::detail::decode_url(part.substr(0, eq), false),
                           eq == std::string::npos ? "" : httplib::detail::decode_url(part.substr(eq + 1), false));
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    // Parsing worked on local data, so the lock is needed just for the shared log.
    std::lock_guard<std::mutex> l(m_);
    log_.push_back(r);
    return r;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards replies_, held_, log_ and stopping_, which the test thread and the server threads
  // share. Mutable so the const readers can lock it.
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, std::pair<int, std::string>> replies_;
  std::set<std::string> held_;
  std::vector<Recorded> log_;
  // Written before the listening thread starts and not changed afterwards, so the icon handler
  // reads it without the lock.
  std::string iconBytes_;
  bool stopping_ = false;
};

// Builds the JSON by plain joining with no escaping, so the arguments must not contain quotes or
// backslashes. The description and store address derive from the name: "Lantern" gives "About
// Lantern" and an address ending in "/app/Lantern".
std::string appEntry(const std::string& id, const std::string& name, const std::string& icon) {
  return "{\"appImgUrl\":\"" + icon + "\",\"appName\":\"" + name + "\",\"appDesc\":\"About " + name +
         "\",\"appUrl\":\"https://store.example/app/" + name + "\",\"appId\":\"" + id + "\"}";
}

// Starts each test on Wi-Fi with two apps in category 0 and one in category 1; the differing names
// and counts tell the tests which list the screen holds.
class RecommendScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearWebImageCache();
    clearOpenedURLsForTesting();
    setNetworkOverrideForTesting(ReachableViaWiFi);
    // The address ends in a slash here and has none in the no-network test. Both must lead to the
    // same request path, or the server's routes would not match.
    SettingsModel::getInstance().setRecommendServerAddress(server.origin() + "/");
    server.setReply("0", "{\"result\":\"1\",\"msg\":\"ok\",\"appLists\":[" +
                             appEntry("11", "Lantern", server.origin() + "/icon.png") + "," +
                             appEntry("12", "Harbour", "") + "]}");
    server.setReply("1", "{\"result\":\"1\",\"msg\":\"ok\",\"appLists\":[" + appEntry("21", "Quill", "") + "]}");
    host = std::make_unique<HeadlessHost>();
    home = std::make_shared<UIViewController>();
    host->setRootViewController(home);
  }
  // The screen and its views go before the host and the run loop they use. The network override is
  // global, so it is cleared for the tests that follow.
  void TearDown() override {
    screen.reset();
    home.reset();
    host.reset();
    RunLoop::main().reset();
    setNetworkOverrideForTesting(std::nullopt);
  }
  // Opens a new screen over the home view, as the hub does.
  void open(const std::string& nib = AppRecommendViewController::nibNameForTallScreen(true)) {
    // Replaces the screen pointer but does not take an earlier screen's view off the home view; a
    // test that needs it gone removes it itself.
    screen = std::make_shared<AppRecommendViewController>(nib);
    home->view()->addSubview(screen->view());
  }
  // Runs the main loop while it waits, so replies and animations make progress, unlike the
  // server's own waitFor.
  bool waitFor(const std::function<bool()>& pred, double limit = 15) { return RunLoop::main().runUntil(pred, limit); }
  // True also when no fetch has begun, so the tests mostly pair it with the expected names or
  // request count.
  bool settled() { return screen->fetchesInFlight() == 0 && !ProgressHUD::HUDForView(screen->view().get()); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Value& app : screen->tableData()) out.push_back(app.get("appName")->stringValue());
    return out;
  }
  std::shared_ptr<AppTableViewCell> cell(int row) {
    return std::dynamic_pointer_cast<AppTableViewCell>(
        screen->tableViewRecommend()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)));
  }

  ftest::HomeFolder folder;
  RecommendServer server;
  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<UIViewController> home;
  std::shared_ptr<AppRecommendViewController> screen;
};

}  // namespace

TEST_F(RecommendScreenTest, BoutiqueListIsFetchedAndShownInRows) {
  open();
  // While the fetch runs the screen says it is waiting.
  auto hud = ProgressHUD::HUDForView(screen->view().get());
  // The reply may already be in, so the text is checked only while the overlay is up and the fetch
  // is running.
  if (hud && screen->fetchesInFlight() > 0) { EXPECT_EQ(hud->labelText(), NSLocalizedString("Waiting...")); }
  ASSERT_TRUE(waitFor([&] { return settled() && names().size() == 2; }));
  EXPECT_EQ(names(), (std::vector<std::string>{"Lantern", "Harbour"}));
  EXPECT_TRUE(screen->boutiqueRecommendBtn()->isSelected());
  EXPECT_FALSE(screen->vorandelSeriesBtn()->isSelected());
  EXPECT_TRUE(screen->noNetView()->isHidden());
  EXPECT_FALSE(screen->tableViewRecommend()->isHidden());

  auto lists = server.requestsTo("/apprecommend/getapps");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].method, "POST");
  EXPECT_EQ(lists[0].body, "");
  // The exact string fixes the parameter order too; the test server relies on category coming
  // last.
  EXPECT_EQ(lists[0].rawQuery, "clientVersionId=0&index=-1&count=10&category=0");

  auto first = cell(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->nameLabel()->text(), "Lantern");
  EXPECT_EQ(first->overviewLabel()->text(), "About Lantern");
  EXPECT_EQ(first->frame().size.height, 80);
  // The icon arrives from the server; the row without an address loads nothing.
  ASSERT_TRUE(waitFor([&] { return first->imageView()->image() != nullptr; }));
  EXPECT_EQ(first->imageView()->image()->size().width, 49);
  EXPECT_EQ(cell(1)->imageView()->image(), nullptr);
}

TEST_F(RecommendScreenTest, TabsFetchTheirCategoryAndRefreshRepeatsIt) {
  open();
  ASSERT_TRUE(waitFor([&] { return settled() && names().size() == 2; }));
  host->tapView(screen->vorandelSeriesBtn());
  ASSERT_TRUE(waitFor([&] { return settled() && names() == std::vector<std::string>{"Quill"}; }));
  EXPECT_TRUE(screen->vorandelSeriesBtn()->isSelected());
  EXPECT_FALSE(screen->boutiqueRecommendBtn()->isSelected());
  EXPECT_EQ(AppRecommendViewController::categoryString(), "1");

  host->tapView(screen->refreshBtn());
  // The names are already right before the refresh, so the third request (opening, tab, refresh)
  // is what shows that the tap fetched again.
  ASSERT_TRUE(waitFor([&] { return settled() && server.requestsTo("/apprecommend/getapps").size() == 3; }));
  auto lists = server.requestsTo("/apprecommend/getapps");
  EXPECT_EQ(lists[1].query.back(), (std::pair<std::string, std::string>{"category", "1"}));
  EXPECT_EQ(lists[2].query.back(), (std::pair<std::string, std::string>{"category", "1"}));

  host->tapView(screen->boutiqueRecommendBtn());
  ASSERT_TRUE(waitFor([&] { return settled() && names().size() == 2; }));
  EXPECT_EQ(AppRecommendViewController::categoryString(), "0");
}

// Replies that carry no usable list leave the list the user sees as it was.
TEST_F(RecommendScreenTest, UnusableRepliesKeepTheShownList) {
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  // Several cases carry an empty list, so wrongly accepting them would show up as lost rows.
  // "result as a number" sends 1 where the accepted replies have the string "1"; the last case has
  // a good result but status 500.
  const std::vector<Case> cases = {
      {"result 0", "{\"result\":\"0\",\"msg\":\"busy\",\"appLists\":[]}", 200},
      {"list is an object", "{\"result\":\"1\",\"msg\":\"ok\",\"appLists\":{\"appName\":\"X\"}}", 200},
      {"list is a string", "{\"result\":\"1\",\"msg\":\"ok\",\"appLists\":\"none\"}", 200},
      {"list missing", "{\"result\":\"1\",\"msg\":\"ok\"}", 200},
      {"result as a number", "{\"result\":1,\"appLists\":[]}", 200},
      {"not JSON", "<html>oops</html>", 200},
      {"empty body", "", 200},
      {"server error", "{\"result\":\"1\",\"appLists\":[]}", 500},
  };
  open();
  ASSERT_TRUE(waitFor([&] { return settled() && names().size() == 2; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.setReply("0", c.body, c.status);
    const size_t before = server.requestsTo("/apprecommend/getapps").size();
    host->tapView(screen->refreshBtn());
    // The list is meant to stay the same, so one more request, with nothing in flight, is the sign
    // that this reply was handled.
    ASSERT_TRUE(waitFor([&] { return settled() && server.requestsTo("/apprecommend/getapps").size() == before + 1; }));
    EXPECT_EQ(names(), (std::vector<std::string>{"Lantern", "Harbour"}));
    EXPECT_EQ(cell(1)->nameLabel()->text(), "Harbour");
  }
  // Entries that are not app dictionaries are left out; a missing field shows empty.
  server.setReply("0", "{\"result\":\"1\",\"appLists\":[7,\"x\",{\"appName\":\"Solo\"}]}");
  host->tapView(screen->refreshBtn());
  ASSERT_TRUE(waitFor([&] { return settled() && names() == std::vector<std::string>{"Solo"}; }));
  EXPECT_EQ(cell(0)->overviewLabel()->text(), "");
}

// The user switched tabs while the first list was still on its way: the late reply of the tab
// they left must not replace the list of the tab they chose.
TEST_F(RecommendScreenTest, LateReplyOfAnEarlierFetchIsDropped) {
  // Held before the screen opens, so the first fetch cannot finish early.
  server.hold("0");
  open();
  ASSERT_TRUE(server.waitFor([&] { return server.requestsTo("/apprecommend/getapps").size() == 1; }));
  // The tab's action straight away: the held request keeps the test clock from moving.
  screen->vorandelSeries(screen->vorandelSeriesBtn().get());
  // Does not wait for settled(), since the held request is still in flight; the count of 1 below
  // is that request.
  ASSERT_TRUE(waitFor([&] { return names() == std::vector<std::string>{"Quill"}; }));
  EXPECT_EQ(screen->fetchesInFlight(), 1);
  server.release("0");
  // Once settled, the late category 0 reply has been dealt with, so the names checked next show
  // whether it replaced the list.
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  EXPECT_EQ(names(), std::vector<std::string>{"Quill"});
  EXPECT_EQ(cell(0)->nameLabel()->text(), "Quill");
  EXPECT_TRUE(screen->vorandelSeriesBtn()->isSelected());
}

// Without a connection, or without a server address, the screen shows the no-network picture and
// sends nothing, whatever the user taps.
TEST_F(RecommendScreenTest, NoNetworkOrNoAddressShowsTheNoNetworkViewAndSendsNothing) {
  struct Case {
    const char* name;
    std::optional<NetworkStatus> network;
    std::string address;
  };
  // Each case breaks one condition: the first has a good address but no network, the other two
  // have a network but an empty address or one without a scheme.
  const std::vector<Case> cases = {
      {"no connection", NotReachable, server.origin()},
      {"no address", ReachableViaWiFi, ""},
      {"not a web address", ReachableViaWiFi, "127.0.0.1:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setNetworkOverrideForTesting(c.network);
    SettingsModel::getInstance().setRecommendServerAddress(c.address);
    open();
    for (auto button : {screen->refreshBtn(), screen->vorandelSeriesBtn(), screen->boutiqueRecommendBtn()}) {
      host->tapView(button);
      EXPECT_FALSE(screen->noNetView()->isHidden());
      EXPECT_TRUE(screen->tableViewRecommend()->isHidden());
      EXPECT_EQ(screen->fetchesInFlight(), 0);
    }
    // Gives a delayed request time to go out before the count is taken. The count runs across the
    // cases and must stay 0 throughout.
    host->wait(1);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(screen->tableData().empty());
    screen->view()->removeFromSuperview();
  }
  // With the connection back, a tab tap fetches its category.
  setNetworkOverrideForTesting(ReachableViaWiFi);
  SettingsModel::getInstance().setRecommendServerAddress(server.origin());
  // Reuses the last case's screen, whose table is still hidden, so the tap must also bring the
  // table back.
  home->view()->addSubview(screen->view());
  host->tapView(screen->vorandelSeriesBtn());
  ASSERT_TRUE(waitFor([&] { return settled() && names() == std::vector<std::string>{"Quill"}; }));
  EXPECT_TRUE(screen->noNetView()->isHidden());
  EXPECT_FALSE(screen->tableViewRecommend()->isHidden());
}

// A refused connection must still lower the in-flight count and remove the overlay, or settled()
// would never hold. Unlike the no-network case, the table stays visible, though empty.
TEST_F(RecommendScreenTest, RefusedServerLeavesTheListAndTheOverlayGoes) {
  SettingsModel::getInstance().setRecommendServerAddress(RecommendServer::refusedOrigin());
  open();
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  EXPECT_TRUE(screen->tableData().empty());
  EXPECT_FALSE(screen->tableViewRecommend()->isHidden());
}

// A row tap opens the store page and reports the click; the identifiers travel as URL components,
// so an identifier with "&", "=", spaces or non-ASCII text can neither add parameters nor be cut.
TEST_F(RecommendScreenTest, RowTapOpensTheStoreAndReportsTheClickEscaped) {
  // Unescaped, the "&" would start a second deviceId parameter and the "#" would cut the address
  // short.
  const std::string oddId = "7&deviceId=forged x/?ü#";
  server.setReply("0", "{\"result\":\"1\",\"appLists\":[" + appEntry("plain-9", "Lantern", "") + "," +
                           appEntry(oddId, "Harbour", "") + "]}");
  open();
  ASSERT_TRUE(waitFor([&] { return settled() && names().size() == 2; }));
  const std::string device = UIDevice::currentDevice().uniqueIdentifier();
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    host->tapView(cell(row));
    ASSERT_TRUE(waitFor([&] { return server.requestsTo("/apprecommend/clickapp").size() == size_t(row + 1); }));
    const Recorded click = server.requestsTo("/apprecommend/clickapp").back();
    EXPECT_EQ(click.method, "POST");
    EXPECT_EQ(click.body, "");
    const std::string id = row == 0 ? "plain-9" : oddId;
    // Comparing the whole list catches an added parameter as well as a wrong value: exactly three
    // pairs must arrive.
    EXPECT_EQ(click.query, (std::vector<std::pair<std::string, std::string>>{
                               {"clientVersionId", "0"}, {"appId", id}, {"deviceId", device}}));
    EXPECT_EQ(openedURLsForTesting().back(), std::string("https://store.example/app/") + (row == 0 ? "Lantern" : "Harbour"));
    EXPECT_FALSE(cell(row)->isSelected());
  }
  // The escapes one by one: "&" is %26, "=" is %3D, the space %20, "/" %2F, "?" %3F, "ü" its two
  // UTF-8 bytes %C3%BC, and "#" %23. The device identifier is appended as it is, so this check
  // needs one made of characters that require no escaping.
  EXPECT_EQ(server.requestsTo("/apprecommend/clickapp").back().rawQuery,
            "clientVersionId=0&appId=7%26deviceId%3Dforged%20x%2F%3F%C3%BC%23&deviceId=" + device);
  EXPECT_EQ(AppRecommendViewController::clickURL("a b", "d&e"),
            server.origin() + "/apprecommend/clickapp?clientVersionId=0&appId=a%20b&deviceId=d%26e");
}

TEST_F(RecommendScreenTest, ReopeningKeepsTheListAndANewScreenFetchesTheBoutiqueList) {
  open();
  ASSERT_TRUE(waitFor([&] { return settled() && names().size() == 2; }));
  host->tapView(screen->vorandelSeriesBtn());
  ASSERT_TRUE(waitFor([&] { return settled() && names().size() == 1; }));
  screen->view()->removeFromSuperview();
  home->view()->addSubview(screen->view());
  host->wait(1);
  // The two requests are the opening fetch and the tab tap; putting the same view back sends none.
  EXPECT_EQ(server.requestsTo("/apprecommend/getapps").size(), 2u);
  EXPECT_EQ(names(), std::vector<std::string>{"Quill"});

  // The category is read through the class, not a screen, and the last tab left it at "1". The new
  // screen must go back to "0" by itself, which the last request confirms.
  open(AppRecommendViewController::nibNameForTallScreen(false));
  EXPECT_EQ(screen->view()->frame().size.height, 480);
  ASSERT_TRUE(waitFor([&] { return settled() && names().size() == 2; }));
  EXPECT_EQ(server.requestsTo("/apprecommend/getapps").back().query.back().second, "0");
}

TEST_F(RecommendScreenTest, ReturnZoomsOutRemovesTheViewAndTellsTheHost) {
  open();
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  int closed = 0;
  screen->setCloseCallback([&] { ++closed; });
  host->tapView(screen->topReturnBtn());
  // Touches on the home view are off as soon as the zoom starts, and must be on again once the
  // close callback has run.
  EXPECT_FALSE(home->view()->isUserInteractionEnabled());
  ASSERT_TRUE(waitFor([&] { return closed == 1; }, 2));
  EXPECT_EQ(screen->view()->superview(), nullptr);
  EXPECT_TRUE(home->view()->isUserInteractionEnabled());
  // The removed view keeps the clear look the zoom-out ended on.
  EXPECT_EQ(screen->view()->alpha(), 0);
}
