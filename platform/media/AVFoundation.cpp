// Capture session, devices and outputs over a synthetic (or V4L2) camera source.
#include "platform/media/AVFoundation.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/OpenCV.h"
#include "platform/graphics/PictureFile.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Observation

BoolObservable::Token BoolObservable::addObserverForKeyPath(const std::string& key, std::function<void(bool)> callback) {
  // The callback is held by shared pointer so that notify() can keep it alive after its entry is
  // gone.
  std::lock_guard<std::mutex> lock(mutex_);
  Token t = next_++;
  observers_[t] = {key, std::make_shared<std::function<void(bool)>>(std::move(callback))};
  return t;
}

void BoolObservable::removeObserver(Token token) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.erase(token);
}

void BoolObservable::removeObserversForKeyPath(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = observers_.begin(); it != observers_.end();) it = it->second.first == key ? observers_.erase(it) : std::next(it);
}

// Collects the matching callbacks under the lock and runs them on the calling thread after
// releasing it. Calling them with the mutex held would deadlock as soon as one of them added or
// removed an observer. A callback removed after the collection can still run once more for this
// change.
void BoolObservable::notify(const std::string& key, bool value) {
  std::vector<std::shared_ptr<std::function<void(bool)>>> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [t, entry] : observers_)
      if (entry.first == key) targets.push_back(entry.second);
  }
  // An observer may remove itself (or others) from inside its callback.
  for (auto& fn : targets) (*fn)(value);
}

// ---------------------------------------------------------------------------------------------
// Sources

namespace {

// Counts from the first call, which fixes the zero point. The moving scene and the frame
// timestamps share this clock.
double secondsNow() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void contractBreak(const char* what) {
  std::fprintf(stderr, "Vorandel camera: %s\n", what);
  std::abort();
}

}  // namespace

// Scene luminance (0..1 before the exposure gain) and colour; u, v in 0..1 across the sensor.
class CameraSource {
 public:
  virtual ~CameraSource() = default;
  // BGRA, scene brightness times `gain`.
  virtual cv::Mat frame(int width, int height, double time, double gain) = 0;
  // Mean scene luminance around (u, v).
  virtual double luminanceAt(double u, double v, double time) = 0;
};

namespace {

// A computed scene with a dark left, a bright right and a moving chequered disc, so that exposure
// at different points has something to react to. Picture and light metering both go through lum(),
// so the metered value matches what is drawn.
class SyntheticSource : public CameraSource {
 public:
  explicit SyntheticSource(bool front) : front_(front) {}
  static double texture(double u, double v) { return 0.5 + 0.5 * std::sin(u * 120.0) * std::sin(v * 90.0); }
  // The centre swings over 0.2..0.8 across and 0.25..0.75 down, so the disc stays whole inside the
  // picture. The phase offset makes the front camera's picture differ from the back one at the
  // same time.
  void disc(double time, double& cx, double& cy) const {
    cx = 0.5 + 0.3 * std::sin(time * 0.7 + (front_ ? 1.0 : 0.0));
    cy = 0.5 + 0.25 * std::cos(time * 0.5);
  }
  double lum(double u, double v, double tex, double cx, double cy) const {
    double base;
    // With tex in 0..1 the dark part spans 0.04..0.08 and the bright part 0.72..0.94. Between them
    // the base climbs from 0.06 at u = 0.4 to 0.68 at u = 0.6, plus up to 0.06 of texture.
    if (u < 0.4) base = 0.04 + 0.04 * tex;  // the dark room
    else if (u > 0.6) base = 0.72 + 0.22 * tex;  // the bright window
    else base = 0.06 + (u - 0.4) / 0.2 * 0.62 + 0.06 * tex;
    // Scaling dx by 1.33 makes the disc round in a 4:3 frame: at 640x480 its radius is about 38
    // pixels both ways. The chequers are 1/80 of the width by 1/60 of the height, 8x8 pixels
    // there.
    double dx = (u - cx) * 1.33, dy = v - cy;
    if (dx * dx + dy * dy < 0.08 * 0.08) base = ((static_cast<int>(u * 80) + static_cast<int>(v * 60)) & 1) ? 0.55 : 0.25;
    return base;
  }
  // Averages a 5x5 grid reaching 0.02 to either side of the point, so the fine texture does not
  // swing the reading. Samples past the border are clamped to it and count again.
  double luminanceAt(double u, double v, double time) override {
    double cx, cy;
    disc(time, cx, cy);
    double sum = 0;
    int n = 0;
    for (int i = -2; i <= 2; ++i)
      for (int j = -2; j <= 2; ++j) {
        double uu = std::clamp(u + i * 0.01, 0.0, 1.0), vv = std::clamp(v + j * 0.01, 0.0, 1.0);
        sum += lum(uu, vv, texture(uu, vv), cx, cy);
        ++n;
      }
    return sum / n;
  }
  cv::Mat frame(int width, int height, double time, double gain) override {
    cv::Mat out(height, width, CV_8UC4);
    double cx, cy;
    disc(time, cx, cy);
    // The texture is a product of one sine per column and one per row, so both are worked out
    // once. At 640x480 that is 1120 sines instead of two for each of 307200 pixels; the result
    // equals texture(u, v).
    std::vector<double> su(static_cast<size_t>(width)), sv(static_cast<size_t>(height));
    for (int x = 0; x < width; ++x) su[static_cast<size_t>(x)] = std::sin((x + 0.5) / width * 120.0);
    for (int y = 0; y < height; ++y) sv[static_cast<size_t>(y)] = std::sin((y + 0.5) / height * 90.0);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = out.ptr<uint8_t>(y);
      double v = (y + 0.5) / height;
      for (int x = 0; x < width; ++x) {
        double u = (x + 0.5) / width;
        double tex = 0.5 + 0.5 * su[static_cast<size_t>(x)] * sv[static_cast<size_t>(y)];
        double l = lum(u, v, tex, cx, cy) * gain;
        // Warm room, cool window.
        double r = l * (u < 0.5 ? 1.08 : 0.95), g = l, b = l * (u < 0.5 ? 0.85 : 1.08);
        // Bytes go in B, G, R, A order. The clamp makes overexposed parts stop at 255 instead of
        // wrapping round to dark values.
        row[x * 4 + 0] = static_cast<uint8_t>(std::clamp(b * 255.0, 0.0, 255.0));
        row[x * 4 + 1] = static_cast<uint8_t>(std::clamp(g * 255.0, 0.0, 255.0));
        row[x * 4 + 2] = static_cast<uint8_t>(std::clamp(r * 255.0, 0.0, 255.0));
        row[x * 4 + 3] = 255;
      }
    }
    return out;
  }

