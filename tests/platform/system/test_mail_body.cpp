// The mail body as a reader reads its HTML, and the composer written in key by key: what the
// composer shows is what a conforming reader (gumbo, see support/html_reader.h) shows of the
// message it writes, typed spaces and line breaks included; and its blank lines are a line high.
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/UIFont.h"
#include "platform/system/Mail.h"
#include "platform/ui/host.h"
#include "support/html_reader.h"
#include "support/mail_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace platform;
using htmltest::readerTextOf;
using htmltest::withPlainSpaces;

namespace mailbodytest {
namespace {

// Whether `text` is well-formed UTF-8.
bool isUTF8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// A composer for the body, on a headless screen, with the typing in the body.
struct Composer {
  explicit Composer(const std::string& body, bool html, double scale = 1.0) : host(CGSizeMake(320, 568), scale) {
    mail = std::make_shared<MFMailComposeViewController>();
    mail->setToRecipients({"friend@example.com"});
    mail->setSubject("Hello");
    mail->setMessageBody(body, html);
    host.setRootViewController(mail);
    host.wait(0.1);
  }
  std::shared_ptr<UITextView> body() const { return mail->bodyView(); }
  TextStyle style() const { return {body()->font(), NSLineBreakByWordWrapping, NSTextAlignmentLeft, 0}; }
  double textWidth() const { return body()->bounds().size.width - 16; }
  // The window point of the caret place before byte `at` of the shown text (at its line's
  // middle); `pastLineEnd`: to the right of the line's end instead.
  CGPoint pointOf(size_t at, bool pastLineEnd = false) const {
    const CGRect caret = caretRectInText(body()->text(), at, style(), textWidth());
    const CGPoint inBody = CGPointMake(8 + caret.origin.x + (pastLineEnd ? 40 : 0),
                                       8 + caret.origin.y + caret.size.height / 2);
    return body()->convertPoint(inBody, static_cast<const UIView*>(nullptr));
  }
  // A person's tap that puts the caret before byte `at` of the shown text.
  void tapAt(size_t at) {
    const std::string& text = body()->text();
    const bool lineEnd = at == text.size() || text[at] == '\n';
    host.tap(pointOf(at, lineEnd && at > 0 && text[at - 1] != '\n'));
  }
  // Send, and the body part of the message written.
  mailtest::MailPart send() {
    host.tapView(mail->sendButton());
    const std::string path = mail->lastMessagePath();
    EXPECT_FALSE(path.empty());
    const auto text = stringWithContentsOfFile(path);
    const auto message = text ? mailtest::readMail(*text) : std::nullopt;
    EXPECT_TRUE(message && message->body());
    return message && message->body() ? *message->body() : mailtest::MailPart{};
  }
  HeadlessHost host;
  std::shared_ptr<MFMailComposeViewController> mail;
};

class MailComposerTyping : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorandel-mail-XXXXXX").string();
    home_ = mkdtemp(pattern.data());
    setenv("VORANDEL_HOME", home_.c_str(), 1);
    unsetenv("VORANDEL_OUTBOX");
  }
  void TearDown() override {
    RunLoop::main().reset();
    unsetenv("VORANDEL_HOME");
    std::filesystem::remove_all(home_);
  }
  std::string home_;
};

// ---- the reader -----------------------------------------------------------------------------------

