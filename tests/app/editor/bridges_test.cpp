// Each engine bridge against the engine called directly on the same small gradient: channel order,
// premultiplication, orientation and scale faults all change bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/editor/Algorithms/BAAlgorithm.h"
#include "app/editor/Algorithms/EditAlgorithm.h"
#include "app/editor/Algorithms/FXAlgorithm.h"
#include "app/editor/Algorithms/LDRAlgorithm.h"
#include "editor_test_support.h"
#include "engine/colormap/PColorMapEx.h"
#include "engine/effects/tiltshift.h"
#include "engine/hdr/iphone_engine.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Context.h"

// Each file's helpers in a namespace of their own: the program is compiled as one combined source.
namespace bridges_test_cases {

using namespace etest;
using platform::UIImagePtr;

namespace {

// The effect engine's own call as the effect bridge should make it.
editor::IplImageHandle directFX(const UIImagePtr& p, int id, const char* frame, bool small) {
  // Source and destination are the same image, so the effect replaces the input in e. A caller
  // that also needs the unchanged input makes a second image with engine(p).
  auto e = engine(p);
  // This byte tells the resource loader which picture set to use: 0 for the m_ files, 1 for the s_
  // files, as the loader test below checks.
  unsigned char flag = small ? 1 : 0;
  fx(e.get(), e.get(), id, nullptr, frame, readFXResourceSample, nullptr, &flag);
  return e;
}

// Writes the mix over effect and leaves the result there. The map is given 100 - blend, so a blend
// of 40 passes 60. The map is created and deleted here, so nothing outlives the call.
void directBlend(IplImage* effect, const IplImage* input, int blend) {
  ColorMap* m = ptNewColorMap();
  ptBlend(m, 100 - blend);
  ptApplyMap(effect, input, effect, m, nullptr, nullptr);
  ptDeleteColorMap(m);
}

}  // namespace

TEST(FXAlgorithm, EffectsMatchTheEngineByteForByte) {
  UIImagePtr p = gradient(48, 36);
  // A colour look, a texture look and a look past the table (no script: the input).
  for (int id : {0, 7, 60, 200, -1}) {
    SCOPED_TRACE(id);
    auto want = directFX(p, id, nullptr, false);
    UIImagePtr got = FXAlgorithm::onFX(id, p, "", "", "m");
    ASSERT_TRUE(got);
    EXPECT_TRUE(sameAsEngine(got, want.get()));
  }
  // Without an effect or a frame the bridge must return the input's pixels exactly, which also
  // shows that the conversion to the engine's layout and back loses nothing.
  EXPECT_EQ(maxDiff(FXAlgorithm::onFX(-1, p, "", "", "m"), p), 0);
}

// Builds the reference in two steps, effect first and mix second, and expects onFXBlend to reach
// the same bytes in one call.
TEST(FXAlgorithm, BlendsMixTheEffectWithItsInput) {
  UIImagePtr p = gradient(40, 30);
  for (int blend : {0, 40, 100}) {
    SCOPED_TRACE(blend);
    auto effect = directFX(p, 0, nullptr, false);
    auto input = engine(p);
    // At 100 the effect stands alone, so the reference skips the map and the bridge must give the
    // plain effect.
    if (blend != 100) directBlend(effect.get(), input.get(), blend);
    EXPECT_TRUE(sameAsEngine(FXAlgorithm::onFXBlend(blend, 0, p, "", "", "m"), effect.get()));
  }
  // onBlend mixes two given pictures; pictures of another size are not mixed.
  UIImagePtr effect = FXAlgorithm::onFX(0, p, "", "", "m");
  // Both pictures are converted afresh because directBlend overwrites its first argument. The
  // bridge still gets the untouched effect and p.
  auto E = engine(effect);
  auto P = engine(p);
  directBlend(E.get(), P.get(), 40);
  EXPECT_TRUE(sameAsEngine(FXAlgorithm::onBlend(40, effect, p), E.get()));
  // A 20 x 10 picture cannot be mixed with a 40 x 30 effect, so the effect comes back unchanged.
  EXPECT_EQ(maxDiff(FXAlgorithm::onBlend(40, effect, gradient(20, 10)), effect), 0);
}

// Effect -1 leaves the picture as it is, so a difference from p can only come from the frame. That
// check matters because two results that both lacked the frame would still match each other.
TEST(FXAlgorithm, FramesMatchTheEngineAndLoadTheFullSizePictures) {
  UIImagePtr p = gradient(64, 48);
  for (const char* spec : {"1,0.05,F33.png", "3,0.07,FF20", "5,0.09,0,100,0,FF25_a"}) {
    SCOPED_TRACE(spec);
    auto want = directFX(p, -1, spec, false);
    UIImagePtr got = FXAlgorithm::onFX(-1, p, spec, "", "m");
    EXPECT_TRUE(sameAsEngine(got, want.get()));
    EXPECT_GT(maxDiff(got, p), 0) << "the frame was drawn";
  }
}

// The same name is asked for with both flag values. The expected widths are read from the files
// themselves, so the test holds no fixed picture sizes.
TEST(FXAlgorithm, LoaderLooksUpMOrSPicturesByTheFlagBit) {
  unsigned char full = 0, small = 1;
  editor::IplImageHandle m(readFXResourceSample(EffectTypeFrame, "F33.png", &full));
  editor::IplImageHandle s(readFXResourceSample(EffectTypeTexture, "F33.png", &small));
  ASSERT_TRUE(m);
  ASSERT_TRUE(s);
  auto fileSize = [](const char* name) {
    auto path = platform::NSBundle::mainBundle().pathForResource(name, "");
    auto pic = path ? platform::UIImage::imageWithContentsOfFile(*path) : nullptr;
    // A missing file gives a width of 0, so the comparison below fails instead of reading through
    // a null picture.
    return pic ? pic->size() : platform::CGSizeMake(0, 0);
  };
  EXPECT_EQ(m->width, int(fileSize("m_F33.png").width));
  EXPECT_EQ(s->width, int(fileSize("s_F33.png").width));
  EXPECT_NE(m->width, s->width);
  EXPECT_EQ(m->nChannels, 4);
  // Every load is a picture of its own (the engine releases and may draw into it).
  editor::IplImageHandle again(readFXResourceSample(EffectTypeFrame, "F33.png", &full));
  ASSERT_TRUE(again);
  EXPECT_NE(again->imageData, m->imageData);
  EXPECT_EQ(std::memcmp(again->imageData, m->imageData, size_t(m->imageSize)), 0);
  // Wiping the first picture and loading once more shows whether loads share pixels. If the loader
  // handed out stored pixels, the third picture would come back blank and differ from the second.
  std::memset(m->imageData, 0, size_t(m->imageSize));
  editor::IplImageHandle third(readFXResourceSample(EffectTypeFrame, "F33.png", &full));
  EXPECT_EQ(std::memcmp(again->imageData, third->imageData, size_t(m->imageSize)), 0);
  // Names without a picture give none, not an empty image.
  EXPECT_EQ(readFXResourceSample(EffectTypeTexture, "no_such_picture.png", &full), nullptr);
  EXPECT_EQ(readFXResourceSample(EffectTypeTexture, nullptr, &full), nullptr);
}

// The reference puts all the adjustments into one colour map, applies it once and then smooths.
// The bridge is compared after each stage, so a failure shows whether the map or the smoothing is
// at fault.
TEST(EditAlgorithm, ColourMapAndSmoothingMatchTheEngine) {
  UIImagePtr p = gradient(50, 40);
  // The first case has amount 0 and so covers the map without smoothing. The other two smooth with
  // a negative and a positive amount.
  struct Case {
    int light, sat, contrast, radius;
    float wb, tint, hi, lo;
    int amount;
  } cases[] = {{0, 0, 0, 150, 4500, 1, 0, 0, 0}, {30, -20, 15, 120, 3600, 1.3f, -40, 25, -60},
               {-50, 60, -70, 200, 9000, 0.7f, 80, -80, 45}};
  for (const Case& c : cases) {
    auto e = engine(p);
    ColorMap* m = ptNewColorMap();
    ptBrightnessSP(m, c.light);
    ptAdjustColorGlobalSP(m, 0, c.sat);
    ptContrastSP(m, c.contrast);
    ptLensCorrection(m, -100, c.radius);
    // The engine takes a temperature, not the slider value: 4500 on the slider becomes 6504 here.
    ptWhiteBalanceSP(m, EditAlgorithm::temperatureForWhiteBalance(c.wb), c.tint);
    // The bridge takes these two as floats while the engine wants whole numbers. The values in the
    // cases are whole, so the cast drops nothing.
    ptLightDarkSP(m, int(c.hi), int(c.lo));
    ptApplyMap(e.get(), nullptr, e.get(), m, nullptr, nullptr);
    ptDeleteColorMap(m);
    UIImagePtr mapped = EditAlgorithm::onEdit(p, c.light, c.sat, c.contrast, -100, c.radius, c.wb, c.tint, c.hi, c.lo);
    EXPECT_TRUE(sameAsEngine(mapped, e.get()));
    // Smoothing works in place on the mapped pixels, so the map-only comparison has to come before
    // this line.
    if (c.amount != 0) ptSmoothFilterSP(e.get(), e.get(), 2.0, c.amount, 0, nullptr);
    EXPECT_TRUE(sameAsEngine(
        EditAlgorithm::onEdit(p, c.light, c.sat, c.contrast, -100, c.radius, c.wb, c.tint, c.hi, c.lo, c.amount, 2.0f),
        e.get()));
  }
}

// One amount inside the range must match the engine's filter; the refused settings must give back
// the input's exact pixels.
TEST(EditAlgorithm, SmoothingRunsOnlyForAnAmountWithinRangeAndARadiusAboveOneHundredth) {
  UIImagePtr p = gradient(30, 30, 1.0, platform::UIImageOrientationUp, 9);
  auto e = engine(p);
  ptSmoothFilterSP(e.get(), e.get(), 2.0, -50, 0, nullptr);
  EXPECT_TRUE(sameAsEngine(EditAlgorithm::onEdit(p, -50, 2.0f), e.get()));
  // Each pair breaks one condition only: no amount, an amount one step outside the range on either
  // side, or a valid amount with a radius of exactly 0.01, which still counts as too small.
  for (auto [amount, radius] : std::vector<std::pair<int, float>>{{0, 2.0f}, {101, 2.0f}, {-101, 2.0f}, {50, 0.01f}})
    EXPECT_EQ(maxDiff(EditAlgorithm::onEdit(p, amount, radius), p), 0) << amount << " " << radius;
}

// The scale has two straight parts that meet at 4500. Below it, 3600 gives 3000 + 3600 * 3504 /
// 4500 = 5803.2. Above it, 6750 gives 6504 + 2250 * 5496 / 4500 = 9252. The cases cover both ends,
// the joint and a point inside each part.
TEST(EditAlgorithm, WhiteBalanceTemperaturesForTheSliderValues) {
  struct {
    float w, kelvin;
  } cases[] = {{0, 3000}, {2250, 4752}, {4500, 6504}, {3600, 5803.2f}, {6750, 9252}, {9000, 12000}};
  for (auto c : cases) EXPECT_NEAR(EditAlgorithm::temperatureForWhiteBalance(c.w), c.kelvin, 0.01) << c.w;
}

TEST(BAAlgorithm, BlursMatchTheEngineWithItsOwnAllocator) {
  UIImagePtr p = gradient(96, 72, 1.0, platform::UIImageOrientationUp, 5);
  auto direct = [&](bool circle) {
    auto e = engine(p);
    // The blur gets a three-channel copy, made by skipping the first byte of each four-byte pixel.
    // For x = 2, bytes 9 to 11 of the row go to bytes 6 to 8. Rows are found through widthStep
    // because they may be padded.
    editor::IplImageHandle c(cvCreateImage(cvGetSize(e.get()), IPL_DEPTH_8U, 3));
    for (int y = 0; y < e->height; ++y)
      for (int x = 0; x < e->width; ++x)
        for (int k = 0; k < 3; ++k)
          c->imageData[y * c->widthStep + x * 3 + k] = e->imageData[y * e->widthStep + x * 4 + 1 + k];
    // The blur data is built from the picture first, used by one blur that writes into c, and
    // released last. The numbers match those given to the bridge below, so a change to one set
    // needs the same change in the other.
    ShiftData* h = doShiftStart(c.get(), nullptr, nullptr);
    if (circle) AppplyShiftRound(h, c.get(), 3.0f, 40, 30, 10, 25, nullptr, 1, nullptr, nullptr);
    else AppplyShiftLine(h, c.get(), 3.0f, 0, 10, 95, 60, 8, 20, nullptr, 1, nullptr, nullptr);
    doShiftEnd(h, nullptr, nullptr);
    return c;
  };
  auto round = direct(true);
  auto line = direct(false);
  UIImagePtr gotRound = BAAlgorithm::circleBlurImage(p, 3.0f, 40, 30, 10, 25);
  UIImagePtr gotLine = BAAlgorithm::lineBlurImage(p, 3.0f, 0, 10, 95, 60, 8, 20);
  EXPECT_TRUE(sameAsEngine(gotRound, round.get()));
  EXPECT_TRUE(sameAsEngine(gotLine, line.get()));
  // Guards against a blur that does nothing, which would also match if both sides skipped it.
  EXPECT_GT(maxDiff(gotRound, p), 0);
  // Every page the engine took through the allocator was given back.
  EXPECT_TRUE(vmBlockList().empty());
  EXPECT_TRUE(vmBlockListConsistent());
}

TEST(BAAlgorithm, Img2RGBTakesColourSamplesOfEveryLayout) {
  editor::IplImageHandle four(cvCreateImage(cvSize(5, 3), IPL_DEPTH_8U, 4));
  editor::IplImageHandle three(cvCreateImage(cvSize(5, 3), IPL_DEPTH_8U, 3));
  editor::IplImageHandle one(cvCreateImage(cvSize(5, 3), IPL_DEPTH_8U, 1));
  // Sample i of row y holds y * 50 + i. With four channels a row has 20 samples, so the largest
  // value is 2 * 50 + 19 = 119. Values neither repeat within a picture nor overflow a signed char,
  // and a wrong row or offset shows up.
  for (IplImage* img : {four.get(), three.get(), one.get()})
    for (int y = 0; y < img->height; ++y)
      for (int i = 0; i < img->width * img->nChannels; ++i) img->imageData[y * img->widthStep + i] = char(y * 50 + i);
  editor::IplImageHandle a(Img2RGB(four.get())), b(Img2RGB(three.get())), c(Img2RGB(one.get()));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int k = 0; k < 3; ++k) {
        // Four channels lose their first byte, three are copied as they are, and a single channel
        // is repeated in all three places.
        EXPECT_EQ(a->imageData[y * a->widthStep + x * 3 + k], four->imageData[y * four->widthStep + x * 4 + 1 + k]);
        EXPECT_EQ(b->imageData[y * b->widthStep + x * 3 + k], three->imageData[y * three->widthStep + x * 3 + k]);
        EXPECT_EQ(c->imageData[y * c->widthStep + x * 3 + k], one->imageData[y * one->widthStep + x]);
      }
  // Two channels have no colour reading, so the answer is null, as it is for a null picture.
  editor::IplImageHandle two(cvCreateImage(cvSize(2, 2), IPL_DEPTH_8U, 2));
  EXPECT_EQ(Img2RGB(two.get()), nullptr);
  EXPECT_EQ(Img2RGB(nullptr), nullptr);
}

