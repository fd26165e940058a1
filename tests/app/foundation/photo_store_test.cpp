// The photo file store, its derived pictures, the photo record and the result controllers. (No
// interface headers here: this file uses the object store.)
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/foundation/Album/CustomFetchedResultsController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/Album/UnsettledSaves.h"
#include "app/foundation/DatabaseStack.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/Models/Photo_v1.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "foundation_test_support.h"
#include "platform/data/CoreData.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"

using namespace platform;
namespace fs = std::filesystem;
using ftest::gradientImage;
using ftest::pixelHeight;
using ftest::pixelWidth;

namespace {
class PhotoStore : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::make_unique<ftest::HomeFolder>();
    stack = std::make_unique<DatabaseStack>([this](const std::string& t, const std::string&) { failures.push_back(t); });
    DatabaseStack::setCurrent(stack.get());
    ctx = stack->managedObjectContext();
    ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  }
  void TearDown() override {
    drain();
    DatabaseStack::setCurrent(nullptr);
    ImagePathHelper::setRecordSource(nullptr);
    stack.reset();
    home.reset();
  }
  std::shared_ptr<Photo_v1> record(const std::string& name, int cofiles = 1, double w = 100, double h = 100) {
    auto p = std::dynamic_pointer_cast<Photo_v1>(ctx->insertNewObjectForEntityForName("Photo_v1"));
    EXPECT_TRUE(p);
    p->setFilename(name);
    p->setCofilecount(Value(cofiles));
    p->setPixelwidth(Value(w));
    p->setPixelheight(Value(h));
    p->setCreationdate(Value(Date::date()));
    p->setCreationday(Value("2026年12月14日"));
    return p;
  }
  static void writeJPEG(const UIImagePtr& img, const std::string& path) {
    auto d = UIImageJPEGRepresentation(img, 0.95);
    ASSERT_TRUE(d);
    ASSERT_TRUE(writeDataToFile(*d, path, false));
  }
  static void drain() { dispatch_sync(ImagePathHelper::loadQueue(), [] {}); }
  static std::string lib(const std::string& n) { return ImagePathHelper::fullImagePathOfPhotoNamed(n); }
  static void setMTime(const std::string& path, double secondsSince1970) {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(secondsSince1970);
    t[0].tv_nsec = t[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
  }

  std::unique_ptr<ftest::HomeFolder> home;
  std::unique_ptr<DatabaseStack> stack;
  NSManagedObjectContext* ctx = nullptr;
  std::vector<std::string> failures, details;

  std::string storePath() const { return home->documents() + "/CoreDataAlbum.CDAStore"; }
  void reopen() {
    drain();
    stack.reset();
    failures.clear();
    details.clear();
    stack = std::make_unique<DatabaseStack>([this](const std::string& t, const std::string& d) {
      failures.push_back(t);
      details.push_back(d);
    });
    DatabaseStack::setCurrent(stack.get());
    ctx = stack->managedObjectContext();
  }
  std::set<std::string> storedNames() {
    std::set<std::string> out;
    auto objects = ctx->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
    if (objects)
      for (auto& o : *objects) out.insert(*std::dynamic_pointer_cast<Photo_v1>(o)->filename());
    return out;
  }
  // Files with the given names, last written `age` seconds before now.
  void oldFiles(const std::vector<std::string>& names, double age = 100) {
    for (const auto& n : names) {
      std::ofstream(lib(n)) << "photo " << n;
      setMTime(lib(n), timeIntervalSince1970Now() - age);
    }
  }
  // Runs this test program again as a child (same home folder) in the given role of
  // PhotoStoreChild.Run; returns its wait status.
  static int runChild(const std::string& role) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("VORANDEL_TEST_CHILD_ROLE", role.c_str(), 1);
      execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=PhotoStoreChild.Run", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
};

bool present(const std::string& path) { return fs::exists(path); }
}  // namespace

// The child half of the tests that end a process at a dangerous moment.
TEST(PhotoStoreChild, Run) {
  const char* roleEnv = std::getenv("VORANDEL_TEST_CHILD_ROLE");
  if (!roleEnv) GTEST_SKIP() << "only run as a child";
  std::string role = roleEnv;
  DatabaseStack stack([](const std::string&, const std::string&) {});
  DatabaseStack::setCurrent(&stack);
  NSManagedObjectContext* ctx = stack.managedObjectContext();
  if (role == "save-then-die") {
    auto p = std::dynamic_pointer_cast<Photo_v1>(ctx->insertNewObjectForEntityForName("Photo_v1"));
    p->setFilename("durable.jpg");
    p->setCreationdate(Value(Date::date()));
    // The record's picture is there, as every save writes it first (a start drops a record
    // without one).
    std::ofstream(ImagePathHelper::fullImagePathOfPhotoNamed("durable.jpg")) << "photo";
    if (!stack.saveContext()) _exit(3);
    ::kill(::getpid(), SIGKILL);
  } else if (role == "small-write-cut-short") {
    auto objects = ctx->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
    if (!objects || objects->empty()) _exit(3);
    auto photo = std::dynamic_pointer_cast<Photo_v1>(objects->front());
    // The full-screen copy is a few dozen kilobytes: the write dies part-way (SIGXFSZ).
    struct rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    ImagePathHelper::fullScreenImageOfPhoto(photo.get());
    dispatch_sync(ImagePathHelper::loadQueue(), [] {});
  }
  _exit(0);
}

TEST_F(PhotoStore, PhotoNamesAndTheCounterWrapping) {
  std::regex form(R"(^(\d{17})(\d+)_([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})_v(.+)\.jpg$)");
  std::vector<int> counters;
  std::string udid;
  for (int i = 0; i < 257; ++i) {
    std::string name = ImagePathHelper::generateImageName();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, form)) << name;
    counters.push_back(std::stoi(m[2]));
    if (udid.empty()) udid = m[3];
    EXPECT_EQ(m[3], udid);
  }
  // Consecutive, wrapping from 255 to 0; the device id was made once and stored.
  bool wrapped = false;
  for (size_t i = 1; i < counters.size(); ++i) {
    EXPECT_EQ(counters[i], (counters[i - 1] + 1) % 256);
    if (counters[i - 1] == 255) {
      EXPECT_EQ(counters[i], 0);
      wrapped = true;
    }
  }
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(SettingsModel::getInstance().UDIDString().value_or(""), udid);
  // Legacy names: the given day, the current time, the device id, no version.
  Date day = *NSDateFormatter("yyyyMMdd").dateFromString("20120305");
  std::string legacy = ImagePathHelper::generateImageNameWithDate(day);
  EXPECT_TRUE(std::regex_match(legacy, std::regex("^20120305\\d{9}_" + udid + "\\.jpg$"))) << legacy;
}

