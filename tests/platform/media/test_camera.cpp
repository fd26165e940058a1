// The synthetic camera: devices, exposure transitions observed YES then NO, a metered pair whose
// brightness differs, still attachments, video frames with late ones dropped, preview frames.
#include "platform/graphics/OpenCV.h"
#include "platform/media/AVFoundation.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <condition_variable>
#include <new>
#include <thread>

using namespace platform;

namespace {

// Checks a simulated camera whose changes arrive through callbacks, so most tests work by waiting
// on something recorded elsewhere. Observers and capture callbacks add strings to an Events log;
// the test waits for one string, then compares the whole list to prove both order and count.
// Exposure is set through meterAt(), which returns once the device reports that it has settled, so
// a frame or still taken afterwards shows the new gain. The video tests use delegates on a serial
// queue and poll atomic counters instead; they stop the session, detach the delegate and drain the
// queue before reading plain fields.
struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> list;
  void add(std::string e) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(std::move(e));
    cv.notify_all();
  }
  bool waitFor(const std::string& e, double seconds = 30) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::duration<double>(seconds),
                       [&] { return std::find(list.begin(), list.end(), e) != list.end(); });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lock(m);
    return list;
  }
};

// Picks the camera by its position rather than its index, and gives null when no video device
// reports the back position.
std::shared_ptr<AVCaptureDevice> backCamera() {
  for (auto& d : AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo))
    if (d->position() == AVCaptureDevicePositionBack) return d;
  return nullptr;
}

// Wraps the frame's own memory without copying, passing bytesPerRow so that padded rows would
// still line up. The fourth channel is alpha, so the average takes the first three only; the
// result is on a 0 to 255 scale.
double meanOf(const CVPixelBufferRef& frame) {
  cv::Mat m(frame->height(), frame->width(), CV_8UC4, frame->baseAddress(), frame->bytesPerRow());
  cv::Scalar s = cv::mean(m);
  return (s[0] + s[1] + s[2]) / 3;
}

// The decoded picture has its colours in channels 1 to 3, unlike the camera frames above, so here
// it is channel 0 that is left out. Data that does not decode gives -1, which cannot be confused
// with a black picture's 0.
double meanOfJPEG(const Data& jpeg) {
  DecodedImage d = decodeImageData(jpeg.data(), jpeg.size());
  if (!d.image) return -1;
  cv::Scalar s = cv::mean(matFromCGImage(*d.image));
  return (s[1] + s[2] + s[3]) / 3;
}

// Meters at `point` and waits until the exposure settles.
void meterAt(AVCaptureDevice& device, CGPoint point, Events& events, const std::string& tag) {
  // The observer goes on before the change, otherwise the YES could be missed. The tag has to be
  // new for each metering that shares a log: waitFor() searches the whole list, so a repeated tag
  // would be satisfied by the earlier NO and return before this exposure had settled.
  auto token = device.addObserverForKeyPath("adjustingExposure", [&events, tag](bool v) { events.add(tag + (v ? " YES" : " NO")); });
  ASSERT_TRUE(device.lockForConfiguration(nullptr));
  device.setExposurePointOfInterest(point);
  device.setExposureMode(AVCaptureExposureModeContinuousAutoExposure);
  device.unlockForConfiguration();
  // A failed ASSERT returns from meterAt() only, which is also why this helper must return void;
  // the calling test goes on.
  ASSERT_TRUE(events.waitFor(tag + " NO"));
  device.removeObserver(token);
}

