// The collage's bundle: every layout for two to nine photos parses, has a slot per photo inside
// the 248 x 308 canvas and no stray entries beside it; every picture the collage names exists,
// decodes and has the size its view lays out; every text key it asks for is in the string table.
// Also the layout readers on hand-made files: the decoy classes, the reverse order of free slots,
// the turn in radians and the failures that give no slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "app/collage/Template.h"
#include "collage_test_support.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/UIImage.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

const CGRect kCanvas = CGRectMake(0, 0, 248, 308);

// The package names of a count's folder: exactly "1.graffle" .. "<count>.graffle", each holding
// only its data.plist (every entry of the folder counts as a layout).
void expectOnlyPackages(const std::string& folder, int* count) {
  auto entries = NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder);
  ASSERT_TRUE(entries) << folder;
  ASSERT_FALSE(entries->empty()) << folder;
  std::set<std::string> names(entries->begin(), entries->end());
  for (size_t k = 1; k <= entries->size(); ++k) {
    const std::string package = std::to_string(k) + ".graffle";
    ASSERT_TRUE(names.count(package)) << folder << " lacks " << package;
    auto inside = NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder + "/" + package);
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, std::vector<std::string>{"data.plist"}) << folder << "/" << package;
  }
  *count = static_cast<int>(entries->size());
}

TEST(CollageBundle, EveryGridLayoutHasOneSlotPerPhotoInsideTheCanvas) {
  ctest::BundleAt bundle;
  const std::string root = NSBundle::mainBundle().resourcePath() + "/Template";
  for (int n = 2; n <= 9; ++n) {
    SCOPED_TRACE("photos " + std::to_string(n));
    int count = 0;
    expectOnlyPackages(root + "/" + std::to_string(n) + "Photo", &count);
    EXPECT_GE(count, 3);
    for (int k = 1; k <= count; ++k) {
      auto layout = Template::createPhotoPage(root + "/" + std::to_string(n) + "Photo/" + std::to_string(k) + ".graffle/data.plist");
      ASSERT_EQ(layout->photos().size(), static_cast<size_t>(n)) << "layout " << k;
      for (size_t i = 0; i < layout->photos().size(); ++i) {
        const CGRect r = layout->rectAt(i);
        EXPECT_GT(r.size.width, 20) << layout->photos()[i];
        EXPECT_GT(r.size.height, 20) << layout->photos()[i];
        EXPECT_TRUE(CGRectContainsRect(kCanvas, r)) << "layout " << k << " slot " << i << " " << layout->photos()[i];
        for (size_t j = 0; j < i; ++j) EXPECT_FALSE(CGRectIntersectsRect(r, layout->rectAt(j))) << "slots overlap";
      }
    }
  }
}

TEST(CollageBundle, EveryFreeLayoutHasTurnedSlotsInsideTheCanvas) {
  ctest::BundleAt bundle;
  const std::string root = NSBundle::mainBundle().resourcePath() + "/FreeTemplate";
  for (int n = 2; n <= 9; ++n) {
    SCOPED_TRACE("photos " + std::to_string(n));
    int count = 0;
    expectOnlyPackages(root + "/" + std::to_string(n) + "Photo", &count);
    int turned = 0;
    for (int k = 1; k <= count; ++k) {
      auto layout = FreeTemplate::createPhotoPage(root + "/" + std::to_string(n) + "Photo/" + std::to_string(k) + ".graffle/data.plist");
      ASSERT_EQ(layout->photos().size(), static_cast<size_t>(n)) << "layout " << k;
      for (auto& slot : layout->photos()) {
        EXPECT_TRUE(CGRectContainsRect(kCanvas, slot->rect())) << NSStringFromCGRect(slot->rect());
        EXPECT_GT(slot->rect().size.width, 20);
        if (slot->roration() != 0) ++turned;
        EXPECT_LT(std::fabs(slot->roration()), 0.5f);
      }
    }
    EXPECT_GT(turned, 0);
  }
}

