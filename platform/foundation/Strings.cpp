/*
 * Converts, formats, escapes and splits UTF-8 text while letting callers address it by UTF-16
 * offsets. The UTF-16 functions walk the bytes through one shared step function, so their lengths,
 * offsets and cuts agree even on malformed input. Formatting turns typed arguments into text by
 * rebuilding each specifier for snprintf, using the argument's own conversions. The remaining
 * helpers work on bytes and treat only ASCII specially. Nothing is kept between calls except the
 * per-thread random generator behind the UUIDs.
 */
#include "platform/foundation/Strings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace platform {

// The prefix holding the first `units` units is built just to measure it, so a limit that cuts a
// pair stops before that pair. This costs a copy and several passes over the text.
size_t utf8OffsetOfUTF16(std::string_view utf8, size_t units) { return utf16Substring(utf8, 0, units).size(); }

void appendUTF8(std::string& out, uint32_t cp) {
  // Replacing bad numbers first lets the branches below choose a length by range alone.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three bytes carry 4 + 6 + 6 bits: U+20AC gives 0xE2, 0x82, 0xAC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// Length in bytes of the UTF-8 sequence starting at s[i] and the UTF-16 units it stands for;
// a malformed byte is one byte, one unit.
void utf8Step(std::string_view s, size_t i, size_t& bytes, size_t& units) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 110 is two, 1110 three, 11110 four. A stray
  // continuation byte matches none and yields 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // The bounds test comes before the loop below reads the following bytes; a sequence cut short by
  // the end of the text counts as single bytes.
  if (n == 0 || i + n > s.size()) {
    bytes = 1;
    units = 1;
    return;
  }
  // Only the 10xxxxxx form is checked here. Overlong forms and encoded surrogates still pass as
  // one sequence, and utf16Units() substitutes them later without changing the unit count.
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
      bytes = 1;
      units = 1;
      return;
    }
  }
  bytes = n;
  units = n == 4 ? 2 : 1;
}

// Byte offset of UTF-16 unit `unit` (rounded forward past a cut pair).
size_t byteOffsetOfUnit(std::string_view s, size_t unit) {
  size_t i = 0, u = 0;
  // The loop moves by whole sequences, so with a four-byte character at the start, unit 1 yields
  // offset 4. A unit past the end yields the text's size.
  while (i < s.size() && u < unit) {
    size_t b, n;
    utf8Step(s, i, b, n);
    i += b;
    u += n;
  }
  return i;
}

}  // namespace

size_t utf16OffsetOfUTF8(std::string_view s, size_t bytes) {
  // A byte inside a character stands for the character's start: counting its bytes one by one
  // would put the offset past the character, or past the text's end.
  size_t i = 0, units = 0;
  while (i < s.size()) {
    size_t b, n;
    utf8Step(s, i, b, n);
    if (i + b > bytes) break;
    i += b;
    units += n;
  }
  return units;
}

std::u16string utf16Units(std::string_view s) {
  std::u16string out;
  // The byte count is an upper bound: one to three bytes make one unit, four bytes make two.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t b, n;
    utf8Step(s, i, b, n);
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
    // The mask strips the length marker from the lead byte; the next line adds six bits for each
    // continuation byte.
    uint32_t c = b == 1 ? byte(0) : b == 2 ? byte(0) & 0x1F : b == 3 ? byte(0) & 0x0F : byte(0) & 0x07;
    for (size_t k = 1; k < b; ++k) c = (c << 6) | (byte(k) & 0x3F);
    // What the step took as a sequence but is no character: overlong, a surrogate, past U+10FFFF.
    const uint32_t least = b == 2 ? 0x80 : b == 3 ? 0x800 : 0x10000;
    const bool character = b == 1 ? c < 0x80 : c >= least && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    // The substitute must take as many units as utf8Step() counted, or later offsets would shift.
    // 0xF0000 needs a surrogate pair, matching n == 2, while 0xFFFD fits in one unit.
    if (!character) c = b == 4 ? 0xF0000 : 0xFFFD;
    if (n == 2) {
      // Subtracting 0x10000 leaves 20 bits, ten for each half. For U+1F600 the rest is 0xF600,
      // which gives 0xD83D and 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += b;
  }
  return out;
}

