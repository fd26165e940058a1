#pragma once
// Fonts and text: the system font, the bold system font and a Helvetica-like face (Liberation
// Sans, its metric twin, asked for by name where fonts-liberation2 is installed, else whatever
// fontconfig gives for "Helvetica"; the system fonts are that face too, as on the phone; CJK text falls back to the
// installed Noto CJK fonts), with text measured wrapped to a width and drawn wrapped and aligned,
// through Pango.
//
// Font sizes are in user units (points on a canvas); line height, ascender and descender come from
// the font's metrics. Measuring answers what UIKit's NSString drawing answers: the width of the
// widest line and the height of the lines that fit, both rounded up to whole units.
//
// What this stand-in leaves out: attributed strings, kerning/tracking control, font lists
// (familyNames), the exact glyph metrics of the phone's fonts (ours are close, not equal).
#include "platform/graphics/Geometry.h"
#include "platform/graphics/UIColor.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;

namespace platform {

class CGContext;

enum NSLineBreakMode {
  NSLineBreakByWordWrapping = 0,
  NSLineBreakByCharWrapping = 1,
  NSLineBreakByClipping = 2,
  NSLineBreakByTruncatingHead = 3,
  NSLineBreakByTruncatingTail = 4,
  NSLineBreakByTruncatingMiddle = 5,
};
// The older UIKit names.
inline constexpr NSLineBreakMode UILineBreakModeWordWrap = NSLineBreakByWordWrapping;
inline constexpr NSLineBreakMode UILineBreakModeCharacterWrap = NSLineBreakByCharWrapping;
inline constexpr NSLineBreakMode UILineBreakModeClip = NSLineBreakByClipping;
inline constexpr NSLineBreakMode UILineBreakModeHeadTruncation = NSLineBreakByTruncatingHead;
inline constexpr NSLineBreakMode UILineBreakModeTailTruncation = NSLineBreakByTruncatingTail;
inline constexpr NSLineBreakMode UILineBreakModeMiddleTruncation = NSLineBreakByTruncatingMiddle;

enum NSTextAlignment { NSTextAlignmentLeft = 0, NSTextAlignmentCenter = 1, NSTextAlignmentRight = 2 };
inline constexpr NSTextAlignment UITextAlignmentLeft = NSTextAlignmentLeft;
inline constexpr NSTextAlignment UITextAlignmentCenter = NSTextAlignmentCenter;
inline constexpr NSTextAlignment UITextAlignmentRight = NSTextAlignmentRight;

class UIFont {
 public:
  UIFont() : UIFont("System", 17, false) {}
  static UIFont systemFontOfSize(CGFloat size);
  static UIFont boldSystemFontOfSize(CGFloat size);
  // "Helvetica", "Helvetica-Bold", "HelveticaNeue", "Arial", ... any name: the family is handed to
  // fontconfig, a "-Bold" suffix makes it bold.
  static UIFont fontWithName(std::string_view name, CGFloat size);
  UIFont fontWithSize(CGFloat size) const { return UIFont(name_, size, bold_); }

  const std::string& fontName() const { return name_; }
  std::string familyName() const;
  CGFloat pointSize() const { return size_; }
  bool isBold() const { return bold_; }
  CGFloat lineHeight() const;
  CGFloat ascender() const;
  CGFloat descender() const;  // negative, as UIKit gives it
  // The Pango font description text ("DejaVu Sans Bold 14px" style) this font uses.
  std::string pangoDescription() const;

  bool operator==(const UIFont& o) const { return name_ == o.name_ && size_ == o.size_ && bold_ == o.bold_; }
  bool operator!=(const UIFont& o) const { return !(*this == o); }

