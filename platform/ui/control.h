/*
 * Declares the control classes and the contract between them. UIControl overrides the touch
 * methods and turns them into tracking hooks and event sends; a subclass refines the hooks to
 * change its value, and draw() to show it. State changes reach subclasses through stateDidChange,
 * while nib loading reaches them through applyNibProperty, each passing unknown keys to its base.
 * Setters called from code do not send control events.
 */
#pragma once
// UIControl owns press, highlight and selection state and the target-action table; UIButton,
// UISlider, UISwitch and UIPageControl add only what is theirs.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/ui/label.h"
#include "platform/ui/touch.h"
#include "platform/ui/view.h"

namespace platform {

// Base for views that react to a press. It tracks a single touch and must be held by a shared_ptr
// while touches or events are handled, since those methods take a reference to themselves to
// outlive their own actions.
class UIControl : public UIView {
 public:
  using Action = std::function<void(UIControl* sender)>;
  UIControl() = default;
  explicit UIControl(const CGRect& frame) : UIView(frame) {}
  const char* className() const override { return "UIControl"; }

  bool enabled() const { return enabled_; }
  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool e);
  bool selected() const { return selected_; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool s);
  bool highlighted() const { return highlighted_; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h);
  bool isTracking() const { return tracking_; }
  // Set when a touch begins, moves or ends, and not cleared afterwards, so a release action can
  // still read it.
  bool isTouchInside() const { return touchInside_; }
  // The state mask (normal 0; highlighted, disabled, selected bits).
  unsigned state() const;

  // addTarget:action:forControlEvents: — `target` is the identity removeTarget matches.
  // The action may take the sender (any control type) or nothing.
  template <class F>
  void addTarget(const void* target, F action, unsigned events) {
    // The callable's shape is settled at compile time, so the table holds just one kind of
    // function.
    addTargetAction(target, wrap(std::move(action)), events);
  }
  void addTargetAction(const void* target, Action action, unsigned events);
  // Removes the target's actions for `events` (a null target: every target).
  void removeTarget(const void* target, unsigned events = UIControlEventAllEvents);
  bool hasActionsForControlEvents(unsigned events) const;
  // Sends to the actions whose mask shares a bit with `events`. May be called from code as well as
  // from touches; it does not look at the enabled flag.
  void sendActionsForControlEvents(unsigned events);

  // Tracking, as subclasses refine it (points in this view's coordinates).
  virtual bool beginTrackingWithTouch(UITouch* touch, UIEvent* event) { return true; }
  // Returning false ends tracking: neither this hook nor endTrackingWithTouch is called again for
  // the touch, though control events still are.
  virtual bool continueTrackingWithTouch(UITouch* touch, UIEvent* event) { return true; }
  // Called for releases inside and outside alike, before the release event. An override that acts
  // only on a release inside must test the touch's position itself.
  virtual void endTrackingWithTouch(UITouch* touch, UIEvent* event) {}
  // Called instead of endTrackingWithTouch when the system takes the touch away while tracking is
  // still on.
  virtual void cancelTrackingWithEvent(UIEvent* event) {}

  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
  std::shared_ptr<UIView> hitTest(CGPoint p, UIEvent* event) override;
  bool applyNibProperty(const std::string& key, const nlohmann::json& value, NibContext& ctx) override;

  // How far outside its bounds a finger may go and still count as inside.
  static constexpr double kTouchSlop = 70.0;

 protected:
  // Called after a state flag has taken a new value. An override that picks content by state()
  // should reload it here and call the base, which asks for the redraw.
  virtual void stateDidChange() { setNeedsDisplay(); }

 private:
  // The form with a sender is tested first, so a callable that accepts both forms receives the
  // control. One without parameters is wrapped in a lambda that drops the sender.
  template <class F>
  static Action wrap(F f) {
    if constexpr (std::is_invocable_v<F, UIControl*>)
      return Action(std::move(f));
    else if constexpr (std::is_invocable_v<F>)
      return [f = std::move(f)](UIControl*) { f(); };
    else
      return [f = std::move(f)](UIControl* c) { f(c); };
  }
  bool insideSlop(CGPoint p) const;
  struct Entry {
    // Only compared, never followed, and it keeps nothing alive. An owner whose action uses it
    // should call removeTarget before it goes away.
    const void* target;
    Action action;
    // Bits still listened for; an entry whose mask reaches zero is erased.
    unsigned events;
  };
  // In order of registration, which is also the order of calls.
  std::vector<Entry> targets_;
  // Independent flags that state() joins into a mask, with one tie: disabling clears the
  // highlight.
  bool enabled_ = true, selected_ = false, highlighted_ = false;
  bool tracking_ = false, touchInside_ = false;
  // Weak, so the control does not prolong a touch's life. Once the touch is gone, lock() gives
  // null and later moves or ends are ignored.
  std::weak_ptr<UITouch> trackingTouch_;
};

