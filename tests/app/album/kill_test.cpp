// Never lose a photo: a child process (this program again) stores one photo to the end, then is
// killed (SIGKILL) at a dangerous point of a save, an overwrite, an import or a take-over. The
// store is then reopened here: every record's files must be on disk and the finished photo must
// still be there.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "album_test_support.h"
#include "app/album/AlbumFiles.h"
#include "app/foundation/AppUpdater/UpdateImagesManage.h"
#include "platform/foundation/PropertyList.h"

extern char** environ;

using namespace platform;
namespace fs = std::filesystem;

namespace {

std::atomic<int> gKillAt{1};
std::string gKillPoint;

void killHere(const char* point) {
  if (gKillPoint != point) return;
  if (gKillAt.fetch_sub(1) == 1) ::kill(::getpid(), SIGKILL);
}

std::string envOr(const char* key, const char* fallback) {
  const char* v = std::getenv(key);
  return v && *v ? v : fallback;
}

struct Scenario {
  const char* name;
  const char* point;  // checkpoint name, or "row" for the store's transaction
  int occurrence;
};

const Scenario kScenarios[] = {
    {"single_after_files", "single.files", 1},
    {"single_in_transaction", "row", 1},
    {"overwrite_after_expiry", "overwrite.expired", 1},
    {"import_in_the_middle", "import.record", 2},
    {"legacy_pair_after_first_link", "legacy.linked", 1},
    {"legacy_after_record", "legacy.stored", 1},
    // An old album of a photo and an HDR pair, taken over at a start: killed right before the
    // pair's partner exposure, or its front one, is removed.
    {"legacy_album_before_the_partner_goes", "legacy.removing.full", 2},
    {"legacy_album_before_the_front_goes", "legacy.removing.full", 3},
};

bool isLegacyAlbumScenario(const std::string& name) { return name.rfind("legacy_album_", 0) == 0; }

// The old album in the documents folder: one photo, then one HDR pair, each with its thumbnail and
// screen picture.
void writeLegacyAlbum(const std::string& docs) {
  const struct {
    const char* folder;
    const char* name;
    uint8_t blue;
  } files[] = {{"images", "photo.jpg", 30},     {"smallImages", "photo.jpg", 30},      {"middleImages", "photo.jpg", 30},
               {"images", "pair.jpg", 120},     {"smallImages", "pair.jpg", 120},      {"middleImages", "pair.jpg", 120},
               {"pairimages", "pair.jpg", 220}, {"smallPairImages", "pair.jpg", 220}, {"middlePairImages", "pair.jpg", 220}};
  for (const auto& f : files) {
    fs::create_directories(docs + "/" + f.folder);
    writeDataToFile(atest::jpegOf(ftest::flatImage(240, 180, f.blue)), docs + "/" + f.folder + "/" + f.name, false);
  }
  Dictionary index{{"count", Value(2)},
                   {"fileName0", Value("photo.jpg")}, {"fileType0", Value(0)}, {"date0", Value(400000000.0)},
                   {"fileName1", Value("pair.jpg")},  {"fileType1", Value(1)}, {"date1", Value(400086400.0)}};
  writePropertyListFile(Value(index), docs + "/album.plist", true);
}

// A start's take-over: what the old album still lists goes to `album`.
void takeOverLegacyAlbum(AlbumViewController& album) {
  UpdateImagesManage manage;
  if (!manage.loadImageDatas() || !manage.updateImageDatas()) return;
  const auto entries = *manage.updateImageDatas();
  std::thread t([&] { album.migrateLegacy(entries); });
  t.join();
}

ExtImagePtr cameraShot(int w, int h, uint8_t blue) {
  auto img = ftest::gradientImage(w, h, blue);
  return std::make_shared<ExtImage>(
      std::vector<ExposedImagePtr>{std::make_shared<ExposedImage>(img, atest::jpegOf(img), nullptr, ExposurePlain)},
      Dictionary{{"PixelWidth", Value(w)}, {"PixelHeight", Value(h)}});
}

}  // namespace

