// The legacy album's take-over against a hostile index: names that reach outside the legacy
// folders are skipped and what they name stays where it is (the live database above all), and
// two photos taken over within one millisecond keep a name each.
#include "album_test_support.h"
#include "app/foundation/AppUpdater/UpdateImagesManage.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/PropertyList.h"

using namespace platform;
using atest::exists;
using atest::lib;
namespace fs = std::filesystem;

namespace {
class AlbumLegacyNames : public atest::AlbumFixture {
 protected:
  void writeJPEG(const std::string& path, uint8_t blue) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(120, 80, blue)), path, false));
  }
  std::vector<UpdateImageDataPtr> readIndex() {
    UpdateImagesManage manage(home->documents());
    if (!manage.loadImageDatas() || !manage.updateImageDatas()) return {};
    return *manage.updateImageDatas();
  }
};

// Restores the real clock when the test ends, however it ends.
struct FrozenClock {
  explicit FrozenClock(double secondsSince1970) { setTimeSource([secondsSince1970] { return secondsSince1970; }); }
  ~FrozenClock() { setTimeSource(nullptr); }
};
}  // namespace

TEST_F(AlbumLegacyNames, NamesReachingOutsideTheFoldersAreSkippedAndWhatTheyNameStays) {
  const std::string docs = home->documents();
  const std::string database = docs + "/CoreDataAlbum.CDAStore";
  ASSERT_TRUE(fs::is_regular_file(database));
  for (const char* f : {"images", "smallImages", "middleImages", "pairimages", "smallPairImages", "middlePairImages"})
    fs::create_directories(docs + "/" + f);
  const std::string outside = home->path() + "/outside.jpg";
  writeJPEG(outside, 10);
  writeJPEG(docs + "/images/a/b.jpg", 20);
  writeJPEG(docs + "/images/nul.jpg", 30);
  writeJPEG(docs + "/images/back\\slash.jpg", 40);
  writeJPEG(docs + "/images/plain.jpg", 50);
  const Data plainBytes = atest::fileBytes(docs + "/images/plain.jpg");

  // Each name, whether it is taken over, and the file or folder that must still be there after.
  const struct {
    std::string name;
    bool takenOver;
    std::string stays;
  } cases[] = {
      {"../CoreDataAlbum.CDAStore", false, database},
      {"", false, docs + "/images"},
      {".", false, docs + "/images"},
      {"..", false, docs},
      {"a/b.jpg", false, docs + "/images/a/b.jpg"},
      {outside, false, outside},
      {std::string("nul.jpg") + '\0' + "/../../CoreDataAlbum.CDAStore", false, docs + "/images/nul.jpg"},
      {std::string(300, 'n') + ".jpg", false, docs + "/images"},
      {"back\\slash.jpg", true, ""},  // a backslash is an ordinary character of a name here
      {"plain.jpg", true, ""},
  };
  Dictionary index{{"count", Value(2000000000)}};  // a damaged count must not stall the start
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i);
    index.set("fileName" + n, Value(cases[i].name));
    index.set("fileType" + n, Value(0));
    index.set("date" + n, Value(Date::dateWithTimeIntervalSince1970(1.5e9 + 86400.0 * i)));
  }
  ASSERT_TRUE(writePropertyListFile(Value(index), docs + "/album.plist", true));

  const auto entries = readIndex();
  ASSERT_EQ(entries.size(), 2u);
  onBackground([&] { album->migrateLegacy(entries); });

  for (const auto& c : cases)
    EXPECT_TRUE(c.takenOver || exists(c.stays)) << c.name.substr(0, 40);
  EXPECT_TRUE(fs::is_directory(docs + "/images"));
  // The database was never linked into the library, and it still holds what it held.
  EXPECT_EQ(fs::hard_link_count(database), 1u);
  const auto photos = stored();
  ASSERT_EQ(photos.size(), 2u);
  for (const auto& p : photos) EXPECT_TRUE(atest::filesOfRecordExist(*p));
  std::set<Data> takenBytes;
  for (const auto& p : photos) takenBytes.insert(atest::fileBytes(lib(*p->filename())));
  EXPECT_TRUE(takenBytes.count(plainBytes));
  EXPECT_FALSE(exists(docs + "/images/plain.jpg"));
  EXPECT_FALSE(exists(docs + "/images/back\\slash.jpg"));
  for (const char* kept : {"a/b.jpg", "nul.jpg"}) EXPECT_TRUE(exists(docs + "/images/" + kept)) << kept;
}

TEST_F(AlbumLegacyNames, TwoPhotosOfOneDayTakenOverInOneMillisecondKeepANameEach) {
  FrozenClock clock(1.7e9);
  const std::string dir = home->path() + "/legacy";
  const Date day = Date::dateWithTimeIntervalSince1970(1.6e9);
  std::vector<Data> bytes;
  for (int i = 0; i < 3; ++i) {
    const std::string path = dir + "/p" + std::to_string(i) + ".jpg";
    writeJPEG(path, static_cast<uint8_t>(40 * i));
    bytes.push_back(atest::fileBytes(path));
    bool ok = false;
    onBackground([&] { ok = album->updateImageAtPath(path, std::nullopt, day, Dictionary()); });
    ASSERT_TRUE(ok) << i;
  }
  // An HDR pair of the same day in the same millisecond as well.
  std::vector<std::string> pair = {dir + "/h0.jpg", dir + "/h1.jpg"};
  for (int k = 0; k < 2; ++k) writeJPEG(pair[static_cast<size_t>(k)], static_cast<uint8_t>(200 + 20 * k));
  const Data pairFront = atest::fileBytes(pair[0]);
  bool ok = false;
  onBackground([&] { ok = album->updateHDRImageAtPaths(pair, {}, {}, day, Dictionary()); });
  ASSERT_TRUE(ok);

  const auto photos = stored();
  ASSERT_EQ(photos.size(), 4u);
  std::set<std::string> names;
  std::set<Data> onDisk;
  for (const auto& p : photos) {
    names.insert(*p->filename());
    EXPECT_TRUE(atest::filesOfRecordExist(*p)) << *p->filename();
    onDisk.insert(atest::fileBytes(lib(*p->filename())));
  }
  EXPECT_EQ(names.size(), 4u);
  // Every photo is still its own picture: none was written over by a later one.
  for (const auto& b : bytes) EXPECT_TRUE(onDisk.count(b));
  EXPECT_TRUE(onDisk.count(pairFront));
}
