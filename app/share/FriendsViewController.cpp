/*
 * Runs one visit to a friend picker, from opening to confirm or back. viewWillAppear rebuilds the
 * per-visit lists and ticks, viewDidAppear starts a load, and loadFinished puts the result into
 * index_, from which the all-friends table reads; the recent table reads recent_.
 * kChoosePlatformID_ and allFriendsOrLastContact_ decide which list is shown, so they must be set
 * before the view state is refreshed. Row taps go through choice_ first and are ticked only if it
 * accepts them. While isStartGetFriends_ is true, row taps, search, cancel and leaving do nothing.
 */
#include "app/share/FriendsViewController.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "app/foundation/General/IntendTextField.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

constexpr const char* kUnticked = "share_@_check_default";
constexpr const char* kTicked = "share_@_check_checked";
// Distance the content moves up while the search field is edited; moveContent adds the same amount
// again on the way down.
constexpr double kRaise = 92;

// Lives for the run of the app and is shared by every picker: the chosen sets of the last confirm
// that chose anyone, and whether the next opening shows them ticked.
struct RememberedChoice {
  // In the order the entries were chosen for the post; viewWillAppear puts them at the head of the
  // recent list.
  std::array<std::vector<std::string>, kFriendNetworks> lastChosen;
  // Set for all networks together by a confirm with someone chosen. Going back, an empty confirm
  // and isRemoveArrayInformation switch it off, while lastChosen stays.
  std::array<bool, kFriendNetworks> preTick{};
  // The mention names of every entry confirmed in this run, as their records gave them: an entry
  // alone cannot tell them when the name holds "_".
  std::array<std::map<std::string, std::string>, kFriendNetworks> names;
};
// The function-local static is built on first use and outlives each picker, so a new controller
// object still finds the last confirm.
RememberedChoice& remembered() {
  static RememberedChoice r;
  return r;
}

}  // namespace

FriendsViewController::FriendsViewController(std::string nibName) : UIViewController(std::move(nibName)) {
  registerFoundationViewClasses();
}

// The notification observers capture a bare this, and the tables and the text field hold this as a
// plain pointer. Other owners may keep those views alive longer than the controller, so each link
// is cut here. The notice timer holds only a weak pointer; cancelling it just spares a pointless
// firing.
FriendsViewController::~FriendsViewController() {
  if (observing_) NSNotificationCenter::defaultCenter().removeObserver(this);
  if (noticeTimer_) RunLoop::main().cancel(noticeTimer_);
  if (lastAlert_) lastAlert_->setDelegate(nullptr);
  for (auto* t : {friendsTableView_.get(), lastContactTableView_.get()})
    if (t) {
      t->setDataSource(nullptr);
      t->setDelegate(nullptr);
    }
  if (searchTextField_) searchTextField_->setDelegate(nullptr);
}

// Assigning a fresh value empties the lists, the flags and the names in one step. The recent
// contacts file and the choice_ of a live picker are not touched.
void FriendsViewController::forgetRememberedChoiceForTesting() { remembered() = RememberedChoice{}; }

// The quoted names are the contract with the nib and must match it exactly. A C++ member can be
// renamed freely as long as its string stays the same.
void FriendsViewController::bindNib(NibBinder& binder) {
  binder.outlet("headerView", headerView_);
  binder.outlet("contentView", contentView_);
  binder.outlet("sinaButton", sinaButton_);
  binder.outlet("QQButton", QQButton_);
  binder.outlet("renRenButton", renRenButton_);
  binder.outlet("recentContactsButton", recentContactsButton_);
  binder.outlet("allFriendsButton", allFriendsButton_);
  binder.outlet("friendsTableView", friendsTableView_);
  binder.outlet("lastContactTableView", lastContactTableView_);
  binder.outlet("displayLabel", displayLabel_);
  binder.outlet("searchTextField", searchTextField_);
  binder.outlet("cancelButton", cancelButton_);
  binder.outlet("returnNoButton", returnNoButton_);
  binder.outlet("returnYesButton", returnYesButton_);
  binder.action("onChooseSina:", [this](NibBinder::Sender s) { onChooseSina(s); });
  binder.action("onChooseQQ:", [this](NibBinder::Sender s) { onChooseQQ(s); });
  binder.action("onChooseRenRen:", [this](NibBinder::Sender s) { onChooseRenRen(s); });
  binder.action("lastContact:", [this](NibBinder::Sender s) { lastContact(s); });
  binder.action("showAllFriends:", [this](NibBinder::Sender s) { showAllFriends(s); });
  binder.action("cancelButtonPress:", [this](NibBinder::Sender s) { cancelButtonPress(s); });
  binder.action("backShare:", [this](NibBinder::Sender s) { backShare(s); });
}

void FriendsViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  if (searchTextField_) {
    searchTextField_->setPlaceholder("搜索好友");
    // Colour parts are given as 0 to 255 and scaled to 0 to 1, so 153 becomes 0.6. The divisor
    // must stay 255.0: with whole numbers 153 / 255 would be 0.
    searchTextField_->setTextColor(UIColor::colorWithRed(153 / 255.0, 137 / 255.0, 121 / 255.0, 1));
    searchTextField_->setDelegate(this);
  }
  // While one of these buttons tracks a touch, other views in the window get none, so two of them,
  // such as back and confirm, cannot be pressed at the same moment.
  for (auto* b : {&recentContactsButton_, &allFriendsButton_, &returnNoButton_, &returnYesButton_, &sinaButton_,
                  &QQButton_})
    if (*b) (*b)->setExclusiveTouch(true);
  const UIColor line = UIColor::colorWithPatternImage(UIImage::imageNamed("share_@_font_line"));
  for (auto* t : {friendsTableView_.get(), lastContactTableView_.get()}) {
    if (!t) continue;
    t->setDataSource(this);
    t->setDelegate(this);
    t->setSeparatorColor(line);
    t->setBackgroundColor(UIColor::clearColor());
    t->setRowHeight(44);
  }
  // startLoad uses loader_ without a check, so the view has to be loaded before the first load
  // starts; viewWillAppear sees to that.
  loader_ = std::make_shared<FriendsLoader>();
}

// Only the view references and the share service are dropped; choice_, the lists and the ticks
// stay. Outlets are null from here until the nib is bound again, which is why the other methods
// test them before use.
void FriendsViewController::viewDidUnload() {
  headerView_.reset();
  contentView_.reset();
  sinaButton_.reset();
  QQButton_.reset();
  renRenButton_.reset();
  recentContactsButton_.reset();
  allFriendsButton_.reset();
  friendsTableView_.reset();
  lastContactTableView_.reset();
  displayLabel_.reset();
  searchTextField_.reset();
  cancelButton_.reset();
  returnNoButton_.reset();
  returnYesButton_.reset();
  shareService_.reset();
  UIViewController::viewDidUnload();
}

bool FriendsViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
  return o == UIInterfaceOrientationPortrait;
}

void FriendsViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // Asking for the view loads the nib if that has not happened yet, so the outlets used below and
  // loader_ exist even when the host calls this method directly.
  view();
  isGoBackground_ = false;
  isStartGetFriends_ = false;
  allFriendsOrLastContact_ = true;
  isFirstGetFriends_ = true;
  contentRaised_ = false;
  // Both tables stay hidden until loadFinished refreshes the view state and shows the one that
  // applies.
  if (friendsTableView_) friendsTableView_->setHidden(true);
  if (lastContactTableView_) lastContactTableView_->setHidden(true);
  if (displayLabel_) displayLabel_->setHidden(true);
  if (cancelButton_) cancelButton_->setEnabled(false);
  if (recentContactsButton_) recentContactsButton_->setEnabled(true);
  if (allFriendsButton_) allFriendsButton_->setEnabled(false);

  // The recent contacts: the remembered choice of this run first, then what the file kept from
  // earlier runs.
  auto stored = readRecentContacts();
  const auto& mem = remembered();
  for (int n = 0; n < kFriendNetworks; ++n) {
    const size_t i = static_cast<size_t>(n);
    recent_[i] = mem.lastChosen[i];
    knownNames_[i] = mem.names[i];
    // Entries already in the list are skipped, so the remembered ones keep their place in front.
    // With b, a remembered and a, c in the file, the list becomes b, a, c.
    for (const auto& e : stored[i])
      if (std::find(recent_[i].begin(), recent_[i].end(), e) == recent_[i].end()) recent_[i].push_back(e);
    selectedCells_[i].clear();
    lastContentSelectedCells_[i].clear();
    // The last confirmed choice, still chosen, shows ticked.
    if (mem.preTick[i])
      for (size_t row = 0; row < recent_[i].size(); ++row)
        if (choice_.isChosen(n, recent_[i][row])) lastContentSelectedCells_[i].insert(static_cast<int>(row));
    // Both start empty, so a network whose load brings no list shows the message label and not the
    // friends of an earlier visit.
    index_[i] = FriendIndex{};
    indexSnapshot_[i] = FriendIndex{};
  }
  resetTheButtonStadus();
  observeApplication(true);
}

void FriendsViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  startLoad();
}

