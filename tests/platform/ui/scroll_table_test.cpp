// Scroll views and table views: the delegate calls the screens depend on, paging, zoom, cell
// reuse, selection and deleting rows.
#include <algorithm>

#include "platform/ui/table_view.h"
#include "ui_test_support.h"

namespace uitest {
namespace {

// Offsets and zoom scales go into lists of their own, so a test can compare `log` exactly while an
// animation adds any number of steps to the other two.
class ScrollRecorder : public UIScrollViewDelegate {
 public:
  void scrollViewDidScroll(UIScrollView* sv) override { offsets.push_back(sv->contentOffset()); }
  void scrollViewWillBeginDragging(UIScrollView*) override { log.push_back("willBeginDragging"); }
  void scrollViewDidEndDragging(UIScrollView*, bool decelerate) override {
    log.push_back(decelerate ? "didEndDragging+decelerate" : "didEndDragging");
  }
  void scrollViewDidEndDecelerating(UIScrollView*) override { log.push_back("didEndDecelerating"); }
  void scrollViewDidEndScrollingAnimation(UIScrollView*) override { log.push_back("didEndScrollingAnimation"); }
  std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView*) override { return zoomView; }
  void scrollViewDidZoom(UIScrollView* sv) override { zooms.push_back(sv->zoomScale()); }
  std::vector<CGPoint> offsets;
  std::vector<std::string> log;
  std::vector<double> zooms;
  // Stays null unless a test sets it, so the tests that only scroll offer no view to zoom.
  std::shared_ptr<UIView> zoomView;
};

TEST_F(UITest, ProgrammaticOffsetChangesTellTheDelegate) {
  auto sv = std::make_shared<UIScrollView>(CGRectMake(0, 0, 320, 100));
  sv->setContentSize(CGSizeMake(960, 100));
  ScrollRecorder rec;
  sv->setDelegate(&rec);
  root->addSubview(sv);
  sv->setContentOffset(CGPointMake(320, 0));
  ASSERT_EQ(rec.offsets.size(), 1u);
  EXPECT_EQ(rec.offsets[0], CGPointMake(320, 0));
  // Animated: several steps, then the end of the scrolling animation.
  sv->setContentOffset(CGPointZero, true);
  wait(0.5);
  // The count includes the one entry from the jump above, so the animation itself must report at
  // least five steps.
  EXPECT_GT(rec.offsets.size(), 5u);
  EXPECT_EQ(sv->contentOffset(), CGPointZero);
  // The whole log is compared, which also shows that the earlier jump without animation announced
  // no end of scrolling.
  EXPECT_EQ(rec.log, (std::vector<std::string>{"didEndScrollingAnimation"}));
  // Scrolling a rectangle into view moves the least.
  sv->scrollRectToVisible(CGRectMake(600, 0, 100, 50), false);
  // The rectangle's right edge is at 600 + 100 = 700, and 700 - 320 = 380 is the smallest offset
  // that shows it.
  EXPECT_EQ(sv->contentOffset(), CGPointMake(380, 0));
  sv->scrollRectToVisible(CGRectMake(400, 0, 50, 50), false);
  // 400 to 450 already lies inside the visible 380 to 700, so nothing moves.
  EXPECT_EQ(sv->contentOffset(), CGPointMake(380, 0));
}

TEST_F(UITest, ScrollIndicatorShowsWhileTheContentMovesThenFades) {
  auto sv = std::make_shared<UIScrollView>(CGRectMake(0, 0, 320, 400));
  // White behind the bar makes it show as a darker pixel, and lets the last check recognise a
  // finished fade by plain white.
  sv->setBackgroundColor(UIColor::whiteColor());
  sv->setContentSize(CGSizeMake(320, 1600));
  root->addSubview(sv);
  sv->setContentOffset(CGPointMake(0, 600));
  // The frame has to be drawn before any waiting, while the bar still shows. With 400 of 1600
  // points visible the bar is about 100 long and has about 300 to travel; halfway puts it near 150
  // to 250, so y 200 hits it and y 20 misses.
  host->render();
  // A quarter-length bar on the right, 600 / 1200 of the way down.
  EXPECT_LT(unpack(host->pixelAt(316, 200)).r, 200);
  EXPECT_TRUE(near(host->pixelAt(316, 20), {255, 255, 255, 255}, 2));
  wait(1);
  host->render();
  EXPECT_TRUE(near(host->pixelAt(316, 200), {255, 255, 255, 255}, 2));
}

TEST_F(UITest, DragWithPagingSnapsToAPage) {
  auto sv = std::make_shared<UIScrollView>(CGRectMake(0, 0, 320, 200));
  sv->setContentSize(CGSizeMake(960, 200));
  sv->setPagingEnabled(true);
  ScrollRecorder rec;
  sv->setDelegate(&rec);
  root->addSubview(sv);
  host->drag(CGPointMake(250, 100), CGPointMake(50, 100), 0.5, 10);  // 200 points, slowly
  wait(0.5);
  // 200 of 320 points is past the middle of the page, so the view goes on to the second page
  // instead of returning to 0.
  EXPECT_EQ(sv->contentOffset(), CGPointMake(320, 0));
  EXPECT_EQ(rec.log, (std::vector<std::string>{"willBeginDragging", "didEndDragging+decelerate", "didEndDecelerating"}));
  // A short slow drag falls back to the same page.
  host->drag(CGPointMake(200, 100), CGPointMake(150, 100), 0.5, 10);
  wait(0.5);
  // Dragging 50 points further reaches about 370, which is nearer to 320 than to 640.
  EXPECT_EQ(sv->contentOffset(), CGPointMake(320, 0));
  // The content cannot be dragged past its ends without bouncing back.
  host->drag(CGPointMake(50, 100), CGPointMake(300, 100), 0.5, 10);
  // The first drag of 250 points from 320 leaves about 70, whose nearest page is 0. This second
  // one pulls beyond the start, and only the wait after it lets the view settle.
  host->drag(CGPointMake(50, 100), CGPointMake(300, 100), 0.5, 10);
  wait(0.5);
  EXPECT_EQ(sv->contentOffset(), CGPointZero);
}

TEST_F(UITest, ZoomScalesTheDelegatesViewAndTheContent) {
  auto sv = std::make_shared<UIScrollView>(CGRectMake(0, 0, 320, 320));
  auto image = std::make_shared<UIView>(CGRectMake(0, 0, 320, 320));
  sv->addSubview(image);
  sv->setMinimumZoomScale(1);
  sv->setMaximumZoomScale(5);
  ScrollRecorder rec;
  rec.zoomView = image;
  sv->setDelegate(&rec);
  root->addSubview(sv);
  sv->setZoomScale(2);
  EXPECT_EQ(rec.zooms, (std::vector<double>{2}));
  // The test never sets a content size; it follows from the zoomed view, 320 * 2 each way.
  EXPECT_EQ(sv->contentSize(), CGSizeMake(640, 640));
  EXPECT_EQ(image->frame(), CGRectMake(0, 0, 640, 640));
  sv->setZoomScale(9);  // clamped
  EXPECT_EQ(sv->zoomScale(), 5);
  sv->setZoomScale(1, true);
  wait(0.5);
  EXPECT_EQ(sv->zoomScale(), 1);
  EXPECT_GT(rec.zooms.size(), 3u);
  // A pinch zooms too.
  host->pinch(CGPointMake(160, 160), 50, 150, 0, 0, 0.3, 10);
  wait(0.5);
  // The fingers go from 50 to 150 apart, three times the starting scale of 1. That is inside the
  // limits of 1 and 5, so clamping plays no part.
  EXPECT_NEAR(sv->zoomScale(), 3, 0.05);
}

// The screens keep a zoomed picture centred by reading its frame and writing it back with a new
// origin at every zoom step. That once took the zoomed size as the picture's own, and the next
// step zoomed it again: an animated zoom to 2 ended near 15x.
class CentringDelegate : public UIScrollViewDelegate {
 public:
  std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView*) override { return zoomView; }
  void scrollViewDidZoom(UIScrollView* sv) override {
    // `zoomView` must be set before the first zoom step, as it is used here without a check. The
    // frame read is the zoomed one.
    CGRect f = zoomView->frame();
    // A picture larger than the view gets origin 0, not a negative one. At scale 2 in the test
    // below, width gives (300 - 600) / 2 = -150, held at 0, and height gives (400 - 300) / 2 = 50.
    f.origin.x = std::max(0.0, (sv->bounds().size.width - f.size.width) / 2);
    f.origin.y = std::max(0.0, (sv->bounds().size.height - f.size.height) / 2);
    zoomView->setFrame(f);
  }
  std::shared_ptr<UIView> zoomView;
};

