// The share service against the loopback share server: every request's exact shape, the reply
// handling (refused, cut off, empty, malformed, not an object, error status), the token list on
// disk, the batch text and the masking of secrets in the log.
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <random>

#include "app/foundation/foundation_test_support.h"
#include "app/share/QXShareService.h"
#include "app/share/ShareFiles.h"
#include "app/share/TokenExpiry.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "share_fixture.h"

using platform::Value;
using sharetest::ReplyCase;
using sharetest::ShareFixtureServer;

namespace {

// Gathers what the service reports through its delegate. The mutex guards both vectors, so the
// service can add to them from another thread while a test reads the lines through all().
struct LogCollector : QXShareProgressDelegate {
  std::mutex m;
  std::vector<std::string> lines;
  std::vector<float> progress;
  void addLog(const std::string& line) override {
    std::lock_guard<std::mutex> l(m);
    lines.push_back(line);
  }
  void setProgress(float p) override {
    std::lock_guard<std::mutex> l(m);
    progress.push_back(p);
  }
  // Lines are joined with no separator, so the newlines that the tests search for, as in "\nStart
  // getting friends", have to be part of the lines themselves.
  std::string all() {
    std::lock_guard<std::mutex> l(m);
    std::string s;
    for (auto& x : lines) s += x;
    return s;
  }
  // Drops the lines but keeps the progress values. Tests that run several requests call it between
  // them so that each check sees the log of one request only.
  void clear() {
    std::lock_guard<std::mutex> l(m);
    lines.clear();
  }
};

// A text as the log's field list shows it (quoted: quotes and backslashes escaped).
std::string describedText(const std::string& text) {
  std::string out;
  // For example "K":"v" becomes \"K\":\"v\". Batch text is already JSON, and the log's field list
  // quotes it once more, so a search for a piece of it has to escape it in the same way.
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Gives each test its own home folder, loopback server and service instance. Members are destroyed
// in reverse order, so the fixture's reference to the service goes before the server, and the
// server before the home folder.
class ShareServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service is a shared instance that loads its token list when it is created. Dropping any
    // leftover first makes getInstance build a new one, so tokens of an earlier test don't carry
    // over.
    QXShareService::releaseShareService();
    server.installSettings();
    service = QXShareService::getInstance();
  }
  void TearDown() override {
    // The fixture's own reference has to go as well as the shared one, otherwise the instance
    // would outlive the release on the next line.
    service.reset();
    QXShareService::releaseShareService();
  }
  ftest::HomeFolder home;
  ShareFixtureServer server;
  std::shared_ptr<QXShareService> service;
};

// Returns the nine permission bits, or -1 when the file can't be examined. The mask removes the
// file type bits, so the result compares directly with an octal mode such as 0600.
int fileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

}  // namespace

TEST(ShareServiceNames, PlatformNamesAndBases) {
  // Ids 4 and 7 both answer "flickr", so a name doesn't lead back to a single id. Ids outside 0 to
  // 7 answer an empty name rather than failing.
  const std::vector<std::pair<int, std::string>> names = {{0, "sina"},     {1, "qq"},      {2, "qzone"},
                                                          {3, "renren"},   {4, "flickr"},  {5, "facebook"},
                                                          {6, "twitter"},  {7, "flickr"},  {8, ""},
                                                          {-1, ""}};
  for (const auto& [id, name] : names) EXPECT_EQ(QXShareService::getPlatformNameFromID(id), name) << id;
}

