#include <filesystem>
#include <fstream>

#include "app/foundation/AppUpdater/UpdateImagesManage.h"
#include "foundation_test_support.h"
#include "platform/foundation/PropertyList.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {
const char* const kFolders[] = {"images", "middleImages", "smallImages", "pairimages", "middlePairImages",
                                "smallPairImages"};

struct LegacyAlbum {
  ftest::HomeFolder home;
  std::string docs = home.documents();
  LegacyAlbum() {
    for (const char* f : kFolders) fs::create_directories(docs + "/" + f);
  }
  void touch(const std::string& rel) { std::ofstream(docs + "/" + rel) << "x"; }
  void write(const Dictionary& d) { ASSERT_TRUE(writePropertyListFile(Value(d), docs + "/album.plist", true)); }
  bool foldersGone() const {
    for (const char* f : kFolders)
      if (fs::exists(docs + "/" + f)) return false;
    return !fs::exists(docs + "/album.plist");
  }
};
}  // namespace

TEST(LegacyAlbum, CountZeroRemovesThePlistAndFolders) {
  LegacyAlbum a;
  a.write(Dictionary{{"count", Value(0)}});
  UpdateImagesManage m(a.docs);
  EXPECT_FALSE(m.loadImageDatas());
  EXPECT_TRUE(a.foldersGone());
}

TEST(LegacyAlbum, MissingPlistLeavesEverything) {
  LegacyAlbum a;
  UpdateImagesManage m(a.docs);
  EXPECT_FALSE(m.loadImageDatas());
  EXPECT_TRUE(fs::exists(a.docs + "/images"));
}

TEST(LegacyAlbum, EntryWithMissingPairFileIsSkipped) {
  LegacyAlbum a;
  a.touch("images/a.jpg");
  a.touch("images/b.jpg");  // pair partner "pairimages/b.jpg" is missing
  a.write(Dictionary{{"count", Value(2)},
                     {"fileName0", Value("a.jpg")},
                     {"fileType0", Value(0)},
                     {"date0", Value(86400.0)},
                     {"metadata0", Value(Dictionary{{"Orientation", Value(1)}})},
                     {"fileName1", Value("b.jpg")},
                     {"fileType1", Value(1)}});
  UpdateImagesManage m(a.docs);
  ASSERT_TRUE(m.loadImageDatas());
  ASSERT_EQ(m.updateImageDatas()->size(), 1u);
  const auto& e = *m.updateImageDatas()->at(0);
  EXPECT_EQ(e.type(), 0);
  EXPECT_EQ(e.imagePaths(), std::vector<std::string>{a.docs + "/images/a.jpg"});
  EXPECT_EQ(e.thumbPaths(), std::vector<std::string>{a.docs + "/smallImages/a.jpg"});
  EXPECT_EQ(e.smallPaths(), std::vector<std::string>{a.docs + "/middleImages/a.jpg"});
  EXPECT_DOUBLE_EQ(e.imageDate().timeIntervalSinceReferenceDate(), 86400.0);
  EXPECT_EQ(e.metadata().get("Orientation")->integerValue(), 1);
  EXPECT_TRUE(fs::exists(a.docs + "/album.plist"));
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
  EXPECT_EQ(e.imagePaths(), (std::vector<std::string>{a.docs + "/pairimages/p.jpg", a.docs + "/images/p.jpg"}));
  EXPECT_EQ(e.thumbPaths()[0], a.docs + "/smallPairImages/p.jpg");
  EXPECT_EQ(e.smallPaths()[0], a.docs + "/middlePairImages/p.jpg");
}

TEST(LegacyAlbum, EveryFileMissingRemovesTheAlbum) {
  LegacyAlbum a;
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