 private:
  bool front_;
};

// Reads a real camera through OpenCV. Both metering and rendering take a fresh frame from the
// device, and grab() keeps those reads from overlapping.
class V4L2Source : public CameraSource {
 public:
  explicit V4L2Source(int index) { capture_.open(index, cv::CAP_V4L2); }
  bool isOpen() const { return capture_.isOpened(); }
  cv::Mat grab() {
    std::lock_guard<std::mutex> lock(mutex_);
    cv::Mat bgr;
    // A failed read repeats the last good frame. Before the first good one last_ is empty, and the
    // callers test for that.
    if (!capture_.read(bgr) || bgr.empty()) return last_;
    last_ = bgr;
    return bgr;
  }
  double luminanceAt(double u, double v, double) override {
    cv::Mat bgr = grab();
    // Without a picture a middle value is reported, which leads to a gain of 0.9 rather than an
    // extreme one.
    if (bgr.empty()) return 0.5;
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    int w = grey.cols, h = grey.rows;
    // A 20x20 pixel patch around the point, pushed back inside the frame: at width 640, u = 1
    // gives 630, clamped to 620. A frame smaller than 20 pixels is used whole along that side, so
    // the rectangle never leaves the image.
    cv::Rect r(std::clamp(static_cast<int>(u * w) - 10, 0, std::max(0, w - 20)), std::clamp(static_cast<int>(v * h) - 10, 0, std::max(0, h - 20)),
               std::min(20, w), std::min(20, h));
    return cv::mean(grey(r))[0] / 255.0;
  }
  cv::Mat frame(int width, int height, double, double gain) override {
    cv::Mat bgr = grab();
    cv::Mat out;
    // Opaque black of the requested size, so the caller can copy rows without a special case.
    if (bgr.empty()) return cv::Mat(height, width, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    cv::Mat sized;
    cv::resize(bgr, sized, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    // The gain is applied to the resized copy. bgr shares its pixels with last_, so scaling it in
    // place would apply the gain again whenever that frame is repeated.
    sized.convertTo(sized, -1, gain, 0);
    cv::cvtColor(sized, out, cv::COLOR_BGR2BGRA);
    return out;
  }

 private:
  std::mutex mutex_;
  cv::VideoCapture capture_;
  cv::Mat last_;
};

// The environment can pick a real device for the back camera; the front position gets the
// synthetic one. A device that does not open also ends in the synthetic camera, so the result is
// never null.
std::unique_ptr<CameraSource> makeSource(AVCaptureDevicePosition position) {
  const char* env = std::getenv("VORANDEL_CAMERA");
  std::string choice = env ? env : "";
  if (position == AVCaptureDevicePositionBack && (choice.rfind("v4l2", 0) == 0 || choice.rfind("/dev/video", 0) == 0)) {
    int index = 0;
    auto digits = choice.find_first_of("0123456789");
    if (digits != std::string::npos) index = std::atoi(choice.c_str() + digits);
    auto source = std::make_unique<V4L2Source>(index);
    if (source->isOpen()) return source;
    NSLog("Camera: %@ could not be opened; using the synthetic camera", choice);
  }
  return std::make_unique<SyntheticSource>(position == AVCaptureDevicePositionFront);
}

// EXIF orientation of a still taken with the connection turned so.
int imageOrientationFor(AVCaptureVideoOrientation o) {
  switch (o) {
    case AVCaptureVideoOrientationPortrait: return 3;            // UIImageOrientationRight
    case AVCaptureVideoOrientationPortraitUpsideDown: return 2;  // Left
    case AVCaptureVideoOrientationLandscapeRight: return 0;      // Up
    case AVCaptureVideoOrientationLandscapeLeft: return 1;       // Down
  }
  return 3;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Devices

std::vector<std::shared_ptr<AVCaptureDevice>> AVCaptureDevice::devicesWithMediaType(const std::string& mediaType) {
  // The lists are built once per process and hand out the same device objects on each call, so
  // modes, points and gain set by one caller are seen by the others.
  static std::vector<std::shared_ptr<AVCaptureDevice>> video = {
      std::make_shared<AVCaptureDevice>("com.vorandel.camera.back", "Back Camera", AVMediaTypeVideo, AVCaptureDevicePositionBack),
      std::make_shared<AVCaptureDevice>("com.vorandel.camera.front", "Front Camera", AVMediaTypeVideo, AVCaptureDevicePositionFront)};
  static std::vector<std::shared_ptr<AVCaptureDevice>> audio = {
      std::make_shared<AVCaptureDevice>("com.vorandel.microphone", "Microphone", AVMediaTypeAudio, AVCaptureDevicePositionUnspecified)};
  if (mediaType == AVMediaTypeVideo) return video;
  if (mediaType == AVMediaTypeAudio) return audio;
  return {};
}

// Takes the first entry, which for video is the back camera. An unknown media type gives null.
std::shared_ptr<AVCaptureDevice> AVCaptureDevice::defaultDeviceWithMediaType(const std::string& mediaType) {
  auto list = devicesWithMediaType(mediaType);
  return list.empty() ? nullptr : list.front();
}

AVCaptureDevice::AVCaptureDevice(std::string uniqueID, std::string name, std::string mediaType, AVCaptureDevicePosition position)
    : id_(std::move(uniqueID)), name_(std::move(name)), mediaType_(std::move(mediaType)), position_(position),
      queue_(dispatch_queue_create("com.vorandel.media.device", DISPATCH_QUEUE_SERIAL)) {}

// Defaulted here, where CameraSource is a complete type, so that source_ can be destroyed.
AVCaptureDevice::~AVCaptureDevice() = default;

bool AVCaptureDevice::hasFlash() const { return mediaType_ == AVMediaTypeVideo && position_ == AVCaptureDevicePositionBack; }
bool AVCaptureDevice::hasTorch() const { return hasFlash(); }
// Off is accepted even without a flash, so callers can switch it off on whichever camera they
// hold.
bool AVCaptureDevice::isFlashModeSupported(AVCaptureFlashMode mode) const { return hasFlash() || mode == AVCaptureFlashModeOff; }
bool AVCaptureDevice::isTorchModeSupported(AVCaptureTorchMode mode) const { return hasTorch() || mode == AVCaptureTorchModeOff; }

AVCaptureFlashMode AVCaptureDevice::flashMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flash_;
}
AVCaptureTorchMode AVCaptureDevice::torchMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return torch_;
}

// Changing a setting without a successful lockForConfiguration ends the process. The setters check
// this first, so it applies even to a value they would otherwise ignore as unsupported.
void AVCaptureDevice::requireLock(const char* what) const {
  if (!locked_) {
    std::string m = std::string(what) + " needs lockForConfiguration";
    contractBreak(m.c_str());
  }
}

void AVCaptureDevice::setFlashMode(AVCaptureFlashMode mode) {
  requireLock("setFlashMode");
  if (!isFlashModeSupported(mode)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  flash_ = mode;
}

void AVCaptureDevice::setTorchMode(AVCaptureTorchMode mode) {
  requireLock("setTorchMode");
  if (!isTorchModeSupported(mode)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  torch_ = mode;
}

// Sets a flag that the setters test; it does not wait or count, so one unlock clears it however
// many locks came before. Audio devices refuse, and the error is filled in when the caller passed
// one.
bool AVCaptureDevice::lockForConfiguration(NSError* error) {
  if (lockFails_ || mediaType_ != AVMediaTypeVideo) {
    if (error) *error = NSError(AVFoundationErrorDomain, AVErrorDeviceLockedForConfiguration, "Cannot lock the device for configuration.");
    return false;
  }
  locked_ = true;
  return true;
}

void AVCaptureDevice::unlockForConfiguration() { locked_ = false; }

bool AVCaptureDevice::isFocusPointOfInterestSupported() const {
  return mediaType_ == AVMediaTypeVideo && position_ == AVCaptureDevicePositionBack;
}
bool AVCaptureDevice::isExposurePointOfInterestSupported() const { return mediaType_ == AVMediaTypeVideo; }
bool AVCaptureDevice::isFocusModeSupported(AVCaptureFocusMode mode) const {
  return mediaType_ == AVMediaTypeVideo && (position_ == AVCaptureDevicePositionBack || mode == AVCaptureFocusModeLocked);
}
bool AVCaptureDevice::isExposureModeSupported(AVCaptureExposureMode mode) const {
  (void)mode;
  return mediaType_ == AVMediaTypeVideo;
}

CGPoint AVCaptureDevice::focusPointOfInterest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return focusPoint_;
}
CGPoint AVCaptureDevice::exposurePointOfInterest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exposurePoint_;
}
AVCaptureFocusMode AVCaptureDevice::focusMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return focusMode_;
}
AVCaptureExposureMode AVCaptureDevice::exposureMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exposureMode_;
}