// Goes from an empty list through rounding, a foreign pointer and a removal from the middle, back
// to an empty list. It needs the list empty at the start, so a block left over by an earlier test
// in the same process fails here.
TEST(BAAlgorithm, PageAllocatorKeepsOneListOfWholePages) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  ASSERT_TRUE(vmBlockList().empty());
  EXPECT_EQ(VMMallocMem(0, nullptr), nullptr);
  void* one = VMMallocMem(1, nullptr);
  ASSERT_NE(one, nullptr);
  ASSERT_EQ(vmBlockList().size(), 1u);
  // A request for one byte is recorded as one whole page.
  EXPECT_EQ(vmBlockList()[0].second, page);
  EXPECT_EQ(static_cast<unsigned char*>(one)[page - 1], 0) << "fresh pages are zero-filled";
  int local = 0;
  VMFreeMem(&local, nullptr);  // never handed out: nothing changes
  EXPECT_EQ(vmBlockList().size(), 1u);
  VMFreeMem(one, nullptr);
  EXPECT_TRUE(vmBlockList().empty());
  EXPECT_TRUE(vmBlockListConsistent());

  // One byte more than a page takes two pages. Three blocks are needed so that b has a neighbour
  // on each side: freeing it must join a to c and keep them in the order they were taken.
  void* a = VMMallocMem(long(page) + 1, nullptr);
  void* b = VMMallocMem(10, nullptr);
  void* c = VMMallocMem(10, nullptr);
  VMFreeMem(b, nullptr);
  auto list = vmBlockList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].first, a);
  EXPECT_EQ(list[0].second, 2 * page);
  EXPECT_EQ(list[1].first, c);
  EXPECT_TRUE(vmBlockListConsistent());
  VMFreeMem(a, nullptr);
  VMFreeMem(c, nullptr);
  EXPECT_TRUE(vmBlockList().empty());
  EXPECT_TRUE(vmBlockListConsistent());
}

