#pragma once
// A mail's body as a reader shows it and as the composer edits it.
//
// An HTML body is shown as the text a mail reader would show (see mailDisplayTextOfHTML). The
// person writes in that text; each change is carried into the markup where the caret is, so the
// markup around it stays as it was and what is written is what the composer showed:
// - typed text is escaped ("&", "<", ">" as references, a line break as <br>, a space that a
//   reader would fold into the one beside it as &nbsp;);
// - it goes into the element the letter before the caret belongs to (after the end of a link
//   the caret stands at, before the start of a paragraph's first letter);
// - a deleted letter, space or line break (<br>) leaves the markup; a line break that a
//   paragraph or list item makes, and a list bullet, are the markup's own and cannot be deleted
//   (the caret moves before them instead).
// A plain-text body is its own text.
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// The text a mail reader shows for an HTML body: tags dropped (scripts and styles with their
// content), white space collapsed, paragraphs, list items and line breaks on lines of their own,
// character references decoded; each link as its text (its address when it has none), with the
// byte range it takes in the text and its address.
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
  // What the composer shows. For HTML it is the reader's text, except that a space or a <br> at
  // the very end is shown too (the person has just typed it).
  const MailDisplayText& shown() const { return shown_; }

  // Replaces bytes [begin, end) of the shown text with `typed` (UTF-8) and returns where the
  // caret stands afterwards, in bytes of the new shown text.
  size_t replace(size_t begin, size_t end, const std::string& typed);

  // Where each shown byte comes from in the HTML (internal to the editing, public for its reader).
  enum class Origin : unsigned char {
    Letter,  // a character or reference: deleting it deletes these bytes
    Space,   // a run of white space shown as one space: deleting it deletes the white space
    Break,   // a <br>: deleting it deletes the tag
    Markup,  // made by a tag (a block's line break, a bullet, an empty link's address): stays
  };
  struct Source {
    size_t begin = 0, end = 0;  // bytes of the HTML
    Origin origin = Origin::Letter;
  };

 private:
  void reread();
  size_t erase(size_t begin, size_t end);
  size_t insert(size_t at, const std::string& typed);
  // The shown position that HTML byte `htmlAt` falls on (the shown bytes made before it).
  size_t shownPositionOf(size_t htmlAt) const;

  bool html_ = false;
  std::string source_;
  MailDisplayText shown_;
  std::vector<Source> sources_;  // one per shown byte (HTML only)
  size_t contentEnd_ = 0;        // where a comment, script or style left open starts (else the end)
};

}  // namespace platform
