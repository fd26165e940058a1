#pragma once
// Painting helpers shared by the compositor and the built-in views.
#include <cairo.h>

#include <string_view>

#include "platform/ui/geometry_bridge.h"
#include "platform/ui/types.h"

namespace platform {

// A rectangle path with rounded corners (radius 0: a plain rectangle).
void pathRoundedRect(cairo_t* cr, const CGRect& r, double radius);
// Fills `r` (rounded) with the image tiled from the user-space origin, at the image's scale.
void paintPattern(cairo_t* cr, const UIImage& image, const CGRect& r, double radius);
// Draws the image stretched into `rect` with its orientation (and caps, when resizable).
void paintImage(cairo_t* cr, const UIImage& image, const CGRect& rect, double alpha = 1.0);
// Where an image of `imageSize` goes inside `bounds` for a content mode.
CGRect contentRect(UIViewContentMode mode, CGSize imageSize, const CGRect& bounds);

}  // namespace platform
