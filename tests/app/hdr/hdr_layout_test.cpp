// Where the screen puts the pair and the result, the highlight limit's arithmetic, the pipeline's
// refusals, the synthetic camera's pairs through the pipeline, and the pictures and strings the
// screen names.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "hdr_test_support.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/OpenCV.h"
#include "platform/media/AVFoundation.h"
#include "platform/ui/host.h"

using namespace platform;

namespace {

struct IplFree {
  void operator()(IplImage* i) const { cvReleaseImage(&i); }
};
using Ipl = std::unique_ptr<IplImage, IplFree>;

// A still of the synthetic camera as the HDR mode takes one: metered at `point` (sensor
// coordinates), the frame at `time`, encoded as the camera encodes it and read back.
UIImagePtr syntheticStill(AVCaptureDevice& device, CGPoint point, double time, int width, int height) {
  std::mutex m;
  std::condition_variable settled;
  bool adjusting = true;
  auto token = device.addObserverForKeyPath("adjustingExposure", [&](bool v) {
    std::lock_guard<std::mutex> lock(m);
    adjusting = v;
    settled.notify_all();
  });
  EXPECT_TRUE(device.lockForConfiguration(nullptr));
  device.setExposurePointOfInterest(point);
  device.setExposureMode(AVCaptureExposureModeAutoExpose);
  device.unlockForConfiguration();
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(settled.wait_for(lock, std::chrono::seconds(30), [&] { return !adjusting; }));
  }
  device.removeObserver(token);
  CVPixelBufferRef frame = device.renderFrame(width, height, time);
  const cv::Mat bgra(height, width, CV_8UC4, frame->baseAddress(), frame->bytesPerRow());
  CGImageRef image = cgImageFromMat(bgra, ChannelOrder::BGRA, true);
  return UIImage::imageWithData(encodeJPEG(*image, 0.92, 6));
}

// Luma of a picture's stored pixels, as floats.
cv::Mat lumaOf(const UIImagePtr& picture) {
  cv::Mat rgb = matFromCGImage(*picture->CGImage(), ChannelOrder::RGB), grey;
  cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
  grey.convertTo(grey, CV_32F);
  return grey;
}

}  // namespace

TEST(HDRLightLimit, TableOfTheLimit) {
  struct Case {
    const char* name;
    int light;
    uint8_t in[3];
    uint8_t out[3];
  };
  // Luma by byte position: byte 0 weighs 3736, byte 1 19234, byte 2 9798 (Q15).
  const Case cases[] = {
      {"black map turns a lit pixel black", 0, {200, 200, 200}, {0, 0, 0}},
      {"36: luma pulled down to the map", 36, {200, 200, 200}, {35, 35, 35}},
      {"37: 63/64 of the excess removed", 37, {200, 200, 200}, {39, 39, 39}},
      {"99: 1/64 of the excess removed", 99, {200, 200, 200}, {198, 198, 198}},
      {"100 never changes a pixel", 100, {250, 250, 250}, {250, 250, 250}},
      {"255 never changes a pixel", 255, {255, 255, 255}, {255, 255, 255}},
      {"pixel darker than the map stays", 50, {40, 40, 40}, {40, 40, 40}},
      {"excess too small to remove", 50, {51, 51, 51}, {51, 51, 51}},
      {"byte 0 weighs least", 30, {255, 0, 0}, {255, 0, 0}},
      {"byte 2 weighs more than byte 0", 30, {0, 0, 255}, {0, 0, 100}},
      {"byte 0 alone under a black map", 0, {255, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ipl img(cvCreateImage(cvSize(3, 1), IPL_DEPTH_8U, 3)), map(cvCreateImage(cvSize(3, 1), IPL_DEPTH_8U, 1));
    for (int x = 0; x < 3; ++x) {
      for (int k = 0; k < 3; ++k) reinterpret_cast<uint8_t*>(img->imageData)[x * 3 + k] = c.in[k];
      reinterpret_cast<uint8_t*>(map->imageData)[x] = static_cast<uint8_t>(c.light);
    }
    light_limit(img.get(), map.get());
    for (int x = 0; x < 3; ++x)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(reinterpret_cast<uint8_t*>(img->imageData)[x * 3 + k], c.out[k]) << "pixel " << x << " byte " << k;
  }
  // A map of another size leaves the picture alone.
  Ipl img(cvCreateImage(cvSize(4, 2), IPL_DEPTH_8U, 3)), map(cvCreateImage(cvSize(3, 2), IPL_DEPTH_8U, 1));
  cvSet(img.get(), cvScalarAll(200));
  cvSetZero(map.get());
  light_limit(img.get(), map.get());
  EXPECT_EQ(reinterpret_cast<uint8_t*>(img->imageData)[0], 200);
}

// The whole picture, spread over threads, against the rule written out pixel by pixel.
TEST(HDRLightLimit, WholePictureMatchesTheRule) {
  const int w = 333, h = 97;
  Ipl img(cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, 3)), map(cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, 1));
  cv::Mat m = cv::cvarrToMat(img.get()), g = cv::cvarrToMat(map.get());
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::randu(g, cv::Scalar::all(0), cv::Scalar::all(160));
  const cv::Mat before = m.clone();
  light_limit(img.get(), map.get());
  int changed = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const cv::Vec3b c = before.at<cv::Vec3b>(y, x);
      const int light = g.at<uint8_t>(y, x);
      const int luma = (c[0] * 3736 + c[1] * 19234 + c[2] * 9798) >> 15;
      cv::Vec3b want = c;
      if (luma - light >= 1 && light <= 99) {
        int d = luma - light;
        if (light >= 37) d = (d * (100 - light)) >> 6;
        const int k = ((luma - d) << 15) / luma;
        for (int i = 0; i < 3; ++i) want[i] = static_cast<uint8_t>((c[i] * k) >> 15);
      }
      ASSERT_EQ(m.at<cv::Vec3b>(y, x), want) << "at " << x << ", " << y << " map " << light;
      changed += want != c;
    }
  EXPECT_GT(changed, w * h / 4);
}

