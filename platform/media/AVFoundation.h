#pragma once
// The camera: capture session, devices (back and front), inputs, a still-image output (JPEG with
// an attachments dictionary of Exif fields), a video-data output (BGRA frames on a serial queue,
// late frames dropped), a preview layer, presets, focus and exposure points and modes whose
// "adjusting" flags go YES then NO after each change (observable), flash and torch, zoom.
//
// Source: a synthetic camera by default — a moving, textured, high-contrast scene (a dark room on
// the left, a bright window on the right, a disc drifting across) whose brightness follows the
// exposure point: metering on a dark spot brightens the frame, on a bright spot darkens it. With
// VORANDEL_CAMERA = "v4l2" (or "v4l2:N" or "/dev/videoN") the back camera reads a V4L2 device
// through OpenCV when it opens, and the exposure gain is applied to its frames the same way.
//
// What this stand-in leaves out: audio capture (an audio device is listed, it records nothing),
// movie files, face detection, white-balance and low-light controls, frame-rate settings.
#include "platform/data/NSError.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/Geometry.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/layer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

inline constexpr const char* AVMediaTypeVideo = "vide";
inline constexpr const char* AVMediaTypeAudio = "soun";
inline constexpr const char* AVCaptureSessionPresetPhoto = "AVCaptureSessionPresetPhoto";
inline constexpr const char* AVCaptureSessionPresetHigh = "AVCaptureSessionPresetHigh";
inline constexpr const char* AVCaptureSessionPresetMedium = "AVCaptureSessionPresetMedium";
inline constexpr const char* AVCaptureSessionPresetLow = "AVCaptureSessionPresetLow";
inline constexpr const char* AVCaptureSessionPreset640x480 = "AVCaptureSessionPreset640x480";
inline constexpr const char* AVCaptureSessionPreset1280x720 = "AVCaptureSessionPreset1280x720";
inline constexpr const char* AVVideoCodecKey = "AVVideoCodecKey";
inline constexpr const char* AVVideoCodecJPEG = "jpeg";
inline constexpr const char* AVLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";
inline constexpr const char* AVLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
inline constexpr const char* kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";
inline constexpr uint32_t kCVPixelFormatType_32BGRA = 0x42475241;  // 'BGRA'
inline constexpr long AVErrorDeviceNotConnected = -11814;
inline constexpr long AVErrorDeviceLockedForConfiguration = -11817;
inline constexpr long AVErrorSessionNotRunning = -11803;
inline constexpr const char* AVFoundationErrorDomain = "AVFoundationErrorDomain";

enum AVCaptureDevicePosition { AVCaptureDevicePositionUnspecified = 0, AVCaptureDevicePositionBack = 1, AVCaptureDevicePositionFront = 2 };
enum AVCaptureFlashMode { AVCaptureFlashModeOff = 0, AVCaptureFlashModeOn = 1, AVCaptureFlashModeAuto = 2 };
enum AVCaptureTorchMode { AVCaptureTorchModeOff = 0, AVCaptureTorchModeOn = 1, AVCaptureTorchModeAuto = 2 };
enum AVCaptureFocusMode { AVCaptureFocusModeLocked = 0, AVCaptureFocusModeAutoFocus = 1, AVCaptureFocusModeContinuousAutoFocus = 2 };
enum AVCaptureExposureMode {
  AVCaptureExposureModeLocked = 0,
  AVCaptureExposureModeAutoExpose = 1,
  AVCaptureExposureModeContinuousAutoExposure = 2,
};
enum AVCaptureVideoOrientation {
  AVCaptureVideoOrientationPortrait = 1,
  AVCaptureVideoOrientationPortraitUpsideDown = 2,
  AVCaptureVideoOrientationLandscapeRight = 3,
  AVCaptureVideoOrientationLandscapeLeft = 4,
};

// Key-value observation of boolean properties: the callback runs on the thread that changed the
// value, with the new value.
class BoolObservable {
 public:
  using Token = uint64_t;
  Token addObserverForKeyPath(const std::string& key, std::function<void(bool)> callback);
  void removeObserver(Token token);
  void removeObserversForKeyPath(const std::string& key);

 protected:
  void notify(const std::string& key, bool value);

 private:
  std::mutex mutex_;
  std::map<Token, std::pair<std::string, std::shared_ptr<std::function<void(bool)>>>> observers_;
  Token next_ = 1;
};

