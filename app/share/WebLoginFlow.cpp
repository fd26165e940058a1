/*
 * Runs a platform login inside a web view and turns the share server's final JSON reply into a
 * stored token. A background thread asks the service for the login address and the web view is
 * told to load it, but the load policy refuses and fetches the page over the flow's own
 * connection, so the body can be read first. A login result from the share server ends the login;
 * other bodies are given to the web view to display. Bytes in webData_ are what tell the policy
 * that a load is such a display. running_ and shareID_ let late answers for an ended login be
 * dropped.
 */
#include "app/share/WebLoginFlow.h"

#include <cctype>
#include <cmath>

#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/NetInfo.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/alert.h"

using namespace platform;

// A write can be in place without counting as written, so there are two texts for each direction:
// not confirmed when the change is in the file, not saved when it is not. A complete write shows
// nothing and returns null.
std::shared_ptr<UIAlertView> tellTokenWrite(const PlistWrite& write, bool loggingIn) {
  if (write.written()) return nullptr;
  const char* title = loggingIn ? "ShareLoginNotSavedTitle" : "ShareLogoutNotSavedTitle";
  const char* text = loggingIn ? (write.inPlace() ? "ShareLoginNotConfirmed" : "ShareLoginNotSaved")
                               : (write.inPlace() ? "ShareLogoutNotConfirmed" : "ShareLogoutNotSaved");
  auto notice = std::make_shared<UIAlertView>(NSLocalizedString(title), stringWithFormat(NSLocalizedString(text), write.reason()),
                                              nullptr, "确定");
  notice->show();
  return notice;
}

// Returns nullopt for a body that is not a JSON dictionary, which the caller takes as an ordinary
// page to display. A dictionary without usable fields still gives a result, with token or expires
// left unset.
std::optional<ShareLoginResult> parseShareLoginResult(const std::string& body) {
  PlistResult r = parseJSON(body);
  if (!r.ok() || !r.value.isDictionary()) return std::nullopt;
  const Dictionary& d = *r.value.dictionary();
  ShareLoginResult out;
  out.result = shareReplyText(d, "result");
  if (const Value* t = d.get("token"); t && t->isString()) out.token = *t->string();
  if (const Value* e = d.get("expires")) {
    if (e->isInteger()) out.expires = e->integerValue();
    else if (e->isReal() && std::isfinite(e->doubleValue())) out.expires = static_cast<int64_t>(e->doubleValue());
    else if (e->isString()) {
      const std::string& s = *e->string();
      char* end = nullptr;
      long long v = std::strtoll(s.c_str(), &end, 10);
      // The whole text must be a number: "3600" gives 3600, while "3600s" stops at the s and
      // leaves expires unset.
      if (!s.empty() && end && *end == '\0') out.expires = static_cast<int64_t>(v);
    }
  }
  return out;
}

// Everything up to the first slash, question mark or hash after "://" is kept, port included, and
// lowercased for comparison. Without a scheme, or with nothing after it, the result is "", which
// fromShareServer treats as no match.
std::string shareURLOrigin(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  auto end = url.find_first_of("/?#", scheme + 3);
  std::string origin = lowercaseString(url.substr(0, end));
  if (origin.size() <= scheme + 3) return "";
  return origin;
}

bool followMakerAfterLogin(SharePlatformID sid, std::function<void()> refreshOnMain) {
  if (sid != kShareSina && sid != kShareQQ) return false;
  const bool followUs = SettingsModel::getInstance().isFollowWe();
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0),
                 [sid, followUs, refresh = std::move(refreshOnMain)] {
                   // Queued before the follow request, so the screen's refresh does not wait for
                   // the network.
                   if (refresh) dispatch_async(dispatch_get_main_queue(), refresh);
                   if (followUs) QXShareService::getInstance()->followed(sid);
                 });
  return true;
}

WebLoginFlow::WebLoginFlow(WebLoginFlowHost* host, std::shared_ptr<UIView> container,
                           std::shared_ptr<UIWebView> webView, std::shared_ptr<UIView> cover)
    : host_(host), container_(std::move(container)), webView_(std::move(webView)), cover_(std::move(cover)) {
  if (webView_) webView_->setDelegate(this);
}

WebLoginFlow::~WebLoginFlow() {
  cancelTimeOut();
  stopFetch();
  // The web view may outlive the flow, so the delegate is withdrawn, but only if nobody else has
  // taken the place since.
  if (webView_ && webView_->delegate() == this) webView_->setDelegate(nullptr);
}

