#pragma once
// The friend picker: the user chooses friends to mention in the share text, on the networks whose
// posts carry mentions (Sina Weibo, Tencent Weibo, RenRen). Each opening loads the complete friend
// list of every network chosen for the post, page by page, sectioned by the first letter of the
// friends' pinyin ("#" first), and shows either all friends or the recent contacts. A search field
// loads the lists again with a keyword; cancel brings back the lists of the opening.
//
// The choice: per network a chosen set of entries; the chosen mention names may take at most 119
// characters (each name counts its length plus one). Confirm hands the mention names back to the
// host (atFriendsOver::addAtFriends, then returnFromFriendsViewController) and moves the chosen
// friends to the front of the recent contacts, which are kept in "lastContat_V2.2" in the
// documents folder; back drops the choice. The choice survives a confirm while the share screen
// stays open (reopening the picker shows it ticked) and is dropped when the share screen closes
// (isRemoveArrayInformation).
//
// Hosting (the share screen):
//   auto picker = std::make_shared<FriendsViewController>(FriendsViewController::nibNameForTallScreen(tall));
//   picker->setDelegate(host);
//   per opening: setShareService, setIsShareSina/QQ/RenRen, setDescriptionLength; add view();
//   viewWillAppear(); viewDidAppear()  -> the load starts
//
// Threads: the main thread, except the loads, which fetch and index on a background queue into
// fresh structures and swap them in on the main thread (a reply for an earlier load is dropped),
// and the write of the recent contacts after a deletion, which runs on a background queue.
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/foundation/General/QXAlertView.h"
#include "app/share/FriendLists.h"
#include "app/share/QXShareService.h"
#include "app/share/ShareViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/alert.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text.h"
#include "platform/ui/view_controller.h"

