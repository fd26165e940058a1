// Saves the disk or the photo database refuses, played through the app's own screens over a real
// store: a camera shot and an HDR pair, the editor's Save (a new photo and in place of the opened
// one), the collage's Save, the editor's Share, an edit whose copy to the system photo library is
// refused, a delete and the take-over of a legacy album. Each time the person is told why, what
// they made stays where they can try again, nothing is left on disk and nothing stored before is
// touched; then the disk takes the write and the task completes.

#include <cerrno>
#include <cstring>
#include <set>

#include "app/camera/CameraCaptureManager.h"
#include "app/camera/CameraFooterViewController.h"
#include "app/camera/CameraProxy.h"
#include "app/camera/PhotoPersistentCenter.h"
#include "home_test_support.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/UIImage.h"
#include "platform/system/Device.h"
#include "platform/ui/animation.h"
#include "support/notices.h"

using namespace platform;
using namespace htest;

namespace {

// One way a save is refused: an errno at one step of the file layer (in the folder given to
// Refused, or in the store's journal for the store's own steps); and the words the person must read.
struct Refusal {
  const char* name;
  int fileError;
  AtomicWriteStep step;
  const char* reason;
};
constexpr Refusal kDiskFull{"disk full", ENOSPC, AtomicWriteStep::Write, "No space left on device"};
constexpr Refusal kReadOnly{"read-only folder", EROFS, AtomicWriteStep::Rename, "Read-only file system"};
constexpr Refusal kFailingDisk{"failing disk on flush", EIO, AtomicWriteStep::SyncFile, "Input/output error"};
constexpr Refusal kStoreFull{"store's journal full", ENOSPC, AtomicWriteStep::StoreWrite, "No space left on device"};

// While it lives, the refusal holds on every thread (the saves run on queues of their own).
class Refused {
 public:
  Refused(const Refusal& r, std::string folder) {
    const AtomicWriteStep step = r.step;
    const bool store = step == AtomicWriteStep::StoreWrite || step == AtomicWriteStep::StoreSync;
    auto refuses = [step, store, folder](AtomicWriteStep s, const std::string& path) {
      if (s != step) return false;
      if (store) return path.size() > 4 && path.compare(path.size() - 4, 4, "-wal") == 0;
      return path.rfind(folder, 0) == 0;
    };
    watch_.emplace(
        AtomicWriteWatch::Reach::EveryThread, [refuses](AtomicWriteStep s, const std::string& path) { return !refuses(s, path); },
        store ? std::vector<AtomicWriteWatch::Refusal>{{step, r.fileError}} : std::vector<AtomicWriteWatch::Refusal>{},
        r.fileError);
  }

 private:
  std::optional<AtomicWriteWatch> watch_;
};

// Every file in `folder` and below, by its path inside it (hidden names too).
std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), folder).string());
  return out;
}

std::set<std::string> storedNames() {
  std::set<std::string> out;
  for (const auto& p : storedPhotos()) out.insert(p->filename().value_or(""));
  return out;
}

// What the person reads of a picture not saved: the system's words, and advice that fits them
// (room to make only on a full disk).
std::string notSavedNotice(const char* reason) {
  const std::string why = reason;
  const char* key = why == "No space left on device" ? "SaveFailedNoSpace"
                    : why == "Read-only file system" ? "SaveFailedReadOnly"
                                                     : "SaveFailedReason";
  return stringWithFormat(NSLocalizedString(key), why);
}

