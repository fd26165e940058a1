/*
 * Turns touches into control events and draws the button, slider, switch and page dots with Cairo.
 * The base class follows one touch at a time: it runs the tracking hooks, updates the highlight,
 * then calls the registered actions whose event masks match. A real change of enabled, selected or
 * highlighted ends in stateDidChange, from which a button reloads its image and title for the new
 * state mask. Values set from code only store and redraw; the value-changed event is sent from the
 * tracking hooks. Nib properties are tried on the most derived class first and passed down when
 * the key is unknown there.
 */
#include "platform/ui/control.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/draw_util.h"
#include "platform/ui/nib.h"

namespace platform {

// ---- UIControl ---------------------------------------------------------------------------

unsigned UIControl::state() const {
  // The flags combine freely: a selected control under a finger gives Highlighted | Selected, and
  // that whole mask is the key for per-state lookups.
  unsigned s = UIControlStateNormal;
  if (highlighted_) s |= UIControlStateHighlighted;
  if (!enabled_) s |= UIControlStateDisabled;
  if (selected_) s |= UIControlStateSelected;
  return s;
}

// Disabling also drops the highlight, writing the field directly so that stateDidChange runs once,
// with both flags already final. Enabling again does not bring the highlight back.
void UIControl::setEnabled(bool e) {
  if (e == enabled_) return;
  enabled_ = e;
  if (!e) highlighted_ = false;
  stateDidChange();
}

// The early return matters to subclasses: stateDidChange means the state really changed, so
// setting the same value twice costs no relayout or redraw.
void UIControl::setSelected(bool s) {
  if (s == selected_) return;
  selected_ = s;
  stateDidChange();
}

void UIControl::setHighlighted(bool h) {
  if (h == highlighted_) return;
  highlighted_ = h;
  stateDidChange();
}

void UIControl::addTargetAction(const void* target, Action action, unsigned events) {
  // An empty std::function would throw when called, so it is refused here and the send loop need
  // not test for it. A zero mask could not match an event.
  if (!action || events == 0) return;
  // Entries are not merged: adding the same target and action twice makes the action run twice for
  // one event.
  targets_.push_back({target, std::move(action), events});
}

// Clears event bits rather than whole entries. An entry for TouchDown | TouchUpInside with
// TouchDown removed still answers TouchUpInside; it is erased only when no bit is left.
void UIControl::removeTarget(const void* target, unsigned events) {
  for (auto& e : targets_)
    if (target == nullptr || e.target == target) e.events &= ~events;
  std::erase_if(targets_, [](auto& e) { return e.events == 0; });
}

bool UIControl::hasActionsForControlEvents(unsigned events) const {
  // One shared bit is enough; the entry need not cover the whole mask asked for.
  return std::any_of(targets_.begin(), targets_.end(), [&](auto& e) { return (e.events & events) != 0; });
}

// Runs matching actions in the order they were added. An entry runs once per call however many
// bits it shares with `events`, so a double tap's TouchDown | TouchDownRepeat reaches an action
// registered for both only once.
void UIControl::sendActionsForControlEvents(unsigned events) {
  // An action may remove the control (or its targets): keep both alive for the round.
  auto keep = sharedFromThis();
  // Iterating over a copy lets an action add or remove targets without invalidating the loop. Such
  // changes count from the next send: an entry removed during this round still runs in it.
  auto copy = targets_;
  for (auto& e : copy)
    if (e.events & events) e.action(this);
}

bool UIControl::insideSlop(CGPoint p) const {
  // The negative inset grows the rectangle. For a control 100 points wide and a slop of 70, a
  // finger at x = 160 still counts as inside and one at x = 175 does not.
  return CGRectContainsPoint(CGRectInset(bounds(), -kTouchSlop, -kTouchSlop), p);
}

std::shared_ptr<UIView> UIControl::hitTest(CGPoint p, UIEvent* event) {
  // A disabled control lets touches through to what is behind it.
  if (!enabled_) return nullptr;
  return UIView::hitTest(p, event);
}

// Takes one touch from the set and holds on to it; further touches are ignored while tracking is
// on. The begin hook runs before the highlight and the touch-down event, so a slider that jumps to
// the finger reports value-changed ahead of TouchDown.
void UIControl::touchesBegan(const UITouchSet& touches, UIEvent* event) {
  auto t = touches.anyObject();
  if (!t || !enabled_ || tracking_) return;
  auto keep = sharedFromThis();
  trackingTouch_ = t;
  // A hook that returns false turns off the later tracking hooks only. The touch is still
  // remembered, so highlight and drag or release events go on.
  tracking_ = beginTrackingWithTouch(t.get(), event);
  touchInside_ = true;
  setHighlighted(true);
  // From the second tap on, both bits go out in a single send, so listeners for plain TouchDown
  // hear repeated taps too.
  sendActionsForControlEvents(t->tapCount() > 1 ? (UIControlEventTouchDown | UIControlEventTouchDownRepeat)
                                                : UIControlEventTouchDown);
}

// Compares the finger's place with the previous one: crossing the slop border sends enter or exit
// first, then the inside or outside drag event follows for the same move. The highlight follows
// the finger, so leaving the slop area releases the look and coming back presses it again.
void UIControl::touchesMoved(const UITouchSet& touches, UIEvent* event) {
  auto t = trackingTouch_.lock();
  if (!t || std::find(touches.begin(), touches.end(), t) == touches.end()) return;
  // Several sends follow, and an action in an earlier one may drop the last outside reference to
  // this control; the local reference keeps it alive until the method returns.
  auto keep = sharedFromThis();
  bool inside = insideSlop(t->locationInView(this));
  bool was = touchInside_;
  touchInside_ = inside;
  setHighlighted(inside);
  if (tracking_) tracking_ = continueTrackingWithTouch(t.get(), event);
  if (inside && !was) sendActionsForControlEvents(UIControlEventTouchDragEnter);
  if (!inside && was) sendActionsForControlEvents(UIControlEventTouchDragExit);
  sendActionsForControlEvents(inside ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside);
}

// Finishes the touch in a fixed order: end hook, tracking state cleared, highlight off, then the
// release event. A switch therefore reports value-changed before TouchUpInside, and a release
// action already sees isTracking() false and the control unhighlighted.
void UIControl::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  auto t = trackingTouch_.lock();
  if (!t || std::find(touches.begin(), touches.end(), t) == touches.end()) return;
  auto keep = sharedFromThis();
  bool inside = insideSlop(t->locationInView(this));
  touchInside_ = inside;
  if (tracking_) endTrackingWithTouch(t.get(), event);
  tracking_ = false;
  trackingTouch_.reset();
  setHighlighted(false);
  sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside);
}

