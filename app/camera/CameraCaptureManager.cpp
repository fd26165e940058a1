/*
 * Runs the camera: it builds the capture session and its preview, steers focus and exposure, and
 * takes single stills or a two-shot HDR pair whose results and errors go to a delegate. The
 * session has to be set up before the preview, which starts it on a background queue and then
 * attaches the bright-point analyser. The analyser keeps supplying a dark and a bright point; an
 * HDR press meters on the dark one, shoots, meters on the bright one and shoots again. Callbacks
 * come in on other threads, so the state they share sits behind one mutex, and a sequence number
 * lets late HDR callbacks be recognised and dropped.
 */
#include "app/camera/CameraCaptureManager.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/alert.h"
#include "platform/graphics/UIColor.h"

#include <cstdio>

using namespace platform;

namespace {

// These are AVFoundation's own property names, used as observation key paths, so their spelling
// has to match the framework's exactly.
constexpr const char* kCapturingStillImage = "capturingStillImage";
constexpr const char* kAdjustingExposure = "adjustingExposure";
constexpr const char* kAdjustingFocus = "adjustingFocus";

// The capture callbacks extract the picture with jpegStillImageNSDataRepresentation, which needs a
// JPEG sample buffer, so the codec here and that call have to change together.
Value stillSettings() { return Value(Dictionary{{AVVideoCodecKey, Value(AVVideoCodecJPEG)}}); }

}  // namespace

CameraCaptureManager::CameraCaptureManager() = default;

CameraCaptureManager::~CameraCaptureManager() {
  // Nothing the platform calls later may reach this object: observations go first, then the
  // analyser (which drains its queues), then the session.
  if (stillImageOutput_ && flashToken_) stillImageOutput_->removeObserver(flashToken_);
  if (exposureDevice_ && exposureToken_) exposureDevice_->removeObserver(exposureToken_);
  if (focusDevice_ && focusToken_) focusDevice_->removeObserver(focusToken_);
  std::shared_ptr<DynamicBrightPointCapturer> capturer;
  {
    // The analyser is taken out under the lock but released after it: its teardown waits for its
    // queues, and a callback running there takes the same mutex in brightPointCapturer.
    std::lock_guard<std::mutex> lock(mutex_);
    capturer = std::move(brightCapturer_);
  }
  if (capturer) capturer->setDelegate({});
  capturer.reset();
  if (session_) session_->stopRunning();
  if (previewLayer_) previewLayer_->removeFromSuperlayer();
  if (flashView_) {
    auto flash = flashView_;
    // The block holds the view itself rather than this object, which is gone by the time the main
    // queue runs it.
    if (NSThread::isMainThread()) flash->removeFromSuperview();
    else dispatch_async(dispatch_get_main_queue(), [flash] { flash->removeFromSuperview(); });
  }
}

// ---------------------------------------------------------------------------------------------
// Devices

std::shared_ptr<AVCaptureDevice> CameraCaptureManager::cameraWithPosition(AVCaptureDevicePosition position) {
  // The first video device at the wanted position wins; a device without such a camera yields
  // null, which callers have to expect.
  for (auto& d : AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo))
    if (d->position() == position) return d;
  return nullptr;
}

std::shared_ptr<AVCaptureDevice> CameraCaptureManager::frontFacingCamera() { return cameraWithPosition(AVCaptureDevicePositionFront); }
std::shared_ptr<AVCaptureDevice> CameraCaptureManager::backFacingCamera() { return cameraWithPosition(AVCaptureDevicePositionBack); }
unsigned CameraCaptureManager::cameraCount() { return static_cast<unsigned>(AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo).size()); }
unsigned CameraCaptureManager::micCount() { return static_cast<unsigned>(AVCaptureDevice::devicesWithMediaType(AVMediaTypeAudio).size()); }

std::shared_ptr<AVCaptureDeviceInput> CameraCaptureManager::videoInput() const {
  // Returns a copy of the pointer, so a caller can go on using the input even if toggleCamera
  // replaces it on another thread meanwhile.
  std::lock_guard<std::mutex> lock(mutex_);
  return videoInput_;
}

std::shared_ptr<DynamicBrightPointCapturer> CameraCaptureManager::brightCapturer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return brightCapturer_;
}

CGPoint CameraCaptureManager::darkPoint() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return darkPoint_;
}

CGPoint CameraCaptureManager::brightPoint() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return brightPoint_;
}