TEST_F(PhotoStore, CoFileNamesAndPaths) {
  EXPECT_EQ(ImagePathHelper::generateCoImageName(std::string("a.jpg"), 0).value_or(""), "a.jpg");
  EXPECT_EQ(ImagePathHelper::generateCoImageName(std::string("a.jpg"), 2).value_or(""), "CO_2_a.jpg");
  EXPECT_FALSE(ImagePathHelper::generateCoImageName(std::nullopt, 1).has_value());
  EXPECT_EQ(ImagePathHelper::photoLibraryPath(), home->documents() + "/PhotoLibrary");
  auto series = record("s.jpg", 2);
  EXPECT_EQ(ImagePathHelper::fullImagePathsOfPhoto(series.get()),
            (std::vector<std::string>{lib("s.jpg"), lib("CO_1_s.jpg")}));
  EXPECT_EQ(ImagePathHelper::obscureImagePathsOfPhoto(series.get()),
            (std::vector<std::string>{lib("OBSCURE_s.jpg"), lib("OBSCURE_CO_1_s.jpg")}));
  EXPECT_EQ(ImagePathHelper::thumbnailImagePathsOfPhoto(series.get())[1], lib("THUMB_CO_1_s.jpg"));
  EXPECT_EQ(ImagePathHelper::syntheticFullScreenImagePathOfHDRPhtotoNamed("s.jpg"), lib("SYN_SMALL_s.jpg"));
  EXPECT_EQ(ImagePathHelper::syntheticThumbnailImagePathOfHDRPhtotoNamed("s.jpg"), lib("SYN_THUMB_s.jpg"));
  EXPECT_EQ(ImagePathHelper::syntheticFullImagePathOfHDRPhtotoNamed("s.jpg"), lib("SYN_FULL_s.jpg"));
  for (int n : {0, 1}) {
    auto single = record("p.jpg", n);
    EXPECT_EQ(ImagePathHelper::fullImagePathsOfPhoto(single.get()), std::vector<std::string>{lib("p.jpg")});
  }
  auto unset = record("u.jpg");
  unset->setCofilecount(Value());
  EXPECT_EQ(ImagePathHelper::fullImagePathsOfPhoto(unset.get()).size(), 1u);
  // Marker names are no file names.
  for (const char* marker : {"QX_NOT_EXISTED", "QX_USED", ""}) {
    auto r = record(marker);
    EXPECT_FALSE(ImagePathHelper::fileNameValid(r.get()));
    EXPECT_EQ(ImagePathHelper::fullImageOfPhto(r.get()), nullptr);
    EXPECT_EQ(ImagePathHelper::fullScreenImageOfPhoto(r.get()), nullptr);
    EXPECT_EQ(ImagePathHelper::thumbImageOfPhto(r.get()), nullptr);
    EXPECT_EQ(ImagePathHelper::extImageOfPhoto(r.get()), nullptr);
    EXPECT_TRUE(ImagePathHelper::fullImagePathsOfPhoto(r.get()).empty());
  }
}

TEST_F(PhotoStore, DerivedImageSizes) {
  struct Case {
    int w, h;
    const char* model;
    int fw, fh, ow, oh, tw, th;
  };
  const Case cases[] = {
      {3264, 2448, "iPhone4,1", 600, 450, 150, 113, 113, 113},
      {3264, 2448, "iPod4,1", 600, 450, 75, 56, 56, 56},
      {3264, 2448, "iPad2,1", 600, 450, 75, 56, 56, 56},  // no model name: the small size
      {2448, 3264, "iPhone4,1", 563, 750, 113, 150, 113, 113},
      {3264, 1200, "iPhone4,1", 600, 221, 300, 110, 110, 110},
      {120, 200, "iPhone4,1", 450, 750, 120, 200, 120, 120},
      {300, 300, "iPhone4,1", 600, 600, 150, 150, 150, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.model);
    UIDeviceHardware::setPlatformForTesting(c.model);
    auto img = UIImage::imageWithCGImage(CGImage::create(c.w, c.h, true));
    auto f = ImagePathHelper::fullScreenImageForImage(img);
    EXPECT_EQ(pixelWidth(f), c.fw);
    EXPECT_EQ(pixelHeight(f), c.fh);
    auto o = ImagePathHelper::obscureImageForImage(img);
    EXPECT_EQ(pixelWidth(o), c.ow);
    EXPECT_EQ(pixelHeight(o), c.oh);
    auto t = ImagePathHelper::thumbnailImageForImage(img);
    EXPECT_EQ(pixelWidth(t), c.tw);
    EXPECT_EQ(pixelHeight(t), c.th);
    // A saved photo's pictures, resampled rather than drawn, come out at the same sizes, the grid
    // picture whether it is reduced from the photo or from its full-screen picture.
    auto fr = ImagePathHelper::fullScreenImageResampledForImage(img);
    EXPECT_EQ(pixelWidth(fr), c.fw);
    EXPECT_EQ(pixelHeight(fr), c.fh);
    for (const auto& from : {UIImagePtr(), fr}) {
      auto r = ImagePathHelper::obscureImageResampledForImage(img, from);
      EXPECT_EQ(pixelWidth(r), c.ow);
      EXPECT_EQ(pixelHeight(r), c.oh);
    }
  }
  UIDeviceHardware::setPlatformForTesting("");
  auto small = gradientImage(120, 200);
  EXPECT_EQ(ImagePathHelper::obscureImageForImage(small), small);
  auto grid = UIImage::imageWithCGImage(CGImage::create(150, 140, true));
  EXPECT_EQ(ImagePathHelper::thumbnailImageForImage(grid), grid);  // 150 <= 1.1 x 140, and < 30,000 pixels
  EXPECT_EQ(ImagePathHelper::fullScreenImageForImage(nullptr), nullptr);
}

namespace {
// Top-left quarter white, the rest dark blue; stored turned by `o`.
UIImagePtr quarterMarked(int w, int h, UIImageOrientation o) {
  auto cg = CGImage::create(w, h, true);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < w; ++x) row[x] = (x < w / 2 && y < h / 2) ? 0xFFFFFFFFu : 0xFF102040u;
  }
  return UIImage::imageWithCGImage(cg, 1.0, o);
}

double meanDifference(const UIImagePtr& a, const UIImagePtr& b) {
  const CGImage& x = *a->CGImage();
  const CGImage& y = *b->CGImage();
  double sum = 0;
  for (int r = 0; r < x.height(); ++r)
    for (int c = 0; c < x.width(); ++c)
      for (int k = 0; k < 4; ++k)
        sum += std::abs(int((x.pixel(c, r) >> (8 * k)) & 255) - int((y.pixel(c, r) >> (8 * k)) & 255));
  return sum / (4.0 * x.width() * x.height());
}
}  // namespace

TEST_F(PhotoStore, ResampledDerivedPicturesShowWhatTheDrawnOnesShow) {
  UIDeviceHardware::setPlatformForTesting("iPhone4,1");
  struct Case {
    int w, h;
    UIImageOrientation o;
  } cases[] = {
      {1280, 960, UIImageOrientationUp},
      {1280, 960, UIImageOrientationRight},  // drawn upright
      {901, 1203, UIImageOrientationUp},
      {500, 400, UIImageOrientationUp},      // the full-screen picture is enlarged: drawn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " orientation " + std::to_string(int(c.o)));
    auto img = quarterMarked(c.w, c.h, c.o);
    auto drawn = ImagePathHelper::fullScreenImageForImage(img);
    auto resampled = ImagePathHelper::fullScreenImageResampledForImage(img);
    ASSERT_TRUE(drawn && resampled);
    ASSERT_EQ(pixelWidth(resampled), pixelWidth(drawn));
    ASSERT_EQ(pixelHeight(resampled), pixelHeight(drawn));
    EXPECT_LT(meanDifference(resampled, drawn), 3.0);
    auto grid = ImagePathHelper::obscureImageResampledForImage(img, resampled);
    auto gridDrawn = ImagePathHelper::obscureImageForImage(img);
    ASSERT_EQ(pixelWidth(grid), pixelWidth(gridDrawn));
    ASSERT_EQ(pixelHeight(grid), pixelHeight(gridDrawn));
    EXPECT_LT(meanDifference(grid, gridDrawn), 6.0);
  }
  UIDeviceHardware::setPlatformForTesting("");
}

