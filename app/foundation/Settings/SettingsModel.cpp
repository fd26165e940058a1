/*
 * Keeps the app's settings in the user-defaults store, with copies of many of them in the object's
 * fields. Getters ask the store and refresh the field; setters write the store first and return
 * its SettingWrite, so the caller can see whether the write took. Switches, numbers and two of the
 * texts store their default on first read, while the other values report unset as an empty
 * optional or an empty string. For the server addresses and the share service key, a value given
 * for this run outranks the store and is held only in memory, under a mutex of its own.
 */
#include "app/foundation/Settings/SettingsModel.h"

#include <map>
#include <mutex>

#include "platform/foundation/UserDefaults.h"


using platform::NSUserDefaults;
using platform::Value;

namespace {
// Keys of the user-defaults store (shared with earlier releases: do not rename).
constexpr const char* kMusic = "IS_MUSIC_ON";
constexpr const char* kCameraSetup = "IS_CAMERA_SETUP";
// The spelling is part of the key, here and in "SHARE_IAMGE_QUALITY": under another spelling the
// saved choice would not be found, and the getter would store its default instead.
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

// Values given for this run only, by key.
std::mutex& runMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::string>& givenForRun() {
  static std::map<std::string, std::string> values;
  return values;
}
// Returns a copy made under the lock, so the caller's string survives a later forgetRunValues().
std::optional<std::string> givenForThisRun(const char* key) {
  std::lock_guard<std::mutex> lock(runMutex());
  auto it = givenForRun().find(key);
  if (it == givenForRun().end()) return std::nullopt;
  return it->second;
}
}  // namespace

// A second value for the same key replaces the first. Only getters that ask givenForThisRun() see
// it. While it is set, their setters still write the store, but the getters go on returning the
// run value until forgetRunValues().
void SettingsModel::useForThisRun(const char* key, const std::string& value) {
  std::lock_guard<std::mutex> lock(runMutex());
  givenForRun()[key] = value;
}

void SettingsModel::forgetRunValues() {
  std::lock_guard<std::mutex> lock(runMutex());
  givenForRun().clear();
}

SettingsModel& SettingsModel::getInstance() {
  // A function-local static is made once even when two threads ask first.
  static SettingsModel instance;
  return instance;
}

// Asking for the object first is what tells an unset key from a stored false. An unset key gets
// the default written to the store, so later reads find it there: the first bCameraSetup() on an
// empty store returns false and leaves a stored false behind.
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
    // The cast keeps the low 32 bits: a stored -1 would come back as 4294967295.
    field = static_cast<uint32_t>(store().integerForKey(key));
    return field;
  }
  field = def;
  store().setInteger(def, key);
  store().synchronize();
  return def;
}

// Works like the getters above with a fixed default of 1, but tests for the key under the lock and
// reads the store again after writing the default. The result is therefore what the store answers,
// not the 1 assigned just before.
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

// An unset key stays unset: nothing is written, and the mirror becomes empty along with the
// result.
std::optional<std::string> SettingsModel::stringNoDefault(const char* key, std::optional<std::string>& field) {
  auto s = store().stringForKey(key);
  std::lock_guard<std::mutex> lock(fieldMutex());
  field = s;
  return s;
}

// Each set writes the store's file at once (that is its flush); the mirror takes the value only
// when the file did.
SettingWrite SettingsModel::setBoolValue(const char* key, bool v, bool& field) {
  const SettingWrite w = store().setBool(v, key);
  std::lock_guard<std::mutex> lock(fieldMutex());
  if (w.inPlace()) field = v;
  return w;
}

SettingWrite SettingsModel::setString(const char* key, const std::string& v, std::optional<std::string>& field) {
  const SettingWrite w = store().setObject(Value(v), key);
  std::lock_guard<std::mutex> lock(fieldMutex());
  if (w.inPlace()) field = v;
  return w;
}

