/*
 * Checks the rectangle, point, transform and text-conversion functions against results worked out
 * by hand. The tests share no state, so they can run in any order. Results are compared exactly
 * where the arithmetic comes out exact, and within a small tolerance where a rotation or an
 * inverse can leave rounding error.
 */
#include "platform/graphics/Geometry.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(Geometry, IntegralRoundsOutward) {
  // The low edges round down and the high edges round up, so the size follows from the rounded
  // edges. In the second case x runs from -0.2 to 3, giving -1 to 3 and a width of 4. A negative
  // size is first turned positive: 10 with -2.5 spans 7.5 to 10, giving 7 to 10.
  struct Case {
    CGRect in, out;
  } cases[] = {
      {CGRectMake(0.5, 0.5, 10, 10), CGRectMake(0, 0, 11, 11)},
      {CGRectMake(-0.2, 1.9, 3.2, 0.2), CGRectMake(-1, 1, 4, 2)},
      {CGRectMake(2, 3, 4, 5), CGRectMake(2, 3, 4, 5)},
      {CGRectMake(10, 10, -2.5, -2.5), CGRectMake(7, 7, 3, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(NSStringFromCGRect(c.in));
    EXPECT_EQ(CGRectIntegral(c.in), c.out);
  }
}

TEST(Geometry, ContainsAndIntersects) {
  // Spans x 10 to 40 and y 20 to 60; the expectations below follow from these edges.
  CGRect r = CGRectMake(10, 20, 30, 40);
  EXPECT_TRUE(CGRectContainsPoint(r, CGPointMake(10, 20)));
  EXPECT_FALSE(CGRectContainsPoint(r, CGPointMake(40, 30))) << "max edge is outside";
  EXPECT_TRUE(CGRectContainsPoint(r, CGPointMake(39.999, 59.999)));
  EXPECT_TRUE(CGRectIntersectsRect(r, CGRectMake(39, 59, 5, 5)));
  EXPECT_FALSE(CGRectIntersectsRect(r, CGRectMake(40, 20, 5, 5))) << "touching edges do not intersect";
  // Disjoint rectangles give the null rectangle, which is distinct from an empty one at zero.
  EXPECT_TRUE(CGRectIsNull(CGRectIntersection(r, CGRectMake(100, 100, 1, 1))));
  EXPECT_EQ(CGRectIntersection(r, CGRectMake(0, 0, 20, 30)), CGRectMake(10, 20, 10, 10));
  EXPECT_EQ(CGRectUnion(r, CGRectMake(0, 0, 1, 1)), CGRectMake(0, 0, 40, 60));
  // Unlike a point, a rectangle may reach the max edges and still be contained.
  EXPECT_TRUE(CGRectContainsRect(r, CGRectMake(10, 20, 30, 40)));
  EXPECT_EQ(CGRectGetMidX(r), 25);
  EXPECT_EQ(CGRectGetMaxY(r), 60);
}

TEST(Geometry, TransformsComposeInvertAndApply) {
  CGAffineTransform rot = CGAffineTransformMakeRotation(M_PI / 2);
  CGPoint p = CGPointApplyAffineTransform(CGPointMake(1, 0), rot);
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);
  // Concat(t1, t2) applies t1 first.
  CGAffineTransform t = CGAffineTransformConcat(CGAffineTransformMakeScale(2, 3), CGAffineTransformMakeTranslation(10, 20));
  // (1, 1) scales to (2, 3), then moves to (12, 23).
  EXPECT_EQ(CGPointApplyAffineTransform(CGPointMake(1, 1), t), CGPointMake(12, 23));
  // Translate(t, ...) puts the translation before t.
  CGAffineTransform u = CGAffineTransformTranslate(CGAffineTransformMakeScale(2, 3), 10, 20);
  // (1, 1) moves to (11, 21), then scales to (22, 63).
  EXPECT_EQ(CGPointApplyAffineTransform(CGPointMake(1, 1), u), CGPointMake(22, 63));
  CGAffineTransform inv = CGAffineTransformInvert(u);
  CGPoint back = CGPointApplyAffineTransform(CGPointMake(22, 63), inv);
  EXPECT_NEAR(back.x, 1, 1e-12);
  EXPECT_NEAR(back.y, 1, 1e-12);
  CGAffineTransform singular = CGAffineTransformMakeScale(0, 1);
  // A zero determinant has no inverse, so the input comes back unchanged.
  EXPECT_EQ(CGAffineTransformInvert(singular), singular);
  // The quarter turn sends (x, y) to (-y, x), so the bounding box covers x -20 to 0 and y 0 to 10.
  CGRect box = CGRectApplyAffineTransform(CGRectMake(0, 0, 10, 20), CGAffineTransformMakeRotation(M_PI / 2));
  EXPECT_NEAR(box.origin.x, -20, 1e-9);
  EXPECT_NEAR(box.size.width, 20, 1e-9);
  EXPECT_NEAR(box.size.height, 10, 1e-9);
  EXPECT_TRUE(CGAffineTransformIsIdentity(CGAffineTransformConcat(u, inv)) ||
              std::abs(CGAffineTransformConcat(u, inv).a - 1) < 1e-12);
}

TEST(Geometry, StringFormsBothWays) {
  struct Case {
    std::string text;
    CGRect rect;
  } rects[] = {
      {"{{0, 44}, {320, 337}}", CGRectMake(0, 44, 320, 337)},
      {"{{-1.5, 0.25}, {1e+20, 3}}", CGRectMake(-1.5, 0.25, 1e20, 3)},
      {"{{0, 0}, {0, 0}}", CGRectZero},
  };
  for (const auto& c : rects) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NSStringFromCGRect(c.rect), c.text);
    EXPECT_EQ(CGRectFromString(c.text), c.rect);
  }
  EXPECT_EQ(NSStringFromCGPoint(CGPointMake(160, 240.5)), "{160, 240.5}");
  EXPECT_EQ(CGPointFromString("{160, 240.5}"), CGPointMake(160, 240.5));
  // Spaces and newlines around the numbers and braces are skipped.
  EXPECT_EQ(CGPointFromString(" { 1 ,\n2 } "), CGPointMake(1, 2));
  EXPECT_EQ(CGRectFromString("garbage"), CGRectZero);
  EXPECT_EQ(NSStringFromCGSize(CGSizeMake(2, 3)), "{2, 3}");
  CGAffineTransform t = CGAffineTransformRotate(CGAffineTransformMakeScale(1.5, 0.75), 0.3);
  // Scale and rotation leave the translation at zero, so one is set to cover that field too.
  t.tx = -12.25;
  std::string s = NSStringFromCGAffineTransform(t);
  EXPECT_EQ(CGAffineTransformFromString(s), t) << s;
  EXPECT_EQ(NSStringFromCGAffineTransform(CGAffineTransformIdentity), "[1, 0, 0, 1, 0, 0]");
  // Too few numbers give the identity, not a partly filled transform.
  EXPECT_EQ(CGAffineTransformFromString("[1, 2]"), CGAffineTransformIdentity);
  // Every double survives the text form exactly.
  CGRect odd = CGRectMake(0.1, 1.0 / 3.0, 2.0 / 7.0, 1e-7);
  // A value such as 1/3 can need 17 significant digits to read back as the same double.
  EXPECT_EQ(CGRectFromString(NSStringFromCGRect(odd)), odd);
}

}  // namespace
