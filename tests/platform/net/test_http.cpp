// HTTP, cookies, connections, reachability and the web view against servers on 127.0.0.1 that each
// test starts and stops.
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/net/HTTP.h"
#include "platform/net/Reachability.h"
#include "platform/net/WebImageCache.h"
#include "platform/net/WebView.h"
#include "platform/ui/host.h"
#include "platform/ui/label.h"
#include "support/html_reader.h"

#include <httplib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <new>
#include <optional>
#include <thread>

using namespace platform;

namespace {

// Runs the network classes on the main thread against servers on threads of their own in the same
// process. Servers with routes use httplib: a test registers its handlers, then calls start(), and
// only after that does url() hold the real port. Raw socket servers give what a regular server
// would not, such as cut-off, trickling or slowly read transfers. Synchronous requests return with
// their result; for asynchronous ones the test runs RunLoop::main() until its delegate has
// recorded enough. Limits, overrides, cookies and observers are shared by the process, so the Net
// fixture resets them around each test.
class LoopbackServer {
 public:
  LoopbackServer() {
    server_.set_keep_alive_max_count(100);
    // Idle keep-alive connections hold stop() up until they time out.
    server_.set_keep_alive_timeout(1);
  }
  ~LoopbackServer() { stop(); }
  httplib::Server& server() { return server_; }
  void start() {
    // Taking whichever port is free keeps tests from colliding with each other or with other
    // programs. If binding fails, the ASSERT leaves before a thread exists, which stop() copes
    // with.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // Listening blocks, so it gets its own thread. start() then waits until the server reports
    // that it is running, so a request or a stop() straight afterwards meets a live server.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // May be called twice: some tests stop the server early to see what a dead one does, and the
  // destructor calls it again. The joinable() check makes the second call harmless.
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// A listening socket on 127.0.0.1 with one thread that serves it; the raw servers below differ
// only in what that thread does with the connection it accepts.
class RawLoopbackServer {
 public:
  // A receive window of 0 leaves the system's default. Otherwise it is set on the listening socket
  // before any connection exists, because accepted sockets take their buffer size from it.
  explicit RawLoopbackServer(int receiveWindow = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveWindow > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveWindow, sizeof receiveWindow);
    // The zeroed address leaves the port at 0, which asks the kernel for a free one; getsockname()
    // below reads back the one it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 4);
  }
  // Not copyable, because it owns a descriptor and its thread holds a pointer to this object.
  RawLoopbackServer(const RawLoopbackServer&) = delete;
  RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;
  // By the time this runs, the subclass destructor has already called stop(); the second call
  // finds no descriptor and no thread and does nothing.
  virtual ~RawLoopbackServer() { stop(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 protected:
  // Each subclass starts its thread at the end of its own constructor, once its members exist,
  // and its destructor stops it before they go.
  void start(std::function<void(int)> serve) {
    // Accepts a single connection and then ends, so a test needs a new server for each request it
    // makes. accept() fails when stop() shuts the socket down before a client came, and the thread
    // leaves without serving.
    thread_ = std::thread([this, serve = std::move(serve)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      serve(c);
      ::close(c);
    });
  }
  void stop() {
    // The flag comes first so that a serving loop ends at its next check. Shutting the listening
    // socket down wakes a thread still blocked in accept(), which closing alone need not do, and
    // only then can the join return.
    stop_ = true;
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
      fd_ = -1;
    }
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<bool> stop_{false};

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A raw socket server that answers every connection with fixed bytes and closes.
class ClosingServer : public RawLoopbackServer {
 public:
  explicit ClosingServer(std::string reply) : reply_(std::move(reply)) {
    start([this](int c) {
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      // An empty reply sends nothing, so the client sees the connection close without a byte.
      // MSG_NOSIGNAL turns writing to a client that has gone into a failed send instead of a
      // SIGPIPE that would end the test program.
      if (!reply_.empty()) (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    });
  }
  ~ClosingServer() override { stop(); }

 private:
  std::string reply_;
};

// A raw socket server that sends a reply's headers promising a long body, then one byte of it
// every 20 ms until the client hangs up (or 30 s pass).
class TricklingServer : public RawLoopbackServer {
 public:
  TricklingServer() {
    start([this](int c) {
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
      (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
      // 1500 rounds of 20 ms make the 30 s, and 1500 bytes stay far below the 100000 promised, so
      // the body can never be complete.
      for (int i = 0; i < 1500 && !stop_; ++i) {
        // A failed send is how the server notices that the client has hung up.
        if (::send(c, "x", 1, MSG_NOSIGNAL) != 1) break;
        ++sent_;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~TricklingServer() override { stop(); }
  int bytesSent() const { return sent_; }

 private:
  std::atomic<int> sent_{0};
};

// A raw socket server that takes a request's body at a set pace and then answers "ok": `burst`
// bytes at once, then `chunk` bytes every `period`. Its receive window is kept small, so the
// client can send only about as fast as it reads.
class SlowReadingServer : public RawLoopbackServer {
 public:
  SlowReadingServer(size_t burst, size_t chunk, std::chrono::milliseconds period)
      : RawLoopbackServer(16 << 10), burst_(burst), chunk_(chunk), period_(period) {
    start([this](int c) { serve(c); });
  }
  ~SlowReadingServer() override { stop(); }
  // The request's bytes taken so far, and the seconds from the first to the last of them.
  size_t bytesRead() const { return read_; }
  double secondsReading() const { return seconds_; }

 private:
  // Reads until the request is complete, the client leaves or the server is stopped. The allowance
  // is what may still be read before the next pause: it starts at the burst and is refilled with
  // one chunk after each sleep.
  void serve(int c) {
    std::string request;
    std::optional<std::chrono::steady_clock::time_point> first;
    // The total length is unknown until the headers are in, and SIZE_MAX stands for that, which
    // keeps the loop going.
    size_t expected = SIZE_MAX, allowance = burst_;
    std::vector<char> buf(64 << 10);
    while (!stop_ && request.size() < expected) {
      if (allowance == 0) {
        std::this_thread::sleep_for(period_);
        allowance = chunk_;
      }
      // Asking for no more than the allowance leaves the rest in the socket buffer. Once that is
      // full the client's sends block, which is how the pacing reaches it.
      const ssize_t n = ::recv(c, buf.data(), std::min(allowance, buf.size()), 0);
      if (n <= 0) break;
      if (!first) first = std::chrono::steady_clock::now();
      request.append(buf.data(), static_cast<size_t>(n));
      allowance -= static_cast<size_t>(n);
      // The headers are counted too, so a complete upload reads more bytes than the file alone
      // has.
      read_ = request.size();
      seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - *first).count();
      const size_t end = request.find("\r\n\r\n");
      // Works out the full length once, when the blank line after the headers has arrived. With
      // that line at offset 200 and "Content-Length: 1000" the request is 200 + 4 + 1000 = 1204
      // bytes; the 16 skips the header's name, colon and space. Without the header, find() gives
      // npos, which is not below end, and the body counts as empty.
      if (expected == SIZE_MAX && end != std::string::npos) {
        const size_t at = request.find("Content-Length: ");
        expected = end + 4 + (at < end ? std::stoul(request.substr(at + 16)) : 0);
      }
    }
    // Only a request that came in whole is answered; after a hang-up or a stop the connection just
    // closes.
    if (request.size() >= expected) {
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
  size_t burst_, chunk_;
  std::chrono::milliseconds period_;
  std::atomic<size_t> read_{0};
  std::atomic<double> seconds_{0};
};

std::string gzipped(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);  // 15 + 16: the gzip wrapper
  // deflateBound() gives the largest size the output can have, so the single deflate() call with
  // Z_FINISH completes without a loop. The string is cut to the bytes really written afterwards.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The body is sent as given, so for a gzip reply the caller compresses it first. Content-Length is
// then the compressed size, which says nothing about how large the text becomes.
std::string rawReply(const std::string& body, const std::string& encoding = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
         (encoding.empty() ? std::string() : "Content-Encoding: " + encoding + "\r\n") +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Keeps the reported values in order, so a test can check that they do not fall and where they
// end.
class Progress : public HTTPProgressDelegate {
 public:
  void setProgress(float p) override { values.push_back(p); }
  std::vector<float> values;
};

// Counts both endings separately, so a test can tell a single callback from a repeated one. onMain
// describes the thread of the latest callback.
class Recorder : public HTTPRequestDelegate {
 public:
  void requestFinished(HTTPFormRequest&) override {
    finished++;
    onMain = RunLoop::isMainThread();
  }
  void requestFailed(HTTPFormRequest&) override {
    failed++;
    onMain = RunLoop::isMainThread();
  }
  int finished = 0, failed = 0;
  bool onMain = false;
};

class Net : public ::testing::Test {
 protected:
  // The cookie storage is shared by the process, so cookies left by an earlier test would
  // otherwise be sent along here.
  void SetUp() override { NSHTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies(); }
  void TearDown() override {
    // Puts back what a test may have changed, also after a failed ASSERT, since gtest runs
    // TearDown() in that case too. Observers are registered with the fixture's address and with
    // lambdas over test locals, so they have to go before the next test posts anything.
    for (size_t k = 0; k < std::size(kKinds); ++k) setReplyLimits(kKinds[k], savedLimits_[k]);
    setStallLimit(savedStall_);
    setNetworkOverrideForTesting(std::nullopt);
    setInterfacesOverrideForTesting(std::nullopt);
    RunLoop::main().reset();
    NSNotificationCenter::defaultCenter().removeAllObservers();
  }
  static constexpr HTTPReplyKind kKinds[] = {HTTPReplyKind::JSON, HTTPReplyKind::Page, HTTPReplyKind::Picture};
  // Read while the fixture is constructed, before the test body can change a limit. The entries
  // follow the order of kKinds, and TearDown() relies on the matching index.
  HTTPReplyLimits savedLimits_[3] = {replyLimits(kKinds[0]), replyLimits(kKinds[1]), replyLimits(kKinds[2])};
  HTTPStallLimit savedStall_ = stallLimit();
  LoopbackServer server;
};

TEST_F(Net, MultipartFieldsAndFilePartsWithUploadProgress) {
  std::string dir = std::filesystem::temp_directory_path() / "vorandel-net-upload";
  std::filesystem::create_directories(dir);
  std::string file = dir + "/prepareShareTmp.jpg";
  std::string payload(300000, 'J');
  std::ofstream(file, std::ios::binary) << payload;
  std::string seen;
  server.server().Post("/upload/index/", [&](const httplib::Request& req, httplib::Response& res) {
    const auto& pic = req.get_file_value("Pic");
    // The handler folds everything it received into one string, so a single comparison checks the
    // field values, the file's name, type and size.
    seen = req.get_file_value("AuthKey").content + "|" + pic.filename + "|" + pic.content_type + "|" +
           std::to_string(pic.content.size()) + "|" + req.get_file_value("Title").content;
    res.set_content(R"({"result":"ok","url":"http:\/\/x"})", "application/json");
  });
  server.start();
  auto request = HTTPFormRequest::requestWithURL(server.url("/upload/index/"));
  request->setPostValue(Value("key-123"), "AuthKey");
  // Chinese text and an ampersand, because a multipart body carries them as they are and neither
  // may be escaped or split.
  request->setPostValue(Value("标题 & more"), "Title");
  request->addFile(file, "Pic");
  Progress progress;
  request->setUploadProgressDelegate(&progress);
  request->setTimeOutSeconds(60);
  request->startSynchronous();
  EXPECT_EQ(request->responseStatusCode(), 200);
  // The file is sent under its last path component, without the folder, and its .jpg name is
  // reported as image/jpeg.
  EXPECT_EQ(seen, "key-123|prepareShareTmp.jpg|image/jpeg|300000|标题 & more");
  ASSERT_TRUE(request->responseString());
  // The backslashes are still there: responseString() is the body as sent, not parsed JSON.
  EXPECT_EQ(*request->responseString(), R"({"result":"ok","url":"http:\/\/x"})");
  ASSERT_FALSE(progress.values.empty());
  EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
  // Progress may repeat a value but not go back, and its last value is 1.
  for (size_t i = 1; i < progress.values.size(); ++i) EXPECT_GE(progress.values[i], progress.values[i - 1]);
  std::filesystem::remove_all(dir);
}

TEST_F(Net, UrlEncodedFieldsEmptyBodiesAndQueryStrings) {
  std::string contentType, body, query;
  server.server().Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
    contentType = req.get_header_value("Content-Type");
    body = req.body;
    query = req.get_param_value("q");
    res.set_content(req.get_param_value("name") + "/" + req.get_param_value("sym"), "text/plain; charset=utf-8");
  });
  server.start();
  auto request = HTTPFormRequest::requestWithURL(server.url("/form"));
  request->setPostValue(Value("张三"), "name");
  // The value contains the separators of the encoding itself. If "=" or "&" were sent unescaped,
  // the server would split it into other fields.
  request->setPostValue(Value("a=b&c d"), "sym");
  request->startSynchronous();
  EXPECT_EQ(contentType, "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(*request->responseString(), "张三/a=b&c d");
  EXPECT_EQ(body.find(' '), std::string::npos);

  // Without any field the request is still a POST, as only that route exists here, but its body is
  // empty. The handler overwrites the same variables, so body and query below belong to this
  // second request, and %20 in the address arrives as a space.
  auto empty = HTTPFormRequest::requestWithURL(server.url("/form?q=hello%20world&x=1"));
  empty->setShouldAttemptPersistentConnection(false);
  empty->startSynchronous();
  EXPECT_EQ(empty->responseStatusCode(), 200);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(query, "hello world");
}

TEST_F(Net, ErrorStatusStillGivesTheBody) {
  server.server().Post("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  server.start();
  auto request = HTTPFormRequest::requestWithURL(server.url("/missing"));
  request->startSynchronous();
  EXPECT_EQ(request->responseStatusCode(), 404);
  EXPECT_EQ(*request->responseString(), "nope");
  // A 404 is a reply like any other: status and body are available and error() stays empty. It is
  // set when no complete reply came, as the tests below show.
  EXPECT_FALSE(request->error());
}

TEST_F(Net, TimeOutAndCancelFromAnotherThreadGiveStatusZero) {
  server.server().Post("/slow", [](const httplib::Request&, httplib::Response& res) {
    // The handler answers after 2.5 s, and both parts below must be back in under 2.3 s, so a
    // request that merely waited for the reply would fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    res.set_content("late", "text/plain");
  });
  server.start();
  {
    auto request = HTTPFormRequest::requestWithURL(server.url("/slow"));
    request->setTimeOutSeconds(0.3);
    auto t0 = std::chrono::steady_clock::now();
    request->startSynchronous();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(request->responseStatusCode(), 0);
    EXPECT_FALSE(request->responseString());
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, NSURLErrorTimedOut);
    EXPECT_LT(elapsed, 2.3);
  }
  {
    auto request = HTTPFormRequest::requestWithURL(server.url("/slow"));
    request->setTimeOutSeconds(60);
    Recorder recorder;
    request->setDelegate(&recorder);
    // The thread keeps its own shared pointer to the request. It cancels 150 ms into the call,
    // while startSynchronous() is blocked on the slow server.
    std::thread canceller([request] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      request->cancel();
    });
    auto t0 = std::chrono::steady_clock::now();
    request->startSynchronous();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Joined before the checks, because a failed ASSERT leaves the function and destroying a
    // thread that is still joinable would end the program.
    canceller.join();
    EXPECT_EQ(request->responseStatusCode(), 0);
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, NSURLErrorCancelled);
    // A synchronous request reports to its delegate too, and a cancel counts as one failure.
    EXPECT_EQ(recorder.failed, 1);
    EXPECT_LT(elapsed, 2.3);
  }
}

TEST_F(Net, ServerClosingEarlyOrMissingFileIsNoReply) {
  struct Case {
    const char* name;
    std::string reply;
  } cases[] = {
      {"closes without a word", ""},
      {"closes inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"},
  };
  // The second case promises 100 bytes and sends the 5 of "short", so its 200 status did arrive;
  // the request must still report 0, since a cut-off reply counts as none. Each pass makes its own
  // server, which serves one connection.
  for (const auto& c : cases) {
    ClosingServer closing(c.reply);
    auto request = HTTPFormRequest::requestWithURL(closing.url());
    request->setPostValue(Value("1"), "a");
    request->startSynchronous();
    EXPECT_EQ(request->responseStatusCode(), 0) << c.name;
    EXPECT_FALSE(request->responseString()) << c.name;
    EXPECT_TRUE(request->error()) << c.name;
  }
  int hits = 0;
  server.server().Post("/upload", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  server.start();
  auto request = HTTPFormRequest::requestWithURL(server.url("/upload"));
  // The path does not exist. The request has to fail before anything is sent, which the untouched
  // hit counter proves.
  request->addFile("/nonexistent/vorandel/pic.jpg", "Pic");
  request->startSynchronous();
  EXPECT_EQ(request->responseStatusCode(), 0);
  ASSERT_TRUE(request->error());
  EXPECT_EQ(request->error()->code, NSURLErrorFileDoesNotExist);
  EXPECT_EQ(hits, 0);
}

TEST_F(Net, AsynchronousStartCallsBackOnTheMainThread) {
  server.server().Post("/report", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  server.start();
  Recorder recorder;
  auto request = HTTPFormRequest::requestWithURL(server.url("/report"));
  request->setDelegate(&recorder);
  bool blockRan = false;
  request->setCompletionBlock([&] { blockRan = RunLoop::isMainThread(); });
  request->startAsynchronous();
  // startAsynchronous() must return before any callback; the delegate is called once the loop
  // below runs.
  EXPECT_EQ(recorder.finished, 0);
  // Waits for either ending, so a failed request shows up in the next line at once instead of
  // using up the 10 s.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder.finished + recorder.failed > 0; }, 10));
  EXPECT_EQ(recorder.finished, 1);
  EXPECT_TRUE(recorder.onMain);
  EXPECT_TRUE(blockRan);
  EXPECT_EQ(*request->responseString(), "{}");
}

TEST_F(Net, PersistentConnectionsAreReusedOnlyWhenAskedFor) {
  std::vector<int> ports;
  server.server().Post("/p", [&](const httplib::Request& req, httplib::Response& res) {
    // The client's port tells connections apart: two requests from the same port came over the
    // same connection.
    ports.push_back(req.remote_port);
    res.set_content("ok", "text/plain");
  });
  server.start();
  // With persistence on, both requests must share one connection. With it off each must open its
  // own, although a reusable one may be left over from the first pass.
  for (bool persistent : {true, false}) {
    ports.clear();
    for (int i = 0; i < 2; ++i) {
      auto r = HTTPFormRequest::requestWithURL(server.url("/p"));
      r->setShouldAttemptPersistentConnection(persistent);
      r->startSynchronous();
      EXPECT_EQ(r->responseStatusCode(), 200);
    }
    ASSERT_EQ(ports.size(), 2u);
    if (persistent) EXPECT_EQ(ports[0], ports[1]);
    else EXPECT_NE(ports[0], ports[1]);
  }
}

TEST_F(Net, CookiesAreStoredSentListedAndDeleted) {
  std::vector<std::string> sent;
  server.server().Post("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=abc123; Path=/");
    res.set_content("in", "text/plain");
  });
  server.server().Post("/me", [&](const httplib::Request& req, httplib::Response& res) {
    sent.push_back(req.get_header_value("Cookie"));
    res.set_content("me", "text/plain");
  });
  server.start();
  // Makes one request with the two settings under test, to show that cookies depend on their own
  // switch and not on whether a connection is reused.
  auto run = [&](const char* path, bool persistent, bool cookies) {
    auto r = HTTPFormRequest::requestWithURL(server.url(path));
    r->setShouldAttemptPersistentConnection(persistent);
    r->setUseCookiePersistence(cookies);
    r->startSynchronous();
  };
  run("/login", true, true);
  auto cookies = NSHTTPCookieStorage::sharedHTTPCookieStorage().cookies();
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].name, "session");
  EXPECT_EQ(cookies[0].value, "abc123");
  EXPECT_EQ(NSHTTPCookieStorage::sharedHTTPCookieStorage().cookiesForURL(server.url("/")).size(), 1u);
  run("/me", false, true);
  run("/me", true, true);
  run("/me", true, false);
  for (const auto& c : NSHTTPCookieStorage::sharedHTTPCookieStorage().cookies())
    NSHTTPCookieStorage::sharedHTTPCookieStorage().deleteCookie(c);
  EXPECT_TRUE(NSHTTPCookieStorage::sharedHTTPCookieStorage().cookies().empty());
  run("/me", true, true);
  // The four visits to /me in order: new connection and reused connection, both with the cookie;
  // then cookie use switched off; then the cookie deleted. The last two send no Cookie header,
  // which the handler records as an empty string.
  EXPECT_EQ(sent, (std::vector<std::string>{"session=abc123", "session=abc123", "", ""}));
}

// Writes every callback down as text, so that one comparison covers which callbacks came, in which
// order and with what content.
class ConnectionRecorder : public NSURLConnectionDelegate {
 public:
  void connectionDidReceiveResponse(NSURLConnection&, const NSURLResponse& r) override {
    events.push_back("response " + r.MIMEType + " " + r.textEncodingName);
  }
  void connectionDidReceiveData(NSURLConnection&, const Data& d) override { events.push_back("data " + std::string(d.begin(), d.end())); }
  void connectionDidFailWithError(NSURLConnection&, const NSError& e) override { events.push_back("fail " + std::to_string(e.code)); }
  void connectionDidFinishLoading(NSURLConnection&) override {
    events.push_back(RunLoop::isMainThread() ? "finish on main" : "finish elsewhere");
  }
  std::vector<std::string> events;
};

TEST_F(Net, ConnectionReplaysMethodAndBody) {
  server.server().Post("/proxy", [](const httplib::Request& req, httplib::Response& res) {
    // The handler echoes the method and body, so the data callback shows what was really sent.
    res.set_content(req.method + ":" + req.body, "text/html; charset=utf-8");
  });
  server.start();
  NSURLRequest request = NSURLRequest::requestWithURL(server.url("/proxy"));
  request.HTTPMethod = "POST";
  std::string body = "user=a&pass=b";
  request.HTTPBody = Data(body.begin(), body.end());
  request.cachePolicy = NSURLRequestReloadIgnoringLocalAndRemoteCacheData;
  request.timeoutInterval = 30;
  request.HTTPShouldHandleCookies = false;
  ConnectionRecorder recorder;
  auto connection = NSURLConnection::connectionWithRequest(request, &recorder);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder.events.size() >= 3; }, 10));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"response text/html utf-8", "data POST:user=a&pass=b", "finish on main"}));

  // url() still gives the old port after stop(), and nothing listens there any more, so the
  // connection is refused. The first event must be the failure, without a response before it.
  server.stop();
  ConnectionRecorder failing;
  auto refused = NSURLConnection::connectionWithRequest(NSURLRequest::requestWithURL(server.url("/proxy")), &failing);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !failing.events.empty(); }, 10));
  EXPECT_EQ(failing.events[0], "fail " + std::to_string(NSURLErrorCannotConnectToHost));
}

