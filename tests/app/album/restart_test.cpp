// What a restart finds: saves, a replace, a delete and a take-over whose commit the store's own
// journal refuses (its write or its flush, once or throughout) are found after a restart exactly
// as they were told; the start clears what earlier runs left in the photo folder and never shows a
// record without its picture; a legacy photo is taken over once, whatever the removal of its old
// files does.
#include <sys/stat.h>
#include <sys/time.h>

#include "album_test_support.h"
#include "app/album/AlbumFiles.h"

using namespace platform;
using atest::exists;
using atest::lib;
namespace fs = std::filesystem;

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One refusal of the store's journal: its write or its flush, the first one only or every one.
struct JournalRefusal {
  const char* name;
  AtomicWriteStep step;
  int error;
  const char* words;
  bool once;
};

const JournalRefusal kJournalRefusals[] = {
    {"journal write once, disk full", AtomicWriteStep::StoreWrite, ENOSPC, "No space left on device", true},
    {"journal flush once, failing disk", AtomicWriteStep::StoreSync, EIO, "Input/output error", true},
    {"journal write throughout, read-only", AtomicWriteStep::StoreWrite, EROFS, "Read-only file system", false},
    {"journal flush throughout, quota", AtomicWriteStep::StoreSync, EDQUOT, "Disk quota exceeded", false},
};

// While it lives, the store's journal refuses as `r` says, on every thread.
class RefusedJournal {
 public:
  explicit RefusedJournal(const JournalRefusal& r)
      : watch_(
            AtomicWriteWatch::Reach::EveryThread,
            [this, r](AtomicWriteStep s, const std::string& path) {
              if (s != r.step || !endsWith(path, "-wal") || (r.once && refused > 0)) return true;
              ++refused;
              return false;
            },
            {{r.step, r.error}}) {}
  int refused = 0;

 private:
  AtomicWriteWatch watch_;
};

class AlbumRestart : public atest::AlbumFixture {
 protected:
  // The app is killed and starts again on the same data folder: the store is as the kill leaves
  // it (its file and journal as they are now, not as closing would leave them).
  void restart() {
    settle();
    album.reset();
    window.reset();
    const std::string store = home->documents() + "/CoreDataAlbum.CDAStore";
    const std::string aside = home->path() + "/killed.CDAStore";
    std::error_code ec;
    for (const char* suffix : {"", "-wal"}) {
      fs::remove(aside + suffix, ec);
      if (fs::exists(store + suffix)) fs::copy_file(store + suffix, aside + suffix);
    }
    DatabaseStack::setCurrent(nullptr);
    ImagePathHelper::setRecordSource(nullptr);
    stack.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(store + suffix, ec);
    for (const char* suffix : {"", "-wal"})
      if (fs::exists(aside + suffix)) fs::rename(aside + suffix, store + suffix);
    stack = std::make_unique<DatabaseStack>([](const std::string&, const std::string&) {});
    DatabaseStack::setCurrent(stack.get());
    ctx = stack->managedObjectContext();
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 568));
    window->makeKeyAndVisible();
    album = std::make_shared<AlbumViewController>("AlbumViewController", ctx);
    window->addSubview(album->view());
    settle();
  }
  ExtImagePtr shot(int w, int h, uint8_t blue, Dictionary meta = {}) {
    auto img = ftest::gradientImage(w, h, blue);
    meta.set("PixelWidth", Value(w));
    meta.set("PixelHeight", Value(h));
    return std::make_shared<ExtImage>(
        std::vector<ExposedImagePtr>{std::make_shared<ExposedImage>(img, atest::jpegOf(img), nullptr, ExposurePlain)},
        std::move(meta));
  }
  std::string storeOne(uint8_t blue) {
    std::set<std::string> before = names();
    onBackground([&] { album->syncSaveImage(shot(160, 120, blue), false, false, nullptr); });
    for (const auto& n : names())
      if (!before.count(n)) return n;
    ADD_FAILURE() << "nothing was stored";
    return {};
  }
  std::set<std::string> names() {
    std::set<std::string> out;
    for (const auto& p : stored()) out.insert(*p->filename());
    return out;
  }
  // What the album lists, as a person sees it.
  std::set<std::string> listed() {
    std::set<std::string> out;
    for (const auto& p : album->photos()) out.insert(p->filename().value_or(""));
    return out;
  }
  // Every record's files are there and every file of the photo folder is a record's.
  void expectRecordsAndFilesAgree() {
    const auto all = names();
    for (const auto& p : stored()) EXPECT_TRUE(atest::filesOfRecordExist(*p)) << *p->filename();
    for (auto& e : fs::directory_iterator(ImagePathHelper::photoLibraryPath())) {
      const std::string file = e.path().filename().string();
      bool owned = false;
      for (const auto& n : all) owned = owned || file == n || endsWith(file, "_" + n);
      EXPECT_TRUE(owned && file.find(".tmp.") == std::string::npos) << "no record names " << file;
    }
  }
  void setWritten(const std::string& path, double secondsSince1970) {
    struct timeval times[2];
    for (auto& t : times) {
      t.tv_sec = static_cast<time_t>(secondsSince1970);
      t.tv_usec = 0;
    }
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
  }
  std::string legacyPhoto(const std::string& file, uint8_t blue) {
    const std::string path = home->path() + "/legacy/" + file;
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(120, 80, blue)), path, false));
    return path;
  }
};

}  // namespace