class RefusedSaves : public HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    SettingsModel::getInstance().setFirstUseString("nofirst");
    SettingsModel::getInstance().setBSaveToSystemAlbum(false);
    SettingsModel::getInstance().setBNormalSave(true);
    SettingsModel::getInstance().setProcessImageQuality(2);
    UIAccelerometer::sharedAccelerometer().simulateAcceleration(0, -1, 0);
    token_ = NSNotificationCenter::defaultCenter().addObserverForName(
        "CameraInitCompleted", nullptr, [this](const NSNotification&) { ++cameraInits; });
  }
  void TearDown() override {
    NSNotificationCenter::defaultCenter().removeObserverToken(token_);
    HomeFixture::TearDown();
    SettingsModel::getInstance().setProcessImageQuality(1);
    SettingsModel::getInstance().setBNormalSave(true);
  }

  std::string photoFolder() const { return ImagePathHelper::photoLibraryPath(); }
  std::vector<std::string> notices() const {
    return noticetest::noticeTexts(*app->window(), noticetest::Which::All);
  }
  bool showsNotice(const std::string& text) const {
    for (const auto& n : notices())
      if (n == text) return true;
    return false;
  }
  // Until no notice covers the screen. A refusal too long for the notice's two lines shows as an
  // alert that waits for its OK: the person reads it, whole, and taps OK.
  void noticesGone() {
    std::vector<std::shared_ptr<QXAlertView>> alerts;
    for (const auto& n : noticetest::noticesOn(*app->window()))
      if (n->showsAsAlert()) alerts.push_back(n);
    // As a person would: once the screen takes touches again (a save in flight holds them) and
    // the alert has come to rest where its OK is.
    for (const auto& a : alerts)
      EXPECT_TRUE(waitFor([&] { return app->window()->takesTouches() && !UIAnimator::shared().isAnimating(a.get()); }));
    for (const auto& a : alerts) {
      EXPECT_EQ(a->shownText(), a->progressMessage()->text());
      tap(std::shared_ptr<UIView>(a, a->buttonAtIndex(0)), 0.5);
    }
    ASSERT_TRUE(waitFor([&] { return notices().empty(); })) << (notices().empty() ? "" : notices().front());
  }
  // A stored photo to edit (a gradient of `blue`), saved as the editor's host would.
  void storePhoto(uint8_t blue) {
    auto h = home();
    std::atomic<bool> done{false};
    auto record = std::make_shared<ExtImage>(ftest::gradientImage(640, 480, blue), nullptr, Dictionary{});
    std::thread saver([&] {
      h->albumViewController()->syncSaveImage(record, false, false, nullptr);
      done = true;
    });
    const bool ok = waitFor([&] { return done.load(); }, 60);
    saver.join();
    ASSERT_TRUE(ok);
    settleSaves();
    noticesGone();
  }
  Photo_v1Ptr photoNamed(const std::string& name) {
    for (const auto& p : storedPhotos())
      if (p->filename() == name) return p;
    return nullptr;
  }
  // The stored photo `name` open in the editor with an edit not yet saved.
  std::shared_ptr<ImageEditViewController> editPhoto(const std::string& name) {
    auto h = home();
    auto p = photoNamed(name);
    EXPECT_TRUE(p) << name;
    if (!p) return nullptr;
    auto record = recordOfPhoto(*p);
    record->metaData().set(kExtImageMetadataFileName, Value(name));
    h->albumViewControllerEditImage(h->albumViewController().get(), record);
    auto editor = h->imageEditVC();
    // Until it has faded in (the fade holds the touches) and its canvas shows.
    EXPECT_TRUE(waitFor([&] {
      return editor->processingFullImage() != nullptr && onHome(editor->view()) && !editor->imageCanvas()->hidden() &&
             app->window()->takesTouches();
    }));
    editor->setNeedSave(true);  // as a delivered preview of an edit marks it
    return editor;
  }
  // Return, then Save in the question that comes up.
  void returnAndSave(const std::shared_ptr<ImageEditViewController>& editor) {
    tap(editor->returnButton(), 0.5);
    ASSERT_TRUE(editor->saveAlertShown());
    tap(editor->saveAlertView()->viewWithTag(102));
  }

  // The album on screen with two stored photos, and the two ways a person deletes one of them.
  struct DeleteWay {
    const char* name;
    std::function<void(const Photo_v1Ptr&)> remove;
  };
  std::shared_ptr<AlbumViewController> albumWithTwoPhotos(std::vector<DeleteWay>* ways) {
    launch();
    auto h = home();
    storePhoto(30);
    storePhoto(160);
    tap(h->favariteButton, 0.7);
    auto a = h->albumViewController();
    a->prepareFectedResult();
    EXPECT_TRUE(waitFor([&] { return onHome(a->view()) && a->photos().size() == 2; }));
    *ways = {
        {"from the preview", [a](const Photo_v1Ptr& p) { a->albumPreViewControllerDeletePhotos(nullptr, {p}); }},
        {"from the album's grid", [this, a](const Photo_v1Ptr& p) {
           a->setExclusiveTaskState(true);
           a->deletePhotos({p});
           ASSERT_TRUE(waitFor([&] { return !a->isDeleting() && !a->isExclusiveTaskRuning(); }));
         }},
    };
    return a;
  }

  std::shared_ptr<CameraViewController> camera() { return home()->cameraController(); }
  std::shared_ptr<CameraFooterViewController> footer() { return camera()->footerController(); }
  bool cameraReady() {
    auto h = home();
    return h->hasCameraController() && camera()->isViewLoaded() && onHome(camera()->view()) && cameraInits > 0 &&
           !camera()->initView->superview() && app->window()->takesTouches();
  }
  bool cameraSettled() {
    auto c = camera();
    auto centre = c->cameraProxy()->persistenCenter();
    return !c->isShooting() && c->cameraProxy()->pendingShots() == 0 && (!centre || centre->saveCounter() == 0) &&
           footer()->bottomAlbumBtn->isEnabled();
  }

  std::atomic<int> cameraInits{0};
  NSNotificationCenter::Token token_{};
};

}  // namespace

