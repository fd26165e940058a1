// Byte reading and writing, the executer, TransparentSampler, writers and row splitting.
#include "engine/pixel/prcolor.h"
#include "engine/pixel/prmerge.h"
#include "engine/pixel/prsampler.h"
#include "engine/pixel/zqbase.h"
#include "pixel_test_util.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <cstring>

namespace {

using Src = boost::tuple<const IplImage*>;
using CopyA = pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColorA, 15, pr::PRConstPoint<0, 0>,
                                     pr::PRWNone, false, pr::C_ARGB>;
using CopyC = pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColor, 15, pr::PRConstPoint<0, 0>,
                                     pr::PRWNone, false, pr::C_ARGB>;

// Pins down how bytes become working values and back, and how the executer drives a pipeline over
// a picture. Colour bytes are read as value << 7, alpha is stretched so that 255 becomes exactly
// 32768, and both are clamped on writing. Inputs reach a pipeline through a tuple, which writer
// stages also use to hand colours on within a pixel, while the region supplies whole-picture
// coordinates. The later tests compare whole renders: a region against the full picture, and split
// rows against one thread.
TEST(PixelModel, EveryByteReadsAndWritesBackUnchanged) {
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(pr::write_color(pr::read_color(uint8_t(v))), v) << v;
    EXPECT_EQ(pr::write_alpha(pr::read_alpha(uint8_t(v))), v) << v;
  }
  // Alpha bytes from 128 up gain one step before the shift: 128 reads as 129 << 7 = 16512 and 255
  // as 256 << 7. Opaque is thus exactly one, while full colour stops at 32640.
  EXPECT_EQ(pr::read_alpha(255), 32768);
  EXPECT_EQ(pr::read_alpha(128), 16512);
  EXPECT_EQ(pr::read_alpha(127), 127 << 7);
  EXPECT_EQ(pr::read_color(255), 32640);
}

TEST(PixelModel, WritingClampsWorkingValues) {
  struct Case {
    int value;
    int color, alpha;
  } cases[] = {
      {-1, 0, 0},      {0, 0, 0},          {127, 0, 0},       {16383, 127, 127}, {16384, 128, 127},
      {16512, 129, 128}, {32767, 255, 254}, {32768, 255, 255}, {32895, 255, 255}, {32896, 255, 255},
      {1 << 20, 255, 255}, {-100000, 0, 0},
  };
  // Writing alpha takes that step off again: 16384 >> 7 = 128 is written as 127, and 16512 >> 7 =
  // 129 as 128. Colour has no such step, so 32768 >> 7 = 256 has to be held at 255 or the byte
  // would wrap to 0.
  for (const Case& c : cases) {
    EXPECT_EQ(pr::write_color(c.value), c.color) << c.value;
    EXPECT_EQ(pr::write_alpha(c.value), c.alpha) << c.value;
  }
}

TEST(PixelModel, NegativeAlphaWritesTransparentNot255) {
  using Pipe = pr::PRConstColorA<16384, 16384, 16384, -5>;
  // Prefilled with 7 so that a pixel left unwritten cannot pass the checks.
  vtest::IplPtr dst = vtest::makeFlat(3, 2, 7, 7, 7, 7);
  boost::tuple<int> t(0);
  pr::PRExecuter<Pipe>::run(t, dst.get(), pr::PRROI());
  // -5 >> 7 is -1, whose low byte is 255: without the clamp a slightly negative alpha would come
  // out opaque.
  EXPECT_EQ(vtest::px(dst.get(), 2, 1)[0], 0);
  EXPECT_EQ(vtest::px(dst.get(), 2, 1)[1], 128);
}

TEST(Executer, CopyPipelineKeepsEveryByte) {
  vtest::IplPtr src = vtest::makeNoise(17, 9, 3, true);
  vtest::IplPtr dst = vtest::makeImage(17, 9);
  Src t(src.get());
  // The executer also returns 0 when it draws nothing, so it is the byte comparison that shows the
  // copy took place.
  EXPECT_EQ(pr::PRExecuter<CopyA>::run(t, dst.get(), pr::PRROI()), 0);
  EXPECT_TRUE(vtest::sameBytes(src.get(), dst.get()));
}

TEST(Executer, ResultWithoutAlphaWritesOpaque) {
  vtest::IplPtr src = vtest::makeNoise(5, 4, 9, true);
  vtest::IplPtr dst = vtest::makeImage(5, 4);
  Src t(src.get());
  pr::PRExecuter<CopyC>::run(t, dst.get(), pr::PRROI());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      // PRColor carries no alpha, so the executer has to supply 255 itself, whatever alpha the
      // source pixel had.
      EXPECT_EQ(vtest::px(dst.get(), x, y)[0], 255);
      EXPECT_EQ(vtest::px(dst.get(), x, y)[2], vtest::px(src.get(), x, y)[2]);
    }
}

