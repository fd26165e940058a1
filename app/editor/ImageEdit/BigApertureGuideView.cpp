/*
 * Places the guide's shapes in the middle third of the picture and strokes both as one path.
 */
#include "app/editor/ImageEdit/BigApertureGuideView.h"

#include "platform/graphics/Context.h"

using namespace platform;

// For c = (150, 199.5), H = 399, r = 40 the corner is (410, 558.5), so the circle's centre is
// (450, 598.5), the middle of 900 x 1197.
CGRect BigApertureGuide::circleRect(CGPoint c, double H, double r) {
  return CGRectMake(c.x + 300 - r, H + c.y - r, 2 * r, 2 * r);
}

CGRect BigApertureGuide::bandRect(CGPoint c, double H, double r) { return CGRectMake(0, H + c.y - r, 900, 2 * r); }

UIImagePtr BigApertureGuide::draw(bool circle, CGRect inner, CGRect outer, double H) {
  CGContextRef ctx = makeImageCanvas(CGSizeMake(900, H * 3), false, 1.0);
  if (!ctx) return nullptr;
  CGContextSetRGBStrokeColor(ctx, 18.0 / 255.0, 0, 1.0, 1.0);
  CGContextSetLineWidth(ctx, 1.5);
  if (circle) {
    CGContextAddEllipseInRect(ctx, inner);
    CGContextAddEllipseInRect(ctx, outer);
  } else {
    CGContextAddRect(ctx, inner);
    CGContextAddRect(ctx, outer);
  }
  CGContextStrokePath(ctx);
  return imageFromCanvas(ctx);
}
