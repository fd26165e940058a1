#include "graphics_test_util.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/TextBoundaries.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/UIImage.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(Fonts, FacesSizesAndMetrics) {
  UIFont system = UIFont::systemFontOfSize(14);
  UIFont bold = UIFont::boldSystemFontOfSize(11);
  UIFont helvetica = UIFont::fontWithName("Helvetica", 14);
  EXPECT_EQ(system.pointSize(), 14);
  EXPECT_TRUE(bold.isBold());
  EXPECT_FALSE(helvetica.isBold());
  EXPECT_TRUE(UIFont::fontWithName("Helvetica-Bold", 12).isBold());
  EXPECT_EQ(helvetica.familyName(), "Helvetica");
  for (const UIFont& f : {system, bold, helvetica}) {
    SCOPED_TRACE(f.fontName());
    EXPECT_GT(f.ascender(), 0);
    EXPECT_LT(f.descender(), 0);
    EXPECT_GE(f.lineHeight(), f.ascender() - f.descender() - 0.5);
    EXPECT_LT(f.lineHeight(), f.pointSize() * 2);
  }
  EXPECT_GT(UIFont::systemFontOfSize(28).lineHeight(), system.lineHeight() * 1.8);
}

TEST(TextMeasuring, WrapsToTheWidthAndStacksLines) {
  UIFont font = UIFont::fontWithName("Helvetica", 14);
  const std::string text = "The quick brown fox jumps over the lazy dog again and again";
  CGSize one = sizeWithFont(text, font);
  CGSize wrapped = sizeWithFont(text, font, CGSizeMake(100, 2000), NSLineBreakByWordWrapping);
  EXPECT_GT(one.width, 100);
  EXPECT_LE(wrapped.width, 100);
  int lines = static_cast<int>(std::round(wrapped.height / font.lineHeight()));
  EXPECT_GE(lines, 3);
  EXPECT_NEAR(wrapped.height, lines * font.lineHeight(), 2.0);
  // Width and height are whole units.
  EXPECT_EQ(wrapped.width, std::ceil(wrapped.width));
  EXPECT_EQ(wrapped.height, std::ceil(wrapped.height));
  // A height limit drops the lines that do not fit (keeping one).
  CGSize twoLines = sizeWithFont(text, font, CGSizeMake(100, font.lineHeight() * 2 + 1), NSLineBreakByWordWrapping);
  EXPECT_NEAR(twoLines.height, 2 * font.lineHeight(), 2.0);
  TextStyle st;
  st.font = font;
  st.numberOfLines = 2;
  EXPECT_EQ(measureText(text, st, CGSizeMake(100, 0)).height, twoLines.height);
  EXPECT_EQ(sizeWithFont("", font), CGSizeZero);
  // Newlines always break.
  EXPECT_NEAR(sizeWithFont("a\nb\nc", font).height, 3 * font.lineHeight(), 2.0);
  // One line cut to a width.
  CGSize cut = sizeWithFont(text, font, 80.0, NSLineBreakByTruncatingTail);
  EXPECT_LE(cut.width, 80);
  EXPECT_NEAR(cut.height, font.lineHeight(), 2.0);
}

TEST(TextMeasuring, ChineseTextHasGlyphsAndWraps) {
  UIFont font = UIFont::systemFontOfSize(14);
  const std::string text = "分享到新浪微博腾讯微博和人人网的照片加载中请稍候";
  CGSize one = sizeWithFont(text, font);
  EXPECT_GT(one.width, 14 * 10) << "CJK glyphs are about a square each";
  CGSize wrapped = sizeWithFont(text, font, CGSizeMake(100, 2000));
  EXPECT_LE(wrapped.width, 100);
  EXPECT_GE(wrapped.height, 3 * font.lineHeight() - 2);
}

// Columns holding any ink inside a rendered text box.
std::pair<int, int> inkColumns(const CGImage& img) {
  int lo = img.width(), hi = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) >> 24) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
  return {lo, hi};
}