// A reply is counted after decompression: a small compressed body that inflates far past the
// limit fails like a plain one that is too long, and nothing of it is kept for decoding.
TEST_F(Net, RepliesPastTheLimitFailAndNothingIsKept) {
  constexpr size_t kLimit = 1 << 20;
  setReplyLimits(HTTPReplyKind::JSON, {kLimit, 60});
  // 16 MiB of one repeated character shrink to less than 64 KiB, far below the 1 MiB limit. A
  // check of the bytes received, or of Content-Length, would let this reply through.
  const std::string bomb = gzipped(std::string(16 << 20, '0'));
  ASSERT_LT(bomb.size(), 64u << 10);
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::string> text;  // nullopt: refused
  } cases[] = {
      {"gzip bomb, 16 MB from a few KB", rawReply(bomb, "gzip"), std::nullopt},
      {"plain body one byte over", rawReply(std::string(kLimit + 1, 'x')), std::nullopt},
      {"plain body at the limit", rawReply(std::string(kLimit, 'x')), std::string(kLimit, 'x')},
      {"small gzip reply", rawReply(gzipped("{\"ok\":true}"), "gzip"), "{\"ok\":true}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClosingServer closing(c.reply);
    auto request = HTTPFormRequest::requestWithURL(closing.url());
    Recorder recorder;
    request->setDelegate(&recorder);
    request->startSynchronous();
    // Both sides are optional strings, so this one line checks the exact text for accepted replies
    // and the absence of any text for refused ones.
    EXPECT_EQ(request->responseString(), c.text);
    if (c.text) {
      EXPECT_EQ(recorder.finished, 1);
      continue;
    }
    EXPECT_EQ(recorder.failed, 1);
    // The server did send 200, but a refused reply leaves neither its status nor its first bytes
    // behind.
    EXPECT_EQ(request->responseStatusCode(), 0);
    EXPECT_TRUE(request->responseData().empty());
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, NSURLErrorDataLengthExceedsMaximum);
    EXPECT_NE(request->error()->localizedDescription.find("larger than 1.0 MB"), std::string::npos)
        << request->error()->localizedDescription;
  }
}

