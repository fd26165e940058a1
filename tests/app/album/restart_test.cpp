// What a restart finds: saves, a replace, a delete and a take-over whose commit the store's own
// journal refuses (its write or its flush, once or throughout) are found after a restart exactly
// as they were told; the start clears what earlier runs left in the photo folder and never shows a
// record without its picture; a legacy photo is taken over once, whatever the removal of its old
// files does.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "album_test_support.h"
#include "app/album/AlbumFiles.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Strings.h"

extern char** environ;

using namespace platform;
using atest::exists;
using atest::lib;
namespace fs = std::filesystem;

namespace {

// What a photo's file holds, in one short line (a child's report has room for it): its size and
// an FNV-1a sum of its bytes.
std::string digestOf(const Data& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t byte : bytes) {
    h ^= byte;
    h *= 1099511628211ull;
  }
  char out[40];
  std::snprintf(out, sizeof out, "%zu:%016llx", bytes.size(), static_cast<unsigned long long>(h));
  return out;
}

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
  // `beforeStart` runs once the store is as the kill left it, before the app opens it.
  void restart(const std::function<void()>& beforeStart = nullptr) {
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
    if (beforeStart) beforeStart();
    openAlbumOnANewStore();
  }
  // A new home and album, as at the start of a test.
  void fresh() {
    TearDown();
    SetUp();
  }
  // Nothing of a case stays for the next one.
  void emptyTheAlbum() {
    std::set<Photo_v1Ptr> all;
    for (const auto& p : album->photos()) all.insert(p);
    album->deletePhotos(all);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return stored().empty(); }, 30));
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
  // The start itself: the store opened as the app opens it, and the album shown on it.
  void openAlbumOnANewStore() {
    startTold.clear();
    unshown.clear();
    stack = std::make_unique<DatabaseStack>(
        [this](const std::string& key, const std::string& detail, std::function<void()> shown) {
          startTold.push_back(key + ": " + detail);
          if (whenTold) whenTold();
          if (!shown) return;
          if (noticesShown) shown();
          else unshown.push_back(std::move(shown));
        });
    DatabaseStack::setCurrent(stack.get());
    ctx = stack->managedObjectContext();
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 568));
    window->makeKeyAndVisible();
    album = std::make_shared<AlbumViewController>("AlbumViewController", ctx);
    window->addSubview(album->view());
    settle();
  }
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
  // What the last start told, as "key: detail".
  std::vector<std::string> startTold;
  // Whether the start's notices are seen (their OK tapped) as soon as they are told; when not, the
  // app ends with them on the screen, and what they would have settled waits in `unshown`.
  bool noticesShown = true;
  std::vector<std::function<void()>> unshown;
  // Called as each notice is told, before it is seen.
  std::function<void()> whenTold;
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
    if (r.once) { EXPECT_FALSE(replaceOutcome.saved); }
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
    if (r.once) { EXPECT_FALSE(deleted); }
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
    if (r.once) { EXPECT_FALSE(takenOver); }
    EXPECT_EQ(exists(legacy), !takenOver);
    restartFindsWhatWasTold("take-over");

    ASSERT_NO_FATAL_FAILURE(emptyTheAlbum());
    std::error_code ec;
    fs::remove(legacy, ec);
  }
}

// The store's journal flush refused, then the checkpoint's flush at the close, then every opening
// of the store after it (SQLite writes its index to open the journal): the store cannot say
// whether the commit is in it.
class UnreadableOutcome {
 public:
  UnreadableOutcome()
      : watch_(
            AtomicWriteWatch::Reach::EveryThread,
            [this](AtomicWriteStep s, const std::string& path) {
              const bool refuse = s == AtomicWriteStep::StoreSync || (s == AtomicWriteStep::StoreWrite && endsWith(path, "-shm"));
              refused += refuse ? 1 : 0;
              return !refuse;
            },
            {{AtomicWriteStep::StoreSync, EIO}, {AtomicWriteStep::StoreWrite, EIO}}) {}
  std::atomic<int> refused{0};

 private:
  AtomicWriteWatch watch_;
};

// A save whose outcome the store cannot tell, for each kind of save: the person hears that the
// album will check at the next start, not that it failed; nothing of the save nor the photo it
// replaces is removed, not by the album's own clean-ups once the store serves again either; the next
// start finds the commit (its frames reached the journal) with every file its record names, tells
// once what it found, and only then lets the replaced original go.
TEST_F(AlbumRestart, ASaveWhoseOutcomeIsUnknownIsToldSoAndLosesNothing) {
  enum class Kind { Shot, Copy, Replace, Delete, ImportOfThree };
  struct Case {
    const char* name;
    Kind kind;
    const char* toldNow;       // key of what the person is told at once ("" : the outcome says it)
    const char* toldAtStart;   // key of the start's line
  };
  const Case cases[] = {
      {"camera shot", Kind::Shot, "", "SettledShotSaved"},
      {"new copy", Kind::Copy, "SaveOutcomeUnknown", "SettledCopySaved"},
      {"replace the original", Kind::Replace, "SaveOutcomeUnknown", "SettledReplaceSaved"},
      {"delete", Kind::Delete, "DeleteOutcomeUnknown", "SettledDeleteDone"},
      {"import of three", Kind::ImportOfThree, "ImportOutcomeUnknownOne", "SettledImport"},
  };
  auto text = [](const char* key) { return NSBundle::mainBundle().localizedStringForKey(key, ""); };
  // The words before the first "%" of a string, as a notice shows them.
  auto lead = [&](const char* key) {
    const std::string t = text(key);
    return t.substr(0, t.find('%'));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = storeOne(40);
    const std::string kept = storeOne(90);
    const std::string keptDigest = digestOf(atest::fileBytes(lib(kept)));
    const auto before = names();
    std::vector<std::string> picked;
    if (c.kind == Kind::ImportOfThree)
      for (int i = 0; i < 3; ++i) picked.push_back(libraryPhoto("picked" + std::to_string(i) + ".jpg", 200, 150, 30 + 40 * i));
    AlbumSaveOutcome outcome;
    {
      UnreadableOutcome unreadable;
      switch (c.kind) {
        case Kind::Shot:
          onBackground([&] { album->saveImage(shot(160, 120, 200), true, false, [&](const AlbumSaveOutcome& o) { outcome = o; }); });
          break;
        case Kind::Copy:
        case Kind::Replace: {
          Dictionary meta;
          if (c.kind == Kind::Replace) meta.set(kExtImageMetadataFileName, Value(original));
          auto edit = std::make_shared<ExtImage>(ftest::gradientImage(160, 120, 220), nullptr, meta);
          onBackground([&] {
            album->syncSaveImage(edit, c.kind == Kind::Replace, false, [&](const AlbumSaveOutcome& o) { outcome = o; });
          });
          break;
        }
        case Kind::Delete: {
          std::set<Photo_v1Ptr> chosen;
          for (const auto& p : album->photos())
            if (p->filename() == original) chosen.insert(p);
          ASSERT_EQ(chosen.size(), 1u);
          album->deletePhotos(chosen);
          // Until the photo leaves the album or a notice says why it stays.
          ASSERT_TRUE(RunLoop::main().runUntil(
              [&] {
                for (const auto& n : notices())
                  if (n.find("deleted") != std::string::npos) return true;
                return !listed().count(original);
              },
              30));
          break;
        }
        case Kind::ImportOfThree: {
          std::vector<AlbumViewController::ImportItem> items(picked.begin(), picked.end());
          onBackground([&] { album->importSelectedImages(items); });
          break;
        }
      }
      settle();
      EXPECT_GT(unreadable.refused.load(), 0);
    }
    settle();
    if (c.kind == Kind::Shot) {
      EXPECT_TRUE(outcome.outcomeUnknown);
    }
    if (c.kind == Kind::Copy || c.kind == Kind::Replace) {
      EXPECT_TRUE(outcome.outcomeUnknown);
      EXPECT_FALSE(outcome.saved);
    }
    if (*c.toldNow) {
      bool told = false;
      for (const auto& n : notices()) told = told || n.find(lead(c.toldNow)) != std::string::npos;
      EXPECT_TRUE(told) << "not told: " << lead(c.toldNow) << " (shown: " << (notices().empty() ? "" : notices().back()) << ")";
      for (const auto& n : notices()) {
        EXPECT_EQ(n.find(lead("SaveFailedReason")), std::string::npos) << n;
        EXPECT_EQ(n.find(lead("DeleteFailedReason")), std::string::npos) << n;
      }
    }
    // The editor closes now: the replaced original would go here.
    album->removeExpiredPhotos();
    // The store serves again; a clean-up of this run (as a big delete makes) reads its records.
    platform::dispatch_sync(album->saveOperationQueue(), [] { ImagePathHelper::cleanImageExceptPhotos({}); });
    // The save's own full-size files (no derived picture, no temporary file).
    std::set<std::string> added;
    for (const auto& file : fs::directory_iterator(ImagePathHelper::photoLibraryPath())) {
      const std::string f = file.path().filename().string();
      const bool derived = f.rfind("SMALL_", 0) == 0 || f.rfind("OBSCURE_", 0) == 0 || f.rfind("THUMB_", 0) == 0;
      if (!derived && !before.count(f) && f.find(".tmp.") == std::string::npos) added.insert(f);
    }
    for (const auto& n : before) EXPECT_TRUE(exists(lib(n))) << "removed while the outcome was unknown: " << n;
    if (c.kind != Kind::Delete) { EXPECT_FALSE(added.empty()) << "the save's files were removed"; }

    restart();
    EXPECT_EQ(digestOf(atest::fileBytes(lib(kept))), keptDigest);
    // What the start told, once, in plain words.
    ASSERT_EQ(startTold.size(), 1u);
    EXPECT_EQ(startTold[0].rfind("SavesChecked: ", 0), 0u) << startTold[0];
    const std::string line = lead(c.toldAtStart);
    EXPECT_NE(startTold[0].find(line), std::string::npos) << startTold[0];
    // And it holds: the commit is in the store, its record with its files.
    const auto now = names();
    switch (c.kind) {
      case Kind::Shot:
      case Kind::Copy:
        EXPECT_EQ(now.size(), before.size() + 1);
        EXPECT_TRUE(now.count(original));
        break;
      case Kind::Replace:
        EXPECT_EQ(now.size(), before.size());
        EXPECT_FALSE(now.count(original)) << "the edit stands in the original's place";
        // Told, the original's file goes at this start.
        EXPECT_FALSE(exists(lib(original)));
        break;
      case Kind::Delete:
        EXPECT_EQ(now.size(), before.size() - 1);
        EXPECT_FALSE(now.count(original));
        break;
      case Kind::ImportOfThree:
        // The first record's commit is in; the two after it were refused outright (the store
        // could not be opened for them) and told as not imported.
        EXPECT_EQ(now.size(), before.size() + 1);
        EXPECT_NE(startTold[0].find(stringWithFormat(text("SettledImport"), 1, 1)), std::string::npos) << startTold[0];
        break;
    }
    EXPECT_TRUE(now.count(kept));
    EXPECT_EQ(listed(), now);
    expectRecordsAndFilesAgree();
    restart();
    EXPECT_TRUE(startTold.empty()) << "told twice: " << startTold.front();
    EXPECT_EQ(names(), now);

    ASSERT_NO_FATAL_FAILURE(emptyTheAlbum());
    std::error_code ec;
    for (const auto& p : picked) fs::remove(ALAssetsLibrary::pathForAssetURL(p).value_or(""), ec);
  }
}

