// The import pickers: the multi-photo picker's grid, the size check when a photo is marked, the
// order of the result and the ways a choice ends without one; then both pickers driven by taps
// on the screen, from the album's Import button to the records and files of the imported photos.
#include <algorithm>
#include <chrono>
#include <set>

#include "album_test_support.h"
#include "app/album/MultipleImageSelectedViewController.h"
#include "platform/assets/AssetThumbnails.h"
#include "platform/assets/ImagePicker.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/Services.h"
#include "platform/ui/host.h"
#include "support/exif_segments.h"
#include "support/notices.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {
class PickerRecorder : public MPKImagePickerControllerDelegate {
 public:
  void mpkImagePickerControllerDidFinishPickingMediaWithInfo(MPKImagePickerController*,
                                                             const std::optional<std::vector<std::string>>& urls) override {
    ++finished;
    result = urls;
  }
  void mpkImagePickerControllerDidCancel(MPKImagePickerController*) override { ++cancelled; }
  int finished = 0, cancelled = 0;
  std::optional<std::vector<std::string>> result;
};

class AlbumPicker : public atest::AlbumFixture {
 protected:
  void SetUp() override {
    AlbumFixture::SetUp();
    CLLocationManager::setServicesEnabledForTesting(true);
    CLLocationManager::setAuthorizationForTesting(kCLAuthorizationStatusAuthorized);
  }
  void TearDown() override {
    CLLocationManager::setServicesEnabledForTesting(std::nullopt);
    CLLocationManager::setAuthorizationForTesting(std::nullopt);
    AlbumFixture::TearDown();
  }
  // The picker over the library, its list shown, and the grid of the test's album.
  std::shared_ptr<MPKAssetTablePicker> openGrid() {
    list = std::make_shared<MPKAlbumPickerController>();
    picker = std::make_shared<MPKImagePickerController>(list);
    list->setParent(picker.get());
    picker->setDelegate(&recorder);
    window->addSubview(picker->view());
    list->viewWillAppear(false);
    RunLoop::main().runUntil([&] { return !list->assetGroups().empty(); }, 10);
    int row = 0;
    for (size_t i = 0; i < list->assetGroups().size(); ++i)
      if (list->assetGroups()[i]->name() == "Camera Roll") row = static_cast<int>(i);
    auto grid = list->openGroupAtRow(row, false);
    if (grid) grid->view();
    return grid;
  }
  PickerRecorder recorder;
  std::shared_ptr<MPKAlbumPickerController> list;
  std::shared_ptr<MPKImagePickerController> picker;
};
}  // namespace

TEST_F(AlbumPicker, NinePhotosMakeThreeRowsAndTheLastShowsOne) {
  for (int i = 0; i < 9; ++i) libraryPhoto('p' + std::to_string(i) + ".jpg", 40, 30);
  auto grid = openGrid();
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->imageAssets().size(), 9u);
  EXPECT_EQ(grid->tableViewNumberOfRowsInSection(grid->tableView().get(), 0), 3);
  auto row = grid->assetsForIndexPath(NSIndexPath{0, 2}, nullptr);
  ASSERT_EQ(row.size(), 4u);
  EXPECT_FALSE(row[0]->isHidden());
  EXPECT_EQ(row[0]->index(), 8);
  for (int k = 1; k < 4; ++k) EXPECT_TRUE(row[static_cast<size_t>(k)]->isHidden());
  EXPECT_TRUE(row[0]->overlayView()->image()) << "Overlay.png is drawn by the generator";
}

TEST_F(AlbumPicker, PhotosAreCheckedAgainstFourThousandFiveHundredOnBothSides) {
  libraryPhoto("a_ok.jpg", 4500, 8);
  libraryPhoto("b_wide.jpg", 4501, 8);
  libraryPhoto("c_high.jpg", 8, 4501);
  auto grid = openGrid();
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->imageAssets().size(), 3u);
  auto indexOf = [&](const std::string& name) {
    for (size_t i = 0; i < grid->imageAssets().size(); ++i)
      if (fs::path(grid->imageAssets()[i]->path()).filename() == name) return static_cast<int>(i);
    return -1;
  };
  EXPECT_TRUE(grid->selectAssetAtIndex(indexOf("a_ok.jpg")));
  EXPECT_FALSE(grid->selectAssetAtIndex(indexOf("b_wide.jpg")));
  EXPECT_FALSE(grid->selectAssetAtIndex(indexOf("c_high.jpg"))) << "the height limit is 4500 here, not 8000";
  EXPECT_EQ(grid->selectIndexs(), std::vector<int>{indexOf("a_ok.jpg")});
  RunLoop::main().runUntil([&] { return noticeShown("ImageTooLarge"); }, 5);
  EXPECT_TRUE(noticeShown("ImageTooLarge"));
}

