#pragma once
// What the share, friends and account screen tests stand on: a home folder of their own, the
// loopback share servers the app's settings point at, a network that answers, the tokens' clock
// stopped at `now`, and a headless host to show the screen `vc` in.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/foundation_test_support.h"
#include "app/share/QXShareService.h"
#include "app/share/ShareClock.h"
#include "app/share/TokenExpiry.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Reachability.h"
#include "platform/ui/host.h"
#include "share_fixture.h"

namespace sharetest {

template <class Screen>
class ShareScreenTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    QXShareService::releaseShareService();
    server.installSettings();
    platform::setNetworkOverrideForTesting(platform::ReachableViaWiFi);
    setShareNowTimeSource([this] { return now; });
    host = std::make_unique<platform::HeadlessHost>();
  }
  void TearDown() override {
    vc.reset();
    host.reset();
    platform::RunLoop::main().reset();
    platform::setNetworkOverrideForTesting(std::nullopt);
    setShareNowTimeSource(nullptr);
    QXShareService::releaseShareService();
  }
  // Logs the platforms in, with an expiry a day ahead.
  void login(std::initializer_list<SharePlatformID> ids) {
    std::vector<TokenExpiryChange> changes;
    for (auto sid : ids) {
      QXShareService::getInstance()->setTokenBySID(sid, "tok" + std::to_string(sid));
      TokenExpiryChange& change = changes.emplace_back();
      change.sid = sid;
      change.value = platform::Value(static_cast<int64_t>(now) + 86400);
    }
    updateTokenExpiryFile(changes);
  }

  ftest::HomeFolder home;
  ShareFixtureServer server;
  double now = 1'800'000'000;
  std::unique_ptr<platform::HeadlessHost> host;
  std::shared_ptr<Screen> vc;
};

}  // namespace sharetest