// The cancel hook takes the place of the end hook, and TouchCancel the place of the release
// events, so nothing that acts on a release is triggered.
void UIControl::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
  auto t = trackingTouch_.lock();
  if (!t) return;
  auto keep = sharedFromThis();
  if (tracking_) cancelTrackingWithEvent(event);
  tracking_ = false;
  trackingTouch_.reset();
  setHighlighted(false);
  sendActionsForControlEvents(UIControlEventTouchCancel);
}

bool UIControl::applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) {
  // Goes through the setters, so a loaded control gets the same stateDidChange refresh as one
  // changed in code.
  if (key == "enabled") setEnabled(ctx.boolean(key, v));
  else if (key == "selected") setSelected(ctx.boolean(key, v));
  else if (key == "highlighted") setHighlighted(ctx.boolean(key, v));
  else return UIView::applyNibProperty(key, v, ctx);
  return true;
}

// ---- UIButton ----------------------------------------------------------------------------------

UIButton::UIButton() {
  setBackgroundColor(UIColor::clearColor());
  imageView_ = std::make_shared<UIImageView>();
  imageView_->setContentMode(UIViewContentMode::Center);
  imageView_->setBackgroundColor(UIColor::clearColor());
  titleLabel_ = std::make_shared<UILabel>();
  titleLabel_->setBackgroundColor(UIColor::clearColor());
  titleLabel_->setTextAlignment(NSTextAlignmentCenter);
  titleLabel_->setFont(UIFont::boldSystemFontOfSize(15));
  titleColors_[UIControlStateNormal] = UIColor::whiteColor();
  // The image view is added first, so the title lies in front where the two overlap.
  addSubview(imageView_);
  addSubview(titleLabel_);
}

UIButton::UIButton(const CGRect& frame) : UIButton() { setFrame(frame); }

