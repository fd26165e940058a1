// A photo of the person's own library brought into the editor, played on the headless host with
// the app's own screens: the Edit button, the image selector's Photos tab (the system picker over
// a library folder with a photo at its top and one in a sub-folder), a tap on the thumbnail; and
// the picker's Cancel, which leaves the home screen as it was.
#include "app/album/ImageSelectorViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/home/AlbumImageSelector.h"
#include "home_test_support.h"
#include "platform/assets/AssetThumbnails.h"
#include "platform/assets/ImageMetadata.h"
#include "platform/assets/ImagePicker.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/UIImage.h"
#include "support/notices.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using namespace platform;
using namespace htest;

namespace {

class LibraryPick : public HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    useRealScreens();
    SettingsModel::getInstance().setFirstUseString("nofirst");  // no guide
    fs::create_directories(kShots);
    top = library + "/holiday.JPG";
    writeJPEG(top, ftest::gradientImage(96, 64, 30));
    writeJPEG(library + "/Camera Roll/other.jpg", ftest::gradientImage(40, 40, 200));
  }
  static void writeJPEG(const std::string& path, const UIImagePtr& image) {
    auto data = UIImageJPEGRepresentation(image, 0.9);
    ASSERT_TRUE(data && writeDataToFile(*data, path, false));
  }
  std::shared_ptr<ImageSelectorViewController> selectorScreen() {
    auto adapter = std::dynamic_pointer_cast<AlbumImageSelector>(home()->imageSelectorController());
    return adapter ? adapter->screen() : nullptr;
  }
  // Whether a finger at the middle of `v` lands on it (nothing over it: no overlay, no notice).
  bool underFinger(const std::shared_ptr<UIView>& v) {
    if (!v || !v->window()) return false;
    const CGRect b = v->bounds();
    auto hit = app->window()->hitTest(v->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr), nullptr);
    for (UIView* h = hit.get(); h; h = h->superview())
      if (h == v.get()) return true;
    return false;
  }
  // The row of the picker's list of albums named `name`, once a finger can reach it.
  std::shared_ptr<UITableViewCell> rowNamed(UIImagePickerController& picker, const std::string& name) {
    std::shared_ptr<UITableViewCell> found;
    waitFor([&] {
      UITableView* table = picker.groupsController()->tableView();
      if (!table || !app->window()->takesTouches()) return false;
      table->layoutIfNeeded();
      for (const auto& cell : table->visibleCells())
        if (cell->textLabel()->text().rfind(name + " (", 0) == 0 && underFinger(cell)) found = cell;
      return found != nullptr;
    }, 30);
    return found;
  }
  // The Edit button: the selector fades in on the Photos tab (the album is empty) and its picker
  // lists the library's albums.
  std::shared_ptr<UIImagePickerController> openPicker() {
    tap(home()->imageEditButton);
    if (!waitFor([&] {
          auto s = selectorScreen();
          return s && s->isViewLoaded() && onHome(s->view()) && s->imagePicker()->isViewLoaded();
        }))
      return nullptr;
    auto picker = selectorScreen()->imagePicker();
    if (!rowNamed(*picker, "Saved Photos")) return nullptr;
    wait(0.7);  // the fades end
    return picker;
  }
  void tapCancel(UIImagePickerController& picker) {
    UINavigationBar* bar = picker.navigationBar();
    const CGRect r = bar->rightButtonRect();
    hostUI->tap(bar->convertPoint(CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r)), nullptr));
  }
  UIImagePtr screen(const std::string& name) {
    const std::string path = std::string(kShots) + "/" + name + ".png";
    EXPECT_TRUE(hostUI->screenshot(path));
    return UIImage::imageWithContentsOfFile(path);
  }
  // The first pixel at which two pictures differ, or nothing.
  static std::string firstDifference(const UIImagePtr& a, const UIImagePtr& b) {
    if (!a || !b) return "a picture is missing";
    auto x = a->CGImage(), y = b->CGImage();
    if (x->width() != y->width() || x->height() != y->height())
      return std::to_string(x->width()) + "x" + std::to_string(x->height()) + " against " + std::to_string(y->width()) +
             "x" + std::to_string(y->height());
    for (int j = 0; j < x->height(); ++j)
      for (int i = 0; i < x->width(); ++i)
        if (x->pixel(i, j) != y->pixel(i, j)) return "pixel " + std::to_string(i) + "," + std::to_string(j);
    return "";
  }

  static constexpr const char* kShots = VORANDEL_SCREENSHOTS "/../picker";
  std::string top;
};

}  // namespace