// The child's side: runs only when the parent test starts this program with a scenario.
TEST(AlbumKillChild, Run) {
  const std::string scenario = envOr("VORANDEL_ALBUM_KILL_SCENARIO", "");
  if (scenario.empty()) GTEST_SKIP() << "started by AlbumKill tests only";
  const std::string home = envOr("VORANDEL_HOME", "");
  DatabaseStack stack([](const std::string&, const std::string&) {});
  DatabaseStack::setCurrent(&stack);
  auto album = std::make_shared<AlbumViewController>("AlbumViewController", stack.managedObjectContext());
  auto background = [](std::function<void()> work) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      work();
      done = true;
    });
    RunLoop::main().runUntil([&] { return done.load(); }, 120);
    t.join();
  };
  // One photo stored to the end before anything dangerous happens.
  std::string finished;
  background([&] { album->syncSaveImage(cameraShot(160, 120, 10), false, false, nullptr); });
  for (auto& p : atest::storedPhotos(stack.persistentStoreCoordinator())) finished = *p->filename();
  ASSERT_FALSE(finished.empty());
  ASSERT_TRUE(album_files::writeAtomically(Data(finished.begin(), finished.end()), home + "/finished.txt"));

  const Scenario* s = nullptr;
  for (const auto& c : kScenarios)
    if (scenario == c.name) s = &c;
  ASSERT_TRUE(s);
  gKillPoint = s->point;
  gKillAt = s->occurrence;
  if (gKillPoint == "row") NSPersistentStoreCoordinator::setSaveRowHookForTesting([](size_t) { killHere("row"); });
  else album_files::setCheckpointHookForTesting(&killHere);

  if (scenario == "single_after_files" || scenario == "single_in_transaction") {
    background([&] { album->saveImage(cameraShot(320, 240, 90), false, false, nullptr); });
  } else if (scenario == "overwrite_after_expiry") {
    auto edit = std::make_shared<ExtImage>(ftest::gradientImage(200, 150, 200), nullptr,
                                           Dictionary{{kExtImageMetadataFileName, Value(finished)}});
    background([&] { album->syncSaveImage(edit, true, false, nullptr); });
    album->removeExpiredPhotos();
  } else if (scenario == "import_in_the_middle") {
    std::vector<AlbumViewController::ImportItem> urls;
    for (int i = 0; i < 3; ++i) {
      std::string path = envOr("VORANDEL_PHOTO_LIBRARY", "") + "/Camera Roll/p" + std::to_string(i) + ".jpg";
      writeDataToFile(atest::jpegOf(ftest::gradientImage(400, 300, static_cast<uint8_t>(i * 50))), path, false);
      urls.emplace_back(ALAssetsLibrary::assetURLForPath(path));
    }
    background([&] { album->importSelectedImages(urls); });
  } else if (scenario == "legacy_pair_after_first_link") {
    std::vector<std::string> fulls, smalls;
    for (int i = 0; i < 2; ++i) {
      fulls.push_back(home + "/legacy_full_" + std::to_string(i) + ".jpg");
      smalls.push_back(home + "/legacy_small_" + std::to_string(i) + ".jpg");
      writeDataToFile(atest::jpegOf(ftest::flatImage(300, 200, static_cast<uint8_t>(60 + 100 * i))), fulls.back(), false);
      writeDataToFile(atest::jpegOf(ftest::flatImage(100, 66, static_cast<uint8_t>(60 + 100 * i))), smalls.back(), false);
    }
    album->updateHDRImageAtPaths(fulls, smalls, {}, Date::date(), Dictionary());
  } else if (scenario == "legacy_after_record") {
    const std::string legacy = home + "/legacy_single.jpg";
    writeDataToFile(atest::jpegOf(ftest::flatImage(300, 200, 90)), legacy, false);
    album->updateImageAtPath(legacy, std::nullopt, Date::dateWithTimeIntervalSince1970(1.5e9), Dictionary());
  } else if (isLegacyAlbumScenario(scenario)) {
    writeLegacyAlbum(*applicationDocumentsPath());
    takeOverLegacyAlbum(*album);
  }
  FAIL() << "the child was not killed at " << s->point;
}

class AlbumKill : public ::testing::TestWithParam<Scenario> {};

