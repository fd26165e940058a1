#pragma once
// UIWebView: loads pages over HTTP itself (or data with a base URL), asks its delegate before
// every load (its own, redirects, links and form submissions), reports finish and failure, and
// answers a few script questions about the loaded page (`document.body.innerText`,
// `document.title`). It shows the page as plain text in its frame.
//
// What this stand-in leaves out: layout of HTML, images, style sheets, running scripts (a page's
// scripts are dropped; stringByEvaluatingJavaScriptFromString answers only the expressions listed
// above, "" otherwise), history, zoom.
#include "platform/data/NSError.h"
#include "platform/net/HTTP.h"
#include "platform/ui/view.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum UIWebViewNavigationType {
  UIWebViewNavigationTypeLinkClicked = 0,
  UIWebViewNavigationTypeFormSubmitted = 1,
  UIWebViewNavigationTypeBackForward = 2,
  UIWebViewNavigationTypeReload = 3,
  UIWebViewNavigationTypeFormResubmitted = 4,
  UIWebViewNavigationTypeOther = 5,
};

class UIWebView;

class UIWebViewDelegate {
 public:
  virtual ~UIWebViewDelegate() = default;
  virtual bool webViewShouldStartLoadWithRequest(UIWebView&, const NSURLRequest&, UIWebViewNavigationType) { return true; }
  virtual void webViewDidStartLoad(UIWebView&) {}
  virtual void webViewDidFinishLoad(UIWebView&) {}
  virtual void webViewDidFailLoadWithError(UIWebView&, const NSError&) {}
};

class UIWebView : public UIView {
 public:
  UIWebView();
  explicit UIWebView(const CGRect& frame);
  ~UIWebView() override;

  UIWebViewDelegate* delegate() const { return delegate_; }
  void setDelegate(UIWebViewDelegate* delegate) { delegate_ = delegate; }

  void loadRequest(const NSURLRequest& request);
  void loadData(const Data& data, const std::string& MIMEType, const std::string& textEncodingName,
                const std::string& baseURL);
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  void stopLoading();
  void reload();
  bool isLoading() const { return loading_; }
  // The request of the page shown (or loading).
  const NSURLRequest& request() const { return request_; }

  std::string stringByEvaluatingJavaScriptFromString(const std::string& script) const;
  // The page's visible text (what `document.body.innerText` answers) and its source.
  const std::string& pageText() const { return text_; }
  const std::string& pageSource() const { return source_; }
  // Targets of the page's links, resolved against its address.
  std::vector<std::string> links() const;

  // Tests: the user follows a link to `url` (resolved against the page's address), or submits a
  // form to `action` with `fields` (POST: URL-encoded body; GET: query string). The delegate is
  // asked with the matching navigation type first.
  void activateLink(const std::string& url);
  void submitForm(const std::string& action, const std::string& method,
                  const std::vector<std::pair<std::string, std::string>>& fields);

  void drawRect(const CGRect& rect) override;
  const char* className() const override { return "UIWebView"; }

 private:
  void navigate(NSURLRequest request, UIWebViewNavigationType type, int redirects);
  void show(const Data& data, const std::string& mime, const std::string& charset);
  UIWebViewDelegate* delegate_ = nullptr;
  NSURLRequest request_;
  std::string source_, text_, title_;
  bool loading_ = false;
  std::shared_ptr<std::atomic<bool>> current_;
  uint64_t generation_ = 0;
};

// The text a browser would show for an HTML page (scripts, styles and the head dropped, block
// ends as line breaks, entities decoded).
std::string textFromHTML(const std::string& html, std::string* title = nullptr);
// `relative` resolved against `base` (absolute, host-relative "/x", or path-relative "x").
std::string resolveURL(const std::string& base, const std::string& relative);

}  // namespace platform
