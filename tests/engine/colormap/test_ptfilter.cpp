// ptSmoothFilterSP: nothing-to-do cases, tap counts, smoothing and sharpening, threshold,
// reflection at the borders, progress, threads, refusals and the mended faults.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <limits>

#include "colormap_test_util.h"
#include "engine/colormap/PColorMapEx.h"

namespace {

using cmtest::at;
using vtest::IplPtr;

// Left half black, right half white, from column `edge` on.
IplPtr makeEdge(int width, int height, int edge) {
  IplPtr img = vtest::makeFlat(width, height, 255, 0, 0, 0);
  for (int y = 0; y < height; ++y)
    for (int x = edge; x < width; ++x) cmtest::setRGB(img.get(), x, y, 255, 255, 255);
  return img;
}

IplPtr filtered(const IplImage* src, double radius, int amount, int threshold = 0) {
  IplPtr dst = vtest::clone(src);
  EXPECT_EQ(ptSmoothFilterSP(src, dst.get(), radius, amount, threshold, nullptr), 1);
  return dst;
}

TEST(SmoothFilter, NothingToDoLeavesThePicture) {
  IplPtr src = vtest::makeNoise(20, 10, 3);
  for (double radius : {0.1, 0.05, 0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
    IplPtr dst = vtest::makeNoise(20, 10, 4);
    IplPtr before = vtest::clone(dst.get());
    EXPECT_EQ(ptSmoothFilterSP(src.get(), dst.get(), radius, -50, 0, nullptr), 1) << radius;
    EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get())) << radius;
  }
  IplPtr dst = vtest::makeNoise(20, 10, 4);
  IplPtr before = vtest::clone(dst.get());
  EXPECT_EQ(ptSmoothFilterSP(src.get(), dst.get(), 3.0, 0, 0, nullptr), 1);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get()));
}

TEST(SmoothFilter, TapCountByRadius) {
  // The blur of a black/white edge reaches (N - 1) / 2 pixels into the black side. The radii
  // sit where the outermost tap of their kernel is still visible in bytes.
  struct Case { double radius; int taps; } cases[] = {
      {0.45, 3}, {1.0, 5}, {1.45, 5}, {2.4, 7}, {4.4, 11}, {7.4, 17}, {10.0, 27}, {40.0, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    IplPtr src = makeEdge(80, 3, 40);
    IplPtr dst = filtered(src.get(), c.radius, -100);
    int reach = 0;
    for (int x = 39; x >= 0 && at(dst.get(), x, 1, 2) > 0; --x) reach = 40 - x;
    EXPECT_EQ(reach, (c.taps - 1) / 2);
  }
}

// The truncated weights sum to a little less than 32768, so each of the two passes may lose one
// level on a flat area; the mixing moves bytes by at most that.
TEST(SmoothFilter, FlatPictureStaysFlat) {
  for (int v : {0, 1, 100, 254, 255}) {
    IplPtr src = vtest::makeFlat(31, 17, 255, static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v));
    for (int amount : {-100, -30, 40, 100}) {
      IplPtr dst = filtered(src.get(), 2.0, amount);
      EXPECT_LE(vtest::maxDiff(dst.get(), src.get()), 2) << v << " " << amount;
    }
  }
}

TEST(SmoothFilter, Amount100ReplacesColoursByTheBlur) {
  IplPtr src = vtest::makeNoise(30, 20, 9, /*randomAlpha=*/true);
  IplPtr blur = filtered(src.get(), 1.0, -100);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(at(blur.get(), x, y, 0), 255);
  // Half the amount lands about halfway between picture and blur.
  IplPtr half = filtered(src.get(), 1.0, -50);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      for (int c = 1; c < 4; ++c)
        ASSERT_NEAR(at(half.get(), x, y, c), (at(src.get(), x, y, c) + at(blur.get(), x, y, c)) / 2.0, 1.0);
  // The blur of noise is much smoother than the noise.
  double before = 0, after = 0;
  for (int x = 1; x < 30; ++x) {
    before += std::abs(at(src.get(), x, 10, 1) - at(src.get(), x - 1, 10, 1));
    after += std::abs(at(blur.get(), x, 10, 1) - at(blur.get(), x - 1, 10, 1));
  }
  EXPECT_LT(after * 3, before);
}

TEST(SmoothFilter, PositiveAmountSharpens) {
  IplPtr src = vtest::makeFlat(40, 3, 255, 100, 100, 100);
  for (int y = 0; y < 3; ++y)
    for (int x = 20; x < 40; ++x) cmtest::setRGB(src.get(), x, y, 150, 150, 150);
  IplPtr dst = filtered(src.get(), 2.0, 100);
  EXPECT_LT(at(dst.get(), 19, 1, 1), 100);  // undershoot before the edge
  EXPECT_GT(at(dst.get(), 20, 1, 1), 150);  // overshoot after it
  EXPECT_NEAR(at(dst.get(), 5, 1, 1), 100, 2);  // flat areas move by at most the blur's truncation
  EXPECT_NEAR(at(dst.get(), 35, 1, 1), 150, 2);
}

