#pragma once
// String helpers: UTF-16 lengths (the unit every character count in the app uses), formatting
// with the frameworks' specifiers, percent-escaping, trimming and splitting, UUID text.
//
// What this stand-in leaves out: locale-aware comparison and case mapping beyond ASCII,
// positional format arguments (%1$@), the %C/%S wide specifiers.
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Number of UTF-16 code units of a UTF-8 text (a character outside the BMP counts 2). Malformed
// bytes count one unit each.
size_t utf16Length(std::string_view utf8);
// The byte offset in a UTF-8 text of UTF-16 unit `units` (clamped; inside a surrogate pair, the
// pair's start), and the UTF-16 offset of byte `bytes` (clamped; inside a character, the
// character's start): a caret or range moved between the two counts.
size_t utf8OffsetOfUTF16(std::string_view utf8, size_t units);
size_t utf16OffsetOfUTF8(std::string_view utf8, size_t bytes);
// The text in UTF-16, one unit for each unit the functions above count, so an offset in it is an
// offset in the text: a malformed byte is one unit, U+FFFD; a four-byte sequence that is no
// character is two units, a private-use character outside the basic plane, so that nothing falls
// between them.
std::u16string utf16Units(std::string_view utf8);
// Appends code point `cp` as UTF-8. A number that UTF-8 cannot carry (a surrogate, past U+10FFFF)
// and 0 become U+FFFD, so a character reference read from outside never makes the text invalid
// UTF-8 nor cuts it short. Every other number is kept as it is, the noncharacters (U+FDD0..U+FDEF,
// U+xFFFE, U+xFFFF) too: they are valid UTF-8, and a web page's reader keeps them as well.
void appendUTF8(std::string& out, uint32_t cp);
// The UTF-8 text of UTF-16 units [location, location + length) (clamped; a cut surrogate pair is
// dropped). substringWithRange: on UTF-16 ranges.
std::string utf16Substring(std::string_view utf8, size_t location, size_t length);
// Replaces UTF-16 range [location, location + length) with `replacement` (clamped).
std::string utf16Replace(std::string_view utf8, size_t location, size_t length, std::string_view replacement);

// One argument of stringWithFormat. %@ prints strings, Values (their description), and nullptr /
// an empty optional as "(null)"; %d %i %u %x %X %o %c take integers (bools too); %f %e %g take
// numbers; %s takes a C string; %p a pointer.
class FormatArg {
 public:
  enum class Kind { Int, UInt, Real, CString, Object, Pointer, Null };
  FormatArg(std::nullptr_t) : kind_(Kind::Null) {}
  FormatArg(bool v) : kind_(Kind::Int), i_(v) {}
  FormatArg(char v) : kind_(Kind::Int), i_(v) {}
  FormatArg(signed char v) : kind_(Kind::Int), i_(v) {}
  FormatArg(unsigned char v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(short v) : kind_(Kind::Int), i_(v) {}
  FormatArg(unsigned short v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(int v) : kind_(Kind::Int), i_(v) {}
  FormatArg(unsigned v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(long v) : kind_(Kind::Int), i_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(long long v) : kind_(Kind::Int), i_(v) {}
  FormatArg(unsigned long long v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(float v) : kind_(Kind::Real), d_(v) {}
  FormatArg(double v) : kind_(Kind::Real), d_(v) {}
  FormatArg(const char* v) : kind_(v ? Kind::CString : Kind::Null), s_(v ? v : "") {}
  FormatArg(const std::string& v) : kind_(Kind::Object), s_(v) {}
  FormatArg(std::string_view v) : kind_(Kind::Object), s_(v) {}
  FormatArg(const std::optional<std::string>& v) : kind_(v ? Kind::Object : Kind::Null), s_(v ? *v : "") {}
  FormatArg(const Value& v) : kind_(v.isNull() ? Kind::Null : Kind::Object), s_(v.description()), value_(&v) {}
  FormatArg(const void* p) : kind_(p ? Kind::Pointer : Kind::Null), p_(p) {}

  Kind kind() const { return kind_; }
  int64_t asInt() const;
  uint64_t asUInt() const;
  double asReal() const;
  // The %@ text.
  std::string objectText() const;
  const std::string& text() const { return s_; }
  const void* pointer() const { return p_; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
  const Value* value_ = nullptr;
  const void* p_ = nullptr;
};

// stringWithFormat: with printf flags, width and precision (also "*"), length modifiers
// (h hh l ll q z) and %@. A missing argument prints nothing; extra arguments are ignored.
std::string formatString(std::string_view format, const std::vector<FormatArg>& args);
template <typename... Args>
std::string stringWithFormat(std::string_view format, const Args&... args) {
  return formatString(format, std::vector<FormatArg>{FormatArg(args)...});
}

// stringByAddingPercentEscapesUsingEncoding: (UTF-8): every byte outside the characters allowed
// in a URL is written %XX (upper-case hex). Kept: A-Z a-z 0-9 and - _ . ~ plus the characters in
// `keep` (by default the reserved characters a URL may hold, "!*'();:@&=+$,/?#[]"); "%" itself
// is escaped.
std::string percentEscape(std::string_view text, std::string_view keep = "!*'();:@&=+$,/?#[]");
// Escapes every reserved character as well (for a query value).
std::string percentEscapeComponent(std::string_view text);
// stringByReplacingPercentEscapesUsingEncoding: — nullopt when an escape is malformed.
std::optional<std::string> percentUnescape(std::string_view text);

bool containsString(std::string_view text, std::string_view part);
bool hasPrefix(std::string_view text, std::string_view prefix);
bool hasSuffix(std::string_view text, std::string_view suffix);
std::string replaceOccurrences(std::string_view text, std::string_view target, std::string_view replacement);
// stringByTrimmingCharactersInSet: with the given characters (default: whitespace and newlines).
std::string trim(std::string_view text, std::string_view characters = " \t\n\r\f\v");
std::vector<std::string> componentsSeparatedByString(std::string_view text, std::string_view separator);
std::string componentsJoinedByString(const std::vector<std::string>& parts, std::string_view separator);
// ASCII letters and digits, and a hexadecimal digit's value (-1 for none); other bytes are none.
constexpr bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isASCIIAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isASCIIAlnum(char c) { return isASCIIDigit(c) || isASCIIAlpha(c); }
constexpr int hexValue(char c) {
  return isASCIIDigit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// ASCII case mapping; other bytes unchanged.
std::string uppercaseString(std::string_view text);
std::string lowercaseString(std::string_view text);
// The first character upper-cased (ASCII), the rest unchanged.
std::string uppercaseFirst(std::string_view text);
// compare: by bytes (UTF-8 order equals code point order): -1, 0, 1.
int compareStrings(std::string_view a, std::string_view b);
// Base64 (standard alphabet with padding, or the web-safe one: '-' '_' without padding).
std::string base64Encode(const uint8_t* bytes, size_t length, bool webSafe = false);
std::optional<Data> base64Decode(std::string_view text);

// A new UUID as upper-case 8-4-4-4-12 hex text (version 4, random).
std::string createUUIDString();

}  // namespace platform
