// The folder photo library: writing with metadata and reading it back (each photo's name on the
// disk before it is reported), groups and assets listed from their headers, bad files skipped,
// thumbnails made for what is on screen, URLs that try to leave the library, and the picker
// screens.
#include "platform/assets/AssetThumbnails.h"
#include "platform/assets/AssetsLibrary.h"
#include "platform/assets/ImageMetadata.h"
#include "platform/assets/ImagePicker.h"
#include "platform/assets/PictureCache.h"
#include "platform/assets/SavedPhotoWriter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/PictureFile.h"
#include "platform/ui/host.h"
#include "support/descriptors.h"
#include "support/exif_segments.h"
#include "support/file_versions.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <tuple>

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

// The groups the library hands over, once it has handed over the last.
std::vector<std::shared_ptr<ALAssetsGroup>> listGroups(ALAssetsLibrary& library, unsigned types = ALAssetsGroupAll) {
  std::vector<std::shared_ptr<ALAssetsGroup>> groups;
  bool ended = false;
  library.enumerateGroupsWithTypes(types, [&](std::shared_ptr<ALAssetsGroup> g, bool*) {
    if (g) groups.push_back(g);
    else ended = true;
  }, nullptr);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return ended; }, 20));
  return groups;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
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
  // `bytes` written into the test folder as the next file of a kind ("damaged.jpg" gives
  // damaged1.jpg, damaged2.jpg, ...): its path, empty when it could not be written.
  std::string writeNext(const Data& bytes, const std::string& kind) {
    const size_t dot = kind.rfind('.');
    const std::string path = root_ + "/" + kind.substr(0, dot) + std::to_string(++written_) + kind.substr(dot);
    return writeDataToFile(bytes, path, false) ? path : std::string();
  }
  std::string root_;
  int written_ = 0;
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
  bool ended = false, onMain = false;
  testing::internal::CaptureStderr();
  library->enumerateGroupsWithTypes(ALAssetsGroupAll, [&](std::shared_ptr<ALAssetsGroup> g, bool*) {
    onMain = RunLoop::isMainThread();
    if (g) names.push_back(g->name());
    else ended = true;
  }, nullptr);
  EXPECT_FALSE(ended);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return ended; }, 20));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(names, (std::vector<std::string>{"Saved Photos", "Trip"}));

  ALAssetsGroup group(trip, "Trip", false);
  EXPECT_EQ(group.numberOfAssets(), 1);
  std::string log = testing::internal::GetCapturedStderr();
  // Each file left out is told once, however often the folder is listed.
  EXPECT_EQ(countOf(log, "b_truncated.jpg: the file"), 1u) << log;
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

  auto groups = listGroups(*library);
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
  for (const auto& g : listGroups(*library, ALAssetsGroupSavedPhotos)) only.push_back(g->name() + " " + std::to_string(g->numberOfAssets()));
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
      // Its header and end are whole: listed, and found not to decode when its pixels are asked for.
      {"patched-end.jpg", [&](const std::string& p) { writeDataToFile(patched, p, false); }, true},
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

  auto library = std::make_shared<ALAssetsLibrary>();
  testing::internal::CaptureStderr();
  auto groups = listGroups(*library);
  // A folder named like a picture is an album (an empty one); the link out of the library is none.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1]->name(), "folder.jpg");
  auto names = assetNames(*groups[0]);
  const std::string log = testing::internal::GetCapturedStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::count(names.begin(), names.end(), c.name), c.shown ? 1 : 0);
    std::string url = ALAssetsLibrary::assetURLForPath(root_ + "/" + c.name);
    if (c.shown) { EXPECT_TRUE(ALAssetsLibrary::pathForAssetURL(url)); }
  }
  EXPECT_EQ(names.size(), 6u);
  // The reason for each picture-named file left out is in the log.
  for (const char* name : {"zero.jpg", "truncated.jpg", "huge-header.jpg", "noise.png", "text.jpg"})
    EXPECT_NE(log.find(std::string(name) + ": the file"), std::string::npos) << name << "\n" << log;
  // The listed picture whose middle is gone gives no pixels, and says so once.
  ALAsset cut(root_ + "/patched-end.jpg", ALAssetsLibrary::assetURLForPath(root_ + "/patched-end.jpg"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cut.thumbnail());
  EXPECT_FALSE(cut.defaultRepresentation()->fullResolutionImage());
  EXPECT_FALSE(cut.defaultRepresentation()->fullScreenImage());
  const std::string decodeLog = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(decodeLog, "patched-end.jpg cannot be shown: it does not decode"), 1u) << decodeLog;
  std::filesystem::remove_all(outside);
}

// Named pipes, a socket and links to a pipe and to a device under pictures' names, beside one
// photo: the list arrives at once and counts the one photo; each file left out is logged once with
// what it is; asked for directly, none gives a thumbnail, pixels or bytes, and none waits.
TEST_F(Assets, PipesSocketsAndDevicesNamedAsPicturesNeverHoldTheList) {
  writeDataToFile(makeJPEG(32, 24), root_ + "/photo.jpg", false);
  std::filesystem::create_directories(root_ + "/Trip");
  const std::vector<std::string> pipes = {root_ + "/pipe.jpg", root_ + "/Trip/pipe.PNG"};
  for (const auto& p : pipes) ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
  // Were a reader of the pipes stuck in its open, a writer opened and closed here lets it go:
  // a regression fails its checks instead of holding the test program for ever.
  struct Release {
    const std::vector<std::string>& pipes;
    ~Release() {
      for (const auto& p : pipes)
        if (const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
    }
  } release{pipes};
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = root_ + "/socket.jpg";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_symlink(root_ + "/pipe.jpg", root_ + "/link-to-pipe.JPG");
  std::filesystem::create_symlink("/dev/zero", root_ + "/zero.jpeg");
  const struct {
    const char* name;
    const char* reason;
  } leftOut[] = {
      {"pipe.jpg", "is a named pipe, not a picture file"},
      {"Trip/pipe.PNG", "is a named pipe, not a picture file"},
      {"socket.jpg", "is a socket, not a picture file"},
      {"link-to-pipe.JPG", "is a link to a named pipe, not a picture file"},
      {"zero.jpeg", "is a link to a device, not a picture file"},
  };

  testing::internal::CaptureStderr();
  auto library = std::make_shared<ALAssetsLibrary>();
  std::vector<std::shared_ptr<ALAssetsGroup>> groups;
  bool ended = false;
  for (int round = 0; round < 2; ++round) {
    groups.clear();
    ended = false;
    library->enumerateGroupsWithTypes(ALAssetsGroupAll, [&](std::shared_ptr<ALAssetsGroup> g, bool*) {
      if (g) groups.push_back(g);
      else ended = true;
    }, nullptr);
    if (!RunLoop::main().runUntil([&] { return ended; }, 10)) break;
  }
  if (!ended) testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended) << "the list never came";
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]->numberOfAssets(), 1);
  EXPECT_EQ(assetNames(*groups[0]), std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(groups[1]->numberOfAssets(), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  for (const auto& f : leftOut)
    EXPECT_EQ(countOf(log, f.name + std::string(": the file ") + f.reason), 1u) << f.name << "\n" << log;

  // Each asked for by its path, on a thread of its own (a regression waits there, not here).
  std::atomic<bool> done{false};
  std::vector<std::string> answered;
  std::thread asker([&] {
    for (const auto& f : leftOut) {
      const std::string path = root_ + "/" + f.name;
      ALAsset asset(path, ALAssetsLibrary::assetURLForPath(path));
      auto rep = asset.defaultRepresentation();
      uint8_t byte = 0;
      std::string why;
      const bool nothing = !asset.thumbnail() && !rep->fullResolutionImage() && !rep->fullScreenImage() &&
                           rep->metadata().isNull() && rep->getBytes(&byte, 0, 1, nullptr) == 0 &&
                           !decodeImageFile(path).image && !readPictureFile(path, &why) && why == f.reason;
      if (nothing) answered.push_back(f.name);
    }
    done = true;
  });
  const bool answeredInTime = RunLoop::main().runUntil([&] { return done.load(); }, 10);
  if (!answeredInTime)
    for (const auto& p : pipes)
      if (const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
  asker.join();
  EXPECT_TRUE(answeredInTime) << "a read waited on a special file";
  EXPECT_EQ(answered.size(), std::size(leftOut));
  ::close(sock);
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


// ---- a camera's photo folder -------------------------------------------------------------------

// A photo as a camera makes it: smooth colour fields (it compresses as a real scene does), the
// left half reddish and the right half bluish so that a turned thumbnail shows which way is up.
Data cameraJPEG(int w, int h, int scene) {
  cv::Mat small(12, 16, CV_8UC3);
  cv::RNG rng(static_cast<uint64_t>(scene));
  rng.fill(small, cv::RNG::UNIFORM, 60, 120);
  cv::Mat big;
  cv::resize(small, big, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
  big(cv::Rect(0, 0, w / 2, h)) += cv::Scalar(0, 0, 120);
  big(cv::Rect(w / 2, 0, w - w / 2, h)) += cv::Scalar(120, 0, 0);
  std::vector<uint8_t> out;
  cv::imencode(".jpg", big, out, {cv::IMWRITE_JPEG_QUALITY, 90});
  return Data(out.begin(), out.end());
}

// `jpeg` with an Exif capture time and orientation and, when given, an Exif thumbnail.
Data withCameraExif(const Data& jpeg, const std::string& taken, int orientation, const Data& thumbnail = {}) {
  auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
  image->readMetadata();
  Exiv2::ExifData exif = image->exifData();
  exif["Exif.Photo.DateTimeOriginal"] = taken;
  exif["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
  if (!thumbnail.empty()) Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
  image->setExifData(exif);
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  io.seek(0, Exiv2::BasicIo::beg);
  Data out(static_cast<size_t>(io.size()));
  io.read(out.data(), static_cast<long>(out.size()));
  return out;
}

uint64_t picturesDecoded() { return imageDecodeCounts().pictures; }

// Listing a folder of camera photos reads their headers: counts, order by capture time, sizes,
// orientations and dates come without one picture decoded.
TEST_F(Assets, ACameraFolderIsListedFromHeadersAlone) {
  const Data photo = cameraJPEG(4000, 3000, 1);
  std::filesystem::create_directories(root_ + "/Saved Photos");
  std::filesystem::create_directories(root_ + "/Trip");
  struct Shot {
    const char* path;
    const char* taken;
    int orientation;
  } shots[] = {
      {"IMG_0001.JPG", "2024:06:01 10:00:00", 1},
      {"Saved Photos/IMG_0002.JPG", "2024:06:03 08:30:00", 6},
      {"IMG_0003.JPG", "2024:06:02 19:45:10", 1},
      {"Trip/T1.jpg", "2023:01:01 12:00:00", 1},
      {"Trip/T2.jpg", "2023:01:02 12:00:00", 8},
  };
  for (const auto& shot : shots)
    ASSERT_TRUE(writeDataToFile(withCameraExif(photo, shot.taken, shot.orientation), root_ + "/" + shot.path, false));

  const uint64_t before = picturesDecoded();
  auto library = std::make_shared<ALAssetsLibrary>();
  auto groups = listGroups(*library);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]->numberOfAssets(), 3);
  EXPECT_EQ(assetNames(*groups[0]), (std::vector<std::string>{"IMG_0002.JPG", "IMG_0003.JPG", "IMG_0001.JPG"}));
  EXPECT_EQ(groups[1]->numberOfAssets(), 2);
  EXPECT_EQ(assetNames(*groups[1]), (std::vector<std::string>{"T2.jpg", "T1.jpg"}));
  groups[0]->enumerateAssetsUsingBlock([&](std::shared_ptr<ALAsset> a, long i, bool*) {
    if (!a) return;
    auto rep = a->defaultRepresentation();
    EXPECT_EQ(rep->dimensions(), CGSizeMake(4000, 3000));
    EXPECT_EQ(rep->orientation(), i == 0 ? UIImageOrientationRight : UIImageOrientationUp);
    EXPECT_EQ(rep->metadata().get("PixelWidth")->integerValue(), 4000);
    EXPECT_TRUE(a->valueForProperty(ALAssetPropertyDate).date());
  });
  ALAsset newest(root_ + "/Saved Photos/IMG_0002.JPG", "");
  EXPECT_EQ(NSDateFormatter("yyyy-MM-dd HH:mm").stringFromDate(*newest.valueForProperty(ALAssetPropertyDate).date()),
            "2024-06-03 08:30");
  bool found = false;
  library->assetForURL(ALAssetsLibrary::assetURLForPath(root_ + "/Trip/T1.jpg"), [&](auto a) { found = a != nullptr; }, nullptr);
  RunLoop::main().runPending();
  EXPECT_TRUE(found);
  EXPECT_EQ(picturesDecoded(), before);
}

// A thumbnail comes from the Exif thumbnail when that is large enough and of the picture's
// proportions, else from the smallest reduced decode that covers it; either way upright, and made
// once while the file is unchanged.
TEST_F(Assets, ThumbnailsComeFromTheExifThumbnailOrAReducedDecode) {
  const Data photo = cameraJPEG(4000, 3000, 2);
  const Data large = cameraJPEG(200, 150, 3), small = cameraJPEG(160, 120, 3), boxed = cameraJPEG(200, 200, 3);
  const Data cut(large.begin(), large.begin() + static_cast<long>(large.size() / 2));
  struct Case {
    const char* name;
    Data bytes;
    uint64_t pixels;  // decoded to make the thumbnail
  } cases[] = {
      {"large-exif-thumbnail.jpg", withCameraExif(photo, "2024:01:01 00:00:00", 1, large), 200 * 150},
      // Too small to serve: judged by its header, not decoded.
      {"small-exif-thumbnail.jpg", withCameraExif(photo, "2024:01:01 00:00:00", 1, small), 500 * 375},
      {"letterboxed-exif-thumbnail.jpg", withCameraExif(photo, "2024:01:01 00:00:00", 1, boxed), 500 * 375},
      // Its header is whole but it stops halfway: the grid's thumbnail comes from a reduced decode.
      {"cut-exif-thumbnail.jpg", withCameraExif(photo, "2024:01:01 00:00:00", 1, cut), 500 * 375},
      {"turned.jpg", withCameraExif(photo, "2024:01:01 00:00:00", 6), 500 * 375},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "/" + c.name;
    ASSERT_TRUE(writeDataToFile(c.bytes, path, false));
    ALAsset asset(path, ALAssetsLibrary::assetURLForPath(path));
    ImageDecodeCounts before = imageDecodeCounts();
    CGImageRef thumb = asset.thumbnail();
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 150);
    EXPECT_EQ(thumb->height(), 150);
    EXPECT_EQ(imageDecodeCounts().pixels - before.pixels, c.pixels);
    before = imageDecodeCounts();
    EXPECT_EQ(asset.thumbnail(), thumb);
    EXPECT_EQ(imageDecodeCounts().pictures, before.pictures);
  }
  // Turned a quarter clockwise to stand upright: the reddish left half of the stored picture is
  // at the top.
  ALAsset turned(root_ + "/turned.jpg", "");
  auto redOverBlue = [](const CGImageRef& image, int x, int y) {
    const uint32_t p = image->pixel(x, y);
    return static_cast<int>((p >> 16) & 255) - static_cast<int>(p & 255);
  };
  CGImageRef thumb = turned.thumbnail();
  EXPECT_GT(redOverBlue(thumb, 75, 10), 40);
  EXPECT_LT(redOverBlue(thumb, 75, 140), -40);
  CGImageRef aspect = turned.aspectRatioThumbnail();
  ASSERT_TRUE(aspect);
  EXPECT_EQ(aspect->width(), 113);
  EXPECT_EQ(aspect->height(), 150);
  ImageDecodeCounts before = imageDecodeCounts();
  UIImagePtr screen = turned.defaultRepresentation()->fullScreenImage();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->size(), CGSizeMake(640, 853));
  EXPECT_GT(redOverBlue(screen->CGImage(), 320, 20), 40);
  EXPECT_EQ(imageDecodeCounts().pixels - before.pixels, 1000u * 750u);  // a quarter of each side
  before = imageDecodeCounts();
  CGImageRef full = turned.defaultRepresentation()->fullResolutionImage();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->width(), 4000);  // as stored
  EXPECT_EQ(imageDecodeCounts().pixels - before.pixels, 4000u * 3000u);
}

