// Import of picked photos, export to the system library, the progress strip and the legacy
// take-over.
#include <opencv2/core.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <cstring>
#include <random>

#include "album_test_support.h"
#include "app/album/AlbumFiles.h"
#include "support/descriptors.h"
#include "support/exif_segments.h"
#include "support/file_versions.h"
#include "support/heif_files.h"
#include "platform/graphics/OpenCV.h"
#include "platform/assets/ImageMetadata.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/alert.h"
#include "support/notices.h"

using namespace platform;
using atest::exists;
using atest::lib;
namespace fs = std::filesystem;

namespace {
class AlbumImportExport : public atest::AlbumFixture {
 protected:
  std::vector<AlbumViewController::ImportItem> urls(const std::vector<std::string>& list) {
    return {list.begin(), list.end()};
  }
  bool progressShown() { return album->exportProgressIndicator()->superview() != nullptr; }
  // The files (name, bytes) put into the library's Camera Roll and imported, none failing; the
  // records stored.
  std::vector<Photo_v1Ptr> importFiles(const std::vector<std::pair<std::string, Data>>& files) {
    std::vector<std::string> picked;
    for (const auto& [name, bytes] : files) {
      const std::string path = library + "/Camera Roll/" + name;
      EXPECT_TRUE(writeDataToFile(bytes, path, false));
      picked.push_back(ALAssetsLibrary::assetURLForPath(path));
    }
    onBackground([&] { album->importSelectedImages(urls(picked)); });
    EXPECT_EQ(album->lastImportFailureCount(), 0);
    return stored();
  }
  void waitProgressGone() { RunLoop::main().runUntil([&] { return !progressShown(); }, 10); }
  // The import's one notice tells one photo not imported, with the system's words for `error`; it is
  // read, closed and gone before the next case.
  void expectOneFailureToldWith(int error) { expectFailuresToldWith(error, 1); }
  // The same for `count` photos not imported.
  void expectFailuresToldWith(int error, int count) {
    const std::string told = NSLocalizedString("ImportError") +
                             stringWithFormat(NSLocalizedString("ImportNotWritten"), std::string(std::strerror(error))) +
                             "\n" +
                             (count == 1 ? NSLocalizedString("ImportFailedOne")
                                         : stringWithFormat(NSLocalizedString("ImportFailedCount"), count));
    std::vector<std::shared_ptr<QXAlertView>> shown;
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
      shown = noticetest::noticesOn(*window);
      return !shown.empty();
    }, 5));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->shownText(), told);
    waitProgressGone();
    if (shown[0]->showsAsAlert()) shown[0]->clickButtonAtIndex(0);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return !shown[0]->visible(); }, 30));
    RunLoop::main().runUntil([] { return false; }, 0.5);  // its fade
  }
};
}  // namespace

TEST_F(AlbumImportExport, ImportedAssetsKeepTheirBytesAndAreCountedOnTheBar) {
  std::vector<std::string> picked;
  for (int i = 0; i < 6; ++i) picked.push_back(libraryPhoto("p" + std::to_string(i) + ".jpg", 700 + i, 800, 20 * i));
  // A small one: its full-screen file is fitted, not the library's own copy.
  picked.push_back(libraryPhoto("small.jpg", 500, 800));
  onBackground([&] { album->importSelectedImages(urls(picked)); });
  EXPECT_EQ(album->lastImportFailureCount(), 0);
  EXPECT_EQ(album->exportProcessLabelIndicator->text(), "7 / 7");
  waitProgressGone();
  EXPECT_FALSE(progressShown());
  EXPECT_FALSE(album->isExclusiveTaskRuning());
  EXPECT_TRUE(album->fastImport());
  auto all = stored();
  ASSERT_EQ(all.size(), 7u);
  atest::Contents sources;
  for (const auto& u : picked) sources.insert(atest::fileBytes(*ALAssetsLibrary::pathForAssetURL(u)));
  const std::string today = album->formattedCreationDay(Date::date());
  for (const auto& p : all) {
    const std::string n = *p->filename();
    Data bytes = atest::fileBytes(lib(n));
    EXPECT_TRUE(sources.count(bytes)) << "the file's bytes are copied unchanged";
    EXPECT_EQ(p->size().integerValue(), static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(exists(lib("OBSCURE_" + n)));
    EXPECT_TRUE(exists(lib("SMALL_" + n)));
    EXPECT_EQ(p->orientation().integerValue(), 0);
    EXPECT_EQ(p->pixelheight().doubleValue(), 800);
    EXPECT_EQ(p->dpiwidth().doubleValue(), 72);
    EXPECT_EQ(p->creationday().stringValue(), today);
    if (p->pixelwidth().doubleValue() == 500) {
      auto small = ImagePathHelper::imageOfFile(lib("SMALL_" + n));
      EXPECT_EQ(ftest::pixelWidth(small), 469);  // 500 x 800 fitted into 600 x 750
    }
  }
  EXPECT_FALSE(fs::exists(ImagePathHelper::photoLibraryPath() + "/.import.") );
  RunLoop::main().runUntil([&] { return album->photos().size() == 7; }, 10);
  EXPECT_EQ(album->photos().size(), 7u);
}

// A picture whose top-left quarter is white and the rest dark, stored turned by `o`: a screen
// picture made the wrong way up differs from the library's own everywhere in that quarter.
UIImagePtr markedCorner(int w, int h, UIImageOrientation o) {
  auto cg = CGImage::create(w, h, true);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < w; ++x) row[x] = (x < w / 2 && y < h / 2) ? 0xFFFFFFFFu : 0xFF202830u;
  }
  return UIImage::imageWithCGImage(cg, 1.0, o);
}

double meanDifference(const UIImagePtr& a, const UIImagePtr& b) {
  const CGImage& x = *a->CGImage();
  const CGImage& y = *b->CGImage();
  double sum = 0;
  for (int r = 0; r < x.height(); ++r)
    for (int c = 0; c < x.width(); ++c)
      for (int k = 0; k < 3; ++k)
        sum += std::abs(int((x.pixel(c, r) >> (8 * k)) & 255) - int((y.pixel(c, r) >> (8 * k)) & 255));
  return sum / (3.0 * x.width() * x.height());
}

TEST_F(AlbumImportExport, ImportedScreenPicturesMatchTheLibrarysOwnWhateverTheirSizeAndOrientation) {
  struct Case {
    const char* file;
    int w, h;  // as stored
    UIImageOrientation o;
  } cases[] = {
      {"large.jpg", 3400, 2600, UIImageOrientationUp},       // decoded at a quarter
      {"tall.jpg", 1400, 1800, UIImageOrientationUp},        // at a half
      {"turned.jpg", 1800, 1400, UIImageOrientationRight},   // upright it is tall
      {"mirrored.jpg", 1800, 1400, UIImageOrientationDownMirrored},
      {"exact.jpg", 640, 480, UIImageOrientationUp},         // no reduction, no resize
  };
  std::vector<std::string> picked;
  for (const auto& c : cases) {
    std::string path = library + "/Camera Roll/" + c.file;
    ASSERT_TRUE(writeDataToFile(atest::jpegOf(markedCorner(c.w, c.h, c.o)), path, false));
    picked.push_back(ALAssetsLibrary::assetURLForPath(path));
  }
  onBackground([&] { album->importSelectedImages(urls(picked)); });
  EXPECT_EQ(album->lastImportFailureCount(), 0);
  auto all = stored();
  ASSERT_EQ(all.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].file);
    const std::string source = *ALAssetsLibrary::pathForAssetURL(picked[i]);
    Photo_v1Ptr record;
    for (const auto& p : all)
      if (atest::fileBytes(lib(*p->filename())) == atest::fileBytes(source)) record = p;
    ASSERT_TRUE(record);
    UIImagePtr expected = ALAssetRepresentation(source, picked[i]).fullScreenImage();
    if (cases[i].w < 600 || cases[i].h < 750) expected = ImagePathHelper::fullScreenImageForImage(expected);
    UIImagePtr small = ImagePathHelper::imageOfFile(lib("SMALL_" + *record->filename()));
    ASSERT_TRUE(small && expected);
    ASSERT_EQ(ftest::pixelWidth(small), ftest::pixelWidth(expected));
    ASSERT_EQ(ftest::pixelHeight(small), ftest::pixelHeight(expected));
    EXPECT_LT(meanDifference(small, expected), 6.0);
    EXPECT_TRUE(exists(lib("OBSCURE_" + *record->filename())));
  }
}

TEST_F(AlbumImportExport, AnAssetDeletedAfterPickingFailsAloneAndTheImportStillEnds) {
  std::string kept = libraryPhoto("kept.jpg", 640, 480);
  std::string gone = libraryPhoto("gone.jpg", 640, 480);
  fs::remove(*ALAssetsLibrary::pathForAssetURL(gone));
  onBackground([&] { album->importSelectedImages(urls({gone, kept})); }, 60);
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(album->lastImportFailureCount(), 1);
  RunLoop::main().runUntil([&] { return !notices().empty(); }, 5);
  EXPECT_TRUE(noticeShown("ImportError"));
  waitProgressGone();
  EXPECT_FALSE(progressShown()) << "the progress always goes";
}

// An import the disk refuses (full, read-only, failing) tells the system's reason in full, and leaves
// no file and no record.
TEST_F(AlbumImportExport, AnImportTheDiskRefusesIsToldWithTheSystemsReason) {
  struct Case {
    const char* name;
    AtomicWriteStep step;
    int error;
  };
  const Case cases[] = {{"disk full", AtomicWriteStep::Write, ENOSPC},
                        {"read-only folder", AtomicWriteStep::Rename, EROFS},
                        {"failing disk", AtomicWriteStep::SyncFile, EIO}};
  const std::string folder = ImagePathHelper::photoLibraryPath();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string picked = libraryPhoto("refused" + std::to_string(++n) + ".jpg", 640, 480);
    {
      const AtomicWriteStep refused = c.step;
      AtomicWriteWatch watch(
          AtomicWriteWatch::Reach::EveryThread,
          [&](AtomicWriteStep step, const std::string& path) { return !(step == refused && path.rfind(folder, 0) == 0); },
          {}, c.error);
      onBackground([&] { album->importSelectedImages(urls({picked})); }, 60);
    }
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(atest::albumFiles(), 0u);
    expectOneFailureToldWith(c.error);
  }
}

