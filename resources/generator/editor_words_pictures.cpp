// Pictures of the editor's words tool: the fifteen sticker templates (a shape with room for the
// text), their thumbnails for the template bar and its check mark, the sticker's turn-and-scale
// handle and delete button. (The sliders of the effects, adjust and big-aperture tools are the
// editor's pictures.) Drawn at four times the size with straight colour and alpha, then averaged
// down (premultiplied) for smooth edges.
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

// Writes the PNG pictures of a text-sticker tool from shapes described in code. Each picture
// starts as a clear Canvas, shapes are stacked on it back to front, and write shrinks the result
// into a file. A row of kTemplates gives a template's size and text box, and drawTemplate turns
// that row into shapes, once for the full picture and once for the thumbnail.
// writeEditorWordsPictures runs all of this and merges each thumbnail from two files it reads
// back. Coordinates are in template points, and kUp is the number of canvas pixels per point along
// each axis.
constexpr int kUp = 4;

// A drawing surface addressed in points but stored kUp times larger. Every shape is first drawn
// into a mask of its own and then blended by paint, so parts of one shape that overlap count once
// even when the shape is translucent. Each shape costs a pass over the whole canvas, whatever its
// size.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), bgra_(h * kUp, w * kUp, CV_8UC4, cv::Scalar(0, 0, 0, 0)) {}
  int width() const { return w_; }
  int height() const { return h_; }

  cv::Mat mask() const { return cv::Mat(bgra_.size(), CV_8U, cv::Scalar(0)); }
  // Rounds to the nearest canvas pixel, so positions are kept to a quarter of a point: 2.6 becomes
  // 10.4 and then 10.
  static cv::Point P(double x, double y) { return cv::Point(cvRound(x * kUp), cvRound(y * kUp)); }
  // The floor of 1 keeps very thin lines and tiny radii visible: 0.1 point would otherwise round
  // from 0.4 to 0 pixels.
  static int L(double v) { return std::max(1, cvRound(v * kUp)); }

  void roundRect(double x, double y, double w, double h, double r, cv::Scalar bgr, int alpha = 255) {
    cv::Mat m = mask();
    // The radius is held to half the shorter side. Beyond that the two rectangles below would get
    // a negative width or height.
    const int R = std::min(L(r), std::min(L(w), L(h)) / 2);
    const cv::Rect box(P(x, y), cv::Size(L(w), L(h)));
    // Two crossing bars fill everything but the four corner squares, and the circles then round
    // those off.
    cv::rectangle(m, cv::Rect(box.x + R, box.y, box.width - 2 * R, box.height), 255, cv::FILLED);
    cv::rectangle(m, cv::Rect(box.x, box.y + R, box.width, box.height - 2 * R), 255, cv::FILLED);
    for (cv::Point c : {cv::Point(box.x + R, box.y + R), cv::Point(box.x + box.width - R, box.y + R),
                        cv::Point(box.x + R, box.y + box.height - R), cv::Point(box.x + box.width - R, box.y + box.height - R)})
      cv::circle(m, c, R, 255, cv::FILLED, cv::LINE_AA);
    paint(m, bgr, alpha);
  }
  void ellipse(double cx, double cy, double rx, double ry, cv::Scalar bgr, int alpha = 255, double thick = -1) {
    cv::Mat m = mask();
    // A negative thick fills the ellipse; zero or more draws an outline of that width in points.
    cv::ellipse(m, P(cx, cy), cv::Size(L(rx), L(ry)), 0, 0, 360, 255, thick < 0 ? cv::FILLED : L(thick), cv::LINE_AA);
    paint(m, bgr, alpha);
  }
  void polygon(const std::vector<cv::Point2d>& pts, cv::Scalar bgr, int alpha = 255) {
    cv::Mat m = mask();
    std::vector<cv::Point> p;
    for (auto& q : pts) p.push_back(P(q.x, q.y));
    cv::fillPoly(m, std::vector<std::vector<cv::Point>>{p}, 255, cv::LINE_AA);
    paint(m, bgr, alpha);
  }
  void line(double x0, double y0, double x1, double y1, double width, cv::Scalar bgr, int alpha = 255) {
    cv::Mat m = mask();
    cv::line(m, P(x0, y0), P(x1, y1), 255, L(width), cv::LINE_AA);
    paint(m, bgr, alpha);
  }
  void arc(double cx, double cy, double r, double a0, double a1, double width, cv::Scalar bgr) {
    cv::Mat m = mask();
    // Angles are in degrees and grow clockwise on the picture, because y points down.
    cv::ellipse(m, P(cx, cy), cv::Size(L(r), L(r)), 0, a0, a1, 255, L(width), cv::LINE_AA);
    paint(m, bgr, 255);
  }
  void star(double cx, double cy, double r, cv::Scalar bgr) {
    std::vector<cv::Point2d> pts;
    for (int i = 0; i < 10; ++i) {
      // Ten corners 36 degrees apart, starting straight up, alternate between the full radius and
      // 0.45 of it: with r = 10 the points lie at 10 and the notches at 4.5.
      const double a = -CV_PI / 2 + i * CV_PI / 5, rr = i % 2 ? r * 0.45 : r;
      pts.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    polygon(pts, bgr);
  }
  // Zero for outW or outH means the canvas size in points. Callers mostly pass twice that, so each
  // output pixel averages a block of 2 by 2 canvas pixels.
  bool write(const std::string& dir, const std::string& name, int outW = 0, int outH = 0) const {
    cv::Mat f;
    bgra_.convertTo(f, CV_32FC4, 1.0 / 255);
    std::vector<cv::Mat> ch;
    cv::split(f, ch);
    // Colour is weighted by alpha before averaging, otherwise the black stored in clear pixels
    // would darken the edges. One opaque white pixel among three clear ones averages to colour
    // 0.25 and alpha 0.25, and the division further down restores white at a quarter opacity.
    for (int i = 0; i < 3; ++i) ch[i] = ch[i].mul(ch[3]);
    cv::merge(ch, f);
    cv::Mat small;
    cv::resize(f, small, cv::Size(outW ? outW : w_, outH ? outH : h_), 0, 0, cv::INTER_AREA);
    cv::split(small, ch);
    cv::Mat a;
    // The tiny floor avoids dividing by zero where the picture is fully clear; colour there is 0
    // and stays 0.
    cv::max(ch[3], 1e-6, a);
    for (int i = 0; i < 3; ++i) ch[i] = ch[i] / a;
    cv::merge(ch, small);
    cv::Mat out;
    small.convertTo(out, CV_8UC4, 255.0);
    return cv::imwrite(dir + "/" + name, out);
  }

 private:
  // Blends one colour over the canvas through a mask, source over destination with straight alpha.
  // The mask's grey edge values scale the opacity, so a strip with alpha 190 on a clear canvas
  // stores alpha 190 and its full colour, while a mask value of 128 at alpha 255 stores alpha 128.
  void paint(const cv::Mat& m, cv::Scalar bgr, int alpha) {
    for (int y = 0; y < bgra_.rows; ++y) {
      const uchar* mr = m.ptr<uchar>(y);
      cv::Vec4b* row = bgra_.ptr<cv::Vec4b>(y);
      for (int x = 0; x < bgra_.cols; ++x) {
        if (!mr[x]) continue;
        const double a = mr[x] / 255.0 * alpha / 255.0;
        cv::Vec4b& d = row[x];
        const double da = d[3] / 255.0, oa = a + da * (1 - a);
        // Colour is divided by the combined alpha oa because the canvas holds unweighted colour;
        // the test covers a pixel where both layers are clear.
        for (int c = 0; c < 3; ++c)
          d[c] = cv::saturate_cast<uchar>(oa > 0 ? (bgr[c] * a + d[c] * da * (1 - a)) / oa : 0);
        d[3] = cv::saturate_cast<uchar>(oa * 255);
      }
    }
  }
  int w_, h_;
  // Copying a Canvas would share these pixels, since cv::Mat copies refer to the same data.
  cv::Mat bgra_;
};

