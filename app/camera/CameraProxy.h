#pragma once
// The one object through which the camera screen uses the camera: owns the capture manager and
// the shot persistence centre, keeps the camera settings, applies what each capture mode needs
// (session preset, pending-save limit, the bright-point analyser, the back camera for HDR), maps
// flash types onto the device, clamps the zoom and dispatches a shot by capture mode.
//
// Every shot ends exactly once with its finish callback, on the capture thread that delivered it
// (or at once on the caller's thread when it is refused): taken, refused because too many shots
// wait for the album, or failed. The screen unlocks in every case.
#include "app/camera/CameraCaptureManager.h"
#include "app/camera/PhotoPersistentCenter.h"
#include "app/foundation/Settings/SettingsModel.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

enum CaptureMode : int {
  CaptureModeNormal = 1,
  CaptureModeHDR = 2,
  CaptureModeScreen = 3,
  CaptureModeContinue = 4,
  CaptureModeSquare = 5,
  CaptureModeDelay = 6,
  CaptureModeAntiShake = 7,
};

enum FlashType : int { FlashTypeOff = 1, FlashTypeAuto = 2, FlashTypeOn = 3, FlashTypeTorch = 4 };

// How a shot ended.
enum class CaptureResult { Taken, Refused, Failed };

class CameraProxy : public CameraCaptureManagerDelegate, public std::enable_shared_from_this<CameraProxy> {
 public:
  using FinishBlock = std::function<void(CaptureResult)>;

  // initWithPreviewHolder: — makes the manager, sets up the session and starts the preview.
  static std::shared_ptr<CameraProxy> initWithPreviewHolder(const std::shared_ptr<platform::UIView>& holder);
  ~CameraProxy() override;

  // The camera's choices are kept in the settings. A setter stores the choice before it takes
  // effect and says how the store went: a choice the settings file refused is not taken (the
  // camera goes on as before), so the screen can show what is kept and tell why. A choice equal to
  // the one kept is taken without writing.
  int captureMode();
  [[nodiscard]] SettingWrite setCaptureMode(int mode);
  // Sets the camera up for `mode` without storing it (the mode already kept, or one forced).
  void applyCaptureMode(int mode);
  int aidType();
  [[nodiscard]] SettingWrite setAidType(int type);
  bool showZoom();
  [[nodiscard]] SettingWrite setShowZoom(bool show);
  void changeCanCalBrightPoint(bool on);
  int flashType();
  [[nodiscard]] SettingWrite setFlashType(int type);
  void closeTorch();
  // With `remember`, stores the type first and takes it only when stored.
  [[nodiscard]] SettingWrite adjustFlahType(int type, bool remember);
  float fCameraZoomScale() const { return fCameraZoomScale_; }
  void setFCameraZoomScale(float factor);
  platform::CGPoint focusPoint() const { return focusPoint_; }
  void setFocusPoint(platform::CGPoint p);
  platform::CGPoint exposurePoint() const { return exposurePoint_; }
  void setExposurePoint(platform::CGPoint p);
  bool startCamera() { return true; }
  bool stopCamera() { return true; }
  void switchCamera();
  bool shouldShowFlashView();
  bool shouldShowCameraSwitchButton();
  // Takes one shot in the current mode; `finish` runs once when it ended.
  void capturePhoto(FinishBlock finish);

  // The capture manager's delegate.
  void captureManagerDidFailWithError(CameraCaptureManager& manager, const platform::NSError& error) override;
  void captureManagerStillImageCaptured(CameraCaptureManager& manager, const platform::Data& jpeg,
                                        const platform::Value& metadata, bool borderTaken) override;
  void captureManagerStillHDRImageCaptured(CameraCaptureManager& manager, const std::vector<platform::Data>& jpegs,
                                           const platform::Value& metadata) override;

  const std::shared_ptr<CameraCaptureManager>& manager() const { return manager_; }
  std::shared_ptr<PhotoPersistentCenter> persistenCenter();
  void setPersistenCenter(std::shared_ptr<PhotoPersistentCenter> c);
  // Shots asked for and not yet ended.
  size_t pendingShots();

 private:
  CameraProxy() = default;
  std::shared_ptr<PhotoPersistentCenter> centre();
  FinishBlock takeFinish();
  static void end(const FinishBlock& finish, CaptureResult r) {
    if (finish) finish(r);
  }

  std::shared_ptr<CameraCaptureManager> manager_;
  int captureMode_ = CaptureModeNormal;
  int aidType_ = 0;
  bool showZoom_ = true;
  int flashType_ = FlashTypeOff;
  float fCameraZoomScale_ = 1.0f;
  platform::CGPoint focusPoint_{0, 0}, exposurePoint_{0, 0};
  std::mutex mutex_;  // guards the finish callbacks and the centre
  // One callback per shot in flight, in the order asked (stills are delivered in that order).
  std::deque<FinishBlock> finishBlocks_;
  std::shared_ptr<PhotoPersistentCenter> persistenCenter_;
};
