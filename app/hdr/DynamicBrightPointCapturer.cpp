/*
 * Turns camera sample buffers into a dark and a light metering point and hands them to a delegate.
 * The factories register the object as the output's frame receiver; a frame the delegate wants
 * then moves from the capture queue to the work queue, where it is copied out of its pixel buffer,
 * cut to the zoomed centre, rotated and given to the engine. The latest points and the weak
 * delegate are shared between threads under mutex_, while a semaphore admits frames to analysis.
 * Build it through a factory, because the constructor alone attaches an output that has no
 * receiver.
 */
#include "app/hdr/DynamicBrightPointCapturer.h"

#include "engine/hdr/brightpoint.h"
#include "platform/foundation/Log.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <stdexcept>

using namespace platform;

namespace {
// A zoom factor below 1 (or not a number) would make the cut larger than the frame.
float sanitisedScale(float s) { return (std::isfinite(s) && s >= 1.0f) ? s : 1.0f; }
}  // namespace

std::shared_ptr<DynamicBrightPointCapturer> DynamicBrightPointCapturer::initWithCaptureSession(AVCaptureSession* session,
                                                                                               CGRect previewFrame) {
  // The receiver is registered after make_shared returns because the frame callback uses
  // weak_from_this, which needs a shared_ptr that already owns the object; inside the constructor
  // there is none yet.
  auto capturer = std::make_shared<DynamicBrightPointCapturer>(session, previewFrame);
  // The output holds a plain pointer to its delegate: it is cleared in the destructor before the
  // analyser goes, and the capture queue is drained there.
  capturer->output_->setSampleBufferDelegate(capturer.get(), capturer->captureQueue_);
  return capturer;
}

std::shared_ptr<DynamicBrightPointCapturer> DynamicBrightPointCapturer::initWithCaptureSession(
    const std::shared_ptr<AVCaptureSession>& session, CGRect previewFrame) {
  auto capturer = initWithCaptureSession(session.get(), previewFrame);
  // From here on the destructor goes by this weak reference and leaves the raw session_ pointer
  // alone, since that one may dangle by then.
  capturer->sharedSession_ = session;
  capturer->sessionShared_ = true;
  return capturer;
}

DynamicBrightPointCapturer::DynamicBrightPointCapturer(AVCaptureSession* session, CGRect previewFrame)
    : session_(session), previewFrame_(previewFrame) {
  output_ = std::make_shared<AVCaptureVideoDataOutput>();
  // The CV_8UC4 view in imageFromSampleBuffer relies on this format of four bytes per pixel.
  output_->setVideoSettings(Value(Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(int64_t{kCVPixelFormatType_32BGRA})}}));
  output_->setAlwaysDiscardsLateVideoFrames(true);
  captureQueue_ = dispatch_queue_create("per.quorv.HDRImageCaptureQueue", DISPATCH_QUEUE_SERIAL);
  // With a null session or a refused output attached_ stays false, and the destructor then has
  // nothing to remove.
  if (session_ && session_->canAddOutput(output_)) {
    session_->addOutput(output_);
    attached_ = true;
  }
  workQueue_ = dispatch_queue_create("per.quorv.HDRImageWorkQueue", DISPATCH_QUEUE_SERIAL);
  workSemaphore_ = dispatch_semaphore_create(1);
}

DynamicBrightPointCapturer::~DynamicBrightPointCapturer() {
  output_->setSampleBufferDelegate(nullptr, captureQueue_);
  if (sessionShared_) {
    // If the session has already gone, lock() gives null and there is nothing to detach from.
    if (auto session = sharedSession_.lock(); session && attached_) session->removeOutput(output_);
  } else if (attached_ && session_) {
    session_->removeOutput(output_);
  }
  // Intake blocks already queued read the delegate pointer under the output's lock, so once it is
  // cleared they do nothing; still, let the ones running now finish before the members go. Work
  // blocks hold only a weak reference to the analyser.
  dispatch_queue_t current = dispatch_get_current_queue();
  // A synchronous call onto the serial queue that is already running this code would deadlock, so
  // the wait is skipped there.
  if (current != captureQueue_) dispatch_sync(captureQueue_, [] {});
}

void DynamicBrightPointCapturer::setDelegate(std::weak_ptr<DynamicBrightPointCapturerDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<DynamicBrightPointCapturerDelegate> DynamicBrightPointCapturer::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_.lock();
}

CGPoint DynamicBrightPointCapturer::darkPoint() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dark_;
}

CGPoint DynamicBrightPointCapturer::lightPoint() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return light_;
}

void DynamicBrightPointCapturer::captureOutputDidOutputSampleBuffer(AVCaptureOutput&, const CMSampleBufferRef& buffer,
                                                                    AVCaptureConnection&) {
  auto d = delegate();
  if (!d || !d->willStartCalBrightPoint()) return;
  // The delegate is asked before the slot is taken, so a refusal needs no signal.
  // DISPATCH_TIME_NOW makes the wait return at once, which drops the frame instead of holding up
  // the capture queue.
  if (dispatch_semaphore_wait(workSemaphore_, DISPATCH_TIME_NOW) != 0) return;  // an analysis is running
  std::weak_ptr<DynamicBrightPointCapturer> weak = weak_from_this();
  // The block carries its own copy of the semaphore, so it can give the slot back even when the
  // analyser has gone and weak.lock() fails.
  dispatch_semaphore_t slot = workSemaphore_;
  CMSampleBufferRef frame = buffer;
  dispatch_async(workQueue_, [weak, slot, frame] {
    if (auto self = weak.lock()) self->processFrame(frame);
    dispatch_semaphore_signal(slot);
  });
}

