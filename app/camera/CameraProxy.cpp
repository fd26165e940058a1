/*
 * Turns the camera screen's choices and shot requests into calls on the capture manager, the
 * settings and the persistence centre. Setters of stored choices write to the settings first and
 * go on only when that write is in place; the matching getters reread the settings and refresh the
 * cached member. A shot reserves a place in the centre, queues its finish callback and starts the
 * capture; the manager's delegate calls later save the picture and pop the oldest callback. One
 * mutex guards that queue and the centre pointer, and callbacks run with it released.
 */
#include "app/camera/CameraProxy.h"

#include "app/foundation/Settings/SettingsModel.h"
#include "platform/foundation/Log.h"

using namespace platform;

std::shared_ptr<CameraProxy> CameraProxy::initWithPreviewHolder(const std::shared_ptr<UIView>& holder) {
  // Built by a factory because the manager takes a weak reference to its delegate. That needs an
  // owning shared_ptr, which does not exist yet inside a constructor.
  std::shared_ptr<CameraProxy> proxy(new CameraProxy());
  proxy->manager_ = std::make_shared<CameraCaptureManager>();
  proxy->manager_->setDelegate(std::weak_ptr<CameraCaptureManagerDelegate>(proxy));
  // The preview starts only when the session was set up, but the proxy is returned either way.
  if (proxy->manager_->setupSession()) proxy->manager_->setupPreview(holder);
  return proxy;
}

CameraProxy::~CameraProxy() {
  // Shots still in flight end as failed: their screen must not stay locked.
  std::deque<FinishBlock> left;
  {
    // The callbacks are moved out under the lock and run after it is released, because the mutex
    // is not recursive and a callback is the caller's own code.
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(finishBlocks_);
  }
  for (auto& f : left) end(f, CaptureResult::Failed);
}

// Makes the centre on first use, under the lock, so that two threads asking at once share one.
// persistenCenter() just looks and can return null.
std::shared_ptr<PhotoPersistentCenter> CameraProxy::centre() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!persistenCenter_) persistenCenter_ = PhotoPersistentCenter::create();
  return persistenCenter_;
}

std::shared_ptr<PhotoPersistentCenter> CameraProxy::persistenCenter() {
  std::lock_guard<std::mutex> lock(mutex_);
  return persistenCenter_;
}

void CameraProxy::setPersistenCenter(std::shared_ptr<PhotoPersistentCenter> c) {
  std::lock_guard<std::mutex> lock(mutex_);
  persistenCenter_ = std::move(c);
}

size_t CameraProxy::pendingShots() {
  std::lock_guard<std::mutex> lock(mutex_);
  return finishBlocks_.size();
}

// ---------------------------------------------------------------------------------------------
// Settings

int CameraProxy::captureMode() {
  // Rereading the settings also replaces a mode that applyCaptureMode forced without storing it.
  captureMode_ = static_cast<int>(SettingsModel::getInstance().cameraMode());
  return captureMode_;
}

SettingWrite CameraProxy::setCaptureMode(int mode) {
  auto& settings = SettingsModel::getInstance();
  if (settings.cameraMode() != static_cast<uint32_t>(mode)) {
    const SettingWrite w = settings.setCameraMode(static_cast<uint32_t>(mode));
    if (!w.inPlace()) return w;
  }
  // Runs for an unchanged mode too, so choosing the same mode again sets preset, limit and
  // analyser afresh.
  applyCaptureMode(mode);
  return {};
}

void CameraProxy::applyCaptureMode(int mode) {
  captureMode_ = mode;
  auto c = centre();
  auto session = manager_->session();
  // Bursts take small 640x480 frames and let 20 pictures wait for saving; the other modes use the
  // photo preset and a limit of 4.
  if (mode == CaptureModeContinue) {
    if (session) session->setSessionPreset(AVCaptureSessionPreset640x480);
    c->setMaxCacheCount(20);
    changeCanCalBrightPoint(false);
    return;
  }
  if (session) session->setSessionPreset(AVCaptureSessionPresetPhoto);
  c->setMaxCacheCount(4);
  if (mode == CaptureModeHDR) {
    auto input = manager_->videoInput();
    // HDR is shot with the back camera, so any other one is switched away here. Without an input
    // or device there is nothing to compare and the camera is left alone.
    if (input && input->device() && input->device()->position() != AVCaptureDevicePositionBack) manager_->toggleCamera();
    changeCanCalBrightPoint(true);
  } else {
    changeCanCalBrightPoint(false);
  }
}