// Stores the point, clamped to 0..1, and starts no adjustment. Call setFocusMode afterwards with a
// mode other than locked to start one.
void AVCaptureDevice::setFocusPointOfInterest(CGPoint p) {
  requireLock("setFocusPointOfInterest");
  if (!isFocusPointOfInterestSupported()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  focusPoint_ = CGPointMake(std::clamp(p.x, 0.0, 1.0), std::clamp(p.y, 0.0, 1.0));
}

// The new point is metered when an adjustment settles, so set it before calling setExposureMode.
// Locked mode leaves the gain as it is.
void AVCaptureDevice::setExposurePointOfInterest(CGPoint p) {
  requireLock("setExposurePointOfInterest");
  if (!isExposurePointOfInterestSupported()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  exposurePoint_ = CGPointMake(std::clamp(p.x, 0.0, 1.0), std::clamp(p.y, 0.0, 1.0));
}

void AVCaptureDevice::setFocusMode(AVCaptureFocusMode mode) {
  requireLock("setFocusMode");
  if (!isFocusModeSupported(mode)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    focusMode_ = mode;
  }
  // Outside the block above because startAdjusting takes the same non-recursive mutex, and calling
  // it with the lock held would deadlock.
  if (mode != AVCaptureFocusModeLocked) startAdjusting(true);
}

void AVCaptureDevice::setExposureMode(AVCaptureExposureMode mode) {
  requireLock("setExposureMode");
  if (!isExposureModeSupported(mode)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exposureMode_ = mode;
  }
  if (mode != AVCaptureExposureModeLocked) startAdjusting(false);
}

// Simulates the time a camera needs to settle. The flag goes up now, and a delayed task on the
// device queue finishes the job. Each request gets a new serial: with two exposure changes in
// quick succession the first task finds serial 2 instead of its own 1 and stops, and the second
// one meters and clears the flag. Observers then see one true and one false. Focus and exposure
// have separate serials, so neither cancels the other.
void AVCaptureDevice::startAdjusting(bool focus) {
  uint64_t serial;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    serial = focus ? ++focusSerial_ : ++exposureSerial_;
  }
  std::atomic<bool>& flag = focus ? adjustingFocus_ : adjustingExposure_;
  const char* key = focus ? "adjustingFocus" : "adjustingExposure";
  // Notifies on the change from idle; a request made while adjusting extends it without a second
  // true.
  if (!flag.exchange(true)) notify(key, true);
  // The delayed task holds no strong reference, so it does not keep a released device alive; it
  // returns if the device has gone.
  std::weak_ptr<AVCaptureDevice> weak = weak_from_this();
  auto settle = [weak, focus, serial, key] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if ((focus ? self->focusSerial_ : self->exposureSerial_) != serial) return;  // a newer change runs
    }
    if (!focus) {
      // Read through the getter before taking the mutex below, since the getter locks it too.
      CGPoint p = self->exposurePointOfInterest();
      if (!self->source_) self->source_ = makeSource(self->position_);
      double l = self->source_->luminanceAt(p.x, p.y, secondsNow());
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Aims for a brightness of 0.45 at the metered point: 0.9 gives a gain of 0.5, and 0.05
      // gives 9. The floor of 0.02 avoids dividing by zero, and a black spot's 22.5 is cut to 10.
      self->gain_ = std::clamp(0.45 / std::max(l, 0.02), 0.125, 10.0);
    }
    std::atomic<bool>& f = focus ? self->adjustingFocus_ : self->adjustingExposure_;
    if (f.exchange(false)) self->notify(key, false);
  };
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(adjustSeconds_ * NSEC_PER_SEC)), queue_, settle);
}

