// The photo information panel over real records of the album store and real JPEG files.
#include <cmath>
#include <limits>

#include "album_test_support.h"
#include "app/album/AlbumImageInfoViewController.h"

using namespace platform;
using atest::AlbumFixture;

namespace {

TEST(InfoPanelTexts, FileSizes) {
  // The pairs sit on both sides of each unit's edge. 1024 is still shown in bytes and 1025 is the
  // first in KB, while 1048576 already counts as MB. KB carry no decimals (524288 / 1024 = 512),
  // MB carry two (1572864 / 1048576 = 1.50).
  const std::pair<double, const char*> cases[] = {
      {1572864, "1.50MB"}, {524288, "512KB"}, {1024, "1024B"}, {1025, "1KB"}, {1048576, "1.00MB"}, {10, "10B"}};
  for (auto [bytes, text] : cases) EXPECT_EQ(AlbumImageInfoViewController::sizeInfoForBytesSize(bytes), text) << bytes;
}

TEST(InfoPanelTexts, ShutterTimes) {
  // The fractions fit a time cut to whole milliseconds before it is inverted: 1/60 s is 16 ms and
  // 1000 / 16 gives 62, 1/120 s is 8 ms and gives 125. A microsecond is cut to 0 ms, which has no
  // inverse, so a dash stands for it. A number held as a string is read like any other.
  const std::pair<Value, const char*> cases[] = {
      {Value(1.0 / 60), "1/62s"},  {Value(1.0 / 120), "1/125s"}, {Value(2.0), "1/0s"},
      {Value(0.000001), "-"},      {Value("0.5"), "1/2s"},
      // 30000 s times 100000 does not fit an int.
      {Value(30000.0), "1/0s"},    {Value(std::numeric_limits<double>::quiet_NaN()), "-"}};
  for (const auto& [t, text] : cases) EXPECT_EQ(AlbumImageInfoViewController::shutterSpeedText(&t), text) << t.description();
  EXPECT_EQ(AlbumImageInfoViewController::shutterSpeedText(nullptr), "-");
}

TEST(InfoPanelTexts, TimesOfDayAndCutValues) {
  const std::string am = NSLocalizedString("am"), pm = NSLocalizedString("pm");
  // A lookup that finds no entry gives back the key itself. The expectations below would then
  // compare key with key and pass without any translation.
  ASSERT_NE(am, "am") << "missing string";
  EXPECT_EQ(AlbumImageInfoViewController::timeText(12, 5), am + " 12:05");
  // Minutes are padded to two digits, the hour is not.
  EXPECT_EQ(AlbumImageInfoViewController::timeText(0, 7), am + " 0:07");
  EXPECT_EQ(AlbumImageInfoViewController::timeText(13, 30), pm + " 1:30");
  const Value focal(4.28), fnum(2.4), whole(4);
  // The text is cut, not rounded: 4.28 gives 4.2, where rounding would give 4.3. The decimal point
  // counts as one of the three characters, and a shorter text such as 4 stays whole.
  EXPECT_EQ(AlbumImageInfoViewController::firstCharacters(&focal, 3), "4.2");
  EXPECT_EQ(AlbumImageInfoViewController::firstCharacters(&fnum, 3), "2.4");
  EXPECT_EQ(AlbumImageInfoViewController::firstCharacters(&whole, 3), "4");
  EXPECT_EQ(AlbumImageInfoViewController::firstCharacters(nullptr, 3), "-");
}

// Each test gets one panel, made by the first show() and reused by the later ones, so a test can
// page from record to record and catch what an earlier one left behind.
class InfoPanel : public AlbumFixture {
 protected:
  // A stored record with a JPEG of w x h on disk.
  Photo_v1Ptr record(const std::string& name, int w, int h) {
    // The record comes back unsaved; a test that needs it in the store saves the context itself.
    // With w = 0 no file is written, and the caller decides what, if anything, lies under the
    // name.
    auto p = album->createPhoto();
    p->setFilename(name);
    p->setCreationday(Value("d"));
    ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
    if (w > 0) { EXPECT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(w, h)), atest::lib(name), false)); }
    return p;
  }
  std::shared_ptr<AlbumImageInfoViewController> show(const Photo_v1Ptr& p, long index) {
    if (!panel) {
      panel = std::make_shared<AlbumImageInfoViewController>();
      window->addSubview(panel->view());
    }
    // Index and photo are both set before refresh(), which fills the labels from them. It returns
    // before the file is measured, so a test has to wait for measured values.
    panel->index = index;
    panel->photo = p;
    panel->refresh();
    return panel;
  }
  // Waits by running the main loop, not by sleeping, so that work handed to that loop can run
  // meanwhile. Gives false after 30 seconds, hence the ASSERT around each call.
  bool waitFor(const std::function<bool()>& pred) { return RunLoop::main().runUntil(pred, 30); }
  std::shared_ptr<AlbumImageInfoViewController> panel;
};