// A start that settled a save of unknown outcome and told it, but whose disk kept the note of it
// (its removal refused): the next start does not tell it again, and the photo stays.
TEST_F(AlbumRestart, ASettledSaveWhoseNoteTheDiskKeepsIsNotToldAgain) {
  for (int error : {EIO, EROFS}) {
    SCOPED_TRACE(std::strerror(error));
    storeOne(40);
    AlbumSaveOutcome outcome;
    {
      UnreadableOutcome unreadable;
      onBackground([&] { album->saveImage(shot(160, 120, 200), true, false, [&](const AlbumSaveOutcome& o) { outcome = o; }); });
      settle();
    }
    ASSERT_TRUE(outcome.outcomeUnknown);
    int refused = 0;
    {
      AtomicWriteWatch noteKept(
          AtomicWriteWatch::Reach::EveryThread,
          [&refused](AtomicWriteStep s, const std::string& path) {
            const bool refuse = s == AtomicWriteStep::Remove && endsWith(path, "PhotoLibrary.unsettled");
            refused += refuse ? 1 : 0;
            return !refuse;
          },
          {{AtomicWriteStep::Remove, error}});
      restart();
    }
    EXPECT_EQ(refused, 1);
    ASSERT_EQ(startTold.size(), 1u);
    EXPECT_EQ(startTold[0].rfind("SavesChecked: ", 0), 0u) << startTold[0];
    const auto found = names();
    restart();
    EXPECT_TRUE(startTold.empty()) << "told twice: " << startTold.front();
    EXPECT_EQ(names(), found);
    EXPECT_EQ(listed(), found);
    expectRecordsAndFilesAgree();
    EXPECT_FALSE(exists(home->documents() + "/PhotoLibrary.unsettled"));

    ASSERT_NO_FATAL_FAILURE(emptyTheAlbum());
  }
}

// A start that settled a save of unknown outcome keeps its note, and every file the note keeps,
// until the person has seen what it found; then the note goes, and the replaced original with it.
// When the disk refuses both the note's removal and an empty note in its place, the note stays
// whole and the next start tells it again (twice is better than never); an empty note put in its
// place is removed by the next start without a word.
TEST_F(AlbumRestart, ASettledSaveIsToldUntilItsNoteIsCleared) {
  struct Case {
    const char* name;
    std::optional<AtomicWriteStep> emptying;  // the step of the empty note's write refused after the removal
    int error;
  };
  const Case cases[] = {
      {"empty note put in place, failing disk", std::nullopt, EIO},
      {"empty note not created, failing disk", AtomicWriteStep::Create, EIO},
      {"empty note not created, quota", AtomicWriteStep::Create, EDQUOT},
      {"empty note not put in place, disk full", AtomicWriteStep::Rename, ENOSPC},
      {"empty note not put in place, read-only", AtomicWriteStep::Rename, EROFS},
  };
  auto text = [](const char* key) { return NSBundle::mainBundle().localizedStringForKey(key, ""); };
  const std::string note = home->documents() + "/PhotoLibrary.unsettled";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = storeOne(40);
    const std::string kept = storeOne(90);
    {
      UnreadableOutcome unreadable;
      Dictionary meta;
      meta.set(kExtImageMetadataFileName, Value(original));
      auto edit = std::make_shared<ExtImage>(ftest::gradientImage(160, 120, 220), nullptr, meta);
      onBackground([&] { album->syncSaveImage(edit, true, false, nullptr); });
      settle();
    }
    // The editor closes: the replaced original would go here, were its outcome known.
    album->removeExpiredPhotos();
    settle();
    ASSERT_TRUE(exists(note));
    const int toldTimes = c.emptying ? 2 : 1;
    // At each telling, before it is seen: is the note there, and the original?
    std::vector<std::pair<bool, bool>> atTelling;
    whenTold = [&] { atTelling.emplace_back(exists(note), exists(lib(original))); };
    int refused = 0;
    {
      bool removalRefused = false;
      AtomicWriteWatch noteKept(
          AtomicWriteWatch::Reach::EveryThread,
          [&](AtomicWriteStep s, const std::string& path) {
            const bool ofNote = path.find("PhotoLibrary.unsettled") != std::string::npos;
            bool refuse = false;
            if (s == AtomicWriteStep::Remove && ofNote && !removalRefused) refuse = removalRefused = true;
            else if (c.emptying && s == *c.emptying && ofNote && removalRefused) refuse = true;
            refused += refuse ? 1 : 0;
            return !refuse;
          },
          {{c.emptying.value_or(AtomicWriteStep::Remove), c.error}, {AtomicWriteStep::Remove, c.error}});
      restart();
    }
    EXPECT_EQ(refused, toldTimes);
    std::vector<std::vector<std::string>> told;
    told.push_back(startTold);
    // The start's clean-up has run.
    platform::dispatch_sync(ImagePathHelper::loadQueue(), [] {});
    settle();
    if (c.emptying) {
      EXPECT_TRUE(exists(note)) << "the note went though it could be neither removed nor emptied";
      EXPECT_TRUE(exists(lib(original))) << "the original went while the note still names it";
    }
    restart();
    told.push_back(startTold);
    restart();
    told.push_back(startTold);
    whenTold = nullptr;
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("start " + std::to_string(i + 1));
      if (i >= toldTimes) {
        EXPECT_TRUE(told[i].empty()) << told[i].front();
        continue;
      }
      ASSERT_EQ(told[i].size(), 1u);
      EXPECT_EQ(told[i][0].rfind("SavesChecked: ", 0), 0u) << told[i][0];
      EXPECT_NE(told[i][0].find(text("SettledReplaceSaved")), std::string::npos) << told[i][0];
    }
    // Nothing of the save went before it was told.
    ASSERT_EQ(atTelling.size(), static_cast<size_t>(toldTimes));
    for (const auto& [noteThere, originalThere] : atTelling) {
      EXPECT_TRUE(noteThere);
      EXPECT_TRUE(originalThere);
    }
    // The edit stands in the original's place, the original's file gone once told, the note too.
    const auto found = names();
    EXPECT_FALSE(found.count(original));
    EXPECT_TRUE(found.count(kept));
    EXPECT_FALSE(exists(lib(original)));
    EXPECT_FALSE(exists(note));
    EXPECT_EQ(listed(), found);
    expectRecordsAndFilesAgree();

    ASSERT_NO_FATAL_FAILURE(emptyTheAlbum());
  }
}