TEST(ShareServiceNames, SizeTexts) {
  // The two limits behave differently: exactly 1048576 bytes is already "1.00MB", while exactly
  // 1024 is still "1024B" and KB starts at 1025. KB has no decimals and MB has two: 3 * 1048576 +
  // 524288 is 3.5 times 1048576, so "3.50MB".
  const std::vector<std::pair<double, std::string>> cases = {
      {1048576, "1.00MB"}, {1025, "1KB"}, {1024, "1024B"}, {0, "0B"}, {3 * 1048576 + 524288, "3.50MB"}, {204800, "200KB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(QXShareService::sizeInfoForBytesSize(bytes), text) << bytes;
}

TEST_F(ShareServiceTest, BaseChosenByIdReadAsUnsigned) {
  for (int id : {0, 4}) EXPECT_EQ(service->getApiURL(id), server.apiBase()) << id;
  // Ids from 5 up use the other base, even 8, which has no platform name. -1 lands here too,
  // because read as unsigned it is a very large number; a signed comparison would put it with id
  // 0.
  for (int id : {5, 7, 8, -1}) EXPECT_EQ(service->getApiURL(id), server.otherApiBase()) << id;
  EXPECT_EQ(service->getNewApiUrl(), server.newApiBase());
  EXPECT_EQ(service->shareServerHost(), "127.0.0.1");
}

TEST_F(ShareServiceTest, NoServerSetSendsNothing) {
  // The addresses are emptied after SetUp has created the service, so this also shows that they
  // are looked up at the time of each call and not kept from creation.
  SettingsModel& s = SettingsModel::getInstance();
  s.setShareApiAddress("");
  s.setShareOtherApiAddress("");
  s.setShareNewApiAddress("");
  EXPECT_FALSE(service->getLoginURL(0).has_value());
  EXPECT_FALSE(service->checkUser(1));
  EXPECT_FALSE(service->getFriends(0, 1, "").has_value());
  EXPECT_FALSE(service->followed(5).has_value());
  EXPECT_FALSE(service->preparePhotoToServer(0, ftest::gradientImage(40, 30), true).has_value());
  EXPECT_FALSE(service->uploadPhotoToServerOneToMany({"1"}, "F", "m", "t", "", {"d"}, "", "", "", "", 1, 0, 0));
  EXPECT_EQ(service->shareServerHost(), "");
  // A failed result alone could also come from a refused or bad reply. The empty request log shows
  // that the calls gave up before contacting the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(ShareServiceSettings, ServiceKeyDefaultsToTheBuiltInValue) {
  // A plain test with its own home folder: the fixture's installSettings doesn't run here, so the
  // key read is the default one.
  ftest::HomeFolder fresh;
  EXPECT_EQ(SettingsModel::getInstance().shareServiceKey(), kDefaultShareServiceKey);
  EXPECT_EQ(std::string(kDefaultShareServiceKey).size(), 16u);
}

// Every query request: POST, empty body, the path and the parameters in their order, each value
// escaped as a URL component.
TEST_F(ShareServiceTest, QueryRequestsExactShape) {
  // Each of the characters space, +, &, = and # would change or cut the query if it were sent as
  // it is.
  const std::string key = "12 4+&=#k";
  // Sent unescaped, this token would end at "k" and add a second AccessToken parameter, which the
  // comparison of parameter names below would catch.
  const std::string token = "t/k&AccessToken=evil";
  service->setAuthKey(key);
  service->setTokenBySID(3, token);
  service->setTokenBySID(5, "fb");
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string path;
    std::vector<std::string> params;
    // The expected AccessToken value. It is compared only when the request carries that parameter,
    // so for the login case the empty text checks nothing.
    std::string token;
  };
  // A non-empty search word moves getFriends from the friends endpoint to search and replaces Page
  // with KeyWord, so page 2 is dropped there. The word itself contains "&Page=9", which would show
  // up as an extra parameter if it were not escaped. Id 8 has no name and no token, yet its
  // request still goes out, with a path ending in a slash and an empty AccessToken.
  const std::vector<Case> cases = {
      {"login", [&] { service->getLoginURL(3); }, "/index.php/getlogin/renren", {"AuthKey", "Rand"}, ""},
      {"user", [&] { service->checkUser(3); }, "/index.php/getuser/renren", {"AuthKey", "Rand", "AccessToken"}, token},
      {"albums", [&] { service->getAlbums(5); }, "/other/index.php/getalbums/facebook", {"AuthKey", "Rand", "AccessToken"}, "fb"},
      {"friends", [&] { service->getFriends(3, 2, ""); }, "/index.php/friends/renren",
       {"AuthKey", "Rand", "AccessToken", "Page"}, token},
      {"search", [&] { service->getFriends(3, 2, "a b&Page=9"); }, "/index.php/search/renren",
       {"AuthKey", "Rand", "AccessToken", "KeyWord"}, token},
      {"follow", [&] { service->followed(3); }, "/index.php/followed/renren", {"AuthKey", "Rand", "AccessToken"}, token},
      {"empty name", [&] { service->getAlbums(8); }, "/other/index.php/getalbums/", {"AuthKey", "Rand", "AccessToken"}, ""},
  };
  for (const Case& c : cases) {
    // The server's log grows over the whole test; clearing it per case lets the size check prove
    // that one call sends exactly one request.
    server.clearLog();
    c.call();
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u) << c.name;
    const auto& r = log[0];
    EXPECT_EQ(r.method, "POST") << c.name;
    EXPECT_EQ(r.body, "") << c.name;
    EXPECT_EQ(r.path, c.path) << c.name;
    EXPECT_EQ(r.queryNames(), c.params) << c.name;
    EXPECT_EQ(r.param("AuthKey"), key) << c.name;
    // The raw text is compared because a decoded value can't tell %20 from "+" for the space. The
    // key "12 4+&=#k" has to appear as 12%204%2B%26%3D%23k, directly followed by Rand.
    EXPECT_EQ(r.rawQuery.rfind("AuthKey=12%204%2B%26%3D%23k&Rand=", 0), 0u) << c.name << " " << r.rawQuery;
    // Rand differs between calls, so only its form is checked: stoll throws on text that isn't a
    // number, which also fails the test.
    EXPECT_GE(std::stoll(*r.param("Rand")), 0) << c.name;
    if (r.param("AccessToken")) { EXPECT_EQ(*r.param("AccessToken"), c.token) << c.name; }
  }
  server.clearLog();
  service->getFriends(0, 1, "a b");
  EXPECT_NE(server.requests()[0].rawQuery.find("&KeyWord=a%20b"), std::string::npos);
  EXPECT_EQ(server.requests()[0].param("Page"), std::nullopt);
  server.clearLog();
  service->getFriends(0, 3, "");
  EXPECT_NE(server.requests()[0].rawQuery.find("&Page=3"), std::string::npos);
}

TEST_F(ShareServiceTest, FriendsPagedByTwoHundredAndSearch) {
  // With 450 friends, pages 1 and 2 are full and page 3 holds the remaining 450 - 400 = 50. Page
  // numbers start at 1.
  server.setFriendCount("sina", 450);
  std::vector<size_t> sizes;
  for (int page = 1; page <= 3; ++page) {
    auto reply = service->getFriends(0, page, "");
    ASSERT_TRUE(reply.has_value()) << page;
    sizes.push_back(reply->get("friend_list")->array()->size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{200, 200, 50}));
  // The search word matches the nickname, while the reply is checked by another member,
  // friend_name, so the two texts differ on purpose: "nick449" finds "user449".
  auto found = service->getFriends(0, 1, "nick449");
  ASSERT_TRUE(found);
  auto list = *found->get("friend_list")->array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["friend_name"].stringValue(), "user449");
  server.setFriendCount("renren", 1);
  auto rr = service->getFriends(3, 1, "");
  EXPECT_EQ((*rr->get("friend_list")->array())[0]["friend_id"].stringValue(), "1000");
}

