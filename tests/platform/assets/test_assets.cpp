// The folder photo library: writing with metadata and reading it back (each photo's name on the
// disk before it is reported), groups and assets, bad files skipped, URLs that try to leave the
// library, and the picker screens.
#include "platform/assets/AssetsLibrary.h"
#include "platform/assets/ImageMetadata.h"
#include "platform/assets/ImagePicker.h"
#include "platform/assets/SavedPhotoWriter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>

using namespace platform;

namespace {

Data makeJPEG(int w, int h) {
  auto image = CGImage::create(w, h, true);
  auto* img = const_cast<CGImage*>(image.get());
  for (int y = 0; y < h; ++y) {
    uint8_t* row = img->row(y);
    for (int x = 0; x < w; ++x) {
      uint8_t* p = row + x * 4;
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = 90;
      p[3] = 255;
    }
  }
  return encodeJPEG(*image, 0.9);
}

Value sampleMetadata() {
  return Value(Dictionary{
      {"Orientation", Value(6)},
      {"{Exif}", Value(Dictionary{{"FNumber", Value(2.4)},
                                  {"ISOSpeedRatings", Value(Array{Value(100)})},
                                  {"ExposureTime", Value(1.0 / 60)},
                                  {"FocalLength", Value(4.13)},
                                  {"Flash", Value(16)}})},
      {"{TIFF}", Value(Dictionary{{"Model", Value("iPhone 5")}, {"HostComputer", Value("Vorandel")}})},
      {"{GPS}", Value(Dictionary{{"Latitude", Value(-33.925)}, {"Longitude", Value(18.42)}})},
  });
}

class Assets : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorandel-assets-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    setenv("VORANDEL_PHOTO_LIBRARY", root_.c_str(), 1);
  }
  void TearDown() override {
    RunLoop::main().reset();
    unsetenv("VORANDEL_PHOTO_LIBRARY");
    std::filesystem::remove_all(root_);
  }
  // Waits for a write's completion (it runs on a background thread).
  std::pair<std::string, std::optional<NSError>> write(const std::function<void(ALAssetsLibrary::WriteCompletion)>& start,
                                                       bool* onMain = nullptr) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string url;
    std::optional<NSError> error;
    start([&](const std::string& u, const NSError* e) {
      std::lock_guard<std::mutex> lock(m);
      url = u;
      if (e) error = *e;
      if (onMain) *onMain = RunLoop::isMainThread();
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
    EXPECT_TRUE(done);
    return {url, error};
  }
  std::string root_;
};

