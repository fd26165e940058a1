// Each model's render step on its own: defaults pass the picture through, the worked numbers, the
// caches, and the waiting overlays of the full-size render.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/editor/Algorithms/BAAlgorithm.h"
#include "app/editor/Algorithms/EditAlgorithm.h"
#include "app/editor/Algorithms/FXAlgorithm.h"
#include "app/editor/Algorithms/LDRAlgorithm.h"
#include "app/editor/Algorithms/WordsAlgorithm.h"
#include "app/editor/Models/AdjustModel.h"
#include "app/editor/Models/BigApertureModel.h"
#include "app/editor/Models/FXModel.h"
#include "app/editor/Models/OneTapEnhanceModel.h"
#include "app/editor/Models/RotateCropModel.h"
#include "app/editor/Models/WordsModel.h"
#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "editor_test_support.h"
#include "engine/colormap/PColorMapEx.h"
#include "platform/foundation/Bundle.h"

// Each file's helpers in a namespace of their own: the program is compiled as one combined source.
namespace models_test_cases {

using namespace etest;
using platform::UIImagePtr;

namespace {

// Collects the waiting overlays posted while it lives.
class Overlays {
 public:
  // The observer captures a raw this, so the object must stay in place and outlive the calls it
  // receives. Passing nullptr in the destructor takes it off again, so create one per test, before
  // the first render that could post.
  Overlays() {
    setEditorWaitingAlertObserver([this](const std::string& key) {
      std::lock_guard<std::mutex> lock(mutex_);
      keys_.push_back(key);
    });
  }
  // The observer goes first, so nothing that the run loop still executes can reach a
  // half-destroyed object. Running the pending work afterwards keeps overlays posted in this test
  // from spilling into the next one.
  ~Overlays() {
    setEditorWaitingAlertObserver(nullptr);
    platform::RunLoop::main().runPending();  // the posted overlays (no application here)
  }
  // Returns a copy made under the lock. The list is never emptied, so an expectation late in a
  // test covers every key posted since construction, including those that earlier calls should not
  // have posted.
  std::vector<std::string> keys() {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
  }