// Reads 2 after a press, 1 once the first shot is under way, 0 from the second shot until the
// closing metering ends, and then 2 again.
int CameraCaptureManager::hdrShotsRemaining() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hdrRemaining_;
}

// ---------------------------------------------------------------------------------------------
// Session and preview

std::mutex& CameraCaptureManager::deviceConfigurationMutex() {
  // A function-local static is shared by every manager, so two managers, or two threads of one,
  // cannot interleave their lock, change and unlock steps on the same device.
  static std::mutex m;
  return m;
}

bool CameraCaptureManager::setupSession() {
  auto back = backFacingCamera();
  std::unique_lock<std::mutex> configuring(deviceConfigurationMutex());
  // Flash and torch are handled in separate steps so that a camera with only one of them still
  // gets it set to automatic. If the device cannot be locked, its current mode simply stays.
  if (back && back->hasFlash() && back->lockForConfiguration(nullptr)) {
    if (back->isFlashModeSupported(AVCaptureFlashModeAuto)) back->setFlashMode(AVCaptureFlashModeAuto);
    back->unlockForConfiguration();
  }
  if (back && back->hasTorch() && back->lockForConfiguration(nullptr)) {
    if (back->isTorchModeSupported(AVCaptureTorchModeAuto)) back->setTorchMode(AVCaptureTorchModeAuto);
    back->unlockForConfiguration();
  }
  // Only the device settings need this mutex, so it is released before the slower work of building
  // the session.
  configuring.unlock();
  auto input = AVCaptureDeviceInput::deviceInputWithDevice(back, nullptr);
  auto output = std::make_shared<AVCaptureStillImageOutput>();
  output->setOutputSettings(stillSettings());
  // The output keeps the observer block and this object keeps the output, so a strong pointer in
  // the block would form a cycle. weak_from_this works only if a shared_ptr already owns the
  // manager; otherwise the callback would do nothing.
  std::weak_ptr<CameraCaptureManager> weak = weak_from_this();
  flashToken_ = output->addObserverForKeyPath(kCapturingStillImage, [weak](bool capturing) {
    if (auto self = weak.lock()) self->flashCapturing(capturing);
  });
  auto session = std::make_shared<AVCaptureSession>();
  session->setSessionPreset(AVCaptureSessionPresetPhoto);
  // AVFoundation raises an exception when an input or output that does not fit is added, hence the
  // question before each add.
  if (input && session->canAddInput(input)) session->addInput(input);
  if (session->canAddOutput(output)) session->addOutput(output);
  stillImageOutput_ = output;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    videoInput_ = input;
  }
  session_ = session;
  return true;
}

void CameraCaptureManager::setupPreview(const std::shared_ptr<UIView>& holder) {
  cameraInitComplete_ = false;
  // The holder is stored even when there is no session yet, because flashCapturing looks it up to
  // place the flash view.
  previewView_ = holder;
  if (!session_ || !holder) return;
  previewLayer_ = AVCaptureVideoPreviewLayer::layerWithSession(session_.get());
  // Aspect-fill scales the video until it covers the layer, and a zoom enlarges the layer itself;
  // masking cuts off whatever spills over the holder.
  holder->layer()->setMasksToBounds(true);
  previewLayer_->setFrame(holder->bounds());
  if (previewLayer_->isOrientationSupported()) previewLayer_->setOrientation(AVCaptureVideoOrientationPortrait);
  previewLayer_->setVideoGravity(AVLayerVideoGravityResizeAspectFill);
  // Below everything the holder shows: the screen's black start-up view covers the preview until
  // the camera runs.
  holder->layer()->insertSublayer(previewLayer_, 0);
  // Frame and bounds are read here, on the caller's thread, because the background block below
  // must not touch views.
  CGRect holderFrame = holder->frame();
  CGRect bounds = holder->bounds();
  std::weak_ptr<CameraCaptureManager> weak = weak_from_this();
  // startRunning blocks until the session is up, so it runs off the main thread. The block holds
  // the manager weakly until it starts, then strongly until it has finished.
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [weak, holderFrame, bounds] {
    auto self = weak.lock();
    if (!self) return;
    self->session_->startRunning();
    // In a 320 by 480 holder this is (160, 240), which getMappingPoint turns into (0.5, 0.5), the
    // middle of the sensor.
    CGPoint centre = CGPointMake(bounds.size.width / 2, bounds.size.height / 2);
    self->continuousFocusAtPoint(centre);
    self->continuousExposureAtPoint(centre);
    std::shared_ptr<DynamicBrightPointCapturer> capturer;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // A later setupPreview call reuses the analyser that already exists instead of putting a
      // second one on the session.
      if (!self->brightCapturer_)
        self->brightCapturer_ = DynamicBrightPointCapturer::initWithCaptureSession(self->session_, holderFrame);
      // A local copy lets the delegate be set after the lock is released; from then on the
      // analyser may call brightPointCapturer, which takes the same mutex.
      capturer = self->brightCapturer_;
    }
    capturer->setDelegate(std::weak_ptr<DynamicBrightPointCapturerDelegate>(self));
    // Set before the notification is queued, so that an observer checking the flag on its arrival
    // finds it true.
    self->cameraInitComplete_ = true;
    dispatch_async(dispatch_get_main_queue(),
                   [] { NSNotificationCenter::defaultCenter().postNotificationName("CameraInitCompleted"); });
  });
}

