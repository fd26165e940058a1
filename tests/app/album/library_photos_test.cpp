// Photos of the person's library through the three places that show them: the pickers' grids,
// the editor's picker (the photo it hands to the editor) and album import (the photo stored).
// Every orientation cameras and editors write stands the same way up in all three; a photo whose
// data is damaged behind a good Exif thumbnail opens nothing, says so in the words for opening,
// and turns into the unreadable mark in every grid that shows it at once.
#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "album_test_support.h"
#include "app/album/ImageSelectorViewController.h"
#include "app/album/MPKImagePickerController.h"
#include "platform/assets/AssetThumbnails.h"
#include "platform/assets/ImageMetadata.h"
#include "platform/assets/ImagePicker.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/OpenCV.h"
#include "platform/system/Services.h"
#include "platform/ui/host.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// The upright picture: four flat quarters, told apart by colour, so every turn and mirror shows.
// Colours as R, G, B: top left, top right, bottom left, bottom right.
const int kQuarters[4][3] = {{230, 20, 20}, {20, 200, 20}, {20, 20, 230}, {230, 220, 20}};

cv::Mat uprightPicture(int w, int h) {
  cv::Mat bgr(h, w, CV_8UC3);
  for (int q = 0; q < 4; ++q)
    bgr(cv::Rect(q % 2 ? w / 2 : 0, q / 2 ? h / 2 : 0, w / 2, h / 2))
        .setTo(cv::Scalar(kQuarters[q][2], kQuarters[q][1], kQuarters[q][0]));
  return bgr;
}

// The pixels a camera stores for `upright` under Exif orientation `exif` (its 0th row and column
// as the standard places them), so that turned by the tag they stand upright again.
cv::Mat storedFor(const cv::Mat& upright, int exif) {
  cv::Mat s;
  switch (exif) {
    case 2: cv::flip(upright, s, 1); break;                               // mirrored left to right
    case 3: cv::flip(upright, s, -1); break;                              // upside down
    case 4: cv::flip(upright, s, 0); break;                               // mirrored top to bottom
    case 5: cv::transpose(upright, s); break;                             // 0th row = left side
    case 6: cv::rotate(upright, s, cv::ROTATE_90_COUNTERCLOCKWISE); break;  // 0th row = right side
    case 7: cv::transpose(upright, s), cv::flip(s, s, -1); break;         // 0th row = right, bottom first
    case 8: cv::rotate(upright, s, cv::ROTATE_90_CLOCKWISE); break;       // 0th row = left, bottom first
    default: s = upright.clone();
  }
  return s;
}

// A JPEG of `bgr` whose Exif header holds one orientation tag of `type` (3 SHORT, 4 LONG) and
// `value`, in the byte order given; the tag's value field as the type stores it inline.
Data jpegWithOrientation(const cv::Mat& bgr, bool littleEndian, unsigned type, uint32_t value) {
  std::vector<uint8_t> encoded;
  cv::imencode(".jpg", bgr, encoded, {cv::IMWRITE_JPEG_QUALITY, 95});
  Data exif = {'E', 'x', 'i', 'f', 0, 0};
  auto put = [&](uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) {
      const int shift = littleEndian ? 8 * k : 8 * (bytes - 1 - k);
      exif.push_back(static_cast<uint8_t>(v >> shift));
    }
  };
  exif.push_back(littleEndian ? 'I' : 'M');
  exif.push_back(littleEndian ? 'I' : 'M');
  put(42, 2), put(8, 4), put(1, 2);  // the first directory right after the header, one entry
  put(0x0112, 2), put(type, 2), put(1, 4);
  if (type == 3) put(value, 2), put(0, 2);
  else put(value, 4);
  put(0, 4);  // no second directory
  Data out(encoded.begin(), encoded.begin() + 2);
  const size_t length = exif.size() + 2;
  out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), encoded.begin() + 2, encoded.end());
  return out;
}

