#pragma once
// Geometry: points, sizes, rectangles, edge insets and affine transforms with the CoreGraphics
// operations the app uses and their string forms ("{x, y}", "{{x, y}, {w, h}}",
// "[a, b, c, d, tx, ty]"), both ways.
//
// Naming scheme of platform/graphics: C types and functions keep their CoreGraphics/UIKit names
// (CGRect, CGRectMake, CGContextFillRect...) inside namespace `platform`; classes (UIImage, UIColor,
// UIFont) keep theirs, selectors becoming members as everywhere else. CGFloat is a double.
//
// What this stand-in leaves out: CGRectNull/CGRectInfinite arithmetic beyond "is null", vectors
// (CGVector), the divide/edge helpers.
#include <cmath>
#include <string>
#include <string_view>

namespace platform {

using CGFloat = double;

struct CGPoint {
  CGFloat x = 0, y = 0;
  bool operator==(const CGPoint& o) const { return x == o.x && y == o.y; }
  bool operator!=(const CGPoint& o) const { return !(*this == o); }
};
struct CGSize {
  CGFloat width = 0, height = 0;
  bool operator==(const CGSize& o) const { return width == o.width && height == o.height; }
  bool operator!=(const CGSize& o) const { return !(*this == o); }
};
struct CGRect {
  CGPoint origin;
  CGSize size;
  bool operator==(const CGRect& o) const { return origin == o.origin && size == o.size; }
  bool operator!=(const CGRect& o) const { return !(*this == o); }
};
struct UIEdgeInsets {
  CGFloat top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const UIEdgeInsets& o) const {
    return top == o.top && left == o.left && bottom == o.bottom && right == o.right;
  }
  bool operator!=(const UIEdgeInsets& o) const { return !(*this == o); }
};
// x' = a*x + c*y + tx ; y' = b*x + d*y + ty
struct CGAffineTransform {
  CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const CGAffineTransform& o) const {
    return a == o.a && b == o.b && c == o.c && d == o.d && tx == o.tx && ty == o.ty;
  }
  bool operator!=(const CGAffineTransform& o) const { return !(*this == o); }
};

inline constexpr CGPoint CGPointZero{0, 0};
inline constexpr CGSize CGSizeZero{0, 0};
inline constexpr CGRect CGRectZero{{0, 0}, {0, 0}};
// The null rectangle (what CGRectIntersection gives for disjoint rectangles).
inline constexpr CGRect CGRectNull{{INFINITY, INFINITY}, {0, 0}};
inline constexpr UIEdgeInsets UIEdgeInsetsZero{0, 0, 0, 0};
inline constexpr CGAffineTransform CGAffineTransformIdentity{1, 0, 0, 1, 0, 0};

inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return {x, y}; }
inline CGSize CGSizeMake(CGFloat w, CGFloat h) { return {w, h}; }
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return {{x, y}, {w, h}}; }
inline UIEdgeInsets UIEdgeInsetsMake(CGFloat top, CGFloat left, CGFloat bottom, CGFloat right) {
  return {top, left, bottom, right};
}

// A rectangle with negative width or height, made positive.
CGRect CGRectStandardize(CGRect r);
inline CGFloat CGRectGetMinX(CGRect r) { r = CGRectStandardize(r); return r.origin.x; }
inline CGFloat CGRectGetMinY(CGRect r) { r = CGRectStandardize(r); return r.origin.y; }
inline CGFloat CGRectGetMaxX(CGRect r) { r = CGRectStandardize(r); return r.origin.x + r.size.width; }
inline CGFloat CGRectGetMaxY(CGRect r) { r = CGRectStandardize(r); return r.origin.y + r.size.height; }
inline CGFloat CGRectGetMidX(CGRect r) { r = CGRectStandardize(r); return r.origin.x + r.size.width / 2; }
inline CGFloat CGRectGetMidY(CGRect r) { r = CGRectStandardize(r); return r.origin.y + r.size.height / 2; }
inline CGFloat CGRectGetWidth(CGRect r) { return std::fabs(r.size.width); }
inline CGFloat CGRectGetHeight(CGRect r) { return std::fabs(r.size.height); }
bool CGRectIsNull(CGRect r);
bool CGRectIsEmpty(CGRect r);  // null, or zero width or height
inline bool CGRectEqualToRect(CGRect a, CGRect b) { return CGRectStandardize(a) == CGRectStandardize(b); }
inline bool CGPointEqualToPoint(CGPoint a, CGPoint b) { return a == b; }
inline bool CGSizeEqualToSize(CGSize a, CGSize b) { return a == b; }
// The smallest rectangle with integer edges that holds r (origin floored, far edges ceiled).
CGRect CGRectIntegral(CGRect r);
// Half-open: the min edges belong to the rectangle, the max edges do not.
bool CGRectContainsPoint(CGRect r, CGPoint p);
bool CGRectContainsRect(CGRect outer, CGRect inner);
// True when the intersection has a non-zero area.
bool CGRectIntersectsRect(CGRect a, CGRect b);
CGRect CGRectIntersection(CGRect a, CGRect b);
CGRect CGRectUnion(CGRect a, CGRect b);
CGRect CGRectInset(CGRect r, CGFloat dx, CGFloat dy);
CGRect CGRectOffset(CGRect r, CGFloat dx, CGFloat dy);
CGRect UIEdgeInsetsInsetRect(CGRect r, UIEdgeInsets insets);

inline CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty) {
  return {a, b, c, d, tx, ty};
}
CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy);
// Radians; positive turns x toward y (clockwise on a y-down screen).
CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle);
// t1 then t2: CGAffineTransformConcat(t1, t2) maps p to t2(t1(p)).
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2);
// The transform applied after a translation/scale/rotation of the user space (the new operation
// first, then t).
CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy);
CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat angle);
// The inverse, or t itself when it cannot be inverted.
CGAffineTransform CGAffineTransformInvert(CGAffineTransform t);
bool CGAffineTransformIsIdentity(CGAffineTransform t);
inline bool CGAffineTransformEqualToTransform(CGAffineTransform a, CGAffineTransform b) { return a == b; }
CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t);
// The linear part only.
CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t);
// The bounding box of the transformed corners.
CGRect CGRectApplyAffineTransform(CGRect r, CGAffineTransform t);

// String forms. Numbers print in their shortest exact form ("0", "0.5", "320"). The readers accept
// any whitespace and give zeros for text they cannot read.
std::string NSStringFromCGPoint(CGPoint p);
std::string NSStringFromCGSize(CGSize s);
std::string NSStringFromCGRect(CGRect r);
std::string NSStringFromCGAffineTransform(CGAffineTransform t);
std::string NSStringFromUIEdgeInsets(UIEdgeInsets i);
CGPoint CGPointFromString(std::string_view s);
CGSize CGSizeFromString(std::string_view s);
CGRect CGRectFromString(std::string_view s);
CGAffineTransform CGAffineTransformFromString(std::string_view s);
UIEdgeInsets UIEdgeInsetsFromString(std::string_view s);

}  // namespace platform
