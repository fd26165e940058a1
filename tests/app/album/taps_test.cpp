// The album screen and the image selector reached as a person reaches them: every main control is
// tapped at its place on a headless screen, and what follows is read from the screen, the store
// and the hand-over.
#include <atomic>
#include <chrono>
#include <thread>

#include "app/album/ImageSelectorViewController.h"
#include "app/album/MultipleImageSelectedViewController.h"
#include "day_album_support.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/host.h"
#include "support/notices.h"

using namespace platform;

namespace {

class TapsFixture : public atest::DayAlbumFixture {
 protected:
  void SetUp() override {
    DayAlbumFixture::SetUp();
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, true);
    host->attachWindow(window);
    host->wait(0.5);
  }
  void TearDown() override {
    host->wait(0.5);
    host.reset();
    DayAlbumFixture::TearDown();
  }
  // The thumbnail button of `index` in `section` of a day table, its row scrolled to the top
  // of the table first (set-up, as a finger's scroll would).
  static std::shared_ptr<UIButton> thumbnail(UITableView& table, int section, int index) {
    table.scrollToRowAtIndexPath(NSIndexPath{section, index / 4}, UITableViewScrollPosition::Top, false);
    table.layoutIfNeeded();
    for (const auto& cell : table.visibleCells())
      if (auto ip = table.indexPathForCell(cell.get()); ip && ip->section == section && ip->row == index / 4)
        if (auto row = std::dynamic_pointer_cast<AlbumViewCell>(cell))
          return std::dynamic_pointer_cast<UIButton>(row->cellViewController()->view()->viewWithTag(1 + index % 4));
    return nullptr;
  }
  void tap(const std::shared_ptr<UIView>& v, double settle = 0.7) {
    ASSERT_TRUE(v);
    ASSERT_FALSE(v->isHidden());
    host->tapView(v);
    host->wait(settle);
  }

  std::unique_ptr<HeadlessHost> host;
};

// ---------------------------------------------------------------------------------------------

class AlbumTaps : public TapsFixture {
 protected:
  void SetUp() override {
    TapsFixture::SetUp();
    album->setAlbumDelegate(&handed);
  }
  void TearDown() override {
    album->setAlbumDelegate(nullptr);
    TapsFixture::TearDown();
  }
  void tapThumbnail(int section, int index) { tap(thumbnail(*album->photoTableView, section, index)); }
  static CGPoint centreOf(const UIView* v) {
    const CGRect b = v->bounds();
    return v->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), static_cast<const UIView*>(nullptr));
  }
  // `count` fingers on one place, each down and up at once, `apart` seconds apart (0: all at the
  // same instant, every finger down before the first lifts).
  void quickTaps(CGPoint p, int count, double apart) {
    if (apart == 0) {
      for (int i = 0; i < count; ++i) host->touchDown(900 + i, p);
      for (int i = 0; i < count; ++i) host->touchUp(900 + i, p);
      return;
    }
    for (int i = 0; i < count; ++i) {
      if (i > 0) host->wait(apart);
      host->touchDown(900 + i, p);
      host->touchUp(900 + i, p);
    }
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
  // The screen answers taps again: nothing holds them off.
  bool answering() {
    return window->takesTouches() && !UIApplication::sharedApplication().isIgnoringInteractionEvents();
  }
  atest::HandOver handed;
};

TEST_F(AlbumTaps, AThumbnailOpensThePreviewAndItsReturnComesBack) {
  tapThumbnail(2, 1);
  auto preview = album->albumPreViewController();
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->view()->window());
  EXPECT_EQ(album->currentIndex(), static_cast<unsigned>(photosOfDay(0) + photosOfDay(1) + 1));
  tap(preview->returnButton);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return preview->view()->superview() == nullptr; }, 5));
}