// Empty when `upright` shows the four quarters in place (each sampled at its middle), else which
// quarter does not and what it shows.
std::string quartersOf(const CGImageRef& upright) {
  if (!upright) return "no picture";
  for (int q = 0; q < 4; ++q) {
    const int x = upright->width() * (q % 2 ? 3 : 1) / 4, y = upright->height() * (q / 2 ? 3 : 1) / 4;
    const uint32_t p = upright->pixel(x, y);
    const int got[3] = {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
    for (int c = 0; c < 3; ++c)
      if (std::abs(got[c] - kQuarters[q][c]) > 40)
        return "quarter " + std::to_string(q) + " of " + std::to_string(upright->width()) + "x" +
               std::to_string(upright->height()) + " is " + std::to_string(got[0]) + "," + std::to_string(got[1]) + "," +
               std::to_string(got[2]);
  }
  return "";
}

std::string quartersOf(const UIImagePtr& image) { return image ? quartersOf(orientedCGImage(*image)) : "no picture"; }

class LibraryPhotos : public atest::AlbumFixture {
 protected:
  void SetUp() override {
    AlbumFixture::SetUp();
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, true);
    host->attachWindow(window);
    window->makeKeyAndVisible();  // notices go to the key window
    host->wait(1);  // the album has read its (empty) store
  }
  void TearDown() override {
    if (selector && selector->isViewLoaded()) selector->view()->removeFromSuperview();
    selector.reset();
    host->wait(1);
    host.reset();
    CLLocationManager::setServicesEnabledForTesting(std::nullopt);
    CLLocationManager::setAuthorizationForTesting(std::nullopt);
    AlbumFixture::TearDown();
  }
  // Work on threads of their own (listing, thumbnails, imports, a waiting getter) runs in real
  // time: the screen's loop is served meanwhile, its clock stepped.
  bool waitReal(const std::function<bool()>& pred, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      host->wait(0.05);
    }
    return true;
  }
  // The row of a list of albums whose text begins with `name` and the count, once it is shown.
  std::shared_ptr<UITableViewCell> rowNamed(UITableView* table, const std::string& name) {
    std::shared_ptr<UITableViewCell> found;
    waitReal([&] { return (found = atest::albumRowNamed(table, name)) != nullptr; }, 10);
    return found;
  }
  // The editor's picker as the home screen shows it over an empty album: on the library's tab.
  void showEditorsPicker() {
    selector = std::make_shared<ImageSelectorViewController>("ImageSelectorViewController", ctx);
    ASSERT_TRUE(selector->beginRequest());
    window->addSubview(selector->view());
    selector->viewWillAppear(false);
    selector->viewDidAppear(false);
    ASSERT_TRUE(waitReal([&] { return selector->imagePicker()->view()->alpha() == 1; }, 10));
    host->wait(0.7);  // the fades end
  }
  // The editor's picker on the grid of album `group`, its thumbnails made.
  std::shared_ptr<ImagePickerGridController> openEditorsGrid(const std::string& group) {
    auto picker = selector->imagePicker();
    if (picker->gridController()) {
      atest::tapBarButton(*host, picker->navigationBar(), false);  // back to the albums
      host->wait(0.5);
    }
    auto row = rowNamed(picker->groupsController()->tableView(), group);
    if (!row) return nullptr;
    host->tapView(row);
    host->wait(0.5);  // the grid slides in

    if (!waitReal([] { return ALAssetThumbnails::pendingCount() == 0; })) return nullptr;
    host->wait(0.1);
    return picker->gridController();
  }
  // The thumbnail a grid shows for picture `index`.
  static UIImagePtr shownIn(const ImagePickerGridController& grid, size_t index) {
    auto* view = dynamic_cast<UIImageView*>(grid.thumbnailViewForAssetAtIndex(index));
    return view ? view->image() : nullptr;
  }
  // A tap on thumbnail `index` of the editor's grid while a caller waits for the photo, as the home
  // screen does; what it was handed (nullptr: nothing, also when nothing came in `seconds`).
  ExtImagePtr pickInEditorsGrid(const ImagePickerGridController& grid, size_t index, double seconds = 10) {
    std::atomic<bool> done{false};
    ExtImagePtr picked;
    std::thread waiter([&] {
      picked = selector->selectedImage();
      done = true;
    });
    host->tapView(grid.thumbnailViewForAssetAtIndex(index));
    const bool handed = waitReal([&] { return done.load(); }, seconds);
    if (!handed) selector->cancelTapped();
    waiter.join();
    // As the home screen does once the editor has the photo: the selector leaves, and the next
    // request shows it again (on the grid it was left at).
    selector->setSelectedImage(nullptr);
    selector->selectorExitAnimation();
    host->wait(0.7);
    EXPECT_TRUE(selector->beginRequest());
    window->addSubview(selector->view());
    host->wait(0.7);
    return handed ? picked : nullptr;
  }

  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<ImageSelectorViewController> selector;
};

}  // namespace

