#pragma once
// Watches the live camera picture while the camera is in HDR mode and reports a dark and a light
// metering point in preview coordinates (see engine/hdr/brightpoint.h for how they are chosen).
//
// Frames arrive on a serial capture queue and are dropped while an analysis runs or while the
// delegate does not want points; one frame at a time is analysed on a serial work queue, and the
// work slot is given back only after the delegate's report returns, so a delegate that pauses
// there sets the rate.
#include "platform/dispatch/Dispatch.h"
#include "platform/graphics/Geometry.h"
#include "platform/media/AVFoundation.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>
#include <mutex>

class DynamicBrightPointCapturer;

class DynamicBrightPointCapturerDelegate {
 public:
  virtual ~DynamicBrightPointCapturerDelegate() = default;
  // Capture queue, every frame: false drops the frame.
  virtual bool willStartCalBrightPoint() = 0;
  // Work queue: the preview's zoom factor; the frame is cut to 1 / scale around its centre.
  virtual float currentScale() = 0;
  // Work queue, after each analysis; the next frame is analysed only after this returns.
  virtual void brightPointCapturer(DynamicBrightPointCapturer& capturer, platform::CGPoint darkPoint,
                                   platform::CGPoint lightPoint) = 0;
};

class DynamicBrightPointCapturer : public platform::AVCaptureVideoDataOutputSampleBufferDelegate,
                                   public std::enable_shared_from_this<DynamicBrightPointCapturer> {
 public:
  // The session is not kept alive by the analyser: its owner releases the analyser first.
  static std::shared_ptr<DynamicBrightPointCapturer> initWithCaptureSession(platform::AVCaptureSession* session,
                                                                            platform::CGRect previewFrame);
  // The same over a shared session, which the analyser watches: an analysis still running when
  // the owner goes may release the analyser after the session, and then leaves it alone.
  static std::shared_ptr<DynamicBrightPointCapturer> initWithCaptureSession(
      const std::shared_ptr<platform::AVCaptureSession>& session, platform::CGRect previewFrame);
  DynamicBrightPointCapturer(platform::AVCaptureSession* session, platform::CGRect previewFrame);
  ~DynamicBrightPointCapturer() override;

  void setDelegate(std::weak_ptr<DynamicBrightPointCapturerDelegate> delegate);
  std::shared_ptr<DynamicBrightPointCapturerDelegate> delegate() const;
  platform::CGPoint darkPoint() const;
  // x is -100 until the first analysis.
  platform::CGPoint lightPoint() const;
  // Whether the session took the analyser's frame output.
  bool isAttached() const { return attached_; }

  void captureOutputDidOutputSampleBuffer(platform::AVCaptureOutput& output, const platform::CMSampleBufferRef& buffer,
                                          platform::AVCaptureConnection& connection) override;

  // Work-queue steps, public so a frame can be analysed directly.
  void processFrame(const platform::CMSampleBufferRef& buffer);
  // The frame (B, G, R, A), cut to the zoomed part and turned upright.
  cv::Mat imageFromSampleBuffer(const platform::CMSampleBufferRef& buffer);
  // The centre width x height of `image` (whole where it is smaller), turned upright as a picture
  // of the given orientation (UIImageOrientation codes) is shown.
  static cv::Mat getSubImage(const cv::Mat& image, int orientation, int width, int height);
  // Throws std::logic_error("Invalid image orientation") for codes outside 0..7.
  static cv::Mat rotateImage(const cv::Mat& image, int orientation);
  void calculatePointExV2(const cv::Mat& upright);

  // Tests and teardown: returns when no frame is waiting or being analysed.
  void drain();

 private:
  platform::AVCaptureSession* session_;
  std::weak_ptr<platform::AVCaptureSession> sharedSession_;
  bool sessionShared_ = false;
  platform::CGRect previewFrame_;
  std::shared_ptr<platform::AVCaptureVideoDataOutput> output_;
  platform::dispatch_queue_t captureQueue_;
  platform::dispatch_queue_t workQueue_;
  platform::dispatch_semaphore_t workSemaphore_;
  mutable std::mutex mutex_;
  std::weak_ptr<DynamicBrightPointCapturerDelegate> delegate_;
  platform::CGPoint dark_{0, 0};
  platform::CGPoint light_{-100, 0};
  bool attached_ = false;
};