double AVCaptureDevice::exposureGain() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gain_;
}

// Opens the camera source on first use, then copies the pointer and gain so the mutex is free
// while the frame is rendered. Holding it longer would make the getters and setters wait for a
// whole frame.
CVPixelBufferRef AVCaptureDevice::renderFrame(int width, int height, double time) {
  CameraSource* source;
  double gain;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!source_) source_ = makeSource(position_);
    source = source_.get();
    gain = gain_;
  }
  cv::Mat m = source->frame(width, height, time, gain);
  auto buffer = std::make_shared<CVPixelBuffer>(width, height);
  // Copied row by row because the matrix and the buffer each have their own row stride.
  for (int y = 0; y < height; ++y) std::memcpy(buffer->baseAddress() + y * buffer->bytesPerRow(), m.ptr<uint8_t>(y), buffer->bytesPerRow());
  return buffer;
}

CVPixelBuffer::CVPixelBuffer(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {}

std::shared_ptr<AVCaptureDeviceInput> AVCaptureDeviceInput::deviceInputWithDevice(std::shared_ptr<AVCaptureDevice> device, NSError* error) {
  // A null device and the microphone are refused alike, so an input made here has a video device.
  if (!device || !device->hasMediaType(AVMediaTypeVideo)) {
    if (error) *error = NSError(AVFoundationErrorDomain, AVErrorDeviceNotConnected, "Cannot use this device.");
    return nullptr;
  }
  return std::make_shared<AVCaptureDeviceInput>(std::move(device));
}

// ---------------------------------------------------------------------------------------------
// Connections and outputs

void AVCaptureConnection::setVideoScaleAndCropFactor(double f) { scale_ = std::clamp(f, 1.0, videoMaxScaleAndCropFactor()); }

std::shared_ptr<AVCaptureConnection> AVCaptureOutput::connectionWithMediaType(const std::string& mediaType) const {
  return mediaType == AVMediaTypeVideo ? connection_ : nullptr;
}

// Raises the capturing flag on the caller's thread, then does the rendering and encoding on the
// output's queue, where the handler also runs. The handler gets either a buffer or an error, with
// the other argument null.
void AVCaptureStillImageOutput::captureStillImageAsynchronouslyFromConnection(const std::shared_ptr<AVCaptureConnection>& connection,
                                                                             Handler handler) {
  capturing_ = true;
  notify("capturingStillImage", true);
  AVCaptureSession* session = session_;
  // A null connection means the output's own one.
  auto conn = connection ? connection : connection_;
  dispatch_async(queue_, [this, session, conn, handler] {
    auto device = session ? session->videoDevice() : nullptr;
    // Checked on the queue rather than at the call, so a session stopped in the meantime ends in
    // an error. The flag is lowered on this path too, or observers would see a capture that never
    // finishes.
    if (!session || !device || !session->isRunning()) {
      capturing_ = false;
      notify("capturingStillImage", false);
      NSError e(AVFoundationErrorDomain, AVErrorSessionNotRunning, "The capture session is not running.");
      if (handler) handler(nullptr, &e);
      return;
    }
    CGSize size = session->photoSize();
    int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    CVPixelBufferRef frame = device->renderFrame(w, h, secondsNow());
    // The matrix borrows the buffer's memory without copying, so frame has to stay alive while it
    // is in use.
    cv::Mat bgra(h, w, CV_8UC4, frame->baseAddress(), frame->bytesPerRow());
    double factor = conn->videoScaleAndCropFactor();
    cv::Mat picture = bgra;
    if (factor > 1.0) {
      int cw = std::max(1, static_cast<int>(w / factor)), ch = std::max(1, static_cast<int>(h / factor));
      cv::resize(bgra(cv::Rect((w - cw) / 2, (h - ch) / 2, cw, ch)), picture, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    }
    int uiOrientation = imageOrientationFor(conn->videoOrientation());
    CGImageRef image = cgImageFromMat(picture, ChannelOrder::BGRA, true);
    auto buffer = std::make_shared<CMSampleBuffer>();
    buffer->jpeg = image ? encodeJPEG(*image, 0.92, uiOrientation) : Data();
    buffer->presentationTime = secondsNow();
    double gain = device->exposureGain();
    AVCaptureFlashMode flash = device->flashMode();
    // Exposure values are derived from the gain: a gain of 1 gives 1/60 s and ISO 80, 10 gives 1/6
    // s and ISO 800. At 0.125 the time is 1/480 s, and the ISO of 10 is raised to 50.
    Dictionary exif{{"PixelXDimension", Value(w)},
                    {"PixelYDimension", Value(h)},
                    {"ExposureTime", Value(1.0 / std::clamp(std::round(60.0 / gain), 4.0, 4000.0))},
                    {"ISOSpeedRatings", Value(Array{Value(static_cast<int>(std::clamp(std::round(80 * gain), 50.0, 800.0)))})},
                    {"FNumber", Value(2.4)},
                    {"FocalLength", Value(4.13)},
                    {"Flash", Value(flash == AVCaptureFlashModeOn ? 9 : (flash == AVCaptureFlashModeAuto ? 24 : 16))},
                    {"WhiteBalance", Value(0)},
                    {"ExposureMode", Value(0)}};
    buffer->attachments = Value(Dictionary{{"{Exif}", Value(exif)},
                                           {"{TIFF}", Value(Dictionary{{"Make", Value("Vorandel")},
                                                                       {"Model", Value(device->localizedName())},
                                                                       {"Orientation", Value(exifOfOrientation(uiOrientation))}})},
                                           {"Orientation", Value(exifOfOrientation(uiOrientation))}});
    // Lowered before the handler is called, so a handler that checks the state or starts the next
    // picture finds this capture finished.
    capturing_ = false;
    notify("capturingStillImage", false);
    if (buffer->jpeg.empty()) {
      NSError e(AVFoundationErrorDomain, AVErrorSessionNotRunning, "The picture could not be encoded.");
      if (handler) handler(nullptr, &e);
      return;
    }
    if (handler) handler(buffer, nullptr);
  });
}

// A null queue selects the main queue. Both fields change under one lock, so deliver() does not
// pair a new delegate with an old queue.
void AVCaptureVideoDataOutput::setSampleBufferDelegate(AVCaptureVideoDataOutputSampleBufferDelegate* delegate, dispatch_queue_t queue) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = delegate;
  queue_ = queue ? queue : dispatch_get_main_queue();
}

// Called on the session's frame thread; it posts the frame and returns without waiting for the
// delegate. With late frames discarded, a frame that arrives while another is queued or being
// handled is counted as dropped, so a slow delegate skips frames instead of building up a backlog.
void AVCaptureVideoDataOutput::deliver(const CMSampleBufferRef& frame) {
  dispatch_queue_t queue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!delegate_ || !queue_) return;
    queue = queue_;
  }
  if (discardLate_ && inFlight_->load() > 0) {
    ++dropped_;
    return;
  }
  ++*inFlight_;
  // The task shares ownership of the counter, so Done can still decrement it whatever happens to
  // the output.
  auto inFlight = inFlight_;
  dispatch_async(queue, [this, frame, inFlight] {
    // The frame stops counting as in flight even when the delegate throws (the queue logs it),
    // or every later frame would be discarded as late.
    struct Done {
      std::atomic<int>& count;
      ~Done() { --count; }
    } done{*inFlight};
    AVCaptureVideoDataOutputSampleBufferDelegate* d;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Read again when the task runs, so a delegate cleared or replaced while the frame was
      // queued is respected. The lock is released before the call, which lets the delegate call
      // setSampleBufferDelegate itself.
      d = delegate_;
    }
    if (d) d->captureOutputDidOutputSampleBuffer(*this, frame, *connection_);
  });
}

