// Interface pictures of the HDR merge screen: the thumbnail frame, the caption and title strips,
// the labels over the two exposures, the tool bar and its buttons.
#include <opencv2/core.hpp>

#include <string>

#include "app_resources.h"
#include "draw.h"

namespace gen {
namespace {

const cv::Scalar kWhite(255, 255, 255), kBlack(0, 0, 0), kGrey(150, 150, 150);

// A white photo frame with a soft dark rim; the middle is clear (the thumbnail sits there).
Sketch photoBorder() {
  Sketch s(60, 60);
  s.box(cv::Rect2f(0, 0, 60, 60), 6, kBlack, 70);
  s.box(cv::Rect2f(2, 2, 56, 56), 5, kWhite, 255);
  s.box(cv::Rect2f(9, 9, 42, 42), 0, cv::Scalar(40, 40, 40), 255);
  return s;
}

Sketch strip(int w, int h, int alphaTop, int alphaBottom) {
  return barBacking({w, h}, {cv::Scalar(30, 30, 30), alphaTop}, {cv::Scalar(5, 5, 5), alphaBottom}, {cv::Scalar(90, 90, 90), 200});
}

Sketch title(int w, int h, const std::string& word, cv::Scalar colour) {
  return lettering({w, h}, word, CaptionFont{15, true}, colour);
}

Sketch label(const std::string& word, cv::Scalar accent) {
  Sketch s(84, 20);
  s.box(cv::Rect2f(0, 0, 84, 20), 10, cv::Scalar(20, 20, 20), 180);
  s.disc(cv::Point2f(12, 10), 5, accent, 255);
  s.caption(word, cv::Rect2f(18, 0, 64, 20), CaptionFont{11, true}, kWhite, 240);
  return s;
}

Sketch plate() {
  Sketch s(64, 45);
  s.box(cv::Rect2f(4, 3, 56, 39), 8, cv::Scalar(60, 60, 60), 90);
  return s;
}

// Two overlapping frames: the exposure pair.
Sketch pairButton(bool on) {
  Sketch s(64, 45);
  const cv::Scalar c = barButtonInk(s, on, {}, kWhite);
  s.box(cv::Rect2f(14, 9, 26, 19), 2, c, 255);
  s.box(cv::Rect2f(16, 11, 22, 15), 1, cv::Scalar(40, 40, 40), 255);
  s.box(cv::Rect2f(24, 17, 26, 19), 2, c, 255);
  s.box(cv::Rect2f(26, 19, 22, 15), 1, on ? cv::Scalar(30, 90, 140) : kGrey, 255);
  return s;
}

// A small ghost: a rounded body with a wavy hem and two eyes.
Sketch ghostButton(bool on) {
  Sketch s(64, 45);
  const cv::Scalar c = barButtonInk(s, on, {}, kWhite);
  s.disc(cv::Point2f(32, 19), 10, c, 255);
  s.box(cv::Rect2f(22, 19, 20, 13), 0, c, 255);
  for (int i = 0; i < 3; ++i) s.disc(cv::Point2f(25.5f + i * 6.5f, 32), 3.3f, c, 255);
  s.disc(cv::Point2f(28, 18), 2, kBlack, 255);
  s.disc(cv::Point2f(36, 18), 2, kBlack, 255);
  if (!on) s.line(cv::Point2f(18, 36), cv::Point2f(46, 8), 2.2f, cv::Scalar(60, 60, 230), 255);
  return s;
}

}  // namespace

bool writeHDRPictures(const std::string& dir, CaptionLog* log) {
  bool ok = true;
  ok &= photoBorder().write(dir, "hdr_photo_border.png", log);
  ok &= strip(320, 31, 200, 230).write(dir, "hdr_font_back.png", log);
  ok &= strip(320, 48, 255, 235).write(dir, "onUnder_back_on_black.png", log);
  ok &= title(92, 20, "HDR", kWhite).write(dir, "on_font_hdr.png", log);
  ok &= label("BRIGHT", cv::Scalar(60, 210, 255)).write(dir, "hdr_label_bright.png", log);
  ok &= label("DARK", cv::Scalar(200, 120, 60)).write(dir, "hdr_label_dark.png", log);
  ok &= strip(320, 49, 235, 255).write(dir, "hdr_toolbar_back.png", log);
  ok &= plate().write(dir, "hdr_origin_btn.png", log);
  ok &= plate().write(dir, "hdr_ghost_back.png", log);
  ok &= pairButton(false).write(dir, "hdr_pair_btn.png", log);
  ok &= pairButton(true).write(dir, "hdr_pair_btn_on.png", log);
  ok &= ghostButton(false).write(dir, "hdr_ghost_btn.png", log);
  ok &= ghostButton(true).write(dir, "hdr_ghost_btn_on.png", log);
  ok &= title(100, 20, "DE-GHOST", cv::Scalar(220, 220, 220)).write(dir, "hdr_font_ghost.png", log);
  return ok;
}

}  // namespace gen
