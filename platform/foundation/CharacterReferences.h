#pragma once
// Character references (&amp; &#233; &#xE9; &eacute;) read as XML or as HTML reads them: one
// reader for the property lists, the web view and the mail body, their rules as an argument.
//
// - XML: the five names (amp lt gt quot apos) and numbers, each ended by ';'; anything else after
//   a '&' makes the document malformed, and so does a number past U+10FFFF.
// - HTML (the standard's tokenizer): the standard's 2,231 names, the longest one that the text
//   starts with (some old ones without their ';': "&copy 2024"); numbers with or without ';',
//   0x80..0x9F read as windows-1252 does ("&#x80;" is the euro sign). Nothing is malformed: what
//   is no reference is text. In an attribute's value, a name without ';' that a letter, digit or
//   '=' follows is text too ("?a=1&copy=2" keeps its "&copy").
// Numbers become UTF-8 through appendUTF8: 0, surrogates and numbers past U+10FFFF as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

enum class CharacterReferenceRules { XML, HTMLText, HTMLAttribute };

struct CharacterReference {
  enum class Status {
    Read,              // `length` bytes were a reference; its text was appended
    NotAReference,     // HTML: the '&' is text (nothing appended, `length` 0)
    UnknownName,       // XML: a name that is not one of the five
    Unterminated,      // XML: no ';' after the name or number
    BadNumber,         // XML: no digits, or past U+10FFFF
  };
  Status status = Status::NotAReference;
  size_t length = 0;
};

// Reads the reference starting at text[at] (which is '&') and appends its text to `out`.
CharacterReference readCharacterReference(std::string_view text, size_t at, CharacterReferenceRules rules,
                                          std::string& out);
// `text` with its references replaced by their text; XML's malformed ones are kept as written.
std::string decodeCharacterReferences(std::string_view text, CharacterReferenceRules rules);

}  // namespace platform
