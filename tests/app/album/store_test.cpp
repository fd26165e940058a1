// Saving into the photo store: camera shots, edits, collages, HDR series, overwrite, record
// completion and the album the application delegate hands out.
#include "album_test_support.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "platform/foundation/Bundle.h"

#include <sqlite3.h>

using namespace platform;
using atest::exists;
using atest::lib;
namespace fs = std::filesystem;

namespace {
// Drives an album controller through its saves and compares three results: the records that
// stored() returns, the files in the photo library directory and the outcome given to the caller's
// block. The helpers build the inputs: one exposure with ready JPEG bytes, a bare picture, or a
// two-exposure set. Most saves run inside onBackground, and the record is expected to be there as
// soon as that returns. What reaches the main context, the system library or a notice is checked
// only after the main loop has run or settle() has returned. Records pile up within one test, so
// later checks count from what is already stored.
class AlbumStore : public atest::AlbumFixture {
 protected:
  // The JPEG bytes are encoded here and travel with the exposure, so a test can compare the stored
  // file with them byte for byte.
  ExtImagePtr shot(int w, int h, Dictionary meta = {}) {
    auto img = ftest::gradientImage(w, h);
    auto exposure = std::make_shared<ExposedImage>(img, atest::jpegOf(img), nullptr, ExposurePlain);
    return std::make_shared<ExtImage>(std::vector<ExposedImagePtr>{exposure}, std::move(meta));
  }
  // Carries no exposure list and no JPEG bytes, unlike shot(), so a save has only the picture
  // itself to write from.
  ExtImagePtr picture(int w, int h, Dictionary meta = {}) {
    return std::make_shared<ExtImage>(ftest::gradientImage(w, h), nullptr, std::move(meta));
  }
  // Two exposures make this an HDR set for every save method. Neither has JPEG bytes (nullopt), so
  // a test that compares file contents has to build its own set.
  ExtImagePtr series(int w, int h) {
    return std::make_shared<ExtImage>(
        std::vector<ExposedImagePtr>{std::make_shared<ExposedImage>(ftest::flatImage(w, h, 200), std::nullopt, ExposureBright),
                                     std::make_shared<ExposedImage>(ftest::flatImage(w, h, 40), std::nullopt, ExposureDark)},
        Dictionary());
  }
  // Makes the store itself refuse (or take again) every new photo record, through a second
  // connection.
  void refuseNewRecordsInStore(bool refuse) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home->documents() + "/CoreDataAlbum.CDAStore").c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    // The trigger becomes part of the database file's schema, so it also binds the album's own
    // connection, and it lasts until dropped. Calls must therefore come in pairs, true and then
    // false: creating it twice or dropping it when absent is an SQL error. Only inserts into
    // ZPHOTO_V1 abort; updates of existing rows still pass.
    const int rc = sqlite3_exec(db,
                                refuse ? "CREATE TRIGGER refuse_insert BEFORE INSERT ON ZPHOTO_V1 "
                                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                       : "DROP TRIGGER refuse_insert;",
                                nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    // sqlite3_exec allocates the message only on an error; sqlite3_free accepts the null left by a
    // success.
    sqlite3_free(err);
    sqlite3_close(db);
  }
  // Uses EXPECT because ASSERT cannot return from a function with a result. An empty store gives
  // null, so callers check the pointer before using it; with several records the first is returned
  // and the test is already marked failed.
  Photo_v1Ptr onlyRecord() {
    auto all = stored();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? nullptr : all.front();
  }
};
}  // namespace

