/*
 * Fixes how a single reader treats text after '&' under XML, HTML text and HTML attribute rules.
 * The first test runs a table through readCharacterReference and compares the appended characters,
 * the status and the length. The second decodes whole texts, where references that are not read
 * stay as written, and adds long inputs full of failed matches.
 */
#include "platform/foundation/CharacterReferences.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

using Status = CharacterReference::Status;
constexpr auto XML = CharacterReferenceRules::XML;
constexpr auto Text = CharacterReferenceRules::HTMLText;
constexpr auto Attribute = CharacterReferenceRules::HTMLAttribute;

// One reader, three rule sets: what each reads at a '&', how many bytes it takes, and what XML
// refuses.
TEST(CharacterReferences, ReadAsXMLOrHTMLReadsThem) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    CharacterReferenceRules rules;
    // Empty for a reference that is not read. In "&notit;" only the old name "&not" is read, and
    // "it;" is left for the caller.
    std::string text, read;  // read: the characters appended
    // XML tells its refusals apart as UnknownName, Unterminated or BadNumber, while the HTML rows
    // answer NotAReference, since there a stray '&' is ordinary text. The XML row 4294967361 is
    // 2^32 + 65: cut to 32 bits it would wrongly read as "A".
    Status status;
    // Bytes counted from the '&'. A reference that is read includes its ';' if it has one. XML
    // refusals also have a length: "&eacute;" gives 8 with its ';', while "&#x110000;" gives 9,
    // stopping before it. NotAReference gives 0, so a caller that steps by length must move past
    // the '&' itself.
    size_t length;
  } cases[] = {
      {"XML: one of its five names", XML, "&quot;x", "\"", Status::Read, 6},
      {"XML: numbers, hex in either case", XML, "&#x4a;&#X4A;", "J", Status::Read, 6},
      {"XML: leading zeros", XML, "&#0000000065;", "A", Status::Read, 13},
      {"XML: an HTML name is unknown", XML, "&eacute;", "", Status::UnknownName, 8},
      {"XML: a name without ';'", XML, "&amp x", "", Status::Unterminated, 4},
      {"XML: a '&' at the end", XML, "&", "", Status::Unterminated, 1},
      {"XML: no digits", XML, "&#;", "", Status::BadNumber, 2},
      {"XML: past U+10FFFF", XML, "&#x110000;", "", Status::BadNumber, 9},
      {"XML: a number past 32 bits", XML, "&#4294967361;", "", Status::BadNumber, 12},
      {"XML: 0 is the replacement mark", XML, "&#0;", fffd, Status::Read, 4},
      {"HTML: a name of the standard's list", Text, "&eacute;t", "\xC3\xA9", Status::Read, 8},
      {"HTML: two characters", Text, "&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8", Status::Read, 15},
      {"HTML: the longest name that fits", Text, "&notin;", "\xE2\x88\x89", Status::Read, 7},
      {"HTML: an old name without ';'", Text, "&notit;", "\xC2\xAC", Status::Read, 4},
      {"HTML: names have case", Text, "&EACUTE;", "", Status::NotAReference, 0},
      {"HTML: an unknown name", Text, "&bogus;", "", Status::NotAReference, 0},
      {"HTML: a name that only starts like one", Text, "&cop", "", Status::NotAReference, 0},
      {"HTML: numbers without ';'", Text, "&#65x", "A", Status::Read, 4},
      {"HTML: no digits", Text, "&#x;", "", Status::NotAReference, 0},
      {"HTML: 0, surrogates and past U+10FFFF", Text, "&#0;", fffd, Status::Read, 4},
      {"HTML: a surrogate", Text, "&#xDFFF;", fffd, Status::Read, 8},
      {"HTML: a huge number", Text, "&#99999999999999999999;", fffd, Status::Read, 23},
      {"HTML: a noncharacter is kept", Text, "&#xFFFE;", "\xEF\xBF\xBE", Status::Read, 8},
      {"HTML: 0x80..0x9F as windows-1252", Text, "&#x80;", "\xE2\x82\xAC", Status::Read, 6},
      {"HTML: a C1 number windows-1252 leaves", Text, "&#x81;", "\xC2\x81", Status::Read, 6},
      {"HTML attribute: an old name before '='", Attribute, "&copy=2", "", Status::NotAReference, 0},
      {"HTML attribute: an old name before a letter", Attribute, "&copyx", "", Status::NotAReference, 0},
      {"HTML attribute: an old name before another mark", Attribute, "&copy&", "\xC2\xA9", Status::Read, 5},
      {"HTML attribute: a name with ';'", Attribute, "&copy;=2", "\xC2\xA9", Status::Read, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts non-empty to show that the reader appends and leaves earlier text alone; after a
    // refusal only the "<" remains.
    std::string out = "<";
    const CharacterReference r = readCharacterReference(c.text, 0, c.rules, out);
    EXPECT_EQ(out, "<" + c.read);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.length, c.length);
  }
}

TEST(CharacterReferences, DecodeWholeTexts) {
  // Unknown names and a '&' before a space or at the end pass through unchanged, while the
  // references around them are still decoded.
  EXPECT_EQ(decodeCharacterReferences("a &amp; b &lt; &unknown; &#x41; & end &", CharacterReferenceRules::HTMLText),
            "a & b < &unknown; A & end &");
  // In an attribute "&copy" before '=' is kept, so a query string in a link survives, while
  // "&amp;" is still decoded.
  EXPECT_EQ(decodeCharacterReferences("?a=1&copy=2&amp;c", CharacterReferenceRules::HTMLAttribute), "?a=1&copy=2&c");
  // XML keeps what it refuses as written.
  EXPECT_EQ(decodeCharacterReferences("&amp;&nbsp;&#x110000;", CharacterReferenceRules::XML), "&&nbsp;&#x110000;");
  // A body of '&'s and near-names reads in one pass (a name is looked for 32 bytes at most).
  const std::string many(200000, '&');
  EXPECT_EQ(decodeCharacterReferences(many, CharacterReferenceRules::HTMLText), many);
  std::string nearNames;
  // Each piece is 31 bytes and stops one letter short of a real name, so every lookup fails only
  // after a long partial match.
  for (int i = 0; i < 20000; ++i) nearNames += "&CounterClockwiseContourIntegra";
  EXPECT_EQ(decodeCharacterReferences(nearNames, CharacterReferenceRules::HTMLText), nearNames);
}

}  // namespace
