#pragma once
// The sharing tests' stand-in for the share servers and the social networks' login pages: one
// fixture with two cpp-httplib listeners on 127.0.0.1 only.
//
// The share server (apiOrigin()) answers every request of the share service faithfully:
//   <apiBase or otherApiBase> getlogin/<name>      plain text: the network's login page address
//   ... getuser/<name>        {"result":"1"|"0","msg":...} (token known or not)
//   ... getalbums/<name>      {"result":"1","albums":[...]}
//   ... friends/<name>        {"friend_list":[...]} page `Page` of 200 of friendCount(name) (or
//                             pages that ignore `Page`: FriendPaging)
//   ... search/<name>         {"friend_list":[...]} every friend whose nick or name holds `KeyWord`
//   ... followed/<name>       {"result":"1"}
//   ... share/<name>          {"result":"1"} (single-platform share)
//   <apiBase|newApiBase> upload/index/   multipart AuthKey + Pic -> {"result":"1","fileid","minitype"}
//   <newApiBase> share/index  AuthKey, Rand, ShareData -> {"result","response":[per network]}
//   GET /index.php/callback/<name>?code=C   the login result JSON for the code the form issued
// The network (networkOrigin()) serves the login pages: /login/<name>/start (a link to the form),
// /login/<name>/form (a form of user and password posting to /login/<name>/submit), the submit
// (a 302 redirect to the share server's callback on the right password, the form again with an
// error otherwise) and /login/<name>/fake, a page of the network that shows a JSON login result.
//
// Each endpoint's reply can be replaced by a case of the table (ReplyCase): no body, JSON that is
// malformed or not an object, a reply cut off mid-body, an error status with a page. A refused
// connection is refusedBase(). Every request is recorded with its method, path, raw query and
// decoded fields.
#include <httplib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/Settings/SettingsModel.h"
#include "platform/foundation/PropertyList.h"

namespace sharetest {

// Hold: the reply waits until releaseHeld() (or the fixture's end, at most 10 s), then is normal.
enum class ReplyCase { Normal, NoBody, Malformed, NotObject, CutOff, ErrorStatus, Hold };

// How "friends" answers `Page`: as asked; or ignoring it, with the first 200 friends every time,
// or with 200 friends never sent before every time (an endless list).
enum class FriendPaging { ByPage, SameEveryTime, FreshEveryTime };

struct RecordedFile {
  std::string name, filename, contentType;
  size_t size = 0;
  std::string content;
};

struct RecordedRequest {
  std::string server;  // "api" or "network"
  std::string method, path, rawQuery, body, contentType;
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::multimap<std::string, std::string> fields;         // decoded form fields (text parts too)
  std::vector<RecordedFile> files;
  std::string field(const std::string& k) const {
    auto it = fields.find(k);
    return it == fields.end() ? std::string() : it->second;
  }
  std::optional<std::string> param(const std::string& k) const {
    for (const auto& [n, v] : query)
      if (n == k) return v;
    return std::nullopt;
  }
  std::vector<std::string> queryNames() const {
    std::vector<std::string> out;
    for (const auto& q : query) out.push_back(q.first);
    return out;
  }
};

inline const char* kPlatformNames[] = {"sina", "qq", "qzone", "renren", "flickr", "facebook", "twitter", "flickr"};

class ShareFixtureServer {
 public:
  // The login page's right password; the form page's fields are "user" and "password".
  static constexpr const char* kPassword = "open-sesame";

