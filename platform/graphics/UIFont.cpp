#include "platform/graphics/UIFont.h"

#include "platform/graphics/Context.h"
#include "platform/graphics/TextBoundaries.h"
#include "platform/foundation/Strings.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

namespace {

// One Pango context per thread (Pango's font maps are per thread), with metrics unhinted so that
// measuring and drawing agree at any scale.
struct ThreadPango {
  PangoFontMap* map = nullptr;
  PangoContext* context = nullptr;
  cairo_font_options_t* options = nullptr;
  ThreadPango() {
    map = pango_cairo_font_map_new();
    context = pango_font_map_create_context(map);
    options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
  }
  ~ThreadPango() {
    g_object_unref(context);
    g_object_unref(map);
    cairo_font_options_destroy(options);
  }
};

ThreadPango& pangoForThread() {
  thread_local ThreadPango p;
  return p;
}

std::string familyFor(const UIFont& f) {
  const std::string& n = f.fontName();
  // The phone's system font of the time is Helvetica.
  if (n == "System" || n == "System-Bold") return "Helvetica";
  std::string fam = n;
  auto dash = fam.find('-');
  if (dash != std::string::npos) fam = fam.substr(0, dash);
  return fam;
}

PangoFontDescription* describe(const UIFont& f) {
  PangoFontDescription* d = pango_font_description_new();
  // Helvetica's metric twin, Liberation Sans, is asked for by name first: left to fontconfig,
  // Helvetica becomes whichever look-alike is installed (printing packages bring their own), and
  // every text would measure differently from one machine to the next.
  const std::string family = familyFor(f);
  pango_font_description_set_family(d, family == "Helvetica" ? "Liberation Sans,Helvetica" : family.c_str());
  pango_font_description_set_weight(d, f.isBold() ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(d, std::max(1.0, f.pointSize()) * PANGO_SCALE);
  return d;
}

// The attributes every layout starts with: no hyphens of Pango's own. Pango (1.44 on) draws a
// hyphen where it wraps inside a word, a letter nobody typed, on screen and on saved photos alike.
PangoAttrList* baseAttributes() {
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
  return attrs;
}

// No line break inside a character. Pango 1.50 finds its line breaks by older character rules
// than the caret stops: it may offer one inside what is one character today (a lone regional
// indicator with a skin tone and a keycap mark, then a Hangul vowel), which its shaper made one
// cluster, and a line that must break there ends the process on one of Pango's assertions.
void keepCharactersWhole(PangoAttrList* attrs, std::string_view text) {
  const std::vector<std::size_t> stops = caretStops(text);
  std::size_t byte = 0;
  for (std::size_t k = 1; k < stops.size() && byte < text.size(); ++k) {
    const std::size_t units = stops[k] - stops[k - 1];
    const std::size_t bytes = utf8OffsetOfUTF16(text.substr(byte), units);
    // One code point (one or two units) has nothing to break inside.
    if (units > 2 || (units == 2 && bytes != 4)) {
      PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
      whole->start_index = static_cast<guint>(byte);
      whole->end_index = static_cast<guint>(byte + bytes);
      pango_attr_list_insert(attrs, whole);
    }
    byte += bytes;
  }
}

// Where the text's characters begin, in bytes, ascending, with the text's size last.
std::vector<std::size_t> characterBytes(std::string_view text) {
  const std::vector<std::size_t> stops = caretStops(text);
  std::vector<std::size_t> out{0};
  std::size_t byte = 0;
  for (std::size_t k = 1; k < stops.size() && byte < text.size(); ++k) {
    byte = std::min(text.size(), byte + utf8OffsetOfUTF16(text.substr(byte), stops[k] - stops[k - 1]));
    out.push_back(byte);
  }
  if (out.back() != text.size()) out.push_back(text.size());
  return out;
}

PangoLayout* makeLayout(PangoContext* ctx, std::string_view text, const TextStyle& style, CGFloat width, bool singleLine) {
  PangoLayout* layout = pango_layout_new(ctx);
  PangoAttrList* attrs = baseAttributes();
  if (width > 0) keepCharactersWhole(attrs, text);
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  PangoFontDescription* d = describe(style.font);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  if (width > 0) {
    pango_layout_set_width(layout, static_cast<int>(std::floor(width * PANGO_SCALE)));
    switch (style.lineBreakMode) {
      case NSLineBreakByCharWrapping: pango_layout_set_wrap(layout, PANGO_WRAP_CHAR); break;
      case NSLineBreakByTruncatingHead: pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_START); break;
      case NSLineBreakByTruncatingMiddle: pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE); break;
      case NSLineBreakByTruncatingTail: pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END); break;
      default: pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR); break;
    }
    bool truncating = style.lineBreakMode >= NSLineBreakByTruncatingHead;
    if (truncating) {
      // Truncating modes wrap by word and truncate the last line that fits.
      int lines = singleLine ? 1 : style.numberOfLines;
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      pango_layout_set_height(layout, lines > 0 ? -lines : -1);
      if (singleLine || lines == 1) pango_layout_set_single_paragraph_mode(layout, TRUE);
    }
  }
  switch (style.alignment) {
    case NSTextAlignmentCenter: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
    case NSTextAlignmentRight: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
    default: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
  }
  return layout;
}

