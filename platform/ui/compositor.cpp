#include "platform/ui/compositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/foundation/TestWatch.h"
#include "platform/ui/animation.h"
#include "platform/ui/draw_util.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace platform {

namespace {

// Device pixels per user unit of the current matrix.
double deviceScale(cairo_t* cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  double det = std::fabs(m.xx * m.yy - m.xy * m.yx);
  return det > 0 ? std::sqrt(det) : 1.0;
}

// Blurs the alpha of an A8 surface in place with three box passes (close to a Gaussian of
// the given radius in pixels).
void blurAlpha(cairo_surface_t* s, double radius) {
  int r = static_cast<int>(std::lround(radius / 2));
  if (r <= 0) return;
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  unsigned char* d = cairo_image_surface_get_data(s);
  std::vector<unsigned char> tmp(static_cast<size_t>(std::max(w, h)));
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      unsigned char* row = d + static_cast<size_t>(y) * stride;
      int sum = 0;
      for (int x = -r; x <= r; ++x) sum += row[std::clamp(x, 0, w - 1)];
      for (int x = 0; x < w; ++x) {
        tmp[x] = static_cast<unsigned char>(sum / (2 * r + 1));
        sum += row[std::min(x + r + 1, w - 1)] - row[std::max(x - r, 0)];
      }
      std::memcpy(row, tmp.data(), static_cast<size_t>(w));
    }
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int y = -r; y <= r; ++y) sum += d[static_cast<size_t>(std::clamp(y, 0, h - 1)) * stride + x];
      for (int y = 0; y < h; ++y) {
        tmp[y] = static_cast<unsigned char>(sum / (2 * r + 1));
        sum += d[static_cast<size_t>(std::min(y + r + 1, h - 1)) * stride + x] -
               d[static_cast<size_t>(std::max(y - r, 0)) * stride + x];
      }
      for (int y = 0; y < h; ++y) d[static_cast<size_t>(y) * stride + x] = tmp[y];
    }
  }
  cairo_surface_mark_dirty(s);
}

void paintTree(cairo_t* cr, const UIView& v, RenderValues values, bool ignoreRasterize);

// Whether a view or layer at `centre` with `bounds` under `t` can show anything on `cr`. A Cairo
// context given a number that is not finite, or a transform that flattens its space (scaled to
// nothing, or half-way through a flip), refuses all later drawing: such a view is left out, so it
// does not take everything drawn after it with it (it would show nothing anyway).
bool canShow(cairo_t* cr, CGPoint centre, const CGRect& bounds, const CGAffineTransform& t) {
  for (double x : {centre.x, centre.y, bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height, t.a,
                   t.b, t.c, t.d, t.tx, t.ty})
    if (!std::isfinite(x)) return false;
  cairo_matrix_t now, mine{t.a, t.b, t.c, t.d, t.tx, t.ty}, both;
  cairo_get_matrix(cr, &now);
  cairo_matrix_multiply(&both, &mine, &now);
  const double det = both.xx * both.yy - both.xy * both.yx;
  return std::isfinite(det) && det != 0;
}

// Everything a view paints in its own bounds space: background, content, sublayers,
// subviews, border, transition snapshot.
void paintInside(cairo_t* cr, const UIView& v, RenderValues values, const CGRect& b) {
  const CALayer* layer = v.layer();
  double radius = layer->cornerRadius();
  const UIColor& bg = v.backgroundColor();
  if (v.clipsToBounds()) {
    pathRoundedRect(cr, b, radius);
    cairo_clip(cr);
  }
  if (!bg.isClear()) {
    if (bg.isPattern()) {
      paintPattern(cr, *bg.patternImage(), b, radius);
    } else {
      cairo_set_source_rgba(cr, bg.red(), bg.green(), bg.blue(), bg.alpha());
      pathRoundedRect(cr, b, radius);
      cairo_fill(cr);
    }
  }
  cairo_save(cr);
  v.draw(cr, b);
  cairo_restore(cr);
  for (auto& sl : layer->sublayers()) renderStandaloneLayer(cr, *sl, values == RenderValues::Presentation);
  for (auto& s : v.subviews()) paintTree(cr, *s, values, false);
  v.drawOverlay(cr, b);
  if (layer->borderWidth() > 0) {
    const UIColor& bc = layer->borderColor();
    double w = layer->borderWidth();
    cairo_set_source_rgba(cr, bc.red(), bc.green(), bc.blue(), bc.alpha());
    cairo_set_line_width(cr, w);
    CGRect inner = CGRectInset(b, w / 2, w / 2);
    pathRoundedRect(cr, inner, std::max(0.0, radius - w / 2));
    cairo_stroke(cr);
  }
  if (values == RenderValues::Presentation) {
    if (cairo_surface_t* snap = v.transitionSnapshot()) {
      double o = v.transitionSnapshotOpacity();
      if (o > 0) {
        cairo_save(cr);
        double sw = cairo_image_surface_get_width(snap), sh = cairo_image_surface_get_height(snap);
        cairo_translate(cr, b.origin.x, b.origin.y);
        if (sw > 0 && sh > 0) cairo_scale(cr, b.size.width / sw, b.size.height / sh);
        cairo_set_source_surface(cr, snap, 0, 0);
        cairo_paint_with_alpha(cr, o);
        cairo_restore(cr);
      }
    }
  }
}