TEST_F(InfoPanel, SinglePhotoShowsItsValuesAndMeasuresItsFile) {
  auto p = record("QX_single", 300, 100);
  // The ISO value is an array here, and the label is expected to show its element, 80.
  Dictionary exif{{"ISOSpeedRatings", Value(Array{Value(80)})}, {"FNumber", Value(2.4)}, {"FocalLength", Value(4.28)},
                  {"ExposureTime", Value(1.0 / 120)}, {"Flash", Value(25)}, {"WhiteBalance", Value(1)}};
  p->setExif(Value(exif));
  p->setTiff(Value(Dictionary{{"Model", Value("Vorandel One")}}));
  // Unsigned degrees with the hemisphere letters, as imported files carry them.
  p->setGps(Value(Dictionary{{"Latitude", Value(33.86)}, {"LatitudeRef", Value("S")},
                             {"Longitude", Value(151.2)}, {"LongitudeRef", Value("E")}}));
  // Built with the current calendar, so that the expected day and hour do not depend on the
  // machine's time zone.
  DateComponents c{2026, 3, 4, 12, 5, 0};
  p->setCreationdate(Value(*NSCalendar::currentCalendar().dateFromComponents(c)));
  NSError err;
  ASSERT_TRUE(ctx->save(&err));

  show(p, 1);
  EXPECT_EQ(panel->sizeLabel->text(), NSLocalizedString("calculating..."));
  // Waits for both labels, since nothing here fixes which of the two measurements ends first.
  ASSERT_TRUE(waitFor([&] { return panel->resolutionLabel->text() == "300X100" &&
                                   panel->sizeLabel->text() != NSLocalizedString("calculating..."); }));
  // The expected size is read from the file itself, as the length of an encoded JPEG is not known
  // beforehand.
  const double bytes = static_cast<double>(atest::fileBytes(atest::lib("QX_single")).size());
  EXPECT_EQ(panel->sizeLabel->text(), AlbumImageInfoViewController::sizeInfoForBytesSize(bytes));
  EXPECT_EQ(p->size().doubleValue(), bytes);
  EXPECT_EQ(p->pixelwidth().integerValue(), 300);
  EXPECT_EQ(p->pixelheight().integerValue(), 100);
  EXPECT_EQ(panel->deviceLabel->text(), "Vorandel One");
  EXPECT_EQ(panel->dayLabel->text(), "2026年03月04日");
  EXPECT_EQ(panel->timeLabel->text(), NSLocalizedString("am") + " 12:05");
  EXPECT_EQ(panel->isoLabel->text(), "80");
  EXPECT_EQ(panel->apertureLabel->text(), "2.4");
  EXPECT_EQ(panel->focusLabel->text(), "4.2");
  EXPECT_EQ(panel->shutterSpeedLabel->text(), "1/125s");
  // Checked before the comparison: if the picture were missing, both sides would be null and
  // compare equal.
  ASSERT_TRUE(panel->lightIndicator->image());
  EXPECT_EQ(panel->lightIndicator->image(), UIImage::imageNamed("album_info_light_default.png"));
  EXPECT_EQ(panel->awbIndicator->image(), UIImage::imageNamed("album_info_AWB_default.png"));
  ASSERT_TRUE(panel->noLocationIndicator->image()) << "no-position picture missing";
  // A panorama's thumbnail is cut to its centred square.
  ASSERT_TRUE(panel->imageView->image());
  EXPECT_EQ(panel->imageView->image()->size().width, panel->imageView->image()->size().height);
  // The pin stands south of the equator, at the stored position.
  EXPECT_FALSE(panel->aMap->isHidden());
  EXPECT_TRUE(panel->noLocationIndicator->isHidden());
  ASSERT_EQ(panel->aMap->annotations().size(), 1u);
  auto pin = panel->aMap->annotations()[0]->coordinate();
  EXPECT_DOUBLE_EQ(pin.latitude, -33.86);
  EXPECT_DOUBLE_EQ(pin.longitude, 151.2);
  EXPECT_DOUBLE_EQ(panel->aMap->centerCoordinate().latitude, -33.86);
  auto pinView = panel->aMap->viewForAnnotation(panel->aMap->annotations()[0]);
  ASSERT_TRUE(pinView);
  EXPECT_EQ(pinView->reuseIdentifier(), "AnnotationIdentifier");
  // Measured values reach the store with the next save.
  ASSERT_TRUE(ctx->save(&err));
  auto again = stored();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]->size().doubleValue(), bytes);
  EXPECT_EQ(again[0]->pixelwidth().integerValue(), 300);
}