// The colours go straight into the maps, with no refresh each; the single refreshContent at the
// end hands the finished set to the label.
std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
  auto b = std::make_shared<UIButton>();
  b->type_ = type;
  if (type == UIButtonType::RoundedRect) {
    b->setBackgroundColor(UIColor::whiteColor());
    b->layer()->setCornerRadius(8);
    b->layer()->setBorderWidth(1);
    b->layer()->setBorderColor(UIColor::colorWithWhite(0.6, 1));
    b->titleColors_[UIControlStateNormal] = UIColor::colorWithRed(0.2, 0.3, 0.5, 1);
    b->titleColors_[UIControlStateHighlighted] = UIColor::whiteColor();
  } else if (type == UIButtonType::DetailDisclosure || type == UIButtonType::InfoLight ||
             type == UIButtonType::InfoDark || type == UIButtonType::ContactAdd) {
    b->setFrame(CGRectMake(0, 0, 29, 31));
  }
  b->refreshContent();
  return b;
}

namespace {
// Returns a pointer into the map, or null when neither the exact mask nor the normal state has an
// entry. It is valid only until that entry is erased, so callers use or copy it at once. With
// entries for Normal and Highlighted, asking for Highlighted | Selected yields the Normal one:
// single bits are not tried.
template <class T>
const T* lookupState(const std::map<unsigned, T>& m, unsigned state) {
  auto it = m.find(state);
  if (it != m.end()) return &it->second;
  // Anything not set falls back to the normal state (highlighted-and-selected included).
  it = m.find(UIControlStateNormal);
  return it == m.end() ? nullptr : &it->second;
}
}  // namespace

// A null image removes the entry instead of storing it, so that state falls back to the normal
// picture again.
void UIButton::setImage(UIImagePtr image, unsigned state) {
  if (image)
    images_[state] = std::move(image);
  else
    images_.erase(state);
  refreshContent();
}

UIImagePtr UIButton::imageForState(unsigned state) const {
  auto* p = lookupState(images_, state);
  return p ? *p : nullptr;
}

void UIButton::setBackgroundImage(UIImagePtr image, unsigned state) {
  if (image)
    backgrounds_[state] = std::move(image);
  else
    backgrounds_.erase(state);
  refreshContent();
}

UIImagePtr UIButton::backgroundImageForState(unsigned state) const {
  auto* p = lookupState(backgrounds_, state);
  return p ? *p : nullptr;
}

void UIButton::setTitle(const std::string& title, unsigned state) {
  // An empty title is stored like any other, so it blanks the button in that state rather than
  // falling back to the normal title.
  titles_[state] = title;
  refreshContent();
}

std::string UIButton::titleForState(unsigned state) const {
  auto* p = lookupState(titles_, state);
  return p ? *p : std::string();
}

void UIButton::setTitleColor(const UIColor& color, unsigned state) {
  titleColors_[state] = color;
  refreshContent();
}

UIColor UIButton::titleColorForState(unsigned state) const {
  auto* p = lookupState(titleColors_, state);
  // White is the last resort, when not even the normal state has a colour.
  return p ? *p : UIColor::whiteColor();
}

void UIButton::stateDidChange() {
  refreshContent();
  UIControl::stateDidChange();
}

// Copies the content for the current state mask into the two subviews. It runs after a state
// change and after the image, background, title and title colour setters, so what was set on the
// subviews directly for these properties is overwritten here.
void UIButton::refreshContent() {
  unsigned s = state();
  imageView_->setImage(imageForState(s));
  titleLabel_->setText(titleForState(s));
  titleLabel_->setTextColor(titleColorForState(s));
  auto* shadow = lookupState(shadowColors_, s);
  // A clear colour is set explicitly so that a shadow from the previous state does not linger.
  titleLabel_->setShadowColor(shadow ? *shadow : UIColor::clearColor());
  // Dim a disabled image, and darken a highlighted one that has no picture of its own.
  bool ownHighlight = images_.count(s) != 0;
  double alpha = 1.0;
  // The count tests the exact mask, without the fallback: a disabled button showing its normal
  // picture is dimmed to half, while one with a picture registered for this very state shows it at
  // full strength.
  if (!isEnabled() && adjustDisabled_ && !images_.count(s)) alpha = 0.5;
  imageView_->setAlpha(alpha);
  (void)ownHighlight;
  // Another state may bring an image or title of another size, so the subviews must be placed
  // again as well as redrawn.
  setNeedsLayout();
  setNeedsDisplay();
}

