// The HTML body as a mail reader shows it, and as the composer edits it.
#include "platform/system/MailBody.h"

#include "platform/foundation/Strings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

namespace {

bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The character reference starting at s[i] == '&' appended to `out`; the bytes it took, 0 when
// it is none (the '&' is then plain text).
size_t decodeReference(std::string_view s, size_t i, std::string& out) {
  // A reference is short: its ';' is looked for only that far, or a body of '&'s would be read
  // again from each one to its end.
  const std::string_view ref = s.substr(i, 13);
  const size_t semi = ref.find(';');
  if (semi == std::string_view::npos) return 0;
  const std::string_view name = ref.substr(1, semi - 1);
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return 0;
    uint32_t cp = 0;
    for (char c : digits) {
      const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : hex && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                           : -1;
      if (v < 0) return 0;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
    }
    appendUTF8(out, cp);
    return semi + 1;
  }
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  for (const auto& [n, v] : named)
    if (name == n) {
      out += v;
      return semi + 1;
    }
  return 0;
}

std::string decodeReferences(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&')
      if (size_t n = decodeReference(s, i, out)) {
        i += n - 1;
        continue;
      }
    out += s[i];
  }
  return out;
}

// The value of attribute `wanted` in a tag's inside ("a href=...").
std::optional<std::string> attributeOf(std::string_view tag, std::string_view wanted) {
  size_t i = 0;
  while (i < tag.size() && !isHTMLSpace(tag[i]) && tag[i] != '/') ++i;  // the tag's name
  while (i < tag.size()) {
    while (i < tag.size() && (isHTMLSpace(tag[i]) || tag[i] == '/')) ++i;
    const size_t nameStart = i;
    while (i < tag.size() && !isHTMLSpace(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
    const std::string name = lowercaseString(tag.substr(nameStart, i - nameStart));
    while (i < tag.size() && isHTMLSpace(tag[i])) ++i;
    std::string_view value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && isHTMLSpace(tag[i])) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char q = tag[i++];
        const size_t end = std::min(tag.find(q, i), tag.size());
        value = tag.substr(i, end - i);
        i = end + 1;
      } else {
        const size_t start = i;
        while (i < tag.size() && !isHTMLSpace(tag[i])) ++i;
        value = tag.substr(start, i - start);
      }
    }
    if (!name.empty() && name == wanted) return decodeReferences(value);
    if (name.empty()) ++i;
  }
  return std::nullopt;
}

// Builds the shown text; with `sources`, also where each of its bytes comes from. For the composer
// (`editing`) the end of the text is kept as the person left it: a space or <br> at the end shows,
// a paragraph's closing line break does not.
class DisplayTextBuilder {
 public:
  using Source = MailBodyText::Source;
  using Origin = MailBodyText::Origin;
  DisplayTextBuilder(std::vector<Source>* sources, bool editing) : sources_(sources), editing_(editing) {}

  // `raw` starts at byte `at` of the HTML.
  void text(std::string_view raw, size_t at) {
    for (size_t i = 0; i < raw.size(); ++i) {
      if (isHTMLSpace(raw[i])) {
        if (!space_) {
          space_ = true;
          spaceSource_ = {at + i, at + i + 1, Origin::Space};
        } else if (spaceSource_.origin == Origin::Space) {
          spaceSource_.end = at + i + 1;
        }
        continue;
      }
      flushSpace();
      if (raw[i] == '&') {
        const size_t before = out_.text.size();
        if (size_t n = decodeReference(raw, i, out_.text)) {
          noteSources(before, {at + i, at + i + n, Origin::Letter});
          i += n - 1;
          continue;
        }
      }
      append(std::string_view(&raw[i], 1), {at + i, at + i + 1, Origin::Letter});
    }
  }
  // A <br> at bytes [b, e).
  void lineBreak(size_t b, size_t e) {
    space_ = false;
    append("\n", {b, e, Origin::Break});
  }
  // A block's edge (the tag at [b, e)): what follows starts a line of its own.
  void block(size_t b, size_t e) {
    space_ = false;
    if (!out_.text.empty() && out_.text.back() != '\n') append("\n", {b, e, Origin::Markup});
  }
  // A list item's bullet and the space after it.
  void bullet(size_t b, size_t e) {
    block(b, e);
    append("\xE2\x80\xA2", {b, e, Origin::Markup});
    space_ = true;
    spaceSource_ = {b, e, Origin::Markup};
  }
  void openLink(std::string href, size_t b, size_t e) {
    closeLink(b, e);
    flushSpace();
    link_ = MailDisplayText::Link{out_.text.size(), 0, std::move(href)};
  }
  void closeLink(size_t b, size_t e) {
    if (!link_) return;
    if (out_.text.size() == link_->begin) append(link_->href, {b, e, Origin::Markup});
    link_->end = out_.text.size();
    out_.links.push_back(std::move(*link_));
    link_.reset();
  }
  MailDisplayText finish(size_t end) {
    closeLink(end, end);
    if (editing_) {
      flushSpace();
      while (!out_.text.empty() && out_.text.back() == '\n' && sources_ && sources_->back().origin == Origin::Markup)
        pop();
    } else {
      while (!out_.text.empty() && isHTMLSpace(out_.text.back())) pop();
    }
    for (auto& l : out_.links) {
      l.begin = std::min(l.begin, out_.text.size());
      l.end = std::min(l.end, out_.text.size());
    }
    std::erase_if(out_.links, [](const MailDisplayText::Link& l) { return l.begin >= l.end; });
    return std::move(out_);
  }

