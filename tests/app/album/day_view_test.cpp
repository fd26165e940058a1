// The album's day view over a filled store: sections and titles, manage mode and selection,
// share and export of the chosen photos, the delete (records and files), and the two imports.
#include <chrono>
#include <cmath>

#include "app/album/ImageSelectorViewController.h"
#include "day_album_support.h"
#include "platform/system/Services.h"

using namespace platform;

namespace {

// Drives a real album screen over the store and photo files that the base fixture lays down,
// through button actions, table cells and the run loop, then compares screen, store and disk.
// Tests reach the state they want by tapping or by filling the album's selection set directly.
// Work that ends later on queues or in animations is awaited with `runUntil`, `waitForDelete` or
// `settle` before it is judged. The delete cases are a parameterised fixture on top of this one,
// so they share its helpers.
class DayView : public atest::DayAlbumFixture {
 protected:
  void SetUp() override {
    DayAlbumFixture::SetUp();
    album->setAlbumDelegate(&recorder);
  }
  // The delegate is cleared first because `recorder` belongs to this class and is destroyed before
  // the members of the base fixture. The two location overrides are static state, so without the
  // reset they would carry over into later tests.
  void TearDown() override {
    album->setAlbumDelegate(nullptr);
    CLLocationManager::setServicesEnabledForTesting(std::nullopt);
    CLLocationManager::setAuthorizationForTesting(std::nullopt);
    DayAlbumFixture::TearDown();
  }

