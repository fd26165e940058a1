// One-tap enhancement engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "engine/hdr/iphone_engine.h"

namespace {

// A 4-byte-a-pixel buffer (skipped byte first, then R, G, B) as the one-tap bridge hands over.
struct Buffer {
  int w, h;
  std::vector<uint8_t> bytes;
  Buffer(int width, int height) : w(width), h(height), bytes(static_cast<size_t>(width) * height * 4) {}
  uint8_t* px(int x, int y) { return &bytes[(static_cast<size_t>(y) * w + x) * 4]; }
  void fill(uint8_t skipped, uint8_t r, uint8_t g, uint8_t b) {
    for (size_t i = 0; i < bytes.size(); i += 4) {
      bytes[i] = skipped;
      bytes[i + 1] = r;
      bytes[i + 2] = g;
      bytes[i + 3] = b;
    }
  }
  void noise(uint32_t salt) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      salt = salt * 1664525u + 1013904223u;
      bytes[i] = static_cast<uint8_t>(salt >> 24);
    }
  }
  int run(double strength = 0.5) { return iphone_engine(bytes.data(), bytes.data(), 0, w, h, strength, 4, 1, 1); }
};

void expectUniform(Buffer& b, int r, int g, int bl) {
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x) {
      const uint8_t* p = b.px(x, y);
      ASSERT_EQ(p[1], r) << "at " << x << "," << y;
      ASSERT_EQ(p[2], g) << "at " << x << "," << y;
      ASSERT_EQ(p[3], bl) << "at " << x << "," << y;
    }
}

TEST(OneTapEngine, UniformPicturesMapToTheirWorkedValues) {
  struct Case {
    int in, out;
  } cases[] = {{128, 207}, {0, 0}, {50, 120}, {99, 180},
               // gains above 3x are held at 3x for dark pixels
               {10, 30}, {20, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Buffer b(40, 30);
    b.fill(9, static_cast<uint8_t>(c.in), static_cast<uint8_t>(c.in), static_cast<uint8_t>(c.in));
    EXPECT_EQ(b.run(), 0);
    expectUniform(b, c.out, c.out, c.out);
  }
}

TEST(OneTapEngine, GainFollowsTheLargestChannelAndKeepsTheSkippedByte) {
  Buffer b(16, 12);
  b.fill(77, 128, 64, 0);
  b.run();
  // Gain 3327 (Q11) from the largest channel 128, applied to every channel alike.
  expectUniform(b, 207, (64 * 3327) >> 11, 0);
  for (size_t i = 0; i < b.bytes.size(); i += 4) ASSERT_EQ(b.bytes[i], 77);
}

TEST(OneTapEngine, StrengthDoesNotChangeTheResult) {
  Buffer a(37, 23), b(37, 23);
  a.noise(5);
  b.noise(5);
  a.run(0.0);
  b.run(1.0);
  EXPECT_EQ(a.bytes, b.bytes);
}

TEST(OneTapEngine, OnePixelWideOrHighPicturesAreProcessed) {
  for (auto [w, h] : {std::pair{1, 20}, std::pair{20, 1}, std::pair{1, 1}, std::pair{2, 3}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Buffer b(w, h);
    b.fill(0, 128, 128, 128);
    EXPECT_EQ(b.run(), 0);
    expectUniform(b, 207, 207, 207);
  }
}

TEST(OneTapEngine, LayoutWithExtraRowBytesAndOtherPixelSizesGivesTheSameColours) {
  const int w = 21, h = 13;
  Buffer four(w, h);
  four.noise(11);
  // The same colours as 3 bytes a pixel with 5 spare bytes after every row, into a second buffer.
  const int stride = 3 * w + 5;
  std::vector<uint8_t> src(static_cast<size_t>(stride) * h, 0xEE), dst(src.size(), 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) src[static_cast<size_t>(y) * stride + 3 * x + k] = four.px(x, y)[1 + k];
  EXPECT_EQ(iphone_engine(src.data(), dst.data(), 5, w, h, 0.5, 3, 0, 0), 0);
  four.run();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(dst[static_cast<size_t>(y) * stride + 3 * x + k], four.px(x, y)[1 + k]);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(dst[static_cast<size_t>(y) * stride + 3 * w + k], 0xEE);
  }
}

TEST(OneTapEngine, DarkAreasAreLiftedMoreThanBrightOnes) {
  // Left half 30, right half 150: both gain, the dark half by a larger factor.
  Buffer b(64, 32);
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x) {
      const uint8_t v = x < 32 ? 30 : 150;
      uint8_t* p = b.px(x, y);
      p[1] = p[2] = p[3] = v;
    }
  b.run();
  const int dark = b.px(4, 16)[1];
  const int bright = b.px(60, 16)[1];
  EXPECT_GT(dark, 30);
  EXPECT_GE(bright, 150);
  EXPECT_GT(dark / 30.0, bright / 150.0);
}