// ---------------------------------------------------------------------------------------------
// Session

AVCaptureSession::AVCaptureSession() = default;

AVCaptureSession::~AVCaptureSession() {
  // Stop before locking: the frame thread needs mutex_ to finish its frame, so joining it with the
  // mutex held would never end.
  stopRunning();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Outputs can outlive the session through other owners; a null session_ makes a later still
  // capture fail with an error and lets the output join another session.
  for (auto& o : outputs_) o->session_ = nullptr;
}

bool AVCaptureSession::canSetSessionPreset(const std::string& preset) const {
  static const char* known[] = {AVCaptureSessionPresetPhoto, AVCaptureSessionPresetHigh, AVCaptureSessionPresetMedium,
                                AVCaptureSessionPresetLow, AVCaptureSessionPreset640x480, AVCaptureSessionPreset1280x720};
  for (const char* k : known)
    if (preset == k) return true;
  return false;
}

// An unknown preset is ignored and the current one stays.
void AVCaptureSession::setSessionPreset(const std::string& preset) {
  if (!canSetSessionPreset(preset)) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  preset_ = preset;
}

// Size of the frames sent to video outputs and previews. The photo preset streams at 640x480
// although its stills are 1280x960; presets not named here give 1280x720.
CGSize AVCaptureSession::videoSize() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (preset_ == AVCaptureSessionPresetPhoto || preset_ == AVCaptureSessionPreset640x480) return CGSizeMake(640, 480);
  if (preset_ == AVCaptureSessionPresetMedium) return CGSizeMake(480, 360);
  if (preset_ == AVCaptureSessionPresetLow) return CGSizeMake(192, 144);
  return CGSizeMake(1280, 720);
}