TEST_F(AlbumPicker, DoneHandsOverTheURLsInMarkingOrderAndTapsToggle) {
  for (int i = 0; i < 8; ++i) libraryPhoto('p' + std::to_string(i) + ".jpg", 40, 30);
  auto grid = openGrid();
  ASSERT_TRUE(grid);
  for (int i : {7, 2, 5}) EXPECT_TRUE(grid->selectAssetAtIndex(i));
  // A marked view unmarks on a tap and marks again on the next.
  auto row = grid->assetsForIndexPath(NSIndexPath{0, 1}, nullptr);  // indexes 4..7
  ASSERT_TRUE(row[1]->selected());
  row[1]->toggleSelection();
  EXPECT_FALSE(row[1]->selected());
  EXPECT_EQ(grid->selectIndexs(), (std::vector<int>{7, 2}));
  row[1]->toggleSelection();
  EXPECT_TRUE(row[1]->selected());
  grid->doneAction();
  RunLoop::main().runUntil([&] { return recorder.finished == 1; }, 5);
  ASSERT_EQ(recorder.finished, 1);
  ASSERT_TRUE(recorder.result);
  std::vector<std::string> expected;
  for (int i : {7, 2, 5}) expected.push_back(ALAssetsLibrary::assetURLForPath(grid->imageAssets()[static_cast<size_t>(i)]->path()));
  EXPECT_EQ(*recorder.result, expected);
  EXPECT_EQ(recorder.cancelled, 0);
}

