// Quick taps on the way into the editor and the collage, played as a person plays them on the
// headless host with the app's own screens, store and photo library: a photo tapped twice (or
// three times) in the editor's picker, Edit and Collage tapped at once, a photo and Cancel at once.
// Each is followed by the next ordinary task, which must work at the first tap. And the pickers
// open on the newest photos of a library folder.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/album/ImageSelectorViewController.h"
#include "app/album/MPKImagePickerController.h"
#include "app/collage/CollageViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/home/AlbumImageSelector.h"
#include "home_test_support.h"
#include "platform/assets/AssetThumbnails.h"
#include "platform/assets/ImageMetadata.h"
#include "platform/assets/ImagePicker.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/animation.h"

using namespace platform;
using namespace htest;

namespace {

// A camera-size photo (4000 x 3000) of noise, so that it really takes its time to read.
Data cameraPhoto() {
  cv::Mat small(12, 16, CV_8UC3), big;
  cv::randu(small, 40, 220);
  cv::resize(small, big, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
  std::vector<uint8_t> encoded;
  cv::imencode(".jpg", big, encoded, {cv::IMWRITE_JPEG_QUALITY, 85});
  return Data(encoded.begin(), encoded.end());
}

// A small photo taken at `taken` ("yyyy:MM:dd HH:mm:ss"), its Exif saying so.
Data photoTakenAt(const std::string& taken, uint8_t blue) {
  auto jpeg = UIImageJPEGRepresentation(ftest::gradientImage(64, 48, blue), 0.9);
  Value exif(Dictionary{{"{Exif}", Value(Dictionary{{"DateTimeOriginal", Value(taken)}})}});
  return writeImageMetadata(*jpeg, exif);
}

class QuickTaps : public HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    useRealScreens();
    SettingsModel::getInstance().setFirstUseString("nofirst");  // no guide
  }