// Selects the first network chosen for the post and enables only the buttons of chosen ones. With
// isShare_ at false, true, true, network 1 is selected, network 2 can be pressed and network 0 is
// disabled. With none chosen it returns early and leaves the network and the buttons as they were.
void FriendsViewController::resetTheButtonStadus() {
  int first = -1;
  for (int n = 0; n < kFriendNetworks; ++n)
    if (isShare_[static_cast<size_t>(n)] && first < 0) first = n;
  if (first < 0) return;
  kChoosePlatformID_ = first;
  for (int n = 0; n < kFriendNetworks; ++n) {
    auto b = networkButton(n);
    if (!b) continue;
    b->setEnabled(isShare_[static_cast<size_t>(n)]);
    b->setSelected(n == first);
  }
}

// Removing first makes repeated calls harmless: switching on twice still leaves one observer for
// each notification. observing_ tells the destructor whether there is anything to remove.
void FriendsViewController::observeApplication(bool on) {
  auto& center = NSNotificationCenter::defaultCenter();
  center.removeObserver(this, UIApplicationDidEnterBackgroundNotification);
  center.removeObserver(this, UIApplicationDidBecomeActiveNotification);
  observing_ = on;
  if (!on) return;
  center.addObserver(this, [this](const NSNotification&) { appWillEnterBackgroundFromFriend(); },
                     UIApplicationDidEnterBackgroundNotification);
  center.addObserver(this, [this](const NSNotification&) { appWillBecomeActiveFromFriend(); },
                     UIApplicationDidBecomeActiveNotification);
}

// --- Loading ------------------------------------------------------------------------------------

void FriendsViewController::startLoad() {
  // Closes the gate for taps, search, cancel and leaving. loadFinished opens it again, and so do
  // the return from the background and isRemoveArrayInformation.
  isStartGetFriends_ = true;
  if (contentView_) {
    auto hud = ProgressHUD::showHUDAddedTo(contentView_, true);
    hud->setLabelText("加载中");
  }
  // Read here on the main thread, because the background fetch must not touch the text field.
  const std::string keyword = searchTextField_ ? searchTextField_->text() : "";
  // The lists are fetched and indexed on a background queue into fresh structures; the tables
  // keep reading the ones they have until the result is swapped in here on the main thread.
  loader_->load(isShare_, keyword, recent_, [this](const FriendsLoader::Result& r) { loadFinished(r); });
}

void FriendsViewController::loadFinished(const FriendsLoader::Result& result) {
  for (size_t n = 0; n < result.size(); ++n)
    // A reply whose list was not a list keeps what is shown.
    if (isShare_[n] && result[n]) {
      index_[n] = *result[n];
      // What this run's own choices recorded comes first; a listed friend fills in the rest.
      for (const auto& [entry, name] : index_[n].recentNames) knownNames_[n].emplace(entry, name);
    }
  if (isFirstGetFriends_) {
    // The first result of a visit is kept as the list that cancelButtonPress restores. Later
    // results come from searches and must not replace it.
    indexSnapshot_ = index_;
    isFirstGetFriends_ = false;
  }
  // Runs after index_ is filled, because it decides from index_ whether to show the table or the
  // message, and the reload reads the new rows.
  updateTheButtonStadusBaseOnTheSelectedItems(kChoosePlatformID_, allFriendsOrLastContact_);
  if (contentView_) ProgressHUD::hideHUDForView(contentView_, true);
  // A load cut short by the background stays marked, so coming back reports it.
  if (!isGoBackground_) isStartGetFriends_ = false;
  setLeaveButtonsEnabled(true);
}

void FriendsViewController::setLeaveButtonsEnabled(bool on) {
  if (returnNoButton_) returnNoButton_->setEnabled(on);
  if (returnYesButton_) returnYesButton_->setEnabled(on);
}

void FriendsViewController::appWillEnterBackgroundFromFriend() {
  // Set before the requests are cancelled: if cancelling ends the load, loadFinished must already
  // see the flag, or it would clear isStartGetFriends_ and the user would not be told on return.
  isGoBackground_ = true;
  if (isStartGetFriends_ && shareService_) shareService_->cancelAll();
}

void FriendsViewController::appWillBecomeActiveFromFriend() {
  if (isStartGetFriends_) {
    lastAlert_ = std::make_shared<UIAlertView>("获取失败", "获取好友列表失败，请重试", nullptr, "确定");
    lastAlert_->show();
    // Opens the gate again after the alert, so the user can tap, search or leave.
    isStartGetFriends_ = false;
  }
  isGoBackground_ = false;
}

// --- View state ---------------------------------------------------------------------------------

std::shared_ptr<UITableView> FriendsViewController::shownTable() const {
  return allFriendsOrLastContact_ ? friendsTableView_ : lastContactTableView_;
}