size_t utf16Length(std::string_view s) {
  size_t i = 0, units = 0;
  while (i < s.size()) {
    size_t b, n;
    utf8Step(s, i, b, n);
    i += b;
    units += n;
  }
  return units;
}

std::string utf16Substring(std::string_view s, size_t location, size_t length) {
  size_t total = utf16Length(s);
  if (location >= total) return {};
  // Clamping against what is left, not against the sum, keeps location + length from overflowing
  // when a caller passes a huge length to mean "to the end".
  length = std::min(length, total - location);
  size_t a = byteOffsetOfUnit(s, location);
  // A pair cut at the end is dropped: step back when the end landed past the limit.
  size_t i = a, u = location;
  size_t end = a;
  while (i < s.size()) {
    size_t bytes, n;
    utf8Step(s, i, bytes, n);
    // Taking "a" plus a four-byte character with length 2: after "a", u is 1, and 1 + 2 exceeds 2,
    // so the result is just "a".
    if (u + n > location + length) break;
    i += bytes;
    u += n;
    end = i;
  }
  return std::string(s.substr(a, end - a));
}

std::string utf16Replace(std::string_view s, size_t location, size_t length, std::string_view replacement) {
  size_t total = utf16Length(s);
  location = std::min(location, total);
  // The location is clamped first so that this subtraction cannot wrap. A location past the end
  // therefore appends the replacement.
  length = std::min(length, total - location);
  size_t a = byteOffsetOfUnit(s, location);
  // Both ends round forward. A range ending inside a surrogate pair removes the whole character,
  // and one starting inside a pair leaves that character in place.
  size_t b = byteOffsetOfUnit(s, location + length);
  std::string out(s.substr(0, a));
  out += replacement;
  out += s.substr(b);
  return out;
}

// --- formatting ------------------------------------------------------------------------------------

int64_t FormatArg::asInt() const {
  switch (kind_) {
    case Kind::Int: return i_;
    case Kind::UInt: return static_cast<int64_t>(u_);
    case Kind::Real: return static_cast<int64_t>(d_);
    case Kind::Pointer: return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p_));
    // value_ is set only for arguments made from a Value; plain strings are Objects too and give
    // 0. It points at the caller's Value, which must outlive the FormatArg.
    case Kind::Object: return value_ ? value_->integerValue() : 0;
    default: return 0;
  }
}

uint64_t FormatArg::asUInt() const {
  switch (kind_) {
    case Kind::UInt: return u_;
    case Kind::Pointer: return reinterpret_cast<uintptr_t>(p_);
    // Reading a negative Int as unsigned wraps modulo 2^64.
    default: return static_cast<uint64_t>(asInt());
  }
}

double FormatArg::asReal() const {
  switch (kind_) {
    case Kind::Int: return static_cast<double>(i_);
    case Kind::UInt: return static_cast<double>(u_);
    case Kind::Real: return d_;
    case Kind::Object: return value_ ? value_->doubleValue() : 0;
    default: return 0;
  }
}

std::string FormatArg::objectText() const {
  switch (kind_) {
    case Kind::Null: return "(null)";
    case Kind::Object:
    // The text was captured when the argument was constructed, so a Value's description is not
    // computed again here.
    case Kind::CString: return s_;
    case Kind::Int: return std::to_string(i_);
    case Kind::UInt: return std::to_string(u_);
    case Kind::Real: return Value(d_).stringValue();
    case Kind::Pointer: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%p", p_);
      return buf;
    }
  }
  return {};
}

