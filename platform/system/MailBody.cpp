// The HTML body as a mail reader shows it, and as the composer edits it.
#include "platform/system/MailBody.h"

#include "platform/foundation/CharacterReferences.h"
#include "platform/foundation/Strings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

namespace platform {

// (A namespace of its own: the folder's files are built together in the checked flavour.)
namespace mailbody {
namespace {

// ---- the tokenizer -------------------------------------------------------------------------------
//
// The HTML standard's tokenizer, for what a reader of a mail body needs of it: text, character
// references, start and end tags with their attributes, and everything that shows nothing
// (comments, doctypes, bogus comments, the text of scripts and styles, a tag the body ends in).
// A tag starts only at '<' followed by a letter, '/', '!' or '?'; every other '<' is text. The
// text of script, style, title, textarea, xmp, iframe, noembed, noframes and plaintext is read
// as the standard's tree builder has the tokenizer read it (no tags inside). Each step moves
// forward and looks at each byte a bounded number of times, whatever the markup.

bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isASCIIAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Token {
  enum class Kind : unsigned char {
    Text,       // characters as written (no references in them)
    Reference,  // a character reference; `text` is what it reads as
    StartTag,
    EndTag,
    Hidden,     // shows nothing
  };
  Kind kind = Kind::Text;
  size_t begin = 0, end = 0;  // bytes of the HTML
  std::string name;           // tags: the name in lower case
  std::string text;           // references: their characters
  std::vector<std::pair<std::string, std::string>> attributes;  // start tags: the first of each name
  const std::string* attribute(std::string_view n) const {
    for (const auto& [k, v] : attributes)
      if (k == n) return &v;
    return nullptr;
  }
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s), openAt_(s.size()) {}

  // The next token; false at the end.
  bool next(Token& t) {
    t.name.clear();
    t.text.clear();
    t.attributes.clear();
    if (pos_ >= s_.size()) {
      // A script or style opened at the very end holds what is typed after it.
      if (mode_ != Mode::Data && rawHidden_) openAt_ = std::min(openAt_, rawTagAt_);
      return false;
    }
    switch (mode_) {
      case Mode::Data: return data(t);
      case Mode::PlainText: return emit(t, Token::Kind::Text, s_.size());
      case Mode::RawText:
      case Mode::ScriptData:
      case Mode::RCDATA: return rawContent(t);
    }
    return false;
  }
  // Where something left open at the end starts (a comment, a tag, a script's or style's text
  // and its tag): everything after it is its own. The body's size when nothing is.
  size_t openAt() const { return openAt_; }

 private:
  enum class Mode { Data, RCDATA, RawText, ScriptData, PlainText };

  bool emit(Token& t, Token::Kind kind, size_t end) {
    t.kind = kind;
    t.begin = pos_;
    t.end = end;
    pos_ = end;
    return true;
  }
  // Something that runs to the end unclosed: hidden, and what is typed at the end goes before it.
  bool emitOpen(Token& t, size_t from) {
    openAt_ = std::min(openAt_, from);
    return emit(t, Token::Kind::Hidden, s_.size());
  }

  // The first `c` at or after `from` (the body's size when none), found with memchr and kept
  // in `found` until the tokenizer passes it: a body of many references and no tag is looked
  // through once for its '<'.
  size_t nextOf(char c, size_t from, size_t& found) const {
    if (found < from || found == kUnknown) {
      const void* at = from < s_.size() ? std::memchr(s_.data() + from, c, s_.size() - from) : nullptr;
      found = at ? static_cast<size_t>(static_cast<const char*>(at) - s_.data()) : s_.size();
    }
    return found;
  }

  bool data(Token& t) {
    size_t i = pos_;
    for (;;) {
      i = std::min(nextOf('<', i, nextLt_), nextOf('&', i, nextAmp_));
      if (i >= s_.size()) return emit(t, Token::Kind::Text, i);
      if (s_[i] == '&') {
        if (i > pos_) return emit(t, Token::Kind::Text, i);
        const CharacterReference r = readCharacterReference(s_, i, CharacterReferenceRules::HTMLText, t.text);
        if (r.status == CharacterReference::Status::Read) return emit(t, Token::Kind::Reference, i + r.length);
        ++i;  // a '&' that starts no reference is text
        continue;
      }
      const char c = i + 1 < s_.size() ? s_[i + 1] : '\0';
      const bool markup = isASCIIAlpha(c) || c == '!' || c == '?' || (c == '/' && i + 2 < s_.size());
      if (!markup) {
        ++i;  // "a < b", "1<2", a '<' or "</" at the end: text
        continue;
      }
      if (i > pos_) return emit(t, Token::Kind::Text, i);
      return markupAt(t);
    }
  }

