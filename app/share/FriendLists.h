#pragma once
// The friend picker's lists, apart from its views: fetching a network's friends page by page (or
// a search), indexing them into sections by the first letter of their pinyin, the choice of
// friends with its length limit, and the recent contacts in the documents folder.
//
// Threads: fetchFriends blocks on the share service (call it from a background queue);
// indexFriends builds fresh structures and touches nothing shared, so a load indexes on its worker
// and hands the finished FriendIndex to the main thread, which swaps it in. FriendsLoader does
// exactly that and drops a reply that is older than the newest load. FriendChoice and the recent
// contacts are main-thread objects.
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/share/QXShareService.h"

// One friend of a loaded list.
struct FriendsInfo {
  std::string friendName, pinYin, friendNick, friendID;
};

// The picker's own numbering of its three networks (kChoosePlatformID): 0 Sina Weibo, 1 Tencent
// Weibo, 2 RenRen.
inline constexpr int kFriendNetworks = 3;
// The share platform id of a picker network (RenRen loads with id 3).
SharePlatformID friendNetworkShareID(int network);

// Texts of a friend on a network: what the row shows (the nick), the name the post mentions, the
// entry kept in the chosen set and the recent contacts, and the key that leaves it out of the
// all-friends list while it is a recent contact.
std::string friendMentionName(int network, const FriendsInfo& f);
std::string friendEntry(int network, const FriendsInfo& f);
std::string friendExclusionKey(int network, const FriendsInfo& f);

// A chosen friend: its entry, the name the post mentions and the nick its rows show.
struct ChosenFriend {
  std::string entry, mentionName, nick;
  bool operator==(const ChosenFriend&) const = default;
};
// An entry read back from its text alone (a recent contact whose record is not at hand). Sina
// Weibo: the entry is the mention name and the nick. RenRen ("name(id)_nick"): cut after the first
// "(digits)" group that ")_" closes, so "_" in the name or nick does not matter. Tencent Weibo
// ("name_nick") cannot tell an "_" of the name from one of the nick: cut at the first "_", which
// is right for every name without "_" whatever the nick holds.
ChosenFriend entryParts(int network, const std::string& entry);
// The same with the mention name known from the friend's record: the nick is what follows the
// name and "_"; an entry that does not start so is read back from its text.
ChosenFriend entryParts(int network, const std::string& entry, const std::string& mentionName);
std::string entryMentionName(int network, const std::string& entry);

// The friends of one network sectioned: "#" (pinyin empty or not starting with a letter) first,
// then the capital letters in order; rows of a section keep the reply's order.
struct FriendIndex {
  std::vector<std::string> titles;
  std::map<std::string, std::vector<std::string>> nicks;  // section title -> shown texts
  std::map<std::string, std::vector<std::string>> names;  // section title -> mention names
  // Recent contacts (Tencent Weibo, RenRen) found among the friends, by entry: the listed friend's
  // mention name, or "" when friends of different names share the entry.
  std::map<std::string, std::string> recentNames;
  size_t count() const;
};
FriendIndex indexFriends(int network, const std::vector<FriendsInfo>& friends,
                         const std::vector<std::string>& recentEntries);

// Friends come in pages of this many; at most kFriendPageLimit pages are asked for (10,000
// friends, twice the largest account the picker is made for), so a server that answers every
// page with new friends cannot keep a load going for ever.
inline constexpr size_t kFriendsPerPage = 200;
inline constexpr int kFriendPageLimit = 50;
// The texts kept of one network's list (name, pinyin, nick and id of every friend, in bytes): a
// list that would hold more ends with the friends before. 10,000 friends of the largest real
// accounts take well under 2 MiB; a hostile server, whose every page may reach the 4 MiB reply
// cap, cannot make a list (or the index made of it, which copies nicks and names once) hold
// 50 pages of it.
inline constexpr size_t kFriendListByteLimit = 4u << 20;

// Fetches the friends of a network: the next page while the last one came back full and brought
// somebody new (a server that ignores the page number sends the same friends again), at most
// kFriendPageLimit pages and kFriendListByteLimit bytes of texts; a search (non-empty keyword)
// asks once, since its request has no page. A friend listed again (same name, nick and id) and
// items lacking the texts a row needs are left out. `cancel` ends the request in flight and the
// fetch with what it has. nullopt when the first reply's "friend_list" is there but is not a list
// (the caller then keeps what it shows).
std::optional<std::vector<FriendsInfo>> fetchFriends(QXShareService& service, int network, const std::string& keyword,
                                                     int* requests = nullptr, QXShareCancel* cancel = nullptr);

// Loads the chosen networks on a background queue and indexes them there; `done` runs on the main
// thread with the indexes of the networks whose reply was usable, unless a newer load started
// since, the load was cancelled or the loader is gone. Each of these also ends the request the
// load is waiting for, and the load asks for no more pages.
class FriendsLoader : public std::enable_shared_from_this<FriendsLoader> {
 public:
  using Result = std::array<std::optional<FriendIndex>, kFriendNetworks>;
  ~FriendsLoader();
  void load(std::array<bool, kFriendNetworks> networks, std::string keyword,
            std::array<std::vector<std::string>, kFriendNetworks> recent, std::function<void(const Result&)> done);
  // Ends every running load (the picker closes).
  void cancel();
  unsigned generation() const { return generation_; }

 private:
  std::atomic<unsigned> generation_{0};
  std::mutex mutex_;
  std::shared_ptr<QXShareCancel> running_;  // the cancel of the newest load
};

// The choice: per network the chosen friends in choosing order, without repeated entries. Each
// keeps the mention name it was chosen with, which the limit and the hand-back use.
class FriendChoice {
 public:
  // The limit on the chosen mention names: each counts its length (UTF-16) plus one.
  static constexpr size_t kLimit = 119;
  size_t getSelectFriendsStringLength() const;
  // False (nothing changes) when the name would pass the limit; true when chosen or already chosen.
  bool choose(int network, const ChosenFriend& f);
  // An entry read back from its text (entryParts).
  bool choose(int network, const std::string& entry) { return choose(network, entryParts(network, entry)); }
  void unchoose(int network, const std::string& entry);
  bool isChosen(int network, const std::string& entry) const;
  const std::vector<ChosenFriend>& chosen(int network) const { return sets_[static_cast<size_t>(network)]; }
  std::vector<std::string> entries(int network) const;
  // The hand-back lists: the mention names of each network in choosing order.
  std::array<std::vector<std::string>, kFriendNetworks> mentionLists() const;
  void clear();

 private:
  std::array<std::vector<ChosenFriend>, kFriendNetworks> sets_;
};

// The recent contacts: "lastContat_V2.2" in the documents folder, an array of three arrays of
// entries (Sina Weibo, Tencent Weibo, RenRen), most recent first.
std::string recentContactsFilePath();
std::array<std::vector<std::string>, kFriendNetworks> readRecentContacts();
// Writes the lists whole and says how that went.
platform::PlistWrite writeRecentContacts(const std::array<std::vector<std::string>, kFriendNetworks>& lists);
// Moves the chosen entries to the front of the stored lists (the first chosen first) and writes
// the file; lists of networks with nobody chosen stay as they are. Gives the lists as the file
// now holds them (those it held before when it could not be written, `*write` saying why).
std::array<std::vector<std::string>, kFriendNetworks> mergeIntoRecentContacts(const FriendChoice& choice,
                                                                              platform::PlistWrite* write = nullptr);
