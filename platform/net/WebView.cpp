// The web view: navigation with the delegate's consent, pages fetched on a background queue and
// shown as text.
#include "platform/net/WebView.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/CharacterReferences.h"
#include "platform/foundation/HTMLTokenizer.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/TextBoundaries.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"
#include "platform/ui/touch.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// A page's text as a browser lays it out: white space folded into one space within a line and
// none at a line's ends, a line break at a <br> and at a block's edges, no empty lines. A
// no-break space is a plain space here, as the page's text gathers blanks into one.
class PageText {
 public:
  // Characters (a text token as written, or what a reference reads as).
  void text(std::string_view chars) {
    for (size_t i = 0; i < chars.size(); ++i) {
      const char c = chars[i];
      if (c == '\0') continue;  // a reader drops it
      // The no-break space is two bytes in UTF-8. At the last byte compare sees only one
      // character, so it reports a difference and does not read past the end.
      const bool noBreakSpace = chars.compare(i, 2, "\xC2\xA0") == 0;
      if (isHTMLSpace(c) || noBreakSpace) {
        // A blank is only noted here and written when a further character follows on the line.
        // That drops blanks at both ends: "  a \n b " becomes "a b".
        space_ = !line_.empty();
        // Adds 1 for a no-break space, to step over its second byte, and 0 otherwise.
        i += noBreakSpace;
        continue;
      }
      if (space_) line_ += ' ';
      space_ = false;
      line_ += c;
    }
  }
  void lineBreak() {
    // Breaks in a row add nothing, so the edges of nested blocks give one line end, not blank
    // lines.
    if (!line_.empty()) {
      if (!out_.empty()) out_ += '\n';
      out_ += line_;
    }
    line_.clear();
    space_ = false;
  }
  // The text so far, and a fresh start.
  std::string take() {
    // Closes the last line first, as it is still in line_ and not yet in out_.
    lineBreak();
    return std::exchange(out_, {});
  }
  // Feeds a token of `markup`: its text, or the line break a tag makes. False for tokens that
  // are neither (hidden markup, other tags).
  bool read(const HTMLToken& t, std::string_view markup) {
    // A Text token carries only offsets, so `markup` must be the same string the tokenizer is
    // running over.
    switch (t.kind) {
      case HTMLToken::Kind::Text: text(markup.substr(t.begin, t.end - t.begin)); return true;
      case HTMLToken::Kind::Reference: text(t.text); return true;
      case HTMLToken::Kind::Hidden: return false;
      case HTMLToken::Kind::StartTag:
      case HTMLToken::Kind::EndTag: break;
    }
    // "</br>" breaks the line too, as the standard reads it.
    if (t.name != "br" && t.name != "form" && !isHTMLBlockElement(t.name)) return false;
    lineBreak();
    return true;
  }

 private:
  std::string out_, line_;
  bool space_ = false;
};

// The text of a raw-text element's hidden token (a title's), its references read.
std::string titleText(const HTMLToken& t, std::string_view markup) {
  PageText title;
  // Passing through PageText folds and trims the title's white space by the page's own rules.
  title.text(decodeCharacterReferences(markup.substr(t.begin, t.end - t.begin), CharacterReferenceRules::HTMLText));
  return title.take();
}

}  // namespace

// The first title element wins, and `title` is left untouched when the page has none, so the
// caller clears it beforehand. The title arrives as a Hidden token, which read() declines, and so
// its words stay out of the page text.
std::string textFromHTML(const std::string& html, std::string* title) {
  PageText out;
  bool titled = false;
  HTMLTokenizer tokens(html);
  HTMLToken t;
  while (tokens.next(t)) {
    if (out.read(t, html)) continue;
    if (title && !titled && t.kind == HTMLToken::Kind::Hidden && t.name == "title") {
      *title = titleText(t, html);
      titled = true;
    }
  }
  return out.take();
}

