// Interface pictures of the sharing screens: the account screen's log-in and log-out buttons, each
// in its normal and pressed look; the share screen's network switches and mail button, send button
// and titles.
// Drawn at four times the size and reduced, for smooth edges.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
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

// ---- the share screen's network switches -------------------------------------------------------
// Each network has its own simple mark of ours (no network's logo) on a rounded tile in its own
// colour, 36 x 36 points drawn at 2x: chosen the tile is bright and carries a green tick; logged in
// but not chosen it is dimmed; logged out it is greyed, the mark still readable, with a padlock.

constexpr int kTile = 36;                 // points
constexpr int kTileScale = 2 * kScale;    // canvas pixels per point (drawn at 2x, supersampled 4x)

cv::Point at(double x, double y) { return cv::Point(cvRound(x * kTileScale), cvRound(y * kTileScale)); }
int len(double points) { return std::max(1, cvRound(points * kTileScale)); }

void roundedTile(cv::Mat& m, const cv::Scalar& fill) {
  const double r = 8, lo = 1, hi = kTile - 1;
  cv::rectangle(m, at(lo + r, lo), at(hi - r, hi), fill, cv::FILLED, cv::LINE_AA);
  cv::rectangle(m, at(lo, lo + r), at(hi, hi - r), fill, cv::FILLED, cv::LINE_AA);
  for (double cx : {lo + r, hi - r})
    for (double cy : {lo + r, hi - r}) cv::circle(m, at(cx, cy), len(r), fill, cv::FILLED, cv::LINE_AA);
}

// A speech bubble with three dots: a short post.
void markPost(cv::Mat& m, const cv::Scalar& ink, const cv::Scalar& tile) {
  cv::ellipse(m, at(18, 16), cv::Size(len(11), len(8.5)), 0, 0, 360, ink, cv::FILLED, cv::LINE_AA);
  const std::vector<cv::Point> tail = {at(10, 21), at(8, 29), at(16, 23.5)};
  cv::fillConvexPoly(m, tail, ink, cv::LINE_AA);
  for (double x : {12.5, 18.0, 23.5}) cv::circle(m, at(x, 16), len(1.8), tile, cv::FILLED, cv::LINE_AA);
}

// A mast with waves on both sides: a broadcast.
void markBroadcast(cv::Mat& m, const cv::Scalar& ink, const cv::Scalar&) {
  cv::circle(m, at(18, 15), len(3), ink, cv::FILLED, cv::LINE_AA);
  cv::line(m, at(18, 17), at(18, 29), ink, len(2.6), cv::LINE_AA);
  for (double r : {7.0, 11.5}) {
    cv::ellipse(m, at(18, 15), cv::Size(len(r), len(r)), 0, 140, 220, ink, len(2.2), cv::LINE_AA);
    cv::ellipse(m, at(18, 15), cv::Size(len(r), len(r)), 0, -40, 40, ink, len(2.2), cv::LINE_AA);
  }
}

// A five-pointed star: a space of one's own.
void markStar(cv::Mat& m, const cv::Scalar& ink, const cv::Scalar&) {
  std::vector<cv::Point> star;
  for (int k = 0; k < 10; ++k) {
    const double a = -CV_PI / 2 + k * CV_PI / 5, r = (k % 2 == 0) ? 12.5 : 5.2;
    star.push_back(at(18 + r * std::cos(a), 19 + r * std::sin(a)));
  }
  cv::fillPoly(m, std::vector<std::vector<cv::Point>>{star}, ink, cv::LINE_AA);
}

// Two people side by side: everyone.
void markPeople(cv::Mat& m, const cv::Scalar& ink, const cv::Scalar& tile) {
  for (const auto& [x, y, s] : {std::tuple{23.0, 12.0, 0.85}, std::tuple{14.0, 13.5, 1.0}}) {
    cv::circle(m, at(x, y), len(4.2 * s), tile, cv::FILLED, cv::LINE_AA);
    cv::circle(m, at(x, y), len(3.6 * s), ink, cv::FILLED, cv::LINE_AA);
    cv::ellipse(m, at(x, y + 13 * s), cv::Size(len(8 * s), len(8 * s)), 0, 180, 360, tile, cv::FILLED, cv::LINE_AA);
    cv::ellipse(m, at(x, y + 13 * s), cv::Size(len(7.2 * s), len(7.2 * s)), 0, 180, 360, ink, cv::FILLED, cv::LINE_AA);
  }
}

// A smiling face.
void markFace(cv::Mat& m, const cv::Scalar& ink, const cv::Scalar&) {
  cv::circle(m, at(18, 18), len(11), ink, len(2.4), cv::LINE_AA);
  for (double x : {14.0, 22.0}) cv::circle(m, at(x, 15.5), len(1.9), ink, cv::FILLED, cv::LINE_AA);
  cv::ellipse(m, at(18, 19), cv::Size(len(6), len(5)), 0, 20, 160, ink, len(2.2), cv::LINE_AA);
}

// A hash sign: a topic.
void markHash(cv::Mat& m, const cv::Scalar& ink, const cv::Scalar&) {
  const int w = len(2.8);
  cv::line(m, at(15, 8), at(13, 28), ink, w, cv::LINE_AA);
  cv::line(m, at(23, 8), at(21, 28), ink, w, cv::LINE_AA);
  cv::line(m, at(8.5, 14), at(27.5, 14), ink, w, cv::LINE_AA);
  cv::line(m, at(8, 22), at(27, 22), ink, w, cv::LINE_AA);
}