// ---- the camera ----------------------------------------------------------------------------------

TEST_F(RefusedSaves, ACameraShotOrHDRPairThatCannotBeStoredIsToldAndTheCameraTakesTheNextOne) {
  launch();
  auto h = home();
  struct Mode {
    const char* name;
    bool hdr;
  };
  for (const Mode& mode : {Mode{"single shot", false}, Mode{"HDR pair", true}}) {
    SCOPED_TRACE(mode.name);
    tap(mode.hdr ? h->hdrCameraButton : h->cameraButton);
    ASSERT_TRUE(waitFor([&] { return cameraReady(); }));
    // The live frames, the analyser and the shutter run in real time.
    RunLoop::main().setVirtualClock(false);
    if (mode.hdr) {
      auto manager = camera()->cameraProxy()->manager();
      ASSERT_TRUE(waitFor([&] { return manager->brightPoint().x != 0 || manager->brightPoint().y != 0; }));
    }
    for (const Refusal& r : {kDiskFull, kFailingDisk, kStoreFull}) {
      SCOPED_TRACE(r.name);
      const auto files = filesIn(photoFolder());
      const auto names = storedNames();
      {
        Refused refused(r, photoFolder());
        tap(footer()->bottomShotBtn);
        ASSERT_TRUE(waitFor([&] {
          return cameraSettled() && showsNotice(std::string("The photo you just took was not saved (") + r.reason + ").");
        }));
        settleSaves();
      }
      EXPECT_EQ(storedNames(), names);
      EXPECT_EQ(filesIn(photoFolder()), files) << "the refused shot left files behind";
      // The thumbnail shows what is stored: the album's placeholder while nothing is, else the
      // newest stored photo.
      auto newest = h->albumViewController()->latestImage();
      if (names.empty()) {
        EXPECT_FALSE(newest);
        EXPECT_EQ(footer()->bottomAlbumPreviewImage->image(), UIImage::imageNamed("camera_album_empty"));
      } else {
        ASSERT_TRUE(newest);
        EXPECT_EQ(footer()->bottomAlbumPreviewImage->image(), newest);
      }
      EXPECT_TRUE(onHome(camera()->view()));
      noticesGone();
    }
    // Room again: the next shot is stored whole.
    const size_t before = storedPhotos().size();
    tap(footer()->bottomShotBtn);
    ASSERT_TRUE(waitFor([&] { return storedPhotos().size() == before + 1 && cameraSettled(); }));
    settleSaves();
    for (const auto& p : storedPhotos()) EXPECT_TRUE(filesOfRecordExist(*p));
    RunLoop::main().setVirtualClock(true);
    tap(footer()->bottomHomeBtn);
    ASSERT_TRUE(waitFor([&] { return !camera()->view()->superview() && app->window()->takesTouches(); }));
  }
  Photo_v1Ptr pair;
  for (const auto& p : storedPhotos())
    if (p->isHDRPhoto()) pair = p;
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->cofilecount().integerValue(), 2);
}

// ---- the editor ----------------------------------------------------------------------------------

