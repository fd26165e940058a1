// The selection tray (limits, notices, delete, done) and the image selector's hand-over of one
// or several photos to a waiting caller.
#include <atomic>
#include <chrono>
#include <thread>

#include "app/album/ImageSelectorViewController.h"
#include "app/album/MultipleImageSelectedViewController.h"
#include "day_album_support.h"
#include "platform/ui/host.h"

using namespace platform;

namespace {

class TrayRecorder : public MultipleImageSelectedViewControllerDelegate {
 public:
  void multipleImageSelectedViewControllerEndImageSelectionWithArray(
      MultipleImageSelectedViewController&, const std::vector<SelectionEntryPtr>& entries) override {
    ended.push_back(entries);
  }
  std::vector<std::vector<SelectionEntryPtr>> ended;
};

std::string localized(const std::string& key, int n) {
  char buf[256];
  std::snprintf(buf, sizeof buf, NSLocalizedString(key).c_str(), n);
  return buf;
}

SelectionEntryPtr libraryEntry(int w, int h, uint8_t blue) {
  MediaInfo info;
  info[UIImagePickerControllerOriginalImage] = ftest::gradientImage(w, h, blue);
  info[UIImagePickerControllerMediaType] = std::string("public.image");
  return std::make_shared<SelectionEntry>(info);
}

class Tray : public atest::AlbumFixture {
 protected:
  void SetUp() override {
    AlbumFixture::SetUp();
    tray = std::make_shared<MultipleImageSelectedViewController>();
    tray->setDelegate(&recorder);
    window->addSubview(tray->view());
    tray->view()->setFrame(CGRectMake(0, 392, 320, 132));
  }
  void TearDown() override {
    tray.reset();
    AlbumFixture::TearDown();
  }
  bool noticeWithText(const std::string& text) {
    return RunLoop::main().runUntil(
        [&] {
          for (const auto& n : notices())
            if (n == text) return true;
          return false;
        },
        5);
  }
  void waitForDeleteToEnd() {
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !tray->isDeleting(); }, 10));
  }
  std::shared_ptr<UIButton> deleteButton(int tag) {
    return std::dynamic_pointer_cast<UIButton>(tray->imageScrollView->viewWithTag(tag));
  }
  TrayRecorder recorder;
  std::shared_ptr<MultipleImageSelectedViewController> tray;
};

struct LimitCase {
  int setMax, readMax;
  int setMin, readMin;
  const char* doneImage;
};