// With a base path of /a/b?x=1, "c" gives /a/c, "/c" gives /c and "?y=2" gives /a/b?y=2, each
// after the base's scheme and host.
std::string resolveURL(const std::string& base, const std::string& relative) {
  if (relative.find("://") != std::string::npos || hasPrefix(relative, "mailto:") || hasPrefix(relative, "about:"))
    return relative;
  auto scheme = base.find("://");
  // A base such as about:blank has no host to build on, so the relative form comes back unchanged.
  if (scheme == std::string::npos) return relative;
  size_t pathStart = base.find('/', scheme + 3);
  std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
  // scheme + 1 keeps the colon but not the slashes, which `relative` brings itself.
  if (hasPrefix(relative, "//")) return base.substr(0, scheme + 1) + relative;
  if (hasPrefix(relative, "/")) return origin + relative;
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  // The query goes before the last slash is looked for. Otherwise /a/b?r=/x would resolve against
  // a folder inside its query.
  path = path.substr(0, path.find_first_of("?#"));
  if (hasPrefix(relative, "?")) return origin + path + relative;
  path = path.substr(0, path.rfind('/') + 1);
  return origin + path + relative;
}

UIWebView::UIWebView() = default;
UIWebView::UIWebView(const CGRect& frame) : UIView(frame) {}
UIWebView::~UIWebView() {
  // Each load shares a flag with its queued blocks. Setting it makes a late reply return without
  // touching the view.
  if (current_) *current_ = true;
}

void UIWebView::loadRequest(const NSURLRequest& request) { navigate(request, UIWebViewNavigationTypeOther, 0); }

void UIWebView::loadData(const Data& data, const std::string& MIMEType, const std::string& textEncodingName,
                         const std::string& baseURL) {
  // No bytes: the blank page, not the base address (a host that fetches pages itself would
  // otherwise be asked to fetch the same empty reply again, for ever).
  NSURLRequest request = NSURLRequest::requestWithURL(baseURL.empty() || data.empty() ? "about:blank" : baseURL);
  // Consent comes before any change: after a refusal, the load already under way and request_ stay
  // as they were.
  if (delegate_ && !delegate_->webViewShouldStartLoadWithRequest(*this, request, UIWebViewNavigationTypeOther)) return;
  if (current_) *current_ = true;
  auto token = std::make_shared<std::atomic<bool>>(false);
  current_ = token;
  request_ = request;
  loading_ = true;
  if (delegate_) delegate_->webViewDidStartLoad(*this);
  // The weak pointer tells whether the view still lives, and `raw` is used only while `alive`
  // holds it. A view not owned by a shared_ptr would give an empty weak pointer, and its result
  // would be dropped.
  std::weak_ptr<UIResponder> weak = weak_from_this();
  UIWebView* raw = this;
  RunLoop::main().post([weak, raw, token, data, MIMEType, textEncodingName] {
    auto alive = weak.lock();
    if (!alive || *token) return;
    raw->show(data, MIMEType, textEncodingName);
  });
}

void UIWebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  loadData(Data(html.begin(), html.end()), "text/html", "utf-8", baseURL);
}

// The request itself is not interrupted; its reply is ignored when it arrives. The delegate is not
// told.
void UIWebView::stopLoading() {
  if (current_) *current_ = true;
  loading_ = false;
}

// request_ is the last request the delegate allowed, so after a redirect this reloads the final
// address, and after a posted form it sends the form again.
void UIWebView::reload() {
  if (!request_.URL.empty()) navigate(request_, UIWebViewNavigationTypeReload, 0);
}