// A store that could not be opened again stays out of reach only while the disk refuses it: each
// save tries to open it again, tells the person plainly what is wrong and what to do (never the
// store's own phrases), and once the disk serves, the next save is stored without a restart.
TEST_F(AlbumRestart, AStoreLostAfterAFailedCommitServesAgainAtTheNextSave) {
  auto lead = [](const char* key) {
    const std::string t = NSBundle::mainBundle().localizedStringForKey(key, "");
    return t.substr(0, t.find('%'));
  };
  auto saveCopy = [&](uint8_t blue) {
    AlbumSaveOutcome outcome;
    auto edit = std::make_shared<ExtImage>(ftest::gradientImage(160, 120, blue), nullptr, Dictionary());
    onBackground([&] { album->syncSaveImage(edit, false, false, [&](const AlbumSaveOutcome& o) { outcome = o; }); });
    settle();
    return outcome;
  };
  for (int refusedSaves : {1, 3}) {
    SCOPED_TRACE(refusedSaves);
    storeOne(40);
    {
      UnreadableOutcome unreadable;
      EXPECT_TRUE(saveCopy(200).outcomeUnknown);
    }
    {
      // Only the store's openings are refused now.
      AtomicWriteWatch reopenRefused(
          AtomicWriteWatch::Reach::EveryThread,
          [](AtomicWriteStep s, const std::string& path) { return !(s == AtomicWriteStep::StoreWrite && endsWith(path, "-shm")); },
          {{AtomicWriteStep::StoreWrite, EIO}});
      for (int i = 0; i < refusedSaves; ++i) {
        SCOPED_TRACE(i);
        const AlbumSaveOutcome o = saveCopy(static_cast<uint8_t>(100 + i));
        EXPECT_FALSE(o.saved);
        EXPECT_TRUE(o.storeUnavailable);
        EXPECT_FALSE(o.outcomeUnknown) << "nothing was written: this one is settled";
        EXPECT_EQ(o.reason, "Input/output error");
        const auto shown = notices();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().rfind(lead("SaveStoreUnavailable"), 0), 0u) << shown.back();
        EXPECT_NE(shown.back().find("restart the app"), std::string::npos) << shown.back();
        for (const auto& n : shown) EXPECT_EQ(n.find("coordinator"), std::string::npos) << n;
      }
    }
    const auto before = names();
    const AlbumSaveOutcome later = saveCopy(250);
    EXPECT_TRUE(later.saved) << later.reason;
    const auto now = names();
    EXPECT_EQ(now.size(), before.size() + 1) << "the save after the disk came back is not stored";
    for (const auto& p : stored()) EXPECT_TRUE(atest::filesOfRecordExist(*p)) << *p->filename();
    // Nothing of the case stays for the next one.
    restart();
    ASSERT_NO_FATAL_FAILURE(emptyTheAlbum());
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

// An HDR pair one of whose two exposures is missing (removed by hand, lost by the disk) still
// shows the other: the start keeps its record and every file of it that is there.
TEST_F(AlbumRestart, AStartKeepsAnHDRPairMissingOneOfItsExposures) {
  for (int missing : {0, 1}) {
    SCOPED_TRACE("missing exposure " + std::to_string(missing));
    auto dark = ftest::gradientImage(160, 120, 30), bright = ftest::gradientImage(160, 120, 220);
    auto pair = std::make_shared<ExtImage>(
        std::vector<ExposedImagePtr>{std::make_shared<ExposedImage>(bright, atest::jpegOf(bright), nullptr, ExposureBright),
                                     std::make_shared<ExposedImage>(dark, atest::jpegOf(dark), nullptr, ExposureDark)},
        Dictionary{{"PixelWidth", Value(160)}, {"PixelHeight", Value(120)}});
    AlbumSaveOutcome outcome;
    onBackground([&] { album->saveHDRImage(pair, [&](const AlbumSaveOutcome& o) { outcome = o; }); });
    settle();
    ASSERT_TRUE(outcome.saved) << outcome.reason;
    const auto photos = stored();
    ASSERT_EQ(photos.size(), 1u);
    const std::string name = *photos[0]->filename();
    const auto exposures = ImagePathHelper::fullImagePathsOfPhoto(photos[0].get());
    ASSERT_EQ(exposures.size(), 2u);
    const std::string gone = exposures[static_cast<size_t>(missing)];
    const std::string other = exposures[static_cast<size_t>(1 - missing)];
    const Data otherBytes = atest::fileBytes(other);
    ASSERT_TRUE(fs::remove(gone));

    restart();
    EXPECT_EQ(names(), std::set<std::string>{name});
    EXPECT_EQ(listed(), std::set<std::string>{name});
    EXPECT_EQ(atest::fileBytes(other), otherBytes) << "the exposure that is there was swept";
    EXPECT_FALSE(exists(gone));

    ASSERT_NO_FATAL_FAILURE(emptyTheAlbum());
  }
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
    ASSERT_NO_FATAL_FAILURE(emptyTheAlbum());
  }
}

// A take-over whose record the store refuses gives its new name up, and when the disk also keeps
// the files it made under that name (their removal refused), nothing names them: the clean-up of
// the next starts removes them, while the legacy files stay for a later pass, which takes the
// photo over once. Both an HDR pair (its thumbnails linked from the legacy ones) and a photo.
TEST_F(AlbumRestart, AGivenUpTakeOverLeavesNoUnnamedFileAfterTheRestarts) {
  const std::string folder = home->path() + "/legacy/";
  fs::create_directories(folder);
  auto legacyFile = [&](const std::string& file, int w, uint8_t blue) {
    const std::string path = folder + file;
    EXPECT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(w, w * 2 / 3, blue)), path, false));
    return path;
  };
  const struct {
    const char* name;
    bool pair;
  } cases[] = {{"HDR pair", true}, {"photo", false}};
  double taken = 1.4e9;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = c.pair ? "pair" : "photo";
    std::vector<std::string> fulls, smalls, thumbs;
    for (int k = 0; k < (c.pair ? 2 : 1); ++k) {
      const std::string n = tag + std::to_string(k) + ".jpg";
      fulls.push_back(legacyFile("full_" + n, 240, static_cast<uint8_t>(60 + 100 * k)));
      smalls.push_back(legacyFile("small_" + n, 120, static_cast<uint8_t>(60 + 100 * k)));
      thumbs.push_back(legacyFile("thumb_" + n, 60, static_cast<uint8_t>(60 + 100 * k)));
    }
    const Date date = Date::dateWithTimeIntervalSince1970(taken += 86400);
    auto takeOver = [&](std::string* reason) {
      bool ok = false;
      onBackground([&] {
        ok = c.pair ? album->updateHDRImageAtPaths(fulls, smalls, thumbs, date, Dictionary(), reason)
                    : album->updateImageAtPath(fulls[0], thumbs[0], date, Dictionary(), reason, nullptr, smalls[0]);
      });
      return ok;
    };
    const std::set<std::string> before = names();
    {
      // The record's commit is refused, and so is every removal in the photo folder.
      const std::string library = ImagePathHelper::photoLibraryPath();
      AtomicWriteWatch refused(
          AtomicWriteWatch::Reach::EveryThread,
          [library](AtomicWriteStep s, const std::string& path) {
            return s != AtomicWriteStep::StoreWrite && !(s == AtomicWriteStep::Remove && path.rfind(library, 0) == 0);
          },
          std::vector<AtomicWriteWatch::Refusal>{{AtomicWriteStep::StoreWrite, EIO}, {AtomicWriteStep::Remove, EIO}});
      std::string reason;
      EXPECT_FALSE(takeOver(&reason));
      EXPECT_FALSE(reason.empty());
    }
    settle();
    EXPECT_EQ(names(), before);
    std::vector<std::string> unnamed;
    for (auto& e : fs::directory_iterator(ImagePathHelper::photoLibraryPath())) {
      const std::string file = e.path().filename().string();
      bool owned = false;
      for (const auto& n : before) owned = owned || file == n || endsWith(file, "_" + n);
      if (!owned) unnamed.push_back(file);
    }
    ASSERT_FALSE(unnamed.empty()) << "the disk was to keep the files the take-over made";
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      restart();
      EXPECT_EQ(names(), before);
      expectRecordsAndFilesAgree();
      for (const auto& f : unnamed) EXPECT_FALSE(exists(ImagePathHelper::photoLibraryPath() + "/" + f)) << f;
      for (const auto& f : fulls) EXPECT_TRUE(exists(f)) << "a legacy file went before its photo was taken over: " << f;
    }
    // A later pass takes the photo over, once, with every exposure.
    std::string reason;
    EXPECT_TRUE(takeOver(&reason)) << reason;
    settle();
    restart();
    std::vector<std::string> added;
    for (const auto& n : names())
      if (!before.count(n)) added.push_back(n);
    ASSERT_EQ(added.size(), 1u);
    for (const auto& p : stored())
      if (*p->filename() == added[0]) {
        EXPECT_EQ(ImagePathHelper::fullImagePathsOfPhoto(p.get()).size(), fulls.size());
      }
    expectRecordsAndFilesAgree();
    for (const auto& f : fulls) EXPECT_FALSE(exists(f)) << f;
  }
}