TEST_F(Assets, WrittenPhotoReadsBackWithExifTiffAndGps) {
  auto library = std::make_shared<ALAssetsLibrary>();
  Data jpeg = makeJPEG(320, 240);
  bool onMain = true;
  auto [url, error] = write([&](auto done) { library->writeImageDataToSavedPhotosAlbum(jpeg, sampleMetadata(), done); }, &onMain);
  ASSERT_FALSE(error) << error->description();
  EXPECT_FALSE(onMain);
  ASSERT_TRUE(ALAssetsLibrary::pathForAssetURL(url));

  std::shared_ptr<ALAsset> asset;
  bool answered = false;
  library->assetForURL(url, [&](std::shared_ptr<ALAsset> a) {
    asset = a;
    answered = true;
  }, nullptr);
  EXPECT_FALSE(answered);
  RunLoop::main().runPending();
  ASSERT_TRUE(asset);
  auto rep = asset->defaultRepresentation();
  Value meta = rep->metadata();
  EXPECT_EQ(meta.get("PixelWidth")->integerValue(), 320);
  EXPECT_EQ(meta.get("PixelHeight")->integerValue(), 240);
  EXPECT_EQ(meta.get("Orientation")->integerValue(), 6);
  const Value* exif = meta.get("{Exif}");
  ASSERT_TRUE(exif);
  EXPECT_NEAR(exif->get("FNumber")->doubleValue(), 2.4, 1e-4);
  EXPECT_NEAR(exif->get("ExposureTime")->doubleValue(), 1.0 / 60, 1e-6);
  EXPECT_EQ(*exif->get("ISOSpeedRatings"), Value(Array{Value(100)}));
  EXPECT_EQ(exif->get("Flash")->integerValue(), 16);
  EXPECT_EQ(meta.get("{TIFF}")->get("Model")->stringValue(), "iPhone 5");
  const Value* gps = meta.get("{GPS}");
  ASSERT_TRUE(gps);
  EXPECT_NEAR(gps->get("Latitude")->doubleValue(), 33.925, 1e-6);
  EXPECT_EQ(gps->get("LatitudeRef")->stringValue(), "S");
  EXPECT_NEAR(gps->get("Longitude")->doubleValue(), 18.42, 1e-6);
  EXPECT_EQ(gps->get("LongitudeRef")->stringValue(), "E");

  // Representation: size, bytes at an offset, images.
  auto file = *dataWithContentsOfFile(*ALAssetsLibrary::pathForAssetURL(url));
  EXPECT_EQ(rep->size(), static_cast<long long>(file.size()));
  std::vector<uint8_t> chunk(100);
  EXPECT_EQ(rep->getBytes(chunk.data(), 50, chunk.size(), nullptr), 100u);
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), file.begin() + 50));
  EXPECT_EQ(rep->getBytes(chunk.data(), static_cast<long long>(file.size()) - 10, chunk.size(), nullptr), 10u);
  NSError past;
  EXPECT_EQ(rep->getBytes(chunk.data(), static_cast<long long>(file.size()), 1, &past), 0u);
  EXPECT_EQ(past.code, ALAssetsLibraryDataUnavailableError);
  EXPECT_EQ(rep->orientation(), static_cast<int>(UIImageOrientationRight));
  auto full = rep->fullResolutionImage();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->width(), 320);
  auto screen = rep->fullScreenImage();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->size().width, 240);  // turned upright
  auto thumb = asset->thumbnail();
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width(), 150);
  EXPECT_EQ(thumb->height(), 150);
  const Value urls = asset->valueForProperty(ALAssetPropertyURLs);
  EXPECT_EQ(urls.get("public.jpeg")->stringValue(), url);
}

TEST_F(Assets, BitmapWriteAndUndecodableDataError) {
  auto library = std::make_shared<ALAssetsLibrary>();
  auto image = CGImage::create(64, 48, true);
  auto [url, error] = write([&](auto done) { library->writeImageToSavedPhotosAlbum(image, Value(), done); });
  ASSERT_FALSE(error);
  auto path = ALAssetsLibrary::pathForAssetURL(url);
  ASSERT_TRUE(path);
  auto decoded = UIImage::imageWithContentsOfFile(*path);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size().width, 64);
  Data junk(500, 0x42);
  auto [noURL, failure] = write([&](auto done) { library->writeImageDataToSavedPhotosAlbum(junk, Value(), done); });
  EXPECT_TRUE(noURL.empty());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, ALAssetsLibraryWriteDataEncodingError);
  // Two writes never share a file.
  auto [second, e2] = write([&](auto done) { library->writeImageToSavedPhotosAlbum(image, Value(), done); });
  EXPECT_NE(second, url);
}