// Derived pictures go to the disk unflushed: a power cut may leave them empty. An empty one is
// read as missing and made again from the photo, at its size; no temporary file stays behind.
TEST_F(AlbumStore, DerivedPicturesLeftEmptyAreMadeAgainFromThePhoto) {
  UIDeviceHardware::setPlatformForTesting("iPhone4,1");
  onBackground([&] { album->saveImage(shot(1280, 960), false, false, nullptr); });
  auto p = onlyRecord();
  ASSERT_TRUE(p);
  const std::string name = *p->filename();
  for (auto& e : fs::directory_iterator(ImagePathHelper::photoLibraryPath()))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
  // Cutting the files to zero bytes keeps their names in place, so a check for mere existence
  // would still accept them. The ASSERT comes first because resize_file throws on a missing file.
  for (const std::string& f : {"SMALL_" + name, "OBSCURE_" + name}) {
    ASSERT_TRUE(exists(lib(f))) << f;
    fs::resize_file(lib(f), 0);
  }
  // 1280x960 scaled to a width of 600 has the factor 0.46875, and 960 * 0.46875 = 450.
  auto small = ImagePathHelper::fullScreenImageOfPhoto(p.get());
  EXPECT_EQ(ftest::pixelWidth(small), 600);
  EXPECT_EQ(ftest::pixelHeight(small), 450);
  // At a width of 150 the height is 960 * 150 / 1280 = 112.5, which is expected rounded up to 113.
  auto grid = ImagePathHelper::thumbImageOfPhto(p.get());
  EXPECT_EQ(ftest::pixelWidth(grid), 150);
  EXPECT_EQ(ftest::pixelHeight(grid), 113);
  // What was made again replaces the empty files, so it is not made again at every showing.
  platform::dispatchWaitIdle();
  for (const std::string& f : {"SMALL_" + name, "OBSCURE_" + name}) EXPECT_GT(fs::file_size(lib(f)), 0u) << f;
  UIDeviceHardware::setPlatformForTesting("");
}

TEST_F(AlbumStore, CameraShotKeepsItsJpegBytesAndIsStoredBeforeTheCallerGoesOn) {
  Dictionary gps{{"Latitude", Value(51.5)}, {"Longitude", Value(-0.12)}};
  auto image = shot(640, 480, Dictionary{{"PixelWidth", Value(640)}, {"PixelHeight", Value(480)}, {"{GPS}", Value(gps)}});
  // Copied before the save, so the later comparison is with what the caller handed in and not with
  // anything the save may have changed.
  const Data bytes = *image->images()[0]->jpegRepresentation();
  int completions = 0;
  size_t recordsAtCompletion = 0;
  onBackground([&] {
    album->saveImage(image, true, false, [&](const AlbumSaveOutcome& o) {
      EXPECT_TRUE(o.saved) << o.reason;
      ++completions;
      // Counted inside the block, which shows that the record can already be read at the moment
      // the caller is told, not merely some time afterwards.
      recordsAtCompletion = stored().size();
    });
  });
  // Read with no run of the main loop in between, so a completion that was merely queued for later
  // would show up here as 0.
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(recordsAtCompletion, 1u);
  auto p = onlyRecord();
  ASSERT_TRUE(p);
  std::string name = *p->filename();
  EXPECT_EQ(atest::fileBytes(lib(name)), bytes);
  EXPECT_TRUE(exists(lib("OBSCURE_" + name)));
  EXPECT_TRUE(exists(lib("SMALL_" + name)));
  EXPECT_EQ(p->pixelwidth().doubleValue(), 640);
  EXPECT_EQ(p->pixelheight().doubleValue(), 480);
  EXPECT_EQ(p->cofilecount().integerValue(), 1);
  // The metadata above gives no DPI, so the record falls back to 72.
  EXPECT_EQ(p->dpiwidth().doubleValue(), 72);
  EXPECT_TRUE(p->isValidGPS());
  EXPECT_EQ(p->creationday().stringValue(), album->formattedCreationDay(*p->creationdate().date()));
  // The save writes the new name back into the caller's image. A later overwrite finds its record
  // through this key, so an image without it could not replace its own photo.
  EXPECT_EQ(image->metaData().get(kExtImageMetadataFileName)->stringValue(), name);
  // The main context hears of it on the main thread.
  RunLoop::main().runUntil([&] { return album->photos().size() == 1; }, 10);
  EXPECT_EQ(album->photos().size(), 1u);
}