TEST(BAAlgorithm, PageAllocatorBlocksAlwaysStartZeroFilled) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // More than one round is needed, because a used run can only be handed out again after the first
  // free.
  for (int round = 0; round < 3; ++round) {
    auto* a = static_cast<unsigned char*>(VMMallocMem(long(3 * page), nullptr));
    ASSERT_NE(a, nullptr);
    for (size_t i = 0; i < 3 * page; ++i) ASSERT_EQ(a[i], 0) << "round " << round << " byte " << i;
    std::memset(a, 0xAB, 3 * page);  // a freed run handed out again must not show this
    VMFreeMem(a, nullptr);
  }
  EXPECT_TRUE(vmBlockList().empty());
}

// Eight threads each make 200 rounds of four blocks, 6400 blocks in all, with sizes from 100 to
// 299 bytes. A lost or doubled list entry would leave the list non-empty or inconsistent.
TEST(BAAlgorithm, PageAllocatorTakesCallsFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        void* blocks[4];
        // Holding four blocks before freeing them puts up to 32 entries in the list at once, so
        // threads add and remove beside each other's blocks.
        for (auto& b : blocks) b = VMMallocMem(100 + i, nullptr);
        for (auto& b : blocks) VMFreeMem(b, nullptr);
      }
    });
  // The list is read only after all threads have ended, so the checks see its final state.
  for (auto& t : threads) t.join();
  EXPECT_TRUE(vmBlockList().empty());
  EXPECT_TRUE(vmBlockListConsistent());
}

