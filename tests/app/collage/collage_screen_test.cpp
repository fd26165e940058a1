// The collage screen driven as a person would, headless with a seeded layout pick: opened with
// 2, 5 and 9 photos whose quadrants have known colours, switching modes, swapping cells by a
// long press and drag, pinching a free print, picking a frame and a theme, and checking the
// pixels and sizes of the saved picture; the save and share hand-offs; and the mended faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/collage/CollageViewController.h"
#include "collage_test_support.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/animation.h"
#include "platform/ui/host.h"
#include "platform/ui/window.h"
#include "support/notices.h"
#include "support/touch_watch.h"

using namespace platform;
using ctest::near;
using ctest::quadrantColour;
using ctest::rgbAt;

namespace {
// With VORANDEL_SCREENSHOTS set to a folder, keeps the screen as the test sees it there, for a
// person to look at; no check reads it.
void keepScreenshot(HeadlessHost& host, const std::string& name) {
  const char* dir = std::getenv("VORANDEL_SCREENSHOTS");
  if (!dir || !*dir) return;
  std::filesystem::create_directories(dir);
  host.screenshot(std::string(dir) + "/" + name + ".png");
}


CollageRandomSource seeded(uint32_t seed) {
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine] { return static_cast<uint32_t>((*engine)()); };
}

// The home screen's side of the hand-offs, recorded.
class Recorder : public CollageViewControllerDelegate {
 public:
  std::atomic<int> saved{0}, shared{0}, returned{0};
  std::atomic<bool> sharedChange{false};
  std::atomic<bool> savedOnMain{true};
  ExtImagePtr savedRecord, sharedRecord;
  std::function<void(bool)> pendingSwitch;
  int switchIndex = -1;

  void collageViewControllerEndCollageImageFinishBlock(CollageViewController*, ExtImagePtr image,
                                                      std::function<void()> finish) override {
    savedOnMain = RunLoop::isMainThread();
    savedRecord = std::move(image);
    ++saved;
    finish();
  }
  void shareImage(CollageViewController*, ExtImagePtr image, bool change) override {
    sharedRecord = std::move(image);
    sharedChange = change;
    ++shared;
  }
  void returnFromCollageViewController(CollageViewController*) override { ++returned; }
  void collageViewControllerIndexSwitchCollageBlock(CollageViewController*, int index,
                                                   std::function<void(bool)> block) override {
    switchIndex = index;
    pendingSwitch = std::move(block);
  }
};

class CollageScreen : public ::testing::Test {
 protected:
  void TearDown() override {
    if (vc) vc->setDelegate(nullptr);
    host.reset();
    vc.reset();
    dispatchWaitIdle();
  }

  // Opens the screen on `n` photos (photo i: w x h, quadrants coloured for i).
  void open(int n, int w = 300, int h = 400, uint32_t seed = 7, const std::string& nib = "CollageViewController") {
    // The photos arrive as the image selector hands them over: image records, read for their
    // full pictures.
    photos.clear();
    for (int i = 0; i < n; ++i) {
      auto record = std::make_shared<ExtImage>(ctest::quadrantPhoto(i, w + 20 * (i % 3), h), nullptr, Dictionary{});
      ASSERT_TRUE(record->isValidSizeForCollage());
      photos.push_back(record->fullImage());
    }
    host = std::make_unique<HeadlessHost>(nib.find("legacy") == std::string::npos ? CGSizeMake(320, 568) : CGSizeMake(320, 480));
    vc = std::make_shared<CollageViewController>(nib);
    vc->setRandomSource(seeded(seed));
    vc->setDelegate(&recorder);
    vc->setCollageImages(photos);
    host->setRootViewController(vc);
    host->wait(0.5);
  }

  const CollageViewController::Outlets& o() const { return vc->outlets(); }
  CGRect inWindow(const UIView* v) const { return v->superview()->convertRect(v->frame(), nullptr); }
  CGPoint centreOf(const UIView* v) const {
    const CGRect r = inWindow(v);
    return CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r));
  }
  void tapButton(const std::shared_ptr<UIButton>& b) {
    host->tapView(b);
    host->wait(0.8);
  }

  // Each cell of the saved 744 x 924 picture shows the top-left quadrant of its photo, and the
  // frame background shows in the margin.
  void expectCellsShowPhotos(const UIImagePtr& out, const std::vector<int>& photoOfCell) {
    ASSERT_TRUE(out);
    ASSERT_EQ(out->CGImage()->width(), 744);
    ASSERT_EQ(out->CGImage()->height(), 924);
    auto cells = vc->templateCells();
    ASSERT_EQ(cells.size(), photoOfCell.size());
    for (size_t k = 0; k < cells.size(); ++k) {
      const CGRect f = cells[k]->frame();
      const int x = static_cast<int>((f.origin.x + f.size.width * 0.15) * 3);
      const int y = static_cast<int>((f.origin.y + f.size.height * 0.15) * 3);
      EXPECT_TRUE(near(rgbAt(out, x, y), quadrantColour(photoOfCell[k], 0)))
          << "cell " << k << " at " << x << "," << y << " shows " << std::hex << rgbAt(out, x, y);
    }
  }
  void expectFrameBackground(const UIImagePtr& out, int frame) {
    UIImagePtr bg = UIImage::imageNamed("Template Background" + std::to_string(frame + 1) + ".png");
    ASSERT_TRUE(bg);
    for (auto [x, y] : {std::pair{6, 6}, std::pair{737, 917}, std::pair{370, 4}})
      EXPECT_TRUE(near(rgbAt(out, x, y), rgbAt(bg, x, y), 4)) << "frame " << frame << " at " << x << "," << y;
  }

  ctest::HomeFolder home;
  ctest::BundleAt bundle;
  Recorder recorder;
  std::vector<UIImagePtr> photos;
  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<CollageViewController> vc;
};

// ---- template mode -------------------------------------------------------------------------------