TEST_F(ShareServiceTest, CheckUserReadsResultAndMessage) {
  service->setTokenBySID(0, "good");
  server.setKnownToken("good");
  EXPECT_TRUE(service->checkUser(0));
  EXPECT_EQ(service->lastMsg(), "user ok");
  service->setTokenBySID(0, "stale");
  // A refused user still comes with a message, so lastMsg changes even though the call answers
  // false.
  EXPECT_FALSE(service->checkUser(0));
  EXPECT_EQ(service->lastMsg(), "token invalid");
  server.setCase("getuser", ReplyCase::CutOff);
  EXPECT_FALSE(service->checkUser(0));
  EXPECT_EQ(service->lastMsg(), "token invalid");  // no reply leaves it
  server.setCase("getuser", ReplyCase::Normal);
  // The reply now carries its result as a JSON number instead of text. The user counts as refused,
  // but the message of that reply is still taken over.
  server.setUserResultAsNumber(true);
  EXPECT_FALSE(service->checkUser(0));  // only the text "1" counts
  EXPECT_EQ(service->lastMsg(), "number");
}

// The reply table: every parsing operation answers nullopt for no reply, a cut-off reply, an
// empty body, malformed JSON and JSON that is not an object; an error status with a JSON body is
// a reply.
TEST_F(ShareServiceTest, ReplyCasesForEveryParsingRequest) {
  service->setTokenBySID(0, "tok");
  auto image = ftest::gradientImage(64, 48);
  // The endpoint is the key under which the fixture server looks up its reply case. The single
  // post and the batch post have separate keys, "share" and "batch", though both paths begin with
  // share/.
  struct Op {
    const char* endpoint;
    std::function<ShareReply()> call;
  };
  const std::vector<Op> ops = {
      {"getalbums", [&] { return service->getAlbums(0); }},
      {"friends", [&] { return service->getFriends(0, 1, ""); }},
      {"search", [&] { return service->getFriends(0, 1, "x"); }},
      {"followed", [&] { return service->followed(0); }},
      {"share", [&] { return service->uploadPhotoToServer(0, "F", "m", "t", "l", "d", "", "", "", "", 1, 0, 0); }},
      {"upload", [&] { return service->preparePhotoToServer(0, image, true); }},
      {"batch", [&] { return service->uploadPhotoToServerOneToMany({"1"}, "F", "m", "t", "", {"d"}, "", "", "", "", 1, 0, 0); }},
  };
  // The flag says whether the operation should answer with a value. ErrorStatus is true because
  // the status code alone doesn't discard a reply whose body parses.
  const std::vector<std::pair<ReplyCase, bool>> cases = {
      {ReplyCase::Normal, true},     {ReplyCase::NoBody, false}, {ReplyCase::Malformed, false},
      {ReplyCase::NotObject, false}, {ReplyCase::CutOff, false}, {ReplyCase::ErrorStatus, true}};
  for (const Op& op : ops) {
    for (const auto& [c, answers] : cases) {
      server.setCase(op.endpoint, c);
      ShareReply reply = op.call();
      EXPECT_EQ(reply.has_value(), answers) << op.endpoint << " case " << static_cast<int>(c);
      // The second condition keeps the reply from being dereferenced when the expectation above
      // has already failed, since EXPECT lets the test run on.
      if (c == ReplyCase::ErrorStatus && reply) {
        EXPECT_EQ(shareReplyText(*reply, "msg"), "server error") << op.endpoint;
      }
    }
    // Puts the endpoint back to normal, so a fault set for one operation can't affect anything
    // that runs later.
    server.setCase(op.endpoint, ReplyCase::Normal);
  }
  // Refused connections.
  SettingsModel::getInstance().setShareApiAddress(ShareFixtureServer::refusedBase());
  // Both bases are needed: the calls below use the platform's base, except the upload, whose last
  // argument sends it to the new one. All of them use id 0, so the other platforms' base plays no
  // part.
  SettingsModel::getInstance().setShareNewApiAddress(ShareFixtureServer::refusedBase());
  EXPECT_FALSE(service->getLoginURL(0));
  EXPECT_FALSE(service->getFriends(0, 1, ""));
  EXPECT_FALSE(service->checkUser(0));
  EXPECT_FALSE(service->preparePhotoToServer(0, image, true));
}

TEST_F(ShareServiceTest, LoginAddressIsPlainTextAndKeepsEscapedSlashes) {
  EXPECT_EQ(service->getLoginURL(0), server.networkOrigin() + "/login/sina/start");
  // The doubled backslashes are C++ escapes; what the server sends has a single backslash before
  // each slash. The reply is returned as it came, whereas the upload's JSON reply has "\/" turned
  // into "/".
  server.setLoginAddressOverride(std::string("http:\\/\\/x.test\\/a"));
  EXPECT_EQ(service->getLoginURL(0), "http:\\/\\/x.test\\/a");
  server.setCase("getlogin", ReplyCase::CutOff);
  EXPECT_FALSE(service->getLoginURL(0).has_value());
}