 private:
  // Guards keys_, since the observer may be called from a rendering thread while the test reads.
  std::mutex mutex_;
  std::vector<std::string> keys_;
};

using Keys = std::vector<std::string>;

}  // namespace

// The check relies on a lookup without an entry returning the key itself, so a text that differs
// from its key proves that an entry exists. An entry worded exactly like its key would fail here
// too.
TEST(EditorStrings, EveryWaitingTextIsInTheStringTable) {
  for (const char* key : {"Applying One Tap Enhance", "Applying FX", "Applying Rotate and Crop", "Applying Big Aperture",
                          "Applying Adjust", "Applying Border", "Applying Words"})
    EXPECT_NE(platform::NSLocalizedString(key), key) << key;
}

// ---- one-tap ---------------------------------------------------------------------------------

TEST(OneTapEnhanceModel, OffPassesTheUprightPictureWithoutTheEngine) {
  auto m = std::make_shared<OneTapEnhanceModel>();
  EXPECT_EQ(m->oneTapEnhanceValue(), -1.0f);
  UIImagePtr p = gradient(20, 10);
  // EXPECT_EQ on two picture pointers compares identity, so this demands the very same object and
  // not merely equal pixels. The other pass-through tests use the same check.
  EXPECT_EQ(m->algorithmBlock(-1.0f, p), p) << "already upright at scale 1";
  // A turned scale-2 picture comes out upright at scale 1 with all its pixels.
  UIImagePtr turned = platform::UIImage::imageWithCGImage(p->CGImage(), 2.0, platform::UIImageOrientationRight);
  // The 20 x 10 bitmap with orientation Right must come out as a 10 x 20 bitmap. At scale 1 every
  // stored pixel counts as one point, so nothing is lost by dropping the scale of 2.
  UIImagePtr u = m->algorithmBlock(-1.0f, turned);
  EXPECT_EQ(u->imageOrientation(), platform::UIImageOrientationUp);
  EXPECT_EQ(u->scale(), 1.0);
  EXPECT_EQ(u->CGImage()->width(), 10);
  EXPECT_EQ(u->CGImage()->height(), 20);
  EXPECT_EQ(maxDiff(u, platform::UIImage::imageWithCGImage(platform::orientedCGImage(*turned))), 0);
}

// The picture for strength 20 is the reference for 50 and 90 as well: at this step the value only
// decides between off (-1) and on.
TEST(OneTapEnhanceModel, EveryStrengthGivesTheOnePicture) {
  Overlays overlays;
  auto m = std::make_shared<OneTapEnhanceModel>();
  UIImagePtr p = gradient(32, 24, 1.0, platform::UIImageOrientationUp, 2);
  UIImagePtr want = LDRAlgorithm::LDR(p, 20);
  for (float v : {20.0f, 50.0f, 90.0f}) EXPECT_EQ(maxDiff(m->algorithmBlock(v, p), want), 0) << v;
  // Nothing is posted until setBFullImage(true), although three real renders have already run.
  EXPECT_TRUE(overlays.keys().empty());
  m->setBFullImage(true);
  m->algorithmBlock(50.0f, p);
  m->algorithmBlock(-1.0f, p);
  // Two full-size calls but one key: the call with -1 passes the picture through and must stay
  // silent.
  EXPECT_EQ(overlays.keys(), Keys{"Applying One Tap Enhance"});
}

// ---- effect and border -----------------------------------------------------------------------

TEST(FXModel, NoEffectPassesTheInputAtEveryStrengthAndSize) {
  Overlays overlays;
  auto m = std::make_shared<FXModel>();
  EXPECT_EQ(m->fxIDValue(), -1);
  EXPECT_EQ(m->fxBlendValue(), 100);
  UIImagePtr p = gradient(16, 16);
  // With effect -1 the strength must not matter. A blend of 40 could otherwise try to mix with a
  // cached effect picture that was never made.
  for (bool full : {false, true})
    for (int blend : {100, 40}) EXPECT_EQ(m->fxAlgorithmBlock(full, -1, blend, p), p);
  EXPECT_TRUE(overlays.keys().empty());
}

// A render at 100 leaves the pure effect picture in tempImage. Lower strengths mix that picture
// with the input, so moving the strength slider does not run the effect again.
TEST(FXModel, StrengthBelowHundredMixesTheCachedEffectPicture) {
  auto m = std::make_shared<FXModel>();
  UIImagePtr p = gradient(40, 30);
  UIImagePtr full = m->fxAlgorithmBlock(false, 0, 100, p);
  // Holding the pointer keeps the cached picture alive, so the identity check at the end cannot be
  // fooled by a new picture allocated at the same address.
  UIImagePtr cache = m->tempImage();
  ASSERT_TRUE(cache);
  EXPECT_EQ(maxDiff(full, FXAlgorithm::onFX(0, p, "", "", "m")), 0);
  UIImagePtr at40 = m->fxAlgorithmBlock(false, 0, 40, p);
  // The same result is checked two ways: mixed from the cache, and rendered by the one-call
  // bridge. They must agree to the pixel, or previews would differ from full-size renders at the
  // same strength.
  EXPECT_EQ(maxDiff(at40, FXAlgorithm::onBlend(40, cache, p)), 0);
  EXPECT_EQ(maxDiff(at40, FXAlgorithm::onFXBlend(40, 0, p, "", "", "m")), 0);
  m->fxAlgorithmBlock(false, 0, 70, p);
  EXPECT_EQ(m->tempImage(), cache) << "the same input reuses the cache";
}

// Changing one-tap while an effect is at 40 % used to mix the old effect picture into the new input.
TEST(FXModel, StaleEffectCacheIsRebuiltForANewInput) {
  // Both pictures are 40 x 30 and differ only in content, so a cache check that compared sizes
  // would wrongly accept the old effect picture. The cache has to be tied to the input picture
  // itself.
  auto m = std::make_shared<FXModel>();
  UIImagePtr before = gradient(40, 30, 1.0, platform::UIImageOrientationUp, 3);
  UIImagePtr after = gradient(40, 30, 1.0, platform::UIImageOrientationUp, 5);
  m->fxAlgorithmBlock(false, 0, 100, before);
  m->fxAlgorithmBlock(false, 0, 40, before);
  UIImagePtr got = m->fxAlgorithmBlock(false, 0, 40, after);
  EXPECT_EQ(maxDiff(got, FXAlgorithm::onFXBlend(40, 0, after, "", "", "m")), 0);
  // After the rebuild the new cache must hold for the next strength on the same input, otherwise
  // each slider step would pay for the effect again.
  UIImagePtr rebuilt = m->tempImage();
  m->fxAlgorithmBlock(false, 0, 30, after);
  EXPECT_EQ(m->tempImage(), rebuilt);
  // Another effect on the same input is not mixed from the first one's picture either.
  EXPECT_EQ(maxDiff(m->fxAlgorithmBlock(false, 7, 40, after), FXAlgorithm::onFXBlend(40, 7, after, "", "", "m")), 0);
}

// The full-size path blends in one call and does not mix from the preview cache, whose 40 x 30
// picture would not fit the 80 x 60 input. It also releases that cache.
TEST(FXModel, FullSizeRenderAnnouncesItselfAndDropsTheCache) {
  Overlays overlays;
  auto m = std::make_shared<FXModel>();
  UIImagePtr p = gradient(40, 30);
  m->fxAlgorithmBlock(false, 0, 100, p);
  ASSERT_TRUE(m->tempImage());
  UIImagePtr big = gradient(80, 60);
  EXPECT_EQ(maxDiff(m->fxAlgorithmBlock(true, 0, 40, big), FXAlgorithm::onFXBlend(40, 0, big, "", "", "m")), 0);
  EXPECT_FALSE(m->tempImage());
  EXPECT_EQ(overlays.keys(), Keys{"Applying FX"});
  // The next preview below 100 renders the effect afresh.
  EXPECT_EQ(maxDiff(m->fxAlgorithmBlock(false, 0, 40, p), FXAlgorithm::onFXBlend(40, 0, p, "", "", "m")), 0);
  // Clearing must reset both the effect id and the cached picture. A leftover cache would keep the
  // previous picture in memory.
  m->clearModel();
  EXPECT_EQ(m->fxIDValue(), -1);
  EXPECT_FALSE(m->tempImage());
}

// A border is drawn by the same bridge as the effects, with effect id -1 and the specification as
// third argument. The empty specification never reaches it, in preview or at full size.
TEST(BorderModel, EmptySpecificationPassesTheInputWithoutOverlay) {
  Overlays overlays;
  auto m = std::make_shared<BorderModel>();
  UIImagePtr p = gradient(50, 40);
  EXPECT_EQ(m->borderAlgorithmBlock("", p), p);
  m->setBFullImage(true);
  EXPECT_EQ(m->borderAlgorithmBlock("", p), p);
  EXPECT_TRUE(overlays.keys().empty());
  UIImagePtr framed = m->borderAlgorithmBlock("1,0.05,F33.png", p);
  EXPECT_EQ(maxDiff(framed, FXAlgorithm::onFX(-1, p, "1,0.05,F33.png", "", "m")), 0);
  // Exactly one key: the full-size call with an empty specification added none, the one with a
  // real border did.
  EXPECT_EQ(overlays.keys(), Keys{"Applying Border"});
}

// ---- adjust ----------------------------------------------------------------------------------

TEST(AdjustModel, WithoutAdjustmentTheInputPasses) {
  // The values 50 and 30 are set on purpose while hasAdjust stays unset: that flag alone decides
  // whether the step works, whatever the sliders hold.
  auto m = std::make_shared<AdjustModel>();
  m->setLightValue(50);
  m->setDetailValue(30);
  UIImagePtr p = gradient(20, 20);
  for (bool internal : {false, true}) EXPECT_EQ(m->adjustAlgorithmBlock(p, internal), p);
}

// hasAdjust with untouched sliders is not a no-op. The expected picture is built from direct
// engine calls instead of EditAlgorithm, so the test also pins how the bridge turns the defaults
// into engine arguments.
TEST(AdjustModel, DefaultsStillApplyLensFalloffAndWhiteBalanceButNoSmoothing) {
  auto m = std::make_shared<AdjustModel>();
  m->setHasAdjust(true);
  UIImagePtr p = gradient(60, 40);
  // The engine calls the defaults ask for, made directly.
  auto e = engine(p);
  ColorMap* map = ptNewColorMap();
  ptLensCorrection(map, -100, 150);
  ptWhiteBalanceSP(map, 6504.0, 1.0);
  // The map is applied in place, with e as both source and destination. The colour map is a raw
  // pointer and has to be deleted by hand, while e releases its image itself.
  ptApplyMap(e.get(), nullptr, e.get(), map, nullptr, nullptr);
  ptDeleteColorMap(map);
  UIImagePtr got = m->adjustAlgorithmBlock(p, false);
  EXPECT_TRUE(sameAsEngine(got, e.get()));
  // Keeps the comparison above from passing trivially: if neither path changed a pixel, the two
  // would also match.
  EXPECT_GT(maxDiff(got, p), 0) << "the falloff darkens the corners";
}

// The radius steps up at 1800 and again at 3600, and both limits belong to the larger radius: 1799
// gives 2, 1800 gives 4, 3599 gives 4, 3600 gives 6.
TEST(AdjustModel, FullSizeSmoothingRadiusBySize) {
  struct {
    double side;
    float radius;
  } cases[] = {{600, 2}, {1600, 2}, {1799, 2}, {1800, 4}, {3264, 4}, {3599, 4}, {3600, 6}, {4000, 6}};
  for (auto c : cases) EXPECT_EQ(AdjustModel::fullImageSmoothRadius(c.side), c.radius) << c.side;

  Overlays overlays;
  auto m = std::make_shared<AdjustModel>();
  m->setHasAdjust(true);
  m->setDetailValue(-40);
  m->setBFullImage(true);
  // The picture is 1900 x 20, so radius 4 comes out only if the longer side is used. The short
  // side of 20 would give 2.
  UIImagePtr p = gradient(1900, 20, 1.0, platform::UIImageOrientationUp, 7);
  UIImagePtr want = EditAlgorithm::onEdit(p, 0, 0, 0, -100, 150, 4500, 1, 0, 0, -40, 4.0f);
  EXPECT_EQ(maxDiff(m->adjustAlgorithmBlock(p, false), want), 0);
  EXPECT_EQ(overlays.keys(), Keys{"Applying Adjust"});
}

// Adjust has two halves, colour mapping and smoothing. While one slider moves, the half it does
// not affect is kept in tmpImage and only the other is recomputed. The order of the halves
// therefore depends on the slider being moved.
TEST(AdjustModel, ToolCacheKeepsTheHalfTheMovingSliderDoesNotChange) {
  auto m = std::make_shared<AdjustModel>();
  UIImagePtr p = gradient(40, 40, 1.0, platform::UIImageOrientationUp, 6);
  m->setHasAdjust(true);
  m->setLightValue(20);
  m->setDetailValue(50);
  // The detail slider moves: the cache is the colour-mapped input.
  m->setWillAdjustSmooth(true);
  UIImagePtr got = m->adjustAlgorithmBlock(p, true);
  UIImagePtr mapped = EditAlgorithm::onEdit(p, 20, 0, 0, -100, 150, 4500, 1, 0, 0);
  EXPECT_EQ(maxDiff(m->tmpImage(), mapped), 0);
  // Detail 50 is applied to the mapped picture, not to p, with the preview radius of 2.
  EXPECT_EQ(maxDiff(got, EditAlgorithm::onEdit(mapped, 50, 2.0f)), 0);
  UIImagePtr cache = m->tmpImage();
  // Only the smoothing half changes here, so the colour-mapped cache stays valid and must remain
  // the same object.
  m->setDetailValue(60);
  m->adjustAlgorithmBlock(p, true);
  EXPECT_EQ(m->tmpImage(), cache) << "another detail step reuses it";
  // Then the shadows slider: the cache is dropped once and made from the smoothed input.
  m->setWillAdjustSmooth(false);
  m->setShadowsValue(30);
  got = m->adjustAlgorithmBlock(p, true);
  // The new cache uses detail 60, the value set last, and is made from p. Building it from the
  // earlier colour-mapped cache would apply the mapping twice.
  UIImagePtr smoothed = EditAlgorithm::onEdit(p, 60, 2.0f);
  EXPECT_EQ(maxDiff(m->tmpImage(), smoothed), 0);
  EXPECT_EQ(maxDiff(got, EditAlgorithm::onEdit(smoothed, 20, 0, 0, -100, 150, 4500, 1, 0, 30)), 0);
  cache = m->tmpImage();
  m->setShadowsValue(35);
  m->adjustAlgorithmBlock(p, true);
  EXPECT_EQ(m->tmpImage(), cache);
  // A preview from another tool, or clearing, empties it.
  m->adjustAlgorithmBlock(p, false);
  EXPECT_FALSE(m->tmpImage());
}

// Adjust, then crop and straighten, then back to adjust: the cache belonged to the unstraightened
// picture and used to put it back on screen.
TEST(AdjustModel, StaleToolCacheIsRebuiltForANewInput) {
  auto m = std::make_shared<AdjustModel>();
  m->setHasAdjust(true);
  m->setLightValue(25);
  m->setDetailValue(40);
  UIImagePtr before = gradient(40, 30);
  UIImagePtr straightened = UIImageSizeAdditional::rotateImage(before, 0.1f);
  // This first call fills the cache from the unrotated picture. The second call passes a different
  // input with no setting changed, so only a comparison of inputs can tell that the cache is out
  // of date.
  m->adjustAlgorithmBlock(before, true);
  UIImagePtr got = m->adjustAlgorithmBlock(straightened, true);
  // setWillAdjustSmooth is not called here, and the expected picture is smoothed first and mapped
  // second, so the test runs the cache in its default mode.
  UIImagePtr smoothed = EditAlgorithm::onEdit(straightened, 40, 2.0f);
  EXPECT_EQ(maxDiff(got, EditAlgorithm::onEdit(smoothed, 25, 0, 0, -100, 150, 4500, 1, 0, 0)), 0);
  EXPECT_EQ(got->size().width, straightened->size().width);
}

// ---- big aperture ----------------------------------------------------------------------------

TEST(BigApertureModel, NoStrengthPassesTheInputWhateverTheShape) {
  // A new model has no strength, which is held as -1. Shape and size must not matter then, and
  // full size must not post an overlay for a step that does nothing.
  Overlays overlays;
  auto m = std::make_shared<BigApertureModel>();
  UIImagePtr p = gradient(30, 30);
  for (bool circle : {true, false}) {
    m->setIsCircleForModel(circle);
    for (bool full : {false, true}) {
      m->setBFullImage(full);
      EXPECT_EQ(m->bigApertureAlgorithmBlock(p), p);
    }
  }
  EXPECT_TRUE(overlays.keys().empty());
}

// Geometry set in the tool's coordinates is multiplied by the scale. The radii start from 40 and
// 80 and take a further factor of 1.5: at scale 2 that gives 40 x 2 x 1.5 = 120 and 80 x 2 x 1.5 =
// 240.
TEST(BigApertureModel, GeometryIsScaledAndRadiiTakeOneAndAHalf) {
  BigApertureModel::Settings s;
  s.shiftAmount = 3;
  s.circleCenterX = 100;
  s.circleCenterY = 150;
  auto c = BigApertureModel::blurCallFor(s, 2.0f);
  EXPECT_TRUE(c.circle);
  EXPECT_EQ(c.cx, 200);
  EXPECT_EQ(c.cy, 300);
  EXPECT_EQ(c.radius1, 120);
  EXPECT_EQ(c.radius2, 240);
  // Halves go to the even integer: 5 x 0.5 = 2.5 -> 2, 7 x 0.5 = 3.5 -> 4; 40 x 0.25 x 1.5 = 15.
  s.isCircleForModel = false;
  // The second point shows the same rounding: 9 x 0.5 = 4.5 goes to 4 and 11 x 0.5 = 5.5 goes to
  // 6. Rounding halves upward would give 5 for the first.
  s.point1x = 5, s.point1y = 7, s.point2x = 9, s.point2y = 11;
  c = BigApertureModel::blurCallFor(s, 0.5f);
  EXPECT_FALSE(c.circle);
  EXPECT_EQ(c.p1x, 2);
  EXPECT_EQ(c.p1y, 4);
  EXPECT_EQ(c.p2x, 4);
  EXPECT_EQ(c.p2y, 6);
  // At scale 0.5 the radii are 40 x 0.5 x 1.5 = 30 and 80 x 0.5 x 1.5 = 60.
  EXPECT_EQ(c.radius1, 30);
  EXPECT_EQ(c.radius2, 60);
}

// The full-size flag selects which of the two stored scales is used. Centre (20, 15) stays as it
// is at scale 1 and becomes (40, 30) at scale 2, and the radii double from 60 and 120 to 120 and
// 240.
TEST(BigApertureModel, RendersWithThePreviewOrTheFullScale) {
  Overlays overlays;
  auto m = std::make_shared<BigApertureModel>();
  m->setShiftAmount(2.5f);
  m->setCircleCenterX(20);
  m->setCircleCenterY(15);
  m->setPreviewTypeScale(1.0f);
  m->setFullTypeScale(2.0f);
  UIImagePtr small = gradient(60, 45, 1.0, platform::UIImageOrientationUp, 4);
  UIImagePtr big = gradient(120, 90, 1.0, platform::UIImageOrientationUp, 2);
  EXPECT_EQ(maxDiff(m->bigApertureAlgorithmBlock(small), BAAlgorithm::circleBlurImage(small, 2.5f, 20, 15, 60, 120)), 0);
  m->setBFullImage(true);
  EXPECT_EQ(maxDiff(m->bigApertureAlgorithmBlock(big), BAAlgorithm::circleBlurImage(big, 2.5f, 40, 30, 120, 240)), 0);
  EXPECT_EQ(overlays.keys(), Keys{"Applying Big Aperture"});
  // Clearing switches the effect off through the strength alone. Centre and scales survive, so
  // code that needs fresh geometry has to set it itself.
  m->clearModel();
  EXPECT_EQ(m->shiftAmount(), -1.0f);
  EXPECT_EQ(m->circleCenterX(), 20) << "the centre stays";
  EXPECT_EQ(m->fullTypeScale(), 2.0f);
}

// ---- rotate and crop -------------------------------------------------------------------------

TEST(RotateCropModel, DefaultsPassTheInputAndKeepItAsTheRotatedPicture) {
  auto m = std::make_shared<RotateCropModel>();
  UIImagePtr p = gradient(40, 30);
  EXPECT_EQ(m->cropRorateBlock(p, false), p);
  // The rotated picture is stored even when nothing is turned, so a reader of rotateImage gets a
  // picture after any run of the step.
  EXPECT_EQ(m->rotateImage(), p);
}

TEST(RotateCropModel, CropRectangleAtPreviewAndFullScale) {
  Overlays overlays;
  auto m = std::make_shared<RotateCropModel>();
  m->setCropPointX(100), m->setCropPointY(40), m->setCropWidth(400), m->setCropHeight(300);
  m->setCropScale(0.5f);
  m->setCropFullScale(2.0f);
  UIImagePtr preview = gradient(300, 200);
  UIImagePtr got = m->cropRorateBlock(preview, false);
  // The sizes are asserted and not merely expected, because the pixel reads below would leave the
  // picture if it were smaller.
  ASSERT_EQ(got->size().width, 200);
  ASSERT_EQ(got->size().height, 150);
  EXPECT_EQ(pixel(got, 0, 0), pixel(preview, 50, 20));
  // The last pixel pins the far corner: 50 + 199 = 249 and 20 + 149 = 169. An origin or size wrong
  // by one pixel shows up here.
  EXPECT_EQ(pixel(got, 199, 149), pixel(preview, 249, 169));
  EXPECT_TRUE(overlays.keys().empty());
  UIImagePtr full = gradient(1100, 700);
  got = m->cropRorateBlock(full, true);
  ASSERT_EQ(got->size().width, 800);
  ASSERT_EQ(got->size().height, 600);
  EXPECT_EQ(pixel(got, 0, 0), pixel(full, 200, 80));
  EXPECT_EQ(pixel(got, 799, 599), pixel(full, 999, 679));
  EXPECT_EQ(overlays.keys(), Keys{"Applying Rotate and Crop"});
}

// A rectangle less than one pixel short of the picture (99.5 x 79.2 in 100 x 80) or larger than it
// leaves the size alone. One clearly shorter side, 50 of 80, is enough to crop.
TEST(RotateCropModel, RectanglesCoveringThePictureCropNothing) {
  auto m = std::make_shared<RotateCropModel>();
  UIImagePtr p = gradient(100, 80);
  struct {
    float w, h;
    int outW, outH;
  } cases[] = {{99.5f, 79.2f, 100, 80}, {120, 90, 100, 80}, {100, 50, 100, 50}};
  for (auto c : cases) {
    m->setCropWidth(c.w);
    m->setCropHeight(c.h);
    UIImagePtr got = m->cropRorateBlock(p, false);
    EXPECT_EQ(int(got->size().width), c.outW) << c.w;
    EXPECT_EQ(int(got->size().height), c.outH) << c.h;
  }
}

// The step first makes the quarter turn, then applies the small angle. rotateImage keeps the
// picture between the two, so it holds the turn but not the angle.
TEST(RotateCropModel, TurnAndAngleAtFullSizeShowNoCropOverlay) {
  Overlays overlays;
  auto m = std::make_shared<RotateCropModel>();
  m->setRorateOrientation(platform::UIImageOrientationRight);
  m->setAngle(0.2f);
  UIImagePtr p = gradient(60, 40);
  UIImagePtr got = m->cropRorateBlock(p, true);
  UIImagePtr turned = UIImageSizeAdditional::rotate(platform::UIImageOrientationRight, p);
  EXPECT_EQ(maxDiff(m->rotateImage(), turned), 0);
  EXPECT_EQ(maxDiff(got, UIImageSizeAdditional::rotateImage(turned, 0.2f)), 0);
  // The overlay belongs to the crop itself: a full-size run that only turns and straightens stays
  // silent.
  EXPECT_TRUE(overlays.keys().empty());
  m->clearModel();
  EXPECT_EQ(m->rorateOrientation(), 0);
  EXPECT_EQ(m->angle(), 0.0f);
  EXPECT_FALSE(m->rotateImage());
}

// ---- words -----------------------------------------------------------------------------------

namespace {
// The record keeps its geometry as strings, so the helper formats the rectangle, centre and
// transform the way the model will parse them. The image is taken by value and moved into the
// record.
WordsStickerRecord sticker(UIImagePtr image, platform::CGRect rect, platform::CGPoint centre,
                           platform::CGAffineTransform t = platform::CGAffineTransformIdentity) {
  WordsStickerRecord r;
  r.imageRect = platform::NSStringFromCGRect(rect);
  r.imageCenter = platform::NSStringFromCGPoint(centre);
  r.image = std::move(image);
  r.wordsViewTransform = platform::NSStringFromCGAffineTransform(t);
  return r;
}
}  // namespace

TEST(WordsModel, NoStickersPassTheInputWithoutOverlay) {
  Overlays overlays;
  auto m = std::make_shared<WordsModel>();
  UIImagePtr p = gradient(30, 30);
  // The first call runs before any list was set, the next ones with an empty list. Both states
  // must count as having no stickers.
  EXPECT_EQ(m->wordsAlgorithmBlock(p, true), p);
  m->setImageAndWordsArray(WordsStickerList{});
  EXPECT_EQ(m->wordsAlgorithmBlock(p, true), p);
  EXPECT_EQ(m->wordsAlgorithmBlock(p, false), p);
  EXPECT_TRUE(overlays.keys().empty());
}

// The sticker bitmap is 30 x 30 but its rectangle is 10 x 10, and the rectangle decides the drawn
// size. At scale 1, centre (20, 30) covers x 15 to 25 and y 25 to 35, so (16, 26) is red and (26,
// 30) stays white.
TEST(WordsModel, StickersArePlacedByCentreAndSizeTimesTheScale) {
  Overlays overlays;
  auto m = std::make_shared<WordsModel>();
  UIImagePtr p = flat(200, 200, 255, 255, 255);
  m->setPreviewTypeScale(1.0f);
  m->setFullTypeScale(2.0f);
  m->setImageAndWordsArray(WordsStickerList{sticker(flat(30, 30, 255, 0, 0), platform::CGRectMake(0, 0, 10, 10),
                                                    platform::CGPointMake(20, 30))});
  UIImagePtr preview = m->wordsAlgorithmBlock(flat(100, 100, 255, 255, 255), false);
  EXPECT_EQ(pixel(preview, 20, 30), 0xFFFF0000u);
  EXPECT_EQ(pixel(preview, 16, 26), 0xFFFF0000u);
  EXPECT_EQ(pixel(preview, 26, 30), 0xFFFFFFFFu);
  m->setBFullImage(true);
  // At scale 2 the centre moves to (40, 60) and the side becomes 20, covering x 30 to 50 and y 50
  // to 70. The probes sit just inside two corners and just outside the right and lower edges.
  UIImagePtr full = m->wordsAlgorithmBlock(p, true);
  EXPECT_EQ(pixel(full, 40, 60), 0xFFFF0000u);
  EXPECT_EQ(pixel(full, 31, 51), 0xFFFF0000u);
  EXPECT_EQ(pixel(full, 48, 68), 0xFFFF0000u);
  EXPECT_EQ(pixel(full, 52, 60), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(full, 40, 72), 0xFFFFFFFFu);
  EXPECT_EQ(overlays.keys(), Keys{"Applying Words"});
}

TEST(WordsAlgorithm, MirrorAndOrderOfStickers) {
  // Left half red, right half blue.
  auto cg = platform::CGImage::create(20, 10, true);
  // Pixels are written as whole 32-bit words with alpha in the top byte, then red, green and blue,
  // the same layout that the pixel checks compare against.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) reinterpret_cast<uint32_t*>(cg->row(y))[x] = x < 10 ? 0xFFFF0000u : 0xFF0000FFu;
  UIImagePtr halves = platform::UIImage::imageWithCGImage(cg);
  UIImagePtr base = flat(100, 60, 255, 255, 255);
  UIImagePtr plain = WordsAlgorithm::obtainResultImage(
      base, 1.0f, {sticker(halves, platform::CGRectMake(0, 0, 20, 10), platform::CGPointMake(50, 30))});
  EXPECT_EQ(pixel(plain, 45, 30), 0xFFFF0000u);
  EXPECT_EQ(pixel(plain, 55, 30), 0xFF0000FFu);
  // The flip is about the sticker's own centre, so it still covers x 40 to 60 and only the two
  // halves change places.
  UIImagePtr mirrored = WordsAlgorithm::obtainResultImage(
      base, 1.0f,
      {sticker(halves, platform::CGRectMake(0, 0, 20, 10), platform::CGPointMake(50, 30),
               platform::CGAffineTransformMakeScale(-1, 1))});
  EXPECT_EQ(pixel(mirrored, 45, 30), 0xFF0000FFu);
  EXPECT_EQ(pixel(mirrored, 55, 30), 0xFFFF0000u);
  // A later sticker covers an earlier one.
  UIImagePtr layered = WordsAlgorithm::obtainResultImage(
      base, 1.0f,
      {sticker(flat(10, 10, 255, 0, 0), platform::CGRectMake(0, 0, 10, 10), platform::CGPointMake(30, 30)),
       sticker(flat(10, 10, 0, 255, 0), platform::CGRectMake(0, 0, 10, 10), platform::CGPointMake(34, 30))});
  // The red sticker covers x 25 to 35 and the green one 29 to 39. So 27 is red alone, 32 lies in
  // the overlap and must be green, and 38 is green alone.
  EXPECT_EQ(pixel(layered, 27, 30), 0xFFFF0000u);
  EXPECT_EQ(pixel(layered, 32, 30), 0xFF00FF00u);
  EXPECT_EQ(pixel(layered, 38, 30), 0xFF00FF00u);
}

}  // namespace models_test_cases