// Starts one hop of a load. Consent and the swap of the cancel flag happen on the calling thread,
// the blocking fetch runs on a background queue, and the result returns to the main run loop,
// where the view is touched. `redirects` counts the hops already followed; fresh loads pass 0.
void UIWebView::navigate(NSURLRequest request, UIWebViewNavigationType type, int redirects) {
  if (delegate_ && !delegate_->webViewShouldStartLoadWithRequest(*this, request, type)) return;
  if (current_) *current_ = true;
  auto token = std::make_shared<std::atomic<bool>>(false);
  current_ = token;
  request_ = request;
  loading_ = true;
  if (delegate_) delegate_->webViewDidStartLoad(*this);
  std::weak_ptr<UIResponder> weak = weak_from_this();
  UIWebView* raw = this;
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [weak, raw, token, request, redirects] {
    NSURLResponse response;
    NSError error;
    auto body = NSURLConnection::sendSynchronousRequest(request, &response, &error, false);
    RunLoop::main().post([weak, raw, token, request, redirects, body, response, error] {
      auto alive = weak.lock();
      // Checked on the main loop, after the fetch, because the view may have died, stopped or
      // begun another load meanwhile.
      if (!alive || *token) return;
      if (!body) {
        raw->loading_ = false;
        if (raw->delegate_) raw->delegate_->webViewDidFailLoadWithError(*raw, error);
        return;
      }
      if (response.statusCode >= 300 && response.statusCode < 400) {
        // Redirects are followed here through navigate, so the delegate is asked about each
        // target. Header names are compared in lower case because HTTP ignores their case.
        for (const auto& [k, v] : response.allHeaderFields) {
          std::string key = k;
          for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          if (key != "location") continue;
          // Ten hops are followed, from counts 0 to 9. At the eleventh redirect the loop ends and
          // the reply's own body is shown, as it is for a 3xx reply without a Location.
          if (redirects >= 10) break;
          NSURLRequest next = NSURLRequest::requestWithURL(resolveURL(response.URL, v));
          // The next hop is a new request. Only the cookie and timeout settings are copied, not
          // the method, body or other headers.
          next.HTTPShouldHandleCookies = request.HTTPShouldHandleCookies;
          next.timeoutInterval = request.timeoutInterval;
          // Cleared first because the delegate may refuse the next hop. navigate then returns at
          // once, and the view would otherwise stay marked as loading.
          raw->loading_ = false;
          raw->navigate(next, UIWebViewNavigationTypeOther, redirects + 1);
          return;
        }
      }
      raw->show(*body, response.MIMEType, response.textEncodingName);
    });
  });
}

// Turns a finished reply into the view's state. text_ and source_ must be set before parsePage
// reads them, and loading_ is cleared before the delegate hears, so a delegate that asks finds the
// load over.
void UIWebView::show(const Data& data, const std::string& mime, const std::string& charset) {
  (void)charset;
  source_.assign(data.begin(), data.end());
  title_.clear();
  // A missing type is treated as HTML. "application/xhtml+xml" also contains "html" and is parsed
  // as a page, while "application/atom+xml" is shown as its source.
  bool html = mime.empty() || containsString(mime, "html");
  if (html) text_ = textFromHTML(source_, &title_);
  else if (hasPrefix(mime, "text/") || containsString(mime, "json") || containsString(mime, "xml")) text_ = source_;
  else text_.clear();
  parsePage(html);
  loading_ = false;
  setNeedsDisplay();
  if (delegate_) delegate_->webViewDidFinishLoad(*this);
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) const {
  // No script is run: a few known expressions are matched exactly after blanks and semicolons are
  // trimmed, so " document.title; " works. Anything else gives an empty string.
  std::string s = trim(script, " \t\n;");
  if (s == "document.body.innerText" || s == "document.body.textContent") return text_;
  if (s == "document.title") return title_;
  if (s == "document.documentElement.outerHTML" || s == "document.documentElement.innerHTML" ||
      s == "document.body.innerHTML")
    return source_;
  if (s == "window.location.href" || s == "document.URL" || s == "location.href") return request_.URL;
  return "";
}

// Reads the kept source again rather than items_. Anchors without an href are left out, and
// duplicates stay, in page order.
std::vector<std::string> UIWebView::links() const {
  std::vector<std::string> out;
  HTMLTokenizer tokens(source_);
  HTMLToken t;
  while (tokens.next(t))
    if (t.kind == HTMLToken::Kind::StartTag && t.name == "a")
      if (auto href = t.attribute("href")) out.push_back(resolveURL(request_.URL, *href));
  return out;
}

void UIWebView::activateLink(const std::string& url) {
  NSURLRequest r = NSURLRequest::requestWithURL(resolveURL(request_.URL, url));
  navigate(r, UIWebViewNavigationTypeLinkClicked, 0);
}