// Three photos imported at once, two of which the full disk refuses: the notice still gives the
// system's reason, with the count of both.
TEST_F(AlbumImportExport, TwoRefusedPhotosOfAnImportOfSeveralAreToldWithTheSystemsReason) {
  const std::string folder = ImagePathHelper::photoLibraryPath();
  std::vector<AlbumViewController::ImportItem> items;
  for (int i = 0; i < 3; ++i)
    items.emplace_back(libraryPhoto("twice" + std::to_string(i) + ".jpg", 640, 480, static_cast<uint8_t>(20 * i)));
  std::atomic<int> refused{0};
  {
    AtomicWriteWatch watch(
        AtomicWriteWatch::Reach::EveryThread,
        [&](AtomicWriteStep step, const std::string& path) {
          if (step != AtomicWriteStep::Write || path.rfind(folder, 0) != 0) return true;
          return refused.fetch_add(1) >= 2;
        },
        {}, ENOSPC);
    onBackground([&] { album->importSelectedImages(items); }, 60);
  }
  settle();
  ASSERT_GE(refused.load(), 2);
  EXPECT_EQ(album->lastImportFailureCount(), 2);
  EXPECT_EQ(stored().size(), 1u);
  expectFailuresToldWith(ENOSPC, 2);
}

// Three photos imported at once, through the picker's asset addresses and through the selection
// tray's pictures: whichever file or store call of one of them the disk refuses once, the notice
// gives the system's reason with the count, and the two others are imported.
TEST_F(AlbumImportExport, ARefusedCallOfAnImportOfSeveralIsToldWithTheSystemsReason) {
  struct Case {
    const char* name;
    AtomicWriteStep step;
    int error;
    const char* pathHas;  // the refused call's path holds this
    bool assetsOnly;      // the tray's own obscure picture is optional: its refusal fails nothing
  };
  const Case cases[] = {
      {"copy written, disk full", AtomicWriteStep::Write, ENOSPC, "", false},
      {"copy flushed, failing disk", AtomicWriteStep::SyncFile, EIO, "", false},
      {"copy named, failing disk", AtomicWriteStep::Rename, EIO, "", false},
      {"obscure picture written, disk full", AtomicWriteStep::Write, ENOSPC, "OBSCURE_", true},
      {"record's journal, disk full", AtomicWriteStep::StoreWrite, ENOSPC, "-wal", false},
      {"record's journal, failing disk", AtomicWriteStep::StoreWrite, EIO, "-wal", false},
  };
  const std::string folder = ImagePathHelper::photoLibraryPath();
  int n = 0;
  for (bool tray : {false, true}) {
    for (const Case& c : cases) {
      if (tray && c.assetsOnly) continue;
      SCOPED_TRACE(std::string(tray ? "tray: " : "picker: ") + c.name);
      std::vector<AlbumViewController::ImportItem> items;
      for (int i = 0; i < 3; ++i, ++n) {
        if (tray) items.emplace_back(MediaInfo{{UIImagePickerControllerOriginalImage,
                                                ftest::gradientImage(300, 200, static_cast<uint8_t>(20 * i))}});
        else items.emplace_back(libraryPhoto("several" + std::to_string(n) + ".jpg", 640, 480, static_cast<uint8_t>(20 * i)));
      }
      const size_t before = stored().size();
      std::atomic<int> refused{0};
      {
        const bool store = c.step == AtomicWriteStep::StoreWrite;
        AtomicWriteWatch watch(
            AtomicWriteWatch::Reach::EveryThread,
            [&](AtomicWriteStep step, const std::string& path) {
              if (step != c.step || (!store && path.rfind(folder, 0) != 0) || path.find(c.pathHas) == std::string::npos)
                return true;
              return refused.fetch_add(1) > 0;
            },
            std::vector<AtomicWriteWatch::Refusal>{{c.step, c.error}}, c.error);
        onBackground([&] { album->importSelectedImages(items); }, 60);
      }
      settle();
      ASSERT_GE(refused.load(), 1);
      EXPECT_EQ(album->lastImportFailureCount(), 1);
      EXPECT_EQ(stored().size(), before + 2);
      expectOneFailureToldWith(c.error);
    }
  }
}

// A picked photo whose header and end are whole but whose middle is damaged is found out when
// its screen picture is made: it fails alone and leaves no file and no record; a PNG imports.
TEST_F(AlbumImportExport, APickedPhotoThatDoesNotDecodeIsNotImported) {
  const std::string good = libraryPhoto("good.jpg", 900, 700);
  const std::string source = library + "/Camera Roll/damaged.jpg";
  Data damaged = atest::jpegOf(ftest::gradientImage(900, 700, 40));
  damaged.resize(damaged.size() * 2 / 3);
  damaged.insert(damaged.end(), {0xFF, 0xD9});
  ASSERT_TRUE(writeDataToFile(damaged, source, false));
  const std::string png = library + "/Camera Roll/screen.png";
  ASSERT_TRUE(writeDataToFile(*UIImagePNGRepresentation(ftest::gradientImage(640, 960, 90)), png, false));
  onBackground([&] {
    album->importSelectedImages(urls({ALAssetsLibrary::assetURLForPath(source), good, ALAssetsLibrary::assetURLForPath(png)}));
  }, 60);
  EXPECT_EQ(album->lastImportFailureCount(), 1);
  auto all = stored();
  ASSERT_EQ(all.size(), 2u);
  for (const auto& p : all) {
    EXPECT_NE(atest::fileBytes(lib(*p->filename())), damaged);
    EXPECT_TRUE(exists(lib("SMALL_" + *p->filename())));
  }
  size_t files = 0;
  for (auto& e : fs::directory_iterator(ImagePathHelper::photoLibraryPath()))
    if (e.is_regular_file()) ++files;
  EXPECT_EQ(files, 2u * 3) << "each imported photo with its two derived pictures, nothing of the damaged one";
  RunLoop::main().runUntil([&] { return !notices().empty(); }, 5);
  EXPECT_TRUE(noticeShown("ImportError"));
  EXPECT_TRUE(noticeShown("ImportFailedOne")) << "one photo failed, and the notice says so in the singular";
}

TEST_F(AlbumImportExport, TheCopyIsWholeOrNothing) {
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  // Nine MiB and one byte: ten reads, every byte.
  std::string big = library + "/Camera Roll/big.bin";
  Data payload(9 * 1048576 + 1);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + (i >> 20));
  ASSERT_TRUE(writeDataToFile(payload, big, false));
  auto asset = std::make_shared<ALAsset>(big, ALAssetsLibrary::assetURLForPath(big));
  EXPECT_EQ(album->saveToAlbumFolder("big.jpg", asset), static_cast<long long>(payload.size()));
  EXPECT_EQ(atest::fileBytes(lib("big.jpg")), payload);
  // A source that has gone (or reads short) leaves nothing behind, not a truncated photo.
  fs::remove(big);
  EXPECT_EQ(album->saveToAlbumFolder("short.jpg", asset), 0);
  EXPECT_FALSE(exists(lib("short.jpg")));
  for (auto& e : fs::directory_iterator(ImagePathHelper::photoLibraryPath()))
    EXPECT_EQ(e.path().filename().string().find(".import."), std::string::npos) << e.path();
}

namespace {
// JPEGs of `pictures`, each padded with a comment segment after its start to one size: versions
// of a file that a size and a modification time cannot tell apart.
std::vector<Data> jpegsOfOneSize(const std::vector<UIImagePtr>& pictures, double quality = 0.9) {
  std::vector<Data> out;
  size_t size = 0;
  for (const auto& p : pictures) {
    out.push_back(atest::jpegOf(p, quality));
    size = std::max(size, out.back().size() + 4);
  }
  for (auto& jpeg : out) {
    const size_t pad = size - jpeg.size();
    EXPECT_LE(pad, 65537u) << "more than one comment segment holds";
    Data segment = {0xFF, 0xFE, static_cast<uint8_t>((pad - 2) >> 8), static_cast<uint8_t>(pad - 2)};
    segment.resize(pad, ' ');
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  }
  return out;
}

UIImagePtr noiseImage(int w, int h, unsigned variant) {
  auto cg = CGImage::create(w, h, true);
  uint32_t state = variant * 2654435761u + 1;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      row[x] = 0xFF000000u | (state >> 8);
    }
  }
  return UIImage::imageWithCGImage(cg);
}

// How a new version of a picked photo takes its name, its time put back.
const struct {
  const char* name;
  bool (*make)(const std::string& path, const std::vector<uint8_t>& bytes);
} kNewVersions[] = {{"renamed over", fversions::renameOverKeepingTime},
                    {"rewritten in place", fversions::rewriteInPlaceKeepingTime}};
}  // namespace

// A picked photo is copied from one opening of its file. Another file renamed over its name while
// it is copied leaves the copy the version opened, whole; a rewrite of the file itself in place
// fails the copy, which would hold the start of one version and the rest of another, and leaves
// nothing behind.
TEST_F(AlbumImportExport, APhotoChangedWhileItIsCopiedIsNeverStoredSpliced) {
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  const auto versions = jpegsOfOneSize({noiseImage(1400, 1000, 1), noiseImage(1400, 1000, 2)}, 0.95);
  ASSERT_GT(versions[0].size(), 1048576u + 65536u) << "the copy must take more than one read";
  const std::string path = library + "/Camera Roll/changing.jpg";
  for (const auto& way : kNewVersions) {
    SCOPED_TRACE(way.name);
    ASSERT_TRUE(writeDataToFile(versions[0], path, false));
    ASSERT_TRUE(fversions::waitForLaterChangeTime(path));
    auto asset = std::make_shared<ALAsset>(path, ALAssetsLibrary::assetURLForPath(path));
    bool replaced = false;
    long long copied = 0;
    {
      // The first write into the copy comes after the first read of the photo.
      AtomicWriteWatch watch([&](AtomicWriteStep step, const std::string&) {
        if (step == AtomicWriteStep::Write && !replaced) replaced = way.make(path, versions[1]);
        return true;
      });
      copied = album->saveToAlbumFolder("copy.jpg", asset);
    }
    ASSERT_TRUE(replaced);
    const bool renamedOver = way.make == fversions::renameOverKeepingTime;
    EXPECT_EQ(copied, renamedOver ? static_cast<long long>(versions[0].size()) : 0);
    EXPECT_EQ(exists(lib("copy.jpg")), renamedOver);
    if (renamedOver) {
      EXPECT_TRUE(atest::fileBytes(lib("copy.jpg")) == versions[0]) << "the copy is not the version opened";
    }
    fs::remove(lib("copy.jpg"));
    EXPECT_EQ(atest::albumFiles(), 0u);
  }
}