// The note of unsettled saves comes from the disk: whatever it holds (names that climb out of the
// folder, absolute paths, bytes that are no text, a line far too long, lines cut short, unknown
// kinds, a kept photo's own name), the start neither removes a file it names nor anything outside
// the photo folder, shows every kept photo as before, and leaves no note behind.
TEST_F(AlbumRestart, AHostileNoteOfUnsettledSavesChangesNothing) {
  const std::string kept = storeOne(70);
  const std::string outside = home->path() + "/outside.jpg";
  ASSERT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(40, 30, 10)), outside, false));
  const std::string keptDigest = digestOf(atest::fileBytes(lib(kept)));
  const std::string note = home->documents() + "/PhotoLibrary.unsettled";
  const std::string cases[] = {
      "replace\t../../outside.jpg\t" + kept + "\n",
      "delete\t" + outside + "\t\n",
      "replace\t" + kept + "\t../outside.jpg\n",
      "shot\t..\t.\n",
      "import\t" + std::string(5000, 'a') + "\t\n",
      std::string("copy\t\xff\xfe\x00\x01name\t\n", 15),
      "shot\t" + kept,
      "\t\t\t\t\n\n\r\n",
      "unknown\t" + kept + "\t\n",
      std::string(200000, '\t'),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 60)));
    ASSERT_TRUE(writeDataToFile(Data(text.begin(), text.end()), note, false));
    for (int start = 1; start <= 2; ++start) {
      restart();
      for (const auto& t : startTold) EXPECT_EQ(t.find(".."), std::string::npos) << t;
      EXPECT_EQ(names(), std::set<std::string>{kept});
      EXPECT_EQ(listed(), std::set<std::string>{kept});
      EXPECT_EQ(digestOf(atest::fileBytes(lib(kept))), keptDigest);
      EXPECT_TRUE(exists(outside));
      expectRecordsAndFilesAgree();
    }
    EXPECT_FALSE(exists(note)) << "the note stays after two starts";
  }
  fs::remove(outside);
}

// ---------------------------------------------------------------------------------------------
// Reads and openings the disk refuses at a start, a damaged store, a store that came back
// read-only, and the note of unsettled saves: what each start tells against what the album holds.

namespace {

// Every file of the photo folder with what it holds.
std::map<std::string, std::string> photoFolderDigests() {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(ImagePathHelper::photoLibraryPath()))
    if (e.is_regular_file()) out[e.path().filename().string()] = digestOf(atest::fileBytes(e.path().string()));
  return out;
}

// Each of `files` is still in the photo folder, holding what it held (pictures made since may be
// beside them).
void expectPhotoFilesKept(const std::map<std::string, std::string>& files) {
  const auto now = photoFolderDigests();
  for (const auto& [name, digest] : files) {
    const auto it = now.find(name);
    EXPECT_TRUE(it != now.end() && it->second == digest) << (it == now.end() ? "gone: " : "changed: ") << name;
  }
}

std::string textOf(const char* key) { return NSBundle::mainBundle().localizedStringForKey(key, ""); }

// Whether one of `shown` begins with the words of `key` before its first "%" (what is filled in
// there varies).
bool anyBeginsWith(const std::vector<std::string>& shown, const char* key) {
  const std::string t = textOf(key);
  const std::string lead = t.substr(0, t.find('%'));
  for (const auto& n : shown)
    if (n.rfind(lead, 0) == 0) return true;
  return false;
}

// How the disk refuses a file: its opening; its first read once, or every read; its first read
// answered with the end of the file before the file's size (as a file system that cuts reads).
enum class Refusing { Opening, FirstRead, Reads, FirstReadEnded, ReadsEnded };

// While it lives, the file at `path` is refused as `how` says, with `error`, on every thread.
class RefusedStoreFile {
 public:
  RefusedStoreFile(std::string path, Refusing how, int error)
      : watch_(
            FileReadWatch::ByPath{},
            [this, path, how, error](const std::string& read, size_t, long long) {
              if (read != path || how == Refusing::Opening) return FileReadWatch::Answer::read();
              const bool first = reads++ == 0;
              if (how == Refusing::FirstReadEnded) return first ? FileReadWatch::Answer::ended() : FileReadWatch::Answer::read();
              if (how == Refusing::ReadsEnded) return FileReadWatch::Answer::ended();
              if (how == Refusing::FirstRead && !first) return FileReadWatch::Answer::read();
              return FileReadWatch::Answer::failed(error);
            },
            [this, path, how, error](const std::string& opened) {
              if (opened != path || how != Refusing::Opening) return 0;
              ++openings;
              return error;
            }) {}
  int reads = 0, openings = 0;

 private:
  FileReadWatch watch_;
};

}  // namespace