TEST_F(PhotoStore, GridPictureFollowsItsFileWhateverReplacedIt) {
  UIDeviceHardware::setPlatformForTesting("iPhone4,1");
  auto photo = record("g.jpg");
  const std::string grid = ImagePathHelper::obscureImagePathOfPhtotoNamed("g.jpg");
  auto writeGrid = [&](int w, int h, uint8_t grey, bool atomically) {
    auto png = UIImagePNGRepresentation(ftest::flatImage(w, h, grey));
    ASSERT_TRUE(png);
    ASSERT_TRUE(writeDataToFile(*png, grid, atomically));
  };
  auto shown = [&] { return ImagePathHelper::thumbImageOfPhto(photo.get()); };
  auto grey = [](const UIImagePtr& i) { return int(i->CGImage()->pixel(0, 0) & 255); };

  writeGrid(150, 113, 200, true);
  ASSERT_TRUE(shown());
  EXPECT_EQ(grey(shown()), 200);
  EXPECT_EQ(shown(), shown()) << "an unchanged file is decoded once";
  // Renamed over (a new file), rewritten in place with another time, removed: each is seen.
  writeGrid(100, 75, 90, true);
  EXPECT_EQ(pixelWidth(shown()), 100);
  EXPECT_EQ(grey(shown()), 90);
  writeGrid(100, 75, 30, false);
  setMTime(grid, 1000);
  EXPECT_EQ(grey(shown()), 30);
  fs::remove(grid);
  writeJPEG(ftest::flatImage(400, 300, 120), lib("g.jpg"));
  auto rebuilt = shown();
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(pixelWidth(rebuilt), 150);
  EXPECT_NEAR(grey(rebuilt), 120, 3);
  UIDeviceHardware::setPlatformForTesting("");
}

TEST_F(PhotoStore, ComposedHDRPicture) {
  // Only the shapes matter: 612 x 816 has the 2448 x 3264 proportions.
  auto portrait = ImagePathHelper::synthetizeFullScreenImageOfHDRImages({gradientImage(612, 816, 10),
                                                                          gradientImage(612, 816, 200)});
  ASSERT_TRUE(portrait);
  EXPECT_EQ(pixelWidth(portrait), 598);
  EXPECT_EQ(pixelHeight(portrait), 398);
  // A's rectangle starts 5 points in (plus the fraction lost to rounding outward); B sits to the
  // right of it, 7.5 points apart.
  uint32_t a = portrait->CGImage()->pixel(150, 300), b = portrait->CGImage()->pixel(450, 300);
  EXPECT_NEAR(int(a & 0xFF), 10, 3);
  EXPECT_NEAR(int(b & 0xFF), 200, 3);
  EXPECT_EQ(portrait->CGImage()->pixel(299, 300) >> 24, 0u);  // the gap is transparent
  auto landscape = ImagePathHelper::synthetizeFullScreenImageOfHDRImages({gradientImage(816, 612, 10),
                                                                           gradientImage(816, 612, 200)});
  ASSERT_TRUE(landscape);
  EXPECT_EQ(pixelWidth(landscape), 498);
  EXPECT_EQ(pixelHeight(landscape), 745);
  EXPECT_NEAR(int(landscape->CGImage()->pixel(250, 150) & 0xFF), 10, 3);
  EXPECT_NEAR(int(landscape->CGImage()->pixel(250, 550) & 0xFF), 200, 3);
  // One picture: its full-screen copy; none: nothing.
  EXPECT_EQ(pixelWidth(ImagePathHelper::synthetizeFullScreenImageOfHDRImages({gradientImage(300, 300)})), 600);
  EXPECT_EQ(ImagePathHelper::synthetizeFullScreenImageOfHDRImages({}), nullptr);
}

TEST_F(PhotoStore, FullScreenAndThumbnailGettersMakeMissingPictures) {
  writeJPEG(gradientImage(500, 700), lib("small.jpg"));
  auto smallRec = record("small.jpg");
  auto f = ImagePathHelper::fullScreenImageOfPhoto(smallRec.get());
  EXPECT_EQ(pixelWidth(f), 500);
  drain();
  EXPECT_FALSE(fs::exists(lib("SMALL_small.jpg")));

  writeJPEG(gradientImage(3264, 2448), lib("big.jpg"));
  auto bigRec = record("big.jpg");
  auto g = ImagePathHelper::fullScreenImageOfPhoto(bigRec.get());
  EXPECT_EQ(pixelWidth(g), 600);
  EXPECT_EQ(pixelHeight(g), 450);
  drain();
  ASSERT_TRUE(fs::exists(lib("SMALL_big.jpg")));
  auto data = dataWithContentsOfFile(lib("SMALL_big.jpg"));
  ASSERT_TRUE(data && data->size() > 3);
  EXPECT_EQ((*data)[0], 0xFF);  // a JPEG
  EXPECT_EQ((*data)[1], 0xD8);

  // No thumbnail file: an ordinary photo's thumbnail is its grid picture, written as PNG.
  UIDeviceHardware::setPlatformForTesting("iPhone4,1");
  auto t = ImagePathHelper::thumbImageOfPhto(bigRec.get());
  UIDeviceHardware::setPlatformForTesting("");
  EXPECT_EQ(pixelWidth(t), 150);
  EXPECT_EQ(pixelHeight(t), 113);
  drain();
  auto png = dataWithContentsOfFile(lib("OBSCURE_big.jpg"));
  ASSERT_TRUE(png && png->size() > 3);
  EXPECT_EQ((*png)[1], 'P');
  EXPECT_FALSE(fs::exists(lib("THUMB_big.jpg")));
  auto ext = ImagePathHelper::extImageOfPhoto(bigRec.get());
  ASSERT_TRUE(ext && ext->isValid());
  EXPECT_EQ(ext->images()[0]->exposure(), ExposurePlain);
  EXPECT_EQ(pixelWidth(ext->images()[0]->fullscreenImage()), 600);
  EXPECT_EQ(ext->metaData().get("ExtImageMetadataFileName")->stringValue(), "big.jpg");
}

TEST_F(PhotoStore, SeriesComposedFromFullFilesWhenSmallOnesAreMissing) {
  writeJPEG(gradientImage(612, 816, 10), lib("h.jpg"));
  writeJPEG(gradientImage(612, 816, 200), lib("CO_1_h.jpg"));
  auto series = record("h.jpg", 2);
  auto composed = ImagePathHelper::fullScreenImageOfPhoto(series.get());
  EXPECT_EQ(pixelWidth(composed), 598);
  auto ext = ImagePathHelper::extImageOfPhoto(series.get());
  ASSERT_EQ(ext->images().size(), 2u);
  EXPECT_EQ(ext->images()[0]->exposure(), ExposureDark);
  EXPECT_EQ(ext->images()[1]->exposure(), ExposureBright);
  drain();
  EXPECT_TRUE(fs::exists(lib("SYN_SMALL_h.jpg")));
  ImagePathHelper::obscureImageOfPhoto(series.get());
  drain();
  EXPECT_TRUE(fs::exists(lib("SYN_THUMB_h.jpg")));
}

