// Interface pictures of the editor's crop and rotate tools: the frame's corner and edge handles,
// the ratio buttons, the straighten slider's pieces, the mode and Done buttons, the four
// turn and flip buttons and the bars. (The tools' title letterings are drawn with the others of
// the editor's tool row.)
#include <opencv2/core.hpp>

#include <algorithm>
#include <string>

#include "app_resources.h"
#include "draw.h"

namespace gen {
namespace {

const cv::Scalar kWhite(255, 255, 255), kDark(30, 26, 22), kGrey(170, 170, 170);

Sketch corner() {
  Sketch p(22, 22);
  p.disc(cv::Point2f(11, 11), 8, kDark, 140);
  p.disc(cv::Point2f(11, 11), 6.5f, kWhite, 255);
  p.disc(cv::Point2f(11, 11), 3, kAmber, 255);
  return p;
}

Sketch edge(bool horizontal) {
  Sketch p(horizontal ? 34 : 15, horizontal ? 15 : 34);
  const cv::Rect2f r = horizontal ? cv::Rect2f(2, 5, 30, 5) : cv::Rect2f(5, 2, 5, 30);
  p.box(cv::Rect2f(r.x - 1, r.y - 1, r.width + 2, r.height + 2), 3.5f, kDark, 140);
  p.box(r, 2.5f, kWhite, 255);
  return p;
}

// A ratio button: the label over a small frame of that aspect (free: a dashed square).
Sketch ratioButton(const std::string& label, int a, int b, bool on) {
  Sketch p(55, 34);
  const cv::Scalar c = barButtonInk(p, on, {{3, 2, 49, 30}, 5, {cv::Scalar(60, 60, 60), 120}}, kGrey);
  const float scale = 14.0f / std::max(a, b);
  const float w = a > 0 ? a * scale : 12, h = b > 0 ? b * scale : 12;
  const cv::Rect2f frame(27.5f - w / 2, 10 - h / 2, w, h);
  p.box(frame, 1, c, 255);
  p.box(cv::Rect2f(frame.x + 1.3f, frame.y + 1.3f, frame.width - 2.6f, frame.height - 2.6f), 0,
        on ? cv::Scalar(60, 60, 60) : kDark, 255);
  p.caption(label, cv::Rect2f(2, 18, 51, 16), CaptionFont{10, true}, c, 255);
  return p;
}

// A word on a soft plate: the mode and Done buttons.
Sketch wordButton(const std::string& word, bool on) {
  return lettering({60, 26}, word, CaptionFont{13, true}, on ? kAmber : kWhite,
                   {{1, 1, 58, 24}, 5, {cv::Scalar(70, 70, 70), 150}}, 2);
}

// Its rule is a crisp pixel row, not the hairline of the other bars.
Sketch bar() {
  Sketch p = barBacking({320, 60}, {cv::Scalar(44, 38, 32), 255}, {cv::Scalar(26, 22, 18), 255}, {});
  p.box(cv::Rect2f(0, 0, 320, 1), 0, cv::Scalar(90, 90, 90), 200);
  return p;
}

Sketch sliderTrack() {
  Sketch p(16, 4);
  p.box(cv::Rect2f(0, 0, 16, 4), 2, kGrey, 255);
  return p;
}

Sketch sliderThumb() {
  Sketch p(22, 22);
  p.disc(cv::Point2f(11, 11), 10, kDark, 120);
  p.disc(cv::Point2f(11, 11), 8.5f, kWhite, 255);
  p.line(cv::Point2f(11, 6), cv::Point2f(11, 16), 1.5f, kAmber, 255);
  return p;
}

// The four turn and flip buttons: an arc with an arrow head, or two mirrored triangles.
Sketch turnButton(bool left, bool on) {
  Sketch p(80, 60);
  const cv::Scalar c = barButtonInk(p, on, {}, kWhite);
  const cv::Point2f centre(40, 30);
  p.box(cv::Rect2f(31, 26, 18, 14), 2, c, 255);
  if (left) {
    p.arc(centre, 14, 200, 330, 2.4f, c, 255);
    p.polygon({cv::Point2f(22, 30), cv::Point2f(30, 28), cv::Point2f(24, 22)}, c, 255);
  } else {
    p.arc(centre, 14, 210, 340, 2.4f, c, 255);
    p.polygon({cv::Point2f(58, 30), cv::Point2f(50, 28), cv::Point2f(56, 22)}, c, 255);
  }
  return p;
}

Sketch flipButton(bool vertical, bool on) {
  Sketch p(80, 60);
  const cv::Scalar c = barButtonInk(p, on, {}, kWhite);
  if (vertical) {
    p.polygon({cv::Point2f(28, 27), cv::Point2f(52, 27), cv::Point2f(40, 14)}, c, 255);
    p.polygon({cv::Point2f(28, 33), cv::Point2f(52, 33), cv::Point2f(40, 46)}, c, 120);
    p.line(cv::Point2f(24, 30), cv::Point2f(56, 30), 1.2f, c, 255);
  } else {
    p.polygon({cv::Point2f(37, 18), cv::Point2f(37, 42), cv::Point2f(24, 30)}, c, 255);
    p.polygon({cv::Point2f(43, 18), cv::Point2f(43, 42), cv::Point2f(56, 30)}, c, 120);
    p.line(cv::Point2f(40, 14), cv::Point2f(40, 46), 1.2f, c, 255);
  }
  return p;
}

struct RatioPicture {
  const char* file;
  const char* label;
  int a, b;  // a units wide, b high; 0 for free
};
const RatioPicture kRatios[] = {{"free", "FREE", 0, 0},   {"1_1", "1:1", 1, 1},     {"3_2", "3:2", 3, 2},
                                {"4_3", "4:3", 4, 3},     {"4_6", "4:6", 4, 6},     {"5_3", "5:3", 5, 3},
                                {"5_7", "5:7", 5, 7},     {"7_5", "7:5", 7, 5},     {"8_10", "8:10", 8, 10},
                                {"12_10", "12:10", 12, 10}, {"15_11", "15:11", 15, 11}, {"16_9", "16:9", 16, 9}};

}  // namespace

bool writeEditorCropPictures(const std::string& dir, CaptionLog* log) {
  bool ok = true;
  ok &= corner().write(dir, "crop_corner.png", log);
  ok &= edge(true).write(dir, "crop_edge_h.png", log);
  ok &= edge(false).write(dir, "crop_edge_v.png", log);
  for (const auto& r : kRatios) {
    ok &= ratioButton(r.label, r.a, r.b, false).write(dir, std::string("crop_ratio_") + r.file + ".png", log);
    ok &= ratioButton(r.label, r.a, r.b, true).write(dir, std::string("crop_ratio_") + r.file + "_on.png", log);
  }
  ok &= sliderTrack().write(dir, "crop_slider_track.png", log);
  ok &= sliderThumb().write(dir, "crop_slider_thumb.png", log);
  ok &= bar().write(dir, "crop_toolbar_back.png", log);
  ok &= bar().write(dir, "rotate_toolbar_back.png", log);
  for (bool on : {false, true}) {
    const std::string s = on ? "_on.png" : ".png";
    ok &= wordButton("CROP", on).write(dir, "crop_mode_btn" + s, log);
    ok &= wordButton("LEVEL", on).write(dir, "crop_straighten_btn" + s, log);
    ok &= wordButton("DONE", on).write(dir, "crop_done_btn" + s, log);
    ok &= turnButton(true, on).write(dir, "rotate_left_btn" + s, log);
    ok &= turnButton(false, on).write(dir, "rotate_right_btn" + s, log);
    ok &= flipButton(true, on).write(dir, "rotate_flipv_btn" + s, log);
    ok &= flipButton(false, on).write(dir, "rotate_fliph_btn" + s, log);
  }
  return ok;
}

}  // namespace gen
