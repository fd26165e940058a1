// The crop and rotate tools on the headless host, driven with raw touches (a pan begins once the
// finger has moved 10 points): the crop for each ratio with and without straightening, drag
// results by mode, refused straighten steps, Done's model values, turn and flip codes and what
// they do to a crop, an aperture point and a sticker record; then a photo cropped and turned in
// the editor and saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/editor/ImageEdit/CropViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/editor/ImageEdit/RotateViewController.h"
#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "app/foundation/foundation_test_support.h"
#include "editor_test_support.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/host.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

// Each file's helpers in a namespace of their own: the program is compiled as one combined source.
namespace crop_rotate_test_cases {

using namespace platform;

namespace {
// With VORANDEL_SCREENSHOTS set to a folder, keeps the screen as the test sees it there, for a
// person to look at; no check reads it.
void keepScreenshot(HeadlessHost& host, const std::string& name) {
  const char* dir = std::getenv("VORANDEL_SCREENSHOTS");
  if (!dir || !*dir) return;
  std::filesystem::create_directories(dir);
  host.screenshot(std::string(dir) + "/" + name + ".png");
}


constexpr double kTop = 44;  // the tools' views lie this far down the editor's screen
constexpr double kEps = 1e-3;

constexpr auto rcModel = &etest::rotateCropModel;
constexpr auto baModel = &etest::apertureModel;
using etest::wordsModel;

void expectRect(const CGRect& got, const CGRect& want, const std::string& what, double eps = kEps) {
  EXPECT_NEAR(got.origin.x, want.origin.x, eps) << what;
  EXPECT_NEAR(got.origin.y, want.origin.y, eps) << what;
  EXPECT_NEAR(got.size.width, want.size.width, eps) << what;
  EXPECT_NEAR(got.size.height, want.size.height, eps) << what;
}

// A square 600 x 600 preview fitted into the tall screen's picture area: 300 x 300 points at
// (0, 49.5), so the unturned picture lies at (10, 57.5, 300, 300) in the tool's view.
const CGRect kSquareFrame = CGRectMake(0, 49.5, 300, 300);

class CropTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageProcessingModelManager::clearAllImageModels();
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, true);
    crop = std::make_shared<CropViewController>(CropViewController::nibNameForScreen(true));
    auto v = crop->view();
    v->setFrame(CGRectMake(0, kTop, 320, 415));
    host->window().addSubview(v);
    auto bar = crop->cropToolbarView();
    bar->setFrame(CGRectMake(0, 459, 320, 60));
    host->window().addSubview(bar);
    delegate = std::make_shared<Counter>();
    crop->setDelegate(delegate);
  }
  void TearDown() override {
    crop.reset();
    host.reset();
    ImageProcessingModelManager::clearAllImageModels();
    dispatchWaitIdle();
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
  }
  // Enters with the model's crop (x, y, w, h) recorded at preview scale `scale` (0 size: none).
  void enter(CGRect modelCrop = CGRectZero, float modelScale = 2, float angle = 0, CGRect frame = kSquareFrame) {
    auto m = rcModel();
    m->setCropPointX(static_cast<float>(modelCrop.origin.x));
    m->setCropPointY(static_cast<float>(modelCrop.origin.y));
    m->setCropWidth(static_cast<float>(modelCrop.size.width));
    m->setCropHeight(static_cast<float>(modelCrop.size.height));
    m->setCropScale(modelScale);
    m->setAngle(angle);
    const int pw = static_cast<int>(frame.size.width * 2), ph = static_cast<int>(frame.size.height * 2);
    picture = etest::gradient(pw, ph);
    crop->setImageFrame(frame);
    crop->setImageScale(2);
    crop->setOrgImageScale(5);
    crop->setPreviewImage(picture);
    crop->enterCrop(picture);
    host->wait(0.5);  // the fly-in
    ASSERT_TRUE(host->window().takesTouches());
  }
  // One finger: down 12 points before `start` (the pan begins at `start`), then through each
  // step in turn, then up. Points in the tool's view.
  void drag(CGPoint start, const std::vector<CGPoint>& steps, CGPoint approach = CGPointMake(-12, 0)) {
    const int id = ++finger;
    host->touchDown(id, CGPointMake(start.x + approach.x, start.y + approach.y + kTop));
    host->wait(0.02);
    host->touchMove(id, CGPointMake(start.x, start.y + kTop));
    CGPoint at = start;
    for (CGPoint d : steps) {
      host->wait(0.02);
      at = CGPointMake(at.x + d.x, at.y + d.y);
      host->touchMove(id, CGPointMake(at.x, at.y + kTop));
    }
    host->wait(0.02);
    host->touchUp(id, CGPointMake(at.x, at.y + kTop));
    host->wait(0.05);
  }
  void straighten(float degrees) {
    crop->slider()->setValue(degrees);
    crop->adjustValueChange(crop->slider().get());
  }
  void tapRatio(int tag) {
    auto b = crop->ratioButton(tag);
    crop->buttonsView()->scrollRectToVisible(b->frame(), false);
    host->tapView(b);
    host->wait(0.5);  // the refit animates
  }

  struct Counter : CropViewControllerDelegate {
    int done = 0;
    void doneCrop() override { ++done; }
  };

  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<CropViewController> crop;
  std::shared_ptr<Counter> delegate;
  UIImagePtr picture;
  int finger = 0;
};

}  // namespace

TEST_F(CropTool, EachRatioFitsThePictureOrHalfOfItWhenStraightened) {
  struct Case {
    int tag;
    const char* name;
    CGRect upright, straightened;  // crop rectangles in the tool's view
  };
  const Case cases[] = {
      {1, "1:1", {10.0, 57.5, 300.0, 300.0}, {85.0, 132.5, 150.0, 150.0}},
      {2, "3:2", {10.0, 107.5, 300.0, 200.0}, {85.0, 157.5, 150.0, 100.0}},
      {3, "4:3", {10.0, 95.0, 300.0, 225.0}, {85.0, 151.25, 150.0, 112.5}},
      {4, "4:6", {60.0, 57.5, 200.0, 300.0}, {110.0, 132.5, 100.0, 150.0}},
      {5, "5:3", {10.0, 117.5, 300.0, 180.0}, {85.0, 162.5, 150.0, 90.0}},
      {6, "5:7", {52.8571, 57.5, 214.2857, 300.0}, {106.4286, 132.5, 107.1429, 150.0}},
      {7, "7:5", {10.0, 100.3571, 300.0, 214.2857}, {85.0, 153.9286, 150.0, 107.1429}},
      {8, "8:10", {40.0, 57.5, 240.0, 300.0}, {100.0, 132.5, 120.0, 150.0}},
      {9, "12:10", {10.0, 82.5, 300.0, 250.0}, {85.0, 145.0, 150.0, 125.0}},
      {10, "15:11", {10.0, 97.5, 300.0, 220.0}, {85.0, 152.5, 150.0, 110.0}},
      {11, "16:9", {10.0, 123.125, 300.0, 168.75}, {85.0, 165.3125, 150.0, 84.375}},
  };
  enter();
  expectRect(crop->currentCropRect(), CGRectMake(10, 57.5, 300, 300), "whole picture on entry");
  for (const auto& c : cases) {
    tapRatio(c.tag);
    expectRect(crop->currentCropRect(), c.upright, c.name, 1e-3);
    EXPECT_FALSE(crop->freeCrop()) << c.name;
    EXPECT_TRUE(crop->ratioButton(c.tag)->selected()) << c.name;
    EXPECT_TRUE(crop->frameImageView(0)->hidden()) << c.name;  // no edge handles at a fixed ratio
  }
  // Straightened: shrink the crop so that a turn fits, turn by 10 degrees, then each ratio gives
  // half the picture about its centre.
  tapRatio(0);
  EXPECT_TRUE(crop->freeCrop());
  EXPECT_FALSE(crop->frameImageView(0)->hidden());
  expectRect(crop->currentCropRect(), cases[10].upright, "free keeps the frame");
  crop->exitCrop();
  enter();
  drag(CGPointMake(12, 59.5), {{60, 60}}, CGPointMake(12, 0));
  drag(CGPointMake(308, 355.5), {{-60, -60}}, CGPointMake(-12, 0));
  expectRect(crop->currentCropRect(), CGRectMake(70, 117.5, 180, 180), "shrunk by both corners");
  crop->onAdjust(nullptr);
  straighten(10);
  ASSERT_NEAR(crop->allAngle(), 10 * M_PI / 180, 1e-6);
  crop->onCrop(nullptr);
  for (const auto& c : cases) {
    tapRatio(c.tag);
    expectRect(crop->currentCropRect(), c.straightened, std::string(c.name) + " straightened", 1e-3);
  }
}

