/*
 * Turns the share service's friend replies into sectioned lists, and keeps the chosen friends and
 * the recent contacts. FriendsLoader::load runs fetchFriends and then indexFriends for each asked
 * network on a background queue and passes the result to the main queue, where a generation number
 * decides whether it still counts. The entry text ties the rest together: FriendChoice tells
 * friends apart by it, mergeIntoRecentContacts stores it in a property list, and entryParts splits
 * it again into mention name and nick. Network numbers are used as array indexes without a check,
 * so callers must keep to 0 to 2.
 */
#include "app/share/FriendLists.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "app/foundation/AppDelegate.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"

using namespace platform;

SharePlatformID friendNetworkShareID(int network) {
  return network == 0 ? kShareSina : network == 1 ? kShareQQ : kShareRenRen;
}

// RenRen puts the id into the name: name "Li" with id "42" is mentioned as "Li(42)".
std::string friendMentionName(int network, const FriendsInfo& f) {
  if (network == 0) return f.friendNick;
  if (network == 1) return f.friendName;
  return f.friendName + "(" + f.friendID + ")";
}

// For RenRen, "Li" with id "42" and nick "Lily" gives "Li(42)_Lily". entryParts depends on this
// form, so the two must change together, and entries already stored in the recent contacts keep
// the old form.
std::string friendEntry(int network, const FriendsInfo& f) {
  if (network == 0) return f.friendNick;
  return friendMentionName(network, f) + "_" + f.friendNick;
}

std::string friendExclusionKey(int network, const FriendsInfo& f) {
  return network == 0 ? f.friendName : friendEntry(network, f);
}

namespace {

// Where a RenRen entry's mention name ends: just after the first "(digits)" group followed by "_".
size_t renRenNameEnd(const std::string& entry) {
  // In "A(b)(42)_Lily" the group at 1 holds no digits and is passed over; the one at 4 closes at
  // 7, so 8 is returned and the first 8 characters, "A(b)(42)", are the name.
  for (size_t open = entry.find('('); open != std::string::npos; open = entry.find('(', open + 1)) {
    size_t close = open + 1;
    while (close < entry.size() && entry[close] >= '0' && entry[close] <= '9') ++close;
    // The first test turns down an empty "()". An entry that ends within the digits leaves close
    // equal to the size, which compare accepts and finds unequal.
    if (close > open + 1 && entry.compare(close, 2, ")_") == 0) return close + 1;
  }
  return std::string::npos;
}

}  // namespace

ChosenFriend entryParts(int network, const std::string& entry) {
  if (network == 0) return {entry, entry, entry};
  size_t end = network == 2 ? renRenNameEnd(entry) : std::string::npos;
  // An entry without its form (no id group) is cut where the plain form is.
  if (end == std::string::npos) end = entry.find('_');
  // Without any "_" the whole text serves as the mention name and the nick stays empty.
  if (end == std::string::npos) return {entry, entry, ""};
  return {entry, entry.substr(0, end), entry.substr(end + 1)};
}

// The size test comes first so that the character after the name can be read. With the name "a_b"
// known, "a_b_c" gives the nick "c"; from the text alone Tencent Weibo would get "a" and "b_c".
ChosenFriend entryParts(int network, const std::string& entry, const std::string& mentionName) {
  if (network == 0 || mentionName.empty() || entry.size() <= mentionName.size() ||
      entry.compare(0, mentionName.size(), mentionName) != 0 || entry[mentionName.size()] != '_')
    return entryParts(network, entry);
  return {entry, mentionName, entry.substr(mentionName.size() + 1)};
}

std::string entryMentionName(int network, const std::string& entry) { return entryParts(network, entry).mentionName; }

size_t FriendIndex::count() const {
  size_t n = 0;
  for (const auto& [t, rows] : nicks) n += rows.size();
  return n;
}

