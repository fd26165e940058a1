// Interfaces from getifaddrs, the connection kind derived from them, and host monitors polled on
// the main run loop.
#include "platform/net/Reachability.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// Decides the connection kind from three sources in order: a test override, an environment
// variable, then the system's interfaces. The overrides are function-local statics shared through
// this mutex, which is not recursive, so it is released before the code calls another function
// that takes it. Monitors sit as weak pointers in one registry on the main run loop, where a
// one-second timer re-reads the state and each started monitor posts a notification when its own
// last reported value differs.
std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}
std::optional<NetworkStatus>& statusOverride() {
  static std::optional<NetworkStatus> s;
  return s;
}
std::optional<std::vector<NetworkInterface>>& interfacesOverride() {
  static std::optional<std::vector<NetworkInterface>> s;
  return s;
}

// "wwan0" matches and counts as mobile broadband, while "wlan0" does not start with "ww" and is
// numbered among the "en" interfaces.
bool isCellularName(const std::string& n) { return hasPrefix(n, "ww") || hasPrefix(n, "ppp") || hasPrefix(n, "rmnet"); }

std::vector<NetworkInterface> fromEnvironment(const char* listing) {
  std::vector<NetworkInterface> out;
  for (const auto& item : componentsSeparatedByString(listing, ",")) {
    auto eq = item.find('=');
    if (eq == std::string::npos) continue;
    NetworkInterface i;
    i.name = trim(item.substr(0, eq));
    i.systemName = i.name;
    i.ipv4 = trim(item.substr(eq + 1));
    in_addr probe{};
    if (i.name.empty() || inet_pton(AF_INET, i.ipv4.c_str(), &probe) != 1) continue;
    out.push_back(i);
  }
  return out;
}

}  // namespace

void setNetworkOverrideForTesting(std::optional<NetworkStatus> status) {
  {
    // The inner scope ends the lock before the poll is queued, since polling reads the status and
    // takes the same mutex.
    std::lock_guard<std::mutex> lock(overrideMutex());
    statusOverride() = status;
  }
  RunLoop::main().post([] { Reachability::pollNow(); });
}

void setInterfacesOverrideForTesting(std::optional<std::vector<NetworkInterface>> interfaces) {
  std::lock_guard<std::mutex> lock(overrideMutex());
  interfacesOverride() = std::move(interfaces);
}

std::vector<NetworkInterface> networkInterfaces() {
  {
    std::lock_guard<std::mutex> lock(overrideMutex());
    if (interfacesOverride()) return *interfacesOverride();
  }
  // An empty variable counts as unset. The listing is parsed afresh on each call.
  if (const char* env = std::getenv("VORANDEL_INTERFACES"); env && *env) return fromEnvironment(env);
  std::vector<NetworkInterface> out;
  ifaddrs* list = nullptr;
  // A failed query gives an empty list, which currentNetworkStatus reads as not reachable.
  if (getifaddrs(&list) != 0) return out;
  int en = 0, pdp = 0;
  std::vector<std::pair<std::string, std::string>> named;  // system name -> phone name
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
    std::string sys = a->ifa_name;
    std::string phone;
    // getifaddrs lists an interface once per address, so a system name seen before keeps its phone
    // name. Without this, a second address on eth0 would turn it into en1. For example, lo, eth0,
    // wwan0, eth1 become lo0, en0, pdp_ip0, en1.
    for (const auto& [s, p] : named)
      if (s == sys) phone = p;
    if (phone.empty()) {
      if (a->ifa_flags & IFF_LOOPBACK) phone = "lo0";
      else if (isCellularName(sys)) phone = "pdp_ip" + std::to_string(pdp++);
      else phone = "en" + std::to_string(en++);
      named.emplace_back(sys, phone);
    }
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
    out.push_back(NetworkInterface{phone, sys, buf, (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING)});
  }
  freeifaddrs(list);
  return out;
}