TEST_F(AlbumPicker, EveryOtherEndGivesNoResult) {
  libraryPhoto("p.jpg", 40, 30);
  struct Case {
    const char* name;
    std::function<void(MPKAssetTablePicker&)> end;
  } cases[] = {
      {"done without marks", [](MPKAssetTablePicker& g) { g.doneAction(); }},
      {"the app goes to the background",
       [](MPKAssetTablePicker& g) {
         g.selectAssetAtIndex(0);
         NSNotificationCenter::defaultCenter().postNotificationName("ApplicationDidEnterBackground");
       }},
      {"location services off",
       [](MPKAssetTablePicker& g) {
         g.selectAssetAtIndex(0);
         CLLocationManager::setServicesEnabledForTesting(false);
         g.doneAction();
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder = PickerRecorder();
    CLLocationManager::setServicesEnabledForTesting(true);
    auto grid = openGrid();
    ASSERT_TRUE(grid);
    c.end(*grid);
    RunLoop::main().runUntil([&] { return recorder.finished == 1; }, 5);
    EXPECT_EQ(recorder.finished, 1);
    EXPECT_FALSE(recorder.result.has_value());
    EXPECT_EQ(recorder.cancelled, 0);
  }
  RunLoop::main().runUntil([&] { return noticeShown("ImportFailedByLocationServiceDenied"); }, 5);
  EXPECT_TRUE(noticeShown("ImportFailedByLocationServiceDenied"));
  // That picker has ended: its Cancel is not handed on. A new picker's is.
  picker->cancelImagePicker();
  EXPECT_EQ(recorder.cancelled, 0);
  ASSERT_TRUE(openGrid());
  picker->cancelImagePicker();
  EXPECT_EQ(recorder.cancelled, 1);
}

// Done tapped twice within the moment the first Done takes: the photos are handed over once, and
// the one overlay shown goes; a Cancel after that is not handed on either.
TEST_F(AlbumPicker, ASecondDoneWhileThePickerEndsChangesNothing) {
  for (int i = 0; i < 3; ++i) libraryPhoto('p' + std::to_string(i) + ".jpg", 40, 30);
  auto grid = openGrid();
  ASSERT_TRUE(grid);
  ASSERT_TRUE(grid->selectAssetAtIndex(1));
  grid->doneAction();
  RunLoop::main().runUntil([] { return false; }, 0.05);
  grid->doneAction();
  RunLoop::main().runUntil([&] { return recorder.finished > 1; }, 1);
  EXPECT_EQ(recorder.finished, 1);
  ASSERT_TRUE(recorder.result);
  EXPECT_EQ(recorder.result->size(), 1u);
  RunLoop::main().runUntil([] { return false; }, 0.5);
  EXPECT_FALSE(ProgressHUD::HUDForView(grid->view().get())) << "an overlay was left on the grid";
  picker->cancelImagePicker();
  EXPECT_EQ(recorder.cancelled, 0);
}

// A folder listed newest first opens its grid on the first row, where the newest photos are.
TEST_F(AlbumPicker, TheGridOpensOnTheNewestPhotos) {
  for (int i = 0; i < 44; ++i) libraryPhoto('p' + std::to_string(i) + ".jpg", 40, 30);
  auto grid = openGrid();
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->imageAssets().size(), 44u);
  auto table = grid->tableView();
  table->layoutIfNeeded();
  EXPECT_LE(table->contentOffset().y, 0);
  std::vector<int> rows;
  for (const auto& cell : table->visibleCells())
    if (auto ip = table->indexPathForCell(cell.get())) rows.push_back(ip->row);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(*std::min_element(rows.begin(), rows.end()), 0);
  EXPECT_LT(*std::max_element(rows.begin(), rows.end()), 10) << "the last row is in view";
}

TEST_F(AlbumPicker, TheAlbumImportsWhatThePickerHandsOver) {
  std::string url = libraryPhoto("p.jpg", 64, 48);
  album->mpkImagePickerControllerDidFinishPickingMediaWithInfo(nullptr, std::vector<std::string>{url});
  RunLoop::main().runUntil([&] { return stored().size() == 1 && !album->isExclusiveTaskRuning(); }, 30);
  EXPECT_EQ(stored().size(), 1u);
  settle();
  RunLoop::main().runUntil([&] { return album->exportProgressIndicator()->superview() == nullptr; }, 10);
}

// ---------------------------------------------------------------------------------------------
// Both import pickers on the headless host's screen, reached by taps as a person does: the system
// picker with the selection tray (location services off) and the multi-photo picker (on).

namespace {

class ImportOnScreen : public atest::AlbumFixture {
 protected:
  void SetUp() override {
    AlbumFixture::SetUp();
    fs::create_directories(kShots);
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, true);
    host->attachWindow(window);
    host->wait(1);  // the album has read its (empty) store
  }
  void TearDown() override {
    host->wait(1);
    host.reset();
    CLLocationManager::setServicesEnabledForTesting(std::nullopt);
    CLLocationManager::setAuthorizationForTesting(std::nullopt);
    AlbumFixture::TearDown();
  }
  // Imports run on threads of their own, in real time: the screen's loop is served meanwhile.
  static bool waitReal(const std::function<bool()>& pred, double seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      RunLoop::main().runUntil(pred, 0.05);
    }
    return true;
  }
  void locationServices(bool on) {
    CLLocationManager::setServicesEnabledForTesting(on);
    CLLocationManager::setAuthorizationForTesting(on ? kCLAuthorizationStatusAuthorized : kCLAuthorizationStatusDenied);
  }
  // A photo lying at the top of the library's folder, `minutesAgo` old; its path.
  std::string topPhoto(const std::string& name, int w, int h, uint8_t blue, int minutesAgo) {
    const std::string path = library + "/" + name;
    EXPECT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(w, h, blue)), path, false));
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
    return path;
  }
  // The row of a list of albums whose text begins with `name` and the count, once it is shown.
  std::shared_ptr<UITableViewCell> rowNamed(UITableView* table, const std::string& name) {
    std::shared_ptr<UITableViewCell> found;
    RunLoop::main().runUntil([&] { return (found = atest::albumRowNamed(table, name)) != nullptr; }, 10);
    return found;
  }
  void tapBarButton(UINavigationBar* bar, bool right) { atest::tapBarButton(*host, bar, right); }
  static CGPoint barButtonPoint(UINavigationBar* bar, bool right) {
    const CGRect r = right ? bar->rightButtonRect() : bar->leftButtonRect();
    return bar->convertPoint(CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r)), static_cast<const UIView*>(nullptr));
  }
  static CGPoint centreOf(const UIView* v) {
    const CGRect b = v->bounds();
    return v->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), static_cast<const UIView*>(nullptr));
  }
  // A finger on `first`, then one on `second`, each down and up at once, `apart` seconds apart (0:
  // both down at the same instant before either lifts).
  void twoTaps(CGPoint first, CGPoint second, double apart) {
    host->touchDown(801, first);
    if (apart == 0) host->touchDown(802, second);
    host->touchUp(801, first);
    if (apart > 0) {
      host->wait(apart);
      host->touchDown(802, second);
    }
    host->touchUp(802, second);
  }
  // The multi-photo picker, presented by the Import button, on the grid of the album named
  // `group`; its cell of the grid's first row.
  std::shared_ptr<MPKAssetTablePicker> openMultiPhotoGrid(const std::string& group, std::shared_ptr<MPKAssetCell>* firstRow) {
    host->tapView(album->btnImport);
    host->wait(0.5);
    auto picker = album->mpkImagePickerController();
    if (!picker) return nullptr;
    host->tapView(rowNamed(album->mpkAlbumController()->tableView().get(), group));
    host->wait(0.5);
    auto grid = std::dynamic_pointer_cast<MPKAssetTablePicker>(picker->topViewController());
    if (grid) *firstRow = std::dynamic_pointer_cast<MPKAssetCell>(grid->tableView()->cellForRowAtIndexPath(NSIndexPath{0, 0}));
    return grid;
  }
  // The picture on the screen now, as a person sees it.
  UIImagePtr screen(const std::string& name) {
    const std::string path = std::string(kShots) + "/" + name + ".png";
    EXPECT_TRUE(host->screenshot(path));
    return UIImage::imageWithContentsOfFile(path);
  }
  static bool samePixels(const UIImagePtr& a, const UIImagePtr& b) {
    if (!a || !b) return false;
    auto x = a->CGImage(), y = b->CGImage();
    if (x->width() != y->width() || x->height() != y->height()) return false;
    for (int j = 0; j < x->height(); ++j)
      for (int i = 0; i < x->width(); ++i)
        if (x->pixel(i, j) != y->pixel(i, j)) return false;
    return true;
  }
  // The system picker, presented by the Import button, on the grid of the album named `group`.
  std::shared_ptr<ImagePickerGridController> openSystemPickerGrid(const std::string& group) {
    host->tapView(album->btnImport);
    host->wait(0.5);
    auto picker = std::dynamic_pointer_cast<UIImagePickerController>(album->presentedViewController());
    if (!picker) return nullptr;
    auto row = rowNamed(picker->groupsController()->tableView(), group);
    if (!row) return nullptr;
    host->tapView(row);
    host->wait(0.5);  // the grid slides in
    return picker->gridController();
  }

  static constexpr const char* kShots = VORANDEL_SCREENSHOTS;
  std::unique_ptr<HeadlessHost> host;
};

}  // namespace