// Fills the engine's buffer by hand, runs the engine on it in place, and compares the bridge's
// picture with it pixel by pixel.
TEST(LDRAlgorithm, EnhancementMatchesTheEngineOnAnXRGBBuffer) {
  UIImagePtr p = gradient(40, 32, 1.0, platform::UIImageOrientationUp, 2);
  const int w = 40, h = 32;
  std::vector<unsigned char> buffer(size_t(w) * h * 4, 0);
  const auto& cg = p->CGImage();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = cg->pixel(x, y);
      unsigned char* d = &buffer[(size_t(y) * w + x) * 4];
      // Byte 0 of each pixel stays 0 and red, green and blue follow. A pixel of 0xFF102030 is
      // stored as 0, 16, 32, 48.
      d[1] = (v >> 16) & 255, d[2] = (v >> 8) & 255, d[3] = v & 255;
    }
  // The engine reports success with 0. Without that the buffer would be no valid reference, so the
  // test stops here on failure.
  ASSERT_EQ(iphone_engine(buffer.data(), buffer.data(), 0, w, h, 50.0, 4, 1, 1), 0);
  UIImagePtr got = LDRAlgorithm::LDR(p, 50.0);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->CGImage()->width(), w);
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = got->CGImage()->pixel(x, y);
      const unsigned char* d = &buffer[(size_t(y) * w + x) * 4];
      // Keeps the largest difference over the three colours, so a failure reports one number
      // instead of one message for each pixel.
      worst = std::max({worst, std::abs(int((v >> 16) & 255) - d[1]), std::abs(int((v >> 8) & 255) - d[2]),
                        std::abs(int(v & 255) - d[3])});
      // The buffer's first byte is left out of the comparison, so opacity is checked separately:
      // the bridge must return fully opaque pixels.
      ASSERT_EQ(v >> 24, 255u);
    }
  EXPECT_EQ(worst, 0);
  EXPECT_GT(maxDiff(got, p), 0) << "the engine changed the picture";
  EXPECT_EQ(LDRAlgorithm::LDR(nullptr, 50.0), nullptr);
}