// BGR from 0..255 red, green, blue.
cv::Scalar rgb(int r, int g, int b) { return cv::Scalar(b, g, r); }

struct Template {
  int w, h;
  cv::Rect2d text;  // where the text goes; kept light (or dark for white text)
};
// The position in this table is the number in the file names and also the case in drawTemplate, so
// reordering rows means reordering the cases too. Row 0 is 300 by 60 points with text from x 30 to
// 270 and y 12 to 48.
const Template kTemplates[15] = {
    {300, 60, {30, 12, 240, 36}},   {300, 250, {52, 60, 182, 100}}, {300, 250, {52, 60, 182, 100}},
    {300, 231, {35, 48, 223, 102}}, {200, 196, {37, 23, 132, 96}},  {290, 74, {30, 18, 240, 38}},
    {320, 32, {30, 0, 260, 32}},    {364, 238, {45, 48, 272, 118}}, {215, 158, {20, 12, 178, 102}},
    {246, 182, {34, 34, 176, 87}},  {298, 186, {40, 45, 216, 59}},  {390, 267, {48, 55, 294, 131}},
    {337, 286, {64, 58, 207, 128}}, {365, 237, {90, 30, 198, 130}}, {324, 219, {48, 50, 195, 110}},
};

// One template's picture at template-point size; the text box stays calm so the text reads.
void drawTemplate(Canvas& c, int n) {
  // Read before the switch, so n must be 0 to 14 even though the switch has a default.
  const Template& t = kTemplates[n];
  const double W = t.w, H = t.h;
  const cv::Rect2d& T = t.text;
  const double cx = T.x + T.width / 2, cy = T.y + T.height / 2;
  switch (n) {
    case 0:  // a white label with a thin rim
      c.roundRect(0, 0, W, H, 14, rgb(60, 60, 70));
      c.roundRect(3, 3, W - 6, H - 6, 11, rgb(255, 255, 255));
      break;
    case 1:  // speech bubble, warm paper
    case 2:  // speech bubble, mint
      c.ellipse(W * 0.48, H * 0.44, W * 0.47, H * 0.4, n == 1 ? rgb(120, 70, 40) : rgb(40, 90, 60));
      c.ellipse(W * 0.48, H * 0.44, W * 0.45, H * 0.38, n == 1 ? rgb(255, 244, 225) : rgb(225, 250, 235));
      // The tail comes last and in the fill colour, so it covers the rim where it leaves the
      // bubble.
      c.polygon({{W * 0.55, H * 0.75}, {W * 0.8, H * 0.98}, {W * 0.7, H * 0.72}}, n == 1 ? rgb(255, 244, 225) : rgb(225, 250, 235));
      break;
    case 3:  // cloud
      // Six overlapping puffs with centres from 0.2 to 0.8 of the width, moved up and down by the
      // sine for an uneven outline. The pale ellipse after them covers their overlaps behind the
      // text.
      for (int i = 0; i < 6; ++i)
        c.ellipse(W * (0.2 + 0.12 * i), H * (0.4 + 0.12 * std::sin(i * 1.3)), W * 0.17, H * 0.24, rgb(225, 235, 255));
      c.ellipse(cx, cy, T.width * 0.56, T.height * 0.62, rgb(245, 248, 255));
      break;
    case 4:  // heart
      c.ellipse(W * 0.32, H * 0.32, W * 0.3, H * 0.28, rgb(255, 190, 200));
      c.ellipse(W * 0.68, H * 0.32, W * 0.3, H * 0.28, rgb(255, 190, 200));
      c.polygon({{W * 0.04, H * 0.4}, {W * 0.96, H * 0.4}, {W * 0.5, H * 0.98}}, rgb(255, 190, 200));
      c.ellipse(cx, cy, T.width * 0.5, T.height * 0.5, rgb(255, 225, 230));
      break;
    case 5:  // dark ribbon with folded ends
      // The fifth point, at half the depth of the end, cuts the swallowtail notch. Both ends are
      // drawn before the band, which starts at 0.07 of the width and so hides their inner edges at
      // 0.1.
      c.polygon({{0, H * 0.2}, {W * 0.1, H * 0.2}, {W * 0.1, H * 0.9}, {0, H * 0.9}, {W * 0.05, H * 0.55}}, rgb(120, 20, 40));
      c.polygon({{W, H * 0.2}, {W * 0.9, H * 0.2}, {W * 0.9, H * 0.9}, {W, H * 0.9}, {W * 0.95, H * 0.55}}, rgb(120, 20, 40));
      c.roundRect(W * 0.07, H * 0.05, W * 0.86, H * 0.8, 4, rgb(200, 40, 70));
      break;
    case 6:  // a translucent strip
      c.roundRect(0, 0, W, H, 6, rgb(20, 20, 30), 190);
      break;
    case 7:  // ticket with notches
      c.roundRect(0, H * 0.05, W, H * 0.9, 18, rgb(250, 220, 120));
      c.ellipse(0, H / 2, H * 0.1, H * 0.1, rgb(0, 0, 0), 0);
      c.roundRect(T.x - 8, T.y - 8, T.width + 16, T.height + 16, 10, rgb(255, 248, 225));
      for (double x = 20; x < W - 10; x += 18) c.ellipse(x, H * 0.1, 3, 3, rgb(230, 170, 60));
      break;
    case 8:  // sticky note
      // The lower right corner is left off here, and the darker triangle that follows is the
      // folded flap.
      c.polygon({{0, 0}, {W, 0}, {W, H * 0.8}, {W * 0.85, H}, {0, H}}, rgb(255, 240, 120));
      c.polygon({{W, H * 0.8}, {W * 0.85, H * 0.8}, {W * 0.85, H}}, rgb(220, 200, 80));
      break;
    case 9:  // round badge
      c.ellipse(W / 2, H / 2, W * 0.49, H * 0.49, rgb(40, 120, 110));
      c.ellipse(W / 2, H / 2, W * 0.43, H * 0.43, rgb(210, 245, 235));
      break;
    case 10:  // night sign, white text on dark
      c.roundRect(0, 0, W, H, 30, rgb(30, 35, 90));
      c.roundRect(6, 6, W - 12, H - 12, 26, rgb(50, 60, 140));
      c.star(W * 0.12, H * 0.2, 10, rgb(255, 230, 120));
      c.star(W * 0.88, H * 0.8, 8, rgb(255, 230, 120));
      break;
    case 11:  // scroll
      c.roundRect(W * 0.06, H * 0.08, W * 0.88, H * 0.84, 8, rgb(240, 225, 190));
      c.ellipse(W * 0.06, H / 2, W * 0.05, H * 0.44, rgb(190, 160, 110));
      c.ellipse(W * 0.94, H / 2, W * 0.05, H * 0.44, rgb(190, 160, 110));
      break;
    case 12:  // bold red shield, white text
      c.polygon({{W * 0.1, 0}, {W * 0.9, 0}, {W * 0.98, H * 0.55}, {W * 0.5, H}, {W * 0.02, H * 0.55}}, rgb(170, 30, 40));
      c.polygon({{W * 0.14, H * 0.05}, {W * 0.86, H * 0.05}, {W * 0.93, H * 0.54}, {W * 0.5, H * 0.93}, {W * 0.07, H * 0.54}}, rgb(215, 55, 60));
      break;
    case 13:  // thought bubble on the right
      c.ellipse(cx, cy, T.width * 0.62, T.height * 0.66, rgb(200, 205, 215));
      c.ellipse(cx, cy, T.width * 0.58, T.height * 0.62, rgb(255, 255, 255));
      c.ellipse(W * 0.16, H * 0.78, 14, 12, rgb(255, 255, 255));
      c.ellipse(W * 0.07, H * 0.92, 8, 7, rgb(255, 255, 255));
      break;
    // Row 14 lands here.
    default:  // frame with corner flourishes
      c.roundRect(0, 0, W, H, 20, rgb(90, 60, 140));
      c.roundRect(10, 10, W - 20, H - 20, 14, rgb(250, 245, 255));
      for (double x : {24.0, W - 24}) for (double y : {24.0, H - 24}) c.star(x, y, 9, rgb(90, 60, 140));
      break;
  }
}

}  // namespace

