// A photo of the person's own library brought into the editor, played on the headless host with
// the app's own screens: the Edit button, the image selector's Photos tab (the system picker over
// a library folder with a photo at its top and one in a sub-folder), a tap on the thumbnail; and
// the picker's Cancel, which leaves the home screen as it was.
#include "app/album/ImageSelectorViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/home/AlbumImageSelector.h"
#include "home_test_support.h"
#include "platform/assets/ImagePicker.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/UIImage.h"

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
      if (!table || !app->window()->userInteractionEnabled()) return false;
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
           app->window()->userInteractionEnabled();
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
  ASSERT_TRUE(waitFor([&] { return !selectorScreen()->view()->superview() && app->window()->userInteractionEnabled(); }));
  wait(1);
  EXPECT_NE(home()->currentWorkView(), WorkViewEditor);
  EXPECT_FALSE(home()->hasImageEditVC() && onHome(home()->imageEditVC()->view()));
  EXPECT_TRUE(storedPhotos().empty());
  EXPECT_EQ(firstDifference(screen("home-after-cancel"), before), "");
}