CGSize AVCaptureSession::photoSize() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (preset_ == AVCaptureSessionPresetPhoto) return CGSizeMake(1280, 960);
  // Locks mutex_ a second time on this thread, which works because it is recursive.
  return videoSize();
}

// Refuses null, an input already present, and a second camera. To switch cameras, remove the old
// input before adding the new one.
bool AVCaptureSession::canAddInput(const std::shared_ptr<AVCaptureInput>& input) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!input || std::find(inputs_.begin(), inputs_.end(), input) != inputs_.end()) return false;
  // One camera at a time.
  for (const auto& i : inputs_)
    if (std::dynamic_pointer_cast<AVCaptureDeviceInput>(i)) return false;
  return true;
}

void AVCaptureSession::addInput(std::shared_ptr<AVCaptureInput> input) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Checked and added under one lock, so two threads cannot both pass the check and add a camera
  // each. A refused input is dropped silently; callers who need to know ask canAddInput first.
  if (canAddInput(input)) inputs_.push_back(std::move(input));
}

void AVCaptureSession::removeInput(const std::shared_ptr<AVCaptureInput>& input) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
}

bool AVCaptureSession::canAddOutput(const std::shared_ptr<AVCaptureOutput>& output) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // An output belongs to one session at a time, because it keeps a single pointer back to it.
  return output && !output->session_ && std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end();
}