namespace {
// What a test does at the import's steps (album_files::checkpoint), while an ImportSteps lives.
std::function<void(const char*)> gAtImportStep;
void atImportStep(const char* point) {
  if (gAtImportStep) gAtImportStep(point);
}
struct ImportSteps {
  ImportSteps() { album_files::setCheckpointHookForTesting(&atImportStep); }
  ~ImportSteps() {
    album_files::setCheckpointHookForTesting(nullptr);
    gAtImportStep = nullptr;
  }
};
}  // namespace

// A picked photo replaced just after it was copied, of the same size and with its time put back:
// the album keeps the version it copied, and the screen and grid pictures it shows are made from
// that copy, not from the library's new file.
TEST_F(AlbumImportExport, AnImportedPhotoIsShownAsTheVersionItCopied) {
  // The copied version bluish, the next one reddish.
  const auto cg = [](uint32_t colour) {
    auto image = CGImage::create(640, 480, true);
    for (int y = 0; y < 480; ++y) std::fill_n(reinterpret_cast<uint32_t*>(image->row(y)), 640, colour);
    return UIImage::imageWithCGImage(image);
  };
  const auto versions = jpegsOfOneSize({cg(0xFF2030D0u), cg(0xFFD03020u)});
  ImportSteps steps;
  int n = 0;
  for (const auto& way : kNewVersions) {
    SCOPED_TRACE(way.name);
    const std::string path = library + "/Camera Roll/replaced" + std::to_string(++n) + ".jpg";
    ASSERT_TRUE(writeDataToFile(versions[0], path, false));
    std::atomic<bool> replaced{false};
    gAtImportStep = [&](const char* point) {
      if (std::strcmp(point, "import.copied") == 0 && !replaced) replaced = way.make(path, versions[1]);
    };
    const size_t before = stored().size();
    onBackground([&] { album->importSelectedImages(urls({ALAssetsLibrary::assetURLForPath(path)})); });
    gAtImportStep = nullptr;
    ASSERT_TRUE(replaced);
    EXPECT_EQ(album->lastImportFailureCount(), 0);
    auto all = stored();
    ASSERT_EQ(all.size(), before + 1);
    Photo_v1Ptr photo;
    for (const auto& p : all)
      if (atest::fileBytes(lib(*p->filename())) == versions[0]) photo = p;
    ASSERT_TRUE(photo) << "the stored photo is not the version copied";
    for (const char* prefix : {"SMALL_", "OBSCURE_"}) {
      SCOPED_TRACE(prefix);
      UIImagePtr shown = ImagePathHelper::imageOfFile(lib(prefix + *photo->filename()));
      ASSERT_TRUE(shown);
      const uint32_t middle = shown->CGImage()->pixel(shown->CGImage()->width() / 2, shown->CGImage()->height() / 2);
      EXPECT_GT(static_cast<int>(middle & 255), static_cast<int>((middle >> 16) & 255)) << "made from the new version";
    }
  }
}

namespace {
// The file at `path` rewritten through its own inode with `bytes` (as long as before), its times
// then put back by name, as a sync tool does.
bool rewriteInPlaceAndPutTimesBack(const std::string& path, const Data& bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  ok = ::close(fd) == 0 && ok;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return ok && ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

ino_t inodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}
}  // namespace

// A picked photo changed after the first chunk of its copy is stored only as one whole version of
// it. Rewritten in place (as long, new bytes), its times put back and then deleted, the copy
// would hold the old version's first MiB and the new one's rest: the photo fails and nothing of it
// stays. A change of its permissions, its times set anew, or another file renamed over one of its
// two names move its change time but not its bytes: read again through the same opening they are
// still the copy's, and the photo is imported whole.
TEST_F(AlbumImportExport, APhotoIsStoredOnlyAsOneWholeVersionOfItsFile) {
  const auto versions = jpegsOfOneSize({noiseImage(1400, 1000, 3), noiseImage(1400, 1000, 4)}, 0.95);
  ASSERT_GT(versions[0].size(), 1048576u + 65536u) << "the copy must take more than one read";
  const struct {
    const char* name;
    std::function<bool(const std::string& path)> change;
    bool imported;
  } cases[] = {
      {"rewritten in place, its times put back, deleted",
       [&](const std::string& path) { return rewriteInPlaceAndPutTimesBack(path, versions[1]) && ::unlink(path.c_str()) == 0; },
       false},
      {"its permissions changed", [](const std::string& path) { return ::chmod(path.c_str(), 0600) == 0; }, true},
      {"its times set anew", [](const std::string& path) { return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0; }, true},
      {"another file renamed over one of its two names",
       [&](const std::string& path) {
         return ::link(path.c_str(), (path + ".second").c_str()) == 0 && fversions::renameOverKeepingTime(path, versions[1]);
       },
       true},
  };
  ImportSteps steps;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = library + "/Camera Roll/changing" + std::to_string(++n) + ".jpg";
    ASSERT_TRUE(writeDataToFile(versions[0], path, false));
    std::atomic<bool> changed{false};
    gAtImportStep = [&](const char* point) {
      if (std::strcmp(point, "import.chunk") != 0 || changed) return;
      changed = fversions::waitForLaterChangeTime(path) && c.change(path);
    };
    const size_t before = stored().size();
    testing::internal::CaptureStderr();
    onBackground([&] { album->importSelectedImages(urls({ALAssetsLibrary::assetURLForPath(path)})); });
    const std::string log = testing::internal::GetCapturedStderr();
    gAtImportStep = nullptr;
    ASSERT_TRUE(changed);
    EXPECT_EQ(album->lastImportFailureCount(), c.imported ? 0 : 1);
    EXPECT_EQ(countOf(log, "changed while it was copied"), c.imported ? 0u : 1u) << log;
    auto all = stored();
    EXPECT_EQ(all.size(), before + (c.imported ? 1 : 0));
    if (c.imported) {
      Photo_v1Ptr photo;
      for (const auto& p : all)
        if (atest::fileBytes(lib(*p->filename())) == versions[0]) photo = p;
      EXPECT_TRUE(photo) << "the stored photo is not the version opened";
    }
    EXPECT_EQ(atest::albumFiles(), 3u * all.size()) << "each photo with its two derived pictures, nothing else";
  }
}