// Centres image and title side by side, as one row, in the bounds less the content insets. With
// 100 points of width, a 20 point image and a 50 point title, the row is 70 wide: the image starts
// at 15 and the title at 35.
void UIButton::layoutSubviews() {
  CGRect content = UIEdgeInsetsInsetRect(bounds(), contentInsets_);
  UIImagePtr img = imageView_->image();
  std::string title = titleLabel_->text();
  CGSize is = img ? img->size() : CGSizeZero;
  // An image larger than the button is scaled down to fit.
  if (is.width > content.size.width || is.height > content.size.height) {
    // One factor for both axes keeps the proportions: a 200 x 40 image in 100 x 40 gets min(0.5,
    // 1) = 0.5 and becomes 100 x 20. The lower limit of 1 prevents a division by zero for an image
    // with an empty side.
    double s = std::min(content.size.width / std::max(1.0, is.width), content.size.height / std::max(1.0, is.height));
    is = CGSizeMake(is.width * s, is.height * s);
    imageView_->setContentMode(UIViewContentMode::ScaleAspectFit);
  } else {
    imageView_->setContentMode(UIViewContentMode::Center);
  }
  CGSize ts = title.empty() ? CGSizeZero : sizeWithFont(title, titleLabel_->font());
  // The image takes its width first and the title gets at most what remains, down to zero, so the
  // row stays within the content width.
  ts.width = std::min(ts.width, std::max(0.0, content.size.width - is.width));
  double total = is.width + ts.width;
  double x = content.origin.x + (content.size.width - total) / 2;
  double cy = content.origin.y + content.size.height / 2;
  // Image and title insets apply after the row is centred, so they move or shrink one part without
  // shifting the other. A left inset of 10 with a right inset of -10 moves the part by 10 and
  // keeps its width.
  imageView_->setFrame(UIEdgeInsetsInsetRect(CGRectMake(x, cy - is.height / 2, is.width, is.height), imageInsets_));
  titleLabel_->setFrame(
      UIEdgeInsetsInsetRect(CGRectMake(x + is.width, cy - ts.height / 2, ts.width, ts.height), titleInsets_));
}

void UIButton::draw(cairo_t* cr, const CGRect& b) const {
  unsigned s = state();
  if (UIImagePtr bg = backgroundImageForState(s)) paintImage(cr, *bg, b, !isEnabled() && adjustDisabled_ ? 0.5 : 1.0);
  if (type_ == UIButtonType::RoundedRect && isHighlighted()) {
    cairo_set_source_rgba(cr, 0.1, 0.4, 0.9, 1);
    // Uses the layer's own corner radius so that the pressed fill follows the button's rounded
    // outline.
    pathRoundedRect(cr, b, layer()->cornerRadius());
    cairo_fill(cr);
  }
  if (type_ == UIButtonType::DetailDisclosure) {
    // The disc stays 2 points clear of the shorter side. At 29 x 31 the radius is 12.5, and the
    // arrow spans about 3.1 points either side of the centre and 5.6 above and below it.
    double r = std::min(b.size.width, b.size.height) / 2 - 2;
    double cx = b.origin.x + b.size.width / 2, cy = b.origin.y + b.size.height / 2;
    cairo_set_source_rgb(cr, 0.1, 0.45, 0.9);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2.5);
    cairo_move_to(cr, cx - r * 0.25, cy - r * 0.45);
    cairo_line_to(cr, cx + r * 0.25, cy);
    cairo_line_to(cr, cx - r * 0.25, cy + r * 0.45);
    cairo_stroke(cr);
  }
  // A highlighted button without a highlighted picture looks pressed.
  if (isHighlighted() && adjustHighlighted_ && !images_.count(s) && !backgrounds_.count(s) &&
      (imageView_->image() || backgroundImageForState(s))) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
    CGRect r = backgroundImageForState(s) ? b : imageView_->frame();
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_fill(cr);
    cairo_restore(cr);
  }
}

