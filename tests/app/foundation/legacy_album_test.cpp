/*
 * Checks how UpdateImagesManage reads an album kept as an index, album.plist, beside six picture
 * folders. Each test builds such an album in a fresh home folder, loads it, and then looks at the
 * entries and at what is left on disk. The rule behind the cases is that pictures are not lost:
 * the index and folders disappear only when no entry is usable, and a folder that still holds a
 * file stays together with the index.
 */
#include <filesystem>
#include <fstream>

#include "app/foundation/AppUpdater/UpdateImagesManage.h"
#include "foundation_test_support.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {
// The first three hold a photo's full, middle and small pictures; the last three hold the same for
// the partner of a pair, under the same file name.
const char* const kFolders[] = {"images", "middleImages", "smallImages", "pairimages", "middlePairImages",
                                "smallPairImages"};

// An album on disk for one test. home must stay declared before docs: members are built in that
// order, and docs takes its path from home, whose destructor deletes everything at the end.
struct LegacyAlbum {
  ftest::HomeFolder home;
  std::string docs = home.documents();
  LegacyAlbum() {
    for (const char* f : kFolders) fs::create_directories(docs + "/" + f);
  }
  // The stream is a temporary, so the file is closed, and its content written, before the next
  // statement.
  void touch(const std::string& rel) { std::ofstream(docs + "/" + rel) << "x"; }
  void write(const Dictionary& d) { ASSERT_TRUE(writePropertyListFile(Value(d), docs + "/album.plist", true)); }
  // True only when all six folders and the index are gone; one leftover makes it false.
  bool foldersGone() const {
    for (const char* f : kFolders)
      if (fs::exists(docs + "/" + f)) return false;
    return !fs::exists(docs + "/album.plist");
  }
};
}  // namespace

TEST(LegacyAlbum, CountZeroRemovesThePlistAndFolders) {
  LegacyAlbum a;
  // There is no fileName0 either. A count of 0 beside a named entry is treated differently, as the
  // last test shows.
  a.write(Dictionary{{"count", Value(0)}});
  UpdateImagesManage m(a.docs);
  EXPECT_FALSE(m.loadImageDatas());
  EXPECT_TRUE(a.foldersGone());
}

TEST(LegacyAlbum, MissingPlistLeavesEverything) {
  LegacyAlbum a;
  UpdateImagesManage m(a.docs);
  EXPECT_FALSE(m.loadImageDatas());
  // Without an index nothing is known about the folders, so even empty ones are kept.
  EXPECT_TRUE(fs::exists(a.docs + "/images"));
}

TEST(LegacyAlbum, PairWithOneExposureLeftIsTakenOverAsASinglePhoto) {
  LegacyAlbum a;
  a.touch("images/a.jpg");
  a.touch("images/b.jpg");      // pair partner "pairimages/b.jpg" is missing
  a.touch("pairimages/c.jpg");  // pair whose "images/c.jpg" is missing
  // fileType 1 marks a pair and 0 a single photo. Entries 1 and 2 are pairs that each lost one
  // half, on opposite sides.
  a.write(Dictionary{{"count", Value(3)},
                     {"fileName0", Value("a.jpg")},
                     {"fileType0", Value(0)},
                     {"date0", Value(86400.0)},
                     {"metadata0", Value(Dictionary{{"Orientation", Value(1)}})},
                     {"fileName1", Value("b.jpg")},
                     {"fileType1", Value(1)},
                     {"fileName2", Value("c.jpg")},
                     {"fileType2", Value(1)}});
  UpdateImagesManage m(a.docs);
  ASSERT_TRUE(m.loadImageDatas());
  ASSERT_EQ(m.updateImageDatas()->size(), 3u);
  const auto& e = *m.updateImageDatas()->at(0);
  EXPECT_EQ(e.type(), 0);
  // The full-size path is the only one touched on disk here, so the thumb and small paths below
  // are listed whether or not their files exist.
  EXPECT_EQ(e.imagePaths(), std::vector<std::string>{a.docs + "/images/a.jpg"});
  EXPECT_EQ(e.thumbPaths(), std::vector<std::string>{a.docs + "/smallImages/a.jpg"});
  // The names cross over: smallPaths point to middleImages, while thumbPaths point to smallImages.
  EXPECT_EQ(e.smallPaths(), std::vector<std::string>{a.docs + "/middleImages/a.jpg"});
  // The number in the index is taken as seconds since the reference date; 86400 is one day.
  EXPECT_DOUBLE_EQ(e.imageDate().timeIntervalSinceReferenceDate(), 86400.0);
  EXPECT_EQ(e.metadata().get("Orientation")->integerValue(), 1);
  const auto& b = *m.updateImageDatas()->at(1);
  // With its partner missing, the entry turns from a pair into a single photo.
  EXPECT_EQ(b.type(), 0);
  EXPECT_EQ(b.imagePaths(), std::vector<std::string>{a.docs + "/images/b.jpg"});
  EXPECT_EQ(b.thumbPaths(), std::vector<std::string>{a.docs + "/smallImages/b.jpg"});
  const auto& c = *m.updateImageDatas()->at(2);
  EXPECT_EQ(c.type(), 0);
  // Here the partner survived, so all three paths come from the pair folders.
  EXPECT_EQ(c.imagePaths(), std::vector<std::string>{a.docs + "/pairimages/c.jpg"});
  EXPECT_EQ(c.thumbPaths(), std::vector<std::string>{a.docs + "/smallPairImages/c.jpg"});
  EXPECT_EQ(c.smallPaths(), std::vector<std::string>{a.docs + "/middlePairImages/c.jpg"});
  // Loading only lists paths: the index and the pictures are still where they were.
  for (const char* f : {"album.plist", "images/a.jpg", "images/b.jpg", "pairimages/c.jpg"})
    EXPECT_TRUE(fs::exists(a.docs + "/" + f)) << f;
}

