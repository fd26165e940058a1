// The share screen's pre-upload on a 12-megapixel photo, beside OpenCV doing the same work:
//   (a) reduced to the Wi-Fi budget of 1,000,000 pixels and encoded as JPEG at 0.8
//       (ShareViewController::scaleImageWithPixel + UIImageJPEGRepresentation)
//                                                   vs cv::resize (area) + cv::imencode at 80
//   (b) 5,000 friends sectioned by the first letter of their pinyin, with the recent contacts left
//       out (indexFriends)                          vs a plain std::stable_sort by section letter
#include "app/share/FriendLists.h"
#include "app/share/ShareViewController.h"
#include "bench_photo.h"
#include "platform/graphics/OpenCV.h"
#include "platform/graphics/UIImage.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

using namespace platform;

using vbench::photoBGR;
using vbench::photoImage;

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

std::vector<FriendsInfo> friends() {
  const int n = vbench::smoke() ? 50 : 5000;
  std::vector<FriendsInfo> out;
  for (int i = 0; i < n; ++i) {
    const char first = i % 13 == 0 ? '9' : static_cast<char>('a' + (i * 7) % 26);
    out.push_back({"user" + std::to_string(i), std::string(1, first) + "pin" + std::to_string(i),
                   "nick" + std::to_string(i), std::to_string(1000 + i)});
  }
  return out;
}

void BM_FriendIndex_Sections(benchmark::State& state) {
  const auto list = friends();
  const std::vector<std::string> recent = {"user1_nick1", "user2_nick2", "user3_nick3"};
  for (auto _ : state) {
    FriendIndex index = indexFriends(1, list, recent);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_FriendIndex_Sections)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FriendIndex_StableSortPeer(benchmark::State& state) {
  const auto list = friends();
  for (auto _ : state) {
    std::vector<std::pair<char, const FriendsInfo*>> keyed;
    keyed.reserve(list.size());
    for (const auto& f : list) {
      char c = f.pinYin.empty() ? '#' : static_cast<char>(std::toupper(static_cast<unsigned char>(f.pinYin[0])));
      if (c < 'A' || c > 'Z') c = '#';
      keyed.emplace_back(c, &f);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> nicks, names;
    for (const auto& [c, f] : keyed) {
      nicks.push_back(f->friendNick);
      names.push_back(f->friendName);
    }
    benchmark::DoNotOptimize(nicks);
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(BM_FriendIndex_StableSortPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