TEST_F(RefusedSaves, AnEditThatCannotBeSavedKeepsTheEditorOpenAndTheOriginalAndSavesOnceThereIsRoom) {
  launch();
  auto h = home();
  storePhoto(60);
  std::string original = *storedNames().begin();
  struct Case {
    bool normalSave;  // off: the edit replaces the opened photo
    Refusal refusal;
  };
  const Case cases[] = {{true, kDiskFull}, {true, kStoreFull}, {false, kReadOnly}, {false, kStoreFull},
                        {false, kFailingDisk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.normalSave ? "new photo, " : "replacing the original, ") + c.refusal.name);
    SettingsModel::getInstance().setBNormalSave(c.normalSave);
    auto editor = editPhoto(original);
    ASSERT_TRUE(editor);
    const auto files = filesIn(photoFolder());
    const auto names = storedNames();
    {
      Refused refused(c.refusal, photoFolder());
      returnAndSave(editor);
      ASSERT_TRUE(waitFor([&] { return showsNotice(notSavedNotice(c.refusal.reason)); }));
      settleSaves();
      wait(0.7);
    }
    // The editor stands with its edits, still unsaved; the original is as it was.
    EXPECT_TRUE(onHome(editor->view()));
    EXPECT_EQ(h->currentWorkView(), WorkViewEditor);
    EXPECT_TRUE(editor->needSave());
    EXPECT_EQ(storedNames(), names);
    EXPECT_EQ(filesIn(photoFolder()), files);
    auto kept = photoNamed(original);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(filesOfRecordExist(*kept));
    EXPECT_TRUE(h->albumViewController()->expiredPhotos().empty());
    noticesGone();

    // Room again: Save stores the edit and the editor closes.
    returnAndSave(editor);
    ASSERT_TRUE(waitFor([&] { return showsNotice("Saved to the album") && !editor->view()->superview(); }));
    settleSaves();
    const auto after = storedNames();
    if (c.normalSave) {
      EXPECT_EQ(after.size(), names.size() + 1);
      EXPECT_TRUE(after.count(original));
    } else {
      // The original's record now names the edit, and the original's files went with the editor.
      EXPECT_EQ(after.size(), names.size());
      EXPECT_FALSE(after.count(original));
      EXPECT_FALSE(fs::exists(ImagePathHelper::fullImagePathOfPhotoNamed(original)));
      for (const auto& n : after)
        if (!names.count(n)) original = n;
    }
    for (const auto& p : storedPhotos()) EXPECT_TRUE(filesOfRecordExist(*p)) << p->filename().value_or("");
    noticesGone();
  }
}

TEST_F(RefusedSaves, ShareFromTheEditorWhoseSaveFailsShowsNoSavedMarkAndBackStillAsks) {
  launch();
  auto h = home();
  storePhoto(90);
  const std::string original = *storedNames().begin();
  auto editor = editPhoto(original);
  ASSERT_TRUE(editor);
  const auto files = filesIn(photoFolder());
  {
    Refused refused(kDiskFull, photoFolder());
    tap(editor->shareAndSaveButton());
    ASSERT_TRUE(waitFor([&] {
      return h->hasShareViewController() && h->shareViewController()->isViewLoaded() &&
             onHome(h->shareViewController()->view()) && showsNotice(notSavedNotice(kDiskFull.reason));
    }));
    settleSaves();
  }
  auto share = h->shareViewController();
  ASSERT_TRUE(waitFor([&] { return share->saveSuccessImageView() != nullptr; }));
  EXPECT_TRUE(share->saveSuccessImageView()->isHidden()) << "a picture that was not saved is marked saved";
  EXPECT_TRUE(editor->needSave());
  EXPECT_EQ(storedNames(), std::set<std::string>{original});
  EXPECT_EQ(filesIn(photoFolder()), files);
  noticesGone();
  // Back from the share screen to the editor: its Back asks before the edits go.
  share->view()->removeFromSuperview();
  tap(editor->returnButton(), 0.5);
  EXPECT_TRUE(editor->saveAlertShown());
  tap(editor->saveAlertView()->viewWithTag(104), 0.5);
  EXPECT_TRUE(onHome(editor->view()));

  // Room again: the share saves first and marks the picture saved.
  tap(editor->shareAndSaveButton());
  ASSERT_TRUE(waitFor([&] {
    return h->hasShareViewController() && h->shareViewController() != share &&
           h->shareViewController()->isViewLoaded() && onHome(h->shareViewController()->view()) &&
           storedPhotos().size() == 2;
  }));
  EXPECT_FALSE(h->shareViewController()->saveSuccessImageView()->isHidden());
  EXPECT_FALSE(editor->needSave());
}