// The grid over the crop: each line lights exactly one device pixel across, on a frame that lies
// between pixels, at one and at two pixels a point (a stretched picture of it blurred every line
// over two or three pixels).
TEST_F(CropTool, GridLinesAreOneDevicePixelWideOnWholePixels) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    auto next = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), scale, true);
    next->window().addSubview(crop->view());
    next->window().addSubview(crop->cropToolbarView());
    host = std::move(next);
    enter();
    tapRatio(6);  // 5:7: the crop starts and ends between points
    const CGRect c = crop->currentCropRect();
    ASSERT_NE(c.origin.x, std::floor(c.origin.x));
    auto grid = crop->cropLineView();
    // Device pixels along a line across the crop, away from the handles, that change when the grid shows.
    auto lit = [&](bool across) {
      std::vector<uint32_t> bare, shown;
      const double from = (across ? c.origin.x : c.origin.y) - 4, to = (across ? CGRectGetMaxX(c) : CGRectGetMaxY(c)) + 4;
      const double at = across ? c.origin.y + c.size.height * 0.4 : c.origin.x + c.size.width * 0.4;
      for (bool visible : {false, true}) {
        grid->setHidden(!visible);
        auto& row = visible ? shown : bare;
        for (int i = static_cast<int>(from * scale); i < static_cast<int>(to * scale); ++i) {
          const double along = (i + 0.5) / scale;
          row.push_back(across ? host->pixelAt(along, at + kTop) : host->pixelAt(at, along + kTop));
        }
      }
      std::vector<int> changed;
      for (size_t i = 0; i < bare.size(); ++i)
        if (bare[i] != shown[i]) changed.push_back(static_cast<int>(i));
      return changed;
    };
    for (bool across : {true, false}) {
      const std::vector<int> changed = lit(across);
      EXPECT_EQ(changed.size(), 4u) << (across ? "across" : "down") << ": rim, two thirds, rim";
      for (size_t i = 1; i < changed.size(); ++i) EXPECT_GT(changed[i] - changed[i - 1], 1) << "a line two pixels wide";
    }
    if (scale == 2.0) keepScreenshot(*host, "crop-grid");
    crop->exitCrop();
  }
}

TEST_F(CropTool, DragsMoveTheCornerEdgeOrFrameTheTouchPicks) {
  // The crop (110, 157.5, 100, 100): its frame is (99, 146.5, 122, 122), the picture's
  // rectangle (10, 57.5, 300, 300).
  struct Case {
    const char* name;
    CGPoint start;                // where the pan begins, in the tool's view
    std::vector<CGPoint> steps;   // finger movements after that
    CGRect crop;                  // the crop after the drag
    int mode;
  };
  const std::vector<Case> cases = {
      {"move", {160, 207.5}, {{20, 10}}, {130, 167.5, 100, 100}, CropDragMove},
      {"move stops at the left edge", {160, 207.5}, {{-200, 0}}, {10, 157.5, 100, 100}, CropDragMove},
      {"move stops at the bottom", {160, 207.5}, {{0, 300}}, {110, 257.5, 100, 100}, CropDragMove},
      {"top-left corner", {110, 157.5}, {{-10, -20}}, {100, 137.5, 110, 120}, CropDragTopLeft},
      {"top-left stops at the picture", {110, 157.5}, {{-150, -150}}, {10, 57.5, 200, 200}, CropDragTopLeft},
      {"bottom-left corner", {110, 257.5}, {{-10, 20}}, {100, 157.5, 110, 120}, CropDragBottomLeft},
      {"top-right corner", {210, 157.5}, {{15, -5}}, {110, 152.5, 115, 105}, CropDragTopRight},
      {"bottom-right corner", {210, 257.5}, {{30, 5}}, {110, 157.5, 130, 105}, CropDragBottomRight},
      {"left edge", {104, 207.5}, {{-20, 30}}, {90, 157.5, 120, 100}, CropDragLeft},
      {"top edge", {160, 151.5}, {{5, -25}}, {110, 132.5, 100, 125}, CropDragTop},
      {"right edge", {215, 207.5}, {{20, 30}}, {110, 157.5, 120, 100}, CropDragRight},
      {"bottom edge", {160, 263.5}, {{7, -30}}, {110, 157.5, 100, 70}, CropDragBottom},
      // The left band reaches 20 points below the edge's middle, the right band 25.
      {"22 below the left middle moves", {104, 229.5}, {{10, 0}}, {120, 157.5, 100, 100}, CropDragMove},
      {"22 below the right middle is the edge", {215, 229.5}, {{10, 0}}, {110, 157.5, 110, 100}, CropDragRight},
      {"out of reach moves nothing", {59, 207.5}, {{30, 30}}, {110, 157.5, 100, 100}, CropDragNone},
      // Under 40 points a step is refused and dropped: the next step starts from where the finger is.
      {"too small is refused", {210, 257.5}, {{-90, 0}, {5, 0}}, {110, 157.5, 105, 100}, CropDragBottomRight},
      {"the smallest frame is 40", {210, 257.5}, {{-82, -82}}, {110, 157.5, 18, 18}, CropDragBottomRight},
  };
  enter(CGRectMake(100, 100, 100, 100));
  for (const auto& c : cases) {
    // The same start for every case: lay the crop out again from the model.
    crop->exitCrop();
    enter(CGRectMake(100, 100, 100, 100));
    expectRect(crop->currentCropRect(), CGRectMake(110, 157.5, 100, 100), std::string(c.name) + " before");
    drag(c.start, c.steps);
    EXPECT_EQ(crop->cropMode(), c.mode) << c.name;
    expectRect(crop->currentCropRect(), c.crop, c.name);
    expectRect(crop->cropClearRect(), c.crop, std::string(c.name) + " settled");
    // The shade is clear over the crop and dark outside it.
    auto shade = crop->shadowView()->image();
    ASSERT_TRUE(shade) << c.name;
    const CGRect r = c.crop;
    EXPECT_EQ(shade->CGImage()->pixel(int(r.origin.x + r.size.width / 2), int(r.origin.y + r.size.height / 2)) >> 24, 0u)
        << c.name;
    EXPECT_EQ(shade->CGImage()->pixel(int(r.origin.x) - 3, int(r.origin.y + r.size.height / 2)) >> 24, 128u) << c.name;
  }
}

