// Text entry: first responder, the delegate calls with UTF-16 ranges, refusals, deleting
// characters outside the BMP, rect overrides, and the edit menu.
#include <algorithm>
#include <map>

#include "platform/foundation/Strings.h"
#include "platform/ui/text.h"
#include "support/text_lines.h"
#include "text_edit_cases.h"
#include "ui_test_support.h"

namespace uitest {
namespace {

class TextViewRecorder : public UITextViewDelegate {
 public:
  bool textViewShouldBeginEditing(UITextView*) override {
    log.push_back("shouldBegin");
    return true;
  }
  void textViewDidBeginEditing(UITextView*) override { log.push_back("didBegin"); }
  bool textViewShouldChangeTextInRangeReplacementText(UITextView*, NSRange r, const std::string& s) override {
    ranges.push_back(r);
    log.push_back("shouldChange \"" + s + "\"");
    return s != "\n";  // return is refused, as the share screen does
  }
  void textViewDidChange(UITextView* tv) override { log.push_back("didChange " + tv->text()); }
  void textViewDidEndEditing(UITextView*) override { log.push_back("didEnd"); }
  std::vector<std::string> log;
  std::vector<NSRange> ranges;
};

TEST_F(UITest, TextViewAsksItsDelegateWithUtf16Ranges) {
  auto tv = std::make_shared<UITextView>(CGRectMake(10, 10, 300, 100));
  TextViewRecorder rec;
  tv->setDelegate(&rec);
  tv->setText("分享");
  root->addSubview(tv);
  host->tapView(tv);
  EXPECT_TRUE(tv->isFirstResponder());
  host->type("a😀\n");
  EXPECT_EQ(tv->text(), "分享a😀");
  EXPECT_EQ(utf16Length(tv->text()), 5u);
  // Ranges are UTF-16: "a" at 2, the emoji (two units) at 3, the refused return at 5.
  ASSERT_EQ(rec.ranges.size(), 3u);
  EXPECT_EQ(rec.ranges[0], NSMakeRange(2, 0));
  EXPECT_EQ(rec.ranges[1], NSMakeRange(3, 0));
  EXPECT_EQ(rec.ranges[2], NSMakeRange(5, 0));
  EXPECT_EQ(tv->selectedRange(), NSMakeRange(5, 0));
  // Backspace removes the whole emoji (a surrogate pair) in one step.
  host->type("\b");
  EXPECT_EQ(rec.ranges.back(), NSMakeRange(3, 2));
  EXPECT_EQ(tv->text(), "分享a");
  EXPECT_EQ(rec.log.front(), "shouldBegin");
  EXPECT_EQ(rec.log[1], "didBegin");
  EXPECT_TRUE(tv->resignFirstResponder());
  EXPECT_EQ(rec.log.back(), "didEnd");
  // Not the first responder: typing goes nowhere.
  host->type("x");
  EXPECT_EQ(tv->text(), "分享a");
}

TEST_F(UITest, SelectAllThenTypingReplacesEverything) {
  auto tv = std::make_shared<UITextView>(CGRectMake(10, 10, 300, 100));
  root->addSubview(tv);
  tv->setText("old words");
  ASSERT_TRUE(tv->becomeFirstResponder());
  tv->selectAll();
  EXPECT_EQ(tv->selectedRange(), NSMakeRange(0, 9));
  host->type("new");
  EXPECT_EQ(tv->text(), "new");
}

class FieldRecorder : public UITextFieldDelegate {
 public:
  void textFieldDidBeginEditing(UITextField*) override { log.push_back("didBegin"); }
  bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField*, NSRange r, const std::string& s) override {
    log.push_back("change " + std::to_string(r.location) + "+" + std::to_string(r.length) + " \"" + s + "\"");
    return s != "#";
  }
  bool textFieldShouldReturn(UITextField* tf) override {
    log.push_back("return");
    tf->resignFirstResponder();
    return true;
  }
  void textFieldDidEndEditing(UITextField*) override { log.push_back("didEnd"); }
  std::vector<std::string> log;
};

// A field whose text starts further in, like the search field with a picture at its left.
class InsetField : public UITextField {
 public:
  using UITextField::UITextField;
  CGRect textRectForBounds(const CGRect& b) const override { return CGRectInset(b, 35, 0); }
  CGRect editingRectForBounds(const CGRect& b) const override { return CGRectInset(b, 35, 0); }
};

TEST_F(UITest, TextFieldEditsThroughItsDelegate) {
  auto tf = std::make_shared<InsetField>(CGRectMake(10, 10, 300, 31));
  FieldRecorder rec;
  tf->setDelegate(&rec);
  tf->setPlaceholder("Search");
  root->addSubview(tf);
  host->tapView(tf);
  EXPECT_TRUE(tf->isEditing());
  host->type("ab#c");
  EXPECT_EQ(tf->text(), "abc");
  host->type("\b");
  EXPECT_EQ(tf->text(), "ab");
  host->type("\n");
  EXPECT_FALSE(tf->isEditing());
  EXPECT_EQ(rec.log, (std::vector<std::string>{"didBegin", "change 0+0 \"a\"", "change 1+0 \"b\"", "change 2+0 \"#\"",
                                               "change 2+0 \"c\"", "change 2+1 \"\"", "return", "didEnd"}));
  EXPECT_EQ(tf->textRectForBounds(tf->bounds()).origin.x, 35);
}

TEST_F(UITest, TextDrawsInsideTheOverriddenRect) {
  auto tf = std::make_shared<InsetField>(CGRectMake(0, 0, 300, 40));
  tf->setBackgroundColor(UIColor::whiteColor());
  tf->setText("WWWWWW");
  tf->setFont(UIFont::boldSystemFontOfSize(30));
  root->addSubview(tf);
  host->render();
  // Nothing dark left of the 35-point inset, something dark right after it.
  for (int x = 2; x < 33; x += 3) EXPECT_TRUE(near(host->pixelAt(x, 20), {255, 255, 255, 255}, 8)) << "x " << x;
  const Compositor& painted = host->render();
  int dark = 0;
  for (int x = 36; x < 120; ++x)
    if (unpack(painted.pixelAtPoint(x, 20)).r < 128) ++dark;
  EXPECT_GT(dark, 5);
}

// A text view that offers no edit menu (as the share screen's does).
class QuietTextView : public UITextView {
 public:
  using UITextView::UITextView;
  bool canPerformAction(const std::string&, UIResponder*) const override { return false; }
};

TEST_F(UITest, EditMenuShowsOnlyWhatTheResponderCanDo) {
  auto tv = std::make_shared<UITextView>(CGRectMake(10, 10, 300, 100));
  root->addSubview(tv);
  tv->setText("copy me");
  ASSERT_TRUE(tv->becomeFirstResponder());
  tv->selectAll();
  auto& menu = UIMenuController::sharedMenuController();
  menu.setTargetRect(CGRectMake(0, 0, 100, 20), tv.get());
  menu.setMenuVisible(true, true);
  EXPECT_TRUE(menu.isMenuVisible());
  EXPECT_EQ(menu.visibleActions(), (std::vector<std::string>{"cut:", "copy:"}));
  EXPECT_TRUE(menu.performAction("copy:"));
  EXPECT_FALSE(menu.isMenuVisible());
  tv->setSelectedRange(NSMakeRange(7, 0));
  menu.setMenuVisible(true, false);
  EXPECT_EQ(menu.visibleActions(), (std::vector<std::string>{"select:", "selectAll:", "paste:"}));
  EXPECT_TRUE(menu.performAction("paste:"));
  EXPECT_EQ(tv->text(), "copy mecopy me");

  auto quiet = std::make_shared<QuietTextView>(CGRectMake(10, 200, 300, 100));
  root->addSubview(quiet);
  quiet->setText("x");
  ASSERT_TRUE(quiet->becomeFirstResponder());
  EXPECT_FALSE(tv->isFirstResponder());
  menu.setMenuVisible(true, false);
  EXPECT_FALSE(menu.isMenuVisible());
}

TEST_F(UITest, EndEditingResignsTheResponderInsideAView) {
  auto panel = std::make_shared<UIView>(CGRectMake(0, 0, 320, 200));
  auto tf = std::make_shared<UITextField>(CGRectMake(10, 10, 200, 31));
  panel->addSubview(tf);
  root->addSubview(panel);
  ASSERT_TRUE(tf->becomeFirstResponder());
  EXPECT_TRUE(root->endEditing(true));
  EXPECT_FALSE(tf->isFirstResponder());
  // Leaving the window ends editing too.
  ASSERT_TRUE(tf->becomeFirstResponder());
  panel->removeFromSuperview();
  EXPECT_EQ(UIResponder::currentFirstResponder(), nullptr);
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

TEST_F(UITest, CaretFollowsTheSelectionInATextView) {
  auto tv = std::make_shared<UITextView>(CGRectMake(0, 0, 300, 120));
  tv->setFont(UIFont::systemFontOfSize(20));
  tv->setText("ab\ncd");
  root->addSubview(tv);
  ASSERT_TRUE(tv->becomeFirstResponder());
  auto caretRows = [&] {
    // Painted once, read many times.
    const Compositor& painted = host->render();
    std::vector<int> rows;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 300; ++x) {
        RGBA p = unpack(painted.pixelAtPoint(x, y));
        if (p.b > 200 && p.r < 100 && p.g > 80 && p.g < 130) {
          rows.push_back(y);
          break;
        }
      }
    return rows;
  };
  auto end = caretRows();
  ASSERT_FALSE(end.empty());
  EXPECT_GT(end.front(), 8 + 15);  // on the second line
  tv->setSelectedRange(NSMakeRange(1, 0));
  auto start = caretRows();
  ASSERT_FALSE(start.empty());
  EXPECT_LT(start.front(), 8 + 10);  // back on the first line
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

// Where the caret is painted inside `area` (window points): its first and last columns and rows,
// found by its colour. Empty when no caret is painted there.
struct CaretSpot {
  int left = -1, right = -1, top = -1, bottom = -1;
  bool found() const { return left >= 0; }
};
CaretSpot caretIn(HeadlessHost& host, const CGRect& area) {
  const Compositor& painted = host.render();
  CaretSpot spot;
  for (int y = static_cast<int>(area.origin.y); y < CGRectGetMaxY(area); ++y)
    for (int x = static_cast<int>(area.origin.x); x < CGRectGetMaxX(area); ++x) {
      RGBA p = unpack(painted.pixelAtPoint(x + 0.5, y + 0.5));
      if (p.b > 200 && p.r < 100 && p.g > 80 && p.g < 130) {
        if (!spot.found()) spot = {x, x, y, y};
        spot.left = std::min(spot.left, x);
        spot.right = std::max(spot.right, x);
        spot.bottom = y;
      }
    }
  return spot;
}

// Whether dark letters are painted in the rows from y0 to y1 of `area`.
bool inkInRows(HeadlessHost& host, const CGRect& area, double y0, double y1) {
  const Compositor& painted = host.render();
  for (double y = y0; y < y1; y += 1)
    for (double x = area.origin.x; x < CGRectGetMaxX(area); x += 1)
      if (unpack(painted.pixelAtPoint(x + 0.5, y + 0.5)).r < 90) return true;
  return false;
}

}  // namespace

// The caret was placed by a layout of its own, measured with the screen's hinted metrics, while
// the letters were drawn unhinted: near the end of a line that layout wrapped where the drawn
// text did not, and the caret stood on an empty second line (or a letter off) while typing went
// between the letters. The caret now stands where the drawn letters put it, at either scale.
TEST_F(UITest, TextViewCaretStandsAfterTheDrawnLettersNearALinesEnd) {
  struct Case {
    const char* text;
    size_t caret;  // UTF-16 units
  } cases[] = {
      {"#abhello world this is a test###", 30},
      {"#abhello world this is a test###", 32},
      {"#\xE8\xAF\x9D\xE9\xA2\x98#", 3},
      {"say \xE8\xAF\xB4\xE7\x82\xB9 #ab#", 8},
  };
  for (double scale : {1.0, 2.0}) {
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), scale, true);
    root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
    root->setBackgroundColor(UIColor::whiteColor());
    host->window().addSubview(root);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.caret) + ", scale " + std::to_string(scale));
      auto tv = std::make_shared<UITextView>(CGRectMake(10, 40, 222, 100));
      tv->setFont(UIFont::systemFontOfSize(15));
      tv->setText(c.text);
      root->addSubview(tv);
      ASSERT_TRUE(tv->becomeFirstResponder());
      tv->setSelectedRange(NSMakeRange(c.caret, 0));
      const CGRect area = CGRectMake(10, 40, 222, 100);
      const double line = tv->font().lineHeight();
      // The text is drawn on one line; so is the caret, after the letters before it.
      const double drawn = measureText(c.text, TextStyle{tv->font()}, CGSizeMake(222 - 16, 0)).height;
      ASSERT_LT(drawn, line * 1.5);
      EXPECT_FALSE(inkInRows(*host, area, 40 + 8 + drawn + 1, 40 + 100));
      const CaretSpot spot = caretIn(*host, area);
      ASSERT_TRUE(spot.found());
      EXPECT_LT(spot.top, 40 + 8 + line / 2);
      const double after = 10 + 8 + sizeWithFont(utf16Substring(c.text, 0, c.caret), tv->font()).width;
      EXPECT_NEAR((spot.left + spot.right + 1) / 2.0, after, 1.0);
      tv->removeFromSuperview();
    }
  }
}