TEST_F(AlbumTaps, ManageSelectSelectAllShareAndDeleteAnswerTapsAtTheirPlace) {
  tap(album->btnMangage);
  ASSERT_TRUE(album->bManageSelected());
  tapThumbnail(1, 2);
  tapThumbnail(3, 0);
  EXPECT_EQ(album->selectedPhotos(), (std::set<Photo_v1Ptr>{photoAt(1, 2), photoAt(3, 0)}));
  tapThumbnail(3, 0);
  EXPECT_EQ(album->selectedPhotos(), (std::set<Photo_v1Ptr>{photoAt(1, 2)}));

  tap(album->btnShare);
  ASSERT_TRUE(handed.shared);
  EXPECT_EQ(atest::jpegOf(handed.shared->fullImage()), atest::jpegOf(ImagePathHelper::fullImageOfPhto(photoAt(1, 2).get())));

  tap(album->btnSelectAll);
  EXPECT_EQ(album->selectedPhotos().size(), album->fetchedResultsController()->fetchedObjects().size());
  tap(album->btnSelectAll);
  EXPECT_TRUE(album->selectedPhotos().empty());

  // Delete, at the sheet's confirm button: the one photo chosen goes, records and files.
  tapThumbnail(0, 1);
  const std::string gone = *photoAt(0, 1)->filename();
  tap(album->btnDelete);
  ASSERT_TRUE(album->deleteAlertView->window());
  tap(album->deleteAlertView->viewWithTag(101));
  waitForDelete();
  settle();
  EXPECT_FALSE(storedNames().count(gone));
  EXPECT_TRUE(noFileLeft(gone));
  EXPECT_EQ(storedNames().size(), names.size() - 1);

}

TEST_F(AlbumTaps, ExportWritesTheTappedPhotoToTheLibrary) {
  tap(album->btnMangage);
  tapThumbnail(0, 2);
  tap(album->btnExport);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return savedPhotosInLibrary().size() == 1; }, 30));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !album->isExclusiveTaskRuning(); }, 30));
  EXPECT_TRUE(album->selectedPhotos().empty());
}

// Export onto a disk that fills up during it: the person reads how many photos did not go and
// why, whole, until they tap OK; only those stay chosen, so the export tapped again saves them and
// does not save twice those that went.
TEST_F(AlbumTaps, AnExportTheDiskCutsShortToldWhyAndExportedAgainSavesOnlyTheMissingPhotos) {
  window->makeKeyAndVisible();  // where notices show
  tap(album->btnMangage);
  tapThumbnail(0, 0);
  tapThumbnail(0, 1);
  tapThumbnail(0, 2);
  const std::set<Photo_v1Ptr> chosen = album->selectedPhotos();
  ASSERT_EQ(chosen.size(), 3u);
  std::vector<std::shared_ptr<QXAlertView>> shown;
  {
    // The second photo's write into the library finds the disk full.
    std::atomic<int> made{0};
    AtomicWriteWatch full(
        AtomicWriteWatch::Reach::EveryThread,
        [&](AtomicWriteStep step, const std::string& path) {
          return !(step == AtomicWriteStep::Create && path.find("/.incoming.") != std::string::npos && ++made == 2);
        },
        {}, ENOSPC);
    tap(album->btnExport);
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
      shown = noticetest::noticesOn(*window);
      return !shown.empty() && !album->isExclusiveTaskRuning();
    }, 30)) << shown.size() << " notices, " << savedPhotosInLibrary().size() << " in the library, exclusive "
            << album->isExclusiveTaskRuning() << ", made " << made.load();
  }
  EXPECT_EQ(savedPhotosInLibrary().size(), 2u);
  ASSERT_EQ(shown.size(), 1u);
  const std::string told =
      stringWithFormat(NSLocalizedString("ExportFailedCount"), 1, std::string("No space left on device")) + " " +
      NSLocalizedString("ExportFailedChosenAgain");
  EXPECT_EQ(shown[0]->shownText(), told);
  ASSERT_EQ(album->selectedPhotos().size(), 1u);
  EXPECT_TRUE(chosen.count(*album->selectedPhotos().begin()));
  host->wait(30);
  ASSERT_TRUE(shown[0]->visible()) << "a refusal stays until it is read";
  if (shown[0]->showsAsAlert()) tap(std::shared_ptr<UIView>(shown[0], shown[0]->buttonAtIndex(0)));
  host->wait(shown[0]->shownSeconds());
  ASSERT_FALSE(shown[0]->visible());

  tap(album->btnExport);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return savedPhotosInLibrary().size() == 3u && !album->isExclusiveTaskRuning(); }, 30));
  host->wait(1);
  EXPECT_EQ(savedPhotosInLibrary().size(), 3u) << "the photos that went are not saved twice";
  EXPECT_TRUE(album->selectedPhotos().empty());
}