TEST_F(Assets, GroupsEnumerateAsynchronouslyAndSkipCorruptFilesWithAReason) {
  std::string trip = root_ + "/Trip";
  std::filesystem::create_directories(trip);
  Data good = makeJPEG(80, 60);
  writeDataToFile(good, trip + "/a_good.jpg", false);
  writeDataToFile(Data(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), trip + "/b_truncated.jpg", false);
  writeDataToFile(Data(2000, 0x13), trip + "/c_garbage.jpg", false);
  std::ofstream(trip + "/notes.txt") << "not a picture";
  auto library = std::make_shared<ALAssetsLibrary>();
  std::vector<std::string> names;
  bool ended = false;
  library->enumerateGroupsWithTypes(ALAssetsGroupAll, [&](std::shared_ptr<ALAssetsGroup> g, bool*) {
    if (g) names.push_back(g->name());
    else ended = true;
  }, nullptr);
  EXPECT_FALSE(ended);
  RunLoop::main().runPending();
  ASSERT_TRUE(ended);
  EXPECT_EQ(names, (std::vector<std::string>{"Saved Photos", "Trip"}));

  ALAssetsGroup group(trip, "Trip", false);
  testing::internal::CaptureStderr();
  EXPECT_EQ(group.numberOfAssets(), 1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("b_truncated.jpg: the file is a truncated JPEG"), std::string::npos) << log;
  EXPECT_NE(log.find("c_garbage.jpg"), std::string::npos) << log;
  std::vector<long> indexes;
  group.enumerateAssetsUsingBlock([&](std::shared_ptr<ALAsset> a, long i, bool*) { indexes.push_back(a ? i : -100); });
  EXPECT_EQ(indexes, (std::vector<long>{0, -100}));
  EXPECT_TRUE(group.posterImage());

  std::shared_ptr<ALAsset> found = std::make_shared<ALAsset>("", "");
  library->assetForURL(ALAssetsLibrary::assetURLForPath(trip + "/c_garbage.jpg"), [&](auto a) { found = a; }, nullptr);
  RunLoop::main().runPending();
  EXPECT_FALSE(found);
}

// The file names a group lists, in its order.
std::vector<std::string> assetNames(const ALAssetsGroup& group) {
  std::vector<std::string> out;
  group.enumerateAssetsUsingBlock([&](std::shared_ptr<ALAsset> a, long, bool*) {
    if (a) out.push_back(std::filesystem::path(a->path()).filename().string());
  });
  return out;
}

void setFileTime(const std::string& path, int minutesAgo) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
}