int CameraProxy::aidType() {
  aidType_ = static_cast<int>(SettingsModel::getInstance().aidType());
  return aidType_;
}

SettingWrite CameraProxy::setAidType(int type) {
  auto& settings = SettingsModel::getInstance();
  if (settings.aidType() != static_cast<uint32_t>(type)) {
    const SettingWrite w = settings.setAidType(static_cast<uint32_t>(type));
    if (!w.inPlace()) return w;
  }
  aidType_ = type;
  return {};
}

bool CameraProxy::showZoom() {
  showZoom_ = SettingsModel::getInstance().showZoom();
  return showZoom_;
}

SettingWrite CameraProxy::setShowZoom(bool show) {
  auto& settings = SettingsModel::getInstance();
  if (settings.showZoom() != show) {
    const SettingWrite w = settings.setShowZoom(show);
    if (!w.inPlace()) return w;
  }
  showZoom_ = show;
  return {};
}

void CameraProxy::changeCanCalBrightPoint(bool on) { manager_->setCanCalBrightPoint(on); }

int CameraProxy::flashType() {
  flashType_ = static_cast<int>(SettingsModel::getInstance().flashType());
  return flashType_;
}

SettingWrite CameraProxy::setFlashType(int type) { return adjustFlahType(type, true); }

void CameraProxy::closeTorch() { (void)adjustFlahType(FlashTypeOff, false); }  // stores nothing

SettingWrite CameraProxy::adjustFlahType(int type, bool remember) {
  if (remember) {
    auto& settings = SettingsModel::getInstance();
    if (settings.flashType() != static_cast<uint32_t>(type)) {
      const SettingWrite w = settings.setFlashType(static_cast<uint32_t>(type));
      if (!w.inPlace()) return w;
    }
    // Only a remembered type reaches flashType_. That is why closeTorch leaves the chosen type
    // intact and switchCamera can set it again on the other camera.
    flashType_ = type;
  }
  auto input = manager_->videoInput();
  auto device = input ? input->device() : nullptr;
  if (!device) return {};
  // The shared mutex is taken before the device's own lock; keep that order. A return before
  // lockForConfiguration has succeeded must not unlock the device.
  std::lock_guard<std::mutex> configuring(CameraCaptureManager::deviceConfigurationMutex());
  if (!device->lockForConfiguration(nullptr)) return {};
  if (device->isFlashModeSupported(AVCaptureFlashModeOn)) {
    // Flash and torch are both cleared first, so at most one is on afterwards. Going from torch
    // (4) to auto (2) puts the torch out before the flash is set; type off (1) takes the default
    // branch and leaves both off.
    device->setFlashMode(AVCaptureFlashModeOff);
    device->setTorchMode(AVCaptureTorchModeOff);
    switch (type) {
      case FlashTypeAuto: device->setFlashMode(AVCaptureFlashModeAuto); break;
      case FlashTypeOn: device->setFlashMode(AVCaptureFlashModeOn); break;
      case FlashTypeTorch: device->setTorchMode(AVCaptureTorchModeOn); break;
      default: break;
    }
  }
  device->unlockForConfiguration();
  return {};
}

// Limits the zoom to what the output connection allows: factor 5 with a maximum of 4 keeps 4 and
// passes 4 on. Without a connection the factor is taken as given.
void CameraProxy::setFCameraZoomScale(float factor) {
  fCameraZoomScale_ = factor;
  auto output = manager_->stillImageOutput();
  auto connection = output ? output->connectionWithMediaType(AVMediaTypeVideo) : nullptr;
  if (connection && connection->videoMaxScaleAndCropFactor() < fCameraZoomScale_)
    fCameraZoomScale_ = static_cast<float>(connection->videoMaxScaleAndCropFactor());
  manager_->setEffectiveScale(fCameraZoomScale_);
}