TEST_F(ImportOnScreen, TwoPhotosTappedInTheSystemPickerAreImportedByTheTray) {
  locationServices(false);
  const std::string older = topPhoto("older.jpg", 64, 48, 10, 5), newer = topPhoto("newer.JPG", 48, 64, 200, 1);
  libraryPhoto("in-the-roll.jpg", 30, 30);  // a sub-folder is an album of its own
  auto grid = openSystemPickerGrid("Saved Photos");
  ASSERT_TRUE(grid);
  auto picker = album->imagePickerController();
  EXPECT_EQ(picker->groupsController()->groups().size(), 2u) << "Saved Photos and Camera Roll";
  ASSERT_EQ(grid->assets().size(), 2u);
  auto tray = album->multiImageSelectedController();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->view()->superview(), picker->view().get());
  screen("system-picker-grid");
  for (size_t i : {0u, 1u}) {
    UIView* thumb = grid->thumbnailViewForAssetAtIndex(i);
    ASSERT_TRUE(thumb);
    host->tapView(thumb);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return tray->entries().size() == i + 1; }, 10)) << i;
    host->wait(0.5);
  }
  EXPECT_EQ(tray->tipLabel->text(), "当前选中2张(最多30张)");
  screen("system-picker-tray-two");
  host->tapView(tray->buttonDone);
  ASSERT_TRUE(waitReal([&] { return stored().size() == 2 && !album->isExclusiveTaskRuning(); }));
  settle();
  // The newest first, as the grid showed them; each record's files hold its picture.
  std::multiset<std::pair<double, double>> sizes;
  for (const auto& p : stored()) {
    EXPECT_TRUE(atest::filesOfRecordExist(*p)) << p->filename().value_or("?");
    sizes.insert({p->pixelwidth().doubleValue(), p->pixelheight().doubleValue()});
    auto full = UIImage::imageWithContentsOfFile(atest::lib(p->filename().value_or("")));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->CGImage()->width(), static_cast<int>(p->pixelwidth().doubleValue()));
  }
  EXPECT_EQ(sizes, (std::multiset<std::pair<double, double>>{{64, 48}, {48, 64}}));
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return !album->presentedViewController(); }, 5));
  EXPECT_TRUE(fs::exists(older) && fs::exists(newer)) << "the library keeps its photos";
}

TEST_F(ImportOnScreen, CancelInTheSystemPickerLeavesEverythingAsItWas) {
  locationServices(false);
  topPhoto("a.jpg", 64, 48, 10, 2);
  topPhoto("b.jpg", 64, 48, 90, 1);
  const UIImagePtr before = screen("album-before-import");
  auto grid = openSystemPickerGrid("Saved Photos");
  ASSERT_TRUE(grid);
  auto picker = album->imagePickerController();
  auto tray = album->multiImageSelectedController();
  host->tapView(grid->thumbnailViewForAssetAtIndex(0));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return tray->entries().size() == 1; }, 10));
  host->wait(0.5);
  tapBarButton(picker->navigationBar(), true);  // Cancel
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !album->presentedViewController(); }, 5));
  host->wait(1);
  settle();
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(atest::albumFiles(), 0u);
  EXPECT_TRUE(samePixels(screen("album-after-cancel"), before)) << "the album looks as it did";
  // The next import starts afresh: the library's albums, then an empty tray.
  host->tapView(album->btnImport);
  host->wait(0.5);
  ASSERT_EQ(album->presentedViewController(), picker);
  EXPECT_FALSE(picker->gridController());
  host->tapView(rowNamed(picker->groupsController()->tableView(), "Saved Photos"));
  host->wait(0.5);
  ASSERT_TRUE(picker->gridController());
  EXPECT_TRUE(tray->entries().empty());
  EXPECT_EQ(tray->tipLabel->text(), "当前选中0张(最多30张)");
  tapBarButton(picker->navigationBar(), true);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !album->presentedViewController(); }, 5));
  EXPECT_TRUE(stored().empty());
}