// Markup read as the HTML standard's tokenizer reads it, each case checked against the
// conforming parser as well.
TEST(MailReader, ReadsMarkupAsTheStandardTokenizerDoes) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string html, text;
  } cases[] = {
      {"a '<' before a space is text", "a < b > c", "a < b > c"},
      {"a '<' before a digit is text", "1<2 and 3>2", "1<2 and 3>2"},
      {"'<' before '=' and at the end", "x <= y <", "x <= y <"},
      {"the empty comment <!-->", "a<!-->b<p>after</p>", "ab\nafter"},
      {"the empty comment <!--->", "a<!--->b", "ab"},
      {"dashes inside a comment", "a<!-- -- -->b", "ab"},
      {"a comment ended by --!>", "a<!-- x --!>b", "ab"},
      {"a comment left open hides the rest", "a<!-- b", "a"},
      {"a processing instruction is a bogus comment", "a<?php echo 1; ?>b", "ab"},
      {"an end tag that is no tag", "a</ b>c</>d", "acd"},
      {"a doctype and CDATA show nothing", "<!DOCTYPE html>a<![CDATA[x]]>b", "ab"},
      {"a tag left open at the end is dropped", "tail <a href=\"x", "tail"},
      {"named references of the standard's list", "&eacute;t&eacute; &Auml; &hellip; &NotEqualTilde;",
       "\xC3\xA9t\xC3\xA9 \xC3\x84 \xE2\x80\xA6 \xE2\x89\x82\xCC\xB8"},
      {"old names without ';', the longest that fits", "&copy 2024 &notit; &ampx", "\xC2\xA9 2024 \xC2\xACit; &x"},
      {"unknown names stay", "&bogus; &Eacute2 &", "&bogus; \xC3\x89" "2 &"},
      {"numbers", "&#65;&#x42;&#X43;&#68", "ABCD"},
      {"numbers that are no character", "&#0;|&#xD800;|&#x110000;|&#99999999999;", fffd + "|" + fffd + "|" + fffd + "|" + fffd},
      {"numbers read as windows-1252", "&#x80;&#150;", "\xE2\x82\xAC\xE2\x80\x93"},
      {"a number without digits is text", "&#; &#x; &#xg;", "&#; &#x; &#xg;"},
      {"references to white space fold as white space", "a&#32;&#32; &Tab;b", "a b"},
      {"a script's text, escapes and all", "a<script><!--<script></script>x</script>y", "ay"},
      {"a style's and a title's text", "<title>T &amp; U</title><style>p{}</style>body", "body"},
      {"a text area's text shows, tags and all", "<textarea><b>t&amp;</b></textarea>", "<b>t&</b>"},
      {"quotes in text mean nothing", "it's \"a < b's\" > c", "it's \"a < b's\" > c"},
      {"</br> is a line break", "a</br>b", "a\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mailDisplayTextOfHTML(c.html).text, c.text);
    EXPECT_EQ(readerTextOf(c.html), c.text) << "(the conforming parser)";
  }
  // An attribute keeps an old name that a letter, digit or '=' follows.
  const auto link = mailDisplayTextOfHTML("<a href=\"https://s.example/?a=1&copy=2&amp;b&copy;\">x</a>");
  ASSERT_EQ(link.links.size(), 1u);
  EXPECT_EQ(link.links[0].href, "https://s.example/?a=1&copy=2&b\xC2\xA9");
}

// A start tag of 80,000 different attributes (0.7 MB) is read in one pass, its attributes only
// where a link's address is asked for: the href after them is found, the first of a repeated
// name winning whatever its case, its references decoded, and the tag's text kept.
TEST(MailReader, ATagOfManyAttributesIsReadInOnePassAndItsFirstHrefWins) {
  std::string html = "<p>Kept</p><a";
  for (int i = 0; i < 80000; ++i) html += " a" + std::to_string(i) + "=1";
  html += " HREF='https://s.example/?a=1&amp;b' href=https://other.example/>link</a> after";
  const MailDisplayText shown = mailDisplayTextOfHTML(html);
  EXPECT_EQ(shown.text, "Kept\nlink after");
  ASSERT_EQ(shown.links.size(), 1u);
  EXPECT_EQ(shown.links[0].href, "https://s.example/?a=1&b");
  EXPECT_EQ(shown.text.substr(shown.links[0].begin, shown.links[0].end - shown.links[0].begin), "link");
}

// Every name of the standard's list (the generated table) reads as the conforming parser reads
// it, with and without its ';' where the list allows both.
TEST(MailReader, EveryNamedReferenceReadsAsTheConformingParserReadsIt) {
  static const std::pair<std::string_view, std::string_view> names[] = {
#include "platform/foundation/HTMLNamedReferences.inc"
  };
  ASSERT_EQ(std::size(names), 2231u);
  for (const auto& [name, text] : names) {
    const std::string html = "x&" + std::string(name) + "1";
    EXPECT_EQ(mailDisplayTextOfHTML(html).text, readerTextOf(html)) << name;
  }
}

// Random markup made of the pieces that steer the tokenizer reads as the conforming parser
// reads it.
TEST(MailReader, AgreesWithAConformingParserOnRandomMarkup) {
  int disagreements = 0;
  for (int round = 0; round < 3000 && disagreements < 5; ++round) {
    const std::string html = htmltest::randomTokenizerMarkup(round, 1 + round % 40);
    const std::string ours = mailDisplayTextOfHTML(html).text, theirs = readerTextOf(html);
    if (ours != theirs) ++disagreements;
    EXPECT_EQ(ours, theirs) << "markup: " << html;
  }
}

// ---- typing and deleting --------------------------------------------------------------------------