// A tap in a text view or a field puts the caret at the letter boundary nearest the finger, the
// field's caret is drawn at its selection, and a field's text longer than the field moves so the
// caret stays in sight.
TEST_F(UITest, TapPlacesTheCaretAndAFieldKeepsItInSight) {
  const UIFont font = UIFont::systemFontOfSize(17);
  root->setBackgroundColor(UIColor::whiteColor());
  auto tv = std::make_shared<UITextView>(CGRectMake(10, 10, 300, 100));
  tv->setFont(font);
  tv->setText("hello world\nsecond");
  root->addSubview(tv);
  const double line = font.lineHeight();
  struct Tap {
    CGPoint at;  // in the text view
    size_t caret;
  } taps[] = {
      {CGPointMake(8 + sizeWithFont("hel", font).width + 1, 8 + line / 2), 3},
      {CGPointMake(2, 8 + line / 2), 0},
      {CGPointMake(290, 8 + line / 2), 11},  // past a line's end: before its line break
      {CGPointMake(8 + sizeWithFont("sec", font).width - 1, 8 + line * 1.5), 15},
      {CGPointMake(20, 90), 18},  // below the text, even left of its last line's end: its end
  };
  for (const auto& t : taps) {
    host->tap(CGPointMake(10 + t.at.x, 10 + t.at.y));
    EXPECT_TRUE(tv->isFirstResponder());
    EXPECT_EQ(tv->selectedRange().location, t.caret) << t.at.x << "," << t.at.y;
  }

  auto tf = std::make_shared<UITextField>(CGRectMake(10, 200, 120, 31));
  tf->setFont(font);
  tf->setBackgroundColor(UIColor::whiteColor());
  tf->setText("hello");
  root->addSubview(tf);
  host->tap(CGPointMake(10 + sizeWithFont("he", font).width + 1, 215));
  ASSERT_TRUE(tf->isEditing());
  EXPECT_EQ(tf->selectedRange().location, 2u);
  host->type("y");
  EXPECT_EQ(tf->text(), "heyllo");
  const CGRect field = CGRectMake(10, 200, 120, 31);
  CaretSpot spot = caretIn(*host, field);
  ASSERT_TRUE(spot.found());
  EXPECT_NEAR((spot.left + spot.right + 1) / 2.0, 10 + sizeWithFont("hey", font).width, 1.0);

  // Longer than the field: the caret at the end shows at the field's right, with the last
  // letters before it; at the start, at the field's left.
  tf->setText("the quick brown fox jumps over the lazy dog");
  spot = caretIn(*host, CGRectMake(0, 195, 320, 40));
  ASSERT_TRUE(spot.found());
  EXPECT_LE(spot.right, 130);
  EXPECT_GT(spot.left, 110);
  EXPECT_TRUE(inkInRows(*host, CGRectMake(spot.left - 20, 200, 18, 31), 200, 231));
  tf->setSelectedRange(NSMakeRange(0, 0));
  spot = caretIn(*host, CGRectMake(0, 195, 320, 40));
  ASSERT_TRUE(spot.found());
  EXPECT_LT(spot.left, 12);
  // Nothing of the text is drawn outside the field.
  tf->setSelectedRange(NSMakeRange(43, 0));
  EXPECT_FALSE(inkInRows(*host, CGRectMake(131, 200, 189, 31), 200, 231));
  EXPECT_FALSE(inkInRows(*host, CGRectMake(0, 200, 9, 31), 200, 231));
}