TEST_F(ImportOnScreen, TheMultiPhotoPickerCanBeLeftAtEveryStepAndImportsTappedPhotos) {
  locationServices(true);
  topPhoto("a.jpg", 64, 48, 10, 3);
  topPhoto("b.jpg", 48, 64, 120, 2);
  topPhoto("c.jpg", 40, 40, 240, 1);
  const UIImagePtr before = screen("album-before-mpk");
  auto openList = [&] {
    host->tapView(album->btnImport);
    host->wait(0.5);
    return album->mpkImagePickerController();
  };
  auto leftCleanly = [&] {
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return !album->presentedViewController(); }, 5));
    EXPECT_FALSE(album->mpkImagePickerController());
    host->wait(1);
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(samePixels(screen("album-after-mpk"), before));
  };
  {
    SCOPED_TRACE("Cancel on the album list");
    auto picker = openList();
    ASSERT_TRUE(picker);
    auto list = album->mpkAlbumController();
    ASSERT_TRUE(rowNamed(list->tableView().get(), "Saved Photos"));
    host->wait(0.5);
    screen("mpk-album-list");
    EXPECT_EQ(picker->navigationBar()->titleText(), list->title());
    tapBarButton(picker->navigationBar(), true);
    leftCleanly();
  }
  {
    SCOPED_TRACE("Back to the list lets go of the row; Done with nothing marked leaves");
    auto picker = openList();
    ASSERT_TRUE(picker);
    auto list = album->mpkAlbumController();
    host->tapView(rowNamed(list->tableView().get(), "Saved Photos"));
    host->wait(0.5);
    ASSERT_EQ(picker->viewControllers().size(), 2u);
    tapBarButton(picker->navigationBar(), false);  // Back
    host->wait(0.5);
    ASSERT_EQ(picker->viewControllers().size(), 1u);
    auto row = rowNamed(list->tableView().get(), "Saved Photos");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->isSelected());
    EXPECT_FALSE(list->tableView()->indexPathForSelectedRow());
    host->tapView(row);
    host->wait(0.5);
    screen("mpk-grid-nothing-marked");
    tapBarButton(picker->navigationBar(), true);  // Done
    leftCleanly();
  }
  {
    SCOPED_TRACE("Two photos marked by taps and Done");
    auto picker = openList();
    ASSERT_TRUE(picker);
    host->tapView(rowNamed(album->mpkAlbumController()->tableView().get(), "Saved Photos"));
    host->wait(0.5);
    auto grid = std::dynamic_pointer_cast<MPKAssetTablePicker>(picker->topViewController());
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->imageAssets().size(), 3u);
    auto cell = std::dynamic_pointer_cast<MPKAssetCell>(grid->tableView()->cellForRowAtIndexPath(NSIndexPath{0, 0}));
    ASSERT_TRUE(cell);
    host->tapView(cell->rowAssets()[2]);
    host->tapView(cell->rowAssets()[0]);
    EXPECT_EQ(grid->selectIndexs(), (std::vector<int>{2, 0}));
    EXPECT_TRUE(cell->rowAssets()[0]->selected());
    screen("mpk-grid-two-marked");
    tapBarButton(picker->navigationBar(), true);  // Done
    ASSERT_TRUE(waitReal([&] { return stored().size() == 2 && !album->isExclusiveTaskRuning(); }));
    settle();
    std::multiset<double> widths;
    for (const auto& p : stored()) {
      EXPECT_TRUE(atest::filesOfRecordExist(*p));
      widths.insert(p->pixelwidth().doubleValue());
    }
    EXPECT_EQ(widths, (std::multiset<double>{40, 64})) << "c (newest, first) and a";
  }
}

// Twelve photos marked by taps in the order the grid shows them (the newest first), imported in
// two runs: each batch lies in the album in that order, the later batch above the earlier, however
// their concurrent imports finished.
TEST_F(ImportOnScreen, ABatchOfTwelveLandsInThePickersOrderInEveryRun) {
  locationServices(true);
  for (int i = 0; i < 12; ++i) topPhoto('p' + std::to_string(i) + ".jpg", 40 + i, 30, static_cast<uint8_t>(20 * i), 60 - i);
  std::vector<double> shown;  // the widths in the grid's order
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::shared_ptr<MPKAssetCell> firstRow;
    auto grid = openMultiPhotoGrid("Saved Photos", &firstRow);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->imageAssets().size(), 12u);
    std::vector<double> widths;
    for (int row = 0; row < 3; ++row) {
      auto cell = std::dynamic_pointer_cast<MPKAssetCell>(grid->tableView()->cellForRowAtIndexPath(NSIndexPath{0, row}));
      ASSERT_TRUE(cell);
      for (const auto& view : cell->rowAssets()) {
        host->tapView(view);
        widths.push_back(view->asset()->defaultRepresentation()->dimensions().width);
      }
    }
    ASSERT_EQ(grid->selectIndexs().size(), 12u);
    if (run == 0) shown = widths;
    EXPECT_EQ(widths, shown) << "the grid shows the same order each time";
    tapBarButton(album->mpkImagePickerController()->navigationBar(), true);  // Done
    const size_t total = 12u * (run + 1);
    ASSERT_TRUE(waitReal([&] { return stored().size() == total && !album->isExclusiveTaskRuning(); }));
    settle();
    std::vector<double> inAlbum;
    for (const auto& p : album->photos()) inAlbum.push_back(p->pixelwidth().doubleValue());
    ASSERT_EQ(inAlbum.size(), total);
    for (size_t batch = 0; batch <= static_cast<size_t>(run); ++batch)
      EXPECT_EQ(std::vector<double>(inAlbum.begin() + 12 * batch, inAlbum.begin() + 12 * (batch + 1)), shown) << batch;
    // The next Import is tapped once the picker has gone and the screen takes taps again.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return !album->presentedViewController() && window->takesTouches(); }, 5));
  }
  EXPECT_EQ(shown.front(), 51) << "the newest first";
}

