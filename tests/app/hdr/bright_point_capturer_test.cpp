// The bright-point analyser on frames we make (orientation, zoom cut, the one-at-a-time work slot,
// a delegate that does not want points) and on the synthetic camera's live session.
#include "app/hdr/DynamicBrightPointCapturer.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>

using namespace platform;

namespace {

// One analyser result, the darkest and brightest points as the delegate received them.
struct Report {
  CGPoint dark, light;
};

// Stands in for the screen that owns the analyser. Reports may arrive on another thread than the
// test's, so the list and the hold flag are guarded by m, while the two answers the analyser asks
// for are atomics that a test can change between frames.
class RecordingDelegate : public DynamicBrightPointCapturerDelegate {
 public:
  bool willStartCalBrightPoint() override { return wants.load(); }
  float currentScale() override { return scale.load(); }
  void brightPointCapturer(DynamicBrightPointCapturer&, CGPoint dark, CGPoint light) override {
    std::unique_lock<std::mutex> lock(m);
    reports.push_back({dark, light});
    cv.notify_all();
    // Waiting gives up m, so the test can still count reports while this callback is held. With
    // holdReports false the predicate is already true and the call returns at once.
    cv.wait(lock, [&] { return !holdReports; });
  }
  // The count is cumulative since the delegate was made, so n is a total and not a number of new
  // reports. Returns false when the time runs out first.
  bool waitForReports(size_t n, double seconds = 30) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return reports.size() >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    holdReports = false;
    cv.notify_all();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(m);
    return reports.size();
  }
  // Needs at least one report, since back() on an empty vector is undefined; callers check the
  // count or wait first.
  Report last() {
    std::lock_guard<std::mutex> lock(m);
    return reports.back();
  }

  std::atomic<bool> wants{true};
  std::atomic<float> scale{1.0f};
  bool holdReports = false;
  std::mutex m;
  std::condition_variable cv;
  std::vector<Report> reports;
};

// A landscape camera frame (B, G, R, A): dark on the left, bright on the right.
CMSampleBufferRef landscapeFrame(int w, int h) {
  // Each column has one grey value, so brightness depends on x alone and the place of a pixel's
  // column can be read from its value.
  auto buffer = std::make_shared<CMSampleBuffer>();
  buffer->imageBuffer = std::make_shared<CVPixelBuffer>(w, h);
  // The Mat wraps the pixel buffer's own memory with its row stride, so painting the columns fills
  // the frame without a copy.
  cv::Mat m(h, w, CV_8UC4, buffer->imageBuffer->baseAddress(), buffer->imageBuffer->bytesPerRow());
  for (int x = 0; x < w; ++x) {
    // Runs from 8 at x = 0 to 248 at x = w - 1, short of pure black and white. The width must be
    // above 1 or this divides by zero.
    int v = 8 + (240 * x) / (w - 1);
    m.col(x).setTo(cv::Scalar(v, v, v, 255));
  }
  return buffer;
}

TEST(BrightPointCapturer, LandscapeFramesAreTurnedUprightBeforeTheSearch) {
  auto capturer = DynamicBrightPointCapturer::initWithCaptureSession(nullptr, CGRectMake(0, 20, 320, 427));
  EXPECT_FALSE(capturer->isAttached());
  EXPECT_EQ(capturer->lightPoint().x, -100);
  auto delegate = std::make_shared<RecordingDelegate>();
  capturer->setDelegate(delegate);
  capturer->processFrame(landscapeFrame(1280, 720));
  ASSERT_EQ(delegate->count(), 1u);
  Report r = delegate->last();
  // Turned a quarter clockwise, the frame's left (dark) edge is the top of the portrait picture.
  EXPECT_LT(r.dark.y, r.light.y);
  // Every row of the turned picture is uniform, so nothing may pull the two points apart sideways.
  EXPECT_NEAR(r.dark.x, r.light.x, 1e-3);
  EXPECT_GE(r.dark.y, 0);
  EXPECT_LE(r.light.y, 427);
  EXPECT_LE(r.light.x, 320);
  EXPECT_EQ(capturer->darkPoint().y, r.dark.y);
}

TEST(BrightPointCapturer, ZoomCutsTheCentreAndFactorsBelowOneMeanNoZoom) {
  auto capturer = DynamicBrightPointCapturer::initWithCaptureSession(nullptr, CGRectMake(0, 0, 320, 427));
  auto delegate = std::make_shared<RecordingDelegate>();
  capturer->setDelegate(delegate);
  auto frame = landscapeFrame(1280, 720);
  // Width and height are those of the upright picture, so the 1280x720 frame is expected as
  // 720x1280, and at 2x its 640x360 centre as 360x640.
  struct Case {
    float scale;
    int w, h;
  } cases[] = {{1.0f, 720, 1280},
               {2.0f, 360, 640},
               {0.0f, 720, 1280},
               {0.5f, 720, 1280},
               {std::numeric_limits<float>::quiet_NaN(), 720, 1280},
               {-3.0f, 720, 1280}};
  for (const auto& c : cases) {
    delegate->scale = c.scale;
    cv::Mat upright = capturer->imageFromSampleBuffer(frame);
    EXPECT_EQ(upright.cols, c.w) << c.scale;
    EXPECT_EQ(upright.rows, c.h) << c.scale;
  }
  // At 2x the cut is the centre: its first row is the frame's column 320 turned upright.
  delegate->scale = 2.0f;
  cv::Mat upright = capturer->imageFromSampleBuffer(frame);
  cv::Mat m(720, 1280, CV_8UC4, frame->imageBuffer->baseAddress(), frame->imageBuffer->bytesPerRow());
  // The cut starts at column (1280 - 640) / 2 = 320 and row (720 - 360) / 2 = 180. A clockwise
  // turn brings its bottom left pixel, row 180 + 359, to the top left.
  EXPECT_EQ(upright.at<cv::Vec4b>(0, 0), m.at<cv::Vec4b>(180 + 359, 320));
  EXPECT_EQ(upright.at<cv::Vec4b>(639, 0), m.at<cv::Vec4b>(180 + 359, 959));
}

