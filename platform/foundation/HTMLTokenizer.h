#pragma once
// The HTML standard's tokenizer, for what a reader of a page or of a mail body needs of it: text,
// character references, start and end tags with their attributes, and everything that shows
// nothing (comments, doctypes, bogus comments, the text of scripts and styles, a tag the markup
// ends in). The one reader of HTML for the web view and the mail body.
//
// A tag starts only at '<' followed by a letter, '/', '!' or '?'; every other '<' is text
// ("a < b"). A comment ends at "<!-->", "<!--->" or the first "-->" or "--!>" after its start.
// The text of the raw-text elements (htmlRawTextElement) is read as the standard's tree builder
// has the tokenizer read it: no tags inside. Each step moves forward and looks at each byte a
// bounded number of times, whatever the markup; a tag's attributes are kept as where they stand
// and read (their references decoded) only when asked for, so a tag of very many attributes
// costs its length.
//
// Left out: the tree builder beyond switching the tokenizer for raw-text elements (text moved out
// of tables, end tags without a start, foreign content), NUL characters read as U+FFFD.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What the HTML standard calls white space (a vertical tab is none).
constexpr bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The elements whose text the tokenizer reads without tags, and whether a reader shows that text
// (a text area's, an xmp's and plaintext's) or nothing of it (a script's, a style's, a title's,
// an iframe's, noembed's and noframes').
struct HTMLRawTextElement {
  enum class Content : unsigned char {
    RawText,     // no tags, no references
    RCDATA,      // no tags, but references (title, textarea)
    ScriptData,  // no tags, with the script's own escapes ("<!--", "<script")
    PlainText,   // everything to the end
  };
  std::string_view name;
  Content content;
  bool shown;
};
// The element called `name` (lower case), or null when its text is read as markup.
const HTMLRawTextElement* htmlRawTextElement(std::string_view name);

// Elements whose edges put what follows them on a line of its own in a reader's text (a list
// item also starts with its bullet, which is the reader's to draw).
bool isHTMLBlockElement(std::string_view name);

struct HTMLToken {
  enum class Kind : unsigned char {
    Text,       // characters as written (no references in them)
    Reference,  // a character reference; `text` is what it reads as
    StartTag,
    EndTag,
    Hidden,     // shows nothing
  };
  Kind kind = Kind::Text;
  size_t begin = 0, end = 0;  // bytes of the markup
  // Tags: the name in lower case. Hidden: the raw-text element whose text this is ("title"),
  // empty for other hidden markup.
  std::string name;
  std::string text;  // references: their characters

  // Start tags: the value of the first attribute called `name` (lower case), its references
  // decoded; nullopt when the tag has none. (The standard keeps the first of a repeated name.)
  std::optional<std::string> attribute(std::string_view name) const;

 private:
  friend class HTMLTokenizer;
  struct Attribute {
    size_t nameBegin, nameEnd, valueBegin, valueEnd;  // bytes of the markup
  };
  std::string_view markup_;
  std::vector<Attribute> attributes_;
};

class HTMLTokenizer {
 public:
  explicit HTMLTokenizer(std::string_view markup) : s_(markup), openAt_(markup.size()) {}

  // The next token into `t` (which may be reused from call to call); false at the end.
  bool next(HTMLToken& t);
  // Where something left open at the end starts (a comment, a tag, a hidden raw-text element's
  // text and its tag): everything after it is its own. The markup's size when nothing is. Known
  // once next() has returned false.
  size_t openAt() const { return openAt_; }

 private:
  using Kind = HTMLToken::Kind;
  enum class Mode : unsigned char { Data, RCDATA, RawText, ScriptData, PlainText };

  bool emit(HTMLToken& t, Kind kind, size_t end);
  bool emitOpen(HTMLToken& t, size_t from);
  size_t nextOf(char c, size_t from, size_t& found) const;
  bool data(HTMLToken& t);
  bool markupAt(HTMLToken& t);
  bool bogusComment(HTMLToken& t, size_t from);
  bool comment(HTMLToken& t, size_t i);
  bool tag(HTMLToken& t, Kind kind, size_t i);
  void enterContentOf(const std::string& name, size_t tagAt);
  bool closingTagAt(size_t at) const;
  size_t rawContentEnd() const;
  bool rawContent(HTMLToken& t);
  bool leaveRaw(HTMLToken& t);

  static constexpr size_t kUnknown = std::string_view::npos;
  std::string_view s_;
  size_t pos_ = 0;
  size_t nextLt_ = kUnknown, nextAmp_ = kUnknown;
  Mode mode_ = Mode::Data;
  std::string rawName_;
  size_t rawTagAt_ = 0, rawTagEnd_ = 0;
  bool rawHidden_ = false;
  size_t rawEnd_ = std::string_view::npos;
  size_t openAt_;
};

}  // namespace platform