TEST_F(UITest, AZoomedViewCentredThroughItsFrameZoomsOnce) {
  auto sv = std::make_shared<UIScrollView>(CGRectMake(10, 20, 300, 400));
  auto picture = std::make_shared<UIView>(CGRectMake(0, 125, 300, 150));
  picture->setBackgroundColor(UIColor::redColor());
  sv->addSubview(picture);
  sv->setMaximumZoomScale(2);
  CentringDelegate centring;
  centring.zoomView = picture;
  sv->setDelegate(&centring);
  root->addSubview(sv);
  // Each pass ends back at scale 1, so the animated one starts from the same state as the
  // immediate one.
  for (bool animated : {false, true}) {
    SCOPED_TRACE(animated ? "animated" : "at once");
    sv->setZoomScale(2, animated);
    wait(0.5);
    EXPECT_EQ(sv->zoomScale(), 2);
    // The bounds keep the picture's own size while the frame doubles. If writing the frame back
    // changed the bounds, the scale would be applied to an already enlarged size.
    EXPECT_EQ(picture->bounds().size, CGSizeMake(300, 150));
    EXPECT_EQ(picture->frame(), CGRectMake(0, 50, 600, 300));  // twice the size, centred top to bottom
    EXPECT_EQ(sv->contentSize(), CGSizeMake(600, 300));
    // On screen: the picture's red fills the scroll view across, and ends 50 points down from its top.
    host->render();
    // Pixels are in host coordinates, and the scroll view starts at (10, 20). The picture covers
    // 50 to 350 down the view, so 51 and 349 are just inside it and 49 is just above.
    EXPECT_TRUE(near(host->pixelAt(12, 20 + 51), {255, 0, 0, 255}, 2));
    EXPECT_TRUE(near(host->pixelAt(308, 20 + 349), {255, 0, 0, 255}, 2));
    EXPECT_TRUE(near(host->pixelAt(160, 20 + 49), {0, 0, 0, 255}, 2));
    sv->setZoomScale(1, animated);
    wait(0.5);
    EXPECT_EQ(sv->zoomScale(), 1);
    // Back at scale 1 the centring gives (400 - 150) / 2 = 125, the origin the picture began with.
    EXPECT_EQ(picture->frame(), CGRectMake(0, 125, 300, 150));
  }
  // `root` still holds the scroll view when `centring` goes out of scope, so the pointer to it is
  // taken back first.
  sv->setDelegate(nullptr);
}