TEST_F(ShareServiceTest, UploadIsMultipartWithTheJpegFile) {
  auto log = std::make_shared<LogCollector>();
  service->setDelegate(log);
  // The last argument picks the base address: true is the new interface, false the platform's own
  // base. The platform id doesn't appear in the upload path.
  auto reply = service->preparePhotoToServer(2, ftest::gradientImage(200, 150), true);
  ASSERT_TRUE(reply);
  EXPECT_EQ(shareReplyText(*reply, "result"), "1");
  EXPECT_EQ(shareReplyText(*reply, "fileid"), "F-1234");
  EXPECT_EQ(shareReplyText(*reply, "minitype"), "image/jpeg");  // "\/" made "/" before parsing
  auto r = server.requestsTo("upload/index/");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].path, "/upload/index/");  // the new base
  EXPECT_NE(r[0].contentType.find("multipart/form-data"), std::string::npos);
  EXPECT_EQ(r[0].field("AuthKey"), kDefaultShareServiceKey);
  ASSERT_EQ(r[0].files.size(), 1u);
  EXPECT_EQ(r[0].files[0].name, "Pic");
  EXPECT_EQ(r[0].files[0].filename, "prepareShareTmp.jpg");
  EXPECT_EQ(r[0].files[0].contentType, "image/jpeg");
  // Decoding the received bytes shows that the file arrived whole enough to be an image, and that
  // a 200 pixel wide picture is not scaled down on the way.
  platform::Data jpeg(r[0].files[0].content.begin(), r[0].files[0].content.end());
  auto decoded = platform::UIImage::imageWithData(jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size().width, 200);
  // The older interface goes to the platform's base.
  service->preparePhotoToServer(2, ftest::gradientImage(20, 10), false);
  // Both uploads match the same path ending, so the log holds two by now and back() is the later
  // one. Only the part taken from the base, /index.php, differs.
  EXPECT_EQ(server.requestsTo("upload/index/").back().path, "/index.php/upload/index/");
  EXPECT_FALSE(log->progress.empty());
  EXPECT_FLOAT_EQ(log->progress.back(), 1.0f);
  // The collector was never cleared, so the line of the first upload is still there. Sizes are
  // printed with six decimals.
  EXPECT_NE(log->all().find("\nShared image size is 200.000000x150.000000"), std::string::npos);
}

TEST_F(ShareServiceTest, CancelFlagStopsExactlyOneUploadOrBatch) {
  auto image = ftest::gradientImage(32, 32);
  // The flag is set before the upload begins and waits for it: the next upload or batch uses it
  // up, and the one after runs normally.
  service->cancelUploadPhotoBeforeRequest(true);
  EXPECT_FALSE(service->preparePhotoToServer(0, image, true));
  // Together with the file check below, this places the cancel point: the temporary JPEG has
  // already been written, but no request has been sent.
  EXPECT_TRUE(server.requestsTo("upload").empty());
  EXPECT_TRUE(platform::NSFileManager::defaultManager().fileExistsAtPath(platform::NSTemporaryDirectory() +
                                                                         "prepareShareTmp.jpg"));
  EXPECT_TRUE(service->preparePhotoToServer(0, image, true));
  service->cancelUploadPhotoBeforeRequest(true);
  EXPECT_FALSE(service->uploadPhotoToServerOneToMany({"1"}, "F", "m", "t", "", {"d"}, "", "", "", "", 1, 0, 0));
  EXPECT_TRUE(service->uploadPhotoToServerOneToMany({"1"}, "F", "m", "t", "", {"d"}, "", "", "", "", 1, 0, 0));
  // Two batches were called and one request arrived, so the cancelled batch sent nothing.
  EXPECT_EQ(server.requestsTo("share/index").size(), 1u);
}

TEST_F(ShareServiceTest, BatchTextItemsInIdOrderWithTheirDescriptions) {
  service->setTokenBySID(0, "t0");
  service->setTokenBySID(2, "t\"2");
  service->setTokenBySID(3, "t3");
  // The position in both lists is the platform id, and "1" selects it. Id 1 is skipped, and its
  // "d1" must be skipped with it: id 2 gets the third description, not the next unused one.
  const std::string text = service->batchShareData({"1", "", "1", "1"}, {"d0", "d1", "say \"hi\"\\", "d3"}, "F", "M",
                                                   "Vorandel", "", "", "", "", "", 1, 0, 0);
  // Builds one expected item in the exact member order. It inserts its arguments unchanged, so
  // callers pass token and description already escaped.
  auto item = [](const std::string& p, const std::string& tok, const std::string& d) {
    return "{\"Platform\":\"" + p + "\",\"AccessToken\":\"" + tok + "\",\"FileId\":\"F\",\"MiniType\":\"M\",\"Description\":\"" +
           d + "\",\"AlbumID\":\"\",\"AlbumName\":\"\",\"Title\":\"Vorandel\",\"Tags\":\"\",\"IsPublic\":\"1\","
           "\"IsFamily\":\"0\",\"IsFriend\":\"0\",\"Long\":\"\",\"Lat\":\"\"}";
  };
  // The token t"2 has to appear as t\"2, and the closing backslash of the description as two;
  // otherwise that backslash would escape the quote that ends the text.
  EXPECT_EQ(text, "{\"ShareData\":[" + item("sina", "t0", "d0") + "," + item("qzone", "t\\\"2", "say \\\"hi\\\"\\\\") +
                      "," + item("renren", "t3", "d3") + "]}");
  // With nothing selected the result is still complete JSON with an empty list, not an empty text.
  EXPECT_EQ(service->batchShareData({"", "", "", ""}, {"a", "b", "c", "d"}, "F", "M", "T", "", "", "", "", "", 1, 0, 0),
            "{\"ShareData\":[]}");
  EXPECT_TRUE(platform::parseJSON(text).ok());
}

