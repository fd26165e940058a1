// Interface pictures of the sharing screens: the account screen's log-in and log-out buttons, each
// in its normal and pressed look. Drawn at four times the size and reduced, for smooth edges.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>

#include "app_resources.h"

namespace gen {
namespace {

constexpr int kScale = 4;

// A pill-shaped button (96 x 32) filled from `top` to `bottom` (BGR), with a light rim and a
// centred white word.
cv::Mat pillButton(cv::Vec3f top, cv::Vec3f bottom, const std::string& word) {
  const int w = 96 * kScale, h = 32 * kScale, r = 15 * kScale;
  cv::Mat mask(h, w, CV_8U, cv::Scalar(0));
  cv::rectangle(mask, cv::Rect(r, kScale, w - 2 * r, h - 2 * kScale), cv::Scalar(255), cv::FILLED);
  cv::circle(mask, cv::Point(r, h / 2), r, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
  cv::circle(mask, cv::Point(w - r - 1, h / 2), r, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
  cv::Mat colour(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    const float t = static_cast<float>(y) / (h - 1);
    const cv::Vec3f c = top * (1 - t) + bottom * t;
    colour.row(y).setTo(cv::Scalar(c[0] * 255, c[1] * 255, c[2] * 255));
  }
  cv::Mat inner;
  cv::erode(mask, inner, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * kScale + 1, 2 * kScale + 1)));
  cv::Mat rim = mask - inner;
  colour.setTo(cv::Scalar(235, 235, 235), rim > 128);
  const int font = cv::FONT_HERSHEY_SIMPLEX;
  const int thick = 2 * kScale;
  int base = 0;
  const double scale = 0.5 * kScale;
  const cv::Size sz = cv::getTextSize(word, font, scale, thick, &base);
  cv::putText(colour, word, cv::Point((w - sz.width) / 2, (h + sz.height) / 2), font, scale, cv::Scalar(255, 255, 255),
              thick, cv::LINE_AA);
  std::vector<cv::Mat> ch;
  cv::split(colour, ch);
  ch.push_back(mask);
  cv::Mat big, out;
  cv::merge(ch, big);
  cv::resize(big, out, cv::Size(96, 32), 0, 0, cv::INTER_AREA);
  return out;
}

}  // namespace

bool writeSharePictures(const std::string& dir) {
  struct Item {
    const char* name;
    cv::Mat picture;
  };
  // Logged out the button offers logging in (green); logged in it offers logging out (grey-red).
  const Item items[] = {
      {"share_accountSet_login_dafault.png", pillButton({0.35f, 0.75f, 0.30f}, {0.15f, 0.50f, 0.12f}, "LOG IN")},
      {"share_accountSet_login_pressed.png", pillButton({0.20f, 0.50f, 0.18f}, {0.08f, 0.30f, 0.06f}, "LOG IN")},
      {"share_accountSet_logout_dafault.png", pillButton({0.40f, 0.40f, 0.62f}, {0.22f, 0.22f, 0.45f}, "LOG OUT")},
      {"share_accountSet_logout_pressed.png", pillButton({0.25f, 0.25f, 0.42f}, {0.12f, 0.12f, 0.28f}, "LOG OUT")},
  };
  bool ok = true;
  for (const Item& item : items) {
    if (!cv::imwrite(dir + "/" + item.name, item.picture, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
      std::fprintf(stderr, "could not write %s\n", item.name);
      ok = false;
    }
  }
  return ok;
}

}  // namespace gen