struct LineBox {
  PangoLayoutLine* line;
  double x, y, width, height, baseline;  // user units
  double pangoY;                         // the top Pango gave the line
};

// The height of an empty line in `style`'s font, as the measuring context lays it out.
double emptyLineHeight(const TextStyle& style) {
  PangoLayout* layout = makeLayout(pangoForThread().context, "", style, 0, false);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return logical.height / double(PANGO_SCALE);
}

// The lines that fit `maxHeight` (at least one) and `maxLines`. With `style`, an empty line is
// as tall as the measuring context makes it, and the lines below move with it: on a context
// that draws scaled (a screen at two or three times), Pango 1.50 makes an empty line that many
// times too short, so a blank line between two paragraphs drew a third of a line high.
std::vector<LineBox> keptLines(PangoLayout* layout, CGFloat maxHeight, int maxLines, const TextStyle* style = nullptr) {
  std::vector<LineBox> out;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  double shift = 0, empty = -1;
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    LineBox b;
    b.line = pango_layout_iter_get_line_readonly(it);
    b.x = logical.x / double(PANGO_SCALE);
    b.pangoY = logical.y / double(PANGO_SCALE);
    b.y = b.pangoY + shift;
    b.width = logical.width / double(PANGO_SCALE);
    b.height = logical.height / double(PANGO_SCALE);
    b.baseline = pango_layout_iter_get_baseline(it) / double(PANGO_SCALE) + shift;
    if (style && b.line->length == 0 && b.height > 0) {
      if (empty < 0) empty = emptyLineHeight(*style);
      if (std::abs(b.height - empty) > 1e-3) {
        b.baseline = b.y + (b.baseline - b.y) * empty / b.height;
        shift += empty - b.height;
        b.height = empty;
      }
    }
    if (!out.empty()) {
      if (maxLines > 0 && static_cast<int>(out.size()) >= maxLines) break;
      if (maxHeight > 0 && b.y + b.height > maxHeight + 1e-6) break;
    }
    out.push_back(b);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return out;
}

CGSize extentOf(const std::vector<LineBox>& lines, bool empty) {
  if (empty || lines.empty()) return CGSizeZero;
  double w = 0;
  for (const auto& l : lines) w = std::max(w, l.width);
  double h = lines.back().y + lines.back().height - lines.front().y;
  return CGSizeMake(std::ceil(w - 1e-9), std::ceil(h - 1e-9));
}

}  // namespace

