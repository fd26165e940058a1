// The HTML body as a mail reader shows it, and as the composer edits it.
#include "platform/system/MailBody.h"

#include "platform/foundation/HTMLTokenizer.h"
#include "platform/foundation/Strings.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

namespace platform {

// (A namespace of its own: the folder's files are built together in the checked flavour.)
namespace mailbody {
namespace {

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

// One pass of the tokenizer over the HTML, into the shown text; with `pieces`, the markup as
// the editor needs it (white space apart from other text). `contentEnd`: where something left
// open at the end starts.
MailDisplayText readHTML(std::string_view s, std::vector<Source>* sources, bool editing, size_t* contentEnd = nullptr,
                         std::vector<Piece>* pieces = nullptr) {
  DisplayTextBuilder out(sources, editing);
  HTMLTokenizer tokens(s);
  HTMLToken t;
  while (tokens.next(t)) {
    switch (t.kind) {
      case HTMLToken::Kind::Text: {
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
      case HTMLToken::Kind::Reference:
        out.reference(t.text, t.begin, t.end);
        if (pieces) {
          const bool white = t.text.size() == 1 && isHTMLSpace(t.text[0]);
          pieces->push_back({white ? Piece::Kind::Space : Piece::Kind::Text, t.begin, t.end, {}});
        }
        continue;
      case HTMLToken::Kind::Hidden:
        if (pieces) pieces->push_back({Piece::Kind::Hidden, t.begin, t.end, {}});
        continue;
      case HTMLToken::Kind::StartTag:
      case HTMLToken::Kind::EndTag: break;
    }
    const bool closing = t.kind == HTMLToken::Kind::EndTag;
    if (pieces) pieces->push_back({closing ? Piece::Kind::Close : Piece::Kind::Open, t.begin, t.end, t.name});
    if (t.name == "a") {
      if (closing) out.closeLink(t.begin, t.end);
      else if (std::optional<std::string> href = t.attribute("href")) out.openLink(std::move(*href), t.begin, t.end);
    } else if (t.name == "br") {
      out.lineBreak(t.begin, t.end);  // "</br>" too, as the standard reads it
    } else if (t.name == "li") {
      if (closing) out.block(t.begin, t.end);
      else out.bullet(t.begin, t.end);
    } else if (isHTMLBlockElement(t.name)) {
      out.block(t.begin, t.end);
    }
  }
  if (contentEnd) *contentEnd = tokens.openAt();
  return out.finish(s.size());
}

// ---- where typing goes in the markup -------------------------------------------------------------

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
    if (w.size() != 1 || !(isASCIIAlnum(w[0]) || w[0] == '#')) break;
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
      if (p.kind != Piece::Kind::Space && (p.kind != Piece::Kind::Open || htmlRawTextElement(p.name))) break;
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
