#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

#include <sys/stat.h>

#include <cerrno>

#include <optional>

namespace platform {

namespace {
std::mutex& standardMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<NSUserDefaults>& standardSlot() {
  static std::unique_ptr<NSUserDefaults> slot;
  return slot;
}
}  // namespace

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
  std::lock_guard<std::mutex> g(standardMutex());
  auto& slot = standardSlot();
  if (!slot) {
    std::string dir = libraryDirectory() + "/Preferences";
    NSFileManager::defaultManager().createDirectoryAtPath(dir, true);
    slot = std::make_unique<NSUserDefaults>(dir + "/com.vorandel.app.plist");
  }
  return *slot;
}

void NSUserDefaults::resetStandardUserDefaults() {
  std::lock_guard<std::mutex> g(standardMutex());
  standardSlot().reset();
}

NSUserDefaults::NSUserDefaults(std::string path) : path_(std::move(path)) {
  // What the atomic writes of the file left when a run was killed in the middle of one.
  removeLeftoverTemporaryFiles(path_);
  loadLocked();
}

bool NSUserDefaults::loadLocked() const {
  int error = 0;
  auto text = textOfFile(path_, &error);
  if (!text) {
    const int before = unread_;
    unread_ = 0;
    if (error == ENOENT) return true;
    if (error == EISDIR || error == EINVAL) {
      // A folder or anything else but a file in its place is none of ours: left alone, and every
      // write fails on it.
      loadError_ = path_ + ": not a file";
      logLine("user defaults: " + loadError_);
      return true;
    }
    // Refused for now (a failing disk, no descriptor left): nothing is said of what the file holds,
    // so it is kept as it is, and not written over before it was read.
    unread_ = error == kReadEndedEarly ? EIO : error;
    loadError_ = path_ + " " + cannotBeRead(error);
    // Said once while it lasts, not at every read of a value.
    if (before == 0) logLine("user defaults: " + loadError_ + "; the defaults serve until it can be read");
    return false;
  }
  loadError_.clear();
  // The settings hold service keys and tokens. A file an older version left readable by others
  // is closed to them now, not at the next change of a value, which may never come.
  std::string why;
  if (!restrictFileToOwner(path_, &why)) logLine("user defaults: " + why);
  PlistResult r = parsePropertyList(*text);
  if (r.ok() && r.value.isDictionary()) {
    values_ = *r.value.dictionary();
    return true;
  }
  loadError_ = r.ok() ? path_ + ": the top level is not a dictionary" : path_ + ": " + r.error;
  // Its bytes were read and are no settings: kept aside for inspection instead of written over.
  std::string aside = path_ + ".unreadable";
  NSFileManager::defaultManager().removeItemAtPath(aside);
  NSFileManager::defaultManager().moveItemAtPath(path_, aside);
  ::chmod(aside.c_str(), 0600);  // it may still hold keys
  logLine("user defaults: " + loadError_ + "; kept as " + aside);
  return true;
}

bool NSUserDefaults::readLocked() const { return unread_ == 0 || loadLocked(); }

const Value* NSUserDefaults::find(std::string_view key) const {
  if (const Value* v = values_.get(key)) return v;
  return registered_.get(key);
}

Value NSUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard<std::mutex> g(mutex_);
  readLocked();
  const Value* v = find(key);
  return v ? *v : Value();
}

bool NSUserDefaults::boolForKey(std::string_view key) const {
  std::lock_guard<std::mutex> g(mutex_);
  readLocked();
  const Value* v = find(key);
  return v && (v->isNumber() || v->isString()) && v->boolValue();
}

int64_t NSUserDefaults::integerForKey(std::string_view key) const {
  std::lock_guard<std::mutex> g(mutex_);
  readLocked();
  const Value* v = find(key);
  return v && (v->isNumber() || v->isString()) ? v->integerValue() : 0;
}

float NSUserDefaults::floatForKey(std::string_view key) const { return static_cast<float>(doubleForKey(key)); }