TEST_F(Tray, LimitsReadBackWithinTheirRangeAndTheDoneButtonFollowsTheMaximum) {
  const LimitCase cases[] = {
      {0, 30, 0, 1, "collage_addPhoto_btn_complete_default.png"},
      {31, 30, -3, 1, "collage_addPhoto_btn_complete_default.png"},
      {30, 30, 2, 2, "collage_addPhoto_btn_complete_default.png"},
      {29, 29, 1, 1, "collage_addPhoto_btn_start_default.png"},
      {9, 9, 2, 2, "collage_addPhoto_btn_start_default.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setMax);
    tray->setMaxSelectCount(c.setMax);
    tray->setMinSelectCount(c.setMin);
    EXPECT_EQ(tray->maxSelectCount(), c.readMax);
    EXPECT_EQ(tray->minSelectCount(), c.readMin);
    tray->refreshTipBar();
    EXPECT_EQ(tray->buttonDone->imageForState(UIControlStateNormal), UIImage::imageNamed(c.doneImage));
    char tip[64];
    std::snprintf(tip, sizeof tip, "当前选中%d张(最多%d张)", 0, c.readMax);
    EXPECT_EQ(tray->tipLabel->text(), tip);
  }
}

TEST_F(Tray, AFullTrayAndTooFewPhotosAreRefusedWithTheirNotices) {
  tray->setMaxSelectCount(9);
  tray->setMinSelectCount(2);
  ASSERT_TRUE(tray->addImageInfo(libraryEntry(60, 40, 1)));
  tray->doneTapped();
  EXPECT_TRUE(noticeWithText(localized("MinSelection", 2)));
  EXPECT_TRUE(recorder.ended.empty());
  EXPECT_EQ(tray->entries().size(), 1u);
  for (int i = 1; i < 9; ++i) ASSERT_TRUE(tray->addImageInfo(libraryEntry(60, 40, static_cast<uint8_t>(i * 20))));
  EXPECT_FALSE(tray->addImageInfo(libraryEntry(60, 40, 250)));
  EXPECT_TRUE(noticeWithText(localized("MaxSelection", 9)));
  EXPECT_EQ(tray->entries().size(), 9u);
  // The strip scrolls so the newest slot is in view.
  EXPECT_DOUBLE_EQ(tray->imageScrollView->contentSize().width, 9 * 88);
}

TEST_F(Tray, DoneHandsOverEveryEntryWithItsFullScreenPictureMade) {
  std::vector<SelectionEntryPtr> added;
  for (int i = 0; i < 6; ++i) {
    added.push_back(libraryEntry(1600, 1200, static_cast<uint8_t>(i * 40)));
    ASSERT_TRUE(tray->addImageInfo(added.back()));
  }
  tray->doneTapped();
  ASSERT_EQ(recorder.ended.size(), 1u);
  ASSERT_EQ(recorder.ended[0], added);
  for (const auto& e : recorder.ended[0]) {
    auto full = e->image(kUIImagePickerControllerFullScreenImage);
    ASSERT_TRUE(full) << "every background task was waited for, not only the last";
    EXPECT_LE(std::max(full->size().width, full->size().height), 750);
    EXPECT_TRUE(e->image(kUIImagePickerControllerThumbnailImage));
  }
  EXPECT_TRUE(tray->entries().empty());
  EXPECT_FALSE(tray->buttonDone->isEnabled());
}

TEST_F(Tray, DeletingASlotMovesTheOthersLeftAndASecondTapDuringTheFadeDoesNothing) {
  std::vector<SelectionEntryPtr> added;
  for (int i = 0; i < 3; ++i) {
    added.push_back(libraryEntry(60, 40, static_cast<uint8_t>(i * 80)));
    ASSERT_TRUE(tray->addImageInfo(added.back(), false));
  }
  auto second = tray->imageScrollView->viewWithTag(2), third = tray->imageScrollView->viewWithTag(3);
  deleteButton(40)->sendActionsForControlEvents(UIControlEventTouchUpInside);
  // While the first slot fades, the user taps the second slot's delete button.
  ASSERT_TRUE(tray->isDeleting());
  deleteButton(41)->sendActionsForControlEvents(UIControlEventTouchUpInside);
  waitForDeleteToEnd();
  EXPECT_EQ(tray->entries(), (std::vector<SelectionEntryPtr>{added[1], added[2]}));
  EXPECT_EQ(second->tag(), 1);
  EXPECT_EQ(third->tag(), 2);
  EXPECT_EQ(second->frame(), MultipleImageSelectedViewController::frameOfThumbAtIndex(0));
  EXPECT_EQ(third->frame(), MultipleImageSelectedViewController::frameOfThumbAtIndex(1));
  EXPECT_DOUBLE_EQ(second->frame().origin.x, 3);
  EXPECT_DOUBLE_EQ(third->frame().origin.x, 91);
  // The moved slots keep working under their new numbers.
  deleteButton(41)->sendActionsForControlEvents(UIControlEventTouchUpInside);
  waitForDeleteToEnd();
  EXPECT_EQ(tray->entries(), (std::vector<SelectionEntryPtr>{added[1]}));
  EXPECT_EQ(tray->imageScrollView->viewWithTag(1), second);
  EXPECT_TRUE(tray->buttonDone->isEnabled());
}

class TrayOverAlbum : public atest::DayAlbumFixture {
 protected:
  bool noticeWithKey(const std::string& key) {
    return RunLoop::main().runUntil([&] { return noticeShown(key); }, 5);
  }
  Photo_v1Ptr listed(int section, int index) {
    return std::dynamic_pointer_cast<Photo_v1>(
        album->fetchedResultsController()->sections()[static_cast<size_t>(section)].objects[static_cast<size_t>(index)]);
  }
};

TEST_F(TrayOverAlbum, AlbumPicksCarryTheirPicturesAndAPhotoWithoutAPictureIsRefused) {
  auto tray = std::make_shared<MultipleImageSelectedViewController>();
  window->addSubview(tray->view());
  auto readable = std::make_shared<SelectionEntry>();
  readable->setPhoto(listed(0, 0));
  ASSERT_TRUE(tray->addImageInfo(readable));
  for (const char* key : {UIImagePickerControllerOriginalImage, kUIImagePickerControllerFullScreenImage,
                          kUIImagePickerControllerThumbnailImage, kUIImagePickerControllerObscureImage})
    EXPECT_TRUE(readable->image(key)) << key;

  // Its files are gone (removed behind the album's back): nothing enters the tray.
  auto gone = listed(1, 1);
  for (const auto& f : filesOf(*gone->filename(), 1)) std::filesystem::remove(f);
  auto unreadable = std::make_shared<SelectionEntry>();
  unreadable->setPhoto(gone);
  EXPECT_FALSE(tray->addImageInfo(unreadable));
  EXPECT_TRUE(noticeWithKey("ImportError"));
  EXPECT_EQ(tray->entries(), std::vector<SelectionEntryPtr>{readable});
  EXPECT_FALSE(unreadable->has(UIImagePickerControllerOriginalImage));
  EXPECT_FALSE(unreadable->has(kUIImagePickerControllerThumbnailImage));

  // A library pick without any picture is refused the same way.
  MediaInfo empty;
  empty[UIImagePickerControllerMediaType] = std::string("public.image");
  EXPECT_FALSE(tray->addImageInfo(std::make_shared<SelectionEntry>(empty)));
  EXPECT_EQ(tray->entries().size(), 1u);
}

// The selector over the filled album, with one tall photo (3000 x 6000) as its newest.
class Selector : public atest::DayAlbumFixture {
 protected:
  void SetUp() override {
    DayAlbumFixture::SetUp();
    const double newest = 1796904000 + 7200;
    Date date = Date::dateWithTimeIntervalSince1970(newest);
    tall = addRecord(date, 1, 3000, 6000);
    // Its full picture really is that large.
    ASSERT_TRUE(album_files::writeJPEG(ftest::gradientImage(3000, 6000, 5), 0.5,
                                       ImagePathHelper::fullImagePathOfPhotoNamed(tall)));
    ASSERT_TRUE(ctx->save(nullptr));
    selector = std::make_shared<ImageSelectorViewController>("ImageSelectorViewController", ctx);
  }
  void TearDown() override {
    if (selector && selector->isViewLoaded()) selector->view()->removeFromSuperview();
    selector.reset();
    DayAlbumFixture::TearDown();
  }
  // A request as the home screen makes it: taken, shown.
  void show() {
    ASSERT_TRUE(selector->beginRequest());
    window->addSubview(selector->view());
    selector->viewWillAppear(false);
    selector->viewDidAppear(false);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return selector->albumController() != nullptr; }, 10));
    settleUI();
  }
  // The request answered: the selector leaves and is free again.
  void exit() {
    selector->selectorExitAnimation();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !selector->requestOpen(); }, 10));
  }
  void settleUI() { RunLoop::main().runUntil([] { return false; }, 0.5); }
  Photo_v1Ptr listed(int section, int index) {
    return std::dynamic_pointer_cast<Photo_v1>(
        selector->albumController()->sections()[static_cast<size_t>(section)].objects[static_cast<size_t>(index)]);
  }
  void pick(int section, int index) {
    AlbumCellViewController row;
    selector->albumCellViewControllerSelectImageAtCDFetchedResultsIndexPath(row, NSIndexPath{section, index});
  }
  // Runs a blocking getter on a thread of its own, as the home screen does.
  template <class T>
  struct Waiting {
    std::thread thread;
    std::atomic<bool> done{false};
    T value{};
    ~Waiting() {
      if (thread.joinable()) thread.join();
    }
  };
  template <class T, class F>
  void start(Waiting<T>& w, F getter) {
    w.thread = std::thread([&w, getter] {
      w.value = getter();
      w.done = true;
    });
  }
  template <class T>
  bool finished(Waiting<T>& w, double limit = 10) {
    return RunLoop::main().runUntil([&] { return w.done.load(); }, limit);
  }
  std::string tall;
  std::shared_ptr<ImageSelectorViewController> selector;
};

