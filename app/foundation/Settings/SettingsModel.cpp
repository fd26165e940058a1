#include "app/foundation/Settings/SettingsModel.h"

#include <mutex>

#include "platform/foundation/UserDefaults.h"


using platform::NSUserDefaults;
using platform::Value;

namespace {
// Keys of the user-defaults store (shared with earlier releases: do not rename).
constexpr const char* kMusic = "IS_MUSIC_ON";
constexpr const char* kCameraSetup = "IS_CAMERA_SETUP";
constexpr const char* kNormalSave = "IS_NOMAL_SAVE";
constexpr const char* kFollowWe = "IS_FOLLOWWE";
constexpr const char* kSaveToSystemAlbum = "IS_SAVETOSYSTEMALBUM";
constexpr const char* kShareQuality = "SHARE_IAMGE_QUALITY";
constexpr const char* kProcessQuality = "PROCESS_IMAGE_QUALITY";
constexpr const char* kCameraMode = "CAMERA_MODE";
constexpr const char* kAidType = "CAMERA_AID_TYPE";
constexpr const char* kShowZoom = "CAMERA_SHOW_ZOOM";
constexpr const char* kFlashType = "CAMERA_FLASH_TYPE";
constexpr const char* kAlert = "SHOW_ALERT";
constexpr const char* kFirstUse = "first_enter_key_V2.2.1";
constexpr const char* kUDID = "UDID";
constexpr const char* kUpdater = "DICT_UPDATER";
constexpr const char* kSplash = "SPLASH_IMAGE_NAME";

// The mirrors are touched from the main thread and background queues.
std::mutex& fieldMutex() {
  static std::mutex m;
  return m;
}

NSUserDefaults& store() { return NSUserDefaults::standardUserDefaults(); }
}  // namespace

SettingsModel& SettingsModel::getInstance() {
  // A function-local static is made once even when two threads ask first.
  static SettingsModel instance;
  return instance;
}

bool SettingsModel::boolWithDefault(const char* key, bool def, bool& field) {
  Value v = store().objectForKey(key);
  std::lock_guard<std::mutex> lock(fieldMutex());
  if (!v.isNull()) {
    field = store().boolForKey(key);
    return field;
  }
  field = def;
  store().setBool(def, key);
  store().synchronize();
  return def;
}

uint32_t SettingsModel::unsignedWithDefault(const char* key, uint32_t def, uint32_t& field) {
  Value v = store().objectForKey(key);
  std::lock_guard<std::mutex> lock(fieldMutex());
  if (!v.isNull()) {
    field = static_cast<uint32_t>(store().integerForKey(key));
    return field;
  }
  field = def;
  store().setInteger(def, key);
  store().synchronize();
  return def;
}

int32_t SettingsModel::quality(const char* key, int32_t& field) {
  std::lock_guard<std::mutex> lock(fieldMutex());
  if (store().objectForKey(key).isNull()) {
    field = 1;
    store().setInteger(1, key);
    store().synchronize();
  }
  field = static_cast<int32_t>(store().integerForKey(key));
  return field;
}

std::optional<std::string> SettingsModel::stringNoDefault(const char* key, std::optional<std::string>& field) {
  auto s = store().stringForKey(key);
  std::lock_guard<std::mutex> lock(fieldMutex());
  field = s;
  return s;
}

void SettingsModel::setBoolValue(const char* key, bool v, bool& field) {
  {
    std::lock_guard<std::mutex> lock(fieldMutex());
    field = v;
  }
  store().setBool(v, key);
  store().synchronize();
}

void SettingsModel::setString(const char* key, const std::string& v, std::optional<std::string>& field) {
  {
    std::lock_guard<std::mutex> lock(fieldMutex());
    field = v;
  }
  store().setObject(Value(v), key);
  store().synchronize();
}

std::string SettingsModel::stringWithDefault(const char* key, const std::string& def) {
  if (auto s = store().stringForKey(key)) return *s;
  store().setObject(Value(def), key);
  store().synchronize();
  return def;
}

bool SettingsModel::bMusic() { return boolWithDefault(kMusic, true, bMusic_); }
void SettingsModel::setBMusic(bool v) { setBoolValue(kMusic, v, bMusic_); }
bool SettingsModel::bCameraSetup() { return boolWithDefault(kCameraSetup, false, bCameraSetup_); }
void SettingsModel::setBCameraSetup(bool v) { setBoolValue(kCameraSetup, v, bCameraSetup_); }
bool SettingsModel::bNormalSave() { return boolWithDefault(kNormalSave, true, bNormalSave_); }
void SettingsModel::setBNormalSave(bool v) { setBoolValue(kNormalSave, v, bNormalSave_); }
bool SettingsModel::isFollowWe() { return boolWithDefault(kFollowWe, true, isFollowWe_); }
void SettingsModel::setIsFollowWe(bool v) { setBoolValue(kFollowWe, v, isFollowWe_); }
bool SettingsModel::bSaveToSystemAlbum() { return boolWithDefault(kSaveToSystemAlbum, true, bSaveToSystemAlbum_); }
void SettingsModel::setBSaveToSystemAlbum(bool v) { setBoolValue(kSaveToSystemAlbum, v, bSaveToSystemAlbum_); }
bool SettingsModel::showZoom() { return boolWithDefault(kShowZoom, true, showZoom_); }
void SettingsModel::setShowZoom(bool v) { setBoolValue(kShowZoom, v, showZoom_); }

