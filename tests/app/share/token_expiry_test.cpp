// The token expiry list and its arithmetic against the settable share clock, the login result
// reader, and the re-read-before-write rule that keeps one screen from undoing another's login.
#include <sys/stat.h>

#include <algorithm>

#include "app/foundation/foundation_test_support.h"
#include "app/share/ShareClock.h"
#include "app/share/TokenExpiry.h"
#include "app/share/WebLoginFlow.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

using platform::Array;
using platform::Value;

namespace {

class TokenExpiryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QXShareService::releaseShareService();
    setShareNowTimeSource([this] { return now; });
    service = QXShareService::getInstance();
  }
  void TearDown() override {
    setShareNowTimeSource(nullptr);
    service.reset();
    QXShareService::releaseShareService();
  }
  ftest::HomeFolder home;
  double now = 1'700'000'000.75;
  std::shared_ptr<QXShareService> service;
};

}  // namespace

TEST_F(TokenExpiryTest, KeptUpToTheExpirySecondDroppedAfter) {
  const double T = now;
  service->setTokenBySID(0, "sina-token");
  Array list = updateTokenExpiryFile({{0, Value(tokenExpiryForLogin(3600))}});
  EXPECT_EQ(list[0].integerValue(), 1'700'003'600);  // whole seconds of now + expires
  struct Step {
    double at;
    bool kept;
  };
  for (const Step& s : {Step{T + 3599, true}, Step{T + 3600, true}, Step{T + 3601, false}}) {
    now = s.at;
    Array copy = *readTokenExpiryList();
    auto changed = validateTokenExpiryList(copy, *service);
    EXPECT_EQ(service->getTokenBySID(0).empty(), !s.kept) << s.at - T;
    EXPECT_EQ(std::count_if(changed.begin(), changed.end(), [](auto& c) { return c.sid == 0; }), s.kept ? 0 : 1)
        << s.at - T;
    if (!s.kept) { EXPECT_EQ(copy[0], Value("")); }
  }
}

TEST_F(TokenExpiryTest, EmptyAndShortListsAndOtherTokens) {
  for (int i = 0; i < 7; ++i) service->setTokenBySID(i, 't' + std::to_string(i));
  // Entry 1 empty (no expiry recorded), entry 2 numeric text in the future, only three entries.
  Array list{Value(static_cast<int64_t>(now) + 10), Value(""), Value(std::to_string(static_cast<int64_t>(now) + 5))};
  auto changed = validateTokenExpiryList(list, *service);
  EXPECT_TRUE(changed.empty());  // the empty entry stays empty: nothing to write
  EXPECT_EQ(service->getTokenBySID(0), "t0");
  EXPECT_EQ(service->getTokenBySID(1), "");
  EXPECT_EQ(service->getTokenBySID(2), "t2");
  // Entries the list does not have are left alone.
  for (int i = 3; i < 7; ++i) EXPECT_EQ(service->getTokenBySID(i), 't' + std::to_string(i));
}

TEST_F(TokenExpiryTest, FirstStartHasNoExpiryFile) {
  EXPECT_FALSE(readTokenExpiryList().has_value());
  // Writing nothing creates nothing.
  updateTokenExpiryFile({});
  EXPECT_FALSE(readTokenExpiryList().has_value());
  Array list = updateTokenExpiryFile({{4, Value(int64_t{42})}, {7, Value(int64_t{1})}, {-1, Value(int64_t{1})}});
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[4], Value(int64_t{42}));
  EXPECT_EQ(list[0], Value(""));
  struct stat st {};
  ASSERT_EQ(::stat(tokenExpiryFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A file that is no list reads as none.
  platform::writeStringToFile("garbage", tokenExpiryFilePath(), true);
  EXPECT_FALSE(readTokenExpiryList().has_value());
}

// The share screen used to write the copy it had read before a login on the account screen, so
// the new expiry was lost and the next check dropped the fresh token. Writers now re-read the
// file and change only the entries they changed, and only while the file still holds what they saw.
TEST_F(TokenExpiryTest, StaleCopyNeverOverwritesAFreshLogin) {
  updateTokenExpiryFile({{0, Value(int64_t{5})}, {1, Value(int64_t{6})}, {2, Value(int64_t{7})}});
  now = 100;  // entries 0 to 2 expired
  Array sharesCopy = *readTokenExpiryList();                            // the share screen reads its copy
  updateTokenExpiryFile({{2, Value(tokenExpiryForLogin(3600))}});       // the account screen logs in to 2
  updateTokenExpiryFile({{3, Value(tokenExpiryForLogin(3600))}});       // and to 3
  auto changed = validateTokenExpiryList(sharesCopy, *service);         // the check on the stale copy
  ASSERT_EQ(changed.size(), 3u);
  Array result = updateTokenExpiryFile(changed);                        // its later write
  EXPECT_EQ(result[0], Value(""));
  EXPECT_EQ(result[1], Value(""));
  EXPECT_EQ(result[2].integerValue(), 100 + 3600);
  EXPECT_EQ(result[3].integerValue(), 100 + 3600);
  EXPECT_EQ(*readTokenExpiryList(), result);
}

TEST_F(TokenExpiryTest, LoginWithoutExpiresKeepsTheDefaultLifetime) {
  const int64_t at = static_cast<int64_t>(now);
  EXPECT_EQ(tokenExpiryForLogin(std::nullopt), at + kDefaultTokenLifetimeSeconds);
  EXPECT_EQ(tokenExpiryForLogin(0), at);
}

TEST(ShareLoginResult, ReadsTheFinalBody) {
  struct Case {
    const char* body;
    bool isResult;
    std::string result, token;
    std::optional<int64_t> expires;
  };
  const std::vector<Case> cases = {
      {R"({"result":"1","token":"abc","expires":3600})", true, "1", "abc", 3600},
      {R"({"result":"1","token":"abc","expires":"7200"})", true, "1", "abc", 7200},
      {R"({"result":"1","token":"abc"})", true, "1", "abc", std::nullopt},
      {R"({"result":"1","token":"abc","expires":"soon"})", true, "1", "abc", std::nullopt},
      {R"({"result":1,"token":"abc","expires":60.9})", true, "1", "abc", 60},
      {R"({"result":"0"})", true, "0", "", std::nullopt},
      {R"(["result","1"])", false, "", "", std::nullopt},
      {"<html>hello</html>", false, "", "", std::nullopt},
      {"", false, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = parseShareLoginResult(c.body);
    ASSERT_EQ(r.has_value(), c.isResult) << c.body;
    if (!r) continue;
    EXPECT_EQ(r->result, c.result) << c.body;
    EXPECT_EQ(r->token, c.token) << c.body;
    EXPECT_EQ(r->expires, c.expires) << c.body;
  }
  EXPECT_EQ(shareURLOrigin("HTTP://Host.Test:81/a?b"), "http://host.test:81");
  EXPECT_EQ(shareURLOrigin("http://h"), "http://h");
  EXPECT_EQ(shareURLOrigin("about:blank"), "");
}