// Natural size for the current state; the proposed size is not used. The image and title widths
// add up, the taller one sets the height, and content insets go around them. Image 20 x 20, title
// 50 x 18 and insets of 10 give 90 x 40; a 120 x 30 background raises that to 120 x 40.
CGSize UIButton::sizeThatFits(CGSize) const {
  CGSize is = imageView_->image() ? imageView_->image()->size() : CGSizeZero;
  std::string title = titleLabel_->text();
  CGSize ts = title.empty() ? CGSizeZero : sizeWithFont(title, titleLabel_->font());
  CGSize bs = currentBackgroundImage() ? currentBackgroundImage()->size() : CGSizeZero;
  double w = is.width + ts.width + contentInsets_.left + contentInsets_.right;
  double h = std::max(is.height, ts.height) + contentInsets_.top + contentInsets_.bottom;
  return CGSizeMake(std::max(w, bs.width), std::max(h, bs.height));
}

bool UIButton::applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) {
  // Per-state keys: "image", "imageHighlighted", "imageSelected", "imageHighlightedSelected",
  // "imageDisabled", and the same for "backgroundImage", "title" and "titleColor".
  static const std::pair<const char*, unsigned> suffixes[] = {
      {"HighlightedSelected", UIControlStateHighlighted | UIControlStateSelected},
      {"Highlighted", UIControlStateHighlighted},
      {"Selected", UIControlStateSelected},
      {"Disabled", UIControlStateDisabled},
      {"", UIControlStateNormal},
  };
  for (const char* base : {"backgroundImage", "image", "titleColor", "title"}) {
    std::string b = base;
    // Splits a key into a base and a state suffix: "imageHighlighted" is "image" plus
    // "Highlighted". The rest must equal a suffix in full, so a key that merely starts like a
    // base, such as "imageEdgeInsets", matches nothing here and goes on to the tests below.
    if (key.rfind(b, 0) != 0) continue;
    std::string rest = key.substr(b.size());
    for (auto& [suffix, state] : suffixes) {
      if (rest != suffix) continue;
      if (b == "image") setImage(ctx.image(key, v), state);
      else if (b == "backgroundImage") setBackgroundImage(ctx.image(key, v), state);
      else if (b == "title") setTitle(ctx.string(key, v), state);
      else setTitleColor(ctx.color(key, v), state);
      return true;
    }
  }
  if (key == "font") {
    titleLabel_->setFont(ctx.font(key, v));
    return true;
  }
  if (key == "buttonType") {
    std::string t = ctx.string(key, v);
    if (t == "custom") type_ = UIButtonType::Custom;
    else if (t == "roundedRect") type_ = UIButtonType::RoundedRect;
    else if (t == "detailDisclosure") type_ = UIButtonType::DetailDisclosure;
    else ctx.fail(key, "unknown button type \"" + t + "\"");
    return true;
  }
  if (key == "adjustsImageWhenHighlighted") {
    setAdjustsImageWhenHighlighted(ctx.boolean(key, v));
    return true;
  }
  if (key == "contentEdgeInsets") {
    setContentEdgeInsets(ctx.insets(key, v));
    return true;
  }
  // Keys this class does not know go down the chain, where UIControl handles the state flags and
  // UIView the rest.
  return UIControl::applyNibProperty(key, v, ctx);
}

// ---- UISlider --------------------------------------------------------------------------------

UISlider::UISlider() {
  setBackgroundColor(UIColor::clearColor());
  setFrame(CGRectMake(0, 0, 118, 23));
}

UISlider::UISlider(const CGRect& frame) : UISlider() { setFrame(frame); }

// Clamps into the range and sends no event, so code may call it from a value-changed action
// without setting off another. The inner max keeps the upper limit from falling below the lower
// one, which std::clamp does not allow.
void UISlider::setValue(float v) {
  v = std::clamp(v, min_, std::max(min_, max_));
  if (v == value_) return;
  value_ = v;
  setNeedsDisplay();
}

void UISlider::setValue(float v, bool animated) { setValue(v); }

// A minimum above the maximum pulls the maximum up with it, so the range is never inverted: 0 to 1
// with a new minimum of 5 becomes 5 to 5, and the value follows to 5.
void UISlider::setMinimumValue(float v) {
  min_ = v;
  if (max_ < min_) max_ = min_;
  setValue(value_);
  value_ = std::clamp(value_, min_, max_);
}

void UISlider::setMaximumValue(float v) {
  max_ = v;
  // Mirrors the minimum's rule, with the last setter winning: a maximum of 3 on a range of 5 to 10
  // gives 3 to 3.
  if (min_ > max_) min_ = max_;
  value_ = std::clamp(value_, min_, max_);
  setNeedsDisplay();
}