  std::shared_ptr<ImageSelectorViewController> selectorScreen() {
    auto adapter = std::dynamic_pointer_cast<AlbumImageSelector>(home()->imageSelectorController());
    return adapter ? adapter->screen() : nullptr;
  }
  // Whether a finger at the middle of `v` lands on it (nothing over it: no overlay, no notice).
  bool underFinger(const UIView* v) {
    if (!v || !v->window()) return false;
    const CGRect b = v->bounds();
    auto hit = app->window()->hitTest(v->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr), nullptr);
    for (UIView* h = hit.get(); h; h = h->superview())
      if (h == v) return true;
    return false;
  }
  bool underFinger(const std::shared_ptr<UIView>& v) { return underFinger(v.get()); }
  // Whether `v` lies wholly inside the window.
  bool whollyOnScreen(const UIView* v) {
    if (!v || !v->window() || v->isHidden()) return false;
    const CGRect r = v->convertRect(v->bounds(), static_cast<const UIView*>(nullptr));
    return CGRectContainsRect(app->window()->bounds(), r);
  }
  // The progress overlays on the window that are showing now.
  static int spinners(const UIView& v) {
    int n = 0;
    if (auto* hud = dynamic_cast<const ProgressHUD*>(&v); hud && hud->isShowing() && !hud->isHidden()) ++n;
    for (const auto& sub : v.subviews()) n += spinners(*sub);
    return n;
  }
  int spinnersOnScreen() { return spinners(*app->window()); }

  // Taps at `p`, `count` times, `gap` seconds apart on the screen's clock (each finger down for
  // 0.02 s): quicker than any animation the taps start.
  void quickTaps(CGPoint p, int count, double gap = 0.05) {
    for (int i = 0; i < count; ++i) {
      const int id = 7000 + nextFinger_++;
      hostUI->touchDown(id, p);
      wait(0.02);
      hostUI->touchUp(id, p);
      wait(gap - 0.02);
    }
  }
  static CGPoint centre(const UIView* v) {
    const CGRect b = v->bounds();
    return v->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), static_cast<const UIView*>(nullptr));
  }
  static CGPoint centre(const std::shared_ptr<UIView>& v) { return centre(v.get()); }

  // Photos in the app's album, saved through it as the camera saves them.
  void storePhotos(int n) {
    storePhotosThroughAlbum(n);
    wait(2);  // the saves' notices time out
  }

  // The selector as a request shows it: on the home view, faded in (taking touches), its source
  // on screen.
  bool selectorShown() {
    return waitFor([&] {
      auto s = selectorScreen();
      if (!s || !s->isViewLoaded() || !onHome(s->view()) || s->view()->alpha() != 1) return false;
      if (UIAnimator::shared().isAnimating(s->view().get())) return false;
      if (s->bIsFavSelected()) return s->photoTableView->alpha() == 1 && !thumbnails().empty();
      return s->imagePicker()->isViewLoaded() && s->imagePicker()->view()->alpha() == 1;
    }, 30);
  }
  // The selector stays on screen for a while (it did not answer a request by itself).
  bool selectorStays() {
    for (int i = 0; i < 10; ++i) {
      wait(0.1);
      auto s = selectorScreen();
      if (!s || !onHome(s->view())) return false;
    }
    return true;
  }
  // The thumbnails of the selector's album tab that a finger can reach.
  std::vector<std::shared_ptr<UIView>> thumbnails() {
    std::vector<std::shared_ptr<UIView>> out;
    auto s = selectorScreen();
    if (!s || !s->photoTableView) return out;
    s->photoTableView->layoutIfNeeded();
    for (const auto& cell : s->photoTableView->visibleCells()) {
      auto row = std::dynamic_pointer_cast<AlbumViewCell>(cell);
      if (!row || !row->cellViewController()) continue;
      const auto& shown = row->cellViewController()->albumCellThumbnails();
      for (size_t i = 0; i < shown.size(); ++i)
        if (auto t = row->cellViewController()->view()->viewWithTag(static_cast<int>(i) + 1);
            t && shown[i] && shown[i]->photo && !t->isHidden() && underFinger(t))
          out.push_back(t);
    }
    return out;
  }
  // The row of the Photos tab's list of albums named `name`, once a finger can reach it.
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
  // The Photos tab's grid of album `name`, its thumbnails made.
  std::shared_ptr<ImagePickerGridController> openLibraryGrid(const std::string& name) {
    auto picker = selectorScreen()->imagePicker();
    if (auto grid = picker->gridController()) return grid;
    auto row = rowNamed(*picker, name);
    if (!row) return nullptr;
    hostUI->tapView(row);
    wait(0.6);  // the grid slides in
    if (!waitFor([] { return ALAssetThumbnails::pendingCount() == 0; }, 60)) return nullptr;
    wait(0.1);
    return picker->gridController();
  }

  // Where the selector's Cancel is: its own button on the album tab, the picker's bar button (at
  // the same place) on the Photos tab.
  CGPoint cancelPoint() {
    auto s = selectorScreen();
    if (s->bIsFavSelected()) return centre(s->buttonCancel);
    UINavigationBar* bar = s->imagePicker()->navigationBar();
    const CGRect r = bar->rightButtonRect();
    return bar->convertPoint(CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r)), static_cast<const UIView*>(nullptr));
  }
  // Whether a finger there reaches Cancel (no overlay over it).
  bool cancelUnderFinger() {
    auto s = selectorScreen();
    auto hit = app->window()->hitTest(cancelPoint(), nullptr);
    for (UIView* h = hit.get(); h; h = h->superview()) {
      if (dynamic_cast<ProgressHUD*>(h)) return false;
      if (h == s->buttonCancel.get() || h == s->imagePicker()->navigationBar()) return true;
    }
    return false;
  }
  bool editorShows() {
    auto editor = home()->imageEditVC();
    return waitFor([&] {
      auto s = selectorScreen();
      return onHome(editor->view()) && editor->processingFullImage() && !(s && s->view()->superview()) &&
             app->window()->takesTouches();
    }, 120);
  }
  // Back home from the editor as a person goes: its return, and "Don't save" when it asks.
  void leaveEditor() {
    auto editor = home()->imageEditVC();
    wait(0.7);
    tap(editor->returnButton(), 0.5);
    if (editor->saveAlertShown()) tap(editor->saveAlertView()->viewWithTag(103), 0.5);
    ASSERT_TRUE(waitFor([&] { return !editor->view()->superview(); }));
    wait(0.7);
  }
  bool backHome() {
    return waitFor([&] {
      auto s = selectorScreen();
      return !(s && s->view()->superview()) && app->window()->takesTouches();
    });
  }
  // The next ordinary task: Edit, a photo, the editor with it; and back home.
  void editOnePhoto(bool fromLibrary) {
    SCOPED_TRACE("the next Edit");
    tap(home()->imageEditButton, 0.05);
    ASSERT_TRUE(selectorShown()) << "the picker did not open";
    ASSERT_TRUE(selectorStays()) << "the picker went away by itself";
    EXPECT_EQ(spinnersOnScreen(), 0);
    if (fromLibrary) {
      auto grid = openLibraryGrid("Saved Photos");
      ASSERT_TRUE(grid);
      hostUI->tapView(grid->thumbnailViewForAssetAtIndex(0));
    } else {
      auto shown = thumbnails();
      ASSERT_FALSE(shown.empty());
      tap(shown.front(), 0.05);
    }
    ASSERT_TRUE(editorShows()) << "the photo tapped did not open";
    EXPECT_EQ(home()->currentWorkView(), WorkViewEditor);
    leaveEditor();
  }

  int nextFinger_ = 0;
  static constexpr const char* kShots = VORANDEL_SCREENSHOTS "/../quick-taps";
};

}  // namespace