TEST_F(ShareServiceTest, BatchPostFormAndReply) {
  service->setTokenBySID(0, "t0");
  service->setTokenBySID(2, "t2");
  // One platform fails inside a batch that otherwise succeeds. The overall result below stays "1",
  // so a caller has to look at each entry of "response" to learn which posts went through.
  server.setBatchFailure("qzone", "too many posts");
  auto reply = service->uploadPhotoToServerOneToMany({"1", "", "1", ""}, "F-1", "image/jpeg", "Vorandel", "",
                                                     {"@abc hi", "", "hi", ""}, "", "", "116.3", "39.9", 1, 0, 0);
  ASSERT_TRUE(reply);
  EXPECT_EQ(shareReplyText(*reply, "result"), "1");
  auto response = *reply->get("response")->array();
  // Two of the four positions are selected, and the reply has one entry for each, in id order. An
  // entry's index is therefore not its platform id: entry 1 is qzone, id 2.
  ASSERT_EQ(response.size(), 2u);
  EXPECT_EQ(response[0]["platform"].stringValue(), "sina");
  EXPECT_EQ(response[0]["result"].stringValue(), "1");
  EXPECT_EQ(response[1]["platform"].stringValue(), "qzone");
  EXPECT_EQ(response[1]["msg"].stringValue(), "too many posts");
  auto r = server.requestsTo("share/index");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].path, "/share/index");
  EXPECT_NE(r[0].contentType.find("application/x-www-form-urlencoded"), std::string::npos);
  EXPECT_EQ(r[0].field("AuthKey"), kDefaultShareServiceKey);
  EXPECT_GE(std::stoll(r[0].field("Rand")), 0);
  // The form value is decoded and parsed again as JSON, which proves that it survived both layers
  // of escaping. The description beginning with "@" has to arrive as ordinary text.
  auto data = platform::parseJSON(r[0].field("ShareData"));
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data.value["ShareData"][0]["Description"].stringValue(), "@abc hi");
  EXPECT_EQ(data.value["ShareData"][1]["Long"].stringValue(), "116.3");
}

// The old fixed buffers (1,024 bytes an item, 10,240 the text) cut long posts; the text now
// grows, and more than four networks are all carried.
TEST_F(ShareServiceTest, BatchTextNeverTruncated) {
  const std::string longText(5000, 'x');
  const std::string text =
      service->batchShareData(std::vector<std::string>(7, "1"), std::vector<std::string>(7, longText), "F", "M", "T",
                              "", "", "", "", "", 1, 0, 0);
  // The descriptions alone take 7 * 5000 = 35000 characters, so a longer text is needed to hold
  // them together with the other members.
  EXPECT_GT(text.size(), 35000u);
  auto whole = platform::parseJSON(text);
  ASSERT_TRUE(whole.ok());
  ASSERT_EQ(whole.value["ShareData"].count(), 7u);
  EXPECT_EQ(whole.value["ShareData"][6]["Description"].stringValue(), longText);
  EXPECT_EQ(whole.value["ShareData"][6]["Platform"].stringValue(), "twitter");
  // Sent: five networks with items above 1,023 bytes each (the loopback server takes form bodies
  // up to 8 KB).
  const std::string item(1100, 'y');
  auto reply = service->uploadPhotoToServerOneToMany(std::vector<std::string>(5, "1"), "F", "M", "T", "",
                                                     std::vector<std::string>(5, item), "", "", "", "", 1, 0, 0);
  ASSERT_TRUE(reply);
  auto data = platform::parseJSON(server.requestsTo("share/index")[0].field("ShareData"));
  ASSERT_TRUE(data.ok());
  auto items = *data.value["ShareData"].array();
  ASSERT_EQ(items.size(), 5u);
  for (auto& i : items) EXPECT_EQ(i["Description"].stringValue(), item);
  EXPECT_EQ(reply->get("response")->array()->size(), 5u);
}

TEST_F(ShareServiceTest, SinglePlatformShareFields) {
  service->setTokenBySID(1, "tq");
  // The last three arguments are 7, 0 and -1, and the form shows them as "1", "0" and "1": any
  // non-zero value, negative ones included, is sent as "1".
  ASSERT_TRUE(service->uploadPhotoToServer(1, "F", "M", "T", "tags", "desc", "A", "AN", "1.5", "2.5", 7, 0, -1));
  auto r = server.requestsTo("share/qq");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].path, "/index.php/share/qq");
  const std::vector<std::pair<std::string, std::string>> expect = {
      {"FileId", "F"},  {"MiniType", "M"},    {"AccessToken", "tq"}, {"Title", "T"},     {"Tags", "tags"},
      {"Description", "desc"}, {"AlbumID", "A"}, {"AlbumName", "AN"}, {"IsPublic", "1"}, {"IsFamily", "0"},
      {"IsFriend", "1"}, {"Long", "1.5"},     {"Lat", "2.5"}};
  for (const auto& [k, v] : expect) EXPECT_EQ(r[0].field(k), v) << k;
  // Thirteen fields are compared by name above. The total of 15 leaves room for exactly two
  // others, so an added or lost field fails here.
  EXPECT_EQ(r[0].fields.size(), 15u);
}

