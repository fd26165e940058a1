// The web view: navigation with the delegate's consent, pages fetched on a background queue and
// shown as text.
#include "platform/net/WebView.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"

#include <cctype>
#include <regex>

namespace platform {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void appendUTF8(std::string& out, unsigned long cp) {
  if (cp < 0x80) out += static_cast<char>(cp);
  else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string decodeEntities(const std::string& s) {
  static const std::map<std::string, std::string> named = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      size_t semi = s.find(';', i);
      if (semi != std::string::npos && semi - i <= 10) {
        std::string name = s.substr(i + 1, semi - i - 1);
        if (!name.empty() && name[0] == '#') {
          unsigned long cp = name.size() > 1 && (name[1] == 'x' || name[1] == 'X') ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                                                                  : std::strtoul(name.c_str() + 1, nullptr, 10);
          if (cp > 0) {
            appendUTF8(out, cp);
            i = semi;
            continue;
          }
        } else if (auto it = named.find(lower(name)); it != named.end()) {
          out += it->second;
          i = semi;
          continue;
        }
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::string textFromHTML(const std::string& html, std::string* title) {
  std::string lowerHTML = lower(html);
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
  NSURLRequest request = NSURLRequest::requestWithURL(baseURL.empty() ? "about:blank" : baseURL);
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
    auto body = NSURLConnection::sendSynchronousRequest(request, &response, &error);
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
  if (mime.empty() || containsString(mime, "html")) text_ = textFromHTML(source_, &title_);
  else if (hasPrefix(mime, "text/") || containsString(mime, "json") || containsString(mime, "xml")) text_ = source_;
  else text_.clear();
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
  static const std::regex href(R"(<a\s[^>]*href\s*=\s*["']([^"']*)["'])", std::regex::icase);
  for (auto it = std::sregex_iterator(source_.begin(), source_.end(), href); it != std::sregex_iterator(); ++it)
    out.push_back(resolveURL(request_.URL, decodeEntities((*it)[1].str())));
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

void UIWebView::drawRect(const CGRect& /*rect*/) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  CGRect b = bounds();
  CGContextSetRGBFillColor(ctx, 1, 1, 1, 1);
  CGContextFillRect(ctx, b);
  CGContextSetRGBFillColor(ctx, 0, 0, 0, 1);
  drawInRect(text_, CGRectInset(b, 8, 8), UIFont::systemFontOfSize(12));
}

}  // namespace platform
