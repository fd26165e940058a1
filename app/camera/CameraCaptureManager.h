#pragma once
// The still camera over the platform's capture session: one video input (back or front), a JPEG
// still output and a preview layer inside the camera screen's holder view. Takes single stills,
// runs the two-shot HDR sequence (meter on the darkest point, shoot, meter on the brightest point,
// shoot), sets focus and exposure points from view coordinates, zooms, switches cameras, and
// flashes a black view over the preview while a still is taken.
//
// Threads: called from the main thread. Capture completions and "adjusting" observations arrive
// on the platform's threads, so the HDR sequence advances there and the delegate hears results
// there. Every callback holds only a weak reference to the manager, and the destructor removes
// every observation it made.
#include "app/hdr/DynamicBrightPointCapturer.h"
#include "platform/data/NSError.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Geometry.h"
#include "platform/media/AVFoundation.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CameraCaptureManager;

// Every operation is optional: the defaults do nothing.
class CameraCaptureManagerDelegate {
 public:
  virtual ~CameraCaptureManagerDelegate() = default;
  // captureManager:didFailWithError:
  virtual void captureManagerDidFailWithError(CameraCaptureManager& manager, const platform::NSError& error) {}
  // captureManager:stillImageCaptured:metadata:borderTaken:
  virtual void captureManagerStillImageCaptured(CameraCaptureManager& manager, const platform::Data& jpeg,
                                                const platform::Value& metadata, bool borderTaken) {}
  // captureManager:stillHDRImageCaptured:metadata: — always two exposures, in the order taken
  // (dark-point metering first); the metadata is the second still's.
  virtual void captureManagerStillHDRImageCaptured(CameraCaptureManager& manager, const std::vector<platform::Data>& jpegs,
                                                   const platform::Value& metadata) {}
};

// Error domain and codes of the failures the manager itself detects.
inline constexpr const char* CameraCaptureManagerErrorDomain = "CameraCaptureManagerErrorDomain";
inline constexpr long CameraCaptureErrorMeteringTimedOut = 1;
inline constexpr long CameraCaptureErrorNoCamera = 2;
inline constexpr long CameraCaptureErrorIncompletePair = 3;