TEST_F(PhotoStore, CleanImageExceptPhotosDeletingFilesOfOtherRecordsOrSavesInProgress) {
  auto shown = record("shown.jpg");
  auto other = record("other.jpg");  // in the store, not given to the clean-up
  ASSERT_TRUE(ctx->save(nullptr));
  ImagePathHelper::setRecordSource([this]() -> std::optional<std::vector<Photo_v1Ptr>> {
    std::vector<Photo_v1Ptr> all;
    auto objects = ctx->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
    for (auto& o : *objects) all.push_back(std::dynamic_pointer_cast<Photo_v1>(o));
    return all;
  });
  double now = timeIntervalSince1970Now();
  ImagePathHelper::noteStoreSaved(now);
  for (const char* n : {"shown.jpg", "SMALL_shown.jpg", "other.jpg", "OBSCURE_other.jpg", "orphan.jpg"}) {
    std::ofstream(lib(n)) << "x";
    setMTime(lib(n), now - 100);
  }
  // A save in progress writes its picture before its record.
  std::ofstream(lib("saving.jpg")) << "x";
  setMTime(lib("saving.jpg"), now + 100);

  ImagePathHelper::cleanImageExceptPhotos({shown});
  EXPECT_TRUE(fs::exists(lib("shown.jpg")));
  EXPECT_TRUE(fs::exists(lib("SMALL_shown.jpg")));
  EXPECT_TRUE(fs::exists(lib("other.jpg")));
  EXPECT_TRUE(fs::exists(lib("OBSCURE_other.jpg")));
  EXPECT_TRUE(fs::exists(lib("saving.jpg")));
  EXPECT_FALSE(fs::exists(lib("orphan.jpg")));

  // A store that cannot be read removes nothing.
  ImagePathHelper::setRecordSource([] { return std::optional<std::vector<Photo_v1Ptr>>(); });
  std::ofstream(lib("orphan2.jpg")) << "x";
  setMTime(lib("orphan2.jpg"), now - 100);
  ImagePathHelper::cleanImageExceptPhotos({});
  EXPECT_TRUE(fs::exists(lib("orphan2.jpg")));

  // No records at all: the folder is emptied of every older file.
  ImagePathHelper::setRecordSource([] { return std::optional<std::vector<Photo_v1Ptr>>(std::vector<Photo_v1Ptr>{}); });
  ImagePathHelper::cleanImageExceptPhotos({});
  EXPECT_FALSE(fs::exists(lib("shown.jpg")));
  EXPECT_FALSE(fs::exists(lib("orphan2.jpg")));
  EXPECT_TRUE(fs::exists(lib("saving.jpg")));
}

TEST_F(PhotoStore, LightOfImage) {
  EXPECT_EQ(ImagePathHelper::lightOfImage(ftest::flatImage(640, 480, 90)), 0);
  EXPECT_EQ(ImagePathHelper::lightOfImage(ftest::flatImage(1015, 1015, 90)), 15 * 15 * 90);
  EXPECT_EQ(ImagePathHelper::lightOfImage(ftest::flatImage(1100, 1100, 2)), 30 * 30 * 2);
}