TEST(LegacyAlbum, FoldersHoldingFilesNoEntryOwnsAreKept) {
  // No usable entry, but pictures the index does not list (or lost the full-size file of) are
  // still in the folders: those folders and the index stay; only the empty folders go.
  for (const char* file : {"images/unlisted.jpg", "pairimages/x.jpg", "smallImages/gone.jpg", "middleImages/sub/y.jpg"}) {
    SCOPED_TRACE(file);
    LegacyAlbum a;
    // The last case lies in a subfolder that the fixture does not create.
    fs::create_directories(fs::path(a.docs + "/" + file).parent_path());
    a.touch(file);
    // The one entry has no full-size file, so it is unusable even when its small picture remains.
    a.write(Dictionary{{"count", Value(1)}, {"fileName0", Value("gone.jpg")}});
    auto before = dataWithContentsOfFile(a.docs + "/album.plist");
    UpdateImagesManage m(a.docs);
    EXPECT_FALSE(m.loadImageDatas());
    EXPECT_TRUE(fs::exists(a.docs + "/" + file));
    EXPECT_EQ(dataWithContentsOfFile(a.docs + "/album.plist"), before);  // not rewritten empty
    // The part before the first slash: middleImages/sub/y.jpg gives middleImages, so a file deeper
    // down must also keep its top folder.
    std::string top = std::string(file).substr(0, std::string(file).find('/'));
    // This checks both ways: the folder with the file must exist and the other five must not.
    for (const char* f : kFolders) EXPECT_EQ(fs::exists(a.docs + "/" + f), top == f) << f;
  }
}

TEST(LegacyAlbum, PairListsThePartnerFirst) {
  LegacyAlbum a;
  a.touch("images/p.jpg");
  a.touch("pairimages/p.jpg");
  a.write(Dictionary{{"count", Value(1)}, {"fileName0", Value("p.jpg")}, {"fileType0", Value(1)}});
  UpdateImagesManage m(a.docs);
  ASSERT_TRUE(m.loadImageDatas());
  const auto& e = *m.updateImageDatas()->at(0);
  EXPECT_EQ(e.type(), 1);
  // The file from pairimages comes before the one from images, and the thumb and small lists
  // follow the same order.
  EXPECT_EQ(e.imagePaths(), (std::vector<std::string>{a.docs + "/pairimages/p.jpg", a.docs + "/images/p.jpg"}));
  EXPECT_EQ(e.thumbPaths()[0], a.docs + "/smallPairImages/p.jpg");
  EXPECT_EQ(e.smallPaths()[0], a.docs + "/middlePairImages/p.jpg");
}

TEST(LegacyAlbum, EveryFileMissingRemovesTheAlbum) {
  LegacyAlbum a;
  // All six folders are empty, so unlike the leftover cases above there is nothing to keep.
  a.write(Dictionary{{"count", Value(1)}, {"fileName0", Value("gone.jpg")}});
  UpdateImagesManage m(a.docs);
  EXPECT_FALSE(m.loadImageDatas());
  EXPECT_TRUE(a.foldersGone());
}

TEST(LegacyAlbum, MigrationDeletingPicturesWhenCountMissingOrZero) {
  for (bool withCount : {false, true}) {
    SCOPED_TRACE(withCount ? "count 0" : "count missing");
    LegacyAlbum a;
    a.touch("images/keep.jpg");
    // Entry 0 is named and its file exists, so it must be found although the count is absent or
    // says 0. Trusting the count would delete a picture that is still there.
    Dictionary d{{"fileName0", Value("keep.jpg")}, {"fileType0", Value(0)}};
    if (withCount) d.set("count", Value(0));
    a.write(d);
    UpdateImagesManage m(a.docs);
    EXPECT_TRUE(m.loadImageDatas());
    EXPECT_EQ(m.updateImageDatas()->size(), 1u);
    EXPECT_TRUE(fs::exists(a.docs + "/images/keep.jpg"));
    EXPECT_TRUE(fs::exists(a.docs + "/album.plist"));
  }
}