// The flow must be owned by a shared_ptr here, because the thread and the timer reach it through
// weak_from_this.
void WebLoginFlow::start(SharePlatformID sid) {
  if (container_) {
    if (auto parent = container_->superview()) parent->bringSubviewToFront(container_.get());
    container_->setHidden(false);
  }
  if (cover_) cover_->setHidden(false);
  running_ = true;
  shareID_ = sid;
  // Bytes left from an earlier login would make the policy let the first load through unfetched.
  webData_.clear();
  addProgressHUD();
  std::weak_ptr<WebLoginFlow> weak = weak_from_this();
  // A failed thread ends the login as a page that never loads does: by its time-out, at once.
  NSThread::detachNewThread([weak, sid] { getLoginURLThread(weak, sid); },
                            [weak, sid] {
                              dispatch_async(dispatch_get_main_queue(), [weak, sid] {
                                auto flow = weak.lock();
                                if (!flow || !flow->running_ || flow->shareID_ != sid) return;
                                flow->cancelTimeOut();
                                flow->loadTimeOut();
                              });
                            });
}

void WebLoginFlow::getLoginURLThread(std::weak_ptr<WebLoginFlow> weak, SharePlatformID sid) {
  // Waiting here arms the time-out before the address request begins, so that request counts
  // towards it. This function must run off the main thread, since a synchronous dispatch from the
  // main thread to its own queue would deadlock.
  dispatch_sync(dispatch_get_main_queue(), [weak] {
    if (auto flow = weak.lock()) flow->bringLoadTimeOutOnMainThread();
  });
  // The service is held only for the request; the flow is never held across it.
  std::optional<std::string> address = QXShareService::getInstance()->getLoginURL(sid);
  if (!address) return;  // nothing loads; the armed time-out ends the login
  if (sid == kShareRenRen) address = stringByAddingPercentEscapes(*address);
  NSURLRequest request = NSURLRequest::requestWithURL(*address);
  request.cachePolicy = NSURLRequestReloadIgnoringLocalAndRemoteCacheData;
  request.timeoutInterval = 30;
  request.HTTPShouldHandleCookies = false;
  dispatch_async(dispatch_get_main_queue(), [weak, request, sid] {
    auto flow = weak.lock();
    // The address may arrive after the login was closed or another platform's was started; loading
    // it then would show the wrong page.
    if (!flow || !flow->running_ || flow->shareID_ != sid || !flow->webView_) return;
    flow->webView_->loadRequest(request);
  });
}

void WebLoginFlow::bringLoadTimeOutOnMainThread() {
  cancelTimeOut();
  const int type = NetInfo::getNetInfo().getNetType();
  double delay = type == NetworkStatusWWAN ? 60 : type == NetworkStatusWiFi ? 20 : 0;
  if (delay <= 0) return;
  std::weak_ptr<WebLoginFlow> weak = weak_from_this();
  timeOut_ = RunLoop::main().schedule(delay, [weak] {
    if (auto flow = weak.lock()) {
      // The timer has fired, so its id is cleared before loadTimeOut reaches cancelTimeOut through
      // closeWebView.
      flow->timeOut_ = 0;
      flow->loadTimeOut();
    }
  });
}

void WebLoginFlow::cancelTimeOut() {
  if (timeOut_) RunLoop::main().cancel(timeOut_);
  timeOut_ = 0;
}

void WebLoginFlow::stopFetch() {
  if (connection_) connection_->cancel();
  connection_.reset();
  redirect_.reset();
}

void WebLoginFlow::loadTimeOut() {
  if (webView_) webView_->stopLoading();
  if (auto app = AppDelegate::getInstance()) app->closeWaitingAlert();
  closeWebView();
  host_->showNotice("连接超时");
  NSHTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies();
}

// Ends the login whatever its outcome. Clearing running_ makes an address that arrives later go
// unused, and clearing webData_ returns the policy to fetching.
void WebLoginFlow::closeWebView() {
  cancelTimeOut();
  if (container_) {
    container_->endEditing(true);
    container_->setHidden(true);
  }
  if (webView_) webView_->stopLoading();
  // A fetch still under way belongs to the login that ends here.
  stopFetch();
  webData_.clear();
  removeProgressHUD();
  running_ = false;
  if (host_->closeDeletesCookies()) NSHTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies();
}

void WebLoginFlow::hiddenClearWhiteView() {
  if (cover_) cover_->setHidden(true);
}

void WebLoginFlow::addProgressHUD() {
  if (!cover_) return;
  auto hud = ProgressHUD::showHUDAddedTo(cover_, true);
  if (hud) hud->setLabelText("加载中");
}

void WebLoginFlow::removeProgressHUD() {
  if (cover_) ProgressHUD::hideHUDForView(cover_, true);
}

bool WebLoginFlow::fromShareServer(const std::string& url) const {
  const std::string server = shareURLOrigin(QXShareService::getInstance()->getApiURL(shareID_));
  return !server.empty() && shareURLOrigin(url) == server;
}