// Files that look like pictures until they are read: none stops or crashes the list. Those whose
// header or end is damaged, or that claim more than a picture may have or than their size can
// hold, are left out with the reason; those whose middle is damaged are listed and show the
// unreadable mark, once the decode finds it.
TEST_F(Assets, HostilePicturesNeverStopTheList) {
  const Data photo = withCameraExif(cameraJPEG(4000, 3000, 4), "2024:02:02 10:00:00", 1);
  // A PNG of noise: its data is as large as its pixels.
  cv::Mat noise(300, 400, CV_8UC3);
  cv::randu(noise, 0, 256);
  std::vector<uint8_t> encoded;
  cv::imencode(".png", noise, encoded);
  const Data png(encoded.begin(), encoded.end());
  const Data flatPNG = encodePNG(*CGImage::create(64, 48, true));
  // The bytes of `photo` up to and with the header of its first scan: a whole header.
  size_t headerEnd = 2;
  for (bool scan = false; !scan && headerEnd + 4 < photo.size();) {
    scan = photo[headerEnd + 1] == 0xDA;
    headerEnd += 2 + ((photo[headerEnd + 2] << 8) | photo[headerEnd + 3]);
  }
  std::mt19937 rng(5);
  Data noisy = photo;
  for (size_t i = noisy.size() / 3; i < noisy.size() / 3 + 4096; ++i) noisy[i] = static_cast<uint8_t>(rng());
  auto patchSOF = [](Data d, unsigned w, unsigned h) {
    for (size_t i = 2; i + 9 < d.size(); ++i)
      if (d[i] == 0xFF && d[i + 1] == 0xC0) {
        d[i + 5] = static_cast<uint8_t>(h >> 8), d[i + 6] = static_cast<uint8_t>(h);
        d[i + 7] = static_cast<uint8_t>(w >> 8), d[i + 8] = static_cast<uint8_t>(w);
        break;
      }
    return d;
  };
  auto patchIHDR = [](Data d, uint32_t w, uint32_t h) {
    for (int k = 0; k < 4; ++k) d[16 + k] = static_cast<uint8_t>(w >> (24 - 8 * k)), d[20 + k] = static_cast<uint8_t>(h >> (24 - 8 * k));
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 12; i < 29; ++i) {
      crc ^= d[static_cast<size_t>(i)];
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc = ~crc;
    for (int k = 0; k < 4; ++k) d[29 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    return d;
  };
  // A file of `size` bytes (sparse: it costs no disk) that starts with `head` and ends with an
  // end marker.
  auto bigFile = [](const std::string& path, const Data& head, long long size) {
    ASSERT_TRUE(writeDataToFile(head, path, false));
    std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(size - 2);
    f.put(static_cast<char>(0xFF)).put(static_cast<char>(0xD9));
  };
  const Data tinyJPEG = makeJPEG(64, 48);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool listed;
    bool decodes;
    const char* reason;  // logged for a file left out
  } cases[] = {
      {"whole.jpg", [&](const std::string& p) { writeDataToFile(photo, p, false); }, true, true, ""},
      {"cut.jpg", [&](const std::string& p) { writeDataToFile(Data(photo.begin(), photo.begin() + static_cast<long>(photo.size() / 2)), p, false); },
       false, false, "is a truncated JPEG"},
      {"noise-in-the-middle.jpg", [&](const std::string& p) { writeDataToFile(noisy, p, false); }, true, false, ""},
      {"zero.jpg", [&](const std::string& p) { writeDataToFile(Data(), p, false); }, false, false, "is too short to be a picture"},
      {"150mb-start-and-end.jpg", [&](const std::string& p) { bigFile(p, Data(photo.begin(), photo.begin() + 20), 150ll << 20); },
       false, false, "has a damaged JPEG header"},
      // Zero bytes are valid coded data (a grey picture): it lists and decodes, reading the file
      // through but never holding it.
      {"150mb-header-and-end.jpg", [&](const std::string& p) { bigFile(p, Data(photo.begin(), photo.begin() + static_cast<long>(headerEnd)), 150ll << 20); },
       true, true, ""},
      {"60000-squared.jpg", [&](const std::string& p) { writeDataToFile(patchSOF(tinyJPEG, 60000, 60000), p, false); }, false, false,
       "is 60000 x 60000 pixels, more than the 100 megapixels"},
      {"9000-squared-in-2kb.jpg", [&](const std::string& p) { writeDataToFile(patchSOF(tinyJPEG, 9000, 9000), p, false); }, false, false,
       "claims more pixels than its size can hold"},
      {"rows-missing.png", [&](const std::string& p) { writeDataToFile(patchIHDR(png, 400, 600), p, false); }, true, false, ""},
      {"20000-squared.png", [&](const std::string& p) { writeDataToFile(patchIHDR(png, 20000, 20000), p, false); }, false, false,
       "is 20000 x 20000 pixels, more than the 100 megapixels"},
      {"9000-squared-in-a-small-file.png", [&](const std::string& p) { writeDataToFile(patchIHDR(flatPNG, 9000, 9000), p, false); }, false, false,
       "claims more pixels than its size can hold"},
      {"bad-header-checksum.png", [&](const std::string& p) { Data d = png; d[20] ^= 1; writeDataToFile(d, p, false); }, false, false,
       "has a damaged PNG header"},
  };
  for (auto& c : cases) c.make(root_ + "/" + c.name);
  auto library = std::make_shared<ALAssetsLibrary>();
  testing::internal::CaptureStderr();
  const uint64_t before = picturesDecoded();
  auto groups = listGroups(*library);
  ASSERT_FALSE(groups.empty());
  const auto names = assetNames(*groups[0]);
  EXPECT_EQ(picturesDecoded(), before);
  const std::string log = testing::internal::GetCapturedStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::count(names.begin(), names.end(), c.name), c.listed ? 1 : 0);
    if (!c.listed) { EXPECT_NE(log.find(std::string(c.name) + ": the file " + c.reason), std::string::npos) << log; }
    ALAsset asset(root_ + "/" + c.name, "");
    EXPECT_EQ(asset.thumbnail() != nullptr, c.decodes);
    EXPECT_EQ(asset.defaultRepresentation()->fullScreenImage() != nullptr, c.decodes);
    EXPECT_EQ(asset.defaultRepresentation()->fullResolutionImage() != nullptr, c.decodes);
  }
}

// The thumbnails of a view on screen: a placeholder at once, the thumbnail when it is made off the
// main thread, the unreadable mark for a picture that does not decode; a view given another
// picture before its thumbnail came gets only the new one.
TEST_F(Assets, ViewsShowAPlaceholderThenTheirThumbnail) {
  std::vector<std::shared_ptr<ALAsset>> assets;
  for (int i = 0; i < 3; ++i) {
    const std::string path = root_ + "/p" + std::to_string(i) + ".jpg";
    writeDataToFile(cameraJPEG(320, 240, 10 + i), path, false);
    assets.push_back(std::make_shared<ALAsset>(path, ""));
  }
  Data good = makeJPEG(64, 48);
  Data cut(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3));
  cut.push_back(0xFF);
  cut.push_back(0xD9);
  writeDataToFile(cut, root_ + "/cut.jpg", false);
  assets.push_back(std::make_shared<ALAsset>(root_ + "/cut.jpg", ""));

  std::vector<std::shared_ptr<UIImageView>> views;
  for (int i = 0; i < 4; ++i) views.push_back(std::make_shared<UIImageView>(CGRectMake(0, 0, 75, 75)));
  const uint64_t before = picturesDecoded();
  for (int i = 0; i < 4; ++i) ALAssetThumbnails::show(views[i].get(), assets[i]);
  // Delivered on the main thread: nothing has arrived before the loop turns.
  for (const auto& v : views) EXPECT_EQ(v->image(), ALAssetThumbnails::placeholderImage());
  // The first view moves on to the second picture before its own thumbnail was made.
  ALAssetThumbnails::show(views[0].get(), assets[1]);
  ASSERT_TRUE(RunLoop::main().runUntil([] { return ALAssetThumbnails::pendingCount() == 0; }, 20));
  RunLoop::main().runPending();
  EXPECT_EQ(views[0]->image()->CGImage(), assets[1]->thumbnail());
  EXPECT_EQ(views[1]->image()->CGImage(), assets[1]->thumbnail());
  EXPECT_EQ(views[2]->image()->CGImage(), assets[2]->thumbnail());
  EXPECT_EQ(views[3]->image(), ALAssetThumbnails::unreadableImage());
  // p0 was asked for and dropped before its turn or made once; p1 once for both views; p2 once.
  EXPECT_LE(picturesDecoded() - before, 3u);
  EXPECT_GE(picturesDecoded() - before, 2u);
  // Kept thumbnails are shown at once, without a worker.
  ALAssetThumbnails::show(views[3].get(), assets[2]);
  EXPECT_EQ(views[3]->image()->CGImage(), assets[2]->thumbnail());
  ALAssetThumbnails::show(views[3].get(), nullptr);
  EXPECT_FALSE(views[3]->image());
}

// A picture whose data is damaged behind a good Exif thumbnail shows that thumbnail; once any
// decode of it fails (here the whole picture asked for), every view showing it turns into the
// unreadable mark at once, and a view that has moved on to another picture keeps that one.
TEST_F(Assets, APictureFoundNotToDecodeTurnsUnreadableWhereverItIsShown) {
  Data damaged = withCameraExif(cameraJPEG(800, 600, 30), "2024:03:03 10:00:00", 1, cameraJPEG(200, 150, 30));
  for (size_t i = damaged.size() * 3 / 4; i < damaged.size() * 3 / 4 + 1024; ++i) damaged[i] = static_cast<uint8_t>(i * 131);
  writeDataToFile(damaged, root_ + "/damaged.jpg", false);
  writeDataToFile(cameraJPEG(320, 240, 31), root_ + "/good.jpg", false);
  auto bad = std::make_shared<ALAsset>(root_ + "/damaged.jpg", "");
  auto good = std::make_shared<ALAsset>(root_ + "/good.jpg", "");
  std::vector<std::shared_ptr<UIImageView>> views;
  for (int i = 0; i < 3; ++i) views.push_back(std::make_shared<UIImageView>(CGRectMake(0, 0, 75, 75)));
  ALAssetThumbnails::show(views[0].get(), bad);
  ALAssetThumbnails::show(views[1].get(), bad);
  ALAssetThumbnails::show(views[2].get(), good);
  ASSERT_TRUE(RunLoop::main().runUntil([] { return ALAssetThumbnails::pendingCount() == 0; }, 20));
  RunLoop::main().runPending();
  for (const auto& v : views) {
    ASSERT_TRUE(v->image());
    EXPECT_NE(v->image(), ALAssetThumbnails::unreadableImage());
    EXPECT_NE(v->image(), ALAssetThumbnails::placeholderImage());
  }
  ALAssetThumbnails::show(views[1].get(), good);  // a cell reused for another picture
  EXPECT_FALSE(bad->defaultRepresentation()->fullResolutionImage());
  RunLoop::main().runPending();
  EXPECT_EQ(views[0]->image(), ALAssetThumbnails::unreadableImage());
  EXPECT_EQ(views[1]->image()->CGImage(), good->thumbnail());
  EXPECT_EQ(views[2]->image()->CGImage(), good->thumbnail());
  // Shown anew, it is unreadable from the start.
  ALAssetThumbnails::show(views[2].get(), bad);
  EXPECT_EQ(views[2]->image(), ALAssetThumbnails::unreadableImage());
}