void CameraCaptureManager::displayErrorOnMainQueue(const NSError& error, const std::string& message) {
  // The error is copied because the caller's reference may no longer be valid when the main queue
  // shows the alert. A message "Save failed" with code 5 gives the title "Save failed (5)".
  NSError e = error;
  std::string title = message + " (" + std::to_string(error.code) + ")";
  dispatch_async(dispatch_get_main_queue(), [e, title] {
    auto alert = std::make_shared<UIAlertView>(title, e.localizedDescription, nullptr, "Dismiss", std::vector<std::string>{});
    alert->show();
  });
}

AVCaptureVideoOrientation CameraCaptureManager::avOrientationForDeviceOrientation(int orientation) {
  // As in UIKit's device orientations, 3 and 4 are landscape left and right. Device and video
  // orientation name the landscape sides the opposite way round, so the two cross over; other
  // values, such as lying flat, are treated as portrait.
  switch (orientation) {
    case 2: return AVCaptureVideoOrientationPortraitUpsideDown;
    case 3: return AVCaptureVideoOrientationLandscapeRight;
    case 4: return AVCaptureVideoOrientationLandscapeLeft;
    default: return AVCaptureVideoOrientationPortrait;
  }
}

// ---------------------------------------------------------------------------------------------
// Focus and exposure

CGPoint CameraCaptureManager::getMappingPoint(CGPoint p) const {
  // Turns a point in the preview into the sensor's 0 to 1 coordinates. In a 320 by 480 layer, (80,
  // 120) becomes (120/480, 1 - 80/320) = (0.25, 0.75). Without a layer, or with an empty one, the
  // centre is used, which also avoids a division by zero. The result is not clamped, so a point
  // outside the layer maps outside 0 to 1.
  CGSize size = previewLayer_ ? previewLayer_->frame().size : CGSizeMake(0, 0);
  if (size.width <= 0 || size.height <= 0) return CGPointMake(0.5, 0.5);
  // The sensor lies on its side: the preview's y runs along the sensor's x.
  return CGPointMake(p.y / size.height, 1.0 - p.x / size.width);
}

bool CameraCaptureManager::pointOperation(CGPoint point, bool focus, int mode, bool reportLockFailure) {
  // The mode is an int so that one routine can serve both the focus and the exposure enumeration;
  // the focus flag decides which cast applies. True means the change was made. A missing camera or
  // an unsupported mode returns false silently, and only a failed device lock can reach the
  // delegate.
  CGPoint poi = getMappingPoint(point);
  auto input = videoInput();
  auto device = input ? input->device() : nullptr;
  if (!device) return false;
  bool supported = focus ? (device->isFocusPointOfInterestSupported() &&
                            device->isFocusModeSupported(static_cast<AVCaptureFocusMode>(mode)))
                         : (device->isExposurePointOfInterestSupported() &&
                            device->isExposureModeSupported(static_cast<AVCaptureExposureMode>(mode)));
  if (!supported) return false;
  NSError error;
  std::unique_lock<std::mutex> configuring(deviceConfigurationMutex());
  if (!device->lockForConfiguration(&error)) {
    // Released before the delegate is told, since a delegate that answers by focusing again would
    // otherwise block on this same mutex.
    configuring.unlock();
    if (reportLockFailure)
      if (auto d = delegate()) d->captureManagerDidFailWithError(*this, error);
    return false;
  }
  if (focus) {
    // The point goes first: in AVFoundation, setting a point of interest starts nothing by itself,
    // and it is setting the mode that begins focusing or metering there.
    device->setFocusPointOfInterest(poi);
    device->setFocusMode(static_cast<AVCaptureFocusMode>(mode));
  } else {
    device->setExposurePointOfInterest(poi);
    device->setExposureMode(static_cast<AVCaptureExposureMode>(mode));
  }
  device->unlockForConfiguration();
  return true;
}