TEST_F(RefusedSaves, AnEditWhoseSystemLibraryCopyIsRefusedSaysTheCopyIsMissing) {
  launch();
  storePhoto(120);
  const std::string original = *storedNames().begin();
  SettingsModel::getInstance().setBSaveToSystemAlbum(true);
  const auto visible = [&] {
    size_t n = 0;
    for (const auto& f : filesIn(library)) n += fs::path(f).filename().string().rfind('.', 0) != 0;
    return n;
  };
  const size_t before = visible();
  for (const Refusal& r : {kDiskFull, kReadOnly}) {
    SCOPED_TRACE(r.name);
    auto editor = editPhoto(original);
    ASSERT_TRUE(editor);
    const size_t stored = storedPhotos().size();
    {
      Refused refused({r.name, r.fileError, AtomicWriteStep::Create, r.reason}, library);
      returnAndSave(editor);
      ASSERT_TRUE(waitFor([&] {
        return showsNotice(std::string("Saved to the album, but the copy to the photo library is missing (") + r.reason +
                           ").") &&
               !editor->view()->superview();
      }));
      settleSaves();
    }
    // The album has the edit; the library has nothing new.
    EXPECT_EQ(storedPhotos().size(), stored + 1);
    EXPECT_EQ(visible(), before);
    noticesGone();
  }
  auto editor = editPhoto(original);
  ASSERT_TRUE(editor);
  returnAndSave(editor);
  ASSERT_TRUE(waitFor([&] { return showsNotice("Saved to the album") && !editor->view()->superview(); }));
  settleSaves();
  EXPECT_EQ(visible(), before + 1);
  SettingsModel::getInstance().setBSaveToSystemAlbum(false);
}

// ---- the collage ---------------------------------------------------------------------------------

TEST_F(RefusedSaves, ACollageThatCannotBeSavedStaysOpenAndSavesOnceThereIsRoom) {
  launch();
  auto h = home();
  tap(h->collageButton);
  ASSERT_TRUE(waitFor([&] { return selector->waiting.load() == 1; }));
  selector->answerCollage(std::vector<UIImagePtr>{ftest::gradientImage(400, 300, 40), ftest::gradientImage(300, 400, 200)});
  auto collage = h->collageController();
  ASSERT_TRUE(waitFor([&] { return onHome(collage->view()) && app->window()->takesTouches(); }));
  wait(1.0);
  const auto saveButton = [&] {
    std::shared_ptr<UIView> save;
    for (auto& v : collage->outlets().saveAlertView->subviews())
      if (v->tag() == 102) save = v;
    return save;
  };
  for (const Refusal& r : {kDiskFull, kStoreFull}) {
    SCOPED_TRACE(r.name);
    const auto files = filesIn(photoFolder());
    {
      Refused refused(r, photoFolder());
      tap(collage->outlets().homeButton, 0.8);
      tap(saveButton());
      ASSERT_TRUE(waitFor([&] { return showsNotice(notSavedNotice(r.reason)); }));
      settleSaves();
      wait(0.8);
    }
    EXPECT_TRUE(onHome(collage->view()));
    EXPECT_EQ(h->currentWorkView(), WorkViewCollage);
    EXPECT_EQ(collage->collageImages().size(), 2u);
    EXPECT_TRUE(collage->modifyImage());
    EXPECT_TRUE(storedPhotos().empty());
    EXPECT_EQ(filesIn(photoFolder()), files);
    noticesGone();
  }
  tap(collage->outlets().homeButton, 0.8);
  tap(saveButton());
  ASSERT_TRUE(waitFor([&] { return storedPhotos().size() == 1 && !collage->view()->superview(); }));
  settleSaves();
  EXPECT_TRUE(filesOfRecordExist(*storedPhotos().front()));
}

// ---- delete --------------------------------------------------------------------------------------

