// Names that reach outside their folders. The legacy album's take-over against a hostile index:
// such names are skipped and what they name stays where it is (the live database above all), a
// legacy folder linked out of the data folder is not followed, and two photos taken over within
// one millisecond keep a name each. Records of a crafted store whose file name is no plain file
// name: deleting them, or saving an edit over them, removes no file at all.
#include <unistd.h>

#include <atomic>

#include "album_test_support.h"
#include "app/album/AlbumFiles.h"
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

// A folder outside the test's data folder, removed (never followed through links) at the end.
struct OutsideFolder {
  OutsideFolder() {
    static std::atomic<int> n{0};
    path = (fs::temp_directory_path() / ("vorandel_outside_" + std::to_string(::getpid()) + "_" + std::to_string(n++))).string();
    fs::create_directories(path);
  }
  ~OutsideFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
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
  atest::Contents takenBytes;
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
  atest::Contents onDisk;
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

// A legacy folder that is a symbolic link: one leading out of the data folder is neither read
// (its pictures are not taken over, so never deleted) nor removed; one leading to a folder inside
// is read as any folder.
TEST_F(AlbumLegacyNames, LegacyFoldersLinkedOutOfTheDataFolderAreNotFollowed) {
  const std::string docs = home->documents();
  const struct {
    const char* what;
    const char* linked;  // the legacy folder that is a link
    bool leadsOut;
    size_t takenOver;
  } cases[] = {
      {"photos folder linked out", "images", true, 0},
      {"thumbnails folder linked out", "smallImages", true, 1},
      {"photos folder linked inside", "images", false, 1},
  };
  size_t records = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OutsideFolder outside;
    const std::string target = c.leadsOut ? outside.path + "/" + c.linked : docs + "/old/" + c.linked;
    for (const char* f : {"images", "smallImages", "middleImages", "pairimages", "smallPairImages", "middlePairImages"})
      if (std::string(f) != c.linked) fs::create_directories(docs + "/" + f);
    writeJPEG(target + "/p.jpg", 70);
    fs::create_directory_symlink(target, docs + "/" + c.linked);
    if (std::string(c.linked) != "images") writeJPEG(docs + "/images/p.jpg", 90);
    const Data targetBytes = atest::fileBytes(target + "/p.jpg");
    Dictionary index{{"count", Value(1)}, {"fileName0", Value("p.jpg")}, {"fileType0", Value(0)},
                     {"date0", Value(Date::dateWithTimeIntervalSince1970(1.5e9))}};
    ASSERT_TRUE(writePropertyListFile(Value(index), docs + "/album.plist", true));

    const auto entries = readIndex();
    if (!entries.empty()) onBackground([&] { album->migrateLegacy(entries); });

    records += c.takenOver;
    const auto photos = stored();
    ASSERT_EQ(photos.size(), records);
    for (const auto& p : photos) EXPECT_TRUE(atest::filesOfRecordExist(*p));
    EXPECT_TRUE(fs::is_symlink(docs + "/" + c.linked)) << "the link itself stays";
    if (c.leadsOut) {
      // What lies behind the link is untouched, and no photo of the album was made of it.
      EXPECT_EQ(atest::fileBytes(target + "/p.jpg"), targetBytes);
      for (const auto& p : photos) {
        EXPECT_NE(atest::fileBytes(lib(*p->filename())), targetBytes);
        EXPECT_NE(atest::fileBytes(lib("THUMB_" + *p->filename())), targetBytes);
      }
    } else {
      EXPECT_FALSE(exists(target + "/p.jpg")) << "taken over, then removed";
    }
    fs::remove(docs + "/" + c.linked);
    for (const char* f : {"images", "smallImages", "middleImages", "pairimages", "smallPairImages", "middlePairImages", "old"})
      fs::remove_all(docs + "/" + f);
    fs::remove(docs + "/album.plist");
  }
}