// Encodes the pairs as name=value joined by "&". POST carries them in the body, and any other
// method is sent as GET with them in the query.
void UIWebView::submitForm(const std::string& action, const std::string& method,
                           const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [k, v] : fields) {
    if (!body.empty()) body += '&';
    body += percentEscapeComponent(k) + "=" + percentEscapeComponent(v);
  }
  // A form without an action goes to the page's own address.
  std::string url = resolveURL(request_.URL, action.empty() ? request_.URL : action);
  NSURLRequest r;
  std::string m = uppercaseString(method.empty() ? "GET" : method);
  if (m == "POST") {
    r = NSURLRequest::requestWithURL(url);
    r.HTTPMethod = "POST";
    r.HTTPBody = Data(body.begin(), body.end());
    r.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
  } else {
    // The fields replace a query the action already has: /s?x=1 with q=a becomes /s?q=a.
    url = url.substr(0, url.find('?'));
    r = NSURLRequest::requestWithURL(body.empty() ? url : url + "?" + body);
  }
  navigate(r, UIWebViewNavigationTypeFormSubmitted, 0);
}

// --- the page's parts -------------------------------------------------------------------------

namespace {

// A start tag's attribute, or `fallback` when it has none.
std::string attributeOr(const HTMLToken& t, std::string_view name, std::string fallback = {}) {
  // An attribute that is present but empty comes back empty, not as the fallback, which is why
  // callers needing a caption also test for an empty value.
  return t.attribute(name).value_or(std::move(fallback));
}

// Number of characters (code points) in UTF-8 text.
size_t characterCount(const std::string& s) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted, so "é", two bytes, counts
  // as one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Used by itemRects, whose result serves drawing and hit-testing alike, so a change here moves
// both together.
constexpr double kMargin = 8, kGap = 6, kFieldHeight = 28, kButtonHeight = 30;

}  // namespace