TEST_F(CollageScreen, OpensWithTwoFiveAndNinePhotosEachInItsCell) {
  for (int n : {2, 5, 9}) {
    SCOPED_TRACE("photos " + std::to_string(n));
    open(n, 300, 400, 11u + static_cast<uint32_t>(n));
    EXPECT_EQ(vc->mode(), TemplateCollageMode);
    ASSERT_GE(vc->templateIndex(), 1);
    EXPECT_LE(vc->templateIndex(), vc->templateCount());
    EXPECT_EQ(o().templatePage->numberOfPages(), vc->templateCount());
    EXPECT_EQ(o().templatePage->currentPage(), vc->templateIndex() - 1);
    auto cells = vc->templateCells();
    ASSERT_EQ(cells.size(), static_cast<size_t>(n));
    std::vector<int> order;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(cells[static_cast<size_t>(i)]->image(), photos[static_cast<size_t>(i)]);
      order.push_back(i);
    }
    EXPECT_TRUE(vc->modifyImage());
    UIImagePtr out = vc->getResultImage();
    expectCellsShowPhotos(out, order);
    expectFrameBackground(out, 0);
    // The screen shows the same: the first cell's top-left quadrant on the screen.
    host->render();
    const CGRect r = inWindow(cells[0].get());
    EXPECT_TRUE(near(host->pixelAt(r.origin.x + 4, r.origin.y + 4) & 0xFFFFFF, quadrantColour(0, 0)));
    TearDown();
  }
}

// A pinch zooms a cell's photo by the pinch's scale exactly: the cell centres the photo through its
// frame at every step, which once took the zoomed size as the photo's own and zoomed it again.
TEST_F(CollageScreen, APinchZoomsACellsPhotoByThePinchOnly) {
  open(2, 300, 400, 7);
  auto cell = vc->templateCells().at(0);
  auto photo = cell->imageView();
  const CGSize fitted = photo->bounds().size;
  host->pinch(centreOf(cell.get()), 20, 40);
  host->wait(0.5);
  const double z = cell->zoomScale();
  EXPECT_NEAR(z, 2.0, 0.2);
  EXPECT_EQ(photo->bounds().size, fitted);
  EXPECT_NEAR(photo->frame().size.width, z * fitted.width, 1e-9);
  EXPECT_NEAR(photo->frame().size.height, z * fitted.height, 1e-9);
  EXPECT_NEAR(cell->contentSize().width, z * fitted.width, 1e-9);
}

// Photos much larger than their cells are drawn from copies reduced to the cell, turned ones too.
TEST_F(CollageScreen, LargePhotosAreReducedIntoTheirCellsTurnedOrNot) {
  open(9, 1600, 1200, 4);
  auto cells = vc->templateCells();
  ASSERT_EQ(cells.size(), 9u);
  std::vector<int> order = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  expectCellsShowPhotos(vc->getResultImage(), order);
  // A quarter turn clockwise brings the bottom-left quadrant to the top left.
  host->tapView(cells[4]);
  host->wait(0.5);
  tapButton(o().rotateImageButton);
  UIImagePtr out = vc->drawTemplateImageToSave();
  const CGRect f = cells[4]->frame();
  EXPECT_TRUE(near(rgbAt(out, static_cast<int>((f.origin.x + f.size.width * 0.15) * 3), static_cast<int>((f.origin.y + f.size.height * 0.15) * 3)),
                   quadrantColour(4, 2)));
  // Drawn again from the kept reductions: the same pixels.
  UIImagePtr again = vc->drawTemplateImageToSave();
  ASSERT_NE(again, out);
  EXPECT_EQ(std::memcmp(again->CGImage()->data(), out->CGImage()->data(), out->CGImage()->bytesPerRow() * 924), 0);
}

TEST_F(CollageScreen, SameSeedSameLayoutAndSteppingWrapsAround) {
  open(4, 300, 400, 99);
  const int first = vc->templateIndex();
  TearDown();
  open(4, 300, 400, 99);
  EXPECT_EQ(vc->templateIndex(), first);
  const int count = vc->templateCount();
  while (vc->templateIndex() != 1) vc->onPrePage(nullptr);
  host->wait(0.5);
  vc->onPrePage(nullptr);
  EXPECT_EQ(vc->templateIndex(), count);
  host->wait(0.5);
  EXPECT_EQ(o().templatePage->currentPage(), count - 1);
  vc->onNextPage(nullptr);
  EXPECT_EQ(vc->templateIndex(), 1);
  // The cells took the new layout's slots and kept their photos.
  host->wait(0.5);
  auto layout = Template::createPhotoPage(vc->templatePath(1));
  auto cells = vc->templateCells();
  for (size_t k = 0; k < cells.size(); ++k) {
    EXPECT_EQ(cells[k]->frame(), layout->rectAt(k));
    EXPECT_EQ(cells[k]->image(), photos[k]);
  }
}

TEST_F(CollageScreen, LongPressAndDragSwapsTwoCellsAndTheSavedPictureFollows) {
  open(5);
  auto cells = vc->templateCells();
  const CGPoint from = centreOf(cells[0].get()), to = centreOf(cells[2].get());
  host->touchDown(1, from);
  host->wait(0.6);
  EXPECT_TRUE(cells[0]->movePhoto());
  for (int s = 1; s <= 8; ++s)
    host->touchMove(1, CGPointMake(from.x + (to.x - from.x) * s / 8, from.y + (to.y - from.y) * s / 8));
  host->touchUp(1, to);
  host->wait(0.7);
  EXPECT_FALSE(cells[0]->movePhoto());
  EXPECT_DOUBLE_EQ(cells[0]->alpha(), 1.0);
  EXPECT_EQ(cells[0]->image(), photos[2]);
  EXPECT_EQ(cells[2]->image(), photos[0]);
  expectCellsShowPhotos(vc->getResultImage(), {2, 1, 0, 3, 4});

  // Stepping to another layout leaves the swapped photos where they were dropped.
  vc->onNextPage(nullptr);
  host->wait(0.5);
  EXPECT_EQ(vc->templateCells()[0]->image(), photos[2]);
}