TEST_F(ShareServiceTest, LogsNeverCarryKeyOrTokens) {
  auto log = std::make_shared<LogCollector>();
  service->setDelegate(log);
  service->setAuthKey("SECRETKEY123");
  service->setTokenBySID(0, "TOKEN-ABC");
  service->getFriends(0, 1, "");
  service->uploadPhotoToServerOneToMany({"1"}, "F", "M", "T", "", {"d"}, "", "", "", "", 1, 0, 0);
  service->uploadPhotoToServer(0, "F", "M", "T", "", "d", "", "", "", "", 1, 0, 0);
  const std::string all = log->all();
  // These three searches show that the requests really were logged. Without them, the two checks
  // for missing secrets would also pass on an empty log.
  EXPECT_NE(all.find("\nStart getting friends from server..."), std::string::npos);
  EXPECT_NE(all.find("\nFinish ordering server to share photo. takes "), std::string::npos);
  EXPECT_NE(all.find("\n==>>>sendRquest:\n"), std::string::npos);
  EXPECT_EQ(all.find("SECRETKEY123"), std::string::npos);
  EXPECT_EQ(all.find("TOKEN-ABC"), std::string::npos);
}

// A login server chooses the token, up to the reply cap. The batch post, the single post and the
// album query each go out with a token of 100 KB and of 1 MB (the loopback server refuses bodies
// and addresses that long, which the service survives), and the log shows none of it; tokens
// made of quotes and backslashes, or holding the member's own name, are masked whole too.
TEST_F(ShareServiceTest, LongTokensNeitherCrashNorReachTheLog) {
  auto log = std::make_shared<LogCollector>();
  service->setDelegate(log);
  // A token no other log text can hold by chance: 24-character windows of it are unique.
  auto distinctive = [](size_t length, uint32_t start) {
    std::string t;
    t.reserve(length);
    for (uint32_t x = start; t.size() < length;) {
      x = x * 1664525u + 1013904223u;
      t += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[(x >> 16) % 62];
    }
    return t;
  };
  // Looks for 24 characters from the start, the middle and the end, so a mask that covers only
  // part of the token is noticed. For 102400 characters the windows begin at 0, 51200 and 102376.
  // The token must have at least 24 characters, or the last position would wrap around.
  auto expectMasked = [&](const std::string& token, const char* what) {
    const std::string all = log->all();
    for (size_t at : {size_t(0), token.size() / 2, token.size() - 24})
      EXPECT_EQ(all.find(token.substr(at, 24)), std::string::npos) << what << " shows the token at " << at;
  };
  for (size_t length : {size_t(100) * 1024, size_t(1024) * 1024}) {
    SCOPED_TRACE(length);
    const std::string token = distinctive(length, static_cast<uint32_t>(length));
    // Id 0 serves the batch and the single post, id 5 the album query. The token for id 2 begins
    // with the same 24 characters, so the first window of expectMasked also detects a leak of that
    // one.
    service->setTokenBySID(0, token);
    service->setTokenBySID(5, token);
    // Quotes and backslashes all along: the batch text escapes each, doubling its length.
    service->setTokenBySID(2, token.substr(0, 24) + std::string(length / 4, '"') + std::string(length / 4, '\\'));
    log->clear();
    // The result is ignored because the server turns away bodies of this size; the test needs only
    // the log that the call leaves.
    service->uploadPhotoToServerOneToMany({"1", "", "1"}, "F", "M", "T", "", {"first", "", "second"}, "", "", "", "", 1,
                                          0, 0);
    expectMasked(token, "the batch post");
    // Only the item of id 2 has the description "second". Finding "FileId" right after the stars
    // shows that the mask ended at the token's real closing quote and not at one of the thousands
    // of escaped quotes inside it.
    EXPECT_NE(log->all().find(describedText(R"("AccessToken":"****","FileId":"F","MiniType":"M","Description":"second")")),
              std::string::npos);
    log->clear();
    service->uploadPhotoToServer(0, "F", "M", "T", "", "d", "", "", "", "", 1, 0, 0);
    expectMasked(token, "the single post");
    log->clear();
    // The token is part of the address here, and an address this long is refused, so no reply
    // comes back. The log shows it in query form, without quotes, which the last check of the loop
    // looks for.
    EXPECT_FALSE(service->getAlbums(5));
    expectMasked(token, "the album query");
    EXPECT_NE(log->all().find("AccessToken=****"), std::string::npos);
  }
}