  // At '<' followed by a letter, '!', '?' or '/' and more.
  bool markupAt(Token& t) {
    const size_t at = pos_;
    const char c = s_[at + 1];
    if (c == '!') {
      if (s_.compare(at + 2, 2, "--") == 0) return comment(t, at + 4);
      return bogusComment(t, at + 2);  // doctypes and CDATA here end at the first '>' too
    }
    if (c == '?') return bogusComment(t, at + 1);
    if (c == '/') {
      const char d = s_[at + 2];
      if (d == '>') return emit(t, Token::Kind::Hidden, at + 3);  // "</>" is dropped
      if (!isASCIIAlpha(d)) return bogusComment(t, at + 2);
      return tag(t, Token::Kind::EndTag, at + 2);
    }
    return tag(t, Token::Kind::StartTag, at + 1);
  }

  bool bogusComment(Token& t, size_t from) {
    const size_t gt = s_.find('>', from);
    if (gt == std::string_view::npos) return emitOpen(t, pos_);
    return emit(t, Token::Kind::Hidden, gt + 1);
  }

  // From just after "<!--": the standard's comment states, which end a comment at "<!-->",
  // "<!--->" or the first "-->" or "--!>" after its start.
  bool comment(Token& t, size_t i) {
    if (i < s_.size() && s_[i] == '>') return emit(t, Token::Kind::Hidden, i + 1);
    if (i + 1 < s_.size() && s_[i] == '-' && s_[i + 1] == '>') return emit(t, Token::Kind::Hidden, i + 2);
    size_t dashes = 0;  // '-'s just read
    for (; i < s_.size(); ++i) {
      const char c = s_[i];
      if (c == '-') {
        ++dashes;
        continue;
      }
      if (dashes >= 2 && c == '>') return emit(t, Token::Kind::Hidden, i + 1);
      if (dashes >= 2 && c == '!' && i + 1 < s_.size() && s_[i + 1] == '>') return emit(t, Token::Kind::Hidden, i + 2);
      dashes = 0;
    }
    return emitOpen(t, pos_);
  }

