// Interface pictures of the sharing screens: the account screen's log-in and log-out buttons, each
// in its normal and pressed look; the share screen's network switches, send button and titles.
// Drawn at four times the size and reduced, for smooth edges.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <utility>
#include <vector>

#include "app_resources.h"
#include "caption.h"
#include "draw.h"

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
  letter(colour, kScale, word, cv::Rect2d(8, 2, 80, 28), CaptionFont{15, true}, cv::Scalar(255, 255, 255));
  std::vector<cv::Mat> ch;
  cv::split(colour, ch);
  ch.push_back(mask);
  cv::Mat big, out;
  cv::merge(ch, big);
  cv::resize(big, out, cv::Size(96, 32), 0, 0, cv::INTER_AREA);
  return out;
}

// A network switch of the share screen (40 x 40): a round badge in the network's colour with
// its initials; chosen it carries a white ring and a tick, not chosen it is dimmed, logged out
// it is grey.
cv::Mat networkBadge(cv::Vec3f colour, const std::string& letters, int state) {
  const int s = 40 * kScale;
  cv::Mat big(s, s, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::Vec3f c = colour;
  if (state == 1) c = colour * 0.55f;
  if (state == 2) c = cv::Vec3f(0.45f, 0.45f, 0.45f);
  const cv::Scalar fill(c[0] * 255, c[1] * 255, c[2] * 255, 255);
  cv::circle(big, cv::Point(s / 2, s / 2), s / 2 - 2 * kScale, fill, cv::FILLED, cv::LINE_AA);
  if (state == 0)
    cv::circle(big, cv::Point(s / 2, s / 2), s / 2 - 2 * kScale, cv::Scalar(255, 255, 255, 255), 2 * kScale, cv::LINE_AA);
  letter(big, kScale, letters, cv::Rect2d(8, 8, 24, 24), CaptionFont{14, true},
         cv::Scalar(255, 255, 255, state == 2 ? 150 : 255));
  if (state == 0) {
    const std::vector<cv::Point> tick = {{s - 14 * kScale, s - 9 * kScale}, {s - 10 * kScale, s - 5 * kScale},
                                         {s - 3 * kScale, s - 13 * kScale}};
    cv::polylines(big, tick, false, cv::Scalar(80, 230, 80, 255), 3 * kScale, cv::LINE_AA);
  }
  cv::Mat out;
  cv::resize(big, out, cv::Size(40, 40), 0, 0, cv::INTER_AREA);
  return out;
}

// A wide word picture (w x h) on a transparent ground: titles and the send button.
cv::Mat wordPicture(int w, int h, const std::string& word, cv::Scalar back, cv::Scalar ink) {
  cv::Mat big(h * kScale, w * kScale, CV_8UC4, back);
  letter(big, kScale, word, cv::Rect2d(0, 0, w, h), CaptionFont{17, true}, ink);
  cv::Mat out;
  cv::resize(big, out, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  return out;
}

}  // namespace

bool writeSharePictures(const std::string& dir) {
  std::vector<std::pair<std::string, cv::Mat>> items = {
      // Logged out the button offers logging in (green); logged in it offers logging out (grey-red).
      {"share_accountSet_login_dafault.png", pillButton({0.35f, 0.75f, 0.30f}, {0.15f, 0.50f, 0.12f}, "LOG IN")},
      {"share_accountSet_login_pressed.png", pillButton({0.20f, 0.50f, 0.18f}, {0.08f, 0.30f, 0.06f}, "LOG IN")},
      {"share_accountSet_logout_dafault.png", pillButton({0.40f, 0.40f, 0.62f}, {0.22f, 0.22f, 0.45f}, "LOG OUT")},
      {"share_accountSet_logout_pressed.png", pillButton({0.25f, 0.25f, 0.42f}, {0.12f, 0.12f, 0.28f}, "LOG OUT")},
  };
  struct Network {
    const char* name;
    cv::Vec3f colour;
    const char* letters;
  };
  const Network networks[] = {{"sina", {0.20f, 0.25f, 0.85f}, "SW"},    {"tencent", {0.80f, 0.55f, 0.15f}, "TW"},
                              {"qzone", {0.15f, 0.75f, 0.95f}, "QZ"},   {"renren", {0.85f, 0.45f, 0.20f}, "RR"},
                              {"facebook", {0.60f, 0.35f, 0.23f}, "F"}, {"twitter", {0.95f, 0.65f, 0.25f}, "T"},
                              {"flickr", {0.55f, 0.25f, 0.90f}, "FL"}};
  const char* states[] = {"checked", "unchecked", "disabled"};
  for (const Network& n : networks)
    for (int st = 0; st < 3; ++st)
      items.emplace_back(std::string("share_set_") + n.name + "_" + states[st] + ".png",
                         networkBadge(n.colour, n.letters, st));
  items.emplace_back("share_tool_btn_share_default.png",
                     wordPicture(80, 36, "SHARE", cv::Scalar(60, 160, 60, 255), cv::Scalar(255, 255, 255, 255)));
  items.emplace_back("share_tool_btn_share_Grayed.png",
                     wordPicture(80, 36, "SHARE", cv::Scalar(110, 110, 110, 255), cv::Scalar(190, 190, 190, 255)));
  items.emplace_back("on_font_share.png",
                     wordPicture(160, 30, "SAVE & SHARE", cv::Scalar(0, 0, 0, 0), cv::Scalar(255, 255, 255, 255)));
  items.emplace_back("on_font_shareonly.png",
                     wordPicture(160, 30, "SHARE", cv::Scalar(0, 0, 0, 0), cv::Scalar(255, 255, 255, 255)));
  bool ok = true;
  for (const auto& [name, picture] : items) ok &= writePng(dir, name, picture);
  return ok;
}

}  // namespace gen
