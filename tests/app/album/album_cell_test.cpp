// Album rows: slots, marks, blank slots and taps over real records with real thumbnail files.
#include "album_test_support.h"
#include "app/album/AlbumViewCell.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"

using namespace platform;
using atest::AlbumFixture;

namespace {

// Builds album rows from real records and checks what each of the four slots shows and reports.
// The fixture's helpers create photos and fill a cell's controller, and a refresh then turns that
// state into views. The tests find those views by tag, a base number plus the slot index, and fire
// the slot buttons directly. Taps come back through the delegate into one recorder, which the
// fixture owns so that it outlives the cells made inside a test.
struct CellRecorder : AlbumCellViewControllerDelegate {
  std::vector<NSIndexPath> taps;
  void albumCellViewControllerSelectImageAtCDFetchedResultsIndexPath(AlbumCellViewController&,
                                                                    const NSIndexPath& p) override {
    taps.push_back(p);
  }
};

class AlbumRow : public AlbumFixture {
 protected:
  Photo_v1Ptr record(const std::string& name, bool withThumb, int cofiles = 1) {
    auto p = album->createPhoto();
    p->setFilename(name);
    p->setCofilecount(Value(cofiles));
    ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
    if (withThumb) {
      // The picture goes to the path derived from the record's name; skipping this step is what
      // makes a slot blank.
      EXPECT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(75, 75)),
                                  ImagePathHelper::thumbnailImagePathOfPhtotoNamed(name), false));
    }
    return p;
  }
  std::shared_ptr<AlbumViewCell> row(std::vector<Photo_v1Ptr> photos, bool selector) {
    auto cell = std::make_shared<AlbumViewCell>(UITableViewCellStyleDefault, selector ? "PhotosCellSEL" : "PhotosCell");
    std::vector<AlbumCellThumbnailPtr> slots;
    // All four slots are always filled in; those past the last photo keep a null photo. The slot
    // number is the path's second argument, so a recorded path tells which slot was tapped.
    for (int i = 0; i < 4; ++i) {
      auto t = std::make_shared<AlbumCellThumbnail>();
      if (i < static_cast<int>(photos.size())) t->photo = photos[static_cast<size_t>(i)];
      t->indexPath = NSIndexPath::indexPathForRow(7, i);
      t->canSelectBlankCell = !selector;
      t->isExclusiveTouch = selector;
      slots.push_back(t);
    }
    cell->cellViewController()->setDelegate(&recorder);
    cell->cellViewController()->setAlbumCellThumbnails(slots);
    cell->cellViewController()->setPhotoCount(static_cast<int>(photos.size()));
    cell->cellViewController()->refresh();
    return cell;
  }
  static bool shown(AlbumViewCell& c, int tag) {
    auto v = c.cellViewController()->view()->viewWithTag(tag);
    // A missing view counts as not shown, and a hidden parent is not considered.
    return v && !v->isHidden();
  }
  static std::shared_ptr<UIButton> button(AlbumViewCell& c, int i) {
    return std::dynamic_pointer_cast<UIButton>(c.cellViewController()->view()->viewWithTag(1 + i));
  }
  CellRecorder recorder;
};

TEST_F(AlbumRow, OnePhotoShowsOneSlotAndBadCountsShowNothing) {
  auto cell = row({record("QX_a", true)}, false);
  EXPECT_EQ(cell->selectionStyle(), UITableViewCellSelectionStyleNone);
  EXPECT_TRUE(shown(*cell, 31));
  EXPECT_TRUE(shown(*cell, 100));
  ASSERT_TRUE(std::dynamic_pointer_cast<UIImageView>(cell->cellViewController()->view()->viewWithTag(100))->image());
  EXPECT_FALSE(shown(*cell, 13));
  EXPECT_FALSE(shown(*cell, 9));
  // For slot 2 this checks tags 33, 3, 7, 11, 15 and 102.
  for (int i = 1; i < 4; ++i)
    for (int tag : {31 + i, 1 + i, 5 + i, 9 + i, 13 + i, 100 + i}) EXPECT_FALSE(shown(*cell, tag)) << tag;
  EXPECT_EQ(cell->cellViewController()->visibleImageViews().size(), 4u);
  // Slots start at 4 and repeat every 79 points, so slot 2 begins at 162.
  EXPECT_EQ(cell->cellViewController()->view()->viewWithTag(33)->frame().origin.x, 4 + 79 * 2);
  // Both lie outside 0 to 4 and are stored as 0, so the next refresh hides even slot 0.
  for (int bad : {5, -1}) {
    cell->cellViewController()->setPhotoCount(bad);
    EXPECT_EQ(cell->cellViewController()->photoCount(), 0);
    cell->cellViewController()->refresh();
    EXPECT_FALSE(shown(*cell, 31));
  }
}

TEST_F(AlbumRow, HdrMarkAndBlankSlotsInAlbumAndSelector) {
  // Three co-files earn slot 0 the HDR mark; slot 1 has one co-file and no thumbnail, so it spins
  // instead.
  auto photos = std::vector<Photo_v1Ptr>{record("QX_h", true, 3), record("QX_blank", false)};
  auto album = row(photos, false);
  EXPECT_TRUE(shown(*album, 9));
  EXPECT_FALSE(shown(*album, 10));
  EXPECT_TRUE(shown(*album, 14));
  auto spin = std::dynamic_pointer_cast<UIActivityIndicatorView>(album->cellViewController()->view()->viewWithTag(14));
  EXPECT_TRUE(spin->isAnimating());
  EXPECT_TRUE(button(*album, 1)->isEnabled());
  auto selector = row(photos, true);
  EXPECT_FALSE(button(*selector, 1)->isEnabled());
  EXPECT_TRUE(button(*selector, 0)->isEnabled());
  EXPECT_TRUE(button(*selector, 0)->isExclusiveTouch());
}

TEST_F(AlbumRow, TapsToggleAndReportWithOrWithoutMarks) {
  auto photos = std::vector<Photo_v1Ptr>{record("QX_1", true), record("QX_2", true)};
  auto cell = row(photos, false);
  auto& ctl = *cell->cellViewController();
  auto tap = [&](int i) { button(*cell, i)->sendActionsForControlEvents(UIControlEventTouchUpInside); };
  tap(1);
  EXPECT_TRUE(ctl.albumCellThumbnails()[1]->selected);
  // Outside multi-selection a tap flips the flag but draws no mark.
  EXPECT_FALSE(shown(*cell, 6));
  ctl.setBMultiSelection(true);
  tap(0);
  EXPECT_TRUE(shown(*cell, 5));
  // Marks are redrawn from the flags, so slot 1, chosen before multi-selection began, now shows
  // its mark too.
  ctl.refresh();
  EXPECT_TRUE(shown(*cell, 5));
  EXPECT_TRUE(shown(*cell, 6));
  tap(0);
  EXPECT_FALSE(shown(*cell, 5));
  // Letting a photo go is reported as well: slots 1, 0 and 0 again.
  ASSERT_EQ(recorder.taps.size(), 3u);
  EXPECT_EQ(recorder.taps[0], NSIndexPath::indexPathForRow(7, 1));
  EXPECT_EQ(recorder.taps[2], NSIndexPath::indexPathForRow(7, 0));
}

TEST(AlbumRowLayout, LegacyRowLoads) {
  AlbumViewCell cell(UITableViewCellStyleDefault, "PhotosCell", "AlbumCellViewController-legacy");
  EXPECT_EQ(cell.cellViewController()->visibleImageViews().size(), 4u);
}

}  // namespace