  // A start or end tag whose name starts at `i`: the tag name and attribute states. A tag the
  // body ends in is dropped with what follows it.
  bool tag(Token& t, Token::Kind kind, size_t i) {
    const size_t at = pos_;
    const size_t nameBegin = i;
    while (i < s_.size() && !isHTMLSpace(s_[i]) && s_[i] != '/' && s_[i] != '>') ++i;
    t.name = lowercaseString(s_.substr(nameBegin, i - nameBegin));
    for (;;) {
      // Before an attribute's name (also after a quoted value or a '/').
      while (i < s_.size() && isHTMLSpace(s_[i])) ++i;
      if (i >= s_.size()) return emitOpen(t, at);
      if (s_[i] == '>') break;
      if (s_[i] == '/') {
        ++i;
        continue;
      }
      const size_t nb = i++;  // the first letter of a name may be '='
      while (i < s_.size() && !isHTMLSpace(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') ++i;
      std::string name = lowercaseString(s_.substr(nb, i - nb));
      while (i < s_.size() && isHTMLSpace(s_[i])) ++i;
      std::string_view value;
      if (i < s_.size() && s_[i] == '=') {
        ++i;
        while (i < s_.size() && isHTMLSpace(s_[i])) ++i;
        if (i >= s_.size()) return emitOpen(t, at);
        if (s_[i] == '"' || s_[i] == '\'') {
          const size_t close = s_.find(s_[i], i + 1);
          if (close == std::string_view::npos) return emitOpen(t, at);
          value = s_.substr(i + 1, close - i - 1);
          i = close + 1;
        } else if (s_[i] != '>') {
          const size_t vb = i;
          while (i < s_.size() && !isHTMLSpace(s_[i]) && s_[i] != '>') ++i;
          value = s_.substr(vb, i - vb);
        }
      }
      if (kind == Token::Kind::StartTag && !t.attribute(name))
        t.attributes.emplace_back(std::move(name), decodeCharacterReferences(value, CharacterReferenceRules::HTMLAttribute));
    }
    emit(t, kind, i + 1);
    if (kind == Token::Kind::StartTag) enterContentOf(t.name, at);
    return true;
  }

  // The elements whose text the tree builder has the tokenizer read without tags.
  void enterContentOf(const std::string& name, size_t tagAt) {
    static const std::pair<std::string_view, Mode> modes[] = {
        {"script", Mode::ScriptData}, {"style", Mode::RawText},  {"xmp", Mode::RawText},
        {"iframe", Mode::RawText},    {"noembed", Mode::RawText}, {"noframes", Mode::RawText},
        {"title", Mode::RCDATA},      {"textarea", Mode::RCDATA}, {"plaintext", Mode::PlainText}};
    for (const auto& [n, m] : modes)
      if (name == n) {
        mode_ = m;
        rawName_ = name;
        rawTagAt_ = tagAt;
        rawTagEnd_ = pos_;
        // Shown: a text area's and an xmp's text; the others show nothing of it.
        rawHidden_ = name != "textarea" && name != "xmp" && name != "plaintext";
        return;
      }
  }

  // Whether "</" + the raw element's name, then white space, '/' or '>', stands at `at`.
  bool closingTagAt(size_t at) const {
    if (s_.compare(at, 2, "</") != 0) return false;
    const size_t after = at + 2 + rawName_.size();
    if (after >= s_.size()) return false;
    for (size_t k = 0; k < rawName_.size(); ++k)
      if (asciiLower(s_[at + 2 + k]) != rawName_[k]) return false;
    return isHTMLSpace(s_[after]) || s_[after] == '/' || s_[after] == '>';
  }

  // Where the raw element's text ends (its closing tag's '<'), npos when it runs to the end.
  size_t rawContentEnd() const {
    if (mode_ != Mode::ScriptData) {
      for (size_t at = s_.find("</", pos_); at != std::string_view::npos; at = s_.find("</", at + 2))
        if (closingTagAt(at)) return at;
      return std::string_view::npos;
    }
    // A script's text: "<!--" in it escapes, and "<script" within the escape escapes "</script>"
    // once more, until "</script" or "-->".
    enum { Plain, Escaped, DoubleEscaped } state = Plain;
    size_t dashes = 0;
    for (size_t i = pos_; i < s_.size();) {
      if (state == Plain && dashes == 0) {
        // Outside an escape only a '<' matters.
        i = s_.find('<', i);
        if (i == std::string_view::npos) break;
      }
      const char c = s_[i];
      if (c == '-') {
        ++dashes;
        ++i;
        continue;
      }
      const bool afterTwoDashes = dashes >= 2;
      dashes = 0;
      if (c == '>' && afterTwoDashes && state != Plain) {
        state = Plain;
        ++i;
        continue;
      }
      if (c != '<') {
        ++i;
        continue;
      }
      if (state == Plain) {
        if (closingTagAt(i)) return i;
        if (s_.compare(i, 4, "<!--") == 0) {
          state = Escaped;
          dashes = 2;  // "<!-->" ends the escape at once
          i += 4;
          continue;
        }
        ++i;
        continue;
      }
      // '<' within the escape: "</script" ends the script (escaped) or the inner escape (doubly
      // escaped); "<script" escapes doubly.
      const bool closing = i + 1 < s_.size() && s_[i + 1] == '/';
      if (closing && state == Escaped && closingTagAt(i)) return i;
      size_t j = i + (closing ? 2 : 1);
      const size_t nameBegin = j;
      while (j < s_.size() && isASCIIAlpha(s_[j])) ++j;
      if (j == nameBegin || j >= s_.size()) {
        i = j == nameBegin ? i + 1 : j;
        continue;
      }
      const bool script = j - nameBegin == 6 && lowercaseString(s_.substr(nameBegin, 6)) == "script";
      if (script && (isHTMLSpace(s_[j]) || s_[j] == '/' || s_[j] == '>')) {
        if (!closing && state == Escaped) state = DoubleEscaped;
        else if (closing && state == DoubleEscaped) state = Escaped;
        i = j + 1;
        continue;
      }
      i = j;
    }
    return std::string_view::npos;
  }

  bool rawContent(Token& t) {
    if (rawEnd_ == std::string_view::npos || rawEnd_ < pos_) {
      rawEnd_ = rawContentEnd();
      if (rawEnd_ == std::string_view::npos) {
        rawEnd_ = s_.size();
        if (rawHidden_) openAt_ = std::min(openAt_, rawTagAt_);
      }
    }
    const size_t end = rawEnd_;
    if (pos_ >= end) return leaveRaw(t);
    if (rawName_ == "textarea" && pos_ == rawTagEnd_ && (s_[pos_] == '\n' || s_[pos_] == '\r')) {
      // A text area's first line break is the markup's, not its text (CR LF is one).
      emit(t, Token::Kind::Hidden, pos_ + (s_.compare(pos_, 2, "\r\n") == 0 ? 2 : 1));
    } else if (rawHidden_) {
      emit(t, Token::Kind::Hidden, end);
    } else if (mode_ == Mode::RCDATA) {
      // A text area's text holds references.
      const size_t amp = s_.substr(0, end).find('&', pos_);
      if (amp == pos_) {
        const CharacterReference r = readCharacterReference(s_.substr(0, end), pos_, CharacterReferenceRules::HTMLText, t.text);
        if (r.status == CharacterReference::Status::Read) emit(t, Token::Kind::Reference, pos_ + r.length);
        else emit(t, Token::Kind::Text, pos_ + 1);
      } else {
        emit(t, Token::Kind::Text, amp == std::string_view::npos ? end : amp);
      }
    } else {
      emit(t, Token::Kind::Text, end);
    }
    if (pos_ >= end) {
      mode_ = Mode::Data;
      rawEnd_ = std::string_view::npos;
    }
    return true;
  }
  // An empty raw text: straight on to its closing tag.
  bool leaveRaw(Token& t) {
    mode_ = Mode::Data;
    rawEnd_ = std::string_view::npos;
    return next(t);
  }

  static constexpr size_t kUnknown = std::string_view::npos;
  std::string_view s_;
  size_t pos_ = 0;
  size_t nextLt_ = kUnknown, nextAmp_ = kUnknown;
  Mode mode_ = Mode::Data;
  std::string rawName_;
  size_t rawTagAt_ = 0, rawTagEnd_ = 0;
  bool rawHidden_ = false;
  size_t rawEnd_ = std::string_view::npos;
  size_t openAt_;
};

// ---- what a reader shows ---------------------------------------------------------------------------

using Source = MailBodyText::Source;
using Origin = MailBodyText::Origin;
using Piece = MailBodyText::Piece;

// Builds the shown text; with `sources`, also where each of its bytes comes from. For the composer
// (`editing`) a line break at the very end shows (the person has just typed it), a block's own
// closing line break does not.
class DisplayTextBuilder {
 public:
  DisplayTextBuilder(std::vector<Source>* sources, bool editing) : sources_(sources), editing_(editing) {}

  // Characters as written, `raw` starting at byte `at` of the HTML: white space folds into one
  // space between words, and shows none at a line's start or end.
  void text(std::string_view raw, size_t at) {
    size_t i = 0;
    while (i < raw.size()) {
      if (isHTMLSpace(raw[i])) {
        space(at + i, at + i + 1);
        ++i;
        continue;
      }
      if (raw[i] == '\0') {  // a reader drops it
        ++i;
        continue;
      }
      size_t j = i + 1;
      while (j < raw.size() && !isHTMLSpace(raw[j]) && raw[j] != '\0') ++j;
      flushSpace();
      const size_t before = out_.text.size();
      out_.text.append(raw.substr(i, j - i));
      if (sources_) {
        // One source a character: a letter's bytes go together.
        for (size_t k = i; k < j;) {
          size_t e = k + 1;
          while (e < j && (static_cast<unsigned char>(raw[e]) & 0xC0) == 0x80) ++e;
          sources_->resize(before + (e - i), {at + k, at + e, Origin::Letter});
          k = e;
        }
      }
      i = j;
    }
  }
  // A character reference at [b, e) reading as `chars`.
  void reference(std::string_view chars, size_t b, size_t e) {
    if (chars.size() == 1 && isHTMLSpace(chars[0])) space(b, e);  // "&#32;" is white space like any other
    else letters(chars, b, e);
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
  void space(size_t b, size_t e) {
    if (!space_) {
      space_ = true;
      spaceSource_ = {b, e, Origin::Space};
    } else if (spaceSource_.origin == Origin::Space) {
      spaceSource_.end = e;
    }
  }
  void letters(std::string_view chars, size_t b, size_t e) {
    flushSpace();
    append(chars, {b, e, Origin::Letter});
  }
  void flushSpace() {
    if (space_ && !out_.text.empty() && out_.text.back() != '\n') append(" ", spaceSource_);
    space_ = false;
  }
  void append(std::string_view s, const Source& from) {
    out_.text += s;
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

bool isBlock(const std::string& name) {
  static const char* const names[] = {"p", "div", "ul", "ol", "tr", "table", "blockquote", "hr",
                                      "h1", "h2", "h3", "h4", "h5", "h6"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// One pass of the tokenizer over the HTML, into the shown text; with `pieces`, the markup as
// the editor needs it (white space apart from other text). `contentEnd`: where something left
// open at the end starts.
MailDisplayText readHTML(std::string_view s, std::vector<Source>* sources, bool editing, size_t* contentEnd = nullptr,
                         std::vector<Piece>* pieces = nullptr) {
  DisplayTextBuilder out(sources, editing);
  Tokenizer tokens(s);
  Token t;
  while (tokens.next(t)) {
    switch (t.kind) {
      case Token::Kind::Text: {
        const std::string_view raw = s.substr(t.begin, t.end - t.begin);
        out.text(raw, t.begin);
        if (pieces) {
          for (size_t i = 0; i < raw.size();) {
            const bool white = isHTMLSpace(raw[i]);
            size_t j = i + 1;
            while (j < raw.size() && isHTMLSpace(raw[j]) == white) ++j;
            pieces->push_back({white ? Piece::Kind::Space : Piece::Kind::Text, t.begin + i, t.begin + j, {}});
            i = j;
          }
        }
        continue;
      }
      case Token::Kind::Reference:
        out.reference(t.text, t.begin, t.end);
        if (pieces) {
          const bool white = t.text.size() == 1 && isHTMLSpace(t.text[0]);
          pieces->push_back({white ? Piece::Kind::Space : Piece::Kind::Text, t.begin, t.end, {}});
        }
        continue;
      case Token::Kind::Hidden:
        if (pieces) pieces->push_back({Piece::Kind::Hidden, t.begin, t.end, {}});
        continue;
      case Token::Kind::StartTag:
      case Token::Kind::EndTag: break;
    }
    const bool closing = t.kind == Token::Kind::EndTag;
    if (pieces) pieces->push_back({closing ? Piece::Kind::Close : Piece::Kind::Open, t.begin, t.end, t.name});
    if (t.name == "a") {
      if (closing) out.closeLink(t.begin, t.end);
      else if (const std::string* href = t.attribute("href")) out.openLink(*href, t.begin, t.end);
    } else if (t.name == "br") {
      out.lineBreak(t.begin, t.end);  // "</br>" too, as the standard reads it
    } else if (t.name == "li") {
      if (closing) out.block(t.begin, t.end);
      else out.bullet(t.begin, t.end);
    } else if (isBlock(t.name)) {
      out.block(t.begin, t.end);
    }
  }
  if (contentEnd) *contentEnd = tokens.openAt();
  return out.finish(s.size());
}

// ---- where typing goes in the markup -------------------------------------------------------------

// Elements whose text the tokenizer reads without tags (and mostly shows nothing of).
bool isRawText(const std::string& name) {
  static const char* const names[] = {"script", "style", "title", "textarea", "xmp", "iframe", "noembed", "noframes",
                                      "plaintext"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Elements that style letters within a line: typing next to their edge stays outside them.
bool isInline(const std::string& name) {
  static const char* const names[] = {"a", "b", "i", "u", "s", "em", "strong", "span", "font", "small", "big",
                                      "sub", "sup", "code", "tt", "mark"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Typed text as HTML: markup characters as references, a line break as <br>, and a space that a
// reader would fold away as &nbsp;: one after a space or at a line's start (`afterSpace`: what
// is shown before it is a space, a line break or nothing), one before a typed line break, and a
// last one that white space or a line's end follows in the body (`foldsAfter`).
std::string escapedTyped(std::string_view typed, bool afterSpace, bool foldsAfter) {
  std::string out;
  for (size_t i = 0; i < typed.size(); ++i) {
    const char c = typed[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': continue;
      case '\n':
        out += "<br>";
        afterSpace = true;
        continue;
      case ' ':
      case '\t': {
        size_t next = i + 1;
        while (next < typed.size() && typed[next] == '\r') ++next;
        const bool folds = afterSpace || (next == typed.size() ? foldsAfter : typed[next] == '\n');
        out += folds ? "&nbsp;" : " ";
        afterSpace = !folds;
        continue;
      }
      default: out += c; break;
    }
    afterSpace = false;
  }
  return out;
}

// Shown texts compared as a reader compares them: a no-break space is a space.
std::string asSpaces(std::string_view text) { return replaceOccurrences(text, "\xC2\xA0", " "); }

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace
}  // namespace mailbody

using namespace mailbody;

MailDisplayText mailDisplayTextOfHTML(const std::string& html) { return readHTML(html, nullptr, false); }

// ---- MailBodyText ------------------------------------------------------------------------------------

MailBodyText::MailBodyText(std::string body, bool isHTML) : html_(isHTML), source_(std::move(body)) { reread(); }

void MailBodyText::reread() {
  if (!html_) {
    shown_ = MailDisplayText{source_, {}};
    return;
  }
  sources_.clear();
  pieces_.clear();
  shown_ = readHTML(source_, &sources_, true, &contentEnd_, &pieces_);
}

size_t MailBodyText::replace(size_t begin, size_t end, const std::string& typed) {
  end = std::min(end, shown_.text.size());
  begin = std::min(begin, end);
  // Whole characters only.
  while (begin > 0 && isContinuationByte(shown_.text[begin])) --begin;
  while (end < shown_.text.size() && isContinuationByte(shown_.text[end])) ++end;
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

std::vector<MailBodyText::Piece> MailBodyText::piecesBetween(size_t from, size_t to) const {
  std::vector<Piece> out;
  auto it = std::lower_bound(pieces_.begin(), pieces_.end(), from, [](const Piece& p, size_t v) { return p.end <= v; });
  for (; it != pieces_.end() && it->begin < to; ++it) {
    Piece p = *it;
    p.begin = std::max(p.begin, from);
    p.end = std::min(p.end, to);
    if (p.begin < p.end) out.push_back(std::move(p));
  }
  return out;
}

void MailBodyText::writeSpaceAsNoBreak(const Source& space) {
  // The white space of a run shown as one space (tags may stand in it) becomes one &nbsp;.
  std::vector<Piece> white;
  for (auto& p : piecesBetween(space.begin, space.end))
    if (p.kind == Piece::Kind::Space) white.push_back(std::move(p));
  if (white.empty()) return;
  for (auto p = white.rbegin(); p != white.rend(); ++p) source_.erase(p->begin, p->end - p->begin);
  source_.insert(white.front().begin, "&nbsp;");
}

void MailBodyText::keepMeaningLeftOf(size_t at) {
  // The shown character that ends at `at`: where its bytes start, and its source.
  struct Char {
    size_t begin;
    Source source;
  };
  auto charBefore = [&](size_t end) -> std::optional<Char> {
    if (end == 0) return std::nullopt;
    const Source& s = sources_[end - 1];
    size_t b = end - 1;
    while (b > 0 && sources_[b - 1].begin == s.begin && sources_[b - 1].end == s.end && sources_[b - 1].origin == s.origin) --b;
    return Char{b, s};
  };
  auto written = [&](const Source& s) { return std::string_view(source_).substr(s.begin, s.end - s.begin); };
  std::vector<std::pair<Source, std::string>> rewrites;
  const std::optional<Char> last = charBefore(at);
  if (!last || last->source.origin != Origin::Letter) return;
  const std::string_view lastWritten = written(last->source);
  if (lastWritten == "<") {
    rewrites.emplace_back(last->source, "&lt;");
  } else if (lastWritten == "/") {
    const auto lt = charBefore(last->begin);  // "</" at the body's end
    if (lt && lt->source.origin == Origin::Letter && written(lt->source) == "<") rewrites.emplace_back(lt->source, "&lt;");
  } else if (lastWritten.size() > 1 && lastWritten[0] == '&' && lastWritten.back() != ';') {
    rewrites.emplace_back(last->source, std::string(lastWritten) + ";");  // "&not" + "in;" is no "&notin;"
  }
  // A '&' that letters, digits or '#' follow up to here ("&cop" + "y", "&#" + "65").
  std::optional<Char> c = last;
  for (int n = 0; c && c->source.origin == Origin::Letter && n <= 34; ++n) {
    const std::string_view w = written(c->source);
    if (w == "&") {
      rewrites.emplace_back(c->source, "&amp;");
      break;
    }
    if (w.size() != 1 || !(std::isalnum(static_cast<unsigned char>(w[0])) || w[0] == '#')) break;
    c = charBefore(c->begin);
  }
  if (rewrites.empty()) return;
  std::sort(rewrites.begin(), rewrites.end(), [](const auto& a, const auto& b) { return a.first.begin > b.first.begin; });
  for (const auto& [s, with] : rewrites) source_.replace(s.begin, s.end - s.begin, with);
  reread();
}

size_t MailBodyText::erase(size_t begin, size_t end) {
  keepMeaningLeftOf(begin);
  std::vector<std::pair<size_t, size_t>> cuts;
  std::string expected = shown_.text.substr(0, begin);
  for (size_t i = begin; i < end; ++i) {
    const Source& s = sources_[i];
    if (s.origin == Origin::Markup) expected += shown_.text[i];
    if (i > begin && s.begin == sources_[i - 1].begin && s.end == sources_[i - 1].end) continue;  // one letter's bytes
    switch (s.origin) {
      case Origin::Letter:
      case Origin::Break: cuts.emplace_back(s.begin, s.end); break;
      case Origin::Space:
        // The white space only: a run shown as one space may hold tags.
        for (const auto& piece : piecesBetween(s.begin, s.end))
          if (piece.kind == Piece::Kind::Space) cuts.emplace_back(piece.begin, piece.end);
        break;
      case Origin::Markup: break;
    }
  }
  if (cuts.empty()) return begin;
  expected += shown_.text.substr(end);
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::pair<size_t, size_t>> merged;
  for (const auto& c : cuts) {
    if (!merged.empty() && c.first <= merged.back().second) merged.back().second = std::max(merged.back().second, c.second);
    else merged.push_back(c);
  }
  // The neighbours of the cut, for when the reader would fold them away once it is made.
  const std::optional<Source> before = begin > 0 ? std::optional<Source>(sources_[begin - 1]) : std::nullopt;
  const std::optional<Source> after = end < sources_.size() ? std::optional<Source>(sources_[end]) : std::nullopt;
  const bool atLineStart = begin == 0 || shown_.text[begin - 1] == '\n';
  const size_t cutAt = merged.front().first;
  for (auto it = merged.rbegin(); it != merged.rend(); ++it) source_.erase(it->first, it->second - it->first);
  reread();
  // The caret, when the text is what the person expects: after the kept text before the cut
  // (which a repair below may have written with a no-break space of two bytes).
  const size_t keptBefore = asSpaces(expected.substr(0, begin)).size();
  auto caretAfterKept = [&] {
    size_t at = 0;
    for (size_t plain = 0; plain < keptBefore && at < shown_.text.size(); ++plain)
      at += shown_.text.compare(at, 2, "\xC2\xA0") == 0 ? 2 : 1;
    return at;
  };
  if (asSpaces(shown_.text) == asSpaces(expected)) return caretAfterKept();

  // What the person sees next to a deletion stays: a space that would now end a line or meet
  // another one becomes &nbsp;; a line break (<br>) whose line would now be empty at a block's
  // end gets a second one, which a reader shows as that empty line; a space that would now
  // start a line becomes &nbsp;.
  const std::string cutSource = source_;
  auto shiftedByCuts = [&](size_t at) {
    size_t shift = 0;
    for (const auto& c : merged)
      if (c.second <= at) shift += c.second - c.first;
    return at - shift;
  };
  std::vector<std::function<void()>> repairs;
  if (before && before->origin == Origin::Space) repairs.push_back([&] { writeSpaceAsNoBreak(*before); });
  if (before && before->origin == Origin::Break) repairs.push_back([&] { source_.insert(before->end, "<br>"); });
  if (after && after->origin == Origin::Space && atLineStart)
    repairs.push_back([&] {
      writeSpaceAsNoBreak({shiftedByCuts(after->begin), shiftedByCuts(after->end), Origin::Space});
    });
  for (const auto& repair : repairs) {
    repair();
    reread();
    if (asSpaces(shown_.text) == asSpaces(expected)) return caretAfterKept();
    source_ = cutSource;
    reread();
  }
  return shownPositionOf(cutAt);
}

size_t MailBodyText::insert(size_t at, const std::string& typed) {
  if (typed.empty()) return at;
  at = std::min(at, shown_.text.size());
  keepMeaningLeftOf(at);
  const size_t gapBegin = at > 0 ? sources_[at - 1].end : 0;
  const size_t gapEnd = std::max(gapBegin, at < sources_.size() ? sources_[at].begin : contentEnd_);
  const auto pieces = piecesBetween(gapBegin, gapEnd);
  size_t pos;
  if (shown_.text.empty()) {
    // Nothing shown yet: into the first element that can hold text.
    pos = gapBegin;
    for (const auto& p : pieces) {
      if (p.kind != Piece::Kind::Space && (p.kind != Piece::Kind::Open || isRawText(p.name))) break;
      pos = p.end;
    }
  } else if (at > 0 && (at == shown_.text.size() || sources_[at - 1].origin == Origin::Letter ||
                        sources_[at - 1].origin == Origin::Space)) {
    // Writing on after a letter, or at the end: past the ends of links and such the caret
    // stands at the end of.
    pos = gapBegin;
    for (const auto& p : pieces) {
      if (p.kind != Piece::Kind::Close || !isInline(p.name)) break;
      pos = p.end;
    }
  } else {
    // At the start of a line or of the body: right before the next letter's own line or
    // paragraph, outside the links and such that the letter starts.
    pos = gapEnd;
    for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) {
      if (p->kind != Piece::Kind::Space && !(p->kind == Piece::Kind::Open && isInline(p->name))) break;
      pos = p->begin;
    }
  }
  const bool afterSpace = at == 0 || shown_.text[at - 1] == ' ' || shown_.text[at - 1] == '\n';
  const bool foldsAfter = at >= shown_.text.size() || shown_.text[at] == ' ' || shown_.text[at] == '\n' ||
                          (pos < source_.size() && isHTMLSpace(source_[pos]));
  std::string escaped = escapedTyped(typed, afterSpace, foldsAfter);
  // A space written as &nbsp; because a line ended or started there is a plain space again once
  // the person types a letter on its other side, so that the reader may wrap the line there.
  // (Its two shown bytes come from the one reference; the one after it is checked first, as
  // writing it does not move `pos`.)
  auto isWord = [&](size_t i) { return shown_.text[i] != ' ' && shown_.text[i] != '\n'; };
  auto noBreakSpaceAt = [&](size_t i) {
    const Source& s = sources_[i];
    return s.origin == Origin::Letter && source_.compare(s.begin, s.end - s.begin, "&nbsp;") == 0;
  };
  if (!isHTMLSpace(typed.back()) && at + 2 < shown_.text.size() && noBreakSpaceAt(at) && isWord(at + 2) &&
      sources_[at].begin >= pos)
    source_.replace(sources_[at].begin, sources_[at].end - sources_[at].begin, " ");
  if (!isHTMLSpace(typed.front()) && at >= 3 && noBreakSpaceAt(at - 2) && sources_[at - 1].begin == sources_[at - 2].begin &&
      isWord(at - 3) && sources_[at - 1].end <= pos) {
    source_.replace(sources_[at - 1].begin, sources_[at - 1].end - sources_[at - 1].begin, " ");
    pos -= sources_[at - 1].end - sources_[at - 1].begin - 1;
  }
  // A line break typed at the end of a paragraph or list item: a reader shows no empty line for
  // a <br> that a block's end follows, so a second one stands for the line the caret goes to.
  const size_t caretAt = escaped.size();
  if (typed.back() == '\n' && at < sources_.size() && shown_.text[at] == '\n' && sources_[at].origin == Origin::Markup)
    escaped += "<br>";
  source_.insert(pos, escaped);
  reread();
  return shownPositionOf(pos + caretAt);
}

}  // namespace platform