// A photo tapped twice in the Edit picker opens the editor once; back home, the next Edit opens the
// picker at the first tap. From the album tab and from the Photos tab (a camera-size photo).
TEST_F(QuickTaps, APhotoTappedTwiceOpensTheEditorOnceAndTheNextEditWorksAtTheFirstTap) {
  writeDataToFile(cameraPhoto(), library + "/DSC_0001.JPG", false);
  launch();
  for (const bool fromLibrary : {false, true}) {
    SCOPED_TRACE(fromLibrary ? "Photos tab" : "album tab");
    if (!fromLibrary) storePhotos(2);
    tap(home()->imageEditButton, 0.05);
    ASSERT_TRUE(selectorShown());
    CGPoint at;
    if (fromLibrary) {
      // The album has photos now: the Photos tab is one tap away.
      tap(selectorScreen()->buttonAlbum, 0.5);
      auto grid = openLibraryGrid("Saved Photos");
      ASSERT_TRUE(grid);
      at = centre(grid->thumbnailViewForAssetAtIndex(0));
    } else {
      auto shown = thumbnails();
      ASSERT_GE(shown.size(), 2u);
      at = centre(shown.front());
    }
    quickTaps(at, 2);
    ASSERT_TRUE(editorShows());
    EXPECT_EQ(spinnersOnScreen(), 0) << "a spinner was left";
    leaveEditor();
    // The picker reopens on the tab last shown.
    editOnePhoto(fromLibrary);
    // ... and the one after that too.
    editOnePhoto(fromLibrary);
    // Back on the album tab for the next round.
    if (fromLibrary) {
      tap(home()->imageEditButton, 0.05);
      ASSERT_TRUE(selectorShown());
      tap(selectorScreen()->buttonFavorite, 0.5);
      hostUI->tap(cancelPoint());
      ASSERT_TRUE(backHome());
    }
  }
  EXPECT_EQ(storedPhotos().size(), 2u) << "opening and leaving saves nothing";
}

// Edit and Collage tapped at once (either first): only the first opens its picker, in its own
// layout, and its photos answer taps; afterwards Edit and a photo open the editor.
TEST_F(QuickTaps, EditAndCollageTappedAtOnceOpenOnlyTheFirstInItsOwnLayout) {
  launch();
  storePhotos(3);
  struct Case {
    const char* name;
    bool editFirst;
  };
  for (const Case& c : {Case{"Edit, then Collage", true}, Case{"Collage, then Edit", false}}) {
    SCOPED_TRACE(c.name);
    auto h = home();
    const auto first = c.editFirst ? h->imageEditButton : h->collageButton;
    const auto second = c.editFirst ? h->collageButton : h->imageEditButton;
    tap(first, 0.1);
    tap(second, 0.05);
    ASSERT_TRUE(selectorShown());
    ASSERT_TRUE(selectorStays());
    auto s = selectorScreen();
    auto tray = s->multiImageSelectedController();
    const bool trayShown = tray->isViewLoaded() && tray->view()->window() && whollyOnScreen(tray->view().get());
    EXPECT_EQ(trayShown, !c.editFirst) << "the layout of the other request";
    auto shown = thumbnails();
    ASSERT_GE(shown.size(), 3u);
    if (c.editFirst) {
      tap(shown[1], 0.05);
      ASSERT_TRUE(editorShows()) << "the photo tapped did not open";
      EXPECT_FALSE(h->hasCollageController() && onHome(h->collageController()->view()));
      leaveEditor();
    } else {
      tap(shown[0], 0.4);
      tap(shown[2], 0.4);
      EXPECT_EQ(tray->entries().size(), 2u);
      tap(tray->buttonDone, 0.05);
      auto collage = h->collageController();
      ASSERT_TRUE(waitFor([&] { return onHome(collage->view()) && !s->view()->superview(); }));
      EXPECT_EQ(collage->collageImages().size(), 2u);
      EXPECT_FALSE(h->hasImageEditVC() && onHome(h->imageEditVC()->view()));
      wait(1);
      h->returnFromCollageViewController(collage.get());  // the collage's Home
      collage->view()->removeFromSuperview();
      wait(0.7);
    }
    EXPECT_EQ(spinnersOnScreen(), 0);
    editOnePhoto(false);
  }
}