class Source : public UITableViewDataSource, public UITableViewDelegate {
 public:
  std::vector<std::vector<std::string>> rows{{"a0", "a1", "a2"}, {"b0", "b1"}, {}};
  // Counts cells built from new, not those taken from the reuse queue.
  int made = 0;
  std::vector<std::string> log;
  int numberOfSectionsInTableView(UITableView*) override { return static_cast<int>(rows.size()); }
  int tableViewNumberOfRowsInSection(UITableView*, int s) override { return static_cast<int>(rows[s].size()); }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tv, NSIndexPath ip) override {
    auto cell = tv->dequeueReusableCellWithIdentifier("Cell");
    if (!cell) {
      cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "Cell");
      ++made;
    }
    // Set for new and reused cells alike, since a reused one still carries the text of its former
    // row.
    cell->textLabel()->setText(rows[ip.section][ip.row]);
    return cell;
  }
  std::string tableViewTitleForHeaderInSection(UITableView*, int s) override { return s == 1 ? "B" : ""; }
  std::vector<std::string> sectionIndexTitlesForTableView(UITableView*) override { return {"A", "B", "C"}; }
  bool respondsToCommitEditing() const override { return true; }
  void tableViewCommitEditingStyle(UITableView* tv, UITableViewCellEditingStyle, NSIndexPath ip) override {
    log.push_back("commit " + rows[ip.section][ip.row]);
    // The row is logged before it is erased, because afterwards `ip` names the next row. The data
    // shrinks before the table is told, so the row counts it asks for already match the deletion.
    rows[ip.section].erase(rows[ip.section].begin() + ip.row);
    tv->deleteRowsAtIndexPaths({ip}, UITableViewRowAnimationFade);
  }
  // A negative height leaves the row to the table's default, which the layout test expects to be
  // 44.
  double tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath ip) override { return ip.section == 0 ? 80 : -1; }
  void tableViewDidSelectRowAtIndexPath(UITableView*, NSIndexPath ip) override {
    log.push_back("select " + rows[ip.section][ip.row]);
  }
};

TEST_F(UITest, TableLaysOutSectionsRowsAndHeaders) {
  Source src;
  auto tv = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 400));
  tv->setDataSource(&src);
  tv->setDelegate(&src);
  root->addSubview(tv);
  tv->reloadData();
  EXPECT_EQ(tv->numberOfSections(), 3);
  EXPECT_EQ(tv->numberOfRowsInSection(1), 2);
  // Section 0: three rows of 80; section 1: a 22-point header, then rows of 44.
  EXPECT_EQ(tv->rectForRowAtIndexPath({0, 2}), CGRectMake(0, 160, 320, 80));
  EXPECT_EQ(tv->rectForHeaderInSection(1), CGRectMake(0, 240, 320, 22));
  EXPECT_EQ(tv->rectForRowAtIndexPath({1, 0}), CGRectMake(0, 262, 320, 44));
  // Two rows of 44 follow the header's end at 262, and the empty third section adds nothing.
  EXPECT_EQ(tv->contentSize().height, 262 + 88);
  EXPECT_EQ(tv->cellForRowAtIndexPath({1, 1})->textLabel()->text(), "b1");
  auto hit = tv->indexPathForRowAtPoint(CGPointMake(10, 300));
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (NSIndexPath{1, 0}));
}