TEST_F(CollageScreen, MovingWithinHalfASecondScrollsTheCellInsteadOfDragging) {
  open(2, 300, 900);
  auto cell = vc->templateCells()[0];
  const CGPoint c = centreOf(cell.get());
  host->drag(c, CGPointMake(c.x, c.y - 40), 0.2, 8);
  host->wait(0.6);
  EXPECT_FALSE(cell->movePhoto());
  EXPECT_GT(cell->contentOffset().y, 0);
  EXPECT_EQ(cell->image(), photos[0]);
  // Scrolling selects the cell and counts as a change.
  EXPECT_EQ(vc->selectImageView(), cell.get());
  EXPECT_FALSE(o().menuView->isHidden());
}

TEST_F(CollageScreen, TapSelectsACellWithItsMenuAndQuarterTurnsKeepTheBitmap) {
  open(3);
  auto cell = vc->templateCells()[1];
  host->tapView(cell);
  host->wait(0.5);
  ASSERT_EQ(vc->selectImageView(), cell.get());
  EXPECT_FALSE(o().menuView->isHidden());
  EXPECT_EQ(cell->layer()->borderWidth(), 2);
  // The menu lies below the cell inside the screen's width, its pointer under the cell's centre.
  const CGRect menu = o().menuView->frame();
  EXPECT_GE(menu.origin.x, 0);
  EXPECT_LE(menu.origin.x + 229, 320);
  EXPECT_DOUBLE_EQ(menu.origin.y, CGRectGetMaxY(inWindow(cell.get())));
  EXPECT_NEAR(centreOf(o().trangleView.get()).x, centreOf(cell.get()).x, 1e-6);
  // The pointer is a picture, a triangle: its top corners are clear, the middle of its base is not.
  const UIImagePtr pointer = o().trangleView->image();
  ASSERT_TRUE(pointer);
  const int pw = pointer->CGImage()->width(), ph = pointer->CGImage()->height();
  EXPECT_LT(pointer->CGImage()->pixel(0, 0) >> 24, 40u);
  EXPECT_LT(pointer->CGImage()->pixel(pw - 1, 0) >> 24, 40u);
  EXPECT_GT(pointer->CGImage()->pixel(pw / 2, ph - 1) >> 24, 200u);
  EXPECT_TRUE(o().trangleView->backgroundColor().isClear());
  keepScreenshot(*host, "collage-cell-menu");
  for (int turn = 1; turn <= 4; ++turn) {
    tapButton(o().rotateImageButton);
    EXPECT_EQ(cell->image()->CGImage(), photos[1]->CGImage());
  }
  EXPECT_EQ(cell->image()->imageOrientation(), UIImageOrientationUp);
  tapButton(o().cancelButton);
  EXPECT_EQ(vc->selectImageView(), nullptr);
  EXPECT_TRUE(o().menuView->isHidden());
}

// The menu's panel keeps clear of the screen's sides wherever the cell lies (a cell at a side
// pushes the menu against it), and its pointer stays over the panel, under the cell.
TEST_F(CollageScreen, CellMenuKeepsAMarginFromTheScreenSides) {
  open(9);
  const std::shared_ptr<UIView>* panel = nullptr;
  for (const auto& v : o().menuView->subviews())
    if (v != o().trangleView) panel = &v;
  ASSERT_TRUE(panel);
  bool pushedLeft = false, pushedRight = false;
  for (const auto& cell : vc->templateCells()) {
    host->tapView(cell);
    host->wait(0.5);
    ASSERT_EQ(vc->selectImageView(), cell.get());
    const CGRect p = inWindow(panel->get()), t = inWindow(o().trangleView.get());
    EXPECT_GE(p.origin.x, 4 - 1e-9);
    EXPECT_LE(CGRectGetMaxX(p), 316 + 1e-9);
    EXPECT_GE(t.origin.x, p.origin.x);
    EXPECT_LE(CGRectGetMaxX(t), CGRectGetMaxX(p));
    pushedLeft |= o().menuView->frame().origin.x == 0;
    pushedRight |= CGRectGetMaxX(o().menuView->frame()) == 320;
    if (o().menuView->frame().origin.x == 0) keepScreenshot(*host, "collage-cell-menu-left");
    tapButton(o().cancelButton);
  }
  EXPECT_TRUE(pushedLeft && pushedRight) << "no cell near a side in this layout";
}

TEST_F(CollageScreen, ReplacingAPhotoKeepsTheCellsAndRebuildsTheOtherModes) {
  open(3);
  auto cell = vc->templateCells()[2];
  host->tapView(cell);
  host->wait(0.5);
  tapButton(o().switchImageButton);
  ASSERT_TRUE(recorder.pendingSwitch);
  EXPECT_EQ(recorder.switchIndex, 2);
  EXPECT_FALSE(vc->shakeEnabled());
  UIImagePtr replacement = ctest::quadrantPhoto(8, 200, 200);
  vc->collageImages()[2] = replacement;
  recorder.pendingSwitch(true);
  EXPECT_TRUE(vc->shakeEnabled());
  EXPECT_EQ(vc->templateCells()[2], cell);
  EXPECT_EQ(cell->image(), replacement);
  tapButton(o().freeButto);
  ASSERT_EQ(vc->freePrints().size(), 3u);
}