// Returning false stops the web view's own load, and the same request goes out on the flow's
// connection. Two loads pass: a display of fetched bytes and the exact proxy address from the
// settings.
bool WebLoginFlow::webViewShouldStartLoadWithRequest(UIWebView&, const NSURLRequest& request,
                                                     UIWebViewNavigationType) {
  // A page the flow fetched itself, now being displayed.
  if (!webData_.empty()) return true;
  const std::string proxy = SettingsModel::getInstance().shareLoginProxyAddress();
  if (!proxy.empty() && request.URL == proxy) return true;
  // One fetch at a time feeds webData_, so a new navigation replaces the one under way.
  stopFetch();
  connection_ = NSURLConnection::connectionWithRequest(request, this);
  return false;
}

void WebLoginFlow::connectionDidReceiveResponse(NSURLConnection&, const NSURLResponse& response) {
  responseURL_ = response;
  redirect_.reset();
  if (response.statusCode >= 300 && response.statusCode < 400) {
    // Header names are compared without regard to case, and a relative location is resolved
    // against the address that answered.
    for (const auto& [name, value] : response.allHeaderFields)
      if (lowercaseString(name) == "location" && !value.empty()) redirect_ = resolveURL(response.URL, value);
  }
}

void WebLoginFlow::connectionDidReceiveData(NSURLConnection&, const Data& data) {
  webData_.insert(webData_.end(), data.begin(), data.end());
}

void WebLoginFlow::connectionDidFinishLoading(NSURLConnection&) {
  connection_.reset();
  if (redirect_) {
    // The connection does not follow redirects: the new address goes to the web view, whose load
    // the policy refuses and fetches again.
    NSURLRequest next = NSURLRequest::requestWithURL(*redirect_);
    next.cachePolicy = NSURLRequestReloadIgnoringLocalAndRemoteCacheData;
    next.timeoutInterval = 30;
    redirect_.reset();
    // The redirect's own body must go first, or the policy would take the next load for a display
    // and not fetch it.
    webData_.clear();
    if (webView_) webView_->loadRequest(next);
    return;
  }
  if (webData_.empty()) {
    // Displaying an empty body would make the policy fetch the same address again, for ever.
    closeWebView();
    host_->showNotice(NSLocalizedString("ShareLoginFailed"));
    return;
  }
  const std::string body(webData_.begin(), webData_.end());
  std::optional<ShareLoginResult> result;
  // A JSON body from any other origin is shown as a page, never taken as a login.
  if (fromShareServer(responseURL_.URL)) result = parseShareLoginResult(body);
  if (!result) {
    if (webView_) webView_->loadData(webData_, responseURL_.MIMEType, responseURL_.textEncodingName, responseURL_.URL);
    return;
  }
  const SharePlatformID sid = shareID_;
  // Closed before the host hears the outcome, so its callbacks find the login already ended; sid
  // and result are local copies that survive this.
  closeWebView();
  const bool success = result->result == "1";
  if (!success) {
    host_->loginResultReceived(sid, false);
    return;
  }
  // The token is stored before the host is told, so the host can still withdraw it in
  // loginSucceeded. A token in place but unconfirmed raises the alert and the login still goes on.
  const PlistWrite write = QXShareService::getInstance()->setTokenBySID(sid, result->token);
  if (!write.written()) notice_ = tellTokenWrite(write, true);
  if (!write.inPlace()) {
    // The token is not kept: the next start would find the platform logged out.
    host_->loginResultReceived(sid, false);
    return;
  }
  host_->loginSucceeded(sid, *result);
  // A host that could not record the login takes its token back and says so itself.
  const bool kept = QXShareService::getInstance()->getTokenBySID(sid) == result->token;
  // The success notice is left out after an unconfirmed write, because the alert has already been
  // shown.
  if (kept && write.written()) host_->showNotice("登录成功");
  host_->loginResultReceived(sid, kept);
}

void WebLoginFlow::webViewDidFinishLoad(UIWebView& webView) {
  std::weak_ptr<WebLoginFlow> weak = weak_from_this();
  RunLoop::main().schedule(0.3, [weak] {
    if (auto flow = weak.lock()) flow->hiddenClearWhiteView();
  });
  // The display is over, so the next link or form the user follows is fetched by the flow again.
  webData_.clear();
  const std::string text = webView.stringByEvaluatingJavaScriptFromString("document.body.innerText");
  if (fromShareServer(webView.request().URL) && parseShareLoginResult(text)) return;
  // The page is the user's to fill in now, with no time limit.
  cancelTimeOut();
  removeProgressHUD();
}
