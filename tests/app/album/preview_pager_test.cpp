// The album's full-screen preview on the headless host over a real store: photos saved and
// imported through the album (JPEG files with Exif, some with positions, HDR sets), opened at a
// record, paged by swiping, zoomed, copied, handed to the editor, the share screen and the
// collage, exported and deleted; and the pager's cache of nearby pictures after a reload.
#include "album_test_support.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "app/album/AlbumPreViewViewController.h"
#include "app/album/PhotoPreViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/share/ShareViewController.h"
#include "platform/assets/ImageMetadata.h"
#include "platform/foundation/Bundle.h"
#include "platform/system/Device.h"
#include "platform/ui/alert.h"
#include "platform/ui/host.h"

using namespace platform;
using atest::exists;
using atest::lib;

namespace {

// The home screen's side of the album: opens the screen each hand-off asks for with what it got.
class HandOffHost : public AlbumViewControllerDelegate {
 public:
  void albumViewControllerEditImage(AlbumViewController*, const ExtImagePtr& image) override {
    edits.push_back(image);
    editor = std::make_shared<ImageEditViewController>(ImageEditViewController::nibNameForScreen(true));
    editor->setSelectedExtImage(image);
    window->addSubview(editor->view());
  }
  void albumViewControllerShareImage(AlbumViewController*, const ExtImagePtr& image) override {
    shares.push_back(image);
    share = std::make_shared<ShareViewController>(ShareViewController::nibNameForTallScreen(true));
    share->setPreShareImage(image->fullImage());
    share->setIsFromAlbum(true);
    window->addSubview(share->view());
  }
  void albumViewControllerCollage(AlbumViewController*, const ExtImagePtr& image) override {
    // The home screen goes on to the image selector for the other pictures of the collage.
    collages.push_back(image);
  }
  UIWindow* window = nullptr;
  std::vector<ExtImagePtr> edits, shares, collages;
  std::shared_ptr<ImageEditViewController> editor;
  std::shared_ptr<ShareViewController> share;
};

class PreviewPager : public atest::AlbumFixture {
 protected:
  void SetUp() override {
    AlbumFixture::SetUp();
    handOffs.window = window.get();
    album->setAlbumDelegate(&handOffs);
    UIPasteboard::generalPasteboard().setDataForPasteboardType(Data(), "public.png");
    UIMenuController::sharedMenuController().reset();
  }
  void TearDown() override {
    if (host) host->wait(1);
    RunLoop::main().setVirtualClock(false);
    for (auto v : {handOffs.editor ? handOffs.editor->view() : nullptr,
                   handOffs.share ? handOffs.share->view() : nullptr})
      if (v) v->removeFromSuperview();
    handOffs = HandOffHost();
    UIMenuController::sharedMenuController().reset();
    album->setAlbumDelegate(nullptr);
    AlbumFixture::TearDown();
    host.reset();
  }