enum class UIButtonType { Custom = 0, RoundedRect, DetailDisclosure, InfoLight, InfoDark, ContactAdd };
inline constexpr UIButtonType UIButtonTypeCustom = UIButtonType::Custom;
inline constexpr UIButtonType UIButtonTypeRoundedRect = UIButtonType::RoundedRect;
inline constexpr UIButtonType UIButtonTypeDetailDisclosure = UIButtonType::DetailDisclosure;

// Holds content per state mask and shows it through one image view and one label, both owned here.
// The maps are the source; the subviews hold only what the current state resolves to.
class UIButton : public UIControl {
 public:
  UIButton();
  explicit UIButton(const CGRect& frame);
  static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);
  const char* className() const override { return "UIButton"; }
  UIButtonType buttonType() const { return type_; }

  // Per-state content. Lookup: the exact state, then (for highlighted-and-selected, and for
  // any other combination) the normal state.
  void setImage(UIImagePtr image, unsigned state);
  UIImagePtr imageForState(unsigned state) const;
  void setBackgroundImage(UIImagePtr image, unsigned state);
  UIImagePtr backgroundImageForState(unsigned state) const;
  void setTitle(const std::string& title, unsigned state);
  std::string titleForState(unsigned state) const;
  void setTitleColor(const UIColor& color, unsigned state);
  UIColor titleColorForState(unsigned state) const;
  void setTitleShadowColor(const UIColor& color, unsigned state) { shadowColors_[state] = color; }
  UIImagePtr currentImage() const { return imageForState(state()); }
  UIImagePtr currentBackgroundImage() const { return backgroundImageForState(state()); }
  std::string currentTitle() const { return titleForState(state()); }
  UIColor currentTitleColor() const { return titleColorForState(state()); }

  // Owned by the button, so the pointer is good only while the button lives. Set text and text
  // colour through the button: values put on the label itself are lost at the next refresh, while
  // its font is kept.
  UILabel* titleLabel() const { return titleLabel_.get(); }
  // Its image, alpha and content mode are rewritten by refreshes and layout, so changes made here
  // directly do not last.
  UIImageView* imageView() const { return imageView_.get(); }
  bool adjustsImageWhenHighlighted() const { return adjustHighlighted_; }
  void setAdjustsImageWhenHighlighted(bool a) { adjustHighlighted_ = a; }
  bool adjustsImageWhenDisabled() const { return adjustDisabled_; }
  void setAdjustsImageWhenDisabled(bool a) { adjustDisabled_ = a; }
  bool showsTouchWhenHighlighted() const { return showsTouch_; }
  void setShowsTouchWhenHighlighted(bool s) { showsTouch_ = s; }
  UIEdgeInsets contentEdgeInsets() const { return contentInsets_; }
  // Insets only move the subviews, so a new layout pass is enough and the per-state content need
  // not be reloaded.
  void setContentEdgeInsets(UIEdgeInsets i) { contentInsets_ = i; setNeedsLayout(); }
  UIEdgeInsets imageEdgeInsets() const { return imageInsets_; }
  void setImageEdgeInsets(UIEdgeInsets i) { imageInsets_ = i; setNeedsLayout(); }
  UIEdgeInsets titleEdgeInsets() const { return titleInsets_; }
  void setTitleEdgeInsets(UIEdgeInsets i) { titleInsets_ = i; setNeedsLayout(); }

  void layoutSubviews() override;
  void draw(cairo_t* cr, const CGRect& bounds) const override;
  CGSize sizeThatFits(CGSize size) const override;
  bool applyNibProperty(const std::string& key, const nlohmann::json& value, NibContext& ctx) override;

 protected:
  void stateDidChange() override;

 private:
  void refreshContent();
  UIButtonType type_ = UIButtonType::Custom;
  // Keyed by the full state mask. Null images are not stored, so an entry always means a picture
  // of its own for that state.
  std::map<unsigned, UIImagePtr> images_, backgrounds_;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, UIColor> titleColors_, shadowColors_;
  std::shared_ptr<UILabel> titleLabel_;
  std::shared_ptr<UIImageView> imageView_;
  bool adjustHighlighted_ = true, adjustDisabled_ = true, showsTouch_ = false;
  UIEdgeInsets contentInsets_{}, imageInsets_{}, titleInsets_{};
};

