#pragma once
// User defaults: one plist file, <VORANDEL_HOME>/Library/Preferences/<domain>.plist, readable by
// this user only (it holds service keys).
//
// What this stand-in leaves out: the argument and global domains, registered defaults in other
// processes, key-value observing of defaults. Every set writes the file at once (atomically), so
// synchronize() only re-writes. A file whose bytes are no settings is kept aside and not
// overwritten; one that cannot be read now (its open or a read refused) is left as it is, read
// again at each use, and no set writes it until it could be read (such a set is not taken).
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

class NSUserDefaults {
 public:
  // The app's defaults (domain "com.vorandel.app"), loaded from its file on first use.
  static NSUserDefaults& standardUserDefaults();
  // Tests: forget the loaded defaults so the next standardUserDefaults() reads the file again
  // (as a restarted app would).
  static void resetStandardUserDefaults();

  // Defaults over a given file (tests and tools).
  explicit NSUserDefaults(std::string path);

  // Null when absent.
  Value objectForKey(std::string_view key) const;
  // The frameworks' conversions: a number or a numeric string converts; anything else is NO / 0.
  bool boolForKey(std::string_view key) const;
  int64_t integerForKey(std::string_view key) const;
  float floatForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  // A string, or a number's description; empty optional otherwise.
  std::optional<std::string> stringForKey(std::string_view key) const;
  std::optional<Array> arrayForKey(std::string_view key) const;
  std::optional<Dictionary> dictionaryForKey(std::string_view key) const;
  std::optional<Data> dataForKey(std::string_view key) const;

  // Setting null removes the key. Each set is written to the file before it returns, and says how
  // that went: a set the file did not take is undone, so what is read afterwards is what the file
  // holds (the old value); one that replaced the file but could not be flushed stays.
  PlistWrite setObject(Value value, std::string_view key);
  PlistWrite setBool(bool value, std::string_view key);
  PlistWrite setInteger(int64_t value, std::string_view key);
  PlistWrite setFloat(float value, std::string_view key);
  PlistWrite setDouble(double value, std::string_view key);
  PlistWrite removeObjectForKey(std::string_view key);
  // Values returned for keys that were never set (not written to the file).
  void registerDefaults(const Dictionary& defaults);
  // Writes the file; false when it cannot be written.
  bool synchronize();

  Dictionary dictionaryRepresentation() const;
  const std::string& path() const { return path_; }
  // Set when the file existed but could not be read (it is then left untouched on disk).
  const std::string& loadError() const { return loadError_; }

 private:
  const Value* find(std::string_view key) const;
  PlistWrite writeLocked();
  // Reads the file into values_; false when it cannot be read now (unread_ its errno).
  bool loadLocked() const;
  // The file read, now or earlier; false while it cannot be.
  bool readLocked() const;
  PlistWrite notRead() const;
  std::string path_;
  // The values are the file's, read when first asked for and again while it could not be.
  mutable std::string loadError_;
  mutable int unread_ = 0;
  mutable std::mutex mutex_;
  mutable Dictionary values_;
  Dictionary registered_;
};

}  // namespace platform