TEST(Camera, DevicesAndTheirAbilities) {
  auto video = AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo);
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(AVCaptureDevice::devicesWithMediaType(AVMediaTypeAudio).size(), 1u);
  auto back = backCamera();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->hasFlash());
  EXPECT_TRUE(back->isFlashModeSupported(AVCaptureFlashModeAuto));
  EXPECT_TRUE(back->isTorchModeSupported(AVCaptureTorchModeOn));
  EXPECT_TRUE(back->isFocusPointOfInterestSupported());
  // Index 1 exists because of the ASSERT on the count of two above. The front camera stands for
  // the device without flash or autofocus, so the support queries are tested for both answers.
  auto front = video[1];
  EXPECT_EQ(front->position(), AVCaptureDevicePositionFront);
  EXPECT_FALSE(front->hasFlash());
  EXPECT_FALSE(front->isFlashModeSupported(AVCaptureFlashModeOn));
  EXPECT_FALSE(front->isFocusModeSupported(AVCaptureFocusModeAutoFocus));
  ASSERT_TRUE(back->lockForConfiguration(nullptr));
  back->setFlashMode(AVCaptureFlashModeAuto);
  back->setTorchMode(AVCaptureTorchModeAuto);
  back->unlockForConfiguration();
  EXPECT_EQ(back->flashMode(), AVCaptureFlashModeAuto);
  // Forces the lock to fail so that the error path can be seen, and is switched off again below so
  // the failure does not outlast this check.
  back->setLockFailsForTesting(true);
  NSError error;
  EXPECT_FALSE(back->lockForConfiguration(&error));
  EXPECT_EQ(error.code, AVErrorDeviceLockedForConfiguration);
  back->setLockFailsForTesting(false);
  NSError inputError;
  // An audio device gives no input here while the back camera does, and a null error pointer is
  // accepted on the successful call.
  EXPECT_FALSE(AVCaptureDeviceInput::deviceInputWithDevice(AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeAudio), &inputError));
  EXPECT_TRUE(AVCaptureDeviceInput::deviceInputWithDevice(back, nullptr));
}

TEST(Camera, MeteringOnADarkSpotBrightensAndOnABrightSpotDarkens) {
  auto device = backCamera();
  Events events;
  meterAt(*device, CGPointMake(0.1, 0.5), events, "dark");
  double darkGain = device->exposureGain();
  // Both frames are rendered with the same size and last argument, so the metering point is what
  // differs between them. A dark spot must raise the gain above 2 and a bright one bring it below
  // 1, which has to show as more than 40 levels of mean brightness.
  double brightened = meanOf(device->renderFrame(160, 120, 1.0));
  meterAt(*device, CGPointMake(0.9, 0.5), events, "bright");
  double brightGain = device->exposureGain();
  double darkened = meanOf(device->renderFrame(160, 120, 1.0));
  EXPECT_GT(darkGain, 2.0);
  EXPECT_LT(brightGain, 1.0);
  EXPECT_GT(brightened, darkened + 40);
  // Comparing the complete list proves that one metering gives exactly one YES and one NO, and
  // that the second began after the first had ended.
  EXPECT_EQ(events.snapshot(), (std::vector<std::string>{"dark YES", "dark NO", "bright YES", "bright NO"}));
  EXPECT_FALSE(device->isAdjustingExposure());

  // Focus follows the same YES-then-NO pattern; a newer change supersedes the older one.
  Events focus;
  auto token = device->addObserverForKeyPath("adjustingFocus", [&](bool v) { focus.add(v ? "YES" : "NO"); });
  ASSERT_TRUE(device->lockForConfiguration(nullptr));
  device->setFocusPointOfInterest(CGPointMake(0.3, 0.3));
  // Two focus changes in a row inside one configuration lock: the second arrives while the first
  // is still under way, and together they must give one YES and one NO.
  device->setFocusMode(AVCaptureFocusModeAutoFocus);
  device->setFocusMode(AVCaptureFocusModeContinuousAutoFocus);
  device->unlockForConfiguration();
  ASSERT_TRUE(focus.waitFor("NO"));
  // waitFor() returns at the first NO. A second one from the replaced change would come a little
  // later, so the test pauses before it takes the snapshot.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(focus.snapshot(), (std::vector<std::string>{"YES", "NO"}));
  device->removeObserver(token);
}

