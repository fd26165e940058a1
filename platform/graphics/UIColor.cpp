/*
 * Builds colours from RGB, HSB, grey or an image, reads them back as components or one packed
 * word, and hands them to the current graphics context. The RGB, HSB and grey factories all end in
 * colorWithRed, which clamps, so the readers can rely on components in 0..1. A pattern colour
 * carries its image beside black components, and getRed, getHue and getWhite refuse it, leaving
 * their outputs untouched.
 */
#include "platform/graphics/UIColor.h"

#include "platform/graphics/Context.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
// NaN is caught first because std::clamp would pass it through.
CGFloat clamp01(CGFloat v) { return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0); }
}  // namespace

UIColor UIColor::colorWithRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  UIColor c;
  c.r_ = clamp01(r);
  c.g_ = clamp01(g);
  c.b_ = clamp01(b);
  c.a_ = clamp01(a);
  return c;
}

UIColor UIColor::colorWithHue(CGFloat h, CGFloat s, CGFloat v, CGFloat a) {
  h = clamp01(h);
  s = clamp01(s);
  v = clamp01(v);
  if (s == 0) return colorWithRed(v, v, v, a);
  CGFloat hh = h * 6.0;
  // Hue 1 is red again, as hue 0; left at 6 it would fall to the default sector with f = 0 and
  // give magenta.
  if (hh >= 6.0) hh = 0;
  int i = static_cast<int>(std::floor(hh));
  CGFloat f = hh - i;
  CGFloat p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i) {
    case 0: return colorWithRed(v, t, p, a);
    case 1: return colorWithRed(q, v, p, a);
    case 2: return colorWithRed(p, v, t, a);
    case 3: return colorWithRed(p, q, v, a);
    case 4: return colorWithRed(t, p, v, a);
    default: return colorWithRed(v, p, q, a);
  }
}

UIColor UIColor::colorWithWhite(CGFloat white, CGFloat a) { return colorWithRed(white, white, white, a); }

UIColor UIColor::colorWithPatternImage(std::shared_ptr<const UIImage> image) {
  UIColor c;
  c.a_ = 1;
  c.pattern_ = std::move(image);
  return c;
}

UIColor UIColor::colorWithAlphaComponent(CGFloat alpha) const {
  UIColor c = *this;
  c.a_ = clamp01(alpha);
  return c;
}

bool UIColor::getRed(CGFloat* r, CGFloat* g, CGFloat* b, CGFloat* a) const {
  if (pattern_) return false;
  if (r) *r = r_;
  if (g) *g = g_;
  if (b) *b = b_;
  if (a) *a = a_;
  return true;
}

bool UIColor::getHue(CGFloat* h, CGFloat* s, CGFloat* v, CGFloat* a) const {
  if (pattern_) return false;
  CGFloat mx = std::max({r_, g_, b_}), mn = std::min({r_, g_, b_});
  CGFloat d = mx - mn;
  CGFloat hue = 0;
  if (d > 0) {
    if (mx == r_) hue = std::fmod((g_ - b_) / d, 6.0);
    else if (mx == g_) hue = (b_ - r_) / d + 2;
    else hue = (r_ - g_) / d + 4;
    hue /= 6.0;
    // fmod keeps the sign, so reds leaning to blue come out negative: (1, 0, 0.5) gives -0.5 / 6 =
    // -0.083, wrapped to 0.917.
    if (hue < 0) hue += 1;
  }
  if (h) *h = hue;
  if (s) *s = mx > 0 ? d / mx : 0;
  if (v) *v = mx;
  if (a) *a = a_;
  return true;
}

bool UIColor::getWhite(CGFloat* white, CGFloat* a) const {
  if (pattern_) return false;
  // Rec. 601 luma, as a grey reading of an RGB colour.
  if (white) *white = 0.299 * r_ + 0.587 * g_ + 0.114 * b_;
  if (a) *a = a_;
  return true;
}

uint32_t UIColor::argb32() const {
  // Alpha is multiplied in before rounding, so no channel exceeds the alpha byte: red at alpha 0.5
  // gives 127.5, rounded to 128, hence 0x80800000.
  auto ch = [&](CGFloat c) { return static_cast<uint32_t>(std::lround(c * a_ * 255.0)); };
  uint32_t a = static_cast<uint32_t>(std::lround(a_ * 255.0));
  return (a << 24) | (ch(r_) << 16) | (ch(g_) << 8) | ch(b_);
}

void UIColor::set() const {
  setFill();
  setStroke();
}

void UIColor::setFill() const {
  // Without a current context this does nothing.
  if (auto c = UIGraphicsGetCurrentContext()) CGContextSetFillColorWithColor(c, *this);
}

void UIColor::setStroke() const {
  if (auto c = UIGraphicsGetCurrentContext()) CGContextSetStrokeColorWithColor(c, *this);
}

}  // namespace platform
