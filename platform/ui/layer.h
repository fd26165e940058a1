#pragma once
// CALayer: the visible properties of a view that the compositor paints (border, corner,
// shadow, rasterisation), standalone sublayers (camera previews insert one) and the
// transitions added with addAnimation. A view's layer forwards frame, opacity, hidden and
// transform to its view.
#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry_bridge.h"
#include "platform/ui/types.h"

namespace platform {

class CALayer;

// Told when a transition added to a layer ends.
class CAAnimationDelegate {
 public:
  virtual ~CAAnimationDelegate() = default;
  virtual void animationDidStart(class CAAnimation* anim) {}
  virtual void animationDidStop(class CAAnimation* anim, bool finished) {}
};

inline const std::string kCAMediaTimingFunctionLinear = "linear";
inline const std::string kCAMediaTimingFunctionEaseIn = "easeIn";
inline const std::string kCAMediaTimingFunctionEaseOut = "easeOut";
inline const std::string kCAMediaTimingFunctionEaseInEaseOut = "easeInEaseOut";
inline const std::string kCAMediaTimingFunctionDefault = "default";
inline const std::string kCATransitionFade = "fade";

class CAMediaTimingFunction {
 public:
  static std::shared_ptr<CAMediaTimingFunction> functionWithName(const std::string& name);
  const std::string& name() const { return name_; }

 private:
  std::string name_ = kCAMediaTimingFunctionDefault;
};

class CAAnimation {
 public:
  virtual ~CAAnimation() = default;
  static std::shared_ptr<CAAnimation> animation() { return std::make_shared<CAAnimation>(); }
  double duration() const { return duration_; }
  void setDuration(double d) { duration_ = d; }
  std::shared_ptr<CAMediaTimingFunction> timingFunction() const { return timing_; }
  void setTimingFunction(std::shared_ptr<CAMediaTimingFunction> f) { timing_ = std::move(f); }
  // Not owned: the delegate outlives the animation or clears itself.
  CAAnimationDelegate* delegate() const { return delegate_; }
  void setDelegate(CAAnimationDelegate* d) { delegate_ = d; }

 private:
  double duration_ = 0.25;
  std::shared_ptr<CAMediaTimingFunction> timing_;
  CAAnimationDelegate* delegate_ = nullptr;
};

// A fade transition: the layer's content fades in over the duration.
class CATransition : public CAAnimation {
 public:
  static std::shared_ptr<CATransition> animation() { return std::make_shared<CATransition>(); }
  const std::string& type() const { return type_; }
  void setType(const std::string& t) { type_ = t; }
  const std::string& subtype() const { return subtype_; }
  void setSubtype(const std::string& t) { subtype_ = t; }

 private:
  std::string type_ = kCATransitionFade;
  std::string subtype_;
};

// Transactions group layer changes. Standalone layers have no implicit animations here, so a
// change made inside a transaction (with or without a duration) shows at the next paint.
class CATransaction {
 public:
  static void begin() { ++depth(); }
  static void commit() {
    if (depth() > 0) --depth();
  }
  static void setAnimationDuration(double d) { duration() = d; }
  static double animationDuration() { return duration(); }
  static void setDisableActions(bool) {}

 private:
  static int& depth() {
    static thread_local int d = 0;
    return d;
  }
  static double& duration() {
    static thread_local double d = 0.25;
    return d;
  }
};

class CALayer : public std::enable_shared_from_this<CALayer> {
 public:
  CALayer() = default;
  virtual ~CALayer();
  static std::shared_ptr<CALayer> layer() { return std::make_shared<CALayer>(); }