// What the library knows of a picture (its header's facts, its kept thumbnail, whether it decodes)
// is of one version of its file. A new version under the same name, as long and with its
// modification time put back, is read anew: rewritten in place its change time moved, renamed
// over the name it is another file.
TEST_F(Assets, APictureRewrittenWithItsTimePutBackIsReadAnew) {
  const Data scene = cameraJPEG(400, 300, 40);
  const Data upright = withCameraExif(scene, "2024:04:04 10:00:00", 1), turned = withCameraExif(scene, "2024:04:04 10:00:00", 6);
  ASSERT_EQ(turned.size(), upright.size());
  Data damaged = upright;
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 1024; ++i) damaged[i] = static_cast<uint8_t>(i * 131);
  const struct {
    const char* name;
    bool (*make)(const std::string& path, const std::vector<uint8_t>& bytes);
  } ways[] = {{"rewritten in place", fversions::rewriteInPlaceKeepingTime},
              {"renamed over", fversions::renameOverKeepingTime}};
  auto redOverBlue = [](const CGImageRef& image, int x, int y) {
    const uint32_t p = image->pixel(x, y);
    return static_cast<int>((p >> 16) & 255) - static_cast<int>(p & 255);
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string path = root_ + "/" + way.name + ".jpg";
    ASSERT_TRUE(writeDataToFile(upright, path, false));
    ALAsset asset(path, ALAssetsLibrary::assetURLForPath(path));
    auto rep = asset.defaultRepresentation();
    EXPECT_EQ(rep->orientation(), UIImageOrientationUp);
    CGImageRef before = asset.thumbnail();
    ASSERT_TRUE(before);
    EXPECT_GT(redOverBlue(before, 10, 75), 40) << "the reddish half on the left";

    auto next = [&](const Data& bytes) {
      ASSERT_TRUE(fversions::waitForLaterChangeTime(path));
      ASSERT_TRUE(way.make(path, bytes));
    };
    next(turned);
    EXPECT_EQ(rep->orientation(), UIImageOrientationRight);
    EXPECT_EQ(rep->metadata().get("Orientation")->integerValue(), 6);
    CGImageRef after = asset.thumbnail();
    ASSERT_TRUE(after);
    EXPECT_GT(redOverBlue(after, 75, 10), 40) << "the kept thumbnail of the upright version";

    // A version that does not decode, then a good one again: only the version found not to decode
    // is shown as such.
    next(damaged);
    EXPECT_FALSE(rep->fullResolutionImage());
    EXPECT_FALSE(asset.thumbnail());
    next(turned);
    EXPECT_TRUE(rep->fullResolutionImage());
    EXPECT_TRUE(asset.thumbnail());
  }
}

// ---- one version, whatever the file system hands over ------------------------------------------

// The inode of the file at `path`; the inode a descriptor reads.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
ino_t inodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// A camera's Exif header precedes its pictures' data, and some writers put an empty stub tagged
// Exif before it: "Exif\0\0" and up to ten bytes that cannot be a TIFF header (zeros, or bytes
// that nearly are one). Every reader of the file passes over the stub and takes the camera's
// header, before or after which it stands: the reader of headers, both decoders and the metadata
// reader agree on the orientation, and the metadata keeps {Exif}, {TIFF} and the resolution.
TEST_F(Assets, AnExifStubBeforeTheRealHeaderIsPassedOverByEveryReader) {
  const Data plain = cameraJPEG(96, 64, 50);
  const Data camera = writeImageMetadata(
      plain, Value(Dictionary{{"Orientation", Value(6)},
                              {"DPIWidth", Value(300.0)},
                              {"DPIHeight", Value(300.0)},
                              {"{Exif}", Value(Dictionary{{"FNumber", Value(2.8)}})},
                              {"{TIFF}", Value(Dictionary{{"Model", Value("Stubbed")}})}}));
  const Data real = exifseg::exifPayloadOf(camera);
  ASSERT_GT(real.size(), 16u);
  for (size_t n = 6; n <= 16; ++n)
    for (int kind = 0; kind < exifseg::kStubKinds; ++kind)
      for (bool before : {true, false}) {
        const Data stub = exifseg::exifStub(n, kind);
        SCOPED_TRACE(std::to_string(n) + " bytes, kind " + std::to_string(kind) + (before ? ", before" : ", after"));
        const Data file = exifseg::withApp1Segments(plain, before ? std::vector<Data>{stub, real} : std::vector<Data>{real, stub});
        const std::string path = writeNext(file, "stub.jpg");
        ASSERT_FALSE(path.empty());
        std::string why;
        const auto header = readPictureFile(path, &why);
        ASSERT_TRUE(header) << why;
        EXPECT_EQ(header->exifOrientation, 6) << "the reader of headers";
        EXPECT_EQ(decodeImageData(file.data(), file.size()).orientation, UIImageOrientationRight) << "the decoder of bytes";
        EXPECT_EQ(decodeImageFile(path, 24, 16).orientation, UIImageOrientationRight) << "the decoder of files";
        const Value meta = readImageMetadataFromFile(path);
        const Value* orientation = meta.get("Orientation");
        EXPECT_EQ(orientation ? orientation->integerValue() : 0, 6) << "the metadata reader";
        const Value* exif = meta.get("{Exif}");
        const Value* fNumber = exif ? exif->get("FNumber") : nullptr;
        EXPECT_NEAR(fNumber ? fNumber->doubleValue() : 0, 2.8, 1e-6);
        const Value* tiff = meta.get("{TIFF}");
        const Value* model = tiff ? tiff->get("Model") : nullptr;
        EXPECT_EQ(model ? model->stringValue() : "", "Stubbed");
        EXPECT_EQ(meta.get("DPIWidth") ? meta.get("DPIWidth")->doubleValue() : 0, 300.0);
      }
}

// ---- what an Exif block says, read whatever shape its entries are in ----------------------------

using exifseg::TiffBlock;

// A value of a metadata dictionary: `key` at the top level (group "") or in a group; null when
// it is not there.
const Value* at(const Value& meta, const std::string& group, const std::string& key) {
  const Value* g = group.empty() ? &meta : meta.get(group);
  return g ? g->get(key) : nullptr;
}

// The metadata of a picture as each metadata reader reads it: of its bytes, of its path, and of
// one opening of it; each failure's error beside it.
struct Reading {
  const char* reader;
  Value meta;
  std::string error;
};
std::vector<Reading> readByEveryMetadataReader(const Data& bytes, const std::string& path) {
  std::vector<Reading> out(3);
  out[0].reader = "bytes";
  out[0].meta = readImageMetadata(bytes, &out[0].error);
  out[1].reader = "path";
  out[1].meta = readImageMetadataFromFile(path, &out[1].error);
  out[2].reader = "opening";
  const int fd = openRegularFile(path);
  std::string why;
  const auto header = fd >= 0 ? readPictureFile(fd, &why) : std::nullopt;
  out[2].meta = header ? readImageMetadataOfFile(fd, *header, &out[2].error) : Value();
  if (!header) out[2].error = why;
  if (fd >= 0) ::close(fd);
  return out;
}

// The orientation entry of JPEG bytes as stored: its type, count and first value (0, 0, 0 for none).
std::tuple<int, long, long> storedOrientation(const Data& jpeg) {
  auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
  image->readMetadata();
  const auto& exif = image->exifData();
  auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (it == exif.end()) return {0, 0, 0};
  return {static_cast<int>(it->typeId()), it->count(), it->count() > 0 ? it->toLong(0) : 0};
}

// A camera's Exif with one entry damaged as a structure-aware mutation damages it: a count of 0,
// a count of 3 or 65535 whose values lie past the block, a type the tag does not have, a rational
// at offset 0 or past the end, a number retyped as empty text. Every metadata reader reads the
// photo without an exception escaping, leaves that value out (the resolution is 72 then, and a
// position goes whole), keeps the rest, and closes every descriptor it opened; the header reader
// and the metadata agree on the orientation, and a copy written with that metadata keeps it.
TEST_F(Assets, ADamagedExifEntryIsLeftOutAndTheRestKeptByEveryMetadataReader) {
  struct Damage {
    const char* name;
    TiffBlock::Dir dir;
    uint16_t tag, type;
    uint32_t count, field;
    const char* group;  // where the value would be kept ("" the top level)
    const char* key;
    bool leftOut = true;  // false where exiv2 may read something there
  } damages[] = {
      {"Orientation SHORT of count 0", TiffBlock::IFD0, exifseg::kOrientation, exifseg::kShort, 0, 0, "", "Orientation", false},
      {"XResolution RATIONAL of count 0", TiffBlock::IFD0, exifseg::kXResolution, exifseg::kRational, 0, 0, "", "DPIWidth"},
      {"Model ASCII of count 0", TiffBlock::IFD0, exifseg::kModel, exifseg::kAscii, 0, 0, "{TIFF}", "Model"},
      {"FNumber RATIONAL of count 0", TiffBlock::ExifDir, exifseg::kFNumber, exifseg::kRational, 0, 0, "{Exif}", "FNumber"},
      {"Flash SHORT of count 0", TiffBlock::ExifDir, exifseg::kFlash, exifseg::kShort, 0, 0, "{Exif}", "Flash"},
      {"ISOSpeedRatings SHORT of count 0", TiffBlock::ExifDir, exifseg::kISO, exifseg::kShort, 0, 0, "{Exif}", "ISOSpeedRatings"},
      {"ExposureTime RATIONAL of count 0", TiffBlock::ExifDir, exifseg::kExposureTime, exifseg::kRational, 0, 0, "{Exif}", "ExposureTime"},
      {"ExposureBiasValue SRATIONAL of count 0", TiffBlock::ExifDir, exifseg::kExposureBias, exifseg::kSRational, 0, 0, "{Exif}", "ExposureBiasValue"},
      {"PixelXDimension LONG of count 0", TiffBlock::ExifDir, exifseg::kPixelXDimension, exifseg::kLong, 0, 0, "{Exif}", "PixelXDimension"},
      {"DateTimeOriginal ASCII of count 0", TiffBlock::ExifDir, exifseg::kDateTimeOriginal, exifseg::kAscii, 0, 0, "{Exif}", "DateTimeOriginal"},
      {"GPSLatitude RATIONAL of count 0", TiffBlock::GPSDir, exifseg::kGPSLatitude, exifseg::kRational, 0, 0, "{GPS}", "Latitude"},
      {"GPSAltitude RATIONAL of count 0", TiffBlock::GPSDir, exifseg::kGPSAltitude, exifseg::kRational, 0, 0, "{GPS}", "Altitude"},
      {"Flash SHORT of count 3 past the end", TiffBlock::ExifDir, exifseg::kFlash, exifseg::kShort, 3, 0xFFFFFF00u, "{Exif}", "Flash"},
      {"ISOSpeedRatings SHORT of count 3 past the end", TiffBlock::ExifDir, exifseg::kISO, exifseg::kShort, 3, 0x7FFFFFF0u, "{Exif}", "ISOSpeedRatings"},
      {"Orientation SHORT of count 65535 past the end", TiffBlock::IFD0, exifseg::kOrientation, exifseg::kShort, 65535, 0x7FFFFFF0u, "", "Orientation", false},
      {"WhiteBalance SHORT of count 65535", TiffBlock::ExifDir, exifseg::kWhiteBalance, exifseg::kShort, 65535, 0x10000u, "{Exif}", "WhiteBalance"},
      {"Flash retyped RATIONAL past the end", TiffBlock::ExifDir, exifseg::kFlash, exifseg::kRational, 1, 0xFFFFFFF0u, "{Exif}", "Flash"},
      {"Flash retyped DOUBLE past the end", TiffBlock::ExifDir, exifseg::kFlash, exifseg::kDouble, 1, 0xFFFFFF00u, "{Exif}", "Flash"},
      {"Orientation retyped RATIONAL past the end", TiffBlock::IFD0, exifseg::kOrientation, exifseg::kRational, 1, 0xFFFFFFF0u, "", "Orientation", false},
      {"ExposureMode retyped DOUBLE past the end", TiffBlock::ExifDir, exifseg::kExposureMode, exifseg::kDouble, 1, 0x40000000u, "{Exif}", "ExposureMode"},
      {"FNumber RATIONAL at offset 0", TiffBlock::ExifDir, exifseg::kFNumber, exifseg::kRational, 1, 0, "{Exif}", "FNumber", false},
      {"FocalLength RATIONAL past the end", TiffBlock::ExifDir, exifseg::kFocalLength, exifseg::kRational, 1, 0xFFFFFFF8u, "{Exif}", "FocalLength"},
      {"YResolution RATIONAL past the end", TiffBlock::IFD0, exifseg::kYResolution, exifseg::kRational, 1, 0x00FFFFFFu, "", "DPIHeight"},
      {"GPSLongitude RATIONAL of count 3 past the end", TiffBlock::GPSDir, exifseg::kGPSLongitude, exifseg::kRational, 3, 0xFFFFFF00u, "{GPS}", "Longitude"},
      {"Flash retyped as empty ASCII", TiffBlock::ExifDir, exifseg::kFlash, exifseg::kAscii, 0, 0, "{Exif}", "Flash"},
      {"Flash retyped as ASCII of a NUL", TiffBlock::ExifDir, exifseg::kFlash, exifseg::kAscii, 1, 0, "{Exif}", "Flash"},
      {"GPSAltitude retyped as empty ASCII", TiffBlock::GPSDir, exifseg::kGPSAltitude, exifseg::kAscii, 0, 0, "{GPS}", "Altitude"},
  };
  const Data plain = cameraJPEG(96, 64, 60);
  const size_t descriptors = fdcount::openDescriptors();
  for (const auto& d : damages)
    for (bool le : {true, false}) {
      SCOPED_TRACE(std::string(d.name) + (le ? ", little-endian" : ", big-endian"));
      const Data file = exifseg::withApp1Segments(
          plain, {exifseg::cameraBlock(le).putField(d.dir, d.tag, d.type, d.count, d.field).payload()});
      const std::string path = writeNext(file, "damaged.jpg");
      ASSERT_FALSE(path.empty());
      const auto header = readPictureFile(path, nullptr);
      ASSERT_TRUE(header) << "the header reader lists it";
      const std::string key = d.key;
      auto damaged = [&](std::initializer_list<const char*> keys) {
        for (const char* k : keys)
          if (key == k) return true;
        return false;
      };
      for (const auto& [reader, meta, error] : readByEveryMetadataReader(file, path)) {
        SCOPED_TRACE(reader);
        ASSERT_FALSE(meta.isNull()) << error;
        const Value* orientation = at(meta, "", "Orientation");
        ASSERT_TRUE(orientation);
        EXPECT_EQ(orientation->integerValue(), header->exifOrientation);
        const Value* tiffOrientation = at(meta, "{TIFF}", "Orientation");
        EXPECT_EQ(tiffOrientation ? tiffOrientation->integerValue() : 0, header->exifOrientation);
        if (d.leftOut) {
          if (key == "DPIWidth" || key == "DPIHeight") EXPECT_EQ(at(meta, "", key)->doubleValue(), 72.0);
          else EXPECT_FALSE(at(meta, d.group, key)) << "left out";
        }
        // The rest of the block is kept.
        if (!damaged({"Model"})) { EXPECT_EQ(at(meta, "{TIFF}", "Model") ? at(meta, "{TIFF}", "Model")->stringValue() : "", "Damaged"); }
        if (!damaged({"DateTimeOriginal"})) {
          EXPECT_EQ(at(meta, "{Exif}", "DateTimeOriginal") ? at(meta, "{Exif}", "DateTimeOriginal")->stringValue() : "",
                    "2021:02:03 04:05:06");
        }
        if (!damaged({"DPIWidth"})) { EXPECT_EQ(at(meta, "", "DPIWidth")->doubleValue(), 300.0); }
        if (!damaged({"ExposureTime"})) { EXPECT_NEAR(at(meta, "{Exif}", "ExposureTime") ? at(meta, "{Exif}", "ExposureTime")->doubleValue() : 0, 1.0 / 125, 1e-6); }
        if (!damaged({"Latitude", "Longitude"})) {
          EXPECT_NEAR(at(meta, "{GPS}", "Latitude") ? at(meta, "{GPS}", "Latitude")->doubleValue() : 0, 52.5, 1e-9);
        }
      }
      // A copy written with what was read is read as the photo was.
      std::string error;
      const Data copy = writeImageMetadata(file, readImageMetadata(file), &error);
      ASSERT_FALSE(copy.empty()) << error;
      const auto copied = readPictureBytes(copy.data(), copy.size());
      ASSERT_TRUE(copied);
      EXPECT_EQ(copied->exifOrientation, header->exifOrientation);
      EXPECT_EQ(copied->dateTimeOriginal, damaged({"DateTimeOriginal"}) ? "" : "2021:02:03 04:05:06");
    }
  EXPECT_EQ(fdcount::openDescriptors(), descriptors) << "a reader left a descriptor open";
}

