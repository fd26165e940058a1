// Interface pictures of the screens around the home screen: the recommended-apps list (rows, icon
// frame, tabs, bars, the no-network picture), the user guide's pages and its check box, the help
// pages, the settings list's rows, option buttons and titles, and the app icon. Drawn at twice the
// size and reduced, for smooth edges and letters.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app_resources.h"
#include "caption.h"

namespace gen {
namespace {

constexpr int kScale = 2;
// A capital's height to the em of the captions' face.
constexpr double kCapsToEm = 1.4;

cv::Scalar bgra(int r, int g, int b, int a = 255) { return cv::Scalar(b, g, r, a); }

// Words centred in a rectangle (points) of the big canvas, made smaller where they would not fit;
// `size` is the capitals' height in points.
void words(cv::Mat& big, const std::string& text, cv::Rect r, double size, cv::Scalar ink, bool bold = false,
           bool left = false) {
  letter(big, kScale, text, r, CaptionFont{size * kCapsToEm, bold, left}, ink);
}

// A vertical gradient over the whole big canvas.
void gradient(cv::Mat& big, cv::Scalar top, cv::Scalar bottom) {
  for (int y = 0; y < big.rows; ++y) {
    const double t = big.rows > 1 ? static_cast<double>(y) / (big.rows - 1) : 0;
    big.row(y).setTo(top * (1 - t) + bottom * t);
  }
}

cv::Mat canvas(int w, int h, cv::Scalar fill = cv::Scalar(0, 0, 0, 0)) {
  return cv::Mat(h * kScale, w * kScale, CV_8UC4, fill);
}

cv::Mat reduce(const cv::Mat& big) {
  cv::Mat out;
  cv::resize(big, out, cv::Size(big.cols / kScale, big.rows / kScale), 0, 0, cv::INTER_AREA);
  return out;
}

cv::Rect S(int x, int y, int w, int h) { return cv::Rect(x * kScale, y * kScale, w * kScale, h * kScale); }

void roundRect(cv::Mat& big, cv::Rect r, int radius, cv::Scalar fill) {
  const int rr = radius * kScale;
  cv::rectangle(big, cv::Rect(r.x + rr, r.y, r.width - 2 * rr, r.height), fill, cv::FILLED);
  cv::rectangle(big, cv::Rect(r.x, r.y + rr, r.width, r.height - 2 * rr), fill, cv::FILLED);
  for (cv::Point c : {cv::Point(r.x + rr, r.y + rr), cv::Point(r.x + r.width - rr - 1, r.y + rr),
                      cv::Point(r.x + rr, r.y + r.height - rr - 1), cv::Point(r.x + r.width - rr - 1, r.y + r.height - rr - 1)})
    cv::circle(big, c, rr, fill, cv::FILLED, cv::LINE_AA);
}

// A bar of `w` x `h` with a word (titles, tabs, buttons).
cv::Mat wordBar(int w, int h, const std::string& text, cv::Scalar top, cv::Scalar bottom, cv::Scalar ink,
                double size = 15, bool bold = true) {
  cv::Mat big = canvas(w, h);
  gradient(big, top, bottom);
  words(big, text, cv::Rect(0, 0, w, h), size, ink, bold);
  return reduce(big);
}

// A rounded button with a word on a transparent ground.
cv::Mat pill(int w, int h, const std::string& text, cv::Scalar fill, cv::Scalar ink, double size = 14) {
  cv::Mat big = canvas(w, h);
  roundRect(big, S(1, 1, w - 2, h - 2), std::min(8, h / 2 - 1), fill);
  words(big, text, cv::Rect(0, 0, w, h), size, ink, true);
  return reduce(big);
}

// A back arrow or a refresh mark in a rounded box.
cv::Mat glyphButton(int w, int h, bool refresh, cv::Scalar fill) {
  cv::Mat big = canvas(w, h);
  roundRect(big, S(2, 3, w - 4, h - 6), 6, fill);
  const cv::Scalar white = bgra(255, 255, 255);
  const cv::Point c(w * kScale / 2, h * kScale / 2);
  if (refresh) {
    cv::ellipse(big, c, cv::Size(9 * kScale, 9 * kScale), 0, 40, 330, white, 2 * kScale, cv::LINE_AA);
    std::vector<cv::Point> head = {c + cv::Point(9 * kScale, -9 * kScale), c + cv::Point(10 * kScale, 0),
                                   c + cv::Point(2 * kScale, -3 * kScale)};
    cv::fillConvexPoly(big, head, white, cv::LINE_AA);
  } else {
    std::vector<cv::Point> arrow = {c + cv::Point(6 * kScale, -10 * kScale), c + cv::Point(-6 * kScale, 0),
                                    c + cv::Point(6 * kScale, 10 * kScale)};
    cv::polylines(big, arrow, false, white, 3 * kScale, cv::LINE_AA);
  }
  return reduce(big);
}

// A full-screen picture of a guide or help page: a soft gradient, a numbered disc and a caption.
cv::Mat page(int w, int h, cv::Scalar top, cv::Scalar bottom, const std::string& number, const std::string& caption,
             const std::string& line2) {
  cv::Mat big = canvas(w, h);
  gradient(big, top, bottom);
  const cv::Point c(w * kScale / 2, h * kScale * 2 / 5);
  cv::circle(big, c, 60 * kScale, bgra(255, 255, 255, 255), 3 * kScale, cv::LINE_AA);
  words(big, number, cv::Rect(w / 2 - 60, h * 2 / 5 - 60, 120, 120), 40, bgra(255, 255, 255), true);
  words(big, caption, cv::Rect(0, h * 2 / 5 + 80, w, 30), 18, bgra(255, 255, 255), true);
  words(big, line2, cv::Rect(0, h * 2 / 5 + 110, w, 24), 13, bgra(235, 235, 235));
  cv::Mat out = reduce(big), bgr;
  cv::cvtColor(out, bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}

// A check box with a line of text: ticked or not.
cv::Mat checkLine(int w, int h, bool ticked, const std::string& text, cv::Scalar ink) {
  cv::Mat big = canvas(w, h);
  const cv::Rect box = S(4, (h - 20) / 2, 20, 20);
  cv::rectangle(big, box, ink, 2 * kScale, cv::LINE_AA);
  if (ticked) {
    std::vector<cv::Point> tick = {box.tl() + cv::Point(4 * kScale, 10 * kScale), box.tl() + cv::Point(9 * kScale, 15 * kScale),
                                   box.tl() + cv::Point(17 * kScale, 4 * kScale)};
    cv::polylines(big, tick, false, bgra(90, 210, 90), 3 * kScale, cv::LINE_AA);
  }
  words(big, text, cv::Rect(30, 0, w - 30, h), 13, ink, false);
  return reduce(big);
}

// An option of a settings sub-screen: a rounded field with a radio mark (or check box) at the left.
cv::Mat optionField(int w, int h, bool on, bool check) {
  cv::Mat big = canvas(w, h);
  roundRect(big, S(0, 0, w, h), 8, on ? bgra(58, 92, 140) : bgra(52, 60, 78));
  const cv::Point c(22 * kScale, h * kScale / 2);
  const cv::Scalar white = bgra(255, 255, 255);
  if (check) {
    cv::rectangle(big, cv::Rect(c.x - 9 * kScale, c.y - 9 * kScale, 18 * kScale, 18 * kScale), white, 2 * kScale, cv::LINE_AA);
    if (on) {
      std::vector<cv::Point> tick = {c + cv::Point(-6 * kScale, 0), c + cv::Point(-1 * kScale, 5 * kScale),
                                     c + cv::Point(7 * kScale, -6 * kScale)};
      cv::polylines(big, tick, false, white, 3 * kScale, cv::LINE_AA);
    }
  } else {
    cv::circle(big, c, 9 * kScale, white, 2 * kScale, cv::LINE_AA);
    if (on) cv::circle(big, c, 5 * kScale, white, cv::FILLED, cv::LINE_AA);
  }
  return reduce(big);
}

// The app icon fills its square to the corners, as the system's icons do: whoever shows it rounds
// them (the about page clips it, a mail attachment keeps it square).
cv::Mat appIcon(int s) {
  cv::Mat big = canvas(s, s, bgra(40, 60, 110));
  const cv::Point c(s * kScale / 2, s * kScale / 2);
  cv::circle(big, c, s * kScale * 3 / 10, bgra(230, 230, 240), 3 * kScale, cv::LINE_AA);
  cv::circle(big, c, s * kScale / 8, bgra(120, 190, 255), cv::FILLED, cv::LINE_AA);
  cv::Mat out = reduce(big), bgr;
  cv::cvtColor(out, bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}

// A plain rounded field for a link button: the option field without its mark.
cv::Mat linkField(int w, int h, bool pressed) {
  cv::Mat big = canvas(w, h);
  roundRect(big, S(0, 0, w, h), 8, pressed ? bgra(58, 92, 140) : bgra(52, 60, 78));
  return reduce(big);
}

// A globe: the web site. Its rim, one meridian and the equator, thin enough to stay apart at 22
// points. The picture runs 6 points past the globe on the right, the gap a button leaves between
// its picture and its title.
cv::Mat webIcon(int s) {
  cv::Mat big = canvas(s + 6, s);
  const cv::Scalar white = bgra(255, 255, 255);
  const cv::Point c(s * kScale / 2, s * kScale / 2);
  const int r = (s / 2 - 2) * kScale, t = 3;  // 1.5 points
  cv::circle(big, c, r, white, t, cv::LINE_AA);
  cv::ellipse(big, c, cv::Size(r * 4 / 9, r), 0, 0, 360, white, t, cv::LINE_AA);
  cv::line(big, c - cv::Point(r, 0), c + cv::Point(r, 0), white, t, cv::LINE_AA);
  return reduce(big);
}

}  // namespace

bool writeHomeSettingsPictures(const std::string& dir) {
  std::vector<std::pair<std::string, cv::Mat>> items;
  const cv::Scalar white = bgra(255, 255, 255), dark = bgra(66, 65, 60), clear(0, 0, 0, 0);

  // Recommended apps.
  items.emplace_back("boutique_default.png", wordBar(320, 80, "", bgra(250, 249, 245), bgra(236, 234, 226), dark));
  items.emplace_back("boutique_pressed.png", wordBar(320, 80, "", bgra(226, 232, 240), bgra(206, 214, 226), dark));
  {
    cv::Mat big = canvas(62, 62);
    roundRect(big, S(1, 1, 60, 60), 10, bgra(255, 255, 255, 255));
    roundRect(big, S(7, 6, 49, 49), 8, clear);
    items.emplace_back("boutique_photo_back.png", reduce(big));
  }
  {
    cv::Mat big = canvas(25, 25);
    std::vector<cv::Point> chevron = {cv::Point(9 * kScale, 5 * kScale), cv::Point(17 * kScale, 12 * kScale),
                                      cv::Point(9 * kScale, 20 * kScale)};
    cv::polylines(big, chevron, false, bgra(150, 148, 140), 3 * kScale, cv::LINE_AA);
    items.emplace_back("boutique_into_default.png", reduce(big));
  }
  items.emplace_back("boutique_background.png", wordBar(320, 568, "", bgra(242, 240, 234), bgra(226, 224, 216), dark));
  items.emplace_back("boutique_top_bar.png", wordBar(320, 44, "APPS WE LIKE", bgra(60, 70, 92), bgra(36, 42, 58), white, 16));
  items.emplace_back("boutique_bottom_bar.png", wordBar(320, 44, "", bgra(60, 70, 92), bgra(36, 42, 58), white));
  items.emplace_back("boutique_back.png", glyphButton(50, 34, false, bgra(90, 104, 132)));
  items.emplace_back("boutique_refresh.png", glyphButton(50, 34, true, bgra(90, 104, 132)));
  items.emplace_back("boutique_tab_boutique.png", wordBar(160, 40, "Boutique", bgra(214, 212, 204), bgra(196, 194, 186), dark, 14));
  items.emplace_back("boutique_tab_boutique_selected.png",
                     wordBar(160, 40, "Boutique", bgra(250, 249, 245), bgra(242, 240, 234), bgra(40, 90, 170), 14));
  items.emplace_back("boutique_tab_series.png", wordBar(160, 40, "Our apps", bgra(214, 212, 204), bgra(196, 194, 186), dark, 14));
  items.emplace_back("boutique_tab_series_selected.png",
                     wordBar(160, 40, "Our apps", bgra(250, 249, 245), bgra(242, 240, 234), bgra(40, 90, 170), 14));
  {
    cv::Mat big = canvas(240, 160);
    const cv::Point c(120 * kScale, 70 * kScale);
    for (int r : {50, 34, 18})
      cv::ellipse(big, c, cv::Size(r * kScale, r * kScale), 0, 225, 315, bgra(150, 148, 140), 5 * kScale, cv::LINE_AA);
    cv::circle(big, c, 5 * kScale, bgra(150, 148, 140), cv::FILLED, cv::LINE_AA);
    cv::line(big, c + cv::Point(-55 * kScale, -50 * kScale), c + cv::Point(55 * kScale, 10 * kScale), bgra(200, 70, 60),
             4 * kScale, cv::LINE_AA);
    words(big, "No network connection", cv::Rect(0, 110, 240, 30), 14, dark, true);
    items.emplace_back("boutique_no_network.png", reduce(big));
  }

  // The user guide: five pages (the last with room for its check box and start button) and the
  // settings screen's last page without them, for both screen heights.
  const char* captions[] = {"Shoot", "Edit", "Collage", "Album", "Share", "Share"};
  const char* lines[] = {"Normal, square and HDR shots", "Effects, frames and borders", "Two to nine photos in one",
                         "Every photo by its day", "Follow us and start", "Send your pictures to friends"};
  const cv::Scalar tops[] = {bgra(70, 110, 170), bgra(160, 90, 70), bgra(80, 140, 90), bgra(120, 80, 150),
                             bgra(60, 130, 150), bgra(60, 130, 150)};
  for (int i = 0; i < 6; ++i) {
    for (int tall = 0; tall < 2; ++tall) {
      const int h = tall ? 568 : 480;
      std::string name = "Start_" + std::to_string(i + 1) + (tall ? "~568h" : "") + ".jpg";
      items.emplace_back(name, page(320, h, tops[i], tops[i] * 0.45, std::to_string(std::min(i, 4) + 1), captions[i], lines[i]));
    }
  }
  items.emplace_back("VDL_Guide_6_checked_pressed.png", checkLine(240, 30, true, "Follow us", white));
  items.emplace_back("VDL_Guide_6_checked.png", checkLine(240, 30, false, "Follow us", white));
  items.emplace_back("VDL_Guide_start.png", pill(140, 44, "START", bgra(240, 150, 40), white, 16));
  items.emplace_back("VDL_Guide_title.png", wordBar(320, 44, "WELCOME", bgra(0, 0, 0, 120), bgra(0, 0, 0, 60), white, 16));

  // Help pages.
  const char* helpCaptions[] = {"The home screen", "The camera", "The editor", "The album"};
  const char* helpLines[] = {"Every feature is one tap away", "Tap to focus, hold for HDR", "Swipe through the tools",
                             "Tap a day to see its photos"};
  for (int i = 0; i < 4; ++i)
    items.emplace_back("help_" + std::to_string(i + 1) + ".jpg",
                       page(320, 568, bgra(50 + 30 * i, 70, 110), bgra(20, 24, 40), std::to_string(i + 1), helpCaptions[i],
                            helpLines[i]));
  items.emplace_back("help_back.png", glyphButton(50, 34, false, bgra(70, 70, 70)));

  // Settings.
  const std::pair<const char*, const char*> titles[] = {
      {"on_font_setting.png", "SETTINGS"}, {"on_font_save.png", "SAVE"},         {"on_font_quality.png", "SHARE QUALITY"},
      {"on_font_dealQuality.png", "EDIT QUALITY"}, {"on_font_start.png", "START"}, {"on_font_shareSet.png", "ACCOUNTS"},
      {"on_font_info.png", "ABOUT"},         {"on_font_help.png", "HELP"}};
  // As wide as the top bar leaves room for beside its back button, so the longest title keeps a margin.
  for (const auto& [name, word] : titles) items.emplace_back(name, wordBar(200, 30, word, clear, clear, white, 15));
  const std::pair<const char*, const char*> rows[] = {
      {"set_btn_save.png", "Save options"},       {"set_btn_shareQuality.png", "Quality of shared pictures"},
      {"set_btn_dealQuality.png", "Quality while editing"}, {"set_btn_start.png", "Start screen"},
      {"set_btn_shareSet.png", "Share accounts"}, {"set_row_music.png", "Button sounds"},
      {"set_btn_feedback.png", "Send feedback"},  {"set_btn_review.png", "Rate this app"},
      {"set_btn_invite.png", "Tell a friend"},    {"set_btn_help.png", "Help"},
      {"set_btn_info.png", "About"}};
  for (const auto& [name, word] : rows) {
    cv::Mat big = canvas(300, 38);
    roundRect(big, S(0, 0, 300, 38), 6, bgra(52, 60, 78));
    words(big, word, cv::Rect(12, 0, 276, 38), 13, white, false, true);
    items.emplace_back(name, reduce(big));
  }
  items.emplace_back("set_back.png", glyphButton(50, 34, false, bgra(80, 92, 118)));
  items.emplace_back("set_option_off.png", optionField(280, 44, false, false));
  items.emplace_back("set_option_on.png", optionField(280, 44, true, false));
  items.emplace_back("set_check_off.png", optionField(280, 44, false, true));
  items.emplace_back("set_check_on.png", optionField(280, 44, true, true));
  items.emplace_back("appicon.png", appIcon(57));
  // The about page's link to the web site.
  items.emplace_back("set_link_field.png", linkField(200, 40, false));
  items.emplace_back("set_link_field_pressed.png", linkField(200, 40, true));
  items.emplace_back("set_icon_web.png", webIcon(22));

  bool ok = true;
  for (const auto& [name, picture] : items) {
    const bool jpeg = name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
    std::vector<int> params = jpeg ? std::vector<int>{cv::IMWRITE_JPEG_QUALITY, 88}
                                   : std::vector<int>{cv::IMWRITE_PNG_COMPRESSION, 9};
    if (!cv::imwrite(dir + "/" + name, picture, params)) {
      std::fprintf(stderr, "could not write %s\n", name.c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace gen
