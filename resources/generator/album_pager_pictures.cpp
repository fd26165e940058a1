// Pictures of the album's preview and of its bars: the return and information buttons of the
// preview (plain and pressed), the select-all / select-none, camera and manage buttons of the
// album, and the album's title lettering.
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

// Four small squares; all ticked for "select all", all crossed for "select none".
cv::Mat selectButton(bool none, bool pressed) {
  cv::Mat m = plate(pressed);
  const cv::Scalar ink = pressed ? kPressed : kInk;
  for (int k = 0; k < 4; ++k) {
    const cv::Point o(30 + (k % 2) * 32, 14 + (k / 2) * 28);
    cv::rectangle(m, cv::Rect(o.x, o.y, 24, 22), ink, 2, cv::LINE_AA);
    if (none) {
      cv::line(m, o + cv::Point(5, 5), o + cv::Point(19, 17), ink, 3, cv::LINE_AA);
      cv::line(m, o + cv::Point(19, 5), o + cv::Point(5, 17), ink, 3, cv::LINE_AA);
    } else {
      cv::line(m, o + cv::Point(4, 11), o + cv::Point(10, 17), ink, 3, cv::LINE_AA);
      cv::line(m, o + cv::Point(10, 17), o + cv::Point(20, 4), ink, 3, cv::LINE_AA);
    }
  }
  return m;
}

cv::Mat cameraButton(bool pressed) {
  cv::Mat m = plate(pressed);
  const cv::Scalar ink = pressed ? kPressed : kInk;
  cv::rectangle(m, cv::Rect(32, 24, 56, 38), ink, cv::FILLED, cv::LINE_AA);
  cv::rectangle(m, cv::Rect(48, 16, 24, 10), ink, cv::FILLED, cv::LINE_AA);
  cv::circle(m, {60, 43}, 12, pressed ? kPlatePressed : kPlate, cv::FILLED, cv::LINE_AA);
  cv::circle(m, {60, 43}, 7, ink, cv::FILLED, cv::LINE_AA);
  return m;
}

// Three lines with dots: a list to manage.
cv::Mat manageButton(bool pressed) {
  cv::Mat m = plate(pressed);
  const cv::Scalar ink = pressed ? kPressed : kInk;
  for (int k = 0; k < 3; ++k) {
    const int y = 24 + k * 16;
    cv::circle(m, {38, y}, 4, ink, cv::FILLED, cv::LINE_AA);
    cv::line(m, {50, y}, {86, y}, ink, 4, cv::LINE_AA);
  }
  return m;
}

// 120 x 32 points at 2x: the album's title, a heart beside a row of photo frames.
cv::Mat favouritesTitle() {
  cv::Mat m(64, 240, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::circle(m, {22, 26}, 10, kInk, cv::FILLED, cv::LINE_AA);
  cv::circle(m, {38, 26}, 10, kInk, cv::FILLED, cv::LINE_AA);
  std::vector<cv::Point> tip = {{13, 31}, {47, 31}, {30, 50}};
  cv::fillPoly(m, std::vector<std::vector<cv::Point>>{tip}, kInk, cv::LINE_AA);
  for (int k = 0; k < 4; ++k) cv::rectangle(m, cv::Rect(64 + k * 42, 14, 34, 36), kInk, 3, cv::LINE_AA);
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
    ok &= write(dir, "btn_allselect" + state, selectButton(false, pressed));
    ok &= write(dir, "btn_delselect" + state, selectButton(true, pressed));
    ok &= write(dir, "btn_camera" + state, cameraButton(pressed));
    ok &= write(dir, "btn_manager" + state, manageButton(pressed));
  }
  ok &= write(dir, "on_font_favorites.png", favouritesTitle());
  return ok;
}

}  // namespace gen