void AVCaptureSession::addOutput(std::shared_ptr<AVCaptureOutput> output) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!canAddOutput(output)) return;
  output->session_ = this;
  outputs_.push_back(std::move(output));
}

void AVCaptureSession::removeOutput(const std::shared_ptr<AVCaptureOutput>& output) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = std::find(outputs_.begin(), outputs_.end(), output);
  if (it == outputs_.end()) return;
  (*it)->session_ = nullptr;
  outputs_.erase(it);
}

// Returns a copy, so callers can go through it while the session changes.
std::vector<std::shared_ptr<AVCaptureInput>> AVCaptureSession::inputs() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return inputs_;
}

std::vector<std::shared_ptr<AVCaptureOutput>> AVCaptureSession::outputs() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return outputs_;
}

// Holds the session's mutex until commitConfiguration, so the frame thread does not see a
// half-made change such as a camera removed and not yet replaced. The two calls must be paired on
// the same thread. The session's own methods can be called in between, since the mutex is
// recursive.
void AVCaptureSession::beginConfiguration() { mutex_.lock(); }
void AVCaptureSession::commitConfiguration() { mutex_.unlock(); }

std::shared_ptr<AVCaptureDevice> AVCaptureSession::videoDevice() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& i : inputs_)
    if (auto d = std::dynamic_pointer_cast<AVCaptureDeviceInput>(i)) return d->device();
  return nullptr;
}

void AVCaptureSession::startRunning() {
  // A second start while running does nothing, so there is one frame thread.
  if (running_.exchange(true)) return;
  // The frame thread is platform work the virtual clock waits for while it renders a frame.
  BackgroundWork::begin();
  thread_ = std::thread([this] {
    {
      BackgroundWork::Scope tracked;
      frameLoop();
    }
    BackgroundWork::end();
  });
}

// The flag changes under paceMutex_, so the frame thread cannot test it, find it still true and
// then fall asleep after the wake-up has passed. Once this returns no new frame is produced,
// though frames already queued for a delegate may still arrive.
void AVCaptureSession::stopRunning() {
  {
    std::lock_guard<std::mutex> g(paceMutex_);
    if (!running_.exchange(false)) return;
    paceLot_.wakeAll();
    paceCv_.notify_all();
  }
  // Joined after releasing paceMutex_, because the frame thread has to take that mutex to leave
  // its wait.
  if (thread_.joinable()) thread_.join();
}