// Returns false if any picture failed, but goes on with the rest: ok &= still runs the write on
// its right when ok is already false.
bool writeEditorWordsPictures(const std::string& dir) {
  bool ok = true;
  for (int n = 0; n < 15; ++n) {
    const Template& t = kTemplates[n];
    // Drawn in template points, written at twice that size.
    Canvas one(t.w, t.h);
    drawTemplate(one, n);
    char name[48];
    std::snprintf(name, sizeof name, "txt_pic_%d.png", n);
    ok &= one.write(dir, name, t.w * 2, t.h * 2);
    // Thumbnail: the template fitted into a dark tile.
    const double k = std::min(50.0 / t.w, 38.0 / t.h);
    Canvas thumb(57, 45);
    thumb.roundRect(1, 1, 55, 43, 6, rgb(40, 44, 54));
    Canvas inner(t.w, t.h);
    drawTemplate(inner, n);
    std::snprintf(name, sizeof name, "txt_thumbnails_%d.png", n);
    // The tile, then the fitted template laid over its middle.
    ok &= thumb.write(dir, name, 114, 90);
    // Tile and part are read back unchanged to keep their alpha channel, as the loop below reads
    // four bytes per pixel.
    cv::Mat tileImg = cv::imread(dir + "/" + name, cv::IMREAD_UNCHANGED);
    // Must name the same file as the write that follows, which joins dir and name with a slash.
    std::string tmp = dir + "/.thumb_part_" + std::to_string(n) + ".png";
    ok &= inner.write(dir, ".thumb_part_" + std::to_string(n) + ".png",
                      std::max(1, static_cast<int>(t.w * k * 2)), std::max(1, static_cast<int>(t.h * k * 2)));
    cv::Mat part = cv::imread(tmp, cv::IMREAD_UNCHANGED);
    // Removed before the check, so a failed read does not leave the temporary file in the output
    // folder.
    std::remove(tmp.c_str());
    if (tileImg.empty() || part.empty()) {
      ok = false;
      continue;
    }
    // The part is at most 100 by 76 pixels and the tile 114 by 90, so the offsets are at least 7
    // and the part stays inside.
    const int ox = (tileImg.cols - part.cols) / 2, oy = (tileImg.rows - part.rows) / 2;
    for (int y = 0; y < part.rows; ++y)
      for (int x = 0; x < part.cols; ++x) {
        const cv::Vec4b s = part.at<cv::Vec4b>(y, x);
        cv::Vec4b& d = tileImg.at<cv::Vec4b>(oy + y, ox + x);
        // The same straight-alpha blend as Canvas::paint, here with a picture as the source
        // instead of one colour.
        const double a = s[3] / 255.0, da = d[3] / 255.0, oa = a + da * (1 - a);
        for (int c = 0; c < 3; ++c) d[c] = cv::saturate_cast<uchar>(oa > 0 ? (s[c] * a + d[c] * da * (1 - a)) / oa : 0);
        d[3] = cv::saturate_cast<uchar>(oa * 255);
      }
    ok &= cv::imwrite(dir + "/" + name, tileImg);
  }
  {  // the check mark over the chosen template's button
    Canvas c(64, 49);
    // Alpha 90 is about a third, so the thumbnail underneath still shows through the tint.
    c.roundRect(2, 1, 60, 47, 7, rgb(63, 169, 245), 90);
    c.ellipse(52, 11, 8, 8, rgb(63, 169, 245));
    c.line(48, 11, 51, 14, 2, rgb(255, 255, 255));
    c.line(51, 14, 57, 7, 2, rgb(255, 255, 255));
    ok &= c.write(dir, "txt_thumbnails_checked.png", 128, 98);
  }
  {  // the sticker's turn-and-scale handle
    Canvas c(36, 36);
    c.ellipse(18, 18, 13, 13, rgb(25, 25, 30));
    // From 200 to 470 degrees is a sweep of 270, which leaves the lower left quarter of the ring
    // open.
    c.arc(18, 18, 7, 200, 470, 2, rgb(255, 255, 255));
    c.polygon({{23, 8}, {28, 13}, {21, 15}}, rgb(255, 255, 255));
    ok &= c.write(dir, "btn_black_Rotation_default.png", 72, 72);
  }
  for (int pressed = 0; pressed < 2; ++pressed) {  // the delete button
    Canvas c(36, 36);
    // Only the disc's colour differs between the two states; the cross is the same.
    c.ellipse(18, 18, 13, 13, pressed ? rgb(150, 20, 30) : rgb(220, 40, 50));
    c.line(13, 13, 23, 23, 2.5, rgb(255, 255, 255));
    c.line(23, 13, 13, 23, 2.5, rgb(255, 255, 255));
    ok &= c.write(dir, pressed ? "btn_Delete_pressed.png" : "btn_Delete_default.png", 72, 72);
  }
  return ok;
}

}  // namespace gen