class CameraCaptureManager : public DynamicBrightPointCapturerDelegate,
                             public std::enable_shared_from_this<CameraCaptureManager> {
 public:
  CameraCaptureManager();  // init: effective scale 1, orientation 1
  ~CameraCaptureManager() override;

  // Devices.
  std::shared_ptr<platform::AVCaptureDevice> cameraWithPosition(platform::AVCaptureDevicePosition position);
  std::shared_ptr<platform::AVCaptureDevice> frontFacingCamera();
  std::shared_ptr<platform::AVCaptureDevice> backFacingCamera();
  unsigned cameraCount();
  unsigned micCount();

  // Builds the session (flash and torch auto where supported, back camera input, JPEG output).
  bool setupSession();
  // Puts the preview in the holder view and starts the session on a background queue; posts
  // "CameraInitCompleted" on the main queue once it runs.
  void setupPreview(const std::shared_ptr<platform::UIView>& holder);
  void displayErrorOnMainQueue(const platform::NSError& error, const std::string& message);
  static platform::AVCaptureVideoOrientation avOrientationForDeviceOrientation(int orientation);
  // The capture devices are the process's own and their configuration lock is not per thread:
  // every lock-configure-unlock of the app (start-up on a global queue, taps and switches on the
  // main thread, a closing camera's last work) holds this while it runs, so one never unlocks
  // under another.
  static std::mutex& deviceConfigurationMutex();

  // Points in the preview holder's coordinates.
  platform::CGPoint getMappingPoint(platform::CGPoint point) const;
  void changeExposeByPoint(platform::CGPoint normalisedPoint);
  void autoFocusAtPoint(platform::CGPoint point);
  void continuousFocusAtPoint(platform::CGPoint point);
  void autoExposureAtPoint(platform::CGPoint point);
  void continuousExposureAtPoint(platform::CGPoint point);

  // Shots.
  void takePicture(bool border);
  void takeBigButtonPicture();
  void takeHDRPicture();
  void takePartHDRPicture(platform::CGPoint point);
  void takeHDRPictureNow();
  bool toggleCamera();

  void setEffectiveScale(float scale);
  float effectiveScale() const { return effectiveScale_; }

  // The analyser's delegate.
  bool willStartCalBrightPoint() override { return canCalBrightPoint_.load(); }
  float currentScale() override { return 1.0f; }
  void brightPointCapturer(DynamicBrightPointCapturer& capturer, platform::CGPoint darkPoint,
                           platform::CGPoint lightPoint) override;

  // Accessors.
  const std::shared_ptr<platform::AVCaptureSession>& session() const { return session_; }
  std::shared_ptr<platform::AVCaptureDeviceInput> videoInput() const;
  const std::shared_ptr<platform::AVCaptureStillImageOutput>& stillImageOutput() const { return stillImageOutput_; }
  std::shared_ptr<CameraCaptureManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<CameraCaptureManagerDelegate> d) { delegate_ = std::move(d); }
  const std::shared_ptr<platform::AVCaptureVideoPreviewLayer>& captureVideoPreviewLayer() const { return previewLayer_; }
  std::shared_ptr<DynamicBrightPointCapturer> brightCapturer() const;
  const std::shared_ptr<platform::UIView>& flashView() const { return flashView_; }
  std::shared_ptr<platform::UIView> previewView() const { return previewView_.lock(); }
  bool canCalBrightPoint() const { return canCalBrightPoint_.load(); }
  void setCanCalBrightPoint(bool b) { canCalBrightPoint_ = b; }
  bool cameraInitComplete() const { return cameraInitComplete_.load(); }
  int orientation() const { return orientation_.load(); }
  void setOrientation(int o) { orientation_ = o; }
  bool isContinuousMode() const { return isContinuousMode_.load(); }
  void setIsContinuousMode(bool b) { isContinuousMode_ = b; }
  platform::CGPoint darkPoint() const;
  platform::CGPoint brightPoint() const;
  // HDR shots still to take in the running sequence (2 when idle).
  int hdrShotsRemaining() const;

  // How long a metering step of the HDR sequence may take before the sequence fails.
  static constexpr double kMeteringTimeout = 3.0;

 private:
  struct HDRSequence;
  void startMetering(uint64_t sequence, platform::CGPoint point);
  void meteringSettled(uint64_t sequence);
  void hdrShotFinished(uint64_t sequence, const platform::CMSampleBufferRef& buffer, const platform::NSError* error);
  void failHDRSequence(uint64_t sequence, const platform::NSError& error);
  void stopExposureObservation();
  void flashCapturing(bool capturing);
  std::shared_ptr<platform::AVCaptureConnection> preparedConnection();
  bool pointOperation(platform::CGPoint point, bool focus, int mode, bool reportLockFailure = true);

  std::shared_ptr<platform::AVCaptureSession> session_;
  std::shared_ptr<platform::AVCaptureDeviceInput> videoInput_;
  std::shared_ptr<platform::AVCaptureStillImageOutput> stillImageOutput_;
  std::weak_ptr<CameraCaptureManagerDelegate> delegate_;
  float effectiveScale_ = 1.0f;
  std::shared_ptr<platform::AVCaptureVideoPreviewLayer> previewLayer_;
  std::shared_ptr<DynamicBrightPointCapturer> brightCapturer_;
  std::shared_ptr<platform::UIView> flashView_;
  std::weak_ptr<platform::UIView> previewView_;
  std::atomic<bool> canCalBrightPoint_{false};
  std::atomic<bool> cameraInitComplete_{false};
  std::atomic<int> orientation_{1};
  std::atomic<bool> isContinuousMode_{false};

  mutable std::mutex mutex_;  // guards the points, the input, the analyser and the HDR state
  platform::CGPoint darkPoint_{0, 0};
  platform::CGPoint brightPoint_{0, 0};
  // The HDR sequence: each press starts a new one, and callbacks of an older one are ignored.
  uint64_t hdrSequence_ = 0;
  int hdrRemaining_ = 2;
  std::vector<platform::Data> arrayHDRDataGroup_;
  bool hdrMetering_ = false;
  std::shared_ptr<platform::AVCaptureDevice> exposureDevice_;
  platform::BoolObservable::Token exposureToken_ = 0;
  std::shared_ptr<platform::AVCaptureDevice> focusDevice_;
  platform::BoolObservable::Token focusToken_ = 0;
  platform::BoolObservable::Token flashToken_ = 0;
};