TEST_F(Net, EachKindOfRequestHasItsOwnReplyLimit) {
  server.server().Get("/body", [](const httplib::Request&, httplib::Response& res) {
    // 64 KiB lies between the two limits used below, 32 KiB for the kind under test and 128 KiB
    // for the other two. So exactly one kind refuses this body, and a request that used the wrong
    // kind's limit would give the wrong answer.
    res.set_content(std::string(64 << 10, 'b'), "text/plain");
  });
  server.start();
  // Fetches the body as the given kind and tells whether it was accepted. A refusal must be
  // because of the length, so that some other failure does not pass for one.
  auto connectionGets = [&](HTTPReplyKind kind) {
    NSURLRequest r = NSURLRequest::requestWithURL(server.url("/body"));
    r.replyKind = kind;
    NSError error;
    bool ok = NSURLConnection::sendSynchronousRequest(r, nullptr, &error).has_value();
    if (!ok) { EXPECT_EQ(error.code, NSURLErrorDataLengthExceedsMaximum); }
    return ok;
  };
  for (HTTPReplyKind small : kKinds) {
    SCOPED_TRACE(static_cast<int>(small));
    for (HTTPReplyKind k : kKinds) setReplyLimits(k, {k == small ? size_t{32 << 10} : size_t{128 << 10}, 60});
    auto form = HTTPFormRequest::requestWithURL(server.url("/body"));
    form->setRequestMethod("GET");
    form->startSynchronous();
    // A form request takes the JSON limit even for a GET of plain text: it fails only in the round
    // where JSON is the small one.
    EXPECT_EQ(form->responseStatusCode() == 200, small != HTTPReplyKind::JSON);
    EXPECT_EQ(connectionGets(HTTPReplyKind::Page), small != HTTPReplyKind::Page);
    EXPECT_EQ(connectionGets(HTTPReplyKind::Picture), small != HTTPReplyKind::Picture);
  }
  // A web view's page is a page.
  setReplyLimits(HTTPReplyKind::Page, {32 << 10, 60});
  auto web = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
  struct : UIWebViewDelegate {
    void webViewDidFinishLoad(UIWebView&) override { code = 0; }
    void webViewDidFailLoadWithError(UIWebView&, const NSError& e) override { code = e.code; }
    // Empty while the page loads, 0 after a success and the error's code after a failure, so the
    // wait below ends either way.
    std::optional<long> code;
  } delegate;
  web->setDelegate(&delegate);
  web->loadRequest(NSURLRequest::requestWithURL(server.url("/body")));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate.code.has_value(); }, 30));
  EXPECT_EQ(*delegate.code, NSURLErrorDataLengthExceedsMaximum);
  EXPECT_EQ(web->pageText(), "");
}