// Rebuilds items_, the visible parts in page order, and forms_, the data to submit. Field and
// button items hold indexes into forms_, so the two lists have to be rebuilt together.
void UIWebView::parsePage(bool html) {
  items_.clear();
  forms_.clear();
  // focused_ is an index into the items just cleared, so typing ends before it could point at a
  // different part or past the end.
  if (focused_ >= 0) {
    focused_ = -1;
    resignFirstResponder();
  }
  if (!html) {
    if (!text_.empty()) items_.push_back(Item{Item::Text, text_});
    return;
  }
  // One pass of the tokenizer: text between the interactive parts gathers in `pending`; a
  // link's words and a button's label gather in `label` until their element ends.
  PageText pending, label;
  // Called before each visible part is added, so that the text preceding it takes its place ahead
  // of it.
  auto flush = [&] {
    std::string t = pending.take();
    if (!t.empty()) items_.push_back(Item{Item::Text, t});
  };
  enum class Reading { Page, Link, Button } reading = Reading::Page;
  int labelled = -1;  // the link or button item whose label is read (-1: a button that is none)
  auto endLabel = [&] {
    std::string text = label.take();
    if (labelled >= 0) {
      Item& it = items_[static_cast<size_t>(labelled)];
      // A link without words, one around a picture for instance, keeps the address it was created
      // with as its text.
      if (it.kind == Item::Link && !text.empty()) it.text = text;
      if (it.kind == Item::Button && !text.empty())
        it.text = forms_[static_cast<size_t>(it.form)].fields[static_cast<size_t>(it.field)].value = text;
    }
    reading = Reading::Page;
    labelled = -1;
  };
  // Index of the open form, or -1 outside one. Inputs and buttons outside a form make no items.
  int form = -1;
  HTMLTokenizer tokens(source_);
  HTMLToken t;
  while (tokens.next(t)) {
    const bool start = t.kind == HTMLToken::Kind::StartTag, end = t.kind == HTMLToken::Kind::EndTag;
    // While a label is being read, tokens that do not end it go only to the label, so an input
    // inside a link or button makes no field.
    if (reading != Reading::Page) {
      // A link ends at its </a> or at the next link; a button at its </button>.
      const bool ends = reading == Reading::Link ? (t.name == "a" && (end || start)) : (end && t.name == "button");
      if (!ends) {
        label.read(t, source_);
        continue;
      }
      endLabel();
      // An end tag is used up here. A new <a> that ended the previous link carries on below and
      // opens its own.
      if (end) continue;
    }
    if (!start && !end) {
      pending.read(t, source_);
      continue;
    }
    if (start && t.name == "a") {
      // An <a> without an href is not a link, and its words stay in the surrounding text.
      if (auto href = t.attribute("href")) {
        const std::string target = resolveURL(request_.URL, *href);
        flush();
        items_.push_back(Item{Item::Link, target, target});  // its words replace the address
        reading = Reading::Link;
        labelled = static_cast<int>(items_.size()) - 1;
      }
      continue;
    }
    if (t.name == "form") {
      flush();
      if (start) {
        const std::string method = uppercaseString(attributeOr(t, "method", "GET"));
        const std::string action = attributeOr(t, "action");
        // An empty action is stored empty and settled in submitForm. Methods other than POST
        // become GET.
        forms_.push_back(UIWebViewForm{action.empty() ? "" : resolveURL(request_.URL, action), method == "POST" ? "POST" : "GET", {}});
        form = static_cast<int>(forms_.size()) - 1;
      } else {
        form = -1;
      }
      continue;
    }
    if (start && form >= 0 && t.name == "button") {
      // A button's type is "submit" unless it says "reset" or "button"; its words are its label.
      const std::string type = lowercaseString(attributeOr(t, "type", "submit"));
      reading = Reading::Button;
      // A reset or plain button gets no item. Its words are still read as a label, with `labelled`
      // at -1, so endLabel discards them and they do not show up as page text.
      if (type != "reset" && type != "button") {
        flush();
        auto& fields = forms_[static_cast<size_t>(form)].fields;
        const std::string value = attributeOr(t, "value");
        fields.push_back({attributeOr(t, "name"), "submit", value.empty() ? "Submit" : value});
        // The last two values are the form's index and the field's index within it, which
        // touchesEnded hands to submit.
        items_.push_back(Item{Item::Button, fields.back().value, {}, form, static_cast<int>(fields.size()) - 1});
        labelled = static_cast<int>(items_.size()) - 1;
      }
      continue;
    }
    if (start && form >= 0 && t.name == "input") {
      const std::string type = lowercaseString(attributeOr(t, "type", "text"));
      auto& fields = forms_[static_cast<size_t>(form)].fields;
      static const char* textTypes[] = {"text", "email", "search", "tel", "url", "number"};
      // The text-like types are all stored as "text". Later code tells fields apart only as text,
      // password, hidden or submit.
      const bool isText = std::find(std::begin(textTypes), std::end(textTypes), type) != std::end(textTypes);
      // A hidden input gets a field, so it is submitted, but no item, so it is neither drawn nor
      // tapped.
      if (type == "hidden") {
        fields.push_back({attributeOr(t, "name"), "hidden", attributeOr(t, "value")});
      } else if (isText || type == "password") {
        flush();
        fields.push_back({attributeOr(t, "name"), isText ? "text" : "password", attributeOr(t, "value")});
        items_.push_back(Item{Item::Field, {}, {}, form, static_cast<int>(fields.size()) - 1});
      } else if (type == "submit") {
        flush();
        const std::string value = attributeOr(t, "value");
        fields.push_back({attributeOr(t, "name"), "submit", value.empty() ? "Submit" : value});
        items_.push_back(Item{Item::Button, fields.back().value, {}, form, static_cast<int>(fields.size()) - 1});
      }
      continue;
    }
    pending.read(t, source_);
  }
  // A link or button still open when the page ends gets the words read so far.
  if (reading != Reading::Page) endLabel();
  flush();
}

// Stacks the items from top to bottom; rects[i] always belongs to items_[i], and callers index
// both together. With a width of 320 the content is 304 wide, and if the first item is a field at
// y 8, the next starts at 8 + 28 + 6 = 42.
std::vector<CGRect> UIWebView::itemRects() const {
  std::vector<CGRect> out;
  CGRect b = bounds();
  // Keeps the width positive for a view narrower than its two margins.
  double w = std::max(1.0, b.size.width - 2 * kMargin);
  double y = kMargin;
  UIFont font = UIFont::systemFontOfSize(12);
  for (const auto& it : items_) {
    double h = 0, iw = w;
    switch (it.kind) {
      case Item::Text:
      case Item::Link: {
        CGSize sz = sizeWithFont(it.text, font, CGSizeMake(w, 100000));
        h = sz.height;
        // A link is only as wide as its words, so a tap to the right of a short link does not
        // follow it.
        if (it.kind == Item::Link) iw = std::min(w, sz.width);
        break;
      }
      case Item::Field: h = kFieldHeight; break;
      case Item::Button:
        h = kButtonHeight;
        // Adds 12 on each side of the centred caption.
        iw = std::min(w, sizeWithFont(it.text, font).width + 24);
        break;
    }
    out.push_back(CGRectMake(b.origin.x + kMargin, b.origin.y + y, iw, h));
    y += h + kGap;
  }
  return out;
}

