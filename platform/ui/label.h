/*
 * Declares three views that keep their state in private fields and paint it through an overridden
 * const draw(). Callers change them through setters; the nib loader reaches their state by name
 * through applyNibProperty. The label also keeps a painted surface of its text between draws, so
 * its painting works on mutable state that the other two views do not have.
 */
#pragma once
// Views that show content: UILabel (text), UIImageView (a picture by content mode) and
// UIActivityIndicatorView (a spinner).
#include <cairo.h>

#include <mutex>
#include <string>

#include "platform/ui/view.h"

namespace platform {

// The std::mutex member makes a label neither copyable nor movable; the nib registry creates it
// with make_shared and it is passed around by pointer.
class UILabel : public UIView {
 public:
  UILabel();
  explicit UILabel(const CGRect& frame);
  ~UILabel() override;
  const char* className() const override { return "UILabel"; }

  const std::string& text() const { return text_; }
  void setText(const std::string& t);
  const UIFont& font() const { return font_; }
  void setFont(const UIFont& f);
  const UIColor& textColor() const { return textColor_; }
  void setTextColor(const UIColor& c);
  const UIColor& highlightedTextColor() const { return highlightedColor_; }
  void setHighlightedTextColor(const UIColor& c);
  bool highlighted() const { return highlighted_; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h);
  bool enabled() const { return enabled_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e);
  NSTextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(NSTextAlignment a);
  NSLineBreakMode lineBreakMode() const { return lineBreak_; }
  void setLineBreakMode(NSLineBreakMode m);
  // 0: as many lines as fit.
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int n);
  bool adjustsFontSizeToFitWidth() const { return adjusts_; }
  void setAdjustsFontSizeToFitWidth(bool a);
  double minimumFontSize() const { return minFontSize_; }
  void setMinimumFontSize(double s);
  double minimumScaleFactor() const { return minScale_; }
  void setMinimumScaleFactor(double s);
  const UIColor& shadowColor() const { return shadowColor_; }
  void setShadowColor(const UIColor& c);
  CGSize shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(CGSize s);

  // The font actually used in the current bounds (smaller when it adjusts to fit).
  UIFont fittedFont() const;
  CGSize sizeThatFits(CGSize size) const override;
  // The rectangle the text occupies, vertically centred in `bounds`.
  CGRect textRectForBounds(const CGRect& bounds, int numberOfLines) const;
  // The part of the text drawn in the current bounds (see textShownInRect): the text itself when
  // it is read in full.
  std::string shownText() const;
  void draw(cairo_t* cr, const CGRect& bounds) const override;
  void drawTextInRect(cairo_t* cr, const CGRect& rect) const;
  // The nib loader calls this for each entry of a node's "properties" and aborts the load when it
  // gets false. An override therefore has to return true for the keys it handles and pass the rest
  // to UIView::applyNibProperty, or common keys such as "alpha" would be refused.
  bool applyNibProperty(const std::string& key, const nlohmann::json& value, NibContext& ctx) override;

 protected:
  // Being empty, the override replaces whatever UIView does in this hook: a label runs no code
  // here when its bounds change.
  void boundsDidChange(const CGRect& old) override {}

 private:
  void invalidate();
  TextStyle style(const UIFont& f) const;
  TextStyle drawnStyle() const;
  CGRect drawnRect(const CGRect& rect) const;
  std::string text_;
  UIFont font_ = UIFont::systemFontOfSize(17);
  UIColor textColor_ = UIColor::blackColor();
  UIColor highlightedColor_;
  UIColor shadowColor_;
  CGSize shadowOffset_{0, -1};
  NSTextAlignment alignment_ = NSTextAlignmentLeft;
  NSLineBreakMode lineBreak_ = NSLineBreakByTruncatingTail;
  int lines_ = 1;
  bool adjusts_ = false, highlighted_ = false, enabled_ = true;
  double minFontSize_ = 0, minScale_ = 0;
  // The text painted once at a device scale and reused while nothing changes.
  mutable std::mutex cacheMutex_;
  // Mutable because draw() is const yet may have to fill the cache. Painting can run off the main
  // thread through CALayer::renderInContext, so surface, scale and size have to be read and
  // written under cacheMutex_ as one unit. cairo surfaces are reference counted by hand: code that
  // drops this pointer has to call cairo_surface_destroy.
  mutable cairo_surface_t* cache_ = nullptr;
  mutable double cacheScale_ = 0;
  mutable CGSize cacheSize_{};
};

class UIImageView : public UIView {
 public:
  UIImageView();
  explicit UIImageView(const CGRect& frame);
  // initWithImage: — the frame takes the image's size.
  explicit UIImageView(UIImagePtr image);
  const char* className() const override { return "UIImageView"; }

  UIImagePtr image() const { return image_; }
  void setImage(UIImagePtr image);
  UIImagePtr highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(UIImagePtr image);
  bool highlighted() const { return highlighted_; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h);

  CGSize sizeThatFits(CGSize size) const override;
  void draw(cairo_t* cr, const CGRect& bounds) const override;
  bool applyNibProperty(const std::string& key, const nlohmann::json& value, NibContext& ctx) override;

 private:
  UIImagePtr image_, highlightedImage_;
  bool highlighted_ = false;
};

enum class UIActivityIndicatorViewStyle { WhiteLarge = 0, White = 1, Gray = 2 };
inline constexpr UIActivityIndicatorViewStyle UIActivityIndicatorViewStyleWhiteLarge =
    UIActivityIndicatorViewStyle::WhiteLarge;
inline constexpr UIActivityIndicatorViewStyle UIActivityIndicatorViewStyleWhite = UIActivityIndicatorViewStyle::White;
inline constexpr UIActivityIndicatorViewStyle UIActivityIndicatorViewStyleGray = UIActivityIndicatorViewStyle::Gray;

class UIActivityIndicatorView : public UIView {
 public:
  // With its default argument this is also the default constructor, the one the nib registry uses,
  // so a spinner made from a nib is constructed with the White style.
  explicit UIActivityIndicatorView(UIActivityIndicatorViewStyle style = UIActivityIndicatorViewStyle::White);
  explicit UIActivityIndicatorView(const CGRect& frame);
  const char* className() const override { return "UIActivityIndicatorView"; }
  UIActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
  void setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle s);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool h);
  const UIColor& color() const { return color_; }
  // Asks for a repaint even when the colour is unchanged, since the old value is not compared.
  void setColor(const UIColor& c) { color_ = c; setNeedsDisplay(); }
  void draw(cairo_t* cr, const CGRect& bounds) const override;
  bool applyNibProperty(const std::string& key, const nlohmann::json& value, NibContext& ctx) override;

 private:
  // Has no initialiser here, so both constructors must set it; the CGRect one takes no style and
  // has to choose one.
  UIActivityIndicatorViewStyle style_;
  UIColor color_ = UIColor::whiteColor();
  bool animating_ = false, hidesWhenStopped_ = true;
  double startTime_ = 0;
};

}  // namespace platform