// A value that cannot mean what its key says is left out rather than shown on the information
// panel: a resolution of 0 or over a denominator of 0 is 72, as when it is not given; a position
// past 90 or 180 degrees (as a value read from the wrong place may be), with a minute that is no
// number, or with a reference other than its two letters goes whole; a negative, infinite or undefined number where Exif has an unsigned one goes.
// What can mean it (a negative exposure bias, the south and west, degrees alone) stays.
TEST_F(Assets, AValueOutsideItsMeaningIsLeftOut) {
  using Check = std::function<void(const Value&)>;
  auto absent = [](const char* group, const char* key) -> Check {
    return [=](const Value& m) { EXPECT_FALSE(at(m, group, key)) << group << " " << key; };
  };
  auto near = [](const char* group, const char* key, double v) -> Check {
    return [=](const Value& m) {
      const Value* x = at(m, group, key);
      ASSERT_TRUE(x) << group << " " << key;
      EXPECT_NEAR(x->doubleValue(), v, 1e-4) << group << " " << key;
    };
  };
  auto text = [](const char* group, const char* key, const char* v) -> Check {
    return [=](const Value& m) { EXPECT_EQ(at(m, group, key) ? at(m, group, key)->stringValue() : "", v) << key; };
  };
  struct Case {
    const char* name;
    std::function<void(TiffBlock&)> damage;
    std::vector<Check> checks;
  } cases[] = {
      {"a resolution over a denominator of 0",
       [](TiffBlock& t) { t.put(TiffBlock::IFD0, exifseg::kXResolution, exifseg::kRational, 1, t.rationals({{300, 0}})); },
       {near("", "DPIWidth", 72), near("", "DPIHeight", 300)}},
      {"a resolution of 0",
       [](TiffBlock& t) { t.put(TiffBlock::IFD0, exifseg::kYResolution, exifseg::kRational, 1, t.rationals({{0, 1}})); },
       {near("", "DPIHeight", 72)}},
      {"a latitude of 71,582,788 degrees",
       [](TiffBlock& t) {
         t.put(TiffBlock::GPSDir, exifseg::kGPSLatitude, exifseg::kRational, 3, t.rationals({{0xFFFFFFFF, 60}, {0, 1}, {0, 1}}));
       },
       {absent("{GPS}", "Latitude"), absent("{GPS}", "Longitude"), near("{GPS}", "Altitude", 34)}},
      {"a latitude past 90 degrees",
       [](TiffBlock& t) { t.put(TiffBlock::GPSDir, exifseg::kGPSLatitude, exifseg::kRational, 3, t.rationals({{90, 1}, {0, 1}, {1, 1}})); },
       {absent("{GPS}", "Latitude"), absent("{GPS}", "LatitudeRef")}},
      {"a longitude past 180 degrees",
       [](TiffBlock& t) { t.put(TiffBlock::GPSDir, exifseg::kGPSLongitude, exifseg::kRational, 3, t.rationals({{180, 1}, {30, 1}, {0, 1}})); },
       {absent("{GPS}", "Latitude"), absent("{GPS}", "Longitude")}},
      {"a latitude reference Q",
       [](TiffBlock& t) { t.put(TiffBlock::GPSDir, exifseg::kGPSLatitudeRef, exifseg::kAscii, 2, TiffBlock::ascii("Q")); },
       {absent("{GPS}", "Latitude"), absent("{GPS}", "LatitudeRef")}},
      {"a longitude reference of two letters",
       [](TiffBlock& t) { t.put(TiffBlock::GPSDir, exifseg::kGPSLongitudeRef, exifseg::kAscii, 3, TiffBlock::ascii("EW")); },
       {absent("{GPS}", "Longitude")}},
      {"a latitude reference left empty",
       [](TiffBlock& t) { t.putField(TiffBlock::GPSDir, exifseg::kGPSLatitudeRef, exifseg::kAscii, 0, 0); },
       {absent("{GPS}", "Latitude")}},
      {"a latitude of minutes not a number",
       [](TiffBlock& t) { t.put(TiffBlock::GPSDir, exifseg::kGPSLatitude, exifseg::kDouble, 3, t.doubles({52, NAN, 0})); },
       {absent("{GPS}", "Latitude")}},
      {"a negative exposure time",
       [](TiffBlock& t) { t.put(TiffBlock::ExifDir, exifseg::kExposureTime, exifseg::kSRational, 1, t.rationals({{-1, 125}})); },
       {absent("{Exif}", "ExposureTime")}},
      {"an f-number not a number",
       [](TiffBlock& t) { t.put(TiffBlock::ExifDir, exifseg::kFNumber, exifseg::kDouble, 1, t.doubles({NAN})); },
       {absent("{Exif}", "FNumber")}},
      {"an infinite focal length",
       [](TiffBlock& t) { t.put(TiffBlock::ExifDir, exifseg::kFocalLength, exifseg::kDouble, 1, t.doubles({INFINITY})); },
       {absent("{Exif}", "FocalLength")}},
      {"a negative ISO rating",
       [](TiffBlock& t) { t.put(TiffBlock::ExifDir, exifseg::kISO, exifseg::kSShort, 1, t.shorts({0xFF9C})); },
       {absent("{Exif}", "ISOSpeedRatings")}},
      {"a negative altitude",
       [](TiffBlock& t) { t.put(TiffBlock::GPSDir, exifseg::kGPSAltitude, exifseg::kSRational, 1, t.rationals({{-5, 1}})); },
       {absent("{GPS}", "Altitude"), near("{GPS}", "Latitude", 52.5)}},
      {"an exposure time of two values",
       [](TiffBlock& t) { t.put(TiffBlock::ExifDir, exifseg::kExposureTime, exifseg::kRational, 2, t.rationals({{1, 125}, {1, 60}})); },
       {absent("{Exif}", "ExposureTime")}},
      {"a negative exposure bias",
       [](TiffBlock& t) { t.put(TiffBlock::ExifDir, exifseg::kExposureBias, exifseg::kSRational, 1, t.rationals({{-2, 3}})); },
       {near("{Exif}", "ExposureBiasValue", -2.0 / 3)}},
      {"a position in the south and west",
       [](TiffBlock& t) {
         t.put(TiffBlock::GPSDir, exifseg::kGPSLatitudeRef, exifseg::kAscii, 2, TiffBlock::ascii("S"));
         t.put(TiffBlock::GPSDir, exifseg::kGPSLongitudeRef, exifseg::kAscii, 2, TiffBlock::ascii("W"));
       },
       {near("{GPS}", "Latitude", 52.5), text("{GPS}", "LatitudeRef", "S"), near("{GPS}", "Longitude", 13.25),
        text("{GPS}", "LongitudeRef", "W")}},
      {"a latitude of degrees alone",
       [](TiffBlock& t) { t.put(TiffBlock::GPSDir, exifseg::kGPSLatitude, exifseg::kRational, 1, t.rationals({{52, 1}})); },
       {near("{GPS}", "Latitude", 52), text("{GPS}", "LatitudeRef", "N")}},
  };
  const Data plain = cameraJPEG(96, 64, 61);
  for (const auto& c : cases)
    for (bool le : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (le ? ", little-endian" : ", big-endian"));
      TiffBlock block = exifseg::cameraBlock(le);
      c.damage(block);
      const Data file = exifseg::withApp1Segments(plain, {block.payload()});
      const std::string path = writeNext(file, "meaning.jpg");
      ASSERT_FALSE(path.empty());
      for (const auto& [reader, meta, error] : readByEveryMetadataReader(file, path)) {
        SCOPED_TRACE(reader);
        ASSERT_FALSE(meta.isNull()) << error;
        for (const auto& check : c.checks) check(meta);
        EXPECT_EQ(at(meta, "{TIFF}", "Model") ? at(meta, "{TIFF}", "Model")->stringValue() : "", "Damaged");
      }
    }
}

// A camera's rationals are read as the fractions they are: divided in single precision, f/1.8,
// f/2.8 and f/5.6 came out as 1.7999999523 and the like, which the information panel, cutting
// the number to three characters, showed as "1.7", "2.7" and "5.5"; a position moved by metres.
TEST_F(Assets, ARationalIsReadAsTheFractionItIsSoFNumbersShowAsTheCameraWroteThem) {
  struct Case {
    const char* name;
    uint16_t tag;
    std::pair<int64_t, int64_t> fraction;
    const char* key;
    const char* shown;  // the first three characters the panel shows
  };
  const Case cases[] = {
      {"f/1.8", exifseg::kFNumber, {18, 10}, "FNumber", "1.8"},
      {"f/2.8", exifseg::kFNumber, {28, 10}, "FNumber", "2.8"},
      {"f/5.6", exifseg::kFNumber, {56, 10}, "FNumber", "5.6"},
      {"f/1.8 written as 1800/1000", exifseg::kFNumber, {1800, 1000}, "FNumber", "1.8"},
      {"a focal length of 4.1 mm", exifseg::kFocalLength, {41, 10}, "FocalLength", "4.1"},
      {"an f-number past 2^31 over 2^31", exifseg::kFNumber, {3000000000LL, 1000000000LL}, "FNumber", "3"},
  };
  const Data plain = cameraJPEG(96, 64, 61);
  for (const auto& c : cases)
    for (bool le : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (le ? ", little-endian" : ", big-endian"));
      TiffBlock block = exifseg::cameraBlock(le);
      block.put(TiffBlock::ExifDir, c.tag, exifseg::kRational, 1, block.rationals({c.fraction}));
      block.put(TiffBlock::GPSDir, exifseg::kGPSLatitude, exifseg::kRational, 3, block.rationals({{33, 1}, {51, 1}, {54, 1}}));
      const Data file = exifseg::withApp1Segments(plain, {block.payload()});
      const std::string path = writeNext(file, "fraction.jpg");
      ASSERT_FALSE(path.empty());
      for (const auto& [reader, meta, error] : readByEveryMetadataReader(file, path)) {
        SCOPED_TRACE(reader);
        ASSERT_FALSE(meta.isNull()) << error;
        const Value* v = at(meta, "{Exif}", c.key);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->doubleValue(), static_cast<double>(c.fraction.first) / static_cast<double>(c.fraction.second));
        EXPECT_EQ(v->stringValue().substr(0, 3), c.shown);
        ASSERT_TRUE(at(meta, "{GPS}", "Latitude"));
        EXPECT_EQ(at(meta, "{GPS}", "Latitude")->doubleValue(), 33.0 + 51.0 / 60 + 54.0 / 3600);
      }
    }
}

