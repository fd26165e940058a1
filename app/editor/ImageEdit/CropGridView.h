#pragma once
// The crop frame's grid: a rim around the crop rectangle and the lines of thirds, each one device
// pixel wide on whole device pixels, so they stay sharp wherever the frame lies and at any scale
// (a stretched picture of the grid blurred and thickened its lines).
#include "platform/ui/view.h"

class CropGridView : public platform::UIView {
 public:
  CropGridView();
  const char* className() const override { return "CropGridView"; }
  void draw(cairo_t* cr, const platform::CGRect& bounds) const override;

  // Makes the class known to interface files.
  static void registerNibClass();
};