TEST_F(Assets, PicturesAtTheTopOfTheLibraryJoinSavedPhotosNewestFirst) {
  auto library = std::make_shared<ALAssetsLibrary>();
  // One photo saved by the app, three lying at the top, one in a sub-folder.
  auto [savedURL, error] = write([&](auto done) { library->writeImageDataToSavedPhotosAlbum(makeJPEG(30, 20), Value(), done); });
  ASSERT_FALSE(error);
  const std::string saved = std::filesystem::path(*ALAssetsLibrary::pathForAssetURL(savedURL)).filename().string();
  std::filesystem::create_directories(root_ + "/Trip");
  writeDataToFile(makeJPEG(16, 16), root_ + "/Trip/t.jpg", false);
  writeDataToFile(makeJPEG(20, 10), root_ + "/Beach.JPG", false);
  auto png = UIImagePNGRepresentation(UIImage::imageWithCGImage(CGImage::create(12, 12, true)));
  ASSERT_TRUE(png);
  writeDataToFile(*png, root_ + "/screen.PnG", false);
  // A camera's photo copied yesterday but taken years ago: its Exif capture time places it.
  Value taken(Dictionary{{"{Exif}", Value(Dictionary{{"DateTimeOriginal", Value("2019:05:01 10:00:00")}})}});
  writeDataToFile(writeImageMetadata(makeJPEG(24, 18), taken), root_ + "/camera.jpeg", false);
  setFileTime(root_ + "/Saved Photos/" + saved, 30);
  setFileTime(root_ + "/Beach.JPG", 10);
  setFileTime(root_ + "/screen.PnG", 20);
  setFileTime(root_ + "/camera.jpeg", 24 * 60);

  std::vector<std::shared_ptr<ALAssetsGroup>> groups;
  library->enumerateGroupsWithTypes(ALAssetsGroupAll, [&](std::shared_ptr<ALAssetsGroup> g, bool*) {
    if (g) groups.push_back(g);
  }, nullptr);
  RunLoop::main().runPending();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]->name(), "Saved Photos");
  EXPECT_EQ(groups[0]->numberOfAssets(), 4);
  EXPECT_EQ(assetNames(*groups[0]), (std::vector<std::string>{"Beach.JPG", "screen.PnG", saved, "camera.jpeg"}));
  EXPECT_EQ(groups[1]->name(), "Trip");
  EXPECT_EQ(assetNames(*groups[1]), std::vector<std::string>{"t.jpg"});
  // The poster is the newest picture; every asset's URL opens that same file.
  ASSERT_TRUE(groups[0]->posterImage());
  EXPECT_EQ(groups[0]->posterImage()->width(), 150);
  groups[0]->enumerateAssetsUsingBlock([&](std::shared_ptr<ALAsset> a, long, bool*) {
    if (!a) return;
    auto path = ALAssetsLibrary::pathForAssetURL(a->valueForProperty(ALAssetPropertyAssetURL).stringValue());
    ASSERT_TRUE(path) << a->path();
    EXPECT_EQ(std::filesystem::canonical(*path), std::filesystem::canonical(a->path()));
    EXPECT_TRUE(a->thumbnail()) << a->path();
  });
  ALAsset camera(root_ + "/camera.jpeg", ALAssetsLibrary::assetURLForPath(root_ + "/camera.jpeg"));
  const Value whenValue = camera.valueForProperty(ALAssetPropertyDate);
  ASSERT_TRUE(whenValue.date());
  const Date when = *whenValue.date();
  EXPECT_EQ(NSDateFormatter("yyyy-MM-dd HH:mm").stringFromDate(when), "2019-05-01 10:00");

  // The saved-photos filter alone gives the same group.
  std::vector<std::string> only;
  library->enumerateGroupsWithTypes(ALAssetsGroupSavedPhotos, [&](std::shared_ptr<ALAssetsGroup> g, bool*) {
    if (g) only.push_back(g->name() + " " + std::to_string(g->numberOfAssets()));
  }, nullptr);
  RunLoop::main().runPending();
  EXPECT_EQ(only, std::vector<std::string>{"Saved Photos 4"});
}

