// The album's own pictures: the mark laid over a chosen photo in the multi-photo picker.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app_resources.h"

namespace gen {

namespace {
// 75 x 75 points drawn at 2x: a light veil with a blue disc and a white tick in the lower right.
cv::Mat chosenOverlay() {
  const int s = 150;
  cv::Mat bgra(s, s, CV_8UC4, cv::Scalar(255, 255, 255, 70));
  cv::rectangle(bgra, cv::Rect(0, 0, s, s), cv::Scalar(230, 150, 40, 255), 4, cv::LINE_AA);
  cv::Point centre(s - 30, s - 30);
  cv::circle(bgra, centre, 22, cv::Scalar(230, 150, 40, 255), cv::FILLED, cv::LINE_AA);
  cv::circle(bgra, centre, 22, cv::Scalar(255, 255, 255, 255), 3, cv::LINE_AA);
  std::vector<cv::Point> tick = {{centre.x - 11, centre.y + 1}, {centre.x - 3, centre.y + 9}, {centre.x + 12, centre.y - 8}};
  cv::polylines(bgra, tick, false, cv::Scalar(255, 255, 255, 255), 5, cv::LINE_AA);
  return bgra;
}
}  // namespace

bool writeAlbumPictures(const std::string& dir) {
  return cv::imwrite(dir + "/Overlay.png", chosenOverlay(), {cv::IMWRITE_PNG_COMPRESSION, 9});
}

}  // namespace gen