TEST_F(RefusedSaves, ADeleteTheStoreRefusesIsToldAndThePhotosStay) {
  std::vector<DeleteWay> cases;
  auto a = albumWithTwoPhotos(&cases);
  ASSERT_EQ(a->photos().size(), 2u);
  for (const DeleteWay& c : cases) {
    SCOPED_TRACE(c.name);
    const auto names = storedNames();
    const auto files = filesIn(photoFolder());
    auto doomed = a->photos().front();
    const std::string name = doomed->filename().value_or("");
    {
      Refused refused(kStoreFull, photoFolder());
      c.remove(doomed);
      ASSERT_TRUE(waitFor([&] {
        return showsNotice(std::string("The photos could not be deleted (") + kStoreFull.reason + "). They are still in the album.");
      }));
      settleSaves();
    }
    EXPECT_EQ(storedNames(), names);
    EXPECT_EQ(filesIn(photoFolder()), files);
    EXPECT_EQ(a->photos().size(), names.size());
    noticesGone();
    c.remove(a->photos().front());
    settleSaves();
    ASSERT_TRUE(waitFor([&] { return storedNames().size() == names.size() - 1 && !storedNames().count(name); }));
    EXPECT_FALSE(fs::exists(ImagePathHelper::fullImagePathOfPhotoNamed(name)));
  }
}

// A delete whose records are gone but whose files the disk keeps: the photos are deleted as asked,
// and the person learns that the disk still holds their files.
TEST_F(RefusedSaves, ADeleteWhoseFilesTheDiskRefusesToRemoveIsTold) {
  std::vector<DeleteWay> cases;
  auto a = albumWithTwoPhotos(&cases);
  ASSERT_EQ(a->photos().size(), 2u);
  for (const DeleteWay& c : cases) {
    SCOPED_TRACE(c.name);
    auto doomed = a->photos().front();
    const std::string name = doomed->filename().value_or("");
    const std::string full = ImagePathHelper::fullImagePathOfPhotoNamed(name);
    {
      const std::string folder = photoFolder();
      AtomicWriteWatch refused(
          AtomicWriteWatch::Reach::EveryThread,
          [folder](AtomicWriteStep s, const std::string& path) {
            return !(s == AtomicWriteStep::Remove && path.rfind(folder, 0) == 0);
          },
          {{AtomicWriteStep::Remove, EROFS}});
      c.remove(doomed);
      ASSERT_TRUE(waitFor([&] {
        return showsNotice(
            "The photos were deleted, but some of their files could not be removed from the disk (Read-only file "
            "system).");
      }));
      settleSaves();
    }
    EXPECT_FALSE(storedNames().count(name));
    EXPECT_TRUE(fs::exists(full)) << "the refusal was not reached";
    noticesGone();
  }
}

// ---- the legacy take-over ------------------------------------------------------------------------

class RefusedLegacy : public RefusedSaves {
 protected:
  void run(const Refusal& r) {
    if (r.step == AtomicWriteStep::StoreWrite) {
      // The store is there from an earlier start: a disk that refuses its journal's writes refuses
      // the making of a new store as well.
      launch();
      ASSERT_TRUE(waitFor([&] { return home()->notFirstAppear(); }));
      quit();
    }
    writeLegacyAlbum(folder->documents(), 2);
    const auto legacy = filesIn(folder->documents());
    {
      Refused refused(r, photoFolder());
      launch();
      auto h = home();
      ASSERT_TRUE(waitFor([&] {
        return h->notFirstAppear() && !h->migrationHUD() &&
               showsNotice(std::string("Some photos of the earlier album could not be moved yet (") + r.reason +
                           "). They stay where they are and will be tried again at the next start.");
      }));
      settleSaves();
    }
    EXPECT_TRUE(storedPhotos().empty());
    // The legacy album is as it was; the photo folder holds nothing of the attempt.
    for (const auto& f : legacy) EXPECT_TRUE(fs::exists(folder->documents() + "/" + f)) << f;
    EXPECT_TRUE(filesIn(photoFolder()).empty());
    quit();
    launch();
    ASSERT_TRUE(waitFor([&] { return storedPhotos().size() == 2 && !home()->migrationHUD(); }));
    for (const auto& p : storedPhotos()) EXPECT_TRUE(filesOfRecordExist(*p));
    EXPECT_FALSE(showsNotice(std::string("Some photos of the earlier album could not be moved yet (") + r.reason +
                             "). They stay where they are and will be tried again at the next start."));
  }
};

TEST_F(RefusedLegacy, ALinkThatCannotBeFlushedIsToldAndTriedAgainAtTheNextStart) {
  run({"disk full on the folder's flush", ENOSPC, AtomicWriteStep::SyncFolder, "No space left on device"});
}

TEST_F(RefusedLegacy, ARecordTheStoreRefusesIsToldAndTriedAgainAtTheNextStart) { run(kStoreFull); }

