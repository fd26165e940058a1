// The camera proxy over the synthetic camera and the persistence centre over a real album store:
// a shot in every mode reaches the album with its files, the pending-save limit refuses shots
// before they are taken, every failure ends the shot, and the saves are finished when the
// application resigns.
#include "camera_test_support.h"

#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/Settings/SettingsModel.h"

using namespace platform;
using atest::exists;
using atest::lib;

namespace {

// Takes shots through the proxy on a synthetic camera, or hands JPEG data straight to the
// persistence centre, then reads the album's records and files back. A shot claims a slot in the
// centre's counter, is captured and handed over for saving, and its slot falls free when the save
// ends or the shot fails. Taken can be reported before the album holds the picture, so the tests
// wait for the saves before they count records. The notice counters savingYes, savingNo and
// latestPosts show how many saves began, ended and changed the album's latest picture.
class CameraProxyTest : public ctest::CameraFixture {};

// Gives null for an empty list. The first record is accepted because nothing is held yet, and the
// strict comparison keeps the earlier entry when two dates are equal.
Photo_v1Ptr newest(const std::vector<Photo_v1Ptr>& all) {
  Photo_v1Ptr best;
  for (auto& p : all)
    if (!best || p->creationdate().date()->timeIntervalSinceReferenceDate() >
                     best->creationdate().date()->timeIntervalSinceReferenceDate())
      best = p;
  return best;
}

TEST_F(CameraProxyTest, EveryModeSavesItsShotWithItsFiles) {
  openCamera();
  struct Case {
    int mode;
    int cofiles;
    bool square;
  } cases[] = {{CaptureModeNormal, 1, false}, {CaptureModeHDR, 2, false},   {CaptureModeScreen, 1, false},
               {CaptureModeContinue, 1, false}, {CaptureModeSquare, 1, true}, {CaptureModeDelay, 1, false},
               {CaptureModeAntiShake, 1, false}};
  // The store is not emptied between modes, so the record count climbs from 1 to 7 and the record
  // of the current round has to be picked by its creation date.
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    proxy->setCaptureMode(c.mode);
    EXPECT_EQ(SettingsModel::getInstance().cameraMode(), static_cast<uint32_t>(c.mode));
    EXPECT_EQ(proxy->manager()->canCalBrightPoint(), c.mode == CaptureModeHDR);
    // Continuous mode raises the limit on pending saves from 4 to 20. The mode is switched seven
    // times on one proxy, so this also shows that the limit drops back to 4 when the next mode is
    // chosen.
    EXPECT_EQ(proxy->persistenCenter()->maxCacheCount(), c.mode == CaptureModeContinue ? 20 : 4);
    EXPECT_EQ(proxy->manager()->session()->sessionPreset(),
              c.mode == CaptureModeContinue ? AVCaptureSessionPreset640x480 : AVCaptureSessionPresetPhoto);
    auto r = shoot();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, CaptureResult::Taken);
    // The record and its files are read next, and a Taken result alone does not mean that they are
    // on the disk yet.
    ASSERT_TRUE(waitForSaves());
    auto all = stored();
    ASSERT_EQ(all.size(), ++expected);
    auto p = newest(all);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->cofilecount().integerValue(), c.cofiles);
    EXPECT_TRUE(atest::filesOfRecordExist(*p));
    std::string name = *p->filename();
    // The HDR row, the only one with two files, is excused from having a SMALL_ file under its
    // main name.
    EXPECT_TRUE(exists(lib("SMALL_" + name)) || c.cofiles == 2);
    double w = p->pixelwidth().doubleValue(), h = p->pixelheight().doubleValue();
    if (c.square) {
      EXPECT_EQ(w, h);
      EXPECT_EQ(w, 960);  // the photo preset's 1280 x 960, cut square
      auto full = UIImage::imageWithContentsOfFile(lib(name));
      ASSERT_TRUE(full);
      EXPECT_EQ(full->size().width, full->size().height);
    } else if (c.mode == CaptureModeContinue) {
      // Only the longer side is compared, so the check holds whether the picture is stored upright
      // or lying: 640 from the 640 x 480 preset, 1280 from the photo preset.
      EXPECT_EQ(std::max(w, h), 640);
    } else {
      EXPECT_EQ(std::max(w, h), 1280);
    }
    // Location and model go into every record; without location services the place is 0, 0.
    ASSERT_TRUE(p->gps().dictionary());
    EXPECT_EQ(p->gps().get("Latitude")->doubleValue(), 0);
    EXPECT_TRUE(p->gps().get("Longitude"));
  }
  // Seven shots give seven of each notice although eight pictures were written, because the HDR
  // pair is saved and announced as one shot.
  EXPECT_EQ(savingYes, 7);
  EXPECT_EQ(savingNo, 7);
  EXPECT_EQ(latestPosts, 7);
}