// However a save ends, its caller hears it exactly once: the count is read only after the save
// queue and the main loop have run out, so a late second call would be seen, and a missing one
// (the caller waiting on it forever) too.
TEST_F(AlbumStore, EverySaveTellsItsOutcomeExactlyOnceHoweverItEnds) {
  // Rejected means the input was refused and sets told.rejected. Failed means the store refused
  // the record, and leaves both saved and rejected false.
  enum class Ends { Saved, Rejected, Failed };
  using Save = std::function<void(AlbumViewController&, AlbumSaveOutcomeBlock)>;
  // These wrappers give the save methods one common shape, so a single loop can run them all. The
  // image is captured by value, and the shared pointer keeps it alive until the save has run.
  auto saveImage = [](ExtImagePtr image) -> Save {
    return [image](AlbumViewController& a, AlbumSaveOutcomeBlock o) { a.saveImage(image, false, false, std::move(o)); };
  };
  auto syncSaveImage = [](ExtImagePtr image) -> Save {
    return [image](AlbumViewController& a, AlbumSaveOutcomeBlock o) { a.syncSaveImage(image, false, false, std::move(o)); };
  };
  auto saveHDRImage = [](ExtImagePtr image) -> Save {
    return [image](AlbumViewController& a, AlbumSaveOutcomeBlock o) { a.saveHDRImage(image, std::move(o)); };
  };
  auto saveCollagedImage = [](UIImagePtr image) -> Save {
    return [image](AlbumViewController& a, AlbumSaveOutcomeBlock o) { a.saveCollagedImage(image, false, std::move(o)); };
  };
  // A valid ExtImage with nothing in it, which tests a different check from the null pointer case.
  const auto noPicture = std::make_shared<ExtImage>(nullptr, nullptr, Dictionary());
  struct Case {
    const char* name;
    Save save;
    bool refuseStore;
    Ends ends;
  } cases[] = {
      {"saveImage, null image", saveImage(nullptr), false, Ends::Rejected},
      {"saveImage, no picture", saveImage(noPicture), false, Ends::Rejected},
      {"saveImage, HDR set", saveImage(series(64, 48)), false, Ends::Saved},
      {"saveImage, refused store", saveImage(shot(64, 48)), true, Ends::Failed},
      {"saveImage, stored", saveImage(shot(64, 48)), false, Ends::Saved},
      {"syncSaveImage, null image", syncSaveImage(nullptr), false, Ends::Rejected},
      {"syncSaveImage, too wide", syncSaveImage(picture(4501, 10)), false, Ends::Rejected},
      {"syncSaveImage, HDR set", syncSaveImage(series(64, 48)), false, Ends::Saved},
      {"syncSaveImage, refused store", syncSaveImage(picture(64, 48)), true, Ends::Failed},
      {"syncSaveImage, stored", syncSaveImage(picture(64, 48)), false, Ends::Saved},
      {"saveHDRImage, null image", saveHDRImage(nullptr), false, Ends::Rejected},
      {"saveHDRImage, one exposure", saveHDRImage(shot(64, 48)), false, Ends::Rejected},
      {"saveHDRImage, refused store", saveHDRImage(series(64, 48)), true, Ends::Failed},
      {"saveHDRImage, stored", saveHDRImage(series(64, 48)), false, Ends::Saved},
      {"saveCollagedImage, null image", saveCollagedImage(nullptr), false, Ends::Rejected},
      {"saveCollagedImage, too wide", saveCollagedImage(ftest::gradientImage(4501, 10)), false, Ends::Rejected},
      {"saveCollagedImage, refused store", saveCollagedImage(ftest::gradientImage(64, 48)), true, Ends::Failed},
      {"saveCollagedImage, stored", saveCollagedImage(ftest::gradientImage(64, 48)), false, Ends::Saved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, because the saved cases leave their records and files behind for
    // the following ones.
    const size_t recordsBefore = stored().size(), filesBefore = atest::albumFiles();
    if (c.refuseStore) refuseNewRecordsInStore(true);
    // Atomic because the block may be called from a thread other than the one that reads the
    // count.
    std::atomic<int> calls{0};
    AlbumSaveOutcome told;
    onBackground([&] {
      c.save(*album, [&](const AlbumSaveOutcome& o) {
        // Keeps the first outcome only, so a wrong second call shows in the count without hiding
        // what was reported first.
        if (++calls == 1) told = o;
      });
    });
    // Must come before the trigger is dropped, so that work still queued meets the refusing store.
    // It also keeps a late call from reaching calls and told after this round has ended and they
    // are gone.
    settle();
    if (c.refuseStore) refuseNewRecordsInStore(false);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(told.saved, c.ends == Ends::Saved) << told.reason;
    EXPECT_EQ(told.rejected, c.ends == Ends::Rejected);
    if (c.ends != Ends::Saved) {
      EXPECT_FALSE(told.reason.empty());
      EXPECT_EQ(stored().size(), recordsBefore);
      // In the refused-store cases the failure comes from the record insert, so any picture files
      // written up to then have to be removed again.
      EXPECT_EQ(atest::albumFiles(), filesBefore) << "a save that ended unstored left files";
    } else {
      EXPECT_EQ(stored().size(), recordsBefore + 1);
    }
  }
  // A null outcome is allowed wherever a save ends.
  onBackground([&] {
    // These four cover both kinds of ending: the first two are rejected, the last two are stored.
    album->saveImage(nullptr, false, false, nullptr);
    album->syncSaveImage(picture(4501, 10), false, false, nullptr);
    album->saveHDRImage(series(32, 24), nullptr);
    album->saveCollagedImage(ftest::gradientImage(32, 24), false, nullptr);
  });
  settle();
}

TEST_F(AlbumStore, EditsOutsideTheSizeLimitsAreRejectedWithTheirNotice) {
  // Both limits are inclusive: 4500 wide and 8000 high pass, one pixel more is refused. The other
  // side is kept small, so just one limit is tested at a time.
  struct Case {
    const char* name;
    int w, h;
    const char* notice;  // nullptr: saved
  } cases[] = {
      {"widest allowed", 4500, 2, nullptr},
      {"highest allowed", 2, 8000, nullptr},
      {"one pixel too wide", 4501, 100, "Width can't over 4500"},
      {"one pixel too high", 100, 8001, "Height can't over 8000"},
  };
  // Grows with each accepted case, since the store is not emptied between rounds; after the two
  // rejected ones it must still be 2.
  size_t expectedRecords = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int completions = 0;
    AlbumSaveOutcome told;
    onBackground([&] {
      album->syncSaveImage(picture(c.w, c.h), false, false, [&](const AlbumSaveOutcome& o) {
        ++completions;
        told = o;
      });
    });
    settle();
    if (!c.notice) ++expectedRecords;
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(told.saved, c.notice == nullptr);
    EXPECT_EQ(told.rejected, c.notice != nullptr);
    EXPECT_EQ(stored().size(), expectedRecords);
    if (c.notice) { EXPECT_TRUE(noticeShown(c.notice)); }
  }
}

