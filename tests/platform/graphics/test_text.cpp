#include "graphics_test_util.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/UIFont.h"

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

}  // namespace
