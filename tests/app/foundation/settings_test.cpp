#include <cerrno>

#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "foundation_test_support.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"

using platform::NSUserDefaults;

TEST(SettingsModel, DefaultsAreWrittenOnFirstRead) {
  ftest::HomeFolder home;
  SettingsModel& s = SettingsModel::getInstance();
  struct Case {
    const char* key;
    std::function<int64_t()> read;
    int64_t expected;
  };
  const Case cases[] = {
      {"IS_MUSIC_ON", [&] { return s.bMusic(); }, 1},
      {"IS_CAMERA_SETUP", [&] { return s.bCameraSetup(); }, 0},
      {"IS_NOMAL_SAVE", [&] { return s.bNormalSave(); }, 1},
      {"IS_FOLLOWWE", [&] { return s.isFollowWe(); }, 1},
      {"IS_SAVETOSYSTEMALBUM", [&] { return s.bSaveToSystemAlbum(); }, 1},
      {"CAMERA_SHOW_ZOOM", [&] { return s.showZoom(); }, 1},
      {"SHARE_IAMGE_QUALITY", [&] { return s.shareImageQuality(); }, 1},
      {"PROCESS_IMAGE_QUALITY", [&] { return s.processImageQuality(); }, 1},
      {"CAMERA_MODE", [&] { return s.cameraMode(); }, 1},
      {"CAMERA_AID_TYPE", [&] { return s.aidType(); }, 0},
      {"CAMERA_FLASH_TYPE", [&] { return s.flashType(); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey(c.key).isNull());
    EXPECT_EQ(c.read(), c.expected);
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().objectForKey(c.key).isNull());
  }
  // The store reached the disk: a restarted app reads the same values.
  NSUserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey("CAMERA_FLASH_TYPE"), 1);
  EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey("IS_MUSIC_ON"));
}

TEST(SettingsModel, SettingsWithoutDefaultStayAbsent) {
  ftest::HomeFolder home;
  SettingsModel& s = SettingsModel::getInstance();
  EXPECT_FALSE(s.firstUseString().has_value());
  EXPECT_FALSE(s.alertKey().has_value());
  EXPECT_FALSE(s.UDIDString().has_value());
  EXPECT_FALSE(s.updaterDictionary().has_value());
  EXPECT_FALSE(s.strSplashImageName().has_value());
  EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey("first_enter_key_V2.2.1").isNull());
  s.setFirstUseString("nofirst");
  NSUserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(s.firstUseString().value_or(""), "nofirst");
}

TEST(SettingsModel, SettersFlushAndStoredValuesWin) {
  ftest::HomeFolder home;
  SettingsModel& s = SettingsModel::getInstance();
  NSUserDefaults::standardUserDefaults().setInteger(2, "PROCESS_IMAGE_QUALITY");
  EXPECT_EQ(s.processImageQuality(), 2);
  s.setBNormalSave(false);
  s.setFlashType(4);
  NSUserDefaults::resetStandardUserDefaults();  // a new process
  EXPECT_FALSE(s.bNormalSave());
  EXPECT_EQ(s.flashType(), 4u);
  // A value of another kind goes through the store's conversion.
  NSUserDefaults::standardUserDefaults().setObject(platform::Value("0"), "IS_MUSIC_ON");
  EXPECT_FALSE(s.bMusic());
}

TEST(SettingsModel, UsageStatisticsKeyBuiltIntoCode) {
  ftest::HomeFolder home;
  SettingsModel& s = SettingsModel::getInstance();
  // The key is a setting now, with the value the program used to carry.
  EXPECT_EQ(s.usageStatisticsAppKey(), "a9c06e2bd4f81ca5e7d2b9c6");
  EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey(kSettingsKeyUsageStatisticsAppKey).value_or(""),
            "a9c06e2bd4f81ca5e7d2b9c6");
  s.setUsageStatisticsAppKey("0123456789abcdef01234567");
  EXPECT_EQ(s.usageStatisticsAppKey(), "0123456789abcdef01234567");
  // The recommendation server is empty unless set.
  EXPECT_EQ(s.recommendServerAddress(), "");
}

// Server addresses and the service key given for a run (from the environment) are what the getters
// answer, and are never written into the settings: a settings file that refuses every write
// changes nothing, and the next run without them reads what the file kept.
TEST(SettingsModel, ValuesGivenForTheRunAreUsedAndNeverWritten) {
  ftest::HomeFolder home;
  SettingsModel& s = SettingsModel::getInstance();
  struct Case {
    const char* key;
    std::function<std::string()> read;
    std::string given;
  };
  const Case cases[] = {
      {kSettingsKeyRecommendServer, [&] { return s.recommendServerAddress(); }, "http://127.0.0.1:9/recommend/"},
      {kSettingsKeyShareApi, [&] { return s.shareApiAddress(); }, "http://127.0.0.1:9/index.php/"},
      {kSettingsKeyShareOtherApi, [&] { return s.shareOtherApiAddress(); }, "http://127.0.0.1:9/other/index.php/"},
      {kSettingsKeyShareNewApi, [&] { return s.shareNewApiAddress(); }, "http://127.0.0.1:9/"},
      {kSettingsKeyShareLoginProxy, [&] { return s.shareLoginProxyAddress(); }, "http://127.0.0.1:9/login"},
      {kSettingsKeyShareServiceKey, [&] { return s.shareServiceKey(); }, "run-key"},
  };
  {
    platform::AtomicWriteWatch refused([](platform::AtomicWriteStep, const std::string&) { return false; }, EROFS);
    for (const Case& c : cases) s.useForThisRun(c.key, c.given);
    for (const Case& c : cases) EXPECT_EQ(c.read(), c.given) << c.key;
  }
  NSUserDefaults::resetStandardUserDefaults();
  for (const Case& c : cases) EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey(c.key).isNull()) << c.key;
  s.forgetRunValues();
  EXPECT_EQ(s.shareApiAddress(), "");
  EXPECT_EQ(s.shareServiceKey(), kDefaultShareServiceKey);
}

// The device id that photo names carry stays the same within a run while the settings file refuses
// to keep it, and is the one the file keeps once it takes writes again.
TEST(SettingsModel, TheDeviceIdStaysTheSameWhileTheDiskRefusesIt) {
  ftest::HomeFolder home;
  auto idOfNewName = [] {
    const std::string name = ImagePathHelper::generateImageNameWithDate(platform::Date::date());
    ImagePathHelper::forgetPendingPhotoName(name);
    const size_t from = name.find('_') + 1;
    return name.substr(from, name.size() - 4 - from);  // "<stamp>_<id>.jpg"
  };
  std::vector<std::string> ids;
  {
    platform::AtomicWriteWatch full([](platform::AtomicWriteStep, const std::string&) { return false; }, ENOSPC);
    for (int i = 0; i < 3; ++i) ids.push_back(idOfNewName());
    EXPECT_FALSE(SettingsModel::getInstance().UDIDString().has_value());
  }
  ASSERT_FALSE(ids[0].empty());
  EXPECT_EQ(ids[1], ids[0]);
  EXPECT_EQ(ids[2], ids[0]);
  EXPECT_EQ(idOfNewName(), ids[0]);
  NSUserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(SettingsModel::getInstance().UDIDString(), ids[0]);
}