TEST_F(CollageScreen, SwipingTheCanvasMarginStepsTheLayout) {
  open(4, 300, 400, 8);
  while (vc->templateIndex() != 2) vc->onNextPage(nullptr);
  host->wait(0.5);
  // The outer margin of the canvas: no cell there.
  const CGRect canvas = inWindow(o().templateShowView.get());
  const CGPoint p = CGPointMake(canvas.origin.x + 3, canvas.origin.y + 150);
  host->drag(p, CGPointMake(p.x + 4, p.y), 0.2, 4);
  host->wait(0.5);
  EXPECT_EQ(vc->templateIndex(), 2);
  host->drag(p, CGPointMake(p.x - 30, p.y), 0.2, 6);
  host->wait(0.5);
  EXPECT_EQ(vc->templateIndex(), 1);
  host->drag(p, CGPointMake(p.x + 30, p.y), 0.2, 6);
  host->wait(0.5);
  EXPECT_EQ(vc->templateIndex(), 2);
}

// ---- free mode -------------------------------------------------------------------------------------

TEST_F(CollageScreen, FreeModeLaysTurnedPrintsAndAPinchScalesOne) {
  open(5);
  tapButton(o().freeButto);
  ASSERT_EQ(vc->mode(), FreeCollageMode);
  EXPECT_DOUBLE_EQ(o().freeView->alpha(), 1);
  EXPECT_DOUBLE_EQ(o().templateView->alpha(), 0);
  auto prints = vc->freePrints();
  ASSERT_EQ(prints.size(), 5u);
  auto layout = FreeTemplate::createPhotoPage(vc->freeTemplatePath(vc->freeTemplateIndex()));
  int turned = 0;
  for (size_t i = 0; i < prints.size(); ++i) {
    EXPECT_EQ(prints[i]->image(), photos[i]);
    EXPECT_NEAR(std::atan2(prints[i]->transform().b, prints[i]->transform().a), layout->photos()[i]->roration(), 1e-5);
    if (layout->photos()[i]->roration() != 0) ++turned;
    // Laid out inside the canvas, handle margin included, and the turned card wholly on it.
    EXPECT_LE(prints[i]->center().x + prints[i]->bounds().size.width / 2, 248.0 + 1e-9);
    EXPECT_LE(prints[i]->center().y + prints[i]->bounds().size.height / 2, 308.0 + 1e-9);
    const CGSize card = prints[i]->card()->bounds().size;
    for (CGPoint corner : {CGPointMake(0, 0), CGPointMake(card.width, 0), CGPointMake(0, card.height),
                           CGPointMake(card.width, card.height)}) {
      const CGPoint p = prints[i]->card()->convertPoint(corner, o().freeShowView.get());
      EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x <= 248 && p.y <= 308) << "print " << i << " corner at " << p.x << ", " << p.y;
    }
  }
  EXPECT_GT(turned, 0);
  host->wait(0.5);
  keepScreenshot(*host, "collage-free");
  vc->setModifyImage(false);
  EXPECT_FALSE(vc->modifyImage());

  auto print = prints[2];
  const CGPoint c = centreOf(print.get());
  host->pinch(c, 20, 30);
  host->wait(0.2);
  EXPECT_NEAR(print->resultScale(), 1.5, 0.1);
  EXPECT_TRUE(vc->modifyImage());
  EXPECT_EQ(vc->freePrints().back(), print);  // touching brings a print to the front
  EXPECT_FALSE(print->handle()->isHidden());

  UIImagePtr out = vc->getResultImage();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->CGImage()->width(), 744);
  EXPECT_EQ(out->CGImage()->height(), 924);
  // The print's photo shows at its centre; the handle is not in the picture.
  const CGPoint pc = print->center();
  EXPECT_TRUE(print->handle()->isHidden());
  const uint32_t atCentre = rgbAt(out, static_cast<int>(pc.x * 3), static_cast<int>(pc.y * 3));
  bool isPhoto = false;
  for (int q = 0; q < 4; ++q) isPhoto |= near(atCentre, quadrantColour(2, q), 20);
  EXPECT_TRUE(isPhoto) << std::hex << atCentre;
}

TEST_F(CollageScreen, DraggingTheHandleOutwardsScalesAndTurnsThePrint) {
  open(2);
  tapButton(o().freeButto);
  auto print = vc->freePrints()[0];
  // Touch the print so its handle shows, then drag the handle away from the centre.
  host->tapView(print->card());
  host->wait(0.2);
  ASSERT_FALSE(print->handle()->isHidden());
  const CGPoint handle = centreOf(print->handle().get());
  const CGPoint centre = print->superview()->convertPoint(print->center(), nullptr);
  const CGPoint far = CGPointMake(centre.x + (handle.x - centre.x) * 1.5, centre.y + (handle.y - centre.y) * 1.5);
  const double before = std::atan2(print->transform().b, print->transform().a);
  vc->setModifyImage(false);
  host->drag(handle, far, 0.3, 12);
  host->wait(0.2);
  EXPECT_NEAR(print->resultScale(), 1.5, 0.1);
  EXPECT_NEAR(std::atan2(print->transform().b, print->transform().a), before, 0.05);  // straight out: no turn
  EXPECT_NEAR(print->handle()->transform().a, 1 / print->resultScale(), 1e-3);
  EXPECT_TRUE(vc->modifyImage());
}

TEST_F(CollageScreen, ThemePickChangesTheFreeBackgroundAndTheSavedPicture) {
  open(2);
  tapButton(o().freeButto);
  tapButton(o().themeButton);
  EXPECT_FALSE(o().frameTap->isHidden());
  EXPECT_DOUBLE_EQ(o().frameParentView->frame().origin.y, 457);
  auto strip = vc->themeStrip();
  ASSERT_TRUE(strip);
  EXPECT_DOUBLE_EQ(strip->contentSize().width, 67 * 8);
  EXPECT_DOUBLE_EQ(strip->buttonAt(0)->frame().origin.y, 6.5);
  vc->setModifyImage(false);
  strip->setContentOffset(CGPointMake(67 * 8 - 320, 0));  // entry 6 scrolled into view
  host->wait(0.1);
  tapButton(strip->buttonAt(5));
  EXPECT_EQ(vc->themeIndex(), 5);
  EXPECT_EQ(strip->selectIndex(), 5);
  EXPECT_FALSE(strip->checkAt(5)->isHidden());
  EXPECT_TRUE(strip->checkAt(0)->isHidden());
  EXPECT_EQ(o().freeShowView->image(), UIImage::imageNamed("Background 6.jpg"));
  EXPECT_TRUE(vc->modifyImage());
  // Move the prints out of the corner we read, then save.
  UIImagePtr out = vc->getResultImage();
  UIImagePtr theme = UIImage::imageNamed("Background 6.jpg");
  bool matched = false;
  for (auto [x, y] : {std::pair{2, 2}, std::pair{741, 2}, std::pair{2, 921}, std::pair{741, 921}})
    matched |= near(rgbAt(out, x, y), rgbAt(theme, x, y), 6);
  EXPECT_TRUE(matched);
  EXPECT_FALSE(vc->modifyImage());
  // A tap outside the panel closes it.
  host->tap(CGPointMake(160, 20));
  host->wait(0.8);
  EXPECT_DOUBLE_EQ(o().frameParentView->frame().origin.y, 568);
}