FriendIndex indexFriends(int network, const std::vector<FriendsInfo>& friends,
                         const std::vector<std::string>& recentEntries) {
  FriendIndex index;
  // The buckets hold indexes into `friends`, filled in list order, which keeps the reply's order
  // within a section and copies no text until the sections are built.
  std::array<std::vector<size_t>, 27> buckets;  // 0 "#", 1..26 A..Z
  for (size_t i = 0; i < friends.size(); ++i) {
    const FriendsInfo& f = friends[i];
    if (!recentEntries.empty() &&
        std::find(recentEntries.begin(), recentEntries.end(), friendExclusionKey(network, f)) != recentEntries.end()) {
      if (network != 0) {
        // The friend a recent entry stands for tells its mention name, unless two friends of
        // different names make the same entry (name "a_b" with nick "c", name "a" with nick "b_c").
        auto [it, fresh] = index.recentNames.emplace(friendEntry(network, f), friendMentionName(network, f));
        // An emptied name stays empty: a third friend with the same entry differs from "" as well
        // and clears it again.
        if (!fresh && it->second != friendMentionName(network, f)) it->second.clear();
      }
      continue;
    }
    // Only the first byte counts, in either case: "li" and "Li" both go to bucket 12, whose title
    // is 'A' + 11, "L".
    const char c = f.pinYin.empty() ? '#' : f.pinYin[0];
    size_t b = 0;
    if (c >= 'a' && c <= 'z') b = static_cast<size_t>(c - 'a') + 1;
    else if (c >= 'A' && c <= 'Z') b = static_cast<size_t>(c - 'A') + 1;
    buckets[b].push_back(i);
  }
  for (size_t b = 0; b < buckets.size(); ++b) {
    // Letters without friends get no title, so each title has rows in both maps. Row i of nicks
    // and row i of names are the same friend.
    if (buckets[b].empty()) continue;
    const std::string title = b == 0 ? "#" : std::string(1, static_cast<char>('A' + b - 1));
    index.titles.push_back(title);
    auto& nicks = index.nicks[title];
    auto& names = index.names[title];
    nicks.reserve(buckets[b].size());
    names.reserve(buckets[b].size());
    for (size_t i : buckets[b]) {
      nicks.push_back(friends[i].friendNick);
      names.push_back(friendMentionName(network, friends[i]));
    }
  }
  return index;
}

std::optional<std::vector<FriendsInfo>> fetchFriends(QXShareService& service, int network, const std::string& keyword,
                                                     int* requests, QXShareCancel* cancel) {
  std::vector<FriendsInfo> out;
  out.reserve(kFriendsPerPage);
  // The friends listed so far, by name, nick and id: indexes into `out`, so no text is held twice.
  auto byTexts = [&out](size_t a, size_t b) {
    return std::tie(out[a].friendName, out[a].friendNick, out[a].friendID) <
           std::tie(out[b].friendName, out[b].friendNick, out[b].friendID);
  };
  std::set<size_t, decltype(byTexts)> listed(byTexts);
  size_t kept = 0;  // bytes of the texts in `out`
  for (int page = 1;; ++page) {
    if (page > kFriendPageLimit) {
      NSLog("friend list: stopped after %d pages", kFriendPageLimit);
      break;
    }
    if (cancel && cancel->isCancelled()) break;
    if (requests) ++*requests;
    ShareReply reply = service.getFriends(friendNetworkShareID(network), page, keyword, cancel);
    // A failed request ends the fetch with the friends so far. On page 1 that is an empty list,
    // not nullopt, and so is a reply without "friend_list".
    if (!reply) break;
    const Value* list = reply->get("friend_list");
    if (!list) break;
    const Array* items = list->array();
    if (!items) {
      if (page == 1) return std::nullopt;
      break;
    }
    if (items->empty()) break;
    size_t added = 0;
    bool full = false;
    for (const Value& item : *items) {
      const Dictionary* d = item.dictionary();
      if (!d) continue;
      FriendsInfo f{shareReplyText(*d, "friend_name"), shareReplyText(*d, "pinyin"), shareReplyText(*d, "friend_nick"),
                    shareReplyText(*d, "friend_id")};
      // A row needs its name and nick (and RenRen its id) for its mention and entry.
      if (f.friendName.empty() || f.friendNick.empty() || (network == 2 && f.friendID.empty())) continue;
      // The sizes are taken before the move below, which leaves the texts of `f` unspecified.
      const size_t bytes = f.friendName.size() + f.pinYin.size() + f.friendNick.size() + f.friendID.size();
      out.push_back(std::move(f));
      // Pinyin is not compared, so a friend repeated with another pinyin still counts as listed.
      if (!listed.insert(out.size() - 1).second) {
        out.pop_back();
        continue;
      }
      if (kept + bytes > kFriendListByteLimit) {
        listed.erase(out.size() - 1);
        out.pop_back();
        full = true;
        break;
      }
      kept += bytes;
      ++added;
    }
    if (full) {
      NSLog("friend list: stopped at %d friends, the most the list keeps (%d bytes of texts)",
            static_cast<int>(out.size()), static_cast<int>(kFriendListByteLimit));
      break;
    }
    // A search has no pages: asking again would bring the same friends back.
    if (!keyword.empty()) break;
    // The raw item count is compared, not `added`: a page of 200 with some rows left out still
    // counts as full, while one of 199 is the last.
    if (items->size() != kFriendsPerPage || added == 0) break;
  }
  return out;
}