TEST_P(AlbumKill, NoRecordNamesAMissingFileAndTheFinishedPhotoStays) {
  const Scenario& s = GetParam();
  ftest::HomeFolder home;
  const std::string library = home.path() + "/SystemLibrary";
  fs::create_directories(library + "/Camera Roll");
  setenv("VORANDEL_PHOTO_LIBRARY", library.c_str(), 1);
  setenv("VORANDEL_ALBUM_KILL_SCENARIO", s.name, 1);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=AlbumKillChild.Run";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
  unsetenv("VORANDEL_ALBUM_KILL_SCENARIO");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended otherwise: " << status;

  const Data marker = atest::fileBytes(home.path() + "/finished.txt");
  const std::string finished(marker.begin(), marker.end());
  ASSERT_FALSE(finished.empty());

  DatabaseStack stack([](const std::string&, const std::string&) {});
  DatabaseStack::setCurrent(&stack);
  auto photos = atest::storedPhotos(stack.persistentStoreCoordinator());
  ASSERT_FALSE(photos.empty()) << "the finished photo is gone";
  for (const auto& p : photos) EXPECT_TRUE(atest::filesOfRecordExist(*p)) << *p->filename();
  if (std::string(s.name) != "overwrite_after_expiry") {
    bool found = false;
    for (const auto& p : photos) found = found || *p->filename() == finished;
    EXPECT_TRUE(found) << "the finished photo " << finished << " is missing";
  }
  if (std::string(s.name) == "legacy_pair_after_first_link") {
    // The pair was not taken over: the legacy files are all where they were.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(fs::exists(home.path() + "/legacy_full_" + std::to_string(i) + ".jpg"));
  }
  // The start cleared what the killed run left: every file of the photo folder is a record's.
  std::set<std::string> names;
  for (const auto& p : photos) names.insert(*p->filename());
  for (auto& e : fs::directory_iterator(ImagePathHelper::photoLibraryPath())) {
    const std::string file = e.path().filename().string();
    bool owned = false;
    for (const auto& n : names)
      owned = owned || file == n || (file.size() > n.size() && file.compare(file.size() - n.size() - 1, n.size() + 1, "_" + n) == 0);
    EXPECT_TRUE(owned && file.find(".tmp.") == std::string::npos) << "no record names " << file;
  }
  if (std::string(s.name) == "legacy_after_record") {
    // Killed after the record, before the old file went: the next pass finds the photo taken over
    // and only removes the old file.
    const std::string legacy = home.path() + "/legacy_single.jpg";
    ASSERT_TRUE(fs::exists(legacy));
    EXPECT_EQ(photos.size(), 2u);
    auto album = std::make_shared<AlbumViewController>("AlbumViewController", stack.managedObjectContext());
    bool ok = false;
    std::thread t([&] {
      ok = album->updateImageAtPath(legacy, std::nullopt, Date::dateWithTimeIntervalSince1970(1.5e9), Dictionary());
    });
    t.join();
    EXPECT_TRUE(ok);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(atest::storedPhotos(stack.persistentStoreCoordinator()).size(), 2u);
  }
  if (isLegacyAlbumScenario(s.name)) {
    // Two starts after the kill: the photo and the pair are in the album once each (three
    // records with the finished photo), whatever the kill left of their old files; the first
    // start removes those, the second the old album itself.
    const std::string docs = *applicationDocumentsPath();
    auto album = std::make_shared<AlbumViewController>("AlbumViewController", stack.managedObjectContext());
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      takeOverLegacyAlbum(*album);
      const auto after = atest::storedPhotos(stack.persistentStoreCoordinator());
      ASSERT_EQ(after.size(), 3u);
      int exposures = 0;
      for (const auto& p : after) {
        EXPECT_TRUE(atest::filesOfRecordExist(*p)) << *p->filename();
        exposures += std::max(1, static_cast<int>(p->cofilecount().integerValue()));
      }
      EXPECT_EQ(exposures, 4);
      for (const char* f : {"images", "pairimages", "smallImages", "smallPairImages", "middleImages", "middlePairImages"})
        for (const char* n : {"photo.jpg", "pair.jpg"}) EXPECT_FALSE(fs::exists(docs + "/" + f + "/" + n)) << f << "/" << n;
    }
    EXPECT_FALSE(fs::exists(docs + "/album.plist"));
  }
  DatabaseStack::setCurrent(nullptr);
  ImagePathHelper::setRecordSource(nullptr);
  unsetenv("VORANDEL_PHOTO_LIBRARY");
}