TEST_F(CropTool, RatioCornerDragsKeepTheRatioAndIgnoreVerticalMotion) {
  enter();
  tapRatio(1);  // 1:1 fills the square picture
  expectRect(crop->currentCropRect(), CGRectMake(10, 57.5, 300, 300), "1:1");
  struct Step {
    const char* name;
    CGPoint start;
    std::vector<CGPoint> steps;
    CGRect crop;
    int mode;
  };
  const Step steps[] = {
      {"bottom-right in by 50, down ignored", {310, 357.5}, {{-50, 40}}, {10, 57.5, 250, 250}, CropDragBottomRight},
      {"an edge band moves the frame", {14, 182.5}, {{0, 30}}, {10, 87.5, 250, 250}, CropDragMove},
      {"bottom-right capped at the picture's bottom", {260, 337.5}, {{40, 0}}, {10, 87.5, 270, 270}, CropDragBottomRight},
      {"top-left keeps the bottom-right corner", {10, 87.5}, {{100, -70}}, {110, 187.5, 170, 170}, CropDragTopLeft},
      {"top-right grows to the picture's right", {280, 187.5}, {{30, 0}}, {110, 157.5, 200, 200}, CropDragTopRight},
      {"bottom-left keeps the top-right corner", {110, 357.5}, {{40, 90}}, {150, 157.5, 160, 160}, CropDragBottomLeft},
  };
  for (const auto& s : steps) {
    drag(s.start, s.steps, CGPointMake(0, s.start.y > 200 ? -12 : 12));
    EXPECT_EQ(crop->cropMode(), s.mode) << s.name;
    expectRect(crop->currentCropRect(), s.crop, s.name);
  }
}

TEST_F(CropTool, StraighteningIsRefusedWhenTheCropWouldLeaveTheTurnedPicture) {
  struct Case {
    const char* name;
    CGRect modelCrop;  // in shown-picture points (the model's scale equals the tool's)
    float degrees;
    bool accepted;
  };
  const Case cases[] = {
      {"whole picture, any turn", {0, 0, 300, 300}, 1, false},
      {"whole picture, the other way", {0, 0, 300, 300}, -1, false},
      {"small centred crop, 10", {100, 100, 100, 100}, 10, true},
      {"small centred crop, -45", {100, 100, 100, 100}, -45, true},
      {"250 centred, 10", {25, 25, 250, 250}, 10, true},
      {"250 centred, 12", {25, 25, 250, 250}, 12, false},
      {"250 centred, -12", {25, 25, 250, 250}, -12, false},
      {"off-centre crop near a corner, 3", {2, 2, 100, 100}, 3, false},
  };
  for (const auto& c : cases) {
    crop->exitCrop();
    enter(c.modelCrop, 2);
    crop->onAdjust(nullptr);
    straighten(c.degrees);
    const float want = c.accepted ? static_cast<float>(c.degrees / 180 * M_PI) : 0.0f;
    EXPECT_FLOAT_EQ(crop->allAngle(), want) << c.name;
    const CGAffineTransform t = crop->previewImageView()->transform();
    EXPECT_NEAR(std::atan2(t.b, t.a), want, 1e-6) << c.name;
    // Letting go writes the last accepted angle.
    crop->endAdjust(crop->slider().get());
    EXPECT_FLOAT_EQ(rcModel()->angle(), want) << c.name;
    crop->slider()->setValue(0);
    crop->adjustValueChange(crop->slider().get());
    crop->endAdjust(crop->slider().get());
    crop->onCrop(nullptr);
  }
}

TEST_F(CropTool, StraighteningTestsTheCropAsItIsAfterARatioRefit) {
  enter();
  // Drags settle a small centred crop, which a 5-degree turn would keep inside the picture; 1:1
  // then refits the frame to the whole picture without a drag.
  drag(CGPointMake(12, 59.5), {{50, 50}}, CGPointMake(12, 0));
  drag(CGPointMake(308, 355.5), {{-50, -50}}, CGPointMake(-12, 0));
  expectRect(crop->cropClearRect(), CGRectMake(60, 107.5, 200, 200), "settled by the drags");
  tapRatio(1);
  expectRect(crop->currentCropRect(), CGRectMake(10, 57.5, 300, 300), "refit");
  crop->onAdjust(nullptr);
  straighten(5);
  EXPECT_EQ(crop->allAngle(), 0.0f);  // the whole picture cannot turn inside itself
  crop->onDone(nullptr);
  EXPECT_EQ(rcModel()->angle(), 0.0f);
  EXPECT_EQ(rcModel()->cropWidth(), 300.0f);
}

TEST_F(CropTool, DoneWritesTheCropFromTheBoundingBoxOfTheStraightenedPicture) {
  enter(CGRectMake(100, 100, 100, 100));
  crop->onAdjust(nullptr);
  straighten(10);
  crop->endAdjust(crop->slider().get());
  crop->onCrop(nullptr);
  tapRatio(0);
  crop->onDone(nullptr);
  EXPECT_EQ(delegate->done, 1);
  auto m = rcModel();
  // The 10-degree bounding box of the 300-point square is 347.5368 wide at (-23.7684, 25.7316)
  // in the picture area.
  EXPECT_NEAR(m->cropPointX(), 123.7684, 1e-3);
  EXPECT_NEAR(m->cropPointY(), 123.7684, 1e-3);
  EXPECT_FLOAT_EQ(m->cropWidth(), 100);
  EXPECT_FLOAT_EQ(m->cropHeight(), 100);
  EXPECT_FLOAT_EQ(m->cropScale(), 2);
  EXPECT_FLOAT_EQ(m->cropFullScale(), 5);
  EXPECT_NEAR(m->angle(), 10 * M_PI / 180, 1e-6);
  EXPECT_FLOAT_EQ(m->cropRatio(), 1.0f);
  // Rendered, the model cuts that crop out of the straightened preview.
  auto out = m->cropRorateBlock(picture, false);
  ASSERT_TRUE(out);
  EXPECT_NEAR(out->size().width, 200, 1);
  EXPECT_NEAR(out->size().height, 200, 1);
  // Entering again lays the same crop out: the model holds it relative to the bounding box.
  crop->exitCrop();
  enter(CGRectMake(m->cropPointX(), m->cropPointY(), 100, 100), 2, m->angle());
  expectRect(crop->currentCropRect(), CGRectMake(110, 157.5, 100, 100), "entered again", 1e-3);
}