std::string formatString(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next = 0;
  // Arguments are consumed strictly in order, including those used up by "*". Once they run out it
  // returns null, which each caller has to check.
  auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    size_t start = i++;
    if (i >= format.size()) break;
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    // fs collects flags, width and precision only. Length modifiers are skipped because FormatArg
    // already holds integers in 64 bits, and the integer cases add "ll" themselves: "%-5hd" is
    // printed with "%-5lld".
    std::string fs = "%";
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) fs += format[i++];
    if (i < format.size() && format[i] == '*') {
      // The width argument comes before the value: "%*d" with 5 and 42 becomes "%5lld". A negative
      // width turns into the "-" flag, which aligns left as in printf.
      const FormatArg* a = take();
      fs += std::to_string(a ? a->asInt() : 0);
      ++i;
    } else {
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) fs += format[i++];
    }
    if (i < format.size() && format[i] == '.') {
      fs += format[i++];
      if (i < format.size() && format[i] == '*') {
        const FormatArg* a = take();
        fs += std::to_string(a ? a->asInt() : 0);
        ++i;
      } else {
        while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) fs += format[i++];
      }
    }
    while (i < format.size() && std::string_view("hlqzjtL").find(format[i]) != std::string_view::npos) ++i;
    // A specifier that ends before its conversion letter is copied out as written.
    if (i >= format.size()) {
      out += format.substr(start);
      break;
    }
    char conv = format[i];
    const FormatArg* a = nullptr;
    char buf[512];
    switch (conv) {
      case '@': {
        a = take();
        std::string text = a ? a->objectText() : std::string();
        // Width/flags apply to the text like %s.
        if (fs.size() > 1) {
          std::snprintf(buf, sizeof buf, (fs + "s").c_str(), text.c_str());
          out += buf;
        } else {
          // Without flags or width the text skips snprintf, so its length does not matter and
          // embedded zero bytes survive.
          out += text;
        }
        break;
      }
      case 'd': case 'i':
        a = take();
        if (a) { std::snprintf(buf, sizeof buf, (fs + "lld").c_str(), static_cast<long long>(a->asInt())); out += buf; }
        break;
      case 'u': case 'x': case 'X': case 'o':
        a = take();
        if (a) {
          std::snprintf(buf, sizeof buf, (fs + "ll" + conv).c_str(), static_cast<unsigned long long>(a->asUInt()));
          out += buf;
        }
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        a = take();
        if (a) {
          std::string f = fs + conv;
          // The first call only measures, since "%.600f" has no fixed bound. The extra byte is for
          // the terminator, which the resize drops again; a negative result from snprintf ends up
          // as empty text.
          int n = std::snprintf(nullptr, 0, f.c_str(), a->asReal());
          std::string tmp(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
          std::snprintf(tmp.data(), tmp.size(), f.c_str(), a->asReal());
          tmp.resize(static_cast<size_t>(std::max(n, 0)));
          out += tmp;
        }
        break;
      case 'c':
        a = take();
        if (a) out += static_cast<char>(a->asInt());
        break;
      case 's':
        a = take();
        if (a) {
          std::string text = a->kind() == FormatArg::Kind::Null ? "(null)" : a->objectText();
          std::string f = fs + "s";
          int n = std::snprintf(nullptr, 0, f.c_str(), text.c_str());
          std::string tmp(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
          std::snprintf(tmp.data(), tmp.size(), f.c_str(), text.c_str());
          tmp.resize(static_cast<size_t>(std::max(n, 0)));
          out += tmp;
        }
        break;
      case 'p':
        a = take();
        if (a) { std::snprintf(buf, sizeof buf, "%p", a->pointer()); out += buf; }
        break;
      default:
        // An unknown conversion is copied through and takes no value argument, so the specifiers
        // after it still match theirs.
        out += format.substr(start, i - start + 1);
        break;
    }
  }
  return out;
}

// --- escaping --------------------------------------------------------------------------------------

namespace {
bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}
const char* kHexUpper = "0123456789ABCDEF";
}  // namespace

std::string percentEscape(std::string_view text, std::string_view keep) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The test below 0x80 comes first, so isalnum's locale cannot let a non-ASCII byte through.
    // Each byte of a multi-byte character is escaped on its own: U+00E9 becomes %C3%A9.
    if (c < 0x80 && (unreserved(c) || keep.find(ch) != std::string_view::npos)) {
      out += ch;
    } else {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    }
  }
  return out;
}

std::string percentEscapeComponent(std::string_view text) { return percentEscape(text, ""); }