INSTANTIATE_TEST_SUITE_P(DangerousPoints, AlbumKill, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The start that settles a replace whose outcome was unknown, killed right after its findings were
// seen: as the note of unsettled saves goes, or as the replaced original goes. Whatever the kill
// cut, the person was told before anything went on the telling's account, and the next start
// leaves the album as told: the edit in the original's place, and no file of the original.

namespace {

const char* const kSettlingKills[] = {"note", "original"};

// Lines of a file (what a child wrote of itself).
std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// The child's side: runs only when the test below starts this program.
TEST(AlbumSettlingKillChild, Run) {
  const std::string kill = envOr("VORANDEL_SETTLING_KILL", "");
  if (kill.empty()) GTEST_SKIP() << "started by AlbumSettlingKill only";
  const std::string home = envOr("VORANDEL_HOME", "");
  std::ofstream out(home + "/child.txt");
  auto background = [](std::function<void()> work) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      work();
      done = true;
    });
    RunLoop::main().runUntil([&] { return done.load(); }, 120);
    t.join();
  };
  std::string original;
  {
    DatabaseStack stack([](const std::string&, const std::string&) {});
    DatabaseStack::setCurrent(&stack);
    auto album = std::make_shared<AlbumViewController>("AlbumViewController", stack.managedObjectContext());
    background([&] { album->syncSaveImage(cameraShot(160, 120, 40), false, false, nullptr); });
    for (auto& p : atest::storedPhotos(stack.persistentStoreCoordinator())) original = *p->filename();
    ASSERT_FALSE(original.empty());
    out << original << "\n" << std::flush;
    {
      // The commit's flush refused, and every opening after it: whether the edit stands is left to
      // the next start.
      AtomicWriteWatch unreadable(
          AtomicWriteWatch::Reach::EveryThread,
          [](AtomicWriteStep s, const std::string& path) {
            return !(s == AtomicWriteStep::StoreSync ||
                     (s == AtomicWriteStep::StoreWrite && path.size() > 4 && path.compare(path.size() - 4, 4, "-shm") == 0));
          },
          {{AtomicWriteStep::StoreSync, EIO}, {AtomicWriteStep::StoreWrite, EIO}});
      auto edit = std::make_shared<ExtImage>(ftest::gradientImage(160, 120, 220), nullptr,
                                             Dictionary{{kExtImageMetadataFileName, Value(original)}});
      background([&] { album->syncSaveImage(edit, true, false, nullptr); });
    }
    album->removeExpiredPhotos();
    ASSERT_TRUE(fs::exists(*applicationDocumentsPath() + "/PhotoLibrary.unsettled"));
    album.reset();
    DatabaseStack::setCurrent(nullptr);
    ImagePathHelper::setRecordSource(nullptr);
  }
  // The settling start: each telling is written down as it is shown, then seen at once; the kill
  // comes at the removal the test names.
  const std::string target = kill == "note" ? *applicationDocumentsPath() + "/PhotoLibrary.unsettled"
                                            : ImagePathHelper::fullImagePathOfPhotoNamed(original);
  AtomicWriteWatch killer(
      AtomicWriteWatch::Reach::EveryThread,
      [&](AtomicWriteStep s, const std::string& path) {
        if (s == AtomicWriteStep::Remove && path == target) {
          out << "killed\n" << std::flush;
          ::kill(::getpid(), SIGKILL);
        }
        return true;
      },
      {{AtomicWriteStep::Remove, EIO}});
  DatabaseStack stack([&](const std::string& key, const std::string&) { out << "told " << key << "\n" << std::flush; });
  DatabaseStack::setCurrent(&stack);
  stack.persistentStoreCoordinator();
  FAIL() << "the settling start was not killed at the removal of " << target;
}

TEST(AlbumSettlingKill, ASettlingStartKilledAfterItsTellingLosesNeitherTheTellingNorTheAlbum) {
  for (const char* kill : kSettlingKills) {
    SCOPED_TRACE(std::string("killed at the removal of the ") + kill);
    ftest::HomeFolder home;
    const std::string library = home.path() + "/SystemLibrary";
    fs::create_directories(library + "/Camera Roll");
    setenv("VORANDEL_PHOTO_LIBRARY", library.c_str(), 1);
    setenv("VORANDEL_SETTLING_KILL", kill, 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=AlbumSettlingKillChild.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
    unsetenv("VORANDEL_SETTLING_KILL");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended otherwise: " << status;
    const auto lines = linesOf(home.path() + "/child.txt");
    ASSERT_EQ(lines.size(), 3u);
    const std::string original = lines[0];
    // The child told it, and only then was killed.
    EXPECT_EQ(lines[1], "told SavesChecked");
    EXPECT_EQ(lines[2], "killed");

    // The next start: told again only when the note was still there, and the album as told.
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      std::vector<std::string> told;
      DatabaseStack stack([&](const std::string& key, const std::string&) { told.push_back(key); });
      DatabaseStack::setCurrent(&stack);
      const auto photos = atest::storedPhotos(stack.persistentStoreCoordinator());
      const bool again = start == 1 && std::string(kill) == "note";
      EXPECT_EQ(told, again ? std::vector<std::string>{"SavesChecked"} : std::vector<std::string>{});
      ASSERT_EQ(photos.size(), 1u);
      EXPECT_NE(*photos[0]->filename(), original) << "the edit does not stand in the original's place";
      EXPECT_TRUE(atest::filesOfRecordExist(*photos[0]));
      EXPECT_FALSE(fs::exists(ImagePathHelper::fullImagePathOfPhotoNamed(original)));
      EXPECT_FALSE(fs::exists(*applicationDocumentsPath() + "/PhotoLibrary.unsettled"));
      DatabaseStack::setCurrent(nullptr);
      ImagePathHelper::setRecordSource(nullptr);
    }
    unsetenv("VORANDEL_PHOTO_LIBRARY");
  }
}