void CameraProxy::setFocusPoint(CGPoint p) {
  focusPoint_ = p;
  manager_->continuousFocusAtPoint(p);
}

void CameraProxy::setExposurePoint(CGPoint p) {
  exposurePoint_ = p;
  manager_->continuousExposureAtPoint(p);
}

void CameraProxy::switchCamera() {
  manager_->toggleCamera();
  // The other camera takes the type already kept: nothing is stored.
  (void)adjustFlahType(flashType_, false);
}

bool CameraProxy::shouldShowFlashView() {
  auto input = manager_->videoInput();
  auto d = input ? input->device() : nullptr;
  // All three are required because the flash menu offers auto, on and torch together.
  return d && d->isFlashModeSupported(AVCaptureFlashModeAuto) && d->isFlashModeSupported(AVCaptureFlashModeOn) &&
         d->isTorchModeSupported(AVCaptureTorchModeOn);
}

bool CameraProxy::shouldShowCameraSwitchButton() { return manager_->cameraCount() > 1; }

// ---------------------------------------------------------------------------------------------
// Shots

void CameraProxy::capturePhoto(FinishBlock finish) {
  const int mode = captureMode_;
  if (mode < CaptureModeNormal || mode > CaptureModeAntiShake) {
    NSLog("no capture mode %@: no shot", mode);
    end(finish, CaptureResult::Failed);
    return;
  }
  // A shot the album could not take in time is refused before it is taken.
  if (!centre()->reserveShot()) {
    end(finish, CaptureResult::Refused);
    return;
  }
  {
    // Queued before the capture starts, since the manager can deliver on another thread and the
    // delivery pops the front entry.
    std::lock_guard<std::mutex> lock(mutex_);
    finishBlocks_.push_back(std::move(finish));
  }
  manager_->setIsContinuousMode(mode == CaptureModeContinue);
  switch (mode) {
    case CaptureModeHDR: manager_->takeHDRPicture(); break;
    case CaptureModeSquare: manager_->takePicture(true); break;
    default: manager_->takePicture(false); break;
  }
}

// Pops the callback of the oldest shot in flight. An empty queue gives an empty callback, which
// end() ignores.
CameraProxy::FinishBlock CameraProxy::takeFinish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finishBlocks_.empty()) return nullptr;
  FinishBlock f = std::move(finishBlocks_.front());
  finishBlocks_.pop_front();
  return f;
}

void CameraProxy::captureManagerDidFailWithError(CameraCaptureManager&, const NSError& error) {
  // Failures outside a shot (a point of interest that could not be set) end nothing.
  FinishBlock f = takeFinish();
  if (!f) return;
  NSLog("the shot failed: %@ (%@)", error.localizedDescription, static_cast<long>(error.code));
  // Gives back the place reserved in capturePhoto; otherwise a shot that produced no picture would
  // go on holding it.
  centre()->cancelReservedShot();
  end(f, CaptureResult::Failed);
}

void CameraProxy::captureManagerStillImageCaptured(CameraCaptureManager&, const Data& jpeg, const Value& metadata,
                                                   bool borderTaken) {
  auto c = centre();
  bool saved = c->persistentWithJPEGData(jpeg, metadata, borderTaken);
  if (!saved) c->cancelReservedShot();
  // Ends the shot after the save call, so Taken means that the centre accepted the picture, not
  // merely that the camera delivered one.
  end(takeFinish(), saved ? CaptureResult::Taken : CaptureResult::Failed);
}

void CameraProxy::captureManagerStillHDRImageCaptured(CameraCaptureManager&, const std::vector<Data>& jpegs,
                                                      const Value& metadata) {
  auto c = centre();
  bool saved = c->persistentWithHDRJPEGData(jpegs, metadata);
  if (!saved) c->cancelReservedShot();
  end(takeFinish(), saved ? CaptureResult::Taken : CaptureResult::Failed);
  // After an HDR shot the exposure point returns to the middle of the preview, for example (160,
  // 212) in a 320 by 424 layer.
  if (auto layer = manager_->captureVideoPreviewLayer()) {
    CGSize s = layer->frame().size;
    setExposurePoint(CGPointMake(s.width / 2, s.height / 2));
  }
}