// Random numbers below n. A series of our own rather than a standard distribution, whose numbers
// differ between standard libraries: a failing body is made again from its seed on any machine.
class Picks {
 public:
  explicit Picks(uint32_t seed) : x_(seed) {}
  uint32_t operator()(uint32_t n) {
    x_ = x_ * 1664525u + 1013904223u;
    return (x_ >> 8) % n;
  }
  // `start`, then `count` pieces picked from `pieces`.
  template <size_t N>
  std::string markup(std::string start, const char* const (&pieces)[N], uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) start += pieces[(*this)(N)];
    return start;
  }

 private:
  uint32_t x_;
};

// One step of an edit: keys typed at the caret, a backspace, or a deletion of shown text.
struct Step {
  enum { Type, Backspace, Delete } kind;
  std::string text;  // Type: the keys; Delete: the shown text to delete (its first occurrence)
};

// Makes the steps from caret `at` (bytes of the shown text), one key at a time. Each key lands at
// the caret and the caret stands after it; a deletion leaves the caret where the deleted text
// began (spaces compared as a reader compares them). Returns the caret.
size_t edit(MailBodyText& body, size_t at, const std::vector<Step>& steps) {
  size_t caret = at;
  for (const auto& step : steps) {
    switch (step.kind) {
      case Step::Type:
        for (size_t k = 0; k < step.text.size();) {
          size_t e = k + 1;  // one character a key
          while (e < step.text.size() && (static_cast<unsigned char>(step.text[e]) & 0xC0) == 0x80) ++e;
          const std::string key = step.text.substr(k, e - k);
          k = e;
          const std::string shown = body.shown().text;
          std::string expected = withPlainSpaces(shown);
          const size_t plainCaret = withPlainSpaces(shown.substr(0, caret)).size();
          expected.insert(plainCaret, key);
          caret = body.replace(caret, caret, key);
          EXPECT_EQ(withPlainSpaces(body.shown().text), expected) << "typing '" << key << "' into " << shown;
          EXPECT_EQ(withPlainSpaces(body.shown().text.substr(0, caret)).size(), plainCaret + key.size());
        }
        break;
      case Step::Backspace: {
        // The character before the caret goes, or, where it is the markup's own (a paragraph's
        // line break, a bullet), stays with the caret before it.
        size_t from = caret - 1;
        while (from > 0 && (static_cast<unsigned char>(body.shown().text[from]) & 0xC0) == 0x80) --from;
        const std::string shown = body.shown().text;
        const size_t plainFrom = withPlainSpaces(shown.substr(0, from)).size();
        const std::string deleted = withPlainSpaces(shown.substr(0, from) + shown.substr(caret));
        caret = body.replace(from, caret, "");
        const std::string after = withPlainSpaces(body.shown().text);
        if (after != withPlainSpaces(shown)) {
          EXPECT_EQ(after, deleted) << "backspace in " << shown;
        }
        EXPECT_EQ(withPlainSpaces(body.shown().text.substr(0, caret)).size(), plainFrom);
        break;
      }
      case Step::Delete: {
        const size_t from = body.shown().text.find(step.text);
        if (from == std::string::npos) {
          ADD_FAILURE() << "no \"" << step.text << "\" in " << body.shown().text;
          return caret;
        }
        const size_t plainFrom = withPlainSpaces(body.shown().text.substr(0, from)).size();
        caret = body.replace(from, from + step.text.size(), "");
        EXPECT_EQ(withPlainSpaces(body.shown().text.substr(0, caret)).size(), plainFrom);
        break;
      }
    }
  }
  return caret;
}

// An edit of a body from a caret, and what it writes and shows.
struct EditCase {
  const char* what;
  std::string body;
  size_t at;  // where the caret starts, in bytes of the shown text
  std::vector<Step> steps;
  std::string source, shown;
};

// Makes the case's edit: what it writes, what the composer shows, and what the conforming
// reader shows of what it writes. Returns the body edited.
MailBodyText expectEdit(const EditCase& c) {
  SCOPED_TRACE(c.what);
  MailBodyText body(c.body, true);
  edit(body, c.at, c.steps);
  EXPECT_EQ(body.source(), c.source);
  EXPECT_EQ(body.shown().text, c.shown);
  EXPECT_EQ(withPlainSpaces(readerTextOf(body.source())), withPlainSpaces(c.shown)) << "(the conforming parser)";
  return body;
}