TEST_F(LibraryPick, APhotoTappedInThePhotosTabOpensInTheEditor) {
  launch();
  auto picker = openPicker();
  ASSERT_TRUE(picker);
  EXPECT_FALSE(selectorScreen()->buttonAlbum->isEnabled()) << "the Photos tab is the one shown";
  auto row = rowNamed(*picker, "Saved Photos");
  ASSERT_TRUE(row);
  EXPECT_TRUE(rowNamed(*picker, "Camera Roll"));
  screen("selector-photos-albums");
  tap(row, 0.5);
  auto grid = picker->gridController();
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->assets().size(), 1u);
  screen("selector-photos-grid");
  hostUI->tapView(grid->thumbnailViewForAssetAtIndex(0));
  auto editor = home()->imageEditVC();
  ASSERT_TRUE(waitFor([&] {
    return onHome(editor->view()) && editor->processingFullImage() && !selectorScreen()->view()->superview() &&
           app->window()->takesTouches();
  }));
  wait(0.7);
  screen("editor-with-library-photo");
  EXPECT_EQ(firstDifference(editor->processingFullImage(), UIImage::imageWithContentsOfFile(top)), "");
  EXPECT_TRUE(storedPhotos().empty()) << "opening a photo saves nothing";
}

TEST_F(LibraryPick, CancelInThePickerLeavesTheHomeScreenAsItWas) {
  launch();
  wait(1);
  const UIImagePtr before = screen("home-before-selector");
  auto picker = openPicker();
  ASSERT_TRUE(picker);
  tap(rowNamed(*picker, "Saved Photos"), 0.5);
  ASSERT_TRUE(picker->gridController());
  tapCancel(*picker);
  ASSERT_TRUE(waitFor([&] { return !selectorScreen()->view()->superview() && app->window()->takesTouches(); }));
  wait(1);
  EXPECT_NE(home()->currentWorkView(), WorkViewEditor);
  EXPECT_FALSE(home()->hasImageEditVC() && onHome(home()->imageEditVC()->view()));
  EXPECT_TRUE(storedPhotos().empty());
  EXPECT_EQ(firstDifference(screen("home-after-cancel"), before), "");
}

// A person's own folder of camera photos: the album list shows at once with its counts (no
// picture decoded whole to list them), the grid's thumbnails arrive reduced, and a photo whose
// middle is damaged shows the unreadable mark and, tapped, a notice instead of the editor.
TEST_F(LibraryPick, ACameraFolderOpensAtOnceAndADamagedPhotoNeverReachesTheEditor) {
  cv::Mat small(12, 16, CV_8UC3), big;
  cv::randu(small, 40, 220);
  cv::resize(small, big, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
  std::vector<uint8_t> encoded;
  cv::imencode(".jpg", big, encoded, {cv::IMWRITE_JPEG_QUALITY, 90});
  const Data photo(encoded.begin(), encoded.end());
  fs::create_directories(library + "/Trip");
  for (int i = 0; i < 6; ++i) {
    const std::string taken = "2024:07:0" + std::to_string(i + 1) + " 09:00:00";
    Value exif(Dictionary{{"{Exif}", Value(Dictionary{{"DateTimeOriginal", Value(taken)}})}});
    writeDataToFile(writeImageMetadata(photo, exif), library + "/Trip/DSC_000" + std::to_string(i) + ".JPG", false);
  }
  Data damaged = photo;
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 2048; ++i) damaged[i] = static_cast<uint8_t>(i * 131);
  Value newest(Dictionary{{"{Exif}", Value(Dictionary{{"DateTimeOriginal", Value("2024:08:01 09:00:00")}})}});
  writeDataToFile(writeImageMetadata(damaged, newest), library + "/Trip/DSC_0099.JPG", false);

  launch();
  const ImageDecodeCounts before = imageDecodeCounts();
  auto picker = openPicker();
  ASSERT_TRUE(picker);
  auto trip = rowNamed(*picker, "Trip");
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->textLabel()->text(), "Trip (7)");
  // Up to the list with its counts nothing was decoded whole: at most the two posters, reduced.
  EXPECT_LE(imageDecodeCounts().pixels - before.pixels, 2u * 500 * 375);
  tap(trip, 0.5);
  auto grid = picker->gridController();
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->assets().size(), 7u);
  ASSERT_TRUE(waitFor([] { return ALAssetThumbnails::pendingCount() == 0; }, 60));
  wait(0.2);
  auto thumb = [&](size_t i) { return static_cast<UIImageView*>(grid->thumbnailViewForAssetAtIndex(i)); };
  EXPECT_EQ(thumb(0)->image(), ALAssetThumbnails::unreadableImage());
  for (size_t i = 1; i < 7; ++i) EXPECT_EQ(thumb(i)->image()->size(), CGSizeMake(150, 150)) << i;
  EXPECT_LE(imageDecodeCounts().pixels - before.pixels, 8u * 500 * 375);
  screen("selector-camera-folder-grid");

  hostUI->tapView(thumb(0));
  std::vector<std::string> notices;
  ASSERT_TRUE(waitFor([&] {
    notices = noticetest::noticeTexts(*app->window(), noticetest::Which::All);
    return !notices.empty();
  }, 30));
  EXPECT_EQ(notices.front(), NSLocalizedString("PhotoCannotOpen"));
  wait(2);
  EXPECT_FALSE(home()->hasImageEditVC() && onHome(home()->imageEditVC()->view()));
  EXPECT_TRUE(selectorScreen()->view()->superview()) << "the selection goes on";
  EXPECT_TRUE(storedPhotos().empty());
}
