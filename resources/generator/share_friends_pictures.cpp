// Interface pictures of the friend picker: the round tick box of a row, unticked and ticked, and
// the dotted line its tables draw between rows. Drawn at four times the size and reduced, for
// smooth edges.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <utility>
#include <vector>

#include "app_resources.h"
#include "draw.h"

namespace gen {
namespace {

constexpr int kScale = 4;

// A 30 x 30 round box (BGRA): a warm brown ring; ticked it is filled and carries a white tick.
cv::Mat tickBox(bool ticked) {
  const int s = 30 * kScale;
  cv::Mat big(s, s, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  const cv::Point c(s / 2, s / 2);
  const int r = 12 * kScale;
  const cv::Scalar brown(94, 125, 159, 255);  // the rows' text colour
  if (ticked) {
    cv::circle(big, c, r, brown, cv::FILLED, cv::LINE_AA);
    const std::vector<cv::Point> tick = {{9 * kScale, 15 * kScale}, {13 * kScale, 20 * kScale}, {21 * kScale, 10 * kScale}};
    cv::polylines(big, tick, false, cv::Scalar(255, 255, 255, 255), 3 * kScale, cv::LINE_AA);
  } else {
    cv::circle(big, c, r, cv::Scalar(250, 250, 250, 255), cv::FILLED, cv::LINE_AA);
    cv::circle(big, c, r, brown, 2 * kScale, cv::LINE_AA);
  }
  cv::Mat out;
  cv::resize(big, out, cv::Size(30, 30), 0, 0, cv::INTER_AREA);
  return out;
}

// A 4 x 1 repeat of the row separator: two brown dots and two clear ones.
cv::Mat dottedLine() {
  cv::Mat line(1, 4, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  line.at<cv::Vec4b>(0, 0) = cv::Vec4b(150, 175, 200, 255);
  line.at<cv::Vec4b>(0, 1) = cv::Vec4b(150, 175, 200, 255);
  return line;
}

}  // namespace

bool writeShareFriendsPictures(const std::string& dir) {
  const std::vector<std::pair<std::string, cv::Mat>> items = {
      {"share_@_check_default.png", tickBox(false)},
      {"share_@_check_checked.png", tickBox(true)},
      {"share_@_font_line.png", dottedLine()},
  };
  bool ok = true;
  for (const auto& [name, picture] : items) ok &= writePng(dir, name, picture);
  return ok;
}

}  // namespace gen