NetworkStatus currentNetworkStatus() {
  {
    std::lock_guard<std::mutex> lock(overrideMutex());
    if (statusOverride()) return *statusOverride();
  }
  // A value other than the four tested here falls through to the interface list.
  if (const char* env = std::getenv("VORANDEL_NETWORK"); env && *env) {
    std::string v = lowercaseString(env);
    if (v == "none") return NotReachable;
    if (v == "cellular" || v == "wwan") return ReachableViaWWAN;
    if (v == "wifi") return ReachableViaWiFi;
  }
  bool cellular = false;
  // Wi-Fi wins whatever the order: an "en" interface that is up returns at once, while a cellular
  // one is only remembered, because a later entry may still be Wi-Fi.
  for (const auto& i : networkInterfaces()) {
    if (!i.up || i.name == "lo0") continue;
    if (hasPrefix(i.name, "en")) return ReachableViaWiFi;
    if (hasPrefix(i.name, "pdp_ip")) cellular = true;
  }
  return cellular ? ReachableViaWWAN : NotReachable;
}

// ---------------------------------------------------------------------------------------------

struct ReachabilityRegistry {
  std::vector<std::weak_ptr<Reachability>> monitors;
  RunLoop::TimerId timer = 0;
  static ReachabilityRegistry& get() {
    static ReachabilityRegistry r;
    return r;
  }
  void arm() {
    if (timer) return;
    timer = RunLoop::main().schedule(1.0, [this] {
      // Cleared before polling because arm() does nothing while a timer is set. When no monitors
      // remain it stays 0, and the next startNotifier arms it again.
      timer = 0;
      Reachability::pollNow();
      if (!monitors.empty()) arm();
    });
  }
};

Reachability::Reachability(std::string host) : host_(std::move(host)) {}

Reachability::~Reachability() = default;

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(const std::string& host) {
  return std::make_shared<Reachability>(host);
}

// The empty host matches none of the loopback names, so the status is that of the machine's
// connection.
std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  return std::make_shared<Reachability>(std::string());
}

NetworkStatus Reachability::currentReachabilityStatus() const {
  // A fixed connection kind (the test override or VORANDEL_NETWORK) holds for every host, the
  // loopback included, so "no network" paths can be tried against a server on 127.0.0.1.
  {
    std::lock_guard<std::mutex> lock(overrideMutex());
    if (statusOverride()) return *statusOverride();
  }
  if (const char* env = std::getenv("VORANDEL_NETWORK"); env && *env) return currentNetworkStatus();
  std::string h = lowercaseString(host_);
  if (h == "localhost" || hasPrefix(h, "127.") || h == "::1") return ReachableViaWiFi;
  return currentNetworkStatus();
}

// The monitor must be owned by a shared_ptr, since shared_from_this throws otherwise. The queued
// block holds only a weak pointer, and it gives up if the monitor has died or been stopped by the
// time it runs.
bool Reachability::startNotifier() {
  if (started_) return true;
  started_ = true;
  auto self = shared_from_this();
  std::weak_ptr<Reachability> weak = self;
  auto post = [weak] {
    auto& reg = ReachabilityRegistry::get();
    auto me = weak.lock();
    if (!me || !me->started_) return;
    reg.monitors.push_back(weak);
    // Forced, so a first report goes out even if the state equals the one reported before an
    // earlier stop.
    me->check(true);
    reg.arm();
  };
  RunLoop::main().post(post);
  return true;
}

void Reachability::stopNotifier() {
  started_ = false;
  auto& reg = ReachabilityRegistry::get();
  // The list is edited here only on the main thread. From another thread the entry stays, and
  // pollNow passes over it because started_ is false.
  if (RunLoop::isMainThread())
    std::erase_if(reg.monitors, [this](const std::weak_ptr<Reachability>& w) {
      auto p = w.lock();
      return !p || p.get() == this;
    });
}

void Reachability::check(bool force) {
  int now = currentReachabilityStatus();
  if (!force && now == lastReported_) return;
  // Stored before posting, so an observer that polls again does not set off a second report of the
  // same state.
  lastReported_ = now;
  NSNotificationCenter::defaultCenter().postNotificationName(kReachabilityChangedNotification, this);
}

void Reachability::pollNow() {
  auto& reg = ReachabilityRegistry::get();
  // A copy, because an observer may call stopNotifier and erase from the registry during the loop.
  // Testing started_ again skips a monitor stopped that way, and `m` keeps the current one alive
  // through its check.
  auto monitors = reg.monitors;
  std::erase_if(reg.monitors, [](const std::weak_ptr<Reachability>& w) { return w.expired(); });
  for (auto& w : monitors)
    if (auto m = w.lock(); m && m->started_) m->check(false);
}

}  // namespace platform