TEST_F(Selector, SingleModeHandsOverTheTappedPhotoAndTheSizeCheckDependsOnTheCaller) {
  show();
  EXPECT_TRUE(selector->bIsFavSelected());
  EXPECT_DOUBLE_EQ(selector->photoTableView->alpha(), 1);
  // The newest listed photo is the tall one: the editor takes it, the collage does not.
  ASSERT_EQ(*listed(0, 0)->filename(), tall);
  Waiting<ExtImagePtr> forCollage;
  selector->setCollage(true);
  start(forCollage, [this] { return selector->selectedImage(); });
  pick(0, 0);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return noticeShown("ImageTooLarge"); }, 10));
  EXPECT_FALSE(finished(forCollage, 1)) << "a refused pick does not end the selection";
  // The same photo for a collage cell is refused, a smaller one is taken.
  pick(0, 2);
  ASSERT_TRUE(finished(forCollage));
  ASSERT_TRUE(forCollage.value);
  EXPECT_EQ(atest::jpegOf(forCollage.value->fullImage()),
            atest::jpegOf(ImagePathHelper::fullImageOfPhto(listed(0, 2).get())));

  exit();
  selector->setCollage(false);
  selector->setSelectedImage(nullptr);
  show();
  Waiting<ExtImagePtr> forEditor;
  start(forEditor, [this] { return selector->selectedImage(); });
  pick(0, 0);
  ASSERT_TRUE(finished(forEditor, 30));
  ASSERT_TRUE(forEditor.value);
  EXPECT_EQ(ftest::pixelHeight(forEditor.value->fullImage()), 6000);
  EXPECT_LE(std::max(forEditor.value->fullscreenImage()->size().width,
                     forEditor.value->fullscreenImage()->size().height), 750);

  // Cancel hands over nothing.
  exit();
  show();
  Waiting<ExtImagePtr> cancelled;
  start(cancelled, [this] { return selector->selectedImage(); });
  selector->cancelTapped();
  ASSERT_TRUE(finished(cancelled));
  EXPECT_FALSE(cancelled.value);
}