TEST(TextDrawing, WrappedCentredTextStaysInItsRect) {
  UIFont font = UIFont::fontWithName("Helvetica", 14);
  const std::string text = "size is {{0, 0}, {320, 480}} 中文";
  auto draw = [&](NSTextAlignment align) {
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(200, 120), false, 1.0);
    UIColor::whiteColor().setFill();
    drawInRect(text, CGRectMake(20, 10, 160, 100), font, NSLineBreakByWordWrapping, align);
    UIImagePtr img = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return img->CGImage();
  };
  CGImageRef centred = draw(NSTextAlignmentCenter);
  CGImageRef left = draw(NSTextAlignmentLeft);
  auto [cl, ch] = inkColumns(*centred);
  auto [ll, lh] = inkColumns(*left);
  ASSERT_GE(ch, 0) << "something was drawn";
  EXPECT_GE(cl, 20);
  EXPECT_LE(ch, 180);
  EXPECT_GE(ll, 20);
  EXPECT_LT(ll, cl) << "left-aligned ink starts further left";
  EXPECT_NEAR((cl + ch) / 2.0, 100, 8) << "centred around the rect's middle";
  // Nothing above or below the rect.
  for (int x = 0; x < 200; ++x) {
    EXPECT_EQ(centred->pixel(x, 5) >> 24, 0u);
    EXPECT_EQ(centred->pixel(x, 115) >> 24, 0u);
  }
  // The ink is white (the fill colour).
  bool white = false;
  for (int y = 0; y < 120 && !white; ++y)
    for (int x = 0; x < 200; ++x)
      if (centred->pixel(x, y) == 0xFFFFFFFFu) white = true;
  EXPECT_TRUE(white);
}

TEST(TextDrawing, MeasuredSizeMatchesTheDrawnBlock) {
  UIFont font = UIFont::boldSystemFontOfSize(11);
  const std::string text = "RemovalGhostOn RemovalGhostOff alignmenting ToneMapping";
  CGSize measured = sizeWithFont(text, font, CGSizeMake(90, 2000));
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(100, 200), false, 2.0);
  UIColor::blackColor().setFill();
  CGSize drawn = drawInRect(text, CGRectMake(0, 0, 90, 2000), font);
  UIGraphicsEndImageContext();
  EXPECT_EQ(drawn, measured);
}