TEST(Camera, HdrPairFromTwoMeteringsDiffersInBrightness) {
  auto session = std::make_shared<AVCaptureSession>();
  session->setSessionPreset(AVCaptureSessionPreset640x480);
  auto device = backCamera();
  auto input = AVCaptureDeviceInput::deviceInputWithDevice(device, nullptr);
  ASSERT_TRUE(session->canAddInput(input));
  session->addInput(input);
  auto still = std::make_shared<AVCaptureStillImageOutput>();
  still->setOutputSettings(Value(Dictionary{{AVVideoCodecKey, Value(AVVideoCodecJPEG)}}));
  ASSERT_TRUE(session->canAddOutput(still));
  session->addOutput(still);
  // The same output cannot be added to a session twice.
  EXPECT_FALSE(session->canAddOutput(still));
  session->startRunning();

  Events capturing;
  auto token = still->addObserverForKeyPath("capturingStillImage", [&](bool v) { capturing.add(v ? "YES" : "NO"); });
  // Takes one still and blocks until its callback has run. The callback sets result before it adds
  // "done", and both sides go through the lock in Events, so after a successful wait the buffer is
  // there to return.
  auto shoot = [&](std::string tag) {
    Events done;
    CMSampleBufferRef result;
    auto connection = still->connectionWithMediaType(AVMediaTypeVideo);
    connection->setVideoOrientation(AVCaptureVideoOrientationPortrait);
    // A factor of 9.0 is expected to be held to the connection's maximum. It goes back to 1.0
    // before the shot, so the still is not cropped.
    connection->setVideoScaleAndCropFactor(9.0);
    EXPECT_DOUBLE_EQ(connection->videoScaleAndCropFactor(), connection->videoMaxScaleAndCropFactor());
    connection->setVideoScaleAndCropFactor(1.0);
    still->captureStillImageAsynchronouslyFromConnection(connection, [&](CMSampleBufferRef buffer, const NSError* error) {
      EXPECT_FALSE(error);
      // The capturing flag must already be down when the callback runs, so a callback could start
      // the next still.
      EXPECT_FALSE(still->isCapturingStillImage());
      result = buffer;
      done.add("done");
    });
    EXPECT_TRUE(done.waitFor("done", 10));
    return result;
  };
  Events meter;
  meterAt(*device, CGPointMake(0.1, 0.5), meter, "dark");
  // The names cross over on purpose: metering on the dark spot gives the bright picture, and the
  // bright spot gives the dark one.
  auto bright = shoot("bright");
  meterAt(*device, CGPointMake(0.9, 0.5), meter, "bright");
  auto dark = shoot("dark");
  session->stopRunning();
  still->removeObserver(token);
  ASSERT_TRUE(bright && dark);
  Data jpeg1 = AVCaptureStillImageOutput::jpegStillImageNSDataRepresentation(bright);
  Data jpeg2 = AVCaptureStillImageOutput::jpegStillImageNSDataRepresentation(dark);
  double m1 = meanOfJPEG(jpeg1), m2 = meanOfJPEG(jpeg2);
  EXPECT_GT(m1, m2 + 40) << m1 << " vs " << m2;
  DecodedImage d = decodeImageData(jpeg1.data(), jpeg1.size());
  EXPECT_EQ(d.orientation, 3);  // portrait stills are stored turned, tagged "right"
  Value a1 = CMCopyDictionaryOfAttachments(bright, kCMAttachmentMode_ShouldPropagate);
  Value a2 = CMCopyDictionaryOfAttachments(dark, kCMAttachmentMode_ShouldPropagate);
  // The Exif data has to tell the same story as the pixels: the brighter still reports the longer
  // exposure time.
  EXPECT_GT(a1.get("{Exif}")->get("ExposureTime")->doubleValue(), a2.get("{Exif}")->get("ExposureTime")->doubleValue());
  // The width stays 640, the long side of the preset, although the still is portrait, because the
  // turn is carried by the orientation tag and not by the stored pixels.
  EXPECT_EQ(a1.get("{Exif}")->get("PixelXDimension")->integerValue(), 640);
  EXPECT_EQ(a1.get("Orientation")->integerValue(), 6);
  EXPECT_EQ(capturing.snapshot(), (std::vector<std::string>{"YES", "NO", "YES", "NO"}));

  // Without a running session the capture fails with an error.
  Events failed;
  // The session was stopped above, so this capture must report the error without a buffer. Any
  // other outcome is logged as "other", and the wait for "error" then runs out.
  still->captureStillImageAsynchronouslyFromConnection(nullptr, [&](CMSampleBufferRef b, const NSError* e) {
    EXPECT_FALSE(b);
    failed.add(e && e->code == AVErrorSessionNotRunning ? "error" : "other");
  });
  EXPECT_TRUE(failed.waitFor("error"));
}

// Keeps its queue busy for longer than the time between frames, which makes later frames late. The
// counter is atomic because the test polls it while frames arrive; the other fields are plain and
// may be read only once the queue has been drained.
class SlowDelegate : public AVCaptureVideoDataOutputSampleBufferDelegate {
 public:
  void captureOutputDidOutputSampleBuffer(AVCaptureOutput&, const CMSampleBufferRef& buffer, AVCaptureConnection&) override {
    auto pixels = CMSampleBufferGetImageBuffer(buffer);
    CVPixelBufferLockBaseAddress(pixels, 0);
    width = static_cast<int>(CVPixelBufferGetWidth(pixels));
    rowBytes = CVPixelBufferGetBytesPerRow(pixels);
    // In BGRA order the fourth byte of the first pixel is its alpha.
    alpha = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(pixels))[3];
    CVPixelBufferUnlockBaseAddress(pixels, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Counted last, so the number stands for frames completely handled.
    ++frames;
  }
  std::atomic<int> frames{0};
  int width = 0;
  size_t rowBytes = 0;
  uint8_t alpha = 0;
};