  // Geometry and visibility (forwarded to the view for a view's own layer). As a view's, a
  // standalone layer's frame is the bounding box of its bounds turned by its affine transform
  // about its position (the centre): a zoomed preview layer's frame is the zoomed area. Setting
  // the frame sets the position and the untransformed size so that the layer then covers it.
  CGRect frame() const;
  void setFrame(const CGRect& r);
  CGRect bounds() const;
  // The centre in the superlayer's coordinates.
  CGPoint position() const;
  void setPosition(CGPoint p);
  float opacity() const;
  void setOpacity(float o);
  bool isHidden() const;
  bool hidden() const { return isHidden(); }
  void setHidden(bool h);
  CGAffineTransform affineTransform() const;
  void setAffineTransform(const CGAffineTransform& t);
  bool masksToBounds() const;
  void setMasksToBounds(bool m);

  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double w);
  const UIColor& borderColor() const { return borderColor_; }
  void setBorderColor(const UIColor& c);
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double r);
  CGSize shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(CGSize s);
  float shadowOpacity() const { return shadowOpacity_; }
  void setShadowOpacity(float o);
  double shadowRadius() const { return shadowRadius_; }
  void setShadowRadius(double r);
  const UIColor& shadowColor() const { return shadowColor_; }
  void setShadowColor(const UIColor& c);
  bool shouldRasterize() const { return shouldRasterize_; }
  void setShouldRasterize(bool r);
  double rasterizationScale() const { return rasterizationScale_; }
  void setRasterizationScale(double s);

  // Standalone sublayers painted behind the view's subviews, in order.
  const std::vector<std::shared_ptr<CALayer>>& sublayers() const { return sublayers_; }
  void addSublayer(std::shared_ptr<CALayer> l);
  void insertSublayer(std::shared_ptr<CALayer> l, std::size_t index);
  // Named insertSublayer:below: (the second part kept to tell it from the index form).
  void insertSublayerBelow(std::shared_ptr<CALayer> l, CALayer* sibling);
  void removeFromSuperlayer();
  CALayer* superlayer() const { return superlayer_; }

  // Paints the view tree (or this standalone layer) with model values into `cr`, whose
  // user space is this layer's bounds. Safe off the main thread while nobody changes the tree.
  void renderInContext(cairo_t* cr) const;

  // Transitions: only fades are drawn; the delegate hears the stop after the duration.
  void addAnimation(std::shared_ptr<CAAnimation> anim, const std::string& key);
  void removeAllAnimations();
  void removeAnimationForKey(const std::string& key);
  std::shared_ptr<CAAnimation> animationForKey(const std::string& key) const;
  // The fade multiplier on screen now (1 when no transition runs).
  double presentationFade() const;

  // A standalone layer's own content; the default paints nothing.
  virtual void drawInContext(cairo_t* cr) const {}

  UIView* view() const { return view_; }

 private:
  friend class UIView;
  struct Running;
  void finishTransition(const std::string& key, std::uint64_t serial, bool finished);
  void touched();

  UIView* view_ = nullptr;      // set for a view's own layer
  CALayer* superlayer_ = nullptr;
  CGPoint position_{};          // standalone layers only
  CGSize size_{};               // standalone layers only
  float opacity_ = 1.0f;        // standalone layers only
  bool hidden_ = false;         // standalone layers only
  bool masks_ = false;          // standalone layers only
  CGAffineTransform transform_ = CGAffineTransformIdentity;  // standalone layers only
  double borderWidth_ = 0;
  UIColor borderColor_ = UIColor::blackColor();
  double cornerRadius_ = 0;
  CGSize shadowOffset_{0, -3};
  float shadowOpacity_ = 0;
  double shadowRadius_ = 3;
  UIColor shadowColor_ = UIColor::blackColor();
  bool shouldRasterize_ = false;
  double rasterizationScale_ = 1.0;
  std::vector<std::shared_ptr<CALayer>> sublayers_;
  struct Transition {
    std::string key;
    std::shared_ptr<CAAnimation> anim;
    double start = 0;
    std::uint64_t serial = 0;
  };
  std::vector<Transition> transitions_;
  std::uint64_t nextSerial_ = 1;
};

}  // namespace platform