double NSUserDefaults::doubleForKey(std::string_view key) const {
  std::lock_guard<std::mutex> g(mutex_);
  readLocked();
  const Value* v = find(key);
  return v && (v->isNumber() || v->isString()) ? v->doubleValue() : 0.0;
}

std::optional<std::string> NSUserDefaults::stringForKey(std::string_view key) const {
  std::lock_guard<std::mutex> g(mutex_);
  readLocked();
  const Value* v = find(key);
  if (!v || !(v->isString() || v->isNumber())) return std::nullopt;
  return v->stringValue();
}

std::optional<Array> NSUserDefaults::arrayForKey(std::string_view key) const {
  std::lock_guard<std::mutex> g(mutex_);
  readLocked();
  const Value* v = find(key);
  if (!v || !v->isArray()) return std::nullopt;
  return *v->array();
}

std::optional<Dictionary> NSUserDefaults::dictionaryForKey(std::string_view key) const {
  std::lock_guard<std::mutex> g(mutex_);
  readLocked();
  const Value* v = find(key);
  if (!v || !v->isDictionary()) return std::nullopt;
  return *v->dictionary();
}

std::optional<Data> NSUserDefaults::dataForKey(std::string_view key) const {
  std::lock_guard<std::mutex> g(mutex_);
  readLocked();
  const Value* v = find(key);
  if (!v || !v->isData()) return std::nullopt;
  return *v->data();
}

PlistWrite NSUserDefaults::setObject(Value value, std::string_view key) {
  std::lock_guard<std::mutex> g(mutex_);
  // Written before the file was read, every setting in it would be lost.
  if (!readLocked()) return notRead();
  const Value* was = values_.get(key);
  std::optional<Value> before = was ? std::optional<Value>(*was) : std::nullopt;
  if (value.isNull()) values_.remove(key);
  else values_.set(key, std::move(value));
  PlistWrite w = writeLocked();
  // A value the file did not take is not the setting: the next start would read the old one.
  if (!w.inPlace()) {
    if (before) values_.set(key, std::move(*before));
    else values_.remove(key);
  }
  return w;
}

PlistWrite NSUserDefaults::setBool(bool value, std::string_view key) { return setObject(Value(value), key); }
PlistWrite NSUserDefaults::setInteger(int64_t value, std::string_view key) { return setObject(Value(value), key); }
PlistWrite NSUserDefaults::setFloat(float value, std::string_view key) {
  return setObject(Value(static_cast<double>(value)), key);
}
PlistWrite NSUserDefaults::setDouble(double value, std::string_view key) { return setObject(Value(value), key); }
PlistWrite NSUserDefaults::removeObjectForKey(std::string_view key) { return setObject(Value(), key); }

void NSUserDefaults::registerDefaults(const Dictionary& defaults) {
  std::lock_guard<std::mutex> g(mutex_);
  for (size_t i = 0; i < defaults.size(); ++i) registered_.set(defaults.keyAt(i), defaults.valueAt(i));
}

bool NSUserDefaults::synchronize() {
  std::lock_guard<std::mutex> g(mutex_);
  if (!readLocked()) return false;
  return writeLocked().written();
}

PlistWrite NSUserDefaults::notRead() const {
  PlistWrite w;
  w.kind = PlistWrite::Kind::NotWritten;
  w.error = unread_;
  logLine("user defaults: " + path_ + " is not written: it could not be read first");
  return w;
}

PlistWrite NSUserDefaults::writeLocked() {
  // The settings hold service keys and tokens: readable by this user only.
  PlistWrite w = writePropertyListFileWhole(Value(values_), path_, 0600);
  if (!w.written())
    logLine("user defaults: cannot write " + path_ + " (" + w.reason() + ")" +
            (w.inPlace() ? ": in place, but its folder could not be flushed" : ": the file is as it was"));
  return w;
}

Dictionary NSUserDefaults::dictionaryRepresentation() const {
  std::lock_guard<std::mutex> g(mutex_);
  readLocked();
  Dictionary out = registered_;
  for (size_t i = 0; i < values_.size(); ++i) out.set(values_.keyAt(i), values_.valueAt(i));
  return out;
}

}  // namespace platform
