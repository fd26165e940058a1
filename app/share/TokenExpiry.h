#pragma once
// The token expiry list, "tokenExceedTime" in the documents folder: one entry per platform id 0 to
// 6, the second (since 1970, UTC) at which that platform's token expires as a 64-bit integer, or
// "" for none. An empty entry counts as expired. The share screen and the account screen both use
// it; each reads the file before it changes an entry and writes back only the entries it changed,
// so one screen never writes an older copy over what the other has just recorded.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/share/QXShareService.h"
#include "platform/foundation/Value.h"

inline constexpr int kShareExpirySlotCount = 7;
// The lifetime given to a token whose login reply carries no "expires": a day.
inline constexpr int64_t kDefaultTokenLifetimeSeconds = 24 * 60 * 60;

// Path of "tokenExceedTime".
std::string tokenExpiryFilePath();
// The list in the file; nullopt when there is no file or it is not a readable array.
std::optional<platform::Array> readTokenExpiryList();
// shareNowTime() cut to whole seconds towards zero.
int64_t shareNowSeconds();
// An entry as seconds: integers as they are, numbers cut, numeric text read; "" and anything
// else 0 (expired).
int64_t tokenExpirySeconds(const platform::Value& entry);
// The expiry of a login made now: now + `expires`; without `expires`, now + the default lifetime.
int64_t tokenExpiryForLogin(std::optional<int64_t> expires);

// One entry to write: the platform id, its new entry and, when given, the entry the writer saw
// (the change is then made only while the file still holds that entry).
struct TokenExpiryChange {
  int sid = -1;
  platform::Value value;
  std::optional<platform::Value> expected{};
};

// The validity check on a screen's copy: every entry below the current second empties its
// platform's token (through the service, which writes the token list) and the entry itself.
// An entry equal to the current second is not yet expired. Returns the entries whose value it
// changed, each expecting the value it replaced, ready for updateTokenExpiryFile.
std::vector<TokenExpiryChange> validateTokenExpiryList(platform::Array& list, QXShareService& service);

// Re-reads the file (seven empty entries when there is none), applies `changes`, writes it
// atomically with mode 0600 when anything differs, and returns the list as it now stands. Ids
// outside 0 to 6 are ignored, and so is a change whose expected entry is no longer in the file
// (another screen has written it since). Calls are serialized within the process. When the file
// cannot take the changes, the list returned is the one that stays in the file, and `*write` (when
// given) says why.
platform::Array updateTokenExpiryFile(const std::vector<TokenExpiryChange>& changes,
                                      platform::PlistWrite* write = nullptr);