// Files a folder of pictures may also hold: each is shown only when it is a whole picture under
// a picture's name inside the library.
TEST_F(Assets, HostileFilesInTheLibraryAreLeftOut) {
  const Data good = makeJPEG(64, 48);
  const std::string outside = root_ + "-outside";
  std::filesystem::create_directories(outside);
  writeDataToFile(good, outside + "/elsewhere.jpg", false);
  // The header's size patched to 60000 x 60000: a decoder would ask for gigabytes.
  Data huge = good;
  for (size_t i = 2; i + 9 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = huge[i + 7] = 0xEA;
      huge[i + 6] = huge[i + 8] = 0x60;
      break;
    }
  // Cut in the middle of its pixels, with an end marker put back after the cut.
  Data patched(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3));
  patched.push_back(0xFF);
  patched.push_back(0xD9);
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    bool shown;
  } cases[] = {
      {"plain.jpg", [&](const std::string& p) { writeDataToFile(good, p, false); }, true},
      {"UPPER.JPEG", [&](const std::string& p) { writeDataToFile(good, p, false); }, true},
      {"two..dots..jpg", [&](const std::string& p) { writeDataToFile(good, p, false); }, true},
      {"a%2F..%2Fb.jpg", [&](const std::string& p) { writeDataToFile(good, p, false); }, true},
      {"link-inside.jpg", [&](const std::string& p) { std::filesystem::create_symlink(root_ + "/plain.jpg", p); }, true},
      {"zero.jpg", [&](const std::string& p) { writeDataToFile(Data(), p, false); }, false},
      {"truncated.jpg", [&](const std::string& p) { writeDataToFile(Data(good.begin(), good.begin() + 300), p, false); }, false},
      {"patched-end.jpg", [&](const std::string& p) { writeDataToFile(patched, p, false); }, false},
      {"huge-header.jpg", [&](const std::string& p) { writeDataToFile(huge, p, false); }, false},
      {"noise.png", [&](const std::string& p) { writeDataToFile(Data(4000, 0x5A), p, false); }, false},
      {"text.jpg", [&](const std::string& p) { std::ofstream(p) << "just some text, no picture at all"; }, false},
      {"picture.jpg.txt", [&](const std::string& p) { writeDataToFile(good, p, false); }, false},
      {"picture.jpe", [&](const std::string& p) { writeDataToFile(good, p, false); }, false},
      {"no-extension", [&](const std::string& p) { writeDataToFile(good, p, false); }, false},
      {"..hidden.jpg", [&](const std::string& p) { writeDataToFile(good, p, false); }, false},
      {"folder.jpg", [&](const std::string& p) { std::filesystem::create_directories(p); }, false},
      {"link-out.jpg", [&](const std::string& p) { std::filesystem::create_symlink(outside + "/elsewhere.jpg", p); }, false},
      {"dangling.jpg", [&](const std::string& p) { std::filesystem::create_symlink(root_ + "/gone.jpg", p); }, false},
  };
  for (auto& c : cases) c.make(root_ + "/" + c.name);
  // A linked folder that leads out of the library is no group either.
  std::filesystem::create_directory_symlink(outside, root_ + "/Linked Away");

  std::vector<std::shared_ptr<ALAssetsGroup>> groups;
  auto library = std::make_shared<ALAssetsLibrary>();
  testing::internal::CaptureStderr();
  library->enumerateGroupsWithTypes(ALAssetsGroupAll, [&](std::shared_ptr<ALAssetsGroup> g, bool*) {
    if (g) groups.push_back(g);
  }, nullptr);
  RunLoop::main().runPending();
  // A folder named like a picture is an album (an empty one); the link out of the library is none.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1]->name(), "folder.jpg");
  auto names = assetNames(*groups[0]);
  const std::string log = testing::internal::GetCapturedStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::count(names.begin(), names.end(), c.name), c.shown ? 1 : 0);
    std::string url = ALAssetsLibrary::assetURLForPath(root_ + "/" + c.name);
    if (c.shown) EXPECT_TRUE(ALAssetsLibrary::pathForAssetURL(url));
  }
  EXPECT_EQ(names.size(), 5u);
  // The reason for each picture-named file left out is in the log.
  for (const char* name : {"zero.jpg", "truncated.jpg", "patched-end.jpg", "huge-header.jpg", "noise.png", "text.jpg"})
    EXPECT_NE(log.find(std::string(name) + ": the file"), std::string::npos) << name << "\n" << log;
  std::filesystem::remove_all(outside);
}

TEST_F(Assets, AssetURLsCannotLeaveTheLibrary) {
  std::filesystem::create_directories(root_ + "/Trip");
  writeDataToFile(makeJPEG(8, 8), root_ + "/Trip/x.jpg", false);
  std::string outside = root_ + "-outside.jpg";
  writeDataToFile(makeJPEG(8, 8), outside, false);
  std::filesystem::create_symlink(outside, root_ + "/Trip/link.jpg");
  EXPECT_TRUE(ALAssetsLibrary::pathForAssetURL("assets-library://asset/asset.JPG?id=Trip%2Fx.jpg&ext=JPG"));
  for (const char* url : {"assets-library://asset/asset.JPG?id=..%2F..%2Fetc%2Fpasswd&ext=JPG",
                          "assets-library://asset/asset.JPG?id=%2Fetc%2Fpasswd&ext=JPG",
                          "assets-library://asset/asset.JPG?id=Trip%2Flink.jpg&ext=JPG", "file:///etc/passwd",
                          "assets-library://asset/asset.JPG?id=Trip%2F%2E%2E%2F%2E%2E%2Fx&ext=JPG"})
    EXPECT_FALSE(ALAssetsLibrary::pathForAssetURL(url)) << url;
  std::filesystem::remove(outside);
}