 public:
  // Public, like `photoAt`, because the choosers in the `DeleteCase` table are plain lambdas
  // outside the class that get only a `DayView&`.
  NSFetchedResultsController& frc() { return *album->fetchedResultsController(); }
  using DayAlbumFixture::photoAt;
 protected:
  // A failed assertion here ends only this helper; the test that called it goes on with its next
  // line.
  static void tap(const std::shared_ptr<UIButton>& b) {
    ASSERT_TRUE(b);
    b->sendActionsForControlEvents(UIControlEventTouchUpInside);
  }
  // The row cell the table shows for (section, row), laid out as on screen.
  std::shared_ptr<AlbumViewCell> shownRow(int section, int row) {
    // Cells exist only for rows on screen, so the row is scrolled to and laid out first. The cell
    // is then found by index path, not taken as the first visible one, because a row near the end
    // of the table cannot reach the top. The result is null when the row is not shown.
    auto table = album->photoTableView;
    table->scrollToRowAtIndexPath(NSIndexPath{section, row}, UITableViewScrollPosition::Top, false);
    table->layoutIfNeeded();
    for (const auto& cell : table->visibleCells())
      if (auto ip = table->indexPathForCell(cell.get()); ip && ip->section == section && ip->row == row)
        return std::dynamic_pointer_cast<AlbumViewCell>(cell);
    return nullptr;
  }
  // Taps the thumbnail of photo `index` of `section` the way a finger does: its slot's button.
  void tapThumbnail(int section, int index) {
    // Rows hold four slots whose buttons are tagged 1 to 4. Photo 5 is in row 5 / 4 = 1, slot 5 %
    // 4 = 1, so its button has tag 2. An unused slot keeps a hidden button, hence the check before
    // the tap.
    auto row = shownRow(section, index / 4);
    ASSERT_TRUE(row);
    auto button = std::dynamic_pointer_cast<UIButton>(row->cellViewController()->view()->viewWithTag(1 + index % 4));
    ASSERT_TRUE(button);
    ASSERT_FALSE(button->isHidden());
    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  }
  // Looks at direct subviews only and keeps their order, so a comparison with its result also
  // fixes the order in which the labels were added.
  static std::vector<std::string> labelTexts(const UIView& v) {
    std::vector<std::string> out;
    for (const auto& s : v.subviews())
      if (auto* l = dynamic_cast<const UILabel*>(s.get())) out.push_back(l->text());
    return out;
  }
  atest::HandOver recorder;
};

TEST_F(DayView, ListsNewestFirstInDaySectionsWithTheirTitlesCountsAndRowsOfFour) {
  auto table = album->photoTableView;
  ASSERT_EQ(album->numberOfSectionsInTableView(table.get()), kDays);
  // This is 20797.5 days of 86400 seconds, so noon UTC. Section `d` is expected to be `d` whole
  // days earlier, which ties section numbers to the fixture's days.
  const double newestNoon = 1796904000;
  char format[64];
  for (int d = 0; d < kDays; ++d) {
    SCOPED_TRACE(d);
    const int n = photosOfDay(d);
    const auto& info = frc().sections()[static_cast<size_t>(d)];
    EXPECT_EQ(static_cast<int>(info.numberOfObjects()), n);
    EXPECT_EQ(info.name, album->formattedCreationDay(Date::dateWithTimeIntervalSince1970(newestNoon - d * 86400.0)));
    // Rounds up to whole rows: nine photos need (9 + 3) / 4 = 3 rows, eight need 11 / 4 = 2.
    EXPECT_EQ(album->tableViewNumberOfRowsInSection(table.get(), d), (n + 3) / 4);
    auto header = album->tableViewViewForHeaderInSection(table.get(), d);
    std::snprintf(format, sizeof format, NSLocalizedString("%d pictures").c_str(), n);
    EXPECT_EQ(labelTexts(*header), (std::vector<std::string>{info.name, format}));
  }
  // Newest first across the whole list; the photo too wide for the album is stored, not listed.
  const auto& all = frc().fetchedObjects();
  // Equal times are allowed. The loop runs over the flat list, so it also checks the step from the
  // last photo of one section to the first of the next.
  for (size_t i = 1; i < all.size(); ++i)
    EXPECT_GE(std::dynamic_pointer_cast<Photo_v1>(all[i - 1])->creationdate().date()->timeIntervalSince1970(),
              std::dynamic_pointer_cast<Photo_v1>(all[i])->creationdate().date()->timeIntervalSince1970());
  for (const auto& o : all) EXPECT_NE(*std::dynamic_pointer_cast<Photo_v1>(o)->filename(), unlisted);
  EXPECT_TRUE(storedNames().count(unlisted));

  // Day 6 holds nine photos: its third row shows one thumbnail, that of the ninth photo.
  ASSERT_EQ(photosOfDay(6), 9);
  // Row 2 covers photo indexes 8 to 11, and of these only 8 exists.
  auto row = shownRow(6, 2);
  ASSERT_TRUE(row);
  auto controller = row->cellViewController();
  EXPECT_EQ(controller->photoCount(), 1);
  EXPECT_EQ(controller->albumCellThumbnails()[0]->photo, photoAt(6, 8));
  // Views in a row are found by tag plus slot number: buttons from 1, selection marks from 5, slot
  // containers from 31 and image views from 100. Changing one of these bases in the row breaks the
  // lookups here and in the delete test.
  auto image = std::dynamic_pointer_cast<UIImageView>(controller->view()->viewWithTag(100));
  ASSERT_TRUE(image && image->image());
  EXPECT_EQ(atest::jpegOf(image->image()), atest::jpegOf(ImagePathHelper::thumbImageOfPhto(photoAt(6, 8).get())));
  for (int k = 1; k < 4; ++k) EXPECT_TRUE(controller->view()->viewWithTag(31 + k)->isHidden()) << k;
}

TEST_F(DayView, ManageModeSelectsByTapSelectAllTogglesAndTheButtonsFollow) {
  // Outside manage mode a tap opens the preview on that photo and selects nothing.
  tapThumbnail(1, 2);
  // The preview's index counts through the whole list, not within a section, so the photos of day
  // 0 are added to the position in section 1.
  EXPECT_EQ(album->currentIndex(), static_cast<unsigned>(photosOfDay(0) + 2));
  auto preview = album->albumPreViewController();
  ASSERT_TRUE(preview);
  EXPECT_NE(preview->view()->superview(), nullptr);
  EXPECT_TRUE(album->selectedPhotos().empty());
  RunLoop::main().advance(0.6);
  tap(preview->returnButton);
  // The preview leaves its superview some time after the tap, so its removal is polled for up to
  // five seconds.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return preview->view()->superview() == nullptr; }, 5));

  tap(album->btnMangage);
  ASSERT_TRUE(album->bManageSelected());
  // The new bar is in place as soon as the tap returns, while the old one is given time to go, so
  // both may be in the view for a while.
  EXPECT_EQ(album->exportFooterBar->superview(), album->view().get());
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return album->manageFooterBar->superview() == nullptr; }, 5));
  for (auto* b : {&album->btnDelete, &album->btnShare, &album->btnExport}) EXPECT_FALSE((*b)->isEnabled());

  tapThumbnail(1, 2);
  // Photo 5 is in row 1, slot 1, which is why the selection mark is looked up below in that row
  // under tag 5 + 1.
  tapThumbnail(3, 5);
  EXPECT_EQ(album->selectedPhotos(), (std::set<Photo_v1Ptr>{photoAt(1, 2), photoAt(3, 5)}));
  EXPECT_EQ(album->selectedPhotoIndexPaths(), (std::set<NSIndexPath>{NSIndexPath{1, 2}, NSIndexPath{3, 5}}));
  for (auto* b : {&album->btnDelete, &album->btnShare, &album->btnExport}) EXPECT_TRUE((*b)->isEnabled());
  // The selected look is drawn on the thumbnail.
  EXPECT_FALSE(shownRow(3, 1)->cellViewController()->view()->viewWithTag(5 + 1)->isHidden());
  // A second tap on a selected photo takes it out again and leaves the other one chosen.
  tapThumbnail(3, 5);
  EXPECT_EQ(album->selectedPhotos(), (std::set<Photo_v1Ptr>{photoAt(1, 2)}));
  EXPECT_EQ(preview->view()->superview(), nullptr) << "no preview in manage mode";

  tap(album->btnSelectAll);
  // Selecting all covers the fetched list, including photos whose rows have never been on screen.
  EXPECT_EQ(album->selectedPhotos().size(), frc().fetchedObjects().size());
  EXPECT_EQ(album->btnSelectAll->imageForState(UIControlStateNormal),
            UIImage::imageNamed("btn_delselect_default.png"));
  tap(album->btnSelectAll);
  EXPECT_TRUE(album->selectedPhotos().empty());
  EXPECT_EQ(album->btnSelectAll->imageForState(UIControlStateNormal),
            UIImage::imageNamed("btn_allselect_default.png"));
  for (auto* b : {&album->btnDelete, &album->btnShare, &album->btnExport}) EXPECT_FALSE((*b)->isEnabled());

  tap(album->btnMangage);
  EXPECT_FALSE(album->bManageSelected());
  EXPECT_EQ(album->manageFooterBar->superview(), album->view().get());
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return album->exportFooterBar->superview() == nullptr; }, 5));
}

