// The web view: navigation with the delegate's consent, pages fetched on a background queue and
// shown as text.
#include "platform/net/WebView.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/CharacterReferences.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"
#include "platform/ui/touch.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

// A page's text with its references read as a browser reads them; a no-break space is a plain
// space there, as the page's text gathers blanks into one.
std::string decodeEntities(const std::string& s) {
  return replaceOccurrences(decodeCharacterReferences(s, CharacterReferenceRules::HTMLText), "\xC2\xA0", " ");
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
}

// The name=value attributes of a tag's text (what lies between "<" and ">"), names in lower case,
// the first of a repeated name kept. Values are "double", 'single' quoted or bare; a name without
// a value, or with an unclosed quote, is skipped. One pass over the text, so a page with a very
// long attribute (an inline picture) costs its length and no more.
std::map<std::string, std::string> attributesOf(std::string_view tag) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  const size_t n = tag.size();
  while (i < n) {
    if (!isNameStart(tag[i])) {
      ++i;
      continue;
    }
    size_t nameStart = i;
    while (i < n && isNameChar(tag[i])) ++i;
    std::string_view name = tag.substr(nameStart, i - nameStart);
    size_t j = i;
    while (j < n && isSpace(tag[j])) ++j;
    if (j >= n || tag[j] != '=') continue;
    ++j;
    while (j < n && isSpace(tag[j])) ++j;
    if (j >= n) break;
    std::string_view value;
    if (tag[j] == '"' || tag[j] == '\'') {
      size_t close = tag.find(tag[j], j + 1);
      if (close == std::string_view::npos) continue;  // unclosed: what follows may still hold names
      value = tag.substr(j + 1, close - j - 1);
      j = close + 1;
    } else {
      size_t start = j;
      while (j < n && !isSpace(tag[j]) && tag[j] != '"' && tag[j] != '\'' && tag[j] != '>') ++j;
      if (j == start) continue;
      value = tag.substr(start, j - start);
    }
    out.emplace(lowercaseString(std::string(name)), decodeCharacterReferences(value, CharacterReferenceRules::HTMLAttribute));
    i = j;
  }
  return out;
}

}  // namespace

std::string textFromHTML(const std::string& html, std::string* title) {
  std::string lowerHTML = lowercaseString(html);
  if (title) {
    auto a = lowerHTML.find("<title");
    auto b = lowerHTML.find("</title>");
    if (a != std::string::npos && b != std::string::npos && b > a) {
      auto start = html.find('>', a);
      if (start != std::string::npos && start < b) *title = trim(decodeEntities(html.substr(start + 1, b - start - 1)));
    }
  }
  std::string out;
  size_t i = 0;
  auto skipBlock = [&](const char* tag) {
    std::string close = std::string("</") + tag;
    auto end = lowerHTML.find(close, i);
    i = end == std::string::npos ? html.size() : lowerHTML.find('>', end);
    if (i == std::string::npos) i = html.size();
    else ++i;
  };
  static const char* breaks[] = {"br", "p", "/p", "div", "/div", "li", "/li", "tr", "/tr", "h1", "/h1", "h2", "/h2",
                                 "h3", "/h3", "/h4", "/h5", "/h6", "/title", "/table", "ul", "/ul", "form", "/form"};
  while (i < html.size()) {
    if (html[i] != '<') {
      size_t next = html.find('<', i);
      if (next == std::string::npos) next = html.size();
      out += html.substr(i, next - i);
      i = next;
      continue;
    }
    size_t end = html.find('>', i);
    if (end == std::string::npos) break;
    std::string tag = lowerHTML.substr(i + 1, end - i - 1);
    std::string name = tag.substr(0, tag.find_first_of(" \t\r\n/", tag[0] == '/' ? 1 : 0));
    i = end + 1;
    if (name == "script" || name == "style" || name == "head" || name == "title") {
      skipBlock(name.c_str());
      continue;
    }
    if (hasPrefix(tag, "!--")) {
      auto close = html.find("-->", end - 1 > 0 ? end - 2 : end);
      i = close == std::string::npos ? html.size() : close + 3;
      continue;
    }
    for (const char* b : breaks)
      if (name == b) {
        out += '\n';
        break;
      }
  }
  // Collapse runs of blanks within lines and empty lines, as a browser's text does.
  std::string decoded = decodeEntities(out);
  std::string result;
  for (auto& line : componentsSeparatedByString(decoded, "\n")) {
    std::string collapsed;
    bool space = false;
    for (char c : line) {
      if (c == ' ' || c == '\t' || c == '\r') {
        space = true;
        continue;
      }
      if (space && !collapsed.empty()) collapsed += ' ';
      space = false;
      collapsed += c;
    }
    if (collapsed.empty()) continue;
    if (!result.empty()) result += '\n';
    result += collapsed;
  }
  return result;
}