class PickerRecorder : public UIImagePickerControllerDelegate {
 public:
  void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController&, const MediaInfo& i) override { info = i; }
  void imagePickerControllerDidCancel(UIImagePickerController&) override { cancelled = true; }
  MediaInfo info;
  bool cancelled = false;
};

// The picker on the headless host's screen: the group list, the grid after a tap on a row, a
// tap on a thumbnail hands that picture back, and the bar's Cancel button is heard.
class PickerOnScreen : public Assets {
 protected:
  void SetUp() override {
    Assets::SetUp();
    host = std::make_unique<HeadlessHost>();
    picker = std::make_shared<UIImagePickerController>();
    picker->setDelegate(&recorder);
    host->setRootViewController(picker);
  }
  void TearDown() override {
    host.reset();
    picker.reset();
    Assets::TearDown();
  }
  // Waits for the group list and taps the row of `name`.
  void openGroup(const std::string& name) {
    auto groups = picker->groupsController();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return groups->loaded(); }, 5));
    host->wait(0.1);
    int row = -1;
    for (size_t i = 0; i < groups->groups().size(); ++i)
      if (groups->groups()[i]->name() == name) row = static_cast<int>(i);
    ASSERT_GE(row, 0) << name;
    auto cell = groups->tableView()->cellForRowAtIndexPath(NSIndexPath{0, row});
    ASSERT_TRUE(cell);
    host->tapView(cell);
    host->wait(0.5);  // the grid slides in
    ASSERT_TRUE(picker->gridController());
  }
  void tapCancel() {
    UINavigationBar* bar = picker->navigationBar();
    const CGRect r = bar->rightButtonRect();
    host->tap(bar->convertPoint(CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r)), nullptr));
  }

  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<UIImagePickerController> picker;
  PickerRecorder recorder;
};

TEST_F(PickerOnScreen, ATapOnAThumbnailHandsBackThatPicture) {
  std::string trip = root_ + "/Trip";
  std::filesystem::create_directories(trip);
  // Five pictures told apart by their width, each a minute older than the one before.
  for (int i = 0; i < 5; ++i) {
    const std::string path = trip + "/p" + std::to_string(i) + ".jpg";
    writeDataToFile(makeJPEG(40 + i, 30), path, false);
    const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(i);
    std::filesystem::last_write_time(path, when);
  }
  openGroup("Trip");
  auto grid = picker->gridController();
  ASSERT_EQ(grid->assets().size(), 5u);
  EXPECT_EQ(grid->tableViewNumberOfRowsInSection(grid->tableView(), 0), 2);
  EXPECT_EQ(picker->navigationBar()->titleText(), "Trip");
  // The fourth thumbnail (p3: newest first) and then the fifth, on the second row.
  for (int index : {3, 4}) {
    SCOPED_TRACE(index);
    recorder = PickerRecorder();
    UIView* thumb = grid->thumbnailViewForAssetAtIndex(static_cast<size_t>(index));
    ASSERT_TRUE(thumb);
    host->tapView(thumb);
    ASSERT_TRUE(recorder.info.count(UIImagePickerControllerOriginalImage));
    auto image = std::any_cast<UIImagePtr>(recorder.info.at(UIImagePickerControllerOriginalImage));
    EXPECT_EQ(image->size().width, 40 + index);
    auto meta = std::any_cast<Value>(recorder.info.at(UIImagePickerControllerMediaMetadata));
    EXPECT_EQ(meta.get("PixelWidth")->integerValue(), 40 + index);
    EXPECT_EQ(std::any_cast<std::string>(recorder.info.at(UIImagePickerControllerReferenceURL)),
              ALAssetsLibrary::assetURLForPath(trip + "/p" + std::to_string(index) + ".jpg"));
  }
  // A drag over the grid scrolls; it picks nothing.
  recorder = PickerRecorder();
  host->drag(CGPointMake(100, 150), CGPointMake(100, 100), 0.3);
  host->wait(1);
  EXPECT_TRUE(recorder.info.empty());
  EXPECT_FALSE(recorder.cancelled);
  tapCancel();
  EXPECT_TRUE(recorder.cancelled);
  EXPECT_TRUE(recorder.info.empty());
}