TEST(HDRPipeline, RefusesWhatCannotBeMergedAndNamesTheStep) {
  const auto bright = ftest::gradientImage(120, 90), dark = ftest::gradientImage(120, 90, 10);
  EXPECT_EQ(doToneMapping(bright, nullptr, false, {}).failedStep, HDRMergeStep::Inputs);
  EXPECT_EQ(doToneMapping(nullptr, dark, false, {}).failedStep, HDRMergeStep::Inputs);
  std::vector<std::string> captions;
  HDRMergeHooks hooks;
  hooks.caption = [&](const char* k) { captions.push_back(k); };
  const HDRMergeOutcome refused = doToneMapping(bright, ftest::gradientImage(110, 90), true, hooks);
  EXPECT_EQ(refused.failedStep, HDRMergeStep::Merger);
  EXPECT_EQ(refused.picture, nullptr);
  EXPECT_EQ(captions, std::vector<std::string>{"alignmenting"});
}

// The synthetic camera looks at a repeating pattern; RANSAC once found warps over it that no
// hand-held pair can show and merged one exposure as a tilted wedge over a flat half. Its pairs
// (metered on the dark room, then on the bright window, a fifth of a second apart while the ball
// moves) come from a still camera: the merge must leave both exposures where they are.
TEST(HDRPipeline, SyntheticCameraPairsAreNotMergedThroughAWildWarp) {
  auto camera = AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo);
  ASSERT_TRUE(camera);
  const int w = 640, h = 480;
  // Moments at which the pair gave a wild warp (corner thrown across the frame, a 20 degree
  // shear, a corner folded behind the camera). The metering points lie where the ball never
  // passes, so the exposures do not depend on when the test runs.
  for (double t : {4.0, 7.0, 24.0}) {
    SCOPED_TRACE("pair at " + std::to_string(t) + " s");
    const UIImagePtr bright = syntheticStill(*camera, CGPointMake(0.42, 0.9), t, w, h);
    const UIImagePtr dark = syntheticStill(*camera, CGPointMake(0.63, 0.9), t + 0.2, w, h);
    ASSERT_TRUE(bright && dark);
    const HDRMergeOutcome merged = doToneMapping(bright, dark, false, {});
    ASSERT_EQ(merged.failedStep, HDRMergeStep::None);
    // Neither exposure was warped: the common crop is the whole frame.
    EXPECT_EQ(merged.width, w);
    EXPECT_EQ(merged.height, h);
    if (merged.width != w || merged.height != h) continue;
    // Each quarter of the picture shows the scene as the exposure that sees it there shows it
    // (the bright one in the room, the dark one in the window).
    const cv::Mat P = lumaOf(merged.picture), B = lumaOf(bright), D = lumaOf(dark);
    for (int q = 0; q < 4; ++q) {
      const cv::Rect r((q % 2) * w / 2, (q / 2) * h / 2, w / 2, h / 2);
      auto likeness = [&](const cv::Mat& input) {
        cv::Mat score;
        cv::matchTemplate(P(r), input(r), score, cv::TM_CCOEFF_NORMED);
        return score.at<float>(0, 0);
      };
      EXPECT_GT(std::max(likeness(B), likeness(D)), 0.6f) << "quarter " << q;
    }
  }
}

