#include "app/foundation/DeviceReport.h"

#include <httplib.h>

#include <cstdio>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"

using namespace platform;

std::string deviceTokenHex(const std::vector<uint8_t>& token) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : token) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

namespace {
std::string formatDouble(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}
}  // namespace

std::string deviceReportQuery(const DeviceReportValues& v) {
  std::string area = "NULL";
  if (v.coordinate) {
    double lat = v.coordinate->first, lon = v.coordinate->second;
    if (lat > -90 && lat < 90 && lon > -180 && lon < 180) area = formatDouble(lat) + "*" + formatDouble(lon);
  }
  std::string carrier = v.carrier && !v.carrier->empty() ? *v.carrier : "NULL";
  // Web-safe Base64 with its "=" padding kept.
  std::string provider = base64Encode(reinterpret_cast<const uint8_t*>(carrier.data()), carrier.size(), false);
  for (char& c : provider) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  std::string network = v.netType == 1 ? "WWAN" : v.netType == 2 ? "wifi" : "";
  std::string pixel = std::to_string(v.screenWidthPixels) + "*" + std::to_string(v.screenHeightPixels);
  const std::pair<const char*, std::string> items[] = {
      {"deviceToken", deviceTokenHex(v.token)},
      {"area", area},
      {"provider", provider},
      // A model without a report name travels as the formatter's placeholder for a missing object.
      {"deviceType", v.deviceString.value_or("(null)")},
      {"osVersion", v.osVersion},
      {"pixel", pixel},
      {"network", network},
      {"clientVersionName", kClientVersionName},
  };
  std::string q;
  for (const auto& [key, value] : items) {
    if (!q.empty()) q += "&";
    q += key;
    q += "=";
    q += percentEscapeComponent(value);
  }
  return q;
}

std::optional<std::string> deviceReportURL(const std::string& server, const DeviceReportValues& values) {
  if (server.empty()) return std::nullopt;
  std::string base = server;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0) return std::nullopt;
  return base + kDeviceReportPath + "?" + deviceReportQuery(values);
}

void sendDeviceReport(const std::string& url, std::function<void(int, std::string)> done) {
  // scheme://host[:port] and the rest.
  size_t schemeEnd = url.find("://");
  size_t pathStart = url.find('/', schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
  std::string origin = pathStart == std::string::npos ? url : url.substr(0, pathStart);
  std::string target = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  BackgroundWork::begin();
  std::thread([origin, target, done = std::move(done)] {
    int status = 0;
    std::string body;
    try {
      httplib::Client client(origin);
      client.set_connection_timeout(60);
      client.set_read_timeout(60);
      client.set_write_timeout(60);
      client.set_keep_alive(false);
      if (auto res = client.Post(target, std::string(), "application/x-www-form-urlencoded")) {
        status = res->status;
        body = res->body;
      }
    } catch (...) {
      status = 0;
    }
    dispatch_async(dispatch_get_main_queue(), [done, status, body] {
      if (done) done(status, body);
    });
    BackgroundWork::end();
  }).detach();
}