// What typing and deleting write, key by key: a space a reader would fold is written &nbsp;
// until a letter follows it, a line break at a paragraph's end is two <br> until the line has
// something on it, and what a deletion leaves next to it shows as before. The caret stands after
// what was typed; the composer shows what the reader shows.
TEST(MailBody, TypedSpacesAndLineBreaksAreWrittenSoThatTheyShow) {
  const std::string nbsp = "\xC2\xA0";
  const EditCase cases[] = {
      {"a space at a paragraph's end, then words", "<p>Hi</p>", 2, {{Step::Type, " you all"}}, "<p>Hi you all</p>", "Hi you all"},
      {"a space at the end stays &nbsp; while nothing follows", "<p>Hi</p>", 2, {{Step::Type, " "}}, "<p>Hi&nbsp;</p>",
       "Hi" + nbsp},
      {"a space before a <br>", "Hi<br>there", 2, {{Step::Type, " all"}}, "Hi all<br>there", "Hi all\nthere"},
      {"a space before white space and a <br>", "<p>Hi <br>there</p>", 2, {{Step::Type, " all"}}, "<p>Hi all <br>there</p>",
       "Hi all\nthere"},
      {"a space before a space", "a b", 1, {{Step::Type, " "}}, "a&nbsp; b", "a" + nbsp + " b"},
      {"two spaces at the end", "<p>Hi</p>", 2, {{Step::Type, "  x"}}, "<p>Hi&nbsp; x</p>", "Hi" + nbsp + " x"},
      {"a space at a line's start stays &nbsp;", "<p>Hi</p>", 0, {{Step::Type, " x"}}, "<p>&nbsp;xHi</p>", nbsp + "xHi"},
      {"a space before a list item's end", "<ul><li>a</li><li>b</li></ul>", 5, {{Step::Type, " c"}},
       "<ul><li>a c</li><li>b</li></ul>", "\xE2\x80\xA2 a c\n\xE2\x80\xA2 b"},
      {"a line break at a paragraph's end, then a word", "<p>One</p><p>Two</p>", 3, {{Step::Type, "\nx"}},
       "<p>One<br>x<br></p><p>Two</p>", "One\nx\nTwo"},
      {"a line break at a paragraph's end shows its empty line", "<p>One</p><p>Two</p>", 3, {{Step::Type, "\n"}},
       "<p>One<br><br></p><p>Two</p>", "One\n\nTwo"},
      {"a space typed before a line break", "<p>a</p>", 1, {{Step::Type, " \nb"}}, "<p>a&nbsp;<br>b</p>", "a" + nbsp + "\nb"},
      {"a line break typed before a space keeps the space in sight", "<p>Bye now</p>", 3, {{Step::Type, "\nyou"}},
       "<p>Bye<br>you now</p>", "Bye\nyou now"},
      {"a line break typed after a space keeps the space in sight", "<p>a b</p>", 2, {{Step::Type, "\nc"}},
       "<p>a&nbsp;<br>cb</p>", "a" + nbsp + "\ncb"},
      {"... after two spaces both", "<p>a&nbsp; b</p>", 4, {{Step::Type, "\n"}}, "<p>a&nbsp;&nbsp;<br>b</p>",
       "a" + nbsp + nbsp + "\nb"},
      {"... after a space that a tag follows", "<p>a <i>b</i></p>", 2, {{Step::Type, "\n"}},
       "<p>a&nbsp;<br><i>b</i></p>", "a" + nbsp + "\nb"},
      {"backspace over a word keeps the space before it", "<p>Hi</p>", 2,
       {{Step::Type, " you"}, {Step::Backspace, ""}, {Step::Backspace, ""}, {Step::Backspace, ""}}, "<p>Hi&nbsp;</p>",
       "Hi" + nbsp},
      {"... and a word typed after it joins with a plain space", "<p>Hi</p>", 2,
       {{Step::Type, " you"}, {Step::Backspace, ""}, {Step::Backspace, ""}, {Step::Backspace, ""}, {Step::Type, "x"}},
       "<p>Hi x</p>", "Hi x"},
      {"deleting a word between spaces keeps both", "<p>a b c</p>", 0, {{Step::Delete, "b"}}, "<p>a&nbsp; c</p>",
       "a" + nbsp + " c"},
      {"deleting a line's first word keeps the space after it", "<p>a b</p>", 0, {{Step::Delete, "a"}}, "<p>&nbsp;b</p>",
       nbsp + "b"},
      {"deleting the only word of a line keeps the line", "<p>Hi<br>x</p><p>Two</p>", 0, {{Step::Delete, "x"}},
       "<p>Hi<br><br></p><p>Two</p>", "Hi\n\nTwo"},
      {"typing over a selection", "<p>Hello there</p>", 0, {{Step::Delete, "Hello"}, {Step::Type, "Bye"}},
       "<p>Bye there</p>", "Bye there"},
      {"deleting a quote in text makes no tag", "<p>a < b's > c</p>", 0, {{Step::Delete, "'"}}, "<p>a < bs > c</p>",
       "a < bs > c"},
  };
  for (const auto& c : cases) expectEdit(c);
}