// The orientation kept at the top level and in {TIFF} is the one the app shows the photo by (the
// header reader's, which both decoders turn by), whatever is stored: a value outside 1..8, two
// values, a type writers do not use. A copy written with that metadata, with none, or with a
// {TIFF} one that says otherwise, is shown as the metadata it was given says: the orientation is
// stored anew, one SHORT, never the stored value as it stood.
TEST_F(Assets, TheOrientationKeptAndWrittenIsTheOneTheAppShowsBy) {
  struct Case {
    const char* name;
    uint16_t type;
    uint32_t count;
    std::function<Data(const TiffBlock&)> value;
    int shown;
  } cases[] = {
      {"SHORT 6", exifseg::kShort, 1, [](const TiffBlock& t) { return t.shorts({6}); }, 6},
      {"LONG 8", exifseg::kLong, 1, [](const TiffBlock& t) { return t.longs({8}); }, 8},
      {"SHORT of count 2 holding 6 and 0", exifseg::kShort, 2, [](const TiffBlock& t) { return t.shorts({6, 0}); }, 1},
      {"SHORT 9", exifseg::kShort, 1, [](const TiffBlock& t) { return t.shorts({9}); }, 1},
      {"SHORT 65535", exifseg::kShort, 1, [](const TiffBlock& t) { return t.shorts({65535}); }, 1},
      {"SHORT 0", exifseg::kShort, 1, [](const TiffBlock& t) { return t.shorts({0}); }, 1},
      {"RATIONAL 6/1", exifseg::kRational, 1, [](const TiffBlock& t) { return t.rationals({{6, 1}}); }, 1},
  };
  const Data plain = cameraJPEG(96, 64, 62);
  for (const auto& c : cases)
    for (bool le : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (le ? ", little-endian" : ", big-endian"));
      TiffBlock block = exifseg::cameraBlock(le);
      block.put(TiffBlock::IFD0, exifseg::kOrientation, c.type, c.count, c.value(block));
      const Data file = exifseg::withApp1Segments(plain, {block.payload()});
      const std::string path = writeNext(file, "turned.jpg");
      ASSERT_FALSE(path.empty());
      const auto header = readPictureFile(path, nullptr);
      ASSERT_TRUE(header);
      EXPECT_EQ(header->exifOrientation, c.shown) << "the header reader";
      EXPECT_EQ(decodeImageData(file.data(), file.size()).orientation, orientationOfExif(c.shown)) << "the decoder of bytes";
      EXPECT_EQ(decodeImageFile(path, 24, 16).orientation, orientationOfExif(c.shown)) << "the decoder of files";
      for (const auto& [reader, meta, error] : readByEveryMetadataReader(file, path)) {
        SCOPED_TRACE(reader);
        ASSERT_FALSE(meta.isNull()) << error;
        EXPECT_EQ(at(meta, "", "Orientation") ? at(meta, "", "Orientation")->integerValue() : 0, c.shown);
        EXPECT_EQ(at(meta, "{TIFF}", "Orientation") ? at(meta, "{TIFF}", "Orientation")->integerValue() : 0, c.shown);
      }
      // Copies: with the metadata read, with none of it (as the export sends it), and with an
      // orientation given at the top level that {TIFF} contradicts.
      Dictionary contradicting{{"Orientation", Value(3)}, {"{TIFF}", Value(Dictionary{{"Orientation", Value(6)}})}};
      const std::pair<Value, int> writes[] = {{readImageMetadataFromFile(path), c.shown},
                                              {Value(Dictionary{{"{TIFF}", Value(Dictionary{{"Model", Value("Exported")}})}}), c.shown},
                                              {Value(contradicting), 3}};
      for (const auto& [metadata, expected] : writes) {
        std::string error;
        const Data copy = writeImageMetadata(file, metadata, &error);
        ASSERT_FALSE(copy.empty()) << error;
        const auto copied = readPictureBytes(copy.data(), copy.size());
        ASSERT_TRUE(copied);
        EXPECT_EQ(copied->exifOrientation, expected) << "the copy's header";
        EXPECT_EQ(decodeImageData(copy.data(), copy.size()).orientation, orientationOfExif(expected)) << "the copy decoded";
        const Value reread = readImageMetadata(copy);
        EXPECT_EQ(at(reread, "", "Orientation") ? at(reread, "", "Orientation")->integerValue() : 0, expected);
        EXPECT_EQ(at(reread, "{TIFF}", "Orientation") ? at(reread, "{TIFF}", "Orientation")->integerValue() : 0, expected);
        EXPECT_EQ(storedOrientation(copy), std::make_tuple(static_cast<int>(Exiv2::unsignedShort), 1L, static_cast<long>(expected)))
            << "stored anew";
      }
    }
}

// The Exif of a written copy as its readers see it: the header's orientation and capture time,
// and the model in its metadata.
struct CopySeen {
  int orientation;
  std::string taken, model;
};
CopySeen seenIn(const Data& copy) {
  const auto header = readPictureBytes(copy.data(), copy.size());
  if (!header) return {0, "no picture", ""};
  const Value meta = readImageMetadata(copy);
  const Value* model = at(meta, "{TIFF}", "Model");
  return {header->exifOrientation, header->dateTimeOriginal, model ? model->stringValue() : ""};
}
bool operator==(const CopySeen& a, const CopySeen& b) {
  return a.orientation == b.orientation && a.taken == b.taken && a.model == b.model;
}
std::ostream& operator<<(std::ostream& out, const CopySeen& s) {
  return out << "orientation " << s.orientation << ", taken '" << s.taken << "', model '" << s.model << "'";
}