// Whatever another program puts under a picked photo's name after the library looked it up (here
// right as the lookup reads its header) is refused before a byte of it is copied, and the log says
// why: a sparse file of 2 GB that is no picture, read no further than its header and never written
// to the album; a named pipe, a folder, a link to a device, by their type.
TEST_F(AlbumImportExport, WhateverTakesThePhotosNameAfterTheLookupIsRefusedBeforeItIsCopied) {
  const std::string sparse = home->path() + "/sparse.bin";
  const struct {
    const char* name;
    std::function<bool(const std::string& path)> swap;
    const char* logged;
  } cases[] = {
      {"a sparse file of 2 GB",
       [&](const std::string& path) {
         const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
         const bool made = fd >= 0 && ::ftruncate(fd, 2LL << 30) == 0;
         if (fd >= 0) ::close(fd);
         return made && ::rename(sparse.c_str(), path.c_str()) == 0;
       },
       "is not a JPEG, PNG or HEIF picture"},
      {"a named pipe",
       [](const std::string& path) { return ::unlink(path.c_str()) == 0 && ::mkfifo(path.c_str(), 0644) == 0; },
       "is a named pipe, not a picture file"},
      {"a folder", [](const std::string& path) { return ::unlink(path.c_str()) == 0 && ::mkdir(path.c_str(), 0755) == 0; },
       "is a folder, not a picture file"},
      {"a link to a device",
       [](const std::string& path) { return ::unlink(path.c_str()) == 0 && ::symlink("/dev/null", path.c_str()) == 0; },
       "is a link to a device, not a picture file"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = libraryPhoto("swapped" + std::to_string(++n) + ".jpg", 64, 48);
    const std::string path = *ALAssetsLibrary::pathForAssetURL(url);
    struct stat original {};
    ASSERT_EQ(::stat(path.c_str(), &original), 0);
    std::atomic<bool> swapped{false};
    std::atomic<long long> readOfSwapped{0};
    ino_t swappedInode = 0;
    testing::internal::CaptureStderr();
    {
      FileReadWatch watch([&](int fd, size_t size, long long) {
        const ino_t reading = inodeOf(fd);
        if (!swapped && reading == original.st_ino) {
          swapped = c.swap(path);
          struct stat now {};
          if (::lstat(path.c_str(), &now) == 0) swappedInode = now.st_ino;
        } else if (swapped && reading == swappedInode) {
          // A copy of it would read on: it is cut short here rather than read for 2 GB.
          readOfSwapped += static_cast<long long>(size);
          if (readOfSwapped > (4 << 20)) return FileReadWatch::Answer::failed(EIO);
        }
        return FileReadWatch::Answer::read();
      });
      onBackground([&] { album->importSelectedImages(urls({url})); });
    }
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(swapped);
    EXPECT_EQ(album->lastImportFailureCount(), 1);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_LE(readOfSwapped.load(), 128 << 10) << "read past its header";
    EXPECT_TRUE(stored().empty());
    // Nothing was written to the album, not even for a moment: its folder holds no file and uses
    // no more of the disk than an empty folder.
    EXPECT_EQ(atest::albumFiles(), 0u);
    struct stat folder {};
    ASSERT_EQ(::stat(ImagePathHelper::photoLibraryPath().c_str(), &folder), 0);
    EXPECT_LT(folder.st_blocks * 512, 1 << 20);
    std::error_code ec;
    fs::remove_all(path, ec);
  }
}

// A copy whose last step fails (the flush or the rename of its temporary file) is logged as a
// copy that could not be stored, with the reason, not as one that could not be read whole.
TEST_F(AlbumImportExport, ACopyThatCannotBeStoredIsLoggedAsSuch) {
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  const std::string url = libraryPhoto("picked.jpg", 320, 240);
  auto asset = std::make_shared<ALAsset>(*ALAssetsLibrary::pathForAssetURL(url), url);
  for (AtomicWriteStep failing : {AtomicWriteStep::SyncFile, AtomicWriteStep::Rename}) {
    SCOPED_TRACE(static_cast<int>(failing));
    testing::internal::CaptureStderr();
    {
      AtomicWriteWatch watch([&](AtomicWriteStep step, const std::string&) { return step != failing; });
      EXPECT_EQ(album->saveToAlbumFolder("copy.jpg", asset), 0);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("the copy of picked.jpg could not be stored: Input/output error"), std::string::npos) << log;
    EXPECT_EQ(log.find("copied whole"), std::string::npos) << log;
    EXPECT_EQ(atest::albumFiles(), 0u);
  }
}

// Network and user-space file systems interrupt reads (EINTR) and answer them in part: played here
// by the read watch, every other read interrupted and the rest cut short at random. Forty photos
// are listed and imported all the same, each whole, with its size and metadata.
TEST_F(AlbumImportExport, FortyPhotosAreListedAndImportedThoughReadsAreInterruptedAndShort) {
  std::vector<std::string> picked;
  std::vector<Data> sources;
  for (int i = 0; i < 40; ++i) {
    const Data jpeg = writeImageMetadata(
        atest::jpegOf(noiseImage(360 + i, 240, 10 + static_cast<unsigned>(i))),
        Value(Dictionary{{"Orientation", Value(6)}, {"{TIFF}", Value(Dictionary{{"Model", Value("Interrupted")}})}}));
    const std::string path = library + "/Camera Roll/IMG_" + std::to_string(1000 + i) + ".JPG";
    ASSERT_TRUE(writeDataToFile(jpeg, path, false));
    picked.push_back(ALAssetsLibrary::assetURLForPath(path));
    sources.push_back(jpeg);
  }
  ASSERT_GT(sources.front().size(), 65536u) << "the pixels must lie past the first bytes read";
  std::mt19937 rng(61);
  long long calls = 0, interrupted = 0, cut = 0;
  FileReadWatch watch([&](int, size_t size, long long) {
    if (++calls % 2 == 1) {
      ++interrupted;
      return FileReadWatch::Answer::interrupted();
    }
    if (size < 2 || rng() % 2 == 0) return FileReadWatch::Answer::read();
    ++cut;
    return FileReadWatch::Answer::shortened(1 + rng() % (size - 1));
  });
  auto assets = std::make_shared<ALAssetsLibrary>();
  long listed = -1;
  bool ended = false;
  assets->enumerateGroupsWithTypes(ALAssetsGroupAll, [&](std::shared_ptr<ALAssetsGroup> g, bool*) {
    if (!g) ended = true;
    else if (g->name() == "Camera Roll") listed = g->numberOfAssets();
  }, nullptr);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return ended; }, 60));
  EXPECT_EQ(listed, 40);

  onBackground([&] { album->importSelectedImages(urls(picked)); }, 120);
  EXPECT_EQ(album->lastImportFailureCount(), 0);
  auto all = stored();
  ASSERT_EQ(all.size(), 40u);
  atest::Contents copies;
  for (const auto& p : all) {
    const Data bytes = atest::fileBytes(lib(*p->filename()));
    copies.insert(bytes);
    EXPECT_EQ(p->size().integerValue(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(p->pixelheight().doubleValue(), 240);
    EXPECT_EQ(p->tiff().get("Model")->stringValue(), "Interrupted");
    EXPECT_TRUE(exists(lib("SMALL_" + *p->filename())));
  }
  EXPECT_EQ(copies, atest::Contents(sources.begin(), sources.end())) << "every photo, whole";
  EXPECT_GT(interrupted, 100);
  EXPECT_GT(cut, 50);
}

namespace {
// A camera's photo with what an import must keep of it: its capture date, camera model, position
// and resolution.
Data cameraPhotoWithMetadata() {
  return writeImageMetadata(
      atest::jpegOf(noiseImage(400, 300, 65)),
      Value(Dictionary{{"DPIWidth", Value(300.0)},
                       {"DPIHeight", Value(300.0)},
                       {"{Exif}", Value(Dictionary{{"DateTimeOriginal", Value("2024:07:07 10:00:00")}})},
                       {"{TIFF}", Value(Dictionary{{"Model", Value("Camera")}})},
                       {"{GPS}", Value(Dictionary{{"Latitude", Value(46.5)}, {"Longitude", Value(6.625)}})}}));
}

// Whether a record holds all of cameraPhotoWithMetadata's.
::testing::AssertionResult keepsWhatTheCameraWrote(const Photo_v1& p) {
  const Value exif = p.exif(), tiff = p.tiff(), gps = p.gps();
  const Value* date = exif.get("DateTimeOriginal");
  const Value* model = tiff.get("Model");
  const Value* latitude = gps.get("Latitude");
  if (!date || date->stringValue() != "2024:07:07 10:00:00") return ::testing::AssertionFailure() << "no capture date";
  if (!model || model->stringValue() != "Camera") return ::testing::AssertionFailure() << "no camera model";
  if (!latitude || std::fabs(latitude->doubleValue() - 46.5) > 1e-4) return ::testing::AssertionFailure() << "no position";
  if (p.dpiwidth().doubleValue() != 300) return ::testing::AssertionFailure() << "no resolution";
  return ::testing::AssertionSuccess();
}

// The file a descriptor reads, its links resolved.
std::string pathOfDescriptor(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}
}  // namespace

// The Exif block of the album's copy cannot be read (EIO, as a failing disk or a dropped mount
// answers): the photo is not stored without its capture date, model, position and resolution. It
// fails as any photo whose read failed: no record, no file left, the failure counted and shown,
// and the log says which file could not be read and why. Read again once reads work, it imports
// with all of it.
TEST_F(AlbumImportExport, AFailedReadOfTheExifBlockFailsThePhotoAndSaysWhy) {
  const Data photo = cameraPhotoWithMetadata();
  std::string why;
  const auto header = readPictureBytes(photo.data(), photo.size(), &why);
  ASSERT_TRUE(header && header->exifLength > 0) << why;
  const std::string path = library + "/Camera Roll/IMG_0065.JPG";
  ASSERT_TRUE(writeDataToFile(photo, path, false));
  const std::string url = ALAssetsLibrary::assetURLForPath(path);
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  const std::string albumFolder = fs::canonical(ImagePathHelper::photoLibraryPath()).string() + "/";
  int failedReads = 0;
  std::string failedPath;
  testing::internal::CaptureStderr();
  {
    FileReadWatch watch([&](int fd, size_t asked, long long offset) {
      if (offset != header->exifOffset || static_cast<long long>(asked) != header->exifLength)
        return FileReadWatch::Answer::read();
      const std::string reading = pathOfDescriptor(fd);
      if (reading.rfind(albumFolder, 0) != 0) return FileReadWatch::Answer::read();
      failedPath = reading;
      ++failedReads;
      return FileReadWatch::Answer::failed(EIO);
    });
    onBackground([&] { album->importSelectedImages(urls({url})); });
  }
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(failedReads, 1) << "the copy's Exif block is read once";
  EXPECT_EQ(album->lastImportFailureCount(), 1);
  EXPECT_TRUE(stored().empty()) << "stored without the metadata it carries";
  EXPECT_EQ(atest::albumFiles(), 0u);
  RunLoop::main().runUntil([&] { return !notices().empty(); }, 5);
  EXPECT_TRUE(noticeShown("ImportError"));
  EXPECT_TRUE(noticeShown("ImportFailedOne"));
  EXPECT_NE(log.find("import: the metadata of the album's copy " + failedPath +
                     " of IMG_0065.JPG cannot be read: the file cannot be read (Input/output error)"),
            std::string::npos)
      << log;

  onBackground([&] { album->importSelectedImages(urls({url})); });
  EXPECT_EQ(album->lastImportFailureCount(), 0);
  auto all = stored();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(keepsWhatTheCameraWrote(*all.front()));
}

// Every read an import makes of a photo (the lookup's look at its header, the library file's
// header and bytes, the album copy's header, metadata and pixels), failed in turn (EIO) or cut
// short (the end of the file before its size): the photo is never stored without what it carries.
// It fails with nothing left of it, and the log says what happened where: that the file could not
// be read (never that it is no picture, does not decode or is gone), naming the album's copy by
// its own path when the read was of the copy, and the library's file by its name otherwise.
TEST_F(AlbumImportExport, EveryFailedReadOfAnImportFailsItsPhotoAndIsLoggedAsWhatItIs) {
  const Data photo = cameraPhotoWithMetadata();
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  const std::string albumFolder = fs::canonical(ImagePathHelper::photoLibraryPath()).string() + "/";
  const struct {
    const char* name;
    FileReadWatch::Answer answer;
    const char* logged;
  } ways[] = {{"failed (EIO)", FileReadWatch::Answer::failed(EIO), "Input/output error"},
              {"cut short", FileReadWatch::Answer::ended(), "before its size"}};
  int n = 0;
  for (const auto& way : ways) {
    int ofCopy = 0, ofLibrary = 0;
    size_t storedBefore = stored().size();
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(way.name) + ", read " + std::to_string(k));
      const std::string name = "IMG_" + std::to_string(2000 + ++n) + ".JPG";
      const std::string path = library + "/Camera Roll/" + name;
      ASSERT_TRUE(writeDataToFile(photo, path, false));
      const std::string source = fs::canonical(path).string();
      // The album's files of earlier photos are shown meanwhile: only this photo's reads count.
      std::set<std::string> earlier;
      for (const auto& e : fs::directory_iterator(albumFolder)) earlier.insert(e.path().string());
      int seen = 0;
      std::string failedPath;
      bool pastTheEnd = false;  // the read was at the file's end: cut short, it loses nothing
      testing::internal::CaptureStderr();
      {
        FileReadWatch watch([&](int fd, size_t, long long offset) {
          const std::string reading = pathOfDescriptor(fd);
          if (reading != source && (reading.rfind(albumFolder, 0) != 0 || earlier.count(reading)))
            return FileReadWatch::Answer::read();
          if (++seen != k) return FileReadWatch::Answer::read();
          failedPath = reading;
          struct stat st {};
          pastTheEnd = ::fstat(fd, &st) == 0 && offset >= st.st_size;
          return way.answer;
        });
        onBackground([&] { album->importSelectedImages(urls({ALAssetsLibrary::assetURLForPath(path)})); });
      }
      const std::string log = testing::internal::GetCapturedStderr();
      const bool lastRead = seen < k;  // every read has been failed once: this import read them all
      if (lastRead || (pastTheEnd && way.answer.kind == FileReadWatch::Answer::Kind::Ended)) {
        EXPECT_EQ(album->lastImportFailureCount(), 0) << log;
        auto all = stored();
        ASSERT_EQ(all.size(), storedBefore + 1);
        for (const auto& p : all) EXPECT_TRUE(keepsWhatTheCameraWrote(*p));
        if (lastRead) break;
        storedBefore = all.size();
        continue;
      }
      EXPECT_EQ(album->lastImportFailureCount(), 1);
      EXPECT_EQ(stored().size(), storedBefore);
      EXPECT_EQ(atest::albumFiles(), 3 * storedBefore);
      EXPECT_NE(log.find(way.logged), std::string::npos) << log;
      for (const char* verdict : {"is no picture", "does not decode", "no longer"})
        EXPECT_EQ(log.find(verdict), std::string::npos) << log;
      if (failedPath.rfind(albumFolder, 0) == 0) {
        ++ofCopy;
        EXPECT_NE(log.find("the album's copy " + failedPath + " of " + name), std::string::npos) << log;
      } else {
        ++ofLibrary;
        EXPECT_NE(log.find(name), std::string::npos) << log;
        EXPECT_EQ(log.find(albumFolder), std::string::npos) << "a read of the library's file logged under the album's copy\n" << log;
      }
      ASSERT_LT(k, 60) << "an import reads a small photo a few times";
    }
    EXPECT_GE(ofLibrary, 3) << way.name;
    EXPECT_GE(ofCopy, 3) << way.name;
  }
}