// A print is its card (the photo fitted into the slot with a white border: between 6 points and
// the slot plus 7 either way) and a 15-point handle margin at the bottom right, turned about its
// centre and moved back inside at the right and bottom. Whatever the photo, the turned card of a
// freshly laid print lies wholly on the canvas: the canvas clips it, and a print cut off by the
// edge looks broken. Corners move linearly with the card's size, so the extreme cards bound all.
TEST(CollageBundle, EveryFreeLayoutLaysItsTurnedPrintsWhollyOnTheCanvas) {
  ctest::BundleAt bundle;
  const std::string root = NSBundle::mainBundle().resourcePath() + "/FreeTemplate";
  for (int n = 2; n <= 9; ++n) {
    int count = 0;
    expectOnlyPackages(root + "/" + std::to_string(n) + "Photo", &count);
    for (int k = 1; k <= count; ++k) {
      auto layout = FreeTemplate::createPhotoPage(root + "/" + std::to_string(n) + "Photo/" + std::to_string(k) + ".graffle/data.plist");
      ASSERT_EQ(layout->photos().size(), static_cast<size_t>(n));
      for (auto& slot : layout->photos()) {
        const CGRect r = slot->rect();
        const double c = std::cos(slot->roration()), s = std::sin(slot->roration());
        for (double cw : {6.0, r.size.width + 7})
          for (double ch : {6.0, r.size.height + 7}) {
            const double bw = cw + 15, bh = ch + 15;
            const double cx = std::min(r.origin.x + bw / 2, 248 - bw / 2), cy = std::min(r.origin.y + bh / 2, 308 - bh / 2);
            for (double ox : {-bw / 2, bw / 2 - 15})
              for (double oy : {-bh / 2, bh / 2 - 15}) {
                const CGPoint p = CGPointMake(cx + ox * c - oy * s, cy + ox * s + oy * c);
                EXPECT_TRUE(CGRectContainsPoint(kCanvas, p))
                    << n << " photos, layout " << k << ", slot " << NSStringFromCGRect(r) << ", card " << cw << " x " << ch
                    << ": corner at " << p.x << ", " << p.y;
              }
          }
      }
    }
  }
}

struct PictureCase {
  std::string name;
  int width, height;
};

std::vector<PictureCase> namedPictures() {
  std::vector<PictureCase> list;
  for (int i = 1; i <= 7; ++i) {
    const std::string k = std::to_string(i);
    list.push_back({"Template Background" + k + ".png", 744, 924});
    list.push_back({"collage_frame_" + k + ".png", 51, 53});
    list.push_back({"Bar Template" + k + ".png", 0, 0});
    for (const char* corner : {"lu", "ld", "ru", "rd"}) list.push_back({corner + k + ".png", 39, 39});
    list.push_back({"up" + k + ".png", 0, 39});
    list.push_back({"down" + k + ".png", 0, 39});
    list.push_back({"left" + k + ".png", 39, 0});
    list.push_back({"right" + k + ".png", 39, 0});
  }
  for (int i = 1; i <= 8; ++i) {
    list.push_back({"Background " + std::to_string(i) + ".jpg", 744, 924});
    list.push_back({"Background " + std::to_string(i) + "t.jpg", 51, 53});
  }
  list.push_back({"collage_frame_checked.png", 51, 53});
  list.push_back({"collage_tool_rotate.png", 35, 35});
  return list;
}

TEST(CollageBundle, EveryNamedPictureExistsDecodesAndHasItsSize) {
  ctest::BundleAt bundle;
  for (const PictureCase& c : namedPictures()) {
    UIImagePtr image = UIImage::imageNamed(c.name);
    ASSERT_TRUE(image) << c.name;
    if (c.width) { EXPECT_EQ(image->CGImage()->width(), c.width) << c.name; }
    if (c.height) { EXPECT_EQ(image->CGImage()->height(), c.height) << c.name; }
  }
  // The check mark lets the thumbnail show through; the backgrounds are opaque.
  UIImagePtr check = UIImage::imageNamed("collage_frame_checked.png");
  EXPECT_EQ(check->CGImage()->pixel(25, 26) >> 24, 0u);
  EXPECT_EQ(UIImage::imageNamed("Template Background1.png")->CGImage()->pixel(10, 10) >> 24, 255u);
}