TEST_F(DayView, ShareHandsTheNewestSelectedPhotoToTheHomeScreen) {
  tap(album->btnMangage);
  // The sections are tapped in the order 5, 2, 9. Lower sections are newer, so the expected photo
  // is neither the first nor the last one tapped, and tap order cannot give the right answer by
  // chance.
  tapThumbnail(5, 1);
  tapThumbnail(2, 3);
  tapThumbnail(9, 0);
  tap(album->btnShare);
  ASSERT_TRUE(recorder.shared);
  EXPECT_EQ(atest::jpegOf(recorder.shared->fullImage()),
            atest::jpegOf(ImagePathHelper::fullImageOfPhto(photoAt(2, 3).get())));
  EXPECT_TRUE(recorder.shared->metaData().empty());
}

TEST_F(DayView, ExportWritesTheChosenFilesAndEmptiesTheSelection) {
  Photo_v1Ptr hdr;
  // There is no break, so the last HDR photo in the list, the oldest, is the one used.
  for (const auto& o : frc().fetchedObjects())
    if (std::dynamic_pointer_cast<Photo_v1>(o)->isHDRPhoto()) hdr = std::dynamic_pointer_cast<Photo_v1>(o);
  ASSERT_TRUE(hdr);
  tap(album->btnMangage);
  tapThumbnail(0, 1);
  // The photo is put into the selection without a tap, so `updateButtons` has to be called by hand
  // to bring the buttons into line.
  album->selectedPhotos().insert(hdr);
  album->updateButtons();
  tap(album->btnExport);
  // The selection is emptied before the tap returns, while the files may still be on their way to
  // the library.
  EXPECT_TRUE(album->selectedPhotos().empty());
  // One plain photo and both exposures of the set reach the photo library.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return savedPhotosInLibrary().size() == 3; }, 30));
  // The task flag is awaited separately, because the files can be in the library before the album
  // has finished the task.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !album->isExclusiveTaskRuning(); }, 30));
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return noticeShown("ExportSucceeded"); }, 10));
}

// What a delete takes and what it leaves: records in the store, files on disk.
struct DeleteCase {
  // Also becomes the test's name suffix, so it must be unique in the table and made of letters and
  // digits only.
  const char* what;
  // Called inside the test body, since the photos exist only once the fixture is set up. It is
  // null when `throughDeleteAll` is set.
  std::function<std::set<Photo_v1Ptr>(DayView&)> chosen;
  bool throughDeleteAll;  // every listed photo, the way the album's delete-all does it
  bool sweeps;            // more than a tenth of the album goes: strays are swept
};