// Four photos whose last saves are still in the store's journal, as a kill leaves it; at the next
// start the disk refuses, for a moment, the opening of the store, of its journal or of its index, a
// read once or every read, or cuts a read short. The person is told that the photos cannot be
// opened now and why, in the system's words; nothing is renamed or made in the store's place and
// no photo file goes. The next start, the disk serving again, shows the four photos as they were.
TEST_F(AlbumRestart, AStartTheDiskRefusesForAMomentKeepsTheAlbumAsItWas) {
  std::set<std::string> four;
  for (int i = 0; i < 4; ++i) four.insert(storeOne(static_cast<uint8_t>(30 + 40 * i)));
  const std::string store = home->documents() + "/CoreDataAlbum.CDAStore";
  struct Case {
    const char* name;
    const char* file;
    Refusing how;
    int error;
    const char* key;
  };
  const Case cases[] = {
      {"store's first read refused once", "", Refusing::FirstRead, EIO, "StoreOpenDiskFailed"},
      {"store's reads refused", "", Refusing::Reads, EIO, "StoreOpenDiskFailed"},
      {"store's first read ended early", "", Refusing::FirstReadEnded, EIO, "StoreOpenDiskFailed"},
      {"every opening of the store refused, failing disk", "", Refusing::Opening, EIO, "StoreOpenDiskFailed"},
      {"every opening of the store refused, disk full", "", Refusing::Opening, ENOSPC, "StoreOpenNoSpace"},
      {"journal's first read refused once", "-wal", Refusing::FirstRead, EIO, "StoreOpenDiskFailed"},
      {"journal's first read ended early", "-wal", Refusing::FirstReadEnded, EIO, "StoreOpenDiskFailed"},
      {"journal's opening refused", "-wal", Refusing::Opening, EIO, "StoreOpenDiskFailed"},
      {"index's opening refused", "-shm", Refusing::Opening, EIO, "StoreOpenDiskFailed"},
      {"index's reading refused", "-shm", Refusing::Reads, EIO, "StoreOpenDiskFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto files = photoFolderDigests();
    std::string storeBytes, journalBytes;
    std::optional<RefusedStoreFile> refused;
    restart([&] {
      storeBytes = digestOf(atest::fileBytes(store));
      journalBytes = digestOf(atest::fileBytes(store + "-wal"));
      EXPECT_NE(journalBytes.rfind("0:", 0), 0u) << "the journal must hold the last saves";
      refused.emplace(store + c.file, c.how, c.error);
    });
    const int refusals = refused->reads + refused->openings;
    refused.reset();
    EXPECT_GT(refusals, 0) << "the disk refused nothing";
    ASSERT_EQ(startTold.size(), 1u);
    EXPECT_EQ(startTold[0], std::string(c.key) + ": " + std::strerror(c.error));
    EXPECT_TRUE(listed().empty());
    for (const auto& e : fs::directory_iterator(home->documents()))
      EXPECT_EQ(e.path().filename().string().find(".damaged-"), std::string::npos) << e.path();
    EXPECT_EQ(digestOf(atest::fileBytes(store)), storeBytes) << "the store changed";
    EXPECT_EQ(digestOf(atest::fileBytes(store + "-wal")), journalBytes) << "the journal changed";
    expectPhotoFilesKept(files);

    restart();
    EXPECT_TRUE(startTold.empty()) << startTold.front();
    EXPECT_EQ(names(), four);
    EXPECT_EQ(listed(), four);
    expectPhotoFilesKept(files);
    expectRecordsAndFilesAgree();
  }
}

// A store that is no store any more (bytes SQLite, having read them whole, calls no database), one
// that is gone, and one of no bytes: the album starts anew and empty. Only the damaged one is told,
// in plain words with no path and no phrase of the store's. No photo file goes, at this start or
// the later ones, and the note of saves whose outcome only the old store could tell (a camera shot
// and a delete) is not settled against the new one: no false "not saved" or "gone".
TEST_F(AlbumRestart, AStoreThatIsDamagedOrGoneLosesNoPhotoFileAndSettlesNothing) {
  // Each case has a home of its own.
  std::string store, note;
  const std::string garbage(8192, '\x5a');
  struct Case {
    const char* name;
    std::function<void()> damage;
    bool told;
  };
  const Case cases[] = {
      {"bytes of no store",
       [&] {
         fs::remove(store + "-wal");
         ASSERT_TRUE(writeDataToFile(Data(garbage.begin(), garbage.end()), store, false));
       },
       true},
      {"no store at all", [&] { fs::remove(store + "-wal"), fs::remove(store); }, false},
      {"a store file of no bytes", [&] { fs::remove(store + "-wal"), fs::resize_file(store, 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store = home->documents() + "/CoreDataAlbum.CDAStore";
    note = home->documents() + "/PhotoLibrary.unsettled";
    storeOne(40);
    const std::string doomed = storeOne(80);
    {
      UnreadableOutcome unreadable;
      AlbumSaveOutcome outcome;
      onBackground([&] { album->saveImage(shot(160, 120, 200), true, false, [&](const AlbumSaveOutcome& o) { outcome = o; }); });
      settle();
      ASSERT_TRUE(outcome.outcomeUnknown);
    }
    // The store serves again (this read opens it).
    ASSERT_FALSE(names().empty());
    {
      UnreadableOutcome unreadable;
      std::set<Photo_v1Ptr> chosen;
      for (const auto& p : album->photos())
        if (p->filename() == doomed) chosen.insert(p);
      ASSERT_EQ(chosen.size(), 1u);
      album->deletePhotos(chosen);
      ASSERT_TRUE(RunLoop::main().runUntil([&] { return anyBeginsWith(notices(), "DeleteOutcomeUnknown") || !listed().count(doomed); }, 30));
      settle();
    }
    ASSERT_TRUE(exists(note));
    const auto files = photoFolderDigests();
    restart(c.damage);
    if (c.told) {
      ASSERT_EQ(startTold.size(), 1u);
      EXPECT_EQ(startTold[0], "StoreOpenFailed: ");
      const std::string message = textOf("StoreOpenFailed");
      EXPECT_EQ(message.find('/'), std::string::npos);
      EXPECT_EQ(message.find("valid store"), std::string::npos);
      bool aside = false;
      for (const auto& e : fs::directory_iterator(home->documents()))
        if (e.path().filename().string().find(".damaged-") != std::string::npos && e.path().string().find("-wal") == std::string::npos &&
            e.path().string().find("-shm") == std::string::npos)
          aside = aside || atest::fileBytes(e.path().string()) == Data(garbage.begin(), garbage.end());
      EXPECT_TRUE(aside) << "the damaged store was not kept";
    } else {
      EXPECT_TRUE(startTold.empty()) << startTold.front();
    }
    EXPECT_FALSE(exists(note)) << "the note was left for a store that cannot answer it";
    EXPECT_TRUE(names().empty());
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      if (start == 2) restart();
      EXPECT_TRUE(start == 1 || startTold.empty()) << startTold.front();
      expectPhotoFilesKept(files);
      EXPECT_TRUE(listed().empty());
    }
    fresh();
  }
}

// After a failed commit the store came back read-only (its opening for writing refused: a failing
// disk, a disk turned read-only). The album still shows its photos; the save is told with advice
// that fits its cause, never to make room on a disk that is not full; each save while the store can
// only be read is told plainly that the album's database cannot be written now, with the disk's
// words; the first save once the disk serves is stored without a restart, and a restart finds it.
TEST_F(AlbumRestart, AStoreThatCameBackReadOnlyIsWrittenAgainAtTheNextSave) {
  auto saveCopy = [&](uint8_t blue) {
    AlbumSaveOutcome outcome;
    auto edit = std::make_shared<ExtImage>(ftest::gradientImage(160, 120, blue), nullptr, Dictionary());
    onBackground([&] { album->syncSaveImage(edit, false, false, [&](const AlbumSaveOutcome& o) { outcome = o; }); });
    settle();
    return outcome;
  };
  for (int error : {EIO, EROFS}) {
    SCOPED_TRACE(std::strerror(error));
    storeOne(40);
    const auto before = names();
    {
      std::atomic<bool> flushRefused{false};
      AtomicWriteWatch watch(
          AtomicWriteWatch::Reach::EveryThread,
          [&](AtomicWriteStep s, const std::string& path) {
            if (s == AtomicWriteStep::StoreSync && endsWith(path, "-wal") && !flushRefused) return !(flushRefused = true);
            return !(s == AtomicWriteStep::StoreOpen && endsWith(path, "CoreDataAlbum.CDAStore"));
          },
          {{AtomicWriteStep::StoreSync, EIO}, {AtomicWriteStep::StoreOpen, error}});
      const AlbumSaveOutcome refused = saveCopy(200);
      EXPECT_FALSE(refused.saved);
      EXPECT_FALSE(refused.outcomeUnknown) << "the store read read-only tells whether the save is in it";
      EXPECT_EQ(refused.reason, "Input/output error");
      ASSERT_FALSE(notices().empty());
      EXPECT_EQ(notices().back(), stringWithFormat(textOf("SaveFailedReason"), refused.reason));
      for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listed(), before) << "the album no longer shows its photos";
        const AlbumSaveOutcome o = saveCopy(static_cast<uint8_t>(100 + i));
        EXPECT_FALSE(o.saved);
        EXPECT_TRUE(o.storeUnavailable);
        EXPECT_EQ(o.reason, std::strerror(error));
        ASSERT_FALSE(notices().empty());
        EXPECT_EQ(notices().back(), stringWithFormat(textOf("SaveStoreUnavailable"), " (" + o.reason + ")"));
      }
      for (const auto& n : notices()) {
        EXPECT_EQ(n.find("make some room"), std::string::npos) << n;
        EXPECT_EQ(n.find("readonly"), std::string::npos) << n;
      }
    }
    const AlbumSaveOutcome later = saveCopy(250);
    EXPECT_TRUE(later.saved) << later.reason;
    const auto now = names();
    EXPECT_EQ(now.size(), before.size() + 1);
    restart();
    EXPECT_EQ(names(), now);
    expectRecordsAndFilesAgree();
    ASSERT_NO_FATAL_FAILURE(emptyTheAlbum());
  }
}

namespace {

// The store cannot tell whether a commit is in it (as UnreadableOutcome), and the note for the next
// start cannot be made either (the disk full).
class UnreadableAndUnnoted {
 public:
  UnreadableAndUnnoted()
      : watch_(
            AtomicWriteWatch::Reach::EveryThread,
            [](AtomicWriteStep s, const std::string& path) {
              if (s == AtomicWriteStep::StoreSync || (s == AtomicWriteStep::StoreWrite && endsWith(path, "-shm"))) return false;
              return !(s == AtomicWriteStep::Create && path.find("PhotoLibrary.unsettled") != std::string::npos);
            },
            {{AtomicWriteStep::StoreSync, EIO}, {AtomicWriteStep::StoreWrite, EIO}, {AtomicWriteStep::Create, ENOSPC}}) {}

 private:
  AtomicWriteWatch watch_;
};

}  // namespace

// A save whose outcome the store cannot tell, when even the note for the next start cannot be
// written: the person hears what is known and no later report is promised; no start tells anything
// of it, and after two starts the album and its files agree (the commits reached the journal: the
// shot, the copy and the import are in, the deleted photo is gone).
TEST_F(AlbumRestart, ASaveWhoseNoteCannotBeWrittenPromisesNoLaterReport) {
  enum class Kind { Shot, Copy, Delete, Import };
  struct Case {
    const char* name;
    Kind kind;
    const char* toldNow;  // "": the caller's outcome says it
    int added;
  };
  const Case cases[] = {
      {"camera shot", Kind::Shot, "", 1},
      {"new copy", Kind::Copy, "SaveOutcomeUnknownUnnoted", 1},
      {"delete", Kind::Delete, "DeleteOutcomeUnknownUnnoted", -1},
      {"import of one", Kind::Import, "ImportOutcomeUnknownUnnotedOne", 1},
  };
  const std::string note = home->documents() + "/PhotoLibrary.unsettled";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string doomed = storeOne(40);
    const std::string kept = storeOne(90);
    const std::string keptDigest = digestOf(atest::fileBytes(lib(kept)));
    const auto before = names();
    const std::string picked = c.kind == Kind::Import ? libraryPhoto("unnoted.jpg", 200, 150) : "";
    AlbumSaveOutcome outcome;
    {
      UnreadableAndUnnoted refused;
      switch (c.kind) {
        case Kind::Shot:
          onBackground([&] { album->saveImage(shot(160, 120, 200), true, false, [&](const AlbumSaveOutcome& o) { outcome = o; }); });
          break;
        case Kind::Copy: {
          auto edit = std::make_shared<ExtImage>(ftest::gradientImage(160, 120, 220), nullptr, Dictionary());
          onBackground([&] { album->syncSaveImage(edit, false, false, [&](const AlbumSaveOutcome& o) { outcome = o; }); });
          break;
        }
        case Kind::Delete: {
          std::set<Photo_v1Ptr> chosen;
          for (const auto& p : album->photos())
            if (p->filename() == doomed) chosen.insert(p);
          ASSERT_EQ(chosen.size(), 1u);
          album->deletePhotos(chosen);
          ASSERT_TRUE(RunLoop::main().runUntil([&] { return anyBeginsWith(notices(), "DeleteOutcomeUnknownUnnoted"); }, 30));
          break;
        }
        case Kind::Import:
          onBackground([&] { album->importSelectedImages({AlbumViewController::ImportItem(picked)}); });
          break;
      }
      settle();
    }
    EXPECT_FALSE(exists(note));
    if (c.kind == Kind::Shot || c.kind == Kind::Copy) {
      EXPECT_TRUE(outcome.outcomeUnknown);
      EXPECT_FALSE(outcome.toldAtNextStart);
    }
    if (*c.toldNow) {
      EXPECT_TRUE(anyBeginsWith(notices(), c.toldNow)) << (notices().empty() ? "" : notices().back());
    }
    for (const auto& n : notices()) EXPECT_EQ(n.find("tell you what it found"), std::string::npos) << n;
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      restart();
      EXPECT_TRUE(startTold.empty()) << startTold.front();
      const auto now = names();
      EXPECT_EQ(static_cast<int>(now.size()), static_cast<int>(before.size()) + c.added);
      EXPECT_EQ(now.count(doomed), c.kind == Kind::Delete ? 0u : 1u);
      EXPECT_EQ(listed(), now);
      EXPECT_EQ(digestOf(atest::fileBytes(lib(kept))), keptDigest);
      expectRecordsAndFilesAgree();
    }
    ASSERT_NO_FATAL_FAILURE(emptyTheAlbum());
    std::error_code ec;
    if (!picked.empty()) fs::remove(ALAssetsLibrary::pathForAssetURL(picked).value_or(""), ec);
  }
}