// ---------------------------------------------------------------------------------------------
// Buffers
class CVPixelBuffer {
 public:
  CVPixelBuffer(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  size_t bytesPerRow() const { return static_cast<size_t>(width_) * 4; }
  uint8_t* baseAddress() { return pixels_.data(); }
  const uint8_t* baseAddress() const { return pixels_.data(); }

 private:
  int width_, height_;
  std::vector<uint8_t> pixels_;  // B, G, R, A
};
using CVPixelBufferRef = std::shared_ptr<CVPixelBuffer>;
using CVImageBufferRef = CVPixelBufferRef;
inline int CVPixelBufferLockBaseAddress(const CVPixelBufferRef&, int) { return 0; }
inline int CVPixelBufferUnlockBaseAddress(const CVPixelBufferRef&, int) { return 0; }
inline void* CVPixelBufferGetBaseAddress(const CVPixelBufferRef& b) { return b ? b->baseAddress() : nullptr; }
inline size_t CVPixelBufferGetWidth(const CVPixelBufferRef& b) { return b ? static_cast<size_t>(b->width()) : 0; }
inline size_t CVPixelBufferGetHeight(const CVPixelBufferRef& b) { return b ? static_cast<size_t>(b->height()) : 0; }
inline size_t CVPixelBufferGetBytesPerRow(const CVPixelBufferRef& b) { return b ? b->bytesPerRow() : 0; }

struct CMSampleBuffer {
  CVPixelBufferRef imageBuffer;  // video frames
  Data jpeg;                     // still images
  Value attachments;
  double presentationTime = 0;
};
using CMSampleBufferRef = std::shared_ptr<CMSampleBuffer>;
inline CVImageBufferRef CMSampleBufferGetImageBuffer(const CMSampleBufferRef& b) { return b ? b->imageBuffer : nullptr; }
inline constexpr int kCMAttachmentMode_ShouldPropagate = 1;
inline Value CMCopyDictionaryOfAttachments(const CMSampleBufferRef& b, int /*mode*/) { return b ? b->attachments : Value(); }

// ---------------------------------------------------------------------------------------------
// Devices
class CameraSource;

class AVCaptureDevice : public BoolObservable, public std::enable_shared_from_this<AVCaptureDevice> {
 public:
  static std::vector<std::shared_ptr<AVCaptureDevice>> devicesWithMediaType(const std::string& mediaType);
  static std::shared_ptr<AVCaptureDevice> defaultDeviceWithMediaType(const std::string& mediaType);

  AVCaptureDevice(std::string uniqueID, std::string name, std::string mediaType, AVCaptureDevicePosition position);
  ~AVCaptureDevice();
  const std::string& uniqueID() const { return id_; }
  const std::string& localizedName() const { return name_; }
  bool hasMediaType(const std::string& type) const { return type == mediaType_; }
  AVCaptureDevicePosition position() const { return position_; }
  bool isConnected() const { return true; }

  bool hasFlash() const;
  bool hasTorch() const;
  bool isFlashModeSupported(AVCaptureFlashMode mode) const;
  bool isTorchModeSupported(AVCaptureTorchMode mode) const;
  AVCaptureFlashMode flashMode() const;
  AVCaptureTorchMode torchMode() const;
  // Changing modes and points requires the configuration lock (a contract break otherwise).
  void setFlashMode(AVCaptureFlashMode mode);
  void setTorchMode(AVCaptureTorchMode mode);

  bool lockForConfiguration(NSError* error);
  void unlockForConfiguration();

  bool isFocusPointOfInterestSupported() const;
  bool isExposurePointOfInterestSupported() const;
  bool isFocusModeSupported(AVCaptureFocusMode mode) const;
  bool isExposureModeSupported(AVCaptureExposureMode mode) const;
  CGPoint focusPointOfInterest() const;
  CGPoint exposurePointOfInterest() const;
  AVCaptureFocusMode focusMode() const;
  AVCaptureExposureMode exposureMode() const;
  void setFocusPointOfInterest(CGPoint p);
  void setExposurePointOfInterest(CGPoint p);
  // A new mode starts an adjustment: the matching "adjusting" flag goes YES now and NO when it
  // settles (about 0.1 s later, on the device's queue), and the exposure then follows the point.
  void setFocusMode(AVCaptureFocusMode mode);
  void setExposureMode(AVCaptureExposureMode mode);
  bool isAdjustingFocus() const { return adjustingFocus_; }
  bool isAdjustingExposure() const { return adjustingExposure_; }
  bool adjustingFocus() const { return adjustingFocus_; }
  bool adjustingExposure() const { return adjustingExposure_; }

  // The gain applied to the scene (1 = as metered at the centre).
  double exposureGain() const;
  // Tests: make lockForConfiguration fail, and set how long an adjustment takes.
  void setLockFailsForTesting(bool fails) { lockFails_ = fails; }
  void setAdjustmentDurationForTesting(double seconds) { adjustSeconds_ = seconds; }

