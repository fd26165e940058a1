#pragma once
// Small value types and enumerations shared by the ui module.
//
// What this stand-in leaves out (so nobody guesses):
// - No real layers: a view carries the visible layer properties (border, corner, shadow,
//   rasterisation) and the compositor paints them; there are no sublayers of one's own.
// - Fade transitions fade the new content in; the picture that was on screen before is
//   not cross-faded (transitionWithView does cross-fade, it captures the view first).
// - Scroll views have no momentum after a drag; paging snaps with an animation and the
//   deceleration callbacks fire when the snap ends.
// - No rotation of the interface: every controller answers portrait only.
// - No keyboard view: text input goes straight to the first responder.
// - Layer changes have no implicit animations (CATransaction only groups them); view
//   properties animate through the block animations.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class UIView;
class UIControl;
class UIWindow;
class UITouch;
class UIEvent;
class UIGestureRecognizer;
class UIViewController;

// Control states are a bit mask; "highlighted and selected" is its own combination that
// buttons look up before falling back (see UIButton).
enum UIControlState : unsigned {
  UIControlStateNormal = 0,
  UIControlStateHighlighted = 1u << 0,
  UIControlStateDisabled = 1u << 1,
  UIControlStateSelected = 1u << 2,
};

enum UIControlEvents : unsigned {
  UIControlEventTouchDown = 1u << 0,
  UIControlEventTouchDownRepeat = 1u << 1,
  UIControlEventTouchDragInside = 1u << 2,
  UIControlEventTouchDragOutside = 1u << 3,
  UIControlEventTouchDragEnter = 1u << 4,
  UIControlEventTouchDragExit = 1u << 5,
  UIControlEventTouchUpInside = 1u << 6,
  UIControlEventTouchUpOutside = 1u << 7,
  UIControlEventTouchCancel = 1u << 8,
  UIControlEventValueChanged = 1u << 12,
  UIControlEventEditingDidBegin = 1u << 16,
  UIControlEventEditingChanged = 1u << 17,
  UIControlEventEditingDidEnd = 1u << 18,
  UIControlEventAllTouchEvents = 0x00000FFFu,
  UIControlEventAllEvents = 0xFFFFFFFFu,
};

enum class UIViewContentMode {
  ScaleToFill = 0,
  ScaleAspectFit,
  ScaleAspectFill,
  Redraw,
  Center,
  Top,
  Bottom,
  Left,
  Right,
  TopLeft,
  TopRight,
  BottomLeft,
  BottomRight,
};
inline constexpr UIViewContentMode UIViewContentModeScaleToFill = UIViewContentMode::ScaleToFill;
inline constexpr UIViewContentMode UIViewContentModeScaleAspectFit = UIViewContentMode::ScaleAspectFit;
inline constexpr UIViewContentMode UIViewContentModeScaleAspectFill = UIViewContentMode::ScaleAspectFill;
inline constexpr UIViewContentMode UIViewContentModeRedraw = UIViewContentMode::Redraw;
inline constexpr UIViewContentMode UIViewContentModeCenter = UIViewContentMode::Center;

enum UIViewAutoresizing : unsigned {
  UIViewAutoresizingNone = 0,
  UIViewAutoresizingFlexibleLeftMargin = 1u << 0,
  UIViewAutoresizingFlexibleWidth = 1u << 1,
  UIViewAutoresizingFlexibleRightMargin = 1u << 2,
  UIViewAutoresizingFlexibleTopMargin = 1u << 3,
  UIViewAutoresizingFlexibleHeight = 1u << 4,
  UIViewAutoresizingFlexibleBottomMargin = 1u << 5,
};

enum UIViewAnimationOptions : unsigned {
  UIViewAnimationOptionNone = 0,
  UIViewAnimationOptionAllowUserInteraction = 1u << 1,
  UIViewAnimationOptionBeginFromCurrentState = 1u << 2,
  UIViewAnimationOptionCurveEaseInOut = 0u << 16,
  UIViewAnimationOptionCurveEaseIn = 1u << 16,
  UIViewAnimationOptionCurveEaseOut = 2u << 16,
  UIViewAnimationOptionCurveLinear = 3u << 16,
  UIViewAnimationOptionTransitionNone = 0u << 20,
  UIViewAnimationOptionTransitionCrossDissolve = 5u << 20,
};

enum class UITouchPhase { Began = 0, Moved, Stationary, Ended, Cancelled };
inline constexpr UITouchPhase UITouchPhaseBegan = UITouchPhase::Began;
inline constexpr UITouchPhase UITouchPhaseMoved = UITouchPhase::Moved;
inline constexpr UITouchPhase UITouchPhaseEnded = UITouchPhase::Ended;
inline constexpr UITouchPhase UITouchPhaseCancelled = UITouchPhase::Cancelled;

// Values as the screens read them: began 1, changed 2, ended (= recognised) 3.
enum UIGestureRecognizerState : int {
  UIGestureRecognizerStatePossible = 0,
  UIGestureRecognizerStateBegan = 1,
  UIGestureRecognizerStateChanged = 2,
  UIGestureRecognizerStateEnded = 3,
  UIGestureRecognizerStateCancelled = 4,
  UIGestureRecognizerStateFailed = 5,
  UIGestureRecognizerStateRecognized = UIGestureRecognizerStateEnded,
};

enum UIInterfaceOrientation : int {
  UIInterfaceOrientationPortrait = 1,
  UIInterfaceOrientationPortraitUpsideDown = 2,
  UIInterfaceOrientationLandscapeLeft = 4,
  UIInterfaceOrientationLandscapeRight = 3,
};

// A range of UTF-16 code units, as text views and fields report and accept them.
struct NSRange {
  std::size_t location = 0;
  std::size_t length = 0;
  bool operator==(const NSRange&) const = default;
};
inline NSRange NSMakeRange(std::size_t loc, std::size_t len) { return {loc, len}; }

// A table position: section and row.
struct NSIndexPath {
  int section = 0;
  int row = 0;
  static NSIndexPath indexPathForRow(int row, int section) { return {section, row}; }
  bool operator==(const NSIndexPath&) const = default;
  auto operator<=>(const NSIndexPath&) const = default;
};

}  // namespace platform