// Each refusal in turn during a camera shot, a replace save, a delete and a take-over, with the
// journal holding the frames of earlier saves: after a restart the album shows what was told, and
// records and files agree.
TEST_F(AlbumRestart, WhatTheStoreToldIsWhatARestartFinds) {
  // A restart right after each step: a later commit would write over what a failed one left in
  // the journal.
  auto restartFindsWhatWasTold = [&](const char* step) {
    SCOPED_TRACE(step);
    const auto told = names();
    restart();
    EXPECT_EQ(names(), told);
    EXPECT_EQ(listed(), told);
    expectRecordsAndFilesAgree();
  };
  for (const JournalRefusal& r : kJournalRefusals) {
    SCOPED_TRACE(r.name);
    const std::string original = storeOne(40);
    const std::string doomed = storeOne(80);
    storeOne(120);  // the journal holds this run's frames
    const auto before = names();

    // A camera shot.
    AlbumSaveOutcome shotOutcome;
    {
      RefusedJournal refused(r);
      onBackground([&] {
        album->saveImage(shot(160, 120, 200), true, false, [&](const AlbumSaveOutcome& o) { shotOutcome = o; });
      });
      settle();
      EXPECT_GE(refused.refused, 1);
    }
    if (r.once) {
      EXPECT_FALSE(shotOutcome.saved);
      EXPECT_EQ(shotOutcome.reason, r.words);
    }
    EXPECT_EQ(names().size(), before.size() + (shotOutcome.saved ? 1 : 0));
    restartFindsWhatWasTold("camera shot");

    // An edit saved in place of the original, then left ("Don't save" after a refusal).
    AlbumSaveOutcome replaceOutcome;
    {
      RefusedJournal refused(r);
      auto edit = std::make_shared<ExtImage>(ftest::gradientImage(160, 120, 220), nullptr,
                                             Dictionary{{kExtImageMetadataFileName, Value(original)}});
      onBackground([&] {
        album->syncSaveImage(edit, true, false, [&](const AlbumSaveOutcome& o) { replaceOutcome = o; });
      });
      settle();
    }
    if (r.once) EXPECT_FALSE(replaceOutcome.saved);
    album->removeExpiredPhotos();
    EXPECT_EQ(names().count(original), replaceOutcome.saved ? 0u : 1u);
    restartFindsWhatWasTold("replace");

    // A delete.
    {
      RefusedJournal refused(r);
      std::set<Photo_v1Ptr> chosen;
      for (const auto& p : album->photos())
        if (p->filename() == doomed) chosen.insert(p);
      ASSERT_EQ(chosen.size(), 1u);
      album->deletePhotos(chosen);
      // Until the photo leaves the album or the album tells why it stays.
      ASSERT_TRUE(RunLoop::main().runUntil([&] { return !listed().count(doomed) || !notices().empty(); }, 30));
      settle();
    }
    const bool deleted = !listed().count(doomed);
    if (r.once) EXPECT_FALSE(deleted);
    EXPECT_EQ(names().count(doomed), deleted ? 0u : 1u);
    restartFindsWhatWasTold("delete");

    // A take-over.
    const std::string legacy = legacyPhoto("old.jpg", 160);
    bool takenOver = false;
    {
      RefusedJournal refused(r);
      onBackground([&] { takenOver = album->updateImageAtPath(legacy, std::nullopt, Date::date(), Dictionary()); });
      settle();
    }
    if (r.once) EXPECT_FALSE(takenOver);
    EXPECT_EQ(exists(legacy), !takenOver);
    restartFindsWhatWasTold("take-over");

    // Nothing of the case stays for the next one.
    std::set<Photo_v1Ptr> all;
    for (const auto& p : album->photos()) all.insert(p);
    album->deletePhotos(all);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return stored().empty(); }, 30));
    settle();
    std::error_code ec;
    fs::remove(legacy, ec);
  }
}