// The collage's Share tapped twice at the same instant (two fingers, before the waiting notice
// covers it) saves the collage once, into the album and the photo library, and opens the share
// screen once; back from it, the collage shares again without saving again, and its Home leaves it.
TEST_F(QuickTaps, TheCollagesShareTappedTwiceAtOnceSavesTheCollageOnce) {
  launch();
  storePhotos(2);
  auto h = home();
  tap(h->collageButton, 0.1);
  ASSERT_TRUE(selectorShown());
  auto s = selectorScreen();
  auto shown = thumbnails();
  ASSERT_GE(shown.size(), 2u);
  tap(shown[0], 0.4);
  tap(shown[1], 0.4);
  tap(s->multiImageSelectedController()->buttonDone, 0.05);
  auto collage = h->collageController();
  ASSERT_TRUE(waitFor([&] {
    return onHome(collage->view()) && !s->view()->superview() && app->window()->takesTouches();
  }));
  wait(1);
  const auto libraryCopies = [&] {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(library))
      if (e.is_regular_file() && e.path().extension() == ".JPG") ++n;
    return n;
  };
  const size_t stored = storedPhotos().size(), copies = libraryCopies();
  const auto shareShown = [&] {
    return waitFor([&] {
      return h->hasShareViewController() && onHome(h->shareViewController()->view()) &&
             app->window()->takesTouches();
    });
  };
  const CGPoint share = centre(collage->outlets().exportButton);
  for (const int finger : {7101, 7102}) {
    hostUI->touchDown(finger, share);
    hostUI->touchUp(finger, share);
  }
  ASSERT_TRUE(shareShown());
  settleSaves();
  wait(1);
  EXPECT_EQ(storedPhotos().size(), stored + 1) << "the collage was not saved exactly once";
  EXPECT_EQ(libraryCopies(), copies + 1) << "the photo library did not get exactly one copy";
  EXPECT_EQ(spinnersOnScreen(), 0);

  auto screen = h->shareViewController();
  wait(3);  // the "saved" notice goes
  tap(screen->returnButton(), 0.8);
  ASSERT_TRUE(waitFor([&] { return !onHome(screen->view()) && app->window()->takesTouches(); }));
  ASSERT_TRUE(onHome(collage->view()));
  wait(0.5);
  tap(collage->outlets().exportButton, 0.05);
  ASSERT_TRUE(shareShown()) << "the collage's next Share did not open the share screen";
  settleSaves();
  EXPECT_EQ(storedPhotos().size(), stored + 1) << "an unchanged collage was saved again";
  tap(screen->returnButton(), 0.8);
  ASSERT_TRUE(waitFor([&] { return !onHome(screen->view()) && app->window()->takesTouches(); }));
  tap(collage->outlets().homeButton, 0.8);
  ASSERT_TRUE(waitFor([&] { return !collage->view()->superview() && app->window()->takesTouches(); }))
      << "the collage's Home did not leave it";
  EXPECT_EQ(spinnersOnScreen(), 0);
}