// An exact entry wins even when it holds a null image; the normal state is tried only when the
// mask has no entry at all.
UIImagePtr UISlider::lookup(const std::map<unsigned, UIImagePtr>& m, unsigned state) {
  auto it = m.find(state);
  if (it != m.end()) return it->second;
  it = m.find(UIControlStateNormal);
  return it == m.end() ? nullptr : it->second;
}

void UISlider::setThumbImage(UIImagePtr image, unsigned state) {
  thumbs_[state] = std::move(image);
  setNeedsDisplay();
}
UIImagePtr UISlider::thumbImageForState(unsigned state) const { return lookup(thumbs_, state); }
void UISlider::setMinimumTrackImage(UIImagePtr image, unsigned state) {
  minTracks_[state] = std::move(image);
  setNeedsDisplay();
}
UIImagePtr UISlider::minimumTrackImageForState(unsigned state) const { return lookup(minTracks_, state); }
void UISlider::setMaximumTrackImage(UIImagePtr image, unsigned state) {
  maxTracks_[state] = std::move(image);
  setNeedsDisplay();
}
UIImagePtr UISlider::maximumTrackImageForState(unsigned state) const { return lookup(maxTracks_, state); }

CGSize UISlider::thumbSize() const {
  if (auto t = currentThumbImage()) return t->size();
  return CGSizeMake(23, 23);
}

// A band centred vertically and 2 points short of each side, 9 points high or as high as the
// minimum track picture. In bounds 118 x 23 without pictures it runs from x = 2 to 116 at y = 7.
CGRect UISlider::trackRectForBounds(const CGRect& b) const {
  double h = 9;
  if (auto t = minimumTrackImageForState(state())) h = t->size().height;
  return CGRectMake(b.origin.x + 2, b.origin.y + (b.size.height - h) / 2, b.size.width - 4, h);
}

CGRect UISlider::thumbRectForBounds(const CGRect& b, const CGRect& track, float value) const {
  CGSize ts = thumbSize();
  // A range of zero length has no position to compute, and dividing by it would fail; the thumb
  // then rests at the left end.
  double span = max_ > min_ ? (value - min_) / (max_ - min_) : 0;
  // The thumb moves over the width less its own size so that it stays within the bounds. At 118
  // wide with a 23 point thumb the travel is 95, and value 0.5 in 0 to 1 puts its left edge at
  // 47.5.
  double travel = b.size.width - ts.width;
  double x = b.origin.x + travel * span;
  return CGRectMake(x, b.origin.y + (b.size.height - ts.height) / 2, ts.width, ts.height);
}

// Inverse of thumbRectForBounds: takes the thumb's left edge, not the finger, and limits it to the
// travel. With a travel of 95, an edge at 47.5 gives the middle of the range. A slider no wider
// than its thumb yields the minimum.
float UISlider::valueAt(double thumbX) const {
  CGRect b = bounds();
  double travel = b.size.width - thumbSize().width;
  double f = travel > 0 ? (thumbX - b.origin.x) / travel : 0;
  f = std::clamp(f, 0.0, 1.0);
  return static_cast<float>(min_ + f * (max_ - min_));
}

bool UISlider::beginTrackingWithTouch(UITouch* touch, UIEvent*) {
  CGPoint p = touch->locationInView(this);
  CGRect thumb = thumbRectForBounds(bounds(), trackRectForBounds(bounds()), value_);
  changedWhileTracking_ = false;
  // Grabbing the thumb keeps the finger where it took hold; touching the track elsewhere
  // moves the thumb under the finger.
  if (CGRectContainsPoint(CGRectInset(thumb, -10, -10), p)) {
    grabOffset_ = p.x - thumb.origin.x;
  } else {
    // Half the thumb's width centres it on the finger. On a 118 point slider at value 0, a touch
    // at x = 60 asks for a left edge of 48.5, and 48.5 / 95 sets about 0.51.
    grabOffset_ = thumb.size.width / 2;
    float v = valueAt(p.x - grabOffset_);
    if (v != value_) {
      setValue(v);
      changedWhileTracking_ = true;
      if (continuous_) sendActionsForControlEvents(UIControlEventValueChanged);
    }
  }
  return true;
}

