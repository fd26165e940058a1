#pragma once
// Gesture recognizers: small state machines (possible, began, changed, ended, cancelled,
// failed) fed with the touches of the view they sit on and its subviews, before the views
// themselves. A recognizer that begins or recognises cancels the touches in the view and
// makes the others on the same touches fail (unless the delegate lets both run).
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/touch.h"

namespace platform {

class UIGestureRecognizer;

class UIGestureRecognizerDelegate {
 public:
  virtual ~UIGestureRecognizerDelegate() = default;
  virtual bool gestureRecognizerShouldBegin(UIGestureRecognizer* g) { return true; }
  virtual bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer* g, UITouch* t) { return true; }
  virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer* g,
                                                                                   UIGestureRecognizer* other) {
    return false;
  }
};

class UIGestureRecognizer : public std::enable_shared_from_this<UIGestureRecognizer> {
 public:
  using Action = std::function<void(UIGestureRecognizer*)>;
  UIGestureRecognizer() = default;
  // initWithTarget:action: — the action runs at every state change the screens see.
  explicit UIGestureRecognizer(Action action);
  virtual ~UIGestureRecognizer();

  // addTarget:action: — `target` is only the identity removeTarget matches.
  void addTarget(const void* target, Action action);
  void removeTarget(const void* target);

  UIGestureRecognizerState state() const { return state_; }
  UIView* view() const { return view_; }
  bool enabled() const { return enabled_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e);
  bool cancelsTouchesInView() const { return cancelsTouches_; }
  void setCancelsTouchesInView(bool c) { cancelsTouches_ = c; }
  UIGestureRecognizerDelegate* delegate() const { return delegate_; }
  void setDelegate(UIGestureRecognizerDelegate* d) { delegate_ = d; }
  // This recognizer waits for `other` to fail before it may recognise.
  void requireGestureRecognizerToFail(const std::shared_ptr<UIGestureRecognizer>& other);

  // The centroid of the tracked touches, in `v`'s coordinates (null: window).
  virtual CGPoint locationInView(const UIView* v) const;
  CGPoint locationOfTouch(std::size_t index, const UIView* v) const;
  std::size_t numberOfTouches() const;
  template <class V>
  CGPoint locationInView(const std::shared_ptr<V>& v) const { return locationInView(v.get()); }

  // Fed by the window.
  virtual void touchesBegan(const UITouchSet& touches, UIEvent* e) {}
  virtual void touchesMoved(const UITouchSet& touches, UIEvent* e) {}
  virtual void touchesEnded(const UITouchSet& touches, UIEvent* e) {}
  virtual void touchesCancelled(const UITouchSet& touches, UIEvent* e);
  virtual void reset();

  // Window side.
  void attachTo(UIView* v) { view_ = v; }
  bool isContinuous() const { return continuous_; }
  const std::vector<std::shared_ptr<UITouch>>& trackedTouches() const { return touches_; }
  void addTrackedTouch(const std::shared_ptr<UITouch>& t);
  void removeTrackedTouch(const UITouch* t);
  // Whether this recognizer and `other` may both run.
  bool canRunWith(UIGestureRecognizer* other);
  // Forced to fail (another one won).
  void forceFail();
  // Called by the window once the touches of a delivery have been handled.
  void afterDelivery();
  bool isTerminal() const {
    return state_ == UIGestureRecognizerStateEnded || state_ == UIGestureRecognizerStateCancelled ||
           state_ == UIGestureRecognizerStateFailed;
  }
  // Began or recognised during the current delivery and cancels touches in the view.
  bool tookTouches() const { return (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateEnded ||
                                     state_ == UIGestureRecognizerStateChanged) && cancelsTouches_ && recognizedOnce_; }

 protected:
  // Subclasses move the machine with this; it checks delegates and failure requirements,
  // informs the competitors and runs the actions.
  void setState(UIGestureRecognizerState s);
  bool continuous_ = false;
  std::vector<std::shared_ptr<UITouch>> touches_;
  // Window coordinates of the centroid when the last touch lifted (read in the ended state).
  CGPoint lastLocation_{};

 private:
  void fireActions();
  void checkWaiting();
  std::vector<std::pair<const void*, Action>> actions_;
  UIGestureRecognizerState state_ = UIGestureRecognizerStatePossible;
  UIView* view_ = nullptr;
  UIGestureRecognizerDelegate* delegate_ = nullptr;
  bool enabled_ = true;
  bool cancelsTouches_ = true;
  bool recognizedOnce_ = false;
  // A recognition held back until the recognizers in `mustFail_` have failed.
  bool waiting_ = false;
  UIGestureRecognizerState waitingState_ = UIGestureRecognizerStatePossible;
  std::vector<std::weak_ptr<UIGestureRecognizer>> mustFail_;
  std::vector<std::weak_ptr<UIGestureRecognizer>> waiters_;  // recognizers that wait for us
};

// Wraps an action typed on the subclass so it can be stored in the base.
template <class G, class F>
UIGestureRecognizer::Action wrapGestureAction(F f) {
  if constexpr (std::is_invocable_v<F, G*>)
    return [f = std::move(f)](UIGestureRecognizer* g) { f(static_cast<G*>(g)); };
  else
    return [f = std::move(f)](UIGestureRecognizer* g) { f(*static_cast<G*>(g)); };
}

