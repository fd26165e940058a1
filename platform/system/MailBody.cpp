// The HTML body as a mail reader shows it, and as the composer edits it.
#include "platform/system/MailBody.h"

#include "platform/foundation/HTMLTokenizer.h"
#include "platform/foundation/Strings.h"

#include <algorithm>
#include <functional>
#include <iterator>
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
using LinkTags = MailBodyText::LinkTags;

// Builds the shown text; with `sources`, also where each of its bytes comes from, and with
// `linkTags` where each link's tags are. For the composer (`editing`) a line break at the very
// end shows (the person has just typed it), a block's own closing line break does not.
class DisplayTextBuilder {
 public:
  DisplayTextBuilder(std::vector<Source>* sources, std::vector<LinkTags>* linkTags, bool editing)
      : sources_(sources), linkTags_(linkTags), editing_(editing) {}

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
      startLinkHere();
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
    spaceBeforeLink_ = false;
    spaceSource_ = {b, e, Origin::Markup};
  }
  // A link's start tag at [b, e) (which ends the link before it).
  void openLink(std::string href, size_t b, size_t e) {
    closeLink(b, b);
    link_ = MailDisplayText::Link{out_.text.size(), 0, std::move(href)};
    linkOpen_ = {b, e};
    // The link starts with what it shows first; a space before it that is still to be shown is
    // not its own.
    linkBeginPending_ = true;
    spaceBeforeLink_ = space_;
  }
  // The end of a link: its end tag at [b, e), or where it ends without one (b == e). A link
  // without words shows nothing, as a reader shows nothing of it.
  void closeLink(size_t b, size_t e) {
    if (!link_) return;
    if (linkBeginPending_) link_->begin = out_.text.size();
    linkBeginPending_ = false;
    link_->end = out_.text.size();
    if (linkTags_) linkTags_->push_back({link_->begin, link_->end, linkOpen_.first, linkOpen_.second, b, e});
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
    if (linkTags_)
      for (auto& l : *linkTags_) {
        l.shownBegin = std::min(l.shownBegin, out_.text.size());
        l.shownEnd = std::min(l.shownEnd, out_.text.size());
      }
    return std::move(out_);
  }

 private:
  void space(size_t b, size_t e) {
    if (!space_) {
      space_ = true;
      spaceBeforeLink_ = false;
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
    if (space_ && !out_.text.empty() && out_.text.back() != '\n') {
      if (spaceBeforeLink_) appendOutsideLink(" ", spaceSource_);
      else append(" ", spaceSource_);
    }
    space_ = false;
  }
  void append(std::string_view s, const Source& from) {
    startLinkHere();
    appendOutsideLink(s, from);
  }
  void startLinkHere() {
    if (!link_ || !linkBeginPending_) return;
    link_->begin = out_.text.size();
    linkBeginPending_ = false;
  }
  void appendOutsideLink(std::string_view s, const Source& from) {
    out_.text += s;
    if (sources_) sources_->resize(out_.text.size(), from);
  }
  void pop() {
    out_.text.pop_back();
    if (sources_) sources_->pop_back();
  }
  MailDisplayText out_;
  std::vector<Source>* sources_;
  std::vector<LinkTags>* linkTags_;
  bool editing_;
  std::optional<MailDisplayText::Link> link_;
  std::pair<size_t, size_t> linkOpen_;  // the open link's start tag
  bool linkBeginPending_ = false;       // the open link has shown nothing yet
  bool spaceBeforeLink_ = false;        // the space to be shown came before the open link
  bool space_ = false;
  Source spaceSource_;
};

// What the editor needs of the markup besides the shown text: where each shown byte comes from,
// the markup's pieces (white space apart from other text), each link's tags, and where something
// left open at the end starts.
struct EditorMap {
  std::vector<Source>& sources;
  std::vector<Piece>& pieces;
  std::vector<LinkTags>& linkTags;
  size_t& contentEnd;
};