TEST(Executer, EmptyOrUnusableDestinationIsLeftUntouched) {
  vtest::IplPtr src = vtest::makeNoise(4, 4, 1);
  vtest::IplPtr dst = vtest::makeFlat(4, 4, 1, 2, 3, 4);
  Src t(src.get());
  // A copied header still points at dst's pixels, so a stray write through it would show in the
  // checks on dst below.
  IplImage noRows = *dst;
  noRows.height = 0;
  EXPECT_EQ(pr::PRExecuter<CopyA>::run(t, &noRows, pr::PRROI()), 0);
  IplImage narrowStep = *dst;
  // Four pixels need 16 bytes a row; with a step of 3 the rows would overlap.
  narrowStep.widthStep = 3;
  EXPECT_EQ(pr::PRExecuter<CopyA>::run(t, &narrowStep, pr::PRROI()), 0);
  EXPECT_EQ(pr::PRExecuter<CopyA>::run(t, static_cast<IplImage*>(nullptr), pr::PRROI()), 0);
  EXPECT_EQ(vtest::px(dst.get(), 0, 0)[0], 1);
  EXPECT_EQ(vtest::px(dst.get(), 3, 3)[3], 4);
}

// Records the position record of each pixel into the colour: r = x, g = y, b = width + height.
struct PositionProbe {
  using out_type = pr::PRColor;
  // Both flags hold because execute uses nothing but the position record it is given.
  static constexpr bool parallel = true;
  static constexpr bool pixel_local = true;
  template <class T>
  PositionProbe(T&, const pr::PREP&) {}
  template <class T>
  void start_line(T&, const pr::PREP&) {}
  template <class T>
  void execute(pr::PRColor& out, T&, const pr::PREP& ep) {
    // The shift cancels the one made on writing, so the byte is the number itself as long as it
    // stays below 256.
    out = pr::PRColor{ep.x << 7, ep.y << 7, (ep.width + ep.height) << 7};
  }
};

TEST(Executer, RegionMovesWholePictureCoordinates) {
  vtest::IplPtr dst = vtest::makeImage(4, 3);
  boost::tuple<int> t(0);
  // Without a valid region the origin is 0, 0 and the size is the destination's own, hence 4 + 3 =
  // 7 in the last channel.
  pr::PRExecuter<PositionProbe>::run(t, dst.get(), pr::PRROI());
  EXPECT_EQ(vtest::px(dst.get(), 3, 2)[1], 3);
  EXPECT_EQ(vtest::px(dst.get(), 3, 2)[2], 2);
  EXPECT_EQ(vtest::px(dst.get(), 3, 2)[3], 7);

  pr::PRROI roi;
  roi.valid = true;
  roi.x = 10;
  roi.y = 20;
  roi.width = 50;
  roi.height = 60;
  // The region places the 4 x 3 destination inside a 50 x 60 whole, so pixel (3, 2) reports (13,
  // 22) and 50 + 60 = 110.
  pr::PRExecuter<PositionProbe>::run(t, dst.get(), roi);
  EXPECT_EQ(vtest::px(dst.get(), 3, 2)[1], 13);
  EXPECT_EQ(vtest::px(dst.get(), 3, 2)[2], 22);
  EXPECT_EQ(vtest::px(dst.get(), 3, 2)[3], 110);
}