void CameraCaptureManager::autoFocusAtPoint(CGPoint p) { pointOperation(p, true, AVCaptureFocusModeAutoFocus); }
void CameraCaptureManager::continuousFocusAtPoint(CGPoint p) { pointOperation(p, true, AVCaptureFocusModeContinuousAutoFocus); }
void CameraCaptureManager::autoExposureAtPoint(CGPoint p) { pointOperation(p, false, AVCaptureExposureModeAutoExpose); }
void CameraCaptureManager::continuousExposureAtPoint(CGPoint p) {
  pointOperation(p, false, AVCaptureExposureModeContinuousAutoExposure);
}

void CameraCaptureManager::changeExposeByPoint(CGPoint poi) {
  // Unlike the methods above, this one takes a point already in sensor coordinates and passes it
  // on unmapped. Exposure support is required, whereas focus is added only if the camera offers
  // it. Both change under a single device lock.
  auto input = videoInput();
  auto device = input ? input->device() : nullptr;
  if (!device || !device->isExposurePointOfInterestSupported() ||
      !device->isExposureModeSupported(AVCaptureExposureModeContinuousAutoExposure))
    return;
  std::lock_guard<std::mutex> configuring(deviceConfigurationMutex());
  if (!device->lockForConfiguration(nullptr)) return;
  device->setExposurePointOfInterest(poi);
  device->setExposureMode(AVCaptureExposureModeContinuousAutoExposure);
  if (device->isFocusPointOfInterestSupported() && device->isFocusModeSupported(AVCaptureFocusModeAutoFocus)) {
    device->setFocusPointOfInterest(poi);
    device->setFocusMode(AVCaptureFocusModeAutoFocus);
  }
  device->unlockForConfiguration();
}

// ---------------------------------------------------------------------------------------------
// Single stills

std::shared_ptr<AVCaptureConnection> CameraCaptureManager::preparedConnection() {
  // Callers check stillImageOutput_ beforehand. The connection can be null when the output has no
  // video input, in which case orientation and zoom are skipped.
  auto connection = stillImageOutput_->connectionWithMediaType(AVMediaTypeVideo);
  if (connection) {
    connection->setVideoOrientation(avOrientationForDeviceOrientation(orientation_));
    // The same factor that setEffectiveScale applies to the preview layer, so the still is zoomed
    // like the picture on screen.
    connection->setVideoScaleAndCropFactor(effectiveScale_);
  }
  stillImageOutput_->setOutputSettings(stillSettings());
  return connection;
}

void CameraCaptureManager::takePicture(bool border) {
  if (!stillImageOutput_) {
    if (auto d = delegate())
      d->captureManagerDidFailWithError(*this, NSError(CameraCaptureManagerErrorDomain, CameraCaptureErrorNoCamera,
                                                       "The camera is not set up."));
    return;
  }
  auto connection = preparedConnection();
  std::weak_ptr<CameraCaptureManager> weak = weak_from_this();
  // The output's capture block outlives a manager released meanwhile: it keeps the output and
  // the session it reads alive itself.
  auto keep = std::make_pair(stillImageOutput_, session_);
  stillImageOutput_->captureStillImageAsynchronouslyFromConnection(
      connection, [weak, border, keep](CMSampleBufferRef buffer, const NSError* error) {
        auto self = weak.lock();
        if (!self) return;
        auto d = self->delegate();
        if (error || !buffer) {
          // A callback with neither a buffer nor an error still has to report something, so an
          // error is made up for it.
          NSError e = error ? *error : NSError(AVFoundationErrorDomain, AVErrorSessionNotRunning, "No picture was taken.");
          if (d) d->captureManagerDidFailWithError(*self, e);
          return;
        }
        Data jpeg = AVCaptureStillImageOutput::jpegStillImageNSDataRepresentation(buffer);
        Value attachments = CMCopyDictionaryOfAttachments(buffer, kCMAttachmentMode_ShouldPropagate);
        if (d) d->captureManagerStillImageCaptured(*self, jpeg, attachments, border);
      });
}

