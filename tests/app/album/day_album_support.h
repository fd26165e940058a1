#pragma once
// A filled album for the screen tests: a few hundred photos over six weeks, each with its real
// small JPEG, full-screen, thumbnail and obscure files, a few HDR sets (with their second
// exposure's files) and one photo too wide for the album to list.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "album_test_support.h"
#include "app/album/AlbumFiles.h"

namespace atest {

// What the album hands to its delegate: the photo to edit, to put in a collage or to share, and
// whether it asked for the camera.
class HandOver : public AlbumViewControllerDelegate {
 public:
  void albumViewControllerEditImage(AlbumViewController*, const ExtImagePtr& i) override { edited = i; }
  void albumViewControllerCollage(AlbumViewController*, const ExtImagePtr& i) override { collaged = i; }
  void albumViewControllerShareImage(AlbumViewController*, const ExtImagePtr& i) override { shared = i; }
  void jumpToCamera(AlbumViewController*) override { camera = true; }
  ExtImagePtr edited, collaged, shared;
  bool camera = false;
};

class DayAlbumFixture : public AlbumFixture {
 protected:
  static constexpr int kDays = 42;
  // Photos of day d (0 = newest): 3 to 10; day 6 holds 9.
  static int photosOfDay(int d) { return 3 + (d * 5) % 8; }
  static bool isHDRIndex(int d, int k) { return k == 0 && d % 14 == 3; }

  void SetUp() override {
    AlbumFixture::SetUp();
    if (HasFatalFailure()) return;
    album->view();
    album->viewWillAppear(false);
    album->viewDidAppear(false);
    settle();
  }

  // Every case starts from a copy of one album made once per program, opened by a store of its
  // own as a restart would open it: writing the thousand-odd files, each synced to the disk, for
  // every case was most of the album tests' time.
  void fillHome() override {
    MadeAlbum& made = madeAlbum();
    if (made.folder.empty()) {
      makeAlbum();
      if (HasFailure()) return;  // the next case makes it again and says what failed
      const std::string folder =
          (fs::temp_directory_path() / ("vorandel_day_album_" + std::to_string(::getpid()))).string();
      fs::remove_all(folder);
      fs::copy(home->path(), folder, fs::copy_options::recursive);
      made.folder = folder;
      made.names = names;
      made.unlisted = unlisted;
      made.serial = serial;
      made.maker = ::getpid();
      return;
    }
    fs::copy(made.folder, home->path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    names = made.names;
    unlisted = made.unlisted;
    serial = made.serial;
  }

  // The album every case starts from, written into this case's home through a store and an album
  // of its own, closed before the case's store opens it.
  void makeAlbum() {
    DatabaseStack maker([](const std::string&, const std::string&) {});
    DatabaseStack::setCurrent(&maker);
    ctx = maker.managedObjectContext();
    album = std::make_shared<AlbumViewController>("AlbumViewController", ctx);
    ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
    // Noon of the newest day; every day one day earlier, its photos ten minutes apart.
    const double newestNoon = 1796904000;  // a Friday in December 2026
    for (int d = 0; d < kDays; ++d) {
      for (int k = 0; k < photosOfDay(d); ++k) {
        platform::Date date = platform::Date::dateWithTimeIntervalSince1970(newestNoon - d * 86400.0 - k * 600.0);
        addRecord(date, isHDRIndex(d, k) ? 2 : 1, 40, 30);
      }
    }
    // Too wide for the album's filter: kept in the store, never listed.
    unlisted = addRecord(platform::Date::dateWithTimeIntervalSince1970(newestNoon + 3600), 1, 5000, 30);
    platform::NSError error;
    EXPECT_TRUE(ctx->save(&error)) << error.description();
    album.reset();
    ctx = nullptr;
    DatabaseStack::setCurrent(nullptr);
  }

  // A record with its files (co-file 1 too for a set of two).
  std::string addRecord(const platform::Date& date, int cofiles, double w, double h) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%04d_test.jpg", platform::NSDateFormatter("yyyyMMdd").stringFromDate(date).c_str(),
                  serial++);
    const std::string name = buf;
    auto p = std::dynamic_pointer_cast<Photo_v1>(ctx->insertNewObjectForEntityForName("Photo_v1"));
    p->setFilename(name);
    p->setCreationdate(platform::Value(date));
    p->setCreationday(platform::Value(album->formattedCreationDay(date)));
    p->setPixelwidth(platform::Value(w));
    p->setPixelheight(platform::Value(h));
    p->setCofilecount(platform::Value(cofiles));
    for (int i = 0; i < cofiles; ++i) {
      const std::string co = *ImagePathHelper::generateCoImageName(name, i);
      auto picture = ftest::gradientImage(40, 30, static_cast<uint8_t>((serial * 7 + i * 50) % 256));
      EXPECT_TRUE(album_files::writeJPEG(picture, 0.8, ImagePathHelper::fullImagePathOfPhotoNamed(co)));
      EXPECT_TRUE(album_files::writeJPEG(picture, 0.8, ImagePathHelper::fullScreenImagePathOfPhotoNamed(co)));
      EXPECT_TRUE(album_files::writePNG(ImagePathHelper::thumbnailImageForImage(picture),
                                        ImagePathHelper::thumbnailImagePathOfPhtotoNamed(co)));
      EXPECT_TRUE(album_files::writePNG(ImagePathHelper::obscureImageForImage(picture),
                                        ImagePathHelper::obscureImagePathOfPhtotoNamed(co)));
    }
    names[name] = cofiles;
    return name;
  }

