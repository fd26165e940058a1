#include "app/editor/ImageEdit/CropGridView.h"

#include <cmath>
#include <mutex>

#include "platform/ui/nib.h"

using namespace platform;

namespace {
// White: the rim nearly opaque, the thirds fainter.
constexpr double kRimAlpha = 0.9, kThirdsAlpha = 0.45;
}  // namespace

CropGridView::CropGridView() {
  setBackgroundColor(UIColor::clearColor());
  setUserInteractionEnabled(false);
}

void CropGridView::registerNibClass() {
  static std::once_flag once;
  std::call_once(once, [] { UINib::registerViewClass("CropGridView", [] { return std::make_shared<CropGridView>(); }); });
}

void CropGridView::draw(cairo_t* cr, const CGRect& b) const {
  if (b.size.width <= 0 || b.size.height <= 0) return;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  // Only an upright placement has device pixel rows and columns to line up with; a turned or
  // skewed one keeps user space and a hairline of about one device pixel.
  const bool upright = m.xy == 0 && m.yx == 0 && m.xx > 0 && m.yy > 0;
  double x0 = b.origin.x, y0 = b.origin.y, x1 = x0 + b.size.width, y1 = y0 + b.size.height;
  double width = 1;
  if (upright) {
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    x0 = std::round(x0), y0 = std::round(y0), x1 = std::round(x1), y1 = std::round(y1);
    if (x1 - x0 < 2 || y1 - y0 < 2) return;
    cairo_save(cr);
    cairo_identity_matrix(cr);
  } else {
    double dx = 1, dy = 0;
    cairo_device_to_user_distance(cr, &dx, &dy);
    width = std::hypot(dx, dy);
    cairo_save(cr);
  }
  // Line centres half a pixel inside the cells they light.
  const double h = upright ? 0.5 : 0;
  auto snap = [&](double v) { return upright ? std::floor(v) + 0.5 : v; };
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_antialias(cr, upright ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
  // One path a kind, so crossings are not lit twice.
  cairo_new_path(cr);
  cairo_rectangle(cr, x0 + h, y0 + h, x1 - x0 - 2 * h, y1 - y0 - 2 * h);
  cairo_set_source_rgba(cr, 1, 1, 1, kRimAlpha);
  cairo_stroke(cr);
  cairo_new_path(cr);
  for (int k = 1; k <= 2; ++k) {
    const double x = snap(x0 + (x1 - x0) * k / 3), y = snap(y0 + (y1 - y0) * k / 3);
    cairo_move_to(cr, x, y0 + 2 * h);
    cairo_line_to(cr, x, y1 - 2 * h);
    cairo_move_to(cr, x0 + 2 * h, y);
    cairo_line_to(cr, x1 - 2 * h, y);
  }
  cairo_set_source_rgba(cr, 1, 1, 1, kThirdsAlpha);
  cairo_stroke(cr);
  cairo_restore(cr);
}