UIFont UIFont::systemFontOfSize(CGFloat size) { return UIFont("System", size, false); }
UIFont UIFont::boldSystemFontOfSize(CGFloat size) { return UIFont("System-Bold", size, true); }
UIFont UIFont::fontWithName(std::string_view name, CGFloat size) {
  std::string n(name.empty() ? "Helvetica" : name);
  bool bold = n.find("-Bold") != std::string::npos || n.find("Bold") == n.size() - 4;
  return UIFont(n, size, bold);
}

std::string UIFont::familyName() const { return familyFor(*this); }

std::string UIFont::pangoDescription() const {
  PangoFontDescription* d = describe(*this);
  char* s = pango_font_description_to_string(d);
  std::string out(s);
  g_free(s);
  pango_font_description_free(d);
  return out;
}

namespace {
void fontMetrics(const UIFont& f, double* ascent, double* descent, double* height) {
  ThreadPango& p = pangoForThread();
  PangoFontDescription* d = describe(f);
  PangoFontMetrics* m = pango_context_get_metrics(p.context, d, pango_language_from_string("en"));
  *ascent = pango_font_metrics_get_ascent(m) / double(PANGO_SCALE);
  *descent = pango_font_metrics_get_descent(m) / double(PANGO_SCALE);
  int h = pango_font_metrics_get_height(m);
  *height = h > 0 ? h / double(PANGO_SCALE) : *ascent + *descent;
  pango_font_metrics_unref(m);
  pango_font_description_free(d);
}
}  // namespace

CGFloat UIFont::lineHeight() const {
  double a, d, h;
  fontMetrics(*this, &a, &d, &h);
  return h;
}
CGFloat UIFont::ascender() const {
  double a, d, h;
  fontMetrics(*this, &a, &d, &h);
  return a;
}
CGFloat UIFont::descender() const {
  double a, d, h;
  fontMetrics(*this, &a, &d, &h);
  return -d;
}

CGSize measureText(std::string_view text, const TextStyle& style, CGSize constraint) {
  ThreadPango& p = pangoForThread();
  PangoLayout* layout = makeLayout(p.context, text, style, constraint.width, false);
  auto lines = keptLines(layout, constraint.height, style.numberOfLines);
  CGSize s = extentOf(lines, text.empty());
  g_object_unref(layout);
  return s;
}

namespace {

// The layout drawText draws: made on `cr`'s own context (its scale and the shared unhinted
// metrics) when there is one, on the thread's measuring context otherwise. Owns what it made.
class DrawnLayout {
 public:
  DrawnLayout(cairo_t* cr, std::string_view text, const TextStyle& style, CGFloat width) {
    if (cr) {
      ownContext_ = pango_cairo_create_context(cr);
      pango_cairo_context_set_font_options(ownContext_, pangoForThread().options);
    }
    layout_ = makeLayout(cr ? ownContext_ : pangoForThread().context, text, style, width, false);
  }
  ~DrawnLayout() {
    g_object_unref(layout_);
    if (ownContext_) g_object_unref(ownContext_);
  }
  DrawnLayout(const DrawnLayout&) = delete;
  DrawnLayout& operator=(const DrawnLayout&) = delete;
  PangoLayout* get() const { return layout_; }
  // Where drawText puts the layout's first line: its top at the rect's top.
  double top() const {
    PangoLayoutIter* it = pango_layout_get_iter(layout_);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    pango_layout_iter_free(it);
    return logical.y / double(PANGO_SCALE);
  }