TEST(SmoothFilter, ThresholdIgnoresSmallDifferences) {
  // Texture of +-8 levels around 128 (so the blur differs by up to 10 levels) stays; a step of
  // 100 levels is still smoothed.
  IplPtr src = vtest::makeFlat(40, 20, 255, 128, 128, 128);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const uint8_t v = static_cast<uint8_t>(((x + y) & 1) ? 136 : 120);
      cmtest::setRGB(src.get(), x, y, v, v, v);
    }
  for (int y = 0; y < 20; ++y)
    for (int x = 30; x < 40; ++x) cmtest::setRGB(src.get(), x, y, 228, 228, 228);
  IplPtr dst = filtered(src.get(), 1.0, -100, 10);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(at(dst.get(), x, y, 1), at(src.get(), x, y, 1)) << x << "," << y;
  EXPECT_GT(at(dst.get(), 29, 10, 1), 128);
  EXPECT_LT(at(dst.get(), 30, 10, 1), 228);
  IplPtr noThreshold = filtered(src.get(), 1.0, -100, 0);
  EXPECT_FALSE(vtest::sameBytes(noThreshold.get(), dst.get()));
}

TEST(SmoothFilter, BordersReflect) {
  // A one-pixel-wide picture is blurred vertically only in effect: like a column of a picture
  // whose columns are all the same.
  IplPtr column = vtest::makeNoise(1, 40, 6);
  IplPtr wide = vtest::makeImage(5, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 5; ++x) std::memcpy(vtest::px(wide.get(), x, y), vtest::px(column.get(), 0, y), 4);
  for (double radius : {0.45, 3.0, 12.0}) {
    IplPtr a = filtered(column.get(), radius, -100);
    IplPtr b = filtered(wide.get(), radius, -100);
    for (int y = 0; y < 40; ++y)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(at(a.get(), 0, y, c), at(b.get(), 2, y, c)) << radius << " " << y;
  }
  // A kernel longer than the picture keeps reflecting (period 2 x width): a 3 x 2 picture with
  // 27 taps is blurred like the same picture mirrored out to its tiles.
  IplPtr tiny = vtest::makeNoise(3, 2, 8);
  IplPtr tiled = vtest::makeImage(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      const int sx = (x % 6) < 3 ? x % 6 : 5 - x % 6;
      const int sy = (y % 4) < 2 ? y % 4 : 3 - y % 4;
      std::memcpy(vtest::px(tiled.get(), x, y), vtest::px(tiny.get(), sx, sy), 4);
    }
  IplPtr t = filtered(tiny.get(), 10.0, -100);
  IplPtr big = filtered(tiled.get(), 10.0, -100);
  // The 27-tap window around the middle tiles of the large picture sees the same samples.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 1; c < 4; ++c) {
        const int bx = 12 + x, by = 8 + y;  // tile origin 12 (period 6), 8 (period 4), unmirrored
        EXPECT_EQ(at(t.get(), x, y, c), at(big.get(), bx, by, c)) << x << "," << y;
      }
}

TEST(SmoothFilter, ProgressRecord) {
  IplPtr src = vtest::makeNoise(25, 15, 1);
  IplPtr dst = vtest::clone(src.get());
  Progress_info stop{0, -1, -1};
  EXPECT_EQ(ptSmoothFilterSP(src.get(), dst.get(), 2.0, -60, 0, &stop), 0);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), src.get()));
  EXPECT_EQ(stop.rowCount, 15);
  Progress_info go{1, -1, -1};
  EXPECT_EQ(ptSmoothFilterSP(src.get(), dst.get(), 2.0, -60, 0, &go), 1);
  EXPECT_EQ(go.currentRow, 14);
  IplPtr plain = filtered(src.get(), 2.0, -60);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), plain.get()));
}

