// Metering points for the HDR pair: the linear-light table, the reduced size, the choice on a
// smoothed picture, and the whole analysis on pictures with a known dark and bright side.
#include "engine/hdr/brightpoint.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

TEST(BrightPointTable, RunsFromBlackToNearWhiteInLinearLight) {
  const uint16_t* t = hdr::brightPointLinearTable();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[9], 11);     // the straight segment below 0.04045: 9.5/256/12.92 * 4096
  EXPECT_EQ(t[128], 884);  // mid grey is about a fifth of white in linear light
  EXPECT_EQ(t[255], 4077);
  for (int i = 1; i < 256; ++i) EXPECT_LE(t[i - 1], t[i]) << i;
}

TEST(BrightPointSize, ShorterSideBecomes160) {
  struct Case {
    int w, h, ws, hs;
  } cases[] = {{1280, 720, 284, 160}, {720, 1280, 160, 284}, {640, 480, 213, 160}, {500, 500, 160, 160}, {1936, 2592, 160, 214}};
  for (const auto& c : cases) {
    int ws = 0, hs = 0;
    hdr::brightPointSmallSize(c.w, c.h, &ws, &hs);
    EXPECT_EQ(ws, c.ws) << c.w << "x" << c.h;
    EXPECT_EQ(hs, c.hs) << c.w << "x" << c.h;
  }
}

TEST(BrightPointChoice, UniformPictureMeetsInOneBinAndPicksTheFirstInnerPixel) {
  cv::Mat small(160, 284, CV_16UC1, cv::Scalar(700));
  auto c = hdr::chooseBrightPoints(small.ptr<uint16_t>(), small.cols, small.rows, small.step1());
  ASSERT_TRUE(c.valid);
  EXPECT_EQ(c.lowBin, 701);
  EXPECT_EQ(c.highBin, 701);
  EXPECT_EQ(c.meanBin, 701);
  EXPECT_EQ(c.darkColumn, 28);
  EXPECT_EQ(c.darkRow, 28);
  EXPECT_EQ(c.lightColumn, 28);
  EXPECT_EQ(c.lightRow, 28);
}

TEST(BrightPointChoice, TwoFlatHalvesGiveTheirBinsAndTheMeanBetween) {
  struct Case {
    int a, b;
  } cases[] = {{100, 900}, {0, 4095}, {1000, 1003}};
  for (const auto& k : cases) {
    cv::Mat small(160, 160, CV_16UC1, cv::Scalar(k.a));
    // The inner rectangle is columns 28..131: its right half (80..131) holds b.
    small(cv::Rect(80, 0, 80, 160)).setTo(k.b);
    auto c = hdr::chooseBrightPoints(small.ptr<uint16_t>(), small.cols, small.rows, small.step1());
    ASSERT_TRUE(c.valid);
    EXPECT_EQ(c.lowBin, k.a + 1) << k.a << "/" << k.b;
    EXPECT_EQ(c.highBin, k.b + 1) << k.a << "/" << k.b;
    // Two equal halves: the mean of the two bin numbers, truncated.
    EXPECT_EQ(c.meanBin, ((k.a + 1) + (k.b + 1)) / 2) << k.a << "/" << k.b;
    // The dark target (a quarter of the mean) is nearer the dark half; twice the mean is nearer
    // the bright half. Ties keep the first pixel of the half.
    EXPECT_EQ(c.darkRow, 28);
    EXPECT_EQ(c.darkColumn, 28);
    EXPECT_EQ(c.lightRow, 28);
    EXPECT_EQ(c.lightColumn, 80);
  }
}

TEST(BrightPointChoice, PictureWithoutAnInnerRectangleIsRefused) {
  cv::Mat small(56, 200, CV_16UC1, cv::Scalar(5));
  EXPECT_FALSE(hdr::chooseBrightPoints(small.ptr<uint16_t>(), small.cols, small.rows, small.step1()).valid);
  EXPECT_FALSE(hdr::chooseBrightPoints(nullptr, 200, 200, 200).valid);
}

// B, G, R, A frames: a dark room on the left, a bright window on the right, a grey ramp between.
cv::Mat roomAndWindow(int w, int h) {
  cv::Mat img(h, w, CV_8UC4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double t = static_cast<double>(x) / (w - 1);
      int v = static_cast<int>(10 + 235 * t * t);
      img.at<cv::Vec4b>(y, x) = cv::Vec4b(v, v, v, 255);
    }
  return img;
}

TEST(BrightPointAnalysis, DarkPointOnTheDarkSideLightPointOnTheBrightSideInPreviewCoordinates) {
  cv::Mat img = roomAndWindow(720, 960);
  auto r = hdr::calculateBrightPoints(img.data, img.cols, img.rows, img.step, 2, 1, 0, 320, 426.67f);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.smallWidth, 160);
  EXPECT_EQ(r.smallHeight, 213);
  EXPECT_LT(r.darkX, r.lightX);
  EXPECT_GE(r.darkX, 0);
  EXPECT_LE(r.lightX, 320);
  EXPECT_LE(r.darkY, 426.67f);
  EXPECT_LE(r.lowBin, r.meanBin);
  EXPECT_LE(r.meanBin, r.highBin);
  // The picture only changes across: both points sit on the first inner row.
  EXPECT_FLOAT_EQ(r.darkY, static_cast<float>(28 * 960 / 213) * 426.67f / 960.0f);
  EXPECT_FLOAT_EQ(r.lightY, r.darkY);
}

TEST(BrightPointAnalysis, ChannelOffsetsAreHonoured) {
  // Pure blue weighs 0.114, pure red 0.299: the red half is the brighter one whichever byte
  // order the caller names.
  cv::Mat img(400, 400, CV_8UC4, cv::Scalar(255, 0, 0, 255));  // B=255
  img(cv::Rect(200, 0, 200, 400)).setTo(cv::Scalar(0, 0, 255, 255));  // R=255
  auto bgra = hdr::calculateBrightPoints(img.data, 400, 400, img.step, 2, 1, 0, 400, 400);
  ASSERT_TRUE(bgra.valid);
  EXPECT_GT(bgra.lightX, 200);
  auto rgba = hdr::calculateBrightPoints(img.data, 400, 400, img.step, 0, 1, 2, 400, 400);
  ASSERT_TRUE(rgba.valid);
  EXPECT_LT(rgba.lightX, 200);
}

TEST(BrightPointAnalysis, TooSmallOrEmptyPicturesGiveNoPoints) {
  cv::Mat img(10, 10, CV_8UC4, cv::Scalar::all(128));
  // 10 x 10 reduces to 160 x 160 (an enlargement), which still has an inner rectangle.
  EXPECT_TRUE(hdr::calculateBrightPoints(img.data, 10, 10, img.step, 2, 1, 0, 10, 10).valid);
  EXPECT_FALSE(hdr::calculateBrightPoints(nullptr, 10, 10, 40, 2, 1, 0, 10, 10).valid);
  EXPECT_FALSE(hdr::calculateBrightPoints(img.data, 0, 10, img.step, 2, 1, 0, 10, 10).valid);
}

}  // namespace