TEST_F(CameraProxyTest, HdrPairIsStoredDarkFirstWithTheBrightCoFile) {
  openCamera();
  proxy->setCaptureMode(CaptureModeHDR);
  auto r = shoot();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, CaptureResult::Taken);
  ASSERT_TRUE(waitForSaves());
  auto all = stored();
  ASSERT_EQ(all.size(), 1u);
  // The list holds the main file first and the co-file second. Both must decode as pictures, which
  // is more than the files merely being there.
  auto paths = ImagePathHelper::fullImagePathsOfPhoto(all[0].get());
  ASSERT_EQ(paths.size(), 2u);
  auto mainFile = UIImage::imageWithContentsOfFile(paths[0]);
  auto coFile = UIImage::imageWithContentsOfFile(paths[1]);
  ASSERT_TRUE(mainFile && coFile);
  // The album's latest picture is the bright exposure reduced to 64.
  auto latest = album->latestImage();
  ASSERT_TRUE(latest);
  EXPECT_EQ(std::max(latest->size().width, latest->size().height), 64);
  // The exposure goes back to the centre, then the manager's last metering moves it on.
  EXPECT_EQ(proxy->exposurePoint().x, 160);
}

TEST_F(CameraProxyTest, SelectingHdrOnTheFrontCameraGoesBackFirst) {
  openCamera();
  // The device has to be on the front camera before HDR is chosen, otherwise the move to the back
  // camera below would show nothing.
  ASSERT_TRUE(proxy->manager()->toggleCamera());
  EXPECT_EQ(device()->position(), AVCaptureDevicePositionFront);
  proxy->setCaptureMode(CaptureModeHDR);
  EXPECT_EQ(device()->position(), AVCaptureDevicePositionBack);
  EXPECT_TRUE(proxy->manager()->canCalBrightPoint());
  // Leaving HDR must switch the bright-point calculation off again, or the following normal shots
  // would go on running it.
  proxy->setCaptureMode(CaptureModeNormal);
  EXPECT_FALSE(proxy->manager()->canCalBrightPoint());
}

TEST_F(CameraProxyTest, ContinuousShotsAllReachTheAlbum) {
  openCamera();
  proxy->setCaptureMode(CaptureModeContinue);
  // Atomic, so the count stays right whichever thread the callbacks run on. They hold it by
  // reference, so the test waits for all four before it leaves this scope.
  std::atomic<int> taken{0};
  // Four shots are asked for without waiting in between. That is well under the limit of 20 in
  // this mode, so none may be refused.
  for (int i = 0; i < 4; ++i) proxy->capturePhoto([&](CaptureResult r) { taken += r == CaptureResult::Taken; });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return taken.load() == 4; }, 60));
  ASSERT_TRUE(waitForSaves());
  EXPECT_EQ(stored().size(), 4u);
  EXPECT_FALSE(proxy->manager()->flashView());
}

