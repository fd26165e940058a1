#include "platform/ui/text.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Strings.h"
#include "platform/graphics/TextBoundaries.h"
#include "platform/ui/animation.h"
#include "platform/ui/draw_util.h"
#include "platform/ui/nib.h"

namespace platform {

namespace {
std::string& clipboard() {
  static std::string text;
  return text;
}

// The range within the text and widened to whole characters: no edit or selection ever starts or
// ends inside one (half a surrogate pair, an emoji without its skin tone, a flag's half).
NSRange clampRange(const std::string& s, NSRange r) {
  std::size_t len = utf16Length(s);
  r.location = std::min(r.location, len);
  r.length = std::min(r.length, len - r.location);
  const std::size_t begin = caretStopAtOrBefore(s, r.location);
  const std::size_t end = r.length > 0 ? caretStopAtOrAfter(s, r.location + r.length) : begin;
  return {begin, end - begin};
}

// The selection after an arrow key. Without Shift a selection collapses to its side and a caret
// steps one character; with Shift the end away from `anchor` steps and `anchor` stays.
NSRange movedSelection(const std::string& s, NSRange sel, std::size_t& anchor, UITextCaretMove move, bool extend) {
  const bool back = move == UITextCaretMove::Backward;
  const std::size_t end = sel.location + sel.length;
  if (!extend) {
    const std::size_t at = sel.length > 0 ? (back ? sel.location : end)
                                          : (back ? caretStopBefore(s, sel.location) : caretStopAfter(s, sel.location));
    anchor = at;
    return {at, 0};
  }
  if (sel.length == 0 || (anchor != sel.location && anchor != end)) anchor = sel.location;
  std::size_t active = anchor == sel.location ? end : sel.location;
  active = back ? caretStopBefore(s, active) : caretStopAfter(s, active);
  const std::size_t lo = std::min(anchor, active), hi = std::max(anchor, active);
  return {lo, hi - lo};
}

// The colour selected letters are laid on.
void setSelectionColour(cairo_t* cr) { cairo_set_source_rgba(cr, 0.3, 0.5, 0.95, 0.3); }

// Where the caret goes after `added` units were put at `location`: past what was typed, and past
// the rest of a character that what was typed now begins (a letter typed before an accent).
std::size_t caretAfterEdit(const std::string& s, std::size_t location, std::size_t added) {
  return caretStopAtOrAfter(s, location + added);
}
}  // namespace

NSRange rangeOfCharacterBefore(const std::string& utf8, std::size_t caret) {
  caret = std::min(caret, utf16Length(utf8));
  const std::size_t begin = caretStopBefore(utf8, caret);
  return {begin, caret - begin};
}

NSRange rangeOfCharacterAfter(const std::string& utf8, std::size_t caret) {
  caret = std::min(caret, utf16Length(utf8));
  return {caret, caretStopAfter(utf8, caret) - caret};
}

// ---- UITextField --------------------------------------------------------------------------

UITextField::UITextField() { setBackgroundColor(UIColor::clearColor()); }

UITextField::UITextField(const CGRect& frame) : UITextField() { setFrame(frame); }

void UITextField::setText(const std::string& t) {
  if (t == text_) return;
  text_ = t;
  selection_ = {utf16Length(text_), 0};
  anchor_ = selection_.location;
  keepInSight();
  setNeedsDisplay();
}

void UITextField::setPlaceholder(const std::string& p) {
  placeholder_ = p;
  setNeedsDisplay();
}
void UITextField::setFont(const UIFont& f) {
  font_ = f;
  keepInSight();
  setNeedsDisplay();
}
void UITextField::setTextColor(const UIColor& c) {
  textColor_ = c;
  setNeedsDisplay();
}
void UITextField::setTextAlignment(NSTextAlignment a) {
  alignment_ = a;
  setNeedsDisplay();
}
void UITextField::setBorderStyle(UITextBorderStyle b) {
  border_ = b;
  setNeedsDisplay();
}
void UITextField::setSecureTextEntry(bool s) {
  secure_ = s;
  keepInSight();
  setNeedsDisplay();
}
void UITextField::setSelectedRange(NSRange r) {
  const NSRange c = clampRange(text_, r);
  select(c, c.location);
}

void UITextField::select(NSRange range, std::size_t anchor) {
  selection_ = range;
  anchor_ = anchor;
  keepInSight();
  setNeedsDisplay();
}

CGRect UITextField::textRectForBounds(const CGRect& b) const {
  double inset = border_ == UITextBorderStyle::None ? 0 : 7;
  return CGRectInset(b, inset, 0);
}
CGRect UITextField::editingRectForBounds(const CGRect& b) const { return textRectForBounds(b); }
CGRect UITextField::placeholderRectForBounds(const CGRect& b) const { return textRectForBounds(b); }

bool UITextField::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  if (delegate_ && !delegate_->textFieldShouldBeginEditing(this)) return false;
  if (!UIControl::becomeFirstResponder()) return false;
  auto keep = sharedFromThis();
  editing_ = true;
  if (clearsOnBegin_) text_.clear();
  // The text is shown from its start at rest; from there it moves as far as the caret at its end
  // needs.
  scroll_ = 0;
  select({utf16Length(text_), 0}, utf16Length(text_));
  if (delegate_) delegate_->textFieldDidBeginEditing(this);
  sendActionsForControlEvents(UIControlEventEditingDidBegin);
  return true;
}

