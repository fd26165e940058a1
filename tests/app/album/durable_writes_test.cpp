// The album's writes against a power cut and a failing disk, watched through the file layer: a
// photo and the rename that gives it its name are on the disk before its record is saved, and a
// fault at any step of a write leaves the old photo whole, no half file and no record naming a
// missing file.
#include "album_test_support.h"

using namespace platform;
using atest::exists;
using atest::lib;
namespace fs = std::filesystem;

namespace {
class AlbumDurableWrites : public atest::AlbumFixture {
 protected:
  ExtImagePtr picture(int w, int h, uint8_t blue, Dictionary meta = {}) {
    return std::make_shared<ExtImage>(ftest::gradientImage(w, h, blue), nullptr, std::move(meta));
  }
  // The photo folder itself or a file in it.
  static bool inLibrary(const std::string& path) {
    const std::string folder = ImagePathHelper::photoLibraryPath();
    return path == folder || path.rfind(folder + "/", 0) == 0;
  }
  void expectNothingLost() {
    // The grid pictures the album makes for what it shows are written on the load queue.
    settle();
    platform::dispatch_sync(ImagePathHelper::loadQueue(), [] {});
    for (const auto& p : stored()) EXPECT_TRUE(atest::filesOfRecordExist(*p)) << *p->filename();
    for (auto& e : fs::directory_iterator(ImagePathHelper::photoLibraryPath()))
      EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << "half file " << e.path();
  }
};
}  // namespace

TEST_F(AlbumDurableWrites, APhotoAndItsNameAreOnTheDiskBeforeItsRecord) {
  std::vector<std::pair<AtomicWriteStep, std::string>> steps;
  std::vector<size_t> recordsAtFolderFlush;
  onBackground([&] {
    AtomicWriteWatch watch([&](AtomicWriteStep step, const std::string& path) {
      if (!inLibrary(path)) return true;
      steps.emplace_back(step, path);
      if (step == AtomicWriteStep::SyncFolder) recordsAtFolderFlush.push_back(stored().size());
      return true;
    });
    album->syncSaveImage(picture(300, 200, 10), false, false, nullptr);
  });
  const auto photos = stored();
  ASSERT_EQ(photos.size(), 1u);
  const std::string full = lib(*photos[0]->filename());
  // The photo's own file (its derived pictures are made again whenever they are lost).
  ASSERT_EQ(steps.size(), 5u);
  const AtomicWriteStep order[] = {AtomicWriteStep::Create, AtomicWriteStep::Write, AtomicWriteStep::SyncFile,
                                   AtomicWriteStep::Rename, AtomicWriteStep::SyncFolder};
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].first, order[i]) << i;
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(steps[i].second.rfind(full + ".tmp.", 0), 0u) << steps[i].second;
  EXPECT_EQ(steps[3].second, full);
  EXPECT_EQ(steps[4].second, ImagePathHelper::photoLibraryPath());
  EXPECT_EQ(recordsAtFolderFlush, std::vector<size_t>{0}) << "the record was saved before its file's name was flushed";
  expectNothingLost();
}