TEST_F(AlbumStore, ARejectedEditStillReachesTheSystemLibraryWhenAsked) {
  AlbumSaveOutcome told;
  // The third argument asks for the copy in the system library. The width of 4501 makes the album
  // refuse the picture, so only that copy can succeed.
  onBackground([&] { album->syncSaveImage(picture(4501, 20), false, true, [&](const AlbumSaveOutcome& o) { told = o; }); });
  EXPECT_TRUE(told.rejected);
  EXPECT_FALSE(told.systemCopyMissing) << told.systemCopyReason;
  // The copy may show up after the save has returned, so the main loop runs until it is there, for
  // 20 seconds at most.
  RunLoop::main().runUntil([&] { return savedPhotosInLibrary().size() == 1; }, 20);
  EXPECT_EQ(savedPhotosInLibrary().size(), 1u);
  EXPECT_TRUE(stored().empty());
  // The directory may be absent, as nothing was stored, or present and empty; is_empty is asked
  // only when it exists, because it throws on a missing path.
  EXPECT_FALSE(exists(ImagePathHelper::photoLibraryPath()) && !fs::is_empty(ImagePathHelper::photoLibraryPath()));
}

TEST_F(AlbumStore, CollageWithoutPixelMetadataTakesItsSizeFromThePictureAndIsShown) {
  bool finished = false;
  onBackground([&] { album->saveCollagedImage(ftest::gradientImage(300, 200), false, [&](const AlbumSaveOutcome& o) { finished = o.saved; }); });
  EXPECT_TRUE(finished);
  auto p = onlyRecord();
  ASSERT_TRUE(p);
  // No metadata was passed at all, so 300x200 can only come from the picture.
  EXPECT_EQ(p->pixelwidth().doubleValue(), 300);
  EXPECT_EQ(p->pixelheight().doubleValue(), 200);
  EXPECT_EQ(p->orientation().integerValue(), 0);
  RunLoop::main().runUntil([&] { return album->photos().size() == 1; }, 10);
  EXPECT_EQ(album->photos().size(), 1u) << "the album's size filter hides the collage";
  bool rejectedFinished = false;
  onBackground([&] { album->saveCollagedImage(ftest::gradientImage(4501, 10), false, [&](const AlbumSaveOutcome& o) { rejectedFinished = o.rejected; }); });
  EXPECT_TRUE(rejectedFinished);
}

TEST_F(AlbumStore, LongCollagesKeepSixHundredOnTheirShortSide) {
  // The short side goes from 1000 to 600, a factor of 0.6, so the long side becomes 5000 * 0.6 =
  // 3000.
  EXPECT_EQ(ftest::pixelWidth(AlbumViewController::fullScreenImageForCollageWidthImage(ftest::gradientImage(5000, 1000))), 3000);
  EXPECT_EQ(ftest::pixelHeight(AlbumViewController::fullScreenImageForCollageHeightImage(ftest::gradientImage(1000, 5000))), 3000);
  EXPECT_EQ(AlbumViewController::fullScreenImageForCollageWidthImage(nullptr), nullptr);
  // Through a save (wider than 4500 is refused, so the long ones stand upright here).
  struct Case {
    int w, h, smallW, smallH;
  } cases[] = {{1000, 5000, 600, 3000}, {900, 4000, 169, 750}, {1200, 4400, 205, 750}, {4000, 900, 600, 135}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    onBackground([&] { album->saveCollagedImage(ftest::gradientImage(c.w, c.h), false, nullptr); });
    Photo_v1Ptr saved;
    // Earlier rounds leave their records behind, so the right one is picked by its pixel size,
    // which differs in every case.
    for (auto& p : stored())
      if (p->pixelwidth().doubleValue() == c.w && p->pixelheight().doubleValue() == c.h) saved = p;
    ASSERT_TRUE(saved);
    auto small = ImagePathHelper::imageOfFile(lib("SMALL_" + *saved->filename()));
    ASSERT_TRUE(small);
    // The tolerance of one pixel absorbs the rounding of widths such as 168.75 and 204.5.
    EXPECT_NEAR(ftest::pixelWidth(small), c.smallW, 1);
    EXPECT_NEAR(ftest::pixelHeight(small), c.smallH, 1);
  }
}

TEST_F(AlbumStore, OverwriteKeepsTheRecordAndExpiresTheOldNameOnlyOnceTheNewOneIsStored) {
  auto first = picture(200, 100,
                       Dictionary{{"PixelWidth", Value(200)}, {"PixelHeight", Value(100)}, {"DPIWidth", Value(300)}});
  onBackground([&] { album->syncSaveImage(first, false, false, nullptr); });
  auto original = onlyRecord();
  ASSERT_TRUE(original);
  const std::string oldName = *original->filename();
  // The primary key tells a reused row from one that was deleted and inserted again, which the
  // record count alone could not.
  const int64_t pk = original->objectID().primaryKey;
  EXPECT_TRUE(album->expiredPhotos().empty());

  Date when = Date::dateWithTimeIntervalSince1970(1.7e9);
  // The old file name in the metadata, together with the overwrite flag, selects the record to
  // reuse. The size differs from the first picture, so kept values can be told from new ones.
  auto edited = picture(400, 300, Dictionary{{kExtImageMetadataFileName, Value(oldName)},
                                             {kExtImageMetadataCreationDate, Value(when)}});
  onBackground([&] { album->syncSaveImage(edited, true, false, nullptr); });
  auto reused = onlyRecord();
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->objectID().primaryKey, pk);
  const std::string newName = *reused->filename();
  EXPECT_NE(newName, oldName);
  // The edit is 400x300, yet the record still says 200, because completing a record fills only
  // empty size fields. The creation date, in contrast, is taken from the edit's metadata.
  EXPECT_EQ(reused->pixelwidth().doubleValue(), 200) << "stored values are kept";
  EXPECT_EQ(reused->dpiwidth().doubleValue(), 300);
  EXPECT_EQ(reused->creationdate().date()->timeIntervalSince1970(), when.timeIntervalSince1970());
  EXPECT_EQ(album->expiredPhotos(), std::set<std::string>{oldName});
  EXPECT_TRUE(atest::filesOfRecordExist(*reused));

  // Until this call the old files stay on the disk; the overwrite only notes their name as
  // expired.
  album->removeExpiredPhotos();
  EXPECT_FALSE(exists(lib(oldName)));
  EXPECT_FALSE(exists(lib("SMALL_" + oldName)));
  EXPECT_TRUE(exists(lib("OBSCURE_" + oldName))) << "only the full, full-screen and thumbnail files go";
  EXPECT_TRUE(album->expiredPhotos().empty());
  EXPECT_TRUE(atest::filesOfRecordExist(*onlyRecord()));

  // No record of that name: a new record, and the name expires all the same.
  auto orphan = picture(50, 50, Dictionary{{kExtImageMetadataFileName, Value("gone.jpg")}});
  onBackground([&] { album->syncSaveImage(orphan, true, false, nullptr); });
  // One reused record plus the new one for the orphan makes two.
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_EQ(album->expiredPhotos(), std::set<std::string>{"gone.jpg"});
}