// A start whose photo database cannot make its index (the disk is full): the take-over of the old
// album tells why in the system's words, takes nothing and leaves the old album as it was; the
// next start, with room on the disk, takes it over.
TEST_F(RefusedLegacy, AStartWithoutItsStoreTellsWhyTheOldAlbumWaits) {
  launch();  // the store of an earlier start
  ASSERT_TRUE(waitFor([&] { return home()->notFirstAppear(); }));
  quit();
  writeLegacyAlbum(folder->documents(), 2);
  const std::string docs = folder->documents();
  std::set<std::string> legacy;
  for (const auto& f : filesIn(docs))
    if (f.rfind("CoreDataAlbum", 0) != 0) legacy.insert(f);
  {
    AtomicWriteWatch watch(
        AtomicWriteWatch::Reach::EveryThread,
        [shm = docs + "/CoreDataAlbum.CDAStore-shm"](AtomicWriteStep s, const std::string& path) {
          return !(s == AtomicWriteStep::StoreOpen && path == shm);
        },
        {{AtomicWriteStep::StoreOpen, ENOSPC}});
    launch();
    auto h = home();
    ASSERT_TRUE(waitFor([&] {
      return h->notFirstAppear() && !h->migrationHUD() &&
             showsNotice("Some photos of the earlier album could not be moved yet (No space left on device). They stay "
                         "where they are and will be tried again at the next start.");
    })) << testing::PrintToString(notices());
    settleSaves();
  }
  EXPECT_TRUE(storedPhotos().empty());
  for (const auto& f : legacy) EXPECT_TRUE(fs::exists(docs + "/" + f)) << f;
  EXPECT_TRUE(filesIn(photoFolder()).empty());
  quit();
  launch();
  ASSERT_TRUE(waitFor([&] { return storedPhotos().size() == 2 && !home()->migrationHUD(); }));
  for (const auto& p : storedPhotos()) EXPECT_TRUE(filesOfRecordExist(*p));
}

// Old files the disk will not remove (a read-only legacy folder): the photos are taken over at the
// first start, which tells once that the old files stay; the next start takes nothing over again
// and says nothing; once the disk allows it, the old files go.
TEST_F(RefusedLegacy, OldFilesTheDiskKeepsAreToldOnceAndThePhotosAreTakenOverOnce) {
  writeLegacyAlbum(folder->documents(), 2);
  const std::string documents = folder->documents();
  const std::string notice =
      "The photos of the earlier album are in the album, but some of its old files could not be removed from the "
      "disk (Read-only file system). They stay where they are.";
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    {
      std::optional<AtomicWriteWatch> watch;
      if (start < 2)
        watch.emplace(
            AtomicWriteWatch::Reach::EveryThread,
            [photos = photoFolder(), documents](AtomicWriteStep s, const std::string& path) {
              return !(s == AtomicWriteStep::Remove && path.rfind(documents, 0) == 0 && path.rfind(photos, 0) != 0);
            },
            std::vector<AtomicWriteWatch::Refusal>{{AtomicWriteStep::Remove, EROFS}});
      launch();
      auto h = home();
      ASSERT_TRUE(waitFor([&] { return h->notFirstAppear() && !h->migrationHUD(); }));
      settleSaves();
      if (start == 0) ASSERT_TRUE(waitFor([&] { return showsNotice(notice); })) << testing::PrintToString(notices());
      else EXPECT_FALSE(showsNotice(notice));
    }
    EXPECT_EQ(storedPhotos().size(), 2u);
    for (const auto& p : storedPhotos()) EXPECT_TRUE(filesOfRecordExist(*p));
    EXPECT_EQ(!filesIn(documents + "/images").empty(), start < 2);
    quit();
  }
}