// Each step in turn fails for the photo folder while an edit replaces a photo, a picked photo is
// copied in and a legacy photo is taken over.
TEST_F(AlbumDurableWrites, AFaultAtAnyStepOfAWriteLosesNothing) {
  onBackground([&] { album->syncSaveImage(picture(300, 200, 10), false, false, nullptr); });
  ASSERT_EQ(stored().size(), 1u);
  const std::string oldName = *stored()[0]->filename();
  const Data oldBytes = atest::fileBytes(lib(oldName));
  const std::string pickedURL = libraryPhoto("picked.jpg", 200, 150);
  auto picked = std::make_shared<ALAsset>(*ALAssetsLibrary::pathForAssetURL(pickedURL), pickedURL);

  for (AtomicWriteStep failing : {AtomicWriteStep::Create, AtomicWriteStep::Write, AtomicWriteStep::SyncFile,
                                  AtomicWriteStep::Rename, AtomicWriteStep::SyncFolder}) {
    SCOPED_TRACE("failing step " + std::to_string(static_cast<int>(failing)));
    auto failInLibrary = [failing](AtomicWriteStep step, const std::string& path) {
      return step != failing || !inLibrary(path);
    };
    const size_t before = stored().size();

    auto edit = picture(320, 240, 90, Dictionary{{kExtImageMetadataFileName, Value(oldName)}});
    onBackground([&] {
      AtomicWriteWatch watch(failInLibrary);
      album->syncSaveImage(edit, true, false, nullptr);
    });
    album->removeExpiredPhotos();
    EXPECT_EQ(stored().size(), before);
    EXPECT_EQ(atest::fileBytes(lib(oldName)), oldBytes) << "the replaced photo must stay whole";
    bool named = false;
    for (const auto& p : stored()) named = named || *p->filename() == oldName;
    EXPECT_TRUE(named) << "the record must still name the old photo";

    {
      AtomicWriteWatch watch(failInLibrary);
      EXPECT_EQ(album->saveToAlbumFolder("copy.jpg", picked), 0);
    }
    EXPECT_FALSE(exists(lib("copy.jpg")));

    // A take-over links the file; only its thumbnail, made here, is written. Either it is taken
    // over whole or it stays where it was.
    const std::string legacy = home->path() + "/legacy.jpg";
    const auto blue = static_cast<uint8_t>(100 + 30 * static_cast<int>(failing));  // a picture of its own
    ASSERT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(120, 80, blue)), legacy, false));
    const Data legacyBytes = atest::fileBytes(legacy);
    bool takenOver = false;
    onBackground([&] {
      AtomicWriteWatch watch(failInLibrary);
      takenOver = album->updateImageAtPath(legacy, std::nullopt, Date::date(), Dictionary());
    });
    EXPECT_TRUE(failing != AtomicWriteStep::SyncFolder || !takenOver) << "its new name was not flushed";
    EXPECT_EQ(stored().size(), before + (takenOver ? 1 : 0));
    bool inStore = false;
    for (const auto& p : stored()) inStore = inStore || atest::fileBytes(lib(*p->filename())) == legacyBytes;
    EXPECT_EQ(inStore, takenOver);
    EXPECT_EQ(atest::fileBytes(legacy), takenOver ? Data() : legacyBytes);
    fs::remove(legacy);
    expectNothingLost();
  }
}

// A replace is noted for the next start before its commit, and the note is on the disk by then
// (its file and its folder flushed): should the commit land and the power go before the album could
// read that it did, the start must still know either record may stand, or its clean-up sweeps the
// original the person believes untouched.
TEST_F(AlbumDurableWrites, AReplaceIsNotedOnTheDiskBeforeItsCommit) {
  onBackground([&] { album->syncSaveImage(picture(300, 200, 10), false, false, nullptr); });
  ASSERT_EQ(stored().size(), 1u);
  const std::string original = *stored()[0]->filename();
  const std::string note =
      stringByAppendingPathComponent(applicationDocumentsPath().value_or(documentsDirectory()), "PhotoLibrary.unsettled");
  std::vector<std::pair<AtomicWriteStep, std::string>> steps;
  auto edit = picture(320, 240, 90, Dictionary{{kExtImageMetadataFileName, Value(original)}});
  onBackground([&] {
    // Listing a store step shows the store's own flushes; none is refused.
    AtomicWriteWatch watch(
        [&](AtomicWriteStep step, const std::string& path) {
          steps.emplace_back(step, path);
          return true;
        },
        {{AtomicWriteStep::StoreSync, EIO}});
    album->syncSaveImage(edit, true, false, nullptr);
  });
  ASSERT_EQ(stored().size(), 1u);
  ASSERT_NE(*stored()[0]->filename(), original);
  auto firstOf = [&](AtomicWriteStep step, auto&& onPath) {
    for (size_t i = 0; i < steps.size(); ++i)
      if (steps[i].first == step && onPath(steps[i].second)) return i;
    return steps.size();
  };
  const size_t commit = firstOf(AtomicWriteStep::StoreSync, [](const std::string&) { return true; });
  ASSERT_LT(commit, steps.size()) << "the store's commit was not seen";
  const size_t noteFlushed = firstOf(AtomicWriteStep::SyncFile, [&](const std::string& p) { return p.rfind(note, 0) == 0; });
  const size_t noteNamed = firstOf(AtomicWriteStep::Rename, [&](const std::string& p) { return p == note; });
  const size_t folderFlushed = firstOf(AtomicWriteStep::SyncFolder, [&](const std::string& p) { return p == stringByDeletingLastPathComponent(note); });
  EXPECT_LT(noteFlushed, noteNamed) << "the note's bytes were not flushed before it took its name";
  EXPECT_LT(noteNamed, commit) << "the note was not in place before the commit";
  EXPECT_LT(folderFlushed, commit) << "the note's name was not flushed before the commit";
  EXPECT_GT(folderFlushed, noteNamed);
}
