#include "caption.h"

#include <pango/pangocairo.h>

#include <cmath>

namespace gen {

namespace {

// The app draws its system font as "Helvetica" (fontconfig gives its metric twin); captions use the
// same face so a picture's lettering matches the labels around it.
constexpr const char* kFamily = "Helvetica";
constexpr double kSizeStep = 0.25;

// Pango's font maps belong to one thread; metrics unhinted so that measuring at one scale and
// drawing at another agree.
struct ThreadPango {
  PangoFontMap* map = pango_cairo_font_map_new();
  cairo_font_options_t* options = cairo_font_options_create();
  PangoContext* measuring = nullptr;  // at unit scale; drawing makes its own
  ThreadPango() {
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    measuring = newContext();
  }
  ~ThreadPango() {
    g_object_unref(measuring);
    g_object_unref(map);
    cairo_font_options_destroy(options);
  }
  PangoContext* newContext() const {
    PangoContext* c = pango_font_map_create_context(map);
    pango_cairo_context_set_font_options(c, options);
    return c;
  }
};

ThreadPango& pango() {
  thread_local ThreadPango p;
  return p;
}

PangoLayout* layoutFor(PangoContext* context, const std::string& text, double size, bool bold) {
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, kFamily);
  pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  return layout;
}

cv::Rect2d toRect(const PangoRectangle& r) {
  return {r.x / double(PANGO_SCALE), r.y / double(PANGO_SCALE), r.width / double(PANGO_SCALE),
          r.height / double(PANGO_SCALE)};
}

cv::Rect2d unite(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const double x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

TextExtents measureText(const std::string& text, double size, bool bold) {
  PangoLayout* layout = layoutFor(pango().measuring, text, size, bold);
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  g_object_unref(layout);
  return {toRect(ink), toRect(logical)};
}

cv::Rect2d captionExtent(const PlacedCaption& caption) {
  const TextExtents e = measureText(caption.text, caption.size, caption.bold);
  cv::Rect2d all = unite(e.ink, e.logical);
  all.x += caption.origin.x;
  all.y += caption.origin.y;
  return all;
}

std::optional<PlacedCaption> fitCaption(const std::string& text, cv::Rect2d box, CaptionFont font) {
  const cv::Rect2d room(box.x + kCaptionMargin, box.y + kCaptionMargin, box.width - 2 * kCaptionMargin,
                        box.height - 2 * kCaptionMargin);
  for (double size = font.size; size >= kCaptionMinSize - 1e-9; size -= kSizeStep) {
    const TextExtents e = measureText(text, size, font.bold);
    // Across: the ink centred. Down: the capitals' band centred, so captions side by side share a
    // baseline whether or not a letter hangs below it (the tail of a Q).
    const cv::Rect2d caps = measureText("H", size, font.bold).ink;
    PlacedCaption c{text, size, font.bold,
                    cv::Point2d(box.x + box.width / 2 - (e.ink.x + e.ink.width / 2),
                                box.y + box.height / 2 - (caps.y + caps.height / 2)),
                    box};
    cv::Rect2d all = unite(e.ink, e.logical);
    all.x += c.origin.x;
    all.y += c.origin.y;
    if (all.x >= room.x && all.y >= room.y && all.x + all.width <= room.x + room.width &&
        all.y + all.height <= room.y + room.height)
      return c;
  }
  return std::nullopt;
}

cv::Mat captionMask(const PlacedCaption& caption, cv::Size maskSize, double scale) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, maskSize.width, maskSize.height);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  cairo_translate(cr, caption.origin.x, caption.origin.y);
  PangoContext* context = pango().newContext();
  pango_cairo_update_context(cr, context);
  PangoLayout* layout = layoutFor(context, caption.text, caption.size, caption.bold);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  g_object_unref(context);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  cv::Mat mask = cv::Mat(maskSize, CV_8U, cairo_image_surface_get_data(surface), stride).clone();
  cairo_surface_destroy(surface);
  return mask;
}

}  // namespace gen