FriendsLoader::~FriendsLoader() {
  if (running_) running_->cancel();
}

void FriendsLoader::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The new generation also stops a result already waiting on the main queue, where the cancel
  // object is no longer looked at.
  ++generation_;
  if (running_) running_->cancel();
}

void FriendsLoader::load(std::array<bool, kFriendNetworks> networks, std::string keyword,
                         std::array<std::vector<std::string>, kFriendNetworks> recent,
                         std::function<void(const Result&)> done) {
  auto cancel = std::make_shared<QXShareCancel>();
  unsigned generation;
  {
    // A newer load ends the one before it, the request it waits for included.
    std::lock_guard<std::mutex> lock(mutex_);
    generation = ++generation_;
    if (running_) running_->cancel();
    running_ = cancel;
  }
  // The loader must be owned by a shared_ptr: otherwise this pointer is empty, the load is stale
  // from the start and `done` never runs. Being weak, it lets the loader go while a load runs.
  std::weak_ptr<FriendsLoader> weak = weak_from_this();
  auto service = QXShareService::getInstance();
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0),
                 [weak, service, networks, keyword, recent, done, generation, cancel] {
                   // A newer load, a cancel or the loader's end makes this one stale (and cancels it).
                   auto stale = [&weak, &cancel, generation] {
                     auto self = weak.lock();
                     return cancel->isCancelled() || !self || self->generation_ != generation;
                   };
                   auto result = std::make_shared<Result>();
                   for (int n = 0; n < kFriendNetworks && !stale(); ++n) {
                     if (!networks[static_cast<size_t>(n)]) continue;
                     auto friends = fetchFriends(*service, n, keyword, nullptr, cancel.get());
                     // A network not asked for, or whose fetch gave nullopt, stays empty in the
                     // result, which differs from an index without friends.
                     if (friends && !stale())
                       (*result)[static_cast<size_t>(n)] = indexFriends(n, *friends, recent[static_cast<size_t>(n)]);
                   }
                   if (stale()) return;
                   dispatch_async(dispatch_get_main_queue(), [weak, result, done, generation] {
                     auto self = weak.lock();
                     // A reply for an earlier load (an earlier search) is stale.
                     if (!self || self->generation_ != generation) return;
                     done(*result);
                   });
                 });
}

size_t FriendChoice::getSelectFriendsStringLength() const {
  size_t n = 0;
  for (const auto& s : sets_)
    for (const auto& f : s) n += utf16Length(f.mentionName) + 1;
  return n;
}