TEST_F(AlbumTaps, CameraAndHomeLeaveTheAlbum) {
  struct Case {
    const char* name;
    std::shared_ptr<UIButton> AlbumViewController::*button;
    bool camera;  // the home screen is asked for the camera
  };
  for (const Case& c : {Case{"Home", &AlbumViewController::btnHome, false},
                        Case{"Camera", &AlbumViewController::btnCamera, true}}) {
    SCOPED_TRACE(c.name);
    if (!album->view()->superview()) window->addSubview(album->view());
    handed.camera = false;
    tap((*album).*c.button);
    EXPECT_EQ(handed.camera, c.camera);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return album->view()->superview() == nullptr; }, 5));
  }
}

// Two fingers on the delete confirmation: Delete twice at the same instant or 0.1 s apart (while the
// sheet slides away), or Delete and Cancel at once. The sheet answers once: one photo goes, the
// sheet and its shade go, and the album answers the next tap.
struct SheetTaps {
  const char* name;
  int second;    // the tag of the button the second finger taps (101 Delete, 102 Cancel)
  double apart;  // seconds after the first finger (0: both down at once)
};
constexpr SheetTaps kSheetTaps[] = {
    {"Delete twice at once", 101, 0}, {"Delete twice 0.1 s apart", 101, 0.1}, {"Delete and Cancel at once", 102, 0}};

TEST_F(AlbumTaps, TheDeleteConfirmationTappedTwiceDeletesOnceAndTheAlbumAnswers) {
  for (const SheetTaps& c : kSheetTaps) {
    SCOPED_TRACE(c.name);
    const int day = static_cast<int>(&c - kSheetTaps);  // a day of its own for each case
    if (!album->bManageSelected()) tap(album->btnMangage);
    tapThumbnail(day, 0);
    const std::string gone = *photoAt(day, 0)->filename();
    const size_t before = storedNames().size();
    tap(album->btnDelete);
    ASSERT_TRUE(album->deleteAlertView->window());
    twoTaps(centreOf(album->deleteAlertView->viewWithTag(101).get()),
            centreOf(album->deleteAlertView->viewWithTag(c.second).get()), c.apart);
    waitForDelete();
    settle();
    host->wait(0.5);
    EXPECT_EQ(storedNames().size(), before - 1);
    EXPECT_FALSE(storedNames().count(gone));
    EXPECT_FALSE(album->deleteAlertView->superview());
    EXPECT_FALSE(album->alertBackgroundView->superview()) << "the shade stays over the album";
    EXPECT_TRUE(answering());
    if (!album->bManageSelected()) tap(album->btnMangage);
    tapThumbnail(4, 0);
    EXPECT_EQ(album->selectedPhotos(), std::set<Photo_v1Ptr>{photoAt(4, 0)}) << "the album does not answer";
    tapThumbnail(4, 0);
  }
}