// Brings buttons, tables and label into line with the given network and view. It does not store
// either value, and the reload at the end makes the data source read kChoosePlatformID_, so
// callers set the members first. A network outside the range leaves the network buttons and the
// empty check alone.
void FriendsViewController::updateTheButtonStadusBaseOnTheSelectedItems(int network, bool allFriends) {
  if (displayLabel_) displayLabel_->setHidden(true);
  if (network >= 0 && network < kFriendNetworks)
    for (int n = 0; n < kFriendNetworks; ++n)
      if (auto b = networkButton(n)) b->setSelected(n == network);
  // The button of the view on show is disabled, so only the other one can be pressed.
  if (allFriendsButton_) allFriendsButton_->setEnabled(!allFriends);
  if (recentContactsButton_) recentContactsButton_->setEnabled(allFriends);
  if (friendsTableView_) friendsTableView_->setHidden(!allFriends);
  if (lastContactTableView_) lastContactTableView_->setHidden(allFriends);
  if (displayLabel_) displayLabel_->setText(NSLocalizedString(allFriends ? "Can't get friends list" : "No Contact"));
  auto table = allFriends ? friendsTableView_ : lastContactTableView_;
  if (network >= 0 && network < kFriendNetworks) {
    const size_t i = static_cast<size_t>(network);
    // The two views are judged apart: a network without loaded friends shows the message under all
    // friends, yet still shows its table under recent contacts if it has some.
    const bool empty = allFriends ? index_[i].titles.empty() : recent_[i].empty();
    if (empty) {
      if (table) table->setHidden(true);
      if (displayLabel_) displayLabel_->setHidden(false);
    }
  }
  // A hidden table is not reloaded and may hold old rows; it is reloaded here when it is next
  // shown.
  if (table && !table->isHidden()) table->reloadData();
}

void FriendsViewController::onChooseSina(UIResponder*) {
  kChoosePlatformID_ = 0;
  updateTheButtonStadusBaseOnTheSelectedItems(0, allFriendsOrLastContact_);
}

void FriendsViewController::onChooseQQ(UIResponder*) {
  kChoosePlatformID_ = 1;
  updateTheButtonStadusBaseOnTheSelectedItems(1, allFriendsOrLastContact_);
}

void FriendsViewController::onChooseRenRen(UIResponder*) {
  kChoosePlatformID_ = 2;
  updateTheButtonStadusBaseOnTheSelectedItems(2, allFriendsOrLastContact_);
}

void FriendsViewController::lastContact(UIResponder*) {
  allFriendsOrLastContact_ = false;
  updateTheButtonStadusBaseOnTheSelectedItems(kChoosePlatformID_, false);
}

void FriendsViewController::showAllFriends(UIResponder*) {
  allFriendsOrLastContact_ = true;
  updateTheButtonStadusBaseOnTheSelectedItems(kChoosePlatformID_, true);
}

void FriendsViewController::showNotice(const std::string& text) {
  if (!loadingView_) loadingView_ = std::make_shared<QXAlertView>("");
  // Stops the timer of an earlier notice so that it cannot close this one early. A notice at 0 s
  // followed by another at 1 s closes at 2.5 s, not at 1.5 s.
  if (noticeTimer_) RunLoop::main().cancel(noticeTimer_);
  loadingView_->progressMessage()->setText(text.empty() ? NSLocalizedString("Waiting") : text);
  loadingView_->show();
  // shared_from_this needs the picker to be owned by a shared_ptr and throws otherwise. The timer
  // keeps only the weak pointer, so a waiting notice does not keep a closed picker alive.
  std::weak_ptr<FriendsViewController> weak =
      std::static_pointer_cast<FriendsViewController>(shared_from_this());
  noticeTimer_ = RunLoop::main().schedule(1.5, [weak] {
    if (auto self = weak.lock()) {
      self->noticeTimer_ = 0;
      if (self->loadingView_ && self->loadingView_->isVisible()) self->loadingView_->dismiss();
    }
  });
}

// --- Tables -------------------------------------------------------------------------------------

int FriendsViewController::numberOfSectionsInTableView(UITableView* tv) {
  if (tv == lastContactTableView_.get()) return 1;
  return static_cast<int>(index_[static_cast<size_t>(kChoosePlatformID_)].titles.size());
}

int FriendsViewController::tableViewNumberOfRowsInSection(UITableView* tv, int section) {
  const size_t n = static_cast<size_t>(kChoosePlatformID_);
  if (tv == lastContactTableView_.get()) return static_cast<int>(recent_[n].size());
  const auto& idx = index_[n];
  if (section < 0 || static_cast<size_t>(section) >= idx.titles.size()) return 0;
  // at() throws for a title without a row list, so each title in titles must have its entry in
  // nicks. tapAllFriendsRow expects the same of names, with rows in the same order.
  return static_cast<int>(idx.nicks.at(idx.titles[static_cast<size_t>(section)]).size());
}