void CameraCaptureManager::takeBigButtonPicture() {
  auto input = videoInput();
  auto device = input ? input->device() : nullptr;
  if (!device) return;
  std::weak_ptr<CameraCaptureManager> weak = weak_from_this();
  // Nothing here starts focusing; the shot waits until a focus run ends and the device reports
  // that it is no longer adjusting.
  std::lock_guard<std::mutex> lock(mutex_);
  // A second press before the focus settles replaces the earlier observer, so the two presses lead
  // to one picture.
  if (focusDevice_ && focusToken_) focusDevice_->removeObserver(focusToken_);
  focusDevice_ = device;
  focusToken_ = device->addObserverForKeyPath(kAdjustingFocus, [weak](bool adjusting) {
    if (adjusting) return;
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // The observer removes itself on the first settled report, otherwise each later refocus
      // would take another picture.
      if (self->focusDevice_ && self->focusToken_) self->focusDevice_->removeObserver(self->focusToken_);
      self->focusToken_ = 0;
      self->focusDevice_.reset();
    }
    // Called after the lock is released, because takePicture may call the delegate directly, and a
    // delegate reading darkPoint() would need the same mutex.
    self->takePicture(false);
  });
}

// ---------------------------------------------------------------------------------------------
// HDR pair

void CameraCaptureManager::takeHDRPicture() {
  uint64_t sequence;
  CGPoint dark;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every press starts afresh, whatever an earlier sequence left behind.
    sequence = ++hdrSequence_;
    hdrRemaining_ = 2;
    arrayHDRDataGroup_.clear();
    dark = darkPoint_;
  }
  stopExposureObservation();
  startMetering(sequence, dark);
}

void CameraCaptureManager::takePartHDRPicture(CGPoint point) {
  uint64_t sequence;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Joins the current sequence without resetting its count or its collected pictures;
    // takeHDRPicture is the one that starts afresh.
    sequence = hdrSequence_;
  }
  startMetering(sequence, point);
}

void CameraCaptureManager::stopExposureObservation() {
  std::shared_ptr<AVCaptureDevice> device;
  BoolObservable::Token token = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving the pointer out and zeroing the token makes a repeated call harmless, as the second
    // finds nothing to remove. The removal itself waits until the lock is released, because the
    // observer's callback takes the mutex too.
    device = std::move(exposureDevice_);
    token = exposureToken_;
    exposureToken_ = 0;
    hdrMetering_ = false;
  }
  if (device && token) device->removeObserver(token);
}

void CameraCaptureManager::startMetering(uint64_t sequence, CGPoint point) {
  auto input = videoInput();
  auto device = input ? input->device() : nullptr;
  if (!device) {
    failHDRSequence(sequence, NSError(CameraCaptureManagerErrorDomain, CameraCaptureErrorNoCamera, "There is no camera."));
    return;
  }
  stopExposureObservation();
  std::weak_ptr<CameraCaptureManager> weak = weak_from_this();
  // The observer is attached and recorded before the metering change below, so that a camera which
  // settles at once is not missed.
  auto token = device->addObserverForKeyPath(kAdjustingExposure, [weak, sequence](bool adjusting) {
    if (adjusting) return;
    if (auto self = weak.lock()) self->meteringSettled(sequence);
  });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exposureDevice_ = device;
    exposureToken_ = token;
    hdrMetering_ = true;
  }
  // The sequence reports its own failure below, once.
  bool applied = pointOperation(point, false, AVCaptureExposureModeAutoExpose, false);
  // The single metering run is followed by continuous mode at the same point. Only the first call
  // decides success; if it fails, this one is not tried.
  if (applied) pointOperation(point, false, AVCaptureExposureModeContinuousAutoExposure, false);
  if (!applied) {
    // A camera that cannot meter at a point (or cannot be locked) would never settle.
    stopExposureObservation();
    failHDRSequence(sequence, NSError(AVFoundationErrorDomain, AVErrorDeviceLockedForConfiguration,
                                      "The camera could not meter for the HDR pair."));
    return;
  }
  // Metering that never settles must not leave the shot hanging.
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(kMeteringTimeout * NSEC_PER_SEC)),
                 dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [weak, sequence, token] {
                   auto self = weak.lock();
                   if (!self) return;
                   bool stillWaiting;
                   int remaining;
                   {
                     std::lock_guard<std::mutex> lock(self->mutex_);
                     // The sequence number alone is not enough, since one sequence meters up to
                     // three times. Comparing the token keeps the timer of the first metering from
                     // ending the second.
                     stillWaiting = self->hdrSequence_ == sequence && self->hdrMetering_ && self->exposureToken_ == token;
                     remaining = self->hdrRemaining_;
                   }
                   if (!stillWaiting) return;
                   self->stopExposureObservation();
                   if (remaining <= 0) {
                     std::lock_guard<std::mutex> lock(self->mutex_);
                     self->hdrRemaining_ = 2;  // the pair was delivered; only the last metering hung
                     return;
                   }
                   self->failHDRSequence(sequence, NSError(CameraCaptureManagerErrorDomain, CameraCaptureErrorMeteringTimedOut,
                                                           "The exposure did not settle."));
                 });
}

