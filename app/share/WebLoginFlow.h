#pragma once
// The web login of a social network, as the share screen and the account screen run it: the
// share server gives the network's login page address, the page shows in the embedded web view,
// the user signs in there, and the login ends when a page fetched from the share server itself
// is a JSON object with "result", "token" and "expires".
//
// Every load the web view wants to start (except the one login proxy page of the settings) is
// refused and fetched by the flow with a URL connection; a fetched body that is not the login
// result is handed back to the web view to display. The user sees the network's pages, never
// the result page.
//
// Use (main thread): the host owns one WebLoginFlow over its container, web view and cover, and
// calls start(id) after it checked that the network is reachable and the platform is logged
// out. The flow stores the token itself (QXShareService::setTokenBySID) and tells the host
// through WebLoginFlowHost: notices, the success, and every login result (so that the host
// records the expiry). A token the token list cannot take is no login: the flow says so in a
// notice with the system's reason, and the host hears of a failed result. The time-out (20 s on Wi-Fi, 60 s on a cellular connection, none without
// a connection) runs until the first page the user can fill in has been shown.
//
// Safety: a JSON body counts as the login result only when it comes from the share server's own
// origin (scheme, host and port of the platform's API base); the same JSON from any other page is
// shown as a page. An empty body ends the login as a failure. A redirect reply to a fetch is
// followed by handing its target to the web view, which asks the load policy again.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/share/QXShareService.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTP.h"
#include "platform/net/WebView.h"
#include "platform/ui/alert.h"

// The login result, the JSON object of the final page.
struct ShareLoginResult {
  std::string result;                // "1" for success
  std::string token;                 // the access token (success only)
  std::optional<int64_t> expires;    // lifetime in seconds from now, when the reply has it
};
// The result from a body: a JSON object, nullopt otherwise. "expires" may be a number or
// numeric text; anything else counts as missing.
std::optional<ShareLoginResult> parseShareLoginResult(const std::string& body);
// "scheme://host[:port]" of an address, lower-cased; "" when it has none.
std::string shareURLOrigin(const std::string& url);

// What both login hosts do after a login to Sina Weibo or Tencent Weibo has stored its token: on
// the background-priority global queue, `refreshOnMain` (when given) is queued to the main queue,
// then the maker's account on that network is followed through the share service when the
// follow-us setting is on (the reply is ignored). The setting is read here, when the login ends,
// so turning it on or off afterwards does not change what this login does. Any other platform:
// nothing happens and the result is false. Main thread.
bool followMakerAfterLogin(SharePlatformID sid, std::function<void()> refreshOnMain = nullptr);

// The notice of a change of the token list that did not land as the person asked (null when it
// did): a login not kept, or a log-out that left the account logged in on this device; or either
// in place but not confirmed by the disk. It names the system's reason.
std::shared_ptr<platform::UIAlertView> tellTokenWrite(const platform::PlistWrite& write, bool loggingIn);

class WebLoginFlowHost {
 public:
  virtual ~WebLoginFlowHost() = default;
  // A short timed notice.
  virtual void showNotice(const std::string& text) = 0;
  // A result "1" arrived and its token is stored.
  virtual void loginSucceeded(SharePlatformID sid, const ShareLoginResult& result) = 0;
  // After every login result, whatever it says (after loginSucceeded on success).
  virtual void loginResultReceived(SharePlatformID sid, bool success) {}
  // Whether closing the container deletes every cookie (the share screen does; the account
  // screen deletes them on a log-out and on the time-out only).
  virtual bool closeDeletesCookies() const { return true; }
};

class WebLoginFlow : public platform::UIWebViewDelegate,
                     public platform::NSURLConnectionDelegate,
                     public std::enable_shared_from_this<WebLoginFlow> {
 public:
  // `host` owns the flow and outlives it. The flow becomes the web view's delegate.
  WebLoginFlow(WebLoginFlowHost* host, std::shared_ptr<platform::UIView> container,
               std::shared_ptr<platform::UIWebView> webView, std::shared_ptr<platform::UIView> cover);
  ~WebLoginFlow() override;

  // Starting a login: container and cover shown, the overlay "加载中" on the cover, the login
  // address fetched on a background thread.
  void start(SharePlatformID sid);
  // Whether a login runs (the container is up).
  bool isRunning() const { return running_; }
  SharePlatformID shareID() const { return shareID_; }

  // Steps of the flow, public for the hosts that name them.
  void bringLoadTimeOutOnMainThread();
  void loadTimeOut();
  void closeWebView();
  void hiddenClearWhiteView();
  void addProgressHUD();
  void removeProgressHUD();
  // Whether the time-out is armed.
  bool isTimeOutArmed() const { return timeOut_ != 0; }
  // The notice of a login whose token could not be stored, while it is up.
  std::shared_ptr<platform::UIAlertView> notice() const { return notice_ && notice_->isVisible() ? notice_ : nullptr; }

  // The load policy and the page shown.
  bool webViewShouldStartLoadWithRequest(platform::UIWebView&, const platform::NSURLRequest& request,
                                         platform::UIWebViewNavigationType type) override;
  void webViewDidFinishLoad(platform::UIWebView&) override;
  // The flow's own page fetch.
  void connectionDidReceiveResponse(platform::NSURLConnection&, const platform::NSURLResponse& response) override;
  void connectionDidReceiveData(platform::NSURLConnection&, const platform::Data& data) override;
  void connectionDidFailWithError(platform::NSURLConnection&, const platform::NSError&) override {}
  void connectionDidFinishLoading(platform::NSURLConnection&) override;

 private:
  static void getLoginURLThread(std::weak_ptr<WebLoginFlow> weak, SharePlatformID sid);
  bool fromShareServer(const std::string& url) const;
  void cancelTimeOut();
  void stopFetch();

  WebLoginFlowHost* host_;
  std::shared_ptr<platform::UIView> container_;
  std::shared_ptr<platform::UIWebView> webView_;
  std::shared_ptr<platform::UIView> cover_;
  platform::Data webData_;
  platform::NSURLResponse responseURL_;
  std::optional<std::string> redirect_;
  std::shared_ptr<platform::NSURLConnection> connection_;
  platform::RunLoop::TimerId timeOut_ = 0;
  SharePlatformID shareID_ = -1;
  bool running_ = false;
  std::shared_ptr<platform::UIAlertView> notice_;
};