bool UITextField::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  if (delegate_ && !delegate_->textFieldShouldEndEditing(this)) return false;
  if (!UIControl::resignFirstResponder()) return false;
  auto keep = sharedFromThis();
  editing_ = false;
  scroll_ = 0;
  setNeedsDisplay();
  if (delegate_) delegate_->textFieldDidEndEditing(this);
  sendActionsForControlEvents(UIControlEventEditingDidEnd);
  return true;
}

bool UITextField::replace(NSRange range, const std::string& replacement) {
  range = clampRange(text_, range);
  auto keep = sharedFromThis();
  if (delegate_ && !delegate_->textFieldShouldChangeCharactersInRangeReplacementString(this, range, replacement))
    return false;
  text_ = utf16Replace(text_, range.location, range.length, replacement);
  const std::size_t caret = caretAfterEdit(text_, range.location, utf16Length(replacement));
  select({caret, 0}, caret);
  sendActionsForControlEvents(UIControlEventEditingChanged);
  return true;
}

void UITextField::insertText(const std::string& utf8) {
  if (!editing_) return;
  if (utf8 == "\n") {
    // Return asks the delegate; a field has one line, so nothing is inserted.
    if (delegate_) delegate_->textFieldShouldReturn(this);
    return;
  }
  replace(selection_, utf8);
}

void UITextField::deleteBackward() {
  if (!editing_) return;
  NSRange r = selection_.length > 0 ? selection_ : rangeOfCharacterBefore(text_, selection_.location);
  if (r.length == 0) return;
  replace(r, "");
}

void UITextField::deleteForward() {
  if (!editing_) return;
  NSRange r = selection_.length > 0 ? selection_ : rangeOfCharacterAfter(text_, selection_.location);
  if (r.length == 0) return;
  replace(r, "");
}

void UITextField::moveCaret(UITextCaretMove move, bool extend) {
  if (!editing_) return;
  std::size_t anchor = anchor_;
  const NSRange r = movedSelection(text_, selection_, anchor, move, extend);
  select(r, anchor);
}