class FriendsViewController : public platform::UIViewController,
                              public platform::UITableViewDataSource,
                              public platform::UITableViewDelegate,
                              public platform::UITextFieldDelegate {
 public:
  explicit FriendsViewController(std::string nibName);
  ~FriendsViewController() override;
  static std::string nibNameForTallScreen(bool tall) {
    return tall ? "FriendsViewController" : "FriendsViewController-legacy";
  }

  // Set by the host.
  void setDelegate(atFriendsOver* d) { delegate_ = d; }
  void setShareService(std::shared_ptr<QXShareService> s) { shareService_ = std::move(s); }
  void setIsShareSina(bool v) { isShare_[0] = v; }
  void setIsShareQQ(bool v) { isShare_[1] = v; }
  void setIsShareRenRen(bool v) { isShare_[2] = v; }
  // The share text's length when the picker opens (kept; the limit does not use it).
  void setDescriptionLength(int n) { descriptionLength_ = n; }
  int descriptionLength() const { return descriptionLength_; }

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation o) override;
  void touchesEnded(const platform::UITouchSet& touches, platform::UIEvent* event) override;

  // Actions.
  void onChooseSina(platform::UIResponder* sender);
  void onChooseQQ(platform::UIResponder* sender);
  void onChooseRenRen(platform::UIResponder* sender);
  void lastContact(platform::UIResponder* sender);
  void showAllFriends(platform::UIResponder* sender);
  void cancelButtonPress(platform::UIResponder* sender);
  // Back and confirm (the confirm button carries tag 1).
  void backShare(platform::UIResponder* sender);

  // The share screen closes: the choice of its visit is dropped (the recent contacts were
  // written at each confirm, so nothing is lost) and a load still running is cancelled.
  void isRemoveArrayInformation();

  void showNotice(const std::string& text);
  // A recent contact swiped away whose removal the file did not take (main thread).
  void recentContactNotRemoved(const std::string& entry, int network, int row, const platform::PlistWrite& write);
  void updateTheButtonStadusBaseOnTheSelectedItems(int network, bool allFriends);
  // The length the chosen mention names take (each plus one).
  size_t getSelectFriendsStringLength() const { return choice_.getSelectFriendsStringLength(); }
  std::string dataFilePath() const { return recentContactsFilePath(); }

  // Tables.
  int numberOfSectionsInTableView(platform::UITableView* tv) override;
  int tableViewNumberOfRowsInSection(platform::UITableView* tv, int section) override;
  std::shared_ptr<platform::UITableViewCell> tableViewCellForRowAtIndexPath(platform::UITableView* tv,
                                                                            platform::NSIndexPath ip) override;
  std::string tableViewTitleForHeaderInSection(platform::UITableView* tv, int section) override;
  std::vector<std::string> sectionIndexTitlesForTableView(platform::UITableView* tv) override;
  int tableViewSectionForSectionIndexTitle(platform::UITableView* tv, const std::string& title, int index) override;
  bool tableViewCanEditRowAtIndexPath(platform::UITableView* tv, platform::NSIndexPath ip) override;
  void tableViewCommitEditingStyle(platform::UITableView* tv, platform::UITableViewCellEditingStyle style,
                                   platform::NSIndexPath ip) override;
  bool respondsToCommitEditing() const override { return true; }
  double tableViewHeightForRowAtIndexPath(platform::UITableView* tv, platform::NSIndexPath ip) override;
  std::shared_ptr<platform::UIView> tableViewViewForHeaderInSection(platform::UITableView* tv, int section) override;
  void tableViewDidSelectRowAtIndexPath(platform::UITableView* tv, platform::NSIndexPath ip) override;

  // Search field.
  void textFieldDidBeginEditing(platform::UITextField* tf) override;
  bool textFieldShouldChangeCharactersInRangeReplacementString(platform::UITextField* tf, platform::NSRange range,
                                                               const std::string& replacement) override;
  bool textFieldShouldReturn(platform::UITextField* tf) override;

  void appWillEnterBackgroundFromFriend();
  void appWillBecomeActiveFromFriend();

  // What the picker shows and knows (host and tests).
  int currentNetwork() const { return kChoosePlatformID_; }
  bool showsAllFriends() const { return allFriendsOrLastContact_; }
  bool isLoading() const { return isStartGetFriends_; }
  const FriendIndex& friendIndex(int network) const { return index_[static_cast<size_t>(network)]; }
  const std::vector<std::string>& recentContacts(int network) const { return recent_[static_cast<size_t>(network)]; }
  const std::vector<ChosenFriend>& chosen(int network) const { return choice_.chosen(network); }
  std::shared_ptr<QXAlertView> loadingView() const { return loadingView_; }
  std::shared_ptr<platform::UIAlertView> lastAlert() const { return lastAlert_; }
  std::shared_ptr<platform::UIView> headerView() const { return headerView_; }
  std::shared_ptr<platform::UIView> contentView() const { return contentView_; }
  std::shared_ptr<platform::UIButton> networkButton(int network) const {
    return network == 0 ? sinaButton_ : network == 1 ? QQButton_ : renRenButton_;
  }
  std::shared_ptr<platform::UIButton> recentContactsButton() const { return recentContactsButton_; }
  std::shared_ptr<platform::UIButton> allFriendsButton() const { return allFriendsButton_; }
  std::shared_ptr<platform::UIButton> cancelButton() const { return cancelButton_; }
  std::shared_ptr<platform::UIButton> returnNoButton() const { return returnNoButton_; }
  std::shared_ptr<platform::UIButton> returnYesButton() const { return returnYesButton_; }
  std::shared_ptr<platform::UITableView> friendsTableView() const { return friendsTableView_; }
  std::shared_ptr<platform::UITableView> lastContactTableView() const { return lastContactTableView_; }
  std::shared_ptr<platform::UILabel> displayLabel() const { return displayLabel_; }
  std::shared_ptr<platform::UITextField> searchTextField() const { return searchTextField_; }

  // The process-wide remembered choice starts empty at each launch (tests stand for a relaunch).
  static void forgetRememberedChoiceForTesting();

 private:
  void startLoad();
  void loadFinished(const FriendsLoader::Result& result);
  void resetTheButtonStadus();
  void observeApplication(bool on);
  void refreshTicks(platform::UITableView* tv);
  bool isTicked(platform::UITableView* tv, platform::NSIndexPath ip) const;
  void configCell(platform::UITableViewCell& cell, const std::string& text, bool ticked) const;
  void tapAllFriendsRow(platform::NSIndexPath ip);
  void tapRecentRow(platform::NSIndexPath ip);
  // A recent entry with the mention name this run knows for it, else read back from its text.
  ChosenFriend recentFriend(int network, const std::string& entry) const;
  void moveContent(bool raised);
  void search();
  void setLeaveButtonsEnabled(bool on);
  std::shared_ptr<platform::UITableView> shownTable() const;

  // Views.
  std::shared_ptr<platform::UIView> headerView_, contentView_;
  std::shared_ptr<platform::UIButton> sinaButton_, QQButton_, renRenButton_, recentContactsButton_, allFriendsButton_,
      cancelButton_, returnNoButton_, returnYesButton_;
  std::shared_ptr<platform::UITableView> friendsTableView_, lastContactTableView_;
  std::shared_ptr<platform::UILabel> displayLabel_;
  std::shared_ptr<platform::UITextField> searchTextField_;
  std::shared_ptr<QXAlertView> loadingView_;
  std::shared_ptr<platform::UIAlertView> lastAlert_;
  platform::RunLoop::TimerId noticeTimer_ = 0;

  // Set by the host.
  atFriendsOver* delegate_ = nullptr;
  std::shared_ptr<QXShareService> shareService_;
  std::array<bool, kFriendNetworks> isShare_{};
  int descriptionLength_ = 0;

  // Per visit.
  int kChoosePlatformID_ = 0;
  bool allFriendsOrLastContact_ = true;
  bool isFirstGetFriends_ = true;
  bool isStartGetFriends_ = false, isGoBackground_ = false;
  bool observing_ = false;
  bool contentRaised_ = false;
  std::array<FriendIndex, kFriendNetworks> index_, indexSnapshot_;
  std::array<std::vector<std::string>, kFriendNetworks> recent_;
  // Recent entries whose mention name is known: confirmed in this run, or found in a loaded list
  // ("" when the list could not tell).
  std::array<std::map<std::string, std::string>, kFriendNetworks> knownNames_;
  // Chosen rows of the all-friends table by their shown text, and of the recent table by row.
  std::array<std::set<std::string>, kFriendNetworks> selectedCells_;
  std::array<std::set<int>, kFriendNetworks> lastContentSelectedCells_;
  std::shared_ptr<FriendsLoader> loader_;

  // Per visit of the share screen: survives a confirm.
  FriendChoice choice_;
};