// Relies on the order in which the cell was built: subview 0 is the tick image and subview 1 the
// label. refreshTicks depends on the same order.
void FriendsViewController::configCell(UITableViewCell& cell, const std::string& text, bool ticked) const {
  auto subviews = cell.contentView()->subviews();
  if (subviews.size() < 2) return;
  if (auto* tick = dynamic_cast<UIImageView*>(subviews[0].get())) tick->setImage(UIImage::imageNamed(ticked ? kTicked : kUnticked));
  if (auto* label = dynamic_cast<UILabel*>(subviews[1].get())) label->setText(text);
}

// Recent rows are looked up by position, all-friends rows by their shown text, so two friends
// shown with the same text are ticked together. The path must name an existing row, since it is
// not checked here.
bool FriendsViewController::isTicked(UITableView* tv, NSIndexPath ip) const {
  const size_t n = static_cast<size_t>(kChoosePlatformID_);
  if (tv == lastContactTableView_.get()) return lastContentSelectedCells_[n].count(ip.row) > 0;
  const auto& idx = index_[n];
  const auto& rows = idx.nicks.at(idx.titles[static_cast<size_t>(ip.section)]);
  return selectedCells_[n].count(rows[static_cast<size_t>(ip.row)]) > 0;
}

std::shared_ptr<UITableViewCell> FriendsViewController::tableViewCellForRowAtIndexPath(UITableView* tv,
                                                                                       NSIndexPath ip) {
  auto cell = tv->dequeueReusableCellWithIdentifier("Cell");
  if (!cell) {
    // Only what is the same for every row is set up here. A reused cell still carries the text and
    // tick of its former row, so both are written below on each call.
    cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "Cell");
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    cell->setBackgroundColor(UIColor::clearColor());
    auto tick = std::make_shared<UIImageView>(CGRectMake(6, 6, 30, 30));
    auto label = std::make_shared<UILabel>(CGRectMake(42, 2, 200, 36));
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextColor(UIColor::colorWithRed(159 / 255.0, 125 / 255.0, 94 / 255.0, 1));
    label->setFont(UIFont::systemFontOfSize(16));
    cell->contentView()->addSubview(tick);
    cell->contentView()->addSubview(label);
  }
  const int net = kChoosePlatformID_;
  const size_t n = static_cast<size_t>(net);
  std::string text;
  if (tv == lastContactTableView_.get()) {
    // The recent list holds whole entries, so the shown part has to be taken out of the entry
    // first.
    text = recentFriend(net, recent_[n][static_cast<size_t>(ip.row)]).nick;
  } else {
    const auto& idx = index_[n];
    text = idx.nicks.at(idx.titles[static_cast<size_t>(ip.section)])[static_cast<size_t>(ip.row)];
  }
  configCell(*cell, text, isTicked(tv, ip));
  return cell;
}

std::string FriendsViewController::tableViewTitleForHeaderInSection(UITableView* tv, int section) {
  if (tv == lastContactTableView_.get()) return {};
  const auto& titles = index_[static_cast<size_t>(kChoosePlatformID_)].titles;
  return section >= 0 && static_cast<size_t>(section) < titles.size() ? titles[static_cast<size_t>(section)] : "";
}

std::vector<std::string> FriendsViewController::sectionIndexTitlesForTableView(UITableView* tv) {
  if (tv == lastContactTableView_.get()) return {};
  return index_[static_cast<size_t>(kChoosePlatformID_)].titles;
}

// The titles beside the table are the section titles themselves, so the match gives the section
// directly. An unknown title leads to the first section.
int FriendsViewController::tableViewSectionForSectionIndexTitle(UITableView* tv, const std::string& title, int) {
  const auto& titles = index_[static_cast<size_t>(kChoosePlatformID_)].titles;
  for (size_t i = 0; i < titles.size(); ++i)
    if (titles[i] == title) return static_cast<int>(i);
  return 0;
}

double FriendsViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath) { return 44; }

std::shared_ptr<UIView> FriendsViewController::tableViewViewForHeaderInSection(UITableView* tv, int section) {
  // No header view for the recent table, whose single section has no title.
  if (tv == lastContactTableView_.get()) return nullptr;
  auto header = std::make_shared<UIView>(CGRectMake(0, 0, tv->bounds().size.width, 22));
  header->setBackgroundColor(UIColor::colorWithRed(222 / 255.0, 218 / 255.0, 210 / 255.0, 0.8));
  auto label = std::make_shared<UILabel>(CGRectMake(10, 4, 15, 15));
  label->setBackgroundColor(UIColor::clearColor());
  label->setTextColor(UIColor::colorWithRed(111 / 255.0, 88 / 255.0, 67 / 255.0, 1));
  label->setFont(UIFont::boldSystemFontOfSize(17));
  label->setText(tableViewTitleForHeaderInSection(tv, section));
  header->addSubview(label);
  return header;
}