std::string SettingsModel::stringWithDefault(const char* key, const std::string& def) {
  // Tests presence, not content: a stored empty string is returned as it is and does not bring
  // back the default. There is no mirror here, so the field lock is not needed.
  if (auto s = store().stringForKey(key)) return *s;
  store().setObject(Value(def), key);
  store().synchronize();
  return def;
}

bool SettingsModel::bMusic() { return boolWithDefault(kMusic, true, bMusic_); }
SettingWrite SettingsModel::setBMusic(bool v) { return setBoolValue(kMusic, v, bMusic_); }
// The one switch that is off by default.
bool SettingsModel::bCameraSetup() { return boolWithDefault(kCameraSetup, false, bCameraSetup_); }
SettingWrite SettingsModel::setBCameraSetup(bool v) { return setBoolValue(kCameraSetup, v, bCameraSetup_); }
bool SettingsModel::bNormalSave() { return boolWithDefault(kNormalSave, true, bNormalSave_); }
SettingWrite SettingsModel::setBNormalSave(bool v) { return setBoolValue(kNormalSave, v, bNormalSave_); }
bool SettingsModel::isFollowWe() { return boolWithDefault(kFollowWe, true, isFollowWe_); }
SettingWrite SettingsModel::setIsFollowWe(bool v) { return setBoolValue(kFollowWe, v, isFollowWe_); }
bool SettingsModel::bSaveToSystemAlbum() { return boolWithDefault(kSaveToSystemAlbum, true, bSaveToSystemAlbum_); }
SettingWrite SettingsModel::setBSaveToSystemAlbum(bool v) { return setBoolValue(kSaveToSystemAlbum, v, bSaveToSystemAlbum_); }
bool SettingsModel::showZoom() { return boolWithDefault(kShowZoom, true, showZoom_); }
SettingWrite SettingsModel::setShowZoom(bool v) { return setBoolValue(kShowZoom, v, showZoom_); }

int32_t SettingsModel::shareImageQuality() { return quality(kShareQuality, shareImageQuality_); }
int32_t SettingsModel::processImageQuality() { return quality(kProcessQuality, processImageQuality_); }
namespace {
// T is deduced from both the value and the mirror, so the two must have the same type: int32_t for
// the qualities, uint32_t for the camera numbers. A mixed call does not compile.
template <class T>
SettingWrite setNumber(const char* key, T v, T& field) {
  const SettingWrite w = store().setInteger(v, key);
  std::lock_guard<std::mutex> lock(fieldMutex());
  if (w.inPlace()) field = v;
  return w;
}
}  // namespace
SettingWrite SettingsModel::setShareImageQuality(int32_t v) { return setNumber(kShareQuality, v, shareImageQuality_); }
SettingWrite SettingsModel::setProcessImageQuality(int32_t v) {
  return setNumber(kProcessQuality, v, processImageQuality_);
}

// No range is checked in these getters or their setters, so callers must cope with numbers they do
// not know.
uint32_t SettingsModel::cameraMode() { return unsignedWithDefault(kCameraMode, 1, cameraMode_); }
uint32_t SettingsModel::aidType() { return unsignedWithDefault(kAidType, 0, aidType_); }
uint32_t SettingsModel::flashType() { return unsignedWithDefault(kFlashType, 1, flashType_); }
SettingWrite SettingsModel::setCameraMode(uint32_t v) { return setNumber(kCameraMode, v, cameraMode_); }
SettingWrite SettingsModel::setAidType(uint32_t v) { return setNumber(kAidType, v, aidType_); }
SettingWrite SettingsModel::setFlashType(uint32_t v) { return setNumber(kFlashType, v, flashType_); }

