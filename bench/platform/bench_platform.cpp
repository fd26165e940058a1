// Image codecs and oriented drawing on a 12-megapixel photo, each beside OpenCV doing the same:
//   (a) JPEG decode: UIImage from data              vs cv::imdecode
//   (b) JPEG encode at 0.9: UIImageJPEGRepresentation vs cv::imencode at 90
//   (c) an image turned 90 degrees (orientation right) drawn upright into a canvas and taken out
//       as an image                                 vs cv::rotate + memcpy into the canvas memory
#include "bench_photo.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/OpenCV.h"
#include "platform/graphics/UIImage.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstring>

namespace {

using namespace platform;

using vbench::photoBGR;
using vbench::photoImage;

// Encoded on the first call and kept for the program's life. Both decode benchmarks call this
// before their loops, so they read identical bytes and the encoding is never timed.
const std::vector<uint8_t>& photoJPEG() {
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out;
    cv::imencode(".jpg", photoBGR(), out, {cv::IMWRITE_JPEG_QUALITY, 90});
    return out;
  }();
  return bytes;
}

// Counts four bytes a pixel whatever the codec's own layout, so the rates of a pair can be
// compared: 4000 x 3000 x 4 = 48,000,000 bytes an iteration. The int64_t cast comes first to keep
// the whole product in 64 bits. Call it after the loop, when iterations() holds the number run.
void setBytes(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  state.SetBytesProcessed(int64_t(state.iterations()) * d.width * d.height * 4);
}

// ---- (a) decode ---------------------------------------------------------------------------------
void BM_DecodeJPEG_UIImage(benchmark::State& state) {
  const Data data(photoJPEG().begin(), photoJPEG().end());
  for (auto _ : state) {
    UIImagePtr img = UIImage::imageWithData(data);
    benchmark::DoNotOptimize(img);
  }
  setBytes(state);
}
// Wall-clock time also covers work a library hands to other threads, which the main thread's CPU
// time would miss.
BENCHMARK(BM_DecodeJPEG_UIImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeJPEG_OpenCV(benchmark::State& state) {
  const std::vector<uint8_t>& data = photoJPEG();
  for (auto _ : state) {
    // IMREAD_COLOR yields three-channel BGR, yet setBytes still counts four bytes a pixel.
    cv::Mat m = cv::imdecode(data, cv::IMREAD_COLOR);
    benchmark::DoNotOptimize(m.data);
  }
  setBytes(state);
}
BENCHMARK(BM_DecodeJPEG_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- (b) encode ---------------------------------------------------------------------------------
void BM_EncodeJPEG_UIImage(benchmark::State& state) {
  const UIImagePtr& img = photoImage();
  for (auto _ : state) {
    auto data = UIImageJPEGRepresentation(img, 0.9);
    benchmark::DoNotOptimize(data);
  }
  setBytes(state);
}
BENCHMARK(BM_EncodeJPEG_UIImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeJPEG_OpenCV(benchmark::State& state) {
  const cv::Mat& m = photoBGR();
  for (auto _ : state) {
    // Declared inside the loop so that each iteration pays for growing its output buffer.
    std::vector<uint8_t> out;
    cv::imencode(".jpg", m, out, {cv::IMWRITE_JPEG_QUALITY, 90});
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state);
}
BENCHMARK(BM_EncodeJPEG_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- (c) oriented drawing -----------------------------------------------------------------------
void BM_DrawOriented_Canvas(benchmark::State& state) {
  UIImagePtr turned = UIImage::imageWithCGImage(photoImage()->CGImage(), 1.0, UIImageOrientationRight);
  const CGSize size = turned->size();
  for (auto _ : state) {
    UIGraphicsBeginImageContextWithOptions(size, false, 1.0);
    turned->drawInRect(CGRectMake(0, 0, size.width, size.height));
    // The image has to be taken before the context is ended, since it comes from the current one.
    UIImagePtr out = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    benchmark::DoNotOptimize(out);
  }
  setBytes(state);
}
BENCHMARK(BM_DrawOriented_Canvas)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrawOriented_OpenCVRotateMemcpy(benchmark::State& state) {
  const CGImage& src = *photoImage()->CGImage();
  // Wraps the image's pixels without copying; bytesPerRow is the step, so padded rows are read
  // correctly. The const_cast only satisfies the constructor, as cv::rotate just reads its input.
  cv::Mat in(src.height(), src.width(), CV_8UC4, const_cast<uint8_t*>(src.data()), src.bytesPerRow());
  // Rows and columns are swapped for the quarter turn: a 4000 x 3000 source needs 4000 rows of
  // 3000 pixels.
  cv::Mat canvas(src.width(), src.height(), CV_8UC4);
  for (auto _ : state) {
    cv::Mat turned;
    cv::rotate(in, turned, cv::ROTATE_90_CLOCKWISE);
    // One memcpy is enough because both matrices own freshly allocated, continuous memory of the
    // same size; a padded canvas would need a copy row by row.
    std::memcpy(canvas.data, turned.data, turned.total() * 4);
    benchmark::DoNotOptimize(canvas.data);
  }
  setBytes(state);
}
BENCHMARK(BM_DrawOriented_OpenCVRotateMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Stays outside the unnamed namespace because it defines the program's main.
BENCHMARK_MAIN();