// At the start, files no record names and written before it go: a full-size picture and a
// temporary file a killed save left, a file a refused removal left. A file a record names stays,
// so does one written after the start (a save of this run may still name it). A record none of
// whose pictures is on the disk is dropped, not shown as a tile that never fills.
TEST_F(AlbumRestart, TheStartClearsWhatEarlierRunsLeftAndNothingElse) {
  const std::string kept = storeOne(50);
  const std::string ghost = storeOne(90);
  const double past = timeIntervalSince1970Now() - 3600;
  std::vector<std::string> leftOver = {lib("20200101101010101_dev.jpg"), lib("SMALL_20200101101010101_dev.jpg"),
                                       lib(kept) + ".tmp.4242", lib("THUMB_" + ghost)};
  for (const auto& path : leftOver) {
    ASSERT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(40, 30, 10)), path, false));
    setWritten(path, past);
  }
  const std::string newer = lib("20300101101010101_dev.jpg");
  ASSERT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(40, 30, 10)), newer, false));
  setWritten(newer, timeIntervalSince1970Now() + 3600);
  // The ghost's picture files are gone, as a version that removed a refused save's files left it.
  for (const auto& p : stored())
    if (p->filename() == ghost)
      for (const auto& path : ImagePathHelper::fullImagePathsOfPhoto(p.get())) fs::remove(path);
  fs::remove(lib("SMALL_" + ghost));
  fs::remove(lib("OBSCURE_" + ghost));

  restart();
  EXPECT_EQ(names(), std::set<std::string>{kept});
  EXPECT_EQ(listed(), std::set<std::string>{kept});
  for (const auto& path : leftOver) EXPECT_FALSE(exists(path)) << path;
  EXPECT_TRUE(exists(newer));
  fs::remove(newer);
  expectRecordsAndFilesAgree();
}

// A start without the photo folder itself (the data folder moved or not mounted whole) drops no
// record: once the folder is back, the photos are there again.
TEST_F(AlbumRestart, AStartWithoutThePhotoFolderDropsNoRecord) {
  const std::string kept = storeOne(50);
  const std::string folder = ImagePathHelper::photoLibraryPath();
  const std::string aside = home->path() + "/PhotoLibrary.aside";
  settle();
  fs::rename(folder, aside);
  restart();
  EXPECT_EQ(names(), std::set<std::string>{kept});
  settle();
  album.reset();
  window.reset();
  fs::remove_all(folder);
  fs::rename(aside, folder);
  restart();
  EXPECT_EQ(names(), std::set<std::string>{kept});
  EXPECT_EQ(listed(), std::set<std::string>{kept});
  expectRecordsAndFilesAgree();
}

// A legacy photo whose old file the disk will not remove (EACCES, EROFS, EIO) is taken over once:
// the first pass tells why the old file stays, later passes (after restarts) find the photo and
// only try the removal again, silently; once the disk allows it, the old file goes. An entry
// without its pixel size takes it from the picture, so the album shows it.
TEST_F(AlbumRestart, ALegacyPhotoIsTakenOverOnceWhateverItsRemovalDoes) {
  for (int error : {EACCES, EROFS, EIO}) {
    SCOPED_TRACE(std::strerror(error));
    const std::string legacy = legacyPhoto("p.jpg", 70);
    const std::string folder = fs::path(legacy).parent_path().string();
    const Date taken = Date::dateWithTimeIntervalSince1970(1.5e9);
    for (int pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE(pass);
      bool ok = false;
      std::string reason, left;
      {
        std::optional<AtomicWriteWatch> watch;
        if (pass < 2)
          watch.emplace(
              AtomicWriteWatch::Reach::EveryThread,
              [folder](AtomicWriteStep s, const std::string& path) {
                return !(s == AtomicWriteStep::Remove && path.rfind(folder, 0) == 0);
              },
              std::vector<AtomicWriteWatch::Refusal>{{AtomicWriteStep::Remove, error}});
        onBackground([&] { ok = album->updateImageAtPath(legacy, std::nullopt, taken, Dictionary(), &reason, &left); });
      }
      EXPECT_TRUE(ok) << reason;
      EXPECT_EQ(left, pass == 0 ? std::string(std::strerror(error)) : std::string());
      EXPECT_EQ(exists(legacy), pass < 2);
      const auto photos = stored();
      ASSERT_EQ(photos.size(), 1u);
      EXPECT_EQ(photos[0]->pixelwidth().doubleValue(), 120);
      EXPECT_EQ(photos[0]->pixelheight().doubleValue(), 80);
      EXPECT_EQ(listed().size(), 1u);
      expectRecordsAndFilesAgree();
      restart();
    }
    std::set<Photo_v1Ptr> all;
    for (const auto& p : album->photos()) all.insert(p);
    album->deletePhotos(all);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return stored().empty(); }, 30));
    settle();
  }
}