// Every spinner shown over the picker goes when its work ends: three taps on one photo, or a photo
// and Cancel at once, leave none; the next time the picker shows, its Cancel answers at once.
TEST_F(QuickTaps, NoSpinnerOutlivesItsWorkAndCancelAnswersUnderTheNextPicker) {
  writeDataToFile(cameraPhoto(), library + "/DSC_0001.JPG", false);
  launch();
  struct Case {
    const char* name;
    bool cancel;  // a photo and Cancel; else three taps on the photo
  };
  for (const Case& c : {Case{"three taps on a photo", false}, Case{"a photo and Cancel", true}}) {
    SCOPED_TRACE(c.name);
    tap(home()->imageEditButton, 0.05);
    ASSERT_TRUE(selectorShown());  // the album is empty: the Photos tab
    auto s = selectorScreen();
    auto grid = openLibraryGrid("Saved Photos");
    ASSERT_TRUE(grid);
    const CGPoint photo = centre(grid->thumbnailViewForAssetAtIndex(0));
    if (c.cancel) {
      const CGRect r = s->imagePicker()->navigationBar()->rightButtonRect();
      const CGPoint cancel = s->imagePicker()->navigationBar()->convertPoint(
          CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r)), static_cast<const UIView*>(nullptr));
      quickTaps(photo, 1);
      quickTaps(cancel, 1);
      ASSERT_TRUE(backHome());
      wait(1);
      EXPECT_FALSE(home()->hasImageEditVC() && onHome(home()->imageEditVC()->view())) << "Cancel came first";
    } else {
      quickTaps(photo, 3, 0.04);
      ASSERT_TRUE(editorShows());
      leaveEditor();
    }
    EXPECT_EQ(spinnersOnScreen(), 0) << "a spinner was left";
    EXPECT_EQ(spinners(*s->view()), 0) << "a spinner waits on the picker for its next showing";

    // The next picker: no spinner over it, and its Cancel goes home at the first tap.
    tap(home()->imageEditButton, 0.05);
    ASSERT_TRUE(selectorShown());
    ASSERT_TRUE(selectorStays());
    EXPECT_EQ(spinnersOnScreen(), 0);
    ASSERT_TRUE(cancelUnderFinger()) << "something lies over Cancel";
    hostUI->tap(cancelPoint());
    ASSERT_TRUE(backHome());
    wait(0.5);
    editOnePhoto(true);
  }
  EXPECT_TRUE(storedPhotos().empty());
}

