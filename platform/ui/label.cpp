/*
 * Draws text labels, image views and a spinning activity indicator, and sets their properties from
 * interface files. A change to a label drops its cached picture; the next upright draw fits the
 * font, places the text and paints it into an off-screen surface, which later draws copy.
 * Reporting the shown text and painting it use the same style and rectangle helpers, so the two
 * agree on layout. Image views and the indicator keep no such cache and paint from their current
 * state each time.
 */
#include "platform/ui/label.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/animation.h"
#include "platform/ui/draw_util.h"
#include "platform/ui/nib.h"

namespace platform {

// ---- UILabel ---------------------------------------------------------------------------

UILabel::UILabel() {
  // Labels made in code start with a white background, as on the phone.
  setBackgroundColor(UIColor::whiteColor());
  setUserInteractionEnabled(false);
}

UILabel::UILabel(const CGRect& frame) : UILabel() { setFrame(frame); }

UILabel::~UILabel() {
  if (cache_) cairo_surface_destroy(cache_);
}

// Every setter that alters the painted text must end here, since draw() cannot notice such a
// change itself. The lock keeps the surface from being destroyed while draw() is copying it.
void UILabel::invalidate() {
  std::lock_guard lock(cacheMutex_);
  if (cache_) cairo_surface_destroy(cache_);
  cache_ = nullptr;
  setNeedsDisplay();
}

void UILabel::setText(const std::string& t) {
  // Setting an equal value keeps the painted picture, so a caller may set the same text repeatedly
  // at little cost.
  if (t == text_) return;
  text_ = t;
  invalidate();
}
void UILabel::setFont(const UIFont& f) {
  if (f == font_) return;
  font_ = f;
  invalidate();
}
void UILabel::setTextColor(const UIColor& c) {
  if (c == textColor_) return;
  textColor_ = c;
  invalidate();
}
void UILabel::setHighlightedTextColor(const UIColor& c) {
  highlightedColor_ = c;
  invalidate();
}
void UILabel::setHighlighted(bool h) {
  if (h == highlighted_) return;
  highlighted_ = h;
  invalidate();
}
void UILabel::setEnabled(bool e) {
  if (e == enabled_) return;
  enabled_ = e;
  invalidate();
}
void UILabel::setTextAlignment(NSTextAlignment a) {
  if (a == alignment_) return;
  alignment_ = a;
  invalidate();
}
void UILabel::setLineBreakMode(NSLineBreakMode m) {
  if (m == lineBreak_) return;
  lineBreak_ = m;
  invalidate();
}
void UILabel::setNumberOfLines(int n) {
  if (n == lines_) return;
  // Negative counts become 0. Any count other than 1 is laid out as wrapped text.
  lines_ = std::max(0, n);
  invalidate();
}
void UILabel::setAdjustsFontSizeToFitWidth(bool a) {
  adjusts_ = a;
  invalidate();
}
void UILabel::setMinimumFontSize(double s) {
  minFontSize_ = s;
  invalidate();
}
void UILabel::setMinimumScaleFactor(double s) {
  minScale_ = s;
  invalidate();
}
void UILabel::setShadowColor(const UIColor& c) {
  shadowColor_ = c;
  invalidate();
}
void UILabel::setShadowOffset(CGSize s) {
  shadowOffset_ = s;
  invalidate();
}

TextStyle UILabel::style(const UIFont& f) const {
  TextStyle st;
  st.font = f;
  st.lineBreakMode = lineBreak_;
  st.alignment = alignment_;
  st.numberOfLines = lines_;
  return st;
}

UIFont UILabel::fittedFont() const {
  // Without shrinking, or with nothing to measure, the font is used as set.
  if (!adjusts_ || text_.empty()) return font_;
  double width = bounds().size.width;
  // A scale factor wins over a minimum size, and 4 points is the floor when neither is set. A 20
  // point font with a factor of 0.5 may shrink to 10.
  double minSize = minScale_ > 0 ? font_.pointSize() * minScale_ : (minFontSize_ > 0 ? minFontSize_ : 4);
  UIFont f = font_;
  // One line: shrink until it fits the width. Several lines: until it fits the height too.
  for (double size = font_.pointSize(); size >= minSize; size -= 0.5) {
    f = font_.fontWithSize(size);
    if (lines_ == 1) {
      if (sizeWithFont(text_, f).width <= width) return f;
    } else {
      TextStyle st = style(f);
      st.lineBreakMode = NSLineBreakByWordWrapping;
      // The height is left open here so that the wrapped text can measure taller than the bounds
      // and the size be rejected.
      CGSize s = measureText(text_, st, CGSizeMake(width, 0));
      if (s.height <= bounds().size.height) return f;
    }
  }
  // No size fitted, so the minimum is used and the text may still be too big for the label.
  return font_.fontWithSize(minSize);
}

CGSize UILabel::sizeThatFits(CGSize size) const {
  if (text_.empty()) return CGSizeZero;
  TextStyle st = style(font_);
  // A single line ignores the offered width and may come back wider. The font is the one set, not
  // the fitted one, so the answer is the size before any shrinking.
  if (lines_ == 1) return sizeWithFont(text_, font_);
  double w = size.width > 0 ? size.width : 0;
  st.lineBreakMode = NSLineBreakByWordWrapping;
  return measureText(text_, st, CGSizeMake(w, 0));
}

CGRect UILabel::textRectForBounds(const CGRect& b, int numberOfLines) const {
  UIFont f = fittedFont();
  TextStyle st = style(f);
  // The caller's line count replaces the label's own, while the font is still fitted by the
  // label's count and bounds.
  st.numberOfLines = numberOfLines;
  if (numberOfLines != 1) st.lineBreakMode = NSLineBreakByWordWrapping;
  CGSize s = measureText(text_, st, CGSizeMake(b.size.width, b.size.height));
  double h = std::min(s.height, b.size.height);
  // The block is centred vertically and rounded down to a whole point: 21 points of text in a
  // height of 50 start at 14, not 14.5. The full width is kept, leaving horizontal alignment to
  // the drawing.
  return CGRectMake(b.origin.x, b.origin.y + std::floor((b.size.height - h) / 2), b.size.width, h);
}

// Shared by drawTextInRect() and shownText(), so that text is cut in the same place in both.
TextStyle UILabel::drawnStyle() const {
  TextStyle st = style(fittedFont());
  // Truncating modes lay out one wrapped block; a label of several lines wraps words.
  if (lines_ != 1 && (lineBreak_ == NSLineBreakByTruncatingTail || lineBreak_ == NSLineBreakByTruncatingHead ||
                      lineBreak_ == NSLineBreakByTruncatingMiddle))
    st.lineBreakMode = NSLineBreakByWordWrapping;
  return st;
}

// Let the last line reach a little lower so descenders are not cut.
CGRect UILabel::drawnRect(const CGRect& rect) const {
  CGRect tr = textRectForBounds(rect, lines_);
  return CGRectMake(tr.origin.x, tr.origin.y, tr.size.width, tr.size.height + 1);
}

std::string UILabel::shownText() const {
  // Text without any area to stand in is not shown; draw() gives up under the same conditions.
  if (text_.empty() || bounds().size.width <= 0 || bounds().size.height <= 0) return {};
  return textShownInRect(text_, drawnRect(bounds()).size, drawnStyle());
}

void UILabel::drawTextInRect(cairo_t* cr, const CGRect& rect) const {
  if (text_.empty()) return;
  TextStyle st = drawnStyle();
  // A clear highlighted colour counts as not set, so the normal colour stays in use.
  UIColor color = highlighted_ && !highlightedColor_.isClear() ? highlightedColor_ : textColor_;
  // A disabled label halves the opacity it has, 0.8 becoming 0.4. The shadow colour is not dimmed.
  if (!enabled_) color = color.colorWithAlphaComponent(color.alpha() * 0.5);
  CGRect drawRect = drawnRect(rect);
  // Painted before the text so that it lies underneath.
  if (!shadowColor_.isClear()) {
    drawText(cr, text_, CGRectOffset(drawRect, shadowOffset_.width, shadowOffset_.height), st, shadowColor_);
  }
  drawText(cr, text_, drawRect, st, color);
}

void UILabel::draw(cairo_t* cr, const CGRect& b) const {
  if (text_.empty() || b.size.width <= 0 || b.size.height <= 0) return;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  // The cache is an upright bitmap, so rotated or skewed text is drawn directly instead of being
  // resampled from it.
  bool axisAligned = m.xy == 0 && m.yx == 0;
  // The square root of the determinant is the device scale: 2 across and 2 down give a determinant
  // of 4 and a scale of 2. A collapsed matrix gives 0, which could not be divided by below.
  double scale = std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
  if (!axisAligned || scale <= 0) {
    drawTextInRect(cr, b);
    return;
  }
  // Paint the text once per device scale and size, then reuse it (labels rarely change
  // while the screen redraws).
  std::lock_guard lock(cacheMutex_);
  // Only scale and size are compared here. Text, font and colours rely on invalidate() having
  // dropped the surface.
  if (!cache_ || cacheScale_ != scale || cacheSize_ != b.size) {
    if (cache_) cairo_surface_destroy(cache_);
    // Rounded up so that a partly covered last pixel is kept: 33.3 points at scale 1 need 34
    // pixels. At least one pixel keeps tiny labels valid.
    int w = std::max(1, static_cast<int>(std::ceil(b.size.width * scale)));
    int h = std::max(1, static_cast<int>(std::ceil(b.size.height * scale)));
    cache_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* c = cairo_create(cache_);
    cairo_scale(c, scale, scale);
    // Painted at the origin, with the real position applied only when copying, so a label that
    // merely moves keeps its cache.
    drawTextInRect(c, CGRectMake(0, 0, b.size.width, b.size.height));
    cairo_destroy(c);
    cairo_surface_flush(cache_);
    cacheScale_ = scale;
    cacheSize_ = b.size;
  }
  cairo_save(cr);
  cairo_translate(cr, b.origin.x, b.origin.y);
  // Cancels the device scale so that one cache pixel covers one device pixel. With the nearest
  // filter the text is copied without being smoothed a second time.
  cairo_scale(cr, 1 / scale, 1 / scale);
  cairo_set_source_surface(cr, cache_, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
}

// Values go through the public setters and so get the same clamping and invalidation as calls from
// code. Keys not known here are left to UIView.
bool UILabel::applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) {
  if (key == "text") setText(ctx.string(key, v));
  else if (key == "font") setFont(ctx.font(key, v));
  else if (key == "textColor") setTextColor(ctx.color(key, v));
  else if (key == "highlightedTextColor") setHighlightedTextColor(ctx.color(key, v));
  else if (key == "textAlignment") setTextAlignment(ctx.alignment(key, v));
  else if (key == "numberOfLines") setNumberOfLines(static_cast<int>(ctx.number(key, v)));
  else if (key == "adjustsFontSizeToFitWidth") setAdjustsFontSizeToFitWidth(ctx.boolean(key, v));
  else if (key == "minimumFontSize") setMinimumFontSize(ctx.number(key, v));
  else if (key == "shadowColor") setShadowColor(ctx.color(key, v));
  else if (key == "shadowOffset") setShadowOffset(ctx.size(key, v));
  else if (key == "enabled") setEnabled(ctx.boolean(key, v));
  else return UIView::applyNibProperty(key, v, ctx);
  return true;
}

// ---- UIImageView ----------------------------------------------------------------------------

UIImageView::UIImageView() { setUserInteractionEnabled(false); }

UIImageView::UIImageView(const CGRect& frame) : UIImageView() { setFrame(frame); }

UIImageView::UIImageView(UIImagePtr image) : UIImageView() {
  // The size must be read before the move below empties `image`. A null image leaves the frame as
  // it was.
  if (image) setFrame(CGRectMake(0, 0, image->size().width, image->size().height));
  image_ = std::move(image);
}

void UIImageView::setImage(UIImagePtr image) {
  // Compares pointers, not pixels: an equal picture in another object still causes a redraw.
  if (image == image_) return;
  image_ = std::move(image);
  setNeedsDisplay();
}

void UIImageView::setHighlightedImage(UIImagePtr image) {
  highlightedImage_ = std::move(image);
  setNeedsDisplay();
}

void UIImageView::setHighlighted(bool h) {
  if (h == highlighted_) return;
  highlighted_ = h;
  setNeedsDisplay();
}

CGSize UIImageView::sizeThatFits(CGSize) const { return image_ ? image_->size() : CGSizeZero; }

void UIImageView::draw(cairo_t* cr, const CGRect& b) const {
  // A highlighted view without a highlighted image goes on showing the normal one.
  const UIImagePtr& img = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
  if (!img) return;
  // A resizable image fills the whole bounds whatever the content mode; others are placed by the
  // mode.
  CGRect r = img->isResizable() ? b : contentRect(contentMode(), img->size(), b);
  paintImage(cr, *img, r);
}

bool UIImageView::applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) {
  if (key == "image") setImage(ctx.image(key, v));
  else if (key == "highlightedImage") setHighlightedImage(ctx.image(key, v));
  else if (key == "highlighted") setHighlighted(ctx.boolean(key, v));
  else return UIView::applyNibProperty(key, v, ctx);
  return true;
}

