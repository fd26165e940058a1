/*
 * Checks the query string built from a set of device values, then the HTTP request that carries
 * it. The first two tests compare strings only, changing one shared sample to reach absent and
 * hostile values. The last sends a real request to a loopback server, whose handler stores what
 * arrived on its own thread, and compares that with the query built locally.
 */
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/foundation/DeviceReport.h"
#include "foundation_test_support.h"
#include "platform/foundation/RunLoop.h"

namespace {
// A loopback server (127.0.0.1 only) that records the one request it gets.
struct ReportServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Guards the strings and the flag below, which the handler writes on a server thread while the
  // test thread waits.
  std::mutex m;
  std::condition_variable cv;
  std::string method, path, rawQuery, body;
  bool got = false;

  ReportServer() {
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(m);
      method = req.method;
      path = req.path;
      body = req.body;
      // Keeps the query exactly as sent, still percent-encoded, so it can be compared byte for
      // byte: "/a?x=1" gives "x=1", and a target without '?' gives an empty string.
      rawQuery = req.target.substr(req.target.find('?') == std::string::npos ? req.target.size() : req.target.find('?') + 1);
      got = true;
      cv.notify_all();
      res.set_content("{\"ok\":1}", "application/json");
    });
    // Binding before the thread starts means the port is known once the constructor returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // A stop() before the listening thread ran would be lost (and the join would wait for ever).
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ReportServer() {
    // Must come before the join, which returns only when the listening call ends.
    server.stop();
    thread.join();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers a request that arrived before this call; false means none came within
    // 20 seconds.
    return cv.wait_for(lock, std::chrono::seconds(20), [this] { return got; });
  }
};

DeviceReportValues sample() {
  DeviceReportValues v;
  // The largest value is 31 * 7 = 217, so no byte wraps; 32 bytes give the 64 hex digits expected
  // below.
  for (int i = 0; i < 32; ++i) v.token.push_back(static_cast<uint8_t>(i * 7));
  v.coordinate = std::make_pair(0.0, 0.0);
  v.deviceString = "iPhone_4S";
  v.osVersion = "6.0";
  v.screenWidthPixels = 640;
  v.screenHeightPixels = 1136;
  v.netType = 0;
  return v;
}
}  // namespace

TEST(DeviceReport, QueryValuesAndOrder) {
  DeviceReportValues v = sample();
  std::string hex = deviceTokenHex(v.token);
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(deviceReportQuery(v), "deviceToken=" + hex +
                                      "&area=0.000000%2A0.000000&provider=TlVMTA%3D%3D&deviceType=iPhone_4S"
                                      "&osVersion=6.0&pixel=640%2A1136&network=&clientVersionName=vorandel_iphone_v2.2.1_zh");
  v.coordinate.reset();
  v.netType = 2;
  v.deviceString.reset();
  std::string q = deviceReportQuery(v);
  EXPECT_NE(q.find("&area=NULL&"), std::string::npos);
  EXPECT_NE(q.find("&network=wifi&"), std::string::npos);
  EXPECT_NE(q.find("&deviceType=%28null%29&"), std::string::npos);
  EXPECT_FALSE(deviceReportURL("", v).has_value());  // no server: nothing is sent
}

TEST(DeviceReport, ValuesPutIntoTheURLUnescaped) {
  DeviceReportValues v = sample();
  // A carrier and a model name that would add parameters or break the address.
  v.carrier = "Tele&Co=1 #x";
  v.deviceString = "Phone&admin=1";
  std::string q = deviceReportQuery(v);
  EXPECT_EQ(q.find("admin=1"), std::string::npos);
  EXPECT_NE(q.find("&deviceType=Phone%26admin%3D1&"), std::string::npos);
  // Keys stay in their order and there are exactly eight of them.
  size_t amps = std::count(q.begin(), q.end(), '&');
  // Eight pairs need seven separators; a raw '&' from the model name would make it eight.
  EXPECT_EQ(amps, 7u);
  const char* keys[] = {"deviceToken=", "&area=", "&provider=", "&deviceType=", "&osVersion=", "&pixel=", "&network=",
                        "&clientVersionName="};
  size_t at = 0;
  for (const char* k : keys) {
    size_t p = q.find(k, at);
    ASSERT_NE(p, std::string::npos) << k;
    // Searching on from just past the last match makes a key that is out of order fail.
    at = p + 1;
  }
}

TEST(DeviceReport, ExactRequestReachesTheServer) {
  ReportServer server;
  ASSERT_GT(server.port, 0);
  DeviceReportValues v = sample();
  auto url = deviceReportURL("http://127.0.0.1:" + std::to_string(server.port) + "/", v);
  ASSERT_TRUE(url);
  int status = -1;
  sendDeviceReport(*url, [&](int s, std::string) { status = s; });
  ASSERT_TRUE(server.wait());
  // Reading without the lock works here because wait() saw the flag under the same mutex the
  // handler held while writing.
  EXPECT_EQ(server.method, "POST");
  EXPECT_EQ(server.path, "/Notifications/ReceiveDeviceInfor");
  EXPECT_EQ(server.body, "");
  EXPECT_EQ(server.rawQuery, deviceReportQuery(v));
  // The server having the request does not mean the reply has been handled, so run the loop until
  // the callback replaces -1.
  platform::RunLoop::main().runUntil([&] { return status != -1; }, 20);
  EXPECT_EQ(status, 200);
}
