// The pictures the screens around the home screen ask for by name in code (the interface files'
// pictures are checked by loading the files): each is in the bundle with the size of its place.
#include "app/foundation/foundation_test_support.h"
#include "platform/graphics/UIImage.h"

using namespace platform;

TEST(HomeSettingsPictures, NamedInCodeAndSizedForTheirPlace) {
  struct Case {
    const char* name;
    double width, height;
  };
  const Case cases[] = {
      {"boutique_default.png", 320, 80},     {"boutique_pressed.png", 320, 80},
      {"boutique_photo_back.png", 62, 62},   {"boutique_into_default.png", 25, 25},
      {"VDL_Guide_6_checked", 240, 30},      {"VDL_Guide_6_checked_pressed", 240, 30},
      {"Start_6.jpg", 320, 480},             {"Start_6~568h.jpg", 320, 568},
      {"on_font_save.png", 200, 30},         {"on_font_quality.png", 200, 30},
      {"on_font_dealQuality.png", 200, 30},  {"on_font_start.png", 200, 30},
      {"on_font_shareSet.png", 200, 30},     {"on_font_info.png", 200, 30},
      {"on_font_help.png", 200, 30},         {"appicon.png", 57, 57},
      {"help_1", 320, 568},                  {"help_4", 320, 568},
  };
  for (const Case& c : cases) {
    auto img = UIImage::imageNamed(c.name);
    ASSERT_TRUE(img) << c.name;
    EXPECT_EQ(img->size(), CGSizeMake(c.width, c.height)) << c.name;
  }
  // The two check-box looks differ.
  auto on = UIImagePNGRepresentation(UIImage::imageNamed("VDL_Guide_6_checked_pressed"));
  auto off = UIImagePNGRepresentation(UIImage::imageNamed("VDL_Guide_6_checked"));
  EXPECT_NE(*on, *off);
}

// The settings titles used to be narrower than their words ("SHARE QUALIT"): each now holds its
// letters with clear columns on both sides.
TEST(HomeSettingsPictures, SettingsTitlesKeepTheirWordsInside) {
  for (const char* name : {"on_font_setting.png", "on_font_save.png", "on_font_quality.png", "on_font_dealQuality.png",
                           "on_font_start.png", "on_font_shareSet.png", "on_font_info.png", "on_font_help.png"}) {
    auto img = UIImage::imageNamed(name);
    ASSERT_TRUE(img) << name;
    const CGImage& cg = *img->CGImage();
    int first = cg.width(), last = -1;
    for (int y = 0; y < cg.height(); ++y)
      for (int x = 0; x < cg.width(); ++x)
        if ((cg.pixel(x, y) >> 24) > 16) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
    ASSERT_GE(last, 0) << name << " has no letters";
    const int margin = static_cast<int>(8 * cg.width() / img->size().width);
    EXPECT_GE(first, margin) << name;
    EXPECT_LT(last, cg.width() - margin) << name;
  }
}