void UITextField::endTrackingWithTouch(UITouch* touch, UIEvent*) {
  const CGPoint p = touch->locationInView(this);
  if (!CGRectContainsPoint(bounds(), p)) return;
  // The caret goes where the finger was, read against the text as it was drawn when the finger
  // came down: the moved editing line while editing, and at rest the line cut with an ellipsis (a
  // tap on the ellipsis or past it is the end of the text).
  const std::string shown = shownText();
  std::size_t at = 0;
  if (editing_) {
    std::optional<double> shift;
    const CGRect line = editingLine(bounds(), &shift);
    const TextStyle st{font_, NSLineBreakByClipping, shift ? NSTextAlignmentLeft : alignment_, 1};
    at = textIndexAtPoint(shown, CGPointMake(p.x - line.origin.x + shift.value_or(0), line.size.height / 2), st,
                          shift ? 0 : line.size.width);
  } else {
    const CGRect r = textRectForBounds(bounds());
    const TextStyle st{font_, NSLineBreakByTruncatingTail, alignment_, 1};
    at = textIndexAtPoint(shown, CGPointMake(p.x - r.origin.x, font_.lineHeight() / 2), st, r.size.width);
  }
  const bool wasEditing = editing_;
  if (!becomeFirstResponder()) return;
  // Tapped at rest, the text under the finger was its start: it stays there unless the caret's
  // neighbours ask for more.
  if (!wasEditing) scroll_ = 0;
  setSelectedRange({secure_ ? at / 3 : utf16OffsetOfUTF8(shown, at), 0});
}

std::string UITextField::shownText() const {
  if (!secure_) return text_;
  std::string bullets;
  for (std::size_t i = 0; i < utf16Length(text_); ++i) bullets += "\u2022";
  return bullets;
}

std::size_t UITextField::shownOffset(std::size_t units) const {
  // A secure field shows one bullet (three bytes) per UTF-16 unit of its text.
  return secure_ ? units * 3 : utf8OffsetOfUTF16(text_, units);
}

std::size_t UITextField::caretInShownText() const { return shownOffset(selection_.location); }

std::size_t UITextField::activeEnd() const {
  return selection_.length > 0 && anchor_ == selection_.location ? selection_.location + selection_.length
                                                                 : selection_.location;
}

CGRect UITextField::editingLine(const CGRect& b, std::optional<double>* shift) const {
  shift->reset();
  const CGRect r = editingRectForBounds(b);
  const double lh = font_.lineHeight();
  const CGRect line = CGRectMake(r.origin.x, r.origin.y + (r.size.height - lh) / 2, r.size.width, lh + 1);
  const std::string shown = shownText();
  if (!editing_ || shown.empty() || sizeWithFont(shown, font_).width <= line.size.width) return line;
  // Longer than the field: the text is one line, cut at the field's edge (what follows the caret
  // stays on that line, never wrapped out of sight at a space) and moved left as the caret needs.
  *shift = scrollKeepingInSight(shown, line.size.width, scroll_);
  return line;
}

double UITextField::scrollKeepingInSight(const std::string& shown, double lineWidth, double from) const {
  const TextStyle st{font_, NSLineBreakByClipping, NSTextAlignmentLeft, 1};
  // With a selection, the end that Shift and the arrows move is the one kept in sight: what the
  // next key acts on.
  const std::size_t at = shownOffset(activeEnd());
  const std::size_t units = utf16OffsetOfUTF8(shown, at);
  const double caret = caretRectInText(shown, at, st, 0).origin.x;
  // The caret is two points wide, centred on its place, with a point to spare; the characters on
  // either side of it count whole, ink and all.
  double left = caret - 1, right = caret + 3;
  auto take = [&](std::size_t character) {
    const CGRect c = characterRectInText(shown, utf8OffsetOfUTF16(shown, character), st, 0);
    left = std::min(left, c.origin.x);
    right = std::max(right, CGRectGetMaxX(c));
  };
  if (units > 0) take(caretStopBefore(shown, units));
  if (units < utf16Length(shown)) take(units);
  double scroll = from;
  if (right - left <= lineWidth) scroll = std::clamp(scroll, right - lineWidth, left);
  else scroll = caret - lineWidth / 2;  // neighbours wider than the field: the caret in its middle
  // No more room past the text's end than the caret (or the ink at its end) needs, and none
  // before its start.
  const double end = caretRectInText(shown, shown.size(), st, 0).origin.x;
  scroll = std::min(scroll, std::max({0.0, end + 3 - lineWidth, right - lineWidth}));
  return std::max(0.0, scroll);
}