// The same in the full-screen preview: one photo goes, the preview shows the next one and answers,
// and its return brings the album back.
TEST_F(AlbumTaps, ThePreviewsDeleteConfirmationTappedTwiceDeletesOnceAndThePreviewCanBeLeft) {
  for (const SheetTaps& c : kSheetTaps) {
    SCOPED_TRACE(c.name);
    const int day = static_cast<int>(&c - kSheetTaps);
    tapThumbnail(day, 1);
    auto preview = album->albumPreViewController();
    ASSERT_TRUE(preview && preview->view()->window());
    const std::string gone = *photoAt(day, 1)->filename();
    const size_t before = storedNames().size();
    tap(preview->deleteButton);
    ASSERT_TRUE(preview->deleteAlertView->window());
    twoTaps(centreOf(preview->deleteAlertView->viewWithTag(101).get()),
            centreOf(preview->deleteAlertView->viewWithTag(c.second).get()), c.apart);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !preview->isExclusiveTaskRuning(); }, 30));
    waitForDelete();
    settle();
    host->wait(1);
    EXPECT_EQ(storedNames().size(), before - 1);
    EXPECT_FALSE(storedNames().count(gone));
    EXPECT_FALSE(preview->deleteAlertView->superview());
    EXPECT_FALSE(preview->alertBackgroundView->superview());
    EXPECT_TRUE(answering());
    EXPECT_TRUE(preview->view()->window()) << "the preview went with the photo";
    ASSERT_TRUE(preview->currentPhoto());
    EXPECT_NE(*preview->currentPhoto()->filename(), gone);
    tap(preview->returnButton);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return preview->view()->superview() == nullptr; }, 5));
    EXPECT_TRUE(answering());
  }
}

// The preview's Export tapped three times 0.15 s apart writes one copy. Export again once that copy
// stands asks first: Cancel writes nothing, "Export again" a second copy; once the copies are gone
// from the library, Export writes without asking.
TEST_F(AlbumTaps, ExportTappedThreeTimesWritesOneCopyAndAsksBeforeAnother) {
  window->makeKeyWindow();  // the notices and the question show on the key window, as in the app
  tapThumbnail(0, 2);
  auto preview = album->albumPreViewController();
  ASSERT_TRUE(preview && preview->view()->window());
  auto exportDone = [&] {
    if (!RunLoop::main().runUntil([&] { return !preview->isExclusiveTaskRuning(); }, 30)) return false;
    host->wait(1.5);  // the notice of the export goes by itself
    return true;
  };
  auto answer = [&](bool again) {
    auto q = preview->exportAgainQuestion();
    if (!q) return false;
    host->wait(0.3);
    host->tapView(q->buttonAtIndex(again ? q->firstOtherButtonIndex() : q->cancelButtonIndex()));
    host->wait(0.5);
    return true;
  };
  const CGPoint exportAt = centreOf(preview->exportButton.get());
  quickTaps(exportAt, 3, 0.15);
  ASSERT_TRUE(exportDone());
  answer(false);  // a late tap may have asked
  EXPECT_EQ(savedPhotosInLibrary().size(), 1u);

  host->tap(exportAt);
  EXPECT_TRUE(answer(false)) << "exported again without a word";
  ASSERT_TRUE(exportDone());
  EXPECT_EQ(savedPhotosInLibrary().size(), 1u);

  host->tap(exportAt);
  ASSERT_TRUE(answer(true));
  ASSERT_TRUE(exportDone());
  EXPECT_EQ(savedPhotosInLibrary().size(), 2u);

  for (const auto& path : savedPhotosInLibrary()) std::filesystem::remove(path);
  host->tap(exportAt);
  EXPECT_FALSE(preview->exportAgainQuestion());
  ASSERT_TRUE(exportDone());
  EXPECT_EQ(savedPhotosInLibrary().size(), 1u);
  tap(preview->returnButton);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return preview->view()->superview() == nullptr; }, 5));
}

// ---------------------------------------------------------------------------------------------

