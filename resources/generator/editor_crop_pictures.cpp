// Interface pictures of the editor's crop and rotate tools: the frame's corner and edge handles,
// the grid, the ratio buttons, the straighten slider's pieces, the mode and Done buttons, the four
// turn and flip buttons, the bars and the two title letterings. Drawn at four times the size
// with straight colour and alpha, then averaged down premultiplied for smooth edges.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app_resources.h"

namespace gen {
namespace {

constexpr int kUp = 4;

class Pad {
 public:
  Pad(int w, int h) : w_(w), h_(h), bgra_(h * kUp, w * kUp, CV_8UC4, cv::Scalar(0, 0, 0, 0)) {}

  cv::Mat mask() const { return cv::Mat(bgra_.size(), CV_8U, cv::Scalar(0)); }
  static cv::Point up(cv::Point2f p) { return cv::Point(cvRound(p.x * kUp), cvRound(p.y * kUp)); }

  void box(cv::Rect2f r, float radius, cv::Scalar bgr, int alpha) {
    cv::Mat m = mask();
    const cv::Rect R(cvRound(r.x * kUp), cvRound(r.y * kUp), cvRound(r.width * kUp), cvRound(r.height * kUp));
    const int rad = std::max(0, std::min(cvRound(radius * kUp), std::min(R.width, R.height) / 2));
    cv::rectangle(m, cv::Rect(R.x + rad, R.y, R.width - 2 * rad, R.height), 255, cv::FILLED);
    cv::rectangle(m, cv::Rect(R.x, R.y + rad, R.width, R.height - 2 * rad), 255, cv::FILLED);
    if (rad > 0)
      for (cv::Point c : {cv::Point(R.x + rad, R.y + rad), cv::Point(R.x + R.width - rad - 1, R.y + rad),
                          cv::Point(R.x + rad, R.y + R.height - rad - 1),
                          cv::Point(R.x + R.width - rad - 1, R.y + R.height - rad - 1)})
        cv::circle(m, c, rad, 255, cv::FILLED, cv::LINE_AA);
    paint(m, bgr, alpha);
  }
  void disc(cv::Point2f c, float r, cv::Scalar bgr, int alpha) {
    cv::Mat m = mask();
    cv::circle(m, up(c), cvRound(r * kUp), 255, cv::FILLED, cv::LINE_AA);
    paint(m, bgr, alpha);
  }
  void line(cv::Point2f a, cv::Point2f b, float width, cv::Scalar bgr, int alpha) {
    cv::Mat m = mask();
    cv::line(m, up(a), up(b), 255, std::max(1, cvRound(width * kUp)), cv::LINE_AA);
    paint(m, bgr, alpha);
  }
  // An arc about c of radius r from angle a0 to a1 (degrees, clockwise on screen).
  void arc(cv::Point2f c, float r, double a0, double a1, float width, cv::Scalar bgr, int alpha) {
    cv::Mat m = mask();
    cv::ellipse(m, up(c), cv::Size(cvRound(r * kUp), cvRound(r * kUp)), 0, a0, a1, 255,
                std::max(1, cvRound(width * kUp)), cv::LINE_AA);
    paint(m, bgr, alpha);
  }
  void triangle(cv::Point2f a, cv::Point2f b, cv::Point2f c, cv::Scalar bgr, int alpha) {
    cv::Mat m = mask();
    std::vector<cv::Point> pts{up(a), up(b), up(c)};
    cv::fillConvexPoly(m, pts, 255, cv::LINE_AA);
    paint(m, bgr, alpha);
  }
  void text(const std::string& s, cv::Rect2f box, float weight, cv::Scalar bgr, int alpha) {
    cv::Mat m = mask();
    const int font = cv::FONT_HERSHEY_DUPLEX, thick = std::max(1, cvRound(weight * kUp));
    int base = 0;
    const cv::Size unit = cv::getTextSize(s, font, 1.0, thick, &base);
    const double scale = std::min(box.height * 0.6 * kUp / unit.height, box.width * 0.86 * kUp / unit.width);
    const cv::Size sz = cv::getTextSize(s, font, scale, thick, &base);
    const cv::Point org(cvRound((box.x + box.width / 2) * kUp - sz.width / 2.0),
                        cvRound((box.y + box.height / 2) * kUp + sz.height / 2.0));
    cv::putText(m, s, org, font, scale, 255, thick, cv::LINE_AA);
    paint(m, bgr, alpha);
  }
  void verticalGradient(cv::Scalar top, cv::Scalar bottom, int alpha) {
    for (int y = 0; y < bgra_.rows; ++y) {
      const double t = static_cast<double>(y) / std::max(1, bgra_.rows - 1);
      const cv::Scalar c = top * (1 - t) + bottom * t;
      bgra_.row(y).setTo(cv::Scalar(c[0], c[1], c[2], alpha));
    }
  }

