#pragma once
// Where a caret may stand in a text: between user-perceived characters (grapheme clusters: a letter
// with its accents, an emoji with its skin tone, a family joined by zero-width joiners, a flag's two
// regional indicators, CR LF, a Hangul syllable spelt in jamo, a consonant with its vowel signs),
// as Unicode's text segmentation rules define them today (ICU's character break iterator). Every
// text field edits, moves its caret and places a tap by these stops, so nothing typed is ever cut
// inside. Offsets are in UTF-16 units, the unit of text ranges.
#include <cstddef>
#include <string_view>
#include <vector>

namespace platform {

// The caret stops of `utf8`, ascending, from 0 to its UTF-16 length (both included). A byte that is
// no part of a character stands alone, as a character of its own.
std::vector<std::size_t> caretStops(std::string_view utf8);

// The stop before `at` (0 at the start) and the one after it (the length at the end), `at` being
// any offset, a stop or not.
std::size_t caretStopBefore(std::string_view utf8, std::size_t at);
std::size_t caretStopAfter(std::string_view utf8, std::size_t at);
// `at` itself when it is a stop, otherwise the nearest stop on the given side.
std::size_t caretStopAtOrBefore(std::string_view utf8, std::size_t at);
std::size_t caretStopAtOrAfter(std::string_view utf8, std::size_t at);

}  // namespace platform