// ---- UIActivityIndicatorView ------------------------------------------------------------------

UIActivityIndicatorView::UIActivityIndicatorView(UIActivityIndicatorViewStyle style) : style_(style) {
  double side = style == UIActivityIndicatorViewStyle::WhiteLarge ? 37 : 20;
  setFrame(CGRectMake(0, 0, side, side));
  setBackgroundColor(UIColor::clearColor());
  setUserInteractionEnabled(false);
  setActivityIndicatorViewStyle(style);
  // Starts hidden, as nothing is animating yet; startAnimating() shows it.
  setHidden(true);
}

UIActivityIndicatorView::UIActivityIndicatorView(const CGRect& frame)
    : UIActivityIndicatorView(UIActivityIndicatorViewStyle::White) {
  setFrame(frame);
}

void UIActivityIndicatorView::setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle s) {
  style_ = s;
  // The style resets the colour, so a custom colour must be set after it. The frame keeps its size
  // even when the style changes to the large one.
  color_ = s == UIActivityIndicatorViewStyle::Gray ? UIColor::grayColor() : UIColor::whiteColor();
  setNeedsDisplay();
}

void UIActivityIndicatorView::startAnimating() {
  // A second start is ignored, so the bright spoke does not jump back to the top.
  if (animating_) return;
  animating_ = true;
  startTime_ = UIAnimator::shared().now();
  setHidden(false);
  setNeedsDisplay();
}

