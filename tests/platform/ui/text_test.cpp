// Text entry: first responder, the delegate calls with UTF-16 ranges, refusals, deleting
// characters outside the BMP, rect overrides, and the edit menu.
#include "platform/foundation/Strings.h"
#include "platform/ui/text.h"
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