// One table of orientations: each of the eight, typed SHORT and LONG, in both byte orders, and a
// LONG whose low half reads 6 but whose value is none. Each photo (the upright picture stored as
// its tag asks, told apart by its width) shows the same upright picture as the grid's thumbnail,
// as the photo the editor's picker hands over, and as the photo album import stores.
TEST_F(LibraryPhotos, EveryOrientationStandsTheSameWayUpInTheGridTheEditorAndTheAlbum) {
  struct Case {
    std::string folder, file;
    int exif;  // how the picture is stored
    bool littleEndian;
    unsigned type;
    uint32_t value;  // as written in the tag
  };
  std::vector<Case> cases;
  for (unsigned type : {3u, 4u})
    for (bool le : {true, false})
      for (int exif = 1; exif <= 8; ++exif)
        cases.push_back({std::string(type == 3 ? "SHORT " : "LONG ") + (le ? "II" : "MM"), "exif" + std::to_string(exif) + ".jpg",
                         exif, le, type, static_cast<uint32_t>(exif)});
  cases.push_back({"LONG II", "not-an-orientation.jpg", 1, true, 4, 0x00010006u});
  std::map<int, std::string> byWidth;  // upright width -> case
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const int width = 64 + 2 * static_cast<int>(i);
    byWidth[width] = c.folder + "/" + c.file;
    fs::create_directories(library + "/" + c.folder);
    ASSERT_TRUE(writeDataToFile(jpegWithOrientation(storedFor(uprightPicture(width, 48), c.exif), c.littleEndian, c.type, c.value),
                                library + "/" + c.folder + "/" + c.file, false));
  }

  // The grid and the editor: each album of the editor's picker, its thumbnails, then a tap on each.
  showEditorsPicker();
  std::vector<std::string> urls;
  for (const std::string folder : {"SHORT II", "SHORT MM", "LONG II", "LONG MM"}) {
    SCOPED_TRACE(folder);
    auto grid = openEditorsGrid(folder);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->assets().size(), folder == "LONG II" ? 9u : 8u);
    for (size_t i = 0; i < grid->assets().size(); ++i) {
      const std::string name = fs::path(grid->assets()[i]->path()).filename().string();
      SCOPED_TRACE(name);
      urls.push_back(ALAssetsLibrary::assetURLForPath(grid->assets()[i]->path()));
      const UIImagePtr thumbnail = shownIn(*grid, i);
      ASSERT_TRUE(thumbnail);
      EXPECT_NE(thumbnail, ALAssetThumbnails::placeholderImage());
      EXPECT_EQ(quartersOf(thumbnail), "") << "the grid";
      ExtImagePtr opened = pickInEditorsGrid(*grid, i);
      ASSERT_TRUE(opened) << "nothing was handed to the editor";
      const UIImagePtr full = opened->fullImage();
      EXPECT_EQ(quartersOf(full), "") << "the editor";
      ASSERT_TRUE(full);
      EXPECT_GT(full->size().width, full->size().height) << "the editor";
    }
  }
  ASSERT_EQ(urls.size(), cases.size());

  // Album import of them all: the stored photo, whole and screen-sized, stands the same way.
  album->mpkImagePickerControllerDidFinishPickingMediaWithInfo(nullptr, urls);
  ASSERT_TRUE(waitReal([&] { return stored().size() == cases.size() && !album->isExclusiveTaskRuning(); }, 120));
  settle();
  std::set<std::string> seen;
  for (const auto& p : stored()) {
    const UIImagePtr full = ImagePathHelper::fullImageOfPhto(p.get());
    ASSERT_TRUE(full);
    const int width = static_cast<int>(full->size().width);
    SCOPED_TRACE(byWidth.count(width) ? byWidth[width] : "a photo of width " + std::to_string(width));
    EXPECT_TRUE(byWidth.count(width)) << "stored turned";
    seen.insert(byWidth[width]);
    EXPECT_EQ(quartersOf(full), "") << "the album's photo";
    EXPECT_EQ(quartersOf(ImagePathHelper::fullScreenImageOfPhoto(p.get())), "") << "the album's screen picture";
    // The record's size is the photo's as stored, the header reader's.
    EXPECT_EQ(p->pixelwidth().doubleValue(), full->CGImage()->width());
    EXPECT_EQ(p->pixelheight().doubleValue(), full->CGImage()->height());
  }
  EXPECT_EQ(seen.size(), cases.size());
}