// A camera: photos.
void markCamera(cv::Mat& m, const cv::Scalar& ink, const cv::Scalar& tile) {
  cv::rectangle(m, at(7, 12), at(29, 27), ink, cv::FILLED, cv::LINE_AA);
  cv::rectangle(m, at(13, 9), at(20, 13), ink, cv::FILLED, cv::LINE_AA);
  cv::circle(m, at(18, 19.5), len(5.2), tile, cv::FILLED, cv::LINE_AA);
  cv::circle(m, at(18, 19.5), len(3.2), ink, cv::FILLED, cv::LINE_AA);
}

// An envelope: mail.
void markEnvelope(cv::Mat& m, const cv::Scalar& ink, const cv::Scalar&) {
  const int w = len(2.2);
  cv::rectangle(m, at(7, 10), at(29, 26), ink, w, cv::LINE_AA);
  cv::line(m, at(7.5, 10.5), at(18, 19), ink, w, cv::LINE_AA);
  cv::line(m, at(28.5, 10.5), at(18, 19), ink, w, cv::LINE_AA);
}

using Mark = void (*)(cv::Mat&, const cv::Scalar&, const cv::Scalar&);

// Plain: a button with no state of its own (mail), bright and without a badge.
enum class SwitchState { Chosen, NotChosen, LoggedOut, Plain };

cv::Scalar bgra(cv::Vec3f c, double alpha = 255) { return cv::Scalar(c[0] * 255, c[1] * 255, c[2] * 255, alpha); }

cv::Mat networkSwitch(cv::Vec3f colour, Mark mark, SwitchState state) {
  const int s = kTile * kTileScale;
  cv::Mat big(s, s, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::Vec3f c = colour;
  if (state == SwitchState::NotChosen) c = colour * 0.62f;
  if (state == SwitchState::LoggedOut) c = colour * 0.55f + cv::Vec3f(0.25f, 0.25f, 0.25f);
  const cv::Scalar tile = bgra(c);
  roundedTile(big, tile);
  const cv::Scalar ink = state == SwitchState::LoggedOut ? cv::Scalar(225, 225, 225, 255)
                         : state == SwitchState::NotChosen ? cv::Scalar(215, 215, 215, 255)
                                                           : cv::Scalar(255, 255, 255, 255);
  mark(big, ink, tile);
  if (state == SwitchState::Chosen) {
    // A green tick on a white-ringed disc at the lower right.
    cv::circle(big, at(28.5, 28.5), len(7), cv::Scalar(255, 255, 255, 255), cv::FILLED, cv::LINE_AA);
    cv::circle(big, at(28.5, 28.5), len(5.6), cv::Scalar(60, 175, 50, 255), cv::FILLED, cv::LINE_AA);
    const std::vector<cv::Point> tick = {at(25.5, 28.5), at(27.8, 30.9), at(31.6, 26.2)};
    cv::polylines(big, std::vector<std::vector<cv::Point>>{tick}, false, cv::Scalar(255, 255, 255, 255), len(1.6),
                  cv::LINE_AA);
  } else if (state == SwitchState::LoggedOut) {
    // A padlock on a dark disc at the lower right: log in first.
    cv::circle(big, at(28.5, 28.5), len(7), cv::Scalar(255, 255, 255, 255), cv::FILLED, cv::LINE_AA);
    cv::circle(big, at(28.5, 28.5), len(5.8), cv::Scalar(60, 60, 60, 255), cv::FILLED, cv::LINE_AA);
    cv::ellipse(big, at(28.5, 27.5), cv::Size(len(2), len(2.2)), 0, 180, 360, cv::Scalar(255, 255, 255, 255),
                len(1.1), cv::LINE_AA);
    cv::rectangle(big, at(25.8, 27.3), at(31.2, 31.4), cv::Scalar(255, 255, 255, 255), cv::FILLED, cv::LINE_AA);
  }
  cv::Mat out;
  cv::resize(big, out, cv::Size(2 * kTile, 2 * kTile), 0, 0, cv::INTER_AREA);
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
    cv::Vec3f colour;  // BGR
    Mark mark;
  };
  const Network networks[] = {{"sina", {0.20f, 0.25f, 0.85f}, markPost},
                              {"tencent", {0.80f, 0.55f, 0.15f}, markBroadcast},
                              {"qzone", {0.10f, 0.65f, 0.92f}, markStar},
                              {"renren", {0.85f, 0.45f, 0.20f}, markPeople},
                              {"facebook", {0.60f, 0.35f, 0.23f}, markFace},
                              {"twitter", {0.95f, 0.65f, 0.25f}, markHash},
                              {"flickr", {0.55f, 0.25f, 0.90f}, markCamera}};
  const std::pair<const char*, SwitchState> states[] = {
      {"checked", SwitchState::Chosen}, {"unchecked", SwitchState::NotChosen}, {"disabled", SwitchState::LoggedOut}};
  for (const Network& n : networks)
    for (const auto& [word, state] : states)
      items.emplace_back(std::string("share_set_") + n.name + "_" + word + ".png", networkSwitch(n.colour, n.mark, state));
  // The mail button needs no login: one picture, always bright.
  items.emplace_back("share_set_email.png", networkSwitch({0.45f, 0.55f, 0.25f}, markEnvelope, SwitchState::Plain));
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
