#pragma once
// Whether the share server can be reached, watched for a screen that sends to it (the share and the
// account screens): a screen starts the watch when it appears and asks before each send.
#include <memory>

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

 private:
  void changed(const void* object);

  bool reachable_ = false;
  std::shared_ptr<platform::Reachability> reach_;
};
