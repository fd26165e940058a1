#pragma once
// A drawing surface for interface pictures: shapes are drawn at four times the size with straight
// colour and alpha, then averaged down premultiplied, so edges are smooth and translucent edges do
// not darken. Coordinates are output pixels; colours BGR, alpha 0..255.
#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "caption.h"

namespace gen {

class Sketch {
 public:
  Sketch(int w, int h);

  cv::Size size() const { return {w_, h_}; }

  // A filled rectangle with rounded corners.
  void box(cv::Rect2f r, float radius, cv::Scalar bgr, int alpha);
  // The outline of such a rectangle, `width` thick.
  void ring(cv::Rect2f r, float radius, float width, cv::Scalar bgr, int alpha);
  void line(cv::Point2f a, cv::Point2f b, float width, cv::Scalar bgr, int alpha);
  // A filled disc, or its outline when `width` > 0.
  void disc(cv::Point2f c, float r, cv::Scalar bgr, int alpha, float width = 0);
  // An arc about c from angle a0 to a1 (degrees, clockwise on screen).
  void arc(cv::Point2f c, float r, double a0, double a1, float width, cv::Scalar bgr, int alpha);
  void polygon(const std::vector<cv::Point2f>& pts, cv::Scalar bgr, int alpha);
  void verticalGradient(cv::Scalar top, cv::Scalar bottom, int alphaTop, int alphaBottom);
  // Text fitted into `box` (see fitCaption). A caption that cannot fit leaves the picture without it
  // and makes write() fail, so a caption too long for its picture stops the build.
  void caption(const std::string& text, cv::Rect2f box, CaptionFont font, cv::Scalar bgr, int alpha);

  // The picture at its size (CV_8UC4, straight alpha).
  cv::Mat picture() const;
  // Writes the picture as `dir`/`name` (PNG) and adds its captions to `log` when one is given.
  bool write(const std::string& dir, const std::string& name, CaptionLog* log = nullptr) const;

 private:
  cv::Mat mask() const;
  void paint(const cv::Mat& mask, cv::Scalar bgr, int alpha);
  int w_, h_;
  cv::Mat bgra_;
  std::vector<PlacedCaption> captions_;
  std::vector<std::string> unfitted_;
};

}  // namespace gen