  bool write(const std::string& dir, const std::string& name) const {
    cv::Mat f;
    bgra_.convertTo(f, CV_32FC4, 1.0 / 255);
    std::vector<cv::Mat> ch;
    cv::split(f, ch);
    for (int i = 0; i < 3; ++i) ch[i] = ch[i].mul(ch[3]);
    cv::merge(ch, f);
    cv::Mat small;
    cv::resize(f, small, cv::Size(w_, h_), 0, 0, cv::INTER_AREA);
    cv::split(small, ch);
    for (int i = 0; i < 3; ++i) cv::divide(ch[i], cv::max(ch[3], 1e-6), ch[i]);
    cv::merge(ch, small);
    cv::Mat out;
    small.convertTo(out, CV_8UC4, 255.0);
    if (!cv::imwrite(dir + "/" + name, out, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
      std::fprintf(stderr, "could not write %s\n", name.c_str());
      return false;
    }
    return true;
  }

 private:
  void paint(const cv::Mat& m, cv::Scalar bgr, int alpha) {
    for (int y = 0; y < bgra_.rows; ++y) {
      const uint8_t* mm = m.ptr<uint8_t>(y);
      cv::Vec4b* p = bgra_.ptr<cv::Vec4b>(y);
      for (int x = 0; x < bgra_.cols; ++x) {
        if (!mm[x]) continue;
        const double a = mm[x] / 255.0 * alpha / 255.0;
        const double under = p[x][3] / 255.0;
        const double outA = a + under * (1 - a);
        for (int c = 0; c < 3; ++c)
          p[x][c] = cv::saturate_cast<uint8_t>((bgr[c] * a + p[x][c] * under * (1 - a)) / std::max(outA, 1e-6));
        p[x][3] = cv::saturate_cast<uint8_t>(outA * 255);
      }
    }
  }
  int w_, h_;
  cv::Mat bgra_;
};

const cv::Scalar kWhite(255, 255, 255), kDark(30, 26, 22), kAmber(40, 170, 250), kGrey(170, 170, 170);

Pad corner() {
  Pad p(22, 22);
  p.disc(cv::Point2f(11, 11), 8, kDark, 140);
  p.disc(cv::Point2f(11, 11), 6.5f, kWhite, 255);
  p.disc(cv::Point2f(11, 11), 3, kAmber, 255);
  return p;
}

Pad edge(bool horizontal) {
  Pad p(horizontal ? 34 : 15, horizontal ? 15 : 34);
  const cv::Rect2f r = horizontal ? cv::Rect2f(2, 5, 30, 5) : cv::Rect2f(5, 2, 5, 30);
  p.box(cv::Rect2f(r.x - 1, r.y - 1, r.width + 2, r.height + 2), 3.5f, kDark, 140);
  p.box(r, 2.5f, kWhite, 255);
  return p;
}

// Stretched over the crop: a thin rim and the lines of thirds.
Pad grid() {
  Pad p(90, 90);
  p.box(cv::Rect2f(0, 0, 90, 1), 0, kWhite, 230);
  p.box(cv::Rect2f(0, 89, 90, 1), 0, kWhite, 230);
  p.box(cv::Rect2f(0, 0, 1, 90), 0, kWhite, 230);
  p.box(cv::Rect2f(89, 0, 1, 90), 0, kWhite, 230);
  for (float t : {30.0f, 60.0f}) {
    p.box(cv::Rect2f(t - 0.5f, 0, 1, 90), 0, kWhite, 110);
    p.box(cv::Rect2f(0, t - 0.5f, 90, 1), 0, kWhite, 110);
  }
  return p;
}

// A ratio button: the label over a small frame of that aspect (free: a dashed square).
Pad ratioButton(const std::string& label, int a, int b, bool on) {
  Pad p(55, 34);
  const cv::Scalar c = on ? kAmber : kGrey;
  if (on) p.box(cv::Rect2f(3, 2, 49, 30), 5, cv::Scalar(60, 60, 60), 120);
  const float scale = 14.0f / std::max(a, b);
  const float w = a > 0 ? a * scale : 12, h = b > 0 ? b * scale : 12;
  const cv::Rect2f frame(27.5f - w / 2, 10 - h / 2, w, h);
  p.box(frame, 1, c, 255);
  p.box(cv::Rect2f(frame.x + 1.3f, frame.y + 1.3f, frame.width - 2.6f, frame.height - 2.6f), 0,
        on ? cv::Scalar(60, 60, 60) : kDark, 255);
  p.text(label, cv::Rect2f(2, 19, 51, 14), 1.0f, c, 255);
  return p;
}

Pad lettering(int w, int h, const std::string& word, cv::Scalar colour, bool plate) {
  Pad p(w, h);
  if (plate) p.box(cv::Rect2f(1, 1, w - 2.0f, h - 2.0f), 5, cv::Scalar(70, 70, 70), 150);
  p.text(word, cv::Rect2f(0, 0, static_cast<float>(w), static_cast<float>(h)), 1.4f, colour, 255);
  return p;
}

Pad bar() {
  Pad p(320, 60);
  p.verticalGradient(cv::Scalar(44, 38, 32), cv::Scalar(26, 22, 18), 255);
  p.box(cv::Rect2f(0, 0, 320, 1), 0, cv::Scalar(90, 90, 90), 200);
  return p;
}

Pad sliderTrack() {
  Pad p(16, 4);
  p.box(cv::Rect2f(0, 0, 16, 4), 2, kGrey, 255);
  return p;
}

Pad sliderThumb() {
  Pad p(22, 22);
  p.disc(cv::Point2f(11, 11), 10, kDark, 120);
  p.disc(cv::Point2f(11, 11), 8.5f, kWhite, 255);
  p.line(cv::Point2f(11, 6), cv::Point2f(11, 16), 1.5f, kAmber, 255);
  return p;
}

// The four turn and flip buttons: an arc with an arrow head, or two mirrored triangles.
Pad turnButton(bool left, bool on) {
  Pad p(80, 60);
  const cv::Scalar c = on ? kAmber : kWhite;
  const cv::Point2f centre(40, 30);
  p.box(cv::Rect2f(31, 26, 18, 14), 2, c, 255);
  if (left) {
    p.arc(centre, 14, 200, 330, 2.4f, c, 255);
    p.triangle(cv::Point2f(22, 30), cv::Point2f(30, 28), cv::Point2f(24, 22), c, 255);
  } else {
    p.arc(centre, 14, 210, 340, 2.4f, c, 255);
    p.triangle(cv::Point2f(58, 30), cv::Point2f(50, 28), cv::Point2f(56, 22), c, 255);
  }
  return p;
}

Pad flipButton(bool vertical, bool on) {
  Pad p(80, 60);
  const cv::Scalar c = on ? kAmber : kWhite;
  if (vertical) {
    p.triangle(cv::Point2f(28, 27), cv::Point2f(52, 27), cv::Point2f(40, 14), c, 255);
    p.triangle(cv::Point2f(28, 33), cv::Point2f(52, 33), cv::Point2f(40, 46), c, 120);
    p.line(cv::Point2f(24, 30), cv::Point2f(56, 30), 1.2f, c, 255);
  } else {
    p.triangle(cv::Point2f(37, 18), cv::Point2f(37, 42), cv::Point2f(24, 30), c, 255);
    p.triangle(cv::Point2f(43, 18), cv::Point2f(43, 42), cv::Point2f(56, 30), c, 120);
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

bool writeEditorCropPictures(const std::string& dir) {
  bool ok = true;
  ok &= lettering(92, 20, "CROP", kWhite, false).write(dir, "on_font_crop.png");
  ok &= lettering(92, 20, "ROTATE", kWhite, false).write(dir, "on_font_rotate.png");
  ok &= corner().write(dir, "crop_corner.png");
  ok &= edge(true).write(dir, "crop_edge_h.png");
  ok &= edge(false).write(dir, "crop_edge_v.png");
  ok &= grid().write(dir, "crop_grid.png");
  for (const auto& r : kRatios) {
    ok &= ratioButton(r.label, r.a, r.b, false).write(dir, std::string("crop_ratio_") + r.file + ".png");
    ok &= ratioButton(r.label, r.a, r.b, true).write(dir, std::string("crop_ratio_") + r.file + "_on.png");
  }
  ok &= sliderTrack().write(dir, "crop_slider_track.png");
  ok &= sliderThumb().write(dir, "crop_slider_thumb.png");
  ok &= bar().write(dir, "crop_toolbar_back.png");
  ok &= bar().write(dir, "rotate_toolbar_back.png");
  for (bool on : {false, true}) {
    const std::string s = on ? "_on.png" : ".png";
    ok &= lettering(60, 26, "CROP", on ? kAmber : kWhite, true).write(dir, "crop_mode_btn" + s);
    ok &= lettering(60, 26, "LEVEL", on ? kAmber : kWhite, true).write(dir, "crop_straighten_btn" + s);
    ok &= lettering(60, 26, "DONE", on ? kAmber : kWhite, true).write(dir, "crop_done_btn" + s);
    ok &= turnButton(true, on).write(dir, "rotate_left_btn" + s);
    ok &= turnButton(false, on).write(dir, "rotate_right_btn" + s);
    ok &= flipButton(true, on).write(dir, "rotate_flipv_btn" + s);
    ok &= flipButton(false, on).write(dir, "rotate_fliph_btn" + s);
  }
  return ok;
}

}  // namespace gen
