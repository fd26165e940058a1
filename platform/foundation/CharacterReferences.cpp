#include "platform/foundation/CharacterReferences.h"

#include "platform/foundation/Strings.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace platform {

namespace {

struct NamedReference {
  std::string_view name, text;
};
constexpr NamedReference kNamedReferences[] = {
#include "platform/foundation/HTMLNamedReferences.inc"
};

// The list as an open-addressed hash table (4,096 slots for 2,231 names), made once.
class NameIndex {
 public:
  NameIndex() : slots_(kSlots, kEmpty) {
    for (size_t i = 0; i < std::size(kNamedReferences); ++i) {
      const std::string_view name = kNamedReferences[i].name;
      size_t at = hash(name);
      while (slots_[at] != kEmpty) at = (at + 1) & (kSlots - 1);
      slots_[at] = static_cast<uint16_t>(i);
      if (name.back() != ';') longestWithoutSemicolon_ = std::max(longestWithoutSemicolon_, name.size());
    }
  }
  // The name spelled `name` exactly, or null.
  const NamedReference* find(std::string_view name) const {
    for (size_t at = hash(name); slots_[at] != kEmpty; at = (at + 1) & (kSlots - 1))
      if (kNamedReferences[slots_[at]].name == name) return &kNamedReferences[slots_[at]];
    return nullptr;
  }
  // The longest of the old names without ';' (6 letters).
  size_t longestWithoutSemicolon() const { return longestWithoutSemicolon_; }

 private:
  static constexpr size_t kSlots = 4096;
  static constexpr uint16_t kEmpty = 0xFFFF;
  static size_t hash(std::string_view s) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h & (kSlots - 1);
  }
  std::vector<uint16_t> slots_;
  size_t longestWithoutSemicolon_ = 0;
};
const NameIndex& nameIndex() {
  static const NameIndex index;
  return index;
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

// The digits of a number reference, from just after its '#': decimal, or hexadecimal after an
// 'x'. Past U+10FFFF every number reads the same, so the value stops growing there.
struct NumberDigits {
  size_t end = 0;  // just after the last digit
  uint32_t value = 0;
  bool any = false;
};
NumberDigits readNumberDigits(std::string_view s, size_t i) {
  const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
  if (hex) ++i;
  const size_t digits = i;
  uint32_t n = 0;
  for (; i < s.size() && (hex ? hexValue(s[i]) >= 0 : isASCIIDigit(s[i])); ++i)
    n = std::min<uint32_t>(n * (hex ? 16 : 10) + static_cast<uint32_t>(hexValue(s[i])), 0x110000);
  return {i, n, i != digits};
}

CharacterReference readXML(std::string_view s, size_t at, std::string& out) {
  size_t i = at + 1;
  if (i < s.size() && s[i] == '#') {
    const NumberDigits number = readNumberDigits(s, i + 1);
    i = number.end;
    if (!number.any || number.value > 0x10FFFF) return {Status::BadNumber, i - at};
    if (i >= s.size() || s[i] != ';') return {i < s.size() ? Status::BadNumber : Status::Unterminated, i - at};
    appendUTF8(out, number.value);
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
    const NumberDigits number = readNumberDigits(s, i + 1);
    if (!number.any) return {};
    i = number.end;
    if (i < s.size() && s[i] == ';') ++i;
    appendUTF8(out, htmlNumber(number.value));
    return {Status::Read, i - at};
  }
  // The longest name the text starts with: a name ends with ';' or is one of the old ones
  // without it, so it is the letters and digits here with the ';' after them, or else the
  // longest old name they start with.
  size_t letters = 0;
  while (i + letters < s.size() && letters < 32 && isASCIIAlnum(s[i + letters])) ++letters;
  if (letters == 0) return {};
  const NamedReference* r = nullptr;
  const NameIndex& names = nameIndex();
  if (i + letters < s.size() && s[i + letters] == ';') r = names.find(s.substr(i, letters + 1));
  for (size_t n = std::min(letters, names.longestWithoutSemicolon()); !r && n > 1; --n) r = names.find(s.substr(i, n));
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
