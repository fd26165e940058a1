/*
 * Turns the values gathered about the device into one address and posts it. deviceReportURL checks
 * the server and adds the path, and deviceReportQuery supplies everything after the question mark;
 * sendDeviceReport takes the finished address and passes the outcome to a callback. No state is
 * kept between calls.
 */
#include "app/foundation/DeviceReport.h"

#include <cstdio>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/net/HTTP.h"

using namespace platform;

std::string deviceTokenHex(const std::vector<uint8_t>& token) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The high half of the byte goes first and a leading zero is kept, so 0x0A gives "0a" and the
  // text is exactly twice as long as the token.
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
    // The limits are exclusive, and a value that is not a number fails them too, so such a place
    // stays "NULL". Latitude 31.5 with longitude 121.25 becomes "31.500000*121.250000".
    if (lat > -90 && lat < 90 && lon > -180 && lon < 180) area = formatDouble(lat) + "*" + formatDouble(lon);
  }
  std::string carrier = v.carrier && !v.carrier->empty() ? *v.carrier : "NULL";
  // Web-safe Base64 with its "=" padding kept.
  std::string provider = base64Encode(reinterpret_cast<const uint8_t*>(carrier.data()), carrier.size(), false);
  for (char& c : provider) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  // Any other number gives an empty value, yet the key is still sent.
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
  auto request = HTTPFormRequest::requestWithURL(url);
  request->setTimeOutSeconds(60);
  request->setDefaultResponseEncoding("UTF-8");
  request->setShouldAttemptPersistentConnection(false);
  // The request holds its completion block, so a strong pointer inside that block would form a
  // cycle and the request would never be freed.
  std::weak_ptr<HTTPFormRequest> weak = request;
  // Both run on the main thread; the request keeps itself alive while it runs.
  request->setCompletionBlock([weak, done] {
    auto r = weak.lock();
    if (done) done(r ? r->responseStatusCode() : 0, r ? r->responseString().value_or(std::string()) : std::string());
  });
  request->setFailedBlock([done] {
    if (done) done(0, std::string());
  });
  request->startAsynchronous();
}