// A photo past the import limit is listed, and a tap on it is refused with a notice that states the
// limits whole; nothing is marked and nothing imported.
TEST_F(ImportOnScreen, APhotoPastTheLimitIsRefusedWithTheLimitsStated) {
  locationServices(true);
  window->makeKeyAndVisible();  // the notice goes to the key window
  topPhoto("wide.jpg", 4600, 8, 90, 1);
  std::shared_ptr<MPKAssetCell> cell;
  auto grid = openMultiPhotoGrid("Saved Photos", &cell);
  ASSERT_TRUE(grid);
  auto picker = album->mpkImagePickerController();
  ASSERT_EQ(grid->imageAssets().size(), 1u) << "the photo is listed";
  ASSERT_TRUE(cell);
  host->tapView(cell->rowAssets()[0]);
  host->wait(0.2);
  EXPECT_TRUE(grid->selectIndexs().empty());
  const auto notices = noticetest::noticesOn(*window, noticetest::Which::All);
  ASSERT_FALSE(notices.empty()) << "no notice";
  const auto& notice = notices.front();
  const auto& label = notice->progressMessage();
  EXPECT_EQ(label->text(), NSLocalizedString("ImageTooLarge"));
  for (const char* limit : {"4500 x 8000", "4500 x 4500"})
    EXPECT_NE(label->text().find(limit), std::string::npos) << limit;
  EXPECT_LE(sizeWithFont(label->text(), label->font(), CGSizeMake(label->frame().size.width, 1e6)).height,
            label->frame().size.height + 0.5)
      << "the notice cuts its text";
  screen("mpk-too-large");
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return noticetest::noticesOn(*window, noticetest::Which::All).empty(); }, 5))
      << "the notice stays";
  tapBarButton(picker->navigationBar(), true);  // Done
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return !album->presentedViewController(); }, 5));
  host->wait(1);
  settle();
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(atest::albumFiles(), 0u);
}

// Photos whose Exif holds a damaged entry (an orientation or a flash of count 0, in either byte
// order) are marked by a tap in the multi-photo picker, which reads their metadata for their size,
// and imported with what can be read of their Exif.
TEST_F(ImportOnScreen, APhotoWithADamagedExifEntryIsMarkedByATapAndImported) {
  using exifseg::TiffBlock;
  locationServices(true);
  const auto jpeg = atest::jpegOf(ftest::gradientImage(64, 48, 90));
  const std::pair<const char*, Data> photos[] = {
      {"orientation.jpg", exifseg::withApp1Segments(jpeg, {exifseg::cameraBlock(true).putField(
                                                              TiffBlock::IFD0, exifseg::kOrientation, exifseg::kShort, 0, 0).payload()})},
      {"flash.jpg", exifseg::withApp1Segments(jpeg, {exifseg::cameraBlock(false).putField(
                                                        TiffBlock::ExifDir, exifseg::kFlash, exifseg::kShort, 0, 0).payload()})},
  };
  int minutes = 2;
  for (const auto& [name, bytes] : photos) {
    const std::string path = library + "/" + name;
    ASSERT_TRUE(writeDataToFile(bytes, path, false));
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutes--));
  }
  std::shared_ptr<MPKAssetCell> cell;
  auto grid = openMultiPhotoGrid("Saved Photos", &cell);
  ASSERT_TRUE(grid);
  auto picker = album->mpkImagePickerController();
  ASSERT_EQ(grid->imageAssets().size(), 2u);
  ASSERT_TRUE(cell);
  host->tapView(cell->rowAssets()[0]);
  host->tapView(cell->rowAssets()[1]);
  EXPECT_EQ(grid->selectIndexs(), (std::vector<int>{0, 1}));
  tapBarButton(picker->navigationBar(), true);  // Done
  ASSERT_TRUE(waitReal([&] { return stored().size() == 2 && !album->isExclusiveTaskRuning(); }));
  settle();
  EXPECT_EQ(album->lastImportFailureCount(), 0);
  for (const auto& p : stored()) {
    EXPECT_TRUE(atest::filesOfRecordExist(*p));
    EXPECT_EQ(p->pixelwidth().doubleValue(), 64);
    ASSERT_TRUE(p->tiff().get("Model"));
    EXPECT_EQ(p->tiff().get("Model")->stringValue(), "Damaged");
  }
}