// Deleting row 1 would move the contact of row 3 to row 2 while the set still said 3, leaving the
// tick on its neighbour.
bool FriendsViewController::tableViewCanEditRowAtIndexPath(UITableView* tv, NSIndexPath) {
  // Swiping to delete only in the recent view, and only while none of its rows is ticked (the
  // ticks are kept by row position).
  return tv == lastContactTableView_.get() && lastContentSelectedCells_[static_cast<size_t>(kChoosePlatformID_)].empty();
}

void FriendsViewController::tableViewCommitEditingStyle(UITableView* tv, UITableViewCellEditingStyle style,
                                                        NSIndexPath ip) {
  if (tv != lastContactTableView_.get() || style != UITableViewCellEditingStyleDelete) return;
  auto& list = recent_[static_cast<size_t>(kChoosePlatformID_)];
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= list.size()) return;
  const std::string entry = list[static_cast<size_t>(ip.row)];
  const int network = kChoosePlatformID_;
  // The list must shrink before the table is told: UITableView compares its row count with the
  // data source after a deletion and raises an exception if they disagree.
  list.erase(list.begin() + ip.row);
  tv->deleteRowsAtIndexPaths({ip}, UITableViewRowAnimationFade);
  // The background write gets its own copy, so the main thread can go on changing recent_. The
  // weak pointer lets the picker go away before the write ends; a failure is then not reported.
  auto lists = recent_;
  std::weak_ptr<UIResponder> weak = weak_from_this();
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [lists, weak, entry, network, ip] {
    const PlistWrite write = writeRecentContacts(lists);
    if (write.written()) return;
    dispatch_async(dispatch_get_main_queue(), [weak, entry, network, ip, write] {
      auto self = std::dynamic_pointer_cast<FriendsViewController>(weak.lock());
      if (!self) return;
      self->recentContactNotRemoved(entry, network, ip.row, write);
    });
  });
}

void FriendsViewController::recentContactNotRemoved(const std::string& entry, int network, int row,
                                                    const PlistWrite& write) {
  // The file still holds the contact: it comes back where it was, and the person is told why.
  if (!write.inPlace()) {
    // The list may have changed while the write ran. An entry that is back already is not added
    // twice, and the row is capped at the list's length: row 4 in a list now holding two entries
    // goes to the end, at position 2.
    auto& list = recent_[static_cast<size_t>(network)];
    if (std::find(list.begin(), list.end(), entry) == list.end())
      list.insert(list.begin() + std::min<std::ptrdiff_t>(row, static_cast<std::ptrdiff_t>(list.size())), entry);
    // Another network's list needs no reload now; switching to it reloads the table.
    if (lastContactTableView_ && network == kChoosePlatformID_) lastContactTableView_->reloadData();
  }
  const char* text = write.inPlace() ? "ShareRecentRemovedNotConfirmed" : "ShareRecentNotRemoved";
  lastAlert_ = std::make_shared<UIAlertView>(NSLocalizedString("ShareRecentNotSavedTitle"),
                                             stringWithFormat(NSLocalizedString(text), write.reason()), nullptr, "确定");
  lastAlert_->show();
}

// Changes the tick images in place without reloading. All visible rows are gone through because
// one tap can change several rows with the same text; rows out of sight get their tick when their
// cell is next filled.
void FriendsViewController::refreshTicks(UITableView* tv) {
  for (const auto& cell : tv->visibleCells())
    if (auto ip = tv->indexPathForCell(cell.get())) {
      auto subviews = cell->contentView()->subviews();
      if (!subviews.empty())
        if (auto* tick = dynamic_cast<UIImageView*>(subviews[0].get()))
          tick->setImage(UIImage::imageNamed(isTicked(tv, *ip) ? kTicked : kUnticked));
    }
}

void FriendsViewController::tableViewDidSelectRowAtIndexPath(UITableView* tv, NSIndexPath ip) {
  if (isStartGetFriends_) return;
  if (tv == lastContactTableView_.get()) tapRecentRow(ip);
  else tapAllFriendsRow(ip);
  refreshTicks(tv);
}