TEST_F(CameraProxyTest, ShotsOverTheLimitAreRefusedBeforeTheyAreTaken) {
  openCamera();
  proxy->setCaptureMode(CaptureModeNormal);
  // Guards the results, which the callbacks append to while the test reads them.
  std::mutex m;
  std::vector<CaptureResult> results;
  // With a limit of 4, requests one to four take the slots and stay pending, while five and six
  // find none free.
  for (int i = 0; i < 6; ++i)
    proxy->capturePhoto([&](CaptureResult r) {
      std::lock_guard<std::mutex> lock(m);
      results.push_back(r);
    });
  {
    // The fifth and sixth are refused at once, before any capture.
    std::lock_guard<std::mutex> lock(m);
    // Exactly two results at this point show that a refusal calls back inside capturePhoto, while
    // the four accepted shots have not ended yet.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], CaptureResult::Refused);
    EXPECT_EQ(results[1], CaptureResult::Refused);
  }
  // The lock above is released by its own block first. This condition takes the same mutex, which
  // is not recursive, so holding it here would hang the test.
  ASSERT_TRUE(RunLoop::main().runUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return results.size() == 6;
  }, 60));
  ASSERT_TRUE(waitForSaves());
  int taken = 0;
  for (auto r : results) taken += r == CaptureResult::Taken;
  EXPECT_EQ(taken, 4);
  EXPECT_EQ(stored().size(), 4u);
  // Refused shots raise no saving notices: six requests give four of each.
  EXPECT_EQ(savingYes, 4);
  EXPECT_EQ(savingNo, 4);
  // With the saves done there is room again.
  EXPECT_EQ(shoot(), CaptureResult::Taken);
}