 private:
  void flushSpace() {
    if (space_ && !out_.text.empty() && out_.text.back() != '\n') append(" ", spaceSource_);
    space_ = false;
  }
  void append(std::string_view s, const Source& from) {
    const size_t before = out_.text.size();
    out_.text += s;
    noteSources(before, from);
  }
  // Bytes from `before` to the end of the text came from `from`.
  void noteSources(size_t before, const Source& from) {
    if (sources_) sources_->resize(out_.text.size(), from);
  }
  void pop() {
    out_.text.pop_back();
    if (sources_) sources_->pop_back();
  }
  MailDisplayText out_;
  std::vector<Source>* sources_;
  bool editing_;
  std::optional<MailDisplayText::Link> link_;
  bool space_ = false;
  Source spaceSource_;
};

// Where the tag opened at s[i] == '<' ends (its '>', quotes honoured); npos when it never does.
size_t tagEnd(std::string_view s, size_t i) {
  char quote = 0;
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (quote) {
      if (s[j] == quote) quote = 0;
    } else if (s[j] == '"' || s[j] == '\'') {
      quote = s[j];
    } else if (s[j] == '>') {
      return j;
    }
  }
  return std::string_view::npos;
}

// The name (lower case) of the tag at s[lt] == '<' that ends at s[gt] == '>', whether it closes
// an element, and what stands between its name's '<' or '</' and its '>'.
struct TagAt {
  std::string name;
  bool closing = false;
  std::string_view inside;
};
TagAt tagAt(std::string_view s, size_t lt, size_t gt) {
  TagAt t;
  t.inside = s.substr(lt + 1, gt - lt - 1);
  t.closing = !t.inside.empty() && t.inside[0] == '/';
  if (t.closing) t.inside.remove_prefix(1);
  size_t n = 0;
  while (n < t.inside.size() && std::isalnum(static_cast<unsigned char>(t.inside[n]))) ++n;
  t.name = lowercaseString(t.inside.substr(0, n));
  return t;
}

// Where the closing tag of a script or style starts: "</" and the name in any case, followed by
// white space, '/', '>' or the end of the body (so "</scripts>" is script text, as in a browser);
// npos when there is none. Each "</" is looked at once.
size_t closingTagAt(std::string_view s, std::string_view lowerName, size_t from) {
  for (size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 2)) {
    const size_t after = at + 2 + lowerName.size();
    if (after > s.size()) break;
    size_t k = 0;
    while (k < lowerName.size() && std::tolower(static_cast<unsigned char>(s[at + 2 + k])) == lowerName[k]) ++k;
    if (k == lowerName.size() && (after == s.size() || isHTMLSpace(s[after]) || s[after] == '/' || s[after] == '>'))
      return at;
  }
  return std::string_view::npos;
}

