// Interface pictures of the photo editor: the top bar's and the tool row's buttons, the title
// lettering of each tool, the one-tap levels, the slider's track and thumb, and the border tool's
// row: a thumbnail of each frame over a small scene, the selection mark and the row's backing; the
// effects tool's category and detail buttons, the backing of its thumbnails and the mark of the
// applied effect; the big-aperture tool's circle and band buttons.
// The frame thumbnails are put together from the frame pictures already written (the small s_
// versions), so they show the frames the effect engine will draw.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/editor/ImageEdit/BorderFrames.h"
#include "app_resources.h"
#include "caption.h"
#include "draw.h"

namespace gen {
namespace {

const cv::Scalar kWhite(255, 255, 255), kInk(225, 225, 225), kDim(70, 62, 56);
// The plates behind a chosen and a pressed button.
const Shade kChosenPlate{cv::Scalar(60, 52, 44), 230}, kPressedPlate{cv::Scalar(70, 62, 54), 235};

// ---- the tool row ------------------------------------------------------------------------------

using Glyph = void (*)(Sketch&, cv::Scalar);

void glyphHDR(Sketch& c, cv::Scalar ink) {
  c.box({22, 8, 18, 14}, 2, ink, 255);
  c.box({30, 14, 18, 14}, 2, kDim, 255);
  c.ring({30, 14, 18, 14}, 2, 1.6f, ink, 255);
}
void glyphOneTap(Sketch& c, cv::Scalar ink) {
  c.line({26, 28}, {40, 12}, 2.4f, ink, 255);
  for (int i = 0; i < 4; ++i) {
    const float a = static_cast<float>(i) * 1.5708f + 0.785f;
    c.line({40 + 3 * std::cos(a), 12 + 3 * std::sin(a)}, {40 + 7 * std::cos(a), 12 + 7 * std::sin(a)}, 1.4f, ink, 255);
  }
}
void glyphCrop(Sketch& c, cv::Scalar ink) {
  c.line({28, 6}, {28, 26}, 2.2f, ink, 255);
  c.line({28, 26}, {48, 26}, 2.2f, ink, 255);
  c.line({22, 12}, {42, 12}, 2.2f, ink, 255);
  c.line({42, 12}, {42, 32}, 2.2f, ink, 255);
}
void glyphRotate(Sketch& c, cv::Scalar ink) {
  c.arc({35, 19}, 10, 200, 470, 2.2f, ink, 255);
  c.polygon({{22, 12}, {30, 14}, {24, 20}}, ink, 255);
}
void glyphFX(Sketch& c, cv::Scalar ink) {
  c.disc({30, 16}, 7, cv::Scalar(80, 80, 230), 230);
  c.disc({40, 16}, 7, cv::Scalar(80, 200, 80), 200);
  c.disc({35, 24}, 7, cv::Scalar(230, 120, 60), 200);
  c.ring({24, 7, 22, 24}, 11, 1.2f, ink, 120);
}
void glyphBorder(Sketch& c, cv::Scalar ink) {
  c.box({23, 8, 24, 22}, 1, ink, 255);
  c.box({27, 12, 16, 14}, 0, kDim, 255);
  c.polygon({{27, 26}, {33, 18}, {38, 23}, {43, 17}, {43, 26}}, ink, 200);
}
void glyphAdjust(Sketch& c, cv::Scalar ink) {
  for (int i = 0; i < 3; ++i) {
    const float y = 11.0f + i * 8.0f, knob = 28.0f + ((i * 7) % 3) * 7.0f;
    c.line({22, y}, {48, y}, 1.6f, ink, 200);
    c.disc({knob, y}, 3, ink, 255);
  }
}
void glyphAperture(Sketch& c, cv::Scalar ink) {
  c.disc({35, 19}, 11, ink, 255, 2.0f);
  for (int i = 0; i < 6; ++i) {
    const float a = static_cast<float>(i) * 1.0472f;
    c.line({35 + 4 * std::cos(a), 19 + 4 * std::sin(a)}, {35 + 11 * std::cos(a + 0.6f), 19 + 11 * std::sin(a + 0.6f)},
           1.4f, ink, 255);
  }
}
void glyphWords(Sketch& c, cv::Scalar ink) {
  c.box({22, 8, 26, 20}, 4, ink, 255);
  c.polygon({{28, 27}, {34, 27}, {27, 33}}, ink, 255);
  c.caption("T", {22, 8, 26, 20}, CaptionFont{19.6, true}, kDim, 255);
}

struct Tool {
  const char* file;   // edit_tool_<file>.png
  const char* label;  // the caption under the glyph
  Glyph glyph;
  const char* title;   // the title lettering's picture
  const char* titleText;
};

const Tool kTools[] = {
    {"hdr", "HDR", glyphHDR, nullptr, nullptr},  // its title lettering is the HDR screen's
    {"onetap", "ENHANCE", glyphOneTap, "on_font_tapEnhance.png", "ONE TAP"},
    {"crop", "CROP", glyphCrop, "on_font_crop.png", "CROP"},
    {"rotate", "ROTATE", glyphRotate, "on_font_rotate.png", "ROTATE"},
    {"fx", "EFFECTS", glyphFX, "on_font_fx.png", "EFFECTS"},
    {"border", "BORDER", glyphBorder, "on_font_frame.png", "BORDER"},
    {"adjust", "ADJUST", glyphAdjust, "on_font_edit2.png", "ADJUST"},
    {"aperture", "APERTURE", glyphAperture, "on_font_bigAperture.png", "APERTURE"},
    {"words", "TEXT", glyphWords, "on_font_txt2.png", "TEXT"},
};

Sketch toolButton(const Tool& t, bool on) {
  Sketch c(70, 49);
  const cv::Scalar ink = barButtonInk(c, on, {{3, 2, 64, 45}, 7, kChosenPlate}, kInk);
  t.glyph(c, ink);
  c.caption(t.label, {2, 32, 66, 17}, CaptionFont{11.9, true}, ink, 255);
  return c;
}

Sketch titleLetters(const char* word) {
  Sketch c(92, 20);
  c.caption(word, {0, 0, 92, 20}, CaptionFont{17.36, true}, kWhite, 255);
  return c;
}

// ---- the top bar's buttons: back, open another photo, share -------------------------------------

Sketch topButton(int kind, bool pressed) {
  Sketch c(52, 36);
  const cv::Scalar ink = barButtonInk(c, pressed, {{2, 2, 48, 32}, 7, kPressedPlate}, kInk);
  switch (kind) {
    case 0:  // back: an arrow pointing left
      c.line({17, 18}, {35, 18}, 2.4f, ink, 255);
      c.polygon({{13, 18}, {21, 11}, {21, 25}}, ink, 255);
      break;
    case 1:  // open: a stack of two photos
      c.ring({15, 9, 20, 15}, 2, 1.6f, ink, 180);
      c.box({19, 13, 20, 15}, 2, ink, 255);
      c.polygon({{21, 26}, {27, 19}, {31, 23}, {34, 20}, {37, 26}}, kDim, 255);
      break;
    default:  // share: a tray with an arrow rising from it
      c.line({26, 8}, {26, 22}, 2.2f, ink, 255);
      c.polygon({{26, 5}, {20, 12}, {32, 12}}, ink, 255);
      c.line({17, 17}, {17, 28}, 2.0f, ink, 255);
      c.line({17, 28}, {35, 28}, 2.0f, ink, 255);
      c.line({35, 28}, {35, 17}, 2.0f, ink, 255);
      break;
  }
  return c;
}

// ---- the one-tap levels -----------------------------------------------------------------------

Sketch levelButton(int level, bool pressed) {
  static const char* const kWords[4] = {"OFF", "LOW", "MEDIUM", "HIGH"};
  Sketch c(80, 60);
  const cv::Scalar ink = barButtonInk(c, pressed, {{4, 4, 72, 52}, 8, {cv::Scalar(60, 52, 44), 235}}, kInk);
  if (level == 0) {
    c.disc({40, 22}, 9, ink, 255, 1.8f);
    c.line({33, 29}, {47, 15}, 1.8f, ink, 255);
  } else {
    for (int i = 0; i < 3; ++i) {
      const float h = 6.0f + i * 5.0f;
      c.box({28.0f + i * 9.0f, 31 - h, 6, h}, 1, ink, i < level ? 255 : 70);
    }
  }
  c.caption(kWords[level], {4, 38, 72, 16}, CaptionFont{15.68, true}, ink, 255);
  return c;
}

// ---- the slider of the effects, adjust and big-aperture tools, on their dark panels --------------

Sketch sliderTrack() {
  Sketch c(20, 9);
  c.box({0, 2, 20, 5}, 2.5f, cv::Scalar(90, 84, 78), 255);
  return c;
}
Sketch sliderThumb() {
  Sketch c(24, 24);
  c.disc({12, 12.5f}, 10, cv::Scalar(0, 0, 0), 90);
  c.disc({12, 12}, 9, kWhite, 255);
  c.disc({12, 12}, 3.5f, kAmber, 255);
  return c;
}

// ---- the border row ----------------------------------------------------------------------------------

constexpr int kThumb = 90;  // drawn at twice the 45-pixel button, averaged down at the end

// A small scene: sky, sun, two hills; BGR float 0..1.
cv::Mat scene() {
  cv::Mat s(kThumb, kThumb, CV_32FC3);
  for (int y = 0; y < kThumb; ++y) {
    const float t = static_cast<float>(y) / kThumb;
    s.row(y).setTo(cv::Scalar(0.95 - 0.3 * t, 0.75 - 0.1 * t, 0.45 + 0.3 * t));
  }
  cv::circle(s, {62, 30}, 11, cv::Scalar(0.45, 0.85, 1.0), cv::FILLED, cv::LINE_AA);
  cv::ellipse(s, {20, 92}, {60, 34}, 0, 180, 360, cv::Scalar(0.25, 0.55, 0.3), cv::FILLED, cv::LINE_AA);
  cv::ellipse(s, {75, 96}, {55, 28}, 0, 180, 360, cv::Scalar(0.2, 0.45, 0.22), cv::FILLED, cv::LINE_AA);
  return s;
}

// Lays a BGRA (or BGR, taken as opaque) float picture over `base` inside `r`, stretched.
void over(cv::Mat& base, const cv::Mat& pic, cv::Rect r) {
  r &= cv::Rect(0, 0, base.cols, base.rows);
  if (r.width <= 0 || r.height <= 0 || pic.empty()) return;
  cv::Mat p;
  cv::resize(pic, p, r.size(), 0, 0, cv::INTER_AREA);
  cv::Mat roi = base(r);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      cv::Vec3f& d = roi.at<cv::Vec3f>(y, x);
      if (p.channels() == 4) {
        const cv::Vec4f q = p.at<cv::Vec4f>(y, x);
        for (int c = 0; c < 3; ++c) d[c] = q[c] * q[3] + d[c] * (1 - q[3]);
      } else {
        d = p.at<cv::Vec3f>(y, x);
      }
    }
}

cv::Mat readFloat(const std::string& dir, const std::string& name) {
  cv::Mat m = cv::imread(dir + "/s_" + name, cv::IMREAD_UNCHANGED);
  if (m.empty()) m = cv::imread(dir + "/m_" + name, cv::IMREAD_UNCHANGED);
  if (m.empty()) return m;
  cv::Mat f;
  m.convertTo(f, m.channels() == 4 ? CV_32FC4 : CV_32FC3, 1.0 / 255);
  return f;
}

// A frame of eight pieces (corner, edge, corner, ... clockwise from the top left) around the
// scene, `t` pixels thick. False when a piece is missing.
bool pieces(cv::Mat& base, const std::string& dir, const std::string& set, int t) {
  cv::Mat p[8];
  for (int i = 0; i < 8; ++i) {
    p[i] = readFloat(dir, set + "_" + std::to_string(i) + ".png");
    if (p[i].empty()) return false;
  }
  const int n = kThumb;
  // Edges lie along the border; a side edge stored lying down is stood up first.
  auto upright = [](const cv::Mat& m) {
    if (m.cols <= m.rows) return m;
    cv::Mat r;
    cv::rotate(m, r, cv::ROTATE_90_CLOCKWISE);
    return r;
  };
  auto flat = [](const cv::Mat& m) {
    if (m.cols >= m.rows) return m;
    cv::Mat r;
    cv::rotate(m, r, cv::ROTATE_90_COUNTERCLOCKWISE);
    return r;
  };
  over(base, flat(p[1]), {t, 0, n - 2 * t, t});
  over(base, upright(p[3]), {n - t, t, t, n - 2 * t});
  over(base, flat(p[5]), {t, n - t, n - 2 * t, t});
  over(base, upright(p[7]), {0, t, t, n - 2 * t});
  over(base, p[0], {0, 0, t, t});
  over(base, p[2], {n - t, 0, t, t});
  over(base, p[4], {n - t, n - t, t, t});
  over(base, p[6], {0, n - t, t, t});
  return true;
}

// The picture of one frame description ("type,width,name", or "" for none), made from the frame
// pictures in `frames`.
bool borderThumb(const std::string& dir, const std::string& frames, const std::string& description, int index) {
  cv::Mat s = scene();
  bool ok = true;
  if (description.empty()) {
    // No border: the scene crossed out in a soft ring.
    cv::circle(s, {45, 45}, 26, cv::Scalar(1, 1, 1), 5, cv::LINE_AA);
    cv::line(s, {27, 63}, {63, 27}, cv::Scalar(1, 1, 1), 5, cv::LINE_AA);
  } else {
    std::vector<std::string> f;
    size_t at = 0;
    for (size_t comma; (comma = description.find(',', at)) != std::string::npos; at = comma + 1) f.push_back(description.substr(at, comma - at));
    f.push_back(description.substr(at));
    const int type = std::stoi(f[0]);
    const double width = std::stod(f[1]);
    const std::string name = f.back();
    // Thin frames would vanish at this size: show each at least a few pixels thick.
    const int t = std::clamp(static_cast<int>(std::lround(width * kThumb * 1.6)), 8, 24);
    if (type == 1) {
      cv::Mat whole = readFloat(frames, name);
      ok = !whole.empty();
      over(s, whole, {0, 0, kThumb, kThumb});
    } else if (type == 5) {
      // A shape filled with its tile, then the inner line set.
      const std::string base = name.substr(0, name.find('_'));
      ok = pieces(s, frames, name, t) && pieces(s, frames, base, std::max(4, t / 3));
    } else {
      ok = pieces(s, frames, name, t);
    }
  }
  cv::Mat small, out;
  cv::resize(s, small, {45, 45}, 0, 0, cv::INTER_AREA);
  small.convertTo(out, CV_8UC3, 255.0);
  return ok && writePng(dir, "border_thumb_" + std::to_string(index) + ".png", out);
}

Sketch selectionMark() {
  Sketch c(45, 45);
  c.ring({1.5f, 1.5f, 42, 42}, 4, 2.6f, kAmber, 255);
  return c;
}

Sketch rowBack() {
  return barBacking({320, 49}, {cv::Scalar(44, 38, 34), 255}, {cv::Scalar(30, 26, 23), 255}, {cv::Scalar(80, 74, 68), 255});
}

// ---- the effects tool: category buttons, the detail bar's buttons, the thumbnails' backing ----------

// A small scene in the look of each category (a swatch of 28 x 20 at (21, 6)).
void categorySwatch(Sketch& c, int category) {
  const cv::Rect2f box(21, 6, 28, 20);
  switch (category) {
    case 0:  // classic: a warm evening glow
      c.box(box, 2, cv::Scalar(70, 150, 225), 255);
      c.disc({38, 13}, 6, cv::Scalar(150, 225, 255), 200);
      c.polygon({{21, 26}, {21, 20}, {30, 16}, {40, 21}, {49, 18}, {49, 26}}, cv::Scalar(40, 60, 110), 255);
      break;
    case 1:  // lomo: strong colours, dark corners
      c.box(box, 2, cv::Scalar(220, 150, 40), 255);
      c.polygon({{21, 26}, {21, 19}, {33, 15}, {49, 20}, {49, 26}}, cv::Scalar(60, 190, 70), 255);
      c.ring({22, 7, 26, 18}, 5, 3.0f, cv::Scalar(20, 20, 20), 150);
      break;
    case 2:  // black and white
      c.box(box, 2, cv::Scalar(170, 170, 170), 255);
      c.disc({40, 12}, 3.5f, cv::Scalar(250, 250, 250), 255);
      c.polygon({{21, 26}, {21, 19}, {31, 15}, {49, 21}, {49, 26}}, cv::Scalar(35, 35, 35), 255);
      break;
    case 3:  // texture: paper with scratches
      c.box(box, 2, cv::Scalar(150, 195, 215), 255);
      for (int i = 0; i < 4; ++i)
        c.line({24.0f + i * 7.0f, 8}, {22.0f + i * 7.0f + 3, 25}, 0.8f, cv::Scalar(70, 100, 120), 200);
      c.line({22, 17}, {48, 15}, 0.7f, cv::Scalar(245, 250, 250), 180);
      break;
    default:  // art: a relief in cold tones
      c.box(box, 2, cv::Scalar(150, 140, 40), 255);
      for (int i = 0; i < 3; ++i) {
        c.line({23.0f + i * 9.0f, 24}, {29.0f + i * 9.0f, 9}, 1.4f, cv::Scalar(220, 230, 170), 230);
        c.line({24.5f + i * 9.0f, 24.5f}, {30.5f + i * 9.0f, 9.5f}, 1.0f, cv::Scalar(70, 60, 10), 230);
      }
      break;
  }
}

const char* const kCategoryCaptions[5] = {"CLASSIC", "LOMO", "B&W", "TEXTURE", "ART"};

Sketch categoryButton(int category, bool on) {
  Sketch c(70, 49);
  const cv::Scalar ink = barButtonInk(c, on, {{3, 2, 64, 45}, 7, kChosenPlate}, kInk);
  categorySwatch(c, category);
  c.ring({20.5f, 5.5f, 29, 21}, 2.5f, on ? 1.8f : 1.0f, ink, on ? 255 : 150);
  c.caption(kCategoryCaptions[category], {2, 32, 66, 17}, CaptionFont{11.9, true}, ink, 255);
  return c;
}

// No effect: the swatch crossed out.
Sketch noEffectButton(bool on) {
  Sketch c(55, 49);
  const cv::Scalar ink = barButtonInk(c, on, {{3, 2, 49, 45}, 7, kChosenPlate}, kInk);
  c.disc({27.5f, 16}, 9, ink, 255, 1.8f);
  c.line({21, 22.5f}, {34, 9.5f}, 1.8f, ink, 255);
  c.caption("NONE", {2, 32, 51, 17}, CaptionFont{11.9, true}, ink, 255);
  return c;
}

// Back to the categories: an arrow pointing left.
Sketch detailReturnButton(bool pressed) {
  Sketch c(50, 49);
  const cv::Scalar ink = barButtonInk(c, pressed, {{3, 4, 44, 41}, 7, kPressedPlate}, kInk);
  c.line({18, 24.5f}, {35, 24.5f}, 2.4f, ink, 255);
  c.polygon({{13, 24.5f}, {21, 17}, {21, 32}}, ink, 255);
  return c;
}

// Shows the strength bar: a track with its knob and a mark pointing up.
Sketch strengthButton(bool on) {
  Sketch c(50, 49);
  const cv::Scalar ink = barButtonInk(c, on, {{3, 4, 44, 41}, 7, kChosenPlate}, kInk);
  c.line({12, 30}, {38, 30}, 2.0f, ink, 200);
  c.disc({29, 30}, 4, ink, 255);
  c.polygon({{25, 12}, {19, 19}, {31, 19}}, ink, on ? 255 : 170);
  return c;
}

// Laid over each thumbnail of the effect list: a light border and the strip the effect's name is
// written on (the lower 20 of its 112 points).
Sketch thumbnailBacking() {
  Sketch c(137, 112);
  const cv::Scalar paper(243, 246, 246);
  c.box({0, 0, 137, 3}, 0, paper, 255);
  c.box({0, 0, 3, 112}, 0, paper, 255);
  c.box({134, 0, 3, 112}, 0, paper, 255);
  c.box({0, 92, 137, 20}, 0, paper, 255);
  c.line({3, 92.5f}, {134, 92.5f}, 1, cv::Scalar(200, 204, 206), 255);
  return c;
}

// Laid over the thumbnail of the effect applied now: an amber rim round the thumbnail and its name
// strip, and a tick in its top right corner.
Sketch appliedEffectMark() {
  Sketch c(137, 112);
  c.ring({1.5f, 1.5f, 134, 109}, 4, 3, kAmber, 255);
  c.disc({122, 15}, 10, cv::Scalar(0, 0, 0), 90);
  c.disc({122, 14}, 9.5f, kAmber, 255);
  c.line({116.5f, 14}, {120.5f, 18}, 2.2f, kWhite, 255);
  c.line({120.5f, 18}, {127.5f, 10}, 2.2f, kWhite, 255);
  return c;
}

bool writeEffectsToolPictures(const std::string& dir) {
  bool ok = true;
  for (int k = 0; k < 5; ++k) {
    const std::string base = "fx_category_" + std::to_string(k);
    ok &= categoryButton(k, false).write(dir, base + ".png");
    ok &= categoryButton(k, true).write(dir, base + "_on.png");
  }
  ok &= noEffectButton(false).write(dir, "fx_original.png");
  ok &= noEffectButton(true).write(dir, "fx_original_on.png");
  ok &= detailReturnButton(false).write(dir, "fx_return.png");
  ok &= detailReturnButton(true).write(dir, "fx_return_on.png");
  ok &= strengthButton(false).write(dir, "fx_strength.png");
  ok &= strengthButton(true).write(dir, "fx_strength_on.png");
  ok &= thumbnailBacking().write(dir, "fx_diban.png");
  ok &= appliedEffectMark().write(dir, "fx_selected.png");
  return ok;
}

// ---- the big-aperture tool: the two shapes of the sharp region ----------------------------------

// In the colours of the bar's level captions beside them: grey, blue while chosen on a dark plate.
const cv::Scalar kApertureInk(212, 204, 200), kApertureChosen(245, 169, 63);

// The circle: two rings about the focus point, as the guide draws them on the photo.
void apertureCircleGlyph(Sketch& c, cv::Scalar ink) {
  c.disc({20, 24.5f}, 12.5f, ink, 255, 1.6f);
  c.disc({20, 24.5f}, 6.5f, ink, 255, 1.8f);
  c.disc({20, 24.5f}, 1.8f, ink, 255);
}
// The band: two pairs of lines across, the sharp strip between the inner pair.
void apertureBandGlyph(Sketch& c, cv::Scalar ink) {
  c.box({7, 20.5f, 26, 8}, 0, ink, 70);
  for (float y : {13.5f, 20.5f, 28.5f, 35.5f}) c.line({6, y}, {34, y}, y == 20.5f || y == 28.5f ? 1.8f : 1.4f, ink, 255);
}

Sketch apertureShapeButton(bool circle, bool on) {
  Sketch c(40, 49);
  if (on) c.box({2, 5, 36, 39}, 7, kChosenPlate.colour, kChosenPlate.alpha);
  const cv::Scalar ink = on ? kApertureChosen : kApertureInk;
  circle ? apertureCircleGlyph(c, ink) : apertureBandGlyph(c, ink);
  return c;
}

bool writeBigApertureToolPictures(const std::string& dir) {
  bool ok = true;
  for (const bool circle : {true, false}) {
    const std::string base = circle ? "aperture_circle" : "aperture_line";
    ok &= apertureShapeButton(circle, false).write(dir, base + ".png");
    ok &= apertureShapeButton(circle, true).write(dir, base + "_on.png");
  }
  return ok;
}

}  // namespace