TEST_F(CropTool, EntryRescalesAStoredCropAndDoneAfterwardRestoresItsButton) {
  // Recorded at 4 preview pixels per point, shown at 2: twice as large in points.
  enter(CGRectMake(20, 30, 40, 50), 4);
  expectRect(crop->currentCropRect(), CGRectMake(50, 117.5, 80, 100), "rescaled");
  EXPECT_FLOAT_EQ(rcModel()->cropScale(), 2);
  EXPECT_FLOAT_EQ(rcModel()->cropWidth(), 80);
  // 4:3 confirmed by Done; later taps without Done do not survive the next entry.
  tapRatio(3);
  crop->onDone(nullptr);
  tapRatio(11);
  crop->exitCrop();
  enter(CGRectMake(rcModel()->cropPointX(), rcModel()->cropPointY(), rcModel()->cropWidth(), rcModel()->cropHeight()));
  EXPECT_TRUE(crop->ratioButton(3)->selected());
  EXPECT_FALSE(crop->ratioButton(11)->selected());
  EXPECT_FLOAT_EQ(crop->ratio(), 0.75f);
  expectRect(crop->currentCropRect(), CGRectMake(10, 95, 300, 225), "the crop of that Done");
}

TEST_F(CropTool, ThePictureFliesInWithTouchesOffAndOutBeforeTheBlockRuns) {
  auto pic = etest::gradient(600, 600);
  crop->setImageFrame(kSquareFrame);
  crop->setImageScale(2);
  crop->setPreviewImage(pic);
  crop->enterCrop(pic);
  EXPECT_FALSE(host->window().takesTouches());
  EXPECT_EQ(crop->clipView()->alpha(), 0.0);
  ASSERT_TRUE(crop->animiView());
  EXPECT_EQ(crop->animiView()->superview(), crop->view().get());
  // Landed, the picture still fades into the crop frame: no touch yet.
  host->wait(0.22);
  EXPECT_FALSE(host->window().takesTouches()) << "touches came back before the picture had faded in";
  host->wait(0.09);
  EXPECT_TRUE(host->window().takesTouches());
  EXPECT_EQ(crop->animiView()->superview(), nullptr);
  EXPECT_EQ(crop->clipView()->alpha(), 1.0);

  bool ran = false;
  crop->exitCrop(pic, [&] { ran = true; });
  host->wait(0.39);
  EXPECT_FALSE(ran);  // two stages of 0.2 s
  host->wait(0.02);
  EXPECT_TRUE(ran);
  EXPECT_EQ(crop->previewImageView()->image(), nullptr);
  EXPECT_TRUE(CGAffineTransformIsIdentity(crop->previewImageView()->transform()));
  EXPECT_EQ(crop->clipView()->alpha(), 1.0);
}

// ---- the rotate tool ----------------------------------------------------------------------------

namespace {

class RotateTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageProcessingModelManager::clearAllImageModels();
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, true);
    rotate = std::make_shared<RotateViewController>(RotateViewController::nibNameForScreen(true));
    auto v = rotate->view();
    v->setFrame(CGRectMake(0, kTop, 320, 415));
    host->window().addSubview(v);
    auto bar = rotate->rotateToolbarView();
    bar->setFrame(CGRectMake(0, 459, 320, 60));
    host->window().addSubview(bar);
  }
  void TearDown() override {
    rotate.reset();
    host.reset();
    ImageProcessingModelManager::clearAllImageModels();
    dispatchWaitIdle();
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
  }
  // A w x h preview shown in `frame`.
  void enter(int w, int h, CGRect frame) {
    rotate->setImageFrame(frame);
    rotate->setPreviewImage(etest::gradient(w, h));
    rotate->enterRotate();
  }
  void tap(int kind) {
    const std::shared_ptr<UIButton> buttons[] = {rotate->leftRorateButton(), rotate->rightRorateButton(),
                                                 rotate->flipVButton(), rotate->flipHButton()};
    ASSERT_TRUE(host->window().takesTouches());
    host->tapView(buttons[kind]);
    host->wait(0.6);  // a flip takes two 0.2-second stages
  }
  static WordsStickerRecord sticker(CGPoint centre) {
    WordsStickerRecord r;
    r.imageRect = NSStringFromCGRect(CGRectMake(0, 0, 80, 40));
    r.imageCenter = NSStringFromCGPoint(centre);
    r.wordsViewTransform = NSStringFromCGAffineTransform(CGAffineTransformIdentity);
    r.rotateOrientationChanged = 0;
    return r;
  }

  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<RotateViewController> rotate;
};

}  // namespace