  // A camera-like photo of w x h saved through the album, with Exif and an optional position.
  void savePhoto(int w, int h, uint8_t blue, std::optional<Dictionary> gps = std::nullopt) {
    Dictionary meta{{"{Exif}", Value(Dictionary{{"ExposureTime", Value(1.0 / 60)}, {"FNumber", Value(2.4)}})},
                    {"{TIFF}", Value(Dictionary{{"Model", Value("Vorandel One")}})}};
    if (gps) meta.set("{GPS}", Value(*gps));
    auto image = std::make_shared<ExtImage>(ftest::gradientImage(w, h, blue), nullptr, meta);
    onBackground([&] { album->syncSaveImage(image, false, false, nullptr); });
  }
  void saveHDRSet(int w, int h) {
    std::atomic<bool> done{false};
    album->saveHDRImage(
        std::make_shared<ExtImage>(
            std::vector<ExposedImagePtr>{
                std::make_shared<ExposedImage>(ftest::flatImage(w, h, 180), std::nullopt, ExposureBright),
                std::make_shared<ExposedImage>(ftest::flatImage(w, h, 50), std::nullopt, ExposureDark)},
            Dictionary()),
        [&](const AlbumSaveOutcome&) { done = true; });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 30));
  }
  std::vector<Photo_v1Ptr> listed(size_t expected) {
    std::vector<Photo_v1Ptr> all;
    RunLoop::main().runUntil([&] { return (all = album->photos()).size() == expected; }, 20);
    EXPECT_EQ(all.size(), expected);
    return all;
  }
  std::shared_ptr<AlbumPreViewViewController> preview() { return album->albumPreViewController(); }
  std::shared_ptr<PhotoPreViewController> pager() { return preview()->photoViewController(); }
  std::shared_ptr<ImageScrollView> currentPage() { return pager()->pageAtIndex(pager()->lastIndex()); }
  bool waitFor(const std::function<bool()>& pred, double limit = 30) { return RunLoop::main().runUntil(pred, limit); }
  // The page where paging rests shows its full-screen picture and the pager is idle.
  bool restsOn(int index) {
    return waitFor([&] {
      auto page = pager()->pageAtIndex(index);
      return pager()->lastIndex() == index && !pager()->pagingScrollView()->isDecelerating() &&
             !pager()->pagingScrollView()->isDragging() && page && page->isShowingFullImage.load() &&
             !pager()->isLoading() && !preview()->isRefreshing();
    });
  }
  // The screen on the headless host from here on, on loop time: the photos are stored first, on
  // threads of the test's own, while the loop still keeps real time.
  void startHost() {
    if (host) return;
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, true);
    host->attachWindow(window);
  }
  void open(const Photo_v1Ptr& photo) {
    startHost();
    // The saves' notices cover the screen until they time out.
    ASSERT_TRUE(waitFor([&] { return notices().empty(); }));
    album->showPreViewOfPhoto(photo);
    host->wait(0.4);
  }
  void swipe(bool toNext) {
    if (toNext) host->drag(CGPointMake(280, 260), CGPointMake(40, 260), 0.2, 8);
    else host->drag(CGPointMake(40, 260), CGPointMake(280, 260), 0.2, 8);
  }
  std::string title() { return preview()->titleLabel->text(); }
  std::vector<std::string> filesOf(const Photo_v1Ptr& p) {
    std::vector<std::string> out = ImagePathHelper::fullImagePathsOfPhoto(p.get());
    for (const auto& s : ImagePathHelper::thumbnailImagePathsOfPhoto(p.get())) out.push_back(s);
    return out;
  }

  std::unique_ptr<HeadlessHost> host;
  HandOffHost handOffs;
};

TEST_F(PreviewPager, OpensAtTheRecordPagesWithFullPicturesAndRecyclesPages) {
  for (int i = 0; i < 6; ++i) savePhoto(240 + 10 * i, 180, static_cast<uint8_t>(20 + 30 * i));
  auto all = listed(6);
  open(all.back());
  EXPECT_EQ(title(), "6 / 6");
  auto first = currentPage();
  ASSERT_TRUE(first);
  ASSERT_TRUE(restsOn(5));
  // The obscure picture gave way to the full-screen one in the same frame.
  EXPECT_EQ(ftest::pixelWidth(first->imageView->image()),
            ftest::pixelWidth(ImagePathHelper::fullScreenImageOfPhoto(all.back().get())));
  EXPECT_EQ(preview()->footerBar->superview(), album->view().get());
  EXPECT_FALSE(preview()->commonFooterBar->isHidden());

  for (int expected = 4; expected >= 0; --expected) {
    swipe(false);
    ASSERT_TRUE(restsOn(expected)) << "page " << expected;
    EXPECT_EQ(title(), std::to_string(expected + 1) + " / 6");
    // Only the pages in view live; the others wait for reuse.
    EXPECT_LE(pager()->visiblePages().size() + pager()->recycledPages().size(), 3u);
    EXPECT_EQ(currentPage()->index.load(), static_cast<unsigned>(expected));
    EXPECT_EQ(currentPage()->imageView->image()->size().width,
              ImagePathHelper::fullScreenImageOfPhoto(all[static_cast<size_t>(expected)].get())->size().width);
  }
  swipe(true);
  ASSERT_TRUE(restsOn(1));
  EXPECT_EQ(title(), "2 / 6");

  // Back to the album: the preview slides out and the album's bars come back with their pictures.
  host->tapView(preview()->returnButton);
  host->wait(0.5);
  EXPECT_EQ(preview()->view()->superview(), nullptr);
  EXPECT_EQ(preview()->headerBar->superview(), nullptr);
  EXPECT_EQ(album->HomeHeaderBar->superview(), album->view().get());
  EXPECT_EQ(album->titleImageView->image(), UIImage::imageNamed("on_font_favorites.png"));
  EXPECT_EQ(album->btnMangage->imageForState(UIControlStateNormal), UIImage::imageNamed("btn_manager_default.png"));
  EXPECT_EQ(album->btnCamera->imageForState(UIControlStateHighlighted), UIImage::imageNamed("btn_camera_pressed.png"));
  EXPECT_TRUE(UIImage::imageNamed("btn_return_default.png") && UIImage::imageNamed("btn_info_pressed.png"));
}

TEST_F(PreviewPager, ZoomDoubleTapAndTheCopyMenu) {
  savePhoto(300, 400, 90);
  open(listed(1).front());
  ASSERT_TRUE(restsOn(0));
  auto page = currentPage();
  const CGPoint middle = CGPointMake(160, 250);
  // The page's limit follows the full picture's width over the first one, kept within 2 to 4.
  EXPECT_GE(page->maximumZoomScale(), 2.0);
  EXPECT_LE(page->maximumZoomScale(), 4.0);

  // The picture zooms by the page's scale exactly, and stays so through the page's layout passes,
  // which centre it through its frame; two taps more bring it back as it was.
  auto picture = page->imageView;
  const CGRect fitted = picture->frame();
  host->tap(middle, 2);
  host->wait(0.5);
  EXPECT_DOUBLE_EQ(page->zoomScale(), page->maximumZoomScale());
  const double z = page->zoomScale();
  for (int pass = 0; pass < 2; ++pass) {
    page->setNeedsLayout();
    page->layoutIfNeeded();
    EXPECT_EQ(picture->bounds().size, fitted.size);
    EXPECT_NEAR(picture->frame().size.width, z * fitted.size.width, 1e-9);
    EXPECT_NEAR(picture->frame().size.height, z * fitted.size.height, 1e-9);
  }
  host->tap(middle, 2);
  host->wait(0.5);
  EXPECT_DOUBLE_EQ(page->zoomScale(), 1.0);
  EXPECT_NEAR(picture->frame().size.width, fitted.size.width, 1e-9);
  EXPECT_NEAR(picture->frame().size.height, fitted.size.height, 1e-9);
  host->pinch(middle, 40, 120);
  host->wait(0.4);
  EXPECT_GT(page->zoomScale(), 1.0);
  host->tap(middle, 2);
  host->wait(0.5);
  EXPECT_DOUBLE_EQ(page->zoomScale(), 1.0);

  auto& menu = UIMenuController::sharedMenuController();
  host->tap(middle);
  host->wait(0.8);
  EXPECT_FALSE(menu.isMenuVisible()) << "a short tap offers nothing";
  host->longPress(middle, 0.7);
  ASSERT_TRUE(menu.isMenuVisible());
  auto actions = menu.visibleActions();
  EXPECT_NE(std::find(actions.begin(), actions.end(), "copy:"), actions.end());
  ASSERT_TRUE(menu.performAction("copy:"));
  auto copied = UIPasteboard::generalPasteboard().dataForPasteboardType("public.png");
  ASSERT_TRUE(copied && copied->size() > 4);
  // JPEG bytes under the PNG type, as readers of the pasteboard have always had them.
  EXPECT_EQ((*copied)[0], 0xFF);
  EXPECT_EQ((*copied)[1], 0xD8);
  auto decoded = UIImage::imageWithData(*copied);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size().width, page->imageView->image()->size().width);
}

TEST_F(PreviewPager, HandsThePhotoToTheEditorTheShareScreenAndTheCollage) {
  savePhoto(900, 600, 70);
  saveHDRSet(320, 240);
  auto all = listed(2);  // newest first: the HDR set
  ASSERT_TRUE(all[0]->isHDRPhoto());
  open(all[1]);
  ASSERT_TRUE(restsOn(1));
  EXPECT_TRUE(preview()->collageButton->isEnabled());
  EXPECT_TRUE(preview()->editButton->isEnabled());

  // Two quick taps open the editor once.
  host->tapView(preview()->editButton);
  host->tapView(preview()->editButton);
  ASSERT_TRUE(waitFor([&] { return !handOffs.edits.empty(); }));
  host->wait(0.7);
  ASSERT_EQ(handOffs.edits.size(), 1u);
  auto edit = handOffs.edits[0];
  ASSERT_EQ(edit->images().size(), 1u);
  EXPECT_EQ(ftest::pixelWidth(edit->fullImage()), 900);
  EXPECT_LE(std::max(edit->fullscreenImage()->size().width, edit->fullscreenImage()->size().height), 600);
  EXPECT_EQ(edit->images()[0]->exposure(), ExposurePlain);
  EXPECT_TRUE(edit->images()[0]->thumbnailImage());
  EXPECT_EQ(edit->metaData().get(kExtImageMetadataFileName)->stringValue(), *all[1]->filename());
  EXPECT_TRUE(waitFor([&] { return ftest::pixelWidth(handOffs.editor->processingFullImage()) == 900; }));
  EXPECT_EQ(handOffs.editor->view()->superview(), window.get());
  // The album leaves the screen to the editor.
  EXPECT_EQ(album->view()->superview(), nullptr);
  window->addSubview(album->view());

  // Back from the editor, the album opens the preview again.
  open(all[1]);
  ASSERT_TRUE(restsOn(1));
  host->tapView(preview()->shareButton);
  ASSERT_TRUE(waitFor([&] { return !handOffs.shares.empty(); }));
  host->wait(0.7);
  EXPECT_EQ(handOffs.share->preShareImage(), handOffs.shares[0]->fullImage());
  EXPECT_EQ(ftest::pixelWidth(handOffs.shares[0]->fullImage()), 900);
  handOffs.share->view()->removeFromSuperview();  // the share screen closes

  host->tapView(preview()->collageButton);
  ASSERT_TRUE(waitFor([&] { return !handOffs.collages.empty(); }));
  host->wait(0.7);
  auto forCollage = handOffs.collages[0];
  const CGSize cs = forCollage->fullscreenImage()->size();
  EXPECT_LE(cs.width * cs.height, 700000.0);
  EXPECT_EQ(forCollage->images().size(), 1u);
  EXPECT_EQ(ftest::pixelWidth(forCollage->fullImage()), 900);

  // The HDR set: its own footer, and one exposure per file in file order.
  swipe(false);
  ASSERT_TRUE(restsOn(0));
  EXPECT_FALSE(preview()->hdrFooterBar->isHidden());
  EXPECT_TRUE(preview()->commonFooterBar->isHidden());
  host->tapView(preview()->hdrEditButton);
  ASSERT_TRUE(waitFor([&] { return handOffs.edits.size() == 2; }));
  auto hdr = handOffs.edits[1];
  ASSERT_EQ(hdr->images().size(), 2u);
  EXPECT_EQ(hdr->images()[0]->exposure(), 0);
  EXPECT_EQ(hdr->images()[1]->exposure(), 1);
  host->wait(0.7);
}

TEST_F(PreviewPager, DeleteRemovesTheRecordAndOnlyItsFiles) {
  for (int i = 0; i < 3; ++i) savePhoto(200, 150, static_cast<uint8_t>(40 + 60 * i));
  auto all = listed(3);
  // A file the album does not list stays whatever is deleted.
  const std::string stranger = lib("QX_not_listed.jpg");
  ASSERT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(50, 40)), stranger, false));
  open(all[1]);
  ASSERT_TRUE(restsOn(1));

  // Cancel keeps everything.
  host->tapView(preview()->deleteButton);
  host->wait(0.5);
  ASSERT_EQ(preview()->deleteAlertView->superview(), window.get());
  host->tapView(preview()->deleteAlertView->viewWithTag(102));
  host->wait(0.5);
  EXPECT_EQ(preview()->deleteAlertView->superview(), nullptr);
  EXPECT_FALSE(pager()->stopRefresh());
  EXPECT_EQ(stored().size(), 3u);

  const auto doomed = filesOf(all[1]);
  const std::string doomedName = *all[1]->filename();
  host->tapView(preview()->deleteButton);
  host->wait(0.5);
  host->tapView(preview()->deleteAlertView->viewWithTag(101));
  ASSERT_TRUE(waitFor([&] { return !preview()->isExclusiveTaskRuning() && stored().size() == 2; }));
  ASSERT_TRUE(waitFor([&] { return std::none_of(doomed.begin(), doomed.end(), atest::exists); }));
  for (const auto& p : stored()) {
    EXPECT_NE(*p->filename(), doomedName);
    EXPECT_TRUE(atest::filesOfRecordExist(*p));
  }
  EXPECT_TRUE(exists(stranger));
  // The next photo came in from the right, at the same place in the list.
  ASSERT_TRUE(restsOn(1));
  EXPECT_EQ(title(), "2 / 2");

  // Deleting the rest returns to the album.
  for (int left = 2; left > 0; --left) {
    host->tapView(preview()->deleteButton);
    host->wait(0.5);
    host->tapView(preview()->deleteAlertView->viewWithTag(101));
    ASSERT_TRUE(waitFor([&] { return stored().size() == static_cast<size_t>(left - 1); }));
    host->wait(1);
  }
  EXPECT_TRUE(waitFor([&] { return preview()->view()->superview() == nullptr; }));
  EXPECT_TRUE(exists(stranger));
  EXPECT_FALSE(album->btnMangage->isEnabled());
}

// Imported files carry unsigned degrees with their hemisphere letters; the information pages put
// the pin where the photo was taken, and a position out of range gives no map.
TEST_F(PreviewPager, InformationPagesOfImportedPhotosWithPositions) {
  struct Case {
    const char* file;
    Dictionary gps;
    bool map;
    double lat, lon;
    const char* written;  // on the map's ground
  };
  const std::vector<Case> cases = {
      {"south_west.jpg", {{"Latitude", Value(33.5)}, {"LatitudeRef", Value("S")}, {"Longitude", Value(70.25)},
                          {"LongitudeRef", Value("W")}}, true, -33.5, -70.25, "33.50000\u00B0 S, 70.25000\u00B0 W"},
      {"north_east.jpg", {{"Latitude", Value(48.75)}, {"LatitudeRef", Value("N")}, {"Longitude", Value(2.5)},
                          {"LongitudeRef", Value("E")}}, true, 48.75, 2.5, "48.75000\u00B0 N, 2.50000\u00B0 E"},
      {"no_position.jpg", {}, false, 0, 0, ""},
  };
  std::vector<AlbumViewController::ImportItem> items;
  for (const auto& c : cases) {
    const std::string path = library + "/Camera Roll/" + c.file;
    Data jpeg = atest::jpegOf(ftest::gradientImage(160, 120, 80));
    Data tagged = c.gps.empty() ? jpeg : writeImageMetadata(jpeg, Value(Dictionary{{"{GPS}", Value(c.gps)}}));
    ASSERT_FALSE(tagged.empty());
    ASSERT_TRUE(writeDataToFile(tagged, path, false));
    items.emplace_back(ALAssetsLibrary::assetURLForPath(path));
  }
  onBackground([&] { album->importSelectedImages(items); });
  auto all = listed(cases.size());

  open(all.front());
  ASSERT_TRUE(restsOn(0));
  host->tapView(preview()->infoButton);
  host->wait(1);
  EXPECT_TRUE(preview()->isShowingInfo());
  EXPECT_TRUE(preview()->infoButton->isHidden());
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0) {
      swipe(true);
      host->wait(0.6);
    }
    ASSERT_TRUE(waitFor([&] { return pager()->lastIndex() == static_cast<int>(i); }));
    auto page = currentPage();
    ASSERT_TRUE(page && page->isShowingInfo);
    EXPECT_FALSE(page->isShowingFullImage.load()) << "information pages load no picture";
    auto panel = page->albumInfoViewController;
    const Value gps = all[i]->gps();
    const Case* c = nullptr;
    const Value* lat = gps.dictionary() ? gps.dictionary()->get("Latitude") : nullptr;
    for (const auto& k : cases) {
      const Value* want = k.gps.get("Latitude");
      if (lat ? want && std::fabs(lat->doubleValue() - want->doubleValue()) < 1e-6 : !want) c = &k;
    }
    ASSERT_TRUE(c) << "the stored position is the file's: " << gps.description();
    EXPECT_EQ(!panel->aMap->isHidden(), c->map) << c->file;
    if (c->map) {
      ASSERT_EQ(panel->aMap->annotations().size(), 1u);
      EXPECT_NEAR(panel->aMap->annotations()[0]->coordinate().latitude, c->lat, 1e-6) << c->file;
      EXPECT_NEAR(panel->aMap->annotations()[0]->coordinate().longitude, c->lon, 1e-6) << c->file;
      // The ground writes the position in its strip along the top, and a scale bar at its foot.
      auto& map = *panel->aMap;
      EXPECT_EQ(map.coordinateCaption(), c->written);
      EXPECT_EQ(map.scaleCaption(), "500 m");
      // One picture of the screen, read point by point (the page may still be animating).
      const auto screen = host->render().snapshot();
      const CGImage& shown = *screen->CGImage();
      const double k = shown.width() / 320.0;
      const auto at = [&](double x, double y) { return shown.pixel(static_cast<int>(x * k), static_cast<int>(y * k)); };
      const CGRect strip = map.convertRect(map.coordinateCaptionFrame(), static_cast<const UIView*>(nullptr));
      int ink = 0;
      for (double y = strip.origin.y; y < CGRectGetMaxY(strip); y += 0.5)
        for (double x = strip.origin.x; x < CGRectGetMaxX(strip); x += 0.5) ink += (at(x, y) & 0xFF) < 90;
      EXPECT_GT(ink, 150) << "no coordinates written on " << c->file;
      const CGRect bar = map.convertRect(map.scaleBarFrame(), static_cast<const UIView*>(nullptr));
      EXPECT_LT(at(CGRectGetMidX(bar), CGRectGetMidY(bar)) & 0xFF, 90) << "no scale bar";
      if (i == 0) {
        std::filesystem::create_directories(VORANDEL_SCREENSHOTS);
        EXPECT_TRUE(host->screenshot(std::string(VORANDEL_SCREENSHOTS) + "/information-map.png"));
      }
    }
  }
  host->tapView(preview()->returnButton);
  host->wait(0.6);
  EXPECT_FALSE(preview()->isShowingInfo());
  ASSERT_TRUE(restsOn(pager()->lastIndex()));
}

TEST_F(PreviewPager, ExportWritesTheCurrentPhotoUpright) {
  savePhoto(200, 100, 60);
  open(listed(1).front());
  ASSERT_TRUE(restsOn(0));
  window->makeKeyAndVisible();  // the notice goes to the key window
  host->tapView(preview()->exportButton);
  ASSERT_TRUE(waitFor([&] { return noticeShown("ExportSucceeded") && !preview()->isExclusiveTaskRuning(); }));
  auto written = savedPhotosInLibrary();
  ASSERT_EQ(written.size(), 1u);
  auto meta = readImageMetadataFromFile(written[0]);
  ASSERT_TRUE(meta.dictionary());
  EXPECT_EQ(meta.dictionary()->get("PixelWidth")->integerValue(), 200);
  const Value* tiff = meta.dictionary()->get("{TIFF}");
  EXPECT_TRUE(!tiff || !tiff->dictionary() || !tiff->dictionary()->get("Orientation") ||
              tiff->dictionary()->get("Orientation")->integerValue() == 1);
}

// A reload far into a large album keeps only the pictures a few pages either side; the window's
// steps on a short list stay as they always were.
class PagerCache : public atest::AlbumFixture {
 protected:
  void SetUp() override {
    AlbumFixture::SetUp();
    pager = std::make_shared<PhotoPreViewController>();
    window->addSubview(pager->view());
  }
  void TearDown() override {
    RunLoop::main().runUntil([&] { return !pager->isLoading(); }, 30);
    pager->view()->removeFromSuperview();
    pager.reset();
    AlbumFixture::TearDown();
  }
  std::vector<Photo_v1Ptr> makeRecords(int n) {
    ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
    std::vector<Photo_v1Ptr> out;
    for (int i = 0; i < n; ++i) {
      auto p = album->createPhoto();
      const std::string name = "QX_page_" + std::to_string(i) + ".jpg";
      p->setFilename(name);
      p->setCreationday(Value("d"));
      EXPECT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(40, 30, static_cast<uint8_t>(i))),
                                  ImagePathHelper::fullScreenImagePathOfPhotoNamed(name), false));
      out.push_back(p);
    }
    NSError err;
    EXPECT_TRUE(ctx->save(&err));
    return out;
  }
  void restOn(int index) {
    auto sv = pager->pagingScrollView();
    sv->setContentOffset(CGPointMake(sv->bounds().size.width * index, 0));
    pager->scrollViewDidEndDecelerating(sv.get());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !pager->isLoading(); }, 30));
  }
  std::set<int> cachedPages(int n) {
    std::set<int> out;
    auto names = pager->cachedNames();
    for (int i = 0; i < n; ++i)
      if (names.count("QX_page_" + std::to_string(i) + ".jpg")) out.insert(i);
    return out;
  }
  std::shared_ptr<PhotoPreViewController> pager;
};

TEST_F(PagerCache, TenRecordsPagedOneAtATime) {
  pager->setArrayPhotos(makeRecords(10));
  pager->setCurrentIndex(0);
  pager->refresh();
  struct Step {
    int rest;
    std::set<int> cached;
    int first, last;
  };
  const std::vector<Step> steps = {
      {0, {0, 1, 2}, 0, 3},          {1, {0, 1, 2}, 0, 3},       {2, {0, 1, 2}, 0, 3},
      {3, {1, 2, 3, 4, 5, 6}, 3, 6}, {4, {1, 2, 3, 4, 5, 6}, 3, 6}, {5, {1, 2, 3, 4, 5, 6}, 3, 6},
      {6, {7, 8, 9}, 6, 9},          {5, {2, 3, 4, 5}, 2, 5},
  };
  for (const auto& s : steps) {
    restOn(s.rest);
    EXPECT_EQ(pager->lastIndex(), s.rest);
    EXPECT_EQ(cachedPages(10), s.cached) << "rest on " << s.rest;
    EXPECT_EQ(pager->firstLoadedIndex(), s.first) << "rest on " << s.rest;
    EXPECT_EQ(pager->lastLoadedIndex(), s.last) << "rest on " << s.rest;
  }
}

TEST_F(PagerCache, AReloadDeepInTheAlbumLoadsOnlyNearbyPages) {
  const int n = 60;
  pager->setArrayPhotos(makeRecords(n));
  pager->setCurrentIndex(40);
  pager->refresh();
  restOn(41);
  const auto cached = cachedPages(n);
  ASSERT_FALSE(cached.empty());
  EXPECT_GE(*cached.begin(), 41 - 3);
  EXPECT_LE(*cached.rbegin(), 41 + 3);
  restOn(42);
  restOn(43);
  restOn(44);
  for (int page : cachedPages(n)) {
    EXPECT_GE(page, 44 - 3);
    EXPECT_LE(page, 44 + 3);
  }
  // A reload that lands within half a page of the end snaps to the last page.
  pager->setCurrentIndex(n + 5);
  pager->refresh();
  EXPECT_EQ(pager->lastIndex(), n - 1);
}

}  // namespace

namespace {

TEST(PreviewLayout, BothInterfaceFilesLoadWithTheirSheetAndFooters) {
  for (const char* nib : {"AlbumPreViewViewController", "AlbumPreViewViewController-legacy"}) {
    auto p = std::make_shared<AlbumPreViewViewController>(nib);
    ASSERT_TRUE(p->view()) << nib;
    for (const auto& v : {p->headerBar, p->footerBar, p->contentView, p->alertBackgroundView, p->deleteAlertView})
      EXPECT_TRUE(v) << nib;
    for (const auto& b : {p->returnButton, p->infoButton, p->editButton, p->shareButton, p->collageButton,
                          p->exportButton, p->deleteButton, p->hdrEditButton, p->hdrExportButton, p->hdrDeleteButton})
      EXPECT_TRUE(b && b->isExclusiveTouch()) << nib;
    for (int tag : {100, 101, 102})
      EXPECT_TRUE(p->deleteAlertView->viewWithTag(tag) || p->alertBackgroundView->viewWithTag(tag)) << nib << tag;
    // Both footers live in the footer container; the album carries header and footer itself.
    EXPECT_EQ(p->commonFooterBar->superview(), p->footerBar.get());
    EXPECT_EQ(p->hdrFooterBar->superview(), p->footerBar.get());
    EXPECT_EQ(p->headerBar->superview(), nullptr);
  }
}

}  // namespace

// The select-all button shows what a tap would do; the camera button keeps its pictures.
TEST_F(PreviewPager, SelectAllButtonPictureFollowsTheSelection) {
  for (int i = 0; i < 2; ++i) savePhoto(120, 90, static_cast<uint8_t>(50 + 90 * i));
  auto all = listed(2);
  struct Case {
    size_t chosen;
    const char* normal;
    const char* pressed;
  };
  const std::vector<Case> cases = {{0, "btn_allselect_default.png", "btn_allselect_pressed.png"},
                                   {1, "btn_allselect_default.png", "btn_allselect_pressed.png"},
                                   {2, "btn_delselect_default.png", "btn_delselect_pressed.png"}};
  for (const auto& c : cases) {
    album->selectedPhotos().clear();
    album->selectedPhotos().insert(all.begin(), all.begin() + static_cast<long>(c.chosen));
    album->updateButtons();
    EXPECT_EQ(album->btnSelectAll->imageForState(UIControlStateNormal), UIImage::imageNamed(c.normal)) << c.chosen;
    EXPECT_EQ(album->btnSelectAll->imageForState(UIControlStateHighlighted), UIImage::imageNamed(c.pressed)) << c.chosen;
    EXPECT_EQ(album->btnDelete->isEnabled(), c.chosen > 0);
    EXPECT_EQ(album->btnCamera->imageForState(UIControlStateNormal), UIImage::imageNamed("btn_camera_default.png"));
  }
  ASSERT_TRUE(UIImage::imageNamed("btn_delselect_default.png"));
  // A running task leaves the pictures as they were and locks the buttons.
  album->setExclusiveTaskState(true);
  album->updateButtons();
  EXPECT_FALSE(album->btnSelectAll->isEnabled());
  EXPECT_TRUE(preview()->isExclusiveTaskRuning());
  album->setExclusiveTaskState(false);
  RunLoop::main().runUntil([] { return false; }, 0.05);
  EXPECT_FALSE(preview()->isExclusiveTaskRuning());
}

// Through zoom sequences on photos of three shapes (two taps and back, a pinch then two taps, two
// taps while a zoom still animates, swipes while zoomed, the next photo and back): the picture keeps its fitted size as its own, shows at the page's zoom times that size,
// sits centred where it is smaller than the page, and the page scrolls over exactly that.
TEST_F(PreviewPager, PicturesShowAtTheirPagesZoomThroughZoomSequences) {
  savePhoto(300, 400, 90);
  savePhoto(800, 300, 150);
  savePhoto(40, 40, 200);
  open(listed(3).front());
  ASSERT_TRUE(restsOn(0));
  const CGPoint middle = CGPointMake(160, 250);
  // Keyed by the views themselves, not their addresses: a page made anew may get a freed one's.
  std::map<std::weak_ptr<UIView>, CGSize, std::owner_less<std::weak_ptr<UIView>>> fittedOf;
  auto atItsZoom = [&]() -> ::testing::AssertionResult {
    auto page = currentPage();
    auto pic = page->imageView;
    if (!pic) return ::testing::AssertionFailure() << "no picture";
    const std::weak_ptr<UIView> key = pic;
    if (!fittedOf.count(key)) fittedOf[key] = page->zoomScale() == 1.0 ? pic->frame().size : pic->bounds().size;
    const CGSize fit = fittedOf[key];
    const double z = page->zoomScale();
    const CGRect f = pic->frame();
    const CGSize b = page->bounds().size;
    const bool ok = std::fabs(pic->bounds().size.width - fit.width) < 1e-6 && std::fabs(pic->bounds().size.height - fit.height) < 1e-6 &&
                    std::fabs(f.size.width - z * fit.width) < 1e-6 && std::fabs(f.size.height - z * fit.height) < 1e-6 &&
                    std::fabs(f.origin.x - (f.size.width < b.width ? (b.width - f.size.width) / 2 : 0)) < 1e-6 &&
                    std::fabs(f.origin.y - (f.size.height < b.height ? (b.height - f.size.height) / 2 : 0)) < 1e-6 &&
                    std::fabs(page->contentSize().width - f.size.width) < 1e-6;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "page " << page->index.load() << " zoom " << z << ", bounds " << pic->bounds().size.width
                                         << "x" << pic->bounds().size.height << ", frame " << f.origin.x << "," << f.origin.y << " "
                                         << f.size.width << "x" << f.size.height << ", fitted " << fit.width << "x" << fit.height
                                         << ", content " << page->contentSize().width << "x" << page->contentSize().height;
  };
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE("photo " + std::to_string(p));
    EXPECT_TRUE(atItsZoom()) << "at rest";
    host->tap(middle, 2), host->wait(0.5);
    EXPECT_GT(currentPage()->zoomScale(), 1.0);
    EXPECT_TRUE(atItsZoom()) << "two taps";
    host->tap(middle, 2), host->wait(0.5);
    EXPECT_EQ(currentPage()->zoomScale(), 1.0);
    EXPECT_TRUE(atItsZoom()) << "two taps back";
    host->pinch(middle, 40, 90), host->wait(0.5);
    EXPECT_TRUE(atItsZoom()) << "pinch";
    host->tap(middle, 2), host->wait(0.5);
    EXPECT_TRUE(atItsZoom()) << "pinch, two taps";
    host->tap(middle, 2), host->wait(0.08), host->tap(middle, 2), host->wait(0.8);
    EXPECT_TRUE(atItsZoom()) << "two taps during the zoom";
    if (currentPage()->zoomScale() == 1.0) host->tap(middle, 2), host->wait(0.5);
    ASSERT_GT(currentPage()->zoomScale(), 1.0);
    // Swipes while zoomed pan the picture (a zoomed page keeps the drag to itself).
    swipe(true), host->wait(0.6), swipe(false), host->wait(0.6), swipe(true), host->wait(0.6);
    EXPECT_EQ(pager()->lastIndex(), p);
    EXPECT_TRUE(atItsZoom()) << "panned while zoomed";
    host->tap(middle, 2), host->wait(0.5);
    EXPECT_EQ(currentPage()->zoomScale(), 1.0);
    EXPECT_TRUE(atItsZoom()) << "two taps back after panning";
    if (p < 2) {
      swipe(true);
      ASSERT_TRUE(restsOn(p + 1));
    }
  }
  // Back to the first photo: it shows fitted again.
  swipe(false);
  ASSERT_TRUE(restsOn(1));
  swipe(false);
  ASSERT_TRUE(restsOn(0));
  EXPECT_EQ(currentPage()->zoomScale(), 1.0);
  EXPECT_TRUE(atItsZoom()) << "back on the first photo";
}
