#pragma once
// Text entry: UITextField (one line) and UITextView (wrapped, scrolls). Typed text arrives
// through the key-input calls (insertText / deleteBackward) on the first responder; every
// change is offered to the delegate first with its range in UTF-16 units.
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/scroll_view.h"

namespace platform {

class UITextField;
class UITextView;

class UITextFieldDelegate {
 public:
  virtual ~UITextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(UITextField* tf) { return true; }
  virtual void textFieldDidBeginEditing(UITextField* tf) {}
  virtual bool textFieldShouldEndEditing(UITextField* tf) { return true; }
  virtual void textFieldDidEndEditing(UITextField* tf) {}
  virtual bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField* tf, NSRange range,
                                                                       const std::string& replacement) {
    return true;
  }
  virtual bool textFieldShouldClear(UITextField* tf) { return true; }
  virtual bool textFieldShouldReturn(UITextField* tf) { return true; }
};

enum class UITextBorderStyle { None = 0, Line, Bezel, RoundedRect };

class UITextField : public UIControl {
 public:
  UITextField();
  explicit UITextField(const CGRect& frame);
  const char* className() const override { return "UITextField"; }

  const std::string& text() const { return text_; }
  void setText(const std::string& t);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(const std::string& p);
  const UIFont& font() const { return font_; }
  void setFont(const UIFont& f);
  const UIColor& textColor() const { return textColor_; }
  void setTextColor(const UIColor& c);
  NSTextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(NSTextAlignment a);
  UITextBorderStyle borderStyle() const { return border_; }
  void setBorderStyle(UITextBorderStyle b);
  bool clearsOnBeginEditing() const { return clearsOnBegin_; }
  void setClearsOnBeginEditing(bool c) { clearsOnBegin_ = c; }
  bool secureTextEntry() const { return secure_; }
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool s);
  UITextFieldDelegate* delegate() const { return delegate_; }
  void setDelegate(UITextFieldDelegate* d) { delegate_ = d; }
  bool editing() const { return editing_; }
  bool isEditing() const { return editing_; }
  // The caret/selection in UTF-16 units (the caret is at the end after typing). Selections, edits
  // and caret moves go by whole user-perceived characters (see TextBoundaries.h): a range that
  // cuts one is widened to take it whole.
  NSRange selectedRange() const { return selection_; }
  void setSelectedRange(NSRange r);

  // Rect overrides: where the text is drawn when idle, while editing, and the placeholder.
  virtual CGRect textRectForBounds(const CGRect& bounds) const;
  virtual CGRect editingRectForBounds(const CGRect& bounds) const;
  virtual CGRect placeholderRectForBounds(const CGRect& bounds) const;
  virtual CGRect borderRectForBounds(const CGRect& bounds) const { return bounds; }

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool hasText() const override { return !text_.empty(); }
  void insertText(const std::string& utf8) override;
  void deleteBackward() override;
  void deleteForward() override;
  void moveCaret(UITextCaretMove move, bool extendSelection) override;
  void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;
  void draw(cairo_t* cr, const CGRect& bounds) const override;
  bool applyNibProperty(const std::string& key, const nlohmann::json& value, NibContext& ctx) override;

 private:
  bool replace(NSRange range, const std::string& replacement);
  // The text as drawn (bullets when secure) and the caret's place in it while editing: the rect
  // the text sits in, and, for a text longer than the field, how far its one unwrapped line is
  // moved left so that the caret stays inside the rect (no value when the text fits).
  std::string shownText() const;
  // The byte in shownText() of UTF-16 offset `units` of the text, and the caret's byte there.
  std::size_t shownOffset(std::size_t units) const;
  std::size_t caretInShownText() const;
  // The end of the selection that Shift and the arrows move (the caret when nothing is selected).
  std::size_t activeEnd() const;
  CGRect editingLine(const CGRect& bounds, std::optional<double>* shift) const;
  // How far a text longer than the field is moved left, starting from `from`, so that the caret
  // (or the selection's moving end) stands in the field with the whole characters on both sides
  // of it; no further than that asks, so that the text stays put while they are in sight.
  double scrollKeepingInSight(const std::string& shown, double lineWidth, double from) const;
  // The selection and its fixed end set, the text moved to keep them in sight, redrawn.
  void select(NSRange range, std::size_t anchor);
  void keepInSight();
  std::string text_, placeholder_;
  UIFont font_ = UIFont::systemFontOfSize(17);
  UIColor textColor_ = UIColor::blackColor();
  NSTextAlignment alignment_ = NSTextAlignmentLeft;
  UITextBorderStyle border_ = UITextBorderStyle::None;
  bool clearsOnBegin_ = false, secure_ = false, editing_ = false;
  NSRange selection_{};
  // The end of the selection that stays put while Shift and an arrow key move the other.
  std::size_t anchor_ = 0;
  // How far the one unwrapped line of a text longer than the field is moved left while editing,
  // kept from one key or tap to the next (0 otherwise).
  double scroll_ = 0;
  UITextFieldDelegate* delegate_ = nullptr;
};

