/*
 * Checks how hardware model codes turn into names and how one IP address is picked from a list of
 * interfaces. Both lookups take their input as arguments, so most checks do not depend on the
 * machine. The rest go through process-wide overrides for the model code and the network status,
 * which are reset before the test ends so that later tests do not see them.
 */
#include "app/foundation/General/NetInfo.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "foundation_test_support.h"

TEST(UIDeviceHardware, ModelTable) {
  struct Case {
    const char* code;
    const char* display;  // nullptr: none
    const char* report;
  };
  // The whole code must match: iPhone5,2 has a display name while iPhone5,1 has none. A display
  // name does not imply a report name either, as iPod4,1 shows, so the two lookups are checked
  // apart.
  const Case cases[] = {
      {"iPhone1,1", "iPhone 1", "iPhone_1"},     {"iPhone1,2", "iPhone 3G", "iPhone_3G"},
      {"iPhone2,1", "iPhone 3GS", "iPhone_3GS"}, {"iPhone3,1", "iPhone 4", "iPhone_4"},
      {"iPhone4,1", "iPhone 4S", "iPhone_4S"},   {"iPod1,1", "iPod Touch", "iPod_Touch_1"},
      {"iPod2,1", "iPod Touch", "iPod_Touch_2"}, {"iPod4,1", "iPod Touch", nullptr},
      {"iPod5,1", "iPod Touch 5", nullptr},      {"iPad1,1", "iPad 1", "iPad_1"},
      {"iPhone5,2", "iPhone 5", nullptr},        {"iPhone5,1", nullptr, nullptr},
      {"iPad2,1", nullptr, nullptr},             {"x86_64", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto d = UIDeviceHardware::platformStringForCode(c.code);
    auto r = UIDeviceHardware::deviceStringForCode(c.code);
    EXPECT_EQ(d.has_value(), c.display != nullptr);
    if (c.display) { EXPECT_EQ(*d, c.display); }
    EXPECT_EQ(r.has_value(), c.report != nullptr);
    if (c.report) { EXPECT_EQ(*r, c.report); }
  }
  UIDeviceHardware::setPlatformForTesting("iPhone4,1");
  EXPECT_EQ(UIDeviceHardware::platformString().value_or(""), "iPhone 4S");
  UIDeviceHardware::setPlatformForTesting("");
}

TEST(NetInfo, GetIPAddressReturningErrorAsAnAddress) {
  using I = NetInfo::Interface;
  // Nothing usable: no address at all (it used to be the word "error").
  EXPECT_FALSE(NetInfo::ipAddressFromInterfaces({}).has_value());
  // A list holding just the loopback entry counts as nothing usable, like the empty list.
  EXPECT_FALSE(NetInfo::ipAddressFromInterfaces({I{"lo", "127.0.0.1", true, true}}).has_value());
  // Wi-Fi and cellular both up, cellular listed later: the later one wins.
  std::vector<I> both = {I{"en0", "192.0.2.10"}, I{"pdp_ip0", "198.51.100.7"}};
  EXPECT_EQ(NetInfo::ipAddressFromInterfaces(both).value_or(""), "198.51.100.7");
  for (auto status : {platform::NotReachable, platform::ReachableViaWWAN, platform::ReachableViaWiFi}) {
    platform::setNetworkOverrideForTesting(status);
    // The object is fetched again after each override, so its answer must follow the current
    // status, not the first one seen.
    EXPECT_EQ(NetInfo::getNetInfo().getNetType(), static_cast<int>(status));
  }
  platform::setNetworkOverrideForTesting(std::nullopt);
  // Comparing addresses shows one shared object; equal copies would fail.
  EXPECT_EQ(&NetInfo::getNetInfo(), &NetInfo::getNetInfo());
}
