#pragma once
// A mail's body as a reader shows it and as the composer edits it.
//
// An HTML body is shown as the text a mail reader would show (see mailDisplayTextOfHTML). The
// person writes in that text; each change is carried into the markup where the caret is, so the
// markup around it stays as it was and what is written is what the composer showed:
// - typed text is escaped ("&", "<", ">" as references, a line break as <br>);
// - a typed space that a reader would fold away (after a space, at a line's start or end, before
//   white space) is written as &nbsp;, and becomes a plain space again when a letter is typed
//   after it; a line break typed at a paragraph's or list item's end is written as two <br>, the
//   second standing for the new line until something is typed on it; a line break typed before
//   a space keeps the space in sight (&nbsp;) at the new line's start;
// - it goes into the element the letter before the caret belongs to (after the end of a link
//   the caret stands at, before the start of a paragraph's first letter, never into a link
//   without words); at a line's start it goes after the white space the markup starts the line
//   with (which the reader folds away), so that no space shows that nobody typed;
// - a deleted letter, space or line break (<br>) leaves the markup; a line break that a
//   paragraph or list item makes, and a list bullet, are the markup's own and cannot be deleted
//   (the caret moves before them instead); a space or line break next to a deletion that the
//   reader would now fold away is written so that it stays (&nbsp;, a second <br>), and white
//   space that a deletion would bring into sight between two letters (a line joined to an
//   indented one) goes; a link whose words are all deleted goes, its tags with it;
// - a '<' or '&' of the body written as it is next to a change is written as a reference
//   first, so that no change turns text into a tag or a reference ("a < b" with its space
//   deleted, "&cop" with a "y" typed after it).
// A plain-text body is its own text.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The text a mail reader shows for an HTML body, read as the HTML standard's tokenizer reads it
// (a tag starts only at '<' followed by a letter, '/', '!' or '?'; "<!-->" is an empty comment;
// the standard's named references): tags dropped (scripts, styles and titles with their
// content), white space collapsed, paragraphs, list items and line breaks on lines of their own,
// character references decoded; each link as its text (a link without words shows nothing, as
// in a reader), with the byte range it takes in the text and its address.
//
// Left out: what the standard's tree builder does beyond the tokenizer's states (text moved out
// of tables, end tags without a start closing nothing, foreign content), preformatted text
// (<pre>), and pictures.
struct MailDisplayText {
  struct Link {
    size_t begin = 0, end = 0;  // bytes of `text`
    std::string href;
  };
  std::string text;
  std::vector<Link> links;
};
MailDisplayText mailDisplayTextOfHTML(const std::string& html);

class MailBodyText {
 public:
  MailBodyText() = default;
  MailBodyText(std::string body, bool isHTML);

  bool isHTML() const { return html_; }
  // What is written: the plain text, or the HTML.
  const std::string& source() const { return source_; }
  // What the composer shows. For HTML it is the reader's text, except that a line break (<br>)
  // at the very end is shown too (the person has just typed it: the caret stands on its line).
  const MailDisplayText& shown() const { return shown_; }

  // Replaces bytes [begin, end) of the shown text (widened to whole characters) with `typed`
  // (UTF-8) and returns where the caret stands afterwards, in bytes of the new shown text.
  size_t replace(size_t begin, size_t end, const std::string& typed);

  // Where each shown byte comes from in the HTML (internal to the editing, public for its reader).
  enum class Origin : unsigned char {
    Letter,  // a character or reference: deleting it deletes these bytes
    Space,   // a run of white space shown as one space: deleting it deletes the white space
    Break,   // a <br>: deleting it deletes the tag
    Markup,  // made by a tag (a block's line break, a bullet): stays
  };
  struct Source {
    size_t begin = 0, end = 0;  // bytes of the HTML
    Origin origin = Origin::Letter;
  };
  // The markup as the reader's one tokenizer read it, in order: what typing and deleting look at
  // between two shown letters.
  struct Piece {
    enum class Kind : unsigned char {
      Text,    // characters (or a reference) that are not white space
      Space,   // white space (or a reference to it)
      Open,    // a start tag
      Close,   // an end tag
      Hidden,  // what shows nothing: a comment, a script's text, a tag left open at the end
    };
    Kind kind = Kind::Text;
    size_t begin = 0, end = 0;  // bytes of the HTML
    std::string name;           // tags: the name in lower case
  };
  // A link's tags in the HTML (its start tag, and its end tag or where it ends without one) and
  // the shown bytes between them.
  struct LinkTags {
    size_t shownBegin = 0, shownEnd = 0;
    size_t openBegin = 0, openEnd = 0, closeBegin = 0, closeEnd = 0;  // bytes of the HTML
  };

 private:
  void reread();
  size_t erase(size_t begin, size_t end);
  // Adds to `cuts` the tags of each link whose shown words all lie in shown bytes [begin, end)
  // (with what lies between them when that goes too), so that no link is left without words.
  void cutEmptiedLinks(size_t begin, size_t end, std::vector<std::pair<size_t, size_t>>& cuts) const;
  size_t insert(size_t at, const std::string& typed);
  // The shown position that HTML byte `htmlAt` falls on (the shown bytes made before it).
  size_t shownPositionOf(size_t htmlAt) const;
  // The pieces that overlap HTML bytes [from, to), cut to them.
  std::vector<Piece> piecesBetween(size_t from, size_t to) const;
  // The white space behind one shown space written as one &nbsp; (the HTML only; no reread).
  void writeSpaceAsNoBreak(const Source& space);
  // Writes the characters before shown position `at` that a change there could turn into markup
  // or into another character (a '<' or '&' written as it is, a reference without its ';') so
  // that none can; what is shown stays.
  void keepMeaningLeftOf(size_t at);

  bool html_ = false;
  std::string source_;
  MailDisplayText shown_;
  std::vector<Source> sources_;  // one per shown byte (HTML only)
  std::vector<Piece> pieces_;    // the whole HTML's (HTML only)
  std::vector<LinkTags> linkTags_;  // every link's, empty ones too (HTML only)
  size_t contentEnd_ = 0;        // where a comment, tag, script or style left open starts (else the end)
};

}  // namespace platform