// One pass of the tokenizer over the HTML, into the shown text; with `editor`, its map of the
// markup.
MailDisplayText readHTML(std::string_view s, const EditorMap* editor) {
  std::vector<Piece>* pieces = editor ? &editor->pieces : nullptr;
  DisplayTextBuilder out(editor ? &editor->sources : nullptr, editor ? &editor->linkTags : nullptr, editor != nullptr);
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
  if (editor) editor->contentEnd = tokens.openAt();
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

MailDisplayText mailDisplayTextOfHTML(const std::string& html) { return readHTML(html, nullptr); }

// ---- MailBodyText ------------------------------------------------------------------------------------

MailBodyText::MailBodyText(std::string body, bool isHTML) : html_(isHTML), source_(std::move(body)) { reread(); }

void MailBodyText::reread() {
  if (!html_) {
    shown_ = MailDisplayText{source_, {}};
    return;
  }
  sources_.clear();
  pieces_.clear();
  linkTags_.clear();
  const EditorMap map{sources_, pieces_, linkTags_, contentEnd_};
  shown_ = readHTML(source_, &map);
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

void MailBodyText::cutEmptiedLinks(size_t begin, size_t end, std::vector<std::pair<size_t, size_t>>& cuts) const {
  for (const LinkTags& l : linkTags_) {
    if (l.shownBegin >= l.shownEnd || l.shownBegin < begin || l.shownEnd > end) continue;
    // A block's line break within the link stays, and so does the link.
    bool keeps = false;
    for (size_t i = l.shownBegin; i < l.shownEnd && !keeps; ++i) keeps = sources_[i].origin == Origin::Markup;
    if (keeps) continue;
    // The whole element goes when what it holds besides its words is line breaks, what shows
    // nothing, and styled spans that open and close within it; else its own tags only.
    std::vector<std::string> open;
    bool whole = true;
    for (const auto& p : piecesBetween(l.openEnd, l.closeBegin)) {
      if (p.kind != Piece::Kind::Open && p.kind != Piece::Kind::Close) continue;
      if (p.name == "br") continue;
      if (!isInline(p.name) || p.name == "a") whole = false;
      else if (p.kind == Piece::Kind::Open) open.push_back(p.name);
      else if (!open.empty() && open.back() == p.name) open.pop_back();
      else whole = false;
      if (!whole) break;
    }
    if (whole && open.empty()) {
      cuts.emplace_back(l.openBegin, l.closeEnd);
    } else {
      cuts.emplace_back(l.openBegin, l.openEnd);
      if (l.closeEnd > l.closeBegin) cuts.emplace_back(l.closeBegin, l.closeEnd);
    }
  }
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
  cutEmptiedLinks(begin, end, cuts);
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
  // White space that the reader folded away at a line's start or end (an indented source) and
  // that the cut brings between two letters, where it would show: it goes.
  repairs.push_back([&] {
    const size_t from = before ? shiftedByCuts(before->end) : 0;
    const size_t to = after ? shiftedByCuts(after->begin) : contentEnd_;
    const auto between = piecesBetween(from, to);
    for (auto p = between.rbegin(); p != between.rend(); ++p)
      if (p->kind == Piece::Kind::Space) source_.erase(p->begin, p->end - p->begin);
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
  // A line break typed after a space: the space would now end a line, where the reader folds it
  // away ("a b" with a break after its space was sent as "a", a break, "b"); it stays in sight as
  // &nbsp; (two shown bytes in place of one: the place to type at moves with it).
  const size_t firstTyped = typed.find_first_not_of('\r');
  if (firstTyped != std::string::npos && typed[firstTyped] == '\n' && at > 0 &&
      sources_[at - 1].origin == Origin::Space) {
    const size_t shownBefore = shown_.text.size();
    writeSpaceAsNoBreak(sources_[at - 1]);
    reread();
    at += shown_.text.size() - shownBefore;
  }
  const size_t gapBegin = at > 0 ? sources_[at - 1].end : 0;
  const size_t gapEnd = std::max(gapBegin, at < sources_.size() ? sources_[at].begin : contentEnd_);
  const auto pieces = piecesBetween(gapBegin, gapEnd);
  size_t pos;
  if (shown_.text.empty()) {
    // Nothing shown yet: into the first element that can hold text (not into a link without
    // words, which would make the typed words its own).
    pos = gapBegin;
    for (const auto& p : pieces) {
      if (p.kind != Piece::Kind::Space && (p.kind != Piece::Kind::Open || htmlRawTextElement(p.name) || p.name == "a"))
        break;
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
    auto first = pieces.end();  // the run of white space and such start tags before the letter
    while (first != pieces.begin()) {
      const auto& p = *std::prev(first);
      if (p.kind != Piece::Kind::Space && !(p.kind == Piece::Kind::Open && isInline(p.name))) break;
      --first;
    }
    pos = first == pieces.end() ? gapEnd : first->begin;
    if (at < shown_.text.size() && shown_.text[at] != '\n') {
      // A line whose markup starts with white space (which the reader folds away there): the
      // typed text goes after it, or it would be followed by a space nobody typed. White space
      // within the links and such goes instead, the typed text standing outside them.
      const auto firstTag = std::find_if(first, pieces.end(), [](const Piece& p) { return p.kind == Piece::Kind::Open; });
      std::vector<Piece> inner;
      std::copy_if(firstTag, pieces.end(), std::back_inserter(inner), [](const Piece& p) { return p.kind == Piece::Kind::Space; });
      if (!inner.empty()) {
        for (auto p = inner.rbegin(); p != inner.rend(); ++p) source_.erase(p->begin, p->end - p->begin);
        reread();
        return insert(at, typed);
      }
      pos = firstTag == pieces.end() ? gapEnd : firstTag->begin;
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
  // A line break typed before a space: the space starts the new line, where the reader would
  // fold it away; it stays in sight as &nbsp; (and becomes a plain space again once a letter is
  // typed before it).
  std::optional<Source> spaceAfter;
  if (typed.back() == '\n' && at < sources_.size() && sources_[at].origin == Origin::Space && sources_[at].begin >= pos)
    spaceAfter = sources_[at];
  const size_t sizeBefore = source_.size();
  source_.insert(pos, escaped);
  reread();
  if (spaceAfter) {
    const size_t shift = source_.size() - sizeBefore;
    const size_t caret = shownPositionOf(pos + caretAt);
    if (caret >= shown_.text.size() || shown_.text[caret] != ' ') {
      writeSpaceAsNoBreak({spaceAfter->begin + shift, spaceAfter->end + shift, Origin::Space});
      reread();
    }
  }
  return shownPositionOf(pos + caretAt);
}

}  // namespace platform
