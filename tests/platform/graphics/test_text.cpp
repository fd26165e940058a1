#include "graphics_test_util.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/TextBoundaries.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/UIImage.h"
#include "platform/foundation/Strings.h"

#include <gtest/gtest.h>

#include <pango/pangocairo.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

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
      {"Thai SARA AM belongs to its consonant", "\u0E17\u0E33\u0E01\u0E33\u0E25\u0E31\u0E07", {0, 2, 4, 6, 7}},
      // A joiner ends the character it joins; what follows it begins one of its own.
      {"a Devanagari half form, then a space", "\u0915\u094D\u200D ", {0, 3, 4}},
      {"a non-joiner, then a digit", "\u0915\u094D\u200C7", {0, 3, 4}},
      {"a letter and a joiner, then a flag", "\u0915\u200D\U0001F1E9\U0001F1EA", {0, 2, 6}},
      {"a vowel sign and a joiner, then punctuation", "\u0915\u093F\u200D:", {0, 3, 4}},
      {"a virama and a joiner after a word, then a space", "use\u094D\u200D x", {0, 1, 2, 5, 6, 7}},
      {"a spacing mark and a joiner, then an emoji", " \u093F\u200D\u2B1B", {0, 3, 4}},
      {"a Hangul initial, a space, a syllable", "\u1100 \uAC00", {0, 1, 2, 3}},
      {"a syllable spelt in jamo", "\u1100\u1161\u11A8x", {0, 3, 4}},
      // Today's rules keep an Indic conjunct whole: consonant, virama, consonant.
      {"a Devanagari conjunct", "\u0915\u094D\u0937a", {0, 3, 4}},
      {"a conjunct with a joiner", "\u0915\u094D\u200D\u0937", {0, 4}},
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

// Unicode's own test of its character boundaries, every line of it: the stops are where the data
// marks a break (÷) and nowhere it marks none (×). The data comes with Debian's unicode-data in
// the version of the rules ICU follows here.
TEST(CaretStops, FollowUnicodesGraphemeBreakTestData) {
  const char* path = "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path << " is missing: scripts/setup installs it (unicode-data)";
  std::string line;
  int cases = 0, number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string field, text;
    std::vector<std::size_t> expected;
    std::size_t units = 0;
    while (fields >> field) {
      if (field == "\u00F7") expected.push_back(units);  // ÷
      else if (field == "\u00D7") continue;              // ×
      else {
        const auto cp = static_cast<uint32_t>(std::stoul(field, nullptr, 16));
        appendUTF8(text, cp);
        units += cp > 0xFFFF ? 2 : 1;
      }
    }
    ++cases;
    EXPECT_EQ(caretStops(text), expected) << "line " << number << ": " << line;
  }
  EXPECT_GT(cases, 500) << "the data was not read";
}

// The ink a drawing holds: the sum of its pixels' coverage, in whole pixels.
double inkOf(const CGImage& img) {
  double sum = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) sum += (img.pixel(x, y) >> 24) / 255.0;
  return sum;
}

// How many bands of rows with ink a drawing holds (its lines of text).
int inkBands(const CGImage& img) {
  int bands = 0;
  bool previous = false;
  for (int y = 0; y < img.height(); ++y) {
    bool ink = false;
    for (int x = 0; x < img.width() && !ink; ++x) ink = (img.pixel(x, y) >> 24) > 40;
    bands += ink && !previous;
    previous = ink;
  }
  return bands;
}

// `text` drawn in black (with `runs` over it) into a rect `width` wide, or on one line when
// `width` is 0, on a transparent picture.
std::shared_ptr<const CGImage> drawnText(const std::string& text, const TextStyle& st, double width,
                                   const std::vector<TextRun>& runs) {
  const CGSize size = width > 0 ? CGSizeMake(width + 20, 700) : CGSizeMake(900, 50);
  UIGraphicsBeginImageContextWithOptions(size, false, 1.0);
  drawText(UIGraphicsGetCurrentContext()->cairo(), text, CGRectMake(10, 10, width, size.height - 20), st,
           UIColor::blackColor(), runs);
  UIImagePtr img = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return img->CGImage();
}