// One pass over the HTML: every step moves `i` forward past what it read and never back, so each
// byte is read a few times at most whatever the markup. A comment, script or style left open
// swallows the rest of the body, as a browser's parser does (`contentEnd` is where it starts); a
// tag left open is shown as text.
MailDisplayText readHTML(std::string_view s, std::vector<MailBodyText::Source>* sources, bool editing,
                         size_t* contentEnd = nullptr) {
  DisplayTextBuilder out(sources, editing);
  if (contentEnd) *contentEnd = s.size();
  size_t i = 0;
  while (i < s.size()) {
    const size_t lt = s.find('<', i);
    out.text(s.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i), i);
    if (lt == std::string_view::npos) break;
    if (s.compare(lt, 4, "<!--") == 0) {
      const size_t end = s.find("-->", lt + 4);
      if (end == std::string_view::npos && contentEnd) *contentEnd = lt;
      i = end == std::string_view::npos ? s.size() : end + 3;
      continue;
    }
    const size_t gt = tagEnd(s, lt);
    if (gt == std::string_view::npos) {
      out.text(s.substr(lt), lt);  // a lone '<' is text
      break;
    }
    const auto [name, closing, inside] = tagAt(s, lt, gt);
    i = gt + 1;
    if (!closing && (name == "script" || name == "style")) {
      const size_t end = closingTagAt(s, name, i);
      const size_t endGt = end == std::string_view::npos ? end : tagEnd(s, end);
      if (endGt == std::string_view::npos && contentEnd) *contentEnd = lt;
      i = endGt == std::string_view::npos ? s.size() : endGt + 1;
      continue;
    }
    if (name == "a") {
      if (closing) out.closeLink(lt, i);
      else if (auto href = attributeOf(inside, "href")) out.openLink(*href, lt, i);
    } else if (name == "br") {
      out.lineBreak(lt, i);
    } else if (name == "li") {
      if (closing) out.block(lt, i);
      else out.bullet(lt, i);
    } else if (name == "p" || name == "div" || name == "ul" || name == "ol" || name == "tr" || name == "table" ||
               name == "blockquote" || name == "hr" || (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')) {
      out.block(lt, i);
    }
  }
  return out.finish(s.size());
}

// ---- where typing goes in the markup --------------------------------------------------------------

// The pieces of markup between two shown letters: white space, opening and closing tags, and
// anything else (comments, scripts, styles).
struct MarkupPiece {
  enum Kind { Space, Open, Close, Other } kind;
  size_t begin, end;
  std::string name;
};

std::vector<MarkupPiece> markupPieces(std::string_view s, size_t from, size_t to) {
  std::vector<MarkupPiece> out;
  size_t i = from;
  while (i < to) {
    if (isHTMLSpace(s[i])) {
      size_t j = i;
      while (j < to && isHTMLSpace(s[j])) ++j;
      out.push_back({MarkupPiece::Space, i, j, {}});
      i = j;
      continue;
    }
    const size_t gt = s[i] == '<' && s.compare(i, 4, "<!--") != 0 ? tagEnd(s, i) : std::string_view::npos;
    if (gt == std::string_view::npos || gt >= to) {
      out.push_back({MarkupPiece::Other, i, to, {}});
      break;
    }
    TagAt tag = tagAt(s, i, gt);
    if (!tag.closing && (tag.name == "script" || tag.name == "style")) {
      out.push_back({MarkupPiece::Other, i, to, {}});
      break;
    }
    out.push_back({tag.closing ? MarkupPiece::Close : MarkupPiece::Open, i, gt + 1, std::move(tag.name)});
    i = gt + 1;
  }
  return out;
}

// Elements that style letters within a line: typing next to their edge stays outside them.
bool isInline(const std::string& name) {
  static const char* const names[] = {"a", "b", "i", "u", "s", "em", "strong", "span", "font", "small", "big",
                                      "sub", "sup", "code", "tt", "mark"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Typed text as HTML: markup characters as references, a line break as <br>, and a space that a
// reader would fold into white space beside it as &nbsp;. `afterSpace`: what is shown before it
// is a space, a line break or nothing; `beforeSpace`: white space follows it in the markup.
std::string escapedTyped(std::string_view typed, bool afterSpace, bool beforeSpace) {
  std::string out;
  for (size_t i = 0; i < typed.size(); ++i) {
    const char c = typed[i];
    const bool last = i + 1 == typed.size();
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': continue;
      case '\n': out += "<br>"; afterSpace = true; continue;
      case ' ':
      case '\t':
        if (afterSpace || (last && beforeSpace)) {
          out += "&nbsp;";
          afterSpace = false;
        } else {
          out += ' ';
          afterSpace = true;
        }
        continue;
      default: out += c; break;
    }
    afterSpace = false;
  }
  return out;
}

}  // namespace

