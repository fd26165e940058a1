// The album screens' pictures: the flash and white-balance indicators of the photo information
// panel (lit and unlit) and the picture shown in place of the map when a photo has no position.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app_resources.h"
#include "caption.h"

namespace gen {

namespace {
const cv::Scalar kLit(60, 200, 255, 255);   // amber (BGRA)
const cv::Scalar kUnlit(140, 130, 120, 255);  // grey

// 40 x 24 points at 2x: a lightning bolt.
cv::Mat flashIndicator(bool lit) {
  cv::Mat m(48, 80, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  const cv::Scalar c = lit ? kLit : kUnlit;
  std::vector<cv::Point> bolt = {{44, 4}, {28, 26}, {38, 26}, {32, 44}, {52, 20}, {42, 20}, {50, 4}};
  cv::fillPoly(m, std::vector<std::vector<cv::Point>>{bolt}, c, cv::LINE_AA);
  if (!lit) cv::line(m, {20, 42}, {60, 6}, c, 3, cv::LINE_AA);
  return m;
}

// 40 x 24 points at 2x: a rounded badge with "AWB" lettered in it.
cv::Mat awbIndicator(bool lit) {
  cv::Mat m(48, 80, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  const cv::Scalar c = lit ? kLit : kUnlit;
  cv::rectangle(m, cv::Rect(4, 6, 72, 36), c, 3, cv::LINE_AA);
  letter(m, 1, "AWB", cv::Rect2d(6, 8, 68, 32), CaptionFont{24, true}, c);
  return m;
}

// 296 x 220 points at 2x: a muted ground with a pin crossed out.
cv::Mat noLocation() {
  cv::Mat m(440, 592, CV_8UC4, cv::Scalar(70, 60, 50, 255));
  const cv::Point tip(296, 260);
  cv::circle(m, {296, 180}, 48, cv::Scalar(150, 140, 130, 255), cv::FILLED, cv::LINE_AA);
  std::vector<cv::Point> body = {{252, 200}, {340, 200}, tip};
  cv::fillPoly(m, std::vector<std::vector<cv::Point>>{body}, cv::Scalar(150, 140, 130, 255), cv::LINE_AA);
  cv::circle(m, {296, 180}, 18, cv::Scalar(70, 60, 50, 255), cv::FILLED, cv::LINE_AA);
  cv::line(m, {220, 290}, {372, 110}, cv::Scalar(200, 200, 210, 255), 8, cv::LINE_AA);
  return m;
}

bool write(const std::string& dir, const std::string& name, const cv::Mat& m) {
  return cv::imwrite(dir + "/" + name, m, {cv::IMWRITE_PNG_COMPRESSION, 9});
}
}  // namespace

bool writeAlbumScreenPictures(const std::string& dir) {
  bool ok = true;
  ok &= write(dir, "album_info_light_default.png", flashIndicator(true));
  ok &= write(dir, "album_info_light_disabled.png", flashIndicator(false));
  ok &= write(dir, "album_info_AWB_default.png", awbIndicator(true));
  ok &= write(dir, "album_info_AWB_disabled.png", awbIndicator(false));
  ok &= write(dir, "album_info_no_location.png", noLocation());
  return ok;
}

}  // namespace gen