// A server that keeps sending a byte now and then never trips the wait without progress; the
// total time-out ends the request all the same, also a request that carried a body (its reply's
// time starts with the reply).
TEST_F(Net, ATrickleOfBytesEndsAtTheTotalTimeOut) {
  // The two limits are set far apart: 0.5 s for the whole reply against 30 s set on the request.
  // The server trickles for up to 30 s, so an early end can only come from the total time.
  setReplyLimits(HTTPReplyKind::JSON, {1 << 20, 0.5});
  for (bool withBody : {false, true}) {
    SCOPED_TRACE(withBody ? "with a body" : "without a body");
    TricklingServer trickle;
    auto request = HTTPFormRequest::requestWithURL(trickle.url());
    request->setTimeOutSeconds(30);
    if (withBody) request->setPostValue(Value("a short text"), "ShareData");
    Recorder recorder;
    request->setDelegate(&recorder);
    request->startSynchronous();
    EXPECT_EQ(recorder.failed, 1);
    EXPECT_EQ(request->responseStatusCode(), 0);
    EXPECT_FALSE(request->responseString());
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, NSURLErrorTimedOut);
    EXPECT_NE(request->error()->localizedFailureReason.find("within 0.5 s"), std::string::npos)
        << request->error()->localizedFailureReason;
    // At least one byte of the body went out, so the request was ended during the reply and not
    // while it waited for one.
    EXPECT_GT(trickle.bytesSent(), 0);
  }
}

// A photo upload on a slow link takes as long as the link needs: a request that carries a body is
// not ended by the total time while it sends, however long that is, only when its transfer stalls
// (slower than the stall limit for its time), with a reason that says so. (Limits scaled down so
// the test takes seconds; the server's own pacing makes the steady upload outlast the total time.)
TEST_F(Net, AnUploadThatKeepsMovingSucceedsOneThatStallsFails) {
  // The total time is only 0.05 s. The steady server needs at least 15 pauses of 10 ms for the 4
  // MiB, since 16 portions of 256 KiB cover it and the first is free, so that upload takes 0.15 s
  // or more and would fail if the total time applied to sending.
  setReplyLimits(HTTPReplyKind::JSON, {1 << 20, 0.05});
  // A transfer stalls when it stays under 2 MiB a second for 2 s. The steady case may take 256 KiB
  // every 10 ms, far above that. The other takes 4 KiB every 250 ms, which is 16 KiB a second:
  // bytes keep moving, but the upload would need about four minutes.
  setStallLimit({2 << 20, 2});
  const Data photo(4 << 20, 0x5A);
  struct Case {
    const char* name;
    size_t burst, chunk;
    int periodMs;
    bool succeeds;
  } cases[] = {
      {"steady, outlasting the total time: 256 KiB every 10 ms", 256 << 10, 256 << 10, 10, true},
      {"stalling, though never still: 4 KiB every 250 ms after the first 64 KiB", 64 << 10, 4 << 10, 250, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This server takes the place of the fixture's one of the same name inside the loop.
    SlowReadingServer server(c.burst, c.chunk, std::chrono::milliseconds(c.periodMs));
    auto request = HTTPFormRequest::requestWithURL(server.url());
    request->addData(photo, "photo.jpg", "image/jpeg", "Pic");
    request->setTimeOutSeconds(30);
    Recorder recorder;
    request->setDelegate(&recorder);
    request->startSynchronous();
    if (c.succeeds) {
      EXPECT_EQ(recorder.finished, 1);
      EXPECT_EQ(request->responseString(), "ok");
      EXPECT_GT(server.bytesRead(), photo.size());
      // Guards the test itself: on a run where the upload ended within 0.05 s, its success would
      // prove nothing about the total time.
      EXPECT_GT(server.secondsReading(), 0.05) << "the upload did not outlast the total time";
      continue;
    }
    EXPECT_EQ(recorder.failed, 1);
    EXPECT_EQ(request->responseStatusCode(), 0);
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, NSURLErrorTimedOut);
    // The reason gives the limit in bytes, 2 << 20 = 2097152, and the time, which sets a stall
    // apart from the other time-outs that share the same error code.
    EXPECT_NE(request->error()->localizedFailureReason.find("stalled: under 2097152 bytes/s for 2 s"), std::string::npos)
        << request->error()->localizedFailureReason;
    EXPECT_LT(server.bytesRead(), photo.size());
  }
}

