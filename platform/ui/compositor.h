#pragma once
// The one painting path: a view tree into a Cairo context. Each view is drawn in its own
// translated, transformed and (when it clips) clipped space: background (colour or pattern),
// its content, standalone sublayers, subviews back to front, then its border; alpha and
// shadows go through a group. The compositor paints a window into an ARGB surface at a
// scale (the screen: 320 x 568 or 320 x 480 points).
// A shadowed or rasterised view goes through an off-screen surface (and a blurred mask for the
// shadow) that holds only the part of the view that reaches the target's clip, plus the
// shadow's reach: a view zoomed far beyond the window costs what the window shows.
#include <cairo.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/geometry_bridge.h"

namespace platform {

class UIView;
class UIWindow;
class CALayer;

enum class RenderValues {
  Presentation,  // what is on screen now (animations mid-way)
  Model,         // the values the app set (renderInContext)
};

// Paints `view` and its subviews into `cr`, whose user space is `view`'s superview space.
void renderView(cairo_t* cr, const UIView& view, RenderValues values);
// Paints `view` with `cr`'s user space being the view's own bounds space (renderInContext).
void renderViewContent(cairo_t* cr, const UIView& view, RenderValues values);
void renderStandaloneLayer(cairo_t* cr, const CALayer& layer, bool presentation);
// The view tree (model values) as an image of the view's size at `scale` (snapshots and
// compositors off the main thread).
UIImagePtr imageOfView(const UIView& view, double scale);

// The surfaces the compositor paints a view into before it reaches the screen: the content of a
// shadowed or rasterised view, its shadow's mask (blurred), a cross-dissolve's snapshot.
enum class OffscreenSurfaceKind { Content, ShadowMask, TransitionSnapshot };

// Tests: while a watch lives, each off-screen surface the compositor makes is shown to it with its
// size in pixels, on the thread that paints. The newest watch is told; its handler runs under a
// lock, one surface at a time. Watches end in the reverse order of their start.
class OffscreenSurfaceWatch {
 public:
  using Handler = std::function<void(OffscreenSurfaceKind kind, int width, int height)>;
  explicit OffscreenSurfaceWatch(Handler onSurface);
  ~OffscreenSurfaceWatch();
  OffscreenSurfaceWatch(const OffscreenSurfaceWatch&) = delete;
  OffscreenSurfaceWatch& operator=(const OffscreenSurfaceWatch&) = delete;

  // What the compositor calls for each surface it makes.
  static void tell(OffscreenSurfaceKind kind, int width, int height);

 private:
  Handler onSurface_;
  OffscreenSurfaceWatch* outer_;
};

class Compositor {
 public:
  // A screen of `points` at `scale` device pixels per point.
  Compositor(CGSize points, double scale);
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // Lays out and paints the window's tree (presentation values) over black.
  void composite(UIWindow& window);
  // Paints any view tree as the screen's root (tests, benchmarks).
  void compositeView(const UIView& root);

  cairo_surface_t* surface() const { return surface_; }
  CGSize points() const { return points_; }
  double scale() const { return scale_; }
  int pixelWidth() const;
  int pixelHeight() const;
  // 0xAARRGGBB (premultiplied) at a point position (scaled to pixels).
  uint32_t pixelAtPoint(double x, double y) const;
  bool writePNG(const std::string& path) const;
  // The screen as an image (scale = the compositor's scale).
  UIImagePtr snapshot() const;

 private:
  CGSize points_;
  double scale_;
  cairo_surface_t* surface_ = nullptr;
};

}  // namespace platform