// A camera's Exif header behind a writer's stub tagged Exif (zeros, or bytes that nearly are a
// TIFF header): the imported photo's record keeps {Exif}, {TIFF} and the resolution of the
// camera's header, as the pickers read it.
TEST_F(AlbumImportExport, AnImportedPhotoBehindAnExifStubKeepsItsExifTiffAndResolution) {
  const Data plain = atest::jpegOf(noiseImage(320, 240, 7));
  const Data real = exifseg::exifPayloadOf(writeImageMetadata(
      plain, Value(Dictionary{{"DPIWidth", Value(300.0)},
                              {"DPIHeight", Value(300.0)},
                              {"{Exif}", Value(Dictionary{{"FNumber", Value(2.8)}})},
                              {"{TIFF}", Value(Dictionary{{"Model", Value("Stubbed")}})}})));
  ASSERT_FALSE(real.empty());
  std::vector<std::string> picked;
  for (size_t n : {6, 10, 13, 14, 16})
    for (int kind = 0; kind < exifseg::kStubKinds; kind += 2) {
      const std::string path = library + "/Camera Roll/stub" + std::to_string(n) + "-" + std::to_string(kind) + ".jpg";
      ASSERT_TRUE(writeDataToFile(exifseg::withApp1Segments(plain, {exifseg::exifStub(n, kind), real}), path, false));
      picked.push_back(ALAssetsLibrary::assetURLForPath(path));
    }
  onBackground([&] { album->importSelectedImages(urls(picked)); });
  EXPECT_EQ(album->lastImportFailureCount(), 0);
  auto all = stored();
  ASSERT_EQ(all.size(), picked.size());
  for (const auto& p : all) {
    SCOPED_TRACE(*p->filename());
    EXPECT_EQ(p->dpiwidth().doubleValue(), 300);
    EXPECT_EQ(p->dpiheight().doubleValue(), 300);
    ASSERT_TRUE(p->exif().get("FNumber"));
    EXPECT_NEAR(p->exif().get("FNumber")->doubleValue(), 2.8, 1e-6);
    ASSERT_TRUE(p->tiff().get("Model"));
    EXPECT_EQ(p->tiff().get("Model")->stringValue(), "Stubbed");
  }
}

namespace {
// The screen-sized picture stored for a record, as its sides go.
bool storedUpright(const Photo_v1& p) {
  auto small = ImagePathHelper::imageOfFile(lib("SMALL_" + p.filename().value_or("")));
  return small && ftest::pixelHeight(small) > ftest::pixelWidth(small);
}

// The model a picture file's metadata names ("" when none).
std::string modelOfFile(const std::string& path) {
  const Value meta = readImageMetadataFromFile(path);
  const Value* tiff = meta.get(kCGImagePropertyTIFFDictionary);
  const Value* model = tiff ? tiff->get("Model") : nullptr;
  return model ? model->stringValue() : "";
}

// The capture time and model of exifseg::cameraBlock, as a record keeps them.
void expectCameraExif(const Photo_v1& p, const std::string& model) {
  ASSERT_TRUE(p.exif().get("DateTimeOriginal"));
  EXPECT_EQ(p.exif().get("DateTimeOriginal")->stringValue(), "2021:02:03 04:05:06");
  ASSERT_TRUE(p.tiff().get("Model"));
  EXPECT_EQ(p.tiff().get("Model")->stringValue(), model);
}
}  // namespace

// Photos whose Exif holds one damaged entry (a count of 0, values past the block, a type the tag
// does not have, in either byte order) import, each with what can be read of its Exif, and the
// import leaves no descriptor open.
TEST_F(AlbumImportExport, PhotosWithADamagedExifEntryImportWithWhatCanBeRead) {
  using exifseg::TiffBlock;
  const Data plain = atest::jpegOf(noiseImage(320, 240, 21));
  const struct {
    TiffBlock::Dir dir;
    uint16_t tag, type;
    uint32_t count, field;
  } damages[] = {
      {TiffBlock::IFD0, exifseg::kOrientation, exifseg::kShort, 0, 0},
      {TiffBlock::IFD0, exifseg::kXResolution, exifseg::kRational, 0, 0},
      {TiffBlock::ExifDir, exifseg::kFNumber, exifseg::kRational, 0, 0},
      {TiffBlock::ExifDir, exifseg::kFlash, exifseg::kShort, 0, 0},
      {TiffBlock::ExifDir, exifseg::kFlash, exifseg::kShort, 3, 0xFFFFFF00u},
      {TiffBlock::ExifDir, exifseg::kFlash, exifseg::kRational, 1, 0xFFFFFFF0u},
      {TiffBlock::GPSDir, exifseg::kGPSAltitude, exifseg::kAscii, 0, 0},
      {TiffBlock::GPSDir, exifseg::kGPSLatitude, exifseg::kRational, 3, 0xFFFFFF00u},
  };
  // One import first: whatever the album opens once and keeps is open before the count.
  onBackground([&] { album->importSelectedImages(urls({libraryPhoto("first.jpg", 64, 48)})); });
  settle();
  std::vector<std::pair<std::string, Data>> files;
  for (const auto& d : damages)
    for (bool le : {true, false})
      files.emplace_back("damaged" + std::to_string(files.size()) + ".jpg",
                         exifseg::withApp1Segments(
                             plain, {exifseg::cameraBlock(le).putField(d.dir, d.tag, d.type, d.count, d.field).payload()}));
  const size_t descriptors = fdcount::openDescriptors();
  auto all = importFiles(files);
  settle();
  EXPECT_EQ(fdcount::openDescriptors(), descriptors) << "the import left descriptors open";
  ASSERT_EQ(all.size(), files.size() + 1);
  for (const auto& p : all) {
    if (p->pixelwidth().doubleValue() == 64) continue;  // the first one
    SCOPED_TRACE(*p->filename());
    EXPECT_EQ(p->pixelwidth().doubleValue(), 320);
    expectCameraExif(*p, "Damaged");
    EXPECT_TRUE(exists(lib("SMALL_" + *p->filename())));
  }
}

// A PNG carrying Exif, in an eXIf chunk after its pixel data (where ImageMagick writes it) or in a
// raw profile before them (where exiv2 writes it), imports with its capture time, camera model and
// position, and is stored as it is shown: as stored, though its Exif says it is turned.
TEST_F(AlbumImportExport, APngImportsWithItsCaptureDateModelAndPosition) {
  const Data png = encodePNG(*noiseImage(320, 240, 22)->CGImage());
  Data payload = {'E', 'x', 'i', 'f', 0, 0};
  const Data block = exifseg::cameraBlock(true, 6, "Pictured").block();
  payload.insert(payload.end(), block.begin(), block.end());
  const std::pair<std::string, Data> files[] = {
      {"exif-chunk.png", exifseg::withPngChunks(png, {}, {exifseg::pngChunk("eXIf", block)})},
      {"raw-profile.png", exifseg::withPngChunks(png, {exifseg::pngTextChunk("zTXt", exifseg::rawProfileText(payload))})},
  };
  auto all = importFiles({files[0], files[1]});
  ASSERT_EQ(all.size(), 2u);
  for (const auto& p : all) {
    SCOPED_TRACE(*p->filename());
    expectCameraExif(*p, "Pictured");
    ASSERT_TRUE(p->isValidGPS());
    EXPECT_NEAR(p->gps().get("Latitude")->doubleValue(), 52.5, 1e-9);
    EXPECT_EQ(p->gps().get("LatitudeRef")->stringValue(), "N");
    EXPECT_NEAR(p->gps().get("Longitude")->doubleValue(), 13.25, 1e-9);
    EXPECT_EQ(p->dpiwidth().doubleValue(), 300);
    EXPECT_FALSE(storedUpright(*p)) << "a PNG is shown as stored";
  }
}