bool writeEditorPictures(const std::string& dir, const std::string& frames) {
  bool ok = true;
  for (const Tool& t : kTools) {
    const std::string base = std::string("edit_tool_") + t.file;
    ok &= toolButton(t, false).write(dir, base + ".png");
    ok &= toolButton(t, true).write(dir, base + "_on.png");
    if (t.title) ok &= titleLetters(t.titleText).write(dir, t.title);
  }
  static const char* const kTop[3] = {"return", "open", "share"};
  for (int i = 0; i < 3; ++i) {
    const std::string base = std::string("edit_top_") + kTop[i];
    ok &= topButton(i, false).write(dir, base + ".png");
    ok &= topButton(i, true).write(dir, base + "_on.png");
  }
  static const char* const kLevels[4] = {"original", "low", "medium", "high"};
  for (int i = 0; i < 4; ++i) {
    const std::string base = std::string("middle_menu_tapEnhance_") + kLevels[i];
    ok &= levelButton(i, false).write(dir, base + ".png");
    ok &= levelButton(i, true).write(dir, base + "_pressed.png");
  }
  ok &= sliderTrack().write(dir, "slide_area.png");
  ok &= sliderThumb().write(dir, "slide_bar.png");
  // The border tool's frames, by button: the same descriptions the tool writes into its model.
  for (int i = 0; i < border_frames::kCount; ++i) ok &= borderThumb(dir, frames, border_frames::kDescriptions[i], i);
  ok &= selectionMark().write(dir, "border_selected.png");
  ok &= rowBack().write(dir, "border_bar_back.png");
  ok &= writeEffectsToolPictures(dir);
  ok &= writeBigApertureToolPictures(dir);
  return ok;
}

}  // namespace gen