// A request is answered by its one selection: a second pick within the first one's moment and a
// Cancel after it change nothing, a second getter of the same request gets nothing, and the next
// request waits for its own selection. The chosen photo's spinner is the only one, and it goes
// with the exit.
TEST_F(Selector, OneSelectionAnswersItsRequestAndLaterEndsChangeNothing) {
  const auto spinners = [&] {
    int n = 0;
    for (const auto& v : selector->view()->subviews())
      if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(v); hud && hud->isShowing()) ++n;
    return n;
  };
  show();
  Waiting<ExtImagePtr> first;
  start(first, [this] { return selector->selectedImage(); });
  pick(0, 1);
  pick(0, 2);
  ASSERT_TRUE(finished(first, 30));
  selector->cancelTapped();
  ASSERT_TRUE(first.value);
  EXPECT_EQ(atest::jpegOf(first.value->fullImage()), atest::jpegOf(ImagePathHelper::fullImageOfPhto(listed(0, 1).get())));
  settleUI();
  EXPECT_EQ(spinners(), 1);
  Waiting<ExtImagePtr> again;
  start(again, [this] { return selector->selectedImage(); });
  ASSERT_TRUE(finished(again));
  EXPECT_FALSE(again.value);
  EXPECT_FALSE(selector->beginRequest()) << "a second request while this one is open";

  exit();
  EXPECT_EQ(spinners(), 0);
  show();
  Waiting<ExtImagePtr> next;
  start(next, [this] { return selector->selectedImage(); });
  EXPECT_FALSE(finished(next, 1)) << "answered by an end left over from the last request";
  selector->cancelTapped();
  ASSERT_TRUE(finished(next));
  EXPECT_FALSE(next.value);
}

// Taken off the screen with its selection open (the screen under it went away), the selector ends
// the request with nothing; it is free again once its exit has run.
TEST_F(Selector, ASelectorTakenOffTheScreenEndsItsRequestWithNothing) {
  show();
  Waiting<ExtImagePtr> waiting;
  start(waiting, [this] { return selector->selectedImage(); });
  selector->view()->removeFromSuperview();
  ASSERT_TRUE(finished(waiting));
  EXPECT_FALSE(waiting.value);
  EXPECT_FALSE(selector->beginRequest());
  exit();
  EXPECT_TRUE(selector->beginRequest());
}