// A block of pixels of a grid whose pixel (0, 0) starts at a point of user space: columns x0 to
// x1 and rows y0 to y1, the ends excluded.
struct PixelSpan {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int width() const { return static_cast<int>(x1 - x0); }
  int height() const { return static_cast<int>(y1 - y0); }
};

PixelSpan unite(const PixelSpan& a, const PixelSpan& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

PixelSpan intersect(const PixelSpan& a, const PixelSpan& b) {
  PixelSpan r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  return r.empty() ? PixelSpan{} : r;
}

// The pixels of the grid starting at `origin` (`pixelsPerPoint` to a unit) that `r` touches, widened
// by `pad` pixels on every side.
PixelSpan pixelsOf(const CGRect& r, CGPoint origin, double pixelsPerPoint, double pad) {
  return {std::floor((r.origin.x - origin.x) * pixelsPerPoint) - pad,
          std::floor((r.origin.y - origin.y) * pixelsPerPoint) - pad,
          std::ceil((r.origin.x + r.size.width - origin.x) * pixelsPerPoint) + pad,
          std::ceil((r.origin.y + r.size.height - origin.y) * pixelsPerPoint) + pad};
}

// The view's bounds at `pixelsPerPoint` as a grid starting at the bounds' origin: its pixels in
// `span` only.
cairo_surface_t* renderOffscreen(const UIView& v, RenderValues values, const CGRect& b, double pixelsPerPoint,
                                 const PixelSpan& span, OffscreenSurfaceKind kind) {
  const int w = std::max(1, span.width()), h = std::max(1, span.height());
  OffscreenSurfaceWatch::tell(kind, w, h);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* c = cairo_create(s);
  cairo_translate(c, -span.x0, -span.y0);
  cairo_scale(c, pixelsPerPoint, pixelsPerPoint);
  cairo_translate(c, -b.origin.x, -b.origin.y);
  paintInside(c, v, values, b);
  cairo_destroy(c);
  cairo_surface_flush(s);
  return s;
}

// Whether every pixel of the surface is opaque.
bool opaqueThroughout(cairo_surface_t* s) {
  cairo_surface_flush(s);
  const unsigned char* d = cairo_image_surface_get_data(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(d + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x)
      if ((row[x] >> 24) != 0xFF) return false;
  }
  return true;
}

// The whole of the view's bounds at `pixelsPerPoint`.
PixelSpan wholeBounds(const CGRect& b, double pixelsPerPoint) {
  return {0, 0, std::max(1.0, std::ceil(b.size.width * pixelsPerPoint)),
          std::max(1.0, std::ceil(b.size.height * pixelsPerPoint))};
}

// A shadowed or rasterised view: its content painted off screen at `pixelsPerPoint`, the shadow
// a blurred mask of that content. `cr`'s user space is the view's bounds space. Only the pixels
// that can reach `cr`'s clip are made: those of the content under the clip, and those whose blurred
// shadow falls under it; the grids stay anchored where the whole view's would be, so what reaches
// the target is the same pixels as if the whole view had been drawn.
// Bilinear sampling reads one pixel past the ones it lands on; two spare pixels keep the edges of a
// cut surface out of sight.
constexpr double kFilterPad = 2;

// A view upright on the target (no turn) that covers `clip` (its bounds space) and hides its own
// shadow there, painted in bands of device rows, each from a surface of its own: what it costs
// stays a band whatever the window. Each band is made, checked to be opaque throughout, and
// painted into its rows only (a clip on whole device rows, so no pixel is painted twice). True
// when every band was; otherwise *from is the first device row left unpainted, the view being
// see-through there.
bool paintOpaqueInBands(cairo_t* cr, const UIView& v, RenderValues values, const CGRect& b, double pixelsPerPoint,
                        const CGRect& clip, double* from) {
  constexpr double kBandRows = 64;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  double x0 = clip.origin.x, y0 = clip.origin.y;
  double x1 = clip.origin.x + clip.size.width, y1 = clip.origin.y + clip.size.height;
  cairo_user_to_device(cr, &x0, &y0);
  cairo_user_to_device(cr, &x1, &y1);
  const double dx0 = std::floor(std::min(x0, x1)), dx1 = std::ceil(std::max(x0, x1));
  const double dy0 = std::floor(std::min(y0, y1)), dy1 = std::ceil(std::max(y0, y1));
  const PixelSpan whole = wholeBounds(b, pixelsPerPoint);
  for (double r0 = dy0; r0 < dy1; r0 += kBandRows) {
    const double r1 = std::min(dy1, r0 + kBandRows);
    double ux0 = dx0, uy0 = r0, ux1 = dx1, uy1 = r1;
    cairo_device_to_user(cr, &ux0, &uy0);
    cairo_device_to_user(cr, &ux1, &uy1);
    const CGRect rows = CGRectMake(std::min(ux0, ux1), std::min(uy0, uy1), std::fabs(ux1 - ux0), std::fabs(uy1 - uy0));
    const PixelSpan span = pixelsOf(rows, b.origin, pixelsPerPoint, kFilterPad);
    cairo_surface_t* img = nullptr;
    if (span.x0 >= whole.x0 && span.y0 >= whole.y0 && span.x1 <= whole.x1 && span.y1 <= whole.y1)
      img = renderOffscreen(v, values, b, pixelsPerPoint, span, OffscreenSurfaceKind::Content);
    if (!img || !opaqueThroughout(img)) {
      if (img) cairo_surface_destroy(img);
      *from = r0;
      return false;
    }
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_rectangle(cr, dx0, r0, dx1 - dx0, r1 - r0);
    cairo_clip(cr);
    cairo_set_matrix(cr, &m);
    cairo_translate(cr, b.origin.x, b.origin.y);
    cairo_scale(cr, 1 / pixelsPerPoint, 1 / pixelsPerPoint);
    cairo_set_source_surface(cr, img, span.x0, span.y0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(img);
  }
  return true;
}

void paintThroughOffscreen(cairo_t* cr, const UIView& v, RenderValues values, const CGRect& b,
                           double pixelsPerPoint, bool shadow, double alpha, bool mayHide = true) {
  double cx0, cy0, cx1, cy1;
  cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
  if (cx1 <= cx0 || cy1 <= cy0) return;  // nothing of it can show
  const CGRect clip = CGRectMake(cx0, cy0, cx1 - cx0, cy1 - cy0);
  const CALayer* layer = v.layer();
  const PixelSpan whole = wholeBounds(b, pixelsPerPoint);
  PixelSpan need = pixelsOf(clip, b.origin, pixelsPerPoint, kFilterPad);

  // The shadow: the content's alpha, padded by `pm` pixels (the shadow's margin) and blurred; its
  // grid starts `smargin` points before the content's, moved by the shadow's offset.
  const double sr = layer->shadowRadius();
  const double smargin = std::ceil(sr * 2 + 1);
  const int pm = static_cast<int>(std::ceil(smargin * pixelsPerPoint));
  const CGPoint maskOrigin = CGPointMake(b.origin.x + layer->shadowOffset().width - smargin,
                                         b.origin.y + layer->shadowOffset().height - smargin);
  if (shadow) {
    // Three box passes of radius r: a mask pixel takes from 3r pixels either side. The mask pixels
    // under the clip need the content pixels 3r around them (mask pixel m is content pixel m - pm).
    const double reach = 3.0 * std::lround(sr * pixelsPerPoint / 2);
    PixelSpan shown = pixelsOf(clip, maskOrigin, pixelsPerPoint, kFilterPad);
    need = unite(need, PixelSpan{shown.x0 - pm - reach, shown.y0 - pm - reach, shown.x1 - pm + reach,
                                 shown.y1 - pm + reach});
  }
  PixelSpan span = intersect(need, whole);
  if (span.empty()) return;  // neither the view nor its shadow reaches the clip

  // A view that covers the whole clip hides its own shadow there if it is opaque wherever it shows
  // (a picture zoomed in past the window): only the pixels in sight are made and, when none of
  // them lets anything through, the shadow is skipped; the pixels on the target are the same.
  const PixelSpan seen = pixelsOf(clip, b.origin, pixelsPerPoint, kFilterPad);
  const bool mayHideShadow = mayHide && shadow && alpha >= 1.0 && seen.x0 >= whole.x0 && seen.y0 >= whole.y0 &&
                             seen.x1 <= whole.x1 && seen.y1 <= whole.y1;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (mayHideShadow && m.xy == 0 && m.yx == 0) {
    double from = 0;
    if (paintOpaqueInBands(cr, v, values, b, pixelsPerPoint, clip, &from)) return;
    // See-through from that row on: the rest with its shadow, the rows painted left as they are.
    cairo_save(cr);
    cairo_identity_matrix(cr);
    constexpr double kFar = 1 << 20;  // device pixels, well within Cairo's fixed-point range
    cairo_rectangle(cr, -kFar, from, 2 * kFar, kFar);
    cairo_clip(cr);
    cairo_set_matrix(cr, &m);
    paintThroughOffscreen(cr, v, values, b, pixelsPerPoint, shadow, alpha, false);
    cairo_restore(cr);
    return;
  }
  cairo_surface_t* img =
      renderOffscreen(v, values, b, pixelsPerPoint, mayHideShadow ? seen : span, OffscreenSurfaceKind::Content);
  if (mayHideShadow) {
    if (opaqueThroughout(img)) {
      span = seen;
      shadow = false;
    } else {
      cairo_surface_destroy(img);
      img = renderOffscreen(v, values, b, pixelsPerPoint, span, OffscreenSurfaceKind::Content);
    }
  }
  if (shadow) {
    const int w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
    OffscreenSurfaceWatch::tell(OffscreenSurfaceKind::ShadowMask, w + 2 * pm, h + 2 * pm);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w + 2 * pm, h + 2 * pm);
    cairo_t* mc = cairo_create(mask);
    cairo_set_source_surface(mc, img, pm, pm);
    cairo_paint(mc);
    cairo_destroy(mc);
    blurAlpha(mask, sr * pixelsPerPoint);
    const UIColor& sc = layer->shadowColor();
    cairo_save(cr);
    cairo_translate(cr, maskOrigin.x, maskOrigin.y);
    cairo_scale(cr, 1 / pixelsPerPoint, 1 / pixelsPerPoint);
    cairo_set_source_rgba(cr, sc.red(), sc.green(), sc.blue(), sc.alpha() * layer->shadowOpacity() * alpha);
    cairo_mask_surface(cr, mask, span.x0, span.y0);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
  }
  cairo_save(cr);
  cairo_translate(cr, b.origin.x, b.origin.y);
  cairo_scale(cr, 1 / pixelsPerPoint, 1 / pixelsPerPoint);
  cairo_set_source_surface(cr, img, span.x0, span.y0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  cairo_surface_destroy(img);
}

void paintTree(cairo_t* cr, const UIView& v, RenderValues values, bool ignoreRasterize) {
  if (v.isHidden()) return;
  bool pres = values == RenderValues::Presentation;
  double alpha = pres ? v.presentationAlpha() : v.alpha();
  if (pres) alpha *= v.layer()->presentationFade();
  if (alpha <= 0.0) return;
  CGRect b = pres ? v.presentationBounds() : v.bounds();
  CGPoint c = pres ? v.presentationCenter() : v.center();
  CGAffineTransform t = pres ? v.presentationTransform() : v.transform();
  if (!canShow(cr, c, b, t)) return;

  cairo_save(cr);
  cairo_translate(cr, c.x, c.y);
  if (!CGAffineTransformIsIdentity(t)) {
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_transform(cr, &m);
  }
  cairo_translate(cr, -b.size.width / 2 - b.origin.x, -b.size.height / 2 - b.origin.y);

  const CALayer* layer = v.layer();
  bool shadow = layer->shadowOpacity() > 0 && layer->shadowColor().alpha() > 0;
  bool raster = layer->shouldRasterize() && !ignoreRasterize;
  if (shadow || raster) {
    double pixelsPerPoint = raster ? layer->rasterizationScale() : deviceScale(cr);
    paintThroughOffscreen(cr, v, values, b, pixelsPerPoint, shadow, alpha);
    cairo_restore(cr);
    return;
  }

  bool group = alpha < 1.0;
  if (group) cairo_push_group(cr);
  paintInside(cr, v, values, b);
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
  }
  cairo_restore(cr);
}

}  // namespace