  ShareFixtureServer() {
    installApi();
    installNetwork();
    // One request a connection: a stopping server then never waits out a kept-alive connection.
    api_.set_keep_alive_max_count(1);
    net_.set_keep_alive_max_count(1);
    apiPort_ = api_.bind_to_any_port("127.0.0.1");
    netPort_ = net_.bind_to_any_port("127.0.0.1");
    apiThread_ = std::thread([this] { api_.listen_after_bind(); });
    netThread_ = std::thread([this] { net_.listen_after_bind(); });
    // A stop() that comes before the listening thread ran is lost and the join would wait for
    // ever: a test that sends nothing ends that quickly on a loaded machine.
    while (!api_.is_running() || !net_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ShareFixtureServer() {
    releaseHeld();
    api_.stop();
    net_.stop();
    apiThread_.join();
    netThread_.join();
  }

  std::string apiOrigin() const { return "http://127.0.0.1:" + std::to_string(apiPort_); }
  std::string networkOrigin() const { return "http://127.0.0.1:" + std::to_string(netPort_); }
  std::string apiBase() const { return apiOrigin() + "/index.php/"; }
  std::string otherApiBase() const { return apiOrigin() + "/other/index.php/"; }
  std::string newApiBase() const { return apiOrigin() + "/"; }
  // A base on a loopback port where nothing listens (the connection is refused).
  static std::string refusedBase() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/index.php/";
  }

  // Points the app's share settings at this fixture (call after the test's home folder is made).
  void installSettings(const std::string& key = kDefaultShareServiceKey) {
    SettingsModel& s = SettingsModel::getInstance();
    s.setShareApiAddress(apiBase());
    s.setShareOtherApiAddress(otherApiBase());
    s.setShareNewApiAddress(newApiBase());
    s.setShareServiceKey(key);
    expectedKey_ = key;
  }

  // --- configuration (any thread) -----------------------------------------------------------------
  // Endpoint names: "getlogin", "getuser", "getalbums", "friends", "search", "followed", "share",
  // "upload", "batch", "callback".
  // Setting Hold again holds the replies that come after it, even once releaseHeld() was called.
  void setCase(const std::string& endpoint, ReplyCase c) {
    std::lock_guard<std::mutex> l(m_);
    cases_[endpoint] = c;
    if (c == ReplyCase::Hold) released_ = false;
  }
  void setFriendCount(const std::string& name, int n) {
    std::lock_guard<std::mutex> l(m_);
    friendCount_[name] = n;
  }
  void setFriendPaging(FriendPaging p) {
    std::lock_guard<std::mutex> l(m_);
    paging_ = p;
  }
  // The login result's members: `expires` is a JSON literal ("3600", "\"7200\"") or nullopt to
  // leave it out; `result` the text of "result".
  void setLoginResult(std::string result, std::optional<std::string> expires) {
    std::lock_guard<std::mutex> l(m_);
    loginResult_ = std::move(result);
    loginExpires_ = std::move(expires);
  }
  // The text getlogin answers in place of the start page's address (nullopt: the address).
  void setLoginAddressOverride(std::optional<std::string> text) {
    std::lock_guard<std::mutex> l(m_);
    loginAddressOverride_ = std::move(text);
  }
  // Batch share: networks (path names) the server reports as failed, with the reason.
  void setBatchFailure(const std::string& name, const std::string& reason) {
    std::lock_guard<std::mutex> l(m_);
    batchFailures_[name] = reason;
  }
  void clearBatchFailures() {
    std::lock_guard<std::mutex> l(m_);
    batchFailures_.clear();
  }
  // The batch post's whole reply text in place of the computed one (nullopt: computed).
  void setBatchReplyOverride(std::optional<std::string> body) {
    std::lock_guard<std::mutex> l(m_);
    batchOverride_ = std::move(body);
  }
  // The whole reply text of "friends" or "search" in place of the computed one (nullopt: computed).
  void setListReplyOverride(const std::string& endpoint, std::optional<std::string> body) {
    std::lock_guard<std::mutex> l(m_);
    listOverride_[endpoint] = std::move(body);
  }
  void setBatchResult(const std::string& result) {
    std::lock_guard<std::mutex> l(m_);
    batchResult_ = result;
  }
  // The token the callback issues for a platform name (the code is fixed per name).
  static std::string tokenFor(const std::string& name) { return "tok-" + name + "-77&x=1"; }
  // Lets every held reply go.
  void releaseHeld() {
    std::lock_guard<std::mutex> l(m_);
    released_ = true;
    heldCv_.notify_all();
  }
  // getuser answers "result" as the number 1 in place of the text "1".
  void setUserResultAsNumber(bool on) {
    std::lock_guard<std::mutex> l(m_);
    userResultNumber_ = on;
  }
  // Replies held back right now (ReplyCase::Hold): a client that gave up on one leaves it held.
  int holding() const {
    std::lock_guard<std::mutex> l(m_);
    return holding_;
  }
  // Every friend's nick gets this many more bytes ("~" each): pages as large as the reply cap.
  void setFriendNickPadding(size_t bytes) {
    std::lock_guard<std::mutex> l(m_);
    nickPadding_ = bytes;
  }
  void setKnownToken(const std::string& token) {
    std::lock_guard<std::mutex> l(m_);
    knownTokens_.push_back(token);
  }

  // --- what arrived -------------------------------------------------------------------------------
  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> l(m_);
    return log_;
  }
  // Requests whose path contains `part`.
  std::vector<RecordedRequest> requestsTo(const std::string& part) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
      if (r.path.find(part) != std::string::npos) out.push_back(r);
    return out;
  }
  void clearLog() {
    std::lock_guard<std::mutex> l(m_);
    log_.clear();
  }
  // Waits (real time) until `n` requests whose path contains `part` arrived.
  bool waitForRequests(const std::string& part, size_t n, double seconds = 20) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (requestsTo(part).size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return requestsTo(part).size() >= n;
  }