void UITextField::keepInSight() {
  std::optional<double> shift;
  if (editing_) editingLine(bounds(), &shift);
  scroll_ = shift.value_or(0);
}

void UITextField::draw(cairo_t* cr, const CGRect& b) const {
  if (border_ == UITextBorderStyle::RoundedRect || border_ == UITextBorderStyle::Bezel ||
      border_ == UITextBorderStyle::Line) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    pathRoundedRect(cr, CGRectInset(b, 0.5, 0.5), border_ == UITextBorderStyle::RoundedRect ? 6 : 0);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  bool showPlaceholder = text_.empty();
  double lh = font_.lineHeight();
  if (editing_) {
    std::optional<double> shift;
    const CGRect line = editingLine(b, &shift);
    const std::string shown = shownText();
    // Longer than the field, the text is one unwrapped line cut at the field's text rect.
    const TextStyle st{font_, NSLineBreakByClipping, shift ? NSTextAlignmentLeft : alignment_, 1};
    const double width = shift ? 0 : line.size.width;
    const double origin = line.origin.x - shift.value_or(0);
    if (selection_.length > 0 && !showPlaceholder) {
      // The selected letters are shown as what Backspace or a typed letter replaces: the range
      // itself, measured in the layout the text is drawn with.
      cairo_save(cr);
      cairo_rectangle(cr, line.origin.x, b.origin.y, line.size.width, b.size.height);
      cairo_clip(cr);
      setSelectionColour(cr);
      for (const CGRect& r : selectionRectsInText(shown, shownOffset(selection_.location),
                                                  shownOffset(selection_.location + selection_.length), st, width, cr))
        cairo_rectangle(cr, origin + r.origin.x, line.origin.y + r.origin.y, r.size.width, r.size.height);
      cairo_fill(cr);
      cairo_restore(cr);
    }
    if (showPlaceholder) {
      drawText(cr, placeholder_, line, st, UIColor::colorWithWhite(0.7, 1));
    } else if (shift) {
      cairo_save(cr);
      cairo_rectangle(cr, line.origin.x, b.origin.y, line.size.width, b.size.height);
      cairo_clip(cr);
      drawText(cr, shown, CGRectMake(line.origin.x - *shift, line.origin.y, 0, lh + 1), st, textColor_);
      cairo_restore(cr);
    } else {
      drawText(cr, shown, line, st, textColor_);
    }
    // The caret where the next letter goes, in the layout the text was drawn with; a selection
    // shows instead of it.
    if (selection_.length > 0) return;
    const std::size_t at = caretInShownText();
    const CGRect caret = caretRectInText(showPlaceholder ? std::string() : shown, at, st, width, cr);
    const double x = std::clamp(origin + caret.origin.x, line.origin.x, line.origin.x + line.size.width);
    cairo_set_source_rgb(cr, 0.25, 0.4, 0.9);
    cairo_rectangle(cr, x - 1, line.origin.y, 2, lh);
    cairo_fill(cr);
    return;
  }
  // At rest a field shows one line: a text longer than the field ends in an ellipsis.
  CGRect r = showPlaceholder ? placeholderRectForBounds(b) : textRectForBounds(b);
  TextStyle st{font_, NSLineBreakByTruncatingTail, alignment_, 1};
  CGRect line = CGRectMake(r.origin.x, r.origin.y + (r.size.height - lh) / 2, r.size.width, lh + 1);
  if (showPlaceholder)
    drawText(cr, placeholder_, line, st, UIColor::colorWithWhite(0.7, 1));
  else
    drawText(cr, shownText(), line, st, textColor_);
}