void renderView(cairo_t* cr, const UIView& view, RenderValues values) { paintTree(cr, view, values, false); }

void renderViewContent(cairo_t* cr, const UIView& view, RenderValues values) {
  if (view.isHidden()) return;
  bool pres = values == RenderValues::Presentation;
  double alpha = pres ? view.presentationAlpha() : view.alpha();
  if (alpha <= 0) return;
  CGRect b = pres ? view.presentationBounds() : view.bounds();
  cairo_save(cr);
  // The caller's user space is the view's bounds with its origin at (0, 0).
  cairo_translate(cr, -b.origin.x, -b.origin.y);
  bool group = alpha < 1.0;
  if (group) cairo_push_group(cr);
  paintInside(cr, view, values, b);
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
  }
  cairo_restore(cr);
}

void renderStandaloneLayer(cairo_t* cr, const CALayer& layer, bool presentation) {
  if (layer.isHidden() || layer.opacity() <= 0) return;
  CGPoint pos = layer.position();
  CGRect b = layer.bounds();
  CGAffineTransform t = layer.affineTransform();
  if (!canShow(cr, pos, b, t)) return;
  cairo_save(cr);
  cairo_translate(cr, pos.x, pos.y);
  if (!CGAffineTransformIsIdentity(t)) {
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_transform(cr, &m);
  }
  cairo_translate(cr, -b.size.width / 2, -b.size.height / 2);
  b = CGRectMake(0, 0, b.size.width, b.size.height);
  if (layer.masksToBounds()) {
    pathRoundedRect(cr, b, layer.cornerRadius());
    cairo_clip(cr);
  }
  bool group = layer.opacity() < 1;
  if (group) cairo_push_group(cr);
  layer.drawInContext(cr);
  for (auto& s : layer.sublayers()) renderStandaloneLayer(cr, *s, presentation);
  if (layer.borderWidth() > 0) {
    const UIColor& bc = layer.borderColor();
    cairo_set_source_rgba(cr, bc.red(), bc.green(), bc.blue(), bc.alpha());
    cairo_set_line_width(cr, layer.borderWidth());
    pathRoundedRect(cr, CGRectInset(b, layer.borderWidth() / 2, layer.borderWidth() / 2), layer.cornerRadius());
    cairo_stroke(cr);
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, layer.opacity());
  }
  cairo_restore(cr);
}

