#pragma once
// The account screen: one button per share platform (seven), each showing whether the user is
// logged in there. A tap on a logged-out platform runs the web login (WebLoginFlow); a tap on a
// logged-in one logs out at once. Logged in means: the platform's token in the share service's
// token list is not empty. Each time the screen is shown, tokens whose expiry has passed (or
// that have no expiry) are dropped.
//
// Hosts: the share screen makes it once from "AccountViewController" (tall screen) or
// "AccountViewController-legacy", sets itself as the delegate and places view(), headerView(),
// contentView() and showWebView() in its own view; the settings screen places view() in its
// content and showWebView() directly in its own view, with no delegate. The login container
// (showWebView) must lie over the whole screen.
//
// Leaving (the return button): the delegate hears updateTokenAndButtonImage() and then
// returnFromAccountViewController().
#include <array>
#include <memory>
#include <string>

#include "app/foundation/General/QXAlertView.h"
#include "app/share/QXShareService.h"
#include "app/share/ShareNetworkWatch.h"
#include "app/share/WebLoginFlow.h"
#include "platform/net/WebView.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

// The account screen's host; both operations are required.
class accountSettingOver {
 public:
  virtual ~accountSettingOver() = default;
  // Re-read every platform's logged-in state from the token store and refresh the buttons.
  virtual void updateTokenAndButtonImage() = 0;
  // Take the account screen's views away.
  virtual void returnFromAccountViewController() = 0;
};

class AccountViewController : public platform::UIViewController, public WebLoginFlowHost {
 public:
  // initWithNibName:bundle: — "AccountViewController" or "AccountViewController-legacy".
  explicit AccountViewController(std::string nibName);
  ~AccountViewController() override;
  // The interface file for the tall (568-point) or short screen.
  static std::string nibNameForTallScreen(bool tall) {
    return tall ? "AccountViewController" : "AccountViewController-legacy";
  }
  // The platform id of a button tag 1 to 7 (tags 6 and 7 are Twitter 6 and Facebook 5); -1 else.
  static SharePlatformID platformIDForTag(int tag);

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;

  // Path of "tokenExceedTime"; the time now in seconds since 1970 (the settable share clock).
  std::string dataFilePath() const;
  double getNowTime() const;

  void addProgressHUD();
  void removeProgressHUD();
  void closeAlertView();
  // A notice of 1 second ("" shows the localized "Waiting"), taken away after 1.3 s at the latest.
  void showNotice(const std::string& text) override;
  void closeWebView(platform::UIResponder* sender);
  void returnBtnPress(platform::UIResponder* sender);
  void checkTokenAndResetImage();
  void resetButtonImage(SharePlatformID sid);
  void btnPress(platform::UIResponder* sender);
  void clearWebViewCookies();
  void loadTimeOut();
  void removeHUD();
  // After a login to Sina Weibo or Tencent Weibo (the platform of the login that just ended): the
  // maker's account there is followed on the background queue when the follow-us setting is on.
  void followWe();
  void checkNetWork();
  void hiddenClearWhiteView();

  // WebLoginFlowHost
  void loginSucceeded(SharePlatformID sid, const ShareLoginResult& result) override;
  void loginResultReceived(SharePlatformID sid, bool success) override;
  bool closeDeletesCookies() const override { return false; }

  std::weak_ptr<accountSettingOver> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<accountSettingOver> d) { delegate_ = std::move(d); }

  // What the screen shows and knows (tests and hosts).
  bool isLogin(SharePlatformID sid) const;
  bool isReachNetWork() const { return network_.reachable(); }
  const platform::Array& tokenTimeArray() const { return tokenTimeArray_; }
  WebLoginFlow* loginFlow() const { return flow_.get(); }
  std::shared_ptr<QXAlertView> loadingView() const { return loadingView_; }
  // The notice of a log-out or login the token files could not take, while it is up (the login
  // flow's own, for a token not stored, comes first).
  std::shared_ptr<platform::UIAlertView> notice() const {
    if (flow_ && flow_->notice()) return flow_->notice();
    return notice_ && notice_->isVisible() ? notice_ : nullptr;
  }
  // The button of a platform id 0 to 6 (null for others).
  std::shared_ptr<platform::UIButton> buttonForPlatform(SharePlatformID sid) const;

  std::shared_ptr<platform::UIView> headerView() const { return headerView_; }
  std::shared_ptr<platform::UIView> contentView() const { return contentView_; }
  std::shared_ptr<platform::UIButton> returnButton() const { return returnButton_; }
  std::shared_ptr<platform::UIView> showWebView() const { return showWebView_; }
  std::shared_ptr<platform::UIWebView> myWebView() const { return myWebView_; }
  std::shared_ptr<platform::UIView> clearWhiteView() const { return clearWhiteView_; }
  std::shared_ptr<platform::UIButton> closeButton() const { return closeButton_; }

 private:
  std::shared_ptr<platform::UIView> headerView_, contentView_;
  std::shared_ptr<platform::UIButton> returnButton_;
  std::shared_ptr<platform::UIButton> sinaAccountSettingButton_, qqAccountSettingButton_, qqZoneAccountSettingButton_,
      renrenAccountSettingButton_, flickrAccountSettingButton_, twitterAccountSettingButton_,
      facebookAccountSettingButton_;
  std::shared_ptr<platform::UIView> showWebView_, clearWhiteView_;
  std::shared_ptr<platform::UIImageView> whiteView_;
  std::shared_ptr<platform::UIWebView> myWebView_;
  std::shared_ptr<platform::UIButton> closeButton_;
  std::shared_ptr<platform::UILabel> noticeLable_;
  std::shared_ptr<platform::UIImageView> noticeImageView_;

  std::weak_ptr<accountSettingOver> delegate_;
  platform::Array tokenTimeArray_;
  bool hasTokenTimeArray_ = false;
  std::shared_ptr<QXAlertView> loadingView_;
  std::shared_ptr<platform::UIAlertView> notice_;
  std::shared_ptr<WebLoginFlow> flow_;
  // By platform id 0 to 6.
  std::array<bool, 7> isLogin_{};
  ShareNetworkWatch network_;
  platform::RunLoop::TimerId noticeTimer_ = 0;
};