// A library folder of 44 photos, listed newest first: the album's import picker opens its grid on
// the newest, as the Edit and Collage pickers' Photos tabs do.
TEST_F(QuickTaps, EveryPickerOpensAFolderOnItsNewestPhotos) {
  const std::string folder = library + "/Holiday";
  fs::create_directories(folder);
  // IMG_1000 was taken first and IMG_1043 last (an hour apart), but their files were written the
  // other way round: only the capture times tell the newest.
  std::map<std::string, int> age;  // file name -> 0 for the newest
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 44; ++i) {
    const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
    char taken[32];
    std::snprintf(taken, sizeof taken, "2024:05:%02d %02d:00:00", 1 + i / 24, i % 24);
    ASSERT_TRUE(writeDataToFile(photoTakenAt(taken, static_cast<uint8_t>(4 * i)), folder + "/" + name, false));
    fs::last_write_time(folder + "/" + name, now - std::chrono::minutes(i));
    age[name] = 43 - i;
  }
  const auto nameOf = [](const std::shared_ptr<ALAsset>& a) { return fs::path(a->path()).filename().string(); };
  // The ages of the photos a person sees whole in a grid, lowest first.
  const auto agesSeen = [&](const std::vector<std::pair<std::string, const UIView*>>& tiles) {
    std::vector<int> ages;
    for (const auto& [name, v] : tiles)
      if (whollyOnScreen(v) && underFinger(v)) ages.push_back(age.at(name));
    std::sort(ages.begin(), ages.end());
    return ages;
  };
  // The newest photo is in view, and every photo in view is among the newest seven rows.
  const auto opensOnNewest = [](const std::vector<int>& ages) -> ::testing::AssertionResult {
    if (ages.size() < 16) return ::testing::AssertionFailure() << ages.size() << " photos in view";
    if (ages.front() != 0) return ::testing::AssertionFailure() << "the newest is not in view";
    if (ages.back() >= 28) return ::testing::AssertionFailure() << "a photo of age " << ages.back() << " is in view";
    return ::testing::AssertionSuccess();
  };

  launch();
  auto h = home();

  {
    SCOPED_TRACE("the album's import picker");
    tap(h->favariteButton, 0.7);
    auto album = h->albumViewController();
    ASSERT_TRUE(waitFor([&] { return onHome(album->view()) && album->view()->alpha() == 1; }));
    tap(album->btnImport, 0.7);
    auto list = album->mpkAlbumController();
    ASSERT_TRUE(list);
    std::shared_ptr<UITableViewCell> row;
    ASSERT_TRUE(waitFor([&] {
      list->tableView()->layoutIfNeeded();
      for (const auto& cell : list->tableView()->visibleCells())
        if (cell->textLabel()->text() == "Holiday (44)" && underFinger(cell)) row = cell;
      return row != nullptr;
    }, 30));
    tap(row, 0.7);
    auto picker = album->mpkImagePickerController();
    auto grid = std::dynamic_pointer_cast<MPKAssetTablePicker>(picker->topViewController());
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->imageAssets().size(), 44u);
    ASSERT_TRUE(waitFor([] { return ALAssetThumbnails::pendingCount() == 0; }, 60));
    wait(0.2);
    std::vector<std::pair<std::string, const UIView*>> tiles;
    grid->tableView()->layoutIfNeeded();
    for (const auto& cell : grid->tableView()->visibleCells())
      if (auto row4 = std::dynamic_pointer_cast<MPKAssetCell>(cell))
        for (const auto& tile : row4->rowAssets())
          if (!tile->isHidden() && tile->asset()) tiles.push_back({nameOf(tile->asset()), tile.get()});
    EXPECT_TRUE(opensOnNewest(agesSeen(tiles)));
    fs::create_directories(kShots);
    EXPECT_TRUE(hostUI->screenshot(std::string(kShots) + "/import-grid-newest.png"));
    // A photo in view, marked and imported: the newest.
    const MPKAsset* newest = nullptr;
    for (const auto& [name, v] : tiles)
      if (age.at(name) == 0) newest = static_cast<const MPKAsset*>(v);
    ASSERT_TRUE(newest);
    hostUI->tapView(newest);
    wait(0.3);
    EXPECT_TRUE(newest->selected());
    // Done: the photo is imported, and the picker goes.
    {
      UINavigationBar* bar = picker->navigationBar();
      const CGRect r = bar->rightButtonRect();
      hostUI->tap(bar->convertPoint(CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r)), nullptr));
    }
    ASSERT_TRUE(waitFor([&] { return storedPhotos().size() == 1 && !album->mpkImagePickerController(); }, 60));
    settleSaves();
    wait(2);
    tap(album->btnHome, 0.7);
    ASSERT_TRUE(waitFor([&] { return !album->view()->superview(); }));
  }

  for (const bool forCollage : {false, true}) {
    SCOPED_TRACE(forCollage ? "the Collage picker" : "the Edit picker");
    tap(forCollage ? h->collageButton : h->imageEditButton, 0.05);
    ASSERT_TRUE(selectorShown());
    auto s = selectorScreen();
    if (s->bIsFavSelected()) tap(s->buttonAlbum, 0.5);  // the album holds the import: to the Photos tab
    auto picker = s->imagePicker();
    ASSERT_TRUE(waitFor([&] { return picker->view()->alpha() == 1; }));
    std::shared_ptr<ImagePickerGridController> grid = picker->gridController();
    if (!grid) {
      auto row = rowNamed(*picker, "Holiday");
      ASSERT_TRUE(row);
      tap(row, 0.6);
      grid = picker->gridController();
    }
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->assets().size(), 44u);
    ASSERT_TRUE(waitFor([] { return ALAssetThumbnails::pendingCount() == 0; }, 60));
    std::vector<std::pair<std::string, const UIView*>> tiles;
    for (size_t i = 0; i < grid->assets().size(); ++i)
      if (const UIView* v = grid->thumbnailViewForAssetAtIndex(i)) tiles.push_back({nameOf(grid->assets()[i]), v});
    EXPECT_TRUE(opensOnNewest(agesSeen(tiles)));
    fs::create_directories(kShots);
    hostUI->screenshot(std::string(kShots) + (forCollage ? "/collage-grid-newest.png" : "/edit-grid-newest.png"));
    hostUI->tap(cancelPoint());
    ASSERT_TRUE(backHome());
    wait(0.5);
  }
}

namespace {
// Fingers on `points` in order, each down and up at once, `apart` seconds apart (0: all down at the
// same instant before the first lifts).
void fingersApart(HeadlessHost& host, const std::vector<CGPoint>& points, double apart) {
  const int first = 8100;
  if (apart == 0) {
    for (size_t i = 0; i < points.size(); ++i) host.touchDown(first + static_cast<int>(i), points[i]);
    for (size_t i = 0; i < points.size(); ++i) host.touchUp(first + static_cast<int>(i), points[i]);
    return;
  }
  for (size_t i = 0; i < points.size(); ++i) {
    if (i > 0) host.wait(apart);
    host.touchDown(first + static_cast<int>(i), points[i]);
    host.touchUp(first + static_cast<int>(i), points[i]);
  }
}
}  // namespace

