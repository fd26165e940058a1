#pragma once
// Unicode's rules for user-perceived characters (extended grapheme clusters, UAX #29 rules GB3 to
// GB999), written out here from the rule text and fed with Unicode's own property files from
// Debian's unicode-data: an oracle for the text fields that shares nothing with the library they
// use. Offsets are in UTF-16 units.
//
// The rules are today's: with GB9c, which keeps an Indic conjunct (a consonant, a virama, a
// consonant: "क्क") one character. The property it reads (Indic_Conjunct_Break) came after the
// data Debian ships, so it is derived here as the rule's text defines it: linkers are the viramas
// of Bengali, Devanagari, Gujarati, Malayalam, Oriya and Telugu, consonants those scripts'
// consonants, and what may stand between them the extending marks of a nonzero combining class
// and the zero-width joiner.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace graphemetest {

enum class Gcb { Other, CR, LF, Control, Extend, ZWJ, RI, Prepend, SpacingMark, L, V, T, LV, LVT };

class Rules {
 public:
  static const Rules& shared() {
    static const Rules rules;
    return rules;
  }
  bool loaded() const { return !gcb_.empty() && !pictographic_.empty(); }

  // The boundaries of `text` (code points), in UTF-16 units, 0 and the length included.
  std::vector<std::size_t> stops(const std::u32string& text) const {
    std::vector<std::size_t> out{0};
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i > 0 && breaksBefore(text, i)) out.push_back(units);
      units += text[i] > 0xFFFF ? 2 : 1;
    }
    if (!text.empty()) out.push_back(units);
    return out;
  }

 private:
  Rules() {
    read("/usr/share/unicode/auxiliary/GraphemeBreakProperty.txt", [&](uint32_t cp, const std::string& v) {
      static const std::unordered_map<std::string, Gcb> names = {
          {"CR", Gcb::CR},         {"LF", Gcb::LF},          {"Control", Gcb::Control},
          {"Extend", Gcb::Extend}, {"ZWJ", Gcb::ZWJ},        {"Regional_Indicator", Gcb::RI},
          {"Prepend", Gcb::Prepend}, {"SpacingMark", Gcb::SpacingMark}, {"L", Gcb::L},
          {"V", Gcb::V},           {"T", Gcb::T},            {"LV", Gcb::LV},
          {"LVT", Gcb::LVT}};
      if (auto it = names.find(v); it != names.end()) gcb_[cp] = it->second;
    });
    read("/usr/share/unicode/emoji/emoji-data.txt", [&](uint32_t cp, const std::string& v) {
      if (v == "Extended_Pictographic") pictographic_[cp] = true;
    });
    auto linkingScript = [](uint32_t cp) {
      return (cp >= 0x0900 && cp <= 0x097F) || (cp >= 0x0980 && cp <= 0x09FF) || (cp >= 0x0A80 && cp <= 0x0AFF) ||
             (cp >= 0x0B00 && cp <= 0x0B7F) || (cp >= 0x0C00 && cp <= 0x0C7F) || (cp >= 0x0D00 && cp <= 0x0D7F);
    };
    read("/usr/share/unicode/IndicSyllabicCategory.txt", [&](uint32_t cp, const std::string& v) {
      if (!linkingScript(cp)) return;
      if (v == "Virama") linker_[cp] = true;
      if (v == "Consonant") consonant_[cp] = true;
    });
    // The canonical combining class, the fourth field of UnicodeData.txt.
    std::ifstream data("/usr/share/unicode/UnicodeData.txt");
    for (std::string line; std::getline(data, line);) {
      std::istringstream fields(line);
      std::string code, name, category, ccc;
      std::getline(fields, code, ';');
      std::getline(fields, name, ';');
      std::getline(fields, category, ';');
      std::getline(fields, ccc, ';');
      if (!ccc.empty() && ccc != "0") combining_[static_cast<char32_t>(std::stoul(code, nullptr, 16))] = true;
    }
  }
  template <class F>
  static void read(const char* path, F&& take) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      line = line.substr(0, line.find('#'));
      const auto semi = line.find(';');
      if (semi == std::string::npos) continue;
      std::string range = line.substr(0, semi), value = line.substr(semi + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      const auto dots = range.find("..");
      const uint32_t first = std::stoul(range, nullptr, 16);
      const uint32_t last = dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
      for (uint32_t cp = first; cp <= last; ++cp) take(cp, value);
    }
  }
  Gcb of(char32_t c) const {
    auto it = gcb_.find(c);
    return it == gcb_.end() ? Gcb::Other : it->second;
  }
  bool pictographic(char32_t c) const { return pictographic_.count(c) > 0; }

  bool breaksBefore(const std::u32string& s, std::size_t i) const {
    const Gcb a = of(s[i - 1]), b = of(s[i]);
    if (a == Gcb::CR && b == Gcb::LF) return false;                                             // GB3
    if (a == Gcb::Control || a == Gcb::CR || a == Gcb::LF) return true;                         // GB4
    if (b == Gcb::Control || b == Gcb::CR || b == Gcb::LF) return true;                         // GB5
    if (a == Gcb::L && (b == Gcb::L || b == Gcb::V || b == Gcb::LV || b == Gcb::LVT)) return false;  // GB6
    if ((a == Gcb::LV || a == Gcb::V) && (b == Gcb::V || b == Gcb::T)) return false;            // GB7
    if ((a == Gcb::LVT || a == Gcb::T) && b == Gcb::T) return false;                            // GB8
    if (b == Gcb::Extend || b == Gcb::ZWJ) return false;                                        // GB9
    if (b == Gcb::SpacingMark) return false;                                                    // GB9a
    if (a == Gcb::Prepend) return false;                                                        // GB9b
    if (consonant_.count(s[i])) {                                                               // GB9c
      bool linked = false;
      std::size_t k = i;
      for (; k > 0; --k) {
        const char32_t c = s[k - 1];
        if (linker_.count(c)) linked = true;
        else if (!(c == 0x200D || (of(c) == Gcb::Extend && combining_.count(c)))) break;
      }
      if (linked && k > 0 && consonant_.count(s[k - 1])) return false;
    }
    if (a == Gcb::ZWJ && pictographic(s[i])) {                                                  // GB11
      std::size_t k = i - 1;
      while (k > 0 && of(s[k - 1]) == Gcb::Extend) --k;
      if (k > 0 && pictographic(s[k - 1])) return false;
    }
    if (a == Gcb::RI && b == Gcb::RI) {  // GB12, GB13: pairs from the start of a run
      std::size_t run = 0;
      for (std::size_t k = i; k > 0 && of(s[k - 1]) == Gcb::RI; --k) ++run;
      return run % 2 == 0;
    }
    return true;  // GB999
  }

  std::unordered_map<char32_t, Gcb> gcb_;
  std::unordered_map<char32_t, bool> pictographic_, linker_, consonant_, combining_;
};

}  // namespace graphemetest