TEST_F(Selector, MultipleModeCollectsInTheTrayAndHandsTheCollageItsPictures) {
  selector->setBMutipleMode(true);
  selector->setBClearPreviousSelection(true);
  selector->setMaxSeletedCount(9, 2);
  show();
  auto tray = selector->multiImageSelectedController();
  EXPECT_EQ(tray->view()->superview(), selector->view().get());
  EXPECT_EQ(tray->view()->frame(), CGRectMake(0, 392, 320, 132));
  // The list leaves HDR sets out here.
  for (const auto& o : selector->albumController()->fetchedObjects())
    EXPECT_FALSE(std::dynamic_pointer_cast<Photo_v1>(o)->isHDRPhoto());

  Waiting<std::optional<std::vector<UIImagePtr>>> result;
  start(result, [this] { return selector->selectedImagesForCollage(); });
  pick(0, 0);  // 6000 high: refused by the tray
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return noticeShown("ImageTooLarge"); }, 10));
  EXPECT_TRUE(tray->entries().empty());
  pick(0, 1);
  tray->doneTapped();
  EXPECT_FALSE(finished(result, 1)) << "one photo is too few";
  pick(1, 0);
  tray->doneTapped();
  ASSERT_TRUE(finished(result, 30));
  ASSERT_TRUE(result.value);
  ASSERT_EQ(result.value->size(), 2u);
  EXPECT_EQ(atest::jpegOf((*result.value)[0]),
            atest::jpegOf(ImagePathHelper::fullScreenImageOfPhoto(listed(0, 1).get())));
}

TEST_F(Selector, PreFilledPicturesTooLongForTheCollageAreLeftOutAndCancelGivesNothing) {
  selector->setBMutipleMode(true);
  selector->setSelectedImagesWithFullscreenImages({ftest::gradientImage(300, 90, 1), ftest::gradientImage(60, 40, 2)});
  show();
  auto tray = selector->multiImageSelectedController();
  ASSERT_EQ(tray->entries().size(), 2u);
  Waiting<std::optional<std::vector<UIImagePtr>>> result;
  start(result, [this] { return selector->selectedImagesForCollage(); });
  tray->doneTapped();
  ASSERT_TRUE(finished(result));
  ASSERT_TRUE(result.value);
  ASSERT_EQ(result.value->size(), 1u);
  EXPECT_EQ(ftest::pixelWidth((*result.value)[0]), 60);

  exit();
  show();
  Waiting<std::optional<std::vector<UIImagePtr>>> cancelled;
  start(cancelled, [this] { return selector->selectedImagesForCollage(); });
  selector->cancelTapped();
  ASSERT_TRUE(finished(cancelled));
  EXPECT_FALSE(cancelled.value);
}

class EmptySelector : public atest::AlbumFixture {};