// A field's text longer than the field, with the caret near its start, was laid out wrapped in
// the field's width and only its first line drawn: everything after the first space that did not
// fit vanished (a recipient typed after "a@b.org<" could not be seen to be mended). It is one
// line cut at the field's edge, whatever the caret's place.
TEST_F(UITest, AFieldsLongTextIsNotWrappedOutOfSightWhileTheCaretIsNearItsStart) {
  const UIFont font = UIFont::systemFontOfSize(17);
  root->setBackgroundColor(UIColor::whiteColor());
  auto tf = std::make_shared<UITextField>(CGRectMake(10, 200, 160, 31));
  tf->setFont(font);
  tf->setBackgroundColor(UIColor::whiteColor());
  root->addSubview(tf);
  host->tap(CGPointMake(90, 215));
  ASSERT_TRUE(tf->isEditing());
  for (const char* text : {"abc< bob@example.org", "a@b.org, c@d.org e@f.org g@h.org", "x abcdefghijklmnopqrstuvwxyz"}) {
    SCOPED_TRACE(text);
    tf->setText(text);
    ASSERT_GT(sizeWithFont(text, font).width, 170);
    for (size_t caret : {0, 1, 3}) {
      tf->setSelectedRange(NSMakeRange(caret, 0));
      // Letters reach the field's right edge: the line goes on past it.
      EXPECT_TRUE(inkInRows(*host, CGRectMake(150, 200, 18, 31), 200, 231)) << "caret at " << caret;
      EXPECT_FALSE(inkInRows(*host, CGRectMake(171, 200, 149, 31), 200, 231));
    }
  }
}

