#include "platform/foundation/CharacterReferences.h"

#include "platform/foundation/Strings.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace platform {

namespace {

struct NamedReference {
  std::string_view name, text;
};
constexpr NamedReference kNamedReferences[] = {
#include "platform/foundation/HTMLNamedReferences.inc"
};

bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
bool isASCIIAlnum(char c) { return isASCIIDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int hexValue(char c) {
  if (isASCIIDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name's byte k as a number that sorts a name's end before every byte.
int byteAt(std::string_view name, size_t k) { return k < name.size() ? static_cast<unsigned char>(name[k]) : -1; }

// The longest name of the standard's list that `text` starts with (null when none). The names
// sharing the bytes read so far are a run of the sorted list, narrowed byte by byte, so a run of
// letters costs a few searches of the list each, whatever follows.
const NamedReference* longestNameAt(std::string_view text) {
  const NamedReference* first = std::begin(kNamedReferences);
  const NamedReference* last = std::end(kNamedReferences);
  const NamedReference* found = nullptr;
  for (size_t k = 0; k < text.size() && first != last; ++k) {
    const int c = static_cast<unsigned char>(text[k]);
    first = std::lower_bound(first, last, c, [k](const NamedReference& r, int v) { return byteAt(r.name, k) < v; });
    last = std::upper_bound(first, last, c, [k](int v, const NamedReference& r) { return v < byteAt(r.name, k); });
    if (first != last && first->name.size() == k + 1) found = first;
  }
  return found;
}

// What the HTML standard reads a number as: the C1 controls that windows-1252 gives letters to
// are those letters.
uint32_t htmlNumber(uint32_t n) {
  static constexpr uint16_t windows1252[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  return n >= 0x80 && n <= 0x9F ? windows1252[n - 0x80] : n;
}

using Status = CharacterReference::Status;

CharacterReference readXML(std::string_view s, size_t at, std::string& out) {
  size_t i = at + 1;
  if (i < s.size() && s[i] == '#') {
    ++i;
    const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) ++i;
    const size_t digits = i;
    uint32_t n = 0;
    for (; i < s.size() && (hex ? hexValue(s[i]) >= 0 : isASCIIDigit(s[i])); ++i)
      n = std::min<uint32_t>(n * (hex ? 16 : 10) + static_cast<uint32_t>(hexValue(s[i])), 0x110000);
    if (i == digits || n > 0x10FFFF) return {Status::BadNumber, i - at};
    if (i >= s.size() || s[i] != ';') return {i < s.size() ? Status::BadNumber : Status::Unterminated, i - at};
    appendUTF8(out, n);
    return {Status::Read, i + 1 - at};
  }
  while (i < s.size() && (isASCIIAlnum(s[i]) || s[i] == '.' || s[i] == '-' || s[i] == '_' || s[i] == ':' ||
                          static_cast<unsigned char>(s[i]) >= 0x80))
    ++i;
  if (i >= s.size() || s[i] != ';') return {Status::Unterminated, i - at};
  static constexpr NamedReference five[] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
  const std::string_view name = s.substr(at + 1, i - at - 1);
  for (const auto& r : five)
    if (r.name == name) {
      out += r.text;
      return {Status::Read, i + 1 - at};
    }
  return {Status::UnknownName, i + 1 - at};
}

CharacterReference readHTML(std::string_view s, size_t at, bool inAttribute, std::string& out) {
  size_t i = at + 1;
  if (i < s.size() && s[i] == '#') {
    ++i;
    const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) ++i;
    const size_t digits = i;
    uint32_t n = 0;
    // Past U+10FFFF every number reads the same, so the count stops growing there.
    for (; i < s.size() && (hex ? hexValue(s[i]) >= 0 : isASCIIDigit(s[i])); ++i)
      n = std::min<uint32_t>(n * (hex ? 16 : 10) + static_cast<uint32_t>(hexValue(s[i])), 0x110000);
    if (i == digits) return {};
    if (i < s.size() && s[i] == ';') ++i;
    appendUTF8(out, htmlNumber(n));
    return {Status::Read, i - at};
  }
  if (i >= s.size() || !isASCIIAlnum(s[i])) return {};
  const NamedReference* r = longestNameAt(s.substr(i, 32));  // the longest name has 32 bytes
  if (!r) return {};
  const size_t end = i + r->name.size();
  if (inAttribute && r->name.back() != ';' && end < s.size() && (s[end] == '=' || isASCIIAlnum(s[end]))) return {};
  out += r->text;
  return {Status::Read, end - at};
}

}  // namespace

CharacterReference readCharacterReference(std::string_view text, size_t at, CharacterReferenceRules rules,
                                          std::string& out) {
  if (at >= text.size() || text[at] != '&') return {};
  switch (rules) {
    case CharacterReferenceRules::XML: return readXML(text, at, out);
    case CharacterReferenceRules::HTMLText: return readHTML(text, at, false, out);
    case CharacterReferenceRules::HTMLAttribute: return readHTML(text, at, true, out);
  }
  return {};
}

std::string decodeCharacterReferences(std::string_view text, CharacterReferenceRules rules) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    out.append(text.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
    if (amp == std::string_view::npos) break;
    const CharacterReference r = readCharacterReference(text, amp, rules, out);
    if (r.status == CharacterReference::Status::Read) {
      i = amp + r.length;
    } else {
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

}  // namespace platform