void FriendsViewController::tapAllFriendsRow(NSIndexPath ip) {
  const int net = kChoosePlatformID_;
  const size_t n = static_cast<size_t>(net);
  const auto& idx = index_[n];
  if (ip.section < 0 || static_cast<size_t>(ip.section) >= idx.titles.size()) return;
  const std::string& title = idx.titles[static_cast<size_t>(ip.section)];
  const std::string t = idx.nicks.at(title)[static_cast<size_t>(ip.row)];
  // The row's own record gives the mention name; the entry is only what is kept of it.
  const std::string name = idx.names.at(title)[static_cast<size_t>(ip.row)];
  // On network 0 the entry is the shown text alone, on the others the name, "_" and the text. Name
  // li_hua with text Li gives li_hua_Li, which cannot be split with certainty later, so the name
  // is carried beside it.
  const ChosenFriend f{net == 0 ? t : name + "_" + t, name, t};
  // If a_Li and b_Li are both shown as Li, unticking either row removes both. The loop walks a
  // copy because unchoose changes the list that chosen() refers to.
  if (selectedCells_[n].count(t)) {
    // Rows are ticked by what they show: unticking one takes every friend shown so out of the
    // choice, so nothing stays chosen without a tick.
    for (const auto& c : std::vector<ChosenFriend>(choice_.chosen(net)))
      if (c.nick == t) choice_.unchoose(net, c.entry);
    selectedCells_[n].erase(t);
    return;
  }
  // The choice is asked first and the tick set only when it accepts, so a refused friend gets a
  // notice and no tick.
  if (!choice_.choose(net, f)) {
    showNotice("描述字数过多");
    return;
  }
  selectedCells_[n].insert(t);
}

void FriendsViewController::tapRecentRow(NSIndexPath ip) {
  const int net = kChoosePlatformID_;
  const size_t n = static_cast<size_t>(net);
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= recent_[n].size()) return;
  const std::string e = recent_[n][static_cast<size_t>(ip.row)];
  // The tick belongs to the row number, which holds as long as the order of recent_ does not
  // change under it.
  if (lastContentSelectedCells_[n].count(ip.row)) {
    choice_.unchoose(net, e);
    lastContentSelectedCells_[n].erase(ip.row);
    return;
  }
  if (!choice_.choose(net, recentFriend(net, e))) {
    showNotice("描述字数过多");
    return;
  }
  lastContentSelectedCells_[n].insert(ip.row);
}

ChosenFriend FriendsViewController::recentFriend(int network, const std::string& entry) const {
  const auto& known = knownNames_[static_cast<size_t>(network)];
  auto it = known.find(entry);
  // An empty known name means the loaded list could not tell, so it counts as unknown and the
  // entry's own text is split instead.
  return it != known.end() && !it->second.empty() ? entryParts(network, entry, it->second)
                                                   : entryParts(network, entry);
}

// --- Search -------------------------------------------------------------------------------------

void FriendsViewController::moveContent(bool raised) {
  // Does nothing when the content is already where it should be. From y 100 a raise leads to 8;
  // without this test a second one would lead to -84, and one lowering would no longer bring it
  // back.
  if (!contentView_ || raised == contentRaised_) return;
  contentRaised_ = raised;
  auto v = contentView_;
  CGRect f = v->frame();
  f.origin.y += raised ? -kRaise : kRaise;
  // The animation block holds its own reference to the view and a copy of the target frame, so it
  // does not depend on the outlet still being set.
  UIView::animateWithDuration(0.18, [v, f] { v->setFrame(f); });
}

void FriendsViewController::textFieldDidBeginEditing(UITextField*) {
  moveContent(true);
  if (cancelButton_) cancelButton_->setEnabled(true);
  // A search fills the all-friends lists, not the recent contacts, so editing switches to the view
  // where the result will appear.
  showAllFriends(nullptr);
}

bool FriendsViewController::textFieldShouldChangeCharactersInRangeReplacementString(UITextField*, NSRange,
                                                                                    const std::string& replacement) {
  // Return can arrive as a line break here or through textFieldShouldReturn. Both start the
  // search, and returning false keeps the line break out of the keyword.
  if (replacement == "\n") {
    search();
    return false;
  }
  return true;
}

bool FriendsViewController::textFieldShouldReturn(UITextField*) {
  search();
  return false;
}

void FriendsViewController::search() {
  // One load at a time: the overlay covers the lists until it ends.
  if (isStartGetFriends_) return;
  moveContent(false);
  if (searchTextField_) {
    searchTextField_->resignFirstResponder();
    // With an empty field the load brings no search result that would need cancelling.
    if (searchTextField_->text().empty() && cancelButton_) cancelButton_->setEnabled(false);
  }
  // Stays off until loadFinished switches the buttons on again.
  setLeaveButtonsEnabled(false);
  startLoad();
}

