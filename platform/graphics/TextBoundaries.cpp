#include "platform/graphics/TextBoundaries.h"

#include <pango/pango.h>

#include <algorithm>

#include "platform/foundation/Strings.h"

namespace platform {

namespace {
// Thai SARA AM and Lao AM are letters by category but spacing marks of the character before them
// by the grapheme rules (Unicode's UAX #29, rule GB9a), which Pango's table misses: without this
// a caret stood inside "ทำ" and backspace left "ท". As every mark, they begin a character of
// their own after a line end or a control.
bool joinsAsSpacingMark(gunichar previous, gunichar c) {
  if (c != 0x0E33 && c != 0x0EB3) return false;
  const GUnicodeType t = g_unichar_type(previous);
  return previous != '\r' && previous != '\n' && t != G_UNICODE_CONTROL && t != G_UNICODE_LINE_SEPARATOR &&
         t != G_UNICODE_PARAGRAPH_SEPARATOR;
}
}  // namespace

std::vector<std::size_t> caretStops(std::string_view s) {
  std::vector<std::size_t> out{0};
  if (s.empty()) return out;
  // Pango reads valid UTF-8 only (no NUL inside); anything else is stepped one code point at a
  // time, in the units the string functions count.
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
    for (std::size_t b = 1; b < s.size(); ++b)
      if ((static_cast<unsigned char>(s[b]) & 0xC0) != 0x80) {
        const std::size_t unit = utf16OffsetOfUTF8(s, b);
        if (unit > out.back()) out.push_back(unit);
      }
    const std::size_t len = utf16Length(s);
    if (len > out.back()) out.push_back(len);
    return out;
  }
  const glong chars = g_utf8_strlen(s.data(), static_cast<gssize>(s.size()));
  std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(chars) + 1);
  pango_get_log_attrs(s.data(), static_cast<int>(s.size()), -1, pango_language_from_string("und"), attrs.data(),
                      static_cast<int>(attrs.size()));
  std::size_t unit = 0;
  const char* p = s.data();
  gunichar previous = 0;
  for (glong i = 0; i < chars; ++i) {
    const gunichar c = g_utf8_get_char(p);
    if (i > 0 && attrs[static_cast<std::size_t>(i)].is_cursor_position && !joinsAsSpacingMark(previous, c))
      out.push_back(unit);
    previous = c;
    // Four-byte sequences are the characters beyond the basic plane: two UTF-16 units.
    unit += static_cast<unsigned char>(*p) >= 0xF0 ? 2 : 1;
    p = g_utf8_next_char(p);
  }
  out.push_back(unit);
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
