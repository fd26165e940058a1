#pragma once
// Colours: RGB, HSB, white, the named ones, clear, and pattern colours that tile an image.
// A UIColor is a small value (copy it freely); its components are straight (not premultiplied)
// RGBA in 0..1. CGColorRef is the same type.
//
// What this stand-in leaves out: colour spaces other than device RGB, colour-space conversion.
#include "platform/graphics/Geometry.h"

#include <cstdint>
#include <memory>

namespace platform {

class UIImage;

class UIColor {
 public:
  UIColor() = default;  // clear
  static UIColor colorWithRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a);
  // Hue, saturation, brightness in 0..1 (hue 1 = 360 degrees).
  static UIColor colorWithHue(CGFloat h, CGFloat s, CGFloat v, CGFloat a);
  static UIColor colorWithWhite(CGFloat white, CGFloat a);
  // Tiles the image (at its scale) from the origin of the user space it is drawn in.
  static UIColor colorWithPatternImage(std::shared_ptr<const UIImage> image);
  static UIColor clearColor() { return UIColor(); }
  static UIColor blackColor() { return colorWithWhite(0, 1); }
  static UIColor whiteColor() { return colorWithWhite(1, 1); }
  static UIColor grayColor() { return colorWithWhite(0.5, 1); }
  static UIColor lightGrayColor() { return colorWithWhite(2.0 / 3.0, 1); }
  static UIColor darkGrayColor() { return colorWithWhite(1.0 / 3.0, 1); }
  static UIColor redColor() { return colorWithRed(1, 0, 0, 1); }
  static UIColor greenColor() { return colorWithRed(0, 1, 0, 1); }
  static UIColor blueColor() { return colorWithRed(0, 0, 1, 1); }
  static UIColor yellowColor() { return colorWithRed(1, 1, 0, 1); }
  static UIColor orangeColor() { return colorWithRed(1, 0.5, 0, 1); }
  static UIColor cyanColor() { return colorWithRed(0, 1, 1, 1); }
  static UIColor magentaColor() { return colorWithRed(1, 0, 1, 1); }

  UIColor colorWithAlphaComponent(CGFloat alpha) const;

  CGFloat red() const { return r_; }
  CGFloat green() const { return g_; }
  CGFloat blue() const { return b_; }
  CGFloat alpha() const { return a_; }
  bool getRed(CGFloat* r, CGFloat* g, CGFloat* b, CGFloat* a) const;
  bool getHue(CGFloat* h, CGFloat* s, CGFloat* v, CGFloat* a) const;
  bool getWhite(CGFloat* white, CGFloat* a) const;
  // Premultiplied native-endian ARGB32 word (0xAARRGGBB), rounded.
  uint32_t argb32() const;

  bool isPattern() const { return pattern_ != nullptr; }
  const std::shared_ptr<const UIImage>& patternImage() const { return pattern_; }
  bool isClear() const { return !pattern_ && a_ == 0; }

  // Sets the fill (setFill), stroke (setStroke) or both (set) colour of the current context.
  void set() const;
  void setFill() const;
  void setStroke() const;
  // CGColor: the same value.
  const UIColor& CGColor() const { return *this; }

  bool operator==(const UIColor& o) const {
    return r_ == o.r_ && g_ == o.g_ && b_ == o.b_ && a_ == o.a_ && pattern_ == o.pattern_;
  }
  bool operator!=(const UIColor& o) const { return !(*this == o); }

 private:
  CGFloat r_ = 0, g_ = 0, b_ = 0, a_ = 0;
  std::shared_ptr<const UIImage> pattern_;
};
using CGColorRef = UIColor;

}  // namespace platform