std::optional<std::string> SettingsModel::alertKey() { return stringNoDefault(kAlert, alertKey_); }
SettingWrite SettingsModel::setAlertKey(const std::string& v) { return setString(kAlert, v, alertKey_); }
std::optional<std::string> SettingsModel::firstUseString() { return stringNoDefault(kFirstUse, firstUseString_); }
SettingWrite SettingsModel::setFirstUseString(const std::string& v) { return setString(kFirstUse, v, firstUseString_); }
std::optional<std::string> SettingsModel::UDIDString() { return stringNoDefault(kUDID, UDIDString_); }
SettingWrite SettingsModel::setUDIDString(const std::string& v) { return setString(kUDID, v, UDIDString_); }
std::optional<std::string> SettingsModel::strSplashImageName() { return stringNoDefault(kSplash, strSplashImageName_); }
SettingWrite SettingsModel::setStrSplashImageName(const std::string& v) { return setString(kSplash, v, strSplashImageName_); }

// Follows the rule of stringNoDefault(): an absent dictionary empties the mirror too, and no
// default is stored.
std::optional<platform::Dictionary> SettingsModel::updaterDictionary() {
  auto d = store().dictionaryForKey(kUpdater);
  std::lock_guard<std::mutex> lock(fieldMutex());
  updaterDictionary_ = d;
  return d;
}
SettingWrite SettingsModel::setUpdaterDictionary(const platform::Dictionary& v) {
  const SettingWrite w = store().setObject(Value(v), kUpdater);
  std::lock_guard<std::mutex> lock(fieldMutex());
  if (w.inPlace()) updaterDictionary_ = v;
  return w;
}

// The first read stores the default, so a later change of the constant reaches only stores that
// hold no value yet. Run values are not consulted here.
std::string SettingsModel::usageStatisticsAppKey() {
  return stringWithDefault(kSettingsKeyUsageStatisticsAppKey, kDefaultUsageStatisticsAppKey);
}
SettingWrite SettingsModel::setUsageStatisticsAppKey(const std::string& v) {
  return store().setObject(Value(v), kSettingsKeyUsageStatisticsAppKey);
}
// The run value comes first, then the stored one, then an empty string. Nothing is written, so an
// unset address stays unset.
std::string SettingsModel::recommendServerAddress() {
  if (auto v = givenForThisRun(kSettingsKeyRecommendServer)) return *v;
  return store().stringForKey(kSettingsKeyRecommendServer).value_or(std::string());
}
SettingWrite SettingsModel::setRecommendServerAddress(const std::string& v) {
  return store().setObject(Value(v), kSettingsKeyRecommendServer);
}


namespace {
// Gives the four share addresses the same order of sources as recommendServerAddress().
std::string storedString(const char* key) {
  if (auto v = givenForThisRun(key)) return *v;
  return store().stringForKey(key).value_or(std::string()); }
SettingWrite storeString(const char* key, const std::string& v) { return store().setObject(Value(v), key); }
}  // namespace
std::string SettingsModel::shareApiAddress() { return storedString(kSettingsKeyShareApi); }
SettingWrite SettingsModel::setShareApiAddress(const std::string& v) { return storeString(kSettingsKeyShareApi, v); }
std::string SettingsModel::shareOtherApiAddress() { return storedString(kSettingsKeyShareOtherApi); }
SettingWrite SettingsModel::setShareOtherApiAddress(const std::string& v) { return storeString(kSettingsKeyShareOtherApi, v); }
std::string SettingsModel::shareNewApiAddress() { return storedString(kSettingsKeyShareNewApi); }
SettingWrite SettingsModel::setShareNewApiAddress(const std::string& v) { return storeString(kSettingsKeyShareNewApi, v); }
std::string SettingsModel::shareLoginProxyAddress() { return storedString(kSettingsKeyShareLoginProxy); }
SettingWrite SettingsModel::setShareLoginProxyAddress(const std::string& v) { return storeString(kSettingsKeyShareLoginProxy, v); }
std::string SettingsModel::shareServiceKey() {
  // Returning here skips stringWithDefault(), so a run with a given key stores neither that key
  // nor the default.
  if (auto v = givenForThisRun(kSettingsKeyShareServiceKey)) return *v;
  return stringWithDefault(kSettingsKeyShareServiceKey, kDefaultShareServiceKey);
}
SettingWrite SettingsModel::setShareServiceKey(const std::string& v) { return storeString(kSettingsKeyShareServiceKey, v); }