TEST_F(AlbumStore, CameraOverwriteMovesTheRecordToo) {
  onBackground([&] { album->saveImage(shot(64, 48, Dictionary{{"PixelWidth", Value(64)}, {"PixelHeight", Value(48)}}), false, false, nullptr); });
  const std::string oldName = *onlyRecord()->filename();
  // Overwrite goes through saveImage here, the camera's path, and not through syncSaveImage as in
  // the test before.
  onBackground([&] { album->saveImage(shot(64, 48, Dictionary{{kExtImageMetadataFileName, Value(oldName)}}), true, false, nullptr); });
  auto p = onlyRecord();
  ASSERT_TRUE(p);
  EXPECT_NE(*p->filename(), oldName);
  album->removeExpiredPhotos();
  // Had the record kept the old name, removing the expired files would have deleted the very
  // pictures it points to.
  EXPECT_TRUE(atest::filesOfRecordExist(*p)) << "the record must not name the expired files";
}

TEST_F(AlbumStore, HDRSeriesStoresTheLastExposureAsItsMainFile) {
  auto dark = ftest::flatImage(320, 240, 40, true), bright = ftest::flatImage(320, 240, 200, true);
  // The two exposures encode to different bytes, so the file comparisons below show which exposure
  // landed under which name.
  Data darkBytes = atest::jpegOf(dark), brightBytes = atest::jpegOf(bright);
  auto series = std::make_shared<ExtImage>(
      std::vector<ExposedImagePtr>{std::make_shared<ExposedImage>(bright, brightBytes, ExposureBright),
                                   std::make_shared<ExposedImage>(dark, darkBytes, ExposureDark)},
      Dictionary{{"PixelWidth", Value(320)}, {"PixelHeight", Value(240)}});
  std::atomic<int> completions{0};
  // Called straight from the test's own thread, so the main loop has to run until the block has
  // been called.
  album->saveImage(series, false, false, [&](const AlbumSaveOutcome&) { ++completions; });
  RunLoop::main().runUntil([&] { return completions.load() == 1; }, 30);
  ASSERT_EQ(completions.load(), 1);
  auto p = onlyRecord();
  ASSERT_TRUE(p);
  const std::string n = *p->filename();
  EXPECT_EQ(p->cofilecount().integerValue(), 2);
  // The dark exposure is last in the list and gets the plain name; the one before it is stored
  // under the CO_1_ prefix. Changing the order of the list changes which picture is the main file.
  EXPECT_EQ(atest::fileBytes(lib(n)), darkBytes);
  EXPECT_EQ(atest::fileBytes(lib("CO_1_" + n)), brightBytes);
  for (const std::string& f : {"THUMB_" + n, "THUMB_CO_1_" + n, "SYN_SMALL_" + n, "OBSCURE_" + n})
    EXPECT_TRUE(exists(lib(f))) << f;
  EXPECT_TRUE(savedPhotosInLibrary().empty()) << "HDR series never go to the system library";

  // One exposure is no series: nothing is done, and the caller hears it was refused.
  AlbumSaveOutcome told;
  // A default AlbumSaveOutcome is passed in as told, so the checks after settle() depend on the
  // block having really been called.
  album->saveHDRImage(std::make_shared<ExtImage>(dark, nullptr, Dictionary()), [&](const AlbumSaveOutcome& o) { told = o; });
  settle();
  EXPECT_TRUE(told.rejected);
  EXPECT_FALSE(told.saved);
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(AlbumStore, RecordCompletionFillsOnlyWhatIsMissing) {
  // The cases follow the order of the size sources. PixelWidth and PixelHeight win over the 5x5
  // picture, the Exif dimensions serve when those are absent, and the picture's own size comes
  // last. A PixelWidth of 0 counts as missing, so the third case ends at 7x9.
  struct Case {
    const char* name;
    Dictionary meta;
    UIImagePtr image;
    double w, h, dpi;
  } cases[] = {
      {"metadata size", Dictionary{{"PixelWidth", Value(10)}, {"PixelHeight", Value(20)}, {"DPIWidth", Value(150)}},
       ftest::gradientImage(5, 5), 10, 20, 150},
      {"exif size", Dictionary{{"{Exif}", Value(Dictionary{{"PixelXDimension", Value(30)}, {"PixelYDimension", Value(40)}})}},
       nullptr, 30, 40, 72},
      {"picture size", Dictionary{{"PixelWidth", Value(0)}}, ftest::gradientImage(7, 9), 7, 9, 72},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = album->createPhoto();
    album->completePhoto(*p, c.image, "n.jpg", 3, &c.meta);
    EXPECT_EQ(p->pixelwidth().doubleValue(), c.w);
    EXPECT_EQ(p->pixelheight().doubleValue(), c.h);
    EXPECT_EQ(p->dpiwidth().doubleValue(), c.dpi);
    // No case supplies a DPIHeight, so 72 is expected even where DPIWidth is 150.
    EXPECT_EQ(p->dpiheight().doubleValue(), 72);
    EXPECT_EQ(p->cofilecount().integerValue(), 3);
    EXPECT_EQ(*p->filename(), "n.jpg");
    EXPECT_FALSE(p->creationday().stringValue().empty());
  }
  // The opposite situation: the fields are already set, and the metadata offers other values for
  // each of them except the count, which comes as an argument. None may replace what is there.
  auto kept = album->createPhoto();
  kept->setPixelwidth(Value(1.0));
  kept->setPixelheight(Value(2.0));
  kept->setGps(Value(Dictionary{{"Latitude", Value(1.0)}, {"Longitude", Value(2.0)}}));
  kept->setCofilecount(Value(2));
  Dictionary other{{"PixelWidth", Value(99)}, {"PixelHeight", Value(99)},
                   {"{GPS}", Value(Dictionary{{"Latitude", Value(5.0)}, {"Longitude", Value(5.0)}})}};
  album->completePhoto(*kept, nullptr, "", 1, &other);
  EXPECT_EQ(kept->pixelwidth().doubleValue(), 1.0);
  EXPECT_EQ(kept->gps().get("Latitude")->doubleValue(), 1.0);
  EXPECT_EQ(kept->cofilecount().integerValue(), 2);
  // The records made here were never saved; the rollback drops them from the context.
  ctx->rollback();
}

TEST_F(AlbumStore, PhotoWithNoFileIsHandedOutOnce) {
  // With no placeholder in the store the search returns null.
  EXPECT_EQ(album->findPhotoWithNoFile(), nullptr);
  auto placeholder = album->createPhoto();
  placeholder->setFilename("QX_NOT_EXISTED");
  placeholder->setPixelwidth(Value(1.0));
  placeholder->setPixelheight(Value(1.0));
  placeholder->setCreationdate(Value(Date::date()));
  placeholder->setCreationday(Value("d"));
  NSError error;
  ASSERT_TRUE(ctx->save(&error));
  // Follows the save and precedes the search, so the fetched result is prepared with the
  // placeholder already stored.
  album->prepareFectedResult();
  auto found = album->findPhotoWithNoFile();
  ASSERT_EQ(found, placeholder);
  // Handing the record out renames it, and this is what makes the next search come back empty.
  // Without the rename two callers could be given the same record.
  EXPECT_EQ(*found->filename(), "QX_USED");
  EXPECT_EQ(album->findPhotoWithNoFile(), nullptr);
}

TEST_F(AlbumStore, LatestImageIsFetchedUntilOneIsSet) {
  EXPECT_EQ(album->latestImage(), nullptr);
  onBackground([&] { album->syncSaveImage(picture(120, 90), false, false, nullptr); });
  // The album's photo list follows the save through the main loop, so it has to hold the photo
  // before the latest image is asked for.
  RunLoop::main().runUntil([&] { return album->photos().size() == 1; }, 10);
  auto thumb = album->latestImage();
  ASSERT_TRUE(thumb);
  auto mine = ftest::gradientImage(8, 8);
  album->setLatestImage(mine);
  // Compares pointers: the image that was set comes back itself, not a fresh thumbnail of the
  // stored photo.
  EXPECT_EQ(album->latestImage(), mine);
  UIImagePtr fromElsewhere;
  onBackground([&] { fromElsewhere = album->latestImage(); });
  EXPECT_EQ(fromElsewhere, mine);
  // Null clears the set image, and the next call fetches from the album again, hence a picture
  // that is not null and not mine.
  album->setLatestImage(nullptr);
  EXPECT_TRUE(album->latestImage());
  EXPECT_NE(album->latestImage(), mine);
}

TEST_F(AlbumStore, TheApplicationDelegateHandsOutOneAlbumMadeOnTheMainThread) {
  auto app = std::make_shared<AppDelegate>();
  UIApplication::sharedApplication().setDelegate(app);
  // Atomic because the factory may run on another thread than the one asking for the album.
  std::atomic<int> made{0};
  std::atomic<bool> madeOnMain{false};
  AppDelegate::setAlbumViewControllerFactory([&](const std::string& nib) {
    ++made;
    madeOnMain = RunLoop::isMainThread();
    // rfind with position 0 can match only at the start, so this is a prefix test that lets a
    // suffix through.
    EXPECT_EQ(nib.rfind("AlbumViewController", 0), 0u);  // the short screen takes the -legacy twin
    return std::make_shared<AlbumViewController>(nib, ctx);
  });
  std::shared_ptr<AlbumViewController> fromCamera;
  // The first request comes from a background thread, so madeOnMain shows that the creation was
  // moved to the main thread and did not simply happen where it was asked for.
  onBackground([&] { fromCamera = AppDelegate::currentAlbumViewController(); });
  ASSERT_TRUE(fromCamera);
  EXPECT_TRUE(madeOnMain.load());
  EXPECT_EQ(AppDelegate::currentAlbumViewController(), fromCamera);
  EXPECT_EQ(AlbumPhotoStore::current(), fromCamera);
  // Three lookups, one of them through AlbumPhotoStore, must share a single creation.
  EXPECT_EQ(made.load(), 1);
  // The camera's calls reach it through the store's interface, a plain function as outcome.
  static std::atomic<int> plainCalls{0};
  // A member function of a local struct cannot use the automatic variables of the enclosing
  // function, which is why plainCalls is static.
  struct Plain {
    static void done(const AlbumSaveOutcome& o) { plainCalls += o.saved; }
  };
  onBackground([&] { AlbumPhotoStore::current()->saveImage(shot(32, 24), true, false, &Plain::done); });
  EXPECT_EQ(plainCalls.load(), 1);
  // The factory captures locals of this test by reference, so it must be taken out before they go
  // out of scope.
  AppDelegate::setAlbumViewControllerFactory(nullptr);
  UIApplication::sharedApplication().setDelegate(nullptr);
}

TEST_F(AlbumStore, OverwritesFromSeveralThreadsLoseNoExpiredName) {
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    // The widths run from 40 to 43, giving four separate records to overwrite.
    onBackground([&] { album->syncSaveImage(picture(40 + i, 30), false, false, nullptr); });
  }
  for (auto& p : stored()) names.push_back(*p->filename());
  ASSERT_EQ(names.size(), 4u);
  onBackground([&] {
    std::vector<std::thread> editors;
    for (const auto& n : names)
      editors.emplace_back([&, n] {
        // Each thread names a different old file, so the edits compete for the album's shared
        // state and not for one record.
        album->syncSaveImage(picture(50, 50, Dictionary{{kExtImageMetadataFileName, Value(n)}}), true, false, nullptr);
      });
    // Joined on the background thread and inside the block, so every edit has ended before the
    // checks and the main thread is not the one held up by the joins.
    for (auto& t : editors) t.join();
  });
  // Compares the whole set: an insertion lost between two threads would show as a missing name,
  // and its files would never be removed.
  EXPECT_EQ(album->expiredPhotos(), std::set<std::string>(names.begin(), names.end()));
  EXPECT_EQ(stored().size(), 4u) << "each edit replaced its own record";
  album->removeExpiredPhotos();
  // Run after the removal, so a record still pointing to an expired name would be found without
  // its files.
  for (auto& p : stored()) EXPECT_TRUE(atest::filesOfRecordExist(*p));
}