TEST_F(PickerOnScreen, TheGroupListHasCancelAndLetsGoOfTheTappedRow) {
  std::filesystem::create_directories(root_ + "/Trip");
  writeDataToFile(makeJPEG(20, 20), root_ + "/Trip/a.jpg", false);
  openGroup("Trip");
  // Back to the list: the row tapped is no longer highlighted.
  UINavigationBar* bar = picker->navigationBar();
  const CGRect back = bar->leftButtonRect();
  host->tap(bar->convertPoint(CGPointMake(CGRectGetMidX(back), CGRectGetMidY(back)), nullptr));
  host->wait(0.5);
  ASSERT_FALSE(picker->gridController());
  auto table = picker->groupsController()->tableView();
  EXPECT_FALSE(table->indexPathForSelectedRow());
  for (const auto& cell : table->visibleCells()) EXPECT_FALSE(cell->isSelected());
  EXPECT_EQ(bar->titleText(), "Photos");
  tapCancel();
  EXPECT_TRUE(recorder.cancelled);
  EXPECT_TRUE(recorder.info.empty());
}

// The child half of the write cut short: writes one photo with a file size limit far below it.
TEST(AssetsChild, WriteCutShort) {
  if (!std::getenv("VORANDEL_TEST_CHILD_ROLE")) GTEST_SKIP() << "only run as a child";
  Data jpeg = makeJPEG(400, 300);
  struct rlimit limit{2048, 2048};
  setrlimit(RLIMIT_FSIZE, &limit);
  auto library = std::make_shared<ALAssetsLibrary>();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  library->writeImageDataToSavedPhotosAlbum(jpeg, Value(), [&](const std::string&, const NSError*) {
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
  _exit(done ? 0 : 4);
}

TEST_F(Assets, DeletedPhotosNameAndURLAreNeverGivenAgain) {
  Data jpeg = makeJPEG(64, 48);
  auto library = std::make_shared<ALAssetsLibrary>();
  auto save = [&](const std::shared_ptr<ALAssetsLibrary>& lib) {
    return write([&](ALAssetsLibrary::WriteCompletion done) { lib->writeImageDataToSavedPhotosAlbum(jpeg, Value(), done); });
  };
  std::vector<std::string> urls;
  for (int i = 0; i < 3; ++i) {
    auto [url, error] = save(library);
    ASSERT_FALSE(error) << error->localizedDescription;
    urls.push_back(url);
  }
  const std::string saved = root_ + "/Saved Photos";
  // The newest photo is deleted; the next write (also by a new library object, as in a later
  // launch) takes a new name, and the old URL still names nothing.
  auto deleted = ALAssetsLibrary::pathForAssetURL(urls[2]);
  ASSERT_TRUE(deleted);
  std::filesystem::remove(*deleted);
  auto [next, error] = save(std::make_shared<ALAssetsLibrary>());
  ASSERT_FALSE(error);
  EXPECT_EQ(std::filesystem::path(*ALAssetsLibrary::pathForAssetURL(next)).filename(), "IMG_0004.JPG");
  for (const auto& u : urls) EXPECT_NE(next, u);
  EXPECT_FALSE(std::filesystem::exists(*deleted));

  // A write cut short in another process (its file size limit is hit mid-photo): no torn
  // picture appears under a name, the numbering goes on, and what it left is cleared.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("VORANDEL_TEST_CHILD_ROLE", "write", 1);
    execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=AssetsChild.WriteCutShort", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(saved))
    if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.JPG"}));
  auto [after, error2] = save(library);
  ASSERT_FALSE(error2);
  EXPECT_EQ(std::filesystem::path(*ALAssetsLibrary::pathForAssetURL(after)).filename(), "IMG_0005.JPG");
  for (const auto& e : std::filesystem::directory_iterator(saved))
    EXPECT_EQ(e.path().filename().string().rfind(".incoming.", 0), std::string::npos) << e.path();
}

// A saved photo's name is on the disk before the photo is reported saved: its bytes are flushed,
// then the link that gives it its name is flushed with its folder. A fault at the link or at that
// flush reports the failure, and no photo appears under a name (its number stays taken).
TEST_F(Assets, ASavedPhotosNameIsFlushedBeforeItIsReported) {
  const std::string folder = root_ + "/Saved Photos";
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  const Data jpeg = makeJPEG(64, 48);
  auto shown = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::pair<AtomicWriteStep, std::string>> steps;
  std::string error, path;
  {
    AtomicWriteWatch watch([&](AtomicWriteStep step, const std::string& p) {
      steps.emplace_back(step, p);
      return true;
    });
    path = writeNewPhoto(folder, jpeg, "JPG", &error);
  }
  ASSERT_EQ(path, folder + "/IMG_0001.JPG") << error;
  EXPECT_EQ(*dataWithContentsOfFile(path), jpeg);
  ASSERT_GE(steps.size(), 3u);
  const size_t n = steps.size();
  EXPECT_EQ(steps[n - 2], std::make_pair(AtomicWriteStep::Link, path));
  EXPECT_EQ(steps[n - 1], std::make_pair(AtomicWriteStep::SyncFolder, folder));
  const auto bytesSynced = std::find_if(steps.begin(), steps.end(), [](const auto& s) {
    return s.first == AtomicWriteStep::SyncFile && s.second.find("/.incoming.") != std::string::npos;
  });
  EXPECT_LT(bytesSynced - steps.begin(), static_cast<long>(n - 2)) << "the photo's bytes were not flushed before its name";

  for (const char* failing : {"the link", "the flush after the link"}) {
    SCOPED_TRACE(failing);
    bool linked = false;
    {
      AtomicWriteWatch watch([&](AtomicWriteStep step, const std::string&) {
        if (step == AtomicWriteStep::Link) {
          linked = true;
          return std::string(failing) != "the link";
        }
        return !(linked && step == AtomicWriteStep::SyncFolder);
      });
      error.clear();
      EXPECT_EQ(writeNewPhoto(folder, jpeg, "JPG", &error), "");
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(shown(), std::vector<std::string>{"IMG_0001.JPG"});
    for (const auto& e : std::filesystem::directory_iterator(folder))
      EXPECT_EQ(e.path().filename().string().rfind(".incoming.", 0), std::string::npos) << e.path();
  }
  error.clear();
  EXPECT_EQ(writeNewPhoto(folder, jpeg, "JPG", &error), folder + "/IMG_0004.JPG") << error;
}

TEST(ImageMetadata, BadInputIsRefusedNotCrashed) {
  std::string error;
  EXPECT_TRUE(readImageMetadata(Data(100, 0), &error).isNull());
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(writeImageMetadata(Data{1, 2, 3}, sampleMetadata(), &error).empty());
  // An out-of-range position is not written.
  Value bad = Value(Dictionary{{"{GPS}", Value(Dictionary{{"Latitude", Value(123.0)}, {"Longitude", Value(5.0)}})}});
  Data out = writeImageMetadata(makeJPEG(16, 16), bad, &error);
  ASSERT_FALSE(out.empty());
  EXPECT_FALSE(readImageMetadata(out).get("{GPS}"));
}

}  // namespace