  // The frame the device sees at `time` (seconds), BGRA, scaled to width x height.
  CVPixelBufferRef renderFrame(int width, int height, double time);

 private:
  void startAdjusting(bool focus);
  void requireLock(const char* what) const;
  std::string id_, name_, mediaType_;
  AVCaptureDevicePosition position_;
  mutable std::mutex mutex_;
  std::atomic<bool> locked_{false};
  bool lockFails_ = false;
  double adjustSeconds_ = 0.1;
  AVCaptureFlashMode flash_ = AVCaptureFlashModeOff;
  AVCaptureTorchMode torch_ = AVCaptureTorchModeOff;
  AVCaptureFocusMode focusMode_ = AVCaptureFocusModeContinuousAutoFocus;
  AVCaptureExposureMode exposureMode_ = AVCaptureExposureModeContinuousAutoExposure;
  CGPoint focusPoint_{0.5, 0.5};
  CGPoint exposurePoint_{0.5, 0.5};
  double gain_ = 1.0;
  std::atomic<bool> adjustingFocus_{false};
  std::atomic<bool> adjustingExposure_{false};
  uint64_t focusSerial_ = 0, exposureSerial_ = 0;
  std::unique_ptr<CameraSource> source_;
  dispatch_queue_t queue_;
};

class AVCaptureInput {
 public:
  virtual ~AVCaptureInput() = default;
};

class AVCaptureDeviceInput : public AVCaptureInput {
 public:
  explicit AVCaptureDeviceInput(std::shared_ptr<AVCaptureDevice> device) : device_(std::move(device)) {}
  // nullptr with `error` for a missing device or one that is no camera.
  static std::shared_ptr<AVCaptureDeviceInput> deviceInputWithDevice(std::shared_ptr<AVCaptureDevice> device, NSError* error);
  const std::shared_ptr<AVCaptureDevice>& device() const { return device_; }

 private:
  std::shared_ptr<AVCaptureDevice> device_;
};

// ---------------------------------------------------------------------------------------------
// Session, connections, outputs
class AVCaptureSession;

class AVCaptureConnection {
 public:
  bool isVideoOrientationSupported() const { return true; }
  AVCaptureVideoOrientation videoOrientation() const { return orientation_; }
  void setVideoOrientation(AVCaptureVideoOrientation o) { orientation_ = o; }
  double videoScaleAndCropFactor() const { return scale_; }
  // Clamped to 1..videoMaxScaleAndCropFactor.
  void setVideoScaleAndCropFactor(double f);
  double videoMaxScaleAndCropFactor() const { return 5.0; }
  bool isEnabled() const { return true; }

 private:
  AVCaptureVideoOrientation orientation_ = AVCaptureVideoOrientationPortrait;
  double scale_ = 1.0;
};

class AVCaptureOutput {
 public:
  virtual ~AVCaptureOutput() = default;
  std::shared_ptr<AVCaptureConnection> connectionWithMediaType(const std::string& mediaType) const;

 protected:
  friend class AVCaptureSession;
  AVCaptureSession* session_ = nullptr;
  std::shared_ptr<AVCaptureConnection> connection_ = std::make_shared<AVCaptureConnection>();
};

class AVCaptureStillImageOutput : public AVCaptureOutput, public BoolObservable {
 public:
  void setOutputSettings(const Value& settings) { settings_ = settings; }
  const Value& outputSettings() const { return settings_; }
  bool isCapturingStillImage() const { return capturing_; }
  bool capturingStillImage() const { return capturing_; }
  using Handler = std::function<void(CMSampleBufferRef, const NSError*)>;
  // capturingStillImage goes YES (observers hear it on this thread), the picture is taken at the
  // preset's photo size, cropped by the connection's factor, turned by its orientation (as a JPEG
  // orientation tag), and `handler` runs on the output's queue; capturingStillImage is NO by then.
  void captureStillImageAsynchronouslyFromConnection(const std::shared_ptr<AVCaptureConnection>& connection, Handler handler);
  static Data jpegStillImageNSDataRepresentation(const CMSampleBufferRef& buffer) { return buffer ? buffer->jpeg : Data(); }