  // Every file a photo of that name had.
  static std::vector<std::string> filesOf(const std::string& name, int cofiles) {
    std::vector<std::string> out;
    for (int i = 0; i < cofiles; ++i) {
      const std::string co = *ImagePathHelper::generateCoImageName(name, i);
      out.push_back(ImagePathHelper::fullImagePathOfPhotoNamed(co));
      out.push_back(ImagePathHelper::fullScreenImagePathOfPhotoNamed(co));
      out.push_back(ImagePathHelper::thumbnailImagePathOfPhtotoNamed(co));
      out.push_back(ImagePathHelper::obscureImagePathOfPhtotoNamed(co));
    }
    return out;
  }
  ::testing::AssertionResult allFilesExist(const std::string& name) {
    for (const auto& f : filesOf(name, names.at(name)))
      if (!exists(f)) return ::testing::AssertionFailure() << "missing " << f;
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult noFileLeft(const std::string& name) {
    for (const auto& f : filesOf(name, names.at(name)))
      if (exists(f)) return ::testing::AssertionFailure() << "still there: " << f;
    return ::testing::AssertionSuccess();
  }
  std::set<std::string> storedNames() {
    std::set<std::string> out;
    for (const auto& p : stored())
      if (p->filename()) out.insert(*p->filename());
    return out;
  }

  // Waits until the delete's record step is over and its file step has run (a sweep it starts
  // follows on the save queue: settle() waits for that).
  void waitForDelete() {
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return !album->isExclusiveTaskRuning() && !album->isDeleting(); }, 30));
    std::atomic<bool> removed{false};
    platform::dispatch_async(album->deleteQueue(), [&] { removed = true; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return removed.load(); }, 30));
  }

  // Makes the store refuse every delete of a photo record, through a second connection.
  void refuseDeletesInStore() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home->documents() + "/CoreDataAlbum.CDAStore").c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db,
                                "CREATE TRIGGER refuse_delete BEFORE DELETE ON ZPHOTO_V1 "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                                nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

  // The photo listed at `index` of `section` by a results controller.
  static Photo_v1Ptr listed(platform::NSFetchedResultsController& frc, int section, int index) {
    return std::dynamic_pointer_cast<Photo_v1>(frc.sections()[static_cast<size_t>(section)].objects[static_cast<size_t>(index)]);
  }
  // The photo the album lists at `index` of `section`.
  Photo_v1Ptr photoAt(int section, int index) { return listed(*album->fetchedResultsController(), section, index); }

  // A file nobody owns, written well before the last save (what a sweep removes).
  std::string strayFile(const std::string& file) {
    const std::string path = ImagePathHelper::photoLibraryPath() + "/" + file;
    EXPECT_TRUE(platform::writeDataToFile(jpegOf(ftest::gradientImage(8, 8)), path, false));
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(2));
    return path;
  }

  struct MadeAlbum {
    std::string folder;
    std::map<std::string, int> names;
    std::string unlisted;
    int serial = 0;
    pid_t maker = 0;
    ~MadeAlbum() {
      // Only by the process that made it: a forked child leaving must not take it from the rest.
      std::error_code ec;
      if (!folder.empty() && ::getpid() == maker) fs::remove_all(folder, ec);
    }
  };
  static MadeAlbum& madeAlbum() {
    static MadeAlbum made;
    return made;
  }

  std::map<std::string, int> names;  // every record made, with its co-file count
  std::string unlisted;
  int serial = 0;
};

}  // namespace atest
