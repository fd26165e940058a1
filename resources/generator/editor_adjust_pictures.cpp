// The adjust tool's nine buttons: a glyph for the adjustment over its name, plain (light ink) and
// selected (amber on a soft plate), at the size of the buttons in the tool's row.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include "app_resources.h"
#include "draw.h"

namespace gen {
namespace {

constexpr int kW = 65, kH = 49;
// Every glyph is placed relative to this point, so moving it moves them all. They reach roughly 12
// below it, to y = 29, clear of the caption box that starts at 31.
const cv::Point2f kC(32.5f, 17);  // the glyph's centre
const cv::Scalar kInk(225, 225, 225), kPlate(60, 52, 44);

using Glyph = void (*)(Sketch&, cv::Scalar);

// Spreads n strokes evenly from a0 to a1 degrees, both ends included. The max keeps a single ray
// from dividing by zero; it then lies at a0.
void rays(Sketch& s, cv::Scalar ink, cv::Point2f c, float from, float to, double a0, double a1, int n) {
  for (int i = 0; i < n; ++i) {
    const double a = (a0 + (a1 - a0) * i / std::max(1, n - 1)) * CV_PI / 180;
    const cv::Point2f d(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
    s.line(c + d * from, c + d * to, 1.6f, ink, 255);
  }
}

void light(Sketch& s, cv::Scalar ink) {
  s.disc(kC, 5, ink, 255);
  // Ends at 315 because 360 would repeat the first ray; eight rays are thus 45 degrees apart.
  rays(s, ink, kC, 8, 11.5f, 0, 315, 8);
}
void contrast(Sketch& s, cv::Scalar ink) {
  s.disc(kC, 10, ink, 255, 1.6f);
  // The left half of the circle as points 30 degrees apart on radius 10 (offsets 5 and 8.7),
  // closed along the vertical diameter.
  s.polygon({{kC.x, kC.y - 10}, {kC.x - 5, kC.y - 8.7f}, {kC.x - 8.7f, kC.y - 5}, {kC.x - 10, kC.y},
             {kC.x - 8.7f, kC.y + 5}, {kC.x - 5, kC.y + 8.7f}, {kC.x, kC.y + 10}},
            ink, 255);
}
void saturation(Sketch& s, cv::Scalar ink) {
  // The triangle's base corners fall just inside the disc below (7.2 against about 7.4 at that
  // height), so the two merge into a drop without a notch.
  s.polygon({{kC.x, kC.y - 12}, {kC.x - 7.2f, kC.y + 1}, {kC.x + 7.2f, kC.y + 1}}, ink, 255);
  s.disc({kC.x, kC.y + 4}, 8, ink, 255);
}
void detail(Sketch& s, cv::Scalar ink) {
  s.disc({kC.x - 2, kC.y - 2}, 7.5f, ink, 255, 1.8f);
  // The handle starts about 7.8 from the lens centre, right on its 7.5 rim, so no gap shows.
  s.line({kC.x + 3.5f, kC.y + 3.5f}, {kC.x + 9, kC.y + 9}, 3, ink, 255);
}
void vintage(Sketch& s, cv::Scalar ink) {
  s.ring({kC.x - 12, kC.y - 9, 24, 18}, 3, 1.6f, ink, 255);
  s.disc({kC.x, kC.y}, 5.5f, ink, 160);
}
void temperature(Sketch& s, cv::Scalar ink) {
  s.ring({kC.x - 3, kC.y - 12, 6, 16}, 3, 1.5f, ink, 255);
  // The bulb's top overlaps the tube's lower end, and the line below carries the filling into it.
  s.disc({kC.x, kC.y + 7}, 5, ink, 255);
  s.line({kC.x, kC.y - 4}, {kC.x, kC.y + 4}, 2.4f, ink, 255);
}
void tint(Sketch& s, cv::Scalar ink) {
  s.disc({kC.x - 4.5f, kC.y - 3}, 6.5f, ink, 255, 1.5f);
  s.disc({kC.x + 4.5f, kC.y - 3}, 6.5f, ink, 255, 1.5f);
  s.disc({kC.x, kC.y + 4.5f}, 6.5f, ink, 255, 1.5f);
}
void highlights(Sketch& s, cv::Scalar ink) {
  // The centre sits lower to leave room for the rays. Since y grows downwards, angles from 180 to
  // 360 point up, and both the arc and the rays stay above the horizon line.
  const cv::Point2f c(kC.x, kC.y + 5);
  s.arc(c, 6, 180, 360, 1.8f, ink, 255);
  s.disc(c, 3.5f, ink, 255);
  s.line({kC.x - 12, c.y + 0.5f}, {kC.x + 12, c.y + 0.5f}, 1.6f, ink, 255);
  rays(s, ink, c, 9, 12.5f, 200, 340, 5);
}
void shadows(Sketch& s, cv::Scalar ink) {
  // Leaving out the 120 degrees around the right side turns the ring into a crescent.
  s.arc(kC, 8.5f, 60, 300, 3.6f, ink, 255);
  s.line({kC.x - 12, kC.y + 11}, {kC.x + 12, kC.y + 11}, 1.6f, ink, 150);
}

struct Button {
  const char* file;  // adjust_<file>.png, adjust_<file>_on.png
  const char* label;
  Glyph glyph;
};
// The table drives the output: a new row yields two more pictures, and its file part must be
// unique or one would overwrite another.
const Button kButtons[] = {
    {"light", "LIGHT", light},         {"contrast", "CONTRAST", contrast}, {"saturation", "SATURATION", saturation},
    {"detail", "DETAIL", detail},      {"vintage", "VINTAGE", vintage},    {"temp", "TEMP", temperature},
    {"tint", "TINT", tint},            {"highlights", "HIGHLIGHTS", highlights}, {"shadows", "SHADOWS", shadows},
};

Sketch adjustButton(const Button& b, bool on) {
  Sketch s(kW, kH);
  // Comes first because it lays the plate under everything else; the ink it returns colours glyph
  // and caption alike.
  const cv::Scalar ink = barButtonInk(s, on, {{2, 1, kW - 4.0f, kH - 2.0f}, 7, {kPlate, 230}}, kInk);
  b.glyph(s, ink);
  s.caption(b.label, {2, 31, kW - 4.0f, 16}, CaptionFont{9, true}, ink, 255);
  return s;
}

}  // namespace

bool writeEditorAdjustPictures(const std::string& dir, CaptionLog* log) {
  bool ok = true;
  for (const Button& b : kButtons) {
    const std::string base = std::string("adjust_") + b.file;
    // The &= still runs the write after an earlier failure, so one bad file does not hold back the
    // others, yet the result stays false.
    ok &= adjustButton(b, false).write(dir, base + ".png", log);
    ok &= adjustButton(b, true).write(dir, base + "_on.png", log);
  }
  return ok;
}

}  // namespace gen