// GoogleTest finds this by argument lookup and prints the case by its name; without it a failure
// would show the struct's raw bytes.
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.what; }

class DayViewDelete : public DayView, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DayViewDelete, RemovesTheRecordsAndTheirFilesByNameAndNothingElse) {
  const DeleteCase& c = GetParam();
  const std::string stray = strayFile("stray_left_by_an_old_import.jpg");
  // A camera shot still on the save queue: its files are written, its record waits behind a gate.
  const std::string queued = "queued_shot_test.jpg";
  ImagePathHelper::notePendingPhotoName(queued);
  // Adding the shot to the fixture's name table makes the final loop demand both its record and
  // its files, so a sweep that took it for a stray would fail the test.
  names[queued] = 1;
  auto picture = ftest::gradientImage(40, 30, 9);
  for (const auto& f : filesOf(queued, 1)) ASSERT_TRUE(album_files::writeJPEG(picture, 0.8, f));
  // A parked wait (not a spin), so the loop's clock goes on while the save waits.
  dispatch_semaphore_t gate = dispatch_semaphore_create(0);
  auto coordinator = stack->persistentStoreCoordinator();
  std::string dayOfQueued = album->formattedCreationDay(Date::date());
  // The block captures by value because it runs after this statement has passed. It makes its own
  // context because a confinement context must be used on the thread that created it.
  dispatch_async(album->saveOperationQueue(), [gate, coordinator, queued, dayOfQueued] {
    dispatch_semaphore_wait(gate, DISPATCH_TIME_FOREVER);
    NSManagedObjectContext bg(NSConfinementConcurrencyType);
    bg.setPersistentStoreCoordinator(coordinator);
    auto p = std::dynamic_pointer_cast<Photo_v1>(bg.insertNewObjectForEntityForName("Photo_v1"));
    p->setFilename(queued);
    p->setCreationdate(Value(Date::date()));
    p->setCreationday(Value(dayOfQueued));
    p->setPixelwidth(Value(40.0));
    p->setPixelheight(Value(30.0));
    p->setCofilecount(Value(1));
    bg.save(nullptr);
  });

  // `chosen` is null for the delete-all case, and calling an empty `std::function` throws, so that
  // case gets an empty set.
  std::set<Photo_v1Ptr> chosen = c.throughDeleteAll ? std::set<Photo_v1Ptr>{} : c.chosen(*this);
  std::set<std::string> goneNames;
  if (c.throughDeleteAll) {
    for (const auto& o : frc().fetchedObjects()) goneNames.insert(*std::dynamic_pointer_cast<Photo_v1>(o)->filename());
    album->deleteAllTapped();
  } else {
    // Names are copied before the delete, as the records cannot be relied on to give them
    // afterwards.
    for (const auto& p : chosen) goneNames.insert(*p->filename());
    tap(album->btnMangage);
    album->selectedPhotos() = chosen;
    album->updateButtons();
    tap(album->btnDelete);
    ASSERT_EQ(album->deleteAlertView->superview(), window.get());
    // 101 is the answer that goes ahead with the delete.
    album->alertViewButtonsTapped(101);
  }
  // The delete must finish before the gate opens. Only then does it run while the queued shot has
  // files but no record, which is the state a sweep could mistake for strays.
  waitForDelete();
  dispatch_semaphore_signal(gate);
  settle();

