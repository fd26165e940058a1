// An address list as typed, taken apart by RFC 5322's grammar.
#include "platform/system/MailAddressSyntax.h"

#include "platform/foundation/Strings.h"

#include <algorithm>

namespace platform {

namespace {

enum class Lexeme { Word, Quoted, Literal, Comment, Space, Dot, At, Less, Greater, Colon, Semicolon, Comma, Stray };

struct Token {
  Lexeme kind;
  size_t begin, end;  // in the field
};

// RFC 5322 atext, and every byte of a letter outside ASCII (RFC 6532).
bool isWordByte(char c) {
  return static_cast<unsigned char>(c) >= 0x80 || isASCIIAlnum(c) ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// One past the character that closes the quoted string, comment or domain literal opened at
// `at`, with backslash escapes taken (and comments nested); npos when nothing closes it.
size_t closedAt(std::string_view s, size_t at) {
  const char open = s[at], close = open == '"' ? '"' : open == '(' ? ')' : ']';
  int depth = 1;
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (open == '(' && s[i] == '(') {
      ++depth;
    } else if (s[i] == close && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::vector<Token> lexemes(std::string_view s) {
  std::vector<Token> out;
  size_t at = 0;
  while (at < s.size()) {
    const char c = s[at];
    size_t end = at + 1;
    Lexeme kind = Lexeme::Stray;  // a ")", "]" or backslash that nothing opened
    if (c == '"' || c == '(' || c == '[') {
      end = closedAt(s, at);
      // Left open, it takes the rest of the field, which is then no list.
      kind = end == std::string_view::npos ? Lexeme::Stray : c == '"' ? Lexeme::Quoted : c == '(' ? Lexeme::Comment : Lexeme::Literal;
      if (end == std::string_view::npos) end = s.size();
    } else if (c == ' ') {
      while (end < s.size() && s[end] == ' ') ++end;
      kind = Lexeme::Space;
    } else if (isWordByte(c)) {
      while (end < s.size() && isWordByte(s[end])) ++end;
      kind = Lexeme::Word;
    } else {
      switch (c) {
        case '.': kind = Lexeme::Dot; break;
        case '@': kind = Lexeme::At; break;
        case '<': kind = Lexeme::Less; break;
        case '>': kind = Lexeme::Greater; break;
        case ':': kind = Lexeme::Colon; break;
        case ';': kind = Lexeme::Semicolon; break;
        case ',': kind = Lexeme::Comma; break;
        default: break;
      }
    }
    out.push_back({kind, at, end});
    at = end;
  }
  return out;
}

// The grammar's parts over the tokens of one mailbox that carry meaning (spaces and comments,
// which may stand between any two, left out). Each step takes its part and moves on, or says no.
class MailboxReader {
 public:
  MailboxReader(std::string_view field, std::vector<Token> tokens) : field_(field), tokens_(std::move(tokens)) {}

  // A bare address, or a name (which may be left out) followed by the address in angle brackets,
  // perhaps behind a route. Nothing may follow: a piece left over is typed text no one would read.
  bool mailbox(std::string& address) {
    const auto less = std::find_if(tokens_.begin(), tokens_.end(), [](const Token& t) { return t.kind == Lexeme::Less; });
    if (less == tokens_.end()) return addrSpec(address) && at_ == tokens_.size();
    const size_t phraseEnd = static_cast<size_t>(less - tokens_.begin());
    if (phraseEnd > 0 && !isPhrase(0, phraseEnd)) return false;
    at_ = phraseEnd + 1;
    if (is(Lexeme::At) && !route()) return false;
    return addrSpec(address) && take(Lexeme::Greater) && at_ == tokens_.size();
  }

  // A shown name: words and quoted strings, with dots after the first word (as in "J. Smith"); so
  // no "@", angle bracket, colon or domain literal in a name.
  bool isPhrase(size_t begin, size_t end) const {
    for (size_t i = begin; i < end; ++i) {
      const Lexeme k = tokens_[i].kind;
      if (!(k == Lexeme::Word || k == Lexeme::Quoted || (k == Lexeme::Dot && i > begin))) return false;
    }
    return begin < end;
  }
  size_t size() const { return tokens_.size(); }

 private:
  bool is(Lexeme kind) const { return at_ < tokens_.size() && tokens_[at_].kind == kind; }
  bool take(Lexeme kind) {
    if (!is(kind)) return false;
    ++at_;
    return true;
  }
  std::string_view text() const { return field_.substr(tokens_[at_].begin, tokens_[at_].end - tokens_[at_].begin); }

  // The address itself: words or quoted strings joined by single dots, an "@", and the domain.
  bool addrSpec(std::string& address) {
    if (!is(Lexeme::Word) && !is(Lexeme::Quoted)) return false;
    address = text();
    ++at_;
    while (take(Lexeme::Dot)) {
      if (!is(Lexeme::Word) && !is(Lexeme::Quoted)) return false;
      address += ".";
      address += text();
      ++at_;
    }
    if (!take(Lexeme::At)) return false;
    address += "@";
    return domain(address);
  }

  // Words joined by single dots, or a bracketed literal (its folding spaces dropped). A dot at the
  // end (which GMime drops) is no part of a mail domain: often a name cut short ("a@mail.").
  bool domain(std::string& out) {
    if (is(Lexeme::Literal)) {
      for (char c : text())
        if (c != ' ') out += c;
      ++at_;
      return true;
    }
    if (!is(Lexeme::Word)) return false;
    out += text();
    ++at_;
    while (take(Lexeme::Dot)) {
      if (!is(Lexeme::Word)) return false;
      out += ".";
      out += text();
      ++at_;
    }
    return true;
  }

  // An old source route ("@relay.org,@hub.org:") before the address: mail programs still read it,
  // and it is no part of the address.
  bool route() {
    std::string ignored;
    do {
      while (take(Lexeme::Comma)) {
      }
      if (!take(Lexeme::At) || !domain(ignored)) return false;
    } while (is(Lexeme::Comma));
    return take(Lexeme::Colon);
  }

  std::string_view field_;
  std::vector<Token> tokens_;
  size_t at_ = 0;
};

// The tokens of [begin, end) that carry meaning.
std::vector<Token> meaningful(const std::vector<Token>& tokens, size_t begin, size_t end) {
  std::vector<Token> out;
  for (size_t i = begin; i < end; ++i)
    if (tokens[i].kind != Lexeme::Space && tokens[i].kind != Lexeme::Comment) out.push_back(tokens[i]);
  return out;
}

// An entry as cut: its tokens, a group's name and its members' tokens.
struct Cut {
  size_t begin = 0, end = 0;
  bool group = false;
  size_t nameEnd = 0;
  std::vector<std::pair<size_t, size_t>> members;
};

std::vector<Cut> cuts(const std::vector<Token>& tokens) {
  std::vector<Cut> out;
  Cut cut;
  size_t member = 0;
  // A "<" that no ">" follows holds no separator: "Sales <, bob@example.org" is two entries.
  size_t lastGreater = 0;
  for (size_t i = 0; i < tokens.size(); ++i)
    if (tokens[i].kind == Lexeme::Greater) lastGreater = i;
  int angle = 0;
  bool addressParts = false, content = false;
  auto endMember = [&](size_t i) {
    cut.members.emplace_back(member, i);
    member = i + 1;
    addressParts = content = false;
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Lexeme kind = tokens[i].kind;
    if (angle == 0 && (kind == Lexeme::Comma || kind == Lexeme::Semicolon)) {
      endMember(i);
      if (cut.group && kind == Lexeme::Comma) continue;
      cut.end = i;
      out.push_back(std::move(cut));
      cut = Cut{i + 1, i + 1, false, 0, {}};
      continue;
    }
    if (angle == 0 && kind == Lexeme::Colon && !cut.group && !addressParts && content) {
      cut.group = true;
      cut.nameEnd = i;
      member = i + 1;
      content = false;
      continue;
    }
    if (kind == Lexeme::Less && i < lastGreater) ++angle;
    if (kind == Lexeme::Greater) angle = std::max(0, angle - 1);
    addressParts = addressParts || kind == Lexeme::Less || kind == Lexeme::At || kind == Lexeme::Literal;
    content = content || kind != Lexeme::Space;
  }
  endMember(tokens.size());
  cut.end = tokens.size();
  out.push_back(std::move(cut));
  return out;
}

}  // namespace

std::vector<TypedListEntry> typedAddressList(std::string_view field) {
  const std::vector<Token> tokens = lexemes(field);
  std::vector<TypedListEntry> out;
  for (const Cut& cut : cuts(tokens)) {
    if (cut.begin >= cut.end) continue;
    TypedListEntry entry;
    entry.typed = trim(field.substr(tokens[cut.begin].begin, tokens[cut.end - 1].end - tokens[cut.begin].begin), " ");
    if (entry.typed.empty()) continue;
    entry.wellFormed = true;
    if (cut.group) {
      const MailboxReader name(field, meaningful(tokens, cut.begin, cut.nameEnd));
      entry.wellFormed = name.isPhrase(0, name.size());
    }
    for (const auto& [begin, end] : cut.members) {
      if (!entry.wellFormed) break;
      std::vector<Token> parts = meaningful(tokens, begin, end);
      // An empty member of a group, between two commas, is no one; a comment alone is no one either.
      if (parts.empty() && std::all_of(tokens.begin() + begin, tokens.begin() + end, [](const Token& t) { return t.kind == Lexeme::Space; }))
        continue;
      TypedMailbox mailbox;
      mailbox.text = field.substr(tokens[begin].begin, tokens[end - 1].end - tokens[begin].begin);
      entry.wellFormed = MailboxReader(field, std::move(parts)).mailbox(mailbox.address);
      entry.mailboxes.push_back(std::move(mailbox));
    }
    // A group that names no one is a name the person took for an address.
    entry.wellFormed = entry.wellFormed && !entry.mailboxes.empty();
    if (!entry.wellFormed) entry.mailboxes.clear();
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace platform