// exiv2 writes its Exif segment after the JFIF segment and dropped only the first Exif segment of
// the picture: an Exif segment after the one every reader takes (another writer's, a thumbnail's
// alone) then stood first in the copy, which was turned by it, or lost its capture time and
// model. The copy written holds the block the readers took, whatever stands before or after it.
TEST_F(Assets, ACopyOfAPhotoWithMoreThanOneExifSegmentKeepsTheOneEveryReaderTook) {
  const Data plain = cameraJPEG(96, 64, 66);
  for (bool le : {true, false}) {
    const Data camera = exifseg::cameraBlock(le, 1, "Camera").payload();
    const Data other = exifseg::cameraBlock(!le, 6, "Other", "1999:09:09 09:09:09").payload();
    // A first directory of no entries linking a second one, which holds a thumbnail's compression.
    const Data thumbnail =
        le ? Data{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 14, 0, 0, 0, 1, 0, 0x03, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0}
           : Data{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 14, 0, 1, 0x01, 0x03, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    const struct {
      const char* name;
      std::vector<Data> segments;
    } layouts[] = {
        {"the camera's, then another writer's", {camera, other}},
        {"the camera's, then a thumbnail's alone", {camera, thumbnail}},
        {"a stub, the camera's, then another writer's", {exifseg::exifStub(6, 0), camera, other}},
    };
    for (const auto& layout : layouts) {
      SCOPED_TRACE(std::string(layout.name) + (le ? ", little-endian" : ", big-endian"));
      const Data file = exifseg::withApp1Segments(plain, layout.segments);
      const CopySeen original = seenIn(file);
      ASSERT_EQ(original, (CopySeen{1, "2021:02:03 04:05:06", "Camera"}));
      std::string error;
      const Data copy = writeImageMetadata(file, readImageMetadata(file), &error);
      ASSERT_FALSE(copy.empty()) << error;
      EXPECT_EQ(seenIn(copy), original);
      const Data turned = writeImageMetadata(file, Value(Dictionary{{"Orientation", Value(3)}}), &error);
      ASSERT_FALSE(turned.empty()) << error;
      EXPECT_EQ(seenIn(turned), (CopySeen{3, "2021:02:03 04:05:06", "Camera"}));
    }
  }
}

// A value whose offset points into the block's own header or directories is read from there by
// every reader; exiv2, writing the copy in place of the old block, wrote the new value there too
// and overwrote the directory: the copy lost its orientation, capture time and model. A copy is
// written anew, whole.
TEST_F(Assets, AValuePointingIntoItsOwnDirectoryDoesNotCorruptTheCopy) {
  const Data plain = cameraJPEG(96, 64, 67);
  const struct {
    const char* name;
    uint16_t tag, type;
    uint32_t count, field;
  } pointing[] = {
      {"the orientation typed SRATIONAL at offset 6", exifseg::kOrientation, exifseg::kSRational, 1, 6},
      {"the orientation typed RATIONAL at offset 8", exifseg::kOrientation, exifseg::kRational, 1, 8},
      {"the resolution at offset 8", exifseg::kXResolution, exifseg::kRational, 1, 8},
      {"the resolution at offset 10", exifseg::kXResolution, exifseg::kRational, 1, 10},
      {"the model of 20 letters at offset 8", exifseg::kModel, exifseg::kAscii, 20, 8},
  };
  for (const auto& p : pointing)
    for (bool le : {true, false}) {
      SCOPED_TRACE(std::string(p.name) + (le ? ", little-endian" : ", big-endian"));
      TiffBlock block = exifseg::cameraBlock(le, 1, "Camera");
      block.putField(TiffBlock::IFD0, p.tag, p.type, p.count, p.field);
      const Data file = exifseg::withApp1Segments(plain, {block.payload()});
      ASSERT_TRUE(readPictureBytes(file.data(), file.size()));
      std::string error;
      const Data copy = writeImageMetadata(
          file, Value(Dictionary{{"Orientation", Value(3)}, {"{TIFF}", Value(Dictionary{{"Model", Value("Exported")}})}}), &error);
      ASSERT_FALSE(copy.empty()) << error;
      EXPECT_EQ(seenIn(copy), (CopySeen{3, "2021:02:03 04:05:06", "Exported"}));
      const Data turned = writeImageMetadata(file, Value(Dictionary{{"Orientation", Value(2)}}), &error);
      ASSERT_FALSE(turned.empty()) << error;
      EXPECT_EQ(seenIn(turned), (CopySeen{2, "2021:02:03 04:05:06", seenIn(file).model}));
      const Value meta = readImageMetadata(copy);
      EXPECT_NEAR(at(meta, "{GPS}", "Latitude") ? at(meta, "{GPS}", "Latitude")->doubleValue() : 0, 52.5, 1e-6);
    }
}

// A number that no Exif value of its key can hold (a resolution of 7e-43, an f-number needing
// more than 32 bits over 10000, a flash of 589824 in a SHORT) was written as an entry of no
// value, the very damage a reader must skip, and 1/7e-43 was taken as a long. Each number is
// written as the nearest value both terms of a rational (or the key's integer) can hold; one
// none can hold leaves the key as it was. No entry of the copy is empty.
TEST_F(Assets, ANumberNoExifValueCanHoldIsNeverWrittenAsAnEmptyEntry) {
  const Data file = exifseg::withApp1Segments(cameraJPEG(96, 64, 68), {exifseg::cameraBlock(true).payload()});
  using Group = const char*;
  const struct {
    const char* name;
    Group group;
    const char* key;
    Value given;
    std::optional<double> readBack;  // nullopt: absent
  } rows[] = {
      {"an exposure time of 7.9e-43 s", "{Exif}", "ExposureTime", Value(7.9e-43), 0.0},
      {"an exposure time of a third", "{Exif}", "ExposureTime", Value(1.0 / 3), 1.0 / 3},
      {"an f-number of 530844.375", "{Exif}", "FNumber", Value(530844.375), 530844.375},
      {"a focal length of 4294967295", "{Exif}", "FocalLength", Value(4294967295.0), 4294967295.0},
      {"a focal length of 1e300, left as it was", "{Exif}", "FocalLength", Value(1e300), 4.28},
      {"an exposure bias of -2.5", "{Exif}", "ExposureBiasValue", Value(-2.5), -2.5},
      {"an exposure bias of -1e300, left out", "{Exif}", "ExposureBiasValue", Value(-1e300), std::nullopt},
      {"a flash of 589824, left as it was", "{Exif}", "Flash", Value(589824), 9.0},
      {"an ISO rating of 70000, left as it was", "{Exif}", "ISOSpeedRatings", Value(Array{Value(70000)}), 200.0},
      {"a pixel width of 1e12, left out", "{Exif}", "PixelXDimension", Value(int64_t{1000000000000}), std::nullopt},
      {"a resolution of 7e-43 (none)", "", "DPIWidth", Value(7e-43), 72.0},
      {"a resolution of 1e300, left as it was", "", "DPIWidth", Value(1e300), 300.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Dictionary given;
    if (*row.group) given.set(row.group, Value(Dictionary{{row.key, row.given}}));
    else given.set(row.key, row.given);
    std::string error;
    const Data copy = writeImageMetadata(file, Value(given), &error);
    ASSERT_FALSE(copy.empty()) << error;
    auto image = Exiv2::ImageFactory::open(copy.data(), static_cast<long>(copy.size()));
    image->readMetadata();
    for (const auto& datum : image->exifData()) EXPECT_GT(datum.count(), 0) << datum.key() << " written empty";
    const Value meta = readImageMetadata(copy);
    const Value* v = at(meta, row.group, row.key);
    if (v && v->isArray()) v = v->get(size_t{0});
    if (!row.readBack) {
      EXPECT_FALSE(v) << v->description();
      continue;
    }
    if (!v) {
      ADD_FAILURE() << "absent from the copy";
      continue;
    }
    EXPECT_NEAR(v->doubleValue(), *row.readBack, std::max(1e-4, std::fabs(*row.readBack) * 1e-6));
  }
}

// A capture time written twice in the Exif directory: the header reader took the last, exiv2 (and
// so the metadata, the record and an exported copy) the first, so the photo was listed and sorted
// by one time and stored with another. The first decides for every reader, as it does for the
// orientation, in either byte order.
TEST_F(Assets, ACaptureTimeWrittenTwiceIsTheFirstForEveryReader) {
  const Data plain = cameraJPEG(96, 64, 72);
  for (bool le : {true, false}) {
    SCOPED_TRACE(le ? "little-endian" : "big-endian");
    TiffBlock block = exifseg::cameraBlock(le, 6, "Camera", "2021:02:03 04:05:06");
    block.putAgain(TiffBlock::ExifDir, exifseg::kDateTimeOriginal, exifseg::kAscii, 20, TiffBlock::ascii("1999:09:09 09:09:09"));
    const Data file = exifseg::withApp1Segments(plain, {block.payload()});
    const std::string path = root_ + "/twice" + std::to_string(le) + ".jpg";
    ASSERT_TRUE(writeDataToFile(file, path, false));
    const auto header = readPictureFile(path, nullptr);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->dateTimeOriginal, "2021:02:03 04:05:06");
    for (const auto& [reader, meta, error] : readByEveryMetadataReader(file, path)) {
      SCOPED_TRACE(reader);
      const Value* taken = at(meta, "{Exif}", "DateTimeOriginal");
      EXPECT_EQ(taken ? taken->stringValue() : "", "2021:02:03 04:05:06") << error;
    }
    std::string error;
    const Data copy = writeImageMetadata(file, Value(Dictionary{{"Orientation", Value(3)}}), &error);
    EXPECT_EQ(seenIn(copy), (CopySeen{3, "2021:02:03 04:05:06", "Camera"})) << error;
  }
}

// Where in a JPEG the type of its Exif thumbnail's offset entry (IFD1's JPEGInterchangeFormat) is
// stored; 0 when there is none. The block is exiv2's, little-endian.
size_t thumbnailOffsetTypeAt(const Data& jpeg) {
  const auto header = readPictureBytes(jpeg.data(), jpeg.size());
  if (!header || header->exifLength < 8) return 0;
  const uint8_t* t = jpeg.data() + header->exifOffset;
  auto u16 = [&](size_t o) -> size_t { return t[o] | (t[o + 1] << 8); };
  auto u32 = [&](size_t o) -> size_t { return u16(o) | (u16(o + 2) << 16); };
  const size_t ifd0 = u32(4), ifd1 = u32(ifd0 + 2 + 12 * u16(ifd0));
  for (size_t i = 0; ifd1 && i < u16(ifd1); ++i)
    if (u16(ifd1 + 2 + 12 * i) == 0x0201) return static_cast<size_t>(header->exifOffset) + ifd1 + 2 + 12 * i + 2;
  return 0;
}

// A camera photo whose Exif thumbnail offset is of a type an offset never has (every reader of the
// app passes such a thumbnail over) could not be written at all: exiv2 refuses to write that
// entry, and the export failed with "The metadata could not be written". The copy is written
// without the thumbnail, with the orientation, capture time and model.
TEST_F(Assets, AThumbnailOffsetOfAnotherTypeNoLongerRefusesTheCopy) {
  const Data thumbnail = cameraJPEG(32, 24, 70);
  const Data camera = writeImageMetadata(withCameraExif(cameraJPEG(96, 64, 69), "2021:02:03 04:05:06", 6, thumbnail),
                                         Value(Dictionary{{"{TIFF}", Value(Dictionary{{"Model", Value("Camera")}})}}));
  const size_t typeAt = thumbnailOffsetTypeAt(camera);
  ASSERT_GT(typeAt, 0u);
  // BYTE, ASCII, RATIONAL, UNDEFINED, SRATIONAL, DOUBLE, IFD and none.
  for (uint8_t type : {1, 2, 5, 7, 10, 12, 13, 0}) {
    SCOPED_TRACE("type " + std::to_string(type));
    Data file = camera;
    file[typeAt] = type;
    const auto header = readPictureBytes(file.data(), file.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->thumbnailLength, 0) << "passed over by the header reader";
    std::string error;
    const Data copy = writeImageMetadata(file, Value(Dictionary{{"Orientation", Value(3)}}), &error);
    ASSERT_FALSE(copy.empty()) << error;
    EXPECT_EQ(seenIn(copy), (CopySeen{3, "2021:02:03 04:05:06", "Camera"}));
  }
  // The thumbnail of a photo whose offset is whole goes with it.
  std::string error;
  const Data copy = writeImageMetadata(camera, Value(Dictionary{{"Orientation", Value(3)}}), &error);
  const auto copied = readPictureBytes(copy.data(), copy.size());
  ASSERT_TRUE(copied) << error;
  EXPECT_EQ(copied->thumbnailLength, static_cast<long long>(thumbnail.size()));
}

// An Exif segment whose TIFF block names nothing (a header alone, a first directory of no
// entries, one past the block or running past it), in either byte order, is a stub like the
// shorter ones: every reader passes it over and takes the camera's block after it, so the photo
// shows turned as the camera says, with its capture time and model.
TEST_F(Assets, AnEmptyTiffBlockIsPassedOverLikeAStubByEveryReader) {
  const Data plain = cameraJPEG(96, 64, 63);
  auto stubs = [](bool le) {
    const Data header = le ? Data{'I', 'I', 42, 0, 8, 0, 0, 0} : Data{'M', 'M', 0, 42, 0, 0, 0, 8};
    Data noEntries = header;
    noEntries.insert(noEntries.end(), {0, 0, 0, 0, 0, 0});
    Data pastTheBlock = le ? Data{'I', 'I', 42, 0, 0, 1, 0, 0} : Data{'M', 'M', 0, 42, 0, 0, 1, 0};
    pastTheBlock.resize(32, 0);
    Data runningPast = header;  // five entries announced, room for one
    runningPast.insert(runningPast.end(), {static_cast<uint8_t>(le ? 5 : 0), static_cast<uint8_t>(le ? 0 : 5)});
    runningPast.resize(runningPast.size() + 12, 0x11);
    return std::vector<std::pair<const char*, Data>>{
        {"a header alone", header}, {"no entries", noEntries}, {"a directory past the block", pastTheBlock}, {"entries past the block", runningPast}};
  };
  for (bool le : {true, false})
    for (const auto& [name, tiff] : stubs(le)) {
      SCOPED_TRACE(std::string(name) + (le ? ", little-endian" : ", big-endian"));
      Data stub = {'E', 'x', 'i', 'f', 0, 0};
      stub.insert(stub.end(), tiff.begin(), tiff.end());
      const Data file = exifseg::withApp1Segments(plain, {stub, exifseg::cameraBlock(!le, 6, "Camera").payload()});
      const std::string path = writeNext(file, "empty.jpg");
      ASSERT_FALSE(path.empty());
      const auto header = readPictureFile(path, nullptr);
      ASSERT_TRUE(header);
      EXPECT_EQ(header->exifOrientation, 6) << "the header reader";
      EXPECT_EQ(header->dateTimeOriginal, "2021:02:03 04:05:06");
      EXPECT_EQ(decodeImageData(file.data(), file.size()).orientation, UIImageOrientationRight) << "the decoder of bytes";
      EXPECT_EQ(decodeImageFile(path, 24, 16).orientation, UIImageOrientationRight) << "the decoder of files";
      for (const auto& [reader, meta, error] : readByEveryMetadataReader(file, path)) {
        SCOPED_TRACE(reader);
        ASSERT_FALSE(meta.isNull()) << error;
        EXPECT_EQ(at(meta, "", "Orientation") ? at(meta, "", "Orientation")->integerValue() : 0, 6);
        EXPECT_EQ(at(meta, "{Exif}", "DateTimeOriginal") ? at(meta, "{Exif}", "DateTimeOriginal")->stringValue() : "",
                  "2021:02:03 04:05:06");
        EXPECT_EQ(at(meta, "{TIFF}", "Model") ? at(meta, "{TIFF}", "Model")->stringValue() : "", "Camera");
      }
      const Data copy = writeImageMetadata(file, Value(Dictionary{{"{TIFF}", Value(Dictionary{{"HostComputer", Value("Vorandel")}})}}));
      const auto copied = readPictureBytes(copy.data(), copy.size());
      ASSERT_TRUE(copied);
      EXPECT_EQ(copied->exifOrientation, 6) << "the copy";
      const Value reread = readImageMetadata(copy);
      EXPECT_EQ(at(reread, "{TIFF}", "Model") ? at(reread, "{TIFF}", "Model")->stringValue() : "", "Camera");
    }
}

// A PNG made of `image`, with the chunks given put in before and after its pixel data.
Data pngWith(const std::vector<Data>& beforePixels, const std::vector<Data>& afterPixels = {}) {
  auto image = CGImage::create(40, 30, true);
  return exifseg::withPngChunks(encodePNG(*image), beforePixels, afterPixels);
}

// A PNG's Exif block, in its eXIf chunk (before the pixel data or after them, where ImageMagick
// puts it), or in a text chunk's raw profile as ImageMagick and exiv2 write it (zTXt, tEXt, iTXt;
// under "exif" or "APP1", "Exif\0\0" before the TIFF block), gives the photo its capture
// time, model and position by every reader. Its orientation is not taken: a PNG is shown as
// stored by the header reader, both decoders and the metadata.
TEST_F(Assets, APngKeepsItsExifFromAnEXIfChunkOrARawProfile) {
  const Data block = exifseg::cameraBlock(true, 6, "Pictured").block();
  Data payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), block.begin(), block.end());
  const Data bigEndian = exifseg::cameraBlock(false, 6, "Pictured").block();
  const Data noEntries = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Data note = exifseg::pngChunk("tEXt", Data{'d', 'a', 't', 'e', 0, '2', '0', '2', '6'});
  struct Case {
    const char* name;
    Data png;
  } cases[] = {
      {"eXIf before the pixels", pngWith({exifseg::pngChunk("eXIf", block)})},
      {"eXIf of a big-endian block", pngWith({exifseg::pngChunk("eXIf", bigEndian)})},
      {"eXIf with Exif\\0\\0 before its block", pngWith({exifseg::pngChunk("eXIf", payload)})},
      {"eXIf after the pixels, text after it", pngWith({}, {exifseg::pngChunk("eXIf", block), note, note})},
      {"zTXt raw profile before the pixels", pngWith({exifseg::pngTextChunk("zTXt", exifseg::rawProfileText(payload))})},
      {"zTXt raw profile after the pixels", pngWith({note}, {note, exifseg::pngTextChunk("zTXt", exifseg::rawProfileText(payload))})},
      {"tEXt raw profile", pngWith({exifseg::pngTextChunk("tEXt", exifseg::rawProfileText(payload))})},
      {"iTXt raw profile, compressed", pngWith({exifseg::pngTextChunk("iTXt", exifseg::rawProfileText(payload), true)})},
      {"iTXt raw profile, plain", pngWith({exifseg::pngTextChunk("iTXt", exifseg::rawProfileText(payload), false)})},
      {"APP1 raw profile",
       pngWith({exifseg::pngTextChunk("zTXt", exifseg::rawProfileText(payload, "APP1"), true, "Raw profile type APP1")})},
      {"an eXIf naming nothing, then a raw profile",
       pngWith({exifseg::pngChunk("eXIf", noEntries), exifseg::pngTextChunk("zTXt", exifseg::rawProfileText(payload))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeNext(c.png, "exif.png");
    ASSERT_FALSE(path.empty());
    std::string why;
    const auto header = readPictureFile(path, &why);
    ASSERT_TRUE(header) << why;
    EXPECT_EQ(header->kind, PictureFile::Kind::PNG);
    EXPECT_EQ(header->dateTimeOriginal, "2021:02:03 04:05:06");
    EXPECT_EQ(header->exifOrientation, 1) << "shown as stored";
    EXPECT_EQ(decodeImageData(c.png.data(), c.png.size()).orientation, UIImageOrientationUp);
    EXPECT_EQ(decodeImageFile(path, 20, 15).orientation, UIImageOrientationUp);
    for (const auto& [reader, meta, error] : readByEveryMetadataReader(c.png, path)) {
      SCOPED_TRACE(reader);
      ASSERT_FALSE(meta.isNull()) << error;
      EXPECT_EQ(at(meta, "{Exif}", "DateTimeOriginal") ? at(meta, "{Exif}", "DateTimeOriginal")->stringValue() : "",
                "2021:02:03 04:05:06");
      EXPECT_EQ(at(meta, "{TIFF}", "Model") ? at(meta, "{TIFF}", "Model")->stringValue() : "", "Pictured");
      EXPECT_NEAR(at(meta, "{GPS}", "Latitude") ? at(meta, "{GPS}", "Latitude")->doubleValue() : 0, 52.5, 1e-9);
      EXPECT_EQ(at(meta, "", "Orientation") ? at(meta, "", "Orientation")->integerValue() : 0, 1);
      EXPECT_EQ(at(meta, "{TIFF}", "Orientation") ? at(meta, "{TIFF}", "Orientation")->integerValue() : 0, 1);
      EXPECT_EQ(at(meta, "", "PixelWidth")->integerValue(), 40);
    }
    // An orientation written into a PNG would not be shown by: none is written.
    std::string error;
    EXPECT_TRUE(writeImageMetadata(c.png, Value(Dictionary{{"Orientation", Value(6)}}), &error).empty());
    EXPECT_FALSE(error.empty());
  }
}

// A PNG whose Exif chunk does not add up is read as a picture without Exif: a chunk whose CRC
// disagrees, a raw profile shorter than its length, with no length, inflating past any Exif block,
// under another keyword, without "Exif\0\0" before its block (exiv2 reads none there), an eXIf past
// the largest block read, and chunks after the pixels whose lengths lead nowhere.
TEST_F(Assets, APngExifThatDoesNotAddUpIsPassedOver) {
  const Data block = exifseg::cameraBlock(true).block();
  Data badCrc = exifseg::pngChunk("eXIf", block);
  badCrc.back() ^= 0x55;
  Data shortText = exifseg::rawProfileText(block);
  shortText.resize(shortText.size() - 9);
  const std::string noLength = "\nexif\nmany\n" + std::string(64, 'a') + "\n";
  std::string bomb = "\nexif\n 3000000\n";
  bomb.append(6000000, '0');
  Data huge = block;
  huge.resize(kMaxExifBytes + 1, 0);
  Data wrapping = {0xFF, 0xFF, 0xFF, 0xF0, 'e', 'X', 'I', 'f'};
  wrapping.insert(wrapping.end(), block.begin(), block.end());
  struct Case {
    const char* name;
    Data png;
  } cases[] = {
      {"an eXIf whose CRC disagrees", pngWith({badCrc})},
      {"an eXIf whose CRC disagrees, after the pixels", pngWith({}, {badCrc})},
      {"a raw profile shorter than its length", pngWith({exifseg::pngTextChunk("zTXt", shortText)})},
      {"a raw profile without a length", pngWith({exifseg::pngTextChunk("zTXt", Data(noLength.begin(), noLength.end()))})},
      {"a raw profile inflating past any Exif block", pngWith({exifseg::pngTextChunk("zTXt", Data(bomb.begin(), bomb.end()))})},
      {"a raw profile under another keyword",
       pngWith({exifseg::pngTextChunk("tEXt", exifseg::rawProfileText(block), false, "Raw profile type xmp")})},
      {"a raw profile of the block without Exif\\0\\0, in which exiv2 finds none",
       pngWith({exifseg::pngTextChunk("zTXt", exifseg::rawProfileText(block))})},
      {"an eXIf larger than any Exif block", pngWith({exifseg::pngChunk("eXIf", huge)})},
      {"a length that wraps after the pixels", pngWith({}, {wrapping})},
      {"random bytes after the pixels", pngWith({}, {Data(300, 0xA7)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeNext(c.png, "hostile.png");
    ASSERT_FALSE(path.empty());
    std::string why;
    const auto header = readPictureFile(path, &why);
    ASSERT_TRUE(header) << why;
    EXPECT_EQ(header->exifLength, 0);
    EXPECT_EQ(header->dateTimeOriginal, "");
    for (const auto& [reader, meta, error] : readByEveryMetadataReader(c.png, path)) {
      SCOPED_TRACE(reader);
      ASSERT_FALSE(meta.isNull()) << error;
      EXPECT_FALSE(meta.get("{TIFF}"));
      EXPECT_EQ(at(meta, "", "PixelWidth")->integerValue(), 40);
    }
  }
}

// A compressed raw profile of 2 KB may inflate to the 2 MB of hex digits the largest Exif block
// needs, and was inflated and read through for every such chunk of a PNG: a file of a few
// thousand of them (8 MB) held the header reader, and the listing, for minutes. What a PNG's
// chunks may inflate to is bounded for the whole file, at two of the largest profiles: a camera's
// profile before them is found, one after two bombs is not looked for, and a file of thousands of
// bombs is read as a picture without Exif.
TEST_F(Assets, APngOfManyCompressedExifBombsInflatesNoMoreThanTwoProfilesWorth) {
  Data payload = {'E', 'x', 'i', 'f', 0, 0};
  const Data block = exifseg::cameraBlock(true, 6, "Pictured").block();
  payload.insert(payload.end(), block.begin(), block.end());
  const Data camera = exifseg::pngTextChunk("zTXt", exifseg::rawProfileText(payload));
  std::string text = "\nexif\n 1048000\n";
  text.append(2 * kMaxExifBytes + kMaxExifBytes / 8, '0');  // more than any profile
  const Data bomb = exifseg::pngTextChunk("zTXt", Data(text.begin(), text.end()));
  ASSERT_LT(bomb.size(), 4096u);
  const struct {
    const char* name;
    std::vector<Data> chunks;
    const char* taken;
  } cases[] = {
      {"the camera's profile, then bombs", {camera, bomb, bomb, bomb}, "2021:02:03 04:05:06"},
      {"one bomb, then the camera's profile", {bomb, camera}, "2021:02:03 04:05:06"},
      {"two bombs, then the camera's profile", {bomb, bomb, camera}, ""},
      {"four thousand bombs", std::vector<Data>(4000, bomb), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeNext(pngWith(c.chunks), "bombs.png");
    ASSERT_FALSE(path.empty());
    std::string why;
    const auto header = readPictureFile(path, &why);
    ASSERT_TRUE(header) << why;
    EXPECT_EQ(header->dateTimeOriginal, c.taken);
  }
}

// Exif blocks damaged at random (bytes of a JPEG's TIFF block in either byte order, of a PNG's
// eXIf chunk and of its raw profile's text) never stop a reader: the metadata, when there is a
// picture, agrees with the header reader on the orientation, a copy is written or refused with a
// reason, and no descriptor is left open.
TEST_F(Assets, RandomlyDamagedExifNeverStopsAReader) {
  const Data plain = cameraJPEG(64, 48, 64);
  std::mt19937 rng(65);
  const size_t descriptors = fdcount::openDescriptors();
  const std::string path = root_ + "/random";
  for (int i = 0; i < 450; ++i) {
    const int kind = i % 3;
    Data exif = kind == 2 ? exifseg::rawProfileText(exifseg::cameraBlock(true).payload()) : exifseg::cameraBlock(i % 2 == 0).block();
    const size_t from = kind == 2 ? 16 : 8;  // the profile's digits; the block's directories
    for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips) {
      const size_t at = from + rng() % (exif.size() - from);
      exif[at] = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(exif[at] ^ (1u << (rng() % 8)));
    }
    Data file;
    if (kind == 0) {
      Data payload = {'E', 'x', 'i', 'f', 0, 0};
      payload.insert(payload.end(), exif.begin(), exif.end());
      file = exifseg::withApp1Segments(plain, {payload});
    } else {
      file = pngWith({kind == 1 ? exifseg::pngChunk("eXIf", exif) : exifseg::pngTextChunk("zTXt", exif)});
    }
    SCOPED_TRACE(i);
    ASSERT_TRUE(writeDataToFile(file, path, false));
    const auto header = readPictureBytes(file.data(), file.size());
    ASSERT_TRUE(header) << "the damage lies in the Exif alone";
    for (const auto& [reader, meta, error] : readByEveryMetadataReader(file, path)) {
      ASSERT_FALSE(meta.isNull()) << reader << ": " << error;
      const Value* o = at(meta, "", "Orientation");
      EXPECT_EQ(o ? o->integerValue() : 1, header->exifOrientation) << reader;
    }
    std::string error;
    const Data copy = writeImageMetadata(file, readImageMetadata(file), &error);
    if (kind == 0 && !copy.empty()) {
      const auto copied = readPictureBytes(copy.data(), copy.size());
      ASSERT_TRUE(copied);
      EXPECT_EQ(copied->exifOrientation, header->exifOrientation);
    }
    EXPECT_TRUE(!copy.empty() || !error.empty());
  }
  EXPECT_EQ(fdcount::openDescriptors(), descriptors);
}

// A read that fails (EIO, played by the read watch) refuses the picture for now, with the error
// in the log, but the refusal is not kept for that version of the file: once reads work, the same
// file, unchanged, is listed, and its pictures made. A decode cut short by a failed read does not
// mark the picture as not decoding either.
TEST_F(Assets, ARefusalForAFailedReadIsNotKept) {
  const std::string path = root_ + "/IMG_0001.JPG";
  ASSERT_TRUE(writeDataToFile(withCameraExif(cameraJPEG(1600, 1200, 51), "2024:05:05 10:00:00", 1), path, false));
  ASSERT_GT(std::filesystem::file_size(path), 65536u) << "the pixels must lie past the first bytes read";
  const ino_t photo = inodeOf(path);
  auto library = std::make_shared<ALAssetsLibrary>();
  auto count = [&] {
    long n = 0;
    for (const auto& g : listGroups(*library)) n += g->numberOfAssets();
    return n;
  };
  testing::internal::CaptureStderr();
  {
    FileReadWatch failing([&](int fd, size_t, long long) {
      return inodeOf(fd) == photo ? FileReadWatch::Answer::failed(EIO) : FileReadWatch::Answer::read();
    });
    EXPECT_EQ(count(), 0);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cannot be read (Input/output error)"), std::string::npos) << log;
  EXPECT_EQ(count(), 1) << "the refusal of a failed read was kept";

  // The header was read whole; the pixels past it cannot be.
  ALAsset asset(path, ALAssetsLibrary::assetURLForPath(path));
  {
    FileReadWatch failing([&](int fd, size_t, long long offset) {
      return inodeOf(fd) == photo && offset >= 65536 ? FileReadWatch::Answer::failed(EIO) : FileReadWatch::Answer::read();
    });
    EXPECT_FALSE(asset.thumbnail());
    EXPECT_FALSE(asset.defaultRepresentation()->fullScreenImage());
  }
  auto facts = PictureCache::shared().facts(path);
  ASSERT_TRUE(facts && facts->ok);
  EXPECT_FALSE(PictureCache::shared().undecodable(path, *facts));
  EXPECT_TRUE(asset.thumbnail());
  EXPECT_TRUE(asset.defaultRepresentation()->fullScreenImage());
}

// Only what a file's bytes (or its type, or its permissions) decide is kept for its version. An
// open that fails for the system's reason (out of descriptors or memory, a failing disk, an
// interruption, a time-out) and a read that meets the end before the size the descriptor reported
// (a file system that cuts reads short) refuse the picture this time only: the next look, the
// file unchanged, lists it and decodes it. A file this user may not read is refused until it
// changes.
TEST_F(Assets, APassingFailureIsNoVerdictOnTheFile) {
  const Data photo = withCameraExif(cameraJPEG(1600, 1200, 53), "2024:05:06 10:00:00", 1);
  ASSERT_GT(photo.size(), 65536u + 4096u) << "the pixels must lie past the first bytes read";
  enum class Look { Listed, Decoded };
  struct Case {
    const char* name;
    int openError;  // the open fails with it, else 0
    bool cutHeader, cutPixels;  // a read of the header's end, or of the pixels past the first 64 KB, ends early
    Look look;
    bool kept;  // the refusal holds for this version
  };
  const Case cases[] = {
      {"out of descriptors (EMFILE)", EMFILE, false, false, Look::Listed, false},
      {"the system out of files (ENFILE)", ENFILE, false, false, Look::Listed, false},
      {"out of memory (ENOMEM)", ENOMEM, false, false, Look::Listed, false},
      {"a failing disk (EIO)", EIO, false, false, Look::Listed, false},
      {"try again (EAGAIN)", EAGAIN, false, false, Look::Listed, false},
      {"interrupted (EINTR)", EINTR, false, false, Look::Listed, false},
      {"no buffers (ENOBUFS)", ENOBUFS, false, false, Look::Listed, false},
      {"a mount that timed out (ETIMEDOUT)", ETIMEDOUT, false, false, Look::Listed, false},
      {"the header's last bytes cut short", 0, true, false, Look::Listed, false},
      {"the pixels cut short", 0, false, true, Look::Decoded, false},
      {"not this user's to read (EACCES)", EACCES, false, false, Look::Listed, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "/passing" + std::to_string(++n) + ".jpg";
    ASSERT_TRUE(writeDataToFile(photo, path, false));
    const ino_t inode = inodeOf(path);
    const auto size = static_cast<long long>(photo.size());
    auto looks = [&] {
      if (c.look == Look::Listed) return PictureCache::shared().readable(path);
      return PictureCache::shared().fittedImage(path, 640, 1136) != nullptr;
    };
    testing::internal::CaptureStderr();
    {
      FileReadWatch failing(
          [&](int fd, size_t asked, long long offset) {
            if (inodeOf(fd) != inode) return FileReadWatch::Answer::read();
            // The decoder reads a buffer of 64 KB at a time; the header's end is its last 12 bytes.
            if ((c.cutHeader && offset == size - 12) || (c.cutPixels && offset >= 65536 && asked >= 4096))
              return FileReadWatch::Answer::ended();
            return FileReadWatch::Answer::read();
          },
          [&](const std::string& opened) { return opened == path ? c.openError : 0; });
      EXPECT_FALSE(looks());
    }
    const std::string log = testing::internal::GetCapturedStderr();
    if (c.openError) EXPECT_NE(log.find(std::strerror(c.openError)), std::string::npos) << log;
    else EXPECT_NE(log.find("ended before its size"), std::string::npos) << log;
    EXPECT_EQ(log.find("does not decode"), std::string::npos) << log;
    EXPECT_EQ(looks(), !c.kept) << "the next look, the file unchanged";
    const auto facts = PictureCache::shared().facts(path);
    ASSERT_TRUE(facts);
    EXPECT_EQ(PictureCache::shared().undecodable(path, *facts), false);
  }
}

// The same for real: a process that has used up its descriptors cannot open the picture, and
// once it has them again, the picture is listed.
TEST_F(Assets, APictureLookedAtWhileTheProcessIsOutOfDescriptorsIsListedOnceItHasThemAgain) {
  const std::string path = root_ + "/IMG_0002.JPG";
  ASSERT_TRUE(writeDataToFile(cameraJPEG(320, 240, 54), path, false));
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  struct rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(lowest) + 16;
  ASSERT_LE(tight.rlim_cur, before.rlim_max);
  std::vector<int> held;
  int lastError = 0;
  bool listed = true;
  testing::internal::CaptureStderr();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
  lastError = errno;
  listed = PictureCache::shared().readable(path);
  for (int fd : held) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(lastError, EMFILE);
  EXPECT_FALSE(listed);
  EXPECT_NE(log.find("cannot be opened (Too many open files)"), std::string::npos) << log;
  EXPECT_TRUE(PictureCache::shared().readable(path)) << "the refusal of a passing failure was kept";
}

// Everything made of a picture (its screen picture, its thumbnail from the Exif thumbnail or from
// the pixels, the whole picture, its metadata) is of the version whose header was read, though
// another file is renamed over its name right as that header is read.
TEST_F(Assets, WhatIsMadeOfAPictureIsOfTheVersionWhoseHeaderWasRead) {
  // The first version reddish on its left, with a reddish Exif thumbnail; the next one bluish,
  // of another size, turned.
  const Data first = writeImageMetadata(
      withCameraExif(cameraJPEG(400, 300, 52), "2024:06:06 10:00:00", 1, cameraJPEG(200, 150, 52)),
      Value(Dictionary{{"{TIFF}", Value(Dictionary{{"Model", Value("first")}})}}));
  cv::Mat bluish(320, 240, CV_8UC3, cv::Scalar(200, 40, 40));
  std::vector<uint8_t> encoded;
  cv::imencode(".jpg", bluish, encoded);
  cv::Mat small(150, 200, CV_8UC3, cv::Scalar(200, 40, 40));
  std::vector<uint8_t> thumb;
  cv::imencode(".jpg", small, thumb);
  Data next = withCameraExif(Data(encoded.begin(), encoded.end()), "2024:06:07 10:00:00", 6, Data(thumb.begin(), thumb.end()));
  next = writeImageMetadata(next, Value(Dictionary{{"{TIFF}", Value(Dictionary{{"Model", Value("next")}})}}));
  const auto reddish = [](const CGImageRef& image) {
    if (!image) return false;
    const uint32_t p = image->pixel(image->width() / 4, image->height() / 2);
    return static_cast<int>((p >> 16) & 255) - static_cast<int>(p & 255) > 40;
  };
  struct Case {
    const char* name;
    std::function<void(const ALAsset&)> check;
  } cases[] = {
      {"screen picture",
       [&](const ALAsset& a) {
         UIImagePtr screen = a.defaultRepresentation()->fullScreenImage();
         ASSERT_TRUE(screen);
         EXPECT_EQ(screen->size(), CGSizeMake(400, 300));
         EXPECT_TRUE(reddish(screen->CGImage()));
       }},
      {"thumbnail", [&](const ALAsset& a) { EXPECT_TRUE(reddish(a.thumbnail())); }},
      {"thumbnail kept in proportion", [&](const ALAsset& a) {
         CGImageRef t = a.aspectRatioThumbnail();
         ASSERT_TRUE(t);
         EXPECT_EQ(t->width(), 150);
         EXPECT_TRUE(reddish(t));
       }},
      {"whole picture",
       [&](const ALAsset& a) {
         CGImageRef full = a.defaultRepresentation()->fullResolutionImage();
         ASSERT_TRUE(full);
         EXPECT_EQ(full->width(), 400);
         EXPECT_TRUE(reddish(full));
       }},
      {"metadata", [&](const ALAsset& a) {
         const Value meta = a.defaultRepresentation()->metadata();
         ASSERT_TRUE(meta.get("PixelWidth"));
         EXPECT_EQ(meta.get("PixelWidth")->integerValue(), 400);
         const Value* tiff = meta.get("{TIFF}");
         EXPECT_EQ(tiff && tiff->get("Model") ? tiff->get("Model")->stringValue() : "", "first");
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "/version" + std::to_string(++n) + ".jpg";
    ASSERT_TRUE(writeDataToFile(first, path, false));
    const ino_t original = inodeOf(path);
    bool replaced = false;
    {
      // The first read of the picture is its header's: the next version takes the name then.
      FileReadWatch swap([&](int fd, size_t, long long) {
        if (!replaced && inodeOf(fd) == original) replaced = fversions::renameOverKeepingTime(path, next);
        return FileReadWatch::Answer::read();
      });
      c.check(ALAsset(path, ALAssetsLibrary::assetURLForPath(path)));
    }
    EXPECT_TRUE(replaced);
  }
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
  }
  void TearDown() override {
    host.reset();
    picker.reset();
    Assets::TearDown();
  }
  // Shows the picker (its list reads the library as it appears: the test's pictures are made
  // first), waits for the group list and taps the row of `name`.
  void openGroup(const std::string& name) {
    host->setRootViewController(picker);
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

// A photo renamed over the picked one while its pixels are decoded lends it neither its
// orientation nor its metadata: the picker hands on the pixels, the orientation and the metadata of
// the one file it opened (upright, reddish on its left, "first"), not the next one's (turned,
// bluish, "next").
TEST_F(PickerOnScreen, APhotoRenamedOverThePickedOneDuringItsDecodeLendsItNothing) {
  const std::string trip = root_ + "/Trip";
  std::filesystem::create_directories(trip);
  const Data first = writeImageMetadata(cameraJPEG(1600, 1200, 55),
                                        Value(Dictionary{{"{TIFF}", Value(Dictionary{{"Model", Value("first")}})}}));
  ASSERT_GT(first.size(), 65536u + 4096u) << "the pixels must lie past the first bytes the decoder reads";
  cv::Mat bluish(320, 240, CV_8UC3, cv::Scalar(200, 40, 40));
  std::vector<uint8_t> encoded;
  cv::imencode(".jpg", bluish, encoded);
  const Data next = writeImageMetadata(withCameraExif(Data(encoded.begin(), encoded.end()), "2024:06:07 10:00:00", 6),
                                       Value(Dictionary{{"{TIFF}", Value(Dictionary{{"Model", Value("next")}})}}));
  const std::string path = trip + "/picked.jpg";
  ASSERT_TRUE(writeDataToFile(first, path, false));
  openGroup("Trip");
  auto grid = picker->gridController();
  ASSERT_EQ(grid->assets().size(), 1u);
  ASSERT_TRUE(RunLoop::main().runUntil([] { return ALAssetThumbnails::pendingCount() == 0; }, 20));
  UIView* thumb = grid->thumbnailViewForAssetAtIndex(0);
  ASSERT_TRUE(thumb);
  const ino_t original = inodeOf(path);
  bool replaced = false;
  {
    // The decoder reads 64 KB at a time: its second read is of the pixels.
    FileReadWatch swap([&](int fd, size_t asked, long long offset) {
      if (!replaced && offset >= 65536 && asked >= 4096 && inodeOf(fd) == original)
        replaced = fversions::renameOverKeepingTime(path, next);
      return FileReadWatch::Answer::read();
    });
    host->tapView(thumb);
  }
  ASSERT_TRUE(replaced) << "the picture was not decoded from the file tapped";
  ASSERT_TRUE(recorder.info.count(UIImagePickerControllerOriginalImage));
  const auto image = std::any_cast<UIImagePtr>(recorder.info.at(UIImagePickerControllerOriginalImage));
  EXPECT_EQ(image->size(), CGSizeMake(1600, 1200));
  EXPECT_EQ(image->imageOrientation(), UIImageOrientationUp);
  const uint32_t left = image->CGImage()->pixel(400, 600);
  EXPECT_GT(static_cast<int>((left >> 16) & 255) - static_cast<int>(left & 255), 40) << "reddish on its left";
  ASSERT_TRUE(recorder.info.count(UIImagePickerControllerMediaMetadata));
  const auto meta = std::any_cast<Value>(recorder.info.at(UIImagePickerControllerMediaMetadata));
  EXPECT_EQ(meta.get("PixelWidth") ? meta.get("PixelWidth")->integerValue() : 0, 1600);
  const Value* orientation = meta.get("Orientation");
  EXPECT_EQ(orientation ? orientation->integerValue() : 1, 1);
  const Value* tiff = meta.get("{TIFF}");
  EXPECT_EQ(tiff && tiff->get("Model") ? tiff->get("Model")->stringValue() : "", "first");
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

// The grid asks for the thumbnails of the rows on screen, and only those; they arrive off the
// main thread; a picture that does not decode shows the unreadable mark and a tap on it hands
// back no picture.
TEST_F(PickerOnScreen, TheGridMakesThumbnailsForTheRowsOnScreenOnly) {
  const std::string trip = root_ + "/Trip";
  std::filesystem::create_directories(trip);
  const auto now = std::filesystem::file_time_type::clock::now();
  for (int i = 0; i < 40; ++i) {
    const std::string path = trip + "/p" + std::to_string(100 + i) + ".jpg";
    writeDataToFile(cameraJPEG(320, 240, 20 + i), path, false);
    std::filesystem::last_write_time(path, now - std::chrono::minutes(i + 1));
  }
  // The newest: its header and end are whole, its middle is not.
  Data cut = cameraJPEG(320, 240, 99);
  cut.resize(cut.size() * 2 / 3);
  cut.insert(cut.end(), {0xFF, 0xD9});
  writeDataToFile(cut, trip + "/damaged.jpg", false);

  const uint64_t before = picturesDecoded();
  openGroup("Trip");
  auto grid = picker->gridController();
  ASSERT_EQ(grid->assets().size(), 41u);
  ASSERT_TRUE(RunLoop::main().runUntil([] { return ALAssetThumbnails::pendingCount() == 0; }, 30));
  host->wait(0.1);
  auto shown = [&] {
    std::vector<size_t> out;
    for (size_t i = 0; i < grid->assets().size(); ++i)
      if (grid->thumbnailViewForAssetAtIndex(i)) out.push_back(i);
    return out;
  };
  const auto first = shown();
  ASSERT_GT(first.size(), 8u);
  ASSERT_LT(first.size(), 41u);
  // One decode for each picture on screen but the damaged one (its decode fails, as the list's
  // poster already found), none for the rest.
  EXPECT_EQ(picturesDecoded() - before, first.size() - 1);
  auto image = [&](size_t i) { return static_cast<UIImageView*>(grid->thumbnailViewForAssetAtIndex(i))->image(); };
  EXPECT_EQ(image(0), ALAssetThumbnails::unreadableImage());
  for (size_t i : first)
    if (i > 0) {
      ASSERT_TRUE(image(i));
      EXPECT_NE(image(i), ALAssetThumbnails::placeholderImage()) << i;
      EXPECT_EQ(image(i)->CGImage(), grid->assets()[i]->thumbnail()) << i;
    }
  // A tap on the unreadable picture hands back no picture, only what the library knows of it.
  host->tapView(grid->thumbnailViewForAssetAtIndex(0));
  EXPECT_FALSE(recorder.info.count(UIImagePickerControllerOriginalImage));

  // Scrolled to the end: the rows that come on screen get theirs.
  for (int k = 0; k < 4; ++k) host->drag(CGPointMake(160, 380), CGPointMake(160, 80), 0.3);
  host->wait(1);
  ASSERT_TRUE(RunLoop::main().runUntil([] { return ALAssetThumbnails::pendingCount() == 0; }, 30));
  host->wait(0.1);
  const auto last = shown();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back(), 40u);
  for (size_t i : last) EXPECT_EQ(image(i)->CGImage(), grid->assets()[i]->thumbnail()) << i;
  EXPECT_LE(picturesDecoded() - before, 40u);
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

// Photos carrying XMP written on several threads at once, as the library's writes run on a
// concurrent queue: exiv2's process-wide XMP state was corrupted, the first writes of a process
// crashing in the setting up of its toolkit, later ones in the namespaces one write registers while
// another walks them. Each check runs in a process of its own, where these writes are the first;
// the crash did not come every time, so the check is made a few times.
TEST(ImageMetadataDeathTest, PhotosCarryingXmpWrittenOnSeveralThreadsAtOnceNoLongerCrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string xmp =
      std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:cam='http://example.com/cam/'"
      " dc:format='image/jpeg' cam:lens='wide'/></rdf:RDF></x:xmpmeta>";
  const Data photo = exifseg::withApp1Segments(makeJPEG(64, 48), {Data(xmp.begin(), xmp.end())});
  auto writeAtOnce = [&photo] {
    constexpr int kThreads = 16, kWrites = 8;
    std::atomic<int> ready{0}, written{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (++ready; ready.load() < kThreads;) std::this_thread::yield();
        for (int i = 0; i < kWrites; ++i) {
          const Data copy = writeImageMetadata(photo, Value(Dictionary{{"Orientation", Value(6)}}));
          if (!copy.empty() && readPictureBytes(copy.data(), copy.size())->exifOrientation == 6) ++written;
        }
      });
    for (auto& t : threads) t.join();
    std::fprintf(stderr, "%d of %d written\n", written.load(), kThreads * kWrites);
    std::_Exit(written == kThreads * kWrites ? 0 : 1);
  };
  for (int run = 0; run < 10; ++run) EXPECT_EXIT(writeAtOnce(), ::testing::ExitedWithCode(0), "128 of 128 written") << run;
}

}  // namespace