// Records of a damaged or crafted store whose names are no plain file names. Deleting them from
// the album takes their records only, and an edit saved over one of them expires nothing: the
// live database, the documents and photo folders, a file outside the data folder and the photo
// whose name a NUL would cut the crafted one to all stay.
TEST_F(AlbumLegacyNames, StoredNamesThatAreNoPlainFileNamesRemoveNoFile) {
  const std::string docs = home->documents();
  const std::string database = docs + "/CoreDataAlbum.CDAStore";
  OutsideFolder outsideFolder;
  const std::string outside = outsideFolder.path + "/outside.jpg";
  writeJPEG(outside, 10);
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  auto addRecord = [&](const std::string& name, int cofiles) {
    auto p = std::dynamic_pointer_cast<Photo_v1>(ctx->insertNewObjectForEntityForName("Photo_v1"));
    p->setFilename(name);
    p->setCreationdate(Value(Date::date()));
    p->setCreationday(Value(album->formattedCreationDay(Date::date())));
    p->setPixelwidth(Value(40.0));
    p->setPixelheight(Value(30.0));
    p->setCofilecount(Value(cofiles));
  };
  // The photo whose files "victim.jpg\0..." would reach once cut at its NUL.
  const std::string victim = "victim.jpg";
  addRecord(victim, 1);
  const auto picture = ftest::gradientImage(40, 30, 77);
  const std::vector<std::string> victimFiles = {lib(victim), lib("SMALL_" + victim), lib("THUMB_" + victim),
                                                lib("OBSCURE_" + victim)};
  for (const auto& f : victimFiles) ASSERT_TRUE(album_files::writeJPEG(picture, 0.8, f));
  const struct {
    std::string name;
    int cofiles;
  } crafted[] = {
      {"../CoreDataAlbum.CDAStore", 1},
      {"..", 2},  // the documents folder, as an HDR set too
      {".", 1},   // the photo folder
      {"../../../" + fs::path(outsideFolder.path).filename().string() + "/outside.jpg", 1},
      {outside, 1},  // an absolute path
      {std::string("victim.jpg") + '\0' + "/../../x", 1},
      {"PhotoLibrary/../../CoreDataAlbum.CDAStore", 1},
  };
  for (const auto& c : crafted) addRecord(c.name, c.cofiles);
  NSError error;
  ASSERT_TRUE(ctx->save(&error)) << error.description();
  album->viewWillAppear(false);
  album->viewDidAppear(false);
  settle();

  auto staysAsItWas = [&] {
    EXPECT_TRUE(fs::is_regular_file(database));
    EXPECT_TRUE(fs::is_directory(docs));
    EXPECT_TRUE(fs::is_directory(ImagePathHelper::photoLibraryPath()));
    EXPECT_TRUE(exists(outside));
    for (const auto& f : victimFiles) EXPECT_TRUE(exists(f)) << f;
  };
  std::set<Photo_v1Ptr> chosen;
  for (const auto& o : album->fetchedResultsController()->fetchedObjects())
    if (auto p = std::dynamic_pointer_cast<Photo_v1>(o); p && *p->filename() != victim) chosen.insert(p);
  ASSERT_EQ(chosen.size(), std::size(crafted)) << "the album lists the crafted records";
  // The album's two file removers, asked directly about each crafted record and its name.
  for (const auto& p : chosen) {
    album->deletFilesOfPhoto(*p);
    AlbumViewController::deletFilesOfPhotoNamed(*p->filename());
  }
  staysAsItWas();
  album->btnMangage->sendActionsForControlEvents(UIControlEventTouchUpInside);
  album->selectedPhotos() = chosen;
  album->alertViewButtonsTapped(101);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !album->isExclusiveTaskRuning() && !album->isDeleting(); }, 30));
  std::atomic<bool> removed{false};
  dispatch_async(album->deleteQueue(), [&] { removed = true; });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return removed.load(); }, 30));
  settle();
  const auto left = stored();
  ASSERT_EQ(left.size(), 1u) << "the crafted records themselves are deleted";
  EXPECT_EQ(*left.front()->filename(), victim);
  staysAsItWas();

  // An edit saved over a photo of such a name: the name is not expired, so nothing goes.
  for (const auto& c : crafted) {
    auto edit = std::make_shared<ExtImage>(picture, nullptr, Dictionary{{kExtImageMetadataFileName, Value(c.name)}});
    onBackground([&] { album->syncSaveImage(edit, true, false, nullptr); });
  }
  EXPECT_TRUE(album->expiredPhotos().empty());
  album->removeExpiredPhotos();
  staysAsItWas();
  EXPECT_EQ(stored().size(), 1u + std::size(crafted));
}
