#include "platform/foundation/HTMLTokenizer.h"

#include "platform/foundation/CharacterReferences.h"
#include "platform/foundation/Strings.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace platform {

const HTMLRawTextElement* htmlRawTextElement(std::string_view name) {
  using Content = HTMLRawTextElement::Content;
  static constexpr HTMLRawTextElement elements[] = {
      {"script", Content::ScriptData, false}, {"style", Content::RawText, false},  {"xmp", Content::RawText, true},
      {"iframe", Content::RawText, false},    {"noembed", Content::RawText, false}, {"noframes", Content::RawText, false},
      {"title", Content::RCDATA, false},      {"textarea", Content::RCDATA, true},  {"plaintext", Content::PlainText, true}};
  for (const auto& e : elements)
    if (e.name == name) return &e;
  return nullptr;
}

bool isHTMLBlockElement(std::string_view name) {
  static constexpr std::string_view names[] = {"p",  "div", "ul", "ol", "li", "tr", "table", "blockquote",
                                               "hr", "h1",  "h2", "h3", "h4", "h5", "h6"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

std::optional<std::string> HTMLToken::attribute(std::string_view name) const {
  // Looked for from the first, so the first of a repeated name answers; names compared without
  // case, as the tokenizer lower-cases them.
  for (const Attribute& a : attributes_) {
    if (a.nameEnd - a.nameBegin != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) same = asciiLower(markup_[a.nameBegin + k]) == name[k];
    if (same)
      return decodeCharacterReferences(markup_.substr(a.valueBegin, a.valueEnd - a.valueBegin),
                                       CharacterReferenceRules::HTMLAttribute);
  }
  return std::nullopt;
}

bool HTMLTokenizer::next(HTMLToken& t) {
  t.name.clear();
  t.text.clear();
  t.markup_ = s_;
  t.attributes_.clear();
  if (pos_ >= s_.size()) {
    // A script or style opened at the very end holds what is written after it.
    if (mode_ != Mode::Data && rawHidden_) openAt_ = std::min(openAt_, rawTagAt_);
    return false;
  }
  switch (mode_) {
    case Mode::Data: return data(t);
    case Mode::PlainText: return emit(t, Kind::Text, s_.size());
    case Mode::RawText:
    case Mode::ScriptData:
    case Mode::RCDATA: return rawContent(t);
  }
  return false;
}

bool HTMLTokenizer::emit(HTMLToken& t, Kind kind, size_t end) {
  t.kind = kind;
  t.begin = pos_;
  t.end = end;
  pos_ = end;
  return true;
}

// Something that runs to the end unclosed: hidden, and what is written at the end goes before it.
bool HTMLTokenizer::emitOpen(HTMLToken& t, size_t from) {
  openAt_ = std::min(openAt_, from);
  t.name.clear();
  t.attributes_.clear();
  return emit(t, Kind::Hidden, s_.size());
}

// The first `c` at or after `from` (the markup's size when none), found with memchr and kept in
// `found` until the tokenizer passes it: markup of many references and no tag is looked through
// once for its '<'.
size_t HTMLTokenizer::nextOf(char c, size_t from, size_t& found) const {
  if (found < from || found == kUnknown) {
    const void* at = from < s_.size() ? std::memchr(s_.data() + from, c, s_.size() - from) : nullptr;
    found = at ? static_cast<size_t>(static_cast<const char*>(at) - s_.data()) : s_.size();
  }
  return found;
}

bool HTMLTokenizer::data(HTMLToken& t) {
  size_t i = pos_;
  for (;;) {
    i = std::min(nextOf('<', i, nextLt_), nextOf('&', i, nextAmp_));
    if (i >= s_.size()) return emit(t, Kind::Text, i);
    if (s_[i] == '&') {
      if (i > pos_) return emit(t, Kind::Text, i);
      const CharacterReference r = readCharacterReference(s_, i, CharacterReferenceRules::HTMLText, t.text);
      if (r.status == CharacterReference::Status::Read) return emit(t, Kind::Reference, i + r.length);
      ++i;  // a '&' that starts no reference is text
      continue;
    }
    const char c = i + 1 < s_.size() ? s_[i + 1] : '\0';
    const bool markup = isASCIIAlpha(c) || c == '!' || c == '?' || (c == '/' && i + 2 < s_.size());
    if (!markup) {
      ++i;  // "a < b", "1<2", a '<' or "</" at the end: text
      continue;
    }
    if (i > pos_) return emit(t, Kind::Text, i);
    return markupAt(t);
  }
}

// At '<' followed by a letter, '!', '?' or '/' and more.
bool HTMLTokenizer::markupAt(HTMLToken& t) {
  const size_t at = pos_;
  const char c = s_[at + 1];
  if (c == '!') {
    if (s_.compare(at + 2, 2, "--") == 0) return comment(t, at + 4);
    return bogusComment(t, at + 2);  // doctypes and CDATA here end at the first '>' too
  }
  if (c == '?') return bogusComment(t, at + 1);
  if (c == '/') {
    const char d = s_[at + 2];
    if (d == '>') return emit(t, Kind::Hidden, at + 3);  // "</>" is dropped
    if (!isASCIIAlpha(d)) return bogusComment(t, at + 2);
    return tag(t, Kind::EndTag, at + 2);
  }
  return tag(t, Kind::StartTag, at + 1);
}

bool HTMLTokenizer::bogusComment(HTMLToken& t, size_t from) {
  const size_t gt = s_.find('>', from);
  if (gt == std::string_view::npos) return emitOpen(t, pos_);
  return emit(t, Kind::Hidden, gt + 1);
}

// From just after "<!--": the standard's comment states.
bool HTMLTokenizer::comment(HTMLToken& t, size_t i) {
  if (i < s_.size() && s_[i] == '>') return emit(t, Kind::Hidden, i + 1);
  if (i + 1 < s_.size() && s_[i] == '-' && s_[i + 1] == '>') return emit(t, Kind::Hidden, i + 2);
  size_t dashes = 0;  // '-'s just read
  for (; i < s_.size(); ++i) {
    const char c = s_[i];
    if (c == '-') {
      ++dashes;
      continue;
    }
    if (dashes >= 2 && c == '>') return emit(t, Kind::Hidden, i + 1);
    if (dashes >= 2 && c == '!' && i + 1 < s_.size() && s_[i + 1] == '>') return emit(t, Kind::Hidden, i + 2);
    dashes = 0;
  }
  return emitOpen(t, pos_);
}

// A start or end tag whose name starts at `i`: the tag name and attribute states. A tag the
// markup ends in is dropped with what follows it.
bool HTMLTokenizer::tag(HTMLToken& t, Kind kind, size_t i) {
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
    HTMLToken::Attribute a{i, 0, 0, 0};
    ++i;  // the first letter of a name may be '='
    while (i < s_.size() && !isHTMLSpace(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') ++i;
    a.nameEnd = i;
    while (i < s_.size() && isHTMLSpace(s_[i])) ++i;
    a.valueBegin = a.valueEnd = i;
    if (i < s_.size() && s_[i] == '=') {
      ++i;
      while (i < s_.size() && isHTMLSpace(s_[i])) ++i;
      if (i >= s_.size()) return emitOpen(t, at);
      if (s_[i] == '"' || s_[i] == '\'') {
        const size_t close = s_.find(s_[i], i + 1);
        if (close == std::string_view::npos) return emitOpen(t, at);
        a.valueBegin = i + 1;
        a.valueEnd = close;
        i = close + 1;
      } else {
        a.valueBegin = i;
        while (i < s_.size() && !isHTMLSpace(s_[i]) && s_[i] != '>') ++i;
        a.valueEnd = i;
      }
    }
    if (kind == Kind::StartTag) t.attributes_.push_back(a);
  }
  emit(t, kind, i + 1);
  if (kind == Kind::StartTag) enterContentOf(t.name, at);
  return true;
}

// The elements whose text the tree builder has the tokenizer read without tags.
void HTMLTokenizer::enterContentOf(const std::string& name, size_t tagAt) {
  const HTMLRawTextElement* e = htmlRawTextElement(name);
  if (!e) return;
  switch (e->content) {
    case HTMLRawTextElement::Content::RawText: mode_ = Mode::RawText; break;
    case HTMLRawTextElement::Content::RCDATA: mode_ = Mode::RCDATA; break;
    case HTMLRawTextElement::Content::ScriptData: mode_ = Mode::ScriptData; break;
    case HTMLRawTextElement::Content::PlainText: mode_ = Mode::PlainText; break;
  }
  rawName_ = name;
  rawTagAt_ = tagAt;
  rawTagEnd_ = pos_;
  rawHidden_ = !e->shown;
}

// Whether "</" + the raw element's name, then white space, '/' or '>', stands at `at`.
bool HTMLTokenizer::closingTagAt(size_t at) const {
  if (s_.compare(at, 2, "</") != 0) return false;
  const size_t after = at + 2 + rawName_.size();
  if (after >= s_.size()) return false;
  for (size_t k = 0; k < rawName_.size(); ++k)
    if (asciiLower(s_[at + 2 + k]) != rawName_[k]) return false;
  return isHTMLSpace(s_[after]) || s_[after] == '/' || s_[after] == '>';
}

// Where the raw element's text ends (its closing tag's '<'), npos when it runs to the end.
size_t HTMLTokenizer::rawContentEnd() const {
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

bool HTMLTokenizer::rawContent(HTMLToken& t) {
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
    emit(t, Kind::Hidden, pos_ + (s_.compare(pos_, 2, "\r\n") == 0 ? 2 : 1));
  } else if (rawHidden_) {
    t.name = rawName_;
    emit(t, Kind::Hidden, end);
  } else if (mode_ == Mode::RCDATA) {
    // A text area's text holds references.
    const size_t amp = s_.substr(0, end).find('&', pos_);
    if (amp == pos_) {
      const CharacterReference r = readCharacterReference(s_.substr(0, end), pos_, CharacterReferenceRules::HTMLText, t.text);
      if (r.status == CharacterReference::Status::Read) emit(t, Kind::Reference, pos_ + r.length);
      else emit(t, Kind::Text, pos_ + 1);
    } else {
      emit(t, Kind::Text, amp == std::string_view::npos ? end : amp);
    }
  } else {
    emit(t, Kind::Text, end);
  }
  if (pos_ >= end) {
    mode_ = Mode::Data;
    rawEnd_ = std::string_view::npos;
  }
  return true;
}

// An empty raw text: straight on to its closing tag.
bool HTMLTokenizer::leaveRaw(HTMLToken& t) {
  mode_ = Mode::Data;
  rawEnd_ = std::string_view::npos;
  return next(t);
}

}  // namespace platform