void FriendsViewController::cancelButtonPress(UIResponder*) {
  if (isStartGetFriends_) return;
  moveContent(false);
  if (searchTextField_) {
    searchTextField_->setText("");
    searchTextField_->resignFirstResponder();
  }
  if (cancelButton_) cancelButton_->setEnabled(false);
  // Restores the opening's lists without a new load. The snapshot is copied, not moved, so a later
  // search can be cancelled too; ticks still fit because they are kept by shown text.
  index_ = indexSnapshot_;
  updateTheButtonStadusBaseOnTheSelectedItems(kChoosePlatformID_, allFriendsOrLastContact_);
  setLeaveButtonsEnabled(true);
}

void FriendsViewController::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  if (searchTextField_ && searchTextField_->isFirstResponder()) searchTextField_->resignFirstResponder();
  UIViewController::touchesEnded(touches, event);
}

// --- Leaving ------------------------------------------------------------------------------------

void FriendsViewController::backShare(UIResponder* sender) {
  if (isStartGetFriends_) return;
  observeApplication(false);
  if (searchTextField_ && searchTextField_->isFirstResponder()) searchTextField_->resignFirstResponder();
  // Without a sender, or with one that is not a view, the cast gives null and the press counts as
  // back.
  auto* v = dynamic_cast<UIView*>(sender);
  const bool confirm = v && v->tag() == 1;
  auto& mem = remembered();
  if (confirm) {
    // The host gets the mention lists before returnFromFriendsViewController, and gets them even
    // when nobody is chosen.
    const auto lists = choice_.mentionLists();
    if (delegate_) delegate_->addAtFriends(lists[0], lists[1], lists[2]);
    bool any = false;
    for (int n = 0; n < kFriendNetworks; ++n) any = any || !choice_.chosen(n).empty();
    if (any) {
      // One chosen friend on any network replaces the remembered lists of all networks: with two
      // chosen on network 0 and none on network 1, the list of network 1 becomes empty. The names
      // are only added to, so those of earlier confirms stay known.
      for (int n = 0; n < kFriendNetworks; ++n) {
        mem.lastChosen[static_cast<size_t>(n)] = choice_.entries(n);
        for (const auto& f : choice_.chosen(n)) mem.names[static_cast<size_t>(n)][f.entry] = f.mentionName;
      }
      mem.preTick.fill(true);
      // The choice goes to the front of the stored recent contacts now; closing the share screen
      // later writes nothing over them.
      PlistWrite write;
      mergeIntoRecentContacts(choice_, &write);
      if (!write.written()) {
        // The mentions are in the text all the same; only the list for next time is not kept.
        const char* text = write.inPlace() ? "ShareRecentNotConfirmed" : "ShareRecentNotSaved";
        lastAlert_ = std::make_shared<UIAlertView>(NSLocalizedString("ShareRecentNotSavedTitle"),
                                                   stringWithFormat(NSLocalizedString(text), write.reason()), nullptr, "确定");
        lastAlert_->show();
      }
    } else {
      // An empty confirm leaves lastChosen as it was, so the earlier friends still lead the recent
      // list next time, but without ticks.
      mem.preTick.fill(false);
    }
  } else {
    choice_.clear();
    mem.preTick.fill(false);
  }
  for (auto& s : lastContentSelectedCells_) s.clear();
  // The lines below still use members, so the host must not release its last reference to the
  // picker inside this call.
  if (delegate_) delegate_->returnFromFriendsViewController();
  if (searchTextField_) searchTextField_->setText("");
  for (int n = 0; n < kFriendNetworks; ++n)
    if (auto b = networkButton(n)) b->setEnabled(true);
  // Only the ticks go here. After a confirm choice_ keeps its friends, and viewWillAppear ticks
  // them again from it.
  for (auto& s : selectedCells_) s.clear();
  for (auto& r : recent_) r.clear();
  indexSnapshot_ = {};
}

void FriendsViewController::isRemoveArrayInformation() {
  // A load still running ends with the visit: nothing it brings back would be shown.
  if (isStartGetFriends_) {
    // A cancelled load does not reach loadFinished, so the overlay, the flag and the leave buttons
    // are put right here by hand.
    if (loader_) loader_->cancel();
    if (contentView_) ProgressHUD::hideHUDForView(contentView_, false);
    isStartGetFriends_ = false;
    setLeaveButtonsEnabled(true);
  }
  choice_.clear();
  for (auto& s : selectedCells_) s.clear();
  for (auto& s : lastContentSelectedCells_) s.clear();
  // Only the ticking is switched off; the remembered entries and names stay for the next opening
  // in this run.
  remembered().preTick.fill(false);
}
