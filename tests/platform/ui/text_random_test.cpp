// Random edit sequences in a field and a text view, checked key by key against a model of editing
// built on an oracle of Unicode's character rules written in the tests (support/grapheme_rules.h),
// not on the library the fields use.
#include <fstream>
#include <random>
#include <sstream>

#include "platform/ui/text.h"
#include "text_edit_model.h"
#include "ui_test_support.h"

namespace uitest {
namespace {

using textedit::playRandomEdits;

// The oracle itself answers Unicode's test data before it judges anything.
TEST(GraphemeOracle, AnswersUnicodesOwnTestData) {
  ASSERT_TRUE(graphemetest::Rules::shared().loaded()) << "unicode-data is missing: scripts/setup installs it";
  std::ifstream in("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
  ASSERT_TRUE(in);
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::u32string text;
    std::vector<std::size_t> expected;
    std::size_t units = 0;
    for (std::string f; fields >> f;) {
      if (f == "\u00F7") expected.push_back(units);
      else if (f != "\u00D7") {
        text += static_cast<char32_t>(std::stoul(f, nullptr, 16));
        units += text.back() > 0xFFFF ? 2 : 1;
      }
    }
    if (text.empty()) continue;
    ++cases;
    EXPECT_EQ(graphemetest::Rules::shared().stops(text), expected) << line;
  }
  EXPECT_GT(cases, 500);
  // Today's conjunct rule, which that data predates: a consonant, a virama (with marks or a joiner
  // about it) and a consonant are one character; a virama after anything else links nothing.
  const struct {
    std::u32string text;
    std::vector<std::size_t> stops;
  } conjuncts[] = {
      {U"\u0915\u094D\u0915", {0, 3}},         {U"\u0915\u094D\u200D\u0915", {0, 4}},
      {U"\u09B8\u09CD\u09A4", {0, 3}},         {U"\u0915\u093F\u094D\u0915", {0, 3, 4}},
      {U"a\u094D\u0915", {0, 2, 3}},            {U"\u0915\u094D \u0915", {0, 2, 3, 4}},
      {U"\u0915\u0301\u094D\u0915", {0, 4}},
  };
  for (const auto& c : conjuncts) EXPECT_EQ(graphemetest::Rules::shared().stops(c.text), c.stops);
}

TEST_F(UITest, RandomEditsInAFieldAndATextViewFollowUnicodesCharacters) {
  ASSERT_TRUE(graphemetest::Rules::shared().loaded()) << "unicode-data is missing: scripts/setup installs it";
  auto tf = std::make_shared<UITextField>(CGRectMake(10, 10, 300, 31));
  auto tv = std::make_shared<UITextView>(CGRectMake(10, 60, 300, 100));
  root->addSubview(tf);
  root->addSubview(tv);
  playRandomEdits(*host, *tf, 1, 100, 30);
  playRandomEdits(*host, *tv, 2, 100, 30);
}

}  // namespace
}  // namespace uitest