// Screens asked for from home within one fade (Edit and Album, Album and Edit, Edit, Collage and
// Album; 0 to 100 ms apart): only the first opens, on top; leaving it shows the home screen bare,
// and afterwards Edit and a photo open the editor.
TEST_F(QuickTaps, ScreensAskedForWithinOneFadeOpenOnlyTheFirst) {
  launch();
  storePhotos(2);
  auto h = home();
  enum Button { Edit, Collage, Album };
  struct Case {
    const char* name;
    std::vector<Button> buttons;
    double apart;
  };
  const Case cases[] = {
      {"Edit, Album at once", {Edit, Album}, 0},
      {"Edit, Album 30 ms apart", {Edit, Album}, 0.03},
      {"Edit, Album 100 ms apart", {Edit, Album}, 0.1},
      {"Album, Edit 50 ms apart", {Album, Edit}, 0.05},
      {"Edit, Collage, Album 50 ms apart", {Edit, Collage, Album}, 0.05},
  };
  const auto button = [&](Button b) -> std::shared_ptr<UIView> {
    return b == Edit ? h->imageEditButton : b == Collage ? h->collageButton : h->favariteButton;
  };
  auto album = h->albumViewController();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CGPoint> points;
    for (Button b : c.buttons) points.push_back(centre(button(b)));
    fingersApart(*hostUI, points, c.apart);
    wait(1);
    auto s = selectorScreen();
    const bool pickerShown = s && s->isViewLoaded() && onHome(s->view());
    if (c.buttons.front() == Album) {
      EXPECT_FALSE(pickerShown) << "the picker opened too";
      ASSERT_TRUE(onHome(album->view()));
      EXPECT_EQ(h->view()->subviews().back(), album->view()) << "the album is not on top";
      tap(album->btnHome, 0.7);
      ASSERT_TRUE(waitFor([&] { return !album->view()->superview(); }));
    } else {
      ASSERT_TRUE(selectorShown());
      EXPECT_FALSE(onHome(album->view())) << "the album opened too";
      auto tray = s->multiImageSelectedController();
      EXPECT_FALSE(tray->isViewLoaded() && tray->view()->window()) << "the picker took the collage's layout";
      hostUI->tap(cancelPoint());
      ASSERT_TRUE(backHome());
    }
    wait(0.7);
    EXPECT_FALSE(album->view()->superview());
    EXPECT_FALSE(s && s->isViewLoaded() && s->view()->superview());
    EXPECT_FALSE(h->hasCollageController() && onHome(h->collageController()->view()));
    EXPECT_TRUE(app->window()->takesTouches());
  }
  editOnePhoto(false);
}

// In the editor, its open-photo and its return tapped 0 to 300 ms apart: the picker opens over the
// editor, the photo chosen there opens in the editor, and the return goes nowhere. Back home after.
TEST_F(QuickTaps, TheEditorsOpenAndReturnTappedTogetherOpenThePickerOverTheEditor) {
  launch();
  storePhotos(2);
  auto h = home();
  tap(h->imageEditButton, 0.05);
  ASSERT_TRUE(selectorShown());
  auto shown = thumbnails();
  ASSERT_GE(shown.size(), 2u);
  tap(shown.front(), 0.05);
  ASSERT_TRUE(editorShows());
  auto editor = h->imageEditVC();
  wait(0.7);
  for (const double apart : {0.0, 0.1, 0.3}) {
    SCOPED_TRACE(apart == 0 ? "at once" : std::to_string(apart) + " s apart");
    fingersApart(*hostUI, {centre(editor->openButton()), centre(editor->returnButton())}, apart);
    ASSERT_TRUE(selectorShown()) << "the picker did not open";
    EXPECT_TRUE(onHome(editor->view())) << "the editor left from under the picker";
    auto thumbs = thumbnails();
    ASSERT_FALSE(thumbs.empty());
    tap(thumbs.back(), 0.05);
    ASSERT_TRUE(editorShows()) << "the photo chosen was dropped";
    EXPECT_EQ(h->currentWorkView(), WorkViewEditor);
    wait(0.7);
  }
  leaveEditor();
  ASSERT_TRUE(backHome());
  EXPECT_EQ(storedPhotos().size(), 2u);
}
