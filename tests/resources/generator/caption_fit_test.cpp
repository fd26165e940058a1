// Captions the generator draws into pictures: every one fits inside its picture with a margin and
// stays in the box it was given, measured again with the text layout that drew it, and is large
// enough to read; a caption that cannot fit fails the picture instead of being cut off.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app_resources.h"
#include "caption.h"
#include "sketch.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder for one writer's pictures, removed afterwards.
class PictureFolder {
 public:
  explicit PictureFolder(const std::string& name)
      : path_(fs::path(testing::TempDir()) / ("vorandel_captions_" + name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~PictureFolder() { fs::remove_all(path_); }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

struct Writer {
  const char* name;
  bool (*write)(const std::string&, gen::CaptionLog*);
};
const Writer kWriters[] = {{"camera", gen::writeCameraPictures},
                           {"hdr", gen::writeHDRPictures},
                           {"crop", gen::writeEditorCropPictures},
                           {"adjust", gen::writeEditorAdjustPictures}};

bool inside(const cv::Rect2d& inner, const cv::Rect2d& outer) {
  return inner.x >= outer.x - 1e-9 && inner.y >= outer.y - 1e-9 && inner.x + inner.width <= outer.x + outer.width + 1e-9 &&
         inner.y + inner.height <= outer.y + outer.height + 1e-9;
}

std::string describe(const cv::Rect2d& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + " x " +
         std::to_string(r.height) + ")";
}

TEST(PictureCaptions, EveryCaptionFitsItsPictureWithAMargin) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    PictureFolder folder(w.name);
    gen::CaptionLog log;
    EXPECT_TRUE(w.write(folder.path(), &log));
    ASSERT_FALSE(log.entries.empty()) << "no captioned pictures";
    for (const auto& e : log.entries) {
      SCOPED_TRACE(e.picture + " \"" + e.caption.text + "\"");
      const cv::Mat written = cv::imread(folder.path() + "/" + e.picture, cv::IMREAD_UNCHANGED);
      ASSERT_FALSE(written.empty());
      EXPECT_EQ(written.cols, e.size.width);
      EXPECT_EQ(written.rows, e.size.height);
      // Ink and logical extents together, laid out again at the size and place it was drawn.
      const cv::Rect2d text = gen::captionExtent(e.caption);
      const double m = gen::kCaptionMargin;
      const cv::Rect2d room(m, m, e.size.width - 2 * m, e.size.height - 2 * m);
      EXPECT_TRUE(inside(text, room)) << "text " << describe(text) << " in a picture of " << e.size.width << " x "
                                      << e.size.height;
      EXPECT_TRUE(inside(text, e.caption.box)) << "text " << describe(text) << " outside its box "
                                               << describe(e.caption.box);
      EXPECT_GE(e.caption.size, gen::kCaptionMinSize);
    }
  }
}

TEST(PictureCaptions, ACaptionTooLongForItsBoxIsRefusedNotCut) {
  struct Case {
    const char* name;
    const char* text;
    cv::Rect2d box;
    bool fits;
  } cases[] = {
      {"short word", "OK", {0, 0, 40, 24}, true},
      {"a word in a footer button", "MODE", {2, 2, 37, 29}, true},
      {"long words in a badge", "TAP ANYWHERE TO SHOOT", {2, 2, 36, 20}, false},
      {"box lower than a line", "HDR", {0, 0, 60, 8}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto placed = gen::fitCaption(c.text, c.box, gen::CaptionFont{12, true});
    ASSERT_EQ(placed.has_value(), c.fits);
    if (placed) {
      EXPECT_TRUE(inside(gen::captionExtent(*placed), c.box));
      EXPECT_LE(placed->size, 12);
    }
  }
  // The picture with a caption that did not fit is written without it, and reported.
  PictureFolder folder("refused");
  gen::Sketch badge(40, 24);
  badge.caption("TAP ANYWHERE TO SHOOT", cv::Rect2f(2, 2, 36, 20), gen::CaptionFont{10, true}, cv::Scalar(255, 255, 255), 255);
  gen::CaptionLog log;
  EXPECT_FALSE(badge.write(folder.path(), "badge.png", &log));
  EXPECT_TRUE(log.entries.empty());
}

}  // namespace

// Fontconfig keeps its configuration and pattern caches for the life of the process by design; the
// leak checker of the checked build is told so, as in every program that lays out text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
