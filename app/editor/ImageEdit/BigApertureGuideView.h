#pragma once
// The big-aperture tool's guide: two concentric circles, or two parallel bands, stroked in blue on
// a clear picture three canvas areas wide and high. The shapes sit around the picture's middle, so
// moving the focus only moves the view that shows the picture; a new picture is drawn only when a
// radius or the mode changes.
#include "platform/graphics/Geometry.h"
#include "platform/graphics/UIImage.h"

struct BigApertureGuide {
  // The rectangles of the inner and outer shape in guide-picture coordinates, for a canvas area
  // of height `canvasHeight` (399 tall screen, 313 short) whose centre is `defaultCenter`.
  static platform::CGRect circleRect(platform::CGPoint defaultCenter, double canvasHeight, double radius);
  static platform::CGRect bandRect(platform::CGPoint lineCenter, double canvasHeight, double halfHeight);
  // The guide picture: 900 x (3 x canvasHeight) points at scale 1 with both shapes stroked.
  static platform::UIImagePtr draw(bool circle, platform::CGRect inner, platform::CGRect outer, double canvasHeight);
};