// Backspace after an emoji asked for "the unit before the caret", which rounded forward past the
// cut pair: nothing was removed, the caret stood inside the emoji and the next letters went in out
// of order. Families, flags, skin tones and accents went one code point at a time. Every edit,
// caret step and selection of a field and a text view now goes by whole characters.
TEST_F(UITest, FieldsAndTextViewsEditByWholeCharacters) {
  auto tf = std::make_shared<UITextField>(CGRectMake(10, 10, 300, 31));
  auto tv = std::make_shared<UITextView>(CGRectMake(10, 60, 300, 100));
  root->addSubview(tf);
  root->addSubview(tv);
  for (const auto& c : textedit::cases()) {
    tf->setText("");
    host->tapView(tf);
    ASSERT_TRUE(tf->isEditing());
    textedit::run(*host, *tf, c);
    tv->setText("");
    host->tapView(tv);
    ASSERT_TRUE(tv->isFirstResponder());
    textedit::run(*host, *tv, c);
  }
  // A range set from code that cuts a character is widened to take it whole.
  tv->setText("a" + textedit::kFamily + "b");
  tv->setSelectedRange(NSMakeRange(3, 2));
  EXPECT_EQ(tv->selectedRange(), NSMakeRange(1, 11));
  tf->setText(textedit::kGermany);
  tf->setSelectedRange(NSMakeRange(1, 0));
  EXPECT_EQ(tf->selectedRange(), NSMakeRange(0, 0));
}

// At rest a field longer than its width shows its start and an ellipsis; a tap was read against
// the editing line moved to show the end, so the caret landed letters away from the finger.
TEST_F(UITest, ATapOnAFieldCutWithAnEllipsisPutsTheCaretWhereTapped) {
  const UIFont font = UIFont::systemFontOfSize(17);
  const std::string text = "Tell a friend about the trip we made last summer";
  struct Tap {
    double x;  // from the field's left
    size_t caret;
  } taps[] = {
      {sizeWithFont("Tel", font).width + 1, 3},
      {116, utf16Length(text)},  // on the ellipsis: the end of what it stands for
  };
  for (const auto& t : taps) {
    auto tf = std::make_shared<UITextField>(CGRectMake(10, 10, 120, 31));
    tf->setFont(font);
    tf->setText(text);
    root->addSubview(tf);
    host->tap(CGPointMake(10 + t.x, 25));
    ASSERT_TRUE(tf->isEditing());
    EXPECT_EQ(tf->selectedRange(), NSMakeRange(t.caret, 0)) << t.x;
    tf->resignFirstResponder();
    tf->removeFromSuperview();
  }
}

// A text view let the caret go on below its bottom edge while typing; it scrolls to keep it in
// sight, a line at a time, and a drag still scrolls back to the start.
TEST_F(UITest, ATextViewKeepsTheCaretInSightWhileTyping) {
  root->setBackgroundColor(UIColor::whiteColor());
  auto tv = std::make_shared<UITextView>(CGRectMake(10, 10, 222, 100));
  tv->setFont(UIFont::systemFontOfSize(15));
  root->addSubview(tv);
  host->tapView(tv);
  for (int line = 0; line < 9; ++line) {
    host->type("line " + std::to_string(line) + " of a long post\n");
    const CaretSpot spot = caretIn(*host, CGRectMake(10, 10, 222, 100));
    ASSERT_TRUE(spot.found()) << "line " << line;
    EXPECT_GE(spot.top, 10);
    EXPECT_LE(spot.bottom, 110);
  }
  EXPECT_GT(tv->contentOffset().y, 60);
  host->drag(CGPointMake(120, 30), CGPointMake(120, 100));
  host->drag(CGPointMake(120, 30), CGPointMake(120, 100));
  host->drag(CGPointMake(120, 30), CGPointMake(120, 100));
  host->wait(1);
  EXPECT_EQ(tv->contentOffset().y, 0);
}

// A text view scrolled down a long text and then given a short one (the share post emptied when
// its screen is left) kept its offset past the end of the new text: the box showed nothing and
// the caret stood above its top edge until something was typed.
TEST_F(UITest, ATextViewGivenLessTextIsNotLeftScrolledPastIt) {
  root->setBackgroundColor(UIColor::whiteColor());
  auto tv = std::make_shared<UITextView>(CGRectMake(10, 10, 222, 100));
  tv->setFont(UIFont::systemFontOfSize(15));
  root->addSubview(tv);
  for (const std::string after : {"", "one line"}) {
    SCOPED_TRACE(after);
    host->tapView(tv);
    host->type("a long post\nof many lines\nthat goes on\nand on\nbelow the box\nstill more");
    ASSERT_GT(tv->contentOffset().y, 0);
    tv->setText(after);
    EXPECT_EQ(tv->contentOffset().y, 0);
    host->tapView(tv);
    const CaretSpot spot = caretIn(*host, CGRectMake(10, 10, 222, 100));
    ASSERT_TRUE(spot.found());
    EXPECT_GE(spot.top, 10);
    EXPECT_LE(spot.bottom, 110);
    tv->resignFirstResponder();
  }
}

}  // namespace uitest