 private:
  static std::string nameAfter(const std::string& path, const std::string& endpoint) {
    auto p = path.find(endpoint);
    return p == std::string::npos ? "" : path.substr(p + endpoint.size());
  }

  RecordedRequest record(const std::string& server, const httplib::Request& req) {
    RecordedRequest r;
    r.server = server;
    r.method = req.method;
    r.path = req.path;
    auto q = req.target.find('?');
    r.rawQuery = q == std::string::npos ? "" : req.target.substr(q + 1);
    if (!r.rawQuery.empty()) {
      size_t start = 0;
      while (start <= r.rawQuery.size()) {
        size_t amp = r.rawQuery.find('&', start);
        std::string part = r.rawQuery.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        auto eq = part.find('=');
        r.query.emplace_back(httplib::detail::decode_url(part.substr(0, eq), true),
                             eq == std::string::npos ? "" : httplib::detail::decode_url(part.substr(eq + 1), true));
        if (amp == std::string::npos) break;
        start = amp + 1;
      }
    }
    r.body = req.body;
    r.contentType = req.get_header_value("Content-Type");
    if (req.is_multipart_form_data()) {
      for (const auto& [k, f] : req.files) {
        if (f.filename.empty()) r.fields.emplace(k, f.content);
        else r.files.push_back({f.name, f.filename, f.content_type, f.content.size(), f.content});
      }
    } else if (r.contentType.find("application/x-www-form-urlencoded") != std::string::npos) {
      httplib::Params p;
      httplib::detail::parse_query_text(req.body, p);
      for (auto& [k, v] : p) r.fields.emplace(k, v);
    }
    std::lock_guard<std::mutex> l(m_);
    log_.push_back(r);
    return r;
  }

  ReplyCase caseFor(const std::string& endpoint) {
    std::lock_guard<std::mutex> l(m_);
    auto it = cases_.find(endpoint);
    return it == cases_.end() ? ReplyCase::Normal : it->second;
  }