// Maps a thumb position to a value in a range. The value changes through setValue, from code or a
// finger, but only the finger's path sends value-changed.
class UISlider : public UIControl {
 public:
  UISlider();
  explicit UISlider(const CGRect& frame);
  const char* className() const override { return "UISlider"; }

  float value() const { return value_; }
  void setValue(float v);
  void setValue(float v, bool animated);
  float minimumValue() const { return min_; }
  void setMinimumValue(float v);
  float maximumValue() const { return max_; }
  void setMaximumValue(float v);
  // Continuous: value-changed while the thumb moves; otherwise once at release.
  bool continuous() const { return continuous_; }
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool c) { continuous_ = c; }

  void setThumbImage(UIImagePtr image, unsigned state);
  UIImagePtr thumbImageForState(unsigned state) const;
  void setMinimumTrackImage(UIImagePtr image, unsigned state);
  UIImagePtr minimumTrackImageForState(unsigned state) const;
  void setMaximumTrackImage(UIImagePtr image, unsigned state);
  UIImagePtr maximumTrackImageForState(unsigned state) const;
  UIImagePtr currentThumbImage() const { return thumbImageForState(state()); }

  CGRect trackRectForBounds(const CGRect& bounds) const;
  CGRect thumbRectForBounds(const CGRect& bounds, const CGRect& track, float value) const;

  bool beginTrackingWithTouch(UITouch* touch, UIEvent* event) override;
  bool continueTrackingWithTouch(UITouch* touch, UIEvent* event) override;
  void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;
  void draw(cairo_t* cr, const CGRect& bounds) const override;
  bool applyNibProperty(const std::string& key, const nlohmann::json& value, NibContext& ctx) override;

 private:
  static UIImagePtr lookup(const std::map<unsigned, UIImagePtr>& m, unsigned state);
  CGSize thumbSize() const;
  // `x` is the thumb's left edge in bounds coordinates, so a finger's position needs the grab
  // offset taken off first.
  float valueAt(double x) const;
  // The setters keep min_ <= value_ <= max_, moving the other limit or the value when a new limit
  // would break that.
  float value_ = 0, min_ = 0, max_ = 1;
  bool continuous_ = true;
  // Cleared when a touch begins and set on the first change; it decides whether a slider that is
  // not continuous reports at release.
  bool changedWhileTracking_ = false;
  // Distance from the thumb's left edge to the finger, fixed when the touch begins and used for
  // the rest of the drag.
  double grabOffset_ = 0;
  std::map<unsigned, UIImagePtr> thumbs_, minTracks_, maxTracks_;
};

// An on/off control of fixed size, 79 x 27 from its constructors, that flips on release rather
// than following the finger.
class UISwitch : public UIControl {
 public:
  UISwitch();
  explicit UISwitch(const CGRect& frame);
  const char* className() const override { return "UISwitch"; }
  bool on() const { return on_; }
  bool isOn() const { return on_; }
  // Sends no event; value-changed comes only from a user's flip in endTrackingWithTouch.
  void setOn(bool on);
  void setOn(bool on, bool animated);
  UIColor onTintColor() const { return onTint_; }
  void setOnTintColor(const UIColor& c) { onTint_ = c; setNeedsDisplay(); }
  void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;
  void draw(cairo_t* cr, const CGRect& bounds) const override;
  bool applyNibProperty(const std::string& key, const nlohmann::json& value, NibContext& ctx) override;

 private:
  bool on_ = false;
  UIColor onTint_ = UIColor::colorWithRed(0.0, 0.5, 0.9, 1);
};

// A row of dots for a page count and a current page. It only reports a tap through value-changed;
// scrolling to the page is up to the listener.
class UIPageControl : public UIControl {
 public:
  UIPageControl();
  explicit UIPageControl(const CGRect& frame);
  const char* className() const override { return "UIPageControl"; }
  int numberOfPages() const { return pages_; }
  void setNumberOfPages(int n);
  int currentPage() const { return current_; }
  void setCurrentPage(int p);
  bool hidesForSinglePage() const { return hidesSingle_; }
  void setHidesForSinglePage(bool h) { hidesSingle_ = h; setNeedsDisplay(); }
  CGSize sizeForNumberOfPages(int n) const;
  void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;
  void draw(cairo_t* cr, const CGRect& bounds) const override;
  bool applyNibProperty(const std::string& key, const nlohmann::json& value, NibContext& ctx) override;

 private:
  // current_ lies in 0 to pages_ - 1, or is 0 when there are no pages; both setters clamp to keep
  // this.
  int pages_ = 0, current_ = 0;
  bool hidesSingle_ = false;
};

}  // namespace platform
