// Captions the generator draws into pictures: every one fits inside its picture with a margin and
// stays in the box it was given, measured again with the text layout that drew it, and is large
// enough to read; a caption that cannot fit fails the picture instead of being cut off.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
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

bool inside(const cv::Rect2d& inner, const cv::Rect2d& outer) {
  return inner.x >= outer.x - 1e-9 && inner.y >= outer.y - 1e-9 && inner.x + inner.width <= outer.x + outer.width + 1e-9 &&
         inner.y + inner.height <= outer.y + outer.height + 1e-9;
}

std::string describe(const cv::Rect2d& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + " x " +
         std::to_string(r.height) + ")";
}

// Every caption of every interface picture, as the build's run of the generator journalled it while
// drawing: none is left out of the check, whichever picture or writer draws it.
TEST(PictureCaptions, EveryCaptionFitsItsPictureWithAMargin) {
  const auto journal = gen::loadCaptionJournal(VORANDEL_CAPTION_JOURNAL);
  ASSERT_TRUE(journal.has_value()) << "no readable caption journal at " << VORANDEL_CAPTION_JOURNAL;
  std::set<std::string> writers;
  for (const auto& e : *journal) {
    writers.insert(e.writer);
    SCOPED_TRACE(e.writer + ": \"" + e.caption.text + "\" in a picture of " + std::to_string(e.picture.width) +
                 " x " + std::to_string(e.picture.height));
    // Ink and logical extents together, laid out again at the size and place it was drawn.
    const cv::Rect2d text = gen::captionExtent(e.caption);
    const double m = gen::kCaptionMargin;
    const cv::Rect2d room(m, m, e.picture.width - 2 * m, e.picture.height - 2 * m);
    EXPECT_TRUE(inside(text, room)) << "text " << describe(text);
    EXPECT_TRUE(inside(text, e.caption.box)) << "text " << describe(text) << " outside its box "
                                             << describe(e.caption.box);
    EXPECT_GE(e.caption.size, gen::kCaptionMinSize);
  }
  // The journal holds the lettering of every kind of picture that has some.
  for (const char* w : {"app", "camera", "album screen", "album day", "share", "hdr", "home settings", "editor crop",
                        "editor adjust", "editor"})
    EXPECT_TRUE(writers.count(w)) << "no captions journalled for the " << w << " pictures";
}

// The journal read back is the journal drawn; a damaged line is refused, not half read.
TEST(PictureCaptions, TheJournalReadsBackWhatWasDrawn) {
  PictureFolder folder("journal");
  gen::CaptionJournal& journal = gen::captionJournal();
  journal.drawn.clear();
  gen::Sketch badge(64, 24);
  badge.caption("A\tB & C", cv::Rect2f(2, 2, 60, 20), gen::CaptionFont{11, false}, cv::Scalar(255, 255, 255), 255);
  ASSERT_EQ(journal.drawn.size(), 1u);
  journal.drawn[0].writer = "test";
  const std::string path = folder.path() + "/captions.tsv";
  ASSERT_TRUE(gen::saveCaptionJournal(path));
  const auto back = gen::loadCaptionJournal(path);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 1u);
  const auto& [was, is] = std::pair(journal.drawn[0], back->front());
  EXPECT_EQ(is.writer, "test");
  EXPECT_EQ(is.picture, cv::Size(64, 24));
  EXPECT_EQ(is.caption.text, was.caption.text);
  EXPECT_EQ(is.caption.box, was.caption.box);
  EXPECT_EQ(is.caption.origin, was.caption.origin);
  EXPECT_EQ(is.caption.size, was.caption.size);
  EXPECT_FALSE(is.caption.bold);
  for (const char* damaged : {"test\t64\t24\t2\t2\n", "test\t64\tx\t2\t2\t60\t20\t3\t15\t11\t0\tOK\n",
                              "test\t64\t24\t2\t2\t60\t20\t3\t15\t11\t0\t\n"}) {
    SCOPED_TRACE(damaged);
    std::ofstream(path, std::ios::trunc) << damaged;
    EXPECT_FALSE(gen::loadCaptionJournal(path).has_value());
  }
  journal.drawn.clear();
}

// A writer that names its pictures reports each caption with the picture it went into, at the size
// written.
TEST(PictureCaptions, NamedCaptionsMatchTheWrittenPictures) {
  PictureFolder folder("camera");
  gen::CaptionLog log;
  EXPECT_TRUE(gen::writeCameraPictures(folder.path(), &log));
  ASSERT_FALSE(log.entries.empty());
  for (const auto& e : log.entries) {
    SCOPED_TRACE(e.picture + " \"" + e.caption.text + "\"");
    const cv::Mat written = cv::imread(folder.path() + "/" + e.picture, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.size(), e.size);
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
