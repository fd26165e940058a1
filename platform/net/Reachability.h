#pragma once
// Network state from the machine's real interfaces: the interface list with phone-style names
// (getifaddrs), the kind of connection (none, cellular, Wi-Fi) and a reachability monitor for a
// host name that posts a change notification.
//
// Names: a wireless or wired interface that is up becomes "en0", "en1"...; a mobile broadband one
// ("ww*", "ppp*", "wwan*") "pdp_ip0"...; the loopback "lo0". A wired link counts as Wi-Fi (a fast,
// unmetered connection is what the app means by it).
//
// Configuration: VORANDEL_NETWORK = "none", "cellular" or "wifi" fixes the connection kind;
// VORANDEL_INTERFACES = "en0=192.168.1.5,pdp_ip0=10.1.2.3" replaces the interface list. Tests set
// the same through setNetworkOverrideForTesting / setInterfacesOverrideForTesting.
//
// The override (or VORANDEL_NETWORK) holds for every host, the loopback included: a test can take
// the network away from a 127.0.0.1 server. Without one, the loopback is always reachable.
//
// What this stand-in leaves out: resolving the host name (a host is reachable when the machine
// has a connection, or the host is the loopback), per-route reachability flags.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum NetworkStatus { NotReachable = 0, ReachableViaWWAN = 1, ReachableViaWiFi = 2 };
// The app's names for the same values.
inline constexpr int NetworkStatusNone = NotReachable;
inline constexpr int NetworkStatusWWAN = ReachableViaWWAN;
inline constexpr int NetworkStatusWiFi = ReachableViaWiFi;

inline constexpr const char* kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

struct NetworkInterface {
  std::string name;         // phone-style name ("en0", "pdp_ip0", "lo0")
  std::string systemName;   // the machine's own name ("wlan0", "eth0"...)
  std::string ipv4;         // dotted decimal
  bool up = true;
};

// The IPv4 interfaces in the system's order (getifaddrs).
std::vector<NetworkInterface> networkInterfaces();
// The kind of connection the machine has now.
NetworkStatus currentNetworkStatus();

void setNetworkOverrideForTesting(std::optional<NetworkStatus> status);
void setInterfacesOverrideForTesting(std::optional<std::vector<NetworkInterface>> interfaces);

class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  static std::shared_ptr<Reachability> reachabilityWithHostName(const std::string& host);
  static std::shared_ptr<Reachability> reachabilityForInternetConnection();
  explicit Reachability(std::string host);
  ~Reachability();
  // Starts watching: the first report comes asynchronously on the main thread, then one per change
  // (the kReachabilityChangedNotification with this monitor as the object).
  bool startNotifier();
  void stopNotifier();
  // Read now. 0 when not reachable.
  NetworkStatus currentReachabilityStatus() const;
  const std::string& hostName() const { return host_; }
  // Tests: check the state now and post when it changed (the watcher does this every second).
  static void pollNow();

 private:
  std::string host_;
  bool started_ = false;
  int lastReported_ = -1;
  void check(bool force);
  friend struct ReachabilityRegistry;
};

}  // namespace platform