// ---- frames, stitching and the output sizes --------------------------------------------------------

TEST_F(CollageScreen, FramePickRedrawsTheTemplateBackgroundAndTheStitchingFrame) {
  open(3);
  tapButton(o().stitchingButton);
  ASSERT_EQ(vc->mode(), StitchingCollageMode);
  EXPECT_DOUBLE_EQ(o().prePageButton->alpha(), 0);
  auto pieces = vc->stitchingPieces();
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0]->frame(), CGRectMake(10, 10, 300, 400));
  tapButton(o().frameButton);
  auto strip = vc->frameStrip();
  ASSERT_TRUE(strip);
  EXPECT_DOUBLE_EQ(strip->contentSize().width, 469);
  tapButton(strip->buttonAt(3));
  EXPECT_EQ(vc->frameIndex(), 3);
  auto bar = std::dynamic_pointer_cast<UIImageView>(vc->stitchingFrameView()->viewWithTag(10001));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->image(), UIImage::imageNamed("lu4.png"));
  EXPECT_EQ(o().templateShowView->image(), UIImage::imageNamed("Template Background4.png"));

  UIImagePtr stitched = vc->getResultImage();
  ASSERT_TRUE(stitched);
  // Photos 300 x 400, 320 x 400 and 340 x 400 at a width of 300: 400, 375 and 352 high; the
  // content is 10 + 410 + 385 + 362 = 1167 points high, drawn at scale 3.
  EXPECT_DOUBLE_EQ(o().stitchingView->contentSize().height, 1167);
  EXPECT_EQ(stitched->CGImage()->width(), 960);
  EXPECT_EQ(stitched->CGImage()->height(), 3501);
  // The bar frame's corner and the first photo's top-left quadrant.
  UIImagePtr corner = UIImage::imageNamed("lu4.png");
  EXPECT_TRUE(near(rgbAt(stitched, 5, 5), rgbAt(corner, 5, 5), 8));
  EXPECT_TRUE(near(rgbAt(stitched, 60, 60), quadrantColour(0, 0)));

  tapButton(o().templateButton);
  expectFrameBackground(vc->getResultImage(), 3);
}

struct HeightCase {
  int height;  // content height of the stitching view, points
  int width, pixels;
};

TEST_F(CollageScreen, StitchingOutputSizeFollowsTheContentHeight) {
  // Two photos 300 points wide in a 320-point view: T = 10 + (h1 + 10) + (h2 + 10).
  const HeightCase cases[] = {{2500, 960, 7500}, {2501, 640, 5002}, {4000, 640, 8000}, {4001, 320, 4001}, {9000, 285, 7997}};
  for (const HeightCase& c : cases) {
    SCOPED_TRACE("height " + std::to_string(c.height));
    const int sum = c.height - 30;
    photos = {ctest::quadrantPhoto(0, 300, sum / 2), ctest::quadrantPhoto(1, 300, sum - sum / 2)};
    host = std::make_unique<HeadlessHost>();
    vc = std::make_shared<CollageViewController>("CollageViewController");
    vc->setRandomSource(seeded(1));
    vc->setCollageImages(photos);
    host->setRootViewController(vc);
    host->wait(0.4);
    tapButton(o().stitchingButton);
    ASSERT_DOUBLE_EQ(o().stitchingView->contentSize().height, c.height);
    UIImagePtr out = vc->getResultImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->CGImage()->width(), c.width);
    EXPECT_EQ(out->CGImage()->height(), c.pixels);
    TearDown();
  }
  EXPECT_FLOAT_EQ(CollageViewController::saveScale(2500), 3.0f);
  EXPECT_FLOAT_EQ(CollageViewController::saveScale(4000), 2.0f);
  EXPECT_FLOAT_EQ(CollageViewController::saveScale(7997), 1.0f);
}

TEST_F(CollageScreen, HoldingAStitchingPieceAndDraggingItDownReorders) {
  open(3, 300, 200);
  tapButton(o().stitchingButton);
  auto pieces = vc->stitchingPieces();
  const CGRect first = pieces[0]->frame(), second = pieces[1]->frame();
  vc->setModifyImage(false);
  const CGPoint start = centreOf(pieces[0].get());
  host->touchDown(1, start);
  host->wait(0.2);
  ASSERT_TRUE(pieces[0]->movePhoto());
  const double dy = CGRectGetMidY(second) - CGRectGetMidY(first) + 20;
  for (int s = 1; s <= 10; ++s) host->touchMove(1, CGPointMake(start.x, start.y + dy * s / 10));
  host->touchUp(1, CGPointMake(start.x, start.y + dy));
  host->wait(0.8);
  // The second photo moved up into the top slot; the dragged one dropped 10 points below it.
  EXPECT_EQ(pieces[1]->frame().origin.y, first.origin.y);
  EXPECT_EQ(pieces[0]->frame().origin.y, first.origin.y + second.size.height + 10);
  EXPECT_TRUE(vc->modifyImage());
}

