/*
 * Shows one login button for each of seven share platforms and switches accounts on and off. A tap
 * either clears the stored token or starts the web login, whose success comes back through
 * loginSucceeded. Tokens live in QXShareService and their expiry times in a separate file, and the
 * two have to agree, because a token without a recorded expiry is dropped at the next check.
 * isLogin_ mirrors the tokens for the button pictures and is refreshed from the service after
 * changes that may fail. The web login flow exists only between viewDidLoad and viewDidUnload, so
 * calls to it test for null.
 */
#include "app/share/AccountViewController.h"

#include <mutex>

#include "app/foundation/AppDelegate.h"
#include "app/share/ShareClock.h"
#include "app/share/TokenExpiry.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/alert.h"
#include "platform/ui/nib.h"

using namespace platform;

namespace {

// The nib names UIWebView as a class, so it has to be known before the view is loaded; the
// constructor sees to that. An existing registration is left as it is, and call_once keeps later
// controllers from repeating the work.
void registerAccountNibClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!UINib::hasViewClass("UIWebView")) UINib::registerViewClass("UIWebView", [] { return std::make_shared<UIWebView>(); });
  });
}

// The pictures show what a tap will do, not the present state: a logged in account gets the
// "logout" picture. The spelling is part of the resource name.
constexpr const char* kLoggedInNormal = "share_accountSet_logout_dafault";
constexpr const char* kLoggedInPressed = "share_accountSet_logout_pressed";
constexpr const char* kLoggedOutNormal = "share_accountSet_login_dafault";
constexpr const char* kLoggedOutPressed = "share_accountSet_login_pressed";

}  // namespace

AccountViewController::AccountViewController(std::string nibName) : UIViewController(std::move(nibName)) {
  registerAccountNibClasses();
}

// A pending notice timer is cancelled with the controller, and a noticeTimer_ of 0 means none is
// pending.
AccountViewController::~AccountViewController() {
  network_.stop();
  if (noticeTimer_) RunLoop::main().cancel(noticeTimer_);
}

// Nib tags count from 1 in the order of this table, so tag 3 gives kShareQQZone and tag 7 gives
// kShareFacebook. Tag 0, which btnPress passes for a sender that is no view, gives -1.
SharePlatformID AccountViewController::platformIDForTag(int tag) {
  static const SharePlatformID ids[] = {kShareSina, kShareQQ, kShareQQZone, kShareRenRen, kShareFlickr, kShareTwitter,
                                        kShareFacebook};
  return tag >= 1 && tag <= 7 ? ids[tag - 1] : -1;
}

void AccountViewController::bindNib(NibBinder& binder) {
  binder.outlet("headerView", headerView_);
  binder.outlet("contentView", contentView_);
  binder.outlet("returnButton", returnButton_);
  binder.outlet("sinaAccountSettingButton", sinaAccountSettingButton_);
  binder.outlet("qqAccountSettingButton", qqAccountSettingButton_);
  binder.outlet("qqZoneAccountSettingButton", qqZoneAccountSettingButton_);
  binder.outlet("renrenAccountSettingButton", renrenAccountSettingButton_);
  binder.outlet("flickrAccountSettingButton", flickrAccountSettingButton_);
  binder.outlet("twitterAccountSettingButton", twitterAccountSettingButton_);
  binder.outlet("facebookAccountSettingButton", facebookAccountSettingButton_);
  binder.outlet("showWebView", showWebView_);
  binder.outlet("whiteView", whiteView_);
  binder.outlet("myWebView", myWebView_);
  binder.outlet("clearWhiteView", clearWhiteView_);
  binder.outlet("closeButton", closeButton_);
  binder.outlet("noticeLable", noticeLable_);
  binder.outlet("noticeImageView", noticeImageView_);
  binder.action("btnPress:", [this](NibBinder::Sender s) { btnPress(s); });
  binder.action("returnBtnPress:", [this](NibBinder::Sender s) { returnBtnPress(s); });
  binder.action("closeWebView:", [this](NibBinder::Sender s) { closeWebView(s); });
}

void AccountViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  if (showWebView_) showWebView_->setHidden(true);
  // The loops here count on the platform IDs being exactly 0 to 6. Exclusive touch keeps two
  // accounts from being pressed at the same time.
  for (SharePlatformID sid = 0; sid < 7; ++sid)
    if (auto b = buttonForPlatform(sid)) b->setExclusiveTouch(true);
  // Made last, because it is handed the web views that the nib has just bound.
  flow_ = std::make_shared<WebLoginFlow>(this, showWebView_, myWebView_, clearWhiteView_);
}