// A link whose words are all deleted leaves the markup whole (its <a> and </a> with it): the
// composer and the reader show nothing of it, not its address, and what is typed afterwards is
// plain text where the caret stands. A link the body was given empty shows nothing either, and
// typing next to it stays outside it; a link that keeps a letter stays a link.
TEST(MailBody, DeletingALinksWordsRemovesTheLink) {
  const std::string nbsp = "\xC2\xA0";
  const std::string store = "<a href=\"https://s.example/app\">";
  const std::pair<EditCase, size_t> cases[] = {  // the edit, and the links it leaves
      {{"backspace over the words, then typing", store + "Get</a>", 3,
       {{Step::Backspace, ""}, {Step::Backspace, ""}, {Step::Backspace, ""}, {Step::Type, "Hello there"}}, "Hello there",
       "Hello there"}, 0},
      {{"the words deleted at once, between words", "<p>Go " + store + "here</a> now</p>", 0, {{Step::Delete, "here"}},
       "<p>Go&nbsp; now</p>", "Go" + nbsp + " now"}, 0},
      {{"styled words", "<p>" + store + "<b>ab</b></a>c</p>", 0, {{Step::Delete, "ab"}}, "<p>c</p>", "c"}, 0},
      {{"a link without its end tag", "<p>x " + store + "ab", 0, {{Step::Delete, "ab"}, {Step::Type, "y"}}, "<p>x y",
       "x y"}, 0},
      {{"the words and their neighbours deleted at once", "<p>a" + store + "b</a>c</p>", 0, {{Step::Delete, "abc"}},
       "<p></p>", ""}, 0},
      {{"one letter of two deleted: still a link", store + "ab</a>", 1, {{Step::Backspace, ""}}, store + "b</a>", "b"}, 1},
      {{"a link given empty shows nothing", "<p>" + store + "</a></p>", 0, {{Step::Type, "Hi"}},
       "<p>Hi" + store + "</a></p>", "Hi"}, 0},
  };
  for (const auto& [c, links] : cases) {
    const MailBodyText body = expectEdit(c);
    EXPECT_EQ(body.shown().links.size(), links) << c.what;
    EXPECT_EQ(mailDisplayTextOfHTML(body.source()).text, c.shown) << c.what;
  }
}