TEST_F(InfoPanel, MissingValuesAndBadPositions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In turn: no position, latitude beyond 90, longitude beyond 180, a NaN, and exactly 0/0, which
  // counts as no position. NaN needs its own case because every ordered comparison with it is
  // false, so a check for "too large" or "too small" alone would let it pass.
  const std::vector<Dictionary> badPositions = {
      {},
      {{"Latitude", Value(95.0)}, {"Longitude", Value(10.0)}},
      {{"Latitude", Value(10.0)}, {"Longitude", Value(200.0)}},
      {{"Latitude", Value(nan)}, {"Longitude", Value(10.0)}},
      {{"Latitude", Value(0.0)}, {"Longitude", Value(0.0)}},
  };
  long page = 1;
  for (const auto& gps : badPositions) {
    // A new name and page number on each round, so that the panel sees another record and fills
    // itself again.
    auto p = record("QX_bad" + std::to_string(page), 60, 40);
    p->setGps(Value(gps));
    p->setExif(Value(Dictionary{{"Flash", Value(16)}, {"WhiteBalance", Value(0)}}));
    // A size already in the record is shown at once, which is why the label is checked below
    // without waiting.
    p->setSize(Value(1025.0));
    show(p, page++);
    EXPECT_TRUE(panel->aMap->isHidden()) << Value(gps).description();
    EXPECT_FALSE(panel->noLocationIndicator->isHidden());
    EXPECT_TRUE(panel->aMap->annotations().empty());
    EXPECT_EQ(panel->sizeLabel->text(), "1KB");
    EXPECT_EQ(panel->isoLabel->text(), "-");
    EXPECT_EQ(panel->apertureLabel->text(), "-");
    EXPECT_EQ(panel->shutterSpeedLabel->text(), "-");
    EXPECT_EQ(panel->deviceLabel->text(), NSLocalizedString("Unknown device"));
    // record() did set a creationday, but without a creationdate both the day and the time count
    // as unknown.
    EXPECT_EQ(panel->dayLabel->text(), NSLocalizedString("Unknown date"));
    EXPECT_EQ(panel->timeLabel->text(), NSLocalizedString("Unknown time"));
    EXPECT_EQ(panel->lightIndicator->image(), UIImage::imageNamed("album_info_light_disabled.png"));
    EXPECT_EQ(panel->awbIndicator->image(), UIImage::imageNamed("album_info_AWB_disabled.png"));
    ASSERT_TRUE(panel->awbIndicator->image());
  }
  // A position near the equator is a real place.
  auto near = record("QX_near", 60, 40);
  // W turns 32.5 into -32.5; the latitude has no letter and keeps its sign. The map must also come
  // back after five pages that hid it.
  near->setGps(Value(Dictionary{{"Latitude", Value(0.5)}, {"Longitude", Value(32.5)}, {"LongitudeRef", Value("W")}}));
  show(near, page++);
  EXPECT_FALSE(panel->aMap->isHidden());
  ASSERT_EQ(panel->aMap->annotations().size(), 1u);
  EXPECT_DOUBLE_EQ(panel->aMap->annotations()[0]->coordinate().longitude, -32.5);
}

TEST_F(InfoPanel, UnreadablePictureShowsZeroAndKeepsTheRecord) {
  auto p = record("QX_broken", 0, 0);
  // The bytes lack the marker every JPEG starts with, so the file exists but cannot be decoded.
  ASSERT_TRUE(writeDataToFile(Data{0x6e, 0x6f, 0x74, 0x20, 0x6a, 0x70, 0x67}, atest::lib("QX_broken"), false));
  // Values from an earlier measurement: a failed one may show 0X0 but must not write zeros over
  // them.
  p->setPixelwidth(Value(640));
  p->setPixelheight(Value(480));
  show(p, 3);
  ASSERT_TRUE(waitFor([&] { return panel->resolutionLabel->text() == "0X0"; }));
  EXPECT_EQ(p->pixelwidth().integerValue(), 640);
  EXPECT_EQ(p->pixelheight().integerValue(), 480);
}

