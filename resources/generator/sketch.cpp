/*
 * Draws interface pictures on an enlarged, initially transparent canvas that picture() reduces to
 * output size. Apart from verticalGradient(), which overwrites the canvas directly, each drawing
 * call produces a one-channel coverage mask that paint() blends with one colour and alpha. Later
 * calls therefore cover earlier ones, and a gradient belongs first. Captions that don't fit are
 * only remembered while drawing; write() reports them and returns false.
 */
#include "sketch.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>

#include "draw.h"

namespace gen {

namespace {
constexpr int kUp = 4;
cv::Point up(cv::Point2f p) { return {cvRound(p.x * kUp), cvRound(p.y * kUp)}; }
cv::Rect up(cv::Rect2f r) { return {cvRound(r.x * kUp), cvRound(r.y * kUp), cvRound(r.width * kUp), cvRound(r.height * kUp)}; }
// OpenCV needs a positive stroke width, and a negative one would mean filled. A width of 0.1 gives
// 0.4, rounds to 0 and is raised to 1 canvas pixel.
int thickness(float width) { return std::max(1, cvRound(width * kUp)); }
}  // namespace

Sketch::Sketch(int w, int h) : w_(w), h_(h), bgra_(h * kUp, w * kUp, CV_8UC4, cv::Scalar(0, 0, 0, 0)) {}

// A fresh mask per shape lets its overlapping parts merge before blending, so a translucent box
// isn't darker where its rectangles and corner discs overlap.
cv::Mat Sketch::mask() const { return cv::Mat(bgra_.size(), CV_8U, cv::Scalar(0)); }

void Sketch::box(cv::Rect2f r, float radius, cv::Scalar bgr, int alpha) {
  cv::Mat m = mask();
  const cv::Rect R = up(r);
  // Limited to half the shorter side: a 20 x 8 box with radius 10 is 80 x 32 here, so 40 becomes
  // 16 and the ends are full half circles.
  const int rad = std::max(0, std::min(cvRound(radius * kUp), std::min(R.width, R.height) / 2));
  cv::rectangle(m, cv::Rect(R.x + rad, R.y, R.width - 2 * rad, R.height), 255, cv::FILLED);
  cv::rectangle(m, cv::Rect(R.x, R.y + rad, R.width, R.height - 2 * rad), 255, cv::FILLED);
  // The extra -1 makes the right and bottom discs end on the rectangle's last pixel, R.x + R.width
  // - 1, not one beyond it.
  if (rad > 0)
    for (cv::Point c : {cv::Point(R.x + rad, R.y + rad), cv::Point(R.x + R.width - rad - 1, R.y + rad),
                        cv::Point(R.x + rad, R.y + R.height - rad - 1),
                        cv::Point(R.x + R.width - rad - 1, R.y + R.height - rad - 1)})
      cv::circle(m, c, rad, 255, cv::FILLED, cv::LINE_AA);
  paint(m, bgr, alpha);
}

// The stroke is centred on the edge of `r`, so half of `width` falls outside; leave that margin or
// the canvas border cuts it off. Unlike in box(), the radius is used unclamped.
void Sketch::ring(cv::Rect2f r, float radius, float width, cv::Scalar bgr, int alpha) {
  cv::Mat m = mask();
  const cv::Rect R = up(r);
  const int rad = cvRound(radius * kUp), th = thickness(width);
  cv::line(m, {R.x + rad, R.y}, {R.x + R.width - rad, R.y}, 255, th, cv::LINE_AA);
  cv::line(m, {R.x + rad, R.y + R.height}, {R.x + R.width - rad, R.y + R.height}, 255, th, cv::LINE_AA);
  cv::line(m, {R.x, R.y + rad}, {R.x, R.y + R.height - rad}, 255, th, cv::LINE_AA);
  cv::line(m, {R.x + R.width, R.y + rad}, {R.x + R.width, R.y + R.height - rad}, 255, th, cv::LINE_AA);
  if (rad > 0) {
    cv::ellipse(m, {R.x + rad, R.y + rad}, {rad, rad}, 180, 0, 90, 255, th, cv::LINE_AA);
    cv::ellipse(m, {R.x + R.width - rad, R.y + rad}, {rad, rad}, 270, 0, 90, 255, th, cv::LINE_AA);
    cv::ellipse(m, {R.x + R.width - rad, R.y + R.height - rad}, {rad, rad}, 0, 0, 90, 255, th, cv::LINE_AA);
    cv::ellipse(m, {R.x + rad, R.y + R.height - rad}, {rad, rad}, 90, 0, 90, 255, th, cv::LINE_AA);
  }
  paint(m, bgr, alpha);
}

void Sketch::line(cv::Point2f a, cv::Point2f b, float width, cv::Scalar bgr, int alpha) {
  cv::Mat m = mask();
  cv::line(m, up(a), up(b), 255, thickness(width), cv::LINE_AA);
  paint(m, bgr, alpha);
}

void Sketch::disc(cv::Point2f c, float r, cv::Scalar bgr, int alpha, float width) {
  cv::Mat m = mask();
  cv::circle(m, up(c), cvRound(r * kUp), 255, width > 0 ? thickness(width) : cv::FILLED, cv::LINE_AA);
  paint(m, bgr, alpha);
}

void Sketch::arc(cv::Point2f c, float r, double a0, double a1, float width, cv::Scalar bgr, int alpha) {
  cv::Mat m = mask();
  cv::ellipse(m, up(c), {cvRound(r * kUp), cvRound(r * kUp)}, 0, a0, a1, 255, thickness(width), cv::LINE_AA);
  paint(m, bgr, alpha);
}

void Sketch::polygon(const std::vector<cv::Point2f>& pts, cv::Scalar bgr, int alpha) {
  cv::Mat m = mask();
  std::vector<cv::Point> p;
  for (const auto& q : pts) p.push_back(up(q));
  // fillPoly closes the outline itself, so callers needn't repeat the first point.
  cv::fillPoly(m, std::vector<std::vector<cv::Point>>{p}, 255, cv::LINE_AA);
  paint(m, bgr, alpha);
}

void Sketch::verticalGradient(cv::Scalar top, cv::Scalar bottom, int alphaTop, int alphaBottom) {
  for (int y = 0; y < bgra_.rows; ++y) {
    const double t = static_cast<double>(y) / std::max(1, bgra_.rows - 1);
    const cv::Scalar c = top * (1 - t) + bottom * t;
    // Replaces colour and alpha instead of blending, wiping whatever was drawn before. With 40
    // rows and alpha 255 to 0, row 13 has t = 1/3 and alpha 170.
    bgra_.row(y).setTo(cv::Scalar(c[0], c[1], c[2], alphaTop * (1 - t) + alphaBottom * t));
  }
}

void Sketch::caption(const std::string& text, cv::Rect2f box, CaptionFont font, cv::Scalar bgr, int alpha) {
  if (text.empty()) return;
  PlacedCaption placed;
  const cv::Mat coverage = drawCaption(text, box, font, bgra_.size(), kUp, &placed);
  // Empty coverage is taken as a caption that didn't fit. It stays out of captions_, so the log
  // lists only painted text.
  if (coverage.empty()) {
    unfitted_.push_back(text);
    return;
  }
  paint(coverage, bgr, alpha);
  captions_.push_back(placed);
}

cv::Mat Sketch::picture() const {
  cv::Mat f;
  bgra_.convertTo(f, CV_32FC4, 1.0 / 255);
  std::vector<cv::Mat> ch;
  cv::split(f, ch);
  // Weighting by alpha keeps the black of clear pixels out of the average: half opaque white, half
  // clear gives white at half alpha, not grey.
  for (int i = 0; i < 3; ++i) ch[i] = ch[i].mul(ch[3]);
  cv::merge(ch, f);
  cv::Mat small;
  cv::resize(f, small, cv::Size(w_, h_), 0, 0, cv::INTER_AREA);
  cv::split(small, ch);
  // The floor avoids dividing by zero where nothing was drawn.
  for (int i = 0; i < 3; ++i) cv::divide(ch[i], cv::max(ch[3], 1e-6), ch[i]);
  cv::merge(ch, small);
  cv::Mat out;
  small.convertTo(out, CV_8UC4, 255.0);
  return out;
}

bool Sketch::write(const std::string& dir, const std::string& name, CaptionLog* log) const {
  for (const auto& t : unfitted_)
    std::fprintf(stderr, "%s: the caption \"%s\" does not fit its box\n", name.c_str(), t.c_str());
  // The PNG is saved and the painted captions logged even if another caption didn't fit; a failed
  // save logs nothing.
  if (!writePng(dir, name, picture())) return false;
  if (log)
    for (const auto& c : captions_) log->entries.push_back({name, size(), c});
  return unfitted_.empty();
}

// The mask must be 8-bit and canvas-sized, since it is indexed by the canvas's rows and columns.
void Sketch::paint(const cv::Mat& m, cv::Scalar bgr, int alpha) {
  for (int y = 0; y < bgra_.rows; ++y) {
    const uint8_t* mm = m.ptr<uint8_t>(y);
    cv::Vec4b* p = bgra_.ptr<cv::Vec4b>(y);
    for (int x = 0; x < bgra_.cols; ++x) {
      if (!mm[x]) continue;
      const double a = mm[x] / 255.0 * alpha / 255.0;
      const double under = p[x][3] / 255.0;
      // Source-over with straight alpha. On a clear pixel the result is exactly `bgr` with alpha
      // a; white at alpha 128 over opaque black gives 128, still opaque.
      const double outA = a + under * (1 - a);
      for (int c = 0; c < 3; ++c)
        p[x][c] = cv::saturate_cast<uint8_t>((bgr[c] * a + p[x][c] * under * (1 - a)) / std::max(outA, 1e-6));
      p[x][3] = cv::saturate_cast<uint8_t>(outA * 255);
    }
  }
}

}  // namespace gen
