// The share screen's hand-offs: a login's result, and the friends picker and the account screen
// that slide in over its content and hand it back when they close.
#include "app/share/ShareViewController.h"

#include "app/share/FriendsViewController.h"
#include "app/share/TokenExpiry.h"
#include "platform/foundation/Strings.h"

using namespace platform;

// Records the expiry first, then marks the network as logged in and chosen, and last redraws its
// button, which has to come after the two flags it reflects.
void ShareViewController::loginSucceeded(SharePlatformID sid, const ShareLoginResult& result) {
  // A reply without "expires" keeps the token for the default lifetime, so it is as much a login
  // as one with it.
  updateTokenExpiryFile({{sid, Value(tokenExpiryForLogin(result.expires)), std::nullopt}});
  // Ids outside 0 to 6 have their expiry recorded above but no entry to mark here; kShareFlickr2
  // (7) is such an id.
  if (sid < 0 || sid >= 7) return;
  // The user tapped the network to post there: once logged in, it is chosen.
  login_[static_cast<size_t>(sid)] = true;
  chosen_[static_cast<size_t>(sid)] = true;
  // The refresh may run after the screen is gone, so it holds the screen weakly and then does
  // nothing.
  std::weak_ptr<ShareViewController> weak = weakSelf();
  auto refresh = [weak, sid] {
    if (auto self = weak.lock()) self->resetButtonImage(sid);
  };
  // When followWe() answers false the button is refreshed here at once. It received a copy of the
  // callback, so this one can still be called.
  if (!followWe(sid, refresh)) refresh();
}

bool ShareViewController::followWe(int sid, std::function<void()> refreshOnMain) {
  return followMakerAfterLogin(sid, std::move(refreshOnMain));
}

// Counts only the names of the networks passed as true: with 2 Sina and 3 QQ names, sina true and
// qq false show 2. With no names at all it returns early and leaves the badge as it is.
void ShareViewController::changeTheAtFriendsNoticeLableNumber(bool sina, bool qq, bool renRen) {
  if (atFriends_[0].empty() && atFriends_[1].empty() && atFriends_[2].empty()) return;
  const size_t n = (sina ? atFriends_[0].size() : 0) + (qq ? atFriends_[1].size() : 0) +
                   (renRen ? atFriends_[2].size() : 0);
  if (atFriendsNumberNoticeLable_) {
    atFriendsNumberNoticeLable_->setText(std::to_string(n));
    atFriendsNumberNoticeLable_->setHidden(n == 0);
  }
  if (atFriendsNumberNoticeImageView_) atFriendsNumberNoticeImageView_->setHidden(n == 0);
}

void ShareViewController::onAtFriends(UIResponder*) {
  view()->endEditing(true);
  if (!network_.reachable()) {
    showNotice(ShareNetworkWatch::refusalNotice("设备未连接网络，请重试"));
    return;
  }
  // Each opening of the picker starts from an empty choice. The offline return above comes before
  // this, so a tap without network keeps the names already picked.
  for (auto& l : atFriends_) l.clear();
  if (!chosen_[kShareSina] && !chosen_[kShareQQ] && !chosen_[kShareRenRen]) {
    showNotice("至少选择一个可以@好友的平台");
    return;
  }
  const double H = screenHeight(view());
  // The picker is made once and reused, so only its delegate is set here; the chosen networks and
  // text length can differ at each opening and are passed again below.
  if (!friendsViewController_) {
    friendsViewController_ = std::make_shared<FriendsViewController>(FriendsViewController::nibNameForTallScreen(H > 500));
    friendsViewController_->setDelegate(this);
  }
  auto picker = friendsViewController_;
  picker->setShareService(QXShareService::getInstance());
  picker->setIsShareSina(chosen_[kShareSina]);
  picker->setIsShareQQ(chosen_[kShareQQ]);
  picker->setIsShareRenRen(chosen_[kShareRenRen]);
  picker->setDescriptionLength(shareTextView_ ? static_cast<int>(utf16Length(shareTextView_->text())) : 0);
  auto v = view();
  auto pv = picker->view();
  // Parks the picker just right of the 320-point screen with a transparent header, the state from
  // which slideOver() animates.
  pv->setFrame(CGRectMake(320, 0, 320, H));
  if (auto ph = picker->headerView()) ph->setAlpha(0);
  // Placing its view in the window makes the picker appear (and start its load).
  v->addSubview(pv);
  slideOver(pv, [picker] { return picker->headerView(); });
}

void ShareViewController::addAtFriends(const std::vector<std::string>& sina, const std::vector<std::string>& qq,
                                       const std::vector<std::string>& renRen) {
  // Replaces the former choice instead of adding to it; the order (Sina, QQ, RenRen) is the one
  // the fixed indexes 0, 1 and 2 rely on elsewhere. An empty choice leaves the badge alone here,
  // and returnFromFriendsViewController() hides it.
  atFriends_ = {sina, qq, renRen};
  const size_t n = sina.size() + qq.size() + renRen.size();
  if (n > 0) {
    if (atFriendsNumberNoticeLable_) {
      atFriendsNumberNoticeLable_->setText(std::to_string(n));
      atFriendsNumberNoticeLable_->setHidden(false);
    }
    if (atFriendsNumberNoticeImageView_) atFriendsNumberNoticeImageView_->setHidden(false);
  }
}