// An empty album: the selector opens on the library. The album tab then says why it shows no photo
// instead of a blank page, and its Cancel lies where the library's own Cancel lies, so a finger
// finds it at one place on both tabs.
TEST_F(EmptySelector, AnEmptyAlbumOpensOnTheLibraryAndItsTabSaysWhyWithCancelInPlace) {
  HeadlessHost host(CGSizeMake(320, 568), 1.0, true);
  host.attachWindow(window);
  window->makeKeyAndVisible();  // notices go to the key window
  auto selector = std::make_shared<ImageSelectorViewController>("ImageSelectorViewController", ctx);
  ASSERT_TRUE(selector->beginRequest());
  window->addSubview(selector->view());
  selector->viewWillAppear(false);
  selector->viewDidAppear(false);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !selector->bIsFavSelected(); }, 10));
  // The library fades in over the album tab, holding the touches until it has.
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] { return selector->imagePicker()->view()->alpha() == 1 && window->takesTouches(); }, 10));
  EXPECT_DOUBLE_EQ(selector->photoTableView->alpha(), 0);
  EXPECT_FALSE(selector->buttonAlbum->isEnabled());
  EXPECT_TRUE(selector->buttonFavorite->isEnabled());
  auto* bar = selector->imagePicker()->navigationBar();
  const CGRect libraryCancel = bar->convertRect(bar->rightButtonRect(), static_cast<const UIView*>(nullptr));
  const CGPoint cancelAt = CGPointMake(CGRectGetMidX(libraryCancel), CGRectGetMidY(libraryCancel));

  // Each selection is awaited on a thread of its own, as the home screen does; a tap at the one
  // Cancel place ends it with nothing.
  auto cancelledAt = [&](const char* tab) {
    SCOPED_TRACE(tab);
    std::atomic<bool> done{false};
    ExtImagePtr picked = std::make_shared<ExtImage>(nullptr, nullptr, Dictionary());
    std::thread waiter([&] {
      picked = selector->selectedImage();
      done = true;
    });
    host.tap(cancelAt);
    // The waiting thread runs in real time, whatever the screen's clock.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < end) RunLoop::main().runUntil([&] { return done.load(); }, 0.05);
    const bool ended = done;
    if (!ended) selector->cancelTapped();
    waiter.join();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(picked);
  };

  host.tapView(selector->buttonFavorite);
  host.wait(0.5);
  ASSERT_TRUE(selector->bIsFavSelected());
  auto label = selector->emptyAlbumLabel;
  ASSERT_TRUE(label);
  EXPECT_FALSE(label->isHidden());
  EXPECT_EQ(label->window(), window.get());
  EXPECT_EQ(label->text(), NSLocalizedString("AlbumEmpty"));
  const CGRect at = label->convertRect(label->bounds(), static_cast<const UIView*>(nullptr));
  EXPECT_LE(sizeWithFont(label->text(), label->font(), CGSizeMake(at.size.width, 1e6)).height, at.size.height)
      << "the message is cut";
  int lit = 0;
  for (double y = at.origin.y; y < CGRectGetMaxY(at); y += 1)
    for (double x = at.origin.x; x < CGRectGetMaxX(at); x += 1) lit += (host.pixelAt(x, y) & 0xFF) > 150;
  EXPECT_GT(lit, 300) << "a blank page";
  const CGRect ownCancel =
      selector->buttonCancel->convertRect(selector->buttonCancel->bounds(), static_cast<const UIView*>(nullptr));
  EXPECT_TRUE(CGRectEqualToRect(ownCancel, libraryCancel));
  std::filesystem::create_directories(VORANDEL_SCREENSHOTS);
  EXPECT_TRUE(host.screenshot(std::string(VORANDEL_SCREENSHOTS) + "/selector-empty-album.png"));
  cancelledAt("album tab");

  // That request is over: the selector leaves, and the next request shows it again.
  selector->selectorExitAnimation();
  host.wait(0.7);
  ASSERT_FALSE(selector->view()->superview());
  ASSERT_TRUE(selector->beginRequest());
  window->addSubview(selector->view());
  host.wait(0.5);
  host.tapView(selector->buttonAlbum);
  host.wait(0.5);
  EXPECT_TRUE(label->isHidden());
  cancelledAt("library tab");

  // A first photo arrives while the album tab is shown: the message gives way to it, under a day
  // header that counts one photo. (Saved in real time, its notice shown and gone.)
  host.tapView(selector->buttonFavorite);
  host.wait(0.5);
  RunLoop::main().setVirtualClock(false);
  auto photo = std::make_shared<ExtImage>(ftest::gradientImage(160, 120, 90), nullptr, Dictionary());
  onBackground([&] { album->syncSaveImage(photo, false, false, nullptr); });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !notices().empty(); }, 10));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return notices().empty(); }, 30));
  RunLoop::main().setVirtualClock(true);
  host.wait(0.5);
  EXPECT_TRUE(label->isHidden());
  std::vector<std::string> counts;
  std::function<void(const UIView&)> walk = [&](const UIView& v) {
    if (auto* l = dynamic_cast<const UILabel*>(&v); l && !l->isHidden() && l->text().find("photo") != std::string::npos)
      counts.push_back(l->text());
    for (const auto& sub : v.subviews()) walk(*sub);
  };
  walk(*selector->photoTableView);
  EXPECT_EQ(counts, std::vector<std::string>{"1 photo"});
  selector->view()->removeFromSuperview();
}

}  // namespace
