#pragma once
// UITouch and UIEvent: one finger with its phase, place (kept in window coordinates) and time.
#include <memory>
#include <vector>

#include "platform/ui/geometry_bridge.h"
#include "platform/ui/responder.h"
#include "platform/ui/types.h"

namespace platform {

class UITouch {
 public:
  UITouchPhase phase() const { return phase_; }
  double timestamp() const { return timestamp_; }
  int tapCount() const { return tapCount_; }
  // The view the touch was pinned to at touch-down (hit testing happens once).
  UIView* view() const { return view_.lock().get(); }
  std::shared_ptr<UIView> viewShared() const { return view_.lock(); }
  UIWindow* window() const { return window_; }
  // Location in `v`'s coordinates (null: the window's).
  CGPoint locationInView(const UIView* v) const;
  CGPoint previousLocationInView(const UIView* v) const;
  template <class V>
  CGPoint locationInView(const std::shared_ptr<V>& v) const { return locationInView(v.get()); }
  template <class V>
  CGPoint previousLocationInView(const std::shared_ptr<V>& v) const { return previousLocationInView(v.get()); }

  // Host side.
  CGPoint windowLocation() const { return location_; }
  int identifier() const { return id_; }

 private:
  friend class UIWindow;
  friend class UIGestureRecognizer;
  int id_ = 0;
  UITouchPhase phase_ = UITouchPhase::Began;
  double timestamp_ = 0;
  int tapCount_ = 1;
  CGPoint location_{}, previous_{};
  std::weak_ptr<UIView> view_;
  UIWindow* window_ = nullptr;
  // The recognizers that see this touch (decided at touch-down).
  std::vector<std::weak_ptr<UIGestureRecognizer>> recognizers_;
  bool deliverToView_ = true;   // false once a recognizer took it, or the view refuses
  bool began_ = false;          // touchesBegan was sent to the view
  bool overtaken_ = false;      // down when a screen change began: it ends as cancelled
};

class UIEvent {
 public:
  double timestamp() const { return timestamp_; }
  // Every touch down now (all phases of this delivery included).
  const UITouchSet& allTouches() const { return all_; }
  UITouchSet touchesForView(const UIView* v) const;

 private:
  friend class UIWindow;
  double timestamp_ = 0;
  UITouchSet all_;
};

}  // namespace platform