TEST_F(UITest, TableMakesCellsOnlyForVisibleRowsAndReusesThem) {
  Source src;
  src.rows = {std::vector<std::string>(100, "row")};
  auto tv = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 400));
  tv->setDataSource(&src);
  tv->setDelegate(&src);
  root->addSubview(tv);
  tv->reloadData();
  EXPECT_EQ(tv->visibleCells().size(), 5u);  // 400 / 80
  int made = src.made;
  // 4000 / 80 = row 50. The jump leaves no old row on screen, so all five cells become free for
  // the new ones.
  tv->setContentOffset(CGPointMake(0, 4000));
  EXPECT_EQ(tv->indexPathsForVisibleRows().front(), (NSIndexPath{0, 50}));
  EXPECT_EQ(src.made, made);  // all from the reuse queue
  EXPECT_EQ(tv->cellForRowAtIndexPath({0, 0}), nullptr);
  tv->reloadData();
  EXPECT_EQ(src.made, made);
}

TEST_F(UITest, TapSelectsARowAndTellsTheDelegate) {
  Source src;
  auto tv = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 400));
  tv->setDataSource(&src);
  tv->setDelegate(&src);
  root->addSubview(tv);
  tv->reloadData();
  // y 100 falls in the second row, which spans 80 to 160.
  host->tap(CGPointMake(100, 100));
  EXPECT_EQ(src.log, (std::vector<std::string>{"select a1"}));
  ASSERT_TRUE(tv->indexPathForSelectedRow());
  EXPECT_TRUE(tv->cellForRowAtIndexPath({0, 1})->isSelected());
  tv->deselectRowAtIndexPath({0, 1}, true);
  EXPECT_FALSE(tv->cellForRowAtIndexPath({0, 1})->isSelected());
  // Dragging the list is no selection.
  host->drag(CGPointMake(100, 300), CGPointMake(100, 200));
  EXPECT_EQ(src.log.size(), 1u);
}

TEST_F(UITest, SwipeToDeleteCommitsAndTheRowFadesOut) {
  Source src;
  auto tv = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 400));
  tv->setDataSource(&src);
  tv->setDelegate(&src);
  root->addSubview(tv);
  tv->reloadData();
  // Holding the cell here keeps it alive after the table lets go of it, so its fade and its
  // removal can still be checked.
  auto cell = tv->cellForRowAtIndexPath({0, 0});
  host->drag(CGPointMake(250, 40), CGPointMake(150, 40), 0.2, 5);
  ASSERT_TRUE(cell->showingDeleteConfirmation());
  host->tapView(cell->deleteButton());
  EXPECT_EQ(src.log, (std::vector<std::string>{"commit a0"}));
  // The old cell fades while the next row takes its place.
  EXPECT_LT(cell->presentationAlpha(), 1.0);
  // This looks in the middle of the fade; the next wait brings the total to 0.35 seconds, by when
  // the cell must be gone.
  wait(0.15);
  EXPECT_GT(cell->presentationAlpha(), 0.0);
  wait(0.2);
  EXPECT_EQ(cell->superview(), nullptr);
  EXPECT_EQ(tv->numberOfRowsInSection(0), 2);
  EXPECT_EQ(tv->cellForRowAtIndexPath({0, 0})->textLabel()->text(), "a1");
}

TEST_F(UITest, SectionIndexJumpsToItsSection) {
  Source src;
  // Ten rows a section make the content tall enough to scroll section 1 to the top, at 10 * 80 =
  // 800. The default rows come to 350 points, less than the table's height.
  src.rows = {std::vector<std::string>(10, "a"), std::vector<std::string>(10, "b"), std::vector<std::string>(10, "c")};
  auto tv = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 400));
  tv->setDataSource(&src);
  tv->setDelegate(&src);
  root->addSubview(tv);
  tv->reloadData();
  CGRect strip = tv->sectionIndexRect();
  ASSERT_GT(strip.size.width, 0);
  // Half the strip's height falls on the middle one of the three titles.
  host->tap(CGPointMake(strip.origin.x + 10, strip.size.height * 0.5));  // "B"
  EXPECT_EQ(tv->contentOffset().y, tv->rectForSection(1).origin.y);
}

}  // namespace
}  // namespace uitest