TEST(BrightPointCapturer, OrientationsTurnAsTheyAreShown) {
  cv::Mat src(2, 3, CV_8UC1);
  // A newly allocated Mat has no padding between rows, so a flat index reaches all six pixels.
  for (int i = 0; i < 6; ++i) src.data[i] = static_cast<uint8_t>(i + 1);  // rows: 1 2 3 / 4 5 6
  struct Case {
    // 0 keeps the picture, 1 is a half turn, 2 a quarter turn anticlockwise and 3 clockwise; 4
    // mirrors left to right, 5 top to bottom, and 6 and 7 flip over the two diagonals.
    int orientation;
    int rows, cols;
    std::vector<int> values;
  } cases[] = {
      {0, 2, 3, {1, 2, 3, 4, 5, 6}}, {1, 2, 3, {6, 5, 4, 3, 2, 1}}, {2, 3, 2, {3, 6, 2, 5, 1, 4}},
      {3, 3, 2, {4, 1, 5, 2, 6, 3}}, {4, 2, 3, {3, 2, 1, 6, 5, 4}}, {5, 2, 3, {4, 5, 6, 1, 2, 3}},
      {6, 3, 2, {1, 4, 2, 5, 3, 6}}, {7, 3, 2, {6, 3, 5, 2, 4, 1}},
  };
  for (const auto& c : cases) {
    cv::Mat out = DynamicBrightPointCapturer::rotateImage(src, c.orientation);
    ASSERT_EQ(out.rows, c.rows) << c.orientation;
    ASSERT_EQ(out.cols, c.cols) << c.orientation;
    // The iterators walk row by row, giving the order in which the table lists its values.
    std::vector<int> got(out.begin<uint8_t>(), out.end<uint8_t>());
    EXPECT_EQ(got, c.values) << c.orientation;
  }
  EXPECT_THROW(DynamicBrightPointCapturer::rotateImage(src, 8), std::logic_error);
  EXPECT_THROW(DynamicBrightPointCapturer::rotateImage(src, -1), std::logic_error);
}

TEST(BrightPointCapturer, OneFrameAtATimeAndNoneWhenTheDelegateDoesNotWantPoints) {
  AVCaptureVideoDataOutput output;
  AVCaptureConnection connection;
  auto capturer = DynamicBrightPointCapturer::initWithCaptureSession(nullptr, CGRectMake(0, 0, 320, 427));
  auto delegate = std::make_shared<RecordingDelegate>();
  capturer->setDelegate(delegate);
  auto frame = landscapeFrame(640, 360);

  delegate->wants = false;
  capturer->captureOutputDidOutputSampleBuffer(output, frame, connection);
  // Without waiting for pending work, a count of zero could just mean the frame had not been
  // handled yet.
  capturer->drain();
  EXPECT_EQ(delegate->count(), 0u);

  delegate->wants = true;
  // Set before the frame is handed over, so the report it causes is sure to block.
  delegate->holdReports = true;
  capturer->captureOutputDidOutputSampleBuffer(output, frame, connection);
  ASSERT_TRUE(delegate->waitForReports(1));
  // The delegate is still inside its report: the work slot is taken, so these are dropped.
  capturer->captureOutputDidOutputSampleBuffer(output, frame, connection);
  capturer->captureOutputDidOutputSampleBuffer(output, frame, connection);
  // Must come before drain(), which would otherwise wait on a callback that nobody lets go.
  delegate->release();
  capturer->drain();
  EXPECT_EQ(delegate->count(), 1u);
  // Once the report returned the slot is free again.
  capturer->captureOutputDidOutputSampleBuffer(output, frame, connection);
  capturer->drain();
  EXPECT_EQ(delegate->count(), 2u);
}

TEST(BrightPointCapturer, LiveSessionReportsAndOutlivesNeitherItsDelegateNorItsSession) {
  AVCaptureSession session;
  session.setSessionPreset(AVCaptureSessionPresetMedium);
  std::shared_ptr<AVCaptureDevice> back;
  for (auto& d : AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo))
    if (d->position() == AVCaptureDevicePositionBack) back = d;
  ASSERT_TRUE(back);
  session.addInput(AVCaptureDeviceInput::deviceInputWithDevice(back, nullptr));
  auto capturer = DynamicBrightPointCapturer::initWithCaptureSession(&session, CGRectMake(0, 0, 320, 427));
  EXPECT_TRUE(capturer->isAttached());
  auto delegate = std::make_shared<RecordingDelegate>();
  capturer->setDelegate(delegate);
  session.startRunning();
  // A second report shows that the work slot is freed again between live frames.
  ASSERT_TRUE(delegate->waitForReports(2));
  Report r = delegate->last();
  EXPECT_GE(r.dark.x, 0);
  EXPECT_LE(r.dark.x, 320);
  EXPECT_GE(r.light.y, 0);
  EXPECT_LE(r.light.y, 427);
  // The delegate goes first (frames keep coming and are dropped), then the analyser while frames
  // still flow; the session must no longer hold its output.
  delegate.reset();
  capturer->drain();
  // Taken while the analyser is still attached, so the check after its destruction sees exactly
  // one output go, with the session still running.
  size_t outputs = session.outputs().size();
  capturer.reset();
  EXPECT_EQ(session.outputs().size(), outputs - 1);
  session.stopRunning();
}

}  // namespace