// A photo whose data is damaged while its Exif thumbnail is good is listed with that thumbnail.
// Tapped in the editor's picker it opens nothing and says it cannot be opened; from that moment
// it shows the unreadable mark in the editor's grid and in the album's import grid behind it,
// without either being left. Marked in the import grid and imported, it imports nothing.
TEST_F(LibraryPhotos, ADamagedPhotoOpensNothingAndTurnsUnreadableInEveryGridAtOnce) {
  cv::Mat small(9, 12, CV_8UC3), scene, thumb;
  cv::randu(small, 40, 220);
  cv::resize(small, scene, cv::Size(400, 300), 0, 0, cv::INTER_CUBIC);
  cv::resize(scene, thumb, cv::Size(200, 150), 0, 0, cv::INTER_AREA);
  std::vector<uint8_t> photo, thumbnail;
  cv::imencode(".jpg", scene, photo, {cv::IMWRITE_JPEG_QUALITY, 90});
  cv::imencode(".jpg", thumb, thumbnail, {cv::IMWRITE_JPEG_QUALITY, 90});
  auto image = Exiv2::ImageFactory::open(photo.data(), static_cast<long>(photo.size()));
  image->readMetadata();
  Exiv2::ExifData exif;
  Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
  image->setExifData(exif);
  image->writeMetadata();
  Data damaged(static_cast<size_t>(image->io().size()));
  image->io().seek(0, Exiv2::BasicIo::beg);
  image->io().read(damaged.data(), static_cast<long>(damaged.size()));
  // Noise over a stretch of the picture's own data, well after its header and the thumbnail.
  for (size_t i = damaged.size() * 3 / 4; i < damaged.size() * 3 / 4 + 1024; ++i) damaged[i] = static_cast<uint8_t>(i * 131);
  const std::string roll = library + "/Camera Roll";
  ASSERT_TRUE(writeDataToFile(damaged, roll + "/damaged.jpg", false));
  ASSERT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(64, 48, 90)), roll + "/good.jpg", false));
  fs::last_write_time(roll + "/good.jpg", fs::file_time_type::clock::now() - std::chrono::minutes(5));

  // The album's import picker, on the album's grid: the damaged photo shows its Exif thumbnail.
  CLLocationManager::setServicesEnabledForTesting(true);
  CLLocationManager::setAuthorizationForTesting(kCLAuthorizationStatusAuthorized);
  host->tapView(album->btnImport);
  host->wait(0.5);
  auto importPicker = album->mpkImagePickerController();
  ASSERT_TRUE(importPicker);
  host->tapView(rowNamed(album->mpkAlbumController()->tableView().get(), "Camera Roll"));
  host->wait(0.5);
  auto importGrid = std::dynamic_pointer_cast<MPKAssetTablePicker>(importPicker->topViewController());
  ASSERT_TRUE(importGrid);
  ASSERT_EQ(importGrid->imageAssets().size(), 2u);
  ASSERT_EQ(fs::path(importGrid->imageAssets()[0]->path()).filename(), "damaged.jpg") << "the newest first";
  auto importCell = std::dynamic_pointer_cast<MPKAssetCell>(importGrid->tableView()->cellForRowAtIndexPath(NSIndexPath{0, 0}));
  ASSERT_TRUE(importCell);
  auto importTile = importCell->rowAssets()[0];
  ASSERT_TRUE(waitReal([] { return ALAssetThumbnails::pendingCount() == 0; }));
  host->wait(0.1);
  ASSERT_TRUE(importTile->thumbnailView()->image());
  EXPECT_NE(importTile->thumbnailView()->image(), ALAssetThumbnails::unreadableImage());
  EXPECT_NE(importTile->thumbnailView()->image(), ALAssetThumbnails::placeholderImage());

  // The editor's picker over it, on the same album: the same thumbnail.
  showEditorsPicker();
  auto grid = openEditorsGrid("Camera Roll");
  ASSERT_TRUE(grid);
  ASSERT_EQ(fs::path(grid->assets()[0]->path()).filename(), "damaged.jpg");
  EXPECT_EQ(shownIn(*grid, 0)->CGImage(), importTile->thumbnailView()->image()->CGImage());

  // A tap on it, a caller waiting for the photo: the notice says it cannot be opened, and both
  // grids cross it out at once; nothing is handed on.
  const std::string cannotOpen = NSBundle::mainBundle().localizedStringForKey("PhotoCannotOpen", "\x01missing");
  EXPECT_EQ(cannotOpen, "This photo cannot be opened.");
  std::atomic<bool> done{false};
  ExtImagePtr picked;
  std::thread waiter([&] {
    picked = selector->selectedImage();
    done = true;
  });
  host->tapView(grid->thumbnailViewForAssetAtIndex(0));
  std::vector<std::string> told;
  const bool noticed = waitReal([&] {
    auto now = notices();
    told.insert(told.end(), now.begin(), now.end());
    return std::find(now.begin(), now.end(), cannotOpen) != now.end();
  }, 10);
  const bool crossed = waitReal([&] {
    return shownIn(*grid, 0) == ALAssetThumbnails::unreadableImage() &&
           importTile->thumbnailView()->image() == ALAssetThumbnails::unreadableImage();
  }, 2);
  const bool opened = done.load();
  fs::create_directories(VORANDEL_SCREENSHOTS);
  host->wait(0.3);  // the notice has popped in
  EXPECT_TRUE(host->screenshot(std::string(VORANDEL_SCREENSHOTS) + "/editor-picker-cannot-open.png"));
  selector->cancelTapped();
  waiter.join();
  EXPECT_TRUE(noticed) << (told.empty() ? std::string("no notice") : "told: " + told.front());
  EXPECT_TRUE(crossed) << "the editor's grid " << (shownIn(*grid, 0) == ALAssetThumbnails::unreadableImage())
                       << ", the import grid " << (importTile->thumbnailView()->image() == ALAssetThumbnails::unreadableImage());
  EXPECT_FALSE(opened);
  EXPECT_FALSE(picked);
  EXPECT_FALSE(noticeShown("ImportError"));
  EXPECT_NE(shownIn(*grid, 1), ALAssetThumbnails::unreadableImage()) << "the good photo stays as it was";
  EXPECT_TRUE(selector->view()->superview()) << "the selection goes on";
  ASSERT_TRUE(waitReal([&] { return notices().empty(); }, 10)) << "the notice stays";
  host->wait(0.5);
  ASSERT_TRUE(openEditorsGrid("Camera Roll"));
  EXPECT_EQ(shownIn(*selector->imagePicker()->gridController(), 0), ALAssetThumbnails::unreadableImage()) << "shown again";

  // The import grid, once the editor's picker has gone: marked and imported, it imports nothing.
  selector->view()->removeFromSuperview();
  host->wait(0.5);
  host->tapView(importTile);
  EXPECT_EQ(importGrid->selectIndexs(), std::vector<int>{0}) << "marked, as any listed photo is";
  atest::tapBarButton(*host, importPicker->navigationBar(), true);  // Done
  EXPECT_TRUE(waitReal([&] { return noticeShown("ImportFailedOne"); }, 60));
  waitReal([&] { return !album->presentedViewController() && !album->isExclusiveTaskRuning(); }, 60);
  settle();
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(atest::albumFiles(), 0u);
}