bool UISlider::continueTrackingWithTouch(UITouch* touch, UIEvent*) {
  CGPoint p = touch->locationInView(this);
  // Taking off the grab offset turns the finger's x into the thumb's left edge, which is what
  // valueAt expects.
  float v = valueAt(p.x - grabOffset_);
  if (v != value_) {
    setValue(v);
    changedWhileTracking_ = true;
    if (continuous_) sendActionsForControlEvents(UIControlEventValueChanged);
  }
  return true;
}

void UISlider::endTrackingWithTouch(UITouch* touch, UIEvent* event) {
  // The release point may differ from the last move, so it is applied first; a continuous slider
  // reports it in that step. Otherwise one event goes out now if the value moved during the touch,
  // even if it came back to where it began.
  continueTrackingWithTouch(touch, event);
  if (!continuous_ && changedWhileTracking_) sendActionsForControlEvents(UIControlEventValueChanged);
}

void UISlider::draw(cairo_t* cr, const CGRect& b) const {
  CGRect track = trackRectForBounds(b);
  CGRect thumb = thumbRectForBounds(b, track, value_);
  // The two track parts meet under the thumb's centre, so the seam is hidden. For 118 points at
  // value 0.5 the split is at 59 and each part is 57 wide.
  double split = thumb.origin.x + thumb.size.width / 2;
  unsigned s = state();
  auto minImg = minimumTrackImageForState(s), maxImg = maximumTrackImageForState(s);
  CGRect left = CGRectMake(track.origin.x, track.origin.y, std::max(0.0, split - track.origin.x), track.size.height);
  CGRect right = CGRectMake(split, track.origin.y, std::max(0.0, track.origin.x + track.size.width - split),
                            track.size.height);
  if (minImg) {
    paintImage(cr, *minImg, left);
  } else {
    cairo_set_source_rgb(cr, 0.2, 0.5, 0.95);
    // The inset leaves 5 of the default 9 points of height, and a radius of 2.5 makes the ends
    // fully round.
    pathRoundedRect(cr, CGRectInset(left, 0, 2), 2.5);
    cairo_fill(cr);
  }
  if (maxImg) {
    paintImage(cr, *maxImg, right);
  } else {
    cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
    pathRoundedRect(cr, CGRectInset(right, 0, 2), 2.5);
    cairo_fill(cr);
  }
  if (auto t = currentThumbImage()) {
    paintImage(cr, *t, thumb);
  } else {
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    // The radius stops half a point short so that the 1 point outline, stroked along its edge,
    // stays inside the thumb's rectangle.
    cairo_arc(cr, thumb.origin.x + thumb.size.width / 2, thumb.origin.y + thumb.size.height / 2,
              thumb.size.width / 2 - 0.5, 0, 2 * M_PI);
    // Filling with preserve keeps the circle as the current path, which the outline stroke below
    // reuses.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
}

bool UISlider::applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) {
  if (key == "minimumValue") setMinimumValue(static_cast<float>(ctx.number(key, v)));
  else if (key == "maximumValue") setMaximumValue(static_cast<float>(ctx.number(key, v)));
  else if (key == "value") setValue(static_cast<float>(ctx.number(key, v)));
  else if (key == "continuous") setContinuous(ctx.boolean(key, v));
  else if (key == "thumbImage") setThumbImage(ctx.image(key, v), UIControlStateNormal);
  else if (key == "thumbImageHighlighted") setThumbImage(ctx.image(key, v), UIControlStateHighlighted);
  else if (key == "minimumTrackImage") setMinimumTrackImage(ctx.image(key, v), UIControlStateNormal);
  else if (key == "maximumTrackImage") setMaximumTrackImage(ctx.image(key, v), UIControlStateNormal);
  else return UIControl::applyNibProperty(key, v, ctx);
  return true;
}

// ---- UISwitch ----------------------------------------------------------------------------------

UISwitch::UISwitch() {
  setBackgroundColor(UIColor::clearColor());
  setFrame(CGRectMake(0, 0, 79, 27));
}

UISwitch::UISwitch(const CGRect& frame) : UISwitch() {
  // The switch keeps its own size; only the origin is taken.
  setFrame(CGRectMake(frame.origin.x, frame.origin.y, 79, 27));
}

void UISwitch::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  setNeedsDisplay();
}

void UISwitch::setOn(bool on, bool animated) { setOn(on); }