// Returns the first link with exactly this text, or CGRectNull when there is none. A link without
// words is found by its resolved address.
CGRect UIWebView::rectForLink(const std::string& text) const {
  auto rects = itemRects();
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].kind == Item::Link && items_[i].text == text) return rects[i];
  return CGRectNull;
}

// Hidden fields have no item, so asking for one gives CGRectNull.
CGRect UIWebView::rectForField(const std::string& name) const {
  auto rects = itemRects();
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].kind == Item::Field &&
        forms_[static_cast<size_t>(items_[i].form)].fields[static_cast<size_t>(items_[i].field)].name == name)
      return rects[i];
  return CGRectNull;
}

CGRect UIWebView::rectForButton(const std::string& label) const {
  auto rects = itemRects();
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].kind == Item::Button && items_[i].text == label) return rects[i];
  return CGRectNull;
}

// Sets the first text or password field of that name. Hidden and submit fields are refused, and
// false means nothing changed.
bool UIWebView::setFormFieldValue(size_t formIndex, const std::string& name, const std::string& value) {
  if (formIndex >= forms_.size()) return false;
  for (auto& f : forms_[formIndex].fields)
    if (f.name == name && (f.type == "text" || f.type == "password")) {
      f.value = value;
      setNeedsDisplay();
      return true;
    }
  return false;
}

bool UIWebView::submitFormAtIndex(size_t formIndex) {
  if (formIndex >= forms_.size()) return false;
  int button = -1;
  const auto& fields = forms_[formIndex].fields;
  // Stops at the first submit field. If the form has none, `button` stays -1 and submit sends no
  // button value.
  for (size_t i = 0; i < fields.size() && button < 0; ++i)
    if (fields[i].type == "submit") button = static_cast<int>(i);
  submit(static_cast<int>(formIndex), button);
  return true;
}

void UIWebView::submit(int formIndex, int button) {
  UIWebViewForm form = forms_[static_cast<size_t>(formIndex)];  // a copy: navigating may replace the page
  std::vector<std::pair<std::string, std::string>> values;
  for (size_t i = 0; i < form.fields.size(); ++i) {
    const auto& f = form.fields[i];
    // Fields without a name are not sent. Of the submit fields only the pressed one is, so with
    // "save" and "delete" buttons the receiver can tell which was used.
    if (f.name.empty()) continue;
    if (f.type == "submit" && static_cast<int>(i) != button) continue;
    values.emplace_back(f.name, f.value);
  }
  // Typing ends before the navigation starts, whether or not the delegate then allows it.
  if (focused_ >= 0) {
    focused_ = -1;
    resignFirstResponder();
  }
  submitForm(form.action, form.method, values);
}

void UIWebView::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  if (touches.empty()) return UIView::touchesEnded(touches, event);
  CGPoint p = (*touches.begin())->locationInView(this);
  auto rects = itemRects();
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!CGRectContainsPoint(rects[i], p)) continue;
    // A copy, so the link's address or the form indexes stay valid whatever the navigation does to
    // items_.
    Item it = items_[i];
    switch (it.kind) {
      case Item::Link: activateLink(it.href); return;
      case Item::Field:
        // Set before becoming first responder, because hasText, insertText and deleteBackward act
        // only while it names a field.
        focused_ = static_cast<int>(i);
        becomeFirstResponder();
        setNeedsDisplay();
        return;
      case Item::Button: submit(it.form, it.field); return;
      // Plain text is not a target, so the tap goes on to end typing below.
      case Item::Text: break;
    }
  }
  // A tap elsewhere ends typing.
  if (focused_ >= 0) {
    focused_ = -1;
    resignFirstResponder();
    setNeedsDisplay();
  }
}

