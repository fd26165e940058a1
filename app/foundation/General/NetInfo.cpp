/*
 * Reports the kind of connection and picks the device's IPv4 address. getIPAddress takes a fresh
 * snapshot from systemInterfaces and leaves the choice to ipAddressFromInterfaces, which works on
 * a plain list and so can be run without the system. Nothing is cached, so an answer holds only
 * for the moment of the call.
 */
#include "app/foundation/General/NetInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

namespace {
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The phone names its Wi-Fi interface "en0" and its cellular one "pdp_ip0"; on this platform a
// wired or wireless interface stands for Wi-Fi and a WWAN modem for cellular.
bool isWifiName(const std::string& n) {
  // Matches names such as "eth0", "wlan0" and "enp3s0"; the loopback "lo" matches neither this
  // test nor the cellular one.
  return n == "en0" || startsWith(n, "eth") || startsWith(n, "wl") || startsWith(n, "enp") || startsWith(n, "ens");
}
bool isCellularName(const std::string& n) { return n == "pdp_ip0" || startsWith(n, "ww"); }

std::vector<NetInfo::Interface> systemInterfaces() {
  std::vector<NetInfo::Interface> out;
  ifaddrs* list = nullptr;
  // A failed query gives an empty list, which getIPAddress turns into an empty optional.
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    NetInfo::Interface i;
    i.name = a->ifa_name ? a->ifa_name : "";
    i.up = (a->ifa_flags & IFF_UP) != 0;
    i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    // The system lists one entry per address, and the address may be null. Entries of other
    // families stay in the list with an empty ipv4.
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
      char buf[INET_ADDRSTRLEN] = {0};
      auto* sin = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
      if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) i.ipv4 = buf;
    }
    out.push_back(std::move(i));
  }
  freeifaddrs(list);
  return out;
}
}  // namespace

NetInfo& NetInfo::getNetInfo() {
  static NetInfo instance;
  return instance;
}

std::optional<std::string> NetInfo::ipAddressFromInterfaces(const std::vector<Interface>& list) {
  std::optional<std::string> found;
  for (const auto& i : list)
    if (!i.ipv4.empty() && (isWifiName(i.name) || isCellularName(i.name))) found = i.ipv4;
  return found;
}

int NetInfo::getNetType() const {
  return static_cast<int>(platform::Reachability::reachabilityForInternetConnection()->currentReachabilityStatus());
}

std::optional<std::string> NetInfo::getIPAddress() const { return ipAddressFromInterfaces(systemInterfaces()); }