// Typing at the start of a line whose markup starts with white space (an indented source) adds
// no space: the typed text goes after the white space the reader folds away (or, inside a
// link or such that the line's first letter starts, in place of it). A backspace there that
// joins the line to the one before leaves no space between them either.
TEST(MailBody, TypingAtTheStartOfAnIndentedLineAddsNoSpace) {
  const std::string nbsp = "\xC2\xA0", bullet = "\xE2\x80\xA2 ";
  const EditCase cases[] = {
      {"after a line break", "One<br>\n  Two", 4, {{Step::Type, "X"}}, "One<br>\n  XTwo", "One\nXTwo"},
      {"a paragraph's first line", "<p>\n  Hello</p>", 0, {{Step::Type, "X"}}, "<p>\n  XHello</p>", "XHello"},
      {"a division's first line", "<div>One</div>\n<div>\n\tTwo</div>", 4, {{Step::Type, "X"}}, "<div>One</div>\n<div>\n\tXTwo</div>",
       "One\nXTwo"},
      {"a list item's first line", "<ul>\n  <li>\n    Hi</li>\n</ul>", 4, {{Step::Type, "X"}}, "<ul>\n  <li>\n    XHi</li>\n</ul>",
       bullet + "XHi"},
      {"before a styled word", "One<br>\n  <b>Two</b>", 4, {{Step::Type, "X"}}, "One<br>\n  X<b>Two</b>", "One\nXTwo"},
      {"before a link's words", "One<br><a href=\"x\">\n  Two</a>", 4, {{Step::Type, "X"}}, "One<br>X<a href=\"x\">Two</a>", "One\nXTwo"},
      {"a space", "One<br>\n  Two", 4, {{Step::Type, " "}}, "One<br>\n  &nbsp;Two", "One\n" + nbsp + "Two"},
      {"words", "<p>\n  Hello</p>", 0, {{Step::Type, "Oh, "}}, "<p>\n  Oh, Hello</p>", "Oh, Hello"},
      {"a backspace joining the line to the one before", "One<br>\n  Two", 4, {{Step::Backspace, ""}}, "OneTwo", "OneTwo"},
  };
  for (const auto& c : cases) expectEdit(c);
  // Random bodies of indented lines, paragraphs, divisions and list items, with keys typed at
  // random line starts (and then anywhere) and lines joined by a backspace at their start: each
  // key shows where it was typed and nowhere else, a joined line shows no space between, in the
  // composer and in the conforming reader.
  // (Elements opened, not closed, where a closing tag without its start would be read by the
  // tree builder, which the composer leaves out.)
  static const char* const pieces[] = {"<br>",  "<br>\n  ",    "\n    ", "<p>",        "</p>", "<p>\n  ", "</p>\n",
                                       "<div>", "<div>\n\t",  "<li>",   "<li>\n   ", "<b>",  "</b>",     "<i> ",
                                       "</i>",  "word",        "two words", "&amp;",     "\xC3\xA9"};
  static const char* const keys[] = {"a", "Z", " ", "<", "&", "\xC3\xA9"};
  Picks next(4242);
  for (int round = 0; round < 200; ++round) {
    const std::string html = next.markup("<ul>", pieces, 2 + next(14));
    MailBodyText body(html, true);
    for (int typing = 0; typing < 6; ++typing) {
      // (Not next to a bullet, which is the list's own: typing before it moves it, and a
      // bullet shows its space once its item has words.)
      const std::string& shown = body.shown().text;
      const std::string dot = "\xE2\x80\xA2";
      std::vector<size_t> places, lineStarts, joins;
      for (size_t i = 0; i <= shown.size(); ++i) {
        if (i < shown.size() && (static_cast<unsigned char>(shown[i]) & 0xC0) == 0x80) continue;
        if (shown.compare(i, 3, dot) == 0 || (i >= 3 && shown.compare(i - 3, 3, dot) == 0)) continue;
        places.push_back(i);
        const size_t line = i >= 4 && shown.compare(i - 4, 4, bullet) == 0 ? i - 4 : i;
        if (line == 0 || shown[line - 1] == '\n') lineStarts.push_back(i);
        // (Not onto a bullet's line: its space shows once the item has words.)
        if (line == i && i > 0 && shown[i - 1] == '\n' && !(i >= 4 && shown.compare(i - 4, 3, dot) == 0)) joins.push_back(i);
      }
      if (places.empty()) break;
      const bool backspace = typing % 3 == 2 && !joins.empty();  // joins a line to the one before it
      const auto& from = backspace ? joins : typing < 4 && !lineStarts.empty() ? lineStarts : places;
      const size_t at = from[next(static_cast<uint32_t>(from.size()))];
      SCOPED_TRACE("body " + html + ", at " + std::to_string(at) + " of " + shown);
      if (!backspace) edit(body, at, {{Step::Type, keys[next(std::size(keys))]}});
      else edit(body, at, {{Step::Backspace, ""}});
      std::string after = body.shown().text;
      while (!after.empty() && after.back() == '\n') after.pop_back();  // a line break just typed at the end
      ASSERT_EQ(withPlainSpaces(after), withPlainSpaces(readerTextOf(body.source()))) << body.source();
    }
  }
}