 private:
  PangoContext* ownContext_ = nullptr;
  PangoLayout* layout_ = nullptr;
};

// The start of the character holding byte `index` (clamped to the text).
std::size_t characterStart(std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  while (index > 0 && index < text.size() && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) --index;
  return index;
}

// The index in `bytes` (characterBytes) of the character holding byte `index`.
std::size_t characterHolding(const std::vector<std::size_t>& bytes, std::size_t index) {
  return static_cast<std::size_t>(std::upper_bound(bytes.begin(), bytes.end(), index) - bytes.begin()) - 1;
}

// The left and right edges of one character on a line, in Pango units from the layout's left.
struct Reach {
  double left = std::numeric_limits<double>::infinity(), right = -std::numeric_limits<double>::infinity();
  bool empty() const { return right <= left; }
  void take(double from, double to) {
    left = std::min(left, from);
    right = std::max(right, to);
  }
};

// How far each character of `bytes` (characterBytes) reaches on line `l`: the advances of all its
// glyphs and their ink, together. Pango's own edges (the x ranges of a byte range, the place of
// an index) go by its shaper's clusters and its older character rules, and stop short inside
// what is one character today: a Hangul syllable after a leading jamo was shown half selected, a
// conjunct joined by a joiner and a keycap drawn past its base's advance likewise. A glyph that
// stands for several characters (a ligature) has its advance shared between them evenly, in its
// run's direction, and its ink given to each. Characters with nothing on the line stay empty.
std::vector<Reach> characterReaches(const LineBox& l, const std::vector<std::size_t>& bytes) {
  std::vector<Reach> out(bytes.size() > 1 ? bytes.size() - 1 : 0);
  double x = l.x * PANGO_SCALE;
  for (const GSList* r = l.line->runs; r; r = r->next) {
    const auto* run = static_cast<const PangoGlyphItem*>(r->data);
    const PangoItem* item = run->item;
    const PangoGlyphString* glyphs = run->glyphs;
    const bool rightToLeft = item->analysis.level % 2 == 1;
    std::vector<int> clusters(glyphs->log_clusters, glyphs->log_clusters + glyphs->num_glyphs);
    std::sort(clusters.begin(), clusters.end());
    clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
    for (int i = 0; i < glyphs->num_glyphs; ++i) {
      const PangoGlyphInfo& glyph = glyphs->glyphs[i];
      const double at = x, advance = glyph.geometry.width;
      x += advance;
      // The bytes of the glyph's cluster and the characters they are part of.
      const int cluster = glyphs->log_clusters[i];
      const auto next = std::upper_bound(clusters.begin(), clusters.end(), cluster);
      const auto begin = static_cast<std::size_t>(item->offset + cluster);
      const auto end = static_cast<std::size_t>(item->offset + (next == clusters.end() ? item->length : *next));
      const std::size_t first = characterHolding(bytes, begin);
      const auto last = std::min(out.size(), static_cast<std::size_t>(std::lower_bound(bytes.begin(), bytes.end(), end) - bytes.begin()));
      if (first >= last) continue;
      PangoRectangle ink{};
      if (item->analysis.font) pango_font_get_glyph_extents(item->analysis.font, glyph.glyph, &ink, nullptr);
      const double inkLeft = at + glyph.geometry.x_offset + ink.x;
      const std::size_t count = last - first;
      for (std::size_t k = 0; k < count; ++k) {
        const double slot = static_cast<double>(rightToLeft ? count - 1 - k : k);
        out[first + k].take(at + advance * slot / count, at + advance * (slot + 1) / count);
        if (ink.width > 0) out[first + k].take(inkLeft, inkLeft + ink.width);
      }
    }
  }
  return out;
}

}  // namespace

