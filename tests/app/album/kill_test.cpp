// Never lose a photo: a child process (this program again) stores one photo to the end, then is
// killed (SIGKILL) at a dangerous point of a save, an overwrite, an import or a take-over, or once
// told of a save whose outcome the store could not tell. The
// store is then reopened here: every record's files must be on disk and the finished photo must
// still be there.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

#include "album_test_support.h"
#include "app/album/AlbumFiles.h"
#include "platform/foundation/FileManager.h"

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
    // Killed once told of a save whose outcome the store could not tell (see outcomeUnknown).
    {"shot_outcome_unknown", "", 0},
    {"hdr_outcome_unknown", "", 0},
};

bool isOutcomeUnknown(const std::string& scenario) {
  return scenario == "shot_outcome_unknown" || scenario == "hdr_outcome_unknown";
}

ExtImagePtr cameraShot(int w, int h, uint8_t blue) {
  auto img = ftest::gradientImage(w, h, blue);
  return std::make_shared<ExtImage>(
      std::vector<ExposedImagePtr>{std::make_shared<ExposedImage>(img, atest::jpegOf(img), nullptr, ExposurePlain)},
      Dictionary{{"PixelWidth", Value(w)}, {"PixelHeight", Value(h)}});
}

ExtImagePtr hdrSeries() {
  auto dark = ftest::flatImage(320, 240, 40, true), bright = ftest::flatImage(320, 240, 200, true);
  return std::make_shared<ExtImage>(
      std::vector<ExposedImagePtr>{std::make_shared<ExposedImage>(bright, atest::jpegOf(bright), ExposureBright),
                                   std::make_shared<ExposedImage>(dark, atest::jpegOf(dark), ExposureDark)},
      Dictionary{{"PixelWidth", Value(320)}, {"PixelHeight", Value(240)}});
}

// The save's commit reaches the store's journal, the journal's flush is refused, and the store
// cannot be opened again to see whether it holds the commit (its shared index may not grow): the
// save's outcome is unknown until the next start reads the journal.
void saveWithUnknownOutcome(AlbumViewController& album, const ExtImagePtr& image) {
  AtomicWriteWatch watch(
      AtomicWriteWatch::Reach::EveryThread,
      [](AtomicWriteStep step, const std::string& path) {
        const bool index = path.size() > 4 && path.compare(path.size() - 4, 4, "-shm") == 0;
        return step != AtomicWriteStep::StoreSync && !(step == AtomicWriteStep::StoreWrite && index);
      },
      {{AtomicWriteStep::StoreSync, EIO}, {AtomicWriteStep::StoreWrite, EIO}});
  std::atomic<bool> told{false};
  std::thread t([&] { album.saveImage(image, false, false, [&](const AlbumSaveOutcome&) { told = true; }); });
  RunLoop::main().runUntil([&] { return told.load(); }, 120);
  t.join();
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
  } else if (isOutcomeUnknown(scenario)) {
    saveWithUnknownOutcome(*album, scenario == "hdr_outcome_unknown" ? hdrSeries() : cameraShot(320, 240, 90));
    ::kill(::getpid(), SIGKILL);
  } else if (scenario == "legacy_after_record") {
    const std::string legacy = home + "/legacy_single.jpg";
    writeDataToFile(atest::jpegOf(ftest::flatImage(300, 200, 90)), legacy, false);
    album->updateImageAtPath(legacy, std::nullopt, Date::dateWithTimeIntervalSince1970(1.5e9), Dictionary());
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
  // A save whose outcome was unknown kept its files: the start found its commit, and the photo
  // with them. Removed, they would have left a record the start drops.
  if (isOutcomeUnknown(s.name)) EXPECT_EQ(photos.size(), 2u) << "the photo whose save's outcome was unknown is lost";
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
  DatabaseStack::setCurrent(nullptr);
  ImagePathHelper::setRecordSource(nullptr);
  unsetenv("VORANDEL_PHOTO_LIBRARY");
}

INSTANTIATE_TEST_SUITE_P(DangerousPoints, AlbumKill, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });
