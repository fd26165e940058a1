// What the album's screens look like on the headless host, over a real store of photos saved
// through the album (JPEG files with Exif, an HDR set): the grid's gutters and empty slots, the
// HDR badge, the bars in and out of manage mode and after the preview, and the information page.
// Screenshots of each step land in build/screenshots/album.
#include <algorithm>
#include <filesystem>

#include "album_test_support.h"
#include "app/album/AlbumImageInfoViewController.h"
#include "app/album/AlbumPreViewViewController.h"
#include "app/album/ImageSelectorViewController.h"
#include "app/album/PhotoPreViewController.h"
#include "platform/ui/host.h"

using namespace platform;

namespace {

constexpr uint32_t kPage = 0xFF1C2230;  // the album's dark page

int brightness(uint32_t argb) {
  return std::max({static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                   static_cast<int>(argb & 0xFF)});
}

CGRect frameInWindow(const UIView& v) { return v.convertRect(v.bounds(), static_cast<const UIView*>(nullptr)); }

// On screen: in the window, neither it nor a parent hidden or transparent, and inside the screen.
bool shownOnScreen(const UIView* v, const UIWindow& window) {
  const UIView* top = v;
  for (const UIView* p = v; p; p = p->superview()) {
    if (p->isHidden() || p->alpha() < 0.02) return false;
    top = p;
  }
  return top == &window && CGRectIntersectsRect(frameInWindow(*v), window.bounds());
}

template <class T>
void collectShown(const UIView* v, const UIWindow& window, std::vector<const T*>& out) {
  if (auto* t = dynamic_cast<const T*>(v); t && shownOnScreen(v, window)) out.push_back(t);
  for (const auto& s : v->subviews()) collectShown(s.get(), window, out);
}

class AlbumLook : public atest::AlbumFixture {
 protected:
  void SetUp() override {
    AlbumFixture::SetUp();
    // One day of six photos, one of them an HDR set: a full row of four and a row of two. The
    // set is stamped when it is stored; the others are given its moment, so all share its day.
    saveHDRSet();
    auto set = album->photos();
    ASSERT_EQ(set.size(), 1u);
    const Date when = *set.front()->creationdate().date();
    for (int k = 0; k < 5; ++k) savePhoto(when, static_cast<uint8_t>(60 + 35 * k));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return album->photos().size() == 6; }, 20));
    // The saves' notices cover the screen until they time out.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return notices().empty(); }, 30));
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 2.0, true);
    host->attachWindow(window);
    window->makeKeyAndVisible();
    std::filesystem::create_directories(kShots);
  }
  void TearDown() override {
    if (host) host->wait(1);
    if (selector && selector->isViewLoaded()) selector->view()->removeFromSuperview();
    selector.reset();
    RunLoop::main().setVirtualClock(false);
    AlbumFixture::TearDown();
    host.reset();
  }

  // A camera-like photo saved through the album, with the Exif a phone writes.
  void savePhoto(const Date& when, uint8_t blue) {
    Dictionary exif{{"ISOSpeedRatings", Value(Array{Value(90)})}, {"FNumber", Value(2.4)},
                    {"FocalLength", Value(4.12)}, {"ExposureTime", Value(1.0 / 55)}};
    Dictionary meta{{"{Exif}", Value(exif)},
                    {"{TIFF}", Value(Dictionary{{"Model", Value("Vorandel One")}})},
                    {kExtImageMetadataCreationDate, Value(when)}};
    auto image = std::make_shared<ExtImage>(ftest::gradientImage(160, 120, blue), nullptr, meta);
    onBackground([&] { album->syncSaveImage(image, false, false, nullptr); });
  }
  void saveHDRSet() {
    std::atomic<bool> done{false};
    album->saveHDRImage(
        std::make_shared<ExtImage>(
            std::vector<ExposedImagePtr>{
                std::make_shared<ExposedImage>(ftest::flatImage(160, 120, 190), std::nullopt, ExposureBright),
                std::make_shared<ExposedImage>(ftest::flatImage(160, 120, 70), std::nullopt, ExposureDark)},
            Dictionary()),
        [&](const AlbumSaveOutcome&) { done = true; });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 30));
  }

  void openAlbum() {
    album->viewWillAppear(false);
    album->viewDidAppear(false);
    host->wait(0.5);
  }
  void shot(const std::string& step) {
    const std::string path = std::string(kShots) + "/" + step + ".png";
    EXPECT_TRUE(host->screenshot(path)) << path;
  }
  // The row cell the table shows for `row` of the first day, and the frame of its slot k.
  static std::shared_ptr<AlbumViewCell> shownRow(UITableView& table, int row) {
    table.layoutIfNeeded();
    for (const auto& cell : table.visibleCells())
      if (auto ip = table.indexPathForCell(cell.get()); ip && ip->section == 0 && ip->row == row)
        return std::dynamic_pointer_cast<AlbumViewCell>(cell);
    return nullptr;
  }
  static CGRect slotFrame(const AlbumViewCell& row, int k) {
    return frameInWindow(*row.cellViewController()->view()->viewWithTag(31 + k));
  }
  // Taps the thumbnail in slot k of `row` where a finger would.
  void tapThumbnail(UITableView& table, int row, int k) {
    auto cell = shownRow(table, row);
    ASSERT_TRUE(cell);
    const CGRect f = slotFrame(*cell, k);
    host->tap(CGPointMake(CGRectGetMidX(f), CGRectGetMidY(f)));
    host->wait(0.1);
  }
  // The brightest channel value inside a view's place on screen.
  int brightestIn(const UIView& v) {
    const CGRect f = frameInWindow(v);
    int most = 0;
    for (double y = f.origin.y + 1; y < CGRectGetMaxY(f) - 1; y += 0.5)
      for (double x = f.origin.x + 1; x < CGRectGetMaxX(f) - 1; x += 0.5) most = std::max(most, brightness(host->pixelAt(x, y)));
    return most;
  }
  // Everything a region shows, pixel for pixel.
  std::vector<uint32_t> region(const CGRect& r) {
    std::vector<uint32_t> out;
    for (double y = r.origin.y; y < CGRectGetMaxY(r); y += 0.5)
      for (double x = r.origin.x; x < CGRectGetMaxX(r); x += 0.5) out.push_back(host->pixelAt(x, y));
    return out;
  }

  // The grid of a screen: the gutters between thumbnails, the strips above and below them and the
  // empty slots of a short last row show the dark page; the thumbnails show their pictures; the
  // HDR set's badge is the lettered picture, drawn amber with dark letters clear of its edges.
  void expectDarkGridWithBadge(UITableView& table, const std::string& screen) {
    SCOPED_TRACE(screen);
    auto full = shownRow(table, 0), last = shownRow(table, 1);
    ASSERT_TRUE(full && last);
    EXPECT_EQ(last->cellViewController()->photoCount(), 2);
    for (const auto& row : {full, last}) {
      const CGRect r = frameInWindow(*row);
      for (double x : {1.0, 81.0, 160.0, 239.0, 318.0}) {
        EXPECT_EQ(host->pixelAt(x, r.origin.y + 39), kPage) << "gutter at x " << x;
      }
      for (double x : {40.0, 120.0, 200.0, 280.0}) {
        EXPECT_EQ(host->pixelAt(x, r.origin.y + 0.5), kPage) << "strip above at x " << x;
        EXPECT_EQ(host->pixelAt(x, r.origin.y + 78), kPage) << "strip below at x " << x;
      }
    }
    for (int k : {2, 3}) {
      const CGRect f = slotFrame(*last, k);
      for (double dy : {2.0, 37.0, 72.0})
        for (double dx : {2.0, 37.0, 72.0})
          EXPECT_EQ(host->pixelAt(f.origin.x + dx, f.origin.y + dy), kPage) << "empty slot " << k;
    }
    const CGRect first = slotFrame(*full, 0);
    EXPECT_NE(host->pixelAt(CGRectGetMidX(first), CGRectGetMidY(first)), kPage) << "a thumbnail shows its picture";

    std::shared_ptr<UIImageView> badge;
    for (const auto& row : {full, last})
      for (int k = 0; k < row->cellViewController()->photoCount(); ++k)
        if (row->cellViewController()->albumCellThumbnails()[static_cast<size_t>(k)]->photo->isHDRPhoto())
          badge = std::dynamic_pointer_cast<UIImageView>(row->cellViewController()->view()->viewWithTag(9 + k));
    ASSERT_TRUE(badge) << "the HDR set's badge is a picture";
    ASSERT_TRUE(shownOnScreen(badge.get(), *window));
    EXPECT_EQ(badge->image(), UIImage::imageNamed("album_hdr_mark.png"));
    const CGRect b = frameInWindow(*badge);
    int amber = 0, ink = 0, inkAtEdge = 0;
    for (double y = b.origin.y; y < CGRectGetMaxY(b); y += 0.5)
      for (double x = b.origin.x; x < CGRectGetMaxX(b); x += 0.5) {
        const uint32_t p = host->pixelAt(x, y);
        if (((p >> 16) & 0xFF) > 180 && ((p >> 8) & 0xFF) > 120 && (p & 0xFF) < 90) ++amber;
        if (brightness(p) >= 70) continue;
        ++ink;
        if (x < b.origin.x + 1 || x >= CGRectGetMaxX(b) - 1 || y < b.origin.y + 1 || y >= CGRectGetMaxY(b) - 1)
          ++inkAtEdge;
      }
    EXPECT_GT(amber, 400) << "the badge's plate";
    EXPECT_GT(ink, 60) << "the badge's letters";
    EXPECT_EQ(inkAtEdge, 0) << "the letters touch the badge's edge";
  }

  // The counts the day headers on screen show, top to bottom, in words.
  void expectDayCounts(const std::vector<std::string>& counts, const std::string& screen) {
    SCOPED_TRACE(screen);
    std::vector<const UILabel*> labels;
    collectShown(window.get(), *window, labels);
    std::vector<std::pair<double, std::string>> shown;
    for (const auto* l : labels)
      if (l->text().find("photo") != std::string::npos) shown.emplace_back(frameInWindow(*l).origin.y, l->text());
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> texts;
    for (const auto& [y, t] : shown) texts.push_back(t);
    EXPECT_EQ(texts, counts);
  }

  static constexpr const char* kShots = VORANDEL_SCREENSHOTS;
  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<ImageSelectorViewController> selector;
};

TEST_F(AlbumLook, GridsShowTheDarkPageBetweenAndBesideThumbnailsAndHDRSetsCarryALetteredBadge) {
  openAlbum();
  shot("album");
  expectDarkGridWithBadge(*album->photoTableView, "album");
  expectDayCounts({"6 photos"}, "album");

  // The image selector draws the same rows over the same page.
  album->view()->removeFromSuperview();
  selector = std::make_shared<ImageSelectorViewController>("ImageSelectorViewController", ctx);
  window->addSubview(selector->view());
  selector->viewWillAppear(false);
  selector->viewDidAppear(false);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return selector->albumController() != nullptr; }, 10));
  host->wait(0.5);
  shot("selector");
  expectDarkGridWithBadge(*selector->photoTableView, "selector");
  expectDayCounts({"6 photos"}, "selector");
}

TEST_F(AlbumLook, ManageModeOffersItsWayBackAndTheTaskButtonsLookAsTheSelectionAllows) {
  openAlbum();
  // First open: the title picture is there, and so is the manage button with its picture alone.
  ASSERT_TRUE(album->titleImageView->image());
  EXPECT_EQ(album->titleImageView->image(), UIImage::imageNamed("on_font_favorites.png"));
  EXPECT_GT(brightestIn(*album->titleImageView), 200) << "the title is drawn";
  ASSERT_TRUE(shownOnScreen(album->btnMangage.get(), *window));
  EXPECT_EQ(album->btnMangage->imageForState(UIControlStateNormal), UIImage::imageNamed("btn_manager_default.png"));
  EXPECT_EQ(album->btnMangage->titleForState(UIControlStateNormal), "");
  shot("first-open");

  host->tapView(album->btnMangage);
  host->wait(0.5);
  ASSERT_TRUE(album->bManageSelected());
  shot("manage-nothing-chosen");
  EXPECT_EQ(album->titleImageView->image(), UIImage::imageNamed("on_font_manageFavorites.png"));
  // The way back stays on screen, now showing that it ends the mode.
  ASSERT_TRUE(shownOnScreen(album->btnMangage.get(), *window));
  EXPECT_EQ(album->btnMangage->imageForState(UIControlStateNormal), UIImage::imageNamed("btn_complete_default.png"));
  std::vector<std::shared_ptr<UIButton>> tasks = {album->btnExport, album->btnShare, album->btnDelete};
  std::vector<int> dim;
  for (const auto& b : tasks) {
    ASSERT_TRUE(shownOnScreen(b.get(), *window)) << b->titleForState(UIControlStateNormal);
    EXPECT_FALSE(b->isEnabled());
    dim.push_back(brightestIn(*b));
    EXPECT_LT(dim.back(), 170) << b->titleForState(UIControlStateNormal) << " looks usable with nothing chosen";
  }

  auto row = shownRow(*album->photoTableView, 0);
  ASSERT_TRUE(row);
  const CGRect slot = slotFrame(*row, 1);
  const auto blue = [](uint32_t p) { return (p & 0xFF) > 180 && ((p >> 16) & 0xFF) < 90; };
  const auto white = [](uint32_t p) { return ((p >> 16) & 0xFF) > 235 && ((p >> 8) & 0xFF) > 235 && (p & 0xFF) > 235; };
  // White and blue points at the slot's lower right, where the mark's tick lies.
  const auto corner = [&] {
    std::pair<int, int> n{0, 0};
    for (double y = CGRectGetMaxY(slot) - 24; y < CGRectGetMaxY(slot) - 6; y += 0.5)
      for (double x = CGRectGetMaxX(slot) - 24; x < CGRectGetMaxX(slot) - 6; x += 0.5) {
        n.first += white(host->pixelAt(x, y));
        n.second += blue(host->pixelAt(x, y));
      }
    return n;
  };
  const auto unmarked = region(slot);
  const auto cornerBefore = corner();
  const uint32_t middle = host->pixelAt(CGRectGetMidX(slot), CGRectGetMidY(slot));
  tapThumbnail(*album->photoTableView, 0, 1);
  shot("manage-one-chosen");
  ASSERT_EQ(album->selectedPhotos().size(), 1u);
  // The chosen photo is marked: a blue frame round it and a white tick on a blue disc at its lower
  // right; the photo still shows in its middle.
  auto mark = row->cellViewController()->view()->viewWithTag(5 + 1);
  ASSERT_TRUE(mark && shownOnScreen(mark.get(), *window));
  EXPECT_EQ(std::dynamic_pointer_cast<UIImageView>(mark)->image(), UIImage::imageNamed("album_selected_mark.png"));
  EXPECT_TRUE(blue(host->pixelAt(slot.origin.x + 1.5, CGRectGetMidY(slot)))) << "the frame";
  const auto cornerAfter = corner();
  EXPECT_EQ(cornerBefore.first, 0);
  EXPECT_GT(cornerAfter.first, 25) << "no tick";
  EXPECT_GT(cornerAfter.second, cornerBefore.second + 100) << "no disc";
  EXPECT_EQ(host->pixelAt(CGRectGetMidX(slot), CGRectGetMidY(slot)), middle);
  for (size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_TRUE(tasks[i]->isEnabled());
    EXPECT_GT(brightestIn(*tasks[i]), 230) << tasks[i]->titleForState(UIControlStateNormal);
  }
  tapThumbnail(*album->photoTableView, 0, 1);
  EXPECT_TRUE(album->selectedPhotos().empty());
  EXPECT_TRUE(region(slot) == unmarked) << "the mark stays after the photo was let go";
  for (size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(brightestIn(*tasks[i]), dim[i]);

  // Done, where Manage was: back to browsing.
  host->tapView(album->btnMangage);
  host->wait(0.5);
  EXPECT_FALSE(album->bManageSelected());
  EXPECT_EQ(album->titleImageView->image(), UIImage::imageNamed("on_font_favorites.png"));
  EXPECT_TRUE(shownOnScreen(album->btnImport.get(), *window));
  EXPECT_FALSE(shownOnScreen(album->btnExport.get(), *window));
}

TEST_F(AlbumLook, BarsLookTheSameAfterThePreviewAsOnFirstOpen) {
  openAlbum();
  const CGRect header = CGRectMake(0, 0, 320, 48), footer = CGRectMake(0, 516, 320, 52);
  const auto headerBefore = region(header), footerBefore = region(footer);
  tapThumbnail(*album->photoTableView, 0, 0);
  auto preview = album->albumPreViewController();
  ASSERT_EQ(preview->view()->superview(), album->view().get());
  host->wait(1);
  shot("preview");
  host->tapView(preview->returnButton);
  host->wait(0.6);
  ASSERT_EQ(preview->view()->superview(), nullptr);
  shot("after-preview");
  EXPECT_TRUE(region(header) == headerBefore) << "the header changed";
  EXPECT_TRUE(region(footer) == footerBefore) << "the footer changed";
  EXPECT_EQ(album->btnMangage->titleLabel()->text(), "");
}

TEST_F(AlbumLook, InformationPageCaptionsEachValueUnderOneBackArrow) {
  openAlbum();
  auto row = shownRow(*album->photoTableView, 0);
  ASSERT_TRUE(row);
  int single = 0;
  while (row->cellViewController()->albumCellThumbnails()[static_cast<size_t>(single)]->photo->isHDRPhoto()) ++single;
  tapThumbnail(*album->photoTableView, 0, single);
  auto preview = album->albumPreViewController();
  host->wait(1);
  host->tapView(preview->infoButton);
  host->wait(1);
  auto pager = preview->photoViewController();
  auto page = pager->pageAtIndex(pager->lastIndex());
  ASSERT_TRUE(page && page->isShowingInfo);
  auto panel = page->albumInfoViewController;
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return panel->resolutionLabel->text() == "160X120"; }, 10));
  host->wait(0.1);
  shot("information");

  std::vector<const UILabel*> labels;
  collectShown(window.get(), *window, labels);
  struct Shown {
    std::shared_ptr<UILabel> label;
    const char* text;
    const char* caption;
  };
  const Shown values[] = {{panel->isoLabel, "90", "ISO"},
                          {panel->apertureLabel, "2.4", "Aperture"},
                          {panel->focusLabel, "4.1", "Focal length"},
                          {panel->shutterSpeedLabel, "1/55s", "Exposure"}};
  for (const auto& v : values) {
    SCOPED_TRACE(v.caption);
    ASSERT_TRUE(shownOnScreen(v.label.get(), *window));
    EXPECT_EQ(v.label->text(), v.text);
    // Its caption sits right above it, in the same column, and fits there.
    const CGRect at = frameInWindow(*v.label);
    const UILabel* caption = nullptr;
    for (const auto* l : labels)
      if (l->text() == v.caption) caption = l;
    ASSERT_TRUE(caption) << "no caption shown";
    const CGRect c = frameInWindow(*caption);
    EXPECT_LE(CGRectGetMaxY(c), at.origin.y + 1);
    EXPECT_LT(at.origin.y - CGRectGetMaxY(c), 8);
    EXPECT_GE(c.origin.x, at.origin.x - 1);
    EXPECT_LE(c.origin.x, at.origin.x + 1);
    EXPECT_LE(sizeWithFont(caption->text(), caption->font()).width, c.size.width);
  }

  // One way back: the preview's arrow. No other button a finger reaches near it (the album's
  // grid lies under the preview), and no second "Back" anywhere.
  std::vector<const UIButton*> buttons;
  collectShown(window.get(), *window, buttons);
  std::vector<std::string> nearTheArrow;
  for (const auto* b : buttons) {
    EXPECT_NE(b->titleForState(UIControlStateNormal), "Back");
    const CGRect f = frameInWindow(*b);
    const bool onTop = window->hitTest(CGPointMake(CGRectGetMidX(f), CGRectGetMidY(f)), nullptr).get() == b;
    if (onTop && f.origin.x < 100 && f.origin.y < 120)
      nearTheArrow.push_back(NSStringFromCGRect(f) + " " + b->titleForState(UIControlStateNormal));
  }
  EXPECT_EQ(nearTheArrow.size(), 1u) << ::testing::PrintToString(nearTheArrow);
  host->tapView(preview->returnButton);
  host->wait(0.6);
  EXPECT_FALSE(preview->isShowingInfo());
}

}  // namespace