// Where the finger is released decides, not the direction of a drag. The area is the same as the
// base class uses, so a flip and its value-changed event come with the TouchUpInside that follows.
void UISwitch::endTrackingWithTouch(UITouch* touch, UIEvent*) {
  if (!CGRectContainsPoint(CGRectInset(bounds(), -kTouchSlop, -kTouchSlop), touch->locationInView(this))) return;
  setOn(!on_);
  sendActionsForControlEvents(UIControlEventValueChanged);
}

void UISwitch::draw(cairo_t* cr, const CGRect& b) const {
  double r = b.size.height / 2;
  if (on_)
    cairo_set_source_rgba(cr, onTint_.red(), onTint_.green(), onTint_.blue(), onTint_.alpha());
  else
    cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
  pathRoundedRect(cr, b, r);
  cairo_fill(cr);
  // The knob's centre sits half the height in from the end it rests on: in 79 x 27 that is x =
  // 13.5 when off and 65.5 when on.
  double kx = on_ ? b.origin.x + b.size.width - r : b.origin.x + r;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_arc(cr, kx, b.origin.y + r, r - 1.5, 0, 2 * M_PI);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

bool UISwitch::applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) {
  if (key == "on") setOn(ctx.boolean(key, v));
  else if (key == "onTintColor") setOnTintColor(ctx.color(key, v));
  else return UIControl::applyNibProperty(key, v, ctx);
  return true;
}

// ---- UIPageControl ----------------------------------------------------------------------------

UIPageControl::UIPageControl() { setBackgroundColor(UIColor::clearColor()); }

UIPageControl::UIPageControl(const CGRect& frame) : UIPageControl() { setFrame(frame); }

void UIPageControl::setNumberOfPages(int n) {
  // A negative count becomes zero, and the current page is pulled back into range: page 4 of five
  // becomes page 2 when three are left. With no pages it is 0.
  pages_ = std::max(0, n);
  current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
  setNeedsDisplay();
}

void UIPageControl::setCurrentPage(int p) {
  // The limit depends on the count, so set the number of pages first; with none set, a page asked
  // for ends up as 0.
  p = std::clamp(p, 0, std::max(0, pages_ - 1));
  if (p == current_) return;
  current_ = p;
  setNeedsDisplay();
}

// Matches the row that draw() paints: dots of 7 points every 16, with no gap after the last, plus
// 14 of margin. Three pages give 39 + 14 = 53.
CGSize UIPageControl::sizeForNumberOfPages(int n) const { return CGSizeMake(n > 0 ? n * 16 - 9 + 14 : 0, 36); }

void UIPageControl::endTrackingWithTouch(UITouch* touch, UIEvent*) {
  // A tap on the left half goes one page back, on the right half one forward.
  CGPoint p = touch->locationInView(this);
  // Stricter than TouchUpInside: the release must be within the bounds themselves, without the
  // slop.
  if (!CGRectContainsPoint(bounds(), p) || pages_ == 0) return;
  int next = p.x < bounds().size.width / 2 ? current_ - 1 : current_ + 1;
  // No wrapping at the ends, and no event when the page stays the same.
  if (next < 0 || next >= pages_) return;
  setCurrentPage(next);
  sendActionsForControlEvents(UIControlEventValueChanged);
}

void UIPageControl::draw(cairo_t* cr, const CGRect& b) const {
  if (pages_ == 0 || (hidesSingle_ && pages_ == 1)) return;
  double spacing = 16, dot = 7;
  double total = pages_ * spacing - (spacing - dot);
  // Centres the row: three dots in 100 points are 39 wide, start at 30.5 and have their centres at
  // 34, 50 and 66.
  double x = b.origin.x + (b.size.width - total) / 2;
  double cy = b.origin.y + b.size.height / 2;
  for (int i = 0; i < pages_; ++i) {
    cairo_set_source_rgba(cr, 1, 1, 1, i == current_ ? 1.0 : 0.35);
    cairo_arc(cr, x + i * spacing + dot / 2, cy, dot / 2, 0, 2 * M_PI);
    cairo_fill(cr);
  }
}

bool UIPageControl::applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) {
  if (key == "numberOfPages") setNumberOfPages(static_cast<int>(ctx.number(key, v)));
  else if (key == "currentPage") setCurrentPage(static_cast<int>(ctx.number(key, v)));
  else if (key == "hidesForSinglePage") setHidesForSinglePage(ctx.boolean(key, v));
  else return UIControl::applyNibProperty(key, v, ctx);
  return true;
}

}  // namespace platform