TEST_F(ShareServiceTest, BatchLogMasksEveryTokenWhateverItHolds) {
  auto log = std::make_shared<LogCollector>();
  service->setDelegate(log);
  // Each token carries the marker "Q7S" around its hostile middle; the log must show neither.
  std::vector<std::string> middles = {"",      "\"",         "\\",        "\\\"",         "\"}]},{\"x\":\"",
                                      "\\\\\\", "\"AccessToken\":\"", "AccessToken", "\n\t\r\x01", "\xe4\xbd\xa0\xe5\xa5\xbd",
                                      ":\"\"", "****\""};
  // The fixed seed gives the same sequence on every run and platform, so a failing token can be
  // reproduced. No distribution is used, since their results may differ between libraries.
  std::mt19937 random(47);
  for (int i = 0; i < 20; ++i) {
    std::string m;
    const int n = static_cast<int>(random() % 40);
    // The alphabet has 22 characters: JSON punctuation, a space, "a", "b" and the letters of
    // "AccessToken". Random picks therefore often look like the end of a value or the start of a
    // member.
    for (int k = 0; k < n; ++k) m += "\"\\:{}[], abAccessToken"[random() % 22];
    middles.push_back(m);
  }
  for (const auto& middle : middles) {
    SCOPED_TRACE(::testing::PrintToString(middle));
    // The first token begins and ends with the marker; the second puts the difficult text directly
    // after its opening quote. A mask that stops too early leaves the closing marker visible in
    // either one.
    service->setTokenBySID(0, "Q7S" + middle + "Q7S");
    service->setTokenBySID(3, middle + "Q7S");
    log->clear();
    service->uploadPhotoToServerOneToMany({"1", "", "", "1"}, "F", "M", "T", "", {"first", "", "", "last words"}, "",
                                          "", "", "", 1, 0, 0);
    const std::string all = log->all();
    EXPECT_EQ(all.find("Q7S"), std::string::npos);
    // Only the tokens go: the members after them are still shown.
    EXPECT_NE(all.find(describedText(R"("Description":"last words")")), std::string::npos);
    // The mask doesn't follow the token's length: with the empty middle, the token of id 3 has
    // only three characters and is still shown as four stars.
    EXPECT_NE(all.find(describedText(R"("Platform":"renren","AccessToken":"****","FileId":"F")")), std::string::npos);
  }
}

TEST_F(ShareServiceTest, TokenListOnDisk) {
  const std::string path = service->dataFilePath();
  // Reads the file anew on each call, so the checks see what has reached the disk and not what the
  // service holds in memory.
  auto read = [&] { return platform::readPropertyListFile(path).value; };
  // First start: eight empty entries, owner-only.
  EXPECT_EQ(read(), Value(platform::Array(8, Value(""))));
  EXPECT_EQ(fileMode(path), 0600);
  service->setTokenBySID(4, "flickr-token");
  // The list has places for ids 0 to 7 only; both ids here lie outside it, one on each side.
  service->setTokenBySID(9, "ignored");
  service->setTokenBySID(-1, "ignored");
  EXPECT_EQ(read()[4].stringValue(), "flickr-token");
  EXPECT_EQ(fileMode(path), 0600);
  // Logging out writes an empty text in place instead of removing the entry, because an entry's
  // position is its platform id.
  EXPECT_TRUE(service->logout(4));
  EXPECT_EQ(read()[4].stringValue(), "");
  service->setTokenBySID(6, "tw");
  // A new instance reads the list again.
  QXShareService::releaseShareService();
  auto again = QXShareService::getInstance();
  EXPECT_EQ(again->getTokenBySID(6), "tw");
  EXPECT_EQ(again->getTokenBySID(8), "");
  // A short list keeps what it has; entries that are not text count as logged out.
  platform::writePropertyListFile(Value(platform::Array{Value("a"), Value(5)}), path, true);
  QXShareService::releaseShareService();
  auto third = QXShareService::getInstance();
  EXPECT_EQ(third->getTokenBySID(0), "a");
  EXPECT_EQ(third->getTokenBySID(1), "");
  // The two-entry list has been filled up to eight again on disk, simply by loading it.
  EXPECT_EQ(read().count(), 8u);
  // A file that is no list at all starts a fresh one.
  platform::writeStringToFile("not a plist", path, true);
  QXShareService::releaseShareService();
  EXPECT_EQ(QXShareService::getInstance()->getTokenBySID(0), "");
  EXPECT_EQ(read(), Value(platform::Array(8, Value(""))));
}

// A secret list is written whole, owner-only, and its new name is flushed with its folder before
// the write counts as done (a token saved before a power cut is there after it); a fault at any
// step leaves the old list.
TEST(ShareFiles, SecretWritesAreAtomicFlushedAndOwnerOnly) {
  using platform::AtomicWriteStep;
  ftest::HomeFolder home;
  const std::string path = home.path() + "/secret.plist";
  std::vector<std::pair<AtomicWriteStep, std::string>> steps;
  {
    // While the watch exists, it is told of each step of an atomic write, and its answer decides
    // whether that step goes on. The braces end it before the file is read back and before another
    // watch is made.
    platform::AtomicWriteWatch watch([&](AtomicWriteStep step, const std::string& p) {
      steps.emplace_back(step, p);
      return true;
    });
    ASSERT_TRUE(writeSecretPropertyList(Value(platform::Array{Value("x")}), path));
  }
  // The order carries the guarantee: the contents are flushed before the rename, so the final name
  // never refers to unwritten data, and the folder is flushed after it, because the new name is
  // recorded there.
  const AtomicWriteStep order[] = {AtomicWriteStep::Create, AtomicWriteStep::Write, AtomicWriteStep::SyncFile,
                                   AtomicWriteStep::Rename, AtomicWriteStep::SyncFolder};
  // Has to be an ASSERT, because the lines below index up to steps[4].
  ASSERT_EQ(steps.size(), std::size(order));
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].first, order[i]) << i;
  // The rename reports the final path, and the last step reports the folder that contains it.
  EXPECT_EQ(steps[3].second, path);
  EXPECT_EQ(steps[4].second, home.path());
  EXPECT_EQ(fileMode(path), 0600);
  EXPECT_EQ(platform::readPropertyListFile(path).value[0].stringValue(), "x");
  for (AtomicWriteStep failing : {AtomicWriteStep::Create, AtomicWriteStep::Write, AtomicWriteStep::SyncFile,
                                  AtomicWriteStep::Rename, AtomicWriteStep::SyncFolder}) {
    SCOPED_TRACE(static_cast<int>(failing));
    {
      // Fails exactly one step per round and lets the others pass. The write has to answer false
      // for each of them, the folder flush included, although by then the new list is in place.
      platform::AtomicWriteWatch watch([&](AtomicWriteStep step, const std::string&) { return step != failing; });
      EXPECT_FALSE(writeSecretPropertyList(Value(platform::Array{Value("y")}), path));
    }
    // Only a failed folder flush leaves the new list in place (not known to be on the disk).
    EXPECT_EQ(platform::readPropertyListFile(path).value[0].stringValue(), failing == AtomicWriteStep::SyncFolder ? "y" : "x");
    // Puts "x" back, so each round starts from the same old list.
    ASSERT_TRUE(writeSecretPropertyList(Value(platform::Array{Value("x")}), path));
  }
  // One entry remains after all the failed rounds, so no temporary file was left beside the list.
  EXPECT_EQ(platform::NSFileManager::defaultManager().contentsOfDirectoryAtPath(home.path())->size(), 1u);
  // A missing parent folder makes the write fail; it isn't created.
  EXPECT_FALSE(writeSecretPropertyList(Value("y"), home.path() + "/missing/dir/file"));
  EXPECT_EQ(platform::maskSecretForLog(""), "");
  // Eight characters give four stars and two give two, so beyond a very short secret the mask
  // doesn't reveal the length.
  EXPECT_EQ(platform::maskSecretForLog("abcdefgh"), "****");
  EXPECT_EQ(platform::maskSecretForLog("ab"), "**");
}