bool UIWebView::hasText() const {
  if (focused_ < 0) return false;
  // Only touchesEnded sets focused_ to an item, and only to a Field, so the form and field indexes
  // are valid here and in the editing methods below.
  const auto& it = items_[static_cast<size_t>(focused_)];
  return !forms_[static_cast<size_t>(it.form)].fields[static_cast<size_t>(it.field)].value.empty();
}

void UIWebView::insertText(const std::string& utf8) {
  if (focused_ < 0) return;
  const auto& it = items_[static_cast<size_t>(focused_)];
  // Only a lone line end submits; other input is appended to the value.
  if (utf8 == "\n" || utf8 == "\r") {
    // Return sends the form, as a browser does, with its first submit button.
    submitFormAtIndex(static_cast<size_t>(it.form));
    return;
  }
  forms_[static_cast<size_t>(it.form)].fields[static_cast<size_t>(it.field)].value += utf8;
  setNeedsDisplay();
}

void UIWebView::deleteBackward() {
  if (focused_ < 0) return;
  const auto& it = items_[static_cast<size_t>(focused_)];
  // Caret positions count UTF-16 units while the value is UTF-8, so the stop is converted before
  // erase cuts from there to the end. For "aé" the length is 2, the stop before it is 1, and "a"
  // is left.
  std::string& v = forms_[static_cast<size_t>(it.form)].fields[static_cast<size_t>(it.field)].value;
  // The last character a person sees goes whole (an emoji with its skin tone, a flag).
  v.erase(utf8OffsetOfUTF16(v, caretStopBefore(v, utf16Length(v))));
  setNeedsDisplay();
}

void UIWebView::drawRect(const CGRect& /*rect*/) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  CGRect b = bounds();
  CGContextSetRGBFillColor(ctx, 1, 1, 1, 1);
  CGContextFillRect(ctx, b);
  UIFont font = UIFont::systemFontOfSize(12);
  // The same rectangles touchesEnded tests, so what is drawn is what can be tapped.
  auto rects = itemRects();
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item& it = items_[i];
    CGRect r = rects[i];
    switch (it.kind) {
      case Item::Text:
        CGContextSetRGBFillColor(ctx, 0, 0, 0, 1);
        drawInRect(it.text, r, font);
        break;
      case Item::Link:
        CGContextSetRGBFillColor(ctx, 0.0, 0.2, 0.8, 1);
        drawInRect(it.text, r, font);
        // One line along the bottom of the rectangle: a link that wraps is underlined only below
        // its last line.
        CGContextFillRect(ctx, CGRectMake(r.origin.x, r.origin.y + r.size.height - 1, r.size.width, 1));
        break;
      case Item::Field: {
        const auto& f = forms_[static_cast<size_t>(it.form)].fields[static_cast<size_t>(it.field)];
        bool focused = static_cast<int>(i) == focused_;
        if (focused) CGContextSetRGBStrokeColor(ctx, 0.1, 0.4, 0.9, 1);
        else CGContextSetRGBStrokeColor(ctx, 0.6, 0.6, 0.6, 1);
        CGContextSetLineWidth(ctx, focused ? 2 : 1);
        // A stroke is centred on its path, so the half-point inset keeps a 1-wide line inside the
        // field.
        CGContextStrokeRect(ctx, CGRectInset(r, 0.5, 0.5));
        std::string shown = f.type == "password" ? std::string() : f.value;
        // One bullet per code point, not per byte, so an accented letter does not show as two.
        if (f.type == "password")
          for (size_t n = characterCount(f.value); n > 0; --n) shown += "\u2022";
        CGContextSetRGBFillColor(ctx, 0, 0, 0, 1);
        // Insets the text 6 from each side and 7 from the top, which leaves 20 of the field's 28
        // in height.
        drawInRect(shown, CGRectMake(r.origin.x + 6, r.origin.y + 7, r.size.width - 12, r.size.height - 8), font);
        break;
      }
      case Item::Button:
        CGContextSetRGBFillColor(ctx, 0.85, 0.85, 0.87, 1);
        CGContextFillRect(ctx, r);
        CGContextSetRGBFillColor(ctx, 0, 0, 0, 1);
        drawInRect(it.text, CGRectMake(r.origin.x, r.origin.y + 8, r.size.width, r.size.height - 8), font,
                   NSLineBreakByWordWrapping, NSTextAlignmentCenter);
        break;
    }
  }
}

}  // namespace platform
