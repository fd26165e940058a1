// Pictures of the album's preview: the return and information buttons of its header (plain and
// pressed). The album's own bar buttons and title are drawn with the day view's pictures.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app_resources.h"

namespace gen {

namespace {
const cv::Scalar kInk(235, 235, 240, 255);       // BGRA
const cv::Scalar kPressed(255, 200, 90, 255);    // light blue
const cv::Scalar kPlate(66, 49, 42, 255);        // the bars' colour
const cv::Scalar kPlatePressed(96, 74, 60, 255);

// 60 x 40 points at 2x: a rounded plate.
cv::Mat plate(bool pressed) {
  cv::Mat m(80, 120, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  const cv::Scalar c = pressed ? kPlatePressed : kPlate;
  cv::rectangle(m, cv::Rect(14, 6, 92, 68), c, cv::FILLED, cv::LINE_AA);
  cv::circle(m, {14, 40}, 34, c, cv::FILLED, cv::LINE_AA);
  cv::circle(m, {106, 40}, 34, c, cv::FILLED, cv::LINE_AA);
  return m;
}

cv::Mat returnButton(bool pressed) {
  cv::Mat m = plate(pressed);
  const cv::Scalar ink = pressed ? kPressed : kInk;
  std::vector<cv::Point> arrow = {{40, 40}, {62, 20}, {62, 32}, {84, 32}, {84, 48}, {62, 48}, {62, 60}};
  cv::fillPoly(m, std::vector<std::vector<cv::Point>>{arrow}, ink, cv::LINE_AA);
  return m;
}

cv::Mat infoButton(bool pressed) {
  cv::Mat m = plate(pressed);
  const cv::Scalar ink = pressed ? kPressed : kInk;
  cv::circle(m, {60, 40}, 24, ink, 4, cv::LINE_AA);
  cv::circle(m, {60, 28}, 4, ink, cv::FILLED, cv::LINE_AA);
  cv::line(m, {60, 37}, {60, 54}, ink, 6, cv::LINE_AA);
  return m;
}

bool write(const std::string& dir, const std::string& name, const cv::Mat& m) {
  return cv::imwrite(dir + "/" + name, m, {cv::IMWRITE_PNG_COMPRESSION, 9});
}
}  // namespace

bool writeAlbumPagerPictures(const std::string& dir) {
  bool ok = true;
  for (bool pressed : {false, true}) {
    const std::string state = pressed ? "_pressed.png" : "_default.png";
    ok &= write(dir, "btn_return" + state, returnButton(pressed));
    ok &= write(dir, "btn_info" + state, infoButton(pressed));
  }
  return ok;
}

}  // namespace gen