namespace uitest {
namespace {

// The columns where the selection's colour is painted, row by row, inside `area` (window points):
// for each row that has any, its first and last column.
struct Span {
  int left, right;
};
// The first and last column of all the rows.
Span extent(const std::map<int, Span>& rows) {
  Span all{1 << 20, -1};
  for (const auto& [y, s] : rows) {
    all.left = std::min(all.left, s.left);
    all.right = std::max(all.right, s.right);
  }
  return all;
}

std::map<int, Span> selectionSpans(HeadlessHost& host, const CGRect& area) {
  const Compositor& painted = host.render();
  std::map<int, Span> rows;
  for (int y = static_cast<int>(area.origin.y); y < CGRectGetMaxY(area); ++y)
    for (int x = static_cast<int>(area.origin.x); x < CGRectGetMaxX(area); ++x) {
      const RGBA p = unpack(painted.pixelAtPoint(x + 0.5, y + 0.5));
      // Blue tinted: the selection laid on white, and letters drawn over it where they do not
      // cover it whole (letters on white are grey, the caret is not drawn with a selection).
      if (p.b - p.r > 12 && !(p.r < 100 && p.b > 200)) {
        auto [it, fresh] = rows.emplace(y, Span{x, x});
        it->second.left = std::min(it->second.left, x);
        it->second.right = std::max(it->second.right, x);
      }
    }
  return rows;
}

// Where a letter boundary stands from a line's start: the letters before it measured on their own.
double widthBefore(const UIFont& font, const std::string& before) {
  TextStyle st;
  st.font = font;
  return measureText(before, st, CGSizeZero).width;
}

// Shift and the arrows select in a field and in a text view, and what is painted as selected is
// the range itself: in a field the letters of the range only (it drew nothing but the caret), in
// a text view those letters line by line (it painted the full width from the top of the text down
// to the selection's end). Backspace and a typed letter then replace exactly what was shown.
TEST_F(UITest, TheSelectionShownIsWhatAnEditReplaces) {
  const UIFont font = UIFont::systemFontOfSize(17);
  auto width = [&](const std::string& before) { return widthBefore(font, before); };
  root->setBackgroundColor(UIColor::whiteColor());
  auto tf = std::make_shared<UITextField>(CGRectMake(10, 20, 300, 31));
  tf->setFont(font);
  tf->setBackgroundColor(UIColor::whiteColor());
  tf->setText("hello brave world");
  root->addSubview(tf);
  host->tap(CGPointMake(300, 35));
  ASSERT_TRUE(tf->isEditing());
  for (int i = 0; i < 5; ++i) host->pressKey(HeadlessHost::Key::Left, true);
  ASSERT_EQ(tf->selectedRange(), NSMakeRange(12, 5));
  const CGRect field = CGRectMake(10, 20, 300, 31);
  EXPECT_FALSE(caretIn(*host, field).found()) << "a caret is drawn inside the selection";
  auto rows = selectionSpans(*host, field);
  ASSERT_GT(rows.size(), font.lineHeight() * 0.8);
  EXPECT_NEAR(extent(rows).left, 10 + width("hello brave "), 1);
  EXPECT_NEAR(extent(rows).right + 1, 10 + width("hello brave world"), 1);
  // Shift and Right take a letter back; the painted range shrinks with it.
  host->pressKey(HeadlessHost::Key::Right, true);
  rows = selectionSpans(*host, field);
  ASSERT_FALSE(rows.empty());
  EXPECT_NEAR(extent(rows).left, 10 + width("hello brave w"), 1);
  EXPECT_NEAR(extent(rows).right + 1, 10 + width("hello brave world"), 1);
  host->type("X");
  EXPECT_EQ(tf->text(), "hello brave wX");
  EXPECT_LE(extent(selectionSpans(*host, field)).right - extent(selectionSpans(*host, field)).left, 3)
      << "nothing but the caret is blue";

  auto tv = std::make_shared<UITextView>(CGRectMake(10, 80, 300, 120));
  tv->setFont(font);
  tv->setText("first line\nsecond line\nthird line");
  root->addSubview(tv);
  host->tapView(tv);
  tv->setSelectedRange(NSMakeRange(6, 0));
  for (int i = 0; i < 11; ++i) host->pressKey(HeadlessHost::Key::Right, true);
  ASSERT_EQ(tv->selectedRange(), NSMakeRange(6, 11));  // "line\nsecond"
  const CGRect view = CGRectMake(10, 80, 300, 120);
  const double line = font.lineHeight(), top = 80 + 8, left = 10 + 8;
  rows = selectionSpans(*host, view);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.begin()->first, top - 1);
  EXPECT_LE(rows.rbegin()->first, top + 2 * line + 1) << "nothing of the third line is selected";
  std::map<int, Span> first, second;
  for (const auto& [y, span] : rows) {
    // The row where the two lines meet may show either.
    if (y + 1 < top + line) first.emplace(y, span);
    else if (y > top + line) second.emplace(y, span);
  }
  ASSERT_GT(first.size(), line * 0.8);
  ASSERT_GT(second.size(), line * 0.8);
  EXPECT_NEAR(extent(first).left, left + width("first "), 1);
  EXPECT_NEAR(extent(first).right + 1, left + width("first line"), 1);
  EXPECT_NEAR(extent(second).left, left, 1);
  EXPECT_NEAR(extent(second).right + 1, left + width("second"), 1);
  host->type("\b");
  EXPECT_EQ(tv->text(), "first  line\nthird line");
  EXPECT_LE(extent(selectionSpans(*host, view)).right - extent(selectionSpans(*host, view)).left, 3)
      << "nothing but the caret is blue";
}

// A text view's selection follows the lines as the text is drawn in them, inside the view's
// margins: a word that fits the view's full width but not its text's is drawn at the start of the
// next line, and that is where it shows as selected, not at the end of the line above.
TEST_F(UITest, ATextViewShowsASelectedWordOnTheLineItWrappedTo) {
  const UIFont font = UIFont::systemFontOfSize(17);
  auto width = [&](const std::string& before) { return widthBefore(font, before); };
  root->setBackgroundColor(UIColor::whiteColor());
  const CGRect view = CGRectMake(10, 20, 300, 120);
  const double margin = 8, textWidth = view.size.width - 2 * margin;
  // Words up to just short of the text's width, then one that ends between it and the view's.
  std::string line = "ab";
  while (width(line + " ab") < textWidth - 20) line += " ab";
  std::string word;
  for (const char* w : {"i", "il", "ill", "illi", "illil", "abc", "abcd", "abcde", "abcdef"})
    if (const double wide = width(line + " " + w); wide > textWidth + 2 && wide < view.size.width - 2) word = w;
  ASSERT_FALSE(word.empty()) << "no word ends between the text's width and the view's";
  auto tv = std::make_shared<UITextView>(view);
  tv->setFont(font);
  tv->setText(line + " " + word + " next");
  root->addSubview(tv);
  host->tapView(tv);
  tv->setSelectedRange(NSMakeRange(utf16Length(line) + 1, utf16Length(word)));
  const auto rows = selectionSpans(*host, view);
  ASSERT_FALSE(rows.empty());
  const double top = view.origin.y + margin, lineHeight = font.lineHeight();
  EXPECT_GT(rows.begin()->first, top + lineHeight * 0.8) << "the word is shown selected on the first line";
  EXPECT_LT(rows.rbegin()->first, top + 2 * lineHeight + 1);
  EXPECT_NEAR(extent(rows).left, view.origin.x + margin, 1);
  EXPECT_NEAR(extent(rows).right + 1, view.origin.x + margin + width(word), 1);
}

// A field's text longer than the field, selected with Shift and the arrows: the end that moves is
// the one kept in sight, whichever way the selection grows. Kept in sight by its other end, a
// selection grown to the left ran off the field's left edge while the text stayed put.
TEST_F(UITest, AFieldKeepsTheEndShiftMovesInSight) {
  const UIFont font = UIFont::systemFontOfSize(17);
  auto width = [&](const std::string& before) { return widthBefore(font, before); };
  root->setBackgroundColor(UIColor::whiteColor());
  const CGRect field = CGRectMake(10, 20, 120, 31);
  auto tf = std::make_shared<UITextField>(field);
  tf->setFont(font);
  tf->setBackgroundColor(UIColor::whiteColor());
  const std::string text = "the quick brown fox jumps over the lazy dog";
  tf->setText(text);
  root->addSubview(tf);
  host->tap(CGPointMake(100, 35));
  ASSERT_TRUE(tf->isEditing());
  ASSERT_GT(width(text), 2 * field.size.width);

  // From the end leftwards to just after "the": the text has moved right as the end went, so the
  // painted range begins inside the field, with at least the "e" before it in sight.
  tf->setSelectedRange(NSMakeRange(text.size(), 0));
  for (size_t i = 0; i < text.size() - 3; ++i) host->pressKey(HeadlessHost::Key::Left, true);
  ASSERT_EQ(tf->selectedRange(), NSMakeRange(3, text.size() - 3));
  auto rows = selectionSpans(*host, field);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(extent(rows).left, field.origin.x + width("e") - 1) << "the moving end is out of sight";
  EXPECT_LE(extent(rows).left, field.origin.x + width("the") + 1);
  EXPECT_TRUE(inkInRows(*host, CGRectMake(field.origin.x, field.origin.y, width("the") - 1, 31), field.origin.y,
                        CGRectGetMaxY(field)))
      << "the letters before the selection are not shown";

  // From the start rightwards to just before "dog": the text has moved left as the end went, so
  // the painted range ends inside the field, short of its right edge, with "dog" after it.
  tf->setSelectedRange(NSMakeRange(0, 0));
  for (size_t i = 0; i < text.size() - 3; ++i) host->pressKey(HeadlessHost::Key::Right, true);
  ASSERT_EQ(tf->selectedRange(), NSMakeRange(0, text.size() - 3));
  rows = selectionSpans(*host, field);
  ASSERT_FALSE(rows.empty());
  EXPECT_LE(extent(rows).left, field.origin.x + 1) << "the selected letters before the shown part are cut";
  EXPECT_LT(extent(rows).right, CGRectGetMaxX(field) - 1) << "the moving end is past the field's edge";
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

// The character before and after a caret, asked on their own (the fields clamp their caret first):
// a caret past the text's end stands at its end, and neither range reaches outside the text.
TEST(CharacterRanges, BeforeAndAfterACaretStayInsideTheText) {
  const std::string family = "a" + textedit::kFamily + "b";  // stops 0 1 12 13
  struct Case {
    const char* name;
    std::string text;
    std::size_t caret;
    NSRange before, after;
  } cases[] = {
      {"empty text", "", 0, {0, 0}, {0, 0}},
      {"empty text, a caret past it", "", 5, {0, 0}, {0, 0}},
      {"at the start", family, 0, {0, 0}, {0, 1}},
      {"before a family", family, 1, {0, 1}, {1, 11}},
      {"after a family", family, 12, {1, 11}, {12, 1}},
      {"at the end", family, 13, {12, 1}, {13, 0}},
      {"one past the end", family, 14, {12, 1}, {13, 0}},
      {"far past the end", family, 1000, {12, 1}, {13, 0}},
      {"past the end of a flag", textedit::kGermany, 9, {0, 4}, {4, 0}},
      {"after a space that follows a joiner", "\u0915\u094D\u200D ", 4, {3, 1}, {4, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rangeOfCharacterBefore(c.text, c.caret), c.before);
    EXPECT_EQ(rangeOfCharacterAfter(c.text, c.caret), c.after);
  }
}

// Thai and Devanagari have their fonts (they drew as boxes), and a field's text longer than the
// field keeps the caret and the letters before it in sight whatever the script, at its end, in its
// middle and at its start.
TEST_F(UITest, AFieldKeepsTheCaretAndItsLettersInSightInEveryScript) {
  const UIFont font = UIFont::systemFontOfSize(15);
  root->setBackgroundColor(UIColor::whiteColor());
  const CGRect frame = CGRectMake(76, 60, 236, 30);
  struct Case {
    const char* script;
    std::string text;
  } cases[] = {
      {"Thai", "ถ่ายรูปที่ทะเลกับเพื่อนๆ เมื่อวานนี้สนุกมากเลยนะ ส่งรูปให้ด้วย ขอบคุณมากนะครับ"},
      {"Devanagari", "कल समुद्र के किनारे दोस्तों के साथ ली गई तस्वीरें भेज रहा हूँ, क्षत्रिय मित्रों को धन्यवाद"},
      {"Latin", "pictures from the seaside with friends yesterday, sent along"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto tf = std::make_shared<UITextField>(frame);
    tf->setFont(font);
    tf->setBackgroundColor(UIColor::whiteColor());
    root->addSubview(tf);
    host->tapView(tf);
    ASSERT_TRUE(tf->isEditing());
    host->type(c.text);
    ASSERT_GT(sizeWithFont(c.text, font).width, frame.size.width * 1.5);
    const std::size_t stops = caretStops(c.text).size() - 1;
    for (std::size_t lefts : {std::size_t{0}, stops / 2, stops}) {
      SCOPED_TRACE(std::to_string(lefts) + " characters back");
      tf->setSelectedRange(NSMakeRange(utf16Length(c.text), 0));
      for (std::size_t i = 0; i < lefts; ++i) host->pressKey(HeadlessHost::Key::Left);
      const CaretSpot spot = caretIn(*host, CGRectInset(frame, -20, 0));
      ASSERT_TRUE(spot.found());
      // The caret is two points wide, centred on its place: at the text's start it reaches a point
      // left of it.
      EXPECT_GE(spot.left, frame.origin.x - 1);
      EXPECT_LE(spot.right, CGRectGetMaxX(frame));
      // Letters stand before the caret (or after it, at the text's start).
      const bool atStart = lefts == stops;
      const CGRect beside = atStart ? CGRectMake(spot.right + 2, frame.origin.y, 30, frame.size.height)
                                    : CGRectMake(spot.left - 30, frame.origin.y, 28, frame.size.height);
      EXPECT_TRUE(inkInRows(*host, beside, frame.origin.y, CGRectGetMaxY(frame)));
      // Nothing is drawn outside the field.
      EXPECT_FALSE(inkInRows(*host, CGRectMake(CGRectGetMaxX(frame) + 1, frame.origin.y, 7, frame.size.height),
                             frame.origin.y, CGRectGetMaxY(frame)));
    }
    tf->resignFirstResponder();
    tf->removeFromSuperview();
  }
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

// Letters drawn in `area` (window points) that the selection's colour does not show under: dark
// pixels whose column, just above their ink, is not tinted. Their columns, left to right.
std::vector<int> inkLeftUnselected(HeadlessHost& host, const CGRect& area) {
  const Compositor& painted = host.render();
  auto at = [&](int x, int y) { return unpack(painted.pixelAtPoint(x + 0.5, y + 0.5)); };
  std::vector<int> columns;
  for (int x = static_cast<int>(area.origin.x); x < CGRectGetMaxX(area); ++x)
    for (int y = static_cast<int>(area.origin.y); y < CGRectGetMaxY(area); ++y) {
      if (const RGBA p = at(x, y); p.r > 110 || p.g > 110) continue;
      // Up through the letter's ink to what lies under it.
      int above = y - 1;
      while (above >= area.origin.y && at(x, above).r < 170) --above;
      const RGBA under = above >= area.origin.y ? at(x, above) : RGBA{255, 255, 255, 255};
      if (under.b - under.r <= 12) {
        columns.push_back(x);
        break;
      }
    }
  return columns;
}

std::string columnList(const std::vector<int>& columns) {
  std::string out;
  for (int x : columns) {
    if (!out.empty()) out += ' ';
    out += std::to_string(x);
  }
  return out;
}

// Characters made of parts that Pango's own edges cut: a selection of one (Shift and an arrow) was
// painted over its first part alone (the Hangul syllable after a leading jamo, the second half of
// a conjunct joined by a joiner, the keycap drawn past the number sign's advance, the letter after
// an Arabic number sign), while Backspace and typing took all of it. What is painted selected now
// covers every selected character's ink, in a field and across the lines of a text view.
TEST_F(UITest, ASelectedCharacterIsShownSelectedWhole) {
  const struct {
    const char* name;
    std::string character;
  } characters[] = {
      {"a Hangul syllable after a leading jamo", "\u1100\uAC00"},
      {"two leading jamo and a syllable", "\u1100\u1100\uAC00"},
      {"a Devanagari conjunct joined by a joiner", "\u0915\u094D\u200D\u0937"},
      {"a Bengali conjunct joined by a joiner", "\u0995\u09CD\u200D\u09B7"},
      {"a keycap", "#\u20E3"},
      {"an Arabic number sign before a letter", "\u0600\u0628"},
  };
  const UIFont font = UIFont::systemFontOfSize(24);
  root->setBackgroundColor(UIColor::whiteColor());
  const CGRect fieldFrame = CGRectMake(10, 20, 300, 44), viewFrame = CGRectMake(10, 90, 200, 260);
  for (const auto& c : characters) {
    SCOPED_TRACE(c.name);
    const std::size_t units = utf16Length(c.character);
    ASSERT_EQ(caretStops(c.character), (std::vector<std::size_t>{0, units})) << "not one character";

    // In a field, between spaces (which draw nothing): the caret after it, Shift and Left.
    auto tf = std::make_shared<UITextField>(fieldFrame);
    tf->setFont(font);
    tf->setBackgroundColor(UIColor::whiteColor());
    tf->setText("  " + c.character + "  ");
    root->addSubview(tf);
    host->tapView(tf);
    ASSERT_TRUE(tf->isEditing());
    tf->setSelectedRange(NSMakeRange(2 + units, 0));
    host->pressKey(HeadlessHost::Key::Left, true);
    ASSERT_EQ(tf->selectedRange(), NSMakeRange(2, units));
    EXPECT_FALSE(selectionSpans(*host, fieldFrame).empty());
    EXPECT_EQ(columnList(inkLeftUnselected(*host, fieldFrame)), "") << "letters outside the selection, in the field";
    host->type("x");
    EXPECT_EQ(tf->text(), "  x  ");
    tf->resignFirstResponder();
    tf->removeFromSuperview();

    // In a text view narrower than the text, which wraps it: all of it selected with Shift and
    // Left from its end, line by line.
    std::string text = c.character;
    while (texttest::textLines(text, font, viewFrame.size.width - 16).size() < 3) text += " " + c.character;
    auto tv = std::make_shared<UITextView>(viewFrame);
    tv->setFont(font);
    tv->setText(text);
    root->addSubview(tv);
    host->tap(CGPointMake(viewFrame.origin.x + 60, CGRectGetMaxY(viewFrame) - 10));
    ASSERT_TRUE(tv->isFirstResponder());
    ASSERT_EQ(tv->selectedRange(), NSMakeRange(utf16Length(text), 0));
    for (std::size_t i = 0; i + 1 < caretStops(text).size(); ++i) host->pressKey(HeadlessHost::Key::Left, true);
    ASSERT_EQ(tv->selectedRange(), NSMakeRange(0, utf16Length(text)));
    EXPECT_EQ(columnList(inkLeftUnselected(*host, viewFrame)), "") << "letters outside the selection, in the view";
    host->type("\b");
    EXPECT_EQ(tv->text(), "");
    tv->resignFirstResponder();
    tv->removeFromSuperview();
  }
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

// How far `text` runs from its start to UTF-16 offset `units`, laid out by the test's own Pango.
double runTo(const std::string& text, std::size_t units, const UIFont& font) {
  const std::string before = utf16Substring(text, 0, units);
  const auto lines = texttest::textLines(before, font, 1e5);
  return lines.empty() ? 0 : lines.front().width;
}

// One thing a person does in a field: a key (pressed `times` times), letters typed, or a tap at
// `tapX` points from the field's left edge (from its right edge when negative).
struct FieldStep {
  enum class Kind { Key, Type, Tap } kind = Kind::Key;
  HeadlessHost::Key key = HeadlessHost::Key::Left;
  bool shift = false;
  int times = 1;
  std::string text;
  double tapX = 0;
};
FieldStep press(HeadlessHost::Key key, int times = 1, bool shift = false) {
  return {FieldStep::Kind::Key, key, shift, times, {}, 0};
}
FieldStep shiftPress(HeadlessHost::Key key, int times = 1) { return press(key, times, true); }
FieldStep typing(std::string text) { return {FieldStep::Kind::Type, {}, false, 1, std::move(text), 0}; }
FieldStep tapAt(double x) { return {FieldStep::Kind::Tap, {}, false, 1, {}, x}; }

// In a one-line field whose text is longer than the field (a mail's subject, its To names), the
// text was moved only as far as put the caret, or the end of the selection that Shift moves, at
// the field's right edge: Shift and Left from the end left the selected letter beyond the edge,
// a sliver of it in sight, and a typed letter replaced it unseen; Left hid the letter after the
// caret. After every key and tap the caret, or the selection's moving end, now stands in the
// field with the whole characters on both sides of it, at the screen's scale and at twice it (the
// window host's); a tap puts the caret under the finger without moving the text away from it.
TEST_F(UITest, ALongFieldKeepsWhatAKeyActsOnInSight) {
  using Key = HeadlessHost::Key;
  const std::string subject = "Photos from our trip to the seaside last summer, with the whole family";
  const std::string names = "Ann Example <ann.example@example.org>, Bob Builder <bob@example.org>";
  const std::string mixed = "我们去年夏天在海边拍的照片😀送给你们" + textedit::kThumb + "看看吧，还有更多的照片";
  const auto units = [](const std::string& s) { return utf16Length(s); };
  const struct Case {
    const char* name;
    std::string text;
    std::size_t caret;  // where the caret starts, in UTF-16 units
    std::vector<FieldStep> steps;
    std::string after;
  } cases[] = {
      {"Shift and Left from the end, then a letter typed", subject, units(subject),
       {shiftPress(Key::Left), shiftPress(Key::Left, 4), typing("X")}, subject.substr(0, subject.size() - 5) + "X"},
      {"Left from the end past the field's left edge, and Right back", names, units(names),
       {press(Key::Left, 45), press(Key::Right, 45)}, names},
      {"Shift and Right from the start past the right edge, then Backspace", subject, 0,
       {shiftPress(Key::Right, 40), press(Key::Backspace)}, subject.substr(40)},
      {"Backspace at the end, Delete inside", subject, units(subject),
       {press(Key::Backspace, 3), press(Key::Left, 5), press(Key::Delete, 2)},
       subject.substr(0, subject.size() - 8) + subject.substr(subject.size() - 6, 3)},
      {"letters typed in the middle", names, 36, {typing("and friends ")},
       names.substr(0, 36) + "and friends " + names.substr(36)},
      {"taps at either edge and in the middle", subject, units(subject),
       {tapAt(-3), tapAt(3), tapAt(3), tapAt(120), typing("!")}, ""},
      {"Chinese, an emoji and a thumb with its tone", mixed, units(mixed),
       {shiftPress(Key::Left, 3), typing("好"), press(Key::Left, 12), shiftPress(Key::Right, 2), press(Key::Backspace)},
       ""},
  };
  const UIFont font = UIFont::systemFontOfSize(15);
  const CGRect frame = CGRectMake(76, 60, 236, 30);  // as the composer's fields
  const double left = frame.origin.x, right = CGRectGetMaxX(frame);
  for (double scale : {1.0, 2.0}) {
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), scale, true);
    root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
    root->setBackgroundColor(UIColor::whiteColor());
    host->window().addSubview(root);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(scale));
      auto tf = std::make_shared<UITextField>(frame);
      tf->setFont(font);
      tf->setBackgroundColor(UIColor::whiteColor());
      tf->setText(c.text);
      root->addSubview(tf);
      ASSERT_GT(runTo(c.text, units(c.text), font), 1.5 * frame.size.width);
      ASSERT_TRUE(tf->becomeFirstResponder());
      tf->setSelectedRange(NSMakeRange(c.caret, 0));
      bool leftEndMoves = false;
      NSRange was = tf->selectedRange();
      int done = 0;
      // What the last key or tap acts on next, and the characters on both sides of it, in sight.
      auto inSight = [&](double tapped) {
        SCOPED_TRACE("after step " + std::to_string(done));
        const NSRange now = tf->selectedRange();
        if (now.length > 0 && now.location != was.location) leftEndMoves = true;
        else if (now.length > 0 && now.location + now.length != was.location + was.length) leftEndMoves = false;
        was = now;
        const std::string& text = tf->text();
        double at = 0;
        std::size_t end = now.location;
        if (now.length == 0) {
          const CaretSpot spot = caretIn(*host, CGRectInset(frame, -6, 0));
          ASSERT_TRUE(spot.found()) << "no caret";
          EXPECT_GE(spot.left, left - 1);
          EXPECT_LE(spot.right, right);
          at = (spot.left + spot.right + 1) / 2.0;
        } else {
          const auto rows = selectionSpans(*host, frame);
          ASSERT_FALSE(rows.empty()) << "no selection in sight";
          end = leftEndMoves ? now.location : now.location + now.length;
          at = leftEndMoves ? extent(rows).left : extent(rows).right + 1;
        }
        const double before = runTo(text, end, font) - runTo(text, caretStopBefore(text, end), font);
        const double after = runTo(text, caretStopAfter(text, end), font) - runTo(text, end, font);
        EXPECT_GE(at - before, left - 1.5) << "the character before it is cut at the field's left edge";
        EXPECT_LE(at + after, right + 1.5) << "the character after it is cut at the field's right edge";
        if (tapped >= 0) {
          EXPECT_LE(std::abs(at - tapped), std::max(before, after) + 1) << "not where tapped";
        }
      };
      for (const FieldStep& s : c.steps)
        for (int i = 0; i < s.times; ++i) {
          ++done;
          double tapped = -1;
          if (s.kind == FieldStep::Kind::Key) {
            host->pressKey(s.key, s.shift);
          } else if (s.kind == FieldStep::Kind::Type) {
            host->type(s.text);
          } else {
            tapped = s.tapX < 0 ? right + s.tapX : left + s.tapX;
            host->tap(CGPointMake(tapped, frame.origin.y + frame.size.height / 2));
          }
          inSight(tapped);
          if (::testing::Test::HasFatalFailure()) return;
        }
      if (!c.after.empty()) {
        EXPECT_EQ(tf->text(), c.after);
      }
      tf->resignFirstResponder();
      tf->removeFromSuperview();
    }
  }
}

}  // namespace
}  // namespace uitest