void AccountViewController::viewDidUnload() {
  // The flow goes first, as it was built on the views released below.
  flow_.reset();
  headerView_.reset();
  contentView_.reset();
  returnButton_.reset();
  sinaAccountSettingButton_.reset();
  qqAccountSettingButton_.reset();
  qqZoneAccountSettingButton_.reset();
  renrenAccountSettingButton_.reset();
  flickrAccountSettingButton_.reset();
  twitterAccountSettingButton_.reset();
  facebookAccountSettingButton_.reset();
  showWebView_.reset();
  whiteView_.reset();
  myWebView_.reset();
  clearWhiteView_.reset();
  closeButton_.reset();
  noticeLable_.reset();
  noticeImageView_.reset();
  UIViewController::viewDidUnload();
}

std::shared_ptr<UIButton> AccountViewController::buttonForPlatform(SharePlatformID sid) const {
  switch (sid) {
    case kShareSina: return sinaAccountSettingButton_;
    case kShareQQ: return qqAccountSettingButton_;
    case kShareQQZone: return qqZoneAccountSettingButton_;
    case kShareRenRen: return renrenAccountSettingButton_;
    case kShareFlickr: return flickrAccountSettingButton_;
    case kShareFacebook: return facebookAccountSettingButton_;
    case kShareTwitter: return twitterAccountSettingButton_;
    default: return nullptr;
  }
}

// The range check lets callers pass the -1 of an unknown tag and get false instead of reading
// outside the array.
bool AccountViewController::isLogin(SharePlatformID sid) const {
  return sid >= 0 && sid < 7 && isLogin_[static_cast<size_t>(sid)];
}

std::string AccountViewController::dataFilePath() const { return tokenExpiryFilePath(); }

double AccountViewController::getNowTime() const { return shareNowTime(); }

// The order matters: the expiry list is read, the check may then clear tokens in the service, and
// only after that are the buttons drawn from what is left. If the file can't be read, the list
// already in memory is used.
void AccountViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (auto stored = readTokenExpiryList()) {
    tokenTimeArray_ = *stored;
    hasTokenTimeArray_ = true;
  }
  // Expired and never recorded tokens are dropped; the file itself is written at the next tap.
  validateTokenExpiryList(tokenTimeArray_, *QXShareService::getInstance());
  checkTokenAndResetImage();
}

void AccountViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  checkNetWork();
}

// A platform counts as logged in exactly when its token is not empty.
void AccountViewController::checkTokenAndResetImage() {
  auto service = QXShareService::getInstance();
  for (SharePlatformID sid = 0; sid < 7; ++sid) {
    isLogin_[static_cast<size_t>(sid)] = !service->getTokenBySID(sid).empty();
    resetButtonImage(sid);
  }
}

void AccountViewController::resetButtonImage(SharePlatformID sid) {
  auto button = buttonForPlatform(sid);
  if (!button) return;
  const bool in = isLogin(sid);
  button->setImage(UIImage::imageNamed(in ? kLoggedInNormal : kLoggedOutNormal), UIControlStateNormal);
  button->setImage(UIImage::imageNamed(in ? kLoggedInPressed : kLoggedOutPressed), UIControlStateHighlighted);
}

void AccountViewController::checkNetWork() { network_.start(); }

void AccountViewController::addProgressHUD() {
  if (flow_) flow_->addProgressHUD();
}
void AccountViewController::removeProgressHUD() {
  if (flow_) flow_->removeProgressHUD();
}

void AccountViewController::closeAlertView() {
  // Cleared because the timer has fired; otherwise a later cancel would be given a used id.
  noticeTimer_ = 0;
  if (loadingView_) loadingView_->dismiss();
}

void AccountViewController::showNotice(const std::string& text) {
  // The old timer would close the new notice too early: with the delay of 1.3, a notice raised 1.0
  // after the first would be gone after 0.3.
  if (noticeTimer_) RunLoop::main().cancel(noticeTimer_);
  loadingView_ = std::make_shared<QXAlertView>("");
  loadingView_->progressMessage()->setText(text.empty() ? NSLocalizedString("Waiting") : text);
  loadingView_->show();
  // The timer may fire after the controller is gone, so the closure touches this only if the weak
  // pointer still locks.
  std::weak_ptr<UIResponder> weak = weak_from_this();
  noticeTimer_ = RunLoop::main().schedule(1.3, [weak, this] {
    if (weak.lock()) closeAlertView();
  });
}

void AccountViewController::closeWebView(UIResponder*) {
  if (flow_) flow_->closeWebView();
}

// The delegate refreshes its tokens and button before it is told to leave this screen. With no
// delegate the tap does nothing.
void AccountViewController::returnBtnPress(UIResponder*) {
  if (auto d = delegate_.lock()) {
    d->updateTokenAndButtonImage();
    d->returnFromAccountViewController();
  }
}