// Caret stops, in UTF-16 units, are the boundaries of what a person sees as one character.
TEST(CaretStops, StandBetweenUserPerceivedCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> stops;
  } cases[] = {
      {"empty", "", {0}},
      {"Latin", "abc", {0, 1, 2, 3}},
      {"Chinese", "你好", {0, 1, 2}},
      {"an emoji is a surrogate pair", "a😀b", {0, 1, 3, 4}},
      {"a joined family", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466x", {0, 11, 12}},
      {"two flags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {0, 4, 8}},
      {"a lone regional indicator", "\U0001F1E9\U0001F1EA\U0001F1EB", {0, 4, 6}},
      {"a skin tone", "\U0001F44D\U0001F3FDa", {0, 4, 5}},
      {"a combining accent", "e\u0301x", {0, 2, 3}},
      {"Hebrew with points", "\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD", {0, 3, 4, 6, 7}},
      {"Arabic", "سلام", {0, 1, 2, 3, 4}},
      {"CR LF", "a\r\nb", {0, 1, 3, 4}},
      // Pango's table left a stop before these two vowels, which belong to the letter before.
      {"Thai SARA AM belongs to its consonant", "\u0E17\u0E33\u0E01\u0E33\u0E25\u0E31\u0E07", {0, 2, 4, 6, 7}},
      {"Lao AM belongs to its consonant", "\u0E84\u0EB3x", {0, 2, 3}},
      {"SARA AM after a line end begins a character", "\n\u0E33", {0, 1, 2}},
      {"invalid UTF-8: one stop a code point", std::string("a\xff" "b", 3), {0, 1, 2, 3}},
      {"a NUL inside", std::string("a\0b", 3), {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(caretStops(c.text), c.stops);
  }
  // Neighbours of any offset, a stop or inside a character.
  const std::string family = "a\U0001F468\u200D\U0001F469b";  // stops 0 1 6 7
  EXPECT_EQ(caretStopBefore(family, 6), 1u);
  EXPECT_EQ(caretStopBefore(family, 3), 1u);
  EXPECT_EQ(caretStopBefore(family, 0), 0u);
  EXPECT_EQ(caretStopAfter(family, 1), 6u);
  EXPECT_EQ(caretStopAfter(family, 7), 7u);
  EXPECT_EQ(caretStopAtOrBefore(family, 4), 1u);
  EXPECT_EQ(caretStopAtOrBefore(family, 6), 6u);
  EXPECT_EQ(caretStopAtOrAfter(family, 2), 6u);
  EXPECT_EQ(caretStopAtOrAfter(family, 99), 7u);
}

// Pango draws a hyphen of its own where it wraps inside a word: a long word in a sticker came out
// as "Geburtstagsübe-" and "rraschungsparty", a typed address with line ends "ab-". Each drawn
// line is as wide as its own letters, and the lines hold the text, nothing more.
TEST(TextLayout, NoHyphenIsDrawnWhereAWordIsWrapped) {
  const std::string word = "Geburtstagsüberraschungsparty";
  const std::string address = "https://www.example.com/abcdefghijklmnopqrstuvwxyz/ab/abcd/abcdefg?x=12345678";
  for (NSLineBreakMode mode : {NSLineBreakByWordWrapping, NSLineBreakByCharWrapping}) {
    for (const std::string& text : {word, address}) {
      for (double width : {60.0, 97.0, 150.0}) {
        SCOPED_TRACE(text + " at " + std::to_string(width));
        TextStyle st;
        st.font = UIFont::systemFontOfSize(20);
        st.lineBreakMode = mode;
        const auto lines = textLines(text, st, width);
        ASSERT_GE(lines.size(), 2u);
        std::string joined;
        for (const auto& l : lines) {
          const std::string piece = text.substr(l.begin, l.end - l.begin);
          joined += piece;
          EXPECT_NEAR(l.width, sizeWithFont(piece, st.font).width, 1.0) << "line \"" << piece << "\"";
        }
        EXPECT_EQ(joined, text);
      }
    }
  }
}

// A word wider than the width is broken inside; words that fit are broken between, and an address
// where it allows a break (after a slash) counts as between.
TEST(TextLayout, TellsWhetherALineIsBrokenInsideAWord) {
  TextStyle st;
  st.font = UIFont::systemFontOfSize(20);
  EXPECT_TRUE(wrapsInsideWord("Geburtstagsüberraschungsparty", st, 120));
  EXPECT_FALSE(wrapsInsideWord("Geburtstagsüberraschungsparty", st, 400));
  EXPECT_FALSE(wrapsInsideWord("a birthday surprise party", st, 120));
  EXPECT_FALSE(wrapsInsideWord("line one\nline two", st, 400));
  EXPECT_FALSE(wrapsInsideWord("", st, 10));
}

// Emoji come from the colour emoji font, drawn in their own colours whatever the text colour, on a
// transparent picture and on an opaque one (a saved photo), and a joined family is one picture,
// not four faces or boxes of hex digits.
TEST(TextDrawing, EmojiAreDrawnInColour) {
  const UIFont font = UIFont::systemFontOfSize(30);
  for (bool opaque : {false, true}) {
    SCOPED_TRACE(opaque ? "opaque" : "transparent");
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(60, 50), opaque, 1.0);
    UIColor::blackColor().setFill();
    drawInRect("\U0001F44D\U0001F3FD", CGRectMake(5, 5, 50, 40), font, NSLineBreakByWordWrapping, NSTextAlignmentLeft);
    UIImagePtr img = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    int coloured = 0;
    const CGImage& px = *img->CGImage();
    for (int y = 0; y < px.height(); ++y)
      for (int x = 0; x < px.width(); ++x) {
        const uint32_t p = px.pixel(x, y);
        const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        coloured += (p >> 24) > 200 && std::max({r, g, b}) - std::min({r, g, b}) > 60;
      }
    EXPECT_GT(coloured, 100);
  }
  const double one = sizeWithFont("\U0001F468", font).width;
  EXPECT_GT(one, 20);
  EXPECT_NEAR(sizeWithFont("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", font).width, one, 3);
  EXPECT_NEAR(sizeWithFont("\U0001F1E9\U0001F1EA", font).width, one, 3);
}

}  // namespace