void UIActivityIndicatorView::stopAnimating() {
  if (!animating_) return;
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
  setNeedsDisplay();
}

void UIActivityIndicatorView::setHidesWhenStopped(bool h) {
  hidesWhenStopped_ = h;
  // Takes effect at once on a stopped indicator: passing false reveals it, even if it was never
  // started.
  if (!animating_) setHidden(h);
}

void UIActivityIndicatorView::draw(cairo_t* cr, const CGRect& b) const {
  // Twelve spokes; the bright one steps round once a second while animating.
  double now = UIAnimator::shared().now();
  // Half a second after the start, 0.5 * 12 gives spoke 6; after 1.25 s, 15 wraps to spoke 3. A
  // stopped indicator rests on spoke 0.
  int lead = animating_ ? static_cast<int>(std::floor((now - startTime_) * 12)) % 12 : 0;
  // Announces when the picture next changes, one spoke later. Nothing else here asks for further
  // frames while it spins.
  if (animating_) UIAnimator::shared().noteTransition(now + 1.0 / 12);
  double cx = b.origin.x + b.size.width / 2, cy = b.origin.y + b.size.height / 2;
  double r = std::min(b.size.width, b.size.height) / 2;
  cairo_save(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, std::max(1.5, r / 5));
  for (int i = 0; i < 12; ++i) {
    // Spokes are 30 degrees apart. The quarter turn taken off puts spoke 0 at the top, and with y
    // pointing down they run clockwise.
    double a = i * M_PI / 6 - M_PI / 2;
    // How many steps ago this spoke was the bright one. Adding 12 keeps it from going negative:
    // lead 2 and spoke 5 give 9.
    int age = (lead - i + 12) % 12;
    // The bright spoke has full opacity and the rest fade with age: age 9 gives about 0.36, and
    // the oldest, 11, about 0.22.
    double alpha = 1.0 - age / 12.0 * 0.85;
    cairo_set_source_rgba(cr, color_.red(), color_.green(), color_.blue(), color_.alpha() * alpha);
    cairo_move_to(cr, cx + std::cos(a) * r * 0.5, cy + std::sin(a) * r * 0.5);
    cairo_line_to(cr, cx + std::cos(a) * r * 0.92, cy + std::sin(a) * r * 0.92);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

bool UIActivityIndicatorView::applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) {
  // Keys arrive one call at a time, so their order matters: a style applied after a colour
  // replaces that colour.
  if (key == "style") {
    std::string s = ctx.string(key, v);
    if (s == "whiteLarge") setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle::WhiteLarge);
    else if (s == "white") setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle::White);
    else if (s == "gray") setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle::Gray);
    else ctx.fail(key, "unknown style \"" + s + "\"");
  } else if (key == "animating") {
    // False does nothing to an indicator that was never started, so it stays as hidden as it was.
    if (ctx.boolean(key, v)) startAnimating(); else stopAnimating();
  } else if (key == "hidesWhenStopped") {
    setHidesWhenStopped(ctx.boolean(key, v));
  } else if (key == "color") {
    setColor(ctx.color(key, v));
  } else {
    return UIView::applyNibProperty(key, v, ctx);
  }
  return true;
}

}  // namespace platform