void CameraCaptureManager::meteringSettled(uint64_t sequence) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The device can report settling more than once for one metering. The first report clears
    // hdrMetering_ through stopExposureObservation, so a later one stops here and takes no extra
    // shot.
    if (sequence != hdrSequence_ || !hdrMetering_) return;
  }
  stopExposureObservation();
  takeHDRPictureNow();
}

void CameraCaptureManager::takeHDRPictureNow() {
  uint64_t sequence;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reached when the metering that follows a finished pair settles: the count goes back to 2 and
    // no picture is taken.
    if (hdrRemaining_ <= 0) {
      hdrRemaining_ = 2;
      return;
    }
    // Counted down before the capture, so hdrShotFinished sees 1 left after the first shot and 0
    // after the second, which tells it that the pair is complete.
    --hdrRemaining_;
    sequence = hdrSequence_;
  }
  if (!stillImageOutput_) {
    failHDRSequence(sequence, NSError(CameraCaptureManagerErrorDomain, CameraCaptureErrorNoCamera, "The camera is not set up."));
    return;
  }
  auto connection = preparedConnection();
  std::weak_ptr<CameraCaptureManager> weak = weak_from_this();
  auto keep = std::make_pair(stillImageOutput_, session_);
  stillImageOutput_->captureStillImageAsynchronouslyFromConnection(
      connection, [weak, sequence, keep](CMSampleBufferRef buffer, const NSError* error) {
        if (auto self = weak.lock()) self->hdrShotFinished(sequence, buffer, error);
      });
}

void CameraCaptureManager::hdrShotFinished(uint64_t sequence, const CMSampleBufferRef& buffer, const NSError* error) {
  if (error || !buffer || buffer->jpeg.empty()) {
    failHDRSequence(sequence, error ? *error : NSError(AVFoundationErrorDomain, AVErrorSessionNotRunning, "No picture was taken."));
    return;
  }
  Value attachments = CMCopyDictionaryOfAttachments(buffer, kCMAttachmentMode_ShouldPropagate);
  std::vector<Data> pair;
  bool complete = false;
  CGPoint bright;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sequence != hdrSequence_) return;  // a newer press took over
    // Pictures are kept in the order they arrive, so the dark-point exposure comes first and the
    // bright-point one second when the sequence began with takeHDRPicture.
    arrayHDRDataGroup_.push_back(AVCaptureStillImageOutput::jpegStillImageNSDataRepresentation(buffer));
    if (hdrRemaining_ == 0) {
      complete = true;
      pair = std::move(arrayHDRDataGroup_);
      // A moved-from vector has no guaranteed contents, so it is cleared explicitly before the
      // next sequence fills it.
      arrayHDRDataGroup_.clear();
    }
    // Read at this moment, so the second metering follows the analyser's latest result and not the
    // one current at the press.
    bright = brightPoint_;
  }
  if (complete) {
    auto d = delegate();
    if (pair.size() == 2) {
      if (d) d->captureManagerStillHDRImageCaptured(*this, pair, attachments);
    } else {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        hdrRemaining_ = 2;
      }
      if (d) d->captureManagerDidFailWithError(*this, NSError(CameraCaptureManagerErrorDomain, CameraCaptureErrorIncompletePair,
                                                              "The HDR pair is incomplete."));
      return;
    }
  }
  // Meter on the bright point next: for the second shot, or (after the pair) to leave the
  // exposure there; that last settling takes no shot.
  startMetering(sequence, bright);
}