// Position-dependent stages (lens falloff, a texture laid over the whole picture) render a region
// exactly as the same area of the whole render.
TEST(Executer, RegionRenderEqualsTheSameAreaOfTheWholeRender) {
  using Texture = pr::BilinearSampler<unsigned char, pr::PRColorA, pr::PRParam<1>, pr::PRParam<2>, 15, pr::PRWTile,
                                      true, pr::C_ARGB, 100>;
  using Lit = pr::ColorMerge<CopyA, Texture, pr::PRConstInt<20000>, pr::PRMMerge<pr::prmerge_hpp::m_screen>, 15>;
  using Pipe = pr::ColorMerge<pr::PRConstColor<0, 0, 0>, Lit, pr::ColorVignetting<pr::PRConstPoint<-70, -30>, 12>,
                              pr::PRMMerge<pr::prmerge_hpp::m_opacity>, 12>;
  using T = boost::tuple<const IplImage*, const IplImage*, pr::PRVector4>;
  vtest::IplPtr whole = vtest::makeNoise(41, 29, 21, true);
  vtest::IplPtr tex = vtest::makeNoise(9, 5, 22, true);
  const pr::PRVector4 map{1000, -50000, 7000, 9000};
  vtest::IplPtr wholeOut = vtest::makeImage(41, 29);
  T tw(whole.get(), tex.get(), map);
  pr::PRExecuter<Pipe>::run(tw, wholeOut.get(), pr::roi_of(nullptr, whole.get()));

  const int x = 7, y = 11, w = 25, h = 13;
  vtest::IplPtr part = vtest::makeImage(w, h);
  // Copied row by row because the two pictures have rows of different length. The area ends before
  // column 32 and row 24, inside the 41 x 29 whole.
  for (int r = 0; r < h; ++r) std::memcpy(vtest::px(part.get(), 0, r), vtest::px(whole.get(), x, y + r), 4 * w);
  vtest::IplPtr partOut = vtest::makeImage(w, h);
  // The last two numbers are the size of the whole picture, not of the part: falloff and texture
  // are laid out over 41 x 29, and the part's own 25 x 13 would move both.
  _Position pos{whole.get(), x, y, 41, 29};
  T tp(part.get(), tex.get(), map);
  pr::PRExecuter<Pipe>::run(tp, partOut.get(), pr::roi_of(&pos, part.get()));
  for (int r = 0; r < h; ++r)
    ASSERT_EQ(0, std::memcmp(vtest::px(partOut.get(), 0, r), vtest::px(wholeOut.get(), x, y + r), 4 * w)) << r;
}

TEST(Position, NullPositionCoversTheSource) {
  vtest::IplPtr src = vtest::makeImage(8, 5);
  pr::PRROI a = pr::roi_of(nullptr, src.get());
  EXPECT_TRUE(a.valid);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.width, 8);
  EXPECT_EQ(a.height, 5);
  _Position pos{src.get(), 2, 3, 40, 50};
  pr::PRROI b = pr::roi_of(&pos, src.get());
  EXPECT_TRUE(b.valid);
  EXPECT_EQ(b.x, 2);
  EXPECT_EQ(b.y, 3);
  // The size comes from the position, even though src itself is only 8 x 5.
  EXPECT_EQ(b.width, 40);
  EXPECT_EQ(b.height, 50);
}

TEST(TransparentSampler, BlackWrapGivesTransparentBlackOutside) {
  vtest::IplPtr src = vtest::makeFlat(3, 3, 255, 200, 100, 50);
  vtest::IplPtr dst = vtest::makeImage(3, 3);
  using Shift = pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColorA, 15, pr::PRConstPoint<1, -1>,
                                       pr::PRWBlack, false, pr::C_ARGB>;
  Src t(src.get());
  pr::PRExecuter<Shift>::run(t, dst.get(), pr::PRROI());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      // The offset (1, -1) makes (x, y) read (x + 1, y - 1), so the last column asks for column 3
      // and the top row for row -1.
      const bool outside = x == 2 || y == 0;
      const uint8_t* p = vtest::px(dst.get(), x, y);
      EXPECT_EQ(p[0], outside ? 0 : 255) << x << "," << y;
      EXPECT_EQ(p[1], outside ? 0 : 200) << x << "," << y;
    }
}

TEST(TransparentSampler, RawBytesAtPrecision8AndWholePicturePositions) {
  vtest::IplPtr src = vtest::makeRamp(6, 4);
  using Raw = pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColorA, 8, pr::PRParam<1>, pr::PRWNone,
                                     true, pr::C_ARGB>;
  boost::tuple<const IplImage*, pr::PRPoint> t(src.get(), pr::PRPoint{1, 1});
  // The offset comes from the tuple here, so position (2, 1) reads source pixel (3, 2).
  pr::PRColorA c = ptest::eval<Raw>(t, 2, 1);
  const uint8_t* p = vtest::px(src.get(), 3, 2);
  // At precision 8 the bytes arrive unscaled; at precision 15 an alpha of 255 would read as 32768.
  EXPECT_EQ(c.a, p[0]);
  EXPECT_EQ(c.r, p[1]);
  EXPECT_EQ(c.g, p[2]);
  EXPECT_EQ(c.b, p[3]);
}