void ShareViewController::returnFromFriendsViewController() {
  if (atFriends_[0].empty() && atFriends_[1].empty() && atFriends_[2].empty()) {
    if (atFriendsNumberNoticeLable_) atFriendsNumberNoticeLable_->setHidden(true);
    if (atFriendsNumberNoticeImageView_) atFriendsNumberNoticeImageView_->setHidden(true);
  }
  updateCounter();
  auto picker = friendsViewController_;
  if (!picker) return;
  slideBackFrom(picker->view(), [picker] { return picker->headerView(); }, nullptr);
}

// The reverse of slideOver(): puts the home view and header back under the screen, slides them in
// while the leaving view moves out to the right, then removes that view and runs `done`, which may
// be null.
void ShareViewController::slideBackFrom(const std::shared_ptr<UIView>& leaving,
                                        std::function<std::shared_ptr<UIView>()> leavingHeader,
                                        std::function<void()> done) {
  auto v = view();
  const double H = screenHeight(v);
  const double top = isFromAlbum_ ? 26 : 46;
  auto home = shareHomeView_;
  auto header = headerView_;
  // slideOver() detaches these views only when its animation ends. If they are still attached,
  // they are animated from where they stand; otherwise they are reinserted at the off-screen
  // start, the home view below the header background and the header above it.
  if (home && home->superview() != v.get()) {
    v->insertSubviewBelowSubview(home, headerBacgroundView_.get());
    home->setFrame(CGRectMake(-320, top, 320, H - 44));
  }
  if (header && header->superview() != v.get()) {
    v->insertSubviewAboveSubview(header, headerBacgroundView_.get());
    header->setFrame(CGRectMake(0, 0, 320, 48));
    header->setAlpha(0);
  }
  UIView::animateWithDuration(
      0.3,
      [leaving, leavingHeader, home, header, top, H] {
        if (header) header->setAlpha(1);
        if (home) home->setFrame(CGRectMake(0, top, 320, H - 44));
        if (auto lh = leavingHeader()) lh->setAlpha(0);
        leaving->setFrame(CGRectMake(320, 0, 320, H));
      },
      [leaving, done](bool) {
        leaving->removeFromSuperview();
        if (done) done();
      });
}

void ShareViewController::onAccountsSetting(UIResponder*) {
  view()->endEditing(true);
  if (!accountViewController_) {
    accountViewController_ = std::make_shared<AccountViewController>(
        AccountViewController::nibNameForTallScreen(screenHeight(view()) > 500));
    // shared_from_this() yields a base class pointer, so it is cast down to this class before it
    // can become the delegate interface.
    accountViewController_->setDelegate(
        std::static_pointer_cast<accountSettingOver>(std::static_pointer_cast<ShareViewController>(shared_from_this())));
  }
  auto a = accountViewController_;
  auto v = view();
  const double H = screenHeight(v);
  auto av = a->view();
  av->setFrame(CGRectMake(320, 0, 320, H));
  if (auto ah = a->headerView()) ah->setAlpha(0);
  // Placing its view in the window makes the account screen appear (token check, buttons).
  v->addSubview(av);
  // The web view is added after the account view and so lies above it. It sits at x 0 from the
  // start and takes no part in the slide.
  if (auto web = a->showWebView()) {
    web->setFrame(CGRectMake(0, 0, 320, H));
    v->addSubview(web);
  }
  slideOver(av, [a] { return a->headerView(); });
}

// Moves the arriving view from x 320 to 0 while the home view leaves to -320 and the headers
// cross-fade. The caller must have added and parked the arriving view beforehand.
void ShareViewController::slideOver(const std::shared_ptr<UIView>& arriving,
                                    std::function<std::shared_ptr<UIView>()> arrivingHeader) {
  const double H = screenHeight(view());
  const double top = isFromAlbum_ ? 26 : 46;
  auto home = shareHomeView_;
  auto header = headerView_;
  std::weak_ptr<ShareViewController> weak = weakSelf();
  UIView::animateWithDuration(
      0.3,
      [arriving, arrivingHeader, home, header, top, H] {
        arriving->setFrame(CGRectMake(0, 0, 320, H));
        if (auto ah = arrivingHeader()) ah->setAlpha(1);
        if (header) header->setAlpha(0);
        if (home) home->setFrame(CGRectMake(-320, top, 320, H - 44));
      },
      [weak](bool) {
        auto self = weak.lock();
        // A screen that is gone or closing keeps its views as they are; otherwise the covered ones
        // are detached until slideBackFrom() restores them.
        if (!self || self->closing_) return;
        if (self->headerView_) self->headerView_->removeFromSuperview();
        if (self->shareHomeView_) self->shareHomeView_->removeFromSuperview();
      });
}

void ShareViewController::returnFromAccountViewController() {
  auto a = accountViewController_;
  if (!a) return;
  // The web view is a sibling of the account view, not its child, so removing the account view
  // would leave it on screen; it goes in the completion step, after the slide.
  auto web = a->showWebView();
  slideBackFrom(a->view(), [a] { return a->headerView(); }, [web] {
    if (web) web->removeFromSuperview();
  });
}