// Random bodies, random typing (markup characters, spaces, line breaks, letters of several
// bytes) and random deletions: the editor never fails, never writes broken UTF-8, keeps every
// tag of the body but the line breaks it deletes, and shows what the conforming reader shows of
// what it wrote.
TEST(MailBody, RandomEditsKeepTheMarkupAndShowWhatTheReaderShows) {
  static const char* const pieces[] = {"<p>", "</p>", "<br>", "<b>", "</b>", "<div>", "<!-- c -->", "<!-->",
                                       "<script>x</script>", "word", " ", "  ", "\n", "&amp;", "&nbsp;", "&#x41;",
                                       "&eacute;", "\xE4\xB8\xAD", "<i>", "</i>", "a < b", "x's", "&",
                                       "<title>t</title>", "<textarea>t\n</textarea>", "<!--->", "<!-- -- -->",
                                       "&#x110000;", "&#0;", "&#99999999999;", "<", "</", "<b title='x"};
  static const char* const keys[] = {"a", "Z", " ", " ", "\n", "<", ">", "&", "\"", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  Picks next(12345);
  for (int round = 0; round < 300; ++round) {
    // (A paragraph first: the parser reads what follows in the body, whatever the edits.)
    const std::string html = next.markup("<p>Kept</p>", pieces, 1 + next(12));
    MailBodyText body(html, true);
    std::string edits;  // for a failure's message
    for (int edit = 0; edit < 12; ++edit) {
      const size_t size = body.shown().text.size();
      const size_t a = next(static_cast<uint32_t>(size + 1)), b = next(static_cast<uint32_t>(size + 1));
      const std::string typed = next(3) == 0 ? "" : keys[next(std::size(keys))];
      const size_t from = std::min(a, b), to = next(2) ? std::max(a, b) : std::min(a, b);
      const size_t caret = body.replace(from, to, typed);
      edits += "\n  [" + std::to_string(from) + ", " + std::to_string(to) + ") \"" + typed + "\" -> " + body.source();
      ASSERT_LE(caret, body.shown().text.size()) << html << edits;
      ASSERT_TRUE(isUTF8(body.source())) << html << edits;
      ASSERT_TRUE(isUTF8(body.shown().text)) << html << edits;
    }
    // The elements' start tags stay as they were, and no text became one.
    EXPECT_EQ(htmltest::elementTagsOf(body.source()), htmltest::elementTagsOf(html)) << html << edits;
    std::string shown = body.shown().text;
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();  // a line break just typed at the end
    EXPECT_EQ(withPlainSpaces(shown), withPlainSpaces(readerTextOf(body.source()))) << html << edits;
  }
}

// ---- the composer, key by key ------------------------------------------------------------------------

// The app's three bodies (the share screen's "\n\n" as HTML, the invitation's link, the
// feedback's plain text) and paragraphs, divisions, list items and line breaks: the person taps
// a place (a line's end, before a break, between words, a body's start or end) and types there
// one key at a time, then sends. The reader's text of the message is what the composer showed,
// which is the body's text with the typed words where they were typed; the written HTML keeps
// the typed words' plain spaces.
TEST_F(MailComposerTyping, TypedWordsReachTheReaderWhereTheyWereTyped) {
  const std::string store = "https://apps.vorandel.example/app/vorandel";
  struct Body {
    const char* what;
    std::string body;
    bool html;
  } bodies[] = {
      {"share screen", "\n\n", true},
      {"invitation", "<a href=\"" + store + "\">" + store + "</a>", true},
      {"feedback", "My suggestions for Vorandel:", false},
      {"paragraphs", "<p>Hi</p>\n<p>Bye now</p>", true},
      {"divisions", "<div>Hi</div><div>Bye now</div>", true},
      {"list items", "<ul>\n  <li>Hi</li>\n  <li>Bye now</li>\n</ul>", true},
      {"line breaks", "Hi<br>Bye now", true},
      {"a line break after white space", "<p>Hi <br>\n Bye now</p>", true},
  };
  struct Place {
    const char* what;
    std::string after;  // the caret goes after the first occurrence of this shown text ("" the start)
  } places[] = {
      {"a line's end, before a break", "Hi"},       {"between words", "Bye"},
      {"the body's end", "now"},                    {"the link's end", "vorandel/app/vorandel"},
      {"inside the link", "https://"},              {"the body's start", ""},
      {"between the feedback's words", "My"},       {"the feedback's end", "Vorandel:"},
  };
  const char* const typings[] = {" you all", "\nyou all", "Hi there, "};
  int ran = 0;
  for (const auto& b : bodies) {
    for (const auto& p : places) {
      for (const char* typed : typings) {
        Composer composer(b.body, b.html);
        const std::string before = composer.body()->text();
        const size_t found = p.after.empty() ? 0 : before.find(p.after);
        if (found == std::string::npos) continue;
        const size_t at = found + p.after.size();
        // Words typed at a line's start begin with a letter; elsewhere with a space or a break.
        const bool lineStart = at == 0 || before[at - 1] == '\n';
        if (before.compare(at, 3, "\xE2\x80\xA2") == 0) continue;  // before a bullet: the list's own
        if (lineStart != (typed[0] == 'H')) continue;
        SCOPED_TRACE(std::string(b.what) + ", " + p.what + ", typing \"" + typed + "\"");
        ++ran;
        composer.tapAt(at);
        composer.host.type(typed);
        const std::string expected = before.substr(0, at) + typed + before.substr(at);
        const std::string shown = composer.body()->text();
        EXPECT_EQ(withPlainSpaces(shown), withPlainSpaces(expected));
        const mailtest::MailPart written = composer.send();
        if (b.html) {
          EXPECT_EQ(written.contentType, "text/html");
          EXPECT_EQ(withPlainSpaces(readerTextOf(written.bytes)), withPlainSpaces(shown)) << written.bytes;
          // The words went in as typed: plain spaces between them, one <br> for the line break.
          std::string asWritten = replaceOccurrences(typed, "\n", "<br>");
          if (typed[0] == 'H') asWritten.pop_back();  // the last space stays &nbsp; or not, by what follows
          EXPECT_NE(written.bytes.find(asWritten), std::string::npos) << written.bytes;
        } else {
          EXPECT_EQ(written.bytes, expected);
        }
      }
    }
  }
  EXPECT_GT(ran, 40);
}

// The issue's own steps in the share screen's body: "Hi", Return, "there", then " all" at the
// end of the first line (a tap there) shows "Hi all" on the first line, in the composer and in
// the message.
TEST_F(MailComposerTyping, ASpaceTypedBeforeALineBreakStaysInTheShareBody) {
  Composer composer("\n\n", true);
  composer.host.type("Hi");
  composer.host.type("\n");
  composer.host.type("there");
  composer.tapAt(2);
  composer.host.type(" all");
  EXPECT_EQ(withPlainSpaces(composer.body()->text()), "Hi all\nthere");
  EXPECT_EQ(composer.body()->selectedRange().location, 6u);
  const mailtest::MailPart written = composer.send();
  EXPECT_EQ(written.bytes, "\n\nHi all<br>there");
  EXPECT_EQ(readerTextOf(written.bytes), "Hi all\nthere");
}

// A blank line in the body is drawn a line high, on screens of one, two and three pixels a
// point: the line after it starts two lines below the line before it, and the caret on the
// blank line stands there, as the text's layout measures them.
TEST_F(MailComposerTyping, ABlankLineIsDrawnALineHigh) {
  for (double scale : {1.0, 2.0, 3.0}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    Composer composer("\n\n", true, scale);
    composer.host.type("Hx\n\n");
    const auto body = composer.body();
    const CGRect shown = body->convertRect(body->bounds(), static_cast<const UIView*>(nullptr));
    // The rows (in points) of the caret's blue and of the letters' ink.
    const double step = 1.0 / scale;
    auto firstRow = [&](auto&& wanted, double from) {
      for (double y = from; y < shown.origin.y + 120; y += step)
        for (double xx = shown.origin.x + 4; xx < shown.origin.x + 60; xx += step)
          if (wanted(composer.host.pixelAt(xx + step / 2, y + step / 2))) return y;
      return -1.0;
    };
    auto isCaret = [](uint32_t p) { return (p & 0xFF) > 200 && ((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) < 130; };
    auto isInk = [](uint32_t p) { return (p & 0xFF) < 100 && ((p >> 16) & 0xFF) < 100; };
    // The layout's own line advance, from its two-line text.
    const double advance = caretRectInText("Hx\nHx", 3, composer.style(), composer.textWidth()).origin.y;
    ASSERT_GT(advance, 10);
    const double firstTop = firstRow(isInk, shown.origin.y);
    const double caretTop = firstRow(isCaret, shown.origin.y);
    ASSERT_GE(firstTop, 0);
    ASSERT_GE(caretTop, 0);
    EXPECT_NEAR(caretTop - shown.origin.y - 8, 2 * advance, 1.5);
    composer.host.type("Hx");
    const double thirdTop = firstRow(isInk, firstTop + advance + 2);
    ASSERT_GE(thirdTop, 0);
    EXPECT_NEAR(thirdTop - firstTop, 2 * advance, 1.5);
    EXPECT_EQ(composer.body()->text(), "Hx\n\nHx");
  }
}

// A letter typed before a character it joins with (a flag's first half before a lone second, a
// Hangul consonant before a syllable) makes one character of the two. The body put the caret back
// before what was typed, so the next letter went in ahead of it: "🇩🇪" typed before "🇫" went
// out as "🇪🇩🇫". The caret goes past the joined character, as in every other field.
TEST_F(MailComposerTyping, ALetterThatJoinsTheNextCharacterLeavesTheCaretPastItNotBeforeIt) {
  struct Case {
    const char* name;
    std::string before, typed, text;
    size_t caret;  // UTF-16 units
  };
  const Case cases[] = {
      {"a flag's halves before a lone half", "\U0001F1EB", "\U0001F1E9\U0001F1EA", "\U0001F1E9\U0001F1EB\U0001F1EA", 6},
      {"a Hangul consonant before a syllable, then a letter", "\uD55C", "\u1100x", "\u1100\uD55Cx", 3},
      {"a letter before a lone accent, then a letter", "\u0301", "ex", "e\u0301x", 3},
  };
  for (bool html : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (html ? ", HTML" : ", plain"));
      Composer composer("", html);
      composer.host.tapView(composer.body());
      ASSERT_TRUE(composer.body()->isFirstResponder());
      composer.host.type(c.before);
      composer.host.pressKey(HeadlessHost::Key::Left);
      composer.host.type(c.typed);
      EXPECT_EQ(composer.body()->text(), c.text);
      EXPECT_EQ(composer.body()->selectedRange(), NSMakeRange(c.caret, 0));
      const mailtest::MailPart sent = composer.send();
      EXPECT_NE(sent.bytes.find(c.text), std::string::npos) << sent.bytes;
    }
}

}  // namespace
}  // namespace mailbodytest