TEST(Camera, VideoFramesAreBgraOnTheQueueAndLateOnesDropped) {
  AVCaptureSession session;
  session.setSessionPreset(AVCaptureSessionPresetMedium);
  session.addInput(AVCaptureDeviceInput::deviceInputWithDevice(backCamera(), nullptr));
  auto output = std::make_shared<AVCaptureVideoDataOutput>();
  output->setVideoSettings(Value(Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(static_cast<int64_t>(kCVPixelFormatType_32BGRA))}}));
  output->setAlwaysDiscardsLateVideoFrames(true);
  SlowDelegate delegate;
  auto queue = dispatch_queue_create("per.quorv.HDRImageCaptureQueue", DISPATCH_QUEUE_SERIAL);
  output->setSampleBufferDelegate(&delegate, queue);
  session.addOutput(output);
  auto preview = AVCaptureVideoPreviewLayer::layerWithSession(&session);
  preview->setVideoGravity(AVLayerVideoGravityResizeAspectFill);
  session.startRunning();
  // Frames come every 66 ms and the delegate takes 250 ms: wait (on the condition, however slow
  // the machine) until two were handled and one was dropped.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((delegate.frames.load() < 2 || output->droppedFrames() == 0) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  session.stopRunning();
  // The order matters: stop the frames, detach the delegate, then run an empty block on the serial
  // queue. That block returns only after those queued before it, so no callback is still using the
  // delegate on this stack when its fields are read.
  output->setSampleBufferDelegate(nullptr, nullptr);
  dispatch_sync(queue, [] {});
  EXPECT_GE(delegate.frames.load(), 2);
  EXPECT_GT(output->droppedFrames(), 0u);
  EXPECT_EQ(delegate.width, 480);
  // 480 pixels of 4 bytes make 1920 bytes a row, so the rows carry no padding.
  EXPECT_EQ(delegate.rowBytes, 480u * 4);
  EXPECT_EQ(delegate.alpha, 255);
  // The preview layer is fed by the same session and must hold a frame even though the video
  // output was dropping some.
  ASSERT_TRUE(preview->currentFrame());
  EXPECT_EQ(preview->currentFrame()->width(), 480);
}

// A delegate that throws on a frame (its queue logs it) loses that frame only: the next ones
// still come, late frames being discarded all along.
class ThrowingDelegate : public AVCaptureVideoDataOutputSampleBufferDelegate {
 public:
  void captureOutputDidOutputSampleBuffer(AVCaptureOutput&, const CMSampleBufferRef&, AVCaptureConnection&) override {
    // The counter is raised before the throw, so the first call sees 0 and throws, and later calls
    // only count.
    if (calls++ == 0) throw std::bad_alloc();
  }
  std::atomic<int> calls{0};
};

TEST(Camera, AFrameWhoseDelegateThrowsIsTheOnlyOneLost) {
  AVCaptureSession session;
  session.setSessionPreset(AVCaptureSessionPresetLow);
  session.addInput(AVCaptureDeviceInput::deviceInputWithDevice(backCamera(), nullptr));
  auto output = std::make_shared<AVCaptureVideoDataOutput>();
  output->setAlwaysDiscardsLateVideoFrames(true);
  ThrowingDelegate delegate;
  auto queue = dispatch_queue_create("per.quorv.HDRImageCaptureQueue", DISPATCH_QUEUE_SERIAL);
  output->setSampleBufferDelegate(&delegate, queue);
  session.addOutput(output);
  session.startRunning();
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Three calls mean that at least two frames came after the one that threw. The time limit turns
  // a stuck queue into a failed expectation instead of a hang.
  while (delegate.calls.load() < 3 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  session.stopRunning();
  output->setSampleBufferDelegate(nullptr, nullptr);
  dispatch_sync(queue, [] {});
  EXPECT_GE(delegate.calls.load(), 3);
}

}  // namespace