// The token list and the token expiry list left readable by others (an earlier version wrote them
// 0644) are closed to them as soon as they are read, though nothing in them changes; every entry
// is kept.
TEST_F(ShareServiceTest, SecretListsLeftReadableByOthersAreClosedOnLoad) {
  const std::string tokens = service->dataFilePath();
  platform::Array stored;
  for (int i = 0; i < 8; ++i) stored.emplace_back("token-" + std::to_string(i));
  const std::string expiry = tokenExpiryFilePath();
  // Numbers, number texts and empty entries are mixed to show that reading returns each with its
  // own type. The list has seven entries, unlike the token list's eight, and must not be filled up
  // either.
  const platform::Array expiries{Value(1'700'000'000), Value(""), Value("1700003600"), Value(0), Value(""), Value(""),
                                 Value(42)};
  for (const auto& [path, list] : {std::pair{tokens, stored}, std::pair{expiry, expiries}}) {
    ASSERT_TRUE(platform::writePropertyListFile(Value(list), path, false));
    // The mode is set explicitly, since the one a new file gets depends on the umask of the
    // process running the tests.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  }
  // Taken before the reload, so the later comparison shows that only the permissions changed and
  // not one byte of the contents.
  const std::string tokenBytes = *platform::stringWithContentsOfFile(tokens);
  QXShareService::releaseShareService();
  service = QXShareService::getInstance();
  EXPECT_EQ(fileMode(tokens), 0600);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(service->getTokenBySID(i), "token-" + std::to_string(i));
  EXPECT_EQ(*platform::stringWithContentsOfFile(tokens), tokenBytes);
  // Starting the service reads only the token list. The expiry list keeps its open mode until
  // readTokenExpiryList runs on the next line.
  EXPECT_EQ(fileMode(expiry), 0644);  // not read yet
  EXPECT_EQ(readTokenExpiryList(), expiries);
  EXPECT_EQ(fileMode(expiry), 0600);
}

// cancelAll ends every running request at once; each runner returns without a reply.
TEST_F(ShareServiceTest, CancelAllEndsRunningRequests) {
  // The server accepts these requests but holds back the replies, so both threads are still
  // waiting when the cancel comes.
  server.setCase("friends", ReplyCase::Hold);
  server.setCase("batch", ReplyCase::Hold);
  std::atomic<int> done{0};
  // Both start with a value, an empty dictionary, so finding them empty at the end proves that the
  // calls really returned no reply.
  ShareReply friends = platform::Dictionary{}, batch = platform::Dictionary{};
  std::thread a([&] {
    friends = service->getFriends(0, 1, "");
    ++done;
  });
  std::thread b([&] {
    batch = service->uploadPhotoToServerOneToMany({"1"}, "F", "M", "T", "", {"d"}, "", "", "", "", 1, 0, 0);
    ++done;
  });
  // Waits until both requests have reached the server. Cancelling earlier could find nothing
  // running, and the threads would then wait on the held replies.
  ASSERT_TRUE(server.waitForRequests("friends/", 1));
  ASSERT_TRUE(server.waitForRequests("share/index", 1));
  const auto start = std::chrono::steady_clock::now();
  service->cancelAll();
  // The joins come before the replies are read: they are plain variables written by the two
  // threads, and join makes those writes visible here.
  a.join();
  b.join();
  // The bound is generous for slow machines, yet short enough to show that the calls were cut off.
  // The steady clock isn't affected by changes of the system time.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
  EXPECT_EQ(done.load(), 2);
  EXPECT_FALSE(friends.has_value());
  EXPECT_FALSE(batch.has_value());
  server.releaseHeld();
  server.setCase("friends", ReplyCase::Normal);
  EXPECT_TRUE(service->getFriends(0, 1, "").has_value());  // the service works on afterwards
}