TEST_F(RotateTool, TapsCountTurnsAndFlipsIntoOrientationCodes) {
  struct Case {
    const char* name;
    std::vector<int> taps;  // 0 left, 1 right, 2 vertical flip, 3 horizontal flip
    int left, right, vertical, horizontal, turns, code;
  };
  const Case cases[] = {
      {"left", {0}, 1, 0, 0, 0, 3, 2},
      {"right", {1}, 0, 1, 0, 0, 1, 3},
      {"half a turn", {1, 1}, 0, 2, 0, 0, 2, 1},
      {"four lefts", {0, 0, 0, 0}, 0, 0, 0, 0, 0, 0},
      {"left then right", {0, 1}, 1, 1, 0, 0, 0, 0},
      {"vertical flip then left", {2, 0}, -1, 0, 1, 0, 1, 7},
      {"right then vertical flip", {1, 2}, 0, 1, 1, 0, 1, 7},
      {"horizontal flip", {3}, 0, 0, 0, 1, 0, 4},
      {"vertical flip", {2}, 0, 0, 1, 0, 0, 5},
      {"both flips", {2, 3}, 0, 0, 1, 1, 0, 1},
      {"two horizontal flips", {3, 3}, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // A fresh screen starts its counters at 0.
    TearDown();
    SetUp();
    enter(600, 400, CGRectMake(0, 99.5, 300, 200));
    for (int k : c.taps) tap(k);
    const RotateCounters& m = rotate->modelCounters();
    EXPECT_EQ(m.left, c.left) << c.name;
    EXPECT_EQ(m.right, c.right) << c.name;
    EXPECT_EQ(m.vertical, c.vertical) << c.name;
    EXPECT_EQ(m.horizontal, c.horizontal) << c.name;
    EXPECT_EQ(m.rotate, c.turns) << c.name;
    EXPECT_EQ(rcModel()->rorateOrientation(), c.code) << c.name;
    EXPECT_TRUE(host->window().takesTouches()) << c.name;
    // Leaving resets the shown transform and the view counters, not the model's.
    rotate->exitRotate(nullptr);
    EXPECT_TRUE(CGAffineTransformIsIdentity(rotate->rotateScrollView()->transform())) << c.name;
    EXPECT_EQ(rotate->viewCounters().rotate, 0) << c.name;
    EXPECT_EQ(rotate->modelCounters().rotate, c.turns) << c.name;
  }
}

TEST_F(RotateTool, TurnsAndFlipsCarryTheCropTheApertureAndTheStickers) {
  struct Case {
    const char* name;
    int kind;
    CGRect crop;        // after the tap
    float angle;        // the straighten angle after the tap (0.1 before)
    float ratio;        // after (0.75 before)
    CGPoint aperture;   // the circle centre after ((100, 50) before)
    float apertureAngle;
    CGPoint stickerCentre;  // ((100, 50) before)
    CGAffineTransform stickerTransform;
    int mirrored;
    float previewTypeScale;  // words (2 before)
  };
  const double K = 399.0 / 300.0;  // a 300 x 200 picture turned refits to 266 x 399
  // With a straighten angle of 0.1 the 400 x 300 crop canvas has a 427.8837 x 338.4355 bounding box.
  const double bw = 400 * std::cos(0.1f) + 300 * std::sin(0.1f), bh = 400 * std::sin(0.1f) + 300 * std::cos(0.1f);
  const Case cases[] = {
      {"left", RotateKindLeft, {20, bw - 110, 50, 100}, 0.1f, 1.0f / 0.75f, {50, 200}, float(M_PI / 2),
       {K * 50, K * 200}, {0, -K, K, 0, 0, 0}, 0, float(2 / K)},
      {"right", RotateKindRight, {bh - 70, 10, 50, 100}, 0.1f, 1.0f / 0.75f, {150, 100}, float(-M_PI / 2),
       {K * 150, K * 100}, {0, K, -K, 0, 0, 0}, 0, float(2 / K)},
      {"horizontal flip", RotateKindFlipH, {bw - 110, 20, 100, 50}, -0.1f, 0.75f, {200, 50}, float(M_PI), {200, 50},
       {-1, 0, 0, 1, 0, 0}, 1, 2},
      {"vertical flip", RotateKindFlipV, {10, bh - 70, 100, 50}, -0.1f, 0.75f, {100, 150}, -0.0f, {100, 150},
       {1, 0, 0, -1, 0, 0}, 1, 2},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    RotateCropModel::Settings st;
    st.cropPointX = 10, st.cropPointY = 20, st.cropWidth = 100, st.cropHeight = 50;
    st.cropImageWidth = 400, st.cropImageHeight = 300, st.angle = 0.1f, st.cropRatio = 0.75f, st.cropScale = 2;
    rcModel()->setSettings(st);
    auto ba = baModel();
    ba->setPreviewTypeScale(2);
    ba->setRotateAngle(0);  // the aperture's angle outlives a clear
    ba->setCircleCenterX(100);
    ba->setCircleCenterY(50);
    auto words = wordsModel();
    words->setImageAndWordsArray(WordsStickerList{sticker(CGPointMake(100, 50))});
    words->setPreviewTypeScale(2);
    words->setFullTypeScale(6);
    // 600 x 400 preview pixels shown as 300 x 200 points: 2 pixels a point, as the aperture's scale.
    enter(600, 400, CGRectMake(0, 99.5, 300, 200));
    tap(c.kind);
    auto m = rcModel();
    EXPECT_NEAR(m->cropPointX(), c.crop.origin.x, 1e-3) << c.name;
    EXPECT_NEAR(m->cropPointY(), c.crop.origin.y, 1e-3) << c.name;
    EXPECT_FLOAT_EQ(m->cropWidth(), c.crop.size.width) << c.name;
    EXPECT_FLOAT_EQ(m->cropHeight(), c.crop.size.height) << c.name;
    EXPECT_FLOAT_EQ(m->angle(), c.angle) << c.name;
    EXPECT_FLOAT_EQ(m->cropRatio(), c.ratio) << c.name;
    const bool turned = c.kind == RotateKindLeft || c.kind == RotateKindRight;
    EXPECT_FLOAT_EQ(m->cropImageWidth(), turned ? 300 : 400) << c.name;
    EXPECT_EQ(ba->circleCenterX(), int(c.aperture.x)) << c.name;
    EXPECT_EQ(ba->circleCenterY(), int(c.aperture.y)) << c.name;
    EXPECT_NEAR(ba->rotateAngle(), c.apertureAngle, 1e-6) << c.name;
    auto list = words->imageAndWordsArray();
    ASSERT_EQ(list->size(), 1u) << c.name;
    const CGPoint centre = CGPointFromString((*list)[0].imageCenter);
    EXPECT_NEAR(centre.x, c.stickerCentre.x, 1e-3) << c.name;
    EXPECT_NEAR(centre.y, c.stickerCentre.y, 1e-3) << c.name;
    const CGAffineTransform t = CGAffineTransformFromString((*list)[0].wordsViewTransform);
    EXPECT_NEAR(t.a, c.stickerTransform.a, 1e-5) << c.name;
    EXPECT_NEAR(t.b, c.stickerTransform.b, 1e-5) << c.name;
    EXPECT_NEAR(t.c, c.stickerTransform.c, 1e-5) << c.name;
    EXPECT_NEAR(t.d, c.stickerTransform.d, 1e-5) << c.name;
    EXPECT_EQ((*list)[0].rotateOrientationChanged, c.mirrored) << c.name;
    EXPECT_EQ((*list)[0].imageRect, NSStringFromCGRect(CGRectMake(0, 0, 80, 40))) << c.name;
    EXPECT_NEAR(words->previewTypeScale(), c.previewTypeScale, 1e-5) << c.name;
  }
}

TEST_F(RotateTool, TwoHorizontalFlipsRestoreEverythingAndASecondTurnRestoresTheRatio) {
  RotateCropModel::Settings st;
  st.cropPointX = 10, st.cropPointY = 20, st.cropWidth = 100, st.cropHeight = 50;
  st.cropImageWidth = 400, st.cropImageHeight = 300, st.cropRatio = 0.75f;
  rcModel()->setSettings(st);
  baModel()->setCircleCenterX(100);
  baModel()->setCircleCenterY(50);
  wordsModel()->setImageAndWordsArray(WordsStickerList{sticker(CGPointMake(100, 50))});
  enter(600, 400, CGRectMake(0, 99.5, 300, 200));
  tap(RotateKindFlipH);
  tap(RotateKindFlipH);
  EXPECT_FLOAT_EQ(rcModel()->cropPointX(), 10);
  EXPECT_EQ(baModel()->circleCenterX(), 100);
  EXPECT_EQ((*wordsModel()->imageAndWordsArray())[0].rotateOrientationChanged, 0);
  EXPECT_EQ(rcModel()->rorateOrientation(), 0);
  tap(RotateKindLeft);
  EXPECT_FLOAT_EQ(rcModel()->cropRatio(), 1.0f / 0.75f);
  tap(RotateKindRight);
  EXPECT_NEAR(rcModel()->cropRatio(), 0.75f, 1e-6);
  // Turned back: the crop is where it started.
  EXPECT_NEAR(rcModel()->cropPointX(), 10, 1e-4);
  EXPECT_NEAR(rcModel()->cropPointY(), 20, 1e-4);
}

TEST_F(RotateTool, AperturePointsTurnInPreviewPixelsAtTheModelsOwnScale) {
  // The aperture was placed on an earlier fit at 4 preview pixels a point: its centre (50, 25)
  // is preview pixel (200, 100) of the 600 x 400 picture, which now shows at 2 pixels a point.
  baModel()->setPreviewTypeScale(4);
  baModel()->setCircleCenterX(50);
  baModel()->setCircleCenterY(25);
  baModel()->setPoint1x(10);
  baModel()->setPoint1y(90);
  enter(600, 400, CGRectMake(0, 99.5, 300, 200));
  tap(RotateKindLeft);
  // Pixel (200, 100) turned left in a 600 x 400 picture is (100, 400): (25, 100) at scale 4.
  EXPECT_EQ(baModel()->circleCenterX(), 25);
  EXPECT_EQ(baModel()->circleCenterY(), 100);
  EXPECT_EQ(baModel()->point1x(), 90);
  EXPECT_EQ(baModel()->point1y(), 140);
  EXPECT_FLOAT_EQ(baModel()->previewTypeScale(), 4);
  // The next turn happens within the turned 400 x 600 picture: right brings it back.
  tap(RotateKindRight);
  EXPECT_EQ(baModel()->circleCenterX(), 50);
  EXPECT_EQ(baModel()->circleCenterY(), 25);
  tap(RotateKindFlipH);
  EXPECT_EQ(baModel()->circleCenterX(), 100);  // 600 / 4 - 50
}

TEST_F(RotateTool, EachEntryTakesTheShownPictureSizeForTheStickers) {
  wordsModel()->setImageAndWordsArray(WordsStickerList{sticker(CGPointMake(100, 50))});
  wordsModel()->setPreviewTypeScale(2);
  enter(600, 400, CGRectMake(0, 99.5, 300, 200));
  tap(RotateKindLeft);
  EXPECT_NEAR(rotate->showImageSize().width, 266, 1e-9);
  EXPECT_NEAR(rotate->showImageSize().height, 399, 1e-9);
  EXPECT_NEAR(wordsModel()->previewTypeScale(), 2 / (399.0 / 300.0), 1e-5);
  rotate->exitRotate(nullptr);
  // Meanwhile the picture was cropped square: the next entry shows 300 x 300, and a turn of a
  // square keeps the stickers' scale.
  wordsModel()->setImageAndWordsArray(WordsStickerList{sticker(CGPointMake(100, 50))});
  wordsModel()->setPreviewTypeScale(2);
  enter(600, 600, kSquareFrame);
  tap(RotateKindLeft);
  EXPECT_NEAR(rotate->showImageSize().width, 300, 1e-9);
  EXPECT_NEAR(rotate->showImageSize().height, 300, 1e-9);
  EXPECT_NEAR(wordsModel()->previewTypeScale(), 2, 1e-6);
  const CGPoint c = CGPointFromString((*wordsModel()->imageAndWordsArray())[0].imageCenter);
  EXPECT_NEAR(c.x, 50, 1e-6);
  EXPECT_NEAR(c.y, 200, 1e-6);
}

// Two taps on the rotate tool's picture zoom it to exactly twice its fitted size, centred where it
// is smaller than the tool's area, and two more bring it back: for a wide picture and a tall one.
TEST_F(RotateTool, TwoTapsZoomThePictureToTwiceItsFittedSizeAndBack) {
  struct Case {
    const char* name;
    int w, h;
    CGRect frame;
  } cases[] = {
      {"landscape", 600, 400, CGRectMake(0, 99.5, 300, 200)},
      {"portrait", 400, 600, CGRectMake(17, 0, 266, 399)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    enter(c.w, c.h, c.frame);
    auto sv = rotate->rotateScrollView();
    auto picture = rotate->imageView();
    const CGPoint middle = sv->convertPoint(CGPointMake(CGRectGetMidX(sv->bounds()), CGRectGetMidY(sv->bounds())), nullptr);
    host->tap(middle, 2);
    host->wait(0.5);
    EXPECT_EQ(sv->zoomScale(), 2.0);
    EXPECT_EQ(picture->bounds().size, c.frame.size);
    const CGRect zoomed = picture->frame();
    EXPECT_NEAR(zoomed.size.width, 2 * c.frame.size.width, 1e-9);
    EXPECT_NEAR(zoomed.size.height, 2 * c.frame.size.height, 1e-9);
    const CGSize box = sv->bounds().size;
    EXPECT_NEAR(zoomed.origin.x, std::max(0.0, (box.width - zoomed.size.width) / 2), 1e-9);
    EXPECT_NEAR(zoomed.origin.y, std::max(0.0, (box.height - zoomed.size.height) / 2), 1e-9);
    host->tap(middle, 2);
    host->wait(0.5);
    EXPECT_EQ(sv->zoomScale(), 1.0);
    EXPECT_EQ(picture->bounds().size, c.frame.size);
    EXPECT_NEAR(picture->frame().size.width, c.frame.size.width, 1e-9);
    EXPECT_NEAR(picture->frame().size.height, c.frame.size.height, 1e-9);
  }
}

TEST_F(RotateTool, ATurnWhileZoomedFirstReturnsToZoomOneAndShowsTheTurnedPicture) {
  enter(600, 400, CGRectMake(0, 99.5, 300, 200));
  rotate->rotateScrollView()->setZoomScale(2.0);
  ASSERT_EQ(rotate->rotateScrollView()->zoomScale(), 2.0);
  host->tapView(rotate->leftRorateButton());
  EXPECT_FALSE(host->window().takesTouches());  // no taps while it turns
  host->wait(0.35);
  EXPECT_EQ(rotate->rotateScrollView()->zoomScale(), 1.0);
  host->wait(0.4);
  EXPECT_TRUE(host->window().takesTouches());
  // A quarter turn left, grown so the turned picture fills the area: 266 points wide where it
  // stood 200 high, 1.33.
  const CGAffineTransform t = rotate->rotateScrollView()->transform();
  EXPECT_NEAR(t.a, 0, 1e-6);
  EXPECT_NEAR(t.b, -1.33, 1e-6);
  EXPECT_NEAR(t.c, 1.33, 1e-6);
  EXPECT_FLOAT_EQ(rotate->imageView()->layer()->shadowOpacity(), 0.8f);
}

// After turns and flips, through two taps, two taps back, a pinch then two taps, and two taps
// while a zoom still animates: the picture keeps its fitted size as its own, shows at the tool's
// zoom times that size and sits centred where it is smaller than the tool's area, the area turned
// or mirrored as it is.
TEST_F(RotateTool, ZoomSequencesAfterTurnsAndFlipsKeepThePictureFitted) {
  struct Case {
    const char* name;
    int w, h;
    CGRect frame;
    std::vector<int> buttons;  // left, right, vertical flip, horizontal flip
  } cases[] = {
      {"landscape turned left", 600, 400, CGRectMake(0, 99.5, 300, 200), {0}},
      {"portrait turned right twice", 400, 600, CGRectMake(17, 0, 266, 399), {1, 1}},
      {"landscape flipped both ways", 600, 400, CGRectMake(0, 99.5, 300, 200), {2, 3}},
      {"square turned and flipped", 500, 500, CGRectMake(0, 49.5, 300, 300), {0, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    enter(c.w, c.h, c.frame);
    host->wait(0.6);
    for (int b : c.buttons) ASSERT_NO_FATAL_FAILURE(tap(b));
    host->wait(0.3);
    auto sv = rotate->rotateScrollView();
    auto picture = rotate->imageView();
    ASSERT_EQ(sv->zoomScale(), 1.0);
    const CGSize fitted = picture->bounds().size;
    auto atItsZoom = [&]() -> ::testing::AssertionResult {
      const double z = sv->zoomScale();
      const CGRect f = picture->frame();
      const CGSize box = sv->bounds().size;
      const bool ok = picture->bounds().size == fitted && std::fabs(f.size.width - z * fitted.width) < 1e-9 &&
                      std::fabs(f.size.height - z * fitted.height) < 1e-9 &&
                      (z == 1.0 || (std::fabs(f.origin.x - std::max(0.0, (box.width - f.size.width) / 2)) < 1e-9 &&
                                    std::fabs(f.origin.y - std::max(0.0, (box.height - f.size.height) / 2)) < 1e-9));
      if (ok) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "zoom " << z << ", bounds " << picture->bounds().size.width << "x"
                                           << picture->bounds().size.height << ", frame " << f.origin.x << "," << f.origin.y << " "
                                           << f.size.width << "x" << f.size.height << ", fitted " << fitted.width << "x" << fitted.height;
    };
    const CGRect rest = picture->frame();
    const CGPoint middle = sv->convertPoint(CGPointMake(CGRectGetMidX(sv->bounds()), CGRectGetMidY(sv->bounds())), nullptr);
    host->tap(middle, 2), host->wait(0.5);
    EXPECT_EQ(sv->zoomScale(), 2.0);
    EXPECT_TRUE(atItsZoom()) << "two taps";
    host->tap(middle, 2), host->wait(0.5);
    EXPECT_EQ(sv->zoomScale(), 1.0);
    EXPECT_TRUE(atItsZoom()) << "two taps back";
    EXPECT_EQ(picture->frame(), rest);
    host->pinch(middle, 40, 70), host->wait(0.5);
    EXPECT_TRUE(atItsZoom()) << "pinch";
    host->tap(middle, 2), host->wait(0.5);
    EXPECT_TRUE(atItsZoom()) << "pinch, two taps";
    host->tap(middle, 2), host->wait(0.08), host->tap(middle, 2), host->wait(0.6);
    EXPECT_TRUE(atItsZoom()) << "two taps during the zoom";
    if (sv->zoomScale() != 1.0) host->tap(middle, 2), host->wait(0.5);
    EXPECT_EQ(sv->zoomScale(), 1.0);
    EXPECT_EQ(picture->frame(), rest);
  }
}

TEST_F(RotateTool, AFlipShrinksThePictureSwitchesItSmallAndGrowsItBack) {
  enter(600, 400, CGRectMake(0, 99.5, 300, 200));
  rotate->flipH(nullptr);  // the tap's own handler, at a known moment of the clock
  auto sv = rotate->rotateScrollView();
  host->wait(0.1);
  EXPECT_NEAR(sv->presentationTransform().a, 0.55, 0.02);  // half way down to a tenth
  host->wait(0.11);
  EXPECT_NEAR(sv->presentationTransform().a, -0.1, 0.02);  // mirrored while small
  host->wait(0.21);
  EXPECT_NEAR(sv->presentationTransform().a, -1, 1e-9);
  EXPECT_NEAR(sv->presentationTransform().d, 1, 1e-9);
  EXPECT_TRUE(host->window().takesTouches());
}

// ---- in the editor ------------------------------------------------------------------------------

namespace {

class SavingHost : public ImageEditViewControllerDelegate {
 public:
  std::mutex m;
  std::vector<ExtImagePtr> saved;
  std::atomic<int> exits{0};
  void imageEditViewControllerEndEditImage(ImageEditViewController*, const ExtImagePtr& image,
                                           std::function<void()> done) override {
    {
      std::lock_guard<std::mutex> lock(m);
      saved.push_back(image);
    }
    dispatch_async(dispatch_get_main_queue(), std::move(done));
  }
  void exitImageEditViewController(ImageEditViewController*) override { ++exits; }
};

bool waitUntil(const std::function<bool()>& pred, double realSeconds = 120) { return etest::waitFor(pred, realSeconds); }

class EditorCropRotate : public etest::EditorFixture {
 protected:
  void SetUp() override {
    SettingsModel::getInstance().setProcessImageQuality(1);
    ASSERT_NO_FATAL_FAILURE(launchApp("iPhone5,2"));
    host = std::make_shared<SavingHost>();
    makeEditor(host, true);
  }
  void TearDown() override { closeApp(); }
  // 800 x 600 stays within the budget; the preview is 600 x 450, shown 300 x 225 at (0, 87).
  void open(const UIImagePtr& photo) {
    source = photo;
    EditorFixture::open(std::make_shared<ExtImage>(source, nullptr, Dictionary{{"Orientation", 1}}));
    ASSERT_TRUE(waitUntil([&] { return editor->processingFullImage() != nullptr; }));
    hostUI->wait(0.5);
    ASSERT_TRUE(editor->rotateViewController());  // built with the editor's view
  }
  void tap(const std::shared_ptr<UIView>& v) {
    hostUI->tap(etest::centreInWindow(v));
    hostUI->wait(0.6);
  }
  // A pan that begins at `start` (window coordinates) and moves by `by`.
  void drag(CGPoint start, CGPoint by, CGPoint approach) {
    hostUI->touchDown(7, CGPointMake(start.x + approach.x, start.y + approach.y));
    hostUI->wait(0.02);
    hostUI->touchMove(7, start);
    hostUI->wait(0.02);
    hostUI->touchMove(7, CGPointMake(start.x + by.x, start.y + by.y));
    hostUI->wait(0.02);
    hostUI->touchUp(7, CGPointMake(start.x + by.x, start.y + by.y));
    hostUI->wait(0.05);
  }
  std::shared_ptr<SavingHost> host;
  UIImagePtr source;
};

// Smooth in both directions (no wrap), so a pixel tells where it came from.
UIImagePtr smoothPhoto(int w, int h) {
  auto cg = CGImage::create(w, h, true);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < w; ++x)
      row[x] = 0xFF000000u | (uint32_t(x * 255 / (w - 1)) << 16) | (uint32_t(y * 255 / (h - 1)) << 8) | 128u;
  }
  return UIImage::imageWithCGImage(cg, 1.0, UIImageOrientationUp);
}

}  // namespace

TEST_F(EditorCropRotate, ACroppedAndTurnedPhotoIsSavedWithThosePixels) {
  open(etest::gradient(800, 600));

  // Crop: 16:9 takes the full width and 168.75 of the 225 points, centred.
  tap(editor->cropButton());
  ASSERT_TRUE(waitUntil([&] { return app->window()->takesTouches(); }));
  auto crop = editor->cropViewController();
  EXPECT_FALSE(crop->view()->hidden());
  EXPECT_TRUE(editor->imageCanvas()->hidden());
  EXPECT_FLOAT_EQ(crop->imageScale(), 2);
  auto strip = crop->buttonsView();
  strip->setContentOffset(CGPointMake(340, 0));
  tap(crop->ratioButton(11));
  EXPECT_FLOAT_EQ(crop->ratio(), 0.5625f);
  tap(crop->doneButton());
  ASSERT_TRUE(waitUntil([&] { return crop->view()->hidden() && app->window()->takesTouches(); }));
  auto m = rcModel();
  EXPECT_FLOAT_EQ(m->cropPointY(), 28.125f);
  EXPECT_FLOAT_EQ(m->cropHeight(), 168.75f);
  EXPECT_TRUE(editor->needSave());
  EXPECT_EQ(editor->currentSelectedButtonTag(), EditorToolTagOneTap);
  EXPECT_EQ(editor->imageCanvas()->image()->CGImage()->width(), 600);
  EXPECT_EQ(editor->imageCanvas()->image()->CGImage()->height(), 338);

  // Rotate: a left turn carries the crop along.
  tap(editor->rotateButton());
  ASSERT_TRUE(waitUntil([&] { return app->window()->takesTouches(); }));
  auto rotate = editor->rotateViewController();
  EXPECT_FALSE(rotate->view()->hidden());
  EXPECT_NEAR(rotate->imageFrame().size.height, 168.75, 0.5);  // the cropped picture is shown
  tap(rotate->leftRorateButton());
  EXPECT_EQ(m->rorateOrientation(), 2);
  EXPECT_NEAR(m->cropPointX(), 28.125f, 1e-4);
  EXPECT_NEAR(m->cropPointY(), 0, 1e-4);
  EXPECT_FLOAT_EQ(m->cropWidth(), 168.75f);
  EXPECT_FLOAT_EQ(m->cropHeight(), 300);

  // Going on to another tool renders the turn into the preview.
  tap(editor->oneTapEnhanceButton());
  ASSERT_TRUE(waitUntil([&] { return rotate->view()->hidden() && app->window()->takesTouches(); }));
  EXPECT_EQ(editor->imageCanvas()->image()->CGImage()->width(), 338);
  EXPECT_EQ(editor->imageCanvas()->image()->CGImage()->height(), 600);

  // Save: the full-size picture turned left and cut to (75, 0, 450, 800) of the turned photo.
  editor->onReturn(nullptr);
  hostUI->wait(0.5);
  tap(editor->saveAlertView()->viewWithTag(102));
  ASSERT_TRUE(waitUntil([&] { return host->exits.load() == 1; }, 60));
  ASSERT_EQ(host->saved.size(), 1u);
  auto saved = host->saved[0]->fullImage();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->CGImage()->width(), 450);
  ASSERT_EQ(saved->CGImage()->height(), 800);
  // Turned left, saved (x, y) comes from source (799 - y, x + 75).
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {449, 0}, {0, 799}, {449, 799}, {200, 333}}) {
    const uint32_t got = saved->CGImage()->pixel(x, y), want = source->CGImage()->pixel(799 - y, x + 75);
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(int((got >> shift) & 255), int((want >> shift) & 255), 2) << x << "," << y << " shift " << shift;
  }
  EXPECT_EQ(host->saved[0]->metaData().get("PixelWidth")->doubleValue(), 450);
}

