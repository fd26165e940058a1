#pragma once
// UIWebView: loads pages over HTTP itself (or data with a base URL), asks its delegate before
// every load (its own, redirects, links and form submissions), reports finish and failure, and
// answers a few script questions about the loaded page (`document.body.innerText`,
// `document.title`). It shows the page as plain text in its frame, with its links (blue, tappable)
// and its simple forms: text and password fields (tap one, then type; Return sends the form) and
// submit buttons, sent with GET or POST as the form says, hidden fields included. So a person can
// go through a plain login page in the window host, and a test can do the same with the headless
// host's taps and typing, or with forms()/setFormFieldValue()/submitFormAtIndex().
//
// loadData with no bytes loads "about:blank" (the delegate is asked about that address, not the
// base URL): an empty reply shown by a page's own fetch ends there instead of being fetched again.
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

// A form of the page shown, with its fields in page order. Field types: "text" (also email,
// search, tel, url, number), "password", "hidden", "submit".
struct UIWebViewFormField {
  std::string name;
  std::string type;
  std::string value;
};
struct UIWebViewForm {
  std::string action;  // resolved against the page's address ("" means the page itself)
  std::string method;  // "GET" or "POST"
  std::vector<UIWebViewFormField> fields;
};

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

  // The user follows a link to `url` (resolved against the page's address), or submits a form
  // to `action` with `fields` (POST: URL-encoded body; GET: query string). The delegate is asked
  // with the matching navigation type first.
  void activateLink(const std::string& url);
  void submitForm(const std::string& action, const std::string& method,
                  const std::vector<std::pair<std::string, std::string>>& fields);

  // The page's forms. setFormFieldValue fills a text or password field as typing would (false
  // for an unknown form or field); submitFormAtIndex sends the form as its first submit button
  // would (text, password and hidden fields, and the button's own name=value when it has a name).
  const std::vector<UIWebViewForm>& forms() const { return forms_; }
  bool setFormFieldValue(size_t formIndex, const std::string& name, const std::string& value);
  bool submitFormAtIndex(size_t formIndex);
  // Where the page's tappable parts are in the view (tests aim taps with these): the link with
  // this text, the field with this name, the submit button with this label; null rect if none.
  CGRect rectForLink(const std::string& text) const;
  CGRect rectForField(const std::string& name) const;
  CGRect rectForButton(const std::string& label) const;

  void drawRect(const CGRect& rect) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  bool canBecomeFirstResponder() const override { return focused_ >= 0; }
  bool hasText() const override;
  void insertText(const std::string& utf8) override;
  void deleteBackward() override;
  const char* className() const override { return "UIWebView"; }

 private:
  // One tappable or drawn part of the page, in page order.
  struct Item {
    enum Kind { Text, Link, Field, Button } kind = Text;
    std::string text;  // text, link text, button label
    std::string href{};  // link target (resolved)
    int form = -1;     // fields and buttons: the form and the field's index in it
    int field = -1;
  };
  void navigate(NSURLRequest request, UIWebViewNavigationType type, int redirects);
  void show(const Data& data, const std::string& mime, const std::string& charset);
  void parsePage(bool html);
  std::vector<CGRect> itemRects() const;
  void submit(int form, int button);
  std::vector<Item> items_;
  std::vector<UIWebViewForm> forms_;
  int focused_ = -1;  // the item being typed into
  UIWebViewDelegate* delegate_ = nullptr;
  NSURLRequest request_;
  std::string source_, text_, title_;
  bool loading_ = false;
  std::shared_ptr<std::atomic<bool>> current_;
  uint64_t generation_ = 0;
};

// The text a browser would show for an HTML page, read by the one HTML tokenizer (see
// HTMLTokenizer.h): tags, comments and what scripts, styles and titles hold dropped, white space
// (no-break spaces too) folded into one space, a line break at a <br> and a block's edges, no
// empty lines, references decoded. `title`: the first title's text.
std::string textFromHTML(const std::string& html, std::string* title = nullptr);
// `relative` resolved against `base` (absolute, host-relative "/x", or path-relative "x").
std::string resolveURL(const std::string& base, const std::string& relative);

}  // namespace platform
