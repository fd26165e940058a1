// The camera screen's pictures: the composition aids for both screen heights and the square
// frame, the zoom track and knob, the bars' buttons, the flash and option choices, and the mode
// selector's buttons and mode badges.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app_resources.h"
#include "sketch.h"

namespace gen {

namespace {

const cv::Scalar kLine(255, 255, 255, 150);
const cv::Scalar kAccent(40, 170, 250, 255);  // amber (B, G, R, A)
const cv::Scalar kGlyph(240, 240, 240, 255);
const cv::Scalar kRim(120, 120, 120);

// The bundle looks a picture up with or without ".png"; files always carry it.
std::string fileName(const std::string& name) { return name.find('.') == std::string::npos ? name + ".png" : name; }

bool write(const std::string& dir, const std::string& name, const cv::Mat& bgra) {
  return cv::imwrite(dir + "/" + fileName(name), bgra, {cv::IMWRITE_PNG_COMPRESSION, 9});
}

cv::Mat clear(int w, int h) { return cv::Mat(h, w, CV_8UC4, cv::Scalar(0, 0, 0, 0)); }

// Lines at the given fractions of the width and of the height.
cv::Mat aid(int w, int h, const std::vector<double>& fractions) {
  cv::Mat m = clear(w, h);
  for (double f : fractions) {
    int x = static_cast<int>(f * w), y = static_cast<int>(f * h);
    cv::line(m, {x, 0}, {x, h - 1}, kLine, 1, cv::LINE_AA);
    cv::line(m, {0, y}, {w - 1, y}, kLine, 1, cv::LINE_AA);
  }
  return m;
}

using Glyph = std::function<void(Sketch&, cv::Scalar)>;

// A rounded dark button with its glyph; `on` lights its rim and glyph.
Sketch button(int w, int h, bool on, const Glyph& glyph) {
  Sketch s(w, h);
  const float r = std::min(w, h) / 4.0f;
  s.box(cv::Rect2f(0.5f, 0.5f, w - 1.0f, h - 1.0f), r, cv::Scalar(40, 36, 32), 220);
  s.ring(cv::Rect2f(1, 1, w - 2.0f, h - 2.0f), r - 0.5f, 1, on ? kAccent : kRim, 255);
  glyph(s, on ? kAccent : kGlyph);
  return s;
}

// A caption filling the button inside its rim.
Glyph text(const std::string& t, double size) {
  return [t, size](Sketch& s, cv::Scalar c) {
    s.caption(t, cv::Rect2f(2, 2, s.size().width - 4.0f, s.size().height - 4.0f), CaptionFont{size, true}, c, 255);
  };
}

// The flash bolt in the button's left part, its setting's caption beside it.
Glyph flash(const std::string& label) {
  return [label](Sketch& s, cv::Scalar c) {
    const float w = static_cast<float>(s.size().width), h = static_cast<float>(s.size().height);
    s.polygon({{12, h / 6}, {5, h / 2 + 1}, {10, h / 2 + 1}, {7, 5 * h / 6}, {15, h / 2 - 1}, {10, h / 2 - 1}}, c, 255);
    s.caption(label, cv::Rect2f(16, 2, w - 18, h - 4), CaptionFont{10, true}, c, 255);
  };
}

// The camera switch: a small camera between two arrows that chase each other round it.
void switchCamera(Sketch& s, cv::Scalar c) {
  const cv::Point2f m(s.size().width / 2.0f, s.size().height / 2.0f);
  s.box(cv::Rect2f(m.x - 7, m.y - 4, 14, 9), 1.5f, c, 255);
  s.box(cv::Rect2f(m.x - 3, m.y - 6, 6, 3), 1, c, 255);
  s.disc({m.x, m.y + 0.5f}, 2.6f, cv::Scalar(40, 36, 32), 255);
  const float r = 11.5f;
  // Each arc ends in a head pointing onward, clockwise on screen.
  for (const double from : {200.0, 20.0}) {
    const double to = from + 120;
    s.arc(m, r, from, to - 12, 1.6f, c, 255);
    const double a = to * CV_PI / 180;
    const cv::Point2f end(m.x + r * static_cast<float>(std::cos(a)), m.y + r * static_cast<float>(std::sin(a)));
    const cv::Point2f along(static_cast<float>(-std::sin(a)), static_cast<float>(std::cos(a)));
    const cv::Point2f out(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
    s.polygon({end + along * 1.5f, end - along * 4.0f + out * 3.2f, end - along * 4.0f - out * 3.2f}, c, 255);
  }
}

// The shutter: a white disc in an amber ring; held down (continuous shooting keeps it held), the
// disc dims and the ring thickens, with nothing drawn around it.
cv::Mat shutter(bool held) {
  cv::Mat shot = clear(90, 50);
  cv::circle(shot, {45, 25}, 22, held ? cv::Scalar(190, 190, 190, 255) : kGlyph, cv::FILLED, cv::LINE_AA);
  cv::circle(shot, {45, 25}, held ? 16 : 17, kAccent, held ? 5 : 3, cv::LINE_AA);
  return shot;
}

}  // namespace

bool writeCameraPictures(const std::string& dir, CaptionLog* log) {
  bool ok = true;
  auto put = [&](const std::string& name, const Sketch& s) { ok &= s.write(dir, fileName(name), log); };
  // Composition aids: grid, golden section, thirds; full screen (tall and short) and square.
  const std::vector<double> grid = {0.25, 0.5, 0.75}, golden = {0.382, 0.618}, thirds = {1.0 / 3, 2.0 / 3};
  ok &= write(dir, "camera_grid-1~568h", aid(320, 473, grid));
  ok &= write(dir, "camera_grid-3~568h", aid(320, 473, golden));
  ok &= write(dir, "camera_grid-2~568h", aid(320, 473, thirds));
  ok &= write(dir, "camera_grid-1", aid(320, 424, grid));
  ok &= write(dir, "camera_grid-3", aid(320, 424, golden));
  ok &= write(dir, "camera_grid-2", aid(320, 424, thirds));
  ok &= write(dir, "camera_grid-5", aid(320, 320, golden));
  ok &= write(dir, "camera_grid-4", aid(320, 320, thirds));
  {
    // The square frame: the parts outside the 320 x 320 square darkened (tall and short screens).
    for (auto [name, h, top] : {std::tuple<const char*, int, int>{"camera_square_frame~568h", 473, 76},
                                std::tuple<const char*, int, int>{"camera_square_frame", 424, 52}}) {
      cv::Mat m = clear(320, h);
      m.rowRange(0, top).setTo(cv::Scalar(0, 0, 0, 150));
      m.rowRange(std::min(h, top + 320), h).setTo(cv::Scalar(0, 0, 0, 150));
      cv::rectangle(m, cv::Rect(0, top, 320, 320), kLine, 1);
      ok &= write(dir, name, m);
    }
  }
  {
    // Over the live picture: a soft dark plate keeps the words readable on a bright scene.
    Sketch hint(200, 60);
    hint.box(cv::Rect2f(10, 12, 180, 36), 18, cv::Scalar(0, 0, 0), 110);
    hint.caption("TAP TO SHOOT", cv::Rect2f(14, 12, 172, 36), CaptionFont{18, true}, kGlyph, 255);
    put("camera_screen_touch_hint", hint);
  }
  // Zoom: the knob and the track (stretched along its length).
  {
    cv::Mat knob = clear(24, 24);
    cv::circle(knob, {12, 12}, 10, kGlyph, cv::FILLED, cv::LINE_AA);
    cv::circle(knob, {12, 12}, 10, kAccent, 2, cv::LINE_AA);
    ok &= write(dir, "camera_zoom_slide_bar.png", knob);
    cv::Mat track = clear(200, 8);
    cv::rectangle(track, cv::Rect(0, 2, 200, 4), cv::Scalar(200, 200, 200, 180), cv::FILLED);
    ok &= write(dir, "camera_zoom_slide_back_1.png", track);
    cv::Mat scale = clear(30, 200);
    for (int y = 4; y < 200; y += 16) cv::line(scale, {8, y}, {22, y}, kLine, 1);
    ok &= write(dir, "camera_zoom_scale", scale);
  }
  {
    // The album button's picture while the album has no photo yet: a print on its mount, so the
    // button still reads as the way to the album.
    Sketch empty(90, 90);
    empty.box(cv::Rect2f(0, 0, 90, 90), 0, cv::Scalar(54, 58, 64), 255);
    empty.ring(cv::Rect2f(20, 24, 50, 42), 4, 3, kGlyph, 255);
    empty.polygon({{25, 61}, {39, 43}, {48, 54}, {54, 47}, {65, 61}}, kGlyph, 255);
    empty.disc({57, 35}, 4, kAccent, 255);
    put("camera_album_empty", empty);
  }
  cv::Mat focus = clear(150, 150);
  cv::rectangle(focus, cv::Rect(2, 2, 146, 146), kAccent, 3, cv::LINE_AA);
  ok &= write(dir, "camera_focus_box", focus);
  // Header: the flash button by type (normal and pressed), the options button, the switch.
  struct Flash {
    const char* name;
    const char* label;
  } flashes[] = {{"close", "OFF"}, {"auto", "A"}, {"open", "ON"}, {"sound", "T"}};
  for (auto& f : flashes) {
    put(std::string("camera_tool_") + f.name + "_checked", button(44, 32, false, flash(f.label)));
    put(std::string("camera_tool_") + f.name + "_checked-press", button(44, 32, true, flash(f.label)));
    put(std::string("camera_flash_menu_") + f.name, button(36, 32, false, text(f.label, 11)));
  }
  put("camera_tool_ok-default", button(44, 32, false, text("OK", 12)));
  put("camera_tool_ok-defaultpress", button(44, 32, true, text("OK", 12)));
  put("camera_tool_option-default", button(44, 32, false, text("...", 20)));
  put("camera_tool_option-press", button(44, 32, true, text("...", 20)));
  put("camera_tool_switch", button(44, 32, false, switchCamera));
  struct Opt {
    const char* name;
    const char* label;
  } options[] = {{"zoom", "ZOOM"}, {"grid", "GRID"}, {"golden", "GOLD"}, {"three", "3x3"}};
  for (auto& o : options) {
    put(std::string("camera_options_") + o.name, button(64, 40, false, text(o.label, 13)));
    put(std::string("camera_options_") + o.name + "_selected", button(64, 40, true, text(o.label, 13)));
  }
  // Footer: shutter, home, album frame, mode button, bar background.
  {
    ok &= write(dir, "camera_shot_button", shutter(false));
    ok &= write(dir, "camera_shot_button_pressed", shutter(true));
    put("camera_home_button", button(41, 33, false, text("HOME", 12)));
    put("camera_mode_button", button(41, 33, false, text("MODE", 12)));
    cv::Mat bar(95, 320, CV_8UC4, cv::Scalar(28, 24, 22, 255));
    cv::line(bar, {0, 0}, {319, 0}, cv::Scalar(70, 70, 70, 255), 1);
    ok &= write(dir, "camera_footer_background", bar);
    cv::Mat panel(44, 320, CV_8UC4, cv::Scalar(45, 40, 36, 235));
    ok &= write(dir, "camera_mode_panel_background", panel);
  }
  struct Mode {
    const char* key;       // the selector button's name part
    const char* pressed;   // as the pressed picture spells it
    const char* badge;     // the bar's mode picture
    const char* label;
    bool png;
  } modes[] = {{"hdr", "HDR", "camera_under_camera_pic_hdr_default.png", "HDR", true},
               {"normal", "normal", "camera_under_camera2_default.png", "CAM", true},
               {"aperture", "aperture", "camera_under_camera_pic_aperture_default.png", "TAP", true},
               {"stabilizer", "stabilizer", "camera_under_camera_pic_stabilizer_default.png", "BURST", true},
               {"time", "time", "camera_under_camera_pic_time_default.png", "TIMER", false},
               {"frame", "frame", "camera_under_camera_pic_frame_default.png", "SQR", true},
               {"burst", "burst", "camera_under_camera_pic_burst_default.png", "STEADY", true}};
  for (auto& m : modes) {
    std::string ext = m.png ? ".png" : "";
    put(std::string("camera_middle_menu_") + m.key + "_default" + ext, button(58, 44, false, text(m.label, 13)));
    put(std::string("camera_middle_menu_") + m.pressed + "_pressed" + ext, button(58, 44, true, text(m.label, 13)));
    put(m.badge, button(40, 24, true, text(m.label, 10)));
  }
  return ok;
}

}  // namespace gen