// ---- output cache, save and share ------------------------------------------------------------------

TEST_F(CollageScreen, CachedResultIsReusedOnlyWhileNothingChanged) {
  open(2);
  UIImagePtr a = vc->getResultImage();
  UIImagePtr b = vc->getResultImage();
  EXPECT_NE(a, b);  // the flag still says modified: drawn again
  vc->setModifyImage(false);
  EXPECT_EQ(vc->getResultImage(), b);
  tapButton(o().frameButton);
  tapButton(vc->frameStrip()->buttonAt(1));
  EXPECT_TRUE(vc->modifyImage());
  UIImagePtr c = vc->getResultImage();
  EXPECT_NE(c, b);
  expectFrameBackground(c, 1);
}

// A stitching result saved with one frame must not come back after the frame changed and a
// template save moved the shared "last saved frame" on.
TEST_F(CollageScreen, StitchingCacheDoesNotReturnAPictureOfAnEarlierFrame) {
  open(2, 300, 300);
  tapButton(o().stitchingButton);
  UIImagePtr first = vc->getResultImage();
  vc->setModifyImage(false);
  tapButton(o().frameButton);
  tapButton(vc->frameStrip()->buttonAt(2));
  tapButton(o().templateButton);
  vc->getResultImage();
  vc->setModifyImage(false);
  tapButton(o().stitchingButton);
  EXPECT_FALSE(vc->modifyImage());
  UIImagePtr second = vc->getResultImage();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_TRUE(near(rgbAt(second, 5, 5), rgbAt(UIImage::imageNamed("lu3.png"), 5, 5), 8));
}

TEST_F(CollageScreen, SavePromptHandsTheRecordToTheAlbumAndLeaves) {
  open(2);
  tapButton(o().homeButton);
  ASSERT_TRUE(o().alertBackgroundView->superview());
  EXPECT_DOUBLE_EQ(o().saveAlertView->frame().origin.y, 336);
  EXPECT_FALSE(vc->shakeEnabled());
  std::shared_ptr<UIButton> save;
  for (auto& v : o().saveAlertView->subviews())
    if (v->tag() == 102) save = std::dynamic_pointer_cast<UIButton>(v);
  ASSERT_TRUE(save);
  host->tapView(save);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder.returned.load() == 1; }, 20));
  EXPECT_EQ(recorder.saved.load(), 1);
  EXPECT_FALSE(recorder.savedOnMain.load());
  ASSERT_TRUE(recorder.savedRecord && recorder.savedRecord->isValid());
  UIImagePtr picture = recorder.savedRecord->fullImage();
  EXPECT_EQ(picture->CGImage()->width(), 744);
  EXPECT_EQ(picture->CGImage()->height(), 924);
  host->wait(1.0);
  EXPECT_FALSE(vc->view()->superview());
  EXPECT_TRUE(vc->collageImages().empty());
}

TEST_F(CollageScreen, HomeWithoutChangesLeavesAtOnce) {
  open(2);
  vc->getResultImage();
  vc->setModifyImage(false);
  tapButton(o().homeButton);
  EXPECT_EQ(recorder.returned.load(), 1);
  EXPECT_FALSE(o().alertBackgroundView->superview());
}

// The share picture is the layout at the tap: the render reads a copy made on the main thread, so
// a change made there right after the tap does not reach it; and a person's tap on the collage
// meanwhile reaches nothing.
TEST_F(CollageScreen, SharedPictureIsTheLayoutAtTheTap) {
  open(2);
  tapButton(o().frameButton);
  vc->exportImage(nullptr);
  // Before the background render can deliver: a frame tapped, and the frame changed on the main thread.
  host->tapView(vc->frameStrip()->buttonAt(3));
  EXPECT_EQ(vc->frameIndex(), 0) << "a tap reached the collage while it handed its picture over";
  vc->changeFrame(vc->frameStrip().get(), 4, 0);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder.shared.load() == 1; }, 20));
  EXPECT_TRUE(recorder.sharedChange.load());
  UIImagePtr picture = recorder.sharedRecord->fullImage();
  ASSERT_TRUE(picture);
  expectFrameBackground(picture, 0);
  expectCellsShowPhotos(picture, {0, 1});
}

// The collage is taken away while its share picture is still being drawn (the drawing held back,
// as on a busy machine): the screen that follows answers at once, not only once the drawing ends.
TEST_F(CollageScreen, ACollageTakenAwayWhileItsShareIsDrawnLeavesTheNextScreenAnswering) {
  open(2);
  UIWindow* window = &host->window();
  std::optional<DispatchDelayWatch> delay;
  delay.emplace([](const std::string&) { return 2.0; });
  vc->exportImage(nullptr);
  ASSERT_FALSE(window->takesTouches()) << "the share holds no lock: nothing to test";
  host->setRootViewController(std::make_shared<UIViewController>());
  host->wait(0.1);
  EXPECT_TRUE(window->takesTouches()) << "the next screen waits for a collage that has gone";
  delay.reset();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder.shared.load() == 1; }, 20));
  host->wait(0.5);
  EXPECT_TRUE(window->takesTouches());
}

TEST_F(CollageScreen, LegacyScreenOpensToo) {
  open(4, 300, 400, 3, "CollageViewController-legacy");
  EXPECT_EQ(vc->templateCells().size(), 4u);
  tapButton(o().stitchingButton);
  EXPECT_EQ(vc->stitchingPieces().size(), 4u);
}