TEST(HDRPipeline, ConversionKeepsStoredPixelsAsRGB) {
  const auto turned = ftest::gradientImage(40, 30, 77, UIImageOrientationRight);
  auto data = createXBitmapData(turned);
  ASSERT_TRUE(data);
  IplImage* ipl = data->iplImage();
  ASSERT_EQ(ipl->width, 40);  // stored, not turned
  ASSERT_EQ(ipl->height, 30);
  ASSERT_EQ(ipl->nChannels, 3);
  const auto* px = reinterpret_cast<const uint8_t*>(ipl->imageData) + 7 * ipl->widthStep + 13 * 3;
  EXPECT_EQ(px[0], 13);  // red = x
  EXPECT_EQ(px[1], 7);   // green = y
  EXPECT_EQ(px[2], 77);  // blue
  EXPECT_EQ(createXBitmapData(nullptr), nullptr);
}

// Opaque pictures are converted straight from their pixels, others through the canvas: the same
// stored pixels give the same bytes either way.
TEST(HDRPipeline, ConversionOfOpaqueAndTranslucentPicturesAgrees) {
  const auto source = ftest::gradientImage(301, 157, 90, UIImageOrientationLeft);
  auto copy = CGImage::create(301, 157, false);
  for (int y = 0; y < 157; ++y)
    std::memcpy(copy->row(y), source->CGImage()->row(y), 301 * 4);
  auto direct = createXBitmapData(source);
  auto drawn = createXBitmapData(UIImage::imageWithCGImage(copy, 1.0, UIImageOrientationLeft));
  ASSERT_TRUE(direct && drawn);
  const IplImage* a = direct->iplImage();
  const IplImage* b = drawn->iplImage();
  ASSERT_EQ(a->width, b->width);
  ASSERT_EQ(a->height, b->height);
  for (int y = 0; y < a->height; ++y)
    ASSERT_EQ(std::memcmp(a->imageData + y * a->widthStep, b->imageData + y * b->widthStep, a->width * 3), 0) << y;
}

class HDRLayout : public ::testing::Test {
 protected:
  void open(const char* model) {
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
    UIDeviceHardware::setPlatformForTesting(model);
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, true);
    hdrtest::installTestHome();
    app = std::make_shared<AppDelegate>();
    UIApplication::sharedApplication().setDelegate(app);
    UIApplication::sharedApplication().finishLaunching();
    ASSERT_TRUE(hdrtest::waitFor([&] { return app->launchWorkDone(); }, 60));
    host->attachWindow(app->window());
    screen = std::make_shared<HDRMerginViewController>(HDRMerginViewController::nibNameForScreen(app->isNewRatioOfScreen()));
    screen->view();
  }
  void TearDown() override {
    screen.reset();
    host.reset();
    app.reset();
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
    UIDeviceHardware::setPlatformForTesting("");
  }
  ftest::HomeFolder home;
  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<AppDelegate> app;
  std::shared_ptr<HDRMerginViewController> screen;
};