 private:
  UIFont(std::string name, CGFloat size, bool bold) : name_(std::move(name)), size_(size), bold_(bold) {}
  std::string name_;
  CGFloat size_;
  bool bold_;
};

// How a text block is laid out.
struct TextStyle {
  UIFont font;
  NSLineBreakMode lineBreakMode = NSLineBreakByWordWrapping;
  NSTextAlignment alignment = NSTextAlignmentLeft;
  int numberOfLines = 0;  // 0: as many as fit
};

// The size of `text` laid out within `constraint` (width: where lines wrap, 0 or less: no wrapping;
// height: lines past it are dropped; 0 or less: no limit). Newlines always break lines.
CGSize measureText(std::string_view text, const TextStyle& style, CGSize constraint);
// Draws `text` in `rect` with `color`: wrapped at the rect's width, aligned, lines that do not fit
// the height dropped; returns the size used. Works on any context (Cairo underneath).
CGSize drawText(CGContext& context, std::string_view text, CGRect rect, const TextStyle& style,
                const UIColor& color);
// The part of `text` that drawText shows in a rect of `size`, taken from the very layout it draws:
// the whole text when every line fits, the text up to the last line kept when lines are dropped,
// and where a line is cut short by an ellipsis, the characters still drawn followed by "…". A
// caller tells whether a text is read in full by comparing this with the text.
std::string textShownInRect(std::string_view text, CGSize size, const TextStyle& style);
// A stretch of a text (bytes begin..end) drawn in a colour of its own, underlined or not: the
// links a text view shows.
struct TextRun {
  std::size_t begin = 0, end = 0;
  UIColor color;
  bool underline = false;
};
// The same straight onto a Cairo context (user units of its current matrix), `runs` drawn over the
// text's colour.
CGSize drawText(cairo_t* cr, std::string_view text, CGRect rect, const TextStyle& style, const UIColor& color,
                const std::vector<TextRun>& runs = {});

// Where the caret stands before byte `index` of `text` (clamped to the text, moved back to the start
// of its character) when the text is drawn by drawText in a rect of `width` (0 or less: no wrapping):
// a rect of zero width as tall as the caret's line, relative to the drawn rect's origin. The
// question is answered by the very layout drawText draws (on `drawnOn`, the context the text is
// drawn on, when given: exact at its scale too), so the caret never stands apart from the letters
// it follows.
CGRect caretRectInText(std::string_view text, std::size_t index, const TextStyle& style, CGFloat width,
                       cairo_t* drawnOn = nullptr);
// The byte index (at a character's start, or the text's end) of the caret position nearest to
// `point`, relative to the drawn rect's origin, in the same layout; below the last line, the end
// of the text, above the first, its start.
std::size_t textIndexAtPoint(std::string_view text, CGPoint point, const TextStyle& style, CGFloat width);
// Where the character (user-perceived, as the caret stops find it) holding byte `index` of `text`
// is drawn by drawText in a rect of `width` (0 or less: no wrapping), relative to the drawn rect's
// origin: from the leftmost to the rightmost edge of its glyphs, their advances and their ink
// together, as tall as its line. At the text's end (or for a character nothing is drawn for, a
// line break), the caret's rect there. Asked of the very layout drawText draws.
CGRect characterRectInText(std::string_view text, std::size_t index, const TextStyle& style, CGFloat width,
                           cairo_t* drawnOn = nullptr);
// The rects that show bytes [begin, end) of `text` selected when the text is drawn by drawText in a
// rect of `width` (0 or less: no wrapping), relative to the drawn rect's origin: on each line the
// range touches, the selected characters' own reaches (characterRectInText) joined where they meet
// (bidirectional text can give a line more than one), as tall as the line. A range that cuts a
// character shows it whole. Asked of the very layout drawText draws (on `drawnOn` when given), so
// that the highlight covers exactly the characters it names.
std::vector<CGRect> selectionRectsInText(std::string_view text, std::size_t begin, std::size_t end, const TextStyle& style,
                                         CGFloat width, cairo_t* drawnOn = nullptr);
// Whether `text` wrapped at `width` in `style` breaks a line inside a word (where the text allows
// no line break), as a word wider than the width is broken between its letters.
bool wrapsInsideWord(std::string_view text, const TextStyle& style, CGFloat width);

// NSString(UIStringDrawing) forms, drawing into the current context with its fill colour.
// sizeWithFont: — one line.
CGSize sizeWithFont(std::string_view text, const UIFont& font);
// sizeWithFont:constrainedToSize:lineBreakMode:
CGSize sizeWithFont(std::string_view text, const UIFont& font, CGSize constrainedToSize,
                    NSLineBreakMode lineBreakMode = NSLineBreakByWordWrapping);
// sizeWithFont:forWidth:lineBreakMode: — one line cut to the width.
CGSize sizeWithFont(std::string_view text, const UIFont& font, CGFloat forWidth, NSLineBreakMode lineBreakMode);
// drawInRect:withFont:lineBreakMode:alignment:
CGSize drawInRect(std::string_view text, CGRect rect, const UIFont& font,
                  NSLineBreakMode lineBreakMode = NSLineBreakByWordWrapping,
                  NSTextAlignment alignment = NSTextAlignmentLeft);
// drawAtPoint:withFont: — one line.
CGSize drawAtPoint(std::string_view text, CGPoint point, const UIFont& font);

}  // namespace platform
