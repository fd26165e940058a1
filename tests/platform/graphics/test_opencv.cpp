/*
 * Converts pictures between CGImageRef and OpenCV's IplImage and cv::Mat in both directions and
 * requires the bytes to come back unchanged. Four-channel data starts as noise with its colours
 * scaled by alpha, three-channel data as random colour that must count as opaque. Single pixels
 * are also compared by channel position, because a round trip alone hides an order mistake made
 * both ways. Unsupported types, mismatched orders and empty input must give an empty result.
 */
#include "graphics_test_util.h"
#include "platform/graphics/OpenCV.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Premultiplied A, R, G, B bytes (colour never above alpha), as the engines keep them.
vtest::IplPtr premultipliedNoise(int w, int h) {
  vtest::IplPtr img = vtest::makeNoise(w, h, 99, true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = vtest::px(img.get(), x, y);
      // Byte 0 is alpha and stays as it is while the other three are scaled by it. The division
      // truncates: a colour of 200 under alpha 128 becomes 25600 / 255 = 100.
      for (int c = 1; c < 4; ++c) p[c] = static_cast<uint8_t>(p[c] * p[0] / 255);
    }
  return img;
}

TEST(OpenCVConversion, IplImageArgbRoundTripIsExact) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{33, 17}}) {
    SCOPED_TRACE(w);
    vtest::IplPtr src = premultipliedNoise(w, h);
    CGImageRef img = cgImageFromIplImage(src.get(), ChannelOrder::ARGB);
    ASSERT_TRUE(img);
    // The image holds the same premultiplied values.
    const uint8_t* p = vtest::px(src.get(), w - 1, h - 1);
    EXPECT_EQ(img->pixel(w - 1, h - 1), gtestutil::argb(p[0], p[1], p[2], p[3]));
    vtest::IplPtr back(createIplImageFromCGImage(*img, 4, ChannelOrder::ARGB));
    ASSERT_TRUE(back);
    EXPECT_TRUE(vtest::sameBytes(src.get(), back.get()));
  }
}

TEST(OpenCVConversion, EveryOrderRoundTripsThroughMat) {
  vtest::IplPtr src = premultipliedNoise(9, 5);
  CGImageRef img = cgImageFromIplImage(src.get());
  for (ChannelOrder order : {ChannelOrder::ARGB, ChannelOrder::BGRA, ChannelOrder::RGBA, ChannelOrder::ABGR}) {
    cv::Mat m = matFromCGImage(*img, order);
    ASSERT_EQ(m.type(), CV_8UC4);
    CGImageRef back = cgImageFromMat(m, order);
    ASSERT_TRUE(back);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 9; ++x) ASSERT_EQ(back->pixel(x, y), img->pixel(x, y));
  }
  cv::Mat bgra = matFromCGImage(*img, ChannelOrder::BGRA);
  const uint8_t* p = vtest::px(src.get(), 2, 3);
  // at() takes row then column, so (3, 2) is the pixel px() reads as x 2, y 3; its A, R, G, B
  // bytes must appear reversed.
  EXPECT_EQ(bgra.at<cv::Vec4b>(3, 2), cv::Vec4b(p[3], p[2], p[1], p[0]));
}

TEST(OpenCVConversion, ThreeChannelsAreOpaqueColour) {
  cv::Mat rgb(4, 6, CV_8UC3);
  cv::randu(rgb, 0, 256);
  for (ChannelOrder order : {ChannelOrder::RGB, ChannelOrder::BGR}) {
    CGImageRef img = cgImageFromMat(rgb, order);
    ASSERT_TRUE(img);
    EXPECT_TRUE(img->isOpaque());
    cv::Mat back = matFromCGImage(*img, order);
    EXPECT_EQ(cv::norm(back, rgb, cv::NORM_INF), 0);
    IplImage* ipl = createIplImageFromCGImage(*img, 3, order);
    ASSERT_TRUE(ipl);
    EXPECT_EQ(ipl->nChannels, 3);
    // cvarrToMat wraps the IplImage's pixels without copying them, so the release has to follow
    // this comparison.
    EXPECT_EQ(cv::norm(cv::cvarrToMat(ipl), rgb, cv::NORM_INF), 0);
    cvReleaseImage(&ipl);
  }
  const cv::Vec3b px = rgb.at<cv::Vec3b>(1, 2);
  EXPECT_EQ(cgImageFromMat(rgb, ChannelOrder::RGB)->pixel(2, 1), gtestutil::argb(255, px[0], px[1], px[2]));
}

TEST(OpenCVConversion, RefusesWhatItCannotHold) {
  EXPECT_FALSE(cgImageFromMat(cv::Mat(2, 2, CV_16UC4)));
  EXPECT_FALSE(cgImageFromMat(cv::Mat(2, 2, CV_8UC1)));
  EXPECT_FALSE(cgImageFromMat(cv::Mat(2, 2, CV_8UC3), ChannelOrder::ARGB));
  EXPECT_FALSE(cgImageFromMat(cv::Mat()));
  auto img = gtestutil::coordinateImage(2, 2);
  EXPECT_EQ(createIplImageFromCGImage(*img, 3, ChannelOrder::ARGB), nullptr);
  EXPECT_EQ(cgImageFromIplImage(nullptr), nullptr);
}

}  // namespace