CGSize drawText(cairo_t* cr, std::string_view text, CGRect rect, const TextStyle& style, const UIColor& color,
                const std::vector<TextRun>& runs) {
  if (!cr || text.empty()) return CGSizeZero;
  rect = CGRectStandardize(rect);
  DrawnLayout drawn(cr, text, style, rect.size.width);
  PangoLayout* layout = drawn.get();
  if (!runs.empty()) {
    // The runs' colours go on top of what the layout was made with (no hyphens, no line break
    // inside a character), never in place of it.
    PangoAttrList* attrs = pango_attr_list_copy(pango_layout_get_attributes(layout));
    auto channel = [](CGFloat v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); };
    for (const auto& run : runs) {
      const std::size_t begin = std::min(run.begin, text.size()), end = std::min(run.end, text.size());
      if (begin >= end) continue;
      std::vector<PangoAttribute*> made = {
          pango_attr_foreground_new(channel(run.color.red()), channel(run.color.green()), channel(run.color.blue()))};
      if (run.underline) made.push_back(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      for (PangoAttribute* a : made) {
        a->start_index = static_cast<guint>(begin);
        a->end_index = static_cast<guint>(end);
        pango_attr_list_insert(attrs, a);
      }
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  auto lines = keptLines(layout, rect.size.height, style.numberOfLines, &style);
  cairo_save(cr);
  cairo_set_source_rgba(cr, color.red(), color.green(), color.blue(), color.alpha());
  double top = lines.empty() ? 0 : lines.front().y;
  for (const auto& l : lines) {
    cairo_move_to(cr, rect.origin.x + l.x, rect.origin.y + l.baseline - top);
    pango_cairo_show_layout_line(cr, l.line);
  }
  cairo_restore(cr);
  return extentOf(lines, false);
}

std::string textShownInRect(std::string_view text, CGSize size, const TextStyle& style) {
  if (text.empty()) return {};
  DrawnLayout drawn(nullptr, text, style, size.width);
  auto lines = keptLines(drawn.get(), size.height, style.numberOfLines, &style);
  const int all = pango_layout_get_line_count(drawn.get());
  std::string shown;
  std::size_t end = 0;
  for (const auto& l : lines) {
    bool cut = false;
    for (GSList* r = l.line->runs; r && !cut; r = r->next)
      cut = (static_cast<PangoGlyphItem*>(r->data)->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) != 0;
    const auto start = static_cast<std::size_t>(l.line->start_index);
    if (!cut) {
      end = std::min(text.size(), start + static_cast<std::size_t>(std::max(0, l.line->length)));
      continue;
    }
    // An ellipsized line: what precedes it, then its runs in order, the ellipsis standing for
    // the characters it hides.
    shown = std::string(text.substr(0, start));
    for (GSList* r = l.line->runs; r; r = r->next) {
      const PangoItem* item = static_cast<PangoGlyphItem*>(r->data)->item;
      if (item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS)
        shown += "\u2026";
      else
        shown += text.substr(static_cast<std::size_t>(item->offset), static_cast<std::size_t>(item->length));
    }
    return shown;
  }
  if (static_cast<int>(lines.size()) >= all) return std::string(text);
  return std::string(text.substr(0, end));
}

CGRect caretRectInText(std::string_view text, std::size_t index, const TextStyle& style, CGFloat width,
                       cairo_t* drawnOn) {
  DrawnLayout drawn(drawnOn, text, style, width);
  const int at = static_cast<int>(characterStart(text, index));
  PangoRectangle strong;
  pango_layout_get_cursor_pos(drawn.get(), at, &strong, nullptr);
  double y = strong.y / double(PANGO_SCALE), height = strong.height / double(PANGO_SCALE);
  // On the line as drawText places it.
  int lineNumber = 0, x = 0;
  pango_layout_index_to_line_x(drawn.get(), at, FALSE, &lineNumber, &x);
  const auto lines = keptLines(drawn.get(), 0, 0, &style);
  if (lineNumber >= 0 && static_cast<size_t>(lineNumber) < lines.size()) {
    const LineBox& line = lines[static_cast<size_t>(lineNumber)];
    y += line.y - line.pangoY;
    if (line.line->length == 0) height = line.height;
  }
  return CGRectMake(strong.x / double(PANGO_SCALE), y - drawn.top(), 0, height);
}

std::size_t textIndexAtPoint(std::string_view text, CGPoint point, const TextStyle& style, CGFloat width) {
  if (text.empty()) return 0;
  DrawnLayout drawn(nullptr, text, style, width);
  // Below the last line is the end of the text, above the first its start.
  PangoRectangle logical;
  pango_layout_get_extents(drawn.get(), nullptr, &logical);
  const double y = point.y + drawn.top();
  if (y >= (logical.y + logical.height) / double(PANGO_SCALE)) return text.size();
  if (y < logical.y / double(PANGO_SCALE)) return 0;
  int index = 0, trailing = 0;
  pango_layout_xy_to_index(drawn.get(), static_cast<int>(std::lround(point.x * PANGO_SCALE)),
                           static_cast<int>(std::lround((point.y + drawn.top()) * PANGO_SCALE)), &index, &trailing);
  // An ellipsis stands for the letters it hides, and Pango spreads them over its width: a tap on
  // it is the end of what it hides, where typing would go on after the last hidden letter.
  if (pango_layout_is_ellipsized(drawn.get())) {
    PangoLayoutIter* it = pango_layout_get_iter(drawn.get());
    do {
      const PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
      if (run && (run->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) && index >= run->item->offset &&
          index < run->item->offset + run->item->length) {
        index = run->item->offset + run->item->length;
        trailing = 0;
        break;
      }
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
  }
  std::size_t at = characterStart(text, static_cast<std::size_t>(std::max(0, index)));
  // `trailing` counts characters past `index`: the caret goes after them. Either way it stands
  // between whole characters (a tap on a joined emoji drawn as separate boxes lands before or
  // after all of it).
  for (; trailing > 0 && at < text.size(); --trailing) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  const std::size_t unit = utf16OffsetOfUTF8(text, at);
  const std::size_t stop = at > static_cast<std::size_t>(std::max(0, index)) ? caretStopAtOrAfter(text, unit)
                                                                             : caretStopAtOrBefore(text, unit);
  return utf8OffsetOfUTF16(text, stop);
}

CGRect characterRectInText(std::string_view text, std::size_t index, const TextStyle& style, CGFloat width,
                           cairo_t* drawnOn) {
  if (index >= text.size()) return caretRectInText(text, text.size(), style, width, drawnOn);
  DrawnLayout drawn(drawnOn, text, style, width);
  const std::vector<std::size_t> bytes = characterBytes(text);
  const std::size_t k = characterHolding(bytes, index);
  for (const LineBox& l : keptLines(drawn.get(), 0, 0, &style)) {
    const auto lineBegin = static_cast<std::size_t>(l.line->start_index);
    if (bytes[k] < lineBegin || bytes[k] >= lineBegin + static_cast<std::size_t>(std::max(0, l.line->length))) continue;
    const Reach reach = characterReaches(l, bytes)[k];
    if (reach.empty()) break;
    return CGRectMake(reach.left / PANGO_SCALE, l.y - drawn.top(), (reach.right - reach.left) / PANGO_SCALE, l.height);
  }
  // Nothing drawn for it (a line break): where the caret stands before it.
  return caretRectInText(text, bytes[k], style, width, drawnOn);
}

std::vector<CGRect> selectionRectsInText(std::string_view text, std::size_t begin, std::size_t end,
                                         const TextStyle& style, CGFloat width, cairo_t* drawnOn) {
  std::vector<CGRect> out;
  begin = std::min(begin, text.size());
  end = std::min(end, text.size());
  if (text.empty() || begin >= end) return out;
  DrawnLayout drawn(drawnOn, text, style, width);
  const double top = drawn.top();
  const std::vector<std::size_t> bytes = characterBytes(text);
  // Whole characters: a range that cuts one shows it all, as an edit of the range takes it all.
  const std::size_t first = characterHolding(bytes, begin);
  const auto last = static_cast<std::size_t>(std::lower_bound(bytes.begin(), bytes.end(), end) - bytes.begin());
  for (const LineBox& l : keptLines(drawn.get(), 0, 0, &style)) {
    const auto lineBegin = static_cast<std::size_t>(l.line->start_index);
    const std::size_t lineEnd = lineBegin + static_cast<std::size_t>(std::max(0, l.line->length));
    if (lineEnd <= bytes[first] || lineBegin >= bytes[last]) continue;
    const std::vector<Reach> reaches = characterReaches(l, bytes);
    std::vector<Reach> picked;
    for (std::size_t k = first; k < last; ++k)
      if (!reaches[k].empty()) picked.push_back(reaches[k]);
    std::sort(picked.begin(), picked.end(), [](const Reach& a, const Reach& b) { return a.left < b.left; });
    // Characters side by side make one rect; a stretch of the other direction between them
    // (bidirectional text) leaves a gap.
    std::vector<Reach> merged;
    for (const Reach& r : picked) {
      if (!merged.empty() && r.left <= merged.back().right + 0.5) merged.back().take(r.left, r.right);
      else merged.push_back(r);
    }
    for (const Reach& r : merged)
      out.push_back(CGRectMake(r.left / PANGO_SCALE, l.y - top, (r.right - r.left) / PANGO_SCALE, l.height));
  }
  return out;
}

bool wrapsInsideWord(std::string_view text, const TextStyle& style, CGFloat width) {
  if (text.empty() || width <= 0) return false;
  PangoLayout* layout = makeLayout(pangoForThread().context, text, style, width, false);
  int count = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &count);
  bool inside = false;
  for (GSList* l = pango_layout_get_lines_readonly(layout); l && !inside; l = l->next) {
    const auto* line = static_cast<const PangoLayoutLine*>(l->data);
    if (line->is_paragraph_start || line->start_index <= 0) continue;
    // A wrapped line begins where the text allows no line break: inside a word.
    const glong at = g_utf8_pointer_to_offset(text.data(), text.data() + line->start_index);
    inside = at < count && !attrs[at].is_line_break;
  }
  g_object_unref(layout);
  return inside;
}

CGSize drawText(CGContext& context, std::string_view text, CGRect rect, const TextStyle& style, const UIColor& color) {
  if (!context.cairo()) return CGSizeZero;
  context.beginDraw();
  cairo_save(context.cairo());
  cairo_set_operator(context.cairo(), CAIRO_OPERATOR_OVER);
  UIColor c = color.colorWithAlphaComponent(color.alpha() * context.state().alpha);
  CGSize s = drawText(context.cairo(), text, rect, style, c);
  cairo_restore(context.cairo());
  context.endDraw();
  return s;
}

CGSize sizeWithFont(std::string_view text, const UIFont& font) {
  TextStyle st;
  st.font = font;
  return measureText(text, st, CGSizeZero);
}

CGSize sizeWithFont(std::string_view text, const UIFont& font, CGSize constrainedToSize, NSLineBreakMode mode) {
  TextStyle st;
  st.font = font;
  st.lineBreakMode = mode;
  return measureText(text, st, constrainedToSize);
}

CGSize sizeWithFont(std::string_view text, const UIFont& font, CGFloat forWidth, NSLineBreakMode mode) {
  TextStyle st;
  st.font = font;
  st.lineBreakMode = mode;
  st.numberOfLines = 1;
  return measureText(text, st, CGSizeMake(forWidth, 0));
}

CGSize drawInRect(std::string_view text, CGRect rect, const UIFont& font, NSLineBreakMode mode, NSTextAlignment alignment) {
  auto c = UIGraphicsGetCurrentContext();
  if (!c) return CGSizeZero;
  TextStyle st;
  st.font = font;
  st.lineBreakMode = mode;
  st.alignment = alignment;
  return drawText(*c, text, rect, st, c->state().fill);
}

CGSize drawAtPoint(std::string_view text, CGPoint point, const UIFont& font) {
  auto c = UIGraphicsGetCurrentContext();
  if (!c) return CGSizeZero;
  TextStyle st;
  st.font = font;
  st.numberOfLines = 1;
  return drawText(*c, text, CGRectMake(point.x, point.y, 0, 0), st, c->state().fill);
}

}  // namespace platform

// Fontconfig keeps its configuration and pattern caches for the life of the process by design;
// the leak checker of the checked build is told so here, where fonts enter any program.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
