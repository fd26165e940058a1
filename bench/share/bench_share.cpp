// The share screen's pre-upload on a 12-megapixel photo, beside OpenCV doing the same work:
//   (a) reduced to the Wi-Fi budget of 1,000,000 pixels and encoded as JPEG at 0.8
//       (ShareViewController::scaleImageWithPixel + UIImageJPEGRepresentation)
//                                                   vs cv::resize (area) + cv::imencode at 80
#include "app/share/ShareViewController.h"
#include "bench_common.h"
#include "platform/graphics/OpenCV.h"
#include "platform/graphics/UIImage.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

using namespace platform;

cv::Mat makePhotoBGR() {
  const vbench::Dims d = vbench::photo12mp();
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

const cv::Mat& photoBGR() {
  static cv::Mat m = makePhotoBGR();
  return m;
}

const UIImagePtr& photoImage() {
  static UIImagePtr img = UIImage::imageWithCGImage(cgImageFromMat(photoBGR(), ChannelOrder::BGR));
  return img;
}

// The budget scaled with the picture, so the smoke run's tiny picture is reduced too.
double budget() {
  const vbench::Dims d = vbench::photo12mp();
  return vbench::smoke() ? d.width * d.height / 12.0 : 1000000.0;
}

void BM_PreUpload_ScaleAndEncode(benchmark::State& state) {
  const UIImagePtr& image = photoImage();
  for (auto _ : state) {
    UIImagePtr scaled = ShareViewController::scaleImageWithPixel(image, budget());
    auto jpeg = UIImageJPEGRepresentation(scaled, 0.8);
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(BM_PreUpload_ScaleAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreUpload_OpenCVResizeImencode(benchmark::State& state) {
  const cv::Mat& photo = photoBGR();
  const double f = std::sqrt(budget() / (double(photo.cols) * photo.rows));
  const cv::Size size(int(std::floor(photo.cols * f)), int(std::floor(photo.rows * f)));
  for (auto _ : state) {
    cv::Mat small;
    cv::resize(photo, small, size, 0, 0, cv::INTER_AREA);
    std::vector<uint8_t> out;
    cv::imencode(".jpg", small, out, {cv::IMWRITE_JPEG_QUALITY, 80});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PreUpload_OpenCVResizeImencode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