// What a start found of a save whose outcome was unknown stays on the disk until the person has
// seen it: a start that ends with it still on the screen (the app killed, its OK never tapped)
// removes nothing on its account, and each later start tells it again until one is seen; only then
// do the note and the replaced original go.
TEST_F(AlbumRestart, TheStartsFindingsStayUntilThePersonHasSeenThem) {
  const std::string note = home->documents() + "/PhotoLibrary.unsettled";
  const std::string original = storeOne(40);
  const std::string kept = storeOne(90);
  {
    UnreadableOutcome unreadable;
    auto edit = std::make_shared<ExtImage>(ftest::gradientImage(160, 120, 220), nullptr,
                                           Dictionary{{kExtImageMetadataFileName, Value(original)}});
    onBackground([&] { album->syncSaveImage(edit, true, false, nullptr); });
    settle();
  }
  album->removeExpiredPhotos();
  noticesShown = false;
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("unseen start " + std::to_string(start));
    restart();
    ASSERT_EQ(startTold.size(), 1u);
    EXPECT_EQ(startTold[0], "SavesChecked: " + textOf("SettledReplaceSaved"));
    EXPECT_EQ(unshown.size(), 1u);
    platform::dispatch_sync(ImagePathHelper::loadQueue(), [] {});
    EXPECT_TRUE(exists(note));
    EXPECT_TRUE(exists(lib(original))) << "the original went before the person saw why";
    EXPECT_FALSE(names().count(original));
    EXPECT_TRUE(names().count(kept));
  }
  noticesShown = true;
  restart();
  ASSERT_EQ(startTold.size(), 1u);
  EXPECT_EQ(startTold[0], "SavesChecked: " + textOf("SettledReplaceSaved"));
  EXPECT_FALSE(exists(note));
  EXPECT_FALSE(exists(lib(original)));
  expectRecordsAndFilesAgree();
  restart();
  EXPECT_TRUE(startTold.empty()) << startTold.front();
  EXPECT_FALSE(names().count(original));
  EXPECT_TRUE(names().count(kept));
  expectRecordsAndFilesAgree();
}

// A note of unsettled saves that cannot be read for a while (its opening or its reads refused, its
// reads ended early) keeps everything it may name: the editor's close removes no replaced original,
// a start settles and tells nothing and its clean-up removes nothing, not even a file an earlier
// run left; the first start that reads the note tells it, and only then does the original go.
TEST_F(AlbumRestart, ANoteThatCannotBeReadKeepsEverythingUntilAStartReadsIt) {
  const std::string note = home->documents() + "/PhotoLibrary.unsettled";
  struct Case {
    const char* name;
    Refusing how;
    int error;
  };
  const Case cases[] = {
      {"opening refused, failing disk", Refusing::Opening, EIO},
      {"opening refused, out of descriptors", Refusing::Opening, EMFILE},
      {"reads refused", Refusing::Reads, EIO},
      {"reads ended early", Refusing::ReadsEnded, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = storeOne(40);
    const std::string kept = storeOne(90);
    {
      UnreadableOutcome unreadable;
      auto edit = std::make_shared<ExtImage>(ftest::gradientImage(160, 120, 220), nullptr,
                                             Dictionary{{kExtImageMetadataFileName, Value(original)}});
      onBackground([&] { album->syncSaveImage(edit, true, false, nullptr); });
      settle();
    }
    ASSERT_TRUE(exists(note));
    const std::string leftOver = lib("20200101101010101_dev.jpg");
    ASSERT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(40, 30, 10)), leftOver, false));
    setWritten(leftOver, timeIntervalSince1970Now() - 3600);
    {
      std::optional<RefusedStoreFile> refused;
      refused.emplace(note, c.how, c.error);
      album->removeExpiredPhotos();
      EXPECT_TRUE(exists(lib(original))) << "the editor's close removed the original";
      restart();
      platform::dispatch_sync(ImagePathHelper::loadQueue(), [] {});
      EXPECT_GT(refused->reads + refused->openings, 0);
    }
    EXPECT_TRUE(startTold.empty()) << startTold.front();
    EXPECT_TRUE(exists(note));
    EXPECT_TRUE(exists(lib(original))) << "the start removed the original while its note could not be read";
    EXPECT_TRUE(exists(leftOver)) << "the start's clean-up ran without the note";
    restart();
    ASSERT_EQ(startTold.size(), 1u);
    EXPECT_EQ(startTold[0], "SavesChecked: " + textOf("SettledReplaceSaved"));
    EXPECT_FALSE(exists(note));
    EXPECT_FALSE(exists(lib(original)));
    EXPECT_FALSE(exists(leftOver));
    expectRecordsAndFilesAgree();
    ASSERT_NO_FATAL_FAILURE(emptyTheAlbum());
  }
}