MailDisplayText mailDisplayTextOfHTML(const std::string& html) { return readHTML(html, nullptr, false); }

// ---- MailBodyText ------------------------------------------------------------------------------------

MailBodyText::MailBodyText(std::string body, bool isHTML) : html_(isHTML), source_(std::move(body)) { reread(); }

void MailBodyText::reread() {
  if (!html_) {
    shown_ = MailDisplayText{source_, {}};
    return;
  }
  sources_.clear();
  shown_ = readHTML(source_, &sources_, true, &contentEnd_);
}

size_t MailBodyText::replace(size_t begin, size_t end, const std::string& typed) {
  end = std::min(end, shown_.text.size());
  begin = std::min(begin, end);
  if (!html_) {
    source_.replace(begin, end - begin, typed);
    reread();
    return begin + typed.size();
  }
  return insert(erase(begin, end), typed);
}

size_t MailBodyText::shownPositionOf(size_t htmlAt) const {
  size_t n = 0;
  while (n < sources_.size() && sources_[n].begin < htmlAt) ++n;
  return n;
}

size_t MailBodyText::erase(size_t begin, size_t end) {
  std::vector<std::pair<size_t, size_t>> cuts;
  for (size_t i = begin; i < end; ++i) {
    const Source& s = sources_[i];
    if (i > begin && s.begin == sources_[i - 1].begin && s.end == sources_[i - 1].end) continue;  // one letter's bytes
    switch (s.origin) {
      case Origin::Letter:
      case Origin::Break: cuts.emplace_back(s.begin, s.end); break;
      case Origin::Space:
        // The white space only: a run shown as one space may hold tags.
        for (const auto& piece : markupPieces(source_, s.begin, s.end))
          if (piece.kind == MarkupPiece::Space) cuts.emplace_back(piece.begin, piece.end);
        break;
      case Origin::Markup: break;
    }
  }
  if (cuts.empty()) return begin;
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::pair<size_t, size_t>> merged;
  for (const auto& c : cuts) {
    if (!merged.empty() && c.first <= merged.back().second) merged.back().second = std::max(merged.back().second, c.second);
    else merged.push_back(c);
  }
  const size_t cutAt = merged.front().first;
  for (auto it = merged.rbegin(); it != merged.rend(); ++it) source_.erase(it->first, it->second - it->first);
  reread();
  return shownPositionOf(cutAt);
}

size_t MailBodyText::insert(size_t at, const std::string& typed) {
  if (typed.empty()) return at;
  at = std::min(at, shown_.text.size());
  const size_t gapBegin = at > 0 ? sources_[at - 1].end : 0;
  const size_t gapEnd = std::max(gapBegin, at < sources_.size() ? sources_[at].begin : contentEnd_);
  const auto pieces = markupPieces(source_, gapBegin, gapEnd);
  size_t pos;
  if (shown_.text.empty()) {
    // Nothing shown yet: into the first element that can hold text.
    pos = gapBegin;
    for (const auto& p : pieces) {
      if (p.kind != MarkupPiece::Space && p.kind != MarkupPiece::Open) break;
      pos = p.end;
    }
  } else if (at > 0 && (sources_[at - 1].origin == Origin::Letter || sources_[at - 1].origin == Origin::Space)) {
    // Writing on after a letter: past the ends of links and such the caret stands at the end of.
    pos = gapBegin;
    for (const auto& p : pieces) {
      if (p.kind != MarkupPiece::Close || !isInline(p.name)) break;
      pos = p.end;
    }
  } else {
    // At the start of a line or of the body: right before the next letter's own line or
    // paragraph, outside the links and such that the letter starts.
    pos = gapEnd;
    for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) {
      if (p->kind != MarkupPiece::Space && !(p->kind == MarkupPiece::Open && isInline(p->name))) break;
      pos = p->begin;
    }
  }
  const bool afterSpace = at == 0 || shown_.text[at - 1] == ' ' || shown_.text[at - 1] == '\n';
  const bool beforeSpace = pos < source_.size() && isHTMLSpace(source_[pos]);
  const std::string escaped = escapedTyped(typed, afterSpace, beforeSpace);
  source_.insert(pos, escaped);
  reread();
  return shownPositionOf(pos + escaped.size());
}

}  // namespace platform