TEST_F(PhotoStore, BrightnessReorderSwappingACorrectlyOrderedPair) {
  struct Case {
    const char* name;
    uint8_t first, second;
    bool swapped;
  };
  const Case cases[] = {{"bright_first.jpg", 200, 40, true},
                        {"in_order.jpg", 40, 200, false},
                        {"equal.jpg", 120, 120, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string co = "CO_1_" + std::string(c.name);
    writeJPEG(ftest::flatImage(1015, 1015, c.first), lib(c.name));
    writeJPEG(ftest::flatImage(1015, 1015, c.second, /*mark=*/true), lib(co));
    auto before0 = dataWithContentsOfFile(lib(c.name)), before1 = dataWithContentsOfFile(lib(co));
    auto series = record(c.name, 2);
    ImagePathHelper::adjustLigthOfPhoto(series.get());
    drain();
    auto after0 = dataWithContentsOfFile(lib(c.name)), after1 = dataWithContentsOfFile(lib(co));
    EXPECT_EQ(after0 == before1 && after1 == before0, c.swapped);
    EXPECT_EQ(after0 == before0 && after1 == before1, !c.swapped);
    for (const auto& e : fs::directory_iterator(ImagePathHelper::photoLibraryPath()))
      EXPECT_EQ(e.path().filename().string().rfind("TMP_", 0), std::string::npos) << e.path();
    if (c.swapped) {
      EXPECT_TRUE(fs::exists(lib("OBSCURE_" + std::string(c.name))));
      EXPECT_TRUE(fs::exists(lib("THUMB_" + co)));
    }
  }
  // Version-stamped names are never reordered.
  writeJPEG(ftest::flatImage(1015, 1015, 200), lib("x_v1.jpg"));
  writeJPEG(ftest::flatImage(1015, 1015, 40), lib("CO_1_x_v1.jpg"));
  auto before = dataWithContentsOfFile(lib("x_v1.jpg"));
  ImagePathHelper::adjustLigthOfPhoto(record("x_v1.jpg", 2).get());
  EXPECT_EQ(dataWithContentsOfFile(lib("x_v1.jpg")), before);
}

// The reorder's copies are on the disk before the journal that renames them over the originals:
// each second name, or where links fail each copy (its bytes and its name), is flushed with the
// folder first. A copy that cannot be flushed abandons the reorder with the originals in place.
TEST_F(PhotoStore, BrightnessReorderCopiesAreOnTheDiskBeforeItsJournal) {
  using Steps = std::vector<std::pair<AtomicWriteStep, std::string>>;
  const std::string folder = ImagePathHelper::photoLibraryPath();
  // What comes before the journal for a pair named `name`: the two destinations' copies.
  auto expected = [&](const std::string& name, bool copies) {
    Steps out;
    for (const std::string& tmp : {lib("TMP_" + name), lib("TMP_CO_1_" + name)}) {
      out.emplace_back(AtomicWriteStep::Link, tmp);
      if (copies)
        for (auto step : {AtomicWriteStep::Create, AtomicWriteStep::Write, AtomicWriteStep::SyncFile})
          out.emplace_back(step, tmp + ".tmp.");
      if (copies) out.emplace_back(AtomicWriteStep::Rename, tmp);
      out.emplace_back(AtomicWriteStep::SyncFolder, folder);
    }
    return out;
  };
  const struct {
    const char* name;
    bool linksFail, copyFlushFails;
  } cases[] = {{"second names", false, false},
               {"copies where links fail", true, false},
               {"a copy that cannot be flushed", true, true}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = 'd' + std::to_string(round++) + ".jpg", co = "CO_1_" + name;
    writeJPEG(ftest::flatImage(1015, 1015, 200), lib(name));
    writeJPEG(ftest::flatImage(1015, 1015, 40, /*mark=*/true), lib(co));
    const auto bright = dataWithContentsOfFile(lib(name)), dark = dataWithContentsOfFile(lib(co));
    auto series = record(name, 2);
    Steps steps;
    {
      AtomicWriteWatch watch([&](AtomicWriteStep step, const std::string& path) {
        // A temporary file is shown by the start of its name; a copy writes in pieces.
        const size_t tmp = path.find(".tmp.");
        std::pair<AtomicWriteStep, std::string> seen{step, tmp == std::string::npos ? path : path.substr(0, tmp + 5)};
        if (steps.empty() || step != AtomicWriteStep::Write || steps.back() != seen) steps.push_back(seen);
        if (step == AtomicWriteStep::Link) return !c.linksFail;
        return !(c.copyFlushFails && step == AtomicWriteStep::SyncFile && path.find("TMP_" + co) != std::string::npos);
      });
      ImagePathHelper::adjustLigthOfPhoto(series.get());
      drain();
    }
    const auto journal = std::find_if(steps.begin(), steps.end(),
                                      [](const auto& s) { return s.second.find(".journal") != std::string::npos; });
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_EQ(e.path().filename().string().rfind("TMP_", 0), std::string::npos) << e.path();
    if (c.copyFlushFails) {
      EXPECT_EQ(journal, steps.end()) << "a journal was written for copies not on the disk";
      EXPECT_EQ(dataWithContentsOfFile(lib(name)), bright);
      EXPECT_EQ(dataWithContentsOfFile(lib(co)), dark);
      continue;
    }
    EXPECT_EQ(Steps(steps.begin(), journal), expected(name, c.linksFail));
    EXPECT_EQ(dataWithContentsOfFile(lib(name)), dark);
    EXPECT_EQ(dataWithContentsOfFile(lib(co)), bright);
  }
}

TEST_F(PhotoStore, BrightnessReorderNonCrashSafeFileMoves) {
  // A reorder cut short after its copies and journal were written and one rename was done: the
  // next call finishes it and nothing is lost.
  writeJPEG(ftest::flatImage(1015, 1015, 40), lib("c.jpg"));
  writeJPEG(ftest::flatImage(1015, 1015, 200), lib("TMP_CO_1_c.jpg"));  // the bright one, waiting
  writeJPEG(ftest::flatImage(1015, 1015, 40), lib("CO_1_c.jpg"));       // stale: c.jpg's old content
  ASSERT_TRUE(writeStringToFile("-\t" + lib("OBSCURE_c.jpg") + "\n" + lib("TMP_CO_1_c.jpg") + "\t" + lib("CO_1_c.jpg") + "\n",
                                lib("TMP_c.jpg.journal"), true));
  auto series = record("c.jpg", 2);
  {
    // Until the folder holding the renames is flushed, the journal stays to redo them.
    std::vector<AtomicWriteStep> steps;
    AtomicWriteWatch failingFlush([&](AtomicWriteStep step, const std::string& path) {
      steps.push_back(step);
      EXPECT_EQ(path, ImagePathHelper::photoLibraryPath());
      return step != AtomicWriteStep::SyncFolder;
    });
    ImagePathHelper::adjustLigthOfPhoto(series.get());
    drain();
    EXPECT_EQ(steps, std::vector<AtomicWriteStep>{AtomicWriteStep::SyncFolder});
    EXPECT_FALSE(fs::exists(lib("TMP_CO_1_c.jpg")));
    EXPECT_TRUE(fs::exists(lib("TMP_c.jpg.journal")));
  }
  ImagePathHelper::adjustLigthOfPhoto(series.get());
  drain();
  EXPECT_FALSE(fs::exists(lib("TMP_c.jpg.journal")));
  EXPECT_FALSE(fs::exists(lib("TMP_CO_1_c.jpg")));
  auto dark = ImagePathHelper::imageOfFile(lib("c.jpg"));
  auto bright = ImagePathHelper::imageOfFile(lib("CO_1_c.jpg"));
  ASSERT_TRUE(dark && bright);
  EXPECT_LT(ImagePathHelper::lightOfImage(dark), ImagePathHelper::lightOfImage(bright));

  // Copies without a journal never started renaming: they are dropped, the originals stand.
  writeJPEG(ftest::flatImage(1015, 1015, 40), lib("TMP_c.jpg"));
  auto original = dataWithContentsOfFile(lib("c.jpg"));
  ImagePathHelper::adjustLigthOfPhoto(series.get());
  EXPECT_FALSE(fs::exists(lib("TMP_c.jpg")));
  EXPECT_EQ(dataWithContentsOfFile(lib("c.jpg")), original);
}

TEST_F(PhotoStore, PhotoRecordChecks) {
  auto p = record("r.jpg");
  EXPECT_FALSE(p->isHDRPhoto());
  p->setCofilecount(Value());
  EXPECT_FALSE(p->isHDRPhoto());
  p->setCofilecount(Value(2));
  EXPECT_TRUE(p->isHDRPhoto());
  EXPECT_FALSE(p->isValidTiff());
  p->setTiff(Value(Dictionary{{"Make", Value("x")}}));
  EXPECT_TRUE(p->isValidTiff());
  p->setPixelwidth(Value(4500.0));
  p->setPixelheight(Value(3000.0));
  EXPECT_TRUE(p->isValidSizeForEdit());  // 4500 is decided by the picture; none: YES
  auto bare = std::dynamic_pointer_cast<Photo_v1>(ctx->insertNewObjectForEntityForName("Photo_v1"));
  bare->setFilename("only.jpg");
  Dictionary md = bare->metadata();
  ASSERT_EQ(md.size(), 1u);
  EXPECT_EQ(md.keyAt(0), "ExtImageMetadataFileName");
}

TEST_F(PhotoStore, IsValidGPSRejectingCoordinatesNearZero) {
  struct Case {
    Value gps;
    bool valid;
  };
  const Case cases[] = {
      {Value(Dictionary{{"Latitude", Value(0.4)}, {"Longitude", Value(31.2)}}), true},
      {Value(Dictionary{{"Latitude", Value(51.5)}, {"Longitude", Value(-0.12)}}), true},
      {Value(Dictionary{{"Latitude", Value(0.0)}, {"Longitude", Value(0.0)}}), false},
      {Value(Dictionary{{"Latitude", Value(30.0)}}), false},
      {Value(), false},
  };
  auto p = record("g.jpg");
  for (const auto& c : cases) {
    p->setGps(c.gps);
    EXPECT_EQ(p->isValidGPS(), c.valid) << c.gps.description();
  }
}

TEST_F(PhotoStore, MetadataForExportRewritingTheStoredRecord) {
  auto p = record("e.jpg");
  Dictionary exif{{"PixelXDimension", Value(10)}, {"PixelYDimension", Value(20)}, {"ISOSpeed", Value(100)}};
  p->setExif(Value(exif));
  p->setTiff(Value(Dictionary{{"Orientation", Value(6)}, {"Make", Value("m")}}));
  ASSERT_TRUE(ctx->save(nullptr));
  Dictionary out = p->metadataForExport();
  const Dictionary* e = out.get("{Exif}")->dictionary();
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->contains("PixelXDimension"));
  EXPECT_FALSE(e->contains("PixelYDimension"));
  EXPECT_TRUE(e->contains("ISOSpeed"));
  EXPECT_FALSE(out.get("{TIFF}")->dictionary()->contains("Orientation"));
  EXPECT_FALSE(out.contains("Orientation"));
  // The record itself is untouched and has nothing to save.
  EXPECT_EQ(*p->exif().dictionary(), exif);
  EXPECT_FALSE(p->hasChanges());
  // No TIFF at all: an empty one.
  auto q = record("f.jpg");
  EXPECT_TRUE(q->metadataForExport().get("{TIFF}")->dictionary()->empty());
}