TEST(Writer, ReaderSeesTheLastWriterOfTheSlot) {
  using First = pr::PRWriter<pr::PRConstColor<32640, 0, 0>, pr::PRParam<0>>;
  using Second = pr::PRWriter<pr::PRConstColor<0, 32640, 0>, pr::PRParam<0>>;
  using Opacity = pr::PRMMerge<pr::prmerge_hpp::m_opacity>;
  using Inner = pr::ColorMerge<First, Second, pr::PRConstInt<0>, Opacity, 15>;
  using Pipe = pr::ColorMerge<Inner, pr::PRParam<0>, pr::PRConstInt<32768>, Opacity, 15>;
  // The slot starts out blue, so a read that came before both writers would show in p[3].
  boost::tuple<pr::PRColor> t(pr::PRColor{0, 0, 32640});
  vtest::IplPtr dst = vtest::makeImage(2, 2);
  // The inner merge has weight 0 and returns red, yet evaluating its blend leaves green in the
  // slot. The outer merge takes the slot at full weight, so green appears only if the base is
  // evaluated before the blend.
  pr::PRExecuter<Pipe>::run(t, dst.get(), pr::PRROI());
  const uint8_t* p = vtest::px(dst.get(), 1, 1);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 255);
  EXPECT_EQ(p[3], 0);
}

// Rows split over threads give the same bytes as one thread, for pixel-local pipelines, for
// in-place renders that read neighbours, and for pipelines handing values through the tuple.
using SplitTuple = boost::tuple<const IplImage*, pr::PRColor>;
using Neighbour = pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColorA, 15, pr::PRConstPoint<-1, -1>,
                                         pr::PRWBlack, false, pr::C_ARGB>;
using Emboss =
    pr::ColorMerge<CopyA, Neighbour, pr::PRConstInt<16384>, pr::PRMMerge<pr::prmerge_hpp::m_difference>, 15>;
using Vignette = pr::ColorMerge<pr::PRWriter<CopyC, pr::PRParam<1>>, pr::PRParam<1>,
                                pr::ColorVignetting<pr::PRConstPoint<-80, -50>, 15>,
                                pr::PRMMerge<pr::prmerge_hpp::m_multiply>, 15>;

template <class Pipe>
vtest::IplPtr renderWith(int threads, bool inPlace, const IplImage* src, const pr::PRROI& roi) {
  // The thread count is a setting of the whole process, so it is put back for the tests that
  // follow.
  const int before = cv::getNumThreads();
  cv::setNumThreads(threads);
  // In place, the clone is source and destination at once, which keeps src unchanged for the next
  // render. The tuple holds only a raw pointer to it, so out has to live until run returns.
  vtest::IplPtr out = inPlace ? vtest::clone(src) : vtest::makeImage(src->width, src->height);
  SplitTuple t(inPlace ? out.get() : src, pr::PRColor{0, 0, 0});
  pr::PRExecuter<Pipe>::run(t, out.get(), roi);
  cv::setNumThreads(before);
  return out;
}

// A tuple of references would share its writer slots between stripes: it runs on one thread.
TEST(Executer, TupleOfReferencesRunsCorrectly) {
  vtest::IplPtr src = vtest::makeNoise(512, 200, 78, true);
  pr::PRColor slot{0, 0, 0};
  const IplImage* srcPtr = src.get();
  // The tuple refers to srcPtr and slot, so both must outlive the run. The pipeline stores each
  // pixel's colour in slot and reads it back within the same pixel.
  boost::tuple<const IplImage*&, pr::PRColor&> refs(srcPtr, slot);
  static_assert(pr::detail::holds_reference<decltype(refs)>());
  vtest::IplPtr viaRefs = vtest::makeImage(512, 200);
  pr::PRExecuter<Vignette>::run(refs, viaRefs.get(), pr::PRROI());
  // The same pipeline on one thread, with the values held in the tuple, serves as the yardstick.
  vtest::IplPtr viaValues = renderWith<Vignette>(1, false, src.get(), pr::PRROI());
  EXPECT_TRUE(vtest::sameBytes(viaRefs.get(), viaValues.get()));
}

TEST(Executer, SplitRowsMatchOneThreadBitForBit) {
  vtest::IplPtr src = vtest::makeNoise(512, 200, 77, true);  // above the size where rows are split
  pr::PRROI roi;
  roi.valid = true;
  roi.x = 30;
  roi.y = 40;
  roi.width = 1000;
  roi.height = 900;
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "separate destination");
    // In place is the delicate case: Emboss reads the pixel above and to the left from the picture
    // being written, so the bytes depend on whether that pixel has been rewritten yet.
    EXPECT_TRUE(vtest::sameBytes(renderWith<Emboss>(1, inPlace, src.get(), roi).get(),
                                 renderWith<Emboss>(8, inPlace, src.get(), roi).get()));
    // Vignette passes each pixel's colour through the tuple, so stripes sharing one tuple would
    // pick up each other's colours.
    EXPECT_TRUE(vtest::sameBytes(renderWith<Vignette>(1, inPlace, src.get(), roi).get(),
                                 renderWith<Vignette>(8, inPlace, src.get(), roi).get()));
  }
}

}  // namespace
