// The multi-photo import picker: its grid, the size check when a photo is marked, the order of
// the result and the ways a choice ends without one.
#include "album_test_support.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/Services.h"

using namespace platform;

namespace {
class Recorder : public MPKImagePickerControllerDelegate {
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
  Recorder recorder;
  std::shared_ptr<MPKAlbumPickerController> list;
  std::shared_ptr<MPKImagePickerController> picker;
};
}  // namespace

TEST_F(AlbumPicker, NinePhotosMakeThreeRowsAndTheLastShowsOne) {
  for (int i = 0; i < 9; ++i) libraryPhoto("p" + std::to_string(i) + ".jpg", 40, 30);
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
  for (int i = 0; i < 8; ++i) libraryPhoto("p" + std::to_string(i) + ".jpg", 40, 30);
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
    recorder = Recorder();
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
  picker->cancelImagePicker();
  EXPECT_EQ(recorder.cancelled, 1);
}

TEST_F(AlbumPicker, TheAlbumImportsWhatThePickerHandsOver) {
  std::string url = libraryPhoto("p.jpg", 64, 48);
  album->mpkImagePickerControllerDidFinishPickingMediaWithInfo(nullptr, std::vector<std::string>{url});
  RunLoop::main().runUntil([&] { return stored().size() == 1 && !album->isExclusiveTaskRuning(); }, 30);
  EXPECT_EQ(stored().size(), 1u);
  settle();
  RunLoop::main().runUntil([&] { return album->exportProgressIndicator()->superview() == nullptr; }, 10);
}