TEST_F(PhotoStore, ResultControllersListByPredicate) {
  auto listed = record("listed.jpg", 1, 4500, 3000);
  auto tall = record("tall.jpg", 1, 100, 8001);
  auto series = record("series.jpg", 2, 100, 100);
  auto unset = record("unset.jpg");
  unset->setPixelwidth(Value());
  unset->setPixelheight(Value());
  ASSERT_TRUE(ctx->save(nullptr));
  CustomFetchedResultsController album(CustomFetchedResultsController::Kind::Album, ctx);
  CustomFetchedResultsController collage(CustomFetchedResultsController::Kind::Collage, ctx);
  auto names = [](const CustomFetchedResultsController& c) {
    std::set<std::string> out;
    for (auto& o : c.fetchedObjects()) out.insert(*std::dynamic_pointer_cast<Photo_v1>(o)->filename());
    return out;
  };
  EXPECT_EQ(names(album), (std::set<std::string>{"listed.jpg", "series.jpg"}));
  EXPECT_EQ(names(collage), (std::set<std::string>{"listed.jpg"}));
  EXPECT_EQ(album.sectionNameKeyPath(), "creationday");
  EXPECT_EQ(album.delegate(), &album);
  // Following the context: a new record shows up after a save.
  record("later.jpg", 1, 10, 10);
  ASSERT_TRUE(ctx->save(nullptr));
  ctx->processPendingChanges();
  EXPECT_EQ(names(album).count("later.jpg"), 1u);
}

TEST_F(PhotoStore, StoreThatCannotBeOpenedIsSetAsideNotDeleted) {
  // A fresh stack over a file that is no database.
  stack.reset();
  std::string store = home->documents() + "/CoreDataAlbum.CDAStore";
  fs::remove(store);
  fs::remove(store + "-wal");
  fs::remove(store + "-shm");
  { std::ofstream(store) << "this is not a database, but somebody's data"; }
  stack = std::make_unique<DatabaseStack>([this](const std::string& t, const std::string&) { failures.push_back(t); });
  ctx = stack->managedObjectContext();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(failures, std::vector<std::string>{"StoreOpenFailed"});
  ASSERT_FALSE(stack->setAsideStorePath().empty());
  std::ifstream aside(stack->setAsideStorePath());
  std::string kept((std::istreambuf_iterator<char>(aside)), {});
  EXPECT_EQ(kept, "this is not a database, but somebody's data");
  // The app goes on with a fresh store.
  record("new.jpg");
  EXPECT_TRUE(stack->saveContext());
}

TEST_F(PhotoStore, CleanUpSparesPhotosWhoseRecordIsNotSavedYet) {
  // A save in progress: its name is handed out, its files written; then an unrelated save
  // happens before its record is saved.
  std::string name = ImagePathHelper::generateImageName();
  oldFiles({name, "SMALL_" + name, "OBSCURE_" + name, "CO_1_" + name, "THUMB_CO_1_" + name, "orphan.jpg"});
  record("unrelated.jpg");
  ASSERT_TRUE(stack->saveContext());
  ImagePathHelper::cleanImageExceptPhotos({});
  for (const auto& n : {name, "SMALL_" + name, "OBSCURE_" + name, "CO_1_" + name, "THUMB_CO_1_" + name})
    EXPECT_TRUE(present(lib(n))) << n;
  EXPECT_FALSE(present(lib("orphan.jpg")));

  // Recorded: the record owns its files.
  auto p = record(name, 2);
  ASSERT_TRUE(stack->saveContext());
  ImagePathHelper::cleanImageExceptPhotos({});
  EXPECT_TRUE(present(lib(name)));
  EXPECT_TRUE(present(lib("THUMB_CO_1_" + name)));

  // Deleted later: its files are orphans now (written long before the save that deleted it).
  ctx->deleteObject(p);
  ASSERT_TRUE(stack->saveContext());
  ImagePathHelper::cleanImageExceptPhotos({});
  EXPECT_FALSE(present(lib(name)));
  EXPECT_FALSE(present(lib("CO_1_" + name)));

  // Saved and deleted again before any clean-up: the save recorded the name, so its files go.
  std::string brief = ImagePathHelper::generateImageName();
  oldFiles({brief, "OBSCURE_" + brief});
  auto q = record(brief);
  ASSERT_TRUE(stack->saveContext());
  ctx->deleteObject(q);
  ASSERT_TRUE(stack->saveContext());
  ImagePathHelper::cleanImageExceptPhotos({});
  EXPECT_FALSE(present(lib(brief)));
  EXPECT_FALSE(present(lib("OBSCURE_" + brief)));

  // A name the writer gave up goes with the next clean-up; legacy names are pending too.
  std::string abandoned = ImagePathHelper::generateImageName();
  std::string legacy = ImagePathHelper::generateImageNameWithDate(Date::date());
  oldFiles({abandoned, legacy});
  ImagePathHelper::forgetPendingPhotoName(abandoned);
  ImagePathHelper::cleanImageExceptPhotos({});
  EXPECT_FALSE(present(lib(abandoned)));
  EXPECT_TRUE(present(lib(legacy)));
}

TEST_F(PhotoStore, CleanUpNeverTakesTheBrightnessReorderForOrphans) {
  record("kept.jpg");
  ASSERT_TRUE(stack->saveContext());
  oldFiles({"TMP_CO_1_c.jpg", "TMP_OBSCURE_c.jpg", "TMP_c.jpg.journal", "gone.jpg"});
  ImagePathHelper::cleanImageExceptPhotos({});
  for (const char* n : {"TMP_CO_1_c.jpg", "TMP_OBSCURE_c.jpg", "TMP_c.jpg.journal"}) EXPECT_TRUE(present(lib(n))) << n;
  EXPECT_FALSE(present(lib("gone.jpg")));
}

TEST_F(PhotoStore, BrightnessReorderWhoseRenameFailsKeepsItsJournal) {
  // A reorder cut short is resumed, but one rename cannot be done (something is in the way):
  // the journal and the waiting copy stay, and the next call finishes once the way is clear.
  writeJPEG(ftest::flatImage(1015, 1015, 40), lib("r.jpg"));
  writeJPEG(ftest::flatImage(1015, 1015, 200), lib("TMP_CO_1_r.jpg"));
  auto bright = dataWithContentsOfFile(lib("TMP_CO_1_r.jpg"));
  fs::create_directories(lib("CO_1_r.jpg") + "/in-the-way");
  const std::string journal = lib("TMP_r.jpg.journal");
  ASSERT_TRUE(writeStringToFile(lib("TMP_CO_1_r.jpg") + "\t" + lib("CO_1_r.jpg") + "\n", journal, true));
  auto series = record("r.jpg", 2);
  ImagePathHelper::adjustLigthOfPhoto(series.get());
  drain();
  EXPECT_TRUE(present(journal));
  EXPECT_EQ(dataWithContentsOfFile(lib("TMP_CO_1_r.jpg")), bright);
  // Meanwhile the clean-up leaves the copy and the journal alone.
  ImagePathHelper::noteStoreSaved(timeIntervalSince1970Now() + 100);
  ImagePathHelper::cleanImageExceptPhotos({series});
  EXPECT_TRUE(present(journal));
  EXPECT_TRUE(present(lib("TMP_CO_1_r.jpg")));

  fs::remove_all(lib("CO_1_r.jpg"));
  ImagePathHelper::adjustLigthOfPhoto(series.get());
  drain();
  EXPECT_FALSE(present(journal));
  EXPECT_FALSE(present(lib("TMP_CO_1_r.jpg")));
  EXPECT_EQ(dataWithContentsOfFile(lib("CO_1_r.jpg")), bright);
}

