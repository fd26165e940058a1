#include "platform/ui/compositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

// An offscreen image of the view's bounds at `pixelsPerPoint`, with `margin` points around.
cairo_surface_t* renderOffscreen(const UIView& v, RenderValues values, const CGRect& b, double pixelsPerPoint,
                                 double margin) {
  int w = std::max(1, static_cast<int>(std::ceil((b.size.width + 2 * margin) * pixelsPerPoint)));
  int h = std::max(1, static_cast<int>(std::ceil((b.size.height + 2 * margin) * pixelsPerPoint)));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* c = cairo_create(s);
  cairo_scale(c, pixelsPerPoint, pixelsPerPoint);
  cairo_translate(c, margin - b.origin.x, margin - b.origin.y);
  paintInside(c, v, values, b);
  cairo_destroy(c);
  cairo_surface_flush(s);
  return s;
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
    double dev = deviceScale(cr);
    double pixelsPerPoint = raster ? layer->rasterizationScale() : dev;
    double margin = 0;
    cairo_surface_t* img = renderOffscreen(v, values, b, pixelsPerPoint, margin);
    if (shadow) {
      double sr = layer->shadowRadius();
      double smargin = std::ceil(sr * 2 + 1);
      int w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
      int pm = static_cast<int>(std::ceil(smargin * pixelsPerPoint));
      cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w + 2 * pm, h + 2 * pm);
      cairo_t* mc = cairo_create(mask);
      cairo_set_source_surface(mc, img, pm, pm);
      cairo_paint(mc);
      cairo_destroy(mc);
      blurAlpha(mask, sr * pixelsPerPoint);
      const UIColor& sc = layer->shadowColor();
      cairo_save(cr);
      cairo_translate(cr, b.origin.x + layer->shadowOffset().width - smargin,
                      b.origin.y + layer->shadowOffset().height - smargin);
      cairo_scale(cr, 1 / pixelsPerPoint, 1 / pixelsPerPoint);
      cairo_set_source_rgba(cr, sc.red(), sc.green(), sc.blue(), sc.alpha() * layer->shadowOpacity() * alpha);
      cairo_mask_surface(cr, mask, 0, 0);
      cairo_restore(cr);
      cairo_surface_destroy(mask);
    }
    cairo_save(cr);
    cairo_translate(cr, b.origin.x, b.origin.y);
    cairo_scale(cr, 1 / pixelsPerPoint, 1 / pixelsPerPoint);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
    cairo_surface_destroy(img);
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
  cairo_save(cr);
  cairo_translate(cr, pos.x, pos.y);
  CGAffineTransform t = layer.affineTransform();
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
    view->transitionSnapshot_ = renderOffscreen(*view, RenderValues::Presentation, b, scale, 0);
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