// An Exif segment whose TIFF block names nothing (a header alone, a directory of no entries, one
// past the block), in either byte order, before the camera's own: the photo imports upright and
// dated by the camera's.
TEST_F(AlbumImportExport, APhotoBehindAnEmptyExifBlockImportsUprightAndDated) {
  const Data plain = atest::jpegOf(noiseImage(320, 240, 23));
  std::vector<std::pair<std::string, Data>> files;
  for (bool le : {true, false}) {
    const Data header = le ? Data{'I', 'I', 42, 0, 8, 0, 0, 0} : Data{'M', 'M', 0, 42, 0, 0, 0, 8};
    Data noEntries = header;
    noEntries.insert(noEntries.end(), {0, 0, 0, 0, 0, 0});
    Data past = le ? Data{'I', 'I', 42, 0, 0x40, 0, 0, 0} : Data{'M', 'M', 0, 42, 0, 0, 0, 0x40};
    for (const Data& tiff : {header, noEntries, past}) {
      Data stub = {'E', 'x', 'i', 'f', 0, 0};
      stub.insert(stub.end(), tiff.begin(), tiff.end());
      files.emplace_back("empty" + std::to_string(files.size()) + ".jpg",
                         exifseg::withApp1Segments(plain, {stub, exifseg::cameraBlock(le, 6, "Camera").payload()}));
    }
  }
  auto all = importFiles(files);
  ASSERT_EQ(all.size(), files.size());
  for (const auto& p : all) {
    SCOPED_TRACE(*p->filename());
    expectCameraExif(*p, "Camera");
    EXPECT_TRUE(storedUpright(*p)) << "turned as the camera says";
  }
}

// The library's look at a picked photo cannot open it (out of descriptors, out of memory): the
// import fails that photo, and its log says the file could not be opened, and why (it said the
// file could not be read). Opened again, it imports.
TEST_F(AlbumImportExport, AFailedOpenOfAPickedPhotoIsLoggedAsAnOpen) {
  const std::string path = library + "/Camera Roll/IMG_0071.JPG";
  ASSERT_TRUE(writeDataToFile(cameraPhotoWithMetadata(), path, false));
  const std::string url = ALAssetsLibrary::assetURLForPath(path);
  for (int error : {EMFILE, ENOMEM}) {
    SCOPED_TRACE(std::strerror(error));
    testing::internal::CaptureStderr();
    {
      FileReadWatch watch([](int, size_t, long long) { return FileReadWatch::Answer::read(); },
                          [&](const std::string& opened) { return opened == path ? error : 0; });
      onBackground([&] { album->importSelectedImages(urls({url})); });
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(album->lastImportFailureCount(), 1);
    EXPECT_NE(log.find("import: " + url + " cannot be looked up: the file cannot be opened (" + std::strerror(error) + ")"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("cannot be read"), std::string::npos) << log;
  }
  onBackground([&] { album->importSelectedImages(urls({url})); });
  EXPECT_EQ(album->lastImportFailureCount(), 0);
  EXPECT_EQ(stored().size(), 1u);
}

// Photos imported turned and dated by their camera's Exif block, with another writer's Exif
// segment after it (or a stub before both), in either byte order: exported to the system library,
// each copy is shown as the album showed it, turned and dated by the camera's block (the copies
// were upright and dated by the other writer's segment).
TEST_F(AlbumImportExport, AnExportedPhotoShowsAsTheAlbumShowedIt) {
  std::vector<std::pair<std::string, Data>> files;
  for (bool le : {true, false}) {
    const Data camera = exifseg::cameraBlock(le).payload();
    const Data other = exifseg::cameraBlock(!le, 1, "Other", "1999:09:09 09:09:09").payload();
    files.emplace_back("second" + std::to_string(le) + ".jpg",
                       exifseg::withApp1Segments(atest::jpegOf(noiseImage(320, 240, 24 + le)), {camera, other}));
    files.emplace_back("stub" + std::to_string(le) + ".jpg",
                       exifseg::withApp1Segments(atest::jpegOf(noiseImage(320, 240, 26 + le)), {exifseg::exifStub(8, 1), camera, other}));
  }
  const auto records = importFiles(files);
  ASSERT_EQ(records.size(), files.size());
  album->exportPhotos(records);
  RunLoop::main().runUntil([&] { return noticeShown("ExportSucceeded") && !progressShown(); }, 30);
  EXPECT_EQ(album->exportFailureCount(), 0);
  const auto exported = savedPhotosInLibrary();
  ASSERT_EQ(exported.size(), files.size());
  for (const auto& path : exported) {
    SCOPED_TRACE(path);
    const auto header = readPictureFile(path, nullptr);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->exifOrientation, 6) << "turned as the camera's block says";
    EXPECT_EQ(header->dateTimeOriginal, "2021:02:03 04:05:06");
  }
}

// HEIF photos as phones write them, in all eight orientations (the file's transforms) with an Exif
// item: the library lists them, the album imports each as a JPEG of its own, upright (turned by
// nothing), with its capture time and model; exported to the system library, each copy shows as
// the album showed it.
TEST_F(AlbumImportExport, HeifPhotosAreListedImportedUprightWithTheirDateAndModelAndExported) {
  std::vector<std::pair<std::string, Data>> files;
  std::map<std::string, UIImagePtr> uprightOf;  // by model
  for (int o = 1; o <= 8; ++o) {
    const UIImagePtr stored = markedCorner(64, 48, static_cast<UIImageOrientation>(orientationOfExif(o)));
    heiftest::Options options;
    options.exifOrientation = o;
    const std::string model = "Heif" + std::to_string(o);
    options.exifTiff = exifseg::cameraBlock(o % 2, o, model).block();
    files.emplace_back("IMG_" + std::to_string(o) + ".HEIC", heiftest::encode(*stored->CGImage(), options));
    uprightOf[model] = UIImage::imageWithCGImage(orientedCGImage(*stored));
  }
  for (const auto& [name, bytes] : files) ASSERT_TRUE(writeDataToFile(bytes, library + "/Camera Roll/" + name, false));
  auto assets = std::make_shared<ALAssetsLibrary>();
  long listed = 0;
  bool ended = false;
  assets->enumerateGroupsWithTypes(ALAssetsGroupAll, [&](std::shared_ptr<ALAssetsGroup> g, bool*) {
    if (g) listed += g->numberOfAssets();
    else ended = true;
  }, nullptr);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return ended; }, 20));
  EXPECT_EQ(listed, 8);

  const auto records = importFiles(files);
  ASSERT_EQ(records.size(), files.size());
  for (const auto& p : records) {
    SCOPED_TRACE(*p->filename());
    const std::string model = p->tiff().get("Model") ? p->tiff().get("Model")->stringValue() : "";
    ASSERT_TRUE(uprightOf.count(model)) << model;
    expectCameraExif(*p, model);
    const UIImagePtr& upright = uprightOf[model];
    EXPECT_EQ(p->pixelwidth().doubleValue(), ftest::pixelWidth(upright));
    EXPECT_EQ(p->pixelheight().doubleValue(), ftest::pixelHeight(upright));
    const auto header = readPictureFile(lib(*p->filename()), nullptr);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->kind, PictureFile::Kind::JPEG) << "the album keeps a JPEG of it";
    EXPECT_EQ(header->exifOrientation, 1);
    EXPECT_EQ(p->size().integerValue(), static_cast<int64_t>(atest::fileBytes(lib(*p->filename())).size()));
    const UIImagePtr full = ImagePathHelper::imageOfFile(lib(*p->filename()));
    ASSERT_TRUE(full);
    ASSERT_EQ(ftest::pixelWidth(full), ftest::pixelWidth(upright));
    EXPECT_LT(meanDifference(full, upright), 12) << "stored upright";
    EXPECT_TRUE(exists(lib("SMALL_" + *p->filename())));
  }

  album->exportPhotos(records);
  RunLoop::main().runUntil([&] { return noticeShown("ExportSucceeded") && !progressShown(); }, 30);
  EXPECT_EQ(album->exportFailureCount(), 0);
  const auto exported = savedPhotosInLibrary();
  ASSERT_EQ(exported.size(), files.size());
  for (const auto& path : exported) {
    SCOPED_TRACE(path);
    const auto header = readPictureFile(path, nullptr);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->exifOrientation, 1);
    EXPECT_EQ(header->dateTimeOriginal, "2021:02:03 04:05:06");
    const std::string model = modelOfFile(path);
    ASSERT_TRUE(uprightOf.count(model)) << model;
    const UIImagePtr copy = UIImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(copy);
    ASSERT_EQ(ftest::pixelWidth(copy), ftest::pixelWidth(uprightOf[model]));
    EXPECT_LT(meanDifference(copy, uprightOf[model]), 12);
  }
}

// A HEIF whose Exif item holds no block that can be read (its TIFF header's two bytes changed) is
// not stored without the metadata it carries: it fails alone, leaves no file and no record, and is
// told as a JPEG whose metadata cannot be read is told, in the log and in the import's notice.
TEST_F(AlbumImportExport, AHeifWhoseExifCannotBeReadIsNotImportedAndSaysSo) {
  heiftest::Options options;
  options.exifTiff = exifseg::cameraBlock(true, 1, "Unread").block();
  Data unreadable = heiftest::encode(*markedCorner(64, 48, UIImageOrientationUp)->CGImage(), options);
  const auto tiff = std::search(unreadable.begin(), unreadable.end(), options.exifTiff.begin(), options.exifTiff.begin() + 4);
  ASSERT_NE(tiff, unreadable.end());
  tiff[0] = tiff[1] = 'X';
  const std::string source = library + "/Camera Roll/IMG_0070.HEIC";
  ASSERT_TRUE(writeDataToFile(unreadable, source, false));
  const std::string good = libraryPhoto("good.jpg", 640, 480);
  testing::internal::CaptureStderr();
  onBackground([&] { album->importSelectedImages(urls({ALAssetsLibrary::assetURLForPath(source), good})); }, 60);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(album->lastImportFailureCount(), 1);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(atest::albumFiles(), 3u) << "the good photo with its two derived pictures, nothing of the HEIF";
  RunLoop::main().runUntil([&] { return !notices().empty(); }, 5);
  EXPECT_TRUE(noticeShown("ImportError"));
  EXPECT_TRUE(noticeShown("ImportFailedOne"));
  EXPECT_NE(log.find("import: the metadata of IMG_0070.HEIC cannot be read: the file has an Exif item that cannot be read"),
            std::string::npos)
      << log;
}

