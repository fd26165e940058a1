#pragma once
// The user's settings and a few remembered values, all kept in the user-defaults store. Every
// getter reads the store; a getter with a default writes it the first time the key is missing;
// every setter writes and flushes before it returns and says how that went: a value the store's
// file did not take is not kept, so the getters go on returning what is stored (see
// NSUserDefaults::setObject), and the screen that set it tells the person.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

// How a setter's write went.
using SettingWrite = platform::PlistWrite;


class SettingsModel {
 public:
  static SettingsModel& getInstance();

  bool bMusic();
  [[nodiscard]] SettingWrite setBMusic(bool v);
  bool bCameraSetup();
  [[nodiscard]] SettingWrite setBCameraSetup(bool v);
  bool bNormalSave();
  [[nodiscard]] SettingWrite setBNormalSave(bool v);
  bool isFollowWe();
  [[nodiscard]] SettingWrite setIsFollowWe(bool v);
  bool bSaveToSystemAlbum();
  [[nodiscard]] SettingWrite setBSaveToSystemAlbum(bool v);
  bool showZoom();
  [[nodiscard]] SettingWrite setShowZoom(bool v);

  int32_t shareImageQuality();
  [[nodiscard]] SettingWrite setShareImageQuality(int32_t v);
  int32_t processImageQuality();
  [[nodiscard]] SettingWrite setProcessImageQuality(int32_t v);

  uint32_t cameraMode();
  [[nodiscard]] SettingWrite setCameraMode(uint32_t v);
  uint32_t aidType();
  [[nodiscard]] SettingWrite setAidType(uint32_t v);
  uint32_t flashType();
  [[nodiscard]] SettingWrite setFlashType(uint32_t v);

  // No default: empty when the key is absent; setting nullopt removes nothing but stores nothing.
  std::optional<std::string> alertKey();
  [[nodiscard]] SettingWrite setAlertKey(const std::string& v);
  std::optional<std::string> firstUseString();
  [[nodiscard]] SettingWrite setFirstUseString(const std::string& v);
  std::optional<std::string> UDIDString();
  [[nodiscard]] SettingWrite setUDIDString(const std::string& v);
  std::optional<std::string> strSplashImageName();
  [[nodiscard]] SettingWrite setStrSplashImageName(const std::string& v);
  std::optional<platform::Dictionary> updaterDictionary();
  [[nodiscard]] SettingWrite setUpdaterDictionary(const platform::Dictionary& v);

  // Server settings. The usage-statistics application key used to be built into the program; it
  // now lives in the store with the same value as its default. The recommendation server's base
  // address is empty by default, which means the device report is not sent at all.
  std::string usageStatisticsAppKey();
  [[nodiscard]] SettingWrite setUsageStatisticsAppKey(const std::string& v);
  std::string recommendServerAddress();
  [[nodiscard]] SettingWrite setRecommendServerAddress(const std::string& v);

  // The share servers. Their addresses are empty by default, which means sharing reports the
  // network as unreachable and sends nothing. The service key used to be built into the program;
  // it now lives in the store with the same value as its default.
  // Base of the per-platform API for platform ids 0 to 4 (ends in "index.php/").
  std::string shareApiAddress();
  [[nodiscard]] SettingWrite setShareApiAddress(const std::string& v);
  // Base of the per-platform API for every other platform id (ends in "index.php/").
  std::string shareOtherApiAddress();
  [[nodiscard]] SettingWrite setShareOtherApiAddress(const std::string& v);
  // Host root of the upload and the batch post (ends in "/").
  std::string shareNewApiAddress();
  [[nodiscard]] SettingWrite setShareNewApiAddress(const std::string& v);
  // The one login page the web view may load itself (compared as the whole address).
  std::string shareLoginProxyAddress();
  [[nodiscard]] SettingWrite setShareLoginProxyAddress(const std::string& v);
  std::string shareServiceKey();
  [[nodiscard]] SettingWrite setShareServiceKey(const std::string& v);

  // A server address or the service key given for this run (from the environment): its getter
  // returns it and nothing is written, so a settings file that refuses writes changes nothing.
  void useForThisRun(const char* key, const std::string& value);
  void forgetRunValues();

  SettingsModel(const SettingsModel&) = delete;
  SettingsModel& operator=(const SettingsModel&) = delete;

 private:
  SettingsModel() = default;
  bool boolWithDefault(const char* key, bool def, bool& field);
  uint32_t unsignedWithDefault(const char* key, uint32_t def, uint32_t& field);
  int32_t quality(const char* key, int32_t& field);
  std::optional<std::string> stringNoDefault(const char* key, std::optional<std::string>& field);
  [[nodiscard]] SettingWrite setBoolValue(const char* key, bool v, bool& field);
  [[nodiscard]] SettingWrite setString(const char* key, const std::string& v, std::optional<std::string>& field);
  std::string stringWithDefault(const char* key, const std::string& def);

  // Mirrors of the last value read or written; the store is authoritative.
  bool bMusic_ = true, bCameraSetup_ = false, bNormalSave_ = true, isFollowWe_ = true;
  bool bSaveToSystemAlbum_ = true, showZoom_ = true;
  int32_t shareImageQuality_ = 1, processImageQuality_ = 1;
  uint32_t cameraMode_ = 1, aidType_ = 0, flashType_ = 1;
  std::optional<std::string> alertKey_, firstUseString_, UDIDString_, strSplashImageName_;
  std::optional<platform::Dictionary> updaterDictionary_;
};

// Keys of the store.
inline constexpr const char* kSettingsKeyUsageStatisticsAppKey = "USAGE_STATISTICS_APP_KEY";
inline constexpr const char* kSettingsKeyRecommendServer = "RECOMMEND_SERVER_ADDRESS";
// The application key's value, unchanged from earlier releases.
inline constexpr const char* kDefaultUsageStatisticsAppKey = "a9c06e2bd4f81ca5e7d2b9c6";
inline constexpr const char* kSettingsKeyShareApi = "SHARE_API_ADDRESS";
inline constexpr const char* kSettingsKeyShareOtherApi = "SHARE_OTHER_API_ADDRESS";
inline constexpr const char* kSettingsKeyShareNewApi = "SHARE_NEW_API_ADDRESS";
inline constexpr const char* kSettingsKeyShareLoginProxy = "SHARE_LOGIN_PROXY_ADDRESS";
inline constexpr const char* kSettingsKeyShareServiceKey = "SHARE_SERVICE_KEY";
// The share service key's value, unchanged from earlier releases (agreed with the share server).
inline constexpr const char* kDefaultShareServiceKey = "4817qTzRvKmWbLpN";