std::string resolveURL(const std::string& base, const std::string& relative) {
  if (relative.find("://") != std::string::npos || hasPrefix(relative, "mailto:") || hasPrefix(relative, "about:"))
    return relative;
  auto scheme = base.find("://");
  if (scheme == std::string::npos) return relative;
  size_t pathStart = base.find('/', scheme + 3);
  std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
  if (hasPrefix(relative, "//")) return base.substr(0, scheme + 1) + relative;
  if (hasPrefix(relative, "/")) return origin + relative;
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  if (hasPrefix(relative, "?")) return origin + path + relative;
  path = path.substr(0, path.rfind('/') + 1);
  return origin + path + relative;
}

UIWebView::UIWebView() = default;
UIWebView::UIWebView(const CGRect& frame) : UIView(frame) {}
UIWebView::~UIWebView() {
  if (current_) *current_ = true;
}

void UIWebView::loadRequest(const NSURLRequest& request) { navigate(request, UIWebViewNavigationTypeOther, 0); }

void UIWebView::loadData(const Data& data, const std::string& MIMEType, const std::string& textEncodingName,
                         const std::string& baseURL) {
  // No bytes: the blank page, not the base address (a host that fetches pages itself would
  // otherwise be asked to fetch the same empty reply again, for ever).
  NSURLRequest request = NSURLRequest::requestWithURL(baseURL.empty() || data.empty() ? "about:blank" : baseURL);
  if (delegate_ && !delegate_->webViewShouldStartLoadWithRequest(*this, request, UIWebViewNavigationTypeOther)) return;
  if (current_) *current_ = true;
  auto token = std::make_shared<std::atomic<bool>>(false);
  current_ = token;
  request_ = request;
  loading_ = true;
  if (delegate_) delegate_->webViewDidStartLoad(*this);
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

void UIWebView::stopLoading() {
  if (current_) *current_ = true;
  loading_ = false;
}

void UIWebView::reload() {
  if (!request_.URL.empty()) navigate(request_, UIWebViewNavigationTypeReload, 0);
}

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
      if (!alive || *token) return;
      if (!body) {
        raw->loading_ = false;
        if (raw->delegate_) raw->delegate_->webViewDidFailLoadWithError(*raw, error);
        return;
      }
      if (response.statusCode >= 300 && response.statusCode < 400) {
        for (const auto& [k, v] : response.allHeaderFields) {
          std::string key = k;
          for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          if (key != "location") continue;
          if (redirects >= 10) break;
          NSURLRequest next = NSURLRequest::requestWithURL(resolveURL(response.URL, v));
          next.HTTPShouldHandleCookies = request.HTTPShouldHandleCookies;
          next.timeoutInterval = request.timeoutInterval;
          raw->loading_ = false;
          raw->navigate(next, UIWebViewNavigationTypeOther, redirects + 1);
          return;
        }
      }
      raw->show(*body, response.MIMEType, response.textEncodingName);
    });
  });
}

void UIWebView::show(const Data& data, const std::string& mime, const std::string& charset) {
  (void)charset;
  source_.assign(data.begin(), data.end());
  title_.clear();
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
  std::string s = trim(script, " \t\n;");
  if (s == "document.body.innerText" || s == "document.body.textContent") return text_;
  if (s == "document.title") return title_;
  if (s == "document.documentElement.outerHTML" || s == "document.documentElement.innerHTML" ||
      s == "document.body.innerHTML")
    return source_;
  if (s == "window.location.href" || s == "document.URL" || s == "location.href") return request_.URL;
  return "";
}

std::vector<std::string> UIWebView::links() const {
  std::vector<std::string> out;
  const std::string& src = source_;
  for (size_t i = src.find('<'); i != std::string::npos && i + 2 < src.size(); i = src.find('<', i + 1)) {
    if ((src[i + 1] != 'a' && src[i + 1] != 'A') || !isSpace(src[i + 2])) continue;
    size_t end = src.find('>', i);
    if (end == std::string::npos) break;
    auto attrs = attributesOf(std::string_view(src).substr(i + 2, end - i - 2));
    if (auto it = attrs.find("href"); it != attrs.end()) out.push_back(resolveURL(request_.URL, it->second));
    i = end;
  }
  return out;
}

