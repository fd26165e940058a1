#pragma once
// How Pango lays a text out in lines at a width, asked by the test itself: the font the product
// names (UIFont::pangoDescription), wrapping by word (a word wider than the width between its
// letters), unhinted metrics, and no hyphen of Pango's own. Tests compare what the product draws
// with it; it shares no code with the product's text drawing.
#include <pango/pangocairo.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/UIFont.h"

namespace texttest {

struct LineExtent {
  std::size_t begin, end;  // bytes of the text
  double width;            // what is drawn for the line, in points
};

// The test's own font map and context, made once a thread: a font map made afresh loads every
// font it meets again, which made a test measuring at each key spend its time there.
struct TestPango {
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  TestPango() {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
  }
  ~TestPango() {
    g_object_unref(context);
    g_object_unref(map);
  }
  TestPango(const TestPango&) = delete;
  TestPango& operator=(const TestPango&) = delete;
};

inline std::vector<LineExtent> textLines(std::string_view text, const platform::UIFont& font, double width) {
  std::vector<LineExtent> out;
  if (text.empty()) return out;
  thread_local TestPango pango;
  PangoLayout* layout = pango_layout_new(pango.context);
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  PangoFontDescription* d = pango_font_description_from_string(font.pangoDescription().c_str());
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  pango_layout_set_width(layout, static_cast<int>(std::floor(width * PANGO_SCALE)));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
    auto* line = static_cast<PangoLayoutLine*>(l->data);
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    const auto begin = static_cast<std::size_t>(line->start_index);
    out.push_back({begin, begin + static_cast<std::size_t>(line->length), logical.width / double(PANGO_SCALE)});
  }
  g_object_unref(layout);
  return out;
}

}  // namespace texttest