bool UITextField::applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) {
  if (key == "text") setText(ctx.string(key, v));
  else if (key == "placeholder") setPlaceholder(ctx.string(key, v));
  else if (key == "font") setFont(ctx.font(key, v));
  else if (key == "textColor") setTextColor(ctx.color(key, v));
  else if (key == "textAlignment") setTextAlignment(ctx.alignment(key, v));
  else if (key == "secureTextEntry") setSecureTextEntry(ctx.boolean(key, v));
  else if (key == "borderStyle") {
    std::string s = ctx.string(key, v);
    if (s == "none") setBorderStyle(UITextBorderStyle::None);
    else if (s == "line") setBorderStyle(UITextBorderStyle::Line);
    else if (s == "bezel") setBorderStyle(UITextBorderStyle::Bezel);
    else if (s == "roundedRect") setBorderStyle(UITextBorderStyle::RoundedRect);
    else ctx.fail(key, "unknown border style \"" + s + "\"");
  } else return UIControl::applyNibProperty(key, v, ctx);
  return true;
}

// ---- UITextView -------------------------------------------------------------------------------

UITextView::UITextView() {
  setBackgroundColor(UIColor::whiteColor());
  setAlwaysBounceVertical(false);
}

UITextView::UITextView(const CGRect& frame) : UITextView() { setFrame(frame); }

void UITextView::setDelegate(UITextViewDelegate* d) {
  textDelegate_ = d;
  UIScrollView::setDelegate(d);
}

void UITextView::setText(const std::string& t) {
  text_ = t;
  links_.clear();
  selection_ = {utf16Length(text_), 0};
  updateContentSize();
  setNeedsDisplay();
}
void UITextView::setFont(const UIFont& f) {
  font_ = f;
  updateContentSize();
  setNeedsDisplay();
}
void UITextView::setTextColor(const UIColor& c) {
  textColor_ = c;
  setNeedsDisplay();
}
void UITextView::setTextAlignment(NSTextAlignment a) {
  alignment_ = a;
  setNeedsDisplay();
}

void UITextView::setSelectedRange(NSRange r) {
  NSRange c = clampRange(text_, r);
  anchor_ = c.location;
  if (c == selection_) return;
  selection_ = c;
  setNeedsDisplay();
  if (textDelegate_ && isFirstResponder()) textDelegate_->textViewDidChangeSelection(this);
}

void UITextView::setLinkRanges(std::vector<NSRange> ranges) {
  for (auto& r : ranges) r = clampRange(text_, r);
  std::erase_if(ranges, [](const NSRange& r) { return r.length == 0; });
  links_ = std::move(ranges);
  setNeedsDisplay();
}

void UITextView::selectAll() { setSelectedRange({0, utf16Length(text_)}); }

void UITextView::updateContentSize() {
  TextStyle st{font_, NSLineBreakByWordWrapping, alignment_, 0};
  CGSize s = measureText(text_, st, CGSizeMake(std::max(1.0, bounds().size.width - 16), 0));
  setContentSize(CGSizeMake(bounds().size.width, s.height + 16));
  // Less text leaves no offset past its end: a view emptied while scrolled down showed nothing,
  // with the caret above its top edge, until something was typed.
  const CGPoint most = maximumContentOffset(), at = contentOffset();
  if (at.y > most.y) setContentOffset(CGPointMake(at.x, most.y));
}

void UITextView::scrollRangeToVisible(NSRange r) {
  // The line of the range's end, asked of the layout the text is drawn with, and the margin below
  // it so that the caret is not pressed against the view's edge.
  r = clampRange(text_, r);
  const CGRect t = textRect();
  const TextStyle st{font_, NSLineBreakByWordWrapping, alignment_, 0};
  const CGRect caret = caretRectInText(text_, utf8OffsetOfUTF16(text_, r.location + r.length), st, t.size.width);
  const double h = std::max(caret.size.height, font_.lineHeight());
  scrollRectToVisible(CGRectMake(0, std::max(0.0, t.origin.y + caret.origin.y - 8), bounds().size.width, h + 16),
                      false);
}

