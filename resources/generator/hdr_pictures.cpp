// Interface pictures of the HDR merge screen: the thumbnail frame, the caption and title strips,
// the labels over the two exposures, the tool bar and its buttons. Drawn at four times the size
// with straight colour and alpha, then averaged down for smooth edges.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app_resources.h"

namespace gen {
namespace {

constexpr int kUp = 4;

class Sheet {
 public:
  Sheet(int w, int h) : w_(w), h_(h), bgra_(h * kUp, w * kUp, CV_8UC4, cv::Scalar(0, 0, 0, 0)) {}

  // Coordinates in output pixels; colours BGR, alpha 0..255.
  void roundRect(cv::Rect2f r, float radius, cv::Scalar bgr, int alpha) {
    cv::Mat mask(bgra_.size(), CV_8U, cv::Scalar(0));
    const cv::Rect R(cvRound(r.x * kUp), cvRound(r.y * kUp), cvRound(r.width * kUp), cvRound(r.height * kUp));
    const int rad = std::max(0, std::min(cvRound(radius * kUp), std::min(R.width, R.height) / 2));
    cv::rectangle(mask, cv::Rect(R.x + rad, R.y, R.width - 2 * rad, R.height), 255, cv::FILLED);
    cv::rectangle(mask, cv::Rect(R.x, R.y + rad, R.width, R.height - 2 * rad), 255, cv::FILLED);
    if (rad > 0)
      for (cv::Point c : {cv::Point(R.x + rad, R.y + rad), cv::Point(R.x + R.width - rad - 1, R.y + rad),
                          cv::Point(R.x + rad, R.y + R.height - rad - 1),
                          cv::Point(R.x + R.width - rad - 1, R.y + R.height - rad - 1)})
        cv::circle(mask, c, rad, 255, cv::FILLED, cv::LINE_AA);
    paint(mask, bgr, alpha);
  }
  void verticalGradient(cv::Scalar top, cv::Scalar bottom, int alphaTop, int alphaBottom) {
    for (int y = 0; y < bgra_.rows; ++y) {
      const double t = static_cast<double>(y) / std::max(1, bgra_.rows - 1);
      const cv::Scalar c = top * (1 - t) + bottom * t;
      const double a = alphaTop * (1 - t) + alphaBottom * t;
      bgra_.row(y).setTo(cv::Scalar(c[0], c[1], c[2], a));
    }
  }
  void line(cv::Point2f a, cv::Point2f b, float width, cv::Scalar bgr, int alpha) {
    cv::Mat mask(bgra_.size(), CV_8U, cv::Scalar(0));
    cv::line(mask, cv::Point(cvRound(a.x * kUp), cvRound(a.y * kUp)), cv::Point(cvRound(b.x * kUp), cvRound(b.y * kUp)),
             255, std::max(1, cvRound(width * kUp)), cv::LINE_AA);
    paint(mask, bgr, alpha);
  }
  void circle(cv::Point2f c, float r, cv::Scalar bgr, int alpha) {
    cv::Mat mask(bgra_.size(), CV_8U, cv::Scalar(0));
    cv::circle(mask, cv::Point(cvRound(c.x * kUp), cvRound(c.y * kUp)), cvRound(r * kUp), 255, cv::FILLED, cv::LINE_AA);
    paint(mask, bgr, alpha);
  }
  // Capital lettering centred in the box.
  void text(const std::string& s, cv::Rect2f box, float weight, cv::Scalar bgr, int alpha) {
    cv::Mat mask(bgra_.size(), CV_8U, cv::Scalar(0));
    const int font = cv::FONT_HERSHEY_DUPLEX, thick = std::max(1, cvRound(weight * kUp));
    int base = 0;
    const cv::Size unit = cv::getTextSize(s, font, 1.0, thick, &base);
    const double scale = std::min(box.height * 0.62 * kUp / unit.height, box.width * 0.9 * kUp / unit.width);
    const cv::Size sz = cv::getTextSize(s, font, scale, thick, &base);
    const cv::Point org(cvRound((box.x + box.width / 2) * kUp - sz.width / 2.0),
                        cvRound((box.y + box.height / 2) * kUp + sz.height / 2.0));
    cv::putText(mask, s, org, font, scale, 255, thick, cv::LINE_AA);
    paint(mask, bgr, alpha);
  }
  bool write(const std::string& dir, const char* name) const {
    cv::Mat small;
    // Average premultiplied so translucent edges do not darken.
    cv::Mat f;
    bgra_.convertTo(f, CV_32FC4, 1.0 / 255);
    std::vector<cv::Mat> ch;
    cv::split(f, ch);
    for (int i = 0; i < 3; ++i) ch[i] = ch[i].mul(ch[3]);
    cv::merge(ch, f);
    cv::resize(f, small, cv::Size(w_, h_), 0, 0, cv::INTER_AREA);
    cv::split(small, ch);
    for (int i = 0; i < 3; ++i) cv::divide(ch[i], cv::max(ch[3], 1e-6), ch[i]);
    cv::merge(ch, small);
    cv::Mat out;
    small.convertTo(out, CV_8UC4, 255.0);
    if (!cv::imwrite(dir + "/" + name, out, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
      std::fprintf(stderr, "could not write %s\n", name);
      return false;
    }
    return true;
  }

 private:
  void paint(const cv::Mat& mask, cv::Scalar bgr, int alpha) {
    for (int y = 0; y < bgra_.rows; ++y) {
      const uint8_t* m = mask.ptr<uint8_t>(y);
      cv::Vec4b* p = bgra_.ptr<cv::Vec4b>(y);
      for (int x = 0; x < bgra_.cols; ++x) {
        if (!m[x]) continue;
        const double a = m[x] / 255.0 * alpha / 255.0;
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

const cv::Scalar kWhite(255, 255, 255), kBlack(0, 0, 0), kAmber(40, 170, 250), kGrey(150, 150, 150);

// A white photo frame with a soft dark rim; the middle is clear (the thumbnail sits there).
Sheet photoBorder() {
  Sheet s(60, 60);
  s.roundRect(cv::Rect2f(0, 0, 60, 60), 6, kBlack, 70);
  s.roundRect(cv::Rect2f(2, 2, 56, 56), 5, kWhite, 255);
  s.roundRect(cv::Rect2f(9, 9, 42, 42), 0, cv::Scalar(40, 40, 40), 255);
  return s;
}

Sheet strip(int w, int h, int alphaTop, int alphaBottom) {
  Sheet s(w, h);
  s.verticalGradient(cv::Scalar(30, 30, 30), cv::Scalar(5, 5, 5), alphaTop, alphaBottom);
  s.line(cv::Point2f(0, 0.5f), cv::Point2f(static_cast<float>(w), 0.5f), 1, cv::Scalar(90, 90, 90), 200);
  return s;
}

Sheet lettering(int w, int h, const std::string& word, cv::Scalar colour) {
  Sheet s(w, h);
  s.text(word, cv::Rect2f(0, 0, static_cast<float>(w), static_cast<float>(h)), 1.6f, colour, 255);
  return s;
}

Sheet label(const std::string& word, cv::Scalar accent) {
  Sheet s(84, 20);
  s.roundRect(cv::Rect2f(0, 0, 84, 20), 10, cv::Scalar(20, 20, 20), 180);
  s.circle(cv::Point2f(12, 10), 5, accent, 255);
  s.text(word, cv::Rect2f(20, 0, 60, 20), 1.1f, kWhite, 240);
  return s;
}

Sheet plate() {
  Sheet s(64, 45);
  s.roundRect(cv::Rect2f(4, 3, 56, 39), 8, cv::Scalar(60, 60, 60), 90);
  return s;
}

// Two overlapping frames: the exposure pair.
Sheet pairButton(bool on) {
  Sheet s(64, 45);
  const cv::Scalar c = on ? kAmber : kWhite;
  s.roundRect(cv::Rect2f(14, 9, 26, 19), 2, c, 255);
  s.roundRect(cv::Rect2f(16, 11, 22, 15), 1, cv::Scalar(40, 40, 40), 255);
  s.roundRect(cv::Rect2f(24, 17, 26, 19), 2, c, 255);
  s.roundRect(cv::Rect2f(26, 19, 22, 15), 1, on ? cv::Scalar(30, 90, 140) : kGrey, 255);
  return s;
}

// A small ghost: a rounded body with a wavy hem and two eyes.
Sheet ghostButton(bool on) {
  Sheet s(64, 45);
  const cv::Scalar c = on ? kAmber : kWhite;
  s.circle(cv::Point2f(32, 19), 10, c, 255);
  s.roundRect(cv::Rect2f(22, 19, 20, 13), 0, c, 255);
  for (int i = 0; i < 3; ++i) s.circle(cv::Point2f(25.5f + i * 6.5f, 32), 3.3f, c, 255);
  s.circle(cv::Point2f(28, 18), 2, kBlack, 255);
  s.circle(cv::Point2f(36, 18), 2, kBlack, 255);
  if (!on) s.line(cv::Point2f(18, 36), cv::Point2f(46, 8), 2.2f, cv::Scalar(60, 60, 230), 255);
  return s;
}

}  // namespace

bool writeHDRPictures(const std::string& dir) {
  bool ok = true;
  ok &= photoBorder().write(dir, "hdr_photo_border.png");
  ok &= strip(320, 31, 200, 230).write(dir, "hdr_font_back.png");
  ok &= strip(320, 48, 255, 235).write(dir, "onUnder_back_on_black.png");
  ok &= lettering(92, 20, "HDR", kWhite).write(dir, "on_font_hdr.png");
  ok &= label("BRIGHT", cv::Scalar(60, 210, 255)).write(dir, "hdr_label_bright.png");
  ok &= label("DARK", cv::Scalar(200, 120, 60)).write(dir, "hdr_label_dark.png");
  ok &= strip(320, 49, 235, 255).write(dir, "hdr_toolbar_back.png");
  ok &= plate().write(dir, "hdr_origin_btn.png");
  ok &= plate().write(dir, "hdr_ghost_back.png");
  ok &= pairButton(false).write(dir, "hdr_pair_btn.png");
  ok &= pairButton(true).write(dir, "hdr_pair_btn_on.png");
  ok &= ghostButton(false).write(dir, "hdr_ghost_btn.png");
  ok &= ghostButton(true).write(dir, "hdr_ghost_btn_on.png");
  ok &= lettering(100, 20, "DE-GHOST", cv::Scalar(220, 220, 220)).write(dir, "hdr_font_ghost.png");
  return ok;
}

}  // namespace gen