// An analysis without a valid result still ends in a report, which then carries the points of the
// last valid one, or the initial values.
void DynamicBrightPointCapturer::processFrame(const CMSampleBufferRef& buffer) {
  cv::Mat upright = imageFromSampleBuffer(buffer);
  if (upright.empty()) return;
  calculatePointExV2(upright);
  auto d = delegate();
  if (!d) return;
  CGPoint dark, light;
  {
    // The points are copied under the lock and reported outside it: the mutex is not recursive, so
    // a delegate calling darkPoint() or lightPoint() from its callback would otherwise deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    dark = dark_;
    light = light_;
  }
  d->brightPointCapturer(*this, dark, light);
}

cv::Mat DynamicBrightPointCapturer::imageFromSampleBuffer(const CMSampleBufferRef& buffer) {
  CVImageBufferRef pixels = CMSampleBufferGetImageBuffer(buffer);
  if (!pixels || pixels->width() <= 0 || pixels->height() <= 0) return {};
  CVPixelBufferLockBaseAddress(pixels, 0);
  cv::Mat frame(pixels->height(), pixels->width(), CV_8UC4, CVPixelBufferGetBaseAddress(pixels),
                CVPixelBufferGetBytesPerRow(pixels));
  // `frame` is just a view of the buffer's memory, so the pixels must be cloned before the base
  // address is unlocked.
  cv::Mat copy = frame.clone();
  CVPixelBufferUnlockBaseAddress(pixels, 0);
  auto d = delegate();
  float s = sanitisedScale(d ? d->currentScale() : 1.0f);
  // At scale 2 a 640 x 480 frame gives a cut of 320 x 240, which the quarter turn makes 240 wide
  // and 320 high.
  int w = static_cast<int>(static_cast<float>(copy.cols) / s);
  int h = static_cast<int>(static_cast<float>(copy.rows) / s);
  // The camera delivers its frames on their side: the right orientation turns them to the
  // portrait picture the preview shows.
  return getSubImage(copy, 3, w, h);
}

cv::Mat DynamicBrightPointCapturer::getSubImage(const cv::Mat& image, int orientation, int width, int height) {
  int W = image.cols, H = image.rows;
  // Centres the cut: 320 of 640 columns start at x = 160. The clamps below keep at least one
  // pixel, so a zoom large enough to truncate the size to 0 still gives a rectangle inside the
  // image.
  int x = width < W ? static_cast<int>((W - width) * 0.5) : 0;
  int y = height < H ? static_cast<int>((H - height) * 0.5) : 0;
  int w = std::max(1, std::min(width, W - x));
  int h = std::max(1, std::min(height, H - y));
  return rotateImage(image(cv::Rect(x, y, w, h)), orientation);
}

cv::Mat DynamicBrightPointCapturer::rotateImage(const cv::Mat& image, int orientation) {
  cv::Mat src = image, out;
  // Mirrored codes are flipped horizontally first, then turned as their plain twin.
  switch (orientation) {
    // Cloned so that the result owns its pixels, as the turned ones do, instead of sharing the
    // input's.
    case 0: out = src.clone(); break;
    case 1: cv::rotate(src, out, cv::ROTATE_180); break;
    case 2: cv::rotate(src, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    case 3: cv::rotate(src, out, cv::ROTATE_90_CLOCKWISE); break;
    case 4: cv::flip(src, out, 1); break;
    // A vertical flip equals a horizontal flip followed by a half turn, so one call covers both
    // steps.
    case 5: cv::flip(src, out, 0); break;
    case 6: {
      cv::Mat f;
      cv::flip(src, f, 1);
      cv::rotate(f, out, cv::ROTATE_90_COUNTERCLOCKWISE);
      break;
    }
    case 7: {
      cv::Mat f;
      cv::flip(src, f, 1);
      cv::rotate(f, out, cv::ROTATE_90_CLOCKWISE);
      break;
    }
    default: throw std::logic_error("Invalid image orientation");
  }
  return out;
}

void DynamicBrightPointCapturer::calculatePointExV2(const cv::Mat& upright) {
  if (upright.empty() || upright.type() != CV_8UC4) return;
  hdr::BrightPointResult r =
      hdr::calculateBrightPoints(upright.data, upright.cols, upright.rows, upright.step, 2, 1, 0,
                                 static_cast<float>(previewFrame_.size.width), static_cast<float>(previewFrame_.size.height));
  // An invalid result leaves the earlier points in place.
  if (!r.valid) return;
  std::lock_guard<std::mutex> lock(mutex_);
  dark_ = CGPointMake(r.darkX, r.darkY);
  light_ = CGPointMake(r.lightX, r.lightY);
}

void DynamicBrightPointCapturer::drain() {
  // The capture queue goes first because its blocks queue work on the other one; in the opposite
  // order a late block could add an analysis after the wait. Calling this from either queue would
  // deadlock.
  dispatch_sync(captureQueue_, [] {});
  dispatch_sync(workQueue_, [] {});
}