bool UITextView::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  if (textDelegate_ && !textDelegate_->textViewShouldBeginEditing(this)) return false;
  if (!UIScrollView::becomeFirstResponder()) return false;
  auto keep = sharedFromThis();
  setNeedsDisplay();
  if (textDelegate_) textDelegate_->textViewDidBeginEditing(this);
  return true;
}

bool UITextView::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  if (textDelegate_ && !textDelegate_->textViewShouldEndEditing(this)) return false;
  if (!UIScrollView::resignFirstResponder()) return false;
  auto keep = sharedFromThis();
  setNeedsDisplay();
  if (textDelegate_) textDelegate_->textViewDidEndEditing(this);
  return true;
}

bool UITextView::replace(NSRange range, const std::string& replacement) {
  range = clampRange(text_, range);
  auto keep = sharedFromThis();
  if (textDelegate_ && !textDelegate_->textViewShouldChangeTextInRangeReplacementText(this, range, replacement))
    return false;
  text_ = utf16Replace(text_, range.location, range.length, replacement);
  const std::size_t added = utf16Length(replacement);
  selection_ = {caretAfterEdit(text_, range.location, added), 0};
  anchor_ = selection_.location;
  // Links keep to their letters: what is typed inside one joins it, what is typed at its edge
  // does not, and deleted letters leave it.
  const std::size_t cutEnd = range.location + range.length;
  for (auto& l : links_) {
    auto moved = [&](std::size_t at, bool inside) {
      if (at <= range.location) return at;
      if (at >= cutEnd) return at - range.length + added;
      return range.location + (inside ? added : 0);
    };
    const std::size_t end = l.location + l.length;
    const bool typedInside = range.location > l.location && range.location < end;
    l.location = moved(l.location, false);
    const std::size_t newEnd = moved(end, typedInside);
    l.length = newEnd > l.location ? newEnd - l.location : 0;
  }
  std::erase_if(links_, [](const NSRange& r) { return r.length == 0; });
  updateContentSize();
  // The caret stays in sight while typing, however long the text grows.
  if (isFirstResponder()) scrollRangeToVisible(selection_);
  setNeedsDisplay();
  if (textDelegate_) textDelegate_->textViewDidChange(this);
  return true;
}

void UITextView::insertText(const std::string& utf8) {
  if (!isFirstResponder() || !editable_) return;
  replace(selection_, utf8);
}

void UITextView::deleteBackward() {
  if (!isFirstResponder() || !editable_) return;
  NSRange r = selection_.length > 0 ? selection_ : rangeOfCharacterBefore(text_, selection_.location);
  if (r.length == 0) return;
  replace(r, "");
}

void UITextView::deleteForward() {
  if (!isFirstResponder() || !editable_) return;
  NSRange r = selection_.length > 0 ? selection_ : rangeOfCharacterAfter(text_, selection_.location);
  if (r.length == 0) return;
  replace(r, "");
}

void UITextView::moveCaret(UITextCaretMove move, bool extend) {
  if (!isFirstResponder()) return;
  std::size_t anchor = anchor_;
  const NSRange r = movedSelection(text_, selection_, anchor, move, extend);
  setSelectedRange(r);
  anchor_ = anchor;
  scrollRangeToVisible(r.location == anchor ? NSRange{r.location + r.length, 0} : NSRange{r.location, 0});
}

bool UITextView::canPerformAction(const std::string& action, UIResponder* sender) const {
  bool hasSel = selection_.length > 0;
  if (action == "copy:" || action == "cut:") return hasSel && (action == "copy:" || editable_);
  if (action == "paste:") return editable_ && !clipboard().empty();
  if (action == "select:" || action == "selectAll:") return !text_.empty() && !hasSel;
  return UIScrollView::canPerformAction(action, sender);
}