// Callbacks run inside libcurl: what they throw must not unwind through it. A delegate that runs
// out of memory fails its request; the next request works.
TEST_F(Net, AThrowingCallbackFailsItsRequestOnly) {
  server.server().Post("/upload", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  struct Throwing : HTTPProgressDelegate {
    void setProgress(float) override { throw std::bad_alloc(); }
  } throwing;
  Progress fine;
  // The throwing delegate goes first on purpose: the second upload then shows that the failure
  // left nothing behind that harms the next request.
  for (HTTPProgressDelegate* delegate : {static_cast<HTTPProgressDelegate*>(&throwing), static_cast<HTTPProgressDelegate*>(&fine)}) {
    auto request = HTTPFormRequest::requestWithURL(server.url("/upload"));
    request->addData(Data(256 << 10, 7), "pic.jpg", "image/jpeg", "Pic");
    request->setUploadProgressDelegate(delegate);
    Recorder recorder;
    request->setDelegate(&recorder);
    request->startSynchronous();
    if (delegate == &throwing) {
      EXPECT_EQ(recorder.failed, 1);
      ASSERT_TRUE(request->error());
      // The exception arrives as an ordinary failed request with the general error code, and
      // startSynchronous() returns normally.
      EXPECT_EQ(request->error()->code, NSURLErrorUnknown);
      EXPECT_EQ(request->responseStatusCode(), 0);
    } else {
      EXPECT_EQ(recorder.finished, 1);
      EXPECT_EQ(request->responseString(), "ok");
    }
  }
}

TEST_F(Net, ReachabilityReportsFirstAsynchronouslyThenChanges) {
  // The override is in place before the monitor starts, so the first report does not depend on the
  // machine's real network.
  setNetworkOverrideForTesting(NotReachable);
  auto monitor = Reachability::reachabilityWithHostName("share.example.com");
  std::vector<int> reports;
  // Only notifications posted by this monitor are taken, and the handler reads the status from the
  // object that was sent.
  NSNotificationCenter::defaultCenter().addObserver(
      this, [&](const NSNotification& n) { reports.push_back(static_cast<const Reachability*>(n.object)->currentReachabilityStatus()); },
      kReachabilityChangedNotification, monitor.get());
  monitor->startNotifier();
  // Starting the notifier reports nothing by itself. The first report, with the present status,
  // comes when the loop runs, so a caller can finish setting up before it is called.
  EXPECT_TRUE(reports.empty());
  RunLoop::main().runPending();
  EXPECT_EQ(reports, std::vector<int>{NotReachable});
  setNetworkOverrideForTesting(ReachableViaWiFi);
  RunLoop::main().runPending();
  EXPECT_EQ(reports, (std::vector<int>{NotReachable, ReachableViaWiFi}));
  setNetworkOverrideForTesting(ReachableViaWiFi);
  RunLoop::main().runPending();
  EXPECT_EQ(reports.size(), 2u);  // no change, no report
  monitor->stopNotifier();
  EXPECT_EQ(Reachability::reachabilityWithHostName("127.0.0.1")->currentReachabilityStatus(), ReachableViaWiFi);
}

TEST_F(Net, InterfacesGivePhoneNamesAndConnectionKind) {
  setInterfacesOverrideForTesting(std::vector<NetworkInterface>{
      {"lo0", "lo", "127.0.0.1", true}, {"en0", "wlan0", "192.168.1.5", true}, {"pdp_ip0", "wwan0", "10.1.2.3", true}});
  // With both kinds of interface up, WiFi wins over the cellular pdp_ip0; the loopback alone
  // counts as no network at all.
  EXPECT_EQ(currentNetworkStatus(), ReachableViaWiFi);
  setInterfacesOverrideForTesting(std::vector<NetworkInterface>{{"lo0", "lo", "127.0.0.1", true}, {"pdp_ip0", "wwan0", "10.1.2.3", true}});
  EXPECT_EQ(currentNetworkStatus(), ReachableViaWWAN);
  setInterfacesOverrideForTesting(std::vector<NetworkInterface>{{"lo0", "lo", "127.0.0.1", true}});
  EXPECT_EQ(currentNetworkStatus(), NotReachable);
  setInterfacesOverrideForTesting(std::nullopt);
  auto real = networkInterfaces();
  bool loopback = false;
  // With the override gone, the machine's own interfaces are listed. Its loopback must appear
  // under the phone's name lo0, whatever the system calls it.
  for (const auto& i : real) loopback |= i.name == "lo0" && i.ipv4 == "127.0.0.1";
  EXPECT_TRUE(loopback);
}

// Logs the questions with the navigation type and the address from its last slash on, so the
// expected lists do not depend on the server's port. In these tests 0 is a followed link, 1 a
// submitted form, and 5 a load by the program or a redirect. An address containing "blocked" is
// refused.
class WebRecorder : public UIWebViewDelegate {
 public:
  bool webViewShouldStartLoadWithRequest(UIWebView&, const NSURLRequest& r, UIWebViewNavigationType t) override {
    events.push_back("ask " + std::to_string(t) + " " + r.URL.substr(r.URL.rfind('/')));
    return r.URL.find("blocked") == std::string::npos;
  }
  void webViewDidStartLoad(UIWebView&) override { events.push_back("start"); }
  void webViewDidFinishLoad(UIWebView&) override { events.push_back("finish"); }
  void webViewDidFailLoadWithError(UIWebView&, const NSError&) override { events.push_back("fail"); }
  std::vector<std::string> events;
};

TEST_F(Net, WebViewAsksBeforeEveryLoadAndExposesPageText) {
  std::string posted;
  server.server().Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><head><title>Sign in</title><script>var x = 1;</script></head><body><p>Please&nbsp;sign in</p>"
                    "<a href=\"/blocked\">x</a><form action=\"/submit\" method=\"post\"></form></body></html>",
                    "text/html");
  });
  server.server().Post("/submit", [&](const httplib::Request& req, httplib::Response& res) {
    posted = req.body;
    res.set_redirect("/done?code=42");
  });
  server.server().Get("/done", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("{\"code\":\"" + req.get_param_value("code") + "\"}", "text/plain");
  });
  server.start();
  auto web = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
  WebRecorder recorder;
  web->setDelegate(&recorder);
  // Waits for a number of events rather than a particular one; the comparison that follows then
  // shows which they were.
  auto waitFor = [&](size_t n) { return RunLoop::main().runUntil([&] { return recorder.events.size() >= n; }, 10); };

  web->loadRequest(NSURLRequest::requestWithURL(server.url("/login")));
  ASSERT_TRUE(waitFor(3));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"ask 5 /login", "start", "finish"}));
  // The script and the title are not part of the text, the no-break space reads as a plain space,
  // and the link starts a new line after the paragraph.
  EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.body.innerText"), "Please sign in\nx");
  EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "Sign in");
  ASSERT_EQ(web->links().size(), 1u);

  recorder.events.clear();
  // The delegate is asked before anything starts. Its refusal leaves a single event and no load
  // under way, so no waiting is needed here.
  web->activateLink(web->links()[0]);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"ask 0 /blocked"});
  EXPECT_FALSE(web->isLoading());

  recorder.events.clear();
  web->submitForm("/submit", "post", {{"user", "a b"}, {"pass", "x&y"}});
  ASSERT_TRUE(waitFor(5));
  // The redirect is asked about as well, as a load of its own with type 5, so a delegate sees each
  // address, here with the code in its query, before it is fetched.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"ask 1 /submit", "start", "ask 5 /done?code=42", "start", "finish"}));
  // Spaces are sent as %20 rather than "+", and the "&" inside a value is escaped so that it does
  // not end the field.
  EXPECT_EQ(posted, "user=a%20b&pass=x%26y");
  EXPECT_EQ(web->pageText(), "{\"code\":\"42\"}");

  recorder.events.clear();
  std::string html = "<b>local</b> page";
  web->loadData(Data(html.begin(), html.end()), "text/html", "utf-8", "http://127.0.0.1/base/");
  // Even data given directly is asked about, under its base address, which ends in a slash and is
  // therefore logged as "/". The question and the start come during the call, the finish only when
  // the loop runs.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"ask 5 /", "start"}));
  ASSERT_TRUE(waitFor(3));
  EXPECT_EQ(web->pageText(), "local page");

  recorder.events.clear();
  server.stop();
  web->loadRequest(NSURLRequest::requestWithURL(server.url("/login")));
  ASSERT_TRUE(waitFor(3));
  // The load is still asked about and started; only then does the stopped server make it fail.
  EXPECT_EQ(recorder.events.back(), "fail");
}