// The tray's DONE and the picker's Cancel (over the album's MANAGE) tapped at the same instant or
// 0.1 s apart, while the picker slides away: the first counts. DONE imports the photo and leaves the
// album as it was; Cancel imports nothing.
TEST_F(ImportOnScreen, TheTraysDoneAndCancelTappedTogetherCountOnce) {
  locationServices(false);
  topPhoto("a.jpg", 64, 48, 10, 1);
  struct Case {
    const char* name;
    bool doneFirst;
    double apart;
  };
  for (const Case& c : {Case{"DONE, Cancel at once", true, 0}, Case{"DONE, Cancel 0.1 s apart", true, 0.1},
                        Case{"Cancel, DONE at once", false, 0}}) {
    SCOPED_TRACE(c.name);
    const size_t expected = stored().size() + (c.doneFirst ? 1 : 0);
    auto grid = openSystemPickerGrid("Saved Photos");
    ASSERT_TRUE(grid);
    auto picker = album->imagePickerController();
    auto tray = album->multiImageSelectedController();
    host->tapView(grid->thumbnailViewForAssetAtIndex(0));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return tray->entries().size() == 1; }, 10));
    host->wait(0.5);
    const CGPoint done = centreOf(tray->buttonDone.get()), cancel = barButtonPoint(picker->navigationBar(), true);
    twoTaps(c.doneFirst ? done : cancel, c.doneFirst ? cancel : done, c.apart);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !album->presentedViewController(); }, 5));
    ASSERT_TRUE(waitReal([&] { return stored().size() == expected && !album->isExclusiveTaskRuning(); }));
    settle();
    host->wait(1);
    EXPECT_EQ(stored().size(), expected);
    EXPECT_FALSE(album->bManageSelected()) << "a tap went on to the album's MANAGE";
    EXPECT_TRUE(window->takesTouches());
  }
}

// In the multi-photo picker, Done and the bar's Albums tapped at the same instant or 0.05 s apart:
// the first counts. Done imports the marked photo and the picker goes; Albums goes back to the
// list with nothing imported, and Cancel there leaves.
TEST_F(ImportOnScreen, TheMultiPhotoPickersDoneAndAlbumsTappedTogetherCountOnce) {
  locationServices(true);
  topPhoto("a.jpg", 64, 48, 10, 1);
  struct Case {
    const char* name;
    bool doneFirst;
    double apart;
  };
  for (const Case& c : {Case{"Done, Albums at once", true, 0}, Case{"Done, Albums 0.05 s apart", true, 0.05},
                        Case{"Albums, Done at once", false, 0}}) {
    SCOPED_TRACE(c.name);
    const size_t before = stored().size();
    std::shared_ptr<MPKAssetCell> cell;
    auto grid = openMultiPhotoGrid("Saved Photos", &cell);
    ASSERT_TRUE(grid && cell);
    auto picker = album->mpkImagePickerController();
    host->tapView(cell->rowAssets()[0]);
    ASSERT_EQ(grid->selectIndexs(), std::vector<int>{0});
    // Only the picker holds its screens, as in the app: a grid popped goes.
    grid.reset();
    cell.reset();
    const CGPoint done = barButtonPoint(picker->navigationBar(), true);
    const CGPoint albums = barButtonPoint(picker->navigationBar(), false);
    twoTaps(c.doneFirst ? done : albums, c.doneFirst ? albums : done, c.apart);
    if (c.doneFirst) {
      ASSERT_TRUE(waitReal([&] {
        return stored().size() == before + 1 && !album->isExclusiveTaskRuning() && !album->presentedViewController();
      })) << "the Done was lost";
      EXPECT_FALSE(album->mpkImagePickerController());
    } else {
      host->wait(1);
      ASSERT_EQ(album->presentedViewController(), picker);
      EXPECT_EQ(picker->viewControllers().size(), 1u) << "back on the list of albums";
      tapBarButton(picker->navigationBar(), true);  // Cancel
      ASSERT_TRUE(RunLoop::main().runUntil([&] { return !album->presentedViewController(); }, 5));
    }
    settle();
    host->wait(1);
    EXPECT_EQ(stored().size(), before + (c.doneFirst ? 1u : 0u));
    EXPECT_TRUE(window->takesTouches());
  }
}