void CameraCaptureManager::failHDRSequence(uint64_t sequence, const NSError& error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Together with the increment below, this limits a sequence to one error: if 7 fails, the
    // number becomes 8, and a second failure or a late shot of 7 no longer matches.
    if (sequence != hdrSequence_) return;
    ++hdrSequence_;  // late callbacks of the failed sequence are ignored
    hdrRemaining_ = 2;
    arrayHDRDataGroup_.clear();
  }
  stopExposureObservation();
  if (auto d = delegate()) d->captureManagerDidFailWithError(*this, error);
}

// ---------------------------------------------------------------------------------------------
// Flash view, zoom, camera switch, analyser

void CameraCaptureManager::flashCapturing(bool capturing) {
  if (isContinuousMode_) return;
  std::weak_ptr<CameraCaptureManager> weak = weak_from_this();
  auto show = [weak, capturing] {
    auto self = weak.lock();
    // Checked again because the block may run later on the main queue, when continuous mode may
    // have begun.
    if (!self || self->isContinuousMode_) return;
    auto holder = self->previewView_.lock();
    if (!holder) return;
    // Created at the first flash and then reused. This happens inside the block, so the view is
    // only built and changed on the main thread.
    if (!self->flashView_) {
      self->flashView_ = std::make_shared<UIView>(holder->frame());
      self->flashView_->setBackgroundColor(UIColor::blackColor());
      self->flashView_->setAlpha(0);
    }
    auto flash = self->flashView_;
    if (capturing) {
      // The view fades to black over 0.4 seconds as a capture starts; when it ends, the view fades
      // out and leaves the holder only once that animation is over.
      holder->addSubview(flash);
      UIView::animateWithDuration(0.4, [flash] { flash->setAlpha(1); });
    } else {
      UIView::animateWithDuration(0.4, [flash] { flash->setAlpha(0); }, [flash](bool) { flash->removeFromSuperview(); });
    }
  };
  // Observations arrive on the capture threads; views belong to the main thread.
  if (NSThread::isMainThread()) show();
  else dispatch_async(dispatch_get_main_queue(), show);
}

void CameraCaptureManager::setEffectiveScale(float scale) {
  // Stored even without a preview layer, because preparedConnection reads it for the next still.
  effectiveScale_ = scale;
  if (!previewLayer_) return;
  CATransaction::begin();
  // Layer changes animate implicitly for a quarter of a second by default; the shorter time keeps
  // the preview close behind a moving zoom control.
  CATransaction::setAnimationDuration(0.025);
  previewLayer_->setAffineTransform(CGAffineTransformMakeScale(scale, scale));
  CATransaction::commit();
}

bool CameraCaptureManager::toggleCamera() {
  if (cameraCount() <= 1 || !session_) return false;
  auto current = videoInput();
  if (!current || !current->device()) return false;
  std::shared_ptr<AVCaptureDevice> next;
  switch (current->device()->position()) {
    case AVCaptureDevicePositionFront: next = backFacingCamera(); break;
    case AVCaptureDevicePositionBack: next = frontFacingCamera(); break;
    default: return false;
  }
  NSError error;
  // The new input is created before the session is touched, so a failure here leaves the current
  // camera running.
  auto input = AVCaptureDeviceInput::deviceInputWithDevice(next, &error);
  if (!input) {
    if (auto d = delegate()) d->captureManagerDidFailWithError(*this, error);
    return false;
  }
  // Changes between begin and commit take effect together, so the session does not run without a
  // camera in between.
  session_->beginConfiguration();
  // The old camera has to go first, because the session would refuse a second one and canAddInput
  // would then return false. If the new one still does not fit, the old input is put back.
  session_->removeInput(current);
  if (session_->canAddInput(input)) {
    session_->addInput(input);
    std::lock_guard<std::mutex> lock(mutex_);
    videoInput_ = input;
  } else {
    session_->addInput(current);
  }
  session_->commitConfiguration();
  return true;
}

void CameraCaptureManager::brightPointCapturer(DynamicBrightPointCapturer&, CGPoint darkPoint, CGPoint lightPoint) {
  {
    // The lock ends with this block, before the sleep; holding it for that second would stall the
    // HDR steps and the getters that need it.
    std::lock_guard<std::mutex> lock(mutex_);
    darkPoint_ = darkPoint;
    brightPoint_ = lightPoint;
  }
  // Holding the analyser's work slot for a second keeps it to one analysis a second.
  NSThread::sleepForTimeInterval(1.0);
}
