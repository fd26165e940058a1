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
      {"on_font_save.png", 150, 30},         {"on_font_quality.png", 150, 30},
      {"on_font_dealQuality.png", 150, 30},  {"on_font_start.png", 150, 30},
      {"on_font_shareSet.png", 150, 30},     {"on_font_info.png", 150, 30},
      {"on_font_help.png", 150, 30},         {"appicon.png", 57, 57},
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