void UIWebView::activateLink(const std::string& url) {
  NSURLRequest r = NSURLRequest::requestWithURL(resolveURL(request_.URL, url));
  navigate(r, UIWebViewNavigationTypeLinkClicked, 0);
}

void UIWebView::submitForm(const std::string& action, const std::string& method,
                           const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [k, v] : fields) {
    if (!body.empty()) body += '&';
    body += percentEscapeComponent(k) + "=" + percentEscapeComponent(v);
  }
  std::string url = resolveURL(request_.URL, action.empty() ? request_.URL : action);
  NSURLRequest r;
  std::string m = uppercaseString(method.empty() ? "GET" : method);
  if (m == "POST") {
    r = NSURLRequest::requestWithURL(url);
    r.HTTPMethod = "POST";
    r.HTTPBody = Data(body.begin(), body.end());
    r.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
  } else {
    url = url.substr(0, url.find('?'));
    r = NSURLRequest::requestWithURL(body.empty() ? url : url + "?" + body);
  }
  navigate(r, UIWebViewNavigationTypeFormSubmitted, 0);
}

// --- the page's parts -------------------------------------------------------------------------

namespace {

std::string get(const std::map<std::string, std::string>& a, const char* key, std::string fallback = {}) {
  auto it = a.find(key);
  return it == a.end() ? fallback : it->second;
}

// Number of characters (code points) in UTF-8 text.
size_t characterCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

constexpr double kMargin = 8, kGap = 6, kFieldHeight = 28, kButtonHeight = 30;

}  // namespace

void UIWebView::parsePage(bool html) {
  items_.clear();
  forms_.clear();
  if (focused_ >= 0) {
    focused_ = -1;
    resignFirstResponder();
  }
  if (!html) {
    if (!text_.empty()) items_.push_back(Item{Item::Text, text_});
    return;
  }
  const std::string& src = source_;
  std::string low = lowercaseString(src);
  std::string pending;  // markup between the interactive parts, shown as text
  auto flush = [&] {
    std::string t = textFromHTML(pending);
    pending.clear();
    if (!t.empty()) items_.push_back(Item{Item::Text, t});
  };
  // Where the element's content ends and what follows its closing tag starts (the end of the
  // page when either is missing).
  auto closeOf = [&](const std::string& name, size_t from) {
    size_t c = low.find("</" + name, from);
    if (c == std::string::npos) return std::make_pair(src.size(), src.size());
    size_t gt = low.find('>', c);
    return std::make_pair(c, gt == std::string::npos ? src.size() : gt + 1);
  };
  int form = -1;
  size_t i = 0;
  while (i < src.size()) {
    if (src[i] != '<') {
      size_t next = src.find('<', i);
      if (next == std::string::npos) next = src.size();
      pending += src.substr(i, next - i);
      i = next;
      continue;
    }
    if (low.compare(i, 4, "<!--") == 0) {
      size_t c = src.find("-->", i + 4);
      i = c == std::string::npos ? src.size() : c + 3;
      continue;
    }
    size_t end = src.find('>', i);
    if (end == std::string::npos) break;
    std::string tag = src.substr(i + 1, end - i - 1);
    std::string ltag = low.substr(i + 1, end - i - 1);
    std::string name = ltag.substr(0, ltag.find_first_of(" \t\r\n/", !ltag.empty() && ltag[0] == '/' ? 1 : 0));
    size_t after = end + 1;
    if (name == "script" || name == "style" || name == "head" || name == "title") {
      i = closeOf(name, after).second;
      continue;
    }
    auto attrs = attributesOf(tag);
    if (name == "a" && attrs.count("href")) {
      auto [innerEnd, next] = closeOf("a", after);
      std::string label = textFromHTML(src.substr(after, innerEnd - after));
      std::string href = resolveURL(request_.URL, get(attrs, "href"));
      flush();
      items_.push_back(Item{Item::Link, label.empty() ? href : label, href});
      i = next;
      continue;
    }
    if (name == "form") {
      flush();
      std::string method = uppercaseString(get(attrs, "method", "GET"));
      std::string action = get(attrs, "action");
      forms_.push_back(UIWebViewForm{action.empty() ? "" : resolveURL(request_.URL, action), method == "POST" ? "POST" : "GET", {}});
      form = static_cast<int>(forms_.size()) - 1;
      i = after;
      continue;
    }
    if (name == "/form") {
      flush();
      form = -1;
      i = after;
      continue;
    }
    if ((name == "input" || name == "button") && form >= 0) {
      std::string type = lowercaseString(get(attrs, "type", name == "button" ? "submit" : "text"));
      std::string label = get(attrs, "value");
      if (name == "button") {
        auto [innerEnd, next] = closeOf("button", after);
        std::string inner = textFromHTML(src.substr(after, innerEnd - after));
        if (!inner.empty()) label = inner;
        after = next;
      }
      auto& fields = forms_[static_cast<size_t>(form)].fields;
      static const char* textTypes[] = {"text", "email", "search", "tel", "url", "number"};
      bool isText = std::find(std::begin(textTypes), std::end(textTypes), type) != std::end(textTypes);
      if (type == "hidden") {
        fields.push_back({get(attrs, "name"), "hidden", get(attrs, "value")});
      } else if (isText || type == "password") {
        flush();
        fields.push_back({get(attrs, "name"), isText ? "text" : "password", get(attrs, "value")});
        items_.push_back(Item{Item::Field, {}, {}, form, static_cast<int>(fields.size()) - 1});
      } else if (type == "submit") {
        flush();
        fields.push_back({get(attrs, "name"), "submit", label.empty() ? "Submit" : label});
        items_.push_back(Item{Item::Button, fields.back().value, {}, form, static_cast<int>(fields.size()) - 1});
      }
      i = after;
      continue;
    }
    pending += src.substr(i, after - i);
    i = after;
  }
  flush();
}