// Pages are read in one pass: a megabyte-long attribute (an inline picture, a form's state) is
// no deeper to read than a short one, and cut-off or unbalanced markup ends where the page does.
TEST_F(Net, WebViewReadsHostilePagesInOnePass) {
  const std::string picture = "data:image/png;base64," + std::string(1 << 20, 'A');
  const std::string state(1 << 20, 's');
  struct Case {
    const char* name;
    std::string html;
    std::string text;
    std::vector<std::string> links;
    size_t firstFieldBytes;  // of the first form's first field; 0 when there is no form
  } cases[] = {
      {"1 MB inline picture", "<p>Sign in</p><img alt=\"logo\" src=\"" + picture + "\"><a href=\"/next\">Next</a>",
       "Sign in\nNext", {"http://127.0.0.1/next"}, 0},
      {"1 MB hidden field", "<form action=\"/login\" method=\"post\"><input type=\"hidden\" name=\"state\" value=\"" + state +
       "\"><input name=\"user\"><input type=\"submit\" value=\"Go\"></form>", "", {}, state.size()},
      {"link closed by a cut-off tag", "<a href=\"/x\">label</a", "label", {"http://127.0.0.1/x"}, 0},
      {"quote never closed (the tag runs to the page's end)", "<a href=\"/x>label</a>", "", {}, 0},
      {"tag never closed", "<p>text<a href=\"/x\"", "text", {}, 0},
      {"page of ampersands", std::string(300000, '&'), std::string(300000, '&'), {}, 0},
      {"single-quoted, bare and look-alike names", "<a class=x data-href=\"/z\" HREF='/y'>y</a>", "y", {"http://127.0.0.1/y"}, 0},
  };
  auto web = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
  WebRecorder recorder;
  web->setDelegate(&recorder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.events.clear();
    // The base address has a folder, but the links in the cases begin with a slash, so they
    // resolve against the host alone.
    web->loadHTMLString(c.html, "http://127.0.0.1/base/");
    // Looks at the last event instead of a count, so a page that ends in another way is caught by
    // the time limit.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !recorder.events.empty() && recorder.events.back() == "finish"; }, 30));
    EXPECT_EQ(web->pageText(), c.text);
    EXPECT_EQ(web->links(), c.links);
    if (c.firstFieldBytes) {
      ASSERT_EQ(web->forms().size(), 1u);
      // The whole megabyte must arrive in the field, so a reader that cut long attributes short
      // would fail here.
      EXPECT_EQ(web->forms()[0].fields[0].value.size(), c.firstFieldBytes);
    }
  }
}

// A page's links, fields and buttons are read by the same tokenizer as its text: a link or a
// field in a comment (ended by "--!>" or "-->") is none, a '<' before a space is text, a link
// shows its words and a button its label, references read.
TEST_F(Net, WebViewReadsLinksAndFormsAsItsText) {
  // Mixes the awkward pieces in one page: a comment closed by "--!>", upper-case and unquoted
  // attributes, references in text and in a value, and a label partly inside another tag.
  const std::string html =
      "<p>a < b > c</p><!-- <a href=\"/old\">Old</a> --!><A HREF=/new>New &amp; shiny</A>"
      "<form action=\"/go\" method=post><!-- <input name=\"secret\"> --><input name=user value='&lt;me&gt;'>"
      "<button name=b value=v>Send <b>now</b></button></form>";
  auto web = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
  WebRecorder recorder;
  web->setDelegate(&recorder);
  web->loadHTMLString(html, "http://127.0.0.1/base/");
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !recorder.events.empty() && recorder.events.back() == "finish"; }, 30));
  EXPECT_EQ(web->pageText(), "a < b > c\nNew & shiny\nSend now");
  EXPECT_EQ(web->links(), std::vector<std::string>{"http://127.0.0.1/new"});
  ASSERT_EQ(web->forms().size(), 1u);
  const UIWebViewForm& form = web->forms()[0];
  // The action is resolved against the base address and the method is given in capitals, though
  // the page writes "post".
  EXPECT_EQ(form.action, "http://127.0.0.1/go");
  EXPECT_EQ(form.method, "POST");
  ASSERT_EQ(form.fields.size(), 2u);
  EXPECT_EQ(form.fields[0].name, "user");
  EXPECT_EQ(form.fields[0].value, "<me>");
  EXPECT_EQ(form.fields[1].name, "b");
  EXPECT_EQ(form.fields[1].value, "Send now");
  // The layout must agree with the reading: what can be tapped has a rectangle, under its decoded
  // label, and what stood only in a comment has the null one.
  EXPECT_FALSE(CGRectIsNull(web->rectForLink("New & shiny")));
  EXPECT_TRUE(CGRectIsNull(web->rectForLink("Old")));
  EXPECT_FALSE(CGRectIsNull(web->rectForField("user")));
  EXPECT_TRUE(CGRectIsNull(web->rectForField("secret")));
  EXPECT_FALSE(CGRectIsNull(web->rectForButton("Send now")));
}

TEST_F(Net, WebImageCacheFillsTheViewAndKeepsThePicture) {
  std::string home = (std::filesystem::temp_directory_path() / "vorandel-net-home").string();
  std::filesystem::create_directories(home);
  // Points the home folder to a temporary directory and empties the cache, so that a picture kept
  // by an earlier run cannot answer instead of the server. The variable is removed again at the
  // end.
  setenv("VORANDEL_HOME", home.c_str(), 1);
  clearWebImageCache();
  auto picture = CGImage::create(60, 40, true);
  Data jpeg = encodeJPEG(*picture, 0.9);
  int hits = 0;
  server.server().Get("/icon.jpg", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(std::string(jpeg.begin(), jpeg.end()), "image/jpeg");
  });
  server.start();
  auto view = std::make_shared<UIImageView>(CGRectMake(0, 0, 57, 57));
  view->setContentMode(UIViewContentModeScaleAspectFill);
  bool done = false;
  setImageWithURL(view, server.url("/icon.jpg"), [&](UIImagePtr) { done = true; });
  // The call returns before there is a picture; the view is filled while the loop runs.
  EXPECT_FALSE(view->image());
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 10));
  ASSERT_TRUE(view->image());
  // The view is square and fills by aspect, so the 60 by 40 picture loses 10 columns on either
  // side and becomes 40 by 40.
  EXPECT_EQ(view->image()->size().width, 40);  // cut to a centred square
  EXPECT_EQ(view->image()->size().height, 40);
  EXPECT_EQ(view->backgroundColor(), UIColor::whiteColor());

  // With the server stopped, the second view can be filled only from the cache, and the counter
  // must still read 1.
  server.stop();
  auto again = std::make_shared<UIImageView>(CGRectMake(0, 0, 57, 57));
  done = false;
  setImageWithURL(again, server.url("/icon.jpg"), [&](UIImagePtr) { done = true; });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 10));
  EXPECT_TRUE(again->image());
  EXPECT_EQ(hits, 1);

  auto missing = std::make_shared<UIImageView>(CGRectMake(0, 0, 57, 57));
  // Starts out as a real picture, so that an empty value afterwards proves that the callback ran
  // and handed over nothing.
  UIImagePtr got = UIImage::imageWithCGImage(picture);
  done = false;
  setImageWithURL(missing, server.url("/none.jpg"), [&](UIImagePtr i) {
    got = i;
    done = true;
  });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 10));
  EXPECT_FALSE(got);
  EXPECT_FALSE(missing->image());
  clearWebImageCache();
  unsetenv("VORANDEL_HOME");
  std::filesystem::remove_all(home);
}

TEST(HtmlText, BrowserLikeText) {
  // The cases follow what a browser shows: numeric references such as &#x80; map to the euro sign,
  // a known name works without its semicolon, and an unknown one like &EACUTE; stays as written. A
  // textarea drops its first line break and shows tags inside it as text, while title, style and
  // script show nothing.
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>a</p><p>b</p>", "a\nb"},
      {"x &amp; y &lt;z&gt; &#20013;&#x6587;", "x & y <z> 中文"},
      {"<style>p{}</style><!-- note --><div>  spaced   out </div>", "spaced out"},
      {"line<br>next", "line\nnext"},
      {"&eacute;t&eacute; &copy 2024 &#x80; &EACUTE; a&nbsp;&nbsp;b", "\xC3\xA9t\xC3\xA9 \xC2\xA9 2024 \xE2\x82\xAC &EACUTE; a b"},
      {"a < b > c", "a < b > c"},
      {"x<!-- a --!>y", "xy"},
      {"<p>one\n   two</p>\n\n<p>three</p>", "one two\nthree"},
      {"<title>T</title><textarea>\n<b>t&amp;</b></textarea><script>a<b</script>", "<b>t&</b>"},
  };
  for (const auto& c : cases) EXPECT_EQ(textFromHTML(c.html), c.text) << c.html;
  // A relative name replaces the last part of the path and drops the query, a leading slash
  // replaces the whole path, and a full address replaces everything. The host is returned without
  // user name and port.
  EXPECT_EQ(resolveURL("http://h:1/a/b?q", "c"), "http://h:1/a/c");
  EXPECT_EQ(resolveURL("http://h:1/a/b", "/d"), "http://h:1/d");
  EXPECT_EQ(resolveURL("http://h:1/a/b", "https://o/x"), "https://o/x");
  EXPECT_EQ(hostOfURL("http://user@share.example.com:8080/x"), "share.example.com");
}