// Fault: results above 255 were stored through their low 8 bits, turning highlights dark.
TEST(OneTapEngineFaults, BrightValuesSaturateInsteadOfWrappingToDark) {
  for (int v : {200, 230, 255}) {
    SCOPED_TRACE(v);
    Buffer b(24, 16);
    b.fill(0, static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v));
    b.run();
    expectUniform(b, 255, 255, 255);
  }
}

ItlImage checkerboard(int w, int h) {
  ItlImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.row(y)[x] = ((x + y) & 1) ? 60000 : 1000;
  return img;
}

// Fault: a blur radius below 1 (tiny pictures) gave the sample a weight above 1.0, which wrapped
// the other weight around and produced garbage; such a radius now leaves the picture as it is.
TEST(OneTapEngineFaults, BlurOnTinyPicturesDoesNotWrapItsWeight) {
  for (float r : {0.3f, 0.646f, 1.0f}) {
    SCOPED_TRACE(r);
    ItlImage img = checkerboard(4, 4);
    blur(img, r);
    ItlImage ref = checkerboard(4, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) ASSERT_EQ(img.row(y)[x], ref.row(y)[x]);
  }
  // A whole engine run on pictures that small stays within the expected result.
  Buffer b(4, 4);
  for (int i = 0; i < 16; ++i) {
    uint8_t* p = b.px(i % 4, i / 4);
    p[1] = p[2] = p[3] = (i & 1) ? 120 : 20;
  }
  b.run();
  for (int i = 0; i < 16; ++i) {
    const int v = b.px(i % 4, i / 4)[1];
    if (i & 1)
      EXPECT_GE(v, 120);
    else
      EXPECT_GE(v, 20);
  }
}

TEST(OneTapBlocks, HalfSizeRoundsUpAndRowsAreAligned) {
  ItlImage src(5, 3);
  EXPECT_EQ(src.rowBytes, 12);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(src.pixels) % 4, 0u);
  ItlImage half;
  half_size(src, half);
  EXPECT_EQ(half.width, 3);
  EXPECT_EQ(half.height, 2);
}

TEST(OneTapBlocks, ReductionAndBlurKeepFlatImagesExact) {
  ItlImage img(9, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) img.row(y)[x] = 40000;
  ItlImage half;
  half_size(img, half);
  down(img, half);
  for (int y = 0; y < half.height; ++y)
    for (int x = 0; x < half.width; ++x) ASSERT_EQ(half.row(y)[x], 40000);
  blur(img, 7.0f);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(img.row(y)[x], 40000);
}

TEST(OneTapBlocks, DownLineWeightsNeighbours) {
  const uint16_t src[4] = {0, 65535, 0, 0};
  uint16_t dst[2];
  down_line(src, dst, 4, 2);
  EXPECT_EQ(dst[0], (65535u * 23787u) >> 16);
  EXPECT_EQ(dst[1], (65535u * 8981u) >> 16);
}

TEST(OneTapBlocks, ShapeTakesTheCrossMaximumAndEndTheGlobalOne) {
  ItlImage img(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) img.row(y)[x] = 0;
  img.row(0)[0] = 9;
  Down<OpGreate>::shape(img);
  EXPECT_EQ(img.row(0)[1], 9);
  EXPECT_EQ(img.row(1)[0], 9);
  EXPECT_EQ(img.row(1)[1], 0);  // diagonal neighbours do not count
  Down<OpGreate>::end(img);
  EXPECT_EQ(img.row(2)[2], 9);
}

TEST(OneTapBlocks, UpperBoundOfAFlatImageIsTheMidValue) {
  ItlImage img(10, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) img.row(y)[x] = 32768;
  u_bound(img, 1.0f, 5.0f, 0.0f);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(img.row(y)[x], 16384);
}

TEST(OneTapBlocks, ImpossibleSizesFailWithAnAllocationError) {
  EXPECT_THROW(ItlImage(INT32_MAX, 4), std::bad_alloc);
}

}  // namespace