void AVCaptureSession::frameLoop() {
  // A frame that fails (no memory for its buffers, a device that throws) is dropped and logged,
  // as a dispatch worker's task is, and the next one is tried at its time; a run of failures is
  // logged once.
  bool failing = false;
  while (running_) {
    double started = RunLoop::main().now();
    std::optional<std::string> failure;
    try {
      deliverFrame();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    if (failure && !failing) logLine("a camera frame failed: " + *failure + " (a run of such failures is logged once)");
    // A good frame resets this, so the next run of failures is logged again.
    failing = failure.has_value();
    std::unique_lock<std::mutex> lk(paceMutex_);
    // The pace runs from start to start, 66 ms apart, or about 15 frames a second. A frame that
    // took 20 ms is followed by a 46 ms wait; one that took 80 ms by the 1 ms minimum. Stopping
    // ends the wait early.
    paceLot_.wait(lk, paceCv_, [this] { return !running_; }, std::max(0.001, started + 0.066 - RunLoop::main().now()));
  }
}

// Produces one frame and hands the same buffer to each video output, then to the previews. The
// lists are copied under the lock and the rendering happens outside it, so changing the session
// does not have to wait for a slow frame.
void AVCaptureSession::deliverFrame() {
  std::shared_ptr<AVCaptureDevice> device = videoDevice();
  std::vector<std::shared_ptr<AVCaptureVideoDataOutput>> videoOutputs;
  std::vector<AVCaptureVideoPreviewLayer*> previews;
  CGSize size;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& o : outputs_)
      if (auto v = std::dynamic_pointer_cast<AVCaptureVideoDataOutput>(o)) videoOutputs.push_back(v);
    previews = previews_;
    size = videoSize();
  }
  // With no camera or nobody to receive the picture, nothing is rendered; still captures render
  // their own frame.
  if (!device || (videoOutputs.empty() && previews.empty())) return;
  auto frame = std::make_shared<CMSampleBuffer>();
  frame->imageBuffer = device->renderFrame(static_cast<int>(size.width), static_cast<int>(size.height), secondsNow());
  frame->presentationTime = secondsNow();
  for (auto& out : videoOutputs) out->deliver(frame);
  if (!previews.empty()) {
    cv::Mat bgra(frame->imageBuffer->height(), frame->imageBuffer->width(), CV_8UC4, frame->imageBuffer->baseAddress(),
                 frame->imageBuffer->bytesPerRow());
    CGImageRef image = cgImageFromMat(bgra, ChannelOrder::BGRA, true);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Goes through the live list under the lock and not the copy made earlier: a layer may have
    // been destroyed during rendering, and the copy would still hold its raw pointer.
    for (auto* p : previews_) p->showFrame(image);
  }
}

void AVCaptureSession::attachPreview(AVCaptureVideoPreviewLayer* layer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  previews_.push_back(layer);
}

void AVCaptureSession::detachPreview(AVCaptureVideoPreviewLayer* layer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  previews_.erase(std::remove(previews_.begin(), previews_.end(), layer), previews_.end());
}

// ---------------------------------------------------------------------------------------------
// Preview layer

AVCaptureVideoPreviewLayer::AVCaptureVideoPreviewLayer(AVCaptureSession* session) : session_(session) {
  if (session_) session_->attachPreview(this);
}

AVCaptureVideoPreviewLayer::~AVCaptureVideoPreviewLayer() {
  // Waits for a showFrame pass in progress, since that runs under the session's mutex; after it
  // the session no longer touches this layer.
  if (session_) session_->detachPreview(this);
}

CGImageRef AVCaptureVideoPreviewLayer::currentFrame() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_;
}

// Called on the frame thread while drawing may happen on another; the mutex covers just the swap
// of the pointer.
void AVCaptureVideoPreviewLayer::showFrame(CGImageRef frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  frame_ = std::move(frame);
}

void AVCaptureVideoPreviewLayer::drawInContext(cairo_t* cr) const {
  // The local reference keeps this frame alive for the whole drawing even if a newer one arrives.
  CGImageRef frame = currentFrame();
  CGRect b = bounds();
  if (!frame || b.size.width <= 0 || b.size.height <= 0) return;
  cairo_surface_t* surface = frame->createSurface();
  if (!surface) return;
  // The sensor is landscape; portrait previews show it turned a quarter clockwise.
  bool turned = orientation_ == AVCaptureVideoOrientationPortrait || orientation_ == AVCaptureVideoOrientationPortraitUpsideDown;
  double fw = turned ? frame->height() : frame->width();
  double fh = turned ? frame->width() : frame->height();
  double sx = b.size.width / fw, sy = b.size.height / fh;
  // A 640x480 frame shown in portrait in 320x480 counts as 480x640, so sx is 0.667 and sy 0.75.
  // Aspect takes the smaller and leaves bands above and below; other gravities take the larger,
  // giving 360x480 with 20 cut off at either side by the clip.
  double s = gravity_ == AVLayerVideoGravityResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, b.size.width, b.size.height);
  cairo_clip(cr);
  // Cairo applies the last transform first: the frame is centred on the origin, turned, scaled and
  // then moved to the middle of the layer. Turning before centring would swing the picture out of
  // view.
  cairo_translate(cr, b.size.width / 2, b.size.height / 2);
  cairo_scale(cr, s, s);
  if (turned) cairo_rotate(cr, orientation_ == AVCaptureVideoOrientationPortrait ? M_PI / 2 : -M_PI / 2);
  cairo_translate(cr, -frame->width() / 2.0, -frame->height() / 2.0);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  // Gives the caller back its clip and transform, and drops the source set on cr before the
  // surface is released.
  cairo_restore(cr);
  cairo_surface_destroy(surface);
}

}  // namespace platform