UIImagePtr imageOfView(const UIView& view, double scale) {
  CGRect b = view.bounds();
  int w = std::max(1, static_cast<int>(std::ceil(b.size.width * scale)));
  int h = std::max(1, static_cast<int>(std::ceil(b.size.height * scale)));
  auto img = CGImage::create(w, h);
  cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<uint8_t*>(img->data()), CAIRO_FORMAT_ARGB32,
                                                           w, h, static_cast<int>(img->bytesPerRow()));
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, scale, scale);
  renderViewContent(cr, view, RenderValues::Model);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  return UIImage::imageWithCGImage(img, scale);
}

// ---- transitions needing a snapshot ---------------------------------------------------------

void UIView::transitionWithView(const std::shared_ptr<UIView>& view, double duration, unsigned options,
                                std::function<void()> animations, std::function<void(bool)> completion) {
  bool dissolve = view && ((options >> 20) & 0xF) != 0;
  if (dissolve) {
    // Capture what is on screen now; the new content shows through it as it fades.
    // A transition still running on the view is part of what is on screen: its snapshot is freed
    // only after the new capture has painted it.
    cairo_surface_t* running = view->transitionSnapshot_;
    CGRect b = view->presentationBounds();
    double scale = mainScreenScale();
    view->transitionSnapshot_ = renderOffscreen(*view, RenderValues::Presentation, b, scale, wholeBounds(b, scale),
                                                OffscreenSurfaceKind::TransitionSnapshot);
    if (running) cairo_surface_destroy(running);
    view->transitionStart_ = UIAnimator::shared().now();
    view->transitionDuration_ = duration;
    UIAnimator::shared().noteTransition(view->transitionStart_ + duration);
  }
  std::weak_ptr<UIView> weak = view;
  UIAnimator::shared().run(
      duration, 0, options, animations,
      [weak, completion](bool finished) {
        if (auto v = weak.lock()) {
          if (v->transitionSnapshot_) cairo_surface_destroy(v->transitionSnapshot_);
          v->transitionSnapshot_ = nullptr;
        }
        if (completion) completion(finished);
      },
      view.get());
}