// Both import pickers, opened by taps, show a folder's newest photos at the top of their grid and
// keep them there while the thumbnails arrive, for a folder of a few rows and one of thousands of
// photos. The photos are dated by Exif alone: their names and file times run the other way. The
// four newest are red and every other one blue, so what is checked is what a person sees.
TEST_F(ImportOnScreen, BothPickersOpenOnTheNewestPhotosOfAnyFolder) {
  auto flat = [](uint32_t rgb) {
    auto cg = CGImage::create(16, 16, true);
    for (int y = 0; y < 16; ++y) std::fill_n(reinterpret_cast<uint32_t*>(cg->row(y)), 16, 0xFF000000u | rgb);
    return atest::jpegOf(UIImage::imageWithCGImage(cg));
  };
  const Data red = flat(0xE01818), blue = flat(0x2030C0);
  const std::pair<const char*, int> folders[] = {{"Forty", 40}, {"Many", 2000}};
  for (const auto& [folder, count] : folders) {
    fs::create_directories(library + "/" + folder);
    // Written newest first, so the file times say the opposite of the Exif dates.
    for (int i = count - 1; i >= 0; --i) {
      char taken[32], name[32];
      std::snprintf(taken, sizeof taken, "2024:01:%02d %02d:%02d:00", 1 + i / 1440, i / 60 % 24, i % 60);
      std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
      exifseg::TiffBlock exif(true);
      exif.put(exifseg::TiffBlock::ExifDir, exifseg::kDateTimeOriginal, exifseg::kAscii, 20, exifseg::TiffBlock::ascii(taken));
      ASSERT_TRUE(writeDataToFile(exifseg::withApp1Segments(i >= count - 4 ? red : blue, {exif.payload()}),
                                  library + "/" + folder + "/" + name, false));
    }
  }
  // The four newest photos are the first four of the grid, each wholly inside the part of the
  // grid on screen (below the bar, above the tray) and showing red there once its thumbnail came.
  auto newestInView = [&](const std::function<UIView*(size_t)>& thumbOf, UIView* table, UIView* tray, bool arrived) {
    CGRect shown = table->convertRect(table->bounds(), nullptr);
    if (tray && tray->superview()) {
      const double trayTop = tray->convertRect(tray->bounds(), nullptr).origin.y;
      shown.size.height = std::min(CGRectGetMaxY(shown), trayTop) - shown.origin.y;
    }
    for (size_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      UIView* thumb = thumbOf(k);
      ASSERT_TRUE(thumb) << "the newest photos' row is not on screen";
      const CGRect r = thumb->convertRect(thumb->bounds(), nullptr);
      EXPECT_TRUE(CGRectContainsRect(shown, r)) << "out of view at y " << r.origin.y;
      if (!arrived) continue;
      const uint32_t px = host->pixelAt(CGRectGetMidX(r), CGRectGetMidY(r));
      EXPECT_TRUE((px >> 16 & 0xFF) > 170 && (px >> 8 & 0xFF) < 90 && (px & 0xFF) < 90) << std::hex << px;
    }
  };
  auto thumbnailsArrived = [&] {
    ASSERT_TRUE(waitReal([] { return ALAssetThumbnails::pendingCount() == 0; }, 60));
    host->wait(1);
  };
  auto newestFile = [](const std::shared_ptr<ALAsset>& a) { return fs::path(a->path()).filename().string(); };
  for (const auto& [folder, count] : folders) {
    char newest[32];
    std::snprintf(newest, sizeof newest, "IMG_%04d.JPG", count - 1);
    {
      SCOPED_TRACE(std::string("system picker, ") + folder);
      locationServices(false);
      auto grid = openSystemPickerGrid(folder);
      ASSERT_TRUE(grid);
      ASSERT_EQ(grid->assets().size(), static_cast<size_t>(count));
      EXPECT_EQ(newestFile(grid->assets()[0]), newest);
      auto tray = album->multiImageSelectedController();
      ASSERT_TRUE(tray);
      auto thumb = [&](size_t k) { return grid->thumbnailViewForAssetAtIndex(k); };
      newestInView(thumb, grid->tableView(), tray->view().get(), false);
      thumbnailsArrived();
      newestInView(thumb, grid->tableView(), tray->view().get(), true);
      screen(std::string("system-picker-newest-") + folder);
      tapBarButton(album->imagePickerController()->navigationBar(), true);  // Cancel
      ASSERT_TRUE(RunLoop::main().runUntil([&] { return !album->presentedViewController(); }, 5));
      host->wait(1);
    }
    {
      SCOPED_TRACE(std::string("multi-photo picker, ") + folder);
      locationServices(true);
      std::shared_ptr<MPKAssetCell> firstRow;
      auto grid = openMultiPhotoGrid(folder, &firstRow);
      ASSERT_TRUE(grid);
      ASSERT_EQ(grid->imageAssets().size(), static_cast<size_t>(count));
      EXPECT_EQ(newestFile(grid->imageAssets()[0]), newest);
      auto thumb = [&](size_t k) -> UIView* {
        auto cell = std::dynamic_pointer_cast<MPKAssetCell>(grid->tableView()->cellForRowAtIndexPath(NSIndexPath{0, 0}));
        if (!cell || k >= cell->rowAssets().size() || cell->rowAssets()[k]->index() != static_cast<int>(k)) return nullptr;
        return cell->rowAssets()[k].get();
      };
      newestInView(thumb, grid->tableView().get(), nullptr, false);
      thumbnailsArrived();
      newestInView(thumb, grid->tableView().get(), nullptr, true);
      screen(std::string("mpk-newest-") + folder);
      tapBarButton(album->mpkImagePickerController()->navigationBar(), true);  // Done, nothing marked
      ASSERT_TRUE(RunLoop::main().runUntil([&] { return !album->presentedViewController(); }, 5));
      host->wait(1);
    }
  }
  settle();
  EXPECT_TRUE(stored().empty());
}