// A record of a crafted store whose name reaches outside the photo folder: the panel measures
// no file, not the one the name would reach (the live database here).
TEST_F(InfoPanel, ANameReachingOutsideThePhotoFolderMeasuresNoFile) {
  // The zero size matters here: with a real one, record() would write a JPEG through this name,
  // over the live database.
  auto p = record("../CoreDataAlbum.CDAStore", 0, 0);
  show(p, 4);
  const std::string calculating = NSLocalizedString("calculating...");
  ASSERT_TRUE(waitFor([&] {
    return panel->sizeLabel->text() != calculating && panel->resolutionLabel->text() != calculating;
  }));
  EXPECT_EQ(panel->sizeLabel->text(), "0B");
  EXPECT_EQ(panel->resolutionLabel->text(), "0X0");
}

TEST_F(InfoPanel, PagingAwayDropsTheEarlierMeasurements) {
  auto first = record("QX_first", 200, 150);
  auto second = record("QX_second", 90, 60);
  // Only the second record has a stored size, 512KB, so a late result for the first would show up
  // in the label.
  second->setSize(Value(524288.0));
  // No waiting between the two calls, so the first photo is left before the test has let its
  // results arrive.
  show(first, 1);
  show(second, 2);
  ASSERT_TRUE(waitFor([&] { return panel->resolutionLabel->text() == "90X60"; }));
  settle();
  // The predicate is never true, so the loop runs for the full 0.3 seconds. The wait above proves
  // only that the second photo is done; this gives a late result of the first the time to do its
  // damage.
  RunLoop::main().runUntil([] { return false; }, 0.3);
  EXPECT_EQ(panel->resolutionLabel->text(), "90X60");
  EXPECT_EQ(panel->sizeLabel->text(), "512KB");
  EXPECT_TRUE(first->size().isNull());
  EXPECT_TRUE(first->pixelwidth().isNull());
  // The same record again is not refilled.
  panel->resolutionLabel->setText("kept");
  show(second, 2);
  EXPECT_EQ(panel->resolutionLabel->text(), "kept");
}

TEST_F(InfoPanel, HdrSetWithOneThumbnailShowsItTwice) {
  auto p = record("QX_hdr", 120, 80);
  // Two exposures under one record make the panel swap its single-photo block for the HDR one;
  // only one of them is in the view tree at a time.
  p->setCofilecount(Value(2));
  // Only the first exposure has its thumbnail.
  ASSERT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(60, 40)),
                              ImagePathHelper::thumbnailImagePathOfPhtotoNamed("QX_hdr"), false));
  p->setCreationdate(Value(*NSCalendar::currentCalendar().dateFromComponents(DateComponents{2025, 11, 2, 13, 30, 0})));
  show(p, 4);
  EXPECT_EQ(panel->hdrPhotoInfo->superview(), panel->view().get());
  EXPECT_EQ(panel->singlePhotoInfo->superview(), nullptr);
  EXPECT_EQ(panel->hdrDayLabel->text(), "2025.11.02");
  EXPECT_EQ(panel->hdrTimeLabel->text(), NSLocalizedString("pm") + " 1:30");
  ASSERT_TRUE(panel->hdrImageViewLeft->image());
  // The same image object on both sides: the right one falls back to the left one's thumbnail.
  EXPECT_EQ(panel->hdrImageViewLeft->image(), panel->hdrImageViewRight->image());
  EXPECT_TRUE(panel->hdrMapView->isHidden());
  ASSERT_TRUE(waitFor([&] { return panel->hdrResolutionLabel->text() == "120X80"; }));
}

TEST(InfoPanelLayout, BothInterfaceFilesLoad) {
  for (const char* nib : {"AlbumImageInfoViewController", "AlbumImageInfoViewController-legacy"}) {
    auto p = std::make_shared<AlbumImageInfoViewController>(nib);
    // Asking for the view loads the interface file and connects the outlets, so it comes before
    // they are looked at. Those checked next are taken from both the single and the HDR block.
    ASSERT_TRUE(p->view()) << nib;
    EXPECT_TRUE(p->aMap && p->hdrMapView && p->shutterSpeedLabel && p->hdrNoLocationIndicator) << nib;
  }
}

}  // namespace