// A photo whose Exif header the metadata library refuses whole (its directory lies past its end)
// is still a whole picture: album import takes its size from the header reader, as the pickers
// did, and stores it.
TEST_F(LibraryPhotos, APhotoWhoseExifTheMetadataLibraryRefusesIsImportedAtItsSize) {
  std::vector<uint8_t> encoded;
  cv::imencode(".jpg", uprightPicture(64, 48), encoded, {cv::IMWRITE_JPEG_QUALITY, 95});
  const uint8_t exif[] = {0xFF, 0xE1, 0, 16, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  Data file(encoded.begin(), encoded.begin() + 2);
  file.insert(file.end(), std::begin(exif), std::end(exif));
  file.insert(file.end(), encoded.begin() + 2, encoded.end());
  const std::string path = library + "/Camera Roll/refused-exif.jpg";
  ASSERT_TRUE(writeDataToFile(file, path, false));
  auto refused = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
  ASSERT_ANY_THROW(refused->readMetadata()) << "the metadata library reads it after all";

  album->mpkImagePickerControllerDidFinishPickingMediaWithInfo(nullptr, std::vector<std::string>{ALAssetsLibrary::assetURLForPath(path)});
  ASSERT_TRUE(waitReal([&] { return stored().size() == 1 && !album->isExclusiveTaskRuning(); }, 60));
  settle();
  const auto photo = stored().front();
  EXPECT_EQ(photo->pixelwidth().doubleValue(), 64);
  EXPECT_EQ(photo->pixelheight().doubleValue(), 48);
  EXPECT_TRUE(atest::filesOfRecordExist(*photo));
  EXPECT_EQ(quartersOf(ImagePathHelper::fullScreenImageOfPhoto(photo.get())), "");
}