  // Writes `json` unless the endpoint's case says otherwise.
  void reply(const std::string& endpoint, httplib::Response& res, const std::string& body,
             const std::string& type = "application/json") {
    switch (caseFor(endpoint)) {
      case ReplyCase::Hold: {
        std::unique_lock<std::mutex> l(m_);
        ++holding_;
        heldCv_.wait_for(l, std::chrono::seconds(10), [this] { return released_; });
        --holding_;
        res.set_content(body, type);
        break;
      }
      case ReplyCase::Normal: res.set_content(body, type); break;
      case ReplyCase::NoBody: res.status = 200; res.set_content("", type); break;
      case ReplyCase::Malformed: res.set_content("{\"result\":\"1\",", type); break;
      case ReplyCase::NotObject: res.set_content("[\"1\",{\"result\":\"1\"}]", type); break;
      case ReplyCase::ErrorStatus:
        res.status = 500;
        res.set_content("{\"result\":\"0\",\"msg\":\"server error\"}", type);
        break;
      case ReplyCase::CutOff: {
        auto whole = std::make_shared<std::string>(body + std::string(4096, ' '));
        res.set_content_provider(whole->size(), type, [whole](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset > 0) return false;  // half the reply, then the connection drops
          sink.write(whole->data(), whole->size() / 2);
          return false;
        });
        break;
      }
    }
  }

  std::optional<std::string> listOverride(const std::string& endpoint) {
    std::lock_guard<std::mutex> l(m_);
    auto it = listOverride_.find(endpoint);
    return it == listOverride_.end() ? std::nullopt : it->second;
  }

  bool keyOK(const std::string& key) {
    std::lock_guard<std::mutex> l(m_);
    return key == expectedKey_;
  }

  std::string friendItem(const std::string& name, int i) {
    std::string n = "user" + std::to_string(i);
    std::string nick = "nick" + std::to_string(i);
    {
      std::lock_guard<std::mutex> l(m_);
      nick.append(nickPadding_, '~');
    }
    std::string pinyin = std::string(1, static_cast<char>('a' + i % 26)) + n;
    std::string item = "{\"friend_name\":\"" + n + "\",\"pinyin\":\"" + pinyin + "\",\"friend_nick\":\"" + nick + "\"";
    if (name == "renren") item += ",\"friend_id\":\"" + std::to_string(1000 + i) + "\"";
    return item + "}";
  }

  void installApi() {
    api_.Post(R"(.*/getlogin/(\w*))", [this](const httplib::Request& req, httplib::Response& res) {
      record("api", req);
      const std::string name = req.matches[1];
      std::optional<std::string> over;
      {
        std::lock_guard<std::mutex> l(m_);
        over = loginAddressOverride_;
      }
      reply("getlogin", res, over ? *over : networkOrigin() + "/login/" + name + "/start", "text/plain");
    });
    api_.Post(R"(.*/getuser/(\w*))", [this](const httplib::Request& req, httplib::Response& res) {
      auto r = record("api", req);
      bool known = false, number = false;
      {
        std::lock_guard<std::mutex> l(m_);
        for (auto& t : knownTokens_) known = known || r.param("AccessToken") == t;
        number = userResultNumber_;
      }
      if (number) reply("getuser", res, R"({"result":1,"msg":"number"})");
      else reply("getuser", res, known ? R"({"result":"1","msg":"user ok"})" : R"({"result":"0","msg":"token invalid"})");
    });
    api_.Post(R"(.*/getalbums/(\w*))", [this](const httplib::Request& req, httplib::Response& res) {
      record("api", req);
      reply("getalbums", res, R"({"result":"1","albums":[{"id":"a1","name":"Default"}]})");
    });
    api_.Post(R"(.*/friends/(\w*))", [this](const httplib::Request& req, httplib::Response& res) {
      auto r = record("api", req);
      const std::string name = req.matches[1];
      const int page = std::atoi(r.param("Page").value_or("1").c_str());
      int first = 0, last = 0;
      {
        std::lock_guard<std::mutex> l(m_);
        const int count = friendCount_.count(name) ? friendCount_[name] : 0;
        switch (paging_) {
          case FriendPaging::ByPage: first = (page - 1) * 200, last = std::min(count, page * 200); break;
          case FriendPaging::SameEveryTime: first = 0, last = 200; break;
          case FriendPaging::FreshEveryTime: first = 200 * freshPagesSent_[name]++, last = first + 200; break;
        }
      }
      std::string list;
      for (int i = first; i < last; ++i) {
        if (!list.empty()) list += ',';
        list += friendItem(name, i);
      }
      reply("friends", res, listOverride("friends").value_or("{\"friend_list\":[" + list + "]}"));
    });
    api_.Post(R"(.*/search/(\w*))", [this](const httplib::Request& req, httplib::Response& res) {
      auto r = record("api", req);
      const std::string name = req.matches[1];
      const std::string kw = r.param("KeyWord").value_or("");
      int count = 0;
      {
        std::lock_guard<std::mutex> l(m_);
        count = friendCount_.count(name) ? friendCount_[name] : 0;
      }
      std::string list;
      for (int i = 0; i < count; ++i) {
        if (("user" + std::to_string(i)).find(kw) == std::string::npos &&
            ("nick" + std::to_string(i)).find(kw) == std::string::npos)
          continue;
        if (!list.empty()) list += ',';
        list += friendItem(name, i);
      }
      reply("search", res, listOverride("search").value_or("{\"friend_list\":[" + list + "]}"));
    });
    api_.Post(R"(.*/followed/(\w*))", [this](const httplib::Request& req, httplib::Response& res) {
      record("api", req);
      reply("followed", res, R"({"result":"1"})");
    });
    api_.Post(R"(.*/upload/index/)", [this](const httplib::Request& req, httplib::Response& res) {
      auto r = record("api", req);
      bool ok = keyOK(r.field("AuthKey")) && r.files.size() == 1 && r.files[0].name == "Pic" && r.files[0].size > 0;
      reply("upload", res, ok ? R"({"result":"1","fileid":"F-1234","minitype":"image\/jpeg"})" : R"({"result":"0"})");
    });
    api_.Post(R"(/share/index)", [this](const httplib::Request& req, httplib::Response& res) {
      auto r = record("api", req);
      std::string result;
      std::map<std::string, std::string> failures;
      {
        std::lock_guard<std::mutex> l(m_);
        result = batchResult_;
        failures = batchFailures_;
      }
      if (!keyOK(r.field("AuthKey"))) result = "-1";
      std::optional<std::string> over;
      {
        std::lock_guard<std::mutex> l(m_);
        over = batchOverride_;
      }
      if (over) {
        reply("batch", res, *over);
        return;
      }
      std::string items;
      auto parsed = platform::parseJSON(r.field("ShareData"));
      if (!parsed.ok()) result = "0";
      else if (auto* list = parsed.value["ShareData"].array()) {
        for (auto& item : *list) {
          std::string platform = item["Platform"].stringValue();
          auto f = failures.find(platform);
          if (!items.empty()) items += ',';
          items += "{\"result\":\"" + std::string(f == failures.end() ? "1" : "0") + "\",\"platform\":\"" + platform +
                   "\",\"msg\":\"" + (f == failures.end() ? "" : f->second) + "\"}";
        }
      }
      reply("batch", res, "{\"result\":\"" + result + "\",\"response\":[" + items + "]}");
    });
    api_.Post(R"(.*/share/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      record("api", req);
      reply("share", res, R"({"result":"1"})");
    });
    api_.Get(R"(/index.php/callback/(\w*))", [this](const httplib::Request& req, httplib::Response& res) {
      auto r = record("api", req);
      const std::string name = req.matches[1];
      std::string result;
      std::optional<std::string> expires;
      {
        std::lock_guard<std::mutex> l(m_);
        result = loginResult_;
        expires = loginExpires_;
      }
      std::string body = "{\"result\":\"" + result + "\"";
      if (r.param("code") == "C-" + name && result == "1") body += ",\"token\":\"" + tokenFor(name) + "\"";
      if (expires) body += ",\"expires\":" + *expires;
      reply("callback", res, body + "}", "text/html");
    });
  }

  void installNetwork() {
    net_.Get(R"(/login/(\w*)/start)", [this](const httplib::Request& req, httplib::Response& res) {
      record("network", req);
      const std::string name = req.matches[1];
      res.set_content("<html><head><title>Sign in</title></head><body><p>Sign in to " + name +
                          "</p><a href=\"/login/" + name + "/form\">Continue</a></body></html>",
                      "text/html; charset=utf-8");
    });
    net_.Get(R"(/login/(\w*)/form)", [this](const httplib::Request& req, httplib::Response& res) {
      record("network", req);
      res.set_content(formPage(req.matches[1], ""), "text/html; charset=utf-8");
    });
    net_.Post(R"(/login/(\w*)/submit)", [this](const httplib::Request& req, httplib::Response& res) {
      auto r = record("network", req);
      const std::string name = req.matches[1];
      if (r.field("password") != kPassword) {
        res.set_content(formPage(name, "Wrong password"), "text/html; charset=utf-8");
        return;
      }
      res.set_redirect(apiOrigin() + "/index.php/callback/" + name + "?code=C-" + name, 302);
    });
    net_.Get(R"(/login/(\w*)/fake)", [this](const httplib::Request& req, httplib::Response& res) {
      record("network", req);
      const std::string name = req.matches[1];
      res.set_content("{\"result\":\"1\",\"token\":\"forged-" + name + "\",\"expires\":3600}", "application/json");
    });
  }

  static std::string formPage(const std::string& name, const std::string& error) {
    return "<html><body><p>" + (error.empty() ? std::string("Your account") : error) +
           "</p><form action=\"/login/" + name +
           "/submit\" method=\"post\"><input name=\"user\"><input name=\"password\" type=\"password\">"
           "<input type=\"submit\" value=\"Sign in\"></form></body></html>";
  }

  httplib::Server api_, net_;
  std::thread apiThread_, netThread_;
  int apiPort_ = 0, netPort_ = 0;
  mutable std::mutex m_;
  std::condition_variable heldCv_;
  bool released_ = false;
  int holding_ = 0;
  size_t nickPadding_ = 0;
  std::vector<RecordedRequest> log_;
  std::map<std::string, ReplyCase> cases_;
  std::map<std::string, int> friendCount_;
  FriendPaging paging_ = FriendPaging::ByPage;
  std::map<std::string, int> freshPagesSent_;
  std::string loginResult_ = "1";
  std::optional<std::string> loginExpires_ = std::string("3600");
  std::optional<std::string> loginAddressOverride_;
  std::map<std::string, std::string> batchFailures_;
  std::string batchResult_ = "1";
  std::optional<std::string> batchOverride_;
  std::map<std::string, std::optional<std::string>> listOverride_;
  std::vector<std::string> knownTokens_;
  bool userResultNumber_ = false;
  std::string expectedKey_ = kDefaultShareServiceKey;
};

}  // namespace sharetest