std::vector<CGRect> UIWebView::itemRects() const {
  std::vector<CGRect> out;
  CGRect b = bounds();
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
        if (it.kind == Item::Link) iw = std::min(w, sz.width);
        break;
      }
      case Item::Field: h = kFieldHeight; break;
      case Item::Button:
        h = kButtonHeight;
        iw = std::min(w, sizeWithFont(it.text, font).width + 24);
        break;
    }
    out.push_back(CGRectMake(b.origin.x + kMargin, b.origin.y + y, iw, h));
    y += h + kGap;
  }
  return out;
}

CGRect UIWebView::rectForLink(const std::string& text) const {
  auto rects = itemRects();
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].kind == Item::Link && items_[i].text == text) return rects[i];
  return CGRectNull;
}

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
    if (f.name.empty()) continue;
    if (f.type == "submit" && static_cast<int>(i) != button) continue;
    values.emplace_back(f.name, f.value);
  }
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
    Item it = items_[i];
    switch (it.kind) {
      case Item::Link: activateLink(it.href); return;
      case Item::Field:
        focused_ = static_cast<int>(i);
        becomeFirstResponder();
        setNeedsDisplay();
        return;
      case Item::Button: submit(it.form, it.field); return;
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
  const auto& it = items_[static_cast<size_t>(focused_)];
  return !forms_[static_cast<size_t>(it.form)].fields[static_cast<size_t>(it.field)].value.empty();
}

void UIWebView::insertText(const std::string& utf8) {
  if (focused_ < 0) return;
  const auto& it = items_[static_cast<size_t>(focused_)];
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
  std::string& v = forms_[static_cast<size_t>(it.form)].fields[static_cast<size_t>(it.field)].value;
  while (!v.empty()) {
    unsigned char c = static_cast<unsigned char>(v.back());
    v.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
  setNeedsDisplay();
}

void UIWebView::drawRect(const CGRect& /*rect*/) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  CGRect b = bounds();
  CGContextSetRGBFillColor(ctx, 1, 1, 1, 1);
  CGContextFillRect(ctx, b);
  UIFont font = UIFont::systemFontOfSize(12);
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
        CGContextFillRect(ctx, CGRectMake(r.origin.x, r.origin.y + r.size.height - 1, r.size.width, 1));
        break;
      case Item::Field: {
        const auto& f = forms_[static_cast<size_t>(it.form)].fields[static_cast<size_t>(it.field)];
        bool focused = static_cast<int>(i) == focused_;
        if (focused) CGContextSetRGBStrokeColor(ctx, 0.1, 0.4, 0.9, 1);
        else CGContextSetRGBStrokeColor(ctx, 0.6, 0.6, 0.6, 1);
        CGContextSetLineWidth(ctx, focused ? 2 : 1);
        CGContextStrokeRect(ctx, CGRectInset(r, 0.5, 0.5));
        std::string shown = f.type == "password" ? std::string() : f.value;
        if (f.type == "password")
          for (size_t n = characterCount(f.value); n > 0; --n) shown += "\u2022";
        CGContextSetRGBFillColor(ctx, 0, 0, 0, 1);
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
