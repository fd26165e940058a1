#pragma once
// Edit sequences over the characters people type today (Latin, Chinese, emoji alone, joined into a
// family, as flags and with skin tones, letters with combining accents, Hebrew and Arabic,
// Devanagari half forms made with a joiner, Hangul spelt in jamo), shared by the tests of every
// kind of text field: the field alone, the text view alone, the words panel, the mail composer's
// fields. Each case is typed into an empty field through the host, key by key, and must end with
// the text and selection written beside it; after every step the selection has to begin and end
// between whole characters as Unicode's segmentation rules find them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/graphics/TextBoundaries.h"
#include "platform/ui/host.h"
#include "platform/ui/types.h"

namespace textedit {

using Key = platform::HeadlessHost::Key;

struct Step {
  std::string text;  // typed when not empty
  Key key = Key::Backspace;
  bool shift = false;
};
inline Step typed(std::string s) { return {std::move(s)}; }
inline Step key(Key k, bool shift = false) { return {{}, k, shift}; }

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::string text;             // what the field holds at the end
  platform::NSRange selection;  // in UTF-16 units
};

// Characters of more than one code point, and how many UTF-16 units each takes.
inline const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // 11
inline const std::string kGermany = "\U0001F1E9\U0001F1EA", kFrance = "\U0001F1EB\U0001F1F7";     // 4 each
inline const std::string kThumb = "\U0001F44D\U0001F3FD";                                          // 4
inline const std::string kShalom = "\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD";  // stops 0 3 4 6 7