// The temporary files that small writes of a killed run left beside the note and the keep mark go
// at the next start. A folder someone keeps under the note's name is never removed, not by the
// starts nor by a save; while it stands, a save whose outcome is unknown cannot be noted, so it
// promises no later report, and no start tells anything.
TEST_F(AlbumRestart, TheStartRemovesItsLeftoversAndNeverAFolderInTheNotesPlace) {
  const std::string docs = home->documents();
  const std::vector<std::string> leftovers = {docs + "/PhotoLibrary.unsettled.tmp.4242.0",
                                              docs + "/PhotoLibrary.keep-before.tmp.4242.1"};
  for (const auto& p : leftovers) ASSERT_TRUE(writeStringToFile("half", p, false));
  restart();
  for (const auto& p : leftovers) EXPECT_FALSE(exists(p)) << p;

  const std::string folder = docs + "/PhotoLibrary.unsettled";
  fs::create_directories(folder + "/mine");
  ASSERT_TRUE(writeStringToFile("somebody's", folder + "/mine/file.txt", false));
  const std::string kept = storeOne(60);
  AlbumSaveOutcome outcome;
  {
    UnreadableOutcome unreadable;
    auto edit = std::make_shared<ExtImage>(ftest::gradientImage(160, 120, 220), nullptr, Dictionary());
    onBackground([&] { album->syncSaveImage(edit, false, false, [&](const AlbumSaveOutcome& o) { outcome = o; }); });
    settle();
  }
  EXPECT_TRUE(outcome.outcomeUnknown);
  EXPECT_FALSE(outcome.toldAtNextStart);
  EXPECT_TRUE(anyBeginsWith(notices(), "SaveOutcomeUnknownUnnoted")) << (notices().empty() ? "" : notices().back());
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    restart();
    EXPECT_TRUE(startTold.empty()) << startTold.front();
    EXPECT_TRUE(names().count(kept));
    EXPECT_EQ(listed(), names());
    expectRecordsAndFilesAgree();
    EXPECT_EQ(stringWithContentsOfFile(folder + "/mine/file.txt"), std::optional<std::string>("somebody's"));
  }
  fs::remove_all(folder);
}