class UITapGestureRecognizer : public UIGestureRecognizer {
 public:
  UITapGestureRecognizer() = default;
  template <class F>
  explicit UITapGestureRecognizer(F f) : UIGestureRecognizer(wrapGestureAction<UITapGestureRecognizer>(std::move(f))) {}
  int numberOfTapsRequired() const { return tapsRequired_; }
  void setNumberOfTapsRequired(int n) { tapsRequired_ = n < 1 ? 1 : n; }
  int numberOfTouchesRequired() const { return touchesRequired_; }
  void setNumberOfTouchesRequired(int n) { touchesRequired_ = n < 1 ? 1 : n; }
  void touchesBegan(const UITouchSet& t, UIEvent* e) override;
  void touchesMoved(const UITouchSet& t, UIEvent* e) override;
  void touchesEnded(const UITouchSet& t, UIEvent* e) override;
  void reset() override;
  // Seconds the next tap of a multi-tap may take to come; the movement that breaks a tap.
  static constexpr double kTapInterval = 0.35;
  static constexpr double kAllowableMovement = 12.0;

 private:
  int tapsRequired_ = 1;
  int touchesRequired_ = 1;
  int taps_ = 0;
  int maxTouches_ = 0;
  CGPoint start_{};
  RunLoop::TimerId timer_ = 0;
};

class UILongPressGestureRecognizer : public UIGestureRecognizer {
 public:
  UILongPressGestureRecognizer() { continuous_ = true; }
  template <class F>
  explicit UILongPressGestureRecognizer(F f)
      : UIGestureRecognizer(wrapGestureAction<UILongPressGestureRecognizer>(std::move(f))) {
    continuous_ = true;
  }
  double minimumPressDuration() const { return minDuration_; }
  void setMinimumPressDuration(double d) { minDuration_ = d; }
  double allowableMovement() const { return allowable_; }
  void setAllowableMovement(double m) { allowable_ = m; }
  void touchesBegan(const UITouchSet& t, UIEvent* e) override;
  void touchesMoved(const UITouchSet& t, UIEvent* e) override;
  void touchesEnded(const UITouchSet& t, UIEvent* e) override;
  void reset() override;

 private:
  double minDuration_ = 0.5;
  double allowable_ = 10;
  CGPoint start_{};
  RunLoop::TimerId timer_ = 0;
};

class UIPanGestureRecognizer : public UIGestureRecognizer {
 public:
  UIPanGestureRecognizer() { continuous_ = true; }
  template <class F>
  explicit UIPanGestureRecognizer(F f) : UIGestureRecognizer(wrapGestureAction<UIPanGestureRecognizer>(std::move(f))) {
    continuous_ = true;
  }
  std::size_t minimumNumberOfTouches() const { return minTouches_; }
  void setMinimumNumberOfTouches(std::size_t n) { minTouches_ = n; }
  std::size_t maximumNumberOfTouches() const { return maxTouches_; }
  void setMaximumNumberOfTouches(std::size_t n) { maxTouches_ = n; }
  // The movement of the touches' centroid since the gesture started (or the last
  // setTranslation), in `v`'s coordinate axes.
  CGPoint translationInView(const UIView* v) const;
  void setTranslation(CGPoint t, const UIView* v);
  CGPoint velocityInView(const UIView* v) const;
  template <class V>
  CGPoint translationInView(const std::shared_ptr<V>& v) const { return translationInView(v.get()); }
  template <class V>
  void setTranslation(CGPoint t, const std::shared_ptr<V>& v) { setTranslation(t, v.get()); }
  void touchesBegan(const UITouchSet& t, UIEvent* e) override;
  void touchesMoved(const UITouchSet& t, UIEvent* e) override;
  void touchesEnded(const UITouchSet& t, UIEvent* e) override;
  void reset() override;
  static constexpr double kHysteresis = 10.0;

 private:
  CGPoint centroidWindow() const;
  void rebase();
  std::size_t minTouches_ = 1;
  std::size_t maxTouches_ = 1000;
  CGPoint origin_{};    // window coordinates of the centroid where the translation is zero
  CGPoint offset_{};    // window-space vector added by setTranslation
  CGPoint lastCentroid_{};
  double lastTime_ = 0;
  CGPoint velocity_{};
};

class UIPinchGestureRecognizer : public UIGestureRecognizer {
 public:
  UIPinchGestureRecognizer() { continuous_ = true; }
  template <class F>
  explicit UIPinchGestureRecognizer(F f)
      : UIGestureRecognizer(wrapGestureAction<UIPinchGestureRecognizer>(std::move(f))) {
    continuous_ = true;
  }
  double scale() const { return scale_; }
  void setScale(double s);
  double velocity() const { return 0; }
  void touchesBegan(const UITouchSet& t, UIEvent* e) override;
  void touchesMoved(const UITouchSet& t, UIEvent* e) override;
  void touchesEnded(const UITouchSet& t, UIEvent* e) override;
  void reset() override;

 private:
  double distance() const;
  double scale_ = 1;
  double baseDistance_ = 0;
  double baseScale_ = 1;
};

class UIRotationGestureRecognizer : public UIGestureRecognizer {
 public:
  UIRotationGestureRecognizer() { continuous_ = true; }
  template <class F>
  explicit UIRotationGestureRecognizer(F f)
      : UIGestureRecognizer(wrapGestureAction<UIRotationGestureRecognizer>(std::move(f))) {
    continuous_ = true;
  }
  // Radians, positive clockwise on screen.
  double rotation() const { return rotation_; }
  void setRotation(double r);
  double velocity() const { return 0; }
  void touchesBegan(const UITouchSet& t, UIEvent* e) override;
  void touchesMoved(const UITouchSet& t, UIEvent* e) override;
  void touchesEnded(const UITouchSet& t, UIEvent* e) override;
  void reset() override;

 private:
  double angle() const;
  double rotation_ = 0;
  double baseAngle_ = 0;
  double baseRotation_ = 0;
};

}  // namespace platform