// ---- the test watch --------------------------------------------------------------------------

namespace {
TestWatchStack<OffscreenSurfaceWatch>& surfaceWatches() {
  static TestWatchStack<OffscreenSurfaceWatch> stack;
  return stack;
}
}  // namespace

OffscreenSurfaceWatch::OffscreenSurfaceWatch(Handler onSurface)
    : onSurface_(std::move(onSurface)), outer_(surfaceWatches().push(this)) {}

OffscreenSurfaceWatch::~OffscreenSurfaceWatch() { surfaceWatches().pop(outer_); }

void OffscreenSurfaceWatch::tell(OffscreenSurfaceKind kind, int width, int height) {
  surfaceWatches().ask(
      [&](OffscreenSurfaceWatch& w) {
        if (w.onSurface_) w.onSurface_(kind, width, height);
        return true;
      },
      true);
}

// ---- Compositor ------------------------------------------------------------------------------

Compositor::Compositor(CGSize points, double scale) : points_(points), scale_(scale > 0 ? scale : 1) {
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth(), pixelHeight());
}

Compositor::~Compositor() { cairo_surface_destroy(surface_); }

int Compositor::pixelWidth() const { return static_cast<int>(std::lround(points_.width * scale_)); }
int Compositor::pixelHeight() const { return static_cast<int>(std::lround(points_.height * scale_)); }