 private:
  Value settings_;
  std::atomic<bool> capturing_{false};
  dispatch_queue_t queue_ = dispatch_queue_create("com.vorandel.media.still", DISPATCH_QUEUE_SERIAL);
};

class AVCaptureVideoDataOutput;
class AVCaptureVideoDataOutputSampleBufferDelegate {
 public:
  virtual ~AVCaptureVideoDataOutputSampleBufferDelegate() = default;
  virtual void captureOutputDidOutputSampleBuffer(AVCaptureOutput&, const CMSampleBufferRef&, AVCaptureConnection&) = 0;
};

class AVCaptureVideoDataOutput : public AVCaptureOutput {
 public:
  void setVideoSettings(const Value& s) { settings_ = s; }
  const Value& videoSettings() const { return settings_; }
  bool alwaysDiscardsLateVideoFrames() const { return discardLate_; }
  void setAlwaysDiscardsLateVideoFrames(bool b) { discardLate_ = b; }
  // Not owned: clear it (nullptr) before the delegate goes.
  void setSampleBufferDelegate(AVCaptureVideoDataOutputSampleBufferDelegate* delegate, dispatch_queue_t queue);
  // Frames dropped because the delegate was still busy (tests).
  uint64_t droppedFrames() const { return dropped_; }
  void deliver(const CMSampleBufferRef& frame);

 private:
  Value settings_;
  bool discardLate_ = true;
  std::mutex mutex_;
  AVCaptureVideoDataOutputSampleBufferDelegate* delegate_ = nullptr;
  dispatch_queue_t queue_;
  std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
  std::atomic<uint64_t> dropped_{0};
};

class AVCaptureVideoPreviewLayer;

class AVCaptureSession {
 public:
  AVCaptureSession();
  ~AVCaptureSession();
  const std::string& sessionPreset() const { return preset_; }
  bool canSetSessionPreset(const std::string& preset) const;
  void setSessionPreset(const std::string& preset);
  // Frame size of the preset (video) and of its still pictures.
  CGSize videoSize() const;
  CGSize photoSize() const;

  bool canAddInput(const std::shared_ptr<AVCaptureInput>& input) const;
  void addInput(std::shared_ptr<AVCaptureInput> input);
  void removeInput(const std::shared_ptr<AVCaptureInput>& input);
  bool canAddOutput(const std::shared_ptr<AVCaptureOutput>& output) const;
  void addOutput(std::shared_ptr<AVCaptureOutput> output);
  void removeOutput(const std::shared_ptr<AVCaptureOutput>& output);
  std::vector<std::shared_ptr<AVCaptureInput>> inputs() const;
  std::vector<std::shared_ptr<AVCaptureOutput>> outputs() const;
  void beginConfiguration();
  void commitConfiguration();

  // Frames flow (about 15 a second) to the video-data outputs and preview layers while running.
  void startRunning();
  void stopRunning();
  bool isRunning() const { return running_; }

  // The camera of the first device input (nullptr without one).
  std::shared_ptr<AVCaptureDevice> videoDevice() const;

 private:
  friend class AVCaptureVideoPreviewLayer;
  void frameLoop();
  // One frame of the frame thread: rendered, handed to the video outputs and shown by the previews.
  void deliverFrame();
  void attachPreview(AVCaptureVideoPreviewLayer* layer);
  void detachPreview(AVCaptureVideoPreviewLayer* layer);
  mutable std::recursive_mutex mutex_;
  std::string preset_ = AVCaptureSessionPresetHigh;
  std::vector<std::shared_ptr<AVCaptureInput>> inputs_;
  std::vector<std::shared_ptr<AVCaptureOutput>> outputs_;
  std::vector<AVCaptureVideoPreviewLayer*> previews_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  // Frame pacing: the frame thread waits here between frames (on the run loop's clock, so with
  // the virtual clock frames come as the test advances time); stopRunning wakes it.
  std::mutex paceMutex_;
  std::condition_variable paceCv_;
  BackgroundWork::ParkingLot paceLot_;
};

class AVCaptureVideoPreviewLayer : public CALayer {
 public:
  explicit AVCaptureVideoPreviewLayer(AVCaptureSession* session);
  ~AVCaptureVideoPreviewLayer() override;
  static std::shared_ptr<AVCaptureVideoPreviewLayer> layerWithSession(AVCaptureSession* session) {
    return std::make_shared<AVCaptureVideoPreviewLayer>(session);
  }
  AVCaptureSession* session() const { return session_; }
  const std::string& videoGravity() const { return gravity_; }
  void setVideoGravity(const std::string& g) { gravity_ = g; }
  bool isOrientationSupported() const { return true; }
  AVCaptureVideoOrientation orientation() const { return orientation_; }
  void setOrientation(AVCaptureVideoOrientation o) { orientation_ = o; }
  // The last frame shown (nullptr before the first).
  CGImageRef currentFrame() const;
  void drawInContext(cairo_t* cr) const override;
  void showFrame(CGImageRef frame);

 private:
  AVCaptureSession* session_;
  std::string gravity_ = AVLayerVideoGravityResizeAspect;
  AVCaptureVideoOrientation orientation_ = AVCaptureVideoOrientationPortrait;
  mutable std::mutex mutex_;
  CGImageRef frame_;
};

}  // namespace platform