class UITextViewDelegate : public UIScrollViewDelegate {
 public:
  virtual bool textViewShouldBeginEditing(UITextView* tv) { return true; }
  virtual void textViewDidBeginEditing(UITextView* tv) {}
  virtual bool textViewShouldEndEditing(UITextView* tv) { return true; }
  virtual void textViewDidEndEditing(UITextView* tv) {}
  virtual bool textViewShouldChangeTextInRangeReplacementText(UITextView* tv, NSRange range,
                                                              const std::string& replacement) {
    return true;
  }
  virtual void textViewDidChange(UITextView* tv) {}
  virtual void textViewDidChangeSelection(UITextView* tv) {}
};

class UITextView : public UIScrollView {
 public:
  UITextView();
  explicit UITextView(const CGRect& frame);
  const char* className() const override { return "UITextView"; }

  const std::string& text() const { return text_; }
  // Setting the text from code tells no delegate; the caret goes to the end.
  void setText(const std::string& t);
  const UIFont& font() const { return font_; }
  void setFont(const UIFont& f);
  const UIColor& textColor() const { return textColor_; }
  void setTextColor(const UIColor& c);
  NSTextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(NSTextAlignment a);
  bool editable() const { return editable_; }
  bool isEditable() const { return editable_; }
  void setEditable(bool e) { editable_ = e; }
  NSRange selectedRange() const { return selection_; }
  void setSelectedRange(NSRange r);
  UITextViewDelegate* delegate() const { return textDelegate_; }
  void setDelegate(UITextViewDelegate* d);
  bool hasText() const override { return !text_.empty(); }
  // Stretches of the text shown as links (link colour, underlined), in UTF-16 units, as a text
  // view shows the links it found. Setting the text drops them; an edit moves them with the text.
  const std::vector<NSRange>& linkRanges() const { return links_; }
  void setLinkRanges(std::vector<NSRange> ranges);
  // selectAll: — the whole text selected.
  void selectAll();
  void scrollRangeToVisible(NSRange r);

  bool canBecomeFirstResponder() const override { return editable_; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  void insertText(const std::string& utf8) override;
  void deleteBackward() override;
  void deleteForward() override;
  void moveCaret(UITextCaretMove move, bool extendSelection) override;
  // Copy and paste work on a process-wide text clipboard.
  bool canPerformAction(const std::string& action, UIResponder* sender) const override;
  bool performEditAction(const std::string& action, UIResponder* sender) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesBegan(const UITouchSet& touches, UIEvent* event) override {}
  void draw(cairo_t* cr, const CGRect& bounds) const override;
  bool applyNibProperty(const std::string& key, const nlohmann::json& value, NibContext& ctx) override;

 private:
  bool replace(NSRange range, const std::string& replacement);
  void updateContentSize();
  // Where the text is drawn, in content coordinates.
  CGRect textRect() const;
  std::string text_;
  std::vector<NSRange> links_;
  UIFont font_ = UIFont::systemFontOfSize(17);
  UIColor textColor_ = UIColor::blackColor();
  NSTextAlignment alignment_ = NSTextAlignmentLeft;
  bool editable_ = true;
  NSRange selection_{};
  std::size_t anchor_ = 0;
  UITextViewDelegate* textDelegate_ = nullptr;
};

// The range of the last user-perceived character before `caret` (an emoji with its modifiers and
// joined parts, a flag, a letter with its accents count as one), in UTF-16 units.
NSRange rangeOfCharacterBefore(const std::string& utf8, std::size_t caret);
// The same for the character after `caret`.
NSRange rangeOfCharacterAfter(const std::string& utf8, std::size_t caret);

}  // namespace platform