// An old album of one photo and one HDR pair whose old files the disk keeps in part: the first
// start takes both over and tells that old files stay; later starts take nothing over again (not
// the exposure a half-done removal left as a photo of its own either) and say nothing; once the
// disk allows it, the old files go, and at the start after that the index and its folders.
class RefusedLegacyPair : public RefusedSaves {
 protected:
  void writeAlbum() {
    const std::string docs = folder->documents();
    for (const char* f : {"images", "middleImages", "smallImages", "pairimages", "middlePairImages", "smallPairImages"})
      fs::create_directories(docs + "/" + f);
    auto jpeg = [](int w, int h, uint8_t blue) { return *UIImageJPEGRepresentation(ftest::gradientImage(w, h, blue), 0.9); };
    const struct {
      const char* folder;
      const char* name;
      int w;
      uint8_t blue;
    } files[] = {{"images", "photo.jpg", 320, 30},       {"middleImages", "photo.jpg", 160, 30},
                 {"smallImages", "photo.jpg", 80, 30},   {"images", "pair.jpg", 320, 120},
                 {"middleImages", "pair.jpg", 160, 120}, {"smallImages", "pair.jpg", 80, 120},
                 {"pairimages", "pair.jpg", 320, 220},   {"middlePairImages", "pair.jpg", 160, 220},
                 {"smallPairImages", "pair.jpg", 80, 220}};
    for (const auto& f : files)
      ASSERT_TRUE(writeDataToFile(jpeg(f.w, f.w * 3 / 4, f.blue), docs + "/" + f.folder + "/" + f.name, false));
    Dictionary index{{"count", Value(2)},
                     {"fileName0", Value("photo.jpg")}, {"fileType0", Value(0)}, {"date0", Value(400000000.0)},
                     {"fileName1", Value("pair.jpg")},  {"fileType1", Value(1)}, {"date1", Value(400086400.0)}};
    ASSERT_TRUE(writePropertyListFile(Value(index), docs + "/album.plist", true));
  }
  // `kept`: the old file whose removal the disk refuses during the first two starts.
  void run(const std::string& kept, int error) {
    writeAlbum();
    const std::string docs = folder->documents();
    const std::string notice =
        "The photos of the earlier album are in the album, but some of its old files could not be removed from the "
        "disk (" + std::string(std::strerror(error)) + "). They stay where they are.";
    for (int start = 0; start < 4; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      {
        std::optional<AtomicWriteWatch> watch;
        if (start < 2)
          watch.emplace(
              AtomicWriteWatch::Reach::EveryThread,
              [refused = docs + "/" + kept](AtomicWriteStep s, const std::string& path) {
                return !(s == AtomicWriteStep::Remove && path == refused);
              },
              std::vector<AtomicWriteWatch::Refusal>{{AtomicWriteStep::Remove, error}});
        launch();
        auto h = home();
        ASSERT_TRUE(waitFor([&] { return h->notFirstAppear() && !h->migrationHUD(); }));
        settleSaves();
        if (start == 0) ASSERT_TRUE(waitFor([&] { return showsNotice(notice); })) << testing::PrintToString(notices());
        else EXPECT_EQ(notices(), std::vector<std::string>{});
      }
      const auto photos = storedPhotos();
      ASSERT_EQ(photos.size(), 2u) << testing::PrintToString(storedNames());
      int exposures = 0;
      for (const auto& p : photos) {
        EXPECT_TRUE(filesOfRecordExist(*p));
        exposures += std::max(1, static_cast<int>(p->cofilecount().integerValue()));
      }
      EXPECT_EQ(exposures, 3);
      EXPECT_EQ(fs::exists(docs + "/" + kept), start < 2);
      const auto left = filesIn(docs);
      for (const auto& f : left)
        EXPECT_TRUE(f == "CoreDataAlbum.CDAStore" || f.rfind("CoreDataAlbum.CDAStore-", 0) == 0 ||
                    f.rfind("PhotoLibrary/", 0) == 0 || (start < 3 && f == "album.plist") ||
                    (start < 2 && fs::path(f).filename() == fs::path(kept).filename()))
            << "left on the disk: " << f;
      quit();
    }
    for (const char* f : {"album.plist", "images", "middleImages", "smallImages", "pairimages", "middlePairImages",
                          "smallPairImages"})
      EXPECT_FALSE(fs::exists(docs + "/" + f)) << f;
  }
};

TEST_F(RefusedLegacyPair, ThePartnersExposureKeptOnAFullDiskIsNotTakenOverAgain) {
  run("pairimages/pair.jpg", ENOSPC);
}

TEST_F(RefusedLegacyPair, TheFrontExposureKeptByAFailingDiskIsNotTakenOverAgain) { run("images/pair.jpg", EIO); }

TEST_F(RefusedLegacyPair, AThumbnailTheDiskKeepsIsRemovedAtALaterStart) { run("smallPairImages/pair.jpg", EIO); }

TEST_F(RefusedLegacyPair, AScreenPictureTheDiskKeepsIsRemovedAtALaterStart) { run("middleImages/photo.jpg", ENOSPC); }