std::optional<std::string> percentUnescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: "%4" fails here, while "%41" gives 4 * 16 + 1 = 65, "A". A "+"
    // stays a plus sign, and the decoded bytes are not checked for valid UTF-8.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool containsString(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool hasPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool hasSuffix(std::string_view text, std::string_view suffix) {
  // The size test must come first because the unsigned subtraction would wrap for a text shorter
  // than the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string replaceOccurrences(std::string_view text, std::string_view target, std::string_view replacement) {
  // An empty target would match at every position without moving pos, and the loop would never
  // end.
  if (target.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t i = text.find(target, pos);
    if (i == std::string_view::npos) break;
    out += text.substr(pos, i - pos);
    out += replacement;
    // The search resumes after the match in the source text, so inserted text is not searched
    // again; replacing "a" with "aa" terminates.
    pos = i + target.size();
  }
  out += text.substr(pos);
  return out;
}

std::string trim(std::string_view text, std::string_view characters) {
  size_t a = text.find_first_not_of(characters);
  // Covers both empty text and text made only of trimmed characters. Past this point the backward
  // search must find something.
  if (a == std::string_view::npos) return {};
  size_t b = text.find_last_not_of(characters);
  return std::string(text.substr(a, b - a + 1));
}

std::vector<std::string> componentsSeparatedByString(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  if (separator.empty()) {
    out.emplace_back(text);
    return out;
  }
  size_t pos = 0;
  for (;;) {
    size_t i = text.find(separator, pos);
    if (i == std::string_view::npos) break;
    out.emplace_back(text.substr(pos, i - pos));
    pos = i + separator.size();
  }
  // The rest is added even when empty, so there is one more component than separators: "a,,b"
  // gives three, and empty text gives one empty string.
  out.emplace_back(text.substr(pos));
  return out;
}

std::string componentsJoinedByString(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string uppercaseString(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string lowercaseString(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

std::string uppercaseFirst(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

int compareStrings(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  // Reduces the result to its sign, since compare() promises no particular magnitude.
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string base64Encode(const uint8_t* bytes, size_t length, bool webSafe) {
  const char* table = webSafe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                              : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of four characters: 4 bytes reserve 8. Web-safe output may use less.
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  // Writing i + 2 < length avoids the wrap that length - 2 would cause for short input. "Man" is
  // 0x4D616E, split into 19, 22, 5 and 46: "TWFu".
  for (; i + 2 < length; i += 3) {
    uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // One leftover byte makes two characters and two leftover bytes make three, with "=" filling the
  // group in the standard alphabet: "M" becomes "TQ==", or "TQ" when web-safe.
  if (i < length) {
    uint32_t v = bytes[i] << 16;
    if (i + 1 < length) v |= bytes[i + 1] << 8;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    if (i + 1 < length) out += table[(v >> 6) & 63];
    else if (!webSafe) out += '=';
    if (!webSafe) out += '=';
  }
  return out;
}

std::optional<Data> base64Decode(std::string_view text) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // Both alphabets are accepted, even mixed in one text. Whitespace is not skipped and makes
    // decoding fail.
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  Data out;
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : text) {
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return std::nullopt;  // data after padding
    int v = val(c);
    if (v < 0) return std::nullopt;
    // Old bits shifted out at the top are harmless: only the low `bits` bits are still unread, and
    // unsigned overflow is well defined.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Padding may be missing, so "TQ" decodes to "M" with 4 bits left over. Six leftover bits mean a
  // lone final character, too little for a byte.
  if (pad > 2 || bits >= 6) return std::nullopt;
  return out;
}

std::string createUUIDString() {
  // Each thread seeds its own generator once, so concurrent callers need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  uint64_t hi = rng(), lo = rng();
  // The version lands in the first digit of the third group, and the variant makes the fourth
  // group start with 8, 9, A or B.
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 10
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08llX-%04llX-%04llX-%04llX-%012llX",
                static_cast<unsigned long long>(hi >> 32), static_cast<unsigned long long>((hi >> 16) & 0xFFFF),
                static_cast<unsigned long long>(hi & 0xFFFF), static_cast<unsigned long long>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return buf;
}

}  // namespace platform