bool FriendChoice::isChosen(int network, const std::string& entry) const {
  const auto& s = sets_[static_cast<size_t>(network)];
  return std::any_of(s.begin(), s.end(), [&](const ChosenFriend& f) { return f.entry == entry; });
}

bool FriendChoice::choose(int network, const ChosenFriend& f) {
  if (isChosen(network, f.entry)) return true;
  // The new name's own extra one is left out here: with 100 counted so far a name of 19 units
  // still fits, 20 does not, and afterwards the sum is 120.
  if (getSelectFriendsStringLength() + utf16Length(f.mentionName) > kLimit) return false;
  sets_[static_cast<size_t>(network)].push_back(f);
  return true;
}

void FriendChoice::unchoose(int network, const std::string& entry) {
  auto& s = sets_[static_cast<size_t>(network)];
  s.erase(std::remove_if(s.begin(), s.end(), [&](const ChosenFriend& f) { return f.entry == entry; }), s.end());
}

std::vector<std::string> FriendChoice::entries(int network) const {
  std::vector<std::string> out;
  for (const auto& f : sets_[static_cast<size_t>(network)]) out.push_back(f.entry);
  return out;
}

std::array<std::vector<std::string>, kFriendNetworks> FriendChoice::mentionLists() const {
  std::array<std::vector<std::string>, kFriendNetworks> out;
  for (size_t net = 0; net < sets_.size(); ++net)
    for (const auto& f : sets_[net]) out[net].push_back(f.mentionName);
  return out;
}

void FriendChoice::clear() {
  for (auto& s : sets_) s.clear();
}

std::string recentContactsFilePath() {
  return AppDelegate::applicationDocumentsDirectory().value_or(".") + "/lastContat_V2.2";
}

// A file that cannot be read or has another shape gives three empty lists; items that are not
// strings and lists past the third are skipped.
std::array<std::vector<std::string>, kFriendNetworks> readRecentContacts() {
  std::array<std::vector<std::string>, kFriendNetworks> out;
  PlistResult r = readPropertyListFile(recentContactsFilePath());
  if (!r.ok()) return out;
  const Array* lists = r.value.array();
  if (!lists) return out;
  for (size_t n = 0; n < out.size() && n < lists->size(); ++n)
    if (const Array* l = (*lists)[n].array())
      for (const Value& v : *l)
        if (v.isString()) out[n].push_back(v.stringValue());
  return out;
}

platform::PlistWrite writeRecentContacts(const std::array<std::vector<std::string>, kFriendNetworks>& lists) {
  Array all;
  // Empty lists are written too, since a list's position is its network number when read back.
  for (const auto& l : lists) {
    Array inner;
    for (const auto& e : l) inner.push_back(Value(e));
    all.push_back(Value(std::move(inner)));
  }
  const platform::PlistWrite w = platform::writePropertyListFileWhole(Value(std::move(all)), recentContactsFilePath());
  if (!w.written()) logLine("recent contacts: cannot write " + recentContactsFilePath() + " (" + w.reason() + ")");
  return w;
}

std::array<std::vector<std::string>, kFriendNetworks> mergeIntoRecentContacts(const FriendChoice& choice,
                                                                              platform::PlistWrite* write) {
  const auto before = readRecentContacts();
  auto lists = before;
  for (int net = 0; net < kFriendNetworks; ++net) {
    auto& l = lists[static_cast<size_t>(net)];
    const auto chosen = choice.entries(net);
    // The first chosen ends up first: insert from the last chosen to the first.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
      // Erasing first moves an entry instead of repeating it: stored x, b, y with a, b chosen
      // becomes b, x, y and then a, b, x, y.
      l.erase(std::remove(l.begin(), l.end(), *it), l.end());
      l.insert(l.begin(), *it);
    }
  }
  const platform::PlistWrite w = writeRecentContacts(lists);
  if (write) *write = w;
  return w.inPlace() ? lists : before;
}
