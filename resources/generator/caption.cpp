#include "caption.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace gen {

namespace {

// The app draws its system font as Helvetica's metric twin, Liberation Sans, asked for by name;
// captions use the same face so a picture's lettering matches the labels around it.
constexpr const char* kFamily = "Liberation Sans,Helvetica";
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
  // Captions are one line, but should one ever wrap, Pango adds no hyphen of its own to it.
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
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
    const double x = font.left ? room.x - std::min(e.ink.x, e.logical.x)
                               : box.x + box.width / 2 - (e.ink.x + e.ink.width / 2);
    PlacedCaption c{text, size, font.bold, cv::Point2d(x, box.y + box.height / 2 - (caps.y + caps.height / 2)), box};
    cv::Rect2d all = unite(e.ink, e.logical);
    all.x += c.origin.x;
    all.y += c.origin.y;
    if (all.x >= room.x && all.y >= room.y && all.x + all.width <= room.x + room.width &&
        all.y + all.height <= room.y + room.height)
      return c;
  }
  return std::nullopt;
}

CaptionJournal& captionJournal() {
  static CaptionJournal journal;
  return journal;
}

// A line: writer, picture width and height, box x y w h, origin x y, size, bold, text; tab-separated,
// the text last so that it may hold anything but a line break.
bool saveCaptionJournal(const std::string& path) {
  CaptionJournal& journal = captionJournal();
  const std::lock_guard<std::mutex> hold(journal.lock);
  std::ofstream out(path, std::ios::trunc);
  out.precision(17);
  for (const auto& e : journal.drawn) {
    const PlacedCaption& c = e.caption;
    out << e.writer << '\t' << e.picture.width << '\t' << e.picture.height << '\t' << c.box.x << '\t' << c.box.y
        << '\t' << c.box.width << '\t' << c.box.height << '\t' << c.origin.x << '\t' << c.origin.y << '\t'
        << c.size << '\t' << int(c.bold) << '\t' << c.text << '\n';
  }
  return bool(out.flush());
}

std::optional<std::vector<CaptionJournal::Entry>> loadCaptionJournal(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<CaptionJournal::Entry> entries;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    CaptionJournal::Entry e;
    PlacedCaption& c = e.caption;
    int bold = 0;
    if (!std::getline(fields, e.writer, '\t') ||
        !(fields >> e.picture.width >> e.picture.height >> c.box.x >> c.box.y >> c.box.width >> c.box.height >>
          c.origin.x >> c.origin.y >> c.size >> bold) ||
        fields.get() != '\t' || !std::getline(fields, c.text) || c.text.empty())
      return std::nullopt;
    c.bold = bold != 0;
    entries.push_back(std::move(e));
  }
  return entries;
}

cv::Mat drawCaption(const std::string& text, cv::Rect2d box, CaptionFont font, cv::Size canvas, double scale,
                    PlacedCaption* placed) {
  if (text.empty()) return cv::Mat::zeros(canvas, CV_8U);  // a blank bar: nothing to letter or to check
  const auto fitted = fitCaption(text, box, font);
  {
    CaptionJournal& journal = captionJournal();
    const std::lock_guard<std::mutex> hold(journal.lock);
    if (!fitted) {
      journal.refused.push_back(text);
      return {};
    }
    journal.drawn.push_back({"", cv::Size(cvRound(canvas.width / scale), cvRound(canvas.height / scale)), *fitted});
  }
  if (placed) *placed = *fitted;
  return captionMask(*fitted, canvas, scale);
}

bool letter(cv::Mat& canvas, double scale, const std::string& text, cv::Rect2d box, CaptionFont font,
            cv::Scalar colour) {
  CV_Assert(canvas.type() == CV_8UC3 || canvas.type() == CV_8UC4);
  const cv::Mat mask = drawCaption(text, box, font, canvas.size(), scale);
  if (mask.empty()) return false;
  const bool alpha = canvas.channels() == 4;
  for (int y = 0; y < canvas.rows; ++y) {
    const uint8_t* m = mask.ptr<uint8_t>(y);
    uint8_t* p = canvas.ptr<uint8_t>(y);
    for (int x = 0; x < canvas.cols; ++x, p += canvas.channels()) {
      if (!m[x]) continue;
      // Straight alpha: the colour is laid over what is there as a painter would, weighted by the
      // opacity underneath, so letters on a clear ground keep their own colour at their edges.
      const double a = m[x] / 255.0 * (alpha ? colour[3] / 255.0 : 1.0);
      const double under = alpha ? p[3] / 255.0 : 1.0;
      const double out = a + under * (1 - a);
      for (int c = 0; c < 3; ++c)
        p[c] = cv::saturate_cast<uint8_t>((colour[c] * a + p[c] * under * (1 - a)) / std::max(out, 1e-6));
      if (alpha) p[3] = cv::saturate_cast<uint8_t>(out * 255);
    }
  }
  return true;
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
