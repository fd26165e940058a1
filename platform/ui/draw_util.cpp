/*
 * Cairo drawing for images and rounded shapes, plus the arithmetic that places an image inside a
 * view's bounds. paintImage hands resizable images to the graphics layer and otherwise picks
 * between two routes: strong reductions on an unrotated context go through a process-wide cache of
 * pre-scaled surfaces, and the rest are drawn straight from the image's pixels. paintPattern
 * builds its fill on pathRoundedRect. Surfaces are reference counted by hand, so a reference taken
 * along the way has to be given back.
 */
#include "platform/ui/draw_util.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>

namespace platform {

// The radius is cut to half the shorter side so that neighbouring corners cannot overlap: a 100 x
// 20 rectangle asked for 30 gets 10. An empty rectangle ends up at 0 and takes the plain branch.
void pathRoundedRect(cairo_t* cr, const CGRect& r, double radius) {
  double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  radius = std::min({radius, w / 2, h / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Without a new sub-path cairo would draw a line from the context's current point to the first
  // arc. The arcs run clockwise from the top right corner, and cairo_arc adds the straight edges
  // between them.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void paintPattern(cairo_t* cr, const UIImage& image, const CGRect& r, double radius) {
  const CGImageRef& cg = image.CGImage();
  if (!cg) return;
  cairo_surface_t* s = cg->createSurface();
  cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  cairo_matrix_t m;
  // A pattern matrix maps user space to pattern space, so the scale multiplies: at scale 2 a
  // 40-pixel tile repeats every 20 user units.
  double sc = image.scale() > 0 ? image.scale() : 1;
  cairo_matrix_init_scale(&m, sc, sc);
  cairo_pattern_set_matrix(p, &m);
  cairo_save(cr);
  cairo_set_source(cr, p);
  pathRoundedRect(cr, r, radius);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_pattern_destroy(p);
  cairo_surface_destroy(s);
}

namespace {

// Pictures shown much smaller than their pixels (a photo in a screen-sized view) are reduced
// once with a good filter and the reduction is reused while the same picture is painted at
// the same size: filtering a 12-megapixel picture on every frame would take tens of ms.
class ReductionCache {
 public:
  // A surface of w x h pixels holding `image` (upright, as drawn), or null.
  cairo_surface_t* get(const CGImageRef& image, int orientation, int w, int h) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // An entry whose image is gone locks to null, so it cannot match a new image that happens to
      // reuse the old address.
      if (it->image.lock() == image && it->orientation == orientation && it->w == w && it->h == h) {
        // A hit moves to the front, which leaves the least recently used entry at the back for put
        // to evict. The caller owns the returned reference and must destroy it.
        entries_.splice(entries_.begin(), entries_, it);
        return cairo_surface_reference(entries_.front().surface);
      }
    }
    return nullptr;
  }
  void put(const CGImageRef& image, int orientation, int w, int h, cairo_surface_t* s) {
    std::lock_guard lock(mutex_);
    // The cache takes its own reference and the caller keeps the one it has. Surfaces of dead
    // images are not searched for; they stay until newer entries push them out.
    entries_.push_front({image, orientation, w, h, cairo_surface_reference(s)});
    while (entries_.size() > kEntries) {
      cairo_surface_destroy(entries_.back().surface);
      entries_.pop_back();
    }
  }

 private:
  static constexpr std::size_t kEntries = 12;
  struct Entry {
    std::weak_ptr<const CGImage> image;
    int orientation, w, h;
    cairo_surface_t* surface;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;
};

ReductionCache& reductions() {
  static ReductionCache* cache = new ReductionCache();  // lives as long as the process
  return *cache;
}

}  // namespace

void paintImage(cairo_t* cr, const UIImage& image, const CGRect& rect, double alpha) {
  const CGImageRef& cg = image.CGImage();
  if (!cg || rect.size.width <= 0 || rect.size.height <= 0) return;
  if (image.isResizable()) {
    // Caps need the graphics layer's nine-part drawing.
    auto ctx = CGContext::wrap(cr, CGSizeMake(rect.origin.x + rect.size.width, rect.origin.y + rect.size.height));
    image.drawInContext(*ctx, rect, kCGBlendModeNormal, alpha);
    return;
  }
  double pw = cg->width(), ph = cg->height();
  // Upright size in pixels, then map it onto the rectangle.
  CGAffineTransform orient = orientationTransform(image.imageOrientation(), pw, ph);
  bool turned = image.imageOrientation() == UIImageOrientationLeft || image.imageOrientation() == UIImageOrientationRight ||
                image.imageOrientation() == UIImageOrientationLeftMirrored ||
                image.imageOrientation() == UIImageOrientationRightMirrored;
  // A quarter turn swaps the sides: 4000 x 3000 stored pixels become 3000 x 4000 upright.
  double uw = turned ? ph : pw, uh = turned ? pw : ph;
  // Device pixels the picture will cover (axis-aligned drawing only).
  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  // Under rotation or skew, xx and yy alone no longer give the covered size.
  bool axisAligned = ctm.xy == 0 && ctm.yx == 0;
  int dw = static_cast<int>(std::lround(std::fabs(rect.size.width * ctm.xx)));
  int dh = static_cast<int>(std::lround(std::fabs(rect.size.height * ctm.yy)));
  // Both sides must shrink to less than half. At 2 device pixels per unit, a 4000 x 3000 picture
  // in a 400 x 300 rectangle covers 800 x 600 and qualifies.
  if (axisAligned && dw > 0 && dh > 0 && dw * 2 < uw && dh * 2 < uh) {
    cairo_surface_t* small = reductions().get(cg, image.imageOrientation(), dw, dh);
    if (!small) {
      small = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, dw, dh);
      cairo_t* sc = cairo_create(small);
      cairo_surface_t* src = cg->createSurface();
      // Cairo applies the latest transform first, so pixels are turned upright by orient and only
      // then shrunk to dw x dh.
      cairo_scale(sc, dw / uw, dh / uh);
      cairo_matrix_t om{orient.a, orient.b, orient.c, orient.d, orient.tx, orient.ty};
      cairo_transform(sc, &om);
      cairo_set_source_surface(sc, src, 0, 0);
      cairo_pattern_set_extend(cairo_get_source(sc), CAIRO_EXTEND_PAD);
      cairo_pattern_set_filter(cairo_get_source(sc), CAIRO_FILTER_GOOD);
      cairo_paint(sc);
      cairo_destroy(sc);
      cairo_surface_destroy(src);
      cairo_surface_flush(small);
      // put adds its own reference; the one held here is dropped after painting, like the one get
      // returns on a hit.
      reductions().put(cg, image.imageOrientation(), dw, dh, small);
    }
    cairo_save(cr);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_clip(cr);
    cairo_translate(cr, rect.origin.x, rect.origin.y);
    // dw and dh are rounded, so the scale comes from the exact rectangle: 33.3 units at 2 pixels
    // per unit give 67 pixels, fitted back into 33.3 units.
    cairo_scale(cr, rect.size.width / dw, rect.size.height / dh);
    cairo_set_source_surface(cr, small, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    if (alpha >= 1.0)
      cairo_paint(cr);
    else
      cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
    cairo_surface_destroy(small);
    return;
  }
  cairo_surface_t* s = cg->createSurface();
  cairo_save(cr);
  cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
  cairo_clip(cr);
  cairo_translate(cr, rect.origin.x, rect.origin.y);
  cairo_scale(cr, rect.size.width / uw, rect.size.height / uh);
  cairo_matrix_t m{orient.a, orient.b, orient.c, orient.d, orient.tx, orient.ty};
  cairo_transform(cr, &m);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_pattern_t* p = cairo_get_source(cr);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  // Big reductions need a real filter; otherwise bilinear is exact enough and fast.
  cairo_matrix_t dev;
  cairo_get_matrix(cr, &dev);
  // The determinant is the device area one image pixel covers, whatever the rotation. Shrinking
  // 1000 pixels to 400 both ways gives 0.4 x 0.4 = 0.16, below the 0.25 of an even halving.
  double det = std::fabs(dev.xx * dev.yy - dev.xy * dev.yx);
  cairo_pattern_set_filter(p, det < 0.25 ? CAIRO_FILTER_GOOD : CAIRO_FILTER_BILINEAR);
  if (alpha >= 1.0)
    cairo_paint(cr);
  else
    cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  cairo_surface_destroy(s);
}

CGRect contentRect(UIViewContentMode mode, CGSize is, const CGRect& b) {
  double bw = b.size.width, bh = b.size.height;
  double x = b.origin.x, y = b.origin.y;
  switch (mode) {
    case UIViewContentMode::ScaleToFill:
    case UIViewContentMode::Redraw: return b;
    case UIViewContentMode::ScaleAspectFit:
    case UIViewContentMode::ScaleAspectFill: {
      // An empty image has no aspect ratio and would divide by zero below.
      if (is.width <= 0 || is.height <= 0) return b;
      double sx = bw / is.width, sy = bh / is.height;
      // For a 200 x 100 image in a 100 x 100 box the ratios are 0.5 and 1. Fit takes 0.5 and gives
      // 100 x 50, starting 25 down; fill takes 1 and gives 200 x 100, starting 50 left of the box,
      // so clipping is up to the caller.
      double s = mode == UIViewContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      double w = is.width * s, h = is.height * s;
      return CGRectMake(x + (bw - w) / 2, y + (bh - h) / 2, w, h);
    }
    case UIViewContentMode::Center: return CGRectMake(x + (bw - is.width) / 2, y + (bh - is.height) / 2, is.width, is.height);
    case UIViewContentMode::Top: return CGRectMake(x + (bw - is.width) / 2, y, is.width, is.height);
    case UIViewContentMode::Bottom: return CGRectMake(x + (bw - is.width) / 2, y + bh - is.height, is.width, is.height);
    case UIViewContentMode::Left: return CGRectMake(x, y + (bh - is.height) / 2, is.width, is.height);
    case UIViewContentMode::Right: return CGRectMake(x + bw - is.width, y + (bh - is.height) / 2, is.width, is.height);
    case UIViewContentMode::TopLeft: return CGRectMake(x, y, is.width, is.height);
    case UIViewContentMode::TopRight: return CGRectMake(x + bw - is.width, y, is.width, is.height);
    case UIViewContentMode::BottomLeft: return CGRectMake(x, y + bh - is.height, is.width, is.height);
    case UIViewContentMode::BottomRight: return CGRectMake(x + bw - is.width, y + bh - is.height, is.width, is.height);
  }
  return b;
}

}  // namespace platform