// A HEIF with transparency is kept over white, as the pickers showed it: the album's photo and its
// screen picture are white where it was transparent.
TEST_F(AlbumImportExport, ATransparentHeifIsKeptOverWhite) {
  auto picture = CGImage::create(64, 48, false);
  for (int y = 0; y < 48; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(const_cast<CGImage*>(picture.get())->row(y));
    for (int x = 0; x < 64; ++x) row[x] = x < 32 ? 0x00000000u : 0xFF2040C0u;
  }
  heiftest::Options options;
  options.alpha = true;
  const auto records = importFiles({{"IMG_0071.HEIC", heiftest::encode(*picture, options)}});
  ASSERT_EQ(records.size(), 1u);
  for (const std::string& name : {*records.front()->filename(), "SMALL_" + *records.front()->filename()}) {
    SCOPED_TRACE(name);
    const UIImagePtr kept = ImagePathHelper::imageOfFile(lib(name));
    ASSERT_TRUE(kept);
    const CGImageRef pixels = kept->CGImage();
    const uint32_t transparent = pixels->pixel(pixels->width() / 8, pixels->height() / 2);
    const uint32_t opaque = pixels->pixel(pixels->width() - 1 - pixels->width() / 8, pixels->height() / 2);
    for (int shift : {0, 8, 16}) EXPECT_GT((transparent >> shift) & 255, 240u) << std::hex << transparent;
    EXPECT_LT((opaque >> 16) & 255, 0x60u) << std::hex << opaque;
    EXPECT_GT(opaque & 255, 0x90u) << std::hex << opaque;
  }
}

namespace {
// An MP4 file's boxes as a phone appends them to a motion photo: its type, `media` bytes of data,
// the movie header.
Data appendedVideo(size_t media, unsigned stream) {
  auto box = [](const char* type, const Data& payload) {
    Data out;
    exifseg::appendBE32(out, static_cast<uint32_t>(8 + payload.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  };
  std::mt19937 rng(stream);
  Data data(media);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const std::string brands = "isom\0\0\2\0isomiso2avc1mp41";
  Data out = box("ftyp", Data(brands.begin(), brands.end()));
  for (const Data& b : {box("mdat", data), box("moov", box("mvhd", Data(100, 0)))}) out.insert(out.end(), b.begin(), b.end());
  return out;
}
}  // namespace

// Photos as today's phones write them, with data after their picture's end marker (a motion
// photo's video, a maker's trailer, padding): the library lists them, they import with their
// bytes unchanged, turned and dated by their Exif, and export to the system library as the album
// showed them, what followed the picture still after it. The copy of a motion photo cut within
// its pixels is listed by none and refused by the import as truncated.
TEST_F(AlbumImportExport, PhotosWithAVideoATrailerOrPaddingAreListedImportedAndExported) {
  const Data photo = exifseg::withApp1Segments(atest::jpegOf(noiseImage(320, 240, 71)), {exifseg::cameraBlock(true, 6, "Motion").payload()});
  const std::string maker = "MAKER-TRAILER;" + std::string(3000, '-');
  const std::vector<std::pair<std::string, Data>> tails = {
      {"PXL_motion.jpg", appendedVideo(300 * 1024, 71)},
      {"trailer.jpg", Data(maker.begin(), maker.end())},
      {"padded.jpg", Data(8192, 0)},
  };
  std::vector<std::pair<std::string, Data>> files;
  for (const auto& [name, tail] : tails) {
    Data file = photo;
    file.insert(file.end(), tail.begin(), tail.end());
    files.emplace_back(name, file);
  }
  for (const auto& [name, bytes] : files) ASSERT_TRUE(writeDataToFile(bytes, library + "/Camera Roll/" + name, false));
  auto assets = std::make_shared<ALAssetsLibrary>();
  long listed = 0;
  bool ended = false;
  assets->enumerateGroupsWithTypes(ALAssetsGroupAll, [&](std::shared_ptr<ALAssetsGroup> g, bool*) {
    if (g) listed += g->numberOfAssets();
    else ended = true;
  }, nullptr);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return ended; }, 20));
  EXPECT_EQ(listed, 3);

  const auto records = importFiles(files);
  ASSERT_EQ(records.size(), files.size());
  atest::Contents sources;
  for (const auto& f : files) sources.insert(f.second);
  for (const auto& p : records) {
    SCOPED_TRACE(*p->filename());
    EXPECT_TRUE(sources.count(atest::fileBytes(lib(*p->filename())))) << "stored as it was, video and all";
    expectCameraExif(*p, "Motion");
    EXPECT_TRUE(storedUpright(*p)) << "turned as its Exif says";
    EXPECT_EQ(p->pixelwidth().doubleValue(), 320);
  }

  album->exportPhotos(records);
  RunLoop::main().runUntil([&] { return noticeShown("ExportSucceeded") && !progressShown(); }, 30);
  EXPECT_EQ(album->exportFailureCount(), 0);
  const auto exported = savedPhotosInLibrary();
  ASSERT_EQ(exported.size(), files.size());
  size_t withTails = 0;
  for (const auto& path : exported) {
    SCOPED_TRACE(path);
    const auto header = readPictureFile(path, nullptr);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->exifOrientation, 6);
    EXPECT_EQ(header->dateTimeOriginal, "2021:02:03 04:05:06");
    const Data bytes = atest::fileBytes(path);
    for (const auto& [name, tail] : tails)
      withTails += bytes.size() >= tail.size() && std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size()));
  }
  EXPECT_EQ(withTails, tails.size()) << "each copy ends as its photo did";

  // A copy of the motion photo cut within its pixels.
  const std::string cut = library + "/Camera Roll/cut.jpg";
  ASSERT_TRUE(writeDataToFile(Data(files[0].second.begin(), files[0].second.begin() + static_cast<long>(photo.size() - 900)), cut, false));
  testing::internal::CaptureStderr();
  onBackground([&] { album->importSelectedImages(urls({ALAssetsLibrary::assetURLForPath(cut)})); });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(album->lastImportFailureCount(), 1);
  EXPECT_NE(log.find("the file is a truncated JPEG"), std::string::npos) << log;
  EXPECT_EQ(stored().size(), files.size());
}

TEST_F(AlbumImportExport, MediaInfoImportStoresThePictureAndCountsAMissingOne) {
  MediaInfo withTray{{UIImagePickerControllerOriginalImage, ftest::gradientImage(300, 200, 10, UIImageOrientationRight)},
                     {"kUIImagePickerControllerObscureImage", ftest::gradientImage(30, 20)},
                     {UIImagePickerControllerMediaMetadata, Value(Dictionary{{"DPIWidth", Value(240)}})}};
  MediaInfo plain{{UIImagePickerControllerOriginalImage, ftest::gradientImage(100, 100)}};
  MediaInfo empty{{UIImagePickerControllerMediaMetadata, Value(Dictionary())}};
  onBackground([&] { album->importSelectedImages({withTray, plain, empty}); });
  EXPECT_EQ(album->lastImportFailureCount(), 1);
  auto all = stored();
  ASSERT_EQ(all.size(), 2u);
  for (const auto& p : all) {
    const std::string n = *p->filename();
    EXPECT_EQ(p->size().integerValue(), static_cast<int64_t>(atest::fileBytes(lib(n)).size()));
    EXPECT_EQ(p->dpiwidth().doubleValue(), 72);
    if (p->pixelheight().doubleValue() == 300) {  // the turned one: its displayed size
      EXPECT_EQ(p->orientation().integerValue(), UIImageOrientationRight);
      EXPECT_TRUE(exists(lib("OBSCURE_" + n)));
      EXPECT_EQ(ftest::pixelWidth(ImagePathHelper::imageOfFile(lib("OBSCURE_" + n))), 30) << "the tray's own";
    }
  }
  RunLoop::main().runUntil([&] { return !notices().empty(); }, 5);
  EXPECT_TRUE(noticeShown("ImportError"));
  waitProgressGone();
  EXPECT_FALSE(progressShown());
}

namespace {
// The import's step where the next photo to reach it throws, once, and what it throws: the
// exceptions a photo's work can raise (no memory, a decoder that gives up).
std::atomic<const char*> gThrowAt{nullptr};
std::atomic<bool> gThrowDecoderError{false};
void throwOnceAt(const char* point) {
  const char* at = gThrowAt.load();
  if (!at || std::strcmp(at, point) != 0 || !gThrowAt.compare_exchange_strong(at, nullptr)) return;
  if (gThrowDecoderError) throw cv::Exception(cv::Error::StsError, "premature end of JPEG data", "imdecode", __FILE__, __LINE__);
  throw std::bad_alloc();
}
}  // namespace