  const auto left = storedNames();
  for (const auto& [name, cofiles] : names) {
    SCOPED_TRACE(name);
    if (goneNames.count(name)) {
      EXPECT_FALSE(left.count(name));
      EXPECT_TRUE(noFileLeft(name));
    } else {
      EXPECT_TRUE(left.count(name));
      EXPECT_TRUE(allFilesExist(name));
    }
  }
  EXPECT_EQ(atest::exists(stray), !c.sweeps);
  EXPECT_TRUE(std::filesystem::is_directory(ImagePathHelper::photoLibraryPath()));
  // The table shows what is left.
  size_t listed = 0;
  for (int s = 0; s < album->numberOfSectionsInTableView(album->photoTableView.get()); ++s)
    listed += frc().sections()[static_cast<size_t>(s)].numberOfObjects();
  EXPECT_EQ(listed, frc().fetchedObjects().size());
  EXPECT_FALSE(album->isDeleting());
  EXPECT_TRUE(album->selectedPhotos().empty());
  // The thumbnails lifted for the animation are back in their rows, showing the right photos,
  // and still answer a tap.
  auto table = album->photoTableView;
  table->layoutIfNeeded();
  for (const auto& cell : table->visibleCells()) {
    auto controller = std::dynamic_pointer_cast<AlbumViewCell>(cell)->cellViewController();
    for (int k = 0; k < controller->photoCount(); ++k) {
      // The search starts at the row's own view, so a container still parked elsewhere after the
      // animation is not found and the assertion fails.
      auto container = controller->view()->viewWithTag(31 + k);
      ASSERT_TRUE(container) << "slot " << k << " back in its row";
      EXPECT_DOUBLE_EQ(container->alpha(), 1);
      auto image = std::dynamic_pointer_cast<UIImageView>(container->viewWithTag(100 + k));
      ASSERT_TRUE(image && image->image());
      EXPECT_EQ(atest::jpegOf(image->image()),
                atest::jpegOf(ImagePathHelper::thumbImageOfPhto(controller->albumCellThumbnails()[static_cast<size_t>(k)]->photo.get())));
    }
  }
  if (!frc().fetchedObjects().empty()) {
    // The manage button toggles, so it is tapped only when the mode is off; otherwise the tap
    // below would open a preview instead of selecting.
    if (!album->bManageSelected()) tap(album->btnMangage);
    tapThumbnail(0, 0);
    EXPECT_EQ(album->selectedPhotos(), std::set<Photo_v1Ptr>{photoAt(0, 0)});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DayViewDelete,
    ::testing::Values(
        DeleteCase{"OnePhoto", [](DayView& t) { return std::set<Photo_v1Ptr>{t.photoAt(4, 1)}; }, false, false},
        DeleteCase{"AnHDRSetWithItsSecondExposure",
                   [](DayView& t) {
                     std::set<Photo_v1Ptr> out;
                     // Stops at the first HDR photo, so a single record is deleted and the case
                     // stays below the sweep limit.
                     for (const auto& o : t.frc().fetchedObjects())
                       if (auto p = std::dynamic_pointer_cast<Photo_v1>(o); p->isHDRPhoto()) {
                         out.insert(p);
                         break;
                       }
                     return out;
                   },
                   false, false},
        DeleteCase{"MoreThanATenth",
                   [](DayView& t) {
                     std::set<Photo_v1Ptr> out;
                     const auto& all = t.frc().fetchedObjects();
                     // Takes a little over a ninth of the list, which is more than a tenth: with
                     // 90 photos, i * 9 < 99 holds for 0 to 10, so 11 are chosen. The list needs
                     // at least two photos for the index to stay in range.
                     for (size_t i = 0; i * 9 < all.size() + 9; ++i) out.insert(std::dynamic_pointer_cast<Photo_v1>(all[i]));
                     return out;
                   },
                   false, true},
        DeleteCase{"EveryListedPhoto", nullptr, true, true}),
    [](const ::testing::TestParamInfo<DeleteCase>& i) { return std::string(i.param.what); });

TEST_F(DayView, ADeleteThatTheStoreRefusesKeepsRecordsAndFiles) {
  // The refusal is set before the delete starts. Files cannot be rolled back like records, so they
  // may go only after the store has accepted the delete.
  refuseDeletesInStore();
  std::set<Photo_v1Ptr> chosen{photoAt(0, 0), photoAt(2, 1), photoAt(7, 3)};
  std::set<std::string> chosenNames;
  for (const auto& p : chosen) chosenNames.insert(*p->filename());
  const size_t before = frc().fetchedObjects().size();
  tap(album->btnMangage);
  album->selectedPhotos() = chosen;
  album->alertViewButtonsTapped(101);
  waitForDelete();
  settle();
  const auto left = storedNames();
  for (const auto& name : chosenNames) {
    EXPECT_TRUE(left.count(name)) << name;
    EXPECT_TRUE(allFilesExist(name)) << name;
  }
  // The album still lists them, and shows their thumbnails.
  EXPECT_EQ(frc().fetchedObjects().size(), before);
  EXPECT_TRUE(ImagePathHelper::thumbImageOfPhto(photoAt(0, 0).get()));
  // A refused delete must also release the task flag, or the album would go on counting itself
  // busy.
  EXPECT_FALSE(album->isExclusiveTaskRuning());
}

TEST_F(DayView, ConfirmingADeleteWithNothingSelectedChangesNothing) {
  const auto before = storedNames();
  tap(album->btnMangage);
  // Called directly, because the delete button is disabled while nothing is selected.
  album->deleteTapped();
  ASSERT_EQ(album->deleteAlertView->superview(), window.get());
  album->alertViewButtonsTapped(101);
  waitForDelete();
  settle();
  EXPECT_EQ(storedNames(), before);
  for (const auto& [name, cofiles] : names) EXPECT_TRUE(allFilesExist(name)) << name;
  EXPECT_TRUE(album->btnImport->isEnabled()) << "the task state is given back";
  // The confirmation slid away.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return album->deleteAlertView->superview() == nullptr; }, 5));
}

TEST_F(DayView, ImportThroughTheSystemPickerWithTheTrayStoresThePickedPhotos) {
  CLLocationManager::setServicesEnabledForTesting(false);
  libraryPhoto("first.jpg", 64, 48, 10);
  libraryPhoto("second.jpg", 48, 64, 200);
  const auto before = storedNames();
  tap(album->btnImport);
  auto picker = std::dynamic_pointer_cast<UIImagePickerController>(album->presentedViewController());
  ASSERT_TRUE(picker) << "location services are off: the system picker opens";
  // The result is dropped on purpose: asking for the view is what loads it, and the same goes for
  // the groups controller below.
  picker->view();
  auto groups = picker->groupsController();
  groups->view();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return groups->loaded(); }, 10));
  std::shared_ptr<ALAssetsGroup> roll;
  for (const auto& g : groups->groups())
    if (g->name() == "Camera Roll") roll = g;
  ASSERT_TRUE(roll);
  picker->showGroup(roll, false);
  auto grid = picker->gridController();
  ASSERT_TRUE(grid);
  auto tray = album->multiImageSelectedController();
  ASSERT_TRUE(tray);
  // The tray starts at y 440, and the grid's bottom edge is expected two points above it, at 438.
  EXPECT_EQ(tray->view()->frame(), CGRectMake(0, 440, 320, 130));
  // The grid ends where the tray begins.
  EXPECT_DOUBLE_EQ(CGRectGetMaxY(grid->tableView()->frame()), 438);
  EXPECT_EQ(tray->view()->superview(), picker->view().get());
  ASSERT_EQ(grid->assets().size(), 2u);
  grid->pickAssetAtIndex(0);
  grid->pickAssetAtIndex(1);
  // A picked asset reaches the tray later than the call that picks it, so both entries are awaited
  // before the done button is pressed.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return tray->entries().size() == 2; }, 10));
  tray->buttonDone->sendActionsForControlEvents(UIControlEventTouchUpInside);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return storedNames().size() == before.size() + 2; }, 60));
  settle();
  // Records absent from `before` are the imported ones; each must have its files on disk, not just
  // a row in the store.
  for (const auto& p : stored())
    if (!before.count(*p->filename())) { EXPECT_TRUE(atest::filesOfRecordExist(*p)) << *p->filename(); }
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return !album->presentedViewController(); }, 5));
}

TEST_F(DayView, ImportThroughTheMultiPhotoPickerStoresThePickedPhotos) {
  CLLocationManager::setServicesEnabledForTesting(true);
  CLLocationManager::setAuthorizationForTesting(kCLAuthorizationStatusAuthorized);
  const std::string a = libraryPhoto("a.jpg", 64, 48, 10), b = libraryPhoto("b.jpg", 64, 48, 90);
  const auto before = storedNames();
  tap(album->btnImport);
  auto picker = album->mpkImagePickerController();
  ASSERT_TRUE(picker);
  EXPECT_EQ(album->presentedViewController(), picker);
  // The picker's callback is invoked directly with the two library URLs, in place of picking in
  // its views. The album must let go of the picker within this call, while the import itself is
  // awaited afterwards.
  album->mpkImagePickerControllerDidFinishPickingMediaWithInfo(picker.get(), std::vector<std::string>{a, b});
  EXPECT_FALSE(album->mpkImagePickerController());
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return storedNames().size() == before.size() + 2; }, 60));
  settle();
  for (const auto& p : stored())
    if (!before.count(*p->filename())) { EXPECT_TRUE(atest::filesOfRecordExist(*p)) << *p->filename(); }
}

}  // namespace