// Every picture and text the collage's sources name with a literal is in the bundle.
TEST(CollageBundle, EveryLiteralNameInTheSourcesIsInTheBundle) {
  ctest::BundleAt bundle;
  std::set<std::string> pictures, keys;
  auto endsWith = [](const std::string& t, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    return t.size() > n && t.compare(t.size() - n, n, suffix) == 0;
  };
  for (auto& entry : fs::directory_iterator(VORANDEL_COLLAGE_SOURCES)) {
    std::ifstream f(entry.path());
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Every string literal: whole picture names, and the keys of NSLocalizedString calls.
    for (size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open + 1)) {
      const size_t close = text.find('"', open + 1);
      if (close == std::string::npos) break;
      const std::string literal = text.substr(open + 1, close - open - 1);
      const bool isKey = open >= 18 && text.compare(open - 18, 18, "NSLocalizedString(") == 0;
      if (isKey) keys.insert(literal);
      else if ((endsWith(literal, ".png") || endsWith(literal, ".jpg")) && literal.find('%') == std::string::npos)
        pictures.insert(literal);
      open = close;
    }
  }
  EXPECT_TRUE(pictures.count("collage_tool_rotate.png"));
  for (const std::string& name : pictures) EXPECT_TRUE(UIImage::imageNamed(name)) << name;
  ASSERT_TRUE(keys.count("Creating"));
  for (const std::string& k : keys) {
    const std::string text = NSBundle::mainBundle().localizedStringForKey(k, "\x01missing");
    EXPECT_NE(text, "\x01missing") << k;
  }
}

// ---- the readers on hand-made files -------------------------------------------------------------

std::string plist(const std::string& graphics) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>GraphicsList</key><array>" + graphics +
         "</array></dict></plist>";
}
std::string graphic(const std::string& cls, const std::string& bounds, const std::string& rotation = "") {
  std::string g = "<dict>";
  if (!cls.empty()) g += "<key>Class</key><string>" + cls + "</string>";
  g += "<key>Bounds</key><string>" + bounds + "</string>";
  if (!rotation.empty()) g += "<key>Rotation</key><real>" + rotation + "</real>";
  return g + "</dict>";
}

TEST(CollageLayoutFiles, OnlyImageGraphicsAreSlotsInDocumentOrder) {
  ctest::TempFolder dir("grid");
  const std::string path = dir.path() + "/data.plist";
  std::ofstream(path) << plist(graphic("Image", "{{1, 2}, {30, 40}}") + graphic("image", "{{5, 5}, {9, 9}}") +
                               graphic("", "{{6, 6}, {9, 9}}") + graphic("ShapedGraphic", "{{0, 0}, {248, 308}}") +
                               graphic("Image", "{{50, 60}, {70, 80}}", "90") + graphic("Image", "not a rectangle"));
  auto grid = Template::createPhotoPage(path);
  ASSERT_EQ(grid->photos().size(), 3u);
  EXPECT_EQ(grid->rectAt(0), CGRectMake(1, 2, 30, 40));
  EXPECT_EQ(grid->rectAt(1), CGRectMake(50, 60, 70, 80));
  EXPECT_EQ(grid->rectAt(2), CGRectZero);

  // Free slots run from the last "Image" of the file to the first; 90 degrees is a quarter turn.
  auto free = FreeTemplate::createPhotoPage(path);
  ASSERT_EQ(free->photos().size(), 3u);
  EXPECT_EQ(free->photos()[0]->rect(), CGRectZero);
  EXPECT_EQ(free->photos()[1]->rect(), CGRectMake(50, 60, 70, 80));
  EXPECT_FLOAT_EQ(free->photos()[1]->roration(), 1.5707963f);
  EXPECT_EQ(free->photos()[2]->rect(), CGRectMake(1, 2, 30, 40));
  EXPECT_EQ(free->photos()[2]->roration(), 0.0f);
}

TEST(CollageLayoutFiles, MissingUnreadableOrListlessFilesGiveNoSlots) {
  ctest::TempFolder dir("bad");
  std::ofstream(dir.path() + "/garbage.plist") << "this is not a property list";
  std::ofstream(dir.path() + "/nolist.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Other</key><string>x</string></dict></plist>";
  for (const std::string name : {"missing.plist", "garbage.plist", "nolist.plist"}) {
    EXPECT_TRUE(Template::createPhotoPage(dir.path() + "/" + name)->photos().empty()) << name;
    EXPECT_TRUE(FreeTemplate::createPhotoPage(dir.path() + "/" + name)->photos().empty()) << name;
  }
}

}  // namespace
