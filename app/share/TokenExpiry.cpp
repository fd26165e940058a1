/*
 * Tracks when each platform's token runs out and drops the tokens whose time has passed. A caller
 * checks its own copy of the list against the clock, which empties expired tokens through the
 * service and yields a list of changes. Those changes are then merged into a fresh read of the
 * file under a lock. The merged list is handed back because it can hold entries that the caller's
 * copy lacks.
 */
#include "app/share/TokenExpiry.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "app/share/ShareClock.h"
#include "app/share/ShareFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

using platform::Array;
using platform::Value;

std::string tokenExpiryFilePath() {
  return platform::stringByAppendingPathComponent(platform::documentsDirectory(), "tokenExceedTime");
}

std::optional<Array> readTokenExpiryList() {
  const std::string path = tokenExpiryFilePath();
  if (!platform::NSFileManager::defaultManager().fileExistsAtPath(path)) return std::nullopt;
  platform::PlistResult r = readSecretPropertyList(path);
  if (!r.ok() || !r.value.isArray()) return std::nullopt;
  return *r.value.array();
}

int64_t shareNowSeconds() { return static_cast<int64_t>(std::trunc(shareNowTime())); }

int64_t tokenExpirySeconds(const Value& entry) {
  if (entry.isInteger()) return entry.integerValue();
  if (entry.isReal()) return static_cast<int64_t>(std::trunc(entry.doubleValue()));
  if (entry.isString()) {
    const std::string& s = *entry.string();
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    // Text counts up to its first non-digit, so "1700000000.9" gives 1700000000; text without a
    // leading number leaves end at the start and gives 0.
    return end && end != s.c_str() ? static_cast<int64_t>(v) : 0;
  }
  return 0;
}

int64_t tokenExpiryForLogin(std::optional<int64_t> expires) {
  return shareNowSeconds() + expires.value_or(kDefaultTokenLifetimeSeconds);
}

std::vector<TokenExpiryChange> validateTokenExpiryList(Array& list, QXShareService& service) {
  std::vector<TokenExpiryChange> changed;
  const int64_t now = shareNowSeconds();
  for (size_t i = 0; i < list.size(); ++i) {
    if (tokenExpirySeconds(list[i]) >= now) continue;
    // This runs for entries that are already empty too, since "" reads as 0 and lies below now, so
    // a token without an expiry is cleared as well.
    service.setTokenBySID(static_cast<int>(i), "");
    if (list[i] == Value("")) continue;  // nothing to write for an entry that stays empty
    changed.push_back({static_cast<int>(i), Value(""), list[i]});
    list[i] = Value("");
  }
  return changed;
}

Array updateTokenExpiryFile(const std::vector<TokenExpiryChange>& changes, platform::PlistWrite* write) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  std::optional<Array> stored = readTokenExpiryList();
  Array list = stored.value_or(Array(kShareExpirySlotCount, Value("")));
  bool differs = false;
  for (const auto& [sid, entry, expected] : changes) {
    if (sid < 0 || sid >= kShareExpirySlotCount) continue;
    if (list.size() <= static_cast<size_t>(sid)) list.resize(static_cast<size_t>(sid) + 1, Value(""));
    // With 100 expected and 900 now in the file, the entry has been rewritten since, so a change
    // to "" is skipped and 900 stays.
    if (expected && !(list[static_cast<size_t>(sid)] == *expected)) continue;
    if (list[static_cast<size_t>(sid)] == entry) continue;
    list[static_cast<size_t>(sid)] = entry;
    differs = true;
  }
  const platform::PlistWrite w = differs ? writeSecretPropertyListWhole(Value(list), tokenExpiryFilePath()) : platform::PlistWrite{};
  if (write) *write = w;
  if (!w.inPlace()) return stored.value_or(Array(kShareExpirySlotCount, Value("")));
  return list;
}