TEST(SmoothFilter, ThreadsAndInPlaceGiveTheSameBytes) {
  IplPtr src = vtest::makeNoise(300, 240, 17);
  for (double radius : {0.4, 2.0, 6.0, 9.0}) {
    for (int amount : {-70, 60, 150, 30000}) {  // 150: 32-bit mixing; 30000: beyond
      const int threads = cv::getNumThreads();
      cv::setNumThreads(1);
      IplPtr one = filtered(src.get(), radius, amount, 3);
      cv::setNumThreads(threads);
      IplPtr many = filtered(src.get(), radius, amount, 3);
      EXPECT_TRUE(vtest::sameBytes(one.get(), many.get())) << radius;
      IplPtr inPlace = vtest::clone(src.get());
      EXPECT_EQ(ptSmoothFilterSP(inPlace.get(), inPlace.get(), radius, amount, 3, nullptr), 1);
      EXPECT_TRUE(vtest::sameBytes(inPlace.get(), one.get())) << radius;
      // The reporting path runs the stages over whole-picture buffers instead of bands.
      IplPtr staged = vtest::clone(src.get());
      Progress_info go{1, 0, 0};
      EXPECT_EQ(ptSmoothFilterSP(src.get(), staged.get(), radius, amount, 3, &go), 1);
      EXPECT_TRUE(vtest::sameBytes(staged.get(), one.get())) << radius;
    }
  }
}

TEST(SmoothFilter, DestinationRegionOfInterest) {
  IplPtr src = vtest::makeNoise(10, 8, 2);
  IplPtr dst = vtest::makeFlat(20, 20, 255, 7, 7, 7);
  IplPtr expectArea = vtest::makeFlat(10, 8, 255, 7, 7, 7);
  ASSERT_EQ(ptSmoothFilterSP(src.get(), expectArea.get(), 1.0, -40, 0, nullptr), 1);
  cvSetImageROI(dst.get(), cvRect(5, 6, 12, 10));
  EXPECT_EQ(ptSmoothFilterSP(src.get(), dst.get(), 1.0, -40, 0, nullptr), 1);
  cvResetImageROI(dst.get());
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool inside = x >= 5 && x < 15 && y >= 6 && y < 14;
      for (int c = 0; c < 4; ++c) {
        const int expect = inside ? at(expectArea.get(), x - 5, y - 6, c) : (c == 0 ? 255 : 7);
        ASSERT_EQ(at(dst.get(), x, y, c), expect) << x << "," << y;
      }
    }
}

TEST(SmoothFilter, BadArgumentsAreRefusedUntouched) {
  IplPtr src = vtest::makeNoise(8, 8, 1);
  IplPtr dst = vtest::makeNoise(8, 8, 2);
  IplPtr before = vtest::clone(dst.get());
  IplPtr three = vtest::makeImage(8, 8, 3);
  EXPECT_EQ(ptSmoothFilterSP(nullptr, dst.get(), 2.0, 50, 0, nullptr), 0);
  EXPECT_EQ(ptSmoothFilterSP(src.get(), nullptr, 2.0, 50, 0, nullptr), 0);
  EXPECT_EQ(ptSmoothFilterSP(three.get(), dst.get(), 2.0, 50, 0, nullptr), 0);
  EXPECT_EQ(ptSmoothFilterSP(src.get(), three.get(), 2.0, 50, 0, nullptr), 0);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get()));
}

// ---- mended faults -------------------------------------------------------------------------

TEST(SmoothFilterFaults, SmallerDestinationIsRefusedNotOverrun) {
  IplPtr src = vtest::makeNoise(16, 12, 1);
  for (auto size : {cv::Size(15, 12), cv::Size(16, 11), cv::Size(4, 4)}) {
    IplPtr dst = vtest::makeNoise(size.width, size.height, 2);
    IplPtr before = vtest::clone(dst.get());
    EXPECT_EQ(ptSmoothFilterSP(src.get(), dst.get(), 2.0, -50, 0, nullptr), 0);
    EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get()));
  }
  // A region of interest smaller than the source is refused the same way.
  IplPtr dst = vtest::makeNoise(32, 32, 3);
  IplPtr before = vtest::clone(dst.get());
  cvSetImageROI(dst.get(), cvRect(20, 20, 12, 12));
  EXPECT_EQ(ptSmoothFilterSP(src.get(), dst.get(), 2.0, -50, 0, nullptr), 0);
  cvResetImageROI(dst.get());
  EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get()));
}

TEST(SmoothFilterFaults, ThresholdOf256AndAboveIsRefused) {
  IplPtr src = vtest::makeNoise(16, 12, 1);
  for (int threshold : {256, 257, 1000, std::numeric_limits<int>::max()}) {
    IplPtr dst = vtest::clone(src.get());
    EXPECT_EQ(ptSmoothFilterSP(src.get(), dst.get(), 2.0, -50, threshold, nullptr), 0) << threshold;
    EXPECT_TRUE(vtest::sameBytes(dst.get(), src.get()));
  }
  // 255 is the largest accepted threshold: every difference is ignored.
  IplPtr dst = filtered(src.get(), 2.0, 100, 255);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), src.get()));
}

}  // namespace