// The strips and the frame check slide with the touches held off from the first step of a slide to
// the last (a strip's slide has two: the bar, then the strip), and every slide gives them back when
// it ends, however many overlap: raising, picking, lowering by a tap above the strip and by a mode
// change, and the themes of the free mode.
TEST_F(CollageScreen, TheStripsHoldTouchesOnlyWhileTheySlide) {
  open(3);
  UIWindow* window = &host->window();
  const auto slides = [&] {
    if (!vc) return false;
    const auto& a = UIAnimator::shared();
    for (const auto& strip : {vc->frameStrip(), vc->themeStrip()})
      if (strip && strip->animiImage() && a.isAnimating(strip->animiImage().get())) return true;
    return a.isAnimating(o().addImageView.get()) || a.isAnimating(o().frameParentView.get());
  };
  touchtest::ChangeWatch watch(slides);
  const auto raised = [&](const std::shared_ptr<UIButton>& b) { return b->isSelected(); };
  struct Step {
    const char* name;
    std::function<void()> act;
    std::function<bool()> done;
  };
  const Step steps[] = {
      {"raising the frames", [&] { host->tapView(o().frameButton); }, [&] { return raised(o().frameButton); }},
      {"picking a frame", [&] { host->tapView(vc->frameStrip()->buttonAt(2)); }, [&] { return vc->frameIndex() == 2; }},
      {"lowering by a tap above the strip", [&] { host->tap(CGPointMake(160, 200)); },
       [&] { return !raised(o().frameButton); }},
      {"raising the frames in stitching", [&] {
         host->tapView(o().stitchingButton);
         host->wait(0.8);
         host->tapView(o().frameButton);
       }, [&] { return raised(o().frameButton); }},
      {"lowering by a mode change", [&] { host->tapView(o().freeButto); }, [&] { return !raised(o().frameButton); }},
      {"raising the themes", [&] { host->tapView(o().themeButton); }, [&] { return raised(o().themeButton); }},
      {"picking a theme", [&] { host->tapView(vc->themeStrip()->buttonAt(3)); }, [&] { return vc->themeIndex() == 3; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const int seen = watch.turnsChanging();
    step.act();
    host->wait(0.8);
    EXPECT_GT(watch.turnsChanging(), seen) << "nothing slid";
    EXPECT_EQ(watch.turnsTakingTouches(), 0) << "a finger reached the screen while it slid";
    EXPECT_TRUE(window->takesTouches()) << "the screen stayed deaf after the slide";
    EXPECT_TRUE(step.done()) << "the tap did not reach its control";
  }
  // The screen leaves in the middle of the strip's slide down: the touches come back with its end.
  host->tapView(o().templateButton);
  host->wait(0.05);
  ASSERT_FALSE(window->takesTouches());
  host->setRootViewController(std::make_shared<UIViewController>());
  vc->setDelegate(nullptr);
  vc.reset();
  host->wait(0.8);
  EXPECT_TRUE(window->takesTouches());
}

// The screen fades out over whatever lies beneath it (the home screen): a tap there during the fade
// goes nowhere, and once the collage has gone the first tap reaches it.
TEST_F(CollageScreen, ATapDuringTheFadeOutDoesNotReachTheScreenBeneath) {
  open(2);
  auto beneath = std::make_shared<UIButton>(CGRectMake(0, 100, 320, 300));
  int taps = 0;
  beneath->addTarget(this, [&] { ++taps; }, UIControlEventTouchUpInside);
  host->window().insertSubview(beneath, 0);
  vc->setModifyImage(false);
  host->tapView(o().homeButton);
  ASSERT_EQ(recorder.returned.load(), 1);
  host->wait(0.2);
  ASSERT_TRUE(vc->view()->superview()) << "the fade is over: nothing to test";
  host->tapView(beneath);
  EXPECT_EQ(taps, 0) << "a tap in the middle of the fade reached the screen beneath";
  host->wait(0.8);
  ASSERT_FALSE(vc->view()->superview());
  host->tapView(beneath);
  EXPECT_EQ(taps, 1);
}

TEST_F(CollageScreen, PhotoCountOutsideTwoToNineLeavesWithoutNotice) {
  open(1);
  host->wait(0.5);
  EXPECT_FALSE(vc->view()->superview());
  EXPECT_EQ(recorder.returned.load(), 0);
}

TEST_F(CollageScreen, StrongShakeStepsBackOneTemplateButNotInStitching) {
  open(3, 300, 400, 5);
  while (vc->templateIndex() != 1) vc->onNextPage(nullptr);
  host->wait(0.5);
  auto& acc = UIAccelerometer::sharedAccelerometer();
  // Ten samples alternating between 0.1 g and 1.5 g: every five-sample window sees both.
  auto shake = [&] {
    for (int i = 0; i < 10; ++i) {
      acc.simulateAcceleration(0, i % 2 ? 1.5 : -0.1, 0);
      host->wait(0.2);
    }
    acc.simulateAcceleration(0, -1, 0);
  };
  shake();
  EXPECT_EQ(vc->templateIndex(), vc->templateCount());
  tapButton(o().stitchingButton);
  const int before = vc->templateIndex();
  shake();
  EXPECT_EQ(vc->templateIndex(), before);
  acc.simulateAcceleration(0, -1, 0);
}

// ---- mended faults -----------------------------------------------------------------------------------

void writeLayout(const std::string& path, int slots) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path);
  f << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>GraphicsList</key><array>";
  for (int i = 0; i < slots; ++i)
    f << "<dict><key>Class</key><string>Image</string><key>Bounds</key><string>{{" << 10 + i * 110
      << ", 10}, {100, 120}}</string></dict>";
  f << "</array></dict></plist>";
}