// The page's text of random markup (the pieces that steer the tokenizer) is what the conforming
// parser shows, laid out as the page's text is: no-break spaces as spaces, no empty lines.
TEST(HtmlText, PageTextAgreesWithAConformingParserOnRandomMarkup) {
  // Brings the reference parser's text into the form textFromHTML() gives. Within a line, spaces
  // at the start and repeated ones are dropped and the last is trimmed, so "  a   b " becomes "a
  // b"; lines left empty vanish, and the others are joined by a single line break.
  auto asPageText = [](const std::string& shown) {
    std::string out;
    for (const auto& line : componentsSeparatedByString(htmltest::withPlainSpaces(shown), "\n")) {
      std::string folded;
      for (char c : line)
        if (c != ' ' || (!folded.empty() && folded.back() != ' ')) folded += c;
      folded = trim(folded, " ");
      if (folded.empty()) continue;
      out += (out.empty() ? "" : "\n") + folded;
    }
    return out;
  };
  int disagreements = 0;
  // The rounds differ in number and in size, from 1 to 40 pieces, so short markup is tried as well
  // as long. After five disagreements the loop stops, as one fault could otherwise print thousands
  // of failures.
  for (int round = 0; round < 3000 && disagreements < 5; ++round) {
    const std::string html = htmltest::randomTokenizerMarkup(round, 1 + round % 40);
    const std::string ours = textFromHTML(html), theirs = asPageText(htmltest::readerTextOf(html));
    if (ours != theirs) ++disagreements;
    EXPECT_EQ(ours, theirs) << "markup: " << html;
  }
}

}  // namespace

namespace {

// Logs the final status and the last part of the address, which is what shows where a redirect
// led.
class ConnectionEvents : public NSURLConnectionDelegate {
 public:
  void connectionDidReceiveResponse(NSURLConnection&, const NSURLResponse& r) override {
    events.push_back("response " + std::to_string(r.statusCode) + " " + r.URL.substr(r.URL.rfind('/')));
  }
  void connectionDidReceiveData(NSURLConnection&, const Data& d) override {
    events.push_back("data " + std::string(d.begin(), d.end()));
  }
  void connectionDidFailWithError(NSURLConnection&, const NSError& e) override {
    events.push_back("fail " + std::to_string(e.code));
  }
  void connectionDidFinishLoading(NSURLConnection&) override { events.push_back("finish"); }
  // True after either ending. The rfind() with position 0 tests for a prefix, so "fail" matches
  // whatever code follows it.
  bool ended() const {
    return !events.empty() && (events.back() == "finish" || events.back().rfind("fail", 0) == 0);
  }
  std::vector<std::string> events;
};

}  // namespace

TEST_F(Net, ConnectionFollowsRedirectsLikeThePhone) {
  std::atomic<int> finalHits{0};
  std::string finalMethod, echoed;
  server.server().Post("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=abc; Path=/");
    res.set_redirect("/final", 302);
  });
  server.server().Get("/final", [&](const httplib::Request& req, httplib::Response& res) {
    ++finalHits;
    finalMethod = req.method;
    res.set_content("cookie " + req.get_header_value("Cookie"), "text/plain");
  });
  server.server().Post("/keep", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
  server.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    echoed = req.body;
    res.set_content("echo " + req.body, "text/plain");
  });
  // Redirects to itself, so only a limit on the number of hops can end the load.
  server.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  server.start();

  struct Case {
    std::string path, method, body;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      // 302 after a form post: on with GET, the cookie set on the way is sent.
      {"/login", "POST", "u=1", {"response 200 /final", "data cookie sid=abc", "finish"}},
      // 307: the method and body are repeated.
      {"/keep", "POST", "x=2", {"response 200 /echo", "data echo x=2", "finish"}},
      // A redirect loop ends with an error after 16 hops.
      {"/loop", "GET", "", {"fail " + std::to_string(NSURLErrorHTTPTooManyRedirects)}},
  };
  for (const auto& c : cases) {
    NSURLRequest r = NSURLRequest::requestWithURL(server.url(c.path));
    r.HTTPMethod = c.method;
    r.HTTPBody = Data(c.body.begin(), c.body.end());
    ConnectionEvents events;
    auto connection = NSURLConnection::connectionWithRequest(r, &events);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return events.ended(); }, 30)) << c.path;
    // Only the last reply is reported: the redirects on the way leave no response event of their
    // own, so a delegate sees one response for one load.
    EXPECT_EQ(events.events, c.events) << c.path;
  }
  EXPECT_EQ(finalMethod, "GET");
  EXPECT_EQ(echoed, "x=2");

  // The synchronous form follows too and reports the last address.
  NSURLResponse response;
  NSURLRequest post = NSURLRequest::requestWithURL(server.url("/login"));
  post.HTTPMethod = "POST";
  auto body = NSURLConnection::sendSynchronousRequest(post, &response, nullptr);
  ASSERT_TRUE(body);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.URL, server.url("/final"));
  // The web view's own fetch does not follow: it asks its delegate about each hop.
  auto raw = NSURLConnection::sendSynchronousRequest(post, &response, nullptr, false);
  ASSERT_TRUE(raw);
  EXPECT_EQ(response.statusCode, 302);
}

// A host that fetches every page itself and shows it with loadData, as the share screen's login
// does: allowed only while it holds fetched bytes.
class FetchingHost : public UIWebViewDelegate, public NSURLConnectionDelegate {
 public:
  explicit FetchingHost(UIWebView* web) : web_(web) {}
  bool webViewShouldStartLoadWithRequest(UIWebView&, const NSURLRequest& r, UIWebViewNavigationType) override {
    asked.push_back(r.URL);
    // The same question is asked twice for a page. The first time nothing is held, so the host
    // starts its own fetch and refuses. When that ends, loadData() asks again, and the bytes now
    // held let it through.
    if (!webData.empty()) return true;
    connection = NSURLConnection::connectionWithRequest(r, this);
    return false;
  }
  void webViewDidFinishLoad(UIWebView&) override {
    ++shown;
    // Emptied once the page is shown, so that the next navigation is fetched again instead of
    // being allowed on the old bytes.
    webData.clear();
  }
  void connectionDidReceiveResponse(NSURLConnection&, const NSURLResponse& r) override { response = r; }
  void connectionDidReceiveData(NSURLConnection&, const Data& d) override { webData.insert(webData.end(), d.begin(), d.end()); }
  void connectionDidFailWithError(NSURLConnection&, const NSError&) override { ++failed; }
  void connectionDidFinishLoading(NSURLConnection&) override {
    ++fetched;
    web_->loadData(webData, response.MIMEType, response.textEncodingName, response.URL);
  }
  UIWebView* web_;
  std::shared_ptr<NSURLConnection> connection;
  NSURLResponse response;
  Data webData;
  std::vector<std::string> asked;
  int shown = 0, fetched = 0, failed = 0;
};

