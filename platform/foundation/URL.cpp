/*
 * Checks a URL's text once, when the NSURL is made, and cuts the parts out of that one string
 * again at each call. URLWithString refuses text without a scheme and fileURLWithPath writes its
 * own, so split() can count on finding a ':'. Escapes are decoded by path(), and so for
 * lastPathComponent() and pathExtension(); host() and query() return them as written.
 */
#include "platform/foundation/URL.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Strings.h"

#include <cctype>

namespace platform {

namespace {

// Scheme end (index of ':') or npos.
size_t schemeEnd(const std::string& t) {
  size_t i = t.find(':');
  if (i == std::string::npos || i == 0) return std::string::npos;
  // The text before the first ':' must start with a letter, so "/a:b" has no scheme, while "C:/x"
  // has the scheme "C" (index 1).
  if (!std::isalpha(static_cast<unsigned char>(t[0]))) return std::string::npos;
  for (size_t k = 1; k < i; ++k) {
    char c = t[k];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return std::string::npos;
  }
  return i;
}

}  // namespace

std::optional<NSURL> NSURL::URLWithString(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || ch == '"' || ch == '<' || ch == '>' || ch == '\\' || ch == '^' || ch == '`' ||
        ch == '{' || ch == '|' || ch == '}')
      return std::nullopt;
  }
  std::string t(text);
  if (schemeEnd(t) == std::string::npos) return std::nullopt;
  // Malformed escapes make the text no URL.
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == '%' && (i + 2 >= t.size() || !std::isxdigit(static_cast<unsigned char>(t[i + 1])) ||
                        !std::isxdigit(static_cast<unsigned char>(t[i + 2]))))
      return std::nullopt;
  return NSURL(t);
}

NSURL NSURL::fileURLWithPath(std::string_view path) {
  std::string full = platform::fileURLWithPath(path).substr(7);
  return NSURL("file://" + percentEscape(full, "/!$&'()*+,;=:@"));
}

std::string NSURL::scheme() const {
  size_t i = schemeEnd(text_);
  // Lowercased so that isFileURL() also knows "FILE:"; text_ keeps its spelling, and == compares
  // that.
  return i == std::string::npos ? std::string() : lowercaseString(text_.substr(0, i));
}

namespace {
// [start, end) of the authority ("//host:port") and where the path starts.
void split(const std::string& t, size_t& authStart, size_t& authEnd, size_t& pathStart, size_t& pathEnd) {
  size_t i = t.find(':');
  size_t p = i + 1;
  authStart = authEnd = p;
  if (t.compare(p, 2, "//") == 0) {
    authStart = p + 2;
    authEnd = t.find_first_of("/?#", authStart);
    if (authEnd == std::string::npos) authEnd = t.size();
    p = authEnd;
  }
  pathStart = p;
  pathEnd = t.find_first_of("?#", p);
  if (pathEnd == std::string::npos) pathEnd = t.size();
}
}  // namespace

std::string NSURL::host() const {
  size_t as, ae, ps, pe;
  split(text_, as, ae, ps, pe);
  std::string auth = text_.substr(as, ae - as);
  // The user part goes before the port: cutting at the last ':' first would turn "user:pw@host"
  // into "user".
  size_t at = auth.rfind('@');
  if (at != std::string::npos) auth = auth.substr(at + 1);
  size_t colon = auth.rfind(':');
  if (colon != std::string::npos && auth.find(']') == std::string::npos) auth = auth.substr(0, colon);
  return auth;
}

std::string NSURL::path() const {
  size_t as, ae, ps, pe;
  split(text_, as, ae, ps, pe);
  std::string raw = text_.substr(ps, pe - ps);
  return percentUnescape(raw).value_or(raw);
}

std::string NSURL::query() const {
  size_t q = text_.find('?');
  if (q == std::string::npos) return {};
  size_t h = text_.find('#', q);
  return text_.substr(q + 1, (h == std::string::npos ? text_.size() : h) - q - 1);
}

std::string NSURL::lastPathComponent() const { return platform::lastPathComponent(path()); }
std::string NSURL::pathExtension() const { return platform::pathExtension(path()); }

}  // namespace platform
