// The friend picker's lists: 5,000 friends indexed into "#" and A-Z sections on a background
// queue, swapped in on the main thread and shown in the all-friends table (rows, headers and the
// section index laid out), then a search reply of a few hundred friends the same way. Goal:
// under 50 ms for the whole. Beside it, the plain peer: a stable sort of the same friends by
// section letter on the calling thread, with nothing shown.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "app/share/FriendLists.h"
#include "bench_common.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/table_view.h"

using namespace platform;

namespace {

std::vector<FriendsInfo> makeFriends() {
  const int n = vbench::smoke() ? 50 : 5000;
  std::vector<FriendsInfo> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char first = i % 13 == 0 ? '9' : static_cast<char>('a' + (i * 7) % 26);
    out.push_back({"user" + std::to_string(i), std::string(1, first) + "pin" + std::to_string(i),
                   "nick" + std::to_string(i), std::to_string(1000 + i)});
  }
  return out;
}

// The all-friends table as the picker feeds it: one section per title, the nicks as rows.
class IndexSource : public UITableViewDataSource, public UITableViewDelegate {
 public:
  FriendIndex index;
  int numberOfSectionsInTableView(UITableView*) override { return static_cast<int>(index.titles.size()); }
  int tableViewNumberOfRowsInSection(UITableView*, int s) override {
    return static_cast<int>(index.nicks.at(index.titles[static_cast<size_t>(s)]).size());
  }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tv, NSIndexPath ip) override {
    auto cell = tv->dequeueReusableCellWithIdentifier("Cell");
    if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "Cell");
    cell->textLabel()->setText(index.nicks.at(index.titles[static_cast<size_t>(ip.section)])[static_cast<size_t>(ip.row)]);
    return cell;
  }
  std::string tableViewTitleForHeaderInSection(UITableView*, int s) override { return index.titles[static_cast<size_t>(s)]; }
  std::vector<std::string> sectionIndexTitlesForTableView(UITableView*) override { return index.titles; }
};

// Indexes on a background queue into a fresh index, swaps it in on the main thread, shows it.
void indexOffMainAndShow(int network, const std::vector<FriendsInfo>& friends, const std::vector<std::string>& recent,
                         IndexSource& source, UITableView& table) {
  bool swapped = false;
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [&, network] {
    auto fresh = std::make_shared<FriendIndex>(indexFriends(network, friends, recent));
    RunLoop::main().post([&, fresh] {
      source.index = std::move(*fresh);
      table.reloadData();
      table.layoutIfNeeded();
      swapped = true;
    });
  });
  RunLoop::main().runUntil([&] { return swapped; }, 10);
}

void BM_Friends_SectionedSearchableShown(benchmark::State& state) {
  const auto friends = makeFriends();
  std::vector<FriendsInfo> found;
  for (const auto& f : friends)
    if (f.friendNick.find("nick4") != std::string::npos) found.push_back(f);
  const std::vector<std::string> recent = {"user1_nick1", "user2_nick2", "user3_nick3"};
  IndexSource source;
  UITableView table(CGRectMake(0, 0, 320, 386));
  table.setDataSource(&source);
  table.setDelegate(&source);
  for (auto _ : state) {
    indexOffMainAndShow(1, friends, recent, source, table);
    indexOffMainAndShow(1, found, recent, source, table);
    benchmark::DoNotOptimize(source.index);
  }
  state.counters["friends"] = static_cast<double>(friends.size());
  state.counters["found"] = static_cast<double>(found.size());
}
BENCHMARK(BM_Friends_SectionedSearchableShown)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Friends_StableSortPeer(benchmark::State& state) {
  const auto friends = makeFriends();
  for (auto _ : state) {
    std::vector<std::pair<char, const FriendsInfo*>> keyed;
    keyed.reserve(friends.size());
    for (const auto& f : friends) {
      char c = f.pinYin.empty() ? '#' : static_cast<char>(std::toupper(static_cast<unsigned char>(f.pinYin[0])));
      if (c < 'A' || c > 'Z') c = '#';
      keyed.emplace_back(c, &f);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> nicks;
    nicks.reserve(keyed.size());
    for (const auto& [c, f] : keyed) nicks.push_back(f->friendNick);
    benchmark::DoNotOptimize(nicks);
  }
}
BENCHMARK(BM_Friends_StableSortPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