TEST(CollageFaults, EmptyLayoutFolderGivesNoLayoutANoticeAndNoCrash) {
  ctest::HomeFolder home;
  ctest::TempFolder resources("empty");
  std::filesystem::create_directories(resources.path() + "/Template/2Photo");
  std::filesystem::create_directories(resources.path() + "/FreeTemplate/2Photo");
  ctest::BundleAt bundle(resources.path());
  HeadlessHost host;
  auto vc = std::make_shared<CollageViewController>("CollageViewController");
  vc->setRandomSource(seeded(3));
  vc->setCollageImages({ctest::quadrantPhoto(0, 100, 100), ctest::quadrantPhoto(1, 100, 100)});
  // The interface file comes from the source tree's copy in the build folder.
  setenv("VORANDEL_RESOURCES", VORANDEL_TEST_RESOURCES, 1);
  NSBundle::resetMainBundle();
  vc->view();
  setenv("VORANDEL_RESOURCES", resources.path().c_str(), 1);
  NSBundle::resetMainBundle();
  host.setRootViewController(vc);
  host.wait(0.2);
  EXPECT_EQ(vc->templateCount(), 0);
  EXPECT_EQ(vc->templateIndex(), 0);
  EXPECT_TRUE(vc->templateCells().empty());
  EXPECT_THAT(noticetest::noticeTexts(host.window(), noticetest::Which::All),
              testing::Contains(NSLocalizedString("CollageNoLayout")));
  vc->onNextPage(nullptr);
  vc->freeButtonPush(nullptr);
  host.wait(0.5);
  EXPECT_TRUE(vc->freePrints().empty());
  host.wait(1.5);
}

TEST(CollageFaults, LayoutWithFewerSlotsThanPhotosKeepsTheCurrentLayout) {
  ctest::HomeFolder home;
  ctest::TempFolder resources("short");
  writeLayout(resources.path() + "/Template/2Photo/1.graffle/data.plist", 2);
  writeLayout(resources.path() + "/Template/2Photo/2.graffle/data.plist", 1);
  ctest::BundleAt bundle(VORANDEL_TEST_RESOURCES);
  HeadlessHost host;
  auto vc = std::make_shared<CollageViewController>("CollageViewController");
  vc->view();
  setenv("VORANDEL_RESOURCES", resources.path().c_str(), 1);
  NSBundle::resetMainBundle();
  vc->setRandomSource([] { return 0u; });  // layout 1
  vc->setCollageImages({ctest::quadrantPhoto(0, 100, 100), ctest::quadrantPhoto(1, 100, 100)});
  host.setRootViewController(vc);
  host.wait(0.5);
  ASSERT_EQ(vc->templateIndex(), 1);
  auto cells = vc->templateCells();
  ASSERT_EQ(cells.size(), 2u);
  const CGRect a = cells[0]->frame(), b = cells[1]->frame();
  vc->onNextPage(nullptr);
  host.wait(0.5);
  EXPECT_EQ(vc->templateIndex(), 2);
  EXPECT_EQ(cells[0]->frame(), a);
  EXPECT_EQ(cells[1]->frame(), b);
  EXPECT_EQ(vc->templateCells().size(), 2u);
}

}  // namespace

namespace {

// Every cell, through pinches past the limits, a bounce, the same photo set again, an exchange
// and a new layout while zoomed: the photo keeps the size that fills the cell as its own, shows at
// the cell's zoom times that size and sits centred where it is smaller than the cell.
TEST_F(CollageScreen, CellsKeepTheirPhotosFittedThroughZoomSequences) {
  open(4, 300, 400, 7);
  auto fitsAtItsZoom = [](const std::shared_ptr<ImageVieweEX>& cell) -> ::testing::AssertionResult {
    auto photo = cell->imageView();
    const CGSize b = cell->bounds().size;
    const CGSize fit = ImageVieweEX::makeFrameWithImage(photo->image(), CGRectMake(0, 0, b.width, b.height)).size;
    const double z = cell->zoomScale();
    const CGRect f = photo->frame();
    const bool ok = std::fabs(photo->bounds().size.width - fit.width) < 1e-6 &&
                    std::fabs(photo->bounds().size.height - fit.height) < 1e-6 && std::fabs(f.size.width - z * fit.width) < 1e-6 &&
                    std::fabs(f.size.height - z * fit.height) < 1e-6 &&
                    std::fabs(f.origin.x - (b.width > f.size.width ? (b.width - f.size.width) / 2 : 0)) < 1e-6 &&
                    std::fabs(f.origin.y - (b.height > f.size.height ? (b.height - f.size.height) / 2 : 0)) < 1e-6;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "zoom " << z << ", photo bounds " << photo->bounds().size.width << "x"
                                         << photo->bounds().size.height << ", frame " << f.origin.x << "," << f.origin.y << " "
                                         << f.size.width << "x" << f.size.height << ", fitted " << fit.width << "x" << fit.height
                                         << ", cell " << b.width << "x" << b.height;
  };
  auto cells = vc->templateCells();
  ASSERT_EQ(cells.size(), 4u);
  for (size_t k = 0; k < cells.size(); ++k) {
    SCOPED_TRACE("cell " + std::to_string(k));
    auto cell = cells[k];
    auto other = cells[(k + 1) % cells.size()];
    const CGPoint c = centreOf(cell.get());
    struct Step {
      const char* name;
      std::function<void()> act;
      std::shared_ptr<ImageVieweEX> check;
    } steps[] = {
        {"pinch", [&] { host->pinch(c, 20, 40), host->wait(0.5); }, cell},
        {"pinch past the limit", [&] { host->pinch(c, 10, 200), host->wait(0.5); }, cell},
        {"pinch below one", [&] { host->pinch(c, 60, 10), host->wait(0.5); }, cell},
        {"during the bounce", [&] { host->pinch(c, 10, 200), host->wait(0.1); }, cell},
        {"the same photo set again", [&] { cell->setImageIsScale(cell->imageView()->image(), true), host->wait(0.5); }, cell},
        {"exchanged while zoomed",
         [&] { host->pinch(c, 20, 50), host->wait(0.5), cell->exchangeSuperView(other.get()), host->wait(0.7); }, cell},
        {"the other of the exchange", [] {}, other},
        {"laid out again while zoomed",
         [&] { host->pinch(c, 20, 50), host->wait(0.5), cell->resetRect(CGRectInset(cell->frame(), 5, 10)), host->wait(0.5); },
         cell},
    };
    for (auto& s : steps) {
      s.act();
      EXPECT_TRUE(fitsAtItsZoom(s.check)) << s.name;
    }
  }
}

}  // namespace
