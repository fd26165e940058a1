#pragma once
// The photo the codec and share benchmarks work on: 12 megapixels (64 x 48 in a smoke run), made
// once per program.
#include <opencv2/core.hpp>

#include "bench_common.h"
#include "platform/graphics/OpenCV.h"
#include "platform/graphics/UIImage.h"

namespace vbench {

// A photo-like picture: smooth gradients with some texture (pure noise would make JPEG slower
// than any photo does).
inline cv::Mat makePhotoBGR() {
  const Dims d = photo12mp();
  cv::Mat m(d.height, d.width, CV_8UC3);
  cv::RNG rng(7);
  for (int y = 0; y < d.height; ++y) {
    cv::Vec3b* row = m.ptr<cv::Vec3b>(y);
    for (int x = 0; x < d.width; ++x) {
      int n = rng.uniform(-12, 13);
      row[x] = cv::Vec3b(cv::saturate_cast<uchar>(x * 255 / d.width + n), cv::saturate_cast<uchar>(y * 255 / d.height + n),
                         cv::saturate_cast<uchar>(128 + ((x / 64 + y / 64) % 2) * 60 + n));
    }
  }
  return m;
}

inline const cv::Mat& photoBGR() {
  static cv::Mat m = makePhotoBGR();
  return m;
}

inline const platform::UIImagePtr& photoImage() {
  static platform::UIImagePtr img =
      platform::UIImage::imageWithCGImage(platform::cgImageFromMat(photoBGR(), platform::ChannelOrder::BGR));
  return img;
}

}  // namespace vbench
