#include "platform/graphics/TextBoundaries.h"

#include <unicode/ubrk.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "platform/foundation/Strings.h"

namespace platform {

namespace {

// The text in UTF-16, one unit for each unit the string functions count (Strings.h): a malformed
// byte is one unit, read as U+FFFD; a four-byte sequence that is no character is two units, read
// as a private-use character outside the basic plane, so that no boundary falls between them.
// Offsets in it are then offsets in the text's own units.
std::u16string unitsOf(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) n = 1;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) n = 1;
    int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data() + i), at, static_cast<int32_t>(n), c);
    if (c < 0 || static_cast<std::size_t>(at) != n) c = n == 4 ? 0xF0000 : 0xFFFD;
    if (U16_LENGTH(c) == 2) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

// ICU's character break iterator: the extended grapheme clusters of Unicode's text segmentation
// rules (UAX #29) in the version of the Unicode data ICU carries. Made once a thread: opening one
// loads its rules.
struct CharacterBreaks {
  UBreakIterator* iterator = nullptr;
  CharacterBreaks() {
    UErrorCode status = U_ZERO_ERROR;
    iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status)) iterator = nullptr;
  }
  ~CharacterBreaks() {
    if (iterator) ubrk_close(iterator);
  }
};

}  // namespace

std::vector<std::size_t> caretStops(std::string_view s) {
  std::vector<std::size_t> out{0};
  if (s.empty()) return out;
  const std::u16string units = unitsOf(s);
  thread_local CharacterBreaks breaks;
  UErrorCode status = U_ZERO_ERROR;
  if (breaks.iterator) ubrk_setText(breaks.iterator, reinterpret_cast<const UChar*>(units.data()),
                                    static_cast<int32_t>(units.size()), &status);
  if (!breaks.iterator || U_FAILURE(status)) {
    // Without ICU's rules (its data missing) a caret still never stands inside a code point.
    for (std::size_t u = 1; u < units.size(); ++u)
      if (!U16_IS_TRAIL(units[u])) out.push_back(u);
    out.push_back(units.size());
    return out;
  }
  for (int32_t b = ubrk_following(breaks.iterator, 0); b != UBRK_DONE; b = ubrk_next(breaks.iterator))
    out.push_back(static_cast<std::size_t>(b));
  // The iterator keeps no pointer into a buffer about to go.
  ubrk_setText(breaks.iterator, nullptr, 0, &status);
  if (out.back() != units.size()) out.push_back(units.size());
  return out;
}

std::size_t caretStopBefore(std::string_view s, std::size_t at) {
  const auto stops = caretStops(s);
  auto it = std::lower_bound(stops.begin(), stops.end(), at);
  return it == stops.begin() ? 0 : *std::prev(it);
}

std::size_t caretStopAfter(std::string_view s, std::size_t at) {
  const auto stops = caretStops(s);
  auto it = std::upper_bound(stops.begin(), stops.end(), at);
  return it == stops.end() ? stops.back() : *it;
}

std::size_t caretStopAtOrBefore(std::string_view s, std::size_t at) {
  const auto stops = caretStops(s);
  auto it = std::upper_bound(stops.begin(), stops.end(), at);
  return it == stops.begin() ? 0 : *std::prev(it);
}

std::size_t caretStopAtOrAfter(std::string_view s, std::size_t at) {
  const auto stops = caretStops(s);
  auto it = std::lower_bound(stops.begin(), stops.end(), at);
  return it == stops.end() ? stops.back() : *it;
}

}  // namespace platform