// The engines work in pixels: a scale-2 or turned picture is handed over upright at its pixel size
// and comes back looking the same way, at the same size in points.
TEST(EngineImages, ScaleTwoAndTurnedInputsGiveTheRightPixels) {
  // The stored 30 x 20 pixels measure 15 x 10 points at scale 2, 20 x 30 when turned right, and 10
  // x 15 when turned and at scale 2. Unequal sides make a forgotten turn visible in the size.
  UIImagePtr stored = gradient(30, 20);
  struct Case {
    const char* name;
    UIImagePtr input;
  } cases[] = {
      {"scale 2", platform::UIImage::imageWithCGImage(stored->CGImage(), 2.0, platform::UIImageOrientationUp)},
      {"turned right", platform::UIImage::imageWithCGImage(stored->CGImage(), 1.0, platform::UIImageOrientationRight)},
      {"mirrored, scale 2",
       platform::UIImage::imageWithCGImage(stored->CGImage(), 2.0, platform::UIImageOrientationLeftMirrored)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The upright pixels as the platform displays them.
    platform::CGImageRef upright = platform::orientedCGImage(*c.input);
    // The reference input already has its pixels upright at scale 1, so the direct engine call
    // needs no turning of its own.
    UIImagePtr shown = platform::UIImage::imageWithCGImage(upright, 1.0, platform::UIImageOrientationUp);
    auto want = directFX(shown, 0, nullptr, false);
    UIImagePtr got = FXAlgorithm::onFX(0, c.input, "", "", "m");
    ASSERT_TRUE(got);
    // The turn is now part of the pixels, so the result must be marked as upright; keeping the old
    // orientation would turn it twice.
    EXPECT_EQ(got->imageOrientation(), platform::UIImageOrientationUp);
    EXPECT_EQ(got->scale(), c.input->scale());
    EXPECT_EQ(got->size().width, c.input->size().width);
    EXPECT_EQ(got->size().height, c.input->size().height);
    EXPECT_TRUE(sameAsEngine(got, want.get()));
    // The tilt-shift and adjust bridges the same way.
    UIImagePtr blurred = BAAlgorithm::circleBlurImage(c.input, 2.0f, 5, 5, 2, 6);
    EXPECT_EQ(blurred->size().width, c.input->size().width);
    EXPECT_EQ(blurred->scale(), c.input->scale());
    UIImagePtr adjusted = EditAlgorithm::onEdit(c.input, 0, 0, 0, 0, 150, 4500, 1.001f, 0, 0);
    // The bridge is compared with itself on the upright picture. Its match with the engine is
    // covered by the colour map test, so only the handling of scale and orientation is in question
    // here.
    EXPECT_EQ(maxDiff(adjusted, EditAlgorithm::onEdit(shown, 0, 0, 0, 0, 150, 4500, 1.001f, 0, 0)), 0);
    EXPECT_EQ(adjusted->size().height, c.input->size().height);
  }
}

}  // namespace bridges_test_cases