// A photo's work that throws fails that photo alone, and a failure of the import thread itself
// ends the import: the album goes on, every record has its files and no file lacks its record,
// the person waiting is told, and the next import works.
TEST_F(AlbumImportExport, AnImportThatThrowsFailsAloneAndLeavesTheAlbumWhole) {
  album_files::setCheckpointHookForTesting(&throwOnceAt);
  struct Unhook {
    ~Unhook() {
      album_files::setCheckpointHookForTesting(nullptr);
      gThrowAt = nullptr;
    }
  } unhook;
  const struct {
    const char* point;
    bool decoderError;
    bool mediaInfos;
    size_t stored;  // of three
  } cases[] = {
      {"import.copied", false, false, 2},   // a photo's worker on a global queue
      {"import.record", true, false, 2},    // its record step on the save queue
      {"import.written", false, true, 2},   // a picked picture's step on the save queue
      {"import.started", false, false, 3},  // the import thread, the workers still running
  };
  auto removeNotices = [&] {
    for (const auto& n : noticetest::noticesOn(*window, noticetest::Which::All)) n->removeFromSuperview();
  };
  size_t total = 0;
  int photo = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    gThrowDecoderError = c.decoderError;
    gThrowAt = c.point;
    if (c.mediaInfos) {
      std::vector<SelectionEntryPtr> entries;
      for (int i = 0; i < 3; ++i)
        entries.push_back(std::make_shared<SelectionEntry>(
            MediaInfo{{UIImagePickerControllerOriginalImage, ftest::gradientImage(90, 60, static_cast<uint8_t>(10 * ++photo))}}));
      MultipleImageSelectedViewController tray;
      album->multipleImageSelectedViewControllerEndImageSelectionWithArray(tray, entries);
    } else {
      std::vector<std::string> picked;
      for (int i = 0; i < 3; ++i) picked.push_back(libraryPhoto("t" + std::to_string(++photo) + ".jpg", 90, 60));
      album->mpkImagePickerControllerDidFinishPickingMediaWithInfo(nullptr, picked);
    }
    total += c.stored;
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return stored().size() == total && !album->isExclusiveTaskRuning() && !progressShown(); }, 60));
    settle();
    EXPECT_EQ(gThrowAt.load(), nullptr) << "the import never reached the point";
    EXPECT_EQ(stored().size(), total);
    RunLoop::main().runUntil([&] { return noticeShown("ImportError"); }, 10);
    EXPECT_TRUE(noticeShown("ImportError"));
    EXPECT_TRUE(album->btnImport->isEnabled());
    // Store and folder agree: each record's files are there, each file belongs to a record.
    std::set<std::string> names;
    for (const auto& p : stored()) {
      names.insert(*p->filename());
      EXPECT_TRUE(atest::filesOfRecordExist(*p));
    }
    for (const auto& e : fs::directory_iterator(ImagePathHelper::photoLibraryPath())) {
      std::string owner = e.path().filename().string();
      for (const char* prefix : {"SMALL_", "OBSCURE_", "THUMB_"})
        if (owner.rfind(prefix, 0) == 0) owner = owner.substr(std::strlen(prefix));
      EXPECT_TRUE(names.count(owner)) << "a file without its record: " << e.path();
    }
    removeNotices();
  }
  // The next import, with nothing thrown, stores every photo.
  album->mpkImagePickerControllerDidFinishPickingMediaWithInfo(nullptr, std::vector<std::string>{libraryPhoto("after.jpg", 90, 60)});
  EXPECT_TRUE(RunLoop::main().runUntil(
      [&] { return stored().size() == total + 1 && !album->isExclusiveTaskRuning() && !progressShown(); }, 60));
  EXPECT_EQ(album->lastImportFailureCount(), 0);
}

TEST_F(AlbumImportExport, ExportCountsEveryExposureAndWritesTheStoredBytes) {
  auto single = std::make_shared<ExtImage>(ftest::gradientImage(120, 90), nullptr, Dictionary());
  onBackground([&] { album->syncSaveImage(single, false, false, nullptr); });
  auto dark = ftest::flatImage(200, 100, 50), bright = ftest::flatImage(200, 100, 180);
  std::atomic<bool> hdrDone{false};
  album->saveHDRImage(std::make_shared<ExtImage>(
                          std::vector<ExposedImagePtr>{std::make_shared<ExposedImage>(bright, std::nullopt, ExposureBright),
                                                       std::make_shared<ExposedImage>(dark, std::nullopt, ExposureDark)},
                          Dictionary()),
                      [&](const AlbumSaveOutcome&) { hdrDone = true; });
  RunLoop::main().runUntil([&] { return hdrDone.load(); }, 30);
  auto records = album->photos();
  RunLoop::main().runUntil([&] { return (records = album->photos()).size() == 2; }, 10);
  ASSERT_EQ(records.size(), 2u);

  album->exportPhotos({});
  EXPECT_FALSE(progressShown()) << "an empty export does nothing";

  album->exportPhotos(records);
  EXPECT_EQ(album->exportProcessLabelIndicator->text(), "0 / 3");
  RunLoop::main().runUntil([&] { return noticeShown("ExportSucceeded") && !progressShown(); }, 30);
  EXPECT_EQ(savedPhotosInLibrary().size(), 3u);
  EXPECT_EQ(album->exportProcessLabelIndicator->text(), "3 / 3");
  EXPECT_EQ(album->exportFailureCount(), 0);
  EXPECT_TRUE(noticeShown("ExportSucceeded"));
}

TEST_F(AlbumImportExport, ExportOfAMissingFileIsToldAsAFailure) {
  onBackground([&] { album->syncSaveImage(std::make_shared<ExtImage>(ftest::gradientImage(80, 60), nullptr, Dictionary()), false, false, nullptr); });
  onBackground([&] { album->syncSaveImage(std::make_shared<ExtImage>(ftest::gradientImage(60, 80), nullptr, Dictionary()), false, false, nullptr); });
  std::vector<Photo_v1Ptr> records;
  RunLoop::main().runUntil([&] { return (records = album->photos()).size() == 2; }, 10);
  ASSERT_EQ(records.size(), 2u);
  fs::remove(lib(*records[0]->filename()));
  album->exportPhotos(records);
  const std::string told = stringWithFormat(NSLocalizedString("ExportFailedCount"), 1, NSLocalizedString("ExportFileUnreadable"));
  auto toldShown = [&] {
    auto shown = notices();
    return std::find(shown.begin(), shown.end(), told) != shown.end();
  };
  RunLoop::main().runUntil([&] { return toldShown() && !progressShown(); }, 30);
  EXPECT_TRUE(toldShown());
  EXPECT_EQ(savedPhotosInLibrary().size(), 1u);
  EXPECT_EQ(album->exportFailureCount(), 1);
  EXPECT_FALSE(noticeShown("ExportSucceeded"));
  EXPECT_FALSE(progressShown()) << "the export's reset takes the strip away";
}

TEST_F(AlbumImportExport, LegacyPhotoIsLinkedStoredAndOnlyThenRemoved) {
  const std::string docs = home->documents();
  fs::create_directories(docs + "/images");
  fs::create_directories(docs + "/smallImages");
  const std::string full = docs + "/images/a.jpg", thumb = docs + "/smallImages/a.jpg";
  Data bytes = atest::jpegOf(ftest::gradientImage(300, 200));
  ASSERT_TRUE(writeDataToFile(bytes, full, false));
  ASSERT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(75, 50)), thumb, false));
  Date when = Date::dateWithTimeIntervalSince1970(1.6e9);
  Dictionary meta{{"PixelWidth", Value(300)}, {"PixelHeight", Value(200)}, {"DPIWidth", Value(96)}};
  bool ok = false;
  onBackground([&] { ok = album->updateImageAtPath(full, thumb, when, meta); });
  ASSERT_TRUE(ok);
  auto all = stored();
  ASSERT_EQ(all.size(), 1u);
  const std::string n = *all[0]->filename();
  EXPECT_EQ(atest::fileBytes(lib(n)), bytes);
  EXPECT_TRUE(exists(lib("THUMB_" + n)));
  EXPECT_FALSE(exists(full));
  EXPECT_FALSE(exists(thumb));
  EXPECT_EQ(all[0]->dpiwidth().doubleValue(), 96);
  EXPECT_EQ(all[0]->creationdate().date()->timeIntervalSince1970(), 1.6e9);

  // A thumbnail that does not read: one is made from the picture.
  const std::string second = docs + "/images/b.jpg", badThumb = docs + "/smallImages/b.jpg";
  ASSERT_TRUE(writeDataToFile(bytes, second, false));
  ASSERT_TRUE(writeStringToFile("not a picture", badThumb, false));
  onBackground([&] { ok = album->updateImageAtPath(second, badThumb, when, meta); });
  ASSERT_TRUE(ok);
  for (auto& p : stored())
    if (*p->filename() != n) { EXPECT_TRUE(ImagePathHelper::imageOfFile(lib("THUMB_" + *p->filename()))); }
}

TEST_F(AlbumImportExport, LegacyPairWithAMissingExposureLeavesEverythingAsItWas) {
  const std::string dir = home->path() + "/legacy";
  fs::create_directories(dir);
  std::vector<std::string> fulls = {dir + "/f0.jpg", dir + "/f1.jpg"}, smalls = {dir + "/s0.jpg", dir + "/s1.jpg"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(writeDataToFile(atest::jpegOf(ftest::flatImage(300, 200, 60 + 100 * i)), fulls[i], false));
    ASSERT_TRUE(writeDataToFile(atest::jpegOf(ftest::flatImage(90, 60, 60 + 100 * i)), smalls[i], false));
  }
  const std::string thumb0 = dir + "/t0.jpg";
  ASSERT_TRUE(writeDataToFile(atest::jpegOf(ftest::flatImage(40, 40, 60)), thumb0, false));
  // Both exposures there, one thumbnail: the second is made from its small picture.
  bool ok = false;
  onBackground([&] { ok = album->updateHDRImageAtPaths(fulls, smalls, {thumb0}, Date::date(), Dictionary()); });
  ASSERT_TRUE(ok);
  auto all = stored();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->cofilecount().integerValue(), 2);
  EXPECT_TRUE(atest::filesOfRecordExist(*all[0]));
  const std::string n = *all[0]->filename();
  EXPECT_TRUE(exists(lib("THUMB_" + n)));
  EXPECT_TRUE(exists(lib("THUMB_CO_1_" + n)));
  EXPECT_FALSE(exists(fulls[0]));

  // The second exposure is missing: no record, and the first exposure stays where it was.
  std::vector<std::string> pair = {dir + "/g0.jpg", dir + "/g1.jpg"};
  ASSERT_TRUE(writeDataToFile(atest::jpegOf(ftest::flatImage(300, 200, 70)), pair[0], false));
  auto before = fs::directory_iterator(ImagePathHelper::photoLibraryPath());
  size_t filesBefore = std::distance(before, fs::directory_iterator());
  onBackground([&] { ok = album->updateHDRImageAtPaths(pair, {}, {}, Date::date(), Dictionary()); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_TRUE(exists(pair[0])) << "the first exposure must not be orphaned";
  size_t filesAfter = std::distance(fs::directory_iterator(ImagePathHelper::photoLibraryPath()), fs::directory_iterator());
  EXPECT_EQ(filesAfter, filesBefore);
}