TEST_F(HDRLayout, ResultPlaceOnTheCanvas) {
  struct Case {
    const char* model;
    double w, h;
    CGRect expected;
  };
  const Case cases[] = {
      {"iPhone5,2", 600, 300, CGRectMake(10, 134, 300, 151)},  // wide: by width, centred in height
      {"iPhone5,2", 300, 399, CGRectMake(10, 10, 300, 399)},   // exactly the box's ratio: by height
      {"iPhone5,2", 300, 600, CGRectMake(60, 10, 200, 399)},   // tall: by height, centred in width
      {"iPhone5,2", 500, 500, CGRectMake(10, 59, 300, 301)},   // square on the tall screen: by width
      {"iPhone4,1", 400, 300, CGRectMake(10, 54, 300, 225)},
      {"iPhone4,1", 300, 313, CGRectMake(10, 10, 300, 313)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    open(c.model);
    const CGRect r = screen->calculateOrgImageFrame(ftest::flatImage(static_cast<int>(c.w), static_cast<int>(c.h), 90));
    EXPECT_EQ(r, c.expected) << NSStringFromCGRect(r);
  }
}

TEST_F(HDRLayout, ThumbnailsOfLandscapeSquareAndPortraitPairs) {
  struct Case {
    const char* model;
    int w, h;
    CGRect darkBg, brightBg, thumb, label;
  };
  const Case cases[] = {
      {"iPhone5,2", 400, 400, CGRectMake(14, 60, 201, 201), CGRectMake(103, 226, 201, 201), CGRectMake(10, 10, 181, 181),
       CGRectMake(48.5, 5, 84, 20)},
      {"iPhone5,2", 400, 300, CGRectMake(14, 60, 201, 155.75), CGRectMake(103, 226, 201, 155.75),
       CGRectMake(10, 10, 181, 135.75), CGRectMake(48.5, 5, 84, 20)},
      {"iPhone4,1", 400, 300, CGRectMake(15, 5, 201, 155.75), CGRectMake(103, 165, 201, 155.75),
       CGRectMake(10, 10, 181, 135.75), CGRectMake(48.5, 5, 84, 20)},
      {"iPhone5,2", 300, 400, CGRectMake(14, 50, 142, 182.666666), CGRectMake(165, 211, 142, 182.666666),
       CGRectMake(10, 10, 122, 162.666666), CGRectMake(19, 5, 84, 20)},
      {"iPhone4,1", 300, 400, CGRectMake(12, 9, 142, 182.666666), CGRectMake(165, 162.666666 - 35, 142, 182.666666),
       CGRectMake(10, 10, 122, 162.666666), CGRectMake(19, 5, 84, 20)},
  };
  auto near = [](const CGRect& a, const CGRect& b) {
    return std::abs(a.origin.x - b.origin.x) < 1e-3 && std::abs(a.origin.y - b.origin.y) < 1e-3 &&
           std::abs(a.size.width - b.size.width) < 1e-3 && std::abs(a.size.height - b.size.height) < 1e-3;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    open(c.model);
    // A broken pair: the layout happens, the merge stops at once.
    auto record = std::make_shared<ExtImage>(
        std::vector<ExposedImagePtr>{
            std::make_shared<ExposedImage>(ftest::gradientImage(c.w, c.h), std::nullopt, ExposureBright),
            std::make_shared<ExposedImage>(ftest::gradientImage(c.w - 2, c.h), std::nullopt, ExposureDark)},
        Dictionary());
    screen->loadSource(record, false);
    EXPECT_TRUE(near(screen->darkImageBg()->frame(), c.darkBg)) << NSStringFromCGRect(screen->darkImageBg()->frame());
    EXPECT_TRUE(near(screen->brightImageBg()->frame(), c.brightBg)) << NSStringFromCGRect(screen->brightImageBg()->frame());
    EXPECT_TRUE(near(screen->brightImageView()->frame(), c.thumb));
    EXPECT_TRUE(near(screen->darkImageView()->frame(), c.thumb));
    EXPECT_TRUE(near(screen->brightLabelImageView()->frame(), c.label));
    EXPECT_TRUE(near(screen->darkLabelImageView()->frame(), c.label));
    EXPECT_EQ(screen->brightImageView()->superview(), screen->brightImageBg().get());
    EXPECT_EQ(screen->brightLabelImageView()->superview(), screen->brightImageView().get());
    EXPECT_TRUE(screen->imageArrayButton()->isExclusiveTouch());
    EXPECT_TRUE(screen->ghostBtn()->isExclusiveTouch());
    ASSERT_TRUE(hdrtest::waitFor([&] { return !screen->isMerging(); }));
  }
}

TEST(HDRResources, EveryPictureAndStringTheScreenNamesExists) {
  NSBundle::resetMainBundle();
  UIImage::clearNamedCache();
  struct Picture {
    const char* name;
    int w, h;
  };
  const Picture pictures[] = {{"hdr_photo_border.png", 60, 60},   {"hdr_font_back.png", 320, 31},
                              {"onUnder_back_on_black.png", 320, 48}, {"on_font_hdr.png", 92, 20},
                              {"hdr_label_bright.png", 84, 20},   {"hdr_label_dark.png", 84, 20},
                              {"hdr_toolbar_back.png", 320, 49},  {"hdr_pair_btn.png", 64, 45},
                              {"hdr_pair_btn_on.png", 64, 45},    {"hdr_ghost_btn.png", 64, 45},
                              {"hdr_ghost_btn_on.png", 64, 45},   {"hdr_origin_btn.png", 64, 45},
                              {"hdr_ghost_back.png", 64, 45},     {"hdr_font_ghost.png", 100, 20}};
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    auto img = UIImage::imageNamed(p.name);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size().width, p.w);
    EXPECT_EQ(img->size().height, p.h);
  }
  // The interface files load whole (a missing picture, outlet or action is a load error).
  for (const char* nib : {"HDRMerginViewController", "HDRMerginViewController-legacy"}) {
    SCOPED_TRACE(nib);
    auto screen = std::make_shared<HDRMerginViewController>(nib);
    EXPECT_NO_THROW(screen->view());
    EXPECT_TRUE(screen->hdrMergeToolBar());
  }
  std::ifstream in(VORANDEL_STRINGS_FILE);
  const auto table = parseStringsFile(std::string(std::istreambuf_iterator<char>(in), {}));
  for (const char* key : {"alignmenting", "RemovalGhosting", "Synthesis", "ToneMapping", "RemovalGhostOff",
                          "RemovalGhostOn", "RemovalGhost", "HDRMergeFailed"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(table.count(key));
    EXPECT_FALSE(table.at(key).empty());
  }
}
