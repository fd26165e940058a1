#pragma once
// The device report sent to the recommendation server when the push token arrives: one POST
// with an empty body to "/Notifications/ReceiveDeviceInfor", every value in the query string.
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct DeviceReportValues {
  std::vector<uint8_t> token;
  // Location: nullopt when location services are off or denied.
  std::optional<std::pair<double, double>> coordinate;
  std::optional<std::string> carrier;  // the subscriber's provider name
  std::optional<std::string> deviceString;
  std::string osVersion;
  int screenWidthPixels = 0, screenHeightPixels = 0;
  int netType = 0;  // 0 none, 1 cellular, 2 Wi-Fi
};

inline constexpr const char* kDeviceReportPath = "/Notifications/ReceiveDeviceInfor";
inline constexpr const char* kClientVersionName = "vorandel_iphone_v2.2.1_zh";

// The token as hexadecimal digits, without brackets or spaces.
std::string deviceTokenHex(const std::vector<uint8_t>& token);
// The query: deviceToken, area, provider, deviceType, osVersion, pixel, network,
// clientVersionName, in this order. Every value is percent-escaped (values used to go into the
// address as they were, so a carrier or model name could add parameters or break the address).
std::string deviceReportQuery(const DeviceReportValues& values);
// The whole address, or empty optional when no server is set or the address cannot be formed.
std::optional<std::string> deviceReportURL(const std::string& server, const DeviceReportValues& values);

// Sends the POST in the background (60-second time-out, UTF-8 answers, no persistent connection)
// and calls `done` on the main thread with the HTTP status (0 when the request failed) and the
// answer text.
void sendDeviceReport(const std::string& url, std::function<void(int status, std::string body)> done);