void Compositor::composite(UIWindow& window) {
  window.layoutIfNeeded();
  compositeView(window);
}

void Compositor::compositeView(const UIView& root) {
  cairo_t* cr = cairo_create(surface_);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_scale(cr, scale_, scale_);
  // The root sits at the screen's origin whatever its frame says.
  CGRect b = root.presentationBounds();
  cairo_translate(cr, b.origin.x, b.origin.y);
  renderViewContent(cr, root, RenderValues::Presentation);
  cairo_destroy(cr);
  cairo_surface_flush(surface_);
}

uint32_t Compositor::pixelAtPoint(double x, double y) const {
  int px = static_cast<int>(std::floor(x * scale_)), py = static_cast<int>(std::floor(y * scale_));
  if (px < 0 || py < 0 || px >= pixelWidth() || py >= pixelHeight()) return 0;
  const unsigned char* d = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  uint32_t v;
  std::memcpy(&v, d + static_cast<size_t>(py) * stride + static_cast<size_t>(px) * 4, 4);
  return v;
}

bool Compositor::writePNG(const std::string& path) const {
  return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

UIImagePtr Compositor::snapshot() const {
  int w = pixelWidth(), h = pixelHeight();
  auto img = CGImage::create(w, h, true);
  const unsigned char* d = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  uint8_t* out = const_cast<uint8_t*>(img->data());
  for (int y = 0; y < h; ++y)
    std::memcpy(out + static_cast<size_t>(y) * img->bytesPerRow(), d + static_cast<size_t>(y) * stride,
                static_cast<size_t>(w) * 4);
  return UIImage::imageWithCGImage(img, scale_);
}

}  // namespace platform