bool UITextView::performEditAction(const std::string& action, UIResponder* sender) {
  if (!canPerformAction(action, sender)) return UIScrollView::performEditAction(action, sender);
  if (action == "copy:" || action == "cut:") {
    clipboard() = utf16Substring(text_, selection_.location, selection_.length);
    if (action == "cut:") replace(selection_, "");
  } else if (action == "paste:") {
    replace(selection_, clipboard());
  } else if (action == "selectAll:" || action == "select:") {
    selectAll();
  }
  return true;
}

void UITextView::touchesEnded(const UITouchSet& touches, UIEvent*) {
  if (!editable_ || !becomeFirstResponder()) return;
  auto touch = touches.anyObject();
  if (!touch) return;
  // The caret goes to the letter boundary nearest the finger, in the layout the text is drawn with.
  const CGRect r = textRect();
  const CGPoint p = touch->locationInView(this);
  const TextStyle st{font_, NSLineBreakByWordWrapping, alignment_, 0};
  const std::size_t at = textIndexAtPoint(text_, CGPointMake(p.x - r.origin.x, p.y - r.origin.y), st, r.size.width);
  setSelectedRange({utf16OffsetOfUTF8(text_, at), 0});
}

CGRect UITextView::textRect() const {
  const CGRect b = bounds();
  return CGRectMake(8, 8, std::max(1.0, b.size.width - 16), std::max(contentSize().height, b.size.height));
}

void UITextView::draw(cairo_t* cr, const CGRect& b) const {
  // The text lies in content coordinates (scrolling moves the bounds origin).
  TextStyle st{font_, NSLineBreakByWordWrapping, alignment_, 0};
  const CGRect r = textRect();
  if (selection_.length > 0) {
    // The selected letters, line by line, as the layout the text is drawn with places them.
    setSelectionColour(cr);
    const std::size_t begin = utf8OffsetOfUTF16(text_, selection_.location);
    const std::size_t end = utf8OffsetOfUTF16(text_, selection_.location + selection_.length);
    for (const CGRect& s : selectionRectsInText(text_, begin, end, st, r.size.width, cr))
      cairo_rectangle(cr, r.origin.x + s.origin.x, r.origin.y + s.origin.y, s.size.width, s.size.height);
    cairo_fill(cr);
  }
  std::vector<TextRun> runs;
  for (const auto& l : links_) {
    const std::size_t begin = utf8OffsetOfUTF16(text_, l.location);
    runs.push_back({begin, begin + utf16Substring(text_, l.location, l.length).size(),
                    UIColor::colorWithRed(0, 0x5A / 255.0, 0xD0 / 255.0, 1), true});
  }
  drawText(cr, text_, r, st, textColor_, runs);
  if (isFirstResponder() && selection_.length == 0) {
    // The caret where the next letter goes: asked of the layout the text was just drawn with, so
    // that it wraps and measures as the letters do at the screen's scale.
    const std::size_t index = utf8OffsetOfUTF16(text_, selection_.location);
    const CGRect caret = caretRectInText(text_, index, st, r.size.width, cr);
    const double h = std::max(caret.size.height, font_.lineHeight());
    cairo_set_source_rgb(cr, 0.25, 0.4, 0.9);
    cairo_rectangle(cr, r.origin.x + caret.origin.x - 1, r.origin.y + caret.origin.y, 2, h);
    cairo_fill(cr);
  }
}

bool UITextView::applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) {
  if (key == "text") setText(ctx.string(key, v));
  else if (key == "font") setFont(ctx.font(key, v));
  else if (key == "textColor") setTextColor(ctx.color(key, v));
  else if (key == "textAlignment") setTextAlignment(ctx.alignment(key, v));
  else if (key == "editable") setEditable(ctx.boolean(key, v));
  else return UIScrollView::applyNibProperty(key, v, ctx);
  return true;
}

}  // namespace platform