TEST_F(PhotoStore, StoreRefusedIsKeptAndTheCleanUpRemovesNothing) {
  record("kept.jpg");
  ASSERT_TRUE(stack->saveContext());
  oldFiles({"kept.jpg", "OBSCURE_kept.jpg", "unknown.jpg"});
  enum Refusal { ReadOnlyFile, LockedByAnotherProcess };
  for (Refusal refusal : {ReadOnlyFile, LockedByAnotherProcess}) {
    SCOPED_TRACE(refusal == ReadOnlyFile ? "read-only file" : "locked");
    // Made again each time: the start with a readable store between the two removes the old
    // file no record names.
    oldFiles({"kept.jpg", "OBSCURE_kept.jpg", "unknown.jpg"});
    drain();
    stack.reset();
    pid_t holder = -1;
    int ready[2] = {-1, -1};
    if (refusal == ReadOnlyFile) {
      ASSERT_EQ(::chmod(storePath().c_str(), 0444), 0);
    } else {
      // Another process holds the store's exclusive lock until it is ended.
      ASSERT_EQ(pipe(ready), 0);
      holder = fork();
      if (holder == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open(storePath().c_str(), &db) != SQLITE_OK) _exit(1);
        if (sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE ZPHOTO_V1 SET Z_PK = Z_PK;",
                         nullptr, nullptr, nullptr) != SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; CREATE TABLE held (x);", nullptr,
                         nullptr, nullptr) != SQLITE_OK)
          _exit(2);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1) _exit(3);
        pause();
        _exit(0);
      }
      char c = 0;
      ASSERT_EQ(read(ready[0], &c, 1), 1);
    }
    auto before = dataWithContentsOfFile(storePath());
    reopen();
    EXPECT_EQ(failures, std::vector<std::string>{refusal == ReadOnlyFile ? "StoreOpenFileNotWritable" : "StoreOpenInUse"});
    // A healthy store is never called damaged.
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].find("not a valid store"), std::string::npos) << details[0];
    EXPECT_TRUE(stack->setAsideStorePath().empty());
    EXPECT_EQ(stack->persistentStoreCoordinator()->persistentStores().size(), 0u);
    // The clean-up finds no readable store and removes nothing, also after a save elsewhere.
    ImagePathHelper::noteStoreSaved(timeIntervalSince1970Now());
    ImagePathHelper::cleanImageExceptPhotos({});
    for (const char* n : {"kept.jpg", "OBSCURE_kept.jpg", "unknown.jpg"}) EXPECT_TRUE(present(lib(n))) << n;
    // A save cannot reach the store: it is reported, not taken for done.
    record("lost.jpg");
    EXPECT_FALSE(stack->saveContext());
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
      close(ready[0]);
      close(ready[1]);
    }
    ::chmod(storePath().c_str(), 0644);
    EXPECT_EQ(dataWithContentsOfFile(storePath()), before);
    for (const auto& e : fs::directory_iterator(home->documents()))
      EXPECT_EQ(e.path().filename().string().find(".damaged-"), std::string::npos) << e.path();
    // Once the refusal is gone, the same store opens with its record.
    reopen();
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(storedNames(), std::set<std::string>{"kept.jpg"});
  }
}

// A store that is a link to a file not there (its disk not mounted over an empty folder, say) is
// not made anew where the link points: the photos it names and the saves its note waits on stay.
TEST_F(PhotoStore, StoreLinkedToNoFileIsNotMadeAnew) {
  record("kept.jpg");
  ASSERT_TRUE(stack->saveContext());
  oldFiles({"kept.jpg", "OBSCURE_kept.jpg"});
  ASSERT_TRUE(unsettled_saves::add({unsettled_saves::Kind::Shot, {"shot.jpg"}, ""}));
  oldFiles({"shot.jpg"});
  const std::string note = home->documents() + "/PhotoLibrary.unsettled";
  const std::string noteText = ftest::readText(note);
  drain();
  stack.reset();
  const std::string away = home->documents() + "/away", empty = home->documents() + "/mounted-here";
  fs::create_directories(away);
  fs::create_directories(empty);
  for (const char* suffix : {"", "-wal", "-shm"})
    if (present(storePath() + suffix)) fs::rename(storePath() + suffix, away + "/CoreDataAlbum.CDAStore" + suffix);
  fs::create_symlink(empty + "/CoreDataAlbum.CDAStore", storePath());

  reopen();
  EXPECT_EQ(failures, std::vector<std::string>{"StoreOpenRefused"});
  ASSERT_EQ(details.size(), 1u);
  EXPECT_NE(details[0].find("link"), std::string::npos) << details[0];
  EXPECT_EQ(stack->persistentStoreCoordinator()->persistentStores().size(), 0u);
  EXPECT_TRUE(fs::is_empty(empty));
  EXPECT_EQ(ftest::readText(note), noteText);
  ImagePathHelper::noteStoreSaved(timeIntervalSince1970Now());
  ImagePathHelper::cleanImageExceptPhotos({});
  for (const char* n : {"kept.jpg", "OBSCURE_kept.jpg", "shot.jpg"}) EXPECT_TRUE(present(lib(n))) << n;

  // The disk is back: the store opens through the link with its record, and the note is answered.
  drain();
  stack.reset();
  for (const char* suffix : {"", "-wal", "-shm"})
    if (present(away + "/CoreDataAlbum.CDAStore" + suffix)) fs::rename(away + "/CoreDataAlbum.CDAStore" + suffix, empty + "/CoreDataAlbum.CDAStore" + suffix);
  reopen();
  EXPECT_EQ(failures, std::vector<std::string>{"SavesChecked"});
  EXPECT_EQ(storedNames(), std::set<std::string>{"kept.jpg"});
}