// Empties the whole shared cookie store, not just one platform's cookies, so the next web login
// starts without a remembered session.
void AccountViewController::clearWebViewCookies() { NSHTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies(); }

// Logging out needs the network just as logging in does. The tag picks the platform, and a sender
// without a valid tag matches neither branch and changes nothing.
void AccountViewController::btnPress(UIResponder* sender) {
  if (!network_.reachable()) {
    showNotice(ShareNetworkWatch::refusalNotice("无法连接网络"));
    return;
  }
  if (auto stored = readTokenExpiryList()) {
    tokenTimeArray_ = *stored;
    hasTokenTimeArray_ = true;
  }
  auto* view = dynamic_cast<UIView*>(sender);
  const SharePlatformID sid = platformIDForTag(view ? view->tag() : 0);
  std::vector<TokenExpiryChange> changes;
  if (sid >= 0 && isLogin(sid)) {
    auto service = QXShareService::getInstance();
    // Logging out means storing an empty token. The service is then asked again instead of
    // assuming success, because the write can fail.
    const PlistWrite write = service->setTokenBySID(sid, "");
    // The button shows the account as the token list holds it: still logged in when the list
    // could not be rewritten, and the person is told so in plain words.
    isLogin_[static_cast<size_t>(sid)] = !service->getTokenBySID(sid).empty();
    resetButtonImage(sid);
    if (!write.written()) {
      if (notice_ && notice_->isVisible()) notice_->dismissWithClickedButtonIndex(0, false);
      notice_ = tellTokenWrite(write, false);
    }
    // The empty expiry entry is written even then: it makes the next validity check drop the
    // token once the list can be written.
    if (hasTokenTimeArray_) changes.push_back({sid, Value(""), std::nullopt});
    clearWebViewCookies();
  } else if (sid >= 0 && flow_) {
    // This path leaves changes empty; the expiry entry is written by loginSucceeded once the login
    // has come through.
    flow_->start(sid);
  }
  // Only the entries changed here are written, over the file as it stands now.
  if (hasTokenTimeArray_ && !changes.empty()) tokenTimeArray_ = updateTokenExpiryFile(changes);
}

void AccountViewController::loadTimeOut() {
  if (flow_) flow_->loadTimeOut();
}

// Closes the app-wide waiting alert, which is separate from the progress display that
// removeProgressHUD hands to the flow.
void AccountViewController::removeHUD() {
  if (auto app = AppDelegate::getInstance()) app->closeWaitingAlert();
}

void AccountViewController::followWe() {
  // The button already shows the login; only the follow request is left.
  if (flow_) followMakerAfterLogin(flow_->shareID());
}

void AccountViewController::hiddenClearWhiteView() {
  if (flow_) flow_->hiddenClearWhiteView();
}

// Marks the account as logged in, then records when its token expires. If the expiry is not in
// place the login is undone and told, and no follow request is made. If it is in place but not
// reported as written, the login stands, the follow request goes out and a notice appears as well.
void AccountViewController::loginSucceeded(SharePlatformID sid, const ShareLoginResult& result) {
  // With no readable file the list starts with an empty entry for each slot, and marking it as
  // present lets a later logout record its change.
  if (auto stored = readTokenExpiryList()) tokenTimeArray_ = *stored;
  else tokenTimeArray_ = Array(kShareExpirySlotCount, Value(""));
  hasTokenTimeArray_ = true;
  if (sid >= 0 && sid < 7) {
    isLogin_[static_cast<size_t>(sid)] = true;
    resetButtonImage(sid);
  }
  const int64_t expiry = tokenExpiryForLogin(result.expires);
  PlistWrite write;
  tokenTimeArray_ = updateTokenExpiryFile({{sid, Value(expiry)}}, &write);
  if (!write.inPlace()) {
    // Without its expiry time the token would be dropped at the next check, unseen: the login is
    // taken back now and told, so the button shows what will hold.
    QXShareService::getInstance()->setTokenBySID(sid, "");
    if (sid >= 0 && sid < 7) {
      // Asked again rather than set to false, since clearing the token can fail too and the button
      // must show what is stored.
      isLogin_[static_cast<size_t>(sid)] = !QXShareService::getInstance()->getTokenBySID(sid).empty();
      resetButtonImage(sid);
    }
    if (notice_ && notice_->isVisible()) notice_->dismissWithClickedButtonIndex(0, false);
    notice_ = tellTokenWrite(write, true);
    return;
  }
  followWe();
  if (!write.written()) notice_ = tellTokenWrite(write, true);
}

void AccountViewController::loginResultReceived(SharePlatformID, bool) {
  // A result other than "1" changes no entry, so there is nothing to write back.
}