inline const std::vector<Case>& cases() {
  const Step back = key(Key::Backspace), del = key(Key::Delete), left = key(Key::Left), right = key(Key::Right),
             shiftLeft = key(Key::Left, true), shiftRight = key(Key::Right, true);
  static const std::vector<Case> all = {
      {"an emoji typed and taken back inside the text", {typed("abcd"), left, left, typed("😀"), back, typed("xy")},
       "abxycd", {4, 0}},
      {"a joined family goes in one backspace", {typed("a" + kFamily + "b"), left, back}, "ab", {1, 0}},
      {"a joined family is one step and one delete", {typed(kFamily + kFamily), left, left, del}, kFamily, {0, 0}},
      {"a flag goes whole", {typed(kGermany + kFrance), left, back}, kFrance, {0, 0}},
      {"a lone regional indicator is a character of its own", {typed(kGermany + "\U0001F1EB"), back}, kGermany,
       {4, 0}},
      {"a skin tone stays with its hand", {typed(kThumb + "x"), left, left, del}, "x", {0, 0}},
      {"a selection takes the hand and its tone", {typed("a" + kThumb + "b"), left, shiftLeft, typed("z")}, "azb",
       {2, 0}},
      {"a letter and its combining accent are one", {typed("e\u0301t"), left, left, right, back}, "t", {0, 0}},
      {"Chinese selected by Shift and replaced", {typed("你好世界"), left, left, shiftLeft, shiftLeft, typed("X")},
       "X世界", {1, 0}},
      {"Shift grows then shrinks the selection over an emoji",
       {typed("abc😀"), shiftLeft, shiftLeft, shiftRight, back}, "abc", {3, 0}},
      {"an arrow collapses the selection to its side",
       {typed("ab😀cd"), shiftLeft, shiftLeft, shiftLeft, left, right, typed("-")}, "ab😀-cd", {5, 0}},
      {"Hebrew letters keep their points", {typed(kShalom), back, left, shiftRight, del}, "\u05E9\u05B8\u05C1\u05DC",
       {4, 0}},
      {"Arabic edited in the middle", {typed("مرحبا"), left, left, back, typed("x")}, "مرxبا", {3, 0}},
      {"nothing past either end", {typed("é"), del, left, back, left}, "é", {0, 0}},
      // A joiner ends the character before it: what is typed after it is a character of its own.
      {"backspace after a half form and a space takes the space alone",
       {typed("use\u094D\u200D "), back}, "use\u094D\u200D", {5, 0}},
      {"and the next backspace the letter with its virama and joiner",
       {typed("use\u094D\u200D "), back, back}, "us", {2, 0}},
      {"a space before a Hangul syllable stays when the syllable goes",
       {typed("\u1100 \uAC00"), back, typed("x")}, "\u1100 x", {3, 0}},
      {"Delete before a Hangul syllable takes the syllable alone",
       {typed("\u1100 \uAC00"), left, del}, "\u1100 ", {2, 0}},
      {"arrows over Hangul jamo and a space",
       {typed("\u1100 \uAC00"), left, left, left, right, right, typed("x")}, "\u1100 x\uAC00", {3, 0}},
      {"a vowel sign, a joiner and an emoji typed before a space",
       {typed("a "), left, typed("\u093F"), typed("\u200D"), typed("\u2B1B")}, "a\u093F\u200D\u2B1B ", {4, 0}},
      {"a letter typed after a half form goes after it",
       {typed("\u0915\u094D\u200D"), typed(" "), typed("x"), left, left, typed("Y")},
       "\u0915\u094D\u200DY x", {4, 0}},
      {"Shift and an arrow after a joiner select the flag alone",
       {typed("note:\u094D\u200D" + kGermany), shiftLeft, typed("9")}, "note:\u094D\u200D9", {8, 0}},
      // Pango's older rules offered a line break inside the first character, and a sticker of it
      // ended the app when it was fitted.
      {"a lone flag half with a skin tone and a keycap mark, then a Hangul vowel",
       {typed("\U0001F1EB\U0001F3FD\u20E3\u1161")}, "\U0001F1EB\U0001F3FD\u20E3\u1161", {6, 0}},
  };
  // Backspace after a joiner and what follows it takes what follows, nothing before it.
  static const std::vector<Case> joined = [] {
    std::vector<Case> out = all;
    static const std::vector<std::pair<std::string, std::size_t>> halves = {
        {"\u0915\u094D\u200D", 3}, {"\u0915\u094D\u200C", 3}, {"\u0915\u200D", 2}, {"\u0915\u093F\u200D", 3}};
    static const char* const names[] = {"a space", "a digit", "a punctuation mark", "an emoji", "a flag"};
    static const std::string followers[] = {" ", "7", ":", "\U0001F600", kGermany};
    static std::vector<std::string> titles;
    titles.reserve(halves.size() * std::size(followers));
    for (const auto& [half, units] : halves)
      for (std::size_t f = 0; f < std::size(followers); ++f) {
        titles.push_back("backspace after a joiner and " + std::string(names[f]) + " (" +
                         std::to_string(units) + " units before)");
        out.push_back({titles.back().c_str(), {typed(half + followers[f]), key(Key::Backspace)}, half, {units, 0}});
      }
    return out;
  }();
  return joined;
}

// Whether `r` begins and ends at caret stops of `text`.
inline bool onWholeCharacters(const std::string& text, platform::NSRange r) {
  const auto stops = platform::caretStops(text);
  auto isStop = [&](std::size_t at) { return std::binary_search(stops.begin(), stops.end(), at); };
  return isStop(r.location) && isStop(r.location + r.length);
}

// Runs `c` on the first responder, which `field` must already be. `shown` reads the field's text
// as the case writes it (an HTML body shows a space typed at a line's end as a no-break space).
template <class Field, class Shown>
void run(platform::HeadlessHost& host, Field& field, const Case& c, Shown shown) {
  SCOPED_TRACE(c.name);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    if (!s.text.empty()) host.type(s.text);
    else host.pressKey(s.key, s.shift);
    EXPECT_TRUE(onWholeCharacters(field.text(), field.selectedRange()))
        << "step " << i << ": \"" << field.text() << "\" selection " << field.selectedRange().location << "+"
        << field.selectedRange().length;
  }
  EXPECT_EQ(shown(field.text()), c.text);
  EXPECT_EQ(field.selectedRange(), c.selection);
}

template <class Field>
void run(platform::HeadlessHost& host, Field& field, const Case& c) {
  run(host, field, c, [](const std::string& text) { return text; });
}

}  // namespace textedit