TEST_F(EditorCropRotate, AStraightenedCropIsSavedFromTheTurnedPicture) {
  open(smoothPhoto(800, 600));
  tap(editor->cropButton());
  ASSERT_TRUE(waitUntil([&] { return app->window()->takesTouches(); }));
  auto crop = editor->cropViewController();
  // The picture lies at (10, 95, 300, 225) in the tool, which lies 44 points down the screen.
  drag(CGPointMake(12, 97 + 44), CGPointMake(60, 45), CGPointMake(12, 0));
  drag(CGPointMake(308, 318 + 44), CGPointMake(-60, -45), CGPointMake(-12, 0));
  expectRect(crop->currentCropRect(), CGRectMake(70, 140, 180, 135), "centred");
  tap(crop->adjustModeButton());
  EXPECT_EQ(crop->sliderView()->alpha(), 1.0);
  crop->slider()->setValue(10);
  crop->adjustValueChange(crop->slider().get());
  crop->endAdjust(crop->slider().get());
  ASSERT_NEAR(rcModel()->angle(), 10 * M_PI / 180, 1e-6);
  tap(crop->doneButton());
  ASSERT_TRUE(waitUntil([&] { return crop->view()->hidden() && app->window()->takesTouches(); }));

  editor->onReturn(nullptr);
  hostUI->wait(0.5);
  tap(editor->saveAlertView()->viewWithTag(102));
  ASSERT_TRUE(waitUntil([&] { return host->exits.load() == 1; }, 60));
  ASSERT_EQ(host->saved.size(), 1u);
  auto saved = host->saved[0]->fullImage();
  ASSERT_TRUE(saved);
  // 180 x 135 points at 8/3 full pixels a point.
  EXPECT_NEAR(saved->CGImage()->width(), 480, 1);
  EXPECT_NEAR(saved->CGImage()->height(), 360, 1);
  // The crop is centred on the turned picture, so each saved pixel comes from the source turned
  // back by 10 degrees about both centres; every corner lies inside the photo (opaque).
  const double t = 10 * M_PI / 180, W = saved->CGImage()->width(), H = saved->CGImage()->height();
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {479, 0}, {0, 359}, {479, 359}, {240, 180}, {100, 300}}) {
    const double px = x + 0.5 - W / 2, py = y + 0.5 - H / 2;
    const double sx = px * std::cos(t) + py * std::sin(t) + 400, sy = -px * std::sin(t) + py * std::cos(t) + 300;
    const uint32_t got = saved->CGImage()->pixel(x, y);
    EXPECT_EQ(got >> 24, 255u) << x << "," << y;
    EXPECT_NEAR(double((got >> 16) & 255), sx * 255 / 799, 3) << x << "," << y;
    EXPECT_NEAR(double((got >> 8) & 255), sy * 255 / 599, 3) << x << "," << y;
  }
}