TEST_F(Net, AnEmptyReplyEndsTheLoadInsteadOfBeingFetchedAgain) {
  // On a virtual clock the five seconds further down pass at once.
  RunLoop::main().setVirtualClock(true);
  std::atomic<int> hits{0};
  server.server().Get("/empty", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.status = 200;
    res.set_header("Content-Type", "text/html");
  });
  server.server().Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<p>hello</p>", "text/html");
  });
  server.start();
  auto web = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
  FetchingHost host(web.get());
  web->setDelegate(&host);

  // A page with content: fetched once, shown through loadData with its own address.
  web->loadRequest(NSURLRequest::requestWithURL(server.url("/page")));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return host.shown == 1; }, 30));
  EXPECT_EQ(web->pageText(), "hello");
  // Asked twice for one address: first by loadRequest(), which the host answers with a fetch, then
  // by loadData() with the fetched bytes.
  EXPECT_EQ(host.asked, (std::vector<std::string>{server.url("/page"), server.url("/page")}));

  host.fetched = 0;
  // An empty reply: the connection ends without data, and showing it asks about the blank page,
  // not the address again; the server is asked once.
  host.asked.clear();
  // A direct connection first shows the empty reply by itself: a response and a finish, with no
  // data callback between them.
  ConnectionEvents direct;
  auto c = NSURLConnection::connectionWithRequest(NSURLRequest::requestWithURL(server.url("/empty")), &direct);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return direct.ended(); }, 30));
  EXPECT_EQ(direct.events, (std::vector<std::string>{"response 200 /empty", "finish"}));
  // The direct connection already reached the server once, so the count starts again for the web
  // view.
  hits = 0;
  web->loadRequest(NSURLRequest::requestWithURL(server.url("/empty")));
  // With an empty reply the host still holds no bytes at the second question, so it refuses and
  // tries to fetch about:blank. That fetch fails, which ends the chain. If the question named
  // /empty instead, the host would fetch it again and again.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return host.failed == 1; }, 30));
  // Gives a repeated fetch time to appear before the counters are read.
  RunLoop::main().advance(5);
  EXPECT_EQ(hits.load(), 1);
  EXPECT_EQ(host.fetched, 1);
  EXPECT_EQ(host.asked, (std::vector<std::string>{server.url("/empty"), "about:blank"}));
}

TEST_F(Net, ReachabilityOverrideHoldsForTheLoopback) {
  auto loopback = Reachability::reachabilityWithHostName("127.0.0.1");
  EXPECT_EQ(loopback->currentReachabilityStatus(), ReachableViaWiFi);
  std::vector<int> reports;
  NSNotificationCenter::defaultCenter().addObserver(
      this, [&](const NSNotification& n) { reports.push_back(static_cast<const Reachability*>(n.object)->currentReachabilityStatus()); },
      kReachabilityChangedNotification, loopback.get());
  loopback->startNotifier();
  // The loop runs after every change, so each status is reported before the next one replaces it.
  RunLoop::main().runPending();
  setNetworkOverrideForTesting(NotReachable);
  RunLoop::main().runPending();
  // The override also covers a monitor made while it is in force, and the name localhost as well
  // as the number.
  EXPECT_EQ(Reachability::reachabilityWithHostName("localhost")->currentReachabilityStatus(), NotReachable);
  setNetworkOverrideForTesting(ReachableViaWWAN);
  RunLoop::main().runPending();
  setNetworkOverrideForTesting(std::nullopt);
  RunLoop::main().runPending();
  // The first entry is the status at the start and the last the return to the real one: without an
  // override the loopback counts as reachable by WiFi.
  EXPECT_EQ(reports, (std::vector<int>{ReachableViaWiFi, NotReachable, ReachableViaWWAN, ReachableViaWiFi}));
  loopback->stopNotifier();
}

TEST_F(Net, APersonLogsInThroughAPlainLoginPageWithTapsAndTyping) {
  std::string posted, searched;
  server.server().Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<html><head><title>Sign in</title></head><body><h1>Sign in</h1>"
        "<form action=\"/session\" method=\"POST\"><input type=\"hidden\" name=\"csrf\" value=\"t0k\">"
        "User <input type=\"text\" name=\"user\"> Password <input type=\"password\" name=\"pass\">"
        "<input type=\"submit\" name=\"go\" value=\"Sign in\"></form>"
        "<form action=\"/search\"><input name=\"q\" value=\"\"><button>Find</button></form>"
        "<a href=\"help.html\">Help</a></body></html>",
        "text/html");
  });
  server.server().Post("/session", [&](const httplib::Request& req, httplib::Response& res) {
    posted = req.body;
    res.set_header("Set-Cookie", "sid=" + req.get_param_value("user") + "; Path=/");
    res.set_redirect("/welcome");
  });
  server.server().Get("/welcome", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<p>Welcome " + req.get_header_value("Cookie") + "</p><a href=\"/login\">Sign out</a>", "text/html");
  });
  server.server().Get("/search", [&](const httplib::Request& req, httplib::Response& res) {
    searched = req.get_param_value("q");
    res.set_content("<p>found " + searched + "</p>", "text/html");
  });
  server.server().Get("/help.html", [](const httplib::Request&, httplib::Response& res) { res.set_content("<p>help</p>", "text/html"); });
  server.start();

  HeadlessHost host(CGSizeMake(320, 480));
  auto web = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
  // Taps go to the window, so the view has to be in it. It fills the window from the origin, which
  // is why the rectangles it reports can be used as tap points without conversion.
  host.window().addSubview(web);
  WebRecorder recorder;
  web->setDelegate(&recorder);
  // Counts the finished loads since the events were last cleared, so the number passed depends on
  // the clear before it.
  auto loaded = [&](size_t finishes) {
    return RunLoop::main().runUntil(
        [&] { return std::count(recorder.events.begin(), recorder.events.end(), "finish") >= static_cast<long>(finishes); }, 30);
  };
  auto centre = [](CGRect r) { return CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r)); };

  web->loadRequest(NSURLRequest::requestWithURL(server.url("/login")));
  ASSERT_TRUE(loaded(1));
  ASSERT_EQ(web->forms().size(), 2u);
  EXPECT_EQ(web->forms()[0].method, "POST");
  EXPECT_EQ(web->forms()[0].action, server.url("/session"));
  // The second form names no method, and GET is the default.
  EXPECT_EQ(web->forms()[1].method, "GET");

  host.tap(centre(web->rectForField("user")));
  host.type("alice");
  host.tap(centre(web->rectForField("pass")));
  host.type("s3cret!x\U0001F44D\U0001F3FD");
  host.type("\b\b");  // the hand goes with its skin tone, then the x
  // The hidden field is number 0, so the typed ones are 1 and 2. Each tap must have moved the
  // typing to the tapped field.
  EXPECT_EQ(web->forms()[0].fields[1].value, "alice");
  EXPECT_EQ(web->forms()[0].fields[2].value, "s3cret!");
  host.render();  // the page with its fields paints
  recorder.events.clear();
  host.tap(centre(web->rectForButton("Sign in")));
  ASSERT_TRUE(loaded(1));
  // The fields go out in page order, with the hidden one and the pressed button included. The
  // exclamation mark is escaped as %21.
  EXPECT_EQ(posted, "csrf=t0k&user=alice&pass=s3cret%21&go=Sign%20in");
  // The handler for /session puts the typed user name in a cookie, so this text proves that the
  // cookie was kept and sent on the redirect.
  EXPECT_EQ(web->pageText(), "Welcome sid=alice\nSign out");
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"ask 1 /session", "start", "ask 5 /welcome", "start", "finish"}));

  // A tapped link, then a GET form sent with Return.
  recorder.events.clear();
  host.tap(centre(web->rectForLink("Sign out")));
  ASSERT_TRUE(loaded(1));
  EXPECT_EQ(recorder.events.front(), "ask 0 /login");
  host.tap(centre(web->rectForField("q")));
  host.type("red fox\n");
  // Two finishes since the clear: the login page reached by the link, then the search result. The
  // line break typed at the end is what submits the form.
  ASSERT_TRUE(loaded(2));
  EXPECT_EQ(searched, "red fox");
  EXPECT_EQ(web->pageText(), "found red fox");
  // Entries 0 to 2 are the question, start and finish of the login page, so number 3 is the form's
  // question. The button has no name and adds nothing to the query.
  EXPECT_EQ(recorder.events[3], "ask 1 /search?q=red%20fox");

  // A refused navigation leaves the page as it was.
  web->loadHTMLString("<a href=\"/blocked\">Blocked</a>", server.url("/"));
  // The third finish since the same clear; only then are the events emptied, so that the refused
  // tap stands alone in the list.
  ASSERT_TRUE(loaded(3));
  recorder.events.clear();
  host.tap(centre(web->rectForLink("Blocked")));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"ask 0 /blocked"});
  EXPECT_EQ(web->pageText(), "Blocked");
}