int32_t SettingsModel::shareImageQuality() { return quality(kShareQuality, shareImageQuality_); }
int32_t SettingsModel::processImageQuality() { return quality(kProcessQuality, processImageQuality_); }
void SettingsModel::setShareImageQuality(int32_t v) {
  {
    std::lock_guard<std::mutex> lock(fieldMutex());
    shareImageQuality_ = v;
  }
  store().setInteger(v, kShareQuality);
  store().synchronize();
}
void SettingsModel::setProcessImageQuality(int32_t v) {
  {
    std::lock_guard<std::mutex> lock(fieldMutex());
    processImageQuality_ = v;
  }
  store().setInteger(v, kProcessQuality);
  store().synchronize();
}

uint32_t SettingsModel::cameraMode() { return unsignedWithDefault(kCameraMode, 1, cameraMode_); }
uint32_t SettingsModel::aidType() { return unsignedWithDefault(kAidType, 0, aidType_); }
uint32_t SettingsModel::flashType() { return unsignedWithDefault(kFlashType, 1, flashType_); }
namespace {
void setUnsigned(const char* key, uint32_t v, uint32_t& field) {
  {
    std::lock_guard<std::mutex> lock(fieldMutex());
    field = v;
  }
  store().setInteger(v, key);
  store().synchronize();
}
}  // namespace
void SettingsModel::setCameraMode(uint32_t v) { setUnsigned(kCameraMode, v, cameraMode_); }
void SettingsModel::setAidType(uint32_t v) { setUnsigned(kAidType, v, aidType_); }
void SettingsModel::setFlashType(uint32_t v) { setUnsigned(kFlashType, v, flashType_); }

std::optional<std::string> SettingsModel::alertKey() { return stringNoDefault(kAlert, alertKey_); }
void SettingsModel::setAlertKey(const std::string& v) { setString(kAlert, v, alertKey_); }
std::optional<std::string> SettingsModel::firstUseString() { return stringNoDefault(kFirstUse, firstUseString_); }
void SettingsModel::setFirstUseString(const std::string& v) { setString(kFirstUse, v, firstUseString_); }
std::optional<std::string> SettingsModel::UDIDString() { return stringNoDefault(kUDID, UDIDString_); }
void SettingsModel::setUDIDString(const std::string& v) { setString(kUDID, v, UDIDString_); }
std::optional<std::string> SettingsModel::strSplashImageName() { return stringNoDefault(kSplash, strSplashImageName_); }
void SettingsModel::setStrSplashImageName(const std::string& v) { setString(kSplash, v, strSplashImageName_); }

std::optional<platform::Dictionary> SettingsModel::updaterDictionary() {
  auto d = store().dictionaryForKey(kUpdater);
  std::lock_guard<std::mutex> lock(fieldMutex());
  updaterDictionary_ = d;
  return d;
}
void SettingsModel::setUpdaterDictionary(const platform::Dictionary& v) {
  {
    std::lock_guard<std::mutex> lock(fieldMutex());
    updaterDictionary_ = v;
  }
  store().setObject(Value(v), kUpdater);
  store().synchronize();
}

std::string SettingsModel::usageStatisticsAppKey() {
  return stringWithDefault(kSettingsKeyUsageStatisticsAppKey, kDefaultUsageStatisticsAppKey);
}
void SettingsModel::setUsageStatisticsAppKey(const std::string& v) {
  store().setObject(Value(v), kSettingsKeyUsageStatisticsAppKey);
  store().synchronize();
}
std::string SettingsModel::recommendServerAddress() {
  return store().stringForKey(kSettingsKeyRecommendServer).value_or(std::string());
}
void SettingsModel::setRecommendServerAddress(const std::string& v) {
  store().setObject(Value(v), kSettingsKeyRecommendServer);
  store().synchronize();
}


namespace {
std::string storedString(const char* key) { return store().stringForKey(key).value_or(std::string()); }
void storeString(const char* key, const std::string& v) {
  store().setObject(Value(v), key);
  store().synchronize();
}
}  // namespace
std::string SettingsModel::shareApiAddress() { return storedString(kSettingsKeyShareApi); }
void SettingsModel::setShareApiAddress(const std::string& v) { storeString(kSettingsKeyShareApi, v); }
std::string SettingsModel::shareOtherApiAddress() { return storedString(kSettingsKeyShareOtherApi); }
void SettingsModel::setShareOtherApiAddress(const std::string& v) { storeString(kSettingsKeyShareOtherApi, v); }
std::string SettingsModel::shareNewApiAddress() { return storedString(kSettingsKeyShareNewApi); }
void SettingsModel::setShareNewApiAddress(const std::string& v) { storeString(kSettingsKeyShareNewApi, v); }
std::string SettingsModel::shareLoginProxyAddress() { return storedString(kSettingsKeyShareLoginProxy); }
void SettingsModel::setShareLoginProxyAddress(const std::string& v) { storeString(kSettingsKeyShareLoginProxy, v); }
std::string SettingsModel::shareServiceKey() {
  return stringWithDefault(kSettingsKeyShareServiceKey, kDefaultShareServiceKey);
}
void SettingsModel::setShareServiceKey(const std::string& v) { storeString(kSettingsKeyShareServiceKey, v); }
