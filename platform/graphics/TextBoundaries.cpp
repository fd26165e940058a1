#include "platform/graphics/TextBoundaries.h"

#include <unicode/ubrk.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>

#include "platform/foundation/Strings.h"

namespace platform {

namespace {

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
  const std::u16string units = utf16Units(s);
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