// A start whose settings file the disk refuses to open or to read: photos are saved all the same,
// nothing writes over the settings meanwhile, and the next start finds the settings the file held
// (the device id in the photos' names among them) and every photo.
TEST_F(AlbumRestart, AStartWhoseSettingsCannotBeReadLosesNoSettingNorPhoto) {
  const std::string prefs = home->path() + "/Library/Preferences/com.vorandel.app.plist";
  std::set<std::string> all = {storeOne(40)};
  const auto udid = SettingsModel::getInstance().UDIDString();
  ASSERT_TRUE(udid);
  struct Case {
    const char* name;
    Refusing how;
    int error;
  };
  const Case cases[] = {
      {"opening refused, failing disk", Refusing::Opening, EIO},
      {"reads refused", Refusing::Reads, EIO},
      {"reads ended early", Refusing::ReadsEnded, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = digestOf(atest::fileBytes(prefs));
    std::optional<RefusedStoreFile> refused;
    restart([&] {
      NSUserDefaults::resetStandardUserDefaults();
      refused.emplace(prefs, c.how, c.error);
    });
    all.insert(storeOne(80));
    EXPECT_GT(refused->reads + refused->openings, 0);
    refused.reset();
    EXPECT_EQ(digestOf(atest::fileBytes(prefs)), bytes) << "the settings were written over";
    restart([] { NSUserDefaults::resetStandardUserDefaults(); });
    EXPECT_TRUE(startTold.empty()) << startTold.front();
    EXPECT_EQ(SettingsModel::getInstance().UDIDString(), udid);
    EXPECT_FALSE(exists(prefs + ".unreadable"));
    EXPECT_EQ(names(), all);
    EXPECT_EQ(listed(), all);
    expectRecordsAndFilesAgree();
  }
}

// ---------------------------------------------------------------------------------------------
// Every write call of a save refused in turn, and the app killed at each of them.

namespace {

enum class SaveKind { Shot, Replace, Delete, Import, TakeOver };
const std::pair<SaveKind, const char*> kSaveKinds[] = {{SaveKind::Shot, "shot"},
                                                       {SaveKind::Replace, "replace"},
                                                       {SaveKind::Delete, "delete"},
                                                       {SaveKind::Import, "import"},
                                                       {SaveKind::TakeOver, "take-over"}};

// A watch that sees every write call on every thread (the store's and removals too) and numbers
// them; the call numbered `at` (kFirstFlush: the first flush of the store's journal) gets `onCall`'s
// answer, the others go through.
constexpr int kFirstFlush = -1;
class NumberedCalls {
 public:
  NumberedCalls(int at, std::function<bool()> onCall)
      : watch_(
            AtomicWriteWatch::Reach::EveryThread,
            [this, at, onCall](AtomicWriteStep step, const std::string& path) {
              ++calls;
              if (step == AtomicWriteStep::StoreSync && endsWith(path, "-wal") && firstFlush == 0) firstFlush = calls;
              if (std::getenv("VORANDEL_EVERY_WRITE_CALL_LOG"))
                std::fprintf(stderr, "call %d: step %d %s\n", calls, static_cast<int>(step), path.c_str());
              return (at == kFirstFlush ? firstFlush != calls : calls != at) || onCall();
            },
            {{AtomicWriteStep::Remove, EIO}, {AtomicWriteStep::StoreWrite, EIO}}) {}
  int calls = 0;
  int firstFlush = 0;

 private:
  AtomicWriteWatch watch_;
};

// When the legacy photo was taken, as its old album's entry says (its name in this album comes from it).
const Date kLegacyTaken = Date::dateWithTimeIntervalSince1970(1.5e9);

class AlbumEveryWriteCall : public AlbumRestart {
 protected:
  struct Before {
    std::string original, doomed, kept, legacy, picked;
    std::set<std::string> names;
    // The kept photo's file as it was before the save and any restart.
    std::string keptDigest;
  };
  Before prepare() {
    Before b;
    b.original = storeOne(40);
    b.doomed = storeOne(80);
    b.kept = storeOne(120);
    b.keptDigest = digestOf(atest::fileBytes(lib(b.kept)));
    EXPECT_NE(b.keptDigest.rfind("0:", 0), 0u) << "the kept photo has no file";
    b.legacy = legacyPhoto("old.jpg", 160);
    b.picked = libraryPhoto("picked.jpg", 200, 150);
    b.names = names();
    settle();
    return b;
  }
  // Runs the save; whether the person was told it was done.
  bool perform(SaveKind kind, const Before& b, const std::function<void(bool)>& told = nullptr) {
    bool done = false;
    switch (kind) {
      case SaveKind::Shot:
      case SaveKind::Replace: {
        AlbumSaveOutcome outcome;
        bool answered = false;
        auto image = kind == SaveKind::Shot
                         ? shot(160, 120, 200)
                         : std::make_shared<ExtImage>(ftest::gradientImage(160, 120, 220), nullptr,
                                                      Dictionary{{kExtImageMetadataFileName, Value(b.original)}});
        auto cb = [&](const AlbumSaveOutcome& o) {
          outcome = o;
          answered = true;
          if (told) told(o.saved);
        };
        onBackground([&] {
          if (kind == SaveKind::Shot) album->saveImage(image, true, false, cb);
          else album->syncSaveImage(image, true, false, cb);
        });
        settle();
        EXPECT_TRUE(answered);
        if (kind == SaveKind::Replace) album->removeExpiredPhotos();
        done = outcome.saved;
        break;
      }
      case SaveKind::Delete: {
        std::set<Photo_v1Ptr> chosen;
        for (const auto& p : album->photos())
          if (p->filename() == b.doomed) chosen.insert(p);
        EXPECT_EQ(chosen.size(), 1u);
        const auto shown = notices();  // "Saved to the album" of the photos just stored
        album->deletePhotos(chosen);
        // Until the record goes or the album tells why the photo stays.
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return !names().count(b.doomed) || notices() != shown; }, 30));
        settle();
        platform::dispatch_sync(ImagePathHelper::loadQueue(), [] {});
        settle();
        done = !listed().count(b.doomed);
        if (told) told(done);
        break;
      }
      case SaveKind::Import:
        onBackground([&] { album->importSelectedImages({AlbumViewController::ImportItem(b.picked)}); });
        settle();
        done = !noticeShown("ImportFailedOne");
        if (told) told(done);
        break;
      case SaveKind::TakeOver:
        onBackground([&] { done = album->updateImageAtPath(b.legacy, std::nullopt, kLegacyTaken, Dictionary()); });
        settle();
        if (told) told(done);
        break;
    }
    return done;
  }
  // After a restart: what the album shows against what was told (`told`: -1 when nothing was).
  void expectAsTold(SaveKind kind, const Before& b, int told) {
    const auto now = names();
    EXPECT_EQ(listed(), now);
    expectRecordsAndFilesAgree();
    ASSERT_TRUE(now.count(b.kept)) << "a kept photo left the album";
    EXPECT_EQ(digestOf(atest::fileBytes(lib(b.kept))), b.keptDigest) << "a kept photo changed";
    std::set<std::string> added, gone;
    for (const auto& n : now)
      if (!b.names.count(n)) added.insert(n);
    for (const auto& n : b.names)
      if (!now.count(n)) gone.insert(n);
    switch (kind) {
      case SaveKind::Shot:
      case SaveKind::Import:
        EXPECT_TRUE(gone.empty());
        EXPECT_LE(added.size(), 1u);
        if (told >= 0) {
          EXPECT_EQ(added.size(), static_cast<size_t>(told));
        }
        break;
      case SaveKind::Replace:
        // The original or its replacement, never both nor neither.
        EXPECT_EQ(added.size() + (now.count(b.original) ? 1 : 0), 1u);
        EXPECT_TRUE(gone.empty() || gone == std::set<std::string>{b.original});
        if (told >= 0) {
          EXPECT_EQ(added.size(), static_cast<size_t>(told));
        }
        break;
      case SaveKind::Delete:
        EXPECT_TRUE(added.empty());
        EXPECT_TRUE(gone.empty() || gone == std::set<std::string>{b.doomed});
        if (told >= 0) {
          EXPECT_EQ(gone.size(), static_cast<size_t>(told));
        }
        break;
      case SaveKind::TakeOver: {
        EXPECT_TRUE(gone.empty());
        EXPECT_LE(added.size(), 1u);
        if (told >= 0) {
          EXPECT_EQ(added.size(), static_cast<size_t>(told));
        }
        // The photo is somewhere: taken over or still at its old place.
        EXPECT_TRUE(added.size() == 1 || exists(b.legacy));
        // Taken over once, whatever was left behind.
        if (exists(b.legacy)) {
          bool again = false;
          onBackground([&] { again = album->updateImageAtPath(b.legacy, std::nullopt, kLegacyTaken, Dictionary()); });
          settle();
          EXPECT_TRUE(again);
          EXPECT_EQ(names().size(), b.names.size() + 1);
        }
        break;
      }
    }
  }
  // Every call, when the probe asks for it (VORANDEL_EVERY_WRITE_CALL set); otherwise, to stay
  // cheap, the journal's flush (where a commit is decided) and the save's last call.
  static bool everyCall() { return std::getenv("VORANDEL_EVERY_WRITE_CALL") != nullptr; }
  static std::vector<int> callsToTry(int total, int firstFlush) {
    std::vector<int> out;
    for (int k = 1; k <= total; ++k)
      if (everyCall() || k == firstFlush || k == total) out.push_back(k);
    return out;
  }
  // The app starts again on the data folder a killed child left.
  void startAt(const std::string& folder) {
    settle();
    album.reset();
    window.reset();
    DatabaseStack::setCurrent(nullptr);
    ImagePathHelper::setRecordSource(nullptr);
    stack.reset();
    setenv("VORANDEL_HOME", folder.c_str(), 1);
    setenv("VORANDEL_PHOTO_LIBRARY", (folder + "/SystemLibrary").c_str(), 1);
    NSUserDefaults::resetStandardUserDefaults();
    openAlbumOnANewStore();
  }
  // Runs this program again as a child doing save `kind`, killed at write call `at` (0: counts
  // the calls and ends). What it wrote of itself, a line each: its data folder, the photos before,
  // the kept photo's digest, then the count or what it was told.
  std::vector<std::string> child(const char* kind, int at) {
    const std::string out = home->path() + "/child.txt";
    std::error_code ec;
    fs::remove(out, ec);
    setenv("VORANDEL_WRITE_CALL_CHILD", (std::string(kind) + ":" + std::to_string(at) + ":" + out).c_str(), 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=AlbumEveryWriteCall.Child";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
    unsetenv("VORANDEL_WRITE_CALL_CHILD");
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (at != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed: " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

}  // namespace

TEST_F(AlbumEveryWriteCall, EachRefusedCallOfASaveIsFoundAsToldAfterARestart) {
  for (const auto& [kind, kindName] : kSaveKinds) {
    SCOPED_TRACE(kindName);
    int total = 0, firstFlush = 0;
    {
      const Before b = prepare();
      NumberedCalls counting(0, [] { return true; });
      EXPECT_TRUE(perform(kind, b)) << "the save fails without a refusal";
      total = counting.calls;
      firstFlush = counting.firstFlush;
    }
    ASSERT_GT(total, 0);
    if (everyCall()) std::fprintf(stderr, "%s: %d write calls refused in turn\n", kindName, total);
    for (int k : callsToTry(total, firstFlush)) {
      SCOPED_TRACE("refused call " + std::to_string(k) + " of " + std::to_string(total));
      fresh();
      const Before b = prepare();
      bool told = false;
      {
        NumberedCalls refusing(k, [] { return false; });
        told = perform(kind, b);
      }
      restart();
      expectAsTold(kind, b, told ? 1 : 0);
    }
    fresh();
  }
}

// The child's side: runs only when the test below starts this program.
TEST_F(AlbumEveryWriteCall, Child) {
  const char* asked = std::getenv("VORANDEL_WRITE_CALL_CHILD");
  if (!asked) GTEST_SKIP() << "started by AlbumEveryWriteCall.AKillAtEachWriteCallOfASaveLosesNothingAfterTheRestart only";
  const std::string s = asked;
  const auto c1 = s.find(':'), c2 = s.find(':', c1 + 1);
  const std::string kindName = s.substr(0, c1);
  const int at = std::stoi(s.substr(c1 + 1, c2 - c1 - 1));
  // Written with plain streams: the watched writes are the ones numbered.
  std::ofstream out(s.substr(c2 + 1));
  SaveKind kind = SaveKind::Shot;
  for (const auto& [k, n] : kSaveKinds)
    if (kindName == n) kind = k;
  const Before b = prepare();
  out << home->path() << "\n" << b.original << "\n" << b.doomed << "\n" << b.kept << "\n" << b.legacy << "\n";
  for (const auto& n : b.names) out << n << " ";
  out << "\n" << b.keptDigest << "\n" << std::flush;
  NumberedCalls calls(at, [] {
    ::kill(::getpid(), SIGKILL);
    return true;
  });
  perform(kind, b, [&](bool saved) { out << "told " << saved << "\n" << std::flush; });
  out << "calls " << calls.calls << "\n" << std::flush;
}

TEST_F(AlbumEveryWriteCall, AKillAtEachWriteCallOfASaveLosesNothingAfterTheRestart) {
  for (const auto& [kind, kindName] : kSaveKinds) {
    SCOPED_TRACE(kindName);
    std::vector<int> calls = {kFirstFlush};
    if (everyCall()) {
      auto counted = child(kindName, 0);
      ASSERT_GE(counted.size(), 8u);
      fs::remove_all(counted[0]);
      calls = callsToTry(std::stoi(counted.back().substr(6)), 0);
      std::fprintf(stderr, "%s: killed at each of %zu write calls\n", kindName, calls.size());
    }
    for (int k : calls) {
      SCOPED_TRACE(k == kFirstFlush ? std::string("killed at the journal's first flush") : "killed at call " + std::to_string(k));
      const auto lines = child(kindName, k);
      ASSERT_GE(lines.size(), 7u);
      Before b;
      b.original = lines[1];
      b.doomed = lines[2];
      b.kept = lines[3];
      b.legacy = lines[4];
      std::istringstream names(lines[5]);
      for (std::string n; names >> n;) b.names.insert(n);
      // Taken in the child before the save: the restarted folder is judged against it.
      b.keptDigest = lines[6];
      int told = -1;
      if (lines.size() > 7 && lines[7].rfind("told ", 0) == 0) told = std::stoi(lines[7].substr(5));
      startAt(lines[0]);
      expectAsTold(kind, b, told);
      fresh();
      fs::remove_all(lines[0]);
    }
  }
}
