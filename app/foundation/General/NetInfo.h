#pragma once
// Kind of network connection and the device's IPv4 address.
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Reachability.h"

class NetInfo {
 public:
  static NetInfo& getNetInfo();

  // 0 none, 1 cellular, 2 Wi-Fi (platform::NetworkStatusNone / WWAN / WiFi): the internet
  // connection's status now, from a reachability monitor made for this call.
  int getNetType() const;
  // The address of the Wi-Fi ("en0") or cellular ("pdp_ip0") interface, the later listed winning;
  // empty optional when neither has one. (It used to answer the word "error" in place of an
  // address, which callers could take for one.)
  std::optional<std::string> getIPAddress() const;

  // One interface of the system's list, as the two answers above read it.
  struct Interface {
    std::string name;
    std::string ipv4;  // dotted; empty when the entry has no IPv4 address
    bool up = true;
    bool loopback = false;
  };
  static std::optional<std::string> ipAddressFromInterfaces(const std::vector<Interface>& list);

 private:
  NetInfo() = default;
};
