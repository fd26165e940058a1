#pragma once
// Random edit sequences played into a text field or view through the headless host and checked
// key by key against a model of editing built on the oracle of Unicode's character rules written
// in the tests (support/grapheme_rules.h), not on the library the fields use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/foundation/Strings.h"
#include "platform/ui/host.h"
#include "platform/ui/types.h"
#include "support/grapheme_rules.h"

namespace textedit {

using platform::HeadlessHost;
using platform::NSRange;

// What a field holds and shows as selected, edited as a person expects: every edit, caret step and
// selection goes by whole characters as the oracle finds them.
class EditModel {
 public:
  std::u32string text;
  NSRange sel{0, 0};
  std::size_t anchor = 0;

  std::string utf8() const {
    std::string out;
    for (char32_t c : text) platform::appendUTF8(out, c);
    return out;
  }
  void type(char32_t c) { replace(sel, std::u32string(1, c)); }
  void backspace() {
    const NSRange r = sel.length > 0 ? sel : NSRange{before(sel.location), sel.location - before(sel.location)};
    if (r.length > 0) replace(r, {});
  }
  void deleteForward() {
    const NSRange r = sel.length > 0 ? sel : NSRange{sel.location, after(sel.location) - sel.location};
    if (r.length > 0) replace(r, {});
  }
  void move(bool back, bool extend) {
    const std::size_t end = sel.location + sel.length;
    if (!extend) {
      const std::size_t at = sel.length > 0 ? (back ? sel.location : end) : (back ? before(sel.location) : after(sel.location));
      sel = {at, 0};
      anchor = at;
      return;
    }
    if (sel.length == 0 || (anchor != sel.location && anchor != end)) anchor = sel.location;
    std::size_t active = anchor == sel.location ? end : sel.location;
    active = back ? before(active) : after(active);
    sel = {std::min(anchor, active), std::max(anchor, active) - std::min(anchor, active)};
  }

 private:
  std::vector<std::size_t> stops() const { return graphemetest::Rules::shared().stops(text); }
  std::size_t before(std::size_t at) const {
    std::size_t best = 0;
    for (std::size_t s : stops())
      if (s < at) best = s;
    return best;
  }
  std::size_t after(std::size_t at) const {
    const auto all = stops();
    for (std::size_t s : all)
      if (s > at) return s;
    return all.back();
  }
  std::size_t atOrAfter(std::size_t at) const {
    const auto all = stops();
    for (std::size_t s : all)
      if (s >= at) return s;
    return all.back();
  }
  // The index of the code point at UTF-16 offset `units`.
  std::size_t index(std::size_t units) const {
    std::size_t i = 0, u = 0;
    while (i < text.size() && u < units) u += text[i++] > 0xFFFF ? 2 : 1;
    return i;
  }
  void replace(NSRange r, const std::u32string& with) {
    text = text.substr(0, index(r.location)) + with + text.substr(index(r.location + r.length));
    std::size_t added = 0;
    for (char32_t c : with) added += c > 0xFFFF ? 2 : 1;
    sel = {atOrAfter(r.location + added), 0};
    anchor = sel.location;
  }
};

// Joiners and non-joiners, viramas and vowel signs, Hangul jamo and syllables, regional
// indicators, emoji with skin tones and variation selectors, Thai and Lao AM, a prepended mark,
// Hebrew points, combining accents, a Bengali consonant and virama, and plain letters, digits,
// punctuation and spaces.
inline const char32_t kPalette[] = {U'a',    U' ',    U'7',    U':',     0x0301,  0x0915,  0x094D, 0x093F,
                                    0x200D,  0x200C,  0x1100,  0x1161,  0x11A8,  0xAC00,  0xAC01, 0x1F1E9,
                                    0x1F1EA, 0x1F1EB, 0x1F44D, 0x1F3FD, 0x2B1B,  0xFE0F,  0x0E17, 0x0E33,
                                    0x0EB3,  0x0600,  0x05D0,  0x05B8,  0x4F60,  0x1F468, 0x09B8, 0x09CD};

// Plays `sequences` random sequences of `steps` keys each into `field`, emptied before each; after
// each sequence `done` is called with the model of what the field should hold (to compare with
// what the field's owner made of it).
template <class Field, class Done>
void playRandomEdits(HeadlessHost& host, Field& field, unsigned seed, int sequences, int steps, Done done) {
  std::mt19937 random(seed);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < sequences; ++round) {
    field.setText("");
    ASSERT_TRUE(field.becomeFirstResponder());
    EditModel model;
    std::string log;
    for (int s = 0; s < steps; ++s) {
      const std::size_t what = pick(12);
      if (what < 6) {
        const char32_t c = kPalette[pick(std::size(kPalette))];
        std::string typed;
        platform::appendUTF8(typed, c);
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X ", static_cast<unsigned>(c));
        log += hex;
        host.type(typed);
        model.type(c);
      } else if (what == 6) {
        log += "Backspace ";
        host.pressKey(HeadlessHost::Key::Backspace);
        model.backspace();
      } else if (what == 7) {
        log += "Delete ";
        host.pressKey(HeadlessHost::Key::Delete);
        model.deleteForward();
      } else {
        const bool back = what % 2 == 0, shift = what >= 10;
        log += std::string(shift ? "Shift+" : "") + (back ? "Left " : "Right ");
        host.pressKey(back ? HeadlessHost::Key::Left : HeadlessHost::Key::Right, shift);
        model.move(back, shift);
      }
      if (field.text() != model.utf8() || field.selectedRange() != model.sel) {
        ADD_FAILURE() << "after " << log << "\n  holds \"" << field.text() << "\" selection "
                      << field.selectedRange().location << "+" << field.selectedRange().length << "\n  expected \""
                      << model.utf8() << "\" selection " << model.sel.location << "+" << model.sel.length;
        return;
      }
    }
    done(model, log);
  }
}

template <class Field>
void playRandomEdits(HeadlessHost& host, Field& field, unsigned seed, int sequences, int steps) {
  playRandomEdits(host, field, seed, sequences, steps, [](const EditModel&, const std::string&) {});
}

}  // namespace textedit