TEST(CropRotateInterface, BothScreenClassesLoadWithTheirLayoutAndPictures) {
  HeadlessHost host(CGSizeMake(320, 568), 1.0, true);
  struct Case {
    bool tall;
    double shadeHeight, areaHeight;
  };
  for (const Case c : {Case{true, 415, 399}, Case{false, 327, 313}}) {
    auto crop = std::make_shared<CropViewController>(CropViewController::nibNameForScreen(c.tall));
    ASSERT_TRUE(crop->view()) << c.tall;
    EXPECT_EQ(crop->shadowView()->frame().size.height, c.shadeHeight) << c.tall;
    EXPECT_EQ(crop->clipView()->frame().size.height, c.areaHeight) << c.tall;
    EXPECT_TRUE(crop->clipView()->clipsToBounds()) << c.tall;
    EXPECT_EQ(crop->buttonsView()->contentSize().width, 660) << c.tall;
    for (int t = 0; t < kCropRatioCount; ++t) {
      ASSERT_TRUE(crop->ratioButton(t)) << t;
      EXPECT_EQ(crop->ratioButton(t)->tag(), t);
      EXPECT_TRUE(crop->ratioButton(t)->imageForState(UIControlStateSelected)) << t;
    }
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(crop->circleImageView(i)->image() && crop->frameImageView(i)->image()) << i;
    EXPECT_TRUE(crop->freeCrop());
    // Shown, the screen marks free framing.
    host.window().addSubview(crop->view());
    EXPECT_TRUE(crop->ratioButton(0)->selected());
    crop->view()->removeFromSuperview();

    auto rotate = std::make_shared<RotateViewController>(RotateViewController::nibNameForScreen(c.tall));
    ASSERT_TRUE(rotate->view()) << c.tall;
    EXPECT_TRUE(rotate->leftRorateButton()->exclusiveTouch());
    EXPECT_EQ(rotate->rotateScrollView()->maximumZoomScale(), 2.0);
    EXPECT_EQ(rotate->showImageSize().width, 0);
  }
  for (const char* name : {"on_font_crop.png", "on_font_rotate.png"}) EXPECT_TRUE(UIImage::imageNamed(name)) << name;
  RunLoop::main().reset();
  UIApplication::sharedApplication().reset();
}

}  // namespace crop_rotate_test_cases