// Pango draws a hyphen of its own where it wraps inside a word: a long word in a sticker came out
// as "Geburtstagsübe-" and "rraschungsparty", a typed address with line ends "ab-", and a mail
// body's link the same. Wrapped, the text holds the ink of its letters and no more: as much as the
// same letters drawn on one line, with coloured runs (a text view's links) and
// without, whatever the wrapping.
TEST(TextLayout, NoHyphenIsDrawnWhereAWordIsWrapped) {
  const std::string word = "Geburtstagsüberraschungsparty";
  const std::string address = "https://www.example.com/abcdeghijklmnopqrstuvwxyz/ab/abcd/abcdeg?x=12345678";
  const UIColor link = UIColor::colorWithRed(0, 0.35, 0.8, 1);
  for (NSLineBreakMode mode : {NSLineBreakByWordWrapping, NSLineBreakByCharWrapping}) {
    for (const std::string& text : {word, address}) {
      // No run; a run over the whole text; a run across the first break and one after it.
      const std::vector<std::vector<TextRun>> runSets = {
          {}, {{0, text.size(), link, false}}, {{3, 12, link, false}, {15, text.size() - 2, link, false}}};
      for (std::size_t r = 0; r < runSets.size(); ++r) {
        for (double width : {60.0, 97.0}) {
          SCOPED_TRACE(text + " at " + std::to_string(width) + ", runs " + std::to_string(r));
          TextStyle st;
          st.font = UIFont::systemFontOfSize(20);
          st.lineBreakMode = mode;
          const auto wrapped = drawnText(text, st, width, runSets[r]);
          const auto oneLine = drawnText(text, st, 0, runSets[r]);
          ASSERT_GE(inkBands(*wrapped), 3);
          ASSERT_EQ(inkBands(*oneLine), 1);
          // A hyphen at this size is some 14 pixels of ink; the letters alone match to a hair.
          EXPECT_NEAR(inkOf(*wrapped), inkOf(*oneLine), 2.0);
        }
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

// Pango's own line breaks follow older character rules than the caret stops: it offered a break
// inside a lone regional indicator with a skin tone and a keycap mark, which its shaper had made
// one cluster, and a sticker of those letters and a Hangul vowel ended the app on Pango's
// assertion. At a width of one point every character is a line of its own, as tall as that
// character alone (each measured height is rounded up to a point), and none is split.
TEST(TextLayout, ALineIsNeverBrokenInsideACharacter) {
  const std::vector<std::string> texts = {
      "\U0001F1EB\U0001F3FD\u20E3\u1161",         "\U0001F1EB\U0001F3FD\u20E3\u11A8x",
      "\U0001F468\u200D\U0001F469\u200D\U0001F467a", "\u0915\u094D\u0937\u093F\u0915",
      "\u1100\u1161\u11A8\uAC00",                     "e\u0301\u0308\U0001F1E9\U0001F1EA",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    TextStyle st;
    st.font = UIFont::systemFontOfSize(60);
    st.lineBreakMode = NSLineBreakByWordWrapping;
    const auto stops = caretStops(text);
    double alone = 0;
    for (std::size_t k = 1; k < stops.size(); ++k) {
      const std::string character = utf16Substring(text, stops[k - 1], stops[k] - stops[k - 1]);
      alone += measureText(character, st, CGSizeMake(0, 0)).height;
    }
    EXPECT_NEAR(measureText(text, st, CGSizeMake(1, 0)).height, alone, stops.size() - 1.0);
  }
}

// Coloured runs (a text view's links, a mail body's) are drawn with the same line breaks as plain
// text: no break inside a character there either. Their colours once replaced the layout's own
// attributes, and the same letters that Pango splits ended the app on its assertion as soon as a
// run was laid over them. Drawn with a run of the text's own colour, the picture is the plain one.
TEST(TextLayout, ColouredRunsNeverBreakALineInsideACharacter) {
  const std::vector<std::string> texts = {
      "\U0001F1EB\U0001F3FD\u20E3\u1161", "\U0001F1EB\U0001F3FD\u20E3\u11A8x", "\u1100\u1161\u11A8\uAC00",
      "e\u0301\u0308\U0001F1E9\U0001F1EA"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    TextStyle st;
    st.font = UIFont::systemFontOfSize(60);
    st.lineBreakMode = NSLineBreakByWordWrapping;
    const auto plain = drawnText(text, st, 1, {});
    for (const std::vector<TextRun>& runs :
         {std::vector<TextRun>{{0, text.size(), UIColor::blackColor(), false}},
          std::vector<TextRun>{{0, 4, UIColor::blackColor(), false}, {4, text.size(), UIColor::blackColor(), false}}}) {
      const auto coloured = drawnText(text, st, 1, runs);
      ASSERT_EQ(coloured->width(), plain->width());
      ASSERT_EQ(coloured->height(), plain->height());
      int differ = 0;
      for (int y = 0; y < plain->height(); ++y)
        for (int x = 0; x < plain->width(); ++x) differ += coloured->pixel(x, y) != plain->pixel(x, y);
      EXPECT_EQ(differ, 0) << "the coloured text is laid out otherwise than the plain one";
    }
  }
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

namespace {

// The scripts people write in have a font on this machine: no letter of them is drawn as a box.
TEST(TextDrawing, EveryScriptHasAFont) {
  const std::string font = UIFont::systemFontOfSize(17).pangoDescription();
  struct Case {
    const char* script;
    const char* text;
  } cases[] = {
      {"Thai", "ถ่ายรูปที่ทะเล"}, {"Devanagari", "क्षत्रिय समुद्र"}, {"Arabic", "مرحبا"}, {"Hebrew", "שָׁלוֹם"},
      {"Hangul", "사진 \u1100\u1161"}, {"Chinese", "照片"}, {"Latin", "Geburtstag"},
  };
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* d = pango_font_description_from_string(font.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, d);
    pango_layout_set_text(layout, c.text, -1);
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0);
    g_object_unref(layout);
  }
  pango_font_description_free(d);
  g_object_unref(context);
  g_object_unref(map);
}

}  // namespace
