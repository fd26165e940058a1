#pragma once
// Whether the share server can be reached, watched for a screen that sends to it (the share and the
// account screens): a screen starts the watch when it appears and asks before each send.
#include <memory>
#include <string>

#include "platform/net/Reachability.h"

class ShareNetworkWatch {
 public:
  ShareNetworkWatch() = default;
  ShareNetworkWatch(const ShareNetworkWatch&) = delete;
  ShareNetworkWatch& operator=(const ShareNetworkWatch&) = delete;
  ~ShareNetworkWatch() { stop(); }

  // Watches the share server afresh. With no share server set the network counts as unreachable,
  // nothing is watched and nothing is ever sent; false then.
  bool start();
  void stop();
  bool reachable() const { return reachable_; }

  // Whether a share server is set at all.
  static bool serverSet();
  // Whether the device has a network connection now, whatever the share server.
  static bool deviceConnected();
  // The notice for a step refused because the share server cannot be reached: the screen's own
  // `offline` text when a server is set; with none set, that none is, since no network would help.
  static std::string refusalNotice(const std::string& offline);

 private:
  void changed(const void* object);

  bool reachable_ = false;
  std::shared_ptr<platform::Reachability> reach_;
};