TEST_F(CameraProxyTest, EveryFailureEndsTheShotAndFreesItsSlot) {
  openCamera();
  // A mode outside 1..7 takes no shot but still ends it.
  proxy->setCaptureMode(9);
  // The result is an optional, so a shot that never reports compares unequal to Failed and fails
  // the test too.
  EXPECT_EQ(shoot(), CaptureResult::Failed);
  // A capture error.
  proxy->setCaptureMode(CaptureModeNormal);
  // A stopped session makes the capture itself fail. It is started again straight afterwards
  // because the later shots need it.
  proxy->manager()->session()->stopRunning();
  EXPECT_EQ(shoot(), CaptureResult::Failed);
  proxy->manager()->session()->startRunning();
  // Metering that never settles in HDR mode gives up after about 3 s.
  proxy->setCaptureMode(CaptureModeHDR);
  // The adjustment is made to last far beyond the 3 s limit, so only the time-out can end this
  // shot.
  device()->setAdjustmentDurationForTesting(1000);
  EXPECT_EQ(shoot(10), CaptureResult::Failed);
  device()->setAdjustmentDurationForTesting(0.1);
  // Three shots have failed by now. A slot kept by any of them would show in this counter and go
  // on using up one of the four places.
  EXPECT_EQ(proxy->persistenCenter()->saveCounter(), 0);
  EXPECT_EQ(proxy->pendingShots(), 0u);
  EXPECT_TRUE(stored().empty());
  // And the camera still works afterwards.
  proxy->setCaptureMode(CaptureModeNormal);
  EXPECT_EQ(shoot(), CaptureResult::Taken);
  ASSERT_TRUE(waitForSaves());
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(CameraProxyTest, FlashTypesMapOntoTheDevice) {
  openCamera();
  struct {
    int type;
    AVCaptureFlashMode flash;
    AVCaptureTorchMode torch;
  } cases[] = {{FlashTypeOff, AVCaptureFlashModeOff, AVCaptureTorchModeOff},
               {FlashTypeAuto, AVCaptureFlashModeAuto, AVCaptureTorchModeOff},
               {FlashTypeOn, AVCaptureFlashModeOn, AVCaptureTorchModeOff},
               {FlashTypeTorch, AVCaptureFlashModeOff, AVCaptureTorchModeOn},
               {9, AVCaptureFlashModeOff, AVCaptureTorchModeOff}};
  // The order of the rows matters: torch follows flash on, so the flash has to be cleared, and the
  // unknown type 9 follows torch, so it has to put the torch out and not just be ignored.
  for (auto& c : cases) {
    proxy->setFlashType(c.type);
    EXPECT_EQ(device()->flashMode(), c.flash) << c.type;
    EXPECT_EQ(device()->torchMode(), c.torch) << c.type;
    EXPECT_EQ(proxy->flashType(), c.type);
  }
  proxy->setFlashType(FlashTypeTorch);
  // Closing the torch darkens the device only. The chosen type stays Torch, as the last check on
  // flashType shows.
  proxy->closeTorch();
  EXPECT_EQ(device()->torchMode(), AVCaptureTorchModeOff);
  EXPECT_EQ(proxy->flashType(), FlashTypeTorch);
  // A camera that cannot be locked keeps its modes; the setting is still stored.
  device()->setLockFailsForTesting(true);
  proxy->setFlashType(FlashTypeOn);
  // Both modes are still off from the torch choice and closeTorch before it. Had the lock
  // succeeded, the flash mode would now be on.
  EXPECT_EQ(device()->torchMode(), AVCaptureTorchModeOff);
  EXPECT_EQ(device()->flashMode(), AVCaptureFlashModeOff);
  EXPECT_EQ(SettingsModel::getInstance().flashType(), 3u);
}

TEST_F(CameraProxyTest, ZoomIsClampedToTheConnectionsMaximum) {
  openCamera();
  proxy->setFCameraZoomScale(2.0f);
  EXPECT_FLOAT_EQ(proxy->manager()->effectiveScale(), 2.0f);
  // 9 is cut to 5, and the proxy and the manager must agree on the cut value; 2 lies within the
  // range and passes unchanged.
  proxy->setFCameraZoomScale(9.0f);
  EXPECT_FLOAT_EQ(proxy->fCameraZoomScale(), 5.0f);
  EXPECT_FLOAT_EQ(proxy->manager()->effectiveScale(), 5.0f);
  EXPECT_TRUE(proxy->shouldShowCameraSwitchButton());
}

TEST_F(CameraProxyTest, PendingSavesAreFinishedWhenTheApplicationResigns) {
  openCamera();
  proxy->setCaptureMode(CaptureModeNormal);
  // Three shots stay below the limit of 4, so none is refused even if no save has finished yet.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shoot(), CaptureResult::Taken);
  // Whatever is still waiting for the album is stored before the notification returns.
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationWillResignActiveNotification);
  // There is deliberately no wait before this check. Posting runs the observers before it returns,
  // so a save left to a later turn of the run loop would still be counted.
  EXPECT_EQ(proxy->persistenCenter()->saveCounter(), 0);
  EXPECT_EQ(stored().size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// The persistence centre alone

class PersistenceTest : public ctest::CameraFixture {
 protected:
  void SetUp() override {
    ctest::CameraFixture::SetUp();
    centre = PhotoPersistentCenter::create();
  }
  void TearDown() override {
    // Saves still running need the centre and the store, so the counter must reach 0 and the
    // notices must balance before either goes. The result is not checked: after 60 s the teardown
    // goes on regardless.
    RunLoop::main().runUntil([&] { return centre->saveCounter() == 0 && savingYes == savingNo; }, 60);
    centre.reset();
    ctest::CameraFixture::TearDown();
  }
  Data jpeg(int w, int h, UIImageOrientation o = UIImageOrientationUp) {
    return atest::jpegOf(ftest::gradientImage(w, h, 40, o));
  }
  std::shared_ptr<PhotoPersistentCenter> centre;
};

TEST_F(PersistenceTest, SquareCropOffsets) {
  // The offsets are not the plain centred ones: 3264 x 2448 would give (3264 - 2448) / 2 = 408,
  // but 403 is expected, and 1280 x 960 gives 158, not 160. Equal sides are treated like a tall
  // picture, with the offset in y.
  struct {
    double w, h, x, y, side;
  } cases[] = {{3264, 2448, 403, 0, 2448}, {2448, 3264, 0, 403, 2448}, {1280, 960, 158, 0, 960},
               {960, 1280, 0, 158, 960},   {500, 500, 0, 61, 500}};
  for (auto& c : cases) {
    CGRect r = PhotoPersistentCenter::squareCropRect(CGSizeMake(c.w, c.h));
    EXPECT_EQ(r.origin.x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(r.origin.y, c.y) << c.w << "x" << c.h;
    EXPECT_EQ(r.size.width, c.side);
    EXPECT_EQ(r.size.height, c.side);
  }
}

TEST_F(PersistenceTest, SquareShotCarriesItsCutSizeAndModel) {
  UIDeviceHardware::setPlatformForTesting("iPhone5,2");
  // The sizes given here are those before the cut. The record must show 480 x 480, so they have to
  // be replaced, while FNumber passes through untouched.
  Dictionary exif{{"PixelXDimension", Value(640)}, {"PixelYDimension", Value(480)}, {"FNumber", Value(2.4)}};
  // LatitudeRef must not survive: merged with the two coordinates it would make three entries, and
  // the record is expected to hold two.
  Value meta(Dictionary{{"{Exif}", Value(exif)}, {"{GPS}", Value(Dictionary{{"LatitudeRef", Value("N")}})}});
  EXPECT_TRUE(centre->persistentWithJPEGData(jpeg(640, 480), meta, true));
  // The faked model stays in place until the counter is 0, so the whole save runs under it.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return centre->saveCounter() == 0; }, 60));
  UIDeviceHardware::setPlatformForTesting("");
  auto all = stored();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->pixelwidth().doubleValue(), 480);
  EXPECT_EQ(all[0]->pixelheight().doubleValue(), 480);
  ASSERT_TRUE(all[0]->exif().dictionary());
  EXPECT_EQ(all[0]->exif().get("FNumber")->doubleValue(), 2.4);
  ASSERT_TRUE(all[0]->tiff().get("HostComputer"));
  EXPECT_EQ(all[0]->tiff().get("HostComputer")->stringValue(), "iPhone 5");
  // The {GPS} written holds the two numbers only.
  EXPECT_EQ(all[0]->gps().count(), 2u);
  auto full = UIImage::imageWithContentsOfFile(lib(*all[0]->filename()));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size().width, 480);
  EXPECT_EQ(full->size().height, 480);
  // The album's latest image is the full cut picture.
  ASSERT_TRUE(album->latestImage());
  EXPECT_EQ(album->latestImage()->size().width, 480);
}

TEST_F(PersistenceTest, UndecodableShotsAndIncompletePairsAreDropped) {
  // The data opens with the JPEG start marker, FF D8, but holds no picture, so looking at the
  // first bytes is not enough to accept a shot.
  Data junk{0xFF, 0xD8, 0x00, 0x01, 0x02};
  EXPECT_FALSE(centre->persistentWithJPEGData(junk, Value(), false));
  EXPECT_FALSE(centre->persistentWithJPEGData(Data(), Value(), true));
  // A pair needs exactly two pictures that both decode: one, three, or a good one beside a broken
  // one are turned down as a whole.
  EXPECT_FALSE(centre->persistentWithHDRJPEGData({jpeg(64, 48)}, Value()));
  EXPECT_FALSE(centre->persistentWithHDRJPEGData({jpeg(64, 48), jpeg(64, 48), jpeg(64, 48)}, Value()));
  EXPECT_FALSE(centre->persistentWithHDRJPEGData({jpeg(64, 48), junk}, Value()));
  // The five rejected calls still raise both notices, so whoever shows a saving sign sees it end.
  // Only the latest-picture notice stays away.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return savingNo == 5; }, 10));
  EXPECT_EQ(savingYes, 5);
  EXPECT_EQ(centre->saveCounter(), 0);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(latestPosts, 0);
}

TEST_F(PersistenceTest, LimitCountsAcceptedShotsAndAnHdrPairAsOne) {
  centre->setMaxCacheCount(2);
  // The pair fills one of the two places and the reservation the other, so the next reservation
  // finds none.
  ASSERT_TRUE(centre->persistentWithHDRJPEGData({jpeg(320, 240), jpeg(320, 240)}, Value()));
  ASSERT_TRUE(centre->reserveShot());
  EXPECT_FALSE(centre->reserveShot());
  // The reserved slot is the one the next hand-over uses; after it, none is free.
  EXPECT_TRUE(centre->persistentWithJPEGData(jpeg(32, 24), Value(), false));
  EXPECT_FALSE(centre->persistentWithJPEGData(jpeg(32, 24), Value(), false));
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return centre->saveCounter() == 0; }, 60));
  // A slot given back frees its place.
  ASSERT_TRUE(centre->reserveShot());
  centre->cancelReservedShot();
  EXPECT_EQ(centre->saveCounter(), 0);
  auto all = stored();
  ASSERT_EQ(all.size(), 2u);
  int hdr = 0;
  for (auto& p : all) {
    // Adds 1 for a record with two files, so the total shows that one of the two records is the
    // pair and the other a single shot.
    hdr += p->cofilecount().integerValue() == 2;
    EXPECT_TRUE(atest::filesOfRecordExist(*p));
  }
  EXPECT_EQ(hdr, 1);
}

}  // namespace