// A damaged store is set aside for good before a fresh one takes its place: each move, the journal
// first, is flushed with the folder before the next, and all before the fresh store exists. When a
// flush fails, everything is put back and the store is kept as it was.
TEST_F(PhotoStore, DamagedStoreIsSetAsideOnTheDiskOrNotAtAll) {
  using Steps = std::vector<std::pair<AtomicWriteStep, std::string>>;
  const std::string docs = home->documents();
  for (bool flushFails : {true, false}) {
    SCOPED_TRACE(flushFails ? "the flush after the store's move fails" : "every step works");
    drain();
    stack.reset();
    { std::ofstream(storePath(), std::ios::trunc) << "this is not a database, but somebody's data"; }
    { std::ofstream(storePath() + "-wal", std::ios::trunc) << "journal of the old store"; }
    fs::remove(storePath() + "-shm");
    Steps steps;
    std::vector<bool> storeAtFlush;
    {
      AtomicWriteWatch watch([&](AtomicWriteStep step, const std::string& path) {
        // From the first move of a store file on (the mark that protects the photos comes first).
        const bool storeFile = path.rfind(storePath(), 0) == 0;
        if (!storeFile && (path != docs || steps.empty())) return true;
        steps.emplace_back(step, path);
        if (step != AtomicWriteStep::SyncFolder) return true;
        storeAtFlush.push_back(present(storePath()));
        // The flush after the store file's own move (the last: the journal and the index SQLite
        // made while it read the file go first), once.
        return !(flushFails && storeAtFlush.size() == 3);
      });
      reopen();
    }
    if (flushFails) {
      EXPECT_EQ(failures, std::vector<std::string>{"StoreOpenDamagedKept"});
      EXPECT_TRUE(stack->setAsideStorePath().empty());
      EXPECT_EQ(ftest::readText(storePath()), "this is not a database, but somebody's data");
      EXPECT_EQ(ftest::readText(storePath() + "-wal"), "journal of the old store");
      for (const auto& e : fs::directory_iterator(docs))
        EXPECT_EQ(e.path().filename().string().find(".damaged-"), std::string::npos) << e.path();
      continue;
    }
    EXPECT_EQ(failures, std::vector<std::string>{"StoreOpenFailed"});
    const std::string aside = stack->setAsideStorePath();
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(steps, (Steps{{AtomicWriteStep::Rename, aside + "-wal"},
                            {AtomicWriteStep::SyncFolder, docs},
                            {AtomicWriteStep::Rename, aside + "-shm"},
                            {AtomicWriteStep::SyncFolder, docs},
                            {AtomicWriteStep::Rename, aside},
                            {AtomicWriteStep::SyncFolder, docs}}));
    // At the journal's and the index's flushes the old store is still in place; at its own flush no
    // fresh one is yet.
    EXPECT_EQ(storeAtFlush, (std::vector<bool>{true, true, false})) << "the fresh store was made before the old one was set aside";
    EXPECT_EQ(ftest::readText(aside), "this is not a database, but somebody's data");
    EXPECT_EQ(ftest::readText(aside + "-wal"), "journal of the old store");
    ASSERT_EQ(stack->persistentStoreCoordinator()->persistentStores().size(), 1u);
  }
}

TEST_F(PhotoStore, DamagedStoreIsSetAsideAndItsPhotosOutliveTheCleanUp) {
  record("old.jpg");
  ASSERT_TRUE(stack->saveContext());
  oldFiles({"old.jpg", "OBSCURE_old.jpg", "unlisted.jpg"}, 1000);
  drain();
  stack.reset();
  { std::ofstream(storePath(), std::ios::trunc) << "this is not a database, but somebody's data"; }
  { std::ofstream(storePath() + "-wal", std::ios::trunc) << "journal of the old store"; }
  reopen();
  EXPECT_EQ(failures, std::vector<std::string>{"StoreOpenFailed"});
  const std::string aside = stack->setAsideStorePath();
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(ftest::readText(aside), "this is not a database, but somebody's data");
  EXPECT_EQ(ftest::readText(aside + "-wal"), "journal of the old store");
  EXPECT_FALSE(present(storePath() + "-wal") && ftest::readText(storePath() + "-wal") == "journal of the old store");
  ASSERT_EQ(stack->persistentStoreCoordinator()->persistentStores().size(), 1u);

  // The fresh store knows none of the old photos; the clean-up leaves every one of them, in this
  // launch and the next, and still removes what became an orphan after the set-aside.
  record("new.jpg");
  ASSERT_TRUE(stack->saveContext());
  std::ofstream(lib("new.jpg")) << "x";
  std::ofstream(lib("later-orphan.jpg")) << "x";
  ImagePathHelper::noteStoreSaved(timeIntervalSince1970Now() + 60);
  for (int launch = 0; launch < 2; ++launch) {
    SCOPED_TRACE(launch);
    ImagePathHelper::cleanImageExceptPhotos({});
    for (const char* n : {"old.jpg", "OBSCURE_old.jpg", "unlisted.jpg", "new.jpg"}) EXPECT_TRUE(present(lib(n))) << n;
    EXPECT_FALSE(present(lib("later-orphan.jpg")));
    reopen();
    EXPECT_TRUE(failures.empty());
    ImagePathHelper::noteStoreSaved(timeIntervalSince1970Now() + 60);
  }
}

TEST_F(PhotoStore, SavedRecordSurvivesTheProcessBeingKilled) {
  // Each commit is synced (FULL), so a save that returned outlives a power loss as well.
  EXPECT_EQ(stack->persistentStoreCoordinator()->synchronousLevelForTesting(), 2);
  drain();
  stack.reset();
  int status = runChild("save-then-die");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  reopen();
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(storedNames(), std::set<std::string>{"durable.jpg"});
}

TEST_F(PhotoStore, FullScreenCopyCutShortLeavesNoTornFile) {
  writeJPEG(gradientImage(3264, 2448), lib("big.jpg"));
  record("big.jpg");
  ASSERT_TRUE(stack->saveContext());
  drain();
  stack.reset();
  int status = runChild("small-write-cut-short");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_FALSE(present(lib("SMALL_big.jpg")));  // only the unfinished temporary copy, if anything
  reopen();
  auto photo = std::dynamic_pointer_cast<Photo_v1>(ctx->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr)->front());
  EXPECT_EQ(pixelWidth(ImagePathHelper::fullScreenImageOfPhoto(photo.get())), 600);
  drain();
  auto small = ImagePathHelper::imageOfFile(lib("SMALL_big.jpg"));
  EXPECT_EQ(pixelWidth(small), 600);
  EXPECT_EQ(pixelHeight(small), 450);
}

TEST_F(PhotoStore, ResultControllersWithoutADatabaseStack) {
  record("a.jpg", 1, 10, 10);
  oldFiles({"a.jpg"});  // its picture: a start drops a record without one
  ASSERT_TRUE(stack->saveContext());
  auto shared = CustomFetchedResultsController::sharedFetchedResultsController();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->fetchedObjects().size(), 1u);
  EXPECT_EQ(CustomFetchedResultsController::sharedFetchedResultsController(), shared);  // made once per stack
  // The stack goes: a screen still holding the shared controller holds an empty one that no
  // longer points to the context.
  drain();
  DatabaseStack::setCurrent(nullptr);
  stack.reset();
  ctx = nullptr;
  EXPECT_FALSE(shared->hasManagedObjectContext());
  NSError error;
  EXPECT_FALSE(shared->performFetch(&error));
  // No stack at all: empty controllers, never null, never kept.
  for (auto kind : {CustomFetchedResultsController::Kind::Album, CustomFetchedResultsController::Kind::Collage}) {
    CustomFetchedResultsController bare(kind);
    EXPECT_TRUE(bare.fetchedObjects().empty());
    EXPECT_FALSE(bare.hasManagedObjectContext());
  }
  auto none = CustomFetchedResultsController::sharedFetchedResultsControllerForCollage();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->sections().empty());
  // A new stack gets its own shared controllers over its own context.
  reopen();
  auto fresh = CustomFetchedResultsController::sharedFetchedResultsController();
  EXPECT_NE(fresh, shared);
  EXPECT_EQ(&fresh->managedObjectContext(), ctx);
  EXPECT_EQ(fresh->fetchedObjects().size(), 1u);
}
