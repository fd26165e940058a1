/*
 * Implements rectangle arithmetic, affine transforms and their text forms as functions that take
 * values and return new ones, with no shared state. Rectangle operations that compare edges first
 * screen out the null rectangle, then standardize their arguments, so the arithmetic after that
 * can assume sizes that are not negative. Transforms are built from simple matrices joined by one
 * concatenation routine, which fixes the order of operations for the translate, scale and rotate
 * variants. The text writers share one number formatter; the readers share one scanner that
 * ignores punctuation and picks numbers by position.
 */
#include "platform/graphics/Geometry.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace platform {

// Moves the origin to the opposite edge before flipping the sign, so the covered area stays the
// same: x 5 with width -10 becomes x -5 with width 10.
CGRect CGRectStandardize(CGRect r) {
  if (r.size.width < 0) {
    r.origin.x += r.size.width;
    r.size.width = -r.size.width;
  }
  if (r.size.height < 0) {
    r.origin.y += r.size.height;
    r.size.height = -r.size.height;
  }
  return r;
}

// Only the origin marks a null rectangle; the size is not looked at, and one infinite coordinate
// of either sign is enough.
bool CGRectIsNull(CGRect r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }

bool CGRectIsEmpty(CGRect r) { return CGRectIsNull(r) || r.size.width == 0 || r.size.height == 0; }

CGRect CGRectIntegral(CGRect r) {
  if (CGRectIsNull(r)) return r;
  r = CGRectStandardize(r);
  // Both edges are rounded before the width is taken, since rounding the width alone could miss
  // part of the area: x -0.5 with width 1 spans -1 to 1, giving width 2.
  CGFloat x0 = std::floor(r.origin.x), y0 = std::floor(r.origin.y);
  CGFloat x1 = std::ceil(r.origin.x + r.size.width), y1 = std::ceil(r.origin.y + r.size.height);
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

bool CGRectContainsPoint(CGRect r, CGPoint p) {
  if (CGRectIsNull(r)) return false;
  r = CGRectStandardize(r);
  return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
         p.y < r.origin.y + r.size.height;
}

bool CGRectContainsRect(CGRect outer, CGRect inner) {
  if (CGRectIsNull(outer) || CGRectIsNull(inner)) return false;
  outer = CGRectStandardize(outer);
  inner = CGRectStandardize(inner);
  // Shared edges count as inside, so a rectangle contains itself, unlike the half-open point test.
  return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
         inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
         inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

CGRect CGRectIntersection(CGRect a, CGRect b) {
  if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectNull;
  a = CGRectStandardize(a);
  b = CGRectStandardize(b);
  CGFloat x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
  CGFloat x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
  CGFloat y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
  // Strictly less: rectangles that merely touch give a zero-width or zero-height result, not the
  // null one. Spans 0 to 10 and 10 to 20 meet in a width of 0 at x 10.
  if (x1 < x0 || y1 < y0) return CGRectNull;
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

bool CGRectIntersectsRect(CGRect a, CGRect b) {
  CGRect i = CGRectIntersection(a, b);
  // The size check is needed besides the null check, because touching rectangles have a non-null
  // intersection without area.
  return !CGRectIsNull(i) && i.size.width > 0 && i.size.height > 0;
}

CGRect CGRectUnion(CGRect a, CGRect b) {
  // Null is the neutral element here. A zero-size rectangle is not: its origin still stretches the
  // union.
  if (CGRectIsNull(a)) return CGRectStandardize(b);
  if (CGRectIsNull(b)) return CGRectStandardize(a);
  a = CGRectStandardize(a);
  b = CGRectStandardize(b);
  CGFloat x0 = std::min(a.origin.x, b.origin.x), y0 = std::min(a.origin.y, b.origin.y);
  CGFloat x1 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
  CGFloat y1 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

CGRect CGRectInset(CGRect r, CGFloat dx, CGFloat dy) {
  r = CGRectStandardize(r);
  r.origin.x += dx;
  r.origin.y += dy;
  r.size.width -= 2 * dx;
  r.size.height -= 2 * dy;
  // Insetting a width of 10 by 5 leaves a valid zero width; by 6 it would be -2, so the result is
  // null. Negative insets grow the rectangle.
  if (r.size.width < 0 || r.size.height < 0) return CGRectNull;
  return r;
}

CGRect CGRectOffset(CGRect r, CGFloat dx, CGFloat dy) {
  r.origin.x += dx;
  r.origin.y += dy;
  return r;
}

// Works on the rectangle as given, without standardizing it or turning an oversized inset into
// null, so the resulting size can be negative.
CGRect UIEdgeInsetsInsetRect(CGRect r, UIEdgeInsets i) {
  r.origin.x += i.left;
  r.origin.y += i.top;
  r.size.width -= i.left + i.right;
  r.size.height -= i.top + i.bottom;
  return r;
}

CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty) { return {1, 0, 0, 1, tx, ty}; }
CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy) { return {sx, 0, 0, sy, 0, 0}; }
CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle) {
  CGFloat c = std::cos(angle), s = std::sin(angle);
  return {c, s, -s, c, 0, 0};
}

// Points act as row vectors, so this is the matrix product t1 * t2, and t1's translation passes
// through t2's linear part. Moving by 10 and then scaling by 2 gives tx 20.
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2) {
  return {t1.a * t2.a + t1.b * t2.c,
          t1.a * t2.b + t1.b * t2.d,
          t1.c * t2.a + t1.d * t2.c,
          t1.c * t2.b + t1.d * t2.d,
          t1.tx * t2.a + t1.ty * t2.c + t2.tx,
          t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty) {
  return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}
// The new scale goes first in the concatenation, so an existing translation is left unscaled: a tx
// of 10 stays 10 after scaling by 2.
CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy) {
  return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}
CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat angle) {
  return CGAffineTransformConcat(CGAffineTransformMakeRotation(angle), t);
}

CGAffineTransform CGAffineTransformInvert(CGAffineTransform t) {
  CGFloat det = t.a * t.d - t.b * t.c;
  // Dividing by a zero or non-finite determinant would fill the result with infinities or NaNs.
  // Callers get no failure signal, only the unchanged input.
  if (det == 0 || !std::isfinite(det)) return t;
  CGFloat ia = t.d / det, ib = -t.b / det, ic = -t.c / det, id = t.a / det;
  // The translation is undone through the inverted linear part: scale 2 with tx 10 inverts to
  // scale 0.5 with tx -5, which takes 12 back to 1.
  return {ia, ib, ic, id, -(t.tx * ia + t.ty * ic), -(t.tx * ib + t.ty * id)};
}

bool CGAffineTransformIsIdentity(CGAffineTransform t) { return t == CGAffineTransformIdentity; }

CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t) {
  return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t) {
  return {t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height};
}

CGRect CGRectApplyAffineTransform(CGRect r, CGAffineTransform t) {
  // Transforming the infinite origin would multiply infinity by zero coefficients and yield NaN,
  // losing the null marker.
  if (CGRectIsNull(r)) return r;
  r = CGRectStandardize(r);
  CGPoint pts[4] = {
      CGPointApplyAffineTransform(r.origin, t),
      CGPointApplyAffineTransform({r.origin.x + r.size.width, r.origin.y}, t),
      CGPointApplyAffineTransform({r.origin.x, r.origin.y + r.size.height}, t),
      CGPointApplyAffineTransform({r.origin.x + r.size.width, r.origin.y + r.size.height}, t),
  };
  // All four corners are needed because rotation can make any of them the extreme one. A 10 by 20
  // rectangle at the origin turned by 90 degrees has its box at x -20, 20 wide and 10 high.
  CGFloat x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
  for (const auto& p : pts) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

// --- strings ---------------------------------------------------------------------------------------

namespace {

std::string num(CGFloat v) {
  if (v == 0) return "0";  // no "-0"
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (std::isnan(v)) return "nan";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating zero, so the end pointer it returns sets the length.
  return std::string(buf, r.ptr);
}

// Every number in the text, in order.
std::vector<CGFloat> numbers(std::string_view s) {
  std::vector<CGFloat> out;
  // strtod needs zero-terminated text, which a string_view does not promise, hence the copy.
  std::string text(s);
  const char* p = text.c_str();
  while (*p) {
    if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.') {
      char* end = nullptr;
      double v = std::strtod(p, &end);
      // A lone sign or dot passes the character test but is no number; strtod then consumes
      // nothing, and the scan steps over it so the loop still advances.
      if (end != p) {
        out.push_back(v);
        p = end;
        continue;
      }
    }
    ++p;
  }
  return out;
}

// Missing trailing numbers read as 0, so short text still fills every field.
CGFloat at(const std::vector<CGFloat>& v, size_t i) { return i < v.size() ? v[i] : 0; }

}  // namespace

// Each form starts with a character, not a one-letter string: GCC 12 takes a string literal put
// before a temporary string for an overlapping copy and warns.
std::string NSStringFromCGPoint(CGPoint p) { return '{' + num(p.x) + ", " + num(p.y) + "}"; }
std::string NSStringFromCGSize(CGSize s) { return '{' + num(s.width) + ", " + num(s.height) + "}"; }
std::string NSStringFromCGRect(CGRect r) {
  return '{' + NSStringFromCGPoint(r.origin) + ", " + NSStringFromCGSize(r.size) + "}";
}
std::string NSStringFromCGAffineTransform(CGAffineTransform t) {
  return '[' + num(t.a) + ", " + num(t.b) + ", " + num(t.c) + ", " + num(t.d) + ", " + num(t.tx) + ", " +
         num(t.ty) + "]";
}
std::string NSStringFromUIEdgeInsets(UIEdgeInsets i) {
  return '{' + num(i.top) + ", " + num(i.left) + ", " + num(i.bottom) + ", " + num(i.right) + "}";
}

CGPoint CGPointFromString(std::string_view s) {
  auto v = numbers(s);
  return {at(v, 0), at(v, 1)};
}
CGSize CGSizeFromString(std::string_view s) {
  auto v = numbers(s);
  return {at(v, 0), at(v, 1)};
}
CGRect CGRectFromString(std::string_view s) {
  auto v = numbers(s);
  return CGRectMake(at(v, 0), at(v, 1), at(v, 2), at(v, 3));
}
CGAffineTransform CGAffineTransformFromString(std::string_view s) {
  auto v = numbers(s);
  // Padding with zeros as the other readers do could give a matrix that collapses every point, so
  // incomplete text yields the identity instead.
  if (v.size() < 6) return CGAffineTransformIdentity;
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}
UIEdgeInsets UIEdgeInsetsFromString(std::string_view s) {
  auto v = numbers(s);
  return {at(v, 0), at(v, 1), at(v, 2), at(v, 3)};
}

}  // namespace platform