class SelectorTaps : public TapsFixture {
 protected:
  void SetUp() override {
    TapsFixture::SetUp();
    selector = std::make_shared<ImageSelectorViewController>("ImageSelectorViewController", ctx);
  }
  void TearDown() override {
    if (waiter.joinable()) {
      // A selection left open is ended so that its waiting thread returns.
      if (!done) selector->cancelTapped();
      selectionEnded();
      waiter.join();
    }
    if (selector->isViewLoaded()) selector->view()->removeFromSuperview();
    selector.reset();
    TapsFixture::TearDown();
  }
  // A request as the home screen makes it: taken, shown.
  void show() {
    ASSERT_TRUE(selector->beginRequest());
    window->addSubview(selector->view());
    selector->viewWillAppear(false);
    selector->viewDidAppear(false);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return selector->albumController() != nullptr; }, 10));
    host->wait(0.7);
  }
  // Runs the selector's blocking getter on a thread of its own, as the home screen does.
  template <class F>
  void awaitSelection(F getter) {
    waiter = std::thread([this, getter] {
      getter();
      done = true;
    });
  }
  // The hand-over reads pictures on threads of their own, in real time: the screen's loop is
  // served meanwhile.
  bool selectionEnded(double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done) {
      if (std::chrono::steady_clock::now() > end) return false;
      RunLoop::main().runUntil([&] { return done.load(); }, 0.05);
    }
    return true;
  }
  void tapThumbnail(int section, int index) { tap(thumbnail(*selector->photoTableView, section, index)); }

  std::shared_ptr<ImageSelectorViewController> selector;
  // What the selection handed over (written by the waiting thread before `done`).
  ExtImagePtr picked;
  std::optional<std::vector<UIImagePtr>> pictures;
  std::thread waiter;
  std::atomic<bool> done{false};
};

TEST_F(SelectorTaps, TheTabsSwitchAndATappedThumbnailIsHandedOver) {
  show();
  ASSERT_TRUE(selector->bIsFavSelected());
  tap(selector->buttonAlbum);  // the Photos tab: the system picker
  EXPECT_FALSE(selector->bIsFavSelected());
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return selector->imagePicker()->view()->alpha() == 1; }, 5));
  EXPECT_FALSE(selector->buttonAlbum->isEnabled());
  tap(selector->buttonFavorite);  // back to the album
  EXPECT_TRUE(selector->bIsFavSelected());
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return selector->photoTableView->alpha() == 1; }, 5));
  EXPECT_TRUE(selector->emptyAlbumLabel->isHidden()) << "the empty album's message over photos";

  const Photo_v1Ptr photo = listed(*selector->albumController(), 0, 1);
  awaitSelection([this] { picked = selector->selectedImage(); });
  tapThumbnail(0, 1);
  ASSERT_TRUE(selectionEnded());
  ASSERT_TRUE(picked);
  EXPECT_EQ(atest::jpegOf(picked->fullImage()), atest::jpegOf(ImagePathHelper::fullImageOfPhto(photo.get())));
}

TEST_F(SelectorTaps, CancelHandsOverNothing) {
  show();
  awaitSelection([this] { picked = selector->selectedImage(); });
  tap(selector->buttonCancel);
  ASSERT_TRUE(selectionEnded());
  EXPECT_FALSE(picked);
}

TEST_F(SelectorTaps, TheTrayFillsByTapsLosesATappedSlotAndItsDoneHandsOver) {
  selector->setBMutipleMode(true);
  selector->setBClearPreviousSelection(true);
  selector->setMaxSeletedCount(9, 2);
  show();
  auto tray = selector->multiImageSelectedController();
  awaitSelection([this] { pictures = selector->selectedImagesForCollage(); });
  const Photo_v1Ptr first = listed(*selector->albumController(), 0, 0), third = listed(*selector->albumController(), 2, 0);
  tapThumbnail(0, 0);
  tapThumbnail(1, 1);
  tapThumbnail(2, 0);
  ASSERT_EQ(tray->entries().size(), 3u);
  // The second slot's delete mark, at its place in the tray.
  tap(tray->imageScrollView->viewWithTag(41));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !tray->isDeleting(); }, 10));
  ASSERT_EQ(tray->entries().size(), 2u);
  EXPECT_EQ(tray->entries()[0]->photo(), first);
  EXPECT_EQ(tray->entries()[1]->photo(), third);
  tap(tray->buttonDone);
  ASSERT_TRUE(selectionEnded());
  ASSERT_TRUE(pictures);
  ASSERT_EQ(pictures->size(), 2u);
  EXPECT_EQ(atest::jpegOf((*pictures)[1]), atest::jpegOf(ImagePathHelper::fullScreenImageOfPhoto(third.get())));
}

}  // namespace
